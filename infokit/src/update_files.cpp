/*
 * Turns the bytes of "uplift.ini" into an UpdateDescription and checks every name it lists, so
 * that each one becomes a relative path that stays below the folder it is joined to.
 * readUpdateDescription reads the file up to a size cap and passes the bytes to
 * parseUpdateDescription. That function copies the [Uplift] keys and calls readListedFiles, which
 * runs each listed name through safeRelativeName. parseUpdateVersion splits a "Version" text into
 * three numbers. ensurePrivateFolder and defaultUpdateFolder choose and vet the per-user folder
 * that an update is unpacked into.
 */
#include "update_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/ini_file.h"
#include "platform/text.h"

namespace infokit {
namespace {

constexpr std::string_view kSection = "Uplift";

// Reads a decimal number that starts at pos and moves pos past its digits; pos moves only on
// success. from_chars accepts a leading minus, but the result is then refused. A value too large
// for int fails with result_out_of_range.
std::optional<int> parseNumber(std::string_view text, std::size_t& pos) {
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    if (ec != std::errc() || value < 0) return std::nullopt;
    pos = static_cast<std::size_t>(ptr - text.data());
    return value;
}

// The listed files after the updater's own; false (and error set) when one
// is missing or unsafe, or there are too many.
bool readListedFiles(const platform::IniDocument& ini, UpdateDescription& description) {
    // getInt falls back to 0 when the key is absent, so a missing count and "FileNum=0" give the
    // same error.
    const int count = ini.getInt(kSection, "FileNum", 0);
    if (count <= 0) {
        description.filesError = "\"FileNum\" is missing or 0";
        return false;
    }
    if (count > kMaxListedFiles) {
        description.filesError = "\"FileNum\" lists more than " + std::to_string(kMaxListedFiles) + " files";
        return false;
    }
    // fileNum is set before any name is checked, so it keeps the count even when the list is later
    // rejected.
    description.fileNum = count;
    for (std::string_view fixed : kUpdaterFiles) description.files.emplace_back(fixed);
    for (int i = 1; i <= count; ++i) {
        char key[8];
        // Keys run from "File01" to "File99"; the longest needs seven characters plus the
        // terminator, which fits the eight-byte buffer.
        std::snprintf(key, sizeof key, "File%02i", i);
        const auto raw = ini.getString(kSection, key);
        if (!raw) {
            description.filesError = std::string("\"") + key + "\" is missing";
            return false;
        }
        std::string_view name = *raw;
        // A leading "*" is dropped before the checks. A name starting with "?" or ending in a
        // slash is passed over: it is neither added nor treated as an error.
        if (name.starts_with('*')) name.remove_prefix(1);
        if (name.starts_with('?') || name.ends_with('\\') || name.ends_with('/')) continue;
        const auto safe = safeRelativeName(name);
        if (!safe) {
            description.filesError = "unsafe file name \"" + *raw + "\"";
            return false;
        }
        // The converted form is stored, so "dir\lib.so" is kept as "dir/lib.so".
        description.files.push_back(*safe);
    }
    return true;
}

}  // namespace

std::optional<UpdateVersion> parseUpdateVersion(std::string_view text) {
    UpdateVersion version;
    std::size_t pos = 0;
    const auto major = parseNumber(text, pos);
    // Each separator is checked and consumed in turn. "3.0-58" gives 3, 0 and 58. "3.0" fails
    // after the minor number, because pos reaches the end where a "-" is required; trailing text
    // after the build also fails.
    if (!major || pos >= text.size() || text[pos++] != '.') return std::nullopt;
    const auto minor = parseNumber(text, pos);
    if (!minor || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    const auto build = parseNumber(text, pos);
    if (!build || pos != text.size()) return std::nullopt;
    return UpdateVersion{*major, *minor, *build, std::string(text)};
}

std::optional<std::string> safeRelativeName(std::string_view name) {
    // Names longer than 1024 bytes are refused before anything is copied.
    if (name.empty() || name.size() > 1024) return std::nullopt;
    std::string out(name);
    for (char& c : out) {
        // The cast makes bytes of 0x80 and above compare as large values, so they pass, while
        // bytes below 0x20 and DEL are refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        if (c == '\\') c = '/';
    }
    // This runs after the backslash conversion, so a leading backslash also counts as absolute. A
    // ":" in the second place, as in "C:x", is refused as a drive.
    if (out.front() == '/' || (out.size() >= 2 && out[1] == ':')) return std::nullopt;
    std::string_view rest = out;
    // Splits on "/" one part at a time. An empty part catches "a//b" and a trailing "/". The last
    // part is checked before the loop breaks, so "a/.." is refused.
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

std::optional<UpdateDescription> parseUpdateDescription(std::string_view bytes, std::string* error) {
    platform::IniDocument ini;
    ini.parse(bytes);
    if (!ini.hasSection(kSection)) {
        if (error != nullptr) *error = "\"uplift.ini\" has no [Uplift] section";
        return std::nullopt;
    }
    // Absent keys read as empty strings, and OnlyFull is on only for exactly "1".
    UpdateDescription d;
    d.appName = ini.getString(kSection, "AppName", "");
    d.versionText = ini.getString(kSection, "Version", "");
    d.onlyFull = ini.getString(kSection, "OnlyFull", "") == "1";
    d.onlyFullText = ini.getString(kSection, "OnlyFullText", "");
    d.onlyFullUrl = ini.getString(kSection, "OnlyFullURL", "");
    // The hint is cut by platform::firstCharacters with a limit of 10000.
    d.newVersionHint = platform::firstCharacters(ini.getString(kSection, "NewVersionHint", ""), 10000);
    d.newVersionLink = ini.getString(kSection, "NewVersionLink", "");
    d.archiveSha256 = ini.getString(kSection, "ArchiveSHA256", "");
    // A rejected file list still returns the description: files is emptied, including the
    // updater's own names added first, and filesError says why. Callers must therefore test files,
    // not only the optional.
    if (!readListedFiles(ini, d)) d.files.clear();
    return d;
}

std::optional<UpdateDescription> readUpdateDescription(const std::filesystem::path& path, std::string* error) {
    std::error_code ec;
    // The size is checked before the file is opened, so a file over kMaxUpdateIniSize is never
    // read. A missing file sets ec and is reported as "cannot be read".
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxUpdateIniSize) {
        if (error != nullptr) *error = ec ? "\"uplift.ini\" cannot be read" : "\"uplift.ini\" is too large";
        return std::nullopt;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        if (error != nullptr) *error = "\"uplift.ini\" cannot be read";
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // A short read shrinks the buffer to the bytes actually read, so no trailing zeros are parsed.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    return parseUpdateDescription(bytes, error);
}

bool ensurePrivateFolder(const std::filesystem::path& folder, std::string* error) {
    std::error_code ec;
    // An error creating the parents is ignored here; it surfaces as the mkdir below failing.
    std::filesystem::create_directories(folder.parent_path(), ec);
    // An existing folder (EEXIST) is accepted, but it then goes through the same checks as a new
    // one.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error != nullptr) *error = "cannot create " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow a symlink, so a link in the folder's place fails S_ISDIR. The owner
    // must be the real user id, and no group or other permission bit may be set.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        if (error != nullptr) *error = folder.string() + " is not a private folder of this user";
        return false;
    }
    return true;
}

std::filesystem::path defaultUpdateFolder() {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    // When the temporary folder cannot be determined, "/tmp" is used.
    if (ec) temp = "/tmp";
    // The user id keeps the folders of different users apart; for example, uid 1000 gives a name
    // ending in "-1000".
    return temp / ("Tavrena-uplift-" + std::to_string(::getuid()));
}

}  // namespace infokit
