/*
 * Reads an audio track off a disc into a WAV file. ripTrack asks the drive for the track's start
 * and length and opens a WaveWriter sized for that length. It then reads the track in pieces of
 * kSectorsPerRead sectors through readSectors, appending each piece to the file. Along the way it
 * posts start, total, progress and end messages to the client. A cancel or any read or write
 * failure discards the partial file, so the end message follows only a committed file.
 */
#include "ripping.h"

#include <vector>

#include "discwriter/discwriter.h"
#include "library_state.h"
#include "mmc.h"
#include "wave_file.h"

namespace discwriter {

namespace {
// One READ CD per piece; ripTrack's reusable buffer holds exactly this many sectors.
constexpr int kSectorsPerRead = 26;
}

HResult readSectors(Recorder& rec, std::uint8_t* buffer, std::size_t bytes, int lba, int count) {
    // The buffer must hold count whole sectors; a null buffer, a negative count or one above
    // 0xFFFFFF is refused before any command reaches the drive.
    if (buffer == nullptr || count < 0 || count > 0xFFFFFF ||
        bytes < static_cast<std::size_t>(count) * DISCWRITER_SECTOR_BYTES)
        return DISCWRITER_E_INSUFFICIENT_BUFFER;
    const HResult hr = readCd(rec, static_cast<std::uint32_t>(lba), count, buffer, bytes);
    // Every non-OK result of readCd collapses to DISCWRITER_E_FAIL, so callers cannot tell its
    // causes apart.
    return hr == DISCWRITER_S_OK ? DISCWRITER_S_OK : DISCWRITER_E_FAIL;
}

HResult ripTrack(Recorder& rec, int track, const std::filesystem::path& path, const std::atomic<bool>& cancel) {
    std::vector<std::uint8_t> info;
    if (trackInformation(rec, track, info) != DISCWRITER_S_OK) return DISCWRITER_E_RIP_TRACK_INFO;
    const int start = static_cast<int>(be32(&info[8]));
    const int length = static_cast<int>(be32(&info[24]));
    // Rejects negative values and any track whose byte size exceeds 0xFFFFFF00, so the 32-bit size
    // given to wav.open below cannot overflow.
    if (start < 0 || length < 0 || static_cast<std::uint64_t>(length) * DISCWRITER_SECTOR_BYTES > 0xFFFFFF00u)
        return DISCWRITER_E_RIP_TRACK_INFO;
    WaveWriter wav(path);
    if (!wav.open(static_cast<std::uint32_t>(length) * DISCWRITER_SECTOR_BYTES))
        return failWith(DISCWRITER_E_FAIL, "\"" + path.string() + "\" cannot be created: " + wav.error());
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kSectorsPerRead) * DISCWRITER_SECTOR_BYTES);
    postToClient(DISCWRITER_WM_CD_READ_START, static_cast<platform::WParam>(track), 0);
    postToClient(DISCWRITER_WM_CD_READ_TOTAL, static_cast<platform::WParam>(length), 0);
    HResult hr = DISCWRITER_S_OK;
    // Cancel is checked before each piece, and the last piece is shorter: a 60-sector track reads
    // 26, 26, then 8 sectors, and progress reports 26, 52, 60.
    for (int done = 0; done < length && hr == DISCWRITER_S_OK;) {
        if (cancel.load()) {
            hr = DISCWRITER_E_UNEXPECTED;
            break;
        }
        const int n = std::min(kSectorsPerRead, length - done);
        const std::size_t bytes = static_cast<std::size_t>(n) * DISCWRITER_SECTOR_BYTES;
        hr = readSectors(rec, buffer.data(), bytes, start + done, n);
        if (hr == DISCWRITER_S_OK && !wav.write(buffer.data(), bytes)) hr = DISCWRITER_E_FAIL;
        if (hr != DISCWRITER_S_OK) break;
        done += n;
        postToClient(DISCWRITER_WM_CD_READ_PROGRESS, static_cast<platform::WParam>(done), 0);
    }
    if (hr == DISCWRITER_S_OK && !wav.commit()) hr = failWith(DISCWRITER_E_FAIL, wav.error());
    // Any failure, a cancel included, discards the partial WAV file and skips the end message.
    if (hr != DISCWRITER_S_OK) {
        wav.discard();
        return hr;
    }
    postToClient(DISCWRITER_WM_CD_READ_END, static_cast<platform::WParam>(track), 0);
    return DISCWRITER_S_OK;
}

}  // namespace discwriter
