/*
 * Checks the Project record and the helpers around it: its defaults and eighteen step pages,
 * release, the three-letter step codes, the dirty mask and its per-step bits, and the 64-bit flag
 * helpers. It also covers what prjApplyStepLevel sets and asks of the pipeline and pages, entry
 * lookup and entry states, and the bit layouts of voice records and stored tempo points. Tests
 * that need neighbours take them from FakeNeighbours, whose pipeline and pages record each call as
 * a string for the tests to compare. addEntry builds entries of a given shape.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "neighbour_doubles.h"
#include "qvp3_project/project.h"

namespace qvp3 {
namespace {

using testing::FakeNeighbours;

// Appends an entry of that shape, as if the loader had opened it.
ProjectEntry& addEntry(Project& project, EntryKind kind, std::vector<std::uint8_t> voiceCounts = {1}) {
    // Starts from the pipeline's own entry initialisation, then the fake builder lays out the
    // staves and voices the shape lists.
    ProjectEntry entry;
    project.pipeline().cnvEntryInit(entry, project);
    testing::FakePipeline::Shape shape;
    shape.kind = kind;
    shape.voiceCounts = std::move(voiceCounts);
    testing::FakePipeline::build(entry, shape);
    // Named from fileNum before the push, so the first entry is entry0.tvrx and the second
    // entry1.tvrx.
    entry.Filename = "entry" + std::to_string(project.fileNum()) + ".tvrx";
    project.entries.push_back(std::move(entry));
    // The reference points into project.entries, so adding another entry may move it; callers use
    // it only until the next addEntry.
    return project.entries.back();
}

// A fresh project has no step, entry or previous step (-1 each), no entries, the listed option
// defaults and a clear dirty mask, and it counts as saved.
TEST(Project, NewProjectStartsWithItsDefaultsAndEighteenPages) {
    FakeNeighbours n;
    Project project(n.all());
    EXPECT_EQ(project.currentStep, -1);
    EXPECT_EQ(project.currentEntry, -1);
    EXPECT_EQ(project.previousStep, -1);
    EXPECT_EQ(project.fileNum(), 0);
    EXPECT_EQ(project.normalize, 2);
    EXPECT_EQ(project.cdCopies, 1);
    EXPECT_EQ(project.openTray, 1);
    EXPECT_EQ(project.midiConvertAll, 1);
    EXPECT_EQ(project.waveConvertAll, 1);
    EXPECT_EQ(project.burnMethod, -1);
    EXPECT_EQ(project.dirty, 0u);
    EXPECT_EQ(project.saved, 1);
    EXPECT_EQ(project.playOption, 7);
    EXPECT_EQ(project.catInstrumentSize(), 0);
    // Version field 256, little-endian, ahead of the encoder settings.
    EXPECT_EQ(project.mp3Config[0], 0x00);
    EXPECT_EQ(project.mp3Config[1], 0x01);
    EXPECT_EQ(project.mp3Config[2], 0x00);

    // The page service was asked to initialise each of the kStepCount pages once, and each page's
    // category equals its index.
    EXPECT_EQ(n.pages.inits, kStepCount);
    for (int step = 0; step < kStepCount; ++step) {
        ASSERT_NE(project.stepPages[static_cast<std::size_t>(step)], nullptr);
        EXPECT_EQ(static_cast<int>(project.stepPages[static_cast<std::size_t>(step)]->category), step);
    }
    // Brn pages carry 336 data values in a profile and Slf pages none, which is why a profile
    // write on Slf fails in the profile tests.
    EXPECT_EQ(project.stepPages[static_cast<int>(StepCategory::Brn)]->profileDataNum, 336);
    EXPECT_EQ(project.stepPages[static_cast<int>(StepCategory::Slf)]->profileDataNum, 0);
}

// A Project built without neighbours still answers every service: opening an entry gives -104, no
// instruments are present, a yes/no question is answered No, and page 0 exists.
TEST(Project, ProjectWithoutNeighboursUsesTheStandIns) {
    Project project;
    ProjectEntry entry;
    EXPECT_EQ(project.pipeline().cnvOpenEntry(entry, 1, project), -104);
    EXPECT_EQ(project.audio().countPresentInstruments(), 0);
    EXPECT_EQ(project.shell().appQuestionBox(59, kMbYesNo), kIdNo);
    EXPECT_NE(stpGetPage(project, 0), nullptr);
}

// With two entries and all pages, prjRelease frees each entry once and each page once, sets every
// page pointer to null and leaves no entries.
TEST(Project, ReleaseFreesEveryEntryAndPageOnce) {
    FakeNeighbours n;
    {
        Project project(n.all());
        addEntry(project, EntryKind::TvrXml);
        addEntry(project, EntryKind::Midi);
        prjRelease(project);
        EXPECT_EQ(project.fileNum(), 0);
        for (const auto& page : project.stepPages) EXPECT_EQ(page, nullptr);
        EXPECT_EQ(n.pages.frees, kStepCount);
    }
    // The destructor releases again, which finds nothing left.
    EXPECT_EQ(n.pages.frees, kStepCount);
    // Counts the pipeline's free calls: one per entry, none added by the destructor.
    EXPECT_EQ(std::count_if(n.pipeline.calls.begin(), n.pipeline.calls.end(),
                            [](const std::string& call) { return call.starts_with("free "); }),
              2);
}

// Codes are indexed by step, SLF at 0 through CLN at 17. Matching is exact: lower case, a short or
// long code, an empty string or a leading blank give -1, and steps outside 0..kStepCount-1 give
// the empty code.
TEST(StepCategoryCodes, CodesMapBothWaysAndUnknownsGiveMinusOne) {
    const char* codes[] = {"SLF", "SLS", "TRP", "CHP", "VOL", "PAN", "PRC", "TMP", "TPP",
                           "DYN", "SHV", "MET", "EIN", "MDC", "PWC", "WVC", "BRN", "CLN"};
    for (int step = 0; step < kStepCount; ++step) {
        EXPECT_EQ(stpCategoryCode(step), codes[step]);
        EXPECT_EQ(stpCategoryFromCode(codes[step]), step);
    }
    for (const char* unknown : {"slf", "SL", "SLFX", "", "XYZ", " SLF"}) {
        EXPECT_EQ(stpCategoryFromCode(unknown), -1) << unknown;
    }
    EXPECT_EQ(stpCategoryCode(-1), "");
    EXPECT_EQ(stpCategoryCode(kStepCount), "");
}

// For each step from -2 to 18: steps 0..16 set bit 1 << step (step 4 gives 0x10) and other steps
// set nothing. saved drops to 0 in every case, even when no bit is set.
TEST(ProjectDirtyMarking, SetsTheBitOfSteps0To16AndNothingElse) {
    for (int step = -2; step <= 18; ++step) {
        Project project;
        project.currentStep = step;
        prjMarkStepDirty(project);
        const ProjectDirty expected = step >= 0 && step <= 16 ? ProjectDirty{1} << step : 0;
        EXPECT_EQ(project.dirty, expected) << "step " << step;
        EXPECT_EQ(project.saved, 0) << "step " << step;
    }
}

// With suspendDirty set, neither the mask nor saved changes.
TEST(ProjectDirtyMarking, SuspendedMarkingChangesNothing) {
    Project project;
    project.currentStep = 4;
    project.suspendDirty = 1;
    prjMarkStepDirty(project);
    EXPECT_EQ(project.dirty, 0u);
    EXPECT_EQ(project.saved, 1);
}

// A step asks whether any step before it is dirty: bit n stands for step n, so 0x1 counts from
// step 1 on and 0x10000 from step 17. The two conversion bits count as steps 13 and 15, as 0x2000
// and 0x8000 do. Steps -5, -1 and 18 are never reported dirty, even with every bit set.
TEST(ProjectDirtyMarking, EarlierStepsIncludeTheConversionBitsInTheirPlace) {
    struct Case {
        ProjectDirty dirty;
        int step;
        bool expected;
    } cases[] = {
        {0x1, 0, false},           {0x1, 1, true},
        {0x2000, 13, false},       {0x2000, 14, true},
        {kDirtyMidiDone, 13, false}, {kDirtyMidiDone, 14, true},
        {0x4000, 14, false},       {0x4000, 15, true},
        {kDirtyWaveDone, 15, false}, {kDirtyWaveDone, 16, true},
        {0x8000, 16, true},        {0x10000, 16, false},
        {0x10000, 17, true},       {0x20000, 17, false},
        {0xFFFFFFFF, -1, false},   {0xFFFFFFFF, 18, false},
        {0xFFFFFFFF, -5, false},   {0, 17, false},
    };
    for (const Case& c : cases) {
        Project project;
        project.dirty = c.dirty;
        // The failing mask prints in hex, the step in decimal.
        EXPECT_EQ(prjAnyEarlierStepDirty(project, c.step), c.expected) << std::hex << c.dirty << " step " << std::dec
                                                                       << c.step;
    }
}

// prjSetFlag ORs the mask into the flags and prjClearFlag removes exactly the mask's bits. Both
// work on all 64 bits, so 0x80000000 touches only bit 31 and leaves the upper half as it was; an
// empty mask changes nothing.
TEST(ProjectFlags, SetAndClearChangeExactlyTheMaskBits) {
    struct Case {
        std::uint64_t flags;
        std::uint64_t mask;
        std::uint64_t afterSet;
        std::uint64_t afterClear;
    } cases[] = {
        {0x0, 0x2, 0x2, 0x0},
        {0x2, 0x2, 0x2, 0x0},
        {0x10, 0x4010, 0x4010, 0x0},      // partly set: set completes, clear removes only these
        {0x4000, 0x4010, 0x4010, 0x0},
        {0x1, 0x4010, 0x4011, 0x1},       // clear leaves a flag that was not in the mask
        {0x0, 0x80000000, 0x80000000, 0x0},  // no sign extension into the upper half
        {0xFFFFFFFF00000000, 0x80000000, 0xFFFFFFFF80000000, 0xFFFFFFFF00000000},
        {0x8000000000000000, 0x8000000000000000, 0x8000000000000000, 0x0},
        {0x5, 0x0, 0x5, 0x5},
    };
    for (const Case& c : cases) {
        std::uint64_t flags = c.flags;
        prjSetFlag(c.mask, flags);
        EXPECT_EQ(flags, c.afterSet) << std::hex << c.flags << " " << c.mask;
        flags = c.flags;
        prjClearFlag(c.mask, flags);
        EXPECT_EQ(flags, c.afterClear) << std::hex << c.flags << " " << c.mask;
    }
}

// The union of the masks of every feature row whose step is at most the level; the step-level test
// compares against it.
std::uint64_t featuresUpTo(int level) {
    std::uint64_t mask = 0;
    for (const PlayFeatureRow& row : kPlayFeatureRows) {
        if (row.step <= level) mask |= row.mask;
    }
    return mask;
}

TEST(ProjectStepLevel, FeaturesFollowTheLevelExactly) {
    Project project;
    project.playFeatures = 0x1000000;  // a bit of no step stays as it is
    // Level 12 must switch on the masks of every row up to step 12 while the extra bit stays.
    prjApplyStepLevel(project, 12);
    EXPECT_EQ(project.playFeatures, 0x1000000 | 0x2 | 0x8 | 0x10 | 0x4000 | 0x400 | 0x200 | 0x20000 | 0x4 | 0x10000 |
                                        0x20 | 0x800 | 0x80 | 0x1000 | 0x8000);
    // Levels go down, up and out of range, each applied twice. The result must equal the features
    // up to that level every time, so bits above the level are cleared and a repeated call changes
    // nothing.
    for (int level : {0, 7, 8, 3, 17, -1, 5}) {
        prjApplyStepLevel(project, level);
        EXPECT_EQ(project.playFeatures, 0x1000000 | featuresUpTo(level)) << "level " << level;
        prjApplyStepLevel(project, level);
        EXPECT_EQ(project.playFeatures, 0x1000000 | featuresUpTo(level)) << "again, level " << level;
    }
}

// A score entry's first voice has transposition -3. Every call at level 2 or above sends it again,
// even when the level did not change, while level 1 sends 0.
TEST(ProjectStepLevel, ScoreEntryGetsItsTranspositionFromStep2OnEveryCall) {
    FakeNeighbours n;
    Project project(n.all());
    ProjectEntry& entry = addEntry(project, EntryKind::TvrXml, {2});
    entry.voices[0].transposition = -3;
    project.currentEntry = 0;
    for (int level : {2, 2, 1, 12}) prjApplyStepLevel(project, level);
    EXPECT_EQ(n.pipeline.calls, (std::vector<std::string>{"transpose -3", "transpose -3", "transpose 0", "transpose -3"}));

    n.pipeline.calls.clear();
    project.entries[0].kind = EntryKind::Midi;  // the sequencer transposes MIDI entries itself
    prjApplyStepLevel(project, 5);
    EXPECT_TRUE(n.pipeline.calls.empty());
}

// At step 8 the recorded points (read from the project, or kept from a
// recording) stay, and become the ones a "No" to the next recording goes
// back to.
TEST(ProjectStepLevel, RecordingCurveCopiesAtStep8AndHandsOverBeyond) {
    // With recording on, level 8 asks the pages to copy points and levels above 8 tell them to use
    // the recorded curve; below 8, or with recording off, the pages hear nothing.
    struct Case {
        int level;
        bool recording;
        std::vector<std::string> calls;
    } cases[] = {
        {8, true, {"copy points 0 1 1"}},
        {9, true, {"use recorded TPP 0"}},
        {16, true, {"use recorded TPP 0"}},
        {7, true, {}},
        {8, false, {}},
        {12, false, {}},
    };
    const std::vector<TempoPoint> recorded = {TempoPoint{.position = 0, .tempo = 90}, TempoPoint{.position = 960, .tempo = 70}};
    for (const Case& c : cases) {
        FakeNeighbours n;
        Project project(n.all());
        TempoCurve& curve = addEntry(project, EntryKind::Midi).tempoCurve;
        curve.record = c.recording;
        curve.points[TempoCurve::kRecordedList] = recorded;
        project.currentEntry = 0;
        prjApplyStepLevel(project, c.level);
        EXPECT_EQ(n.pages.calls, c.calls) << "level " << c.level;
        // The recorded list itself stays as it was in every case.
        EXPECT_EQ(curve.points[TempoCurve::kRecordedList], recorded) << "level " << c.level;
        // After the copy at level 8 the file list holds the recorded points.
        if (c.level == 8 && c.recording) { EXPECT_EQ(curve.points[TempoCurve::kFileList], recorded); }
    }
}

// An entry in kEntryPlayingAlt gets the call "tempo -1", but only once it is the current entry.
TEST(ProjectStepLevel, PlayingEntryGetsItsStoredTempoAgain) {
    FakeNeighbours n;
    Project project(n.all());
    addEntry(project, EntryKind::Midi).entryState = kEntryPlayingAlt;
    prjApplyStepLevel(project, 3);
    EXPECT_TRUE(n.pipeline.calls.empty()) << "not the current entry";
    project.currentEntry = 0;
    prjApplyStepLevel(project, 3);
    EXPECT_EQ(n.pipeline.calls, std::vector<std::string>{"tempo -1"});
}

// prjGetEntry takes -1 as the current entry and refuses any other index outside the entries,
// INT_MIN included. prjGetEntryOrCurrent prefers the entry it is given and falls back to the
// current one.
TEST(ProjectEntries, GetEntryChecksTheIndexAndFollowsTheCurrentEntry) {
    Project project;
    // With no entries and no current entry, both lookups give null.
    EXPECT_EQ(prjGetEntry(project, -1), nullptr);
    EXPECT_EQ(prjGetEntryOrCurrent(project, nullptr), nullptr);
    addEntry(project, EntryKind::TvrXml);
    addEntry(project, EntryKind::Midi);
    EXPECT_EQ(prjGetEntry(project, -1), nullptr);
    EXPECT_EQ(prjGetEntry(project, 1), &project.entries[1]);
    for (int bad : {2, -2, 1000, std::numeric_limits<int>::min()}) EXPECT_EQ(prjGetEntry(project, bad), nullptr) << bad;
    project.currentEntry = 1;
    EXPECT_EQ(prjGetEntry(project, -1), &project.entries[1]);
    EXPECT_EQ(prjGetEntryOrCurrent(project, nullptr), &project.entries[1]);
    EXPECT_EQ(prjGetEntryOrCurrent(project, &project.entries[0]), &project.entries[0]);
    project.currentEntry = 7;  // a stale current entry never reaches past the array
    EXPECT_EQ(prjGetEntry(project, -1), nullptr);
}

// prjFindBusyEntry reports the first entry in kEntryPlaying or kEntryPlayingAlt, so entry 0 wins
// over entry 2 once both play. prjAllEntriesIdle turns false as soon as one entry has state 5,
// which does not count as busy.
TEST(ProjectEntries, BusyAndIdleLookAtEveryEntryState) {
    Project project;
    EXPECT_EQ(prjFindBusyEntry(project), -1);
    EXPECT_TRUE(prjAllEntriesIdle(project));
    for (int i = 0; i < 3; ++i) addEntry(project, EntryKind::Midi);
    project.entries[1].entryState = 5;
    EXPECT_EQ(prjFindBusyEntry(project), -1);
    EXPECT_FALSE(prjAllEntriesIdle(project));
    project.entries[2].entryState = kEntryPlaying;
    EXPECT_EQ(prjFindBusyEntry(project), 2);
    project.entries[0].entryState = kEntryPlayingAlt;
    EXPECT_EQ(prjFindBusyEntry(project), 0);
}

// A 300-character sampler name is stored whole, with the sampler index beside it.
TEST(ProjectEntries, SamplerNameIsKeptWhole) {
    ProjectEntry entry;
    const std::string longName(300, 'x');
    prjSetEntrySampler(entry, longName, 4);
    EXPECT_EQ(entry.SamplePlayer, longName);
    EXPECT_EQ(entry.samplerIndex, 4);
}

// The size counts UTF-16 units plus one for the terminator. "3;17" gives 4 + 1 = 5. For the second
// string, e-acute and ';' are one unit each and the character outside the BMP two, again 4 + 1 =
// 5. An empty string gives 1.
TEST(ProjectEntries, CatInstrumentSizeCountsStoredCharactersAndTheTerminator) {
    Project project;
    project.CatInstrument = "3;17";
    EXPECT_EQ(project.catInstrumentSize(), 5);
    project.CatInstrument = "\xC3\xA9;\xF0\x9F\x8E\xB5";  // e-acute, then a character outside the BMP
    EXPECT_EQ(project.catInstrumentSize(), 5);
    project.CatInstrument = "";
    EXPECT_EQ(project.catInstrumentSize(), 1);
}

// Bit 0 is muted and bits 1 and 2 are kept as they are; bit 3 marks that a channel is set and bits
// 4 to 7 hold it. So channel 9 on 0x00 gives 0x90 | 0x08 = 0x98. A channel outside 0..15 clears
// bits 3 to 7 and reads back as -1.
TEST(VoicePlayRecordFlags, MutedAndChannelChangeOnlyTheirBits) {
    struct Case {
        std::uint8_t flags;
        int channel;
        std::uint8_t expected;
        int read;
    } cases[] = {
        {0x00, 9, 0x98, 9},
        {0x01, 0, 0x09, 0},    // muted bit kept
        {0x97, 15, 0xFF, 15},  // bits 1, 2 kept; old channel replaced
        {0x99, -1, 0x01, -1},  // no channel: both channel parts cleared
        {0x99, 16, 0x01, -1},
        {0x06, 200, 0x06, -1},
    };
    for (const Case& c : cases) {
        VoicePlayRecord record;
        record.flags = c.flags;
        record.setChannel(c.channel);
        EXPECT_EQ(record.flags, c.expected) << int(c.flags) << " channel " << c.channel;
        EXPECT_EQ(record.channel(), c.read);
    }
    VoicePlayRecord record;
    // setMuted touches bit 0 alone.
    record.flags = 0xFE;
    record.setMuted(true);
    EXPECT_EQ(record.flags, 0xFF);
    record.setMuted(false);
    EXPECT_EQ(record.flags, 0xFE);
}

// Staves hold 2, 0 and 3 voices. A voice's index is the voices of the earlier staves plus its own
// number, so staff 2 voice 2 is 2 + 0 + 2 = 4. A staff or voice outside the shape gives -1, and
// then no record or instrument either.
TEST(ProjectEntryShape, VoiceIndexCountsTheStavesBeforeAndRefusesOutOfRange) {
    ProjectEntry entry;
    testing::FakePipeline::Shape shape;
    shape.voiceCounts = {2, 0, 3};
    testing::FakePipeline::build(entry, shape);
    struct Case {
        int staff, voice, index;
    } cases[] = {
        {0, 0, 0}, {0, 1, 1}, {2, 0, 2}, {2, 2, 4},
        {0, 2, -1}, {1, 0, -1}, {2, 3, -1}, {3, 0, -1}, {-1, 0, -1}, {0, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry.voiceIndex(c.staff, c.voice), c.index) << c.staff << "/" << c.voice;
        EXPECT_EQ(entry.voiceRecord(c.staff, c.voice) != nullptr, c.index >= 0);
        EXPECT_EQ(entry.voiceInstrument(c.staff, c.voice) != nullptr, c.index >= 0);
    }
    // With only three voice records, staff 2 voice 1 would be index 3, past the records, so it is
    // refused.
    entry.voices.resize(3);  // records missing for the last voices are not reached
    EXPECT_EQ(entry.voiceIndex(2, 1), -1);
}

// The stored point is 40 little-endian bytes. Position fills 0..3 and the second field 4..7;
// tempo's double ends at byte 15, kind starts at 32, and tag fills 36..39, so -2 gives FE through
// FF. Reading the bytes back gives the same point.
TEST(TempoPoints, StoredFormIsFortyLittleEndianBytes) {
    TempoPoint point{0x01020304, 7, 120.5, -3.25, 0.0, 1, -2};
    const auto bytes = point.toBytes();
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[3], 0x01);
    EXPECT_EQ(bytes[4], 7);
    EXPECT_EQ(bytes[15], 0x40);  // high byte of 120.5
    EXPECT_EQ(bytes[32], 1);
    EXPECT_EQ(bytes[36], 0xFE);
    EXPECT_EQ(bytes[39], 0xFF);
    EXPECT_EQ(TempoPoint::fromBytes(bytes), point);
}

// A positive speed is kept and sets the listed divisor and step count: 1000 gives 100 and 1, and
// 1200 gives 100 and 2. A speed of 0 or below is refused and leaves speed 1000, divisor 100 and
// one step.
TEST(TempoCurveRules, SpeedSetsItsDivisorAndRefusesWhatCannotEnd) {
    struct Case {
        int speed;
        bool ok;
        int divisor, steps;
    } cases[] = {
        {1000, true, 100, 1}, {300, true, 200, 1}, {1200, true, 100, 2},
        {600, true, 100, 1},  {1, true, 30001, 1}, {0, false, 100, 1}, {-600, false, 100, 1},
    };
    BasicStepPages pages;
    for (const Case& c : cases) {
        TempoCurve curve;
        EXPECT_EQ(pages.stpTempoCurveSetSpeed(curve, c.speed), c.ok) << c.speed;
        EXPECT_EQ(curve.speedDivisor, c.divisor) << c.speed;
        EXPECT_EQ(curve.speedSteps, c.steps) << c.speed;
        EXPECT_EQ(curve.speed, c.ok ? c.speed : 1000);
    }
}

// Copying list 0 into list 1 merges by position: 100 goes before 200, and list 1's point at 300 is
// replaced by list 0's, so its tempo becomes 95. With the last argument true, copying the empty
// list 2 leaves list 1 empty. Lists 3 and -1 are refused, and list 0 keeps its two points.
TEST(TempoCurveRules, CopyKeepsPositionsSortedAndReplacesTheSamePoint) {
    BasicStepPages pages;
    TempoCurve curve;
    curve.points[0] = {{100, 0, 90.0, 0, 0, 1, 0}, {300, 0, 95.0, 0, 0, 1, 0}};
    curve.points[1] = {{200, 0, 60.0, 0, 0, 1, 0}, {300, 0, 61.0, 0, 0, 1, 0}};
    ASSERT_TRUE(pages.stpTempoCurveCopyPoints(curve, 1, 0, false));
    ASSERT_EQ(curve.points[1].size(), 3u);
    EXPECT_EQ(curve.points[1][0].position, 100u);
    EXPECT_EQ(curve.points[1][1].position, 200u);
    EXPECT_EQ(curve.points[1][2].tempo, 95.0);  // same position and identifiers: replaced
    ASSERT_TRUE(pages.stpTempoCurveCopyPoints(curve, 1, 2, true));
    EXPECT_TRUE(curve.points[1].empty());
    EXPECT_FALSE(pages.stpTempoCurveCopyPoints(curve, 3, 0, true));
    EXPECT_FALSE(pages.stpTempoCurveCopyPoints(curve, 0, -1, true));
    EXPECT_EQ(curve.points[0].size(), 2u);
}

}  // namespace
}  // namespace qvp3
