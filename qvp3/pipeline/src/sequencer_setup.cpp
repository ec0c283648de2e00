// What the sequencer sends besides the music: the channels' programs,
// volumes and panoramas before it, the metronome's channel, silencing, and
// the entry's own MIDI output.
#include <algorithm>
#include <atomic>

#include "platform/midi_devices.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/project.h"

namespace qvp3 {
namespace {

constexpr std::uint8_t kUnsetByte = 0xFF;

std::atomic_ref<std::int32_t> stateRef(const ProjectEntry& entry) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(entry.entryState));
}

// A byte of a voice record that may stand for "not set" (0xFF).
bool isSet(std::int8_t value) { return static_cast<std::uint8_t>(value) != kUnsetByte; }

// One set-up message: sent live, or written with its pending delta and
// counted as the track's opening.
int setUp(EntryPlayer& p, int track, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if (p.exporting()) {
        const int bytes = plyEmitChannelEvent(p, track, status, data1, data2, nullptr);
        if (bytes > 0 && static_cast<std::size_t>(track) < p.openingLength.size()) {
            p.openingLength[static_cast<std::size_t>(track)] += static_cast<std::uint32_t>(bytes);
        }
        return bytes;
    }
    return scorecore::scMidiPutShort(nullptr, status, data1, data2, p.midiOut);
}

// A voice's volume or panorama before the music: the user's where the user
// set it, else the file's own first value, sent here only when it comes
// before the music (a later one comes with the music).
struct Level {
    std::uint8_t value;
    bool send;
};

Level level(bool userSet, std::int8_t record, std::uint8_t file, bool fileAtStart) {
    if (userSet) return {static_cast<std::uint8_t>(record & 0x7F), true};
    return {file, fileAtStart};
}

}  // namespace

UserVoiceSettings plyUserVoiceSettings(const ProjectEntry& entry, int staff, int voice, const VoicePlayRecord* record) {
    UserVoiceSettings user;
    if (entry.project == nullptr) return user;
    const std::uint64_t features = entry.project->playFeatures;
    const scorecore::CMidiInstr* instrument = entry.voiceInstrument(staff, voice);
    user.sound = (features & kPlayChosenSounds) != 0 && instrument != nullptr && instrument->UserProgram <= 127;
    // A level stands over the file's only where the user made it differ from the file's.
    if (record == nullptr) return user;
    const VoiceOpening opening = cnvVoiceOpening(entry, staff, voice);
    user.volume = (features & kPlayVolume) != 0 && isSet(record->volume) && (record->volume & 0x7F) != opening.volume;
    user.panorama =
        (features & kPlayPanorama) != 0 && isSet(record->panorama) && (record->panorama & 0x7F) != opening.panorama;
    return user;
}

void plyRequestStop(ProjectEntry& entry, std::int32_t state) { stateRef(entry).store(state); }

std::int32_t plyEntryState(const ProjectEntry& entry) { return stateRef(entry).load(); }

bool plySendLiveMessage(const ProjectEntry& entry, std::uint32_t packed) {
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    if (model == nullptr) return false;
    platform::MidiOutDevice* out = plyLiveOutput(const_cast<EntryPlayer&>(model->player)).load();
    return out != nullptr && out->shortMessage(packed);
}

std::string plyLanguageText(const ProjectEntry& entry, int id, const char* fallback) {
    std::string text = entry.project != nullptr ? entry.project->shell().languageString(id) : std::string();
    return text.empty() ? std::string(fallback) : text;
}

int plySendChannelSetup(ProjectEntry& entry) {
    EntryPlayer& p = plyEntryPlayer(entry);
    if (p.mode == kPlayerMeasure) return 0;
    // Tracks and play records are looked up through the staves once, not
    // through every staff before each voice.
    const OutputTrackTable tracks(entry);
    const int staves = static_cast<int>(entry.voiceCounts.size());
    std::size_t staffRecords = 0;  // index of the staff's first play record (ProjectEntry::voiceIndex)
    auto voiceRecord = [&](int staff, int voice) -> const VoicePlayRecord* {
        const std::size_t index = staffRecords + static_cast<std::size_t>(voice);
        return voice < entry.voiceCounts[static_cast<std::size_t>(staff)] && index < entry.voices.size()
                   ? &entry.voices[index]
                   : nullptr;
    };
    for (int staff = 0; staff < staves; staffRecords += entry.voiceCounts[static_cast<std::size_t>(staff)], ++staff) {
        const bool percussion = tracks.isPercussion(staff);
        if (percussion && p.exporting()) {
            // Every key of a drum staff has a track of its own.
            const VoicePlayRecord* first = voiceRecord(staff, 0);
            if (first == nullptr) continue;
            const VoiceOpening opening = cnvVoiceOpening(entry, staff, 0);
            const UserVoiceSettings user = plyUserVoiceSettings(entry, staff, 0, first);
            const Level volume = level(user.volume, first->volume, opening.volume, opening.volumeAtStart && isSet(first->volume));
            const Level pan = level(user.panorama, first->panorama, opening.panorama, opening.panoramaAtStart && isSet(first->panorama));
            const auto& records = entry.instruments[static_cast<std::size_t>(staff)];
            // Each record has its track, also when two are mapped to one key.
            for (std::size_t i = 0; i < records.size(); ++i) {
                const int track = tracks.firstTrack(staff) + static_cast<int>(i);
                if (volume.send) setUp(p, track, 0xB9, 7, volume.value);
                if (pan.send) setUp(p, track, 0xB9, 10, pan.value);
            }
            continue;
        }
        for (int voice = 0; voice < entry.voiceCounts[static_cast<std::size_t>(staff)]; ++voice) {
            const scorecore::CMidiInstr* instrument = entry.voiceInstrument(staff, voice);
            const VoicePlayRecord* record = voiceRecord(staff, voice);
            if (instrument == nullptr || record == nullptr || instrument->Channel > 15) continue;
            const std::uint8_t channel = instrument->Channel;
            const int track = tracks.voiceTrack(staff, voice);
            const VoiceOpening opening = cnvVoiceOpening(entry, staff, voice);
            const UserVoiceSettings user = plyUserVoiceSettings(entry, staff, voice, record);
            const auto control = static_cast<std::uint8_t>(0xB0 | channel);
            if (percussion) {
                // The file's kit: an export carries it with the track's kept
                // events, live play has only this set-up to choose it. The
                // staff's voices share the one drum channel.
                if (voice == 0 && opening.programOwn) {
                    setUp(p, track, static_cast<std::uint8_t>(0xC0 | channel), instrument->SrcProgPercId & 0x7F, 0);
                }
            } else {
                if (user.sound) {
                    setUp(p, track, static_cast<std::uint8_t>(0xC0 | channel), instrument->UserProgram & 0x7F, 0);
                } else if (opening.programAtStart && !(opening.programDefault && p.exporting())) {
                    // A channel's mere default is no program of the file's: a written
                    // file starts on it anyway (live, the output may still hold
                    // another file's). The bank goes with the file's program, before it.
                    if (opening.bankMsb >= 0) setUp(p, track, control, 0, static_cast<std::uint8_t>(opening.bankMsb));
                    if (opening.bankLsb >= 0) setUp(p, track, control, 32, static_cast<std::uint8_t>(opening.bankLsb));
                    setUp(p, track, static_cast<std::uint8_t>(0xC0 | channel), instrument->SrcProgPercId & 0x7F, 0);
                }
            }
            if (isSet(record->volume)) {
                const Level volume = level(user.volume, record->volume, opening.volume, opening.volumeAtStart);
                if (volume.send) setUp(p, track, control, 7, volume.value);
                p.channels[channel].volume = volume.value;
            }
            if (isSet(record->panorama)) {
                const Level pan = level(user.panorama, record->panorama, opening.panorama, opening.panoramaAtStart);
                if (pan.send) setUp(p, track, control, 10, pan.value);
                p.channels[channel].panorama = pan.value;
            }
        }
    }
    return 0;
}

int plyWriteMetronomeSetup(ProjectEntry& entry) {
    EntryPlayer& p = plyEntryPlayer(entry);
    if (!p.exporting() || !plyMetronomeInUse(entry)) return 0;
    int track = -1;
    plyCountOutputTracks(entry, &track, nullptr, false);
    if (track < 0) return 0;
    int bytes = 0;
    // On the drum channel the controllers would set the file's drums too: the
    // clicks carry their volume in their velocities there (CMetronom).
    const std::uint8_t channel = std::min<std::uint8_t>(entry.metronome.Channel, 15);
    if (channel != scorecore::kPercussionChannel) {
        const std::uint8_t volume = entry.metronome.Volume & 0x7F;
        const auto control = static_cast<std::uint8_t>(0xB0 | channel);
        bytes += std::max(0, plyEmitChannelEvent(p, track, control, 7, volume, nullptr));
        bytes += std::max(0, plyEmitChannelEvent(p, track, control, 10, 64, nullptr));
        p.channels[channel] = {volume, 64};
        p.clickVolume = volume;
        p.clickPan = 64;
    }
    bytes += std::max(0, plyEmitText(p, track, 0x03, plyLanguageText(entry, kStrMetronomeTrack, "Metronome"), 31));
    // The set-up alone is no content: a track that never clicks is left out.
    p.openingLength[static_cast<std::size_t>(track)] += static_cast<std::uint32_t>(bytes);
    return bytes;
}

}  // namespace qvp3
