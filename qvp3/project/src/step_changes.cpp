/*
 * Decides whether the step wizard may move from the current step to another, and keeps the
 * per-entry play times that the file lists and the total show. prjCanChangeStep asks the current
 * page for its status, then blocks the move, asks the user, or applies the new step level.
 * prjCheckVoiceSettings sets the per-entry pending flags that prjLastPendingStep counts, and
 * prjCanChangeStep uses that count to stop jumps past pending work. Play times go from
 * prjMeasureEntryTimes, which measures without storing, to prjApplyEntryTimes, which stores them
 * and warns. prjEntryPlayTime picks the source, MIDI or WAV time that counts at the current step,
 * and the sums land in project.totalMs.
 */
#include "qvp3_project/step_changes.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/text.h"
#include "project_file_internal.h"
#include "qvp3_project/profile_contents.h"
#include "qvp3_project/profile_file.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {

// prjFindStepWithStatus skips kStateNothing and kStateQuestion; prjCanChangeStep shows a box for
// any reported state except kStateNothing.
constexpr int kStateNothing = 0;
constexpr int kStateQuestion = -2;
constexpr int kStateAlways = 3;
// Index of the Vol step in each entry's pending array, which prjCheckVoiceSettings writes.
constexpr std::size_t kVolStep = static_cast<std::size_t>(StepCategory::Vol);
// The 100-ns units of a file duration per millisecond.
constexpr std::int64_t kUnitsPerMs = 10000;

// A missing page or a page without a getStatus callback yields a default-constructed status;
// otherwise the page fills the status in place.
StepStatus statusOf(Project& project, StepPage* page) {
    StepStatus status;
    if (page != nullptr && page->getStatus) page->getStatus(*page, project, status);
    return status;
}

// Any code other than these three maps to 0, and prjApplyEntryTimes then shows no box.
int warningFor(int code) {
    switch (code) {
    case -103: return kStrCannotOpenFile;
    case -100: return kStrCannotReadFile;
    case -2: return kStrOutOfMemory;
    default: return 0;
    }
}

// Narrows a 64-bit millisecond count into an int32 range: -5 becomes 0, and 3,000,000,000 becomes
// INT32_MAX.
std::int32_t clampMs(std::int64_t ms) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 0, INT32_MAX)); }

// A converted file's time not known yet, taken from the file where it can be measured.
void refreshConvertedTime(Project& project, std::int32_t& stored, const fs::path& file, int extra) {
    // A time already known, or no file to measure, leaves the stored value alone. Otherwise a
    // duration of 30,000,000 units with extra 1 gives 3000 + 1 = 3001 ms. An empty or non-positive
    // measurement also leaves the stored value as it was.
    if (stored > 0 || file.empty()) return;
    const auto units = project.pipeline().cnvFileDuration(file);
    if (units && *units > 0) stored = clampMs(*units / kUnitsPerMs + extra);
}

// With addPath set, the list shows the entry's current full path. Otherwise it shows the stored
// file name of the original source, or of the current file when no original is recorded.
std::string entryListName(const Project& project, const ProjectEntry& entry) {
    if (project.addPath) return entry.Filename.string();
    const fs::path& source = entry.FilenameOrig.empty() ? entry.Filename : entry.FilenameOrig;
    return std::string(platform::storedFileName(source.string()));
}

}  // namespace

// Returns the first step below n (n of -1 means the current step, capped at kStepCount) whose page
// reports a state other than nothing or question. out receives that status, and the result is -1
// when no such step exists.
int prjFindStepWithStatus(Project& project, int n, StepStatus* out) {
    if (n == -1) n = project.currentStep;
    n = std::min(n, kStepCount);
    for (int step = 0; step < n; ++step) {
        const StepStatus status = statusOf(project, stpGetPage(project, step));
        if (status.state == kStateNothing || status.state == kStateQuestion) continue;
        if (out != nullptr) *out = status;
        return step;
    }
    return -1;
}

bool prjCanChangeStep(int newStep, Project& project) {
    const int current = project.currentStep;
    if (newStep == current) return true;
    ShellServices& shell = project.shell();
    StepPage* page = stpGetPage(project, current < 0 ? 0 : current);
    const StepStatus status = statusOf(project, page);

    // The status is shown only when the page always reports it or the move goes exactly one step
    // forward; moving back or staying put never triggers it.
    const bool report = status.state == kStateAlways || newStep == current + 1;
    if (!report && newStep > current + 1) {
        int last = -1;
        // A jump of two or more steps is refused when any pending flag sits on a step below the
        // target.
        if (prjLastPendingStep(project, &last) > 0 && last < newStep) {
            shell.appTextBox(shell.languageString(kStrSkipPendingStep), kBoxInformation, kMbOk);
            return false;
        }
    }
    if (report && status.state != kStateNothing) {
        const std::string text = status.text.empty() ? shell.languageString(status.stringId) : status.text;
        // A reportable state with neither its own text nor a language string refuses the move
        // without showing a box.
        if (text.empty()) return false;
        if (status.state == kStateQuestion) {
            const bool yes = shell.appTextBox(text, kBoxQuestion, kMbYesNo) == kIdYes;
            // A "no" answer marks the page pending, so prjLastPendingStep counts it and later
            // jumps past this step are blocked.
            if (page != nullptr) page->pending = !yes;
            // Leaving the MDC step with "yes" fills in MIDI times that are still unknown before
            // the move.
            if (yes && current == kStepMdc) prjFillMissingDurations(project);
            return yes;
        }
        // Any other reportable state is informational only and always refuses the move.
        shell.appTextBox(text, kBoxInformation, kMbOk);
        return false;
    }
    if (current == kStepPwc) {
        // Leaving PWC captures the sampler setup of the entry that prjGetEntry returns for -1.
        if (ProjectEntry* entry = prjGetEntry(project, -1)) prfCaptureSamplerSetup(project, *entry);
    }
    prjApplyStepLevel(project, newStep);
    shell.appUpdateStepMenuItems(newStep);
    return true;
}

// Counts every pending flag, both on step pages and per entry per step, and reports through last
// the highest step that has any. For example, a pending page at step 3 and two entries pending at
// step 5 return 3 with last set to 5, and no flags give 0 with last -1.
int prjLastPendingStep(const Project& project, int* last) {
    int count = 0;
    int highest = -1;
    for (int step = 0; step < kStepCount; ++step) {
        const auto& page = project.stepPages[static_cast<std::size_t>(step)];
        int here = page && page->pending ? 1 : 0;
        for (const ProjectEntry& entry : project.entries) here += entry.pending[static_cast<std::size_t>(step)] ? 1 : 0;
        if (here > 0) highest = step;
        count += here;
    }
    if (last != nullptr) *last = highest;
    return count;
}

// Returns 0 without touching entryIndex or count when there are no entries. It returns 2 at the
// first entry whose switched-on voices are all silent, with entryIndex set and count holding the
// earlier entries that had some silent voices. Otherwise it returns 1 when count is above 0, else
// 0.
int prjCheckVoiceSettings(Project& project, int& entryIndex, int& count) {
    if (project.entries.empty()) return 0;
    entryIndex = -1;
    count = 0;
    for (std::size_t i = 0; i < project.entries.size(); ++i) {
        ProjectEntry& entry = project.entries[i];
        int playable = 0;
        int silent = 0;
        bool lastSilent = false;
        for (int s = 0; s < static_cast<int>(entry.voiceCounts.size()); ++s) {
            for (int v = 0; v < entry.voiceCounts[static_cast<std::size_t>(s)]; ++v) {
                if (entry.states.getVoiceOnOff(s, v) != scorecore::kStateOn) continue;
                const VoicePlayRecord* record = entry.voiceRecord(s, v);
                ++playable;
                // A switched-on voice with no play record counts as playable but not silent.
                lastSilent = record != nullptr && record->volume == 0;
                silent += lastSilent ? 1 : 0;
            }
        }
        entry.pending[kVolStep] = lastSilent ? 1 : 0;
        // An entry with no switched-on voices has 0 silent and 0 playable, so it also returns 2.
        if (silent == playable) {
            entryIndex = static_cast<int>(i);
            return 2;
        }
        if (silent > 0) ++count;
    }
    return count > 0 ? 1 : 0;
}

// Reports progress either in the given window or, when none is given, in a two-part status bar
// that is restored to one part afterwards. Each entry is measured, its times are stored, and only
// entries measured with code 0 add to the total. The result tells whether the total fits in
// CDSpace read as seconds: CDSpace 4800 allows up to 4,800,000 ms.
bool prjComputePlayTimes(Project& project, PlayTimeProgressView* window) {
    ShellServices& shell = project.shell();
    const int files = project.fileNum();
    if (window != nullptr) {
        window->open(files);
    } else {
        shell.appSetStatusParts(2);
        shell.appCreateStatusProgress(files);
    }
    std::int64_t total = 0;
    for (int n = 1; n <= files; ++n) {
        const int index = n - 1;
        const std::string text = prjMeasuringText(project, index);
        if (window != nullptr) {
            window->setText(text);
        } else {
            shell.setStatusText(0, text);
        }
        const EntryTimes times = prjMeasureEntryTimes(project, index);
        prjApplyEntryTimes(project, index, times);
        if (times.code == 0) total += prjEntryPlayTime(project, project.entries[static_cast<std::size_t>(index)]);
        if (window != nullptr) window->setPosition(n);
    }
    if (window != nullptr) {
        window->close();
    } else {
        shell.setStatusText(0, {});
        shell.appDestroyStatusProgress();
        shell.appSetStatusParts(1);
    }
    // totalMs is set even when the total does not fit; only the return value reports that.
    project.totalMs = clampMs(total);
    return total <= std::int64_t{project.data.CDSpace} * 1000;
}

std::string prjMeasuringText(Project& project, int index) {
    const ProjectEntry& entry = project.entries[static_cast<std::size_t>(index)];
    return prfFormatString(project.shell().languageString(kStrMeasuringFile), entryListName(project, entry));
}

// The converted time refreshed depends on the step: WAV time from BRN on, MIDI time at PWC and
// WVC, and neither before that. The WAV measurement adds 1 ms.
EntryTimes prjMeasureEntryTimes(Project& project, int index) {
    ProjectEntry& entry = project.entries[static_cast<std::size_t>(index)];
    const int step = project.currentStep;
    EntryTimes times{0, entry.durationMs, entry.convertedMidiMs, entry.convertedWaveMs};
    if (step >= kStepBrn) {
        refreshConvertedTime(project, times.convertedWaveMs, entry.convertedWavePath, 1);
    } else if (step == kStepPwc || step == kStepWvc) {
        refreshConvertedTime(project, times.convertedMidiMs, entry.convertedMidiPath, 0);
    }
    // The source as the step plays it, which the file lists show on every
    // step. The pipeline notes what it measured in the entry: the times are
    // the caller's to apply, where the file list reads them.
    std::int32_t measured = 0;
    const std::int32_t before = entry.durationMs;
    const int code = project.pipeline().cnvMeasureSourceTime(entry, measured);
    // Restoring the field keeps the entry's stored duration unchanged until prjApplyEntryTimes
    // writes times.durationMs.
    entry.durationMs = before;
    // A failed or negative measurement keeps the duration the entry already had.
    if (code == 0 && measured >= 0) times.durationMs = measured;
    // From step 14 on the total counts the converted files, not the source.
    if (step < kStepPwc) times.code = code;
    return times;
}

// Stores all three times before looking at the code, so the times are written even when measuring
// failed.
void prjApplyEntryTimes(Project& project, int index, const EntryTimes& times) {
    ProjectEntry& entry = project.entries[static_cast<std::size_t>(index)];
    entry.durationMs = times.durationMs;
    entry.convertedMidiMs = times.convertedMidiMs;
    entry.convertedWaveMs = times.convertedWaveMs;
    if (times.code == 0) return;
    ShellServices& shell = project.shell();
    if (const int id = warningFor(times.code); id != 0) {
        shell.appTextBox(shell.languageString(id), kBoxWarning, kMbOk);
    }
}

// Sums in the same way as prjComputePlayTimes, using codes gathered elsewhere; entries beyond the
// shorter of the two lists are ignored.
bool prjFinishPlayTimes(Project& project, const std::vector<int>& codes) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < project.entries.size() && i < codes.size(); ++i) {
        if (codes[i] == 0) total += prjEntryPlayTime(project, project.entries[i]);
    }
    project.totalMs = clampMs(total);
    return total <= std::int64_t{project.data.CDSpace} * 1000;
}

// Worked case with a source of 120000 ms and Pause 2: from BRN on, with no WAV time, it gives
// 122000. At WVC, with no MIDI time, it gives 120000 + 2000 = 122000. At PWC it gives 120000, and
// before PWC it gives the source alone. An unmeasured source with no converted time counts 0.
std::int64_t prjEntryPlayTime(const Project& project, const ProjectEntry& entry) {
    const int step = project.currentStep;
    const std::int64_t source = std::max(entry.durationMs, 0);
    // A converted file not made (or not measured) yet counts as its source
    // would; nothing is known of an entry whose source is not measured either.
    const std::int64_t pause = source > 0 ? std::int64_t{std::max(entry.Pause, 0)} * 1000 : 0;
    if (step >= kStepBrn) return entry.convertedWaveMs > 0 ? entry.convertedWaveMs : source + pause;
    const std::int64_t midi = entry.convertedMidiMs > 0 ? entry.convertedMidiMs : source;
    if (step == kStepWvc) return midi > 0 ? midi + std::int64_t{std::max(entry.Pause, 0)} * 1000 : 0;
    if (step == kStepPwc) return midi;
    return source;
}

// Unlike prjEntryPlayTime, this ignores converted times and always starts from the source
// duration.
std::int64_t prjEntryListedTime(const Project& project, const ProjectEntry& entry) {
    const std::int64_t source = std::max(entry.durationMs, 0);
    // The WAV files the total counts from step 16 on hold their pauses.
    if (project.currentStep >= kStepBrn && source > 0) return source + std::int64_t{std::max(entry.Pause, 0)} * 1000;
    return source;
}

// Sums every entry with no code check, unlike prjComputePlayTimes and prjFinishPlayTimes.
void prjSumPlayTimes(Project& project) {
    std::int64_t total = 0;
    for (const ProjectEntry& entry : project.entries) total += prjEntryPlayTime(project, entry);
    project.totalMs = clampMs(total);
}

void prjFillMissingDurations(Project& project) {
    // Only the first convertedMidiCount entries have converted MIDI files to measure.
    const int count = std::min(project.convertedMidiCount, project.fileNum());
    for (int i = 0; i < count; ++i) {
        ProjectEntry& entry = project.entries[static_cast<std::size_t>(i)];
        if (entry.convertedMidiMs > 0) continue;
        refreshConvertedTime(project, entry.convertedMidiMs, entry.convertedMidiPath, 0);
    }
}

// Whole seconds are truncated: 125999 ms gives "2:05", and a negative input gives "0:00". Minutes
// are not wrapped into hours.
std::string prjFormatPlayTime(std::int64_t ms) {
    const std::int64_t seconds = std::max<std::int64_t>(ms, 0) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

void prjFillFileList(Project& project, FileListView& list, bool rebuild, int mode) {
    const int files = project.fileNum();
    int rows = 0;
    // An unknown mode leaves the list untouched.
    switch (mode) {
    case kFileListSources: rows = files; break;
    case kFileListMidi: rows = std::min(project.convertedMidiCount, files); break;
    case kFileListWaves: rows = std::min(project.convertedWaveCount, files); break;
    default: return;
    }
    if (rows <= 0) {
        list.clear();
        return;
    }
    const int step = project.currentStep;
    // Converted-file lists are always rebuilt from scratch with the first row selected, and
    // currentEntry is not consulted.
    if (mode != kFileListSources) {
        list.clear();
        for (int i = 0; i < rows; ++i) {
            const ProjectEntry& entry = project.entries[static_cast<std::size_t>(i)];
            const bool midi = mode == kFileListMidi;
            list.appendRow({project.pipeline().cnvConvertedDisplayName(midi ? entry.convertedMidiPath
                                                                             : entry.convertedWavePath),
                            midi ? kImageMidiFile : kImageWaveFile, {}, std::nullopt});
        }
        list.selectRow(0);
        return;
    }

    // A true return from showPauseColumn forces a rebuild; the pause column is requested only at
    // WVC.
    if (list.showPauseColumn(step == kStepWvc)) rebuild = true;
    const bool checkBoxes = step == kStepMdc;
    if (checkBoxes) list.setCheckBoxes(project.shell().languageString(kStrConvertHeader));
    // Without a rebuild, existing rows keep their text, so updated times show only after a rebuild
    // or a change in the row count.
    if (rebuild || list.rowCount() != rows) {
        list.clear();
        const std::string measuring =
            project.timesPendingFrom >= 0 ? project.shell().languageString(kStrTimeBeingMeasured) : std::string{};
        for (std::size_t i = 0; i < project.entries.size(); ++i) {
            const ProjectEntry& entry = project.entries[i];
            // The times of an entry still being measured are the measuring's, not the list's.
            const bool pending = project.timesPendingFrom >= 0 && static_cast<int>(i) >= project.timesPendingFrom;
            FileListRow row{entryListName(project, entry), project.pipeline().cnvEntryImage(entry),
                            pending ? measuring : prjFormatPlayTime(prjEntryListedTime(project, entry)), std::nullopt};
            if (step == kStepWvc) row.pause = std::to_string(entry.Pause);
            list.appendRow(row);
        }
    }
    // Only rows whose state differs are set, and an entry is checked only when it is a score kind
    // with ConvertForQvo non-zero.
    if (checkBoxes) {
        for (int i = 0; i < rows; ++i) {
            const ProjectEntry& entry = project.entries[static_cast<std::size_t>(i)];
            const bool checked = isScoreKind(entry.kind) && entry.ConvertForQvo != 0;
            if (list.isChecked(i) != checked) list.setChecked(i, checked);
        }
    }
    // An out-of-range currentEntry is reset to 0, so the selection is stored back into the
    // project.
    if (project.currentEntry < 0 || project.currentEntry >= files) project.currentEntry = 0;
    list.selectRow(project.currentEntry);
}

// Reads the project file from disk rather than the in-memory entries. Entry sections are scanned
// from number 1 on, and the first section with no source or an empty source ends the search with
// false. Paths match without regard to case.
bool prjReadTrackVelocity(const Project& project, std::string_view sourcePath, int track, int kind, int& out) {
    platform::IniDocument document;
    if (document.load(project.filePath) != platform::IniStatus::Ok) return false;
    for (int number = 1; number <= kMaxProjectEntries; ++number) {
        const std::string section = prjfile::entrySectionName(number);
        const auto source = document.getString(section, prjfile::kSourceKey);
        if (!source || source->empty()) return false;
        if (!platform::equalsNoCase(*source, sourcePath)) continue;
        if (track == -1) return false;
        // The track index is 0-based, but the key uses track + 1; kind 0 selects the absolute
        // velocity key, and any other kind selects the relative one.
        const std::string key = "Track" + prjfile::padded(track + 1, 4) + (kind == 0 ? "_Velocity" : "_VelocityRelativ");
        const auto value = document.getString(section, key);
        if (!value) return false;
        // The relative flag is 1 only when its text starts with '1'. A missing key returns false
        // and leaves out unchanged.
        out = kind == 0 ? document.getInt(section, key, 0) : (value->starts_with('1') ? 1 : 0);
        return true;
    }
    return false;
}

}  // namespace qvp3
