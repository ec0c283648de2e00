// The project file (".c-1"): an INI file in the project folder with the header
// section "zq1 Project File" and, per entry, the section "Project File NN"
// (NN = entry index + 1, two digits at least) plus, for scores, the three play
// switch sections "Project File NN|ctDynamic", "|ctArtic" and "|ctTrills".
// Files written by the Windows system (Windows-1252 or UTF-16LE, backslash
// paths) are read as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qvp3_project/project.h"

namespace qvp3 {

// Result codes of reading a project file. Header problems stop reading;
// entry problems are collected and reading goes on.
inline constexpr int kPrjHeaderInvalid = -1300;       // a required header key is missing or invalid
inline constexpr int kPrjNoFilename = -1301;          // an entry section has no Filename (entry skipped)
inline constexpr int kPrjSourceChanged = -1303;       // source changed since conversion, or percussion changed
inline constexpr int kPrjNoTranspose = -1304;         // an entry has no Transpose
inline constexpr int kPrjTempoMissing = -1305;        // an entry's tempo keys are missing
inline constexpr int kPrjNoPause = -1309;             // an entry has no Pause
inline constexpr int kPrjMetronomeMissing = -1310;    // an entry's metronome keys are missing
inline constexpr int kPrjFileNotFound = -1312;        // the project file does not exist
inline constexpr int kPrjCannotOpenSource = -103;     // an entry's source cannot be opened (name reported)
inline constexpr int kPrjUnknownSourceFormat = -104;  // the loader does not know the source (name reported)

// Writes the whole project file: the header and every entry's sections, into
// path, or into project.filePath when path is null. The file is built anew in
// memory and replaces the old one in a single save, so sections of removed
// entries do not survive and a failed write leaves the old file as it was
// (false). The entries that could not be opened when the file was read
// (project.keptEntries) follow the loaded ones, numbered after them, unless
// the same file was added again. Held Ctrl and Shift (the shell's template
// keys) write the template form: no folder and step 1.
// The project's own file is not written (false) when it changed on disk
// since the project read or wrote it: the caller asks the user, and
// prjAdoptFileOnDisk lets the write replace it.
bool prjWriteFile(Project& project, const std::filesystem::path* path = nullptr);

// The kept entries the next write puts into the file: all but those whose
// file the project holds again.
std::vector<const KeptEntry*> prjKeptEntriesToWrite(const Project& project);

// A file added to the project that a kept entry stood for (the reader
// looked for it at one of the kept entry's places) takes that entry's
// settings: it is opened from the kept sections, as the project file would
// have opened it, and becomes the project's last entry; the kept entry is
// then no longer kept. 0 when it did; 1 when no kept entry stands for the
// file; 2 when the kept sections could not open it (the caller opens the
// file as any other and tells the user; the kept entry then goes, as the
// file is in the project).
int prjReopenKeptEntry(Project& project, const std::filesystem::path& file);

// Whether the project's file on disk is another than the one the project
// last read or wrote: changed by another program or window, or there
// already when the project never read or wrote it. False when there is no
// file (nothing to lose).
bool prjFileChangedOnDisk(const Project& project);
// The project's file as it lies on disk now becomes the one it may replace
// (the user said so, or the program itself moved it).
void prjAdoptFileOnDisk(Project& project);

// Reads a project file into project and loads its entries through the
// pipeline. False when the file does not exist (codes: -1312) or its header is
// incomplete (codes: -1300); the open project is then left as it was. True
// once the header is taken over, even when entries were skipped: every entry
// problem adds a code, and for -103, -104 and -1303 the source's file name
// (without folder) is added to names, in the order of those codes. With
// checkSourceDates, sources whose last-write time differs from the recorded
// one are reported (-1303) and converted again.
bool prjReadFile(Project& project, const std::filesystem::path& path, bool checkSourceDates,
                 std::vector<std::int32_t>& codes, std::vector<std::string>& names);

// Whether reading left the project as its file has it: every code of the
// reading came from an entry that could not be opened and is kept, so that
// saving it would write the same project.
bool prjReadAsStored(const Project& project, const std::vector<std::int32_t>& codes);

// What a file would give prjReadFile, found without reading it into any
// project (an open project stays as it is).
enum class ProjectFileCheck {
    Ok,
    NotFound,
    Unreadable,   // a folder, no permission, an I/O error, too large
    NotAProject,  // a key the header needs is missing or unusable
};
ProjectFileCheck prjCheckFile(const std::filesystem::path& path);

// The language string the shell shows for a read result code; 0 for a code
// without one.
int prjReadCodeStringId(int code);
// Whether the reader adds a file name to names with this code.
bool prjReadCodeNamesFile(int code);

}  // namespace qvp3
