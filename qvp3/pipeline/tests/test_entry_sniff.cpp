// The kind of file behind an entry's path: MIDI headers plain and wrapped,
// the binary-score header, the file's date, and where an entry is inserted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_pipeline/entry_sources.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;
using platform::testing::writeBytes;

// Two bytes, high byte first: 480 (0x01E0) gives 0x01 then 0xE0.
std::string be16(unsigned v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
// The high 16 bits go first, so be32(6) gives the bytes 00 00 00 06, the header length that smf
// writes.
std::string be32(unsigned long v) { return be16(static_cast<unsigned>(v >> 16)) + be16(static_cast<unsigned>(v & 0xFFFF)); }
// Low byte first, the order of RIFF sizes: 12 gives 0C 00 00 00.
std::string le32(unsigned long v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
}

// A Standard MIDI File header followed by an end-of-track chunk per track.
std::string smf(unsigned format, unsigned tracks, unsigned division, std::string tag = "MThd") {
    // The header takes 14 bytes: the 4-byte tag, a length of 6, then format, track count and
    // division as 16-bit values. The tag argument lets the same layout carry the other tags the
    // sniffer is tested with.
    std::string s = tag + be32(6) + be16(format) + be16(tracks) + be16(division);
    // Each track chunk holds 4 bytes: a delta time of 0, then the end-of-track meta event FF 2F
    // 00.
    for (unsigned t = 0; t < tracks; ++t) s += "MTrk" + be32(4) + std::string("\x00\xFF\x2F\x00", 4);
    return s;
}

// The RIFF wrapper of an ".rmi" file as Windows writes it.
std::string rmid(const std::string& midi) {
    // The RIFF size counts "RMID", the "data" id and its size field (12 bytes) plus the MIDI
    // bytes. The MIDI header therefore starts at byte 20 and ends at byte 34, the headerEnd of the
    // RMID cases.
    return "RIFF" + le32(12 + midi.size()) + "RMID" + "data" + le32(midi.size()) + midi;
}

// One input and what sniffing it must give; format, tracks and division are checked only when kind
// is not kSniffUnknown.
struct SniffCase {
    const char* name;
    std::string bytes;
    int kind;
    unsigned format = 0, tracks = 0, division = 0;
    std::size_t headerEnd = 14;  // where the memory offset stops on success
};

// The failures include headers cut at 11 bytes (inside the track count) and 12 bytes (no
// division), a RIFF cut at 18 bytes before its MIDI data, and a division with its top bit set.
std::vector<SniffCase> sniffCases() {
    // A WAV file shares the RIFF start with RMID, so the sniffer must check the form type as well
    // as "RIFF".
    const std::string wave = "RIFF" + le32(36) + "WAVE" + "fmt " + le32(16) + std::string(16, '\0');
    return {
        {"format 0", smf(0, 1, 480), kSniffSingleTrackMidi, 0, 1, 480},
        {"format 1", smf(1, 4, 96), kSniffMultiTrackMidi, 1, 4, 96},
        {"format 1, one track", smf(1, 1, 192), kSniffSingleTrackMidi, 13, 1, 192},
        {"format 2", smf(2, 2, 480), kSniffMultiTrackMidi, 2, 2, 480},
        {"RMID, format 1", rmid(smf(1, 3, 480)), kSniffRiffMidi, 1, 3, 480, 34},
        {"RMID, one track", rmid(smf(1, 1, 480)), kSniffSingleTrackMidi, 13, 1, 480, 34},
        {"sequencer project ZRV3", smf(1, 2, 384, "ZRV3"), kSniffSequencerProject, 1, 2, 384},
        {"sequencer project TVRR", smf(0, 1, 384, "TVRR"), kSniffSequencerProject, 0, 1, 384},
        {"SMPTE division", smf(1, 2, 0xE728), kSniffUnknown},
        {"length not 6", "MThd" + be32(5) + be16(0) + be16(1) + be16(480), kSniffUnknown},
        {"header cut in the track count", smf(1, 2, 480).substr(0, 11), kSniffUnknown},
        {"header without division", smf(0, 1, 480).substr(0, 12), kSniffUnknown},
        {"RIFF cut inside the wrapper", rmid(smf(0, 1, 480)).substr(0, 18), kSniffUnknown},
        {"WAV file", wave, kSniffUnknown},
        {"text file", "MThd is how a MIDI file starts.\n", kSniffUnknown},
        {"empty", "", kSniffUnknown},
    };
}

// The tag is compared with the 4 bytes 14 before headerEnd: offset 0 for a plain file, and 34 - 14
// = 20 inside an RMID wrapper.
void expectHeader(const SniffCase& c, const MidiFileHeader& header) {
    EXPECT_EQ(std::string(header.magic.data(), 4), c.bytes.substr(c.headerEnd - 14, 4));
    EXPECT_EQ(header.length, 6u);
    EXPECT_EQ(header.format, c.format);
    EXPECT_EQ(header.trackCount, c.tracks);
    EXPECT_EQ(header.division, c.division);
}

// Each case is sniffed twice: from a memory image at a running offset, and from a file by path,
// which returns a status code and reports the kind through a pointer.
TEST(EntrySniff, KindsOfMemoryImagesAndFiles) {
    TempFolder folder;
    for (const SniffCase& c : sniffCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> image(c.bytes.begin(), c.bytes.end());
        MidiFileHeader header;
        // A recognised header overwrites this value and an unrecognised input must leave it alone,
        // which shows whether the sniffer wrote the header on failure.
        header.trackCount = 777;  // stays when nothing is recognised
        std::size_t offset = 0;
        EXPECT_EQ(cnvSniffMusicFile(image, header, offset), c.kind);
        // Even when sniffing fails, the offset must not pass the end of the image.
        EXPECT_LE(offset, image.size());
        if (c.kind == kSniffUnknown) {
            EXPECT_EQ(header.trackCount, 777);
        } else {
            EXPECT_EQ(offset, c.headerEnd);
            expectHeader(c, header);
        }

        const fs::path path = folder.path() / "file";
        writeBytes(path, c.bytes);
        MidiFileHeader fromFile;
        int kind = 0;
        // An unknown kind maps to kCnvUnknownFormat and any recognised kind to kCnvOk.
        EXPECT_EQ(cnvSniffMusicFileByName(path, &fromFile, &kind), c.kind == kSniffUnknown ? kCnvUnknownFormat : kCnvOk);
        // The kind is written even for an unknown file, unlike a file that cannot be opened, which
        // leaves it unchanged.
        EXPECT_EQ(kind, c.kind);
        if (c.kind != kSniffUnknown) expectHeader(c, fromFile);
        // Both out pointers may be null, and the status stays the same.
        EXPECT_EQ(cnvSniffMusicFileByName(path, nullptr, nullptr), c.kind == kSniffUnknown ? kCnvUnknownFormat : kCnvOk);
    }
}

// Reading starts at offset 3, past "xyz", and the 14-byte header moves it to 17. An offset past
// the end reads nothing and is pulled back to the image size.
TEST(EntrySniff, ImageReadFromARunningOffset) {
    const std::string bytes = "xyz" + smf(0, 1, 480);
    const std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
    MidiFileHeader header;
    std::size_t offset = 3;
    EXPECT_EQ(cnvSniffMusicFile(image, header, offset), kSniffSingleTrackMidi);
    EXPECT_EQ(offset, 17u);
    offset = image.size() + 5;  // past the end: nothing to read
    EXPECT_EQ(cnvSniffMusicFile(image, header, offset), kSniffUnknown);
    EXPECT_EQ(offset, image.size());
}

TEST(EntrySniff, FilesThatCannotBeOpened) {
    TempFolder folder;
    // Neither a missing file nor a directory can be opened, and the kind stays at 99.
    for (const fs::path& path : {folder.path() / "missing.mid", folder.path()}) {
        SCOPED_TRACE(path.string());
        int kind = 99;
        EXPECT_EQ(cnvSniffMusicFileByName(path, nullptr, &kind), kCnvSnifferCannotOpen);
        EXPECT_EQ(kind, 99);
    }
}

// Only the first header is accepted, and the file is left open and positioned right after it. Any
// other header, or a file too short to hold it, gives kCnvUnknownFormat and a closed file.
TEST(EntrySniff, BinaryScoreHeader) {
    TempFolder folder;
    const struct {
        const char* bytes;
        int result;
    } cases[] = {
        {"tvr3-v\x07rest", kCnvOk},
        {"tvr3-w\x07rest", kCnvUnknownFormat},
        {"tvr4-v", kCnvUnknownFormat},
        {"tvr3-", kCnvUnknownFormat},
        {"", kCnvUnknownFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const fs::path path = folder.path() / "score.tvr";
        writeBytes(path, c.bytes);
        SourceFile file;
        ASSERT_EQ(cnvCheckBinaryScore(path, file), c.result);
        EXPECT_EQ(file.isOpen(), c.result == kCnvOk);
        if (c.result == kCnvOk) {  // the reader goes on right after the header
            std::array<std::uint8_t, 1> next{};
            ASSERT_TRUE(file.readExactly(next));
            EXPECT_EQ(next[0], 7);
        }
    }
    SourceFile file;
    // A file that cannot be opened is reported apart from one of unknown format.
    EXPECT_EQ(cnvCheckBinaryScore(folder.path() / "missing.tvr", file), kCnvCannotOpen);
    EXPECT_FALSE(file.isOpen());
}

// The machine's time zone for a while; the one before afterwards.
class TimeZone {
public:
    // The old TZ is saved before it is replaced. tzset makes the local-time functions read the new
    // zone.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // The old zone comes back, or TZ is removed if it was unset, and tzset runs again so later
    // tests see the machine's zone.
    ~TimeZone() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // Copying is disabled so the zone is restored only once.
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    // This stays empty when TZ was unset, so the destructor unsets it instead of setting it to an
    // empty value.
    std::optional<std::string> saved_;
};

TEST(EntrySniff, FileDateText) {
    TempFolder folder;
    const fs::path path = folder.path() / "song.mid";
    writeBytes(path, smf(0, 1, 480));
    // The day is the local one: the zone is set, since some are more than
    // twelve hours away from UTC.
    const TimeZone utc("UTC0");
    const std::time_t noon = 1551960000;  // 2019-03-07 12:00:00 UTC
    // The first entry sets the access time and the second the modification time, here with 500 ns,
    // which the reported time must keep.
    const struct timespec times[2] = {{noon, 0}, {noon, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    platform::FileTime time = 0;
    std::string text;
    ASSERT_EQ(cnvFileDateText(path, time, text), kCnvOk);
    EXPECT_EQ(time, platform::fileTimeFromUnix(noon, 500));
    // The date text is day, month, four-digit year, joined by hyphens.
    EXPECT_EQ(text, "07-03-2019");

    // Through a handle the caller holds: the name need not exist any more.
    SourceFile open;
    ASSERT_TRUE(open.open(path));
    fs::remove(path);
    time = 0;
    text.clear();
    // The date comes from the open handle, so removing the name does not matter. Without the
    // handle, the same path fails to open.
    EXPECT_EQ(cnvFileDateText(path, time, text, &open), kCnvOk);
    EXPECT_EQ(text, "07-03-2019");
    EXPECT_EQ(cnvFileDateText(path, time, text), kCnvCannotOpen);
}

// An index inside the list inserts before that entry. A negative index, or one at or past the end,
// appends. The inserted entry keeps its fields and points back to its project.
TEST(EntryInsert, AtFrontMiddleAndEnd) {
    const struct {
        int index;
        const char* order;
    } cases[] = {
        {0, "xabc"}, {1, "axbc"}, {2, "abxc"}, {-1, "abcx"}, {3, "abcx"}, {9, "abcx"}, {-5, "abcx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        Project project;
        for (const char* name : {"a", "b", "c"}) {
            ProjectEntry e;
            e.Filename = name;
            project.entries.push_back(std::move(e));
        }
        ProjectEntry entry;
        entry.Filename = "x";
        entry.durationMs = 1234;
        ASSERT_TRUE(cnvInsertEntry(project, std::move(entry), c.index));
        std::string order;
        for (const ProjectEntry& e : project.entries) order += e.Filename.string();
        EXPECT_EQ(order, c.order);
        // The position of x in the expected order is where the inserted entry must be.
        const ProjectEntry& inserted = project.entries[std::string(c.order).find('x')];
        EXPECT_EQ(inserted.durationMs, 1234);
        EXPECT_EQ(inserted.project, &project);
    }
    Project empty;
    // Inserting at 0 into an empty project gives exactly one entry.
    ASSERT_TRUE(cnvInsertEntry(empty, ProjectEntry{}, 0));
    EXPECT_EQ(empty.fileNum(), 1);
}

}  // namespace
}  // namespace qvp3
