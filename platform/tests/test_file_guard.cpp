#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "platform/file_guard.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::TempFolder;
using testing::writeBytes;

std::string lockContent(const std::string& host, long pid, const fs::path& file) {
    return "host=" + host + "\npid=" + std::to_string(pid) + "\nfile=" + file.string() + "\n";
}

// The id of a process that has ended.
long endedPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Another program holding the lock of a file as the program does: its lock
// file, under flock, naming it. Runs until it is let go or killed.
class LockHoldingProcess {
public:
    explicit LockHoldingProcess(const fs::path& file) {
        // Everything the child needs is made before the fork: after it, only system calls.
        const std::string lockFile = FileLock::lockFileOf(file).string();
        const std::string head = "host=" + hostName() + "\npid=";
        const std::string tail = "\nfile=" + file.string() + "\n";
        int ready[2];
        int done[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(done), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Its end of the let-go pipe only: the parent's close is the signal.
            ::close(done[1]);
            ::close(ready[0]);
            const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            char digits[24];
            int n = 0;
            for (long p = ::getpid(); p > 0; p /= 10) digits[n++] = static_cast<char>('0' + p % 10);
            char pid[24];
            for (int i = 0; i < n; ++i) pid[i] = digits[n - 1 - i];
            if (::write(fd, head.data(), head.size()) < 0 || ::write(fd, pid, static_cast<std::size_t>(n)) < 0 ||
                ::write(fd, tail.data(), tail.size()) < 0 || ::write(ready[1], "x", 1) != 1)
                ::_exit(1);
            char c = 0;
            [[maybe_unused]] const ssize_t r = ::read(done[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        letGo_ = done[1];
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the child took the lock";
        ::close(ready[0]);
    }
    ~LockHoldingProcess() {
        if (pid_ > 0) {
            ::close(letGo_);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    LockHoldingProcess(const LockHoldingProcess&) = delete;
    LockHoldingProcess& operator=(const LockHoldingProcess&) = delete;

    long pid() const { return pid_; }
    // Ends as a killed program does: its lock file stays behind.
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(letGo_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int letGo_ = -1;
};

TEST(FileLock, WhatALockFileLeftThereMeans) {
    TempFolder tmp;
    const fs::path file = tmp.path() / "Song book.c-1";
    LockHoldingProcess alive(tmp.path() / "other.c-1");  // a running process that holds some other lock
    const long ended = endedPid();
    const struct Case {
        const char* what;
        std::string content;
        LockResult result;
        std::string holderHost;
        long holderPid;
    } cases[] = {
        {"none", "", LockResult::Taken, "", 0},
        {"a process that ended", lockContent(hostName(), ended, file), LockResult::Taken, "", 0},
        // Its flock is free: the holder ended, and a program started since has its number.
        {"a process that ended, whose number a running one has now", lockContent(hostName(), alive.pid(), file),
         LockResult::Taken, "", 0},
        {"another computer", lockContent("studio-pc", 4242, file), LockResult::Held, "studio-pc", 4242},
        {"a copy naming another file", lockContent(hostName(), alive.pid(), tmp.path() / "old" / "Song book.c-1"),
         LockResult::Taken, "", 0},
        {"nothing readable", "pid=x\n\n\x01", LockResult::Taken, "", 0},
    };
    for (const Case& c : cases) {
        const fs::path lockFile = FileLock::lockFileOf(file);
        if (!c.content.empty()) writeBytes(lockFile, c.content);
        FileLock lock;
        EXPECT_EQ(lock.acquire(file), c.result) << c.what;
        EXPECT_EQ(lock.held(), c.result == LockResult::Taken) << c.what;
        EXPECT_EQ(lock.holder().host, c.holderHost) << c.what;
        EXPECT_EQ(lock.holder().pid, c.holderPid) << c.what;
        if (c.result == LockResult::Taken) {
            EXPECT_EQ(readBytes(lockFile), lockContent(hostName(), ::getpid(), file)) << c.what;
            EXPECT_EQ(fs::hard_link_count(lockFile), 1u) << c.what;
            lock.release();
            EXPECT_FALSE(fs::exists(lockFile)) << c.what;
        } else {
            EXPECT_EQ(readBytes(lockFile), c.content) << c.what << ": a held lock is left as it is";
            fs::remove(lockFile);
        }
    }
    EXPECT_EQ(FileLock::lockFileOf(file), tmp.path() / ".Song book.c-1.lock");
}

TEST(FileLock, ALiveHolderKeepsItAndAKilledOneLetsGo) {
    TempFolder tmp;
    const fs::path file = tmp.path() / "p.c-1";
    LockHoldingProcess other(file);
    FileLock lock;
    ASSERT_EQ(lock.acquire(file), LockResult::Held);
    EXPECT_EQ(lock.holder().host, hostName());
    EXPECT_EQ(lock.holder().pid, other.pid());
    other.kill();
    ASSERT_TRUE(fs::exists(FileLock::lockFileOf(file))) << "a killed holder leaves its lock file";
    EXPECT_EQ(lock.acquire(file), LockResult::Taken);
}

TEST(FileLock, TwoHoldersInOneProcessAreTwoHolders) {
    TempFolder tmp;
    const fs::path file = tmp.path() / "p.c-1";
    FileLock first;
    FileLock second;
    ASSERT_EQ(first.acquire(file), LockResult::Taken);
    ASSERT_EQ(second.acquire(file), LockResult::Held) << "the flock tells them apart";
    EXPECT_EQ(second.holder().pid, ::getpid());
    first.release();
    EXPECT_EQ(second.acquire(file), LockResult::Taken);
    EXPECT_EQ(first.acquire(file), LockResult::Held);
}

TEST(FileLock, ReleaseRemovesOnlyItsOwnFile) {
    TempFolder tmp;
    const fs::path file = tmp.path() / "p.c-1";
    const fs::path lockFile = FileLock::lockFileOf(file);
    FileLock first;
    ASSERT_EQ(first.acquire(file), LockResult::Taken);
    // Someone removed the lock file and another holder made its own.
    fs::remove(lockFile);
    FileLock second;
    ASSERT_EQ(second.acquire(file), LockResult::Taken);
    first.release();
    EXPECT_TRUE(fs::exists(lockFile));
    EXPECT_EQ(readBytes(lockFile), lockContent(hostName(), ::getpid(), file));
    second.release();
    EXPECT_FALSE(fs::exists(lockFile));
}

TEST(FileLock, TheLockFollowsItsFile) {
    TempFolder tmp;
    const fs::path file = tmp.path() / "a" / "p.c-1";
    fs::create_directories(file.parent_path());
    FileLock lock;
    ASSERT_EQ(lock.acquire(file), LockResult::Taken);

    // The folder was renamed with everything in it: the lock came along.
    fs::rename(tmp.path() / "a", tmp.path() / "b");
    const fs::path moved = tmp.path() / "b" / "p.c-1";
    ASSERT_EQ(lock.moveTo(moved), LockResult::Taken);
    EXPECT_EQ(lock.file(), moved);
    EXPECT_EQ(readBytes(FileLock::lockFileOf(moved)), lockContent(hostName(), ::getpid(), moved));

    // Renamed in its folder: the lock is taken under the new name, the old one goes.
    const fs::path renamed = tmp.path() / "b" / "q.c-1";
    ASSERT_EQ(lock.moveTo(renamed), LockResult::Taken);
    EXPECT_FALSE(fs::exists(FileLock::lockFileOf(moved)));
    EXPECT_TRUE(fs::exists(FileLock::lockFileOf(renamed)));

    // Where another holds the new name's lock, the old lock stays held.
    const fs::path taken = tmp.path() / "b" / "r.c-1";
    LockHoldingProcess other(taken);
    EXPECT_EQ(lock.moveTo(taken), LockResult::Held);
    EXPECT_EQ(lock.holder().pid, other.pid());
    EXPECT_EQ(lock.file(), renamed);
    EXPECT_TRUE(fs::exists(FileLock::lockFileOf(renamed)));

    // A renamed folder whose lock file was then renamed too: released where it is.
    fs::rename(tmp.path() / "b", tmp.path() / "c");
    lock.release();
    EXPECT_FALSE(fs::exists(FileLock::lockFileOf(tmp.path() / "c" / "q.c-1")));
}

// Where the lock's name is taken by something else, or nothing can be made,
// there is no lock, and whatever stands there is left as it is: a link (soft
// or hard) to a user's file is never written through, whether it holds a
// lock's text or not.
TEST(FileLock, NoLockWhereNoFileCanBeMade) {
    TempFolder tmp;
    const fs::path file = tmp.path() / "p.c-1";
    const fs::path lockFile = FileLock::lockFileOf(file);
    const fs::path thesis = tmp.path() / "thesis.odt";
    const std::string dead = lockContent(hostName(), endedPid(), file);
    const struct Case {
        const char* what;
        std::function<void()> make;
        std::string thesisText;
    } cases[] = {
        {"a link", [&] { fs::create_symlink(thesis, lockFile); }, "chapter one"},
        {"a hard link", [&] { fs::create_hard_link(thesis, lockFile); }, "chapter one"},
        {"a hard link to a lock left behind", [&] { fs::create_hard_link(thesis, lockFile); }, dead},
        {"a folder", [&] { fs::create_directory(lockFile); }, "chapter one"},
    };
    for (const Case& c : cases) {
        writeBytes(thesis, c.thesisText);
        ::chmod(thesis.c_str(), 0640);
        c.make();
        FileLock lock;
        EXPECT_EQ(lock.acquire(file), LockResult::Unavailable) << c.what;
        EXPECT_FALSE(lock.held()) << c.what;
        EXPECT_FALSE(lock.error().empty()) << c.what;
        EXPECT_EQ(readBytes(thesis), c.thesisText) << c.what;
        EXPECT_EQ(fs::status(thesis).permissions(), static_cast<fs::perms>(0640)) << c.what;
        EXPECT_TRUE(fs::exists(fs::symlink_status(lockFile))) << c.what << " stays";
        fs::remove(lockFile);
        std::set<std::string> names;
        for (const auto& f : fs::directory_iterator(tmp.path())) names.insert(f.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>{"thesis.odt"}) << c.what << ": nothing left behind";
    }

    FileLock lock;
    EXPECT_EQ(lock.acquire(tmp.path() / "missing folder" / "p.c-1"), LockResult::Unavailable);
    EXPECT_FALSE(lock.error().empty());
    // A folder the user may read but not write.
    const fs::path readOnly = tmp.path() / "read only";
    fs::create_directory(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(readOnly.c_str(), W_OK) != 0) {  // not so for root
        EXPECT_EQ(lock.acquire(readOnly / "p.c-1"), LockResult::Unavailable);
        EXPECT_TRUE(fs::is_empty(readOnly));
    }
    fs::permissions(readOnly, fs::perms::owner_all);
}

TEST(FileStamp, TellsAChangedFileFromTheSameOne) {
    TempFolder tmp;
    const fs::path file = tmp.path() / "p.c-1";
    writeBytes(file, "[a]\r\nx=1\r\n");
    const std::optional<FileStamp> first = fileStampOf(file);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(fileStampOf(file), first) << "untouched";

    // Saved through a temporary file: same bytes, another file.
    writeBytes(tmp.path() / "p.tmp", "[a]\r\nx=1\r\n");
    fs::rename(tmp.path() / "p.tmp", file);
    const std::optional<FileStamp> replaced = fileStampOf(file);
    EXPECT_NE(replaced, first);

    // Written in place with as many bytes: its time tells.
    const timespec times[2] = {{0, UTIME_OMIT}, {1000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_NE(fileStampOf(file), replaced);
    EXPECT_FALSE(fileStampOf(tmp.path() / "none").has_value());
}

}  // namespace
}  // namespace platform
