/*
 * Keeps, for each part, one bitmask per staff telling which voices sit on it (bit k stands for
 * voice k + 1), and turns voice id texts into those numbers. Parts are appended in order, each
 * starting at the staff after the last one of the part before, and growStaves moves the start of
 * every later part. Numeric ids are their own numbers; any other name gets the lowest number that
 * noteVoiceText has not seen and no earlier name was given, so ids noted before a name first comes
 * are kept clear of it. The lookups turn a voice into its staff, its rank on that staff, or a flat
 * index over the part's staves, and back.
 */
#include "musicxml/voice_tables.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>

#include "musicxml/xml_values.h"

namespace scoreconv {

namespace {

// Bits outside 0..31 give 0, which callers take as no voice; it also keeps the shift defined.
uint32_t voiceBitMask(int32_t bit) { return bit >= 0 && bit < 32 ? (1u << bit) : 0u; }

using mx::trimmed;

// A voice id that is a decimal number (with an optional sign): its value,
// saturated far outside 1..32; nothing for any other id.
std::optional<int64_t> numericId(std::string_view id) {
    std::string_view digits = id;
    const bool negative = !digits.empty() && digits.front() == '-';
    // Both signs are dropped, so "+7" is 7 and "-0" is 0; a lone sign is not a number.
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Capping at each step keeps value * 10 from overflowing: "99999999999999999999" gives
        // 1000, which every caller refuses as outside the voice range.
        value = std::min<int64_t>(value * 10 + (c - '0'), 1000);
    }
    return negative ? -value : value;
}

}  // namespace

// --- parts and staves -------------------------------------------------------------------

void CVoiceBitTables::clear() { std::vector<Part>().swap(parts_); }

CVoiceBitTables::Part* CVoiceBitTables::part(int32_t index) {
    if (index < 0 || index >= partCount()) return nullptr;
    return &parts_[static_cast<std::size_t>(index)];
}

const CVoiceBitTables::Part* CVoiceBitTables::part(int32_t index) const {
    return const_cast<CVoiceBitTables*>(this)->part(index);
}

bool CVoiceBitTables::appendPart() {
    // The new part starts after the staves of the one before: part 0 at staff 0 with 2 staves puts
    // part 1 at 2. Summed in int64_t so it cannot overflow.
    const int64_t first = parts_.empty() ? 0 : parts_.back().firstStaff + static_cast<int64_t>(parts_.back().staffMasks.size());
    try {
        parts_.emplace_back().firstStaff = first;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CVoiceBitTables::growStaves(int32_t index, int32_t n) {
    Part* p = part(index);
    if (p == nullptr || n < 0) return false;
    try {
        // A huge n can throw length_error as well as bad_alloc; either answers false with the
        // staves unchanged.
        p->staffMasks.resize(p->staffMasks.size() + static_cast<std::size_t>(n), 0u);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    // Staves are added to the last part as a rule, so this loop is empty.
    for (std::size_t i = static_cast<std::size_t>(index) + 1; i < parts_.size(); ++i) parts_[i].firstStaff += n;
    return true;
}

int32_t CVoiceBitTables::staffCount(int32_t index) const {
    const Part* p = part(index);
    return p != nullptr ? static_cast<int32_t>(p->staffMasks.size()) : 0;
}

int32_t CVoiceBitTables::firstStaffOfPart(int32_t index) const {
    const Part* p = part(index);
    if (p == nullptr) return -1;
    // firstStaff is int64_t; it is clamped to fit the int32_t answer.
    return static_cast<int32_t>(std::min<int64_t>(p->firstStaff, INT32_MAX));
}

uint32_t CVoiceBitTables::staffMask(int32_t index, int32_t staff) const {
    const Part* p = part(index);
    if (p == nullptr || staff < 0 || staff >= static_cast<int32_t>(p->staffMasks.size())) return 0u;
    return p->staffMasks[static_cast<std::size_t>(staff)];
}

void CVoiceBitTables::setStaffMask(int32_t index, int32_t staff, uint32_t mask) {
    Part* p = part(index);
    if (p == nullptr || staff < 0 || staff >= static_cast<int32_t>(p->staffMasks.size())) return;
    // A mask of 0 is stored as voice 1, so a staff set here is never left without a voice.
    const uint32_t stored = mask != 0 ? mask : 1u;
    p->staffMasks[static_cast<std::size_t>(staff)] = stored;
}

void CVoiceBitTables::assignVoice(int32_t index, int32_t staff, int32_t voiceNumber) {
    Part* p = part(index);
    if (p == nullptr || staff < 0 || staff >= static_cast<int32_t>(p->staffMasks.size())) return;
    const int32_t bit = voiceNumber - 1;
    // A voice already on any staff, this one included, is left where it is: assignVoice never puts
    // a voice on a second staff.
    if (voiceBitMask(bit) == 0 || staffOfVoice(index, bit) >= 0) return;
    p->staffMasks[static_cast<std::size_t>(staff)] |= voiceBitMask(bit);
}

// Each staff with no voice gets voice 1, so several staves may hold it; staffOfVoice answers the
// lowest of them.
void CVoiceBitTables::fillEmptyStaves(int32_t index) {
    Part* p = part(index);
    if (p == nullptr) return;
    for (uint32_t& mask : p->staffMasks) {
        if (mask == 0) mask = 1u;
    }
}

// --- lookups ----------------------------------------------------------------------------

int32_t CVoiceBitTables::staffOfVoice(int32_t index, int32_t voiceBit) const {
    const Part* p = part(index);
    const uint32_t bit = voiceBitMask(voiceBit);
    if (p == nullptr || bit == 0) return -1;
    for (std::size_t s = 0; s < p->staffMasks.size(); ++s) {
        if ((p->staffMasks[s] & bit) != 0) return static_cast<int32_t>(s);
    }
    return -1;
}

int32_t CVoiceBitTables::voiceCount(int32_t index, int32_t staff) const {
    return std::popcount(staffMask(index, staff));
}

int32_t CVoiceBitTables::voiceRank(int32_t index, int32_t staff, int32_t voiceBit) const {
    const uint32_t mask = staffMask(index, staff);
    const uint32_t bit = voiceBitMask(voiceBit);
    if ((mask & bit) == 0) return -1;
    // The rank counts the lower voices on the staff: mask 0b1011 and voiceBit 3 keep 0b0011, rank
    // 2.
    return std::popcount(mask & (bit - 1));
}

// Zero-based k: mask 0b1010 with k 1 gives bit 3; -1 when fewer than k + 1 bits are set among the
// first kMaxVoices.
int32_t CVoiceBitTables::nthSetBit(uint32_t mask, int32_t k) {
    if (k < 0) return -1;
    for (int32_t bit = 0; bit < kMaxVoices; ++bit) {
        if ((mask & (uint32_t{1} << bit)) != 0 && k-- == 0) return bit;
    }
    return -1;
}

int32_t CVoiceBitTables::flatVoiceIndex(int32_t index, int32_t staff, int32_t voice) const {
    if (staff < 0 || staff >= staffCount(index)) return -1;
    int32_t flat = voice;
    // Staves holding 2 and 3 voices put staff 1, voice 0 at flat index 2.
    for (int32_t s = 0; s < staff; ++s) flat += voiceCount(index, s);
    return flat;
}

// The inverse of flatVoiceIndex: with those staves, flat 3 gives staff 1, voice 1; false past the
// part's last voice.
bool CVoiceBitTables::voiceOfFlatIndex(int32_t index, int32_t flat, int32_t& staff, int32_t& voice) const {
    if (flat < 0) return false;
    for (int32_t s = 0; s < staffCount(index); ++s) {
        const int32_t voices = voiceCount(index, s);
        if (flat < voices) {
            staff = s;
            voice = flat;
            return true;
        }
        flat -= voices;
    }
    return false;
}

// --- voice ids --------------------------------------------------------------------------

void CVoiceBitTables::noteVoiceText(int32_t index, std::string_view text) {
    Part* p = part(index);
    if (p == nullptr) return;
    const std::string_view id = trimmed(text);
    // An empty id counts as voice 1, as in voiceNumber; numbers outside 1..kMaxVoices are not
    // recorded.
    const std::optional<int64_t> number = id.empty() ? std::optional<int64_t>(1) : numericId(id);
    if (number && *number >= 1 && *number <= kMaxVoices) p->numbersSeen |= voiceBitMask(static_cast<int32_t>(*number - 1));
}

int32_t CVoiceBitTables::voiceNumber(int32_t index, std::string_view text) {
    Part* p = part(index);
    if (p == nullptr) return -1;
    const std::string_view id = trimmed(text);
    if (id.empty()) return 1;
    if (const std::optional<int64_t> number = numericId(id)) {
        // A numeric id outside the range gets -1, never a number handed out to names.
        return *number >= 1 && *number <= kMaxVoices ? static_cast<int32_t>(*number) : -1;
    }
    for (const auto& [name, number] : p->names) {
        // A name met again keeps the number it was given first.
        if (name == id) return number;
    }
    const uint32_t taken = p->numbersSeen | p->numbersGiven;
    if (taken == UINT32_MAX) return -1;
    // countr_one finds the lowest clear bit: taken 0b0111 gives bit 3, voice 4. With all 32 bits
    // taken there is none.
    const int32_t bit = std::countr_one(taken);
    try {
        p->names.emplace_back(std::string(id), bit + 1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    p->numbersGiven |= voiceBitMask(bit);
    return bit + 1;
}

bool CVoiceBitTables::placeOf(int32_t index, std::string_view text, int32_t& staff, int32_t& rank) {
    const int32_t number = voiceNumber(index, text);
    if (number < 1) return false;
    // On a false answer staff may already hold -1.
    staff = staffOfVoice(index, number - 1);
    if (staff < 0) return false;
    rank = voiceRank(index, staff, number - 1);
    return rank >= 0;
}

}  // namespace scoreconv
