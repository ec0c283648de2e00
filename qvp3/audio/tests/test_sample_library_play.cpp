// The sample library played by the sample player: every track from 1 sounds
// through its own instance with the program of its instrument, Start after
// Start leaves as many plug-ins loaded as the first, and the instances are
// loaded while no block renders even when the output plays. The synth test
// plug-in stands in for the sample library; it plays its second program at
// half the level of its first.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/message_target.h"
#include "platform/settings_store.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_audio/audio_services.h"
#include "qvp3_audio/sample_player.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Hive;

struct QuietShell : BasicShell {
    std::vector<std::string> boxes;
    int appTextBox(std::string_view text, int, int) override {
        boxes.emplace_back(text);
        return kIdOk;
    }
};

// What the output is given: at the volume of 1 the tests set, half the
// instruments' level (the played headroom).
struct CaptureOutput : CBlockOutput {
    std::vector<float> left;
    bool WriteRenderedBlock(std::uint32_t frames, const float* l, const float*) override {
        left.insert(left.end(), l, l + frames);
        return true;
    }
};

// A format-1 file of three tracks (480 ticks to the quarter) whose first is a
// tempo track at 120 to the quarter; the caller adds the other two chunks.
struct ThreeTrackMidi {
    std::vector<std::uint8_t> b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0x01, 0xE0};
    ThreeTrackMidi() { chunk({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x2F, 0}); }
    void chunk(const std::vector<std::uint8_t>& events) {
        const auto n = static_cast<std::uint32_t>(events.size());
        b.insert(b.end(), {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        b.insert(b.end(), events.begin(), events.end());
    }
};

// A tempo track, then two tracks of their own program: track 1 holds key 60
// for the first half second, track 2 key 72 for the second (120 to the quarter).
std::vector<std::uint8_t> twoPartMidi(std::uint8_t program1, std::uint8_t program2) {
    ThreeTrackMidi m;
    // 480 ticks: 0x83 0x60.
    m.chunk({0, 0xC0, program1, 0, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0});
    m.chunk({0, 0xC1, program2, 0x83, 0x60, 0x91, 72, 100, 0x83, 0x60, 0x81, 72, 0, 0, 0xFF, 0x2F, 0});
    return m.b;
}

struct SampleLibraryPlay : ::testing::Test {
    platform::testing::TempFolder folder;
    platform::SettingsStore store{folder.path() / "config"};
    std::unique_ptr<CPlugInCatalog> cat;
    platform::RecordingMessageTarget mainWindow;
    QuietShell shell;
    std::unique_ptr<CSamplePlayer> player;
    int qvo = -1;
    fs::path midi;

    void SetUp() override {
        const fs::path library = folder.path() / "qvo";
        fs::create_directories(library);
        fs::copy_file(fs::path(QVP3_TEST_PLUGIN_DIR) / "synth.so", library / kSampleLibraryFile);
        store.createKey(Hive::Machine, kSampleLibraryKey).writeString("Path", library.string() + "/");
        cat = std::make_unique<CPlugInCatalog>(store, folder.path(), QVP3_VST_PROBE);
        cat->lv2World = std::make_shared<CLv2World>(std::vector<fs::path>{}, false);
        ASSERT_EQ(cat->EnumSoftSynths(), 0u);
        qvo = cat->FindInstrument(kSampleLibraryName);
        ASSERT_GE(qvo, 0);
        const fs::path table = fs::path(QVP3_TEST_DATA_DIR) / ".." / ".." / ".." / ".." / "data" / kQvoTableFile;
        ASSERT_TRUE(cat->vstHost->instrumentTable.load(table));
        cat->vstHost->masterVolume = 1.0f;
        cat->vstHost->renderBlockSize = 441;
        // Two programs whose instruments sound on different programs of the plug-in.
        ASSERT_NE(levelOfProgram(40), levelOfProgram(41)) << "the table no longer tells the two apart";
        midi = folder.path() / "two parts.mid";
        const std::vector<std::uint8_t> bytes = twoPartMidi(40, 41);
        platform::writeFileAtomically(midi, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        player = std::make_unique<CSamplePlayer>(*cat, &mainWindow, &shell);
        player->SetMidiFile(midi);
    }
    SampleInstrumentRequest request() const {
        SampleInstrumentRequest r;
        r.entry = qvo;
        return r;
    }
    // The level the synth plays a program's instrument at.
    float levelOfProgram(int program) const {
        const CQvoInstrumentTable& table = cat->vstHost->instrumentTable;
        const QvoInstrument* inst = table.GetInstrument(table.MapProgram(program));
        return inst != nullptr && (inst->vstProgram & 1) != 0 ? 0.5f : 1.0f;
    }
    int loadedPlugIns() const {
        int n = 0;
        for (int s = 0; s < cat->vstHost->effectCount(); ++s) n += cat->vstHost->GetEffect(s) != nullptr ? 1 : 0;
        return n;
    }
    int notesHeard(int slot) const {
        CEffect* e = cat->vstHost->GetEffect(slot);
        return e == nullptr ? -1 : static_cast<int>(e->EffDispatch(vst::effVendorSpecific, vst::fourCharCode('n', 'o', 't', 'e')));
    }
};

TEST_F(SampleLibraryPlay, EachTrackSoundsThroughItsOwnInstanceAndStartsDoNotPileUpInstances) {
    CMyVSTHost& host = *cat->vstHost;
    const int startUp = cat->instruments[static_cast<std::size_t>(qvo)].hostSlot;
    ASSERT_GE(startUp, 0);
    int afterFirst = -1;
    for (int start = 1; start <= 5; ++start) {
        ASSERT_EQ(player->Start(request()), S_OK) << "start " << start << ": " << player->Message();
        ASSERT_EQ(host.trackInfo.size(), 3u);
        if (start == 1) afterFirst = loadedPlugIns();
        EXPECT_EQ(loadedPlugIns(), afterFirst) << "start " << start;
        ASSERT_EQ(player->Stop(), S_OK);
    }
    EXPECT_EQ(afterFirst, 3) << "the catalogue's instance and one for each of the two tracks";

    ASSERT_EQ(player->Start(request()), S_OK) << player->Message();
    EXPECT_TRUE(host.perTrackMode) << "the sample library plays per track";
    EXPECT_TRUE(host.instrumentsReady);
    CaptureOutput output;
    host.output = &output;
    for (int b = 0; b < 120; ++b) host.RenderBlock(nullptr, 441, 0, 1000.0 + b * 10.0);
    host.output = nullptr;
    ASSERT_EQ(player->Stop(), S_OK);

    ASSERT_GE(output.left.size(), 44100u);
    EXPECT_FLOAT_EQ(output.left[11025], kPlayHeadroom * levelOfProgram(40) * 60.0f / 128.0f) << "track 1 at its instrument's level";
    EXPECT_FLOAT_EQ(output.left[33075], kPlayHeadroom * levelOfProgram(41) * 72.0f / 128.0f) << "track 2 at its instrument's level";
    EXPECT_EQ(notesHeard(host.trackInfo[1].slot), 1);
    EXPECT_EQ(notesHeard(host.trackInfo[2].slot), 1);
    EXPECT_EQ(notesHeard(startUp), 0) << "the catalogue's own instance plays no track";
}

// The sample library pans each track's instance in the mix from the time of
// the track's controller 10 on, and never hands it the controller (it would
// pan twice). Track 1 holds key 60 for a quarter, hard left, then hard right
// from its middle.
TEST_F(SampleLibraryPlay, ATracksPanMovesAtItsTime) {
    CMyVSTHost& host = *cat->vstHost;
    ThreeTrackMidi m;
    // 240 ticks: 0x81 0x70.
    m.chunk({0, 0xC0, 40, 0, 0xB0, 10, 0, 0, 0x90, 60, 100, 0x81, 0x70, 0xB0, 10, 127, 0x81, 0x70, 0x80, 60, 0,
             0, 0xFF, 0x2F, 0});
    m.chunk({0, 0xFF, 0x2F, 0});
    const fs::path panned = folder.path() / "panned.mid";
    platform::writeFileAtomically(panned, std::string_view(reinterpret_cast<const char*>(m.b.data()), m.b.size()));
    player->SetMidiFile(panned);
    ASSERT_EQ(player->Start(request()), S_OK) << player->Message();
    CaptureOutput output;
    host.output = &output;
    for (int b = 0; b < 60; ++b) host.RenderBlock(nullptr, 441, 0, 1000.0 + b * 10.0);
    host.output = nullptr;
    ASSERT_EQ(player->Stop(), S_OK);
    ASSERT_GE(output.left.size(), 22050u);
    EXPECT_FLOAT_EQ(output.left[5000], kPlayHeadroom * levelOfProgram(40) * 60.0f / 128.0f) << "hard left";
    EXPECT_NEAR(output.left[16000], 0.0f, 1e-6f) << "hard right: nothing on the left";
    EXPECT_EQ(host.GetEffect(host.trackInfo[1].slot)->EffDispatch(vst::effVendorSpecific, vst::fourCharCode('p', 'a', 'n', 's')), 0)
        << "the instance never hears the controller";
}

TEST_F(SampleLibraryPlay, ATrackWhoseInstanceDoesNotLoadStopsTheStartAndLeavesNoInstance) {
    ASSERT_EQ(player->Start(request()), S_OK) << player->Message();
    ASSERT_EQ(player->Stop(), S_OK);
    const int loaded = loadedPlugIns();
    fs::remove(folder.path() / "qvo" / kSampleLibraryFile);
    EXPECT_EQ(player->Start(request()), E_FAIL);
    EXPECT_EQ(shell.boxes.size(), 1u) << "the user hears that the sample library did not start";
    EXPECT_EQ(loadedPlugIns(), loaded - 2) << "the tracks' old instances went with their tracks";
    for (const VstTrack& t : cat->vstHost->trackInfo) EXPECT_EQ(t.slot, -1);
}

// The settings page unloads and loads the plug-ins again. An instrument
// switched on meanwhile moves the others up: the master effect is loaded
// into the slot a track's instance held before. Playing again must neither
// unload the effect (a track letting go of its old slot number) nor leave
// the mix without it.
struct SampleLibraryReload : SampleLibraryPlay {
    void SetUp() override {
        platform::SettingsKey program = store.createKey(Hive::User, platform::kProgramSettingsKey);
        program.writeString("[VST]qvp3 tests: qvp3 synth", "0|" + (fs::path(QVP3_TEST_PLUGIN_DIR) / "synth.so").string());
        program.writeString("[EFF]Gain", (fs::path(QVP3_TEST_PLUGIN_DIR) / "gain.so").string());
        SampleLibraryPlay::SetUp();
        cat->LoadReverbEffect();
    }
};

TEST_F(SampleLibraryReload, TheChosenMasterEffectPlaysOnAfterThePlugInsAreReloaded) {
    CMyVSTHost& host = *cat->vstHost;
    const int gain = cat->FindEffect("Gain");
    ASSERT_GE(gain, 0);
    SampleInstrumentRequest withEffect = request();
    withEffect.effect = "Gain";
    ASSERT_EQ(player->Start(withEffect), S_OK) << player->Message();
    ASSERT_EQ(player->Stop(), S_OK);
    const int trackSlot = host.trackInfo[1].slot;
    ASSERT_GE(trackSlot, 0);

    // As the settings page reloads them, with one more instrument switched on.
    const int synth = cat->FindInstrument("[VST]qvp3 tests: qvp3 synth");
    ASSERT_GE(synth, 0);
    cat->instruments[static_cast<std::size_t>(synth)].enabled = 1;
    player->ReleaseInstrument();
    cat->UnloadPlugIns();
    for (const VstTrack& t : host.trackInfo) EXPECT_EQ(t.slot, -1) << "no track keeps a slot of before";
    cat->LoadAllPlugIns();
    cat->CreateEffects();
    const int effectSlot = cat->effects[static_cast<std::size_t>(gain)].hostSlot;
    ASSERT_GE(effectSlot, 0);
    EXPECT_EQ(host.masterEffectSlot, effectSlot) << "the effect that played plays from its new slot";
    ASSERT_EQ(effectSlot, trackSlot) << "the case this test is about: the effect took a track's old slot";

    ASSERT_EQ(player->Start(withEffect), S_OK) << player->Message();
    EXPECT_EQ(host.masterEffectSlot, effectSlot);
    ASSERT_NE(host.GetEffect(effectSlot), nullptr) << "the master effect is still loaded";
    EXPECT_EQ(host.GetPlugInDisplayName(effectSlot), "qvp3 gain");
    for (std::size_t t = 1; t < host.trackInfo.size(); ++t) {
        EXPECT_NE(host.trackInfo[t].slot, effectSlot) << "track " << t << " plays through its own instance";
    }
    ASSERT_EQ(player->Stop(), S_OK);
}

// A tempo track and two percussion tracks as the MIDI step writes a drum
// staff (channel 10, one track per key): track 1 holds key 35 for the first
// half second, track 2 key 40 for the second.
std::vector<std::uint8_t> drumStaffMidi() {
    ThreeTrackMidi m;
    m.chunk({0, 0x99, 35, 100, 0x83, 0x60, 0x89, 35, 0, 0, 0xFF, 0x2F, 0});
    m.chunk({0x83, 0x60, 0x99, 40, 100, 0x83, 0x60, 0x89, 40, 0, 0, 0xFF, 0x2F, 0});
    return m.b;
}

// A drum staff whose percussion records play key 35 (named as the program
// names its records) on 81 and key 40 (an older project's record, its key as
// the number at the start of its id) on 45.
ProjectEntry drumStaffEntry() {
    ProjectEntry entry;
    entry.kind = EntryKind::Midi;
    entry.voiceCounts = {1};
    scorecore::CMidiInstr bass;
    bass.InstrumentId = "Acoustic Bass Drum";
    bass.PercNote = 81;
    scorecore::CMidiInstr snare;
    snare.InstrumentId = "40 snare";
    snare.PercNote = 45;
    entry.instruments = {{bass, snare}};
    return entry;
}

TEST(PercussionKeyForTrack, TheStaffThatFeedsATrackMapsItsKey) {
    const ProjectEntry entry = drumStaffEntry();
    const struct {
        std::size_t track;
        std::uint8_t percussion;
        std::uint8_t played;
    } cases[] = {
        {1, 35, 81},  // a record named after its key
        {2, 40, 45},  // a record with the key's number
        {1, 36, 36},  // no record of the key: unchanged
        {0, 35, 35},  // the conductor's track: no staff feeds it
        {3, 35, 35},  // past the staff's tracks
    };
    for (const auto& c : cases) {
        EXPECT_EQ(audPercussionKeyForTrack(entry, c.track, c.percussion), c.played)
            << "track " << c.track << " key " << int{c.percussion};
    }
}

// The drum staff through the sample library: each percussion track sounds on
// the instrument the entry assigned to its mapped key, on that instrument's key.
TEST_F(SampleLibraryPlay, APercussionTrackPlaysTheKeyItsStaffMapsItTo) {
    CMyVSTHost& host = *cat->vstHost;
    const CQvoInstrumentTable& table = host.instrumentTable;
    // What the synth plays for an instrument: its key range's low key at its program's level.
    const auto sound = [&table](int index) {
        const QvoInstrument* inst = table.GetInstrument(index);
        if (inst == nullptr || inst->vstProgram < 0 || inst->programs.empty() || inst->programs[0].lowKey < 0) {
            return -1.0f;
        }
        return ((inst->vstProgram & 1) != 0 ? 0.5f : 1.0f) * static_cast<float>(inst->programs[0].lowKey) / 128.0f;
    };
    // Two instruments that sound apart, one for the keys as written and one for the mapped keys.
    int written = -1;
    int mapped = -1;
    for (int i = 0; i < static_cast<int>(table.instrumentCount()) && mapped < 0; ++i) {
        if (sound(i) < 0.0f) continue;
        if (written < 0) written = i;
        else if (sound(i) != sound(written)) mapped = i;
    }
    ASSERT_GE(mapped, 0) << "the table has no two instruments that sound apart";

    ProjectEntry entry = drumStaffEntry();
    const auto assign = [&entry](int key, int instrument) {
        audSetQvoAssignment(entry, kQvoPercussionBase + key, {static_cast<std::int16_t>(instrument), 0});
    };
    for (int key : {35, 40}) assign(key, written);
    for (int key : {81, 45}) assign(key, mapped);
    audApplyEntrySounds(host, entry);
    const fs::path drums = folder.path() / "drums.mid";
    const std::vector<std::uint8_t> bytes = drumStaffMidi();
    platform::writeFileAtomically(drums, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    player->SetMidiFile(drums);

    ASSERT_EQ(player->Start(request()), S_OK) << player->Message();
    ASSERT_EQ(host.trackInfo.size(), 3u);
    EXPECT_EQ(host.trackInfo[1].kind, 3) << "a track on channel 10 is a percussion key track";
    EXPECT_EQ(host.audPercussionKeyForTrack(1), 81);
    EXPECT_EQ(host.audPercussionKeyForTrack(2), 45);
    EXPECT_EQ(host.trackInfo[1].instrument, mapped);
    EXPECT_EQ(host.trackInfo[2].instrument, mapped);
    CaptureOutput output;
    host.output = &output;
    for (int b = 0; b < 120; ++b) host.RenderBlock(nullptr, 441, 0, 1000.0 + b * 10.0);
    host.output = nullptr;
    ASSERT_EQ(player->Stop(), S_OK);

    ASSERT_GE(output.left.size(), 44100u);
    EXPECT_FLOAT_EQ(output.left[11025], kPlayHeadroom * sound(mapped)) << "track 1 on the mapped key's instrument";
    EXPECT_FLOAT_EQ(output.left[33075], kPlayHeadroom * sound(mapped)) << "track 2 on the mapped key's instrument";
}

// A drum key no entry assigns plays on the instrument whose key table
// holds the key (the bass drum's, the snare's), and so on that instrument's
// key: the drum's own key may lie outside its range and stay silent.
TEST_F(SampleLibraryPlay, ADrumWithoutAnAssignmentSoundsOnTheKeyOfTheInstrumentThatPlaysIt) {
    CMyVSTHost& host = *cat->vstHost;
    const CQvoInstrumentTable& table = host.instrumentTable;
    // What the synth plays for the instrument of a drum key: its low key at its program's level.
    const auto sound = [&table](int key) {
        const QvoInstrument* inst = table.FindInstrumentForKey(key);
        if (inst == nullptr || inst->programs.empty() || inst->programs[0].lowKey < 0) return -1.0f;
        return ((inst->vstProgram & 1) != 0 ? 0.5f : 1.0f) * static_cast<float>(inst->programs[0].lowKey) / 128.0f;
    };
    ASSERT_GT(sound(35), 0.0f);
    ASSERT_GT(sound(40), 0.0f);
    ASSERT_NE(table.FindInstrumentForKey(35)->programs[0].lowKey, 35) << "the case this test is about: another key";
    ASSERT_NE(table.FindInstrumentForKey(35), table.FindInstrumentForKey(40)) << "two instruments that sound apart";
    const fs::path drums = folder.path() / "drums.mid";
    const std::vector<std::uint8_t> bytes = drumStaffMidi();
    platform::writeFileAtomically(drums, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    player->SetMidiFile(drums);

    ASSERT_EQ(player->Start(request()), S_OK) << player->Message();
    EXPECT_EQ(host.trackInfo[1].instrument, table.FindInstrument(table.FindInstrumentForKey(35)->name));
    CaptureOutput output;
    host.output = &output;
    for (int b = 0; b < 120; ++b) host.RenderBlock(nullptr, 441, 0, 1000.0 + b * 10.0);
    host.output = nullptr;
    ASSERT_EQ(player->Stop(), S_OK);
    ASSERT_GE(output.left.size(), 44100u);
    EXPECT_FLOAT_EQ(output.left[11025], kPlayHeadroom * sound(35)) << "the bass drum on its instrument's key";
    EXPECT_FLOAT_EQ(output.left[33075], kPlayHeadroom * sound(40)) << "the snare on its instrument's key";
}

// With the sample library installed, drums played through another
// instrument sound on their own keys, the bass drum's and then the snare's:
// the library's key table is only its own instruments'.
TEST_F(SampleLibraryPlay, DrumsThroughAnotherInstrumentKeepTheirKeys) {
    CMyVSTHost& host = *cat->vstHost;
    const fs::path drums = folder.path() / "drums.mid";
    const std::vector<std::uint8_t> bytes = drumStaffMidi();
    platform::writeFileAtomically(drums, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ASSERT_EQ(cat->AddInstrument(fs::path(QVP3_TEST_PLUGIN_DIR) / "synth.so", true, "[VST]another synth"), 0u);
    const int other = static_cast<int>(cat->instruments.size()) - 1;
    ASSERT_TRUE(cat->CreateSoftSynth(static_cast<std::size_t>(other)));
    CNoteTracker tracker;
    // As the player reads a converted file: its drum tracks told by their channel.
    ASSERT_EQ(host.LoadMidi(drums, midiUnmarkedTracks(), tracker), 0);
    ASSERT_EQ(host.trackInfo.size(), 3u);
    ASSERT_EQ(host.trackInfo[1].kind, 3) << "a percussion track";
    // The library chosen before leaves its way of playing behind it.
    player->SelectEntry(qvo);
    player->SelectEntry(other);
    ASSERT_TRUE(host.StartPlayback(nullptr, false));
    CaptureOutput output;
    host.output = &output;
    for (int b = 0; b < 120; ++b) host.RenderBlock(nullptr, 441, 0, 1000.0 + b * 10.0);
    host.output = nullptr;
    host.StopPlayback();
    ASSERT_GE(output.left.size(), 44100u);
    EXPECT_FLOAT_EQ(output.left[11025], kPlayHeadroom * 35.0f / 128.0f) << "the bass drum on its own key";
    EXPECT_FLOAT_EQ(output.left[33075], kPlayHeadroom * 40.0f / 128.0f) << "the snare on its own key";
}

// Stop in the middle of a drum note played on its instrument's key: the
// note-off goes to the key the note-on went to (the synth ends only the key
// it sounds), with the next block while the output plays, and before the
// output falls silent when the program stops it right after the Stop.
TEST_F(SampleLibraryPlay, StopEndsAMappedDrumNoteOnTheKeyItSoundsOn) {
    CMyVSTHost& host = *cat->vstHost;
    const CQvoInstrumentTable& table = host.instrumentTable;
    int mapped = -1;
    for (int i = 0; i < static_cast<int>(table.instrumentCount()) && mapped < 0; ++i) {
        const QvoInstrument* inst = table.GetInstrument(i);
        if (inst != nullptr && inst->vstProgram >= 0 && !inst->programs.empty() && inst->programs[0].lowKey >= 0 &&
            inst->programs[0].lowKey != 35 && inst->programs[0].lowKey != 81) {
            mapped = i;
        }
    }
    ASSERT_GE(mapped, 0) << "the table has no instrument on another key";
    ProjectEntry entry = drumStaffEntry();
    for (int key : {35, 40, 81, 45}) {
        audSetQvoAssignment(entry, kQvoPercussionBase + key, {static_cast<std::int16_t>(mapped), 0});
    }
    audApplyEntrySounds(host, entry);
    const fs::path drums = folder.path() / "drums.mid";
    const std::vector<std::uint8_t> bytes = drumStaffMidi();
    platform::writeFileAtomically(drums, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    player->SetMidiFile(drums);

    for (const bool outputStops : {false, true}) {
        SCOPED_TRACE(outputStops ? "the output stops after the Stop" : "the output plays on");
        CaptureOutput output;
        host.output = &output;
        // An output that runs without a device: the test renders its blocks.
        if (outputStops) host.StartOutput();
        ASSERT_EQ(player->Start(request()), S_OK) << player->Message();
        for (int b = 0; b < 20; ++b) host.RenderBlock(nullptr, 441, 0, 1000.0 + b * 10.0);
        ASSERT_FALSE(output.left.empty());
        ASSERT_NE(output.left.back(), 0.0f) << "the bass drum sounds 0.2 s into its half second";
        ASSERT_EQ(player->Stop(), S_OK);
        if (outputStops) {
            host.StopOutput();
            EXPECT_EQ(host.queuedEvents(), 0u) << "the note-offs reached the instruments";
        }
        output.left.clear();
        host.RenderBlock(nullptr, 441, 0, 2000.0);
        host.output = nullptr;
        ASSERT_EQ(output.left.size(), 441u);
        for (float s : output.left) ASSERT_EQ(s, 0.0f) << "silence after the Stop";
    }
}

// Play as the program does it: the output starts, then the player starts.
// The instances of the tracks change while the device asks for blocks.
using SampleLibraryThreads = SampleLibraryPlay;

TEST_F(SampleLibraryThreads, PlayWithTheOutputRunningChangesNoSlotUnderABlock) {
    CMyVSTHost& host = *cat->vstHost;
    cat->blockSize = 441;
    auto waitForBlocks = [&host](std::uint64_t more) {
        const std::uint64_t from = host.worker.accepted();
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (host.worker.accepted() < from + more && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        return host.worker.accepted() >= from + more;
    };
    ASSERT_EQ(player->SelectInstrument(request(), false), kSelectOk) << player->Message();
    int afterFirst = -1;
    for (int start = 1; start <= 5; ++start) {
        if (!cat->audStartVstOutput("null", shell)) GTEST_SKIP() << "ALSA's null device does not open";
        ASSERT_TRUE(waitForBlocks(3)) << "the device asks for blocks";
        ASSERT_EQ(player->Start(request()), S_OK) << player->Message();
        if (start == 1) afterFirst = loadedPlugIns();
        ASSERT_TRUE(waitForBlocks(3));
        // The pages load the tracks' instances again while the entry plays.
        EXPECT_EQ(cat->LoadInstrument(qvo), kLoadAllTracks);
        ASSERT_TRUE(waitForBlocks(3));
        ASSERT_EQ(player->Stop(), S_OK);
    }
    EXPECT_EQ(loadedPlugIns(), afterFirst);
    host.StopOutput();
}

}  // namespace
}  // namespace qvp3
