// What the step pages ask of the program around them: the open project, the
// main window's lists, commands and profile bar, the transport display, and
// what a step's job needs to run. The shell implements it; tests use a
// recording double. Every call comes on the user-interface thread, except
// stepWorkerDone and measurePlayTimes, which a completion notifier calls on
// its own thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/midi_out.h"
#include "qvp3_audio/pcm_backend.h"

#include "qvp3_pipeline/export_step.h"
#include "qvp3_pipeline/midi_step.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/wave_step.h"
#include "qvp3_project/profile_context.h"
#include "qvp3_project/project.h"
#include "qvp3_project/step_changes.h"

namespace qvp3 {

class PlaybackControl;
class COutputDeviceModel;
class CSamplePlayer;

// Modes of the profile bar.
inline constexpr int kProfileBarEnabled = 1;
inline constexpr int kProfileBarEmpty = 2;
inline constexpr int kProfileBarDisabled = 5;

class StepPageHost {
public:
    virtual ~StepPageHost() = default;

    virtual Project& project() = 0;
    // The application's profile context (the profile bar's list).
    virtual ProfileContext& profileContext() = 0;

    // The main window's two file lists, and its entry and project commands.
    virtual void enableFileLists(bool enable) = 0;
    virtual void enableEntryCommands(bool enable) = 0;
    virtual void enableProjectCommands(bool enable) = 0;
    // The transport panel and its menu items (off while a conversion runs).
    virtual void enableTransport(bool enable) { (void)enable; }
    // Shows the profile bar in a mode for the page (kProfileBar...).
    virtual void layoutProfileBar(StepPage& page, int mode) = 0;
    // Clears the transport's position display (the current entry changed).
    virtual void resetPlayPosition() = 0;
    // Refreshes the main file list without rebuilding it.
    virtual void refreshFileList() = 0;
    // Single selection in the main file list (every page but WVC).
    virtual void setFileListSingleSelection(bool single) = 0;
    // The number of files selected in the main file list.
    virtual int selectedFileCount() { return 0; }
    // The rows chosen in the main file list, top down, and a new choice of
    // rows there (the first becomes the current one).
    virtual std::vector<int> selectedFileRows() { return {}; }
    virtual void selectFileRows(const std::vector<int>&) {}
    // Sends a command to the main window (40026: close the project's files).
    virtual void sendCommand(int command) = 0;
    // Works out the entry and project commands' states again.
    virtual void refreshCommands() = 0;
    // Flips the check mark of the start/stop menu item (40073).
    virtual void flipToggleMenuCheck() = 0;
    // The main menu's text of a page command (40073, 40077) by language string.
    virtual void setMenuItemText(int command, int stringId) {
        (void)command;
        (void)stringId;
    }
    // The MIDI output a preview clicks on (the default output); null when
    // none can be opened.
    virtual std::unique_ptr<platform::MidiOutDevice> openPreviewOutput() = 0;
    // That output's name as the output list shows it.
    virtual std::string previewOutputName() { return "Default"; }
    // The MIDI output chosen in the window's list, which converted files play
    // on; null when it cannot be opened.
    virtual std::unique_ptr<platform::MidiOutDevice> openChosenMidiOutput() { return openPreviewOutput(); }
    // That output's name as the output list shows it.
    virtual std::string chosenMidiOutputName() { return previewOutputName(); }
    // The output to name when the chosen one did not open: itself, or the
    // system's sound output when it is a synthesizer that found none to play through.
    virtual std::string chosenMidiOutputFailure() { return chosenMidiOutputName(); }

    // The PCM device the WAV preview plays on, and in deviceName its name;
    // null when there is none.
    virtual std::unique_ptr<PcmBackend> openPreviewAudio(std::string& deviceName) {
        deviceName = "default";
        return audMakeAlsaPcmBackend();
    }
    // Stops the entry that plays (the TMP status check).
    virtual void stopPlayback(ProjectEntry& entry) = 0;
    // Where a recomputation of the playing times shows its progress; null: nowhere.
    virtual PlayTimeProgressView* playTimeProgress() = 0;

    // The end of a step's worker, on the notifier's thread (playing times
    // worked out again without a progress window); false when that failed.
    virtual bool stepWorkerDone(StepPage& page) = 0;
    // A shown page's measuring of the playing times, on its notifier's thread
    // (record: the notifier, asked to stop when the page is left). A host
    // with a window measures there, off the window's thread, which only
    // applies what each file gave; this one works them out as a step's end
    // does.
    virtual bool measurePlayTimes(StepPage& page, const WorkerThreadRec& record) {
        (void)record;
        return stepWorkerDone(page);
    }
    // Stops such a measuring that runs now (the file at hand is measured to
    // its end) and gives the page whose notifier it was; null when none ran.
    // What would change what it measures with (a step change, another
    // project) asks first. playTimesStopped: the page's notifier was stopped,
    // on the window's thread; a measuring it left half-way ends.
    virtual StepPage* stopPlayTimes() { return nullptr; }
    virtual void playTimesStopped(StepPage& page) { (void)page; }
    // The tempo pages' item and toggle: the same end of a step, with the
    // progress window (on the window's thread); false when the files do not
    // fit. A host without a main window only works the times out and
    // refreshes its file list.
    virtual bool workOutPlayTimes(StepPage& page);

    // What the MDC, WVC and BRN jobs run with; nothing when the program
    // cannot run the step now.
    virtual std::optional<MidiStepSetup> midiStepSetup() = 0;
    virtual std::optional<WaveStepSetup> waveStepSetup() = 0;
    virtual std::optional<ExportStepSetup> exportStepSetup() = 0;
    // PWC's run: loads the current entry's sample-library instrument into
    // the plug-in host; 0 or 2 when that went well.
    virtual int loadSampleLibraryInstrument(ProjectEntry& entry) = 0;
    // Whether the entry's sampler is the sample-library plug-in.
    virtual bool isSampleLibrarySampler(const ProjectEntry& entry) = 0;
    // The transport, which hears a page's changes while an entry plays, and
    // the score engine the tempo pages set tempos through; null where the
    // program has none.
    virtual PlaybackControl* playback() { return nullptr; }
    virtual CTavtuneLib* engine() { return nullptr; }
    // What the sound configuration page chooses from and plays through: the
    // outputs with the instrument catalogue and the sample player; null
    // where the program has none.
    virtual COutputDeviceModel* outputDevices() { return nullptr; }
    virtual CSamplePlayer* samplePlayer() { return nullptr; }
    // The program's setting to load the sample library's instruments when one is chosen.
    virtual bool loadSampleLibraryInstruments() { return false; }
    // The effect plug-in file the user picks to add (string 311 titles the
    // chooser); nothing when cancelled or where there is no chooser.
    virtual std::optional<std::filesystem::path> chooseEffectFile() { return std::nullopt; }
    // The program's folder, where the files that ship with it lie.
    virtual std::filesystem::path programFolder() { return {}; }
    // The software synthesizer's program (a name looked up in PATH, or a
    // path), whose version the sound page's credits name.
    virtual std::filesystem::path softSynthProgram() { return "timidity"; }
    // The folder the user picks for the MP3 files, the chooser opening in
    // start; nothing when cancelled or where there is no chooser.
    virtual std::optional<std::filesystem::path> chooseMp3Folder(const std::filesystem::path& start) {
        (void)start;
        return std::nullopt;
    }
};

}  // namespace qvp3
