// Opening a MIDI entry (cnvReadMidiEntry: the key scan, the model, the play
// records and the measuring pass) of a file whose N notes of one key all
// overlap: every note-on comes before the first note-off, as a damaged or
// machine-made file can hold. Each note-off ends the earliest sounding note
// of its key; the work per note must not grow with the notes still sounding:
// the time per note stays the same from 31,250 to 250,000 notes (a file of
// 2 MB at the most).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "midi_entry_read.h"
#include "smf_bytes.h"

namespace {

using namespace qvp3::testing;

// One track: N note-ons of key 60 a tick apart, then N note-offs (note-ons of
// velocity 0) a tick apart, all in running status.
std::string overlappingNotes(int notes) {
    std::string events = ev(0, {0x90, 60, 100});
    for (int i = 1; i < notes; ++i) events += ev(1, {60, 100});
    for (int i = 0; i < notes; ++i) events += ev(1, {60, 0});
    return smf(0, 480, {events + endOfTrack()});
}

void OverlappingNotesRead(benchmark::State& state) {
    const auto notes = static_cast<int>(state.range(0));
    bench::readMidiEntry(state, overlappingNotes(notes), "overlapping", "per_note", static_cast<double>(notes));
}

BENCHMARK(OverlappingNotesRead)->Arg(31250)->Arg(62500)->Arg(125000)->Arg(250000)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
