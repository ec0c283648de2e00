/*
 * Unpacks a listed set of files from a zip archive with libzip, and hashes files with OpenSSL's
 * EVP SHA-256. unpackUpdateArchive first checks each name with safeRelativeName and opens the
 * archive. checkEntries then judges every entry against the list, the entry types and the limits
 * before anything is written. Only after that is each listed entry extracted through a temporary
 * file and renamed into place; if one fails, the files already finished in this call are removed.
 * fileSha256 and parseSha256 both produce 64 lower-case hex digits, so their results compare as
 * plain strings.
 */
#include "update_archive.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "update_files.h"

namespace infokit {
namespace {

// zip_discard closes the archive without writing anything back, which suits an archive opened
// read-only.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// What extraction needs from a checked entry: its index, its declared uncompressed size (the upper
// bound for bytes written) and whether its unix mode has any execute bit.
struct Entry {
    zip_uint64_t index;
    zip_uint64_t size;
    bool executable;
};

// The folders a listed name needs ("a/b/c" needs "a/" and "a/b/").
std::set<std::string> foldersOf(const std::vector<std::string>& names) {
    std::set<std::string> folders;
    for (const std::string& name : names) {
        // Each slash ends one prefix: "a/b/c" gives "a/" at slash 1 and "a/b/" at slash 3. The
        // trailing slash matches the way zip names folder entries.
        for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            folders.insert(name.substr(0, slash + 1));
        }
    }
    return folders;
}

// The unix file type of an entry, 0 when the archive does not say.
mode_t entryType(zip_t* zip, zip_uint64_t index, mode_t* mode) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    *mode = 0;
    // Entries without attributes, or made on a non-unix system, report type 0, which checkEntries
    // treats as unknown: allowed as a file, or as an empty folder.
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return 0;
    if (system != ZIP_OPSYS_UNIX) return 0;
    *mode = static_cast<mode_t>(attributes >> 16);
    return *mode & S_IFMT;
}

// Checks every entry; fills `entries` with the listed files by name.
std::string checkEntries(zip_t* zip, const std::vector<std::string>& names, const ArchiveLimits& limits,
                         std::map<std::string, Entry>& entries) {
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    // A negative count is a libzip error. With the default limits, at most 204 entries pass,
    // folders included.
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.maxEntries) return "the archive holds too many files";
    const std::set<std::string> listed(names.begin(), names.end());
    const std::set<std::string> folders = foldersOf(names);
    std::uint64_t total = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip, i, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
            (st.valid & ZIP_STAT_SIZE) == 0) {
            return "an entry of the archive cannot be read";
        }
        const std::string name = st.name;
        mode_t mode = 0;
        const mode_t type = entryType(zip, i, &mode);
        if (type != 0 && type != S_IFREG && type != S_IFDIR) return "the entry \"" + name + "\" is a link or device";
        // A folder entry is skipped only when a listed name needs it, it is empty, and it is not
        // typed as something else; any other folder falls through and is refused below.
        if (folders.count(name) != 0 && st.size == 0 && (type == 0 || type == S_IFDIR)) continue;
        if (listed.count(name) == 0 || type == S_IFDIR) return "the entry \"" + name + "\" is not a listed file";
        // A name appearing twice is refused rather than one copy being picked.
        if (entries.count(name) != 0) return "the entry \"" + name + "\" is there twice";
        // These are declared sizes; extractEntry enforces them while reading, so a lying entry
        // cannot write more.
        if (st.size > limits.maxFileSize) return "the entry \"" + name + "\" is too large";
        total += st.size;
        if (total > limits.maxTotalSize) return "the archive's files are too large together";
        // Entries without a unix mode get executable false and are later written 0600.
        entries[name] = {i, st.size, (mode & 0111) != 0};
    }
    // Together with the checks above, this leaves `entries` holding exactly the listed names.
    for (const std::string& name : names) {
        if (entries.count(name) == 0) return "the archive lacks \"" + name + "\"";
    }
    return {};
}

// Writes one entry to target through a temporary file beside it; never more
// bytes than the entry declares.
std::string extractEntry(zip_t* zip, const Entry& entry, const std::filesystem::path& target) {
    ZipFilePtr file(zip_fopen_index(zip, entry.index, 0));
    if (!file) return "cannot open the entry for " + target.filename().string();
    std::string temp = target.string() + ".XXXXXX";
    // mkstemp fills in the XXXXXX in place. The temporary file sits in the target's folder so the
    // rename stays within one file system.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return "cannot create a file beside " + target.string();
    char buffer[65536];
    zip_uint64_t written = 0;
    std::string error;
    while (error.empty()) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0) error = "the entry for " + target.filename().string() + " is damaged";
        if (n <= 0) break;
        written += static_cast<zip_uint64_t>(n);
        // Bytes are counted before they are written, so the chunk that overruns the declared size
        // is never written.
        if (written > entry.size) error = "the entry for " + target.filename().string() + " is larger than it says";
        else if (::write(fd, buffer, static_cast<std::size_t>(n)) != n) error = "cannot write " + target.string();
    }
    if (error.empty() && written != entry.size) error = "the entry for " + target.filename().string() + " is short";
    // Permissions are owner-only, 0700 or 0600. fsync runs before the rename so the renamed file
    // already holds its data.
    if (error.empty() && (::fchmod(fd, entry.executable ? 0700 : 0600) != 0 || ::fsync(fd) != 0)) {
        error = "cannot write " + target.string();
    }
    ::close(fd);
    if (error.empty() && ::rename(temp.c_str(), target.c_str()) != 0) error = "cannot write " + target.string();
    // The temporary file goes on any error, including a failed rename.
    if (!error.empty()) ::unlink(temp.c_str());
    return error;
}

}  // namespace

UnpackResult unpackUpdateArchive(const std::filesystem::path& archive, const std::vector<std::string>& names,
                                 const std::filesystem::path& folder, const std::function<void(std::size_t)>& progress,
                                 const ArchiveLimits& limits) {
    // Any name that safeRelativeName would change is refused before the archive is even opened.
    for (const std::string& name : names) {
        if (safeRelativeName(name) != name) return {false, "unsafe file name \"" + name + "\""};
    }
    int zipError = 0;
    // ZIP_CHECKCONS asks libzip for extra consistency checks when opening.
    ZipPtr zip(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zipError));
    if (!zip) return {false, "\"uplift.zip\" is not a readable archive"};
    std::map<std::string, Entry> entries;
    if (std::string error = checkEntries(zip.get(), names, limits, entries); !error.empty()) return {false, error};
    std::vector<std::filesystem::path> done;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // progress(i) comes before the i-th file: with 3 names the calls are 0, 1, 2.
        if (progress) progress(i);
        const std::filesystem::path target = folder / names[i];
        std::error_code ec;
        // The error is ignored here; a missing folder shows up as mkstemp failing in extractEntry.
        std::filesystem::create_directories(target.parent_path(), ec);
        // at() cannot throw, because checkEntries guaranteed every listed name an entry.
        std::string error = extractEntry(zip.get(), entries.at(names[i]), target);
        if (!error.empty()) {
            // Only files finished in this call are removed; the failing one was never renamed into
            // place.
            for (const auto& path : done) std::filesystem::remove(path, ec);
            return {false, error};
        }
        done.push_back(target);
    }
    return {true, {}};
}

// Reads in 64 KiB chunks and retries reads interrupted by EINTR. Any read or digest failure gives
// an empty string, which never equals a parsed 64-digit value.
std::string fileSha256(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return {};
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        char two[3];
        // %02x gives two lower-case digits per byte (0x0a becomes "0a"); SHA-256's 32 bytes give
        // 64 digits.
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// Blanks are trimmed at both ends, then exactly 64 hex digits are required and lower-cased, so an
// upper-case value with a trailing newline still matches fileSha256.
std::optional<std::string> parseSha256(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.size() != 64) return std::nullopt;
    std::string out;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace infokit
