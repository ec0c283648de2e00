#include "qvp3_shell/step_tab_install.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QPointer>
#include <QThread>
#include <QTreeView>

#include <algorithm>

#include "platform/midi_devices.h"
#include "qvp3_audio/audio_services.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_audio/wave_render_adapter.h"
#include "qvp3_dialogs/small_dialogs.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/choosers.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/menus.h"
#include "qvp3_shell/shell_neighbour.h"
#include "qvp3_shell/shell_utils.h"
#include "qvp3_shell/step_tab.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_pages.h"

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

// What the pages ask of the program, answered by the application record and
// its main window.
class AppStepPageHost : public StepPageHost {
public:
    AppStepPageHost(AppState& app, MainWindow& window) : app_(app), window_(window) {}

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
        return app_.shellServices->onWindowThread([this, &page] { return appStepWorkerDone(window_, page) ? 1 : 0; },
                                                  0) != 0;
    }
    bool workOutPlayTimes(StepPage& page) override { return appStepWorkerDone(window_, page, playTimeProgress()); }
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
    AppState& app_;
    MainWindow& window_;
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
    tab->createPages(*app.stringModule);
    // The window (and its step tab) may go before the application record.
    app.stopStepWorkers = [tab = QPointer<StepTab>(&result)] {
        if (tab) tab->stopAllWorkers();
    };
    window.setStepHost(std::move(tab));
    return result;
}

}  // namespace qvp3
