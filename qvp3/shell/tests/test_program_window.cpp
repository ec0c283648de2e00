// The program's window as a user meets it, on its own wiring: the start-up
// splash, the recent projects of the File menu, the pause cells of the WAV
// step, F1 in the dialogs, and the project-data commands that rename a
// project or save a copy of it.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QItemSelectionModel>
#include <QTreeView>

#include <gtest/gtest.h>

#include <map>

#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "qvp3_dialogs/small_dialogs.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/recent_files.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "program_fixture.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::testing::processEventsFor;
using testing::whenModal;

constexpr std::string_view kHeader = "zq1 Project File";

struct Language {
    int code;
    const char* tag;
};
constexpr Language kLanguages[] = {{6, "en"}, {qvp3ui::kLanguageGerman, "de"}};

class ProgramShellTest : public testing::ProgramFixture {
protected:
    // Starts the program in a language, again after shutDown().
    void startIn(int language) {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey)
            .writeDword("Language", static_cast<std::uint32_t>(language));
        // The shut-down forgot the program's own wiring with the window.
        if (wasShutDown_) appAddWindowExtension(appWireMainWindow);
        start(0);
    }
    void shutDown() {
        appShutDown(std::move(window));
        wasShutDown_ = true;
    }
    bool wasShutDown_ = false;
    // A new project of the given title in a folder of that name (under home,
    // or below the projects root as the dialog proposes it), through the
    // project-data dialog, with the fixture's three files.
    fs::path newProjectWithFiles(const std::string& title, bool save, bool inProjectsRoot = false) {
        const fs::path folder = inProjectsRoot ? app().projectsRoot / title : home / "work" / title;
        whenModal([&](QDialog& dialog) {
            qvp3ui::findControl<QLineEdit>(dialog, 1155)->setText(QString::fromStdString(title));
            if (!inProjectsRoot)
                qvp3ui::findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString(folder.string()));
            dialog.accept();
        });
        window->runCommand(cmd::kNewProject);
        EXPECT_EQ(project().data.ProjectFolder, folder);
        chooserAnswer = fixtureFiles();
        window->runCommand(cmd::kAddFiles);
        EXPECT_EQ(project().fileNum(), 3);
        if (save) window->runCommand(cmd::kSave);
        return folder / (title + ".c-1");
    }
    // The project-data dialog, given a new title and folder and confirmed.
    void answerProjectData(const std::string& title, const fs::path& folder) {
        whenModal([title, folder](QDialog& dialog) {
            qvp3ui::findControl<QLineEdit>(dialog, 1155)->setText(QString::fromStdString(title));
            qvp3ui::findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString(folder.string()));
            dialog.accept();
        });
    }
    // Chooses the recent project whose menu text names the file, in the File menu as a user does.
    void openFromRecentMenu(const fs::path& file) {
        QMenu& menu = *window->submenu(Submenu::File);
        menu.popup(window->mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(QTest::qWaitFor([&menu] { return menu.isVisible(); }, 5000));
        QAction* chosen = nullptr;
        for (QAction* a : menu.actions()) {
            const int id = a->objectName().toInt();
            if (id >= cmd::kFirstRecent && id <= cmd::kLastRecent &&
                a->text().contains(QString::fromStdString(file.filename().string())))
                chosen = a;
        }
        ASSERT_NE(chosen, nullptr) << file;
        menu.setActiveAction(chosen);
        QTest::keyClick(&menu, Qt::Key_Return);
        processEventsFor(20);
    }
    std::vector<fs::path> recentProjects() {
        std::vector<fs::path> files;
        for (std::size_t i = 0; i < app().recentFiles->count(); ++i) files.push_back(app().recentFiles->path(i));
        return files;
    }
    static fs::path storedFolder(const fs::path& file) {
        return platform::fromStoredPath(platform::iniGetString(file, kHeader, "ProjectFolder", ""));
    }
};

TEST_F(ProgramShellTest, StartUpShowsTheSplashWindowWithItsStepUntilTheMainWindowIsUp) {
    for (const Language& language : kLanguages) {
        // Seen from within the start-up, once the main window is made and the splash names that step.
        QPointer<QWidget> splash;
        bool visible = false;
        QImage shown;
        appAddWindowExtension([&](MainWindow&) {
            splash = g_appState->splashWindow;
            if (!splash) return;
            visible = splash->isVisible();
            shown = splash->grab().toImage();
            qvp3ui::testing::saveScreenshot(*splash, std::string("splash_startup_") + language.tag);
        });
        startIn(language.code);
        ASSERT_FALSE(shown.isNull()) << "no splash window at start-up (" << language.tag << ")";
        // Gone once the main window is up.
        EXPECT_TRUE(splash.isNull()) << language.tag;
        EXPECT_EQ(app().splashWindow, nullptr);
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_EQ(qobject_cast<SplashWindow*>(top), nullptr) << language.tag;

        EXPECT_TRUE(visible) << language.tag;
        // What it shows is the splash with the text of the step, in the program's language.
        const std::string step = qvp3ui::uiString(458);
        ASSERT_FALSE(step.empty());
        SplashWindow expected(QVP3_PROGRAM_DIR, &step);
        EXPECT_EQ(shown, expected.grab().toImage()) << language.tag;
        // Over the picture the program ships, not in a plain box: above the
        // step's line the window is the picture.
        const QImage picture(QString::fromStdString((fs::path(QVP3_PROGRAM_DIR) / "qvp3.jpg").string()));
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(shown.size(), picture.size()) << language.tag;
        const QRect above(0, 0, picture.width(), picture.height() / 3);
        EXPECT_EQ(shown.copy(above).convertToFormat(QImage::Format_RGB32),
                  picture.copy(above).convertToFormat(QImage::Format_RGB32))
            << language.tag;
        shutDown();
    }
}

TEST_F(ProgramShellTest, ARecentProjectChosenInTheFileMenuIsTheOneThatOpens) {
    start(0);
    window->show();
    const fs::path sample = app().projectsRoot / "Sample" / "Sample.c-1";
    appOpenStartProject(*window, {sample});
    ASSERT_TRUE(app().projectOpen);
    window->runCommand(cmd::kCloseProject);
    const fs::path second = newProjectWithFiles("Second", true);
    window->runCommand(cmd::kCloseProject);
    ASSERT_EQ(recentProjects(), (std::vector<fs::path>{second, sample}));

    // Each choice opens its own project; the menu is filled afresh at each showing.
    for (const fs::path& file : {sample, second, sample}) {
        openFromRecentMenu(file);
        ASSERT_TRUE(app().projectOpen) << file;
        EXPECT_EQ(project().filePath, file);
        EXPECT_EQ(project().fileNum(), 3) << file;
    }
}

TEST_F(ProgramShellTest, AClickOnAPauseCellMovesThePauseByOneSecond) {
    start(0);
    window->show();
    appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
    ASSERT_EQ(project().fileNum(), 3);
    // The WAV step waits for the MIDI step's files.
    window->runCommand(cmd::kFirstStepTab + kStepMdc);
    window->runCommand(cmd::kRun);
    ASSERT_TRUE(QTest::qWaitFor([this] { return project().convertedMidiCount == 3; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !stpData<MdcData>(*stpGetPage(project(), kStepMdc))->job.busy(); }, 30000));
    // Step by step, as the next-step key goes.
    window->runCommand(cmd::kNextStep);
    window->runCommand(cmd::kNextStep);
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
    ASSERT_EQ(project().currentStep, kStepWvc);
    QTreeView& files = *window->fileList();
    ASSERT_EQ(list().columnCount(), 3);

    struct Click {
        int row;
        Qt::MouseButton button;
        int before;
        int after;
    };
    const Click clicks[] = {
        {1, Qt::LeftButton, 4, 5},  {1, Qt::RightButton, 5, 4}, {2, Qt::LeftButton, 10, 0},
        {2, Qt::RightButton, 0, 10}, {0, Qt::LeftButton, 0, 1},
    };
    makeCurrent(0);
    for (const Click& c : clicks) {
        std::vector<int> pauses;
        for (ProjectEntry& e : project().entries) pauses.push_back(e.Pause);
        pauses[static_cast<std::size_t>(c.row)] = c.before;
        project().entries[static_cast<std::size_t>(c.row)].Pause = c.before;
        window->listHost().refreshFileList();
        project().saved = 1;
        QTest::mouseClick(files.viewport(), c.button, {}, files.visualRect(list().index(c.row, 2)).center());
        pauses[static_cast<std::size_t>(c.row)] = c.after;
        for (std::size_t i = 0; i < pauses.size(); ++i)
            EXPECT_EQ(project().entries[i].Pause, pauses[i]) << "row " << i << " after a click on row " << c.row;
        EXPECT_EQ(list().index(c.row, 2).data().toString().toStdString(), std::to_string(c.after));
        EXPECT_FALSE(project().saved);
    }
    qvp3ui::testing::saveScreenshot(*window, "program_wave_step_pauses");
    // The column is the WAV step's only.
    window->runCommand(cmd::kPreviousStep);
    ASSERT_EQ(project().currentStep, kStepWvc - 1);
    EXPECT_EQ(list().columnCount(), 2);
}

// A click on a pause cell goes to every row selected once the click has made
// its selection: a right click keeps the rows selected, a Shift click takes a
// range, a plain left click takes its row alone; with Ctrl every selected
// row takes the clicked row's pause. In both languages.
TEST_F(ProgramShellTest, APauseClickChangesEverySelectedRow) {
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.tag);
        startIn(language.code);
        window->show();
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        ASSERT_EQ(project().fileNum(), 3);
        window->runCommand(cmd::kFirstStepTab + kStepMdc);
        window->runCommand(cmd::kRun);
        ASSERT_TRUE(QTest::qWaitFor([this] { return project().convertedMidiCount == 3; }, 60000));
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !stpData<MdcData>(*stpGetPage(project(), kStepMdc))->job.busy(); }, 30000));
        window->runCommand(cmd::kNextStep);
        window->runCommand(cmd::kNextStep);
        ASSERT_EQ(project().currentStep, kStepWvc);
        QTreeView& files = *window->fileList();
        ASSERT_EQ(files.selectionMode(), QAbstractItemView::ExtendedSelection) << "the WAV step works on several files";

        struct Click {
            std::vector<int> selected;  // before the click; the first is where a range starts
            int row;
            Qt::MouseButton button;
            Qt::KeyboardModifiers keys;
            std::vector<int> before;
            std::vector<int> after;
        };
        const Click clicks[] = {
            {{0, 2}, 2, Qt::RightButton, {}, {1, 4, 0}, {0, 4, 10}},
            {{0}, 2, Qt::LeftButton, Qt::ShiftModifier, {1, 4, 10}, {2, 5, 0}},
            {{1, 2}, 0, Qt::LeftButton, Qt::ControlModifier, {3, 8, 9}, {3, 3, 3}},
            {{0, 2}, 2, Qt::RightButton, Qt::ControlModifier, {2, 7, 6}, {6, 7, 6}},
            {{0, 1, 2}, 1, Qt::LeftButton, {}, {10, 0, 5}, {10, 1, 5}},
        };
        for (const Click& c : clicks) {
            for (std::size_t i = 0; i < c.before.size(); ++i) project().entries[i].Pause = c.before[i];
            window->listHost().refreshFileList();
            // The first row is chosen by a click (on its time: the name would be edited), the range's
            // start; the others are added.
            QTest::mouseClick(files.viewport(), Qt::LeftButton, {}, files.visualRect(list().index(c.selected[0], 1)).center());
            for (int row : c.selected)
                files.selectionModel()->select(list().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            project().saved = 1;
            QTest::mouseClick(files.viewport(), c.button, c.keys, files.visualRect(list().index(c.row, 2)).center());
            for (std::size_t i = 0; i < c.after.size(); ++i) {
                EXPECT_EQ(project().entries[i].Pause, c.after[i]) << "row " << i << " after a click on row " << c.row;
                EXPECT_EQ(list().index(static_cast<int>(i), 2).data().toString().toStdString(), std::to_string(c.after[i]));
            }
            EXPECT_FALSE(project().saved);
            // The three rows that took one pause, all selected.
            if (&c == &clicks[2])
                qvp3ui::testing::saveScreenshot(*window, std::string("program_wave_step_pauses_selected_") + language.tag);
        }
        shutDown();
    }
}

TEST_F(ProgramShellTest, F1InTheProgramsDialogsOpensTheirHelpTopics) {
    start(0);
    window->show();
    newProjectWithFiles("Helped", true);
    std::vector<std::string> topics;
    setHelpOpener([&topics](const QUrl& url) {
        topics.push_back(url.fragment().toStdString());
        return true;
    });
    struct Case {
        int command;
        const char* topic;
    };
    for (const Case& c : {Case{cmd::kSettings, "einst_allg"}, Case{cmd::kProjectData, "projekt_neu"},
                          Case{cmd::kCategories, "projekt_kategorien"}}) {
        topics.clear();
        whenModal([&topics](QDialog& dialog) {
            // The dialog is made known when it is activated, which a busy machine may deliver a little later.
            EXPECT_TRUE(QTest::qWaitFor([] { return g_appState->modelessDialog != nullptr; }, 5000));
            QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &dialog;
            QTest::keyClick(focus, Qt::Key_F1);
            EXPECT_TRUE(QTest::qWaitFor([&topics] { return !topics.empty(); }, 5000));
            dialog.reject();
        });
        window->runCommand(c.command);
        EXPECT_EQ(topics, (std::vector<std::string>{c.topic})) << c.command;
    }
}

TEST_F(ProgramShellTest, WhenNoBrowserCanBeStartedAWarningNamesTheHelpPage) {
    for (const Language& language : kLanguages) {
        startIn(language.code);
        setHelpOpener([](const QUrl&) { return false; });
        boxes.clear();
        window->runCommand(cmd::kHelpGlossary);
        ASSERT_EQ(boxes.size(), 1u) << language.tag;
        EXPECT_EQ(boxes[0].kind, qvp3ui::BoxKind::Warning);
        const fs::path page = fs::path(QVP3_PROGRAM_DIR) / "help" / appHelpPage(language.code);
        EXPECT_EQ(boxes[0].text, app().stringModule->format(kStrNoHelpBrowser, {page.string()})) << language.tag;
        EXPECT_NE(boxes[0].text.find(page.string()), std::string::npos) << boxes[0].text;
        shutDown();
    }
}

// With Dutch stored the program speaks German: the help commands open the German manual.
TEST_F(ProgramShellTest, WithDutchStoredHelpOpensTheGermanManual) {
    startIn(7);
    helpOpened.clear();
    boxes.clear();
    window->runCommand(cmd::kHelpGlossary);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(helpOpened, (std::vector<std::string>{"handbuch_qvp3.html"}));
}

class ProgramProjectData : public ProgramShellTest {};

TEST_F(ProgramProjectData, ARenamedProjectIsTheOneThatIsSavedAndReopened) {
    start(0);
    window->show();
    const fs::path alpha = newProjectWithFiles("Alpha", true, true);
    window->runCommand(cmd::kCloseProject);
    window->runCommand(cmd::kFirstRecent);
    ASSERT_EQ(project().filePath, alpha);

    // The title typed, the folder below the projects root follows it.
    const fs::path beta = app().projectsRoot / "Beta";
    whenModal([](QDialog& dialog) {
        qvp3ui::findControl<QLineEdit>(dialog, 1155)->setText("Beta");
        EXPECT_EQ(qvp3ui::findControl<QLineEdit>(dialog, 1157)->text(), "Beta");
        dialog.accept();
    });
    window->runCommand(cmd::kProjectData);
    EXPECT_FALSE(fs::exists(alpha.parent_path()));
    EXPECT_EQ(project().data.ProjectFolder, beta);
    EXPECT_EQ(project().data.ProjectTitle, "Beta");
    EXPECT_EQ(project().filePath, beta / "Beta.c-1");
    // The recent list no longer names the folder that is gone.
    EXPECT_EQ(recentProjects(), (std::vector<fs::path>{beta / "Beta.c-1"}));

    window->runCommand(cmd::kSave);
    EXPECT_EQ(storedFolder(beta / "Beta.c-1"), beta);
    EXPECT_EQ(platform::iniGetString(beta / "Beta.c-1", kHeader, "ProjectTitle", ""), "Beta");
    window->runCommand(cmd::kCloseProject);
    window->runCommand(cmd::kFirstRecent);
    ASSERT_TRUE(app().projectOpen);
    EXPECT_EQ(project().filePath, beta / "Beta.c-1");
    EXPECT_EQ(project().fileNum(), 3);
    for (const ProjectEntry& e : project().entries) EXPECT_TRUE(fs::exists(e.Filename)) << e.Filename;
}

TEST_F(ProgramProjectData, ACopySavedUnderANewNameLeavesTheOpenProjectAsItWas) {
    start(0);
    window->show();
    const fs::path alpha = newProjectWithFiles("Alpha", true);
    const std::vector<std::string> files = entryFiles();
    boxes.clear();

    const fs::path beta = home / "work" / "Beta";
    answerProjectData("Beta", beta);
    window->runCommand(cmd::kShowProjectData);
    EXPECT_TRUE(boxes.empty()) << "a saved project is copied without a question";
    // The open project is as it was, on disc and in the window.
    EXPECT_EQ(project().data.ProjectFolder, alpha.parent_path());
    EXPECT_EQ(project().data.ProjectTitle, "Alpha");
    EXPECT_EQ(project().filePath, alpha);
    EXPECT_TRUE(project().saved);
    EXPECT_TRUE(fs::exists(alpha));
    EXPECT_NE(window->windowTitle().indexOf("Alpha"), -1);
    // The copy is a project of its own, in its own folder.
    const fs::path copy = beta / "Beta.c-1";
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(storedFolder(copy), beta);
    EXPECT_EQ(platform::iniGetString(copy, kHeader, "ProjectTitle", ""), "Beta");
    EXPECT_EQ(platform::iniGetInt(copy, kHeader, "FileNum", 0), 3);

    window->runCommand(cmd::kSave);
    EXPECT_EQ(storedFolder(alpha), alpha.parent_path());
    window->runCommand(cmd::kCloseProject);
    window->listHost().openProject(copy, true, -2, true);
    ASSERT_TRUE(app().projectOpen);
    EXPECT_EQ(project().data.ProjectFolder, beta);
    EXPECT_EQ(entryFiles(), files);
}

TEST_F(ProgramProjectData, TheProjectMenuOffersToSaveACopyInEachLanguage) {
    const std::map<std::string, std::string> texts{{"en", "Save a cop&y of the project..."},
                                                   {"de", "Eine Kop&ie des Projekts speichern..."}};
    for (const Language& language : kLanguages) {
        startIn(language.code);
        window->show();
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        QAction* copy = window->action(cmd::kShowProjectData);
        EXPECT_EQ(copy->text().toStdString(), texts.at(language.tag));
        QMenu& menu = *window->submenu(Submenu::Project);
        menu.popup(window->mapToGlobal(QPoint(60, 20)));
        ASSERT_TRUE(QTest::qWaitFor([&menu] { return menu.isVisible(); }, 5000));
        EXPECT_TRUE(copy->isEnabled());
        EXPECT_TRUE(menu.actions().contains(copy));
        qvp3ui::testing::saveScreenshot(menu, std::string("program_project_menu_") + language.tag);
        menu.close();
        shutDown();
    }
}

TEST_F(ProgramProjectData, ACopyOfUnsavedWorkAsksToSaveItFirst) {
    start(0);
    window->show();
    struct Case {
        const char* title;
        bool savedBefore;
        int answer;
        bool copied;   // the copy exists and holds the project's files
        bool dialog;   // the project-data dialog opened
    };
    for (const Case& c : {Case{"Saved", true, kIdYes, true, true}, Case{"Kept", true, kIdNo, true, true},
                          Case{"Fresh", false, kIdYes, true, true}, Case{"Never", false, kIdNo, false, false}}) {
        if (app().projectOpen) window->runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
        const fs::path file = newProjectWithFiles(c.title, c.savedBefore);
        if (c.savedBefore) {
            // Work after the last save: one file fewer.
            // The remove command works on the list that has the focus.
            ASSERT_TRUE(QTest::qWaitFor([this] {
                QApplication::setActiveWindow(window.get());
                window->fileList()->setFocus();
                return window->fileList()->hasFocus();
            }, 5000));
            makeCurrent(2);
            ASSERT_EQ(project().currentEntry, 2);
            window->runCommand(cmd::kRemoveFile);
            ASSERT_EQ(project().fileNum(), 2);
        }
        ASSERT_FALSE(project().saved);
        std::vector<qvp3ui::BoxRequest> asked;
        qvp3ui::setBoxResponder([&asked, &c](const qvp3ui::BoxRequest& r) {
            asked.push_back(r);
            return r.kind == qvp3ui::BoxKind::Question ? c.answer : kIdOk;
        });
        const fs::path copyFolder = home / "copies" / c.title;
        bool dialogShown = false;
        QTimer watch;  // this case's dialog only
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            watch.stop();
            dialogShown = true;
            qvp3ui::findControl<QLineEdit>(*dialog, 1157)->setText(QString::fromStdString(copyFolder.string()));
            dialog->accept();
        });
        watch.start(10);
        window->runCommand(cmd::kShowProjectData);
        watch.stop();
        processEventsFor(20);
        ASSERT_EQ(asked.size(), 1u) << c.title;
        EXPECT_EQ(asked[0].stringId, 132) << c.title;
        EXPECT_EQ(dialogShown, c.dialog) << c.title;
        const fs::path copy = copyFolder / (std::string(c.title) + ".c-1");
        EXPECT_EQ(fs::exists(copy), c.copied) << c.title;
        if (c.copied) {
            // Yes copies the work as it is now; No the project as last saved.
            const int expected = c.answer == kIdYes ? project().fileNum() : 3;
            EXPECT_EQ(platform::iniGetInt(copy, kHeader, "FileNum", 0), expected) << c.title;
        }
        EXPECT_EQ(project().saved != 0, c.answer == kIdYes) << c.title;
        EXPECT_EQ(fs::exists(file), c.savedBefore || c.answer == kIdYes) << c.title;
        qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& r) {
            boxes.push_back(r);
            return r.kind == qvp3ui::BoxKind::Question ? kIdYes : kIdOk;
        });
    }
}

}  // namespace
}  // namespace qvp3
