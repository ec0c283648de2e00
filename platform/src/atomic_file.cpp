#include "platform/atomic_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <dirent.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The process umask, read without changing it (umask() itself would race
// with files other threads create meanwhile).
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

// Keeps SIGXFSZ blocked for the calling thread while it writes, so that
// passing the file size limit fails the write with EFBIG (and the temporary
// file is removed) instead of killing the process with the file left behind.
// A SIGXFSZ raised meanwhile is taken back before the thread's mask returns;
// one that was pending before is left alone.
class FileSizeSignalBlock {
public:
    FileSizeSignalBlock() {
        sigemptyset(&signal_);
        sigaddset(&signal_, SIGXFSZ);
        blocked_ = ::pthread_sigmask(SIG_BLOCK, &signal_, &saved_) == 0;
        wasPending_ = isPending();
    }
    ~FileSizeSignalBlock() {
        if (!blocked_) return;
        const int savedErrno = errno;  // the caller reports the write's own error
        if (!wasPending_ && isPending()) {
            const timespec now{};
            ::sigtimedwait(&signal_, nullptr, &now);
        }
        ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
        errno = savedErrno;
    }
    FileSizeSignalBlock(const FileSizeSignalBlock&) = delete;
    FileSizeSignalBlock& operator=(const FileSizeSignalBlock&) = delete;

private:
    static bool isPending() {
        sigset_t pending;
        return ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
    }

    sigset_t signal_{};
    sigset_t saved_{};
    bool blocked_ = false;
    bool wasPending_ = false;
};

constexpr std::string_view kOwnPrefix = ".qvp3-";
constexpr std::string_view kOwnSuffix = ".tmp";
constexpr std::size_t kUniqueChars = 6;  // the XXXXXX mkstemp fills in
// ".qvp3-" + label + "." + XXXXXX + ".tmp" within the longest file name.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxLabelBytes = kMaxNameBytes - kOwnPrefix.size() - 1 - kUniqueChars - kOwnSuffix.size();
// A maker that has not touched its file for this long, and holds no lock on
// it, is gone.
constexpr time_t kStaleSeconds = 60;
// Each attempt draws a new name; one fails only when a clean-up took the
// fresh file in the moment before it was locked.
constexpr int kCreateAttempts = 16;

bool isUnique(std::string_view chars) {
    return std::all_of(chars.begin(), chars.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// The label as it goes into a name: without a prefix of ours (a temporary
// file beside one of ours does not say so twice) and cut, on a character's
// boundary, to what the longest name leaves.
std::string nameLabel(std::string_view label) {
    while (label.substr(0, kOwnPrefix.size()) == kOwnPrefix) label.remove_prefix(kOwnPrefix.size());
    if (label.size() > kMaxLabelBytes) {
        std::size_t end = kMaxLabelBytes;
        while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80) --end;
        label = label.substr(0, end);
    }
    return std::string(label);
}

// ".qvp3-<label>.XXXXXX.tmp", the names createOwnTemporaryFile gives.
bool isOwnTemporaryName(std::string_view name) {
    if (name.size() < kOwnPrefix.size() + 1 + kUniqueChars + kOwnSuffix.size()) return false;
    if (name.substr(0, kOwnPrefix.size()) != kOwnPrefix) return false;
    if (name.substr(name.size() - kOwnSuffix.size()) != kOwnSuffix) return false;
    const std::string_view unique = name.substr(name.size() - kOwnSuffix.size() - kUniqueChars, kUniqueChars);
    return name[name.size() - kOwnSuffix.size() - kUniqueChars - 1] == '.' && isUnique(unique);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary files of makers that are gone from a folder: of our
// naming only, regular, of this user, untouched for a minute, and free of
// the lock every live maker holds until it is done. The lock is held while
// the name is checked once more and removed, so a file that took the name
// in between is not the one removed.
void removeStaleTemporaryFiles(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int dirFd = ::dirfd(dir);
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!isOwnTemporaryName(entry->d_name)) continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        struct stat named {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            now - st.st_mtime >= kStaleSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, named)) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace

int createOwnTemporaryFile(const std::filesystem::path& folder, std::string_view label, std::filesystem::path& path,
                           const std::filesystem::path& modeOf) {
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    removeStaleTemporaryFiles(dir);
    const std::string name = std::string(kOwnPrefix) + nameLabel(label) + "." +
                             std::string(kUniqueChars, 'X') + std::string(kOwnSuffix);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string pattern = (dir / name).string();
        const int fd = ::mkostemps(pattern.data(), static_cast<int>(kOwnSuffix.size()), O_CLOEXEC);
        if (fd < 0) return -1;
        // A clean-up elsewhere may have taken the file between its making and
        // the lock: then the name no longer leads to it, and another is drawn.
        // Where the file system has no locks, the age alone protects it.
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const bool lockless = !locked && errno != EWOULDBLOCK;
        struct stat own {};
        struct stat named {};
        const bool stillNamed =
            ::fstat(fd, &own) == 0 && ::lstat(pattern.c_str(), &named) == 0 && sameFile(own, named);
        if ((locked || lockless) && stillNamed) {
            if (!modeOf.empty()) {
                // mkstemp makes the file readable by its owner only; give it the
                // mode an ordinary new file would have, or the old file's mode
                // when it is replaced.
                ::fchmod(fd, static_cast<mode_t>(replacementFileMode(modeOf)));
            }
            path = pattern;
            return fd;
        }
        if (stillNamed) ::unlink(pattern.c_str());
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

unsigned replacementFileMode(const std::filesystem::path& modeOf) {
    struct stat old {};
    return ::stat(modeOf.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~currentUmask());
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : target_(std::move(target)) {}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

bool AtomicFileWriter::fail(const char* what) {
    error_ = std::string(what) + " '" + (tempPath_.empty() ? target_ : tempPath_).string() +
             "': " + std::strerror(errno);
    failed_ = true;
    return false;
}

bool AtomicFileWriter::open() {
    discard();
    failed_ = false;
    error_.clear();
    const auto folder = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    std::filesystem::path temp;
    fd_ = createOwnTemporaryFile(folder, target_.filename().string(), temp, target_);
    if (fd_ < 0) return fail("cannot create a temporary file beside");
    tempPath_ = std::move(temp);
    return true;
}

bool AtomicFileWriter::write(const void* data, std::size_t size) {
    if (fd_ < 0 || failed_) return false;
    const auto* bytes = static_cast<const char*>(data);
    const FileSizeSignalBlock noFileSizeSignal;
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool AtomicFileWriter::commit() {
    if (fd_ < 0 || failed_) return false;
    if (::fsync(fd_) != 0) return fail("cannot flush");
    // Renamed while still locked: until it has its place, a clean-up
    // elsewhere must see it held. The bytes are on the disk already, so the
    // close that follows has nothing left to fail on.
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0) return fail("cannot rename over the target");
    tempPath_.clear();
    ::close(fd_);
    fd_ = -1;
    return true;
}

void AtomicFileWriter::discard() {
    // Removed before the descriptor closes, so that the name is never there unlocked.
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string* error) {
    AtomicFileWriter writer(target);
    const bool ok = writer.open() && writer.write(bytes) && writer.commit();
    if (!ok && error) *error = writer.error();
    return ok;
}

}  // namespace platform
