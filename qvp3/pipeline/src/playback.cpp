// The transport: start, pause, stop, rewind, wind and seek of an entry.
#include "qvp3_pipeline/playback.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <span>

#include "platform/midi_devices.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/intro_player.h"
#include "qvp3_pipeline/midi_read.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/project.h"
#include "qvp3_project/string_ids.h"

namespace qvp3 {
namespace {

constexpr int kStartEngine = 89;
constexpr int kEngineCommand = 51;
constexpr int kWindPeriodMs = 100;
// Told to the main window when a score's wind reaches its end (the window passes it over).
constexpr int kWindEndCode = 5;
constexpr int kAfterMusicMs = 500;
constexpr const char* kDefaultOutput = "Default";

bool busy(std::int32_t state) { return state == kEntryPlaying || state == kEntryPlayingAlt; }

// Where no MIDI output opens, the tempo-curve step still wants the position
// to run: the player plays into nothing.
class SilentMidiOut : public platform::MidiOutDevice {
public:
    bool shortMessage(std::uint32_t) override { return true; }
    bool longMessage(std::span<const std::uint8_t>) override { return true; }
    bool reset() override { return true; }
};

// A playing MIDI entry's position, as its player passes it (ten times a
// second, from the player thread), goes to the window's transport: a file
// that plays silently shows its place as one that sounds does.
class HostPositionView : public PlayerView {
public:
    explicit HostPositionView(PlaybackHost* host) : host_(host) {}
    void setPositionRange(std::int32_t) override {}
    void showPosition(std::int32_t ms, std::int32_t, std::int32_t) override { host_->showPlayPosition(ms, 2); }
    void showTempo(double) override {}

private:
    PlaybackHost* host_;
};

}  // namespace

// --- tempo ------------------------------------------------------------------------

double TempoFactor(const ProjectEntry& entry) {
    const bool relative = entry.project != nullptr && (entry.project->playFeatures & kPlayRelativeTempo) != 0;
    if (!relative || entry.TempoIsRelative == 0) return 1.0;
    return prjRelativeTempoFactor(entry.TempoRelative, entry.TempoTyped);
}

// --- the control ------------------------------------------------------------------

PlaybackControl::PlaybackControl(Project& project, CTavtuneLib& engine, PlaybackHost* host)
    : project_(project), engine_(engine), host_(host != nullptr ? host : &noHost_),
      liveView_(std::make_unique<HostPositionView>(host_)) {}

PlaybackControl::~PlaybackControl() {
    for (ProjectEntry& entry : project_.entries) {
        if (cnvEntryModelIf(entry) != nullptr) plyStopPositionThread(entry);
    }
    if (playing_ != nullptr) {
        plyRequestStop(*playing_, kEntryStopRequested);
        plyEntryPlayer(*playing_).wake->set();
    }
    if (player_ != nullptr) player_->event.set();
    waitForPlayer();
}

void PlaybackControl::waitForPlayer() {
    if (player_ != nullptr) stpFreeWorker(player_);
}

double PlaybackControl::plyEntryTempoAt(ProjectEntry& entry, std::int64_t ticks, bool* fromCurve) {
    if (fromCurve != nullptr) *fromCurve = false;
    EntryPlayer& p = plyEntryPlayer(entry);
    double base = 120.0;
    if (isScoreKind(entry.kind)) {
        // The score's own tempo is the engine's. A score it no longer holds
        // (measuring closes what it opened) is prepared again, unless that
        // would close a score that plays.
        if (!engine_.IsScoreOpen(entry.Filename) && prjAllEntriesIdle(project_)) plyPrepareEntry(entry, false);
        std::int32_t tempo = 0;
        if (engine_.IsScoreOpen(entry.Filename) && engine_.GetTempo(-1, tempo, false) == 0 && tempo > 0) base = tempo;
    } else {
        base = plyFileTempo(entry, ticks);
    }
    // The rule that export and measuring follow too.
    double answer = plyTempoRule(entry, base);
    // The same point answers here as in the converted file.
    if (const TempoPoint* point = plyCurvePointAt(entry, ticks)) {
        answer = plyCurvePointTempo(*point);
        if (fromCurve != nullptr) *fromCurve = true;
    }
    p.tempo = answer;
    return answer;
}

std::int32_t PlaybackControl::plyEntryPosition(const ProjectEntry& entry) const {
    if (isScoreKind(entry.kind)) {
        double tempo = 0.0;
        double position = 0.0;
        double played = 0.0;
        if (engine_.scoreOpen && engine_.call(98, &tempo, &position, &played) == 0) {
            return static_cast<std::int32_t>(std::lround(position));
        }
        return 0;
    }
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    return model != nullptr ? static_cast<std::int32_t>(model->player.publishedMs.load(std::memory_order_relaxed)) : 0;
}

int PlaybackControl::plyStart(ProjectEntry& entry) {
    EntryPlayer& p = plyEntryPlayer(entry);
    if (p.heldByStep.load(std::memory_order_acquire)) return kPlayHeldByStep;
    // Play while winding: the wind ends where it is, and the music goes on from there.
    if (p.wind != nullptr) {
        const bool resumes = p.rememberedState == kEntryPlaying;
        plyStopPositionThread(entry);
        if (resumes) return 0;
    }
    const std::int32_t state = plyEntryState(entry);
    if (busy(state)) return 0;
    if (state == kEntryPaused) {
        if (entry.kind == EntryKind::Midi && player_ != nullptr && player_->running()) {
            plyRequestStop(entry, kEntryPlaying);
            p.wake->set();
        } else if (isScoreKind(entry.kind)) {
            // Staves switched on or off while it was paused are heard from here.
            if (!plySendVoiceMasks(entry)) return kTavtuneOutOfMemory;
            engine_.SetPosition(plyEntryPosition(entry));
            engine_.call(kEngineCommand, TAVTUNE_PLAYER_RESUME);
            plyRequestStop(entry, kEntryPlaying);
        } else {
            plyRequestStop(entry, kEntryPlaying);
            if (const int r = startMidi(entry); r != 0) return r;
        }
        host_->updateTransportControls();
        host_->setPauseMenuText(kStrPause);
        return 0;
    }
    if (p.mode != kPlayerMeasure && entry.durationMs <= 0) return kPlayNoLength;
    plyRequestStop(entry, kEntryPlaying);
    if (p.mode == kPlayerSeek) {
        p.mode = kPlayerPlay;
    } else {
        host_->updateTransportControls();
        host_->layoutProfileBar(5);
    }
    p.result.store(0);
    const int result = entry.kind == EntryKind::Midi ? startMidi(entry) : startScore(entry);
    if (result != 0) {
        plyRequestStop(entry, kEntryIdle);
        host_->setPauseMenuText(kStrContinue);
    }
    return result;
}

std::unique_ptr<platform::MidiOutDevice> PlaybackControl::plyOpenOutput(const std::string& name, bool* noSoundOutput) {
    platform::MidiOutOpenResult opened = name.empty() || name == kDefaultOutput
                                             ? platform::openMidiOut(platform::kDefaultMidiOut)
                                             : platform::openMidiOutNamed(name);
    if (noSoundOutput != nullptr) *noSoundOutput = opened.noSoundOutput;
    return std::move(opened.device);
}

std::string PlaybackControl::plyOutputShownName(const std::string& name) {
    if (!name.empty() && name != kDefaultOutput) return name;
    const std::vector<platform::MidiOutDeviceInfo> devices = platform::listMidiOutDevices();
    return platform::kDefaultMidiOut < devices.size() ? devices[platform::kDefaultMidiOut].name : std::string(kDefaultOutput);
}

int PlaybackControl::startMidi(ProjectEntry& entry) {
    waitForPlayer();  // a player that has ended is joined first
    // The output opens here, on the user's thread, so that a failure is told
    // rather than played as silence.
    if (outputForTests == nullptr && (!output_ || outputName_ != midiOutputName)) {
        output_ = plyOpenOutput(midiOutputName);
        outputName_ = midiOutputName;
    }
    silent_ = outputForTests == nullptr && !output_;
    if (silent_) {
        if (project_.currentStep != kStepTempoCurve) return kPlayNoOutput;
        if (!silentOutput_) silentOutput_ = std::make_unique<SilentMidiOut>();
    }
    // What the player thread reads of its entry is set here, before it runs.
    EntryPlayer& p = plyEntryPlayer(entry);
    p.clock = clockForTests != nullptr ? clockForTests : &platform::RealTimeClock::steady();
    p.mode = kPlayerPlay;
    // A view of the caller's own (a test's, a page's) stays: the window's is the default.
    if (p.view == nullptr) p.view = liveView_.get();
    plyApplyEntryOptions(entry);
    takeLiveTempo(entry);
    player_ = std::make_unique<WorkerThreadRec>();
    playing_ = &entry;
    ProjectEntry* target = &entry;
    if (stpStartWorker(player_.get(), [this, target](WorkerThreadRec& record) { playerThread(*target, record); },
                       true, platform::ThreadPriority::TimeCritical, 0, &entry) == nullptr) {
        player_.reset();
        playing_ = nullptr;
        return kMidiOutOfMemory;
    }
    return 0;
}

void PlaybackControl::playerThread(ProjectEntry& entry, WorkerThreadRec& record) {
    EntryPlayer& p = plyEntryPlayer(entry);
    const platform::RealTimeClock& clock = *p.clock;
    int result = 0;
    platform::MidiOutDevice* out = outputForTests != nullptr ? outputForTests : silent_ ? silentOutput_.get() : output_.get();
    plyLiveOutput(p).store(out);
    if (out == nullptr) {
        result = kPlayNoOutput;
    } else {
        if (p.positionMs == 0 && !plyPlayIntro(&record.event, entry, out)) result = kPlayIntroFailed;
        if (result == 0) {
            plySendChannelSetup(entry);
            result = plySequencerLoop(entry);
        }
    }
    if (result != kSeqCancelled && plyEntryState(entry) != kEntryStopRequested) {
        const auto end = clock.now() + std::chrono::milliseconds(kAfterMusicMs);
        clock.waitUntil(record.event, end);
    }
    plyLiveOutput(p).store(nullptr);  // the mode stays kPlayerPlay: ended
    if (p.view == liveView_.get()) p.view = nullptr;
    if (out != nullptr) out->reset();
    p.result.store(result);
    if (result != kSeqCancelled && plyEntryState(entry) != kEntryStopRequested) host_->postStop();
}

int PlaybackControl::startScore(ProjectEntry& entry) {
    const std::string table = "MIDI: " + midiOutputName;
    engine_.call(178, table.c_str());
    if (const int r = plyPrepareEntry(entry, false); r != 0) return r;
    // A score left open since it last played (preparing does nothing then)
    // takes the staves as they are switched now.
    if (!plySendVoiceMasks(entry)) return kTavtuneOutOfMemory;
    plyApplyVoiceSettings(entry);
    const tvWord started = engine_.call(kStartEngine, 0);
    if (started == TAVTUNE_NO_OUTPUT) return kPlayNoOutput;
    if (started != 0) return kTavtuneEngineFailed;
    return 0;
}

void PlaybackControl::plyPause(ProjectEntry& entry) {
    if (!busy(plyEntryState(entry))) return;
    if (isScoreKind(entry.kind)) engine_.call(kEngineCommand, TAVTUNE_PLAYER_PAUSE);
    // A MIDI entry's loop sees the state, silences its output and waits.
    plyRequestStop(entry, kEntryPaused);
    host_->updateTransportControls();
    host_->setPauseMenuText(kStrContinue);
}

int PlaybackControl::plyStop(ProjectEntry& entry) {
    EntryPlayer& p = plyEntryPlayer(entry);
    // What the run ended with is told once, by this stop.
    const auto ended = [&p] { return p.result.exchange(0); };
    if (p.wind != nullptr) {
        // Stop while winding: the wind ends and the entry goes back to the start.
        stpKillWorker(p.wind.get());
        p.wind.reset();
        p.rememberedState = 0;
        p.mode = 0;
        plyRequestStop(entry, kEntryIdle);
        seekMidi(entry, 0);
        if (isScoreKind(entry.kind) && engine_.scoreOpen) engine_.SetPosition(0);
        host_->updateTransportControls();
        return ended();
    }
    const std::int32_t state = plyEntryState(entry);
    if (!busy(state) && state != kEntryPaused) return ended();
    if (isScoreKind(entry.kind)) {
        engine_.call(kEngineCommand, TAVTUNE_PLAYER_STOP);
        if (project_.currentStep == kStepTempoCurve) takeOverRecordedTempos(entry);
    } else {
        stopPlayer(entry);
    }
    plyRequestStop(entry, kEntryIdle);
    if (p.mode == kPlayerSeek) {
        plyRequestStop(entry, p.rememberedState == kEntryPlaying ? kEntryWindingPlaying : kEntryWindingPaused);
        return ended();
    }
    // Back to the start, silently.
    seekMidi(entry, 0);
    if (isScoreKind(entry.kind) && engine_.scoreOpen) engine_.SetPosition(0);
    p.rememberedState = 0;
    host_->setTempoTrackbar(0);
    host_->updateTransportControls();
    host_->layoutProfileBar(plyPageProfileBarMode(project_, &entry));
    p.mode = 0;
    host_->setPauseMenuText(kStrContinue);
    return ended();
}

int plyPageProfileBarMode(Project& project, const ProjectEntry* entry) {
    constexpr int kBarUsable = 1;
    constexpr int kBarEmpty = 2;
    constexpr int kBarOff = 5;
    // The drums page takes profiles for a file with drums, as the page lays the bar out.
    if (project.currentStep == kStepPercussion && entry != nullptr) {
        bool drums = false;
        for (int s = 0; s < static_cast<int>(entry->voiceCounts.size()) && !drums; ++s) drums = entry->isPercussionStave(s);
        if (!drums) return kBarOff;
    }
    StepPage* page = stpGetPage(project, project.currentStep < 0 ? 0 : -1);
    if (page == nullptr) return kBarOff;
    if (page->fillProfileList && page->fillProfileList(*page)) return kBarUsable;
    return page->usesProfiles ? kBarEmpty : kBarOff;
}

// What the engine recorded while the score played in the tempo-curve step
// becomes the entry's curve once the music stops; the page shows it, and the
// playing time follows the new tempos.
void PlaybackControl::takeOverRecordedTempos(ProjectEntry& entry) {
    if (engine_.scoreOpen) engine_.SetPosition(0);
    plySetEngineOption200(entry, false, true);
    plySetEngineOption100(entry, false, true);
    plyLoadEngineTempoCurve(entry);
    if (StepPage* page = stpGetPage(project_, kStepTempoCurve)) {
        project_.stepPageServices().stpRefreshAfterProfile(*page, &entry);
    }
    std::int32_t ms = 0;
    if (engine_.GetPlayTime(ms) == kTavtuneOk) entry.durationMs = ms;
}

void PlaybackControl::plyRewind(ProjectEntry& entry) {
    if (plyEntryPlayer(entry).wind != nullptr) plyStopPositionThread(entry);
    const std::int32_t state = plyEntryState(entry);
    if (entry.kind == EntryKind::Midi && (busy(state) || state == kEntryPaused)) {
        // The player is not moved under its feet: it stops, and goes on from the start.
        plyBeginSeek(entry);
        plySeek(entry, 0, true);
        return;
    }
    if (isScoreKind(entry.kind)) {
        if (engine_.scoreOpen) engine_.SetPosition(0);
        host_->showPlayPosition(plyEntryPosition(entry), 2);
        return;
    }
    seekMidi(entry, 0);
    host_->showPlayPosition(0, 2);
}

void PlaybackControl::plyBeginSeek(ProjectEntry& entry) {
    EntryPlayer& p = plyEntryPlayer(entry);
    if (p.mode == kPlayerSeek) return;
    const std::int32_t state = plyEntryState(entry);
    if (busy(state) || state == kEntryPaused) {
        p.rememberedState = state == kEntryPaused ? kEntryPaused : kEntryPlaying;
        if (entry.kind == EntryKind::Midi) {
            // The player ends first: the seek then has the entry to itself.
            stopPlayer(entry);
            plyRequestStop(entry, p.rememberedState == kEntryPlaying ? kEntryWindingPlaying : kEntryWindingPaused);
        } else if (busy(state)) {
            engine_.call(kEngineCommand, TAVTUNE_PLAYER_PAUSE);
        }
    }
    p.mode = kPlayerSeek;
}

void PlaybackControl::stopPlayer(ProjectEntry& entry) {
    plyRequestStop(entry, kEntryStopRequested);
    plyEntryPlayer(entry).wake->set();
    if (player_ != nullptr) player_->event.set();
    waitForPlayer();
    playing_ = nullptr;
}

void PlaybackControl::takeLiveTempo(ProjectEntry& entry) {
    EntryPlayer& p = plyEntryPlayer(entry);
    p.tempoFunction = [this](ProjectEntry& e, std::int64_t ticks) { return plyEntryTempoAt(e, ticks); };
    p.tempoMarks.clear();
}

void PlaybackControl::plySeekTicks(ProjectEntry& entry, std::int64_t ticks) {
    const std::int32_t state = plyEntryState(entry);
    if (entry.kind != EntryKind::Midi || busy(state) || state == kEntryPaused || plyEntryPlayer(entry).wind != nullptr) {
        return;
    }
    // The seek takes the tempos that playing will take, the curve's too.
    takeLiveTempo(entry);
    const double ms = std::max(0.0, plyMidiMsAt(entry, std::max<std::int64_t>(ticks, 0)));
    const auto target = static_cast<std::int32_t>(std::min<double>(std::llround(ms), INT32_MAX));
    // A curve that slows the music makes it longer than last measured: the
    // seek would stop at the old end.
    if (target > plyEntryMusicMs(entry)) {
        plyMeasureMidiEntry(entry);
        host_->updateTransportControls();
    }
    plySeek(entry, target, true);
}

void PlaybackControl::seekMidi(ProjectEntry& entry, std::int32_t ms) {
    if (entry.kind != EntryKind::Midi) return;
    EntryPlayer& p = plyEntryPlayer(entry);
    const int mode = p.mode;
    plyResetChannels(entry);
    plyResetVoiceCursors(entry);
    if (ms > 0) {
        p.mode = kPlayerSeek;
        p.seekTargetMs = std::min(ms, plyEntryMusicMs(entry));
        plySequencerLoop(entry);
    }
    p.mode = mode;
}

void PlaybackControl::plySeek(ProjectEntry& entry, std::int32_t ms, bool final) {
    EntryPlayer& p = plyEntryPlayer(entry);
    // A seek of the user's ends a wind first: one thread moves the entry at a time.
    if (p.wind != nullptr) {
        stpKillWorker(p.wind.get());
        p.wind.reset();
    }
    moveTo(entry, ms, final);
}

void PlaybackControl::moveTo(ProjectEntry& entry, std::int32_t ms, bool final) {
    ms = std::clamp(ms, 0, plyEntryMusicMs(entry));
    EntryPlayer& p = plyEntryPlayer(entry);
    const std::int32_t state = plyEntryState(entry);
    if (entry.kind == EntryKind::Midi && p.mode != kPlayerSeek && (busy(state) || state == kEntryPaused)) {
        plyBeginSeek(entry);
    }
    if (isScoreKind(entry.kind)) {
        if (engine_.scoreOpen) engine_.SetPosition(ms);
    } else {
        seekMidi(entry, ms);
    }
    host_->showPlayPosition(plyEntryPosition(entry), 2);
    if (!final) return;
    // The transport goes on as it was when the seek began.
    const std::int32_t remembered = p.rememberedState;
    p.rememberedState = 0;
    p.mode = 0;
    const std::int32_t now = plyEntryState(entry);
    if (now == kEntryWindingPlaying || now == kEntryWindingPaused || now == kEntryWindingIdle) {
        plyRequestStop(entry, kEntryIdle);
    }
    if (remembered == kEntryPlaying) {
        if (isScoreKind(entry.kind) && plyEntryState(entry) == kEntryPlaying) {
            engine_.call(kEngineCommand, TAVTUNE_PLAYER_RESUME);
        } else {
            plyRequestStop(entry, kEntryIdle);
            plyStart(entry);
        }
    } else if (remembered == kEntryPaused) {
        plyRequestStop(entry, kEntryPaused);
    }
}

bool PlaybackControl::plyStartPositionThread(ProjectEntry& entry, std::int32_t step) {
    EntryPlayer& p = plyEntryPlayer(entry);
    plyStopPositionThread(entry);
    plyBeginSeek(entry);
    const std::int32_t state = plyEntryState(entry);
    plyRequestStop(entry, p.rememberedState == kEntryPlaying  ? kEntryWindingPlaying
                          : p.rememberedState == kEntryPaused ? kEntryWindingPaused
                          : (state == kEntryIdle ? kEntryWindingIdle : state));
    p.wind = std::make_unique<WorkerThreadRec>();
    p.windEnded.store(false);
    ProjectEntry* target = &entry;
    return stpStartWorker(p.wind.get(), [this, target](WorkerThreadRec& record) { windThread(*target, record); },
                          true, platform::ThreadPriority::Normal, step, &entry) != nullptr;
}

void PlaybackControl::windThread(ProjectEntry& entry, WorkerThreadRec& record) {
    const platform::RealTimeClock& clock =
        clockForTests != nullptr ? *clockForTests : platform::RealTimeClock::steady();
    std::int32_t position = plyEntryPosition(entry);
    auto deadline = clock.now();
    while (true) {
        deadline += std::chrono::milliseconds(kWindPeriodMs);
        if (clock.waitUntil(record.event, deadline) || record.stopRequested()) return;
        const std::int32_t next = position + record.userValue;
        const std::int32_t end = plyEntryMusicMs(entry);
        position = std::clamp(next, 0, end);
        moveTo(entry, position, false);
        if (next > 0 && next < end) continue;
        // The start or the end reached: the wind finishes by itself, and the
        // transport goes on from there as it was when the wind began.
        if (isScoreKind(entry.kind) && next >= end) {
            if (platform::MessageTarget* window = engine_.mainWindow()) {
                window->post(platform::WM_PLAY_POSITION, static_cast<platform::WParam>(kTavtuneCodeBase + kWindEndCode), 0);
            }
        }
        plyEntryPlayer(entry).windEnded.store(true);
        moveTo(entry, position, true);
        return;
    }
}

void PlaybackControl::plyStopPositionThread(ProjectEntry& entry) {
    EntryPlayer& p = plyEntryPlayer(entry);
    if (p.wind == nullptr) return;
    stpKillWorker(p.wind.get());
    p.wind.reset();
    // A wind that finished by itself has made its final move already.
    if (!p.windEnded.exchange(false)) moveTo(entry, plyEntryPosition(entry), true);
}

}  // namespace qvp3
