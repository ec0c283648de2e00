// The play procedure on a simulated clock: play time and length, real-time
// timing and progress reports, stopping, preview, fast-forward, count-in,
// the tune-up, swing and the bounds that make every pass end.
#include "play/play_proc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/threads.h"
#include "platform_testing/temp_folder.h"
#include "play/play_passes.h"
#include "play_test_support.h"

namespace scoreconv {
namespace {

using scorecore::kErrStopped;
using scorecore::kOk;
using testing::buildModel;
using testing::expectEveryNoteEnded;
using testing::markEvent;
using testing::noteEvent;
using testing::NoteMessage;
using testing::PlayHarness;
using testing::tempoEvent;
using ::testing::ElementsAre;

constexpr int64_t kSecond100ns = 10'000'000;
// One second in the 100 ns units used by play times and seek targets, so 2 * kSecond100ns is
// 20,000,000.
constexpr uint32_t kForward = kKindRepeatMark | kKindForwardRepeat | 0x40;
// The backward counterpart of kForward, with the backward-repeat bit in place of the forward one
// and the same 0x40 flag.
constexpr uint32_t kBackward = kKindRepeatMark | kKindBackwardRepeat | 0x40;

// --- play time --------------------------------------------------------------------------

struct PlayTimeCase {
    // Suffix of the generated test name, returned as it stands by the instantiation's name
    // generator.
    const char* name;
    // Copied into PlayRepeats: with 1 the repeat walk plays bar 2 twice, with 0 the bars play
    // straight through.
    uint8_t playRepeats;
    // Play condition bits; in these rows kCondTempoRule decides whether tempoMode 0 with tempoAbs
    // takes effect.
    uint64_t conditions;
    int32_t tempoMode;
    int32_t tempoAbs;
    // Expected play time in milliseconds; the test multiplies it by 10000 to get 100 ns units, so
    // 12000 becomes 120,000,000.
    int64_t ms;
    scorecore::CMeasurePos length;  // bar and beat counted from 0
};

class PlayTime : public ::testing::TestWithParam<PlayTimeCase> {};

// walk_repeats: bars 1 | 2 (forward repeat) | 3 (first ending, backward
// repeat) | 4 (second ending) | 5, a whole note each, at 120.
TEST_P(PlayTime, MeasuresRepeatsAndTempo) {
    const PlayTimeCase& c = GetParam();
    // The harness is set up for play-time mode, and the pass is then run in that same mode.
    PlayHarness h(kModePlayTime);
    h.load("walk_repeats.xml");
    h.file->PlayRepeats = c.playRepeats;
    h.file->controls.setPlayConditions(c.conditions);
    h.file->controls.setTempoMode(static_cast<uint8_t>(c.tempoMode));
    h.file->controls.setTempoAbs(c.tempoAbs);
    EXPECT_EQ(h.play(kModePlayTime), kOk);
    EXPECT_EQ(h.result, kOk);
    EXPECT_EQ(h.state, kPlayStateEnded);
    EXPECT_EQ(h.playTime, c.ms * 10000);
    EXPECT_EQ(h.file->playLength.bar, c.length.bar);
    EXPECT_EQ(h.file->playLength.beat, c.length.beat);
    EXPECT_EQ(h.file->playLength.tick, c.length.tick);
    // A play-time pass only measures, so the output device must not receive a single message.
    EXPECT_TRUE(h.device.messages().empty());
    // Every finished pass brackets its work with the Start and End log stations.
    EXPECT_TRUE(h.logged("\tmxmlPlayProc|Start"));
    EXPECT_TRUE(h.logged("\tmxmlPlayProc|End"));
}

// With repeats, six whole-note bars of 2 s each give 12 s. Without repeats, five bars give 10 s.
// An absolute 60 under the tempo rule halves the speed, giving 24 s, and without the rule that 60
// is ignored.
INSTANTIATE_TEST_SUITE_P(
    PlayTimeCases, PlayTime,
    ::testing::Values(
        // 1 2 3 2 4 5 (the first ending is skipped on the way back), each bar
        // 2 s at 120, up to the final bar line.
        PlayTimeCase{"Repeats", 1, 0, 1, -1, 12000, {0, 5, 0, 0}},
        PlayTimeCase{"RepeatsOff", 0, 0, 1, -1, 10000, {0, 5, 0, 0}},
        PlayTimeCase{"AbsoluteTempo60", 1, kCondTempoRule, 0, 60, 24000, {0, 5, 0, 0}},
        PlayTimeCase{"TempoRuleOffIgnoresAbsolute", 1, 0, 0, 60, 12000, {0, 5, 0, 0}},
        // A shortened last note ends before the final bar line, which still counts.
        PlayTimeCase{"Shortened", 1, kCondShorten, 1, -1, 12000, {0, 5, 0, 0}}),
    [](const auto& param) { return std::string(param.param.name); });

// A tempo the host sets while a pass runs holds from the next step on: the
// pass reads the controls again once they changed. The report of second 2
// comes at 1.5 s (bar 1 at 120, three beats); the 10.5 s left at 120 last
// 21 s at 60.
TEST(PlayTimeModel, AHostTempoSetDuringThePassHoldsFromTheNextStep) {
    PlayHarness h(kModePlayTime);
    h.load("walk_repeats.xml");
    h.file->PlayRepeats = 1;
    h.file->controls.setPlayConditions(kCondTempoRule);
    h.file->controls.setTempoMode(1);
    h.file->controls.setTempoAbs(-1);
    // The send handler runs inside the pass at each report, so the new controls are in place
    // before the pass takes its next step.
    h.target.setSendHandler([&](platform::MessageId, platform::WParam w, platform::LParam l) {
        if (w == kProgressSeconds && l == 2) {
            h.file->controls.setTempoMode(0);
            h.file->controls.setTempoAbs(60);
        }
        return platform::LResult{0};
    });
    EXPECT_EQ(h.play(kModePlayTime), kOk);
    // 1.5 s at 120 plus 21 s at 60 gives 22.5 s, which is 22,500 ms.
    EXPECT_EQ(h.playTime, int64_t{22500} * 10000);
}

// A measuring pass goes over the steps where nothing is due at once: what it
// measures, reports and where it ends are those of every step taken in full.
// The constructs put what the shortcut must stop for inside long notes: a
// tempo mark (one between steps, at a tempo whose steps leave a carry), a
// meter change, repeats, an upbeat, the rests after the last note, a stop
// word and a tempo the host sets at a report, and the step budget.
struct MeasuredPass {
    // The return code of play, then the result and state that the pass writes through the harness.
    int rc = 0;
    int result = 0;
    int state = 0;
    int64_t playTime = 0;
    int32_t bar = 0, beat = 0, tick = 0, currentTick = 0;
    // The lParam of every seconds report in order, so the shortcut must send the same reports at
    // the same seconds, not just reach the same total.
    std::vector<platform::LParam> seconds;
    // The defaulted equality compares every field, the reports vector included, so one EXPECT_EQ
    // checks a whole pass.
    bool operator==(const MeasuredPass&) const = default;
};

// gtest calls this to print a MeasuredPass when a comparison fails; it prints only the number of
// seconds reports, not each one.
void PrintTo(const MeasuredPass& m, std::ostream* os) {
    *os << "rc " << m.rc << " result " << m.result << " state " << m.state << " time " << m.playTime << " at "
        << m.bar << "/" << m.beat << "/" << m.tick << " tick " << m.currentTick << " seconds " << m.seconds.size();
}

struct SkipCase {
    std::string name;
    // Builds the model and installs any controls or handlers on a fresh harness; it is called once
    // for each of the two passes, so both start alike.
    std::function<void(PlayHarness&)> setUp;
    // The step budget handed to CPlayEnvironment; it stays at 0 except in the budget case, which
    // sets 100.
    int64_t stepLimit = 0;
};

// Collects every .xml file in the musicxml folder of the shared test data directory named by
// QVP3_SHARED_TESTDATA_DIR.
std::vector<std::filesystem::path> sharedScores() {
    std::vector<std::filesystem::path> scores;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(QVP3_SHARED_TESTDATA_DIR) / "musicxml")) {
        if (entry.path().extension() == ".xml") scores.push_back(entry.path());
    }
    // directory_iterator gives no set order, so sorting keeps the case order, and with it the
    // trace names, the same from run to run.
    std::sort(scores.begin(), scores.end());
    return scores;
}

// Runs one play-time pass and gathers everything it measured. everyStep set to true takes each
// step in full; false lets steps with nothing due be taken at once.
MeasuredPass measureWith(const SkipCase& c, bool everyStep) {
    // A new harness for each call keeps the first pass's state from reaching the second.
    PlayHarness h(kModePlayTime);
    c.setUp(h);
    CPlayEnvironment env;
    env.stepLimit = c.stepLimit;
    env.everyStep = everyStep;
    MeasuredPass m;
    m.rc = h.play(kModePlayTime, env);
    m.result = h.result;
    m.state = h.state;
    m.playTime = h.playTime;
    m.bar = h.file->playLength.bar;
    m.beat = h.file->playLength.beat;
    m.tick = h.file->playLength.tick;
    m.currentTick = h.file->cursor.currentTick;
    m.seconds = h.reports(kProgressSeconds);
    return m;
}

TEST(PlayTimeModel, IdleStepsTakenAtOnceMeasureAsEveryStep) {
    // Two notes, of three whole notes and then two, from the given tick; they are long enough that
    // many steps pass with nothing due.
    const auto longNotes = [](int32_t from) {
        return std::vector<CScoreEvent>{noteEvent(from, 1920 * 3, {60}), noteEvent(from + 1920 * 3, 1920 * 2, {62})};
    };
    CScoreEvent threeFour;
    // Stops the test if the meter-change event cannot be built, since every later case would then
    // compare meaningless passes.
    ASSERT_TRUE(makeTimeSigEvent(threeFour, 1920, 3, 2));
    std::vector<SkipCase> cases = {
        {"TempoMarksInsideNotes",
         [&](PlayHarness& h) {
             // Tick 1003 lies between the 15-tick steps, after 990 and before 1005, so the tempo
             // change falls inside a step.
             buildModel(*h.file, {longNotes(0)}, {tempoEvent(0, 97), tempoEvent(1003, 133), tempoEvent(4000, 61)});
         }},
        {"MeterChangeInsideANote", [&](PlayHarness& h) { buildModel(*h.file, {longNotes(0)}, {threeFour}); }},
        {"Repeats",
         [&](PlayHarness& h) {
             // The backward mark at 3847 is also off the 15-tick grid, so the jump back happens
             // inside a step.
             buildModel(*h.file, {longNotes(0)},
                        {tempoEvent(0, 101), markEvent(1920, kForward), markEvent(3840 + 7, kBackward)});
             h.file->PlayRepeats = 1;
         }},
        {"Upbeat", [&](PlayHarness& h) { buildModel(*h.file, {longNotes(-480)}, {tempoEvent(0, 89)}); }},
        {"RestsToTheLastBarLine",
         [&](PlayHarness& h) {
             buildModel(*h.file, {{noteEvent(0, 480, {60})}, {noteEvent(0, 4000, {64})}}, {tempoEvent(0, 113)});
             h.file->scoreLength = 1920 * 5 + 5;  // off the steps: the end is due half a step early
         }},
        {"StopWordAtAReport",
         [&](PlayHarness& h) {
             buildModel(*h.file, {longNotes(0)}, {tempoEvent(0, 90)});
             // The handler captures the harness by reference; it is stored in h.target and only
             // runs while h lives inside measureWith.
             h.target.setSendHandler([&h](platform::MessageId, platform::WParam w, platform::LParam l) {
                 // Setting stop at the report of second 3 means both passes must stop at exactly
                 // the same report.
                 if (w == kProgressSeconds && l == 3) h.signal = kSignalStop;
                 return platform::LResult{0};
             });
         }},
        {"HostTempoAtAReport",
         [&](PlayHarness& h) {
             buildModel(*h.file, {longNotes(0)}, {tempoEvent(0, 90)});
             // The tempo rule is switched on so that the absolute 71 set later by the handler
             // actually counts.
             h.file->controls.setPlayConditions(kCondTempoRule);
             h.file->controls.setTempoMode(1);
             h.file->controls.setTempoAbs(-1);
             h.target.setSendHandler([&h](platform::MessageId, platform::WParam w, platform::LParam l) {
                 if (w == kProgressSeconds && l == 2) {
                     h.file->controls.setTempoMode(0);
                     h.file->controls.setTempoAbs(71);
                 }
                 return platform::LResult{0};
             });
         }},
        {"BudgetEndsInsideANote", [&](PlayHarness& h) { buildModel(*h.file, {longNotes(0)}); }, 100},
    };
    // Each shared score becomes one more case, played with its repeats.
    for (const std::filesystem::path& score : sharedScores()) {
        // The path is captured by value, because setUp runs after this loop iteration has ended.
        cases.push_back({score.filename().string(), [score](PlayHarness& h) {
                             h.loadPath(score);
                             h.file->PlayRepeats = 1;
                         }});
    }
    // There are seven built-in cases, so more than 20 means that at least 14 shared scores were
    // found.
    ASSERT_GT(cases.size(), 20u);  // the shared scores were found
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MeasuredPass full = measureWith(c, true);
        // A pass without any seconds report would make the comparison of reports empty, so each
        // full pass must have at least one.
        EXPECT_FALSE(full.seconds.empty());
        EXPECT_EQ(measureWith(c, false), full);
    }
}

// The log shows how far a pass came: its stations in order, the file ones
// only when a MIDI file is written.
TEST(PlayProcLog, StationsFollowEachOtherInOrder) {
    // Gives the render pass a folder to write out.mid into.
    platform::testing::TempFolder folder;
    struct Case {
        int32_t mode;
        std::vector<std::string> stations;
    };
    // Play-time mode has no FileMode stations and no station 12. Render has both, but lacks
    // station 13.
    const Case cases[] = {
        {kModePlayTime, {"Start", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "13", "14", "15", "16", "End"}},
        {kModeRender, {"Start", "1", "FileMode 1", "FileMode 2", "FileMode 3", "2", "3", "4", "5", "6", "7", "8",
                       "9", "10", "11", "12", "14", "15", "16", "End"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        PlayHarness h(c.mode);
        h.load("walk_repeats.xml");
        // Drops the lines logged by load, so that only this pass's stations are collected.
        h.lines.clear();
        h.midiPath = folder.path() / "out.mid";
        ASSERT_EQ(h.play(c.mode), kOk);
        std::vector<std::string> stations;
        for (const std::string& line : h.lines) {
            const std::string prefix = "\tmxmlPlayProc|";
            // rfind(prefix, 0) == 0 tests whether the line starts with prefix. The station is the
            // text up to the first CR or LF. If the line has neither, npos minus the prefix length
            // still lies past the end, so substr keeps the rest of the line.
            if (line.rfind(prefix, 0) == 0) stations.push_back(line.substr(prefix.size(), line.find_first_of("\r\n") - prefix.size()));
        }
        EXPECT_EQ(stations, c.stations);
    }
}

TEST(PlayTimeModel, TempoMarksOfNoneOrZeroCountAs120) {
    // Both -1 (no tempo) and 0 must fall back to 120, giving the same time as an explicit 120.
    for (const int32_t tempo : {-1, 0}) {
        PlayHarness h(kModePlayTime);
        buildModel(*h.file, {{noteEvent(0, 1920, {60})}}, {tempoEvent(0, tempo)});
        EXPECT_EQ(h.play(kModePlayTime), kOk) << tempo;
        EXPECT_EQ(h.playTime, 2016 * 10000) << tempo;  // 129 steps of 15.625 ms
        EXPECT_EQ(h.file->initialTempo, 120);
    }
}

TEST(PlayTimeModel, LongPiecesCountIn64Bits) {
    // 1000 quarters at 120: 500 s (and one step), far beyond what 32 bits of
    // 100 ns hold.
    PlayHarness h(kModePlayTime);
    // One note of 480 * 1000 = 480,000 ticks, which is 1000 quarters.
    buildModel(*h.file, {{noteEvent(0, 480 * 1000, {60})}});
    EXPECT_EQ(h.play(kModePlayTime), kOk);
    // 500 s is 5,000,000,000 units of 100 ns, more than the roughly 4.29 billion that 2^32 can
    // count.
    EXPECT_EQ(h.playTime, int64_t{500'016} * 10000);
    EXPECT_EQ(h.reports(kProgressSeconds).back(), 500);
    // 1000 quarters make 250 bars of four quarters each.
    EXPECT_EQ(h.file->playLength.bar, 250);

    // Real time moves the play position just as far.
    h.file->controls.setSeekTarget(0);
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    EXPECT_EQ(h.file->playPositionNow(), int64_t{500'016} * 10000);
    // The simulated clock holds the exact 500,015.625 ms, while the play position reads 500,016
    // ms.
    EXPECT_EQ(h.clock.elapsedNs(), int64_t{500'015'625'000});
}

TEST(PlayTimeModel, EmptyFileEndsAtOnce) {
    // Nothing is loaded or built, so the pass finds no event at all.
    PlayHarness h(kModePlayTime);
    EXPECT_EQ(h.play(kModePlayTime), kOk);
    EXPECT_EQ(h.playTime, 0);
    EXPECT_EQ(h.state, kPlayStateEnded);
    // A real-time pass over the empty file must also send nothing to the device.
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    EXPECT_TRUE(h.device.messages().empty());
}

TEST(PlayTimeModel, GetPlaytimeRunsAPlayTimePassAndKeepsTheMode) {
    // The mode is set to render after the harness starts in real time; measurePlayTime must run
    // its own play-time pass and leave render in place afterwards.
    PlayHarness h(kModeRealTime);
    h.load("walk_repeats.xml");
    h.file->controls.setPlayMode(kModeRender);
    int64_t time = 0;
    EXPECT_EQ(measurePlayTime(*h.file, &time), kOk);
    // 12 s is the same result as the Repeats row above.
    EXPECT_EQ(time, 12000 * 10000);
    EXPECT_EQ(h.file->playModeNow(), kModeRender);
    EXPECT_TRUE(h.device.messages().empty());
}

TEST(PlayTimeModel, NotesWhichMarksTheScoreUses) {
    PlayHarness h(kModePlayTime);
    h.load("walk_directions.xml");
    EXPECT_EQ(h.play(kModePlayTime), kOk);
    // One row per dynamic mark; the pass sets presentInFile for each mark the score uses.
    const auto& rows = h.file->dynamik.rows;
    EXPECT_EQ(rows[2].presentInFile, 1);  // f
    EXPECT_EQ(rows[5].presentInFile, 1);  // p
    EXPECT_EQ(rows[0].presentInFile, 0);  // fff
}

TEST(PlayTimeModel, AScanWithASlotMeasuresThePlayTime) {
    PlayHarness h(kModeRealTime);
    int64_t time = 0;
    // Given a time slot, the scan also measures the play time. It must record the length and the
    // End station without changing the real-time mode.
    EXPECT_EQ(mxmlScanFile(h.file.get(), testing::fixture("walk_repeats.xml").string(), &time), kOk);
    EXPECT_EQ(time, 12000 * 10000);
    EXPECT_EQ(h.file->playModeNow(), kModeRealTime);
    EXPECT_EQ(h.file->playLength.bar, 5);
    EXPECT_TRUE(h.logged("mxmlPlayProc|End"));
}

// --- real-time timing -------------------------------------------------------------------

struct StepCase {
    // The tempo of the single tempo mark, where -1 means no tempo, which counts as 120.
    int32_t tempo;
    // Expected time of the note-off in nanoseconds on the simulated clock.
    int64_t noteOffNs;  // a note of 64 steps
};

class PlayRealTimeSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(PlayRealTimeSteps, SixtyFourStepsLastTheirExactTime) {
    PlayHarness h;
    // 64 * 15 = 960 ticks, or two quarters: 1 s at 120, 1.2 s at 100 and 1.333 s at 90.
    buildModel(*h.file, {{noteEvent(0, 64 * 15, {60})}}, {tempoEvent(0, GetParam().tempo)});
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    const auto notes = h.notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[0].on());
    EXPECT_EQ(notes[0].ms, 0);
    EXPECT_TRUE(notes[1].off());
    const auto last = h.device.messages().back();
    // Within 1 ns, so rounding in the per-step time must not add up over the 64 steps.
    EXPECT_NEAR(static_cast<double>(last.time.time_since_epoch().count()), static_cast<double>(GetParam().noteOffNs),
                1.0);
}

INSTANTIATE_TEST_SUITE_P(Tempos, PlayRealTimeSteps,
                         ::testing::Values(StepCase{120, 1'000'000'000}, StepCase{100, 1'200'000'000},
                                           StepCase{90, 1'333'333'333}, StepCase{-1, 1'000'000'000}));

TEST(PlayRealTime, OvershootOfOneWaitIsNotCarriedIntoTheNext) {
    PlayHarness h;
    // Each simulated wait ends 3 ms later than it was asked to.
    h.clock.setOvershoot(std::chrono::milliseconds(3));
    buildModel(*h.file, {{noteEvent(0, 64 * 15, {60})}});
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    const auto notes = h.notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].ms, 1003);  // one overshoot, not 64
}

TEST(PlayRealTime, ReportsTempoSecondsAndPositions) {
    PlayHarness h;
    // 1920 ticks at 120 last 2 s and at 60 last 4 s, 6 s in all, hence six seconds reports.
    buildModel(*h.file, {{noteEvent(0, 1920, {60}), noteEvent(1920, 1920, {62})}},
               {tempoEvent(0, 120), tempoEvent(1920, 60)});
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    EXPECT_THAT(h.reports(kProgressTempo), ElementsAre(120, 60));
    EXPECT_THAT(h.reports(kProgressSeconds), ElementsAre(1, 2, 3, 4, 5, 6));
    // Every beat reports its position; the first beats of bars 1 and 2.
    const auto positions = h.reports(positionWParam(1));
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front(), positionLParam(0, 1));
    bool barTwo = false;
    for (const auto& m : h.target.messages()) {
        // The first beat of bar 2 must also be reported, not only the beats of bar 1.
        barTwo = barTwo || (m.wParam == positionWParam(2) && m.lParam == positionLParam(0, 1));
    }
    EXPECT_TRUE(barTwo);
    EXPECT_EQ(h.file->playPositionNow(), 6031 * 10000);  // the last step at 60 lasts 31.25 ms
}

TEST(PlayRealTime, HostTempoHoldsWhileTempoMarksAreIgnored) {
    PlayHarness h;
    buildModel(*h.file, {{noteEvent(0, 1920, {60})}}, {tempoEvent(0, 60)});
    // With tempo marks ignored, the cursor's 240 holds: 1920 ticks at 240 last 1 s, so the note
    // ends at 1000 ms.
    h.file->IgnoreTempo = 1;
    h.file->cursor.tempo = 240;
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    EXPECT_EQ(h.notes().back().ms, 1000);
    // The mark's 60 is still recorded as the initial tempo, even though it is not played.
    EXPECT_EQ(h.file->initialTempo, 60);
}

// --- leaving early ----------------------------------------------------------------------

struct SignalCase {
    // The stop word that the handler writes into h.signal.
    int signal;
    int result;
    // Expected final play state, which tells ending apart from leaving on a signal.
    int state;
    bool ends;  // plays to the end
};

class PlayStopWord : public ::testing::TestWithParam<SignalCase> {};

TEST_P(PlayStopWord, EndsThePassAsTheWordSays) {
    const SignalCase& c = GetParam();
    PlayHarness h(kModePlayTime);
    h.load("walk_repeats.xml");
    h.target.setSendHandler([&](platform::MessageId, platform::WParam w, platform::LParam l) {
        // The word is set at the report of second 2, so ending passes stop right there.
        if (w == kProgressSeconds && l == 2) h.signal = c.signal;
        return platform::LResult{0};
    });
    EXPECT_EQ(h.play(kModePlayTime), c.result);
    EXPECT_EQ(h.result, c.result);
    EXPECT_EQ(h.state, c.state);
    // The last seconds report is 12 when the pass ran to the end, and 2 when the word ended it at
    // that report.
    EXPECT_EQ(h.reports(kProgressSeconds).back(), c.ends ? 12 : 2);
}

// Stop gives kErrStopped and the Ended state. Leave gives kOk but the Signalled state. Words 4 and
// 6 end the pass without an error, and words 2 and 7 let it run on.
INSTANTIATE_TEST_SUITE_P(Words, PlayStopWord,
                         ::testing::Values(SignalCase{kSignalStop, kErrStopped, kPlayStateEnded, false},
                                           SignalCase{kSignalLeave, kOk, kPlayStateSignalled, false},
                                           SignalCase{4, kOk, kPlayStateEnded, false},
                                           SignalCase{6, kOk, kPlayStateEnded, false},
                                           SignalCase{2, kOk, kPlayStateEnded, true},
                                           SignalCase{7, kOk, kPlayStateEnded, true}));

TEST(PlayStop, MidPlayLeavesEveryNoteOff) {
    // Stop, leave and word 5 each end the pass in the middle of playing.
    for (const int word : {kSignalStop, kSignalLeave, 5}) {
        PlayHarness h;
        h.load("walk_piano.xml");
        // Metronome on, without a count-in, so click notes are mixed in with the score.
        h.file->controls.setPlayConditions(kCondMetronome);
        h.file->metronom.CountIn = 0;
        h.target.setSendHandler([&](platform::MessageId, platform::WParam w, platform::LParam l) {
            if (w == kProgressSeconds && l == 1) h.signal = word;
            return platform::LResult{0};
        });
        h.play(kModeRealTime);
        const auto notes = h.notes();
        ASSERT_FALSE(notes.empty());
        expectEveryNoteEnded(notes);
        // Then all notes off on each channel that played, the click's too.
        std::set<int> played;
        for (const NoteMessage& n : notes) {
            if (n.on()) played.insert(n.channel());
        }
        // Channel 9 carries the click, so it must be among the channels that get the final
        // all-notes-off.
        EXPECT_TRUE(played.count(9) == 1) << "the metronome clicked";
        const auto all = h.shortMessages();
        for (const int channel : played) {
            // Control change 123 (All Notes Off in MIDI) with value 0, on the channel that played.
            const uint32_t allOff = platform::packShortMessage(static_cast<uint8_t>(0xB0 | channel), 123, 0);
            EXPECT_NE(std::find(all.begin(), all.end(), allOff), all.end()) << "channel " << channel;
        }
        // The word comes at the first seconds report, so the last note message must follow within
        // 1100 ms.
        EXPECT_LE(notes.back().ms, 1100);
    }
}

TEST(PlayStop, WorkerStopRequestEndsThePlay) {
    PlayHarness h;
    h.load("walk_repeats.xml");
    CPlayParams params;
    int state = -1;
    params.state = &state;
    h.file->controls.setPlayMode(kModeRealTime);
    // The real clock: the host stops the worker while it plays.
    ASSERT_EQ(playOnWorker(*h.file, &params, &h.device, nullptr), kOk);
    // While the worker plays, a second start is refused with kErrStopped.
    EXPECT_EQ(playOnWorker(*h.file, &params, &h.device, nullptr), kErrStopped);  // one at a time
    // A measuring call is refused too while the worker plays.
    EXPECT_EQ(measurePlayTime(*h.file, nullptr), kErrStopped);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls for up to 10 s for a first note, so that the stop falls during the play.
    while (h.notes().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Waits up to 10 s for the worker to end; true means it did.
    ASSERT_TRUE(h.file->worker.stop(std::chrono::seconds(10)));
    EXPECT_EQ(state, kPlayStateSignalled);
    expectEveryNoteEnded(h.notes());
}

// A host's output that fails by throwing.
class ThrowingMidiOut : public platform::MidiOutDevice {
public:
    // Each output call of this device throws, so the very first message the pass sends fails.
    bool shortMessage(std::uint32_t) override { throw std::runtime_error("output gone"); }
    bool longMessage(std::span<const std::uint8_t>) override { throw std::runtime_error("output gone"); }
    bool reset() override { throw std::runtime_error("output gone"); }
};

TEST(PlayStop, AnOutputThatThrowsEndsTheWorkersPlayWithAnError) {
    PlayHarness h;
    h.load("walk_repeats.xml");
    ThrowingMidiOut device;
    // Starts at 1, so the check below sees a value that the worker wrote.
    int result = 1;
    CPlayParams params;
    params.result = &result;
    h.file->controls.setPlayMode(kModeRealTime);
    // Escaping the worker, the exception would end the host's process.
    ASSERT_EQ(playOnWorker(*h.file, &params, &device, &h.clock), kOk);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the worker to end on its own after the throw.
    while (h.file->worker.running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(h.file->worker.stop(std::chrono::seconds(10)));
    // The exception caught on the worker comes back as kErrOutOfMemory.
    EXPECT_EQ(result, scorecore::kErrOutOfMemory);
}

TEST(PlayPreview, StopsAfterTheReportOfItsLastSecond) {
    PlayHarness h;
    h.load("walk_repeats.xml");
    h.file->PreviewDo = 1;
    // A preview lasting 3 s, so the last seconds report is 3 and every note ends by 3000 ms.
    h.file->PreviewSec = 3;
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    EXPECT_EQ(h.reports(kProgressSeconds).back(), 3);
    const auto notes = h.notes();
    expectEveryNoteEnded(notes);
    EXPECT_LE(notes.back().ms, 3000);
}

// --- modes ------------------------------------------------------------------------------

TEST(PlayFastForward, PlaysFromThePlayPositionOn) {
    PlayHarness h;
    h.load("walk_repeats.xml");
    // Bar 1 lasts 2 s at 120, so the seek target of 2 s is the start of bar 2.
    h.file->controls.setSeekTarget(2 * kSecond100ns);  // bar 2
    EXPECT_EQ(h.play(kModeFastForward), kOk);
    // After the jump the pass goes on as an ordinary real-time play.
    EXPECT_EQ(h.file->playModeNow(), kModeRealTime);
    const auto notes = h.notes();
    ASSERT_FALSE(notes.empty());
    // Bar 2's D5 sounds at once, and bar 1's 72 is never played.
    EXPECT_EQ(notes.front().key, 74);  // D5 at once
    EXPECT_EQ(notes.front().ms, 0);
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(), [](const NoteMessage& n) { return n.key == 72; }), 0);
    expectEveryNoteEnded(notes);
    // 12 s of music less the 2 s that were skipped.
    EXPECT_EQ(h.clock.elapsedNs(), int64_t{10'000'000'000});
    EXPECT_EQ(h.file->playPositionNow(), 12000 * 10000);
}

TEST(PlayLoadAndPlay, PlaysInRealTime) {
    // Loaded for load-and-play: without the channel plan and the play state.
    PlayHarness h(kModeLoadAndPlay);
    h.load("walk_repeats.xml");
    EXPECT_EQ(h.play(kModeLoadAndPlay), kOk);
    // The same 12 s as a real-time play of this file.
    EXPECT_EQ(h.clock.elapsedNs(), int64_t{12'000'000'000});
    const auto notes = h.notes();
    // One note in each of the six bars played: 1 2 3 2 4 5.
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(), [](const NoteMessage& n) { return n.on(); }), 6);
}

TEST(PlayCountIn, ClicksTwoBarsThenTheMusicStartsAtBarOne) {
    PlayHarness h;
    buildModel(*h.file, {{noteEvent(0, 480, {60})}});
    h.file->controls.setPlayConditions(kCondMetronome);
    // Two count-in bars, with Use set to 0.
    h.file->metronom.CountIn = 2;
    h.file->metronom.Use = 0;
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    std::vector<int64_t> clicks;
    int64_t noteAt = -1;
    for (const NoteMessage& n : h.notes()) {
        if (n.on() && n.key == 42) clicks.push_back(n.ms);
        if (n.on() && n.key == 60) noteAt = n.ms;
    }
    // At 4/4 and 120, two bars give eight clicks 500 ms apart, and the note follows at 4 s.
    EXPECT_THAT(clicks, ElementsAre(0, 500, 1000, 1500, 2000, 2500, 3000, 3500));
    EXPECT_EQ(noteAt, 4000);
    // The positions run through bars -1 and 0 before bar 1.
    std::vector<int32_t> bars;
    for (const auto& m : h.target.messages()) {
        // Tempo and seconds reports carry no bar in their wParam, so they are skipped.
        if (m.wParam == kProgressTempo || m.wParam == kProgressSeconds) continue;
        // The high word of wParam holds the bar counted from 0 as a signed 16-bit value; adding 1
        // makes the count-in bars come out as -1 and 0.
        const auto bar = static_cast<int16_t>(m.wParam >> 16) + 1;
        // Only changes of bar are recorded, giving one entry per bar passed.
        if (bars.empty() || bars.back() != bar) bars.push_back(bar);
    }
    EXPECT_THAT(bars, ElementsAre(-1, 0, 1));
    expectEveryNoteEnded(h.notes());
}

TEST(PlayCountIn, UpbeatPlaysInTheLastCountInBar) {
    PlayHarness h;
    h.load("walk_upbeat.xml");  // 3/4, a quarter before bar 1
    h.file->controls.setPlayConditions(kCondMetronome);
    h.file->metronom.CountIn = 1;
    h.file->metronom.Use = 0;
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    std::vector<std::pair<int64_t, int>> ons;
    for (const NoteMessage& n : h.notes()) {
        if (n.on()) ons.emplace_back(n.ms, n.key);
    }
    // At least the two clicks, the upbeat and bar 1's first note.
    ASSERT_GE(ons.size(), 4u);
    // Two clicks of the count-in bar, then the upbeat G4 where the third would be.
    EXPECT_EQ(ons[0], std::make_pair(int64_t{0}, 42));
    EXPECT_EQ(ons[1], std::make_pair(int64_t{500}, 42));
    EXPECT_EQ(ons[2], std::make_pair(int64_t{1000}, 67));
    // Bar 1's C5 follows one beat after the upbeat.
    EXPECT_EQ(ons[3], std::make_pair(int64_t{1500}, 72));
}

TEST(PlayMetronomeOnly, ClicksWithoutNotes) {
    PlayHarness h;
    h.load("walk_repeats.xml");
    // Metronome together with metronome-only: only click key 42 may sound.
    h.file->controls.setPlayConditions(kCondMetronome | kCondMetronomeOnly);
    h.file->metronom.CountIn = 0;
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    const auto notes = h.notes();
    EXPECT_TRUE(std::all_of(notes.begin(), notes.end(), [](const NoteMessage& n) { return n.key == 42; }));
    // Every beat of the 6 bars played, none on the final bar line.
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(), [](const NoteMessage& n) { return n.on(); }), 24);
    expectEveryNoteEnded(notes);
}

TEST(PlayTuneUp, StoppedAtOnceSkipsTheScore) {
    PlayHarness h;
    h.load("walk_repeats.xml");
    h.file->controls.setPlayConditions(kCondTuneUp);
    h.file->einstimmung.Type = 2;
    h.file->einstimmung.Zerlegt = 0;
    // The event starts signalled (manual reset, initial state true), so the tune-up sees a stop at
    // once.
    platform::Event event(platform::Event::Kind::ManualReset, true);
    int stopWord = 0;
    h.file->tuneUpParams.event = &event;
    h.file->tuneUpParams.stopWord = &stopWord;
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    // The tune-up writes kTuneUpStopped into the stop word, and the pass ends without playing the
    // score.
    EXPECT_EQ(stopWord, kTuneUpStopped);
    EXPECT_EQ(h.state, kPlayStateEnded);
    // 72 is bar 1's note, so its absence shows the score never started.
    for (const NoteMessage& n : h.notes()) EXPECT_NE(n.key, 72);
    EXPECT_TRUE(h.reports(kProgressSeconds).empty());
}

TEST(PlayTuneUp, PlaysBeforeTheMusic) {
    PlayHarness h;
    h.load("walk_repeats.xml");
    h.file->controls.setPlayConditions(kCondTuneUp);
    h.file->einstimmung.Type = 2;
    h.file->einstimmung.Zerlegt = 0;
    // The chord lasts 1000 ms; the score's first note at 1500 ms leaves a 500 ms pause.
    h.file->einstimmung.Duration = 1000;
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    const auto notes = h.notes();
    ASSERT_GE(notes.size(), 4u);
    EXPECT_EQ(notes[0].key, 60);  // the C major chord
    const auto first = std::find_if(notes.begin(), notes.end(), [](const NoteMessage& n) { return n.key == 72; });
    ASSERT_NE(first, notes.end());
    EXPECT_EQ(first->ms, 1500);  // after the chord and the pause
}

// --- sounding ---------------------------------------------------------------------------

TEST(PlaySounding, ConditionsChooseWhatSounds) {
    struct Case {
        uint64_t conditions;
        // Whether to switch off the voice addressed by (0, 1) before playing.
        bool voiceOff;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {0, false, {60, 64}},
        {kCondVoiceOnOff, true, {60}},           // voice 2 switched off
        {0, true, {60, 64}},                     // ... counts only with the condition
        {kCondPercussionOnly, false, {}},        // no percussion staff
        {kCondTranspose, false, {62, 66}},       // TranspAdd 2
        {kCondMetronome | kCondMetronomeOnly, false, {}},
    };
    for (const Case& c : cases) {
        PlayHarness h;
        // Two rows, one note each; the 64 is built with voice argument 1.
        buildModel(*h.file, {{noteEvent(0, 480, {60})}, {noteEvent(0, 480, {64}, 1)}});
        h.file->controls.setPlayConditions(c.conditions);
        // No count-in and no Use, so the metronome-only row sounds nothing at all.
        h.file->metronom.CountIn = 0;
        h.file->metronom.Use = 0;
        // TranspAdd is set in every row but only shifts keys under kCondTranspose: 60 and 64
        // become 62 and 66.
        h.file->TranspAdd = 2;
        if (c.voiceOff) h.file->onOff.setVoiceOnOff(0, 1, scorecore::kStateOff);
        EXPECT_EQ(h.play(kModeRealTime), kOk);
        std::vector<int> keys;
        for (const NoteMessage& n : h.notes()) {
            if (n.on()) keys.push_back(n.key);
        }
        EXPECT_EQ(keys, c.keys) << "conditions " << c.conditions;
    }
}

TEST(PlaySounding, ANewNoteOfAVoiceEndsItsEarlierOnes) {
    // The first note would last past the second's start.
    PlayHarness h;
    // The 60 lasts 1920 ticks; the 62 starts at tick 480, which is 500 ms at 120.
    buildModel(*h.file, {{noteEvent(0, 1920, {60}), noteEvent(480, 480, {62})}});
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    const auto notes = h.notes();
    // Two note-ons and two note-offs, so the early end does not add a second note-off.
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_TRUE(notes[1].off());
    EXPECT_EQ(notes[1].key, 60);
    // The 60 ends at the 62's start rather than at its own 2000 ms.
    EXPECT_EQ(notes[1].ms, 500);
    expectEveryNoteEnded(notes);
}

TEST(PlaySwing, SplitsPairsOfEighthsLongShort) {
    for (const uint64_t conditions : {uint64_t{0}, kCondSwing}) {
        PlayHarness h;
        // Four eighths of 240 ticks each, one pair per quarter.
        buildModel(*h.file, {{noteEvent(0, 240, {60}), noteEvent(240, 240, {62}), noteEvent(480, 240, {64}),
                              noteEvent(720, 240, {65})}});
        h.file->quantize.setRate(0, 2, 1);
        h.file->quantize.setNote(0, 0);
        h.file->controls.setPlayConditions(conditions);
        EXPECT_EQ(h.play(kModeRealTime), kOk);
        std::vector<int64_t> onsets;
        for (const NoteMessage& n : h.notes()) {
            if (n.on()) onsets.push_back(n.ms);
        }
        if (conditions == 0) {
            // Without swing, 240 ticks at 120 are 250 ms apart.
            EXPECT_THAT(onsets, ElementsAre(0, 250, 500, 750));
        } else {
            // 2:1 makes the 240 + 240 ticks 320 + 160; real time plays them on
            // its 15-tick steps (330 and 810 ticks).
            EXPECT_THAT(onsets, ElementsAre(0, 343, 500, 843));
        }
    }
}

TEST(PlayDynamics, RampStepsReachTheirTargetWithoutDividingByZero) {
    // A ramp of one step (a wedge shorter than a step) and one with a step
    // count of 0 both go straight to the target.
    PlayHarness h;
    CScoreEvent one;
    makeRampStep(one, 0, {44, 1, 90, 0});
    CScoreEvent zero;
    makeRampStep(zero, 480, {44, 1, 110, 0});
    // Zeroing midi[1] gives this ramp the step count of 0 described above.
    zero.midi[1] = 0;
    CScoreEvent half;
    makeRampStep(half, 960, {90, 2, -6, 1});
    buildModel(*h.file, {{one, noteEvent(0, 480, {60}), zero, half, noteEvent(960, 480, {62})}});
    // Ramp steps only send volume under kCondDynamics.
    h.file->controls.setPlayConditions(kCondDynamics);
    EXPECT_EQ(h.play(kModeRealTime), kOk);
    std::vector<int> volumes;
    for (const uint32_t m : h.shortMessages()) {
        // The low 16 bits select status 0xB0 (control change on channel 0) with controller 7; the
        // value sits from bit 16 up.
        if ((m & 0xFFFF) == (0xB0 | 7 << 8)) volumes.push_back(static_cast<int>(m >> 16));
    }
    // Set-up 74, then 90, 110 and half of 90.
    EXPECT_THAT(volumes, ElementsAre(74, 90, 110, 45));
}

// --- bounds -----------------------------------------------------------------------------

TEST(PlayBounds, StepLimitCutsAPassOffWithALogLine) {
    PlayHarness h(kModePlayTime);
    h.load("walk_repeats.xml");
    CPlayEnvironment env;
    // 64 steps of 15.625 ms at 120 add up to 1000 ms, the time the cut-off pass reports.
    env.stepLimit = 64;
    EXPECT_EQ(h.play(kModePlayTime, env), kOk);
    EXPECT_EQ(h.playTime, 1000 * 10000);
    EXPECT_TRUE(h.logged("cut off"));
}

// Score-wide rows full of repeat marks in any order and combination: every
// pass ends, each backward mark jumps back at most once.
TEST(PlayBounds, AnyRepeatLayoutEnds) {
    // A fixed seed of 7, so every run builds the same 200 layouts.
    std::mt19937 random(7);
    const uint32_t kinds[] = {kForward, kBackward, kKindFirstEnding, kKindRepeatMark | kKindEndingEnd,
                              kForward | kBackward, kBackward | kKindFirstEnding};
    for (int round = 0; round < 200; ++round) {
        PlayHarness h(kModePlayTime);
        std::vector<CScoreEvent> global;
        // Between 1 and 12 marks per round.
        const int marks = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < marks; ++i) {
            // Each mark falls at one of the quarter positions from 0 to 3840, with a kind drawn
            // from the table, combined kinds included.
            global.push_back(markEvent(static_cast<int32_t>(random() % 9) * 480, kinds[random() % std::size(kinds)]));
        }
        // The marks are put in time order before the model is built.
        std::sort(global.begin(), global.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
        // A note of 8 quarters, which lasts 4 s at 120.
        buildModel(*h.file, {{noteEvent(0, 480 * 8, {60})}}, global);
        EXPECT_EQ(h.play(kModePlayTime), kOk);
        // At 120 the score lasts 4 s; each mark adds at most one more pass.
        EXPECT_LE(h.playTime, int64_t{4} * (marks + 1) * kSecond100ns) << "round " << round;
        // No cut-off line means the pass ended on its own rather than at the step limit.
        EXPECT_FALSE(h.logged("cut off"));
    }
}

}  // namespace
}  // namespace scoreconv
