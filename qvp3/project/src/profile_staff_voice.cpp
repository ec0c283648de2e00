// Profiles of the steps kept per staff and per voice: SLS, CHP, VOL, PAN,
// PRC and SHV. Key numbers are 1-based ("ProfileStaff001Voice002Vol" is
// staff 0, voice 1); keys are looked up by the staff's own index, so a
// profile applies by position.
#include <algorithm>
#include <charconv>
#include <cctype>
#include <climits>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "profile_keys.h"

namespace qvp3 {

using prfkeys::keyName;
using prfkeys::readNumber;
using prfkeys::voiceCountOf;
using prfkeys::writeNumber;
using scorecore::kStateOn;

namespace {

constexpr const char* kStaffNumKey = "ProfileStaffNum";
constexpr const char* kPercStaffNumKey = "ProfilePercStaveNum";
constexpr const char* kOnlyForMidiKey = "ProfileOnlyForMidi";
constexpr const char* kStaffStatusKey = "ProfileStaff%03iStatus";
constexpr const char* kVoiceStatusKey = "ProfileStaff%03iVoice%03iStatus";
constexpr const char* kChannelKey = "ProfileStaff%03iVoice%03iChannel";
constexpr const char* kInstrKey = "ProfileStaff%03iVoice%03iInstr";
constexpr const char* kVolKey = "ProfileStaff%03iVoice%03iVol";
constexpr const char* kPanKey = "ProfileStaff%03iVoice%03iPan";
constexpr const char* kInstrNumKey = "ProfileStaff%03iMidiInstrNum";
constexpr const char* kInstrIdKey = "ProfileStaff%03iMidiInstr%03iId";
constexpr const char* kInstrNoteKey = "ProfileStaff%03iMidiInstr%03iNote";
constexpr const char* kVelocRelKey = "ProfileStaff%03iVelocRel";
constexpr const char* kVelocAddKey = "ProfileStaff%03iVelocAdd";
// The staff's name, so that the question before applying can say whose
// settings a staff takes; the readers do not need it.
constexpr const char* kStaffNameKey = "ProfileStaff%03iName";
constexpr const char* kStaffPrefix = "ProfileStaff%03i";

// Instrument ids are kept whole (within a sane bound): a cut id names no
// percussion key, and its instrument would fall back to its source's key.
constexpr std::size_t kIdChars = 255;
// Files written before that hold the first 14 characters of each id.
constexpr std::size_t kOldIdChars = 14;
// A MIDI file's drum staff has at most one instrument per key.
constexpr int kMaxPercussionKeys = 128;

// The id a profile's instrument stands for among a staff's instrument ids. An
// id of an older file that is the cut of a longer id of the staff (the one at
// its position first, else the only one that fits) stands for that id, unless
// an instrument of the staff has the stored id as its own.
std::string storedIdOf(std::string stored, const std::vector<std::string>& ids, std::size_t position) {
    if (stored.size() > kOldIdChars) return stored;
    const auto cutTo = [&](const std::string& id) {
        return id.size() > kOldIdChars &&
               platform::trimBlanks(platform::firstCharacters(id, kOldIdChars)) == platform::trimBlanks(stored);
    };
    if (std::find(ids.begin(), ids.end(), stored) != ids.end()) return stored;
    if (position < ids.size() && cutTo(ids[position])) return ids[position];
    const std::string* only = nullptr;
    for (const std::string& id : ids) {
        if (!cutTo(id)) continue;
        if (only != nullptr && *only != id) return stored;  // two fit: leave it
        only = &id;
    }
    return only != nullptr ? *only : stored;
}

int staveCount(ProfileIo& io, const ProjectEntry& entry) {
    return std::max(io.project.pipeline().cnvEntryStaveCount(entry), 0);
}

bool staffOn(const ProjectEntry& entry, int s) { return entry.states.getStaffOnOff(s) == kStateOn; }
bool voiceOn(const ProjectEntry& entry, int s, int v) { return entry.states.getVoiceOnOff(s, v) == kStateOn; }

// The stored count of a profile; nothing when it is missing, damaged or 0.
std::optional<int> profileCount(ProfileIo& io, const char* key) {
    return readNumber(io.context, key, 1, INT_MAX);
}

// false: the user declined a profile made for another number of staves.
bool countsAgree(ProfileIo& io, const ProjectEntry& entry, int stored, int own) {
    return stored == own || prfAskApplyMismatch(io.project.shell(), entry);
}

void writeStaffName(ProfileIo& io, const ProjectEntry& entry, int s) {
    const std::string name = io.project.pipeline().cnvEntryStaveName(entry, s);
    if (!name.empty()) prfkeys::writeTextValue(io.context, keyName(kStaffNameKey, s + 1), name);
}

bool anyVoiceOn(const ProjectEntry& entry, int s) {
    for (int v = 0; v < voiceCountOf(entry, s); ++v) {
        if (voiceOn(entry, s, v)) return true;
    }
    return false;
}

// The staves a drums profile of count staves reaches: the entry's sounding
// percussion staves in turn, wherever these lie among the other staves. The
// reader and the question before applying both go by it.
std::vector<int> percussionStavesReached(PipelineServices& pipeline, const ProjectEntry& entry, int count) {
    std::vector<int> reached;
    const int staves = std::min(std::max(pipeline.cnvEntryStaveCount(entry), 0),
                                static_cast<int>(entry.instruments.size()));
    for (int s = 0; s < staves && static_cast<int>(reached.size()) < count; ++s) {
        if (staffOn(entry, s) && pipeline.cnvEntryIsPercussionStave(entry, s)) reached.push_back(s);
    }
    return reached;
}

// The tracks a velocity profile of count staves reaches: the entry's sounding
// tracks among its first count, within the tracks whose velocities it keeps.
// The reader and the question before applying both go by it.
std::vector<int> velocityStavesReached(PipelineServices& pipeline, const ProjectEntry& entry, int count) {
    std::vector<int> reached;
    const int n = std::min({count, std::max(pipeline.cnvEntryStaveCount(entry), 0),
                            static_cast<int>(entry.staffVelocity.size()),
                            static_cast<int>(entry.staffVelocityRelative.size())});
    for (int s = 0; s < n; ++s) {
        if (staffOn(entry, s)) reached.push_back(s);
    }
    return reached;
}

void refresh(ProfileIo& io, StepPage& page, ProjectEntry& entry) {
    io.project.stepPageServices().stpRefreshAfterProfile(page, &entry);
}

}  // namespace

// --- SLS ------------------------------------------------------------------------

bool prfWriteVoiceStatus(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    ProjectEntry* entry = prfkeys::entryFor(io, page, type, given);
    if (entry == nullptr) return false;
    const int staves = staveCount(io, *entry);
    writeNumber(io.context, kStaffNumKey, staves);
    for (int s = 0; s < staves; ++s) {
        writeStaffName(io, *entry, s);
        writeNumber(io.context, keyName(kStaffStatusKey, s + 1), entry->states.getStaffOnOff(s));
        for (int v = 0; v < voiceCountOf(*entry, s); ++v) {
            writeNumber(io.context, keyName(kVoiceStatusKey, s + 1, v + 1), entry->states.getVoiceOnOff(s, v));
        }
    }
    return true;
}

bool prfReadVoiceStatus(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    ProjectEntry* entry = prfkeys::entryFor(io, page, type, given);
    if (entry == nullptr) return false;
    const auto count = profileCount(io, kStaffNumKey);
    if (!count) return false;
    const int staves = staveCount(io, *entry);
    if (!countsAgree(io, *entry, *count, staves)) return true;
    const int n = std::min(*count, staves);
    for (int s = 0; s < n; ++s) {
        const auto state = readNumber(io.context, keyName(kStaffStatusKey, s + 1), 0, 2);
        if (!state) continue;
        entry->states.setStaffOnOff(s, *state, true);
        // Voices that took the staff's state are muted as they now sound.
        for (int v = 0; v < voiceCountOf(*entry, s); ++v) {
            if (VoicePlayRecord* record = entry->voiceRecord(s, v)) {
                record->setMuted(entry->states.getVoiceOnOff(s, v) != kStateOn);
            }
        }
        for (int v = 0; v < voiceCountOf(*entry, s); ++v) {
            if (const auto voice = readNumber(io.context, keyName(kVoiceStatusKey, s + 1, v + 1), 0, 2)) {
                io.project.pipeline().cnvEntrySetVoiceOnOff(*entry, s, v, *voice);
            }
        }
    }
    refresh(io, page, *entry);
    return true;
}

// --- CHP ------------------------------------------------------------------------

bool prfWriteInstruments(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    ProjectEntry* entry = prfkeys::entryFor(io, page, type, given);
    if (entry == nullptr) return false;
    writeNumber(io.context, kStaffNumKey, prfCountStavesOn(io.project, *entry));
    const int staves = staveCount(io, *entry);
    for (int s = 0; s < staves; ++s) {
        if (anyVoiceOn(*entry, s)) writeStaffName(io, *entry, s);
        for (int v = 0; v < voiceCountOf(*entry, s); ++v) {
            if (!voiceOn(*entry, s, v)) continue;
            const scorecore::CMidiInstr* instrument = entry->voiceInstrument(s, v);
            const VoicePlayRecord* record = entry->voiceRecord(s, v);
            // A staff without instrument records has no channel; its program
            // is the voice's own sound.
            const int channel = instrument ? static_cast<std::int8_t>(instrument->Channel) : -1;
            const int program = instrument ? instrument->UserProgram : (record ? record->sound : 0);
            writeNumber(io.context, keyName(kChannelKey, s + 1, v + 1), channel);
            writeNumber(io.context, keyName(kInstrKey, s + 1, v + 1), program);
        }
    }
    return true;
}

bool prfReadInstruments(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    ProjectEntry* entry = prfkeys::entryFor(io, page, type, given);
    if (entry == nullptr) return false;
    const auto count = profileCount(io, kStaffNumKey);
    if (!count) return false;
    if (!countsAgree(io, *entry, *count, prfCountStavesOn(io.project, *entry))) return true;
    const int n = std::min(*count, staveCount(io, *entry));
    PipelineServices& pipeline = io.project.pipeline();
    for (int s = 0; s < n; ++s) {
        for (int v = 0; v < voiceCountOf(*entry, s); ++v) {
            if (!voiceOn(*entry, s, v)) continue;
            const auto channel = readNumber(io.context, keyName(kChannelKey, s + 1, v + 1), -1, 15);
            if (!channel) continue;
            pipeline.cnvEntrySetVoiceChannel(*entry, v, *channel, s);
            // 255 is a program the user never chose: the voice keeps its
            // sound (taken as a sound, above 127 it would make the staff drums).
            const auto program = readNumber(io.context, keyName(kInstrKey, s + 1, v + 1), 0, 255);
            if (program && *program != scorecore::CMidiInstr::kUnset) {
                pipeline.cnvEntrySetVoiceSound(*entry, *program, s, v);
            }
        }
    }
    refresh(io, page, *entry);
    return true;
}

// --- VOL and PAN ---------------------------------------------------------------

bool prfWriteVolumePan(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    ProjectEntry* entry = prfkeys::entryFor(io, page, type, given);
    if (entry == nullptr) return false;
    const bool volume = page.category == StepCategory::Vol;
    writeNumber(io.context, kStaffNumKey, prfCountStavesOn(io.project, *entry));
    const int staves = staveCount(io, *entry);
    for (int s = 0; s < staves; ++s) {
        if (anyVoiceOn(*entry, s)) writeStaffName(io, *entry, s);
        for (int v = 0; v < voiceCountOf(*entry, s); ++v) {
            const VoicePlayRecord* record = entry->voiceRecord(s, v);
            if (record == nullptr || !voiceOn(*entry, s, v)) continue;
            writeNumber(io.context, keyName(volume ? kVolKey : kPanKey, s + 1, v + 1),
                        volume ? record->volume : record->panorama);
        }
    }
    return true;
}

bool prfReadVolumePan(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    ProjectEntry* entry = prfkeys::entryFor(io, page, type, given);
    if (entry == nullptr) return false;
    const bool volume = page.category == StepCategory::Vol;
    const auto count = profileCount(io, kStaffNumKey);
    if (!count) return false;
    if (!countsAgree(io, *entry, *count, prfCountStavesOn(io.project, *entry))) return true;
    const int staves = staveCount(io, *entry);
    PipelineServices& pipeline = io.project.pipeline();
    // A staff without voices does not use up one of the profile's staves.
    for (int s = 0, bound = std::min(*count, staves); s < bound; ++s) {
        if (voiceCountOf(*entry, s) == 0) {
            bound = std::min(bound + 1, staves);
            continue;
        }
        for (int v = 0; v < voiceCountOf(*entry, s); ++v) {
            if (!voiceOn(*entry, s, v)) continue;
            const auto value = readNumber(io.context, keyName(volume ? kVolKey : kPanKey, s + 1, v + 1), 0, 127);
            if (!value) continue;
            if (volume) {
                pipeline.cnvEntrySetVoiceVolume(*entry, *value, s, v);
            } else {
                pipeline.cnvEntrySetVoicePanorama(*entry, *value, s, v);
            }
        }
    }
    refresh(io, page, *entry);
    return true;
}

// --- PRC ------------------------------------------------------------------------------

bool prfWritePercussion(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    ProjectEntry* entry = prfkeys::entryFor(io, page, type, given);
    if (entry == nullptr) return false;
    writeNumber(io.context, kPercStaffNumKey, prfCountPercStavesOn(io.project, *entry));
    const int staves = staveCount(io, *entry);
    for (int s = 0; s < staves; ++s) {
        if (!staffOn(*entry, s) || !io.project.pipeline().cnvEntryIsPercussionStave(*entry, s)) continue;
        const auto count = s < static_cast<int>(entry->instruments.size())
                               ? static_cast<int>(entry->instruments[static_cast<std::size_t>(s)].size())
                               : 0;
        writeStaffName(io, *entry, s);
        writeNumber(io.context, keyName(kInstrNumKey, s + 1), count);
        for (int i = 0; i < count; ++i) {
            const scorecore::CMidiInstr& instrument = entry->instruments[static_cast<std::size_t>(s)][static_cast<std::size_t>(i)];
            prfkeys::writeTextValue(io.context, keyName(kInstrIdKey, s + 1, i + 1),
                                    platform::firstCharacters(instrument.InstrumentId, kIdChars));
            writeNumber(io.context, keyName(kInstrNoteKey, s + 1, i + 1), static_cast<std::int8_t>(instrument.PercNote));
        }
    }
    return true;
}

bool prfReadPercussion(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    ProjectEntry* entry = prfkeys::entryFor(io, page, type, given);
    if (entry == nullptr) return false;
    const auto count = profileCount(io, kPercStaffNumKey);
    if (!count) return false;
    if (!countsAgree(io, *entry, *count, prfCountPercStavesOn(io.project, *entry))) return true;
    for (const int s : percussionStavesReached(io.project.pipeline(), *entry, *count)) {
        auto& instruments = entry->instruments[static_cast<std::size_t>(s)];
        const auto stored = readNumber(io.context, keyName(kInstrNumKey, s + 1), 0, INT_MAX);
        if (!stored) continue;
        // A MIDI file's drum instrument is the key it is played on in the
        // file, named by that key: the profile's mapping goes to the record of
        // the same key, wherever it stands, and never renames one.
        if (entry->kind == EntryKind::Midi) {
            for (int i = 0; i < *stored && i < kMaxPercussionKeys; ++i) {
                const std::string id =
                    platform::firstCharacters(io.context.readString(keyName(kInstrIdKey, s + 1, i + 1), ""), kIdChars);
                const auto record = std::find_if(instruments.begin(), instruments.end(),
                                                 [&id](const scorecore::CMidiInstr& r) { return r.InstrumentId == id; });
                if (id.empty() || record == instruments.end()) continue;
                const auto note = readNumber(io.context, keyName(kInstrNoteKey, s + 1, i + 1), -1, 127);
                if (note && *note >= 0) record->PercNote = static_cast<std::uint8_t>(*note);
            }
            continue;
        }
        const int m = std::min(*stored, static_cast<int>(instruments.size()));
        // Ids as the staff had them before the profile renames any.
        std::vector<std::string> ids;
        for (const scorecore::CMidiInstr& instrument : instruments) ids.push_back(instrument.InstrumentId);
        for (int i = 0; i < m; ++i) {
            const std::string id = storedIdOf(
                platform::firstCharacters(io.context.readString(keyName(kInstrIdKey, s + 1, i + 1), ""), kIdChars),
                ids, static_cast<std::size_t>(i));
            if (id.empty()) continue;
            scorecore::CMidiInstr& instrument = instruments[static_cast<std::size_t>(i)];
            instrument.InstrumentId = id;
            // -1 is 255 as a signed byte: no key stored, the instrument keeps its own.
            const auto note = readNumber(io.context, keyName(kInstrNoteKey, s + 1, i + 1), -1, 127);
            if (note && *note >= 0) instrument.PercNote = static_cast<std::uint8_t>(*note);
        }
    }
    refresh(io, page, *entry);
    return true;
}

// --- SHV ----------------------------------------------------------------------------------

bool prfWriteVelocity(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    ProjectEntry* entry = prfkeys::entryFor(io, page, type, given);
    if (entry == nullptr) return false;
    if (entry->kind != EntryKind::Midi) {
        writeNumber(io.context, kOnlyForMidiKey, 0);
        return true;
    }
    writeNumber(io.context, kStaffNumKey, prfCountStavesOn(io.project, *entry));
    writeNumber(io.context, kOnlyForMidiKey, 1);
    const int staves = std::min({staveCount(io, *entry), static_cast<int>(entry->staffVelocity.size()),
                                 static_cast<int>(entry->staffVelocityRelative.size())});
    for (int s = 0; s < staves; ++s) {
        if (!staffOn(*entry, s)) continue;
        const auto index = static_cast<std::size_t>(s);
        writeStaffName(io, *entry, s);
        writeNumber(io.context, keyName(kVelocRelKey, s + 1), entry->staffVelocityRelative[index] != 0 ? 1 : 0);
        writeNumber(io.context, keyName(kVelocAddKey, s + 1), entry->staffVelocity[index]);
    }
    return true;
}

bool prfReadVelocity(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    ProjectEntry* entry = prfkeys::entryFor(io, page, type, given);
    if (entry == nullptr) return false;
    const bool midi = entry->kind == EntryKind::Midi;
    const auto onlyForMidi = readNumber(io.context, kOnlyForMidiKey, INT_MIN, INT_MAX);
    if (!onlyForMidi || *onlyForMidi != (midi ? 1 : 0)) return false;
    if (!midi) return true;
    const auto count = profileCount(io, kStaffNumKey);
    if (!count) return false;
    if (!countsAgree(io, *entry, *count, prfCountStavesOn(io.project, *entry))) return true;
    const std::vector<int> reached = velocityStavesReached(io.project.pipeline(), *entry, *count);
    // Both keys of every track are looked at before one is taken: a damaged
    // profile leaves every track as it was.
    std::vector<std::pair<std::uint8_t, std::int8_t>> taken;
    for (const int s : reached) {
        const auto relative = readNumber(io.context, keyName(kVelocRelKey, s + 1), INT_MIN, INT_MAX);
        const auto velocity = readNumber(io.context, keyName(kVelocAddKey, s + 1), -128, 127);
        if (!relative || !velocity) return false;
        taken.emplace_back(*relative == 1 ? 1 : 0, static_cast<std::int8_t>(*velocity));
    }
    for (std::size_t i = 0; i < reached.size(); ++i) {
        const auto index = static_cast<std::size_t>(reached[i]);
        entry->staffVelocityRelative[index] = taken[i].first;
        entry->staffVelocity[index] = taken[i].second;
    }
    refresh(io, page, *entry);
    return true;
}

// --- which staff takes what ---------------------------------------------------------

std::vector<ProfileStaffMatch> prfStaffMatches(Project& project, const platform::IniDocument& profile,
                                               StepCategory step, const ProjectEntry& entry) {
    std::vector<ProfileStaffMatch> matches;
    const bool percussion = step == StepCategory::Prc;
    if (step != StepCategory::Sls && step != StepCategory::Chp && step != StepCategory::Vol &&
        step != StepCategory::Pan && !percussion && step != StepCategory::Shv) {
        return matches;
    }
    if (step == StepCategory::Shv && entry.kind != EntryKind::Midi) return matches;
    const auto count = profile.getString(kProfileSection, percussion ? kPercStaffNumKey : kStaffNumKey);
    int stored = 0;
    if (!count || std::from_chars(count->data(), count->data() + count->size(), stored).ec != std::errc{} ||
        stored <= 0) {
        return matches;
    }
    const std::vector<std::string> keys = profile.keyNames(kProfileSection);
    PipelineServices& pipeline = project.pipeline();
    const int staves = std::max(pipeline.cnvEntryStaveCount(entry), 0);
    const bool growsOverEmpty = step == StepCategory::Vol || step == StepCategory::Pan;
    std::vector<int> reached;
    if (percussion) {
        reached = percussionStavesReached(pipeline, entry, stored);
    } else if (step == StepCategory::Shv) {
        reached = velocityStavesReached(pipeline, entry, stored);
    } else {
        for (int s = 0, bound = std::min(stored, staves); s < bound; ++s) {
            if (growsOverEmpty && voiceCountOf(entry, s) == 0) {
                bound = std::min(bound + 1, staves);
                continue;
            }
            bool takes = true;
            if (step == StepCategory::Chp || growsOverEmpty) takes = anyVoiceOn(entry, s);
            if (takes) reached.push_back(s);
        }
    }
    for (const int s : reached) {
        // Only a staff the profile holds settings for gives any.
        const std::string prefix = keyName(kStaffPrefix, s + 1);
        const std::string nameKey = keyName(kStaffNameKey, s + 1);
        const bool held = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
            return key.size() > prefix.size() && std::isalpha(static_cast<unsigned char>(key[prefix.size()])) &&
                   platform::equalsNoCase(std::string_view(key).substr(0, prefix.size()), prefix) &&
                   !platform::equalsNoCase(key, nameKey);
        });
        if (!held) continue;
        matches.push_back({s, s, profile.getString(kProfileSection, nameKey, "")});
    }
    return matches;
}

}  // namespace qvp3
