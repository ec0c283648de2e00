// Verifying written audio tracks against their WAV files, on a disc held in
// memory: the levels, drives that read a few samples early or late, damaged
// and unreadable sectors, and discs that do not hold what was written.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "disc_test_support.h"
#include "library_state.h"
#include "verification.h"

namespace discwriter::testing {
namespace {

// The size of one sector in bytes; track data, the disc image and every read are counted in whole
// sectors of this size.
constexpr std::int64_t kSector = DISCWRITER_SECTOR_BYTES;

// Builds two WAV files in a temporary folder, the list of tracks as written, and each track's
// audio padded to whole sectors. From these, disc() makes the image a drive with a given read
// offset would return.
class AudioVerificationTest : public ::testing::Test {
protected:
    // Two tracks: 400 sectors that begin with 100 silent ones, and 350 sectors and a frame
    // (padded to 351), 2 seconds apart as track at once writes them.
    void SetUp() override {
        // 588 samples fill one sector (the cases count 4 bytes a sample), so 588 * 400 samples are
        // exactly 400 sectors.
        std::string first = makeWav(588 * 400, 1);
        // The audio begins 8 bytes past the "data" chunk id: the id itself and its 4-byte length.
        const std::size_t data = first.find("data") + 8;
        // Zeroes the first 100 sectors of the audio in place, before the file is written.
        std::fill(first.begin() + static_cast<std::ptrdiff_t>(data),
                  first.begin() + static_cast<std::ptrdiff_t>(data + 100 * kSector), '\0');
        addTrack("one.wav", first, 0);
        // Track 2 starts at sector 550, after track 1's 400 sectors and a 150-sector gap. Its one
        // extra sample makes sectors() round up to 351, the count the Full total expects.
        addTrack("two.wav", makeWav(588 * 350 + 1, 2), 400 + 150);
    }
    void addTrack(const std::string& name, const std::string& wav, std::int64_t start) {
        const auto path = folder_.path() / name;
        platform::testing::writeBytes(path, wav);
        const std::size_t data = wav.find("data") + 8;
        tracks_.push_back(AudioTrack{path, data, wav.size() - data});
        written_.push_back(WrittenTrack{start, static_cast<std::int64_t>(tracks_.back().sectors())});
        std::string bytes = wav.substr(data);
        // Pads the last sector with zero bytes, because the disc holds whole sectors and Quick
        // compares that padding too.
        bytes.resize(tracks_.back().sectors() * kSector, '\0');
        audio_.push_back(bytes);
    }
    // The disc as a drive reads it: every written byte `shift` bytes later (earlier when negative).
    std::string disc(std::int64_t shift) const {
        // The image ends with the last track: (550 + 351) sectors. The gap between the tracks
        // stays zero.
        std::string out(static_cast<std::size_t>((written_.back().start + written_.back().length) * kSector), '\0');
        for (std::size_t t = 0; t < audio_.size(); ++t) {
            for (std::size_t i = 0; i < audio_[t].size(); ++i) {
                // Moves each byte by the shift. Bytes that land before 0 or past the end are
                // dropped, so a late read loses the end of track 2 and an early read the start of
                // track 1.
                const std::int64_t at = written_[t].start * kSector + static_cast<std::int64_t>(i) + shift;
                if (at >= 0 && at < static_cast<std::int64_t>(out.size())) out[static_cast<std::size_t>(at)] = audio_[t][i];
            }
        }
        return out;
    }
    platform::testing::TempFolder folder_;
    std::vector<AudioTrack> tracks_;
    std::vector<WrittenTrack> written_;
    std::vector<std::string> audio_;
};

TEST_F(AudioVerificationTest, TheWrittenTracksAreComparedWithTheirFilesAtTheChosenLevel) {
    struct Case {
        const char* name;
        Verification level;
        std::int64_t shift;       // bytes the drive reads late
        std::int64_t damagedLba;  // -1: none; a byte of this sector is changed
        std::int64_t unreadableLba;
        HResult result;
        const char* text;  // part of the library's text on failure
    };
    // The middle sector of track 2: at 75 sectors a second, 175 sectors is 2.33 seconds, the 0:02
    // in its case.
    const std::int64_t mid2 = 550 + 175;
    const Case cases[] = {
        {"full, as written", Verification::Full, 0, -1, -1, DISCWRITER_S_OK, ""},
        {"quick, as written", Verification::Quick, 0, -1, -1, DISCWRITER_S_OK, ""},
        {"a drive that reads 30 samples late", Verification::Full, 30 * 4, -1, -1, DISCWRITER_S_OK, ""},
        {"a drive that reads 667 samples early", Verification::Full, -667 * 4, -1, -1, DISCWRITER_S_OK, ""},
        {"a shift no drive has", Verification::Full, 6 * kSector, -1, -1, DISCWRITER_E_VERIFY_FAILED, "track 1 differs"},
        {"full, a byte changed in track 2", Verification::Full, 0, mid2, -1, DISCWRITER_E_VERIFY_FAILED,
         "track 2 differs at 0:02"},
        {"quick leaves the middle out", Verification::Quick, 0, mid2, -1, DISCWRITER_S_OK, ""},
        {"quick, the padding of the last sector changed", Verification::Quick, 0, 550 + 350, -1,
         DISCWRITER_E_VERIFY_FAILED, "track 2 differs at 0:04"},
        {"quick, a byte changed in the first second", Verification::Quick, 0, 550 + 10, -1,
         DISCWRITER_E_VERIFY_FAILED, "track 2 differs at 0:00"},
        {"a drive that reads late, a byte changed", Verification::Full, 30 * 4, 300, -1, DISCWRITER_E_VERIFY_FAILED,
         "track 1 differs at 0:04"},
        {"an unreadable sector", Verification::Full, 0, -1, 600, DISCWRITER_E_VERIFY_FAILED,
         "cannot be read back at sector 600"},
        {"none reads nothing", Verification::None, 0, mid2, 0, DISCWRITER_S_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = disc(c.shift);
        // Flips one bit of byte 1001 in the damaged sector. In sector 550 + 350 that byte lies in
        // the zero padding, since only 4 bytes of that sector are audio.
        if (c.damagedLba >= 0) bytes[static_cast<std::size_t>(c.damagedLba * kSector + 1001)] ^= 0x20;
        std::set<std::int64_t> read;
        const SectorReader reader = [&](std::int64_t lba, int count, unsigned char* buffer) {
            // Refuses a read that runs outside the image, as a drive refuses one past the end of
            // the disc.
            if (lba < 0 || (lba + count) * kSector > static_cast<std::int64_t>(bytes.size())) return false;
            // Records the sectors before an unreadable one can fail the request, so the None case
            // sees any request at all.
            for (std::int64_t s = lba; s < lba + count; ++s) read.insert(s);
            // A request that includes the unreadable sector fails as a whole.
            if (c.unreadableLba >= lba && c.unreadableLba < lba + count) return false;
            std::memcpy(buffer, bytes.data() + lba * kSector, static_cast<std::size_t>(count * kSector));
            return true;
        };
        std::int64_t done = 0;
        std::int64_t total = 0;
        const VerifyProgress progress = [&](std::int64_t d, std::int64_t t) {
            EXPECT_GE(d, done) << "progress goes forward";
            done = d;
            total = t;
            return true;
        };
        // Clearing the last error keeps the text of an earlier case from being found in this one.
        state().lastError.clear();
        EXPECT_EQ(verifyAudio(tracks_, written_, c.level, reader, progress), c.result);
        const std::string text = cdGetLastErrorText();
        // For passing cases c.text is empty, and find returns 0 for it, so only failing cases
        // check the text.
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        if (c.result == DISCWRITER_S_OK && c.level != Verification::None) {
            EXPECT_EQ(done, total) << "every sector to compare was compared";
            // Full compares 400 + 351 sectors. Quick compares a fixed count of sectors at each end
            // of each of the two tracks.
            EXPECT_EQ(total, c.level == Verification::Full ? 400 + 351 : 4 * kQuickVerifySectors);
        }
        if (c.level == Verification::None) {
            // None must request no sector, even though this case sets both a damaged and an
            // unreadable sector.
            EXPECT_TRUE(read.empty());
        }
        if (c.level == Verification::Quick && c.result == DISCWRITER_S_OK) {
            EXPECT_EQ(read.count(mid2), 0u) << "quick reads the ends of the tracks only";
        }
    }
}

TEST_F(AudioVerificationTest, ADiscThatDoesNotHoldWhatWasWrittenFailsAndACancelStops) {
    const std::string bytes = disc(0);
    const SectorReader reader = [&](std::int64_t lba, int count, unsigned char* buffer) {
        if (lba < 0 || (lba + count) * kSector > static_cast<std::int64_t>(bytes.size())) return false;
        std::memcpy(buffer, bytes.data() + lba * kSector, static_cast<std::size_t>(count * kSector));
        return true;
    };
    const VerifyProgress goOn = [](std::int64_t, std::int64_t) { return true; };

    // Two files but only one written track.
    std::vector<WrittenTrack> oneTrack = {written_[0]};
    EXPECT_EQ(verifyAudio(tracks_, oneTrack, Verification::Full, reader, goOn), DISCWRITER_E_VERIFY_FAILED);
    EXPECT_NE(std::string(cdGetLastErrorText()).find("fewer tracks"), std::string::npos) << cdGetLastErrorText();

    std::vector<WrittenTrack> shortSecond = written_;
    // Shorter than the 351 sectors that the second file needs.
    shortSecond[1].length = 300;
    EXPECT_EQ(verifyAudio(tracks_, shortSecond, Verification::Quick, reader, goOn), DISCWRITER_E_VERIFY_FAILED);
    EXPECT_NE(std::string(cdGetLastErrorText()).find("track 2"), std::string::npos) << cdGetLastErrorText();

    std::int64_t calls = 0;
    // Returns true on the first call and false on the second. A count of exactly 2 shows
    // verifyAudio stops calling progress once it is told to stop.
    const VerifyProgress stopAtSecond = [&](std::int64_t, std::int64_t) { return ++calls < 2; };
    EXPECT_EQ(verifyAudio(tracks_, written_, Verification::Full, reader, stopAtSecond), DISCWRITER_E_CANCELLED);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace discwriter::testing
