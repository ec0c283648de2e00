/*
 * Keeps per-staff swing quantization state: a rate written as long:short, a grid note index, a
 * count and one position per voice. recordPos stores a voice's grid position, and quantizeTick
 * then reshapes each delta spanning whole grid steps into long and short halves of each step pair,
 * counting the position down by the steps used. Rates are parsed from 8- or 16-bit text and
 * matched against kQuantizeRates by their formatted string. Lookups go through row and position,
 * so out-of-range indices make setters do nothing and getters return 0 or none.
 */
#include "scorecore/quantize.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <utility>

namespace scorecore {

namespace {

constexpr int32_t kMaxVoices = 255;  // the voice count is stored as a byte

int32_t saturate(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Grid step of a note index: eighth, sixteenth, else thirty-second.
int32_t gridTicks(int32_t ticksPerQuarter, int32_t noteIndex) {
    // With 480 ticks per quarter, index 0 gives 240, 1 gives 120 and any other 60.
    return ticksPerQuarter >> (noteIndex == 0 ? 1 : noteIndex == 1 ? 2 : 3);
}

bool isBlank(char32_t c) { return c == U' ' || c == U'\t'; }

// One number 0..255 of decimal digits; leading zeros are fine.
template <typename Char>
bool parseByte(std::basic_string_view<Char> digits, uint8_t& out) {
    if (digits.empty()) return false;
    unsigned value = 0;
    for (Char c : digits) {
        if (c < Char('0') || c > Char('9')) return false;
        value = value * 10 + static_cast<unsigned>(c - Char('0'));
        // Checked after every digit, so value never overflows; "007" reads as 7 and "256" fails.
        if (value > 255) return false;
    }
    out = static_cast<uint8_t>(value);
    return true;
}

template <typename Char>
bool parseRateText(std::basic_string_view<Char> text, QuantizeRate& rate) {
    while (!text.empty() && isBlank(static_cast<char32_t>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isBlank(static_cast<char32_t>(text.back()))) text.remove_suffix(1);
    // Only blanks at the ends are trimmed; the first colon splits the two parts, and rate is
    // written only when both parse, so " 2:1 " gives {2, 1} and "2:" changes nothing.
    const std::size_t colon = text.find(Char(':'));
    if (colon == std::basic_string_view<Char>::npos) return false;
    QuantizeRate parsed{};
    if (!parseByte(text.substr(0, colon), parsed[0])) return false;
    if (!parseByte(text.substr(colon + 1), parsed[1])) return false;  // a second colon fails here
    rate = parsed;
    return true;
}

}  // namespace

CQuantize::CQuantize(int32_t ticksPerQuarter) : ticksPerQuarter_(ticksPerQuarter) {}

bool CQuantize::create(int32_t staves) {
    if (staves < 1) return false;
    try {
        // Built apart and moved in, so a failed allocation leaves the old rows.
        std::vector<StaffRow> rows(static_cast<std::size_t>(staves));
        staves_ = std::move(rows);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CQuantize::grow(int32_t staves) {
    if (staves < 1) return false;
    // Never shrinks: a smaller count keeps all rows and succeeds.
    if (static_cast<std::size_t>(staves) <= staves_.size()) return true;
    try {
        staves_.resize(static_cast<std::size_t>(staves));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CQuantize::allocVoices(int32_t staff, int32_t voices) {
    StaffRow* r = row(staff);
    if (!r || voices < 0 || voices > kMaxVoices) return false;
    try {
        // Replaces any earlier positions with zeros, the value that marks a voice as not yet
        // recorded.
        r->positions.assign(static_cast<std::size_t>(voices), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CQuantize::freeVoices() {
    // Frees the voice arrays but keeps each staff's rate, note and count.
    for (StaffRow& r : staves_) std::vector<int32_t>().swap(r.positions);
}

void CQuantize::clear() {
    std::vector<StaffRow>().swap(staves_);
    flags_ = 0;
}

const CQuantize::StaffRow* CQuantize::row(int32_t staff) const {
    if (staff < 0 || static_cast<std::size_t>(staff) >= staves_.size()) return nullptr;
    return &staves_[static_cast<std::size_t>(staff)];
}

CQuantize::StaffRow* CQuantize::row(int32_t staff) {
    return const_cast<StaffRow*>(std::as_const(*this).row(staff));
}

const int32_t* CQuantize::position(int32_t staff, int32_t voice) const {
    const StaffRow* r = row(staff);
    if (!r || voice < 0 || static_cast<std::size_t>(voice) >= r->positions.size()) return nullptr;
    return &r->positions[static_cast<std::size_t>(voice)];
}

int32_t* CQuantize::position(int32_t staff, int32_t voice) {
    return const_cast<int32_t*>(std::as_const(*this).position(staff, voice));
}

int32_t CQuantize::voiceCount(int32_t staff) const {
    const StaffRow* r = row(staff);
    return r ? static_cast<int32_t>(r->positions.size()) : 0;
}

void CQuantize::setRate(int32_t staff, uint8_t longPart, uint8_t shortPart) {
    if (StaffRow* r = row(staff)) r->rate = {longPart, shortPart};
}

bool CQuantize::setRateFromString(int32_t staff, std::string_view text) {
    StaffRow* r = row(staff);
    return r && parseRate(text, r->rate);
}

bool CQuantize::setRateFromString(int32_t staff, std::u16string_view text) {
    StaffRow* r = row(staff);
    return r && parseRate(text, r->rate);
}

bool CQuantize::parseRate(std::string_view text, QuantizeRate& rate) {
    return parseRateText(text, rate);
}

bool CQuantize::parseRate(std::u16string_view text, QuantizeRate& rate) {
    return parseRateText(text, rate);
}

int32_t CQuantize::getRateIndex(int32_t staff) const {
    if (!row(staff)) return kQuantizeRateNone;
    // Matching goes by the formatted numbers, so a rate parsed from "02:1" is looked up as "2:1".
    const std::string text = createRateString(staff);
    const auto* found = std::find(kQuantizeRates.begin(), kQuantizeRates.end(), text);
    return static_cast<int32_t>(found - kQuantizeRates.begin());  // 25 when not found
}

std::string_view CQuantize::getRateString(int32_t staff) const {
    const int32_t index = getRateIndex(staff);
    return index < kQuantizeRateNone ? kQuantizeRates[static_cast<std::size_t>(index)]
                                     : std::string_view();
}

std::string CQuantize::createRateString(int32_t staff) const {
    const StaffRow* r = row(staff);
    if (!r) return {};
    // std::to_string receives the bytes promoted to int, so they format as decimal numbers, not
    // characters.
    return std::to_string(r->rate[0]) + ':' + std::to_string(r->rate[1]);
}

uint8_t CQuantize::getRatePart(int32_t staff, int32_t part) const {
    const StaffRow* r = row(staff);
    if (!r || part < 0 || part > 1) return 0;
    return r->rate[static_cast<std::size_t>(part)];
}

void CQuantize::resetPositions() {
    for (StaffRow& r : staves_) std::fill(r.positions.begin(), r.positions.end(), 0);
    flags_ = 0;
}

void CQuantize::resetStaff(int32_t staff) {
    if (StaffRow* r = row(staff)) *r = StaffRow{};
}

void CQuantize::setNote(int32_t staff, int32_t noteIndex) {
    if (StaffRow* r = row(staff)) r->noteIndex = noteIndex;
}

int32_t CQuantize::getNote(int32_t staff) const {
    const StaffRow* r = row(staff);
    return r ? r->noteIndex : 0;
}

int32_t CQuantize::getNoteTicks(int32_t staff) const {
    const StaffRow* r = row(staff);
    if (!r) return 0;
    return gridTicks(ticksPerQuarter_, r->noteIndex);
}

void CQuantize::setAnzahl(int32_t staff, uint8_t count) {
    if (StaffRow* r = row(staff)) r->anzahl = count;
}

uint8_t CQuantize::getAnzahl(int32_t staff) const {
    const StaffRow* r = row(staff);
    return r ? r->anzahl : 0;
}

int32_t CQuantize::getAnzahlIndex(int32_t staff) const {
    const StaffRow* r = row(staff);
    if (!r) return kQuantizeCountNone;
    const auto* found = std::find(kQuantizeCounts.begin(), kQuantizeCounts.end(), r->anzahl);
    return static_cast<int32_t>(found - kQuantizeCounts.begin());  // 4 when not found
}

void CQuantize::setProtocolPos(int32_t staff, int32_t voice, int32_t pos) {
    if (int32_t* p = position(staff, voice)) *p = pos;
}

int32_t CQuantize::getProtocolPos(int32_t staff, int32_t voice) const {
    const int32_t* p = position(staff, voice);
    return p ? *p : 0;
}

bool CQuantize::swingGrid(const StaffRow& r, int32_t& grid) const {
    // Fails when neither part reaches 2, as in 1:1, 0:0 or 1:0; passing guarantees rate[0] +
    // rate[1] > 0 for quantizeTick's division.
    if (r.rate[0] < 2 && r.rate[1] < 2) return false;  // 1:1 and its degenerate forms
    const int32_t ticks = gridTicks(ticksPerQuarter_, r.noteIndex);
    if (ticks <= 0) return false;
    grid = ticks;
    return true;
}

bool CQuantize::needsQuantize(int32_t staff, int32_t voice) const {
    const StaffRow* r = row(staff);
    int32_t grid = 0;
    if (!r || voice < 0 || static_cast<std::size_t>(voice) >= r->positions.size()) return false;
    if (!swingGrid(*r, grid)) return false;
    return r->positions[static_cast<std::size_t>(voice)] == 0;
}

void CQuantize::recordPos(int32_t staff, int32_t voice, int32_t tick, int32_t base,
                          uint32_t flags) {
    int32_t* pos = position(staff, voice);
    const int32_t grid = getNoteTicks(staff);
    if (!pos || grid <= 0) return;
    // Example: grid 120, base 4 and tick 360 give index 7; indices below anzahl are ignored.
    const int64_t index = int64_t{base} + tick / grid;
    if (index < row(staff)->anzahl) return;
    const int64_t capped = std::min<int64_t>(index, std::numeric_limits<int32_t>::max());
    // With odd alignment the index is stored as a negative odd number, 6 as -5 and 7 as -7;
    // otherwise it is rounded down to even, 7 to 6.
    if (flags & kQuantizeOddAlignment) {
        *pos = saturate(-((capped % 2 == 0) ? capped - 1 : capped));
    } else {
        *pos = saturate(capped - capped % 2);
    }
    // flags_ and lastTick_ keep only the latest recorded call's values, whatever its staff.
    flags_ = flags;
    lastTick_ = tick;
}

int32_t CQuantize::quantizeTick(int32_t staff, int32_t voice, int32_t& delta) {
    int32_t* pos = position(staff, voice);
    int32_t grid = 0;
    // Nothing changes unless the voice has a nonzero position, the delta is positive and the staff
    // swings.
    if (!pos || *pos == 0 || delta <= 0 || !swingGrid(*row(staff), grid)) return 0;
    if (delta % grid != 0) return 0;
    const QuantizeRate& rate = row(staff)->rate;
    const int64_t pair = int64_t{2} * grid;
    // Example: grid 240 and rate 2:1 give pair 480, long 320 and short 160; long + short is always
    // a pair, so an even step count keeps its length.
    const int64_t longStep = pair * rate[0] / (rate[0] + rate[1]);
    const int64_t shortStep = pair - longStep;
    const int32_t steps = delta / grid;
    // A pair is exactly two grid steps, so only an odd step count leaves one over.
    int64_t swung = int64_t{steps / 2} * pair;
    // An even position takes the long step, an odd one, negative included, the short: delta 720 (3
    // steps) at position -5 becomes 480 + 160 = 640.
    if (steps % 2 != 0) swung += (*pos % 2 == 0) ? longStep : shortStep;
    const int32_t oldDelta = delta;
    delta = saturate(swung);
    // A negative position is made positive on first use; with odd alignment the call then returns
    // the cut, here 720 - 640 = 80, and leaves the position at 5 without counting steps down.
    if (*pos < 0) {
        *pos = saturate(-int64_t{*pos});
        if (flags_ & kQuantizeOddAlignment) return saturate(int64_t{oldDelta} - delta);
    }
    *pos = saturate(int64_t{*pos} - steps);
    return 0;
}

}  // namespace scorecore
