/*
 * Adapts libburn to the library without a drive: it maps profiles and speeds, turns polled drive
 * status into progress and per-track begin and done events, and builds the sources libburn reads.
 * runWrite drives any WriteDrive, polling until the drive is idle and cancelling once when the
 * progress sink declines. Audio sources stream a WAV's data chunk followed by zeros up to whole
 * sectors, and BurnDisc gathers them in one session. VerifyingSource sits between a data image and
 * the writer, hashing every byte and keeping the first and last blocks for a read-back check.
 */
#include "libburn/burn_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "discwriter/discwriter.h"
#include "library_state.h"

namespace discwriter::burnparts {
namespace {

using namespace burn;

constexpr int kBlock = 2048;
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// FNV-1a over 64 bits: each byte is XORed in, then multiplied by the prime. Feeding data in pieces
// gives the same hash as feeding it whole, so take() and verify() may hash in different piece
// sizes.
std::uint64_t fnv(std::uint64_t h, const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * kFnvPrime;
    return h;
}

// libburn frees a source's struct with free(): sources are made with calloc.
burn_source* newSource() { return static_cast<burn_source*>(std::calloc(1, sizeof(burn_source))); }

struct AudioData {
    int fd = -1;
    std::uint64_t audioLeft = 0;  // bytes of the data chunk still to read
    std::uint64_t left = 0;       // bytes still to deliver, the silence included
    std::uint64_t total = 0;
    // A size set through set_size; when positive it is reported instead of total.
    off_t fixed = 0;
};

AudioData& audio(burn_source* s) { return *static_cast<AudioData*>(s->data); }

// Delivers min(size, left) bytes: file bytes while the data chunk lasts, then zeros. For example,
// audioLeft 100, left 500 and size 300 read 100 bytes and zero-fill 200, leaving left 200. The
// next call gives 200 zeros, and the one after that returns 0.
int readAudio(burn_source* s, unsigned char* buffer, int size) {
    AudioData& a = audio(s);
    if (size <= 0 || a.left == 0) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), a.left));
    std::size_t got = 0;
    while (got < n && a.audioLeft > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - got, a.audioLeft));
        const ssize_t r = ::read(a.fd, buffer + got, want);
        // An interrupted read is retried; any other read error returns -1 to libburn.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;  // a file cut short ends in silence, as the sector padding does
        got += static_cast<std::size_t>(r);
        a.audioLeft -= static_cast<std::uint64_t>(r);
    }
    if (got < n) {
        std::memset(buffer + got, 0, n - got);
        a.audioLeft = 0;
    }
    a.left -= n;
    return static_cast<int>(n);
}

off_t audioSize(burn_source* s) {
    const AudioData& a = audio(s);
    return a.fixed > 0 ? a.fixed : static_cast<off_t>(a.total);
}

int setAudioSize(burn_source* s, off_t size) {
    audio(s).fixed = size;
    return 1;
}

void freeAudio(burn_source* s) {
    AudioData* a = static_cast<AudioData*>(s->data);
    if (a->fd >= 0) ::close(a->fd);
    delete a;
    s->data = nullptr;
}

int readImage(burn_source* image, unsigned char* buffer, int size) {
    return image->read != nullptr ? image->read(image, buffer, size) : image->read_xt(image, buffer, size);
}

}  // namespace

int mediaTypeOfProfile(int profile) {
    switch (profile) {
        case 0x08: return kMediaCdRom;
        case 0x09: return kMediaCdR;
        case 0x0A: return kMediaCdRw;
        case 0x10: return kMediaDvdRom;
        case 0x11: case 0x15: return kMediaDvdDashR;
        case 0x12: return kMediaDvdRam;
        case 0x13: case 0x14: return kMediaDvdDashRw;
        case 0x1A: return kMediaDvdPlusRw;
        case 0x1B: return kMediaDvdPlusR;
        case 0x2B: return kMediaDvdPlusRDualLayer;
        default: return kMediaUnknown;
    }
}

// Rounds to the nearest kB/s: with B bytes a sector, s sectors a second give round(s * B / 1000).
int kilobytesOfSectors(int sectorsPerSecond) {
    if (sectorsPerSecond <= 0) return 0;
    return static_cast<int>(std::llround(static_cast<double>(sectorsPerSecond) * DISCWRITER_SECTOR_BYTES / 1000.0));
}

int sectorsOfKilobytes(int kilobytes) {
    if (kilobytes <= 0) return 0;
    return static_cast<int>(std::llround(static_cast<double>(kilobytes) * 1000.0 / DISCWRITER_SECTOR_BYTES));
}

// The remaining time scales the track's elapsed seconds by sectors left over sectors done, so 10 s
// for 250 of 1000 sectors gives 30 s; before the first sector it is 0. The last written block is
// the track's start plus sectors done minus one, and -150 during the lead-in.
WriteProgress progressOf(burn_drive_status status, const burn_progress& p, int trackSeconds) {
    WriteProgress w;
    w.action = status == BURN_DRIVE_CLOSING_SESSION || status == BURN_DRIVE_WRITING_LEADOUT ? WriteAction::Finishing
                                                                                            : WriteAction::Writing;
    w.elapsedSeconds = std::max(trackSeconds, 0);
    const std::int64_t left = std::max<std::int64_t>(std::int64_t{p.sectors} - p.sector, 0);
    w.remainingSeconds = p.sector > 0 ? static_cast<int>(std::int64_t{w.elapsedSeconds} * left / p.sector) : 0;
    w.lastWrittenLba = status == BURN_DRIVE_WRITING_LEADIN ? -150 : p.start_sector + p.sector - 1;
    return w;
}

// Clamps to the track count, then begins each track up to `track` in turn, closing the one before
// first. From a fresh start with three tracks, seen(3) sends begin 1, done 1, begin 2, done 2,
// begin 3. A repeated or lower number sends nothing.
void TrackAnnouncer::seen(int track) {
    track = std::min(track, tracks_);
    while (begun_ < track) {
        if (begun_ > done_) events_.trackDone(done_ = begun_);
        events_.trackBegin(++begun_);
    }
}

void TrackAnnouncer::end(bool complete) {
    // A write that failed at once still began its first track.
    seen(complete ? tracks_ : std::max(begun_, 1));
    // Closes the track last begun unless it is already done, so end may follow an earlier end
    // without a second done.
    if (begun_ > done_) events_.trackDone(done_ = begun_);
}

WriteSetup writeSetupOf(burn_write_types type, int block, const WriteOptions& o) {
    // Underrun protection follows burnProof, multi-session is the opposite of closeDisc, and the
    // speed is turned into kB/s.
    return WriteSetup{type, block, o.simulate, o.burnProof, !o.closeDisc, kilobytesOfSectors(o.speedSectors)};
}

void WriteDrive::pause() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

HResult runWrite(WriteDrive& drive, burn_disc* disc, const WriteSetup& setup, WriteEvents& events, int tracks,
                 int* startLba) {
    drive.start(disc, setup, startLba);
    TrackAnnouncer announcer(events, tracks);
    auto trackStart = drive.now();
    int lastTrack = -1;
    bool cancelled = false;
    burn_progress p{};
    for (burn_drive_status s = drive.status(p); s != BURN_DRIVE_IDLE; s = drive.status(p)) {
        const auto now = drive.now();
        // The per-track clock restarts whenever libburn's track index changes. That index counts
        // from 0, hence seen(p.track + 1) below.
        if (p.track != lastTrack) {
            lastTrack = p.track;
            trackStart = now;
        }
        const WriteProgress w =
            progressOf(s, p, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - trackStart).count()));
        if (tracks > 0 && w.action == WriteAction::Finishing) {
            announcer.end(true);  // the last track is done before the session closes
        } else if (tracks > 0 &&
                   (s == BURN_DRIVE_WRITING || s == BURN_DRIVE_WRITING_PREGAP || s == BURN_DRIVE_CLOSING_TRACK)) {
            announcer.seen(p.track + 1);
        }
        // After a cancel the sink is not asked again, but polling goes on until the drive is idle.
        if (!cancelled && !events.progress(w)) {
            drive.cancel();
            cancelled = true;
        }
        drive.pause();
    }
    // A cancelled write never counts as written well, so the open track is closed through
    // end(false) and the result is E_CANCELLED rather than a general failure.
    const bool wroteWell = !cancelled && drive.wroteWell();
    if (tracks > 0) announcer.end(wroteWell);
    if (cancelled) return DISCWRITER_E_CANCELLED;
    return wroteWell ? DISCWRITER_S_OK : failWith(DISCWRITER_E_FAIL, "the recorder did not write the disc");
}

// Seeks to the WAV's data chunk so the first read returns audio. On an open, seek or allocation
// failure the descriptor is closed and null returned.
burn_source* audioSource(const AudioTrack& track) {
    const int fd = ::open(track.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (::lseek(fd, static_cast<off_t>(track.dataOffset), SEEK_SET) < 0) {
        ::close(fd);
        return nullptr;
    }
    burn_source* s = newSource();
    if (s == nullptr) {
        ::close(fd);
        return nullptr;
    }
    auto* a = new AudioData;
    a->fd = fd;
    a->audioLeft = track.dataBytes;
    a->total = a->left = track.sectors() * DISCWRITER_SECTOR_BYTES;
    // The caller holds the single reference; BurnDisc::add drops it after handing the source to
    // the track.
    s->refcount = 1;
    s->read = readAudio;
    s->get_size = audioSize;
    s->set_size = setAudioSize;
    s->free_data = freeAudio;
    s->data = a;
    return s;
}

BurnDisc::BurnDisc() : disc_(burn_disc_create()), session_(burn_session_create()) {
    burn_disc_add_session(disc_, session_, BURN_POS_END);
}

// Freeing the disc frees its tracks and their sources; each source closes its own file.
BurnDisc::~BurnDisc() {
    burn_session_free(session_);
    burn_disc_free(disc_);
}

bool BurnDisc::addAudio(const AudioTrack& track, int mode, int pregap) {
    return add(audioSource(track), mode, 0, pregap);
}

// A null source, such as one from a failed audioSource, adds nothing. The local references to
// track and source are dropped on every path, leaving the session's to keep them alive when both
// calls succeeded.
bool BurnDisc::add(burn_source* source, int mode, int pad, int pregap) {
    if (source == nullptr) return false;
    burn_track* track = burn_track_create();
    burn_track_define_data(track, 0, 0, pad, mode);
    if (pregap > 0) burn_track_set_pregap_size(track, pregap, 0);
    const bool ok = burn_track_set_source(track, source) == BURN_SOURCE_OK &&
                    burn_session_add_track(session_, track, BURN_POS_END) != 0;
    burn_source_free(source);
    burn_track_free(track);
    return ok;
}

// Takes its own reference to the image, which the destructor gives back, so the caller may free
// theirs.
VerifyingSource::VerifyingSource(burn_source* image)
    : image_(image), digest_(kFnvOffset), ring_(static_cast<std::size_t>(kEndBlocks) * kBlock) {
    ++image_->refcount;
}

VerifyingSource::~VerifyingSource() {
    if (wrapper_ != nullptr) burn_source_free(wrapper_);
    burn_source_free(image_);
}

// The wrapper is made on the first call with one reference held by this object, and each call adds
// one for the caller. Its callbacks reach back here through data, so this object must outlive
// every use of the wrapper.
burn_source* VerifyingSource::source() {
    if (wrapper_ == nullptr) {
        wrapper_ = newSource();
        if (wrapper_ == nullptr) return nullptr;
        wrapper_->refcount = 1;
        wrapper_->read = readThrough;
        wrapper_->get_size = sizeOf;
        wrapper_->set_size = setSize;
        wrapper_->free_data = freeWrapper;
        wrapper_->data = this;
    }
    ++wrapper_->refcount;
    return wrapper_;
}

int VerifyingSource::readThrough(burn_source* self, unsigned char* buffer, int size) {
    auto* v = static_cast<VerifyingSource*>(self->data);
    const int got = readImage(v->image_, buffer, size);
    if (got > 0) v->take(buffer, got);
    return got;
}

off_t VerifyingSource::sizeOf(burn_source* self) {
    burn_source* image = static_cast<VerifyingSource*>(self->data)->image_;
    return image->get_size(image);
}

int VerifyingSource::setSize(burn_source* self, off_t size) {
    burn_source* image = static_cast<VerifyingSource*>(self->data)->image_;
    return image->set_size != nullptr ? image->set_size(image, size) : 0;
}

// The wrapper's data is the VerifyingSource itself, which outlives the write.
void VerifyingSource::freeWrapper(burn_source* self) { self->data = nullptr; }

// head_ keeps the first ring-size bytes ever read. The ring keeps the latest ring-size bytes,
// written at ringEnd_ modulo its size. With a 32768-byte ring, ringEnd_ 30000 and 5000 new bytes,
// 2768 go to the end and 2232 wrap to the start. A piece larger than the ring keeps only its last
// 32768 bytes.
void VerifyingSource::take(const unsigned char* data, int size) {
    const auto n = static_cast<std::size_t>(size);
    digest_ = fnv(digest_, data, n);
    const std::size_t headRoom = ring_.size() - std::min(head_.size(), ring_.size());
    head_.insert(head_.end(), data, data + std::min(n, headRoom));
    // Only the last ring's worth of this piece can stay in the ring.
    const std::size_t keep = std::min(n, ring_.size());
    const unsigned char* from = data + (n - keep);
    std::size_t at = static_cast<std::size_t>((ringEnd_ + static_cast<std::int64_t>(n - keep)) %
                                              static_cast<std::int64_t>(ring_.size()));
    for (std::size_t done = 0; done < keep;) {
        const std::size_t part = std::min(keep - done, ring_.size() - at);
        std::memcpy(ring_.data() + at, from + done, part);
        done += part;
        at = 0;
    }
    ringEnd_ += size;
    bytes_ += size;
}

// Unrolls the ring oldest first: the last min(ringEnd_, ring size) bytes, read from ringEnd_ - n
// onward modulo the size.
std::vector<unsigned char> VerifyingSource::tail() const {
    const auto size = static_cast<std::int64_t>(ring_.size());
    const std::int64_t n = std::min(ringEnd_, size);
    std::vector<unsigned char> out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = ringEnd_ - n; i < ringEnd_; ++i) out.push_back(ring_[static_cast<std::size_t>(i % size)]);
    return out;
}

// Nothing is checked for level None or for no blocks. The byte count must match the blocks
// exactly, which also ensures head_ and the tail hold every end block compared below.
HResult VerifyingSource::verify(Verification level, std::int64_t blocks, const BlockReader& read) const {
    if (level == Verification::None || blocks <= 0) return DISCWRITER_S_OK;
    const auto failed = [](const std::string& why) { return failWith(DISCWRITER_E_VERIFY_FAILED, "the written disc " + why); };
    if (bytes_ != blocks * kBlock) return failed("was not written completely");
    constexpr int kPiece = 32;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(kPiece) * kBlock);
    if (level == Verification::Full) {
        std::uint64_t h = kFnvOffset;
        // Reads 32 blocks at a time with a shorter last piece, so 70 blocks read as 32, 32 and 6.
        // They are hashed in order, to match the digest of the written stream.
        for (std::int64_t lba = 0; lba < blocks; lba += kPiece) {
            const int n = static_cast<int>(std::min<std::int64_t>(kPiece, blocks - lba));
            if (!read(lba, n, buffer.data())) return failed("cannot be read back at block " + std::to_string(lba));
            h = fnv(h, buffer.data(), static_cast<std::size_t>(n) * kBlock);
        }
        return h == digest_ ? DISCWRITER_S_OK : failed("does not read back as it was written");
    }
    // Quick mode compares up to 16 blocks at each end. An image of 10 blocks compares all 10
    // against the head and the same 10 against the tail.
    const int ends = static_cast<int>(std::min<std::int64_t>(kEndBlocks, blocks));
    const std::vector<unsigned char> last = tail();
    const auto endBytes = static_cast<std::size_t>(ends) * kBlock;
    if (!read(0, ends, buffer.data())) return failed("cannot be read back at its start");
    if (std::memcmp(buffer.data(), head_.data(), endBytes) != 0) return failed("does not read back as it was written");
    if (!read(blocks - ends, ends, buffer.data())) return failed("cannot be read back at its end");
    if (std::memcmp(buffer.data(), last.data() + (last.size() - endBytes), endBytes) != 0)
        return failed("does not read back as it was written");
    return DISCWRITER_S_OK;
}

}  // namespace discwriter::burnparts
