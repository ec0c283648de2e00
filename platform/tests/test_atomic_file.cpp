#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/atomic_file.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::TempFolder;
using testing::writeBytes;

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
    return files;
}

// What the child of FileSizeLimitFailsTheWriteAndLeavesNoTemporaryFile reports.
enum ChildResult {
    kFailedCleanly = 0,
    kWriteSucceeded,
    kNoErrorText,
    kMaskChanged,
    kSignalLeftPending,
    kSetupFailed,
};

// Writes past the file size limit with SIGXFSZ at its default action, which
// kills the process; the child's exit status says what the write did.
int writePastTheLimitInChild(const fs::path& target, bool signalBlockedBefore) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        int status = -1;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return status;
    }
    sigset_t xfsz;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    rlimit limit{};
    if (std::signal(SIGXFSZ, SIG_DFL) == SIG_ERR ||
        ::pthread_sigmask(signalBlockedBefore ? SIG_BLOCK : SIG_UNBLOCK, &xfsz, nullptr) != 0 ||
        ::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::_exit(kSetupFailed);
    }
    limit.rlim_cur = 4096;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(kSetupFailed);

    std::string error;
    const bool written = writeFileAtomically(target, std::string(64 * 1024, 'n'), &error);

    sigset_t mask;
    sigset_t pending;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    ::sigpending(&pending);
    if (written) ::_exit(kWriteSucceeded);
    if (error.find(std::strerror(EFBIG)) == std::string::npos) ::_exit(kNoErrorText);
    if ((sigismember(&mask, SIGXFSZ) == 1) != signalBlockedBefore) ::_exit(kMaskChanged);
    if (sigismember(&pending, SIGXFSZ) == 1) ::_exit(kSignalLeftPending);
    ::_exit(kFailedCleanly);
}

// The size limit must fail the write, not end the process with the temporary
// file left behind; the calling thread's signal mask is given back as it was.
TEST(AtomicFile, FileSizeLimitFailsTheWriteAndLeavesNoTemporaryFile) {
    for (const bool blockedBefore : {false, true}) {
        SCOPED_TRACE(blockedBefore ? "SIGXFSZ blocked by the caller" : "SIGXFSZ at its default action");
        TempFolder tmp;
        const fs::path target = tmp.path() / "settings.ini";
        writeBytes(target, "old contents");

        const int status = writePastTheLimitInChild(target, blockedBefore);
        ASSERT_TRUE(WIFEXITED(status)) << "the writer died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), kFailedCleanly);
        EXPECT_EQ(readBytes(target), "old contents");
        EXPECT_EQ(filesIn(tmp.path()), std::vector<fs::path>{"settings.ini"});
    }
}

// A writer that is killed before it commits leaves its temporary file; the
// child reports the file's name through the pipe.
fs::path temporaryFileOfAKilledWriter(const fs::path& target) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        AtomicFileWriter out(target);
        if (!out.open() || !out.write(std::string(1000, 'm'))) ::_exit(1);
        const std::string name = out.temporaryPath().string();
        if (::write(ends[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) ::_exit(1);
        ::close(ends[1]);
        ::raise(SIGKILL);
    }
    ::close(ends[1]);
    std::string name;
    char buffer[256];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) name.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return name;
}

void makeOld(const fs::path& file) {
    const timespec times[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// The next write into a folder removes what killed writers left there, and
// nothing else: not a live writer's file, not one touched within the last
// minute, not a file of another name.
TEST(AtomicFile, TheNextWriteRemovesTemporaryFilesOfKilledWriters) {
    TempFolder tmp;
    const fs::path killed = temporaryFileOfAKilledWriter(tmp.path() / "take.mid");
    ASSERT_FALSE(killed.empty());
    ASSERT_TRUE(fs::exists(killed)) << "the killed writer left its file";
    makeOld(killed);
    const fs::path young = temporaryFileOfAKilledWriter(tmp.path() / "young.mid");
    ASSERT_TRUE(fs::exists(young));

    AtomicFileWriter live(tmp.path() / "live.mid");
    ASSERT_TRUE(live.open());
    makeOld(live.temporaryPath());
    struct Kept {
        const char* name;
    } kept[] = {{".take.mid.tmp"}, {"take.mid.tmpAbC123"}, {".take.mid.tmpAbC12-"}, {".tmpAbC123"}, {"take.mid"}};
    for (const Kept& k : kept) {
        writeBytes(tmp.path() / k.name, "the user's");
        makeOld(tmp.path() / k.name);
    }
    fs::create_symlink(live.temporaryPath().filename(), tmp.path() / ".link.mid.tmpLiNk01");

    ASSERT_TRUE(writeFileAtomically(tmp.path() / "next.mid", "next"));
    EXPECT_FALSE(fs::exists(killed)) << killed;
    EXPECT_TRUE(fs::exists(young)) << "touched within the minute";
    EXPECT_TRUE(fs::exists(live.temporaryPath())) << "its writer is still writing";
    for (const Kept& k : kept) EXPECT_EQ(readBytes(tmp.path() / k.name), "the user's") << k.name;
    EXPECT_TRUE(fs::is_symlink(tmp.path() / ".link.mid.tmpLiNk01"));
    ASSERT_TRUE(live.write("live") && live.commit());
    EXPECT_EQ(readBytes(tmp.path() / "live.mid"), "live");
}

}  // namespace
}  // namespace platform
