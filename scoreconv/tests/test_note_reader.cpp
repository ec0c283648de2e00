// The note reader: pitches, durations, chords, hidden and grace notes, marks,
// notations and lyrics of one note element; the measure-length scan and the
// clock that turns divisions into ticks.
#include "musicxml/note_reader.h"
#include "musicxml/part_list.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "musicxml/read_context.h"
#include "scorecore/result_codes.h"
#include "scorecore/xml_dom.h"

namespace scoreconv {
namespace {

using scorecore::CScoreEvent;
using scorecore::kErrNoteSkipped;
using scorecore::kOk;

// One element parsed from text.
struct Fragment {
    // Parses the text into a document that lives as long as the fragment; a parse failure is
    // reported as a test failure, but the object is still built, so node() is then the root of
    // whatever the parser left.
    explicit Fragment(std::string_view xml) { EXPECT_EQ(scorecore::xmldomParseMemory(xml, doc), kOk) << xml; }
    const xmlNode* node() const { return doc.root(); }
    scorecore::XmlDocument doc;
};

// Builds a read context from its defaults with only the mode and the divisions per quarter set;
// most tests read at one division per quarter in mode 1.
CReadContext context(double divisions = 1, int32_t mode = 1) {
    CReadContext c;
    c.mode = mode;
    c.divisions = divisions;
    return c;
}

// Parses one note element and reads it into the given event and info, so a test can read several
// notes into the same event, as the chord tests do.
int read(std::string_view xml, CScoreEvent& event, CNoteInfo& info, const CReadContext& c = context()) {
    Fragment note(xml);
    return readNote(note.node(), c, event, info);
}

// Takes bits 8 to 15 of a head's midi word, where the reader stores the key number: 60 for C4, one
// step up per semitone.
int32_t key(const CScoreEvent& e, int32_t head) { return static_cast<int32_t>((e.midi[static_cast<std::size_t>(head)] >> 8) & 0xFF); }

TEST(NoteReaderPitch, StepAlterAndOctaveGiveKeyAndTexts) {
    struct Case {
        std::string pitch;
        int32_t heads;
        int32_t key;
        std::string pitchText;
        std::string alterText;
    };
    const Case cases[] = {
        {"<step>C</step><octave>4</octave>", 1, 60, "C4", "**"},
        {"<step>F</step><alter>1</alter><octave>4</octave>", 1, 66, "F4", "+1"},
        {"<step>B</step><alter>-1</alter><octave>3</octave>", 1, 58, "B3", "-1"},
        {"<step>D</step><alter>-2</alter><octave>5</octave>", 1, 72, "D5", "-2"},
        // Quarter tones round away from zero; decimals are numbers, not text.
        {"<step>C</step><alter>0.5</alter><octave>4</octave>", 1, 61, "C4", "+1"},
        {"<step>C</step><alter>-0.5</alter><octave>4</octave>", 1, 59, "C4", "-1"},
        {"<step>A</step><alter>1.0</alter><octave>4</octave>", 1, 70, "A4", "+1"},
        {"<step>e</step><octave>4</octave>", 1, 64, "E4", "**"},
        // What the event cannot hold is kept within its range.
        {"<step>C</step><alter>3</alter><octave>4</octave>", 1, 63, "C4", "+2"},
        {"<step>G</step><octave>12</octave>", 1, 127, "G9", "**"},
        {"<step>C</step><octave>-5</octave>", 1, 0, "C0", "**"},
        {"<step>C</step><alter>sharp</alter><octave>4</octave>", 1, 60, "C4", "**"},
        // A step that is no letter of the scale gives no head.
        {"<step>H</step><octave>4</octave>", 0, 0, "", ""},
        {"<step></step><octave>4</octave>", 0, 0, "", ""},
    };
    // Each case is read as a one-division quarter note; a case with no head stops after the head
    // count, because key, pitch text and alteration text are then not checked. For F sharp 4, 65
    // plus the alter of 1 gives key 66 and alteration text "+1". An alter of 3 gives key 63, but
    // its text is held to "+2". Octave 12 clamps the key to 127 and the text to G9.
    for (const Case& c : cases) {
        CScoreEvent event;
        CNoteInfo info;
        ASSERT_EQ(read("<note><pitch>" + c.pitch + "</pitch><duration>1</duration></note>", event, info), kOk);
        EXPECT_EQ(event.headCount, c.heads) << c.pitch;
        if (c.heads == 0) continue;
        EXPECT_EQ(key(event, 0), c.key) << c.pitch;
        EXPECT_EQ(event.pitches, c.pitchText) << c.pitch;
        EXPECT_EQ(event.alterations, c.alterText) << c.pitch;
    }
}

// An unpitched note gets its key from display-step and display-octave, so E4 gives 64, and its
// instrument id is passed on in the info.
TEST(NoteReaderPitch, UnpitchedNotesTakeTheirDisplayPosition) {
    CScoreEvent event;
    CNoteInfo info;
    ASSERT_EQ(read("<note><unpitched><display-step>E</display-step><display-octave>4</display-octave></unpitched>"
                   "<duration>1</duration><instrument id='P1-I39'/></note>",
                   event, info),
              kOk);
    EXPECT_TRUE(event.isKind(scorecore::kKindUnpitched));
    EXPECT_EQ(key(event, 0), 64);
    EXPECT_EQ(info.instrumentId, "P1-I39");
    // Without a display position the note sits on the middle line.
    CScoreEvent bare;
    ASSERT_EQ(read("<note><unpitched/><duration>1</duration></note>", bare, info), kOk);
    // A bare unpitched element gives key 71, the B above middle C.
    EXPECT_EQ(key(bare, 0), 71);
}

// At 480 ticks per quarter, ticks are duration divided by divisions, times 480. For example, 3 at
// 4 divisions is 0.75 of a quarter, so 360 ticks. 1 at 7 divisions is 68.57, which rounds to 69.
// Zero, negative and non-numeric durations give 0, and 1e12 is held at kMaxTicks.
TEST(NoteReaderTiming, DurationsInDivisionsBecomeTicks) {
    struct Case {
        double divisions;
        std::string duration;
        int32_t ticks;
    };
    const Case cases[] = {
        {4, "3", 360}, {1, "4", 1920}, {2, "1.5", 360}, {3, "1", 160}, {7, "1", 69},
        {1, "0", 0},   {1, "-2", 0},   {1, "x", 0},     {1, "1e12", static_cast<int32_t>(kMaxTicks)},
    };
    for (const Case& c : cases) {
        CScoreEvent event;
        CNoteInfo info;
        ASSERT_EQ(read("<note><pitch><step>C</step><octave>4</octave></pitch><duration>" + c.duration +
                           "</duration></note>",
                       event, info, context(c.divisions)),
                  kOk);
        EXPECT_EQ(event.duration, c.ticks) << c.duration << " at " << c.divisions;
    }
}

// A grace note has no duration element, and the reader marks it as grace in both the info and the
// event kind, with a duration of 0.
TEST(NoteReaderTiming, GraceNotesTakeNoTimeAndRestsNoHeads) {
    CScoreEvent grace;
    CNoteInfo info;
    ASSERT_EQ(read("<note><grace slash='yes'/><pitch><step>D</step><octave>5</octave></pitch>"
                   "<voice>1</voice><type>eighth</type><stem>up</stem></note>",
                   grace, info),
              kOk);
    EXPECT_TRUE(info.grace);
    EXPECT_EQ(grace.duration, 0);
    EXPECT_TRUE(grace.isKind(scorecore::kKindGrace));
    // The stem that follows keeps the slash mark.
    EXPECT_TRUE(grace.hasStem(4));
    EXPECT_TRUE(grace.hasStem(1));

    // A measure rest sets both rest flags in the info and has no heads; its 4 divisions at 1 per
    // quarter become 1920 ticks.
    CScoreEvent rest;
    ASSERT_EQ(read("<note><rest measure='yes'/><duration>4</duration></note>", rest, info), kOk);
    EXPECT_TRUE(rest.isKind(scorecore::kKindRest));
    EXPECT_EQ(rest.headCount, 0);
    EXPECT_TRUE(info.rest);
    EXPECT_TRUE(info.measureRest);
    EXPECT_EQ(rest.duration, 1920);
}

// The first note fills the empty event, and each chord note adds a head to it; headsBefore counts
// the heads that were there before the read.
TEST(NoteReaderChords, ChordNotesJoinTheEventAndANewNoteIsRefused) {
    CScoreEvent event;
    CNoteInfo info;
    ASSERT_EQ(read("<note><pitch><step>C</step><octave>4</octave></pitch><duration>2</duration></note>", event, info),
              kOk);
    ASSERT_EQ(read("<note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>2</duration></note>",
                   event, info),
              kOk);
    EXPECT_EQ(info.headsBefore, 1);
    ASSERT_EQ(read("<note><chord/><pitch><step>G</step><octave>4</octave></pitch><duration>2</duration></note>",
                   event, info),
              kOk);
    EXPECT_EQ(event.headCount, 3);
    EXPECT_TRUE(event.isKind(scorecore::kKindNote | scorecore::kKindChord));
    // All three notes last 2 divisions at 1 per quarter, so the event lasts 960 ticks; the chord
    // notes leave that length as it is.
    EXPECT_EQ(event.duration, 960);
    EXPECT_EQ(event.pitches, "C4E4G4");

    // A note without chord, or a rest, must go into a new event: the reader returns
    // kNoteStartsNewEvent and leaves the heads and pitch text as they were.
    const CScoreEvent before = event;
    EXPECT_EQ(read("<note><pitch><step>D</step><octave>4</octave></pitch><duration>1</duration></note>", event, info),
              kNoteStartsNewEvent);
    EXPECT_EQ(event.headCount, 3);
    EXPECT_EQ(event.pitches, before.pitches);
    // A rest read into an event that holds a note is refused as well.
    EXPECT_EQ(read("<note><rest/><duration>1</duration></note>", event, info), kNoteStartsNewEvent);
}

// One note and 40 chord notes offer 41 heads, but storage stops at kMaxHeads, and the pitch text
// grows by the same two characters per head ("C1", "C2").
TEST(NoteReaderChords, AThirtyThirdHeadIsNotStored) {
    CScoreEvent event;
    CNoteInfo info;
    ASSERT_EQ(read("<note><pitch><step>C</step><octave>1</octave></pitch><duration>1</duration></note>", event, info),
              kOk);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(read("<note><chord/><pitch><step>C</step><octave>2</octave></pitch><duration>1</duration></note>",
                       event, info),
                  kOk);
    }
    EXPECT_EQ(event.headCount, scorecore::kMaxHeads);
    EXPECT_EQ(event.pitches.size(), 2u * scorecore::kMaxHeads);
}

// In mode 5, a hidden pitched note with a duration is skipped, but a hidden cue note or hidden
// rest is kept. In mode 1, a hidden note is kept unless it has no duration. A print-object of yes
// is never hidden.
TEST(NoteReaderHidden, HiddenNotesAreSkippedOnlyWhereTheyDrawNothing) {
    struct Case {
        std::string note;
        int32_t mode;
        int result;
    };
    const std::string pitch = "<pitch><step>C</step><octave>4</octave></pitch>";
    const Case cases[] = {
        {"<note print-object='no'>" + pitch + "<duration>1</duration></note>", 5, kErrNoteSkipped},
        {"<note print-object='no'>" + pitch + "<duration>1</duration></note>", 1, kOk},
        {"<note print-object='no'><cue/>" + pitch + "<duration>1</duration></note>", 5, kOk},
        {"<note print-object='no'><rest/><duration>1</duration></note>", 5, kOk},
        {"<note print-object='no'>" + pitch + "</note>", 1, kErrNoteSkipped},
        {"<note print-object='yes'>" + pitch + "<duration>1</duration></note>", 5, kOk},
    };
    for (const Case& c : cases) {
        CScoreEvent event;
        CNoteInfo info;
        EXPECT_EQ(read(c.note, event, info, context(1, c.mode)), c.result) << c.note << " mode " << c.mode;
        // A skipped note still tells its caller how long it lasts.
        if (c.result == kErrNoteSkipped && c.note.find("duration") != std::string::npos) {
            EXPECT_EQ(info.duration, 1);
        }
    }
    // Where a hidden note is kept, its event is marked invisible rather than dropped.
    CScoreEvent kept;
    CNoteInfo info;
    ASSERT_EQ(read("<note print-object='no'>" + pitch + "<duration>1</duration></note>", kept, info), kOk);
    EXPECT_TRUE(kept.isKind(scorecore::kKindInvisible));
}

// The staff number in the info counts from zero: no staff element gives 0, staff 2 gives 1, and
// zero, negative, fractional, non-numeric or too large values give -1. The voice text is trimmed,
// so " A " becomes "A".
TEST(NoteReaderStaffVoice, StaffNumbersOutsideTheFileAreNoStaff) {
    struct Case {
        std::string staff;
        int32_t expected;
    };
    const Case cases[] = {{"", 0},          {"<staff>2</staff>", 1},  {"<staff>0</staff>", -1},
                          {"<staff>x</staff>", -1}, {"<staff>-1</staff>", -1}, {"<staff>2.5</staff>", -1},
                          {"<staff>99999</staff>", -1}};
    for (const Case& c : cases) {
        CScoreEvent event;
        CNoteInfo info;
        ASSERT_EQ(read("<note><rest/><duration>1</duration><voice> A </voice>" + c.staff + "</note>", event, info), kOk);
        EXPECT_EQ(info.staff, c.expected) << c.staff;
        EXPECT_EQ(info.voice, "A");
    }
}

// A cue note stays full-size because its type says size full. Tie stop and tie start together set
// both tie bits. Two dots give 2, and an editorial sharp is both shown and editorial. Only the
// beam with number 1 sets the event's beam, here begin as 1.
TEST(NoteReaderMarks, BeamsTiesTypesDotsNoteheadsAndAccidentals) {
    CScoreEvent event;
    CNoteInfo info;
    ASSERT_EQ(read("<note><cue/><pitch><step>F</step><alter>1</alter><octave>4</octave></pitch><duration>3</duration>"
                   "<tie type='stop'/><tie type='start'/><type size='full'>quarter</type><dot/><dot/>"
                   "<accidental editorial='yes'>sharp</accidental><stem>down</stem><notehead filled='no'>diamond</notehead>"
                   "<beam number='1'>begin</beam><beam number='2'>end</beam></note>",
                   event, info),
              kOk);
    EXPECT_TRUE(event.isKind(scorecore::kKindCue));
    EXPECT_FALSE(event.isKind(scorecore::kKindSmall));  // size "full" on a cue note
    EXPECT_EQ(event.tie, scorecore::kTieStart | scorecore::kTieEnd);
    EXPECT_EQ(event.baseText, "quarter");
    EXPECT_EQ(event.dots, 2);
    EXPECT_EQ(event.accidentals[0].shown, 1);
    EXPECT_EQ(event.accidentals[0].editorial, 1);
    EXPECT_TRUE(event.hasStem(2));
    int32_t flags = 0;
    ASSERT_TRUE(event.getHeadFlags(0, flags));
    EXPECT_EQ(flags, 1 | 128);
    EXPECT_EQ(event.beam, 1);  // the second beam level changes nothing

    // A type of size cue marks the note small. The type text is cut to its first seven characters,
    // and a continue beam gives 2.
    CScoreEvent small;
    ASSERT_EQ(read("<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration>"
                   "<type size='cue'>a-very-long-type</type><beam>continue</beam></note>",
                   small, info),
              kOk);
    EXPECT_TRUE(small.isKind(scorecore::kKindSmall));
    EXPECT_EQ(small.baseText, "a-very-");
    EXPECT_EQ(small.beam, 2);
}

// The time modification gives 3 actual notes in the time of 2. A tuplet start sets tupletState 1
// in the info, and its bracket, placed below, gives orientation 2.
TEST(NoteReaderNotations, TupletsSlursAndTies) {
    CScoreEvent event;
    CNoteInfo info;
    ASSERT_EQ(read("<note><pitch><step>C</step><octave>5</octave></pitch><duration>1</duration>"
                   "<time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification>"
                   "<notations><tuplet type='start' bracket='yes' placement='below'/>"
                   "<slur type='start' number='2' placement='above'/><slur type='stop'/><tied type='continue'/>"
                   "</notations></note>",
                   event, info),
              kOk);
    EXPECT_EQ(event.tupletCount, 3);
    EXPECT_EQ(event.tupletNormal, 2);
    EXPECT_EQ(info.tupletState, 1);
    EXPECT_EQ(event.bracketNumber, 3);  // the actual notes when no number is given
    EXPECT_EQ(event.bracketPresent, 1);
    EXPECT_EQ(event.bracketOrientation, 2);
    EXPECT_EQ(event.bracketHasOrientation, 1);
    EXPECT_EQ(event.bracketNoteRange, -1);  // no look-ahead: the span stays unknown
    // Slurs become items in element order: the first keeps its number 2 and the placement above as
    // 1, and the second, without a number, gets 1. A tied element of type continue sets both tie
    // bits, as a stop and a start would.
    ASSERT_EQ(event.itemCount(), 2);
    EXPECT_EQ(event.items[0].number, 2);
    EXPECT_EQ(event.items[0].flags, scorecore::kItemSlurStart);
    EXPECT_EQ(event.items[0].placement, 1);
    EXPECT_EQ(event.items[1].number, 1);
    EXPECT_EQ(event.items[1].flags, scorecore::kItemSlurStop);
    EXPECT_EQ(event.tie, scorecore::kTieStart | scorecore::kTieEnd);

    // Values outside the event's range are limited: 999 actual notes are held to 255, and
    // non-numeric normal notes give 0. A tuplet stop sets tupletState 2, and show-number none sets
    // the bracket number to -1.
    CScoreEvent hidden;
    ASSERT_EQ(read("<note><pitch><step>C</step><octave>5</octave></pitch><duration>1</duration>"
                   "<time-modification><actual-notes>999</actual-notes><normal-notes>x</normal-notes></time-modification>"
                   "<notations><tuplet type='stop' show-number='none'/></notations></note>",
                   hidden, info),
              kOk);
    EXPECT_EQ(info.tupletState, 2);
    EXPECT_EQ(hidden.bracketNumber, -1);
    EXPECT_EQ(hidden.tupletCount, 255);
    EXPECT_EQ(hidden.tupletNormal, 0);
}

// Fermata, arpeggiate, down-bow and turn each give one ornament entry, in that order, and the
// accidental-mark inside the ornaments goes into the turn's entry as its second code. Of the three
// articulations only one is kept in the single articulation slot. The sfp dynamic is stored with
// its own code and offset.
TEST(NoteReaderNotations, OrnamentsArticulationsAndDynamics) {
    CScoreEvent event;
    CNoteInfo info;
    ASSERT_EQ(read("<note><pitch><step>C</step><octave>5</octave></pitch><duration>1</duration><notations>"
                   "<fermata type='inverted'/><arpeggiate/>"
                   "<articulations><breath-mark/><staccato placement='above'/><accent/></articulations>"
                   "<technical><fingering>1</fingering><down-bow placement='above'/></technical>"
                   "<ornaments placement='below'><turn placement='below'/><accidental-mark>flat</accidental-mark></ornaments>"
                   "<dynamics><sfp/></dynamics>"
                   "</notations></note>",
                   event, info),
              kOk);
    ASSERT_EQ(event.ornamentCount(), 4);
    EXPECT_EQ(event.ornaments[0].code, 11);
    EXPECT_EQ(event.ornaments[0].placement, 2);
    EXPECT_EQ(event.ornaments[1].code, 12);
    EXPECT_EQ(event.ornaments[1].placement, 3);
    EXPECT_EQ(event.ornaments[2].code, 9);
    EXPECT_EQ(event.ornaments[2].placement, 1);
    EXPECT_EQ(event.ornaments[3].code, 4);
    EXPECT_EQ(event.ornaments[3].secondCode, 7);
    EXPECT_EQ(event.ornaments[3].placement, 2);
    EXPECT_EQ(event.articulation.code, 1);
    EXPECT_EQ(event.articulation.placement, 1);
    EXPECT_EQ(event.dynamic.code, -4);
    EXPECT_FLOAT_EQ(event.dynamic.offset, -0.1f);
}

// Four lyric elements give three syllables, because the one holding only an extend has no text and
// is not stored. An elision joins the texts on both sides of it with a space, giving "of a".
TEST(NoteReaderLyrics, SyllablesAreKeptInDocumentOrder) {
    CScoreEvent event;
    CNoteInfo info;
    ASSERT_EQ(read("<note><pitch><step>C</step><octave>5</octave></pitch><duration>1</duration>"
                   "<lyric number='1'><syllabic>begin</syllabic><text>Hal</text></lyric>"
                   "<lyric number='verse two'><text>Sun</text><extend/></lyric>"
                   "<lyric number='-3'><extend/></lyric>"
                   "<lyric><syllabic>single</syllabic><text>of</text><elision/><text>a</text></lyric>"
                   "</note>",
                   event, info),
              kOk);
    ASSERT_EQ(event.lyricCount(), 3);
    // The syllabic kind begin is stored as 2 in the number field.
    EXPECT_EQ(event.lyrics[0].number, 2);
    EXPECT_EQ(event.lyrics[0].text, "Hal");
    // Without "syllabic" a syllable stands alone; a number that is no number changes nothing.
    EXPECT_EQ(event.lyrics[1].number, 1);
    EXPECT_EQ(event.lyrics[1].text, "Sun");
    EXPECT_EQ(event.lyrics[1].extender, 1);
    EXPECT_EQ(event.lyrics[2].text, "of a");
}

// A backup's duration is returned in divisions and a negative one gives 0. A forward also returns
// its staff counted from zero and its voice text.
TEST(NoteReaderElements, BackupAndForwardDurations) {
    Fragment backup("<backup><duration>2.5</duration></backup>");
    EXPECT_DOUBLE_EQ(readBackup(backup.node()), 2.5);
    Fragment negative("<backup><duration>-4</duration></backup>");
    EXPECT_DOUBLE_EQ(readBackup(negative.node()), 0);
    Fragment forward("<forward><duration>3</duration><voice>2</voice><staff>2</staff></forward>");
    int32_t staff = -9;
    std::string voice;
    EXPECT_DOUBLE_EQ(readForward(forward.node(), staff, voice), 3);
    EXPECT_EQ(staff, 1);
    EXPECT_EQ(voice, "2");
}

// Each body's length is its furthest position, in ticks at 480 per quarter. A chord note and a
// grace note add no time, so q+chord+q+grace+q is three quarters, 1440. A backup of 50 stops at
// the start of the bar, so the furthest point is two quarters, 960. A divisions change in
// attributes applies to what follows: 16 at 8 divisions is two quarters, which added to the first
// two gives 1920. Divisions of 0 read like 1.
TEST(MeasureLengthScan, FurthestPositionOfNotesBackupsAndForwards) {
    struct Case {
        std::string body;
        double divisions;
        int64_t ticks;
    };
    const std::string q = "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration></note>";
    const std::string chord = "<note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>1</duration></note>";
    const std::string grace = "<note><grace/><pitch><step>E</step><octave>4</octave></pitch></note>";
    const Case cases[] = {
        {q + chord + q + grace + q, 1, 1440},
        {q + q + "<backup><duration>1</duration></backup>" + q + q, 1, 1440},
        {q + q + q + "<backup><duration>3</duration></backup>" + q, 1, 1440},
        {q + "<backup><duration>50</duration></backup>" + q + q, 1, 960},
        {q + "<forward><duration>3</duration></forward>", 1, 1920},
        {q + q + "<attributes><divisions>8</divisions></attributes>" +
             "<note><rest/><duration>16</duration></note>",
         1, 1920},
        {q + q + q + q + q + q + q, 7, 480},
        {"", 1, 0},
        {q, 0, 480},
    };
    // Comments and sound elements between the measures let the whole-part scan show that only
    // measure elements are counted.
    std::string part = "<part>";
    for (const Case& c : cases) {
        Fragment measure("<measure>" + c.body + "</measure>");
        EXPECT_EQ(scanMeasureLength(measure.node(), c.divisions, 480), c.ticks) << c.body;
        part += "<measure>" + c.body + "</measure><!-- between --><sound/>";
    }
    // Read ahead for a whole part, as a worker does, beside its header scan:
    // every measure keeps its own steps.
    Fragment whole(part + "</part>");
    CPartTimings timings;
    CPartHeader header;
    // The header scan calls the callback once for each measure, in document order, so the timings
    // collect the same measures that the scan above measured one at a time.
    ASSERT_TRUE(readPartHeaderInMode(whole.node(), kModePlayTime, header,
                               [&timings](const xmlNode* measure) { timings.addMeasure(measure); }));
    ASSERT_EQ(timings.measureCount(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(measureLength(timings.measure(i), cases[i].divisions, 480), cases[i].ticks) << cases[i].body;
    }
    // An index past the last measure gives an empty measure rather than failing.
    EXPECT_TRUE(timings.measure(std::size(cases)).empty());
}

// What the load reserves for each voice: notes that stand alone or lead a
// chord, grace notes among them, rests and chord notes not.
TEST(PartHeaderScan, CountsTheNotesEachVoiceStores) {
    // Builds a one-division C4 note; the extra text goes before the pitch, and the voice element
    // is left out when the voice is empty.
    const auto note = [](const std::string& voice, const std::string& extra) {
        return "<note>" + extra + "<pitch><step>C</step><octave>4</octave></pitch><duration>1</duration>" +
               (voice.empty() ? "" : "<voice>" + voice + "</voice>") + "</note>";
    };
    // Per measure, voice 1 counts the two plain notes and the grace note, but not the chord note
    // or the rest. Voice 2 counts "2" and " 2 " after trimming, but not its chord note, and the
    // note without a voice counts under "". Over two measures that is 6, 4 and 2, listed in the
    // order each voice first appears.
    const std::string measure = note("1", "") + note("1", "<chord/>") + note("2", "") + note("1", "") +
                                note("1", "<grace/>") + "<note><rest/><duration>1</duration><voice>1</voice></note>" +
                                note("", "") + note(" 2 ", "") + note("2", "<chord/>");
    Fragment part("<part><measure>" + measure + "</measure><measure>" + measure + "</measure></part>");
    CPartHeader header;
    ASSERT_TRUE(readPartHeaderInMode(part.node(), kModePlayTime, header));
    using Counts = std::vector<std::pair<std::string, int32_t>>;
    EXPECT_EQ(header.voiceNotes, (Counts{{"1", 6}, {"2", 4}, {"", 2}}));
}

// The clock adds divisions exactly and turns the position into ticks only when asked, so each tick
// is the rounded 480·k/7: 68.57 gives 69 and 137.14 gives 137, and seven steps end on 480 with no
// error carried from step to step.
TEST(MeasureClock, PositionsRoundOnceSoBarsAddUpExactly) {
    CMeasureClock clock(480);
    clock.setDivisions(7);
    std::vector<int64_t> ticks;
    for (int i = 0; i < 7; ++i) {
        clock.advance(1);
        ticks.push_back(clock.tick());
    }
    EXPECT_EQ(ticks, (std::vector<int64_t>{69, 137, 206, 274, 343, 411, 480}));
    // A change of divisions takes over at the position reached.
    clock.setDivisions(3);
    clock.advance(1);
    EXPECT_EQ(clock.tick(), 640);
    // Backing up past the start stops at 0, while furthest keeps the 640 reached before.
    clock.backUp(100);
    EXPECT_EQ(clock.tick(), 0);
    EXPECT_EQ(clock.furthest(), 640);
    // A divisions value below one is replaced by 1, and advances that would overflow hold the tick
    // at kMaxTicks on every later call.
    clock.setDivisions(-1);
    EXPECT_DOUBLE_EQ(clock.divisions(), 1);
    clock.advance(1e300);
    EXPECT_EQ(clock.tick(), kMaxTicks);
    clock.advance(1e300);
    EXPECT_EQ(clock.tick(), kMaxTicks);
}

}  // namespace
}  // namespace scoreconv
