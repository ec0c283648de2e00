// The real-drive backend's parts that need no drive: media types of profiles,
// speeds, progress, the begin and done of every track, the write loop against
// a stand-in drive, the audio sources and who closes their files, and the
// verification of a data write.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc_test_support.h"
#include "libburn/burn_parts.h"
#include "library_state.h"
#include "progress_sinks.h"

namespace discwriter::testing {
namespace {

using namespace burnparts;

// MMC profile numbers map to the library's media types: 0x11 and 0x15 both give DVD-R, 0x13 and
// 0x14 DVD-RW, and zero, unlisted and negative profiles give unknown.
TEST(LibburnParts, ProfilesGiveTheLibrarysMediaTypes) {
    const std::vector<std::pair<int, int>> cases = {
        {0x08, kMediaCdRom},     {0x09, kMediaCdR},       {0x0A, kMediaCdRw},      {0x10, kMediaDvdRom},
        {0x11, kMediaDvdDashR},  {0x15, kMediaDvdDashR},  {0x12, kMediaDvdRam},    {0x13, kMediaDvdDashRw},
        {0x14, kMediaDvdDashRw}, {0x1A, kMediaDvdPlusRw}, {0x1B, kMediaDvdPlusR},  {0x2B, kMediaDvdPlusRDualLayer},
        {0x00, kMediaUnknown},   {0x40, kMediaUnknown},   {-1, kMediaUnknown},
    };
    for (const auto& [profile, type] : cases) EXPECT_EQ(mediaTypeOfProfile(profile), type) << std::hex << profile;
}

// A drive reports 8x as 1411 kB/s: asked for again, it must be 1411, not 1408 (which the drive
// would take for the next lower speed).
TEST(LibburnParts, SpeedsTheDriveReportsAreAskedForUnchanged) {
    // 1x is 75 sectors a second, 75 * 2352 = 176400 bytes, reported as 176.4 kB/s rounded. For 8x
    // that is 1411 kB/s, which must give 600 sectors and convert back to exactly 1411.
    for (int x : {1, 2, 4, 8, 10, 12, 16, 20, 24, 32, 40, 48, 52}) {
        SCOPED_TRACE(x);
        const int kilobytes = static_cast<int>(176.4 * x + 0.5);
        EXPECT_EQ(sectorsOfKilobytes(kilobytes), 75 * x);
        EXPECT_EQ(kilobytesOfSectors(sectorsOfKilobytes(kilobytes)), kilobytes);
    }
    // Zero, and a negative sector count too, stand for the drive's own speed.
    EXPECT_EQ(kilobytesOfSectors(0), 0) << "the drive's own speed";
    EXPECT_EQ(sectorsOfKilobytes(0), 0);
    EXPECT_EQ(kilobytesOfSectors(-1), 0);
}

TEST(LibburnParts, ProgressCountsTheTracksOwnSectorsAndSeconds) {
    struct Case {
        const char* name;
        burn::burn_drive_status status;
        int start, sectors, sector, seconds;
        WriteAction action;
        int elapsed, remaining, lastLba;
    };
    // First case: 1000 of 4000 sectors in 10 s leaves 3000 at 100 a second, so 30 s remain, and
    // the last written LBA is start + sector - 1 = 1999. With nothing written, no rate is known:
    // remaining is 0 and lastLba -1. The lead-in reports -150, closing and lead-out count as
    // finishing, and sectors past the count leave remaining at 0.
    const Case cases[] = {
        {"a quarter of a track in 10 s", burn::BURN_DRIVE_WRITING, 1000, 4000, 1000, 10, WriteAction::Writing, 10, 30,
         1999},
        {"nothing written yet", burn::BURN_DRIVE_WRITING, 0, 4000, 0, 0, WriteAction::Writing, 0, 0, -1},
        {"lead-in", burn::BURN_DRIVE_WRITING_LEADIN, 0, 4000, 0, 3, WriteAction::Writing, 3, 0, -150},
        {"closing the session", burn::BURN_DRIVE_CLOSING_SESSION, 0, 4000, 4000, 40, WriteAction::Finishing, 40, 0,
         3999},
        {"lead-out", burn::BURN_DRIVE_WRITING_LEADOUT, 0, 4000, 4000, 40, WriteAction::Finishing, 40, 0, 3999},
        {"past the counted sectors", burn::BURN_DRIVE_WRITING, 0, 100, 150, 5, WriteAction::Writing, 5, 0, 149},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero-initialised, so any field a case does not set reads as 0.
        burn::burn_progress p{};
        p.start_sector = c.start;
        p.sectors = c.sectors;
        p.sector = c.sector;
        const WriteProgress w = progressOf(c.status, p, c.seconds);
        EXPECT_EQ(w.action, c.action);
        EXPECT_EQ(w.elapsedSeconds, c.elapsed);
        EXPECT_EQ(w.remainingSeconds, c.remaining);
        EXPECT_EQ(w.lastWrittenLba, c.lastLba);
    }
}

// Logs each begin and done as b<n> or d<n>; progress always lets the write go on.
class RecordedEvents : public WriteEvents {
public:
    void trackBegin(int track) override { log += "b" + std::to_string(track) + " "; }
    void trackDone(int track) override { log += "d" + std::to_string(track) + " "; }
    bool progress(const WriteProgress&) override { return true; }
    std::string log;
};

// Polls come every 200 ms: a short track may begin and end between two of them.
TEST(LibburnParts, EveryTrackIsBegunAndDoneInOrderWhateverThePollsSaw) {
    struct Case {
        const char* name;
        int tracks;
        std::vector<int> seen;
        bool complete;
        std::string log;
    };
    // Track numbers seen in polls count from 1. Tracks the polls skipped are begun and done in
    // order before the one seen. A complete end finishes every remaining track, an incomplete end
    // only the track in progress, and a write that failed before any poll still begins and ends
    // track 1. A number past the count goes no further than the last track.
    const Case cases[] = {
        {"every track seen", 3, {1, 1, 2, 3, 3}, true, "b1 d1 b2 d2 b3 d3 "},
        {"short tracks between polls", 4, {3}, true, "b1 d1 b2 d2 b3 d3 b4 d4 "},
        {"a write shorter than a poll", 2, {}, true, "b1 d1 b2 d2 "},
        {"stopped in the second track", 3, {1, 2}, false, "b1 d1 b2 d2 "},
        {"failed before a poll", 3, {}, false, "b1 d1 "},
        {"a track number past the list", 2, {5}, true, "b1 d1 b2 d2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedEvents events;
        TrackAnnouncer announcer(events, c.tracks);
        for (int t : c.seen) announcer.seen(t);
        announcer.end(c.complete);
        announcer.end(c.complete);  // a second end (finishing seen, then the write's end) adds nothing
        EXPECT_EQ(events.log, c.log);
    }
}

// A drive that answers the write loop's looks from a script, one status a look, on a clock
// that moves 200 ms between two looks. It is idle after the script, and at once once cancelled.
class ScriptedDrive : public WriteDrive {
public:
    // One answer of the drive: its state, and the track, sector and sector count put into the
    // progress.
    struct Look {
        burn::burn_drive_status status;
        int track;   // from 0
        int sector;  // of the track
        int sectors;
    };
    ScriptedDrive(std::vector<Look> script, bool wroteWell) : script_(std::move(script)), wroteWell_(wroteWell) {}

    // Counts the starts, keeps the disc and gives 1234 as the first block, which the test expects
    // back through runWrite.
    void start(burn::burn_disc* disc, const WriteSetup&, int* startLba) override {
        ++starts;
        startedDisc = disc;
        if (startLba != nullptr) *startLba = 1234;
    }
    burn::burn_drive_status status(burn::burn_progress& p) override {
        // looks counts only scripted answers: after a cancel or past the script the drive reports
        // idle without moving on, and idle is what ends the loop.
        if (cancels > 0 || looks >= script_.size()) return burn::BURN_DRIVE_IDLE;
        const Look& l = script_[looks++];
        // The progress is cleared before each answer, so nothing from the previous look carries
        // over.
        p = burn::burn_progress{};
        p.track = l.track;
        p.sector = l.sector;
        p.sectors = l.sectors;
        return l.status;
    }
    void cancel() override { ++cancels; }
    bool wroteWell() override { return wroteWell_; }
    // The drive keeps its own clock, and each pause between looks moves it 200 ms. The loop's
    // waits take no real time, and the elapsed seconds depend only on the number of looks.
    std::chrono::steady_clock::time_point now() override { return clock_; }
    void pause() override { clock_ += std::chrono::milliseconds(200); }

    int starts = 0;
    int cancels = 0;
    std::size_t looks = 0;
    burn::burn_disc* startedDisc = nullptr;

private:
    std::vector<Look> script_;
    bool wroteWell_;
    std::chrono::steady_clock::time_point clock_{};
};

// The track-at-once sink, which turns the cancel setting on once the drive has been looked at
// `cancelAfter` times (0: never).
class CancellingSink : public CCallBack {
public:
    CancellingSink(const ScriptedDrive& drive, std::size_t cancelAfter) : drive_(drive), cancelAfter_(cancelAfter) {}
    bool progress(const WriteProgress& p) override {
        // At the cancelAfter-th look the library's cancel setting is turned on, then CCallBack
        // handles the progress as for any write; the test clears the setting after each case.
        if (cancelAfter_ != 0 && drive_.looks == cancelAfter_) cdSetCancel(1);
        return CCallBack::progress(p);
    }

private:
    const ScriptedDrive& drive_;
    std::size_t cancelAfter_;
};

// The messages a client gets as a line: begin, done, finishing and the seconds elapsed in the
// track ("b1 e0 e1 d1 f ").
std::string messageLine(const platform::RecordingMessageTarget& target) {
    std::string log;
    for (const auto& m : target.messages()) {
        // Messages of other kinds are left out, so the line holds only what the cases compare.
        switch (m.msg) {
            case DISCWRITER_WM_CD_TRACK_BEGIN: log += "b" + std::to_string(m.wParam) + " "; break;
            case DISCWRITER_WM_CD_TRACK_DONE: log += "d" + std::to_string(m.wParam) + " "; break;
            case DISCWRITER_WM_CD_TIME_ELAPSED: log += "e" + std::to_string(m.wParam) + " "; break;
            case DISCWRITER_WM_CD_FINISHING: log += "f "; break;
            default: break;
        }
    }
    return log;
}

// The whole write loop against a drive that is not there: what each track reports (the
// seconds counted per track), the end of the write as the drive tells it, and a cancel that
// the drive is told of once.
TEST(LibburnParts, TheWriteLoopReportsEveryTrackAndEndsAsTheDriveSays) {
    using S = burn::burn_drive_status;
    using Look = ScriptedDrive::Look;
    // Spawning and lead-in, then a first track of 1500 sectors over six looks closed by
    // CLOSING_TRACK, a second of 300 sectors, and the closing of the session: eleven looks in all.
    const std::vector<Look> twoTracks = {
        {S::BURN_DRIVE_SPAWNING, 0, 0, 0},           {S::BURN_DRIVE_WRITING_LEADIN, 0, 0, 0},
        {S::BURN_DRIVE_WRITING, 0, 0, 1500},         {S::BURN_DRIVE_WRITING, 0, 375, 1500},
        {S::BURN_DRIVE_WRITING, 0, 750, 1500},       {S::BURN_DRIVE_WRITING, 0, 1125, 1500},
        {S::BURN_DRIVE_WRITING, 0, 1500, 1500},      {S::BURN_DRIVE_CLOSING_TRACK, 0, 1500, 1500},
        {S::BURN_DRIVE_WRITING, 1, 0, 300},          {S::BURN_DRIVE_WRITING, 1, 300, 300},
        {S::BURN_DRIVE_CLOSING_SESSION, 1, 300, 300},
    };
    // The first two looks give elapsed seconds before any track is announced. Track 1 is announced
    // at its first writing look, its seconds reach 1 within its six looks and start from 0 again
    // with track 2, and the closing of the session gives finishing with no elapsed message.
    const std::string twoTracksLine = "e0 e0 b1 e0 e0 e0 e1 e1 e1 d1 b2 e0 e0 d2 f ";
    struct Case {
        const char* name;
        std::vector<Look> script;
        bool wroteWell;
        int tracks;
        std::size_t cancelAfter;
        HResult result;
        std::string line;
        std::size_t looks;
    };
    // With an empty script the drive is idle at the first look and wroteWell alone decides: a
    // refused write announces only track 1, a successful one every track. Cancelling at the fifth
    // look ends the line after four elapsed messages and track 1 done. With no tracks (disc at
    // once) nothing is announced, yet the seconds still restart when the drive's track changes.
    const Case cases[] = {
        {"two tracks written", twoTracks, true, 2, 0, DISCWRITER_S_OK, twoTracksLine, twoTracks.size()},
        {"the drive reports a failure at the end", twoTracks, false, 2, 0, DISCWRITER_E_FAIL, twoTracksLine,
         twoTracks.size()},
        {"a write the drive refuses at once", {}, false, 3, 0, DISCWRITER_E_FAIL, "b1 d1 ", 0},
        {"a write shorter than a look", {}, true, 3, 0, DISCWRITER_S_OK, "b1 d1 b2 d2 b3 d3 ", 0},
        {"cancelled in the first track", twoTracks, true, 2, 5, DISCWRITER_E_CANCELLED, "e0 e0 b1 e0 e0 d1 ", 5},
        {"disc at once: no tracks announced", twoTracks, true, 0, 0, DISCWRITER_S_OK,
         "e0 e0 e0 e0 e0 e1 e1 e1 e0 e0 f ", twoTracks.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::RecordingMessageTarget target;
        cdSetEventWindow(&target);
        ScriptedDrive drive(c.script, c.wroteWell);
        CancellingSink sink(drive, c.cancelAfter);
        burn::burn_disc* disc = burn::burn_disc_create();
        // The error text is library state; clearing it lets the comparison below see only this
        // write's text.
        state().lastError.clear();
        // -1, so the expectation shows that runWrite passed the drive's 1234 back.
        int start = -1;
        EXPECT_EQ(runWrite(drive, disc, writeSetupOf(burn::BURN_WRITE_TAO, burn::BURN_BLOCK_RAW0, WriteOptions{}), sink,
                           c.tracks, &start),
                  c.result);
        // The cancel setting and the event window are library state: they are reset before the
        // next case, and the target must be detached before it is destroyed.
        cdSetCancel(0);
        cdSetEventWindow(nullptr);
        EXPECT_EQ(messageLine(target), c.line);
        EXPECT_EQ(drive.cancels, c.result == DISCWRITER_E_CANCELLED ? 1 : 0) << "the drive hears of a cancel once";
        EXPECT_EQ(drive.looks, c.looks) << "the loop ends when the drive is idle";
        EXPECT_EQ(drive.starts, 1);
        EXPECT_EQ(drive.startedDisc, disc);
        EXPECT_EQ(start, 1234) << "the first block of the write, from the drive";
        EXPECT_EQ(std::string(cdGetLastErrorText()),
                  c.result == DISCWRITER_E_FAIL ? "the recorder did not write the disc" : "");
        burn::burn_disc_free(disc);
    }
}

TEST(LibburnParts, TheWriteSetupFollowsTheOptions) {
    WriteOptions o;
    o.simulate = true;
    o.burnProof = false;
    o.closeDisc = false;
    // 600 sectors a second is 8x, asked for as 1411 kB/s.
    o.speedSectors = 600;
    WriteSetup s = writeSetupOf(burn::BURN_WRITE_SAO, burn::BURN_BLOCK_SAO, o);
    EXPECT_EQ(s.type, burn::BURN_WRITE_SAO);
    EXPECT_EQ(s.block, burn::BURN_BLOCK_SAO);
    EXPECT_TRUE(s.simulate);
    EXPECT_FALSE(s.underrunProof);
    EXPECT_TRUE(s.multiSession) << "a disc not closed takes another session";
    EXPECT_EQ(s.speedKilobytes, 1411) << "8x";
    // The default options: no simulation, underrun protection on, the disc closed, the drive's own
    // speed.
    s = writeSetupOf(burn::BURN_WRITE_TAO, burn::BURN_BLOCK_RAW0, WriteOptions{});
    EXPECT_FALSE(s.simulate);
    EXPECT_TRUE(s.underrunProof);
    EXPECT_FALSE(s.multiSession);
    EXPECT_EQ(s.speedKilobytes, 0) << "the drive's own speed";
}

// Reads a source to its end in sectors, as libburn does.
std::string readSource(burn::burn_source* s, int sector) {
    std::string out;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(sector));
    // The loop stops at the first read that returns 0 or less; shorter reads are appended as they
    // come.
    for (int n; (n = s->read(s, buffer.data(), sector)) > 0;) out.append(reinterpret_cast<char*>(buffer.data()), static_cast<std::size_t>(n));
    return out;
}

class AudioSourceTest : public ::testing::Test {
protected:
    // A WAV file: the header of makeWav, its data, and a chunk after the data.
    AudioTrack writeTrack(const std::string& name, std::uint32_t frames, std::uint64_t claimedBytes = 0) {
        std::string bytes = makeWav(frames, 3);
        // Without a claimed size, an 8-byte LIST chunk follows the data, so a source that read
        // past the data chunk would deliver its bytes. With a claimed size the file ends at the
        // data, whose size is then claimed larger than the file holds.
        if (claimedBytes == 0) bytes += "LIST" + std::string(1, '\x08') + std::string(3, '\0') + "INFOjunk";
        const auto path = folder_.path() / name;
        platform::testing::writeBytes(path, bytes);
        // The data starts 8 bytes after its chunk id: 4 bytes of id and 4 of size.
        const std::size_t at = bytes.find("data") + 8;
        // 4 bytes a frame unless a size is claimed.
        return AudioTrack{path, at, claimedBytes > 0 ? claimedBytes : frames * 4ull};
    }
    // The descriptors of this process that refer to `path`.
    static std::vector<int> descriptorsOf(const std::filesystem::path& path) {
        std::vector<int> found;
        // Each entry of /proc/self/fd is a link to what that descriptor refers to, so a target
        // equal to the canonical path marks a descriptor open on the file; the entry's file name
        // is the descriptor number.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(entry.path(), ec) == std::filesystem::canonical(path))
                found.push_back(std::stoi(entry.path().filename()));
        }
        return found;
    }
    platform::testing::TempFolder folder_;
};

// The data chunk, then silence to whole sectors and to 4 seconds; never the chunks after the data.
TEST_F(AudioSourceTest, ASourceDeliversTheDataThenSilenceToAtLeastFourSeconds) {
    struct Case {
        const char* name;
        std::uint32_t frames;
        std::uint64_t claimed;  // 0: the true data size
        std::uint64_t sectors;
        std::uint64_t audioBytes;
    };
    // 44100 frames are 176400 bytes, 75 sectors, padded to 300 (4 s), and a single frame also
    // gives 300. 220501 frames are 882004 bytes, just over 375 sectors, so 376 whole sectors. A
    // claimed 882000 bytes are exactly 375 sectors, yet the file holds only 4000 bytes of data and
    // silence fills the rest.
    const Case cases[] = {
        {"a second: padded to 4 s", 44100, 0, 300, 44100 * 4},
        {"one frame", 1, 0, 300, 4},
        {"five seconds and a frame: whole sectors", 5 * 44100 + 1, 0, 376, (5 * 44100 + 1) * 4},
        {"a file cut short of its data size", 1000, 4 * 44100 * 5, 375, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioTrack track = writeTrack("t.wav", c.frames, c.claimed);
        burn::burn_source* s = audioSource(track);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->get_size(s), static_cast<off_t>(c.sectors * DISCWRITER_SECTOR_BYTES));
        const std::string out = readSource(s, DISCWRITER_SECTOR_BYTES);
        burn::burn_source_free(s);
        ASSERT_EQ(out.size(), c.sectors * DISCWRITER_SECTOR_BYTES);
        // The source's bytes must equal the WAV's data up to audioBytes and be zero after that.
        const std::string data = wavData(makeWav(c.frames, 3));
        EXPECT_EQ(out.substr(0, c.audioBytes), data.substr(0, c.audioBytes));
        EXPECT_EQ(out.find_first_not_of('\0', c.audioBytes), std::string::npos) << "silence after the data";
    }
    // A file that cannot be opened gives no source.
    EXPECT_EQ(audioSource(AudioTrack{folder_.path() / "missing.wav", 44, 4}), nullptr);
}

// A track's file belongs to its source, which libburn frees with the last reference to the
// track: while the session lives on elsewhere, the disc must not close the file under it, and
// the file is closed once the last reference goes.
TEST_F(AudioSourceTest, EachTracksFileIsClosedByItsSourceAlone) {
    const AudioTrack first = writeTrack("first.wav", 44100);
    const AudioTrack second = writeTrack("second.wav", 44100);
    burn::burn_disc* other = burn::burn_disc_create();
    {
        // BurnDisc adds each track with a source of its own, which opens its file once.
        BurnDisc disc;
        ASSERT_TRUE(disc.addAudio(first, BURN_AUDIO, 0));
        ASSERT_TRUE(disc.addAudio(second, BURN_AUDIO, 0));
        EXPECT_EQ(descriptorsOf(first.path).size(), 1u) << "the source holds the file open";
        // other takes a reference to the session, which keeps its tracks and their sources alive
        // after disc goes at the end of this block.
        ASSERT_EQ(burn::burn_disc_add_session(other, disc.session(), BURN_POS_END), 1);
    }
    EXPECT_EQ(descriptorsOf(first.path).size(), 1u) << "the session lives on: its sources read on";
    EXPECT_EQ(descriptorsOf(second.path).size(), 1u);
    // Freeing other drops the last reference, and the sources close their files.
    burn::burn_disc_free(other);
    EXPECT_TRUE(descriptorsOf(first.path).empty()) << "the sources closed their files";
    EXPECT_TRUE(descriptorsOf(second.path).empty());
}

// A source over bytes in memory, for the image of a data write.
struct MemoryImage {
    std::string bytes;
    std::size_t at = 0;
};

burn::burn_source* memorySource(MemoryImage& image) {
    // calloc zeroes every field, so hooks left unset are null; refcount starts at 1 for the
    // caller.
    auto* s = static_cast<burn::burn_source*>(std::calloc(1, sizeof(burn::burn_source)));
    s->refcount = 1;
    s->data = &image;
    // Capture-less lambdas convert to the plain function pointers the source's fields hold. Each
    // read copies up to size bytes from the current position and moves it on; at the end it
    // returns 0, which stops readSource.
    s->read = [](burn::burn_source* self, unsigned char* buffer, int size) {
        auto& m = *static_cast<MemoryImage*>(self->data);
        const std::size_t n = std::min(static_cast<std::size_t>(size), m.bytes.size() - m.at);
        std::memcpy(buffer, m.bytes.data() + m.at, n);
        m.at += n;
        return static_cast<int>(n);
    };
    // The size is the whole image, however much has been read.
    s->get_size = [](burn::burn_source* self) { return static_cast<off_t>(static_cast<MemoryImage*>(self->data)->bytes.size()); };
    return s;
}

TEST(LibburnParts, TheVerificationSettingChoosesTheCheck) {
    // Only -1 turns verification off and only 0 asks for the full check; 2 and -2 give quick as
    // well.
    EXPECT_EQ(verificationOf(-1), Verification::None);
    EXPECT_EQ(verificationOf(0), Verification::Full);
    EXPECT_EQ(verificationOf(1), Verification::Quick);
    EXPECT_EQ(verificationOf(2), Verification::Quick);
    EXPECT_EQ(verificationOf(-2), Verification::Quick);
}

// The image is read once, by the write; reading the disc back is compared with what went to it.
TEST(LibburnParts, AWrittenImageIsReadBackAndCompared) {
    constexpr std::int64_t kBlocks = 100;
    MemoryImage memory;
    // 100 blocks of 2048 bytes whose values change along the image, so the blocks differ from each
    // other.
    for (std::int64_t i = 0; i < kBlocks * 2048; ++i) memory.bytes.push_back(static_cast<char>((i * 7919) >> 5));
    burn::burn_source* image = memorySource(memory);
    {
        // The check wraps the image and takes a reference of its own, released when it goes out of
        // scope.
        VerifyingSource check(image);
        EXPECT_EQ(image->refcount, 2) << "the check keeps its own reference";
        burn::burn_source* s = check.source();
        EXPECT_EQ(s->get_size(s), kBlocks * 2048);
        // After this read, memory.at is at the end and the image delivers nothing more. Every
        // verify below compares the disc with what went through the check's source during this
        // read.
        EXPECT_EQ(readSource(s, 2048), memory.bytes) << "the image passes through unchanged";
        // The write's source is freed before verifying; the check keeps working through its own
        // reference.
        burn::burn_source_free(s);

        struct Case {
            const char* name;
            std::int64_t damagedAt;  // -1: none
            bool unreadable;
            Verification level;
            HResult result;
        };
        // Byte 50 * 2048 + 7 lies in block 50, in the middle, which a quick check does not read;
        // bytes 3 and 100 * 2048 - 1 lie in the first and the last block. An unreadable disc fails
        // a full check, but with Verification::None no read is made at all.
        const Case cases[] = {
            {"full, as written", -1, false, Verification::Full, DISCWRITER_S_OK},
            {"quick, as written", -1, false, Verification::Quick, DISCWRITER_S_OK},
            {"full, a byte changed in the middle", 50 * 2048 + 7, false, Verification::Full, DISCWRITER_E_VERIFY_FAILED},
            {"quick reads only the ends", 50 * 2048 + 7, false, Verification::Quick, DISCWRITER_S_OK},
            {"quick, a byte changed in the last block", kBlocks * 2048 - 1, false, Verification::Quick,
             DISCWRITER_E_VERIFY_FAILED},
            {"quick, a byte changed in the first block", 3, false, Verification::Quick, DISCWRITER_E_VERIFY_FAILED},
            {"an unreadable disc", -1, true, Verification::Full, DISCWRITER_E_VERIFY_FAILED},
            {"none reads nothing", -1, true, Verification::None, DISCWRITER_S_OK},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::string disc = memory.bytes;
            if (c.damagedAt >= 0) disc[static_cast<std::size_t>(c.damagedAt)] ^= 0x40;
            // The disc as a drive would read it, in blocks of 2048 bytes; a read outside the 100
            // blocks, or any read of an unreadable disc, fails.
            const auto read = [&](std::int64_t lba, int n, unsigned char* buffer) {
                if (c.unreadable || lba < 0 || lba + n > kBlocks) return false;
                std::memcpy(buffer, disc.data() + lba * 2048, static_cast<std::size_t>(n) * 2048);
                return true;
            };
            EXPECT_EQ(check.verify(c.level, kBlocks, read), c.result);
            if (c.result != DISCWRITER_S_OK) {
                EXPECT_NE(std::string(cdGetLastErrorText()), "");
            }
        }
        // Every read succeeds, but only 100 blocks went through the check, so a check of 101
        // blocks fails.
        EXPECT_EQ(check.verify(Verification::Full, kBlocks + 1, [](std::int64_t, int, unsigned char*) { return true; }),
                  DISCWRITER_E_VERIFY_FAILED)
            << "an image read short was not written completely";
    }
    // With the check destroyed, only the caller's reference is left, and freeing it releases the
    // image.
    EXPECT_EQ(image->refcount, 1);
    burn::burn_source_free(image);
}

}  // namespace
}  // namespace discwriter::testing
