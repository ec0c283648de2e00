// A score made ready in the score engine for playing or for the MIDI step's
// render: the per-voice settings of the steps, options, masks,
// transposition, the tempo and the intro.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/text.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/intro_player.h"
#include "qvp3_pipeline/midi_read.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_project/tempo_curve.h"

namespace qvp3 {
namespace {

constexpr int kVoiceRead = 124;
constexpr int kVoiceWrite = 125;
constexpr int kOptions = 63;
constexpr int kSetOption = 92;
constexpr int kVoiceMasks = 61;
constexpr int kTranspose = 87;
constexpr int kTempo = 97;
constexpr int kTempoPoints = 100;
constexpr std::uint32_t kOptionFileTempos = 0x100;
constexpr std::uint32_t kOptionRecordTempo = TAVTUNE_OPTION_RECORD_TEMPO;
constexpr std::uint32_t kOptionPlayerSettings = 0x100000;
constexpr std::uint8_t kPercussionSound = 129;

void setOption(CTavtuneLib& engine, std::uint32_t option, bool on) {
    engine.call(kOptions);
    engine.call(kSetOption, option, on ? option : TAVTUNE_OPTION_OFF);
}

void copyName(char (&to)[TAVTUNE_NAME_BYTES], const std::string& text) {
    const std::string cut = platform::firstCharacters(text, TAVTUNE_NAME_BYTES - 1);
    const std::size_t n = std::min(cut.size(), sizeof to - 1);
    std::memcpy(to, cut.data(), n);
    to[n] = '\0';
}

}  // namespace

std::string plyVoiceSoundName(const ProjectEntry& entry, int stave, int voice, int sound,
                              const std::function<std::string(int)>& text) {
    const VoicePlayRecord* play = entry.voiceRecord(stave, voice);
    if (play != nullptr && !play->soundName.empty()) return play->soundName;
    if (entry.isPercussionStave(stave) || sound < 0 || sound > 127 || !text) return {};
    return platform::firstCharacters(text(kStrFirstInstrument + sound), 128);
}

// Does nothing and returns 0 for an entry that is not a score, or for playing when the engine
// already has this file open. Otherwise it closes whatever score is open and builds one voice
// record per voice, linked into a chain. It opens the score with that chain, then sends options,
// masks, transposition, the tempo curve, the intro, the position and the tempo, in that order. Any
// failure returns early, with the score possibly left open.
int PlaybackControl::plyPrepareEntry(ProjectEntry& entry, bool forExport) {
    if (!isScoreKind(entry.kind)) return 0;
    if (!forExport && engine_.IsScoreOpen(entry.Filename)) return 0;
    engine_.CloseScore();
    // One snapshot of the features decides every choice below. It is kept in preparedFeatures_
    // only once OpenScore has succeeded.
    const std::uint64_t options = features();
    const int staves = static_cast<int>(entry.voiceCounts.size());
    std::vector<tvVoiceRecord> records;
    // Records point into these arrays through keyMap, so the arrays must stay alive and unresized
    // until OpenScore has run. One array per stave, including staves that get no map.
    std::vector<std::array<std::uint8_t, 128>> keyMaps(static_cast<std::size_t>(staves));
    try {
        // Reserving up front turns a failed allocation into kTavtuneOutOfMemory before any record
        // is built, but only after the previous score was closed.
        records.reserve(static_cast<std::size_t>(cnvEntryVoiceCount(entry)));
    } catch (const std::bad_alloc&) {
        return kTavtuneOutOfMemory;
    }
    const auto language = [this](int id) { return project_.shell().languageString(id); };
    // Numbers voices across all staves. For example, staves with 2 and 3 voices give running
    // indexes 0–1 and then 2–4.
    int running = 0;
    for (int s = 0; s < staves; ++s) {
        const bool percussion = entry.isPercussionStave(s);
        const bool mapped = percussion && (options & kPlayKeyMaps) != 0;
        if (mapped) {
            auto& map = keyMaps[static_cast<std::size_t>(s)];
            // Starts from the identity, so a key with no record plays as itself.
            for (int k = 0; k < 128; ++k) map[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k);
            for (const scorecore::CMidiInstr& record : entry.instruments[static_cast<std::size_t>(s)]) {
                const int key = cnvPercussionRecordKey(record);
                // Keys and notes outside 0–127 are skipped. When two records name one key, the
                // later record overwrites the earlier.
                if (key >= 0 && key < 128 && record.PercNote < 128) map[static_cast<std::size_t>(key)] = record.PercNote;
            }
        }
        for (int v = 0; v < entry.voiceCounts[static_cast<std::size_t>(s)]; ++v) {
            const VoicePlayRecord* play = entry.voiceRecord(s, v);
            const scorecore::CMidiInstr* instrument = entry.voiceInstrument(s, v);
            tvVoiceRecord r;
            tvVoiceRecordInit(&r, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(v));
            // Every percussion voice gets kPercussionSound, even with chosen sounds on. A melodic
            // voice without an instrument keeps the sound tvVoiceRecordInit gave it.
            if (percussion) {
                r.sound = kPercussionSound;
            } else if (instrument != nullptr) {
                const bool chosen = (options & kPlayChosenSounds) != 0 && play != nullptr;
                r.sound = chosen ? play->sound : instrument->SrcProgPercId;
            }
            r.keyMap = mapped ? keyMaps[static_cast<std::size_t>(s)].data() : nullptr;
            r.runningVoice = static_cast<std::uint8_t>(running++);
            // A channel above 15 leaves the record's initial channel in place.
            if ((options & kPlayChannels) != 0 && instrument != nullptr && instrument->Channel <= 15) {
                r.channel = instrument->Channel;
            }
            // Only the low 7 bits are kept, so a stored 200 becomes 72.
            if ((options & kPlayVolume) != 0 && play != nullptr) r.volume = static_cast<std::uint8_t>(play->volume & 0x7F);
            if ((options & kPlayPanorama) != 0 && play != nullptr) {
                // Stores the distance from centre 64 as a signed byte: 64 gives 0, 127 gives 63,
                // and 0 gives -64 (0xC0).
                r.panorama = static_cast<std::uint8_t>(static_cast<std::int8_t>(play->panorama - 64));
            }
            // The voice's output, which follows the selected one (cnvEntrySetAllVoiceDevices).
            const bool ownDevice = play != nullptr && !play->outputDevice.empty();
            // The "MIDI: " prefix counts toward the name's length, so copyName may cut a long
            // device name short.
            copyName(r.deviceName, "MIDI: " + (ownDevice ? play->outputDevice : midiOutputName));
            copyName(r.soundName, plyVoiceSoundName(entry, s, v, r.sound, language));
            records.push_back(r);
        }
    }
    // The links are set only after the last push_back, because each push_back may move the
    // elements. The last record keeps the next value from its init.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) records[i].next = &records[i + 1];

    engine_.call(kOptions);
    // The project's playOption bits are switched on, as bits and value alike.
    engine_.call(kSetOption, project_.playOption, project_.playOption);
    const bool sections = (options & kPlaySections) != 0;
    // Swing, dynamics and trills need both kPlaySections and the entry's own section flag;
    // otherwise they are switched off.
    setOption(engine_, TAVTUNE_OPTION_SWING, sections && entry.tuneSections.UseSwing != 0);
    setOption(engine_, TAVTUNE_OPTION_DYNAMICS, sections && entry.tuneSections.UseDynamic != 0);
    setOption(engine_, TAVTUNE_OPTION_TRILLS, sections && entry.tuneSections.UseTrills != 0);

    // The chain is handed over as the address of the first record, or 0 when the entry has no
    // voices.
    const tvWord chain = records.empty() ? 0 : reinterpret_cast<tvWord>(records.data());
    // On failure the engine's code is returned and preparedFeatures_ keeps its older value.
    if (const int r = engine_.OpenScore(entry.Filename, chain); r != kTavtuneOk) return r;
    preparedFeatures_ = options;
    setOption(engine_, kOptionPlayerSettings, true);
    // File tempos stay off while the curve is sent and the baseline counted. They are set for real
    // once the recording option is decided.
    setOption(engine_, kOptionFileTempos, false);
    engine_.UpdateState();
    // A failed mask allocation reports out of memory, with the score still open.
    if (!plySendVoiceMasks(entry)) return kTavtuneOutOfMemory;
    if ((options & kPlayTranspose) != 0) plySendTransposition(entry);
    // The recorded tempos become the ones kept: a later "No" to keeping a
    // recording goes back to what the score was prepared with.
    stpTempoCurveCopyPoints(entry.tempoCurve, TempoCurve::kFileList, TempoCurve::kRecordedList, true);
    plySendTempoCurve(entry);
    // What the engine holds now (the score's own tempos and the kept curve)
    // is not new: only points that reach it later can be deleted as new.
    engine_.baselinePointCount = engine_.UpdateState();
    // Tempo recording is only on in the tempo-curve step, and only when the entry's curve asks to
    // record.
    const bool curveStep = project_.currentStep == kStepTempoCurve;
    setOption(engine_, kOptionRecordTempo, curveStep && entry.tempoCurve.record);
    // File tempos come on for a relative tempo under kPlayRelativeTempo, or in the tempo-curve
    // step when the curve asks for them.
    setOption(engine_, kOptionFileTempos,
              ((options & kPlayRelativeTempo) != 0 && entry.TempoIsRelative != 0) ||
                  (curveStep && entry.tempoCurve.fileTempos));
    if (!plySendIntroToEngine(entry, engine_)) return kTavtuneNoScore;
    // An export always starts at position 0; playing resumes at the entry's own position.
    engine_.SetPosition(forExport ? 0 : plyEntryPosition(entry));
    plyEntryTempoAt(entry, 0);
    // -1.0 makes plySetEngineTempo hand over the player's current tempo again.
    plySetEngineTempo(entry, -1.0);
    return 0;
}

// Without kPlayVoiceMasks every stave gets a mask of 1. The percussion-only option then zeroes
// every non-percussion stave. An empty list sends nothing and still returns true.
bool PlaybackControl::plySendVoiceMasks(ProjectEntry& entry) {
    std::vector<std::uint8_t> masks;
    try {
        if ((features() & kPlayVoiceMasks) == 0) {
            masks.assign(entry.voiceCounts.size(), 1);
        } else {
            masks = entry.states.getVoiceMasks();
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The percussion option silences every other stave, as the sequencer does for a MIDI file.
    if ((features() & kPlayPercussionOnly) != 0) {
        for (std::size_t s = 0; s < masks.size(); ++s) {
            if (!entry.isPercussionStave(static_cast<int>(s))) masks[s] = 0;
        }
    }
    if (!masks.empty()) engine_.call(kVoiceMasks, masks.data());
    return true;
}

void PlaybackControl::plySendTransposition(ProjectEntry& entry) {
    if (!isScoreKind(entry.kind) || entry.voices.empty()) return;
    // The first voice record's transposition applies to the whole score.
    engine_.call(kTranspose, static_cast<int>(entry.voices.front().transposition));
}

int PlaybackControl::plySendTempoCurve(ProjectEntry& entry) {
    if (!isScoreKind(entry.kind) || (features() & kPlayTempoCurve) == 0) return 0;
    // Sends the recorded list, which plyPrepareEntry has just filled from the file list.
    return engine_.SetTempoCurve(entry.tempoCurve.points[TempoCurve::kRecordedList]);
}

// A tempo of -1.0 or below means "again": the player's tempo is sent once more. A missing score
// gives kTavtuneNoScore, and a tempo of zero or below is ignored with 0.
int PlaybackControl::plySetEngineTempo(ProjectEntry& entry, double tempo) {
    if (!isScoreKind(entry.kind)) return 0;
    const bool again = tempo <= -1.0;
    if (again) tempo = plyEntryPlayer(entry).tempo;
    if (!engine_.scoreOpen) return kTavtuneNoScore;
    if (tempo <= 0.0) return 0;
    const double factor = 1.0;
    // While recording, the engine takes a tempo as a point of the curve: the
    // tempo the entry plays at, handed over again, is none.
    const bool quiet = again && (static_cast<std::uint32_t>(engine_.call(kOptions)) & kOptionRecordTempo) != 0;
    // Recording is switched off around the call and back on only when it was on and the tempo is
    // the same one handed over again.
    if (quiet) setOption(engine_, kOptionRecordTempo, false);
    const tvWord answer = engine_.call(kTempo, &tempo, &factor);
    if (quiet) setOption(engine_, kOptionRecordTempo, true);
    // A negative answer counts as a failure only for a new tempo; a repeated tempo returns 0
    // whatever the engine answers.
    return answer < 0 && !again ? kTavtuneNoScore : 0;
}

namespace {

// Reads the voice's record from the engine, lets change() set a field, and
// writes it back when it changed.
template <class Change>
void changeEngineVoice(CTavtuneLib& engine, int stave, int voice, Change change) {
    // Stave and voice must fit the records' byte fields, 0–255.
    if (!engine.scoreOpen || stave < 0 || voice < 0 || stave > 255 || voice > 255) return;
    tvVoiceRecord record;
    tvVoiceRecordInit(&record, static_cast<std::uint8_t>(stave), static_cast<std::uint8_t>(voice));
    if (engine.call(kVoiceRead, &record, -1) != 0) return;
    // The update starts from a fresh init, not from the record just read. change() compares
    // against the read record and sets only its own field in the update.
    tvVoiceRecord update;
    tvVoiceRecordInit(&update, static_cast<std::uint8_t>(stave), static_cast<std::uint8_t>(voice));
    // change() returns false when the engine already holds that value, and then nothing is
    // written.
    if (!change(record, update)) return;
    engine.call(kVoiceWrite, &update, -1);
}

}  // namespace

void PlaybackControl::plySetEngineVoicePan(ProjectEntry&, int stave, int voice, int pan) {
    if ((features() & kPlayPanorama) == 0) return;
    // The pan is clamped before the centre is subtracted: 127 gives 63, and -5 becomes 0, which
    // gives -64.
    const auto offset = static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(pan, 0, 127) - 64));
    changeEngineVoice(engine_, stave, voice, [&](const tvVoiceRecord& now, tvVoiceRecord& update) {
        update.panorama = offset;
        return now.panorama != offset;
    });
}

void PlaybackControl::plySetEngineVoiceVolume(ProjectEntry&, int stave, int voice, int volume) {
    if ((features() & kPlayVolume) == 0) return;
    // Unlike the prepare step, which masks the volume, this clamps it: 200 becomes 127.
    const auto value = static_cast<std::uint8_t>(std::clamp(volume, 0, 127));
    changeEngineVoice(engine_, stave, voice, [&](const tvVoiceRecord& now, tvVoiceRecord& update) {
        update.volume = value;
        return now.volume != value;
    });
}

void PlaybackControl::plySetEngineVoiceChannel(ProjectEntry&, int stave, int voice, int channel) {
    // A channel outside 0–15 is ignored rather than clamped.
    if ((features() & kPlayChannels) == 0 || channel < 0 || channel > 15) return;
    const auto value = static_cast<std::uint8_t>(channel);
    changeEngineVoice(engine_, stave, voice, [&](const tvVoiceRecord& now, tvVoiceRecord& update) {
        update.channel = value;
        return now.channel != value;
    });
}

void PlaybackControl::plySetEngineVoiceSound(ProjectEntry&, int stave, int voice, int sound) {
    if ((features() & kPlayChosenSounds) == 0 || sound < 0 || sound > 255) return;
    const auto value = static_cast<std::uint8_t>(sound);
    changeEngineVoice(engine_, stave, voice, [&](const tvVoiceRecord& now, tvVoiceRecord& update) {
        update.sound = value;
        return now.sound != value;
    });
}

void PlaybackControl::plySetEngineOption200(ProjectEntry& entry, bool on, bool force) {
    // Sets the tempo-recording option, but only when forced or when the entry is a busy score.
    if (force || (isScoreKind(entry.kind) && entry.isBusy())) setOption(engine_, kOptionRecordTempo, on);
}

void PlaybackControl::plySetEngineOption100(ProjectEntry& entry, bool on, bool force) {
    // Sets the file-tempos option under the same condition.
    if (force || (isScoreKind(entry.kind) && entry.isBusy())) setOption(engine_, kOptionFileTempos, on);
}

int PlaybackControl::plyLoadEngineTempoCurve(ProjectEntry& entry) {
    // The engine's points are taken only in the tempo-curve step.
    if (!isScoreKind(entry.kind) || project_.currentStep != kStepTempoCurve) return 0;
    // Without the entry's score in the engine there is nothing to take over,
    // and the points the entry has are all it has.
    if (!engine_.IsScoreOpen(entry.Filename)) return 0;
    TempoCurve& curve = entry.tempoCurve;
    // Swapping with an empty vector frees the recorded list's storage. A failure part-way leaves
    // only the points read up to that moment.
    std::vector<TempoPoint>().swap(curve.points[TempoCurve::kRecordedList]);
    // UpdateState answers with the number of points the engine holds.
    const std::int32_t count = engine_.UpdateState();
    // Points are stored divided by the entry's factor, and extra keeps that factor.
    const double factor = TempoFactor(entry);
    for (std::int32_t i = 0; i < count; ++i) {
        tvTempoPoint taken{};
        // A negative answer ends the reading early but keeps the points read and returns 0.
        if (engine_.call(kTempoPoints, &taken, i) < 0) break;
        // A factor of zero or below counts as 1. For example, tempo 100 with factor 1.5 gives 150,
        // which divided by an entry factor of 1.25 is stored as 120.
        const double tempo = taken.tempo * (taken.factor > 0.0 ? taken.factor : 1.0);
        // A negative position or a non-finite tempo stops the reading with kTavtuneNoScore.
        if (taken.position < 0 || !std::isfinite(tempo)) return kTavtuneNoScore;
        TempoPoint point;
        point.position = static_cast<std::uint32_t>(taken.position);
        point.tempo = tempo / factor;
        point.time = taken.time;
        point.extra = factor;
        point.kind = taken.kind;
        point.tag = taken.tag;
        try {
            // The score's own marks come again with a list handed back: the
            // same position, kind and tag replace, so the list never doubles.
            if (!stpTempoCurveSetPoint(curve, TempoCurve::kRecordedList, point)) return kTavtuneNoScore;
        } catch (const std::bad_alloc&) {
            return kTavtuneNoScore;
        }
    }
    return 0;
}

// Sends each voice's settings through the setters, each of which checks its own feature. Voices
// without a play record are skipped. Percussion voices get no sound, so they keep
// kPercussionSound.
void PlaybackControl::plyApplyVoiceSettings(ProjectEntry& entry) {
    if (!isScoreKind(entry.kind)) return;
    for (int s = 0; s < static_cast<int>(entry.voiceCounts.size()); ++s) {
        const bool percussion = entry.isPercussionStave(s);
        for (int v = 0; v < entry.voiceCounts[static_cast<std::size_t>(s)]; ++v) {
            const VoicePlayRecord* play = entry.voiceRecord(s, v);
            const scorecore::CMidiInstr* instrument = entry.voiceInstrument(s, v);
            if (play == nullptr) continue;
            // Only an instrument channel of 15 or below is passed on.
            if (instrument != nullptr && instrument->Channel <= 15) plySetEngineVoiceChannel(entry, s, v, instrument->Channel);
            if (!percussion) plySetEngineVoiceSound(entry, s, v, play->sound);
            plySetEngineVoiceVolume(entry, s, v, play->volume);
            plySetEngineVoicePan(entry, s, v, play->panorama);
        }
    }
}

}  // namespace qvp3
