// The MIDI conversion step on its thread: a project of two ".tvrx" scores, a
// MusicXML source converted on opening and a MIDI file, converted through our
// engine and the own sequencer and read back with an independent reader; the
// run command's cancel, failing entries, the overwrite question, closing while
// it runs, and the completion notifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../../scoreconv/tests/mido_support.h"
#include "engine_test_support.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/entry_player.h"
#include "qvp3_pipeline/midi_read.h"
#include "qvp3_pipeline/midi_step.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_pipeline/soft_synth.h"
#include "qvp3_pipeline/wave_file.h"
#include "qvp3_pipeline/wave_step.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/step_changes.h"
#include "smf_bytes.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scoreconv::testing::MidoFile;

constexpr auto kRunTimeout = 180s;

fs::path sharedFile(const std::string& folder, const std::string& name) {
    return fs::path(QVP3_SHARED_TESTDATA_DIR) / folder / name;
}

// A piano (channel 1: 60 62 64 65, its sound and volume changing at the
// third note) and a bass (channel 2: 36 43) under a conductor at 120; `bars`
// repeats the piano's bar.
std::string pianoAndBass(int bars = 1) {
    using namespace testing;
    const std::string conductor = name("Song") + meter(0, 4, 2) + tempo(0, 500000) + endOfTrack();
    std::string piano = name("Piano") + ev(0, {0xC0, 0}) + ev(0, {0xB0, 7, 90});
    for (int bar = 0; bar < bars; ++bar) {
        for (const int key : {60, 62, 64, 65}) {
            if (bar == 0 && key == 64) piano += ev(0, {0xC0, 1}) + ev(0, {0xB0, 7, 70});
            piano += ev(0, {0x90, key, 90}) + ev(480, {0x80, key, 0});
        }
    }
    const std::string bass =
        name("Bass") + ev(0, {0xC1, 32}) + ev(0, {0x91, 36, 100}) + ev(960, {0x81, 36, 0}) + ev(0, {0x91, 43, 100}) +
        ev(960, {0x81, 43, 0}) + endOfTrack();
    return smf(1, 480, {conductor, piano + endOfTrack(), bass});
}

// Answers questions as told and keeps every box it showed.
class RecordingShell : public BasicShell {
public:
    struct Box {
        std::string text;
        int kind;
        int buttons;
    };
    int appTextBox(std::string_view text, int kind, int buttons) override {
        std::lock_guard lock(mutex_);
        boxes_.push_back({std::string(text), kind, buttons});
        return kind == kBoxQuestion ? answer.load() : kIdOk;
    }
    std::vector<Box> boxes(int kind) const {
        std::lock_guard lock(mutex_);
        std::vector<Box> out;
        for (const Box& b : boxes_) {
            if (b.kind == kind) out.push_back(b);
        }
        return out;
    }
    std::atomic<int> answer{kIdYes};

private:
    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
};

// Keeps what the worker shows; onRows runs on the worker's thread at every list change.
class RecordingView : public MidiStepView {
public:
    void showRows(const std::vector<MidiStepRow>& rows) override {
        std::function<void(const std::vector<MidiStepRow>&)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = onRows;
        }
        if (hook) hook(rows);
    }
    void showProgress(const MidiStepBar&, const MidiStepBar& file) override {
        std::lock_guard lock(mutex_);
        fileBars_.push_back(file);
    }
    void enableMainWindow(bool enabled) override {
        std::lock_guard lock(mutex_);
        mainWindow_.push_back(enabled);
    }
    void reportNothingToConvert() override { ++nothingToConvert; }
    void setOnRows(std::function<void(const std::vector<MidiStepRow>&)> hook) {
        std::lock_guard lock(mutex_);
        onRows = std::move(hook);
    }
    void clearFileBars() {
        std::lock_guard lock(mutex_);
        fileBars_.clear();
    }
    std::vector<MidiStepBar> fileBars() const {
        std::lock_guard lock(mutex_);
        return fileBars_;
    }
    std::vector<bool> mainWindow() const {
        std::lock_guard lock(mutex_);
        return mainWindow_;
    }
    std::atomic<int> nothingToConvert{0};

private:
    mutable std::mutex mutex_;
    std::function<void(const std::vector<MidiStepRow>&)> onRows;
    std::vector<MidiStepBar> fileBars_;
    std::vector<bool> mainWindow_;
};

// What a test drives the step with: the page with its view and window, the
// engine's tables in a program folder of its own, and a temporary folder
// that must be empty again after every run.
struct Harness {
    Harness(Project& p, CTavtuneLib* e, PlaybackControl* pc) : project(p), engine(e), playback(pc) {
        fs::create_directories(programDir.path() / "tavtune");
        std::ofstream(programDir.path() / "tavtune" / "MidiTabDef.ini") << "[Tables]\r\nDefault=General MIDI\r\n";
    }
    ~Harness() { page.reset(); }

    MidiStepSetup setup() {
        MidiStepSetup s;
        s.project = &project;
        s.engine = engine;
        s.playback = playback;
        s.selected = selected;
        s.programFolder = programDir.path();
        s.tempFolder = tempDir.path();
        s.pauseAfterFile = 0ms;
        s.mainWindow = mainWindow;
        s.workerDone = [this](MidiStepPage&) {
            ++doneCalls;
            return true;
        };
        return s;
    }
    MidiStepRun run() {
        const MidiStepRun r = cnvMidiStepRun(*page, setup());
        if (r == MidiStepRun::Started) ++started;
        return r;
    }
    // Waits for the done message of every run started and answers it as the page does.
    bool waitForEnd() {
        const bool arrived = window.waitForCount(started, kRunTimeout);
        cnvMidiStepWorkerDone(*page);
        return arrived && !page->busy();
    }
    void convert() {
        ASSERT_EQ(run(), MidiStepRun::Started);
        ASSERT_TRUE(waitForEnd());
    }
    fs::path converted(int index) {
        fs::path path;
        EXPECT_TRUE(prjConvertedMidiPath(project, index, &path));
        return path;
    }
    std::vector<std::string> tempLeftovers() const {
        std::vector<std::string> names;
        for (const auto& f : fs::directory_iterator(tempDir.path())) names.push_back(f.path().filename().string());
        return names;
    }
    // Files of the project folder that are neither a source nor a converted file.
    std::vector<std::string> folderLeftovers() const {
        std::set<fs::path> sources;
        for (const ProjectEntry& e : project.entries) {
            sources.insert(e.Filename);
            if (!e.FilenameOrig.empty()) sources.insert(e.FilenameOrig);
        }
        std::vector<std::string> names;
        for (const auto& f : fs::directory_iterator(project.data.ProjectFolder)) {
            const std::string name = f.path().filename().string();
            if (sources.count(f.path()) == 0 && !name.ends_with("_qvpcnv.mid")) names.push_back(name);
        }
        return names;
    }

    Project& project;
    CTavtuneLib* engine;
    PlaybackControl* playback;
    std::vector<int> selected;
    platform::MessageTarget* mainWindow = nullptr;  // hears the engine's render progress
    platform::testing::TempFolder programDir;
    platform::testing::TempFolder tempDir;
    RecordingView view;
    platform::RecordingMessageTarget window;
    std::unique_ptr<MidiStepPage> page = std::make_unique<MidiStepPage>(&view, &window);
    std::atomic<int> doneCalls{0};
    std::size_t started = 0;
};

// A complete MIDI file: our reader takes it whole.
bool readsWhole(const fs::path& file) {
    ProjectEntry e;
    e.Filename = file;
    return cnvReadMidiEntry(e) == 0;
}

// The four-entry project, opened through our engine.
class MidiStep : public ::testing::Test {
protected:
    static constexpr int kMulti = 0;  // four parts
    static constexpr int kScale = 1;  // a scale
    static constexpr int kTempo = 2;  // from MusicXML, at 60
    static constexpr int kSong = 3;   // the MIDI file

    void SetUp() override {
        testing::keepEngineRuntimeLoaded();
        engine_.Init(0, QVP3_PROGRAM_DIR);
        const fs::path dir = dir_.path();
        project_.data.ProjectFolder = dir;
        ASSERT_EQ(testing::convertToTvrx(sharedFile("musicxml", "41a-MultiParts-Partorder.xml"), dir / "multi.tvrx"), 0);
        ASSERT_EQ(testing::convertToTvrx(sharedFile("musicxml", "01a-Pitches-Pitches.xml"), dir / "scale.tvrx"), 0);
        fs::copy_file(sharedFile("musicxml-constructs", "tempo-two-sounds-same-moment.musicxml"), dir / "tempo.xml");
        platform::testing::writeBytes(dir / "song.mid", pianoAndBass());
        for (const char* file : {"multi.tvrx", "scale.tvrx", "tempo.xml", "song.mid"}) ASSERT_EQ(open(dir / file), 0) << file;
        ASSERT_EQ(project_.entries[kTempo].Filename, dir / "tempo.xml.tvrx");
        ASSERT_EQ(project_.entries[kSong].kind, EntryKind::Midi);
        project_.midiOverwrite = 1;
    }
    void TearDown() override {
        h_.page.reset();
        engine_.Release();
    }
    int open(const fs::path& file) {
        ProjectEntry entry;
        entry.Filename = file;
        pipeline_.cnvEntryInit(entry, project_);
        return pipeline_.openEntry(entry, project_, false, false);
    }
    MidoFile mido(int index) { return scoreconv::testing::readWithMido(h_.converted(index), h_.programDir.path()); }
    // Blocks the worker when the row of entry `index` reads `converting` (or
    // not), until the test has pressed the run command again.
    void cancelAtRow(int index, bool converting) {
        h_.view.setOnRows([this, index, converting, done = false](const std::vector<MidiStepRow>& rows) mutable {
            for (const MidiStepRow& row : rows) {
                if (done || row.entry != index || row.text.starts_with("Converting") != converting) continue;
                done = true;
                EXPECT_EQ(cnvMidiStepRun(*h_.page, h_.setup()), MidiStepRun::Cancelling);
            }
        });
    }

    platform::testing::TempFolder dir_;
    CTavtuneLib engine_;
    platform::MessageTarget* mainWindow_ = nullptr;
    Pipeline pipeline_{engine_, &mainWindow_};
    RecordingShell shell_;
    Neighbours neighbours_{&pipeline_, nullptr, &shell_};
    Project project_{neighbours_};
    PlaybackControl playback_{project_, engine_};
    Harness h_{project_, &engine_, &playback_};
};

using Notes = std::multiset<std::pair<std::int64_t, int>>;  // (tick, key) of every note-on

Notes notes(const MidoFile& file, int track = -1) {
    Notes out;
    for (const auto& e : file.notesOn(track)) out.insert({e.tick, e.number("note")});
    return out;
}

std::vector<int> tempos(const MidoFile& file) {
    std::vector<int> out;
    for (const auto& e : file.of("set_tempo")) out.push_back(e.number("tempo"));
    return out;
}

TEST_F(MidiStep, EveryEntrysFileFollowsItsSettings) {
    if (!scoreconv::testing::midoAvailable()) GTEST_SKIP() << "python3-mido is not installed";
    h_.convert();
    std::vector<MidoFile> plain;
    for (int i = 0; i < 4; ++i) {
        plain.push_back(mido(i));
        ASSERT_TRUE(plain.back().read) << i;
        ASSERT_FALSE(notes(plain.back()).empty()) << i;
    }

    // The sound, volume and panorama levels on, with nothing chosen on their pages.
    project_.playFeatures = kPlayVoiceMasks | kPlayTranspose | kPlayRelativeTempo | kPlayChosenSounds | kPlayVolume |
                            kPlayPanorama;
    project_.entries[kMulti].states.setVoiceOnOff(1, 0, scorecore::kStateOff);
    project_.entries[kScale].voices.front().transposition = 3;
    project_.entries[kTempo].TempoRelative = 1301;  // about twice the tempo
    project_.entries[kSong].states.setVoiceOnOff(1, 0, scorecore::kStateOff);
    h_.convert();

    // The second part's notes are gone, every other note stays.
    const MidoFile multi = mido(kMulti);
    Notes expected = notes(plain[kMulti]);
    const Notes muted = notes(plain[kMulti], 2);  // the conductor, then one track per part
    ASSERT_FALSE(muted.empty());
    for (const auto& n : muted) expected.erase(expected.find(n));
    EXPECT_EQ(notes(multi), expected);

    Notes shifted;
    for (const auto& [tick, key] : notes(plain[kScale])) shifted.insert({tick, key + 3});
    EXPECT_EQ(notes(mido(kScale)), shifted);

    const MidoFile fast = mido(kTempo);
    EXPECT_EQ(notes(fast), notes(plain[kTempo]));
    const std::vector<int> slow = tempos(plain[kTempo]);
    ASSERT_EQ(tempos(fast).size(), slow.size());
    for (std::size_t i = 0; i < slow.size(); ++i) EXPECT_NEAR(tempos(fast)[i], slow[i] / 2.0, slow[i] / 100.0) << i;

    const MidoFile song = mido(kSong);
    EXPECT_EQ(notes(song), (Notes{{0, 60}, {480, 62}, {960, 64}, {1440, 65}})) << "the bass is muted";
    EXPECT_EQ(tempos(song), tempos(plain[kSong]));
    // The piano keeps its own sound and volume and their change at its third note.
    const auto pianoChanges = [&](const std::string& kind, const std::string& value) {
        std::vector<std::pair<std::int64_t, int>> out;
        for (const auto& e : song.of(kind)) {
            if (e.number("channel") == 0 && (kind != "control_change" || e.number("control") == 7)) {
                out.emplace_back(e.tick, e.number(value));
            }
        }
        return out;
    };
    EXPECT_EQ(pianoChanges("program_change", "program"), (std::vector<std::pair<std::int64_t, int>>{{0, 0}, {960, 1}}));
    EXPECT_EQ(pianoChanges("control_change", "value"), (std::vector<std::pair<std::int64_t, int>>{{0, 90}, {960, 70}}));

    EXPECT_EQ(project_.convertedMidiCount, 4);
    EXPECT_NE(project_.dirty & kDirtyMidiDone, 0u);
    const MidiStepPageState state = h_.page->snapshot();
    EXPECT_FALSE(state.notComplete);
    std::vector<std::string> rows;
    for (const MidiStepRow& row : state.rows) rows.push_back(row.text);
    EXPECT_EQ(rows, (std::vector<std::string>{"multi_qvpcnv.mid", "scale_qvpcnv.mid", "tempo.xml_qvpcnv.mid", "song_qvpcnv.mid"}));
    for (const ProjectEntry& e : project_.entries) EXPECT_GT(e.convertedMidiMs, 0) << e.Filename;
    EXPECT_NEAR(project_.entries[kSong].convertedMidiMs, 2000, 20);
    EXPECT_TRUE(shell_.boxes(kBoxWarning).empty());
    EXPECT_EQ(h_.doneCalls, 2);
    EXPECT_EQ(h_.view.mainWindow(), (std::vector<bool>{false, true, false, true}));
    for (const auto& m : h_.window.messages()) {
        EXPECT_EQ(m.msg, platform::WM_STEP_WORKER_DONE);
        EXPECT_EQ(m.wParam, 0u);
        EXPECT_EQ(m.lParam, 0);
        EXPECT_EQ(m.delivery, platform::Delivery::Posted);
    }
    EXPECT_TRUE(h_.tempLeftovers().empty());
    EXPECT_TRUE(h_.folderLeftovers().empty());
}

// Every note of a file as key, start and length in quarters (a note-on ends
// at the next note-off of its key and channel).
std::multiset<std::string> notesWithLengths(const MidoFile& file) {
    std::multiset<std::string> out;
    std::map<std::pair<int, int>, std::vector<std::int64_t>> sounding;  // (channel, key) -> starts
    const auto quarters = [&](std::int64_t ticks) {
        return std::to_string(ticks / file.division) +
               (ticks % file.division == 0 ? "" : "+" + std::to_string(ticks % file.division));
    };
    for (const auto& e : file.events) {
        const std::pair<int, int> at{e.number("channel"), e.number("note")};
        if (e.noteOn()) {
            sounding[at].push_back(e.tick);
        } else if (e.noteOff() && !sounding[at].empty()) {
            const std::int64_t start = sounding[at].front();
            sounding[at].erase(sounding[at].begin());
            out.insert(std::to_string(at.second) + ":" + quarters(start) + "-" + quarters(e.tick));
        }
    }
    return out;
}

// A MusicXML entry plays through its ".tvrx" in our engine: a note tied alone
// in a chord holds only itself, and the chord's other notes strike again.
TEST_F(MidiStep, NotesTiedOneByOneInChordsKeepEveryNoteOfTheSource) {
    if (!scoreconv::testing::midoAvailable()) GTEST_SKIP() << "python3-mido is not installed";
    fs::copy_file(sharedFile("musicxml-constructs", "tie-chord-partial.musicxml"), dir_.path() / "ties.xml");
    ASSERT_EQ(open(dir_.path() / "ties.xml"), 0);
    ASSERT_EQ(project_.entries.back().Filename, dir_.path() / "ties.xml.tvrx");
    h_.selected = {static_cast<int>(project_.entries.size()) - 1};
    project_.midiConvertAll = 0;
    h_.convert();
    const MidoFile file = mido(static_cast<int>(project_.entries.size()) - 1);
    ASSERT_TRUE(file.read);
    // As the score's own comment says: C4 and D4 tied through, G3 struck twice.
    EXPECT_EQ(notesWithLengths(file), (std::multiset<std::string>{"60:0-4", "64:0-2", "65:2-3", "67:3-4", "55:4-6",
                                                                   "62:4-8", "55:6-8"}));
}

// The Dynamics page's trill switch and speed reach the written file: on, a
// trilled half note alternates its main and upper note at the set speed;
// off, it is one note.
TEST_F(MidiStep, TheTrillSwitchAndSpeedDecideHowATrillIsWritten) {
    if (!scoreconv::testing::midoAvailable()) GTEST_SKIP() << "python3-mido is not installed";
    std::ofstream(dir_.path() / "trill.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="3.1"><part-list><score-part id="P1"><part-name>Flute</part-name></score-part></part-list>
<part id="P1"><measure number="1"><attributes><divisions>1</divisions><key><fifths>0</fifths></key>
<time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>G</sign><line>2</line></clef></attributes>
<note><pitch><step>A</step><octave>4</octave></pitch><duration>2</duration><type>half</type>
<notations><ornaments><trill-mark/></ornaments></notations></note>
<note><pitch><step>C</step><octave>5</octave></pitch><duration>2</duration><type>half</type></note>
</measure></part></score-partwise>
)";
    ASSERT_EQ(open(dir_.path() / "trill.xml"), 0);
    const int index = static_cast<int>(project_.entries.size()) - 1;
    ProjectEntry& entry = project_.entries.back();
    ASSERT_FALSE(entry.tuneSections.trills.empty()) << "the engine's switches came with the score";
    h_.selected = {index};
    project_.midiConvertAll = 0;
    project_.playFeatures = kPlaySections;
    const auto keysWritten = [&](bool trills, int speed) {
        entry.tuneSections.UseTrills = trills ? 1 : 0;
        entry.tuneSections.trills = {{"Speed", std::to_string(speed)}};
        h_.convert();
        const MidoFile file = mido(index);
        EXPECT_TRUE(file.read);
        std::vector<int> keys;
        for (const auto& on : file.notesOn()) keys.push_back(on.number("note"));
        return keys;
    };
    EXPECT_EQ(keysWritten(true, 4), (std::vector<int>{69, 71, 69, 71, 69, 71, 69, 71, 72}));
    EXPECT_EQ(keysWritten(true, 2).size(), 5u) << "half the speed, half the notes";
    EXPECT_EQ(keysWritten(false, 4), (std::vector<int>{69, 72}));
}

TEST_F(MidiStep, CancelAfterTheSecondFileLeavesTwoCompleteFiles) {
    cancelAtRow(1, false);
    h_.convert();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fs::exists(h_.converted(i)), i < 2) << i;
    EXPECT_TRUE(readsWhole(h_.converted(0)));
    EXPECT_TRUE(readsWhole(h_.converted(1)));
    EXPECT_EQ(project_.convertedMidiCount, 2);
    EXPECT_EQ(project_.dirty & kDirtyMidiDone, 0u);
    EXPECT_TRUE(h_.page->snapshot().notComplete);
    const auto warnings = shell_.boxes(kBoxWarning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].text.find("cancelled"), std::string::npos) << warnings[0].text;
    for (const ProjectEntry& e : project_.entries) EXPECT_EQ(plyEntryState(e), kEntryIdle) << e.Filename;
    EXPECT_TRUE(h_.tempLeftovers().empty());
    EXPECT_TRUE(h_.folderLeftovers().empty());
}

// A cancel while an entry converts: its earlier file stays as it was and no
// entry after it is touched; an export stops at once, a render is let finish
// and then dropped.
TEST_F(MidiStep, CancelKeepsTheEarlierFileOfTheEntryBeingConverted) {
    const struct {
        const char* what;
        int entry;
        int transposition;  // new settings that change every file
    } cases[] = {{"a MIDI export", kSong, 5}, {"a score render", kScale, 7}};
    h_.convert();
    const int songMs = project_.entries[kSong].durationMs;
    const auto furthest = [&] {
        int at = -1;
        for (const MidiStepBar& b : h_.view.fileBars()) {
            if (b.maximum == songMs) at = std::max(at, b.position);
        }
        return at;
    };
    EXPECT_GT(furthest(), songMs / 2) << "a whole export moves the file's bar";
    project_.playFeatures = kPlayTranspose;
    for (const auto& c : cases) {
        for (ProjectEntry& e : project_.entries) e.voices.front().transposition = static_cast<std::int8_t>(c.transposition);
        std::vector<std::string> before;
        for (int i = 0; i < 4; ++i) before.push_back(platform::testing::readBytes(h_.converted(i)));
        h_.view.clearFileBars();
        cancelAtRow(c.entry, true);
        h_.convert();
        for (int i = 0; i < 4; ++i) {
            const bool kept = platform::testing::readBytes(h_.converted(i)) == before[static_cast<std::size_t>(i)];
            EXPECT_EQ(kept, i >= c.entry) << c.what << ": entry " << i;
        }
        EXPECT_TRUE(h_.page->snapshot().notComplete) << c.what;
        EXPECT_EQ(project_.convertedMidiCount, c.entry) << c.what;
        EXPECT_TRUE(h_.tempLeftovers().empty()) << c.what;
        EXPECT_TRUE(h_.folderLeftovers().empty()) << c.what;
        if (c.entry == kSong) {
            EXPECT_LT(furthest(), songMs / 4) << "the export stopped at once";
        }
    }
}

// The first failing entry ends the step with a warning naming its file and
// the cause. When that leaves the project without every MIDI file, the
// project's converted MIDI files go, the WAV files rendered from them with
// them, and the next run converts all; otherwise the earlier files stay.
TEST_F(MidiStep, AFailingEntryEndsTheStepAndTheProjectStartsOverWhenFilesAreMissing) {
    const auto sourceGone = [this](const fs::path&) { fs::remove(dir_.path() / "scale.tvrx"); };
    const auto sourceBack = [this](const fs::path&) {
        testing::convertToTvrx(sharedFile("musicxml", "01a-Pitches-Pitches.xml"), dir_.path() / "scale.tvrx");
    };
    const struct {
        const char* what;
        bool convertAll;
        std::vector<int> selected;
        int entry;
        std::function<void(const fs::path& converted)> breakIt;
        std::function<void(const fs::path& converted)> repair;
        const char* file;
        const char* cause;
        bool startsOver;
    } cases[] = {
        {"the score's source is gone, a run of all", true, {}, kScale, sourceGone, sourceBack, "scale.tvrx",
         "the conversion failed", true},
        {"a folder stands at the converted file's place, a run of all", true, {}, kSong,
         [](const fs::path& converted) {
             fs::remove(converted);
             fs::create_directory(converted);
         },
         [](const fs::path& converted) { fs::remove(converted); }, "song.mid",
         "the converted file could not be written completely", true},
        {"the score's source is gone, selected only", false, {kScale, kTempo}, kScale, sourceGone, sourceBack,
         "scale.tvrx", "the conversion failed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        project_.midiConvertAll = 1;
        h_.selected = {};
        h_.convert();
        ASSERT_EQ(project_.convertedMidiCount, 4);
        // WAV files rendered from these MIDI files, and a converted file that is no entry's.
        std::vector<fs::path> waves;
        for (int i = 0; i < 4; ++i) {
            fs::path wave;
            ASSERT_TRUE(prjConvertedWavePath(project_, i, &wave));
            platform::testing::writeBytes(wave, "RIFF rendered");
            project_.entries[static_cast<std::size_t>(i)].convertedWavePath = wave;
            waves.push_back(wave);
        }
        project_.convertedWaveCount = 4;
        const fs::path foreign = dir_.path() / "other_qvpcnv.mid";
        platform::testing::writeBytes(foreign, pianoAndBass());
        std::vector<std::string> before;
        for (int i = 0; i < 4; ++i) before.push_back(platform::testing::readBytes(h_.converted(i)));
        project_.midiConvertAll = c.convertAll ? 1 : 0;
        h_.selected = c.selected;
        const auto features = project_.playFeatures;
        project_.playFeatures = kPlayTranspose;  // new settings change every file
        for (ProjectEntry& e : project_.entries) e.voices.front().transposition = 2;
        const fs::path broken = h_.converted(c.entry);
        c.breakIt(broken);
        h_.convert();

        const auto warnings = shell_.boxes(kBoxWarning);
        ASSERT_FALSE(warnings.empty());
        EXPECT_NE(warnings.back().text.find(std::string(c.file) + ": " + c.cause), std::string::npos)
            << warnings.back().text;
        EXPECT_EQ(project_.dirty & kDirtyMidiDone, 0u);
        const MidiStepPageState state = h_.page->snapshot();
        EXPECT_TRUE(state.notComplete);
        if (c.startsOver) {
            for (int i = 0; i < 4; ++i) EXPECT_FALSE(fs::is_regular_file(h_.converted(i))) << i;
            for (const fs::path& wave : waves) EXPECT_FALSE(fs::exists(wave)) << wave;
            for (const ProjectEntry& e : project_.entries) {
                EXPECT_TRUE(e.convertedMidiPath.empty()) << e.Filename;
                EXPECT_TRUE(e.convertedWavePath.empty()) << e.Filename;
            }
            EXPECT_EQ(project_.convertedMidiCount, 0);
            EXPECT_EQ(project_.convertedWaveCount, 0);
            EXPECT_EQ(project_.midiConvertAll, 1);
            EXPECT_EQ(state.convertAll, (MidiStepCheckBox{true, false}));
            EXPECT_TRUE(state.rows.empty());
        } else {
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(platform::testing::readBytes(h_.converted(i)), before[static_cast<std::size_t>(i)])
                    << "entry " << i << ": the failing one keeps its earlier file, the one after it is not touched";
            }
            for (const fs::path& wave : waves) EXPECT_TRUE(fs::exists(wave)) << wave;
            EXPECT_EQ(project_.convertedMidiCount, 4);
            EXPECT_EQ(project_.convertedWaveCount, 4);
        }
        EXPECT_TRUE(fs::exists(foreign)) << "only the entries' own files go";
        EXPECT_TRUE(h_.tempLeftovers().empty());
        c.repair(broken);
        fs::remove(foreign);
        for (ProjectEntry& e : project_.entries) e.voices.front().transposition = 0;
        project_.playFeatures = features;
    }
}

// --- without the engine: MIDI entries only ----------------------------------------

// A project of MIDI files read straight into its entries.
struct MidiProject {
    explicit MidiProject(int files, int bars = 1) {
        project.data.ProjectFolder = dir.path();
        for (int i = 0; i < files; ++i) add("song" + std::to_string(i) + ".mid", bars);
    }
    void add(const std::string& file, int bars = 1) { add(file, pianoAndBass(bars)); }
    // A MIDI file of these bytes, read straight into a new entry.
    ProjectEntry& add(const std::string& file, const std::string& bytes) {
        ProjectEntry e;
        e.Filename = dir.path() / file;
        platform::testing::writeBytes(e.Filename, bytes);
        e.project = &project;
        EXPECT_EQ(cnvReadMidiEntry(e), 0) << file;
        e.kind = EntryKind::Midi;
        project.entries.push_back(std::move(e));
        return project.entries.back();
    }
    platform::testing::TempFolder dir;
    RecordingShell shell;
    Neighbours neighbours{nullptr, nullptr, &shell};
    Project project{neighbours};
    Harness h{project, nullptr, nullptr};
};

// Through the step's own worker: what a user hears and reads beside the
// notes reaches the converted file, and both files play equally long.
TEST(MidiStepChoice, ConvertedFileKeepsLyricsAndPortsAndPlaysAsLongAsItsSource) {
    using namespace qvp3::testing;
    MidiProject m(0);
    const std::string song =
        smf(1, 480, {tempo(0, 500000) + tempo(96000, 400000) + endOfTrack(),
                     name("Voice") + meta(0, 0x21, "\x01") + ev(0, {0x90, 60, 80}) + meta(480, 0x05, "la") +
                         ev(480, {0x80, 60, 0}) + endOfTrack()});
    m.add("karaoke.mid", song);
    m.h.convert();
    const std::string converted = platform::testing::readBytes(m.h.converted(0));
    EXPECT_NE(converted.find(std::string("\xFF\x21\x01\x01", 4)), std::string::npos) << "the port";
    EXPECT_NE(converted.find(std::string("\xFF\x05\x02la", 5)), std::string::npos) << "the lyric";
    EXPECT_EQ(m.project.entries[0].durationMs, 1000) << "the tempo 100 s after the note adds nothing";
    EXPECT_EQ(m.project.entries[0].convertedMidiMs, m.project.entries[0].durationMs);
}

// Two tracks on channel 1: the first gives the channel a clarinet on port 1,
// the second has no program of its own. Whether the first track names its
// port before or after its program, a second track on port 1 sounds as the
// clarinet in the converted file, one on port 2 as the channel's default;
// no track gets a program its source track lacks.
TEST(MidiStepChoice, AVoiceOnAnotherTracksPortKeepsThatTracksProgram) {
    using namespace qvp3::testing;
    if (!scoreconv::testing::midoAvailable()) GTEST_SKIP() << "python3-mido is not installed";
    const std::string port = meta(0, 0x21, "\x01");
    const std::string clarinet = ev(0, {0xC0, 71});
    const std::string notes = ev(480, {0x90, 64, 64}) + ev(480, {0x80, 64, 0}) + endOfTrack();
    const struct {
        const char* what;
        std::string first;
        std::string second;
        int heard;  // the program note 64 sounds with
    } cases[] = {
        {"program before the port event", clarinet + port, port + notes, 71},
        {"port event before the program", port + clarinet, port + notes, 71},
        {"the second track on a port of its own", clarinet + port, meta(0, 0x21, "\x02") + notes, 0},
    };
    for (const auto& c : cases) {
        MidiProject m(0);
        const std::string song = smf(1, 480, {tempo(0, 500000) + endOfTrack(),
                                              c.first + ev(0, {0x90, 60, 64}) + ev(480, {0x80, 60, 0}) + endOfTrack(),
                                              c.second});
        if (c.first.starts_with(clarinet) && c.heard == 71) {
            EXPECT_EQ(song.size(), 89u) << "the file of the report";
        }
        m.add("ports.mid", song);
        m.h.convert();
        const scoreconv::testing::MidoFile file = scoreconv::testing::readWithMido(m.h.converted(0), m.dir.path());
        ASSERT_TRUE(file.read) << c.what;
        // As a player hears it: the tracks merged by tick (in track order at
        // one tick), each on the port it last named.
        std::vector<scoreconv::testing::MidoEvent> events = file.events;
        std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
        std::map<int, int> trackPort;
        std::map<int, int> program;  // port x 16 + channel
        std::map<int, int> heard;    // key: program in force
        for (const auto& ev : events) {
            if (ev.type == "midi_port") trackPort[ev.track] = ev.number("port");
            const int output = trackPort[ev.track] * 16 + ev.number("channel");
            if (ev.type == "program_change") program[output] = ev.number("program");
            if (ev.noteOn()) heard[ev.number("note")] = program.contains(output) ? program[output] : 0;
        }
        EXPECT_EQ(heard, (std::map<int, int>{{60, 71}, {64, c.heard}})) << c.what;
        for (const auto& change : file.of("program_change")) {
            EXPECT_EQ(change.number("program"), 71) << c.what << ": a program no source track has, track "
                                                    << change.track << " at " << change.tick;
        }
    }
}

// Notes a file never ends, through the step's own worker with the count-in
// and the metronome on: 38 bytes whose note waits for an event 25 days on,
// and a drum track without note-offs whose end lies 3 days on. Each note
// ends where the file's last event is, or 2 minutes at 120 after it began;
// the converted file reads back and plays as long as its source with the
// count-in before it.
TEST(MidiStepChoice, NotesThatNeverEndEndAndTheConvertedFileReadsBack) {
    constexpr int kBound = 480 * 240;
    for (const char* file : {"note_never_ends.mid", "drums_never_end.mid"}) {
        SCOPED_TRACE(file);
        MidiProject m(0);
        const fs::path source = m.dir.path() / file;
        fs::copy_file(fs::path(QVP3_TEST_DATA_DIR) / file, source);
        ProjectEntry e;
        e.Filename = source;
        e.project = &m.project;
        ASSERT_EQ(cnvReadMidiEntry(e), 0);
        EXPECT_GT(e.durationMs, 0);
        e.kind = EntryKind::Midi;
        e.metronome.CountIn = 2;
        m.project.entries.push_back(std::move(e));
        m.project.currentStep = kStepMdc;
        prjApplyStepLevel(m.project, kStepMdc);
        m.project.playFeatures |= kPlayCountIn | kPlayMetronome;
        m.h.convert();
        EXPECT_TRUE(m.shell.boxes(kBoxWarning).empty());
        const ProjectEntry& entry = m.project.entries[0];
        ProjectEntry converted;
        converted.Filename = m.h.converted(0);
        ASSERT_EQ(cnvReadMidiEntry(converted), 0);
        EXPECT_EQ(entry.convertedMidiMs, converted.durationMs);
        EXPECT_GT(entry.convertedMidiMs, entry.durationMs) << "the count-in comes first";
        EXPECT_LT(entry.convertedMidiMs, entry.durationMs + 10000);
        for (int t = 1; t < converted.trackCount; ++t) {
            for (int v = 0; v < converted.voiceCounts[static_cast<std::size_t>(t - 1)]; ++v) {
                for (const scorecore::CScoreEvent& n : *cnvEntryModel(converted).list(t, v)) {
                    if (n.isKind(scorecore::kKindNote)) {
                        EXPECT_LE(n.duration, kBound) << "track " << t;
                    }
                }
            }
        }
    }
}

// A MIDI file's drums, set to 60 on the volume page, play at 60 whatever the
// metronome's volume, which sounds in the count-in's clicks alone: the
// converted file sets no level of the drum channel for the metronome, and
// its drums render as loud with the metronome at 127 as at 30.
TEST(MidiStepChoice, TheMetronomesVolumeLeavesTheDrumsAtTheirOwn) {
    using namespace qvp3::testing;
    if (!scoreconv::testing::midoAvailable()) GTEST_SKIP() << "python3-mido is not installed";
    std::string drums = name("Drums");
    for (int beat = 0; beat < 8; ++beat) drums += ev(0, {0x99, 38, 100}) + ev(480, {0x89, 38, 0});
    const std::string song = smf(1, 480, {meter(0, 4, 2) + tempo(0, 500000) + endOfTrack(), drums + endOfTrack()});
    platform::testing::TempFolder data;
    SoftSynthState synth;
    synth.dataFolder = data.path();
    cnvWriteTimidityConfig(synth, QVP3_PROGRAM_DIR, false);
    SoftSynthWaveRenderer renderer(synth);
    int peaks[2] = {0, 0};
    const std::uint8_t volumes[2] = {127, 30};
    for (int i = 0; i < 2; ++i) {
        MidiProject m(0);
        ProjectEntry& entry = m.add("drums.mid", song);
        entry.metronome.CountIn = 1;
        entry.metronome.Use = 0;
        entry.metronome.Volume = volumes[i];
        ASSERT_NE(entry.voiceRecord(0, 0), nullptr);
        entry.voiceRecord(0, 0)->volume = 60;
        m.project.playFeatures = kPlayCountIn | kPlayVolume;
        m.h.convert();
        const fs::path midi = m.h.converted(0);
        // Every level of the drum channel is the drums' own.
        const MidoFile file = scoreconv::testing::readWithMido(midi, m.dir.path());
        ASSERT_TRUE(file.read);
        for (const auto& c : file.of("control_change")) {
            if (c.number("channel") != 9) continue;
            EXPECT_EQ(c.number("value"), c.number("control") == 7 ? 60 : 64)
                << "controller " << c.number("control") << ", metronome at " << int{volumes[i]};
        }
        const fs::path wav = m.dir.path() / "drums.wav";
        std::atomic<int> cancel{0};
        ASSERT_EQ(renderer.render(entry, midi, wav, {}, cancel), 0);
        CWaveFile wave;
        WaveFormatEx format;
        ASSERT_EQ(wave.Open(wav, &format, CWaveFile::kModeRead), S_OK);
        std::vector<std::int16_t> pcm(wave.DataSize() / 2);
        std::uint32_t read = 0;
        wave.Read(pcm.data(), static_cast<std::uint32_t>(pcm.size() * 2), &read);
        // The drums after the count-in's bar (two seconds) and the last click's end.
        for (std::size_t n = 44100 * 5 / 2; n < pcm.size() / 2; ++n) {
            peaks[i] = std::max(peaks[i], std::abs(static_cast<int>(pcm[2 * n])));
        }
    }
    ASSERT_GT(peaks[0], 0);
    EXPECT_NEAR(peaks[1], peaks[0], peaks[0] / 50) << "the drums with the metronome at 127 and at 30";
}

// A converted file the step cannot read back (kept at the user's word)
// has no playing time: the step says so, naming it; many such files make
// a box of a dozen lines that says how many more there are.
TEST(MidiStepChoice, AConvertedFileThatCannotBeReadBackIsNamed) {
    for (const int files : {1, 150}) {
        SCOPED_TRACE(files);
        MidiProject m(files);
        const std::string damaged("MThd\0\0\0\6 cut short", 19);
        std::vector<fs::path> targets;
        for (int i = 0; i < files; ++i) {
            fs::path target;
            ASSERT_TRUE(prjConvertedMidiPath(m.project, i, &target));
            platform::testing::writeBytes(target, damaged);
            targets.push_back(target);
        }
        m.project.midiOverwrite = 0;
        m.project.midiConvertAll = 0;
        for (int i = 0; i < files; ++i) m.h.selected.push_back(i);
        m.shell.answer = kIdNo;
        m.h.convert();
        EXPECT_EQ(platform::testing::readBytes(targets.back()), damaged);
        EXPECT_EQ(m.project.entries.back().convertedMidiMs, 0);
        const auto warnings = m.shell.boxes(kBoxWarning);
        ASSERT_EQ(warnings.size(), 1u);
        const std::string& text = warnings[0].text;
        EXPECT_NE(text.find(targets[0].filename().string()), std::string::npos) << text;
        EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 13) << text;
        if (files > 12) {
            EXPECT_NE(text.find("and " + std::to_string(files - 11) + " more"), std::string::npos) << text;
            EXPECT_EQ(text.find(targets.back().filename().string()), std::string::npos) << text;
        }
    }
}

TEST(MidiStepChoice, NothingChosenStartsNothingAndSaysSo) {
    const struct {
        const char* what;
        int files;
        bool convertAll;
        std::vector<int> selected;
    } cases[] = {
        {"no entries", 0, true, {}},
        {"selected only, none selected", 2, false, {}},
        {"selected only, a selection past the entries", 2, false, {2, -1}},
    };
    for (const auto& c : cases) {
        MidiProject m(c.files);
        m.project.midiConvertAll = c.convertAll ? 1 : 0;
        m.h.selected = c.selected;
        EXPECT_EQ(m.h.run(), MidiStepRun::NothingToDo) << c.what;
        EXPECT_EQ(m.h.view.nothingToConvert, 1) << c.what;
        EXPECT_FALSE(m.h.page->busy()) << c.what;
        EXPECT_EQ(m.h.window.count(), 0u) << c.what;
        for (int i = 0; i < c.files; ++i) EXPECT_FALSE(fs::exists(m.h.converted(i))) << c.what;
    }
}

TEST(MidiStepChoice, SelectedOnlyConvertsTheSelection) {
    MidiProject m(3);
    m.project.midiConvertAll = 0;
    m.h.selected = {2, 0, 2};
    m.h.convert();
    EXPECT_TRUE(readsWhole(m.h.converted(0)));
    EXPECT_FALSE(fs::exists(m.h.converted(1)));
    EXPECT_TRUE(readsWhole(m.h.converted(2)));
    const MidiStepPageState state = m.h.page->snapshot();
    ASSERT_EQ(state.rows.size(), 2u);
    EXPECT_TRUE(state.rows[1].selected) << "the last one converted";
    EXPECT_FALSE(state.notComplete);
    EXPECT_FALSE(state.convertAll.enabled) << "not every file has its converted file yet";
}

// An existing file without overwriting: the user decides, and no answer
// deletes the file before its successor is complete. No keeps it as the
// entry's file, except in a run of all that must convert every file (the
// count was short): there No ends the run as a cancel does. Cancel ends the
// run; with only the chosen files converted, the step is done all the same.
TEST(MidiStepChoice, TheOverwriteQuestionDecidesPerFile) {
    const struct {
        const char* what;
        int answer;
        bool convertAll;
        int countBefore;
        bool replaced;   // the first file was written again
        bool second;     // the second entry was converted
        bool complete;
        int countAfter;
        std::size_t warnings;
    } cases[] = {
        {"Yes replaces it", kIdYes, true, 2, true, true, true, 2, 0},
        {"No keeps it and goes on", kIdNo, true, 2, false, true, true, 2, 0},
        {"No keeps it, selected only", kIdNo, false, 2, false, true, true, 2, 0},
        {"No ends a run that must convert every file", kIdNo, true, 1, false, false, false, 0, 1},
        {"Cancel ends the step without a warning", kIdCancel, true, 2, false, false, false, 2, 0},
        {"Cancel, selected only: the step is done with the file kept", kIdCancel, false, 2, false, false, true, 2, 0},
    };
    for (const auto& c : cases) {
        MidiProject m(2);
        const fs::path first = m.h.converted(0);
        platform::testing::writeBytes(first, pianoAndBass(3));  // an earlier conversion
        const std::string earlier = platform::testing::readBytes(first);
        m.project.midiOverwrite = 0;
        m.project.midiConvertAll = c.convertAll ? 1 : 0;
        m.h.selected = {0, 1};
        m.project.convertedMidiCount = c.countBefore;
        m.project.dirty = 0x4;  // an earlier step's change
        m.shell.answer = c.answer;
        m.h.convert();
        const auto questions = m.shell.boxes(kBoxQuestion);
        ASSERT_EQ(questions.size(), 1u) << c.what;
        EXPECT_NE(questions[0].text.find("song0_qvpcnv.mid"), std::string::npos) << c.what;
        EXPECT_EQ(questions[0].buttons, kMbYesNoCancel) << c.what;
        EXPECT_EQ(platform::testing::readBytes(first) != earlier, c.replaced) << c.what;
        EXPECT_TRUE(readsWhole(first)) << c.what;
        EXPECT_EQ(fs::exists(m.h.converted(1)), c.second) << c.what;
        EXPECT_EQ(m.h.page->snapshot().notComplete, !c.complete) << c.what;
        EXPECT_EQ((m.project.dirty & kDirtyMidiDone) != 0, c.complete) << c.what;
        EXPECT_EQ((m.project.dirty & 0x4) != 0, !(c.complete && c.convertAll)) << c.what;
        EXPECT_EQ(m.project.convertedMidiCount, c.countAfter) << c.what;
        const auto warnings = m.shell.boxes(kBoxWarning);
        ASSERT_EQ(warnings.size(), c.warnings) << c.what;
        if (c.warnings > 0) { EXPECT_NE(warnings[0].text.find("cancelled"), std::string::npos) << warnings[0].text; }
    }
}

// A source named like another entry's converted file: that entry fails, and
// neither its conversion nor the clean-up after the failure touches the source.
TEST(MidiStepChoice, ASourceNamedLikeAConvertedFileIsNeverWrittenOverNorRemoved) {
    MidiProject m(0);
    m.add("a_qvpcnv.mid", 2);
    m.add("a.mid");
    const std::string source = platform::testing::readBytes(m.dir.path() / "a_qvpcnv.mid");
    m.h.convert();
    EXPECT_EQ(platform::testing::readBytes(m.dir.path() / "a_qvpcnv.mid"), source);
    EXPECT_FALSE(fs::exists(m.dir.path() / "a_qvpcnv_qvpcnv.mid")) << "the first entry's file went with the clean-up";
    EXPECT_EQ(m.project.convertedMidiCount, 0);
    const auto warnings = m.shell.boxes(kBoxWarning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].text.find("a.mid: "), std::string::npos) << warnings[0].text;
}

TEST(MidiStepNotifier, PostsStepWorkerDoneAfterTheShellsTimes) {
    for (const bool timesKnown : {true, false}) {
        platform::RecordingMessageTarget window;
        MidiStepPage page(nullptr, &window);
        std::atomic<int> calls{0};
        page.setup.workerDone = [&](MidiStepPage&) {
            ++calls;
            return timesKnown;
        };
        WorkerThreadRec record;
        ASSERT_NE(stpStartWorker(&record, cnvWorkerDoneThreadProc, true, platform::ThreadPriority::BelowNormal, 0, &page),
                  nullptr);
        ASSERT_TRUE(window.waitForCount(1, 10s));
        stpStopWorker(&record);
        const auto messages = window.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].msg, 1125u);
        EXPECT_EQ(messages[0].wParam, 0u);
        EXPECT_EQ(messages[0].lParam, 0);
        EXPECT_EQ(messages[0].delivery, platform::Delivery::Posted);
        EXPECT_NE(messages[0].thread, std::this_thread::get_id());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(page.snapshot().notComplete, !timesKnown) << "a failed time count leaves the step not complete";
    }
}

// --- threads ---------------------------------------------------------------------

// One part of `measures` bars of four quarters at 120 a minute.
void writeLongScore(const fs::path& path, int measures) {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"3.1\">\n"
           "<part-list><score-part id=\"P1\"><part-name>Flute</part-name></score-part></part-list>\n<part id=\"P1\">\n";
    const char* steps[] = {"C", "D", "E", "F"};
    for (int m = 1; m <= measures; ++m) {
        out << "<measure number=\"" << m << "\">";
        if (m == 1) out << "<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time></attributes>";
        for (const char* step : steps) {
            out << "<note><pitch><step>" << step << "</step><octave>5</octave></pitch><duration>1</duration><type>quarter</type></note>";
        }
        out << "</measure>\n";
    }
    out << "</part>\n</score-partwise>\n";
}

// Hears the render's progress on the worker; at the first percent it holds
// the render there until the page has been asked to stop.
class HoldAtFirstPercent : public platform::MessageTarget {
public:
    explicit HoldAtFirstPercent(MidiStepPage& page) : page_(page) {}
    bool post(platform::MessageId msg, platform::WParam wParam, platform::LParam) override {
        if (msg != platform::WM_ENGINE_PROGRESS) return true;
        const int percent = static_cast<int>(wParam);
        {
            std::lock_guard lock(mutex_);
            furthest_ = std::max(furthest_, percent);
            if (percent < 1 || held_) return true;
            held_ = true;
        }
        rendering_.set_value();
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (page_.cancelWord.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        return true;
    }
    platform::LResult send(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam) override {
        return post(msg, wParam, lParam) ? 1 : 0;
    }
    bool waitUntilRendering() { return rendering_.get_future().wait_for(kRunTimeout) == std::future_status::ready; }
    int furthest() const {
        std::lock_guard lock(mutex_);
        return furthest_;
    }

private:
    MidiStepPage& page_;
    mutable std::mutex mutex_;
    int furthest_ = -1;
    bool held_ = false;
    std::promise<void> rendering_;
};

// A cancel, or the page closing, while a long score renders stops the render
// in the middle of the music instead of waiting for its end: no file, no
// scratch file, and the run ends as cancelled.
class MidiStepRenderThreads : public MidiStep {};

TEST_F(MidiStepRenderThreads, ACancelOrClosingStopsALongRender) {
    const fs::path source = h_.programDir.path() / "long.xml";
    writeLongScore(source, 600);
    ASSERT_EQ(testing::convertToTvrx(source, dir_.path() / "long.tvrx"), 0);
    ASSERT_EQ(open(dir_.path() / "long.tvrx"), 0);
    const int index = project_.fileNum() - 1;
    ASSERT_GT(project_.entries[static_cast<std::size_t>(index)].durationMs, 1'000'000) << "twenty minutes of music";
    project_.midiConvertAll = 0;
    h_.selected = {index};
    const struct {
        const char* what;
        bool closing;  // else the run command is pressed again
    } cases[] = {{"the run is cancelled", false}, {"the page closes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t warned = shell_.boxes(kBoxWarning).size();
        HoldAtFirstPercent progress(*h_.page);
        h_.mainWindow = &progress;
        ASSERT_EQ(h_.run(), MidiStepRun::Started);
        ASSERT_TRUE(progress.waitUntilRendering());
        if (c.closing) {
            cnvMidiStepStop(*h_.page);
            EXPECT_FALSE(h_.page->busy());
            EXPECT_EQ(shell_.boxes(kBoxWarning).size(), warned) << "a closing page warns of nothing";
        } else {
            EXPECT_EQ(cnvMidiStepRun(*h_.page, h_.setup()), MidiStepRun::Cancelling);
            ASSERT_TRUE(h_.waitForEnd());
            const auto warnings = shell_.boxes(kBoxWarning);
            ASSERT_EQ(warnings.size(), warned + 1);
            EXPECT_NE(warnings.back().text.find("cancelled"), std::string::npos) << warnings.back().text;
        }
        h_.mainWindow = nullptr;
        EXPECT_LT(progress.furthest(), 50) << "the render ended long before the music did";
        EXPECT_FALSE(fs::exists(h_.converted(index)));
        EXPECT_TRUE(h_.tempLeftovers().empty());
        EXPECT_TRUE(h_.folderLeftovers().empty());
    }
}

TEST(MidiStepThreads, StartingAndCancellingTwoHundredTimes) {
    MidiProject m(3, 200);
    m.project.midiOverwrite = 1;
    for (int i = 0; i < 200; ++i) {
        // The last run's notifier has posted; its record is left to the next
        // run to free, but every tenth time the page answers the message first.
        ASSERT_TRUE(m.h.window.waitForCount(m.h.started, kRunTimeout)) << i;
        if (i % 10 == 9) cnvMidiStepWorkerDone(*m.h.page);
        ASSERT_EQ(m.h.run(), MidiStepRun::Started) << i;
        std::this_thread::sleep_for(std::chrono::microseconds(i % 5 * 300));
        // Cancels, or starts the next run when this one has ended already.
        ASSERT_NE(m.h.run(), MidiStepRun::NotStarted) << i;
    }
    ASSERT_TRUE(m.h.waitForEnd());
    EXPECT_EQ(m.h.window.count(), m.h.started);
    for (int i = 0; i < 3; ++i) {
        const fs::path file = m.h.converted(i);
        EXPECT_TRUE(!fs::exists(file) || readsWhole(file)) << i;
    }
    for (const ProjectEntry& e : m.project.entries) EXPECT_EQ(plyEntryState(e), kEntryIdle);
    EXPECT_TRUE(m.h.tempLeftovers().empty());
    EXPECT_TRUE(m.h.folderLeftovers().empty());
}

// Closing while the step runs stops it first: no message, no box, no half file.
TEST(MidiStepThreads, ClosingWhileConvertingStopsTheWorkerFirst) {
    const struct {
        const char* what;
        bool destroyPage;  // else the project is closed: stopped first, the page stays
    } cases[] = {{"the page is destroyed", true}, {"the project is closed", false}};
    for (const auto& c : cases) {
        auto m = std::make_unique<MidiProject>(3, 200);
        m->project.midiOverwrite = 1;
        std::promise<void> converting;
        MidiStepPage* const page = m->h.page.get();
        // The worker goes on only once the closing has begun, so it cannot end on its own first.
        m->h.view.setOnRows([&, page, once = false](const std::vector<MidiStepRow>& rows) mutable {
            if (once || rows.empty()) return;
            once = true;
            converting.set_value();
            for (bool closing = false; !closing; std::this_thread::sleep_for(1ms)) {
                std::lock_guard lock(page->mutex);
                closing = page->closing;
            }
        });
        ASSERT_EQ(m->h.run(), MidiStepRun::Started) << c.what;
        converting.get_future().wait();
        if (c.destroyPage) {
            m->h.page.reset();
        } else {
            cnvMidiStepStop(*m->h.page);
            EXPECT_FALSE(m->h.page->busy()) << c.what;
        }
        EXPECT_EQ(m->h.window.count(), 0u) << c.what;
        EXPECT_TRUE(m->shell.boxes(kBoxWarning).empty()) << c.what;
        for (int i = 0; i < 3; ++i) {
            const fs::path file = m->h.converted(i);
            EXPECT_TRUE(!fs::exists(file) || readsWhole(file)) << c.what << ": " << i;
        }
        EXPECT_TRUE(m->h.folderLeftovers().empty()) << c.what;
        m.reset();
    }
}

}  // namespace
}  // namespace qvp3
