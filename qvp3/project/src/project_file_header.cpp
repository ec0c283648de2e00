/*
 * Reads and writes a project file's header, finds and reads its entry sections, and carries
 * entries that could not be loaded through a save. Reading first checks the header with
 * readHeaderKeys(context, nullptr), which changes nothing. Only after that check passes does it
 * close the open project, read the header into it, and read each entry section in number order
 * through an EntryReader, with dirty marking suspended. Writing builds a fresh document: the
 * header from the same kHeaderKeys table, then each loaded entry's sections, then the kept entries
 * renumbered after them, saved in one flush. A file stamp taken on read and on write lets
 * prjWriteFile refuse to overwrite the file if it changed on disk.
 */
#include "qvp3_project/project_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "platform/files.h"
#include "platform/text.h"
#include "project_file_internal.h"
#include "project_file_keys.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/string_ids.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace prjfile {

// Section name for a 1-based entry number: the prefix followed by padded(number, 2).
std::string entrySectionName(int number) { return std::string(kEntrySectionPrefix) + padded(number, 2); }

// Lists the entry section numbers present, limited to 1..fileNum, sorted and without duplicates. A
// section counts only when its name starts with the prefix in any letter case, the rest is all
// digits, and padded() spells that number the same way, so any other spelling of the same number
// is skipped.
std::vector<int> entrySectionNumbers(const platform::IniDocument& document, int fileNum) {
    const std::size_t prefixSize = kEntrySectionPrefix.size();
    std::vector<int> numbers;
    for (const std::string& section : document.sectionNames()) {
        const std::string_view prefix = std::string_view(section).substr(0, prefixSize);
        if (section.size() <= prefixSize || !platform::equalsNoCase(prefix, kEntrySectionPrefix)) continue;
        const std::string_view digits = std::string_view(section).substr(prefixSize);
        int number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // Rejects suffixes with trailing characters and numbers outside 1..fileNum; a leading
        // minus parses but then fails the range check.
        if (error != std::errc{} || end != digits.data() + digits.size() || number < 1 || number > fileNum) continue;
        if (padded(number, 2) == digits) numbers.push_back(number);
    }
    // Section names that differ only in letter case can yield the same number twice; the unique
    // pass keeps one of them.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

std::optional<std::string> readTextKey(ProfileContext& context, std::string_view key) {
    std::optional<std::string> value = context.document().getString(context.iniSection, key);
    if (!value) return std::nullopt;
    // The profile functions end a text at its first NUL, and so does every
    // path this text may become.
    if (const std::size_t nul = value->find('\0'); nul != std::string::npos) value->resize(nul);
    // A text that is empty after the cut counts as missing, the same as an absent key.
    if (value->empty()) return std::nullopt;
    return value;
}

// True for any non-empty text not starting with '0': "1" and "yes" are true, while "", "0" and
// "01" are false.
bool textFlag(std::string_view text) { return !text.empty() && text.front() != '0'; }

void writeInt(ProfileContext& context, std::string_view key, std::int64_t value) {
    writeText(context, key, std::to_string(value));
}

void writeText(ProfileContext& context, std::string_view key, std::string_view text) {
    // Copied into a std::string so that the value passed on as c_str() ends in a NUL.
    const std::string value(text);
    prfWriteIniValue(context, {}, {}, key, 0, value.c_str());
}

void writeFlag(ProfileContext& context, std::string_view key, bool value) {
    writeText(context, key, value ? "1" : "0");
}

// Moves a path stored inside the project's old folder to the same place under folder, the
// project's current one. Example: stored a/proj/mp3 with storedFolder a/proj/ and folder b/new
// gives b/new/mp3, and a stored path equal to the old folder gives folder itself. Returns nullopt
// when folder is empty, when either stored text is not a local path, or when the path lies outside
// the old folder.
std::optional<fs::path> inOwnFolder(std::string_view stored, std::string_view storedFolder, const fs::path& folder) {
    if (folder.empty() || !isLocalStoredPath(stored) || !isLocalStoredPath(storedFolder)) return std::nullopt;
    fs::path old = platform::fromStoredPath(storedFolder).lexically_normal();
    // A folder stored with a trailing separator normalizes to an empty filename; stepping up to
    // its parent makes it comparable, except at a root.
    if (!old.has_filename() && old.has_parent_path() && old != old.root_path()) old = old.parent_path();
    const fs::path relative = platform::fromStoredPath(stored).lexically_normal().lexically_relative(old);
    // An empty result means no relative path exists, as with different roots; a leading ".." means
    // the path lies outside the folder.
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return relative == "." ? folder : folder / relative;
}

}  // namespace prjfile

namespace {

using namespace prjfile;

// Limit on the language stop note written into the header.
constexpr std::size_t kStopTextChars = 256;
// Limit on the status text shown while entries are read.
constexpr std::size_t kStatusTextChars = 128;
// Highest step number, used as the upper bound in ProjectLastStep's rule.
constexpr int kLastStep = kStepCount - 1;

// What the header keys store: the project's fields, and two values that the
// reader hands on to the entry sections.
struct HeaderFields {
    Project& project;
    bool currentFormat = true;  // "qvp3" = 1; files without it are older
    // The header's entry count, passed on to readEntries(); it starts at 0.
    std::int32_t fileNum = 0;
};

// Accessor for a member path under the project: inProject<&Project::data,
// &ProjectData::ProjectFolder> folds into &header.project.data.ProjectFolder.
template <auto... Path>
FieldRef inProject(HeaderFields& header) {
    return toField(&(header.project .* ... .* Path));
}

// Accessor for a member of HeaderFields itself, for the two values that are not project fields.
template <auto Member>
FieldRef inHeader(HeaderFields& header) {
    return toField(&(header.*Member));
}

// One header row. readHeaderKeys() and writeHeader() both walk the same table, so keys are read
// and written in a single order.
struct HeaderKey {
    std::string_view name;
    Form form;
    // Null for rows with no field, such as the constant line and the stop note.
    FieldRef (*field)(HeaderFields&) = nullptr;
    ReadRule rule = {};
    Truth truth = Truth::One;
    const char* inTemplate = nullptr;  // written instead in the template form
    int stringId = 0;                  // a language text: the StopNote, or what a missing Text takes
    std::string_view text = {};        // what a Constant holds
};

// A key that is missing or unusable where its rule says Fail makes the
// header, and so the file, invalid.
constexpr HeaderKey kHeaderKeys[] = {
    {.name = "======", .form = Form::Constant, .text = "=============================================="},
    {.name = "Stop!!", .form = Form::StopNote, .stringId = kStrProfileStopNote},
    {"qvp3", Form::Flag, inHeader<&HeaderFields::currentFormat>, plain(0)},
    {.name = "qrx_zq1_Project", .form = Form::TemplateOnly, .inTemplate = "30253017"},  // nothing reads it
    {.name = kFolderKey,
     .form = Form::Folder,
     .field = inProject<&Project::data, &ProjectData::ProjectFolder>,
     .inTemplate = ""},
    {.name = "ProjectLastStep",
     .form = Form::Int,
     .field = inProject<&Project::currentStep>,
     .rule = within(0, -1, kLastStep, 0),
     .inTemplate = "1"},
    {"AddPath", Form::Flag, inProject<&Project::addPath>, {}, Truth::Text},
    {"FileNum", Form::Int, inHeader<&HeaderFields::fileNum>, within(0, 0, INT_MAX, 0)},
    {kTitleKey, Form::Text, inProject<&Project::data, &ProjectData::ProjectTitle>, required()},
    {.name = kDescriptionKey,
     .form = Form::Text,
     .field = inProject<&Project::data, &ProjectData::ProjectDescription>,
     .stringId = kStrNoDescription},
    {"CatInstrument", Form::SizedText, inProject<&Project::CatInstrument>},
    {"CatEnsemble", Form::Text, inProject<&Project::CatEnsemble>, emptyIfMissing()},
    {"ProjectDirty", Form::Int, inProject<&Project::dirty>, plain(0)},
    {"ProjectMidiOverwrite", Form::Flag, inProject<&Project::midiOverwrite>, required(), Truth::Text},
    {"ProjectMidiConvertAll", Form::Flag, inProject<&Project::midiConvertAll>, required(), Truth::Text},
    {kNormalizeKey, Form::Int, inProject<&Project::normalize>, required(-1)},
    {"ProjectWaveOverwrite", Form::Flag, inProject<&Project::waveOverwrite>, required(), Truth::Text},
    {"ProjectWaveConvertAll", Form::Flag, inProject<&Project::waveConvertAll>, required(), Truth::Text},
    {"ProjectBurnMethod", Form::Int, inProject<&Project::burnMethod>, plain(-1)},
    {"ProjectBurningSpeed", Form::Int, inProject<&Project::burningSpeed>, required(-1)},
    {"ProjectCDCopies", Form::Int, inProject<&Project::cdCopies>, required(-1)},
    {"ProjectOpenTray", Form::Flag, inProject<&Project::openTray>, required(-1)},
    {"ProjectBurnProof", Form::Flag, inProject<&Project::burnProof>, required(-1)},
    {"ProjectBurnSimulate", Form::Flag, inProject<&Project::burnSimulate>, required(-1)},
    // Files of before the verification was chosen read as not verified.
    {"ProjectBurnVerify", Form::Int, inProject<&Project::burnVerification>, within(-1, -1, 1, -1)},
    {"ProjectBurnMP3", Form::WholeBlock, inProject<&Project::mp3Config>},
    {kMp3FolderKey, Form::LocalFolder, inProject<&Project::mp3Folder>},
    {"ProjectRemoveMidis", Form::Flag, inProject<&Project::removeMidis>, required(-1)},
    {"ProjectRemoveWaves", Form::Flag, inProject<&Project::removeWaves>, required(-1)},
    // A disc without room is no disc.
    {kCdSpaceKey, Form::Int, inProject<&Project::data, &ProjectData::CDSpace>, withinOrFail(0, 1, INT_MAX)},
};

// Reads the header forms that readPlainKey() does not handle; forms not listed here are never read
// back.
void readSpecialHeaderKey(const HeaderKey& key, ProfileContext& context, const FieldRef& field, Project& project) {
    switch (key.form) {
    case Form::SizedText: {
        // The size only says whether there is a text; the text is taken whole
        // (never allocated or cut by the stored size).
        std::optional<std::string>& text = *std::get<std::optional<std::string>*>(field);
        // Reset first, so that a missing or zero size leaves nothing from the previous project.
        text.reset();
        // A missing or zero size gives no text; a positive size whose text is missing gives an
        // empty text, not none.
        if (context.readInt(std::string(key.name) + "Size", 0) > 0) text = readTextKey(context, key.name).value_or("");
        break;
    }
    case Form::WholeBlock: {
        const std::span<std::uint8_t> record = std::get<std::span<std::uint8_t>>(field);
        // Copies only when the stored block is at least as long as the record, and then only the
        // record's length; a shorter or missing block leaves the record as it was.
        if (const auto block = prfReadIniBlob(context, key.name); block && block->size() >= record.size()) {
            std::copy_n(block->begin(), record.size(), record.begin());
        }
        break;
    }
    case Form::LocalFolder: {
        // Three choices in turn: the stored path moved from the old project folder into the
        // current one; else the stored path itself if it is local; else the project folder.
        const std::optional<std::string> stored = readTextKey(context, key.name);
        const std::optional<fs::path> own =
            stored ? inOwnFolder(*stored, readTextKey(context, kFolderKey).value_or(std::string()),
                                 project.data.ProjectFolder)
                   : std::nullopt;
        *std::get<fs::path*>(field) = own                                    ? *own
                                      : stored && isLocalStoredPath(*stored) ? platform::fromStoredPath(*stored)
                                                                             : project.data.ProjectFolder;
        break;
    }
    default:  // written only
        break;
    }
}

// Reads the header keys into fields; with fields null, only checks the keys
// the header cannot do without, so that a file with a bad header leaves the
// open project as it was. False when one of those is unusable.
bool readHeaderKeys(ProfileContext& context, HeaderFields* fields) {
    // Every header key lives in the header section, so the section is set before any read.
    context.iniSection = std::string(kHeaderSection);
    for (const HeaderKey& key : kHeaderKeys) {
        // In check mode no field is resolved, and readPlainKey gets an empty FieldRef.
        const FieldRef field = fields && key.field ? key.field(*fields) : FieldRef{};
        if (!isPlainForm(key.form)) {
            // Special forms are skipped in check mode; readSpecialHeaderKey returns nothing, so
            // none of them can fail the header.
            if (fields) readSpecialHeaderKey(key, context, field, fields->project);
            continue;
        }
        // Check mode reads only the keys whose rule is Fail.
        if (!fields && key.rule.missing != Missing::Fail) continue;
        if (readPlainKey(context, key.name, key.form, key.rule, key.truth, field)) continue;
        // The first unusable Fail key ends the read; in full mode, the fields read before it are
        // already set.
        if (key.rule.missing == Missing::Fail) return false;
        // A failed key that has a language text takes that text, as the description does with
        // kStrNoDescription.
        if (fields && key.stringId != 0) {
            *std::get<std::string*>(field) = fields->project.shell().languageString(key.stringId);
        }
    }
    return true;
}

// What the close-project command leaves: no entries. Done here as well, so
// that entries are never loaded behind the ones of the previous project.
void emptyEntries(Project& project) {
    for (ProjectEntry& entry : project.entries) project.pipeline().cnvEntryFreeModel(entry);
    project.entries.clear();
    project.keptEntries.clear();
    project.keptEntriesConfirmed = false;
    project.currentEntry = -1;
    project.totalMs = 0;
}

// A language text with "%i" places filled by the numbers in turn; any other
// "%" sequence stays as it is (the text comes from outside the program).
std::string formatNumbers(std::string_view pattern, std::initializer_list<int> numbers) {
    // Example: "Reading %i of %i" with {3, 12} gives "Reading 3 of 12", and "%%" gives "%". "%s"
    // and a final lone "%" stay as written, and a "%i" beyond the last number stays "%i".
    std::string out;
    auto next = numbers.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        const char conversion = pattern[i + 1];
        if (conversion == '%') {
            out += '%';
            ++i;
        } else if ((conversion == 'i' || conversion == 'd') && next != numbers.end()) {
            out += std::to_string(*next++);
            ++i;
        } else {
            // For an unknown conversion only the '%' is copied here; the next turn of the loop
            // copies its letter.
            out += '%';
        }
    }
    return out;
}

void readEntries(Project& project, ProfileContext& context, const HeaderFields& header, bool checkSourceDates,
                 std::vector<std::int32_t>& codes, std::vector<std::string>& names) {
    ShellServices& shell = project.shell();
    // Three status parts while reading, with the progress text in part 0; the status is set back
    // to one part at the end.
    shell.appSetStatusParts(3);
    shell.appCreateStatusProgress(header.fileNum);
    const std::string progress = shell.languageString(kStrReadingProjectFile);
    // The header's stored folder text is passed to the reader unchanged.
    EntryReader reader{project, context, checkSourceDates, header.currentFormat, codes, names,
                       context.document().getString(kHeaderSection, kFolderKey).value_or(std::string()), {}};
    // Only the sections the file holds are visited, so an absurd FileNum costs
    // nothing; each run of missing sections is one missing-Filename code.
    int expected = 1;
    for (const int number : entrySectionNumbers(context.document(), header.fileNum)) {
        // A gap adds one code however many sections it spans: sections 1, 2 and 5 of 6 give one
        // code for 3 to 4, and one more at the end for 6.
        if (number > expected) codes.push_back(kPrjNoFilename);
        // The first two numbers in the progress text are this section's number and FileNum.
        const std::string status = formatNumbers(progress, {number, header.fileNum});
        shell.setStatusText(0, platform::firstCharacters(status, kStatusTextChars));
        readEntrySection(reader, number);
        expected = number + 1;
    }
    // Sections missing after the last one present, up to FileNum, add a single code.
    if (expected <= header.fileNum) codes.push_back(kPrjNoFilename);
    shell.appDestroyStatusProgress();
    shell.appSetStatusParts(1);
}

// Loading sets entry values through the pipeline's setters, which would mark
// the steps changed.
class SuspendDirtyMarking {
public:
    // Saves the old flag and restores it in the destructor, so a nested suspension ends with the
    // outer one's value and an early return still restores the flag.
    explicit SuspendDirtyMarking(Project& project) : project_(project), saved_(project.suspendDirty) {
        project_.suspendDirty = 1;
    }
    ~SuspendDirtyMarking() { project_.suspendDirty = saved_; }
    // Not copyable, so the flag is restored exactly once.
    SuspendDirtyMarking(const SuspendDirtyMarking&) = delete;
    SuspendDirtyMarking& operator=(const SuspendDirtyMarking&) = delete;

private:
    Project& project_;
    std::uint8_t saved_;
};

void writeHeader(Project& project, ProfileContext& context, std::int32_t fileNum) {
    // The template form is chosen by the shell's templateKeysDown(); in it, rows with an
    // inTemplate text write that text instead of their value.
    const bool templateForm = project.shell().templateKeysDown();
    context.iniSection = std::string(kHeaderSection);
    // currentFormat is true, so the "qvp3" key always marks the current format; fileNum already
    // includes the kept entries.
    HeaderFields fields{project, true, fileNum};
    for (const HeaderKey& key : kHeaderKeys) {
        if (templateForm && key.inTemplate != nullptr) {
            writeText(context, key.name, key.inTemplate);
            continue;
        }
        const FieldRef field = key.field ? key.field(fields) : FieldRef{};
        switch (key.form) {
        case Form::Constant:
            writeText(context, key.name, key.text);
            break;
        case Form::StopNote:
            writeText(context, key.name,
                      platform::firstCharacters(project.shell().languageString(key.stringId), kStopTextChars));
            break;
        case Form::TemplateOnly:
            // Has a value only in the template form, which is handled above.
            break;
        case Form::Folder:
        case Form::LocalFolder:
            writeText(context, key.name, platform::toStoredPath(*std::get<fs::path*>(field)));
            break;
        case Form::SizedText: {
            const std::optional<std::string>& text = *std::get<std::optional<std::string>*>(field);
            // The stored size counts UTF-16 units plus one for a terminator, or 0 when there is no
            // text: "abc" gives 4. readSpecialHeaderKey only tests whether it is above 0.
            const std::size_t units = text ? platform::utf8ToUtf16(*text).size() + 1 : 0;
            writeInt(context, std::string(key.name) + "Size", static_cast<std::int64_t>(units));
            writeText(context, key.name, text.value_or(std::string()));
            break;
        }
        case Form::WholeBlock:
            prfWriteIniBlob(context, std::get<std::span<std::uint8_t>>(field), key.name);
            break;
        default:
            writePlainKey(context, key.name, key.form, field);
            break;
        }
    }
}

}  // namespace

// A kept entry is written back unless one of its places matches, after lexical normalization, the
// Filename of an entry that is loaded now; in that case the file is open again and its kept
// sections would duplicate it. The returned pointers point into project.keptEntries and stay valid
// only while that vector is unchanged.
std::vector<const KeptEntry*> prjKeptEntriesToWrite(const Project& project) {
    std::vector<const KeptEntry*> kept;
    if (project.keptEntries.empty()) return kept;
    std::unordered_set<std::string> loaded;
    // Only Filename is compared, not FilenameOrig, and normalization is purely lexical.
    for (const ProjectEntry& entry : project.entries) loaded.insert(entry.Filename.lexically_normal().string());
    for (const KeptEntry& entry : project.keptEntries) {
        const bool again = std::any_of(entry.places.begin(), entry.places.end(), [&](const fs::path& place) {
            return loaded.count(place.lexically_normal().string()) != 0;
        });
        if (!again) kept.push_back(&entry);
    }
    return kept;
}

namespace {

// A kept entry's sections as they were read, under its new number; the keys
// named after its section ("Project File 03|UseDynamic") are renamed with it.
void writeKeptEntry(ProfileContext& context, const KeptEntry& kept, int number) {
    const std::string section = entrySectionName(number);
    const std::string oldPrefix = kept.section + "|";
    // Each kept section is stored under its suffix after the section name; the empty suffix is the
    // main section.
    for (const auto& [suffix, lines] : kept.sections) {
        IniSectionLines renamed = lines;
        for (auto& [key, value] : renamed) {
            // Only the main section's keys are renamed, and only those that begin with the old
            // section name and "|", matched in any case.
            if (suffix.empty() && key.size() > oldPrefix.size() &&
                platform::equalsNoCase(std::string_view(key).substr(0, oldPrefix.size()), oldPrefix)) {
                // The part from "|" on is kept: "<old>|UseDynamic" becomes "<new
                // section>|UseDynamic".
                key = section + key.substr(kept.section.size());
            }
        }
        context.document().writeSection(section + suffix, renamed);
    }
}

}  // namespace

// Reopens the kept entry that lists file among its places. Returns 1 when no kept entry matches, 0
// when the file opened as a new last entry, and 2 when it did not; in both of the latter cases the
// kept entry is removed.
int prjReopenKeptEntry(Project& project, const fs::path& file) {
    const fs::path wanted = file.lexically_normal();
    const auto kept = std::find_if(project.keptEntries.begin(), project.keptEntries.end(), [&](const KeptEntry& k) {
        return std::any_of(k.places.begin(), k.places.end(),
                           [&](const fs::path& place) { return place.lexically_normal() == wanted; });
    });
    if (kept == project.keptEntries.end()) return 1;
    // An index is kept instead of the iterator, because reading may add to keptEntries and move
    // its elements.
    const auto keptIndex = kept - project.keptEntries.begin();
    // The kept sections under the number the entry takes, in a document of
    // their own that is never written; the file named as it is now, opened
    // as a file just added (a MusicXML file is converted anew).
    const int number = project.fileNum() + 1;
    ProfileContext context(kHeaderSection, {});
    context.startNewDocument();
    writeKeptEntry(context, *kept, number);
    platform::IniDocument& document = context.document();
    const std::string section = entrySectionName(number);
    document.setString(section, kSourceKey, platform::toStoredPath(file));
    // The original name and date are removed, so the entry is read with only its current file
    // name.
    document.deleteKey(section, kOriginalKey);
    document.deleteKey(section, "ModDate");
    std::vector<std::int32_t> codes;
    std::vector<std::string> names;
    // Source dates are not checked, the kept entry's own format flag is used, and the stored
    // folder text is empty.
    EntryReader reader{project, context, false, kept->currentFormat, codes, names, {}, {}};
    const std::size_t keptBefore = project.keptEntries.size();
    const int entriesBefore = project.fileNum();
    {
        SuspendDirtyMarking suspend(project);
        readEntrySection(reader, number);
    }
    // The scratch document is marked clean; it is never saved.
    document.clearDirty();
    // An entry that did not open is kept by the reader once more: not twice.
    project.keptEntries.resize(std::min(project.keptEntries.size(), keptBefore));
    // The entry counts as opened only when exactly one entry was added.
    bool opened = project.fileNum() == entriesBefore + 1;
    if (opened) {
        const ProjectEntry& entry = project.entries.back();
        const fs::path& source = entry.FilenameOrig.empty() ? entry.Filename : entry.FilenameOrig;
        // The reader looks in the project folder first: another file of that
        // name there is not the one added.
        if (source.lexically_normal() != wanted) {
            // The entry read from the wrong file is removed again and counts as not opened.
            prjRemoveEntry(project, project.fileNum() - 1, false);
            opened = false;
        }
    }
    project.keptEntries.erase(project.keptEntries.begin() + keptIndex);
    return opened ? 0 : 2;
}

// Writes to path, or to the project's own file when path is null. Returns false when there is no
// target, when the own file has a stamp and has changed on disk since, or when the save fails.
bool prjWriteFile(Project& project, const fs::path* path) {
    const fs::path target = path != nullptr ? *path : project.filePath;
    if (target.empty()) return false;
    // Another program's changes are not overwritten unasked.
    const bool ownFile = target == project.filePath;
    if (ownFile && project.fileStamp && prjFileChangedOnDisk(project)) return false;
    // Built whole in a fresh document and saved in one go over the old file:
    // sections of removed entries vanish, and a failed save keeps the old file.
    ProfileContext context(kHeaderSection, target);
    context.startNewDocument();
    const std::vector<const KeptEntry*> kept = prjKeptEntriesToWrite(project);
    // FileNum counts loaded and kept entries together: sections 1 to n hold the loaded entries and
    // the kept ones follow.
    writeHeader(project, context, project.fileNum() + static_cast<std::int32_t>(kept.size()));
    for (int index = 0; index < project.fileNum(); ++index) writeEntrySections(project, context, index);
    int number = project.fileNum();
    // Kept entries take the numbers after the loaded ones: with 3 loaded and 2 kept, they become 4
    // and 5.
    for (const KeptEntry* entry : kept) writeKeptEntry(context, *entry, ++number);
    if (!context.flush()) return false;
    // Only a save over the own file refreshes the stamp; saving elsewhere leaves filePath and the
    // stamp unchanged.
    if (ownFile) project.fileStamp = platform::fileStampOf(target);
    return true;
}

// True only when the file can be stamped now and there is either no stored stamp or a different
// one; a file that cannot be stamped counts as unchanged.
bool prjFileChangedOnDisk(const Project& project) {
    if (project.filePath.empty()) return false;
    const std::optional<platform::FileStamp> now = platform::fileStampOf(project.filePath);
    return now && (!project.fileStamp || *now != *project.fileStamp);
}

// Accepts the file as it is on disk now, so later checks compare against it; an empty path gives
// no stamp.
void prjAdoptFileOnDisk(Project& project) {
    project.fileStamp = project.filePath.empty() ? std::nullopt : platform::fileStampOf(project.filePath);
}

// Checks a file without touching any project, returning not found, unreadable, no usable header,
// or ok.
ProjectFileCheck prjCheckFile(const fs::path& path) {
    ProfileContext context(kHeaderSection, path);
    switch (context.loadStatus()) {
    case platform::IniStatus::Ok: break;
    case platform::IniStatus::NotFound: return ProjectFileCheck::NotFound;
    default: return ProjectFileCheck::Unreadable;
    }
    return readHeaderKeys(context, nullptr) ? ProjectFileCheck::Ok : ProjectFileCheck::NotAProject;
}

// True when every read code belongs to a kept entry, since each kept entry carries the number of
// codes it caused: 2 codes with one kept entry of 2 gives true, and 3 codes gives false.
bool prjReadAsStored(const Project& project, const std::vector<std::int32_t>& codes) {
    std::size_t kept = 0;
    for (const KeptEntry& entry : project.keptEntries) kept += entry.codes;
    return codes.size() == kept;
}

bool prjReadFile(Project& project, const fs::path& path, bool checkSourceDates, std::vector<std::int32_t>& codes,
                 std::vector<std::string>& names) {
    codes.clear();
    names.clear();
    std::error_code ec;
    fs::path file = fs::absolute(path, ec);
    // Made absolute and normalized; if absolute() fails, the path is used as given.
    file = ec ? path : file.lexically_normal();
    // Taken before the file is read: a change made while it is read shows later.
    const std::optional<platform::FileStamp> stamp = platform::fileStampOf(file);
    ProfileContext context(kHeaderSection, file);
    const platform::IniStatus status = context.loadStatus();
    if (status == platform::IniStatus::NotFound) {
        codes.push_back(kPrjFileNotFound);
        return false;
    }
    // The header is checked before anything changes, so a failed read leaves the open project as
    // it was.
    if (status != platform::IniStatus::Ok || !readHeaderKeys(context, nullptr)) {
        codes.push_back(kPrjHeaderInvalid);
        return false;
    }

    SuspendDirtyMarking suspend(project);
    // Only at this point is the open project closed and its entries freed.
    project.shell().closeProject();
    emptyEntries(project);
    project.filePath = file;
    project.fileStamp = stamp;
    // Set before the header is read, so that readSpecialHeaderKey() can map local folders onto it.
    project.data.ProjectFolder = file.parent_path();
    project.previousStep = project.currentStep;
    HeaderFields header{project};
    // The result is not tested, because the check above has already passed every Fail key.
    readHeaderKeys(context, &header);
    // A header with no entries returns here, without the status progress and without refreshing
    // the step page.
    if (header.fileNum == 0) return true;
    readEntries(project, context, header, checkSourceDates, codes, names);
    project.stepPageServices().stpRefreshSlfPage();
    return true;
}

// True for the three codes that concern a source file.
bool prjReadCodeNamesFile(int code) {
    return code == kPrjCannotOpenSource || code == kPrjUnknownSourceFormat || code == kPrjSourceChanged;
}

int prjReadCodeStringId(int code) {
    static constexpr std::array<std::pair<int, int>, 16> kStrings{{
        {-1300, kStrProblemHeaderIncomplete},
        {-1301, kStrProblemNoFileName},
        {-1302, kStrProblemEntryIncomplete},
        {-1303, kStrProblemSourceChanged},
        {-1304, kStrProblemTranspositionMissing},
        {-1305, kStrProblemTempoMissing},
        {-1307, kStrProblemVoicesMissing},
        {-1308, kStrProblemInstrumentsMissing},
        {-1309, kStrProblemPauseMissing},
        {-1310, kStrProblemMetronomeMissing},
        {-1311, kStrProblemSettingMissing},
        {-1312, kStrProblemNoProjectFile},
        {-103, kStrProblemCannotOpen},
        {-104, kStrProblemUnknownFormat},
        {-100, kStrCannotReadFile},
        {-2, kStrOutOfMemory},
    }};
    // A linear search; an unknown code gives 0.
    for (const auto& [known, id] : kStrings) {
        if (known == code) return id;
    }
    return 0;
}

}  // namespace qvp3
