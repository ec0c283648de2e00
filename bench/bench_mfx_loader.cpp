// The MIDI-effect loader pairing note-ons with their note-offs: N notes of
// one key that all overlap (every note-on before the first note-off), as a
// damaged or machine-made file can hold. Each note-on and note-off must take
// the same time however many notes of the key are open.
#include <benchmark/benchmark.h>

#include "qvp3_audio/mfx_loader.h"

namespace {

void OverlappingNotesOfOneKey(benchmark::State& state) {
    const auto notes = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        qvp3::CMfxSeq seq;
        qvp3::CMfxLoader loader(seq);
        qvp3::CMfxTrack* track = loader.TrackFor(0, 0x90);
        for (std::int32_t i = 0; i < notes; ++i) loader.NoteOn(*track, i, 0, 60, 100);
        for (std::int32_t i = 0; i < notes; ++i) loader.NoteOff(*track, notes + i, 0, 60);
        if (loader.openNotes() != 0) state.SkipWithError("notes were left open");
        benchmark::DoNotOptimize(track->events.data());
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(OverlappingNotesOfOneKey)->Arg(10000)->Arg(30000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
