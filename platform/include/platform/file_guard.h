// Guards of a file that more than one running program may change: a lock
// beside it, which tells a second program that the file is in use and by
// whom, and the stamp of the file on disk, which tells a writer that the file
// changed since it last read or wrote it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// A file as it lies on disk: which file it is (device and inode; a save
// through a temporary file makes a new one), its size and last-write time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// Following links; nothing when the file does not exist or cannot be examined.
std::optional<FileStamp> fileStampOf(const std::filesystem::path& file);

// Who holds a lock, as its lock file says: the computer's name and the
// process id. An empty host: the lock file says nothing readable.
struct LockHolder {
    std::string host;
    long pid = 0;
};

enum class LockResult {
    Taken,        // this object holds the lock
    Held,         // a running program holds it: holder() says which
    Unavailable,  // no lock file can be made there (a folder without write access, or
                  // its name taken by a folder, a link or a file that shares its name with another)
};

// The lock of one file: the hidden file ".<name>.lock" beside it, which names
// the computer, the process and the locked file, and which is kept under an
// exclusive flock while the lock is held, so that a holder that ends in any
// way lets go of it. The lock file is always made anew under a name of its
// own and renamed into place: a file under the lock's name is only ever read.
// A lock file left behind by a process of this computer (its flock free,
// whatever process has its number now) is taken over; so is a copy of one
// that names another file. Where flock is not to be had, a live process named
// by the lock file still counts as holding it; one of another computer always
// does, since it cannot be asked.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();  // release()
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock of file, letting go of the one held before.
    LockResult acquire(const std::filesystem::path& file);
    // The lock follows its file to a new path (a project renamed or moved):
    // a lock file that moved along with it is kept; otherwise the lock there
    // is taken and then the old one let go. Held leaves the old lock held.
    LockResult moveTo(const std::filesystem::path& file);
    // Removes the lock file, wherever it went, while it is still this one's.
    void release();

    bool held() const { return fd_ >= 0; }
    // The locked file; empty when none is held.
    const std::filesystem::path& file() const { return file_; }
    // Who holds the lock after acquire gave Held.
    const LockHolder& holder() const { return holder_; }
    // Why acquire gave Unavailable.
    const std::string& error() const { return error_; }

    // ".<name>.lock" in the folder of file.
    static std::filesystem::path lockFileOf(const std::filesystem::path& file);

private:
    int fd_ = -1;
    std::filesystem::path file_;
    std::filesystem::path lockFile_;
    LockHolder holder_;
    std::string error_;
};

// This computer's name, as lock files name it.
std::string hostName();

}  // namespace platform
