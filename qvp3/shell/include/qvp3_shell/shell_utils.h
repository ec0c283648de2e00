// Small operations of the shell that several parts call: file names, the
// focus tests of context help, deleting what a project made, outside
// programs, the info kit's dialogs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace platform {
class SettingsStore;
}

namespace qvp3 {

class AppState;
class MainWindow;
class PlayTimeProgressView;
struct StepPage;

// Case-insensitive comparison of the file-name parts: <0, 0, >0.
int appCompareFileNames(const std::filesystem::path& a, const std::filesystem::path& b);

// Context help's focus tests: the play, stop, to-start, back and forward
// buttons, the position slider and the MIDI output list (the to-start button
// too: help on it is help on playing); the profile list (and its edit) and
// the profile toolbar.
bool appIsTransportControl(const QWidget& widget);
bool appIsProfileBarControl(const QWidget& widget);

// Deletes the "*.<extension>" files of folder that the program made: for
// "mp3" those whose name holds the title (none for an empty title), for
// any other extension those whose name holds "_qvpcnv". Only regular files
// whose real path lies inside the folder are deleted (a link that leads out
// is left alone). False when a deletion failed.
bool appDeleteConvertedFiles(std::string_view extension, const std::filesystem::path& folder,
                             std::string_view title);
// Every converted file and MP3 file of a project (its "_qvpcnv" files, its
// MP3 files, and the ".tvrx" files converted from its MusicXML sources).
bool appDeleteProjectOutput(const std::filesystem::path& folder, std::string_view title);
// Whether path lies inside folder once both are resolved (links, "..").
bool appPathInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Makes every file and folder below folder writable for its owner; links
// are not followed. False when one could not be changed.
bool appClearReadOnlyTree(const std::filesystem::path& folder);

// Opens a folder in the desktop's file manager.
bool appOpenFolder(const std::filesystem::path& folder);
// Starts an outside program with arguments, detached; when the path is
// empty or not an executable file, shows that the program is not installed
// and gives false.
bool appStartProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     std::string_view displayName);

// The notation program: "ExePath" under the subkey its "CurrentVersion"
// names (the user's settings first, then the machine's). Nothing, with the
// string to show in missingString (190 not installed, 225 incomplete).
std::optional<std::filesystem::path> appNotationProgram(platform::SettingsStore& store, int& missingString);
// Opens a score in the notation program (started with the file); warning
// 231 when it cannot be started. False then.
bool appOpenInNotationProgram(platform::SettingsStore& store, const std::filesystem::path& file);

// The file version a program file of the program folder carries (its
// ".qvp3_version" section) as "%i.%i.%i.%i"; nothing for a missing file or
// one without a version.
std::optional<std::string> appModuleFileVersion(const std::filesystem::path& programFolder, std::string_view fileName);

// The info kit: the about box and the update settings. When the settings
// dialog started the updater, the main window is closed so that it can install.
void appShowAboutBox(MainWindow& window);
void appShowUpdateSettings(MainWindow& window);
// A step's worker has ended, or its page was shown (on the user-interface
// thread): the toggle command is greyed meanwhile, the playing times are
// worked out again (the page stays pending and warning 15 is shown when the
// files do not fit the disc, appTellFilesExceedDisc), the tempo pages show the
// new times, the file list and its counts are refreshed. False when the files
// do not fit. The tempo pages hand in the progress window; a worker's end has none.
bool appStepWorkerDone(MainWindow& window, StepPage& page, PlayTimeProgressView* progress = nullptr);
// Warning 15, that the files play longer than the disc holds, once while that
// lasts: every page's show works the times out again, and a project that does
// not fit would say so at every step. Told again once they fit in between,
// or for another project or another disc size.
void appTellFilesExceedDisc(AppState& app, bool fits);
// After a round trip to the outside editor: reloads what it changed.
void appCheckEditorChanges(MainWindow& window);

}  // namespace qvp3
