/*
 * Checks a written audio disc against the WAV files it was written from. verifyWrittenAudio waits
 * for the drive to settle, reads the last tracks' starts and lengths, and passes a READ CD sector
 * reader to AudioVerifier. The verifier picks ranges per track: whole tracks, or in quick mode
 * only the head and tail. It first finds a byte shift between disc and files at the first sound,
 * then compares every range at that shift in pieces of kPieceSectors, reporting progress to the
 * sink. Any mismatch, short track or unreadable sector ends in DISCWRITER_E_VERIFY_FAILED with a
 * message naming the track and time.
 */
#include "verification.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "discwriter/discwriter.h"
#include "library_state.h"
#include "mmc.h"
#include "ripping.h"

namespace discwriter {
namespace {

constexpr std::int64_t kSector = DISCWRITER_SECTOR_BYTES;
constexpr std::int64_t kFrame = 4;      // one stereo sample of 16 bits
constexpr int kPieceSectors = 26;       // one READ CD, as ripping reads
constexpr int kProbeSectors = 8;        // the sound the shift is found by
constexpr int kProgressSectors = 750;   // the sink hears of every 10 seconds compared

// Every message starts with "the written disc", so callers supply only the rest of the sentence.
HResult failed(const std::string& why) { return failWith(DISCWRITER_E_VERIFY_FAILED, "the written disc " + why); }

std::string trackText(std::size_t index) { return "track " + std::to_string(index + 1); }

// "1:05" for a position in sectors.
std::string timeText(std::int64_t sectors) {
    // For example, 4875 sectors is 65 seconds, printed "1:05".
    const std::int64_t seconds = sectors / 75;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

// The bytes of a track as they were written: its WAV file's data chunk, then silence.
class WrittenAudio {
public:
    // Holds a reference to the track, so the track must outlive the reader.
    explicit WrittenAudio(const AudioTrack& track) : track_(track), in_(track.path, std::ios::binary) {}
    bool open() const { return in_.is_open(); }
    std::int64_t size() const { return static_cast<std::int64_t>(track_.sectors()) * kSector; }
    // Bytes [offset, offset + n) of the track.
    bool read(std::int64_t offset, std::size_t n, unsigned char* out) {
        // The output is zeroed first, so any part past the WAV data reads as silence, matching the
        // padding written to the disc. For example, dataBytes 1000, offset 900 and n 400 read 100
        // bytes and leave 300 zeros.
        std::fill(out, out + n, 0);
        const auto data = static_cast<std::int64_t>(track_.dataBytes);
        if (offset >= data) return true;
        const auto audio = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), data - offset));
        // Stream state from an earlier read is cleared before seeking.
        in_.clear();
        if (!in_.seekg(static_cast<std::streamoff>(track_.dataOffset + static_cast<std::uint64_t>(offset)))) return false;
        in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(audio));
        // Only a bad stream counts as failure; a short read leaves the rest of out as zeros.
        return !in_.bad();
    }

private:
    const AudioTrack& track_;
    std::ifstream in_;
};

// The disc's readable bytes [0, end), read by whole sectors.
class DiscBytes {
public:
    // Holds a reference to the reader, which must outlive this object.
    DiscBytes(const SectorReader& read, std::int64_t end) : read_(read), end_(end) {}
    std::int64_t end() const { return end_; }
    // Bytes [lo, hi) (inside [0, end)) into out; false names the sector that could not be read.
    bool read(std::int64_t lo, std::int64_t hi, std::vector<unsigned char>& out, std::int64_t& failedLba) {
        // Widens the byte range to whole sectors: first is the sector holding lo, and last is one
        // past the sector holding hi - 1.
        const std::int64_t first = lo / kSector;
        const std::int64_t last = (hi + kSector - 1) / kSector;
        sectors_.resize(static_cast<std::size_t>((last - first) * kSector));
        for (std::int64_t lba = first; lba < last;) {
            // Pieces of up to kPieceSectors + 1 sectors.
            const int n = static_cast<int>(std::min<std::int64_t>(kPieceSectors + 1, last - lba));
            // A failed piece is retried sector by sector; if every single read succeeds, the piece
            // counts as read.
            if (!read_(lba, n, sectors_.data() + (lba - first) * kSector)) {
                // Sector by sector, to name the one the drive cannot read.
                for (std::int64_t s = lba; s < lba + n; ++s) {
                    if (!read_(s, 1, sectors_.data() + (s - first) * kSector)) {
                        failedLba = s;
                        return false;
                    }
                }
            }
            lba += n;
        }
        // Only [lo, hi) is copied out, skipping the part of the first sector before lo.
        const auto* from = sectors_.data() + (lo - first * kSector);
        out.assign(from, from + (hi - lo));
        return true;
    }

private:
    const SectorReader& read_;
    std::int64_t end_;
    std::vector<unsigned char> sectors_;
};

bool silent(const std::vector<unsigned char>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

// The shifts to try, nearest first: 0, +4, -4, +8, ...
std::int64_t candidate(std::int64_t k) { return (k % 2 == 1 ? 1 : -1) * ((k + 1) / 2) * kFrame; }

// Holds references to tracks, written and progress, so it must not outlive them; written_[t] gives
// the disc's start and length, in sectors, for tracks_[t].
class AudioVerifier {
public:
    AudioVerifier(const std::vector<AudioTrack>& tracks, const std::vector<WrittenTrack>& written,
                  const SectorReader& read, const VerifyProgress& progress)
        : tracks_(tracks), written_(written), progress_(progress), disc_(read, discEnd(written)) {}

    HResult run(Verification level) {
        // Extra tracks on the disc are ignored; fewer tracks than files is a failure.
        if (written_.size() < tracks_.size()) return failed("holds fewer tracks than were written");
        std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> ranges(tracks_.size());
        for (std::size_t t = 0; t < tracks_.size(); ++t) {
            const auto sectors = static_cast<std::int64_t>(tracks_[t].sectors());
            // A disc track shorter than its file fails at once; a longer one passes, and its extra
            // sectors are never compared.
            if (written_[t].length < sectors) return failed("is shorter than its file in " + trackText(t));
            // Quick mode checks kQuickVerifySectors at each end; a track of at most twice that is
            // compared whole, so the two ranges never overlap.
            if (level == Verification::Full || sectors <= 2 * kQuickVerifySectors) {
                ranges[t].emplace_back(0, sectors);
            } else {
                ranges[t].emplace_back(0, kQuickVerifySectors);
                ranges[t].emplace_back(sectors - kQuickVerifySectors, sectors);
            }
            for (const auto& [from, to] : ranges[t]) total_ += to - from;
        }
        // A first report with nothing done lets the sink cancel before any reading.
        if (!report()) return DISCWRITER_E_CANCELLED;
        if (const HResult hr = findShift(); hr != DISCWRITER_S_OK) return hr;
        for (std::size_t t = 0; t < tracks_.size(); ++t) {
            WrittenAudio audio(tracks_[t]);
            if (!audio.open()) return unreadableFile(t);
            for (const auto& [from, to] : ranges[t]) {
                for (std::int64_t s = from; s < to; s += kPieceSectors) {
                    const std::int64_t n = std::min<std::int64_t>(kPieceSectors, to - s);
                    if (const HResult hr = compare(t, audio, s * kSector, n * kSector); hr != DISCWRITER_S_OK) return hr;
                    if (!advance(n)) return DISCWRITER_E_CANCELLED;
                }
            }
        }
        return DISCWRITER_S_OK;
    }

private:
    // The readable end is the furthest byte any track reaches.
    static std::int64_t discEnd(const std::vector<WrittenTrack>& written) {
        std::int64_t end = 0;
        for (const WrittenTrack& w : written) end = std::max(end, (w.start + w.length) * kSector);
        return end;
    }

    std::int64_t trackStart(std::size_t t) const { return written_[t].start * kSector; }

    // The shift is found at the first sound that lies far enough inside the
    // readable disc for every shift to be tried; a silent disc needs none.
    HResult findShift() {
        const std::int64_t size = kProbeSectors * kSector;
        std::vector<unsigned char> expected(static_cast<std::size_t>(size));
        std::vector<unsigned char> disc;
        for (std::size_t t = 0; t < tracks_.size(); ++t) {
            WrittenAudio audio(tracks_[t]);
            if (!audio.open()) return unreadableFile(t);
            // Steps through each track in kProbeSectors windows; the first window that is not
            // silent and whose padded range lies inside the disc decides the shift.
            for (std::int64_t at = 0; at + size <= audio.size(); at += size) {
                // The disc is read kMaxReadShiftBytes on either side of the window, so every
                // candidate offset stays inside the bytes read.
                const std::int64_t lo = trackStart(t) + at - kMaxReadShiftBytes;
                const std::int64_t hi = trackStart(t) + at + size + kMaxReadShiftBytes;
                if (lo < 0 || hi > disc_.end()) continue;
                if (!audio.read(at, expected.size(), expected.data())) return unreadableFile(t);
                if (silent(expected)) continue;
                std::int64_t failedLba = 0;
                if (!disc_.read(lo, hi, disc, failedLba)) return unreadable(failedLba);
                // candidate turns k into 0, +4, -4, +8 and so on, so the smallest matching shift
                // wins; the expected window sits at kMaxReadShiftBytes + d in the bytes read.
                for (std::int64_t k = 0; k <= 2 * kMaxReadShiftBytes / kFrame; ++k) {
                    const std::int64_t d = candidate(k);
                    if (std::memcmp(disc.data() + kMaxReadShiftBytes + d, expected.data(), expected.size()) == 0) {
                        shift_ = d;
                        return DISCWRITER_S_OK;
                    }
                }
                // If no shift matches at the first usable sound, verification fails there instead
                // of trying later windows.
                return differs(t, at / kSector);
            }
        }
        // If every window is silent or out of reach, the comparison uses no shift.
        shift_ = 0;
        return DISCWRITER_S_OK;
    }

    // Bytes [at, at + n) of track t against the disc; what of them the drive
    // cannot reach (before the disc's first or after its last sector) is left out.
    HResult compare(std::size_t t, WrittenAudio& audio, std::int64_t at, std::int64_t n) {
        // Clamped to the disc: a shift of -4 at the very start of a track at sector 0 gives lo -4,
        // which becomes 0, and offset below then skips the file's first 4 bytes.
        const std::int64_t lo = std::max<std::int64_t>(0, trackStart(t) + at + shift_);
        const std::int64_t hi = std::min(disc_.end(), trackStart(t) + at + n + shift_);
        if (lo >= hi) return DISCWRITER_S_OK;
        const std::int64_t offset = lo - trackStart(t) - shift_;
        expected_.resize(static_cast<std::size_t>(hi - lo));
        if (!audio.read(offset, expected_.size(), expected_.data())) return unreadableFile(t);
        std::int64_t failedLba = 0;
        if (!disc_.read(lo, hi, discBytes_, failedLba)) return unreadable(failedLba);
        const auto mismatch = std::mismatch(expected_.begin(), expected_.end(), discBytes_.begin());
        if (mismatch.first == expected_.end()) return DISCWRITER_S_OK;
        // The reported sector is counted within the file, not on the disc, and holds the first
        // differing byte.
        return differs(t, (offset + (mismatch.first - expected_.begin())) / kSector);
    }

    HResult differs(std::size_t t, std::int64_t sector) {
        return failed("does not read back as it was written: " + trackText(t) + " differs at " + timeText(sector));
    }
    HResult unreadable(std::int64_t lba) { return failed("cannot be read back at sector " + std::to_string(lba)); }
    HResult unreadableFile(std::size_t t) {
        return failed("cannot be compared: \"" + tracks_[t].path.string() + "\" cannot be read");
    }

    bool report() { return !progress_ || progress_(done_, total_); }
    // The progress is told every kProgressSectors and at the end.
    bool advance(std::int64_t n) {
        // Reports only when done crosses a multiple of kProgressSectors or reaches the total; for
        // example, going from 728 to 754 crosses 750 and reports.
        const bool step = (done_ + n) / kProgressSectors != done_ / kProgressSectors;
        done_ += n;
        return step || done_ == total_ ? report() : true;
    }

    const std::vector<AudioTrack>& tracks_;
    const std::vector<WrittenTrack>& written_;
    const VerifyProgress& progress_;
    DiscBytes disc_;
    std::int64_t shift_ = 0;
    std::int64_t done_ = 0;
    std::int64_t total_ = 0;
    std::vector<unsigned char> expected_;
    std::vector<unsigned char> discBytes_;
};

// A drive that has just closed a disc takes a moment before it reads it again.
bool waitUntilReadable(Recorder& rec, WriteEvents& events) {
    using namespace std::chrono_literals;
    // Polls every 500 ms for up to 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        // Each round reports Verifying, so a cancel returns false.
        if (!events.progress(WriteProgress{WriteAction::Verifying, 0, 0, 0})) return false;
        const std::uint8_t cdb[6] = {};  // TEST UNIT READY
        Sense sense;
        if (rec.command(cdb, sizeof cdb, Direction::None, nullptr, 0, sense) == DISCWRITER_S_OK) return true;
        // Only these sense codes keep the wait going; any other failure, or too little time left,
        // returns true and leaves the read errors to the verifier.
        const bool settling = (sense.key == 2 && sense.asc == 0x04) || sense.key == 6;
        if (!settling || std::chrono::steady_clock::now() + 500ms > deadline) return true;
        std::this_thread::sleep_for(500ms);
    }
}

}  // namespace

// -1 turns verification off, 0 asks for Full, and every other value gives Quick.
Verification verificationOf(int level) {
    if (level == -1) return Verification::None;
    return level == 0 ? Verification::Full : Verification::Quick;
}

HResult verifyAudio(const std::vector<AudioTrack>& tracks, const std::vector<WrittenTrack>& written,
                    Verification level, const SectorReader& read, const VerifyProgress& progress) {
    if (level == Verification::None || tracks.empty()) return DISCWRITER_S_OK;
    return AudioVerifier(tracks, written, read, progress).run(level);
}

HResult verifyWrittenAudio(Recorder& rec, const std::vector<AudioTrack>& tracks, Verification level,
                           WriteEvents& events) {
    if (level == Verification::None || tracks.empty()) return DISCWRITER_S_OK;
    if (!waitUntilReadable(rec, events)) return DISCWRITER_E_CANCELLED;
    std::vector<std::uint8_t> info;
    if (discInformation(rec, info) != DISCWRITER_S_OK) return failed("cannot be read back: the recorder tells nothing of it");
    // This write's tracks are the last ones of the disc.
    const int last = info[6];
    // For example, a disc of 12 tracks after writing 3 gives first 10; if the disc holds fewer
    // tracks than were written, first drops below 1.
    const int first = last - static_cast<int>(tracks.size()) + 1;
    if (first < 1) return failed("holds fewer tracks than were written");
    std::vector<WrittenTrack> written;
    for (int number = first; number <= last; ++number) {
        if (trackInformation(rec, number, info) != DISCWRITER_S_OK)
            return failed("cannot be read back: the recorder tells nothing of track " + std::to_string(number));
        // Start and length are read from the same offsets ripTrack uses.
        written.push_back(WrittenTrack{static_cast<std::int32_t>(be32(&info[8])), static_cast<std::int32_t>(be32(&info[24]))});
    }
    // Captures rec by reference, so rec must outlive verifyAudio.
    const SectorReader read = [&rec](std::int64_t lba, int count, unsigned char* buffer) {
        return readSectors(rec, buffer, static_cast<std::size_t>(count) * kSector, static_cast<int>(lba), count) ==
               DISCWRITER_S_OK;
    };
    // Progress is in seconds: done rounds down and remaining rounds up.
    const VerifyProgress progress = [&events](std::int64_t done, std::int64_t total) {
        return events.progress(WriteProgress{WriteAction::Verifying, static_cast<int>(done / 75),
                                             static_cast<int>((total - done + 74) / 75), 0});
    };
    return verifyAudio(tracks, written, level, read, progress);
}

}  // namespace discwriter
