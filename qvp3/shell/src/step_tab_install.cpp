#include "qvp3_shell/step_tab_install.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QPointer>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <memory>

#include "platform/midi_devices.h"
#include "qvp3_audio/audio_services.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_audio/wave_render_adapter.h"
#include "qvp3_dialogs/small_dialogs.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/choosers.h"
#include "qvp3_shell/help.h"
#include "qvp3_shell/main_commands.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/menus.h"
#include "qvp3_shell/shell_neighbour.h"
#include "qvp3_shell/shell_utils.h"
#include "qvp3_shell/step_tab.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace {

constexpr int kCmdAddEffectPlugIn = 40078;

// The stored WAV priority setting (the Windows levels -15, -2, -1, 0, 1, 2,
// 15) as the render threads' level. Lower levels raise the threads' nice
// value (Idle 19, Lowest 10, below normal 5), which any process may do;
// raising needs rights an ordinary user lacks, and where the program has them
// real-time scheduling on every core would starve the window, so the levels
// above normal stop at nice -5. Anything else (a damaged setting) is normal.
platform::ThreadPriority waveRenderPriority(int setting) {
    using platform::ThreadPriority;
    switch (setting) {
    case static_cast<int>(ThreadPriority::Idle): return ThreadPriority::Idle;
    case static_cast<int>(ThreadPriority::Lowest): return ThreadPriority::Lowest;
    case static_cast<int>(ThreadPriority::BelowNormal): return ThreadPriority::BelowNormal;
    case static_cast<int>(ThreadPriority::AboveNormal):
    case static_cast<int>(ThreadPriority::Highest):
    case static_cast<int>(ThreadPriority::TimeCritical): return ThreadPriority::AboveNormal;
    default: return ThreadPriority::Normal;
    }
}

// While the playing times are measured, what the user does in the window
// (a click, a key, the wheel, a drop) may use or change the entries the
// measuring holds: the measuring stops before the window takes it, and
// starts again once the window has (PlayTimesPause).
class MeasuringInputWatch : public QObject {
public:
    MeasuringInputWatch(AppState& app, QWidget& window) : app_(app), window_(window) {
        qApp->installEventFilter(this);
    }
    ~MeasuringInputWatch() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (app_.project->timesPendingFrom < 0 || !isInput(event->type())) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget->window() != &window_) return false;
        auto pause = std::make_shared<PlayTimesPause>(*app_.project);
        QTimer::singleShot(0, &window_, [pause] {});
        return false;
    }

private:
    static bool isInput(QEvent::Type type) {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
        case QEvent::Drop: return true;
        default: return false;
        }
    }
    AppState& app_;
    QWidget& window_;
};

// What the pages ask of the program, answered by the application record and
// its main window.
class AppStepPageHost : public StepPageHost {
public:
    AppStepPageHost(AppState& app, MainWindow& window) : app_(app), window_(window), inputWatch_(app, window) {}

    Project& project() override { return *app_.project; }
    ProfileContext& profileContext() override { return *app_.profiles; }
    void enableFileLists(bool enable) override { window_.fileList()->setEnabled(enable); }
    // The window works out every command's state in one place; a running
    // step's worker switches the File and Project commands off meanwhile.
    void enableEntryCommands(bool enable) override {
        app_.entryCommandsEnabled = enable;
        window_.updateCommands();
    }
    void enableProjectCommands(bool enable) override {
        app_.projectCommandsEnabled = enable;
        window_.updateCommands();
    }
    void enableTransport(bool enable) override {
        app_.transportEnabled = enable;
        window_.updateCommands();
        window_.updateTransport();
    }
    // An empty list still takes the name of a first profile.
    void layoutProfileBar(StepPage&, int mode) override { window_.layoutProfileBar(mode); }
    void resetPlayPosition() override { window_.updateTransport(); }
    void refreshFileList() override { window_.listHost().refreshFileList(); }
    void setFileListSingleSelection(bool single) override {
        window_.fileList()->setSelectionMode(single ? QAbstractItemView::SingleSelection
                                                    : QAbstractItemView::ExtendedSelection);
    }
    int selectedFileCount() override {
        const QItemSelectionModel* selection = window_.fileList()->selectionModel();
        return selection != nullptr ? static_cast<int>(selection->selectedRows().size()) : 0;
    }
    std::vector<int> selectedFileRows() override {
        std::vector<int> rows;
        if (const QItemSelectionModel* selection = window_.fileList()->selectionModel()) {
            for (const QModelIndex& index : selection->selectedRows()) rows.push_back(index.row());
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    void selectFileRows(const std::vector<int>& rows) override {
        QTreeView& list = *window_.fileList();
        QItemSelectionModel* selection = list.selectionModel();
        if (selection == nullptr || rows.empty()) return;
        QItemSelection chosen;
        for (int row : rows) {
            if (row >= 0 && row < list.model()->rowCount()) chosen.select(list.model()->index(row, 0), list.model()->index(row, 0));
        }
        if (chosen.isEmpty()) return;
        selection->setCurrentIndex(chosen.indexes().front(), QItemSelectionModel::NoUpdate);
        selection->select(chosen, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    void sendCommand(int command) override { window_.runCommand(command); }
    void refreshCommands() override { window_.updateCommands(); }
    void flipToggleMenuCheck() override {
        if (QAction* toggle = window_.action(kCmdToggle)) toggle->setChecked(!toggle->isChecked());
    }
    void setMenuItemText(int command, int stringId) override {
        if (QAction* item = window_.action(command)) {
            item->setText(QString::fromStdString(app_.stringModule->string(stringId)));
        }
    }
    // The default output (the built-in synthesizer where it is built).
    std::unique_ptr<platform::MidiOutDevice> openPreviewOutput() override {
        return PlaybackControl::plyOpenOutput(app_.playback->previewOutputName);
    }
    std::string previewOutputName() override {
        return appMidiOutShownName(app_, app_.playback->previewOutputName);
    }
    std::unique_ptr<platform::MidiOutDevice> openChosenMidiOutput() override {
        return PlaybackControl::plyOpenOutput(app_.playback->midiOutputName, &chosenHadNoSound_);
    }
    std::string chosenMidiOutputName() override {
        return appMidiOutShownName(app_, app_.playback->midiOutputName);
    }
    // Without a sound card the synthesizer has nothing to play through: that is what failed.
    std::string chosenMidiOutputFailure() override {
        if (chosenHadNoSound_ && app_.outputDevices) return app_.outputDevices->AudioOutShownName("default");
        return chosenMidiOutputName();
    }
    std::unique_ptr<PcmBackend> openPreviewAudio(std::string& deviceName) override {
        deviceName = app_.previewAudioOutput;
        return audMakeAlsaPcmBackend();
    }
    void stopPlayback(ProjectEntry& entry) override { app_.playback->plyStop(entry); }
    // One window for every measurement, made the first time it is asked for.
    // Off the window's thread nothing may touch it: the status bar tells then.
    PlayTimeProgressView* playTimeProgress() override {
        if (QThread::currentThread() != window_.thread()) return nullptr;
        if (!progress_) progress_ = new FileTimeProgressWindow(&window_);
        return progress_.data();
    }
    // The notifier's thread waits while the window works the times out on its
    // own thread; a page that is left meanwhile refuses the wait (false).
    bool stepWorkerDone(StepPage& page) override {
        return app_.shellServices->onWindowThread(
                   [this, &page] {
                       // A shown page's measuring holds the score engine: it goes, this works out all.
                       stopPlayTimes();
                       return appStepWorkerDone(window_, page) ? 1 : 0;
                   },
                   0) != 0;
    }
    bool workOutPlayTimes(StepPage& page) override { return appStepWorkerDone(window_, page, playTimeProgress()); }
    // A shown page's measuring: the notifier's thread measures file by file
    // (the score engine reads and plays each score through), the window
    // hands out the files and applies what each gave, and so answers
    // meanwhile. A call the window refuses (the page left) ends the
    // measuring; its end then comes by a post.
    bool measurePlayTimes(StepPage& page, const WorkerThreadRec& record) override {
        ShellNeighbour& shell = *app_.shellServices;
        // Without files there is nothing to measure: the end of a step at once, as ever.
        const std::intptr_t none = shell.onWindowThread(
            [this, &page] { return app_.project->fileNum() == 0 ? (appStepWorkerDone(window_, page) ? 1 : 2) : 0; }, -1);
        if (none != 0) return none == 1;
        const std::intptr_t run = shell.onWindowThread([this, &page] { return beginMeasuring(page); }, 0);
        if (run <= 0) return false;
        Project& project = *app_.project;
        const int files = measuringFiles_;  // set by the window before it answered
        for (int index = 0; index < files && !record.stopRequested(); ++index) {
            if (shell.onWindowThread([this, run, index] { return announceMeasuring(run, index); }, 0) == 0) break;
            const EntryTimes times = prjMeasureEntryTimes(project, index);
            if (shell.onWindowThread([this, run, index, times] { return applyMeasured(run, index, times); }, 0) == 0) {
                break;
            }
        }
        const std::intptr_t fits = shell.onWindowThread([this, run, &page] { return endMeasuring(run, &page); }, -1);
        if (fits == -1) {
            QMetaObject::invokeMethod(&window_, [this, run] { endMeasuring(run, nullptr); }, Qt::QueuedConnection);
        }
        return fits == 1;
    }
    StepPage* stopPlayTimes() override {
        StepPage* page = measuringPage_;
        if (measuringRun_ == 0 || page == nullptr) return nullptr;
        stpStopNotifier(*page);
        return page;
    }
    void playTimesStopped(StepPage& page) override {
        if (&page == measuringPage_) endMeasuring(measuringRun_, nullptr);
    }
    std::optional<MidiStepSetup> midiStepSetup() override {
        MidiStepSetup setup;
        setup.project = app_.project.get();
        setup.engine = app_.tavtune.get();
        setup.playback = app_.playback.get();
        setup.mainWindow = app_.mainTarget;
        setup.programFolder = app_.programFolder;
        // A score is rendered for the output it will be played on.
        if (COutputDeviceModel* devices = app_.outputDevices.get()) {
            setup.midiOutputName = devices->GetMidiOutName();
            setup.sampleLibraryFound = devices->catalog && devices->catalog->sampleLibraryFound;
        }
        // A run that does not convert all takes the main list's selection, top down.
        if (QItemSelectionModel* selection = window_.fileList()->selectionModel()) {
            for (const QModelIndex& index : selection->selectedRows()) {
                if (index.row() < app_.project->fileNum()) setup.selected.push_back(index.row());
            }
            std::sort(setup.selected.begin(), setup.selected.end());
        }
        return setup;
    }
    // The software synthesizer renders, and the sample player for entries
    // whose sound is an instrument of the catalogue.
    std::optional<WaveStepSetup> waveStepSetup() override {
        WaveStepSetup setup;
        setup.project = app_.project.get();
        setup.synthesizer = &synthesizer_;
        if (app_.samplePlayer && app_.outputDevices->catalog) {
            if (!player_) player_.emplace(*app_.samplePlayer, *app_.outputDevices->catalog);
            setup.plugIn = &*player_;
        }
        setup.normalizer = cnvProjectWaveNormalizer();
        setup.priority = waveRenderPriority(app_.waveConvPriority);
        return setup;
    }
    std::optional<ExportStepSetup> exportStepSetup() override {
        ExportStepSetup setup;
        setup.project = app_.project.get();
        setup.discWriter = app_.discwriter.get();
        setup.clientName = app_.programTitle;
        return setup;
    }
    // The sample library's instruments into the host under the wait window
    // that names the library, as Play shows it.
    int loadSampleLibraryInstrument(ProjectEntry& entry) override {
        CPlugInCatalog* catalog = app_.outputDevices->catalog.get();
        if (catalog == nullptr) return kLoadRefused;
        WaitWindowProgress wait;
        return catalog->LoadInstrument(entry.samplerIndex,
                                       app_.instrumentWait ? app_.instrumentWait.get() : &wait);
    }
    bool isSampleLibrarySampler(const ProjectEntry& entry) override {
        const CPlugInCatalog* catalog = app_.outputDevices->catalog.get();
        return catalog != nullptr && audIsQvoPlugInName(catalog->GetInstrumentName(entry.samplerIndex));
    }
    PlaybackControl* playback() override { return app_.playback.get(); }
    CTavtuneLib* engine() override { return app_.tavtune.get(); }
    COutputDeviceModel* outputDevices() override { return app_.outputDevices.get(); }
    CSamplePlayer* samplePlayer() override { return app_.samplePlayer.get(); }
    bool loadSampleLibraryInstruments() override { return app_.loadQvoInstruments; }
    std::filesystem::path softSynthProgram() override { return app_.timidity.program; }
    std::optional<std::filesystem::path> chooseEffectFile() override {
        FileDialogRequest request;
        request.title = app_.stringModule->string(kStrAddEffectTitle);
        request.filter = app_.stringModule->string(kStrEffectFilter);
        request.proposedName = "*.so";
        request.defaultExtension = "so";
        request.initialFolder = std::filesystem::current_path();
        request.purpose = kCmdAddEffectPlugIn;
        const std::vector<std::filesystem::path> chosen = appFileDialog(&window_, request);
        if (chosen.empty()) return std::nullopt;
        return chosen.front();
    }
    std::filesystem::path programFolder() override { return app_.programFolder; }
    std::optional<std::filesystem::path> chooseMp3Folder(const std::filesystem::path& start) override {
        std::filesystem::path chosen = appBrowseForFolder(&window_, start);
        if (chosen.empty()) return std::nullopt;
        return chosen;
    }

private:
    // The window's side of a measuring, each on the window's thread. The
    // entries are the measuring's until it ends: what the user does meanwhile
    // stops it first (PlayTimesPause: the commands, the file list's choice,
    // the window's input). The file list shows the files not measured yet as
    // being measured. Returns the run's number (0: none begins).
    std::intptr_t beginMeasuring(StepPage& page) {
        if (measuringRun_ != 0) return 0;
        Project& project = *app_.project;
        measuringRun_ = ++lastRun_;
        measuringFiles_ = project.fileNum();
        measuringPage_ = &page;
        codes_.assign(static_cast<std::size_t>(measuringFiles_), 0);
        project.timesPendingFrom = 0;
        ShellServices& shell = project.shell();
        shell.appSetStatusParts(2);
        shell.appCreateStatusProgress(measuringFiles_);
        window_.listHost().refreshFileList();
        window_.updateCommands();
        return measuringRun_;
    }
    std::intptr_t announceMeasuring(std::intptr_t run, int index) {
        if (run != measuringRun_) return 0;
        Project& project = *app_.project;
        project.shell().setStatusText(0, prjMeasuringText(project, index));
        return 1;
    }
    std::intptr_t applyMeasured(std::intptr_t run, int index, const EntryTimes& times) {
        if (run != measuringRun_) return 0;
        Project& project = *app_.project;
        prjApplyEntryTimes(project, index, times);
        // A box the warning showed may have waited while the page was left.
        if (run != measuringRun_) return 0;
        codes_[static_cast<std::size_t>(index)] = times.code;
        project.timesPendingFrom = index + 1;
        if (QProgressBar* bar = window_.statusProgress()) bar->setValue(index + 1);
        window_.listHost().refreshFileList();
        return 1;
    }
    // The end: with every file measured, what the end of a step does with
    // the times (page given: its pending flag and the warning that they do
    // not fit); stopped half-way, the total of what is known. 1 when the
    // files fit, 0 otherwise or when this run ended already.
    std::intptr_t endMeasuring(std::intptr_t run, StepPage* page) {
        if (run == 0 || run != measuringRun_) return 0;
        Project& project = *app_.project;
        const bool complete = project.timesPendingFrom >= measuringFiles_;
        measuringRun_ = 0;
        measuringPage_ = nullptr;
        project.timesPendingFrom = -1;
        ShellServices& shell = project.shell();
        shell.setStatusText(0, {});
        shell.appDestroyStatusProgress();
        shell.appSetStatusParts(1);
        bool fits = true;
        if (complete) {
            fits = prjFinishPlayTimes(project, codes_);
        } else {
            prjSumPlayTimes(project);
        }
        if (complete && page != nullptr) {
            page->pending = !fits;
            appTellFilesExceedDisc(app_, fits);
            // The tempo pages draw the times they were given.
            const int category = static_cast<int>(page->category);
            if ((category == kStepTmp || category == kStepTpp) && page->window != nullptr) page->window->update();
        }
        window_.listHost().refreshFileList();
        window_.listHost().refreshListArea();
        window_.updateCommands();
        return fits ? 1 : 0;
    }

    AppState& app_;
    MainWindow& window_;
    std::intptr_t measuringRun_ = 0;  // the measuring that runs, 0 none
    std::intptr_t lastRun_ = 0;
    int measuringFiles_ = 0;
    StepPage* measuringPage_ = nullptr;
    std::vector<int> codes_;  // per file: why it could not be measured, 0 measured
    MeasuringInputWatch inputWatch_;
    SoftSynthWaveRenderer synthesizer_{app_.timidity};
    std::optional<SamplePlayerWaveRenderer> player_;
    QPointer<FileTimeProgressWindow> progress_;
    bool chosenHadNoSound_ = false;  // the last opening of the chosen output found no sound output
};

}  // namespace

std::unique_ptr<StepPageServices> appMakeStepPageServices() { return std::make_unique<StepPages>(); }

StepTab& appInstallStepTab(MainWindow& window) {
    AppState& app = window.app();
    auto tab = std::make_unique<StepTab>(*window.stepTab(), *app.project);
    StepTab& result = *tab;
    tab->setPageHost(std::make_unique<AppStepPageHost>(app, window));
    tab->onStepMenuItems = [&window](int step) {
        appUpdateToggleMenuItem(window, step);
        appUpdateRunMenuItem(window, step);
    };
    // A step chosen by the bar's own keys goes as Alt+n and Ctrl+PgUp go.
    tab->onBarKey = [&window](int step) { MainCommands(window).selectStep(step, true); };
    // The maker's page opens as the help does, saying so when no browser starts.
    tab->openLink = [](const QUrl& url) { appOpenWebPage(url); };
    tab->createPages(*app.stringModule);
    // The WAV step renders the file chosen, whichever list it was chosen in:
    // its own list follows the main list's choice.
    if (QItemSelectionModel* selection = window.fileList()->selectionModel()) {
        QObject::connect(selection, &QItemSelectionModel::selectionChanged, &result, [&app] {
            if (app.project->currentStep != kStepWvc) return;
            if (StepPage* page = stpGetPage(*app.project, kStepWvc)) stpConversionFollowFileList(*page);
        });
    }
    // The window (and its step tab) may go before the application record.
    app.stopStepWorkers = [tab = QPointer<StepTab>(&result)] {
        if (tab) tab->stopAllWorkers();
    };
    window.setStepHost(std::move(tab));
    return result;
}

}  // namespace qvp3
