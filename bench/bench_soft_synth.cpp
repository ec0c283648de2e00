// Rendering a MIDI file of a minute and a half through the software
// synthesizer binding (set-up, child process, progress polling, the check
// for sound and the rename) against the synthesizer program run directly
// with the same arguments.
//
// BM_SoftSynthRender: the two as alternating pairs over several rounds
// (alternating_pairs.h), the set-up already done. Time: the median render
// through the binding. Counters: direct_s and binding_s, the medians of each
// side; overhead_pct, the median of the pairs' overheads, with
// overhead_q1_pct and overhead_q3_pct, their quartiles; x_real_time of the
// median binding render. The label gives the verdict on the goal (at most
// 5 %), or says that the spread is too wide for one.
//
// BM_SoftSynthFirstProbe: what the first render of a run pays once on top:
// the set-up's probe (a one-note render that proves the configuration), on
// a fresh binding state, then that first render. Counters: probe_s,
// render_s, and probe_pct, the probe as a share of the render.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alternating_pairs.h"
#include "bare_tools.h"
#include "qvp3_pipeline/soft_synth.h"

namespace {

namespace fs = std::filesystem;

constexpr int kQuarters = 180;  // a minute and a half at 120
constexpr std::uint32_t kMusicMs = kQuarters * 500;
constexpr int kRounds = 7;
constexpr double kGoalPct = 5.0;

std::string be(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i) & 0xFF);
    return out;
}

std::string vlq(std::uint32_t v) {
    std::string out(1, static_cast<char>(v & 0x7F));
    while ((v >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return out;
}

// A melody in quarters on the piano and chords in halves on strings.
std::string piece() {
    std::string melody = vlq(0) + "\xFF\x51\x03" + be(500000, 3) + vlq(0) + "\xC0" + std::string(1, '\0');
    std::string chords = vlq(0) + "\xC1\x30";
    const int scale[] = {60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62};
    for (int q = 0; q < kQuarters; ++q) {
        const char key = static_cast<char>(scale[q % 14]);
        melody += vlq(0) + "\x90" + key + "\x64" + vlq(480) + "\x80" + key + "\x40";
    }
    for (int h = 0; h < kQuarters / 2; ++h) {
        const char root = static_cast<char>(48 + (h % 4) * 2);
        for (int n : {0, 4, 7}) chords += vlq(0) + "\x91" + static_cast<char>(root + n) + "\x50";
        for (int i = 0; i < 3; ++i) {
            chords += vlq(i == 0 ? 960 : 0) + "\x81" + static_cast<char>(root + (i == 0 ? 0 : i == 1 ? 4 : 7)) + "\x40";
        }
    }
    melody += vlq(0) + "\xFF\x2F" + std::string(1, '\0');
    chords += vlq(0) + "\xFF\x2F" + std::string(1, '\0');
    std::string out = "MThd" + be(6, 4) + be(1, 2) + be(2, 2) + be(480, 2);
    for (const std::string* t : {&melody, &chords}) out += "MTrk" + be(static_cast<std::uint32_t>(t->size()), 4) + *t;
    return out;
}

// A folder with the piece and the configuration for one binding state, removed at exit.
struct Piece {
    explicit Piece(const char* name) {
        folder = fs::temp_directory_path() / ("qvp3-bench-synth-" + std::string(name) + "-" + std::to_string(getpid()));
        fs::create_directories(folder);
        midi = folder / "piece.mid";
        std::ofstream(midi, std::ios::binary) << piece();
        synth.dataFolder = folder;
        qvp3::cnvWriteTimidityConfig(synth, QVP3_PROGRAM_DIR, false);
    }
    ~Piece() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // Set-up (nothing once done) and render through the binding; false when either failed.
    bool renderThroughBinding() {
        return qvp3::cnvInitTimidity(synth, &cancel) == 0 &&
               qvp3::cnvTimidityRender(synth, midi, folder / "binding.wav", kMusicMs, [](std::uint32_t) {}, &cancel);
    }
    fs::path folder;
    fs::path midi;
    qvp3::SoftSynthState synth;
    std::atomic<int> cancel{0};
};

void BM_SoftSynthRender(benchmark::State& state) {
    Piece p("pairs");
    // The first set-up probes the configuration once per run: BM_SoftSynthFirstProbe counts it.
    if (qvp3::cnvInitTimidity(p.synth, &p.cancel) != 0) {
        state.SkipWithError("the set-up failed");
        return;
    }
    const std::vector<std::string> direct = qvp3::cnvTimidityArguments(p.synth, p.midi, p.folder / "direct.wav");
    bool failed = false;
    bench::Pairs pairs;
    for (auto _ : state) {
        pairs = bench::runAlternatingPairs(
            kRounds, [&] { return bench::secondsOf([&] { failed |= !bench::runProgram(direct); }); },
            [&] { return bench::secondsOf([&] { failed |= !p.renderThroughBinding(); }); });
        state.SetIterationTime(bench::spreadOf(pairs.work).median);
    }
    if (failed) {
        state.SkipWithError("a render failed");
        return;
    }
    const bench::Spread ratios = bench::spreadOf(pairs.ratios());
    const bench::Verdict verdict = bench::judgeOverhead(ratios, kGoalPct);
    const double binding = bench::spreadOf(pairs.work).median;
    state.counters["direct_s"] = bench::spreadOf(pairs.reference).median;
    state.counters["binding_s"] = binding;
    state.counters["overhead_pct"] = (ratios.median - 1.0) * 100.0;
    state.counters["overhead_q1_pct"] = (ratios.lowQuartile - 1.0) * 100.0;
    state.counters["overhead_q3_pct"] = (ratios.highQuartile - 1.0) * 100.0;
    state.counters["x_real_time"] = kMusicMs / 1000.0 / binding;
    state.SetLabel(bench::describeVerdict(verdict, kGoalPct));
    std::printf("software synthesizer binding against the program alone: overhead %s; %s\n",
                bench::describeOverhead(ratios).c_str(), bench::describeVerdict(verdict, kGoalPct).c_str());
}
BENCHMARK(BM_SoftSynthRender)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_SoftSynthFirstProbe(benchmark::State& state) {
    double probe = 0.0;
    double render = 0.0;
    for (auto _ : state) {
        Piece p("probe");
        bool setUp = false;
        probe = bench::secondsOf([&] { setUp = qvp3::cnvInitTimidity(p.synth, &p.cancel) == 0; });
        bool rendered = false;
        render = bench::secondsOf([&] { rendered = setUp && p.renderThroughBinding(); });
        if (!rendered) {
            state.SkipWithError("the set-up or the first render failed");
            return;
        }
        state.SetIterationTime(probe);
    }
    state.counters["probe_s"] = probe;
    state.counters["render_s"] = render;
    state.counters["probe_pct"] = probe / render * 100.0;
    std::printf("software synthesizer's first render: the probe adds %.3f s once (%+.1f %% on a render of %.3f s)\n",
                probe, probe / render * 100.0, render);
}
BENCHMARK(BM_SoftSynthFirstProbe)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
