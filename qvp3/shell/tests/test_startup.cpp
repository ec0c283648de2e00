// Start-up and shutdown of the program in this process: the data folders and
// the sample projects on a first start, the start-up project of the command
// line, a program folder without language tables, and an orderly end.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/settings_store.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_audio/plugin_catalog.h"
#include "qvp3_project/project.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/app_wiring.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/startup.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/ui_utils.h"
#include "qvp3_ui/wait_dialog.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own home folder with Documents and config below it, sets the
// program language in the machine settings and catches every message box, so no test sees
// another's files or blocks on a dialog.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The static counter names the folders start1, start2 and so on within one run, so a first
        // start in one test never finds the sample projects a previous test copied.
        static int n = 0;
        home = qvp3ui::testing::testHome() / ("start" + std::to_string(++n));
        fs::create_directories(home / "Documents");
        ::setenv("XDG_DOCUMENTS_DIR", (home / "Documents").c_str(), 1);
        ::setenv("QVP3_CONFIG_HOME", (home / "config").c_str(), 1);
        platform::SettingsStore store;
        // 6 is the same language code the reverb test tags as "en"; it goes in the Machine hive,
        // whereas the start-up choices below go in the User hive.
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", 6);
        // Every box is recorded and answered with kIdNo instead of being shown, so tests can fail
        // on boxes they did not expect and start-up never waits for a click.
        qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& r) {
            boxes.push_back(r);
            return kIdNo;
        });
    }
    void TearDown() override {
        // The responder is cleared and the variables point back at the shared test home, so tests
        // outside this fixture see the default folders again.
        qvp3ui::setBoxResponder({});
        ::setenv("XDG_DOCUMENTS_DIR", (qvp3ui::testing::testHome() / "Documents").c_str(), 1);
        ::setenv("QVP3_CONFIG_HOME", (qvp3ui::testing::testHome() / "config").c_str(), 1);
    }
    std::unique_ptr<MainWindow> start(const CommandLine& line, const fs::path& folder = QVP3_PROGRAM_DIR) {
        // The code starts at -1, so a start that never sets it shows up as -1 in the failure
        // messages that print exitCode.
        int code = -1;
        std::unique_ptr<MainWindow> window = appStartUp(line, folder, code);
        exitCode = code;
        return window;
    }
    fs::path home;
    int exitCode = 0;
    int welcomesSeen = 0;
    std::vector<qvp3ui::BoxRequest> boxes;
};

// The first start creates Projects and Profiles under Documents/qvp3 and copies the sample; the
// second start, with piano.xml deleted, proves nothing is copied again because the file stays
// missing.
TEST_F(StartupTest, FirstStartCopiesTheSampleProjectsWhichOpenWithoutComplaint) {
    std::unique_ptr<MainWindow> window = start({});
    ASSERT_TRUE(window) << exitCode;
    ASSERT_NE(g_appState, nullptr);
    const fs::path root = home / "Documents" / "qvp3" / "Projects";
    EXPECT_EQ(g_appState->projectsRoot, root);
    EXPECT_TRUE(fs::is_directory(home / "Documents" / "qvp3" / "Profiles"));
    ASSERT_TRUE(fs::exists(root / "Sample" / "Sample.c-1"));
    EXPECT_EQ(g_appState->versionId, "3.0-57");
    EXPECT_TRUE(window->isMaximized());
    appShutDown(std::move(window));
    // Shutting down must reset the global state to null, or the second start would run against the
    // first one's leftovers.
    EXPECT_EQ(g_appState, nullptr);

    // A second start copies nothing again.
    fs::remove(root / "Sample" / "piano.xml");
    window = start({root / "Sample" / "Sample.c-1"});
    ASSERT_TRUE(window);
    EXPECT_FALSE(fs::exists(root / "Sample" / "piano.xml"));
    appOpenStartProject(*window, {root / "Sample" / "Sample.c-1"});
    EXPECT_TRUE(g_appState->projectOpen);
    EXPECT_EQ(g_appState->project->fileNum(), 3);
    EXPECT_TRUE(g_appState->openFileAtStart);
    // Opening the sample must not raise a single box, so each recorded request is reported as a
    // failure.
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
    qvp3ui::testing::saveScreenshot(*window, "sample_project");
    appShutDown(std::move(window));
}

// Counts the welcome dialogs.
struct WelcomeCounter : ShellDialogs {
    // Points at a counter owned by the test, which must outlive the window holding these dialogs.
    int* shown;
    explicit WelcomeCounter(int* counter) : shown(counter) {}
    // Declines any request for project data by returning false, so only welcome calls have an
    // effect.
    bool projectData(ProjectData&, int) override { return false; }
    void welcome() override { ++*shown; }
};

// Each case sets HowToStart (or deletes it) and always names the sample as the last project. Unset
// and 1 show the welcome, 2 opens the last project without a welcome, and 0 does neither.
TEST_F(StartupTest, HowToStartChoosesWelcomeLastProjectOrNothing) {
    // A first start makes the sample project, which serves as the last project.
    std::unique_ptr<MainWindow> window = start({});
    ASSERT_TRUE(window);
    const fs::path sample = g_appState->projectsRoot / "Sample" / "Sample.c-1";
    appShutDown(std::move(window));
    const struct {
        std::optional<std::uint32_t> howToStart;
        int welcomes;
        bool open;
    } cases[] = {{std::nullopt, 1, false}, {1, 1, false}, {2, 0, true}, {0, 0, false}};
    for (const auto& c : cases) {
        platform::SettingsStore store;
        platform::SettingsKey key = store.createKey(platform::Hive::User, platform::kProgramSettingsKey);
        if (c.howToStart) {
            key.writeDword("HowToStart", *c.howToStart);
        } else {
            key.deleteValue("HowToStart");
        }
        // This is rewritten on every pass, because each shutdown may store its own last project.
        key.writeString("LastLoadedProject", sample.string());
        window = start({});
        ASSERT_TRUE(window);
        int welcomes = 0;
        // The counting dialogs are installed after start but before the start project is chosen,
        // which is the only point where the welcome can appear.
        window->setDialogs(std::make_unique<WelcomeCounter>(&welcomes));
        appOpenStartProject(*window, {});
        // value_or(99) marks the unset case in the failure output.
        EXPECT_EQ(welcomes, c.welcomes) << c.howToStart.value_or(99);
        EXPECT_EQ(g_appState->projectOpen, c.open) << c.howToStart.value_or(99);
        appShutDown(std::move(window));
    }
}

TEST_F(StartupTest, ExtensionsGetTheWindowBeforeTheStartProject) {
    std::vector<std::string> order;
    // The extension is registered before start and records its turn; the order vector then shows
    // that it runs inside start, before the start project is opened.
    appAddWindowExtension([&](MainWindow& w) {
        order.push_back("extension");
        w.setDialogs(std::make_unique<WelcomeCounter>(&welcomesSeen));
    });
    std::unique_ptr<MainWindow> window = start({});
    ASSERT_TRUE(window);
    order.push_back("start project");
    appOpenStartProject(*window, {});
    EXPECT_EQ(order, (std::vector<std::string>{"extension", "start project"}));
    EXPECT_EQ(welcomesSeen, 1);  // the extension's dialogs showed the welcome
    appShutDown(std::move(window));
}

// A program folder without language tables makes start return no window and kExitNoLanguage. No
// box can be shown without texts, and shutting down with a null window must still clear the global
// state.
TEST_F(StartupTest, WithoutLanguageTablesTheProgramEndsWithAnErrorCode) {
    const fs::path empty = home / "program";
    fs::create_directories(empty);
    std::unique_ptr<MainWindow> window = start({}, empty);
    EXPECT_FALSE(window);
    EXPECT_EQ(exitCode, kExitNoLanguage);
    EXPECT_TRUE(boxes.empty());  // no texts to show one with
    appShutDown(nullptr);
    EXPECT_EQ(g_appState, nullptr);
}

// The reverb beside the program that does not load: start-up says so with
// the code, in the user's language, and goes on; the reverb is kept
// switched off.
struct ReverbLanguage {
    // Language value written to the Machine hive.
    std::uint32_t code;
    // Suffix of the screenshot's file name.
    const char* tag;
};

class StartupReverb : public StartupTest, public ::testing::WithParamInterface<ReverbLanguage> {};

// The program folder is rebuilt from symlinks to every entry of the real one, and only the reverb
// file is swapped for plain text. The language written here overrides the one set in SetUp.
TEST_P(StartupReverb, AReverbThatDoesNotLoadIsReportedAndStartUpGoesOn) {
    platform::SettingsStore store;
    store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
    const fs::path program = home / "program";
    fs::create_directories(program);
    for (const fs::directory_entry& e : fs::directory_iterator(QVP3_PROGRAM_DIR)) {
        fs::create_symlink(e.path(), program / e.path().filename());
    }
    // The link is removed first so fopen creates a new file, rather than writing through the link
    // into the real program folder.
    fs::remove(program / kReverbFile);
    std::FILE* f = std::fopen((program / kReverbFile).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a plug-in", f);
    std::fclose(f);
    // The box as the user sees it.
    qvp3ui::setBoxResponder({});
    std::vector<std::string> shown;
    const std::string screenshot = std::string("reverb_not_loaded_") + GetParam().tag;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&shown, screenshot] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        shown.push_back(box->text().toStdString());
        qvp3ui::testing::saveScreenshot(*box, screenshot);
        box->accept();
    });
    answer.start();
    std::unique_ptr<MainWindow> window = start({}, program);
    answer.stop();
    ASSERT_TRUE(window) << exitCode;
    // The failure code is cast to int32 before widening to int64, so the expected text shows it as
    // a signed 32-bit number. Exactly one box with that text is expected.
    const std::string wanted = g_appState->stringModule->format(
        kStrReverbNotLoaded, {std::int64_t{static_cast<std::int32_t>(kCatalogReverbFailed)}});
    EXPECT_EQ(shown, std::vector<std::string>{wanted}) << "told once, with the code";
    const CPlugInCatalog& catalog = *g_appState->outputDevices->catalog;
    // The first effect in the catalog must be the reverb, kept with enabled set to 0.
    ASSERT_FALSE(catalog.effects.empty());
    EXPECT_EQ(catalog.effects[0].name, kReverbName);
    EXPECT_EQ(catalog.effects[0].enabled, 0u);
    appShutDown(std::move(window));
}

INSTANTIATE_TEST_SUITE_P(EnglishAndGerman, StartupReverb,
                         ::testing::Values(ReverbLanguage{6, "en"}, ReverbLanguage{1, "de"}));

// A machine without any MIDI output: the program says so (warning 126) and
// ends, the splash gone first, rather than ending without a word.
TEST_F(StartupTest, WithoutAMidiOutputTheProgramSaysSoAndEnds) {
    // The real wiring runs as the window extension, so the MIDI output check takes place as it
    // does in the program.
    appAddWindowExtension(appWireMainWindow);
    bool splashUp = true;
    qvp3ui::setBoxResponder([&](const qvp3ui::BoxRequest& r) {
        boxes.push_back(r);
        // Records at the moment the box appears whether the splash is still visible; it has to be
        // hidden first.
        splashUp = g_appState->splashWindow != nullptr && g_appState->splashWindow->isVisible();
        return kIdOk;
    });
    // The enumeration override reports that nothing was found. It is reset right after start so
    // later tests enumerate for real.
    appSetMidiOutEnumeration([](COutputDeviceModel&) { return false; });  // nothing listed, as the model reports it
    std::unique_ptr<MainWindow> window = start({});
    appSetMidiOutEnumeration({});
    EXPECT_FALSE(window);
    EXPECT_EQ(exitCode, kExitNoMidiOutput);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, qvp3ui::BoxKind::Warning);
    EXPECT_EQ(boxes[0].stringId, kStrNoMidiOutputAtAll);
    EXPECT_FALSE(splashUp);
    appShutDown(nullptr);
    EXPECT_EQ(g_appState, nullptr);
}

TEST_F(StartupTest, CommandLineNamesTheFileToOpen) {
    const char* args[] = {"qvp3", "some/project.c-1", nullptr};
    // A relative argument is made absolute; with argc of 1 the argument is ignored and the start
    // project is empty.
    CommandLine line = appParseCommandLine(2, const_cast<char**>(args));
    EXPECT_EQ(line.startProject, fs::absolute("some/project.c-1"));
    EXPECT_TRUE(appParseCommandLine(1, const_cast<char**>(args)).startProject.empty());
    // A long path is kept whole.
    const std::string longPath = "/music/" + std::string(300, 'p') + "/x.c-1";
    const char* longArgs[] = {"qvp3", longPath.c_str(), nullptr};
    EXPECT_EQ(appParseCommandLine(2, const_cast<char**>(longArgs)).startProject, longPath);
}

TEST_F(StartupTest, TheWaitWindowNamesEachInstrumentWhileStartUpLoadsIt) {
    // An instrument of the user's that the helper has never seen: it is probed before it may load.
    const fs::path file = home / "new synth.so";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a plug-in", f);
    std::fclose(f);
    platform::SettingsStore store;
    // Registers the fake file under a "[VST]" name with the value "1|" plus its path, so start-up
    // tries to load it as an instrument.
    store.createKey(platform::Hive::User, platform::kProgramSettingsKey)
        .writeString("[VST]qvp3 tests: new synth", "1|" + file.string());
    qvp3ui::testing::WaitWindowWatch watch;
    // The watcher is installed only for the duration of start and records each text painted in the
    // wait window.
    qApp->installEventFilter(&watch);
    std::unique_ptr<MainWindow> window = start({});
    qApp->removeEventFilter(&watch);
    ASSERT_TRUE(window) << exitCode;
    const std::string wanted = g_appState->stringModule->format(kStrLoadingPlugIn, {"qvp3 tests: new synth"});
    EXPECT_NE(std::find(watch.texts.begin(), watch.texts.end(), wanted), watch.texts.end())
        << "painted: " << ::testing::PrintToString(watch.texts);
    // Before it names an instrument it asks to wait, and never speaks of copying files.
    EXPECT_NE(std::find(watch.texts.begin(), watch.texts.end(), g_appState->stringModule->string(kStrPleaseWait)),
              watch.texts.end());
    EXPECT_EQ(std::count(watch.texts.begin(), watch.texts.end(), g_appState->stringModule->string(kStrCopyWait)), 0);
    // Once start returns, no wait dialog may still be visible.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(dynamic_cast<qvp3ui::WaitDialog*>(w) != nullptr && w->isVisible())
            << "closed once the instruments are loaded";
    }
    appShutDown(std::move(window));
}

}  // namespace
}  // namespace qvp3
