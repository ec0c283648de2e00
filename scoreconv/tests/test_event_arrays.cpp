// The event arrays and their searches and passes, the voice bit tables with
// their voice-id mapping, the done matrix, the play cursor and the sounding
// notes.
#include "play/event_arrays.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "musicxml/voice_tables.h"
#include "play/play_cursor.h"
#include "scorecore/result_codes.h"

namespace scoreconv {
namespace {

using scorecore::kErrDom;
using scorecore::kErrIndex;
using scorecore::kErrNotPresent;
using scorecore::kOk;

// Builds a one-head note; midi[0] packs the status byte in bits 0-7, key 60 in bits 8-15 and
// velocity 90 in bits 16-23. The nearestNote cases treat a dynamic code of 0 as a note without a
// dynamic.
CScoreEvent note(int32_t start, int32_t duration = 480, int32_t dynamic = 0) {
    CScoreEvent e;
    e.start = start;
    e.duration = duration;
    e.kind = scorecore::kKindNote;
    e.headCount = 1;
    e.midi[0] = 0x90u | (60u << 8) | (90u << 16);
    e.dynamic.code = dynamic;
    return e;
}

// Only start and kind are set; every other field keeps the CScoreEvent defaults.
CScoreEvent withKind(int32_t start, uint32_t kind) {
    CScoreEvent e;
    e.start = start;
    e.kind = kind;
    return e;
}

// A ramp-kind event holding one wedge; the number pairs a wedge start with its stop, and code
// tells crescendo, diminuendo or stop apart.
CScoreEvent wedgeMark(int32_t start, int32_t code, int32_t number) {
    CScoreEvent e = withKind(start, kKindRamp);
    scorecore::CScoreWedge w;
    w.code = code;
    w.number = number;
    e.wedges.push_back(w);
    return e;
}

// The single item's number ties a slur start to its stop, and the flags say which end this note
// is.
CScoreEvent slurNote(int32_t start, int32_t number, int32_t flags) {
    CScoreEvent e = note(start);
    scorecore::CScoreEventItem item;
    item.number = number;
    item.flags = flags;
    e.items.push_back(item);
    return e;
}

// Rows: two staves of two voices and the score-wide row.
CEventArrays makeArrays() {
    // The last row is the score-wide one, which globalRow reports as 2 here; the voice counts fix
    // which (row, voice) pairs are valid, so row 2 has only voice 0.
    CEventArrays a;
    EXPECT_TRUE(a.allocRows(3));
    EXPECT_TRUE(a.allocVoices(0, 2));
    EXPECT_TRUE(a.allocVoices(1, 2));
    EXPECT_TRUE(a.allocVoices(2, 1));
    return a;
}

// Start ticks of one voice in stored order, so order checks compare against a plain vector.
std::vector<int32_t> starts(const CEventArrays& a, int32_t row, int32_t voice) {
    std::vector<int32_t> out;
    for (const CScoreEvent& e : a.events(row, voice)) out.push_back(e.start);
    return out;
}

// --- storage ----------------------------------------------------------------------------

TEST(EventArrays, AppendCopiesDeeplyAndQuietsProgramMessagesOfNotes) {
    // For the note-like kinds (chord, note, grace), program and channel-pressure messages lose
    // their third byte (0x55 or 9 here), since those messages carry one data byte; a note-on keeps
    // all three bytes, and a tempo event keeps everything.
    CEventArrays a = makeArrays();
    struct Case {
        uint32_t kind;
        uint32_t status;
        uint32_t expected;
    };
    const uint32_t program = 0xC3u | (41u << 8) | (0x55u << 16);
    const Case cases[] = {
        {scorecore::kKindChord, program, 0xC3u | (41u << 8)},
        {scorecore::kKindNote, 0xD0u | (7u << 8) | (9u << 16), 0xD0u | (7u << 8)},
        {scorecore::kKindGrace, program, 0xC3u | (41u << 8)},
        {scorecore::kKindNote, 0x91u | (60u << 8) | (90u << 16), 0x91u | (60u << 8) | (90u << 16)},
        {scorecore::kKindTempo, program, program},  // not a note: left alone
    };
    for (const Case& c : cases) {
        CScoreEvent e = withKind(0, c.kind);
        // headCount 2 makes midi[1] a message in use, and the lyric gives the event an owned
        // string for the copy check.
        e.headCount = 2;
        e.midi[1] = c.status;
        e.lyrics.push_back({1, "la"});
        ASSERT_EQ(a.append(0, 0, e), kOk);
        // The last index is the event just appended.
        const CScoreEvent* stored = a.event(0, 0, a.eventCount(0, 0) - 1);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->midi[1], c.expected) << c.kind;
        // Editing the caller's event after append must not reach the stored one, so the lyric text
        // is copied rather than shared.
        e.lyrics[0].text = "changed";
        EXPECT_EQ(stored->lyrics[0].text, "la");
    }
}

TEST(EventArrays, UnknownRowsAndVoicesReadAsNoneAndRefuseWrites) {
    CEventArrays a = makeArrays();
    ASSERT_EQ(a.append(0, 0, note(0)), kOk);
    struct Case {
        int32_t row, voice;
    };
    // Row 3 and voice 2 are one past the allocated counts, (2, 1) is past the single voice of the
    // score-wide row, and negative and INT_MAX values cover sign and overflow.
    for (const Case c : {Case{3, 0}, Case{-1, 0}, Case{0, 2}, Case{0, -1}, Case{2, 1}, Case{INT_MAX, INT_MAX}}) {
        // Every write reports kErrIndex, while every read returns the neutral value: zero, null,
        // an empty span, -1, or 255 for the channel.
        EXPECT_EQ(a.append(c.row, c.voice, note(0)), kErrIndex) << c.row << "/" << c.voice;
        EXPECT_EQ(a.insertInOrder(c.row, c.voice, note(0)), kErrIndex);
        EXPECT_EQ(a.remove(c.row, c.voice, 0), kErrIndex);
        EXPECT_EQ(a.eventCount(c.row, c.voice), 0);
        EXPECT_EQ(a.event(c.row, c.voice, 0), nullptr);
        EXPECT_TRUE(a.events(c.row, c.voice).empty());
        EXPECT_EQ(a.nextOfKind(0, c.row, c.voice, -1), -1);
        EXPECT_EQ(a.voiceChannel(c.row, c.voice), 255);
        EXPECT_EQ(a.slurContinuation(c.row, c.voice), kErrIndex);
    }
    // -1, one past the only event, and INT_MAX all read as null.
    for (int32_t index : {-1, 1, INT_MAX}) EXPECT_EQ(a.event(0, 0, index), nullptr);
    // Refused allocations leave the earlier layout in place: row 0 still has two voices and the
    // score-wide row is still 2; with no rows at all globalRow is -1.
    EXPECT_FALSE(a.allocRows(-1));
    EXPECT_FALSE(a.allocVoices(3, 1));
    EXPECT_FALSE(a.allocVoices(0, -1));
    EXPECT_EQ(a.voiceCount(0), 2);
    EXPECT_EQ(a.globalRow(), 2);
    EXPECT_EQ(CEventArrays().globalRow(), -1);
}

TEST(EventArrays, GrowthIsAmortisedAtScale) {
    constexpr int32_t kEvents = 100000;
    {
        CEventArrays a = makeArrays();
        // The address of event 0 changes only when storage moves, so the number of distinct
        // addresses counts reallocations.
        std::set<const CScoreEvent*> blocks;
        for (int32_t i = 0; i < kEvents; ++i) {
            ASSERT_EQ(a.append(0, 0, note(i * 10)), kOk);
            blocks.insert(a.event(0, 0, 0));
        }
        // Geometric growth moves the array a few dozen times, not once per event.
        EXPECT_LT(blocks.size(), 64u);
        EXPECT_EQ(a.eventCount(0, 0), kEvents);
        EXPECT_EQ(a.event(0, 0, kEvents - 1)->start, (kEvents - 1) * 10);
        // The search begins after the given index, so from kEvents - 2 it finds the last event.
        EXPECT_EQ(a.nextOfKind(scorecore::kKindNote, 0, 0, kEvents - 2), kEvents - 1);
    }
    // Inserting in time order at the end finds its place without a scan.
    CEventArrays a = makeArrays();
    for (int32_t i = 0; i < kEvents; ++i) ASSERT_EQ(a.insertInOrder(0, 1, note(i)), kOk);
    // Starts 0..99999 hold one event at tick 500 (index 500), so the new event with start 500
    // lands at index 501 and every later event moves up by one.
    ASSERT_EQ(a.insertInOrder(0, 1, note(500, 1)), kOk);
    EXPECT_EQ(a.eventCount(0, 1), kEvents + 1);
    EXPECT_EQ(a.event(0, 1, 501)->duration, 1);  // after the event of the same start
    EXPECT_EQ(a.event(0, 1, kEvents)->start, kEvents - 1);
}

TEST(EventArrays, InsertGoesAfterEqualStartsAndBeforeLaterOnes) {
    CEventArrays a = makeArrays();
    // Worked order: the mark at 480 goes after both existing 480s (index 3), then -240 goes in
    // front, moving the mark to index 4, and 2000 goes at the end.
    for (int32_t start : {0, 480, 480, 960}) ASSERT_EQ(a.append(0, 0, note(start)), kOk);
    CScoreEvent mark = withKind(480, kKindDynamicMark);
    ASSERT_EQ(a.insertInOrder(0, 0, mark), kOk);
    ASSERT_EQ(a.insertInOrder(0, 0, note(-240)), kOk);
    ASSERT_EQ(a.insertInOrder(0, 0, note(2000)), kOk);
    EXPECT_EQ(starts(a, 0, 0), (std::vector<int32_t>{-240, 0, 480, 480, 480, 960, 2000}));
    EXPECT_TRUE(a.event(0, 0, 4)->isKind(kKindDynamicMark));
}

TEST(EventArrays, AppendingAnEventOfTheSameArrayIsSafe) {
    CEventArrays a = makeArrays();
    ASSERT_EQ(a.append(0, 0, note(0)), kOk);
    // Each call passes a reference into the very array that grows, so the value must be taken
    // before any move; 1 + 100 + 1 gives 102 events.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a.append(0, 0, *a.event(0, 0, 0)), kOk);
    ASSERT_EQ(a.insertInOrder(0, 0, *a.event(0, 0, 50)), kOk);
    EXPECT_EQ(a.eventCount(0, 0), 102);
}

TEST(EventArrays, RemoveMovesTheRestDown) {
    CEventArrays a = makeArrays();
    // An empty voice reports kErrNotPresent, while a bad index into a non-empty voice reports
    // kErrIndex.
    EXPECT_EQ(a.remove(0, 0, 0), kErrNotPresent);
    for (int32_t start : {0, 480, 960}) ASSERT_EQ(a.append(0, 0, note(start)), kOk);
    EXPECT_EQ(a.remove(0, 0, 3), kErrIndex);
    EXPECT_EQ(a.remove(0, 0, -1), kErrIndex);
    EXPECT_EQ(a.remove(0, 0, 1), kOk);
    EXPECT_EQ(starts(a, 0, 0), (std::vector<int32_t>{0, 960}));
    EXPECT_EQ(a.remove(0, 0, 0), kOk);
    EXPECT_EQ(a.remove(0, 0, 0), kOk);
    // Once the voice is emptied again it reports kErrNotPresent, not kErrIndex.
    EXPECT_EQ(a.remove(0, 0, 0), kErrNotPresent);
}

// Events told apart by their durations, which the merge leaves alone.
std::vector<int32_t> durations(const CEventArrays& a, int32_t row, int32_t voice) {
    std::vector<int32_t> out;
    for (const CScoreEvent& e : a.events(row, voice)) out.push_back(e.duration);
    return out;
}

TEST(EventArrays, MergeKeepsOrderDropsMarkedEventsAndPutsAddedOnesAfterEqualStarts) {
    // Worked case two: old durations 1-4 at starts 0, 480, 480, 960; dropped marks only index 1
    // (duration 2) and missing entries count as kept; added 102 goes after old 1 at tick 0, 101
    // and 104 follow old 3 at 480 in their given order, then old 4, then 103 at 1440.
    struct Case {
        const char* name;
        std::vector<int32_t> old;       // starts; durations 1, 2, 3 ...
        std::vector<bool> dropped;
        std::vector<int32_t> added;     // starts; durations 101, 102 ...
        std::vector<int32_t> expected;  // durations
    };
    const Case cases[] = {
        {"between and after", {0, 480, 480, 960}, {}, {480, 1440}, {1, 2, 3, 101, 4, 102}},
        {"unsorted added, stable", {0, 480, 480, 960}, {false, true}, {480, 0, 1440, 480}, {1, 102, 3, 101, 104, 4, 103}},
        {"into an empty voice", {}, {}, {960, 0}, {102, 101}},
        {"everything dropped", {0, 480}, {true, true}, {240}, {101}},
        {"dropped only", {0, 480, 960}, {false, true, false}, {}, {1, 3}},
        {"before the first", {480, 960}, {}, {0, 0}, {101, 102, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEventArrays a = makeArrays();
        for (std::size_t i = 0; i < c.old.size(); ++i) {
            ASSERT_EQ(a.append(0, 1, note(c.old[i], static_cast<int32_t>(i) + 1)), kOk);
        }
        std::vector<CScoreEvent> added;
        for (std::size_t i = 0; i < c.added.size(); ++i) {
            CScoreEvent e = note(c.added[i], static_cast<int32_t>(i) + 101);
            e.midi[0] = 0xC0u | (5u << 8) | (9u << 16);  // a program change on a note sends no second byte
            added.push_back(e);
        }
        ASSERT_EQ(a.merge(0, 1, c.dropped, added), kOk);
        EXPECT_EQ(durations(a, 0, 1), c.expected);
        // merge consumes the added events, leaving the caller's vector empty.
        EXPECT_TRUE(added.empty());
        for (const CScoreEvent& e : a.events(0, 1)) {
            if (e.duration > 100) {
                // Added events get the same third-byte clearing that append applies to notes.
                EXPECT_EQ(e.midi[0], 0xC0u | (5u << 8));
            }
        }
    }
    CEventArrays a = makeArrays();
    std::vector<CScoreEvent> none;
    // An unknown row is refused with kErrIndex.
    EXPECT_EQ(a.merge(7, 0, {}, none), kErrIndex);
}

// --- searches ---------------------------------------------------------------------------

TEST(EventArrays, NextOfKindSearchesForward) {
    CEventArrays a = makeArrays();
    // Indices: 0 note, 1 tempo, 2 note, 3 time signature, 4 note.
    const CScoreEvent list[] = {note(0), withKind(0, scorecore::kKindTempo), note(480),
                                withKind(960, scorecore::kKindTimeSig), note(960)};
    for (const CScoreEvent& e : list) ASSERT_EQ(a.append(0, 0, e), kOk);
    const uint32_t kNote = scorecore::kKindNote;
    const uint32_t kTempo = scorecore::kKindTempo;
    struct Case {
        const char* what;
        int32_t got, expected;
    };
    // Kind 0 matches any kind; a search starting at INT_MAX finds nothing rather than wrapping.
    const Case cases[] = {
        {"next of kind", a.nextOfKind(kNote, 0, 0, 0), 2},
        {"next from -1 is the first", a.nextOfKind(kTempo, 0, 0, -1), 1},
        {"next past the end", a.nextOfKind(0, 0, 0, INT_MAX), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(EventArrays, SearchesByTickWindowAndBackwards) {
    CEventArrays a = makeArrays();
    const CScoreEvent list[] = {note(0), withKind(0, scorecore::kKindTempo), note(480),
                                withKind(960, scorecore::kKindTimeSig), note(960)};
    for (const CScoreEvent& e : list) ASSERT_EQ(a.append(0, 0, e), kOk);
    // The score-wide row: time, tempo, time.
    for (const CScoreEvent& e : {withKind(0, scorecore::kKindTimeSig), withKind(480, scorecore::kKindTempo),
                                 withKind(960, scorecore::kKindTimeSig)}) {
        ASSERT_EQ(a.append(2, 0, e), kOk);
    }
    // Wedge marks of voice 0 of staff 1: starts of 1 and 2, the stop of 1.
    for (const CScoreEvent& e : {wedgeMark(0, scorecore::kWedgeCrescendo, 1), note(0),
                                 wedgeMark(480, scorecore::kWedgeDiminuendo, 2), wedgeMark(960, scorecore::kWedgeStop, 1)}) {
        ASSERT_EQ(a.append(1, 0, e), kOk);
    }
    const uint32_t kNote = scorecore::kKindNote;
    const uint32_t kTempo = scorecore::kKindTempo;
    const uint32_t kTime = scorecore::kKindTimeSig;
    // nextScoreWideOfKind moves position to the index it returns, -1 included, and the lambda
    // checks that on every call.
    const auto scoreWide = [&a](int32_t from, uint32_t kind) {
        int32_t position = from;
        const int32_t found = a.nextScoreWideOfKind(position, kind);
        EXPECT_EQ(found, position) << "the position becomes the index found";
        return found;
    };
    struct Case {
        const char* what;
        int32_t got, expected;
    };
    // Voice 0 of row 0 holds the same five events as before, and the score-wide row holds time
    // (0), tempo (1), time (2); windows are inclusive at both ends.
    const Case cases[] = {
        {"at a tick, any kind", a.findAtTick(0, 960, 0, 0, 0), 3},
        {"at a tick, of a kind", a.findAtTick(kNote, 960, 0, 0, 0), 4},
        {"at a tick, from an index past it", a.findAtTick(kNote, 0, 0, 0, 1), -1},
        {"at a tick nothing starts", a.findAtTick(0, 100, 0, 0, 0), -1},
        {"in a window", a.findInWindow(kNote, 1, 960, 0, 0, 0), 2},
        {"in a window, from an index", a.findInWindow(kNote, 0, 960, 0, 0, 3), 4},
        {"in a window of one tick", a.findInWindow(kTime, 960, 960, 0, 0, 0), 3},
        {"low above high finds nothing", a.findInWindow(0, 960, 0, 0, 0, 0), -1},
        {"previous of a kind", a.previousOfKind(kNote, 0, 0, 4), 2},
        {"previous of the first is none", a.previousOfKind(0, 0, 0, 0), -1},
        {"previous before an index past the end", a.previousOfKind(kNote, 0, 0, INT_MAX), 4},
        {"previous in an unknown voice", a.previousOfKind(0, 0, 5, 3), -1},
        {"score-wide from the start", scoreWide(-1, kTempo), 1},
        {"score-wide after the first time", scoreWide(0, kTime), 2},
        {"score-wide past the last", scoreWide(2, 0), -1},
        {"wedge start at the index", a.wedgeStartBefore(1, 2, 2), 2},
        {"wedge start before the index", a.wedgeStartBefore(1, 3, 1), 0},
        {"a stop is no start", a.wedgeStartBefore(1, 3, 3), -1},
        {"wedge start after the index is not found", a.wedgeStartBefore(1, 1, 2), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(EventArrays, NearestNoteInThreeForms) {
    CEventArrays a = makeArrays();
    // Voice 0 holds a note at 0 with dynamic 44, a note at 960 without a dynamic, and a ramp at
    // 1000; voice 1 holds a note at 1200 with dynamic 90.
    ASSERT_EQ(a.append(0, 0, note(0, 480, 44)), kOk);
    ASSERT_EQ(a.append(0, 0, note(960)), kOk);
    ASSERT_EQ(a.append(0, 0, withKind(1000, kKindRamp)), kOk);  // not a note: never the nearest
    ASSERT_EQ(a.append(0, 1, note(1200, 480, 90)), kOk);
    struct Case {
        CEventArrays::Nearest form;
        int32_t tick, index, voice;
    };
    // Worked ticks: at 1000, Either picks 960 (40 away) over 1200 (200 away); at 1150 it picks
    // 1200 (50 away) over 960 (190 away); the WithDynamic forms skip 960.
    const Case cases[] = {
        {CEventArrays::Nearest::BeforeWithDynamic, 1000, 0, 0},
        {CEventArrays::Nearest::AfterWithDynamic, 1000, 0, 1},
        {CEventArrays::Nearest::Either, 1000, 1, 0},
        {CEventArrays::Nearest::Either, 1150, 0, 1},
        {CEventArrays::Nearest::AfterWithDynamic, 1300, -1, -1},
        {CEventArrays::Nearest::BeforeWithDynamic, -10, -1, -1},
    };
    for (const Case& c : cases) {
        // voice starts at 99 so each case shows that nearestNote always writes it, -1 when nothing
        // is found.
        int32_t voice = 99;
        EXPECT_EQ(a.nearestNote(0, c.tick, c.form, voice), c.index) << c.tick;
        EXPECT_EQ(voice, c.voice) << c.tick;
    }
    int32_t voice = 0;
    // An unknown row gives -1 for both the index and the voice.
    EXPECT_EQ(a.nearestNote(7, 0, CEventArrays::Nearest::Either, voice), -1);
    EXPECT_EQ(voice, -1);
}

TEST(EventArrays, VoiceChannelIsThatOfTheFirstChannelMessage) {
    CEventArrays a = makeArrays();
    EXPECT_EQ(a.voiceChannel(0, 0), 255);
    // The wedge mark comes first but carries no channel message, so it is skipped.
    ASSERT_EQ(a.append(0, 0, wedgeMark(0, scorecore::kWedgeCrescendo, 0)), kOk);
    CScoreEvent n = note(0);
    n.midi[0] = 0x93u | (60u << 8);
    ASSERT_EQ(a.append(0, 0, n), kOk);
    // 3 comes from the low nibble of status 0x93.
    EXPECT_EQ(a.voiceChannel(0, 0), 3);
}

// --- passes -----------------------------------------------------------------------------

TEST(EventArrays, SlurContinuationMarksTheNotesBetween) {
    CEventArrays a = makeArrays();
    // Indices: 0 start of slur 1, 1 note, 2 ramp, 3 note, 4 stop of slur 1, 5 note, 6 start of
    // slur 2, 7 note.
    const CScoreEvent list[] = {
        slurNote(0, 1, scorecore::kItemSlurStart), note(480), withKind(600, kKindRamp), note(960),
        slurNote(1440, 1, scorecore::kItemSlurStop), note(1920), slurNote(2400, 2, scorecore::kItemSlurStart),
        note(2880),
    };
    for (const CScoreEvent& e : list) ASSERT_EQ(a.append(0, 0, e), kOk);
    ASSERT_EQ(a.slurContinuation(0, 0), kOk);
    const auto events = a.events(0, 0);
    // Only notes strictly between a start and its stop get the slurred flag; the ramp is skipped,
    // the ends stay unmarked, and slur 2 never stops, so note 7 stays unmarked.
    const bool slurred[] = {false, true, false, true, false, false, false, false};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].hasItemFlag(scorecore::kItemSlurred), slurred[i]) << i;
    }
    // The added item carries the slur's number, 1.
    EXPECT_EQ(events[1].items.at(0).number, 1);
}

TEST(EventArrays, RepeatPreviousBarsCopiesTheBarsBeforeTheTick) {
    CEventArrays a = makeArrays();
    int32_t tick = 3840;
    // Without a time signature in the score-wide row there is no bar length, so the call returns
    // kErrDom.
    EXPECT_EQ(a.repeatPreviousBars(1, 0, 2, 480, tick), kErrDom);  // no time signature yet
    CScoreEvent time;
    // 4 beats with exponent 2 give 4/4, which at 480 per quarter is 1920 ticks a bar, so tick 3840
    // ends bar 2.
    ASSERT_TRUE(makeTimeSigEvent(time, 0, 4, 2));
    ASSERT_EQ(a.append(2, 0, time), kOk);
    for (int32_t start : {0, 960, 1920, 2880}) ASSERT_EQ(a.append(0, 0, note(start, 960)), kOk);
    ASSERT_EQ(a.append(0, 1, note(1920, 1920)), kOk);

    tick = 3840;
    // Two bars back from 3840 begins at 0, where voice 1 has nothing; the call fails and leaves
    // the voice and tick untouched.
    EXPECT_EQ(a.repeatPreviousBars(2, 0, 2, 480, tick), kErrNotPresent);  // voice 2 starts in bar 2
    EXPECT_EQ(a.eventCount(0, 0), 4);
    EXPECT_EQ(tick, 3840);
    // One bar back copies [1920, 3840) forward by 1920: voice 0's 1920 and 2880 become 3840 and
    // 4800, voice 1's 1920 becomes 3840, and tick comes back as 1920.
    EXPECT_EQ(a.repeatPreviousBars(1, 0, 2, 480, tick), kOk);
    EXPECT_EQ(tick, 1920);
    EXPECT_EQ(starts(a, 0, 0), (std::vector<int32_t>{0, 960, 1920, 2880, 3840, 4800}));
    EXPECT_EQ(starts(a, 0, 1), (std::vector<int32_t>{1920, 3840}));
    // An unknown row gives kErrIndex.
    EXPECT_EQ(a.repeatPreviousBars(1, 5, 2, 480, tick), kErrIndex);
}

TEST(EventArrays, ScoreWideEventsKeepTheirValues) {
    CScoreEvent e;
    makeTempoEvent(e, 0, 132);
    EXPECT_TRUE(e.isKind(scorecore::kKindTempo));
    EXPECT_EQ(eventTempo(e), 132);
    makeTempoEvent(e, 0, -1);
    EXPECT_EQ(eventTempo(e), -1);

    // The third argument is a power-of-two exponent: 6 eighths at 480 per quarter is 6 × 240 =
    // 1440 ticks.
    ASSERT_TRUE(makeTimeSigEvent(e, 1920, 6, 3));
    scorecore::CMeter meter;
    ASSERT_TRUE(eventMeter(e, 480, meter));
    EXPECT_EQ(meter.ticksPerBar, 1440);
    // Zero beats, 300 beats and exponent 13 are all refused and leave the event as it was.
    EXPECT_FALSE(makeTimeSigEvent(e, 0, 0, 2));
    EXPECT_FALSE(makeTimeSigEvent(e, 0, 300, 2));
    EXPECT_FALSE(makeTimeSigEvent(e, 0, 4, 13));
    EXPECT_EQ(e.start, 1920);  // refused: unchanged
    // Only a time-signature event yields a meter.
    EXPECT_FALSE(eventMeter(note(0), 480, meter));

    makeKeySigEvent(e, 0, -3, false);
    EXPECT_EQ(eventKeyFifths(e), -3);
    EXPECT_FALSE(eventKeyMajor(e));
    // 12 fifths reads back as 7, so values above the range are limited to its top.
    makeKeySigEvent(e, 0, 12, true);
    EXPECT_EQ(eventKeyFifths(e), 7);
    EXPECT_TRUE(eventKeyMajor(e));
}

// --- voice bit tables -------------------------------------------------------------------

TEST(VoiceBitTables, VoiceIdsMapToNumbersOfThePart) {
    CVoiceBitTables t;
    ASSERT_TRUE(t.appendPart());
    ASSERT_TRUE(t.appendPart());
    // Ids "1", "2" and "5" take their own numbers; "X" and "Y" take the lowest free numbers, 3 and
    // 4, and repeating "X" changes nothing.
    for (const char* id : {"1", "2", "X", "Y", "X", "5"}) t.noteVoiceText(0, id);
    struct Case {
        int32_t part;
        const char* id;
        int32_t number;
    };
    // Numeric ids are trimmed and must lie in 1..32; "Z" gets 6 because 5 is taken; an empty id
    // maps to 1; "0", "33", "-1" and an overflowing number get -1, as do unknown parts.
    const Case cases[] = {
        {0, "1", 1},  {0, "2", 2},   {0, "X", 3},   {0, "Y", 4},  {0, "X", 3},    // the same again
        {0, "Z", 6},  {0, " 2 ", 2}, {0, "", 1},    {0, "32", 32}, {0, "0", -1},
        {0, "33", -1}, {0, "-1", -1}, {0, "99999999999", -1},
        {1, "X", 1},  // another part has its own numbers
        {2, "1", -1}, {-1, "X", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(t.voiceNumber(c.part, c.id), c.number) << c.part << "/" << c.id;

    // Once every number is taken, further ids have none.
    for (int i = 0; i < 40; ++i) t.voiceNumber(1, "v" + std::to_string(i));
    EXPECT_EQ(t.voiceNumber(1, "late"), -1);
    EXPECT_EQ(t.voiceNumber(1, "v0"), 2);
}

TEST(VoiceBitTables, VoicesStayOnTheFirstStaffMet) {
    CVoiceBitTables t;
    ASSERT_TRUE(t.appendPart());
    ASSERT_TRUE(t.growStaves(0, 2));
    // Voice 1 first appears on staff 1, so the later claim by staff 0 is ignored.
    t.assignVoice(0, 1, 1);  // voice 1 first seen on staff 2
    t.assignVoice(0, 0, 1);
    t.assignVoice(0, 0, 2);
    t.assignVoice(0, 0, 5);
    t.assignVoice(0, 2, 3);   // staff beyond the part: ignored
    t.assignVoice(0, 0, 33);  // voice beyond the range: ignored
    t.assignVoice(0, 0, 0);
    t.assignVoice(3, 0, 1);
    // Voices 2 and 5 set bits 1 and 4 of staff 0; voice 0, voice 33, staff 2 and part 3 are all
    // out of range and leave no bits.
    EXPECT_EQ(t.staffMask(0, 0), 0b10010u);
    EXPECT_EQ(t.staffMask(0, 1), 0b1u);
    // staffOfVoice takes the bit index: bit 0 is voice 1, on staff 1.
    EXPECT_EQ(t.staffOfVoice(0, 0), 1);
    EXPECT_EQ(t.staffOfVoice(0, 2), -1);
    EXPECT_EQ(t.staffOfVoice(0, 32), -1);
    EXPECT_EQ(t.staffMask(0, 2), 0u);
    EXPECT_EQ(t.staffMask(5, 0), 0u);
}

TEST(VoiceBitTables, RanksCountsAndFirstStaves) {
    CVoiceBitTables t;
    ASSERT_TRUE(t.appendPart());
    ASSERT_TRUE(t.growStaves(0, 3));
    t.setStaffMask(0, 0, 0b1010);  // voices 2 and 4
    // A zero mask would leave the staff without voices, so it is stored as voice 1 (bit 0).
    t.setStaffMask(0, 1, 0);       // stored as voice 1
    t.setStaffMask(0, 2, 0b1100000);
    EXPECT_EQ(t.staffMask(0, 1), 1u);
    struct Case {
        int32_t staff, bit, rank;
    };
    // The rank is the bit's position among set bits: in 0b1010, bit 1 ranks 0 and bit 3 ranks 1;
    // in 0b1100000, bit 6 ranks 1; unset bits, bit 40 and staff 9 give -1.
    for (const Case c : {Case{0, 1, 0}, Case{0, 3, 1}, Case{0, 2, -1}, Case{0, 40, -1}, Case{2, 6, 1}, Case{9, 0, -1}}) {
        EXPECT_EQ(t.voiceRank(0, c.staff, c.bit), c.rank) << c.staff << "/" << c.bit;
    }
    EXPECT_EQ(t.voiceCount(0, 2), 2);

    ASSERT_TRUE(t.appendPart());
    ASSERT_TRUE(t.growStaves(1, 2));
    // New staves start with empty masks, which fillEmptyStaves turns into voice 1.
    t.fillEmptyStaves(1);
    EXPECT_EQ(t.staffMask(1, 1), 1u);
    // Part 0 has three staves, so part 1 starts at staff 3; part 2 does not exist yet.
    EXPECT_EQ(t.firstStaffOfPart(1), 3);
    EXPECT_EQ(t.firstStaffOfPart(2), -1);
    EXPECT_FALSE(t.growStaves(1, -1));
    EXPECT_FALSE(t.growStaves(4, 1));

    // Staves added to an earlier part move the first staff of every part after it,
    // a part without staves included; a cleared table starts again at staff 0.
    ASSERT_TRUE(t.appendPart());
    ASSERT_TRUE(t.appendPart());
    ASSERT_TRUE(t.growStaves(3, 1));
    ASSERT_TRUE(t.growStaves(0, 2));
    ASSERT_TRUE(t.growStaves(2, 0));
    // Staff counts become 5, 2, 0, 1, so the firsts add up to 0, 5, 7, 7, and the empty part 2
    // shares its first staff with part 3.
    const int32_t firsts[] = {0, 5, 7, 7};
    for (int32_t p = 0; p < 4; ++p) EXPECT_EQ(t.firstStaffOfPart(p), firsts[p]) << "part " << p;
    EXPECT_EQ(t.firstStaffOfPart(-1), -1);
    t.clear();
    ASSERT_TRUE(t.appendPart());
    ASSERT_TRUE(t.appendPart());
    EXPECT_EQ(t.firstStaffOfPart(1), 0);
}

// The k-th voice of a staff, and a voice's place among all voices of its part
// and back.
TEST(VoiceBitTables, SetBitsAndFlatIndexes) {
    struct Bit {
        uint32_t mask;
        int32_t k, bit;
    };
    // nthSetBit returns the bit index of the k-th set bit counted from bit 0, or -1 when there is
    // no such bit or k is negative; the top bit gives 31.
    for (const Bit c : {Bit{0b1010, 0, 1}, Bit{0b1010, 1, 3}, Bit{0b1010, 2, -1}, Bit{0, 0, -1},
                        Bit{0x80000000u, 0, 31}, Bit{0b1, -1, -1}}) {
        EXPECT_EQ(CVoiceBitTables::nthSetBit(c.mask, c.k), c.bit) << c.mask << "/" << c.k;
    }
    CVoiceBitTables t;
    ASSERT_TRUE(t.appendPart());
    ASSERT_TRUE(t.growStaves(0, 3));
    t.setStaffMask(0, 0, 0b1010);  // two voices
    t.setStaffMask(0, 1, 0b1);     // one
    t.setStaffMask(0, 2, 0b111);   // three
    struct Flat {
        int32_t staff, voice, flat;
    };
    // The flat index counts the voices of earlier staves plus the rank on this staff: staff 2,
    // voice 2 is 2 + 1 + 2 = 5; voiceOfFlatIndex inverts it.
    for (const Flat c : {Flat{0, 0, 0}, Flat{0, 1, 1}, Flat{1, 0, 2}, Flat{2, 0, 3}, Flat{2, 2, 5}}) {
        EXPECT_EQ(t.flatVoiceIndex(0, c.staff, c.voice), c.flat) << c.staff << "/" << c.voice;
        int32_t staff = -1;
        int32_t voice = -1;
        ASSERT_TRUE(t.voiceOfFlatIndex(0, c.flat, staff, voice)) << c.flat;
        EXPECT_EQ(std::pair(staff, voice), std::pair(c.staff, c.voice)) << c.flat;
    }
    int32_t staff = -1;
    int32_t voice = -1;
    // The part has 2 + 1 + 3 = 6 voices, so 6 is one past the end.
    EXPECT_FALSE(t.voiceOfFlatIndex(0, 6, staff, voice)) << "past the part's voices";
    EXPECT_FALSE(t.voiceOfFlatIndex(0, -1, staff, voice));
    EXPECT_FALSE(t.voiceOfFlatIndex(3, 0, staff, voice)) << "unknown part";
    EXPECT_EQ(t.flatVoiceIndex(0, 3, 0), -1) << "unknown staff";
    EXPECT_EQ(t.flatVoiceIndex(5, 0, 0), -1) << "unknown part";
}

// --- done matrix, cursor, sounding notes ------------------------------------------------

TEST(VoiceFlags, StavesWithoutVoicesAreDoneFromTheStart) {
    CVoiceFlags flags;
    const std::vector<int32_t> counts = {2, 0, 1};
    ASSERT_TRUE(flags.create(3, counts));
    // Staff 1 has no voices, so it counts as done before any setDone.
    EXPECT_EQ(flags.doneStaves(), 1);
    EXPECT_TRUE(flags.isStaffDone(1));
    flags.setDone(0, 0);
    flags.setDone(0, 1);
    EXPECT_EQ(flags.doneStaves(), 2);
    // The third argument clears a flag, dropping staff 0 from the done count.
    flags.setDone(0, 1, false);
    EXPECT_EQ(flags.doneStaves(), 1);
    flags.setAll();
    EXPECT_TRUE(flags.allDone());
    // clearAll keeps the voiceless staff done.
    flags.clearAll();
    EXPECT_EQ(flags.doneStaves(), 1);
    // Unknown voices have nothing to play; writes to them are ignored.
    EXPECT_TRUE(flags.isDone(0, 2));
    EXPECT_TRUE(flags.isDone(7, 0));
    flags.setDone(7, 0);
    flags.setDone(2, -1);
    EXPECT_EQ(flags.doneStaves(), 1);

    ASSERT_TRUE(flags.create(2));
    // Without counts, every staff gets kDefaultVoices voices.
    EXPECT_EQ(flags.voiceCount(1), CVoiceFlags::kDefaultVoices);
    // A negative count reads as 0, and staves without an entry get 0 as well.
    ASSERT_TRUE(flags.create(2, std::vector<int32_t>{-3}));
    EXPECT_EQ(flags.voiceCount(0), 0);
    EXPECT_EQ(flags.voiceCount(1), 0);
    // A negative staff count is refused and leaves the two staves from before.
    EXPECT_FALSE(flags.create(-1));
    EXPECT_EQ(flags.staffCount(), 2);
}

TEST(PlayCursor, ExchangeTwiceRestoresAndTempoFollowsTheFlag) {
    const std::vector<int32_t> counts = {2, 1};
    CPlayCursor live;
    CPlayCursor saved;
    ASSERT_TRUE(live.allocate(counts));
    ASSERT_TRUE(saved.allocate(counts));
    live.tempo = 90;
    live.currentTick = 960;
    live.tempoIndex = 3;
    live.eventIndex.set(1, 0, 7);
    live.levels.set(0, 1, {80, 100, 0, 0});
    live.done.setDone(1, 0);
    // The second argument also copies the tempo; indexes, levels and done flags are copied too.
    saved.copyFrom(live, true);
    EXPECT_EQ(saved.tempo, 90);
    EXPECT_EQ(*saved.eventIndex.at(1, 0), 7);
    EXPECT_EQ(saved.levels.at(0, 1)->level, 80);
    EXPECT_TRUE(saved.done.isDone(1, 0));

    live.tempo = 140;
    live.currentTick = 4000;
    live.eventIndex.set(1, 0, 12);
    // With false, positions are exchanged but each cursor keeps its own tempo; a second swap
    // restores both sides.
    live.swapWith(saved, false);
    EXPECT_EQ(live.currentTick, 960);
    EXPECT_EQ(saved.currentTick, 4000);
    EXPECT_EQ(live.tempo, 140);
    EXPECT_EQ(saved.tempo, 90);
    live.swapWith(saved, false);
    EXPECT_EQ(live.currentTick, 4000);
    EXPECT_EQ(*live.eventIndex.at(1, 0), 12);
    EXPECT_EQ(live.tempo, 140);
    // With true the tempos are exchanged as well, so live takes saved's 90.
    live.swapWith(saved, true);
    EXPECT_EQ(live.tempo, 90);

    // free drops the per-voice tables, so lookups return null, and resets position.bar to 1 and
    // tempoIndex to -1.
    live.free();
    EXPECT_EQ(live.eventIndex.at(1, 0), nullptr);
    EXPECT_EQ(live.position.bar, 1);
    EXPECT_EQ(live.tempoIndex, -1);
}

TEST(SoundingNotes, AnyTellsWhetherAVoiceHoldsNoteOffs) {
    CSoundingNotes notes;
    ASSERT_TRUE(notes.allocate(std::vector<int32_t>{1, 2}));
    EXPECT_FALSE(notes.any());
    // any() turns true once a slot holds note heads, that is, notes still waiting for their
    // note-offs.
    notes.at(1, 1)->headCount = 2;
    EXPECT_TRUE(notes.any());
    // silence empties every slot, so any() turns false again.
    notes.silence();
    EXPECT_FALSE(notes.any());
    // Staff 1 has two slots (0 and 1), so index 2 and staff -1 return null.
    EXPECT_EQ(notes.at(1, 2), nullptr);
    EXPECT_EQ(notes.at(-1, 0), nullptr);
}

}  // namespace
}  // namespace scoreconv
