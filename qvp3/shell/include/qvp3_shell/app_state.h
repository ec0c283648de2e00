// The program's one application record: the language module, the settings
// kept in the settings store, the folders the program works in, the main
// window, and the objects the program owns for its whole life (the project,
// the profile context, the device model, the score engine's binding, the
// transport, the recent-projects list). Reached through g_appState, which is
// null before the record is made and after it is gone.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_guard.h"
#include "platform/message_target.h"
#include "platform/settings_store.h"
#include "qvp3_audio/sample_player.h"
#include "qvp3_pipeline/disc_writer_lib.h"
#include "qvp3_pipeline/pipeline.h"
#include "qvp3_pipeline/soft_synth.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/tavtune_lib.h"
#include "qvp3_project/profile_context.h"
#include "qvp3_project/project.h"
#include "qvp3_ui/language.h"
#include "qvp3_build_number.h"

namespace qvp3 {

class COutputDeviceModel;
class CatalogAudioServices;
class RecentFileList;
class MainWindow;
class ShellNeighbour;

// The outside MIDI editor: kind 0 none, 1 and 2 the two versions of the
// older sequencer program (found through their installation keys), 3 a
// program the user chose by its path.
struct MidiEditorRecord {
    std::string path;
    int kind = 0;
    std::string wndClass;
};

// The build's version text, and its build number as the online update
// compares it with the server's: the same number as the file version.
inline constexpr std::string_view kVersionId = qvp3::kBuildVersionText;
inline constexpr int kInstalledBuild = qvp3::kBuildNumber;

// The main window's background picture, in the program folder.
inline constexpr std::string_view kBackgroundPictureName = "hintergrund.bmp";

class AppState {
public:
    // store: the settings store the record reads and writes (the program's
    // own one when null).
    AppState(std::filesystem::path programFolder, int language, platform::SettingsStore* store = nullptr);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    platform::SettingsStore& settings() { return *settings_; }

    // Stops the transport and every step worker and waits for them; called
    // before the main window and the record go away.
    void stopAllThreads();
    // Set by the step pages: stops their workers and waits for them.
    std::function<void()> stopStepWorkers;

    // --- folders and settings
    std::filesystem::path programFolder;
    int language = 1;
    // The sound device the WAV preview plays on.
    std::string previewAudioOutput = "default";
    std::filesystem::path dataFolder;
    std::filesystem::path projectsRoot;
    std::filesystem::path tavrenaFolder;
    std::filesystem::path scoreFolder;
    std::filesystem::path projectFolder;
    std::filesystem::path lastProject;
    int howToStart = 1;
    bool copySourceFiles = true;
    bool overwriteSourceFiles = true;
    bool loadQvoInstruments = false;
    int waveConvPriority = 15;
    MidiEditorRecord midiEditor;
    std::string programTitle;
    std::string versionId;
    bool openFileAtStart = false;
    // The project is open (made new or read); closed by the close command.
    bool projectOpen = false;
    // The two options of the open-project chooser's check boxes: the project
    // opens at its saved step (else at the first), its converted files are
    // looked for (else the MIDI and WAV steps count none).
    bool openInLastStep = false;
    bool openChecksConverted = true;
    int burnDriveOpen = -1;
    // The disc writer's count of writers, as it answered at start-up (0 when
    // it could not be asked).
    std::int16_t discWriterCount = 0;
    // The profile bar's mode (1 .. 5, see MainWindow::layoutProfileBar).
    int profileBarMode = 1;
    // Off while a step's worker reads the project's entries: the File menu's
    // commands (entry commands) and the Project menu's (project commands).
    bool entryCommandsEnabled = true;
    bool projectCommandsEnabled = true;
    // Off while a conversion step's worker plays the entries into files: a
    // player started meanwhile would run on the state the worker uses.
    bool transportEnabled = true;

    // External-editor watch.
    std::uint64_t editorThreadId = 0;
    bool editorWatchActive = false;
    std::filesystem::path editorProjectCopy;
    // The entries' files and their times when the editor was started.
    std::vector<std::pair<std::filesystem::path, std::uint64_t>> editorFileTimes;

    // --- windows and modules
    std::unique_ptr<qvp3ui::LanguageModule> stringModule;
    QPointer<MainWindow> mainWindow;
    // The main window's message target (null without a window); the
    // pipeline and the engine report through it.
    platform::MessageTarget* mainTarget = nullptr;
    QPointer<QWidget> modelessDialog;
    QPointer<QWidget> splashWindow;
    // The main window's background (kBackgroundPictureName), read once with
    // the record; null when the file is missing or unreadable, and the window
    // then stays in its plain colour.
    QImage backgroundImage;

    // --- owned objects (declared in the reverse of their destruction)
private:
    std::unique_ptr<platform::SettingsStore> ownSettings_;
    platform::SettingsStore* settings_;

public:
    std::unique_ptr<RecentFileList> recentFiles;
    // What the score library and the disc writer log goes into the diagnostic
    // log; they are handed it only while that log is on. It outlives both.
    std::unique_ptr<scorecore::CScoreLog> libraryLog;
    // libraryLog while the diagnostic log is on, else null.
    scorecore::CScoreLog* libraryLogWhenOn() const;
    std::unique_ptr<CDiscWriterLib> discwriter;
    SoftSynthState timidity;
    std::unique_ptr<COutputDeviceModel> outputDevices;
    // The catalogue and the sample player as the project sees them.
    std::unique_ptr<CatalogAudioServices> audioServices;
    // Plays and renders through the catalogue's instruments; made with the
    // main window it reports to, gone before it and before the catalogue.
    // The wait window the sample player shows while it loads the sample
    // library's instances (before the player: it outlives it).
    std::unique_ptr<CatalogProgress> instrumentWait;
    std::unique_ptr<CSamplePlayer> samplePlayer;
    std::unique_ptr<CTavtuneLib> tavtune;
    std::unique_ptr<Pipeline> pipeline;
    std::unique_ptr<ShellNeighbour> shellServices;
    std::unique_ptr<ProfileContext> profiles;
    // The step pages the project is made with; they outlive it.
    std::unique_ptr<StepPageServices> stepPageServices;
    std::unique_ptr<Project> project;
    std::unique_ptr<PlaybackControl> playback;
    // The lock of the open project's file, which tells another window that
    // it is open here; let go when the project is closed or the program ends.
    std::unique_ptr<platform::FileLock> projectLock;
    // The project files whose lock could not be made, each told once.
    std::set<std::filesystem::path> unlockedProjectsTold;
    // The project and disc size whose files were last told not to fit on it
    // (appTellFilesExceedDisc).
    struct DiscOverrun {
        std::filesystem::path project;
        std::int32_t cdSeconds = 0;
        bool told = false;
    };
    DiscOverrun discOverrunTold;
};

// The one application record.
extern AppState* g_appState;

// Settings under the program's key in the user hive (created when missing).
bool LoadRegistrySettings(AppState& app);
void SaveRegistrySettings(AppState& app);
// Finds the older sequencer's installation of the editor record's kind (1
// or 2); other kinds are found at once. On failure the record is cleared.
bool appFindRondaloInstall(AppState& app);
// Number of "*.qvpprof" files in the folder.
int appCountProfileFiles(const std::filesystem::path& folder);
// The MIDI output chosen in the output list (selectedMidiOut) becomes the
// one the transport and the MIDI step play on, by the name it is kept under;
// the default output when the choice is not in the list.
void appUseSelectedMidiOut(AppState& app);
// The name the list and the messages show for the MIDI output kept under
// that name (the default output's for "Default" or an empty name).
std::string appMidiOutShownName(const AppState& app, const std::string& kept);
// Whether file can be opened as a project: when it cannot (it is not there,
// cannot be read, or is no project file), one warning says so, naming the
// file and why, and the result is false.
bool appCheckProjectFile(const std::filesystem::path& file);
// Takes the lock of a project file into lock. False, after a warning that
// names the computer and the process of the other window, when another
// window has the project open; a place where no lock can be made is no
// reason to refuse: with tell, a warning says so, once per project file.
bool appLockProjectFile(const std::filesystem::path& file, platform::FileLock& lock, AppState* tell = nullptr);
// Whether the program holds the lock of this project file already.
bool appHoldsProjectLock(const AppState& app, const std::filesystem::path& file);
// The machine hive's "Language"; where none is stored, the locale's
// (localeLanguage). Reading stores nothing.
int audRegGetLanguage(platform::SettingsStore& store);
// The language of the locale: the first of LC_ALL, LC_MESSAGES and LANG that
// is set and not empty decides, German (1) for a "de" locale, English (6) for
// every other, "C", "POSIX" and no locale at all included.
int localeLanguage();

}  // namespace qvp3
