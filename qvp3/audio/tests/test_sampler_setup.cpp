// The sample player's setup as an entry keeps it, the setup file's bytes, and the "SPSetup" stream
// read out of compound files built here by hand, whole and damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qvp3_audio/sampler_setup.h"

namespace qvp3 {
namespace {


// Copies each char of the string into one byte, so test data can be written as text and compared
// with what the reader fills in.
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Fills size bytes with (i * 7 + 3) & 0xFF, e.g. 3, 10, 17 for i = 0, 1, 2, so each byte depends
// on its offset and a read shifted by fewer than 256 bytes shows as a mismatch; size 0 gives an
// empty string.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return out;
}

// ---- a compound file as a Windows program writes it (version 3, 512-byte sectors)

constexpr std::uint32_t kEnd = 0xFFFFFFFE;
// kEnd ends a chain, kFree marks an unused table entry or an absent directory sibling or child,
// and kFatSect marks a sector that holds the allocation table itself.
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;

// Writes v little-endian, lowest byte first, as every number in the compound format is stored; at
// + 3 must lie inside s.
void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}
void put16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}

// Builds one 128-byte directory entry: the UTF-16 name from offset 0, its byte length counting the
// terminator at 64 (for u"Other", 2 * 6 = 12), the type at 66 (5 root, 2 stream, 1 storage),
// sibling and child entry numbers at 68, 72 and 76, and the first sector and low 32 bits of the
// size at 116 and 120. An empty name gives length 0, which with type 0 makes an unused entry.
std::string dirEntry(std::u16string_view name, std::uint8_t type, std::uint32_t left, std::uint32_t right,
                     std::uint32_t child, std::uint32_t start, std::uint32_t size) {
    std::string e(128, '\0');
    for (std::size_t i = 0; i < name.size(); ++i) put16(e, 2 * i, name[i]);
    put16(e, 64, static_cast<std::uint16_t>(name.empty() ? 0 : 2 * (name.size() + 1)));
    e[66] = static_cast<char>(type);
    e[67] = 1;  // black
    put32(e, 68, left);
    put32(e, 72, right);
    put32(e, 76, child);
    put32(e, 116, start);
    put32(e, 120, size);
    return e;
}

// Sector 0 the allocation table, 1 the directory, 2 the mini table, then the
// mini stream, then a large stream's own sectors. "Other" (10 bytes) comes
// first in the mini stream, so that the setup starts at mini sector 1.
struct Compound {
    std::string bytes;
    // Sector n starts at 512 * (n + 1), after the 512-byte header; the damage tests use these
    // offsets to reach table and directory entries.
    std::size_t fatAt = 512;
    std::size_t dirAt = 1024;
    std::size_t miniFatAt = 1536;
};

std::string compoundHeader() {
    std::string header(512, '\0');
    const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), signature, 8);
    // Standard header fields: minor version 0x3E, major version 3, the byte-order mark, sector
    // shift 9 for 512-byte sectors and mini sector shift 6 for 64-byte mini sectors.
    put16(header, 24, 0x3E);
    put16(header, 26, 3);
    put16(header, 28, 0xFFFE);
    put16(header, 30, 9);
    put16(header, 32, 6);
    put32(header, 44, 1);     // allocation table sectors
    put32(header, 48, 1);     // first directory sector
    put32(header, 56, 4096);  // mini stream cutoff
    put32(header, 60, 2);     // first mini table sector
    // One mini table sector, no extra allocation-table list sectors (start kEnd, count 0), and a
    // header list of 109 table sectors that names only sector 0 and leaves the rest free.
    put32(header, 64, 1);
    put32(header, 68, kEnd);
    put32(header, 72, 0);
    for (std::size_t i = 0; i < 109; ++i) put32(header, 76 + 4 * i, i == 0 ? 0 : kFree);
    return header;
}

// A sector of 128 table entries, free but for the chains given: each from its
// first sector through `count` sectors in a row.
std::string tableSector(std::initializer_list<std::pair<std::size_t, std::size_t>> chains) {
    std::string table(512, '\0');
    for (std::size_t i = 0; i < 128; ++i) put32(table, 4 * i, kFree);
    // Entry first + i points to first + i + 1 and the last entry to kEnd, so {3, 2} writes 3 -> 4
    // and 4 -> kEnd; a count of 0 writes nothing, which leaves out an absent large stream or mini
    // chain.
    for (const auto& [first, count] : chains)
        for (std::size_t i = 0; i < count; ++i)
            put32(table, 4 * (first + i), i + 1 == count ? kEnd : static_cast<std::uint32_t>(first + i + 1));
    return table;
}

Compound compound(const std::string& stream, std::u16string_view name = u"SPSetup") {
    // Streams under the 4096-byte cutoff go into the mini stream after "other data" padded to 64
    // bytes, larger ones into their own sectors from bigStart on. For "abc": mini stream 128 bytes
    // in one sector (3), bigStart 4, no big sectors; for 5000 bytes: bigStart 4 and ten sectors, 4
    // to 13.
    const bool mini = stream.size() < 4096;
    const std::string other = "other data";
    std::string miniStream = other + std::string(64 - other.size(), '\0');
    // The outer % 64 keeps an exact multiple unpadded: 64 bytes get 0 padding, not a whole extra
    // mini sector, while 3 bytes get 61.
    if (mini) miniStream += stream + std::string((64 - stream.size() % 64) % 64, '\0');
    const auto miniBytes = static_cast<std::uint32_t>(miniStream.size());
    // The mini stream is rounded up to whole 512-byte sectors, but the root entry records the
    // unpadded miniBytes as its size.
    const std::size_t miniSectors = (miniStream.size() + 511) / 512;
    miniStream.resize(miniSectors * 512, '\0');
    const std::uint32_t bigStart = 3 + static_cast<std::uint32_t>(miniSectors);
    const std::size_t bigSectors = mini ? 0 : (stream.size() + 511) / 512;

    std::string fat = tableSector({{1, 1}, {2, 1}, {3, miniSectors}, {bigStart, bigSectors}});
    // Entry 0 describes the table's own sector, so it is marked as a table sector instead of free.
    put32(fat, 0, kFatSect);
    // The root (entry 0) has Other (1) as child and Other has the setup (2) as right sibling, so a
    // tree search reaches the setup; the root's start 3 and size locate the mini stream, and four
    // entries of 128 bytes fill sector 1.
    const std::string dir = dirEntry(u"Root Entry", 5, kFree, kFree, 1, 3, miniBytes) +
                            dirEntry(u"Other", 2, kFree, 2, kFree, 0, static_cast<std::uint32_t>(other.size())) +
                            dirEntry(name, 2, kFree, kFree, kFree, mini ? 1 : bigStart,
                                     static_cast<std::uint32_t>(stream.size())) +
                            dirEntry(u"", 0, kFree, kFree, kFree, 0, 0);
    // Mini sector 0 holds Other and the setup follows from mini sector 1, (size + 63) / 64 of
    // them, e.g. 4 for 200 bytes.
    const std::string miniFat = tableSector({{0, 1}, {1, mini ? (stream.size() + 63) / 64 : 0}});
    const std::string big = mini ? std::string() : stream + std::string(bigSectors * 512 - stream.size(), '\0');
    Compound c;
    // Sectors are appended in order 0, 1, 2, 3 and on, which is what makes the fixed offsets in
    // Compound hold.
    c.bytes = compoundHeader() + fat + dir + miniFat + miniStream + big;
    return c;
}

// Returns the reader's result code; why, when given, receives the reason for a refusal.
int streamOf(const std::string& file, std::vector<std::uint8_t>& stream, std::string* why = nullptr) {
    return spSetupStreamFromBytes(bytesOf(file), stream, why);
}

// ---- the setup as an entry keeps it

TEST(SamplerSetup, EntryKeepsNameFlagAndData) {
    // ü is one UTF-16 unit that the entry must keep as its two UTF-8 bytes C3 BC.
    const SamplerSetup setup{u"Fl\u00FCgel", 0, {7, 8, 9}};
    ProjectEntry entry;
    samplerSetupToEntry(setup, entry);
    EXPECT_EQ(entry.samplerSetupName, "Fl\xC3\xBCgel");
    EXPECT_EQ(entry.samplerSetupType, 0);
    EXPECT_EQ(entry.samplerSetup, setup.data);
    EXPECT_EQ(samplerSetupFromEntry(entry), setup);

    // A name too long for its 256 characters keeps 255 and its terminator,
    // never half a surrogate pair.
    std::u16string longName(254, u'n');
    // 254 units, a surrogate pair at units 255 and 256, then "tail": 260 units. Cutting to 255
    // would split the pair, so only the 254 'n's may remain.
    longName += u"\U0001F3B5tail";
    samplerSetupToEntry({longName, 1, {1}}, entry);
    EXPECT_EQ(entry.samplerSetupName, std::string(254, 'n'));
    EXPECT_EQ(entry.samplerSetupType, 1);
}

// ---- the setup file's bytes

TEST(SamplerSetupFile, SavedAndReadBackIdentically) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
        const std::vector<std::uint8_t> stream = bytesOf(pattern(size));
        const std::vector<std::uint8_t> file = spSetupFileBytes(stream);
        // The way a project keeps it: the file's bytes are the setup's data.
        ProjectEntry entry;
        samplerSetupToEntry({u"Synth", 0, file}, entry);
        std::vector<std::uint8_t> back;
        ASSERT_EQ(spSetupStreamFromBytes(samplerSetupFromEntry(entry).data, back), kSetupOk);
        EXPECT_EQ(back, stream);
    }
    const std::vector<std::uint8_t> file = spSetupFileBytes(bytesOf(pattern(5000)));
    const std::string text(file.begin(), file.end());
    // "QVPP", layout version 1 and name length 7 as two little-endian bytes each, the name, then
    // the data size 5000 = 0x1388 as four little-endian bytes 88 13 00 00.
    EXPECT_EQ(text.substr(0, 19), std::string("QVPP\x01\x00\x07\x00SPSetup\x88\x13\x00\x00", 19));
    // 19 header bytes, then exactly the data with nothing after it.
    EXPECT_EQ(text.size(), 4 + 2 + 2 + 7 + 4 + 5000u);
}

TEST(SamplerSetupFile, BytesOfNoSetupAreRefusedAndSayWhy) {
    std::string why;
    std::vector<std::uint8_t> stream = bytesOf("kept");
    // A refused read must leave stream as it was, shown by it still holding "kept".
    EXPECT_EQ(streamOf("not a setup", stream, &why), kSetupUnknownFormat);
    EXPECT_EQ(stream, bytesOf("kept"));
    EXPECT_FALSE(why.empty());

    const std::vector<std::uint8_t> own = spSetupFileBytes(bytesOf("old"));
    const std::string good(own.begin(), own.end());
    std::string damaged = good;
    damaged[4] = 2;  // a layout version of the future
    EXPECT_EQ(streamOf(damaged, stream), kSetupUnknownFormat);
    damaged = good;
    // Dropping the last data byte makes the data shorter than the size the header states.
    damaged.pop_back();
    EXPECT_EQ(streamOf(damaged, stream), kSetupUnknownFormat);
    damaged = good;
    damaged[8] = 'X';  // another stream's name
    EXPECT_EQ(streamOf(damaged, stream), kSetupUnknownFormat);
}

// ---- compound files

TEST(CompoundFile, SetupStreamIsFoundInTheMiniStreamAndInSectors) {
    // 1, 64 and 4095 stay in the mini stream (64 fills one mini sector exactly, 4095 is the
    // largest size under the cutoff), 700 spans several mini sectors, and 4096 and 9000 get their
    // own sectors, 9000 over 18 of them.
    for (const std::size_t size : {std::size_t{1}, std::size_t{64}, std::size_t{700}, std::size_t{4095},
                                   std::size_t{4096}, std::size_t{9000}}) {
        const std::string stream = pattern(size);
        std::vector<std::uint8_t> out;
        std::string why;
        ASSERT_EQ(streamOf(compound(stream).bytes, out, &why), kSetupOk) << size << ": " << why;
        EXPECT_EQ(out, bytesOf(stream)) << size;
    }
    // Names compare without case, as the format does.
    std::vector<std::uint8_t> out;
    ASSERT_EQ(streamOf(compound("abc", u"spsetup").bytes, out), kSetupOk);
    EXPECT_EQ(out, bytesOf("abc"));
    // A version 3 writer may leave garbage in the high half of a stream size.
    Compound c = compound("abc");
    // Offset 124 of the setup's entry holds the size's high four bytes; the read must still yield
    // exactly the three bytes.
    put32(c.bytes, c.dirAt + 2 * 128 + 124, 0xDEADBEEF);
    ASSERT_EQ(streamOf(c.bytes, out), kSetupOk);
    EXPECT_EQ(out, bytesOf("abc"));
}

TEST(CompoundFile, DamageIsAnErrorNeverAHangOrAnOverrun) {
    struct Damage {
        const char* name;
        std::string stream;
        std::function<void(Compound&)> apply;
    };
    // The setup's entry is the third in the directory sector at 1024.
    const std::size_t setupEntry = 1024 + 2 * 128;
    // The 5000-byte stream uses sectors 4 to 13, so entry 5 set to 4 loops and set to kEnd leaves
    // two sectors for 5000 bytes; the 600-byte case makes the mini stream two sectors (3, 4), so
    // entry 3 pointing at itself loops; the 200-byte setup uses mini sectors 1 to 4, so mini entry
    // 2 set to 1 loops.
    const Damage cases[] = {
        {"no such stream", "abc", [](Compound& c) { put16(c.bytes, c.dirAt + 2 * 128, u'X'); }},
        {"the name is a storage", "abc", [&](Compound& c) { c.bytes[setupEntry + 66] = 1; }},
        {"mini stream chain in a cycle", std::string(600, 'm'), [](Compound& c) { put32(c.bytes, c.fatAt + 4 * 3, 3); }},
        {"mini table chain in a cycle", std::string(200, 'm'), [](Compound& c) { put32(c.bytes, c.miniFatAt + 4 * 2, 1); }},
        {"sector chain in a cycle", std::string(5000, 's'), [](Compound& c) { put32(c.bytes, c.fatAt + 4 * 5, 4); }},
        {"sector number out of range", std::string(5000, 's'), [&](Compound& c) { put32(c.bytes, setupEntry + 116, 0x7FFFFFF0); }},
        {"mini sector out of range", "abc", [&](Compound& c) { put32(c.bytes, setupEntry + 116, 900); }},
        {"chain shorter than its stream", std::string(5000, 's'), [](Compound& c) { put32(c.bytes, c.fatAt + 4 * 5, kEnd); }},
        {"stream larger than the file", std::string(5000, 's'), [&](Compound& c) { put32(c.bytes, setupEntry + 120, 1u << 30); }},
        {"directory tree in a cycle", "abc", [](Compound& c) { put32(c.bytes, c.dirAt + 128 + 72, 1); }},
        {"directory entry out of range", "abc", [](Compound& c) { put32(c.bytes, c.dirAt + 128 + 72, 77); }},
        {"table sectors beyond the file", "abc", [](Compound& c) { put32(c.bytes, 44, 0x10000000); }},
        {"table sector outside the file", "abc", [](Compound& c) { put32(c.bytes, 76, 5000); }},
        {"more table sectors than listed", "abc", [](Compound& c) { put32(c.bytes, 44, 2); }},
        {"root is no root", "abc", [](Compound& c) { c.bytes[c.dirAt + 66] = 1; }},
        {"unknown sector size", "abc", [](Compound& c) { put16(c.bytes, 30, 10); }},
        {"cut inside the mini stream", "abc", [](Compound& c) { c.bytes.resize(c.miniFatAt + 512 + 10); }},
        {"cut inside the header", "abc", [](Compound& c) { c.bytes.resize(300); }},
    };
    for (const Damage& d : cases) {
        // Header offset 44 is the table sector count and 76 the first listed table sector; sector
        // shift 10 is not valid for version 3; the cut at 1536 + 512 + 10 = 2058 ends inside
        // Other, before the setup at mini sector 1.
        Compound c = compound(d.stream);
        d.apply(c);
        std::vector<std::uint8_t> out = bytesOf("kept");
        std::string why;
        // Every case must give the refusal code, leave out untouched and give a non-empty reason.
        EXPECT_EQ(streamOf(c.bytes, out, &why), kSetupUnknownFormat) << d.name;
        EXPECT_EQ(out, bytesOf("kept")) << d.name;
        EXPECT_FALSE(why.empty()) << d.name;
    }
}

// Random damage to both layouts: every read ends with an answer and touches
// no byte outside the file (the sanitizer build checks every access).
TEST(CompoundFile, RandomDamageGivesAnAnswer) {
#if defined(__SANITIZE_ADDRESS__)
    // Fewer rounds under the address sanitizer, where each read runs slower.
    constexpr int kRounds = 3000;
#else
    constexpr int kRounds = 10000;
#endif
    const std::vector<std::uint8_t> own = spSetupFileBytes(bytesOf(pattern(40)));
    // A setup in the mini stream, one in its own sectors and one in the project's own file layout;
    // rounds take them in turn.
    const std::string fixtures[] = {compound("a small setup").bytes, compound(pattern(5000)).bytes,
                                    std::string(own.begin(), own.end())};
    // The fixed seed applies the same damage on every run, so a failing round number can be
    // reproduced.
    std::mt19937 random(11);
    for (int round = 0; round < kRounds; ++round) {
        std::string bytes = fixtures[static_cast<std::size_t>(round) % 3];
        // Each round changes 1 to 6 bytes; half the positions fall in the first 1536 bytes, which
        // hold the header, table sector and directory sector of the compound fixtures, or all of
        // the 59-byte own file.
        const int changes = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < changes; ++i) {
            // Damage where the numbers live more often than in the data.
            const std::size_t at = random() % 2 == 0 ? random() % std::min<std::size_t>(bytes.size(), 1536)
                                                     : random() % bytes.size();
            bytes[at] = static_cast<char>(random() & 0xFF);
        }
        // One round in eight also cuts the file to a random shorter length, possibly to nothing.
        if (random() % 8 == 0) bytes.resize(random() % bytes.size());
        std::vector<std::uint8_t> out;
        const int rc = streamOf(bytes, out);
        ASSERT_TRUE(rc == kSetupOk || rc == kSetupUnknownFormat) << "round " << round;
        if (rc == kSetupOk) {
            // Data read out of a file never exceeds the file's size, so a larger result would mean
            // a damaged size field was followed beyond the bytes present.
            EXPECT_LE(out.size(), bytes.size());
        }
    }
}

}  // namespace
}  // namespace qvp3
