// The TvrXML reader: events written by the writer read back as they were, the
// words the writer never uses, staff layouts and the system tree, the pickup and
// beam rules, the accidental table, drum keys, voice counts, the first tune-up
// chord, and documents that are broken or lie.
#include "scorecore/vxml_file.h"

#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "scorecore/head_ties.h"
#include "scorecore/result_codes.h"
#include "scorecore/tvrxml_vocab.h"
#include "scorecore/vxml_writer.h"
#include "vxml_writer_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace scorecore;
using namespace scorecore::testing;
namespace fs = std::filesystem;

namespace {

using platform::testing::TempFolder;
using platform::testing::writeBytes;

// Directory of the fixture scores, taken from the build's QVP3_TEST_DATA_DIR definition; only the
// fixture test reads from it (score10.tvrx and score20.tvrx).
const fs::path kData = QVP3_TEST_DATA_DIR;

// --- what an event holds, in one line -------------------------------------------------------

std::string describe(const CScoreEvent& e) {
    // Builds the one-line form that every expected string in the tests is compared with, so the
    // order in which fields are appended here is part of every expectation.
    std::ostringstream out;
    // A rest is checked before a chord; a kind with neither bit set starts with "?".
    out << (e.isKind(kKindRest) ? "rest" : e.isKind(kKindChord) ? "chord" : "?");
    // The order of this table fixes the order of the suffixes, which is why a grace note reads
    // "chord+grace+small" and a cue reads "chord+small+invisible".
    const std::pair<std::uint32_t, const char*> flags[] = {
        {kKindGrace, "+grace"}, {kKindSmall, "+small"}, {kKindInvisible, "+invisible"}, {kKindSilent, "+silent"}};
    // Collects every bit this function can name, so that any other kind bit still shows up and
    // makes an expectation fail instead of passing silently.
    std::uint32_t known = kKindRest | kKindChord;
    for (const auto& [bit, name] : flags) {
        if (e.isKind(bit)) out << name;
        known |= bit;
    }
    // Leftover bits are printed in hex, and std::dec is restored right after so the duration and
    // later numbers stay decimal.
    if ((e.kind & ~known) != 0) out << "+0x" << std::hex << (e.kind & ~known) << std::dec;
    out << " d=" << e.duration << " b=" << e.baseText;
    // Narrow fields go through int{} so a character-sized value prints as a number and not as a
    // character.
    if (e.dots != 0) out << " dots=" << int{e.dots};
    // The tuplet is printed only when it has a count, as count:normal, for example "t=3:2" for a
    // triplet.
    if (e.tupletCount != 0) out << " t=" << int{e.tupletCount} << ":" << int{e.tupletNormal};
    for (int h = 0; h < e.headCount; ++h) {
        // Pitches and alterations hold two characters per head, so head h takes characters 2h and
        // 2h+1; with pitches "C6E6" the second head prints "E6".
        out << (h == 0 ? " h=" : ",") << e.pitches.substr(static_cast<std::size_t>(2 * h), 2);
        if (e.hasAlter(h)) out << e.alterations.substr(static_cast<std::size_t>(2 * h), 2);
        const CEventAccidental& slot = e.accidentals[static_cast<std::size_t>(h)];
        // A shown value of -3 is left out. Any other value follows "!", so a natural prints "!0"
        // and a forced flat prints "!-1".
        if (slot.shown != -3) out << "!" << int{slot.shown};
        if (slot.editorial != 0) out << "p";
        // A non-zero head shape follows "#", for example "#8" for the notehead flags set in the
        // round-trip cases.
        if (const std::int32_t shape = headShape(e, h); shape != 0) out << "#" << shape;
        // The tie end is printed before the tie start, so a head in the middle of a chain reads
        // "~e~b".
        if (e.hasHeadFlag(h, kHeadTieEnd)) out << "~e";
        if (e.hasHeadFlag(h, kHeadTieStart)) out << "~b";
    }
    // Record-level tie, stem, beam and notation staff appear only when non-zero. This keeps the
    // plain cases as short as "chord d=480 b=1/4 h=C6".
    if (e.tie != 0) out << " tie=" << e.tie;
    if (e.stem != 0) out << " stem=" << e.stem;
    if (e.beam != 0) out << " beam=" << e.beam;
    if (e.notationStaff != 0) out << " staff=" << e.notationStaff;
    // The articulation prints as code/placement, and the dynamic as code/placement/offset.
    if (e.articulation.code != 0) out << " art=" << e.articulation.code << "/" << e.articulation.placement;
    if (e.dynamic.code != 0) {
        out << " dyn=" << e.dynamic.code << "/" << e.dynamic.placement << "/" << e.dynamic.offset;
    }
    // Lyrics are joined by commas as number:text, with "-" for a hyphen and "_" for an extender,
    // for example "ly=1:Hal-,2:le_".
    for (std::size_t i = 0; i < e.lyrics.size(); ++i) {
        const CScoreLyric& l = e.lyrics[i];
        out << (i == 0 ? " ly=" : ",") << l.number << ":" << l.text << (l.hyphen ? "-" : "")
            << (l.extender ? "_" : "");
    }
    // Each ornament gets its own " orn=" entry. The second code and the "@" position are added
    // only when they are non-zero, so a fermata reads "orn=10/1".
    for (const CScoreOrnament& o : e.ornaments) {
        out << " orn=" << o.code << "/" << o.placement;
        if (o.secondCode != 0) out << "/" << o.secondCode;
        if (o.position != 0) out << "@" << o.position;
    }
    // Each text prints face/height/flags/placement@offsetX. Without bold or italic the flags field
    // is empty, which gives the "//" in "tx=d/Times New Roman/13//2@0".
    for (const CScoreText& t : e.texts) {
        out << " tx=" << t.text << "/" << t.face << "/" << t.height << "/" << (t.bold ? "b" : "")
            << (t.italic ? "i" : "") << "/" << t.placement << "@" << t.offsetX;
    }
    // Every event item prints as a slur span, and its flags are added only when they differ from a
    // plain slur start.
    for (const CScoreEventItem& item : e.items) {
        out << " slur=" << item.span;
        if (item.flags != kItemSlurStart) out << "/f" << item.flags;
    }
    for (const CScoreWedge& w : e.wedges) {
        out << " wedge=" << w.code << "/" << w.placement << "/" << w.span << "/" << w.startOffset << ":"
            << w.endOffset;
    }
    // A barline type of -1 means the event carries no ending. Otherwise the type, label and span
    // are printed, followed by the left and right down flags as two digits, for example "01".
    if (e.barline.type != -1) {
        out << " volta=" << e.barline.type << "/" << e.barline.endingLabel << "/" << e.barline.endingSpan << "/"
            << int{e.barline.leftDown} << int{e.barline.rightDown};
    }
    // A bracket without an orientation prints "-" in its place, for example "br=-/-1/0".
    if (e.bracketPresent != 0) {
        out << " br=" << (e.bracketHasOrientation ? std::to_string(e.bracketOrientation) : "-") << "/"
            << e.bracketNumber << "/" << e.bracketNoteRange;
    }
    return out.str();
}

// --- documents --------------------------------------------------------------------------------

// Loads a TvrXML text and sets the score up as a host does.
int loadScore(CVxmlFile& file, const std::string& xml, const TempFolder& folder) {
    // The text goes through a real file so that the reader takes the same path from disk that a
    // host would.
    const fs::path path = folder.path() / "score.xml";
    writeBytes(path, xml);
    // Each of the three steps runs only when the step before it returned kOk, and the first
    // failing code is returned unchanged.
    int rc = file.getVersion(path);
    if (rc != kOk) return rc;
    int count = 0;
    // The staff count is not used here. The call has to run before setupScore, and a null node
    // list means no layout nodes are handed back.
    rc = file.getLayoutStaffNum(&count, nullptr);
    return rc != kOk ? rc : file.setupScore();
}

// The events of one voice as a conversion walks them: keys and barlines reset the
// accidental table, each chord or rest is read, beamed and remembered.
std::vector<CScoreEvent> walkVoice(CVxmlFile& file, int system, int staff, int voice, int* rc = nullptr) {
    // When rc is given, it stays kOk unless a read fails; the events gathered before the failure
    // are still returned.
    std::vector<CScoreEvent> events;
    if (rc != nullptr) *rc = kOk;
    file.setCursor(system, staff, voice);
    // The beam state is cleared so that a group left open by an earlier walk does not carry into
    // this voice.
    file.resetBeam();
    // Ticks run on from the same voice of the system before.
    if (system > 0 && file.voiceAt(system - 1, staff, voice) != nullptr) {
        // For example, voice 1 of system 0 holds a quarter rest and a half note, so in system 1
        // that voice starts at 480 + 960 = 1440.
        file.setVoiceTick(file.getVoiceTick(system - 1, staff, voice));
    }
    // A copy of the staff's meter, so that a timeSign inside the voice changes only this walk's
    // meter and not the staff's.
    CMeter meter = *file.getStaffTimeSig(system, staff);
    // Stays 0 until a keySign is seen, so a barline before any key resets the table to no sharps
    // or flats.
    int fifths = 0;
    xmlNodePtr node = nullptr;
    // A voice without a first note object yields an empty list, and rc stays kOk.
    if (file.getFirstNoteObject(&node) != kOk) return events;
    for (; node != nullptr; node = node->next) {
        // Text and whitespace nodes between the elements are skipped.
        if (node->type != XML_ELEMENT_NODE) continue;
        const std::string name = xmldomNodeName(node);
        int code = kOk;
        if (name == "keySign") {
            std::int8_t key = 0;
            // If the read fails, key keeps its 0, the table is reset to that, and the code then
            // ends the walk below.
            code = CVxmlFile::readKeySign(node, &key);
            fifths = key;
            file.resetAccidentals(fifths);
        } else if (name == "timeSign") {
            code = CVxmlFile::readTimeSign(node, "time", meter);
        } else if (name == "barline") {
            // A barline clears the accidentals of the bar and puts back only those of the current
            // key.
            file.resetAccidentals(fifths);
        } else if (name == "chord" || name == "rest") {
            CScoreEvent event;
            // The running voice tick is passed in as the event's start, which the tree test later
            // checks through start.
            code = file.readNoteObject(node, event, meter, file.getVoiceTick());
            if (code == kOk) {
                // The order matters. The beam is worked out from the finished event, and its
                // accidentals are stored before the next head is read. Then the tick moves on by
                // the duration, and a grace note's 0 leaves it where it was.
                file.computeBeam(event, meter);
                file.storeAccidentals(event);
                file.addVoiceTick(event.duration);
                events.push_back(std::move(event));
            }
        }
        // The first failing code stops the walk, and later nodes are never read.
        if (code != kOk) {
            if (rc != nullptr) *rc = code;
            break;
        }
    }
    return events;
}

// A score of one staff, one voice and one system around the given note objects.
std::string scoreXml(const std::string& noteObjects, const std::string& time = "C") {
    // The layout always names Stv1, with barlines 3 to 7 and volume 74, and the system always has
    // beamGrouping 1. The time goes into the staff's defaultTime, and "C" is the default.
    return "<?xml version='1.0' encoding='ISO-8859-1'?>\n"
           "<score xmlns=\"http://www.tavrena.com/TvrXML/1.0\"><layout><staves>"
           "<staffLayout description=\"Stv1\"><notation defaultClef=\"treble\"><barlines from=\"3\" to=\"7\"/>"
           "</notation><instrument name=\"\" abbrev=\"\"/><sound instr=\"0\" volume=\"74\"/></staffLayout>"
           "</staves></layout><systems><system beamGrouping=\"1\" tempo=\"100\">"
           "<barCount nAdd=\"0\" reset=\"true\"/><staves><staff layout=\"Stv1\" defaultTime=\"" +
           time + "\"><voices><voice><noteObjects>" + noteObjects +
           "</noteObjects></voice></voices></staff></staves></system></systems></score>";
}

// Writes one event (a chord or rest) in a staff with the given key and meter, and
// reads the document back.
std::string roundTrip(const CScoreEvent& event, int fifths, const CMeter& meter) {
    // The writer's calls follow a fixed order. Layout comes before the main system node, and
    // nextSystem comes before appendSystem. Then come the staff, the voice, and the clef, key and
    // time signs before the event. The cursor is reset before appendSystems.
    CVxmlFile writer;
    EXPECT_EQ(xmldomCreateFile({}, writer.document, writer.root, kXmlDocNewTvrxml), kOk);
    VxmlLayoutArgs layout;
    layout.staves.resize(1);
    EXPECT_EQ(writer.appendLayout(layout), kOk);
    EXPECT_EQ(writer.createMainSystemNode(), kOk);
    writer.nextSystem();
    EXPECT_EQ(writer.appendSystem(120, 1, 0, 0), kOk);
    writer.setCurrentStaff(0);
    EXPECT_EQ(writer.appendStaff(meter, 1), kOk);
    writer.setCurrentVoice(0);
    EXPECT_EQ(writer.appendClefSign(kTreble, true), kOk);
    EXPECT_EQ(writer.appendKeySign(fifths, true), kOk);
    EXPECT_EQ(writer.appendTimeSign(&meter), kOk);
    // The event's own kind chooses whether it is written as a rest or as a chord.
    EXPECT_EQ(event.isKind(kKindRest) ? writer.appendRest(event) : writer.appendChord(event), kOk);
    writer.resetCursor();
    EXPECT_EQ(writer.appendSystems(), kOk);

    TempFolder folder;
    CVxmlFile reader;
    // The writer's document is serialised and loaded through the same steps a host uses.
    EXPECT_EQ(loadScore(reader, serialise(writer), folder), kOk);
    reader.setCursor(0, 0, 0);
    // The table is reset to the written key, so an accidental the key already gives is not
    // reported as shown. With one sharp, an F sharp reads "h=F6+1" with no "!".
    reader.resetAccidentals(fifths);
    xmlNodePtr node = reader.getNoteObjectsNode(0, 0, 0);
    // The walk skips the clef, key and time signs to reach the first chord or rest. If none is
    // found, node is null and the read returns a code.
    node = node != nullptr ? node->children : nullptr;
    while (node != nullptr && xmldomNodeName(node) != "chord" && xmldomNodeName(node) != "rest") node = node->next;
    CScoreEvent read;
    const int rc = reader.readNoteObject(node, read, meter, 0);
    // A failed read returns "code N" so that the mismatch shows which code came back.
    return rc == kOk ? describe(read) : "code " + std::to_string(rc);
}

// The event is taken by value, so the change applies to a copy and the case's base builder is left
// as it was.
CScoreEvent with(CScoreEvent event, const std::function<void(CScoreEvent&)>& change) {
    change(event);
    return event;
}

// ---------------------------------------------------------------------------------------------
// Events written by the writer read back

TEST(VxmlReaderRoundTripTest, EventsReadBackAsTheWriterWroteThem) {
    const CMeter common = meterOf(4, 2);
    const CMeter threeFour = meterOf(3, 2);
    CScoreLyric hal;
    hal.number = 2;  // begins a word
    hal.text = "Hal";
    CScoreLyric le;
    le.number = 4;
    le.text = "le";
    le.extender = 1;
    CScoreText dolce;
    dolce.text = "dolce";
    dolce.italic = 1;
    dolce.placement = 2;
    CScoreText allegro;
    allegro.text = "Allegro";
    allegro.face = "Arial";
    allegro.height = 12;
    allegro.bold = 1;
    allegro.placement = 1;
    allegro.offsetX = 90;
    CScoreText letterD;
    letterD.text = "d";
    letterD.placement = 2;
    CScoreText letterT = allegro;
    letterT.text = "t";
    letterT.offsetX = 0;
    CScoreOrnament trill = ornament(1, 1, 6);
    trill.position = 90;
    CScoreWedge diminuendo;
    diminuendo.code = kWedgeDiminuendo;
    diminuendo.span = 3;
    diminuendo.placement = 1;

    // Each case gives a name, the event to write, the key in fifths, the meter and the expected
    // line. Note that pitches built as C5 are expected back one octave higher, as C6.
    const struct {
        const char* what;
        CScoreEvent event;
        int fifths;
        CMeter meter;
        const char* read;
    } cases[] = {
        {"quarter", note("quarter", 480, {{"C5"}}), 0, common, "chord d=480 b=1/4 h=C6"},
        // A record tied as a whole ties every head; one whose heads carry their
        // own ties ties only those.
        {"tied chord with stem",
         with(note("quarter", 480, {{"C5"}, {"E5"}}), [](CScoreEvent& e) { e.setTie(kTieStart); e.setStem(1); }), 0,
         common, "chord d=480 b=1/4 h=C6~b,E6~b tie=1 stem=1"},
        {"tie end", with(note("half", 960, {{"A4"}}), [](CScoreEvent& e) { e.setTie(kTieEnd); }), 0, common,
         "chord d=960 b=1/2 h=A5~e tie=4"},
        {"one note of a chord tied on",
         with(note("half", 960, {{"C5"}, {"E5"}}),
              [](CScoreEvent& e) { e.setTie(kTieStart); setHeadTie(e, 0, kTieStart); }),
         0, common, "chord d=960 b=1/2 h=C6~b,E6 tie=1"},
        {"one note of a chord in the middle of its chain, another ending a tie",
         with(note("quarter", 480, {{"G4"}, {"C5"}, {"F5"}}),
              [](CScoreEvent& e) {
                  // A tie start plus a tie end reads back as "tie=5" (start 1 plus end 4). Each
                  // head's own flags give "~e", "~e~b", or no tie mark on the third head.
                  e.setTie(kTieStart | kTieEnd);
                  setHeadTie(e, 0, kTieEnd);
                  setHeadTie(e, 1, kTieStart | kTieEnd);
                  // Shape 8 on an untied head is expected back as "#8" with no tie mark.
                  e.setHeadFlags(2, 8);  // a shape beside an untied head
              }),
         0, common, "chord d=480 b=1/4 h=G5~e,C6~e~b,F6#8 tie=5"},
        {"dotted half", with(note("half", 1440, {{"A4"}}), [](CScoreEvent& e) { e.dots = 1; }), 0, common,
         "chord d=1440 b=1/2 dots=1 h=A5"},
        {"triplet eighth", withTuplet(note("eighth", 160, {{"D5"}}), 3, 2), 0, common, "chord d=160 b=1/8 t=3:2 h=D6"},
        {"quintuplet 16th", withTuplet(note("16th", 96, {{"D5"}}), 5, 4), 0, common, "chord d=96 b=1/16 t=5:4 h=D6"},
        {"grace", with(note("eighth", 0, {{"D5"}}), [](CScoreEvent& e) { e.setKind(kKindGrace); e.setStem(1); }), 0,
         common, "chord+grace+small d=0 b=1/8 h=D6 stem=1 beam=16"},
        {"slashed grace chord",
         with(note("eighth", 0, {{"D5"}, {"F5"}}), [](CScoreEvent& e) { e.setKind(kKindGrace); e.setStem(1 | 4); }),
         0, common, "chord+grace+small d=0 b=1/8 h=D6,F6 stem=5 beam=16"},
        {"invisible cue on the staff below",
         with(note("quarter", 480, {{"C5"}}),
              [](CScoreEvent& e) { e.setKind(kKindInvisible | kKindSmall); e.notationStaff = 2; }),
         0, common, "chord+small+invisible d=480 b=1/4 h=C6 staff=2"},
        {"tremolo of two bars", with(note("half", 960, {{"C5"}}), [](CScoreEvent& e) { e.setStem(2 | 8); }), 0, common,
         "chord d=960 b=1/2 h=C6 stem=10"},
        {"tremolo of five bars", with(note("half", 960, {{"C5"}}), [](CScoreEvent& e) { e.setStem(1 | 64); }), 0,
         common, "chord d=960 b=1/2 h=C6 stem=65"},
        {"beam begin", with(note("eighth", 240, {{"C5"}}), [](CScoreEvent& e) { e.setBeam(1); }), 0, common,
         "chord d=240 b=1/8 h=C6 beam=8"},
        {"beam end", with(note("eighth", 240, {{"C5"}}), [](CScoreEvent& e) { e.setBeam(4); }), 0, common,
         "chord d=240 b=1/8 h=C6 beam=16"},
        {"articulation", with(note("quarter", 480, {{"C5"}}), [](CScoreEvent& e) { e.articulation.code = 6; }), 0,
         common, "chord d=480 b=1/4 h=C6 art=6/2"},
        {"lyrics", with(note("quarter", 480, {{"C5"}}), [&](CScoreEvent& e) { e.appendLyric(hal); e.appendLyric(le); }),
         0, common, "chord d=480 b=1/4 h=C6 ly=1:Hal-,2:le_"},
        {"notehead", with(note("quarter", 480, {{"C5"}}), [](CScoreEvent& e) { e.setHeadFlags(0, 8); }), 0, common,
         "chord d=480 b=1/4 h=C6#8"},
        // Accidentals shown: what the key and the bar do not already say.
        {"sharp outside the key", note("quarter", 480, {{"F5", "+1", 1}}), 0, common, "chord d=480 b=1/4 h=F6+1!1"},
        {"sharp of the key", note("quarter", 480, {{"F5", "+1"}}), 1, common, "chord d=480 b=1/4 h=F6+1"},
        {"natural against the key", note("quarter", 480, {{"F5", "**", 0}}), 1, common, "chord d=480 b=1/4 h=F6!0"},
        {"flat forced in its key", note("quarter", 480, {{"B4", "-1", -1}}), -1, common,
         "chord d=480 b=1/4 h=B5-1!-1"},
        {"double flat", note("quarter", 480, {{"B4", "-2", -2}}), 0, common, "chord d=480 b=1/4 h=B5-2!-2"},
        {"editorial flat",
         with(note("quarter", 480, {{"B4", "-1", -1}}), [](CScoreEvent& e) { e.accidentals[0].editorial = 1; }), -1,
         common, "chord d=480 b=1/4 h=B5-1!-1p"},
        // Symbols.
        {"piano below", with(note("quarter", 480, {{"C5"}}), [](CScoreEvent& e) { e.dynamic.code = 44; }), 0, common,
         "chord d=480 b=1/4 h=C6 dyn=44/2/0"},
        {"fp above with an offset",
         with(note("quarter", 480, {{"C5"}}),
              [](CScoreEvent& e) { e.dynamic = {-1, 1, 90.0f}; }),
         0, common, "chord d=480 b=1/4 h=C6 dyn=-1/1/90"},
        {"trill with its sharp", with(note("quarter", 480, {{"C5"}}), [&](CScoreEvent& e) { e.appendOrnament(trill); }),
         0, common, "chord d=480 b=1/4 h=C6 orn=1/1/6@90"},
        {"fermata", with(note("quarter", 480, {{"C5"}}), [](CScoreEvent& e) { e.appendOrnament(ornament(10, 1)); }), 0,
         common, "chord d=480 b=1/4 h=C6 orn=10/1"},
        // Symbols are glyphs of the music font, words one letter long are not:
        // each comes back as what it was.
        {"coda, segno, pedal and trill beside one-letter words",
         with(note("quarter", 480, {{"C5"}}),
              [&](CScoreEvent& e) {
                  // Each of the four ornament codes is appended with placement 1 and is expected
                  // back in the same order.
                  for (const int code : {16, 15, 13, 1}) e.appendOrnament(ornament(code, 1));
                  // Neither letter has a face of its own, so both come back in their text fonts:
                  // the default "Times New Roman/13" for d, and the copied Arial setup, read as
                  // height 16, for t.
                  e.appendText(letterD);
                  e.appendText(letterT);
              }),
         0, common,
         "chord d=480 b=1/4 h=C6 orn=16/1 orn=15/1 orn=13/1 orn=1/1 tx=d/Times New Roman/13//2@0 tx=t/Arial/16/b/1@0"},
        {"words", with(note("quarter", 480, {{"C5"}}), [&](CScoreEvent& e) { e.appendText(dolce); e.appendText(allegro); }),
         0, common, "chord d=480 b=1/4 h=C6 tx=dolce/Times New Roman/13/i/2@0 tx=Allegro/Arial/16/b/1@90"},
        {"slur", with(note("quarter", 480, {{"C5"}}),
                      [](CScoreEvent& e) { e.appendItem(CScoreEventItem{1, 1, 2, -1, kItemSlurStart}); }),
         0, common, "chord d=480 b=1/4 h=C6 slur=2"},
        {"wedges", with(note("quarter", 480, {{"C5"}}),
                        [&](CScoreEvent& e) { e.appendWedge(crescendo(2, 2, 90)); e.appendWedge(diminuendo); }),
         0, common, "chord d=480 b=1/4 h=C6 wedge=-9/2/2/0:90 wedge=-8/1/3/0:0"},
        {"ending", withEnding(note("quarter", 480, {{"C5"}}), "1.-2.", 3, false, true), 0, common,
         "chord d=480 b=1/4 h=C6 volta=6/1.-2./3/01"},
        {"tuplet bracket",
         with(withTuplet(note("eighth", 160, {{"C5"}}), 3, 2),
              [](CScoreEvent& e) {
                  // The range, orientation and number are all set, so the bracket reads "br=2/1/3"
                  // rather than using the "-" form.
                  e.bracketNoteRange = 3;
                  e.bracketHasOrientation = 1;
                  e.bracketOrientation = 2;
                  e.bracketNumber = 1;
              }),
         0, common, "chord d=160 b=1/8 t=3:2 h=C6 br=2/1/3"},
        // Rests.
        {"quarter rest", rest("quarter", 480), 0, common, "rest d=480 b=1/4"},
        {"bar rest", rest("1", 1920), 0, common, "rest d=1920 b=1"},
        {"two bars of 3/4", rest("2", 2880), 0, threeFour, "rest d=2880 b=2"},
        {"invisible rest", with(rest("half", 960), [](CScoreEvent& e) { e.setKind(kKindInvisible); }), 0, common,
         "rest+invisible d=960 b=1/2"},
        {"rest with a dynamic", with(rest("half", 960), [](CScoreEvent& e) { e.dynamic.code = 90; }), 0, common,
         "rest d=960 b=1/2 dyn=90/2/0"},
    };
    // A failing case is reported under its name.
    for (const auto& c : cases) {
        EXPECT_EQ(roundTrip(c.event, c.fifths, c.meter), c.read) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// What only other programs write

TEST(VxmlReaderVocabularyTest, WordsTheWriterNeverUsesAreRead) {
    // The pitch is written in lower case, and these cases expect it back as "C5" with no octave
    // shift.
    const std::string heads = "<heads><head pitch=\"c5\"/></heads>";
    const std::string quarter = "<duration base=\"1/4\"/>";
    // Wraps a glyph or word in a drawObj text of the given face and height. The y defaults to -4,
    // which is expected to read as placement 1; the fp case uses y 5 and reads placement 2.
    const auto text = [](const char* face, const char* height, const char* content, const char* y = "-4") {
        return std::string("<drawObj><text x=\"0\" y=\"") + y + "\"><font face=\"" + face + "\" height=\"" + height +
               "\"/><content>" + content + "</content></text></drawObj>";
    };
    // Each case gives a name, the inside of one chord element and the expected line after the
    // running beam bits are masked.
    const struct {
        const char* what;
        std::string chord;
        const char* read;
    } cases[] = {
        {"staccato tenuto", quarter + "<articulation type=\"staccato tenuto\"/>" + heads,
         "chord d=480 b=1/4 h=C5 art=3/2"},
        {"names without regard to case", quarter + "<stem dir=\"UP\"/><beam group=\"Divide\"/>" + heads,
         "chord d=480 b=1/4 h=C5 stem=1 beam=32"},
        {"unknown tremolo count", quarter + "<stem tremoloBars=\"9\"/>" + heads, "chord d=480 b=1/4 h=C5 stem=64"},
        {"verse numbers", quarter + "<lyric><verse verseNumber=\"3\" text=\"a\"/><verse text=\"b\"/></lyric>" + heads,
         "chord d=480 b=1/4 h=C5 ly=3:a,2:b"},
        {"silent head", quarter + "<heads><head pitch=\"c5\" silent=\"true\"/></heads>",
         "chord+silent d=480 b=1/4 h=C5"},
        {"suppressed accidental", quarter + "<heads><head pitch=\"f5\"><alter step=\"1\" display=\"suppress\"/></head></heads>",
         "chord d=480 b=1/4 h=F5+1"},
        {"alteration beyond double", quarter + "<heads><head pitch=\"f5\"><alter step=\"5\"/></head></heads>",
         "chord d=480 b=1/4 h=F5+2!2"},
        {"fp in two glyphs", quarter + "<drawObjects>" + text("Tavrena3", "18", "fp", "5") + "</drawObjects>" + heads,
         "chord d=480 b=1/4 h=C5 dyn=-1/2/0"},
        {"a dynamic glyph in a text font is words",
         quarter + "<drawObjects>" + text("Arial", "9", "f") + "</drawObjects>" + heads,
         "chord d=480 b=1/4 h=C5 tx=f/Arial/12//1@0"},
        {"staccato glyph", quarter + "<drawObjects>" + text("Tavrena3", "18", ".") + "</drawObjects>" + heads,
         "chord d=480 b=1/4 h=C5 art=1/1"},
        {"dal segno", quarter + "<drawObjects>" + text("Tavrena3", "18", "e") + "</drawObjects>" + heads,
         "chord d=480 b=1/4 h=C5 tx=D.S./Times New Roman/14/b/1@0"},
        {"second ornament glyph", quarter + "<drawObjects>" + text("Tavrena3", "18", "o") + "</drawObjects>" + heads,
         "chord d=480 b=1/4 h=C5 orn=16/1"},
        // Not code 12, which is an arpeggio.
        {"trill with its wavy line",
         quarter + "<drawObjects><drawObj><trill><wavyLine/></trill><basic noteRange=\"2\"/></drawObj>"
                   "</drawObjects>" + heads,
         "chord d=480 b=1/4 h=C5 orn=1/1/23"},
        {"wavy line without its sign",
         quarter + "<drawObjects><drawObj><trill tr=\"false\"><wavyLine/></trill><basic noteRange=\"2\"/></drawObj>"
                   "</drawObjects>" + heads,
         "chord d=480 b=1/4 h=C5 orn=23/1"},
        {"ending given as a list",
         quarter + "<drawObjects><drawObj><volta firstNumber=\"1\" lastNumber=\"3\" allNumbers=\"true\"/>"
                   "</drawObj></drawObjects>" + heads,
         "chord d=480 b=1/4 h=C5 volta=6/1. 2. 3./0/11"},
        {"bracket without number or range",
         quarter + "<drawObjects><drawObj><bracket/></drawObj></drawObjects>" + heads,
         "chord d=480 b=1/4 h=C5 br=-/-1/0"},
        {"base beyond the table", "<duration base=\"4/1\"/>" + heads, "chord d=7680 b=4/1 h=C5"},
        {"heads past the record's limit",
         quarter + "<heads>" + [] { std::string h; for (int i = 0; i < 40; ++i) h += "<head pitch=\"c5\"/>"; return h; }() +
             "</heads>",
         "chord d=480 b=1/4 h=C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,C5,"
         "C5,C5,C5"},
        {"a head without a pitch is left out",
         quarter + "<heads><head/><head pitch=\"x5\"/><head pitch=\"g4\"/></heads>", "chord d=480 b=1/4 h=G4"},
    };
    // Each case gets a fresh folder and reader, so no accidental, beam or tick state carries from
    // one case to the next.
    for (const auto& c : cases) {
        TempFolder folder;
        CVxmlFile file;
        // The chord is the only note object, so the walk must give exactly one event.
        ASSERT_EQ(loadScore(file, scoreXml("<chord>" + c.chord + "</chord>"), folder), kOk) << c.what;
        const std::vector<CScoreEvent> events = walkVoice(file, 0, 0, 0);
        ASSERT_EQ(events.size(), 1u) << c.what;
        CScoreEvent event = events[0];
        // Only the begin, continue and none bits are cleared. Words such as "Divide" still show,
        // for example as "beam=32".
        event.beam &= ~(kBeamBegin | kBeamContinue | kBeamNone);  // the running group is tested elsewhere
        EXPECT_EQ(describe(event), c.read) << c.what;
    }
}

// Other programs write one-letter words too; only the music font makes a
// letter a da capo, dal segno, coda, segno, pedal mark, fermata, trill or staccato.
TEST(VxmlReaderVocabularyTest, OneLetterWordsInATextFontStayWords) {
    // Each letter is tried twice: once with an explicit Times New Roman font of height 9, and once
    // with no font element at all.
    for (const std::string& letter : std::initializer_list<std::string>{"d", "e", "n", "o", "y", "a", "b", "k", "u", "t", ".", "f"}) {
        for (const std::string& font : {std::string("<font face=\"Times New Roman\" height=\"9\"/>"), std::string()}) {
            SCOPED_TRACE(letter + " " + font);
            TempFolder folder;
            CVxmlFile file;
            ASSERT_EQ(loadScore(file,
                                scoreXml("<chord><duration base=\"1/4\"/><drawObjects><drawObj><text x=\"0\" y=\"-4\">" +
                                         font + "<content>" + letter +
                                         "</content></text></drawObj></drawObjects><heads><head pitch=\"c5\"/></heads>"
                                         "</chord>"),
                                folder),
                      kOk);
            const std::vector<CScoreEvent> events = walkVoice(file, 0, 0, 0);
            ASSERT_EQ(events.size(), 1u);
            // The explicit height 9 is expected to read as 12, and a missing font as the default
            // 13. In both cases the face is Times New Roman and the placement is 1.
            EXPECT_EQ(describe(events[0]), "chord d=480 b=1/4 h=C5 tx=" + letter +
                                               "/Times New Roman/" + (font.empty() ? "13" : "12") + "//1@0");
        }
    }
}

// Covers eleven note objects: three note objects that cannot be read, four signs that cannot be
// read and, in the same order, four that can.
TEST(VxmlReaderVocabularyTest, NoteObjectsAndSignsThatCannotBeReadGiveCodes) {
    TempFolder folder;
    CVxmlFile file;
    ASSERT_EQ(loadScore(file,
                        scoreXml("<chord><heads><head pitch=\"c5\"/></heads></chord>"
                                 "<rest><duration base=\"99999999999\"/></rest>"
                                 "<rest><duration/></rest>"
                                 "<clefSign clef=\"X2\"/><keySign/><timeSign time=\"3/0\"/><barline type=\"dotted\"/>"
                                 "<clefSign clef=\"G2-\"/><keySign fifths=\"-12\"/><timeSign time=\"6/8\"/>"
                                 "<barline type=\"repEndBegin\"/>"),
                        folder),
              kOk);
    std::vector<xmlNodePtr> nodes;
    // The children are collected without skipping any node types. The count of 11 holds only
    // because the text has no whitespace between elements.
    for (xmlNodePtr n = file.getNoteObjectsNode(0, 0, 0)->children; n != nullptr; n = n->next) nodes.push_back(n);
    ASSERT_EQ(nodes.size(), 11u);
    file.setCursor(0, 0, 0);
    CScoreEvent event;
    const CMeter meter = meterOf(4, 2);
    // A chord without a duration element is refused with kErrIndex.
    EXPECT_EQ(file.readNoteObject(nodes[0], event, meter, 0), kErrIndex);  // no duration
    EXPECT_EQ(file.readNoteObject(nodes[1], event, meter, 0), kErrIndex);  // more ticks than a bar can count
    EXPECT_EQ(file.readNoteObject(nodes[2], event, meter, 0), kErrIndex);  // no base
    // A clefSign handed to the note-object reader is not a chord or rest, and gives
    // kErrNotPresent.
    EXPECT_EQ(file.readNoteObject(nodes[3], event, meter, 0), kErrNotPresent);
    // A null node is reported as kErrDom rather than being read.
    EXPECT_EQ(file.readNoteObject(nullptr, event, meter, 0), kErrDom);

    // The outputs are set to sentinel values first, so the checks below can show that a failed
    // read leaves each of them untouched.
    CScoreClef clef{0, 2, 1};
    std::int8_t fifths = 5;
    CMeter time = meterOf(4, 2);
    int code = 9;
    EXPECT_EQ(CVxmlFile::readClefSign(nodes[3], clef), kErrIndex);
    EXPECT_EQ(CVxmlFile::readKeySign(nodes[4], &fifths), kErrIndex);
    EXPECT_EQ(CVxmlFile::readTimeSign(nodes[5], "time", time), kErrIndex);
    EXPECT_EQ(CVxmlFile::readBarline(nodes[6], &code), kErrIndex);
    EXPECT_TRUE(clef.sameAs(CScoreClef{0, 2, 1}));
    EXPECT_EQ(fifths, 5);
    EXPECT_EQ(time.beats, 4);
    EXPECT_EQ(code, 9);

    // "G2-" reads as a clef whose third field is 2 instead of the 1 of the sentinel.
    EXPECT_EQ(CVxmlFile::readClefSign(nodes[7], clef), kOk);
    EXPECT_TRUE(clef.sameAs(CScoreClef{0, 2, 2}));
    EXPECT_EQ(CVxmlFile::readKeySign(nodes[8], &fifths), kOk);
    // A key of -12 fifths is clamped to -7.
    EXPECT_EQ(fifths, -7);
    EXPECT_EQ(CVxmlFile::readTimeSign(nodes[9], "time", time), kOk);
    EXPECT_EQ(time.beats, 6);
    // Six eighths of 240 ticks give 1440 ticks per bar.
    EXPECT_EQ(time.ticksPerBar, 1440);
    // In these expectations, readNextBarline looks only at the element right after the given node.
    // From the 6/8 timeSign it finds repEndBegin (code 5); from the keySign it meets a timeSign
    // and gives kErrNotPresent.
    EXPECT_EQ(CVxmlFile::readNextBarline(nodes[9], &code), kOk);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(CVxmlFile::readNextBarline(nodes[8], &code), kErrNotPresent);
    // The last node has nothing after it, so no barline is found.
    EXPECT_EQ(CVxmlFile::readNextBarline(nodes[10], &code), kErrNotPresent);
    // The element right after this timeSign is the dotted barline, which is refused rather than
    // skipped.
    EXPECT_EQ(CVxmlFile::readNextBarline(nodes[5], &code), kErrIndex);  // the next one is unknown
}

// ---------------------------------------------------------------------------------------------
// Layouts, systems, staves and voices

// A triplet note with every kind of symbol.
CScoreEvent richEvent() {
    // The first head is an F sharp with its accidental forced (1), and the second an A.
    CScoreEvent rich = withTuplet(note("eighth", 160, {{"F5", "+1", 1}, {"A5"}}), 3, 2);
    rich.dynamic.code = 44;
    rich.articulation.code = 2;
    rich.setTie(kTieStart);
    rich.appendOrnament(ornament(1, 1, 6));
    rich.appendItem(CScoreEventItem{1, 1, 2, -1, kItemSlurStart});
    rich.appendWedge(crescendo(2, 2, 90));
    rich.bracketNoteRange = 3;
    CScoreText words;
    words.text = "espr.";
    rich.appendText(words);
    CScoreLyric syllable;
    syllable.number = 1;
    syllable.text = "la";
    rich.appendLyric(syllable);
    // The ending label "1." with span 2 and down flags true/false is expected to read
    // "volta=6/1./2/10".
    return withEnding(rich, "1.", 2, true, false);
}

// Two staves (the second a drum staff), two systems, voices 2 + 1 and then 3 + 1; the
// first voice opens with a quarter and a triplet note that carries every symbol.
void writeScore(CVxmlFile& file) {
    // The writer needs its steps in this order: document, info, layout, bar count and main system
    // node. Only then do the systems come, one after another.
    ASSERT_EQ(xmldomCreateFile({}, file.document, file.root, kXmlDocNewTvrxml), kOk);
    ASSERT_EQ(file.appendInfo(kVxmlEngineText), kOk);
    VxmlLayoutArgs layout;
    VxmlStaffSetup horn;
    horn.name = "Horn";
    horn.abbreviation = "Hn.";
    horn.instruments.resize(1);
    // Program 60, channel 3 and transpose -7 are expected back on the first layout as program,
    // preferredChannel and transpose.
    horn.instruments[0].SrcProgPercId = 60;
    horn.instruments[0].SrcChannel = 3;
    horn.transpose = -7;
    VxmlStaffSetup drums;
    drums.name = "Drums";
    drums.clef = CScoreClef{3, 3, 1};
    // The drum staff has one line, which the reader is expected to give as the notelines
    // "_______|___".
    drums.lineCount = 1;
    CMidiInstr kick;
    // A kick with PercNote 35 and UserProgram 36 is expected back as a drum map of source 36 and
    // target 35.
    kick.PercNote = 35;
    kick.UserProgram = 36;
    drums.instruments = {kick};
    layout.staves = {horn, drums};
    ASSERT_EQ(file.appendLayout(layout), kOk);
    ASSERT_EQ(file.appendBarCount(), kOk);
    ASSERT_EQ(file.createMainSystemNode(), kOk);
    const CMeter common = meterOf(4, 2);
    const CMeter threeFour = meterOf(3, 2);
    // Voices per staff, indexed by system and then staff.
    const int voices[2][2] = {{2, 1}, {3, 1}};
    for (int s = 0; s < 2; ++s) {
        file.nextSystem();
        // The tempo is 90 for the first system and 72 for the second; the tree test expects these
        // back from getSystemTempo.
        ASSERT_EQ(file.appendSystem(s == 0 ? 90 : 72, s == 0 ? 1 : 3, 2 * s, 2 * s + 1), kOk);
        for (int staff = 0; staff < 2; ++staff) {
            // The first system is in common time and the second in 3/4, on both staves.
            const CMeter& meter = s == 0 ? common : threeFour;
            file.setCurrentStaff(staff);
            ASSERT_EQ(file.appendStaff(meter, voices[s][staff]), kOk);
            for (int v = 0; v < voices[s][staff]; ++v) {
                file.setCurrentVoice(v);
                // Every voice repeats the clef, key and time signs. The horn has one flat and the
                // drums no key.
                ASSERT_EQ(file.appendClefSign(staff == 0 ? kTreble : CScoreClef{3, 3, 1}, true), kOk);
                ASSERT_EQ(file.appendKeySign(staff == 0 ? -1 : 0, true), kOk);
                ASSERT_EQ(file.appendTimeSign(&meter), kOk);
                if (staff == 1) {
                    // Keys 36 (mapped already), 38 and 42 twice.
                    ASSERT_EQ(file.appendChord(note("quarter", 480, {{"C2"}, {"D2"}})), kOk);
                    // F sharp 2 is written twice, and the drum map is expected to hold key 42 only
                    // once.
                    ASSERT_EQ(file.appendChord(note("quarter", 480, {{"F2", "+1"}})), kOk);
                    ASSERT_EQ(file.appendChord(note("quarter", 480, {{"F2", "+1"}})), kOk);
                } else if (v == 1) {
                    ASSERT_EQ(file.appendRest(rest("quarter", 480)), kOk);
                    // The second voice opens with a rest, and its first chord is E4 in the first
                    // system and G4 in the second.
                    ASSERT_EQ(file.appendChord(note("half", 960, {{s == 0 ? "E4" : "G4"}})), kOk);
                } else {
                    ASSERT_EQ(file.appendChord(note("quarter", 480, {{"C5"}, {"E5"}})), kOk);
                    // The first voice holds a quarter and a triplet eighth (480 + 160 ticks) only
                    // in the first system, which makes the opening bar short.
                    if (s == 0) {
                        ASSERT_EQ(file.appendChord(richEvent()), kOk);
                    }
                }
                // Each voice ends with a barline of code 0 in the first system and code 2 in the
                // second.
                ASSERT_EQ(file.appendBarline(s == 0 ? 0 : 2), kOk);
            }
        }
    }
    // The cursor is reset before the systems are appended, as in roundTrip.
    file.resetCursor();
    ASSERT_EQ(file.appendSystems(), kOk);
}

TEST(VxmlReaderScoreTest, WrittenScoreSetsUpItsLayoutsAndSystemTree) {
    CVxmlFile writer;
    writeScore(writer);
    // The test stops here if an ASSERT inside writeScore failed, because the score would be
    // incomplete.
    ASSERT_FALSE(HasFatalFailure());
    TempFolder folder;
    const fs::path target = folder.path() / "score.tvrx";
    // Unlike loadScore, this path writes with writeFile and opens the file with getProps.
    ASSERT_EQ(writer.writeFile(target), kOk);

    CVxmlFile file;
    ASSERT_EQ(file.getProps(target), kOk);
    int count = 0;
    ASSERT_EQ(file.getLayoutStaffNum(&count, nullptr), kOk);
    ASSERT_EQ(file.setupScore(), kOk);
    // Layouts are named Stv1 and Stv2 by their position, whatever the staff names are.
    ASSERT_EQ(file.staffLayouts.size(), 2u);
    const CVxmlStaffLayout& horn = file.staffLayouts[0];
    EXPECT_EQ(horn.description, "Stv1");
    EXPECT_EQ(horn.defaultClef, "treble");
    EXPECT_EQ(horn.notelines, "5");
    EXPECT_EQ(horn.barlineFrom, 3);
    EXPECT_EQ(horn.barlineTo, 7);
    EXPECT_EQ(horn.instrumentName, "Horn");
    EXPECT_EQ(horn.instrumentNameW, u"Horn");
    EXPECT_EQ(horn.abbreviation, "Hn.");
    EXPECT_EQ(horn.program, 60);
    EXPECT_EQ(horn.volume, 74);
    EXPECT_EQ(horn.transpose, -7);
    EXPECT_EQ(horn.preferredChannel, 3);
    EXPECT_EQ(horn.percussion, 0);
    const CVxmlStaffLayout& drums = file.staffLayouts[1];
    EXPECT_EQ(drums.description, "Stv2");
    EXPECT_EQ(drums.defaultClef, "P3");
    EXPECT_EQ(drums.notelines, "_______|___");
    EXPECT_EQ(drums.percussion, 1);
    ASSERT_EQ(drums.drumMapCount(), 1);
    EXPECT_EQ(drums.drumMap[0].sourceKey, 36);
    EXPECT_EQ(drums.drumMap[0].targetKey, 35);

    ASSERT_EQ(file.getSystemCount(), 2);
    EXPECT_EQ(file.getSystemTempo(0), 90);
    EXPECT_EQ(file.getSystemTempo(1), 72);
    EXPECT_EQ(file.getSystemBeamGrouping(0), 1);
    // Only the first system resets bar numbering, and the second system's nAdd is expected to be
    // 2.
    EXPECT_EQ(file.getSystemBarNumbering(0)->reset, 1);
    EXPECT_EQ(file.getSystemBarNumbering(1)->reset, 0);
    EXPECT_EQ(file.getSystemBarNumbering(1)->nAdd, 2);
    EXPECT_EQ(file.getVoiceCount(0, 0), 2);
    EXPECT_EQ(file.getVoiceCount(1, 0), 3);
    EXPECT_EQ(file.getVoiceCount(1, 1), 1);
    // The three voices of the horn staff in system 1 are expected to have stem directions 1, 2 and
    // 1, while the lone drum voice has 0.
    EXPECT_EQ(file.getVoiceStemDir(1, 0, 0), 1);
    EXPECT_EQ(file.getVoiceStemDir(1, 0, 1), 2);
    EXPECT_EQ(file.getVoiceStemDir(1, 0, 2), 1);
    EXPECT_EQ(file.getVoiceStemDir(0, 1, 0), 0);
    EXPECT_EQ(file.staffAt(1, 1)->layoutName, "Stv2");
    EXPECT_EQ(file.getStaffTimeSig(1, 0)->beats, 3);
    std::string layoutName;
    EXPECT_EQ(CVxmlFile::getStaffLayoutAttr(file.getStaffNode(1, 1), layoutName), kOk);
    EXPECT_EQ(layoutName, "Stv2");
    // A node that is not a staff is refused with kErrIndex, and the name read before stays "Stv2".
    EXPECT_EQ(CVxmlFile::getStaffLayoutAttr(file.getNoteObjectsNode(1, 1, 0), layoutName), kErrIndex);

    // Reads the clef, key and first-bar signs of every staff, and sets the first system's bar
    // numbering for a pickup.
    ASSERT_EQ(file.readStaffStart(), kOk);
    EXPECT_TRUE(file.getStaffClef(0, 0)->sameAs(kTreble));
    EXPECT_TRUE(file.getStaffClef(0, 1)->sameAs(CScoreClef{3, 3, 1}));
    EXPECT_EQ(*file.getStaffKey(0, 0), -1);
    EXPECT_EQ(file.getSystemBarNumbering(0)->nAdd, -1);  // a bar of one quarter opens the score
    EXPECT_EQ(file.getSystemBarNumbering(0)->continuation, 1);

    const std::vector<CScoreEvent> opening = walkVoice(file, 0, 0, 0);
    ASSERT_EQ(opening.size(), 2u);
    // The triplet eighth starts after the 480-tick quarter.
    EXPECT_EQ(opening[1].start, 480);
    EXPECT_EQ(describe(opening[1]),
              "chord d=160 b=1/8 t=3:2 h=F6+1!1~b,A6~b tie=1 beam=1 art=2/2 dyn=44/2/0 ly=1:la orn=1/1/6 "
              "tx=espr./Times New Roman/13//1@0 slur=2 wedge=-9/2/2/0:90 volta=6/1./2/10 br=-/0/3");

    // Voice ticks run on from one system to the next.
    const std::vector<CScoreEvent> first = walkVoice(file, 0, 0, 1);
    // This second walk carries its start tick over from the first system's voice 1, which ended at
    // 1440.
    const std::vector<CScoreEvent> second = walkVoice(file, 1, 0, 1);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[1].start, 480);
    EXPECT_EQ(second[0].start, 1440);
    // The G4 written in the second system is expected back one octave up, as G5.
    EXPECT_EQ(describe(second[1]), "chord d=960 b=1/2 h=G5");
}

TEST(VxmlReaderScoreTest, VoiceCountsTuneUpChordsAndDrumKeysFollowTheLayoutNames) {
    CVxmlFile writer;
    writeScore(writer);
    ASSERT_FALSE(HasFatalFailure());
    TempFolder folder;
    CVxmlFile file;
    // This test loads through loadScore, whereas the tree test reads the file that writeFile
    // produced.
    ASSERT_EQ(loadScore(file, serialise(writer), folder), kOk);

    const struct {
        int layout;
        int code;
        int voices;
    } counts[] = {{0, kOk, 3}, {1, kOk, 1}, {2, kErrIndex, 0}, {-1, kErrIndex, 0}};
    for (const auto& c : counts) {
        int voices = -5;
        EXPECT_EQ(file.getVoiceNumOfStaff(c.layout, &voices), c.code) << c.layout;
        EXPECT_EQ(voices, c.voices) << c.layout;
    }

    // The first chord of each voice: voice 2 begins with a rest, voice 3 exists only
    // in the second system.
    const struct {
        int layout;
        int voice;
        int code;
        const char* chord;
    } chords[] = {
        {0, 0, kOk, "chord d=480 b=1/4 h=C6,E6"},
        {0, 1, kOk, "chord d=960 b=1/2 h=E5"},
        {0, 2, kOk, "chord d=480 b=1/4 h=C6,E6"},
        {0, 3, kErrNotPresent, ""},
        {1, 0, kOk, "chord d=480 b=1/4 h=C3,D3"},
        {5, 0, kErrNotPresent, ""},
    };
    for (const auto& c : chords) {
        CScoreEvent event;
        EXPECT_EQ(file.getFirstEinstChord(c.layout, c.voice, event), c.code) << c.layout << "/" << c.voice;
        if (c.code == kOk) {
            EXPECT_EQ(describe(event), c.chord) << c.layout << "/" << c.voice;
        }
    }
    EXPECT_EQ(file.getCurrentSystem(), -1);  // the cursor is left as it was

    // Takes a system and a layout name and gives the staff index. An unknown name or a system past
    // the end gives -1.
    EXPECT_EQ(file.findStaffByLayout(1, "Stv2"), 1);
    EXPECT_EQ(file.findStaffByLayout(1, "Stv9"), -1);
    EXPECT_EQ(file.findStaffByLayout(7, "Stv1"), -1);

    // Keys 36 (C3, mapped to 35 already), 38 (D3) and 42 (F#3) in both systems.
    ASSERT_EQ(file.collectDrumKeys("Stv2", 1), kOk);
    std::vector<std::pair<int, int>> map;
    for (const CDrumMapEntry& e : file.staffLayouts[1].drumMap) map.emplace_back(e.sourceKey, e.targetKey);
    EXPECT_EQ(map, (std::vector<std::pair<int, int>>{{36, 35}, {38, 38}, {42, 42}}));
    // A second pass finds only keys already in the map, so the count stays at 3.
    ASSERT_EQ(file.collectDrumKeys("Stv2", 1), kOk);  // nothing new the second time
    EXPECT_EQ(file.staffLayouts[1].drumMapCount(), 3);
    // Layout index 2 does not exist and gives kErrIndex.
    EXPECT_EQ(file.collectDrumKeys("Stv2", 2), kErrIndex);
    // A name that no staff uses gives kOk and adds nothing, here to layout 0.
    ASSERT_EQ(file.collectDrumKeys("Nobody", 0), kOk);
    EXPECT_EQ(file.staffLayouts[0].drumMapCount(), 0);
}

// The elements every writer gives a staff layout: a file without one is
// damaged and says so (-300), and a layout read before stays as it was.
TEST(VxmlReaderScoreTest, AStaffLayoutWithoutARequiredElementIsDamaged) {
    // The undamaged one-staff score is the template. Each case swaps a single fragment of it, and
    // an empty replacement deletes the element.
    const std::string good = scoreXml("");
    const std::string percussion =
        "<sound percussion=\"true\" instr=\"0\" volume=\"74\"><outputAssignment>"
        "<map from=\"36\" to=\"35\"/></outputAssignment></sound>";
    const std::string sound = "<sound instr=\"0\" volume=\"74\"/>";
    const struct {
        const char* what;
        std::string from, to;
    } cases[] = {
        {"no notation", "<notation defaultClef=\"treble\"><barlines from=\"3\" to=\"7\"/></notation>", ""},
        {"no barlines", "<barlines from=\"3\" to=\"7\"/>", ""},
        {"no instrument", "<instrument name=\"\" abbrev=\"\"/>", ""},
        {"no sound", sound, ""},
        {"a map without its target", sound, "<sound percussion=\"true\"><outputAssignment><map from=\"36\"/>"
                                            "</outputAssignment></sound>"},
    };
    TempFolder folder;
    CVxmlFile read;
    // This reader keeps a good layout 0, which the failed re-reads below must not overwrite.
    ASSERT_EQ(loadScore(read, good, folder), kOk);
    {
        // A drum map read whole.
        std::string xml = good;
        // The control case: with a complete map, the drum map loads with one entry.
        xml.replace(xml.find(sound), sound.size(), percussion);
        CVxmlFile drums;
        ASSERT_EQ(loadScore(drums, xml, folder), kOk);
        ASSERT_EQ(drums.staffLayouts[0].drumMapCount(), 1);
    }
    // A value that is not in the file, so the checks can show that a failed readStaffLayout leaves
    // the old record as it was.
    read.staffLayouts[0].instrumentName = "Horn";
    for (const auto& c : cases) {
        std::string xml = good;
        const std::size_t at = xml.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        xml.replace(at, c.from.size(), c.to);
        CVxmlFile damaged;
        // Loading stops at setupScore with kErrIndex, but the layout nodes can still be fetched
        // below.
        EXPECT_EQ(loadScore(damaged, xml, folder), kErrIndex) << c.what;
        std::vector<xmlNodePtr> nodes;
        int count = 0;
        ASSERT_EQ(damaged.getLayoutStaffNum(&count, &nodes), kOk) << c.what;
        // The damaged node is read into the good reader's slot 0, and the read must fail before it
        // changes any field.
        EXPECT_EQ(read.readStaffLayout(nodes[0], 0), kErrIndex) << c.what;
        EXPECT_EQ(read.staffLayouts[0].description, "Stv1") << c.what;
        EXPECT_EQ(read.staffLayouts[0].instrumentName, "Horn") << c.what;
    }
}

TEST(VxmlReaderScoreTest, FixtureScoresReadAsFarAsTheyGo) {
    CVxmlFile file;
    ASSERT_EQ(file.getProps(kData / "score10.tvrx"), kOk);
    int count = 0;
    ASSERT_EQ(file.getLayoutStaffNum(&count, nullptr), kOk);
    ASSERT_EQ(file.setupScore(), kOk);
    EXPECT_EQ(file.staffLayouts[1].instrumentName, "Bass");
    EXPECT_EQ(file.staffLayouts[1].preferredChannel, 1);
    EXPECT_EQ(file.staffLayouts[0].program, 52);
    ASSERT_EQ(file.readStaffStart(), kOk);
    EXPECT_EQ(file.getSystemBarNumbering(0)->nAdd, 0);  // a full first bar
    const std::vector<CScoreEvent> events = walkVoice(file, 0, 0, 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(describe(events[0]), "chord d=1920 b=1/1 h=C5");
    // Bits 8 to 15 of the first midi word are expected to be 60 for this whole note.
    EXPECT_EQ(events[0].midi[0] >> 8 & 0xFF, 60u);
    // A layout no staff names: no voices, no tune-up chord.
    int voices = -1;
    // Layout 1 is named by no staff in this fixture, so it has 0 voices and no first chord.
    EXPECT_EQ(file.getVoiceNumOfStaff(1, &voices), kOk);
    EXPECT_EQ(voices, 0);
    CScoreEvent event;
    EXPECT_EQ(file.getFirstEinstChord(1, 0, event), kErrNotPresent);

    CVxmlFile empty;
    ASSERT_EQ(empty.getProps(kData / "score20.tvrx"), kOk);
    ASSERT_EQ(empty.getLayoutStaffNum(&count, nullptr), kOk);
    // A staff layout without its notation, instrument and sound is damaged;
    // the record keeps its defaults.
    EXPECT_EQ(empty.setupScore(), kErrIndex);
    EXPECT_EQ(empty.staffLayouts[0].description, "");
    EXPECT_EQ(empty.staffLayouts[0].volume, 74);
}

// ---------------------------------------------------------------------------------------------
// Pickup, beams, accidentals

// A staff starts with the signs that stand before its first note; a sign
// after it is a change (the key of C writes no sign of its own, so a later
// key must not become the start's).
TEST(VxmlReaderRulesTest, OnlySignsBeforeTheFirstNoteAreTheStaffsStart) {
    const std::string quarter = "<chord><duration base=\"1/4\"/><heads><head pitch=\"c5\"/></heads></chord>";
    const std::string bar = quarter + quarter + quarter + quarter + "<barline type=\"single\"/>";
    TempFolder folder;
    CVxmlFile file;
    // The first bar is all treble clef, key of C and common time. The bass clef, two flats and 3/4
    // that come after it must not become the staff's start.
    ASSERT_EQ(loadScore(file,
                        scoreXml("<clefSign clef=\"treble\"/>" + bar +
                                 "<clefSign clef=\"bass\"/><keySign fifths=\"-2\"/><timeSign time=\"3/4\"/>" + bar),
                        folder),
              kOk);
    ASSERT_EQ(file.readStaffStart(), kOk);
    EXPECT_TRUE(file.getStaffClef(0, 0)->sameAs(kTreble));
    EXPECT_EQ(*file.getStaffKey(0, 0), 0);
    EXPECT_EQ(file.getStaffTimeSig(0, 0)->beats, 4);
}

// Each case gives the note objects, the staff's default time and whether a pickup is expected. A
// pickup reads as nAdd -1 with continuation 1, and anything else as 0 and 0.
TEST(VxmlReaderRulesTest, AShortFirstBarIsAPickup) {
    const std::string quarter = "<chord><duration base=\"1/4\"/><heads><head pitch=\"c5\"/></heads></chord>";
    const std::string bar = "<barline type=\"single\"/>";
    const struct {
        const char* what;
        std::string objects;
        const char* time;
        bool pickup;
    } cases[] = {
        {"one quarter of 4/4", quarter + bar + quarter, "C", true},
        {"a full bar", quarter + quarter + quarter + quarter + bar, "C", false},
        {"two quarters of 3/4 after the signs",
         "<clefSign clef=\"bass\"/><timeSign time=\"3/4\"/>" + quarter + quarter + bar, "C", true},
        {"a bar rest", "<rest><duration base=\"1\"/></rest>" + bar, "3/4", false},
        {"a single bar without barline", quarter, "C", false},
        {"nothing before the barline", bar + quarter, "C", false},
        {"an unmetered bar", quarter + bar, "infinite", false},
        {"eight 256ths fill a 32nd",
         quarter + quarter + quarter + [] {
             // A 256th is 7.5 ticks at 480 to the quarter, so the eight make 60. Adding 1440 + 60
             // + 60 + 120 + 240 must give exactly 1920 for the bar to count as full.
             std::string notes;
             for (int i = 0; i < 8; ++i) {
                 notes += "<chord><duration base=\"1/256\"/><heads><head pitch=\"c5\"/></heads></chord>";
             }
             return notes;
         }() + "<rest><duration base=\"1/32\"/></rest><rest><duration base=\"1/16\"/></rest>" +
             "<rest><duration base=\"1/8\"/></rest>" + bar,
         "C", false},
        {"a grace note counts nothing",
         "<chord><duration base=\"1/8\" noDuration=\"true\"/><heads><head pitch=\"c5\"/></heads></chord>" + quarter +
             quarter + "<rest><duration base=\"1/2\"/></rest>" + bar,
         "C", false},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        CVxmlFile file;
        ASSERT_EQ(loadScore(file, scoreXml(c.objects, c.time), folder), kOk) << c.what;
        ASSERT_EQ(file.readStaffStart(), kOk) << c.what;
        EXPECT_EQ(file.getSystemBarNumbering(0)->nAdd, c.pickup ? -1 : 0) << c.what;
        EXPECT_EQ(file.getSystemBarNumbering(0)->continuation, c.pickup ? 1 : 0) << c.what;
    }
    // The count leaves the tuplet rounding where the conversion starts it.
    TempFolder folder;
    CVxmlFile file;
    ASSERT_EQ(loadScore(file,
                        scoreXml("<chord><duration base=\"1/8\"><tuplet count=\"3\"/></duration><heads><head "
                                 "pitch=\"c5\"/></heads></chord>" + bar),
                        folder),
              kOk);
    ASSERT_EQ(file.readStaffStart(), kOk);
    // A triplet eighth is counted to find the pickup, yet truncateNext must still be false
    // afterwards.
    EXPECT_FALSE(file.tupletRounding.truncateNext);
}

TEST(VxmlReaderRulesTest, BeamsFollowTheBeatsAndTheForcedAndSplitGroups) {
    const auto eighth = [](const char* beam = nullptr) {
        return std::string("<chord><duration base=\"1/8\"/>") +
               (beam ? std::string("<beam group=\"") + beam + "\"/>" : "") + "<heads><head pitch=\"c5\"/></heads></chord>";
    };
    // A quarter and an eighth rest are the two non-beamable objects the cases use to close a
    // group.
    const std::string quarter = "<chord><duration base=\"1/4\"/><heads><head pitch=\"c5\"/></heads></chord>";
    const std::string eighthRest = "<rest><duration base=\"1/8\"/></rest>";
    // The grace chord's noDuration takes no beat time, so the group around it stays open.
    const std::string grace =
        "<chord><duration base=\"1/16\" noDuration=\"true\"/><heads><head pitch=\"c5\"/></heads></chord>";
    // Beam words after the running group, low three bits: 1 begin, 2 continue, 4 closed.
    const struct {
        const char* what;
        std::string objects;
        const char* time;
        int grouping;
        // The expected low three beam bits for each event in order; 0 marks an event with none of
        // them.
        std::vector<int> beams;
    } cases[] = {
        {"eighths pair by beat", eighth() + eighth() + eighth() + eighth(), "C", 1, {1, 2, 1, 2}},
        {"a quarter closes the group", eighth() + eighth() + quarter + eighth(), "C", 1, {1, 2, 4, 1}},
        {"a rest closes the group", eighth() + eighthRest + eighth() + eighth(), "C", 1, {1, 4, 1, 2}},
        {"a grace note leaves it open", eighth() + grace + eighth(), "C", 1, {1, 0, 2}},
        {"compound meter groups three", eighth() + eighth() + eighth() + eighth(), "6/8", 1, {1, 2, 2, 1}},
        {"a forced beam crosses the beat", eighth() + eighth() + eighth("force") + eighth(), "C", 1, {1, 2, 2, 1}},
        {"a split ends the group", eighth("force") + eighth("split") + eighth() + eighth(), "C", 1, {1, 4, 1, 2}},
        {"a split ends a group forced across the beat",
         eighth("force") + eighth("force") + eighth("force") + eighth("split"), "C", 1, {1, 2, 2, 4}},
        {"an offbeat eighth stays alone in its beat", eighthRest + eighth() + eighth() + eighth(), "C", 1,
         {0, 1, 1, 2}},
        {"without grouping only forced beams", eighth("force") + eighth("force") + eighth() + eighth("force"), "C", 0,
         {1, 2, 4, 1}},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        CVxmlFile file;
        ASSERT_EQ(loadScore(file, scoreXml(c.objects, c.time), folder), kOk) << c.what;
        // Overrides the grouping of 1 that scoreXml writes, after loading and before the walk
        // computes the beams.
        file.systems[0].beamGrouping = c.grouping;
        std::vector<int> beams;
        // Only bits 1, 2 and 4 are kept, so higher beam words such as those for grace notes do not
        // show.
        for (const CScoreEvent& e : walkVoice(file, 0, 0, 0)) beams.push_back(e.beam & 7);
        EXPECT_EQ(beams, c.beams) << c.what;
    }
}

TEST(VxmlReaderRulesTest, AccidentalTableHoldsTheKeyAndTheBarsAlterations) {
    TempFolder folder;
    CVxmlFile file;
    ASSERT_EQ(loadScore(file, scoreXml(""), folder), kOk);
    file.setCursor(0, 0, 0);
    // With two sharps, every F and C reads as sharp in every octave.
    file.resetAccidentals(2);  // F#, C#
    // A B flat, an F natural against the key and a plain G, all stored as accidentals seen in the
    // bar.
    CScoreEvent flats = note("quarter", 480, {{"B5", "-1"}, {"F5", "**", 0}, {"G5"}});
    CScoreEvent restEvent = rest("quarter", 480);
    ASSERT_EQ(file.storeAccidentals(flats), kOk);
    // A rest has no heads, so storing it changes nothing.
    ASSERT_EQ(file.storeAccidentals(restEvent), kOk);
    const struct {
        const char* pitch;
        int code;
        int value;
    } cases[] = {
        {"c5", kOk, 1},   {"C2", kOk, 1},  // the key's sharp in every octave
        {"b5", kOk, -1},  {"B4", kOk, 0},  // the flat only in its octave
        {"f5", kOk, 0},                    // a natural cancels the key's sharp
        {"f4", kOk, 1},   {"g5", kOk, 0},  // a head without alteration or accidental stores nothing
        {"h5", kErrNotPresent, -9}, {"c", kErrNotPresent, -9}, {"cX", kErrNotPresent, -9},
    };
    // The lookup accepts upper- and lower-case letters. A bad letter, a missing octave or a bad
    // octave gives kErrNotPresent and leaves the value at -9.
    for (const auto& c : cases) {
        int value = -9;
        EXPECT_EQ(file.getAccidental(c.pitch, &value), c.code) << c.pitch;
        EXPECT_EQ(value, c.value) << c.pitch;
    }
    int value = -9;
    // Trailing arguments that point at a voice or staff the score does not have give
    // kErrNotPresent, for both the lookup and the store.
    EXPECT_EQ(file.getAccidental("c5", &value, 0, 0, 1), kErrNotPresent);
    EXPECT_EQ(file.storeAccidentals(flats, 0, 3, 0), kErrNotPresent);
    file.resetCursor();
    // After resetCursor, a lookup that uses the cursor finds no voice and gives kErrNotPresent.
    EXPECT_EQ(file.getAccidental("c5", &value), kErrNotPresent);
}

// ---------------------------------------------------------------------------------------------
// Broken documents and documents that lie

// Reads everything a host and a conversion would; each step returns a code and
// every result it gives is one that can be used.
void readEverything(const std::string& xml, const std::string& what) {
    TempFolder folder;
    CVxmlFile file;
    const int rc = loadScore(file, xml, folder);
    // Every code must be zero or below, and a document that fails to load ends the check here.
    ASSERT_LE(rc, 0) << what;
    if (rc != kOk) return;
    EXPECT_LE(file.readStaffStart(), 0) << what;
    for (int layout = 0; layout < static_cast<int>(file.staffLayouts.size()); ++layout) {
        int voices = 0;
        EXPECT_EQ(file.getVoiceNumOfStaff(layout, &voices), kOk) << what;
        // The loop runs to voices inclusive, so each layout is also asked for the first chord of
        // one voice past its count.
        for (int v = 0; v <= voices; ++v) {
            CScoreEvent event;
            EXPECT_LE(file.getFirstEinstChord(layout, v, event), 0) << what;
            // Even a failed lookup must leave the event with no more than kMaxHeads heads.
            EXPECT_LE(event.headCount, kMaxHeads) << what;
        }
        // Each layout collects drum keys under its own description.
        EXPECT_LE(file.collectDrumKeys(file.staffLayouts[static_cast<std::size_t>(layout)].description, layout), 0)
            << what;
    }
    for (int s = 0; s < file.getSystemCount(); ++s) {
        // Even a tempo that lies, such as -5, must read as at least 1.
        EXPECT_GE(file.getSystemTempo(s), 1) << what;
        for (int staff = 0; staff < file.systems[static_cast<std::size_t>(s)].itemCount(); ++staff) {
            for (int v = 0; v < file.getVoiceCount(s, staff); ++v) {
                int code = kOk;
                // The walk's code is checked after the loop, so events read before a failure are
                // checked too.
                for (const CScoreEvent& e : walkVoice(file, s, staff, v, &code)) {
                    EXPECT_GE(e.duration, 0) << what;
                    EXPECT_LE(e.headCount, kMaxHeads) << what;
                    // Two pitch characters per head must stay true even for heads that were read
                    // from bad text.
                    EXPECT_EQ(e.pitches.size(), static_cast<std::size_t>(2 * e.headCount)) << what;
                }
                EXPECT_LE(code, 0) << what;
            }
        }
    }
}

TEST(VxmlReaderMutationTest, BrokenAndLyingDocumentsGiveCodesOrSoundResults) {
    CVxmlFile writer;
    writeScore(writer);
    ASSERT_FALSE(HasFatalFailure());
    const std::string base = serialise(writer);
    // The unchanged score must read through every step before any change is made.
    ASSERT_NO_FATAL_FAILURE(readEverything(base, "as written"));

    // Lies: attribute values no writer gives.
    const std::vector<std::pair<std::string, std::string>> lies = {
        {"base=\"1/4\"", "base=\"0\""},
        {"base=\"1/4\"", "base=\"-3\""},
        {"base=\"1/4\"", "base=\"2147483647\""},
        {"base=\"1/2\"", "base=\"1/2\" dots=\"100000\""},
        {"base=\"1/4\"", "base=\"1/4\" noDuration=\"true\""},
        {"<duration base=\"1/4\"/>", "<duration base=\"1/4\"><tuplet count=\"99999\"/></duration>"},
        {"<duration base=\"1/4\"/>", "<duration base=\"1/4\"><tuplet count=\"-4\" prolong=\"true\"/></duration>"},
        {"<duration base=\"1/4\"/>", "<duration base=\"1/4\"><tuplet count=\"127\" prolong=\"true\" tripartite=\"true\"/></duration>"},
        {"fifths=\"-1\"", "fifths=\"120\""},
        {"defaultTime=\"C\"", "defaultTime=\"0/0\""},
        {"defaultTime=\"3/4\"", "defaultTime=\"99999/4\""},
        {"time=\"3/4\"", "time=\"infinite\""},
        {"layout=\"Stv2\"", "layout=\"Stv1\""},
        {"layout=\"Stv1\"", "layout=\"\""},
        {"clef=\"treble\"", "clef=\"\""},
        {"pitch=\"C6\"", "pitch=\"C\""},
        {"pitch=\"C6\"", "pitch=\"c99\""},
        {"tempo=\"90\"", "tempo=\"-5\""},
        {"nAdd=\"2\"", "nAdd=\"-2147483648\""},
        {"from=\"36\"", "from=\"99999\""},
        {"<heads>", "<heads><head pitch=\"c5\"><alter step=\"-2147483648\" display=\"force\"/><tie begin=\"true\"/></head>"},
        {"<heads>", "<drawObjects><drawObj><slur/><basic noteRange=\"-2147483648\"/></drawObj>"
                    "<drawObj><wedge x1=\"nan\" x2=\"1e308\" span=\"inf\"/><basic noteRange=\"x\"/></drawObj>"
                    "<drawObj><text x=\"-1e300\" y=\"\"><font height=\"2147483647\"/><content>\xC3\x88</content></text></drawObj>"
                    "</drawObjects><heads>"},
        {"<heads>", "<lyric><verse verseNumber=\"-7\"/></lyric><heads>"},
    };
    for (const auto& [from, to] : lies) {
        std::string xml = base;
        // The search goes on after the inserted text, so a replacement that still contains the
        // pattern, such as base="1/2" with dots, is not matched again.
        for (std::size_t at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size())) {
            xml.replace(at, from.size(), to);
        }
        ASSERT_NO_FATAL_FAILURE(readEverything(xml, to));
    }

    // Elements dropped: each element name in turn loses its first occurrence.
    for (const char* name : {"layout", "staves", "staffLayout", "systems", "system", "staff", "voices", "voice",
                             "noteObjects", "duration", "heads", "head", "barCount", "sound", "notation",
                             "barlines", "instrument", "map"}) {
        std::string xml = base;
        const std::string open = std::string("<") + name;
        // "<name>" is tried before "<name ", so "<staff" never matches "<staffLayout" and
        // "<staves" is found only as itself.
        const std::size_t at = xml.find(open + ">") != std::string::npos ? xml.find(open + ">") : xml.find(open + " ");
        // A name that does not appear in the score is skipped.
        if (at == std::string::npos) continue;
        const std::string close = std::string("</") + name + ">";
        const std::size_t selfClose = xml.find("/>", at);
        const std::size_t tagEnd = xml.find('>', at);
        std::size_t end = xml.find(close, at);
        // If the first "/>" after the open tag is that tag's own end, only the self-closing tag is
        // removed. Otherwise the text through the closing tag is removed.
        end = selfClose != std::string::npos && selfClose + 1 == tagEnd ? tagEnd + 1 : end + close.size();
        xml.erase(at, end - at);
        ASSERT_NO_FATAL_FAILURE(readEverything(xml, std::string("without ") + name));
    }

    // Truncated at every 97th byte, and bytes overwritten.
    for (std::size_t length = 0; length < base.size(); length += 97) {
        ASSERT_NO_FATAL_FAILURE(readEverything(base.substr(0, length), "cut at " + std::to_string(length)));
    }
    // From byte 150 on, every 131st byte is replaced in turn by four characters that break tags,
    // quotes, numbers or names.
    for (std::size_t at = 150; at < base.size(); at += 131) {
        for (const char byte : {'<', '"', '0', 'x'}) {
            std::string xml = base;
            xml[at] = byte;
            ASSERT_NO_FATAL_FAILURE(readEverything(xml, "byte at " + std::to_string(at)));
        }
    }
}

}  // namespace
