// Opening a MIDI entry as the program does (cnvReadMidiEntry: the key scan,
// the model, the play records and the measuring pass), for the benchmarks of
// how that work grows with what a file holds.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qvp3_pipeline/midi_read.h"

namespace bench {

// Reads the file made of bytes once per iteration; the counter perName is
// the time per unit (a track, a note) of the units the file holds, shown in
// microseconds by the report's own scaling.
inline void readMidiEntry(benchmark::State& state, const std::string& bytes, const std::string& stem,
                          const char* perName, double units) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("qvp3-bench-" + stem + "-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path source = folder / (stem + ".mid");
    std::ofstream(source, std::ios::binary) << bytes;
    for (auto _ : state) {
        qvp3::ProjectEntry entry;
        entry.Filename = source;
        if (qvp3::cnvReadMidiEntry(entry) != 0) {
            state.SkipWithError("the file was not read");
            break;
        }
        benchmark::DoNotOptimize(entry.durationMs);
    }
    state.counters[perName] = benchmark::Counter(units * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace bench
