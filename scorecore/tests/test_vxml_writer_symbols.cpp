// The TvrXML writer's chords and the symbols attached to them.
#include "scorecore/tvrxml_vocab.h"
#include "scorecore/vxml_writer.h"
#include "vxml_writer_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace scorecore;
using namespace scorecore::testing;

// The table pairs each event's stem word, beam value and notation staff with the attributes its
// chord must carry, in append order; "(none)" marks a missing element or attribute.
TEST_F(VxmlWriterTest, ChordStemBeamAndDisplayFollowTheEventWords) {
    addSystem();
    const struct {
        uint32_t kind;
        uint32_t stem;
        int32_t beam;
        int32_t notationStaff;
        const char* dir;
        const char* tremolo;
        const char* group;
        const char* small;
        const char* notation;
    } cases[] = {
        {0, 0, 0, 0, "(none)", "(none)", "(none)", "(none)", "(none)"},
        {0, 1, 1, 0, "up", "(none)", "force", "(none)", "(none)"},
        {0, 2 | 8, 4, 1, "down", "2", "split", "(none)", "up"},
        {0, 4, 2, 2, "(none)", "1", "force", "(none)", "down"},
        {0, 64, 16, 0, "(none)", "5", "force", "(none)", "(none)"},
        {kKindGrace, 1 | 4, 0, 0, "up", "1", "split", "true", "(none)"},  // slashed grace: one stroke
        {kKindGrace, 16, 1, 0, "(none)", "3", "force", "true", "(none)"},
        {kKindSmall, 0, 0, 0, "(none)", "(none)", "(none)", "true", "(none)"},
    };
    // Every case starts from the same eighth-note C5, so only the kind, stem, beam and
    // notation-staff words differ between the written chords.
    for (const auto& c : cases) {
        CScoreEvent event = note("eighth", 240, {{"C5"}});
        // Kind 0 keeps the kind that note() gives, so only grace and small cases call setKind.
        if (c.kind != 0) event.setKind(c.kind);
        event.stem = c.stem;
        event.beam = c.beam;
        event.notationStaff = c.notationStaff;
        ASSERT_EQ(file.appendChord(event), kOk);
    }
    // These two chords produce no chord element at all, so the node count below still equals the
    // number of table rows.
    ASSERT_EQ(file.appendChord(note("", 240, {{"C5"}})), kOk);  // no type: nothing
    ASSERT_EQ(file.appendChord(note("quarter", 480, {})), kOk);  // no heads: nothing
    finish();
    const std::vector<xmlNodePtr> chords = select(file, "//chord");
    ASSERT_EQ(chords.size(), std::size(cases));
    for (std::size_t i = 0; i < chords.size(); ++i) {
        const auto& c = cases[i];
        // Returns null when the chord has no child of that name, so a missing element can be told
        // apart from a missing attribute.
        const auto child = [&](const char* name) {
            xmlNodePtr node = nullptr;
            return xmldomGetChild(chords[i], name, &node) == kOk ? node : nullptr;
        };
        // A missing element gives the same "(none)" as the table, so the stem, beam and display
        // checks pass when the whole element is left out.
        const auto attrOrNone = [&](const char* element, const char* name) {
            xmlNodePtr node = child(element);
            return node != nullptr ? attrOf(node, name) : std::string("(none)");
        };
        EXPECT_EQ(attrOrNone("stem", "dir"), c.dir) << i;
        EXPECT_EQ(attrOrNone("stem", "tremoloBars"), c.tremolo) << i;
        EXPECT_EQ(attrOrNone("beam", "group"), c.group) << i;
        EXPECT_EQ(attrOrNone("display", "small"), c.small) << i;
        EXPECT_EQ(attrOrNone("display", "notationStaff"), c.notation) << i;
        // Only grace chords are written as taking no time; small chords keep their duration.
        EXPECT_EQ(attrOrNone("duration", "noDuration"), c.kind == kKindGrace ? "true" : "(none)") << i;
    }
}

// With two flats in the key, an alter element must appear only where the written accidental
// differs from the key or is forced.
TEST_F(VxmlWriterTest, HeadAlterShowsWhatTheStaffKeyDoesNotSay) {
    addSystem();
    ASSERT_EQ(file.appendKeySign(-2, true), kOk);  // B and E flat
    CScoreEvent chord = note("quarter", 480, {
                                                 {"B4", "-1", -1},  // flat the key gives: forced
                                                 {"A4", "-1", -1},  // flat of its own: step only
                                                 {"E5", "**", 0},   // natural: shown
                                                 {"F5", "+1", 0},   // natural on an altered head: no alter
                                                 {"C5", "**", -3},  // nothing
                                                 {"G5", "+1", 1},   // sharp the key does not give
                                             });
    // The editorial mark on the first accidental is what gives the B head's alter the display
    // "parenth".
    chord.accidentals[0].editorial = 1;
    // A tie that both starts and ends on the chord must reach every head, the hand-added seventh
    // head included.
    chord.setTie(kTieStart | kTieEnd);
    // The extra head is built from parts instead of through note(), with head shape 8, which must
    // come out as "triangle".
    ASSERT_TRUE(chord.appendHead(8) && chord.appendPitch("D5") && chord.appendAlter("**"));
    // appendHead does not raise headCount, so without this step the seventh head would not be
    // counted.
    ++chord.headCount;  // a triangle head
    ASSERT_EQ(file.appendChord(chord), kOk);
    finish();
    // Each head's pitch is written one octave above the input spelling: B4 becomes B5 and D5
    // becomes D6.
    EXPECT_EQ(attrs(file, "//head", "pitch"), (Texts{"B5", "A5", "E6", "F6", "C6", "G6", "D6"}));
    EXPECT_EQ(attrs(file, "//head", "shape"),
              (Texts{"(none)", "(none)", "(none)", "(none)", "(none)", "(none)", "triangle"}));
    EXPECT_EQ(attrs(file, "//head/alter", "step"), (Texts{"-1", "-1", "(none)", "1"}));
    EXPECT_EQ(attrs(file, "//head/alter", "display"), (Texts{"parenth", "(none)", "force", "(none)"}));
    EXPECT_EQ(attrs(file, "//head[alter]", "pitch"), (Texts{"B5", "A5", "E6", "G6"}));
    // Only the count of tie begin attributes is checked, one per head; their values are not.
    EXPECT_EQ(attrs(file, "//head/tie", "begin").size(), 7u);
    EXPECT_EQ(attrs(file, "//head/tie", "end"), Texts(7, "true"));
}

// ---------------------------------------------------------------------------------------
// Attached symbols

TEST_F(VxmlWriterTest, EachConvPropsBitGatesItsSymbols) {
    // One event carries one symbol of each of the seven kinds in the table below, so each
    // conversion bit can be tested against its own symbol.
    CScoreEvent event = note("quarter", 480, {{"E5"}});
    event.articulation = {5, 1};
    event.dynamic.code = 90;
    ASSERT_TRUE(event.appendWedge(crescendo(3, 1, 0)));
    ASSERT_TRUE(event.appendItem(CScoreEventItem{1, 1, 4, -1, kItemSlurStart}));
    ASSERT_TRUE(event.appendOrnament(ornament(4, 1)));
    CScoreLyric lyric;
    lyric.number = 1;
    lyric.text = "sing";
    ASSERT_TRUE(event.appendLyric(lyric));
    CScoreText words;
    words.text = "cresc.";
    ASSERT_TRUE(event.appendText(words));
    const struct {
        int bit;
        const char* xpath;
    } symbols[] = {
        {kConvArticulations, "chord/articulation[@type='normalAccent']"},
        {kConvDynamics, "chord/drawObjects/drawObj/text[content='f']"},
        {kConvWedges, "chord/drawObjects/drawObj/wedge"},
        {kConvSlurs, "chord/drawObjects/drawObj/slur"},
        {kConvTechnical, "chord/drawObjects/drawObj/text[content='w']"},
        {kConvLyrics, "chord/lyric/verse[@text='sing']"},
        {kConvWords, "chord/drawObjects/drawObj/text[content='cresc.']"},
    };
    // All bits set: the first system must hold every symbol.
    file.setConvProps(-1);
    addSystem();
    ASSERT_EQ(file.appendChord(event), kOk);
    for (const auto& s : symbols) {
        // Systems 2 to 8 each clear exactly one bit, in table order, so system off+2 is the one
        // written without symbols[off].bit.
        file.setConvProps(-1 & ~s.bit);
        addSystem();
        ASSERT_EQ(file.appendChord(event), kOk);
    }
    // With every bit cleared the ninth system is written with no symbols at all.
    file.setConvProps(0);
    addSystem();
    ASSERT_EQ(file.appendChord(event), kOk);
    finish();
    for (std::size_t off = 0; off < std::size(symbols); ++off) {
        for (const auto& s : symbols) {
            const std::string all = "//system[1]//" + std::string(s.xpath);
            const std::string without = "//system[" + std::to_string(off + 2) + "]//" + s.xpath;
            // Each XPath must match exactly one node in the first system, so a symbol written
            // twice also fails.
            EXPECT_EQ(select(file, all).size(), 1u) << s.xpath;
            // Clearing a bit must remove only its own symbol; the other six must still appear
            // once.
            EXPECT_EQ(select(file, without).size(), s.bit == symbols[off].bit ? 0u : 1u)
                << "bit " << symbols[off].bit << " off: " << s.xpath;
        }
    }
    // With no bits set no drawObjects or lyric element remains, yet the chord and its single head
    // are still written.
    EXPECT_TRUE(select(file, "//system[9]//drawObjects").empty());
    EXPECT_TRUE(select(file, "//system[9]//lyric").empty());
    EXPECT_EQ(select(file, "//system[9]//chord/heads/head").size(), 1u);
}

// Each label gives its first number, and a last number only when it holds a second, different
// number: "12" is one number and gives no last, and an empty label gives neither.
TEST_F(VxmlWriterTest, EndingLabelsGiveTheirFirstAndLastNumber) {
    addSystem();
    const struct {
        const char* label;
        bool leftDown;
        bool rightDown;
        const char* first;
        const char* last;
    } cases[] = {
        {"1.", true, true, "1", "(none)"},  {"1.-2.", true, false, "1", "2"},
        {"1, 2", false, true, "1", "2"},    {"1. 2. 3.", true, true, "1", "3"},
        {"12", true, true, "12", "(none)"}, {"", true, true, "(none)", "(none)"},
    };
    for (const auto& c : cases) {
        // The same range of 3 is passed to every ending, and that value is checked as each volta's
        // noteRange.
        ASSERT_EQ(file.appendChord(withEnding(note("quarter", 480, {{"C5"}}), c.label, 3, c.leftDown, c.rightDown)),
                  kOk);
    }
    finish();
    std::vector<xmlNodePtr> voltas = select(file, "//drawObj/volta");
    ASSERT_EQ(voltas.size(), std::size(cases));
    for (std::size_t i = 0; i < voltas.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(attrOf(voltas[i], "firstNumber"), c.first) << c.label;
        EXPECT_EQ(attrOf(voltas[i], "lastNumber"), c.last) << c.label;
        // leftBent and rightBent are written only as "false", when that side is not bent down; a
        // bent side leaves the attribute out.
        EXPECT_EQ(attrOf(voltas[i], "leftBent"), c.leftDown ? "(none)" : "false") << c.label;
        EXPECT_EQ(attrOf(voltas[i], "rightBent"), c.rightDown ? "(none)" : "false") << c.label;
        // Every volta starts at the same x1 of -1.5, whatever its label or bends.
        EXPECT_EQ(attrOf(voltas[i], "x1"), "-1.5");
    }
    EXPECT_EQ(attrs(file, "//drawObj[volta]/basic", "noteRange"), Texts(std::size(cases), "3"));
}

// The treble clef is set first so that the B4 head sits on the middle line, which the y values of
// the placed glyphs depend on.
TEST_F(VxmlWriterTest, OrnamentsWordsAndWedgesArePlacedByTheirRules) {
    addSystem();
    ASSERT_EQ(file.appendClefSign(kTreble, true), kOk);
    CScoreEvent event = note("quarter", 480, {{"B4"}});  // the middle line
    ASSERT_TRUE(event.appendOrnament(ornament(1, 1, 6)));  // trill with a sharp below it
    // This ornament adds no text object, so it does not appear among the six contents below.
    ASSERT_TRUE(event.appendOrnament(ornament(23, 1)));    // a wavy line has no glyph
    CScoreOrnament shifted = ornament(2, 2);
    // The shifted ornament takes a position of 90; shifts and offsets below appear as x in units
    // of 180, so -180 gives -1.000.
    shifted.position = 90;
    ASSERT_TRUE(event.appendOrnament(shifted));
    CScoreText placed;
    placed.text = "p dolce";
    placed.bold = 1;
    placed.height = 12;
    CScoreText positioned;
    positioned.text = "x";
    positioned.offsetX = -180;
    // Text set in the music font takes charSet 2 like the ornament and dynamic glyphs, while "p
    // dolce" has no charSet and is the only one with weight 700.
    positioned.face = std::string(kMusicFontFace);
    ASSERT_TRUE(event.appendText(placed) && event.appendText(positioned));
    // startOffset 18 and the end value of 360 give x1 0.100 and x2 2.000 on the same scale of 180.
    CScoreWedge diminuendo = crescendo(5, 1, 360);
    diminuendo.code = kWedgeDiminuendo;
    diminuendo.startOffset = 18;
    // The stop wedge must not add a wedge of its own: exactly one wedge element is expected.
    CScoreWedge stop = crescendo(0, 1, 0);
    stop.code = kWedgeStop;
    ASSERT_TRUE(event.appendWedge(diminuendo) && event.appendWedge(stop));
    event.dynamic = {-4, 1, 0.0f};  // sf above
    ASSERT_EQ(file.appendChord(event), kOk);
    // A rest with no symbols follows, and it must get no drawObjects from the chord before it.
    ASSERT_EQ(file.appendRest(rest("quarter", 480)), kOk);
    finish();
    std::vector<std::string> contents;
    for (xmlNodePtr node : select(file, "//chord//drawObj/text/content")) contents.push_back(xmldomNodeText(node));
    // The four music-font glyphs come first and the two words follow in the order they were added.
    EXPECT_EQ(contents, (Texts{"s", "t", "S", "l", "p dolce", "x"}));
    EXPECT_EQ(attrs(file, "//chord//drawObj/text", "x"), (Texts{"0", "0", "0", "0.500", "-8", "-1.000"}));
    EXPECT_EQ(attrs(file, "//chord//drawObj/text", "y"), (Texts{"-4.0", "-3.0", "4.5", "3.5", "-2.5", "-2.5"}));
    EXPECT_EQ(attrs(file, "//chord//drawObj/text/font", "height"), (Texts{"18", "18", "15", "18", "12", "10"}));
    EXPECT_EQ(attrs(file, "//chord//drawObj/text/font", "weight"),
              (Texts{"(none)", "(none)", "(none)", "(none)", "700", "(none)"}));
    EXPECT_EQ(attrs(file, "//chord//drawObj/text/font", "charSet"), (Texts{"2", "2", "2", "2", "(none)", "2"}));
    EXPECT_EQ(attrs(file, "//wedge", "x1"), Texts{"0.100"});
    EXPECT_EQ(attrs(file, "//wedge", "x2"), Texts{"2.000"});
    EXPECT_EQ(attrs(file, "//wedge", "y1"), Texts{"-4.5"});
    EXPECT_EQ(attrs(file, "//wedge", "decrescendo"), Texts{"true"});
    // The wedge's noteRange comes from the first argument given to crescendo, 5.
    EXPECT_EQ(attrs(file, "//drawObj[wedge]/basic", "noteRange"), Texts{"5"});
    EXPECT_TRUE(select(file, "//rest/drawObjects").empty());
}
