// The play model of a loaded entry.
#include "qvp3_pipeline/entry_model.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <new>

#include "platform/text.h"
#include "qvp3_project/project.h"
#include "qvp3_project/string_ids.h"

namespace qvp3 {
namespace {

// Returned by the append and insert functions both when memory runs out and when a list or event
// copy cannot be made.
constexpr int kOutOfMemory = -2;
constexpr std::size_t kVoiceDeviceChars = 120;  // a voice record's device name

// An entry without a project is changed without marking any step dirty.
void markChanged(ProjectEntry& entry) {
    if (entry.project != nullptr) prjMarkStepDirty(*entry.project);
}

// General MIDI percussion, keys 35 to 81.
constexpr std::array<const char*, 47> kPercussionNames{
    "Acoustic Bass Drum", "Bass Drum 1",    "Side Stick",     "Acoustic Snare", "Hand Clap",      "Electric Snare",
    "Low Floor Tom",      "Closed Hi-Hat",  "High Floor Tom", "Pedal Hi-Hat",   "Low Tom",        "Open Hi-Hat",
    "Low-Mid Tom",        "Hi-Mid Tom",     "Crash Cymbal 1", "High Tom",       "Ride Cymbal 1",  "Chinese Cymbal",
    "Ride Bell",          "Tambourine",     "Splash Cymbal",  "Cowbell",        "Crash Cymbal 2", "Vibraslap",
    "Ride Cymbal 2",      "Hi Bongo",       "Low Bongo",      "Mute Hi Conga",  "Open Hi Conga",  "Low Conga",
    "High Timbale",       "Low Timbale",    "High Agogo",     "Low Agogo",      "Cabasa",         "Maracas",
    "Short Whistle",      "Long Whistle",   "Short Guiro",    "Long Guiro",     "Claves",         "Hi Wood Block",
    "Low Wood Block",     "Mute Cuica",     "Open Cuica",     "Mute Triangle",  "Open Triangle",
};

}  // namespace

// Grows the ragged array as needed: on an empty model, list(2, 1) leaves three staves, with stave
// 2 holding two voices. Negative indices give null.
std::vector<scorecore::CScoreEvent>* PipelineEntryModel::list(int stave, int voice) {
    if (stave < 0 || voice < 0) return nullptr;
    if (events.size() <= static_cast<std::size_t>(stave)) events.resize(static_cast<std::size_t>(stave) + 1);
    auto& voices = events[static_cast<std::size_t>(stave)];
    if (voices.size() <= static_cast<std::size_t>(voice)) voices.resize(static_cast<std::size_t>(voice) + 1);
    return &voices[static_cast<std::size_t>(voice)];
}

// Unlike the non-const list, it never grows the array; any index out of range gives null.
const std::vector<scorecore::CScoreEvent>* PipelineEntryModel::list(int stave, int voice) const {
    if (stave < 0 || voice < 0 || static_cast<std::size_t>(stave) >= events.size()) return nullptr;
    const auto& voices = events[static_cast<std::size_t>(stave)];
    return static_cast<std::size_t>(voice) < voices.size() ? &voices[static_cast<std::size_t>(voice)] : nullptr;
}

VoiceOpening cnvVoiceOpening(const ProjectEntry& entry, int stave, int voice) {
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    // Returns a default VoiceOpening when there is no model of this type or the index is out of
    // range.
    if (model == nullptr || stave < 0 || voice < 0 || static_cast<std::size_t>(stave) >= model->openings.size()) return {};
    const auto& row = model->openings[static_cast<std::size_t>(stave)];
    return static_cast<std::size_t>(voice) < row.size() ? row[static_cast<std::size_t>(voice)] : VoiceOpening{};
}

PipelineEntryModel& cnvEntryModel(ProjectEntry& entry) {
    // A model of another type, or none at all, is replaced by a new empty one, and the old model
    // is destroyed.
    if (auto* own = dynamic_cast<PipelineEntryModel*>(entry.model.get())) return *own;
    entry.model = std::make_unique<PipelineEntryModel>();
    return static_cast<PipelineEntryModel&>(*entry.model);
}

const PipelineEntryModel* cnvEntryModelIf(const ProjectEntry& entry) {
    return dynamic_cast<const PipelineEntryModel*>(entry.model.get());
}


int cnvEntryVoiceCount(const ProjectEntry& entry) {
    int count = 0;
    // Sums each stave's voice count into an int.
    for (std::uint8_t voices : entry.voiceCounts) count += voices;
    return count;
}

bool cnvEntryAnyStaveOn(const ProjectEntry& entry) { return entry.states.anyStaffOn(); }


int cnvEntryVoiceChannel(const ProjectEntry& entry, int voice, int stave) {
    const scorecore::CMidiInstr* instrument = entry.voiceInstrument(stave, voice);
    return instrument != nullptr ? instrument->Channel : -1;
}

std::string cnvEntryStaveName(const ProjectEntry& entry, int stave) {
    if (entry.kind == EntryKind::Midi) {
        // Stave s reads trackNames[s + 1], so name 0 is never used for a stave; stave 0 shows
        // track name 1.
        const auto track = static_cast<std::size_t>(stave) + 1;
        return stave >= 0 && track < entry.trackNames.size() ? entry.trackNames[track] : std::string();
    }
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    if (model == nullptr || stave < 0 || static_cast<std::size_t>(stave) >= model->staveNames.size()) return {};
    const std::vector<std::string>& names = model->staveNames;
    const auto at = static_cast<std::size_t>(stave);
    const std::string& name = names[at];
    if (name.empty()) return name;
    // The staves of one part (a piano's two hands) carry the part's name, one
    // after another: each is told apart by its number within the part.
    std::size_t first = at;
    while (first > 0 && names[first - 1] == name) --first;
    std::size_t last = at;
    while (last + 1 < names.size() && names[last + 1] == name) ++last;
    // Names {"Piano", "Piano", "Flute"} give "Piano 2" for stave 1 and plain "Flute" for stave 2.
    if (first == last) return name;
    return name + " " + std::to_string(at - first + 1);
}

std::optional<EngineVoiceInfo> cnvEngineVoiceInfo(const CTavtuneLib& engine, const ProjectEntry& entry, int stave,
                                                  int voice) {
    // Kinds that are not scores get an empty info, not nullopt.
    if (!isScoreKind(entry.kind)) return EngineVoiceInfo{};
    // The bounds match the uint8_t conversion for tvVoiceRecordInit.
    if (stave < 0 || stave > 255 || voice < 0 || voice > 255) return std::nullopt;
    tvVoiceRecord record;
    tvVoiceRecordInit(&record, static_cast<std::uint8_t>(stave), static_cast<std::uint8_t>(voice));
    if (engine.call(124, &record, -1) != 0) return std::nullopt;
    // The last byte is forced to zero, so each name is terminated even if the engine filled the
    // whole buffer.
    record.instrumentName[TAVTUNE_NAME_BYTES - 1] = record.soundName[TAVTUNE_NAME_BYTES - 1] = '\0';
    EngineVoiceInfo info;
    info.sound = record.sound;
    info.volume = record.volume;
    // An unset panorama becomes 64; otherwise the byte is read as signed and added to 64, so a
    // stored -20 gives 44.
    info.panorama = record.panorama == TAVTUNE_UNSET_SIGNED ? 64 : 64 + static_cast<std::int8_t>(record.panorama);
    info.transposition = record.transposition == TAVTUNE_UNSET_SIGNED ? 0 : static_cast<std::int8_t>(record.transposition);
    info.instrumentName = record.instrumentName;
    info.soundName = record.soundName;
    return info;
}

std::string cnvPercussionKeyName(int key) {
    // Key 35 reads index 0 and key 81 reads index 46. Any other key gives its number in brackets,
    // such as "[90]".
    if (key >= 35 && key <= 81) return kPercussionNames[static_cast<std::size_t>(key - 35)];
    char text[16];
    std::snprintf(text, sizeof text, "[%i]", key);
    return text;
}

void cnvEntrySetAllVoiceDevices(ProjectEntry& entry, std::string_view device) {
    // The name is cut once with platform::firstCharacters and then copied into every voice record.
    const std::string name = platform::firstCharacters(device, kVoiceDeviceChars);
    for (VoicePlayRecord& record : entry.voices) record.outputDevice = name;
}

std::string cnvPercussionKeyShownName(int key, const std::function<std::string(int)>& text) {
    // Falls back to the English name when the key is outside 35 to 81, no text function is given,
    // or the language string is empty.
    if (key >= 35 && key <= 81 && text) {
        std::string shown = text(kStrFirstPercussionName + key);
        if (!shown.empty()) return shown;
    }
    return cnvPercussionKeyName(key);
}

std::string cnvPercussionRecordShownName(const scorecore::CMidiInstr& record, const std::function<std::string(int)>& text) {
    const int key = cnvPercussionRecordKey(record);
    // Only an id that equals its key's English name is translated; any other id is shown as it
    // stands.
    if (key >= 0 && record.InstrumentId == cnvPercussionKeyName(key)) return cnvPercussionKeyShownName(key, text);
    return record.InstrumentId;
}

int cnvPercussionRecordKey(const scorecore::CMidiInstr& record) {
    // Keys outside 35 to 81 have bracketed names, so an id "[12]" maps back to key 12.
    for (int key = 0; key < 128; ++key) {
        if (record.InstrumentId == cnvPercussionKeyName(key)) return key;
    }
    const std::string id = record.InstrumentId.substr(0, 15);
    int key = -1;
    // A leading number in the first 15 characters is taken as the key, so "42 Snare" gives 42; an
    // id with no leading digits gives -1.
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), key);
    return ec == std::errc() && end != id.data() ? key : -1;
}

int cnvEntrySoundToKey(const ProjectEntry& entry, int stave, int sound) {
    // Kinds that are not scores keep the sound as the key.
    if (!isScoreKind(entry.kind)) return sound;
    if (stave < 0 || static_cast<std::size_t>(stave) >= entry.instruments.size() || sound < 0 || sound > 255) return -1;
    for (const scorecore::CMidiInstr& record : entry.instruments[static_cast<std::size_t>(stave)]) {
        if (sound >= 128) {
            // A sound of 128 or more names a percussion source: the first record with that source
            // and a percussion note gives the note.
            if (record.SrcProgPercId == sound && record.hasPercNote()) return record.PercNote;
            continue;
        }
        // The program the voice plays: the user's where one is chosen.
        const int program = record.UserProgram != scorecore::CMidiInstr::kUnset ? record.UserProgram : record.SrcProgPercId;
        // Records with a percussion note are skipped, and a match returns the sound itself.
        if (!record.hasPercNote() && program == sound) return sound;
    }
    return -1;
}

int cnvEntryNextEventOfKind(const ProjectEntry& entry, int stave, int voice, int from, std::uint32_t kindBits) {
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    const auto* list = model != nullptr ? model->list(stave, voice) : nullptr;
    if (list == nullptr) return -1;
    // The search starts after from, so from -1 starts at index 0. An event matches when it shares
    // any bit with kindBits.
    for (std::size_t i = static_cast<std::size_t>(std::max(from + 1, 0)); i < list->size(); ++i) {
        if (((*list)[i].kind & kindBits) != 0) return static_cast<int>(i);
    }
    return -1;
}

void cnvEntrySetStave(ProjectEntry& entry, bool on, int stave) {
    if (stave < 0 || static_cast<std::size_t>(stave) >= entry.voiceCounts.size()) return;
    // The staff state and every voice's mute are set together. A voice with no record is skipped.
    entry.states.setStaffAll(stave, on);
    for (int v = 0; v < entry.voiceCounts[static_cast<std::size_t>(stave)]; ++v) {
        if (VoicePlayRecord* record = entry.voiceRecord(stave, v)) record->setMuted(!on);
    }
    markChanged(entry);
}

void cnvEntrySetAllStaves(ProjectEntry& entry, bool on) {
    // markChanged runs once for each stave.
    for (int s = 0; s < static_cast<int>(entry.voiceCounts.size()); ++s) cnvEntrySetStave(entry, on, s);
}

int cnvEntryAppendEvent(ProjectEntry& entry, int stave, int voice, const scorecore::CScoreEvent& event) {
    try {
        // list() may grow the arrays before the copy fails, which leaves empty lists behind.
        // bad_alloc from growth or push_back is caught below.
        auto* list = cnvEntryModel(entry).list(stave, voice);
        if (list == nullptr) return kOutOfMemory;
        scorecore::CScoreEvent copy;
        if (!event.copyTo(copy)) return kOutOfMemory;
        list->push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    // The step is marked dirty only when the event was added.
    markChanged(entry);
    return 0;
}

int cnvEntryInsertEvent(ProjectEntry& entry, int stave, int voice, const scorecore::CScoreEvent& event) {
    try {
        auto* list = cnvEntryModel(entry).list(stave, voice);
        if (list == nullptr) return kOutOfMemory;
        scorecore::CScoreEvent copy;
        if (!event.copyTo(copy)) return kOutOfMemory;
        // Before the first event that does not start earlier: one inserted at
        // the time of others sounds before them, as the score gives it.
        const auto at = std::find_if(list->begin(), list->end(),
                                     [&](const scorecore::CScoreEvent& e) { return e.start >= copy.start; });
        // Starts {0, 10, 10, 20} with a new event at 10 put it at index 1, before both existing
        // 10s.
        list->insert(at, std::move(copy));
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    markChanged(entry);
    return 0;
}

}  // namespace qvp3
