// The play model of a loaded entry: what the step pages and the players ask
// or change about its staves and voices. The per-voice records live in the
// ProjectEntry (voice play records, instrument records, staff/voice states);
// the event lists live in the pipeline's own part of the entry
// (PipelineEntryModel). Queries about a score's voices go to the score
// engine; MIDI entries answer from the model.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvp3_pipeline/entry_player.h"
#include "qvp3_pipeline/tavtune_lib.h"
#include "qvp3_project/project_entry.h"
#include "scorecore/score_event.h"

namespace qvp3 {

// What a MIDI file sets up for one voice before its music: its first
// program (with the bank selected for it), volume and panorama. A value the
// file gives only later, or only on another track of the same channel, comes
// with the voice's music instead (at its time, or at its first note), so that
// writing it before the music would change notes it does not belong to.
struct VoiceOpening {
    static constexpr int kNone = -1;
    int bankMsb = kNone, bankLsb = kNone;  // sent before the program when set
    bool programAtStart = true;
    bool programOwn = false;  // the voice's own program opens it (not the channel's default)
    // Nothing in the file sets the channel's program before the voice's first
    // note: a converted file writes none, which would stand over a program
    // another track gives the channel later in its own opening.
    bool programDefault = false;
    std::uint8_t volume = 100;
    bool volumeAtStart = true;
    std::uint8_t panorama = 64;
    bool panoramaAtStart = true;
};

// A meta or system-exclusive event of a MIDI entry's track that the converted
// file carries on as it stands (ports, texts, lyrics, markers, SysEx), or the
// drum channel's first program (the kit).
struct SourceMidiEvent {
    std::int32_t start = 0;           // model ticks
    std::vector<std::uint8_t> bytes;  // without the delta: status, [type,] length, data
};

// The pipeline's own part of an entry: per stave and voice an event list
// (MIDI entries: per track; scores: what the engine's notes give).
class PipelineEntryModel : public EntryPlayModel {
public:
    std::vector<std::vector<std::vector<scorecore::CScoreEvent>>> events;  // [stave][voice]
    std::vector<std::vector<VoiceOpening>> openings;                       // MIDI entries: [stave][voice]
    std::vector<std::string> staveNames;                                   // scores
    std::string infoText;                                                  // scores: the engine's score information
    std::vector<std::array<std::uint8_t, 128>> keyTables;                  // scores: per stave the keys it plays
    std::vector<std::vector<SourceMidiEvent>> sourceEvents;                // MIDI entries: per track, in time order
    // MIDI entries: the tick of the earliest sounding note-on, kNoFirstNote without one.
    static constexpr std::int32_t kNoFirstNote = 0x7FFFFFFF;
    std::int32_t firstNoteTicks = kNoFirstNote;
    bool portsReported = false;  // the live player said once that every port plays on its one output
    EntryPlayer player;
    // The list of (stave, voice), made on demand; null for a negative index.
    std::vector<scorecore::CScoreEvent>* list(int stave, int voice);
    const std::vector<scorecore::CScoreEvent>* list(int stave, int voice) const;
};

// The entry's pipeline model, made when it has none.
PipelineEntryModel& cnvEntryModel(ProjectEntry& entry);
const PipelineEntryModel* cnvEntryModelIf(const ProjectEntry& entry);

// The voice's opening; the defaults where the entry has none (scores).
VoiceOpening cnvVoiceOpening(const ProjectEntry& entry, int stave, int voice);

// --- queries
// Sum of the staves' voice counts.
int cnvEntryVoiceCount(const ProjectEntry& entry);
bool cnvEntryAnyStaveOn(const ProjectEntry& entry);
// Channel of the voice's instrument record; -1 when the stave has none.
int cnvEntryVoiceChannel(const ProjectEntry& entry, int voice, int stave);
// The stave's name: scores the stored name, MIDI files the name of track stave + 1.
std::string cnvEntryStaveName(const ProjectEntry& entry, int stave);

// A voice as the engine sees it (scores), or the neutral answer of a MIDI entry.
struct EngineVoiceInfo {
    int sound = 0;
    int volume = 0;
    int panorama = 64;  // 64 when unset, else 64 + the engine's offset
    int transposition = 0;
    std::string instrumentName;
    std::string soundName;
};
// Scores: through C124; nothing when the engine does not know the voice.
std::optional<EngineVoiceInfo> cnvEngineVoiceInfo(const CTavtuneLib& engine, const ProjectEntry& entry, int stave,
                                                  int voice);

// The output device's name (its first 120 characters) into every voice record of the entry.
void cnvEntrySetAllVoiceDevices(ProjectEntry& entry, std::string_view device);

// General MIDI percussion name of keys 35..81, "[key]" for any other: the
// name a score's drum record is known by (and stored under), so it does not
// change with the user's language.
std::string cnvPercussionKeyName(int key);
// The same name as the user reads it: the language tables' (`text` answers a
// string id, empty where the tables have none), else the one above.
std::string cnvPercussionKeyShownName(int key, const std::function<std::string(int)>& text);
// A drum record's name as the user reads it: a record named after its key
// shows the key's name in the user's language, any other its own.
std::string cnvPercussionRecordShownName(const scorecore::CMidiInstr& record, const std::function<std::string(int)>& text);
// The key of the score that a percussion record stands for: a score's drum
// records are named after their key (cnvPercussionKeyName); records of older
// projects carry the key's number at the start of their id. -1 when the id names no key.
int cnvPercussionRecordKey(const scorecore::CMidiInstr& record);

// The key a sound of the stave plays: a MIDI entry's sound is its key; on a
// score a program below 128 is its own key when a record of the stave plays
// it, a percussion sound (128 and above) the key of the drum record of that
// sound. -1 when no record of the stave has the sound.
int cnvEntrySoundToKey(const ProjectEntry& entry, int stave, int sound);

// Index of the next event after `from` whose kind has one of the bits; -1 when none.
int cnvEntryNextEventOfKind(const ProjectEntry& entry, int stave, int voice, int from, std::uint32_t kindBits);

// --- setters (each marks the project changed)
void cnvEntrySetStave(ProjectEntry& entry, bool on, int stave);
void cnvEntrySetAllStaves(ProjectEntry& entry, bool on);
// 0, or -2 when memory runs out (the list as it was).
int cnvEntryAppendEvent(ProjectEntry& entry, int stave, int voice, const scorecore::CScoreEvent& event);
// A copy of the event in time order: before the first event that does not
// start earlier (at the end when none). 0, or -2 when memory runs out.
int cnvEntryInsertEvent(ProjectEntry& entry, int stave, int voice, const scorecore::CScoreEvent& event);

}  // namespace qvp3
