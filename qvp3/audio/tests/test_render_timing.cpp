// When the render host's events sound: a note sounds on the frame its time
// falls on, whatever the block length and the rate, into a WAV file and in
// real time, also a minute into the performance; a server's rate and block
// size stay with that server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "asio_fake_driver.h"
#include "fake_pcm_backend.h"
#include "platform_testing/fake_clock.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_audio/vst_render_host.h"
#include "qvp3_pipeline/wave_file.h"

namespace qvp3 {
namespace {

std::filesystem::path plugin(const std::string& name) {
    return std::filesystem::path(QVP3_TEST_PLUGIN_DIR) / (name + ".so");
}

// Two short notes at 120 to the quarter, 480 ticks to it (0.96 ticks a ms):
// one 51 ms in, one a minute in. Neither lies on a block boundary below.
constexpr std::uint32_t kEarlyTick = 49;
constexpr std::uint32_t kLateTick = 57601;
constexpr std::uint32_t kNoteTicks = 48;

void twoNotes(CNoteTracker& tracker) {
    ASSERT_TRUE(plyNoteTrackerAlloc(tracker, 1));
    auto& queue = tracker.tracks[0].queue;
    for (const auto& [tick, key] : {std::pair{kEarlyTick, 60u}, std::pair{kLateTick, 72u}}) {
        plyEventQueueAppend(queue, 0x90u | (key << 8) | (100u << 16), tick);
        plyEventQueueAppend(queue, 0x80u | (key << 8), tick + kNoteTicks);
    }
}

// The frame a tick falls on: ticks * rate / 960 at 120 and 480 ticks, truncated.
// The host plays the two notes through the test synth on its one track.
::testing::AssertionResult playsTwoNotes(CMyVSTHost& host, CNoteTracker& tracker) {
    twoNotes(tracker);
    host.tracks = &tracker;
    host.trackInfo.assign(1, VstTrack{});
    host.masterVolume = 1.0f;
    host.currentSlot = host.LoadPlugIn(plugin("synth"));
    if (host.currentSlot < 0) return ::testing::AssertionFailure() << "the synth does not load";
    return ::testing::AssertionSuccess();
}

std::uint64_t frameOf(std::uint32_t tick, std::uint32_t rate) { return std::uint64_t{tick} * rate / 960; }

// The frames where the left channel goes from silence to sound.
struct Onsets {
    std::vector<std::uint64_t> frames;
    std::uint64_t at = 0;
    bool sounding = false;
    void take(const float* left, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i, ++at) {
            const bool now = left[i] != 0.0f;
            if (now && !sounding) frames.push_back(at);
            sounding = now;
        }
    }
};

struct OnsetOutput : CBlockOutput {
    Onsets onsets;
    bool WriteRenderedBlock(std::uint32_t frames, const float* left, const float*) override {
        onsets.take(left, frames);
        return true;
    }
};

struct Timing {
    std::uint32_t block;
    std::uint32_t rate;
};

// Offline always at 44.1 kHz; the catalogue's block sizes.
TEST(RenderTiming, IntoAWavFileEachNoteSoundsOnItsFrame) {
    for (const std::uint32_t block : {441u, 256u, 1024u, 4096u}) {
        SCOPED_TRACE(block);
        CNoteTracker tracker;
        CMyVSTHost host;
        ASSERT_TRUE(playsTwoNotes(host, tracker));
        host.renderBlockSize = block;

        platform::testing::TempFolder folder;
        std::atomic<int> state{0};
        std::uint32_t lastMs = 0;
        ASSERT_EQ(host.RenderToWave(folder.path() / "notes.wav", [&](std::uint32_t ms) { lastMs = ms; }, state), 0);
        CWaveFile wave;
        ASSERT_EQ(wave.Open(folder.path() / "notes.wav", nullptr, CWaveFile::kModeRead), S_OK);
        const std::uint32_t frames = wave.DataSize() / 4;
        std::vector<std::int16_t> samples(std::size_t{frames} * 2);
        std::uint32_t read = 0;
        ASSERT_EQ(wave.Read(samples.data(), frames * 4, &read), S_OK);
        std::vector<float> left(frames);
        for (std::uint32_t i = 0; i < frames; ++i) left[i] = samples[2 * std::size_t{i}];
        Onsets onsets;
        onsets.take(left.data(), frames);
        EXPECT_EQ(onsets.frames, (std::vector<std::uint64_t>{frameOf(kEarlyTick, 44100), frameOf(kLateTick, 44100)}));
        // The progress ends at the file's length, once it is written.
        EXPECT_EQ(lastMs, static_cast<std::uint32_t>(std::uint64_t{frames} * 1000 / 44100));
    }
}

// Blocks as a device asks for them, at the rate the device plays.
TEST(RenderTiming, InRealTimeEachNoteSoundsOnItsFrame) {
    const Timing cases[] = {{441, 44100}, {256, 44100}, {1024, 44100}, {4096, 44100},
                            {256, 48000}, {1024, 48000}, {4096, 48000}};
    for (const Timing& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.block << " frames at " << c.rate);
        CNoteTracker tracker;
        CMyVSTHost host;
        ASSERT_TRUE(playsTwoNotes(host, tracker));
        // What opening a device of that block and rate sets.
        host.SetSampleRate(static_cast<float>(c.rate));
        ASSERT_TRUE(host.SetBlockSize(static_cast<std::int32_t>(c.block)));
        OnsetOutput output;
        host.output = &output;
        platform::RecordingMessageTarget window;
        ASSERT_TRUE(host.StartPlayback(&window, false));
        const std::uint64_t end = frameOf(kLateTick + kNoteTicks, c.rate) + 2 * c.block;
        for (std::uint64_t at = 0; at < end; at += c.block) {
            host.RenderBlock(nullptr, c.block, 0, static_cast<double>(at) * 1000.0 / c.rate);
        }
        host.StopPlayback();
        EXPECT_EQ(output.onsets.frames, (std::vector<std::uint64_t>{frameOf(kEarlyTick, c.rate), frameOf(kLateTick, c.rate)}));
        EXPECT_EQ(window.count(), 1u) << "the end is told";
    }
}

// A server of its own rate and block size, then a WAV render, then the PCM
// device: each plays at its own, and the plug-ins are told so.
TEST(RenderTiming, AServersRateAndBlockSizeStayWithTheServer) {
    auto server = std::make_shared<testing::FakeDriverState>();
    server->rate = 48000.0;
    server->preferred = 256;
    server->granularity = 0;
    CSpecAsioHost asio({testing::fakeDriverSource("Fake", server)});
    platform::testing::FakeClock clock;
    CMyVSTHost host(std::make_unique<CSpecDSoundOutDevice>(std::make_unique<testing::FakePcmBackend>(clock), clock));
    host.asioHost = &asio;
    CNoteTracker tracker;
    ASSERT_TRUE(playsTwoNotes(host, tracker));
    host.renderBlockSize = 4096;

    std::uint32_t frames = 4096;
    ASSERT_TRUE(host.OpenOutput(frames, "ASIO: Fake"));
    EXPECT_EQ(frames, 256u);
    EXPECT_EQ(host.sampleRate, 48000.0f);
    EXPECT_EQ(host.blockSize, 256);

    platform::testing::TempFolder folder;
    std::atomic<int> state{0};
    std::vector<std::pair<float, std::int32_t>> seen;  // rate and block size while the file renders
    ASSERT_EQ(host.RenderToWave(folder.path() / "notes.wav",
                                [&](std::uint32_t) { seen.emplace_back(host.sampleRate, host.blockSize); }, state),
              0);
    ASSERT_FALSE(seen.empty());
    for (const auto& [rate, block] : seen) {
        EXPECT_EQ(rate, 44100.0f);
        EXPECT_EQ(block, 4096);
    }
    EXPECT_EQ(host.sampleRate, 48000.0f) << "the server's again after the file";
    EXPECT_EQ(host.blockSize, 256);

    frames = 1024;
    ASSERT_TRUE(host.OpenOutput(frames, "fake"));
    EXPECT_EQ(host.sampleRate, 44100.0f);
    EXPECT_EQ(host.timeInfo.sampleRate, 44100.0);
    EXPECT_EQ(host.blockSize, 1024);
    asio.Close();
}

// A server that changes its block size while it plays: the render follows
// between two blocks, and the notes stay on their frames.
TEST(RenderTiming, AServerThatChangesItsBlockSizeWhilePlayingIsFollowed) {
    auto server = std::make_shared<testing::FakeDriverState>();
    server->inputs = 0;  // record 0 is the left output
    server->rate = 48000.0;
    server->preferred = 256;
    server->granularity = 0;
    CSpecAsioHost asio({testing::fakeDriverSource("Fake", server)});
    CMyVSTHost host;
    host.asioHost = &asio;
    asio.SetRenderWorker(&host.worker);
    CNoteTracker tracker;
    ASSERT_TRUE(playsTwoNotes(host, tracker));
    std::uint32_t frames = 256;
    ASSERT_TRUE(host.OpenOutput(frames, "ASIO: Fake"));
    host.StartOutput();
    platform::RecordingMessageTarget window;
    ASSERT_TRUE(host.StartPlayback(&window, false));

    // 256 frames, 1,024 from before the first note, 4,096 on to the end.
    Onsets onsets;
    std::vector<float> left;
    const std::uint64_t end = frameOf(kLateTick + kNoteTicks, 48000) + 8192;
    int half = 0;
    for (std::uint64_t at = 0; at < end; at += static_cast<std::uint64_t>(server->bufferSize)) {
        if (at == 1024) {
            ASSERT_TRUE(server->changeBufferSize(1024));
        }
        if (at == 4096) {
            ASSERT_TRUE(server->changeBufferSize(4096));
        }
        ASSERT_TRUE(server->bufferSwitch(half, true));
        const auto n = static_cast<std::size_t>(server->bufferSize);
        const auto* samples = reinterpret_cast<const std::int32_t*>(server->buffer(0, half));
        left.assign(samples, samples + n);
        onsets.take(left.data(), static_cast<std::uint32_t>(n));
        half ^= 1;
    }
    host.StopPlayback();
    EXPECT_EQ(host.blockSize, 4096) << "the plug-ins are told the server's block size";
    EXPECT_EQ(onsets.frames, (std::vector<std::uint64_t>{frameOf(kEarlyTick, 48000), frameOf(kLateTick, 48000)}));
    EXPECT_EQ(window.count(), 1u) << "the end is told";

    // A size the plug-ins cannot take is refused: the server's driver stops the output then.
    EXPECT_FALSE(server->changeBufferSize(kVstMaxBlockFrames + 1));
    EXPECT_EQ(host.blockSize, 4096);
    host.StopOutput();
    asio.Close();
}

}  // namespace
}  // namespace qvp3
