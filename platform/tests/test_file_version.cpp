// The file version a program file carries: read from a small ELF file made
// here, and never read past the file when any of its offsets or sizes lies.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/file_version.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"

namespace platform {
namespace {

using testing::TempFolder;
using testing::writeBytes;

// Writes value little-endian, lowest byte first: value 0x1234 with size 2 puts 0x34 at at and 0x12
// at at + 1. Nothing checks at + size against the string's length.
void put(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Where the fields of the small file lie.
constexpr std::size_t kNamesAt = 64;
// The explicit length keeps the embedded nulls: the empty name sits at index 0, ".shstrtab" at
// index 1 and ".qvp3_version" at index 11.
constexpr std::string_view kNames{"\0.shstrtab\0.qvp3_version\0", 26};
// The four 2-byte version parts follow the names, so the version starts at 64 + 26 = 90 and the
// section table at 98.
constexpr std::size_t kVersionAt = kNamesAt + kNames.size();
constexpr std::size_t kTableAt = kVersionAt + 8;
constexpr std::size_t kSection = 64;  // size of a section header
// Gives the offset of a field in a section header. For example, field(2, 0x18) = 98 + 128 + 24 =
// 250.
std::size_t field(std::size_t section, std::size_t offset) { return kTableAt + section * kSection + offset; }

// A 64-bit little-endian ELF file of three sections: none, the section
// names and the version 3.0.0.57.
std::string smallElf() {
    // The three section headers end the file, so it is 98 + 192 = 290 bytes long. Section 0 stays
    // all zeros.
    std::string bytes(kTableAt + 3 * kSection, '\0');
    bytes.replace(0, 4, "\x7F" "ELF");
    // Sets the ELF class to 2 (64-bit) and the data encoding to 1 (little-endian). The puts below
    // set the section table offset, the header size, the section count and the index of the names
    // section (1).
    bytes[4] = 2;
    bytes[5] = 1;
    put(bytes, 0x28, kTableAt, 8);
    put(bytes, 0x3A, kSection, 2);
    put(bytes, 0x3C, 3, 2);
    put(bytes, 0x3E, 1, 2);
    bytes.replace(kNamesAt, kNames.size(), kNames);
    for (const auto& [at, part] : {std::pair{0, 3}, {2, 0}, {4, 0}, {6, 57}}) put(bytes, kVersionAt + at, part, 2);
    // The name indexes 1 and 11 point into kNames, at ".shstrtab" and ".qvp3_version".
    put(bytes, field(1, 0), 1, 4);
    put(bytes, field(1, 0x18), kNamesAt, 8);
    put(bytes, field(1, 0x20), kNames.size(), 8);
    put(bytes, field(2, 0), 11, 4);
    put(bytes, field(2, 0x18), kVersionAt, 8);
    put(bytes, field(2, 0x20), 8, 8);
    return bytes;
}

TEST(FileVersion, IsReadFromTheFilesVersionSection) {
    TempFolder temp;
    writeBytes(temp.path() / "program", smallElf());
    EXPECT_EQ(fileVersionText(temp.path() / "program"), std::optional<std::string>("3.0.0.57"));
}

TEST(FileVersion, NothingForAFileThatLies) {
    const struct {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        std::size_t size;
    } rows[] = {
        {"section table past the end", 0x28, 1 << 20, 8},
        {"section table offset wraps", 0x28, ~std::uint64_t{0} - 10, 8},
        {"section headers too small", 0x3A, 8, 2},
        {"more sections than the file holds", 0x3C, 40, 2},
        {"names index out of range", 0x3E, 3, 2},
        {"names past the end", field(1, 0x18), 1 << 20, 8},
        {"names larger than the file", field(1, 0x20), ~std::uint64_t{0}, 8},
        {"version past the end", field(2, 0x18), 1 << 20, 8},
        {"version offset wraps", field(2, 0x18), ~std::uint64_t{0} - 2, 8},
        {"version too short", field(2, 0x20), 4, 8},
        {"name past the names", field(2, 0), 1000, 4},
        {"another name", field(2, 0), 1, 4},
        {"32-bit file", 4, 1, 1},
        {"big-endian file", 5, 2, 1},
        {"no ELF file", 1, 'X', 1},
    };
    TempFolder temp;
    for (const auto& row : rows) {
        std::string bytes = smallElf();
        // Each row overwrites one field of an otherwise valid file, so that one lie alone must
        // make the read fail.
        put(bytes, row.at, row.value, row.size);
        writeBytes(temp.path() / "program", bytes);
        EXPECT_EQ(fileVersionText(temp.path() / "program"), std::nullopt) << row.what;
    }
    // Cut anywhere, the file loses its section table.
    const std::string whole = smallElf();
    // Every prefix counts, the empty one too. Since the section table lies last, each prefix cuts
    // into it.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        writeBytes(temp.path() / "program", whole.substr(0, size));
        EXPECT_EQ(fileVersionText(temp.path() / "program"), std::nullopt) << size;
    }
    EXPECT_EQ(fileVersionText(temp.path() / "missing"), std::nullopt);
    EXPECT_EQ(fileVersionText(temp.path()), std::nullopt) << "a folder";
}

}  // namespace
}  // namespace platform
