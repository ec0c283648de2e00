// OnMainCommand: the commands of the main window.
#include "qvp3_shell/main_commands.h"

#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QTabWidget>
#include <QTreeView>

#include <algorithm>
#include <optional>

#include "platform/file_guard.h"
#include "platform/files.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_audio/plugin_catalog.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_project/project_file.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/choosers.h"
#include "qvp3_shell/file_list_edit.h"
#include "qvp3_shell/help.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/menus.h"
#include "qvp3_shell/recent_files.h"
#include "qvp3_shell/shell_utils.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {
constexpr std::int32_t kDefaultCdSeconds = 80 * 60;

// The files of the folder a new project takes go to the trash: none of its
// projects may be open in another window, whatever its name (own is the new
// project's file, whose lock the caller takes). Each is tried as opening it
// would be, and let go at once; the first one held is refused with the
// same warning.
bool noProjectOpenElsewhere(const AppState& app, const fs::path& folder, const fs::path& own) {
    for (const fs::path& other : platform::listFiles(folder, "*" + std::string(kProjectFileExtension))) {
        if (other == own || appHoldsProjectLock(app, other)) continue;
        platform::FileLock probe;
        if (!appLockProjectFile(other, probe)) return false;
    }
    return true;
}
}  // namespace

MainCommands::MainCommands(MainWindow& window) : window_(window) {}

AppState& MainCommands::app() { return window_.app(); }
Project& MainCommands::project() { return *window_.app().project; }
ProjectEntry* MainCommands::currentEntry() { return prjGetEntry(project(), -1); }
ProjectListHost& MainCommands::list() { return window_.listHost(); }
StepHost& MainCommands::steps() { return window_.stepHost(); }

void MainCommands::run(int id, int code) {
    if (id == ctl::kAddPathCheck) {
        toggleAddPath();
        return;
    }
    // A command whose row is greyed does nothing when the user sends it; the
    // program's own sends (no question to ask) go through, as a close while
    // a step runs must.
    if (QAction* action = window_.action(id); action && !action->isEnabled() && code != cmd::kCodeNoQuestion) {
        window_.updateCommands();
        if (!action->isEnabled()) return;
    }
    // A measuring of the playing times holds the score engine and the
    // entries, which a command may use or change: it stops first (and starts
    // again afterwards when nothing plays). Leaving the program stops it anyway.
    std::optional<PlayTimesPause> measuring;
    if (id != cmd::kExit) measuring.emplace(project());
    if (runProjectCommand(id, code) || runEntryCommand(id) || runTransportCommand(id) || runHelpCommand(id)) return;
    if (id >= cmd::kFirstStepTab && id <= cmd::kLastStepTab) {
        selectStep(id - cmd::kFirstStepTab, false);
    } else if (id == cmd::kNextStep || id == cmd::kPreviousStep) {
        selectStep(project().currentStep + (id == cmd::kNextStep ? 1 : -1), false);
    } else if (id >= cmd::kFirstRecent && id <= cmd::kLastRecent) {
        // The items are greyed then; a key or a late click must not get past that.
        if (project().currentStep == kStepPwc && appSamplerSetupOpen(app())) return;
        openRecent(id - cmd::kFirstRecent);
    } else if (id == cmd::kToggle || id == cmd::kRun || (id >= cmd::kTempoCurveA && id <= cmd::kTempoCurveB) ||
               id == cmd::kPwcA || id == cmd::kPwcB) {
        steps().forwardCommand(id, cmd::kCodeNoQuestion);
    } else if (id == cmd::kSaveProfile) {
        saveProfile();
    } else if (id == cmd::kDeleteProfile) {
        deleteProfile();
    } else if (id == cmd::kApplyProfile) {
        applyProfile();
    } else if (id == cmd::kProfileEntries) {
        window_.dialogs().profileEntries();
    } else if (id == cmd::kSettings) {
        settingsCommand();
    } else if (id == cmd::kExit) {
        window_.close();
    } else if (id == cmd::kSearch) {
        // The desktop's file search has no common interface: the file manager
        // opens at the project folder instead.
        appOpenFolder(project().data.ProjectFolder.empty() ? app().projectsRoot : project().data.ProjectFolder);
    }
}

bool MainCommands::runProjectCommand(int id, int code) {
    switch (id) {
    case cmd::kNewProject: newProject(); return true;
    case cmd::kOpenProject: openProjectCommand(); return true;
    case cmd::kSave: saveProject(); return true;
    case cmd::kSaveAs: saveProjectAs(); return true;
    case cmd::kCloseProject: closeProject(code); return true;
    case cmd::kShowProjectData: saveProjectCopy(); return true;
    case cmd::kProjectData: {
        const fs::path before = project().filePath;
        if (window_.dialogs().projectData(project().data, ProjectData::kModeEdit)) {
            // A renamed or moved project leaves its old file behind: the recent list names the new one.
            if (project().filePath != before && app().recentFiles->remove(before))
                app().recentFiles->add(project().filePath);
            // The file the dialog moved is the project's own, and so is its lock.
            if (project().filePath != before) {
                prjAdoptFileOnDisk(project());
                if (app().projectLock) app().projectLock->moveTo(project().filePath);
            }
            project().saved = 0;
            window_.refreshAll();
        }
        return true;
    }
    case cmd::kCategories: {
        std::string text = project().CatInstrument.value_or(std::string());
        if (window_.dialogs().categories(text)) {
            project().CatInstrument = text;
            project().saved = 0;
            window_.updateCommands();
        }
        return true;
    }
    default: return false;
    }
}

bool MainCommands::runEntryCommand(int id) {
    switch (id) {
    case cmd::kAddFiles: addFilesCommand(); return true;
    case cmd::kRemoveFile: removeFileCommand(); return true;
    case cmd::kFileUp: moveFile(-1); return true;
    case cmd::kFileDown: moveFile(+1); return true;
    case cmd::kExternalEditor: externalEditor(); return true;
    default: return false;
    }
}

bool MainCommands::runHelpCommand(int id) {
    switch (id) {
    case cmd::kHelp: appShowHelp(); return true;
    case cmd::kContextHelp: contextHelp(); return true;
    case cmd::kHelpKeyboard: appShowHelp("tastatur"); return true;
    case cmd::kHelpGlossary: appShowHelp("glossar"); return true;
    case cmd::kHelpManaging: appShowHelp("hilfe_verw"); return true;
    case cmd::kHelpIncluded: appShowHelp("proj_mitgel"); return true;
    case cmd::kAbout: about(); return true;
    case cmd::kUpdateSettings: appShowUpdateSettings(window_); return true;
    default: return false;
    }
}

void MainCommands::newProject() {
    ProjectData copy = project().data;
    copy.ProjectTitle.clear();
    copy.ProjectDescription.clear();
    copy.ProjectDataMode = ProjectData::kModeNew;
    int normalize = project().normalize;
    if (!window_.dialogs().newProjectData(copy, normalize)) return;
    if (project().fileNum() > 0 && qvp3ui::appQuestionBox(kStrAskReplaceProject, {}, kMbYesNo) != kIdYes) return;
    // A project of that name that another window has open is not made anew here.
    // The file is named as a moved or copied project's is: the title without
    // what no file name may hold ("AC/DC" would name a folder that is not there).
    const fs::path file = copy.ProjectFolder / (prjCleanTitle(copy.ProjectTitle).value_or(copy.ProjectTitle) + ".c-1");
    // Nor is a folder taken whose project of another name is open there.
    if (!noProjectOpenElsewhere(app(), copy.ProjectFolder, file)) return;
    std::unique_ptr<platform::FileLock> lock;
    if (appHoldsProjectLock(app(), file)) {
        lock = std::move(app().projectLock);
    } else {
        lock = std::make_unique<platform::FileLock>();
        if (!appLockProjectFile(file, *lock, &app())) return;
    }
    if (app().projectOpen) run(cmd::kCloseProject, 0);
    if (app().projectOpen) {  // the close was cancelled
        if (!app().projectLock && lock->file() == project().filePath) app().projectLock = std::move(lock);
        return;
    }
    // Only now, with the old project closed and the lock held, do the files
    // of a folder in use that the user gave up go to the trash.
    if (prjClearNewProjectFolder(project(), copy.ProjectFolder, platform::FileLock::lockFileOf(file)) != kFolderOk) {
        return;
    }
    app().projectLock = std::move(lock);
    Project& p = project();
    copy.ProjectDataMode = ProjectData::kModeEdit;
    // A project file without a disc size cannot be read back: an 80-minute
    // disc unless the dialog chose one.
    if (copy.CDSpace <= 0) copy.CDSpace = kDefaultCdSeconds;
    p.data = copy;
    p.normalize = normalize;
    app().projectFolder = p.data.ProjectFolder;
    p.mp3Folder = p.data.ProjectFolder;
    p.filePath = file;
    app().lastProject = p.filePath;
    p.previousStep = p.currentStep;
    p.currentStep = 0;
    app().projectOpen = true;
    p.saved = 0;
    window_.refreshAll();
}

void MainCommands::openProjectCommand() {
    FileDialogRequest request;
    request.filter = qvp3ui::uiString(kStrProjectFilter) + "|*.c-1|";
    request.title = qvp3ui::uiString(kStrOpenProjectTitle);
    request.defaultExtension = "c-1";
    request.initialFolder = app().projectFolder.empty() ? app().projectsRoot : app().projectFolder;
    request.purpose = cmd::kOpenProject;
    std::vector<fs::path> chosen = appFileDialog(&window_, request);
    if (chosen.empty()) return;
    // The chooser's two options: the saved step or the first, converted files looked for or not.
    openInPlace(chosen.front(), app().openInLastStep ? -2 : -1, app().openChecksConverted);
}

void MainCommands::openInPlace(const fs::path& file, int step, bool checkConverted) {
    // The open project stays when the file is no project or is open elsewhere.
    if (!list().canOpenProject(file)) return;
    if (project().fileNum() > 0 && qvp3ui::appQuestionBox(kStrAskReplaceProject, {}, kMbYesNo) != kIdYes) return;
    if (app().projectOpen) run(cmd::kCloseProject, 0);
    if (app().projectOpen) return;
    // A failure has said what went wrong.
    list().openProject(file, true, step, true, checkConverted);
    window_.refreshAll();
}

bool MainCommands::confirmOverwriteOnDisk() {
    Project& p = project();
    if (!prjFileChangedOnDisk(p)) return true;
    const qvp3ui::LanguageModule* language = qvp3ui::language();
    const std::string question =
        language ? language->format(kStrProjectChangedOnDisk, {p.filePath.string()}) : p.filePath.string();
    if (qvp3ui::appQuestionBox(0, question, kMbYesNo) != kIdYes) return false;
    prjAdoptFileOnDisk(p);
    return true;
}

void MainCommands::confirmKeptEntries() {
    Project& p = project();
    if (p.keptEntriesConfirmed) return;
    const std::vector<const KeptEntry*> kept = prjKeptEntriesToWrite(p);
    if (kept.empty()) return;
    std::vector<std::string> lines;
    for (const KeptEntry* entry : kept) lines.push_back("- " + std::string(platform::storedFileName(entry->storedFile)));
    const std::string names = prfBoundedLines(p.shell(), lines);
    const qvp3ui::LanguageModule* language = qvp3ui::language();
    const std::string question =
        language ? language->format(kStrKeepMissingEntries, {static_cast<std::int64_t>(kept.size()), names}) : names;
    // Only a No drops the entries: Escape (Cancel) keeps them and asks again
    // at the next save. A Yes or No stands until the project is read again.
    const int answer = qvp3ui::appQuestionBox(0, question, kMbYesNoCancel);
    if (answer == kIdCancel) return;
    p.keptEntriesConfirmed = true;
    if (answer == kIdNo) p.keptEntries.clear();
}

bool MainCommands::saveProject() {
    Project& p = project();
    if (!confirmOverwriteOnDisk()) return false;
    confirmKeptEntries();
    // The store writes a new file beside the old one and renames it over:
    // a failed save leaves the old file as it was.
    if (!prjWriteFile(p)) {
        qvp3ui::appWarningBox(kStrProjectNotSaved);
        return false;
    }
    p.saved = 1;
    app().lastProject = p.filePath;
    window_.updateCommands();
    return true;
}

void MainCommands::saveProjectAs() {
    FileDialogRequest request;
    request.save = true;
    request.filter = qvp3ui::uiString(kStrProjectFilter) + "|*.c-1|";
    request.title = qvp3ui::uiString(kStrSaveProjectAsTitle);
    request.defaultExtension = "c-1";
    request.proposedName = project().data.ProjectTitle + ".c-1";
    request.initialFolder = project().data.ProjectFolder;
    request.purpose = cmd::kSaveAs;
    if (project().data.ProjectTitle.empty()) {
        qvp3ui::appInfoBox(kStrProjectTitleFirst);
        run(cmd::kProjectData, 0);
        return;
    }
    std::vector<fs::path> chosen = appFileDialog(&window_, request);
    if (chosen.empty()) return;
    fs::path file = chosen.front();
    // The chooser has asked before a file it named is replaced.
    const bool replaceAsked = file.extension() == ".c-1";
    if (!replaceAsked) file += ".c-1";
    // Not saved over a project that another window has open.
    auto lock = std::make_unique<platform::FileLock>();
    const bool sameFile = appHoldsProjectLock(app(), file);
    if (!sameFile && !appLockProjectFile(file, *lock, &app())) return;
    project().data.ProjectTitle = file.stem().string();
    // The project's folder is the one that holds its file: the converted
    // files go there from now on, and the file says so.
    const bool folderChanged = project().data.ProjectFolder != file.parent_path();
    project().data.ProjectFolder = file.parent_path();
    app().projectFolder = project().data.ProjectFolder;
    project().filePath = file;
    if (folderChanged) {
        // None of the converted files is in the new folder yet: the steps make them again.
        project().convertedMidiCount = 0;
        project().convertedWaveCount = 0;
    }
    if (!sameFile) app().projectLock = std::move(lock);
    if (replaceAsked) prjAdoptFileOnDisk(project());
    list().updateWindowTitle();
    saveProject();
}

// The copy is made from the project file: work not yet in it goes into the
// copy only when the user saves it first, and a project that was never saved
// has nothing to copy until it is.
void MainCommands::saveProjectCopy() {
    Project& p = project();
    std::error_code ec;
    const bool fileThere = !p.filePath.empty() && fs::is_regular_file(p.filePath, ec);
    if (!p.saved || !fileThere) {
        if (qvp3ui::appQuestionBox(kStrSaveProjectNow, {}, kMbYesNo) == kIdYes) {
            if (!saveProject()) return;
        } else if (!fileThere) {
            return;
        }
    }
    // The dialog copies the folder and the file into the new place; the open project stays as it is.
    ProjectData copy = p.data;
    window_.dialogs().projectData(copy, ProjectData::kModeSaveAs);
}

void MainCommands::closeProject(int code) {
    Project& p = project();
    if (code != cmd::kCodeNoQuestion) {
        const int answer = appAskSaveProject(app());
        if (answer == kIdCancel) return;
        if (answer == kIdYes && !saveProject()) return;
    }
    app().stopAllThreads();
    // A stopped step's end report may never come: what its run switched off comes back.
    app().entryCommandsEnabled = app().projectCommandsEnabled = app().transportEnabled = true;
    window_.fileList()->setEnabled(true);
    if (app().projectOpen && fs::exists(p.filePath)) app().recentFiles->add(p.filePath);
    for (int i = p.fileNum() - 1; i >= 0; --i) prjRemoveEntry(p, i, false);
    // The files a profile was to be applied to were this project's: the next
    // project starts with none chosen.
    if (ProfileContext* profiles = app().profiles.get()) {
        profiles->applyFlags.fill(0);
        profiles->entriesChanged = false;
    }
    // The next project finds every instrument free again.
    if (app().outputDevices && app().outputDevices->catalog) {
        app().outputDevices->catalog->ClearUseMarks();
        app().outputDevices->catalog->ClearLoadMarks();
    }
    p.data.ProjectFolder.clear();
    p.data.ProjectTitle.clear();
    p.data.ProjectDescription.clear();
    // The categories describe this project only: a new one starts without.
    p.CatEnsemble.clear();
    p.CatInstrument.reset();
    p.filePath.clear();
    p.fileStamp.reset();
    p.keptEntries.clear();
    p.keptEntriesConfirmed = false;
    app().projectLock.reset();
    app().projectOpen = false;
    p.saved = 1;
    p.dirty = 0;
    p.convertedMidiCount = 0;
    p.convertedWaveCount = 0;
    p.currentEntry = -1;
    window_.refreshAll();
}

void MainCommands::addFilesCommand() {
    FileDialogRequest request;
    request.filter = qvp3ui::uiString(kStrAddFilesFilter) + "|*.tvr;*.mid;*.rmi;*.zrv;*.xml;*.musicxml;*.tvrx|";
    request.title = qvp3ui::uiString(kStrAddFilesTitle);
    request.defaultExtension = "tvr";
    // Where the user last took files from; before that, the project's own folder.
    std::error_code error;
    for (const fs::path& folder : {app().scoreFolder, project().data.ProjectFolder, app().tavrenaFolder}) {
        if (!folder.empty() && fs::is_directory(folder, error)) {
            request.initialFolder = folder;
            break;
        }
    }
    request.purpose = cmd::kAddFiles;
    request.multiSelect = true;
    std::vector<fs::path> chosen = appFileDialog(&window_, request);
    if (chosen.empty()) return;
    app().scoreFolder = chosen.front().parent_path();
    std::sort(chosen.begin(), chosen.end(), [](const fs::path& a, const fs::path& b) {
        return appCompareFileNames(a, b) < 0;
    });
    list().addFiles(chosen);
    window_.statusProgress()->setVisible(false);  // the conversions are over
    afterEntryChange();
}

// After files were added, removed or moved: the earliest unfinished step
// is shown, with its message.
void MainCommands::afterEntryChange() {
    StepStatus status;
    const int step = prjFindStepWithStatus(project(), -1, &status);
    if (step >= 0) {
        selectStep(step, false);
        qvp3ui::appInfoBox(kStrCheckShownStep);
    }
    window_.refreshAll();
}

void MainCommands::removeFileCommand() {
    if (!window_.fileList()->hasFocus()) return;
    const int index = project().currentEntry;
    if (index < 0) return;
    if (qvp3ui::appMessageBoxCheck(qvp3ui::uiString(kStrRemoveFileQuestion), kMbYesNo, kIdYes,
                                   "{3D6D0D9D-201E-436e-9DBB-795AC0FDDE5B}") != kIdYes)
        return;
    app().stopAllThreads();
    list().removeEntry(index);
    Project& p = project();
    p.currentEntry = p.fileNum() == 0 ? -1 : std::min(index, p.fileNum() - 1);
    prjMarkStepDirty(p);
    if (p.fileNum() == 0) {
        selectStep(0, false);
        window_.refreshAll();
    } else {
        afterEntryChange();
    }
}

void MainCommands::moveFile(int delta) {
    Project& p = project();
    const int from = p.currentEntry;
    const int to = from + delta;
    if (from < 0 || to < 0 || to >= p.fileNum()) return;
    // A refusal (a file plays) has been shown and leaves the project as it was.
    if (!list().swapEntries(from, to)) return;
    p.currentEntry = to;
    prjMarkStepDirty(p);
    afterEntryChange();
}

void MainCommands::openRecent(int index) {
    const fs::path file = app().recentFiles->path(static_cast<std::size_t>(index));
    if (!file.empty()) openInPlace(file, -2, true);
}

void MainCommands::contextHelp() {
    if (!app().projectOpen) {
        appShowHelp();
        return;
    }
    QWidget* focus = QApplication::focusWidget();
    const int id = focus ? qvp3ui::controlId(*focus) : -1;
    if (focus == window_.fileList() || id == ctl::kAddPathCheck) {
        appShowHelp("quelldatei");
    } else if (focus && appIsTransportControl(*focus)) {
        appShowHelp("playback");
    } else if (focus && appIsProfileBarControl(*focus)) {
        appShowHelp("profile");
    } else {
        const int step = project().currentStep;
        appShowHelp(step >= 0 ? "abschnitt" + std::to_string(step + 1) : std::string());
    }
}

void MainCommands::toggleAddPath() {
    auto* check = qvp3ui::findControl<QCheckBox>(window_, ctl::kAddPathCheck);
    project().addPath = check->isChecked() ? 1 : 0;
    project().saved = 0;
    list().refreshFileList();
    window_.updateCommands();
}

void MainCommands::settingsCommand() {
    // A set-up being opened holds instruments the dialog would load anew.
    if (appSamplerSetupOpen(app())) return;
    if (window_.dialogs().settings() != 2) return;
    window_.update();
    // The sample-library instruments were switched on: the current entry's are loaded now.
    ProjectEntry* entry = currentEntry();
    StepPageHost* host = stpPageHost();
    if (entry != nullptr && host != nullptr && host->isSampleLibrarySampler(*entry)) host->loadSampleLibraryInstrument(*entry);
}

void MainCommands::about() { appShowAboutBox(window_); }

}  // namespace qvp3
