/*
 * Builds a three-tab settings dialog (general, plug-in, output) over the program's general
 * settings in context_. It writes them back only when OK passes the general page's checks. The
 * MIDI-editor choice is kept apart in editor_, so a program picked through the combo's "choose"
 * entry survives each refill of the combo. On OK, accept validates a copy, stores it and writes
 * the start behaviour. applyCatalogue then has the plug-in and output pages write into the plug-in
 * catalogue while its key is open. While a plug-in scan runs, OK and Cancel are disabled and both
 * closing paths are refused; the destructor stops any scan.
 */
#include "qvp3_dialogs/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "qvp3_dialogs/dialog_support.h"
#include "qvp3_dialogs/output_page.h"
#include "qvp3_dialogs/plugin_page.h"
#include "qvp3_dialogs/welcome_dialog.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {

// showHelp indexes this by the current tab, so the order must follow the tabs added in the
// constructor: general, plug-in, output.
constexpr std::array<const char*, 3> kHelpTopics{"einst_allg", "einst_allg_sp", "einst_allg_wo"};

}  // namespace

SettingsDialog::SettingsDialog(SettingsContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)), editor_(context_.settings) {
    using dlg::makeControl;
    using dlg::text;
    setWindowTitle(text(kStrSettingsCaption));
    auto* layout = new QVBoxLayout(this);
    tabs_ = makeControl<QTabWidget>(this, 1020);
    tabs_->addTab(buildGeneralPage(), text(kStrGeneralTab));
    // The page gets the dialog's own context_; the destructor stops its scan before that context
    // is destroyed.
    plugInPage_ = new PlugInPage(context_, tabs_);
    tabs_->addTab(plugInPage_, text(kStrPlugInTab));
    outputPage_ = new OutputPage(context_, tabs_);
    tabs_->addTab(outputPage_, text(kStrOutputTab));
    layout->addWidget(tabs_);

    auto* row = new QHBoxLayout;
    auto* note = makeControl<QLabel>(this, 1169, text(kStrClosedProjectNote));
    note->setWordWrap(true);
    dlg::setTextColour(*note, 27, 154, 58);
    row->addWidget(note, 1);
    // The id 1 is how applyCatalogue finds this button again to change its text while the
    // catalogue is reloaded.
    auto* ok = makeControl<QPushButton>(this, 1, QStringLiteral("OK"));
    ok->setDefault(true);
    auto* cancel = makeControl<QPushButton>(this, 2, text(kStrCancel));
    auto* help = makeControl<QPushButton>(this, 9, text(kStrHelp));
    for (QPushButton* button : {ok, cancel, help}) row->addWidget(button);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &SettingsDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &SettingsDialog::reject);
    connect(help, &QPushButton::clicked, this, &SettingsDialog::showHelp);
    // While a scan runs the dialog cannot be closed.
    connect(plugInPage_, &PlugInPage::scanStateChanged, this, [ok, cancel](bool running) {
        ok->setEnabled(!running);
        cancel->setEnabled(!running);
    });
    dlg::trackActivation(*this);
}

// The scan ends before the context it reads goes.
SettingsDialog::~SettingsDialog() { plugInPage_->stopScan(); }

// Seeds each control from context_.settings as it is when the dialog opens; readGeneralPage later
// reads the same member pointers back.
QWidget* SettingsDialog::buildGeneralPage() {
    using dlg::makeControl;
    using dlg::text;
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    const GeneralSettings& settings = context_.settings;
    copy_ = makeControl<QCheckBox>(page, 1006, text(kStrCopySources));
    overwrite_ = makeControl<QCheckBox>(page, 1008, text(kStrOverwriteSources));
    copy_->setChecked(settings.copySourceFiles);
    overwrite_->setChecked(settings.overwriteSourceFiles);
    // Overwrite only makes sense when copying, so it follows the copy box; readGeneralPage also
    // forces it false when copy is off, even if the disabled box is still checked.
    overwrite_->setEnabled(settings.copySourceFiles);
    connect(copy_, &QCheckBox::toggled, overwrite_, &QCheckBox::setEnabled);
    layout->addWidget(copy_);
    layout->addWidget(overwrite_);
    layout->addWidget(makeControl<QLabel>(page, 1051, text(kStrHowToStart)));
    startWelcome_ = makeControl<QRadioButton>(page, 1053, text(kStrStartWelcome));
    startLast_ = makeControl<QRadioButton>(page, 1054, text(kStrStartLast));
    startEmpty_ = makeControl<QRadioButton>(page, 1055, text(kStrStartEmpty));
    // Exactly one radio ends up checked: any howToStart other than kStartWelcome or
    // kStartLastProject selects startEmpty_.
    for (QRadioButton* radio : {startWelcome_, startLast_, startEmpty_}) layout->addWidget(radio);
    (settings.howToStart == kStartWelcome       ? startWelcome_
     : settings.howToStart == kStartLastProject ? startLast_
                                                : startEmpty_)
        ->setChecked(true);
    loadQvo_ = makeControl<QCheckBox>(page, 1048, text(kStrLoadQvo));
    loadQvo_->setChecked(settings.loadQvoInstruments);
    layout->addWidget(loadQvo_);
    auto* editor = makeControl<QGroupBox>(page, 1049, text(kStrMidiEditorGroup));
    auto* editorLayout = new QGridLayout(editor);
    editorLayout->addWidget(makeControl<QLabel>(editor, 1050, text(kStrMidiEditorLabel)), 0, 0);
    midiEditor_ = makeControl<QComboBox>(editor, 1022);
    midiEditor_->setMinimumWidth(280);
    editorLayout->addWidget(midiEditor_, 0, 1);
    auto* note = makeControl<QLabel>(editor, 1052, text(kStrMidiEditorNote));
    note->setWordWrap(true);
    dlg::setTextColour(*note, 0, 128, 0);
    editorLayout->addWidget(note, 1, 0, 1, 2);
    layout->addWidget(editor);
    layout->addStretch();
    fillMidiEditorCombo();
    // activated is emitted only for a user's choice, not for setCurrentIndex, so the refill in
    // onMidiEditorChosen does not call this handler again.
    connect(midiEditor_, &QComboBox::activated, this, &SettingsDialog::onMidiEditorChosen);
    return page;
}

// Rebuilds the combo from editor_: 0 and 1 are the two sequencer versions, an optional program
// path follows, then "choose program" and "no editor" are always the last two. With a stored path
// there are 5 items (choose at 3, none at 4); without one there are 4 (choose at 2, none at 3).
// The other methods rely on choose being count-2 and none being count-1.
void SettingsDialog::fillMidiEditorCombo() {
    // Keeps clear and addItem from emitting index-change signals while the list is half built.
    const QSignalBlocker block(midiEditor_);
    midiEditor_->clear();
    midiEditor_->addItem(QStringLiteral("Rondalo 3"));
    midiEditor_->addItem(QStringLiteral("Rondalo 4"));
    const bool program = editor_.midiEditorKind == kMidiEditorProgram && !editor_.midiEditorPath.empty();
    if (program) midiEditor_->addItem(QString::fromStdString(editor_.midiEditorPath));
    midiEditor_->addItem(dlg::text(kStrChooseProgram));
    midiEditor_->addItem(dlg::text(kStrNoEditor));
    const int last = midiEditor_->count() - 1;
    // A program kind with an empty path, like kMidiEditorNone, lands on "no editor"; "choose
    // program" is never selected here.
    midiEditor_->setCurrentIndex(editor_.midiEditorKind == kMidiEditorRondalo3   ? 0
                                 : editor_.midiEditorKind == kMidiEditorRondalo4 ? 1
                                 : program                                       ? 2
                                                                                 : last);
}

// Only the "choose program" entry does anything. A cancelled chooser leaves editor_ as it was, and
// the refill then selects editor_'s entry rather than leaving "choose" shown.
void SettingsDialog::onMidiEditorChosen(int index) {
    if (index != midiEditor_->count() - 2) return;
    const auto chosen = dlg::chooseFile(this, dlg::text(kStrProgramFilter), dlg::text(kStrProgramTitle),
                                        fs::current_path(), QStringLiteral("*"));
    if (chosen) {
        editor_.midiEditorKind = kMidiEditorProgram;
        editor_.midiEditorPath = chosen->string();
    }
    fillMidiEditorCombo();
}

// Fills settings from the controls. It returns false after showing a box when the chosen MIDI
// editor cannot be used; settings may by then be partly written, which is why accept passes a
// copy.
bool SettingsDialog::readGeneralPage(GeneralSettings& settings) {
    settings.copySourceFiles = copy_->isChecked();
    settings.overwriteSourceFiles = copy_->isChecked() && overwrite_->isChecked();
    settings.howToStart = startLast_->isChecked() ? kStartLastProject : startWelcome_->isChecked() ? kStartWelcome : kStartEmpty;
    settings.loadQvoInstruments = loadQvo_->isChecked();
    // The editor fields start from editor_, so a selection still on "choose program" (count-2)
    // keeps them as they are.
    settings.midiEditorPath = editor_.midiEditorPath;
    settings.midiEditorKind = editor_.midiEditorKind;
    settings.midiEditorWindowClass = editor_.midiEditorWindowClass;
    const int index = midiEditor_->currentIndex();
    const int count = midiEditor_->count();
    if (index == 0 || index == 1) {
        settings.midiEditorKind = index == 0 ? kMidiEditorRondalo3 : kMidiEditorRondalo4;
    } else if (index == count - 1) {
        settings.midiEditorKind = kMidiEditorNone;
        settings.midiEditorPath.clear();
        settings.midiEditorWindowClass.clear();
    } else if (index != count - 2) {
        const std::string path = midiEditor_->itemText(index).toStdString();
        std::error_code ec;
        // An empty path gives kStrNoProgram. A path that does not exist, or whose check fails (ec
        // set, exists returns false without throwing), gives kStrProgramMissing. Otherwise refusal
        // is 0.
        const int refusal = path.empty() ? kStrNoProgram : !fs::exists(path, ec) ? kStrProgramMissing : 0;
        if (refusal != 0) {
            qvp3ui::appInfoBox(refusal);
            midiEditor_->setFocus();
            return false;
        }
        settings.midiEditorKind = kMidiEditorProgram;
        settings.midiEditorPath = path;
        settings.midiEditorWindowClass.clear();
    }
    const bool older = settings.midiEditorKind == kMidiEditorRondalo3 || settings.midiEditorKind == kMidiEditorRondalo4;
    // For either sequencer version, the callback has to find the install and may fill path and
    // window class; a missing callback counts as not installed.
    if (older && !(context_.findRondaloInstall && context_.findRondaloInstall(settings))) {
        // Not installed: the whole MIDI-editor block is empty.
        settings.midiEditorPath.clear();
        settings.midiEditorKind = kMidiEditorNone;
        settings.midiEditorWindowClass.clear();
        qvp3ui::appInfoBox(kStrRondaloMissing);
        midiEditor_->setFocus();
        return false;
    }
    return true;
}

// Writes both pages into the catalogue between OpenAppRegKey and CloseRegKey: instruments first,
// then output devices, then plug-in values. OK's text shows the reloading note only while this
// runs and the plug-in page has changes. Only the two plug-in steps decide whether the warning
// appears.
void SettingsDialog::applyCatalogue() {
    CPlugInCatalog& catalog = *context_.outputs.catalog;
    auto* ok = qvp3ui::findControl<QPushButton>(*this, 1);
    const QString okText = ok->text();
    if (plugInPage_->changed()) ok->setText(dlg::text(kStrReloading));
    catalog.OpenAppRegKey();
    const bool instrumentsSaved = plugInPage_->applyInstruments(catalog);
    outputPage_->apply();
    // applyValues comes first in the &&, so it runs even when saving the instruments failed.
    const bool saved = plugInPage_->applyValues(catalog) && instrumentsSaved;
    catalog.CloseRegKey();
    ok->setText(okText);
    if (!saved) qvp3ui::appWarningBox(kStrPlugInSettingsNotSaved);
}

void SettingsDialog::accept() {
    // A running scan makes OK do nothing, even if the button was somehow triggered.
    if (plugInPage_->scanning()) return;
    // Worked out on a copy: a refused choice leaves the program's fields as they were.
    GeneralSettings next = context_.settings;
    if (!readGeneralPage(next)) {
        // Keeps editor_ in step with a refusal. When the sequencer is missing, readGeneralPage has
        // cleared the block to "no editor", so the next refill shows that.
        editor_.midiEditorPath = next.midiEditorPath;
        editor_.midiEditorKind = next.midiEditorKind;
        editor_.midiEditorWindowClass = next.midiEditorWindowClass;
        return;
    }
    // True only for an off-to-on change; then the dialog ends with kSettingsLoadQvo instead of 1
    // so the caller can load the instruments.
    const bool qvoSwitchedOn = !context_.settings.loadQvoInstruments && next.loadQvoInstruments;
    context_.settings = next;
    // prjWriteHowToStart stores the value in this temporary context and writes the "HowToStart"
    // DWORD under the program key in the user hive; context_.settings already holds it.
    WelcomeContext start{context_.settings.howToStart, context_.store, {}, {}};
    prjWriteHowToStart(start, next.howToStart);
    applyCatalogue();
    done(qvoSwitchedOn ? kSettingsLoadQvo : 1);
}

void SettingsDialog::reject() {
    // Closing is refused while a scan runs, as the disabled buttons say.
    if (plugInPage_->scanning()) return;
    QDialog::reject();
}

// A current index of -1 (no tab) is clamped to 0, so the general topic is used.
void SettingsDialog::showHelp() { dlg::showHelp(kHelpTopics[static_cast<std::size_t>(std::max(tabs_->currentIndex(), 0))]); }

int prjSettingsDialog(QWidget* parent, SettingsContext context) {
    SettingsDialog dialog(std::move(context), parent);
    const int result = dialog.exec();
    // Cancel gives 0; OK gives 1 or kSettingsLoadQvo.
    return result == QDialog::Rejected ? 0 : result;
}

}  // namespace qvp3
