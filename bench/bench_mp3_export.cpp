// The MP3 export of one WAV file (three minutes, 44.1 kHz, 16-bit stereo)
// against the encoder library alone on the same file:
//   reference  the bare loop (bare_tools.h): the library linked directly, no
//              code of ours
//   work       cnvEncodeWavToMp3 with a new project's settings (the library
//              loaded at the moment of use, the WAV reader, the temporary
//              file, progress and cancel checks), which the bare loop repeats
//              call for call
// run as alternating pairs over several rounds (alternating_pairs.h).
//
// Time: the median export. Counters: bare_s and export_s, the medians of
// each side; overhead_pct, the median of the pairs' overheads, with
// overhead_q1_pct and overhead_q3_pct, the quartiles of the pairs. The label
// gives the spread and the verdict on the goal (at most 5 %), or says that
// the spread is too wide for one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "alternating_pairs.h"
#include "bare_tools.h"
#include "qvp3_pipeline/mp3_export.h"
#include "qvp3_pipeline/wave_file.h"

namespace {

namespace fs = std::filesystem;
using namespace qvp3;

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kSeconds = 180;
constexpr double kGoalPct = 5.0;
constexpr int kRounds = 9;

// A folder with the WAV file, removed at exit.
class Files {
public:
    Files() {
        std::random_device rd;
        folder = fs::temp_directory_path() / ("qvp3-bench-mp3-" + std::to_string(rd()));
        fs::create_directories(folder);
        wav = folder / "music.wav";
        writeMusic();
    }
    ~Files() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path folder;
    fs::path wav;

private:
    // Two voices and a little noise, so that the encoder has work like music's.
    void writeMusic() const {
        CWaveFile file;
        WaveFormatEx format = WaveFormatEx::pcm(kRate, 2, 16);
        file.Open(wav, &format, CWaveFile::kModeWrite);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> noise(-300, 300);
        std::vector<std::int16_t> block(2 * kRate);
        for (std::uint32_t second = 0; second < kSeconds; ++second) {
            for (std::uint32_t i = 0; i < kRate; ++i) {
                const double t = static_cast<double>(second * kRate + i) / kRate;
                const double a = std::sin(2 * std::numbers::pi * (220.0 + second % 12 * 20) * t);
                const double b = std::sin(2 * std::numbers::pi * 661.0 * t);
                block[2 * i] = static_cast<std::int16_t>(9000 * a + 3000 * b + noise(random));
                block[2 * i + 1] = static_cast<std::int16_t>(6000 * a + 6000 * b + noise(random));
            }
            std::uint32_t written = 0;
            file.Write(static_cast<std::uint32_t>(block.size() * 2), block.data(), &written);
        }
        file.Close();
    }
};

const Files& files() {
    static const Files f;
    return f;
}

void encodeExport(const fs::path& wav, const fs::path& mp3) {
    BE_CONFIG config = beReadConfig(Mp3Config{});
    config.dwConfig = BE_CONFIG_LAME;
    cnvDefaultMp3Config(config);
    std::int32_t cancelWord = 0;
    if (cnvEncodeWavToMp3(wav, mp3, config, nullptr, &cancelWord) != kMp3Ok) std::abort();
}

void BM_Mp3ExportAgainstLame(benchmark::State& state) {
    const Files& f = files();
    bench::Pairs pairs;
    for (auto _ : state) {
        pairs = bench::runAlternatingPairs(
            kRounds,
            [&] {
                return bench::secondsOf([&] {
                    if (!bench::encodeMp3Bare(f.wav, f.folder / "bare.mp3")) std::abort();
                });
            },
            [&] { return bench::secondsOf([&] { encodeExport(f.wav, f.folder / "export.mp3"); }); });
        state.SetIterationTime(bench::spreadOf(pairs.work).median);
    }
    const bench::Spread ratios = bench::spreadOf(pairs.ratios());
    const bench::Verdict verdict = bench::judgeOverhead(ratios, kGoalPct);
    state.counters["bare_s"] = bench::spreadOf(pairs.reference).median;
    state.counters["export_s"] = bench::spreadOf(pairs.work).median;
    state.counters["overhead_pct"] = (ratios.median - 1.0) * 100.0;
    state.counters["overhead_q1_pct"] = (ratios.lowQuartile - 1.0) * 100.0;
    state.counters["overhead_q3_pct"] = (ratios.highQuartile - 1.0) * 100.0;
    state.SetLabel(bench::describeVerdict(verdict, kGoalPct));
    std::printf("MP3 export against the encoder alone: overhead %s; %s\n", bench::describeOverhead(ratios).c_str(),
                bench::describeVerdict(verdict, kGoalPct).c_str());
}

BENCHMARK(BM_Mp3ExportAgainstLame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
