#include "qvp3_shell/startup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTranslator>

#include <cstdio>

#include "infokit/infokit.h"
#include "platform/files.h"
#include "qvp3_audio/audio_services.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_dialogs/small_dialogs.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/audio_outputs.h"
#include "qvp3_shell/keyboard_filter.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/places_report.h"
#include "qvp3_shell/recent_files.h"
#include "qvp3_shell/shell_neighbour.h"
#include "qvp3_shell/shell_utils.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_ui/dialog_placement.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {

constexpr int kEngineSetModifiedTarget = 130;

// The wait window while start-up loads the instruments, before the main
// window exists: it names each plug-in as it is loaded and is painted before
// the helper probes a new one, which may take seconds.
class StartupPlugInProgress : public WaitWindowProgress {
public:
    explicit StartupPlugInProgress(const qvp3ui::LanguageModule& language) : language_(language) {}
    void loading(const std::string& name) override {
        std::string_view shown = name;
        if (shown.rfind(kVstMark, 0) == 0) shown.remove_prefix(kVstMark.size());
        WaitWindowProgress::loading(language_.format(kStrLoadingPlugIn, {shown}));
        paint();
    }
    void done(int count) override {
        WaitWindowProgress::done(count);
        paint();
    }

private:
    static void paint() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }
    const qvp3ui::LanguageModule& language_;
};

// The same wait window while Play loads the sample library's instances: a
// render on another thread loads them without it (widgets live on the
// user-interface thread only).
class InstrumentLoadProgress : public StartupPlugInProgress {
public:
    using StartupPlugInProgress::StartupPlugInProgress;
    void begin(int range) override {
        if (qvp3ui::onUiThread()) StartupPlugInProgress::begin(range);
    }
    void loading(const std::string& name) override {
        if (qvp3ui::onUiThread()) StartupPlugInProgress::loading(name);
    }
    void done(int count) override {
        if (qvp3ui::onUiThread()) StartupPlugInProgress::done(count);
    }
    void end() override {
        if (qvp3ui::onUiThread()) StartupPlugInProgress::end();
    }
    void text(const std::string& line) override {
        if (qvp3ui::onUiThread()) StartupPlugInProgress::text(line);
    }
};

// A failed listing of the plug-ins at start, with its code as the user reports it.
void tellPlugInFailure(const AppState& app, int stringId, std::uint32_t code) {
    const auto signedCode = static_cast<std::int32_t>(code);
    if (signedCode >= 0) return;
    qvp3ui::appWarningBox(0, app.stringModule->format(stringId, {std::int64_t{signedCode}}));
}

// The program's row in the info kit's product table.
constexpr int kInfoKitProductRow = 0;

// The info kit takes the language the user chose whenever it knows the code
// (it knows more languages than the program, and a code whose texts it
// borrows from English still has its own update address); a code it does not
// know gets the language the program shows, German where the program fell
// back to it. It names the program by its row and keeps the update settings
// under the program's key.
void setUpInfoKit(int language, const qvp3ui::LanguageModule& module) {
    const bool german = module.file().filename() == qvp3ui::languageFileName(qvp3ui::kLanguageGerman);
    setlanguage(infokit::knowsLanguage(language) || !german ? language : qvp3ui::kLanguageGerman);
    setprogindex(kInfoKitProductRow);
    setprogramkey(std::string(platform::kProgramSettingsKey).c_str());
}

// Qt's own texts (the buttons of a question box, the file chooser's) in the
// program's language: English is Qt's own, German comes from Qt's translations.
std::unique_ptr<QTranslator>& qtTranslator() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

void translateQt(int language) {
    if (language != qvp3ui::kLanguageGerman || qtTranslator()) return;
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qt_de"), folder)) {
        std::fprintf(stderr, "qvp3: Qt's German translation (qt_de.qm) is not in %s; Qt's own texts stay English\n",
                     qPrintable(folder));
        return;
    }
    QCoreApplication::installTranslator(translator.get());
    qtTranslator() = std::move(translator);
}

// Numbers in the window's language: without this Qt writes them as the
// environment's locale does, "1,0" in an English window on a German machine.
// The table the window shows decides, German where the program fell back to it.
QLocale windowLocale(const qvp3ui::LanguageModule& module) {
    const std::string name = module.file().filename().string();
    if (name == qvp3ui::languageFileName(5)) return QLocale(QLocale::English, QLocale::UnitedStates);
    if (name == qvp3ui::languageFileName(qvp3ui::kLanguageGerman)) return QLocale(QLocale::German, QLocale::Germany);
    return QLocale(QLocale::English, QLocale::UnitedKingdom);
}

void untranslateQt() {
    if (!qtTranslator()) return;
    QCoreApplication::removeTranslator(qtTranslator().get());
    qtTranslator().reset();
}

std::vector<WindowExtension>& extensions() {
    static std::vector<WindowExtension> list;
    return list;
}

// The splash window shows the text it was given the address of: the step
// goes into that text and the window paints it at once.
void splashStatus(SplashWindow* splash, std::string& stepText, int id) {
    if (!splash) return;
    stepText = qvp3ui::uiString(id);
    splash->repaint();
    QApplication::processEvents();
}

// The data folder, its profile folder and the projects folder; a new
// projects folder gets the sample projects that ship with the program.
void makeDataFolders(AppState& app) {
    std::error_code ec;
    app.dataFolder = platform::documentsFolder() / app.stringModule->string(kStrDataFolderName);
    fs::create_directories(app.dataFolder / app.stringModule->string(kStrProfilesFolderName), ec);
    app.projectsRoot = app.dataFolder / app.stringModule->string(kStrProjectsFolderName);
    if (fs::exists(app.projectsRoot, ec)) return;
    if (!fs::create_directories(app.projectsRoot, ec)) {
        qvp3ui::appWarningBox(kStrProjectsFolderNotMade);
        return;
    }
    const fs::path samples = app.programFolder / "data" / "projects";
    fs::copy(samples, app.projectsRoot, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
    appClearReadOnlyTree(app.projectsRoot);
}

MidiOutEnumeration& midiOutEnumeration() {
    static MidiOutEnumeration enumerate;
    return enumerate;
}

std::unique_ptr<MainWindow> createMainWindow(AppState& app, SplashWindow* splash, std::string& splashText) {
    cnvCdInit(*app.discwriter, app.programFolder, app.libraryLogWhenOn());
    if (std::int32_t writers = 0; app.discwriter->cdGetDriveNumber(&writers) == DISCWRITER_S_OK) {
        app.discWriterCount = static_cast<std::int16_t>(writers);
    }
    // The model reports an empty list as a failure; only a list that broke
    // off ends here. A machine without outputs is told so after the window
    // is made (warning 126).
    COutputDeviceModel& devices = *app.outputDevices;
    const bool listed = midiOutEnumeration() ? midiOutEnumeration()(devices) : devices.EnumMidiRenderers();
    if (!listed && devices.midiOutCount() > 0) return nullptr;
    appUseSelectedMidiOut(app);
    app.outputDevices->EnumAudioOuts();
    app.outputDevices->LoadOutputFlags();
    splashStatus(splash, splashText, kStrSplashMainWindow);
    auto window = std::make_unique<MainWindow>(app);
    app.mainWindow = window.get();
    app.mainTarget = &window->target();
    if (app.outputDevices->catalog) {
        app.samplePlayer =
            std::make_unique<CSamplePlayer>(*app.outputDevices->catalog, app.mainTarget, app.shellServices.get());
        app.audioServices->setSamplePlayer(app.samplePlayer.get());
        // Play loads each track's instance of the sample library: the wait window names it meanwhile.
        app.instrumentWait = std::make_unique<InstrumentLoadProgress>(*app.stringModule);
        app.samplePlayer->instrumentWait = app.instrumentWait.get();
        app.samplePlayer->loadSampleLibraryInstruments = app.loadQvoInstruments;
    }
    // The engine tells the window when its settings change, and where a
    // playing score is (handed over with every score it opens).
    app.tavtune->call(kEngineSetModifiedTarget, app.mainTarget, platform::WM_ENGINE_MODIFIED);
    app.tavtune->setMainWindow(app.mainTarget);
    qvp3ui::setBoxOwner(window.get());
    // The work area first: without a window manager "maximised" means nothing.
    if (QScreen* screen = window->screen()) window->setGeometry(screen->availableGeometry());
    window->showMaximized();
    return window;
}

}  // namespace

void appAddWindowExtension(WindowExtension extension) { extensions().push_back(std::move(extension)); }

void appSetMidiOutEnumeration(MidiOutEnumeration enumerate) { midiOutEnumeration() = std::move(enumerate); }

CommandLine appParseCommandLine(int argc, char** argv) {
    CommandLine line;
    if (argc >= 2 && argv[1] && argv[1][0] != '\0') line.startProject = fs::absolute(argv[1]);
    return line;
}

std::unique_ptr<MainWindow> appStartUp(const CommandLine& line, const fs::path& programFolder, int& exitCode) {
    exitCode = 0;
    std::error_code ec;
    fs::current_path(programFolder, ec);
    platform::SettingsStore languageStore;
    const int language = audRegGetLanguage(languageStore);
    g_appState = new AppState(programFolder, language);
    AppState& app = *g_appState;
    std::optional<qvp3ui::LanguageModule> module = qvp3ui::LanguageModule::load(programFolder, language);
    if (!module) {
        std::fprintf(stderr, "qvp3: no language table (%s) in %s\n", qvp3ui::languageFileName(language).data(),
                     programFolder.c_str());
        exitCode = kExitNoLanguage;
        return nullptr;
    }
    app.stringModule = std::make_unique<qvp3ui::LanguageModule>(std::move(*module));
    qvp3ui::setLanguage(app.stringModule.get());
    translateQt(language);
    QLocale::setDefault(windowLocale(*app.stringModule));
    setUpInfoKit(language, *app.stringModule);
    makeDataFolders(app);
    app.recentFiles = std::make_unique<RecentFileList>(app.dataFolder);
    app.programTitle = app.stringModule->string(kStrProgramName);
    qvp3ui::setProgramTitle(app.programTitle);
    LoadRegistrySettings(app);
    std::uint32_t listed = 0;
    {
        StartupPlugInProgress progress(*app.stringModule);
        listed = app.outputDevices->catalog->EnumSoftSynths(&progress);
    }
    // Told once the wait window is gone; start-up goes on with what was listed.
    tellPlugInFailure(app, kStrInstrumentsNotListed, listed);
    std::string splashText;
    auto splash = std::make_unique<SplashWindow>(programFolder, &splashText);
    app.splashWindow = splash.get();
    splash->show();
    splashStatus(splash.get(), splashText, kStrSplashStarting);
    app.timidity.dataFolder = app.dataFolder;
    cnvWriteTimidityConfig(app.timidity, programFolder, false);
    std::unique_ptr<MainWindow> window = createMainWindow(app, splash.get(), splashText);
    if (!window) {
        exitCode = kExitNoWindow;
        return nullptr;
    }
    installKeyboardFilter(*window);
    qvp3ui::appKeepDialogsOnScreen();
    for (const WindowExtension& extend : extensions()) extend(*window);
    if (!line.startProject.empty()) {
        app.project->filePath = line.startProject;
        app.openFileAtStart = true;
    }
    splashStatus(splash.get(), splashText, kStrSplashOutputs);
    // The built-in synthesizer is always there; without any MIDI output the
    // program cannot play at all. A machine without a sound card still plays
    // through the synthesizer, so audio outputs are not required.
    if (app.outputDevices->midiOutCount() == 0) {
        splash.reset();
        qvp3ui::appWarningBox(kStrNoMidiOutputAtAll);
        exitCode = kExitNoMidiOutput;
        return nullptr;
    }
    splashStatus(splash.get(), splashText, kStrSplashReverb);
    tellPlugInFailure(app, kStrReverbNotLoaded, app.outputDevices->catalog->LoadReverbEffect());
    app.versionId = std::string(kVersionId);
    splash.reset();  // the main window is up
    return window;
}

bool appOpenStartProject(MainWindow& window, const CommandLine& line) {
    AppState& app = window.app();
    platform::SettingsKey key = app.settings().openKey(platform::Hive::User, platform::kProgramSettingsKey);
    const std::optional<std::uint32_t> how = key ? key.readDword("HowToStart") : std::nullopt;
    const bool welcome = !how || *how == 1;
    if (!line.startProject.empty()) {
        // A file that cannot be opened says why itself.
        window.listHost().openProject(line.startProject, true, -2, true);
    } else if (welcome) {
        window.dialogs().welcome();
    } else if (app.howToStart == 2 && !app.lastProject.empty()) {
        window.listHost().openProject(app.lastProject, true, -2, true);
    }
    window.refreshAll();
    setmainwindow(&window);
    // An updater, once started, waits for the program to end before it
    // installs; it tells the user itself when the program does not end (a
    // close refused). A confirmed offer of a full version starts none.
    uplift_checkupdate_ex(kInstalledBuild, 0);
    if (uplift_updaterstarted() && window.close()) return false;
    return true;
}

void appShutDown(std::unique_ptr<MainWindow> window) {
    if (g_appState) {
        g_appState->stopAllThreads();
        appReleaseAudioOutputs(*g_appState);  // they report to the window that goes now
        g_appState->audioServices->setSamplePlayer(nullptr);
        g_appState->samplePlayer.reset();  // it reports to the window that goes now
        g_appState->tavtune->call(kEngineSetModifiedTarget, nullptr, 0);
        // An open score would go on reporting to the window that goes now.
        g_appState->tavtune->CloseScore();
        g_appState->tavtune->setMainWindow(nullptr);
        g_appState->mainTarget = nullptr;
    }
    setmainwindow(nullptr);
    qvp3ui::setBoxOwner(nullptr);
    extensions().clear();
    window.reset();
    if (g_appState) {
        g_appState->discwriter->Release();
        qvp3ui::setLanguage(nullptr);
        untranslateQt();
        QLocale::setDefault(QLocale::system());
        delete g_appState;
        g_appState = nullptr;
    }
}

int qvp3Main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setApplicationName("qvp3");
    appStartPlacesReport();  // only for a script that drives the program (QVP3_PLACES)
    appStartStallReport();   // only for the opening benchmark (QVP3_STALLS)
    const CommandLine line = appParseCommandLine(argc, argv);
    int exitCode = 0;
    std::unique_ptr<MainWindow> window = appStartUp(line, platform::programFolder(), exitCode);
    if (!window) {
        appShutDown(nullptr);
        return exitCode;
    }
    appStallReportOpeningStarts();
    if (!appOpenStartProject(*window, line)) {
        appShutDown(std::move(window));
        return 0;
    }
    const int result = QApplication::exec();
    appShutDown(std::move(window));
    return result;
}

}  // namespace qvp3
