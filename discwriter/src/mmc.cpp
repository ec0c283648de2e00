/*
 * Builds MMC command blocks with big-endian fields and sends them through Recorder::command. Reads
 * come back in a zeroed buffer of the requested length. The parsers then trim that buffer to the
 * lengths the drive reports and reject answers too short to hold their fixed fields.
 */
#include "mmc.h"

#include "discwriter/discwriter.h"

namespace discwriter {

HResult readCommand(Recorder& rec, const std::vector<std::uint8_t>& cdb, std::vector<std::uint8_t>& answer,
                    std::size_t length, Sense* sense) {
    // Used when the caller passes no sense, so command always has somewhere to write it.
    Sense local;
    // The buffer is not shrunk to the bytes the drive actually returned, so any tail it did not
    // fill stays zero.
    answer.assign(length, 0);
    return rec.command(cdb.data(), cdb.size(), Direction::Read, answer.data(), answer.size(),
                       sense != nullptr ? *sense : local);
}

HResult modePage(Recorder& rec, std::uint8_t page, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> cdb(10, 0);
    cdb[0] = 0x5A;
    cdb[1] = 0x08;  // no block descriptors
    cdb[2] = page & 0x3F;
    putBe16(&cdb[7], 255);
    std::vector<std::uint8_t> answer;
    const HResult hr = readCommand(rec, cdb, answer, 255);
    if (hr != DISCWRITER_S_OK) return hr;
    // The page starts after the 8-byte header plus the block descriptor length in bytes 6-7. Its
    // low 6 bits must match the requested page code.
    const std::size_t start = 8 + be16(&answer[6]);
    if (start + 2 > answer.size() || (answer[start] & 0x3F) != page) return DISCWRITER_E_FAIL;
    // The page length byte plus its 2 header bytes, capped at the buffer. For example, a
    // descriptor length of 0 and answer[9] of 18 give bytes 8 to 27.
    const std::size_t end = std::min(answer.size(), start + 2 + answer[start + 1]);
    out.assign(answer.begin() + static_cast<std::ptrdiff_t>(start), answer.begin() + static_cast<std::ptrdiff_t>(end));
    return DISCWRITER_S_OK;
}

HResult setModePage(Recorder& rec, const std::vector<std::uint8_t>& page) {
    // An 8-byte zeroed mode header goes in front of the page.
    std::vector<std::uint8_t> data(8, 0);
    data.insert(data.end(), page.begin(), page.end());
    data[8] &= 0x3F;  // the saveable bit is reserved when writing
    std::vector<std::uint8_t> cdb(10, 0);
    cdb[0] = 0x55;
    cdb[1] = 0x10;  // page format
    putBe16(&cdb[7], static_cast<unsigned>(data.size()));
    Sense sense;
    return rec.command(cdb.data(), cdb.size(), Direction::Write, data.data(), data.size(), sense);
}

HResult discInformation(Recorder& rec, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> cdb(10, 0);
    cdb[0] = 0x51;
    putBe16(&cdb[7], 2048);
    const HResult hr = readCommand(rec, cdb, out, 2048);
    if (hr != DISCWRITER_S_OK) return hr;
    // Trims to the data length field plus its own 2 bytes. At least 7 bytes must remain.
    out.resize(std::min<std::size_t>(out.size(), 2 + be16(out.data())));
    return out.size() >= 7 ? DISCWRITER_S_OK : DISCWRITER_E_FAIL;
}

HResult trackInformation(Recorder& rec, int track, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> cdb(10, 0);
    cdb[0] = 0x52;
    cdb[1] = 0x01;  // by track number
    putBe32(&cdb[2], static_cast<std::uint32_t>(track));
    putBe16(&cdb[7], 48);
    const HResult hr = readCommand(rec, cdb, out, 48);
    if (hr != DISCWRITER_S_OK) return hr;
    out.resize(std::min<std::size_t>(out.size(), 2 + be16(out.data())));
    // The same trim as above, but at least 28 bytes must remain.
    return out.size() >= 28 ? DISCWRITER_S_OK : DISCWRITER_E_FAIL;
}

HResult readCd(Recorder& rec, std::uint32_t lba, int count, std::uint8_t* out, std::size_t bytes) {
    std::uint8_t cdb[12] = {0xBE};
    putBe32(cdb + 2, lba);
    // count is sent as a 24-bit big-endian number in bytes 6 to 8, so 16 becomes 00 00 10, and
    // bits above 24 are dropped.
    cdb[6] = static_cast<std::uint8_t>(count >> 16);
    cdb[7] = static_cast<std::uint8_t>(count >> 8);
    cdb[8] = static_cast<std::uint8_t>(count);
    cdb[9] = 0x10;  // user data only
    Sense sense;
    return rec.command(cdb, sizeof cdb, Direction::Read, out, bytes, sense);
}

}  // namespace discwriter
