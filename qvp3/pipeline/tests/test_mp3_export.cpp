// MP3 export: files encoded with the settings are checked by an independent
// decoder (mpg123) for their length, bit rate and channel mode; failures and
// cancels leave no partial file and the earlier MP3 as it was; the export run
// over a project names, asks and reports as the step does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/killed_work.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_pipeline/mp3_export.h"
#include "qvp3_pipeline/wave_file.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using platform::testing::readBytes;
using platform::testing::TempFolder;
using platform::testing::writeBytes;

// The sample rate of every WAV file the tests write. Frame counts are built from it, so 3 * kRate
// + 777 frames is three seconds and 777 frames.
constexpr std::uint32_t kRate = 44100;
// A library name passed as the encoder library where no library should load, so the export reports
// kMp3EncoderMissing.
constexpr const char* kMissingLibrary = "libmp3lame-not-there.so.0";

// A 440 Hz sine (the right channel an octave up) of frames frames.
void writeSine(const fs::path& path, std::uint32_t frames, std::uint16_t channels = 2, std::uint16_t bits = 16) {
    // Each failing step ends this helper through ASSERT. In a void function that returns only from
    // the helper, so the calling test keeps running with whatever file was left.
    CWaveFile wav;
    WaveFormatEx format = WaveFormatEx::pcm(kRate, channels, bits);
    ASSERT_EQ(wav.Open(path, &format, CWaveFile::kModeWrite), S_OK);
    // Samples are interleaved frame by frame. Channel c plays 440 * (c + 1) Hz at amplitude 12000,
    // so a stereo frame holds the 440 Hz sample and then the 880 Hz one.
    std::vector<std::int16_t> samples;
    samples.reserve(std::size_t{frames} * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            const double phase = 2 * std::numbers::pi * 440.0 * (c + 1) * i / kRate;
            samples.push_back(static_cast<std::int16_t>(12000 * std::sin(phase)));
        }
    }
    // The buffer always holds 16-bit samples, and the byte count scales by bits / 16. For half a
    // second of 8-bit stereo, 22050 frames give 44100 samples, so only 44100 bytes (half the
    // buffer's bytes) go to the writer.
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2 * bits / 16);
    std::uint32_t written = 0;
    ASSERT_EQ(wav.Write(bytes, samples.data(), &written), S_OK);
    ASSERT_EQ(wav.Close(), S_OK);
}

// Runs the command through the shell and returns all it printed on standard output, ignoring its
// exit status. If popen fails the answer is empty, which SetUp reads as mpg123 being absent.
std::string runCommand(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Single quotes keep a path with spaces as one shell argument in the mpg123 command line.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// What the decoder makes of an MP3 file.
struct Decoded {
    // Length of the decoded audio in sample frames; it stays 0 when the decoded WAV could not be
    // opened.
    std::uint32_t frames = 0;
    // Channels of the decoded audio, 0 under the same condition as frames.
    std::uint16_t channels = 0;
    std::string header;  // its verbose line on the stream: version, layer, bit rate, rate, mode
};

// Decodes with mpg123 into decoded.wav beside the MP3 and reads its length and channels from the
// WAV header. The WAV is removed afterwards, so later folder listings see only the test's own
// files.
Decoded decode(const fs::path& mp3) {
    Decoded d;
    const fs::path wavOut = mp3.parent_path() / "decoded.wav";
    // "2>&1" merges mpg123's standard error into the captured text, since the verbose stream line
    // is read from the combined log.
    const std::string log = runCommand("mpg123 -v -w " + quoted(wavOut) + " " + quoted(mp3) + " 2>&1");
    // The stream's line, not the banner's "MPEG 1.0/2.0/2.5".
    const auto at = log.find("\nMPEG ");
    // Takes the text from after the newline up to the next one. If no newline follows, find gives
    // npos and substr clamps to the end of the log.
    if (at != std::string::npos) d.header = log.substr(at + 1, log.find('\n', at + 1) - at - 1);
    CWaveFile wav;
    WaveFormatEx format;
    // A zero block align would divide by zero, so frames and channels then stay 0.
    if (wav.Open(wavOut, &format, CWaveFile::kModeRead) == S_OK && format.nBlockAlign != 0) {
        d.frames = wav.DataSize() / format.nBlockAlign;
        d.channels = format.nChannels;
    }
    fs::remove(wavOut);
    return d;
}

// The LAME member's settings as cnvDefaultMp3Config fills them; each test then changes only the
// fields it names.
BE_CONFIG lameConfig() {
    BE_CONFIG c;
    c.dwConfig = BE_CONFIG_LAME;
    cnvDefaultMp3Config(c);
    return c;
}

// Constant bit rate: VBR off, with the given channel mode and kbps. For example,
// cbr(BE_MP3_MODE_MONO, 64) should decode as "cbr64 ... mono".
BE_CONFIG cbr(std::int32_t mode, std::uint32_t kbps) {
    BE_CONFIG c = lameConfig();
    c.LHV1.bEnableVBR = 0;
    c.LHV1.nMode = mode;
    c.LHV1.dwBitrate = kbps;
    return c;
}

// Sorted, so the comparisons with expected name lists do not depend on directory order.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every test needs the external decoder. The folder is fresh for each test, so file listings start
// empty.
class Mp3Export : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP here returns only from SetUp. A derived SetUp that goes on must check
        // IsSkipped itself.
        if (runCommand("command -v mpg123").empty()) GTEST_SKIP() << "the decoder mpg123 is not installed";
    }
    TempFolder tmp;
};

TEST_F(Mp3Export, DecodedFilesHaveTheLengthBitRateAndModeTheSettingsAsk) {
    // BE_CONFIG_MP3 selects the plain mp3 member instead of LHV1, so its own wBitrate of 192 is
    // what the encoder should use.
    BE_CONFIG plain;
    plain.dwConfig = BE_CONFIG_MP3;
    cnvDefaultMp3Config(plain);
    plain.mp3.wBitrate = 192;
    BE_CONFIG vbr = lameConfig();
    vbr.LHV1.nVBRQuality = 2;
    // wavChannels is what the input file gets, decodedChannels what mpg123 reports, and header a
    // piece of mpg123's stream line.
    struct Case {
        const char* name;
        BE_CONFIG config;
        std::uint16_t wavChannels;
        std::uint16_t decodedChannels;
        const char* header;
    };
    // A mono input stays mono even under a stereo mode, so the third case expects one decoded
    // channel and "mono".
    const Case cases[] = {
        {"CBR 128 joint stereo", cbr(BE_MP3_MODE_JSTEREO, 128), 2, 2, "cbr128 44100 j-s"},
        {"CBR 64 mono from a stereo file", cbr(BE_MP3_MODE_MONO, 64), 2, 1, "cbr64 44100 mono"},
        {"CBR 96 stereo from a mono file", cbr(BE_MP3_MODE_STEREO, 96), 1, 1, "cbr96 44100 mono"},
        {"VBR quality 2", vbr, 2, 2, "vbr 44100 j-s"},
        {"plain member, stereo 192", plain, 2, 2, "cbr192 44100 stereo"},
    };
    // Three seconds and a bit: the last chunk is shorter than the others.
    const std::uint32_t frames = 3 * kRate + 777;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same two paths serve every case; writeSine rewrites in.wav and the encoder replaces
        // out.mp3 each time.
        const fs::path wav = tmp.path() / "in.wav";
        const fs::path mp3 = tmp.path() / "out.mp3";
        writeSine(wav, frames, c.wavChannels);
        ASSERT_EQ(cnvEncodeWavToMp3(wav, mp3, c.config, nullptr, nullptr), kMp3Ok);
        const Decoded d = decode(mp3);
        EXPECT_EQ(d.frames, frames) << "the header gives the decoder the exact length";
        EXPECT_EQ(d.channels, c.decodedChannels);
        EXPECT_NE(d.header.find(c.header), std::string::npos) << d.header;
    }
}

// The settings' sample rate is the file's: the 44.1 kHz input is resampled
// to it, and the decoded file is as long in time as the input. A resample
// rate wins; 0 keeps the input's; a rate MP3 has not is refused. A constant
// bit rate the frames cannot carry is raised to the next they can.
TEST_F(Mp3Export, TheSettingsSampleRateIsTheFilesAndABitRateTheFramesLackIsRaised) {
    // A joint stereo CBR config whose target and resample rates can be set apart, to test which of
    // them wins.
    auto rates = [](std::uint32_t sampleRate, std::uint32_t resample, std::uint32_t kbps) {
        BE_CONFIG c = cbr(BE_MP3_MODE_JSTEREO, kbps);
        c.LHV1.dwSampleRate = sampleRate;
        c.LHV1.dwReSampleRate = resample;
        return c;
    };
    BE_CONFIG plain;
    plain.dwConfig = BE_CONFIG_MP3;
    cnvDefaultMp3Config(plain);
    plain.mp3.dwSampleRate = 32000;
    struct Case {
        const char* name;
        BE_CONFIG config;
        std::uint32_t rate;  // 0: refused
        const char* header;
    };
    // 144 kbps is not a bit rate these frames carry, so it is raised to 160 at both 44.1 and 48
    // kHz. A 44000 Hz rate has no MP3 frame, so that case must be refused.
    const Case cases[] = {
        {"48000", rates(48000, 0, 128), 48000, "cbr128 48000 j-s"},
        {"32000", rates(32000, 0, 128), 32000, "cbr128 32000 j-s"},
        {"44100", rates(44100, 0, 128), 44100, "cbr128 44100 j-s"},
        {"the resample rate wins", rates(48000, 32000, 128), 32000, "cbr128 32000 j-s"},
        {"0 keeps the input's", rates(0, 0, 128), 44100, "cbr128 44100 j-s"},
        {"the plain member's rate", plain, 32000, "cbr128 32000 stereo"},
        {"144 at 44.1 kHz", rates(44100, 0, 144), 44100, "cbr160 44100 j-s"},
        {"144 at 48 kHz", rates(48000, 0, 144), 48000, "cbr160 48000 j-s"},
        {"a rate MP3 has not", rates(44000, 0, 128), 0, ""},
    };
    // 88533 frames, about 2.0076 seconds, so the length check below runs on a length that is not
    // whole seconds.
    const std::uint32_t frames = 2 * kRate + 333;
    const fs::path wav = tmp.path() / "in.wav";
    writeSine(wav, frames);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mp3 = tmp.path() / "out.mp3";
        // Removed first, so a refused case really shows that no file was made.
        fs::remove(mp3);
        const int result = cnvEncodeWavToMp3(wav, mp3, c.config, nullptr, nullptr);
        if (c.rate == 0) {
            EXPECT_EQ(result, kMp3InitFailed);
            EXPECT_FALSE(fs::exists(mp3));
            continue;
        }
        ASSERT_EQ(result, kMp3Ok);
        const Decoded d = decode(mp3);
        EXPECT_NE(d.header.find(c.header), std::string::npos) << d.header;
        // Worked example at 48000 Hz: 88533 / 44100 s * 48000 is about 96362 frames. The tolerance
        // of rate / 100 is 480 frames, or 10 ms.
        const double seconds = static_cast<double>(frames) / kRate;
        EXPECT_NEAR(d.frames, seconds * c.rate, c.rate / 100.0) << "the same length in time";
    }
}

// Each case gets its own folder, so one case's leftovers cannot change the next case's listing.
TEST_F(Mp3Export, FailuresGiveTheirCodeKeepTheEarlierFileAndLeaveNoOther) {
    const std::string earlier = "the MP3 file of an earlier export";
    BE_CONFIG badBitrate = cbr(BE_MP3_MODE_STEREO, 999);
    BE_CONFIG badMode = cbr(7, 128);
    BE_CONFIG otherEncoder = lameConfig();
    otherEncoder.dwConfig = 2;
    struct Case {
        const char* name;
        std::string wav;  // "" none; "8" an 8-bit file
        BE_CONFIG config;
        std::string library;
        bool mp3FolderThere;
        int expected;
    };
    const Case cases[] = {
        {"no encoder library", "16", lameConfig(), kMissingLibrary, true, kMp3EncoderMissing},
        {"no WAV file", "", lameConfig(), kMp3EncoderLibrary, true, kMp3CannotOpen},
        {"an 8-bit WAV file", "8", lameConfig(), kMp3EncoderLibrary, true, kMp3CannotOpen},
        {"a bit rate the encoder has not", "16", badBitrate, kMp3EncoderLibrary, true, kMp3InitFailed},
        {"a channel mode out of range", "16", badMode, kMp3EncoderLibrary, true, kMp3InitFailed},
        {"another encoder's settings", "16", otherEncoder, kMp3EncoderLibrary, true, kMp3InitFailed},
        {"no MP3 folder", "16", lameConfig(), kMp3EncoderLibrary, false, kMp3CannotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh TempFolder per case; its contents are compared before and after the call.
        TempFolder folder;
        const fs::path wav = folder.path() / "in.wav";
        // Half a second of audio. The "8" case writes 8-bit samples, which the encoder must refuse
        // with kMp3CannotOpen.
        if (!c.wav.empty()) writeSine(wav, kRate / 2, 2, c.wav == "8" ? 8 : 16);
        const fs::path mp3Folder = folder.path() / "mp3";
        // The earlier MP3 exists only when the case wants the folder. In the "no MP3 folder" case,
        // mp3/ is never made and the target's folder is missing.
        if (c.mp3FolderThere) writeBytes(mp3Folder / "out.mp3", earlier);
        // The top-level listing before the call; an equal listing afterwards shows that no stray
        // file appeared beside in.wav.
        const std::vector<std::string> before = filesIn(folder.path());
        EXPECT_EQ(cnvEncodeWavToMp3(wav, mp3Folder / "out.mp3", c.config, nullptr, nullptr, c.library), c.expected);
        EXPECT_EQ(filesIn(folder.path()), before);
        if (c.mp3FolderThere) {
            EXPECT_EQ(readBytes(mp3Folder / "out.mp3"), earlier);
            EXPECT_EQ(filesIn(mp3Folder), std::vector<std::string>{"out.mp3"}) << "no temporary file is left";
        }
    }
}

// Moves the bar and asks for a stop once half the data is encoded.
class CancellingBar : public Mp3ProgressBar {
public:
    // word_ refers to the same cancel word handed to the encoder, so a request set here is what
    // the encoder sees on its next check.
    explicit CancellingBar(std::int32_t& word) : word_(word) {}
    void setRange(std::uint32_t maximum) override { maximum_ = maximum; }
    void setPosition(std::uint32_t position) override {
        positions.push_back(position);
        // No request while the range is unknown (maximum_ 0). Otherwise the request comes at half
        // the range: with a range of 352800 it comes at position 176400.
        if (maximum_ != 0 && position >= maximum_ / 2) word_ = kMp3CancelRequest;
    }
    std::vector<std::uint32_t> positions;

private:
    std::int32_t& word_;
    std::uint32_t maximum_ = 0;
};

// The first encode gives the earlier file with default settings. The cancelled run uses mono 32
// kbps, which would give different bytes, so equal bytes afterwards show the old file was kept.
TEST_F(Mp3Export, CancelMidwayKeepsTheEarlierFileAndLeavesNoPartialFile) {
    const fs::path wav = tmp.path() / "in.wav";
    const fs::path mp3 = tmp.path() / "out.mp3";
    writeSine(wav, 2 * kRate);
    ASSERT_EQ(cnvEncodeWavToMp3(wav, mp3, lameConfig(), nullptr, nullptr), kMp3Ok);
    const std::string earlier = readBytes(mp3);

    std::int32_t cancelWord = 0;
    CancellingBar bar(cancelWord);
    EXPECT_EQ(cnvEncodeWavToMp3(wav, mp3, cbr(BE_MP3_MODE_MONO, 32), &bar, &cancelWord), kMp3Cancelled);
    EXPECT_EQ(readBytes(mp3), earlier);
    EXPECT_EQ(filesIn(tmp.path()), (std::vector<std::string>{"in.wav", "out.mp3"}));
    ASSERT_GE(bar.positions.size(), 2u);
    // 2 * kRate * 4 is 352800: two seconds of 16-bit stereo at 4 bytes per frame, the bar's full
    // range in WAV bytes. The position before the final reset must lie below it.
    EXPECT_LT(bar.positions[bar.positions.size() - 2], 2 * kRate * 4) << "stopped before the end";
    EXPECT_EQ(bar.positions.back(), 0u) << "the bar goes back to 0";
}

TEST(Mp3FileNames, CleanedOfWhatNoFileNameHoldsAndCutToAFileNamesLength) {
    // 300 bytes of title is more than fits, so the cut is tested on it.
    const std::string longTitle(300, 'x');
    // "01-" and 247 letters leave one byte of the 251 for the two of the umlaut.
    const std::string umlauts = std::string(247, 'a') + "\xC3\xA4\xC3\xB6\xC3\xBC";
    struct Case {
        std::string title;
        std::string source;
        std::string expected;
    };
    // Characters such as ? | * tab and newline are dropped, '/' becomes '_', and the source's dot
    // becomes '_'. A title that fills the name loses the source part: "01-" plus 248 x plus ".mp3"
    // is 255 bytes. Multi-byte characters are dropped whole, not split.
    const Case cases[] = {
        {"Mass", "/p/Song.tvrx", "01-Mass-Song_tvrx.mp3"},
        {"What?|Why*", "/p/a.mid", "01-WhatWhy-a_mid.mp3"},
        {"Tab\there\nnow", "/p/a.mid", "01-Tabherenow-a_mid.mp3"},
        {"AC/DC", "/p/a?.mid", "01-AC_DC-a_mid.mp3"},
        {longTitle, "/p/a.mid", "01-" + std::string(248, 'x') + ".mp3"},
        {umlauts, "/p/a.mid", "01-" + std::string(247, 'a') + ".mp3"},
        {"Mass", "/p/" + std::string(40, 'c') + "\xE2\x82\xAC.mid", "01-Mass-" + std::string(40, 'c') + "\xE2\x82\xAC_mid.mp3"},
    };
    for (const Case& c : cases) {
        Project project;
        // A one-entry project with the folder "/music"; entry index 0 gives the prefix "01".
        project.data.ProjectTitle = c.title;
        project.mp3Folder = "/music";
        ProjectEntry entry;
        entry.Filename = c.source;
        project.entries.push_back(std::move(entry));
        const std::optional<fs::path> path = cnvMp3FilePath(project, 0);
        ASSERT_TRUE(path.has_value()) << c.title;
        EXPECT_EQ(path->parent_path(), fs::path("/music"));
        EXPECT_EQ(path->filename().string(), c.expected) << c.title.size() << " bytes of title";
        EXPECT_LE(path->filename().string().size(), 255u);
    }
    // An index with no entry gives no path at all.
    Project none;
    EXPECT_FALSE(cnvMp3FilePath(none, 0).has_value()) << "no entry";
}

// The status list, the bars and the questions of the export page.
class RecordingView : public Mp3ExportView {
public:
    void showTotal(int position, int maximum) override { total = {position, maximum}; }
    // With replaceLast, a progress line is replaced by the next one, so lines holds only each
    // step's final text.
    void addStatusLine(std::string_view text, bool replaceLast) override {
        if (replaceLast && !lines.empty()) lines.pop_back();
        lines.emplace_back(text);
    }
    // Records each file asked about and gives the same fixed answer every time.
    int askOverwrite(const fs::path& mp3File, std::string_view) override {
        asked.push_back(mp3File.filename().string());
        return answer;
    }
    // Stays {-1, -1} until showTotal is called, so a run that never reports its total can be told
    // apart.
    std::pair<int, int> total{-1, -1};
    std::vector<std::string> lines;
    std::vector<std::string> asked;
    int answer = kIdYes;
};

class WarningShell : public BasicShell {
public:
    // Records the text of each message box, then lets BasicShell give the answer.
    int appTextBox(std::string_view text, int kind, int buttons) override {
        warnings.emplace_back(text);
        return BasicShell::appTextBox(text, kind, buttons);
    }
    std::vector<std::string> warnings;
};

// A project of two rendered entries and an MP3 folder.
class Mp3ExportRun : public Mp3Export {
protected:
    // Two entries, Song and Hymn, each with kRate / 5 frames (8820, a fifth of a second) of
    // rendered WAV. dirty starts at 0x5 so a test can see whether a run clears it.
    void SetUp() override {
        Mp3Export::SetUp();
        fs::create_directories(mp3Folder);
        project.data.ProjectTitle = "Mass";
        project.mp3Folder = mp3Folder;
        for (const char* name : {"Song", "Hymn"}) {
            ProjectEntry entry;
            entry.Filename = tmp.path() / (std::string(name) + ".mid");
            entry.convertedWavePath = tmp.path() / (std::string(name) + "_qvpcnv.wav");
            writeSine(entry.convertedWavePath, kRate / 5);
            project.entries.push_back(std::move(entry));
        }
        project.convertedWaveCount = 2;
        project.dirty = 0x5;
    }
    // Expected names: the entry number, the title, and the source's stem and extension joined by
    // '_'.
    fs::path first() const { return mp3Folder / "01-Mass-Song_mid.mp3"; }
    fs::path second() const { return mp3Folder / "02-Mass-Hymn_mid.mp3"; }

    fs::path mp3Folder = tmp.path() / "mp3";
    WarningShell shell;
    // The shell is passed in as one of the project's neighbours, so the export's warnings reach
    // WarningShell.
    Project project{Neighbours{nullptr, nullptr, &shell, nullptr}};
    RecordingView view;
};

TEST_F(Mp3ExportRun, EncodesEveryWavFileReportsEachAndClearsTheChangedSteps) {
    EXPECT_EQ(cnvExportMp3Files(project, view), kMp3Ok);
    EXPECT_EQ(filesIn(mp3Folder), (std::vector<std::string>{first().filename(), second().filename()}));
    EXPECT_EQ(decode(second()).frames, kRate / 5);
    EXPECT_EQ(view.lines, (std::vector<std::string>{"Song_qvpcnv.wav encoded", "Hymn_qvpcnv.wav encoded",
                                                    "The MP3 files are written."}));
    EXPECT_EQ(view.total, std::make_pair(2, 2));
    EXPECT_TRUE(view.asked.empty());
    EXPECT_TRUE(shell.warnings.empty());
    EXPECT_EQ(project.dirty, 0u);
}

// Answers plus 10 stand for the same answer given "not to ask again". With kIdNo + 10 the run
// stops with kMp3SkipFile, yet it counts as finished: dirty is cleared.
TEST_F(Mp3ExportRun, OverwriteAnswersDecideForEachExistingFile) {
    struct Case {
        const char* name;
        int answer;
        int expected;
        std::vector<std::string> asked;  // the files asked about
        bool firstReplaced;
        bool secondWritten;
        bool done;  // the run counts as finished
    };
    const std::string a = first().filename();
    const std::string b = second().filename();
    const Case cases[] = {
        {"Yes", kIdYes, kMp3Ok, {a, b}, true, true, true},
        {"No skips the file", kIdNo, kMp3Ok, {a}, false, true, true},
        {"Cancel stops the run", kIdCancel, kMp3StopRun, {a}, false, false, false},
        {"No, not to ask again, stops", kIdNo + 10, kMp3SkipFile, {a}, false, false, true},
        {"Yes, not to ask again", kIdYes + 10, kMp3Ok, {a}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder and then places the earlier first file (and, for
        // some cases, the second).
        for (const fs::path& mp3 : fs::directory_iterator(mp3Folder)) fs::remove(mp3);
        writeBytes(first(), "earlier");
        if (c.answer % 10 == kIdYes) writeBytes(second(), "earlier");
        // A fresh view per case, so lines, questions and total do not carry over between cases.
        view = RecordingView();
        view.answer = c.answer;
        shell.warnings.clear();
        project.dirty = 0x5;
        EXPECT_EQ(cnvExportMp3Files(project, view), c.expected);
        EXPECT_EQ(view.asked, c.asked);
        EXPECT_EQ(readBytes(first()) != "earlier", c.firstReplaced);
        EXPECT_EQ(fs::exists(second()) && readBytes(second()) != "earlier", c.secondWritten);
        // A finished run clears the changed steps; a run that stopped leaves them as set.
        EXPECT_EQ(project.dirty == 0, c.done);
        // Exactly one warning whenever the run ends with anything but kMp3Ok.
        EXPECT_EQ(shell.warnings.size(), c.expected == kMp3Ok ? 0u : 1u);
    }
}

TEST_F(Mp3ExportRun, MissingEncoderAndCancelAreReportedAndWriteNothing) {
    struct Case {
        const char* name;
        const char* library;
        std::int32_t cancelWord;
        int expected;
        const char* lastLine;
        const char* warning;
    };
    const Case cases[] = {
        {"no encoder", kMissingLibrary, 0, kMp3EncoderMissing, "Song_qvpcnv.wav could not be encoded.",
         "The export did not finish:\nthe MP3 encoder (libmp3lame) is not installed"},
        {"cancelled", kMp3EncoderLibrary, kMp3CancelRequest, kMp3Cancelled, "The export was cancelled.",
         "The export did not finish:\nthe export was cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = RecordingView();
        shell.warnings.clear();
        // The first entry's entryState serves as the run's cancel word; a request set before the
        // run cancels it at once.
        project.entries.front().entryState = c.cancelWord;
        EXPECT_EQ(cnvExportMp3Files(project, view, c.library), c.expected);
        // Neither an MP3 nor a temporary file may appear in the folder.
        EXPECT_TRUE(filesIn(mp3Folder).empty());
        ASSERT_FALSE(view.lines.empty());
        EXPECT_EQ(view.lines.back(), c.lastLine);
        EXPECT_EQ(shell.warnings, std::vector<std::string>{c.warning});
        EXPECT_EQ(project.dirty, 0x5u) << "an export that did not finish leaves the steps changed";
    }
}

// An export killed while it encodes leaves nothing but the program's own
// temporary files in the MP3 folder (often the user's music folder). The
// next export, once they waited a minute, removes them and nothing else:
// another program's files of the forms temporary files take stay, and so
// does the file a live instance of the program is writing there.
TEST_F(Mp3ExportRun, AKilledExportLeavesOnlyItsOwnFilesAndTheNextExportRemovesThem) {
    // The child writes one byte down this pipe once encoding has begun; the parent blocks reading
    // it, so the kill comes mid-encode.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The run stops for good at the first file's bar, while its encoding is under way.
    struct StoppingView : RecordingView {
        // Calls with a zero range are let through. Once a real range arrives, the view signals the
        // parent and pauses for good, so the child is killed with its output still being written.
        void setRange(std::uint32_t maximum) override {
            if (maximum == 0) return;
            [[maybe_unused]] const ssize_t told = ::write(tell, "e", 1);
            for (;;) ::pause();
        }
        int tell = -1;
    };
    // The lambda runs in a forked child, and _exit keeps the child from ever returning into the
    // test runner.
    platform::testing::ForkedChild program([&] {
        ::close(ends[0]);
        StoppingView stopping;
        stopping.tell = ends[1];
        cnvExportMp3Files(project, stopping);
        ::_exit(1);
    });
    ::close(ends[1]);
    char told = 0;
    // Since the parent closed its own write end, read returns 0 if the child exits without
    // writing, instead of waiting forever.
    const ssize_t got = ::read(ends[0], &told, 1);
    ::close(ends[0]);
    ASSERT_EQ(got, 1) << "the export did not come to its encoding";
    program.kill();
    const std::vector<std::string> left = filesIn(mp3Folder);
    EXPECT_FALSE(left.empty());
    // Everything the killed run left must carry the program's ".qvp3-" prefix.
    for (const std::string& name : left) EXPECT_TRUE(name.starts_with(".qvp3-")) << name;

    // Names shaped like temporary files but without the program's prefix, so a clean-up that goes
    // by form alone would take them.
    std::vector<std::string> kept = {".01-Mass-Song_mid.mp3.tmpAbC123", "qvp1a2b.tmp", "qvp3.tmp",
                                     "01-Mass-Song_mid.mp3.part"};
    for (const std::string& name : kept) writeBytes(mp3Folder / name, "another program's");
    // An open writer stands for a live instance of the program; its temporary file must survive
    // the clean-up.
    platform::AtomicFileWriter live(mp3Folder / "03-Mass-Other_mid.mp3");
    ASSERT_TRUE(live.open());
    // Ageing every file by 120 seconds puts them all past the minute of waiting, so age alone
    // would let each of them go.
    platform::testing::makeAllOlder(mp3Folder, 120);

    EXPECT_EQ(cnvExportMp3Files(project, view), kMp3Ok);
    for (const std::string& name : kept) EXPECT_EQ(readBytes(mp3Folder / name), "another program's") << name;
    // The expected final listing: the other program's files, the live temporary file and the two
    // new MP3 files.
    kept.push_back(live.temporaryPath().filename().string());
    kept.push_back(first().filename().string());
    kept.push_back(second().filename().string());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(filesIn(mp3Folder), kept);
    EXPECT_EQ(decode(second()).frames, kRate / 5);
}

// Five rendered entries of different lengths, encoded several at a time.
class Mp3ExportRunThreads : public Mp3Export {
protected:
    void SetUp() override {
        Mp3Export::SetUp();
        // The base SetUp's skip returns only from that function, so building the project must be
        // stopped here.
        if (IsSkipped()) return;
        fs::create_directories(mp3Folder);
        project.data.ProjectTitle = "Mass";
        project.mp3Folder = mp3Folder;
        for (int i = 0; i < 5; ++i) {
            ProjectEntry entry;
            entry.Filename = tmp.path() / ("Song" + std::to_string(i) + ".mid");
            entry.convertedWavePath = tmp.path() / ("Song" + std::to_string(i) + "_qvpcnv.wav");
            // The first file the longest, so that the others end before it.
            writeSine(entry.convertedWavePath, kRate * (i == 0 ? 6 : 1) + 1000 * static_cast<std::uint32_t>(i));
            project.entries.push_back(std::move(entry));
        }
        project.convertedWaveCount = 5;
    }
    // The single leading "0" holds because there are five entries, so i + 1 never passes 9.
    fs::path mp3(int i) const {
        return mp3Folder / ("0" + std::to_string(i + 1) + "-Mass-Song" + std::to_string(i) + "_mid.mp3");
    }
    // Puts a distinct earlier MP3 at every target, so each file can be checked on its own for
    // being replaced.
    std::vector<std::string> earlierEverywhere() {
        std::vector<std::string> earlier;
        for (int i = 0; i < 5; ++i) {
            writeBytes(mp3(i), "earlier " + std::to_string(i));
            earlier.push_back(readBytes(mp3(i)));
        }
        return earlier;
    }
    std::vector<std::string> mp3Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < 5; ++i) names.push_back(mp3(i).filename().string());
        return names;
    }

    fs::path mp3Folder = tmp.path() / "mp3";
    WarningShell shell;
    Project project{Neighbours{nullptr, nullptr, &shell, nullptr}};
};

// Calls onLine with each status line as it is added.
struct HookedView : RecordingView {
    // onLine runs after the line is recorded, so a hook sees the view as it stands with that line
    // in it.
    void addStatusLine(std::string_view text, bool replaceLast) override {
        RecordingView::addStatusLine(text, replaceLast);
        if (onLine) onLine(text);
    }
    std::function<void(std::string_view)> onLine;
};

// Runs once with one encode at a time and once with four. The files and the status lines must come
// out the same, so lines keep entry order even when the first, longest file ends last.
TEST_F(Mp3ExportRunThreads, SeveralAtOnceWriteWhatOneAtATimeWrites) {
    std::vector<std::string> files[2];
    std::vector<std::string> lines[2];
    const int encodes[2] = {1, 4};
    for (int run = 0; run < 2; ++run) {
        for (const fs::path& f : fs::directory_iterator(mp3Folder)) fs::remove(f);
        RecordingView view;
        EXPECT_EQ(cnvExportMp3Files(project, view, kMp3EncoderLibrary, encodes[run]), kMp3Ok);
        EXPECT_EQ(filesIn(mp3Folder), mp3Names());
        for (int i = 0; i < 5; ++i) files[run].push_back(readBytes(mp3(i)));
        lines[run] = view.lines;
        EXPECT_EQ(view.total, std::make_pair(5, 5));
    }
    EXPECT_TRUE(files[1] == files[0]) << "the same MP3 files, byte for byte";
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[1].front(), "Song0_qvpcnv.wav encoded");
    EXPECT_EQ(decode(mp3(3)).frames, kRate + 3000);
    EXPECT_TRUE(shell.warnings.empty());
}

// The third file fails (its WAV file is damaged): the two before it are
// written, the run ends with its warning, the files after it keep their
// earlier MP3 files although they were encoded beside it, and no scratch
// file is left.
TEST_F(Mp3ExportRunThreads, AFailureEndsTheRunAtItsFileAndKeepsTheLaterFilesEarlierMp3s) {
    const std::vector<std::string> earlier = earlierEverywhere();
    // Starts like a RIFF file but is no WAV file, so opening the third entry fails.
    writeBytes(project.entries[2].convertedWavePath, "RIFF, but no WAV file");
    RecordingView view;
    EXPECT_EQ(cnvExportMp3Files(project, view, kMp3EncoderLibrary, 5), kMp3CannotOpen);
    // Only the first two files, written before the failing one, differ from their earlier copies.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(readBytes(mp3(i)) != earlier[static_cast<std::size_t>(i)], i < 2) << i;
    EXPECT_EQ(filesIn(mp3Folder), mp3Names());
    EXPECT_EQ(view.lines.back(), "Song2_qvpcnv.wav could not be encoded.");
    EXPECT_EQ(shell.warnings.size(), 1u);
}

// A cancel once the first file is encoded stops the encodings running
// beside it: every later file keeps its earlier MP3 file.
TEST_F(Mp3ExportRunThreads, ACancelKeepsTheEarlierMp3sOfEveryFileNotYetWritten) {
    const std::vector<std::string> earlier = earlierEverywhere();
    HookedView view;
    view.answer = kIdYes + 10;  // replace them all, ask once
    // Raising the cancel from the first file's status line lands it just after that file is
    // reported, while the others are still encoding.
    view.onLine = [&](std::string_view line) {
        if (line == "Song0_qvpcnv.wav encoded") project.entries.front().entryState = kMp3CancelRequest;
    };
    EXPECT_EQ(cnvExportMp3Files(project, view, kMp3EncoderLibrary, 4), kMp3Cancelled);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(readBytes(mp3(i)) != earlier[static_cast<std::size_t>(i)], i == 0) << i;
    EXPECT_EQ(filesIn(mp3Folder), mp3Names());
    EXPECT_EQ(view.lines.back(), "The export was cancelled.");
    EXPECT_EQ(shell.warnings.size(), 1u);
    // Clears the cancel word again, so nothing after this point sees a pending request.
    project.entries.front().entryState = 0;
}

}  // namespace
}  // namespace qvp3
