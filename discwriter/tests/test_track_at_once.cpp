// Audio CDs written track at once to the simulated recorder: the image and cue
// sheet, the progress messages in order, refused WAV files, simulation, and
// ripping the tracks back.
#include <gtest/gtest.h>

#include "cue_sheet.h"
#include "disc_test_support.h"
#include "platform/text.h"

namespace discwriter::testing {
namespace {

using platform::testing::readBytes;

// The bytes in one raw sector, used to turn sector addresses into offsets in disc.bin.
constexpr int kSector = DISCWRITER_SECTOR_BYTES;

// writeThreeTracks leaves the WAV contents in wavs_ so tests can compare the image and the rips
// with them.
class TrackAtOnceTest : public SimulatedDriveTest {
protected:
    // Three tracks: whole sectors, one frame past a sector, and 30 seconds (progress in pieces).
    void writeThreeTracks() {
        // 588 frames fill one sector. The first track is 312 whole sectors. The second is one
        // frame over 300, so it is padded to 301. The third is 2250 sectors, 30 seconds at 75 a
        // second.
        wavs_ = {makeWav(588 * 312, 1), makeWav(588 * 300 + 1, 2), makeWav(588 * 75 * 30, 3)};
        for (std::size_t i = 0; i < wavs_.size(); ++i) {
            const auto path = writeWav("track" + std::to_string(i + 1) + ".wav", wavs_[i]);
            ASSERT_EQ(cdInsertTrack(path.c_str()), DISCWRITER_S_OK);
        }
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(cdPrepareMediaTAO("qvp3"), DISCWRITER_S_OK);
        char fits = 0;
        // The last error text is printed on failure to show why the write stopped.
        ASSERT_EQ(cdWriteDisc(&fits), DISCWRITER_S_OK) << cdGetLastErrorText();
        // fits is set to 1 when the tracks fit the medium.
        EXPECT_EQ(fits, 1);
    }
    std::vector<std::string> wavs_;
};

TEST_F(TrackAtOnceTest, ThreeWavFilesBecomeThreeTracksWithTwoSecondGaps) {
    SetUpDrive(medium("cd-r"));
    writeThreeTracks();
    const std::vector<int> sectors = {312, 301, 75 * 30};  // the second one padded to whole sectors
    std::string why;
    const auto cue = parseCueSheet(readBytes(folder_.path() / "disc.cue"), why);
    ASSERT_TRUE(cue) << why;
    ASSERT_EQ(cue->tracks.size(), 3u);
    EXPECT_EQ(cue->file, "disc.bin");
    // Track 1 has no index 00, shown as -1, and its index 01 is at address 0.
    EXPECT_EQ(cue->tracks[0].index0, -1);
    EXPECT_EQ(cue->tracks[0].index1, 0);
    // Each later track's gap (index 00) starts where the previous track ends, and its audio (index
    // 01) starts 150 sectors later: 312 and 462 for track 2, then 462 + 301 = 763 and 913 for
    // track 3.
    EXPECT_EQ(cue->tracks[1].index0, 312);
    EXPECT_EQ(cue->tracks[1].index1, 312 + 150);
    EXPECT_EQ(cue->tracks[2].index0, 462 + 301);
    EXPECT_EQ(cue->tracks[2].index1, 462 + 301 + 150);
    for (const CueTrack& t : cue->tracks) {
        EXPECT_FALSE(t.copyPermitted) << "track at once writes copy prohibited, as the drives' backend does";
        EXPECT_FALSE(t.preemphasis);
    }

    const std::string image = readBytes(folder_.path() / "disc.bin");
    // The image holds every track and gap back to back: 312 + 150 + 301 + 150 + 2250 = 3163
    // sectors.
    ASSERT_EQ(image.size(), static_cast<std::size_t>(312 + 150 + 301 + 150 + 75 * 30) * kSector);
    for (std::size_t t = 0; t < 3; ++t) {
        const std::string data = wavData(wavs_[t]);
        // A track's audio starts at its index 01 address times the sector size.
        const auto start = static_cast<std::size_t>(cue->tracks[t].index1) * kSector;
        EXPECT_EQ(image.substr(start, data.size()), data) << "track " << t + 1;
        // From the end of the WAV data to the end of the track's whole sectors the image holds
        // zeros. Only track 2 has any: all of its last sector but one frame.
        const std::size_t padEnd = start + static_cast<std::size_t>(sectors[t]) * kSector;
        EXPECT_EQ(image.substr(start + data.size(), padEnd - start - data.size()),
                  std::string(padEnd - start - data.size(), '\0'));
    }
    EXPECT_EQ(image.substr(312 * kSector, 150 * kSector), std::string(150 * kSector, '\0')) << "the gap is silence";
    std::int32_t count = 0;
    // The written medium reports the three tracks.
    EXPECT_EQ(cdGetExistingTrackNumber(&count), DISCWRITER_S_OK);
    EXPECT_EQ(count, 3);
}

// Per track: begin, times, done; the finishing message once; write done last.
TEST_F(TrackAtOnceTest, ProgressMessagesComeInTheWritersOrder) {
    SetUpDrive(medium("cd-r"));
    writeThreeTracks();
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> events;
    int track = 0;
    int lastTotal = -1;
    // Time messages are checked and skipped. Only begin, done, finishing and write-done messages
    // are kept for the order check.
    for (const auto& m : messages()) {
        // Every progress message is posted, none is sent.
        EXPECT_EQ(m.delivery, platform::Delivery::Posted);
        if (m.msg == DISCWRITER_WM_CD_TIME_TOTAL || m.msg == DISCWRITER_WM_CD_TIME_ELAPSED) {
            EXPECT_GT(track, 0) << "times come inside a track";
            // Track 3's total must stay the same each time it is posted.
            if (m.msg == DISCWRITER_WM_CD_TIME_TOTAL && track == 3) {
                EXPECT_TRUE(lastTotal == -1 || static_cast<int>(m.wParam) == lastTotal) << "a steady total";
                lastTotal = static_cast<int>(m.wParam);
            }
            continue;
        }
        // track follows the latest begin message, so a time message before the first begin fails
        // the check above.
        if (m.msg == DISCWRITER_WM_CD_TRACK_BEGIN) track = static_cast<int>(m.wParam);
        events.emplace_back(m.msg, m.wParam);
    }
    const std::vector<std::pair<std::uint32_t, std::uintptr_t>> expected = {
        {DISCWRITER_WM_CD_TRACK_BEGIN, 1}, {DISCWRITER_WM_CD_TRACK_DONE, 1}, {DISCWRITER_WM_CD_TRACK_BEGIN, 2},
        {DISCWRITER_WM_CD_TRACK_DONE, 2},  {DISCWRITER_WM_CD_TRACK_BEGIN, 3}, {DISCWRITER_WM_CD_TRACK_DONE, 3},
        {DISCWRITER_WM_CD_FINISHING, 0},   {DISCWRITER_WM_CD_WRITE_DONE, 0}};
    EXPECT_EQ(events, expected);
    // Track 3's 2250 sectors at 75 a second give a total of 30.
    EXPECT_EQ(lastTotal, 30);
}

TEST_F(TrackAtOnceTest, AnEmptyListPostsOnlyWriteDone) {
    SetUpDrive(medium("cd-r"));
    // With no tracks queued, preparing and writing still succeed.
    ASSERT_EQ(cdPrepareMediaTAO("qvp3"), DISCWRITER_S_OK);
    EXPECT_EQ(cdWriteDisc(nullptr), DISCWRITER_S_OK);
    const auto all = messages();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].msg, DISCWRITER_WM_CD_WRITE_DONE);
    // Nothing reached the medium.
    EXPECT_EQ(cdIsDiscEmpty(), 1);
}

// A file that is not CD audio stops the write before a sector is written, and the text names it.
TEST_F(TrackAtOnceTest, WavFilesThatAreNotCdAudioAreRefusedBeforeWriting) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case pairs a good file with one that fails a different check: channels, sample rate,
    // sample size, file format, or no bytes at all.
    const std::vector<Case> cases = {
        {"mono", makeWav(588, 1, 1)},
        {"22050 Hz", makeWav(588, 1, 2, 22050)},
        {"8-bit", makeWav(588, 1, 2, 44100, 8)},
        {"not a WAV file", std::string("MThd") + std::string(40, 'x')},
        {"empty", std::string()},
    };
    SetUpDrive(medium("cd-r"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The queue is cleared so each case writes exactly the good file and this bad one.
        cdRemoveTracks();
        const auto good = writeWav("good.wav", makeWav(588 * 10, 7));
        // The space in the name checks that the error text carries the path whole.
        const auto bad = writeWav("bad wav.wav", c.bytes);
        ASSERT_EQ(cdInsertTrack(good.c_str()), DISCWRITER_S_OK);
        // Queuing succeeds because a file is only judged once the write starts.
        ASSERT_EQ(cdInsertTrack(bad.c_str()), DISCWRITER_S_OK);
        ASSERT_EQ(cdPrepareMediaTAO("qvp3"), DISCWRITER_S_OK);
        // The bad file is second, yet nothing of the good first file is written: every file is
        // checked before any sector goes out.
        EXPECT_EQ(cdWriteDisc(nullptr), DISCWRITER_E_NOT_CD_AUDIO);
        EXPECT_NE(std::string(cdGetLastErrorText()).find(bad.string()), std::string::npos) << cdGetLastErrorText();
        EXPECT_EQ(cdIsDiscEmpty(), 1) << "nothing written";
        EXPECT_FALSE(std::filesystem::exists(folder_.path() / "disc.bin"));
    }
    const auto all = messages();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().msg, DISCWRITER_WM_CD_WRITE_DONE);
    // No case began a track, and the last message of all is the write's done message.
    for (const auto& m : all) EXPECT_NE(m.msg, DISCWRITER_WM_CD_TRACK_BEGIN);
}

TEST_F(TrackAtOnceTest, ASimulatedWriteReportsProgressAndLeavesTheMediumBlank) {
    SetUpDrive(medium("cd-r"));
    // Simulation is a setting the library keeps, and cdGetSimulate reads it back.
    cdSetSimulate(1);
    EXPECT_EQ(cdGetSimulate(), 1);
    const auto path = writeWav("one.wav", makeWav(588 * 20, 5));
    ASSERT_EQ(cdInsertTrack(path.c_str()), DISCWRITER_S_OK);
    ASSERT_EQ(cdPrepareMediaTAO("qvp3"), DISCWRITER_S_OK);
    EXPECT_EQ(cdWriteDisc(nullptr), DISCWRITER_S_OK);
    // A simulated write leaves the medium blank and makes no image.
    EXPECT_EQ(cdIsDiscEmpty(), 1);
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "disc.bin"));
    EXPECT_EQ(messages().back().msg, DISCWRITER_WM_CD_WRITE_DONE);
    // Progress is still reported: at least five messages, the last being write done.
    EXPECT_GE(messages().size(), 5u);
    // The setting is turned off again so it does not carry into later writes.
    cdSetSimulate(0);
}

TEST_F(TrackAtOnceTest, TheCancelSettingStopsTheWriteAtItsNextProgress) {
    SetUpDrive(medium("cd-r"));
    const auto path = writeWav("one.wav", makeWav(588 * 75 * 30, 5));
    ASSERT_EQ(cdInsertTrack(path.c_str()), DISCWRITER_S_OK);
    ASSERT_EQ(cdPrepareMediaTAO("qvp3"), DISCWRITER_S_OK);
    // Cancel is set before the write, so the write stops at the first progress point inside track
    // 1.
    cdSetCancel(1);
    EXPECT_EQ(cdWriteDisc(nullptr), DISCWRITER_E_CANCELLED);
    const auto all = messages();
    // Only begin, done and write done are posted, with no time and no finishing message.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].msg, DISCWRITER_WM_CD_TRACK_BEGIN);
    EXPECT_EQ(all[1].msg, DISCWRITER_WM_CD_TRACK_DONE);
    EXPECT_EQ(all[2].msg, DISCWRITER_WM_CD_WRITE_DONE);
}

// A CD track is never shorter than 4 seconds: a short WAV is written with silence after it.
TEST_F(TrackAtOnceTest, AShortTrackIsPaddedWithSilenceToFourSeconds) {
    SetUpDrive(medium("cd-r"));
    // 588 * 10 + 3 frames take 11 sectors, far below the minimum.
    const std::string wav = makeWav(588 * 10 + 3, 4);
    ASSERT_EQ(cdInsertTrack(writeWav("short.wav", wav).c_str()), DISCWRITER_S_OK);
    ASSERT_EQ(cdInsertTrack(writeWav("next.wav", makeWav(588 * 300, 5)).c_str()), DISCWRITER_S_OK);
    ASSERT_EQ(cdPrepareMediaTAO("qvp3"), DISCWRITER_S_OK);
    ASSERT_EQ(cdWriteDisc(nullptr), DISCWRITER_S_OK) << cdGetLastErrorText();
    std::string why;
    const auto cue = parseCueSheet(readBytes(folder_.path() / "disc.cue"), why);
    ASSERT_TRUE(cue) << why;
    ASSERT_EQ(cue->tracks.size(), 2u);
    // Track 2's gap starts after track 1 padded to DISCWRITER_MIN_TRACK_SECTORS, not after its 11
    // sectors.
    EXPECT_EQ(cue->tracks[1].index0, DISCWRITER_MIN_TRACK_SECTORS) << "the first track holds 4 seconds";
    const std::string image = readBytes(folder_.path() / "disc.bin");
    const std::string data = wavData(wav);
    EXPECT_EQ(image.substr(0, data.size()), data);
    // Everything between the WAV data and the minimum length is silence.
    EXPECT_EQ(image.substr(data.size(), DISCWRITER_MIN_TRACK_SECTORS * kSector - data.size()),
              std::string(DISCWRITER_MIN_TRACK_SECTORS * kSector - data.size(), '\0'));
}

// Sets the cancel setting once the write reports `seconds` of its track written.
class CancellingTarget : public platform::MessageTarget {
public:
    explicit CancellingTarget(int seconds) : seconds_(seconds) {}
    // Only elapsed-time messages at or past seconds_ turn cancel on. Every message is accepted by
    // returning true.
    bool post(platform::MessageId msg, platform::WParam wParam, platform::LParam) override {
        if (msg == DISCWRITER_WM_CD_TIME_ELAPSED && static_cast<int>(wParam) >= seconds_) cdSetCancel(1);
        return true;
    }
    platform::LResult send(platform::MessageId, platform::WParam, platform::LParam) override { return 0; }

private:
    int seconds_;
};

// A cancel at the start leaves the medium blank; one in the middle of a track has burnt what
// it wrote, and the medium is used. Neither closes the disc.
TEST_F(TrackAtOnceTest, ACancelledWriteLeavesTheMediumAsFarAsItGotAndNotClosed) {
    struct Case {
        const char* name;
        int cancelAtSeconds;  // -1: before the write
        bool blank;
        int tracks;
        std::int32_t prepareAgain;
    };
    // Cancelled before writing, the medium stays blank with no tracks and can be prepared again.
    // Cancelled 10 s into track 1, that track counts as written, so a second prepare is refused as
    // not blank.
    const Case cases[] = {
        {"at the start", -1, true, 0, DISCWRITER_S_OK},
        {"after 10 s of the first track", 10, false, 1, DISCWRITER_E_MEDIA_NOT_BLANK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpDrive(medium("cd-r"));
        CancellingTarget target(c.cancelAtSeconds);
        // The target is installed only for a cancel during the write. For -1 it is never
        // installed.
        if (c.cancelAtSeconds >= 0) cdSetEventWindow(&target);
        // Tracks left from the previous case are cleared.
        cdRemoveTracks();
        ASSERT_EQ(cdInsertTrack(writeWav("one.wav", makeWav(588 * 75 * 30, 1)).c_str()), DISCWRITER_S_OK);
        ASSERT_EQ(cdInsertTrack(writeWav("two.wav", makeWav(588 * 75 * 30, 2)).c_str()), DISCWRITER_S_OK);
        ASSERT_EQ(cdPrepareMediaTAO("qvp3"), DISCWRITER_S_OK);
        // In the start case cancel is set after preparing, so only the write is cancelled.
        if (c.cancelAtSeconds < 0) cdSetCancel(1);
        EXPECT_EQ(cdWriteDisc(nullptr), DISCWRITER_E_CANCELLED);
        EXPECT_NE(std::string(cdGetLastErrorText()), "");
        // Cancel is cleared before the checks so the queries and the second prepare are not
        // cancelled too.
        cdSetCancel(0);
        const std::string ini = readBytes(folder_.path() / "medium.ini");
        // Neither cancel writes Finalized=1 into the medium's settings, so the disc stays open.
        EXPECT_EQ(ini.find("Finalized=1"), std::string::npos) << ini;
        EXPECT_EQ(cdIsDiscEmpty(), c.blank ? 1 : 0);
        EXPECT_EQ(std::filesystem::exists(folder_.path() / "disc.bin"), !c.blank) << "no image without a cue sheet";
        std::int32_t count = -1;
        EXPECT_EQ(cdGetExistingTrackNumber(&count), DISCWRITER_S_OK);
        EXPECT_EQ(count, c.tracks);
        // Preparing again shows whether the medium still counts as blank.
        EXPECT_EQ(cdPrepareMediaTAO("qvp3"), c.prepareAgain);
        // The target is uninstalled before it goes out of scope at the end of this iteration.
        cdSetEventWindow(nullptr);
        cdClose();
        // The image, cue sheet and medium file are removed so the next case's SetUpDrive starts
        // from nothing written.
        for (const char* name : {"disc.cue", "disc.bin", "medium.ini"}) std::filesystem::remove(folder_.path() / name);
    }
}

// Changes a byte of the written medium once the disc is closed, before it is read back, and
// turns the cancel setting on at the first verifying message when asked to.
class DamagingTarget : public platform::RecordingMessageTarget {
public:
    // at is a byte offset into the image, and a negative value leaves the image intact. cancel
    // asks for a cancel on verifying messages.
    DamagingTarget(std::filesystem::path image, std::int64_t at, bool cancel)
        : image_(std::move(image)), at_(at), cancel_(cancel) {}
    bool post(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam) override {
        // The finishing message comes before the read-back (the test checks this order), so a bit
        // flipped now is what verification reads.
        if (msg == DISCWRITER_WM_CD_FINISHING && at_ >= 0) {
            std::string bytes = platform::testing::readBytes(image_);
            // This flips bit 0x10 of the one byte. at() throws if the offset lies past the end of
            // the image.
            bytes.at(static_cast<std::size_t>(at_)) ^= 0x10;
            platform::testing::writeBytes(image_, bytes);
        }
        // When asked, cancel is set on verifying messages.
        if (msg == DISCWRITER_WM_CD_VERIFYING && cancel_) cdSetCancel(1);
        // Every message is still recorded for the order check in the test.
        return RecordingMessageTarget::post(msg, wParam, lParam);
    }

private:
    std::filesystem::path image_;
    std::int64_t at_;
    bool cancel_;
};

// The written tracks are read back from the medium and compared with their files: none, the
// first and last second of each (quick) or all of them (full). A failed verification leaves
// the disc written and closed, and says which track differs.
TEST_F(TrackAtOnceTest, TheWrittenCdIsReadBackAndComparedAtTheChosenLevel) {
    struct Case {
        const char* name;
        int level;
        std::int64_t damagedSector;  // of the image; -1: intact
        bool cancel;
        std::int32_t result;
        const char* text;
    };
    // Track 3's audio starts at 913, so sector 913 + 1100 lies 1100 / 75, about 14.7 seconds, in.
    // That is reported as 0:14, well away from the track's first and last second.
    const std::int64_t middleOfThird = 913 + 1100;
    // Level -1 reads nothing back, so even a damaged image passes. The quick cases use levels 1
    // and 2, and the full ones level 0. Sector 462 + 20 lies 20 sectors into track 2, inside its
    // first second, so it shows as 0:00.
    const Case cases[] = {
        {"none", -1, middleOfThird, false, DISCWRITER_S_OK, ""},
        {"quick, intact", 1, -1, false, DISCWRITER_S_OK, ""},
        {"full, intact", 0, -1, false, DISCWRITER_S_OK, ""},
        {"quick leaves the middle of a track out", 1, middleOfThird, false, DISCWRITER_S_OK, ""},
        {"full finds a byte in the middle", 0, middleOfThird, false, DISCWRITER_E_VERIFY_FAILED,
         "track 3 differs at 0:14"},
        {"quick finds a byte in the first second", 2, 462 + 20, false, DISCWRITER_E_VERIFY_FAILED,
         "track 2 differs at 0:00"},
        {"cancelled while verifying", 0, -1, true, DISCWRITER_E_CANCELLED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpDrive(medium("cd-r"));
        // The damaged byte is 333 bytes into the chosen sector. For sector -1 the offset is below
        // zero, so the image is left alone.
        DamagingTarget target(folder_.path() / "disc.bin", c.damagedSector * kSector + 333, c.cancel);
        cdSetEventWindow(&target);
        // The level stays set across cases, so it is reset after the loop.
        cdSetVerificationLevel(c.level);
        cdRemoveTracks();
        const std::vector<std::string> wavs = {makeWav(588 * 312, 1), makeWav(588 * 300 + 1, 2),
                                               makeWav(588 * 75 * 30, 3)};
        for (std::size_t i = 0; i < wavs.size(); ++i)
            ASSERT_EQ(cdInsertTrack(writeWav("track" + std::to_string(i + 1) + ".wav", wavs[i]).c_str()),
                      DISCWRITER_S_OK);
        ASSERT_EQ(cdPrepareMediaTAO("qvp3"), DISCWRITER_S_OK);
        EXPECT_EQ(cdWriteDisc(nullptr), c.result);
        // Only failed verifications check the text, which names the track and the minutes and
        // seconds into it.
        if (c.result == DISCWRITER_E_VERIFY_FAILED) {
            EXPECT_NE(std::string(cdGetLastErrorText()).find(c.text), std::string::npos) << cdGetLastErrorText();
        }
        // Cancel is cleared so the queries below and the next case are not cancelled.
        cdSetCancel(0);
        std::int32_t count = 0;
        EXPECT_EQ(cdGetExistingTrackNumber(&count), DISCWRITER_S_OK);
        EXPECT_EQ(count, 3) << "the disc is written whatever its verification found";
        // Every case closes the disc, even the one cancelled while verifying, since verifying
        // comes after finishing.
        EXPECT_NE(readBytes(folder_.path() / "medium.ini").find("Finalized=1"), std::string::npos);
        // Verifying comes after the disc is closed and before the write's end.
        std::string order;
        for (const auto& m : target.messages()) {
            if (m.msg == DISCWRITER_WM_CD_FINISHING) order += "f";
            // Repeated verifying messages count once, so the string shows only the order of the
            // phases.
            if (m.msg == DISCWRITER_WM_CD_VERIFYING && order.back() != 'v') order += "v";
            if (m.msg == DISCWRITER_WM_CD_WRITE_DONE) order += "d";
        }
        // With level -1 there is no verifying phase at all.
        EXPECT_EQ(order, c.level == -1 ? "fd" : "fvd");
        cdSetEventWindow(nullptr);
        cdClose();
        for (const char* name : {"disc.cue", "disc.bin", "medium.ini"}) std::filesystem::remove(folder_.path() / name);
    }
    // Verification is turned off again for later tests.
    cdSetVerificationLevel(-1);
}

TEST_F(TrackAtOnceTest, AMediumTooSmallIsFullAndSaysHowMuchWasNeeded) {
    // The medium holds 500 sectors, fewer than the tracks need.
    SetUpDrive(medium("cd-r", "Capacity=500\r\n"));
    ASSERT_EQ(cdInsertTrack(writeWav("one.wav", makeWav(588 * 400, 1)).c_str()), DISCWRITER_S_OK);
    // This track is ten sectors, padded to the four-second minimum of 300.
    ASSERT_EQ(cdInsertTrack(writeWav("two.wav", makeWav(588 * 10, 2)).c_str()), DISCWRITER_S_OK);
    ASSERT_EQ(cdPrepareMediaTAO("qvp3"), DISCWRITER_S_OK);
    char fits = 1;
    // The write is refused before anything is written. fits is set to 0, and the text names both
    // the 850 sectors needed and the 500 available.
    EXPECT_EQ(cdWriteDisc(&fits), DISCWRITER_E_DISK_FULL);
    EXPECT_EQ(fits, 0);
    const std::string text = cdGetLastErrorText();
    EXPECT_NE(text.find("850"), std::string::npos) << "400 + 150 + 300 sectors, the short track padded: " << text;
    EXPECT_NE(text.find("500"), std::string::npos) << text;
    EXPECT_EQ(cdIsDiscEmpty(), 1);
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "disc.bin"));
}

// The text after a failure is that failure's, not an earlier one's.
TEST_F(TrackAtOnceTest, WithoutADriveTheTextSaysSo) {
    SetUpDrive(medium("cd-r"));
    // An empty path produces an error text first, so a stale text could pass for the new one.
    EXPECT_EQ(cdInsertTrack(""), DISCWRITER_E_INVALIDARG);
    const std::string earlier = cdGetLastErrorText();
    ASSERT_NE(earlier, "");
    // The drive is closed so the write has none.
    ASSERT_EQ(cdCloseDrive(), DISCWRITER_S_OK);
    char fits = 0;
    EXPECT_EQ(cdWriteDisc(&fits), DISCWRITER_E_NO_DRIVE);
    EXPECT_NE(std::string(cdGetLastErrorText()), "");
    // The text is replaced by the no-drive failure rather than kept from the bad path.
    EXPECT_NE(std::string(cdGetLastErrorText()), earlier);
    EXPECT_EQ(cdPrepareMediaTAO("qvp3"), DISCWRITER_E_NO_DRIVE);
    EXPECT_NE(std::string(cdGetLastErrorText()), earlier);
}

// Each track read back is the written WAV, sample for sample (the padding of a
// track that ended inside a sector comes back as silence).
TEST_F(TrackAtOnceTest, RippingGivesBackTheWrittenSamples) {
    SetUpDrive(medium("cd-r"));
    writeThreeTracks();
    target_.close();
    platform::RecordingMessageTarget ripTarget;
    // A fresh target collects only the rip's messages.
    cdSetEventWindow(&ripTarget);
    for (int t = 1; t <= 3; ++t) {
        const auto out = folder_.path() / ("rip" + std::to_string(t) + ".wav");
        // cdReadTrack takes the output path as UTF-16.
        const std::u16string wide = platform::utf8ToUtf16(out.string());
        ASSERT_EQ(cdReadTrack(t, wide.c_str()), DISCWRITER_S_OK) << t;
        const std::string ripped = readBytes(out);
        const std::string original = wavData(wavs_[static_cast<std::size_t>(t - 1)]);
        const std::string data = wavData(ripped);
        // The rip may be longer than the WAV only by padding to whole sectors, and that padding
        // must be zeros.
        ASSERT_GE(data.size(), original.size());
        EXPECT_EQ(data.substr(0, original.size()), original);
        EXPECT_EQ(data.substr(original.size()), std::string(data.size() - original.size(), '\0'));
        EXPECT_EQ(data.size() % kSector, 0u);
        // Bytes 20 to 35 of the header hold the WAV format fields, and they must match those
        // makeWav writes.
        EXPECT_EQ(ripped.substr(20, 16), makeWav(1, 0).substr(20, 16)) << "CD-audio format";
    }
    // The second track: 301 sectors read in pieces of 26, the last of 15.
    const auto all = ripTarget.messages();
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> second;
    for (const auto& m : all) {
        // A start for track 2 restarts the list and its end stops the scan, so only track 2's
        // messages are kept.
        if (m.msg == DISCWRITER_WM_CD_READ_START && m.wParam == 2) second.clear();
        second.emplace_back(m.msg, m.wParam);
        if (m.msg == DISCWRITER_WM_CD_READ_END && m.wParam == 2) break;
    }
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> expected = {{DISCWRITER_WM_CD_READ_START, 2},
                                                                      {DISCWRITER_WM_CD_READ_TOTAL, 301}};
    // Progress gives the sectors read so far, every 26: 26, 52 and so on up to 286, then 301 once
    // the final 15 are read.
    for (std::uintptr_t read = 26; read < 301; read += 26) expected.emplace_back(DISCWRITER_WM_CD_READ_PROGRESS, read);
    expected.emplace_back(DISCWRITER_WM_CD_READ_PROGRESS, 301);
    expected.emplace_back(DISCWRITER_WM_CD_READ_END, 2);
    EXPECT_EQ(second, expected);
    cdSetEventWindow(nullptr);
}

TEST_F(TrackAtOnceTest, ACancelledOrFailedRipLeavesNoFileBehind) {
    SetUpDrive(medium("cd-r"));
    writeThreeTracks();
    const auto out = folder_.path() / "rip.wav";
    // An existing rip.wav holding "old" checks that a failed rip leaves it unchanged.
    platform::testing::writeBytes(out, "old");
    const std::u16string wide = platform::utf8ToUtf16(out.string());
    cdSetCancel(1);
    // A cancel set before the rip makes it fail with E_UNEXPECTED.
    EXPECT_EQ(cdReadTrack(1, wide.c_str()), DISCWRITER_E_UNEXPECTED);
    cdSetCancel(0);
    // Track 9 does not exist, so its track information cannot be read.
    EXPECT_EQ(cdReadTrack(9, wide.c_str()), DISCWRITER_E_RIP_TRACK_INFO);
    EXPECT_EQ(readBytes(out), "old") << "the old file stays as it was";
    std::size_t files = 0;
    // This counts every file whose name starts with rip. Only rip.wav itself should be there.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) files += entry.path().filename().string().rfind("rip", 0) == 0 ? 1 : 0;
    EXPECT_EQ(files, 1u) << "no temporary file left";
}

}  // namespace
}  // namespace discwriter::testing
