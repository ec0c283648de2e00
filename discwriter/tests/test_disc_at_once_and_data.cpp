// Disc-at-once images (gaps, flags, start LBAs, the raw-CD progress) and data
// discs (an ISO 9660 + Joliet image, fitting or not).
#include <gtest/gtest.h>

#include "cue_sheet.h"
#include "disc_test_support.h"

namespace discwriter::testing {
namespace {

using platform::testing::readBytes;

class DiscAtOnceTest : public SimulatedDriveTest {
protected:
    // Each entry is a track length in frames, 588 to a sector of 2352 bytes; track i goes to
    // t<i>.wav, made with makeWav's second argument set to i. An ASSERT here returns only from
    // this helper, so the calling test carries on after it.
    void writeTracks(const std::vector<std::uint32_t>& frames) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto path = writeWav("t" + std::to_string(i) + ".wav", makeWav(frames[i], static_cast<std::uint32_t>(i)));
            ASSERT_EQ(cdInsertTrack(path.c_str()), DISCWRITER_S_OK);
        }
        cdSetDataMode(DISCWRITER_MODE_DISC_AT_ONCE);
        ASSERT_EQ(cdPrepareMediaDAO("qvp3"), DISCWRITER_S_OK);
        ASSERT_EQ(cdWriteDisc(nullptr), DISCWRITER_S_OK) << cdGetLastErrorText();
    }
    CueSheet cue() {
        std::string why;
        // A missing or unparsable cue sheet fails the expectation, and the empty CueSheet that
        // comes back makes the caller's size assertions fail rather than index past the end.
        const auto sheet = parseCueSheet(readBytes(folder_.path() / "disc.cue"), why);
        EXPECT_TRUE(sheet) << why;
        return sheet.value_or(CueSheet{});
    }
    // The data mode and the gapless setting are held by the library, not by the fixture, so they
    // are put back to track-at-once with gaps before the next test.
    void TearDown() override {
        cdSetDataMode(DISCWRITER_MODE_TRACK_AT_ONCE);
        cdSetGaplessAudio(0);
        SimulatedDriveTest::TearDown();
    }
};

// Without any flag setting in these tests, every track carries pre-emphasis and forbids copying.
TEST_F(DiscAtOnceTest, TracksFollowEachOtherAfterTwoSecondGaps) {
    SetUpDrive(medium("cd-rw"));
    // 400, 900 and 10 sectors; the 10-sector track becomes 300 sectors, four seconds of 75.
    writeTracks({588 * 400, 588 * 900, 588 * 10});  // the last one padded to 4 seconds
    EXPECT_EQ(cddaoGetTrackStartLba(1), 0);
    // Track 1 fills LBAs 0 to 399, then a 150-sector gap (two seconds) comes before track 2: 400 +
    // 150 = 550.
    EXPECT_EQ(cddaoGetTrackStartLba(2), 550);
    // Track 2 ends at 550 + 900 = 1450, and another 150-sector gap puts track 3 at 1450 + 150 =
    // 1600.
    EXPECT_EQ(cddaoGetTrackStartLba(3), 550 + 900 + 150);
    // Track numbers count from 1, and numbers outside 1..3 give -1.
    EXPECT_EQ(cddaoGetTrackStartLba(4), -1);
    EXPECT_EQ(cddaoGetTrackStartLba(0), -1);
    const CueSheet sheet = cue();
    ASSERT_EQ(sheet.tracks.size(), 3u);
    // The gap of track 2 (INDEX 00) starts right after track 1's 400 sectors.
    EXPECT_EQ(sheet.tracks[1].index0, 400);
    EXPECT_EQ(sheet.tracks[2].index1, 1600);
    for (const CueTrack& t : sheet.tracks) {
        EXPECT_TRUE(t.preemphasis);
        EXPECT_FALSE(t.copyPermitted) << "copy prohibited by default";
    }
    // The image holds the gaps too: 400 + 150 + 900 + 150 + 300 = 1900 sectors.
    EXPECT_EQ(readBytes(folder_.path() / "disc.bin").size(), std::size_t(1900) * DISCWRITER_SECTOR_BYTES);
}

TEST_F(DiscAtOnceTest, GaplessAudioLeavesNoGaps) {
    SetUpDrive(medium("cd-r"));
    cdSetGaplessAudio(1);
    cdSetCopyright(0);
    cdSetPreemphasis(0);
    writeTracks({588 * 400, 588 * 350});
    cdSetCopyright(1);
    cdSetPreemphasis(1);
    // No gap: track 2 starts where track 1's 400 sectors end.
    EXPECT_EQ(cddaoGetTrackStartLba(2), 400);
    const CueSheet sheet = cue();
    ASSERT_EQ(sheet.tracks.size(), 2u);
    // -1: the track has no INDEX 00.
    EXPECT_EQ(sheet.tracks[1].index0, -1);
    EXPECT_TRUE(sheet.tracks[1].copyPermitted);
    EXPECT_FALSE(sheet.tracks[1].preemphasis);
}

// Lead-in first (with the total, the lead-out LBA), then each track announced
// once as writing passes its start, then past the last track and finishing.
TEST_F(DiscAtOnceTest, ProgressFollowsTheLastWrittenLba) {
    // 400 + 150 + 900 + 150 + 310 = 1910 sectors up to the lead-out, the total that is announced.
    SetUpDrive(medium("cd-r"));
    writeTracks({588 * 400, 588 * 900, 588 * 310});
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> events;
    std::uintptr_t lastElapsed = 0;
    // How many elapsed messages come depends on when progress is sampled, so they are only checked
    // to rise and to end on the total; every other message must match the list exactly.
    for (const auto& m : messages()) {
        if (m.msg == DISCWRITER_WM_CD_TIME_ELAPSED) {
            EXPECT_GT(m.wParam, lastElapsed);
            lastElapsed = m.wParam;
            continue;
        }
        events.emplace_back(m.msg, m.wParam);
    }
    // Track 1 is announced before the total and the lead-in, and tracks 2 and 3 each exactly once.
    const std::vector<std::pair<std::uint32_t, std::uintptr_t>> expected = {
        {DISCWRITER_WM_CD_TRACK_BEGIN, 1}, {DISCWRITER_WM_CD_TIME_TOTAL, 1910}, {DISCWRITER_WM_CD_LEADIN, 0},
        {DISCWRITER_WM_CD_TRACK_BEGIN, 2}, {DISCWRITER_WM_CD_TRACK_BEGIN, 3},   {DISCWRITER_WM_CD_PAST_LAST_TRACK, 0},
        {DISCWRITER_WM_CD_FINISHING, 0},   {DISCWRITER_WM_CD_WRITE_DONE, 0}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(lastElapsed, 1910u);
}

class DataDiscTest : public SimulatedDriveTest {
protected:
    void SetUp() override {
        cdSetDataMode(DISCWRITER_MODE_DATA);
    }
    void TearDown() override {
        cdSetDataMode(DISCWRITER_MODE_TRACK_AT_ONCE);
        SimulatedDriveTest::TearDown();
    }
    // A text file written through writeWav and a one-sector WAV, each inserted as a file of the
    // image rather than as an audio track.
    void listFiles() {
        ASSERT_EQ(cdInsertTrack(writeWav("notes.txt", "practice every day\n").c_str()), DISCWRITER_S_OK);
        ASSERT_EQ(cdInsertTrack(writeWav("song.wav", makeWav(588, 1)).c_str()), DISCWRITER_S_OK);
    }
};

TEST_F(DataDiscTest, TheListedFilesBecomeAnIsoImageNamedAfterTheClient) {
    SetUpDrive(medium("dvd+r"));
    listFiles();
    ASSERT_EQ(cdPrepareMediaForData("PRACTICE"), DISCWRITER_S_OK);
    char fits = 0;
    // fits comes back 1 when the image fits the medium.
    ASSERT_EQ(cdWriteDisc(&fits), DISCWRITER_S_OK) << cdGetLastErrorText();
    EXPECT_EQ(fits, 1);
    const std::string iso = readBytes(folder_.path() / "disc.iso");
    // Sectors 0 to 15 of an ISO 9660 image are the system area. The primary volume descriptor is
    // sector 16, with its standard identifier CD001 at byte 1 and its volume identifier at byte
    // 40, here the name given to cdPrepareMediaForData.
    ASSERT_GT(iso.size(), 16u * 2048);
    EXPECT_EQ(iso.size() % 2048, 0u);
    EXPECT_EQ(iso.substr(16 * 2048 + 1, 5), "CD001");
    EXPECT_EQ(iso.substr(16 * 2048 + 40, 8), "PRACTICE");
    // The text is stored as is, and the file name in upper case in the ISO 9660 directory.
    EXPECT_NE(iso.find("practice every day\n"), std::string::npos);
    EXPECT_NE(iso.find("NOTES.TXT"), std::string::npos);
    std::int32_t count = 0;
    // The whole image counts as one track.
    EXPECT_EQ(cdGetExistingTrackNumber(&count), DISCWRITER_S_OK);
    EXPECT_EQ(count, 1);
    bool sawFinishing = false;
    for (const auto& m : messages()) sawFinishing = sawFinishing || m.msg == DISCWRITER_WM_CD_FINISHING;
    EXPECT_TRUE(sawFinishing);
}

// Changes a byte of the written image once the disc is closed, before it is read back.
class DamagingTarget : public platform::RecordingMessageTarget {
public:
    // On the finishing message, which comes once the disc is closed and before it is read back,
    // the image file is changed in place: bit 0x20 of the text's first byte is flipped. An empty
    // text changes nothing. The message is then recorded as usual, so the order checks still see
    // it.
    DamagingTarget(std::filesystem::path image, std::string text) : image_(std::move(image)), text_(std::move(text)) {}
    bool post(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam) override {
        if (msg == DISCWRITER_WM_CD_FINISHING && !text_.empty()) {
            std::string bytes = platform::testing::readBytes(image_);
            const std::size_t at = bytes.find(text_);
            EXPECT_NE(at, std::string::npos);
            if (at != std::string::npos) bytes[at] ^= 0x20;
            platform::testing::writeBytes(image_, bytes);
        }
        return RecordingMessageTarget::post(msg, wParam, lParam);
    }

private:
    std::filesystem::path image_;
    std::string text_;
};

// The written image is read back from the medium and compared with what was written.
TEST_F(DataDiscTest, TheWrittenImageIsReadBackAndCompared) {
    // level goes to cdSetVerificationLevel: -1 none, 0 full, 1 quick. The none case damages the
    // image too and still succeeds, since nothing is read back.
    struct Case {
        const char* name;
        int level;
        std::string damage;  // text on the disc whose first byte is changed
        std::int32_t result;
    };
    const Case cases[] = {
        {"none", -1, "practice every day", DISCWRITER_S_OK},
        {"full, intact", 0, "", DISCWRITER_S_OK},
        {"quick, intact", 1, "", DISCWRITER_S_OK},
        {"full, a file's byte changed", 0, "practice every day", DISCWRITER_E_VERIFY_FAILED},
        {"quick, a byte of the last file changed", 1, "practice every day", DISCWRITER_E_VERIFY_FAILED},
    };
    // Each case starts over with a fresh drive, its own target and level, and an emptied track
    // list before the files are inserted again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpDrive(medium("cd-r"));
        DamagingTarget target(folder_.path() / "disc.iso", c.damage);
        cdSetEventWindow(&target);
        cdSetVerificationLevel(c.level);
        cdRemoveTracks();
        listFiles();
        ASSERT_EQ(cdPrepareMediaForData("PRACTICE"), DISCWRITER_S_OK);
        EXPECT_EQ(cdWriteDisc(nullptr), c.result);
        if (c.result != DISCWRITER_S_OK) {
            EXPECT_NE(std::string(cdGetLastErrorText()).find("does not read back"), std::string::npos)
                << cdGetLastErrorText();
        }
        std::string order;
        for (const auto& m : target.messages()) {
            if (m.msg == DISCWRITER_WM_CD_FINISHING) order += "f";
            if (m.msg == DISCWRITER_WM_CD_VERIFYING) order += "v";
            if (m.msg == DISCWRITER_WM_CD_WRITE_DONE) order += "d";
        }
        // A verifying message lies between finishing and done only when verification is on.
        EXPECT_EQ(order, c.level == -1 ? "fd" : "fvd");
        EXPECT_TRUE(std::filesystem::exists(folder_.path() / "disc.cue")) << "written whatever the verification found";
        // target is destroyed at the end of this iteration, so the library is detached from it
        // first; closing and removing the written files gives the next case a fresh medium.
        cdSetEventWindow(nullptr);
        cdClose();
        for (const char* name : {"disc.cue", "disc.iso", "medium.ini"}) std::filesystem::remove(folder_.path() / name);
    }
    // Leaves verification off for the tests that follow.
    cdSetVerificationLevel(-1);
}

TEST_F(DataDiscTest, AnImageLargerThanTheMediumIsNotWritten) {
    // Capacity=20 in the medium's settings makes it too small for the image.
    SetUpDrive(medium("cd-r", "Capacity=20\r\n"));
    listFiles();
    ASSERT_EQ(cdPrepareMediaForData("PRACTICE"), DISCWRITER_S_OK);
    char fits = 1;
    // Not fitting is no error: the result is S_OK, fits is 0 and no image is written.
    EXPECT_EQ(cdWriteDisc(&fits), DISCWRITER_S_OK);
    EXPECT_EQ(fits, 0);
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "disc.iso"));
    // Starts non-null so the expectation below shows that the failed call sets it to null.
    dwImageStream* image = reinterpret_cast<dwImageStream*>(1);
    EXPECT_FALSE(cdCreateMediaFileSystem(&image, &fits));
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(fits, 0);
}

TEST_F(DataDiscTest, TheImageIsHandedOutWhenItFits) {
    SetUpDrive(medium("cd-r"));
    listFiles();
    dwImageStream* image = nullptr;
    char fits = 0;
    ASSERT_TRUE(cdCreateMediaFileSystem(&image, &fits));
    EXPECT_NE(image, nullptr);
    EXPECT_EQ(fits, 1);
    // The handed-out image stream is given back to the library through cdReleaseStream.
    cdReleaseStream(image);
    // A missing file is accepted when listed; the failure comes only when the file system is
    // built, and the error text names the path.
    ASSERT_EQ(cdInsertTrack("/no/such/file.txt"), DISCWRITER_S_OK);
    EXPECT_FALSE(cdCreateMediaFileSystem(&image, &fits));
    EXPECT_NE(std::string(cdGetLastErrorText()).find("/no/such/file.txt"), std::string::npos);
}

}  // namespace
}  // namespace discwriter::testing
