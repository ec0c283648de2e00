// The encoder settings record: records laid out by hand at the offsets the
// Windows system writes read to the right settings and are written back byte
// for byte; damaged records never crash the reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qvp3_project/mp3_config.h"
#include "qvp3_project/project.h"

namespace qvp3 {
namespace {

// A record built byte by byte, independent of the reader's field table.
class RecordBytes {
public:
    // Each writer returns the builder so that fields chain; offsets are byte offsets into the
    // record.
    RecordBytes& u32(std::size_t offset, std::uint32_t v) { return put(offset, v, 4); }
    RecordBytes& u16(std::size_t offset, std::uint16_t v) { return put(offset, v, 2); }
    RecordBytes& u8(std::size_t offset, std::uint8_t v) { return put(offset, v, 1); }
    const Mp3Config& bytes() const { return bytes_; }

private:
    RecordBytes& put(std::size_t offset, std::uint32_t v, std::size_t size) {
        // Little-endian, low byte first: u16(9, 56) sets byte 9 to 56 and byte 10 to 0.
        for (std::size_t i = 0; i < size; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return *this;
    }
    // Value-initialised, so every byte no call writes is zero.
    Mp3Config bytes_{};
};

// The LAME member with the fields every record of the Windows program has.
RecordBytes lameRecord(std::uint32_t mode, std::uint32_t bitrate, std::uint32_t vbr, std::uint32_t vbrQuality) {
    // Offsets 8 and 12 hold the struct size 331 and sample rate 44100 that every case reads back;
    // mode, bit rate, VBR and its quality go to 20, 24, 68 and 72, and the remaining words are
    // shared by every case.
    RecordBytes r;
    r.u32(0, 256).u32(4, 1).u32(8, 331).u32(12, 44100).u32(16, 0).u32(20, mode).u32(24, bitrate).u32(28, 320);
    r.u32(32, 0xFFFFFFFFu).u32(36, 1).u32(48, 1).u32(56, 1).u32(60, 1).u32(64, 1).u32(68, vbr).u32(72, vbrQuality);
    return r;
}

TEST(Mp3Config, HandMadeRecordsReadToTheirSettingsAndWriteBackIdentically) {
    struct Case {
        const char* name;
        Mp3Config bytes;
        std::int32_t mode;
        std::uint32_t bitrate;
        std::int32_t vbr;
        std::int32_t vbrQuality;
        std::uint16_t quality;
    };
    // Each case builds its bytes and lists the settings the reader must find; the last check
    // writes the parsed record back and demands the very bytes it came from, including bytes a
    // case set outside the known fields.
    const Case cases[] = {
        {"CBR 128 joint stereo", lameRecord(1, 128, 0, 5).bytes(), 1, 128, 0, 5, 0},
        {"VBR quality 2", lameRecord(1, 96, 1, 2).u32(80, 3).bytes(), 1, 96, 1, 2, 0},
        {"mono 64, quality 2 set", lameRecord(3, 64, 0, 5).u16(92, 0xFD02).bytes(), 3, 64, 0, 5, 0xFD02},
        {"reserved bytes kept", lameRecord(0, 192, 0, 5).u8(200, 0xAB).u8(330, 0x7F).bytes(), 0, 192, 0, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BE_CONFIG config = beReadConfig(c.bytes);
        EXPECT_EQ(config.dwConfig, BE_CONFIG_LAME);
        EXPECT_EQ(config.LHV1.dwStructSize, 331u);
        EXPECT_EQ(config.LHV1.dwSampleRate, 44100u);
        EXPECT_EQ(config.LHV1.nMode, c.mode);
        EXPECT_EQ(config.LHV1.dwBitrate, c.bitrate);
        EXPECT_EQ(config.LHV1.dwMaxBitrate, 320u);
        EXPECT_EQ(config.LHV1.nPreset, LQP_NOPRESET);
        EXPECT_EQ(config.LHV1.bCRC, 0);
        EXPECT_EQ(config.LHV1.bCopyright, 1);
        EXPECT_EQ(config.LHV1.bEnableVBR, c.vbr);
        EXPECT_EQ(config.LHV1.nVBRQuality, c.vbrQuality);
        EXPECT_EQ(config.LHV1.nQuality, c.quality);
        EXPECT_EQ(beWriteConfig(config), c.bytes);
    }
}

TEST(Mp3Config, PlainMp3MemberSharesTheUnionAndKeepsTheBytesBehindIt) {
    RecordBytes r;
    // The plain member is packed: rate at 4, mode byte at 8, 16-bit bit rate at 9 and four 32-bit
    // flags from 11 on, with no padding between them; byte 100 lies past it.
    r.u32(0, 0).u32(4, 22050).u8(8, 3).u16(9, 56).u32(11, 0).u32(15, 1).u32(19, 0).u32(23, 1).u8(100, 9);
    BE_CONFIG config = beReadConfig(r.bytes());
    EXPECT_EQ(config.mp3, (BE_CONFIG_FORMAT_MP3{22050, 3, 56, 0, 1, 0, 1}));
    EXPECT_EQ(beWriteConfig(config), r.bytes());

    // 320 is 0x0140, so the low byte 0x40 lands at 9 and 0x01 at 10.
    config.mp3.wBitrate = 320;
    const Mp3Config changed = beWriteConfig(config);
    EXPECT_EQ(changed[9], 0x40);
    EXPECT_EQ(changed[10], 0x01);
    EXPECT_EQ(changed[100], 9) << "bytes the plain member does not use stay";
}

// The panel edits the LAME form only: a plain record becomes one with the
// same rate, mode, bit rate and flags, encoded as the plain one was.
TEST(Mp3Config, PlainRecordsTurnIntoTheLameFormWithTheirSettings) {
    struct Case {
        const char* name;
        BE_CONFIG_FORMAT_MP3 plain;
        std::uint32_t mpegVersion;
    };
    const Case cases[] = {
        {"the plain defaults", {44100, 0, 128, 1, 0, 1, 1}, MPEG1},
        {"mono 192 with CRC", {48000, 3, 192, 0, 1, 0, 1}, MPEG1},
        {"22.05 kHz dual channel 56", {22050, 2, 56, 1, 1, 1, 0}, MPEG2},
        {"the input's rate", {0, 1, 320, 0, 0, 0, 0}, MPEG1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordBytes r;
        // The plain record is laid out as in the test above from the case's own values, plus a
        // stray byte at 100 that the conversion must not take over.
        r.u32(0, 0).u32(4, c.plain.dwSampleRate).u8(8, c.plain.byMode).u16(9, c.plain.wBitrate);
        r.u32(11, static_cast<std::uint32_t>(c.plain.bPrivate)).u32(15, static_cast<std::uint32_t>(c.plain.bCRC));
        r.u32(19, static_cast<std::uint32_t>(c.plain.bCopyright));
        r.u32(23, static_cast<std::uint32_t>(c.plain.bOriginal)).u8(100, 9);
        BE_CONFIG config = beReadConfig(r.bytes());
        ASSERT_EQ(config.mp3, c.plain);
        // Conversion reports true for each plain case, and false for the LAME and foreign records
        // further down.
        ASSERT_TRUE(beToLameConfig(config));
        EXPECT_EQ(config.dwConfig, BE_CONFIG_LAME);
        const BE_CONFIG_FORMAT_LHV1& l = config.LHV1;
        EXPECT_EQ(l.dwStructVersion, 1u);
        EXPECT_EQ(l.dwStructSize, 331u);
        EXPECT_EQ(l.dwSampleRate, c.plain.dwSampleRate);
        EXPECT_EQ(l.dwReSampleRate, 0u);
        EXPECT_EQ(l.nMode, c.plain.byMode);
        EXPECT_EQ(l.dwBitrate, c.plain.wBitrate);
        // The cases show the MPEG version following the rate: 22050 gives MPEG2, while 44100,
        // 48000 and 0 give MPEG1.
        EXPECT_EQ(l.dwMpegVersion, c.mpegVersion);
        EXPECT_EQ(l.bPrivate, c.plain.bPrivate);
        EXPECT_EQ(l.bCRC, c.plain.bCRC);
        EXPECT_EQ(l.bCopyright, c.plain.bCopyright);
        EXPECT_EQ(l.bOriginal, c.plain.bOriginal);
        EXPECT_EQ(l.bEnableVBR, 0) << "the plain form has a constant bit rate";
        EXPECT_EQ(l.nPreset, LQP_NOPRESET);
        EXPECT_EQ(l.bNoRes, 0);
        // 100 - 94 indexes the reserved byte that overlaps record byte 100, where the plain record
        // held 9.
        EXPECT_EQ(l.btReserved[100 - 94], 0) << "the plain form's leftovers are not LAME settings";
        // Written and read back, the record is the same: a project keeps it.
        EXPECT_EQ(beReadConfig(beWriteConfig(config)), config);
    }

    // The LAME defaults serve as a record already in the LAME form.
    BE_CONFIG lame;
    cnvDefaultMp3Config(lame);
    const BE_CONFIG before = lame;
    EXPECT_FALSE(beToLameConfig(lame));
    EXPECT_EQ(lame, before) << "a LAME record stays as it is";
    BE_CONFIG other;
    other.dwConfig = 2;
    other.mp3.wBitrate = 7;
    EXPECT_FALSE(beToLameConfig(other));
    EXPECT_EQ(other.dwConfig, 2u) << "another encoder's record is not taken for a plain one";
}

TEST(Mp3Config, DefaultsFollowTheFirstField) {
    RecordBytes lame = lameRecord(1, 128, 1, 5);
    lame.u32(32, 0).u32(84, 1);  // normal quality preset, no bit reservoir
    // The defaults depend on dwConfig, so it is set before cnvDefaultMp3Config runs; a type the
    // defaults do not know keeps its members.
    BE_CONFIG config;
    config.dwConfig = BE_CONFIG_LAME;
    cnvDefaultMp3Config(config);
    EXPECT_EQ(beWriteConfig(config), lame.bytes());

    BE_CONFIG plain;
    plain.dwConfig = BE_CONFIG_MP3;
    cnvDefaultMp3Config(plain);
    EXPECT_EQ(plain.mp3, (BE_CONFIG_FORMAT_MP3{44100, 0, 128, 1, 0, 1, 1}));

    BE_CONFIG other;
    other.dwConfig = 2;
    other.LHV1.dwBitrate = 7;
    cnvDefaultMp3Config(other);
    EXPECT_EQ(other.LHV1.dwBitrate, 7u) << "another encoder's member is left alone";

    Project project;
    EXPECT_EQ(project.mp3Config, lame.bytes()) << "a new project starts with the defaults";
}

TEST(Mp3Config, DamagedRecordsNeverCrashTheReader) {
    const Mp3Config good = lameRecord(1, 128, 1, 5).bytes();
    // Sizes 0, 4, 330 and 332 are each refused, and the two-argument reader then leaves config as
    // it was.
    for (const std::size_t size : {std::size_t{0}, std::size_t{4}, std::size_t{330}, std::size_t{332}}) {
        std::vector<std::uint8_t> bytes(size, 0x5A);
        BE_CONFIG config;
        config.LHV1.dwBitrate = 99;
        EXPECT_FALSE(beReadConfig(bytes, config)) << size << " bytes";
        EXPECT_EQ(config.LHV1.dwBitrate, 99u) << "a refused record changes nothing";
    }
    // A fixed seed keeps the 500 rounds the same on every run.
    std::mt19937 random(331);
    for (int round = 0; round < 500; ++round) {
        Mp3Config bytes = good;
        // One to eight bytes get random values, possibly the same byte twice; whatever the reader
        // makes of them, writing must reproduce the damaged bytes exactly.
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        EXPECT_EQ(beWriteConfig(beReadConfig(bytes)), bytes) << "round " << round;
    }
}

}  // namespace
}  // namespace qvp3
