// Reading a Standard MIDI File of N tracks of one note each (up to the
// 65,535 a file's header can announce), as the program opens a MIDI entry
// (cnvReadMidiEntry: the key scan, the model, the play records and the
// measuring pass). The work per track must not grow with the tracks before
// it: the time per track stays the same from 8,192 to 65,535 tracks.
// Every 16th track plays on channel 10, so that percussion staves are among
// them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "midi_entry_read.h"

namespace {

void bigEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

std::string chunk(const std::string& events) {
    std::string out = "MTrk";
    bigEndian(out, static_cast<std::uint32_t>(events.size() + 4), 4);
    return out + events + std::string("\x00\xFF\x2F\x00", 4);
}

// A conductor track and tracks - 1 tracks of one quarter note each.
std::string manyTracks(int tracks) {
    std::string file = "MThd";
    bigEndian(file, 6, 4);
    bigEndian(file, 1, 2);
    bigEndian(file, static_cast<std::uint32_t>(tracks), 2);
    bigEndian(file, 480, 2);
    file += chunk(std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7));
    for (int t = 1; t < tracks; ++t) {
        const int channel = t % 16;
        const char status = static_cast<char>(channel);
        const char key = static_cast<char>(36 + t % 48);
        std::string events;
        events += '\x00';
        events += static_cast<char>(0xC0 | status);
        events += static_cast<char>(t % 128);
        events += '\x00';
        events += static_cast<char>(0x90 | status);
        events += key;
        events += '\x64';
        events += "\x83\x60";  // 480 ticks
        events += static_cast<char>(0x80 | status);
        events += key;
        events += '\x00';
        file += chunk(events);
    }
    return file;
}

void ManyTracksRead(benchmark::State& state) {
    const auto tracks = static_cast<int>(state.range(0));
    bench::readMidiEntry(state, manyTracks(tracks), "many-tracks", "per_track", static_cast<double>(tracks));
}

BENCHMARK(ManyTracksRead)->Arg(8192)->Arg(16384)->Arg(32768)->Arg(65535)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
