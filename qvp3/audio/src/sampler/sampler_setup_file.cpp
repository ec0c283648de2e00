// The sample player's setup file's bytes: the "SPSetup" stream in this system's own
// layout, or found in a compound file written on Windows.
#include <cstring>
#include <new>
#include <string_view>

#include "compound_file.h"
#include "qvp3_audio/sampler_setup.h"

namespace qvp3 {
namespace {

constexpr char kMagic[4] = {'Q', 'V', 'P', 'P'};
constexpr std::uint16_t kLayoutVersion = 1;
// The own layout is: these four magic bytes, a little-endian 16-bit version, a 16-bit name size,
// the name's bytes, a 32-bit stream size, then the stream. With a 7-byte name the stream starts at
// 4 + 2 + 2 + 7 + 4 = 19.
constexpr std::size_t kFixedSize = 4 + 2 + 2 + 4;  // magic, version, name size, stream size

// Reads two bytes as little-endian. The span's operator[] is unchecked, so the caller must have
// checked the length first.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

int fail(std::string* error, const char* why, int code) {
    if (error != nullptr) *error = why;
    return code;
}

// The caller has already matched the magic. A file is accepted only when the version, the name and
// the declared size all agree. Trailing or missing bytes are rejected, not trimmed.
int ownLayoutStream(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& stream, std::string* error) {
    if (file.size() < kFixedSize) return fail(error, "shorter than a setup file header", kSetupUnknownFormat);
    if (le16(file, 4) != kLayoutVersion) return fail(error, "unknown setup file version", kSetupUnknownFormat);
    const std::size_t nameSize = le16(file, 6);
    const std::string_view expected = kSetupStreamName;
    if (nameSize != expected.size() || file.size() < kFixedSize + nameSize ||
        std::memcmp(file.data() + 8, expected.data(), nameSize) != 0)
        return fail(error, "the file holds no \"SPSetup\" stream", kSetupUnknownFormat);
    // Safe to read: the check above guarantees kFixedSize + nameSize bytes, which reach the last
    // byte of this field.
    const std::uint32_t size = le32(file, 8 + nameSize);
    // For example, a 100-byte file with a 7-byte name must declare 100 - 12 - 7 = 81 stream bytes.
    if (size != file.size() - kFixedSize - nameSize)
        return fail(error, "stream size does not match the file", kSetupUnknownFormat);
    stream.assign(file.begin() + static_cast<std::ptrdiff_t>(kFixedSize + nameSize), file.end());
    return kSetupOk;
}

}  // namespace

std::vector<std::uint8_t> spSetupFileBytes(std::span<const std::uint8_t> stream) {
    const std::string_view name = kSetupStreamName;
    std::vector<std::uint8_t> out;
    // The size field has 32 bits, so a larger stream yields an empty result instead of a wrapped
    // size.
    if (stream.size() > UINT32_MAX) return out;
    out.reserve(kFixedSize + name.size() + stream.size());
    out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
    putLe(out, kLayoutVersion, 2);
    putLe(out, static_cast<std::uint32_t>(name.size()), 2);
    out.insert(out.end(), name.begin(), name.end());
    putLe(out, static_cast<std::uint32_t>(stream.size()), 4);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

int spSetupStreamFromBytes(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& stream,
                           std::string* error) {
    try {
        // The own magic is tried first, then the compound file signature; anything else is not a
        // setup file. An allocation failure anywhere is reported as a read error, not as a format
        // error.
        if (file.size() >= 4 && std::memcmp(file.data(), kMagic, 4) == 0) return ownLayoutStream(file, stream, error);
        if (cfb::isCompoundFile(file)) {
            std::string why;
            if (cfb::readRootStream(file, u"SPSetup", stream, &why)) return kSetupOk;
            // The temporary string lives until the end of this full expression, so fail copies its
            // text into *error in time.
            return fail(error, ("damaged compound file: " + why).c_str(), kSetupUnknownFormat);
        }
    } catch (const std::bad_alloc&) {
        return fail(error, "out of memory", kSetupReadError);
    }
    return fail(error, "not a setup file", kSetupUnknownFormat);
}

}  // namespace qvp3
