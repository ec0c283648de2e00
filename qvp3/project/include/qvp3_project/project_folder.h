// The project folder: the names of the files the steps produce from each
// source, unique names for copied sources, preparing, moving and copying the
// folder, removing an entry with its files, and cleaning up converted scores
// that no entry uses any more.
//
// Produced files of entry i of a project with folder F and title T:
//   converted score  <source name>.tvrx beside a MusicXML source ("Song.xml.tvrx")
//   converted MIDI   F/<source name without extension>_qvpcnv.mid
//   converted WAV    F/<source name without extension>_qvpcnv.wav
//                    (where an earlier entry of the list has that name already,
//                    "song.mid" before "song.tvrx": the whole source name with
//                    its dot made "_", "song_tvrx_qvpcnv.mid", numbered
//                    "_2", "_3" ... if even that is taken; without regard to case)
//   MP3              <MP3 folder>/<i + 1, two digits at least>-T-<added file's name, "." -> "_">.mp3
//                    (the file the user added: "Song.xml", not its "Song.xml.tvrx")
//   older MIDI, WAV  F/T<i + 1, two digits at least>.mid / .wav (renamed to the new names)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qvp3_project/project.h"

namespace qvp3 {

// Result codes of the folder operations.
inline constexpr int kFolderOk = 0;
inline constexpr int kFolderIsProjectFolder = -7;  // the project's own folder, or a folder inside it
inline constexpr int kFolderNotEmpty = -108;       // exists and is not empty (copying: exists at all)
inline constexpr int kFolderCannotCreate = -109;   // cannot be created, or the copy failed
inline constexpr int kFolderBadName = -110;        // the name or title names no usable place
inline constexpr int kFolderNotTrashed = -111;     // a file of the folder could not go to the trash (the user was told)

// Marks a file the program produced; such files are never deleted as sources.
inline constexpr std::string_view kConvertedMarker = "_qvpcnv";
// Extension of project files.
inline constexpr std::string_view kProjectFileExtension = ".c-1";

// Converted-file names of entry index, into out, or (out null) into the
// entry's convertedMidiPath / convertedWavePath. False, with nothing stored,
// for an index out of range, an entry without Filename or a project without folder.
bool prjConvertedMidiPath(Project& project, int index, std::filesystem::path* out);
bool prjConvertedWavePath(Project& project, int index, std::filesystem::path* out);
// Whose music each converted name holds: the converted stem of every entry
// (case folded) with that entry's Filename; taken before entries are added.
using ConvertedOwners = std::unordered_map<std::string, std::filesystem::path>;
ConvertedOwners prjConvertedOwners(const Project& project);
// After entries were added: an entry whose converted name belonged to another
// entry before (a file of the same stem was added ahead of it) would take
// that entry's converted files for its own. Those files go (they are the
// program's), and the entry's converted paths and times are cleared, as are
// the project's converted counts. True when any went.
bool prjDropReassignedConversions(Project& project, const ConvertedOwners& before);

// The older name of a file number: folder/"<title><number>" + extension;
// nothing for a title holding a path separator.
std::optional<std::filesystem::path> prjLegacyConvertedName(const std::filesystem::path& folder,
                                                            std::string_view title, int fileNumber,
                                                            std::string_view extension);
// Moves the older converted files of the entry read from section fileNumber
// to the entry's present converted names; a present file of the new name is
// never overwritten. False when a move failed.
bool prjRenameLegacyConvertedFiles(Project& project, int index, int fileNumber);

// Whether a file of a project folder is one the program made for that
// extension: for "mp3" a name as the export gives it, "<nn>-<title>-<source>.mp3"
// (none for an empty title); else "<source>_qvpcnv.<extension>", the
// name ending in the mark, so that a source whose own name merely holds it
// is never taken for a converted file.
bool prjIsConvertedFileName(std::string_view fileName, std::string_view extension, std::string_view title);

// The MP3 file of entry index, named after the file the user added (the
// MusicXML file of a converted score, a converted file without its "_qvpcnv").
// Path separators in the title become "_", so the name stays in the MP3
// folder. False for an index out of range, an entry without Filename or an
// empty MP3 folder.
bool prjMp3Path(const Project& project, int index, std::filesystem::path& out);
// The name earlier exports gave that entry's MP3 file, from its Filename as
// it is ("01-T-Song_xml_tvrx.mp3"); false where that is the present name too.
bool prjOlderMp3Path(const Project& project, int index, std::filesystem::path& out);

// path when nothing of that name exists, else the first of "<path without
// extension>001<extension>", "...002..." ... that does not exist. Nothing when
// no free name is found.
std::optional<std::filesystem::path> prjUniqueNumberedName(const std::filesystem::path& path);

// The index of the first entry whose "Filename" has the file-name part of
// path (compared exactly), else -1.
int prjFindEntryByFileName(const Project& project, const std::filesystem::path& path);

// The folder for a new project (null: the project's folder): -7 when it is the
// project's folder; an existing folder gives 0 when empty, -108 when not;
// otherwise it is created (0) or cannot be (-109).
int prjPrepareFolder(const Project& project, const std::filesystem::path* folder);

// The project title as a file name: "|", "*", "?", "\" and "/" removed.
// Nothing when what is left is empty, "." or "..".
std::optional<std::string> prjCleanTitle(std::string_view title);

// Carries out a folder and title change of the project-data dialog on record
// (the project's own data in mode 0, a copy in modes 1 and 2; its
// ProjectFolder is the old folder). A bare name, or a relative path, lies
// below the projects root; an absolute path is used as given. Mode 1 prepares
// a new empty folder: a folder in use only on the user's Yes to a question
// that names it and counts its files, which the caller then moves to the
// trash with prjClearNewProjectFolder once the new project may really be
// made (nothing goes here). Mode 0 moves the project there, mode 2 copies it; links
// in the folder lead where they led (see below). On success record takes the
// new folder and title. The title is kept to its first 127 characters (never
// half a character) in the record, the copy's header and the project file's
// name. 0, -7, -108, -109, -110 (also for a mode outside 0..2) or -111.
int CopyProjectTo(std::string_view name, Project& project, ProjectData& record, std::string_view title,
                  int normalize);

// The files of a new project's folder in use that the user agreed to give up
// (CopyProjectTo, mode 1) go to the trash, hidden ones and links too; its
// subfolders stay, and so does keep (the new project's lock file). A file that
// cannot go is named in a warning and stops the rest: -111; -109 when the
// folder cannot be read; else 0.
int prjClearNewProjectFolder(Project& project, const std::filesystem::path& folder,
                             const std::filesystem::path& keep);

// Whether the converted score of a converted entry (its ".tvrx" Filename,
// made from FilenameOrig) may be deleted: when it is not the source itself
// and either lies beside its source under the name the conversion gives it
// (the source's name with ".tvrx" appended), or in the project folder
// (canonical paths, links resolved). A Filename naming another place may be
// the user's file.
bool prjMayDeleteConvertedScore(const Project& project, const ProjectEntry& entry);

// Removes entry index, with deleteFiles also its source and its converted
// score when they lie in the project folder, and closes the gap. The source
// goes to the trash (a copy the program made cannot be told from a file the
// user put there), the converted score is deleted.
// True with no entries; false for an index out of range.
bool prjRemoveEntry(Project& project, int index, bool deleteFiles);
// Removes entry index with its files (unless -1); with purge deletes the
// converted MIDI, WAV and sampler-setup files of the project folder; then the
// converted counts are 0 and the MDC page's file list is emptied. Nothing
// happens with no entries (true); false for another index out of range.
bool prjRemoveEntryAndPurge(Project& project, int index, bool purge);
// Moves the files directly in the project folder that the program made and
// no entry uses any more to the trash (only their names say who made them).
// Only a converted score is recognised as made by the program:
// "<name>.xml.tvrx", the source's file name with ".tvrx" appended, as the
// conversion writes it beside a MusicXML source. It is kept while an entry
// uses it or its source. Every other file stays: a copied
// source carries no mark that tells it from a file the user put there, and
// "_qvpcnv" files are the purge's to delete. False when one could not go.
bool prjDeleteUnreferencedFiles(Project& project);

}  // namespace qvp3
