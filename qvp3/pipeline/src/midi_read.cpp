// Scanning a Standard MIDI File's tracks, and opening it as a MIDI entry.
#include "qvp3_pipeline/midi_read.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "qvp3_pipeline/midi_smf.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/sequencer.h"

namespace qvp3 {
namespace {

// Marks a channel that has no number yet. Numbers are handed out from 0 for at most 16 channels,
// so 255 can never be one of them.
constexpr std::uint8_t kUnusedChannel = 255;
constexpr std::int8_t kMidiStaveVolume = 90;

// Numbers channels in the order their first channel event appears, counting across all tracks: if
// channel 3, then 10, then 3 appear, channel 3 gets 0 and channel 10 gets 1. For each track it
// also counts the percussion keys the track strikes. The first nonzero code from opening, reading
// or walking a track is returned as is, and the table may then be partly filled.
int scanTracks(int* channelCount, const std::filesystem::path& path, MidiPercussionTable& table) {
    smf::SmfFile file;
    if (const int r = file.open(path); r != 0) return r;
    const smf::SmfHeader& header = file.header();
    table.keyCounts.assign(static_cast<std::size_t>(header.trackCount), 0);
    table.keyMarks.assign(static_cast<std::size_t>(header.entryTrackCount()), {});
    std::array<std::uint8_t, 16> channelMap;
    channelMap.fill(kUnusedChannel);
    int used = 0;
    std::vector<std::uint8_t> chunk;
    for (int t = 0; t < header.trackCount; ++t) {
        if (const int r = file.readTrack(chunk); r != 0) return r;
        // Marks are kept per entry track, so a key that an earlier track of the same entry track
        // already struck is not counted again for a later one.
        auto& marks = table.keyMarks[static_cast<std::size_t>(header.entryTrack(t))];
        smf::SmfTrackCursor cursor(chunk);
        smf::SmfEvent e;
        int r = 0;
        // The cursor returns a positive value for each event, 0 once the track has ended, and a
        // negative code on damage. That code is returned after the loop.
        while ((r = cursor.next(e)) > 0) {
            if (!e.isChannel()) continue;
            std::uint8_t& number = channelMap[static_cast<std::size_t>(e.channel())];
            if (number == kUnusedChannel) number = static_cast<std::uint8_t>(used++);
            if (e.isNoteOn() && e.channel() == smf::kPercussionChannel && marks[e.data1] == 0) {
                marks[e.data1] = 1;
                ++table.keyCounts[static_cast<std::size_t>(t)];
            }
        }
        if (r < 0) return r;
    }
    // A one-track file's keys belong to the voice of channel 10 (which has a
    // number whenever a key was counted).
    if (header.isOneTrack() && table.keyCounts[0] > 0) {
        // The count moves to the percussion channel's number plus one. If channel 10 was numbered
        // 1, the slot is 2, and the one-element vector grows to three.
        const std::size_t slot = channelMap[smf::kPercussionChannel] + 1u;
        if (table.keyCounts.size() <= slot) table.keyCounts.resize(slot + 1, 0);
        table.keyCounts[slot] = table.keyCounts[0];
        table.keyCounts[0] = 0;
    }
    // The count is optional: readEntry passes null because it only needs the check.
    if (channelCount != nullptr) *channelCount = used;
    return 0;
}

// Rebuilds entry.voices as one flat list, stave by stave and voice by voice. A voice's record
// therefore sits at the sum of the earlier staves' voice counts plus its own index. voiceCounts
// must hold at least staveCount values, and a negative staveCount is treated as 0.
void buildPlayRecords(ProjectEntry& entry) {
    const auto staves = static_cast<std::size_t>(std::max(entry.staveCount, 0));
    entry.voices.clear();
    entry.staffVelocity.assign(staves, kMidiStaveVolume);
    entry.staffVelocityRelative.assign(staves, 0);
    for (std::size_t s = 0; s < staves; ++s) {
        const int voices = entry.voiceCounts[s];
        for (int v = 0; v < voices; ++v) {
            VoicePlayRecord record;
            const scorecore::CMidiInstr* instrument = entry.voiceInstrument(static_cast<int>(s), v);
            // A voice with no instrument plays sound 0.
            record.sound = instrument != nullptr ? instrument->SrcProgPercId : 0;
            // The file's own first levels, so that a voice the user leaves alone keeps them.
            const VoiceOpening opening = cnvVoiceOpening(entry, static_cast<int>(s), v);
            record.volume = static_cast<std::int8_t>(opening.volume);
            record.panorama = static_cast<std::int8_t>(opening.panorama);
            entry.voices.push_back(std::move(record));
        }
        // A stave with voices plays its notes' own velocities.
        if (voices > 0) {
            entry.staffVelocity[s] = 0;
            entry.staffVelocityRelative[s] = 1;
        }
    }
    // Voice states exist only when there are staves and the creation succeeds. Otherwise any
    // earlier states are freed rather than left at the old layout.
    if (staves > 0 && entry.states.create(static_cast<std::int32_t>(staves), entry.voiceCounts)) {
        entry.states.setAll(true);
    } else {
        entry.states.free();
    }
}

// Order matters. The scan rejects a damaged file before LoadMidiIntoModel touches the model. The
// play records need the loaded staves. Only then is the duration measured. An entry longer than
// kMidiMaxPlayMs is fully loaded but still returns kMidiTooLong.
int readEntry(ProjectEntry& entry) {
    entry.kind = EntryKind::Midi;
    // The whole file is checked before the entry's model is replaced.
    MidiPercussionTable table;
    if (const int r = ReadMidiTracks(nullptr, entry.Filename, table); r != 0) return r;
    if (const int r = LoadMidiIntoModel(entry); r != 0) return r;
    buildPlayRecords(entry);
    // The playing time as the sequencer plays the file. A few bytes can
    // announce days of it, which would keep a play or a render busy as long.
    if (const int r = plyMeasureMidiEntry(entry); r != 0) return r;
    return entry.durationMs > kMidiMaxPlayMs ? kMidiTooLong : kMidiOk;
}

}  // namespace

// Allocation failures surface as std::bad_alloc, and oversized vector requests as
// std::length_error. Both become kMidiOutOfMemory. Other exceptions pass through.
int ReadMidiTracks(int* channelCount, const std::filesystem::path& path, MidiPercussionTable& table) {
    try {
        return scanTracks(channelCount, path, table);
    } catch (const std::bad_alloc&) {
        return kMidiOutOfMemory;
    } catch (const std::length_error&) {
        return kMidiOutOfMemory;
    }
}

// Walks every event of every track only to report the first fault recorded. Open and chunk faults
// come from the file, and event faults come from the cursor.
MidiFault cnvMidiFileFault(const std::filesystem::path& path) {
    try {
        smf::SmfFile file;
        if (file.open(path) != 0) return file.fault();
        std::vector<std::uint8_t> chunk;
        for (int t = 0; t < file.header().trackCount; ++t) {
            if (file.readTrack(chunk) != 0) return file.fault();
            smf::SmfTrackCursor cursor(chunk);
            smf::SmfEvent e;
            int r = 0;
            while ((r = cursor.next(e)) > 0) {
            }
            if (r < 0) return cursor.fault();
        }
        return MidiFault::None;
    } catch (const std::bad_alloc&) {
        return MidiFault::OutOfMemory;
    } catch (const std::length_error&) {
        return MidiFault::OutOfMemory;
    }
}

int cnvReadMidiEntry(ProjectEntry& entry) {
    try {
        return readEntry(entry);
    } catch (const std::bad_alloc&) {
        return kMidiOutOfMemory;
    } catch (const std::length_error&) {
        return kMidiOutOfMemory;
    }
}

}  // namespace qvp3
