// The updater's run once it is started: it waits for the program to end,
// installs, starts the program again, and tells the user when the install
// cannot go on.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "string_table.h"
#include "uplift_install.h"

extern char** environ;

namespace infokit {
namespace {

using namespace std::chrono_literals;
using platform::testing::readBytes;
using platform::testing::writeBytes;

pid_t endedProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

class UpliftRun : public ::testing::Test {
protected:
    void SetUp() override {
        writeBytes(program_ / "qvp3", "#!/bin/sh\necho again > \"$(dirname \"$0\")/restarted\"\n");
        std::filesystem::permissions(program_ / "qvp3", std::filesystem::perms::owner_all);
        writeBytes(program_ / "data.txt", "old data");
        for (const char* name : {"uplift", "libinfokit.so", "infokitreg"}) writeBytes(update_ / name, name);
        writeBytes(update_ / "data.txt", "new data");
        call_.folder = update_;
        call_.hostPath = program_ / "qvp3";
        call_.language = 5;
    }
    int run(std::chrono::milliseconds limit) {
        return runUplift(call_, limit, [this](const std::string& line) { said_.push_back(line); },
                         [this](const std::string& message) { told_.push_back(message); });
    }
    bool restarted() {
        for (int i = 0; i < 400 && !std::filesystem::exists(program_ / "restarted"); ++i) std::this_thread::sleep_for(25ms);
        return std::filesystem::exists(program_ / "restarted");
    }

    platform::testing::TempFolder temp_;
    std::filesystem::path program_ = temp_.path() / "program";
    std::filesystem::path update_ = temp_.path() / "update";
    UpliftCall call_;
    std::vector<std::string> said_;
    std::vector<std::string> told_;
};

TEST_F(UpliftRun, InstallsAndStartsTheProgramAgainWithoutABox) {
    writeBytes(update_ / "uplift.ini", "[Uplift]\r\nAppName=Tavrena Orvendo\r\nVersion=3.0-58\r\nFileNum=1\r\nFile01=data.txt\r\n");
    call_.hostProcessId = endedProcess();
    EXPECT_EQ(run(5s), 0);
    EXPECT_TRUE(told_.empty());
    EXPECT_EQ(said_.back(), text(5, txt::kInstallComplete));
    EXPECT_TRUE(restarted());
    EXPECT_EQ(readBytes(program_ / "data.txt"), "new data");
}

// The program did not end (the user kept it open): nothing is replaced, the
// program is not started twice, and the user learns why.
TEST_F(UpliftRun, ProgramThatDoesNotEndIsToldToTheUser) {
    writeBytes(update_ / "uplift.ini", "[Uplift]\r\nAppName=Tavrena Orvendo\r\nVersion=3.0-58\r\nFileNum=1\r\nFile01=data.txt\r\n");
    call_.hostProcessId = ::getpid();
    EXPECT_EQ(run(300ms), 1);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0], formatText(5, txt::kFileInUse, {"qvp3"}) + "\n" + text(5, txt::kInstallIncomplete));
    EXPECT_EQ(readBytes(program_ / "data.txt"), "old data");
    EXPECT_FALSE(std::filesystem::exists(program_ / "restarted"));
}

// An install that fails on the way is told with its cause; the old program
// is started again.
TEST_F(UpliftRun, FailedInstallIsToldWithItsCause) {
    writeBytes(update_ / "uplift.ini", "[Uplift]\r\nAppName=Tavrena Orvendo\r\nVersion=3.0-58\r\nFileNum=1\r\nFile01=missing.txt\r\n");
    call_.hostProcessId = endedProcess();
    EXPECT_EQ(run(5s), 1);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0], formatText(5, txt::kCouldNotCopy, {"missing.txt"}) + "\n" + text(5, txt::kInstallIncomplete));
    EXPECT_TRUE(restarted());
    EXPECT_EQ(readBytes(program_ / "data.txt"), "old data");

    // The restore of a backup of a newer build is refused and told too.
    std::filesystem::remove(program_ / "restarted");
    writeBytes(update_ / "Tavrena-software-Backup.ini", "[Backup]\r\nVersion=3.0-58\r\n");
    call_.installedBuild = 57;
    told_.clear();
    EXPECT_EQ(run(5s), 1);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0], formatText(5, txt::kReactivating, {"qvp3"}) + "\n" + text(5, txt::kBackupNewer));
    EXPECT_TRUE(restarted());
}

// The updater installs only for the program it was installed with (or from
// that program's backup): one started for a program in another folder
// changes nothing there and starts nothing.
TEST_F(UpliftRun, UpdaterOfAnotherFolderRefusesToInstall) {
    writeBytes(update_ / "uplift.ini", "[Uplift]\r\nAppName=Tavrena Orvendo\r\nVersion=3.0-58\r\nFileNum=1\r\nFile01=data.txt\r\n");
    const std::string host = (program_ / "qvp3").string();
    const std::string pid = std::to_string(endedProcess());
    char* argv[] = {const_cast<char*>(INFOKIT_UPLIFT), const_cast<char*>("0"), const_cast<char*>(host.c_str()),
                    const_cast<char*>("0"), const_cast<char*>(pid.c_str()), const_cast<char*>("Software\\Qvp3"),
                    const_cast<char*>("5"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, update_.c_str());
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, INFOKIT_UPLIFT, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(readBytes(program_ / "data.txt"), "old data");
    EXPECT_FALSE(std::filesystem::exists(program_ / "restarted"));

    std::filesystem::create_directories(program_ / "-Backup-");
    EXPECT_TRUE(updaterBelongsTo(program_, program_ / "qvp3"));
    EXPECT_TRUE(updaterBelongsTo(program_ / "-Backup-", program_ / "qvp3"));
    EXPECT_FALSE(updaterBelongsTo(update_, program_ / "qvp3"));
}

}  // namespace
}  // namespace infokit
