// The shell's small services: deleting what a project made (and nothing
// else), read-only trees, step selection, text helpers, help addresses and
// chooser filters.
#include <QFontMetrics>
#include <QLabel>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>

#include "qvp3_shell/choosers.h"
#include "qvp3_shell/help.h"
#include "qvp3_shell/menus.h"
#include "qvp3_shell/shell_utils.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/ui_utils.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;

// Removing leftovers from an earlier run before creating the folder lets every test start from an
// empty folder.
fs::path freshFolder(const std::string& name) {
    const fs::path folder = qvp3ui::testing::testHome() / "utils" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Writes one byte, creating the file or truncating an existing one.
void touch(const fs::path& file) { std::ofstream(file) << "x"; }

TEST(DeleteConvertedFiles, DeletesOnlyWhatTheProjectMade) {
    const fs::path folder = freshFolder("convert");
    // The user's MP3 files may hold the title anywhere in their names.
    const char* usersMp3s[] = {"mine.mp3", "Etudes - live.mp3", "Goldberg (Etudes) 01.mp3", "01-Etudes.mp3",
                               "1-Etudes-song.mp3", "01-Etudes2-song.mp3", "xx-Etudes-song.mp3"};
    // For "mid", only names ending in "_qvpcnv" with that extension count as converted. The ".wav"
    // and plain ".mid" files must survive this pass.
    for (const char* f : {"song_qvpcnv.mid", "song.mid", "song_qvpcnv.wav", "notes.wav", "01-Etudes-song.mp3",
                          "12-Etudes-other_mid.mp3", "Song_QVPCNV.MID", "my_qvpcnv_take.mid"})
        touch(folder / f);
    for (const char* f : usersMp3s) touch(folder / f);
    EXPECT_TRUE(appDeleteConvertedFiles("mid", folder, "Etudes"));
    EXPECT_FALSE(fs::exists(folder / "song_qvpcnv.mid"));
    EXPECT_TRUE(fs::exists(folder / "song.mid"));
    // A source whose own name merely holds the mark is the user's file.
    EXPECT_TRUE(fs::exists(folder / "my_qvpcnv_take.mid"));
    EXPECT_TRUE(fs::exists(folder / "song_qvpcnv.wav"));
    // The title is given in lower case here, yet "01-Etudes-…" files go, so the title matches
    // without regard to case. The kept files show the form needed: two digits, a dash, exactly the
    // title, a dash and a further name.
    EXPECT_TRUE(appDeleteConvertedFiles("mp3", folder, "etudes"));
    EXPECT_FALSE(fs::exists(folder / "01-Etudes-song.mp3"));
    EXPECT_FALSE(fs::exists(folder / "12-Etudes-other_mid.mp3"));
    for (const char* f : usersMp3s) EXPECT_TRUE(fs::exists(folder / f)) << f;
}

// An empty title matches no numbered MP3. The call still reports success, and both files stay.
TEST(DeleteConvertedFiles, AnEmptyTitleDeletesNoMp3) {
    const fs::path folder = freshFolder("emptytitle");
    touch(folder / "a.mp3");
    touch(folder / "b.mp3");
    EXPECT_TRUE(appDeleteConvertedFiles("mp3", folder, ""));
    EXPECT_TRUE(fs::exists(folder / "a.mp3"));
    EXPECT_TRUE(fs::exists(folder / "b.mp3"));
}

// The link sits inside the folder but points outside, so deleting must not reach the target.
TEST(DeleteConvertedFiles, ALinkOutOfTheFolderIsNotFollowed) {
    const fs::path outside = freshFolder("outside");
    const fs::path folder = freshFolder("linked");
    touch(outside / "precious_qvpcnv.mid");
    fs::create_symlink(outside / "precious_qvpcnv.mid", folder / "link_qvpcnv.mid");
    EXPECT_TRUE(appDeleteConvertedFiles("mid", folder, "T"));
    EXPECT_TRUE(fs::exists(outside / "precious_qvpcnv.mid"));
    // appPathInside resolves links and "..", so the link and the sibling path are outside. The
    // folder itself does not count as inside itself.
    EXPECT_FALSE(appPathInside(folder / "link_qvpcnv.mid", folder));
    EXPECT_TRUE(appPathInside(folder / "x", folder));
    EXPECT_FALSE(appPathInside(folder / ".." / "linked2" / "x", folder));
    EXPECT_FALSE(appPathInside(folder, folder));
}

// Project output here means numbered MP3s of the title, "_qvpcnv" conversions, and a ".tvrx" only
// when its source file is beside it.
TEST(DeleteProjectOutput, LeavesSourcesAndTheUsersFiles) {
    const fs::path folder = freshFolder("output");
    for (const char* f : {"tune.xml", "tune.xml.tvrx", "lonely.xml.tvrx", "tune_qvpcnv.mid", "tune_qvpcnv.wav",
                          "01-Tune-tune.mp3", "letter.txt", "song.mid"})
        touch(folder / f);
    EXPECT_TRUE(appDeleteProjectOutput(folder, "Tune"));
    for (const char* gone : {"tune.xml.tvrx", "tune_qvpcnv.mid", "tune_qvpcnv.wav", "01-Tune-tune.mp3"})
        EXPECT_FALSE(fs::exists(folder / gone)) << gone;
    // A ".tvrx" whose source is not there may be the user's own score.
    for (const char* kept : {"tune.xml", "lonely.xml.tvrx", "letter.txt", "song.mid"})
        EXPECT_TRUE(fs::exists(folder / kept)) << kept;
}

TEST(ClearReadOnlyTree, LeavesNoReadOnlyFileBelowTheFolder) {
    const fs::path folder = freshFolder("readonly");
    fs::create_directories(folder / "sub" / "deeper");
    // Write permission is taken from owner, group and others on files at three depths. The tree
    // walk must then reach each level.
    for (const fs::path& f : {folder / "a", folder / "sub" / "b", folder / "sub" / "deeper" / "c"}) {
        touch(f);
        fs::permissions(f, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    EXPECT_TRUE(appClearReadOnlyTree(folder));
    // Every entry, folders included, must end up writable by its owner.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        EXPECT_NE(entry.status().permissions() & fs::perms::owner_write, fs::perms::none) << entry.path();
}

// appSelectStep moves from one step toward another, checking availability. Forward from 3 to 9
// with 6 unavailable it stops at 5. Back from 9 to 3 it reaches 3. Targets past the range keep the
// start: 17 to 18 stays 17, and 0 to -1 stays 0.
TEST(SelectStep, StopsBeforeAnUnavailableStepAndStaysInRange) {
    const struct {
        int from, to, unavailable, expected;
    } cases[] = {
        {3, 9, 6, 5}, {3, 9, -1, 9}, {9, 3, 6, 3}, {4, 4, -1, 4}, {17, 18, -1, 17}, {0, -1, -1, 0}, {3, 4, 4, 3},
    };
    for (const auto& c : cases) {
        int selected = -1;
        const int result = appSelectStep(
            c.from, c.to, [&](int step) { return step != c.unavailable; }, [&](int step) { selected = step; });
        EXPECT_EQ(result, c.expected) << c.from << "->" << c.to;
        // The select callback fires only when the step really changes, so staying put leaves
        // selected at -1.
        EXPECT_EQ(selected, c.expected == c.from ? -1 : c.expected) << c.from << "->" << c.to;
    }
}

TEST(TextHelpers, PausesPlayTimesAndFileNames) {
    const struct {
        int pause;
        bool raise;
        int next;
    } pauses[] = {{10, true, 0}, {0, false, 10}, {2, true, 3}, {2, false, 1}};
    // The pause value runs from 0 to 10 and wraps: raising 10 gives 0, and lowering 0 gives 10.
    for (const auto& p : pauses) EXPECT_EQ(appNextPause(p.pause, p.raise), p.next) << p.pause;
    EXPECT_EQ(appFormatPlayTime(0), "0:00:000");
    // 3,723,456 ms is 62 minutes, 3 seconds and 456 ms; 62 minutes shows as 2.
    EXPECT_EQ(appFormatPlayTime(3'723'456), "2:03:456");  // minutes are shown modulo 60
    EXPECT_EQ(appFormatBarBeat(12, 3), "12 : 3");
    // Three times 176400 bytes gives exactly 3.0 seconds, so 176400 bytes make one second.
    EXPECT_DOUBLE_EQ(appBytesToSeconds(176400 * 3), 3.0);
    // Only file names are compared, without regard to case, so the folders play no part and "SONG"
    // equals "song".
    EXPECT_LT(appCompareFileNames("/x/alpha.mid", "/a/Beta.mid"), 0);
    EXPECT_EQ(appCompareFileNames("/x/SONG.mid", "/y/song.mid"), 0);
}

TEST(TextHelpers, IntPairsSplitAtTheFirstSpace) {
    const struct {
        const char* text;
        int first;
        int second;
    } cases[] = {{"0 12", 0, 12}, {"abc 12", -1, 12}, {"7 -3", 7, -3}, {"12 0", 12, 0},     {"5 x", 5, -1},
                 {"5", 5, -1},    {"", -1, -1},      {"3 4 5", 3, 4}, {"00 1", -1, 1}, {"40 12bars", 40, 12}};
    for (const auto& c : cases) {
        int first = 99;
        int second = 99;
        appParseIntPair(c.text, first, second);
        EXPECT_EQ(first, c.first) << '"' << c.text << '"';
        EXPECT_EQ(second, c.second) << '"' << c.text << '"';
    }
}

// The centred line over a window: at x 10, in the middle of its height, twice
// the text's width + 10 wide, in the window's font; 0 takes it away.
TEST(CenteredMessage, ALineInTheMiddleOfTheWindowUntilIdZero) {
    // A one-entry language table makes uiString return known text. The previous table is saved and
    // restored at the end so other tests keep theirs.
    const qvp3ui::LanguageModule table = qvp3ui::LanguageModule::fromText("201\tReading the project file ...\n");
    const qvp3ui::LanguageModule* before = qvp3ui::language();
    qvp3ui::setLanguage(&table);
    QWidget window;
    window.resize(600, 300);
    QFont font = window.font();
    font.setPointSize(15);
    window.setFont(font);
    window.show();
    qvp3ui::appShowCenteredMessage(kStrReadingProjectFile, window);
    auto* line = window.findChild<QLabel*>(qvp3ui::kCenteredMessageName);
    ASSERT_NE(line, nullptr);
    const QString text = QString::fromStdString(qvp3ui::uiString(kStrReadingProjectFile));
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(line->text(), text);
    EXPECT_TRUE(line->isVisible());
    const QFontMetrics metrics(font);
    // With a 300-pixel-high window, the top is (300 − font height) / 2, and the width doubles the
    // text's advance plus 2, then adds 10.
    EXPECT_EQ(line->geometry(), QRect(10, (300 - metrics.height()) / 2, 2 * (metrics.horizontalAdvance(text) + 2) + 10,
                                      metrics.height()));
    // Showing again reuses the existing label instead of stacking a second one.
    qvp3ui::appShowCenteredMessage(kStrReadingProjectFile, window);
    EXPECT_EQ(window.findChildren<QLabel*>().size(), 1) << "one line, shown again";
    // Id 0 deletes the label rather than hiding it, so it can no longer be found.
    qvp3ui::appShowCenteredMessage(0, window);
    EXPECT_EQ(window.findChild<QLabel*>(qvp3ui::kCenteredMessageName), nullptr);
    qvp3ui::setLanguage(before);
}

TEST(Help, PagePerLanguageAtTheTopicsAnchor) {
    const fs::path folder = freshFolder("help");
    fs::create_directories(folder / "help");
    for (const char* page : {"handbuch_qvp3.html", "handbuch_qvp3_EN_UK.html"}) touch(folder / "help" / page);
    // The number picks the page. 6 gives the "EN_UK" page, and 1 the German one, with no fragment
    // for an empty topic.
    EXPECT_EQ(appHelpUrl(folder, 6, "glossar").fileName(), "handbuch_qvp3_EN_UK.html");
    EXPECT_EQ(appHelpUrl(folder, 6, "glossar").fragment(), "glossar");
    EXPECT_EQ(appHelpUrl(folder, 1, "").fileName(), "handbuch_qvp3.html");
    EXPECT_TRUE(appHelpUrl(folder, 1, "").fragment().isEmpty());
    // No Dutch page is installed: the program is German then, and so is its manual.
    EXPECT_EQ(appHelpUrl(folder, 7, "tastatur").fileName(), "handbuch_qvp3.html");
    EXPECT_EQ(appHelpUrl(folder, 7, "tastatur").fragment(), "tastatur");
    fs::remove(folder / "help" / "handbuch_qvp3_EN_UK.html");
    // Once the English page is removed, number 6 yields an empty URL instead of falling back to
    // the German page.
    EXPECT_TRUE(appHelpUrl(folder, 6, "glossar").isEmpty());  // an English page missing is not taken from German
    // appHelpPage only names the page for a number, whether or not it is installed.
    EXPECT_EQ(appHelpPage(5), "handbuch_qvp3_EN_US.html");
    EXPECT_EQ(appHelpPage(10), "handbuch_qvp3_EN_UN.html");
    EXPECT_EQ(appHelpPage(7), "handboek_qvp3.html");
    // Every topic the program opens has its anchor in the shipped pages.
    for (const char* page : {"handbuch_qvp3.html", "handbuch_qvp3_EN_UK.html"}) {
        // The shipped pages are read whole, and every topic, including "abschnitt1" to
        // "abschnitt18", must appear as an id attribute.
        std::ifstream in(fs::path(QVP3_PROGRAM_DIR) / "help" / page);
        const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> topics{"tastatur", "glossar", "hilfe_verw", "proj_mitgel", "quelldatei", "playback",
                                        "profile", "projekt_laden", "Datei_hinzufügen", "projekt_speichern",
                                        "einst_allg", "hall",
                                        // the dialogs' own topics
                                        "projekt_neu", "projekt_ladenalt", "projekt_kategorien", "einst_allg_sp",
                                        "einst_allg_wo"};
        for (int i = 1; i <= 18; ++i) topics.push_back("abschnitt" + std::to_string(i));
        for (const std::string& t : topics) EXPECT_NE(html.find("id=\"" + t + "\""), std::string::npos) << page << " " << t;
    }
}

TEST(FileChooser, FilterPairsAndHelpTopics) {
    // appFilterList reads "description|patterns|" pairs, shows the patterns in brackets and turns
    // semicolons into spaces. A description with no pattern after it yields no filter.
    EXPECT_EQ(appFilterList("Projects|*.c-1|"), std::vector<std::string>{"Projects (*.c-1)"});
    EXPECT_EQ(appFilterList("Scores|*.tvr;*.xml|MIDI|*.mid|"),
              (std::vector<std::string>{"Scores (*.tvr *.xml)", "MIDI (*.mid)"}));
    EXPECT_TRUE(appFilterList("Lonely description|").empty());
    // Command ids map to the help topic of the dialog they open, and these topics are among the
    // anchors checked above.
    EXPECT_EQ(appFileDialogHelpTopic(40022), "projekt_laden");
    EXPECT_EQ(appFileDialogHelpTopic(40009), "Datei_hinzufügen");
    EXPECT_EQ(appFileDialogHelpTopic(40024), "projekt_speichern");
    EXPECT_EQ(appFileDialogHelpTopic(1022), "einst_allg");
    EXPECT_EQ(appFileDialogHelpTopic(5), "hall");
}

}  // namespace
}  // namespace qvp3
