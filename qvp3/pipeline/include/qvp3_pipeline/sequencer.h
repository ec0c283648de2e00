// The own sequencer of MIDI entries: one loop that walks the entry's event
// lists in steps of ticks and measures them (the playing time), plays them
// in real time to a MIDI output, exports them into the per-track streams
// that become the converted MIDI file, or seeks to a time without a sound.
//
// The loop reads the entry's state once per step: a stop request (7) ends
// it with kSeqCancelled, a stop during the tune-up (8) with 0. It silences
// every note it started before it returns.
#pragma once

#include <cstdint>
#include <string>

#include "qvp3_pipeline/entry_player.h"
#include "qvp3_project/project_entry.h"

namespace qvp3 {

inline constexpr int kSeqCancelled = -5;
// Ticks of a step: real time and seeking, measuring and exporting.
inline constexpr int kSeqStepLive = 15;
inline constexpr int kSeqStepExact = 6;

// The file's tempo at a position (ticks at 480 per quarter): the last tempo
// change at or before it, 120 before the first.
double plyFileTempo(const ProjectEntry& entry, std::int64_t ticks);
// The one tempo rule of live play, export and measuring, from the source's
// tempo at a place (base): before the tempo step (play option 0x4) the base;
// from it on the base times the relative tempo's factor
// (prjRelativeTempoFactor: a typed factor as typed, else
// 10 ^ ((TempoRelative - 1000) / 1000)), exact, or with an absolute tempo
// TempoAbsolute throughout. An entry outside a project follows
// its own setting. Within 1 .. 1000 beats per minute.
double plyTempoRule(const ProjectEntry& entry, double base);
// The tempo the entry plays at there: plyTempoRule of the file's tempo.
double plyEffectiveTempo(const ProjectEntry& entry, std::int64_t ticks);
// The recorded point of the entry's tempo curve that sets the tempo at a
// position, or null where the file's tempo holds: the curve counts for MIDI
// entries from the tempo-curve step on; its last point at or before the
// position answers unless a later tempo change of the file came after it
// (in the tempo-curve step with the file's tempos on, the point always).
const TempoPoint* plyCurvePointAt(const ProjectEntry& entry, std::int64_t ticks);
// A curve point's tempo as it plays, live and written: rounded, within
// 1 .. 1000 beats per minute.
double plyCurvePointTempo(const TempoPoint& point);
// The tempo with the curve: the point's tempo (rounded) where one answers,
// else plyEffectiveTempo.
double plyCurveTempoAt(const ProjectEntry& entry, std::int64_t ticks);
// Milliseconds from the music's start to a tick at the tempo the player
// takes there (its tempo function, else plyEffectiveTempo): the time a seek
// to that tick asks for.
double plyMidiMsAt(ProjectEntry& entry, std::int64_t ticks);

// Runs the loop in the player's mode (EntryPlayer::mode). 0, kSeqCancelled,
// or in export mode midiWriteSmf's result.
int plySequencerLoop(ProjectEntry& entry);
// Measures the entry: the loop in mode 1 with the options in force; the
// playing time, with the count-in and the tune-up that play before the
// music, goes to entry.durationMs and, when given, lengthMs. The player's
// position is restored afterwards. 0 or the loop's result.
int plyMeasureMidiEntry(ProjectEntry& entry, std::int32_t* lengthMs = nullptr);
// A MIDI entry's playing time without what its last measure counted before
// the music (count-in, tune-up): the span its positions cover. A score's
// playing time as it stands.
std::int32_t plyEntryMusicMs(const ProjectEntry& entry);

// Writes the entry's converted MIDI file (entry.convertedMidiPath) through
// the sequencer: the conductor's name and copyright, the tracks' names, the
// tune-up, the channels' set-up, then the music with the count-in and the
// metronome as the options ask. options: the entry's option word. 0,
// kSeqCancelled, kMidiOutOfMemory or midiWriteSmf's codes; an earlier file
// stays as it was unless the export succeeds.
int plyExportMidiEntry(ProjectEntry& entry, std::uint32_t options);

// The entry's option word from its project's play options (voice masks,
// transposition, channels, staff velocities, count-in and metronome); 0
// without a project: live play follows the rules of the converted file.
std::uint32_t plyEntryOptions(const ProjectEntry& entry);
// Sets the player's options, count-in and metronome switches from them.
void plyApplyEntryOptions(ProjectEntry& entry);
// Whether the metronome plays at all: from the metronome step on, or on every
// step with the project's metronome option. What it plays (count-in bars,
// clicks through the music) is the entry's own metronome record.
bool plyMetronomeWanted(const ProjectEntry& entry);

// Every voice's cursor back to its first event; in export every pending delta to 0.
void plyResetVoiceCursors(ProjectEntry& entry);
// The 16 channel states (volume 0, panorama 64), the position, bar and beat
// 1, no meter event, the meter 4/4.
void plyResetChannels(ProjectEntry& entry);
// Programs, volumes and panoramas of every voice before the music (live sent
// on the entry's MIDI out, in export written as the tracks' opening). The
// project's play options choose the user's sounds (0x4000), volumes (0x400)
// and panoramas (0x200) over the file's own.
int plySendChannelSetup(ProjectEntry& entry);
// What the user set for a voice that stands over the file's own messages:
// a chosen sound (with its chosen-sounds level on) over the file's programs
// and bank selects, a volume or panorama (with its level on, where it differs
// from the file's first value) over the file's controllers 7 or 10.
struct UserVoiceSettings {
    bool sound = false, volume = false, panorama = false;
};
// record: the voice's play record (entry.voiceRecord(staff, voice)), passed in
// by callers that walk the staves in order.
UserVoiceSettings plyUserVoiceSettings(const ProjectEntry& entry, int staff, int voice, const VoicePlayRecord* record);
// Export only, with the metronome in use: volume and panorama of the click
// channel on the metronome track, and the track's name.
int plyWriteMetronomeSetup(ProjectEntry& entry);

// A request to stop the entry's player (kEntryStopRequested or
// kEntryStoppedInTuneUp), safe from any thread.
void plyRequestStop(ProjectEntry& entry, std::int32_t state);
std::int32_t plyEntryState(const ProjectEntry& entry);
// Sends a channel message on the output the entry's player plays to, so that
// a page's change is heard while the music goes on; false while the player
// has no output. Safe from any thread.
bool plySendLiveMessage(const ProjectEntry& entry, std::uint32_t packed);

// A language string of the entry's project, or the English text.
std::string plyLanguageText(const ProjectEntry& entry, int id, const char* fallback);

}  // namespace qvp3
