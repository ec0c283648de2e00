// The program as it starts, for tests: the real start-up with the program's
// own file list, step pages and dialogs in its main window (appWireMainWindow),
// a home of its own per test, and a hand that answers the next modal dialog.
#pragma once

#include <QDialog>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_project/project.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/app_wiring.h"
#include "qvp3_shell/choosers.h"
#include "qvp3_shell/help.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/startup.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui_testing.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QTest>
#include <QTreeView>

namespace qvp3::testing {

namespace fs = std::filesystem;

// Answers the next modal dialog once it is up, as a user would.
void whenModal(std::function<void(QDialog&)> answer);
// Answers the next message box once it is up; a dialog under it is left alone.
void whenBox(std::function<void(QMessageBox&)> answer);

class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override {
        static int n = 0;
        home = qvp3ui::testing::testHome() / ("program" + std::to_string(++n));
        fs::create_directories(home / "Documents");
        ::setenv("XDG_DOCUMENTS_DIR", (home / "Documents").c_str(), 1);
        ::setenv("QVP3_CONFIG_HOME", (home / "config").c_str(), 1);
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", 6);
        qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& r) {
            boxes.push_back(r);
            return r.kind == qvp3ui::BoxKind::Question ? kIdYes : kIdOk;
        });
        setFileDialogResponder([this](const FileDialogRequest&) { return chooserAnswer; });
        setHelpOpener([this](const QUrl& url) {
            helpOpened.push_back(url.fileName().toStdString());
            return true;
        });
        appAddWindowExtension(appWireMainWindow);
    }
    void TearDown() override {
        if (window) appShutDown(std::move(window));
        qvp3ui::setBoxResponder({});
        setFileDialogResponder({});
        setHelpOpener({});
        ::setenv("XDG_DOCUMENTS_DIR", (qvp3ui::testing::testHome() / "Documents").c_str(), 1);
        ::setenv("QVP3_CONFIG_HOME", (qvp3ui::testing::testHome() / "config").c_str(), 1);
    }
    void start(std::optional<std::uint32_t> howToStart) {
        platform::SettingsStore store;
        platform::SettingsKey key = store.createKey(platform::Hive::User, platform::kProgramSettingsKey);
        if (howToStart) key.writeDword("HowToStart", *howToStart);
        int code = -1;
        window = appStartUp({}, QVP3_PROGRAM_DIR, code);
        ASSERT_TRUE(window) << code;
        // The size of a desktop's work area, which the offscreen screen is smaller than.
        window->showNormal();
        window->resize(1280, 860);
    }
    // The program started in a language (its code) and its window shown.
    void startIn(std::uint32_t language) {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", language);
        start(0);
        window->show();
    }
    // The real window, shown, with the sample project open.
    void openSampleInWindow() {
        ASSERT_NO_FATAL_FAILURE(start(0));
        window->show();
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        ASSERT_TRUE(app().projectOpen);
    }
    // Chooses a MIDI output in the window's list as a user does, after
    // listing it there (a test backend's output, or one that is not there);
    // the list shows it by the name a musician is shown.
    void chooseMidiOutput(const std::string& name) {
        auto* outputs = qvp3ui::findControl<QComboBox>(*window, ctl::kMidiOutList);
        ASSERT_NE(outputs, nullptr);
        OutputDeviceEntry listed;
        listed.name = name;
        app().outputDevices->midiOuts.push_back(listed);
        outputs->addItem(QString::fromStdString(app().outputDevices->MidiOutShownName(name)));
        outputs->setCurrentIndex(outputs->count() - 1);
        emit outputs->activated(outputs->count() - 1);
        ASSERT_EQ(app().playback->midiOutputName, name);
    }
    AppState& app() { return *g_appState; }
    Project& project() { return *app().project; }
    QAbstractItemModel& list() { return *window->fileList()->model(); }
    std::vector<std::string> shownFiles() {
        std::vector<std::string> rows;
        for (int row = 0; row < list().rowCount(); ++row) rows.push_back(list().index(row, 0).data().toString().toStdString());
        return rows;
    }
    std::vector<std::string> entryFiles() {
        std::vector<std::string> names;
        // A MIDI file is played as it is: it has no original beside its copy.
        for (const ProjectEntry& e : project().entries)
            names.push_back((e.FilenameOrig.empty() ? e.Filename : e.FilenameOrig).filename().string());
        return names;
    }
    void makeCurrent(int row) { window->fileList()->setCurrentIndex(list().index(row, 0)); }
    // A shown step page works the playing times out on a worker and then
    // refills the list (choosing its first row): waits until it has, so what
    // the test does next is not undone by it on a slow machine.
    void settleStep(int step) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto* block = stpData<StepDataBlock>(*stpGetPage(project(), step));
                return block == nullptr || !block->worker || !block->worker->running();
            },
            30000));
        qvp3ui::testing::processEventsFor(20);
    }
    std::vector<fs::path> fixtureFiles() {
        const fs::path source = fs::path(QVP3_PROGRAM_DIR) / "data" / "projects" / "Sample";
        fs::create_directories(home / "sources");
        std::vector<fs::path> files;
        for (const char* name : {"piano.xml", "canon.xml", "two_hands.mid"}) {
            fs::copy_file(source / name, home / "sources" / name, fs::copy_options::overwrite_existing);
            files.push_back(home / "sources" / name);
        }
        return files;
    }

    fs::path home;
    std::unique_ptr<MainWindow> window;
    std::vector<qvp3ui::BoxRequest> boxes;
    std::vector<fs::path> chooserAnswer;
    std::vector<std::string> helpOpened;
};

}  // namespace qvp3::testing
