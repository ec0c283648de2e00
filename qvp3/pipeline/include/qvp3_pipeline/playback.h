// Playback of the current entry: the transport's start, pause, stop, rewind,
// wind and seek; MIDI entries played by the own sequencer on a player
// thread, scores by the score engine with the steps' per-voice settings;
// and the preparation of a score for playing or for the MIDI step's render.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/midi_out.h"
#include "platform/real_time_clock.h"
#include "qvp3_pipeline/entry_player.h"
#include "qvp3_pipeline/tavtune_lib.h"
#include "qvp3_pipeline/worker_threads.h"
#include "qvp3_project/project.h"

namespace qvp3 {

// Entry states of the transport besides those of entry_player.h.
inline constexpr std::int32_t kEntryWindingIdle = 13;
inline constexpr std::int32_t kEntryWindingPlaying = 14;
inline constexpr std::int32_t kEntryWindingPaused = 15;

// Results of the transport.
inline constexpr int kPlayNoLength = -12;
inline constexpr int kPlayNoOutput = -602;
inline constexpr int kPlayIntroFailed = -21;
inline constexpr int kPlayHeldByStep = -22;  // a conversion step's worker uses the entry

// Play options of the project (Project::playFeatures) read here besides entry_player.h's.
inline constexpr std::uint64_t kPlayRelativeTempo = 0x4;
inline constexpr std::uint64_t kPlaySections = 0x20;
inline constexpr std::uint64_t kPlayTempoCurve = 0x10000;
inline constexpr std::uint64_t kPlayKeyMaps = 0x20000;

// The tempo-curve step.
inline constexpr int kStepTempoCurve = 8;
// The drums (percussion) step.
inline constexpr int kStepPercussion = 6;

// What the transport changes in the main window; every call comes from the
// user-interface thread, except postStop, which the player thread calls when
// the music has ended.
class PlaybackHost {
public:
    virtual ~PlaybackHost() = default;
    virtual void updateTransportControls() {}
    // The pause menu item's text (language string 418 "Pause" / 419 "Continue").
    virtual void setPauseMenuText(int stringId) { (void)stringId; }
    virtual void layoutProfileBar(int mode) { (void)mode; }
    virtual void showPlayPosition(std::int32_t ms, int mode) { (void)ms, (void)mode; }
    virtual void setTempoTrackbar(int value) { (void)value; }
    // The main window's stop command (40052), posted.
    virtual void postStop() {}
};

// The relative tempo's factor (prjRelativeTempoFactor) with the project's
// relative-tempo option and the entry's relative flag, else 1.
double TempoFactor(const ProjectEntry& entry);

// The profile bar's mode as the current page lays it out while nothing plays
// (entry: the stopped or current one, or null): 1 where the page lists
// profiles, 2 where it keeps profiles but none is saved yet (a first one can
// be), 5 (shut) where it keeps none and on the drums page with a MIDI file,
// whose drum profiles belong to scores (Save there could only fail). A stop
// and a refresh of the main window both go by it. Fills the page's list.
int plyPageProfileBarMode(Project& project, const ProjectEntry* entry);

// The sound name a score's voice is handed to the engine with: its play
// record's, else on a pitched stave the language tables' name of the sound
// (`text` answers a string id; at most 128 characters); none on a drum stave.
std::string plyVoiceSoundName(const ProjectEntry& entry, int stave, int voice, int sound,
                              const std::function<std::string(int)>& text);

class PlaybackControl {
public:
    PlaybackControl(Project& project, CTavtuneLib& engine, PlaybackHost* host = nullptr);
    ~PlaybackControl();  // stops a running player first
    PlaybackControl(const PlaybackControl&) = delete;
    PlaybackControl& operator=(const PlaybackControl&) = delete;

    // The MIDI output of MIDI entries and scores, by the name the output
    // list shows ("Default": the first output).
    std::string midiOutputName = "Default";
    // The output the previews play on, by name ("Default": the first output).
    std::string previewOutputName = "Default";
    // Opens an output by such a name; null when it cannot be opened, and then
    // noSoundOutput (when given) tells whether it was the sound output under
    // a synthesizer that could not be.
    static std::unique_ptr<platform::MidiOutDevice> plyOpenOutput(const std::string& name,
                                                                  bool* noSoundOutput = nullptr);
    // The name of such an output as the output list shows it.
    static std::string plyOutputShownName(const std::string& name);
    // Tests: an output to play into instead of opening one, and a clock.
    platform::MidiOutDevice* outputForTests = nullptr;
    const platform::RealTimeClock* clockForTests = nullptr;

    // --- the transport (user-interface thread)
    int plyStart(ProjectEntry& entry);
    void plyPause(ProjectEntry& entry);
    // The code the entry's last run ended with (0 when none, -5 when it was
    // stopped), handed out once.
    int plyStop(ProjectEntry& entry);
    void plyRewind(ProjectEntry& entry);
    void plyBeginSeek(ProjectEntry& entry);
    // Moves the position: scores to ms, MIDI entries to ms as the sequencer plays them.
    void plySeek(ProjectEntry& entry, std::int32_t ms, bool final);
    // The wind thread: every 100 ms the position moves by step milliseconds
    // (+1000 forward, -1000 back) until the entry's end or start.
    bool plyStartPositionThread(ProjectEntry& entry, std::int32_t step);
    void plyStopPositionThread(ProjectEntry& entry);
    // A MIDI entry that neither plays nor is paused moves to the tick of its
    // music, as a seek there (the tempo-curve page's graph); the player then
    // takes its tempo as playing does. Nothing for other entries.
    void plySeekTicks(ProjectEntry& entry, std::int64_t ticks);
    // The MIDI output could not be opened in the tempo-curve step, and the
    // player runs without one: the position moves for recording, silently.
    bool playsSilently() const { return silent_; }
    // The position in milliseconds.
    std::int32_t plyEntryPosition(const ProjectEntry& entry) const;
    // Waits for the player thread of a MIDI entry to end (tests, closing).
    void waitForPlayer();

    // --- scores and the engine
    // Makes a score ready in the engine (every kind else: 0): opened with
    // the per-voice records, options, voice masks, transposition, tempo
    // curve and intro; 0, -2, -6 or the engine's opening code. Not for
    // export, a score that is already open stays as it is.
    int plyPrepareEntry(ProjectEntry& entry, bool forExport);
    // The play features the open score was last prepared with.
    std::uint64_t plyPreparedFeatures() const { return preparedFeatures_; }
    // Channel, sound, volume and panorama of every voice to the engine.
    void plyApplyVoiceSettings(ProjectEntry& entry);
    bool plySendVoiceMasks(ProjectEntry& entry);
    void plySendTransposition(ProjectEntry& entry);
    int plySendTempoCurve(ProjectEntry& entry);
    // Scores: C97(tempo, 1); -1.0 or less is the player's tempo. -6 without a score.
    int plySetEngineTempo(ProjectEntry& entry, double tempo);
    void plySetEngineVoicePan(ProjectEntry& entry, int stave, int voice, int pan);
    void plySetEngineVoiceVolume(ProjectEntry& entry, int stave, int voice, int volume);
    void plySetEngineVoiceChannel(ProjectEntry& entry, int stave, int voice, int channel);
    void plySetEngineVoiceSound(ProjectEntry& entry, int stave, int voice, int sound);
    // The tempo the entry plays at a position in ticks; fromCurve is set when
    // a point of the tempo curve gave it.
    double plyEntryTempoAt(ProjectEntry& entry, std::int64_t ticks, bool* fromCurve = nullptr);
    // For a playing score, or when forced: the engine's tempo recording
    // (0x200) and file-tempo (0x100) options on or off.
    void plySetEngineOption200(ProjectEntry& entry, bool on, bool force);
    void plySetEngineOption100(ProjectEntry& entry, bool on, bool force);
    // A score in the tempo-curve step (every other case: 0, nothing done):
    // the engine's tempo points, with what it recorded, become the curve's
    // recorded list, each tempo divided by TempoFactor (kept as the point's
    // factor, so that handing the list back gives the engine its tempos
    // again); the binding's enginePointCount is read again. Nothing while
    // the engine holds no score or another one. 0, or -6 when a point cannot
    // be stored (the points before it stay).
    int plyLoadEngineTempoCurve(ProjectEntry& entry);

private:
    int startMidi(ProjectEntry& entry);
    // The player's tempo function of live play: plyEntryTempoAt.
    void takeLiveTempo(ProjectEntry& entry);
    // Asks the MIDI player to stop and waits for it.
    void stopPlayer(ProjectEntry& entry);
    // A score stopped in the tempo-curve step.
    void takeOverRecordedTempos(ProjectEntry& entry);
    int startScore(ProjectEntry& entry);
    void playerThread(ProjectEntry& entry, WorkerThreadRec& record);
    void windThread(ProjectEntry& entry, WorkerThreadRec& record);
    void seekMidi(ProjectEntry& entry, std::int32_t ms);
    // The seek itself, as the wind thread moves the entry.
    void moveTo(ProjectEntry& entry, std::int32_t ms, bool final);
    std::uint64_t features() const { return project_.playFeatures; }

    Project& project_;
    CTavtuneLib& engine_;
    PlaybackHost* host_;
    PlaybackHost noHost_;
    std::unique_ptr<WorkerThreadRec> player_;
    std::unique_ptr<platform::MidiOutDevice> output_;
    std::string outputName_;  // the name output_ was opened by
    ProjectEntry* playing_ = nullptr;
    std::uint64_t preparedFeatures_ = 0;
    std::unique_ptr<platform::MidiOutDevice> silentOutput_;
    bool silent_ = false;
    // Where a playing MIDI entry's player shows its position: the window's
    // transport, through the host.
    std::unique_ptr<PlayerView> liveView_;
};

}  // namespace qvp3
