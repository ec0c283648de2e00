// A MIDI file into the plug-in player's tracks.
#include "qvp3_pipeline/midi_tracks.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "qvp3_pipeline/midi_smf.h"
#include "platform/midi_out.h"

namespace qvp3 {
namespace {

// One chunk's events into its track: kMidiOk or a reader's code.
int readTrack(smf::SmfTrackCursor& cursor, TrackNoteState& state, MidiPlayerTrack& track, MidiPlayerFile& file) {
    // The tick adds up in 64 bits so that a long track cannot wrap; only the time that gets stored
    // is limited to 32 bits.
    std::uint64_t tick = 0;
    smf::SmfEvent e;
    int read = 0;
    while ((read = cursor.next(e)) == 1) {
        tick += e.delta;
        // Ticks past 32 bits are held at 0xFFFFFFFF rather than wrapped, so very late events stay
        // after earlier ones instead of jumping to the start.
        const auto at = static_cast<std::uint32_t>(std::min<std::uint64_t>(tick, 0xFFFFFFFFu));
        if (e.isMeta(smf::kMetaEndOfTrack)) break;
        if (e.isMeta(smf::kMetaTempo)) {
            // A tempo that tempoHundredths turns into 0 is dropped rather than stored.
            if (const std::uint32_t tempo = smf::tempoHundredths(e.data); tempo != 0) {
                // Tempos from every track go into the file's single list; they are put into tick
                // order only after all tracks have been read.
                if (!plyTimedValueAppend(file.tempos, tempo, at)) return kMidiOutOfMemory;
            }
            continue;
        }
        if (!e.isChannel()) continue;
        const int command = e.command();
        if (command == 0x80 || command == 0x90) {
            // The first note on the percussion channel in an unmarked track (kind 0) marks it as
            // found percussion; a track that already has a kind keeps it.
            if (e.channel() == smf::kPercussionChannel && track.kind == 0) track.kind = kTrackKindFoundPercussion;
            const bool drums = track.kind == kTrackKindPercussionStaff || track.kind == kTrackKindFoundPercussion;
            // 0xFF means no key yet, so percussion keeps the key of the first note heard on a drum
            // track.
            if (drums && track.percussion == 0xFF) track.percussion = e.data1;
        } else if (command == 0xB0) {
            // Only controller 10 sets the pan, and the last one wins; every control change still
            // falls through and is queued.
            if (e.data1 == 10) track.pan = e.data2;
        } else if (command == 0xC0) {
            // Program changes only set the track's program and are never queued.
            track.program = e.data1;
            continue;
        } else {
            continue;  // aftertouch, pressure and bends are not for the plug-ins
        }
        // Notes and control changes are queued as packed short messages at their clamped tick.
        if (!plyEventQueueAppend(state.queue, platform::packShortMessage(e.status, e.data1, e.data2), at)) {
            return kMidiOutOfMemory;
        }
    }
    // A reader result of 0 ends the loop normally; a negative code is passed on unchanged.
    return read < 0 ? read : kMidiOk;
}

}  // namespace

// The header's track count is 16 bits, so 0x10000 zero marks cover any file, and every track
// starts with kind 0.
const std::vector<std::uint8_t>& midiUnmarkedTracks() {
    // As many as a file's header can count.
    static const std::vector<std::uint8_t> marks(0x10000, 0);
    return marks;
}

int midiLoadPlayerFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& marks,
                       CNoteTracker& tracker, MidiPlayerFile& file) {
    // The file is reset first so that every failure below leaves it empty rather than half filled.
    file = MidiPlayerFile{};
    smf::SmfFile in;
    // The sample player reads files as older players wrote them (wrapped, longer headers).
    int result = in.open(path, smf::SmfHeaderSearch::AlsoWrapped);
    if (result != kMidiOk) return result;
    const smf::SmfHeader& header = in.header();
    // A division of 0 or below falls back to kModelDivision.
    file.division = header.division > 0 ? header.division : smf::kModelDivision;
    try {
        // A huge track count can make resize throw, which is returned as kMidiOutOfMemory.
        file.tracks.resize(static_cast<std::size_t>(header.trackCount));
    } catch (const std::bad_alloc&) {
        return kMidiOutOfMemory;
    }
    // The tracker gets one note state per track, indexed the same way as file.tracks.
    if (!plyNoteTrackerAlloc(tracker, file.tracks.size())) return kMidiOutOfMemory;
    std::vector<std::uint8_t> body;
    for (std::size_t t = 0; t < file.tracks.size() && result == kMidiOk; ++t) {
        // Tracks beyond the marks are given kTrackBeyondStaves.
        file.tracks[t].kind = t < marks.size() ? marks[t] : kTrackBeyondStaves;
        // One body buffer is reused for every chunk.
        result = in.readTrack(body);
        if (result != kMidiOk) break;
        smf::SmfTrackCursor cursor(body);
        result = readTrack(cursor, tracker.tracks[t], file.tracks[t], file);
    }
    // On any failure the tracker is freed and the file reset, so the caller never sees a partly
    // read file; stable_sort below keeps tempos of the same tick in track order.
    if (result != kMidiOk) {
        plyNoteTrackerFree(tracker);
        file = MidiPlayerFile{};
        return result;
    }
    // Tempos of several tracks in the order of their ticks.
    std::stable_sort(file.tempos.begin(), file.tempos.end(),
                     [](const PlyTimedValue& a, const PlyTimedValue& b) { return a.time < b.time; });
    return result;
}

}  // namespace qvp3
