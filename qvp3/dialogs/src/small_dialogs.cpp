/*
 * Holds four small windows. A profile-entries chooser records which project entries a profile
 * applies to in ProfileContext::applyFlags. An overwrite question returns its Yes/No/Cancel id
 * with a "don't ask again" offset added. A modeless progress window serves the playing-time pass,
 * and a splash window paints a picture with the current step's text. The modal ones each have a
 * free function that builds the dialog, runs exec and maps its result to the caller's code.
 */
#include "qvp3_dialogs/small_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include "qvp3_dialogs/dialog_support.h"
#include "qvp3_project/catalogue.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_project/project_entry.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_ui/dialog_placement.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/ui_utils.h"

namespace qvp3 {

namespace {

// When the project's current step equals this index the entries dialog is read-only: the list
// shows only a note, every button but Cancel is disabled, and accept does nothing.
constexpr int kStepBrnIndex = 16;
constexpr int kStrProfileEntriesCaption = 60211;  // the command's own name
// Keeps each row's image index beside its icon, under a role of its own.
constexpr int kImageRole = Qt::UserRole + 2;
// OverwriteDialog returns the pressed button's id plus this when "don't ask again" is checked, so
// a result at or above id+10 carries the flag.
constexpr int kDontAskAgainOffset = 10;
// Left margin of the splash text in pixels; the text rectangle is narrowed by the same amount.
constexpr int kSplashTextLeft = 10;

}  // namespace

// --- profile entries ---------------------------------------------------------------

ProfileEntriesDialog::ProfileEntriesDialog(Project& project, ProfileContext& profiles, std::optional<QPoint> anchor,
                                           QWidget* parent)
    : QDialog(parent), project_(project), profiles_(profiles), anchor_(anchor),
      exportStep_(project.currentStep == kStepBrnIndex) {
    // buildForm must run first, since fillList fills model_ and list_.
    buildForm();
    fillList();
    dlg::trackActivation(*this);
}

void ProfileEntriesDialog::buildForm() {
    using dlg::makeControl;
    using dlg::text;
    setWindowTitle(text(kStrProfileEntriesCaption));
    auto* layout = new QVBoxLayout(this);
    // One column as wide as the list, titled as the main window's file column.
    list_ = makeControl<QTreeView>(this, 226);
    model_ = new QStandardItemModel(this);
    model_->setHorizontalHeaderLabels({text(kStrFileListName)});
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->header()->setStretchLastSection(true);
    list_->setMinimumSize(320, 200);
    layout->addWidget(list_);
    auto* row = new QHBoxLayout;
    const int ids[] = {227, 228, 229};
    const int strings[] = {kStrAll, kStrNone, kStrCurrent};
    // -1 checks every row, and -2 matches no row, so it clears all. currentEntry checks only that
    // row: with currentEntry 3, only row 3 is checked, and an index past the last row checks
    // nothing.
    const int which[] = {-1, -2, project_.currentEntry};
    for (int i = 0; i < 3; ++i) {
        auto* button = makeControl<QPushButton>(this, ids[i], text(strings[i]));
        button->setAutoDefault(false);
        // The three buttons are useless in the read-only step and on a project with no entries.
        button->setEnabled(!exportStep_ && !project_.entries.empty());
        const int only = which[i];
        connect(button, &QPushButton::clicked, this, [this, only] { checkAll(only); });
        row->addWidget(button);
    }
    layout->addLayout(row);
    layout->addWidget(dlg::makeButtonRow(*this, "profile"));
    // accept also refuses in that step, so OK is blocked twice.
    qvp3ui::findControl(*this, 1)->setEnabled(!exportStep_);
}

void ProfileEntriesDialog::fillList() {
    if (exportStep_) {
        model_->appendRow(new QStandardItem(dlg::text(kStrNotInExportStep)));
        list_->setEnabled(false);
        return;
    }
    // If any flag is already set, those rows are restored. Otherwise only the current entry starts
    // checked: with all flags 0 and currentEntry 2, only row 2 is checked.
    const bool anyFlag = std::any_of(profiles_.applyFlags.begin(), profiles_.applyFlags.end(), [](auto f) { return f != 0; });
    // Rows stop at kMaxProjectEntries, so row i always matches applyFlags[i] in accept.
    for (int i = 0; i < project_.fileNum() && i < kMaxProjectEntries; ++i) {
        const ProjectEntry& entry = project_.entries[static_cast<std::size_t>(i)];
        auto* item = new QStandardItem(QString::fromStdString(prfEntrySourceName(entry)));
        item->setCheckable(true);
        const int image = project_.pipeline().cnvEntryImage(entry);
        item->setData(image, kImageRole);
        item->setIcon(qvp3ui::appSmallImage(image));
        const bool checked = anyFlag ? profiles_.applyFlags[static_cast<std::size_t>(i)] != 0 : i == project_.currentEntry;
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        model_->appendRow(item);
    }
}

void ProfileEntriesDialog::checkAll(int only) {
    for (int row = 0; row < model_->rowCount(); ++row) {
        const bool on = only == -1 || row == only;
        model_->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

void ProfileEntriesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The anchor is used as the bottom-right corner: the frame is moved up and left by its own
    // size.
    if (anchor_) move(*anchor_ - QPoint(frameGeometry().width(), frameGeometry().height()));
    // Its list must stay in reach where the button has no room above it.
    qvp3ui::appPlaceDialog(*this);
}

// Rewrites every flag from the check boxes: cleared first, then 1 for each checked row.
// prfNoteChosenFiles therefore sees only this dialog's choice.
void ProfileEntriesDialog::accept() {
    if (exportStep_) return;
    profiles_.applyFlags.fill(0);
    for (int row = 0; row < model_->rowCount() && row < kMaxProjectEntries; ++row) {
        if (model_->item(row)->checkState() == Qt::Checked) profiles_.applyFlags[static_cast<std::size_t>(row)] = 1;
    }
    profiles_.entriesChanged = false;
    prfNoteChosenFiles(profiles_, project_);
    QDialog::accept();
}

int prfEntriesDialog(QWidget* parent, Project& project, ProfileContext& profiles, std::optional<QPoint> anchor) {
    ProfileEntriesDialog dialog(project, profiles, anchor, parent);
    // 1 when OK was pressed, 0 for Cancel or closing.
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

// --- overwrite question ---------------------------------------------------------------

OverwriteDialog::OverwriteDialog(const QString& message, QWidget* parent) : QDialog(parent) {
    using dlg::makeControl;
    using dlg::text;
    setWindowTitle(QString::fromStdString(qvp3ui::programTitle()));
    auto* layout = new QVBoxLayout(this);
    auto* label = makeControl<QLabel>(this, 1056, message);
    label->setWordWrap(true);
    layout->addWidget(label);
    layout->addWidget(makeControl<QCheckBox>(this, 1057, text(kStrDontAskAgain)));
    auto* row = new QHBoxLayout;
    row->addStretch();
    const int ids[] = {kIdYes, kIdNo, kIdCancel};
    const int strings[] = {kStrYes, kStrNo, kStrCancel};
    // Each button ends the dialog through finish with its own id, so exec returns that id rather
    // than Accepted or Rejected.
    for (int i = 0; i < 3; ++i) {
        auto* button = makeControl<QPushButton>(this, ids[i], text(strings[i]));
        const int id = ids[i];
        connect(button, &QPushButton::clicked, this, [this, id] { finish(id); });
        row->addWidget(button);
    }
    layout->addLayout(row);
}

void OverwriteDialog::finish(int button) {
    const bool dontAsk = qvp3ui::findControl<QCheckBox>(*this, 1057)->isChecked();
    // With the box checked, pressing No returns kIdNo + 10; unchecked, it returns kIdNo.
    done(button + (dontAsk ? kDontAskAgainOffset : 0));
}

int prjOverwriteDialog(QWidget* parent, const QString& message) {
    OverwriteDialog dialog(message, parent);
    const int result = dialog.exec();
    // Escape and closing the window are Cancel.
    return result == QDialog::Rejected ? kIdCancel : result;
}

// --- playing-time progress ---------------------------------------------------------------

FileTimeProgressWindow::FileTimeProgressWindow(QWidget* parent) : QDialog(parent) {
    auto* layout = new QVBoxLayout(this);
    text_ = dlg::makeControl<QLabel>(this, 1201);
    text_->setMinimumWidth(360);
    layout->addWidget(text_);
    progress_ = dlg::makeControl<QProgressBar>(this, 1200);
    layout->addWidget(progress_);
    // Modeless, so the work that drives it keeps running while it is shown.
    setModal(false);
    dlg::trackActivation(*this);
}

void FileTimeProgressWindow::open(int files) {
    // A negative count is clamped to 0; a 0..0 range makes QProgressBar show a busy indicator
    // instead of a fill.
    progress_->setRange(0, std::max(files, 0));
    progress_->setValue(0);
    show();
}

void FileTimeProgressWindow::setText(std::string_view text) {
    text_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// QProgressBar ignores a value outside the range set by open.
void FileTimeProgressWindow::setPosition(int file) { progress_->setValue(file); }

// Only hides the window, so the same window can be shown again by open.
void FileTimeProgressWindow::close() { hide(); }

// --- splash ---------------------------------------------------------------

SplashWindow::SplashWindow(const std::filesystem::path& programFolder, const std::string* stepText, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), stepText_(stepText) {
    // A missing or unreadable picture leaves picture_ null; the window then uses a 400×120 size
    // and paints only text.
    picture_.load(QString::fromStdString((programFolder / "qvp3.jpg").string()));
    resize(picture_.isNull() ? QSize(400, 120) : picture_.size());
    QFont bold(QStringLiteral("arial"));
    bold.setPixelSize(14);
    bold.setWeight(QFont::Bold);
    setFont(bold);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centred on the primary screen; with no screen it keeps its default position.
        move(screen->geometry().center() - rect().center());
    }
}

void SplashWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!picture_.isNull()) painter.drawPixmap(0, 0, picture_);
    // stepText_ is not owned and is read on every paint, so the owner changes the string and
    // repaints to show a new step.
    if (stepText_ == nullptr || stepText_->empty()) return;
    painter.setPen(QColor(0, 81, 139));
    // The text box spans the full height, so a single line is vertically centred and clipped at
    // the right edge.
    const QRect line(kSplashTextLeft, 0, width() - kSplashTextLeft, height());
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(*stepText_));
}

}  // namespace qvp3
