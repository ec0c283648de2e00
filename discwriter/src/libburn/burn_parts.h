// The parts of the real-drive backend that need no drive: what libburn's
// answers mean to the library (media types, speeds, progress, tracks begun and
// done), the write loop over a drive that may be a stand-in, the audio sources
// and the disc they are gathered in, and the verification of a data write.
#pragma once

#include <libburn/libburn.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "recorder.h"
#include "verification.h"

namespace discwriter::burnparts {

// The library's media type of an MMC profile number.
int mediaTypeOfProfile(int profile);

// libburn counts speeds in kB/s (1000 bytes a second), the library in CD sectors a second; both
// ways round to the nearest, so that a speed the drive reports is asked for again unchanged.
// 0 stays 0 (the drive's own speed).
int kilobytesOfSectors(int sectorsPerSecond);
int sectorsOfKilobytes(int kilobytes);

// What a drive's status and progress mean to the library's sinks. libburn counts the sectors
// of the track being written, so the seconds are those since that track began.
WriteProgress progressOf(burn::burn_drive_status status, const burn::burn_progress& p, int trackSeconds);

// Turns the track numbers seen at the polls of a write into a begin and a done for every
// track in order, also for tracks that were written between two polls.
class TrackAnnouncer {
public:
    TrackAnnouncer(WriteEvents& events, int tracks) : events_(events), tracks_(tracks) {}
    // Track `track` (from 1) is being written: the ones before it are done.
    void seen(int track);
    // The write has ended: complete, every track is done; otherwise the track it stopped in.
    void end(bool complete);

private:
    WriteEvents& events_;
    int tracks_;
    int begun_ = 0;
    int done_ = 0;
};

// What a write asks of the drive, from the library's options.
struct WriteSetup {
    burn::burn_write_types type = burn::BURN_WRITE_TAO;
    int block = 0;
    bool simulate = false;
    bool underrunProof = true;
    bool multiSession = false;  // the disc stays open for another session
    int speedKilobytes = 0;     // 0: the drive's own speed
};
WriteSetup writeSetupOf(burn::burn_write_types type, int block, const WriteOptions& options);

// The drive a write runs on: a grabbed libburn drive, or a stand-in in the tests.
class WriteDrive {
public:
    virtual ~WriteDrive() = default;
    // Applies the setup and starts the write, which goes on on libburn's own thread; `startLba`
    // (when given) gets the first block the write will use.
    virtual void start(burn::burn_disc* disc, const WriteSetup& setup, int* startLba) = 0;
    virtual burn::burn_drive_status status(burn::burn_progress& progress) = 0;
    virtual void cancel() = 0;
    virtual bool wroteWell() = 0;
    virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
    // The time between two looks at the drive.
    virtual void pause();
};

// Writes a disc and turns the drive's status into the library's progress until the drive is
// idle again. With `tracks` > 0 every track gets its begin and done messages. False from the
// events cancels the write once; the write then ends as cancelled.
HResult runWrite(WriteDrive& drive, burn::burn_disc* disc, const WriteSetup& setup, WriteEvents& events, int tracks,
                 int* startLba = nullptr);

// A source of one track's audio: the WAV's data chunk, then silence up to the track's whole
// sectors (at least 4 seconds). The source owns the open file and closes it when it is freed;
// nothing when the file cannot be opened.
burn::burn_source* audioSource(const AudioTrack& track);

// The tracks of one write in one session. Each source handed to add() belongs to the disc
// from then on, whether or not it could be added.
class BurnDisc {
public:
    BurnDisc();
    ~BurnDisc();
    BurnDisc(const BurnDisc&) = delete;
    BurnDisc& operator=(const BurnDisc&) = delete;

    bool addAudio(const AudioTrack& track, int mode, int pregap);
    bool add(burn::burn_source* source, int mode, int pad, int pregap);
    burn::burn_disc* disc() const { return disc_; }
    burn::burn_session* session() const { return session_; }

private:
    burn::burn_disc* disc_;
    burn::burn_session* session_;
};

// A data image passed on to the writer while a check of it is kept: a digest of all its
// bytes and copies of its first and last blocks. The source takes a reference to `image`.
class VerifyingSource {
public:
    static constexpr int kEndBlocks = 16;
    explicit VerifyingSource(burn::burn_source* image);
    ~VerifyingSource();
    VerifyingSource(const VerifyingSource&) = delete;
    VerifyingSource& operator=(const VerifyingSource&) = delete;

    // The source to write (a new reference each call: the caller frees it).
    burn::burn_source* source();

    std::uint64_t digest() const { return digest_; }
    std::int64_t bytes() const { return bytes_; }
    const std::vector<unsigned char>& head() const { return head_; }
    // The last blocks read, in order.
    std::vector<unsigned char> tail() const;

    // Reads `blocks` 2048-byte blocks from `lba` (relative to the image's start) into the buffer.
    using BlockReader = std::function<bool(std::int64_t lba, int blocks, unsigned char* buffer)>;
    // Reads the written image back and compares: Full every block against the digest, Quick the
    // first and last blocks against their copies. S_OK, or DISCWRITER_E_VERIFY_FAILED with the
    // library's text.
    HResult verify(Verification level, std::int64_t blocks, const BlockReader& read) const;

private:
    static int readThrough(burn::burn_source* self, unsigned char* buffer, int size);
    static off_t sizeOf(burn::burn_source* self);
    static int setSize(burn::burn_source* self, off_t size);
    static void freeWrapper(burn::burn_source* self);
    void take(const unsigned char* data, int size);

    burn::burn_source* image_;
    burn::burn_source* wrapper_ = nullptr;
    std::uint64_t digest_;
    std::int64_t bytes_ = 0;
    std::vector<unsigned char> head_;
    std::vector<unsigned char> ring_;  // the last kEndBlocks blocks, circular
    std::int64_t ringEnd_ = 0;         // bytes ever put into the ring
};

}  // namespace discwriter::burnparts
