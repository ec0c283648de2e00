// Playing times: a source measured as it plays now, and the length of a
// converted MIDI or WAV file read from the file.
#include <algorithm>
#include <cstdint>

#include "qvp3_pipeline/midi_read.h"
#include "qvp3_pipeline/pipeline.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_pipeline/wave_step.h"

namespace qvp3 {
namespace {

// 100-ns units per millisecond.
constexpr std::int64_t kUnitsPerMs = 10000;

bool anyEntryActive(const ProjectEntry& entry) {
    if (entry.project == nullptr) return entry.entryState != 0;
    return std::any_of(entry.project->entries.begin(), entry.project->entries.end(),
                       [](const ProjectEntry& e) { return e.entryState != 0; });
}

// The time already known, for an entry that must not be disturbed.
int knownTime(const ProjectEntry& entry, std::int32_t& ms) {
    ms = std::max(entry.durationMs, 0);
    return ms > 0 ? 0 : kTimeNotMeasurable;
}

}  // namespace

int Pipeline::cnvMeasureSourceTime(ProjectEntry& entry, std::int32_t& ms) {
    ms = 0;
    if (entry.kind == EntryKind::Midi) {
        // The player thread walks the same model while the entry plays or winds.
        if (entry.entryState != 0) return knownTime(entry, ms);
        return plyMeasureMidiEntry(entry, &ms);
    }
    if (!isScoreKind(entry.kind) || playback == nullptr) return kTimeNotMeasurable;
    const bool wasOpen = engine_.IsScoreOpen(entry.Filename);
    // Opening this score would close the one that plays.
    if (!wasOpen && anyEntryActive(entry)) return knownTime(entry, ms);
    // An open score prepared with other settings than those in force now
    // (its intro, its tempo curve) is prepared again at the place it was;
    // not while anything plays, nor while the engine holds recorded tempos.
    const bool prepareAgain = wasOpen && entry.project != nullptr && !anyEntryActive(entry) &&
                              !entry.tempoCurve.record && playback->plyPreparedFeatures() != entry.project->playFeatures;
    const std::int32_t position = prepareAgain ? playback->plyEntryPosition(entry) : 0;
    if (prepareAgain) engine_.CloseScore();
    int rc = playback->plyPrepareEntry(entry, false);
    if (rc == 0 && prepareAgain) engine_.SetPosition(position);
    // A score left open keeps the tempo it was given then: it gets the entry's tempo of now.
    if (rc == 0 && wasOpen && !prepareAgain && !entry.isBusy()) {
        playback->plyEntryTempoAt(entry, 0);
        rc = playback->plySetEngineTempo(entry, -1.0);
    }
    std::int32_t measured = 0;
    if (rc == 0) rc = engine_.GetPlayTime(measured);
    if (!wasOpen) engine_.CloseScore();
    if (rc != 0) return rc;
    ms = measured;
    entry.durationMs = measured;
    return 0;
}

std::optional<std::int64_t> Pipeline::cnvFileDuration(const std::filesystem::path& file) {
    if (const auto wave = cnvWaveFileDuration(file)) return wave;
    ProjectEntry midi;
    midi.Filename = file;
    if (cnvReadMidiEntry(midi) != kMidiOk || midi.durationMs <= 0) return std::nullopt;
    return std::int64_t{midi.durationMs} * kUnitsPerMs;
}

int Pipeline::plySetEngineTempo(ProjectEntry& entry, double tempo) {
    return playback != nullptr ? playback->plySetEngineTempo(entry, tempo) : BasicPipeline::plySetEngineTempo(entry, tempo);
}

}  // namespace qvp3
