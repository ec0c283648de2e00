// The main window's commands and message handlers (OnMainCommand and the
// handlers of MainWndProc). A MainCommands is made around the window for
// each call; it keeps no state of its own.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/message_target.h"
#include "qvp3_shell/commands.h"

namespace qvp3 {

class AppState;
class MainWindow;
class Project;
struct ProjectEntry;
class ProjectListHost;
class StepHost;

// What happens to the profile list's edit field.
enum class ProfileEdit { Begin, Return, Escape, FocusLeft };

class MainCommands {
public:
    explicit MainCommands(MainWindow& window);

    // Carries out a command (WM_COMMAND's id and notification code).
    void run(int id, int code);
    // Before a submenu opens: the items that depend on the state.
    void initMenuPopup(Submenu which);

    // --- window events
    bool onClose();    // false: the window stays
    void onDestroy();  // the window is going away
    void onActivateApp(bool active);
    void onSeekKey(int key, bool down);
    void onPositionScroll(int sliderAction);
    void onMidiOutChanged();
    void onPlaybackEnded();
    void onPlayPosition(platform::WParam code, platform::LParam ms);
    void selectStep(int step, bool fromClick);
    // A row of the file list became current (-1: none).
    void onFileSelected(int row);
    // The file list's rows changed, its selection did not (the rows were
    // filled again, a cell changed): the current entry takes what the sound
    // page's effect and, on the dynamics step, the engine hold for it.
    void onFileRowsChanged();

    // Editing a profile's name: its begin shows a hint; Return on the name of
    // a profile the step has says so; Return on such a name, Escape or an
    // empty field bring the chosen profile's name back.
    void onProfileEdit(ProfileEdit what);
    // The profiles of the current step in the profile list.
    void refreshProfileBar();

    // The never-saved project's converted files and folder, removed when
    // the user declines to save it on closing.
    void discardUnsavedProject();

private:
    AppState& app();
    Project& project();
    ProjectEntry* currentEntry();
    ProjectListHost& list();
    StepHost& steps();

    bool runProjectCommand(int id, int code);
    bool runEntryCommand(int id);
    bool runTransportCommand(int id);
    bool runHelpCommand(int id);

    void newProject();
    void openProjectCommand();
    // Opens a project file of the user's in place of the open project, which
    // is closed only once the file is known to open here.
    void openInPlace(const std::filesystem::path& file, int step, bool checkConverted);
    // False without writing when the user keeps the file on disk (changed
    // there since it was read or saved) or the write fails.
    bool saveProject();
    // Before a save: a file on disk that this window did not last read or
    // write is replaced only when the user says so; entries whose files
    // were missing are kept unless the user lets them go.
    bool confirmOverwriteOnDisk();
    void confirmKeptEntries();
    void saveProjectAs();
    // Saves a copy of the project in another folder (the project-data dialog
    // in its save-as mode); the open project stays as it was.
    void saveProjectCopy();
    void closeProject(int code);
    void addFilesCommand();
    void removeFileCommand();
    void moveFile(int delta);
    void play();
    void stop();
    void toStart();
    void contextHelp();
    void openRecent(int index);
    void externalEditor();
    void about();
    void settingsCommand();
    void toggleAddPath();
    void afterEntryChange();
    void saveProfile();
    void deleteProfile();
    void applyProfile();

    MainWindow& window_;
};

}  // namespace qvp3
