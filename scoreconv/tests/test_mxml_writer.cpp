// The MusicXML writer: small scores driven through its operations the way a
// converter does, saved, checked for well-formedness and read back with our
// own MusicXML reader; the measure-level rules on the document as built.
#include "musicxml/mxml_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "musicxml/convert_proc.h"
#include "musicxml/mxml_file.h"
#include "musicxml/output_elements.h"
#include "mxml_load_support.h"
#include "platform_testing/temp_folder.h"
#include "schema_check.h"
#include "scorecore/head_ties.h"
#include "scorecore/result_codes.h"
#include "scorecore/xml_dom.h"

namespace scoreconv {
namespace {

namespace fs = std::filesystem;
using scorecore::CEventBarline;
using scorecore::CScoreEvent;
using scorecore::CVxmlStaffLayout;
using scorecore::kOk;

// Written as start.xml into each test folder before the output document is made. The root is
// empty, so everything under it comes from the writer. The saved text is later searched for this
// DOCTYPE, and a truncated copy is expected to make createOutputDocument fail.
constexpr std::string_view kStartTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 3.0 Partwise//EN\" "
    "\"http://www.musicxml.org/dtds/partwise.dtd\">\n"
    "<score-partwise version=\"3.0\"></score-partwise>\n";

// Builds a staff layout from a name, a program and a percussion switch; the abbreviation is
// derived rather than given. The frame test reads these values back out of the score-part
// elements, so changing the derivation changes the texts expected there.
CVxmlStaffLayout layout(std::string name, uint8_t program = 0, bool percussion = false) {
    CVxmlStaffLayout l;
    l.instrumentName = std::move(name);
    // The first three characters plus a dot: "Piano" gives "Pia.", "Violin" gives "Vio.". A name
    // of three characters or fewer is kept whole, because substr stops at the end.
    l.abbreviation = l.instrumentName.substr(0, 3) + ".";
    l.program = program;
    l.percussion = percussion ? 1 : 0;
    return l;
}

// A note or chord of TvrXML pitches ("C5" is middle C) and a duration text.
CScoreEvent chord(std::initializer_list<std::string_view> pitches, int32_t ticks, std::string base) {
    CScoreEvent e;
    e.setKind(scorecore::kKindNote);
    // Each pitch text adds one head. Its first two characters are the pitch and anything after
    // them is the alteration, so "F5+1" splits into "F5" and "+1". A text of only two characters
    // gets "**" as its alteration text.
    for (const std::string_view p : pitches) {
        e.appendHead(0);
        e.appendPitch(p.substr(0, 2));
        e.appendAlter(p.size() > 2 ? p.substr(2) : "**");
        // headCount has to grow with every appended head, because notesOf and the writer loop over
        // heads only up to this count.
        ++e.headCount;
    }
    // Runs once, after every head is in, so each head gets a key. drum() overwrites the first key
    // afterwards, so its change has to come after this call. In the score cases "C5" reads back as
    // key 60, "E5" as 64 and "F5+1" as 66.
    e.updateMidiKeys();
    // Ticks at 480 divisions a quarter, the value every Writer passes to newFile: 480 is a
    // quarter, 960 a half and 1920 a whole 4/4 measure.
    e.duration = ticks;
    e.baseText = std::move(base);
    return e;
}

// A rest has no heads. The writer still needs its duration and its base text; in the note tests
// the base text decides the written type, for example "1/256" gives 256th.
CScoreEvent rest(int32_t ticks, std::string base) {
    CScoreEvent e;
    e.setKind(scorecore::kKindRest);
    e.duration = ticks;
    e.baseText = std::move(base);
    return e;
}

// A file writing into a fresh folder that holds the start template.
struct Writer {
    // Members are built in declaration order, so folder exists before cwd makes it the current
    // folder, where the writer looks for start.xml. The template is written in the body because it
    // has to be on disk before createOutputDocument runs.
    Writer() : cwd(folder.path()) {
        platform::testing::writeBytes(folder.path() / "start.xml", std::string(kStartTemplate));
        // The signal counter is passed by address, so it must outlive file. It is declared before
        // file and is therefore destroyed after it.
        file = CMxmlFile::newFile(nullptr, kModeTvrxml, &signal, 480, "qvp3 test", nullptr);
        EXPECT_EQ(createOutputDocument(*file), kOk);
        // Three identification texts. The readback test then expects one identification element
        // and two creator elements in the saved file.
        EXPECT_EQ(appendIdentification(*file, {"A. Author", "kw", "a comment"}), kOk);
        // The part-list is made without a parent and kept in partList, so score parts and part
        // groups can be added to it first. It joins the root only in declareParts, or in the
        // three-part path of the readback test.
        EXPECT_EQ(scorecore::xmldomAppendElement(scorecore::XmlElementArgs(file->document, nullptr, "part-list")
                                                     .out(&partList)),
                  kOk);
    }
    // Score parts in order, then the part list goes under the root.
    void declareParts(const std::vector<CVxmlStaffLayout>& layouts) {
        // Order matters: the frame test expects ids P1, P2 and P3 in the order the layouts are
        // given, and the file's staff count follows the parts declared here.
        for (const CVxmlStaffLayout& l : layouts) ASSERT_EQ(appendScorePart(*file, partList, l), kOk);
        // Puts the filled part-list under the root, after identification, which is the order
        // PartsJoinTheScoreOnlyAtTheEndInTheirOrder expects.
        ASSERT_EQ(scorecore::xmldomAppendChild(file->document, file->writer.root, partList, 1, true, true), kOk);
    }
    // Opens part index with its first measure current. Indexes must come in order, since opening
    // part 1 before part 0 is refused with kErrIndex. The attributes add 480 divisions, the treble
    // clef and 4/4, which the score cases rely on. OnePart leaves them out, so its measure texts
    // start with whatever a case writes.
    void startPart(int32_t index, const CVxmlStaffLayout& l, bool withAttributes = true) {
        ASSERT_EQ(appendPart(*file, index, l, nullptr), kOk);
        if (withAttributes) {
            const CMxmlClef treble{0, 1, 2};
            const CMxmlTime fourFour{4, 2, 0};
            ASSERT_EQ(appendAttributes(*file, -1, 480, nullptr, &treble, int8_t{0}, &fourFour, std::nullopt, 0), kOk);
        }
    }
    // Voice 0 is written as <voice>1</voice> and voice 1 as 2, as the expected note texts show.
    void note(CScoreEvent e, int32_t voice = 0) { ASSERT_EQ(appendNote(*file, e, voice), kOk); }
    // With a null numbering record the new measure takes the next number and becomes current.
    void nextMeasure() { ASSERT_EQ(appendMeasure(*file, nullptr), kOk); }
    // Finishes and saves; the path of the saved file.
    fs::path save(std::string_view name = "out.xml") {
        EXPECT_EQ(appendPartsToScore(*file), kOk);
        const fs::path path = folder.path() / name;
        EXPECT_EQ(saveFile(*file, path), kOk);
        return path;
    }

    // Holds the template and the saved files. It is declared first, so it is destroyed last, after
    // file.
    platform::testing::TempFolder folder;
    // Keeps folder as the current folder for the writer's lifetime.
    testing::CurrentFolder cwd;
    int signal = 0;
    // The file being written. Tests read its document, its cursor (writerPart, writerMeasure) and
    // its part records directly.
    std::unique_ptr<CMxmlFile> file;
    // A detached part-list element until it is appended under the root.
    xmlNodePtr partList = nullptr;
};


// The element as text without the indentation.
std::string compact(const scorecore::XmlDocument& doc, xmlNodePtr node) {
    xmlBufferPtr buffer = xmlBufferCreate();
    // Dumped with no indent level and no formatting. The writer's own indentation is made of
    // newlines and tabs, which the loop below drops, so expected texts can be written on one line.
    // A newline or tab inside an element's text would be dropped as well.
    xmlNodeDump(buffer, doc.get(), node, 0, 0);
    std::string out;
    for (const char c : std::string_view(reinterpret_cast<const char*>(xmlBufferContent(buffer)))) {
        if (c != '\n' && c != '\t') out += c;
    }
    // Freed only after the copy is taken, because the string_view points into the buffer.
    xmlBufferFree(buffer);
    return out;
}

// Counts elements of the given name among node, its later siblings and everything under them, at
// any depth; when such an element sits inside another of the same name, both count. Passing the
// root counts the root itself, while passing part->children counts only inside that part.
int countElements(const xmlNode* node, std::string_view name) {
    int n = 0;
    for (const xmlNode* c = node; c != nullptr; c = c->next) {
        // Text, comment and other non-element nodes are skipped together with anything under them.
        if (c->type != XML_ELEMENT_NODE) continue;
        if (scorecore::xmldomNodeName(c) == name) ++n;
        n += countElements(c->children, name);
    }
    return n;
}

// The current measure of the current part, as text.
std::string currentMeasure(const Writer& w) {
    // writerPart and writerMeasure index the records directly. at() throws if the cursor stands
    // past the end, and gtest reports that as an error in the calling test instead of a wrong
    // measure being read.
    const auto& part = w.file->writer.parts.at(static_cast<std::size_t>(w.file->writerPart));
    return compact(w.file->document, part.group.items.at(static_cast<std::size_t>(w.file->writerMeasure)).node);
}

// Same element names, attributes (in order) and texts, child by child; the
// encoding date is the day of writing.
void expectSameElements(const xmlNode* expected, const xmlNode* actual, const std::string& at) {
    // Expected and actual are walked in step and compared by position, so reordered children or
    // attributes fail even when the same ones are present.
    ASSERT_NE(actual, nullptr) << at << ": missing";
    const std::string name = scorecore::xmldomNodeName(expected);
    // The path grows by one element name per level, such as "/score-partwise/part-list/", and
    // labels every failure below it.
    const std::string path = at + name + "/";
    ASSERT_EQ(scorecore::xmldomNodeName(actual), name) << at;
    scorecore::CAttrList want;
    scorecore::CAttrList got;
    scorecore::xmldomReadAttributes(expected, want);
    scorecore::xmldomReadAttributes(actual, got);
    // Asserted before the loop, so got is never indexed past its own count.
    ASSERT_EQ(got.count(), want.count()) << path;
    for (int i = 0; i < want.count(); ++i) {
        EXPECT_EQ(got.attrName(i), want.attrName(i)) << path;
        EXPECT_EQ(got.value(i), want.value(i)) << path;
    }
    std::vector<const xmlNode*> wantChildren;
    std::vector<const xmlNode*> gotChildren;
    // Only element children take part; whitespace text between elements and any comments are
    // ignored.
    for (const xmlNode* c = expected->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) wantChildren.push_back(c);
    }
    for (const xmlNode* c = actual->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) gotChildren.push_back(c);
    }
    // Text is compared only on leaf elements. encoding-date is skipped because the writer stamps
    // it with the day of writing, which a stored file cannot match.
    if (wantChildren.empty() && name != "encoding-date") {
        EXPECT_EQ(scorecore::xmldomNodeText(actual), scorecore::xmldomNodeText(expected)) << path;
    }
    // Asserted before recursing, so gotChildren[i] stays in range.
    ASSERT_EQ(gotChildren.size(), wantChildren.size()) << path;
    for (std::size_t i = 0; i < wantChildren.size(); ++i) expectSameElements(wantChildren[i], gotChildren[i], path);
}

// One sounding head as the reader plays it: staff index, start and duration in ticks, and key. The
// defaulted equality lets whole vectors be compared with EXPECT_EQ.
struct ReadNote {
    int32_t staff;
    int32_t start;
    int32_t duration;
    int32_t key;
    bool operator==(const ReadNote&) const = default;
};

// Lets gtest print notes in a failed comparison, such as {staff 0 at 960 for 1920 key 66}.
std::ostream& operator<<(std::ostream& out, const ReadNote& n) {
    return out << "{staff " << n.staff << " at " << n.start << " for " << n.duration << " key " << n.key << "}";
}

// Every note of the play model, staff by staff in time order. A percussion
// note is given by the key of its instrument.
std::vector<ReadNote> notesOf(const CMxmlFile& file) {
    std::vector<ReadNote> out;
    // The loop stops one row short of rowCount, so the last row of events is never read. Each row
    // it does read gives the entries of one staff.
    for (int32_t staff = 0; staff + 1 < file.events.rowCount(); ++staff) {
        std::vector<ReadNote> row;
        // All voices of a staff are gathered into one row and put in time order only afterwards.
        for (int32_t v = 0; v < file.events.voiceCount(staff); ++v) {
            for (const CScoreEvent& e : file.events.events(staff, v)) {
                // Rests and any other event kinds give no entries.
                if (!e.isKind(scorecore::kKindNote)) continue;
                // A chord gives one entry per head, each with the chord's start and duration.
                for (int32_t h = 0; h < e.headCount; ++h) {
                    // The key sits in bits 8 to 15 of the head's midi word, which is also where
                    // drum() puts it.
                    auto key = static_cast<int32_t>((e.midi[static_cast<std::size_t>(h)] >> 8) & 0xFF);
                    for (const scorecore::CMidiInstr& instr : file.instruments.list(staff)) {
                        // Only keys above 127 are looked up. An instrument whose SrcProgPercId
                        // matches replaces the key with its PercNote, for example 37. After that,
                        // later instruments in the list no longer match.
                        if (key > 127 && instr.hasPercNote() && instr.SrcProgPercId == key) key = instr.PercNote;
                    }
                    row.push_back({staff, e.start, e.duration, key});
                }
            }
        }
        // Sorted by start, then by key; stable_sort keeps the voice order of entries that tie on
        // both. In the chord case the three heads at 0 come out as keys 60, 64 and 67, before the
        // tied note at 960.
        std::stable_sort(row.begin(), row.end(), [](const ReadNote& a, const ReadNote& b) {
            return a.start != b.start ? a.start < b.start : a.key < b.key;
        });
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace

namespace {

// A one-head note whose midi word is rebuilt to carry the given key in bits 8 to 15, while its
// pitch text stays "C5". The other fields of the word are fixed, so only the key differs between
// calls.
CScoreEvent drum(int32_t key, int32_t ticks, std::string base) {
    CScoreEvent e = chord({"C5"}, ticks, std::move(base));
    e.midi[0] = 0x99u | static_cast<uint32_t>(key) << 8 | 100u << 16;
    return e;
}

// Builds a bar line: kind goes to type, side (kEndingStart or kEndingStop) goes to present, and
// closed goes to both leftDown and rightDown. In BarlinesByKind a stop with closed 0 is written as
// a discontinue ending, while a start with closed 0 is still written as a start.
CEventBarline barline(int32_t kind, int32_t side = 0, std::string label = {}, uint8_t closed = 1) {
    CEventBarline b;
    b.type = kind;
    b.present = side;
    b.endingLabel = std::move(label);
    b.leftDown = closed;
    b.rightDown = closed;
    return b;
}

// One end-to-end case. write fills the parts once the part list is in place. measures gives each
// part's measure count in document order, notes gives the play model as notesOf lists it, and
// elements gives counts over the whole saved document. golden, when set, names a stored file to
// compare with expectSameElements.
struct ScoreCase {
    const char* name;
    std::vector<CVxmlStaffLayout> parts;
    std::function<void(Writer&)> write;  // after the part list
    std::vector<int> measures;           // per part
    std::vector<ReadNote> notes;         // as our reader plays them
    std::vector<std::pair<const char*, int>> elements;  // element counts of the document
    const char* golden = nullptr;  // hand-checked file in data/, compared element by element
};

// Writes every part from index 0 with the case's own body per part.
std::vector<ScoreCase> scoreCases() {
    // A percussion layout whose map sends 36 to 36 and 38 to 40. The group case writes both keys
    // into this staff.
    CVxmlStaffLayout drums = layout("Drums", 0, true);
    drums.addDrumMapEntry(36, 36);
    drums.addDrumMapEntry(38, 40);
    return {
        {"chord, then a note tied over the bar line",
         {layout("Piano")},
         [](Writer& w) {
             w.startPart(0, layout("Piano"));
             // A quarter chord, a quarter rest and a half tied into the next measure: 480 + 480 +
             // 960 = 1920 fills the 4/4 measure exactly, so the tie has to cross the bar line.
             w.note(chord({"C5", "E5", "G5"}, 480, "1/4"));
             w.note(rest(480, "1/4"));
             CScoreEvent tied = chord({"F5+1"}, 960, "1/2");
             tied.setTie(scorecore::kTieStart);
             w.note(tied);
             w.nextMeasure();
             CScoreEvent end = chord({"F5+1"}, 960, "1/2");
             end.setTie(scorecore::kTieEnd);
             // The reader joins the two tied halves into one note that starts at 960 and lasts 960
             // + 960 = 1920, the last expected entry. The two F5+1 heads account for the two alter
             // elements.
             w.note(end);
             w.note(rest(960, "1/2"));
         },
         {2},
         {{0, 0, 480, 60}, {0, 0, 480, 64}, {0, 0, 480, 67}, {0, 960, 1920, 66}},
         {{"chord", 2}, {"tie", 2}, {"alter", 2}, {"rest", 2}},
         "writer_tied_chord.xml"},
        {"grace note and a triplet",
         {layout("Flute", 73)},
         [](Writer& w) {
             w.startPart(0, layout("Flute", 73));
             // The grace note has no ticks of its own; its stem value is set before it is written.
             CScoreEvent grace = chord({"D6"}, 0, "1/8");
             grace.setKind(scorecore::kKindGrace);
             grace.setStem(4);
             w.note(grace);
             // Three triplet eighths of 160 ticks each, two thirds of 240, which together make one
             // 480-tick quarter. The bracket value marks the first and last notes and stays 0 on
             // the middle one, which gives 3 time-modification elements but only 2 tuplet
             // elements.
             for (const auto& [pitch, bracket] : {std::pair{"C6", 1}, std::pair{"D6", 0}, std::pair{"E6", 2}}) {
                 CScoreEvent t = chord({pitch}, 160, "1/8");
                 t.tupletCount = 3;
                 t.tupletNormal = 2;
                 t.bracketPresent = bracket;
                 t.bracketNoteRange = bracket == 1 ? 2 : -1;
                 w.note(t);
             }
             // 480 + 1440 = 1920 closes the measure.
             w.note(chord({"F6"}, 1440, "1/2"));
         },
         {1},
         // The grace note takes its time from the note after it.
         {{0, 0, 30, 74}, {0, 30, 130, 72}, {0, 160, 160, 74}, {0, 320, 160, 76}, {0, 480, 1440, 77}},
         {{"grace", 1}, {"time-modification", 3}, {"tuplet", 2}}},
        {"two voices with a backup",
         {layout("Organ", 19)},
         [](Writer& w) {
             w.startPart(0, layout("Organ", 19));
             // Two halves in voice 0 fill 1920 ticks, and the backup of 1920 returns to the
             // measure start, so voice 1's whole note lines up at 0. The reader lists that whole
             // note first because its key, 48, is the lowest at start 0.
             w.note(chord({"E5"}, 960, "1/2"), 0);
             w.note(chord({"G5"}, 960, "1/2"), 0);
             ASSERT_EQ(appendBackup(*w.file, 1920), kOk);
             w.note(chord({"C4"}, 1920, "1/1"), 1);
         },
         {1},
         {{0, 0, 1920, 48}, {0, 0, 960, 64}, {0, 960, 960, 67}},
         {{"backup", 1}, {"voice", 3}}},
        {"repeat with first and second ending",
         {layout("Violin", 40)},
         [](Writer& w) {
             w.startPart(0, layout("Violin", 40));
             // A forward repeat opens measure 1.
             ASSERT_EQ(appendBarline(*w.file, -1, barline(kBarRepeatForward)), kOk);
             w.note(chord({"A5"}, 1920, "1/1"));
             w.nextMeasure();
             ASSERT_EQ(appendBarline(*w.file, -1, barline(kBarEnding, kEndingStart, "1")), kOk);
             w.note(chord({"B5"}, 1920, "1/1"));
             // The ending stop is held as the measure's pending attribute, read back, and only
             // then written just before the backward repeat, so both join one right bar line.
             // Counting them: forward repeat, ending-1 start, stop plus repeat, ending-2 start and
             // its discontinue make 5 barline elements and 4 ending elements.
             ASSERT_EQ(setMeasureAttributes(*w.file, barline(kBarEnding, kEndingStop, "1")), kOk);
             CEventBarline pending;
             ASSERT_EQ(getMeasureAttributes(*w.file, pending), kOk);
             ASSERT_EQ(appendBarline(*w.file, -1, pending), kOk);
             ASSERT_EQ(appendBarline(*w.file, -1, barline(kBarRepeatBackward)), kOk);
             w.nextMeasure();
             ASSERT_EQ(appendBarline(*w.file, -1, barline(kBarEnding, kEndingStart, "2")), kOk);
             w.note(chord({"C6"}, 1920, "1/1"));
             // Closed 0: written as a discontinue ending rather than a stop.
             ASSERT_EQ(appendBarline(*w.file, -1, barline(kBarEnding, kEndingStop, "2", 0)), kOk);
         },
         {3},
         {{0, 0, 1920, 69}, {0, 1920, 1920, 71}, {0, 3840, 1920, 72}},
         {{"barline", 5}, {"ending", 4}, {"repeat", 2}},
         "writer_repeat_endings.xml"},
        {"transposing instrument",
         {layout("Clarinet in B", 71)},
         [](Writer& w) {
             // Opened without startPart so that the attributes can carry a key of 2 fifths, no
             // time, and a transposition of -2.
             ASSERT_EQ(appendPart(*w.file, 0, layout("Clarinet in B", 71), nullptr), kOk);
             const CMxmlClef treble{0, 1, 2};
             ASSERT_EQ(appendAttributes(*w.file, -1, 480, nullptr, &treble, int8_t{2}, nullptr, std::nullopt, -2),
                       kOk);
             // The written D6 would be key 74; with the transposition of -2 the reader plays 72.
             w.note(chord({"D6"}, 1920, "1/1"));
         },
         {1},
         {{0, 0, 1920, 72}},
         {{"transpose", 1}, {"diatonic", 1}}},
        {"part group of two staves, lyrics and drums",
         {layout("Soprano", 52), layout("Alto", 52), drums},
         [drums](Writer& w) {
             // The two sung parts are opened in index order, 0 and then 1, before the drums at 2,
             // as appendPart requires.
             for (int32_t p = 0; p < 2; ++p) {
                 w.startPart(p, layout(p == 0 ? "Soprano" : "Alto", 52));
                 CScoreEvent sung = chord({p == 0 ? "G5" : "E5"}, 1920, "1/1");
                 scorecore::CScoreLyric syllable;
                 syllable.number = 1;  // the verse
                 syllable.hyphen = 1;  // a word goes on: its first syllable
                 syllable.text = p == 0 ? "Glo" : "A";
                 // Only the Alto syllable has an extender, hence the single extend element
                 // expected.
                 syllable.extender = p == 0 ? 0 : 1;
                 sung.appendLyric(syllable);
                 w.note(sung);
             }
             // drums was captured by value, so this is the same layout, with its drum map, that
             // the part list declared.
             w.startPart(2, drums);
             w.note(drum(36, 960, "1/2"));
             w.note(drum(38, 960, "1/2"));
         },
         {1, 1, 1},
         // The drum written with key 38 sounds 40, as the staff's map says.
         {{0, 0, 1920, 67}, {1, 0, 1920, 64}, {2, 0, 960, 36}, {2, 960, 960, 40}},
         {{"part-group", 2}, {"group-symbol", 1}, {"lyric", 2}, {"extend", 1}, {"unpitched", 2}, {"instrument", 2}},
         "writer_group_lyrics_drums.xml"},
    };
}

}  // namespace

TEST(MxmlWriterScores, AreWellFormedAndReadBackAsWritten) {
    // Checked once. Without xmllint on the path the well-formedness check is skipped, while the
    // schema check still runs.
    const bool haveXmllint = std::system("xmllint --version > /dev/null 2>&1") == 0;
    for (const ScoreCase& c : scoreCases()) {
        SCOPED_TRACE(c.name);
        Writer w;
        // The first two staves share a bracket when there are three.
        if (c.parts.size() == 3) {
            // The group's start and stop get the same bracket value. Only the start gets texts,
            // taken from a copy of the first layout named Choir, so the two part-group elements
            // hold one group-symbol between them.
            const CMxmlBracket group{1, 0, 1, 0};
            CVxmlStaffLayout first = c.parts[0];
            first.pairName = "Choir";
            ASSERT_EQ(appendPartGroup(*w.file, w.partList, true, group, &first), kOk);
            ASSERT_EQ(appendScorePart(*w.file, w.partList, c.parts[0]), kOk);
            ASSERT_EQ(appendScorePart(*w.file, w.partList, c.parts[1]), kOk);
            ASSERT_EQ(appendPartGroup(*w.file, w.partList, false, group, nullptr), kOk);
            ASSERT_EQ(appendScorePart(*w.file, w.partList, c.parts[2]), kOk);
            // The part-list joins the root only after the group and all three score parts are in
            // it, just as declareParts does for the other cases.
            ASSERT_EQ(scorecore::xmldomAppendChild(w.file->document, w.file->writer.root, w.partList, 1, true, true),
                      kOk);
        } else {
            w.declareParts(c.parts);
        }
        c.write(w);
        const fs::path path = w.save();

        const std::string text = platform::testing::readBytes(path);
        // The template's DOCTYPE must survive into the saved text.
        EXPECT_NE(text.find("<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 3.0 Partwise//EN\""),
                  std::string::npos);
        if (haveXmllint) {
            // --noout parses without echoing the document and --nonet keeps xmllint from fetching
            // the DTD over the network. An exit status of 0 means the file is well-formed.
            EXPECT_EQ(std::system(("xmllint --noout --nonet '" + path.string() + "'").c_str()), 0);
        }
        // An empty string means the schema check had no complaints.
        EXPECT_EQ(testing::schemaComplaints(path), "") << "against the MusicXML 3.0 schema";
        scorecore::XmlDocument doc;
        ASSERT_EQ(scorecore::xmldomParseMemory(text, doc), kOk);
        xmlNodePtr root = doc.root();
        ASSERT_EQ(scorecore::xmldomNodeName(root), "score-partwise");
        EXPECT_EQ(countElements(root, "identification"), 1);
        EXPECT_EQ(countElements(root, "creator"), 2);
        EXPECT_EQ(countElements(root, "score-part"), static_cast<int>(c.parts.size()));
        std::vector<int> measures;
        // Only direct part children of the root are counted, and each part's measures separately,
        // so the list follows the order of the parts.
        for (xmlNodePtr part = root->children; part != nullptr; part = part->next) {
            if (scorecore::xmldomNodeName(part) == "part") measures.push_back(countElements(part->children, "measure"));
        }
        EXPECT_EQ(measures, c.measures);
        for (const auto& [name, count] : c.elements) EXPECT_EQ(countElements(root, name), count) << name;
        // Golden files are compared element by element and attribute by attribute, with the
        // encoding date ignored.
        if (c.golden != nullptr) {
            scorecore::XmlDocument expected;
            ASSERT_EQ(scorecore::xmldomParseMemory(platform::testing::readBytes(testing::fixture(c.golden)), expected),
                      kOk);
            expectSameElements(expected.root(), root, "/");
        }

        // The saved file is read back with the converter's own loader, so notes are checked as
        // played: tied halves are joined, and the grace note takes time from the note after it.
        testing::LoggedFile reader;
        const fs::path folders[] = {testing::styleSheetFolder()};
        ASSERT_EQ(loadPlayModel(*reader.file, path, folders), kOk);
        EXPECT_EQ(reader.file->staffCount(), static_cast<int32_t>(c.parts.size()));
        EXPECT_EQ(notesOf(*reader.file), c.notes);
    }
}

// --- frame -------------------------------------------------------------------------------

TEST(MxmlWriterFrame, InstrumentIdsNumberAcrossPartsAndDrumsByKey) {
    Writer w;
    // The drum map entry 37 to 37 appears below as 38 in the score-instrument id, the instrument
    // name and midi-unpitched, while the instrument record keeps PercNote 37.
    CVxmlStaffLayout drums = layout("Drums", 0, true);
    drums.addDrumMapEntry(37, 37);
    CVxmlStaffLayout violin = layout("Violin", 40);
    // The stored channel 3 is written as midi-channel 4 and kept as SrcChannel 3.
    violin.preferredChannel = 3;
    w.declareParts({layout("Piano"), violin, drums});
    struct Case {
        int part;
        const char* expected;
    };
    // Instrument ids number across the parts (P2-I2, not P2-I1). Program 0 is written as
    // midi-program 1 and 40 as 41. The Piano's instrument-name is not its part name. The drum part
    // is written on channel 10 and keeps SrcChannel 9.
    const Case cases[] = {
        {0,
         "<score-part id=\"P1\"><part-name>Piano</part-name><part-abbreviation>Pia.</part-abbreviation>"
         "<score-instrument id=\"P1-I1\"><instrument-name>Concert grand</instrument-name></score-instrument>"
         "<midi-instrument id=\"P1-I1\"><midi-channel>1</midi-channel><midi-program>1</midi-program>"
         "</midi-instrument></score-part>"},
        {1,
         "<score-part id=\"P2\"><part-name>Violin</part-name><part-abbreviation>Vio.</part-abbreviation>"
         "<score-instrument id=\"P2-I2\"><instrument-name>Violin</instrument-name></score-instrument>"
         "<midi-instrument id=\"P2-I2\"><midi-channel>4</midi-channel><midi-program>41</midi-program>"
         "</midi-instrument></score-part>"},
        {2,
         "<score-part id=\"P3\"><part-name>Drums</part-name><part-abbreviation>Dru.</part-abbreviation>"
         "<score-instrument id=\"P3-M38\"><instrument-name>MIDI 38</instrument-name></score-instrument>"
         "<midi-instrument id=\"P3-M38\"><midi-channel>10</midi-channel><midi-program>1</midi-program>"
         "<midi-unpitched>38</midi-unpitched></midi-instrument></score-part>"},
    };
    for (const Case& c : cases) {
        xmlNodePtr scorePart = nullptr;
        // xmldomGetChildN picks the n-th score-part, counting from 0.
        ASSERT_EQ(scorecore::xmldomGetChildN(w.partList, "score-part", c.part, &scorePart), kOk);
        EXPECT_EQ(compact(w.file->document, scorePart), c.expected);
    }
    // The staves the score parts declared, with their instruments.
    ASSERT_EQ(w.file->staffCount(), 3);
    // A single instrument on the drum staff, from its single map entry.
    ASSERT_EQ(w.file->instruments.count(2), 1);
    EXPECT_EQ(w.file->instruments.at(2, 0)->PercNote, 37);
    EXPECT_EQ(w.file->instruments.at(2, 0)->SrcChannel, 9);
    EXPECT_EQ(w.file->instruments.at(1, 0)->SrcChannel, 3);
}

TEST(MxmlWriterFrame, PartGroupsNumberByDepthAndNameTheirSymbol) {
    struct Case {
        const char* name;
        bool start;
        CMxmlBracket bracket;
        bool withTexts;
        const char* expected;
    };
    // In these cases the group-symbol follows the bracket's first field (2 gives brace, 1 gives
    // bracket, 7 gives line), and the number written is its last field plus one, so 0 gives 1 and
    // 1 gives 2.
    const Case cases[] = {
        {"outer brace with texts", true, {2, 0, 1, 0}, true,
         "<part-group type=\"start\" number=\"1\"><group-name>Piano</group-name>"
         "<group-abbreviation>Pno.</group-abbreviation><group-symbol>brace</group-symbol></part-group>"},
        {"nested bracket", true, {1, 0, 3, 1}, false,
         "<part-group type=\"start\" number=\"2\"><group-symbol>bracket</group-symbol></part-group>"},
        {"other kind is a line", true, {7, 0, 3, 0}, false,
         "<part-group type=\"start\" number=\"1\"><group-symbol>line</group-symbol></part-group>"},
        {"stop", false, {1, 0, 3, 1}, true, "<part-group type=\"stop\" number=\"2\"/>"},
    };
    for (const Case& c : cases) {
        // A fresh writer per case, so the part-list holds only the part-group just added.
        Writer w;
        CVxmlStaffLayout piano = layout("Piano");
        piano.pairName = "Piano";
        piano.pairAbbreviation = "Pno.";
        // The texts come from the layout's pairName and pairAbbreviation and are written only for
        // a start. The stop case passes them too and still writes an empty element.
        ASSERT_EQ(appendPartGroup(*w.file, w.partList, c.start, c.bracket, c.withTexts ? &piano : nullptr), kOk);
        xmlNodePtr group = nullptr;
        ASSERT_EQ(scorecore::xmldomGetChild(w.partList, "part-group", &group), kOk) << c.name;
        EXPECT_EQ(compact(w.file->document, group), c.expected) << c.name;
    }
}

TEST(MxmlWriterFrame, MeasuresCountOnUnlessARecordRenumbersThem) {
    Writer w;
    w.declareParts({layout("Piano")});
    // appendPart already makes measure 1, so the six appends below give seven measures.
    ASSERT_EQ(appendPart(*w.file, 0, layout("Piano"), nullptr), kOk);
    CMeasureNumbering restart{true, 0, false};
    CMeasureNumbering offset{false, 4, false};
    // Traced: null gives 2, restart gives 1, and null gives 2 again. The offset of 4 is added to
    // the plain next number 3, giving 7. The second offset and the second restart then count on as
    // 8 and 9. The records are passed by non-const pointer, and the same two objects come twice.
    CMeasureNumbering* const records[] = {nullptr, &restart, nullptr, &offset, &offset, &restart};
    for (CMeasureNumbering* r : records) ASSERT_EQ(appendMeasure(*w.file, r), kOk);
    std::vector<int32_t> numbers;
    for (const auto& m : w.file->writer.parts[0].group.items) {
        // A measure without a number attribute reads as 0.
        numbers.push_back(std::stoi(scorecore::xmldomAttribute(m.node, "number").value_or("0")));
    }
    // A record counts once: the second use of each changes nothing.
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 1, 2, 7, 8, 9}));
    // Cursor index 6 is the seventh measure, the last one appended.
    EXPECT_EQ(w.file->writerMeasure, 6);
}

TEST(MxmlWriterFrame, PartsJoinTheScoreOnlyAtTheEndInTheirOrder) {
    Writer w;
    w.declareParts({layout("Piano"), layout("Violin", 40)});
    // Part 0 gets two measures and part 1 gets one. There are no attributes, so the measures hold
    // only notes.
    w.startPart(0, layout("Piano"), false);
    w.nextMeasure();
    w.startPart(1, layout("Violin", 40), false);
    // The second part is filled first, then the first one again.
    w.note(chord({"C5"}, 1920, "1/1"));
    // Back to part 0's second measure, which was made before part 1 was opened.
    w.file->setWriterCursor(0, 1, 0);
    // A word left open at the end leaves nothing behind in the emptied record.
    CScoreEvent sung = chord({"D5"}, 1920, "1/1");
    scorecore::CScoreLyric syllable;
    syllable.number = 1;
    syllable.hyphen = 1;
    syllable.text = "Glo";
    sung.appendLyric(syllable);
    // The syllable's hyphen leaves its word open in the part's record.
    w.note(sung);
    // Parts live only in the writer's records until appendPartsToScore, so the root holds no part
    // or measure yet.
    EXPECT_EQ(countElements(w.file->writer.root, "part"), 0);
    EXPECT_EQ(countElements(w.file->writer.root, "measure"), 0);

    ASSERT_EQ(appendPartsToScore(*w.file), kOk);
    std::vector<std::string> children;
    for (xmlNodePtr c = w.file->writer.root->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
            children.push_back(scorecore::xmldomNodeName(c) + scorecore::xmldomAttribute(c, "id").value_or(""));
        }
    }
    // The parts follow identification and part-list in index order, even though part 1 was filled
    // first.
    EXPECT_EQ(children, (std::vector<std::string>{"identification", "part-list", "partP1", "partP2"}));
    xmlNodePtr first = nullptr;
    ASSERT_EQ(scorecore::xmldomGetChildN(w.file->writer.root, "part", 0, &first), kOk);
    xmlNodePtr second = nullptr;
    ASSERT_EQ(scorecore::xmldomGetChildN(first, "measure", 1, &second), kOk);
    // The sung note landed in P1's second measure.
    EXPECT_EQ(countElements(second->children, "note"), 1);
    ASSERT_EQ(w.file->writer.parts.size(), 2u);
    // appendPartsToScore empties both part records: no group node, no items and no open hyphen.
    for (const CMxmlWriterPart& p : w.file->writer.parts) {
        EXPECT_EQ(p.group.node, nullptr);
        EXPECT_EQ(p.group.itemCount(), 0);
        EXPECT_TRUE(p.hyphenOpen.empty());
    }
    // The root's closing tag starts a line; the last measure's stands two tabs in.
    std::string text;
    ASSERT_EQ(scorecore::xmldomSaveToString(w.file->document, text), kOk);
    // Checks the saved layout: the last measure's closing tag is two tabs in, the part's one tab
    // in, and the root's at the start of a line.
    EXPECT_NE(text.find("\t\t</measure>\n\t</part>\n</score-partwise>"), std::string::npos);
}

TEST(MxmlWriterFrame, MissingPartsAndMeasuresAreRefused) {
    Writer w;
    w.declareParts({layout("Piano")});
    CScoreEvent note = chord({"C5"}, 480, "1/4");
    // An ending stop used by the set and get cases. The failing get calls must leave it as built,
    // which is checked after the loops.
    CEventBarline ending = barline(kBarEnding, kEndingStop, "1");
    struct Case {
        const char* name;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"note", [&] { return appendNote(*w.file, note, 0); }},
        {"tempo", [&] { return appendSoundTempo(*w.file, 90); }},
        {"barline", [&] { return appendBarline(*w.file, -1, barline(kBarFinal)); }},
        {"direction", [&] { return appendDirection(*w.file, note); }},
        {"backup", [&] { return appendBackup(*w.file, 480); }},
        {"attributes", [&] { return appendAttributes(*w.file, -1, 480, nullptr, nullptr, std::nullopt, nullptr,
                                                     std::nullopt, 0); }},
        {"measure", [&] { return appendMeasure(*w.file, nullptr); }},
        {"set ending", [&] { return setMeasureAttributes(*w.file, ending); }},
        {"get ending", [&] { return getMeasureAttributes(*w.file, ending); }},
        {"part out of order", [&] { return appendPart(*w.file, 1, layout("Piano"), nullptr); }},
    };
    // With no part opened yet, every call, appendMeasure included, fails with kErrIndex.
    for (const Case& c : cases) EXPECT_EQ(c.call(), scorecore::kErrIndex) << c.name << ", no part yet";

    ASSERT_EQ(appendPart(*w.file, 0, layout("Piano"), nullptr), kOk);
    // setWriterCursor takes the part index, the measure index and a third value; measure 1 lies
    // past the part's only measure.
    w.file->setWriterCursor(0, 1, 0);  // one past the part's only measure
    for (const Case& c : cases) {
        // Neither needs a current measure.
        if (std::string_view(c.name) == "measure" || std::string_view(c.name) == "part out of order") continue;
        EXPECT_EQ(c.call(), scorecore::kErrIndex) << c.name << ", measure past the end";
    }
    // The failing get calls did not overwrite the barline.
    EXPECT_EQ(ending.type, kBarEnding);
    // Part 3 does not exist. The note with a fourth argument of -1 is refused, and part 0's first
    // measure stays without notes.
    w.file->setWriterCursor(3, 0, 0);
    EXPECT_EQ(appendNote(*w.file, note, 0, -1), scorecore::kErrIndex);
    EXPECT_EQ(countElements(w.file->writer.parts[0].group.items[0].node->children, "note"), 0);
}

TEST(MxmlWriterFrame, DamagedTemplateNoDocument) {
    platform::testing::TempFolder folder;
    testing::CurrentFolder cwd(folder.path());
    // A template found is used or refused, never passed over for the built-in one.
    platform::testing::writeBytes(folder.path() / "start.xml", std::string(kStartTemplate.substr(0, 150)));
    int signal = 0;
    auto file = CMxmlFile::newFile(nullptr, kModeTvrxml, &signal, 480, "qvp3", nullptr);
    // The truncated template is refused and the document stays empty, so a later call that adds an
    // element fails with kErrXmlElement.
    EXPECT_EQ(createOutputDocument(*file), scorecore::kErrXmlDocument);
    EXPECT_FALSE(file->document);
    EXPECT_EQ(appendIdentification(*file, {}), scorecore::kErrXmlElement);
}

TEST(MxmlWriterFrame, WithoutTemplateFileTheBuiltInOneServes) {
    // No start.xml in the current folder, so the built-in template serves instead.
    platform::testing::TempFolder empty;
    testing::CurrentFolder cwd(empty.path());
    int signal = 0;
    auto file = CMxmlFile::newFile(nullptr, kModeTvrxml, &signal, 480, "qvp3", nullptr);
    ASSERT_EQ(createOutputDocument(*file), kOk);
    ASSERT_NE(file->writer.root, nullptr);
    EXPECT_EQ(scorecore::xmldomNodeName(file->writer.root), "score-partwise");
    // Identification with no texts succeeds.
    EXPECT_EQ(appendIdentification(*file, {}), kOk);
    const fs::path saved = empty.path() / "out.xml";
    ASSERT_EQ(saveFile(*file, saved), kOk);
    // The built-in template carries the same DOCTYPE as the file template.
    EXPECT_NE(platform::testing::readBytes(saved).find("<!DOCTYPE score-partwise PUBLIC"), std::string::npos);
}

// --- measure contents ------------------------------------------------------------------

// The first measure holding content, as compact() gives it.
std::string firstMeasure(std::string_view content) {
    // An element with no content is dumped as a self-closing tag, which is how compact() shows an
    // empty measure.
    if (content.empty()) return "<measure number=\"1\"/>";
    return "<measure number=\"1\">" + std::string(content) + "</measure>";
}

// A writer with one part whose first measure is current.
struct OnePart : Writer {
    // One Piano part, declared and opened without clef or time, so each case's measure text holds
    // only what the case writes.
    OnePart() {
        declareParts({layout("Piano")});
        startPart(0, layout("Piano"), false);
    }
};

TEST(MxmlWriterMeasure, AttributesCollectInOneElement) {
    const CMxmlClef bass{2, 1, 4};
    const CMxmlClef trebleDown{0, 2, 2};
    const CMxmlClef altoUp{1, 0, 3};
    const CMxmlTime common{4, 2, 1};
    const CMxmlTime cut{2, 1, 2};
    const CMxmlTime hidden{3, 3, 3};
    const CMxmlTime spelled{6, 3, 9};
    const CMxmlMeasureStyle multiRest{3, 5};
    using Call = std::function<void(CMxmlFile&)>;
    // Wraps one appendAttributes call. The lambda copies the pointers, and the structs they point
    // to live for the whole test. Divisions 0 writes no divisions element, and a null or empty
    // argument writes nothing of its kind.
    const auto attrs = [](int32_t divisions, const CMxmlMeasureStyle* style, const CMxmlClef* clef,
                          std::optional<int8_t> fifths, const CMxmlTime* time,
                          std::optional<std::string_view> lines, int32_t transposition) -> Call {
        return [=](CMxmlFile& f) {
            ASSERT_EQ(appendAttributes(f, -1, divisions, style, clef, fifths, time, lines, transposition), kOk);
        };
    };
    struct Case {
        const char* name;
        std::vector<Call> calls;
        const char* expected;
    };
    // Within one attributes element the expected order is divisions, key, time, clef, transpose,
    // measure-style, whatever the order of the calls, and a second key replaces the first.
    // Transpositions traced: -2 gives diatonic -1, -3 gives -2, -9 gives -5, -14 gives -8, 12
    // gives 7, 7 gives 4 and 3 gives 2.
    const Case cases[] = {
        {"clefs by sign and octave",
         {attrs(0, nullptr, &bass, {}, nullptr, {}, 0), attrs(0, nullptr, &trebleDown, {}, nullptr, {}, 0),
          attrs(0, nullptr, &altoUp, {}, nullptr, {}, 0)},
         "<measure number=\"1\"><attributes><clef><sign>F</sign><line>4</line></clef>"
         "<clef><sign>G</sign><line>2</line><clef-octave-change>-1</clef-octave-change></clef>"
         "<clef><sign>C</sign><line>3</line><clef-octave-change>1</clef-octave-change></clef>"
         "</attributes></measure>"},
        {"time symbols",
         {attrs(0, nullptr, nullptr, {}, &common, {}, 0), attrs(0, nullptr, nullptr, {}, &cut, {}, 0),
          attrs(0, nullptr, nullptr, {}, &hidden, {}, 0), attrs(0, nullptr, nullptr, {}, &spelled, {}, 0)},
         "<measure number=\"1\"><attributes>"
         "<time symbol=\"common\"><beats>4</beats><beat-type>4</beat-type></time>"
         "<time symbol=\"cut\"><beats>2</beats><beat-type>2</beat-type></time>"
         "<time print-object=\"no\"><beats>3</beats><beat-type>8</beat-type></time>"
         "<time symbol=\"normal\"><beats>6</beats><beat-type>8</beat-type></time></attributes></measure>"},
        {"a second key replaces the fifths",
         {attrs(480, nullptr, nullptr, int8_t{-3}, nullptr, {}, 0),
          attrs(0, nullptr, nullptr, int8_t{2}, nullptr, {}, 0)},
         "<measure number=\"1\"><attributes><divisions>480</divisions>"
         "<key><fifths>2</fifths><mode>major</mode></key></attributes></measure>"},
        // The steps of the interval as it is spelled: a B-flat instrument a
        // second, an E-flat alto a sixth, a tenor saxophone a ninth down.
        {"transposition down a tone",
         {attrs(0, nullptr, nullptr, {}, nullptr, {}, -2)},
         "<measure number=\"1\"><attributes><transpose><diatonic>-1</diatonic><chromatic>-2</chromatic>"
         "</transpose></attributes></measure>"},
        {"transpositions of A, E-flat, tenor and an octave up",
         {attrs(0, nullptr, nullptr, {}, nullptr, {}, -3), attrs(0, nullptr, nullptr, {}, nullptr, {}, -9),
          attrs(0, nullptr, nullptr, {}, nullptr, {}, -14), attrs(0, nullptr, nullptr, {}, nullptr, {}, 12)},
         "<measure number=\"1\"><attributes>"
         "<transpose><diatonic>-2</diatonic><chromatic>-3</chromatic></transpose>"
         "<transpose><diatonic>-5</diatonic><chromatic>-9</chromatic></transpose>"
         "<transpose><diatonic>-8</diatonic><chromatic>-14</chromatic></transpose>"
         "<transpose><diatonic>7</diatonic><chromatic>12</chromatic></transpose></attributes></measure>"},
        {"transposition up a fifth",
         {attrs(0, nullptr, nullptr, {}, nullptr, {}, 7)},
         "<measure number=\"1\"><attributes><transpose><diatonic>4</diatonic><chromatic>7</chromatic>"
         "</transpose></attributes></measure>"},
        {"staff lines only when not five",
         {attrs(0, nullptr, nullptr, {}, nullptr, std::string_view("|||||"), 0),
          attrs(0, nullptr, nullptr, {}, nullptr, std::string_view("|||"), 0)},
         "<measure number=\"1\"><attributes><staff-details><staff-lines>3</staff-lines></staff-details>"
         "</attributes></measure>"},
        {"multiple rest stays behind key and time",
         {attrs(0, &multiRest, nullptr, int8_t{1}, &common, {}, 0)},
         "<measure number=\"1\"><attributes><key><fifths>1</fifths><mode>major</mode></key>"
         "<time symbol=\"common\"><beats>4</beats><beat-type>4</beat-type></time>"
         "<measure-style><multiple-rest>5</multiple-rest></measure-style></attributes></measure>"},
        {"a key and a time joining a clef and a multiple rest take the schema's places",
         {attrs(0, nullptr, &bass, {}, nullptr, {}, 0), attrs(0, &multiRest, nullptr, {}, nullptr, {}, 0),
          attrs(0, nullptr, nullptr, int8_t{-2}, nullptr, {}, 0), attrs(0, nullptr, nullptr, {}, nullptr, {}, 3),
          attrs(0, nullptr, nullptr, {}, &cut, {}, 0)},
         "<measure number=\"1\"><attributes><key><fifths>-2</fifths><mode>major</mode></key>"
         "<time symbol=\"cut\"><beats>2</beats><beat-type>2</beat-type></time>"
         "<clef><sign>F</sign><line>4</line></clef>"
         "<transpose><diatonic>2</diatonic><chromatic>3</chromatic></transpose>"
         "<measure-style><multiple-rest>5</multiple-rest></measure-style></attributes></measure>"},
        {"a clef after a note opens new attributes, a key joins the first",
         {attrs(480, nullptr, nullptr, {}, nullptr, {}, 0),
          [](CMxmlFile& f) {
              // The note closes the opening attributes. The bass clef after it opens a second
              // attributes element after the note, and the key that follows joins that second one,
              // placed before the clef.
              CScoreEvent n = chord({"C5"}, 480, "1/4");
              ASSERT_EQ(appendNote(f, n, 0), kOk);
          },
          attrs(0, nullptr, &bass, {}, nullptr, {}, 0), attrs(0, nullptr, nullptr, int8_t{-1}, nullptr, {}, 0)},
         "<measure number=\"1\"><attributes><divisions>480</divisions></attributes>"
         "<note><pitch><step>C</step><octave>4</octave></pitch><duration>480</duration>"
         "<voice>1</voice><type>quarter</type></note><attributes><key><fifths>-1</fifths><mode>major</mode></key>"
         "<clef><sign>F</sign><line>4</line></clef></attributes></measure>"},
        // The opening signs stay at the start; the change after the note
        // stands at its own place.
        {"a key after a note stands there, the opening attributes stay first",
         {attrs(480, nullptr, &bass, int8_t{2}, nullptr, {}, 0),
          [](CMxmlFile& f) {
              // Here the opening attributes already hold divisions, key and clef before the note;
              // the later key stands in its own attributes element after it.
              CScoreEvent n = chord({"C5"}, 480, "1/4");
              ASSERT_EQ(appendNote(f, n, 0), kOk);
          },
          attrs(0, nullptr, nullptr, int8_t{-1}, nullptr, {}, 0)},
         "<measure number=\"1\"><attributes><divisions>480</divisions><key><fifths>2</fifths><mode>major</mode>"
         "</key><clef><sign>F</sign><line>4</line></clef></attributes>"
         "<note><pitch><step>C</step><octave>4</octave></pitch><duration>480</duration>"
         "<voice>1</voice><type>quarter</type></note><attributes><key><fifths>-1</fifths><mode>major</mode></key>"
         "</attributes></measure>"},
        // A later voice back at the start still joins the opening attributes.
        {"a key after a backup to the start joins the first attributes",
         {attrs(480, nullptr, nullptr, int8_t{2}, nullptr, {}, 0),
          [](CMxmlFile& f) {
              CScoreEvent n = chord({"C5"}, 480, "1/4");
              ASSERT_EQ(appendNote(f, n, 0), kOk);
              // The backup of 480 returns to the start of the measure, so the time written next
              // still joins the opening attributes.
              ASSERT_EQ(appendBackup(f, 480, -1), kOk);
          },
          attrs(0, nullptr, nullptr, {}, &common, {}, 0)},
         "<measure number=\"1\"><attributes><divisions>480</divisions><key><fifths>2</fifths><mode>major</mode>"
         "</key><time symbol=\"common\"><beats>4</beats><beat-type>4</beat-type></time></attributes>"
         "<note><pitch><step>C</step><octave>4</octave></pitch><duration>480</duration>"
         "<voice>1</voice><type>quarter</type></note><backup><duration>480</duration></backup></measure>"},
    };
    // Each case gets a fresh part. The measure is checked as built, then the saved file is checked
    // against the schema.
    for (const Case& c : cases) {
        OnePart w;
        for (const Call& call : c.calls) call(*w.file);
        EXPECT_EQ(currentMeasure(w), c.expected) << c.name;
        EXPECT_EQ(testing::schemaComplaints(w.save()), "") << c.name;
    }
}

// A head whose pitch cannot be read is left out rather than written as a
// note the schema refuses; with no head left the note keeps its time as a rest.
TEST(MxmlWriterMeasure, HeadsWithoutPitchAreLeftOut) {
    const auto with = [](std::string pitches) {
        CScoreEvent e = chord({"C5"}, 480, "1/4");
        e.pitches = std::move(pitches);
        e.headCount = static_cast<int32_t>(e.pitches.size() / 2);
        return e;
    };
    const struct {
        const char* name;
        CScoreEvent event;
        const char* expected;
    } cases[] = {
        // The head written first is no chord member, though not head 0.
        {"the chord keeps its readable heads",
         with("??E5G5"),
         "<measure number=\"1\"><note><pitch><step>E</step><octave>4</octave></pitch><duration>480</duration>"
         "<voice>1</voice><type>quarter</type></note><note><chord/><pitch><step>G</step><octave>4</octave></pitch>"
         "<duration>480</duration><voice>1</voice><type>quarter</type></note></measure>"},
        {"no head left: a rest of the note's time",
         with("??"),
         "<measure number=\"1\"><note><rest/><duration>480</duration><voice>1</voice><type>quarter</type></note>"
         "</measure>"},
    };
    for (const auto& c : cases) {
        OnePart w;
        CScoreEvent event = c.event;
        // appendNote can write back into the event, as the slur numbers later show, so a copy is
        // passed rather than the case's const one.
        ASSERT_EQ(appendNote(*w.file, event, 0), kOk) << c.name;
        EXPECT_EQ(currentMeasure(w), c.expected) << c.name;
        EXPECT_EQ(testing::schemaComplaints(w.save()), "") << c.name;
    }
}

TEST(MxmlWriterMeasure, BarlinesByKind) {
    struct Case {
        std::vector<CEventBarline> barlines;
        const char* expected;
    };
    // In the ending labels "1.-3." is a range, listed as 1, 2, 3, and "2. 4." holds two numbers.
    // The kind decides the location: regular and forward repeat go left, the other bar styles go
    // right, and kinds 7 and -1 write nothing.
    const Case cases[] = {
        {{barline(kBarRegular)}, "<barline location=\"left\"><bar-style>regular</bar-style></barline>"},
        {{barline(kBarLightLight)}, "<barline location=\"right\"><bar-style>light-light</bar-style></barline>"},
        {{barline(kBarFinal)}, "<barline location=\"right\"><bar-style>light-heavy</bar-style></barline>"},
        {{barline(kBarRepeatBackwardEnd)},
         "<barline location=\"right\"><bar-style>light-heavy</bar-style><repeat direction=\"backward\"/></barline>"},
        {{barline(kBarRepeatForward)},
         "<barline location=\"left\"><bar-style>heavy-light</bar-style><repeat direction=\"forward\"/></barline>"},
        // The number attribute lists numbers; the label as printed is the text.
        // A start is a start also without its hook.
        {{barline(kBarEnding, kEndingStart, "1.", 0)},
         "<barline location=\"left\"><ending type=\"start\" number=\"1\">1.</ending></barline>"},
        {{barline(kBarEnding, kEndingStart, "1.-3.")},
         "<barline location=\"left\"><ending type=\"start\" number=\"1, 2, 3\">1.-3.</ending></barline>"},
        {{barline(kBarEnding, kEndingStart, "2. 4.")},
         "<barline location=\"left\"><ending type=\"start\" number=\"2, 4\">2. 4.</ending></barline>"},
        {{barline(kBarEnding, kEndingStart, "")},
         "<barline location=\"left\"><ending type=\"start\" number=\"\"/></barline>"},
        {{barline(kBarEnding, kEndingStop, "2.", 0)},
         "<barline location=\"right\"><ending type=\"discontinue\" number=\"2\"/></barline>"},
        // The ending stop is reused by the repeat and ends up behind its bar style.
        {{barline(kBarEnding, kEndingStop, "1"), barline(kBarRepeatBackward)},
         "<barline location=\"right\"><bar-style>light-heavy</bar-style><ending type=\"stop\" number=\"1\"/>"
         "<repeat direction=\"backward\"/></barline>"},
        // An ending joining a repeat goes before it, as the schema orders them.
        {{barline(kBarRepeatForward), barline(kBarEnding, kEndingStart, "2")},
         "<barline location=\"left\"><bar-style>heavy-light</bar-style><ending type=\"start\" number=\"2\">2"
         "</ending><repeat direction=\"forward\"/></barline>"},
        {{barline(7), barline(-1)}, ""},
    };
    for (const Case& c : cases) {
        OnePart w;
        // Each case's bar lines go into one fresh measure, where several can merge into a single
        // barline element.
        for (const CEventBarline& b : c.barlines) ASSERT_EQ(appendBarline(*w.file, -1, b), kOk);
        EXPECT_EQ(currentMeasure(w), firstMeasure(c.expected))
            << c.expected;
    }
}

TEST(MxmlWriterMeasure, DirectionsFollowTheirSwitches) {
    // An event carrying only a dynamic code. In the cases 44 is expected as p and -3 as sfz, while
    // 50 writes nothing.
    const auto dynamic = [](int32_t code) {
        CScoreEvent e;
        e.dynamic.code = code;
        return e;
    };
    // One wedge with its code, spread factor, offsets and placement 1, which is written as above.
    // A crescendo writes spread 0 even at 1.5, while a diminuendo at -1.5 writes 15 and a stop at
    // 2.0 writes 20. The crescendo's start offset 2 writes 64 and the stop's end offset 1 writes
    // 32.
    const auto wedge = [](int32_t code, float spread, int32_t start, int32_t end) {
        CScoreEvent e;
        scorecore::CScoreWedge w;
        w.code = code;
        w.spanFactor = spread;
        w.startOffset = start;
        w.endOffset = end;
        w.placement = 1;
        e.appendWedge(w);
        return e;
    };
    // Italic and height 12 are fixed. offsetX 2 writes relative-x 20 and 0 writes none; bold 1 is
    // written as bold and 0 as normal.
    const auto words = [](std::string face, int32_t offsetX, uint8_t bold) {
        CScoreEvent e;
        scorecore::CScoreText t;
        t.text = "dolce";
        t.face = std::move(face);
        t.offsetX = offsetX;
        t.bold = bold;
        t.italic = 1;
        t.height = 12;
        e.appendText(t);
        return e;
    };
    // Placement 2 is written as below. In the cases 13 is expected as a pedal start and 16 as a
    // coda, while 10 writes no direction; position 2.0 writes offset 6.
    const auto symbol = [](int32_t code, float position) {
        CScoreEvent e;
        scorecore::CScoreOrnament o;
        o.code = code;
        o.position = position;
        o.placement = 2;
        e.appendOrnament(o);
        return e;
    };
    struct Case {
        const char* name;
        CScoreEvent event;
        int32_t props;
        const char* expected;
    };
    const Case cases[] = {
        {"piano", dynamic(44), -1,
         "<direction placement=\"below\"><direction-type><dynamics relative-x=\"-5\"><p/></dynamics>"
         "</direction-type></direction>"},
        {"piano without its switch", dynamic(44), -1 & ~kConvDynamics, ""},
        {"sfz", dynamic(-3), -1,
         "<direction placement=\"below\"><direction-type><dynamics relative-x=\"-11\"><sfz/></dynamics>"
         "</direction-type></direction>"},
        {"a level outside the table", dynamic(50), -1, ""},
        {"crescendo spreads 0", wedge(scorecore::kWedgeCrescendo, 1.5f, 2, 0), -1,
         "<direction placement=\"above\"><direction-type><wedge type=\"crescendo\" spread=\"0\"/></direction-type>"
         "<offset>64</offset></direction>"},
        {"diminuendo spreads its value", wedge(scorecore::kWedgeDiminuendo, -1.5f, 0, 3), -1,
         "<direction placement=\"above\"><direction-type><wedge type=\"diminuendo\" spread=\"15\"/>"
         "</direction-type></direction>"},
        {"wedge end takes the end offset", wedge(scorecore::kWedgeStop, 2.0f, 5, 1), -1,
         "<direction placement=\"above\"><direction-type><wedge type=\"stop\" spread=\"20\"/></direction-type>"
         "<offset>32</offset></direction>"},
        {"wedge without its switch", wedge(scorecore::kWedgeCrescendo, 1.0f, 0, 0), kConvDynamics, ""},
        {"words in the music font", words("Tavrena Music", 2, 1), -1,
         "<direction placement=\"above\"><direction-type><words relative-x=\"20\" font-weight=\"bold\" "
         "font-size=\"12\" font-style=\"italic\" font-family=\"music\">dolce</words></direction-type></direction>"},
        {"words in a sans-serif font", words("Arial", 0, 0), -1,
         "<direction placement=\"above\"><direction-type><words font-weight=\"normal\" font-size=\"12\" "
         "font-style=\"italic\" font-family=\"sans-serif\">dolce</words></direction-type></direction>"},
        {"words without their switch", words("Arial", 0, 0), -1 & ~kConvWords, ""},
        {"pedal down", symbol(13, 2.0f), -1,
         "<direction placement=\"below\"><direction-type><pedal type=\"start\"/></direction-type>"
         "<offset>6</offset></direction>"},
        {"coda", symbol(16, 0.0f), -1,
         "<direction placement=\"below\"><direction-type><coda/></direction-type></direction>"},
        {"segno without its switch", symbol(15, 0.0f), -1 & ~kConvSymbols, ""},
        {"a notation symbol is no direction", symbol(10, 0.0f), -1, ""},
    };
    for (const Case& c : cases) {
        OnePart w;
        // -1 turns every switch on, and the cases clear one bit with & ~ to show its element
        // disappears. The wedge case passes only kConvDynamics and still writes nothing, so the
        // dynamics switch alone does not let wedges through.
        w.file->setConvProps(c.props);
        ASSERT_EQ(appendDirection(*w.file, c.event), kOk);
        EXPECT_EQ(currentMeasure(w), firstMeasure(c.expected))
            << c.name;
    }
}

TEST(MxmlWriterMeasure, NoteDetails) {
    // Applies a change to a copy of the event and returns the copy.
    const auto with = [](CScoreEvent e, const std::function<void(CScoreEvent&)>& change) {
        change(e);
        return e;
    };
    struct Case {
        const char* name;
        CScoreEvent event;
        const char* expected;  // the note's children after its pitch
    };
    // 720 is a dotted quarter, 480 + 240. Both ties together write stop before start in both tie
    // and tied.
    const Case cases[] = {
        {"slashed cue grace", with(chord({"C5"}, 0, "1/8"), [](CScoreEvent& e) {
             e.setKind(scorecore::kKindGrace | scorecore::kKindCue);
             e.setStem(4 | 1);
         }),
         "<voice>1</voice><type size=\"cue\">eighth</type><stem>up</stem>"},
        {"dotted with an editorial accidental", with(chord({"B4-1"}, 720, "1/4"), [](CScoreEvent& e) {
             e.dots = 1;
             e.accidentals[0] = {-1, 1};
             e.setStem(2);
         }),
         "<duration>720</duration><voice>1</voice><type>quarter</type><dot/>"
         "<accidental editorial=\"yes\">flat</accidental><stem>down</stem>"},
        {"a 256th has its type", chord({"C5"}, 8, "1/256"), "<duration>8</duration><voice>1</voice><type>256th</type>"},
        {"x head on a quarter", with(chord({"C5"}, 480, "1/4"), [](CScoreEvent& e) { e.setHeadFlags(0, 2); }),
         "<duration>480</duration><voice>1</voice><type>quarter</type><notehead>x</notehead>"},
        {"diamond on a half", with(chord({"C5"}, 960, "1/2"), [](CScoreEvent& e) { e.setHeadFlags(0, 4); }),
         "<duration>960</duration><voice>1</voice><type>half</type><notehead filled=\"no\">diamond</notehead>"},
        {"tie ending and starting", with(chord({"C5"}, 480, "1/4"), [](CScoreEvent& e) {
             e.setTie(scorecore::kTieStart | scorecore::kTieEnd);
         }),
         "<duration>480</duration><tie type=\"stop\"/><tie type=\"start\"/><voice>1</voice><type>quarter</type>"
         "<notations><tied type=\"stop\"/><tied type=\"start\"/></notations>"},
        {"invisible", with(chord({"C5"}, 480, "1/4"), [](CScoreEvent& e) { e.setKind(scorecore::kKindInvisible); }),
         "<duration>480</duration><voice>1</voice><type>quarter</type>"},
    };
    for (const Case& c : cases) {
        OnePart w;
        CScoreEvent e = c.event;
        ASSERT_EQ(appendNote(*w.file, e, 0), kOk);
        const std::string measure = currentMeasure(w);
        // The slice starts 8 characters past the match, the length of "</pitch>", and ends at the
        // first </note>; each case writes a single note.
        const std::size_t pitchEnd = measure.find("</pitch>");
        ASSERT_NE(pitchEnd, std::string::npos) << c.name << ": " << measure;
        const std::size_t noteEnd = measure.find("</note>");
        EXPECT_EQ(measure.substr(pitchEnd + 8, noteEnd - pitchEnd - 8), c.expected) << c.name;
        // print-object appears only for the invisible note, outside the checked slice.
        EXPECT_EQ(measure.find("print-object") != std::string::npos, e.isKind(scorecore::kKindInvisible)) << c.name;
        // The grace element comes before the pitch, so it is searched for in the whole measure.
        EXPECT_EQ(measure.find("<grace slash=\"yes\"/>") != std::string::npos, e.isKind(scorecore::kKindGrace))
            << c.name;
    }
    // An invisible event without length writes nothing.
    OnePart w;
    CScoreEvent nothing = chord({"C5"}, 0, "1/4");
    nothing.setKind(scorecore::kKindInvisible);
    // Writing nothing still reports success.
    ASSERT_EQ(appendNote(*w.file, nothing, 0), kOk);
    EXPECT_EQ(currentMeasure(w), "<measure number=\"1\"/>");
}

// A beam group's texts follow from the notes around each of them: a note
// ends its group when the next one begins another, is no member or is a rest,
// or when the voice's group is closed; a level no neighbour shares is a hook;
// a note alone keeps no beam. Other voices' groups run on beside.
TEST(MxmlWriterMeasure, BeamGroupsBeginAndEndAtEveryLevel) {
    struct Step {
        const char* base;  // "r" a rest
        int32_t beam;
        // Voice index, written one higher.
        int32_t voice = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> beams;  // per written note: its beams, "n:text" each
    };
    const Case cases[] = {
        {"six eighths, the last one ending",
         {{"1/8", 1}, {"1/8", 2}, {"1/8", 2}, {"1/8", 2}, {"1/8", 2}, {"1/8", 4}},
         {"1:begin", "1:continue", "1:continue", "1:continue", "1:continue", "1:end"}},
        {"a group ends where the next begins, and with the score",
         {{"1/8", 1}, {"1/8", 2}, {"1/8", 1}, {"1/8", 2}},
         {"1:begin", "1:end", "1:begin", "1:end"}},
        {"an eighth and two sixteenths", {{"1/8", 1}, {"1/16", 2}, {"1/16", 2}},
         {"1:begin", "1:continue 2:begin", "1:end 2:end"}},
        {"a sixteenth after a dotted eighth hooks back", {{"1/8", 1}, {"1/16", 2}},
         {"1:begin", "1:end 2:backward hook"}},
        {"a sixteenth before a dotted eighth hooks forward", {{"1/16", 1}, {"1/8", 2}},
         {"1:begin 2:forward hook", "1:end"}},
        {"a quarter and a rest close the group", {{"1/8", 1}, {"1/8", 2}, {"1/4", 0}, {"1/8", 1}, {"1/8", 2}, {"r", 0}},
         {"1:begin", "1:end", "", "1:begin", "1:end"}},
        {"a note alone keeps no beam", {{"1/8", 1}, {"1/4", 0}, {"1/16", 2}, {"r", 0}}, {"", "", ""}},
        {"voices keep their own groups", {{"1/8", 1, 0}, {"1/8", 1, 1}, {"1/8", 2, 0}, {"1/8", 2, 1}},
         {"1:begin", "1:begin", "1:end", "1:end"}},
    };
    for (const Case& c : cases) {
        OnePart w;
        for (const Step& step : c.steps) {
            if (std::string_view(step.base) == "r") {
                // Rests are 240-tick eighths and enter only as breaks between groups.
                w.note(rest(240, "1/8"), step.voice);
                continue;
            }
            // Every note is a C5 of 240 ticks; only its base text, beam value and voice change.
            CScoreEvent e = chord({"C5"}, 240, step.base);
            e.setBeam(step.beam);
            w.note(e, step.voice);
        }
        const fs::path path = w.save();
        EXPECT_EQ(testing::schemaComplaints(path), "") << c.name;
        scorecore::XmlDocument doc;
        ASSERT_EQ(scorecore::xmldomParseMemory(platform::testing::readBytes(path), doc), kOk);
        std::vector<std::string> beams;
        // Recurses through every element down to the notes. A note holding a rest gives no entry,
        // so the list has one entry per pitched note; six steps with one rest give five.
        std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr node) {
            for (xmlNodePtr n = node->children; n != nullptr; n = n->next) {
                if (n->type != XML_ELEMENT_NODE) continue;
                if (scorecore::xmldomNodeName(n) != "note") {
                    walk(n);
                    continue;
                }
                xmlNodePtr restElement = nullptr;
                if (scorecore::xmldomGetChild(n, "rest", &restElement) == kOk && restElement != nullptr) continue;
                std::string text;
                for (xmlNodePtr b = n->children; b != nullptr; b = b->next) {
                    if (b->type != XML_ELEMENT_NODE || scorecore::xmldomNodeName(b) != "beam") continue;
                    // The beams of one note are joined by spaces as "number:text", such as
                    // "1:continue 2:begin".
                    text += (text.empty() ? "" : " ") + scorecore::xmldomAttribute(b, "number").value_or("") + ":" +
                            scorecore::xmldomNodeText(b);
                }
                beams.push_back(text);
            }
        };
        walk(doc.root());
        EXPECT_EQ(beams, c.beams) << c.name;
    }
}

// Ties belong to single notes: the notes of a chord whose heads carry their
// own ties write only their own, and a head's shape is not taken for a tie.
TEST(MxmlWriterMeasure, EachNoteOfAChordWritesItsOwnTies) {
    OnePart w;
    CScoreEvent e = chord({"G4", "C5", "E5"}, 960, "1/2");
    // The chord-level tie says stop and start, yet head 0 has no tie of its own and writes none.
    e.setTie(scorecore::kTieStart | scorecore::kTieEnd);
    scorecore::setHeadTie(e, 1, scorecore::kTieStart);
    scorecore::setHeadTie(e, 2, scorecore::kTieStart | scorecore::kTieEnd);
    e.setHeadFlags(0, 4);  // diamond
    ASSERT_EQ(appendNote(*w.file, e, 0), kOk);
    const std::string measure = currentMeasure(w);
    std::vector<std::string> ties;
    std::vector<std::string> heads;
    // Walks each <note> up to its </note>. Ties are matched by "<tie ", so the tied elements in
    // notations are not counted.
    for (std::size_t at = measure.find("<note>"); at != std::string::npos; at = measure.find("<note>", at + 1)) {
        const std::string note = measure.substr(at, measure.find("</note>", at) - at);
        std::string tie;
        for (std::size_t t = note.find("<tie "); t != std::string::npos; t = note.find("<tie ", t + 1)) {
            // Each tag runs through its "/>", hence the +2 for those two characters.
            tie += note.substr(t, note.find("/>", t) + 2 - t);
        }
        ties.push_back(tie);
        heads.push_back(note.find("<notehead") != std::string::npos ? "shaped" : "");
    }
    EXPECT_EQ(ties, (std::vector<std::string>{
                        "", "<tie type=\"start\"/>", "<tie type=\"stop\"/><tie type=\"start\"/>"}));
    EXPECT_EQ(heads, (std::vector<std::string>{"shaped", "", ""}));
}

// A syllable knows its verse and whether a hyphen follows it; where it
// stands in its word follows from the syllable before it in the same voice
// and verse, however the verses and voices interleave.
TEST(MxmlWriterMeasure, LyricsTakeTheirVerseAndTheirPlaceInTheWord) {
    struct Sung {
        int32_t voice;
        std::vector<std::tuple<int32_t, const char*, bool>> syllables;  // verse, text, hyphen after it
    };
    // Voice 0 runs verses 1 and 2 side by side, while voice 1 begins its own verse-1 word between
    // them; verse 3 starts afresh. Hal, le, lu and jah form one word: begin, middle, middle, end.
    const std::vector<Sung> notes = {
        {0, {{1, "Hal", true}, {2, "Sun", false}}},
        {1, {{1, "A", true}}},
        {0, {{1, "le", true}, {2, "and", false}}},
        {1, {{1, "men", false}}},
        {0, {{1, "lu", true}, {2, "A", true}}},
        {0, {{1, "jah", false}, {2, "men", false}}},
        {0, {{3, "Oh", false}}},
    };
    const std::vector<std::string> expected = {
        "1 begin Hal", "2 single Sun", "1 begin A",   "1 middle le", "2 single and", "1 end men",
        "1 middle lu", "2 begin A",    "1 end jah",   "2 end men",   "3 single Oh",
    };
    OnePart w;
    for (const Sung& n : notes) {
        CScoreEvent e = chord({"C5"}, 480, "1/4");
        for (const auto& [verse, text, hyphen] : n.syllables) {
            scorecore::CScoreLyric syllable;
            syllable.number = verse;
            syllable.text = text;
            syllable.hyphen = hyphen ? 1 : 0;
            e.appendLyric(syllable);
        }
        // All notes go into measure 1 of the one part.
        ASSERT_EQ(appendNote(*w.file, e, n.voice), kOk);
    }
    std::vector<std::string> written;
    xmlNodePtr measure = w.file->writer.parts[0].group.items[0].node;
    // Only the measure's direct children are read: lyrics come in note order, and within a note in
    // element order.
    for (xmlNodePtr note = measure->children; note != nullptr; note = note->next) {
        for (xmlNodePtr lyric = note->children; lyric != nullptr; lyric = lyric->next) {
            if (lyric->type != XML_ELEMENT_NODE || scorecore::xmldomNodeName(lyric) != "lyric") continue;
            xmlNodePtr syllabic = nullptr;
            xmlNodePtr text = nullptr;
            ASSERT_EQ(scorecore::xmldomGetChildN(lyric, "syllabic", 0, &syllabic), kOk);
            ASSERT_EQ(scorecore::xmldomGetChildN(lyric, "text", 0, &text), kOk);
            written.push_back(scorecore::xmldomAttribute(lyric, "number").value_or("") + " " +
                              scorecore::xmldomNodeText(syllabic) + " " + scorecore::xmldomNodeText(text));
        }
    }
    EXPECT_EQ(written, expected);
}

TEST(MxmlWriterMeasure, ChordMarksGoOnlyIntoItsFirstNote) {
    OnePart w;
    CScoreEvent c = chord({"C5", "E5", "G5"}, 480, "1/4");
    // The articulation {1, 1} is expected as a staccato placed above, and ornament code 10 as an
    // upright fermata.
    c.articulation = {1, 1};
    scorecore::CScoreLyric syllable;
    syllable.number = 1;
    syllable.text = "la";
    c.appendLyric(syllable);
    scorecore::CScoreOrnament fermata;
    fermata.code = 10;
    c.appendOrnament(fermata);
    ASSERT_EQ(appendNote(*w.file, c, 0), kOk);
    xmlNodePtr measure = w.file->writer.parts[0].group.items[0].node;
    std::vector<std::string> notes;
    for (int i = 0; i < 3; ++i) {
        xmlNodePtr note = nullptr;
        // The i-th note of the measure, counting from 0.
        ASSERT_EQ(scorecore::xmldomGetChildN(measure, "note", i, &note), kOk);
        notes.push_back(compact(w.file->document, note));
    }
    EXPECT_NE(notes[0].find("<notations><articulations><staccato placement=\"above\"/></articulations>"
                            "<fermata type=\"upright\"/></notations><lyric number=\"1\"><syllabic>single</syllabic>"
                            "<text>la</text></lyric></note>"),
              std::string::npos)
        << notes[0];
    for (int i = 1; i < 3; ++i) {
        // Position 6 is just past "<note>", so <chord/> is the first child of each later member.
        EXPECT_EQ(notes[static_cast<std::size_t>(i)].find("<chord/>"), 6u) << notes[static_cast<std::size_t>(i)];
        EXPECT_EQ(notes[static_cast<std::size_t>(i)].find("notations"), std::string::npos);
        EXPECT_EQ(notes[static_cast<std::size_t>(i)].find("lyric"), std::string::npos);
    }
    // With the lyric and articulation switches off only the fermata stays.
    OnePart off;
    // Two switches cleared; the fermata is still written.
    off.file->setConvProps(-1 & ~kConvLyrics & ~kConvArticulations);
    CScoreEvent again = c;
    ASSERT_EQ(appendNote(*off.file, again, 0), kOk);
    const std::string text = currentMeasure(off);
    EXPECT_EQ(text.find("lyric"), std::string::npos);
    EXPECT_EQ(text.find("articulations"), std::string::npos);
    EXPECT_NE(text.find("<notations><fermata type=\"upright\"/></notations>"), std::string::npos);
}

TEST(MxmlWriterMeasure, RestsFillTheirMeasures) {
    struct Case {
        const char* name;
        std::function<int(CMxmlFile&)> write;
        std::vector<std::string> measures;  // each measure's content after the number
    };
    // Whole-measure rests carry no type element.
    const std::string wholeRest = "<note><rest/><duration>1920</duration><voice>1</voice></note>";
    const Case cases[] = {
        {"long rest of four measures",
         [](CMxmlFile& f) {
             // 7680 ticks is 4 × 1920, so the rest spans four measures; the first measure gets a
             // multiple-rest of 4 and each measure a whole rest.
             CScoreEvent r = rest(7680, "4");
             return appendNote(f, r, 0);
         },
         {"<attributes><measure-style><multiple-rest>4</multiple-rest></measure-style></attributes>" + wholeRest,
          wholeRest, wholeRest, wholeRest}},
        {"generated rests of three measures",
         [](CMxmlFile& f) { return appendRests(f, 5760, 3, 0); },
         {"<attributes><measure-style><multiple-rest>3</multiple-rest></measure-style></attributes>" + wholeRest,
          wholeRest, wholeRest}},
        {"generated rests: half and quarter",
         [](CMxmlFile& f) { return appendRests(f, 1440, 1, 0); },
         {"<note><rest/><duration>960</duration><voice>1</voice><type>half</type></note>"
          "<note><rest/><duration>480</duration><voice>1</voice><type>quarter</type></note>"}},
        {"generated rests: a triplet quarter",
         [](CMxmlFile& f) { return appendRests(f, 320, 0, 1); },
         {"<note><rest/><duration>320</duration><voice>2</voice><type>quarter</type><time-modification>"
          "<actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification></note>"}},
    };
    // appendRests splits a duration and takes the voice as its last argument. 5760 over three
    // measures gives three whole rests with multiple-rest 3; 1440 gives a half and a quarter, 960
    // + 480; 320, two thirds of 480, is written as a triplet quarter in voice 2.
    for (const Case& c : cases) {
        OnePart w;
        ASSERT_EQ(c.write(*w.file), kOk) << c.name;
        const auto& items = w.file->writer.parts[0].group.items;
        // The count includes the measure that appendPart opened.
        ASSERT_EQ(items.size(), c.measures.size()) << c.name;
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Measure numbers count from 1 in item order.
            EXPECT_EQ(compact(w.file->document, items[i].node),
                      "<measure number=\"" + std::to_string(i + 1) + "\">" + c.measures[i] + "</measure>")
                << c.name;
        }
    }
}

// A slur start or stop of one event.
CScoreEvent slurred(int32_t flags, int32_t number = -1) {
    // One C5 quarter with a single item: flags choose slur or line start or stop, line holds the
    // number (-1 until one is given), and placement 1 is written as above.
    CScoreEvent e = chord({"C5"}, 480, "1/4");
    scorecore::CScoreEventItem item;
    item.flags = flags;
    item.line = number;
    item.placement = 1;
    e.appendItem(item);
    return e;
}

TEST(MxmlWriterMeasure, SlurNumbersAvoidSlotsTakenNowOrInTheNextMeasure) {
    OnePart w;
    w.nextMeasure();
    auto& items = w.file->writer.parts[0].group.items;
    // Measure 1 current, slot 1 taken in measure 2 by a slur carried there.
    w.file->setWriterCursor(0, 0, 0);
    // Slot index 0 stands for number 1.
    items[1].slots[0] = kSlotInUse;
    CScoreEvent start = slurred(scorecore::kItemSlurStart);
    ASSERT_EQ(appendNote(*w.file, start, 0), kOk);
    // Number 1 is taken in the next measure, so the start gets 2, and that number is written back
    // into the event.
    EXPECT_EQ(start.items[0].line, 2);
    EXPECT_NE(currentMeasure(w).find("<slur type=\"start\" number=\"2\" placement=\"above\"/>"), std::string::npos);
    // Carrying marks slot index 1 in use in measure 2, where the slur will end.
    carryOpenFlags(*w.file);
    EXPECT_EQ(items[1].slots[1], kSlotInUse);

    // The stop in the next measure ends its slot there and frees it where it began.
    w.file->setWriterCursor(0, 1, 0);
    CScoreEvent stop = slurred(scorecore::kItemSlurStop, start.items[0].line);
    // A stop with number 2 ends that slot in measure 2 and frees it in measure 1.
    ASSERT_EQ(appendNote(*w.file, stop, 0), kOk);
    EXPECT_NE(currentMeasure(w).find("<slur type=\"stop\" number=\"2\"/>"), std::string::npos);
    EXPECT_EQ(items[1].slots[1], kSlotEnded);
    EXPECT_EQ(items[0].slots[1], kSlotFree);

    // A glissando takes a number like a slur; with every slot taken it is 1.
    w.file->setWriterCursor(0, 0, 0);
    // With every slot in use, the glissando falls back to number 1.
    items[0].slots.fill(kSlotInUse);
    CScoreEvent glissando = slurred(scorecore::kItemLineStart);
    ASSERT_EQ(appendNote(*w.file, glissando, 0), kOk);
    EXPECT_EQ(glissando.items[0].line, 1);
    EXPECT_NE(currentMeasure(w).find("<glissando type=\"start\" number=\"1\" placement=\"above\"/>"),
              std::string::npos);
    // Without the slur switch nothing is numbered or written.
    w.file->setConvProps(-1 & ~kConvSlurs);
    CScoreEvent quiet = slurred(scorecore::kItemSlurStart);
    ASSERT_EQ(appendNote(*w.file, quiet, 0), kOk);
    // The line stays -1: nothing was numbered.
    EXPECT_EQ(quiet.items[0].line, -1);
}

TEST(MxmlWriterMeasure, CarryingSlotsKeepsOnlyThoseInUse) {
    struct Case {
        const char* name;
        int32_t measures;
        int32_t measure;  // carried from
        std::array<int32_t, kSlurSlots> before;  // of the carried-from measure
        std::array<int32_t, kSlurSlots> nextBefore;
        std::array<int32_t, kSlurSlots> nextAfter;
    };
    // In these arrays 1 is carried into the next measure and 2 is not. Values already in the next
    // measure stay, and the source measure is not changed.
    const Case cases[] = {
        {"in use is carried, ended is not", 2, 0, {0, 0, 1, 2, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}},
        {"nothing of the next measure is cleared", 2, 0, {1, 0, 0, 0, 0, 0}, {0, 2, 0, 0, 0, 1},
         {1, 2, 0, 0, 0, 1}},
        {"the last measure has nothing to carry into", 2, 1, {1, 1, 1, 1, 1, 1}, {}, {}},
        {"a measure past the end", 2, 5, {}, {}, {}},
    };
    for (const Case& c : cases) {
        OnePart w;
        // Makes the case's number of measures, counting the one OnePart opened.
        for (int32_t i = 1; i < c.measures; ++i) w.nextMeasure();
        auto& items = w.file->writer.parts[0].group.items;
        // A source past the last measure is left untouched, and carrying from it must change
        // nothing.
        if (c.measure < c.measures) items[static_cast<std::size_t>(c.measure)].slots = c.before;
        if (c.measure + 1 < c.measures) items[static_cast<std::size_t>(c.measure + 1)].slots = c.nextBefore;
        carryOpenFlags(*w.file, 0, c.measure);
        if (c.measure + 1 < c.measures) {
            EXPECT_EQ(items[static_cast<std::size_t>(c.measure + 1)].slots, c.nextAfter) << c.name;
        }
        if (c.measure < c.measures) {
            EXPECT_EQ(items[static_cast<std::size_t>(c.measure)].slots, c.before) << c.name;
        }
    }
    Writer none;
    // Called with no part at all, it returns without creating one.
    carryOpenFlags(*none.file);  // no part at all
    EXPECT_TRUE(none.file->writer.parts.empty());
}

TEST(MxmlWriterMeasure, PendingEndingIsKeptPerMeasure) {
    OnePart w;
    w.nextMeasure();
    CEventBarline untouched = barline(kBarFinal, 0, "x");
    // No ending is pending in measure 2 yet, so get leaves the barline as given.
    ASSERT_EQ(getMeasureAttributes(*w.file, untouched), kOk);
    EXPECT_EQ(untouched.type, kBarFinal);
    EXPECT_EQ(untouched.endingLabel, "x");

    // Measure 2 now holds the stop with closed 0, which reads back as rightDown 0.
    ASSERT_EQ(setMeasureAttributes(*w.file, barline(kBarEnding, kEndingStop, "2", 0)), kOk);
    CEventBarline read;
    ASSERT_EQ(getMeasureAttributes(*w.file, read), kOk);
    EXPECT_EQ(read.type, kBarEnding);
    EXPECT_EQ(read.present, kEndingStop);
    EXPECT_EQ(read.endingLabel, "2");
    EXPECT_EQ(read.rightDown, 0);
    // Only that measure holds it.
    w.file->setWriterCursor(0, 0, 0);
    CEventBarline first;
    ASSERT_EQ(getMeasureAttributes(*w.file, first), kOk);
    EXPECT_EQ(first.type, -1);
}

}  // namespace scoreconv
