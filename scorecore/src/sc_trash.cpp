// The move into the desktop's trash: the trash of the item's own volume, an
// info file claimed first under a name of the item's own, then one rename.
#include "scorecore/sc_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

namespace scorecore {

namespace fs = std::filesystem;

namespace {

// Names in "files" are kept this short, so that "<name>.trashinfo" and a
// number still fit a file name of 255 bytes.
constexpr std::size_t kMaxTrashName = 200;
constexpr int kMaxNameTries = 100000;

std::optional<struct stat> statOf(const fs::path& path, bool followLink) {
    struct stat st {};
    const int rc = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return std::nullopt;
    return st;
}

// A folder of the user's own; a link to one only where followLink allows it.
bool ownFolder(const fs::path& folder, bool followLink) {
    const auto st = statOf(folder, followLink);
    return st && S_ISDIR(st->st_mode) && st->st_uid == ::geteuid();
}

// The folder, made 0700 when it is missing; true when it is one of the user's own.
bool ownFolderMade(const fs::path& folder, bool followLink = false) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return ownFolder(folder, followLink);
}

// A trash folder with its "files" and "info" folders. Only the home trash
// may be a link (the user's own choice); a volume's trash never, since anyone
// may have made its links.
bool trashReady(const fs::path& trash, bool followLink = false) {
    return ownFolderMade(trash, followLink) && ownFolderMade(trash / "files") && ownFolderMade(trash / "info");
}

fs::path homeTrash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && *data == '/') return fs::path(data) / "Trash";
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return {};
    return fs::path(home) / ".local" / "share" / "Trash";
}

// The device the home trash lies on (or will, once made): that of its
// nearest folder that exists.
std::optional<dev_t> homeTrashDevice(const fs::path& trash) {
    for (fs::path at = trash; !at.empty(); at = at.parent_path()) {
        if (const auto st = statOf(at, true)) return st->st_dev;
        if (at == at.root_path()) break;
    }
    return std::nullopt;
}

// The top folder of the volume that holds folder (canonical): the highest
// folder above it on the same device.
fs::path volumeTop(const fs::path& folder, dev_t device) {
    fs::path top = folder;
    while (top != top.root_path()) {
        const auto st = statOf(top.parent_path(), true);
        if (!st || st->st_dev != device) break;
        top = top.parent_path();
    }
    return top;
}

// The trash specification's "Path" value: URI escaping of every byte but the
// unreserved ones and "/".
std::string percentEncoded(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '_' || b == '.' || b == '~' || b == '/';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    char text[32] = {};
    if (::localtime_r(&now, &local) == nullptr) return {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The item's name cut to kMaxTrashName bytes (not inside a UTF-8 character),
// its extension kept, with ".N" before it from the second try on.
std::string trashName(const std::string& name, int number) {
    std::string stem = name;
    std::string extension;
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= 16) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    const std::string suffix = number > 1 ? "." + std::to_string(number) : std::string();
    const std::size_t room = kMaxTrashName - extension.size() - suffix.size();
    if (stem.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + suffix + extension;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Claims a name in the trash by creating its info file (never one that is
// there already) with the item's place; the name, or nothing.
std::optional<std::string> claimName(const fs::path& trash, const std::string& name, const std::string& place) {
    const std::string info = "[Trash Info]\nPath=" + percentEncoded(place) + "\nDeletionDate=" + deletionDate() + "\n";
    for (int number = 1; number <= kMaxNameTries; ++number) {
        const std::string candidate = trashName(name, number);
        if (statOf(trash / "files" / candidate, false)) continue;
        const fs::path infoFile = trash / "info" / (candidate + ".trashinfo");
        const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        const bool written = writeAll(fd, info);
        if (::close(fd) != 0 || !written) {
            ::unlink(infoFile.c_str());
            return std::nullopt;
        }
        return candidate;
    }
    return std::nullopt;
}

// A rename that never replaces what is there.
bool renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // File systems without the flag: the name was free when it was claimed.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (statOf(to, false)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool moveInto(const fs::path& item, const fs::path& trash, const std::string& place) {
    const std::optional<std::string> name = claimName(trash, item.filename().string(), place);
    if (!name) return false;
    if (renameNoReplace(item, trash / "files" / *name)) return true;
    ::unlink((trash / "info" / (*name + ".trashinfo")).c_str());
    return false;
}

bool insideOrSame(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::optional<fs::path> scVolumeTrash(const fs::path& topdir) {
    const fs::path shared = topdir / ".Trash";
    if (const auto st = statOf(shared, false); st && S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX) != 0) {
        const fs::path own = shared / std::to_string(::geteuid());
        if (trashReady(own)) return own;
    }
    const fs::path own = topdir / (".Trash-" + std::to_string(::geteuid()));
    if (trashReady(own)) return own;
    return std::nullopt;
}

bool scDeleteToRecycleBin(const fs::path& path) {
    // An empty path would name the current folder.
    if (path.empty()) return false;
    std::error_code ec;
    const fs::path given = fs::absolute(path, ec).lexically_normal();
    if (ec) return false;
    // "a/b/" names b, as the shell would take it.
    const fs::path named = given.has_filename() ? given : given.parent_path();
    const std::string name = named.filename().string();
    if (name.empty() || name == "." || name == ".." || named == named.root_path()) return false;
    // The item's own place: its folder without links, the item itself as it is.
    const fs::path folder = fs::canonical(named.parent_path(), ec);
    if (ec) return false;
    const fs::path item = folder / name;
    const auto itemStat = statOf(item, false);
    const auto folderStat = statOf(folder, true);
    // A mount point is no item of its folder's volume.
    if (!itemStat || !folderStat || itemStat->st_dev != folderStat->st_dev) return false;

    const fs::path home = homeTrash();
    const std::optional<dev_t> homeDevice = home.empty() ? std::nullopt : homeTrashDevice(home);
    if (homeDevice && *homeDevice == itemStat->st_dev) {
        // Neither the trash itself (or what holds it) nor what is in it already.
        const fs::path realHome = fs::weakly_canonical(home, ec);
        if (ec || insideOrSame(realHome, item) || insideOrSame(item, realHome)) return false;
        fs::create_directories(home.parent_path(), ec);
        return trashReady(home, true) && moveInto(item, home, item.string());
    }
    const fs::path top = volumeTop(folder, folderStat->st_dev);
    const std::optional<fs::path> trash = scVolumeTrash(top);
    if (!trash || insideOrSame(*trash, item) || insideOrSame(item, *trash)) return false;
    return moveInto(item, *trash, item.lexically_relative(top).string());
}

}  // namespace scorecore
