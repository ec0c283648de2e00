#include "qvp3_project/project_folder.h"
#include "qvp3_project/step_changes.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file_guard.h"
#include "platform/files.h"
#include "platform/text.h"
#include "project_file_internal.h"
#include "qvp3_project/profile_context.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_project/string_ids.h"
#include "scorecore/sc_util.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {

using prjfile::kCdSpaceKey;
using prjfile::kDescriptionKey;
using prjfile::kEntrySectionPrefix;
using prjfile::kFolderKey;
using prjfile::kHeaderSection;
using prjfile::kMp3FolderKey;
using prjfile::kNormalizeKey;
using prjfile::kOriginalKey;
using prjfile::kSourceKey;
using prjfile::kTitleKey;
using prjfile::padded;

constexpr std::size_t kMp3SourceNameChars = 129;
// The project title as the project file and the catalogue keep it.
constexpr std::size_t kProjectTitleChars = 127;
constexpr int kMaxNumberedName = 99999;
// The conversion writes its score beside a MusicXML source, under the
// source's file name with this appended.
constexpr std::string_view kConvertedScoreExtension = ".tvrx";
constexpr std::string_view kMusicXmlExtension = ".xml";
constexpr std::string_view kMusicXmlLongExtension = ".musicxml";

bool hasPathSeparator(std::string_view text) { return text.find_first_of("/\\") != std::string_view::npos; }

// Anything (a dangling link too) under that name.
bool nameTaken(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A folder compared as a whole: canonical, without a trailing separator.
fs::path folderForm(const fs::path& path) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(path, ec);
    if (ec) result = fs::absolute(path, ec).lexically_normal();
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path()) {
        result = result.parent_path();
    }
    return result;
}

bool samePath(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    return folderForm(a) == folderForm(b);
}

// Whether path lies in folder (never for an empty folder or path).
bool inside(const fs::path& path, const fs::path& folder) {
    return !path.empty() && !folder.empty() && platform::isPathInside(path, folder);
}

// path re-rooted from one folder into another (path must lie in from).
fs::path reRoot(const fs::path& path, const fs::path& from, const fs::path& to) {
    return to / folderForm(path).lexically_relative(folderForm(from));
}

// Deletes a file or link the program made; never a folder.
bool removeFile(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return true;
    if (status.type() == fs::file_type::directory) return false;
    return fs::remove(path, ec) && !ec;
}

// Moves a file or link that may be the user's to the trash; never a folder.
bool trashFile(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return true;
    if (status.type() == fs::file_type::directory) return false;
    return scorecore::scDeleteToRecycleBin(path);
}

std::string sourceName(const ProjectEntry& entry) {
    return std::string(platform::storedFileName(entry.Filename.string()));
}

const ProjectEntry* entryAt(const Project& project, int index) {
    if (index < 0 || index >= project.fileNum()) return nullptr;
    return &project.entries[static_cast<std::size_t>(index)];
}

// The stem of an entry's converted files given the stems (folded) that the
// entries before it took: the source's name without its extension; where an
// earlier entry has that already ("song.mid" before "song.tvrx"), the whole
// name with its dot made "_" ("song_tvrx"), numbered if even that is taken.
// Names are compared without regard to case, as the folder's file system
// (or a Windows one the project moves to) may.
std::string ownConvertedStem(const std::string& name, const std::unordered_set<std::string>& taken) {
    const std::string plain(platform::removeStoredExtension(name));
    if (!taken.contains(platform::foldCase(plain))) return plain;
    std::string whole = name;
    if (const std::size_t dot = plain.size(); dot < whole.size() && whole[dot] == '.') whole[dot] = '_';
    if (!taken.contains(platform::foldCase(whole))) return whole;
    for (int number = 2;; ++number) {
        std::string numbered = whole + "_" + std::to_string(number);
        if (!taken.contains(platform::foldCase(numbered))) return numbered;
    }
}

// The converted stems of the entries up to index (all for -1), in list
// order; empty for an entry without a source. The same for the same list,
// whenever the project is opened, so that each entry finds its own files again.
std::vector<std::string> convertedStems(const Project& project, int index = -1) {
    const int last = index < 0 ? project.fileNum() - 1 : index;
    std::unordered_set<std::string> taken;
    std::vector<std::string> stems;
    for (int i = 0; i <= last; ++i) {
        const std::string name = sourceName(project.entries[static_cast<std::size_t>(i)]);
        stems.push_back(name.empty() ? std::string() : ownConvertedStem(name, taken));
        if (!name.empty()) taken.insert(platform::foldCase(stems.back()));
    }
    return stems;
}

bool convertedPath(Project& project, int index, std::string_view extension, fs::path* out, bool midi) {
    const ProjectEntry* entry = entryAt(project, index);
    if (entry == nullptr || project.data.ProjectFolder.empty()) return false;
    if (sourceName(*entry).empty()) return false;
    const std::string stem = convertedStems(project, index).back();
    const fs::path path = project.data.ProjectFolder / (stem + std::string(kConvertedMarker) + std::string(extension));
    ProjectEntry& target = project.entries[static_cast<std::size_t>(index)];
    (out != nullptr ? *out : (midi ? target.convertedMidiPath : target.convertedWavePath)) = path;
    return true;
}

// The target folder of a project-data change: relative names below the
// projects root (never the root itself, never above it), absolute paths as given.
std::optional<fs::path> resolveTargetFolder(std::string_view name, const fs::path& root) {
    if (name.empty()) return std::nullopt;
    const fs::path given(name);
    if (given.is_absolute()) return folderForm(given);
    if (root.empty()) return std::nullopt;
    const fs::path joined = (root / given).lexically_normal();
    if (!inside(joined, root) || samePath(joined, root)) return std::nullopt;
    return folderForm(joined);
}

// Copies a folder with everything in it, keeping the files' last-write
// times (the project file compares them with the times it recorded). What is
// neither file, folder nor link (a pipe, a device) cannot be copied: false,
// rather than a copy that lacks it.
// skippedName: a file of the folder itself that is not copied.
bool copyFolderTree(const fs::path& from, const fs::path& to, const fs::path& skippedName = {}) {
    std::error_code ec;
    if (!fs::create_directories(to, ec) || ec) return false;
    fs::recursive_directory_iterator it(from, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        if (!skippedName.empty() && it.depth() == 0 && it->path().filename() == skippedName) continue;
        const fs::path target = to / it->path().lexically_relative(from);
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return false;
        if (fs::is_symlink(status)) {
            fs::copy_symlink(it->path(), target, ec);
        } else if (fs::is_directory(status)) {
            fs::create_directory(target, ec);
        } else if (fs::is_regular_file(status)) {
            if (!platform::copyFile(it->path(), target, false)) return false;
        } else {
            return false;
        }
        if (ec) return false;
    }
    return !ec;
}

// Whether path is folder or lies in it (both canonical).
bool atOrInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// The place a link's text names from the folder that holds it (canonical):
// the folders on the way as the system resolves them, the last name as it
// stands, so that a link to a link is not taken for the place that one leads to.
fs::path placeNamed(const fs::path& linkFolder, const fs::path& text) {
    const fs::path named = text.is_absolute() ? text : linkFolder / text;
    std::error_code ec;
    const fs::path last = named.filename();
    const bool whole = last.empty() || last == "." || last == "..";
    const fs::path place =
        whole ? fs::weakly_canonical(named, ec) : fs::weakly_canonical(named.parent_path(), ec) / last;
    return ec ? named.lexically_normal() : place;
}

// The links of a project folder and where each leads, taken before the
// folder moves or is copied: only then can a link's text be followed from
// its own place.
struct FolderLinks {
    struct Link {
        fs::path at;       // relative to the folder
        fs::path text;
        fs::path leadsTo;  // placeNamed from its old place
    };
    fs::path folder;  // canonical
    std::vector<Link> links;
};

std::optional<FolderLinks> linksOf(const fs::path& folder) {
    FolderLinks found;
    std::error_code ec;
    found.folder = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    fs::recursive_directory_iterator it(found.folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec) || ec) continue;
        const fs::path link = it->path();
        fs::path text = fs::read_symlink(link, ec);
        if (ec) return std::nullopt;
        const fs::path leadsTo = placeNamed(link.parent_path(), text);
        found.links.push_back({link.lexically_relative(found.folder), std::move(text), leadsTo});
    }
    if (ec) return std::nullopt;
    return found;
}

// A free name beside path for a link of the program's own while it works.
fs::path besideName(const fs::path& path, std::string_view what) {
    for (int n = 0;; ++n) {
        fs::path candidate =
            path.parent_path() / (".qvp3-" + std::string(what) + "-" + std::to_string(n) + "-" + path.filename().string());
        if (!nameTaken(candidate)) return candidate;
    }
}

// The links of a moved or copied folder that were rewritten, each with its
// old link kept aside beside it until the change is done: a change that fails
// later puts every link back by renaming alone, which a full disk cannot
// refuse, and a link is never removed before its new one exists.
class LinkRewrites {
public:
    LinkRewrites() = default;
    LinkRewrites(const LinkRewrites&) = delete;
    LinkRewrites& operator=(const LinkRewrites&) = delete;
    ~LinkRewrites() { keep(); }

    // Every new link is made beside its old one first; only when all are
    // there do they take their places. False, with every link as it was,
    // when one cannot be made or placed.
    bool apply(const std::vector<std::pair<fs::path, fs::path>>& changes) {
        std::vector<fs::path> made;
        std::error_code ec;
        for (const auto& [at, text] : changes) {
            const fs::path fresh = besideName(at, "new");
            fs::create_symlink(text, fresh, ec);
            if (ec) break;
            made.push_back(fresh);
        }
        for (std::size_t i = 0; !ec && i < changes.size(); ++i) {
            const fs::path& at = changes[i].first;
            const fs::path aside = besideName(at, "old");
            fs::rename(at, aside, ec);
            if (ec) break;
            fs::rename(made[i], at, ec);
            if (ec) {
                std::error_code back;
                fs::rename(aside, at, back);
                break;
            }
            done_.push_back({at, aside});
            made[i].clear();
        }
        for (const fs::path& fresh : made) {
            std::error_code gone;
            if (!fresh.empty()) fs::remove(fresh, gone);
        }
        if (!ec) return true;
        undo();
        return false;
    }
    // The change stands: the old links go.
    void keep() {
        for (const Done& d : done_) removeFile(d.aside);
        done_.clear();
    }
    // The change is taken back: each old link takes its place again (while
    // the links are still where apply left them).
    void undo() {
        for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
            std::error_code ec;
            fs::rename(it->aside, it->at, ec);
        }
        done_.clear();
    }

private:
    struct Done {
        fs::path at;
        fs::path aside;
    };
    std::vector<Done> done_;
};

// The links of the folder, now at newFolder, lead where they led: a link into
// the project leads to the project's own file there (a relative text stays
// relative, so that the folder can move again), a link out of it to the
// same place. A text that still leads there stays as written; one that no
// longer does ("../Old/thesis.odt" of a folder that was Old, a text naming
// the old folder absolutely, a relative way out from another depth) is
// rewritten, all or none (rewrites keeps what it takes to undo them).
bool relinkMovedFolder(const FolderLinks& links, const fs::path& newFolder, LinkRewrites& rewrites) {
    std::error_code ec;
    const fs::path folder = fs::canonical(newFolder, ec);
    if (ec) return false;
    std::vector<std::pair<fs::path, fs::path>> changes;
    for (const FolderLinks::Link& link : links.links) {
        const fs::path at = folder / link.at;
        const fs::path linkFolder = fs::canonical(at.parent_path(), ec);
        if (ec) return false;
        const bool inside = atOrInside(link.leadsTo, links.folder);
        const fs::path inProject = link.leadsTo.lexically_relative(links.folder);
        const fs::path leadsTo = !inside ? link.leadsTo : inProject == "." ? folder : folder / inProject;
        if (placeNamed(linkFolder, link.text) == leadsTo) continue;
        fs::path text = leadsTo;
        if (inside && !link.text.is_absolute()) {
            text = leadsTo.lexically_relative(linkFolder);
            if (text.empty()) text = ".";
        }
        changes.emplace_back(at, text);
    }
    return rewrites.apply(changes);
}

// The files of a folder in use that a new project clears away: every one,
// hidden ones too, and links; its folders (and links to folders) stay with
// what they hold. Nothing when the folder cannot be read to its end.
std::optional<std::vector<fs::path>> filesOfFolder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type;
        if (!it->is_directory(type)) files.push_back(it->path());
    }
    if (ec) return std::nullopt;
    std::sort(files.begin(), files.end());
    return files;
}

// The question before a folder in use takes a new project: which folder, and
// how many of the user's files go to the trash.
std::string folderInUseQuestion(ShellServices& shell, const fs::path& folder, std::size_t files) {
    std::string text = shell.languageString(kStrNewProjectFolderInUse);
    // The count first: the folder's name may hold a '%' of its own.
    if (const std::size_t at = text.find("%i"); at != std::string::npos) text.replace(at, 2, std::to_string(files));
    return prfFormatString(text, platform::toStoredPath(folder));
}

// Mode 1: a new, empty folder. A folder in use is taken only on the user's
// Yes; its files go to the trash later (prjClearNewProjectFolder), once the
// old project has closed and the new one's lock is held: a No there, or a
// folder another window has open, must find them where they were.
int prepareNewProjectFolder(Project& project, const fs::path& target) {
    const int result = prjPrepareFolder(project, &target);
    if (result != kFolderNotEmpty) return result;
    ShellServices& shell = project.shell();
    const std::optional<std::vector<fs::path>> files = filesOfFolder(target);
    if (!files) return kFolderCannotCreate;
    // Only folders in it: nothing goes, the user only says whether to share it.
    // Yes sends the user's files to the trash: not the answer of a hurried Enter.
    const int answer = files->empty() ? shell.appQuestionBox(kStrFolderNotEmpty, kMbYesNo)
                                      : shell.appTextBox(folderInUseQuestion(shell, target, files->size()),
                                                         kBoxQuestion, kMbYesNo | kMbDefButton2);
    return answer == kIdYes ? kFolderOk : kFolderNotEmpty;
}

// Modes 0 and 2, another folder: the whole project folder there. A move on
// one file system renames the folder (renamed is set), which carries
// everything; otherwise the folder is copied, and a copy that cannot take
// everything is refused before anything of the old folder goes. Either way
// its links lead where they led (a folder whose links cannot be read is
// refused before anything changes).
int copyProjectFolder(Project& project, const ProjectData& record, const fs::path& target, bool& renamed,
                      LinkRewrites& rewrites) {
    const fs::path& oldFolder = record.ProjectFolder;
    renamed = false;
    std::error_code ec;
    if (oldFolder.empty() || !fs::is_directory(oldFolder, ec)) return kFolderCannotCreate;
    if (inside(target, oldFolder)) return kFolderIsProjectFolder;
    // Moving deletes the old folder: never one that holds the project catalogue.
    const fs::path root = project.shell().projectsRoot();
    const bool move = record.ProjectDataMode == ProjectData::kModeEdit;
    if (move && inside(root, oldFolder)) return kFolderBadName;
    if (nameTaken(target)) return kFolderNotEmpty;
    const std::optional<FolderLinks> links = linksOf(oldFolder);
    if (!links) return kFolderCannotCreate;
    if (move) {
        fs::create_directories(folderForm(target).parent_path(), ec);
        ec.clear();
        fs::rename(folderForm(oldFolder), folderForm(target), ec);
        if (!ec) {
            renamed = true;
            return relinkMovedFolder(*links, target, rewrites) ? kFolderOk : kFolderCannotCreate;
        }
        if (ec != std::errc::cross_device_link) return kFolderCannotCreate;
    }
    // The open project's lock stays with the project it guards; the copy gets its own when it is opened.
    const fs::path lock =
        project.filePath.empty() ? fs::path() : platform::FileLock::lockFileOf(project.filePath).filename();
    if (!copyFolderTree(oldFolder, target, lock) || !relinkMovedFolder(*links, target, rewrites)) {
        fs::remove_all(target, ec);
        return kFolderCannotCreate;
    }
    return kFolderOk;
}

// Takes back a folder change that could not be finished, so that the old
// folder stays the one project and a retry finds no target: a renamed folder
// goes back (its project file under its old name), a copy is removed.
void undoFolderChange(const Project& project, const fs::path& oldFolder, const fs::path& target,
                      const fs::path& newFile, bool renamed) {
    std::error_code ec;
    if (!renamed) {
        fs::remove_all(target, ec);
        return;
    }
    if (!project.filePath.empty()) {
        const fs::path file = target / project.filePath.filename();
        if (!nameTaken(file) && nameTaken(newFile)) platform::moveFile(newFile, file, false);
    }
    fs::rename(folderForm(target), folderForm(oldFolder), ec);
}

// The project file under its new name: renamed (mode 0) or copied (mode 2) in
// the same folder; in another folder the copy that came along is renamed.
// Never replaces another file.
bool placeProjectFile(const Project& project, const ProjectData& record, const fs::path& target, bool same,
                      const fs::path& newFile) {
    const fs::path& oldFile = project.filePath;
    if (oldFile.empty()) return true;
    const fs::path source = same ? oldFile : target / oldFile.filename();
    std::error_code ec;
    if (!fs::exists(source, ec) || samePath(source, newFile)) return true;
    if (same && record.ProjectDataMode == ProjectData::kModeSaveAs) return platform::copyFile(source, newFile, false);
    return platform::moveFile(source, newFile, false);
}

void writeCopyHeader(ProfileContext& file, const ProjectData& record, const fs::path& target, std::string_view title,
                     int normalize) {
    const std::string titleText(title);
    const std::string folderText = platform::toStoredPath(target);
    prfWriteIniValue(file, {}, {}, kTitleKey, 0, titleText.c_str());
    prfWriteIniValue(file, {}, {}, kFolderKey, 0, folderText.c_str());
    prfWriteIniValue(file, {}, {}, kDescriptionKey, 0, record.ProjectDescription.c_str());
    prfWriteIniValue(file, {}, {}, kCdSpaceKey, record.CDSpace, nullptr);
    prfWriteIniValue(file, {}, {}, kNormalizeKey, normalize, nullptr);
}

// The entry paths stored in a copied project file that lie in the old folder.
void reRootStoredEntries(ProfileContext& file, const fs::path& oldFolder, const fs::path& target) {
    platform::IniDocument& document = file.document();
    for (const std::string& section : document.sectionNames()) {
        if (!section.starts_with(kEntrySectionPrefix) || section.find('|') != std::string::npos) continue;
        for (const std::string_view key : {kSourceKey, kOriginalKey}) {
            const auto value = document.getString(section, key);
            if (!value || value->empty()) continue;
            const fs::path stored = platform::fromStoredPath(*value);
            if (inside(stored, oldFolder)) {
                document.setString(section, key, platform::toStoredPath(reRoot(stored, oldFolder, target)));
            }
        }
    }
}

void reRootEntries(Project& project, const fs::path& oldFolder, const fs::path& target) {
    for (ProjectEntry& entry : project.entries) {
        for (fs::path* path : {&entry.Filename, &entry.FilenameOrig, &entry.convertedMidiPath, &entry.convertedWavePath}) {
            if (inside(*path, oldFolder)) *path = reRoot(*path, oldFolder, target);
        }
    }
}

// Everything after the folder is in place: project file, MP3 folder, entries.
int finishProjectCopy(Project& project, const ProjectData& record, const fs::path& target, bool same,
                      std::string_view title, const fs::path& newFile, int normalize) {
    const fs::path oldFolder = record.ProjectFolder;
    const bool move = record.ProjectDataMode == ProjectData::kModeEdit;
    if (!placeProjectFile(project, record, target, same, newFile)) return kFolderCannotCreate;
    std::error_code ec;
    const bool fileThere = fs::exists(newFile, ec);
    const bool mp3Moves = !same && inside(project.mp3Folder, oldFolder);
    const fs::path mp3Folder = mp3Moves ? reRoot(project.mp3Folder, oldFolder, target) : project.mp3Folder;
    if (fileThere && (mp3Moves || !move)) {
        ProfileContext file(kHeaderSection, newFile);
        if (mp3Moves) {
            prfWriteIniValue(file, {}, {}, kMp3FolderKey, 0, platform::toStoredPath(mp3Folder).c_str());
        }
        if (!move) {
            writeCopyHeader(file, record, target, title, normalize);
            if (!same) reRootStoredEntries(file, oldFolder, target);
        }
        if (!file.flush()) return kFolderCannotCreate;
    }
    if (move) {
        if (!same) project.shell().setProjectFolder(target);
        project.mp3Folder = mp3Folder;
        if (!same) reRootEntries(project, oldFolder, target);
        project.filePath = newFile;
        project.shell().setLastProject(newFile);
        // Copied to another volume, the old folder is left behind with the
        // user's files: it goes to the trash, never deleted (on a volume
        // without a usable trash it stays where it is).
        if (!same && nameTaken(oldFolder)) scorecore::scDeleteToRecycleBin(oldFolder);
    }
    return kFolderOk;
}

// The source name of a file named as the conversion names its score
// ("Song.xml" of "Song.xml.tvrx"); nothing for any other name.
std::optional<std::string> convertedScoreSource(std::string_view name) {
    if (!platform::equalsNoCase(platform::storedExtension(name), kConvertedScoreExtension)) return std::nullopt;
    const std::string_view source = platform::removeStoredExtension(name);
    const std::string_view extension = platform::storedExtension(source);
    if ((!platform::equalsNoCase(extension, kMusicXmlExtension) &&
         !platform::equalsNoCase(extension, kMusicXmlLongExtension)) ||
        platform::removeStoredExtension(source).empty()) {
        return std::nullopt;
    }
    return std::string(source);
}

bool referencedBy(const Project& project, const fs::path& file) {
    const fs::path canonical = folderForm(file);
    const std::string name = file.filename().string();
    for (const ProjectEntry& entry : project.entries) {
        for (const fs::path* path : {&entry.Filename, &entry.FilenameOrig}) {
            if (path->empty()) continue;
            // The project reader finds an entry's file in the project folder by
            // its name first, so a file of that name is in use whatever folder
            // the stored path names.
            if (platform::fileNamesEqual(platform::storedFileName(path->string()), name)) return true;
            if (folderForm(*path) == canonical) return true;
        }
    }
    // An entry kept while its file could not be opened still owns that file.
    for (const KeptEntry& kept : project.keptEntries) {
        if (platform::fileNamesEqual(platform::storedFileName(kept.storedFile), name)) return true;
        for (const fs::path& place : kept.places) {
            if (folderForm(place) == canonical) return true;
        }
    }
    return false;
}

}  // namespace

bool prjConvertedMidiPath(Project& project, int index, fs::path* out) {
    return convertedPath(project, index, ".mid", out, true);
}

bool prjConvertedWavePath(Project& project, int index, fs::path* out) {
    return convertedPath(project, index, ".wav", out, false);
}

std::optional<fs::path> prjLegacyConvertedName(const fs::path& folder, std::string_view title, int fileNumber,
                                               std::string_view extension) {
    if (hasPathSeparator(title) || title.find('\0') != std::string_view::npos) return std::nullopt;
    return folder / (std::string(title) + padded(fileNumber, 2) + std::string(extension));
}

bool prjRenameLegacyConvertedFiles(Project& project, int index, int fileNumber) {
    bool ok = true;
    for (const bool midi : {true, false}) {
        const std::string_view extension = midi ? ".mid" : ".wav";
        fs::path present;
        if (!convertedPath(project, index, extension, &present, midi)) return ok;
        const auto older =
            prjLegacyConvertedName(project.data.ProjectFolder, project.data.ProjectTitle, fileNumber, extension);
        std::error_code ec;
        if (!older || !fs::is_regular_file(*older, ec) || nameTaken(present)) continue;
        if (!platform::moveFile(*older, present, false)) ok = false;
    }
    return ok;
}

ConvertedOwners prjConvertedOwners(const Project& project) {
    ConvertedOwners owners;
    const std::vector<std::string> stems = convertedStems(project);
    for (std::size_t i = 0; i < stems.size(); ++i) {
        if (!stems[i].empty()) owners.emplace(platform::foldCase(stems[i]), project.entries[i].Filename);
    }
    return owners;
}

bool prjDropReassignedConversions(Project& project, const ConvertedOwners& before) {
    const fs::path& folder = project.data.ProjectFolder;
    if (folder.empty()) return false;
    const std::vector<std::string> stems = convertedStems(project);
    bool dropped = false;
    for (std::size_t i = 0; i < stems.size(); ++i) {
        if (stems[i].empty()) continue;
        ProjectEntry& entry = project.entries[i];
        const auto owner = before.find(platform::foldCase(stems[i]));
        if (owner == before.end() || owner->second == entry.Filename) continue;
        // The files of that name hold the other entry's music: they are the
        // program's own, and go.
        for (const std::string_view extension : {".mid", ".wav"}) {
            const fs::path file = folder / (stems[i] + std::string(kConvertedMarker) + std::string(extension));
            std::error_code ec;
            if (fs::symlink_status(file, ec).type() == fs::file_type::regular) removeFile(file);
        }
        entry.convertedMidiPath.clear();
        entry.convertedWavePath.clear();
        entry.convertedMidiMs = 0;
        entry.convertedWaveMs = 0;
        dropped = true;
    }
    if (dropped) {
        project.convertedMidiCount = 0;
        project.convertedWaveCount = 0;
    }
    return dropped;
}

namespace {

// The file the user added, by its name: the MusicXML file rather than the
// score converted from it, and a converted file by its source's name, so
// that no name of the program's own work reaches an MP3 name.
std::string addedFileName(const ProjectEntry& entry) {
    std::string name(platform::storedFileName(entry.FilenameOrig.string()));
    if (name.empty()) name = sourceName(entry);
    if (std::optional<std::string> source = convertedScoreSource(name)) name = std::move(*source);
    const std::string_view stem = platform::removeStoredExtension(name);
    if (stem.size() > kConvertedMarker.size() &&
        platform::equalsNoCase(stem.substr(stem.size() - kConvertedMarker.size()), kConvertedMarker)) {
        name.erase(stem.size() - kConvertedMarker.size(), kConvertedMarker.size());
    }
    return name;
}

// "<nn>-<title>-<name with its dots made "_">.mp3" in the MP3 folder.
bool mp3PathOf(const Project& project, int index, const std::string& fileName, fs::path& out) {
    std::string source = platform::firstCharacters(fileName, kMp3SourceNameChars);
    if (source.empty() || project.mp3Folder.empty()) return false;
    std::replace(source.begin(), source.end(), '.', '_');
    std::string title = project.data.ProjectTitle;
    std::replace_if(title.begin(), title.end(), [](char c) { return c == '/' || c == '\\'; }, '_');
    out = project.mp3Folder / (padded(index + 1, 2) + "-" + title + "-" + source + ".mp3");
    return true;
}

}  // namespace

bool prjMp3Path(const Project& project, int index, fs::path& out) {
    const ProjectEntry* entry = entryAt(project, index);
    return entry != nullptr && mp3PathOf(project, index, addedFileName(*entry), out);
}

bool prjOlderMp3Path(const Project& project, int index, fs::path& out) {
    const ProjectEntry* entry = entryAt(project, index);
    if (entry == nullptr || !mp3PathOf(project, index, sourceName(*entry), out)) return false;
    fs::path present;
    return !prjMp3Path(project, index, present) || present != out;
}

int prjFindEntryByFileName(const Project& project, const fs::path& path) {
    const std::string text = path.string();
    const std::string_view name = platform::storedFileName(text);
    if (name.empty()) return -1;
    for (std::size_t i = 0; i < project.entries.size(); ++i) {
        // A stored name may come from Windows: its folders end at either slash.
        const std::string stored = project.entries[i].Filename.string();
        if (platform::storedFileName(stored) == name) return static_cast<int>(i);
    }
    return -1;
}

std::optional<fs::path> prjUniqueNumberedName(const fs::path& path) {
    if (!nameTaken(path)) return path;
    const std::string name = path.filename().string();
    const std::string stem(platform::removeStoredExtension(name));
    const std::string extension(platform::storedExtension(name));
    for (int number = 1; number <= kMaxNumberedName; ++number) {
        fs::path candidate = path.parent_path() / (stem + padded(number, 3) + extension);
        if (!nameTaken(candidate)) return candidate;
    }
    return std::nullopt;
}

int prjPrepareFolder(const Project& project, const fs::path* folder) {
    const fs::path& target = folder != nullptr ? *folder : project.data.ProjectFolder;
    if (target.empty()) return kFolderCannotCreate;
    if (samePath(target, project.data.ProjectFolder)) return kFolderIsProjectFolder;
    std::error_code ec;
    if (nameTaken(target)) {
        if (!fs::is_directory(target, ec)) return kFolderCannotCreate;
        return fs::is_empty(target, ec) && !ec ? kFolderOk : kFolderNotEmpty;
    }
    fs::create_directories(target, ec);
    return ec ? kFolderCannotCreate : kFolderOk;
}

std::optional<std::string> prjCleanTitle(std::string_view title) {
    std::string clean;
    for (const char c : title) {
        if (c == '|' || c == '*' || c == '?' || c == '\\' || c == '/' || c == '\0') continue;
        clean += c;
    }
    if (clean.empty() || clean == "." || clean == "..") return std::nullopt;
    return clean;
}

int CopyProjectTo(std::string_view name, Project& project, ProjectData& record, std::string_view typed,
                  int normalize) {
    // The dialog takes twice as many characters as a project keeps: the
    // title is cut here, once, so that the record, the copy's header and the
    // project file's name all say the same.
    const std::string title = platform::firstCharacters(typed, kProjectTitleChars);
    const std::optional<std::string> fileTitle = prjCleanTitle(title);
    const std::optional<fs::path> target = resolveTargetFolder(name, project.shell().projectsRoot());
    if (!fileTitle || !target) return kFolderBadName;
    if (record.ProjectDataMode < ProjectData::kModeEdit || record.ProjectDataMode > ProjectData::kModeSaveAs) {
        return kFolderBadName;
    }
    const bool same = samePath(*target, record.ProjectFolder);
    int result = kFolderOk;
    if (record.ProjectDataMode == ProjectData::kModeNew) {
        result = prepareNewProjectFolder(project, *target);
    } else {
        bool renamed = false;
        const fs::path newFile = *target / (*fileTitle + std::string(kProjectFileExtension));
        // A copy onto the project's own file would only rewrite its header under it.
        if (record.ProjectDataMode == ProjectData::kModeSaveAs && same && samePath(newFile, project.filePath)) {
            return kFolderIsProjectFolder;
        }
        LinkRewrites rewrites;
        if (!same) result = copyProjectFolder(project, record, *target, renamed, rewrites);
        const bool placed = !same && (result == kFolderOk || renamed);
        if (result == kFolderOk) result = finishProjectCopy(project, record, *target, same, title, newFile, normalize);
        if (result != kFolderOk && placed) {
            // The links lead where they led before the folder goes back.
            rewrites.undo();
            undoFolderChange(project, record.ProjectFolder, *target, newFile, renamed);
        }
    }
    if (result != kFolderOk) return result;
    record.ProjectFolder = *target;
    record.ProjectTitle = title;
    return kFolderOk;
}

int prjClearNewProjectFolder(Project& project, const fs::path& folder, const fs::path& keep) {
    const std::optional<std::vector<fs::path>> files = filesOfFolder(folder);
    if (!files) return kFolderCannotCreate;
    ShellServices& shell = project.shell();
    for (const fs::path& file : *files) {
        // The new project's own lock, taken before anything goes.
        if (!keep.empty() && file.filename() == keep.filename()) continue;
        // Never deleted: it may be any folder of the user's (the music folder).
        if (scorecore::scDeleteToRecycleBin(file)) continue;
        shell.appTextBox(prfFormatString(shell.languageString(kStrNotMovedToTrash), file.filename().string()),
                         kBoxWarning, kMbOk);
        return kFolderNotTrashed;
    }
    return kFolderOk;
}

bool prjMayDeleteConvertedScore(const Project& project, const ProjectEntry& entry) {
    const fs::path& folder = project.data.ProjectFolder;
    if (entry.FilenameOrig.empty() ||
        !platform::equalsNoCase(platform::storedExtension(entry.Filename.string()), kConvertedScoreExtension) ||
        platform::isSameFile(entry.Filename, entry.FilenameOrig)) {
        return false;
    }
    // Beside its source under the source's name and ".tvrx", wherever that
    // is, the program made it; elsewhere only in the project folder.
    fs::path besideSource = entry.FilenameOrig;
    besideSource += kConvertedScoreExtension;
    if (entry.Filename == besideSource) return true;
    return inside(entry.Filename, folder) && !samePath(entry.Filename, folder);
}

bool prjRemoveEntry(Project& project, int index, bool deleteFiles) {
    if (project.entries.empty()) return true;
    if (index < 0 || index >= project.fileNum()) return false;
    ProjectEntry& entry = project.entries[static_cast<std::size_t>(index)];
    const fs::path& folder = project.data.ProjectFolder;
    // One that cannot go stays where it is, and the user is told.
    const auto toTrash = [&project](const fs::path& file) {
        if (trashFile(file)) return;
        ShellServices& shell = project.shell();
        shell.appTextBox(prfFormatString(shell.languageString(kStrRemovedFileNotTrashed), file.filename().string()),
                         kBoxWarning, kMbOk);
    };
    // A source in the project folder goes to the trash: the copy the program
    // made of it cannot be told from a file the user put there. The converted
    // score is the program's own and is deleted.
    if (deleteFiles && !entry.FilenameOrig.empty()) {
        // A converted entry: its source only when it is in the project
        // folder, its converted score only there too. Decided before either
        // goes, while both can still be compared as files.
        const bool convertedOurs = prjMayDeleteConvertedScore(project, entry);
        if (inside(entry.FilenameOrig, folder)) toTrash(entry.FilenameOrig);
        if (convertedOurs) removeFile(entry.Filename);
    } else if (deleteFiles && inside(entry.Filename, folder)) {
        toTrash(entry.Filename);
    }
    project.pipeline().cnvEntryFreeModel(entry);
    project.entries.erase(project.entries.begin() + index);
    prjSumPlayTimes(project);
    // The current entry stays the same record where it can.
    if (project.currentEntry > index) --project.currentEntry;
    if (project.currentEntry >= project.fileNum()) project.currentEntry = project.fileNum() - 1;
    project.pipeline().cnvRelinkEntryPlayers(project);
    return true;
}

bool prjRemoveEntryAndPurge(Project& project, int index, bool purge) {
    if (project.entries.empty()) return true;
    if (index != -1 && !prjRemoveEntry(project, index, true)) return false;
    bool ok = true;
    if (purge && !project.data.ProjectFolder.empty()) {
        for (const char* extension : {"mid", "wav", "qvpp"}) {
            if (!project.shell().appDeleteConvertedFiles(extension, project.data.ProjectFolder)) ok = false;
        }
    }
    project.convertedMidiCount = 0;
    project.convertedWaveCount = 0;
    if (StepPage* page = stpGetPage(project, static_cast<int>(StepCategory::Mdc))) {
        project.stepPageServices().stpEmptyFileList(*page);
    }
    return ok;
}

bool prjDeleteUnreferencedFiles(Project& project) {
    const fs::path& folder = project.data.ProjectFolder;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return true;
    bool ok = true;
    for (const fs::path& file : platform::listFiles(folder, "*" + std::string(kConvertedScoreExtension))) {
        const std::optional<std::string> source = convertedScoreSource(file.filename().string());
        if (!source) continue;
        // A link may lead to a file of the user's; the conversion writes plain files.
        if (fs::symlink_status(file, ec).type() != fs::file_type::regular || ec) continue;
        // While its source is used, the converted score may be opened again.
        if (referencedBy(project, file) || referencedBy(project, folder / *source)) continue;
        // Only its name says the program made it, and this runs without a
        // question: to the trash, so that a file of the user's named so is not lost.
        if (!trashFile(file)) ok = false;
    }
    return ok;
}

namespace {

// "<nn>-<title>-<source>.mp3", as the export names its files; a name that
// merely holds the title is the user's.
bool isExportedMp3Name(std::string_view fileName, std::string_view title) {
    if (title.empty() || !platform::equalsNoCase(platform::storedExtension(fileName), ".mp3")) return false;
    std::string_view rest = platform::removeStoredExtension(fileName);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits < 2 || digits >= rest.size() || rest[digits] != '-') return false;
    rest.remove_prefix(digits + 1);
    std::string named;
    for (char c : title) {
        if (c == '|' || c == '*' || c == '?' || static_cast<unsigned char>(c) < 0x20) continue;
        named += c == '/' || c == '\\' ? '_' : c;
    }
    return !named.empty() && rest.size() > named.size() + 1 &&
           platform::equalsNoCase(rest.substr(0, named.size()), named) && rest[named.size()] == '-';
}

}  // namespace

bool prjIsConvertedFileName(std::string_view fileName, std::string_view extension, std::string_view title) {
    if (platform::equalsNoCase(extension, "mp3")) return isExportedMp3Name(fileName, title);
    constexpr std::string_view kMark = "_qvpcnv";
    const std::string stem = fs::path(std::string(fileName)).stem().string();
    return stem.size() >= kMark.size() && platform::equalsNoCase(std::string_view(stem).substr(stem.size() - kMark.size()), kMark);
}

}  // namespace qvp3
