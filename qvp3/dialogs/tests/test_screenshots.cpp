// Every dialog in English, as a musician sees it, saved under
// build/screenshots/ for review.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTabWidget>
#include <QTreeView>
#include <fstream>
#include <sstream>

#include "qvp3_dialogs/category_dialogs.h"
#include "qvp3_dialogs/project_data_dialog.h"
#include "qvp3_dialogs/small_dialogs.h"
#include "qvp3_dialogs/welcome_dialog.h"
#include "qvp3_project/string_ids.h"
#include "settings_fixture.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::testing::saveScreenshot;

// Reads the whole language file named by the code from QVP3_LANG_DIR into one string and parses
// it; if the file cannot be opened, the copied text is simply empty.
qvp3ui::LanguageModule table(const char* code) {
    std::ifstream in(fs::path(QVP3_LANG_DIR) / ("str_" + std::string(code) + ".lang"));
    std::stringstream text;
    text << in.rdbuf();
    return qvp3ui::LanguageModule::fromText(text.str());
}

class Screenshots : public testing::SettingsTest {
protected:
    // A member rather than a local, so the address handed to setLanguage stays valid for the whole
    // test.
    qvp3ui::LanguageModule language = table("en");
    testing::ProjectOnDisk disk;
    void SetUp() override {
        SettingsTest::SetUp();
        // The base fixture is set up first; every dialog the test then builds uses the English
        // texts.
        qvp3ui::setLanguage(&language);
    }
    // Saved, and the file is there.
    static void shoot(QWidget& widget, std::string_view name) {
        // Expects rather than asserts, so a failed picture is reported with its name and the
        // remaining pictures are still taken.
        const fs::path file = saveScreenshot(widget, name);
        EXPECT_TRUE(!file.empty() && fs::exists(file)) << name;
    }
};

TEST_F(Screenshots, ProjectDialogs) {
    // The new-project dialog works on a copy with its mode set to new; the project's own data
    // keeps its mode until the edit dialog below sets it.
    ProjectData fresh = disk.project.data;
    fresh.ProjectDataMode = ProjectData::kModeNew;
    ProjectDataDialog create({.project = disk.project, .record = fresh});
    // Text is typed into two line edits found by object name, so the picture shows filled fields.
    create.findChild<QLineEdit*>("1155")->setText("Bach: Cantata 140");
    create.findChild<QLineEdit*>("1160")->setText("Wachet auf, for the Sunday choir");
    shoot(create, "project_data_new");
    disk.project.data.ProjectDataMode = ProjectData::kModeEdit;
    ProjectDataDialog edit({.project = disk.project, .record = disk.project.data});
    shoot(edit, "project_data_edit");

    // Set before the categories dialog is built, so it opens showing them; the instruments are one
    // semicolon-separated list.
    disk.project.CatEnsemble = "Choir";
    disk.project.CatInstrument = "109;112;113";
    CategoriesDialog categories(disk.project);
    shoot(categories, "categories");
    // Two catalogued projects under the root give the open-by-category tree something to list;
    // expanding it all puts every level into the picture.
    testing::catalogued(disk.root, "Cantata 140", "Choir", "109;112", "Wachet auf, for the Sunday choir");
    testing::catalogued(disk.root, "Fanfares", "Brass", "29;37", "Three fanfares for the opening");
    OpenCategoryDialog open(disk.project.shell());
    open.findChild<QTreeView*>("1022")->expandAll();
    shoot(open, "open_by_category");
}

TEST_F(Screenshots, WelcomeAndSmallDialogs) {
    int howToStart = kStartWelcome;
    // The two empty callbacks leave posting commands and opening the last project unset; no button
    // is pressed here.
    WelcomeDialog welcome({howToStart, store, {}, {}});
    shoot(welcome, "welcome");

    Project project;
    ProfileContext profiles;
    for (const char* name : {"/music/Kyrie.mid", "/music/Gloria.xml.tvrx", "/music/Credo.mid"}) {
        project.entries.emplace_back();
        project.entries.back().Filename = name;
    }
    // Three entries with a file name each, the first of them the current one.
    project.currentEntry = 0;
    ProfileEntriesDialog entries(project, profiles);
    shoot(entries, "profile_entries");
    OverwriteDialog overwrite("The file \"Kyrie.mid\" is in the project folder already. Replace it?");
    shoot(overwrite, "overwrite");
    FileTimeProgressWindow progress;
    // Opened for three files with the position at one, so the bar is a third full.
    progress.open(3);
    progress.setText("Measuring Gloria.xml.tvrx");
    progress.setPosition(1);
    shoot(progress, "file_time_progress");
    WaitDialog copying;
    // Shown explicitly so that the picture includes the text label.
    copying.textLabel()->show();
    shoot(copying, "wait_copying");
    // The splash is handed the step's address; declared first, the string is destroyed after the
    // splash.
    const std::string step = "Loading the instruments ...";
    SplashWindow splash(QVP3_PROGRAM_DIR, &step);
    shoot(splash, "splash");
}

// The wait window as the audio engine opens it asks to wait until it is told
// what is waited for, and again once that is done; in both languages.
TEST_F(Screenshots, TheWaitWindowAsksToWait) {
    // For each language: an empty text shows that language's please-wait string, a given text is
    // shown as it is, 300 characters are cut to 255, and an empty text brings the please-wait
    // string back.
    for (const char* code : {"en", "de"}) {
        SCOPED_TRACE(code);
        const qvp3ui::LanguageModule texts = table(code);
        qvp3ui::setLanguage(&texts);
        WaitDialog wait;
        wait.keepText({});
        const QLabel* label = wait.textLabel();
        EXPECT_EQ(label->text().toStdString(), texts.string(kStrPleaseWait));
        EXPECT_FALSE(label->isHidden());
        shoot(wait, std::string("wait_please_") + code);
        wait.keepText("\"Strings\"");
        EXPECT_EQ(label->text(), "\"Strings\"");
        wait.keepText(std::string(300, 'x'));
        EXPECT_EQ(label->text().size(), 255) << "at most 255 characters are kept";
        wait.keepText({});
        EXPECT_EQ(label->text().toStdString(), texts.string(kStrPleaseWait));
    }
    // The loop's module is destroyed with each pass, so the fixture's English one is made current
    // again for what follows.
    qvp3ui::setLanguage(&language);
}

TEST_F(Screenshots, SettingsPages) {
    // Two instruments catalogued before the dialog opens, one from the test plug-in folder and one
    // under the temporary folder; each call must answer 0.
    ASSERT_EQ(catalog().AddInstrument(fs::path(QVP3_TEST_PLUGIN_DIR) / "synth.so", true, "[VST]qvp3 tests: qvp3 synth"), 0u);
    ASSERT_EQ(catalog().AddInstrument(dir.path() / "strings.so", false, "[VST]Maker: Strings"), 0u);
    // The sample-player folder is written into the program key before the dialog reads its
    // settings.
    store.createKey(platform::Hive::User, platform::kProgramSettingsKey)
        .writeString("SamplePlayerVSTFolder", std::string(QVP3_TEST_PLUGIN_DIR));
    SettingsDialog dialog(context());
    shoot(dialog, "settings_general");
    // One dialog is used for all three pictures; only the current tab changes between them.
    dialog.tabs()->setCurrentIndex(1);
    shoot(dialog, "settings_plugins");
    dialog.tabs()->setCurrentIndex(2);
    shoot(dialog, "settings_outputs");
}

}  // namespace
}  // namespace qvp3
