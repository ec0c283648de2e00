// The sample player: the synth test plug-in (VST) and our LV2 tone instrument
// (left and right = 0.25 x velocity / 127 x gain while a key is held) play and
// render MIDI entries; setups are saved and loaded back, refused when saved
// for another instrument or damaged; an instrument that cannot be set up
// leaves the player without one. The instrument's window is the shell's: a
// fake stands in for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/message_target.h"
#include "platform/settings_store.h"
#include "platform/text.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_audio/sample_player.h"
#include "qvp3_audio/wave_render_adapter.h"
#include "qvp3_pipeline/wave_file.h"
#include "lv2/holding_instruments.h"
#include "wave_samples.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Hive;

// Catalogue name of the synth test plug-in. SetUp writes it as a program setting and
// FindInstrument looks the instrument up by it.
constexpr const char* kSynth = "[VST]qvp3 tests: qvp3 synth";
constexpr const char* kTone = "qvp3 tone";
// Used as a stride in frames. The render tests find the middle of note n at kQuarter * n +
// kQuarter / 2, and eight of them cover the eight notes they check.
constexpr std::size_t kQuarter = 26460;  // 600 ms at 100 to the quarter

// Records each call as text so a test can compare the order of close, editor and pages calls.
// Setting opens to false makes every open fail, so the failure path can be driven.
struct FakeWindow : CSamplePlayerWindow {
    bool opens = true;
    std::vector<std::string> calls;
    bool OpenEditor(CVSTHost&, int slot) override {
        calls.push_back("editor " + std::to_string(slot));
        return opens;
    }
    bool OpenPages(CDxLv2Filter& instrument) override {
        calls.push_back("pages " + instrument.Name());
        return opens;
    }
    void Close() override { calls.push_back("close"); }
};

// Keeps the text of every message box and answers OK, so no test waits on a dialog and each can
// check what the user was told.
struct TellingShell : BasicShell {
    std::vector<std::string> boxes;
    int appTextBox(std::string_view text, int, int) override {
        boxes.emplace_back(text);
        return kIdOk;
    }
};

// Each test gets a fresh temporary folder, settings store, catalogue and player. The settings are
// written before the catalogue is made from the store, and the player is made last, on the
// finished catalogue.
struct SamplePlayer : ::testing::Test {
    platform::testing::TempFolder folder;
    platform::SettingsStore store{folder.path() / "config"};
    std::unique_ptr<CPlugInCatalog> cat;
    platform::RecordingMessageTarget mainWindow;
    TellingShell shell;
    std::unique_ptr<CSamplePlayer> player;
    int synth = -1;
    int tone = -1;

    void SetUp() override {
        platform::SettingsKey program = store.createKey(Hive::User, platform::kProgramSettingsKey);
        // The synth is registered with the path of its shared object. The tone's value carries no
        // path; the LV2 world set up below is given the test bundle instead.
        program.writeString(kSynth, "1|" + (fs::path(QVP3_TEST_PLUGIN_DIR) / "synth.so").string());
        program.writeString(kTone, "1");
        program.writeString("[EFF]qvp3 gain", (fs::path(QVP3_TEST_PLUGIN_DIR) / "gain.so").string());
        cat = std::make_unique<CPlugInCatalog>(store, folder.path(), QVP3_VST_PROBE);
        cat->lv2World = std::make_shared<CLv2World>(std::vector<fs::path>{QVP3_TEST_LV2_BUNDLE}, false);
        // The tests need a result of 0 here before the effect is loaded and any instrument is
        // looked up.
        ASSERT_EQ(cat->EnumSoftSynths(), 0u);
        cat->LoadReverbEffect();
        // Both volumes are set to 1 so that the expected levels in the render tests need no volume
        // factor.
        cat->vstVolume = 1.0f;
        cat->vstHost->masterVolume = 1.0f;
        cat->vstHost->renderBlockSize = 441;
        synth = cat->FindInstrument(kSynth);
        tone = cat->FindInstrument(kTone);
        // Fails early if either instrument is missing from the catalogue, since every test uses
        // both indices.
        ASSERT_GE(synth, 0);
        ASSERT_GE(tone, 0);
        player = std::make_unique<CSamplePlayer>(*cat, &mainWindow, &shell);
    }
    // Builds a request for a catalogue index. An empty setup is the default, and the setup is
    // moved into the request.
    static SampleInstrumentRequest request(int entry, SamplerSetup setup = {}) {
        SampleInstrumentRequest r;
        r.entry = entry;
        r.setup = std::move(setup);
        return r;
    }
    // A MIDI file of one note of key 60, velocity 100, 100 ms long.
    fs::path shortMidi() {
        const std::vector<std::uint8_t> bytes = {
            'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,  // format 0, one track, 480
            'M', 'T', 'r', 'k', 0, 0, 0, 19, 0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20,  // 500000 us
            0, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0};
        // Every call rewrites the same file in the temporary folder and returns its path.
        const fs::path path = folder.path() / "short.mid";
        platform::writeFileAtomically(path,
                                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return path;
    }
};

using testing::waveSamples;

// --- playing and rendering ---------------------------------------------------------

// The real-time tests run on the render worker and the device's thread.
using SamplePlayerThreads = SamplePlayer;

// Uses the VST host's own output on ALSA's null device. The test passes only if the end of
// playback reaches the main window as its first message within 10 s.
TEST_F(SamplePlayerThreads, TheSynthPlaysAMidiEntryIntoTheNullDeviceAndTheEndReachesTheMainWindow) {
    ASSERT_EQ(player->SelectInstrument(request(synth), false), kSelectOk) << player->Message();
    std::uint32_t frames = 441;
    // StartOutput runs only after the output opened. The skip below checks outputRunning, so a
    // failed open and a failed start both skip the test.
    if (cat->vstHost->OpenOutput(frames, "null")) cat->vstHost->StartOutput();
    if (!cat->vstHost->outputRunning) GTEST_SKIP() << "ALSA's null device does not open";
    player->SetMidiFile(shortMidi());
    ASSERT_EQ(player->Start(request(synth)), S_OK);
    EXPECT_TRUE(cat->vstHost->playing());
    ASSERT_TRUE(mainWindow.waitForCount(1, 10s));
    EXPECT_EQ(mainWindow.messages()[0].msg, WM_PLAYBACK_ENDED);
    EXPECT_EQ(player->Stop(), S_OK);
    EXPECT_FALSE(cat->vstHost->playing());
    cat->vstHost->StopOutput();
}

// The master effect halves what it gets (0.25 x 2): nothing, then at half.
class SamplePlayerRender : public SamplePlayer, public ::testing::WithParamInterface<bool> {};

TEST_P(SamplePlayerRender, AnLv2InstrumentRendersAMidiFileWithSoundWhereTheNotesAre) {
    // True names the gain effect as the entry's master effect, so the expected level is halved
    // once more.
    const bool effect = GetParam();
    ProjectEntry entry;
    entry.SamplePlayer = kTone;
    if (effect) {
        entry.Reverb = "qvp3 gain";
        entry.ReverbType = 0;
    }
    SamplePlayerWaveRenderer renderer(*player, *cat);
    const fs::path wav = folder.path() / "scale.wav";
    // A cancel state of 0 lets the render run to its end, and render returns 0 on success. The
    // progress callback keeps the last millisecond count it was given.
    const std::atomic<int> cancel{0};
    std::uint32_t reported = 0;
    ASSERT_EQ(renderer.render(entry, fs::path(QVP3_TEST_DATA_DIR) / "two_hands.mid", wav,
                              [&](std::uint32_t ms) { reported = ms; }, cancel),
              0)
        << player->Message();
    const std::vector<std::int16_t> s = waveSamples(wav);
    const std::size_t frames = s.size() / 2;
    // 8 * 26460 = 211680 frames at least, one quarter for each note checked below.
    ASSERT_GE(frames, 8 * kQuarter);
    // Eight quarters at 600 ms each give 4800 ms, so the progress must have reached the end of the
    // notes.
    EXPECT_GE(reported, 4800u);
    // At half the full level: the file keeps headroom. Both hands' controller
    // 10 puts them in the centre, which the host pans the tone (which ignores it) to.
    const float centre = audPanGains(64).first;
    // The expected sample is 0.25 x 80 / 127 x the centre gain x the effect's 0.5 (when used) x
    // the 0.5 headroom x 32767, truncated the way the file's samples are. The factors are kept in
    // float until the last multiplication.
    const auto level = static_cast<std::int16_t>(
        std::trunc(0.25f * 80.0f / 127.0f * centre * (effect ? 0.5f : 1.0f) * 0.5f * 32767.0));
    for (std::size_t n = 0; n < 8; ++n) {
        // For n = 2: 2 x 26460 + 13230 = 66150. Frames are interleaved, so the left sample is at 2
        // * middle and the right at 2 * middle + 1.
        const std::size_t middle = kQuarter * n + kQuarter / 2;
        EXPECT_EQ(s[2 * middle], level) << "note " << n;
        EXPECT_EQ(s[2 * middle + 1], level) << "note " << n;
        // For n = 0 this is frame 26260, 200 frames before the second note begins, after the first
        // has ended.
        const std::size_t gap = kQuarter * (n + 1) - 200;  // between two notes
        EXPECT_EQ(s[2 * gap], 0) << "after note " << n;
    }
    EXPECT_EQ(s[2 * (frames - 1)], 0) << "silence after the music";
    // After render returns, the player must no longer report that it is rendering into a file.
    EXPECT_FALSE(player->renderingToFile());
}

// Runs the test once without the master effect (false) and once with it (true).
INSTANTIATE_TEST_SUITE_P(MasterEffect, SamplePlayerRender, ::testing::Bool());

// The instrument plays in blocks of the catalogue's size: the render, which
// writes whole blocks, is a whole number of them long.
TEST_F(SamplePlayer, AnLv2InstrumentRendersInBlocksOfTheCataloguesSize) {
    ProjectEntry entry;
    entry.SamplePlayer = kTone;
    // A new renderer is made after each block size is set, and the same file is written again each
    // time.
    for (const std::uint32_t size : {1024u, 4096u}) {
        cat->blockSize = size;
        SamplePlayerWaveRenderer renderer(*player, *cat);
        const fs::path wav = folder.path() / "blocks.wav";
        // No progress callback is given, and a temporary atomic of 0 means no cancel.
        ASSERT_EQ(renderer.render(entry, shortMidi(), wav, {}, std::atomic<int>{0}), 0) << player->Message();
        const std::size_t frames = waveSamples(wav).size() / 2;
        ASSERT_GT(frames, 0u);
        EXPECT_EQ(frames % size, 0u) << frames << " frames in blocks of " << size;
    }
}

// A plain piano file through the piano of the Debian package mda-lv2 (which
// scripts/setup installs), at the program's own volume: no sample of the
// file is clipped (it keeps headroom; the normaliser sets its level), and the
// file lasts until the last note's release has died away.
TEST(SamplePlayerPiano, APianoRenderKeepsHeadroomAndLastsUntilTheLastNotesRelease) {
    // This test is skipped unless the piano is found in the default LV2 world.
    constexpr const char* kPianoUri = "http://drobilla.net/plugins/mda/Piano";
    const auto world = std::make_shared<CLv2World>();
    if (world->FindPlugin(kPianoUri) == nullptr) GTEST_SKIP() << "the Debian package mda-lv2 is not installed";
    platform::testing::TempFolder folder;
    platform::SettingsStore store{folder.path() / "config"};
    store.createKey(Hive::User, platform::kProgramSettingsKey).writeString("MDA Piano", "1");
    CPlugInCatalog cat(store, folder.path(), QVP3_VST_PROBE);
    cat.lv2World = world;
    ASSERT_EQ(cat.EnumSoftSynths(), 0u);
    ASSERT_GE(cat.FindInstrument("MDA Piano"), 0);
    // The test depends on a program volume above 1, which without headroom would push loud chords
    // past full scale.
    EXPECT_GT(cat.vstVolume, 1.0f) << "the program's volume is above full level";
    // This player has neither a main window nor a shell.
    CSamplePlayer player(cat, nullptr, nullptr);
    ProjectEntry entry;
    entry.SamplePlayer = "MDA Piano";
    SamplePlayerWaveRenderer renderer(player, cat);
    const fs::path wav = folder.path() / "piano.wav";
    ASSERT_EQ(renderer.render(entry, fs::path(QVP3_TEST_DATA_DIR) / "two_hands.mid", wav, {}, std::atomic<int>{0}), 0)
        << player.Message();
    const std::vector<std::int16_t> s = waveSamples(wav);
    std::size_t clipped = 0;
    int peak = 0;
    for (std::int16_t v : s) {
        // A sample at or beyond plus or minus 32767 counts as clipped. peak keeps the largest
        // magnitude seen.
        clipped += v >= 32767 || v <= -32767 ? 1 : 0;
        peak = std::max(peak, std::abs(int{v}));
    }
    EXPECT_EQ(clipped, 0u) << "of " << s.size() << " samples";
    EXPECT_GT(peak, 3000) << "the piano sounds";
    // The last note ends 12.5 ms before 4.8 s; its release follows, then silence.
    const std::size_t frames = s.size() / 2;
    // 8 x 26460 - 551 = 211129, the frame of the last note-off.
    const std::size_t lastOff = 8 * kQuarter - 551;
    ASSERT_GT(frames, lastOff + 441);
    int release = 0;
    // Scans frames 100 to 441 after the note-off, both channels, so the index runs over twice the
    // frame range.
    for (std::size_t i = 2 * (lastOff + 100); i < 2 * (lastOff + 441); ++i) release = std::max(release, std::abs(int{s[i]}));
    EXPECT_GT(release, 0) << "the release of the last note is in the file";
    // The last 100 frames, both channels, must all be zero.
    for (std::size_t i = 2 * (frames - 100); i < 2 * frames; ++i) ASSERT_EQ(s[i], 0) << "the file ends in silence";
}

// The synth: left = key / 128, right = velocity / 128 while a note sounds.
TEST_F(SamplePlayer, AVstEntryRendersThroughTheHostWithItsStoredSetup) {
    ProjectEntry entry;
    entry.SamplePlayer = kSynth;
    // The entry carries a setup named for the synth, flagged as a VST chunk, with the data {7, 7}.
    // The end of the test checks that this data reached the plug-in.
    samplerSetupToEntry({u"qvp3 synth", 1, {7, 7}}, entry);
    SamplePlayerWaveRenderer renderer(*player, *cat);
    const fs::path wav = folder.path() / "synth.wav";
    ASSERT_EQ(renderer.render(entry, fs::path(QVP3_TEST_DATA_DIR) / "two_hands.mid", wav, {}, std::atomic<int>{0}), 0)
        << player->Message();
    const std::vector<std::int16_t> s = waveSamples(wav);
    ASSERT_GE(s.size() / 2, 8 * kQuarter);
    constexpr int kKeys[] = {60, 62, 64, 65, 67, 69, 71, 72};
    // Both hands are panned to the centre (controller 10 = 64); the file keeps half as headroom.
    const auto level = [](int value) {
        const float centre = std::cos(3.14159265f / 4.0f);
        return static_cast<std::int16_t>(std::trunc(static_cast<double>(static_cast<float>(value) / 128.0f * centre * 0.5f) * 32767.0));
    };
    for (std::size_t n = 0; n < 8; ++n) {
        const std::size_t middle = kQuarter * n + kQuarter / 2;
        EXPECT_EQ(s[2 * middle], level(kKeys[n])) << "note " << n;
        // The right channel follows the velocity, 80 for every note of this file.
        EXPECT_EQ(s[2 * middle + 1], level(80)) << "note " << n;
    }
    // The synth instance sits in the host slot the catalogue records for the synth.
    CEffect* plugIn = cat->vstHost->GetEffect(cat->instruments[static_cast<std::size_t>(synth)].hostSlot);
    EXPECT_EQ(plugIn->GetChunk(false), (std::vector<std::uint8_t>{7, 7})) << "the entry's setup";
}

TEST_F(SamplePlayer, ARenderCancelledOrOfAnInstrumentThatIsMissingLeavesTheTargetAlone) {
    const fs::path wav = folder.path() / "kept.wav";
    // A three-byte file already at the target shows whether a failed render touched it.
    platform::writeFileAtomically(wav, "abc");
    SamplePlayerWaveRenderer renderer(*player, *cat);
    ProjectEntry entry;
    entry.SamplePlayer = kTone;
    // The cancel state is set from the start, so the render must stop with kRenderCancelled and
    // write nothing.
    const std::atomic<int> cancel{kRenderCancelState};
    EXPECT_EQ(renderer.render(entry, fs::path(QVP3_TEST_DATA_DIR) / "two_hands.mid", wav, {}, cancel),
              kRenderCancelled);
    EXPECT_EQ(fs::file_size(wav), 3u);
    entry.SamplePlayer = "no such instrument";
    // An instrument name the catalogue does not know gives kWaveSamplerFailed, and the file keeps
    // its three bytes.
    EXPECT_EQ(renderer.render(entry, fs::path(QVP3_TEST_DATA_DIR) / "two_hands.mid", wav, {}, std::atomic<int>{0}),
              kWaveSamplerFailed);
    EXPECT_EQ(fs::file_size(wav), 3u);
}

// An instrument that keeps sounding after a cancelled render is made anew;
// when no new instance can be made the player says so and is not ready, and
// the next render selects the instrument again instead of failing unheard.
TEST_F(SamplePlayer, AnInstrumentThatCannotBeMadeSilentAgainLeavesThePlayerNotReady) {
    const testing::HoldingLv2Instruments holding;
    SamplePlayerWaveRenderer renderer(*player, *cat);
    ProjectEntry entry;
    entry.SamplePlayer = kTone;
    const fs::path midi = fs::path(QVP3_TEST_DATA_DIR) / "two_hands.mid";
    std::atomic<int> state{0};
    // Ignores progress before 500 ms. From then on it refuses new instances and sets the cancel
    // state, so the cancel lands while notes sound.
    const auto cancelInTheNotes = [&state](std::uint32_t ms) {
        if (ms < 500) return;
        testing::HoldingLv2Instruments::refuse(true);
        state = kRenderCancelState;
    };
    ASSERT_EQ(renderer.render(entry, midi, folder.path() / "a.wav", cancelInTheNotes, state), kRenderCancelled);
    // After the cancelled render the player is not ready and has a message for the user.
    EXPECT_FALSE(player->ready());
    EXPECT_FALSE(player->Message().empty());

    // New instances are allowed again and the cancel state is cleared. The next render must select
    // the instrument anew and succeed.
    testing::HoldingLv2Instruments::refuse(false);
    state = 0;
    EXPECT_EQ(renderer.render(entry, midi, folder.path() / "b.wav", {}, state), 0) << player->Message();
    EXPECT_TRUE(player->ready());
}

// --- setups ------------------------------------------------------------------------

TEST_F(SamplePlayer, AVstSetupIsSavedAndLoadedBackIdentically) {
    ASSERT_EQ(player->SelectInstrument(request(synth), false), kSelectOk);
    const SamplerSetup saved = player->SaveSamplerSetup(synth);
    // The data the synth holds before anything changes it.
    EXPECT_EQ(saved.data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(platform::utf16ToUtf8(saved.name), "qvp3 synth");
    EXPECT_EQ(saved.isVstChunk, 1);
    // Through the project's form and back, then into the plug-in after it changed.
    ProjectEntry entry;
    samplerSetupToEntry(saved, entry);
    // A setup written into an entry and read back out must compare equal.
    EXPECT_EQ(samplerSetupFromEntry(entry), saved);
    CEffect* plugIn = cat->vstHost->GetEffect(cat->instruments[static_cast<std::size_t>(synth)].hostSlot);
    // The chunk is overwritten so that loading the setup back can be seen to restore it.
    plugIn->SetChunk(std::vector<std::uint8_t>{9}, false);
    ASSERT_EQ(player->SelectInstrument(request(synth, samplerSetupFromEntry(entry)), false), kSelectOk);
    EXPECT_TRUE(player->setupLoaded());
    EXPECT_EQ(plugIn->GetChunk(false), saved.data);
}

TEST_F(SamplePlayer, AnLv2SetupIsSavedThroughItsSetupFileAndLoadedBackIdentically) {
    ASSERT_EQ(player->SelectInstrument(request(tone), false), kSelectOk) << player->Message();
    ASSERT_TRUE(player->instrument()->SetControl("gain", 0.5f));
    // A setup file of the same name beside it is the user's: saving leaves it alone.
    player->SetSetupFile(folder.path() / "entry");
    platform::writeFileAtomically(folder.path() / "entry.qvpp", "the user's");
    const SamplerSetup saved = player->SaveSamplerSetup(tone);
    // "the user's" is 10 bytes long, and the file still has 10 after the save, so saving wrote no
    // file of that name.
    EXPECT_EQ(fs::file_size(folder.path() / "entry.qvpp"), 10u);
    EXPECT_EQ(saved.isVstChunk, 0);
    EXPECT_EQ(platform::utf16ToUtf8(saved.name), kTone);
    // The data is a setup file with the instrument's "SPSetup" stream.
    std::vector<std::uint8_t> stream;
    // The setup's data must contain a setup stream that spSetupStreamFromBytes extracts with
    // kSetupOk.
    ASSERT_EQ(spSetupStreamFromBytes(saved.data, stream), kSetupOk);
    EXPECT_FALSE(stream.empty());

    // The gain is changed, then restored by selecting the tone with the saved setup. Saving again
    // must give the same setup.
    player->instrument()->SetControl("gain", 2.0f);
    ASSERT_EQ(player->SelectInstrument(request(tone, saved), false), kSelectOk);
    EXPECT_TRUE(player->setupLoaded());
    EXPECT_EQ(player->instrument()->Control("gain"), 0.5f);
    EXPECT_EQ(player->SaveSamplerSetup(tone), saved);
}

TEST_F(SamplePlayer, ASetupSavedForAnotherInstrumentIsNotApplied) {
    ASSERT_EQ(player->SelectInstrument(request(synth), false), kSelectOk);
    const SamplerSetup vst = player->SaveSamplerSetup(synth);
    ASSERT_EQ(player->SelectInstrument(request(tone), false), kSelectOk);
    player->instrument()->SetControl("gain", 0.5f);
    SamplerSetup lv2 = player->SaveSamplerSetup(tone);
    SamplerSetup renamed = vst;
    renamed.name = u"another synth";
    // Three mismatches: wrong kind in each direction, and a VST chunk whose name is another
    // plug-in's.
    const struct {
        const char* what;
        int entry;
        SamplerSetup setup;
    } cases[] = {{"a VST chunk for an LV2 instrument", tone, vst},
                 {"an LV2 setup for a VST plug-in", synth, lv2},
                 {"a chunk of another plug-in", synth, renamed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(player->SelectInstrument(request(c.entry), false), kSelectOk);
        // The setup is refused and not loaded, yet selecting with it still returns kSelectOk, so
        // the instrument stays usable.
        EXPECT_EQ(player->LoadSamplerSetup(c.setup, c.entry), kSetupOtherInstrument);
        EXPECT_FALSE(player->setupLoaded());
        EXPECT_EQ(player->SelectInstrument(request(c.entry, c.setup), false), kSelectOk) << "the instrument plays on";
        EXPECT_FALSE(player->setupLoaded());
    }
    // The last case leaves the VST synth selected, and instrument() is null for it.
    EXPECT_EQ(player->instrument(), nullptr);
    ASSERT_EQ(player->SelectInstrument(request(tone), false), kSelectOk);
    // Selecting the tone again shows its default gain of 1, not the 0.5 stored in the refused LV2
    // setup.
    EXPECT_EQ(player->instrument()->Control("gain"), 1.0f) << "the default, not the refused setup's value";
}

TEST_F(SamplePlayer, TheSetupFileNameClearsSetUpLoadedOnlyWhenItChanges) {
    ASSERT_EQ(player->SelectInstrument(request(synth), false), kSelectOk);
    player->SetSetupFile(folder.path() / "a");
    // A save to the setup file marks the setup as loaded.
    ASSERT_FALSE(player->SaveSamplerSetup(synth).empty());
    EXPECT_TRUE(player->setupLoaded());
    // Setting the same name again keeps the setup marked as loaded.
    player->SetSetupFile(folder.path() / "a");
    EXPECT_TRUE(player->setupLoaded());
    player->SetSetupFile({});
    EXPECT_TRUE(player->setupLoaded()) << "an empty name changes nothing";
    player->SetSetupFile(folder.path() / "b");
    EXPECT_FALSE(player->setupLoaded());
}

// --- failures ------------------------------------------------------------------------

TEST_F(SamplePlayer, AnInstrumentThatCannotBeSetUpLeavesNoInstrumentAndSaysWhy) {
    ASSERT_EQ(player->SelectInstrument(request(tone), false), kSelectOk);
    SamplerSetup damaged = player->SaveSamplerSetup(tone);
    // Cutting the last two bytes damages the setup.
    damaged.data.resize(damaged.data.size() - 2);
    const int missing = static_cast<int>(cat->instruments.size());
    // A copy of the tone's catalogue entry with no filter and an unknown URI stands for an LV2
    // instrument that is not installed.
    cat->instruments.push_back(cat->instruments[static_cast<std::size_t>(tone)]);
    cat->instruments.back().filter.reset();
    cat->instruments.back().uri = "urn:qvp3:test:lv2:none";
    const int unloaded = static_cast<int>(cat->instruments.size());
    // A copy of the synth's entry with no host slot and a problem text stands for a plug-in that
    // did not load.
    cat->instruments.push_back(cat->instruments[static_cast<std::size_t>(synth)]);
    cat->instruments.back().hostSlot = -1;
    cat->instruments.back().problem = "crashed in the probe";
    const struct {
        const char* what;
        SampleInstrumentRequest request;
        int answer;
        const char* says;
    } cases[] = {{"an LV2 instrument that is not installed", request(missing), kSelectCreateFailed, "not installed"},
                 {"a VST plug-in that did not load", request(unloaded), kSelectCreateFailed, "crashed in the probe"},
                 {"a damaged setup", request(tone, damaged), kSelectSetupFailed, "setup"},
                 {"an entry beyond the catalogue", request(missing + 10), kSelectCreateFailed, "no instrument"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The synth is selected before each case, so every failure is checked as it replaces a
        // working instrument.
        ASSERT_EQ(player->SelectInstrument(request(synth), false), kSelectOk);
        EXPECT_EQ(player->SelectInstrument(c.request, false), c.answer);
        EXPECT_FALSE(player->ready());
        EXPECT_EQ(player->entry(), -1);
        EXPECT_EQ(player->instrument(), nullptr);
        EXPECT_EQ(cat->vstHost->currentSlot, -1) << "the previous instrument is not left half in use";
        EXPECT_NE(player->Message().find(c.says), std::string::npos) << player->Message();
        // Starting with a request that failed to select returns E_UNEXPECTED.
        EXPECT_EQ(player->Start(c.request), E_UNEXPECTED);
    }
}

TEST_F(SamplePlayer, TheWindowShowsTheEditorOrThePagesAndOneThatFailsLeavesNoInstrument) {
    FakeWindow window;
    platform::RecordingMessageTarget owner;
    // Opening the setup for the tone closes the window twice, then opens its pages.
    ASSERT_EQ(player->OpenSetup(&owner, &window, folder.path() / "setup", request(tone)), kSelectOk);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"close", "close", "pages qvp3 tone"}));
    EXPECT_TRUE(player->HasEditor(tone));
    player->OnStatusChange(2);
    player->OnStatusChange(1 | 4);
    // Of the two status changes, exactly one message reaches the owner, and it is
    // WM_SP_PAGE_DIRTY.
    ASSERT_EQ(owner.count(), 1u) << "only a change is told";
    EXPECT_EQ(owner.messages()[0].msg, WM_SP_PAGE_DIRTY);
    window.calls.clear();
    // Selecting with true opens the synth's editor at the synth's host slot.
    ASSERT_EQ(player->SelectInstrument(request(synth), true), kSelectOk);
    const int slot = cat->instruments[static_cast<std::size_t>(synth)].hostSlot;
    EXPECT_EQ(window.calls.back(), "editor " + std::to_string(slot));
    EXPECT_FALSE(player->HasEditor(synth)) << "the synth has no editor";
    EXPECT_FALSE(player->HasEditor(-1));

    // When the window fails to open, selecting returns kSelectWindowFailed, the player is not
    // ready, and the window is closed last.
    window.opens = false;
    EXPECT_EQ(player->SelectInstrument(request(tone), true), kSelectWindowFailed);
    EXPECT_FALSE(player->ready());
    EXPECT_FALSE(player->HasEditor(tone));
    EXPECT_EQ(window.calls.back(), "close");
    window.calls.clear();
    // A negative entry with the window returns kSelectOk and only closes the window.
    EXPECT_EQ(player->SelectInstrument(request(-1), true), kSelectOk);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"close"})) << "a negative entry only closes the window";
    player->ForgetWindow();
    player->OnStatusChange(1);
    player.reset();
    // The count is checked after the player is destroyed, and the owner still holds only its one
    // message.
    EXPECT_EQ(window.calls.size(), 2u) << "a forgotten window is not called again";
    EXPECT_EQ(owner.count(), 1u);
}

// --- the second kind's playback on the player's own threads -------------------------

TEST_F(SamplePlayerThreads, Lv2PlaybackPlayIntoTheNullDeviceAndTellTheEndOnce) {
    ASSERT_EQ(player->SelectInstrument(request(tone), false), kSelectOk);
    // LV2 playback goes through the player's own output, named here, rather than the host's.
    player->SetOutputName("null");
    player->SetMidiFile(shortMidi());
    cat->blockSize = 441;
    const HRESULT started = player->Start(request(tone));
    // The test is skipped only when the start failed with a message; a silent failure is caught by
    // the next assertion.
    if (started != S_OK && !player->Message().empty()) GTEST_SKIP() << "ALSA's null device: " << player->Message();
    ASSERT_EQ(started, S_OK);
    // A second Start while playing returns E_FAIL.
    EXPECT_EQ(player->Start(request(tone)), E_FAIL) << "already playing";
    ASSERT_TRUE(mainWindow.waitForCount(1, 10s));
    // The 100 ms wait gives a second end message time to arrive, so the count below checks the end
    // is told once.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(mainWindow.count(), 1u);
    EXPECT_EQ(mainWindow.messages()[0].msg, WM_PLAYBACK_ENDED);
    // The position must have reached at least 1.0 after the end message.
    EXPECT_GE(player->position(), 1.0);
    EXPECT_EQ(player->Stop(), S_OK);
    EXPECT_FALSE(player->playing());
}

// What the player hands its PCM device, kept for the test.
struct CapturingPcm : CSpecDSoundOutDevice {
    // The lock guards loudest, which the player's thread writes and the test reads after Stop.
    std::mutex lock;
    float loudest = 0.0f;
    bool WriteRenderedBlock(std::uint32_t frames, const float* left, const float* right) override {
        {
            std::lock_guard guard(lock);
            for (std::uint32_t i = 0; i < frames; ++i) loudest = std::max({loudest, std::abs(left[i]), std::abs(right[i])});
        }
        // The block is passed on to the base device, so playback goes on as it would without the
        // capture.
        return CSpecDSoundOutDevice::WriteRenderedBlock(frames, left, right);
    }
};

// The program's volume (1.9) would clip loud chords; the device gets half of
// it, with the volume still counting.
TEST_F(SamplePlayerThreads, Lv2PlaybackKeepsHeadroomAtTheProgramsVolume) {
    auto pcm = std::make_unique<CapturingPcm>();
    CapturingPcm* device = pcm.get();
    // The player takes ownership of the device, and the raw pointer is used only while the player
    // still holds it.
    player = std::make_unique<CSamplePlayer>(*cat, &mainWindow, &shell, std::move(pcm));
    // The program's volume is set before the instrument is selected and the output started.
    cat->vstVolume = 1.9f;
    ASSERT_EQ(player->SelectInstrument(request(tone), false), kSelectOk);
    player->SetOutputName("null");
    player->SetMidiFile(shortMidi());
    cat->blockSize = 441;
    const HRESULT started = player->Start(request(tone));
    if (started != S_OK && !player->Message().empty()) GTEST_SKIP() << "ALSA's null device: " << player->Message();
    ASSERT_EQ(started, S_OK);
    ASSERT_TRUE(mainWindow.waitForCount(1, 10s)) << "the note is played to its end";
    EXPECT_EQ(player->Stop(), S_OK);
    // The lock is taken before loudest is read, since the device is written from the player's
    // thread.
    std::lock_guard guard(device->lock);
    // The tone plays a quarter of its velocity's share of full level.
    EXPECT_FLOAT_EQ(device->loudest, audPlayedGain(1.9f) * 0.25f * 100.0f / 127.0f);
}

// The sound page plays on the entry's output or on none: the user hears of
// the one that did not open, by its name, rather than sound from another.
TEST_F(SamplePlayer, AnOutputThatDoesNotOpenIsNamedAndNoOtherPlaysInItsPlace) {
    ASSERT_EQ(player->SelectInstrument(request(tone), false), kSelectOk) << player->Message();
    // A PCM name that does not exist makes Start return E_FAIL. OutputFailed reports it, and the
    // name is kept for the user.
    player->SetOutputName("qvp3_no_such_pcm");
    player->SetMidiFile(shortMidi());
    EXPECT_EQ(player->Start(request(tone)), E_FAIL);
    EXPECT_TRUE(player->OutputFailed());
    EXPECT_EQ(player->OutputName(), "qvp3_no_such_pcm");
    EXPECT_FALSE(player->playing());
    // A start that fails for its file is not blamed on the output.
    player->SetMidiFile(folder.path() / "missing.mid");
    EXPECT_EQ(player->Start(request(tone)), E_FAIL);
    EXPECT_FALSE(player->OutputFailed());
}

}  // namespace
}  // namespace qvp3
