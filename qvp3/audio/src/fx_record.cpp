/*
 * Low-level helpers shared by program and bank files: big-endian reads, the checks for a program
 * head, its parameter list and a chunk, and FxWriter for building files. Each check confirms that
 * a field lies within the bytes before it is read, and reports a distinct FxResult per failure.
 * FxWriter appends fields in order; head leaves byteSize as zero, and finish fills it once the
 * record or file is complete.
 */
#include "fx_record.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "qvp3_audio/vst_abi.h"

namespace qvp3::fx {

std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    const std::uint8_t* p = bytes.data() + offset;
    // Bytes are read most significant first: 00 00 01 02 gives 258.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

float readFloat(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::bit_cast<float>(readU32(bytes, offset));
}

std::string readName(std::span<const std::uint8_t> bytes, std::size_t offset) {
    const auto field = bytes.subspan(offset, kFxProgramNameSize);
    // A name with no zero byte takes all 28 bytes of the field.
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return std::string(field.begin(), end);
}

FxResult checkProgramHead(std::span<const std::uint8_t> bytes, std::size_t offset, std::int32_t kindMagic) {
    if (!fits(bytes, offset, kFxProgramHeaderSize)) return FxResult::PastEnd;
    if (readU32(bytes, offset) != static_cast<std::uint32_t>(vst::cMagic) ||
        readU32(bytes, offset + kFxMagicOffset) != static_cast<std::uint32_t>(kindMagic)) {
        return FxResult::BadMagic;
    }
    return FxResult::Ok;
}

FxResult checkParameters(std::span<const std::uint8_t> bytes, std::size_t offset, std::int32_t* numParams) {
    const auto count = static_cast<std::int32_t>(readU32(bytes, offset + kFxCountOffset));
    // The product is formed in 64 bits, so a count near the int32 limit cannot wrap past the
    // bounds check.
    if (count < 0 || !fits(bytes, offset + kFxProgramHeaderSize, static_cast<std::uint64_t>(count) * 4)) {
        return FxResult::BadCount;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const float value = readFloat(bytes, offset + kFxProgramHeaderSize + static_cast<std::size_t>(i) * 4);
        // Written so that a NaN fails it too.
        if (!(value >= -kFxParameterSlack && value <= 1.0f + kFxParameterSlack)) return FxResult::BadValue;
    }
    *numParams = count;
    return FxResult::Ok;
}

std::vector<float> readParameters(std::span<const std::uint8_t> bytes, std::size_t offset, std::int32_t numParams) {
    std::vector<float> values(static_cast<std::size_t>(numParams));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = readFloat(bytes, offset + kFxProgramHeaderSize + i * 4);
    return values;
}

FxResult checkChunk(std::span<const std::uint8_t> bytes, std::size_t sizeOffset, std::size_t* chunkSize) {
    if (!fits(bytes, sizeOffset, 4)) return FxResult::TooShort;
    // Read unsigned: a "negative" size is a size past any file.
    const std::uint32_t size = readU32(bytes, sizeOffset);
    // The size is taken as unsigned, so a size with the top bit set fails as past the end.
    if (!fits(bytes, sizeOffset + 4, size)) return FxResult::PastEnd;
    *chunkSize = size;
    return FxResult::Ok;
}

void FxWriter::u32(std::uint32_t value) {
    const std::uint8_t field[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    bytes_.insert(bytes_.end(), field, field + 4);
}

void FxWriter::f32(float value) { u32(std::bit_cast<std::uint32_t>(value)); }

void FxWriter::name(std::string_view text) {
    // At most 27 bytes are kept, so at least one zero always follows within the 28-byte field.
    const std::size_t length = std::min(text.size(), kFxProgramNameSize - 1);
    bytes_.insert(bytes_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    zeros(kFxProgramNameSize - length);
}

void FxWriter::head(std::int32_t kindMagic, std::int32_t fxId, std::int32_t fxVersion, std::int32_t count) {
    i32(vst::cMagic);
    // A zero placeholder for byteSize, which finish overwrites.
    u32(0);
    i32(kindMagic);
    i32(kFxFormatVersion);
    i32(fxId);
    i32(fxVersion);
    i32(count);
}

void FxWriter::finish(std::size_t headOffset) {
    // byteSize counts the bytes after the magic and byteSize fields, from headOffset + 8 to the
    // end; a 60-byte record starting at 0 gets 52.
    const auto byteSize = static_cast<std::uint32_t>(bytes_.size() - headOffset - 8);
    const std::size_t at = headOffset + kByteSizeOffset;
    const std::uint8_t field[4] = {static_cast<std::uint8_t>(byteSize >> 24), static_cast<std::uint8_t>(byteSize >> 16),
                                   static_cast<std::uint8_t>(byteSize >> 8), static_cast<std::uint8_t>(byteSize)};
    // The placeholder written by head is overwritten in place, so the vector's size does not
    // change.
    std::memcpy(bytes_.data() + at, field, 4);
}

}  // namespace qvp3::fx
