// Raw drive commands: answered by the simulated recorder from its disc, and
// the commands themselves as a drive receives them (a recorder that records).
#include <gtest/gtest.h>

#include <cstring>

#include "disc_test_support.h"
#include "library_state.h"

namespace discwriter::testing {
namespace {

using platform::testing::readBytes;

class RawCommandTest : public SimulatedDriveTest {
protected:
    // Tracks of 400, 341 and 2250 sectors, written track at once.
    void writeDisc() {
        // Each count is 588 audio frames times a sector count, so every track fills whole sectors:
        // 400, 341 and 2250.
        const std::vector<std::uint32_t> frames = {588 * 400, 588 * 341, 588 * 2250};
        for (std::size_t i = 0; i < frames.size(); ++i)
            ASSERT_EQ(cdInsertTrack(writeWav("t" + std::to_string(i) + ".wav", makeWav(frames[i], 9)).c_str()),
                      DISCWRITER_S_OK);
        // The tracks are queued first, then the medium is prepared track at once, then the disc is
        // written. A failed ASSERT here leaves only this helper, so the calling test goes on and
        // its later checks fail as well.
        ASSERT_EQ(cdPrepareMediaTAO("qvp3"), DISCWRITER_S_OK);
        // nullptr stands where the fits flag would go, since these tests never look at it.
        ASSERT_EQ(cdWriteDisc(nullptr), DISCWRITER_S_OK);
    }
};

// The helper leaves track 1 at address 0, track 2 at 550 (400 sectors plus a 150-sector gap) and
// track 3 at 1041 (550 + 341 + 150), with the last sector at 3290. These tests check those
// addresses.
TEST_F(RawCommandTest, DiscAndTrackInformationDescribeTheWrittenDisc) {
    SetUpDrive(medium("cd-r"));
    writeDisc();
    EXPECT_EQ(cdGetTrackNumber(), 3);
    std::uint8_t info[40];
    std::memset(info, 0xEE, sizeof info);
    // Only 8 bytes are asked for. Byte 6 must read 3, matching the three tracks, and the 0xEE fill
    // left in byte 8 proves nothing past the given size is written.
    ASSERT_EQ(cdGetDiskInfo(info, 8), DISCWRITER_S_OK);
    EXPECT_EQ(info[6], 3);
    EXPECT_EQ(info[8], 0xEE) << "no byte past the size given";
    ASSERT_EQ(cdGetTrackInfo(2, info, sizeof info), DISCWRITER_S_OK);
    // Bytes 8 to 11 are read big-endian. Track 2 starts at 550, after track 1's 400 sectors and
    // its own 150-sector gap. Bytes 24 to 27 give its 341 sectors.
    EXPECT_EQ((info[8] << 24 | info[9] << 16 | info[10] << 8 | info[11]), 550);
    EXPECT_EQ((info[24] << 24 | info[25] << 16 | info[26] << 8 | info[27]), 341);
    // Track numbers outside 1 to 3 are refused, both past the last track and zero.
    EXPECT_EQ(cdGetTrackInfo(4, info, sizeof info), DISCWRITER_E_UNEXPECTED);
    EXPECT_EQ(cdGetTrackInfo(0, info, sizeof info), DISCWRITER_E_UNEXPECTED);

    std::int32_t lastLba = 0;
    std::int32_t block = 0;
    // The last written address is 1041 + 2250 - 1 = 3290. The used space is that figure in
    // 2048-byte blocks converted to MiB, about 6.43.
    EXPECT_DOUBLE_EQ(cdGetUsedSpace(&lastLba, &block), 3290.0 * 2048 / 1024 / 1024);
    EXPECT_EQ(lastLba, 3290);
    EXPECT_EQ(block, 2048);
    char isrc[DISCWRITER_ISRC_BYTES];
    // The 'z' fill shows the call writes nothing when the disc has no ISRC, yet still returns
    // S_OK. The comparison with 16 'z's takes the buffer to be 16 bytes.
    std::memset(isrc, 'z', sizeof isrc);
    EXPECT_EQ(cdReadIsrcA(1, isrc), DISCWRITER_S_OK);
    EXPECT_EQ(std::string(isrc, sizeof isrc), std::string(16, 'z')) << "no ISRC on the disc: untouched";
}

TEST_F(RawCommandTest, PregapsAreFoundByPlayingIntoTheGap) {
    SetUpDrive(medium("cd-r"));
    writeDisc();
    std::int32_t sectors = -1;
    // Track 1 has no gap before it. Tracks 2 and 3 each have 150 sectors, two seconds at 75
    // sectors a second.
    for (const auto& [track, pregap] : std::vector<std::pair<int, int>>{{1, 0}, {2, 150}, {3, 150}}) {
        EXPECT_EQ(cdGetPregap(track, &sectors), DISCWRITER_S_OK);
        EXPECT_EQ(sectors, pregap) << "track " << track;
    }
    // Asking for a track past the last one fails rather than reporting a gap of zero.
    EXPECT_EQ(cdGetPregap(4, &sectors), DISCWRITER_E_FAIL);
}

TEST_F(RawCommandTest, SectorsAreReadIntoBuffersLargeEnough) {
    SetUpDrive(medium("cd-r"));
    writeDisc();
    // The buffer has room for exactly two raw sectors.
    std::vector<std::uint8_t> buffer(2 * DISCWRITER_SECTOR_BYTES);
    ASSERT_EQ(cdReadTrackSector(buffer.data(), static_cast<std::int32_t>(buffer.size()), 550, 2), DISCWRITER_S_OK);
    const std::string image = readBytes(folder_.path() / "disc.bin");
    // disc.bin is laid out by address, so sector 550 begins 550 sector sizes into the file.
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), image.substr(550 * DISCWRITER_SECTOR_BYTES, buffer.size()));
    // Three sectors do not fit the two-sector buffer.
    EXPECT_EQ(cdReadTrackSector(buffer.data(), static_cast<std::int32_t>(buffer.size()), 550, 3),
              DISCWRITER_E_INSUFFICIENT_BUFFER);
    // 3290 is the last sector, so two sectors from there run one past the end of the disc and the
    // read fails.
    EXPECT_EQ(cdReadTrackSector(buffer.data(), static_cast<std::int32_t>(buffer.size()), 3290, 2), DISCWRITER_E_FAIL);
    // A null buffer with size zero gives the buffer error, not a failed read.
    EXPECT_EQ(cdReadTrackSector(nullptr, 0, 0, 1), DISCWRITER_E_INSUFFICIENT_BUFFER);
}

TEST_F(RawCommandTest, TheReadyTestTellsAMissingMediumFromOneBecomingReady) {
    // The BecomingReady setting makes the first ready test report a medium becoming ready (2). The
    // next call finds it ready (0).
    SetUpDrive(medium("cd-r", "BecomingReady=1\r\n"));
    EXPECT_EQ(cdTestUnitReady(), 2);
    EXPECT_EQ(cdTestUnitReady(), 0);
    // After the eject the ready test reports no medium (4), and cdIsMediaLoaded overwrites the 9
    // with -1.
    EXPECT_EQ(cdEject(), DISCWRITER_S_OK);
    EXPECT_EQ(cdTestUnitReady(), 4);
    std::int32_t loaded = 9;
    EXPECT_EQ(cdIsMediaLoaded(&loaded), DISCWRITER_S_OK);
    EXPECT_EQ(loaded, -1);
    // Closing the tray makes the medium ready straight away, with no becoming-ready step in
    // between.
    EXPECT_EQ(cdCloseTray(), DISCWRITER_S_OK);
    EXPECT_EQ(cdTestUnitReady(), 0);
    // The audio control page is one only a real drive has.
    EXPECT_EQ(cdMuteDrive(1), DISCWRITER_E_FAIL);
}

// A recorder that keeps every command it receives and answers from a script.
class CommandRecorder : public Recorder {
public:
    // Every answer except command is fixed. The queries fail, the tray and lock calls succeed, and
    // writeSpeeds offers 150 and 1800 so speed lists can be checked without a disc.
    DriveIdentity identity() const override { return {}; }
    HResult mediaType(int&) override { return DISCWRITER_E_FAIL; }
    bool mediaBlank() override { return false; }
    HResult freeSectors(WriteMode, int&) override { return DISCWRITER_E_FAIL; }
    HResult existingTracks(int&) override { return DISCWRITER_E_FAIL; }
    HResult prepare(WriteMode, const WriteOptions&) override { return DISCWRITER_E_FAIL; }
    HResult release(WriteMode, WriteEvents*) override { return DISCWRITER_S_OK; }
    std::vector<int> writeSpeeds(WriteMode) override { return {150, 1800}; }
    HResult writeTrackAtOnce(const std::vector<AudioTrack>&, const WriteOptions&, WriteEvents&) override {
        return DISCWRITER_E_FAIL;
    }
    HResult writeDiscAtOnce(const RawLayout&, const WriteOptions&, WriteEvents&) override { return DISCWRITER_E_FAIL; }
    HResult writeData(burn::burn_source*, std::int64_t, const WriteOptions&, WriteEvents&) override {
        return DISCWRITER_E_FAIL;
    }
    HResult erase(bool, const std::function<void(int, int)>&, const std::atomic<bool>&) override {
        return DISCWRITER_E_FAIL;
    }
    HResult eject() override { return DISCWRITER_S_OK; }
    HResult closeTray() override { return DISCWRITER_S_OK; }
    HResult lock(const std::string&) override { return DISCWRITER_S_OK; }
    HResult unlock() override { return DISCWRITER_S_OK; }
    HResult command(const std::uint8_t* cdb, std::size_t cdbLength, Direction, std::uint8_t* buffer,
                    std::size_t length, Sense& s) override {
        // Every command block is kept in the order it arrives, so tests can compare whole blocks.
        cdbs.emplace_back(cdb, cdb + cdbLength);
        // The same scripted sense goes back with every command until a test changes it.
        s = sense;
        // Only the latest buffer of a command starting 0x55 is kept, and each new one replaces it.
        if (cdb[0] == 0x55) written.assign(buffer, buffer + length);
        if (cdb[0] == 0x5A && buffer != nullptr) {
            // Eight zero bytes go ahead of the page. So in a buffer later sent with 0x55, the page
            // starts at byte 8 and its port entries at byte 16.
            std::vector<std::uint8_t> answer(8, 0);
            answer.insert(answer.end(), page.begin(), page.end());
            // At most length bytes are copied, so a short buffer gets a cut answer.
            std::memcpy(buffer, answer.data(), std::min(length, answer.size()));
        }
        // Any nonzero sense key makes the command fail, which is how the tests reach the error
        // paths.
        return s.key == 0 ? DISCWRITER_S_OK : DISCWRITER_E_FAIL;
    }

    // The command blocks received, oldest first.
    std::vector<std::vector<std::uint8_t>> cdbs;
    // The buffer of the latest command whose first byte is 0x55.
    std::vector<std::uint8_t> written;
    // The page bytes handed back after the 8-byte header.
    std::vector<std::uint8_t> page;
    // The sense handed back with every command.
    Sense sense;
};

class DriveCommandTest : public ::testing::Test {
protected:
    // Makes the recorder the library's current drive for each test. TearDown clears it so it does
    // not stay installed afterwards.
    void SetUp() override { state().current = recorder_; }
    void TearDown() override { state().current.reset(); }
    std::shared_ptr<CommandRecorder> recorder_ = std::make_shared<CommandRecorder>();
};

TEST_F(DriveCommandTest, SpeedsAreSentInKilobytesAndZeroMeansTheMaximum) {
    ASSERT_EQ(cdSelectSpeed(0, 0), DISCWRITER_S_OK);
    ASSERT_EQ(cdSelectSpeed(8, 4), DISCWRITER_S_OK);
    ASSERT_EQ(recorder_->cdbs.size(), 2u);
    // Zero for both speeds becomes 0xFFFF in both speed fields.
    const std::vector<std::uint8_t> maximum = {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(recorder_->cdbs[0], maximum);
    // The first argument, 8, lands in bytes 2 to 3 as 0x0588 (1411). The second, 4, lands in bytes
    // 4 to 5 as 0x02C4 (708).
    const std::vector<std::uint8_t> chosen = {0xBB, 0, 0x05, 0x88, 0x02, 0xC4, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(recorder_->cdbs[1], chosen);
    // Write speeds of 150 and 1800 sectors a second are offered as 2x and 24x.
    std::int32_t* list = nullptr;
    std::int32_t count = 0;
    // Each offered rate is divided by 75: 150 / 75 = 2 and 1800 / 75 = 24.
    ASSERT_EQ(cdGetSuppWriteSpeeds(&list, &count), DISCWRITER_S_OK);
    EXPECT_EQ(std::vector<std::int32_t>(list, list + count), (std::vector<std::int32_t>{2, 24}));
    // The caller owns the returned list and frees it with std::free.
    std::free(list);
}

TEST_F(DriveCommandTest, MutingSilencesThePortsAndUnmutingRestoresThem) {
    // Page 0Eh: ports 0-3 select channels 1, 2, 0, 0 at full volume (high bits kept).
    recorder_->page = {0x0E, 14, 0x04, 0, 0, 0, 0, 0, 0x41, 255, 0x42, 255, 0x00, 255, 0x00, 255};
    // An unmute with nothing muted keeps the channel selections.
    ASSERT_EQ(cdMuteDrive(0), DISCWRITER_S_OK);
    // The 8-byte header plus the 16-byte page shows the unmute read the page and wrote it back
    // whole.
    ASSERT_EQ(recorder_->written.size(), 8u + 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(recorder_->written.begin() + 16, recorder_->written.end()),
              (std::vector<std::uint8_t>{0x41, 255, 0x42, 255, 0x00, 255, 0x00, 255}));
    // Muting keeps the 0x40 bit of each selection, clears the channel bits and zeros every volume.
    // Ports already at 0 stay 0.
    ASSERT_EQ(cdMuteDrive(1), DISCWRITER_S_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(recorder_->written.begin() + 16, recorder_->written.end()),
              (std::vector<std::uint8_t>{0x40, 0, 0x40, 0, 0, 0, 0, 0}));
    // The drive now reports the muted page just written, so the next unmute cannot read the old
    // values from it.
    recorder_->page = std::vector<std::uint8_t>(recorder_->written.begin() + 8, recorder_->written.end());
    ASSERT_EQ(cdMuteDrive(0), DISCWRITER_S_OK);
    // The selections and volumes from before the mute come back, so the library keeps them between
    // the two calls.
    EXPECT_EQ(std::vector<std::uint8_t>(recorder_->written.begin() + 16, recorder_->written.end()),
              (std::vector<std::uint8_t>{0x41, 255, 0x42, 255, 0x00, 255, 0x00, 255}));
}

TEST_F(DriveCommandTest, TheReadyTestReadsTheSenseData) {
    struct Case {
        int key;
        int asc;
        std::int32_t result;
    };
    // No sense means ready (0). Key 2 with 0x3A is a missing medium (4). Key 2 with 0x04 and key 6
    // with 0x28 both count as becoming ready (2). Key 3 with 0x11 gives 1.
    for (const Case& c : {Case{0, 0, 0}, Case{2, 0x3A, 4}, Case{2, 0x04, 2}, Case{6, 0x28, 2}, Case{3, 0x11, 1}}) {
        recorder_->sense = Sense{c.key, c.asc, 0};
        EXPECT_EQ(cdTestUnitReady(), c.result) << c.key << "/" << c.asc;
    }
    // With every command failing, the maximum write speed falls back to 4.
    recorder_->sense = Sense{5, 0x20, 0};
    EXPECT_EQ(cdGetCDMaxWriteSpeed(), 4) << "unknown when the page cannot be read";
}

}  // namespace
}  // namespace discwriter::testing
