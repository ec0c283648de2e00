// The MusicXML writer inside a measure: attributes, tempo, barlines,
// directions, notes and rests with their notations and lyrics, and the slur
// numbers and pending endings the writer keeps per measure.
#include "musicxml/mxml_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "musicxml/mxml_file.h"
#include "musicxml/mxml_writer_elements.h"
#include "musicxml/output_elements.h"
#include "scorecore/head_ties.h"
#include "scorecore/result_codes.h"

namespace scoreconv {

using mxw::Attr;
using scorecore::CScoreEvent;
using scorecore::kErrIndex;
using scorecore::kOk;
using scorecore::XmlDocument;

namespace {

// Indentation depths: a measure's children at 3, a note's or attributes' children at 4, their
// children at 5 and 6. Parts sit at 1 and measures at 2.
constexpr int kMeasureChild = 3;
constexpr int kNoteChild = 4;
constexpr int kInner = 5;
constexpr int kInnermost = 6;

// Runs steps until the first failure; keeps its code.
class Steps {
public:
    // The argument is evaluated before the call, so step(f()) still runs f after a failure. Only
    // && chains and explicit checks of result() stop further work; the first failing code is kept.
    bool operator()(int rc) {
        if (rc_ == kOk) rc_ = rc;
        return rc_ == kOk;
    }
    int result() const { return rc_; }

private:
    int rc_ = kOk;
};

// 0 means no placement, 2 means "below", and any other value means "above".
std::string placementText(int32_t placement) {
    if (placement == 0) return {};
    return placement == 2 ? "below" : "above";
}

// Appends a leaf with an optional placement attribute.
int leafPlaced(XmlDocument& doc, xmlNodePtr parent, std::string_view name, int depth, int32_t placement,
               std::initializer_list<Attr> before = {}, std::string_view text = {}) {
    // Works like leaf, but the placement attribute follows the attributes in before. A null parent
    // fails here rather than making a detached element.
    if (parent == nullptr) return scorecore::kErrXmlElement;
    const std::string where = placementText(placement);
    scorecore::XmlElementArgs args(doc, parent, name);
    for (const Attr& a : before) args.attr(a.name, a.value);
    if (!where.empty()) args.attr("placement", where);
    return scorecore::xmldomAppendElement(args.depth(depth).indent().text(text));
}

// Each char is passed through unsigned char, since tolower on a negative char value is undefined.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The duration text of a note value in ticks ("1/4" for a quarter); empty for
// a value that is no plain note value.
std::string durationText(int32_t ticks, int32_t ticksPerQuarter) {
    // Eight quarters is the breve, written "2/1". Otherwise the value is found as the power-of-two
    // denominator up to 256 whose note equals ticks. With 480 per quarter, 1920 gives "1/1", 960
    // gives "1/2" and 120 gives "1/16". Dotted and triplet lengths give empty.
    if (ticks == 8 * ticksPerQuarter) return "2/1";
    for (int32_t denominator = 1; denominator <= 256; denominator *= 2) {
        // Computed in 64 bits so that large tick counts cannot overflow the product.
        if (static_cast<int64_t>(ticks) * denominator == 4 * static_cast<int64_t>(ticksPerQuarter)) {
            return "1/" + std::to_string(denominator);
        }
    }
    return {};
}

// A scaled value of a mark as the nearest integer (1.8 read as a float is
// just below it); values from files may be anything, so non-finite ones give
// 0 and others stay within 32 bits.
int64_t scaled(double value, double factor) {
    // For example, 0.25 with factor 10 is 2.5, which std::round takes away from zero to 3.
    const double v = std::round(value * factor);
    if (!std::isfinite(v)) return 0;
    // Clamped before the cast, since converting a double outside the int64 range is undefined.
    return static_cast<int64_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

int32_t resolveVoice(const CMxmlFile& file, int32_t voice) {
    // -1 means the current voice; any negative voice left after that becomes voice 0.
    if (voice == -1) voice = file.writerVoice;
    return std::max(voice, 0);
}

// --- attributes -----------------------------------------------------------------------

// The children of "attributes" in the schema's order.
int orderAttributes(XmlDocument& doc, xmlNodePtr attributes) {
    // The children of "attributes" sit at note-child depth, so moved ones are attached again
    // there.
    return mxw::orderChildren(doc, attributes,
                              {"divisions", "key", "time", "staves", "part-symbol", "instruments", "clef",
                               "staff-details", "transpose", "directive", "measure-style"},
                              kNoteChild);
}

// Any sign other than 1, 2 or 3 gives a G clef.
const char* clefSign(int32_t sign) {
    switch (sign) {
        case 1: return "C";
        case 2: return "F";
        case 3: return "percussion";
        default: return "G";
    }
}

// --- notes ----------------------------------------------------------------------------

struct NoteType {
    // text is the duration text as found in baseText, type is the MusicXML note type, and
    // restCount is how many measures a rest of that value fills when it is 2 or more (0
    // otherwise).
    std::string_view text;
    std::string_view type;
    int32_t restCount;
};
// Both "2/1" and "2" name the breve, and both "1/1" and "1" the whole note. The final empty entry
// never matches, since both lookups reject or skip empty text.
constexpr std::array<NoteType, 14> kNoteTypes = {{
    {"4", "long", 4},
    {"2/1", "breve", 2},
    {"2", "breve", 2},
    {"1/1", "whole", 0},
    {"1", "whole", 0},
    {"1/2", "half", 0},
    {"1/4", "quarter", 0},
    {"1/8", "eighth", 0},
    {"1/16", "16th", 0},
    {"1/32", "32nd", 0},
    {"1/64", "64th", 0},
    {"1/128", "128th", 0},
    // Without its type a 256th has only its duration, which other readers
    // cannot make a note value of.
    {"1/256", "256th", 0},
    {"", "", 0},
}};

// Values outside -2..2 write no "accidental".
const char* accidentalText(int8_t shown) {
    switch (shown) {
        case -2: return "flat-flat";
        case -1: return "flat";
        case 0: return "natural";
        case 1: return "sharp";
        case 2: return "double-sharp";
        default: return nullptr;
    }
}

// The breve, whole and half are the hollow values, written with filled="no".
bool hollow(std::string_view duration) { return duration == "2/1" || duration == "1/1" || duration == "1/2"; }

// The notehead and its filled attribute ("" none) of a head shape.
std::pair<const char*, const char*> noteheadOf(int32_t shape, std::string_view duration) {
    // The filled attribute is given only for shapes whose fill depends on the note value.
    const char* filled = hollow(duration) ? "no" : "yes";
    switch (shape) {
        case 0: return {nullptr, ""};
        case 1:
        case 4: return {"diamond", filled};
        // An x head on a hollow value becomes circle-x, which takes the filled attribute; on any
        // other value it is a plain x.
        case 2: return hollow(duration) ? std::pair{"circle-x", filled} : std::pair{"x", ""};
        case 8: return {"triangle", filled};
        case 16: return {"square", filled};
        case 32: return {"none", ""};
        // Any shape code not listed, including combinations, gives "normal".
        default: return {"normal", ""};
    }
}

// Codes 5 and 7 both give "accent", and 6 and 8 both give "strong-accent". Any other code writes
// no articulation.
const char* articulationName(int32_t code) {
    switch (code) {
        case 1: return "staccato";
        case 2: return "tenuto";
        case 3: return "detached-legato";
        case 4: return "staccatissimo";
        case 5:
        case 7: return "accent";
        case 6:
        case 8: return "strong-accent";
        default: return nullptr;
    }
}

// Line starts and stops (glissandi) are counted here, so they share the six slur numbers with
// slurs.
bool isSlurItem(const scorecore::CScoreEventItem& item) {
    return (item.flags & (scorecore::kItemSlurStart | scorecore::kItemSlurStop | scorecore::kItemLineStart |
                          scorecore::kItemLineStop)) != 0;
}

// The slot (0..5) a slur starting in measure m of the part takes.
int32_t takeSlurSlot(CMxmlWriterPart& part, int32_t m) {
    // The first pass prefers a slot free both here and in the next measure, so the number does not
    // clash with a slur carried there. For example, with slot 0 in use here and slot 1 in use in
    // the next measure, slot 2 is taken.
    auto& measures = part.group.items;
    auto& here = measures[static_cast<std::size_t>(m)].slots;
    const bool hasNext = m + 1 < part.group.itemCount();
    for (int32_t s = 0; s < kSlurSlots; ++s) {
        if (here[static_cast<std::size_t>(s)] != kSlotFree) continue;
        if (hasNext && measures[static_cast<std::size_t>(m + 1)].slots[static_cast<std::size_t>(s)] != kSlotFree) {
            continue;
        }
        return s;
    }
    // When none is free in both, any slot free here is taken; when all six are busy, slot 0 is
    // reused.
    for (int32_t s = 0; s < kSlurSlots; ++s) {
        if (here[static_cast<std::size_t>(s)] == kSlotFree) return s;
    }
    return 0;
}

// The cursor one note is written with. part refers into the parts vector, so it holds only while
// no part is appended.
struct NoteContext {
    CMxmlFile& file;
    XmlDocument& doc;
    CMxmlWriterPart& part;
    int32_t partIndex;
    int32_t measureIndex;
    xmlNodePtr measure;
    int32_t voice;
};

// Each slur or line item of the event writes one start or stop, numbered by its slot plus one.
int appendSlurs(NoteContext& c, xmlNodePtr notations, CScoreEvent& event) {
    auto& measures = c.part.group.items;
    auto& slots = measures[static_cast<std::size_t>(c.measureIndex)].slots;
    for (scorecore::CScoreEventItem& item : event.items) {
        if (!isSlurItem(item)) continue;
        const bool glissando = (item.flags & (scorecore::kItemLineStart | scorecore::kItemLineStop)) != 0;
        const char* name = glissando ? "glissando" : "slur";
        const bool start = (item.flags & (scorecore::kItemSlurStart | scorecore::kItemLineStart)) != 0;
        int32_t slot = 0;
        if (start) {
            // The slot is marked in use, its start measure is remembered for the stop, and its
            // one-based number is written back into item.line.
            slot = takeSlurSlot(c.part, c.measureIndex);
            slots[static_cast<std::size_t>(slot)] = kSlotInUse;
            c.part.slurStart[static_cast<std::size_t>(slot)] = c.measureIndex;
            item.line = slot + 1;
        } else {
            // The number given at the start; without one, the first slot in use.
            slot = item.line - 1;
            if (slot < 0 || slot >= kSlurSlots) {
                slot = 0;
                for (int32_t s = 0; s < kSlurSlots; ++s) {
                    if (slots[static_cast<std::size_t>(s)] == kSlotInUse) {
                        slot = s;
                        break;
                    }
                }
            }
            // The slot is ended here. If the slur began in an earlier measure, the slot there is
            // freed again. For example, a slur from measure 2 carried into measure 3 and stopped
            // there frees measure 2's slot.
            slots[static_cast<std::size_t>(slot)] = kSlotEnded;
            const int32_t from = c.part.slurStart[static_cast<std::size_t>(slot)];
            if (from != c.measureIndex && from >= 0 && from < c.part.group.itemCount()) {
                measures[static_cast<std::size_t>(from)].slots[static_cast<std::size_t>(slot)] = kSlotFree;
            }
        }
        const std::string number = std::to_string(slot + 1);
        // Only a start carries placement; a stop carries just its type and number.
        const int rc = start ? leafPlaced(c.doc, notations, name, kInner, item.placement,
                                          {{"type", "start"}, {"number", number}})
                             : mxw::leaf(c.doc, notations, name, kInner, {}, {{"type", "stop"}, {"number", number}});
        if (rc != kOk) return rc;
    }
    return kOk;
}

// Codes 5 to 7 are accidental marks, whether met as an ornament's own code or as its secondCode.
const char* accidentalMarkText(int32_t code) {
    switch (code) {
        case 5: return "natural";
        case 6: return "sharp";
        case 7: return "flat";
        default: return nullptr;
    }
}

// Each ornament gets a fresh Steps, and the first failure ends the loop. Codes 13 to 16 are
// directions written by appendDirection, so here they fall to the default branch.
int appendSymbols(NoteContext& c, xmlNodePtr notations, const CScoreEvent& event) {
    XmlDocument& doc = c.doc;
    for (const scorecore::CScoreOrnament& o : event.ornaments) {
        Steps step;
        xmlNodePtr group = nullptr;
        switch (o.code) {
            case 8:
            case 9:
                // Bow marks go inside "technical", with the ornament's placement.
                step(mxw::detached(doc, "technical", &group)) &&
                    step(leafPlaced(doc, group, o.code == 8 ? "up-bow" : "down-bow", kInnermost, o.placement)) &&
                    step(mxw::attach(doc, notations, group, kInner));
                break;
            case 10:
            case 11:
                // Code 10 gives an upright fermata and 11 an inverted one.
                step(mxw::leaf(doc, notations, "fermata", kInner, {},
                               {{"type", o.code == 10 ? "upright" : "inverted"}}));
                break;
            case 12: step(mxw::leaf(doc, notations, "arpeggiate", kInner)); break;
            case 1:
            case 2:
            case 3:
            case 4: {
                const char* name = o.code == 1   ? "trill-mark"
                                   : o.code == 2 ? "inverted-mordent"
                                   : o.code == 3 ? "mordent"
                                                 : "turn";
                // A trill whose secondCode is 23, 24 or 25 adds a wavy-line, always of type
                // "start". A secondCode of 5 to 7 adds the matching accidental-mark after the
                // ornament. For example, code 1 with secondCode 6 gives trill-mark then
                // accidental-mark "sharp".
                step(mxw::detached(doc, "ornaments", &group)) && step(mxw::leaf(doc, group, name, kInnermost)) &&
                    (o.code != 1 || o.secondCode < 23 || o.secondCode > 25 ||
                     step(mxw::leaf(doc, group, "wavy-line", kInnermost, {}, {{"type", "start"}}))) &&
                    // An accidental beside the ornament follows it in its group.
                    (accidentalMarkText(o.secondCode) == nullptr ||
                     step(mxw::leaf(doc, group, "accidental-mark", kInnermost, accidentalMarkText(o.secondCode)))) &&
                    step(mxw::attach(doc, notations, group, kInner));
                break;
            }
            case 5:
            case 6:
            case 7:
                // Alone it is no ornament: the schema's "ornaments" hold an
                // accidental mark only after one.
                step(leafPlaced(doc, notations, "accidental-mark", kInner, o.placement, {},
                                accidentalMarkText(o.code)));
                break;
            case 23:
            case 24:
            case 25: {
                // A wavy line on its own: 23 is its start, 24 its continuation and 25 its stop.
                const char* type = o.code == 23 ? "start" : o.code == 24 ? "continue" : "stop";
                step(mxw::detached(doc, "ornaments", &group)) &&
                    step(mxw::leaf(doc, group, "wavy-line", kInnermost, {}, {{"type", type}})) &&
                    step(mxw::attach(doc, notations, group, kInner));
                break;
            }
            default: break;
        }
        if (step.result() != kOk) return step.result();
    }
    return kOk;
}

// The "notations" of a note or rest; nothing when no mark of the event is
// written.
// The tuplet marks of a note: the stops of the tuplets that end on it, then
// the start of the one it opens (which a tuplet of one note also stops).
int appendTuplets(NoteContext& c, xmlNodePtr notations, const CScoreEvent& event) {
    // Numbers left for this voice in tupletNumbers are used once and erased. Without them, a
    // bracket start opens tuplet 1 and a bracket end stops tuplet 1.
    CMxmlTupletNumbers numbers;
    if (const auto found = c.part.tupletNumbers.find(c.voice); found != c.part.tupletNumbers.end()) {
        numbers = std::move(found->second);
        c.part.tupletNumbers.erase(found);
    } else {
        if (event.bracketPresent == 1) numbers.start = 1;
        if (event.bracketPresent == 2) numbers.stops.push_back(1);
    }
    const auto tuplet = [&](const char* type, int32_t number, bool withBracket) {
        scorecore::XmlElementArgs args(c.doc, notations, "tuplet");
        args.attr("type", type);
        // Number 1 is left out, since it is what readers assume without one.
        if (number > 1) args.attr("number", std::to_string(number));
        if (withBracket) {
            // The bracket is "yes" whenever the event gives a note range of 0 or more; only
            // placements 1 and 2 are written.
            args.attr("bracket", event.bracketNoteRange >= 0 ? "yes" : "no");
            const int32_t placement = event.bracketHasOrientation ? event.bracketOrientation : 0;
            if (placement == 1 || placement == 2) args.attr("placement", placementText(placement));
        }
        return scorecore::xmldomAppendElement(args.depth(kInner).indent());
    };
    Steps step;
    for (const int32_t number : numbers.stops) step(tuplet("stop", number, false));
    if (event.bracketPresent == 1 && numbers.start > 0) {
        step(tuplet("start", numbers.start, true));
        // A tuplet of one note ends where it starts.
        if (event.bracketNoteRange == 1) step(tuplet("stop", numbers.start, false));
    }
    return step.result();
}

int appendNotations(NoteContext& c, xmlNodePtr note, CScoreEvent& event, int32_t head) {
    XmlDocument& doc = c.doc;
    const CMxmlFile& file = c.file;
    xmlNodePtr notations = nullptr;
    // The notations are made up front and attached only if something was written in them;
    // otherwise the document frees them.
    if (const int rc = mxw::detached(doc, "notations", &notations); rc != kOk) return rc;
    Steps step;
    // The tie as drawn, beside the "tie" that is heard: readers that draw
    // take it from here. Every note of a chord has its own.
    if (head >= 0 && !event.isKind(scorecore::kKindRest)) {
        const int32_t tie = scorecore::headTie(event, head);
        if ((tie & scorecore::kTieEnd) != 0) step(mxw::leaf(doc, notations, "tied", kInner, {}, {{"type", "stop"}}));
        if ((tie & scorecore::kTieStart) != 0) {
            step(mxw::leaf(doc, notations, "tied", kInner, {}, {{"type", "start"}}));
        }
    }
    if (head > 0) {
        // The marks of a chord go into its first note only.
        if (step.result() != kOk) return step.result();
        if (mxw::lastElement(notations) == nullptr) return kOk;
        return mxw::attach(doc, note, notations, kNoteChild);
    }
    // Only the first head, or a rest with head -1, writes tuplets, articulations, symbols and
    // slurs; each of the last three only when its conversion property is set.
    step(appendTuplets(c, notations, event));
    if (const char* name = articulationName(event.articulation.code);
        name != nullptr && file.testConvProps(kConvArticulations)) {
        xmlNodePtr articulations = nullptr;
        step(mxw::detached(doc, "articulations", &articulations)) &&
            step(leafPlaced(doc, articulations, name, kInnermost, event.articulation.placement)) &&
            step(mxw::attach(doc, notations, articulations, kInner));
    }
    if (step.result() == kOk && file.testConvProps(kConvSymbols)) step(appendSymbols(c, notations, event));
    if (step.result() == kOk && file.testConvProps(kConvSlurs)) step(appendSlurs(c, notations, event));
    if (step.result() != kOk) return step.result();
    if (mxw::lastElement(notations) == nullptr) return kOk;  // left to the document to free
    return mxw::attach(doc, note, notations, kNoteChild);
}

// The syllables come with their verse number and whether a hyphen follows
// them; where a syllable stands in its word follows from the hyphen before it
// in the same voice and verse.
int appendLyrics(NoteContext& c, xmlNodePtr note, const CScoreEvent& event) {
    // Lyrics are written only when the kConvLyrics property is set.
    if (!c.file.testConvProps(kConvLyrics)) return kOk;
    int32_t index = 0;
    for (const scorecore::CScoreLyric& lyric : event.lyrics) {
        // A lyric without a verse number takes its one-based position, so two unnumbered lyrics
        // become verses 1 and 2.
        const int32_t verse = lyric.number >= 1 ? lyric.number : index + 1;
        ++index;
        // The state is kept per voice and verse, and starts closed, since operator[] makes new
        // entries false.
        bool& open = c.part.hyphenOpen[{c.voice, verse}];
        const bool hyphen = lyric.hyphen != 0;
        // For example, "Ho-" with nothing open gives "begin" and opens the word. "ly" then gives
        // "end"; a syllable with no hyphen on either side gives "single".
        const char* syllabic = open ? (hyphen ? "middle" : "end") : (hyphen ? "begin" : "single");
        open = hyphen;
        xmlNodePtr element = nullptr;
        Steps step;
        step(mxw::detached(c.doc, "lyric", &element, {{"number", std::to_string(verse)}})) &&
            step(mxw::leaf(c.doc, element, "syllabic", kInner, syllabic)) &&
            step(mxw::leaf(c.doc, element, "text", kInner, lyric.text)) &&
            (lyric.extender == 0 || step(mxw::leaf(c.doc, element, "extend", kInner))) &&
            step(mxw::attach(c.doc, note, element, kNoteChild));
        if (step.result() != kOk) return step.result();
    }
    return kOk;
}

// `chord`: a head after the first one written.
int appendHead(NoteContext& c, CScoreEvent& event, int32_t head, std::string_view type, bool beamed, bool chord,
               xmlNodePtr* written) {
    // Writes one "note" per head in the schema's order. The element is attached to the measure
    // only if every step succeeded, and is then reported through written.
    XmlDocument& doc = c.doc;
    xmlNodePtr note = nullptr;
    const bool invisible = event.isKind(scorecore::kKindInvisible);
    const bool grace = event.isKind(scorecore::kKindGrace);
    // An invisible note is kept for its time but marked print-object="no".
    if (const int rc = invisible ? mxw::detached(doc, "note", &note, {{"print-object", "no"}})
                                 : mxw::detached(doc, "note", &note);
        rc != kOk) {
        return rc;
    }
    Steps step;
    // The schema's order: a grace note's "grace" comes before its "chord".
    if (grace) {
        // Bit 4 of the stem value gives the grace note a slash.
        if ((event.stem & 4u) != 0) {
            step(mxw::leaf(doc, note, "grace", kNoteChild, {}, {{"slash", "yes"}}));
        } else {
            step(mxw::leaf(doc, note, "grace", kNoteChild));
        }
    }
    if (chord) step(mxw::leaf(doc, note, "chord", kNoteChild));
    std::string pitch;
    // appendNote writes only heads whose pitch can be formed.
    if (event.getPitchText(head, pitch)) {
        // pitch[0] is the step letter, uppercased, and pitch[1] the octave digit.
        const std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(pitch[0]))));
        const std::string octave(1, pitch[1]);
        xmlNodePtr element = nullptr;
        // A drum part writes display-step and display-octave in "unpitched"; a pitched part writes
        // "alter" only when the head has one.
        if (c.part.percussion) {
            step(mxw::detached(doc, "unpitched", &element)) &&
                step(mxw::leaf(doc, element, "display-step", kInner, letter)) &&
                step(mxw::leaf(doc, element, "display-octave", kInner, octave)) &&
                step(mxw::attach(doc, note, element, kNoteChild));
        } else {
            step(mxw::detached(doc, "pitch", &element)) && step(mxw::leaf(doc, element, "step", kInner, letter)) &&
                (!event.hasAlter(head) || step(mxw::leaf(doc, element, "alter", kInner, event.getAlterText(head)))) &&
                step(mxw::leaf(doc, element, "octave", kInner, octave)) &&
                step(mxw::attach(doc, note, element, kNoteChild));
        }
    }
    // A grace note takes no time, so it has no "duration".
    if (!grace) step(mxw::leaf(doc, note, "duration", kNoteChild, std::to_string(event.duration)));
    // Ties belong to single notes of a chord. The middle note of a tie chain
    // ends one tie and starts the next: both.
    const int32_t tie = scorecore::headTie(event, head);
    if ((tie & scorecore::kTieEnd) != 0) step(mxw::leaf(doc, note, "tie", kNoteChild, {}, {{"type", "stop"}}));
    if ((tie & scorecore::kTieStart) != 0) step(mxw::leaf(doc, note, "tie", kNoteChild, {}, {{"type", "start"}}));
    // After the duration and ties, where the schema has it. The id is that of
    // the first instrument written at the note's key (the staff's drum map
    // takes a key to one sound).
    if (c.part.percussion) {
        // The key is taken from the head's midi value and numbered one-based, like the "-M" ids of
        // appendScorePart. Key 37 in part 1 gives "P1-M38".
        const auto key = static_cast<int32_t>((event.midi[static_cast<std::size_t>(head)] >> 8) & 0xFFu);
        const std::string id = "P" + std::to_string(c.partIndex + 1) + "-M" + std::to_string(key + 1);
        step(mxw::leaf(doc, note, "instrument", kNoteChild, {}, {{"id", id}}));
    }
    // Voices are written one-based.
    step(mxw::leaf(doc, note, "voice", kNoteChild, std::to_string(c.voice + 1)));
    if (!type.empty()) {
        // A ".tvrx" note drawn small is cue-sized; a grace note is drawn small by itself.
        const bool cueSized = event.isKind(scorecore::kKindCue) ||
                              (event.isKind(scorecore::kKindSmall) && !event.isKind(scorecore::kKindGrace));
        if (cueSized) {
            step(mxw::leaf(doc, note, "type", kNoteChild, type, {{"size", "cue"}}));
        } else {
            step(mxw::leaf(doc, note, "type", kNoteChild, type));
        }
    }
    for (int32_t d = 0; d < event.dots; ++d) step(mxw::leaf(doc, note, "dot", kNoteChild));
    const scorecore::CEventAccidental& accidental = event.accidentals[static_cast<std::size_t>(head)];
    // Values outside -2..2 write no accidental; an editorial one gets editorial="yes".
    if (const char* text = accidentalText(accidental.shown); text != nullptr) {
        if (accidental.editorial != 0) {
            step(mxw::leaf(doc, note, "accidental", kNoteChild, text, {{"editorial", "yes"}}));
        } else {
            step(mxw::leaf(doc, note, "accidental", kNoteChild, text));
        }
    }
    if (step.result() == kOk) step(appendTimeModification(doc, note, event));
    // Bit 1 of the stem value means up and bit 2 down; with neither, no "stem" is written.
    if (event.hasStem(1u)) {
        step(mxw::leaf(doc, note, "stem", kNoteChild, "up"));
    } else if (event.hasStem(2u)) {
        step(mxw::leaf(doc, note, "stem", kNoteChild, "down"));
    }
    int32_t flags = 0;
    if (event.getHeadFlags(head, flags)) {
        // The shape bits of the head's flags and the note value choose the notehead. Shape 0
        // writes none, and an empty filled text leaves the attribute out.
        const auto [notehead, filled] = noteheadOf(flags & scorecore::kHeadShapeBits, event.baseText);
        if (notehead != nullptr) {
            if (*filled != '\0') {
                step(mxw::leaf(doc, note, "notehead", kNoteChild, notehead, {{"filled", filled}}));
            } else {
                step(mxw::leaf(doc, note, "notehead", kNoteChild, notehead));
            }
        }
    }
    // Every beam level 1..getBeamCount starts as "continue"; closeBeamGroup gives each level its
    // begin, continue, end or hook text.
    if (beamed) {
        // Each level's text is set when the group closes.
        for (int32_t n = 1; n <= event.getBeamCount(); ++n) {
            step(mxw::leaf(doc, note, "beam", kNoteChild, "continue", {{"number", std::to_string(n)}}));
        }
    }
    // Notations go on every head, but lyrics only on the first one written (chord is false).
    if (step.result() == kOk) step(appendNotations(c, note, event, head));
    if (!chord && step.result() == kOk) step(appendLyrics(c, note, event));
    if (step.result() != kOk) return step.result();
    *written = note;
    return mxw::attach(doc, c.measure, note, kMeasureChild);
}

// A rest as one "note": rest, duration in ticks, voice, optional type, dots, time modification and
// notations with head -1, then attached to the measure.
int appendOneRest(NoteContext& c, CScoreEvent& event, int32_t ticks, std::string_view type) {
    XmlDocument& doc = c.doc;
    xmlNodePtr note = nullptr;
    if (const int rc = event.isKind(scorecore::kKindInvisible)
                           ? mxw::detached(doc, "note", &note, {{"print-object", "no"}})
                           : mxw::detached(doc, "note", &note);
        rc != kOk) {
        return rc;
    }
    Steps step;
    step(mxw::leaf(doc, note, "rest", kNoteChild)) &&
        step(mxw::leaf(doc, note, "duration", kNoteChild, std::to_string(ticks))) &&
        step(mxw::leaf(doc, note, "voice", kNoteChild, std::to_string(c.voice + 1))) &&
        (type.empty() || step(mxw::leaf(doc, note, "type", kNoteChild, type)));
    for (int32_t d = 0; d < event.dots && step.result() == kOk; ++d) step(mxw::leaf(doc, note, "dot", kNoteChild));
    if (step.result() == kOk) step(appendTimeModification(doc, note, event));
    if (step.result() == kOk) step(appendNotations(c, note, event, -1));
    if (step.result() != kOk) return step.result();
    return mxw::attach(doc, c.measure, note, kMeasureChild);
}

// A rest, or a multi-measure rest written as that many whole-measure rests.
int appendRestEvent(CMxmlFile& file, CScoreEvent& event, int32_t voice, int32_t partIndex) {
    // A rest ends the beam group before it.
    if (const int rc = closeBeamGroup(file, partIndex, voice); rc != kOk) return rc;
    // Only a duration giving two or more measures becomes a multi-measure rest; anything else is
    // one rest in the current measure.
    const int32_t count = restCountOfDuration(event.baseText);
    if (count < 2) {
        CMxmlWriterPart* part = nullptr;
        xmlNodePtr measure = nullptr;
        if (const int rc = mxw::currentMeasure(file, partIndex, &part, &measure); rc != kOk) return rc;
        NoteContext c{file, file.document, *part, partIndex == -1 ? file.writerPart : partIndex,
                      file.writerMeasure, measure, voice};
        return appendOneRest(c, event, event.duration, noteTypeOfDuration(event.baseText));
    }
    // Kind 3 writes "multiple-rest" with the count into the first measure's attributes.
    const CMxmlMeasureStyle style{3, count};
    if (const int rc = appendAttributes(file, partIndex, 0, &style, nullptr, std::nullopt, nullptr, std::nullopt, 0);
        rc != kOk) {
        return rc;
    }
    // Each rest after the first gets a new measure, which also moves the cursor for the current
    // part. Every rest takes an equal share: 7680 ticks over 4 measures gives 1920 each, with no
    // type.
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) {
            if (const int rc = appendMeasure(file, nullptr, partIndex); rc != kOk) return rc;
        }
        CMxmlWriterPart* part = nullptr;
        xmlNodePtr measure = nullptr;
        if (const int rc = mxw::currentMeasure(file, partIndex, &part, &measure); rc != kOk) return rc;
        NoteContext c{file, file.document, *part, partIndex == -1 ? file.writerPart : partIndex,
                      file.writerMeasure, measure, voice};
        if (const int rc = appendOneRest(c, event, event.duration / count, {}); rc != kOk) return rc;
    }
    return kOk;
}

// --- directions -----------------------------------------------------------------------

// One "direction" with its "direction-type"; fill adds the content (depth 5).
template <class Fill>
int appendOneDirection(XmlDocument& doc, xmlNodePtr measure, int32_t placement, int64_t offset, Fill fill) {
    // fill writes the content into "direction-type". A nonzero offset follows "direction-type", as
    // the schema orders them, and the direction is attached to the measure only when all steps
    // succeed.
    xmlNodePtr direction = nullptr;
    xmlNodePtr type = nullptr;
    const std::string where = placementText(placement);
    Steps step;
    step(where.empty() ? mxw::detached(doc, "direction", &direction)
                       : mxw::detached(doc, "direction", &direction, {{"placement", where}})) &&
        step(mxw::detached(doc, "direction-type", &type)) && step(fill(type)) &&
        step(mxw::attach(doc, direction, type, kNoteChild)) &&
        (offset == 0 || step(mxw::leaf(doc, direction, "offset", kNoteChild, std::to_string(offset)))) &&
        step(mxw::attach(doc, measure, direction, kMeasureChild));
    return step.result();
}

// code is matched against the event's dynamic code. mark becomes the element inside "dynamics",
// and relativeX its relative-x.
struct DynamicMark {
    int32_t code;
    const char* mark;
    int32_t relativeX;
};
constexpr std::array<DynamicMark, 12> kDynamics = {{
    {10, "ppp", -11},
    {22, "pp", -8},
    {44, "p", -5},
    {62, "mp", -8},
    {74, "mf", -8},
    {90, "f", -5},
    {110, "ff", -8},
    {127, "fff", -11},
    {-4, "sf", -8},
    {-3, "sfz", -11},
    {-2, "fz", -8},
    {-1, "fp", -8},
}};

}  // namespace

// --- tables -------------------------------------------------------------------------------

std::string_view noteTypeOfDuration(std::string_view duration) {
    // Empty or unknown duration text gives no type, so no "type" element is written.
    if (duration.empty()) return {};
    for (const NoteType& t : kNoteTypes) {
        if (t.text == duration) return t.type;
    }
    return {};
}

int32_t restCountOfDuration(std::string_view duration) {
    // Table values come first: "4" gives 4 and "2" gives 2, while "1/4" gives 0.
    if (duration.empty()) return 0;
    for (const NoteType& t : kNoteTypes) {
        if (!t.text.empty() && t.text == duration) return t.restCount;
    }
    // Other plain digits name a measure count. "12" gives 12, while "1" (found in the table), "0"
    // and text with other characters give 0.
    if (!std::all_of(duration.begin(), duration.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return 0;
    // A count beyond any score is not a measure count (and would make as
    // many measures).
    if (duration.size() > 4) return 0;
    const int32_t n = std::atoi(std::string(duration).c_str());
    return n > 1 ? n : 0;
}

// The duration an element of a measure moves its time by: a note's (not a
// chord's further heads, not a grace), a forward's, a backup's back.
int64_t timeStep(xmlNodePtr element) {
    // For example, a note with duration 480 moves time by 480, a backup of 480 by -480, and a
    // chord's further head or a grace note by 0.
    const bool back = mxw::isNamed(element, "backup");
    if (!back && !mxw::isNamed(element, "forward") && !mxw::isNamed(element, "note")) return 0;
    if (mxw::firstNamed(element, "chord") != nullptr || mxw::firstNamed(element, "grace") != nullptr) return 0;
    xmlNodePtr duration = mxw::firstNamed(element, "duration");
    if (duration == nullptr) return 0;
    xmlChar* text = xmlNodeGetContent(duration);
    // Missing content counts as 0; atoll also gives 0 for text that is not a number.
    const int64_t value = text != nullptr ? std::atoll(reinterpret_cast<const char*>(text)) : 0;
    xmlFree(text);
    return back ? -value : value;
}

// The measure's first "attributes" when they stand at the time the measure
// has reached (a later voice at the start): a key or time written after
// notes would otherwise move the measure's opening signs behind them.
xmlNodePtr attributesAtEnd(xmlNodePtr measure) {
    // Time is summed over the measure's children, and the first attributes count only if the total
    // at the end equals their own start. For example, attributes at 0 followed by 1920 of notes
    // and a backup of 1920 are reused; the same without the backup are not.
    xmlNodePtr first = nullptr;
    int64_t firstAt = 0;
    int64_t at = 0;
    for (xmlNodePtr child = measure->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (first == nullptr && mxw::isNamed(child, "attributes")) {
            first = child;
            firstAt = at;
        }
        at += timeStep(child);
    }
    return first != nullptr && firstAt == at ? first : nullptr;
}

// A B-flat instrument (-2) sounds a major second, one step, lower; an E-flat
// one (-9) a major sixth, five steps.
int32_t diatonicSteps(int32_t chromatic) {
    // The size is taken in 64 bits so negating the smallest int32 cannot overflow. -2 gives -1, -9
    // gives -5, and 14 (an octave and a major second) gives 7 + 1 = 8.
    static constexpr std::array<int32_t, 12> kSteps{0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6};
    const int64_t size = chromatic < 0 ? -int64_t{chromatic} : int64_t{chromatic};
    const auto steps = static_cast<int32_t>(size / 12 * 7 + kSteps[static_cast<std::size_t>(size % 12)]);
    return chromatic < 0 ? -steps : steps;
}

// --- operations ---------------------------------------------------------------------------

int appendAttributes(CMxmlFile& file, int32_t partIndex, int32_t divisions, const CMxmlMeasureStyle* style,
                     const CMxmlClef* clef, std::optional<int8_t> fifths, const CMxmlTime* time,
                     std::optional<std::string_view> staffLines, int32_t transposition) {
    CMxmlWriterPart* part = nullptr;
    xmlNodePtr measure = nullptr;
    if (const int rc = mxw::currentMeasure(file, partIndex, &part, &measure); rc != kOk) return rc;
    XmlDocument& doc = file.document;

    // A key or time joins the measure's first attributes when they stand at
    // the time reached; anything else, and a change after notes, only
    // continues attributes that end the measure.
    xmlNodePtr attributes = nullptr;
    // Only a key or time looks for the opening attributes. When they are not found, or for any
    // other sign, trailing attributes at the measure's end are continued, or else new ones are
    // made.
    if (fifths.has_value() || time != nullptr) attributes = attributesAtEnd(measure);
    if (attributes == nullptr) {
        if (xmlNodePtr last = mxw::lastElement(measure); mxw::isNamed(last, "attributes")) attributes = last;
    }
    // Attributes joined are put back where they stood.
    xmlNodePtr before = nullptr;
    if (attributes != nullptr) {
        // The next element after the joined attributes is remembered, so they can be put back
        // before it once filled.
        for (before = attributes->next; before != nullptr && before->type != XML_ELEMENT_NODE;) before = before->next;
        if (const int rc = mxw::takeOut(doc, measure, attributes); rc != kOk) return rc;
    } else if (const int rc = mxw::detached(doc, "attributes", &attributes); rc != kOk) {
        return rc;
    }
    Steps step;
    // Divisions of 0 write no "divisions".
    if (divisions != 0) step(mxw::leaf(doc, attributes, "divisions", kNoteChild, std::to_string(divisions)));
    xmlNodePtr measureStyle = nullptr;
    if (style != nullptr && style->kind == 3) {
        step(mxw::detached(doc, "measure-style", &measureStyle)) &&
            step(mxw::leaf(doc, measureStyle, "multiple-rest", kInner, std::to_string(style->measures))) &&
            step(mxw::attach(doc, attributes, measureStyle, kNoteChild));
    } else if (style != nullptr && style->kind == 1) {
        // A measure-repeat stop has empty text; a start gives the count of measures.
        const std::string count = style->stop ? std::string() : std::to_string(style->measures);
        step(mxw::detached(doc, "measure-style", &measureStyle)) &&
            step(mxw::leaf(doc, measureStyle, "measure-repeat", kInner, count,
                           {{"type", style->stop ? "stop" : "start"}})) &&
            step(mxw::attach(doc, attributes, measureStyle, kNoteChild));
    }
    if (fifths.has_value() && step.result() == kOk) {
        const std::string value = std::to_string(*fifths);
        // An existing key gets its fifths text replaced, keeping its mode. A new key is written in
        // major.
        if (xmlNodePtr key = mxw::firstNamed(attributes, "key"); key != nullptr) {
            if (xmlNodePtr old = mxw::firstNamed(key, "fifths"); old != nullptr) {
                xmlNodeSetContent(old, reinterpret_cast<const xmlChar*>(value.c_str()));
            } else {
                step(mxw::leaf(doc, key, "fifths", kInner, value));
            }
        } else {
            step(mxw::detached(doc, "key", &key)) && step(mxw::leaf(doc, key, "fifths", kInner, value)) &&
                step(mxw::leaf(doc, key, "mode", kInner, "major")) &&
                step(mxw::attach(doc, attributes, key, kNoteChild));
        }
    }
    if (time != nullptr && step.result() == kOk) {
        xmlNodePtr element = nullptr;
        // Symbol 0 writes a plain time, 1 common, 2 cut, 3 a hidden time, and any other "normal".
        switch (time->symbol) {
            case 0: step(mxw::detached(doc, "time", &element)); break;
            case 1: step(mxw::detached(doc, "time", &element, {{"symbol", "common"}})); break;
            case 2: step(mxw::detached(doc, "time", &element, {{"symbol", "cut"}})); break;
            case 3: step(mxw::detached(doc, "time", &element, {{"print-object", "no"}})); break;
            default: step(mxw::detached(doc, "time", &element, {{"symbol", "normal"}})); break;
        }
        // The unit is a power of two, clamped to 0..12. Unit 2 gives beat-type 4 and unit 3 gives
        // 8.
        const int32_t unit = std::clamp(time->unitIndex, 0, 12);
        step(mxw::leaf(doc, element, "beats", kInner, std::to_string(time->beats))) &&
            step(mxw::leaf(doc, element, "beat-type", kInner, std::to_string(1 << unit))) &&
            step(mxw::attach(doc, attributes, element, kNoteChild));
    }
    if (clef != nullptr && step.result() == kOk) {
        xmlNodePtr element = nullptr;
        step(mxw::detached(doc, "clef", &element)) &&
            step(mxw::leaf(doc, element, "sign", kInner, clefSign(clef->sign))) &&
            step(mxw::leaf(doc, element, "line", kInner, std::to_string(clef->line)));
        if (clef->octave != 1) {
            // Octave 1 writes no change, 0 gives "1", 2 gives "-1", and any other value "0".
            const char* change = clef->octave == 0 ? "1" : clef->octave == 2 ? "-1" : "0";
            step(mxw::leaf(doc, element, "clef-octave-change", kInner, change));
        }
        step(mxw::attach(doc, attributes, element, kNoteChild));
    }
    if (transposition != 0 && step.result() == kOk) {
        // For example, a transposition of -2 writes diatonic -1 and chromatic -2.
        const int32_t diatonic = diatonicSteps(transposition);
        xmlNodePtr element = nullptr;
        step(mxw::detached(doc, "transpose", &element)) &&
            step(mxw::leaf(doc, element, "diatonic", kInner, std::to_string(diatonic))) &&
            step(mxw::leaf(doc, element, "chromatic", kInner, std::to_string(transposition))) &&
            step(mxw::attach(doc, attributes, element, kNoteChild));
    }
    if (staffLines.has_value() && step.result() == kOk) {
        // Five lines is the usual staff, so only another count writes staff-details.
        if (const int32_t lines = staffLineCount(*staffLines); lines != 5) {
            xmlNodePtr element = nullptr;
            step(mxw::detached(doc, "staff-details", &element)) &&
                step(mxw::leaf(doc, element, "staff-lines", kInner, std::to_string(lines))) &&
                step(mxw::attach(doc, attributes, element, kNoteChild));
        }
    }
    // Signs added to attributes already written (a key after a clef, a
    // measure-style before a key) take the places the schema gives them.
    if (step.result() == kOk) step(orderAttributes(doc, attributes));
    if (step.result() != kOk) return step.result();
    // The attributes are attached at the measure's end, which is already right for new attributes
    // and for ones that stood last.
    if (const int rc = mxw::attach(doc, measure, attributes, kMeasureChild); rc != kOk || before == nullptr) return rc;
    // Back before the element that followed, its indentation with it.
    xmlNodePtr indent = attributes->prev != nullptr && attributes->prev->type == XML_TEXT_NODE ? attributes->prev : nullptr;
    xmlNodePtr anchor = before->prev != nullptr && before->prev->type == XML_TEXT_NODE ? before->prev : before;
    xmlUnlinkNode(attributes);
    if (indent != nullptr) xmlUnlinkNode(indent);
    xmlAddPrevSibling(anchor, attributes);
    if (indent != nullptr) xmlAddPrevSibling(attributes, indent);
    return kOk;
}

int appendSoundTempo(CMxmlFile& file, int32_t tempo, int32_t partIndex) {
    CMxmlWriterPart* part = nullptr;
    xmlNodePtr measure = nullptr;
    if (const int rc = mxw::currentMeasure(file, partIndex, &part, &measure); rc != kOk) return rc;
    // "sound" sits directly in the measure, carrying only the tempo attribute.
    return mxw::leaf(file.document, measure, "sound", kMeasureChild, {}, {{"tempo", std::to_string(tempo)}});
}

namespace {

// The numbers an ending's label names, as the "number" attribute lists them:
// "1." gives "1", "1.-3." and "1. 2. 3." give "1, 2, 3". Other readers take
// any other text for no ending at all. A range too long to list keeps its
// ends only; a label without a number gives an empty list.
std::string endingNumberList(std::string_view label) {
    std::vector<int64_t> numbers;
    bool range = false;
    for (std::size_t i = 0; i < label.size();) {
        const char ch = label[i];
        if (ch < '0' || ch > '9') {
            // A "-" counts as a range only after a number has been read.
            range = range || (ch == '-' && !numbers.empty());
            ++i;
            continue;
        }
        int64_t value = 0;
        for (; i < label.size() && label[i] >= '0' && label[i] <= '9'; ++i) {
            // Digits are capped at INT32_MAX, so a long run of digits cannot overflow.
            value = std::min<int64_t>(value * 10 + (label[i] - '0'), INT32_MAX);
        }
        if (value < 1) continue;  // the schema's numbers start at 1
        // A range fills the numbers between its ends only when the gap is at most
        // kMaxEndingListNumbers. "1.-3." reads 1, marks the range at "-", and on 3 adds 2 first,
        // giving "1, 2, 3".
        if (range && !numbers.empty() && value > numbers.back() &&
            value - numbers.back() <= scorecore::CEventBarline::kMaxEndingListNumbers) {
            for (int64_t n = numbers.back() + 1; n < value; ++n) numbers.push_back(n);
        }
        range = false;
        // Numbers are kept only while they rise, so "2. 1." gives "2".
        if (numbers.empty() || value > numbers.back()) numbers.push_back(value);
    }
    std::string out;
    for (const int64_t n : numbers) out += (out.empty() ? "" : ", ") + std::to_string(n);
    return out;
}

}  // namespace

int appendBarline(CMxmlFile& file, int32_t partIndex, const scorecore::CEventBarline& barline) {
    CMxmlWriterPart* part = nullptr;
    xmlNodePtr measure = nullptr;
    if (const int rc = mxw::currentMeasure(file, partIndex, &part, &measure); rc != kOk) return rc;
    const int32_t kind = barline.type;
    // Types outside kBarRegular..kBarEnding write nothing and still succeed.
    if (kind < kBarRegular || kind > kBarEnding) return kOk;
    XmlDocument& doc = file.document;
    const bool stop = barline.present == kEndingStop;
    xmlNodePtr element = mxw::lastElement(measure);
    // A barline already ending the measure is reused and gains the new child; otherwise a new one
    // is made.
    if (mxw::isNamed(element, "barline")) {
        if (const int rc = mxw::takeOut(doc, measure, element); rc != kOk) return rc;
    } else {
        // Double, final and backward-repeat bars, and an ending's stop, stand at the right of the
        // measure; every other kind stands at the left.
        const bool right = kind == kBarLightLight || kind == kBarFinal || kind == kBarRepeatBackward ||
                           kind == kBarRepeatBackwardEnd || (kind == kBarEnding && stop);
        if (const int rc = mxw::detached(doc, "barline", &element, {{"location", right ? "right" : "left"}});
            rc != kOk) {
            return rc;
        }
    }
    Steps step;
    if (kind == kBarEnding) {
        // An open end (no hook down) is a discontinue; a start is a start
        // whatever its hook, the schema has no other word for it.
        const char* type = !stop ? "start" : barline.rightDown != 0 ? "stop" : "discontinue";
        const std::string numbers = endingNumberList(barline.endingLabel);
        // The label as printed goes in the element's text, on the start only.
        step(mxw::leaf(doc, element, "ending", kNoteChild, stop ? std::string_view() : barline.endingLabel,
                       {{"type", type}, {"number", numbers}}));
    } else {
        static constexpr std::array<const char*, 6> kStyles = {"regular",     "light-light", "light-heavy",
                                                               "light-heavy", "heavy-light", "light-heavy"};
        // The style is chosen by indexing the table with the kind.
        step(mxw::leaf(doc, element, "bar-style", kNoteChild, kStyles[static_cast<std::size_t>(kind)]));
        // Kinds from kBarRepeatBackward on also write a "repeat", forward only for
        // kBarRepeatForward.
        if (kind >= kBarRepeatBackward) {
            step(mxw::leaf(doc, element, "repeat", kNoteChild, {},
                           {{"direction", kind == kBarRepeatForward ? "forward" : "backward"}}));
        }
    }
    // A reused barline gets its new child in the schema's place: the style
    // first, an ending before a repeat.
    if (step.result() == kOk) step(mxw::orderChildren(doc, element, {"bar-style", "ending", "repeat"}, kNoteChild));
    if (step.result() != kOk) return step.result();
    return mxw::attach(doc, measure, element, kMeasureChild);
}

int appendDirection(CMxmlFile& file, const CScoreEvent& event, int32_t partIndex) {
    CMxmlWriterPart* part = nullptr;
    xmlNodePtr measure = nullptr;
    if (const int rc = mxw::currentMeasure(file, partIndex, &part, &measure); rc != kOk) return rc;
    XmlDocument& doc = file.document;
    if (file.testConvProps(kConvSymbols)) {
        for (const scorecore::CScoreOrnament& o : event.ornaments) {
            // Only codes 13 to 16 (pedal start, pedal stop, segno, coda) are directions. The
            // position times 3, rounded, is the offset: 2.5 gives 8.
            if (o.code < 13 || o.code > 16) continue;
            const int rc = appendOneDirection(
                doc, measure, o.placement, scaled(o.position, 3), [&](xmlNodePtr type) {
                    switch (o.code) {
                        case 13: return mxw::leaf(doc, type, "pedal", kInner, {}, {{"type", "start"}});
                        case 14: return mxw::leaf(doc, type, "pedal", kInner, {}, {{"type", "stop"}});
                        case 15: return mxw::leaf(doc, type, "segno", kInner);
                        default: return mxw::leaf(doc, type, "coda", kInner);
                    }
                });
            if (rc != kOk) return rc;
        }
    }
    if (file.testConvProps(kConvDynamics)) {
        // A dynamic code not in the table writes no dynamics.
        for (const DynamicMark& d : kDynamics) {
            if (d.code != event.dynamic.code) continue;
            const int rc = appendOneDirection(doc, measure, event.dynamic.placement, 0, [&](xmlNodePtr type) {
                xmlNodePtr dynamics = nullptr;
                Steps step;
                step(mxw::detached(doc, "dynamics", &dynamics, {{"relative-x", std::to_string(d.relativeX)}})) &&
                    step(mxw::leaf(doc, dynamics, d.mark, kInnermost)) &&
                    step(mxw::attach(doc, type, dynamics, kInner));
                return step.result();
            });
            if (rc != kOk) return rc;
        }
    }
    if (file.testConvProps(kConvWedges)) {
        for (const scorecore::CScoreWedge& w : event.wedges) {
            const bool crescendo = w.code == scorecore::kWedgeCrescendo;
            const bool diminuendo = w.code == scorecore::kWedgeDiminuendo;
            const char* type = crescendo ? "crescendo" : diminuendo ? "diminuendo" : "stop";
            // A crescendo starts with spread 0. Other wedges write their span factor times 10 as a
            // whole positive number, except a stop whose factor is negative, which writes 0. For
            // example, a diminuendo with 1.5 gives "15".
            const std::string spread =
                crescendo || (!diminuendo && w.spanFactor < 0)
                    ? "0"
                    : std::to_string(std::abs(scaled(w.spanFactor, 10)));
            // A stop takes its end offset and any other wedge its start offset, times 32.
            const int64_t offset = scaled(w.code == scorecore::kWedgeStop ? w.endOffset : w.startOffset, 32);
            const int rc = appendOneDirection(doc, measure, w.placement, offset, [&](xmlNodePtr t) {
                return mxw::leaf(doc, t, "wedge", kInner, {}, {{"type", type}, {"spread", spread}});
            });
            if (rc != kOk) return rc;
        }
    }
    if (file.testConvProps(kConvWords)) {
        for (const scorecore::CScoreText& text : event.texts) {
            const std::string face = lower(text.face);
            // The lowercased face picks the family: one name gives "music", a face containing
            // "arial" gives "sans-serif", and any other face gives "serif".
            const char* family = face.find("tavrena") != std::string::npos ? "music"
                                 : face.find("arial") != std::string::npos ? "sans-serif"
                                                                           : "serif";
            // The x offset is written in tenths; an offset rounding to 0 writes no relative-x.
            const int64_t relativeX = std::llround(text.offsetX * 10.0);
            const int rc = appendOneDirection(doc, measure, text.placement, 0, [&](xmlNodePtr t) {
                scorecore::XmlElementArgs args(doc, t, "words");
                if (relativeX != 0) args.attr("relative-x", std::to_string(relativeX));
                args.attr("font-weight", text.bold ? "bold" : "normal")
                    .attr("font-size", std::to_string(text.height))
                    .attr("font-style", text.italic ? "italic" : "normal")
                    .attr("font-family", family);
                return scorecore::xmldomAppendElement(args.depth(kInner).indent().text(text.text));
            });
            if (rc != kOk) return rc;
        }
    }
    return kOk;
}

int appendNote(CMxmlFile& file, CScoreEvent& event, int32_t voice, int32_t partIndex) {
    CMxmlWriterPart* part = nullptr;
    xmlNodePtr measure = nullptr;
    if (const int rc = mxw::currentMeasure(file, partIndex, &part, &measure); rc != kOk) return rc;
    // An invisible event with no length writes nothing.
    if (event.isKind(scorecore::kKindInvisible) && event.duration == 0) return kOk;
    voice = resolveVoice(file, voice);
    if (event.isKind(scorecore::kKindRest)) return appendRestEvent(file, event, voice, partIndex);
    NoteContext c{file, file.document, *part, partIndex == -1 ? file.writerPart : partIndex,
                  file.writerMeasure, measure, voice};
    const std::string_view type = noteTypeOfDuration(event.baseText);
    // The head count is clamped into 0..kMaxHeads before the heads are indexed.
    const int32_t heads = std::clamp(event.headCount, 0, scorecore::kMaxHeads);
    // A grace note stands outside the groups; any other note that neither
    // begins nor goes on with a group closes the one open, and so does one
    // that begins a new group.
    const bool grace = event.isKind(scorecore::kKindGrace);
    // Only the low three bits of the beam value count. Bit 1 begins a group and closes any open
    // one, and bit 4 closes the group after this note.
    const int32_t beam = grace ? 0 : event.beam & 7;
    const bool member = beam != 0 && event.getBeamCount() > 0;
    if (!grace && (beam == 0 || (beam & 1) != 0)) {
        if (const int rc = closeBeamGroup(file, c.partIndex, voice); rc != kOk) return rc;
    }
    CMxmlBeamMember written;
    // levels is the note's beam count when it belongs to a group; closeBeamGroup compares it with
    // its neighbours'.
    written.levels = member ? event.getBeamCount() : 0;
    try {
        // The room is reserved, so push_back below cannot throw after heads are attached.
        written.notes.reserve(static_cast<std::size_t>(heads));
    } catch (const std::bad_alloc&) {
        return scorecore::kErrOutOfMemory;
    }
    // A head without a readable pitch would be a "note" with neither pitch
    // nor unpitched, which the schema refuses: it is left out, and a note
    // with none left keeps its time as a rest.
    std::string pitch;
    for (int32_t head = 0; head < heads; ++head) {
        if (!event.getPitchText(head, pitch)) continue;
        xmlNodePtr note = nullptr;
        if (const int rc = appendHead(c, event, head, type, member, !written.notes.empty(), &note); rc != kOk) {
            return rc;
        }
        written.notes.push_back(note);
    }
    // When every head was dropped, a grace note is left out entirely; any other note keeps its
    // time as a rest, after closing the open beam group.
    if (written.notes.empty() && heads > 0) {
        if (grace) return kOk;
        if (const int rc = closeBeamGroup(file, c.partIndex, voice); rc != kOk) return rc;
        return appendOneRest(c, event, event.duration, type);
    }
    if (!member || written.notes.empty()) return kOk;
    try {
        // The note joins its voice's open group; closeBeamGroup later sets its beam texts.
        part->openBeams[voice].push_back(std::move(written));
    } catch (const std::bad_alloc&) {
        return scorecore::kErrOutOfMemory;
    }
    return (beam & 4) != 0 ? closeBeamGroup(file, c.partIndex, voice) : kOk;
}

int closeBeamGroup(CMxmlFile& file, int32_t partIndex, int32_t voice) {
    CMxmlWriterPart* part = mxw::partAt(file, partIndex);
    if (part == nullptr) return kOk;
    // The group is moved out and erased before the texts are set, so a second close of the same
    // voice does nothing.
    const auto found = part->openBeams.find(voice);
    if (found == part->openBeams.end()) return kOk;
    const std::vector<CMxmlBeamMember> group = std::move(found->second);
    part->openBeams.erase(found);
    XmlDocument& doc = file.document;
    for (std::size_t i = 0; i < group.size(); ++i) {
        for (xmlNodePtr note : group[i].notes) {
            std::vector<xmlNodePtr> beams;
            for (xmlNodePtr b = note->children; b != nullptr; b = b->next) {
                if (mxw::isNamed(b, "beam")) beams.push_back(b);
            }
            for (xmlNodePtr b : beams) {
                // A note alone has nothing to be beamed to.
                if (group.size() < 2) {
                    if (const int rc = mxw::takeOut(doc, note, b); rc != kOk) return rc;
                    continue;
                }
                xmlChar* number = xmlGetProp(b, reinterpret_cast<const xmlChar*>("number"));
                const int32_t level = number != nullptr ? std::atoi(reinterpret_cast<const char*>(number)) : 1;
                xmlFree(number);
                // A level begins, continues or ends by whether the notes next to it share that
                // level. With levels 1, 2, 2, level 1 reads begin, continue, end, and level 2
                // reads begin on the second note and end on the third. A level no neighbour shares
                // is a forward hook on the first note, and a backward hook otherwise.
                const bool before = i > 0 && group[i - 1].levels >= level;
                const bool after = i + 1 < group.size() && group[i + 1].levels >= level;
                const char* text = before && after ? "continue"
                                   : after         ? "begin"
                                   : before        ? "end"
                                   : i == 0        ? "forward hook"
                                                   : "backward hook";
                xmlNodeSetContent(b, reinterpret_cast<const xmlChar*>(text));
            }
        }
    }
    return kOk;
}

int appendRests(CMxmlFile& file, int32_t ticks, int32_t measures, int32_t voice) {
    // Zero or negative ticks write nothing.
    if (ticks <= 0) return kOk;
    // Two or more measures become one multi-measure rest, its measure count carried in baseText.
    if (measures >= 2) {
        // One multi-measure rest; each of its measures takes its share.
        CScoreEvent rest;
        rest.setKind(scorecore::kKindRest);
        rest.duration = ticks;
        rest.baseText = std::to_string(measures);
        return appendNote(file, rest, voice, -1);
    }
    const int32_t quarter = std::max(file.ticksPerQuarter, 1);
    int32_t left = ticks;
    while (left > 0) {
        // Each rest is the largest power-of-two value from a whole note down that fits, unless
        // what is left is two thirds of a value, which makes a triplet. With 480 per quarter, 2400
        // gives a whole (1920) then a quarter (480), and 320 gives a triplet quarter of 320.
        int32_t value = 4 * quarter;
        bool triplet = false;
        while (value > left) {
            if (left == value / 3 * 2) {
                triplet = true;
                break;
            }
            value /= 2;
        }
        // A remainder smaller than every value is dropped, which ends the loop.
        if (value <= 0) break;
        CScoreEvent rest;
        rest.setKind(scorecore::kKindRest);
        rest.baseText = durationText(value, quarter);
        rest.duration = triplet ? value / 3 * 2 : value;
        if (triplet) {
            rest.tupletCount = 3;
            rest.tupletNormal = 2;
        }
        if (const int rc = appendNote(file, rest, voice, -1); rc != kOk) return rc;
        left -= rest.duration;
    }
    return kOk;
}

// Slots in use at the measure's end are marked in use in the next measure too, so takeSlurSlot
// there does not hand out their numbers.
void carryOpenFlags(CMxmlFile& file, int32_t partIndex, int32_t measureIndex) {
    CMxmlWriterPart* part = mxw::partAt(file, partIndex);
    if (part == nullptr) return;
    const int32_t m = measureIndex == -1 ? file.writerMeasure : measureIndex;
    // The following measure must exist already.
    if (m < 0 || m + 1 >= part->group.itemCount()) return;
    const auto& from = part->group.items[static_cast<std::size_t>(m)].slots;
    auto& to = part->group.items[static_cast<std::size_t>(m + 1)].slots;
    for (std::size_t s = 0; s < static_cast<std::size_t>(kSlurSlots); ++s) {
        if (from[s] == kSlotInUse) to[s] = kSlotInUse;
    }
}

// The barline is kept as pending on the current measure, and getMeasureAttributes hands it back
// later.
int setMeasureAttributes(CMxmlFile& file, const scorecore::CEventBarline& barline, int32_t partIndex) {
    CMxmlWriterPart* part = mxw::partAt(file, partIndex);
    const int32_t m = file.writerMeasure;
    if (part == nullptr || m < 0 || m >= part->group.itemCount()) return kErrIndex;
    part->group.items[static_cast<std::size_t>(m)].barline = barline;
    return kOk;
}

int getMeasureAttributes(CMxmlFile& file, scorecore::CEventBarline& barline, int32_t partIndex) {
    CMxmlWriterPart* part = mxw::partAt(file, partIndex);
    const int32_t m = file.writerMeasure;
    if (part == nullptr || m < 0 || m >= part->group.itemCount()) return kErrIndex;
    const scorecore::CEventBarline& pending = part->group.items[static_cast<std::size_t>(m)].barline;
    // Type -1 means nothing is pending, and the caller's barline is then left as it was.
    if (pending.type != -1) barline = pending;
    return kOk;
}

}  // namespace scoreconv
