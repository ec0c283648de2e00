// The profile bar's commands: apply the selected profile, save the page as a
// new profile, delete the selected one.
#include <QComboBox>
#include <QLineEdit>
#include <QStatusBar>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "qvp3_project/profile_contents.h"
#include "qvp3_ui/language.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/file_list_edit.h"
#include "qvp3_shell/main_commands.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/shell_neighbour.h"
#include "qvp3_ui/message_box.h"
#include "scorecore/sc_util.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {

StepPage* currentPage(AppState& app) { return stpGetPage(*app.project, app.project->currentStep < 0 ? 0 : -1); }

// The names one a line, a long list cut short ("and N more").
std::string entriesChangedQuestion(const ProfileContext& profiles, Project& p) {
    const std::string now = prfBoundedLines(p.shell(), prfChosenFileNames(profiles, p));
    const qvp3ui::LanguageModule* language = qvp3ui::language();
    if (profiles.chosenNames.empty()) {
        return language ? language->format(kStrProfileEntriesNowName, {now}) : now;
    }
    const std::string then = prfBoundedLines(p.shell(), profiles.chosenNames);
    return language ? language->format(kStrProfileEntriesChanged, {then, now}) : then + "\n->\n" + now;
}

// Which entries a profile is applied to, in applyFlags: the chosen ones, the
// current one when none is chosen; false when the user stops.
bool chooseEntries(ProfileContext& profiles, Project& p, MainWindow& window) {
    const int current = p.currentEntry >= 0 && p.currentEntry < p.fileNum() && p.currentEntry < kMaxProjectEntries
                            ? p.currentEntry
                            : -1;
    if (prfNoEntryChosen(profiles)) {
        if (current >= 0) profiles.applyFlags[static_cast<std::size_t>(current)] = 1;
        profiles.entriesChanged = false;
        prfNoteChosenFiles(profiles, p);
    } else if (profiles.entriesChanged) {
        // The files have changed since they were chosen: the choice may name
        // other files now. The question names the files chosen then and the
        // files at their places now, so that the user can answer it.
        const int answer = qvp3ui::appQuestionBox(
            profiles.chosenNames.empty() ? kStrProfileEntriesNowName : kStrProfileEntriesChanged,
            entriesChangedQuestion(profiles, p), kMbYesNoCancel);
        if (answer == kIdCancel) return false;
        // Cancelled, the dialog leaves the choice as it was.
        if (answer == kIdYes) window.dialogs().profileEntries();
    }
    if (current >= 0 && !profiles.applyFlags[static_cast<std::size_t>(current)] &&
        qvp3ui::appMessageBoxCheck(qvp3ui::uiString(kStrApplyToCurrentToo), kMbYesNo, kIdYes,
                                   "{F777F17C-8445-4547-B654-E3CC0377E92C}") == kIdYes) {
        profiles.applyFlags[static_cast<std::size_t>(current)] = 1;
        if (!profiles.entriesChanged) prfNoteChosenFiles(profiles, p);
    }
    return true;
}

// A language string with its arguments; without the language module, the
// arguments alone, so that nothing the question says is lost.
std::string formatted(int id, std::initializer_list<qvp3ui::FormatArg> args, const std::string& fallback) {
    const qvp3ui::LanguageModule* language = qvp3ui::language();
    return language ? language->format(id, args) : fallback;
}

// Whether two paths name the same folder: "x/", "x/." and a link to x name x.
bool sameFolder(const fs::path& one, const fs::path& other) {
    const auto key = [](const fs::path& folder) {
        std::error_code ec;
        fs::path real = fs::weakly_canonical(folder, ec);
        if (ec) real = folder;
        return (real / "").lexically_normal();
    };
    return !one.empty() && !other.empty() && key(one) == key(other);
}

std::string staffLabel(int staff, const std::string& name) {
    const std::string number = std::to_string(staff + 1);
    return name.empty() ? formatted(kStrProfileStaffNumber, {number}, number)
                        : formatted(kStrProfileStaffNamed, {number, name}, number + " " + name);
}

// The question before a profile is applied: which profile, to which files,
// and for a profile of staves which staff of each file takes what, since
// staves are matched by their place and not by what they are.
std::string applyQuestion(AppState& a, const StepPage& page) {
    Project& p = *a.project;
    ProfileContext& profiles = *a.profiles;
    const fs::path path = profiles.profileList->itemPath(profiles.selectedIndex);
    const std::string desc = prfGetProfileDesc(profiles, &path, 0).value_or(std::string());
    platform::IniDocument profile;
    const bool readable = profile.load(path) == platform::IniStatus::Ok;
    std::vector<int> chosen;
    for (int i = 0; i < p.fileNum() && i < kMaxProjectEntries; ++i) {
        if (profiles.applyFlags[static_cast<std::size_t>(i)]) chosen.push_back(i);
    }
    // A box that fits the screen: a long list of staves ends in an ellipsis.
    constexpr int kMaxStaffLines = 30;
    int lines = 0;
    std::string files;
    std::string staves;
    for (const int i : chosen) {
        const ProjectEntry& entry = p.entries[static_cast<std::size_t>(i)];
        const std::string name = prfEntrySourceName(entry);
        files += (files.empty() ? "" : ", ") + name;
        if (!readable || lines > kMaxStaffLines) continue;
        const std::vector<ProfileStaffMatch> matches = prfStaffMatches(p, profile, page.category, entry);
        if (matches.empty()) continue;
        if (chosen.size() > 1) staves += "\n" + name + ":";
        for (const ProfileStaffMatch& match : matches) {
            if (++lines > kMaxStaffLines) {
                staves += "\n...";
                break;
            }
            const std::string own = staffLabel(match.entryStaff, p.pipeline().cnvEntryStaveName(entry, match.entryStaff));
            const std::string theirs = staffLabel(match.profileStaff, match.profileName);
            staves += "\n" + formatted(kStrProfileStaffTakes, {own, theirs}, own + " <- " + theirs);
        }
    }
    std::string text = formatted(kStrApplyProfileQuestion, {desc, files}, desc + ": " + files);
    if (!staves.empty()) text += "\n\n" + qvp3ui::uiString(kStrProfileStavesByPlace) + staves;
    return text;
}

}  // namespace

void MainCommands::refreshProfileBar() {
    AppState& a = app();
    const int step = std::max(project().currentStep, 0);
    if (!app().projectOpen) {
        a.profiles->clearList();
        return;
    }
    prfFillProfileCombo(*a.profiles, step);
}

void MainCommands::onProfileEdit(ProfileEdit what) {
    AppState& a = app();
    QComboBox* combo = window_.profileList();
    QStatusBar* status = window_.statusBar();
    if (what == ProfileEdit::Begin) {
        if (combo->currentIndex() >= 0) a.profiles->selectedIndex = combo->currentIndex();
        status->showMessage(QString::fromStdString(qvp3ui::uiString(kStrProfileNamePrompt)));
        return;
    }
    if (what == ProfileEdit::FocusLeft) {
        status->showMessage(QString::fromStdString(qvp3ui::uiString(kStrProfileNameKept)));
        return;
    }
    const std::string text = combo->currentText().toStdString();
    const int step = std::max(project().currentStep, 0);
    const bool taken = !text.empty() && prfProfileDescExists(*a.profiles, step, text);
    if (what == ProfileEdit::Return && taken) qvp3ui::appInfoBox(kStrProfileNameTaken);
    if (what == ProfileEdit::Escape || text.empty() || taken) {
        const int selected = a.profiles->selectedIndex;
        if (selected >= 0 && selected < combo->count()) {
            combo->setCurrentIndex(selected);
            combo->setEditText(combo->itemText(selected));
        }
        combo->setFocus();
    }
}

void MainCommands::saveProfile() {
    AppState& a = app();
    QComboBox* combo = window_.profileList();
    const std::string description = combo->currentText().left(64).toStdString();
    StepPage* page = currentPage(a);
    if (description.empty()) {
        qvp3ui::appWarningBox(kStrProfileNameMissing);
        combo->setFocus();
        return;
    }
    const int step = std::max(project().currentStep, 0);
    if (prfProfileDescExists(*a.profiles, step, description)) {
        qvp3ui::appWarningBox(kStrProfileNameTaken);
        combo->setFocus();
        return;
    }
    if (!page || !prfWriteNewProfile(nullptr, *a.profiles, description, *page, *a.shellServices)) {
        qvp3ui::appWarningBox(kStrProfileNotWritten);
        return;
    }
    refreshProfileBar();
    // The first profile of a step makes it one that can be applied and deleted.
    window_.layoutProfileBar(combo->count() > 0 ? 1 : 2);
}

void MainCommands::deleteProfile() {
    AppState& a = app();
    const int index = window_.profileList()->currentIndex();
    if (index < 0 || !a.profiles->profileList) return;
    if (qvp3ui::appQuestionBox(kStrDeleteProfileQuestion, {}, kMbYesNo) != kIdYes) return;
    const fs::path file = a.profiles->profileList->itemPath(index);
    // Only a profile file of the profile folder, and to the trash: the user
    // made it, and may want it back. One that stays says so, and stays listed.
    if (file.empty() || !sameFolder(file.parent_path(), a.profiles->profileFolder) ||
        !scorecore::scDeleteToRecycleBin(file)) {
        const std::string name = window_.profileList()->itemText(index).toStdString();
        qvp3ui::appWarningBox(0, formatted(kStrProfileNotTrashed, {name}, name));
        return;
    }
    refreshProfileBar();
    a.profiles->selectedIndex = window_.profileList()->count() > 0 ? 0 : -1;
    // The last one gone, nothing is left to apply or delete, but a new one can be saved.
    window_.layoutProfileBar(window_.profileList()->count() > 0 ? 1 : 2);
}

void MainCommands::applyProfile() {
    AppState& a = app();
    Project& p = project();
    ProfileContext& profiles = *a.profiles;
    StepPage* page = currentPage(a);
    if (!page || profiles.selectedIndex < 0 || !profiles.profileList ||
        profiles.selectedIndex >= profiles.profileList->count())
        return;
    // The files are chosen first, so that the question can name them; No
    // gives the user's choice back as it was.
    const auto flagsBefore = profiles.applyFlags;
    const bool changedBefore = profiles.entriesChanged;
    if (!chooseEntries(profiles, p, window_)) return;
    if (qvp3ui::appMessageBoxCheck(applyQuestion(a, *page), kMbYesNo, kIdYes,
                                   "{DF914760-A7D7-47ee-A61F-3D4DF6F6A845}") != kIdYes) {
        profiles.applyFlags = flagsBefore;
        profiles.entriesChanged = changedBefore;
        return;
    }

    // A reader hands the tables of the entry it treats to the engine; the
    // engine's own are kept to give back when the current entry was not treated.
    const int previous = p.currentEntry;
    TuneSectionSet engineTables;
    const bool tablesKept = a.tavtune && a.tavtune->GetSections(engineTables, true) == kTavtuneOk;
    bool previousTreated = false;
    int failed = 0;
    for (int i = 0; i < p.fileNum() && i < kMaxProjectEntries; ++i) {
        if (!profiles.applyFlags[static_cast<std::size_t>(i)]) continue;
        // The treated entry is the current one while its profile is read, as
        // the readers and the page they refresh expect.
        onFileSelected(i);
        if (!prfApplyProfile(profiles, *page, &p.entries[static_cast<std::size_t>(i)])) ++failed;
        previousTreated = previousTreated || i == previous;
    }
    onFileSelected(previous);
    if (!previousTreated && tablesKept) a.tavtune->PutSections(engineTables);
    if (failed > 0) {
        qvp3ui::appWarningBox(0, prfFormatString(qvp3ui::uiString(kStrProfileNotApplied), std::to_string(failed)));
    }
    prjMarkStepDirty(p);
    window_.updateCommands();
}

}  // namespace qvp3
