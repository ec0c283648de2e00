// Loading a MIDI file of N tempo changes into the MIDI-effect sequence
// (CMfxLoader::LoadFile: the sequence's tracks, its tempo and meter maps), as
// the sample player loads an entry's file under the lock that its blocks
// wait for. The tempo changes stand in one track (in time order), or
// alternate between two tracks, so that the second track's changes fall
// between those of the first. The work per tempo change must not grow with
// the changes before it: the time per change stays the same from 10,000 to
// 80,000 changes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "qvp3_audio/mfx_loader.h"
#include "smf_bytes.h"

namespace {

namespace fs = std::filesystem;
using namespace qvp3::testing;

// N tempo changes between 100 and 180 beats per minute, change i at tick
// 2 i + 1; with two tracks the odd ones in the second. A note in the first
// track lasts to the last change.
std::string tempoChanges(int changes, int tracks) {
    std::string events[2] = {ev(0, {0x90, 60, 100}), ""};
    std::uint32_t at[2] = {0, 0};
    for (int i = 0; i < changes; ++i) {
        const int t = tracks == 2 ? i % 2 : 0;
        const auto tick = static_cast<std::uint32_t>(2 * i + 1);
        events[t] += tempo(tick - at[t], static_cast<std::uint32_t>(600000 - (i % 81) * 3000));
        at[t] = tick;
    }
    events[0] += ev(1, {0x80, 60, 0});
    if (tracks == 1) return smf(0, 480, {events[0] + endOfTrack()});
    return smf(1, 480, {events[0] + endOfTrack(), events[1] + endOfTrack()});
}

void TempoChangesLoad(benchmark::State& state) {
    const auto changes = static_cast<int>(state.range(0));
    const auto tracks = static_cast<int>(state.range(1));
    const fs::path folder = fs::temp_directory_path() / ("qvp3-bench-tempo-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path source = folder / "tempos.mid";
    std::ofstream(source, std::ios::binary) << tempoChanges(changes, tracks);
    for (auto _ : state) {
        qvp3::CMfxSeq seq;
        qvp3::CMfxLoader loader(seq);
        if (loader.LoadFile(source) != 0) {
            state.SkipWithError("the file was not read");
            break;
        }
        if (seq.tempoMap.entries().size() != static_cast<std::size_t>(changes) + 1) {
            state.SkipWithError("a tempo change is missing from the map");
            break;
        }
        benchmark::DoNotOptimize(seq.tempoMap.entries().data());
    }
    // Seconds per tempo change, shown in microseconds by the report's own scaling.
    state.counters["per_change"] = benchmark::Counter(static_cast<double>(changes) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

BENCHMARK(TempoChangesLoad)->ArgNames({"changes", "tracks"})
    ->ArgsProduct({{10000, 20000, 40000, 80000}, {1, 2}})->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
