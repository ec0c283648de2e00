/*
 * Tests the project's step-change functions: whether a move between steps is allowed, what leaving
 * a conversion step stores, finding step status and pending work, the silent-voice check,
 * playing-time totals against the disc, the file list per step, and reading a track velocity from
 * the project file. TimedPipeline returns fixed source and converted-file durations. Sequence
 * wires a Project to fake pipeline, audio, shell and step pages and adds entries to it. ListDouble
 * records the rows a fill produces. Each test sets currentStep, and sometimes prjApplyStepLevel,
 * before the call it checks, then reads the fake shell's recorded messages, questions, menu steps
 * and status lines.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform_testing/file_bytes.h"
#include "profile_support.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/step_changes.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using testing::ProfileStudio;
using Shape = testing::FakePipeline::Shape;

// Measures what the test says: sources by file name, converted files by path.
class TimedPipeline : public testing::FakePipeline {
public:
    // Keyed by bare file name, so any folder matches; the pair is the return code and the
    // milliseconds reported, e.g. {-103, 0} fails the measuring.
    std::map<std::string, std::pair<int, std::int32_t>> sources;  // code, ms
    // What a source measures with every step's settings in force, where that differs.
    std::map<std::string, std::int32_t> withEverySetting;
    // A converted file's duration as cnvFileDuration gives it; 615'000'000 units are 61.5 s, which
    // the tests expect as 61500 ms.
    std::map<fs::path, std::int64_t> files;  // 100-ns units

    // Files not in sources go to the basic pipeline's measuring. A listed file reports its time,
    // or the withEverySetting time when its entry belongs to a project whose playFeatures hold
    // every step's bits.
    int cnvMeasureSourceTime(ProjectEntry& entry, std::int32_t& ms) override {
        const std::string name = entry.Filename.filename().string();
        const auto it = sources.find(name);
        if (it == sources.end()) return BasicPipeline::cnvMeasureSourceTime(entry, ms);
        ms = it->second.second;
        const auto every = withEverySetting.find(name);
        // The project pointer is checked first, so a loose entry always measures its plain time.
        if (every != withEverySetting.end() && entry.project != nullptr && everyStep(entry.project->playFeatures)) {
            ms = every->second;
        }
        // The measured time is also stored on the entry, so callers that read durationMs
        // afterwards see it.
        entry.durationMs = ms;  // as the pipeline's measuring does
        return it->second.first;
    }
    // True only when each row's mask bits are all set; a feature set missing any single bit of a
    // row counts as not every step.
    static bool everyStep(std::uint64_t features) {
        for (const PlayFeatureRow& row : kPlayFeatureRows) {
            if ((features & row.mask) != row.mask) return false;
        }
        return true;
    }
    // A path not in files yields no duration, which lets tests model a converted file that cannot
    // be measured.
    std::optional<std::int64_t> cnvFileDuration(const fs::path& file) override {
        const auto it = files.find(file);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
};

struct Sequence {
    TimedPipeline pipeline;
    testing::FakeAudioEngine audio;
    testing::ProfileShell shell;
    testing::FakeStepPages pages;
    // project is declared last, so the fakes whose addresses it is given are constructed before
    // it.
    Project project{Neighbours{&pipeline, &audio, &shell, &pages}};

    // Every entry sits under /music, gets a built shape of the given kind and points back to this
    // project, which TimedPipeline needs for the every-step check.
    ProjectEntry& add(const std::string& name, EntryKind kind = EntryKind::TvrXml) {
        ProjectEntry entry;
        entry.Filename = fs::path("/music") / name;
        testing::FakePipeline::build(entry, Shape{kind, {1, 2}, {}, 0});
        entry.project = &project;
        project.entries.push_back(std::move(entry));
        return project.entries.back();
    }
    // Replaces the step page's status callback; text and the other values are captured by copy, so
    // the page keeps reporting them after this call returns.
    void report(int step, int state, std::string text = {}, int stringId = 0) {
        project.stepPages[static_cast<std::size_t>(step)]->getStatus = [=](StepPage&, Project&, StepStatus& status) {
            status.state = state;
            status.text = text;
            status.stringId = stringId;
        };
    }
    StepPage& page(int step) { return *project.stepPages[static_cast<std::size_t>(step)]; }
};

TEST(StepChanges, TheCurrentPageIsAskedWhenMovingOnAndJumpsWaitForPendingWork) {
    struct Case {
        const char* why;
        int from;
        int to;
        int state;
        const char* text;
        int pendingStep;  // -1 none
        int answer;
        bool allowed;
        std::vector<std::string> shown;
        std::vector<std::string> asked;
    } cases[] = {
        {"next step, nothing to report", 3, 4, 0, "", -1, kIdNo, true, {}, {}},
        {"next step, blocked", 3, 4, 5, "fix it first", -1, kIdNo, false, {"fix it first"}, {}},
        {"next step, language string", 3, 4, 5, "", -1, kIdNo, false, {"S77"}, {}},
        {"next step, question Yes", 3, 4, -2, "go on?", -1, kIdYes, true, {}, {"go on?"}},
        {"next step, question No", 3, 4, -2, "go on?", -1, kIdNo, false, {}, {"go on?"}},
        {"back, blocked page says nothing", 5, 2, 5, "fix it first", -1, kIdNo, true, {}, {}},
        {"back, always-report", 5, 2, 3, "note this", -1, kIdNo, false, {"note this"}, {}},
        {"jump over pending work", 2, 9, 0, "", 4, kIdNo, false, {"S417"}, {}},
        {"jump, nothing pending, page not heard", 2, 9, 5, "fix it first", -1, kIdNo, true, {}, {}},
        {"jump to before the pending step", 2, 9, 0, "", 10, kIdNo, true, {}, {}},
        {"same step", 6, 6, 5, "fix it first", 4, kIdNo, true, {}, {}},
    };
    // Each case starts from a fresh Sequence, so pending flags and recorded shell output never
    // carry over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Sequence seq;
        seq.add("a.tvrx");
        seq.project.currentStep = c.from;
        // String id 77 matters only with empty text, where the test expects the shell to show it
        // as "S77".
        seq.report(c.from, c.state, c.text, 77);
        if (c.pendingStep >= 0) seq.page(c.pendingStep).pending = true;
        seq.shell.textAnswer = c.answer;
        EXPECT_EQ(prjCanChangeStep(c.to, seq.project), c.allowed);
        EXPECT_EQ(seq.shell.shown, c.shown);
        EXPECT_EQ(seq.shell.asked, c.asked);
        // A question answered No leaves the page marked pending, and Yes leaves it clear.
        if (c.state == -2) {
            EXPECT_EQ(seq.page(c.from).pending, c.answer == kIdNo);
        }
        // The step level is expected to reach the menu only for a real move that was allowed
        // without a question, so even a question answered Yes records no menu step.
        const bool levelApplied = c.allowed && c.from != c.to && c.state != -2;
        EXPECT_EQ(seq.shell.menuSteps, levelApplied ? std::vector<int>{c.to} : std::vector<int>{});
    }
}

TEST(StepChanges, LeavingTheConversionStepsTakesWhatTheyLeft) {
    Sequence seq;
    ProjectEntry& entry = seq.add("a.mid", EntryKind::Midi);
    entry.convertedMidiPath = "/p/a_qvpcnv.mid";
    // 615'000'000 hundred-nanosecond units are 61.5 s, which must come back as convertedMidiMs
    // 61500.
    seq.pipeline.files[entry.convertedMidiPath] = 615'000'000;
    seq.project.convertedMidiCount = 1;
    seq.project.currentStep = kStepMdc;
    // Leaving the MIDI conversion step asks the page's question; answering Yes lets the move go
    // ahead and the converted file be measured.
    seq.report(kStepMdc, -2, "all converted?");
    seq.shell.textAnswer = kIdYes;
    EXPECT_TRUE(prjCanChangeStep(kStepPwc, seq.project));
    EXPECT_EQ(entry.convertedMidiMs, 61500);

    seq.project.currentStep = kStepPwc;
    seq.project.currentEntry = 0;
    // Leaving the step after kStepPwc is expected to copy the audio engine's sampler setup into
    // the current entry.
    seq.audio.samplerSetup = {1, 2, 3};
    EXPECT_TRUE(prjCanChangeStep(kStepWvc, seq.project));
    EXPECT_EQ(entry.samplerSetup, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(StepChanges, StatusAndPendingWorkAreFoundByStep) {
    Sequence seq;
    ProjectEntry& entry = seq.add("a.tvrx");
    seq.report(1, -2, "question");
    seq.report(2, 5, "blocked");
    seq.report(3, 3, "note");
    seq.project.currentStep = 4;
    StepStatus status;
    // With currentStep 4, step 1 only asks a question and step 3 only notes something, so the
    // blocked step 2 is the one expected, along with its text.
    EXPECT_EQ(prjFindStepWithStatus(seq.project, -1, &status), 2);
    EXPECT_EQ(status.text, "blocked");
    EXPECT_EQ(prjFindStepWithStatus(seq.project, 2, nullptr), -1);

    int last = 99;
    // With nothing pending the result is 0 and the last step is set to -1, overwriting the 99 put
    // there first.
    EXPECT_EQ(prjLastPendingStep(seq.project, &last), 0);
    EXPECT_EQ(last, -1);
    seq.page(3).pending = true;
    entry.pending[7] = 1;
    // A pending page at step 3 and an entry pending at step 7 give 2, with 7, the later step, as
    // the last one.
    EXPECT_EQ(prjLastPendingStep(seq.project, &last), 2);
    EXPECT_EQ(last, 7);
}

TEST(StepChanges, SilentVoicesAreFound) {
    struct Case {
        std::vector<std::vector<int>> volumes;  // per entry, its three voices
        // Voice numbers here are passed as they stand to setVoiceOnOff on staff 1.
        std::vector<int> offVoices;             // voices of entry 0 switched off (staff 1)
        // 0 means no silent voice, 1 means some entries have silent voices, and 2 means an entry
        // is silent in all three and is named by entryIndex.
        int result;
        int entryIndex;
        int count;
    } cases[] = {
        {{{80, 80, 80}}, {}, 0, -1, 0},
        {{{80, 0, 80}}, {}, 1, -1, 1},
        {{{0, 0, 0}}, {}, 2, 0, 0},
        {{{80, 80, 80}, {0, 0, 0}}, {}, 2, 1, 0},
        {{{80, 0, 0}, {0, 90, 90}}, {}, 1, -1, 2},
        {{{80, 0, 0}}, {0, 1}, 0, -1, 0},  // silent but switched off: not counted
    };
    for (const Case& c : cases) {
        Sequence seq;
        for (std::size_t e = 0; e < c.volumes.size(); ++e) seq.add("e" + std::to_string(e) + ".tvrx");
        for (std::size_t e = 0; e < c.volumes.size(); ++e) {
            for (std::size_t v = 0; v < 3; ++v) {
                seq.project.entries[e].voices[v].volume = static_cast<std::int8_t>(c.volumes[e][v]);
            }
        }
        for (const int v : c.offVoices) seq.project.entries[0].states.setVoiceOnOff(1, v, scorecore::kStateOff);
        int entryIndex = 42;
        int count = 42;
        EXPECT_EQ(prjCheckVoiceSettings(seq.project, entryIndex, count), c.result);
        EXPECT_EQ(entryIndex, c.entryIndex);
        // When a whole entry is silent the count is not checked.
        if (c.result != 2) {
            EXPECT_EQ(count, c.count);
        }
    }
    // An empty project reports 0.
    Sequence empty;
    int entryIndex = 42;
    int count = 42;
    EXPECT_EQ(prjCheckVoiceSettings(empty.project, entryIndex, count), 0);
}

TEST(StepChanges, PlayingTimesFollowTheStepAndMeetTheDisc) {
    Sequence seq;
    ProjectEntry& a = seq.add("a.mid", EntryKind::Midi);
    a.convertedMidiMs = 61500;
    a.Pause = 2;
    // CDSpace 4800 is the capacity used below as 4'800'000 ms.
    seq.project.data.CDSpace = 4800;
    seq.project.currentStep = kStepWvc;
    // The converted MIDI time plus the pause in seconds: 61500 + 2 × 1000 = 63500.
    EXPECT_TRUE(prjComputePlayTimes(seq.project));
    EXPECT_EQ(seq.project.totalMs, 63500);

    // The disc: at its capacity it fits, a millisecond more does not.
    struct Case {
        std::int32_t ms;
        bool fits;
    } cases[] = {{4'800'000 - 2000, true}, {4'800'000 - 1999, false}};
    for (const Case& c : cases) {
        a.convertedMidiMs = c.ms;
        EXPECT_EQ(prjComputePlayTimes(seq.project), c.fits) << c.ms;
    }
    // The total is still stored when it does not fit.
    EXPECT_EQ(seq.project.totalMs, 4'800'001);
}

TEST(StepChanges, TimesThatCannotBeMeasuredAddNothing) {
    Sequence seq;
    seq.add("ok.tvrx");
    seq.add("gone.tvrx");
    seq.add("unknown.tvrx");
    seq.add("broken.mid", EntryKind::Midi);
    seq.pipeline.sources["ok.tvrx"] = {0, 30000};
    // Failing codes for the gone and broken files each make the shell show a message; unknown.tvrx
    // falls back to the basic pipeline and adds nothing.
    seq.pipeline.sources["gone.tvrx"] = {-103, 0};
    seq.pipeline.sources["broken.mid"] = {-100, 0};
    // 60 is a 60000 ms capacity, so the 30000 ms that was measured fits.
    seq.project.data.CDSpace = 60;
    seq.project.currentStep = 3;
    EXPECT_TRUE(prjComputePlayTimes(seq.project));
    EXPECT_EQ(seq.project.totalMs, 30000);
    EXPECT_EQ(seq.project.entries[0].durationMs, 30000);
    EXPECT_EQ(seq.shell.shown, (std::vector<std::string>{"S212", "S187"}));
    // One line per file, and the line cleared at the end.
    ASSERT_EQ(seq.shell.statusTexts.size(), 5u);
    EXPECT_NE(seq.shell.statusTexts[3], "");
    EXPECT_EQ(seq.shell.statusTexts.back(), "");

    // From the export step on: the WAV files, measured when not yet known.
    ProjectEntry& ok = seq.project.entries[0];
    ok.convertedWavePath = "/p/ok_qvpcnv.wav";
    // 300'000'000 units of the WAV file are expected as 30001 ms.
    seq.pipeline.files[ok.convertedWavePath] = 300'000'000;
    seq.project.entries[1].convertedWaveMs = 1000;
    seq.project.currentStep = kStepBrn;
    seq.shell.shown.clear();
    EXPECT_TRUE(prjComputePlayTimes(seq.project));
    EXPECT_EQ(ok.convertedWaveMs, 30001);
    // 30001 from the measured WAV plus the 1000 already known for entry 1; the other two entries
    // add nothing, and no message is shown this time.
    EXPECT_EQ(seq.project.totalMs, 31001);
    EXPECT_TRUE(seq.shell.shown.empty());
}

// A file list that records its rows.
class ListDouble : public FileListView {
public:
    int rowCount() const override { return static_cast<int>(rows.size()); }
    void clear() override {
        rows.clear();
        checks.clear();
        ++clears;
    }
    // Reports whether the column changed, so a caller can tell a real switch from a repeat.
    bool showPauseColumn(bool show) override {
        const bool changed = show != pauseColumn;
        pauseColumn = show;
        return changed;
    }
    void setCheckBoxes(std::string_view header) override { checkHeader = header; }
    void appendRow(const FileListRow& row) override {
        rows.push_back(row);
        // Every new box starts checked, so a test can see when the fill has to clear one.
        checks.push_back(true);  // a list may start with every box set
    }
    bool isChecked(int row) const override { return checks.at(static_cast<std::size_t>(row)); }
    void setChecked(int row, bool checked) override { checks.at(static_cast<std::size_t>(row)) = checked; }
    void selectRow(int row) override { selected = row; }

    // Each row as "name time", plus " +pause" when the row has a pause.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const FileListRow& r : rows) out.push_back(r.name + " " + r.time + (r.pause ? " +" + *r.pause : ""));
        return out;
    }

    std::vector<FileListRow> rows;
    std::vector<bool> checks;
    bool pauseColumn = false;
    std::string checkHeader;
    int selected = -1;
    int clears = 0;
};

TEST(StepChanges, TheFileListShowsNamesTimesAndTheStepsColumns) {
    Sequence seq;
    seq.add("Song.xml.tvrx");
    seq.add("Dance.mid", EntryKind::Midi);
    ProjectEntry& song = seq.project.entries[0];
    ProjectEntry& midi = seq.project.entries[1];
    song.FilenameOrig = "C:\\Noten\\Song.xml";
    // 125000 ms shows as 2:05, and 59999 as 0:59: seconds are cut, not rounded.
    song.durationMs = 125000;
    song.ConvertForQvo = 1;
    midi.durationMs = 59999;
    midi.ConvertForQvo = 1;
    midi.Pause = 3;
    // Entry 7 does not exist; the fill must select row 0 and reset currentEntry to 0.
    seq.project.currentEntry = 7;

    struct Case {
        int step;
        std::vector<std::string> rows;
        bool pauseColumn;
    } cases[] = {
        {2, {"Song.xml 2:05", "Dance.mid 0:59"}, false},
        {kStepWvc, {"Song.xml 2:05 +2", "Dance.mid 0:59 +3"}, true},
        {kStepBrn, {"Song.xml 2:07", "Dance.mid 1:02"}, false},  // the pause in it, as in the WAV files
    };
    for (const Case& c : cases) {
        ListDouble list;
        // The column starts on, so cases expecting it off show the fill switching it off.
        list.pauseColumn = true;
        seq.project.currentStep = c.step;
        prjFillFileList(seq.project, list, false, kFileListSources);
        EXPECT_EQ(list.texts(), c.rows) << c.step;
        EXPECT_EQ(list.pauseColumn, c.pauseColumn);
        EXPECT_EQ(list.selected, 0);  // a current entry out of range became the first
    }
    EXPECT_EQ(seq.project.currentEntry, 0);

    // Conversion step: only scores may be converted for the sample library.
    ListDouble list;
    seq.project.currentStep = kStepMdc;
    seq.project.currentEntry = 1;
    prjFillFileList(seq.project, list, true, kFileListSources);
    EXPECT_EQ(list.checkHeader, "S475");
    // Both entries ask to be converted, but only the score keeps its box; the MIDI file's box is
    // cleared.
    EXPECT_EQ(list.checks, (std::vector<bool>{true, false}));
    EXPECT_EQ(list.selected, 1);

    // The converted files.
    song.convertedMidiPath = "/p/Song_qvpcnv.mid";
    seq.project.convertedMidiCount = 1;
    // Only entries with a converted MIDI path give rows, named by that file and shown with the
    // MIDI file image.
    prjFillFileList(seq.project, list, false, kFileListMidi);
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].name, "Song_qvpcnv.mid");
    EXPECT_EQ(list.rows[0].image, kImageMidiFile);
    seq.project.convertedWaveCount = 0;
    prjFillFileList(seq.project, list, false, kFileListWaves);
    // With no converted WAV files counted, the wave list is empty.
    EXPECT_TRUE(list.rows.empty());
}

// The total follows the step: the source as the step plays it, the converted
// MIDI file (with the pause on the WAV step), the converted WAV file; a
// converted time not known yet counts as the source. Each row shows its
// source as the step plays it (from the metronome's steps on with every
// step's settings, here a slower tempo), so that the rows add up to the
// total until the converted files count; from step 16 on with its pause.
TEST(StepChanges, TheTotalFollowsTheStepAndTheRowsAddUpToItBeforeTheConvertedFiles) {
    Sequence seq;
    seq.add("score.tvrx");
    seq.add("dance.mid", EntryKind::Midi);
    ProjectEntry& score = seq.project.entries[0];
    ProjectEntry& midi = seq.project.entries[1];
    seq.pipeline.sources["score.tvrx"] = {0, 60000};
    seq.pipeline.sources["dance.mid"] = {0, 30000};
    // Measured with every step's settings in force, the score plays 80000 ms instead of 60000.
    seq.pipeline.withEverySetting["score.tvrx"] = 80000;
    score.convertedMidiMs = 90000;
    score.convertedWaveMs = 95001;
    midi.convertedMidiPath = "/p/dance_qvpcnv.mid";
    seq.pipeline.files[midi.convertedMidiPath] = 450'000'000;
    seq.project.data.CDSpace = 4800;

    struct Case {
        int step;
        std::int32_t totalMs;
        std::vector<std::string> rows;  // on the WAV step with its own pause column
    } cases[] = {
        {2, 90000, {"score.tvrx 1:00", "dance.mid 0:30"}},
        {kStepMdc - 1, 110000, {"score.tvrx 1:20", "dance.mid 0:30"}},  // every step's settings in force
        {kStepMdc, 110000, {"score.tvrx 1:20", "dance.mid 0:30"}},
        {kStepPwc, 135000, {"score.tvrx 1:20", "dance.mid 0:30"}},
        {kStepWvc, 139000, {"score.tvrx 1:20 +2", "dance.mid 0:30 +2"}},
        {kStepBrn, 127001, {"score.tvrx 1:22", "dance.mid 0:32"}},
        {1, 90000, {"score.tvrx 1:00", "dance.mid 0:30"}},
    };
    for (const Case& c : cases) {
        seq.project.currentStep = c.step;
        prjApplyStepLevel(seq.project, c.step);
        EXPECT_TRUE(prjComputePlayTimes(seq.project));
        EXPECT_EQ(seq.project.totalMs, c.totalMs) << c.step;
        ListDouble list;
        prjFillFileList(seq.project, list, true, kFileListSources);
        EXPECT_EQ(list.texts(), c.rows) << c.step;
    }
    seq.project.currentStep = 2;
    prjApplyStepLevel(seq.project, 2);
    EXPECT_TRUE(prjComputePlayTimes(seq.project));
    // Going back to step 2 measures the plain source again and overwrites durationMs with 60000.
    EXPECT_EQ(score.durationMs, 60000);

    // A file taken out takes its own share of the total with it.
    seq.project.currentStep = kStepPwc;
    // On the kStepPwc step the total is 90000 + 45000; removing the score must leave only dance's
    // 45000.
    prjSumPlayTimes(seq.project);
    ASSERT_TRUE(prjRemoveEntry(seq.project, 0, false));
    EXPECT_EQ(seq.project.totalMs, 45000);
}

TEST(StepChanges, ATrackVelocityIsReadFromTheProjectFile) {
    platform::testing::TempFolder dir;
    Sequence seq;
    seq.project.filePath = dir.path() / "p.c-1";
    platform::testing::writeBytes(seq.project.filePath,
                                  "[Project File 01]\r\nFilename=/music/a.mid\r\nTrack0002_Velocity=-12\r\n"
                                  "[Project File 02]\r\nFilename=/music/B.MID\r\nTrack0001_Velocity=7\r\n"
                                  "Track0001_VelocityRelativ=1\r\n"
                                  "[Project File 03]\r\nPause=2\r\n"
                                  "[Project File 04]\r\nFilename=/music/c.mid\r\nTrack0001_Velocity=9\r\n");
    struct Case {
        const char* source;
        int track;
        int kind;
        bool found;
        int value;
    } cases[] = {
        {"/music/a.mid", 1, 0, true, -12},
        {"/music/b.mid", 0, 0, true, 7},   // names compare without regard to case
        {"/music/b.mid", 0, 1, true, 1},
        {"/music/a.mid", 0, 0, false, 0},  // no such key
        {"/music/a.mid", -1, 0, false, 0},
        {"/music/c.mid", 0, 0, false, 0},  // after a section without a file: not looked at
    };
    for (const Case& c : cases) {
        int value = 0;
        // When nothing is found the value is expected to stay 0.
        EXPECT_EQ(prjReadTrackVelocity(seq.project, c.source, c.track, c.kind, value), c.found) << c.source;
        EXPECT_EQ(value, c.value) << c.source;
    }
}

}  // namespace
}  // namespace qvp3
