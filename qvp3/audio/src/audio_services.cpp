/*
 * Adapts a plug-in catalogue and a sample player to the calls the project pipeline makes. Each
 * call gives a neutral result (-1, 0, false, nullopt or no change) when no catalogue is attached
 * or an index is out of range. Free functions pack and unpack the per-sound instrument and program
 * choices kept in a project entry's qvoAssignment bytes. They also work out which percussion keys
 * feed which track of the converted MIDI file. audApplyEntrySounds pushes the program map and the
 * percussion assignment into a host in one step.
 */
#include "qvp3_audio/audio_services.h"

#include <algorithm>

#include "qvp3_audio/output_device_model.h"
#include "qvp3_audio/sample_player.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/midi_write.h"

namespace qvp3 {

namespace {

bool validIndex(const std::vector<PlugInEntry>& list, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size();
}

// Each slot is two little-endian bytes holding the index plus one, so a stored zero reads back as
// -1. For example, the bytes 0x05, 0x00 give raw 5 and index 4.
std::int16_t storedIndex(const ProjectEntry& entry, std::size_t at) {
    const int raw = entry.qvoAssignment[at] | entry.qvoAssignment[at + 1] << 8;
    return static_cast<std::int16_t>(raw - 1);
}

void storeIndex(ProjectEntry& entry, std::size_t at, std::int16_t index) {
    // Any negative index is stored as 0, which storedIndex reads back as -1. Index 4 becomes raw 5
    // and is written as 0x05 then 0x00.
    const auto raw = static_cast<std::uint16_t>(index < 0 ? 0 : index + 1);
    entry.qvoAssignment[at] = static_cast<std::uint8_t>(raw & 0xFF);
    entry.qvoAssignment[at + 1] = static_cast<std::uint8_t>(raw >> 8);
}

}  // namespace

int CatalogAudioServices::findEffect(std::string_view name) {
    return devices_.catalog ? devices_.catalog->FindEffect(name) : -1;
}

int CatalogAudioServices::countPresentInstruments() {
    return devices_.catalog ? devices_.catalog->CountPresentInstruments() : 0;
}

bool CatalogAudioServices::isQvoPlugIn(int catalogIndex) {
    return devices_.catalog && audIsQvoPlugInName(devices_.catalog->GetInstrumentName(catalogIndex));
}

std::optional<std::vector<std::uint8_t>> CatalogAudioServices::saveSamplerSetup(int samplerIndex) {
    // The sampler index is checked against the catalogue's instrument list before the player is
    // asked for anything.
    if (player_ == nullptr || !devices_.catalog || !validIndex(devices_.catalog->instruments, samplerIndex)) {
        return std::nullopt;
    }
    SamplerSetup setup = player_->SaveSamplerSetup(samplerIndex);
    // An empty setup is reported the same way as a missing player, so callers see one failure
    // case.
    if (setup.data.empty()) return std::nullopt;
    return std::move(setup.data);
}

void CatalogAudioServices::captureSamplerSetup(ProjectEntry& entry) {
    if (player_ == nullptr || !devices_.catalog || !validIndex(devices_.catalog->instruments, entry.samplerIndex)) return;
    const SamplerSetup setup = player_->SaveSamplerSetup(entry.samplerIndex);
    // The entry is left untouched unless the player returned some setup bytes.
    if (!setup.data.empty()) samplerSetupToEntry(setup, entry);
}

void CatalogAudioServices::clearInstrumentUse(int catalogIndex) {
    if (devices_.catalog && validIndex(devices_.catalog->instruments, catalogIndex)) {
        devices_.catalog->instruments[static_cast<std::size_t>(catalogIndex)].useMark = 0;
    }
}

// The catalogue's own name first; a project written elsewhere may name the
// instrument without the catalogue's marks.
int CatalogAudioServices::useInstrument(std::string_view name, std::string& displayName) {
    if (!devices_.catalog || name.empty()) return -1;
    CPlugInCatalog& catalog = *devices_.catalog;
    int index = catalog.FindPresentInstrument(name);
    if (index >= 0) {
        displayName = catalog.GetInstrumentName(index);
    } else if (!catalog.MatchProjectInstrument(std::string(name), displayName, index)) {
        return -1;
    }
    // Whichever lookup found the instrument, it is marked as used here; clearInstrumentUse resets
    // the same mark.
    catalog.instruments[static_cast<std::size_t>(index)].useMark = 1;
    return index;
}

bool audIsQvoPlugInName(std::string_view name) { return !name.empty() && name == kSampleLibraryName; }

QvoMapEntry audQvoAssignment(const ProjectEntry& entry, int sound) {
    // A sound outside 0..kQvoAssignedSounds-1 yields a value-initialised QvoMapEntry rather than
    // reading past the bytes.
    if (sound < 0 || sound >= kQvoAssignedSounds) return {};
    // Each sound owns four bytes: the instrument slot at at and the program slot at at + 2. For
    // example, sound 3 starts at byte 12 and its program at byte 14.
    const auto at = static_cast<std::size_t>(sound) * 4;
    return {storedIndex(entry, at), storedIndex(entry, at + 2)};
}

bool audSetQvoAssignment(ProjectEntry& entry, int sound, QvoMapEntry assignment) {
    if (sound < 0 || sound >= kQvoAssignedSounds) return false;
    const auto at = static_cast<std::size_t>(sound) * 4;
    storeIndex(entry, at, assignment.instrument);
    storeIndex(entry, at + 2, assignment.program);
    return true;
}

std::array<QvoMapEntry, kQvoMapSize> audQvoProgramMap(const ProjectEntry& entry) {
    // Entries from kQvoAssignedSounds up to kQvoMapSize keep their value-initialised state.
    std::array<QvoMapEntry, kQvoMapSize> map{};
    for (int sound = 0; sound < kQvoAssignedSounds; ++sound) map[static_cast<std::size_t>(sound)] = audQvoAssignment(entry, sound);
    return map;
}

PercussionAssignment audPercussionAssignment(const ProjectEntry& entry) {
    PercussionAssignment assignment;
    // Only staves that have both a voice count and an instrument list are visited.
    const int staves = static_cast<int>(std::min(entry.voiceCounts.size(), entry.instruments.size()));
    const auto feeds = [&assignment, &entry](int track, int staff) {
        // Negative track numbers are skipped. The track list grows on demand, so a high track
        // index leaves empty entries for the tracks below it.
        if (track < 0) return;
        const auto t = static_cast<std::size_t>(track);
        if (assignment.tracks.size() <= t) assignment.tracks.resize(t + 1);
        if (!assignment.tracks[t].empty()) return;  // the first staff that feeds it
        for (const scorecore::CMidiInstr& record : entry.instruments[static_cast<std::size_t>(staff)]) {
            // Only records with a PercNote below 128 add a key pair; others leave the track's list
            // shorter.
            if (record.PercNote < 128) {
                assignment.tracks[t].push_back({cnvPercussionRecordKey(record), record.PercNote});
            }
        }
    };
    // The tracks of the converted file, numbered as the MIDI step writes them:
    // a voice's track, and on a percussion staff one track per key.
    for (int s = 0; s < staves; ++s) {
        // A staff with a voice count of zero still has its first voice's track considered.
        for (int v = 0; v < std::max<int>(1, entry.voiceCounts[static_cast<std::size_t>(s)]); ++v) {
            feeds(plyVoiceTrack(entry, s, v), s);
        }
        if (plyIsPercussionStaff(entry, s)) {
            for (const scorecore::CMidiInstr& record : entry.instruments[static_cast<std::size_t>(s)]) {
                // Each percussion key on the staff gets its own track, and that track is filled
                // from the same staff's records.
                if (record.hasPercNote()) feeds(plyPercussionKeyTrack(entry, s, record.PercNote), s);
            }
        }
    }
    return assignment;
}

std::uint8_t audPercussionKeyForTrack(const ProjectEntry& entry, std::size_t track, std::uint8_t percussion) {
    // Builds the whole assignment again on every call, so looking up many tracks repeats the full
    // scan each time.
    return audPercussionAssignment(entry).KeyFor(track, percussion);
}

void audApplyEntrySounds(CMyVSTHost& host, const ProjectEntry& entry) {
    host.instrumentTable.SetProgramMap(audQvoProgramMap(entry));
    host.SetPercussionAssignment(audPercussionAssignment(entry));
}

}  // namespace qvp3
