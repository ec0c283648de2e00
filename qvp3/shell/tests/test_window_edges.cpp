// Edges of the window a new user meets, on the program's own wiring: help
// when no browser can be started, every dialog on the screen without a
// window manager, and the converted-files lists naming the files written.
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QToolTip>
#include <QItemSelectionModel>
#include <QScreen>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "program_fixture.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/help.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/menus.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;

class WindowEdges : public testing::ProgramFixture {
protected:
    void TearDown() override {
        if (!savedPath_.empty()) ::setenv("PATH", savedPath_.c_str(), 1);
        ProgramFixture::TearDown();
    }
    // The desktop's opener as this test writes it, first on the PATH: it
    // notes the address it was given and ends with the code given.
    void installOpener(int exitCode, bool killed = false) {
        const fs::path bin = home / "bin";
        fs::create_directories(bin);
        opened = home / "opened.txt";
        {
            std::ofstream script(bin / "xdg-open");
            script << "#!/bin/sh\necho \"$1\" > '" << opened.string() << "'\n";
            if (exitCode != 0) script << "echo 'xdg-open: no method available for opening' >&2\n";
            if (killed) script << "kill -KILL $$\n";
            script << "exit " << exitCode << "\n";
        }
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        if (savedPath_.empty()) savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":" + savedPath_).c_str(), 1);
        // The program's own opener, not the fixture's stand-in.
        setHelpOpener({});
    }
    std::string openedAddress() {
        std::ifstream in(opened);
        std::string line;
        std::getline(in, line);
        return line;
    }
    // The sample project in the window, in a language, again after an earlier start.
    void openSampleIn(int language) {
        if (window) {
            appShutDown(std::move(window));
            // The shut-down forgot the program's own wiring with the window.
            appAddWindowExtension(appWireMainWindow);
        }
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey)
            .writeDword("Language", static_cast<std::uint32_t>(language));
        ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
    }
    // The MIDI files converted and the WAV files rendered, from the window.
    void convertAndRender() {
        ASSERT_NO_FATAL_FAILURE(convertToWaveStep());
        window->runCommand(cmd::kRun);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !waveBusy(); }, 180000));
        ASSERT_EQ(project().convertedWaveCount, 3);
    }
    // The MIDI files converted from the window, which then shows the WAV step.
    void convertToWaveStep() {
        window->runCommand(cmd::kFirstStepTab + kStepMdc);
        window->runCommand(cmd::kRun);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !midiBusy() && project().convertedMidiCount == 3; }, 120000));
        window->runCommand(cmd::kNextStep);
        window->runCommand(cmd::kNextStep);
        ASSERT_EQ(project().currentStep, kStepWvc);
    }
    std::vector<int> pageChoice() {
        std::vector<int> rows;
        auto* view = stpControl<QTreeView>(*stpGetPage(project(), kStepWvc), 16004);
        if (view == nullptr) return {-1};
        for (const QModelIndex& index : view->selectionModel()->selectedRows()) rows.push_back(index.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    bool midiBusy() { return stpData<MdcData>(*stpGetPage(project(), kStepMdc))->job.busy(); }
    bool waveBusy() { return stpData<WvcData>(*stpGetPage(project(), kStepWvc))->job.busy(); }
    // A click on a cell of the main file list, as the mouse gives it.
    void clickFile(int row, Qt::KeyboardModifiers keys, int column = 0) {
        QTreeView& files = *window->fileList();
        const QRect cell = files.visualRect(files.model()->index(row, column));
        QTest::mouseClick(files.viewport(), Qt::LeftButton, keys, cell.center());
        qvp3ui::testing::processEventsFor(20);
    }
    std::vector<int> chosenFiles() {
        std::vector<int> rows;
        for (const QModelIndex& index : window->fileList()->selectionModel()->selectedRows()) rows.push_back(index.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    std::vector<std::string> pageNames(int step, int list) {
        std::vector<std::string> names;
        auto* view = stpControl<QTreeView>(*stpGetPage(project(), step), list);
        if (view == nullptr) return names;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            names.push_back(view->model()->index(row, 0).data().toString().toStdString());
        return names;
    }

    fs::path opened;

private:
    std::string savedPath_;
};

// F1 opens the manual through the desktop's opener; when the opener finds
// no browser (it ends with an error), a warning says so and names the page
// of the language (the English one, the German one).
TEST_F(WindowEdges, HelpWithoutABrowserSaysSoAndNamesThePage) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    window->show();
    installOpener(0);
    boxes.clear();
    QTest::keyClick(window->fileList(), Qt::Key_F1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !openedAddress().empty(); }, 20000)) << "the opener was not started";
    EXPECT_NE(openedAddress().find(std::string(appHelpPage(app().language))), std::string::npos) << openedAddress();
    qvp3ui::testing::processEventsFor(200);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;

    for (const int language : {6, 1}) {
        SCOPED_TRACE(language);
        app().language = language;
        installOpener(3);
        fs::remove(opened);
        boxes.clear();
        window->runCommand(cmd::kHelpGlossary);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes.empty(); }, 20000)) << "no word of the failure";
        const fs::path page = fs::path(QVP3_PROGRAM_DIR) / "help" / appHelpPage(language);
        EXPECT_EQ(boxes[0].kind, qvp3ui::BoxKind::Warning);
        EXPECT_EQ(boxes[0].text, app().stringModule->format(kStrNoHelpBrowser, {page.string()}));
        EXPECT_FALSE(openedAddress().empty()) << "the opener was asked first";
    }
}

// The search command opens the project folder through the desktop's opener;
// when no file manager takes it (the opener ends with an error), an
// information says the window could not be shown.
TEST_F(WindowEdges, TheFolderCommandSaysSoWhenNoFileManagerOpens) {
    ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
    const std::string folder = QUrl::fromLocalFile(QString::fromStdString(project().data.ProjectFolder.string()))
                                   .toString()
                                   .toStdString();
    for (const int exitCode : {0, 3}) {
        SCOPED_TRACE(exitCode);
        installOpener(exitCode);
        fs::remove(opened);
        boxes.clear();
        window->runCommand(cmd::kSearch);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !openedAddress().empty(); }, 20000)) << "the opener was not started";
        EXPECT_EQ(openedAddress(), folder);
        if (exitCode == 0) {
            qvp3ui::testing::processEventsFor(200);
            EXPECT_TRUE(boxes.empty()) << boxes.front().text;
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes.empty(); }, 20000)) << "no word of the failure";
        EXPECT_EQ(boxes[0].kind, qvp3ui::BoxKind::Information);
        EXPECT_EQ(boxes[0].stringId, kStrNoFileWindow);
    }
    // The box as the user sees it, in English and in German.
    qvp3ui::setBoxResponder({});
    for (const auto& [language, tag] : {std::pair{6, "en"}, std::pair{1, "de"}}) {
        SCOPED_TRACE(tag);
        ASSERT_NO_FATAL_FAILURE(openSampleIn(language));
        installOpener(3);
        std::string shown;
        testing::whenBox([&shown, name = std::string("no_file_manager_") + tag](QMessageBox& box) {
            shown = box.text().toStdString();
            qvp3ui::testing::saveScreenshot(box, name);
            box.accept();
        });
        window->runCommand(cmd::kSearch);
        ASSERT_TRUE(QTest::qWaitFor([&shown] { return !shown.empty(); }, 20000));
        EXPECT_EQ(shown, app().stringModule->string(kStrNoFileWindow));
    }
}

// The opener's end that is not its own "no browser" says nothing: a
// browser it waited for that ends with an error, an opener killed (as when
// the program ends while the browser is open).
TEST_F(WindowEdges, HelpSaysNothingWhenTheBrowserItselfEnds) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    window->show();
    for (const auto& [code, killed] : {std::pair{1, false}, std::pair{0, true}}) {
        SCOPED_TRACE(code);
        installOpener(code, killed);
        fs::remove(opened);
        boxes.clear();
        window->runCommand(cmd::kHelpGlossary);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !openedAddress().empty(); }, 20000)) << "the opener was not started";
        // The opener's end is awaited: it goes once it has been watched.
        ASSERT_TRUE(QTest::qWaitFor([] { return qApp->findChildren<QProcess*>().isEmpty(); }, 20000));
        qvp3ui::testing::processEventsFor(50);
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    }
}

// The warning as the real box shows it, in English and German.
TEST_F(WindowEdges, TheNoBrowserWarningAsShown) {
    for (const auto& [language, tag] : {std::pair{6, "en"}, std::pair{1, "de"}}) {
        SCOPED_TRACE(tag);
        ASSERT_NO_FATAL_FAILURE(openSampleIn(language));
        window->show();
        installOpener(3);
        qvp3ui::setBoxResponder({});
        std::string shown;
        testing::whenModal([&shown, tag = std::string(tag)](QDialog& dialog) {
            auto* label = dialog.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            shown = label != nullptr ? label->text().toStdString() : "?";
            qvp3ui::testing::saveScreenshot(dialog, "help_no_browser_warning_" + tag);
            dialog.reject();
        });
        window->runCommand(cmd::kHelpGlossary);
        ASSERT_TRUE(QTest::qWaitFor([&shown] { return !shown.empty(); }, 20000));
        const fs::path page = fs::path(QVP3_PROGRAM_DIR) / "help" / appHelpPage(language);
        EXPECT_EQ(shown, app().stringModule->format(kStrNoHelpBrowser, {page.string()}));
    }
}

// Without a window manager nothing moves a dialog that opens off the
// screen: every dialog of the window stays inside the screen, the
// profile-entries dialog (placed by its button at the window's top) too.
TEST_F(WindowEdges, EveryDialogOpensInsideTheScreen) {
    ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
    window->runCommand(cmd::kFirstStepTab + kStepDyn);
    settleStep(kStepDyn);
    window->move(0, 0);
    const QRect screen = window->screen()->availableGeometry();
    struct Opened {
        std::string name;
        QRect frame;
    };
    std::vector<Opened> seen;
    // Each dialog as shown, and again once it has grown a little, as a
    // layout settling after the show or a dialog showing more makes it.
    const auto note = [&seen](const std::string& name) {
        testing::whenModal([&seen, name](QDialog& dialog) {
            seen.push_back({name, dialog.frameGeometry()});
            dialog.resize(dialog.size() + QSize(6, 6));
            qvp3ui::testing::processEventsFor(20);
            seen.push_back({name + " grown", dialog.frameGeometry()});
            dialog.reject();
        });
    };
    const std::pair<int, const char*> commands[] = {{cmd::kProfileEntries, "profile entries"},
                                                   {cmd::kSettings, "settings"},
                                                   {cmd::kProjectData, "project data"},
                                                   {cmd::kCategories, "categories"}};
    for (const auto& [command, name] : commands) {
        note(name);
        window->runCommand(command);
        ASSERT_TRUE(QTest::qWaitFor(
            [&seen, n = std::string(name) + " grown"] { return !seen.empty() && seen.back().name == n; }, 10000))
            << name;
    }
    note("welcome");
    window->dialogs().welcome();
    ASSERT_TRUE(QTest::qWaitFor([&seen] { return seen.back().name == "welcome grown"; }, 10000));
    for (const Opened& o : seen) {
        EXPECT_GE(o.frame.left(), screen.left()) << o.name;
        EXPECT_GE(o.frame.top(), screen.top()) << o.name;
        // A dialog larger than the screen keeps its top left corner on it.
        if (o.frame.width() <= screen.width()) {
            EXPECT_LE(o.frame.right(), screen.right()) << o.name;
        }
        if (o.frame.height() <= screen.height()) {
            EXPECT_LE(o.frame.bottom(), screen.bottom()) << o.name;
        }
    }
}

// The lists of converted files name the files as written in the project
// folder, for a score and a MIDI file: a name that is not in the folder
// sends the user looking for a file that does not exist.
TEST_F(WindowEdges, TheConvertedFilesListsNameTheFilesWritten) {
    ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
    ASSERT_NO_FATAL_FAILURE(convertAndRender());
    std::vector<std::string> midiWritten;
    std::vector<std::string> wavesWritten;
    for (const ProjectEntry& e : project().entries) {
        ASSERT_TRUE(fs::exists(e.convertedMidiPath)) << e.convertedMidiPath;
        ASSERT_TRUE(fs::exists(e.convertedWavePath)) << e.convertedWavePath;
        midiWritten.push_back(e.convertedMidiPath.filename().string());
        wavesWritten.push_back(e.convertedWavePath.filename().string());
    }
    ASSERT_EQ(midiWritten.back(), "two_hands_qvpcnv.mid") << "the MIDI file's converted copy";
    constexpr int kMidiList = 16004;
    constexpr int kWaveList = 16005;
    EXPECT_EQ(pageNames(kStepWvc, kMidiList), midiWritten);
    EXPECT_EQ(pageNames(kStepWvc, kWaveList), wavesWritten);
    window->runCommand(cmd::kFirstStepTab + kStepMdc);
    EXPECT_EQ(pageNames(kStepMdc, kMidiList), midiWritten);
}

// On the MIDI step the file list's check boxes ask whether a score is
// converted for the sample library: the column's tip says what a tick does,
// for a musician who has no sample library too.
TEST_F(WindowEdges, TheConvertColumnSaysWhatATickDoes) {
    for (const auto& [language, tag] : {std::pair{6, "en"}, std::pair{1, "de"}}) {
        SCOPED_TRACE(tag);
        ASSERT_NO_FATAL_FAILURE(openSampleIn(language));
        window->runCommand(cmd::kFirstStepTab + kStepMdc);
        ASSERT_EQ(project().currentStep, kStepMdc);
        settleStep(kStepMdc);
        QTreeView& files = *window->fileList();
        const std::string tip = app().stringModule->string(kStrConvertHeaderTip);
        ASSERT_FALSE(tip.empty());
        EXPECT_EQ(files.model()->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString().toStdString(), tip);
        // Shown where the mouse rests on the column's header.
        QHeaderView& header = *files.header();
        const QPoint at(header.sectionSize(0) / 2, header.height() / 2);
        QHelpEvent help(QEvent::ToolTip, at, header.viewport()->mapToGlobal(at));
        QApplication::sendEvent(header.viewport(), &help);
        QWidget* shown = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&shown] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->inherits("QTipLabel") && top->isVisible()) shown = top;
                return shown != nullptr;
            },
            5000));
        auto* label = qobject_cast<QLabel*>(shown);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), tip);
        qvp3ui::testing::saveScreenshot(*window, std::string("mdc_convert_column_") + tag);
        qvp3ui::testing::saveScreenshot(*shown, std::string("mdc_convert_column_tip_") + tag);
        QToolTip::hideText();
    }
}

}  // namespace
}  // namespace qvp3
namespace qvp3 {
namespace {

// The steps that work on several files take a Ctrl click as adding a file to
// the main list's choice (another Ctrl click drops it) and a Shift click as
// choosing a range, so that a mouse user reaches their rules for several
// files; a step that works on one file keeps one chosen.
TEST_F(WindowEdges, CtrlAndShiftClicksChooseSeveralFilesWhereStepsWorkOnSeveral) {
    ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
    ASSERT_NO_FATAL_FAILURE(convertAndRender());
    for (const int step : {kStepMdc, kStepWvc, kStepBrn}) {
        SCOPED_TRACE(step);
        window->runCommand(cmd::kFirstStepTab + step);
        ASSERT_EQ(project().currentStep, step);
        settleStep(step);
        clickFile(0, {});
        clickFile(2, Qt::ControlModifier);
        EXPECT_EQ(chosenFiles(), (std::vector<int>{0, 2}));
        clickFile(0, Qt::ControlModifier);
        EXPECT_EQ(chosenFiles(), (std::vector<int>{2}));
        clickFile(0, {});
        clickFile(2, Qt::ShiftModifier);
        EXPECT_EQ(chosenFiles(), (std::vector<int>{0, 1, 2}));
        clickFile(1, Qt::ControlModifier);
        EXPECT_EQ(chosenFiles(), (std::vector<int>{0, 2}));
    }
    // The export page's rule for several files: the first is the current one.
    StepStatus status;
    stpGetPage(project(), kStepBrn)->getStatus(*stpGetPage(project(), kStepBrn), project(), status);
    EXPECT_EQ(project().currentEntry, 0);

    // The WAV step's pause cell: a Ctrl click adds its row, and every row
    // chosen takes the clicked row's pause.
    window->runCommand(cmd::kFirstStepTab + kStepWvc);
    settleStep(kStepWvc);
    const int pause = project().entries[2].Pause;
    clickFile(0, {}, 2);
    ASSERT_EQ(project().entries[0].Pause, pause + 1) << "a click on the cell gives a second more";
    clickFile(2, Qt::ControlModifier, 2);
    EXPECT_EQ(chosenFiles(), (std::vector<int>{0, 2}));
    EXPECT_EQ(project().entries[0].Pause, pause);
    EXPECT_EQ(project().entries[2].Pause, pause);

    // The volume step works on the current file alone.
    window->runCommand(cmd::kFirstStepTab + kStepVol);
    settleStep(kStepVol);
    clickFile(0, {});
    clickFile(2, Qt::ControlModifier);
    EXPECT_EQ(chosenFiles(), (std::vector<int>{2}));
}

// A Ctrl click on a chosen file, its press and release apart as a hand
// gives them, drops the file from the choice and starts no renaming.
TEST_F(WindowEdges, ACtrlClickOnAChosenFileRenamesNothing) {
    ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
    window->runCommand(cmd::kFirstStepTab + kStepMdc);
    settleStep(kStepMdc);
    window->show();
    clickFile(0, {});
    clickFile(2, Qt::ControlModifier);
    ASSERT_EQ(chosenFiles(), (std::vector<int>{0, 2}));
    QTreeView& files = *window->fileList();
    const QPoint at = files.visualRect(files.model()->index(2, 0)).center();
    QTest::mousePress(files.viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    qvp3ui::testing::processEventsFor(50);
    QTest::mouseRelease(files.viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    // A rename starts a double-click time after the release.
    qvp3ui::testing::processEventsFor(QApplication::doubleClickInterval() + 200);
    const auto* editor = files.viewport()->findChild<QLineEdit*>();
    EXPECT_FALSE(editor != nullptr && editor->isVisible()) << "a rename started";
    EXPECT_EQ(chosenFiles(), std::vector<int>{0});
}

// The WAV step renders the file chosen in the main list, run after run, and
// the page's own list shows that choice; a choice in the page's list goes
// to the main list in turn.
TEST_F(WindowEdges, TheWaveStepRendersTheFileChosenInTheMainList) {
    ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
    ASSERT_NO_FATAL_FAILURE(convertAndRender());
    project().waveOverwrite = 1;
    project().waveConvertAll = 0;
    auto* pageList = stpControl<QTreeView>(*stpGetPage(project(), kStepWvc), 16004);
    ASSERT_NE(pageList, nullptr);
    const auto pageChoice = [pageList] {
        std::vector<int> rows;
        for (const QModelIndex& index : pageList->selectionModel()->selectedRows()) rows.push_back(index.row());
        return rows;
    };
    clickFile(1, {});
    ASSERT_EQ(chosenFiles(), std::vector<int>{1});
    EXPECT_EQ(pageChoice(), std::vector<int>{1});
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        for (const ProjectEntry& e : project().entries)
            fs::last_write_time(e.convertedWavePath, fs::last_write_time(e.convertedWavePath) - std::chrono::hours(24));
        boxes.clear();
        window->runCommand(cmd::kRun);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !waveBusy(); }, 180000));
        const auto recent = fs::file_time_type::clock::now() - std::chrono::hours(12);
        EXPECT_LT(fs::last_write_time(project().entries[0].convertedWavePath), recent);
        EXPECT_GT(fs::last_write_time(project().entries[1].convertedWavePath), recent);
        EXPECT_LT(fs::last_write_time(project().entries[2].convertedWavePath), recent);
        EXPECT_EQ(pageChoice(), std::vector<int>{1});
        EXPECT_EQ(chosenFiles(), std::vector<int>{1});
    }
    pageList->selectionModel()->select(pageList->model()->index(2, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(chosenFiles(), std::vector<int>{2});
    EXPECT_EQ(project().currentEntry, 2);
}

// The WAV page's choice is the main list's choice and nothing else: a
// Ctrl+click that leaves the page's own list without a choice brings the
// main list's choice back there, rather than the page taking its first file
// and the main list following. Shown after a choice in the main list, in
// English and German.
TEST_F(WindowEdges, TheWavePagesChoiceIsAlwaysTheMainLists) {
    for (const auto& [language, tag] : {std::pair{1, "de"}, std::pair{6, "en"}}) {
        SCOPED_TRACE(tag);
        ASSERT_NO_FATAL_FAILURE(openSampleIn(language));
        ASSERT_NO_FATAL_FAILURE(convertToWaveStep());
        settleStep(kStepWvc);
        window->show();
        clickFile(2, {});
        ASSERT_EQ(chosenFiles(), std::vector<int>{2});
        EXPECT_EQ(pageChoice(), std::vector<int>{2});
        qvp3ui::testing::processEventsFor(50);
        qvp3ui::testing::saveScreenshot(*window, std::string("program_wvc_main_list_choice_") + tag);
    }
    auto* pageList = stpControl<QTreeView>(*stpGetPage(project(), kStepWvc), 16004);
    ASSERT_NE(pageList, nullptr);
    const QRect row = pageList->visualRect(pageList->model()->index(2, 0));
    QTest::mouseClick(pageList->viewport(), Qt::LeftButton, Qt::ControlModifier, row.center());
    qvp3ui::testing::processEventsFor(100);
    EXPECT_EQ(chosenFiles(), std::vector<int>{2});
    EXPECT_EQ(pageChoice(), std::vector<int>{2});
    EXPECT_EQ(project().currentEntry, 2);
}

}  // namespace
}  // namespace qvp3
namespace qvp3 {
namespace {

// On the tempo-curve step a MIDI file plays silently where no MIDI output
// opens; the window's transport shows its place as it runs, the time and
// the bar as with an output.
TEST_F(WindowEdges, PlayingSilentlyTheTransportShowsThePosition) {
    for (const auto& [language, tag] : {std::pair{6, "en"}, std::pair{1, "de"}}) {
        SCOPED_TRACE(tag);
        ASSERT_NO_FATAL_FAILURE(openSampleIn(language));
        makeCurrent(2);
        window->runCommand(cmd::kFirstStepTab + kStepTpp);
        ASSERT_EQ(project().currentStep, kStepTpp);
        settleStep(kStepTpp);
        app().playback->midiOutputName = "qvp3 no such output";
        ProjectEntry& entry = project().entries[2];
        ASSERT_EQ(entry.kind, EntryKind::Midi);
        window->runCommand(cmd::kPlay);
        ASSERT_TRUE(entry.isBusy()) << "plays without an output";
        auto* time = qvp3ui::findControl<QLabel>(*window, ctl::kTimeDisplay);
        auto* bar = qvp3ui::findControl<QLabel>(*window, ctl::kBarDisplay);
        ASSERT_NE(time, nullptr);
        ASSERT_NE(bar, nullptr);
        const EntryPlayer& player = plyEntryPlayer(entry);
        // The display follows within a tenth of a second or so; a loaded machine gets longer.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const std::int64_t ms = player.publishedMs.load();
                return ms > 1500 && time->text().toStdString() != appFormatPlayTime(0) &&
                       bar->text().toStdString() != appFormatBarBeat(1, 1);
            },
            20000))
            << time->text().toStdString() << " " << bar->text().toStdString();
        const int slider = qvp3ui::findControl<QSlider>(*window, ctl::kPositionSlider)->value();
        EXPECT_GT(slider, 0) << "the position slider moves too";
        qvp3ui::testing::saveScreenshot(*window, std::string("program_tpp_silent_position_") + tag);
        window->runCommand(cmd::kStop);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !entry.isBusy(); }, 10000));
        app().playback->midiOutputName = "Default";
    }
}

}  // namespace
}  // namespace qvp3

namespace qvp3 {
namespace {

// From the MIDI step with files not converted yet, every way of going back
// a step or to a step follows one rule: Alt+n, Ctrl+PgUp, and the step
// tab's own keys (the arrows on the focused bar, Ctrl+Shift+Tab on the page).
TEST_F(WindowEdges, EveryWayOfChangingStepFollowsOneRule) {
    ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
    ASSERT_LT(project().convertedMidiCount, project().fileNum());
    struct Way {
        const char* name;
        std::function<void()> press;
        int step;
    };
    QTabWidget& tabs = *window->stepTab();
    const Way ways[] = {
        {"Alt+5", [&] { QTest::keyClick(window->fileList(), Qt::Key_5, Qt::AltModifier); }, kStepVol},
        {"Ctrl+PgUp", [&] { QTest::keyClick(window->fileList(), Qt::Key_PageUp, Qt::ControlModifier); }, kStepMdc - 1},
        {"Left on the step tab", [&] { QTest::keyClick(tabs.tabBar(), Qt::Key_Left); }, kStepMdc - 1},
        {"Ctrl+Shift+Tab on the page",
         [&] { QTest::keyClick(tabs.currentWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier); },
         kStepMdc - 1},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        window->runCommand(cmd::kFirstStepTab + kStepMdc);
        ASSERT_EQ(project().currentStep, kStepMdc);
        settleStep(kStepMdc);
        boxes.clear();
        way.press();
        EXPECT_TRUE(QTest::qWaitFor([&] { return project().currentStep == way.step; }, 5000)) << project().currentStep;
        qvp3ui::testing::processEventsFor(50);
        EXPECT_EQ(project().currentStep, way.step);
        EXPECT_EQ(tabs.currentIndex(), way.step) << "the bar shows the step";
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    }
}

}  // namespace
}  // namespace qvp3

namespace qvp3 {
namespace {

// A turn of the mouse wheel over the step tab's bar, either way and turn
// after turn, leaves the step as it was and asks nothing.
TEST_F(WindowEdges, TheWheelOverTheStepTabLeavesTheStep) {
    ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
    window->show();
    QTabBar& bar = *window->stepTab()->tabBar();
    for (const int step : {kStepMdc, kStepDyn}) {
        SCOPED_TRACE(step);
        window->runCommand(cmd::kFirstStepTab + step);
        ASSERT_EQ(project().currentStep, step);
        settleStep(step);
        boxes.clear();
        for (const int turn : {-120, -120, 120, 120, 120}) {
            const QPointF at = bar.tabRect(step).center();
            QWheelEvent wheel(at, bar.mapToGlobal(at), QPoint(), QPoint(0, turn), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(&bar, &wheel);
            qvp3ui::testing::processEventsFor(20);
        }
        qvp3ui::testing::processEventsFor(100);
        EXPECT_EQ(project().currentStep, step);
        EXPECT_EQ(bar.currentIndex(), step);
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    }
}

}  // namespace
}  // namespace qvp3
