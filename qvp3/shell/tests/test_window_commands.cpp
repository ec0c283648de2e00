// Commands of the program's window and the dialogs they open, driven as a
// user drives them: the open chooser with its category button and options,
// the step tab without a project, the project data on the MIDI step, the
// settings dialog's results, and a copy over a same-named file.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QSlider>
#include <QTableView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "platform/ini_file.h"
#include "qvp3_audio/audio_services.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_audio/plugin_catalog.h"
#include "qvp3_audio/vst_render_host.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/main_commands.h"
#include "qvp3_shell/shell_utils.h"
#include "qvp3_shell/startup.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/number_edit_rows.h"
#include "qvp3_ui_testing.h"
#include "program_fixture.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::findControl;
using qvp3ui::testing::processEventsFor;
using testing::whenModal;

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WindowCommands : public testing::ProgramFixture {
protected:
    fs::path sampleProject() { return app().projectsRoot / "Sample" / "Sample.c-1"; }

    // The sample project with its converted MIDI files in place.
    void convertSample() {
        ASSERT_TRUE(window->listHost().openProject(sampleProject(), false, -1, true));
        for (int i = 0; i < project().fileNum(); ++i) {
            fs::path converted;
            ASSERT_TRUE(prjConvertedMidiPath(project(), i, &converted));
            std::ofstream(converted) << "MThd";
        }
        window->runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
        ASSERT_FALSE(app().projectOpen);
    }

    // In the OPENCATEGORY dialog: the plain list of projects, its first row, OK.
    static void chooseFirstListedProject(QDialog& dialog) {
        findControl<QRadioButton>(dialog, 1021)->click();
        auto* list = findControl<QTreeView>(dialog, 1023);
        list->setCurrentIndex(list->model()->index(0, 0));
        dialog.accept();
    }

    // A new project in a folder of its own.
    void newProject(const std::string& title) {
        whenModal([this, title](QDialog& dialog) {
            findControl<QLineEdit>(dialog, 1155)->setText(QString::fromStdString(title));
            findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString((home / "work" / title).string()));
            dialog.accept();
        });
        window->runCommand(cmd::kNewProject);
        ASSERT_TRUE(app().projectOpen);
    }
};

// The chooser's category button puts the project chosen by category into the
// file name; the two options decide the step the project opens at and
// whether its converted files are looked for.
TEST_F(WindowCommands, TheOpenChooserTakesAProjectByCategoryAndOpensItAsItsOptionsSay) {
    start(0);
    window->show();
    ASSERT_TRUE(platform::iniWriteString(sampleProject(), "zq1 Project File", "ProjectLastStep", "4"));
    convertSample();
    setFileDialogResponder({});

    struct Case {
        bool lastStep;
        bool checkConverted;
        int step;
        int converted;
    };
    for (const Case& c : {Case{true, true, 4, 3}, Case{false, false, 0, 0}}) {
        std::string chosen;
        whenModal([&](QDialog& dialog) {
            auto* chooser = qobject_cast<QFileDialog*>(&dialog);
            ASSERT_NE(chooser, nullptr);
            whenModal(chooseFirstListedProject);
            findControl<QAbstractButton>(dialog, 1005)->click();
            chosen = chooser->selectedFiles().value(0).toStdString();
            findControl<QCheckBox>(dialog, 1003)->setChecked(c.lastStep);
            findControl<QCheckBox>(dialog, 1004)->setChecked(c.checkConverted);
            dialog.accept();
        });
        window->runCommand(cmd::kOpenProject);
        EXPECT_EQ(fs::path(chosen), sampleProject());
        ASSERT_TRUE(app().projectOpen);
        EXPECT_EQ(project().filePath, sampleProject());
        EXPECT_EQ(project().currentStep, c.step) << c.lastStep;
        EXPECT_EQ(project().convertedMidiCount, c.converted) << c.checkConverted;
        window->runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
    }
}

struct Language {
    const char* name;
    std::uint32_t code;
};

class NewDialogsLook : public WindowCommands, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        WindowCommands::SetUp();
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
    }
};

// The dialogs the window's commands now show, in both languages.
TEST_P(NewDialogsLook, TheCategoryChooserAndTheOverwriteQuestionAreShown) {
    start(0);
    window->show();
    setFileDialogResponder({});
    bool shown = false;
    whenModal([&](QDialog& chooser) {
        whenModal([&](QDialog& dialog) {
            shown = findControl<QTreeView>(dialog, 1022) != nullptr;
            processEventsFor(20);
            qvp3ui::testing::saveScreenshot(dialog, std::string("program_open_by_category_") + GetParam().name);
            dialog.reject();
        });
        findControl<QAbstractButton>(chooser, 1005)->click();
        chooser.reject();
    });
    window->runCommand(cmd::kOpenProject);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(app().projectOpen);

    // The overwrite question of a copy into the project folder.
    setFileDialogResponder([this](const FileDialogRequest&) { return chooserAnswer; });
    newProject("Look");
    app().copySourceFiles = true;
    app().overwriteSourceFiles = true;
    const fs::path source = fixtureFiles()[0];
    chooserAnswer = {source};
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(project().fileNum(), 1);
    bool asked = false;
    whenModal([&](QDialog& dialog) {
        asked = true;
        processEventsFor(20);
        qvp3ui::testing::saveScreenshot(dialog, std::string("program_overwrite_copy_") + GetParam().name);
        findControl<QAbstractButton>(dialog, kIdCancel)->click();
    });
    window->runCommand(cmd::kAddFiles);
    EXPECT_TRUE(asked);
}

// The category dialogs, opened by the window's commands, draw the images of
// the main window's list beside their rows: a project catalogued through the
// categories dialog is then found in the tree of the open-by-category dialog.
TEST_P(NewDialogsLook, TheCategoryDialogsDrawTheirImages) {
    start(0);
    window->show();
    const auto drawn = [](const QModelIndex& row) { return !row.data(Qt::DecorationRole).value<QIcon>().isNull(); };
    whenModal([](QDialog& dialog) {
        findControl<QLineEdit>(dialog, 1155)->setText("Cantata");
        findControl<QLineEdit>(dialog, 1157)->setText("Cantata");  // below the projects root, in the catalogue
        dialog.accept();
    });
    window->runCommand(cmd::kNewProject);
    ASSERT_TRUE(app().projectOpen);

    bool categoriesShown = false;
    whenModal([&](QDialog& dialog) {
        auto* list = findControl<QListView>(dialog, 1016);
        ASSERT_NE(list, nullptr);
        const QAbstractItemModel* model = list->model();
        ASSERT_GT(model->rowCount(), 0);
        for (int row = 0; row < model->rowCount(); ++row) EXPECT_TRUE(drawn(model->index(row, 0))) << row;
        for (const int n : {109, 112}) {
            const auto found = model->match(model->index(0, 0), Qt::UserRole + 1, n, 1, Qt::MatchExactly);
            ASSERT_FALSE(found.isEmpty()) << n;
            list->selectionModel()->select(found.first(), QItemSelectionModel::Select);
        }
        findControl<QRadioButton>(dialog, 1009)->click();
        findControl<QLineEdit>(dialog, 1012)->setText(GetParam().code == 1 ? "Chor" : "Choir");
        categoriesShown = true;
        processEventsFor(20);
        qvp3ui::testing::saveScreenshot(dialog, std::string("program_categories_") + GetParam().name);
        findControl<QAbstractButton>(dialog, kIdOk)->click();
    });
    window->runCommand(cmd::kCategories);
    ASSERT_TRUE(categoriesShown);
    const std::string stored = project().CatInstrument.value_or("");
    EXPECT_TRUE(stored == "109;112" || stored == "112;109") << stored << ": in the order of the names";
    window->runCommand(cmd::kSave);
    ASSERT_TRUE(project().saved);

    setFileDialogResponder({});
    bool openShown = false;
    whenModal([&](QDialog& chooser) {
        whenModal([&](QDialog& dialog) {
            auto* tree = findControl<QTreeView>(dialog, 1022);
            ASSERT_NE(tree, nullptr);
            tree->expandAll();
            const QAbstractItemModel* model = tree->model();
            const QModelIndex root = model->index(0, 0);
            EXPECT_TRUE(drawn(root));
            ASSERT_EQ(model->rowCount(root), 1) << "the one ensemble";
            const QModelIndex choir = model->index(0, 0, root);
            EXPECT_TRUE(drawn(choir));
            ASSERT_EQ(model->rowCount(choir), 2) << "the project under its two categories";
            for (int row = 0; row < 2; ++row) EXPECT_TRUE(drawn(model->index(row, 0, choir))) << row;
            openShown = true;
            processEventsFor(20);
            qvp3ui::testing::saveScreenshot(dialog, std::string("program_open_by_category_tree_") + GetParam().name);
            findControl<QRadioButton>(dialog, 1021)->click();
            const QAbstractItemModel* list = findControl<QTreeView>(dialog, 1023)->model();
            ASSERT_GT(list->rowCount(), 0);
            for (int row = 0; row < list->rowCount(); ++row) EXPECT_TRUE(drawn(list->index(row, 0))) << row;
            processEventsFor(20);
            qvp3ui::testing::saveScreenshot(dialog, std::string("program_open_by_category_list_") + GetParam().name);
            dialog.reject();
        });
        findControl<QAbstractButton>(chooser, 1005)->click();
        chooser.reject();
    });
    window->runCommand(cmd::kOpenProject);
    EXPECT_TRUE(openShown);
}

INSTANTIATE_TEST_SUITE_P(, NewDialogsLook, ::testing::Values(Language{"English", 6}, Language{"German", 1}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(WindowCommands, WithoutAProjectTheStepTabIsOutOfSight) {
    start(0);
    window->show();
    appOpenStartProject(*window, {});  // the empty window the setting asks for
    ASSERT_FALSE(app().projectOpen);
    processEventsFor(20);
    EXPECT_FALSE(window->stepTab()->isVisible()) << "its first page offers commands that are greyed";
    appOpenStartProject(*window, {sampleProject()});
    ASSERT_TRUE(app().projectOpen);
    processEventsFor(20);
    EXPECT_TRUE(window->stepTab()->isVisible());
    window->runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
    processEventsFor(20);
    EXPECT_FALSE(window->stepTab()->isVisible());
}

// After OK in the project data the MIDI step's list shows the project's
// converted files as they are now.
TEST_F(WindowCommands, ProjectDataOnTheMidiStepRebuildsItsList) {
    start(0);
    window->show();
    convertSample();
    appOpenStartProject(*window, {sampleProject()});
    ASSERT_EQ(project().convertedMidiCount, 3);
    window->runCommand(cmd::kFirstStepTab + kStepMdc);
    ASSERT_EQ(project().currentStep, kStepMdc);
    StepPage& mdc = *stpGetPage(project(), kStepMdc);
    std::unique_ptr<FileListView> list = stpConversionFileList(mdc);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rowCount(), 3);

    // One converted file is gone, as a project moved without it leaves it.
    project().convertedMidiCount = 1;
    whenModal([](QDialog& dialog) { dialog.accept(); });
    window->runCommand(cmd::kProjectData);
    EXPECT_EQ(list->rowCount(), 1);
}

// Result 2 of the settings (the sample-library instruments switched on)
// loads the current entry's instruments when its sampler is the library.
TEST_F(WindowCommands, SwitchingTheSampleLibraryOnLoadsTheCurrentEntrysInstruments) {
    start(0);
    window->show();
    CPlugInCatalog& catalog = *app().outputDevices->catalog;
    catalog.AddInstrument({}, true, kSampleLibraryName);
    const int library = catalog.FindInstrument(kSampleLibraryName);
    ASSERT_GE(library, 0);
    appOpenStartProject(*window, {sampleProject()});
    makeCurrent(0);
    ASSERT_EQ(project().currentEntry, 0);
    project().entries[0].samplerIndex = library;
    ASSERT_FALSE(app().loadQvoInstruments);
    catalog.vstHost->instrumentsReady = false;

    whenModal([](QDialog& dialog) {
        findControl<QCheckBox>(dialog, 1048)->setChecked(true);
        dialog.accept();
    });
    window->runCommand(cmd::kSettings);
    EXPECT_TRUE(app().loadQvoInstruments);
    EXPECT_TRUE(catalog.vstHost->instrumentsReady) << "the library's instruments were loaded";
}

// The instruments a closed project's files held are free for the next one:
// choosing one then takes it rather than making a copy.
TEST_F(WindowCommands, ClosingTheProjectFreesTheInstrumentsItsFilesHeld) {
    start(0);
    window->show();
    CPlugInCatalog& catalog = *app().outputDevices->catalog;
    catalog.AddInstrument({}, true, "Harp");
    const int harp = catalog.FindInstrument("Harp");
    ASSERT_GE(harp, 0);
    appOpenStartProject(*window, {sampleProject()});
    ASSERT_TRUE(app().projectOpen);
    // What the sound page and the project's files set while a file uses it.
    catalog.instruments[static_cast<std::size_t>(harp)].loadMark = 1;
    catalog.instruments[static_cast<std::size_t>(harp)].useMark = 1;
    int code = 0;
    ASSERT_EQ(catalog.FindInstrumentEx("Harp", code), -1);
    ASSERT_EQ(code, 2);

    window->runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
    ASSERT_FALSE(app().projectOpen);
    EXPECT_EQ(catalog.FindInstrumentEx("Harp", code), harp);
    EXPECT_EQ(catalog.instruments[static_cast<std::size_t>(harp)].useMark, 0u);
}

// A copy into the project folder over a file of the same name: asked with
// the overwrite dialog when the setting says so, else numbered.
TEST_F(WindowCommands, AddingAFileWhoseNameTheProjectFolderHoldsAsksBeforeItOverwrites) {
    start(0);
    window->show();
    const std::vector<fs::path> fixtures = fixtureFiles();
    fs::create_directories(home / "first");
    fs::create_directories(home / "second");
    fs::copy_file(fixtures[0], home / "first" / "piece.xml");
    fs::copy_file(fixtures[1], home / "second" / "piece.xml");
    const std::string firstText = contentsOf(home / "first" / "piece.xml");
    const std::string secondText = contentsOf(home / "second" / "piece.xml");

    struct Case {
        const char* name;
        bool overwriteSetting;
        int button;  // 0: no question expected
        int entries;
        bool replaced;
        bool numbered;
        bool playing = false;  // the first file plays: its file is not replaced, nor a second entry made
    };
    const Case cases[] = {
        {"Yes", true, kIdYes, 1, true, false},
        {"No", true, kIdNo, 2, false, true},
        {"Cancel", true, kIdCancel, 1, false, false},
        {"NoQuestion", false, 0, 2, false, true},
        {"YesWhilePlaying", true, kIdYes, 1, false, false, true},
    };
    for (const Case& c : cases) {
        newProject(std::string("Copies") + c.name);
        app().copySourceFiles = true;
        app().overwriteSourceFiles = c.overwriteSetting;
        chooserAnswer = {home / "first" / "piece.xml"};
        window->runCommand(cmd::kAddFiles);
        ASSERT_EQ(project().fileNum(), 1) << c.name;
        const fs::path folder = project().data.ProjectFolder;

        bool asked = false;
        if (c.button != 0) {
            whenModal([&](QDialog& dialog) {
                asked = true;
                EXPECT_NE(findControl<QWidget>(dialog, 1056), nullptr);
                findControl<QAbstractButton>(dialog, c.button)->click();
            });
        }
        if (c.playing) project().entries[0].entryState = kEntryPlaying;
        boxes.clear();
        chooserAnswer = {home / "second" / "piece.xml"};
        window->runCommand(cmd::kAddFiles);
        if (c.playing) {
            project().entries[0].entryState = 0;
            // The box after adding says why the file was not added.
            const std::string why = qvp3ui::uiString(kStrNotAddedWhilePlaying);
            EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(),
                                    [&](const qvp3ui::BoxRequest& b) { return b.text.find(why) != std::string::npos; }));
        }
        EXPECT_EQ(asked, c.button != 0) << c.name;
        EXPECT_EQ(project().fileNum(), c.entries) << c.name;
        EXPECT_EQ(contentsOf(folder / "piece.xml"), c.replaced ? secondText : firstText) << c.name;
        EXPECT_EQ(fs::exists(folder / "piece001.xml"), c.numbered) << c.name;
        window->runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
    }
}

// A MIDI file added from elsewhere stands, by its name, on the file of that
// name the project folder holds: a copy that replaces that file replaces its
// entry, rather than leaving two entries that would open the same file.
TEST_F(WindowCommands, ACopyOverTheFileAnEntryStandsOnByItsNameReplacesTheEntry) {
    start(0);
    window->show();
    const fs::path midi = fixtureFiles()[2];
    fs::create_directories(home / "first");
    fs::create_directories(home / "second");
    fs::copy_file(midi, home / "first" / "piece.mid");
    fs::copy_file(midi, home / "second" / "piece.mid");
    newProject("ByName");
    app().copySourceFiles = false;
    chooserAnswer = {home / "first" / "piece.mid"};
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(project().fileNum(), 1);
    ASSERT_EQ(project().entries[0].Filename, home / "first" / "piece.mid");
    const fs::path folder = project().data.ProjectFolder;
    fs::copy_file(midi, folder / "piece.mid");
    app().copySourceFiles = true;
    app().overwriteSourceFiles = true;
    whenModal([&](QDialog& dialog) { findControl<QAbstractButton>(dialog, kIdYes)->click(); });
    chooserAnswer = {home / "second" / "piece.mid"};
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(project().fileNum(), 1);
    EXPECT_EQ(project().entries[0].Filename, folder / "piece.mid");
    window->runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
}

// Every program file carries its own version, which the about box lists.
TEST(ModuleFileVersion, IsReadFromTheFileItself) {
    const fs::path folder = QVP3_PROGRAM_DIR;
    for (const char* file : {"qvp3", "libscoreconv.so", "libdiscwriter.so", "libtavtune.so", "libinfokit.so", "infokitreg"})
        EXPECT_EQ(appModuleFileVersion(folder, file), std::optional<std::string>("3.0.0.57")) << file;
    const fs::path cut = qvp3ui::testing::testHome() / "cut_program";
    {
        std::ifstream in(folder / "qvp3", std::ios::binary);
        std::string head(200, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(cut, std::ios::binary) << head;
    }
    for (const fs::path& none : {folder / "str_de.lang", folder / "missing.so", cut})
        EXPECT_EQ(appModuleFileVersion(none.parent_path(), none.filename().string()), std::nullopt) << none;
}

TEST_F(WindowCommands, TheAboutBoxListsEachProgramFilesVersion) {
    start(0);
    window->show();
    QString shown;
    // The about box's details menu opens the list of file versions.
    whenModal([&shown](QDialog& about) {
        whenModal([&shown](QDialog& versions) {
            for (QLabel* label : versions.findChildren<QLabel*>()) shown += label->text() + "\n";
            for (QTextEdit* edit : versions.findChildren<QTextEdit*>()) shown += edit->toPlainText() + "\n";
            for (QPlainTextEdit* edit : versions.findChildren<QPlainTextEdit*>()) shown += edit->toPlainText() + "\n";
            versions.reject();
        });
        if (QAction* item = about.findChild<QAction*>("fileVersionsAction")) item->trigger();
        about.reject();
    });
    window->runCommand(cmd::kAbout);
    // Every file of the program has its own line with its own version.
    const QStringList lines = shown.split(QRegularExpression("[\r\n]+"));
    for (const char* file : {"qvp3", "libscoreconv.so", "libdiscwriter.so", "libtavtune.so", "libinfokit.so", "infokitreg"}) {
        const QString line = QString(file) + "\tVersion 3.0.0.57";
        EXPECT_TRUE(lines.contains(line)) << file << " in:\n" << shown.toStdString();
    }
    EXPECT_FALSE(shown.contains("Version 3.0-57")) << shown.toStdString();
}

// The diagnostic log switched as a user does it: About, its Logging item, the
// check box, OK. The log file's path as the dialog shows it.
fs::path switchLogging(MainWindow& window, bool on) {
    fs::path file;
    whenModal([&file, on](QDialog& about) {
        whenModal([&file, on](QDialog& logging) {
            logging.findChild<QCheckBox*>("loggingCheck")->setChecked(on);
            const QString shown = logging.findChild<QLabel*>("logPath")->text();
            file = shown.mid(shown.indexOf('/')).toStdString();
            logging.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        if (QAction* item = about.findChild<QAction*>("loggingAction")) item->trigger();
        about.reject();
    });
    window.runCommand(cmd::kAbout);
    return file;
}

// The log's entries as text (it is written in UTF-16).
std::string logText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()), static_cast<qsizetype>(bytes.size() / 2))
        .toStdString();
}

// With the diagnostic log on, the score library's lines of a MusicXML file's
// conversion and the disc writer's version at start-up go into it; with it
// off, the libraries are handed no log and nothing of theirs is written.
TEST_F(WindowCommands, TheLibrariesWriteIntoTheDiagnosticLogWhileItIsOn) {
    start(0);
    window->show();
    const fs::path log = switchLogging(*window, true);
    ASSERT_FALSE(log.empty());
    // Started again with the log on, beside a recorder: the disc writer is
    // set up with the log, and its count of writers is kept.
    appShutDown(std::move(window));
    fs::create_directories(home / "recorder");
    ::setenv("QVP3_SIMULATED_RECORDER", (home / "recorder").c_str(), 1);
    appAddWindowExtension(appWireMainWindow);  // a shut-down program forgets its wiring
    start(0);
    ::unsetenv("QVP3_SIMULATED_RECORDER");
    window->show();
    std::int32_t writers = 0;
    ASSERT_EQ(app().discwriter->cdGetDriveNumber(&writers), DISCWRITER_S_OK);
    EXPECT_GE(writers, 1);
    EXPECT_EQ(app().discWriterCount, writers);
    const std::vector<fs::path> sources = fixtureFiles();
    newProject("Logged");
    chooserAnswer = {sources[0]};
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(project().fileNum(), 1);
    std::string text = logText(log);
    EXPECT_NE(text.find("LIB |"), std::string::npos) << text;
    EXPECT_NE(text.find("qvp3|cnvCdInit: libdiscwriter.so\tVersion 3.0.0.57"), std::string::npos) << text;
    EXPECT_NE(text.find("mxmlConvertProc|errorcode success"), std::string::npos) << text;

    // Off: the next file's conversion writes nothing.
    EXPECT_EQ(switchLogging(*window, false), log);
    const std::size_t before = logText(log).size();
    chooserAnswer = {sources[1]};
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(project().fileNum(), 2);
    EXPECT_EQ(logText(log).size(), before) << logText(log).substr(before);
}

// Back from the outside editor with a changed file: Yes to the question
// copies it over the project folder's files of its name, No leaves them.
TEST_F(WindowCommands, AFileChangedInTheEditorIsCopiedOverItsNamesakesWhenTheUserSaysSo) {
    start(0);
    window->show();
    const fs::path source = fixtureFiles()[2];
    for (const int answer : {kIdNo, kIdYes}) {
        newProject(answer == kIdYes ? "EditedYes" : "EditedNo");
        app().copySourceFiles = false;
        chooserAnswer = {source};
        window->runCommand(cmd::kAddFiles);
        ASSERT_EQ(project().fileNum(), 1);
        ASSERT_EQ(project().entries[0].Filename, source);
        const fs::path namesake = project().data.ProjectFolder / source.filename();
        std::ofstream(namesake, std::ios::binary) << "the copy before the edit";
        makeCurrent(0);
        app().midiEditor = {"/bin/true", 3, ""};
        window->runCommand(cmd::kExternalEditor);
        ASSERT_TRUE(app().editorWatchActive);
        fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));

        qvp3ui::setBoxResponder([this, answer](const qvp3ui::BoxRequest& r) {
            boxes.push_back(r);
            if (r.stringId == kStrEditorFileChanged) return answer;
            return r.kind == qvp3ui::BoxKind::Question ? kIdNo : kIdOk;
        });
        MainCommands(*window).onActivateApp(true);
        EXPECT_FALSE(app().editorWatchActive);
        EXPECT_EQ(contentsOf(namesake), answer == kIdYes ? contentsOf(source) : "the copy before the edit") << answer;
        window->runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
    }
}

// On the volume page a voice's slider taking the focus selects its row alone.
TEST_F(WindowCommands, AVoicesSliderTakingTheFocusSelectsItsRow) {
    start(0);
    window->show();
    window->activateWindow();
    appOpenStartProject(*window, {sampleProject()});
    makeCurrent(0);
    window->runCommand(cmd::kFirstStepTab + 4);
    ASSERT_EQ(project().currentStep, 4);
    processEventsFor(50);
    StepPage& page = *stpGetPage(project(), 4);
    auto* list = page.window->findChild<QTableView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->model()->rowCount(), 2);
    QSlider* first = nullptr;
    for (QSlider* slider : list->findChildren<QSlider*>()) {
        if (slider->property(qvp3ui::kNumberRowProperty).toInt() == 0) first = slider;
    }
    ASSERT_NE(first, nullptr);
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    first->setFocus();
    processEventsFor(20);
    ASSERT_TRUE(first->hasFocus());
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), 0);
}

// A file that becomes current brings its sample-library program map to the
// render host and has the sound page open its sampler setup anew.
TEST_F(WindowCommands, ChoosingAnotherFileTellsTheSoundPageAndTheRenderHost) {
    start(0);
    window->show();
    appOpenStartProject(*window, {sampleProject()});
    makeCurrent(0);
    auto* pwc = stpData<PwcData>(*stpGetPage(project(), kStepPwc));
    ASSERT_NE(pwc, nullptr);
    pwc->reopenSetup = false;
    CMyVSTHost& host = *app().outputDevices->catalog->vstHost;
    std::array<QvoMapEntry, kQvoMapSize> stale{};
    stale.fill(QvoMapEntry{7, 7});
    host.instrumentTable.SetProgramMap(stale);
    makeCurrent(1);
    ASSERT_EQ(project().currentEntry, 1);
    EXPECT_TRUE(pwc->reopenSetup);
    const auto expected = audQvoProgramMap(project().entries[1]);
    const auto& now = host.instrumentTable.programMap();
    for (std::size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i].instrument, expected[i].instrument) << i;
        EXPECT_EQ(now[i].program, expected[i].program) << i;
    }
}

}  // namespace
}  // namespace qvp3
