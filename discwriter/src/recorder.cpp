/*
 * Helpers shared by every recorder: how many sectors an audio track takes, whether a medium suits
 * a mode, whether a write fits, and which media are rewritable.
 */
#include "recorder.h"

#include <algorithm>
#include <string>

#include "discwriter/discwriter.h"
#include "library_state.h"

namespace discwriter {

std::uint64_t AudioTrack::sectors() const {
    // Rounds up to whole sectors, so one byte over counts as a full sector, and never returns less
    // than the minimum track length.
    return std::max<std::uint64_t>((dataBytes + DISCWRITER_SECTOR_BYTES - 1) / DISCWRITER_SECTOR_BYTES,
                                   DISCWRITER_MIN_TRACK_SECTORS);
}

HResult mediumFits(WriteMode mode, int type, bool blank) {
    // Data takes any known type except the read-only ones, while audio takes only CD-R and CD-RW.
    // The blankness test comes after the type test.
    const bool usable = mode == WriteMode::Data
                            ? type != kMediaUnknown && type != kMediaCdRom && type != kMediaDvdRom
                            : type == kMediaCdR || type == kMediaCdRw;
    if (!usable) return DISCWRITER_E_MEDIA_NOT_SUPPORTED;
    return blank ? DISCWRITER_S_OK : DISCWRITER_E_MEDIA_NOT_BLANK;
}

HResult checkRoom(std::int64_t needed, std::int64_t free) {
    if (needed <= free) return DISCWRITER_S_OK;
    // A negative free count shows as 0 in the text.
    return failWith(DISCWRITER_E_DISK_FULL, "the write needs " + std::to_string(needed) +
                                                " sectors, the medium has " + std::to_string(std::max<std::int64_t>(free, 0)) +
                                                " free");
}

bool isRewritableMedium(int type) {
    return type == kMediaCdRw || type == kMediaDvdDashRw || type == kMediaDvdPlusRw || type == kMediaDvdRam;
}

}  // namespace discwriter
