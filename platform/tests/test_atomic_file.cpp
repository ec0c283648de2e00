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
#include "platform_testing/killed_work.h"
#include "platform_testing/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::makeOlder;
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

void makeOld(const fs::path& file) { ASSERT_TRUE(makeOlder(file, 120)) << file; }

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
    fs::create_symlink(live.temporaryPath().filename(), tmp.path() / ".qvp3-link.mid.LiNk01.tmp");

    ASSERT_TRUE(writeFileAtomically(tmp.path() / "next.mid", "next"));
    EXPECT_FALSE(fs::exists(killed)) << killed;
    EXPECT_TRUE(fs::exists(young)) << "touched within the minute";
    EXPECT_TRUE(fs::exists(live.temporaryPath())) << "its writer is still writing";
    for (const Kept& k : kept) EXPECT_EQ(readBytes(tmp.path() / k.name), "the user's") << k.name;
    EXPECT_TRUE(fs::is_symlink(tmp.path() / ".qvp3-link.mid.LiNk01.tmp"));
    ASSERT_TRUE(live.write("live") && live.commit());
    EXPECT_EQ(readBytes(tmp.path() / "live.mid"), "live");
}

// The clean-up beside a write removes only files of the program's own
// temporary naming. Whatever else lies there stays, however old and
// unlocked: the form these files had before (".<name>.tmpXXXXXX", which
// editors and other programs write too), names made like Windows temporary
// files, and names that come close to the program's own but are not of it.
TEST(AtomicFile, NoFileOfAnotherNameIsEverTakenForALeftover) {
    TempFolder tmp;
    const char* others[] = {
        ".song.mp3.tmpAbC123",          // the form other programs write beside their targets
        ".take.mid.tmpQwErTy",
        "qvp1a2b.tmp",                  // Windows-style temporary names
        "qvp3-song.mp3.AbC123.tmp",     // without the leading dot
        ".qvp3-song.mp3.AbC12-.tmp",    // not six letters or digits
        ".qvp3-song.mp3.AbC1234.tmp",
        ".qvp3-song.mp3AbC123.tmp",     // no dot before them
        ".qvp3-song.mp3.AbC123.tmpx",
        ".qvp3-song.mp3.AbC123",
        ".qvp3-.tmp",
    };
    for (const char* name : others) {
        writeBytes(tmp.path() / name, "another program's");
        makeOld(tmp.path() / name);
    }
    // Of the right form, but a folder: only files are removed.
    fs::create_directory(tmp.path() / ".qvp3-folder.AbC123.tmp");
    makeOld(tmp.path() / ".qvp3-folder.AbC123.tmp");

    ASSERT_TRUE(writeFileAtomically(tmp.path() / "song.mp3", "new"));
    for (const char* name : others) EXPECT_EQ(readBytes(tmp.path() / name), "another program's") << name;
    EXPECT_TRUE(fs::is_directory(tmp.path() / ".qvp3-folder.AbC123.tmp"));
    EXPECT_EQ(readBytes(tmp.path() / "song.mp3"), "new");
}

// A second instance of the program writing into the same folder keeps its
// file while it lives, however long it takes; once it is killed, the next
// write removes what it left.
TEST(AtomicFile, AnotherLiveProcessKeepsItsFileUntilItIsKilled) {
    TempFolder tmp;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    testing::ForkedChild other([&] {
        AtomicFileWriter out(tmp.path() / "other.wav");
        if (!out.open() || !out.write(std::string(1000, 'w'))) ::_exit(1);
        const std::string name = out.temporaryPath().string();
        if (::write(ends[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) ::_exit(1);
        ::close(ends[1]);
        for (;;) ::pause();
    });
    ::close(ends[1]);
    std::string name;
    char buffer[512];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    ::close(ends[0]);
    ASSERT_GT(n, 0);
    name.assign(buffer, static_cast<std::size_t>(n));
    const fs::path held = name;
    EXPECT_TRUE(held.filename().string().starts_with(".qvp3-")) << held;
    makeOld(held);

    ASSERT_TRUE(writeFileAtomically(tmp.path() / "mine.wav", "mine"));
    EXPECT_TRUE(fs::exists(held)) << "its writer is alive";
    other.kill();
    ASSERT_TRUE(writeFileAtomically(tmp.path() / "mine.wav", "mine again"));
    EXPECT_FALSE(fs::exists(held)) << "its writer was killed";
}

// A target whose name is as long as a name may be is still written: the
// temporary file's name is cut to fit, between two characters.
TEST(AtomicFile, ATargetOfTheLongestNameIsWritten) {
    TempFolder tmp;
    std::string umlauts;  // two bytes each, so that the cut would fall inside one
    for (int i = 0; i < 125; ++i) umlauts += "\xC3\xBC";
    for (const std::string& name : {std::string(251, 'a') + ".mp3", "a" + umlauts + ".mp3"}) {
        ASSERT_EQ(name.size(), 255u);
        AtomicFileWriter out(tmp.path() / name);
        ASSERT_TRUE(out.open()) << out.error();
        const std::string temp = out.temporaryPath().filename().string();
        EXPECT_TRUE(temp.starts_with(".qvp3-") && temp.ends_with(".tmp")) << temp;
        EXPECT_LE(temp.size(), 255u);
        // The byte before ".XXXXXX.tmp" ends a character.
        EXPECT_NE(static_cast<unsigned char>(temp[temp.size() - 12]), 0xC3u);
        ASSERT_TRUE(out.write("long") && out.commit()) << out.error();
        EXPECT_EQ(readBytes(tmp.path() / name), "long");
    }
    EXPECT_EQ(filesIn(tmp.path()).size(), 2u);
}

}  // namespace
}  // namespace platform
