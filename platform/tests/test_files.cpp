/*
 * Tests the platform file layer as it behaves on this machine. It covers Windows-style wildcards
 * and name comparison, stored paths written with either separator, whether paths are inside a
 * folder or the same file, the documents folder found through XDG settings, temporary and scratch
 * files, FILETIME conversion, and copying and moving. Each test builds its files in a TempFolder
 * and checks them through readBytes, writeBytes and std::filesystem. ScopedEnv objects change
 * environment variables for one test and restore them in reverse order as they leave scope.
 * setMtime fixes a file's last write time so the time tests can expect exact numbers.
 */
#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/killed_work.h"
#include "platform_testing/temp_folder.h"

#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::TempFolder;
using testing::writeBytes;

// Sets only the modification time: the access time's timespec carries UTIME_OMIT, so that time
// stays as it was. On failure, ASSERT records a fatal failure and returns from this helper only;
// the calling test goes on.
void setMtime(const fs::path& path, time_t seconds, long nanoseconds) {
    // The first entry is the access time and the second the modification time. AT_FDCWD resolves
    // relative paths against the current directory, and flag 0 follows a final symlink.
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Sets or clears an environment variable for one test and puts it back after.
class ScopedEnv {
public:
    // Only the pointer name_ is kept, so the name must outlive the object; the tests pass
    // literals. The old value is copied into old_ before setenv runs, because setenv may
    // invalidate the pointer getenv returned.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        // A null value removes the variable, so a value inherited from the real environment cannot
        // leak into the test.
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Puts back the value seen at construction, or removes the variable if it had none. When two
    // objects name the same variable, the later one must end first to restore correctly.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Copying is deleted so that no two objects restore the same variable.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    // Empty when the variable was unset at construction, which tells "unset" apart from "set to
    // any text".
    std::optional<std::string> old_;
};

// --- names ---------------------------------------------------------------------------

TEST(Wildcard, MatchesLikeFindFirstFile) {
    // The rows fix the matching rules: case is ignored, "*.*" also matches names without a dot,
    // "a.*" matches "a" itself, "?" takes one whole multi-byte character, and "*" may match
    // nothing.
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.mid", "song.mid", true},
        {"*.mid", "SONG.MID", true},
        {"*.mid", ".mid", true},
        {"*.mid", "song.midi", false},
        {"*.mid", "song.mid.bak", false},
        {"*.mid", "mid", false},
        {"Profile?????.qvpprof", "Profile00001.qvpprof", true},
        {"Profile?????.qvpprof", "profile00042.QVPPROF", true},
        {"Profile?????.qvpprof", "Profile0001.qvpprof", false},
        {"Profile?????.qvpprof", "Profile000001.qvpprof", false},
        {"*.*", "song.mid", true},
        {"*.*", "README", true},  // names without a dot as well
        {"*.*", "a.b.c", true},
        {"a.*", "a", true},
        {"a.*", "ab", false},
        {"*", "anything at all", true},
        {"", "a", false},
        {"?", "\xC3\xA9", true},  // one character of two bytes
        {"?", "ab", false},
        {"*\xC3\x84*", "x\xC3\xA4y", true},  // Latin-1 letters without regard to case
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxcyyb", false},
        {"*_qvpcnv.wav", "Song_QVPCNV.WAV", true},
    };
    // The message names both the pattern and the name, so a failing row can be found in the table.
    for (const auto& c : cases) {
        EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    }
}

// The name has 20000 letters and the patterns have 12 or 13 "*a" steps. A matcher that retries
// every split point for each star would grow like a high power of 20000.
TEST(Wildcard, LongNameAgainstManyStarsFinishes) {
    // Exponential backtracking would never return on this pair.
    const std::string name(20000, 'a');
    // No "b" exists in the name, so every way of placing the stars fails; this is the worst case
    // for backtracking.
    EXPECT_FALSE(wildcardMatch("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
    // Thirteen a's fit easily into 20000, so this pattern matches.
    EXPECT_TRUE(wildcardMatch("*a*a*a*a*a*a*a*a*a*a*a*a*a", name));
}

// The case rules must agree with the wildcard test above, because both decide whether two file
// names are the same.
TEST(FileNameCompare, IgnoresCaseLikeWindows) {
    EXPECT_TRUE(fileNamesEqual("Song.MID", "song.mid"));
    EXPECT_TRUE(fileNamesEqual("\xC3\x84RIA.mid", "\xC3\xA4ria.MID"));  // ÄRIA / äria
    // Ignoring case does not fold accented letters to plain ones: a different letter stays
    // different.
    EXPECT_FALSE(fileNamesEqual("\xC3\x96lkanne", "olkanne"));           // Ö is not O
    // A trailing blank is part of the name and is not trimmed.
    EXPECT_FALSE(fileNamesEqual("a.mid", "a.mid "));
    // Containment also ignores case: "_QVPCNV" contains "_qvpcnv".
    EXPECT_TRUE(fileNameContains("Song_QVPCNV.mid", "_qvpcnv"));
    EXPECT_FALSE(fileNameContains("Song.mid", "_qvpcnv"));
}

// Five regular files, a folder, a broken link and a link to b.mid. Only regular files, including
// those reached through a link, may be listed, sorted without regard to case.
TEST(ListFiles, ReturnsMatchingRegularFilesSortedByName) {
    TempFolder tmp;
    for (const char* name : {"b.mid", "A.MID", "c.midi", "notes", "x_qvpcnv.mid"}) {
        writeBytes(tmp.path() / name, "x");
    }
    // A folder whose name matches "*.mid" must still be left out.
    fs::create_directory(tmp.path() / "dir.mid");
    // A link to nothing has no regular file behind it, so it is left out.
    fs::create_symlink(tmp.path() / "missing", tmp.path() / "broken.mid");
    // A link to a regular file counts as a file and is listed under its own name.
    fs::create_symlink(tmp.path() / "b.mid", tmp.path() / "link.mid");

    // Reduces the full paths to bare file names so the expected lists stay short.
    auto names = [](const std::vector<fs::path>& paths) {
        std::vector<std::string> out;
        for (const auto& p : paths) out.push_back(p.filename().string());
        return out;
    };
    // "A.MID" sorts before "b.mid" because the order ignores case; "c.midi" and "notes" do not
    // match.
    EXPECT_EQ(names(listFiles(tmp.path(), "*.mid")),
              (std::vector<std::string>{"A.MID", "b.mid", "link.mid", "x_qvpcnv.mid"}));
    // "*.*" also takes "notes", which has no dot, as the wildcard table requires.
    EXPECT_EQ(names(listFiles(tmp.path(), "*.*")),
              (std::vector<std::string>{"A.MID", "b.mid", "c.midi", "link.mid", "notes", "x_qvpcnv.mid"}));
    // Results are full paths: the folder joined with the name.
    EXPECT_EQ(listFiles(tmp.path(), "*.mid").front(), tmp.path() / "A.MID");
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(listFiles(tmp.path() / "no such folder", "*.*").empty());
}

// --- stored paths ----------------------------------------------------------------------

TEST(StoredPath, SplitsAtBothSeparators) {
    using Components = std::vector<std::string>;
    // Stored paths may come from either system. A drive stays as a component, the leading pair of
    // a share name is dropped, and doubled or trailing separators yield no empty component.
    const struct {
        const char* text;
        Components components;
    } cases[] = {
        {"C:\\Users\\x\\Music\\a.mid", {"C:", "Users", "x", "Music", "a.mid"}},
        {"\\\\server\\share\\x.xml", {"server", "share", "x.xml"}},
        {"C:/Users\\x/a.mid", {"C:", "Users", "x", "a.mid"}},
        {"/home/u/a.mid", {"home", "u", "a.mid"}},
        {"C:\\dir\\\\sub\\", {"C:", "dir", "sub"}},
        {"a.mid", {"a.mid"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitStoredPath(c.text), c.components) << c.text;
}

// The file name starts after the last separator of either kind, and the extension starts at the
// last dot within that name.
TEST(StoredPath, FileNameAndExtension) {
    const struct {
        const char* text;
        const char* name;
        const char* ext;
        const char* withoutExt;
    } cases[] = {
        {"C:\\Music\\a.mid", "a.mid", ".mid", "C:\\Music\\a"},
        {"/home/u/Song.v2.tvrx", "Song.v2.tvrx", ".tvrx", "/home/u/Song.v2"},
        {"C:\\P\\x/y.cnv", "y.cnv", ".cnv", "C:\\P\\x/y"},
        {"a.b\\c", "c", "", "a.b\\c"},  // the dot belongs to a folder
        {"a.b/c", "c", "", "a.b/c"},
        {".hidden", ".hidden", ".hidden", ""},  // as Windows sees it: all extension
        {"C:\\x\\.hidden", ".hidden", ".hidden", "C:\\x\\"},
        {"Op. 27 No 2", "Op. 27 No 2", "", "Op. 27 No 2"},  // a blank after the dot: no extension
        {"a.", "a.", ".", "a"},
        {"C:a.mid", "a.mid", ".mid", "C:a"},
        {"C:\\dir\\", "", "", "C:\\dir\\"},
        {"", "", "", ""},
    };
    // The three functions are checked on the same row, so the name, the extension and the
    // remainder stay consistent with each other.
    for (const auto& c : cases) {
        EXPECT_EQ(storedFileName(c.text), c.name) << c.text;
        EXPECT_EQ(storedExtension(c.text), c.ext) << c.text;
        // Removing the extension keeps the separators and folder as written, e.g. "C:\\x\\.hidden"
        // becomes "C:\\x\\".
        EXPECT_EQ(removeStoredExtension(c.text), c.withoutExt) << c.text;
    }
}

// Replacing swaps the extension after the last dot of the name. Where the name has none, the new
// extension is appended, even when a folder name contains a dot.
TEST(StoredPath, ReplacesOrAppendsExtension) {
    EXPECT_EQ(replaceStoredExtension("C:\\P\\qvx1a2.tmp", ".cnv"), "C:\\P\\qvx1a2.cnv");
    EXPECT_EQ(replaceStoredExtension("C:\\P.d\\x", ".tvrx"), "C:\\P.d\\x.tvrx");
    EXPECT_EQ(replaceStoredExtension("/p/song.wav", ".yyy"), "/p/song.yyy");
}

// On this machine a drive letter is just a first component, so a stored Windows path converts to a
// relative path with forward slashes.
TEST(StoredPath, ConvertsToAndFromPathsOfThisMachine) {
    const fs::path drive = fromStoredPath("C:\\Users\\x\\Music\\a.mid");
    EXPECT_EQ(drive, fs::path("C:/Users/x/Music/a.mid"));
    EXPECT_TRUE(drive.is_relative());
    EXPECT_EQ(drive.filename(), "a.mid");
    // A share name keeps its two leading slashes.
    EXPECT_EQ(fromStoredPath("\\\\srv\\share\\x.xml"), fs::path("//srv/share/x.xml"));
    EXPECT_EQ(fromStoredPath("C:/a\\b.mid"), fs::path("C:/a/b.mid"));

    const fs::path here = "/home/u/Documents/Choir/Song.tvrx";
    EXPECT_EQ(toStoredPath(here), "/home/u/Documents/Choir/Song.tvrx");
    // A path of this machine is stored unchanged, so converting it there and back gives the same
    // path.
    EXPECT_EQ(fromStoredPath(toStoredPath(here)), here);
}

// --- paths of this machine ------------------------------------------------------------

TEST(PathInside, ComparesWholeComponents) {
    // The folders and the link are built for real, because resolving the link needs them to exist.
    TempFolder tmp;
    const fs::path mass = tmp.path() / "Mass";
    fs::create_directories(mass / "sub");
    fs::create_directories(tmp.path() / "Mass Old");
    fs::create_directories(tmp.path() / "Massive");
    fs::create_directory_symlink(mass, tmp.path() / "link");

    const struct {
        fs::path child;
        fs::path folder;
        bool inside;
    } cases[] = {
        {mass / "x.mid", mass, true},
        {mass / "sub" / "deeper" / "x.mid", mass, true},  // need not exist
        {mass, mass, true},
        {mass / "x.mid", tmp.path() / "Mass/", true},
        {tmp.path() / "Mass Old" / "x.mid", mass, false},  // a prefix of the text only
        {tmp.path() / "Massive", mass, false},
        {mass / "sub" / ".." / "x.mid", mass, true},
        {mass / ".." / "Mass Old" / "x.mid", mass, false},
        {tmp.path() / "link" / "x.mid", mass, true},  // through a link
        {mass, mass / "sub", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPathInside(c.child, c.folder), c.inside) << c.child << " in " << c.folder;
    }
}

// A derived file must never be written over its source, under any of its names.
TEST(SameFile, KnowsAFileUnderEveryName) {
    // Paths that do not exist yet are compared by spelling once ".." is resolved, even through a
    // folder "sub" that is never made.
    TempFolder tmp;
    const fs::path score = tmp.path() / "score.xml";
    const fs::path other = tmp.path() / "other.xml";
    writeBytes(score, "<score/>");
    writeBytes(other, "<score/>");
    fs::create_symlink(score, tmp.path() / "link.xml");
    fs::create_hard_link(score, tmp.path() / "hard.xml");
    const struct {
        fs::path a;
        fs::path b;
        bool same;
    } cases[] = {
        {score, score, true},
        {score, tmp.path() / "." / "score.xml", true},
        {score, tmp.path() / "link.xml", true},
        {score, tmp.path() / "hard.xml", true},
        {score, other, false},  // same bytes, another file
        {tmp.path() / "new.mid", tmp.path() / "sub" / ".." / "new.mid", true},  // neither exists yet
        {tmp.path() / "new.mid", tmp.path() / "new2.mid", false},
        {score, fs::path(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSameFile(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// Depends on the test program's file being named platform_tests inside the returned folder.
TEST(ProgramFolder, IsTheFolderOfTheRunningProgram) {
    const fs::path folder = programFolder();
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_TRUE(fs::is_regular_file(folder / "platform_tests")) << folder;
}

// HOME and XDG_CONFIG_HOME point into the temp folder, and XDG_DOCUMENTS_DIR is removed so that
// only user-dirs.dirs decides. $HOME is expanded, blanks and comment lines are skipped, escaped
// quotes are kept, a later line wins, and a missing or empty value falls back to $HOME/Documents.
TEST(DocumentsFolder, FollowsXdgUserDirs) {
    TempFolder tmp;
    const fs::path home = tmp.path() / "home";
    const fs::path config = tmp.path() / "config";
    fs::create_directories(config);
    ScopedEnv homeEnv("HOME", home.c_str());
    ScopedEnv configEnv("XDG_CONFIG_HOME", config.c_str());
    // Null removes the variable for this test.
    ScopedEnv docsEnv("XDG_DOCUMENTS_DIR", nullptr);

    const struct {
        const char* userDirs;  // null: no user-dirs.dirs at all
        fs::path expected;
    } cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home / "Dokumente"},
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "  XDG_DOCUMENTS_DIR = \"/data/docs\"\n",
         "/data/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", home / "My \"Docs\""},
        {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", home / "B"},
        {"XDG_DOCUMENTS_DIR=$HOME/Bare # comment\n", home / "Bare"},
        {"XDG_DOCUMENTS_DIRX=\"/wrong\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", home / "Documents"},
        {"XDG_DOCUMENTS_DIR=\"\"\n", home / "Documents"},
        {nullptr, home / "Documents"},
    };
    for (const auto& c : cases) {
        // Removing the file first keeps one case's file from carrying into the next; fs::remove
        // returns false without throwing when the file is missing.
        fs::remove(config / "user-dirs.dirs");
        if (c.userDirs) writeBytes(config / "user-dirs.dirs", c.userDirs);
        EXPECT_EQ(documentsFolder(), c.expected) << (c.userDirs ? c.userDirs : "(no file)");
    }
}

// A relative XDG_CONFIG_HOME is ignored, so the file under $HOME/.config is read. A set
// XDG_DOCUMENTS_DIR comes before either file.
TEST(DocumentsFolder, EnvironmentWinsAndRelativeConfigHomeIsIgnored) {
    TempFolder tmp;
    const fs::path home = tmp.path() / "home";
    fs::create_directories(home / ".config");
    writeBytes(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/FromHomeConfig\"\n");
    ScopedEnv homeEnv("HOME", home.c_str());
    ScopedEnv configEnv("XDG_CONFIG_HOME", "relative/config");
    {
        // The inner scope ends this object first. That restores whatever the variable held before
        // the test, possibly a set value, so it is removed again below.
        ScopedEnv docsEnv("XDG_DOCUMENTS_DIR", "$HOME/FromEnv");
        EXPECT_EQ(documentsFolder(), home / "FromEnv");
    }
    // A second ScopedEnv on the same name ends after the inner one and leaves the variable as the
    // test found it.
    ScopedEnv docsEnv("XDG_DOCUMENTS_DIR", nullptr);
    EXPECT_EQ(documentsFolder(), home / "FromHomeConfig");
}

// Fifty names in a row, each created empty in the given folder, matching "qvp?*.tmp", no longer
// than "qvpffff.tmp" (11 characters) and never repeated.
TEST(TempFileName, NamesAreUniqueAndCreated) {
    TempFolder tmp;
    std::set<fs::path> seen;
    for (int i = 0; i < 50; ++i) {
        std::string error;
        const auto path = makeTempFileName(tmp.path(), "qvp3", &error);
        ASSERT_TRUE(path) << error;
        EXPECT_EQ(path->parent_path(), tmp.path());
        EXPECT_TRUE(wildcardMatch("qvp?*.tmp", path->filename().string())) << *path;
        EXPECT_LE(path->filename().string().size(), std::string("qvpffff.tmp").size()) << *path;
        EXPECT_TRUE(fs::is_regular_file(*path));
        EXPECT_EQ(fs::file_size(*path), 0u);
        EXPECT_TRUE(seen.insert(*path).second) << "name given twice: " << *path;
    }
}

// Both a missing folder and a plain file in the folder's place fail and fill the error text.
TEST(TempFileName, FolderThatCannotHoldItIsAnError) {
    TempFolder tmp;
    writeBytes(tmp.path() / "plain", "");
    for (const fs::path& folder : {tmp.path() / "missing", tmp.path() / "plain"}) {
        std::string error;
        EXPECT_FALSE(makeTempFileName(folder, "qvt", &error)) << folder;
        EXPECT_FALSE(error.empty());
    }
}

// A scratch file is one of the program's own temporary files, held while
// its object lives and removed with it. A writer that puts a file of its own
// in its place by rename leaves the name unheld, so that a clean-up beside it
// takes it once it waited a minute, until hold() takes it again.
TEST(ScopedTempFile, HeldWhileItLivesAndAgainAfterARenameOntoIt) {
    // Written::InPlace keeps the same file; ByRename swaps a new file in under the scratch name.
    // kept is whether the file survives the clean-up the nearby atomic write sets off.
    enum class Written { No, InPlace, ByRename };
    struct Case {
        const char* name;
        Written written;
        bool heldAgain;
        bool kept;
    };
    const Case cases[] = {
        {"as made", Written::No, false, true},
        {"written in place", Written::InPlace, true, true},
        {"replaced by a rename", Written::ByRename, false, false},
        {"replaced, then held again", Written::ByRename, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        fs::path path;
        {
            // The name starts with ".qvp3-qvp." in the given folder, and the file exists empty
            // right away.
            ScopedTempFile scratch(tmp.path(), "qvp");
            ASSERT_TRUE(scratch.made());
            path = scratch.path();
            EXPECT_EQ(path.parent_path(), tmp.path());
            EXPECT_TRUE(path.filename().string().starts_with(".qvp3-qvp.")) << path;
            EXPECT_EQ(fs::file_size(path), 0u);
            if (c.written == Written::InPlace) writeBytes(path, "rendered");
            if (c.written == Written::ByRename) {
                ASSERT_TRUE(writeFileAtomically(path, "rendered"));
            }
            if (c.heldAgain) {
                EXPECT_TRUE(scratch.hold());
            }
            // Dates the file back 120 seconds, past the minute a clean-up waits before taking an
            // unheld file.
            ASSERT_TRUE(testing::makeOlder(path, 120));
            // An atomic write into the same folder is what sets off the clean-up beside it.
            ASSERT_TRUE(writeFileAtomically(tmp.path() / "beside.wav", "beside"));
            // Only the row replaced by rename and not held again loses its file before the object
            // ends.
            EXPECT_EQ(fs::exists(path), c.kept);
        }
        // In every row, the name is gone once the object has ended.
        EXPECT_FALSE(fs::exists(path)) << "removed with its object";
        // The clean-up never takes the file the atomic write just made.
        EXPECT_EQ(readBytes(tmp.path() / "beside.wav"), "beside");
    }
}

// A held scratch file takes a target's place as a copy would replace it:
// with the target's mode (else a new file's rather than the scratch file's
// owner-only one), never over a folder or a read-only file, and never a
// file it no longer holds. Once moved, its object must not remove the name.
TEST(ScopedTempFile, MoveToReplacesTheTargetAsACopyWouldAndLetsTheFileGo) {
    // A new target gets the mode a new file would get; an existing target keeps its mode. A
    // read-only target, a folder, and a scratch name no longer held are refused.
    enum class Target { None, Mode0640, ReadOnly, Folder };
    struct Case {
        const char* name;
        Target target;
        bool replacedUnheld;  // a writer renamed its file onto it, not held again
        bool moved;
    };
    const Case cases[] = {
        {"new target", Target::None, false, true},
        {"target with its own mode", Target::Mode0640, false, true},
        {"read-only target", Target::ReadOnly, false, false},
        {"folder", Target::Folder, false, false},
        {"a file it does not hold", Target::None, true, false},
    };
    // umask can be read only by setting it; the next line restores it at once. For example, umask
    // 022 gives a new file 0666 & ~022 = 0644.
    const mode_t umaskNow = ::umask(022);
    ::umask(umaskNow);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const fs::path target = tmp.path() / "song_qvpcnv.mid";
        if (c.target == Target::Folder) {
            fs::create_directory(target);
        } else if (c.target != Target::None) {
            writeBytes(target, "earlier");
            // 0444 makes the target read-only; 0640 is a mode different from the new-file default,
            // so keeping it can be seen.
            fs::permissions(target, c.target == Target::ReadOnly ? fs::perms(0444) : fs::perms(0640));
        }
        fs::path scratchPath;
        {
            ScopedTempFile scratch(tmp.path(), "qvp");
            ASSERT_TRUE(scratch.made());
            scratchPath = scratch.path();
            // A rename onto the scratch name leaves it unheld, so moveTo must refuse it.
            if (c.replacedUnheld) {
                ASSERT_TRUE(writeFileAtomically(scratchPath, "rendered"));
            } else {
                writeBytes(scratchPath, "rendered");
            }
            std::string error;
            EXPECT_EQ(scratch.moveTo(target, &error), c.moved) << error;
            // After a move the scratch name is free; after a refusal the scratch file is still
            // there.
            EXPECT_EQ(fs::exists(scratchPath), !c.moved);
            if (!c.moved) {
                EXPECT_FALSE(error.empty());
            }
            // The freed name may be drawn by another maker before the object ends.
            if (c.moved) writeBytes(scratchPath, "another's");
        }
        // A name the object let go, then reused as here, must not be removed when the object ends.
        if (c.moved) {
            EXPECT_EQ(readBytes(scratchPath), "another's") << "a name it let go is not removed";
        } else {
            EXPECT_FALSE(fs::exists(scratchPath)) << "a scratch file that stayed goes with its object";
        }
        if (c.moved) {
            EXPECT_EQ(readBytes(target), "rendered") << "kept after its object ended";
            // Worked: with umask 022 a new target gets 0644, while the 0640 target keeps 0640.
            const mode_t expected = c.target == Target::Mode0640 ? 0640 : (0666 & ~umaskNow);
            EXPECT_EQ(fs::status(target).permissions(), fs::perms(expected));
        } else if (c.target == Target::ReadOnly) {
            EXPECT_EQ(readBytes(target), "earlier");
        } else if (c.target == Target::Folder) {
            EXPECT_TRUE(fs::is_directory(target));
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
    }
}

// --- file times --------------------------------------------------------------------

TEST(FileTime, ConvertsFromUnixTime) {
    // A FileTime counts 100-ns ticks from 1601-01-01. 0 s maps to 11644473600 s × 10^7; 946684800
    // s becomes (946684800 + 11644473600) × 10^7 = 125911584000000000. 123456789 ns adds 1234567
    // ticks, and the last 89 ns are dropped. Anything before 1601 gives 0.
    const struct {
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        FileTime expected;
    } cases[] = {
        {0, 0, 116444736000000000ull},            // 1970-01-01
        {946684800, 0, 125911584000000000ull},    // 2000-01-01
        {946684800, 123456789, 125911584001234567ull},  // below 100 ns is cut
        {-11644473600, 0, 0},                     // 1601-01-01
        {-11644473601, 0, 0},                     // before 1601: nothing earlier exists
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileTimeFromUnix(c.seconds, c.nanoseconds), c.expected) << c.seconds;
    }
}

// The round trip keeps the single odd tick of 133000000000000001. The day count is 946684800 s /
// 86400 = 10957 days between the two stored times.
TEST(FileTime, ConvertsToAndFromTimePoints) {
    using namespace std::chrono;
    EXPECT_EQ(fileTimeToTimePoint(116444736000000000ull), FileTimePoint(sys_days(1970y / 1 / 1)));
    EXPECT_EQ(fileTimeToTimePoint(0), FileTimePoint(sys_days(1601y / 1 / 1)));
    EXPECT_EQ(fileTimeFromTimePoint(FileTimePoint(sys_days(2000y / 1 / 1))), 125911584000000000ull);
    EXPECT_EQ(fileTimeFromTimePoint(FileTimePoint(sys_days(1600y / 12 / 31))), 0u);
    const FileTime ft = 133000000000000001ull;
    EXPECT_EQ(fileTimeFromTimePoint(fileTimeToTimePoint(ft)), ft);
    // Days between two stored times, as the update check counts them.
    EXPECT_EQ(duration_cast<days>(fileTimeToTimePoint(125911584000000000ull) -
                                  fileTimeToTimePoint(116444736000000000ull)).count(),
              10957);
}

// The last write time is read at full precision and cut to ticks as in ConvertsFromUnixTime, so
// 123456789 ns gives ...1234567. A missing file gives nullopt.
TEST(FileTime, ReadsTheLastWriteTimeOfAFile) {
    TempFolder tmp;
    const fs::path file = tmp.path() / "song.mid";
    writeBytes(file, "MThd");
    setMtime(file, 946684800, 123456789);
    EXPECT_EQ(fileTimeOf(file), std::optional<FileTime>(125911584001234567ull));
    EXPECT_EQ(fileTimeOf(tmp.path() / "missing.mid"), std::nullopt);
}

// --- copying and moving ----------------------------------------------------------------

TEST(CopyFile, CopiesContentAndLastWriteTime) {
    // 3 << 20 is 3 MiB, and "end" follows it so the tail lies past the block boundaries.
    TempFolder tmp;
    const fs::path from = tmp.path() / "a.mid";
    const fs::path to = tmp.path() / "b.mid";
    const std::string content(3 << 20, 'x');  // more than one copy block
    writeBytes(from, content + "end");
    // The source gets a known last write time, which the copy must carry over.
    setMtime(from, 946684800, 0);
    writeBytes(to, "old");

    std::string error;
    // With overwrite true, the existing "old" target is replaced.
    ASSERT_TRUE(copyFile(from, to, true, &error)) << error;
    EXPECT_EQ(readBytes(to), content + "end");
    EXPECT_EQ(fileTimeOf(to), fileTimeOf(from));
    // Only a.mid and b.mid remain: the copy leaves no temporary file of its own.
    EXPECT_EQ(listFiles(tmp.path(), "*").size(), 2u);  // no temporary file left behind
}

// Each refused copy must fill the error text and leave every existing file as it was.
TEST(CopyFile, RefusesAndKeepsTheTarget) {
    TempFolder tmp;
    const fs::path from = tmp.path() / "a.mid";
    const fs::path to = tmp.path() / "b.mid";
    const fs::path readOnly = tmp.path() / "ro.mid";
    writeBytes(from, "new");
    writeBytes(to, "old");
    writeBytes(readOnly, "old");
    // 0440 gives no write permission to anyone.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
    fs::create_directory(tmp.path() / "folder");

    const struct {
        fs::path from;
        fs::path to;
        bool overwrite;
    } cases[] = {
        {from, to, false},                          // the target exists
        {from, readOnly, true},                     // read-only, as Windows refuses it
        {from, tmp.path() / "folder", true},        // a folder is no file to replace
        {tmp.path() / "missing.mid", to, true},     // no source
        {tmp.path() / "folder", to, true},          // a folder is no file to copy
        {from, tmp.path() / "no dir" / "x.mid", true},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(copyFile(c.from, c.to, c.overwrite, &error)) << c.from << " -> " << c.to;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(readBytes(to), "old");
    EXPECT_EQ(readBytes(readOnly), "old");
    // from, to and ro.mid; the folder is not a regular file, so listFiles leaves it out.
    EXPECT_EQ(listFiles(tmp.path(), "*").size(), 3u);
}

// Without overwrite, an existing target is refused and both files stay untouched; with overwrite,
// the rename replaces it.
TEST(MoveFile, RenamesWithAndWithoutOverwrite) {
    TempFolder tmp;
    const fs::path from = tmp.path() / "x.convert";
    const fs::path to = tmp.path() / "x_qvpcnv.wav";
    writeBytes(from, "new");
    writeBytes(to, "old");

    std::string error;
    EXPECT_FALSE(moveFile(from, to, false, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readBytes(from), "new");
    EXPECT_EQ(readBytes(to), "old");

    ASSERT_TRUE(moveFile(from, to, true, &error)) << error;
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(readBytes(to), "new");

    // The source was moved away above, so this move has nothing to move.
    EXPECT_FALSE(moveFile(from, tmp.path() / "y.wav", true, &error));  // source gone
}

// A rename cannot cross devices, so the move must copy the file and remove the source. The test
// runs only where /dev/shm is writable and on a different st_dev than the temp folder.
TEST(MoveFile, CopiesAcrossFileSystems) {
    TempFolder tmp;
    const fs::path other = "/dev/shm";
    struct stat a {}, b {};
    if (::stat(tmp.path().c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        ::access(other.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "needs a writable /dev/shm on a file system other than " << tmp.path();
    }
    const fs::path from = tmp.path() / "a.wav";
    // The process id keeps concurrent test runs from colliding in the shared /dev/shm.
    const fs::path to = other / ("qvp3-move-test-" + std::to_string(::getpid()) + ".wav");
    writeBytes(from, "RIFF");
    setMtime(from, 946684800, 0);

    std::string error;
    const bool moved = moveFile(from, to, false, &error);
    // The result is read and the target removed before any assertion, so a failing ASSERT cannot
    // leave the file in /dev/shm.
    const auto content = readBytes(to);
    const auto time = fileTimeOf(to);
    fs::remove(to);
    ASSERT_TRUE(moved) << error;
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(content, "RIFF");
    // The copy across devices keeps the last write time: 946684800 s maps to 125911584000000000.
    EXPECT_EQ(time, std::optional<FileTime>(125911584000000000ull));
}

}  // namespace
}  // namespace platform
