// The move into the desktop's trash: the home trash of the test's own, and
// the rules that choose a volume's trash.
#include "scorecore/sc_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "platform_testing/temp_folder.h"

using namespace scorecore;
namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary, so contents compare byte for byte; a file that cannot be opened
// yields an empty string.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void touch(const fs::path& file, const std::string& text = "x") { std::ofstream(file, std::ios::binary) << text; }

// Uses symlink_status, so a dangling link counts as present where fs::exists would follow it and
// report false. The error_code overload turns a missing path into not_found instead of throwing.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// The effective uid in decimal, computed once; it names the per-user volume trash ".Trash-<uid>"
// and the user's folder inside a shared ".Trash".
const std::string& uid() {
    static const std::string text = std::to_string(::geteuid());
    return text;
}

// Every test trashes into a data folder of its own, never the user's.
class TrashTest : public ::testing::Test {
protected:
    // Saves any earlier XDG_DATA_HOME, then points it at the test's own "share" folder, so the
    // home trash resolves to the `trash` member below. It also makes the work folder that every
    // test trashes from.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
        ::setenv("XDG_DATA_HOME", (dir.path() / "share").c_str(), 1);
        fs::create_directories(work);
    }
    // Puts the earlier value back, or unsets the variable if there was none, so the redirect does
    // not leak into later tests.
    void TearDown() override {
        oldDataHome_ ? ::setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    }

    // Must stay declared before `work` and `trash`: members are initialised in declaration order,
    // and both of those paths are built from dir.path().
    platform::testing::TempFolder dir;
    fs::path work = dir.path() / "work";
    fs::path trash = dir.path() / "share" / "Trash";

private:
    // An empty optional means XDG_DATA_HOME was unset before SetUp.
    std::optional<std::string> oldDataHome_;
};

// All cases share one work folder and run in order, each checking both the moved item and its info
// file in the redirected home trash.
TEST_F(TrashTest, FilesFoldersAndLinksGoToTheHomeTrashWithTheirInformation) {
    struct Case {
        const char* name;
        const char* encoded;  // the name as the info file's Path ends
    };
    const Case cases[] = {
        {"old take.mid", "old%20take.mid"},
        {".hidden", ".hidden"},
        {"Grüße 50% #1.txt", "Gr%C3%BC%C3%9Fe%2050%25%20%231.txt"},
        {"drafts", "drafts"},        // a folder, with what it holds
        {"dangling", "dangling"},    // a link that leads nowhere: the link goes
    };
    fs::create_directories(work / "drafts" / "inner");
    touch(work / "drafts" / "inner" / "a.mid");
    fs::create_symlink(work / "nowhere", work / "dangling");
    // The whole info file must have exactly this form: the header, then Path, then a DeletionDate
    // to the second with no zone, each line ending in a newline.
    const std::regex infoForm(
        "\\[Trash Info\\]\nPath=(.*)\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only plain files are created here; the folder and the dangling link already exist.
        // Writing through the dangling link would create its target instead of keeping a link.
        if (!present(work / c.name)) touch(work / c.name);
        ASSERT_TRUE(scDeleteToRecycleBin(work / c.name));
        EXPECT_FALSE(present(work / c.name));
        EXPECT_TRUE(present(trash / "files" / c.name));
        std::smatch match;
        const std::string info = readText(trash / "info" / (std::string(c.name) + ".trashinfo"));
        ASSERT_TRUE(std::regex_match(info, match, infoForm)) << info;
        // The home trash keeps the absolute place.
        EXPECT_EQ(match[1].str(), fs::canonical(work).string() + "/" + c.encoded);
    }
    EXPECT_TRUE(fs::exists(trash / "files" / "drafts" / "inner" / "a.mid"));
    EXPECT_TRUE(fs::is_symlink(trash / "files" / "dangling"));
    // The home trash folder is made with mode 0700, owner only.
    EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Three items with the same name are trashed in turn. The second and third get a number inserted
// before the extension, and the first keeps its plain name.
TEST_F(TrashTest, ASecondItemOfTheSameNameGetsANameOfItsOwn) {
    for (const char* text : {"first", "second", "third"}) {
        touch(work / "take.mid", text);
        ASSERT_TRUE(scDeleteToRecycleBin(work / "take.mid"));
    }
    EXPECT_EQ(readText(trash / "files" / "take.mid"), "first");
    EXPECT_EQ(readText(trash / "files" / "take.2.mid"), "second");
    EXPECT_EQ(readText(trash / "files" / "take.3.mid"), "third");
    EXPECT_TRUE(fs::exists(trash / "info" / "take.3.mid.trashinfo"));
    // A stray info file without its item still holds its name.
    touch(trash / "info" / "solo.trashinfo");
    touch(work / "solo");
    ASSERT_TRUE(scDeleteToRecycleBin(work / "solo"));
    EXPECT_TRUE(fs::exists(trash / "files" / "solo.2"));
    EXPECT_FALSE(fs::exists(trash / "files" / "solo"));
}

TEST_F(TrashTest, WhatCannotGoStaysWhereItIs) {
    // kept.mid is trashed first so that the "already in the trash" case has a real target;
    // again.mid is used after the loop.
    touch(work / "kept.mid");
    ASSERT_TRUE(scDeleteToRecycleBin(work / "kept.mid"));
    touch(work / "again.mid");
    struct Case {
        const char* what;
        fs::path path;
    } const cases[] = {
        {"a file that is not there", work / "missing.mid"},
        {"the root", "/"},
        {"the trash itself", trash},
        {"what is in the trash already", trash / "files" / "kept.mid"},
        {"a folder that holds the trash", dir.path() / "share"},
        {"an empty name", ""},
    };
    // Every case must be refused, and the checks after the loop show nothing was moved by any of
    // them.
    for (const Case& c : cases) EXPECT_FALSE(scDeleteToRecycleBin(c.path)) << c.what;
    EXPECT_TRUE(fs::exists(trash / "files" / "kept.mid"));
    EXPECT_TRUE(fs::exists(work / "again.mid"));

    // A home trash that cannot be made: nothing moves, nothing is left behind.
    fs::remove_all(trash);
    // A regular file stands where the Trash folder should be, so it cannot be created. The call
    // must return false and leave the source in place.
    touch(trash);
    EXPECT_FALSE(scDeleteToRecycleBin(work / "again.mid"));
    EXPECT_TRUE(fs::exists(work / "again.mid"));
}

// Checks which trash scVolumeTrash picks for a volume top. It takes the shared ".Trash/<uid>" only
// when ".Trash" is a real folder with the sticky bit and the user's entry is not a link. Otherwise
// it takes ".Trash-<uid>", and it gives nullopt when that is itself a link or a file.
TEST_F(TrashTest, AVolumesTrashIsTheSharedOneOnlyWhereThatIsSafe) {
    const fs::path shared = work / ".Trash";
    const fs::path own = work / (".Trash-" + uid());
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"no shared trash: the user's own, made", [] {}, own},
        {"a shared trash with the sticky bit",
         [&] {
             fs::create_directory(shared);
             // all | sticky_bit is mode 1777, the only shared-trash form accepted here.
             fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
         },
         shared / uid()},
        {"a shared trash without the sticky bit", [&] { fs::create_directory(shared); }, own},
        {"a shared trash that is a link",
         [&] {
             fs::create_directory(work / "elsewhere");
             fs::permissions(work / "elsewhere", fs::perms::all | fs::perms::sticky_bit);
             fs::create_directory_symlink(work / "elsewhere", shared);
         },
         own},
        {"the user's place in the shared trash is a link",
         [&] {
             fs::create_directory(shared);
             fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
             fs::create_directory(work / "elsewhere");
             fs::create_directory_symlink(work / "elsewhere", shared / uid());
         },
         own},
        {"the user's own trash is a link",
         [&] {
             fs::create_directory(work / "elsewhere");
             fs::create_directory_symlink(work / "elsewhere", own);
         },
         std::nullopt},
        {"the user's own trash is a file", [&] { touch(own); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty work folder, so what one case prepares never affects the
        // next.
        fs::remove_all(work);
        fs::create_directories(work);
        c.prepare();
        const std::optional<fs::path> chosen = scVolumeTrash(work);
        EXPECT_EQ(chosen, c.expected);
        // Only a chosen trash is checked for its files and info folders and its 0700 mode.
        if (!chosen) continue;
        EXPECT_TRUE(fs::is_directory(*chosen / "files"));
        EXPECT_TRUE(fs::is_directory(*chosen / "info"));
        EXPECT_EQ(fs::status(*chosen).permissions() & fs::perms::all, fs::perms::owner_all);
        // The link target must stay untouched, so the trash is never created by following a link.
        EXPECT_FALSE(fs::exists(work / "elsewhere" / "files")) << "nothing made through a link";
    }
}

// A file on another volume than the home trash goes to that volume's trash,
// its place written relative to the volume's top. Shared memory is such a
// volume where the machine has it apart from the temporary folder.
TEST_F(TrashTest, AFileOnAnotherVolumeGoesToThatVolumesTrash) {
    // /dev/shm serves as a second volume. The test skips when it is missing, is on the same device
    // as the temporary folder, or is not writable.
    const fs::path volume = "/dev/shm";
    struct stat shm {}, home {};
    if (::stat(volume.c_str(), &shm) != 0 || ::stat(dir.path().c_str(), &home) != 0 || shm.st_dev == home.st_dev ||
        ::access(volume.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "no writable volume apart from the temporary folder";
    }
    // Only the generated folder name of this TempFolder is used, to make a folder on the other
    // volume that no other run shares.
    platform::testing::TempFolder tag;  // a name of this run's own
    const fs::path folder = volume / tag.path().filename();
    fs::create_directories(folder);
    const std::string name = "take " + uid() + ".mid";
    touch(folder / name);
    const fs::path ownTrash = volume / (".Trash-" + uid());
    // Recorded before the move, so cleanup removes only trash folders this run created.
    const bool hadTrash = present(volume / ".Trash") || present(ownTrash);
    const bool moved = scDeleteToRecycleBin(folder / name);
    const std::optional<fs::path> volumeTrash = scVolumeTrash(volume);
    std::string info;
    bool inTrash = false;
    // Cleanup runs before any ASSERT, so a failure does not leave files behind on the shared
    // volume.
    if (moved && volumeTrash) {
        info = readText(*volumeTrash / "info" / (name + ".trashinfo"));
        inTrash = fs::exists(*volumeTrash / "files" / name);
        std::error_code ec;
        fs::remove(*volumeTrash / "files" / name, ec);
        fs::remove(*volumeTrash / "info" / (name + ".trashinfo"), ec);
        // A trash this test made goes again, if nothing else came into it meanwhile.
        if (!hadTrash) {
            // fs::remove fails on a folder that is not empty and the error is ignored, so a trash
            // that others wrote into meanwhile stays.
            fs::remove(ownTrash / "files", ec);
            fs::remove(ownTrash / "info", ec);
            fs::remove(ownTrash, ec);
        }
    }
    fs::remove_all(folder);
    ASSERT_TRUE(moved);
    ASSERT_TRUE(volumeTrash);
    EXPECT_TRUE(inTrash);
    // In a volume trash, Path is relative to the volume top: the folder name, then the
    // percent-encoded file name, with no leading slash.
    EXPECT_NE(info.find("\nPath=" + tag.path().filename().string() + "/take%20" + uid() + ".mid\n"), std::string::npos)
        << info;
    EXPECT_FALSE(fs::exists(trash / "files" / name)) << "never the home trash across volumes";
}

}  // namespace
