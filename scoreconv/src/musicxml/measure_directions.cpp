// Directions (dynamics, wedges, words, pedal, segno, coda, tempo) and
// barlines of a measure.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "musicxml/measure_reader.h"
#include "musicxml/mxml_words.h"
#include "musicxml/note_reader.h"
#include "musicxml/xml_values.h"
#include "play/play_model.h"
#include "scorecore/result_codes.h"

namespace scoreconv {

using scorecore::CScoreOrnament;
using scorecore::CScoreText;
using scorecore::CScoreWedge;
using scorecore::kErrDom;
using scorecore::kErrNotPresent;
using scorecore::kErrOutOfMemory;
using scorecore::kOk;

namespace {

// Ornament codes written by readDirectionType for a pedal start, a pedal stop, a segno and a coda.
constexpr int32_t kOrnamentPedalStart = 13;
constexpr int32_t kOrnamentPedalStop = 14;
constexpr int32_t kOrnamentSegno = 15;
constexpr int32_t kOrnamentCoda = 16;
// Words texts are cut by cutUtf8 to at most this many bytes.
constexpr std::size_t kMaxWordsBytes = 256;
// Applied to the ending label after packedEndingLabel has shortened it.
constexpr std::size_t kMaxEndingChars = 3;

// The label holds three characters: a list of numbers keeps its first and
// last one, "1-4" for a run, "1,3" otherwise (cut as it stood, "1, 2" kept
// the first only). A text with one number or none stays as it is.
std::string packedEndingLabel(std::string_view text) {
    std::vector<std::string_view> numbers;
    // Collects each run of ASCII digits as one number, skipping every other character.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        numbers.push_back(text.substr(start, i - start));
    }
    // For example "1." gives one number and stays "1."; the caller still cuts it to three
    // characters.
    if (numbers.size() < 2) return std::string(text);
    bool run = true;
    for (std::size_t k = 1; k < numbers.size() && run; ++k) {
        // Stops at the first pair that is not consecutive. "1, 2, 3" gives "1-3", while "1, 2, 4"
        // breaks at 4 and gives "1,4".
        run = std::atoll(std::string(numbers[k]).c_str()) == std::atoll(std::string(numbers[k - 1]).c_str()) + 1;
    }
    return std::string(numbers.front()) + (run ? "-" : ",") + std::string(numbers.back());
}
// The player reads the whole number list of an ending, within reason.
constexpr std::size_t kMaxEndingNumberChars = 64;
// A wedge found to end on its own note is drawn at least this long (divisions).
constexpr double kShortestWedge = 10;
// Wedge codes given as words.
constexpr int32_t kWordsCrescendo = -13;
constexpr int32_t kWordsDiminuendo = -12;

int32_t roundedTicks(const CReadContext& context, double divisions) {
    // Ticks per division are ticksPerQuarter divided by divisions; for example 480 over 4 gives
    // 120, so an offset of 2 divisions becomes 240 ticks. Divisions of zero or less give 0 ticks.
    const double perDivision = context.divisions > 0 ? context.ticksPerQuarter / context.divisions : 0;
    const double ticks = divisions * perDivision;
    // A NaN or infinite product gives 0 rather than an undefined cast.
    if (!std::isfinite(ticks)) return 0;
    // A wedge's end found further on is no longer kept within this measure;
    // it still stays within a measure's reach of it.
    const double reach = static_cast<double>(std::clamp<int64_t>(context.reach, 0, kMaxTicks));
    return static_cast<int32_t>(std::clamp(std::round(ticks), -reach, reach));
}

// The values one direction shares with each of its direction-type readers; it holds the read
// context by reference, so it must not outlive it.
struct DirectionContext {
    const xmlNode* direction;
    const CReadContext& context;
    int32_t placement;
    double offset;
    int32_t staff;
};

// Every mark of a "dynamics" counts: "f" followed by "p" in one place is the
// accent "fp"; words among the marks ("sempre", "dolce") are kept as words.
int readDynamics(const xmlNode* dynamics, const DirectionContext& d, CScoreEvent& event) {
    std::string words;
    bool marked = false;
    for (const xmlNode* mark : mx::elements(dynamics)) {
        const std::string_view name = mx::nameOf(mark);
        const std::string raw = name == "other-dynamics" ? mx::text(mark) : std::string(name);
        const std::string text(mx::trimmed(raw));
        // A code of 0 means the mark is not a known dynamic; only the text of other-dynamics is
        // kept, joined to the earlier words by spaces.
        const int32_t code = dynamicCodeOfWord(text);
        if (code == 0) {
            if (name == "other-dynamics" && !text.empty()) words += (words.empty() ? "" : " ") + text;
            continue;
        }
        // dynamicAfter combines each new code with the one so far, in document order.
        event.dynamic.code = dynamicAfter(event.dynamic.code, code);
        marked = true;
    }
    if (marked) {
        // The dynamics element's own placement wins, then the direction's; with neither, the
        // event's placement stays unchanged.
        if (mx::attribute(dynamics, "placement")) {
            event.dynamic.placement = placementCode(dynamics);
        } else if (mx::attribute(d.direction, "placement")) {
            event.dynamic.placement = d.placement;
        }
        event.dynamic.offset = static_cast<float>(roundedTicks(d.context, d.offset));
    }
    if (words.empty()) return kOk;
    CScoreText text;
    // Unrecognised dynamic words are appended as italic text at the direction's offset.
    text.text = mx::cutUtf8(words, kMaxWordsBytes);
    text.italic = 1;
    text.placement = d.placement;
    text.offsetX = roundedTicks(d.context, d.offset);
    return event.appendText(text) ? kOk : kErrOutOfMemory;
}

int readWedge(const xmlNode* wedge, const DirectionContext& d, CScoreEvent& event) {
    const std::string type = mx::lowered(mx::trimmed(mx::attribute(wedge, "type").value_or("")));
    CScoreWedge w;
    if (type == "crescendo") w.code = scorecore::kWedgeCrescendo;
    if (type == "diminuendo") w.code = scorecore::kWedgeDiminuendo;
    if (type == "stop") w.code = scorecore::kWedgeStop;
    // Any type other than crescendo, diminuendo or stop adds nothing.
    if (w.code == scorecore::kWedgeNone) return kOk;
    const std::optional<std::string> number = mx::attribute(wedge, "number");
    // Turns the 1-based number into a 0-based index, so "3" gives 2; a missing number gives 0, and
    // a value not read falls back to 1 and so to 0.
    w.number = number ? static_cast<int32_t>(mx::parseRounded(*number, 1, 16).value_or(1)) - 1 : 0;
    w.placement = d.placement;
    w.startOffset = roundedTicks(d.context, d.offset);
    w.endOffset = w.startOffset;
    const bool searching = d.context.spans != nullptr && !d.context.lookAhead();
    // With a look-ahead the start carries its span, and the stop adds nothing.
    if (w.code == scorecore::kWedgeStop && searching) return kOk;
    // A start looks up its end through the span finder, which may fail with its own code.
    if (w.code != scorecore::kWedgeStop && searching) {
        CSpanResult found;
        if (const int rc = d.context.spans->find(d.direction, SpanKind::Wedge, d.staff, w.number, found); rc != kOk) {
            return rc;
        }
        if (found.found) {
            double end = found.endOffset;
            // A span of 0 that ends under kShortestWedge divisions after the start is lengthened;
            // a start at 4 with its end at 8 becomes an end at 14.
            if (found.span == 0 && end - d.offset < kShortestWedge) end = d.offset + kShortestWedge;
            w.span = found.span;
            w.endOffset = roundedTicks(d.context, end);
        }
    }
    return event.appendWedge(w) ? kOk : kErrOutOfMemory;
}

int readWordsDirection(const xmlNode* directionType, const DirectionContext& d, CScoreEvent& event) {
    CScoreText text;
    // A direction-type without a words element adds nothing and is not an error.
    if (readWords(directionType, text) != kOk) return kOk;
    const std::string lower = mx::lowered(text.text);
    int32_t wedgeCode = scorecore::kWedgeNone;
    // Matching is by substring of the lowered text, and the diminuendo test runs second, so
    // "cresc. poco dim." gives a diminuendo. A words wedge has an end offset equal to its start.
    if (lower.find("cresc") != std::string::npos) wedgeCode = kWordsCrescendo;
    if (lower.find("dim") != std::string::npos || lower.find("decr") != std::string::npos) wedgeCode = kWordsDiminuendo;
    if (wedgeCode != scorecore::kWedgeNone) {
        CScoreWedge w;
        w.code = wedgeCode;
        w.placement = d.placement;
        w.startOffset = roundedTicks(d.context, d.offset);
        w.endOffset = w.startOffset;
        if (!event.appendWedge(w)) return kErrOutOfMemory;
    }
    if (text.text.empty()) return kOk;
    text.placement = d.placement;
    text.offsetX = roundedTicks(d.context, d.offset);
    return event.appendText(text) ? kOk : kErrOutOfMemory;
}

// One "direction-type": its first child decides what it is.
int readDirectionType(const xmlNode* directionType, const DirectionContext& d, CScoreEvent& event) {
    // Any other name, and a pedal whose type is neither start nor stop, still appends an ornament
    // carrying the code CScoreOrnament starts with.
    const xmlNode* first = mx::firstElement(directionType);
    const std::string_view name = mx::nameOf(first);
    CScoreOrnament ornament;
    ornament.placement = d.placement;
    if (name == "dynamics") {
        return readDynamics(first, d, event);
    } else if (name == "wedge") {
        return readWedge(first, d, event);
    } else if (name == "words") {
        return readWordsDirection(directionType, d, event);
    } else if (name == "segno") {
        ornament.code = kOrnamentSegno;
    } else if (name == "coda") {
        ornament.code = kOrnamentCoda;
    } else if (name == "pedal") {
        const std::string type = mx::lowered(mx::trimmed(mx::attribute(first, "type").value_or("")));
        if (type == "start") ornament.code = kOrnamentPedalStart;
        if (type == "stop") ornament.code = kOrnamentPedalStop;
    }
    return event.appendOrnament(ornament) ? kOk : kErrOutOfMemory;
}

}  // namespace

int readOffset(const xmlNode* node, double& out) {
    const std::optional<double> value = mx::childNumber(node, "offset");
    // A missing offset leaves out unchanged, so readDirection keeps the value CDirectionInfo{}
    // gave it.
    if (!value) return kErrNotPresent;
    out = *value;
    return kOk;
}

int readWords(const xmlNode* node, CScoreText& out) {
    const xmlNode* words = mx::child(node, "words");
    if (words == nullptr) return kErrNotPresent;
    out.text = mx::cutUtf8(mx::text(words), kMaxWordsBytes);
    // Each flag is 1 only when the attribute matches exactly; otherwise it is 0.
    out.bold = mx::attributeIs(words, "font-weight", "bold") ? 1 : 0;
    out.italic = mx::attributeIs(words, "font-style", "italic") ? 1 : 0;
    return kOk;
}

int32_t soundTempo(const xmlNode* sound) {
    const std::optional<std::string> tempo = mx::attribute(sound, "tempo");
    if (!tempo) return -1;
    // Returns -1 when the tempo is absent, cannot be read within 0 to kMaxTempo, or is 0.
    const std::optional<int64_t> value = mx::parseRounded(*tempo, 0, kMaxTempo);
    return value && *value > 0 ? static_cast<int32_t>(*value) : -1;
}

int readDirection(const xmlNode* direction, const CReadContext& context, CScoreEvent& event, CDirectionInfo& info) {
    // The reset comes first, so even the kErrDom return below leaves a fresh info behind.
    info = CDirectionInfo{};
    info.staff = readStaffNumber(direction);
    // The event's wedge count before this direction's own wedges are appended.
    info.firstWedge = event.wedgeCount();
    info.tempo = soundTempo(mx::child(direction, "sound"));
    // Staff and tempo are already filled when a direction without a direction-type is rejected.
    if (!mx::hasChild(direction, "direction-type")) return kErrDom;
    readOffset(direction, info.offset);
    info.offsetCut = context.keepInMeasure(info.offset);
    const DirectionContext d{direction, context, placementCode(direction), info.offset, info.staff};
    // Each "direction-type" is one mark: words and a dynamic may share a direction.
    for (const xmlNode* c : mx::elements(direction)) {
        if (mx::nameOf(c) != "direction-type") continue;
        if (const int rc = readDirectionType(c, d, event); rc != kOk) return rc;
    }
    return kOk;
}

int readBarline(const xmlNode* barline, const CReadContext& context, scorecore::CEventBarline& out,
                CBarlineInfo& info) {
    out = scorecore::CEventBarline{};
    info = CBarlineInfo{};
    // A barline with no location attribute counts as right.
    const std::string location = mx::lowered(mx::trimmed(mx::attribute(barline, "location").value_or("right")));
    if (location == "left") info.location = CBarlineInfo::Location::Left;
    if (location == "middle") info.location = CBarlineInfo::Location::Middle;
    int32_t style = kBarlineNone;
    const xmlNode* ending = nullptr;
    for (const xmlNode* c : mx::elements(barline)) {
        const std::string_view name = mx::nameOf(c);
        // Both repeat directions may be set by separate repeat children; times is read only from a
        // backward one, and is 0 when absent or not read.
        if (name == "repeat") {
            const std::string direction = mx::lowered(mx::trimmed(mx::attribute(c, "direction").value_or("")));
            info.forwardRepeat = info.forwardRepeat || direction == "forward";
            info.backwardRepeat = info.backwardRepeat || direction == "backward";
            if (direction == "backward") {
                const std::optional<int64_t> times =
                    mx::parseRounded(mx::attribute(c, "times").value_or(""), 0, kMaxRepeatTimes);
                info.repeatTimes = static_cast<int32_t>(times.value_or(0));
            }
        } else if (name == "ending" && mx::attributeIs(c, "type", "start")) {
            ending = c;
        } else if (name == "bar-style") {
            // Only light-light and light-heavy are recognised; any other style leaves
            // kBarlineNone.
            const std::string word = mx::text(c);
            if (mx::equalsNoCase(mx::trimmed(word), "light-light")) style = kBarlineLightLight;
            if (mx::equalsNoCase(mx::trimmed(word), "light-heavy")) style = kBarlineLightHeavy;
        }
    }
    out.type = style;
    if (ending != nullptr) {
        info.endingStart = true;
        out.type = kBarlineEndingStart;
        out.present = 1;
        const std::string numbers = mx::attribute(ending, "number").value_or("");
        // The label is packed first and then cut to three characters; the full number list is kept
        // separately, up to kMaxEndingNumberChars.
        out.endingLabel = mx::cutUtf8(packedEndingLabel(mx::trimmed(numbers)), kMaxEndingChars);
        info.endingNumbers = mx::cutUtf8(mx::trimmed(numbers), kMaxEndingNumberChars);
        // Without a span finder, or during a look-ahead, the label stays and endingSpan keeps its
        // reset value.
        if (context.spans != nullptr && !context.lookAhead()) {
            CSpanResult found;
            if (const int rc = context.spans->find(barline, SpanKind::Ending, -1, 0, found); rc != kOk) return rc;
            if (found.found) {
                out.endingSpan = found.span;
                out.rightDown = found.endingOpen ? 0 : 1;
            } else {
                // An ending with no span found loses its label and gets a span of -1.
                out.endingLabel.clear();
                out.endingSpan = -1;
            }
        }
    }
    // Later assignments win: a forward repeat overrides a backward repeat, which overrides an
    // ending start, which overrides the bar style; the ending fields stay set either way.
    if (info.backwardRepeat) out.type = kBarlineBackwardRepeat;
    if (info.forwardRepeat) out.type = kBarlineForwardRepeat;
    return kOk;
}

}  // namespace scoreconv
