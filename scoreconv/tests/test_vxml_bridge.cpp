// The TvrXML side of the conversion: the look-ahead for spanning marks, the
// system estimate, the values of hidden rests, the measure-style signs, and
// what the receiver writes into the voices of a small score.
#include "tvrxml/vxml_bridge.h"

#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "musicxml/convert_proc.h"
#include "musicxml/output_elements.h"
#include "mxml_load_support.h"
#include "platform_testing/temp_folder.h"
#include "scorecore/result_codes.h"
#include "scorecore/vxml_file.h"
#include "scorecore/xml_dom.h"

namespace scoreconv::testing {
namespace {

namespace fs = std::filesystem;
using scorecore::kOk;

// --- span search -----------------------------------------------------------------------

// The n-th element of that name in document order.
const xmlNode* findNth(const xmlNode* node, std::string_view name, int& n) {
    // Walks the siblings from node in document order and goes into each element's children before
    // its next sibling, so a match nested inside an earlier element comes before a later sibling;
    // n is shared by reference across the whole recursion.
    for (const xmlNode* c = node; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        // The post-decrement spends one count on every element of that name, and only the one met
        // while n is 0 is returned: for n = 2 the third such element wins. A matching element that
        // is not yet the one still has its children searched.
        if (scorecore::xmldomNodeName(c) == name && n-- == 0) return c;
        if (const xmlNode* found = findNth(c->children, name, n)) return found;
    }
    // Reached when these siblings and their descendants hold fewer than n + 1 matches; n is then
    // left lowered by the matches seen, which is what lets the caller's loop go on counting.
    return nullptr;
}

// Starts at the root, which counts itself if it has the name; n is a copy here, so the default 0
// gives the first match and the caller's value is untouched.
const xmlNode* findNth(const scorecore::XmlDocument& doc, std::string_view name, int n = 0) {
    return findNth(doc.root(), name, n);
}

// Every note is a C4 of duration 1; extra lands inside the note after <type>, which is where the
// cases put their notations and staff numbers.
std::string note(std::string_view voice, std::string_view extra = "", std::string_view type = "eighth") {
    return "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration><voice>" + std::string(voice) +
           "</voice><type>" + std::string(type) + "</type>" + std::string(extra) + "</note>";
}

// Each string becomes one unnumbered <measure> of the single part P1, in the order given.
std::string part(std::initializer_list<std::string> measures) {
    std::string xml = "<score-partwise><part id=\"P1\">";
    for (const std::string& m : measures) xml += "<measure>" + m + "</measure>";
    return xml + "</part></score-partwise>";
}

// One search and its expected outcome: start names the element whose first occurrence the search
// begins at, and found and span are what the finder must report for kind, staffOrVoice and number.
struct SpanCase {
    const char* name;
    std::string xml;
    const char* start;  // the element the search starts at
    SpanKind kind;
    int32_t staffOrVoice;
    int32_t number;
    bool found;
    int32_t span;
};

// The readings a worker makes of a part, handed its children as a parser ends them.
std::shared_ptr<const CMxmlSpanFinder::Glances> readingOf(const xmlNode* part, int32_t ticksPerQuarter) {
    // Only element children are fed, one at a time in document order, as a worker receives each
    // measure when the parser closes it; take() then hands over the readings gathered.
    CMxmlSpanFinder::PartReading reading(ticksPerQuarter);
    for (const xmlNode* c = part->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) reading.child(c);
    }
    return reading.take();
}

TEST(SpanSearch, FindsWhereEachKindOfMarkEnds) {
    // Tuplet spans count notes of the start's voice only: of five notes alternating voices 1 and
    // 2, the three of voice 1 give 3; a tuplet with no stop gives found false and span -1.
    const std::string tupletStart = "<notations><tuplet type=\"start\"/></notations>";
    const std::string tupletStop = "<notations><tuplet type=\"stop\"/></notations>";
    const std::string slurStart = "<notations><slur type=\"start\" number=\"1\"/></notations>";
    const std::string slurStop = "<notations><slur type=\"stop\" number=\"1\"/></notations>";
    // A chord note sharing the onset of the note before it, in voice 1.
    const std::string chord = "<note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>1</duration>"
                              "<voice>1</voice><type>eighth</type></note>";
    // The slur starts on the second note of measure 1 and stops on the last of measure 2, giving 4
    // with the chord note left out; the wedge counts its two staff-1 notes, not the staff-2 one;
    // both endings give 2, which matches the two measures they cover and not their three voice-1
    // notes; the measure repeat gives 3 though a slash stop lies between its start and stop.
    const SpanCase cases[] = {
        {"tuplet of three eighths", part({note("1", tupletStart) + note("1") + note("1", tupletStop)}), "tuplet",
         SpanKind::Tuplet, 0, 0, true, 3},
        {"tuplet counts only its voice", part({note("1", tupletStart) + note("2") + note("1") + note("2") + note("1", tupletStop)}),
         "tuplet", SpanKind::Tuplet, 0, 0, true, 3},
        {"tuplet never stopped", part({note("1", tupletStart) + note("1")}), "tuplet", SpanKind::Tuplet, 0, 0, false, -1},
        {"slur into the next measure", part({note("1") + note("1", slurStart) + chord + note("1"), note("1") + note("1", slurStop)}),
         "slur", SpanKind::Slur, 0, 1, true, 4},
        {"slur of another number goes on",
         part({note("1", slurStart) + note("1", "<notations><slur type=\"stop\" number=\"2\"/></notations>") + note("1", slurStop)}),
         "slur", SpanKind::Slur, 0, 1, true, 3},
        {"wedge over the notes of its staff",
         part({"<direction><direction-type><wedge type=\"crescendo\" number=\"1\"/></direction-type></direction>" + note("1") +
               note("1", "<staff>2</staff>") + note("1") +
               "<direction><direction-type><wedge type=\"stop\" number=\"1\"/></direction-type><offset>2</offset></direction>"}),
         "direction", SpanKind::Wedge, 0, 0, true, 2},
        {"ending over voice 1",
         part({"<barline location=\"left\"><ending number=\"1\" type=\"start\"/></barline>" + note("1") + note("1") + note("2"),
               note("1") + "<barline location=\"right\"><ending number=\"1\" type=\"stop\"/></barline>", note("1")}),
         "barline", SpanKind::Ending, -1, 0, true, 2},
        {"ending discontinued at 1 runs to the part's end",
         part({"<barline location=\"left\"><ending number=\"1\" type=\"start\"/></barline>" + note("1") +
                   "<barline location=\"right\"><ending number=\"1\" type=\"discontinue\"/></barline>",
               note("1") + note("1")}),
         "barline", SpanKind::Ending, -1, 0, true, 2},
        {"measure repeat over two measures",
         part({note("1"), "<attributes><measure-style><measure-repeat type=\"start\">1</measure-repeat></measure-style></attributes>" + note("1"),
               note("1"), "<attributes><measure-style><slash type=\"stop\"/></measure-style></attributes>" + note("1"),
               "<attributes><measure-style><measure-repeat type=\"stop\"/></measure-style></attributes>" + note("1")}),
         "measure-repeat", SpanKind::RepeatStyle, -1, 0, true, 3},
    };
    // The readings of a part's notes made beforehand (as a parsing thread
    // makes them) give every search the same end as readings made on demand;
    // those of another part are not taken for this one's.
    enum class Readings { OnDemand, Prepared, OfAnotherPart };
    // Each case runs three ways, each with fresh documents and a fresh finder, so nothing read in
    // one run reaches another.
    for (const SpanCase& c : cases) {
        for (const Readings readings : {Readings::OnDemand, Readings::Prepared, Readings::OfAnotherPart}) {
            SCOPED_TRACE(std::string(c.name) + (readings == Readings::OnDemand   ? ", on demand"
                                                : readings == Readings::Prepared ? ", prepared"
                                                                                 : ", another part's"));
            LoggedFile f(kModeTvrxml);
            // The score goes into the logged file's own document, the one the finder is built
            // over.
            ASSERT_EQ(scorecore::xmldomParseMemory(c.xml, f.file->document), kOk);
            const xmlNode* partElement = findNth(f.file->document, "part");
            scorecore::XmlDocument other;
            // The other part holds a slur stop and a tuplet stop, so a finder that took its
            // readings for the searched part could report a wrong end.
            ASSERT_EQ(scorecore::xmldomParseMemory(part({note("1", slurStop) + note("2", tupletStop)}), other), kOk);
            CMxmlSpanFinder finder(*f.file);
            if (readings == Readings::Prepared) {
                // Readings of the very part searched, made with the file's ticksPerQuarter as a
                // worker would make them.
                finder.usePrepared(partElement, readingOf(partElement, f.file->ticksPerQuarter));
            } else if (readings == Readings::OfAnotherPart) {
                const xmlNode* otherPart = findNth(other, "part");
                // Registered under the other document's part element; a search in f.file's part
                // must not use them, so the expectations stay those of the on-demand run.
                finder.usePrepared(otherPart, readingOf(otherPart, f.file->ticksPerQuarter));
            }
            CSpanResult result;
            // kOk is required even for the tuplet never stopped: a missing end is reported through
            // result.found and span, not as an error code.
            ASSERT_EQ(finder.find(findNth(f.file->document, c.start), c.kind, c.staffOrVoice, c.number, result), kOk);
            EXPECT_EQ(result.found, c.found);
            EXPECT_EQ(result.span, c.span);
            // A search must leave the file's play mode as it was.
            EXPECT_EQ(f.file->playModeNow(), kModeTvrxml);
        }
    }
}

// A wedge's offsets are times: the stop's offset takes in the notes that
// start before its moment (here two of three), a start's offset leaves out
// those before its own or takes in the note before it while there is one;
// the span is in notes and the end offset 0.
TEST(SpanSearch, WedgeOffsetsAndEndingNumberAndAStartOutsideAMeasure) {
    LoggedFile f(kModeTvrxml);
    // Directions in document order: 0 diminuendo 2, 1 stop 1, 2 stop 2 at offset 2, 3 crescendo 3
    // at offset 2, 4 stop 3, 5 crescendo 4 at offset -1, 6 stop 4. Every note lasts 1, so measure
    // 2 opens with notes at times 0, 1 and 2.
    const std::string xml =
        part({"<direction><direction-type><wedge type=\"diminuendo\" number=\"2\"/></direction-type></direction>" + note("1") +
                  "<direction><direction-type><wedge type=\"stop\" number=\"1\"/></direction-type></direction>",
              "<direction><direction-type><wedge type=\"stop\" number=\"2\"/></direction-type><offset>2</offset></direction>" +
                  note("1") + note("1") + note("1") +
                  "<direction><direction-type><wedge type=\"crescendo\" number=\"3\"/></direction-type><offset>2</offset>"
                  "</direction>" + note("1") + note("1") + note("1") +
                  "<direction><direction-type><wedge type=\"stop\" number=\"3\"/></direction-type></direction>" + note("1") +
                  "<barline><ending number=\"1, 2\" type=\"stop\"/></barline>",
              "<direction><direction-type><wedge type=\"crescendo\" number=\"4\"/></direction-type><offset>-1</offset>"
              "</direction>" + note("1") +
                  "<direction><direction-type><wedge type=\"stop\" number=\"4\"/></direction-type></direction>" + note("1")});
    ASSERT_EQ(scorecore::xmldomParseMemory(xml, f.file->document), kOk);
    CMxmlSpanFinder finder(*f.file);
    CSpanResult wedge;
    // Wedge numbers are counted from 0, as the direction reader keeps them.
    ASSERT_EQ(finder.find(findNth(f.file->document, "direction"), SpanKind::Wedge, -1, 1, wedge), kOk);
    EXPECT_TRUE(wedge.found);
    EXPECT_EQ(wedge.span, 3);
    EXPECT_EQ(wedge.endOffset, 0.0);
    CSpanResult later;
    // This crescendo stands at time 3 with offset 2, so its moment is 5: of the notes at 3, 4 and
    // 5 the two before it are left out, leaving a span of 1 before its stop.
    ASSERT_EQ(finder.find(findNth(f.file->document, "direction", 3), SpanKind::Wedge, -1, 2, later), kOk);
    EXPECT_TRUE(later.found);
    EXPECT_EQ(later.span, 1);
    // Before a bar's first note an offset back reaches no note: the start stays on it.
    CSpanResult opening;
    // Attribute 4 with offset -1 at the head of measure 3: the note before it lies in measure 2,
    // so it is not taken in and the span is the single note before the stop.
    ASSERT_EQ(finder.find(findNth(f.file->document, "direction", 5), SpanKind::Wedge, -1, 3, opening), kOk);
    EXPECT_TRUE(opening.found);
    EXPECT_EQ(opening.span, 1);
    CSpanResult ending;
    // Started from the first note, the search reports the stop's number attribute as written,
    // comma and space included.
    ASSERT_EQ(finder.find(findNth(f.file->document, "note"), SpanKind::Ending, -1, 0, ending), kOk);
    EXPECT_EQ(ending.endingNumber, "1, 2");
    CSpanResult outside;
    // A start that is not inside a measure, here the root, and a null start both give kErrDom.
    EXPECT_EQ(finder.find(f.file->document.root(), SpanKind::Slur, 0, 1, outside), scorecore::kErrDom);
    EXPECT_EQ(finder.find(nullptr, SpanKind::Slur, 0, 1, outside), scorecore::kErrDom);
}

// --- weights and the system estimate ---------------------------------------------------

TEST(MeasureWeight, NotesOfTheFullestVoiceAndTheSignsOfTheMeasure) {
    struct Case {
        const char* name;
        std::string measure;
        int32_t weight;
    };
    const std::string whole = note("1", "", "whole");
    // The cases fit these weights: a whole note 4, a half 2, a quarter 1, and only the fullest
    // voice counts, three quarters beating one half; chord notes and print-object="no" notes add
    // nothing; four flats add 2 and one sharp 1; a time, an F clef and a multiple rest add 1 each;
    // a treble clef and a clef of staff 2 add nothing; an empty measure weighs 0.
    const Case cases[] = {
        {"one whole note", whole, 4},
        {"quarters", note("1", "", "quarter") + note("1", "", "quarter") + note("1", "", "quarter"), 3},
        {"rest and half", "<note><rest/><duration>1</duration><voice>1</voice><type>half</type></note>" + note("1", "", "half"), 5},
        {"fullest voice", note("1", "", "half") + note("2", "", "quarter") + note("2", "", "quarter") + note("2", "", "quarter"), 3},
        {"chord notes and hidden notes count nothing",
         whole + "<note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>4</duration><type>whole</type></note>"
                 "<note print-object=\"no\"><pitch><step>E</step><octave>4</octave></pitch><duration>4</duration><type>whole</type></note>",
         4},
        {"key of four flats", "<attributes><key><fifths>-4</fifths></key></attributes>" + whole, 6},
        {"key of one sharp counts at least one", "<attributes><key><fifths>1</fifths></key></attributes>" + whole, 5},
        {"time", "<attributes><time><beats>3</beats><beat-type>4</beat-type></time></attributes>" + whole, 5},
        {"bass clef", "<attributes><clef><sign>F</sign><line>4</line></clef></attributes>" + whole, 5},
        {"treble clef", "<attributes><clef><sign>G</sign><line>2</line></clef></attributes>" + whole, 4},
        {"second staff's clef", "<attributes><clef number=\"2\"><sign>F</sign></clef></attributes>" + whole, 4},
        {"multiple rest", "<attributes><measure-style><multiple-rest>4</multiple-rest></measure-style></attributes>" + whole, 5},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scorecore::XmlDocument doc;
        // Each case is wrapped in a bare measure, the element whose weight is taken.
        ASSERT_EQ(scorecore::xmldomParseMemory("<measure>" + c.measure + "</measure>", doc), kOk);
        EXPECT_EQ(measureWeight(doc.root()), c.weight);
    }
}

// A part whose measures hold notes of the given weights (quarters weigh 1).
std::string weighedPart(std::string_view id, std::initializer_list<int> weights) {
    // Every weight w becomes one measure of w voice-1 quarter notes, so its measureWeight is w.
    std::string xml = "<part id=\"" + std::string(id) + "\">";
    for (const int w : weights) {
        xml += "<measure>";
        for (int i = 0; i < w; ++i) xml += note("1", "", "quarter");
        xml += "</measure>";
    }
    return xml + "</part>";
}

TEST(SystemEstimate, MeasuresUpToTheWidthAndTheOvershootRule) {
    struct Case {
        const char* name;
        std::string parts;
        double width;
        int32_t first;
        int32_t count;
    };
    // The cases fit a budget of 24 weight per unit of width: six measures of 4 fill width 1.0 and
    // nine fill 1.5. A measure that crosses the budget is still taken when it overshoots by no
    // more than the shortfall before it: after 10 + 10 the shortfall is 4, a third 10 overshoots
    // by 6 and is left, a 5 overshoots by 1 and is taken. Width 0.01 leaves 0.24, so even the
    // first 4 is refused.
    const Case cases[] = {
        {"six of four", weighedPart("P1", {4, 4, 4, 4, 4, 4, 4, 4}), 1.0, 0, 6},
        {"overshoot beyond the shortfall stops before", weighedPart("P1", {10, 10, 10}), 1.0, 0, 2},
        {"overshoot within the shortfall counts", weighedPart("P1", {10, 10, 5, 1}), 1.0, 0, 3},
        {"the heaviest part's measure counts", weighedPart("P1", {1, 1, 1}) + weighedPart("P2", {12, 12, 1}), 1.0, 0, 2},
        {"a wider layout takes more", weighedPart("P1", {4, 4, 4, 4, 4, 4, 4, 4, 4, 4}), 1.5, 0, 9},
        {"from a later measure", weighedPart("P1", {20, 20, 4, 4, 4, 4, 4, 4}), 1.0, 2, 6},
        {"never full: all that is left", weighedPart("P1", {4, 4}), 1.0, 0, 2},
        {"no width", weighedPart("P1", {4, 4}), 0.01, 0, 0},
        {"past the end", weighedPart("P1", {4, 4}), 1.0, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scorecore::XmlDocument doc;
        ASSERT_EQ(scorecore::xmldomParseMemory("<score-partwise>" + c.parts + "</score-partwise>", doc), kOk);
        int32_t count = -1;
        // first is a 0-based measure index: from 2 the two measures of 20 are skipped and six of 4
        // fit; from 5, past the last measure, the count is 0.
        ASSERT_EQ(firstSystemEstimate(doc.root(), c.width, c.first, count), kOk);
        EXPECT_EQ(count, c.count);
    }
    int32_t count = -1;
    // A null root gives kErrDom and still sets count, here from -1 to 0.
    EXPECT_EQ(firstSystemEstimate(nullptr, 1.0, 0, count), scorecore::kErrDom);
    EXPECT_EQ(count, 0);
}

// --- rest values and style signs -------------------------------------------------------

TEST(RestValues, TheLongestValueWithUpToTwoDotsThatFits) {
    struct Case {
        int64_t gap;
        const char* type;
        int32_t dots;
        int32_t ticks;
    };
    // With 480 ticks a quarter: a dotted half is 960 + 480 and a double-dotted half adds 240 more;
    // 1000 falls back to the plain half; a long is four wholes, 7680, and dotted 11520; a dotted
    // 16th is 120 + 60; a 256th is 7.5 ticks and comes out as 7, so a gap of 7 fits it and 6 fits
    // nothing.
    const Case cases[] = {
        {960, "half", 0, 960},       {1440, "half", 1, 1440}, {1680, "half", 2, 1680}, {1000, "half", 0, 960},
        {1920, "whole", 0, 1920},    {10000, "long", 0, 7680}, {180, "16th", 1, 180}, {7, "256th", 0, 7},
        {11520, "long", 1, 11520},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        // The second argument is the ticks of a quarter.
        const std::optional<CRestValue> value = longestRestValue(c.gap, 480);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->dots, c.dots);
        EXPECT_EQ(value->ticks, c.ticks);
    }
    // A gap shorter than a 256th, a zero or negative gap, and zero ticks per quarter all give no
    // value.
    EXPECT_FALSE(longestRestValue(6, 480).has_value());
    EXPECT_FALSE(longestRestValue(0, 480).has_value());
    EXPECT_FALSE(longestRestValue(-480, 480).has_value());
    EXPECT_FALSE(longestRestValue(480, 0).has_value());
}

TEST(MeasureStyleMarks, TheSignOfABlockGoesOnItsFirstEvent) {
    CScoreEvent one;
    // A one-measure repeat is a single ornament at the event's start with flag 1 and placement 3,
    // and adds no text.
    ASSERT_EQ(applyMeasureStyleMarks(one, CStyleMarks{CMeasureStyle::kMeasureRepeat, 1}), kOk);
    ASSERT_EQ(one.ornamentCount(), 1);
    EXPECT_EQ(one.ornaments[0].code, kOrnamentRepeatOne);
    EXPECT_EQ(one.ornaments[0].position, 0.0f);
    EXPECT_EQ(one.ornaments[0].flag, 1);
    EXPECT_EQ(one.ornaments[0].placement, 3);
    EXPECT_EQ(one.textCount(), 0);

    CScoreEvent many;
    scorecore::CScoreText words;
    words.text = "solo";
    words.offsetY = -50;
    ASSERT_TRUE(many.appendText(words));
    // A repeat of three measures takes the other ornament at position 800 and appends the count as
    // a text in face Tavrena3 at offsetY -250; the text the event already held stays first.
    ASSERT_EQ(applyMeasureStyleMarks(many, CStyleMarks{CMeasureStyle::kMeasureRepeat, 3}), kOk);
    EXPECT_EQ(many.ornaments[0].code, kOrnamentRepeatMany);
    EXPECT_EQ(many.ornaments[0].position, 800.0f);
    ASSERT_EQ(many.textCount(), 2);
    EXPECT_EQ(many.texts[1].text, "3");
    EXPECT_EQ(many.texts[1].face, "Tavrena3");
    EXPECT_EQ(many.texts[1].offsetY, -250);

    CScoreEvent slashes;
    ASSERT_EQ(applyMeasureStyleMarks(slashes, CStyleMarks{CMeasureStyle::kSlash, 1}), kOk);
    EXPECT_EQ(slashes.ornaments[0].code, kOrnamentSlashes);
    CScoreEvent none;
    // Default marks add nothing.
    ASSERT_EQ(applyMeasureStyleMarks(none, CStyleMarks{}), kOk);
    EXPECT_EQ(none.ornamentCount(), 0);
}

// --- what the receiver writes ----------------------------------------------------------

// The objects of every voice of a converted score, system by system:
// voices[system][staff][voice] is a list like "clef:treble", "chord:1/4",
// "rest:1/2~" (a hidden rest), "bar:single".
using Voices = std::vector<std::vector<std::vector<std::vector<std::string>>>>;

// Signs are named by one attribute each; any other object is its element name, its duration's base
// with ".dots" when dotted, "+marks" for each drawObjects child, and "~" when a display child says
// invisible="true".
std::string objectText(const xmlNode* o) {
    const std::string name = scorecore::xmldomNodeName(o);
    const auto attr = [o](const char* n) { return scorecore::xmldomAttribute(o, n).value_or(""); };
    if (name == "clefSign") return "clef:" + attr("clef");
    if (name == "keySign") return "key:" + attr("fifths");
    if (name == "timeSign") return "time:" + attr("time");
    if (name == "barline") return "bar:" + attr("type");
    std::string text = name + ":";
    bool hidden = false;
    for (const xmlNode* c = o->children; c != nullptr; c = c->next) {
        const std::string child = scorecore::xmldomNodeName(c);
        if (child == "duration") {
            text += scorecore::xmldomAttribute(c, "base").value_or("");
            const std::string dots = scorecore::xmldomAttribute(c, "dots").value_or("");
            if (!dots.empty()) text += "." + dots;
        }
        // The last display child decides; a display without invisible gives an empty optional,
        // which compares unequal to "true" and counts as shown.
        if (child == "display") hidden = scorecore::xmldomAttribute(c, "invisible") == "true";
        if (child == "drawObjects") text += "+marks";
    }
    return hidden ? text + "~" : text;
}

struct Converted {
    // -1 until the conversion writes its code, and set again below when the target cannot be read
    // back.
    int rc = -1;
    Voices voices;
};

// Barlines of an object list.
long bars(const std::vector<std::string>& objects) {
    // rfind from position 0 is a prefix test, so only objects whose text starts with "bar:" count.
    return std::count_if(objects.begin(), objects.end(), [](const std::string& o) { return o.rfind("bar:", 0) == 0; });
}

std::vector<const xmlNode*> elementsNamed(const xmlNode* parent, std::string_view name) {
    std::vector<const xmlNode*> out;
    // An empty name takes every element child; a null parent gives an empty list.
    for (const xmlNode* c = parent != nullptr ? parent->children : nullptr; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && (name.empty() || scorecore::xmldomNodeName(c) == name)) out.push_back(c);
    }
    return out;
}

// Converts through a real pair of files in a temporary folder, then reads the written target back
// and checks that rather than the converter's memory; the folder lives only for this call.
Converted convert(const std::string& xml) {
    platform::testing::TempFolder temp;
    writeBytes(temp.path() / "score.xml", xml);
    LoggedFile f(kModeTvrxml);
    f.file->controls.setPlayMode(kModeTvrxml);
    scorecore::CVxmlFile vxml;
    Converted out;
    CConvertParams params;
    params.file = f.file.get();
    params.vxml = &vxml;
    params.sourcePath = (temp.path() / "score.xml").string();
    params.targetPath = (temp.path() / "score.tvrx").string();
    params.result = &out.rc;
    // Runs the conversion with the parameters above; its result reaches out.rc through
    // params.result.
    mxmlConvertProc(&params);
    if (out.rc != kOk) return out;
    scorecore::CVxmlFile back;
    // A target that cannot be opened is reported as -1, kept apart from any code the conversion
    // itself gives.
    if (back.getProps(temp.path() / "score.tvrx") != kOk) {
        out.rc = -1;
        return out;
    }
    // The walk takes the first systems, staves, voices and noteObjects element at each level; a
    // list is added before its contents, so a system, staff or voice with nothing in it still
    // counts in the sizes.
    for (const xmlNode* system : elementsNamed(elementsNamed(back.root, "systems").front(), "system")) {
        auto& staves = out.voices.emplace_back();
        for (const xmlNode* staff : elementsNamed(elementsNamed(system, "staves").front(), "staff")) {
            auto& voices = staves.emplace_back();
            for (const xmlNode* voice : elementsNamed(elementsNamed(staff, "voices").front(), "voice")) {
                auto& objects = voices.emplace_back();
                for (const xmlNode* o : elementsNamed(elementsNamed(voice, "noteObjects").front(), "")) {
                    objects.push_back(objectText(o));
                }
            }
        }
    }
    return out;
}

using Objects = std::vector<std::string>;

std::string score(std::string_view partList, std::initializer_list<std::string> parts) {
    std::string xml = "<?xml version=\"1.0\"?><score-partwise version=\"4.0\"><part-list>" + std::string(partList) + "</part-list>";
    for (const std::string& p : parts) xml += p;
    return xml + "</score-partwise>";
}

constexpr std::string_view kOnePart = "<score-part id=\"P1\"><part-name>Flute</part-name></score-part>";
// With divisions 2 a quarter lasts 2 and a whole 8; this 4/4 comes out as "time:C" and the G2 clef
// as "clef:treble".
const std::string kFourFour =
    "<attributes><divisions>2</divisions><time><beats>4</beats><beat-type>4</beat-type></time>"
    "<clef><sign>G</sign><line>2</line></clef></attributes>";

// Like note, but with a chosen step, a duration in divisions and voice 1 by default.
std::string pitched(std::string_view step, int duration, std::string_view type, std::string_view voice = "1",
                    std::string_view extra = "") {
    return "<note><pitch><step>" + std::string(step) + "</step><octave>4</octave></pitch><duration>" +
           std::to_string(duration) + "</duration><voice>" + std::string(voice) + "</voice><type>" + std::string(type) +
           "</type>" + std::string(extra) + "</note>";
}

TEST(VxmlBridge, AVoiceThatStopsEarlyIsFilledWithHiddenRests) {
    // Measure 1: voice 2 holds one half after the backup of 8, so half a bar is filled by a hidden
    // half rest. Measure 2: voice 2 has an eighth, a forward of 2 (a quarter), an eighth, and 4
    // left to the end: a hidden quarter, then a hidden half.
    const Converted c = convert(score(
        kOnePart, {"<part id=\"P1\"><measure number=\"1\">" + kFourFour + pitched("C", 2, "quarter") +
                   pitched("D", 2, "quarter") + pitched("E", 4, "half") + "<backup><duration>8</duration></backup>" +
                   pitched("F", 4, "half", "2") + "</measure><measure number=\"2\">" + pitched("G", 8, "whole") +
                   "<backup><duration>8</duration></backup>" + pitched("A", 1, "eighth", "2") +
                   "<forward><duration>2</duration><voice>2</voice></forward>" + pitched("B", 1, "eighth", "2") +
                   "</measure></part>"}));
    ASSERT_EQ(c.rc, kOk);
    ASSERT_EQ(c.voices.size(), 1u);
    ASSERT_EQ(c.voices[0][0].size(), 2u);
    // The clef and time open each voice of the system.
    EXPECT_EQ(c.voices[0][0][0], (Objects{"clef:treble", "time:C", "chord:1/4", "chord:1/4", "chord:1/2", "bar:single",
                                          "chord:1/1", "bar:single"}));
    EXPECT_EQ(c.voices[0][0][1], (Objects{"clef:treble", "time:C", "chord:1/2", "rest:1/2~", "bar:single", "chord:1/8",
                                          "rest:1/4~", "chord:1/8", "rest:1/2~", "bar:single"}));
}

TEST(VxmlBridge, RestsThatFillTheirMeasureAreOneBarRests) {
    const std::string partList(kOnePart);
    // In divisions of 2: the measure rest of 8 and the whole rest of 8 are bar rests; the typeless
    // 3 comes out as a quarter and an eighth; the half-typed rest of duration 2 becomes a quarter;
    // measure 4's measure rest lasts only 4, a half.
    const Converted c = convert(score(
        partList, {"<part id=\"P1\"><measure number=\"1\">" + kFourFour +
                   "<note><rest measure=\"yes\"/><duration>8</duration><voice>1</voice></note></measure>"
                   "<measure number=\"2\"><note><rest/><duration>8</duration><voice>1</voice><type>whole</type></note></measure>"
                   "<measure number=\"3\"><note><rest/><duration>3</duration><voice>1</voice></note>"
                   "<note><rest/><duration>2</duration><voice>1</voice><type>half</type></note>" +
                   pitched("G", 3, "quarter", "1", "<dot/>") + "</measure>"
                   "<measure number=\"4\"><note><rest measure=\"yes\"/><duration>4</duration><voice>1</voice></note>"
                   "</measure></part>"}));
    ASSERT_EQ(c.rc, kOk);
    // A typeless rest takes its ticks; a type that says other ticks than the
    // duration gives way to the duration; the short last measure's rest is
    // counted from its ticks, not as a bar.
    EXPECT_EQ(c.voices[0][0][0], (Objects{"clef:treble", "time:C", "rest:1", "bar:single", "rest:1", "bar:single",
                                          "rest:1/4", "rest:1/8", "rest:1/4", "chord:1/4.1", "bar:single", "rest:1/2",
                                          "bar:single"}));
}

TEST(VxmlBridge, RepeatsShareTheirBarlineAndEndingsGoOnVoiceOne) {
    const Converted c = convert(score(
        kOnePart, {"<part id=\"P1\"><measure number=\"1\">" + kFourFour + pitched("C", 8, "whole") +
                   "</measure><measure number=\"2\"><barline location=\"left\"><repeat direction=\"forward\"/></barline>" +
                   pitched("D", 8, "whole") +
                   "<barline location=\"right\"><repeat direction=\"backward\"/></barline></measure>"
                   "<measure number=\"3\"><barline location=\"left\"><repeat direction=\"forward\"/>"
                   "<ending number=\"1\" type=\"start\"/></barline>" +
                   pitched("E", 8, "whole") +
                   "<barline location=\"right\"><ending number=\"1\" type=\"stop\"/><repeat direction=\"backward\"/></barline>"
                   "</measure><measure number=\"4\">" +
                   pitched("F", 8, "whole") +
                   "<barline location=\"right\"><bar-style>light-heavy</bar-style></barline></measure></part>"}));
    ASSERT_EQ(c.rc, kOk);
    // Measure 1 to 2 gives repBegin, measure 2 to 3 one repEndBegin where a backward repeat meets
    // a forward one, the ending over measure 3 shows as +marks on its note, then repEnd, and
    // light-heavy gives end.
    EXPECT_EQ(c.voices[0][0][0], (Objects{"clef:treble", "time:C", "chord:1/1", "bar:repBegin", "chord:1/1",
                                          "bar:repEndBegin", "chord:1/1+marks", "bar:repEnd", "chord:1/1", "bar:end"}));
}

TEST(VxmlBridge, ClefChangesInsideAMeasureComeAfterWhatWasBefore) {
    const Converted c = convert(score(
        kOnePart, {"<part id=\"P1\"><measure number=\"1\">" + kFourFour + pitched("C", 4, "half") +
                   "<attributes><clef><sign>F</sign><line>4</line></clef></attributes>" + pitched("D", 4, "half") +
                   "</measure><measure number=\"2\"><attributes><clef><sign>G</sign><line>2</line>"
                   "<clef-octave-change>-1</clef-octave-change></clef></attributes>" +
                   pitched("E", 8, "whole") + "</measure></part>"}));
    ASSERT_EQ(c.rc, kOk);
    // The F4 clef in mid-measure stands after the first half note as bass; a G2 clef with octave
    // change -1 reads G2-.
    EXPECT_EQ(c.voices[0][0][0], (Objects{"clef:treble", "time:C", "chord:1/2", "clef:bass", "chord:1/2", "bar:single",
                                          "clef:G2-", "chord:1/1", "bar:single"}));
}

// A sign inside a measure of two voices stands in each voice where that voice
// reaches its moment: a voice written after a backup is not pushed on by it.
TEST(VxmlBridge, SignsInsideAMeasureStandAtTheirMomentInEveryVoice) {
    const std::string clef = "<attributes><clef><sign>F</sign><line>4</line></clef></attributes>";
    const std::string key = "<attributes><key><fifths>2</fifths></key></attributes>";
    const std::string backup = "<backup><duration>8</duration></backup>";
    struct Case {
        const char* name;
        std::string measure;
        Objects first;
        Objects second;
    };
    // Each sign lies at moment 4 of 8. Where voice 2's whole note crosses that moment the clef
    // follows the whole note; where voice 2 has only a quarter, a hidden quarter runs up to the
    // moment and a hidden half follows the clef.
    const std::vector<Case> cases = {
        {"clef in voice 1",
         pitched("C", 4, "half") + clef + pitched("D", 4, "half") + backup + pitched("E", 4, "half", "2") +
             pitched("F", 4, "half", "2"),
         {"chord:1/2", "clef:bass", "chord:1/2", "bar:single"},
         {"chord:1/2", "clef:bass", "chord:1/2", "bar:single"}},
        {"clef in voice 1 over a note of voice 2",
         pitched("C", 4, "half") + clef + pitched("D", 4, "half") + backup + pitched("E", 8, "whole", "2"),
         {"chord:1/2", "clef:bass", "chord:1/2", "bar:single"},
         {"chord:1/1", "clef:bass", "bar:single"}},
        {"clef in voice 1 before a gap of voice 2",
         pitched("C", 4, "half") + clef + pitched("D", 4, "half") + backup + pitched("E", 2, "quarter", "2"),
         {"chord:1/2", "clef:bass", "chord:1/2", "bar:single"},
         {"chord:1/4", "rest:1/4~", "clef:bass", "rest:1/2~", "bar:single"}},
        {"clef in voice 2",
         pitched("C", 8, "whole") + backup + pitched("E", 4, "half", "2") + clef + pitched("F", 4, "half", "2"),
         {"chord:1/1", "clef:bass", "bar:single"},
         {"chord:1/2", "clef:bass", "chord:1/2", "bar:single"}},
        {"key in voice 1",
         pitched("C", 4, "half") + key + pitched("D", 4, "half") + backup + pitched("E", 4, "half", "2") +
             pitched("F", 4, "half", "2"),
         {"chord:1/2", "key:2", "chord:1/2", "bar:single"},
         {"chord:1/2", "key:2", "chord:1/2", "bar:single"}},
        {"time in voice 1",
         pitched("C", 4, "half") + "<attributes><time><beats>2</beats><beat-type>4</beat-type></time></attributes>" +
             pitched("D", 4, "half") + backup + pitched("E", 4, "half", "2") + pitched("F", 4, "half", "2"),
         {"chord:1/2", "time:2/4", "chord:1/2", "bar:single"},
         {"chord:1/2", "time:2/4", "chord:1/2", "bar:single"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Converted c = convert(score(
            kOnePart, {"<part id=\"P1\"><measure number=\"1\">" + kFourFour + k.measure + "</measure></part>"}));
        ASSERT_EQ(c.rc, kOk);
        ASSERT_EQ(c.voices.size(), 1u);
        ASSERT_EQ(c.voices[0][0].size(), 2u);
        for (int v = 0; v < 2; ++v) {
            // Both voices open with the system's clef and time.
            Objects expected = {"clef:treble", "time:C"};
            const Objects& rest = v == 0 ? k.first : k.second;
            expected.insert(expected.end(), rest.begin(), rest.end());
            EXPECT_EQ(c.voices[0][0][static_cast<std::size_t>(v)], expected) << "voice " << v + 1;
        }
    }
}

// A part of `measures` measures of one whole note, a multiple rest over the
// given measures (1-based, inclusive).
std::string longPart(std::string_view id, int measures, int restFrom, int restTo) {
    // A restFrom beyond measures puts no rest in the part. The multiple rest is announced once, in
    // its first measure, with restTo - restFrom + 1 measures.
    std::string xml = "<part id=\"" + std::string(id) + "\">";
    for (int m = 1; m <= measures; ++m) {
        xml += "<measure number=\"" + std::to_string(m) + "\">";
        if (m == 1) xml += kFourFour;
        if (m == restFrom) {
            xml += "<attributes><measure-style><multiple-rest>" + std::to_string(restTo - restFrom + 1) +
                   "</multiple-rest></measure-style></attributes>";
        }
        if (m >= restFrom && m <= restTo) {
            // Rest measures hold a whole-bar rest of 8 divisions.
            xml += "<note><rest measure=\"yes\"/><duration>8</duration><voice>1</voice></note>";
        } else {
            xml += pitched("C", 8, "whole");
        }
        xml += "</measure>";
    }
    return xml + "</part>";
}

TEST(VxmlBridge, SystemsFollowTheEstimateAndKeepAMultipleRestWhole) {
    const std::string twoParts = std::string(kOnePart) + "<score-part id=\"P2\"><part-name>Oboe</part-name></score-part>";
    // Whole notes weigh 4 (the first measure 5 with its time): six measures a
    // system; the rest over measures 5 to 8 keeps the first system open.
    const Converted c = convert(score(twoParts, {longPart("P1", 14, 5, 8), longPart("P2", 14, 5, 8)}));
    ASSERT_EQ(c.rc, kOk);
    ASSERT_EQ(c.voices.size(), 2u);
    for (std::size_t staff = 0; staff < 2; ++staff) {
        SCOPED_TRACE(staff);
        // Measures 1 to 4, then 5 to 8 as one rest; then 9 to 14.
        const Objects& first = c.voices[0][staff][0];
        // Measures 1 to 4 give four bars and the rest block one more, its rest:4 just before that
        // bar; the second system holds the six measures 9 to 14 and reopens with the clef.
        EXPECT_EQ(bars(first), 5);
        EXPECT_EQ(std::count(first.begin(), first.end(), "rest:4"), 1);
        EXPECT_EQ(first[first.size() - 2], "rest:4");
        EXPECT_EQ(bars(c.voices[1][staff][0]), 6);
        EXPECT_EQ(c.voices[1][staff][0].front(), "clef:treble");
    }
}

TEST(VxmlBridge, AMultipleRestOfALaterPartEndsAtTheSystemsEnd) {
    const std::string twoParts = std::string(kOnePart) + "<score-part id=\"P2\"><part-name>Oboe</part-name></score-part>";
    // The first part's rest would start at 20, past its 10 measures, so it has none; only the
    // second part's rest over 5 to 8 meets the break.
    const Converted c = convert(score(twoParts, {longPart("P1", 10, 20, 20), longPart("P2", 10, 5, 8)}));
    ASSERT_EQ(c.rc, kOk);
    ASSERT_EQ(c.voices.size(), 2u);
    // Measures 1 to 6, then 7 to 10; the second part's rest over measures 5
    // to 8 is split at the system break: two bars, then two.
    EXPECT_EQ(bars(c.voices[0][0][0]), 6);
    EXPECT_EQ(bars(c.voices[1][0][0]), 4);
    const Objects& before = c.voices[0][1][0];
    const Objects& after = c.voices[1][1][0];
    EXPECT_EQ(std::count(before.begin(), before.end(), "rest:2"), 1);
    // Before the break: four note bars and one two-measure rest bar; after it: the rest bar, then
    // measures 9 and 10.
    EXPECT_EQ(bars(before), 5);
    EXPECT_EQ(std::count(after.begin(), after.end(), "rest:2"), 1);
    EXPECT_EQ(bars(after), 3);
}

TEST(VxmlBridge, AScoreWithoutStavesWritesNothing) {
    platform::testing::TempFolder temp;
    // An empty part-list gives a score with no staves.
    writeBytes(temp.path() / "empty.xml", "<?xml version=\"1.0\"?><score-partwise version=\"4.0\"><part-list/></score-partwise>");
    LoggedFile f(kModeTvrxml);
    f.file->controls.setPlayMode(kModeTvrxml);
    scorecore::CVxmlFile vxml;
    // Starts at 0, so the expected code can only come from the conversion.
    int result = 0;
    CConvertParams params;
    params.file = f.file.get();
    params.vxml = &vxml;
    params.sourcePath = (temp.path() / "empty.xml").string();
    params.targetPath = (temp.path() / "empty.tvrx").string();
    params.result = &result;
    mxmlConvertProc(&params);
    // The conversion reports that nothing was written, and no target file is created.
    EXPECT_EQ(result, scorecore::kErrVxmlFileNotWritten);
    EXPECT_FALSE(fs::exists(temp.path() / "empty.tvrx"));
}

}  // namespace
}  // namespace scoreconv::testing
