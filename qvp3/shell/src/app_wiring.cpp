/*
 * Connects the main window to the shell's dialogs and installs its hosts. Each dialog method
 * builds a context from the application record; the settings are copied into GeneralSettings for
 * the dialog and written back only when it gives a nonzero result. The sequencer lookup runs on
 * the record but restores it, so the dialog's choice stays apart until it is accepted.
 * appWireMainWindow installs the project list host, the step tab, the dialogs and the audio
 * outputs, sets the global help and activation handlers, and lays out the step pages last.
 */
#include "qvp3_shell/app_wiring.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include <QCoreApplication>
#include <QProgressBar>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>

#include "qvp3_audio/sample_player.h"
#include "qvp3_dialogs/category_dialogs.h"
#include "qvp3_dialogs/dialog_support.h"
#include "qvp3_dialogs/project_data_dialog.h"
#include "qvp3_dialogs/settings_dialog.h"
#include "qvp3_dialogs/small_dialogs.h"
#include "qvp3_dialogs/welcome_dialog.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/audio_outputs.h"
#include "qvp3_shell/file_list_host.h"
#include "qvp3_shell/help.h"
#include "qvp3_shell/list_area.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/step_tab_install.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/qt_message_target.h"

namespace qvp3 {

namespace {

GeneralSettings generalSettingsOf(const AppState& app) {
    // A copy, so that a cancelled dialog leaves the application record untouched.
    GeneralSettings s;
    s.copySourceFiles = app.copySourceFiles;
    s.overwriteSourceFiles = app.overwriteSourceFiles;
    s.howToStart = app.howToStart;
    s.loadQvoInstruments = app.loadQvoInstruments;
    s.midiEditorPath = app.midiEditor.path;
    s.midiEditorKind = app.midiEditor.kind;
    s.midiEditorWindowClass = app.midiEditor.wndClass;
    return s;
}

// A reload of the plug-ins while the main window stands: its status bar
// names each plug-in as it is made and its progress bar counts them (the wait
// window serves at start-up only, before the main window exists).
class StatusBarPlugInProgress : public CatalogProgress {
public:
    StatusBarPlugInProgress(MainWindow& window, const qvp3ui::LanguageModule& language)
        : window_(window), language_(language) {}
    void begin(int range) override {
        QProgressBar* bar = window_.statusProgress();
        // A negative range becomes 0.
        bar->setRange(0, std::max(range, 0));
        bar->setValue(0);
        bar->setVisible(true);
        paint();
    }
    void loading(const std::string& name) override {
        std::string_view shown = name;
        // Names that start with kVstMark are shown without it.
        if (shown.rfind(kVstMark, 0) == 0) shown.remove_prefix(kVstMark.size());
        window_.setStatusText(0, QString::fromStdString(language_.format(kStrLoadingPlugInStatus, {shown})));
        paint();
    }
    void done(int count) override {
        // The count is clamped to the bar's range: 12 with a maximum of 10 shows 10.
        window_.statusProgress()->setValue(std::clamp(count, 0, window_.statusProgress()->maximum()));
        paint();
    }
    void end() override {
        window_.statusProgress()->setVisible(false);
        window_.setStatusText(0, QString());
    }

private:
    // The settings dialog holds the window thread while the plug-ins load.
    static void paint() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }
    // References: the window and the language module must outlive this object, which in settings()
    // lives only while the dialog runs.
    MainWindow& window_;
    const qvp3ui::LanguageModule& language_;
};

void takeGeneralSettings(AppState& app, const GeneralSettings& s) {
    app.copySourceFiles = s.copySourceFiles;
    app.overwriteSourceFiles = s.overwriteSourceFiles;
    app.howToStart = s.howToStart;
    app.loadQvoInstruments = s.loadQvoInstruments;
    if (app.samplePlayer) app.samplePlayer->loadSampleLibraryInstruments = s.loadQvoInstruments;
    // The editor record is replaced whole, path, kind and window class together.
    app.midiEditor = MidiEditorRecord{s.midiEditorPath, s.midiEditorKind, s.midiEditorWindowClass};
}

// The older sequencer's installation, looked up for the dialog's choice;
// the application's own record stays as it is until OK.
bool findRondaloFor(AppState& app, GeneralSettings& s) {
    const MidiEditorRecord kept = app.midiEditor;
    app.midiEditor.kind = s.midiEditorKind;
    // A failed lookup hands the dialog a cleared record with kind 0.
    const bool found = appFindRondaloInstall(app);
    s.midiEditorPath = app.midiEditor.path;
    s.midiEditorKind = app.midiEditor.kind;
    s.midiEditorWindowClass = app.midiEditor.wndClass;
    app.midiEditor = kept;
    return found;
}

// The profile-entries dialog sits with its bottom right corner on the
// profile toolbar's button of that command.
std::optional<QPoint> profileEntriesAnchor(MainWindow& window) {
    auto* tools = qvp3ui::findControl<QToolBar>(window, ctl::kProfileToolbar);
    QAction* action = window.action(cmd::kProfileEntries);
    QWidget* button = tools && action ? tools->widgetForAction(action) : nullptr;
    // No anchor when the toolbar, the action or its button is missing or the button is hidden.
    if (!button || !button->isVisible()) return std::nullopt;
    return button->mapToGlobal(button->rect().bottomRight());
}

}  // namespace

bool AppShellDialogs::projectData(ProjectData& data, int mode) { return openProjectData(data, mode, nullptr); }

bool AppShellDialogs::newProjectData(ProjectData& data, int& normalize) {
    // Only a new project passes a place for the chosen normalization; plain editing passes null.
    return openProjectData(data, ProjectData::kModeNew, &normalize);
}

bool AppShellDialogs::openProjectData(ProjectData& data, int mode, int* normalize) {
    AppState& app = window_.app();
    data.ProjectDataMode = mode;
    ProjectDataContext context{*app.project, data};
    context.chosenNormalize = normalize;
    context.setWindowTitle = [this] { window_.listHost().updateWindowTitle(); };
    // A renamed project renames its converted files: the MIDI step's list shows the new names.
    std::unique_ptr<FileListView> mdcList;
    if (StepPage* mdc = stpGetPage(*app.project, kStepMdc)) mdcList = stpConversionFileList(*mdc);
    // The context gets a raw pointer; mdcList keeps the list alive until the dialog returns. With
    // no MIDI step page it stays null.
    context.mdcFileList = mdcList.get();
    // True only when the dialog gives 1.
    return prjProjectDataDialog(&window_, std::move(context)) == 1;
}

bool AppShellDialogs::categories(std::string& text) {
    Project& project = *window_.app().project;
    if (prjCategoriesDialog(&window_, project) != 1) return false;
    // An unset category gives empty text.
    text = project.CatInstrument.value_or(std::string());
    return true;
}

int AppShellDialogs::settings() {
    AppState& app = window_.app();
    GeneralSettings general = generalSettingsOf(app);
    SettingsContext context{general, app.settings(), *app.outputDevices};
    context.projectOpen = app.projectOpen;
    context.findRondaloInstall = [&app](GeneralSettings& s) { return findRondaloFor(app, s); };
    // The plug-ins are unloaded and loaded again: the sample player lets go of
    // its instrument first, the sound configuration page lists them anew after.
    context.releaseSampler = [&app] {
        if (app.samplePlayer) app.samplePlayer->ReleaseInstrument();
    };
    context.plugInsReloaded = [&app] {
        if (StepPage* pwc = stpGetPage(*app.project, kStepPwc)) stpPwcRefillInstruments(*pwc);
    };
    // The main window's status bar names each plug-in as it loads.
    std::optional<StatusBarPlugInProgress> progress;
    if (app.stringModule) progress.emplace(window_, *app.stringModule);
    // Without a string module, no progress object is made and the reload reports nothing.
    context.reloadProgress = progress ? &*progress : nullptr;
    const int result = prjSettingsDialog(&window_, std::move(context));
    // Any nonzero result takes the edited settings; 0 leaves the record as it was.
    if (result != 0) takeGeneralSettings(app, general);
    return result;
}

void AppShellDialogs::welcome() {
    AppState& app = window_.app();
    MainWindow* window = &window_;
    const auto postCommand = [window](int command) {
        // Commands are posted to the window's own queue rather than sent, so they are handled by
        // its message loop and not inside the dialog's call.
        window->target().post(platform::WM_COMMAND, qvp3ui::makeCommandWParam(command, 0), 0);
    };
    const auto openLastProject = [window] {
        const AppState& a = window->app();
        // Does nothing when no last project is recorded.
        if (!a.lastProject.empty()) window->listHost().openProject(a.lastProject, true, -2, true);
    };
    WelcomeContext context{app.howToStart, app.settings(), postCommand, openLastProject};
    prjWelcomeDialog(&window_, std::move(context));
}

bool AppShellDialogs::profileEntries() {
    AppState& app = window_.app();
    // True only when the dialog gives 1.
    return prfEntriesDialog(&window_, *app.project, *app.profiles, profileEntriesAnchor(window_)) == 1;
}

void appWireMainWindow(MainWindow& window) {
    window.setProjectListHost(std::make_unique<FileListHost>(window));
    // The splitter is limited only when the window has a child named "splitter".
    if (auto* splitter = window.findChild<QSplitter*>("splitter")) appLimitSplitter(*splitter);
    appInstallStepTab(window);
    window.setDialogs(std::make_unique<AppShellDialogs>(window));
    appWireAudioOutputs(window);
    dlg::setHelpHandler([](std::string_view topic) { appShowHelp(topic); });
    dlg::setActivationHandler([](QWidget* dialog) {
        // The dialog is recorded only while an application record exists.
        if (g_appState) g_appState->modelessDialog = dialog;
    });
    // Laid out last, once the step tab has been installed.
    window.stepHost().layoutPages();
}

}  // namespace qvp3
