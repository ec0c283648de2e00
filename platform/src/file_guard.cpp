#include "platform/file_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxLockFileBytes = 8192;
// A holder may let go between our open and our flock: then we try again.
constexpr int kAttempts = 8;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string lockText(const fs::path& file) {
    return "host=" + hostName() + "\npid=" + std::to_string(::getpid()) + "\nfile=" + file.string() + "\n";
}

struct LockContent {
    LockHolder holder;
    std::string file;
};

LockContent readLockContent(int fd) {
    std::string text(kMaxLockFileBytes, '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    LockContent content;
    std::size_t at = 0;
    while (at < text.size()) {
        // The file's path is the last line and may hold anything but the line end.
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(at, end - at);
        at = end + 1;
        if (line.starts_with("host=")) {
            content.holder.host = std::string(line.substr(5));
        } else if (line.starts_with("pid=")) {
            long pid = 0;
            const std::string_view digits = line.substr(4);
            const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
            if (ec == std::errc{} && ptr == digits.data() + digits.size() && pid > 0) content.holder.pid = pid;
        } else if (line.starts_with("file=")) {
            content.file = std::string(line.substr(5));
        }
    }
    if (content.holder.pid == 0) content.holder.host.clear();  // says nothing usable
    return content;
}

bool processAlive(long pid) {
    if (pid <= 0 || pid > INT_MAX) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Whether a lock file may be taken: it is no lock of this file at all, or
// its holder no longer runs. A holder keeps its flock while it runs, so a
// flock we got says that one of this computer has ended, whatever process
// has its number now; only where flock is not to be had does the number decide.
bool takeable(const LockContent& content, const fs::path& file, bool flocked) {
    if (content.holder.host.empty() || content.file != file.string()) return true;
    if (content.holder.host != hostName()) return false;
    if (flocked || content.holder.pid == ::getpid()) return true;
    return !processAlive(content.holder.pid);
}

// The path the open file has now: it follows a folder that was renamed.
std::optional<fs::path> currentPathOf(int fd) {
    std::error_code ec;
    const fs::path link = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || link.empty() || link.string().ends_with(" (deleted)")) return std::nullopt;
    return link;
}

bool writeAll(int fd, const std::string& text) {
    if (::ftruncate(fd, 0) != 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

enum class Placed { Taken, NameTaken, Failed };

// Makes the lock file anew under a name of its own, locked and written, and
// puts it in lockFile's place: beside a lock file there, replacing it; else
// only where the name is still free. A file under the lock's name is thus
// never written through (it may be a link to a user's file). fd: the new
// file's, while it is held.
Placed placeFreshLockFile(const fs::path& file, const fs::path& lockFile, bool replace, int& fd, std::string& error) {
    static std::atomic<unsigned> counter{0};
    fs::path fresh;
    fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        fresh = lockFile;
        fresh += "." + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return Placed::Failed;
    }
    // A file system without flock leaves the named process to decide.
    ::flock(fd, LOCK_EX | LOCK_NB);
    int rc = -1;
    if (writeAll(fd, lockText(file))) {
        rc = replace ? ::rename(fresh.c_str(), lockFile.c_str())
                     : ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, lockFile.c_str(), RENAME_NOREPLACE);
        // File systems without RENAME_NOREPLACE: a hard link is refused as well where the name is taken.
        if (rc != 0 && !replace && errno == EINVAL) {
            rc = ::link(fresh.c_str(), lockFile.c_str());
            const int linkErrno = errno;
            if (rc == 0) ::unlink(fresh.c_str());
            errno = linkErrno;
        }
    }
    if (rc == 0) return Placed::Taken;
    const int why = errno;
    ::unlink(fresh.c_str());
    ::close(fd);
    fd = -1;
    if (why == EEXIST) return Placed::NameTaken;
    error = std::strerror(why);
    return Placed::Failed;
}

}  // namespace

std::optional<FileStamp> fileStampOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return stamp;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

fs::path FileLock::lockFileOf(const fs::path& file) {
    return file.parent_path() / ("." + file.filename().string() + ".lock");
}

FileLock::~FileLock() { release(); }

LockResult FileLock::acquire(const fs::path& file) {
    release();
    holder_ = {};
    error_.clear();
    const fs::path lockFile = lockFileOf(file);
    const auto take = [&](int fd) {
        fd_ = fd;
        file_ = file;
        lockFile_ = lockFile;
        return LockResult::Taken;
    };
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Only read: what stands under the name is never written.
        const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            if (errno != ENOENT) {
                error_ = std::strerror(errno);
                return LockResult::Unavailable;
            }
            int fresh = -1;
            const Placed placed = placeFreshLockFile(file, lockFile, false, fresh, error_);
            if (placed == Placed::Taken) return take(fresh);
            if (placed == Placed::Failed) return LockResult::Unavailable;
            continue;  // another made it meanwhile: look at theirs
        }
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink > 1) {
            // A folder, or a name that another file shares (a hard link to a
            // user's file): no lock can be made there without touching it.
            error_ = S_ISDIR(opened.st_mode) ? "a folder has its name" : "it is not a file of its own";
            ::close(fd);
            return LockResult::Unavailable;
        }
        const bool flocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!flocked && errno == EWOULDBLOCK) {
            holder_ = readLockContent(fd).holder;
            ::close(fd);
            return LockResult::Held;
        }
        // The holder may have removed the file after our open: then it is no
        // lock any more, and the one to take is whatever the name holds now.
        if (::lstat(lockFile.c_str(), &named) != 0 || !sameFile(opened, named)) {
            ::close(fd);
            continue;
        }
        const LockContent content = readLockContent(fd);
        if (!takeable(content, file, flocked)) {
            holder_ = content.holder;
            ::close(fd);
            return LockResult::Held;
        }
        // A fresh file replaces the one left behind; its flock, held until
        // then, keeps others from taking it at the same time.
        int fresh = -1;
        const Placed placed = placeFreshLockFile(file, lockFile, true, fresh, error_);
        ::close(fd);
        if (placed == Placed::Taken) return take(fresh);
        return LockResult::Unavailable;
    }
    error_ = "the lock file kept changing";
    return LockResult::Unavailable;
}

LockResult FileLock::moveTo(const fs::path& file) {
    if (fd_ < 0) return acquire(file);
    if (file == file_) return LockResult::Taken;
    const fs::path lockFile = lockFileOf(file);
    struct stat opened {}, named {};
    if (::fstat(fd_, &opened) == 0 && ::lstat(lockFile.c_str(), &named) == 0 && sameFile(opened, named)) {
        // The lock file came along: it names the new path from now on
        // (unless another name was linked to it since: that is not written).
        if (opened.st_nlink == 1) writeAll(fd_, lockText(file));
        file_ = file;
        lockFile_ = lockFile;
        return LockResult::Taken;
    }
    FileLock there;
    const LockResult result = there.acquire(file);
    if (result == LockResult::Held) {
        holder_ = there.holder_;
        return result;
    }
    release();
    if (result == LockResult::Unavailable) {
        error_ = there.error_;
        return result;
    }
    std::swap(fd_, there.fd_);
    file_ = std::move(there.file_);
    lockFile_ = std::move(there.lockFile_);
    return result;
}

void FileLock::release() {
    if (fd_ < 0) return;
    struct stat opened {}, named {};
    const fs::path where = currentPathOf(fd_).value_or(lockFile_);
    // Only our own file goes: never one a new holder made under the name.
    if (::fstat(fd_, &opened) == 0 && ::lstat(where.c_str(), &named) == 0 && sameFile(opened, named)) {
        ::unlink(where.c_str());
    }
    ::close(fd_);
    fd_ = -1;
    file_.clear();
    lockFile_.clear();
}

}  // namespace platform
