// Low-level reading of Standard MIDI Files.
#include "qvp3_pipeline/midi_smf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

namespace qvp3::smf {
namespace {

constexpr std::size_t kRiffSkip = 16;  // RIFF size, "RMID", "data", data size
constexpr std::uint32_t kHeaderLength = 6;
// The offset of the second search for "MThd" when the file does not start with it.
constexpr std::streamoff kWrapperBytes = 128;
// The top bit of the division. When it is set, time is counted in video frames rather than ticks
// per quarter note, and the file is refused.
constexpr std::uint32_t kSmpteDivision = 0x8000;
// A variable-length quantity spans at most 4 bytes of 7 bits each, so its largest value is
// 0x0FFFFFFF.
constexpr int kMaxQuantityBytes = 4;

// Most significant byte first: the bytes 00 00 00 06 give 6. count must not exceed 4.
std::uint32_t bigEndian(const std::uint8_t* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

bool hasTag(const std::uint8_t* bytes, const char* tag) { return std::memcmp(bytes, tag, 4) == 0; }

}  // namespace

// Rescales a file delta to model ticks, rounding halves up. If the file's division is twice
// kModelDivision, a delta of 3 gives (6M+2M)/(4M) = 2. A division of 0 falls back to the model's
// own, which leaves deltas unchanged.
std::int64_t SmfHeader::modelTicks(std::uint32_t delta) const {
    const std::int64_t perQuarter = division > 0 ? division : kModelDivision;
    return (static_cast<std::int64_t>(delta) * kModelDivision * 2 + perQuarter) / (perQuarter * 2);
}

// Accepts "MThd" at the start or after the 16 RIFF bytes. With AlsoWrapped it also looks at byte
// 128 and accepts header lengths above 6. On success the stream stands at the first chunk after
// the header, which is where readTrack expects it.
int SmfFile::open(const std::filesystem::path& path, SmfHeaderSearch search) {
    std::error_code ec;
    // The error_code overload keeps a failing status query from throwing.
    if (std::filesystem::is_directory(path, ec)) return fail(MidiFault::CannotOpen, kCannotOpen);
    in_.open(path, std::ios::binary);
    if (!in_) return fail(MidiFault::CannotOpen, kCannotOpen);
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    in_.seekg(0, std::ios::beg);
    if (end < 0 || !in_) return fail(MidiFault::CannotOpen, kCannotOpen);
    // size_ bounds every later length check through remaining().
    size_ = static_cast<std::uint64_t>(end);

    std::array<std::uint8_t, 4> tag{};
    if (!readBytes(tag.data(), tag.size())) return fail(MidiFault::NotMidi, kNotMidi);
    if (hasTag(tag.data(), "RIFF")) {
        std::array<std::uint8_t, kRiffSkip> skipped{};
        if (!readBytes(skipped.data(), skipped.size()) || !readBytes(tag.data(), tag.size()))
            return fail(MidiFault::NotMidi, kNotMidi);
    } else if (!hasTag(tag.data(), "MThd") && search == SmfHeaderSearch::AlsoWrapped) {
        in_.seekg(kWrapperBytes, std::ios::beg);
        if (!in_ || !readBytes(tag.data(), tag.size())) return fail(MidiFault::NotMidi, kNotMidi);
    }
    std::array<std::uint8_t, 10> fields{};
    if (!hasTag(tag.data(), "MThd")) return fail(MidiFault::NotMidi, kNotMidi);
    // These are the header length (4 bytes), format, track count and division (2 bytes each).
    if (!readBytes(fields.data(), fields.size())) return fail(MidiFault::BadHeader, kNotMidi);
    const std::uint32_t length = bigEndian(&fields[0], 4);
    const bool longer = length > kHeaderLength && search == SmfHeaderSearch::AlsoWrapped;
    if (length != kHeaderLength && !longer) return fail(MidiFault::BadHeader, kNotMidi);
    if (longer) {
        // Fields a later standard may add are skipped; a length past the file is damage.
        const std::uint32_t rest = length - kHeaderLength;
        if (rest > remaining()) return fail(MidiFault::BadHeader, kNotMidi);
        in_.seekg(static_cast<std::streamoff>(rest), std::ios::cur);
        if (!in_) return fail(MidiFault::BadHeader, kNotMidi);
    }
    header_.format = static_cast<int>(bigEndian(&fields[4], 2));
    header_.trackCount = static_cast<int>(bigEndian(&fields[6], 2));
    const std::uint32_t division = bigEndian(&fields[8], 2);
    // Format 2 holds independent sequences, which cannot be played as one piece.
    if (header_.format > 1) return fail(MidiFault::Format2, kNotMidi);
    if ((division & kSmpteDivision) != 0) return fail(MidiFault::VideoFrameTiming, kNotMidi);
    header_.division = static_cast<int>(division);
    // Only a format-1 file with more than one track is checked; otherwise firstTrackPlays keeps
    // its default.
    if (header_.format == 1 && header_.trackCount > 1) header_.firstTrackPlays = firstTrackHasNotes();
    return kOk;
}

// Reads the first track ahead and stops at its first note-on. It then clears any stream error and
// seeks back, so the normal reading starts that track over.
bool SmfFile::firstTrackHasNotes() {
    const std::streamoff at = in_.tellg();
    std::vector<std::uint8_t> chunk;
    bool notes = false;
    // A damaged first track is left to the reading itself to report.
    if (at >= 0 && readTrack(chunk) == kOk) {
        SmfTrackCursor cursor(chunk);
        SmfEvent e;
        while (!notes && cursor.next(e) > 0) notes = e.isNoteOn();
    }
    in_.clear();
    in_.seekg(at);
    return notes;
}

bool SmfFile::readBytes(std::uint8_t* to, std::size_t count) {
    in_.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(in_.gcount()) == count;
}

std::uint64_t SmfFile::remaining() {
    const std::streamoff at = in_.tellg();
    // An unknown or out-of-range position counts as nothing left, so any nonzero length is
    // refused.
    if (at < 0 || static_cast<std::uint64_t>(at) > size_) return 0;
    return size_ - static_cast<std::uint64_t>(at);
}

int SmfFile::readTrack(std::vector<std::uint8_t>& body) {
    std::array<std::uint8_t, 8> chunk{};
    std::uint32_t length = 0;
    for (;;) {
        if (!readBytes(chunk.data(), chunk.size())) return fail(MidiFault::CutShort, kShortRead);
        length = bigEndian(&chunk[4], 4);
        // Checked before allocating or skipping: a damaged length must not
        // ask for gigabytes nor move past the file.
        if (length > remaining()) return fail(MidiFault::CutShort, kShortRead);
        // The tag is tested after the length check, so an "MTrk" length is bounded too.
        if (hasTag(chunk.data(), "MTrk")) break;
        // Some programs put chunks of their own before or between the tracks.
        in_.seekg(static_cast<std::streamoff>(length), std::ios::cur);
        if (!in_) return fail(MidiFault::CutShort, kShortRead);
    }
    try {
        // A std::length_error from resize is not caught here; the callers in midi_read catch it.
        body.resize(length);
    } catch (const std::bad_alloc&) {
        return fail(MidiFault::OutOfMemory, kOutOfMemory);
    }
    return readBytes(body.data(), body.size()) ? kOk : fail(MidiFault::CutShort, kShortRead);
}

// Seven bits per byte, with the high bit meaning more follows: 0x81 0x00 gives 128. A fifth byte,
// or running out of the chunk, fails.
bool SmfTrackCursor::readQuantity(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < kMaxQuantityBytes; ++i) {
        if (at_ >= chunk_.size()) return false;
        const std::uint8_t byte = chunk_[at_++];
        value = value << 7 | (byte & 0x7Fu);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

bool SmfTrackCursor::readDataByte(std::uint8_t& value) {
    // Refusing bytes of 0x80 and above keeps a missing data byte from swallowing the next event's
    // status.
    if (at_ >= chunk_.size() || chunk_[at_] >= 0x80) return false;
    value = chunk_[at_++];
    return true;
}

// Returns 1 per event and 0 after end-of-track or at the end of the chunk. A fault is returned
// through fail.
int SmfTrackCursor::next(SmfEvent& event) {
    if (ended_ || at_ >= chunk_.size()) return 0;
    event = SmfEvent{};
    if (!readQuantity(event.delta) || at_ >= chunk_.size())
        return fail(at_ >= chunk_.size() ? MidiFault::EventPastChunk : MidiFault::BadEvent);
    std::uint8_t status = chunk_[at_];
    if (status >= 0x80) {
        ++at_;
    } else {
        // A runningStatus_ of 0 means no channel event has been read yet.
        status = runningStatus_;  // the byte is the first data byte
        if (status == 0) return fail(MidiFault::DataWithoutStatus);
    }
    event.status = status;
    // Every status from 0xF0 up is read as an optional type byte (0xFF only), a length and that
    // many bytes.
    if (status >= 0xF0) {
        if (status == 0xFF && at_ >= chunk_.size()) return fail(MidiFault::EventPastChunk);
        if (status == 0xFF && chunk_[at_] >= 0x80) return fail(MidiFault::BadEvent);
        if (status == 0xFF) event.metaType = chunk_[at_++];
        std::uint32_t length = 0;
        if (!readQuantity(length)) return fail(at_ >= chunk_.size() ? MidiFault::EventPastChunk : MidiFault::BadEvent);
        // at_ never exceeds the chunk size here, so the subtraction cannot wrap.
        if (length > chunk_.size() - at_) return fail(MidiFault::EventPastChunk);
        event.data = chunk_.subspan(at_, length);
        at_ += length;
        // After end-of-track, next returns 0 and any trailing bytes are never read.
        ended_ = event.isMeta(kMetaEndOfTrack);
        return 1;
    }
    // Meta and system events leave the running status alone: files written by
    // many programs rely on that.
    runningStatus_ = status;
    const int command = status & 0xF0;
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte; the other channel
    // commands carry two.
    if (!readDataByte(event.data1) || (command != 0xC0 && command != 0xD0 && !readDataByte(event.data2)))
        return fail(at_ >= chunk_.size() ? MidiFault::EventPastChunk : MidiFault::BadEvent);
    return 1;
}

// Turns microseconds per quarter note into hundredths of beats per minute: 500000 gives
// 6000000000/500000 = 12000, which is 120.00 BPM. Results are clamped to 8 to 250 BPM, and data
// shorter than 3 bytes gives 0.
std::uint32_t tempoHundredths(std::span<const std::uint8_t> data) {
    if (data.size() < 3) return 0;
    const std::uint32_t micros = (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
    if (micros == 0) return 0;  // no tempo at all: passed over rather than divided by
    return static_cast<std::uint32_t>(std::clamp(std::round(6000000000.0 / micros), 800.0, 25000.0));
}

}  // namespace qvp3::smf
