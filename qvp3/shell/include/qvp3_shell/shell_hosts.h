// What the main window's commands and messages need of the project and file
// list and of the step tab, which are built beside the shell. The window
// starts with the stand-ins of shell_hosts_basic.h; the real ones replace
// them through MainWindow::setProjectListHost, setStepHost and setDialogs,
// from a window extension (startup.h: appAddWindowExtension).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qvp3 {

// The project and its file list in the main window.
class ProjectListHost {
public:
    virtual ~ProjectListHost() = default;
    // Opens a project file into the project record. remember: it becomes the
    // last project; step: the step to show (-2 the project's saved step);
    // show: the window shows the project; checkConverted: the converted MIDI
    // and WAV files are looked for (else none count as made). False (project
    // unchanged) on failure.
    virtual bool openProject(const std::filesystem::path& file, bool remember, int step, bool show,
                             bool checkConverted = true) = 0;
    // Whether file can be opened as a project here, asked before the open
    // project is closed for it: when not, one box says why and nothing
    // changes.
    virtual bool canOpenProject(const std::filesystem::path& file) { (void)file; return true; }
    // Adds files to the project (sorted by file name by the caller).
    virtual void addFiles(const std::vector<std::filesystem::path>& files) = 0;
    // Refills the file list from the project's entries and selects the
    // current entry.
    virtual void refreshFileList() = 0;
    // The list area's displays (file count, disc usage).
    virtual void refreshListArea() {}
    // The window title "%s - [%s]" of program and project title.
    virtual void updateWindowTitle() = 0;
    // Removes an entry and its converted files; false when it could not.
    virtual bool removeEntry(int index) = 0;
    // Exchanges two entries (move up or down); false when it could not (a
    // file plays), which the host has said.
    virtual bool swapEntries(int a, int b) = 0;
};

// The step tab and its 18 pages.
class StepHost {
public:
    virtual ~StepHost() = default;
    // Makes step current as a click on its tab does (refusals included).
    virtual void selectStep(int step) = 0;
    // Lays the tab out: every page hidden but the current step's, which is
    // shown (after a project opened, or when the tab's place changed).
    virtual void layoutPages() {}
    // Sends a command (40073, 40075-40079) to the current page's dialog.
    virtual void forwardCommand(int id, int code) = 0;
    // The shown page follows the project's current entry: when another
    // entry became current, or the current one moved or was read anew, the
    // page shows it (the current entry changed, to the page).
    virtual void followCurrentEntry() {}
    // The page's own say about its toggle and run commands.
    virtual bool isToggleDisabled() { return false; }
    virtual bool isRunDisabled() { return false; }
    // Step-dependent menu items (the toggle 40073, the run 40077).
    virtual void updateStepMenuItems(int step) = 0;
    // Stops every page's worker and waits for it.
    virtual void stopAllWorkers() {}
    // Hides and drops the 18 pages' dialogs (the window is going away).
    virtual void destroyPages() {}
    // The score engine's render progress in percent, for the page whose step renders.
    virtual void setPageProgress(int percent) { (void)percent; }
    // Messages the main window passes to the current page (activation 1/0).
    virtual void notifyActivation(bool active) { (void)active; }
    // Each step's tab shows its state: done, waiting for work, or ahead.
    virtual void showStepStates() {}
};

}  // namespace qvp3

namespace qvp3 {

struct ProjectData;

// The project dialogs (project data, categories, settings, welcome, profile
// entries), built beside the shell.
class ShellDialogs {
public:
    virtual ~ShellDialogs() = default;
    // The project-data dialog on data in a mode of ProjectData (new, edit,
    // save as); true for OK. For a new project OK leaves the folder made.
    virtual bool projectData(ProjectData& data, int mode) = 0;
    // The same dialog for a new project; normalize enters as the open
    // project's choice and leaves as the one made in the dialog.
    virtual bool newProjectData(ProjectData& data, int& normalize);
    // The categories dialog on the project's instrument-category text; true for OK.
    virtual bool categories(std::string& text) { (void)text; return false; }
    // The settings dialog; 2 when the window must be painted again.
    virtual int settings() { return 0; }
    // The welcome dialog at start-up.
    virtual void welcome() {}
    // The profile entries dialog.
    virtual bool profileEntries() { return false; }
};

}  // namespace qvp3
