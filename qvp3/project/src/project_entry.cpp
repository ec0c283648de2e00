/*
 * Gives each entry a process-wide serial number, and converts tempo points to and from a fixed
 * little-endian byte layout. Packs a voice's mute flag and optional MIDI channel into one flags
 * byte. It also maps a staff and voice pair onto the flat per-entry voice and instrument tables.
 * The percussion test reads whichever table matches the entry's kind.
 */
#include "qvp3_project/project_entry.h"

#include <atomic>
#include <bit>
#include <new>
#include <type_traits>

namespace qvp3 {

std::uint64_t prjNewEntrySerial() {
    // Files are opened on workers too; 0 stays free for "no entry".
    static std::atomic<std::uint64_t> last{0};
    // The counter is pre-incremented, so the first serial handed out is 1.
    return ++last;
}

namespace {

// The channel is kept in the high nibble, so only 0 to 15 fit.
constexpr std::uint8_t kChannelMask = 0xF0;

template <typename T>
void putLe(std::uint8_t* out, T value) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    // bit_cast keeps the exact bit pattern of a double or float, so the bytes written do not
    // depend on the host's byte order.
    const U bits = std::bit_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

template <typename T>
T getLe(const std::uint8_t* in) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    U bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<U>(in[i]) << (8 * i);
    return std::bit_cast<T>(bits);
}

}  // namespace

void VoicePlayRecord::setMuted(bool muted) {
    // The cast is needed because ~kMuted promotes to int.
    flags = static_cast<std::uint8_t>(muted ? (flags | kMuted) : (flags & ~kMuted));
}

// A channel of 9 is stored as 0x90 plus kChannelSet, and reads back as 9. Without kChannelSet the
// result is -1.
int VoicePlayRecord::channel() const { return (flags & kChannelSet) != 0 ? flags >> 4 : -1; }

void VoicePlayRecord::setChannel(int channel) {
    // The old channel and its set bit are cleared first, so a value outside 0..15, such as 16 or
    // -1, leaves the voice with no channel.
    std::uint8_t kept = static_cast<std::uint8_t>(flags & ~(kChannelMask | kChannelSet));
    if (channel >= 0 && channel <= 15) kept = static_cast<std::uint8_t>(kept | kChannelSet | (channel << 4));
    flags = kept;
}


// Fields are written at offsets 0, 4, 8, 16, 24, 32 and 36, and fromBytes must read them at the
// same offsets.
std::array<std::uint8_t, TempoPoint::kStoredSize> TempoPoint::toBytes() const {
    std::array<std::uint8_t, kStoredSize> out{};
    putLe(out.data() + 0, position);
    putLe(out.data() + 4, spare);
    putLe(out.data() + 8, tempo);
    putLe(out.data() + 16, time);
    putLe(out.data() + 24, extra);
    putLe(out.data() + 32, kind);
    putLe(out.data() + 36, tag);
    return out;
}

TempoPoint TempoPoint::fromBytes(std::span<const std::uint8_t, kStoredSize> bytes) {
    TempoPoint point;
    point.position = getLe<std::uint32_t>(bytes.data() + 0);
    point.spare = getLe<std::uint32_t>(bytes.data() + 4);
    point.tempo = getLe<double>(bytes.data() + 8);
    point.time = getLe<double>(bytes.data() + 16);
    point.extra = getLe<double>(bytes.data() + 24);
    point.kind = getLe<std::int32_t>(bytes.data() + 32);
    point.tag = getLe<std::int32_t>(bytes.data() + 36);
    return point;
}

// Voices are stored staff after staff. With voiceCounts {2,3}, staff 1 voice 2 gives 2 + 2 = 4.
// The index is -1 if either coordinate is out of range or the table is too short.
int ProjectEntry::voiceIndex(int staff, int voice) const {
    if (staff < 0 || voice < 0 || staff >= static_cast<int>(voiceCounts.size())) return -1;
    if (voice >= voiceCounts[static_cast<std::size_t>(staff)]) return -1;
    int index = voice;
    for (int s = 0; s < staff; ++s) index += voiceCounts[static_cast<std::size_t>(s)];
    return index < static_cast<int>(voices.size()) ? index : -1;
}

VoicePlayRecord* ProjectEntry::voiceRecord(int staff, int voice) {
    const int index = voiceIndex(staff, voice);
    return index < 0 ? nullptr : &voices[static_cast<std::size_t>(index)];
}

const VoicePlayRecord* ProjectEntry::voiceRecord(int staff, int voice) const {
    const int index = voiceIndex(staff, voice);
    return index < 0 ? nullptr : &voices[static_cast<std::size_t>(index)];
}

scorecore::CMidiInstr* ProjectEntry::voiceInstrument(int staff, int voice) {
    if (staff < 0 || voice < 0 || staff >= static_cast<int>(instruments.size())) return nullptr;
    auto& records = instruments[static_cast<std::size_t>(staff)];
    return voice < static_cast<int>(records.size()) ? &records[static_cast<std::size_t>(voice)] : nullptr;
}

bool ProjectEntry::isPercussionStave(int staff) const {
    if (isScoreKind(kind)) {
        const VoicePlayRecord* record = voiceRecord(staff, 0);
        // Sound numbers above 127 mark a percussion voice.
        return record != nullptr && record->sound > 127;
    }
    if (kind == EntryKind::Midi) {
        const scorecore::CMidiInstr* instrument = voiceInstrument(staff, 0);
        return instrument != nullptr && instrument->hasPercNote();
    }
    return false;
}

const scorecore::CMidiInstr* ProjectEntry::voiceInstrument(int staff, int voice) const {
    // The non-const overload only looks records up, so casting away const here does not change the
    // entry.
    return const_cast<ProjectEntry*>(this)->voiceInstrument(staff, voice);
}

}  // namespace qvp3
