/*
 * Reads a MIDI file back through the project's SMF reader and reports its tempo events by tick and
 * its note-on count, so tests can check what a writer produced.
 */
#include "written_midi.h"

#include <vector>

#include "qvp3_pipeline/midi_smf.h"

namespace qvp3::testing {
namespace {

// Calls each(tick, event) for every event of every track; false when the file cannot be read.
template <class Each>
bool walk(const std::filesystem::path& path, Each each) {
    smf::SmfFile file;
    if (file.open(path) != smf::kOk) return false;
    std::vector<std::uint8_t> body;
    while (file.readTrack(body) == smf::kOk) {
        smf::SmfTrackCursor cursor(body);
        smf::SmfEvent e;
        // The tick restarts at 0 for each track, because deltas count from the previous event of
        // the same track.
        std::int64_t at = 0;
        while (cursor.next(e) == 1) {
            at += e.delta;
            each(at, e);
        }
    }
    return true;
}

}  // namespace

std::map<std::int64_t, double> writtenTempos(const std::filesystem::path& path) {
    std::map<std::int64_t, double> tempos;
    walk(path, [&](std::int64_t at, const smf::SmfEvent& e) {
        if (e.isMeta(smf::kMetaTempo) && e.data.size() == 3) {
            // A tempo meta holds microseconds per quarter note in three big-endian bytes, so
            // 500000 gives 120 beats a minute; two tempos at one tick keep the last one walked.
            tempos[at] = 60'000'000.0 / (e.data[0] << 16 | e.data[1] << 8 | e.data[2]);
        }
    });
    return tempos;
}

int writtenNoteOns(const std::filesystem::path& path) {
    int notes = 0;
    // The result is -1 only when the file cannot be opened; a track that cannot be read just ends
    // the count.
    if (!walk(path, [&](std::int64_t, const smf::SmfEvent& e) { notes += e.isNoteOn() ? 1 : 0; })) return -1;
    return notes;
}

}  // namespace qvp3::testing
