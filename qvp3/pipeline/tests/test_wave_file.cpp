// WAV files: reading the shapes that real programs write (and damage),
// writing through a temporary file, silence, and the renderer's pipe reader.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_pipeline/wave_file.h"
#include "qvp3_pipeline/wave_step.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using platform::testing::readBytes;
using platform::testing::TempFolder;
using platform::testing::writeBytes;

// --- bytes of RIFF files --------------------------------------------------------

std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// Little-endian 32-bit value: the low half goes first, then the high half, each through le16,
// which keeps only the low two bytes of its argument. For example, 0x12345678 gives the bytes 78
// 56 34 12.
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::uint32_t get32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    // Reads the four bytes at `at` as a little-endian value, starting from the highest byte (index
    // 3) so that each shift moves the earlier bytes up. The cast through uint8_t keeps a negative
    // char from setting the high bits, and s.at throws std::out_of_range if the four bytes pass
    // the end.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s.at(at + static_cast<std::size_t>(i)));
    return v;
}

// A chunk with its true size and the pad byte of an odd body.
std::string chunk(const std::string& id, const std::string& body) {
    // The size field counts only the body, never the pad byte. The body "abc" gets size 3 plus one
    // zero byte, so the next chunk starts on an even offset, which is where chunksOf looks for it.
    return id + le32(static_cast<std::uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
// A chunk whose size field says something else than its body holds.
std::string chunkClaiming(const std::string& id, std::uint32_t size, const std::string& body) {
    // No pad byte is added, and the size may be larger than the body, so a case can claim more
    // bytes than the file holds.
    return id + le32(size) + body;
}
std::string riff(const std::string& chunks) {
    // The RIFF size counts the "WAVE" tag plus all the chunks, that is, every byte after the
    // 8-byte RIFF header.
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

std::string formatBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    // Block align is the number of bytes per frame. Two channels of 16 bits give 4, so at 44100 Hz
    // the byte rate is 176400. The division is integer, so a width that is not a whole number of
    // bytes is truncated.
    const std::uint32_t align = channels * bits / 8u;
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}
std::string pcm16Stereo() { return formatBody(1, 2, 44100, 16); }

// The 22 extra bytes of WAVE_FORMAT_EXTENSIBLE: valid bits, channel mask,
// and the PCM sub-format GUID.
std::string extensibleExtra() {
    // Twenty-two bytes in all: 2 bytes of valid bits (24), 4 bytes of channel mask (3), then 16
    // GUID bytes made of a 4-byte value 1 and twelve literal bytes. The reader has to hand all of
    // them back unchanged.
    return le16(24) + le32(0x3) + le32(1) + std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
}

std::string frames(std::size_t bytes, int seed = 1) {
    std::string data(bytes, '\0');
    // Byte i is (7i + seed) mod 251. The period of 251 is odd, so it never lines up with a frame
    // or block boundary, and a dropped, doubled or reordered byte changes the comparison.
    // Different seeds give different data.
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 251);
    return data;
}

// A LIST/INFO chunk as editors write it: an odd-length text, so a pad byte.
std::string infoList() { return chunk("LIST", "INFO" + chunk("ISFT", std::string("qvp3 test\0", 10) + "x")); }

// One reader case: the file bytes, the expected Open result and, when that result is S_OK, the
// format tag, cbSize, extra bytes and data the reader must return.
struct ReadCase {
    const char* name;
    std::string file;
    HRESULT result;
    std::uint16_t tag;
    std::uint16_t cbSize;
    std::string extra;
    std::string data;
};

// A refused case expects E_FAIL. Its other fields stay empty because the test never checks them
// after a failed Open.
ReadCase refused(const char* name, std::string file) { return {name, std::move(file), E_FAIL, 0, 0, "", ""}; }

// The case whose data runs past the end declares 0xFFFFFFF0 data bytes but holds only 10. With
// 4-byte frames of 16-bit stereo, the reader must keep exactly 8.
std::vector<ReadCase> readCases() {
    // 64 bytes make 16 whole frames of 16-bit stereo.
    const std::string data = frames(64);
    const std::string ext = extensibleExtra();
    return {
        {"16-byte PCM format", riff(chunk("fmt ", pcm16Stereo()) + chunk("data", data)), S_OK, 1, 0, "", data},
        {"18-byte PCM format and LIST/INFO before data",
         riff(chunk("fmt ", pcm16Stereo() + le16(0)) + infoList() + chunk("data", data)), S_OK, 1, 0, "", data},
        {"PCM cbSize of junk is ignored", riff(chunk("fmt ", pcm16Stereo() + le16(9)) + chunk("data", data)), S_OK,
         1, 0, "", data},
        {"odd chunk and its pad byte before data",
         riff(chunk("fmt ", pcm16Stereo()) + chunk("junk", "abc") + chunk("data", data)), S_OK, 1, 0, "", data},
        {"LIST after data is not data", riff(chunk("fmt ", pcm16Stereo()) + chunk("data", data) + infoList()), S_OK,
         1, 0, "", data},
        {"extensible with cbSize 22",
         riff(chunk("fmt ", formatBody(0xFFFE, 2, 48000, 24) + le16(22) + ext) + chunk("fact", le32(10)) +
              chunk("data", frames(60))),
         S_OK, 0xFFFE, 22, ext, frames(60)},
        {"16-byte float format has no extra bytes",
         riff(chunk("fmt ", formatBody(3, 1, 8000, 32)) + chunk("fact", le32(4)) + chunk("data", frames(16))), S_OK,
         3, 0, "", frames(16)},
        {"data size past the end, cut to whole frames",
         "RIFF" + le32(0xFFFFFFFF) + "WAVE" + chunk("fmt ", pcm16Stereo()) +
             chunkClaiming("data", 0xFFFFFFF0, frames(10)),
         S_OK, 1, 0, "", frames(8)},
        refused("format shorter than 16 bytes", riff(chunk("fmt ", pcm16Stereo().substr(0, 14)) + chunk("data", data))),
        refused("format cut by the end of the file",
                "RIFF" + le32(100) + "WAVE" + chunkClaiming("fmt ", 16, std::string("\x01\x00\x02", 3))),
        refused("extra bytes past the format chunk",
         riff(chunk("fmt ", formatBody(0xFFFE, 2, 48000, 24) + le16(22)) + chunk("data", data))),
        refused("no format chunk", riff(chunk("data", data))),
        refused("no data chunk", riff(chunk("fmt ", pcm16Stereo()) + infoList())),
        refused("not RIFF", "RIFX" + riff(chunk("fmt ", pcm16Stereo()) + chunk("data", data)).substr(4)),
        refused("not WAVE", "RIFF" + le32(4) + "AVI "),
        refused("shorter than a RIFF header", "RIFF" + le32(4) + "WAV"),
        refused("empty", ""),
    };
}

// Every data byte, in blocks of an odd size so that block ends fall anywhere.
std::string readAll(CWaveFile& wave, HRESULT* last = nullptr) {
    std::string out;
    // A 37-byte block has an odd size, so successive reads split frames and chunk boundaries at
    // changing places.
    char block[37];
    for (;;) {
        std::uint32_t got = 0;
        const HRESULT hr = wave.Read(block, sizeof block, &got);
        out.append(block, got);
        // A call that returns S_OK with 0 bytes marks the end, and `last` then holds S_OK. An
        // error result also ends the loop, and it is reported through `last`. The bytes of the
        // final call are appended before the loop stops.
        if (hr != S_OK || got == 0) {
            if (last) *last = hr;
            return out;
        }
    }
}

// Each accepted file is opened once read-only and once read-write. It must read the same data
// twice, once before and once after ResetFile, and its bytes on disk must be unchanged afterwards.
TEST(WaveRead, FilesAsProgramsWriteThemAndDamagedHeaders) {
    TempFolder tmp;
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        const fs::path path = tmp.path() / "in.wav";
        writeBytes(path, c.file);
        for (std::uint32_t mode : {CWaveFile::kModeRead, CWaveFile::kModeReadWrite}) {
            CWaveFile wave;
            WaveFormatEx format;
            // 99 is a marker. A successful Open must overwrite it, and the record it fills must
            // equal the one that wave.Format() keeps.
            format.nChannels = 99;
            ASSERT_EQ(wave.Open(path, &format, mode), c.result);
            if (c.result != S_OK) {
                EXPECT_FALSE(wave.IsOpen());
                // A refused file must leave the object closed. The remaining checks apply only to
                // files that opened.
                continue;
            }
            EXPECT_EQ(format, wave.Format());
            EXPECT_EQ(format.wFormatTag, c.tag);
            EXPECT_EQ(format.cbSize, c.cbSize);
            EXPECT_EQ(std::string(format.extra.begin(), format.extra.end()), c.extra);
            EXPECT_EQ(wave.DataSize(), c.data.size());
            HRESULT last = E_FAIL;
            EXPECT_EQ(readAll(wave, &last), c.data);
            EXPECT_EQ(last, S_OK);
            ASSERT_EQ(wave.ResetFile(), S_OK);  // the normaliser reads a file twice
            EXPECT_EQ(readAll(wave), c.data);
            EXPECT_EQ(wave.Close(), S_OK);
            EXPECT_EQ(readBytes(path), c.file) << "reading never changes the file";
        }
    }
}

// --- writing ------------------------------------------------------------------------------

struct Chunk {
    // `size` is the value written in the chunk's size field. `body` is the file offset of the
    // chunk's first body byte.
    std::string id;
    std::uint32_t size;
    std::size_t body;
};

// The chunks of a written file, read independently of the reader under test.
std::vector<Chunk> chunksOf(const std::string& file) {
    std::vector<Chunk> chunks;
    // Starts after the 12-byte RIFF, size and WAVE header and steps over each 8-byte chunk header,
    // its body and the pad byte of an odd size. It stops when fewer than 8 bytes remain.
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = get32(file, at + 4);
        chunks.push_back({file.substr(at, 4), size, at + 8});
        at += 8 + size + (size & 1u);
    }
    return chunks;
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    // Directory order is unspecified, so callers compare the result only with a single-name list
    // or check its size.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// Two 24-bit channels give 6 bytes per frame. cbSize 22 matches the 22 bytes from extensibleExtra,
// so the format chunk holds 18 + 22 = 40 bytes, the size the write test expects.
WaveFormatEx extensible24() {
    WaveFormatEx f;
    f.wFormatTag = 0xFFFE;
    f.nChannels = 2;
    f.nSamplesPerSec = 48000;
    f.nBlockAlign = 6;
    f.nAvgBytesPerSec = 48000 * 6;
    f.wBitsPerSample = 24;
    f.cbSize = 22;
    const std::string extra = extensibleExtra();
    f.extra.assign(extra.begin(), extra.end());
    return f;
}

// Each case writes the data in two pieces and closes the file. The bytes are then parsed
// independently, and the file is read back through a fresh CWaveFile.
TEST(WaveWrite, ClosedFileHasTrueSizesAZeroFactAndReadsBack) {
    struct Case {
        const char* name;
        WaveFormatEx format;
        std::uint32_t formatChunkSize;
        std::size_t dataBytes;
    };
    // PCM format chunks hold 16 bytes. 4001 data bytes force a pad byte. 6 * 200 bytes are 200
    // frames of 24-bit stereo.
    const Case cases[] = {
        {"16-bit stereo PCM", WaveFormatEx::pcm(44100, 2, 16), 16, 4000},
        {"8-bit mono with an odd data chunk", WaveFormatEx::pcm(8000, 1, 8), 16, 4001},
        {"extensible 24-bit", extensible24(), 40, 6 * 200},
    };
    TempFolder tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tmp.path() / "out.wav";
        const std::string data = frames(c.dataBytes, 3);
        {
            CWaveFile wave;
            WaveFormatEx format = c.format;
            ASSERT_EQ(wave.Open(path, &format, CWaveFile::kModeWrite), S_OK);
            std::uint32_t written = 0;
            // In two pieces, the first of an odd size.
            ASSERT_EQ(wave.Write(1001, data.data(), &written), S_OK);
            EXPECT_EQ(written, 1001u);
            ASSERT_EQ(wave.Write(static_cast<std::uint32_t>(data.size() - 1001), data.data() + 1001, &written), S_OK);
            EXPECT_EQ(wave.DataSize(), data.size());
            ASSERT_EQ(wave.Close(), S_OK);
            // A second Close answers CO_E_NOTINITIALIZED because the first Close left the object
            // closed.
            EXPECT_EQ(wave.Close(), CO_E_NOTINITIALIZED);
        }
        const std::string file = readBytes(path);
        ASSERT_GE(file.size(), 12u);
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        EXPECT_EQ(file.substr(8, 4), "WAVE");
        // The RIFF size must count every byte after the first eight.
        EXPECT_EQ(get32(file, 4), file.size() - 8);
        const std::vector<Chunk> chunks = chunksOf(file);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].id, "fmt ");
        EXPECT_EQ(chunks[0].size, c.formatChunkSize);
        EXPECT_EQ(chunks[1].id, "fact");
        EXPECT_EQ(chunks[1].size, 4u);
        // The fact chunk's 4-byte body holds 0.
        EXPECT_EQ(get32(file, chunks[1].body), 0u);
        EXPECT_EQ(chunks[2].id, "data");
        EXPECT_EQ(chunks[2].size, data.size());
        // With 4001 data bytes, body + 4001 + 1 equals the file size: the pad byte is the last
        // byte of the file.
        EXPECT_EQ(chunks[2].body + data.size() + data.size() % 2, file.size())
            << "an odd data chunk ends on its pad byte";

        CWaveFile back;
        WaveFormatEx format;
        ASSERT_EQ(back.Open(path, &format, CWaveFile::kModeRead), S_OK);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(readAll(back), data);
        // The write went through a temporary file, and that file must be gone once Close has
        // finished.
        EXPECT_EQ(filesIn(tmp.path()), std::vector<std::string>{"out.wav"}) << "no temporary file is left";
    }
}

// Holds the file size limit low (with SIGXFSZ ignored, writes past it fail
// with EFBIG) for as long as it lives.
class FileSizeLimit {
public:
    // Only the soft limit is lowered; the hard limit is kept from the saved values. If setrlimit
    // fails, active() is false and the test stops, although SIGXFSZ is still ignored until
    // destruction.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit low = saved_;
        low.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &low) == 0;
    }
    // Restores the saved limit first and the saved signal handler second.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }
    bool active() const { return active_; }

private:
    rlimit saved_{};
    void (*handler_)(int) = nullptr;
    bool active_ = false;
};

// Each case replaces an existing target, writes 400 bytes and then abandons the write in its own
// way. Afterwards the target must hold its old bytes, and no other file may remain in the folder.
TEST(WaveWrite, AnAbandonedOrFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    struct Case {
        const char* name;
        // The pointer is passed by reference so that the destroying case can delete the object and
        // set it to null. The loop then skips its own Close and delete.
        std::function<void(CWaveFile*&)> abandon;  // may delete the object and null it
    };
    const Case cases[] = {
        {"discarded", [](CWaveFile*& w) { w->Discard(); }},
        {"destroyed without Close",
         [](CWaveFile*& w) {
             delete w;
             w = nullptr;
         }},
        {"opened again before Close",
         [](CWaveFile*& w) {
             WaveFormatEx f = WaveFormatEx::pcm(8000, 1, 8);
             // A failed Open on the same object must also drop the unfinished write. After it the
             // object is closed, which is why the loop expects CO_E_NOTINITIALIZED from Close.
             EXPECT_EQ(w->Open("/nonexistent-folder-qvp3/x.wav", &f, CWaveFile::kModeWrite), E_FAIL);
         }},
        {"a write past the file size limit",
         [](CWaveFile*& w) {
             const std::string big(1 << 20, '\x11');
             // The limit object lives only inside this lambda, so the normal limit is back in
             // force before the loop reads the folder and the target.
             FileSizeLimit limit(256 * 1024);
             ASSERT_TRUE(limit.active());
             std::uint32_t written = 0;
             HRESULT hr = S_OK;
             // Up to four 1 MiB writes against a 256 KiB limit. The loop stops at the first
             // failing Write.
             for (int i = 0; i < 4 && hr == S_OK; ++i) {
                 hr = w->Write(static_cast<std::uint32_t>(big.size()), big.data(), &written);
             }
             // Bytes still buffered fail when Close flushes them; a failed
             // Write fails Close in any case.
             EXPECT_EQ(w->Close(), E_FAIL);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const fs::path path = tmp.path() / "take.wav";
        // A valid file with 40 data bytes stands as the target that the write would replace.
        const std::string old = riff(chunk("fmt ", pcm16Stereo()) + chunk("data", frames(40)));
        writeBytes(path, old);
        auto* wave = new CWaveFile;
        WaveFormatEx format = WaveFormatEx::pcm(44100, 2, 16);
        ASSERT_EQ(wave->Open(path, &format, CWaveFile::kModeWrite), S_OK);
        // Two entries: the old target and a temporary file beside it.
        ASSERT_EQ(filesIn(tmp.path()).size(), 2u) << "the write goes to a file beside the target";
        std::uint32_t written = 0;
        const std::string data = frames(400);
        ASSERT_EQ(wave->Write(400, data.data(), &written), S_OK);
        c.abandon(wave);
        // Every case except deletion leaves a closed object behind, so Close must answer
        // CO_E_NOTINITIALIZED.
        if (wave) {
            EXPECT_EQ(wave->Close(), CO_E_NOTINITIALIZED);
            delete wave;
        }
        EXPECT_EQ(readBytes(path), old);
        EXPECT_EQ(filesIn(tmp.path()), std::vector<std::string>{"take.wav"});
    }
}

// Refused opens must leave the object closed. After those, calls on a never-opened object, a
// reader and a writer each get the result named for their wrong call.
TEST(WaveWrite, WrongCallsAreAnsweredWithTheirResults) {
    TempFolder tmp;
    const fs::path good = tmp.path() / "good.wav";
    writeBytes(good, riff(chunk("fmt ", pcm16Stereo()) + chunk("data", frames(8))));
    WaveFormatEx pcm = WaveFormatEx::pcm(44100, 2, 16);
    WaveFormatEx shortExtra = extensible24();
    // cbSize stays 22 while only 10 extra bytes are given.
    shortExtra.extra.resize(10);
    // A directory named like a WAV file serves as a target that cannot be replaced by a file.
    fs::create_directory(tmp.path() / "folder.wav");
    struct Case {
        const char* name;
        fs::path path;
        WaveFormatEx* format;
        std::uint32_t mode;
        HRESULT result;
    };
    const Case opens[] = {
        {"empty path", "", &pcm, CWaveFile::kModeRead, E_INVALIDARG},
        {"mode 0", good, &pcm, 0, E_INVALIDARG},
        {"mode 4", good, &pcm, 4, E_INVALIDARG},
        {"writing without a format", tmp.path() / "n.wav", nullptr, CWaveFile::kModeWrite, E_INVALIDARG},
        {"extra bytes fewer than cbSize", tmp.path() / "n.wav", &shortExtra, CWaveFile::kModeWrite, E_INVALIDARG},
        {"a missing file (no resource fallback)", tmp.path() / "none.wav", nullptr, CWaveFile::kModeRead, E_FAIL},
        {"a folder to read", tmp.path(), nullptr, CWaveFile::kModeRead, E_FAIL},
        {"a folder as target", tmp.path() / "folder.wav", &pcm, CWaveFile::kModeWrite, E_FAIL},
        {"a target in a missing folder", tmp.path() / "no" / "n.wav", &pcm, CWaveFile::kModeWrite, E_FAIL},
    };
    for (const Case& c : opens) {
        SCOPED_TRACE(c.name);
        CWaveFile wave;
        EXPECT_EQ(wave.Open(c.path, c.format, c.mode), c.result);
        EXPECT_FALSE(wave.IsOpen());
    }
    // None of the refused write opens created n.wav, including the one whose format was refused.
    EXPECT_FALSE(fs::exists(tmp.path() / "n.wav"));

    char buffer[8] = {};
    std::uint32_t count = 0;
    CWaveFile closed;
    EXPECT_EQ(closed.Read(buffer, 8, &count), CO_E_NOTINITIALIZED);
    EXPECT_EQ(closed.Write(8, buffer, &count), CO_E_NOTINITIALIZED);
    EXPECT_EQ(closed.Close(), CO_E_NOTINITIALIZED);
    EXPECT_EQ(closed.ResetFile(), CO_E_NOTINITIALIZED);
    // AppendSilence returns a bool rather than an HRESULT, so a closed object answers false.
    EXPECT_FALSE(closed.AppendSilence(10));

    CWaveFile reader;
    ASSERT_EQ(reader.Open(good, nullptr, CWaveFile::kModeRead), S_OK);
    EXPECT_EQ(reader.Read(nullptr, 8, &count), E_INVALIDARG);
    EXPECT_EQ(reader.Read(buffer, 8, nullptr), E_INVALIDARG);
    // A reader answers Write with E_NOTIMPL, and AppendSilence on a reader fails as well.
    EXPECT_EQ(reader.Write(8, buffer, &count), E_NOTIMPL);
    EXPECT_FALSE(reader.AppendSilence(10));

    CWaveFile writer;
    ASSERT_EQ(writer.Open(tmp.path() / "w.wav", &pcm, CWaveFile::kModeWrite), S_OK);
    EXPECT_EQ(writer.Write(8, nullptr, &count), E_INVALIDARG);
    EXPECT_EQ(writer.Write(8, buffer, nullptr), E_INVALIDARG);
    EXPECT_EQ(writer.Read(buffer, 8, &count), E_NOTIMPL);
    EXPECT_EQ(writer.Close(), S_OK) << "refused calls do not spoil the file";
}

// Four 0x7F marker bytes come first, so the read-back shows that the silence is appended after
// existing data and holds exactly c.bytes zeros.
TEST(WaveWrite, AppendSilenceWritesWholeFramesOfZeros) {
    struct Case {
        const char* name;
        WaveFormatEx format;
        std::uint32_t milliseconds;
        std::size_t bytes;
    };
    WaveFormatEx noByteRate = WaveFormatEx::pcm(8000, 1, 16);
    // With the byte rate at 0, 1000 ms at 8000 Hz of 2-byte mono frames still gives 16000 bytes.
    // The length is therefore taken from the rate and the frame size.
    noByteRate.nAvgBytesPerSec = 0;
    WaveFormatEx byteRateBelowAFrame = WaveFormatEx::pcm(8000, 2, 16);
    // A byte rate of 3 is below one 4-byte frame. 10 ms at 8000 Hz is still 80 frames of 4 bytes,
    // 320 bytes in all.
    byteRateBelowAFrame.nAvgBytesPerSec = 3;
    // Frames are rounded to the nearest whole one. 1 ms at 44100 Hz is 44.1 frames, giving 44 * 4
    // = 176 bytes. 10 ms at 22050 Hz is 220.5 frames, giving 221 one-byte frames. 2500 ms is
    // 110250 frames, giving 441000 bytes.
    const Case cases[] = {
        {"a second of CD audio", WaveFormatEx::pcm(44100, 2, 16), 1000, 176400},
        {"nothing for 0 ms", WaveFormatEx::pcm(44100, 2, 16), 0, 0},
        {"44.1 frames round down", WaveFormatEx::pcm(44100, 2, 16), 1, 44 * 4},
        {"220.5 frames round up", WaveFormatEx::pcm(22050, 1, 8), 10, 221},
        {"longer than the block of a second", WaveFormatEx::pcm(44100, 2, 16), 2500, 441000},
        {"a format without a byte rate", noByteRate, 1000, 16000},
        {"a byte rate below one frame", byteRateBelowAFrame, 10, 80 * 4},
    };
    TempFolder tmp;
    const fs::path path = tmp.path() / "pause.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWaveFile wave;
        WaveFormatEx format = c.format;
        ASSERT_EQ(wave.Open(path, &format, CWaveFile::kModeWrite), S_OK);
        std::uint32_t written = 0;
        ASSERT_EQ(wave.Write(4, "\x7F\x7F\x7F\x7F", &written), S_OK);
        ASSERT_TRUE(wave.AppendSilence(c.milliseconds));
        ASSERT_EQ(wave.Close(), S_OK);
        CWaveFile back;
        ASSERT_EQ(back.Open(path, nullptr, CWaveFile::kModeRead), S_OK);
        EXPECT_EQ(readAll(back), "\x7F\x7F\x7F\x7F" + std::string(c.bytes, '\0'));
    }

    WaveFormatEx noAlign = WaveFormatEx::pcm(44100, 2, 16);
    // Without a frame size, any nonzero length of silence fails. 0 ms still succeeds because
    // nothing has to be written.
    noAlign.nBlockAlign = 0;
    CWaveFile wave;
    ASSERT_EQ(wave.Open(path, &noAlign, CWaveFile::kModeWrite), S_OK);
    EXPECT_FALSE(wave.AppendSilence(100)) << "silence cannot be measured without a frame size";
    EXPECT_TRUE(wave.AppendSilence(0));
}

// A rendered file whose format record has no frame size, channels or rate is
// answered as a format fault, and the target is not created; a sound one gets its pause.
TEST(WaveWrite, AppendingAPauseAnswersADamagedFormatWithTheFormatCode) {
    // cnvAppendWavePause returns 0 on success and kWaveUnknownFormat for a damaged format record.
    // The target is removed before each case so that the exists check reflects that case alone.
    struct Case {
        const char* name;
        std::string format;
        int result;
    };
    const Case cases[] = {
        {"no block align", le16(1) + le16(2) + le32(44100) + le32(176400) + le16(0) + le16(16), kWaveUnknownFormat},
        {"no channels", le16(1) + le16(0) + le32(44100) + le32(176400) + le16(4) + le16(16), kWaveUnknownFormat},
        {"no sample rate", le16(1) + le16(2) + le32(0) + le32(176400) + le16(4) + le16(16), kWaveUnknownFormat},
        {"CD audio", pcm16Stereo(), 0},
    };
    TempFolder tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path rendered = tmp.path() / "rendered.wav";
        const fs::path target = tmp.path() / "target.wav";
        fs::remove(target);
        writeBytes(rendered, riff(chunk("fmt ", c.format) + chunk("data", frames(400))));
        EXPECT_EQ(cnvAppendWavePause(rendered, target, 10), c.result);
        EXPECT_EQ(fs::exists(target), c.result == 0);
    }
    // Only the last case, CD audio, succeeds, so the target left on disk is the one it wrote.
    CWaveFile back;
    ASSERT_EQ(back.Open(tmp.path() / "target.wav", nullptr, CWaveFile::kModeRead), S_OK);
    // 10 ms at 44100 Hz is 441 frames of 4 bytes, 1764 bytes after the 400 data bytes.
    EXPECT_EQ(back.DataSize(), 400u + 441u * 4u) << "the data and 10 ms of silence";
}

// --- the renderer's pipe reader ----------------------------------------------------------

class Pipe {
public:
    // If pipe2 fails, ok() is false and both descriptors stay -1.
    Pipe() { ok_ = ::pipe2(fds_, O_CLOEXEC) == 0; }
    // closeFd skips a descriptor of -1, so an end closed earlier is not closed again.
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    bool ok() const { return ok_; }
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void closeRead() { closeFd(fds_[0]); }
    void closeWrite() { closeFd(fds_[1]); }

    // Writes bytes in pieces of changing sizes from a thread of its own,
    // then closes the write end. A reader that stops reading leaves the
    // writer blocked; after 10 s it gives up and says so.
    std::thread writeAndClose(std::string bytes) {
        // The thread captures `this`, so the Pipe must outlive it. Every test joins the thread
        // before the Pipe goes out of scope.
        return std::thread([this, bytes = std::move(bytes)] {
            std::size_t at = 0;
            std::size_t piece = 1;
            while (at < bytes.size()) {
                pollfd out{fds_[1], POLLOUT, 0};
                // Waits up to 10000 ms for room in the pipe. A timeout records a blocked writer
                // and stops. A poll error returns -1 rather than 0, so the loop goes on to the
                // write.
                if (::poll(&out, 1, 10000) == 0) {
                    writerBlocked_ = true;
                    break;
                }
                const std::size_t n = std::min(piece, bytes.size() - at);
                const ssize_t put = ::write(fds_[1], bytes.data() + at, n);
                // A write interrupted by a signal is retried with the same piece.
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) break;
                at += static_cast<std::size_t>(put);
                // Piece sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, 840, and so on, always
                // between 1 and 9001, so the reader sees writes of very different sizes.
                piece = piece * 3 % 9001 + 1;
            }
            // Closing the write end is what gives the reader end-of-file.
            closeWrite();
        });
    }
    // Read after joining the writer.
    bool writerBlocked() const { return writerBlocked_; }

private:
    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        // Setting the descriptor to -1 turns a second close into a no-op.
        fd = -1;
    }
    int fds_[2] = {-1, -1};
    bool ok_ = false;
    bool writerBlocked_ = false;
};

TEST(WavePipeThreads, EveryByteTheRendererWritesReachesTheFile) {
    const std::string audio = frames(300 * 1024 + 6, 5);
    TempFolder tmp;
    // Block sizes of 7 (smaller than a frame), 4096 and 1 MiB (larger than all of the audio) are
    // tried.
    for (std::uint32_t blockBytes : {7u, 4096u, 1u << 20}) {
        SCOPED_TRACE(blockBytes);
        const fs::path path = tmp.path() / "render.wav";
        CWaveFile wave;
        WaveFormatEx format = WaveFormatEx::pcm(44100, 2, 16);
        ASSERT_EQ(wave.Open(path, &format, CWaveFile::kModeWrite), S_OK);
        Pipe pipe;
        ASSERT_TRUE(pipe.ok());
        std::thread renderer = pipe.writeAndClose(audio);
        // The reader runs on this thread while the writer thread fills the pipe. A return of 0
        // means success. The join comes after, so the writer has finished before Close.
        EXPECT_EQ(cnvPipeToWave(pipe.readEnd(), blockBytes, wave), 0);
        renderer.join();
        ASSERT_EQ(wave.Close(), S_OK);
        CWaveFile back;
        ASSERT_EQ(back.Open(path, nullptr, CWaveFile::kModeRead), S_OK);
        // EXPECT_TRUE with == avoids printing two strings of about 300 KiB when the check fails.
        EXPECT_TRUE(readAll(back) == audio);
    }
}

TEST(WavePipeThreads, AWriterClosingAtOnceGivesAnEmptyFile) {
    TempFolder tmp;
    CWaveFile wave;
    WaveFormatEx format = WaveFormatEx::pcm(44100, 2, 16);
    ASSERT_EQ(wave.Open(tmp.path() / "empty.wav", &format, CWaveFile::kModeWrite), S_OK);
    Pipe pipe;
    ASSERT_TRUE(pipe.ok());
    // The write end is closed before reading, so the first read returns end-of-file.
    pipe.closeWrite();
    EXPECT_EQ(cnvPipeToWave(pipe.readEnd(), 4096, wave), 0);
    EXPECT_EQ(wave.DataSize(), 0u);
    EXPECT_EQ(wave.Close(), S_OK);
}

// A failing reader still empties the pipe: the renderer, writing far more than
// a pipe holds, finishes and can be joined.
TEST(WavePipeThreads, FailuresAreReportedWithoutLeavingTheWriterBlocked) {
    TempFolder tmp;
    const std::string audio = frames(1 << 20);
    struct Case {
        const char* name;
        std::uint32_t blockBytes;
        bool open;
        int result;
    };
    // A block size of 0 gives kPipeNoBlock. A file that was never opened refuses the bytes and
    // gives kPipeWriteError.
    const Case cases[] = {
        {"no block", 0, true, kPipeNoBlock},
        {"the file refuses the bytes", 4096, false, kPipeWriteError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWaveFile wave;
        WaveFormatEx format = WaveFormatEx::pcm(44100, 2, 16);
        if (c.open) {
            ASSERT_EQ(wave.Open(tmp.path() / "r.wav", &format, CWaveFile::kModeWrite), S_OK);
        }
        Pipe pipe;
        ASSERT_TRUE(pipe.ok());
        std::thread renderer = pipe.writeAndClose(audio);
        EXPECT_EQ(cnvPipeToWave(pipe.readEnd(), c.blockBytes, wave), c.result);
        renderer.join();
        // The writer gives up only after a 10 s poll timeout, so false means the reader kept
        // draining the pipe after its failure.
        EXPECT_FALSE(pipe.writerBlocked()) << "the reader stopped reading and left the writer hanging";
    }
}

TEST(WavePipeThreads, AReadErrorIsNotTheWriterClosing) {
    TempFolder tmp;
    CWaveFile wave;
    WaveFormatEx format = WaveFormatEx::pcm(44100, 2, 16);
    ASSERT_EQ(wave.Open(tmp.path() / "r.wav", &format, CWaveFile::kModeWrite), S_OK);
    Pipe pipe;
    ASSERT_TRUE(pipe.ok());
    // The write end cannot be read from (EBADF).
    EXPECT_EQ(cnvPipeToWave(pipe.writeEnd(), 4096, wave), kPipeReadError);
}

// --- damaged files --------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
constexpr int kMutationRounds = 3000;
#else
// Builds with the address sanitizer run fewer rounds.
constexpr int kMutationRounds = 6000;
#endif

// Whatever a damaged file holds, opening it ends with an answer, and a file
// that opens reads exactly the data it claims, all of it inside the file.
TEST(WaveDamaged, CutAndChangedFilesAreAnsweredWithoutHarm) {
    std::vector<std::string> originals;
    for (const ReadCase& c : readCases()) {
        // Only files the reader accepts are used as starting points for damage.
        if (c.result == S_OK) originals.push_back(c.file);
    }
    // The list mixes small sizes, format-chunk sizes of 16 to 18, values at the signed 32-bit
    // limit and values near the unsigned maximum.
    const std::uint32_t absurd[] = {0, 1, 3, 15, 16, 17, 18, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF8};
    // A fixed seed gives the same damage on every run, so a failure reproduces.
    std::mt19937 random(20261210);
    // With n = 0 (an empty file), pick returns 0 instead of dividing by zero.
    const auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
    TempFolder tmp;
    const fs::path path = tmp.path() / "damaged.wav";
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < kMutationRounds; ++round) {
        std::string bytes = originals[static_cast<std::size_t>(round) % originals.size()];
        // Each round applies between one and three changes.
        for (int m = 1 + static_cast<int>(pick(3)); m > 0; --m) {
            const std::size_t at = pick(bytes.size());
            switch (pick(4)) {
                case 0:
                    bytes[at] = static_cast<char>(random());
                    break;
                case 1:
                    bytes.resize(at);
                    break;
                case 2:
                    bytes.erase(at, 1 + pick(16));
                    break;
                default: {  // sizes sit on even offsets; put an absurd one there
                    // Clearing the low bit moves the offset to an even position. The replacement
                    // is skipped when fewer than 4 bytes remain there.
                    const std::size_t field = at & ~std::size_t{1};
                    if (field + 4 <= bytes.size()) bytes.replace(field, 4, le32(absurd[pick(std::size(absurd))]));
                    break;
                }
            }
        }
        writeBytes(path, bytes);
        CWaveFile wave;
        WaveFormatEx format;
        if (wave.Open(path, &format, CWaveFile::kModeRead) != S_OK) {
            ++refused;
            // A refused file must report a data size of 0.
            EXPECT_EQ(wave.DataSize(), 0u);
            continue;
        }
        ++accepted;
        // PCM is left out because the reader ignores a PCM cbSize, as the case with cbSize 9
        // shows. Every other format must hold exactly cbSize extra bytes.
        if (format.wFormatTag != kWaveFormatPcm) {
            EXPECT_EQ(format.extra.size(), format.cbSize);
        }
        // The claimed data can never be larger than the whole file.
        EXPECT_LE(wave.DataSize(), bytes.size());
        HRESULT last = E_FAIL;
        EXPECT_EQ(readAll(wave, &last).size(), wave.DataSize());
        EXPECT_EQ(last, S_OK);
        // The loop stops at the first failing round so that one fault does not repeat thousands of
        // times.
        if (::testing::Test::HasFailure()) break;
    }
    // Both counts must pass a tenth of the rounds, so the damage neither refuses every file nor
    // leaves them all readable.
    EXPECT_GT(accepted, kMutationRounds / 10) << "the damage should not refuse every file";
    EXPECT_GT(refused, kMutationRounds / 10);
}

}  // namespace
}  // namespace qvp3
