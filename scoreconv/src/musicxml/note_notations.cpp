// Notations of a note: ties, slurs, tuplets, fermatas, articulations,
// technical marks, ornaments, arpeggios and dynamics.
#include <optional>
#include <string>

#include "musicxml/note_reader.h"
#include "musicxml/mxml_words.h"
#include "musicxml/voice_tables.h"
#include "musicxml/xml_values.h"
#include "play/play_model.h"
#include "scorecore/result_codes.h"

namespace scoreconv {

using scorecore::CScoreEventItem;
using scorecore::CScoreOrnament;
using scorecore::kErrOutOfMemory;
using scorecore::kOk;

namespace {

// Codes 8 to 12 sit above those of ornamentCode (1 to 4) and accidentalMarkCode (5 to 7), so every
// ornament an event holds can be told apart by its code alone.
constexpr int32_t kOrnamentUpBow = 8;
constexpr int32_t kOrnamentDownBow = 9;
constexpr int32_t kOrnamentFermata = 10;
constexpr int32_t kOrnamentFermataInverted = 11;
constexpr int32_t kOrnamentArpeggio = 12;
// Arpeggios get their own placement value, outside the 1 and 2 that placementCode and
// articulationPlacement return.
constexpr int32_t kPlacementArpeggio = 3;
// Dynamics written as a notation of the note rather than as a direction.
constexpr float kNotationDynamicOffset = -0.1f;
// Written to event.bracketNumber when show-number is "none", in place of any count.
constexpr int32_t kHiddenTupletNumber = -1;

// Passes the "type" attribute through mx::trimmed and mx::lowered; a missing attribute gives an
// empty string, which matches none of the type tests below.
std::string typeOf(const xmlNode* element) {
    return mx::lowered(mx::trimmed(mx::attribute(element, "type").value_or("")));
}

// A number attribute ("number" of slurs and wedges): its value, or fallback
// when it is missing or no number.
int32_t numberAttribute(const xmlNode* element, int32_t fallback) {
    // A missing attribute and a text that mx::parseRounded gives no value for both end in
    // fallback; "2" gives 2.
    const std::optional<std::string> text = mx::attribute(element, "number");
    if (!text) return fallback;
    return static_cast<int32_t>(mx::parseRounded(*text, -1000, 1000).value_or(fallback));
}

// The voice a span search follows: the note's voice number - 1, or -1.
int32_t searchVoice(const CNoteInfo& info) {
    // An empty voice is read as "1"; voice "3" gives 2, while "0", a non-number or a voice above
    // CVoiceBitTables::kMaxVoices gives -1.
    const std::optional<int64_t> number = mx::parseRounded(info.voice.empty() ? "1" : info.voice, -1, 1000);
    return number && *number >= 1 && *number <= CVoiceBitTables::kMaxVoices ? static_cast<int32_t>(*number - 1) : -1;
}

// Callers turn a false result into kErrOutOfMemory.
bool appendOrnament(CScoreEvent& event, int32_t code, int32_t placement) {
    CScoreOrnament ornament;
    ornament.code = code;
    ornament.placement = placement;
    return event.appendOrnament(ornament);
}

// Only "start" and "stop" set flags; any other type still appends an item, with default flags.
// Only a start searches for its span, and only outside look-ahead and when a span finder exists. A
// failed search returns its code before anything is appended, and a search that finds nothing
// leaves item.span at its default.
int readSlur(const xmlNode* slur, const CReadContext& context, const CNoteInfo& info, CScoreEvent& event) {
    const std::string type = typeOf(slur);
    CScoreEventItem item;
    // An unnumbered slur counts as number 1, so an unnumbered start and stop share a number.
    item.number = numberAttribute(slur, 1);
    item.placement = placementCode(slur);
    if (type == "start") item.flags = scorecore::kItemSlurStart;
    if (type == "stop") item.flags = scorecore::kItemSlurStop;
    if (item.flags == scorecore::kItemSlurStart && !context.lookAhead() && context.spans != nullptr) {
        CSpanResult found;
        if (const int rc = context.spans->find(slur, SpanKind::Slur, searchVoice(info), item.number, found); rc != kOk) {
            return rc;
        }
        if (found.found) item.span = found.span;
    }
    return event.appendItem(item) ? kOk : kErrOutOfMemory;
}

// On a start, the bracket shows tuplet-actual/tuplet-number if present, else event.tupletCount.
// That value is set only if time-modification came earlier in the note's children. With
// actual-notes 3 and no tuplet-actual, the bracket number is 3.
int readTuplet(const xmlNode* tuplet, const CReadContext& context, CScoreEvent& event, CNoteInfo& info) {
    const std::string type = typeOf(tuplet);
    std::optional<int64_t> shown;
    if (const xmlNode* actual = mx::child(tuplet, "tuplet-actual")) {
        shown = mx::childRounded(actual, "tuplet-number", -1, 255);
    }
    if (type == "start") {
        info.tupletState = 1;
        event.bracketNumber = static_cast<int32_t>(shown.value_or(event.tupletCount));
    } else if (type == "stop") {
        info.tupletState = 2;
    }
    // Applied after the start case, so "none" overrides the number on any tuplet type.
    if (mx::attributeIs(tuplet, "show-number", "none")) event.bracketNumber = kHiddenTupletNumber;
    // bracketHasOrientation records that placement was written, because placementCode also returns
    // 1 when the attribute is missing.
    if (mx::attribute(tuplet, "placement")) {
        event.bracketOrientation = placementCode(tuplet);
        event.bracketHasOrientation = 1;
    }
    if (mx::attributeIs(tuplet, "bracket", "yes")) event.bracketPresent = 1;
    // The search always passes number 0, whatever number attribute the tuplet has; a failure code
    // is returned at once.
    if (info.tupletState == 1 && !context.lookAhead() && context.spans != nullptr) {
        CSpanResult found;
        if (const int rc = context.spans->find(tuplet, SpanKind::Tuplet, searchVoice(info), 0, found); rc != kOk) {
            return rc;
        }
        if (found.found) event.bracketNoteRange = found.span;
    }
    return kOk;
}

// The event holds a single articulation. The first child whose word articulationCodeOfWord knows
// (a code other than 0) wins, and later ones are ignored.
void readArticulations(const xmlNode* articulations, CScoreEvent& event) {
    for (const xmlNode* c : mx::elements(articulations)) {
        const int32_t code = articulationCodeOfWord(mx::nameOf(c));
        if (code == 0) continue;
        event.articulation.code = code;
        event.articulation.placement = articulationPlacement(c);
        return;
    }
}

// Of the technical marks, only up-bow and down-bow are kept, each as its own ornament. Reading
// stops at the first append that fails.
bool readTechnical(const xmlNode* technical, CScoreEvent& event) {
    for (const xmlNode* c : mx::elements(technical)) {
        const std::string_view name = mx::nameOf(c);
        const int32_t code = name == "up-bow" ? kOrnamentUpBow : name == "down-bow" ? kOrnamentDownBow : 0;
        if (code != 0 && !appendOrnament(event, code, articulationPlacement(c))) return false;
    }
    return true;
}

// All children of one ornaments element merge into a single appended ornament. Its placement comes
// from the first child, known or not. The first known ornament word fills code. An accidental-mark
// fills code if it is still 0, else secondCode. Example: turn then accidental-mark "sharp" gives
// code 4 and secondCode 6. With the mark first, code becomes 6 and the turn is then ignored.
bool readOrnaments(const xmlNode* ornaments, CScoreEvent& event) {
    CScoreOrnament ornament;
    bool first = true;
    for (const xmlNode* c : mx::elements(ornaments)) {
        if (first) ornament.placement = placementCode(c);
        first = false;
        const std::string_view name = mx::nameOf(c);
        if (name == "accidental-mark") {
            const int32_t mark = accidentalMarkCode(mx::trimmed(mx::text(c)));
            (ornament.code != 0 ? ornament.secondCode : ornament.code) = mark;
        } else if (const int32_t code = ornamentCode(name); code != 0 && ornament.code == 0) {
            ornament.code = code;
        }
    }
    return event.appendOrnament(ornament);
}

// Only the first child of dynamics counts, and placement comes from the dynamics element itself,
// not that child.
void readNotationDynamics(const xmlNode* dynamics, CScoreEvent& event) {
    const xmlNode* first = mx::firstElement(dynamics);
    if (first == nullptr) return;
    event.dynamic.code = dynamicCodeOfWord(mx::nameOf(first));
    event.dynamic.placement = placementCode(dynamics);
    event.dynamic.offset = kNotationDynamicOffset;
}

}  // namespace

// Walks the notations in document order. In spanMarksOnly mode only slurs and tuplets are read.
// Children with other names are passed over. Errors from readSlur or readTuplet return as they
// are, and any failed append becomes kErrOutOfMemory.
int readNotations(const xmlNode* notations, const CReadContext& context, CScoreEvent& event, CNoteInfo& info) {
    for (const xmlNode* c : mx::elements(notations)) {
        const std::string_view name = mx::nameOf(c);
        if (context.spanMarksOnly && name != "slur" && name != "tuplet") continue;
        bool stored = true;
        if (name == "tied") {
            const std::string type = typeOf(c);
            // "continue" sets both the start and end tie bits.
            if (type == "start" || type == "continue") event.setTie(scorecore::kTieStart);
            if (type == "stop" || type == "continue") event.setTie(scorecore::kTieEnd);
        } else if (name == "slur") {
            if (const int rc = readSlur(c, context, info, event); rc != kOk) return rc;
        } else if (name == "tuplet") {
            if (const int rc = readTuplet(c, context, event, info); rc != kOk) return rc;
        } else if (name == "arpeggiate") {
            stored = appendOrnament(event, kOrnamentArpeggio, kPlacementArpeggio);
        } else if (name == "fermata") {
            // The placement attribute plays no part: an inverted fermata gets placement 2 and any
            // other gets 1.
            const bool inverted = typeOf(c) == "inverted";
            stored = appendOrnament(event, inverted ? kOrnamentFermataInverted : kOrnamentFermata, inverted ? 2 : 1);
        } else if (name == "articulations") {
            readArticulations(c, event);
        } else if (name == "technical") {
            stored = readTechnical(c, event);
        } else if (name == "ornaments") {
            stored = readOrnaments(c, event);
        } else if (name == "accidental-mark") {
            // An accidental mark of its own, outside any ornament.
            if (const int32_t mark = accidentalMarkCode(mx::trimmed(mx::text(c))); mark != 0) {
                stored = appendOrnament(event, mark, placementCode(c));
            }
        } else if (name == "dynamics") {
            readNotationDynamics(c, event);
        }
        if (!stored) return kErrOutOfMemory;
    }
    return kOk;
}

// Matching is case-insensitive; 0 means the word is not an ornament, and readOrnaments skips it.
int32_t ornamentCode(std::string_view word) {
    if (mx::equalsNoCase(word, "trill-mark")) return 1;
    if (mx::equalsNoCase(word, "inverted-mordent")) return 2;
    if (mx::equalsNoCase(word, "mordent")) return 3;
    if (mx::equalsNoCase(word, "turn")) return 4;
    return 0;
}

// Codes 5 to 7 can share the ornament code field with ornamentCode's 1 to 4; 0 means no known
// mark.
int32_t accidentalMarkCode(std::string_view word) {
    if (mx::equalsNoCase(word, "natural")) return 5;
    if (mx::equalsNoCase(word, "sharp")) return 6;
    if (mx::equalsNoCase(word, "flat")) return 7;
    return 0;
}

}  // namespace scoreconv
