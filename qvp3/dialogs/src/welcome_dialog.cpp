/*
 * Shows the start-up welcome dialog, with buttons to load or create a project and two check boxes
 * that decide how the program starts next time. The choice is stored by prjWriteHowToStart, which
 * the settings dialog also calls. The check boxes exclude each other, and startBehaviour maps them
 * to kStartWelcome, kStartLastProject or kStartEmpty. A toolbar button closes the dialog, passes
 * its command to postCommand and saves the choice. OK saves the choice and, for "last project",
 * calls openLastProject.
 */
#include "qvp3_dialogs/welcome_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "qvp3_dialogs/dialog_support.h"
#include "qvp3_project/string_ids.h"

namespace qvp3 {

namespace {

constexpr int kButtonSize = 62;
constexpr int kImageSize = 48;

// Gives each toolbar button a fixed 62-pixel square holding a 48-pixel standard style icon.
QToolButton* toolbarButton(QWidget* parent, int id, QStyle::StandardPixmap icon) {
    auto* button = dlg::makeControl<QToolButton>(parent, id);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(kImageSize, kImageSize));
    button->setFixedSize(kButtonSize, kButtonSize);
    return button;
}

// The labels beside the toolbar buttons and the check box share a larger font.
QFont labelFont() {
    QFont font = QApplication::font();
    font.setPointSize(font.pointSize() + 2);
    return font;
}

}  // namespace

// Updates context.howToStart before writing, and returns true only when the DWORD write reports
// Ok.
bool prjWriteHowToStart(WelcomeContext& context, int value) {
    context.howToStart = value;
    platform::SettingsKey key = context.settings.createKey(platform::Hive::User, platform::kProgramSettingsKey);
    return key.writeDword("HowToStart", static_cast<std::uint32_t>(value)) == platform::SettingsStatus::Ok;
}

WelcomeDialog::WelcomeDialog(WelcomeContext context, QWidget* parent) : QDialog(parent), context_(std::move(context)) {
    buildForm();
    dlg::trackActivation(*this);
}

QWidget* WelcomeDialog::buildToolbar() {
    using dlg::makeControl;
    using dlg::text;
    auto* toolbar = makeControl<QWidget>(this, 1000);
    auto* grid = new QGridLayout(toolbar);
    auto* load = toolbarButton(toolbar, 410, QStyle::SP_DialogOpenButton);
    auto* create = toolbarButton(toolbar, 411, QStyle::SP_FileDialogNewFolder);
    auto* loadLabel = makeControl<QLabel>(toolbar, 408, text(kStrLoadProject));
    auto* createLabel = makeControl<QLabel>(toolbar, 409, text(kStrNewProject));
    for (QLabel* label : {loadLabel, createLabel}) label->setFont(labelFont());
    grid->addWidget(load, 0, 0);
    grid->addWidget(loadLabel, 0, 1, Qt::AlignVCenter);
    grid->addWidget(create, 1, 0);
    grid->addWidget(createLabel, 1, 1, Qt::AlignVCenter);
    grid->setColumnStretch(1, 1);
    connect(load, &QToolButton::clicked, this, [this] { onToolbarButton(kCmdOpenProject); });
    connect(create, &QToolButton::clicked, this, [this] { onToolbarButton(kCmdNewProject); });
    return toolbar;
}

void WelcomeDialog::buildForm() {
    using dlg::makeControl;
    using dlg::text;
    setWindowTitle(text(kStrWelcomeCaption));
    auto* layout = new QVBoxLayout(this);
    auto* greeting = makeControl<QLabel>(this, 405, text(kStrGreeting));
    QFont big = greeting->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    greeting->setFont(big);
    greeting->setWordWrap(true);
    greeting->setMargin(8);
    dlg::setTextColour(*greeting, 66, 115, 159, true);
    layout->addWidget(greeting);
    layout->addWidget(makeControl<QLabel>(this, 406, text(kStrHowToGoOn)));
    layout->addWidget(buildToolbar());
    openLast_ = makeControl<QCheckBox>(this, 1001, text(kStrOpenLast));
    openLast_->setFont(labelFont());
    layout->addWidget(openLast_);
    auto* note = makeControl<QLabel>(this, 1002, text(kStrOpenLastNote));
    note->setWordWrap(true);
    dlg::setTextColour(*note, 27, 154, 58);
    layout->addWidget(note);
    alwaysShow_ = makeControl<QCheckBox>(this, 407, text(kStrAlwaysShow));
    // Starts checked, so openLast_ starts unchecked and startBehaviour gives kStartWelcome unless
    // the user changes a box.
    alwaysShow_->setChecked(true);
    layout->addWidget(alwaysShow_);
    // Uses the same help topic as the settings dialog's general tab.
    layout->addWidget(dlg::makeButtonRow(*this, "einst_allg", text(kStrOk), false));
    // At most one of the two boxes is checked.
    connect(openLast_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) alwaysShow_->setChecked(false);
    });
    connect(alwaysShow_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) openLast_->setChecked(false);
    });
}

int WelcomeDialog::startBehaviour() const {
    // alwaysShow_ wins; with neither box checked the program starts empty.
    if (alwaysShow_->isChecked()) return kStartWelcome;
    return openLast_->isChecked() ? kStartLastProject : kStartEmpty;
}

void WelcomeDialog::onToolbarButton(int command) {
    // done(1) makes exec return Accepted once this handler returns; the command is passed on and
    // the choice saved before that.
    done(1);
    if (context_.postCommand) context_.postCommand(command);
    prjWriteHowToStart(context_, startBehaviour());
}

void WelcomeDialog::accept() {
    const int value = startBehaviour();
    prjWriteHowToStart(context_, value);
    done(1);
    // The last project is opened only after the choice is saved and the dialog is done, and only
    // when a callback was given.
    if (value == kStartLastProject && context_.openLastProject) context_.openLastProject();
}

int prjWelcomeDialog(QWidget* parent, WelcomeContext context) {
    WelcomeDialog dialog(std::move(context), parent);
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

}  // namespace qvp3
