/*
 * Reads a four-part version out of a 64-bit little-endian ELF file. fileVersionText checks the
 * header, loads the section-name table, then walks the section headers until one is named
 * kVersionSection, and turns its first eight bytes into four dotted 16-bit numbers. Every read
 * goes through readAt's bounds check, so a short or malformed file yields nothing.
 */
#include "platform/file_version.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string_view>

namespace platform {
namespace {

constexpr std::string_view kVersionSection = ".qvp3_version";
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kSectionHeaderSize = 64;
// A section-name table is a few hundred bytes; a larger one is no file of ours.
constexpr std::uint64_t kMaxNamesSize = 1 << 20;

// Builds T from sizeof(T) bytes starting at `at`, lowest byte first: bytes 0x34 0x12 give a uint16
// of 0x1234. Callers pass only offsets that fit inside the 64-byte headers.
template <class T>
T readLittle(std::string_view bytes, std::size_t at) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<T>(static_cast<unsigned char>(bytes[at + i])) << (8 * i));
    return value;
}

// size bytes at offset, only when the file holds them all.
std::optional<std::string> readAt(std::ifstream& in, std::uint64_t fileSize, std::uint64_t offset, std::uint64_t size) {
    // Subtracting instead of adding keeps a huge offset taken from the file from wrapping past the
    // check.
    if (offset > fileSize || size > fileSize - offset) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
        // Clears the failure bits so that later seeks and reads on the same stream still work.
        in.clear();
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<std::string> fileVersionText(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t fileSize = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    if (ec || !in) return std::nullopt;
    const std::optional<std::string> header = readAt(in, fileSize, 0, kHeaderSize);
    // Byte 4 must be 2 (64-bit) and byte 5 must be 1 (little-endian); the offsets below hold only
    // for that layout.
    if (!header || header->compare(0, 4, "\x7F" "ELF") != 0 || (*header)[4] != 2 || (*header)[5] != 1)
        return std::nullopt;
    const auto sectionTable = readLittle<std::uint64_t>(*header, 0x28);
    const auto entrySize = readLittle<std::uint16_t>(*header, 0x3A);
    const auto count = readLittle<std::uint16_t>(*header, 0x3C);
    const auto namesIndex = readLittle<std::uint16_t>(*header, 0x3E);
    // The division avoids overflow in count * entrySize. For example, a table at 1000 in a
    // 2000-byte file with 64-byte entries holds 15 entries, so a count of 16 is refused.
    if (entrySize < kSectionHeaderSize || namesIndex >= count || sectionTable > fileSize ||
        (fileSize - sectionTable) / entrySize < count)
        return std::nullopt;
    const auto sectionHeader = [&](std::uint64_t i) {
        return readAt(in, fileSize, sectionTable + i * entrySize, kSectionHeaderSize);
    };
    // At most `limit` bytes of the contents of the section with this header.
    const auto contents = [&](const std::string& section, std::uint64_t limit) {
        const auto size = readLittle<std::uint64_t>(section, 0x20);
        return readAt(in, fileSize, readLittle<std::uint64_t>(section, 0x18), std::min(size, limit));
    };
    const std::optional<std::string> namesHeader = sectionHeader(namesIndex);
    // The size is checked before anything is allocated for the table.
    if (!namesHeader || readLittle<std::uint64_t>(*namesHeader, 0x20) > kMaxNamesSize) return std::nullopt;
    const std::optional<std::string> names = contents(*namesHeader, kMaxNamesSize);
    if (!names) return std::nullopt;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::optional<std::string> section = sectionHeader(i);
        if (!section) return std::nullopt;
        const auto nameAt = readLittle<std::uint32_t>(*section, 0);
        // The name runs to the next NUL, which the string's own terminator always supplies.
        if (nameAt >= names->size() || std::string_view(names->c_str() + nameAt) != kVersionSection) continue;
        const std::optional<std::string> version = contents(*section, 8);
        if (!version || version->size() < 8) return std::nullopt;
        std::string text;
        for (std::size_t part = 0; part < 4; ++part) {
            if (part > 0) text += '.';
            // The parts come from offsets 0, 2, 4 and 6.
            text += std::to_string(readLittle<std::uint16_t>(*version, 2 * part));
        }
        return text;
    }
    return std::nullopt;
}

}  // namespace platform
