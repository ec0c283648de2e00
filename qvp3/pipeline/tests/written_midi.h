// What a written MIDI file holds, read back with our own reader: kept apart
// from the tests that build files with smf_bytes.h, whose smf() the reader's
// namespace would hide.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>

namespace qvp3::testing {

// Beats a minute of each tempo event, by its tick (all tracks).
std::map<std::int64_t, double> writtenTempos(const std::filesystem::path& path);
// The note-ons (velocity above 0) of every track; -1 when the file cannot be read.
int writtenNoteOns(const std::filesystem::path& path);

}  // namespace qvp3::testing
