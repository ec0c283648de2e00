/*
 * Runs the dialog in which a project gets its title, folder, description, CD capacity and
 * normalisation, both for a new project and for an existing one. loadRecord fills the controls
 * from the context's record: a new project gets defaults and a folder that follows the title. A
 * folder right below the projects root is shown by its bare name. accept checks title and folder,
 * writes description and capacity into the record and calls carryOut, which copies the project
 * through CopyProjectTo; if either step refuses, the record gets its old description and capacity
 * back. prjProjectDataDialog runs the dialog modally and returns 1 when it was accepted.
 */
#include "qvp3_dialogs/project_data_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include <QEvent>
#include "qvp3_dialogs/dialog_support.h"
#include "qvp3_project/catalogue.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxTitleChars = 255;
constexpr int kMaxDescriptionChars = 511;
// The edit takes up to 511 characters, but only the first 255 are stored.
constexpr int kStoredDescriptionChars = 255;
constexpr std::int64_t kBytesPerMegabyte = 1048576;
// Capacity converts with these two: 700 MB is 734003200 bytes, which divided by 176400 gives 4161
// seconds when truncated.
constexpr std::int64_t kCdBytesPerSecond = 176400;

// The up-down beside the capacity edit steps within the accepted range;
// anything may be typed, OK checks it.
class CapacitySpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    // The arrows step only within the accepted megabyte range, while the box's own range lets any
    // value be typed.
    void stepBy(int steps) override {
        setValue(std::clamp(value() + steps, kCdMinMegabytes, kCdMaxMegabytes));
    }
    // Both arrows stay enabled at any value, since the range used for stepping differs from the
    // box's range.
    QAbstractSpinBox::StepEnabled stepEnabled() const override {
        return QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    }
};

// A path with a trailing separator has no file name, so its parent gives the last folder: "a/b/"
// yields "b".
std::string lastComponent(const fs::path& folder) {
    fs::path path = folder;
    if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
    return path.filename().string();
}

// Falls back to a purely lexical normal form when the folder cannot be resolved, then drops a
// trailing separator unless the path is a root.
fs::path wholeFolder(const fs::path& folder) {
    std::error_code ec;
    fs::path whole = fs::weakly_canonical(folder, ec);
    if (ec) whole = folder.lexically_normal();
    if (!whole.has_filename() && whole.has_parent_path() && whole != whole.root_path()) whole = whole.parent_path();
    return whole;
}

// A folder right below the projects root shows as its bare name, which the
// root makes whole again; any other (deeper, the root itself, a folder
// elsewhere whose name merely starts like the root's) as its full path,
// since its bare name would name another folder.
std::string folderText(const fs::path& folder, const fs::path& root) {
    // With root "D:/Projects", "D:/Projects/Song" shows as "Song", while "D:/Projects/A/Song" and
    // "D:/ProjectsOld/Song" keep their full paths.
    if (!root.empty() && !folder.empty() && wholeFolder(folder).parent_path() == wholeFolder(root)) {
        return lastComponent(folder);
    }
    return folder.string();
}

// Counts UTF-16 units of the QString, not bytes of the result.
std::string firstCharacters(const QString& text, int count) { return text.left(count).toStdString(); }

}  // namespace

int appBytesToSeconds(int megabytes) {
    // The 64-bit product avoids overflow, and the division truncates.
    return static_cast<int>(static_cast<std::int64_t>(megabytes) * kBytesPerMegabyte / kCdBytesPerSecond);
}

int prjSecondsToMegabytes(int seconds) {
    // Rounds to the nearest megabyte, so 4161 seconds gives 699.997 and thus 700, reversing
    // appBytesToSeconds for whole megabytes.
    return static_cast<int>(std::lround(static_cast<double>(seconds) * kCdBytesPerSecond / kBytesPerMegabyte));
}

// Cuts the title to 255 characters before cleaning it; a title that does not clean gives an empty
// folder.
std::string prjFolderFromTitle(std::string_view title) {
    const std::string cut = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()))
                                .left(kMaxTitleChars)
                                .toStdString();
    return prjCleanTitle(cut).value_or(std::string());
}

ProjectDataDialog::ProjectDataDialog(ProjectDataContext context, QWidget* parent)
    : QDialog(parent), context_(context) {
    buildForm();
    loadRecord();
    dlg::trackActivation(*this);
}

// The browse button is not auto-default, so Enter does not open it. The connections come after
// buildChoices because cdOther_ and megabytes_ exist only from then on, and the event filter lets
// a focused capacity box select "other".
void ProjectDataDialog::buildForm() {
    using dlg::makeControl;
    using dlg::text;
    setWindowTitle(text(kStrProjectDataCaption));
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QGridLayout;
    fields->addWidget(makeControl<QLabel>(this, 1154, text(kStrTitleLabel)), 0, 0);
    title_ = makeControl<QLineEdit>(this, 1155);
    title_->setMaxLength(kMaxTitleChars);
    fields->addWidget(title_, 0, 1, 1, 2);
    fields->addWidget(makeControl<QLabel>(this, 1156, text(kStrFolderLabel)), 1, 0);
    folder_ = makeControl<QLineEdit>(this, 1157);
    fields->addWidget(folder_, 1, 1);
    auto* choose = makeControl<QPushButton>(this, 4, QStringLiteral("..."));
    choose->setAutoDefault(false);
    fields->addWidget(choose, 1, 2);
    auto* hint = makeControl<QLabel>(this, 1158, text(kStrKeepFolderHint));
    hint->setWordWrap(true);
    dlg::setTextColour(*hint, 27, 154, 58);
    fields->addWidget(hint, 2, 1, 1, 2);
    fields->addWidget(makeControl<QLabel>(this, 1159, text(kStrProjectDescriptionLabel)), 3, 0);
    description_ = makeControl<QLineEdit>(this, 1160);
    description_->setMaxLength(kMaxDescriptionChars);
    fields->addWidget(description_, 3, 1, 1, 2);
    layout->addLayout(fields);
    layout->addLayout(buildChoices());
    layout->addWidget(dlg::makeButtonRow(*this, "projekt_neu"));
    connect(choose, &QPushButton::clicked, this, &ProjectDataDialog::onChooseFolder);
    connect(title_, &QLineEdit::textChanged, this, &ProjectDataDialog::onTitleChanged);
    connect(cdOther_, &QRadioButton::clicked, this, [this] { megabytes_->setFocus(); });
    megabytes_->installEventFilter(this);
    title_->setFocus();
}

QLayout* ProjectDataDialog::buildChoices() {
    using dlg::makeControl;
    using dlg::text;
    auto* groups = new QHBoxLayout;
    auto* capacity = makeControl<QGroupBox>(this, 1161, text(kStrCapacityGroup));
    auto* capacityLayout = new QGridLayout(capacity);
    cd80_ = makeControl<QRadioButton>(capacity, 1162, text(kStrCd80));
    cd90_ = makeControl<QRadioButton>(capacity, 1163, text(kStrCd90));
    cdOther_ = makeControl<QRadioButton>(capacity, 1164, text(kStrCdOther));
    megabytes_ = makeControl<CapacitySpinBox>(capacity, 1003);
    // The box accepts more than the allowed capacity; readCapacity checks the value when OK is
    // pressed.
    megabytes_->setRange(0, 99999);
    capacityLayout->addWidget(cd80_, 0, 0, 1, 3);
    capacityLayout->addWidget(cd90_, 1, 0, 1, 3);
    capacityLayout->addWidget(cdOther_, 2, 0);
    capacityLayout->addWidget(megabytes_, 2, 1);
    capacityLayout->addWidget(makeControl<QLabel>(capacity, 1005, QStringLiteral("MB")), 2, 2);
    groups->addWidget(capacity);
    auto* normalisation = makeControl<QGroupBox>(this, 1165, text(kStrNormalisationGroup));
    auto* normLayout = new QVBoxLayout(normalisation);
    norm1_ = makeControl<QRadioButton>(normalisation, 1166, text(kStrNormalise1));
    norm2_ = makeControl<QRadioButton>(normalisation, 1167, text(kStrNormalise2));
    norm0_ = makeControl<QRadioButton>(normalisation, 1168, text(kStrNormalise0));
    for (QRadioButton* radio : {norm1_, norm2_, norm0_}) normLayout->addWidget(radio);
    groups->addWidget(normalisation);
    return groups;
}

bool ProjectDataDialog::eventFilter(QObject* watched, QEvent* event) {
    // Typing a capacity chooses "other".
    if (watched == megabytes_ && event->type() == QEvent::FocusIn && !cdOther_->isChecked()) cdOther_->setChecked(true);
    return QDialog::eventFilter(watched, event);
}

// Normalisation 1 or 2 checks its button, and any other value checks the "none" choice. A new
// project takes defaults and leaves the text fields empty.
void ProjectDataDialog::loadRecord() {
    const ProjectData& record = context_.record;
    const int normalize = context_.project.normalize;
    (normalize == 1 ? norm1_ : normalize == 2 ? norm2_ : norm0_)->setChecked(true);
    if (record.ProjectDataMode == ProjectData::kModeNew) {
        cd80_->setChecked(true);
        megabytes_->setValue(kCdNewProjectMegabytes);
        folderFollowsTitle_ = true;
        return;
    }
    {
        // Blocking signals stops onTitleChanged from overwriting the loaded folder.
        const QSignalBlocker block(title_);
        title_->setText(QString::fromStdString(record.ProjectTitle));
    }
    description_->setText(QString::fromStdString(record.ProjectDescription));
    const fs::path root = context_.project.shell().projectsRoot();
    const std::string shown = folderText(record.ProjectFolder, root);
    // The folder follows the title only when it is shown shortened, that is, when it lies right
    // below the projects root; shownFolder_ lets accept tell whether the field was left as it
    // opened.
    folderFollowsTitle_ = shown != record.ProjectFolder.string();
    folder_->setText(QString::fromStdString(shown));
    shownFolder_ = folder_->text();
    (record.CDSpace == kCdSpace80Minutes   ? cd80_
     : record.CDSpace == kCdSpace90Minutes ? cd90_
                                           : cdOther_)
        ->setChecked(true);
    // The radio buttons match exactly 80 or 90 minutes, with anything else counting as "other".
    // The megabyte box is filled in every case, so switching to "other" starts from the current
    // capacity.
    megabytes_->setValue(prjSecondsToMegabytes(record.CDSpace));
    if (record.ProjectDataMode == ProjectData::kModeEdit) {
        // In edit mode the folder cannot change: the edit and its browse button are disabled, and
        // the hint is hidden.
        folder_->setEnabled(false);
        qvp3ui::findControl(*this, 4)->setEnabled(false);
        qvp3ui::findControl(*this, 1158)->hide();
    }
}

void ProjectDataDialog::onTitleChanged(const QString& title) {
    if (folderFollowsTitle_) folder_->setText(QString::fromStdString(prjFolderFromTitle(title.toStdString())));
}

void ProjectDataDialog::onChooseFolder() {
    const fs::path root = context_.project.shell().projectsRoot();
    // Browsing starts at the projects root. A folder that exists and is not empty needs a Yes;
    // with the error_code forms, a failed check counts as false.
    const auto chosen = dlg::browseForFolder(this, dlg::text(kStrChooseFolderTitle), root);
    if (!chosen) return;
    if (chosen->empty()) {
        qvp3ui::appWarningBox(kStrNoFolderChosen);
        return;
    }
    std::error_code ec;
    if (fs::is_directory(*chosen, ec) && !fs::is_empty(*chosen, ec) &&
        qvp3ui::appQuestionBox(kStrFolderNotEmpty, {}, kMbYesNo) != kIdYes) {
        return;
    }
    folder_->setText(QString::fromStdString(folderText(*chosen, root)));
}

// Sets CDSpace in seconds for the chosen button. An out-of-range "other" value leaves CDSpace
// untouched, warns, puts the maximum in the box and selects it for editing.
bool ProjectDataDialog::readCapacity() {
    ProjectData& record = context_.record;
    if (cd80_->isChecked()) {
        record.CDSpace = kCdSpace80Minutes;
    } else if (cd90_->isChecked()) {
        record.CDSpace = kCdSpace90Minutes;
    } else {
        const int megabytes = megabytes_->value();
        if (megabytes < kCdMinMegabytes || megabytes > kCdMaxMegabytes) {
            qvp3ui::appWarningBox(0, dlg::textFormat(kStrCapacityRange, {kCdMinMegabytes, kCdMaxMegabytes}).toStdString());
            megabytes_->setValue(kCdMaxMegabytes);
            megabytes_->setFocus();
            megabytes_->selectAll();
            return false;
        }
        record.CDSpace = appBytesToSeconds(megabytes);
    }
    return true;
}

int ProjectDataDialog::normalisationChoice() const {
    if (norm1_->isChecked()) return 1;
    if (norm2_->isChecked()) return 2;
    return 0;
}

// Each refusal from CopyProjectTo shows its own message and returns false, so accept restores the
// record. Only success updates the window title, stores the normalisation on the project in edit
// mode, passes the choice back and, at the MDC step, refills the MIDI file list.
bool ProjectDataDialog::carryOut(const std::string& title, const std::string& folder) {
    const int choice = normalisationChoice();
    const int result = CopyProjectTo(folder, context_.project, context_.record, title, choice);
    switch (result) {
    case kFolderOk:
        break;
    case kFolderCannotCreate:
        qvp3ui::appWarningBox(kStrCannotCreate);
        return false;
    case kFolderNotEmpty:
        qvp3ui::appInfoBox(kStrFolderInUse);
        folder_->setFocus();
        return false;
    case kFolderIsProjectFolder:
        qvp3ui::appInfoBox(kStrOwnFolder);
        return false;
    // Focus goes to the folder when the title cleans, and to the title otherwise.
    case kFolderBadName:
        // A title or folder that names no usable place once cleaned.
        qvp3ui::appInfoBox(kStrBadFileName);
        (prjCleanTitle(title) ? folder_ : title_)->setFocus();
        return false;
    default:
        return false;
    }
    if (context_.setWindowTitle) context_.setWindowTitle();
    if (context_.record.ProjectDataMode == ProjectData::kModeEdit) context_.project.normalize = choice;
    if (context_.chosenNormalize != nullptr) *context_.chosenNormalize = choice;
    if (context_.project.currentStep == kStepMdc && context_.mdcFileList != nullptr) {
        prjFillFileList(context_.project, *context_.mdcFileList, true, kFileListMidi);
    }
    return true;
}

void ProjectDataDialog::accept() {
    // The title is cut to 255 characters before the empty check, and an empty title keeps the
    // dialog open.
    const std::string title = firstCharacters(title_->text(), kMaxTitleChars);
    if (title.empty()) {
        qvp3ui::appInfoBox(kStrTitleEmpty);
        title_->setFocus();
        return;
    }
    // A folder field left as it opened names the project's own folder: the
    // project stays where it is, however deep below the root it lies.
    const bool folderKept = context_.record.ProjectDataMode != ProjectData::kModeNew && !shownFolder_.isEmpty() &&
                            folder_->text() == shownFolder_;
    // A kept folder uses the record's full path, since the shown bare name would lose anything
    // above it.
    const std::string folder = folderKept ? context_.record.ProjectFolder.string()
                                          : firstCharacters(folder_->text(), kMaxTitleChars);
    if (folder.empty()) {
        qvp3ui::appInfoBox(kStrFolderEmpty);
        folder_->setFocus();
        return;
    }
    // The copy reads description and capacity from the record; a refusal
    // gives them back, so that Cancel leaves the project as it was.
    const std::string oldDescription = context_.record.ProjectDescription;
    const std::int32_t oldCapacity = context_.record.CDSpace;
    // An empty description is stored as the standard "no description" text.
    const std::string description = firstCharacters(description_->text(), kStoredDescriptionChars);
    context_.record.ProjectDescription = description.empty() ? qvp3ui::uiString(kStrNoDescription) : description;
    if (readCapacity() && carryOut(title, folder)) {
        QDialog::accept();
        return;
    }
    context_.record.ProjectDescription = oldDescription;
    context_.record.CDSpace = oldCapacity;
}

// Gives 1 when the dialog was accepted and 0 otherwise.
int prjProjectDataDialog(QWidget* parent, ProjectDataContext context) {
    ProjectDataDialog dialog(context, parent);
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

}  // namespace qvp3
