// Project-level operations around the 18-step sequence: whether the user may
// move to another step (with the step pages' status reports), which steps
// still hold unfinished work, the silent-voice check of the volume step, the
// playing times of the files against the disc capacity, the file lists, and
// one track velocity read back from the project file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvp3_project/project.h"
#include "qvp3_project/string_ids.h"

namespace qvp3 {

// The steps whose pages the check of the sequence treats specially.
inline constexpr int kStepMdc = 13;
inline constexpr int kStepPwc = 14;
inline constexpr int kStepWvc = 15;
inline constexpr int kStepBrn = 16;

// The first step before n (-1: the current step) whose page reports a state
// other than 0 and -2, with its status in out; -1 when none does.
int prjFindStepWithStatus(Project& project, int n, StepStatus* out);

// Whether the user may move from the current step to newStep: the current
// page's report is shown (and answered) when moving one step on or when it
// must always be shown; jumping further ahead is refused while work is
// pending before the target. On a move the new step level is applied.
bool prjCanChangeStep(int newStep, Project& project);

// Number of pending flags of the pages and pending bytes of the entries;
// last = the highest step that has one, -1 when none.
int prjLastPendingStep(const Project& project, int* last);

// The volume step's check for silent voices: 2 when an entry's playable
// voices are all silent (entryIndex = that entry), 1 when some entries have
// some silent voices (count = how many), else 0. Sets each entry's VOL
// pending byte as the check goes.
int prjCheckVoiceSettings(Project& project, int& entryIndex, int& count);

// Where prjComputePlayTimes shows its progress instead of the status bar.
class PlayTimeProgressView {
public:
    virtual ~PlayTimeProgressView() = default;
    virtual void open(int files) = 0;
    virtual void setText(std::string_view text) = 0;
    virtual void setPosition(int file) = 0;
    virtual void close() = 0;
};

// Recomputes every entry's playing time by the current step (the source
// from the score or MIDI file before step 14, the converted MIDI file on 14
// and 15, the converted WAV file from 16 on; converted times already known
// are used as stored) and totalMs, the sum of prjEntryPlayTime. A source
// that cannot be measured before step 14 adds nothing (a warning names why,
// where a reason is known). The source is measured as the step plays it on
// every step, for the file lists (durationMs, the count-in and the tune-up
// included where they play). The status line it used is left empty. True
// when the total fits the disc (at most CDSpace seconds).
bool prjComputePlayTimes(Project& project, PlayTimeProgressView* window = nullptr);

// One entry's times as prjComputePlayTimes measures them, kept apart from
// the entry, so that a measuring off the window's thread hands them over to
// be applied where the lists read them. code: 0, or why the source could not
// be measured.
struct EntryTimes {
    int code = 0;
    std::int32_t durationMs = 0;
    std::int32_t convertedMidiMs = 0;
    std::int32_t convertedWaveMs = 0;
};
// The pieces of prjComputePlayTimes: the text that names the file being
// measured; the measuring of one entry, which leaves the entry's times as
// they were (it uses the score engine and the entry's player); applying
// them, with the warning of a source that could not be measured; and the
// total of the entries measured without a failure (codes per entry), true
// when it fits the disc.
std::string prjMeasuringText(Project& project, int index);
EntryTimes prjMeasureEntryTimes(Project& project, int index);
void prjApplyEntryTimes(Project& project, int index, const EntryTimes& times);
bool prjFinishPlayTimes(Project& project, const std::vector<int>& codes);

// What an entry counts for on the disc by the current step, from the times
// known: the source's before step 14, the converted MIDI file's on 14 and 15
// (with the pause on 15), the converted WAV file's from 16 on (the pause is
// in the file); a converted time not known counts as the source's, with the
// pause from step 15 on (0 when the source's is not known either). totalMs
// adds it up.
std::int64_t prjEntryPlayTime(const Project& project, const ProjectEntry& entry);
// The time the file lists show: the source as the current step plays it
// (durationMs), from step 16 on with its pause, as the WAV files hold it (on
// the WAV step the pause stands beside it). Before step 14 the rows add up
// to the total.
std::int64_t prjEntryListedTime(const Project& project, const ProjectEntry& entry);
// totalMs as the sum of the entries' prjEntryPlayTime, measuring nothing.
void prjSumPlayTimes(Project& project);

// Converted MIDI times not yet known, taken from the files.
void prjFillMissingDurations(Project& project);

// One row of a file list.
struct FileListRow {
    std::string name;
    int image = 0;
    std::string time;                  // "m:ss"; empty for converted files
    std::optional<std::string> pause;  // the pause column (WVC step)
};

// A list view of files, as the window shows it.
class FileListView {
public:
    virtual ~FileListView() = default;
    virtual int rowCount() const = 0;
    virtual void clear() = 0;
    // Shows or hides the pause column; true when that changed.
    virtual bool showPauseColumn(bool show) = 0;
    virtual void setCheckBoxes(std::string_view firstHeader) = 0;
    virtual void appendRow(const FileListRow& row) = 0;
    virtual bool isChecked(int row) const = 0;
    virtual void setChecked(int row, bool checked) = 0;
    // Selects, focuses and shows a row.
    virtual void selectRow(int row) = 0;
};

inline constexpr int kFileListSources = 0;
inline constexpr int kFileListMidi = 1;
inline constexpr int kFileListWaves = 2;
inline constexpr int kImageMidiFile = 11;
inline constexpr int kImageWaveFile = 43;

// Fills a list with the project's files (mode 0), its converted MIDI files
// (1) or its converted WAV files (2).
void prjFillFileList(Project& project, FileListView& list, bool rebuild, int mode);

// "m:ss" of a time in milliseconds (whole seconds, rounded down).
std::string prjFormatPlayTime(std::int64_t ms);

// Reads one track's velocity setting of a source file from the project file:
// kind 0 the velocity, kind 1 whether it is relative (1 or 0). True when
// the file's section and the key were found.
bool prjReadTrackVelocity(const Project& project, std::string_view sourcePath, int track, int kind, int& out);

}  // namespace qvp3
