// The part list: parts matched to their elements by id, staves and voices,
// names, clefs, transpositions, lyric verses, staff groups and instruments.
#include "musicxml/part_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxml_load_support.h"
#include "platform_testing/temp_folder.h"
#include "scorecore/result_codes.h"

namespace scoreconv {
namespace {

using platform::testing::TempFolder;
using scoreconv::testing::fixture;
using scoreconv::testing::LoggedFile;
using scoreconv::testing::suiteFile;
using scoreconv::testing::writeBytes;
using scorecore::kOk;

// Turns the file's per-staff name records into plain strings, in staff order, so a whole list can
// be compared in one expectation; a part with two staves puts its name in twice, as the piano
// files show.
std::vector<std::string> staffNames(const CMxmlFile& file) {
    std::vector<std::string> names;
    for (const CStaffName& name : file.staffNames) names.push_back(name.name);
    return names;
}

// A partwise score with the given part list and parts.
std::string score(const std::string& partList, const std::string& parts) {
    // Both fragments are spliced in as raw text, so callers must pass well-formed markup; the
    // parts follow the part list, as a partwise score requires.
    return "<score-partwise version='4.0'><part-list>" + partList + "</part-list>" + parts + "</score-partwise>";
}

// --- the real test suite --------------------------------------------------------------------

TEST(PartList, SuiteFilesGiveThePartsTheirTitlesPromise) {
    // Names and transpositions hold one entry per staff, while stavesPerPart holds one entry per
    // score part.
    struct Case {
        const char* file;
        std::vector<std::string> names;
        std::vector<int32_t> stavesPerPart;
        std::vector<int32_t> transposition;  // per staff
    };
    const Case cases[] = {
        {"01a-Pitches-Pitches.xml", {"MusicXML Part"}, {1}, {0}},
        {"41a-MultiParts-Partorder.xml", {"Part 1", "Part 2", "Part 3", "Part 4"}, {1, 1, 1, 1}, {0, 0, 0, 0}},
        {"43a-PianoStaff.xml", {"MusicXML Part", "MusicXML Part"}, {2}, {0, 0}},
        {"72a-TransposingInstruments.xml", {"Trumpet in Bb", "Horn in Eb", "Piano"}, {1, 1, 1}, {-2, -9, 0}},
    };
    // Each suite file loads into a fresh LoggedFile, so no state carries from one case to the
    // next.
    for (const Case& c : cases) {
        LoggedFile loaded;
        ASSERT_EQ(loaded.load(suiteFile(c.file)), kOk) << c.file;
        const CMxmlFile& f = *loaded.file;
        EXPECT_EQ(staffNames(f), c.names) << c.file;
        // Asserted rather than expected, because the loop below indexes stavesPerPart by part and
        // would read past the vector if the counts differed.
        ASSERT_EQ(scorePartCount(f), static_cast<int32_t>(c.stavesPerPart.size())) << c.file;
        for (int32_t p = 0; p < scorePartCount(f); ++p) {
            EXPECT_EQ(f.voiceTables.staffCount(p), c.stavesPerPart[static_cast<std::size_t>(p)]) << c.file << p;
        }
        // For 72a the three single-staff parts give -2, -9 and 0, so a transposing part shifts
        // only its own staff.
        EXPECT_EQ(f.staffTables.transposition(), c.transposition) << c.file;
    }
}

// GetPartlistFromNode yields the part elements in document order; each parts[p] must hold the p-th
// element, and partIndexOfElement must map that element back to p.
TEST(PartList, SuitePartsKeepTheirOrderAndElements) {
    LoggedFile loaded;
    ASSERT_EQ(loaded.load(suiteFile("41a-MultiParts-Partorder.xml")), kOk);
    const CMxmlFile& f = *loaded.file;
    std::vector<xmlNodePtr> elements;
    ASSERT_EQ(GetPartlistFromNode(f.document.root(), elements), kOk);
    ASSERT_EQ(elements.size(), 4u);
    for (int32_t p = 0; p < 4; ++p) {
        // The ids in this file run from P0 to P3.
        EXPECT_EQ(f.parts[static_cast<std::size_t>(p)].id, "P" + std::to_string(p));
        EXPECT_EQ(f.parts[static_cast<std::size_t>(p)].node, elements[static_cast<std::size_t>(p)]);
        EXPECT_EQ(partIndexOfElement(f, elements[static_cast<std::size_t>(p)]), p);
    }
}

// The two staves of the one piano part form a single closed brace over staves 0 and 1.
TEST(PartList, SuitePianoStaffIsBracedWithAVoicePerStaff) {
    LoggedFile loaded;
    ASSERT_EQ(loaded.load(suiteFile("43a-PianoStaff.xml")), kOk);
    const CMxmlFile& f = *loaded.file;
    ASSERT_EQ(f.partGroups.count(), 1);
    const scorecore::CScorePartGroup& brace = *f.partGroups.item(0);
    EXPECT_EQ(brace.symbol, kGroupSymbolBrace);
    EXPECT_EQ(brace.firstStaff, 0);
    EXPECT_EQ(brace.lastStaff, 1);
    EXPECT_FALSE(brace.isOpen());
    // The 1 falls on staff 1, the last staff of the brace.
    EXPECT_EQ(f.staffTables.groupEnd(), (std::vector<int32_t>{0, 1}));
    // staffMask(part, staff) sets bit n-1 for voice n, so here voice 1 is on the upper staff (mask
    // 1) and voice 2 on the lower (mask 2).
    EXPECT_EQ(f.voiceTables.staffMask(0, 0), 1u);
    EXPECT_EQ(f.voiceTables.staffMask(0, 1), 2u);
    // Clefs are indexed by staff across the whole file, not by part.
    EXPECT_EQ(f.clefs[0].kind, kClefG);
    EXPECT_EQ(f.clefs[1].kind, kClefF);
    EXPECT_EQ(f.clefs[1].line, 4);
}

// Lyric verses are counted only in kModeTvrxml: the same 32a file gives 3 verses there and 0 in
// real-time mode.
TEST(PartList, SuiteLyricVersesAreCountedInTheTvrxmlModeOnly) {
    struct Case {
        const char* file;
        int32_t mode;
        int32_t verses;
    };
    const Case cases[] = {
        {"61a-Lyrics.xml", kModeTvrxml, 1},
        {"31a-Directions.xml", kModeTvrxml, 2},
        {"32a-Notations.xml", kModeTvrxml, 3},
        {"32a-Notations.xml", kModeRealTime, 0},
        {"01a-Pitches-Pitches.xml", kModeTvrxml, 0},
    };
    for (const Case& c : cases) {
        LoggedFile loaded(c.mode);
        ASSERT_EQ(loaded.load(suiteFile(c.file)), kOk) << c.file;
        // Every file here has a single staff, so lyricVerses() gives a one-element vector.
        EXPECT_EQ(loaded.file->staffTables.lyricVerses(), std::vector<int32_t>{c.verses}) << c.file << " mode " << c.mode;
    }
}

// --- groups ---------------------------------------------------------------------------------

TEST(PartList, GroupsAreReadByAttributeName) {
    LoggedFile loaded;
    ASSERT_EQ(loaded.load(fixture("part_groups.xml")), kOk);
    const CMxmlFile& f = *loaded.file;
    // Piano appears twice because the piano part has two staves, which makes the pedal staff index
    // 5.
    EXPECT_EQ(staffNames(f), (std::vector<std::string>{"Violin", "Viola", "Violoncello", "Piano", "Piano",
                                                       "Organ Pedal"}));
    struct Group {
        const char* name;
        const char* abbreviation;
        int32_t symbol;
        int32_t first;
        int32_t last;
    };
    // "number" before "type", a group without a type (ignored), and a group
    // whose number equals the one the piano's own brace is given: the brace
    // closes alone and "Keys" still reaches the pedal staff.
    const Group expected[] = {
        {"Strings", "Str.", kGroupSymbolOther, 0, 2},
        {"", "", kGroupSymbolLine, 1, 2},
        {"Keys", "", kGroupSymbolOther, 3, 5},
        {"Piano", "Pno.", kGroupSymbolBrace, 3, 4},
    };
    // Asserted first, because the loop indexes expected by the group's position in partGroups.
    ASSERT_EQ(f.partGroups.count(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        const scorecore::CScorePartGroup& g = *f.partGroups.item(i);
        const Group& e = expected[i];
        EXPECT_EQ(g.name, e.name) << i;
        EXPECT_EQ(g.abbreviation, e.abbreviation) << i;
        EXPECT_EQ(g.symbol, e.symbol) << i;
        EXPECT_EQ(g.firstStaff, e.first) << i;
        EXPECT_EQ(g.lastStaff, e.last) << i;
        EXPECT_FALSE(g.isOpen()) << i;
    }
    // The 1s fall on staves 2, 4 and 5, the last staves of the groups listed above.
    EXPECT_EQ(f.staffTables.groupEnd(), (std::vector<int32_t>{0, 0, 1, 0, 1, 1}));
    // The piano is part 3: voice 1 sits on its first staff (bit 0) and voice 5 on its second
    // (0x10, bit 4).
    EXPECT_EQ(f.voiceTables.staffMask(3, 0), 0x1u);
    EXPECT_EQ(f.voiceTables.staffMask(3, 1), 0x10u);
    EXPECT_EQ(f.clefs[1].kind, kClefC);
    EXPECT_EQ(f.clefs[1].line, 3);
}

// --- voices, staves and staff tables -----------------------------------------------------------

TEST(PartList, VoicesStavesAndStaffTablesOfAPart) {
    struct Case {
        int32_t mode;
        // 0x22 sets bits 1 and 5 (voices 2 and 6); 0x02 keeps only voice 2.
        uint32_t secondStaffMask;  // the hidden note's voice 6 counts outside the TvrXML mode
        int32_t verses;
    };
    const Case cases[] = {{kModeRealTime, 0x22u, 0}, {kModeTvrxml, 0x02u, 2}};
    for (const Case& c : cases) {
        LoggedFile loaded(c.mode);
        ASSERT_EQ(loaded.load(fixture("voices_staves.xml")), kOk);
        CMxmlFile& f = *loaded.file;
        // The fixture has two parts of two staves each; the second part's empty name gives the
        // labels.
        ASSERT_EQ(f.staffCount(), 4);
        // An empty part name takes the line label with the staff's number.
        EXPECT_EQ(staffNames(f), (std::vector<std::string>{"Piano", "Piano", "[Zeile 3]", "[Zeile 4]"}));
        // The abbreviation takes the same line label as the name.
        EXPECT_EQ(f.staffNames[3].abbreviation, "[Zeile 4]");
        // Voice 1, "X" -> 4, "Y" (no staff: the first) -> 5 on the first staff;
        // a missing voice is 1 and stays there; voice 2 stays on the staff it
        // was met on first; voice 3 on a staff the part lacks, and voice 40,
        // are left out.
        EXPECT_EQ(f.voiceTables.staffMask(1, 0), 0x19u) << c.mode;
        // By the bit rule, 0x19 above is bits 0, 3 and 4: voices 1, 4 and 5 on part 1's first
        // staff.
        EXPECT_EQ(f.voiceTables.staffMask(1, 1), c.secondStaffMask) << c.mode;
        EXPECT_EQ(f.voiceTables.voiceNumber(1, "X"), 4);
        EXPECT_EQ(f.voiceTables.voiceNumber(1, "Y"), 5);
        // The second argument is zero-based, so 2 asks for voice 3, which is left out and reports
        // -1.
        EXPECT_EQ(f.voiceTables.staffOfVoice(1, 2), -1);
        // The first clef of a staff, an octave down; the staff-details of staff 2.
        EXPECT_EQ(f.clefs[2].kind, kClefG);
        EXPECT_EQ(f.clefs[2].line, 2);
        EXPECT_EQ(f.clefs[2].octaveChange, 2);
        EXPECT_EQ(f.clefs[3].kind, kClefF);
        EXPECT_EQ(f.clefs[3].octaveChange, 1);
        // Staff 3 keeps the single line its staff-details give; every other staff has five.
        EXPECT_EQ(f.staffTables.lines(), (std::vector<int32_t>{5, 5, 5, 1}));
        // The transposition in force when the part starts, not a sum of all.
        EXPECT_EQ(f.staffTables.transposition(), (std::vector<int32_t>{0, 0, -14, -14}));
        // Verses are counted only in the TvrXML mode, and both staves of the second part carry the
        // same count.
        EXPECT_EQ(f.staffTables.lyricVerses(), (std::vector<int32_t>{0, 0, c.verses, c.verses}));
        // The first part has no tempo: the file's is 120; the second part's is rounded.
        EXPECT_EQ(f.cursor.tempo, 120);
        // The second part's own tempo is kept per part, apart from the file-wide cursor tempo.
        EXPECT_EQ(f.parts[1].tempo, 73);
        EXPECT_EQ(f.staffTables.groupEnd(), (std::vector<int32_t>{0, 1, 0, 1}));
    }
}

// The conductor entry is a third record in parts, yet scorePartCount leaves it out and gives 2.
TEST(PartList, ConductorEntryEndsThePartTable) {
    LoggedFile loaded;
    ASSERT_EQ(loaded.load(fixture("voices_staves.xml")), kOk);
    const CMxmlFile& f = *loaded.file;
    ASSERT_EQ(f.parts.size(), 3u);
    EXPECT_TRUE(f.parts[2].conductor);
    EXPECT_EQ(scorePartCount(f), 2);
    EXPECT_EQ(f.voiceTables.staffCount(2), 1);
    EXPECT_EQ(f.voiceTables.staffMask(2, 0), 1u);
    // Its one staff follows the four score staves, at index 4.
    EXPECT_EQ(f.voiceTables.firstStaffOfPart(2), 4);
    // Four score staves plus the conductor's row give the five rows.
    EXPECT_EQ(f.rowCount, 5);
}

// The label contains printf directives; only the first %i takes the staff number (3), "%%" becomes
// a single percent, and %s, %n and the second %i stay as literal text.
TEST(PartList, HostLineLabelIsNeverUsedAsAFormat) {
    LoggedFile loaded(kModeRealTime, "Staff %i %s%n 100%% %i");
    ASSERT_EQ(loaded.load(fixture("voices_staves.xml")), kOk);
    EXPECT_EQ(loaded.file->staffNames[2].name, "Staff 3 %s%n 100% %i");
}

// The staves count is clamped to the range from 1 to kMaxStavesPerPart, a value that cannot be
// read becomes 1, and "2.4" is read as 2.
TEST(PartList, FileNumbersAreBoundedBeforeUse) {
    struct Case {
        const char* name;
        std::string staves;
        int32_t expected;
    };
    const Case cases[] = {
        {"huge", "100000000000", kMaxStavesPerPart},
        {"above the cap", "40", kMaxStavesPerPart},
        {"zero", "0", 1},
        {"negative", "-3", 1},
        {"word", "two", 1},
        {"decimal", "2.4", 2},
    };
    TempFolder temp;
    for (const Case& c : cases) {
        // Each case also carries a clef for staff 99, staff-details for staff -1 with 1000 lines,
        // and a note on staff 10^12; none of them may change the staff they do not name.
        const std::string text = score(
            "<score-part id='P1'><part-name>A</part-name></score-part>",
            "<part id='P1'><measure number='1'><attributes><staves>" + c.staves +
                "</staves><clef number='99'><sign>F</sign></clef><staff-details number='-1'>"
                "<staff-lines>1000</staff-lines></staff-details></attributes>"
                "<note><voice>1</voice><staff>1000000000000</staff></note></measure></part>");
        // The same path is rewritten for every case, and each load reads only its own bytes.
        writeBytes(temp.path() / "n.xml", text);
        LoggedFile loaded;
        ASSERT_EQ(loaded.load(temp.path() / "n.xml"), kOk) << c.name;
        EXPECT_EQ(loaded.file->staffCount(), c.expected) << c.name;
        // The staff-lines value of 1000 for staff -1 does not reach staff 0, which keeps five
        // lines.
        EXPECT_EQ(loaded.file->staffTables.lines()[0], 5) << c.name;
        // The note's out-of-range staff leaves voice 1 on the first staff.
        EXPECT_EQ(loaded.file->voiceTables.staffMask(0, 0), 1u) << c.name;
    }
}

// --- parts matched by id --------------------------------------------------------------------------

TEST(PartList, PartsAreMatchedToTheirElementsById) {
    LoggedFile loaded;
    ASSERT_EQ(loaded.load(fixture("undeclared_part.xml")), kOk);
    const CMxmlFile& f = *loaded.file;
    std::vector<xmlNodePtr> elements;
    ASSERT_EQ(GetPartlistFromNode(f.document.root(), elements), kOk);
    ASSERT_EQ(elements.size(), 3u);  // P1, P2 (not declared), HN
    // Three parts are declared in the part list (P1, Hn and one with no element); P2 is added
    // after them.
    ASSERT_EQ(scorePartCount(f), 4);
    EXPECT_EQ(f.parts[0].node, elements[0]);
    EXPECT_EQ(f.parts[1].id, "Hn");
    EXPECT_EQ(f.parts[1].node, elements[2]);  // ids differing in case still match
    EXPECT_EQ(f.parts[2].node, nullptr);      // declared, but without element
    // The undeclared part follows the declared ones with its three staves and voice 7.
    EXPECT_EQ(f.parts[3].id, "P2");
    EXPECT_EQ(partIndexOfElement(f, elements[1]), 3);
    // The six staves are made up of the declared parts' staves plus P2's three.
    EXPECT_EQ(f.staffCount(), 6);
    EXPECT_EQ(f.voiceTables.staffCount(3), 3);
    // Index 6 is voice 7, placed on P2's third staff (index 2).
    EXPECT_EQ(f.voiceTables.staffOfVoice(3, 6), 2);
    EXPECT_EQ(f.clefs[1].kind, kClefF);
    // The undeclared part yields exactly one log line, with a tab before it and CRLF after it.
    ASSERT_EQ(loaded.lines.size(), 1u);
    EXPECT_EQ(loaded.lines[0], "\tgetProps|part \"P2\" is not in the part list: read as a part of its own\r\n");
}

// Two score-parts share the id P1 but only one element exists: the first declaration takes it, and
// the second stays a part with no element.
TEST(PartList, EachElementServesOneDeclaredPart) {
    TempFolder temp;
    writeBytes(temp.path() / "twice.xml",
              score("<score-part id='P1'><part-name>A</part-name></score-part>"
                    "<score-part id='P1'><part-name>B</part-name></score-part>",
                    "<part id='P1'><measure number='1'/></part>"));
    LoggedFile loaded;
    ASSERT_EQ(loaded.load(temp.path() / "twice.xml"), kOk);
    ASSERT_EQ(scorePartCount(*loaded.file), 2);
    EXPECT_NE(loaded.file->parts[0].node, nullptr);
    EXPECT_EQ(loaded.file->parts[1].node, nullptr);
}

// --- instruments ------------------------------------------------------------------------------------

TEST(PartList, InstrumentsOfDrumAndMelodicParts) {
    LoggedFile loaded;
    ASSERT_EQ(loaded.load(fixture("percussion.xml")), kOk);
    CMxmlFile& f = *loaded.file;
    ASSERT_EQ(f.staffCount(), 4);
    // The instrument list count is compared as one number, separate from the per-staff lists
    // checked below.
    EXPECT_EQ(f.midiInstrumentListCount, 4);

    // percNote, progOrId, displayKey and srcChannel are compared with PercNote, SrcProgPercId,
    // UserProgram and SrcChannel; 255 is the unset byte.
    struct Expected {
        const char* id;
        uint8_t percNote;
        uint8_t progOrId;
        uint8_t displayKey;
        uint8_t srcChannel;
    };
    // Drum set: running percussion ids from 128, display keys from the first
    // note naming each instrument (F4 = 65, C5 = 72; none for the hi-hat).
    const Expected drums[] = {
        {"P1-I36", 35, 128, 65, 9},
        {"P1-I39", 38, 129, 72, 9},
        {"P1-I43", 42, 130, 255, 255},
    };
    ASSERT_EQ(f.instruments.count(0), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const CMidiInstr& r = *f.instruments.at(0, i);
        EXPECT_EQ(r.InstrumentId, drums[i].id);
        EXPECT_EQ(r.PercNote, drums[i].percNote) << i;
        EXPECT_EQ(r.SrcProgPercId, drums[i].progOrId) << i;
        EXPECT_EQ(r.UserProgram, drums[i].displayKey) << i;
        EXPECT_EQ(r.SrcChannel, drums[i].srcChannel) << i;
    }
    EXPECT_TRUE(f.instruments.isPercussionStaff(0));

    // A drum part without instruments gets one per key, named by the key.
    ASSERT_EQ(f.instruments.count(1), kPercussionKeys);
    // Ids run from "0" to "127", and each instrument's PercNote equals its key, as 42 shows.
    EXPECT_EQ(f.instruments.at(1, 0)->InstrumentId, "0");
    EXPECT_EQ(f.instruments.at(1, 127)->InstrumentId, "127");
    EXPECT_EQ(f.instruments.at(1, 42)->PercNote, 42);
    EXPECT_EQ(f.instruments.percussionKey(1, 42), 42);

    // No midi-program: program 0; no midi-channel: left to the channel plan.
    ASSERT_EQ(f.instruments.count(2), 1);
    EXPECT_EQ(f.instruments.at(2, 0)->SrcProgPercId, 0);
    EXPECT_EQ(f.instruments.at(2, 0)->SrcChannel, CMidiInstr::kUnset);
    EXPECT_FALSE(f.instruments.isPercussionStaff(2));
    // No midi-instrument at all: a default record.
    ASSERT_EQ(f.instruments.count(3), 1);
    EXPECT_EQ(f.instruments.at(3, 0)->PercNote, CMidiInstr::kUnset);

    // Whatever the file left unset, no MIDI byte is ever 255.
    f.instruments.planChannels(false);
    for (int32_t s = 0; s < f.staffCount(); ++s) {
        for (int32_t i = 0; i < f.instruments.count(s); ++i) {
            EXPECT_LT(f.instruments.midiChannel(s, i), 16) << s << "/" << i;
            EXPECT_LT(f.instruments.midiProgram(s, i, false), 128) << s << "/" << i;
            EXPECT_LT(f.instruments.midiProgram(s, i, true), 128) << s << "/" << i;
        }
    }
    // The hi-hat's source channel was unset, yet planning still puts it on the drum channel, as it
    // does the keyed drum part.
    EXPECT_EQ(f.instruments.midiChannel(0, 2), kDrumChannel);
    EXPECT_EQ(f.instruments.midiChannel(1, 0), kDrumChannel);
}

// 140 unpitched instruments on one percussion staff; the keys 35 + i % 40 stay between 35 and 74.
TEST(PartList, PercussionIdsStopAt255) {
    std::string instruments;
    for (int i = 0; i < 140; ++i) {
        instruments += "<midi-instrument id='I" + std::to_string(i) + "'><midi-channel>10</midi-channel>"
                       "<midi-unpitched>" + std::to_string(35 + i % 40) + "</midi-unpitched></midi-instrument>";
    }
    TempFolder temp;
    writeBytes(temp.path() / "many.xml",
              score("<score-part id='P1'><part-name>Perc</part-name>" + instruments + "</score-part>",
                    "<part id='P1'><measure number='1'><attributes><clef><sign>percussion</sign></clef>"
                    "</attributes></measure></part>"));
    LoggedFile loaded;
    ASSERT_EQ(loaded.load(temp.path() / "many.xml"), kOk);
    const CStaffInstruments& list = loaded.file->instruments;
    ASSERT_EQ(list.count(0), 140);
    // Percussion ids run from 128, so instrument 126 gets 128 + 126 = 254.
    EXPECT_EQ(list.at(0, 0)->SrcProgPercId, 128);
    EXPECT_EQ(list.at(0, 126)->SrcProgPercId, 254);
    // From instrument 127 on, the id stays at 255 and does not wrap around to 0.
    for (int32_t i = 127; i < 140; ++i) EXPECT_EQ(list.at(0, i)->SrcProgPercId, 255) << i;
}

// A1's channel 17 lies above the file's range of 1 to 16 and ends unset, and its unpitched key of
// 200 ends unset too.
TEST(PartList, MidiValuesOutsideTheirRangeAreUnset) {
    TempFolder temp;
    writeBytes(temp.path() / "odd.xml",
              score("<score-part id='P1'><part-name>A</part-name>"
                    "<midi-instrument id='A1'><midi-channel>17</midi-channel><midi-program>0</midi-program>"
                    "<midi-unpitched>200</midi-unpitched></midi-instrument>"
                    "<midi-instrument id='A2'><midi-channel>16</midi-channel><midi-program>128</midi-program>"
                    "</midi-instrument></score-part>",
                    "<part id='P1'/>"));
    LoggedFile loaded;
    ASSERT_EQ(loaded.load(temp.path() / "odd.xml"), kOk);
    const CStaffInstruments& list = loaded.file->instruments;
    ASSERT_EQ(list.count(0), 2);
    EXPECT_EQ(list.at(0, 0)->SrcChannel, CMidiInstr::kUnset);
    // Program 0 lies below the file's 1-based range and ends as 0, as a missing program does.
    EXPECT_EQ(list.at(0, 0)->SrcProgPercId, 0);
    EXPECT_EQ(list.at(0, 0)->PercNote, CMidiInstr::kUnset);
    // Channel 16 and program 128 are the top of their 1-based ranges and are stored as 15 and 127.
    EXPECT_EQ(list.at(0, 1)->SrcChannel, 15);
    EXPECT_EQ(list.at(0, 1)->SrcProgPercId, 127);
}

}  // namespace
}  // namespace scoreconv
