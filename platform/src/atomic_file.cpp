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

constexpr std::string_view kTemporaryMark = ".tmp";
constexpr std::size_t kUniqueChars = 6;  // the XXXXXX mkstemp fills in
// A writer that has not touched its file for this long, and holds no lock on
// it, has been killed before it could commit or discard.
constexpr time_t kStaleSeconds = 60;

// ".<target>.tmpXXXXXX", the names open() gives its temporary files.
bool isTemporaryName(std::string_view name) {
    if (name.size() < 2 + kTemporaryMark.size() + kUniqueChars || name.front() != '.') return false;
    const std::string_view unique = name.substr(name.size() - kUniqueChars);
    if (!std::all_of(unique.begin(), unique.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return false;
    return name.substr(name.size() - kUniqueChars - kTemporaryMark.size(), kTemporaryMark.size()) == kTemporaryMark;
}

// Removes the temporary files of writers that are gone from a folder: of our
// naming, the user's own plain files, untouched for a minute, and free of
// the lock every live writer holds on its file until it commits or discards.
void removeStaleTemporaryFiles(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int dirFd = ::dirfd(dir);
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!isTemporaryName(name)) continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            now - st.st_mtime >= kStaleSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace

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
    removeStaleTemporaryFiles(folder);
    std::string pattern = (folder / ("." + target_.filename().string() + ".tmpXXXXXX")).string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) return fail("cannot create a temporary file beside");
    tempPath_ = pattern;
    // Held until the file is committed or discarded: a file that is left
    // without it belongs to a writer that is gone.
    ::flock(fd_, LOCK_EX);

    // mkstemp creates the file readable by its owner only; give it the mode an
    // ordinary new file would have, or the old file's mode when it is replaced.
    struct stat old {};
    mode_t mode = 0;
    if (::stat(target_.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode = 0666 & ~currentUmask();
    }
    ::fchmod(fd_, mode);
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
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail("cannot close");
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0) return fail("cannot rename over the target");
    tempPath_.clear();
    return true;
}

void AtomicFileWriter::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string* error) {
    AtomicFileWriter writer(target);
    const bool ok = writer.open() && writer.write(bytes) && writer.commit();
    if (!ok && error) *error = writer.error();
    return ok;
}

}  // namespace platform
