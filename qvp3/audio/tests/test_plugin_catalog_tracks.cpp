// The catalogue's track operations on the VST host: the sample library loaded
// into every track, released, reloaded and given its instrument again, and
// the host's output started, its failures told to the user.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_audio/plugin_catalog.h"

namespace qvp3 {
namespace {

using platform::Hive;

// Returns format strings for the two ids the code formats and "S" plus the id otherwise; for
// example, id 119 becomes "S119". Each box is recorded with " (i)" for information boxes and
// answered with OK.
struct RecordingShell : BasicShell {
    std::vector<std::string> boxes;
    std::string languageString(int id) override {
        if (id == kStrReloadingTrack) return "Loading track %i";
        if (id == kStrOutputCouldNotBeOpened) return "Cannot open %s";
        return "S" + std::to_string(id);
    }
    int appTextBox(std::string_view text, int kind, int) override {
        boxes.push_back(std::string(text) + (kind == kBoxInformation ? " (i)" : ""));
        return kIdOk;
    }
};

// Unlike the first file's recorder, this one also records text lines, which reloading uses for its
// "Loading track %i" messages.
struct WaitDialog : CatalogProgress {
    std::vector<std::string> seen;
    void begin(int range) override { seen.push_back("begin " + std::to_string(range)); }
    void loading(const std::string& name) override { seen.push_back(name); }
    void done(int count) override { seen.push_back(std::to_string(count)); }
    void end() override { seen.push_back("end"); }
    void text(const std::string& line) override { seen.push_back(line); }
};

struct TrackFixture : ::testing::Test {
    platform::testing::TempFolder folder;
    platform::SettingsStore store{folder.path() / "config"};
    platform::SettingsKey program = store.createKey(Hive::User, platform::kProgramSettingsKey);
    std::filesystem::path library = folder.path() / "qvo";
    std::unique_ptr<CPlugInCatalog> cat;
    int qvo = -1;
    RecordingShell shell;
    WaitDialog wait;

    void SetUp() override {
        // Our synth stands in for the sample library, installed where its key says.
        std::filesystem::create_directories(library);
        // The test synth is copied under the sample library's file name, into the folder the
        // machine key names.
        std::filesystem::copy_file(std::filesystem::path(QVP3_TEST_PLUGIN_DIR) / "synth.so", library / kSampleLibraryFile);
        store.createKey(Hive::Machine, kSampleLibraryKey).writeString("Path", library.string() + "/");
        program.writeString("[VST]qvp3 tests: qvp3 synth", "1|" + (std::filesystem::path(QVP3_TEST_PLUGIN_DIR) / "synth.so").string());
        // The program folder is the temporary folder itself, so no reverb lies beside the program.
        cat = std::make_unique<CPlugInCatalog>(store, folder.path(), QVP3_VST_PROBE);
        cat->lv2World = std::make_shared<CLv2World>(std::vector<std::filesystem::path>{QVP3_TEST_LV2_BUNDLE}, false);
        ASSERT_EQ(cat->EnumSoftSynths(), 0u);
        qvo = cat->FindInstrument(kSampleLibraryName);
        ASSERT_GE(qvo, 0);
        // The instrument table is read from the project's data folder, four levels above the test
        // data folder.
        const auto table = std::filesystem::path(QVP3_TEST_DATA_DIR) / ".." / ".." / ".." / ".." / "data" / kQvoTableFile;
        ASSERT_TRUE(cat->vstHost->instrumentTable.load(table));
        // Track 0 plays nothing; track 3 is locked to an instrument of the user's choice.
        cat->vstHost->trackInfo.assign(4, VstTrack{});
        cat->vstHost->trackInfo[1].program = 40;
        cat->vstHost->trackInfo[2].program = 41;
        cat->vstHost->trackInfo[3].locked = true;
        cat->vstHost->trackInfo[3].instrument = 2;
    }
    // Each track's host slot; -1 means it has no plug-in.
    std::vector<int> slots() const {
        std::vector<int> s;
        for (const VstTrack& t : cat->vstHost->trackInfo) s.push_back(t.slot);
        return s;
    }
    // Counts the non-empty host slots, which shows whether loading added or replaced instances.
    int loadedPlugIns() const {
        int n = 0;
        for (int s = 0; s < cat->vstHost->effectCount(); ++s) n += cat->vstHost->GetEffect(s) != nullptr ? 1 : 0;
        return n;
    }
    // Requires the track to have a slot; the test synth has two programs, 0 and 1.
    int vstProgramOfTrack(std::size_t t) const {
        return cat->vstHost->GetEffect(cat->vstHost->trackInfo[t].slot)->EffGetProgram();
    }
};

TEST_F(TrackFixture, EveryTrackGetsItsOwnInstanceAndTheInstrumentOfItsProgram) {
    const int before = loadedPlugIns();
    // Traced: begin 3 because tracks 1 to 3 get an instance and track 0 none; the count then rises
    // once per track.
    ASSERT_EQ(cat->LoadInstrument(qvo, &wait), kLoadAllTracks);
    EXPECT_TRUE(cat->vstHost->instrumentsReady);
    EXPECT_EQ(wait.seen, (std::vector<std::string>{"begin 3", kSampleLibraryName, "1", "2", "3", "end"}));
    const std::vector<int> first = slots();
    EXPECT_EQ(first[0], -1) << "track 0 plays nothing";
    EXPECT_GE(first[1], 0);
    EXPECT_NE(first[1], first[2]);
    EXPECT_NE(first[2], first[3]);
    EXPECT_EQ(loadedPlugIns(), before + 3);
    for (std::size_t t : {1u, 2u}) {
        const VstTrack& track = cat->vstHost->trackInfo[t];
        EXPECT_EQ(track.instrument, cat->vstHost->TrackInstrument(t));
        const QvoInstrument* inst = cat->vstHost->instrumentTable.GetInstrument(track.instrument);
        ASSERT_NE(inst, nullptr);
        // The test synth has only programs 0 and 1, so the table's program is reduced by & 1.
        EXPECT_EQ(vstProgramOfTrack(t), inst->vstProgram & 1) << "the test synth has two programs";
    }
    EXPECT_EQ(cat->vstHost->trackInfo[3].instrument, 2) << "a locked track keeps its instrument";

    // Loading again replaces each track's instance.
    ASSERT_EQ(cat->LoadInstrument(qvo), kLoadAllTracks);
    // Reloading replaces each instance, so the number of loaded plug-ins stays at before + 3.
    EXPECT_EQ(loadedPlugIns(), before + 3);
}

// An instance learns by controller 17 whether its instrument plays its
// release samples always: on when the table says so, off for the others,
// when it is loaded and when its instrument is assigned again.
TEST_F(TrackFixture, EachInstanceIsToldByController17WhetherItsInstrumentAlwaysReleases) {
    CMyVSTHost& host = *cat->vstHost;
    CQvoInstrumentTable& table = host.instrumentTable;
    int always = -1, notAlways = -1;
    for (int i = 0; i < static_cast<int>(table.instrumentCount()); ++i) {
        const QvoInstrument* inst = table.GetInstrument(i);
        if (inst->programs.empty()) continue;
        (inst->releaseAlways ? always : notAlways) = i;
    }
    ASSERT_GE(always, 0);
    ASSERT_GE(notAlways, 0);
    std::array<QvoMapEntry, kQvoMapSize> map = table.programMap();
    // Program 40 (track 1) now maps to an instrument that always releases, and 41 (track 2) to one
    // that does not.
    map[40] = {static_cast<std::int16_t>(always), 0};
    map[41] = {static_cast<std::int16_t>(notAlways), 0};
    table.SetProgramMap(map);
    host.perTrackMode = true;
    // The note tracker's tracks tell how many tracks a block renders.
    CNoteTracker tracker;
    tracker.tracks.resize(host.trackInfo.size());
    host.tracks = &tracker;
    const auto switchOfTrack = [&host](std::size_t t) {
        bool ended = false;
        // A block is rendered before each 'cc17' vendor query, which reads the controller value
        // the instance holds.
        host.RenderOfflineBlock(ended);
        return host.GetEffect(host.trackInfo[t].slot)->EffDispatch(vst::effVendorSpecific, vst::fourCharCode('c', 'c', '1', '7'));
    };
    ASSERT_EQ(cat->LoadInstrument(qvo), kLoadAllTracks);
    EXPECT_EQ(switchOfTrack(1), 127);
    EXPECT_EQ(switchOfTrack(2), 0);

    // Track 2's sound now plays on the instrument that always releases.
    host.trackInfo[2].instrument = always;
    cat->audAssignTrackInstruments(always);
    EXPECT_EQ(switchOfTrack(2), 127);
    // Cleared before the local tracker is destroyed at the end of the test.
    host.tracks = nullptr;
}

TEST_F(TrackFixture, TracksWithoutAnInstrumentFailAndOnlyTheSampleLibraryIsLoadedPerTrack) {
    // An empty table leaves tracks 1 and 2 without an instrument. They still get a plug-in, but
    // the result is kLoadNotAllTracks and instrumentsReady stays false.
    cat->vstHost->instrumentTable = CQvoInstrumentTable();
    EXPECT_EQ(cat->LoadInstrument(qvo), kLoadNotAllTracks) << "no table: tracks 1 and 2 have no instrument";
    EXPECT_FALSE(cat->vstHost->instrumentsReady);
    EXPECT_GE(cat->vstHost->trackInfo[1].slot, 0) << "they still got their plug-in";

    const int lv2 = cat->FindInstrument("qvp3 tone");
    ASSERT_GE(lv2, 0);
    // Per-track loading is refused for every index but the sample library's: a VST synth, an LV2
    // instrument, -1 and 99.
    for (const int index : {cat->FindInstrument("[VST]qvp3 tests: qvp3 synth"), lv2, -1, 99}) {
        EXPECT_EQ(cat->LoadInstrument(index), kLoadRefused) << index;
    }
    EXPECT_FALSE(cat->audReloadTrackInstruments(lv2, 2, shell));
}

TEST_F(TrackFixture, ASampleLibraryThatCrashesOrHangsInTheHelperNeverReachesATrack) {
    // A short probe timeout makes the hanging variant fail quickly.
    cat->probeTimeout = std::chrono::milliseconds(500);
    for (const char* variant : {"crashes", "hangs"}) {
        // A new file, not the loaded one written over.
        std::filesystem::remove(library / kSampleLibraryFile);
        std::filesystem::copy_file(std::filesystem::path(QVP3_TEST_PLUGIN_DIR) / (std::string(variant) + ".so"),
                                   library / kSampleLibraryFile);
        const int before = loadedPlugIns();
        EXPECT_EQ(cat->LoadInstrument(qvo), kLoadNotAllTracks) << variant;
        // Neither variant reaches a track or adds a host slot, and the entry records a problem.
        EXPECT_EQ(slots(), (std::vector<int>{-1, -1, -1, -1})) << variant;
        EXPECT_EQ(loadedPlugIns(), before) << variant;
        EXPECT_FALSE(cat->instruments[static_cast<std::size_t>(qvo)].problem.empty()) << variant;
    }
}

TEST_F(TrackFixture, ReleaseReloadAndAssignWorkOnTheTracksOfOneInstrument) {
    // Tracks 1 and 3 are now both locked to instrument 2.
    cat->vstHost->trackInfo[1].locked = true;
    cat->vstHost->trackInfo[1].instrument = 2;
    ASSERT_EQ(cat->LoadInstrument(qvo), kLoadAllTracks);
    const int loaded = loadedPlugIns();
    // Releasing instrument 2 frees exactly its two tracks' instances.
    cat->audReleaseTrackInstrument(2);
    EXPECT_EQ(slots()[1], -1);
    EXPECT_EQ(slots()[3], -1);
    EXPECT_GE(slots()[2], 0) << "another instrument's track keeps its plug-in";
    EXPECT_EQ(loadedPlugIns(), loaded - 2);

    ASSERT_TRUE(cat->audReloadTrackInstruments(qvo, 2, shell, &wait));
    // Messages number tracks from 1, so tracks 1 and 3 show as 2 and 4.
    EXPECT_EQ(wait.seen, (std::vector<std::string>{"Loading track 2", "Loading track 4", "end"}));
    EXPECT_GE(slots()[1], 0);
    EXPECT_GE(slots()[3], 0);
    EXPECT_EQ(cat->vstHost->trackInfo[3].instrument, 2);

    // Assigning gives the tracks of the number that are not locked its VST program again.
    const int number = cat->vstHost->trackInfo[2].instrument;
    CEffect* track2 = cat->vstHost->GetEffect(slots()[2]);
    const int wanted = cat->vstHost->instrumentTable.GetInstrument(number)->vstProgram & 1;
    track2->EffSetProgram(1 - wanted);
    // Locked tracks are skipped even when they hold the assigned number, so track 1 keeps the
    // wrong program.
    cat->vstHost->trackInfo[1].instrument = number;  // locked: left alone
    CEffect* track1 = cat->vstHost->GetEffect(slots()[1]);
    track1->EffSetProgram(1 - wanted);
    cat->audAssignTrackInstruments(number);
    EXPECT_EQ(track2->EffGetProgram(), wanted);
    EXPECT_EQ(track1->EffGetProgram(), 1 - wanted);

    // A sample library that is gone: the reload stops at the first track.
    std::filesystem::remove(library / kSampleLibraryFile);
    wait.seen.clear();
    EXPECT_FALSE(cat->audReloadTrackInstruments(qvo, 2, shell, &wait));
    EXPECT_EQ(wait.seen, (std::vector<std::string>{"Loading track 4", "end"}));
    EXPECT_EQ(slots()[3], -1);
}

// Cases: the null device starts. An unknown device is named in the formatted message. A
// 40000-frame block and an empty output name each show an information box by string id. Each
// failure empties the track list.
TEST_F(TrackFixture, TheOutputStartsOrTheUserHearsWhyAndTheTracksGo) {
    const struct {
        const char* output;
        std::uint32_t blockSize;
        bool started;
        const char* box;
    } cases[] = {
        {"null", 1024, true, ""},
        {"qvp3-no-such-device", 1024, false, "Cannot open qvp3-no-such-device"},
        {"null", 40000, false, "S119 (i)"},
        {"", 1024, false, "S120 (i)"},
    };
    for (const auto& c : cases) {
        shell.boxes.clear();
        cat->vstHost->trackInfo.assign(3, VstTrack{});
        cat->blockSize = c.blockSize;
        EXPECT_EQ(cat->audStartVstOutput(c.output, shell), c.started) << c.output;
        EXPECT_EQ(cat->vstHost->outputRunning, c.started) << c.output;
        EXPECT_EQ(shell.boxes, c.started ? std::vector<std::string>{} : std::vector<std::string>{c.box}) << c.output;
        EXPECT_EQ(cat->vstHost->trackInfo.size(), c.started ? 3u : 0u) << c.output;
        // Stopping after every case lets the next one start from a closed output.
        cat->vstHost->StopOutput();
    }
}

// While a render into a file runs, no device is opened: its rate and block
// size would change the render's in the middle of the file.
TEST_F(TrackFixture, NoOutputOpensDuringARenderIntoAFile) {
    CNoteTracker tracker;
    // With a render into a file running, starting the output returns true but opens nothing. The
    // file's 48000 Hz and 441-frame block stay, no box is shown, and the four tracks remain.
    ASSERT_TRUE(plyNoteTrackerAlloc(tracker, 1));
    cat->vstHost->tracks = &tracker;
    cat->vstHost->SetSampleRate(48000.0f);
    cat->vstHost->SetBlockSize(441);
    cat->blockSize = 1024;
    ASSERT_TRUE(cat->vstHost->StartPlayback(nullptr, true));
    EXPECT_TRUE(cat->audStartVstOutput("null", shell));
    EXPECT_FALSE(cat->vstHost->outputRunning);
    EXPECT_EQ(cat->vstHost->sampleRate, 48000.0f);
    EXPECT_EQ(cat->vstHost->blockSize, 441);
    EXPECT_TRUE(shell.boxes.empty());
    EXPECT_EQ(cat->vstHost->trackInfo.size(), 4u) << "the render keeps its tracks";
    cat->vstHost->StopPlayback();
    cat->vstHost->tracks = nullptr;
}

}  // namespace
}  // namespace qvp3
