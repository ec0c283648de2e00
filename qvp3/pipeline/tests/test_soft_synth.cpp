// The software synthesizer: its configuration file, the set-up with its one
// rewrite per run, and renders of small generated MIDI files through the real
// synthesizer program with the sound set that ships beside the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_pipeline/soft_synth.h"
#include "qvp3_pipeline/wave_file.h"
#include "smf_bytes.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using platform::testing::readBytes;
using platform::testing::TempFolder;
using platform::testing::writeBytes;
namespace smf = qvp3::testing;

constexpr std::uint32_t kQuarterFrames = 22050;  // a quarter at 120 beats a minute

// A track of quarter notes on the piano at 120 beats a minute, then a rest of
// restQuarters; no notes at all for an empty list.
std::string quarterNotes(const std::vector<int>& keys, std::uint32_t restQuarters) {
    // A tempo of 500000 microseconds a quarter is 120 beats a minute, and the program change
    // selects program 0 on channel 0 before any note.
    std::string events = smf::tempo(0, 500000) + smf::ev(0, {0xC0, 0});
    // Each note starts at delta 0 after the previous release and ends 480 ticks later. With the
    // 480 given to smf below, each note lasts one quarter and the notes follow without gaps.
    for (int key : keys) events += smf::ev(0, {0x90, key, 100}) + smf::ev(480, {0x80, key, 64});
    // The end of track comes 480 ticks times restQuarters after the last release. For the
    // eight-note scale with 6 rest quarters, the track is 14 quarters, or 7 seconds.
    events += smf::endOfTrack(480 * restQuarters);
    return smf::smf(0, 480, {events});
}

const std::vector<int> kCMajorScale = {60, 62, 64, 65, 67, 69, 71, 72};

// A state whose configuration lives in folder, written for the program folder
// of this build, where the sound set is copied.
SoftSynthState preparedState(const fs::path& folder) {
    SoftSynthState state;
    state.dataFolder = folder;
    // Without force, a configuration already in the folder is kept. QVP3_PROGRAM_DIR comes from
    // the build and points at the folder that holds the sound set.
    cnvWriteTimidityConfig(state, QVP3_PROGRAM_DIR, false);
    return state;
}

struct Samples {
    WaveFormatEx format;
    std::vector<std::int16_t> data;
};

// Failures are EXPECTs, not ASSERTs, so the test goes on with whatever was read. The count of
// bytes read is not checked against the size.
Samples readSamples(const fs::path& path) {
    Samples s;
    CWaveFile wave;
    EXPECT_EQ(wave.Open(path, &s.format, CWaveFile::kModeRead), S_OK);
    // DataSize is in bytes, and each 16-bit sample takes two of them.
    s.data.resize(wave.DataSize() / 2);
    std::uint32_t read = 0;
    EXPECT_EQ(wave.Read(s.data.data(), static_cast<std::uint32_t>(s.data.size() * 2), &read), S_OK);
    return s;
}

// Frames hold two interleaved samples for stereo, so frame f starts at sample 2f. The range stops
// early at the end of the data.
double rms(const std::vector<std::int16_t>& data, std::size_t firstFrame, std::size_t frames) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = firstFrame * 2; i < (firstFrame + frames) * 2 && i < data.size(); ++i, ++n) {
        sum += static_cast<double>(data[i]) * data[i];
    }
    // If the range lies wholly past the data, the result is 0, and a check for silence then
    // passes.
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

// Whether a render left what it writes before the file has its place.
bool leftoverPart(const fs::path& folder) {
    // Anything with a .part extension, or a name that begins with ".qvp3-", counts as left behind.
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".part" || e.path().filename().string().starts_with(".qvp3-")) return true;
    }
    return false;
}

// --- configuration ---------------------------------------------------------------

TEST(SoftSynthConfig, SixLinesNameThePatchFolderAndTheSoundSetByAbsolutePaths) {
    TempFolder tmp;
    SoftSynthState state;
    state.dataFolder = tmp.path();
    const fs::path folder = "/opt/my synth";
    cnvWriteTimidityConfig(state, folder, false);
    // Every path is absolute and in double quotes, so the space in the folder name survives. The
    // last four lines each source one file from the voxpack folder.
    EXPECT_EQ(readBytes(tmp.path() / "timidity.cfg"),
              "dir \"/opt/my synth\"\n"
              "dir \"/opt/my synth/voxpack\"\n"
              "source \"/opt/my synth/voxpack/gravis.cfg\"\n"
              "source \"/opt/my synth/voxpack/gsdrums.cfg\"\n"
              "source \"/opt/my synth/voxpack/gssfx.cfg\"\n"
              "source \"/opt/my synth/voxpack/xgmap2.cfg\"\n");
    // The state remembers the patch folder it wrote the configuration for.
    EXPECT_EQ(state.patchFolder, folder);
}

TEST(SoftSynthConfig, ForceReplacesAnExistingFileAndWithoutForceItStays) {
    struct Case {
        const char* name;
        bool existing;
        bool force;
        bool folderMissing;
        bool expectNewText;
        bool expectPatchFolder;
    };
    // In the missing-folder case nothing can be written. The old file is neither expected nor
    // present, so the check falls through to "no file", and patchFolder stays empty.
    const Case cases[] = {
        {"no file, no force", false, false, false, true, true},
        {"existing file, no force", true, false, false, false, true},
        {"existing file, force", true, true, false, true, true},
        {"data folder missing", false, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        SoftSynthState state;
        state.dataFolder = c.folderMissing ? tmp.path() / "missing" : tmp.path();
        const fs::path cfg = state.dataFolder / "timidity.cfg";
        if (c.existing) writeBytes(cfg, "old\n");
        // The same folder is used in every case, so a fresh write can be compared with
        // cnvTimidityConfigText for it.
        cnvWriteTimidityConfig(state, "/patches", c.force);
        if (c.expectNewText) {
            EXPECT_EQ(readBytes(cfg), cnvTimidityConfigText("/patches"));
        } else if (c.existing) {
            EXPECT_EQ(readBytes(cfg), "old\n");
        } else {
            EXPECT_FALSE(fs::exists(cfg));
        }
        EXPECT_EQ(state.patchFolder, c.expectPatchFolder ? fs::path("/patches") : fs::path());
        // For the missing-folder case this looks in the parent, where a failed write might have
        // left its temporary file.
        EXPECT_FALSE(leftoverPart(tmp.path()));
    }
}

// --- set-up ------------------------------------------------------------------------

TEST(SoftSynthSetup, AProgramThatCannotBeRunGivesMinus9AndRendersNothing) {
    TempFolder tmp;
    writeBytes(tmp.path() / "not-executable", "#!/bin/sh\n");
    writeBytes(tmp.path() / "song.mid", quarterNotes(kCMajorScale, 1));
    // The four programs are an absolute path that does not exist, a bare name that is not found, a
    // script written without being made executable, and an empty path.
    const fs::path programs[] = {tmp.path() / "no-such-program", "qvp3-no-such-synthesizer",
                                 tmp.path() / "not-executable", ""};
    for (const fs::path& program : programs) {
        SCOPED_TRACE(program.string());
        SoftSynthState state = preparedState(tmp.path());
        state.program = program;
        // A missing program is not a broken configuration. It gives kSynthNotFound and must not
        // spend the one rewrite of the run.
        EXPECT_EQ(cnvInitTimidity(state, nullptr), kSynthNotFound);
        EXPECT_FALSE(state.configRewritten);
        // The render is attempted even though set-up failed, and it must fail without creating the
        // WAV file.
        EXPECT_FALSE(cnvTimidityRender(state, tmp.path() / "song.mid", tmp.path() / "song.wav", 5000, {}, nullptr));
        EXPECT_FALSE(fs::exists(tmp.path() / "song.wav"));
    }
}

TEST(SoftSynthSetup, ABrokenConfigurationIsRewrittenOnTheFirstSetUpAndTriedAgain) {
    struct Case {
        const char* name;
        const char* text;  // null: no file
    };
    const Case cases[] = {
        {"damaged", "dir \"/nowhere\nthis is no configuration\n"},
        {"missing", nullptr},
        {"names a sound set file that is not there", "source \"/nonexistent/gravis.cfg\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        SoftSynthState state = preparedState(tmp.path());
        const fs::path cfg = tmp.path() / "timidity.cfg";
        // This removes the good file that preparedState wrote, so that each case starts from its
        // own broken text or from no file at all.
        fs::remove(cfg);
        if (c.text != nullptr) writeBytes(cfg, c.text);
        // The first set-up in a run finds the configuration broken, rewrites it from the state's
        // patch folder, and tries again successfully.
        EXPECT_EQ(cnvInitTimidity(state, nullptr), 0);
        EXPECT_TRUE(state.configRewritten);
        EXPECT_EQ(readBytes(cfg), cnvTimidityConfigText(QVP3_PROGRAM_DIR));
        // The second set-up succeeds on the rewritten file, with configRewritten still set.
        EXPECT_EQ(cnvInitTimidity(state, nullptr), 0);
    }
}

TEST(SoftSynthSetup, ASecondFailureInTheSameRunGivesMinus1100WithoutAnotherRewrite) {
    TempFolder tmp;
    SoftSynthState state = preparedState(tmp.path());
    const fs::path cfg = tmp.path() / "timidity.cfg";
    writeBytes(cfg, "damaged\n");
    // This first failure spends the run's one rewrite.
    ASSERT_EQ(cnvInitTimidity(state, nullptr), 0);

    writeBytes(cfg, "damaged again\n");
    // With configRewritten already set, a new failure is reported as kSynthSetupFailed. The
    // damaged file is left as it is and is not rewritten again.
    EXPECT_EQ(cnvInitTimidity(state, nullptr), kSynthSetupFailed);
    EXPECT_EQ(readBytes(cfg), "damaged again\n");
    EXPECT_EQ(cnvInitTimidity(state, nullptr), kSynthSetupFailed);

    // A new run may rewrite it once more.
    state.configRewritten = false;
    EXPECT_EQ(cnvInitTimidity(state, nullptr), 0);
}

TEST(SoftSynthSetup, ACancelDuringTheSetUpIsNoFailureOfTheConfiguration) {
    TempFolder tmp;
    SoftSynthState state = preparedState(tmp.path());
    const std::string written = readBytes(tmp.path() / "timidity.cfg");
    // The cancel word is set before the call, so set-up stops at once. It reports
    // kSynthSetupCancelled and leaves the configuration and the flag untouched.
    std::atomic<int> word{kSynthCancelWord};
    EXPECT_EQ(cnvInitTimidity(state, &word), kSynthSetupCancelled);
    EXPECT_FALSE(state.configRewritten);
    EXPECT_EQ(readBytes(tmp.path() / "timidity.cfg"), written);
    word = 0;
    // After the word is cleared, the same valid file works without a rewrite.
    EXPECT_EQ(cnvInitTimidity(state, &word), 0);
    EXPECT_FALSE(state.configRewritten);
}

// --- rendering --------------------------------------------------------------------

TEST(SoftSynthRender, AScaleSoundsOnEachQuarterAndIsSilentAfterItsRelease) {
    TempFolder tmp;
    SoftSynthState state = preparedState(tmp.path());
    ASSERT_EQ(cnvInitTimidity(state, nullptr), 0);
    writeBytes(tmp.path() / "scale.mid", quarterNotes(kCMajorScale, 6));
    // 8 note quarters plus 6 rest quarters is 14 quarters of half a second each, so 7000 ms.
    const std::uint32_t expectedMs = 7000;
    std::vector<std::uint32_t> progress;
    ASSERT_TRUE(cnvTimidityRender(state, tmp.path() / "scale.mid", tmp.path() / "scale.wav", expectedMs,
                                  [&](std::uint32_t ms) { progress.push_back(ms); }, nullptr));

    const Samples s = readSamples(tmp.path() / "scale.wav");
    EXPECT_EQ(s.format, WaveFormatEx::pcm(44100, 2, 16));
    // The synthesizer ends a little after the last sound, not at the end of
    // the track: the pause after a file is the WAV step's.
    const std::size_t frames = s.data.size() / 2;
    // 11 quarters is 242550 frames. That covers the eight notes and leaves at least one quarter
    // after quarter 10 for the silence check.
    ASSERT_GE(frames, 11 * kQuarterFrames);
    for (std::size_t q = 0; q < kCMajorScale.size(); ++q) {
        // Each note's own quarter must carry clearly audible sound.
        EXPECT_GT(rms(s.data, q * kQuarterFrames, kQuarterFrames), 100.0) << "quarter " << q;
    }
    // Two quarters after the last note the piano has died away.
    EXPECT_LT(rms(s.data, 10 * kQuarterFrames, frames - 10 * kQuarterFrames), 10.0);
    ASSERT_FALSE(progress.empty());
    // Progress values never go down, and the last one reported is the expected length.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), expectedMs);
    EXPECT_FALSE(leftoverPart(tmp.path()));
}

TEST(SoftSynthRender, AFailedRenderKeepsTheOldFile) {
    struct Case {
        const char* name;
        // An empty string writes no MIDI file, so the render sees a missing input.
        std::string midi;  // empty: no file
    };
    const Case cases[] = {
        {"not a MIDI file", "this is no MIDI file"},
        {"missing MIDI file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        SoftSynthState state = preparedState(tmp.path());
        ASSERT_EQ(cnvInitTimidity(state, nullptr), 0);
        if (!c.midi.empty()) writeBytes(tmp.path() / "song.mid", c.midi);
        writeBytes(tmp.path() / "song.wav", "the old file");
        // A render that fails must leave the WAV already at the target unchanged.
        EXPECT_FALSE(cnvTimidityRender(state, tmp.path() / "song.mid", tmp.path() / "song.wav", 2000, {}, nullptr));
        EXPECT_EQ(readBytes(tmp.path() / "song.wav"), "the old file");
        EXPECT_FALSE(leftoverPart(tmp.path()));
    }
}

TEST(SoftSynthRender, ACancelStopsTheRenderAndKeepsTheOldFile) {
    TempFolder tmp;
    SoftSynthState state = preparedState(tmp.path());
    ASSERT_EQ(cnvInitTimidity(state, nullptr), 0);
    // Five minutes of notes: far longer than the wait for the first progress.
    std::vector<int> keys;
    // 600 quarters cycling through the scale, plus 1 rest quarter, is 601 quarters of 500 ms. That
    // gives the 300500 ms passed below.
    for (int i = 0; i < 600; ++i) keys.push_back(kCMajorScale[static_cast<std::size_t>(i) % kCMajorScale.size()]);
    writeBytes(tmp.path() / "long.mid", quarterNotes(keys, 1));
    writeBytes(tmp.path() / "long.wav", "the old file");

    struct Case {
        const char* name;
        bool cancelBefore;
    };
    // Both cases share one state and the same old WAV. The first case must therefore leave the
    // file as it was for the second.
    for (const Case& c : {Case{"during the render", false}, Case{"before the render", true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> word{c.cancelBefore ? kSynthCancelWord : 0};
        std::uint32_t lastProgress = 0;
        // The first progress report sets the cancel word, so the render stops soon after it starts
        // producing sound.
        auto progress = [&](std::uint32_t ms) {
            lastProgress = ms;
            word = kSynthCancelWord;
        };
        EXPECT_FALSE(cnvTimidityRender(state, tmp.path() / "long.mid", tmp.path() / "long.wav", 300500, progress, &word));
        if (!c.cancelBefore) {
            // A last progress value strictly between 0 and the full length shows that the render
            // stopped partway. When the cancel comes before the render, progress may never be
            // called, so this is not checked.
            EXPECT_GT(lastProgress, 0u);
            EXPECT_LT(lastProgress, 300500u);
        }
        EXPECT_EQ(readBytes(tmp.path() / "long.wav"), "the old file");
        EXPECT_FALSE(leftoverPart(tmp.path()));
    }
}

}  // namespace
}  // namespace qvp3
