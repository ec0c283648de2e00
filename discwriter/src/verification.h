// Verifying a written disc: the written audio tracks are read back and compared
// with their WAV files, on every recorder through its raw commands (READ CD).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "recorder.h"

namespace discwriter {

enum class Verification { None, Quick, Full };
// The library's verification setting: -1 none, 0 full, anything else quick.
Verification verificationOf(int level);

// A quick verification compares this many sectors (one second) at the start
// and at the end of every track.
inline constexpr int kQuickVerifySectors = 75;
// How far a drive may read audio early or late (its read and write offsets
// together), in bytes: five sectors, more than any drive is known to need.
inline constexpr std::int64_t kMaxReadShiftBytes = 5 * 2352;

// Where a written track lies on the disc: its first sector (INDEX 01) and its length.
struct WrittenTrack {
    std::int64_t start = 0;
    std::int64_t length = 0;
};

// Reads `count` CD-audio sectors from `lba` into `buffer` (count * 2352 bytes).
using SectorReader = std::function<bool(std::int64_t lba, int count, unsigned char* buffer)>;
// Called as the comparison goes on (sectors compared, sectors to compare);
// false stops it as cancelled.
using VerifyProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// Compares the written tracks with their WAV files as they were written: the
// data chunk, then silence to whole sectors and to at least 4 seconds. Full
// compares every sector, quick the first and last second of every track. A
// drive reads audio a few samples early or late; that shift is found once, at
// the first sound of the disc, and must then hold for every sector. S_OK,
// DISCWRITER_E_VERIFY_FAILED with the library's text naming the track, or
// DISCWRITER_E_CANCELLED.
HResult verifyAudio(const std::vector<AudioTrack>& tracks, const std::vector<WrittenTrack>& written,
                    Verification level, const SectorReader& read, const VerifyProgress& progress);

// After a track-at-once write: the last tracks.size() tracks of the disc in
// the recorder, found through READ DISC and TRACK INFORMATION and read with
// READ CD, verified as above. `events` gets the verifying progress (and
// cancels through it).
HResult verifyWrittenAudio(Recorder& rec, const std::vector<AudioTrack>& tracks, Verification level,
                           WriteEvents& events);

}  // namespace discwriter
