/*
 * Reads, lists, creates and applies step profiles. These are INI files named ProfileNNNNN.qvpprof
 * in the profile folder, each with a profile section holding a type code, a description, a format
 * version and a data number. Listing loads each file and keeps those of the wanted step category
 * that have a description. It fills the context's list sorted by description, ignoring case. A new
 * profile claims the first free file number by creating the file exclusively, then gets its header
 * keys and, through stpSaveProfile, the page's own data. Applying reads the type and data number
 * back and hands them to the page's readProfile.
 */
#include "qvp3_project/profile_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/text.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTypeKey = "ProfileType";
constexpr std::string_view kDescKey = "ProfileDesc";
constexpr std::string_view kVersionKey = "ProfileVersion";
constexpr std::string_view kDataNumKey = "ProfileDataNum";
constexpr std::string_view kRuleKey = "======";
constexpr std::string_view kRule = "==============================================";
constexpr std::string_view kStopKey = "Stop!!";
constexpr std::string_view kProfileVersion = "2";
// The type was read into a buffer of four characters.
constexpr std::size_t kTypeChars = 3;

// Any load status other than Ok counts as no profile.
std::optional<platform::IniDocument> loadProfile(const fs::path& path) {
    platform::IniDocument document;
    if (document.load(path) != platform::IniStatus::Ok) return std::nullopt;
    return document;
}

std::optional<std::string> descOf(const platform::IniDocument& document) {
    // The description is cut to kProfileDescChars; a file with no description is not listed as a
    // profile.
    std::string desc = platform::firstCharacters(document.getString(kProfileSection, kDescKey, ""), kProfileDescChars);
    if (desc.empty()) return std::nullopt;
    return desc;
}

int typeOf(const platform::IniDocument& document) {
    // Only the first three characters of the type count.
    const std::string type = platform::firstCharacters(document.getString(kProfileSection, kTypeKey, ""), kTypeChars);
    if (type.empty()) return -1;
    // A file without a version key is read by the rules of the first format.
    if (document.getInt(kProfileSection, kVersionKey, -1) == -1) {
        // The first version knew dynamics profiles only; its type was a number.
        return document.getInt(kProfileSection, kTypeKey, 0) != 0 ? -1 : static_cast<int>(StepCategory::Dyn);
    }
    // Versioned files carry a category code, which stpCategoryFromCode maps back to a category.
    return stpCategoryFromCode(type);
}

// Creates path, failing when it exists: whoever creates the file owns its number.
bool claimFile(const fs::path& path, bool& folderUsable) {
    // Mode x makes fopen fail when the file already exists, so two writers cannot both claim one
    // number.
    std::FILE* file = std::fopen(path.c_str(), "wx");
    if (file != nullptr) {
        std::fclose(file);
        return true;
    }
    // Only an existing file lets the search go on to the next number. Any other error, such as
    // ENOENT for a missing folder, ends the search.
    folderUsable = errno == EEXIST;
    return false;
}

struct ListedProfile {
    std::string desc;
    fs::path path;
};

std::vector<ListedProfile> profilesOf(const fs::path& folder, int stepCategory) {
    std::vector<ListedProfile> listed;
    // With no folder, there are no profiles.
    if (folder.empty()) return listed;
    for (const fs::path& path : platform::listFiles(folder, kProfilePattern)) {
        const auto document = loadProfile(path);
        // Files that fail to load, belong to another category or lack a description are skipped.
        if (!document || typeOf(*document) != stepCategory) continue;
        if (auto desc = descOf(*document)) listed.push_back({std::move(*desc), path});
    }
    return listed;
}

}  // namespace

fs::path prfProfilePath(const ProfileContext& context, int index) {
    char name[32];
    // Numbers are one-based and five digits wide: index 0 gives Profile00001.qvpprof, and index 41
    // gives Profile00042.qvpprof.
    std::snprintf(name, sizeof name, "Profile%05d.qvpprof", index + 1);
    return context.profileFolder / name;
}

int prfReadProfileType(const fs::path& path) {
    const auto document = loadProfile(path);
    return document ? typeOf(*document) : -1;
}

std::optional<std::string> prfGetProfileDesc(const ProfileContext& context, const fs::path* path, int index) {
    if (path != nullptr) {
        const auto document = loadProfile(*path);
        return document ? descOf(*document) : std::nullopt;
    }
    if (context.profileList == nullptr) return std::nullopt;
    // -1 stands for the selected profile; any index outside the list gives nothing.
    if (index == -1) index = context.selectedIndex;
    if (index < 0 || index >= context.profileList->count()) return std::nullopt;
    const fs::path itemPath = context.profileList->itemPath(index);
    // The item's file is read; once a path is given, the index argument is ignored.
    return prfGetProfileDesc(context, &itemPath, 0);
}

bool prfFillProfileCombo(ProfileContext& context, int stepCategory) {
    context.clearList();
    std::vector<ListedProfile> listed = profilesOf(context.profileFolder, stepCategory);
    // The sort is stable, so descriptions that match without regard to case keep the order the
    // folder listed them in.
    std::stable_sort(listed.begin(), listed.end(), [](const ListedProfile& a, const ListedProfile& b) {
        return platform::foldCase(a.desc) < platform::foldCase(b.desc);
    });
    // An index into the emptied list would name a profile no longer shown.
    context.selectedIndex = -1;
    // A false result leaves the list empty and nothing selected.
    if (context.profileList == nullptr || listed.empty()) return false;
    for (ListedProfile& profile : listed) context.profileList->addItem(std::move(profile.desc), std::move(profile.path));
    context.selectedIndex = 0;
    // The first profile in sorted order is selected in both the context and the list.
    context.profileList->select(0);
    return true;
}

bool prfProfileDescExists(const ProfileContext& context, int stepCategory, std::string_view description) {
    // The text is cut as stored descriptions are, so a longer text matches the profile it would be
    // saved as.
    const std::string wanted = platform::firstCharacters(description, kProfileDescChars);
    const auto listed = profilesOf(context.profileFolder, stepCategory);
    return std::any_of(listed.begin(), listed.end(),
                       [&](const ListedProfile& p) { return platform::equalsNoCase(p.desc, wanted); });
}

bool prfWriteNewProfile(ProjectEntry* entry, ProfileContext& context, std::string_view description, StepPage& page,
                        ShellServices& shell) {
    const std::string desc = platform::firstCharacters(description, kProfileDescChars);
    // A profile needs a description, a page that can write its data, and a profile folder.
    if (desc.empty() || !page.writeProfile || context.profileFolder.empty()) return false;

    fs::path path;
    bool folderUsable = true;
    // Numbers are tried in order until one is claimed, the folder proves unusable, or
    // kMaxProfileNumber is reached; if none is claimed, nothing is written.
    for (int index = 0; index < kMaxProfileNumber && folderUsable; ++index) {
        const fs::path candidate = prfProfilePath(context, index);
        if (claimFile(candidate, folderUsable)) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) return false;

    if (!context.setTarget(kProfileSection, path)) {
        std::error_code ec;
        // The claimed empty file is removed, so its number is free again.
        fs::remove(path, ec);
        return false;
    }
    context.startNewDocument();
    std::string stop = shell.languageString(kStrProfileStopNote);
    // An empty language string falls back to 0, so the Stop key always has a value.
    if (stop.empty()) stop = "0";
    const std::string dataNum = std::to_string(page.profileDataNum);
    const std::string code(stpCategoryCode(static_cast<int>(page.category)));
    // Header keys are written in this order: rule, stop note, rule, type code, description,
    // version, data number. The page's data follows in stpSaveProfile.
    prfWriteIniValue(context, kProfileSection, path, kRuleKey, 0, std::string(kRule).c_str());
    prfWriteIniValue(context, kProfileSection, path, kStopKey, 0, stop.c_str());
    prfWriteIniValue(context, kProfileSection, path, kRuleKey, 0, std::string(kRule).c_str());
    prfWriteIniValue(context, kProfileSection, path, kTypeKey, 0, code.c_str());
    prfWriteIniValue(context, kProfileSection, path, kDescKey, 0, desc.c_str());
    prfWriteIniValue(context, kProfileSection, path, kVersionKey, 0, std::string(kProfileVersion).c_str());
    prfWriteIniValue(context, kProfileSection, path, kDataNumKey, 0, dataNum.c_str());

    if (!stpSaveProfile(context, page, path, static_cast<std::int32_t>(page.category), entry)) {
        context.startNewDocument();  // drop what was not written
        std::error_code ec;
        // The incomplete file is removed, so its number is free again.
        fs::remove(path, ec);
        return false;
    }
    // The count grows only once the file is complete.
    ++context.profileCount;
    return true;
}

bool prfApplyProfile(ProfileContext& context, StepPage& page, ProjectEntry* entry) {
    // The selection must name an item of the list.
    if (context.selectedIndex < 0 || context.profileList == nullptr ||
        context.selectedIndex >= context.profileList->count()) {
        return false;
    }
    const fs::path path = context.profileList->itemPath(context.selectedIndex);
    const int type = prfReadProfileType(path);
    // -1 covers a file that fails to load or has no usable type.
    if (type == -1) return false;
    const auto document = loadProfile(path);
    // The file is loaded a second time to read the data number.
    if (!document) return false;
    const int dataNum = document->getInt(kProfileSection, kDataNumKey, -1);
    // A file without a data number is refused.
    if (dataNum == -1) return false;
    return stpLoadProfile(context, page, path, dataNum, type, entry);
}

bool prfNoEntryChosen(const ProfileContext& context) { return prfCountEntriesChosen(context) == 0; }

int prfCountEntriesChosen(const ProfileContext& context) {
    // Any non-zero flag counts as chosen.
    return static_cast<int>(std::count_if(context.applyFlags.begin(), context.applyFlags.end(),
                                          [](std::uint8_t flag) { return flag != 0; }));
}

std::string prfEntrySourceName(const ProjectEntry& entry) {
    // FilenameOrig, when set, is the source before conversion, so it is preferred to the converted
    // file.
    const fs::path& source = entry.FilenameOrig.empty() ? entry.Filename : entry.FilenameOrig;
    return std::string(platform::storedFileName(source.string()));
}

namespace {

std::vector<std::string> chosenNow(const ProfileContext& context, const Project& project) {
    std::vector<std::string> names;
    // Flags beyond the entries, and entries beyond the flags, are ignored.
    const std::size_t count = std::min(project.entries.size(), context.applyFlags.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (context.applyFlags[i] != 0) names.push_back(prfEntrySourceName(project.entries[i]));
    }
    return names;
}

}  // namespace

void prfNoteChosenFiles(ProfileContext& context, const Project& project) {
    // Stores a snapshot of the names; prfChosenFileNames builds the same list afresh without
    // storing it.
    context.chosenNames = chosenNow(context, project);
}

std::vector<std::string> prfChosenFileNames(const ProfileContext& context, const Project& project) {
    return chosenNow(context, project);
}

bool prfAskApplyMismatch(ShellServices& shell, const ProjectEntry& entry) {
    const std::string text = prfFormatString(shell.languageString(kStrProfileMismatch), prfEntrySourceName(entry));
    // True only on Yes; BasicShell's text box answers No to questions.
    return shell.appTextBox(text, kBoxQuestion, kMbYesNo) == kIdYes;
}

bool stpLoadProfile(ProfileContext& context, StepPage& page, const fs::path& path, std::int32_t dataNum,
                    std::int32_t type, ProjectEntry* entry) {
    if (!page.readProfile) return false;
    // Unlike stpSaveProfile, a failed setTarget does not stop the read.
    context.setTarget(kProfileSection, path);
    context.reload();  // the file as it is now, not as this context last saw it
    return page.readProfile(page, path, dataNum, type, entry);
}

bool stpSaveProfile(ProfileContext& context, StepPage& page, const fs::path& path, std::int32_t type,
                    ProjectEntry* entry) {
    if (!page.writeProfile) return false;
    if (!context.setTarget(kProfileSection, path)) return false;
    // Each step must succeed, and the document is flushed only after the page has written all its
    // data.
    if (!page.writeProfile(page, path, type, entry)) return false;
    return context.flush();
}

std::string prfFormatString(std::string_view text, std::string_view argument) {
    // Fills only the first %s, %i or %d with argument; other pairs such as %% are stepped over
    // whole. For example, "100%% of %s" with "x" gives "100%% of x". A lone % at the end stops the
    // search, and the text is returned unchanged.
    for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 2)) {
        if (at + 1 >= text.size()) break;
        const char spec = text[at + 1];
        if (spec == 's' || spec == 'i' || spec == 'd') {
            return std::string(text.substr(0, at)) + std::string(argument) + std::string(text.substr(at + 2));
        }
    }
    return std::string(text);
}

std::string prfBoundedLines(ShellServices& shell, const std::vector<std::string>& lines) {
    std::string text;
    // Over the bound, one line fewer is shown to make room for the count line. With a bound of 10
    // and 12 lines, 9 are shown and the last line counts 3 more.
    const std::size_t shown = lines.size() > kBoundedLines ? kBoundedLines - 1 : lines.size();
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    if (shown < lines.size()) {
        std::string more = shell.languageString(kStrAndMoreLines);
        // Used when the language table has no text; its %i receives the count of lines not shown.
        if (more.empty()) more = "\u2026 and %i more.";
        text += '\n' + prfFormatString(more, std::to_string(lines.size() - shown));
    }
    return text;
}

}  // namespace qvp3
