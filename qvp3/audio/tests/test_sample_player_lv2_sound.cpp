// LV2 instruments a Debian user has (the package mda-lv2, which scripts/setup
// installs) played and rendered by the sample player, measured in what they
// give: no note of a stopped or cancelled performance sounds under the next
// one, the pan of a track is heard, and a loud chord keeps below full scale.
// Skipped with a message where the package is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/message_target.h"
#include "platform/settings_store.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_audio/sample_player.h"
#include "qvp3_audio/wave_render_adapter.h"
#include "qvp3_pipeline/wave_file.h"
#include "wave_samples.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Hive;

// One MIDI event of a test file: its tick (480 to the quarter, 120 to the
// minute: 960 ticks a second) and its bytes.
struct Ev {
    std::uint32_t tick;
    std::vector<std::uint8_t> bytes;
};

void putVarLen(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while ((v >>= 7) != 0) buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n > 0) out.push_back(buf[--n]);
}

// A format 0 file of the events (in order of their ticks).
fs::path writeMidi(const fs::path& path, const std::vector<Ev>& events) {
    std::vector<std::uint8_t> track = {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20};  // 500000 us to the quarter
    std::uint32_t last = 0;
    for (const Ev& e : events) {
        putVarLen(track, e.tick - last);
        last = e.tick;
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }
    track.insert(track.end(), {0, 0xFF, 0x2F, 0});
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(track.size() >> shift));
    file.insert(file.end(), track.begin(), track.end());
    platform::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    return path;
}

// Notes of the keys from tick `on` to tick `off` at the velocity.
void addChord(std::vector<Ev>& events, std::uint32_t on, std::uint32_t off, std::initializer_list<int> keys,
              int velocity) {
    for (int k : keys) events.push_back({on, {0x90, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(velocity)}});
    for (int k : keys) events.push_back({off, {0x80, static_cast<std::uint8_t>(k), 0}});
}

using testing::waveSamples;

// Every block the player hands its PCM device, kept for the test.
struct RecordingPcm : CSpecDSoundOutDevice {
    std::mutex lock;
    std::vector<float> left, right;
    bool WriteRenderedBlock(std::uint32_t frames, const float* l, const float* r) override {
        {
            std::lock_guard guard(lock);
            left.insert(left.end(), l, l + frames);
            right.insert(right.end(), r, r + frames);
        }
        return CSpecDSoundOutDevice::WriteRenderedBlock(frames, l, r);
    }
    std::size_t frames() {
        std::lock_guard guard(lock);
        return left.size();
    }
    void clear() {
        std::lock_guard guard(lock);
        left.clear();
        right.clear();
    }
    // Waits (generously) until the device has been given that many frames.
    bool waitForFrames(std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (frames() < n) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // The RMS of the first n frames of both channels, in steps of 16 bits.
    double rms(std::size_t n) {
        std::lock_guard guard(lock);
        n = std::min(n, left.size());
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += double{left[i]} * left[i] + double{right[i]} * right[i];
        return n == 0 ? 0.0 : std::sqrt(sum / (2.0 * static_cast<double>(n))) * 32767.0;
    }
};

// A catalogue that lists the Debian package's instruments, and a player on a recording device.
struct Lv2Sound : ::testing::Test {
    platform::testing::TempFolder folder;
    platform::SettingsStore store{folder.path() / "config"};
    std::unique_ptr<CPlugInCatalog> cat;
    platform::RecordingMessageTarget mainWindow;
    RecordingPcm* device = nullptr;
    std::unique_ptr<CSamplePlayer> player;

    void SetUp() override {
        auto world = std::make_shared<CLv2World>();
        if (world->FindPlugin("http://drobilla.net/plugins/mda/Piano") == nullptr) {
            GTEST_SKIP() << "the Debian package mda-lv2 is not installed";
        }
        platform::SettingsKey program = store.createKey(Hive::User, platform::kProgramSettingsKey);
        for (const char* name : {"MDA Piano", "MDA DX10", "MDA ePiano", "MDA JX10"}) program.writeString(name, "1");
        cat = std::make_unique<CPlugInCatalog>(store, folder.path(), QVP3_VST_PROBE);
        cat->lv2World = world;
        ASSERT_EQ(cat->EnumSoftSynths(), 0u);
        cat->blockSize = 1024;
        auto pcm = std::make_unique<RecordingPcm>();
        device = pcm.get();
        player = std::make_unique<CSamplePlayer>(*cat, &mainWindow, nullptr, std::move(pcm));
        player->SetOutputName("null");
    }
    SampleInstrumentRequest request(const std::string& name) {
        SampleInstrumentRequest r;
        r.entry = cat->FindInstrument(name);
        return r;
    }
    // Loud notes held for 8 s, to be stopped in the middle.
    fs::path heldChord() {
        std::vector<Ev> events;
        addChord(events, 0, 8 * 960, {48, 55, 60, 64, 67}, 127);
        return writeMidi(folder.path() / "held.mid", events);
    }
    // Silence for 2.5 s, then one note.
    fs::path lateNote() {
        std::vector<Ev> events;
        addChord(events, 2400, 2880, {72}, 100);
        return writeMidi(folder.path() / "late.mid", events);
    }
    // Plays the late note's file and gives the RMS of its first 1.9 s (silence there).
    double rmsOfTheSilentStart(const SampleInstrumentRequest& r) {
        device->clear();
        player->SetMidiFile(lateNote());
        EXPECT_EQ(player->Start(r), S_OK) << player->Message();
        const std::size_t frames = static_cast<std::size_t>(1.9 * 44100);
        EXPECT_TRUE(device->waitForFrames(frames));
        player->Stop();
        return device->rms(frames);
    }
};

class Lv2StopEndsTheNotes : public Lv2Sound, public ::testing::WithParamInterface<const char*> {};

// Play, Stop in the middle of the notes, Play again on the same instance:
// the new performance starts in silence.
TEST_P(Lv2StopEndsTheNotes, AStopMidNoteLeavesNothingUnderTheNextPlay) {
    const SampleInstrumentRequest r = request(GetParam());
    ASSERT_GE(r.entry, 0);
    ASSERT_EQ(player->SelectInstrument(r, false), kSelectOk) << player->Message();
    player->SetMidiFile(heldChord());
    const HRESULT started = player->Start(r);
    if (started != S_OK && player->OutputFailed()) GTEST_SKIP() << "ALSA's null device: " << player->Message();
    ASSERT_EQ(started, S_OK) << player->Message();
    ASSERT_TRUE(device->waitForFrames(22050));
    EXPECT_GT(device->rms(22050), 100.0) << "the chord sounds";
    ASSERT_EQ(player->Stop(), S_OK);
    EXPECT_LT(rmsOfTheSilentStart(r), 1.0);
}

// A render into a file cancelled in the middle of the notes, then Play.
TEST_P(Lv2StopEndsTheNotes, ACancelledRenderLeavesNothingUnderTheNextPlay) {
    ProjectEntry entry;
    entry.SamplePlayer = GetParam();
    SamplePlayerWaveRenderer renderer(*player, *cat);
    std::atomic<int> state{0};
    const int result = renderer.render(entry, heldChord(), folder.path() / "held.wav",
                                       [&](std::uint32_t ms) {
                                           if (ms >= 1000) state = kRenderCancelState;
                                       },
                                       state);
    ASSERT_EQ(result, kRenderCancelled) << player->Message();
    const SampleInstrumentRequest r = request(GetParam());
    ASSERT_EQ(player->entry(), r.entry) << "the rendered instance plays on";
    ASSERT_TRUE(player->ready());
    device->clear();
    player->SetMidiFile(lateNote());
    const HRESULT started = player->Start(r);
    if (started != S_OK && player->OutputFailed()) GTEST_SKIP() << "ALSA's null device: " << player->Message();
    ASSERT_EQ(started, S_OK) << player->Message();
    const std::size_t frames = static_cast<std::size_t>(1.9 * 44100);
    ASSERT_TRUE(device->waitForFrames(frames));
    player->Stop();
    EXPECT_LT(device->rms(frames), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Mda, Lv2StopEndsTheNotes, ::testing::Values("MDA Piano", "MDA DX10", "MDA ePiano", "MDA JX10"),
                         [](const auto& p) { return std::string(p.param).substr(4); });

// Full-scale samples of a file: clipped, or as loud as a clipped one.
std::size_t fullScale(const std::vector<std::int16_t>& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](std::int16_t v) { return v >= 32767 || v <= -32767; }));
}

int peakOf(const std::vector<std::int16_t>& s) {
    int peak = 0;
    for (std::int16_t v : s) peak = std::max(peak, std::abs(int{v}));
    return peak;
}

// Both hands' dense chords, fortissimo, at the program's own volume: the
// file is loud and not one sample reaches full scale.
TEST_F(Lv2Sound, ADenseFortissimoChordRendersBelowFullScale) {
    std::vector<Ev> events;
    addChord(events, 0, 1920, {36, 43, 48, 52, 55, 60, 64, 67, 72, 76}, 127);
    addChord(events, 1920, 3840, {38, 45, 50, 53, 57, 62, 65, 69, 74, 77}, 127);
    const fs::path midi = writeMidi(folder.path() / "chords.mid", events);
    EXPECT_GT(cat->vstVolume, 1.0f) << "the program's volume is above full level";
    for (const char* name : {"MDA Piano", "MDA DX10"}) {
        ProjectEntry entry;
        entry.SamplePlayer = name;
        SamplePlayerWaveRenderer renderer(*player, *cat);
        const fs::path wav = folder.path() / "chords.wav";
        ASSERT_EQ(renderer.render(entry, midi, wav, {}, std::atomic<int>{0}), 0) << player->Message();
        const std::vector<std::int16_t> s = waveSamples(wav);
        ASSERT_GT(s.size(), 4u * 44100u) << name;
        EXPECT_EQ(fullScale(s), 0u) << name << ": of " << s.size() << " samples";
        EXPECT_GT(peakOf(s), 16000) << name << ": the chords are loud";
    }
}

// The same chords played live at the program's volume: the device is given
// nothing at full scale, and the chords are loud.
TEST_F(Lv2Sound, ADenseFortissimoChordPlaysBelowFullScale) {
    std::vector<Ev> events;
    addChord(events, 0, 960, {36, 43, 48, 52, 55, 60, 64, 67, 72, 76}, 127);
    player->SetMidiFile(writeMidi(folder.path() / "chord.mid", events));
    const SampleInstrumentRequest r = request("MDA Piano");
    ASSERT_EQ(player->SelectInstrument(r, false), kSelectOk) << player->Message();
    const HRESULT started = player->Start(r);
    if (started != S_OK && player->OutputFailed()) GTEST_SKIP() << "ALSA's null device: " << player->Message();
    ASSERT_EQ(started, S_OK) << player->Message();
    ASSERT_TRUE(device->waitForFrames(44100));
    player->Stop();
    std::lock_guard guard(device->lock);
    float loudest = 0.0f;
    for (std::size_t i = 0; i < device->left.size(); ++i) {
        loudest = std::max({loudest, std::abs(device->left[i]), std::abs(device->right[i])});
    }
    EXPECT_LT(loudest, 1.0f) << "no sample at full scale";
    EXPECT_GT(loudest, 0.5f) << "the chord is loud";
}

// The RMS of the left and of the right channel over frames from..to, in steps of 16 bits.
std::pair<double, double> channelRms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    double l = 0.0, r = 0.0;
    to = std::min(to, s.size() / 2);
    for (std::size_t i = from; i < to; ++i) {
        const double a = s[2 * i], b = s[2 * i + 1];
        l += a * a;
        r += b * b;
    }
    const double n = to > from ? static_cast<double>(to - from) : 1.0;
    return {std::sqrt(l / n), std::sqrt(r / n)};
}

// A file of one part whose controller 10 (the Panorama page's) is heard
// through instruments that ignore it: the host pans what the instance gives,
// by the law the sample library's tracks are panned by.
TEST_F(Lv2Sound, ThePanOfAPartIsHeardThroughInstrumentsThatIgnoreIt) {
    for (const char* name : {"MDA Piano", "MDA JX10", "MDA DX10"}) {
        SCOPED_TRACE(name);
        std::pair<double, double> unpanned;
        for (const int pan : {-1, 0, 64, 127}) {
            SCOPED_TRACE(pan);
            std::vector<Ev> events;
            if (pan >= 0) events.push_back({0, {0xB0, 10, static_cast<std::uint8_t>(pan)}});
            addChord(events, 0, 960, {48, 60, 64, 67}, 90);
            const fs::path midi = writeMidi(folder.path() / "panned.mid", events);
            ProjectEntry entry;
            entry.SamplePlayer = name;
            SamplePlayerWaveRenderer renderer(*player, *cat);
            const fs::path wav = folder.path() / "panned.wav";
            ASSERT_EQ(renderer.render(entry, midi, wav, {}, std::atomic<int>{0}), 0) << player->Message();
            const auto [left, right] = channelRms(waveSamples(wav), 4410, 44100);
            if (pan < 0) {
                unpanned = {left, right};
                EXPECT_GT(left, 100.0);
                EXPECT_GT(right, 100.0);
            } else if (pan == 0) {
                EXPECT_NEAR(left, unpanned.first, unpanned.first * 0.05);
                EXPECT_LT(right, 1.0);
            } else if (pan == 127) {
                EXPECT_LT(left, 1.0);
                EXPECT_NEAR(right, unpanned.second, unpanned.second * 0.05);
            } else {
                EXPECT_NEAR(left, unpanned.first * 0.7071, unpanned.first * 0.05);
                EXPECT_NEAR(right, unpanned.second * 0.7071, unpanned.second * 0.05);
            }
        }
    }
}

}  // namespace
}  // namespace qvp3
