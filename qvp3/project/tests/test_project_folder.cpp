#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "neighbour_doubles.h"
#include "platform/file_guard.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/text.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/own_trash.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/string_ids.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using platform::testing::OwnTrash;
using platform::testing::TempFolder;
using testing::FakeNeighbours;

// What the project's tests move to the trash goes to a trash of their own.
[[maybe_unused]] ::testing::Environment* const kOwnTrash = ::testing::AddGlobalTestEnvironment(new OwnTrash);

void touch(const fs::path& path, std::string_view content = "x") { platform::testing::writeBytes(path, content); }

ProjectEntry& addEntry(Project& project, const fs::path& filename, const fs::path& orig = {}, int durationMs = 0) {
    ProjectEntry entry;
    project.pipeline().cnvEntryInit(entry, project);
    entry.Filename = filename;
    entry.FilenameOrig = orig;
    entry.durationMs = durationMs;
    project.totalMs += durationMs;
    project.entries.push_back(std::move(entry));
    return project.entries.back();
}

std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        names.insert(item.path().lexically_relative(folder).generic_string());
    }
    return names;
}

TEST(ConvertedNames, NamesFollowTheSourceNameWithoutItsExtension) {
    struct Case {
        const char* filename;
        const char* midi;
        const char* wave;
    } cases[] = {
        {"/src/Song.tvrx", "Song_qvpcnv.mid", "Song_qvpcnv.wav"},
        {"C:\\Users\\x\\Op. 27 No 2.mid", "Op. 27 No 2_qvpcnv.mid", "Op. 27 No 2_qvpcnv.wav"},
        {"\\\\srv\\share\\Mix.MID", "Mix_qvpcnv.mid", "Mix_qvpcnv.wav"},
        {"/src/a.b.c.xml", "a.b.c_qvpcnv.mid", "a.b.c_qvpcnv.wav"},
        {"/src/README", "README_qvpcnv.mid", "README_qvpcnv.wav"},
        {"/src/Dotted. name", "Dotted. name_qvpcnv.mid", "Dotted. name_qvpcnv.wav"},
    };
    for (const Case& c : cases) {
        Project project;
        project.data.ProjectFolder = "/p/Proj";
        addEntry(project, c.filename);
        fs::path midi, wave;
        ASSERT_TRUE(prjConvertedMidiPath(project, 0, &midi)) << c.filename;
        ASSERT_TRUE(prjConvertedWavePath(project, 0, &wave)) << c.filename;
        EXPECT_EQ(midi, fs::path("/p/Proj") / c.midi);
        EXPECT_EQ(wave, fs::path("/p/Proj") / c.wave);
        EXPECT_TRUE(project.entries[0].convertedMidiPath.empty()) << "an out path leaves the entry alone";
        ASSERT_TRUE(prjConvertedMidiPath(project, 0, nullptr));
        ASSERT_TRUE(prjConvertedWavePath(project, 0, nullptr));
        EXPECT_EQ(project.entries[0].convertedMidiPath, midi);
        EXPECT_EQ(project.entries[0].convertedWavePath, wave);
    }
}

// Entries of one stem get converted files of their own: the first in the
// list keeps the plain name, each later one its whole name with the dot made
// "_", numbered where even that is taken. Every name still ends in the mark,
// so the clean-up takes them for the program's.
TEST(ConvertedNames, EntriesOfOneStemGetFilesOfTheirOwn) {
    struct Case {
        const char* filename;
        const char* stem;
    } const cases[] = {
        {"/src/song.mid", "song"},
        {"/src/song.tvr", "song_tvr"},
        {"/src/Song.tvrx", "Song_tvrx"},         // no regard to case
        {"/src/song_tvr.mid", "song_tvr_mid"},   // its plain name is another entry's already
        {"/other/song.tvr", "song_tvr_2"},       // the same name from another folder
        {"/src/other.mid", "other"},
        {"/src/song", "song_2"},                 // no extension to tell it apart
    };
    Project project;
    project.data.ProjectFolder = "/p/Proj";
    for (const Case& c : cases) addEntry(project, c.filename);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < project.fileNum(); ++i) {
            const Case& c = cases[i];
            fs::path midi, wave;
            ASSERT_TRUE(prjConvertedMidiPath(project, i, &midi)) << c.filename;
            ASSERT_TRUE(prjConvertedWavePath(project, i, &wave)) << c.filename;
            EXPECT_EQ(midi, fs::path("/p/Proj") / (std::string(c.stem) + "_qvpcnv.mid")) << c.filename;
            EXPECT_EQ(wave, fs::path("/p/Proj") / (std::string(c.stem) + "_qvpcnv.wav")) << c.filename;
            EXPECT_TRUE(prjIsConvertedFileName(midi.filename().string(), "mid", "Proj")) << midi;
        }
    }
}

// A file added ahead of one of its stem takes that one's converted name:
// the files under that name hold the other entry's music and go, so that the
// steps make the newcomer's own; the other entry's own name is free.
TEST(ConvertedNames, AFileAddedAheadOfOneOfItsStemNeverTakesItsMusic) {
    TempFolder dir;
    Project project;
    project.data.ProjectFolder = dir.path();
    addEntry(project, dir.path() / "a.mid");
    addEntry(project, dir.path() / "song.mid");
    for (const char* name : {"a_qvpcnv.mid", "a_qvpcnv.wav", "song_qvpcnv.mid", "song_qvpcnv.wav"}) {
        touch(dir.path() / name);
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(prjConvertedMidiPath(project, i, nullptr));
        ASSERT_TRUE(prjConvertedWavePath(project, i, nullptr));
    }
    project.convertedMidiCount = project.convertedWaveCount = 2;
    const ConvertedOwners owners = prjConvertedOwners(project);
    EXPECT_FALSE(prjDropReassignedConversions(project, owners)) << "the same list takes nothing";

    ProjectEntry added;
    added.Filename = dir.path() / "song.tvrx";
    project.entries.insert(project.entries.begin() + 1, std::move(added));
    EXPECT_TRUE(prjDropReassignedConversions(project, owners));
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"a_qvpcnv.mid", "a_qvpcnv.wav"}));
    EXPECT_TRUE(project.entries[1].convertedMidiPath.empty());
    EXPECT_TRUE(project.entries[1].convertedWavePath.empty());
    EXPECT_EQ(project.entries[0].convertedMidiPath, dir.path() / "a_qvpcnv.mid") << "the others keep theirs";
    EXPECT_EQ(project.convertedMidiCount, 0);
    EXPECT_EQ(project.convertedWaveCount, 0);
    fs::path moved;
    ASSERT_TRUE(prjConvertedMidiPath(project, 2, &moved));
    EXPECT_EQ(moved, dir.path() / "song_mid_qvpcnv.mid");
}

TEST(ConvertedNames, NoNameForAMissingEntrySourceOrFolder) {
    Project project;
    project.data.ProjectFolder = "/p/Proj";
    addEntry(project, "/src/a.mid");
    addEntry(project, "");
    fs::path out = "unchanged";
    for (int index : {2, -1, -5, 1}) {
        EXPECT_FALSE(prjConvertedMidiPath(project, index, &out)) << index;
        EXPECT_FALSE(prjConvertedWavePath(project, index, &out)) << index;
    }
    EXPECT_EQ(out, "unchanged");
    project.data.ProjectFolder.clear();
    EXPECT_FALSE(prjConvertedMidiPath(project, 0, &out));
    EXPECT_FALSE(prjConvertedMidiPath(project, 0, nullptr));
    EXPECT_TRUE(project.entries[0].convertedMidiPath.empty());
}

TEST(ConvertedNames, OlderNamesAreTitleAndFileNumber) {
    struct Case {
        const char* title;
        int number;
        const char* extension;
        std::optional<std::string> name;
    } cases[] = {
        {"Choir", 1, ".mid", "Choir01.mid"},
        {"Choir", 1, ".wav", "Choir01.wav"},
        {"Choir", 12, ".mid", "Choir12.mid"},
        {"Choir", 100, ".wav", "Choir100.wav"},
        {"", 3, ".mid", "03.mid"},
        {"..", 1, ".mid", "..01.mid"},  // a plain name, still in the folder
        {"a/b", 1, ".mid", std::nullopt},
        {"..\\up", 1, ".mid", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto path = prjLegacyConvertedName("/p/Proj", c.title, c.number, c.extension);
        ASSERT_EQ(path.has_value(), c.name.has_value()) << c.title;
        if (path) {
            EXPECT_EQ(*path, fs::path("/p/Proj") / *c.name);
        }
    }
}

TEST(ConvertedNames, LegacyFilesMoveToTheNewNamesWithoutOverwriting) {
    TempFolder dir;
    Project project;
    project.data.ProjectFolder = dir.path();
    project.data.ProjectTitle = "Choir";
    addEntry(project, dir.path() / "Intro.mid");
    addEntry(project, dir.path() / "Song.tvrx");
    // Entry 1 was read from section 3 (section 2 was skipped): its older files carry 03.
    touch(dir.path() / "Choir03.mid", "old midi");
    touch(dir.path() / "Choir03.wav", "old wave");
    touch(dir.path() / "Song_qvpcnv.wav", "present wave");
    touch(dir.path() / "Choir02.mid", "another entry's");
    EXPECT_TRUE(prjRenameLegacyConvertedFiles(project, 1, 3));
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"Choir02.mid", "Choir03.wav", "Song_qvpcnv.mid",
                                                          "Song_qvpcnv.wav"}));
    EXPECT_EQ(platform::testing::readBytes(dir.path() / "Song_qvpcnv.wav"), "present wave");
    EXPECT_TRUE(prjRenameLegacyConvertedFiles(project, 5, 1)) << "no entry, nothing to do";
}

TEST(Mp3Names, NumberTitleAndTheAddedFilesNameWithDotsReplaced) {
    const std::string longName(200, 'n');
    struct Case {
        const char* title;
        std::string filename;
        std::string orig;  // the MusicXML file a converted score was made from
        int index;
        std::string expected;
        std::string older;  // what earlier exports named it; empty: the same
    } cases[] = {
        {"Choir", "/p/Song.tvrx", "", 0, "01-Choir-Song_tvrx.mp3", ""},
        {"Mass", "/p/Song.tvrx", "", 9, "10-Mass-Song_tvrx.mp3", ""},
        {"Mass", "C:\\M\\v1.2.final.mid", "", 99, "100-Mass-v1_2_final_mid.mp3", ""},
        {"AC/DC\\Live", "/p/a.mid", "", 0, "01-AC_DC_Live-a_mid.mp3", ""},
        {"T", "/p/" + longName + ".mid", "", 0, "01-T-" + longName.substr(0, 129) + ".mp3", ""},
        // A MusicXML file by its own name, not the score the program made of it.
        {"Practice Set", "/p/43a-PianoStaff.xml.tvrx", "/p/43a-PianoStaff.xml", 0, "01-Practice Set-43a-PianoStaff_xml.mp3",
         "01-Practice Set-43a-PianoStaff_xml_tvrx.mp3"},
        {"T", "/p/Song.musicxml.tvrx", "C:\\In\\Song.musicxml", 1, "02-T-Song_musicxml.mp3", "02-T-Song_musicxml_tvrx.mp3"},
        // A converted score that lost its MusicXML name, and a converted file added as a source.
        {"T", "/p/Song.xml.tvrx", "", 0, "01-T-Song_xml.mp3", "01-T-Song_xml_tvrx.mp3"},
        {"T", "/p/Song_qvpcnv.mid", "", 0, "01-T-Song_mid.mp3", "01-T-Song_qvpcnv_mid.mp3"},
        // A user's name that merely looks like the program's is the user's.
        {"T", "/p/Notes.tvrx", "", 0, "01-T-Notes_tvrx.mp3", ""},
        {"T", "/p/_qvpcnv.mid", "", 0, "01-T-_qvpcnv_mid.mp3", ""},
    };
    for (const Case& c : cases) {
        Project project;
        project.mp3Folder = "/music/mp3";
        project.data.ProjectTitle = c.title;
        for (int i = 0; i <= c.index; ++i) addEntry(project, c.filename, c.orig);
        fs::path out;
        ASSERT_TRUE(prjMp3Path(project, c.index, out)) << c.expected;
        EXPECT_EQ(out, fs::path("/music/mp3") / c.expected);
        fs::path older;
        EXPECT_EQ(prjOlderMp3Path(project, c.index, older), !c.older.empty()) << c.expected;
        if (!c.older.empty()) {
            EXPECT_EQ(older, fs::path("/music/mp3") / c.older);
        }
    }
    Project project;
    addEntry(project, "/p/a.mid");
    fs::path out;
    EXPECT_FALSE(prjMp3Path(project, 0, out)) << "no MP3 folder";
    project.mp3Folder = "/music/mp3";
    EXPECT_FALSE(prjMp3Path(project, 1, out));
    EXPECT_FALSE(prjMp3Path(project, -1, out));
}

TEST(UniqueNames, FirstFreeNumberBeforeTheExtension) {
    struct Case {
        std::vector<const char*> present;
        const char* wanted;
        const char* expected;
    } cases[] = {
        {{}, "a.mid", "a.mid"},
        {{"a.mid"}, "a.mid", "a001.mid"},
        {{"a.mid", "a001.mid"}, "a.mid", "a002.mid"},
        {{"a.mid", "a002.mid"}, "a.mid", "a001.mid"},
        {{"noext"}, "noext", "noext001"},
        {{"x.tar.gz"}, "x.tar.gz", "x.tar001.gz"},
        {{"A.mid"}, "a.mid", "a.mid"},  // another name on this file system
    };
    for (const Case& c : cases) {
        TempFolder dir;
        for (const char* name : c.present) touch(dir.path() / name);
        const auto name = prjUniqueNumberedName(dir.path() / c.wanted);
        ASSERT_TRUE(name.has_value()) << c.wanted;
        EXPECT_EQ(*name, dir.path() / c.expected);
    }
    TempFolder dir;
    fs::create_symlink(dir.path() / "gone", dir.path() / "link.mid");  // a dangling link takes its name too
    EXPECT_EQ(prjUniqueNumberedName(dir.path() / "link.mid"), dir.path() / "link001.mid");
}

TEST(EntryLookup, FirstEntryWithTheSameFileNameWhateverItsFolder) {
    Project project;
    addEntry(project, "/music/a/Song.mid");
    addEntry(project, "C:\\Users\\old\\take.tvrx");
    addEntry(project, "/music/b/Song.mid");
    const struct {
        const char* path;
        int index;
    } cases[] = {
        {"/elsewhere/Song.mid", 0}, {"take.tvrx", 1}, {"/x/song.mid", -1}, {"/music/a", -1}, {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(prjFindEntryByFileName(project, c.path), c.index) << c.path;
    EXPECT_EQ(prjFindEntryByFileName(Project{}, "Song.mid"), -1);
}

TEST(ProjectFolder, PrepareRefusesTheProjectFolderAndFoldersInUse) {
    TempFolder dir;
    Project project;
    project.data.ProjectFolder = dir.path() / "Mass";
    fs::create_directories(dir.path() / "Mass");
    fs::create_directories(dir.path() / "Empty");
    touch(dir.path() / "Used" / "a.mid");
    touch(dir.path() / "plain file");
    struct Case {
        fs::path folder;
        int result;
        bool existsAfter;
    } cases[] = {
        {dir.path() / "Mass", kFolderIsProjectFolder, true},
        {dir.path() / "Mass/", kFolderIsProjectFolder, true},
        {dir.path() / "Empty" / ".." / "Mass", kFolderIsProjectFolder, true},
        {dir.path() / "Mass Old", kFolderOk, true},
        {dir.path() / "Empty", kFolderOk, true},
        {dir.path() / "Used", kFolderNotEmpty, true},
        {dir.path() / "New" / "Deep", kFolderOk, true},
        {dir.path() / "plain file", kFolderCannotCreate, true},
        {dir.path() / "plain file" / "below", kFolderCannotCreate, false},
        {fs::path(), kFolderCannotCreate, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prjPrepareFolder(project, &c.folder), c.result) << c.folder;
        if (!c.folder.empty()) {
            EXPECT_EQ(fs::exists(c.folder), c.existsAfter) << c.folder;
        }
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / "Empty")) << "an existing empty folder is used as it is";
    EXPECT_EQ(prjPrepareFolder(project, nullptr), kFolderIsProjectFolder);
}

TEST(ProjectFolder, CleanTitleNeverNamesAnotherPlace) {
    struct Case {
        const char* title;
        std::optional<std::string> clean;
    } cases[] = {
        {"Mass in B", "Mass in B"}, {"a|b*c?d", "abcd"}, {"AC/DC", "ACDC"},  {"..\\..\\etc", "....etc"},
        {"../x", "..x"},            {"v1.2", "v1.2"},    {".", std::nullopt}, {"..", std::nullopt},
        {"", std::nullopt},         {"|*?/\\", std::nullopt}, {"./", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(prjCleanTitle(c.title), c.clean) << c.title;
}

// Removing with file deletion, for entries inside and outside the project
// folder ".../Mass"; ".../Mass Old" is a neighbour, not a part of it.
TEST(EntryRemoval, DeletesOnlyTheProjectsCopiesAndConvertedScores) {
    struct Case {
        const char* filename;
        const char* orig;
        bool deleteFiles;
        std::set<std::string> left;
        const char* trashed = nullptr;  // the source, in the trash rather than deleted
    } cases[] = {
        {"Mass/a.mid", "", true, {}, "Mass/a.mid"},
        {"Mass Old/a.mid", "", true, {"Mass Old/a.mid"}},
        {"Mass/../Mass/a.mid", "", true, {}, "Mass/a.mid"},
        {"Mass/a.mid", "", false, {"Mass/a.mid"}},
        {"Mass/d.xml.tvrx", "Mass/d.xml", true, {}, "Mass/d.xml"},
        {"Mass/d.xml.tvrx", "Elsewhere/d.xml", true, {"Elsewhere/d.xml"}},
        {"Mass/../Mass/d.xml.tvrx", "Mass/d.xml", true, {}, "Mass/d.xml"},
        {"Mass/d.xml.tvrx", "Mass/d.xml", false, {"Mass/d.xml", "Mass/d.xml.tvrx"}},
        // Beside its source outside the folder, under the name the conversion
        // gives it, the converted score is the program's: it goes, the source stays.
        {"Elsewhere/c.xml.tvrx", "Elsewhere/c.xml", true, {"Elsewhere/c.xml"}},
        // Any other converted score outside the folder may be the user's: it stays.
        {"Elsewhere/c.tvrx", "Elsewhere/c.xml", true, {"Elsewhere/c.tvrx", "Elsewhere/c.xml"}},
        {"Elsewhere/c.xml.tvrx", "Elsewhere/old/c.xml", true, {"Elsewhere/c.xml.tvrx", "Elsewhere/old/c.xml"}},
        {"Elsewhere/x.tvrx", "Mass/x.xml", true, {"Elsewhere/x.tvrx"}},
        {"Mass Old/e.tvrx", "Mass Old/e.xml", true, {"Mass Old/e.tvrx", "Mass Old/e.xml"}},
        {"Mass/../Elsewhere/g.tvrx", "Mass/g.xml", true, {"Elsewhere/g.tvrx"}},
        {"Elsewhere/f.mid", "Elsewhere/f.xml", true, {"Elsewhere/f.mid", "Elsewhere/f.xml"}},  // no converted score
    };
    for (const Case& c : cases) {
        TempFolder dir;
        fs::create_directories(dir.path() / "Mass");
        Project project;
        project.data.ProjectFolder = dir.path() / "Mass";
        const fs::path filename = dir.path() / c.filename;
        const fs::path orig = *c.orig ? dir.path() / c.orig : fs::path();
        touch(filename);
        if (!orig.empty()) touch(orig);
        addEntry(project, filename, orig);
        ASSERT_TRUE(prjRemoveEntry(project, 0, c.deleteFiles));
        std::set<std::string> left;
        for (const std::string& name : filesIn(dir.path())) {
            if (fs::is_regular_file(dir.path() / name)) left.insert(name);
        }
        EXPECT_EQ(left, c.left) << c.filename << " / " << c.orig;
        if (c.trashed != nullptr) {
            EXPECT_TRUE(OwnTrash::holds(fs::canonical(dir.path()) / c.trashed)) << c.filename;
        }
        // The converted score is the program's own: deleted, not kept in the trash.
        EXPECT_FALSE(OwnTrash::holds(fs::canonical(dir.path()) / "Mass" / "d.xml.tvrx"));
        EXPECT_EQ(project.fileNum(), 0);
    }
}

// Both routes that delete a converted score, where a path names the project
// folder only by its spelling: "Mass/linked" is a link to a folder elsewhere.
TEST(EntryRemoval, AConvertedScoreReachedThroughALinkOutOfTheFolderStays) {
    enum class Route { Remove, RestoreSource, RestoreWithoutProject };
    struct Case {
        Route route;
        const char* filename;
        bool deleted;
    } cases[] = {
        {Route::Remove, "Mass/linked/s.xml.tvrx", false},
        {Route::Remove, "Mass/s.xml.tvrx", true},
        {Route::RestoreSource, "Mass/linked/s.xml.tvrx", false},
        {Route::RestoreSource, "Elsewhere/s.xml.tvrx", true},  // beside its source: the program's
        {Route::RestoreSource, "Mass/s.xml.tvrx", true},
        {Route::RestoreSource, "Mass/linked/../s.xml.tvrx", false},  // ".." of the link's target
        {Route::RestoreWithoutProject, "Mass/s.xml.tvrx", false},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        fs::create_directories(dir.path() / "Mass");
        fs::create_directories(dir.path() / "Elsewhere");
        fs::create_directory_symlink(dir.path() / "Elsewhere", dir.path() / "Mass" / "linked");
        touch(dir.path() / "Elsewhere" / "s.xml.tvrx");
        touch(dir.path() / "Mass" / "s.xml.tvrx");
        touch(dir.path() / "s.xml.tvrx");
        const fs::path filename = dir.path() / c.filename;
        const fs::path orig = dir.path() / "Elsewhere" / "s.xml";
        touch(orig);
        Project project;
        project.data.ProjectFolder = dir.path() / "Mass";
        ProjectEntry& entry = addEntry(project, filename, orig);
        if (c.route == Route::Remove) {
            ASSERT_TRUE(prjRemoveEntry(project, 0, true));
        } else {
            if (c.route == Route::RestoreWithoutProject) entry.project = nullptr;
            project.pipeline().cnvRestoreOriginalSource(entry);
            EXPECT_EQ(entry.Filename, orig);
            EXPECT_TRUE(entry.FilenameOrig.empty());
        }
        EXPECT_EQ(fs::exists(filename), !c.deleted) << c.filename << " route " << static_cast<int>(c.route);
        EXPECT_TRUE(fs::exists(orig)) << c.filename;
    }
}

TEST(EntryRemoval, ClosesTheGapAndKeepsTheCurrentEntry) {
    FakeNeighbours n;
    Project project(n.all());
    addEntry(project, "/p/a.mid", {}, 100);
    addEntry(project, "/p/b.mid", {}, 200);
    addEntry(project, "/p/c.mid", {}, 400);
    project.currentEntry = 2;
    ASSERT_TRUE(prjRemoveEntry(project, 1, false));
    ASSERT_EQ(project.fileNum(), 2);
    EXPECT_EQ(project.entries[0].Filename, "/p/a.mid");
    EXPECT_EQ(project.entries[1].Filename, "/p/c.mid");
    EXPECT_EQ(project.totalMs, 500);
    EXPECT_EQ(project.currentEntry, 1);
    for (const ProjectEntry& entry : project.entries) EXPECT_EQ(entry.project, &project);
    EXPECT_EQ(n.pipeline.calls, std::vector<std::string>{"free b.mid"});

    for (int bad : {2, -1, 99}) EXPECT_FALSE(prjRemoveEntry(project, bad, false)) << bad;
    EXPECT_EQ(project.fileNum(), 2);
    ASSERT_TRUE(prjRemoveEntry(project, 1, false));  // the current, last entry
    EXPECT_EQ(project.currentEntry, 0);
    ASSERT_TRUE(prjRemoveEntry(project, 0, false));
    EXPECT_EQ(project.currentEntry, -1);
    EXPECT_EQ(project.totalMs, 0);
    EXPECT_TRUE(prjRemoveEntry(project, 0, false)) << "no entries: nothing to do";
}

TEST(EntryRemoval, PurgeDeletesConvertedFilesAndResetsTheCounts) {
    TempFolder dir;
    FakeNeighbours n;
    Project project(n.all());
    project.data.ProjectFolder = dir.path();
    for (const char* name : {"a.mid", "b.mid", "a_qvpcnv.mid", "b_QVPCNV.WAV", "s_qvpcnv.qvpp", "take.wav",
                             "notes_qvpcnv.txt"}) {
        touch(dir.path() / name);
    }
    addEntry(project, dir.path() / "a.mid");
    addEntry(project, dir.path() / "b.mid");
    project.convertedMidiCount = 2;
    project.convertedWaveCount = 2;
    ASSERT_TRUE(prjRemoveEntryAndPurge(project, 0, true));
    EXPECT_EQ(project.fileNum(), 1);
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"b.mid", "notes_qvpcnv.txt", "take.wav"}));
    EXPECT_EQ(project.convertedMidiCount, 0);
    EXPECT_EQ(project.convertedWaveCount, 0);
    EXPECT_EQ(n.pages.calls, std::vector<std::string>{"empty list MDC"});

    project.convertedMidiCount = 1;
    ASSERT_TRUE(prjRemoveEntryAndPurge(project, -1, false));
    EXPECT_EQ(project.fileNum(), 1);
    EXPECT_EQ(project.convertedMidiCount, 0);
    EXPECT_FALSE(prjRemoveEntryAndPurge(project, 4, true));
    EXPECT_TRUE(fs::exists(dir.path() / "b.mid"));

    ASSERT_TRUE(prjRemoveEntry(project, 0, false));
    project.convertedMidiCount = 3;
    EXPECT_TRUE(prjRemoveEntryAndPurge(project, -1, true));
    EXPECT_EQ(project.convertedMidiCount, 3) << "a project without entries is left alone";
}

// The folder clean-up deletes only what the program made, whatever it is
// asked for: "*" once deleted every file of the folder.
TEST(EntryRemoval, TheFolderCleanUpNeverDeletesAFileOfTheUsers) {
    TempFolder dir;
    for (const char* name : {"a.mid", "notes.txt", ".hidden", "a_qvpcnv.mid", "a_qvpcnv.wav", "s_qvpcnv.qvpp"}) {
        touch(dir.path() / name);
    }
    BasicShell shell;
    EXPECT_TRUE(shell.appDeleteConvertedFiles("*", dir.path()));
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"a.mid", "notes.txt", ".hidden"}));
}

// Only converted scores ("<source>.xml.tvrx") that nothing uses any more go;
// every file the user may have put into the folder stays.
TEST(UnreferencedFiles, OnlyStaleConvertedScoresGo) {
    TempFolder dir;
    const fs::path folder = dir.path() / "Mass";
    Project project;
    project.data.ProjectFolder = folder;
    for (const char* name : {"mine.mid", "notes.xml", "own.tvrx", "x.wav", "c.TVR", "d.rmi", "e.zrv",
                             "a001.mid", "z_qvpcnv.mid", "Mass.c-1", "notes.txt", "sub/deep.xml.tvrx",
                             "gone.xml.tvrx", "Gone2.XML.TVRX", "gone.xml", "a.xml.tvrx", "a.xml",
                             "b.xml.tvrx", "b.xml", "moved.xml.tvrx", "kept.xml.tvrx", ".xml.tvrx",
                             "song.mid.tvrx"}) {
        touch(folder / name);
    }
    fs::create_directories(folder / "folder.xml.tvrx");
    touch(dir.path() / "user.xml.tvrx");
    fs::create_symlink(dir.path() / "user.xml.tvrx", folder / "link.xml.tvrx");
    addEntry(project, folder / ".." / "Mass" / "a.xml.tvrx", folder / "a.xml");  // another spelling
    addEntry(project, dir.path() / "Elsewhere" / "b.xml");                       // its source in use
    addEntry(project, "C:\\Users\\old\\Mass\\moved.xml.tvrx");                   // stale stored path
    addEntry(project, "/old/place/k.tvrx", "/old/place/kept.xml");               // its source in use
    touch(folder / "broken.xml.tvrx");  // an entry's file that did not open: the entry is kept, so is its file
    project.keptEntries.push_back(KeptEntry{
        .section = "Project File 05", .storedFile = "/old/place/broken.xml.tvrx", .places = {}, .sections = {}});

    EXPECT_TRUE(prjDeleteUnreferencedFiles(project));
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"mine.mid", "notes.xml", "own.tvrx", "x.wav", "c.TVR",
                                                      "d.rmi", "e.zrv", "a001.mid", "z_qvpcnv.mid", "Mass.c-1",
                                                      "notes.txt", "sub", "sub/deep.xml.tvrx", "gone.xml",
                                                      "a.xml.tvrx", "a.xml", "b.xml.tvrx", "b.xml",
                                                      "moved.xml.tvrx", "kept.xml.tvrx", ".xml.tvrx",
                                                      "song.mid.tvrx", "folder.xml.tvrx", "link.xml.tvrx",
                                                      "broken.xml.tvrx"}));
    EXPECT_TRUE(fs::exists(dir.path() / "user.xml.tvrx"));
    // Only their names say the program made them: they wait in the trash.
    for (const char* name : {"gone.xml.tvrx", "Gone2.XML.TVRX"}) {
        EXPECT_TRUE(OwnTrash::holds(fs::canonical(folder) / name)) << name;
    }

    Project noFolder;
    EXPECT_TRUE(prjDeleteUnreferencedFiles(noFolder));
}

// A project "Mass" below the projects root, one entry inside its folder and one outside.
struct ProjectOnDisk {
    TempFolder dir;
    FakeNeighbours n;
    Project project{n.all()};
    fs::path root = dir.path() / "Projects";
    fs::path folder = root / "Mass";
    fs::file_time_type sourceTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

    ProjectOnDisk() {
        n.shell.projectsRootFolder = root;
        touch(folder / "a.mid", "midi");
        fs::last_write_time(folder / "a.mid", sourceTime);
        touch(folder / "sub" / "take.wav");
        touch(dir.path() / "Elsewhere" / "b.mid");
        touch(folder / "Mass.c-1", "[zq1 Project File]\r\nProjectTitle=Mass\r\nNormalize=2\r\nFileNum=2\r\n"
                                   "ProjectBurnMP3Folder=" + (folder / "mp3").string() + "\r\n"
                                   "[Project File 01]\r\nFilename=" + (folder / "a.mid").string() + "\r\n"
                                   "[Project File 02]\r\nFilename=" + (dir.path() / "Elsewhere/b.mid").string() +
                                   "\r\n");
        project.data.ProjectFolder = folder;
        project.data.ProjectTitle = "Mass";
        project.data.ProjectDescription = "Easter";
        project.data.CDSpace = 4797;
        project.filePath = folder / "Mass.c-1";
        project.mp3Folder = folder / "mp3";
        addEntry(project, folder / "a.mid");
        addEntry(project, dir.path() / "Elsewhere" / "b.mid");
    }
    ProjectData copyOfData(int mode) {
        ProjectData record = project.data;
        record.ProjectDataMode = mode;
        return record;
    }
};

std::string iniValue(const fs::path& file, std::string_view section, std::string_view key) {
    platform::IniDocument document;
    EXPECT_EQ(document.load(file), platform::IniStatus::Ok) << file;
    return document.getString(section, key, "<missing>");
}

TEST(ProjectCopy, SaveAsCopiesTheFolderAndRewritesTheCopysFile) {
    ProjectOnDisk p;
    platform::FileLock openHere;  // the open project's lock is its own, not the copy's
    ASSERT_EQ(openHere.acquire(p.project.filePath), platform::LockResult::Taken);
    ProjectData record = p.copyOfData(ProjectData::kModeSaveAs);
    ASSERT_EQ(CopyProjectTo("Mass Old", p.project, record, "Mass II", 1), kFolderOk);
    const fs::path copy = p.root / "Mass Old";
    EXPECT_EQ(filesIn(copy), (std::set<std::string>{"a.mid", "sub", "sub/take.wav", "Mass II.c-1"}));
    EXPECT_EQ(fs::last_write_time(copy / "a.mid"), p.sourceTime) << "source times survive the copy";
    const fs::path file = copy / "Mass II.c-1";
    EXPECT_EQ(iniValue(file, "zq1 Project File", "ProjectTitle"), "Mass II");
    EXPECT_EQ(iniValue(file, "zq1 Project File", "ProjectFolder"), copy.string());
    EXPECT_EQ(iniValue(file, "zq1 Project File", "ProjectDescription"), "Easter");
    EXPECT_EQ(iniValue(file, "zq1 Project File", "CDSpace"), "4797");
    EXPECT_EQ(iniValue(file, "zq1 Project File", "Normalize"), "1");
    EXPECT_EQ(iniValue(file, "zq1 Project File", "ProjectBurnMP3Folder"), (copy / "mp3").string());
    EXPECT_EQ(iniValue(file, "Project File 01", "Filename"), (copy / "a.mid").string());
    EXPECT_EQ(iniValue(file, "Project File 02", "Filename"), (p.dir.path() / "Elsewhere/b.mid").string());
    EXPECT_EQ(record.ProjectFolder, copy);
    EXPECT_EQ(record.ProjectTitle, "Mass II");
    // The open project and its folder are as they were.
    EXPECT_EQ(p.project.filePath, p.folder / "Mass.c-1");
    EXPECT_EQ(p.project.entries[0].Filename, p.folder / "a.mid");
    EXPECT_EQ(filesIn(p.folder), (std::set<std::string>{"a.mid", "sub", "sub/take.wav", "Mass.c-1", ".Mass.c-1.lock"}));
    EXPECT_EQ(iniValue(p.folder / "Mass.c-1", "zq1 Project File", "ProjectTitle"), "Mass");
}

TEST(ProjectCopy, MoveCarriesTheOpenProjectAlong) {
    ProjectOnDisk p;
    ASSERT_EQ(CopyProjectTo("Moved", p.project, p.project.data, "Mass", 2), kFolderOk);
    const fs::path moved = p.root / "Moved";
    EXPECT_FALSE(fs::exists(p.folder));
    EXPECT_EQ(filesIn(moved), (std::set<std::string>{"a.mid", "sub", "sub/take.wav", "Mass.c-1"}));
    EXPECT_EQ(p.project.filePath, moved / "Mass.c-1");
    EXPECT_EQ(p.project.data.ProjectFolder, moved);
    EXPECT_EQ(p.project.entries[0].Filename, moved / "a.mid");
    EXPECT_EQ(p.project.entries[1].Filename, p.dir.path() / "Elsewhere" / "b.mid");
    EXPECT_EQ(p.project.mp3Folder, moved / "mp3");
    EXPECT_EQ(iniValue(moved / "Mass.c-1", "zq1 Project File", "ProjectBurnMP3Folder"), (moved / "mp3").string());
    EXPECT_EQ(p.n.shell.projectFolder, moved);
    EXPECT_EQ(p.n.shell.lastProject, moved / "Mass.c-1");
}

// A project folder that also holds a pipe, a link inside it and a relative
// link out of it to a file of the user's.
void addSpecialEntries(const ProjectOnDisk& p) {
    ASSERT_EQ(::mkfifo((p.folder / "pipe").c_str(), 0600), 0);
    fs::create_symlink("a.mid", p.folder / "inner");
    fs::create_symlink("../../../Elsewhere/b.mid", p.folder / "sub" / "outer");
    ASSERT_TRUE(fs::equivalent(p.folder / "sub" / "outer", p.dir.path() / "Elsewhere" / "b.mid"));
}

void expectLinksLeadWhereTheyLed(const fs::path& moved, const ProjectOnDisk& p) {
    EXPECT_EQ(fs::read_symlink(moved / "inner"), "a.mid") << "a link inside the folder moves with it";
    EXPECT_TRUE(fs::exists(moved / "sub" / "outer")) << fs::read_symlink(moved / "sub" / "outer");
    EXPECT_TRUE(fs::equivalent(moved / "sub" / "outer", p.dir.path() / "Elsewhere" / "b.mid"));
}

// On one file system the folder is renamed: everything in it comes along.
TEST(ProjectCopy, MoveTakesEverythingTheFolderHolds) {
    ProjectOnDisk p;
    addSpecialEntries(p);
    ASSERT_EQ(CopyProjectTo("Moved", p.project, p.project.data, "Mass", 2), kFolderOk);
    const fs::path moved = p.root / "Moved";
    EXPECT_FALSE(fs::exists(p.folder));
    EXPECT_EQ(fs::symlink_status(moved / "pipe").type(), fs::file_type::fifo);
    expectLinksLeadWhereTheyLed(moved, p);
    EXPECT_EQ(p.project.entries[0].Filename, moved / "a.mid");
}

// What a copy cannot take (a pipe) refuses the copy: the old folder stays
// whole and no half copy is left.
TEST(ProjectCopy, ACopyThatCannotTakeEverythingIsRefused) {
    ProjectOnDisk p;
    addSpecialEntries(p);
    const auto before = filesIn(p.folder);
    ProjectData record = p.copyOfData(ProjectData::kModeSaveAs);
    EXPECT_EQ(CopyProjectTo("Copy", p.project, record, "Mass", 2), kFolderCannotCreate);
    EXPECT_FALSE(fs::exists(p.root / "Copy"));
    EXPECT_EQ(filesIn(p.folder), before);
    EXPECT_EQ(record.ProjectFolder, p.folder);
}

// Onto another file system the folder is copied: a move that cannot take
// everything is refused before the old folder goes; one that can is whole.
TEST(ProjectCopy, MoveToAnotherFileSystemCopiesEverythingOrNothing) {
    ProjectOnDisk p;
    struct stat here {}, there {};
    const fs::path otherFs = "/dev/shm";
    if (::stat(otherFs.c_str(), &there) != 0 || ::stat(p.dir.path().c_str(), &here) != 0 ||
        here.st_dev == there.st_dev || ::access(otherFs.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system at " << otherFs;
    }
    addSpecialEntries(p);
    const fs::path target = otherFs / ("qvp3-moved-" + std::to_string(::getpid()));
    const auto before = filesIn(p.folder);
    EXPECT_EQ(CopyProjectTo(target.string(), p.project, p.project.data, "Mass", 2), kFolderCannotCreate);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(filesIn(p.folder), before);
    EXPECT_EQ(fs::symlink_status(p.folder / "pipe").type(), fs::file_type::fifo);
    EXPECT_EQ(p.project.data.ProjectFolder, p.folder);

    fs::remove(p.folder / "pipe");
    const fs::path oldFolder = fs::canonical(p.folder);
    ASSERT_EQ(CopyProjectTo(target.string(), p.project, p.project.data, "Mass", 2), kFolderOk);
    EXPECT_FALSE(fs::exists(p.folder));
    EXPECT_TRUE(OwnTrash::holds(oldFolder)) << "the old folder, with the user's files, waits in the trash";
    expectLinksLeadWhereTheyLed(target, p);
    EXPECT_EQ(platform::testing::readBytes(target / "a.mid"), "midi");
    EXPECT_EQ(p.project.filePath, target / "Mass.c-1");
    std::error_code ec;
    fs::remove_all(target, ec);
}

// After a move (mode 0) or a copy (mode 2) every link of the folder leads
// where it led, whatever its text: into the project (to its own file, moved or
// copied along, even when the text climbs out and comes back in by the
// folder's old name or names it absolutely), or out of it (to the same place).
TEST(ProjectCopy, EveryLinkLeadsWhereItLedAfterAMoveOrACopy) {
    struct Link {
        const char* at;
        const char* what;
        bool inside;         // leads into the project: to its own file, else to the same outside place
        const char* target;  // relative to the new folder when inside, else to the projects root
        std::string text;    // as written into the old folder ("@" stands for the old folder)
    };
    const Link links[] = {
        {"by old name", "climbs out and back in by the folder's old name", true, "thesis.odt", "../Mass/thesis.odt"},
        {"sub/by old name", "the same from a subfolder", true, "thesis.odt", "../../Mass/sub/../thesis.odt"},
        {"absolute", "names the old folder absolutely", true, "thesis.odt", "@/thesis.odt"},
        {"plain", "stays inside", true, "thesis.odt", "thesis.odt"},
        {"sub/up", "stays inside from a subfolder", true, "thesis.odt", "../thesis.odt"},
        {"sub/home", "the folder itself", true, ".", ".."},
        {"outside", "out to the same place", false, "outside.txt", "../outside.txt"},
        {"gone", "out, leading nowhere", false, "gone.txt", "../gone.txt"},
    };
    for (const int mode : {ProjectData::kModeEdit, ProjectData::kModeSaveAs}) {
        SCOPED_TRACE(mode == ProjectData::kModeEdit ? "move" : "copy");
        ProjectOnDisk p;
        touch(p.folder / "thesis.odt", "thesis");
        touch(p.root / "outside.txt", "outside");
        for (const Link& link : links) {
            const std::string text = link.text.starts_with("@") ? p.folder.string() + link.text.substr(1) : link.text;
            fs::create_symlink(text, p.folder / link.at);
        }
        ProjectData record = p.copyOfData(mode);
        ASSERT_EQ(CopyProjectTo("Moved", p.project, record, "Mass", 2), kFolderOk);
        const fs::path moved = p.root / "Moved";
        EXPECT_EQ(fs::exists(p.folder), mode == ProjectData::kModeSaveAs);
        for (const Link& link : links) {
            SCOPED_TRACE(link.what);
            const fs::path at = moved / link.at;
            const fs::path text = fs::read_symlink(at);
            const fs::path expected = link.inside ? (moved / link.target).lexically_normal() : p.root / link.target;
            EXPECT_EQ(fs::weakly_canonical(at.parent_path() / text), fs::weakly_canonical(expected)) << text;
            // A relative text stays relative, so that the project can move again.
            if (link.inside) {
                EXPECT_EQ(text.is_absolute(), link.text.starts_with("@")) << text;
            }
        }
        EXPECT_EQ(platform::testing::readBytes(moved / "by old name"), "thesis");
        if (mode == ProjectData::kModeSaveAs) {
            // The old project's links are as they were.
            EXPECT_EQ(fs::read_symlink(p.folder / "by old name"), "../Mass/thesis.odt");
            touch(p.folder / "thesis.odt", "the old project's own");
            EXPECT_EQ(platform::testing::readBytes(moved / "by old name"), "thesis")
                << "the copy leads to its own file";
        }
    }
}

TEST(ProjectCopy, RenameInTheSameFolderNeverReplacesAnotherFile) {
    ProjectOnDisk p;
    ASSERT_EQ(CopyProjectTo(p.folder.string(), p.project, p.project.data, "Requiem", 2), kFolderOk);
    EXPECT_EQ(p.project.filePath, p.folder / "Requiem.c-1");
    EXPECT_TRUE(fs::exists(p.folder / "Requiem.c-1"));
    EXPECT_FALSE(fs::exists(p.folder / "Mass.c-1"));
    EXPECT_EQ(p.project.data.ProjectTitle, "Requiem");

    touch(p.folder / "Other.c-1", "another project");
    EXPECT_EQ(CopyProjectTo("Mass", p.project, p.project.data, "Other", 2), kFolderCannotCreate);
    EXPECT_TRUE(fs::exists(p.folder / "Requiem.c-1"));
    EXPECT_EQ(platform::testing::readBytes(p.folder / "Other.c-1"), "another project");
    EXPECT_EQ(p.project.filePath, p.folder / "Requiem.c-1");
}

TEST(ProjectCopy, ACopyThatCannotBeFinishedIsTakenAwayAgain) {
    for (const int mode : {ProjectData::kModeSaveAs, ProjectData::kModeEdit}) {
        ProjectOnDisk p;
        touch(p.folder / "Other.c-1", "another project");
        ProjectData record = p.copyOfData(mode);
        EXPECT_EQ(CopyProjectTo("Copy", p.project, record, "Other", 2), kFolderCannotCreate) << mode;
        EXPECT_FALSE(fs::exists(p.root / "Copy"));
        EXPECT_EQ(filesIn(p.folder), (std::set<std::string>{"a.mid", "sub", "sub/take.wav", "Mass.c-1", "Other.c-1"}));
        EXPECT_EQ(record.ProjectFolder, p.folder);
        EXPECT_EQ(p.project.filePath, p.folder / "Mass.c-1");
        EXPECT_EQ(p.project.entries[0].Filename, p.folder / "a.mid");
        EXPECT_TRUE(p.n.shell.projectFolder.empty());
    }
}

// The links of a folder: where each stands and its text.
std::map<std::string, std::string> linksIn(const fs::path& folder) {
    std::map<std::string, std::string> links;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_symlink()) links[item.path().lexically_relative(folder).string()] = fs::read_symlink(item).string();
    }
    return links;
}

// A move that fails once the folder is in its new place (the project file
// cannot take its new name there) puts the folder back with every link as
// it was: one naming the project's own file absolutely leads there again.
TEST(ProjectCopy, AMoveThatCannotBeFinishedLeavesEveryLinkAsItWas) {
    ProjectOnDisk p;
    touch(p.folder / "thesis.odt", "thesis");
    touch(p.folder / "Other.c-1", "another project");
    fs::create_symlink(p.folder / "thesis.odt", p.folder / "absolute");
    fs::create_symlink("../Mass/thesis.odt", p.folder / "sub" / "by old name");
    const auto links = linksIn(p.folder);
    const auto files = filesIn(p.folder);
    ProjectData record = p.copyOfData(ProjectData::kModeEdit);
    EXPECT_EQ(CopyProjectTo("Moved", p.project, record, "Other", 2), kFolderCannotCreate);
    EXPECT_FALSE(fs::exists(p.root / "Moved"));
    EXPECT_EQ(linksIn(p.folder), links);
    EXPECT_EQ(filesIn(p.folder), files) << "nothing of the program's own is left beside them";
    EXPECT_EQ(platform::testing::readBytes(p.folder / "absolute"), "thesis");
}

// Mounts a small file system for the test's own; nothing when the system
// does not let the test (only root may).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path& at) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    // Writes until the file system is full.
    void fill() const {
        std::ofstream out(at_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 1024 && out.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
            out.flush();
        }
    }

private:
    fs::path at_;
    bool mounted_ = false;
};

// A move on a full file system whose new link text cannot be stored fails
// with every link as it was: no link is removed before its new one exists.
TEST(ProjectCopy, AMoveOnAFullDiskLeavesEveryLinkAsItWas) {
    ProjectOnDisk p;
    const fs::path small = p.dir.path() / "small";
    SmallFileSystem disk(small);
    if (!disk.mounted()) GTEST_SKIP() << "a small file system cannot be mounted here";
    // The project on it, with a link that names its own file absolutely:
    // short now, longer than a file system keeps inside the link after the move.
    const fs::path folder = small / "Mass";
    touch(folder / "Mass.c-1", "[zq1 Project File]\r\nProjectTitle=Mass\r\n");
    touch(folder / "thesis.odt", "thesis");
    fs::create_symlink(folder / "thesis.odt", folder / "absolute");
    fs::create_symlink("../Mass/thesis.odt", folder / "by old name");
    p.n.shell.projectsRootFolder = small;
    p.project.data.ProjectFolder = folder;
    p.project.filePath = folder / "Mass.c-1";
    p.project.mp3Folder = folder;
    p.project.entries.clear();
    const auto links = linksIn(folder);
    disk.fill();
    const std::string longName = "Mass sung at Easter in the old church " + std::string(120, 'o');
    ProjectData record = p.copyOfData(ProjectData::kModeEdit);
    EXPECT_EQ(CopyProjectTo(longName, p.project, record, "Mass", 2), kFolderCannotCreate);
    EXPECT_FALSE(fs::exists(small / longName));
    EXPECT_EQ(linksIn(folder), links);
    EXPECT_EQ(platform::testing::readBytes(folder / "absolute"), "thesis");
    EXPECT_EQ(p.project.data.ProjectFolder, folder);
}

TEST(ProjectCopy, RefusesTargetsAndTitlesThatLeaveTheirPlace) {
    struct Case {
        std::string name;
        const char* title;
        int mode;
        int result;
    } cases[] = {
        {"Mass/inner", "Mass", ProjectData::kModeSaveAs, kFolderIsProjectFolder},
        {"Mass/inner", "Mass", ProjectData::kModeEdit, kFolderIsProjectFolder},
        {"@folder/deeper/still", "Mass", ProjectData::kModeSaveAs, kFolderIsProjectFolder},
        {"Taken", "Mass", ProjectData::kModeSaveAs, kFolderNotEmpty},
        {"..", "Mass", ProjectData::kModeSaveAs, kFolderBadName},
        {"../Escaped", "Mass", ProjectData::kModeEdit, kFolderBadName},
        {".", "Mass", ProjectData::kModeSaveAs, kFolderBadName},
        {"", "Mass", ProjectData::kModeSaveAs, kFolderBadName},
        {"Fine", "..", ProjectData::kModeSaveAs, kFolderBadName},
        {"Fine", "|*?", ProjectData::kModeEdit, kFolderBadName},
        {"Fine", "/", ProjectData::kModeNew, kFolderBadName},
        {"Mass", "Mass", ProjectData::kModeSaveAs, kFolderIsProjectFolder},  // a copy onto the project's own file
    };
    for (const Case& c : cases) {
        ProjectOnDisk p;
        fs::create_directories(p.root / "Taken");
        const std::string name = c.name.starts_with("@folder") ? (p.folder / c.name.substr(8)).string() : c.name;
        ProjectData record = p.copyOfData(c.mode);
        const auto before = filesIn(p.dir.path());
        const std::string fileBefore = platform::testing::readBytes(p.folder / "Mass.c-1");
        EXPECT_EQ(CopyProjectTo(name, p.project, record, c.title, 2), c.result) << c.name << " " << c.title;
        EXPECT_EQ(filesIn(p.dir.path()), before) << c.name << " " << c.title;
        EXPECT_EQ(platform::testing::readBytes(p.folder / "Mass.c-1"), fileBefore) << c.name << " " << c.title;
        EXPECT_EQ(record.ProjectFolder, p.folder);
        EXPECT_EQ(p.project.filePath, p.folder / "Mass.c-1");
    }
}

TEST(ProjectCopy, MoveNeverDeletesAFolderHoldingTheProjectsRoot) {
    ProjectOnDisk p;
    p.n.shell.projectsRootFolder = p.folder / "sub";
    const fs::path target = p.dir.path() / "Away";
    EXPECT_EQ(CopyProjectTo(target.string(), p.project, p.project.data, "Mass", 2), kFolderBadName);
    EXPECT_TRUE(fs::exists(p.folder / "sub" / "take.wav"));
    EXPECT_FALSE(fs::exists(target));
}

TEST(ProjectCopy, NewProjectGetsAnEmptyFolderOrAsksFirst) {
    ProjectOnDisk p;
    ProjectData record = p.copyOfData(ProjectData::kModeNew);
    ASSERT_EQ(CopyProjectTo("Fresh", p.project, record, "Fresh", 2), kFolderOk);
    EXPECT_TRUE(fs::is_directory(p.root / "Fresh"));
    EXPECT_EQ(record.ProjectFolder, p.root / "Fresh");
    EXPECT_EQ(record.ProjectTitle, "Fresh");
    EXPECT_TRUE(p.n.shell.questions.empty());
    EXPECT_TRUE(p.n.shell.texts.empty());
    EXPECT_EQ(CopyProjectTo("Mass", p.project, record, "Mass", 2), kFolderIsProjectFolder);
}

// Characters, not bytes, of UTF-8 text.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The dialog takes 255 characters of title, a project keeps 127: the cut
// counts characters, so a title of two-byte letters is neither cut at 127
// bytes nor left with half a letter. In every mode the record, and where
// there is one the project file's name and the copy's header, hold the same 127.
TEST(ProjectCopy, ALongTitleIsKeptToItsFirst127Characters) {
    std::string typed;
    while (characters(typed) < 200) typed += "Dvořák ";
    typed = platform::firstCharacters(typed, 200);
    ASSERT_EQ(characters(typed), 200u);
    std::string kept;
    for (int i = 0; i < 18; ++i) kept += "Dvořák ";
    kept += "D";
    ASSERT_EQ(characters(kept), 127u);
    for (const int mode : {ProjectData::kModeNew, ProjectData::kModeSaveAs, ProjectData::kModeEdit}) {
        SCOPED_TRACE(mode);
        ProjectOnDisk p;
        ProjectData copy = p.copyOfData(mode);
        ProjectData& record = mode == ProjectData::kModeEdit ? p.project.data : copy;
        ASSERT_EQ(CopyProjectTo("Long", p.project, record, typed, 2), kFolderOk);
        EXPECT_EQ(record.ProjectTitle, kept);
        EXPECT_TRUE(platform::isValidUtf8(record.ProjectTitle));
        if (mode == ProjectData::kModeNew) continue;
        const fs::path file = p.root / "Long" / (kept + ".c-1");
        EXPECT_TRUE(fs::exists(file)) << "the project file is named by the title it holds";
        if (mode == ProjectData::kModeSaveAs) {
            EXPECT_EQ(iniValue(file, "zq1 Project File", "ProjectTitle"), kept);
        } else {
            EXPECT_EQ(p.project.filePath, file);
        }
    }
}

// A folder in use (any folder of the user's) takes a new project only on the
// user's Yes to a question that names it and counts its files; the Yes alone
// moves nothing (the caller may still stop). Cleared, its files go to the
// trash, hidden ones and links too, its folders and the new lock stay.
TEST(ProjectCopy, AFolderInUseGivesItsFilesToTheTrashOnlyOnYes) {
    ProjectOnDisk p;
    p.n.shell.strings[kStrNewProjectFolderInUse] = "%s holds %i";
    const fs::path used = p.root / "Used";
    touch(used / "keep.mid", "mine");
    touch(used / ".hidden", "hidden");
    touch(used / "sub" / "deep.mid");
    fs::create_symlink("keep.mid", used / "link");
    fs::create_directory_symlink(used / "sub", used / "to sub");
    touch(used / ".Used.c-1.lock");
    ProjectData record = p.copyOfData(ProjectData::kModeNew);
    const auto before = filesIn(used);

    EXPECT_EQ(CopyProjectTo("Used", p.project, record, "Used", 2), kFolderNotEmpty);
    EXPECT_EQ(p.n.shell.texts, std::vector<std::string>{used.string() + " holds 4"});
    EXPECT_EQ(filesIn(used), before) << "No keeps everything";
    EXPECT_EQ(record.ProjectFolder, p.folder);

    p.n.shell.answer = kIdYes;
    ASSERT_EQ(CopyProjectTo("Used", p.project, record, "Used", 2), kFolderOk);
    EXPECT_EQ(record.ProjectFolder, used);
    EXPECT_EQ(filesIn(used), before) << "the Yes alone moves nothing";

    ASSERT_EQ(prjClearNewProjectFolder(p.project, used, used / ".Used.c-1.lock"), kFolderOk);
    EXPECT_EQ(filesIn(used), (std::set<std::string>{".Used.c-1.lock", "sub", "sub/deep.mid", "to sub"}));
    const fs::path trash = OwnTrash::trash();
    EXPECT_EQ(platform::testing::readBytes(trash / "files" / "keep.mid"), "mine");
    EXPECT_EQ(platform::testing::readBytes(trash / "files" / ".hidden"), "hidden");
    EXPECT_TRUE(fs::is_symlink(trash / "files" / "link"));
    for (const char* name : {"keep.mid", ".hidden", "link"}) {
        const std::string info = platform::testing::readBytes(trash / "info" / (std::string(name) + ".trashinfo"));
        EXPECT_NE(info.find("Path=" + (fs::canonical(used) / name).string() + "\n"), std::string::npos) << info;
    }
}

// Only folders in it: nothing goes to the trash, the user is asked whether
// to share the folder.
TEST(ProjectCopy, AFolderHoldingOnlyFoldersIsTakenOnYes) {
    ProjectOnDisk p;
    touch(p.root / "Folders" / "inner" / "a.mid");
    p.n.shell.answer = kIdYes;
    ProjectData record = p.copyOfData(ProjectData::kModeNew);
    ASSERT_EQ(CopyProjectTo("Folders", p.project, record, "Folders", 2), kFolderOk);
    EXPECT_EQ(p.n.shell.questions, std::vector<int>{kStrFolderNotEmpty});
    EXPECT_TRUE(fs::exists(p.root / "Folders" / "inner" / "a.mid"));
}

// Where the trash cannot take them, the files stay, the user is told which
// one could not go, and the clearing fails (no new project is made).
TEST(ProjectCopy, AFolderWhoseFilesCannotGoToTheTrashIsNotTaken) {
    ProjectOnDisk p;
    p.n.shell.strings[kStrNotMovedToTrash] = "not moved: %s";
    touch(p.root / "Used" / "a.mid");
    touch(p.root / "Used" / "b.mid");
    const fs::path trash = OwnTrash::trash();
    const fs::path aside = trash.parent_path() / "Trash aside";
    std::error_code ec;
    fs::rename(trash, aside, ec);
    touch(trash, "a file where the trash belongs");
    const int result = prjClearNewProjectFolder(p.project, p.root / "Used", {});
    fs::remove(trash);
    if (fs::exists(aside)) fs::rename(aside, trash);
    EXPECT_EQ(result, kFolderNotTrashed);
    EXPECT_EQ(p.n.shell.texts, std::vector<std::string>{"not moved: a.mid"});
    EXPECT_EQ(filesIn(p.root / "Used"), (std::set<std::string>{"a.mid", "b.mid"}));
}

// Removing an entry with its files: a source that cannot go to the trash
// stays where it is, and the user is told which.
TEST(EntryRemoval, ASourceThatCannotGoToTheTrashStaysAndSaysSo) {
    ProjectOnDisk p;
    p.n.shell.strings[kStrNotMovedToTrash] = "no new project: %s";
    p.n.shell.strings[kStrRemovedFileNotTrashed] = "not moved: %s";
    const fs::path trash = OwnTrash::trash();
    const fs::path aside = trash.parent_path() / "Trash aside";
    std::error_code ec;
    fs::rename(trash, aside, ec);
    touch(trash, "a file where the trash belongs");
    const bool removed = prjRemoveEntry(p.project, 0, true);
    fs::remove(trash);
    if (fs::exists(aside)) fs::rename(aside, trash);
    EXPECT_TRUE(removed);
    EXPECT_EQ(p.project.fileNum(), 1);
    EXPECT_EQ(p.n.shell.texts, std::vector<std::string>{"not moved: a.mid"});
    EXPECT_TRUE(fs::exists(p.folder / "a.mid"));
}

}  // namespace
}  // namespace qvp3
