// The render host: the program's one VST 2 host, which turns the MIDI
// performance of the current entry into audio through VST instruments, in
// real time (a device asks for one block at a time through the render worker)
// or offline into a WAV file as fast as the plug-ins allow.
//
// Events due in a block are pulled from the note tracker's tracks, queued
// with their time in milliseconds, and handed to each instrument as one
// event list per block at their sample offsets; the instruments' outputs are
// mixed with their panorama and the master volume, then the master effect
// runs on the mix.
//
// The performance's position is counted in frames from the start of a run:
// a block covers exactly its own frames at the rate it plays at (the
// device's in real time, 44.1 kHz into a file), so that neither the length
// of a block nor a rate other than 44.1 kHz moves an event from its time.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/message_target.h"
#include "qvp3_audio/asio_host.h"
#include "qvp3_audio/block_output.h"
#include "qvp3_audio/instrument_table.h"
#include "qvp3_audio/pcm_output.h"
#include "qvp3_audio/peak_limiter.h"
#include "qvp3_audio/render_worker.h"
#include "qvp3_audio/vst_events.h"
#include "qvp3_audio/vst_host.h"
#include "qvp3_pipeline/midi_tracks.h"
#include "qvp3_pipeline/note_tracker.h"

namespace qvp3 {

inline constexpr std::uint32_t kRenderSilenceFrames = 44100;
inline constexpr std::uint32_t kRenderMixFrames = kVstMaxBlockFrames;
inline constexpr std::uint32_t kRenderQueueEvents = 2000;  // 6000 words of three
// The rate of a render into a WAV file, and of the PCM device.
inline constexpr double kRenderWaveRate = 44100.0;
inline constexpr platform::MessageId WM_PLAYBACK_ENDED = 1025;
// The start of an output name that names the low-latency server's driver.
inline constexpr const char* kAsioNamePrefix = "ASIO: ";

inline constexpr std::int32_t kRenderStateIdle = 0;
inline constexpr std::int32_t kRenderStateRealTime = 2;
inline constexpr std::int32_t kRenderStateOffline = kOutputModeRenderToFile;

// RenderToWave's results.
inline constexpr int kRenderNoMemory = -2;
inline constexpr int kRenderCancelled = -5;
inline constexpr int kRenderFailed = -6;
inline constexpr int kRenderShortWrite = -101;
inline constexpr int kRenderNoFile = -106;
// The caller's state that cancels a render to a file.
inline constexpr int kRenderCancelState = 7;

// At a Stop the ended notes' release sounds for 0.5 s at most; an
// instrument that still sounds then is made silent by the host.
inline constexpr std::uint64_t kNoteEndFrames = 44100 / 2;
// Below a step of 16 bits at any volume the program offers.
inline constexpr float kSilentLevel = 1.0f / 131072.0f;

// Half of the instruments' level is kept as headroom: the volume itself
// (1.9 by default) would clip a mix of loud parts. Played, the volume still
// counts whole, so that a quiet instrument can be turned up; a file takes it
// at most at 1, as its normaliser raises the level afterwards.
inline constexpr float kPlayHeadroom = 0.5f;
inline float audPlayedGain(float volume) { return std::max(volume, 0.0f) * kPlayHeadroom; }
inline float audFileGain(float volume) { return std::clamp(volume, 0.0f, 1.0f) * kPlayHeadroom; }

// What the render host keeps of each track besides its events.
struct VstTrack {
    std::int32_t slot = -1;  // the instrument's slot (per-track mode)
    std::uint8_t program = 0;
    std::int32_t kind = 0;  // 1 and 3: percussion
    std::uint8_t percussion = 0;
    bool locked = false;
    std::int32_t instrument = -1;
    // The pan the mix gives the track's own instance now: its last
    // controller 10 so far in the run; -1 none yet (full level both sides).
    std::int32_t pan = -1;
    // The key each key's last note-on went out on (a drum key is played on
    // its instrument's key): its note-off goes to the same key, whatever
    // the mapping says by then.
    std::array<std::uint8_t, 128> sentKey = identityKeys();
    // The channels its messages went out on since the last release of all
    // its notes: a Stop ends what a note-off leaves on them.
    std::uint16_t channels = 0;

    static std::array<std::uint8_t, 128> identityKeys() {
        std::array<std::uint8_t, 128> keys{};
        for (std::size_t k = 0; k < keys.size(); ++k) keys[k] = static_cast<std::uint8_t>(k);
        return keys;
    }
};

// The percussion records of the staves of an entry, by the output track each
// staff feeds: the key a record stands for and the key it is played on.
struct PercussionAssignment {
    struct Record {
        int key = -1;
        std::uint8_t target = 0;
    };
    std::vector<std::vector<Record>> tracks;  // index = track number

    // The target of the track's staff's first record of that key; the key
    // itself when there is none.
    std::uint8_t KeyFor(std::size_t track, std::uint8_t percussion) const;
};

class CMyVSTHost : public CVSTHost, public CRenderTarget {
public:
    CMyVSTHost();
    // With a PCM device of the caller's (tests give one over a fake backend).
    explicit CMyVSTHost(std::unique_ptr<CSpecDSoundOutDevice> device);
    ~CMyVSTHost() override;

    std::unique_ptr<CEffect> CreateEffect() override;

    // --- set by the catalogue and the sample player
    std::uint32_t renderBlockSize = 4096;  // frames of an offline block
    float masterVolume = 1.9f;
    CNoteTracker* tracks = nullptr;
    std::vector<VstTrack> trackInfo;          // one per track of `tracks`
    std::vector<PlyTimedValue> tempoList;     // from tick `time`, `value` hundredths of a quarter per minute
    std::int32_t tickResolution = 480;
    // The sample library plays: each track from 1 plays through its own
    // instance (its slot); otherwise every track plays through currentSlot.
    std::atomic<bool> perTrackMode{false};
    // Every track from 1 has its instance of the sample library and an instrument.
    bool instrumentsReady = false;
    std::int32_t currentSlot = -1;
    std::int32_t masterEffectSlot = -1;
    CQvoInstrumentTable instrumentTable;
    CWorkThread worker{this};
    // The PCM device, its worker set to `worker`.
    std::unique_ptr<CSpecDSoundOutDevice> dsound;
    // The low-latency server's host; owned by the output-device model.
    CSpecAsioHost* asioHost = nullptr;
    // Where real-time blocks go when the low-latency server does not play
    // them: the chosen PCM device, or one a test sets.
    CBlockOutput* output = nullptr;
    bool outputRunning = false;
    std::int32_t outputKind = 0;  // 1 the low-latency server, 2 the PCM device
    // The output last opened, as the output lists name it; empty when none is.
    std::string outputName;

    // --- outputs
    // A name with "ASIO: " selects the low-latency server, any other the PCM
    // device of that name; the host's block size and sample rate follow what
    // it opened with.
    bool OpenOutput(std::uint32_t& blockFrames, const std::string& deviceName);
    void StartOutput();
    // The events still queued (the note-offs of a Stop) reach the
    // instruments before the output falls silent.
    void StopOutput();

    // --- playback
    bool StartPlayback(platform::MessageTarget* endWindow, bool offline);
    bool StopPlayback();
    bool playing() const { return playing_.load(); }
    std::int32_t state() const { return state_.load(); }
    // A channel message or a SysEx message (bytes from F0) due at timeMs for a track.
    void QueueEvent(std::uint32_t message, double timeMs, std::uint32_t track);
    void QueueSysex(std::span<const std::uint8_t> bytes, double timeMs, std::uint32_t track);
    std::size_t queuedEvents();

    // --- rendering
    // One real-time block of the device's frames at the host's sample rate.
    // The device's clock is not needed: the position is counted in frames.
    void RenderBlock(float** inputs, std::uint32_t frames, std::uint32_t inputCount, double deviceMs) override;
    std::int32_t OutputMode() const override { return state_.load(); }
    // The low-latency server's new block length: the host's block size and
    // the plug-ins', changed while no block renders.
    bool BlockSizeChanged(std::uint32_t frames) override;
    // One offline block of renderBlockSize frames at 44.1 kHz: the two output
    // channels, or nullptr when mixing failed. ended is set when the
    // performance is over.
    float* const* RenderOfflineBlock(bool& ended);
    // The master effect on two channels of frames (at most kRenderMixFrames):
    // its output channels, or inputs themselves when none is set.
    float* const* RunMasterEffect(float* const* inputs, std::uint32_t frames);
    // The whole performance into a 44.1 kHz 16-bit stereo WAV file, the
    // plug-ins told that rate and the file's block size meanwhile; progress
    // gets the position in ms; state equal to kRenderCancelState cancels.
    int RenderToWave(const std::filesystem::path& fileName, const std::function<void(std::uint32_t)>& progress,
                     const std::atomic<int>& state);

    // Reads a MIDI file into tracker and makes it this host's performance:
    // tracks, their kinds, drum keys and programs, the tempo list and the
    // tick resolution. marks: the kinds of the entry's staves by track.
    // 0 or the MIDI readers' codes.
    int LoadMidi(const std::filesystem::path& path, const std::vector<std::uint8_t>& marks, CNoteTracker& tracker);

    // --- time of the performance
    double TicksToMs(double ticks) const;
    double MsToTicks(double ms) const;

    // --- tracks and instruments
    std::int32_t FirstDrumTrack() const;
    // The sample library's instrument of a track (program map).
    int TrackInstrument(std::size_t track) const;
    // The entry's percussion records, for the tracks of its converted file;
    // kept with the program map.
    void SetPercussionAssignment(PercussionAssignment assignment);
    // The percussion byte a track plays: its own, mapped through the
    // percussion records of the staff that feeds it.
    std::uint8_t audPercussionKeyForTrack(std::size_t track) const;
    void SendControllerDefaults(int instrument, std::uint32_t track);
    // Controller 17 to the track: 127 on, 0 off.
    void SendSwitchController(bool on, std::uint32_t track);
    bool SetEffectProgramFromTable(std::int32_t slot, int instrument);
    // A track plays through the instance in slot from now on (-1: none),
    // panned as far as the run has come (unpanned before its first controller 10).
    void SetTrackSlot(std::size_t track, std::int32_t slot);
    // The track's own instance goes and its slot is emptied.
    void ReleaseTrackPlugIn(std::size_t track);
    // Every track's own instance goes: before the tracks are replaced, so
    // that no instance outlives the track it was loaded for.
    void ReleaseTrackPlugIns();

    // The block of silence instruments get as input offline, and that stands for a missing output.
    float* const* silence() { return silencePointers_.data(); }

private:
    struct QueuedEvent {
        std::uint32_t message = 0;
        double timeMs = 0.0;
        std::uint32_t track = 0;
        std::vector<std::uint8_t> sysex;  // empty for a short message
    };

    void TakeRestart();
    // Queues the events due up to untilMs; one due before fromMs plays at fromMs.
    bool PullEvents(double fromMs, double untilMs);
    std::uint32_t BuildEventLists(std::uint32_t frames, double blockStartMs, double rate);
    void ConsumeEvents(std::uint32_t count);
    CMyVSTEffect* TrackEffect(std::uint32_t track) const;
    void ProcessEffect(CMyVSTEffect& effect, float* const* inputs, std::uint32_t frames, std::uint32_t inputCount,
                       CVstEventList* events);
    // False on a track without an instrument.
    bool MixTracks(std::uint32_t first, std::uint32_t end, std::uint32_t frames);
    // The rendered channels of a block of frames at rate after the master
    // effect, or nullptr; the position moves on by the block. A real-time
    // block finds the slots being changed and gives silence (wait false); an
    // offline block waits for the change.
    float* const* RenderInto(float* const* inputs, std::uint32_t frames, std::uint32_t inputCount, double rate,
                             bool& ended, bool wait);
    float* const* RunMasterEffectLocked(float* const* inputs, std::uint32_t frames);
    // The tracks that play: from 1 in per-track mode, else one. Track 0 has
    // no instance and plays nothing: the sample library is only handed an
    // entry's converted file (the Sound page's preview, the WAV step), which
    // the converters write in format 1 with track 0 the conductor, holding
    // meta events and a source's SysEx, never a note.
    std::uint32_t FirstPlayingTrack() const;
    std::uint32_t PlayingTrackEnd() const;
    std::uint8_t PercussionKey(std::uint32_t track, std::uint8_t key) const;
    // The key a note message of a track goes out on: a note-on's as the
    // track plays it (remembered), a note-off's as its note-on went out.
    std::uint32_t SentNoteMessage(std::uint32_t track, std::uint32_t message);
    // A controller 10 of a track with an instance of its own: the mix pans
    // the instance from its time on, and it stays out of the instrument, or
    // an instrument that obeys it pans twice. One instance for every track is
    // panned so too when all the tracks that play are panned alike; parts
    // panned apart are heard by it, each its own controller 10: one pan in
    // the mix would move every part.
    bool IsPanInMix(std::uint32_t track, std::uint32_t message) const;
    // The pans of the block not mixed (a track without its instrument): the
    // instances take the last of each track.
    void SettlePanChanges();
    // The queued events into the instruments in one block whose sound no
    // device plays: when no output renders them any more.
    void DeliverQueuedEvents();
    // A note-off for every note still sounding, queued.
    void QueueReleaseAll();
    // After the messages that end the notes: an instance that still sounds
    // once their release had kNoteEndFrames is suspended and resumed (what a
    // VST instrument offers to drop its voices). Counts the block's frames;
    // under the slot lock.
    void WatchEndedNotes(std::uint32_t frames);

    // Set on the user-interface thread, read by the render.
    mutable std::mutex percussionLock_;
    PercussionAssignment percussion_;

    std::array<std::vector<float>, 2> silence_;
    std::array<float*, 2> silencePointers_{};
    std::array<std::vector<float>, 2> mix_;
    std::array<float*, 2> mixPointers_{};
    // The tracks' cursors and sounding notes: the render takes it without
    // waiting (a block that finds it held pulls no events), the user-interface
    // thread to rewind the tracks or to end their notes.
    std::mutex trackLock_;
    std::mutex queueLock_;
    std::vector<QueuedEvent> queue_;  // capacity kRenderQueueEvents, never more
    std::size_t queueCount_ = 0;
    std::vector<CVstEventList> eventLists_;
    // A track's controller 10 events of the block, for the mix (track index).
    struct PanChange {
        std::uint32_t frame = 0;
        int pan = 64;
    };
    std::vector<std::vector<PanChange>> panChanges_;
    // A new run: the tracks' instances start unpanned (render thread, slot lock).
    bool resetPans_ = false;
    std::atomic<bool> playing_{false};
    // Frames rendered since the notes were ended, while the instances are
    // watched for a sound no message ends; -1 while none is watched.
    std::atomic<std::int64_t> endingFrames_{-1};
    std::atomic<std::int32_t> state_{kRenderStateIdle};
    // Set on the user-interface thread, read by the render.
    std::atomic<platform::MessageTarget*> endWindow_{nullptr};
    std::atomic<platform::MessageId> endMessage_{0};
    // A new run: the render starts its position afresh.
    std::atomic<bool> restart_{false};
    // The render's own: frames rendered since the run started.
    std::uint64_t samplePos_ = 0;
    // The device's block size while a file renders at its own (slot lock).
    std::int32_t deviceBlock_ = 0;
    // Keeps live play below full scale (the render's own).
    CPeakLimiter limiter_;
    // The track whose controllers 10 pan the one instance for all tracks in
    // the mix (every track that plays notes is panned alike); -1: the
    // instance hears each track's controllers itself (slot lock).
    std::int32_t sharedPanTrack_ = -1;
    // The one instance for all that the mix panned, to be unpanned when the next run starts (render thread).
    std::int32_t sharedPannedSlot_ = -1;
};

}  // namespace qvp3
