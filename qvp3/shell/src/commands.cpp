/*
 * Holds the fixed command table and decides whether each command is enabled. Each row gives an id,
 * a number, its submenu, its toolbar row, a flag and an icon name. commandEnabled applies three
 * checks in order: first commandAllowed's rules on the project's state, then the transport switch,
 * then the File or Project enable flag chosen by the row's submenu. Ids in the recent-file range
 * have no row but are treated as File commands. Exit passes once the first two checks pass.
 */
#include "qvp3_shell/commands.h"

#include <algorithm>
#include <array>

#include "qvp3_pipeline/entry_player.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/project.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/recent_files.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace {

using S = Submenu;
using T = ToolbarRow;

// Rows are grouped by submenu. A row with Submenu::None is reached by keys or page toolbars, and
// the File and Project flags never disable it.
constexpr std::array kCommands{
    // File
    CommandRow{cmd::kNewProject, 138, S::File, T::Main, false, "document-new"},
    CommandRow{cmd::kOpenProject, 223, S::File, T::Main, false, "document-open"},
    CommandRow{cmd::kAddFiles, 137, S::File, T::Main, true, "list-add"},
    CommandRow{cmd::kSearch, 224, S::File, T::Main, false, "system-search"},
    CommandRow{cmd::kFileUp, 270, S::File, T::Main, false, "go-up"},
    CommandRow{cmd::kFileDown, 271, S::File, T::Main, false, "go-down"},
    CommandRow{cmd::kRemoveFile, 269, S::File, T::Main, false, "list-remove"},
    CommandRow{cmd::kExternalEditor, 123, S::File, T::Main, true, "document-edit"},
    CommandRow{cmd::kSettings, 266, S::File, T::Main, true, "preferences-system"},
    CommandRow{cmd::kExit, 133, S::File, T::Second, true, "application-exit"},
    // Playback
    CommandRow{cmd::kPlay, 0, S::Playback, T::None, false, "media-playback-start"},
    CommandRow{cmd::kStop, 0, S::Playback, T::None, false, "media-playback-stop"},
    CommandRow{cmd::kToStart, 0, S::Playback, T::None, false, "media-skip-backward"},
    CommandRow{cmd::kBack, 0, S::Playback, T::None, false, "media-seek-backward"},
    CommandRow{cmd::kForward, 0, S::Playback, T::None, false, "media-seek-forward"},
    CommandRow{cmd::kToggle, 0, S::None, T::None, false, ""},
    // Profiles
    CommandRow{cmd::kApplyProfile, 293, S::Profiles, T::Profile, false, "document-import"},
    CommandRow{cmd::kSaveProfile, 294, S::Profiles, T::Profile, false, "document-save"},
    CommandRow{cmd::kDeleteProfile, 295, S::Profiles, T::Profile, false, "edit-delete"},
    CommandRow{cmd::kProfileEntries, 60211, S::Profiles, T::Profile, true, "view-list-details"},
    // Project
    CommandRow{cmd::kSave, 136, S::Project, T::Main, false, "document-save"},
    CommandRow{cmd::kSaveAs, 0, S::Project, T::None, false, "document-save-as"},
    CommandRow{cmd::kProjectData, 259, S::Project, T::Main, false, "document-properties"},
    CommandRow{cmd::kShowProjectData, 0, S::Project, T::None, false, ""},
    CommandRow{cmd::kCategories, 0, S::Project, T::None, false, ""},
    CommandRow{cmd::kCloseProject, 135, S::Project, T::Main, false, "document-close"},
    CommandRow{cmd::kPreviousStep, 32, S::Project, T::Second, true, "go-previous"},
    CommandRow{cmd::kNextStep, 454, S::Project, T::Second, false, "go-next"},
    CommandRow{cmd::kRun, 0, S::None, T::None, false, ""},
    // Help
    CommandRow{cmd::kHelp, 134, S::Help, T::Main, true, "help-contents"},
    CommandRow{cmd::kContextHelp, 0, S::Help, T::None, false, "help-contextual"},
    CommandRow{cmd::kHelpKeyboard, 0, S::Help, T::None, true, ""},
    CommandRow{cmd::kHelpGlossary, 0, S::Help, T::None, false, ""},
    CommandRow{cmd::kHelpManaging, 0, S::Help, T::None, false, ""},
    CommandRow{cmd::kHelpIncluded, 0, S::Help, T::None, false, ""},
    CommandRow{cmd::kUpdateSettings, 0, S::Help, T::None, true, ""},
    CommandRow{cmd::kAbout, 0, S::Help, T::None, true, "help-about"},
    // Reached by keys and by the pages' own toolbars.
    CommandRow{cmd::kTempoCurveA, 0, S::None, T::None, false, ""},
    CommandRow{cmd::kTempoCurveB, 0, S::None, T::None, false, ""},
    CommandRow{cmd::kPwcA, 0, S::None, T::None, false, ""},
    CommandRow{cmd::kPwcB, 0, S::None, T::None, false, ""},
};

// currentEntry is -1 when no entry is chosen; any index outside the file list counts as none.
bool hasCurrentEntry(const Project& p) {
    return p.currentEntry >= 0 && p.currentEntry < p.fileNum();
}

// The profile bar needs an open project and no busy entry.
bool profileBarUsable(const AppState& app) { return app.projectOpen && prjFindBusyEntry(*app.project) < 0; }

bool pageUsesProfiles(const AppState& app) {
    // The page is looked up with 0 while no step is current and with -1 otherwise; a missing page
    // counts as using no profiles.
    const StepPage* page = stpGetPage(*app.project, app.project->currentStep < 0 ? 0 : -1);
    return page && page->profileDataNum != 0;
}

}  // namespace

std::span<const CommandRow> commandTable() { return kCommands; }

// A linear search that returns the first row with the id, or null for ids without a row, such as
// the recent-file range.
const CommandRow* findCommand(int id) {
    for (const CommandRow& row : kCommands) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

// A saved project answers kIdNo without asking; otherwise the user's Yes, No or Cancel is
// returned.
int appAskSaveProject(const AppState& app) {
    if (app.project->saved) return kIdNo;
    return qvp3ui::appQuestionBox(kStrSaveChanges, {}, kMbYesNoCancel);
}

namespace {

bool isTransportCommand(int id) {
    return id == cmd::kPlay || id == cmd::kStop || id == cmd::kToStart || id == cmd::kBack || id == cmd::kForward;
}

// No entry plays or is paused: their players would play on beneath a preview.
bool noEntryHeld(const Project& project) {
    return std::none_of(project.entries.begin(), project.entries.end(), [](const ProjectEntry& entry) {
        const std::int32_t state = plyEntryState(entry);
        return state == kEntryPlaying || state == kEntryPlayingAlt || state == kEntryPaused;
    });
}

// Ids without a rule are allowed. entry is true only when there are files and currentEntry lies
// inside the list.
bool commandAllowed(const AppState& app, int id, bool fileListFocused) {
    const Project& p = *app.project;
    const bool open = app.projectOpen;
    const bool files = p.fileNum() > 0;
    const bool entry = files && hasCurrentEntry(p);
    switch (id) {
    case cmd::kApplyProfile:
    case cmd::kDeleteProfile:
        // Applying and deleting need bar mode 1 or 3. Saving also passes in any mode except 5
        // while the page uses profiles.
        return profileBarUsable(app) && (app.profileBarMode == 1 || app.profileBarMode == 3);
    case cmd::kSaveProfile:
        return profileBarUsable(app) && (app.profileBarMode == 1 || app.profileBarMode == 3 ||
                                         (app.profileBarMode != 5 && pageUsesProfiles(app)));
    case cmd::kProfileEntries:
        return profileBarUsable(app);
    case cmd::kAddFiles:
    case cmd::kSearch:
    case cmd::kSaveAs:
    case cmd::kShowProjectData:
    case cmd::kCloseProject:
    case cmd::kCategories:
    case cmd::kProjectData:
        return open;
    case cmd::kSave: return open && !p.saved;
    case cmd::kRemoveFile: return open && entry && fileListFocused;
    case cmd::kFileUp: return open && entry && p.currentEntry > 0;
    // With 4 files and currentEntry 3, 3 < 3 fails, so the last row cannot move down; FileUp
    // likewise stops at row 0.
    case cmd::kFileDown: return open && entry && p.currentEntry < p.fileNum() - 1;
    case cmd::kPlay:
        return entry;
    // Stopping, rewinding and winding act on a file that plays or is paused;
    // an idle one is at its start already.
    case cmd::kStop:
    case cmd::kToStart:
    case cmd::kBack:
    case cmd::kForward:
        return entry && plyEntryState(p.entries[static_cast<std::size_t>(p.currentEntry)]) != kEntryIdle;
    case cmd::kToggle:
        // On the MIDI step the toggle also stops the preview it started, and
        // on the tune-up step the tune-up it plays (its entry previews meanwhile).
        return open && (p.currentStep == static_cast<int>(StepCategory::Mdc) ||
                                p.currentStep == static_cast<int>(StepCategory::Ein)
                            ? noEntryHeld(p)
                            : prjAllEntriesIdle(p));
    case cmd::kExternalEditor: return open && entry;
    case cmd::kSettings: return !appSamplerSetupOpen(app);
    // Steps run from 0 to 17, so Next stops at 17 and Previous at 0.
    case cmd::kNextStep: return open && p.currentStep < 17;
    case cmd::kPreviousStep: return open && p.currentStep > 0;
    default:
        // id - kFirstRecent is the recent slot, so the third slot is enabled only while the list
        // holds more than 2 files. While the sampler setup is open, these are blocked on the PWC
        // step.
        if (id >= cmd::kFirstRecent && id <= cmd::kLastRecent) {
            if (p.currentStep == kStepPwc && appSamplerSetupOpen(app)) return false;
            return app.recentFiles && app.recentFiles->count() > static_cast<std::size_t>(id - cmd::kFirstRecent);
        }
        return true;
    }
}

}  // namespace

// The sampler setup counts as open while the player has a non-empty setup file.
bool appSamplerSetupOpen(const AppState& app) { return app.samplePlayer && !app.samplePlayer->setupFile().empty(); }

bool commandEnabled(const AppState& app, int id, bool fileListFocused) {
    if (!commandAllowed(app, id, fileListFocused)) return false;
    if (!app.transportEnabled && isTransportCommand(id)) return false;
    // Leaving the program stays possible: closing stops a running step first.
    if (id == cmd::kExit) return true;
    const CommandRow* row = findCommand(id);
    // Ids without a row count as File commands when they lie in the recent-file range, and as
    // belonging to no submenu otherwise.
    const Submenu menu = row != nullptr ? row->menu
                         : id >= cmd::kFirstRecent && id <= cmd::kLastRecent ? Submenu::File
                                                                               : Submenu::None;
    // File rows follow entryCommandsEnabled and Project rows follow projectCommandsEnabled; every
    // other row stays enabled.
    if (menu == Submenu::File) return app.entryCommandsEnabled;
    if (menu == Submenu::Project) return app.projectCommandsEnabled;
    return true;
}

}  // namespace qvp3
