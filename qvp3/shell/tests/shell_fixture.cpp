#include "shell_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>

#include "qvp3_audio/output_device_model.h"
#include "qvp3_shell/recent_files.h"
#include "qvp3_project/project.h"
#include "qvp3_shell/app_wiring.h"
#include "qvp3_shell/help.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui_testing.h"
#include "program_fixture.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {

// The stand-in window's project-data dialog, answered with the title the test gives.
class TestDialogs : public ShellDialogs {
public:
    // Keeps a pointer rather than a copy, so each call reads whatever title newProject has set at
    // that moment.
    explicit TestDialogs(std::string* title) : title_(title) {}
    bool projectData(ProjectData& data, int mode) override {
        // An empty title stands for the user cancelling, so the command sees false and leaves the
        // project unchanged.
        if (title_->empty()) return false;
        data.ProjectTitle = *title_;
        // Only a new project gets a folder: a title "Song" yields projectsRoot/Song, created here
        // so the command finds it existing.
        if (mode == ProjectData::kModeNew) {
            data.ProjectFolder = g_appState->projectsRoot / *title_;
            fs::create_directories(data.ProjectFolder);
        }
        return true;
    }

private:
    std::string* title_;
};

std::string g_nextTitle;

}  // namespace

void ShellFixture::newProject(const std::string& title) {
    if (wireProgram) {
        // The program's project-data dialog, filled in as a user does.
        const fs::path folder = app().projectsRoot / title;
        // Armed before the command runs, so its polling timer answers the modal dialog that
        // runCommand opens; an empty title rejects it as a cancel would.
        testing::whenModal([title, folder](QDialog& dialog) {
            if (title.empty()) {
                dialog.reject();
                return;
            }
            qvp3ui::findControl<QLineEdit>(dialog, 1155)->setText(QString::fromStdString(title));
            qvp3ui::findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString(folder.string()));
            dialog.accept();
        });
        window().runCommand(cmd::kNewProject);
        return;
    }
    // Cleared after the command so that a later new project, with no title set, is cancelled
    // rather than reusing this one.
    g_nextTitle = title;
    window().runCommand(cmd::kNewProject);
    g_nextTitle.clear();
}

void ShellFixture::addFiles(const std::vector<fs::path>& files) {
    // The file-dialog responder installed in makeApp returns this list as the user's choice;
    // clearing it afterwards makes later choosers come back empty.
    chooserAnswer = files;
    window().runCommand(cmd::kAddFiles);
    chooserAnswer.clear();
}

std::vector<fs::path> ShellFixture::fixtureFiles() {
    const fs::path source = fs::path(QVP3_PROGRAM_DIR) / "data" / "projects" / "Sample";
    const fs::path folder = home / "sources";
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (const char* name : {"piano.xml", "canon.xml", "two_hands.mid"}) {
        fs::copy_file(source / name, folder / name, fs::copy_options::overwrite_existing);
        files.push_back(folder / name);
    }
    return files;
}

void ShellFixture::makeApp(int language) {
    // A second makeApp in one test first destroys the previous window and state, so only one
    // AppState exists at a time.
    if (window_) TearDown();
    static int counter = 0;
    home = qvp3ui::testing::testHome() / ("case" + std::to_string(++counter));
    fs::create_directories(home / "data");
    // A negative language selects the built-in test string table, while AppState is given language
    // 1.
    g_appState = new AppState(QVP3_PROGRAM_DIR, language < 0 ? 1 : language);
    AppState& a = *g_appState;
    if (language < 0) {
        a.stringModule = std::make_unique<qvp3ui::LanguageModule>(qvp3ui::LanguageModule::testTable());
    } else {
        a.stringModule = std::make_unique<qvp3ui::LanguageModule>(*qvp3ui::LanguageModule::load(QVP3_PROGRAM_DIR, language));
    }
    qvp3ui::setLanguage(a.stringModule.get());
    a.programTitle = a.stringModule->string(102);
    qvp3ui::setProgramTitle(a.programTitle);
    a.dataFolder = home / "data";
    a.projectsRoot = a.dataFolder / "Projects";
    fs::create_directories(a.projectsRoot);
    a.recentFiles = std::make_unique<RecentFileList>(a.dataFolder);
    // Replaces whatever outputs were found with the single "Capture" output, so tests see a known
    // list.
    a.outputDevices->midiOuts.clear();
    a.outputDevices->AddMidiOut("Capture", 0, 0);
    // Every box is recorded; Questions get the test's nextAnswer and every other kind gets OK.
    qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& r) {
        boxes.push_back(r);
        return r.kind == qvp3ui::BoxKind::Question ? nextAnswer : kIdOk;
    });
    setFileDialogResponder([this](const FileDialogRequest& r) {
        choosers.push_back(r);
        return chooserAnswer;
    });
    setHelpOpener([this](const QUrl& url) {
        helpOpened.push_back(url.fileName().toStdString() + "#" + url.fragment().toStdString());
        return true;
    });
    window_ = std::make_unique<MainWindow>(a);
    a.mainWindow = window_.get();
    // These point into window_, so TearDown must clear them before the window is destroyed.
    a.mainTarget = &window_->target();
    if (wireProgram) {
        appWireMainWindow(*window_);
    } else {
        window_->setDialogs(std::make_unique<TestDialogs>(&g_nextTitle));
    }
    window_->resize(1280, 860);
}

void ShellFixture::TearDown() {
    if (g_appState) {
        // Threads are stopped first so that none of them touches the window or state while these
        // are being deleted.
        g_appState->stopAllThreads();
        g_appState->mainTarget = nullptr;
    }
    window_.reset();
    delete g_appState;
    g_appState = nullptr;
    qvp3ui::setLanguage(nullptr);
    qvp3ui::setBoxResponder({});
    setFileDialogResponder({});
    setHelpOpener({});
    QApplication::processEvents();
}

}  // namespace qvp3
