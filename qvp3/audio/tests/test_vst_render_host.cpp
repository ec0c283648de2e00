// The render host: a performance of the note tracker played through the
// synth test plug-in, offline and in real time, to the sample; the event
// queue's bound, the channel mask, the master effect, panorama, tracks
// without an instrument, stopping with sounding notes, and the tempo map.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <filesystem>
#include <vector>

#include "../../pipeline/tests/smf_bytes.h"
#include "platform/message_target.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_pipeline/wave_file.h"
#include "qvp3_audio/render_spool.h"
#include "qvp3_audio/vst_render_host.h"

namespace qvp3 {
namespace {

std::filesystem::path plugin(const std::string& name) {
    return std::filesystem::path(QVP3_TEST_PLUGIN_DIR) / (name + ".so");
}

constexpr int kScale[] = {60, 62, 64, 65, 67, 69, 71, 72};
constexpr std::uint32_t kQuarterFrames = 22050;  // 500 ms at 120

// One track: the C-major scale in quarters at 480 ticks per quarter.
void scaleTrack(CNoteTracker& tracker, std::uint8_t channel = 0) {
    ASSERT_TRUE(plyNoteTrackerAlloc(tracker, 1));
    auto& queue = tracker.tracks[0].queue;
    for (int i = 0; i < 8; ++i) {
        const auto key = static_cast<std::uint32_t>(kScale[i]);
        plyEventQueueAppend(queue, 0x90u | channel | (key << 8) | (100u << 16), static_cast<std::uint32_t>(480 * i));
        plyEventQueueAppend(queue, 0x80u | channel | (key << 8), static_cast<std::uint32_t>(480 * (i + 1)));
    }
}

struct CaptureOutput : CBlockOutput {
    std::vector<float> left, right;
    bool WriteRenderedBlock(std::uint32_t frames, const float* l, const float* r) override {
        left.insert(left.end(), l, l + frames);
        right.insert(right.end(), r, r + frames);
        return true;
    }
};

struct RenderFixture : ::testing::Test {
    CNoteTracker tracker;
    CMyVSTHost host;
    int synth = -1;

    void SetUp() override {
        scaleTrack(tracker);
        host.tracks = &tracker;
        host.trackInfo.assign(1, VstTrack{});
        host.masterVolume = 1.0f;
        synth = host.LoadPlugIn(plugin("synth"));
        ASSERT_GE(synth, 0);
        host.currentSlot = synth;
        host.renderBlockSize = 441;
    }
    // Renders offline block after block until the performance ends.
    std::vector<float> renderOffline(int blocks, bool* ended = nullptr) {
        std::vector<float> left;
        EXPECT_TRUE(host.StartPlayback(nullptr, true));
        bool done = false;
        for (int b = 0; b < blocks && !done; ++b) {
            float* const* out = host.RenderOfflineBlock(done);
            EXPECT_NE(out, nullptr);
            if (out == nullptr) break;
            left.insert(left.end(), out[0], out[0] + 441);
        }
        if (ended) *ended = done;
        host.StopPlayback();
        return left;
    }
};

// An event due exactly where a block ends is pulled with that block and
// sounds on its last frame: each change comes one frame before its time.
void expectScale(const std::vector<float>& left, float gain) {
    ASSERT_GE(left.size(), 8u * kQuarterFrames);
    for (std::size_t n = 0; n < left.size(); ++n) {
        const std::size_t note = (n + 1) / kQuarterFrames;
        const float want = note < 8 ? gain * static_cast<float>(kScale[note]) / 128.0f : 0.0f;
        ASSERT_FLOAT_EQ(left[n], want) << "frame " << n;
    }
}

TEST_F(RenderFixture, OfflineTheScaleSoundsToTheSampleAndEnds) {
    bool ended = false;
    const std::vector<float> left = renderOffline(420, &ended);
    EXPECT_TRUE(ended) << "the performance ends after its last note-off";
    expectScale(left, 1.0f);
}

TEST_F(RenderFixture, InRealTimeBlocksGoToTheOutputAndTheEndIsTold) {
    CaptureOutput output;
    platform::RecordingMessageTarget window;
    host.output = &output;
    host.SetBlockSize(441);
    ASSERT_TRUE(host.StartPlayback(&window, false));
    EXPECT_EQ(host.processLevel, kVstProcessRealtime);
    for (int b = 0; b < 420; ++b) host.RenderBlock(nullptr, 1024, 0, 5000.0 + b * 10.0);
    expectScale(output.left, kPlayHeadroom);  // the output keeps headroom
    ASSERT_EQ(window.count(), 1u);
    EXPECT_EQ(window.messages()[0].msg, WM_PLAYBACK_ENDED);
    EXPECT_DOUBLE_EQ(host.timeInfo.samplePos, 420.0 * 441.0);
}

TEST_F(RenderFixture, MasterEffectPanoramaAndChannels) {
    // The gain test plug-in halves what it gets (parameter 0.25, times two).
    const int master = host.LoadPlugIn(plugin("gain"));
    host.masterEffectSlot = master;
    expectScale(renderOffline(420), 0.5f);
    host.masterEffectSlot = -1;

    auto* synthEffect = dynamic_cast<CMyVSTEffect*>(host.GetEffect(synth));
    audSetPan(*synthEffect, 127);
    for (float s : renderOffline(420)) ASSERT_NEAR(s, 0.0f, 1e-6f) << "hard right: the left channel is silent";
    host.StartPlayback(nullptr, true);
    bool ended = false;
    EXPECT_FLOAT_EQ(host.RenderOfflineBlock(ended)[1][10], 100.0f / 128.0f);
    for (int b = 1; b < 420 && !ended; ++b) host.RenderOfflineBlock(ended);
    host.StopPlayback();

    audSetPan(*synthEffect, 64);
    synthEffect->channelMask = 0x0002;  // plays channel 2 only
    const std::vector<float> silent = renderOffline(60);
    for (float s : silent) ASSERT_EQ(s, 0.0f) << "the scale is on channel 1";
}

TEST_F(RenderFixture, ATrackWithoutItsInstrumentGivesSilence) {
    // Per-track mode: track 0 plays nothing, the scale is on track 1.
    CNoteTracker two;
    ASSERT_TRUE(plyNoteTrackerAlloc(two, 2));
    two.tracks[1].queue = tracker.tracks[0].queue;
    host.tracks = &two;
    host.trackInfo.assign(2, VstTrack{});
    host.perTrackMode = true;
    host.trackInfo[1].slot = 17;  // nothing there
    host.StartPlayback(nullptr, true);
    bool ended = false;
    float* const* out = host.RenderOfflineBlock(ended);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out, host.silence());
    out = host.RenderOfflineBlock(ended);
    EXPECT_EQ(out, host.silence());
    host.StopPlayback();
    host.trackInfo[1].slot = synth;
    host.StartPlayback(nullptr, true);
    out = host.RenderOfflineBlock(ended);
    EXPECT_FLOAT_EQ(out[0][0], 60.0f / 128.0f) << "per-track mode plays the track's own instrument";
    host.StopPlayback();
}

TEST_F(RenderFixture, TheQueueHoldsTwoThousandEventsAndLateEventsPlayAtTheBlockStart) {
    for (int i = 0; i < 2500; ++i) host.QueueEvent(0x403C90, 0.0, 0);
    EXPECT_EQ(host.queuedEvents(), kRenderQueueEvents) << "a full queue drops the rest";
    host.QueueEvent(0xF8, 0.0, 0);
    EXPECT_EQ(host.queuedEvents(), kRenderQueueEvents);

    CMyVSTHost fresh;
    CNoteTracker none;
    plyNoteTrackerAlloc(none, 1);
    fresh.tracks = &none;
    fresh.trackInfo.assign(1, VstTrack{});
    fresh.currentSlot = fresh.LoadPlugIn(plugin("synth"));
    fresh.masterVolume = 1.0f;
    fresh.QueueEvent(0x643C90, 0.0, 0);
    fresh.QueueEvent(0xF1, 0.0, 0);  // system messages are not for instruments
    EXPECT_EQ(fresh.queuedEvents(), 1u);
    CaptureOutput output;
    fresh.output = &output;
    fresh.StartPlayback(nullptr, false);
    fresh.RenderBlock(nullptr, 64, 0, 1000.0);  // the event's time lies long before the block
    EXPECT_EQ(fresh.queuedEvents(), 0u);
    ASSERT_EQ(output.left.size(), 64u);
    EXPECT_FLOAT_EQ(output.left[0], kPlayHeadroom * 60.0f / 128.0f) << "played from the block's first frame";
}

TEST_F(RenderFixture, StoppingEndsTheSoundingNotes) {
    CaptureOutput output;
    host.output = &output;
    host.StartPlayback(nullptr, false);
    host.RenderBlock(nullptr, 441, 0, 1.0);
    EXPECT_TRUE(host.playing());
    host.StopPlayback();
    EXPECT_FALSE(host.playing());
    EXPECT_EQ(host.state(), kRenderStateIdle);
    EXPECT_EQ(host.queuedEvents(), 4u) << "a note-off for the sounding C, pedal up, all notes and all sound off";
    host.RenderBlock(nullptr, 441, 0, 20.0);
    EXPECT_EQ(output.left.back(), 0.0f) << "the note-off reached the synth";
    EXPECT_EQ(host.GetEffect(host.currentSlot)->EffDispatch(vst::effVendorSpecific, vst::fourCharCode('o', 'f', 'f', 's')), 2)
        << "all notes off and all sound off on the channel it played";
}

// An instrument that keeps a note after its note-off and the all-off
// controllers: once the note's release had its time after a Stop, the host
// suspends and resumes it, both while the output plays on (the release is
// heard, nothing after it) and when the output stops at once (the release is
// rendered where no device plays it).
TEST_F(RenderFixture, AnInstrumentThatKeepsSoundingAfterStopIsSuspendedOnceTheReleaseIsOver) {
    CEffect* instrument = host.GetEffect(synth);
    ASSERT_EQ(instrument->EffDispatch(vst::effVendorSpecific, vst::fourCharCode('h', 'o', 'l', 'd'), 1), 1);
    const auto asked = [instrument](char a, char b, char c, char d) {
        return instrument->EffDispatch(vst::effVendorSpecific, vst::fourCharCode(a, b, c, d));
    };
    const auto suspendsBefore = asked('s', 'u', 's', 'p');
    CaptureOutput output;
    host.output = &output;
    double now = 1.0;
    const auto playABlockAndStop = [&] {
        ASSERT_TRUE(host.StartPlayback(nullptr, false));
        host.RenderBlock(nullptr, 441, 0, now);
        now += 10.0;
        host.StopPlayback();
        ASSERT_EQ(asked('k', 'e', 'y', 's'), 60) << "the note outlasts its note-off";
    };

    playABlockAndStop();
    output.left.clear();
    std::size_t heard = 0;  // frames after the Stop until the output falls silent
    for (int b = 0; b < 200 && (output.left.empty() || output.left.back() != 0.0f); ++b) {
        host.RenderBlock(nullptr, 441, 0, now);
        now += 10.0;
        heard = output.left.size();
    }
    EXPECT_EQ(asked('s', 'u', 's', 'p'), suspendsBefore + 1);
    EXPECT_EQ(asked('k', 'e', 'y', 's'), -1);
    EXPECT_GE(heard, kNoteEndFrames) << "the release had its time";
    EXPECT_LE(heard, kNoteEndFrames + 2 * 441);

    // An output that runs without a device, stopped right after the Stop.
    host.StartOutput();
    playABlockAndStop();
    output.left.clear();
    host.StopOutput();
    EXPECT_EQ(asked('s', 'u', 's', 'p'), suspendsBefore + 2);
    EXPECT_EQ(asked('k', 'e', 'y', 's'), -1);
    EXPECT_TRUE(output.left.empty()) << "nothing of it was heard";
    host.output = nullptr;
}

TEST(RenderHostTime, TicksAndMillisecondsAcrossTempoChanges) {
    CMyVSTHost host;
    host.tickResolution = 480;
    host.tempoList = {{0, 12000}, {960, 6000}, {1920, 24000}};  // 120, then 60, then 240
    const struct {
        double ticks, ms;
    } cases[] = {{0, 0}, {480, 500}, {960, 1000}, {1440, 2000}, {1920, 3000}, {2400, 3250}};
    for (const auto& c : cases) {
        EXPECT_NEAR(host.TicksToMs(c.ticks), c.ms, 1e-9) << c.ticks;
        EXPECT_DOUBLE_EQ(host.MsToTicks(c.ms), c.ticks) << c.ms;
    }
    EXPECT_DOUBLE_EQ(host.MsToTicks(999.0), 959.0) << "959.04, truncated";
    host.tempoList.clear();
    EXPECT_DOUBLE_EQ(host.TicksToMs(480), 500.0) << "120 without a tempo";
}

// The first drum track is the first of the staff kind (1); the key kind (3)
// of a converted file's key tracks does not count.
TEST(RenderHostTracks, TheFirstDrumTrackIsTheFirstOfTheStaffKind) {
    CMyVSTHost host;
    EXPECT_EQ(host.FirstDrumTrack(), -1) << "no tracks";
    host.trackInfo.assign(4, VstTrack{});
    EXPECT_EQ(host.FirstDrumTrack(), -1) << "no drums";
    host.trackInfo[1].kind = 3;
    host.trackInfo[2].kind = 1;
    host.trackInfo[3].kind = 1;
    EXPECT_EQ(host.FirstDrumTrack(), 2);
}

}  // namespace
}  // namespace qvp3

namespace qvp3 {
namespace {

TEST_F(RenderFixture, TheScaleIntoAWavFile) {
    platform::testing::TempFolder folder;
    const auto path = folder.path() / "scale.wav";
    std::atomic<int> state{0};
    std::vector<std::uint32_t> positions;
    ASSERT_EQ(host.RenderToWave(path, [&](std::uint32_t ms) { positions.push_back(ms); }, state), 0);
    EXPECT_EQ(host.state(), kRenderStateIdle);
    EXPECT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // The bar moves on while the whole render is made into the file, to its length.
    EXPECT_GT(std::count_if(positions.begin(), positions.end(),
                            [](std::uint32_t ms) { return ms > CRenderSpool::RenderProgress(4000); }),
              10);
    EXPECT_EQ(positions.back(), 4010u);

    CWaveFile wave;
    WaveFormatEx format;
    ASSERT_EQ(wave.Open(path, &format, CWaveFile::kModeRead), S_OK);
    EXPECT_EQ(format, WaveFormatEx::pcm(44100, 2, 16));
    // The last note-off comes with the block that ends at 4 s; one silent block of tail follows.
    constexpr std::uint32_t kFrames = 401 * 441;
    ASSERT_EQ(wave.DataSize(), kFrames * 4);
    std::vector<std::int16_t> samples(kFrames * 2);
    std::uint32_t read = 0;
    ASSERT_EQ(wave.Read(samples.data(), kFrames * 4, &read), S_OK);
    ASSERT_EQ(read, kFrames * 4);
    for (std::size_t n = 0; n < kFrames; ++n) {
        const std::size_t note = (n + 1) / kQuarterFrames;
        // At half the mix's level: the file keeps headroom.
        const auto left = note < 8 ? static_cast<std::int16_t>(std::trunc(kScale[note] / 256.0 * 32767.0)) : 0;
        const auto right = note < 8 ? static_cast<std::int16_t>(std::trunc(100 / 256.0 * 32767.0)) : 0;
        ASSERT_EQ(samples[2 * n], left) << "frame " << n;
        ASSERT_EQ(samples[2 * n + 1], right) << "frame " << n;
    }
}

TEST_F(RenderFixture, ACancelledOrImpossibleRenderLeavesNoFile) {
    platform::testing::TempFolder folder;
    std::atomic<int> state{0};
    {
        // A silent performance still gives a block.
        CNoteTracker empty;
        plyNoteTrackerAlloc(empty, 1);
        host.tracks = &empty;
        ASSERT_EQ(host.RenderToWave(folder.path() / "silent.wav", nullptr, state), 0);
        CWaveFile wave;
        ASSERT_EQ(wave.Open(folder.path() / "silent.wav", nullptr, CWaveFile::kModeRead), S_OK);
        EXPECT_EQ(wave.DataSize(), 441u * 4);
        std::filesystem::remove(folder.path() / "silent.wav");
        host.tracks = &tracker;
    }
    state = kRenderCancelState;
    EXPECT_EQ(host.RenderToWave(folder.path() / "cancelled.wav", nullptr, state), kRenderCancelled);
    // Cancelled while the whole render is made into the file (past the render's share of the way).
    state = 0;
    const auto cancelInTheConversion = [&state](std::uint32_t ms) {
        if (ms > CRenderSpool::RenderProgress(4010)) state = kRenderCancelState;
    };
    EXPECT_EQ(host.RenderToWave(folder.path() / "converting.wav", cancelInTheConversion, state), kRenderCancelled);
    state = 0;
    EXPECT_EQ(host.RenderToWave(folder.path() / "no" / "folder.wav", nullptr, state), kRenderNoFile);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "no partial WAV, no temporary file";
    EXPECT_EQ(host.queuedEvents(), 0u);
}

// A block size of 0 still renders the performance to its end, a frame at a
// time; the cancel only guards the test against a render that never ends.
TEST_F(RenderFixture, ABlockSizeOfNothingStillEnds) {
    host.renderBlockSize = 0;
    platform::testing::TempFolder folder;
    std::atomic<int> state{0};
    const auto guard = [&state](std::uint32_t ms) {
        if (ms > 60000) state = kRenderCancelState;
    };
    ASSERT_EQ(host.RenderToWave(folder.path() / "tiny.wav", guard, state), 0);
    CWaveFile wave;
    ASSERT_EQ(wave.Open(folder.path() / "tiny.wav", nullptr, CWaveFile::kModeRead), S_OK);
    EXPECT_EQ(wave.DataSize(), 8 * kQuarterFrames * 4) << "the scale, whose last frame is the silent tail";
    std::vector<std::int16_t> samples(wave.DataSize() / 2);
    std::uint32_t read = 0;
    ASSERT_EQ(wave.Read(samples.data(), wave.DataSize(), &read), S_OK);
    EXPECT_EQ(samples[2 * (kQuarterFrames / 2)], static_cast<std::int16_t>(std::trunc(kScale[0] / 256.0 * 32767.0)));
}

// A render cancelled in the middle of a note: the instrument plays on for
// the output, so the note must end with the render, not sound once the
// output plays again.
TEST_F(RenderFixture, ARenderEndedEarlyLeavesNoNoteSounding) {
    platform::testing::TempFolder folder;
    std::atomic<int> state{0};
    const auto cancelInTheThirdNote = [&state](std::uint32_t ms) {
        if (ms > 1200) state = kRenderCancelState;
    };
    ASSERT_EQ(host.RenderToWave(folder.path() / "cancelled.wav", cancelInTheThirdNote, state), kRenderCancelled);
    const auto sounding = [this] {
        return host.GetEffect(synth)->EffDispatch(vst::effVendorSpecific, vst::fourCharCode('k', 'e', 'y', 's'));
    };
    EXPECT_EQ(sounding(), -1) << "the synth's note ended with the render";
    CaptureOutput output;
    host.output = &output;
    host.RenderBlock(nullptr, 441, 0, 0.0);
    ASSERT_EQ(output.left.size(), 441u);
    for (float v : output.left) ASSERT_EQ(v, 0.0f) << "the output plays silence";
    EXPECT_EQ(host.queuedEvents(), 0u);
}

// At the program's volume (1.9) a loud note would go far past full scale and
// be clipped by the device; played, it keeps half of that as headroom (the
// volume still counts, so that a quiet instrument can be turned up).
TEST(RenderLive, ALoudNotePlaysWithoutClipping) {
    CMyVSTHost host;
    EXPECT_FLOAT_EQ(host.masterVolume, 1.9f) << "the playing volume as the catalogue sets it by default";
    host.currentSlot = host.LoadPlugIn(plugin("synth"));
    ASSERT_GE(host.currentSlot, 0);
    CNoteTracker tracker;
    ASSERT_TRUE(plyNoteTrackerAlloc(tracker, 1));
    plyEventQueueAppend(tracker.tracks[0].queue, 0x7F7F90u, 0);
    plyEventQueueAppend(tracker.tracks[0].queue, 0x007F80u, 480);
    host.tracks = &tracker;
    host.trackInfo.assign(1, VstTrack{});
    host.SetBlockSize(441);
    CaptureOutput output;
    host.output = &output;
    ASSERT_TRUE(host.StartPlayback(nullptr, false));
    for (int b = 0; b < 10; ++b) host.RenderBlock(nullptr, 441, 0, 0.0);
    host.StopPlayback();
    ASSERT_EQ(output.left.size(), 4410u);
    const float loudest = std::max(*std::max_element(output.left.begin(), output.left.end()),
                                   *std::max_element(output.right.begin(), output.right.end()));
    EXPECT_FLOAT_EQ(loudest, audPlayedGain(1.9f) * 127.0f / 128.0f) << "half the volume's level";
    EXPECT_LT(loudest, 1.0f) << "no sample at full scale";
}

}  // namespace
}  // namespace qvp3

namespace qvp3 {
namespace {

// The whole real-time path: the PCM device's thread asks the worker, the
// worker renders through the synth, the block goes back to the device.
using RenderThreads = RenderFixture;

// The output opened and started as the catalogue does it.
void selectOutput(CMyVSTHost& host, const std::string& name) {
    std::uint32_t frames = 1024;
    host.StopOutput();
    if (host.OpenOutput(frames, name)) host.StartOutput();
}

TEST_F(RenderThreads, PlayThroughTheNullDevice) {
    ASSERT_NE(host.dsound, nullptr);
    selectOutput(host, "null");
    ASSERT_TRUE(host.outputRunning) << host.dsound->LastErrorText();
    EXPECT_EQ(host.output, host.dsound.get());
    EXPECT_EQ(host.blockSize, 1024);
    platform::RecordingMessageTarget window;
    ASSERT_TRUE(host.StartPlayback(&window, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    host.StopPlayback();
    host.StopOutput();
    EXPECT_FALSE(host.dsound->IsPlaying());
    EXPECT_GE(host.dsound->HalvesPlayed(), 5u);
    EXPECT_GE(host.worker.accepted(), 5u);

    selectOutput(host, "no such device");
    EXPECT_FALSE(host.outputRunning);
    EXPECT_EQ(host.output, nullptr);
    selectOutput(host, "ASIO: nothing");
    EXPECT_FALSE(host.outputRunning);
}

}  // namespace
}  // namespace qvp3

namespace qvp3 {
namespace {

// A MIDI file as notation programs write it, rendered into a WAV file: the
// right hand's C D E F, then the left hand's G A B C, in quarters at 100.
TEST(RenderMidiFile, TwoHandsIntoAWavFile) {
    CMyVSTHost host;
    CNoteTracker tracker;
    ASSERT_EQ(host.LoadMidi(std::filesystem::path(QVP3_TEST_DATA_DIR) / "two_hands.mid", {}, tracker), 0);
    EXPECT_EQ(host.tickResolution, 480);
    ASSERT_EQ(host.tempoList.size(), 1u);
    EXPECT_EQ(host.tempoList[0].value, 10000u);
    host.currentSlot = host.LoadPlugIn(plugin("synth"));
    ASSERT_GE(host.currentSlot, 0);
    host.masterVolume = 1.0f;
    host.renderBlockSize = 441;

    platform::testing::TempFolder folder;
    std::atomic<int> state{0};
    ASSERT_EQ(host.RenderToWave(folder.path() / "two_hands.wav", nullptr, state), 0);
    CWaveFile wave;
    WaveFormatEx format;
    ASSERT_EQ(wave.Open(folder.path() / "two_hands.wav", &format, CWaveFile::kModeRead), S_OK);
    EXPECT_EQ(format, WaveFormatEx::pcm(44100, 2, 16));
    constexpr std::uint32_t kQuarter = 26460;  // 600 ms
    const std::uint32_t frames = wave.DataSize() / 4;
    EXPECT_GE(frames, 8 * kQuarter - 441);
    EXPECT_LE(frames, 8 * kQuarter + 2 * 441) << "the music and one silent block";
    std::vector<std::int16_t> samples(std::size_t{frames} * 2);
    std::uint32_t read = 0;
    ASSERT_EQ(wave.Read(samples.data(), frames * 4, &read), S_OK);
    const int keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
    // Both hands' controller 10 puts them in the centre; the one instrument pans them.
    const double centre = std::cos(3.14159265 / 4.0);
    for (int i = 0; i < 8; ++i) {
        const std::size_t middle = std::size_t{kQuarter} * static_cast<std::size_t>(i) + kQuarter / 2;
        EXPECT_NEAR(samples[2 * middle], keys[i] / 256.0 * centre * 32767.0, 1.0) << "note " << i;
        EXPECT_NEAR(samples[2 * middle + 1], 80 / 256.0 * centre * 32767.0, 1.0);
        const std::size_t gap = std::size_t{kQuarter} * static_cast<std::size_t>(i + 1) - 100;  // released 12.5 ms early
        EXPECT_EQ(samples[2 * gap], 0) << "after note " << i;
    }
}

// A file's controller 10 in the render: each part is heard where its pan
// puts it, at the pan's time, and panned once. The synth plays the key on
// the left and the velocity on the right and pans each channel by its
// controller 10 as the mix does (cos and sin of the angle; full level on both
// sides before any). With an instance for each track the mix pans each from
// its controller 10's frame on and the instrument never hears it. One
// instance for every track hears each part's controller 10 itself and the mix
// leaves it at full level: one pan in the mix would move every part.
TEST(RenderMidiFile, EachPartIsPannedOnceAtItsControllersTime) {
    using namespace qvp3::testing;
    struct Pan {
        std::uint32_t tick;
        int value;
    };
    struct Part {
        int channel;
        std::uint32_t from, to;  // key 60 sounds in these ticks
        std::vector<Pan> pans;
    };
    const auto events = [](const Part& part) {
        struct Event {
            std::uint32_t tick;
            int status, data1, data2;
        };
        std::vector<Event> list{{part.from, 0x90 | part.channel, 60, 100}, {part.to, 0x80 | part.channel, 60, 0}};
        for (const Pan& p : part.pans) list.push_back({p.tick, 0xB0 | part.channel, 10, p.value});
        std::stable_sort(list.begin(), list.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
        std::string out;
        std::uint32_t at = 0;
        for (const Event& e : list) {
            out += ev(e.tick - at, {e.status, e.data1, e.data2});
            at = e.tick;
        }
        return out + endOfTrack();
    };
    const auto gains = [](int pan) {
        const float angle = std::clamp((pan - 64) * 0.25f * 3.14159265f / 63.0f + 0.78539816f, 0.0f, 1.57079633f);
        return std::pair{std::cos(angle), std::sin(angle)};
    };
    const auto [left20, right20] = gains(20);
    struct Quarter {
        float left, right;  // the gains the sounding part is heard at
    };
    const struct {
        std::vector<Part> parts;
        Quarter first, second;
        const char* what;
    } cases[] = {
        {{{0, 0, 960, {{0, 0}, {480, 127}}}}, {1.0f, 0.0f}, {0.0f, 1.0f}, "a pan that moves from left to right"},
        {{{0, 0, 960, {{480, 20}}}}, {1.0f, 1.0f}, {left20, right20}, "a pan from the second quarter on"},
        {{{0, 0, 960, {{0, 64}}}}, {0.70710678f, 0.70710678f}, {0.70710678f, 0.70710678f}, "the centre"},
        {{{0, 0, 960, {}}}, {1.0f, 1.0f}, {1.0f, 1.0f}, "no pan"},
        {{{0, 0, 480, {{0, 127}}}, {1, 480, 960, {}}}, {0.0f, 1.0f}, {1.0f, 1.0f},
         "a part hard right, then a part without a pan"},
    };
    platform::testing::TempFolder folder;
    for (const auto& c : cases) {
        for (const bool ownInstances : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (ownInstances ? ", an instance for each track" : ", one instance for all"));
            std::string file = header(1, static_cast<int>(c.parts.size()) + 1, 480) + track(tempo(0, 500000) + endOfTrack());
            int pans = 0;
            for (const Part& p : c.parts) {
                file += track(events(p));
                pans += static_cast<int>(p.pans.size());
            }
            platform::testing::writeBytes(folder.path() / "panned.mid", file);
            // A new synth each time: an instrument keeps the pans it was given.
            CMyVSTHost host;
            host.masterVolume = 1.0f;
            host.renderBlockSize = 441;
            host.currentSlot = host.LoadPlugIn(plugin("synth"));
            ASSERT_GE(host.currentSlot, 0);
            CNoteTracker tracker;
            host.perTrackMode = ownInstances;
            ASSERT_EQ(host.LoadMidi(folder.path() / "panned.mid", {}, tracker), 0);
            std::vector<int> slots{host.currentSlot};
            if (ownInstances) {
                slots.clear();
                for (std::size_t t = 1; t < host.trackInfo.size(); ++t) {
                    slots.push_back(host.LoadPlugIn(plugin("synth")));
                    ASSERT_GE(slots.back(), 0);
                    host.SetTrackSlot(t, slots.back());
                }
            }
            // The mix's pans start afresh with a second run, not where the first
            // ended; one instance for all keeps what it was told, as an instrument does.
            for (int run = 1; run <= (ownInstances ? 2 : 1); ++run) {
                SCOPED_TRACE(run);
                std::atomic<int> state{0};
                ASSERT_EQ(host.RenderToWave(folder.path() / "panned.wav", nullptr, state), 0);
                int heard = 0;
                for (int slot : slots) {
                    heard += static_cast<int>(host.GetEffect(slot)->EffDispatch(vst::effVendorSpecific, vst::fourCharCode('p', 'a', 'n', 's')));
                }
                // One instance for all hears them only where the parts are panned apart.
                const bool alike = c.parts.size() == 1;
                EXPECT_EQ(heard, ownInstances || alike ? 0 : run * pans) << "controller 10 in the instruments";

                CWaveFile wave;
                ASSERT_EQ(wave.Open(folder.path() / "panned.wav", nullptr, CWaveFile::kModeRead), S_OK);
                std::vector<std::int16_t> samples(wave.DataSize() / 2);
                std::uint32_t read = 0;
                ASSERT_EQ(wave.Read(samples.data(), wave.DataSize(), &read), S_OK);
                ASSERT_GT(samples.size(), 2 * (kQuarterFrames + kQuarterFrames / 2) + 1);
                for (const int q : {0, 1}) {
                    const Quarter want = q == 0 ? c.first : c.second;
                    const std::size_t middle = q * kQuarterFrames + kQuarterFrames / 2;
                    EXPECT_NEAR(samples[2 * middle], 60 / 256.0 * want.left * 32767.0, 1.5) << "left, quarter " << q + 1;
                    EXPECT_NEAR(samples[2 * middle + 1], 100 / 256.0 * want.right * 32767.0, 1.5) << "right, quarter " << q + 1;
                }
            }
        }
    }
}

// Loud parts at the playing volume (1.9) would clip in the mix: one part
// fits the headroom the file keeps; four loud parts at once, each through its
// own instance, pass it, and the file is made below full scale.
TEST(RenderMidiFile, LoudFilesRenderWithoutClipping) {
    using namespace qvp3::testing;
    const std::string notes = ev(0, {0x90, 127, 127}) + ev(960, {0x80, 127, 0}) + endOfTrack();
    for (const int parts : {1, 4}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        CMyVSTHost host;
        EXPECT_FLOAT_EQ(host.masterVolume, 1.9f) << "the playing volume as the catalogue sets it by default";
        host.currentSlot = host.LoadPlugIn(plugin("synth"));
        ASSERT_GE(host.currentSlot, 0);
        host.renderBlockSize = 441;
        host.perTrackMode = parts > 1;
        platform::testing::TempFolder folder;
        std::string file = header(1, parts + 1, 480) + track(tempo(0, 500000) + endOfTrack());
        for (int i = 0; i < parts; ++i) file += track(notes);
        platform::testing::writeBytes(folder.path() / "loud.mid", file);
        CNoteTracker tracker;
        ASSERT_EQ(host.LoadMidi(folder.path() / "loud.mid", {}, tracker), 0);
        if (parts > 1) {
            for (std::size_t t = 1; t < host.trackInfo.size(); ++t) {
                const int slot = host.LoadPlugIn(plugin("synth"));
                ASSERT_GE(slot, 0);
                host.SetTrackSlot(t, slot);
            }
        }
        std::atomic<int> state{0};
        ASSERT_EQ(host.RenderToWave(folder.path() / "loud.wav", nullptr, state), 0);
        CWaveFile wave;
        ASSERT_EQ(wave.Open(folder.path() / "loud.wav", nullptr, CWaveFile::kModeRead), S_OK);
        std::vector<std::int16_t> samples(wave.DataSize() / 2);
        std::uint32_t read = 0;
        ASSERT_EQ(wave.Read(samples.data(), wave.DataSize(), &read), S_OK);
        ASSERT_GT(samples.size(), 2 * kQuarterFrames);
        EXPECT_GT(samples[kQuarterFrames], 10000) << "the notes sound";
        const auto clipped =
            std::count_if(samples.begin(), samples.end(), [](std::int16_t v) { return v >= 32767 || v <= -32767; });
        EXPECT_EQ(clipped, 0);
    }
}

// Played live, four loud parts at once, each through its own instance, pass
// the headroom: the output takes their peaks down instead of clipping them,
// and stays loud.
TEST(RenderMidiFile, LoudPartsPlayLiveBelowFullScale) {
    using namespace qvp3::testing;
    const std::string notes = ev(0, {0x90, 127, 127}) + ev(960, {0x80, 127, 0}) + endOfTrack();
    CMyVSTHost host;
    host.currentSlot = host.LoadPlugIn(plugin("synth"));
    ASSERT_GE(host.currentSlot, 0);
    host.SetBlockSize(441);
    host.perTrackMode = true;
    platform::testing::TempFolder folder;
    std::string file = header(1, 5, 480) + track(tempo(0, 500000) + endOfTrack());
    for (int i = 0; i < 4; ++i) file += track(notes);
    platform::testing::writeBytes(folder.path() / "loud.mid", file);
    CNoteTracker tracker;
    ASSERT_EQ(host.LoadMidi(folder.path() / "loud.mid", {}, tracker), 0);
    for (std::size_t t = 1; t < host.trackInfo.size(); ++t) {
        const int slot = host.LoadPlugIn(plugin("synth"));
        ASSERT_GE(slot, 0);
        host.SetTrackSlot(t, slot);
    }
    CaptureOutput output;
    host.output = &output;
    ASSERT_TRUE(host.StartPlayback(nullptr, false));
    for (int b = 0; b < 20; ++b) host.RenderBlock(nullptr, 441, 0, 0.0);
    host.StopPlayback();
    host.output = nullptr;
    ASSERT_EQ(output.left.size(), 8820u);
    float loudest = 0.0f;
    for (std::size_t i = 0; i < output.left.size(); ++i) loudest = std::max({loudest, std::abs(output.left[i]), std::abs(output.right[i])});
    EXPECT_LT(loudest, 1.0f) << "no sample at full scale";
    EXPECT_GT(loudest, 0.9f) << "the parts play loud";
    EXPECT_GT(output.left[4410], 0.5f);
}

}  // namespace
}  // namespace qvp3
