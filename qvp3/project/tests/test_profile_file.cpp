/*
 * Checks the profile-file functions against real files in a temporary folder: how a new profile
 * picks its number and what header it writes, how a file's step type is read from ProfileType and
 * ProfileVersion, how the list of profiles for one step is filled, sorted and queried, and when
 * applying the selected profile succeeds. Most tests build a ProfileStudio over the folder, then
 * either hand-write files with writeProfile or let studio.save and prfWriteNewProfile write them.
 * They then read the files or the studio's context back. The last two tests cover the count of
 * chosen entries and prfFormatString's one-argument formatting.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform_testing/file_bytes.h"
#include "profile_support.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using testing::ListDouble;
using testing::ProfileStudio;
using C = StepCategory;

// Shape of the one entry most tests add: a TvrXml score of two staves, the first with two voices
// and the second with one.
const testing::FakePipeline::Shape kScore{EntryKind::TvrXml, {2, 1}, {}, 1000};

// A profile file with the given header values (null: key left out).
void writeProfile(const fs::path& path, const char* type, const char* desc, const char* version,
                  const char* dataNum = "8") {
    // Section line first, and CR LF after every line, as the written profiles carry them.
    std::string text = "[qvp Profile File]\r\n";
    // A key is left out whenever its argument is null, so a case can drop exactly the header key
    // it means to test; dataNum defaults to "8" so the usual file has a data count.
    if (type) text += std::string("ProfileType=") + type + "\r\n";
    if (desc) text += std::string("ProfileDesc=") + desc + "\r\n";
    if (version) text += std::string("ProfileVersion=") + version + "\r\n";
    if (dataNum) text += std::string("ProfileDataNum=") + dataNum + "\r\n";
    platform::testing::writeBytes(path, text);
}

// Numbers 1, 2 and 4 are taken before any save, so both a gap and the end of the run are
// exercised.
TEST(ProfileFile, ANewProfileTakesTheFirstFreeNumberAndNeverOverwrites) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    ProjectEntry& entry = studio.addEntry(kScore);
    for (const char* name : {"Profile00001.qvpprof", "Profile00002.qvpprof", "Profile00004.qvpprof"}) {
        writeProfile(dir.path() / name, "TMP", name, "2");
    }
    // With the count at 3 the first save takes the free number 3, the second finds 4 taken and
    // moves on to 5, and the count ends at 5.
    studio.context.profileCount = 3;
    EXPECT_EQ(studio.save(C::Met, &entry).filename(), "Profile00003.qvpprof");
    EXPECT_EQ(studio.save(C::Met, &entry).filename(), "Profile00005.qvpprof");
    EXPECT_EQ(studio.context.profileCount, 5);
    // A count that fell behind the folder still finds a free number.
    studio.context.profileCount = 0;
    // Numbers 1 to 5 are all on disk by now, so even a count of 0 has to end at 6.
    EXPECT_EQ(studio.save(C::Met, &entry).filename(), "Profile00006.qvpprof");
    // File 4 still holds the description writeProfile gave it, so no save wrote over an existing
    // file.
    EXPECT_EQ(platform::iniGetString(dir.path() / "Profile00004.qvpprof", kProfileSection, "ProfileDesc", ""),
              "Profile00004.qvpprof");
}

// Four studios share one folder and each writes six profiles from its own thread; 24 files with 24
// different descriptions, all of type Met, mean no two writers claimed the same number or replaced
// each other's file.
TEST(ProfileFile, WritersAtTheSameTimeGetFilesOfTheirOwn) {
    platform::testing::TempFolder dir;
    constexpr int kWriters = 4;
    constexpr int kEach = 6;
    std::vector<std::unique_ptr<ProfileStudio>> studios;
    for (int w = 0; w < kWriters; ++w) {
        // Each thread gets a studio of its own, so only the folder is shared between them.
        studios.push_back(std::make_unique<ProfileStudio>(dir.path()));
        studios.back()->addEntry(kScore);
    }
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            ProfileStudio& s = *studios[static_cast<std::size_t>(w)];
            for (int i = 0; i < kEach; ++i) {
                const std::string desc = "writer " + std::to_string(w) + " profile " + std::to_string(i);
                // Passed a null entry; compare the case further down where the same call fails
                // once currentEntry is set to -1.
                prfWriteNewProfile(nullptr, s.context, desc, s.page(C::Met), s.shell);
            }
        });
    }
    // All threads are joined before the folder is listed, so the listing sees every write.
    for (std::thread& t : threads) t.join();
    std::set<std::string> descs;
    const auto files = platform::listFiles(dir.path(), kProfilePattern);
    for (const fs::path& file : files) {
        descs.insert(platform::iniGetString(file, kProfileSection, "ProfileDesc", ""));
        EXPECT_EQ(prfReadProfileType(file), static_cast<int>(C::Met)) << file;
    }
    EXPECT_EQ(files.size(), static_cast<std::size_t>(kWriters * kEach));
    // A set drops duplicates, so its size equals the file count only when every description is
    // distinct.
    EXPECT_EQ(descs.size(), static_cast<std::size_t>(kWriters * kEach));
}

// Saves one Tmp profile with an 80-character description, then checks the header's bytes, the
// order of its keys, their values, the encoding and the line ends.
TEST(ProfileFile, TheHeaderComesFirstInItsOrder) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    ProjectEntry& entry = studio.addEntry(kScore);
    const std::string longDesc(80, 'x');
    const fs::path path = studio.save(C::Tmp, &entry, longDesc);
    platform::IniDocument doc;
    ASSERT_EQ(doc.load(path), platform::IniStatus::Ok);
    // "======" and its value make one line of equals signs, written twice.
    const std::string bytes = platform::testing::readBytes(path);
    // Section line, the line of 53 equals signs, then the Stop!! key, each ended by CR LF.
    const std::string start = "[qvp Profile File]\r\n" + std::string(53, '=') + "\r\nStop!!=S196\r\n";
    EXPECT_EQ(bytes.substr(0, start.size()), start);
    std::vector<std::string> keys = doc.keyNames(kProfileSection);
    // Keys that are empty or start with '=' come from the equals-sign line; removing them leaves
    // only the real keys to compare in order.
    std::erase_if(keys, [](const std::string& key) { return key.empty() || key.front() == '='; });
    const std::vector<std::string> header = {"Stop!!", "ProfileType", "ProfileDesc", "ProfileVersion",
                                             "ProfileDataNum", "ProfileTempoRelative"};
    // Guards the slice below, which takes the first six keys.
    ASSERT_GE(keys.size(), header.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6), header);
    EXPECT_EQ(doc.getString(kProfileSection, "Stop!!", ""), "S196");
    EXPECT_EQ(doc.getString(kProfileSection, "ProfileType", ""), "TMP");
    // The 80-character description comes back cut to 64 characters.
    EXPECT_EQ(doc.getString(kProfileSection, "ProfileDesc", ""), std::string(64, 'x'));
    EXPECT_EQ(doc.getString(kProfileSection, "ProfileVersion", ""), "2");
    // The Tmp page's data count; the apply test below also writes 3 into a TMP profile.
    EXPECT_EQ(doc.getString(kProfileSection, "ProfileDataNum", ""), "3");
    // The loaded document reports Cp1252 as the encoding it found.
    EXPECT_EQ(doc.sourceEncoding(), platform::IniEncoding::Cp1252);
    EXPECT_NE(platform::testing::readBytes(path).find("\r\n"), std::string::npos);
}

// Each refused write must leave the folder empty and the profile count at 0.
TEST(ProfileFile, NothingIsLeftBehindWhenNothingCanBeWritten) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    ProjectEntry& entry = studio.addEntry(kScore);
    EXPECT_FALSE(prfWriteNewProfile(&entry, studio.context, "", studio.page(C::Met), studio.shell));
    // The Slf page carries a profile data count of 0, as the project tests check.
    EXPECT_FALSE(prfWriteNewProfile(&entry, studio.context, "x", studio.page(C::Slf), studio.shell));  // no profiles
    studio.project.currentEntry = -1;
    EXPECT_FALSE(prfWriteNewProfile(nullptr, studio.context, "x", studio.page(C::Met), studio.shell));  // no entry
    // Pattern "*" matches any file, so not even a partial file may remain.
    EXPECT_TRUE(platform::listFiles(dir.path(), "*").empty());
    EXPECT_EQ(studio.context.profileCount, 0);

    // A profile folder that does not exist makes the write fail as well.
    studio.context.profileFolder = dir.path() / "missing" / "folder";
    EXPECT_FALSE(prfWriteNewProfile(&entry, studio.context, "x", studio.page(C::Met), studio.shell));
}

// With version "2" the type code is compared exactly against the three-letter codes, from its
// first three characters only. With no version key the file is of the first format, where only a
// value reading as 0 gives Dyn; the cases expect "SLS" to do so just as "0" does. A missing type,
// file or a directory gives -1.
TEST(ProfileFile, TypesFollowTheVersionRule) {
    platform::testing::TempFolder dir;
    struct Case {
        const char* type;
        const char* version;
        int expected;
    } cases[] = {
        {"SLS", "2", static_cast<int>(C::Sls)},
        {"BRN", "2", static_cast<int>(C::Brn)},
        {"sls", "2", -1},                         // codes compare exactly
        {"XYZ", "2", -1},
        {"SLS", nullptr, static_cast<int>(C::Dyn)},  // first version: dynamics only
        {"7", nullptr, -1},                        // ... whose numeric types mean nothing now
        {"0", nullptr, static_cast<int>(C::Dyn)},
        {nullptr, "2", -1},
        {"TMPX", "2", static_cast<int>(C::Tmp)},   // read into three characters
    };
    for (const Case& c : cases) {
        const fs::path path = dir.path() / "p.qvpprof";
        writeProfile(path, c.type, "d", c.version);
        // The stream names the type and version of a failing case, with placeholders for missing
        // keys.
        EXPECT_EQ(prfReadProfileType(path), c.expected) << (c.type ? c.type : "none") << " " << (c.version ? c.version : "-");
    }
    // A missing file and a directory with the profile suffix both read as -1.
    EXPECT_EQ(prfReadProfileType(dir.path() / "absent.qvpprof"), -1);
    fs::create_directory(dir.path() / "folder.qvpprof");
    EXPECT_EQ(prfReadProfileType(dir.path() / "folder.qvpprof"), -1);
}

// Eight files: three plain Dyn profiles, one first-format file whose type counts as Dyn, one Dyn
// file without a description, one of another step, one without a type and one damaged file. Only
// the four Dyn files with descriptions reach the list.
TEST(ProfileFile, TheListShowsTheStepsProfilesSortedByDescription) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    writeProfile(dir.path() / "Profile00001.qvpprof", "DYN", "beta", "2");
    writeProfile(dir.path() / "Profile00002.qvpprof", "DYN", "Alpha", "2");
    writeProfile(dir.path() / "Profile00003.qvpprof", "DYN", "alpha", "2");
    writeProfile(dir.path() / "Profile00004.qvpprof", "SLS", "old dynamics", nullptr);
    writeProfile(dir.path() / "Profile00005.qvpprof", "DYN", "", "2");         // no description
    writeProfile(dir.path() / "Profile00006.qvpprof", "TMP", "tempo", "2");    // another step
    writeProfile(dir.path() / "Profile00007.qvpprof", nullptr, "untyped", "2");
    // Bytes that do not form a profile header; the fill still reports true without this file.
    platform::testing::writeBytes(dir.path() / "Profile00008.qvpprof", std::string("\xff\xfe[\0", 4));  // damaged
    ListDouble list;
    studio.context.profileList = &list;
    EXPECT_TRUE(prfFillProfileCombo(studio.context, static_cast<int>(C::Dyn)));
    // Sorted without regard to case, so "Alpha" and "alpha" sit together ahead of "beta"; the
    // first-format file joins under its description.
    EXPECT_EQ(list.texts(), (std::vector<std::string>{"Alpha", "alpha", "beta", "old dynamics"}));
    // Filling selects the first item, in the context and in the list alike.
    EXPECT_EQ(studio.context.selectedIndex, 0);
    EXPECT_EQ(list.selected, 0);
    // An index of -1 stands for the selected item; an index past the list's end gives no
    // description.
    EXPECT_EQ(prfGetProfileDesc(studio.context, nullptr, -1), "Alpha");
    EXPECT_EQ(prfGetProfileDesc(studio.context, nullptr, 2), "beta");
    EXPECT_FALSE(prfGetProfileDesc(studio.context, nullptr, 9));

    // Descriptions compare without regard to case, and only among profiles of the given step.
    EXPECT_TRUE(prfProfileDescExists(studio.context, static_cast<int>(C::Dyn), "BETA"));
    EXPECT_FALSE(prfProfileDescExists(studio.context, static_cast<int>(C::Dyn), "tempo"));

    // No Tpp profile exists: the fill reports false, empties the list and resets the selection to
    // -1.
    EXPECT_FALSE(prfFillProfileCombo(studio.context, static_cast<int>(C::Tpp)));
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(studio.context.selectedIndex, -1);
    // The list is a local declared after the studio, so it is destroyed first; clearing the
    // pointer keeps the context from holding a dangling pointer.
    studio.context.profileList = nullptr;
}

// Applying needs a selected index inside the list, a file whose type matches the page and a
// ProfileDataNum key; only the last case meets all three, and it sets the entry's relative tempo
// from the file.
TEST(ProfileFile, ApplyingNeedsASelectionATypeAndADataLayout) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    ProjectEntry& entry = studio.addEntry(kScore);
    // A starting value other than the profile's 800, so the change is visible.
    entry.TempoRelative = 500;
    writeProfile(dir.path() / "tmp.qvpprof", "TMP", "t", "2", "3");
    // Keys added after the header; ProfileRelativeVal is the value the successful case carries
    // into TempoRelative.
    platform::iniWriteString(dir.path() / "tmp.qvpprof", kProfileSection, "ProfileRelativeVal", "800");
    platform::iniWriteString(dir.path() / "tmp.qvpprof", kProfileSection, "ProfileTempoRelative", "1");
    platform::iniWriteString(dir.path() / "tmp.qvpprof", kProfileSection, "ProfileAbsoluteVal", "-1");
    writeProfile(dir.path() / "nodata.qvpprof", "TMP", "t", "2", nullptr);
    writeProfile(dir.path() / "notype.qvpprof", nullptr, "t", "2", "3");
    ListDouble list;
    studio.context.profileList = &list;
    // Items 0, 1 and 2 are the full TMP file, the one without ProfileDataNum and the one without
    // ProfileType.
    for (const char* name : {"tmp.qvpprof", "nodata.qvpprof", "notype.qvpprof"}) list.addItem(name, dir.path() / name);

    struct Case {
        int selected;
        StepCategory page;
        bool result;
    } cases[] = {
        {-1, C::Tmp, false}, {1, C::Tmp, false}, {2, C::Tmp, false}, {7, C::Tmp, false},
        {0, C::Tpp, false},  // a tempo profile is not for the tempo-curve page
        {0, C::Tmp, true},
    };
    for (const Case& c : cases) {
        // Each case sets the context's selected index; the list's own selection is left alone.
        studio.context.selectedIndex = c.selected;
        EXPECT_EQ(prfApplyProfile(studio.context, studio.page(c.page), &entry), c.result) << c.selected;
    }
    // Only the final case succeeded, so the entry now carries the profile's 800.
    EXPECT_EQ(entry.TempoRelative, 800);
    studio.context.profileList = nullptr;
}

// Flags set in applyFlags mark chosen entries: two flags, at 0 and at 98, count as two and make
// prfNoEntryChosen false. Index 98 means the array holds at least 99 flags.
TEST(ProfileFile, ChosenEntriesAreCounted) {
    ProfileContext context;
    EXPECT_TRUE(prfNoEntryChosen(context));
    context.applyFlags[0] = 1;
    context.applyFlags[98] = 1;
    EXPECT_FALSE(prfNoEntryChosen(context));
    EXPECT_EQ(prfCountEntriesChosen(context), 2);
}

// The one argument replaces %s or %i alike. "%%" is copied unchanged rather than folded to one
// sign. A text with no format, or with a lone trailing %, stays as it is.
TEST(ProfileFile, LanguageStringsTakeTheirOneArgument) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Apply to %s?", "Apply to Duo.tvrx?"},
        {"%i entries failed", "Duo.tvrx entries failed"},
        {"100%% sure: %s", "100%% sure: Duo.tvrx"},
        {"no argument", "no argument"},
        {"ends in %", "ends in %"},
    };
    for (const Case& c : cases) EXPECT_EQ(prfFormatString(c.text, "Duo.tvrx"), c.expected) << c.text;
}

}  // namespace
}  // namespace qvp3
