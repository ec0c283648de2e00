// The main window's handlers of window events: closing, activation, the
// transport, the position slider and the engine's position reports.
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QSlider>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTreeView>

#include <algorithm>
#include <iterator>
#include <utility>


#include "qvp3_audio/audio_services.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_audio/vst_render_host.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/midi_read.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/sequencer.h"
#include "platform/files.h"
#include "platform/text.h"
#include "qvp3_project/project_file.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/main_commands.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/menus.h"
#include "qvp3_shell/recent_files.h"
#include "qvp3_shell/shell_neighbour.h"
#include "qvp3_shell/shell_utils.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace fs = std::filesystem;

// The play feature of the dynamics step: the engine plays the entry's own switch sections.
constexpr std::uint64_t kDynamicsFeature = 0x20;

bool MainCommands::onClose() {
    Project& p = project();
    if (app().projectOpen && !p.saved) {
        const int answer = appAskSaveProject(app());
        if (answer == kIdCancel) return false;
        if (answer == kIdYes) {
            if (!saveProject()) return false;  // a failed save keeps the window and the work
        } else if (!fs::exists(p.filePath)) {
            discardUnsavedProject();
        }
    }
    if (app().projectOpen && fs::exists(p.filePath)) app().recentFiles->add(p.filePath);
    return true;
}

void MainCommands::discardUnsavedProject() {
    Project& p = project();
    const fs::path folder = p.data.ProjectFolder;
    app().stopAllThreads();
    // Its lock goes with it: a folder that holds nothing of the user's goes too.
    app().projectLock.reset();
    // Only what the project made goes: its converted files and MP3 files.
    // The user's own files in the folder stay, and so does a folder that
    // still holds any.
    appDeleteProjectOutput(folder, p.data.ProjectTitle);
    std::error_code ec;
    if (!folder.empty() && fs::is_empty(folder, ec)) fs::remove(folder, ec);
    app().projectFolder = app().projectsRoot;
    app().howToStart = 1;
}

void MainCommands::onDestroy() {
    std::error_code ec;
    if (!app().editorProjectCopy.empty()) fs::remove(app().editorProjectCopy, ec);
    app().editorProjectCopy.clear();
    app().stopAllThreads();
    steps().destroyPages();
    SaveRegistrySettings(app());
}

void MainCommands::onActivateApp(bool active) {
    const int step = project().currentStep;
    if (step == 6 || step == 11) steps().notifyActivation(active);
    if (active && app().editorWatchActive) appCheckEditorChanges(window_);
}

bool MainCommands::runTransportCommand(int id) {
    switch (id) {
    case cmd::kPlay: play(); return true;
    case cmd::kStop: stop(); return true;
    case cmd::kToStart: toStart(); return true;
    case cmd::kBack:
    case cmd::kForward: {
        // From the menu or a key: as holding F5 or F7.
        ProjectEntry* entry = currentEntry();
        const bool seeking = entry && plyEntryPlayer(*entry).mode == kPlayerSeek;
        onSeekKey(id == cmd::kBack ? Qt::Key_F5 : Qt::Key_F7, !seeking);
        return true;
    }
    default: return false;
    }
}

void MainCommands::play() {
    ProjectEntry* entry = currentEntry();
    if (!entry) return;
    if (entry->isBusy()) {
        app().playback->plyPause(*entry);
    } else {
        EntryPlayer& player = plyEntryPlayer(*entry);
        if (player.mode != kPlayerSeek) player.mode = kPlayerPlay;
        const int result = app().playback->plyStart(*entry);
        switch (result) {
        case 0: break;
        case kPlayNoOutput:
            prjTellOutputNotOpened(*app().shellServices, appMidiOutShownName(app(), app().playback->midiOutputName));
            break;
        case kPlayNoLength: qvp3ui::appWarningBox(kStrNoMusicToPlay); break;
        case kPlayHeldByStep: break;  // the step's run ends first; its commands are off meanwhile
        case -6: qvp3ui::appWarningBox(kStrNoScoreOpen); break;
        default: qvp3ui::appWarningBox(cmd::kPlay); break;
        }
    }
    window_.updateTransport();
    window_.updateCommands();
}

void MainCommands::stop() {
    const int result = [this] {
        ProjectEntry* entry = currentEntry();
        return entry != nullptr ? app().playback->plyStop(*entry) : 0;
    }();
    window_.updateTransport();
    window_.updateCommands();
    // How the run ended: the player's own end (-16) and a stop asked for (-5) are no fault.
    static constexpr std::pair<int, int> kTold[] = {{kMidiWriteError, kStrShortWrite},
                                                    {kPlayNoOutput, kStrPreviewFailed},
                                                    {kMidiCannotCreate, kStrCannotCreateFile},
                                                    {kMidiCannotOpen, kStrCannotOpenFile},
                                                    {kPlayNoLength, kStrNoMusicToPlay}};
    if (result == 0 || result == -16 || result == kSeqCancelled) return;
    const auto* told = std::find_if(std::begin(kTold), std::end(kTold), [result](auto row) { return row.first == result; });
    qvp3ui::appWarningBox(told != std::end(kTold) ? told->second : cmd::kStop);
}

void MainCommands::toStart() {
    if (ProjectEntry* entry = currentEntry()) app().playback->plyRewind(*entry);
    window_.updateTransport();
}

void MainCommands::onSeekKey(int key, bool down) {
    if (key != Qt::Key_F5 && key != Qt::Key_F7) return;
    ProjectEntry* entry = currentEntry();
    if (!entry) return;
    EntryPlayer& player = plyEntryPlayer(*entry);
    if (player.mode == kPlayerSeek || player.wind) {
        if (!down) app().playback->plyStopPositionThread(*entry);
    } else if (down) {
        const std::int32_t state = plyEntryState(*entry);
        if (state == kEntryPlaying || state == kEntryPlayingAlt || state == kEntryPaused) {
            app().playback->plyBeginSeek(*entry);
            app().playback->plyStartPositionThread(*entry, key == Qt::Key_F7 ? 1000 : -1000);
        }
    }
    window_.updateTransport();
}

void MainCommands::onPositionScroll(int sliderAction) {
    ProjectEntry* entry = currentEntry();
    if (!entry) return;
    auto* slider = qvp3ui::findControl<QSlider>(window_, ctl::kPositionSlider);
    // The engine's position is the measuring's while it measures the playing times.
    const PlayTimesPause measuring(project());
    const Qt::KeyboardModifiers mods = QApplication::keyboardModifiers();
    int factor = 1;
    if (sliderAction == QAbstractSlider::SliderSingleStepAdd || sliderAction == QAbstractSlider::SliderSingleStepSub)
        factor = (mods & Qt::ControlModifier) ? 100 : (mods & Qt::ShiftModifier) ? 1000 : 1;
    app().playback->plyBeginSeek(*entry);
    if (sliderAction == QAbstractSlider::SliderMove) return;  // dragging: the seek ends on release
    const std::int32_t model = app().playback->plyEntryPosition(*entry);
    const int wanted = slider->sliderPosition();
    if (wanted == model) return;
    const std::int64_t target = std::clamp<std::int64_t>(
        model + static_cast<std::int64_t>(wanted - model) * factor, 0, slider->maximum());
    app().playback->plySeek(*entry, static_cast<std::int32_t>(target), true);
    window_.updateTransport();
}

void MainCommands::onMidiOutChanged() {
    auto* combo = qvp3ui::findControl<QComboBox>(window_, ctl::kMidiOutList);
    const int index = combo->currentIndex();
    if (index < 0) return;
    // The voices' output names, which a measuring of the playing times hands the engine.
    const PlayTimesPause measuring(project());
    // The percussion page plays its keys on an output of its own, which
    // follows the choice: it lets the old output go first.
    StepPage* drums = project().currentStep == kStepPrc ? stpGetPage(project(), kStepPrc) : nullptr;
    if (drums != nullptr) stpPrcClosePageOutput(*drums);
    app().outputDevices->selectedMidiOut = static_cast<std::uint32_t>(index);
    appUseSelectedMidiOut(app());
    if (drums != nullptr) stpPrcOpenPageOutput(*drums);
}

void MainCommands::onPlaybackEnded() {
    if (app().samplePlayer && app().samplePlayer->playing()) app().samplePlayer->Stop();
    if (ProjectEntry* entry = currentEntry()) entry->entryState = kEntryIdle;
    // The sound configuration page plays through the sample player: its button and state follow.
    if (StepPage* pwc = project().stepPages[kStepPwc].get(); pwc != nullptr && pwc->data) stpPwcPlaybackEnded(*pwc);
    window_.updateTransport();
    window_.updateCommands();
}

void MainCommands::onPlayPosition(platform::WParam code, platform::LParam ms) {
    ProjectEntry* entry = currentEntry();
    if (code == kTavtunePlaybackStopped) {
        if (!entry) return;
        app().playback->plyStop(*entry);
        window_.updateTransport();
        window_.updateCommands();
        return;
    }
    if (code != kTavtunePositionUpdate) return;
    CTavtuneLib& engine = *app().tavtune;
    if (!engine.scoreOpen) return;
    if (engine.positionSkips > 0) {
        --engine.positionSkips;
        return;
    }
    // A report of a score that is no longer the current entry's is stale.
    if (!entry || !isScoreKind(entry->kind) || !platform::equalsNoCase(entry->Filename.string(), engine.scorePath.string())) {
        return;
    }
    // The report carries the time; bar and tick, and the tempo played, the
    // engine tells for that time.
    EntryPlayer& player = plyEntryPlayer(*entry);
    const auto position = static_cast<std::int32_t>(ms);
    if (TavPositionInfo info; engine.GetPositionInfo(position, info) == kTavtuneOk) {
        player.bar = info.result;
        player.beat = info.result2;
    }
    player.positionMs = position;
    player.publishedMs.store(position, std::memory_order_relaxed);
    window_.showPlayPosition(position, -1, -1);
    std::int32_t tempo = 0;
    if (engine.GetTempo(kTavtuneNoPosition, tempo, true) != kTavtuneOk) return;
    if (player.tempo != static_cast<double>(tempo) || !entry->isBusy()) {
        player.tempo = tempo;
        stpShowPlayedTempo(project(), tempo);
    }
}

void MainCommands::selectStep(int step, bool fromClick) {
    if (step < 0 || step >= kStepCount) {
        if (fromClick) window_.stepTab()->setCurrentIndex(std::max(project().currentStep, 0));
        return;
    }
    // While the sample player opens a set-up the page stays on it: the set-up
    // belongs to the page's entry, and its wait window lets clicks through.
    if (!app().projectOpen || appSamplerSetupOpen(app())) {
        window_.stepTab()->setCurrentIndex(std::max(project().currentStep, 0));
        return;
    }
    // The step's measuring of the playing times sets the play features, as a step change does.
    const PlayTimesPause measuring(project());
    // A step before the chosen one with unfinished work takes the user there,
    // with its message, going back as going on: the steps after it stand on
    // its work.
    StepStatus status;
    const int earlier = prjFindStepWithStatus(project(), step, &status);
    if (earlier >= 0 && earlier < step) {
        steps().selectStep(earlier);
        window_.stepTab()->setCurrentIndex(std::max(project().currentStep, 0));
        if (status.stringId != 0 || !status.text.empty()) qvp3ui::appInfoBox(status.stringId, status.text);
        return;
    }
    // Moving between steps changes no setting: only a change asks to be saved.
    steps().selectStep(step);
    refreshProfileBar();
    window_.updateCommands();
}

void MainCommands::onFileSelected(int row) {
    Project& p = project();
    const int entry = row >= 0 && row < p.fileNum() ? row : -1;
    if (entry == p.currentEntry) return;
    // Another current entry is handed to the engine and the page, which a measuring holds.
    const PlayTimesPause measuring(p);
    // The entry that was playing goes quiet before another becomes current.
    if (ProjectEntry* old = currentEntry(); old && (old->isBusy() || plyEntryState(*old) == kEntryPaused))
        app().playback->plyStop(*old);
    const std::uint8_t suspended = p.suspendDirty;
    p.suspendDirty = 1;
    // The sound page opens the next entry's set-up in the same player: the
    // entry it leaves keeps what its instrument was set to meanwhile.
    if (ProjectEntry* old = currentEntry(); old != nullptr && p.currentStep == kStepPwc) {
        if (StepPage* pwc = stpGetPage(p, kStepPwc)) stpPwcKeepSamplerSetup(*pwc, *old);
    }
    p.currentEntry = entry;
    if (ProjectEntry* now = currentEntry()) {
        // The sound page opens the new entry's sampler setup when it shows it next.
        if (StepPage* pwc = stpGetPage(p, kStepPwc))
            if (auto* data = stpData<PwcData>(*pwc)) data->reopenSetup = true;
        // With the dynamics step reached, the engine plays the entry's own switches.
        if ((p.playFeatures & kDynamicsFeature) != 0 && now->kind != EntryKind::Midi) app().tavtune->PutSections(now->tuneSections);
        if (CPlugInCatalog* catalog = app().outputDevices ? app().outputDevices->catalog.get() : nullptr)
            audApplyEntrySounds(*catalog->vstHost, *now);
    }
    p.suspendDirty = suspended;
    window_.updateTransport();
    window_.updateCommands();
    steps().followCurrentEntry();
}

void MainCommands::onFileRowsChanged() {
    Project& p = project();
    ProjectEntry* entry = currentEntry();
    if (entry == nullptr) return;
    const std::uint8_t suspended = p.suspendDirty;
    p.suspendDirty = 1;
    if (p.currentStep == kStepPwc) {
        if (StepPage* pwc = stpGetPage(p, kStepPwc)) stpPwcKeepEffectParams(*pwc, *entry);
    }
    // On the dynamics step the engine holds the score's switches as played:
    // the entry takes them, but only from its own score, and only whole.
    CTavtuneLib* engine = app().tavtune.get();
    if (p.currentStep == kStepDyn && entry->kind != EntryKind::Midi && engine != nullptr && engine->scoreOpen &&
        platform::equalsNoCase(entry->Filename.string(), engine->scorePath.string())) {
        TuneSectionSet read = entry->tuneSections;
        if (engine->GetSections(read, false) == kTavtuneOk) entry->tuneSections = std::move(read);
    }
    p.suspendDirty = suspended;
}

void MainCommands::initMenuPopup(Submenu which) {
    if (which == Submenu::File) {
        window_.updateCommands();
        // Another project must not open over a set-up the sound page is opening.
        const bool enabled = !(project().currentStep == kStepPwc && appSamplerSetupOpen(app()));
        // The items outlive this object, which is made for one showing of the menu: they hold the window.
        MainWindow* window = &window_;
        app().recentFiles->fillMenu(*window_.submenu(Submenu::File), window_.action(cmd::kExit), enabled,
                                    [window](int command) { MainCommands(*window).run(command, 0); });
    }
    if (which == Submenu::Playback) {
        window_.action(cmd::kToggle)->setEnabled(
            app().projectOpen && (project().currentStep == 13 || commandEnabled(app(), cmd::kToggle, false)) &&
            !steps().isToggleDisabled());
    }
    if (which == Submenu::Project) {
        window_.action(cmd::kSaveAs)->setEnabled(app().projectOpen);
        window_.action(cmd::kRun)->setEnabled(!steps().isRunDisabled());
    }
}

}  // namespace qvp3

namespace qvp3 {

void MainCommands::externalEditor() {
    ProjectEntry* entry = currentEntry();
    if (!entry) {
        qvp3ui::appInfoBox(kStrChooseFileFirst);
        return;
    }
    fs::path program;
    if (entry->kind == EntryKind::Midi) {
        if (app().midiEditor.path.empty()) {
            qvp3ui::appInfoBox(kStrNoMidiEditor);
            return;
        }
        program = app().midiEditor.path;
    } else {
        int missing = 0;
        std::optional<fs::path> exe = appNotationProgram(app().settings(), missing);
        if (!exe) {
            qvp3ui::appInfoBox(missing);
            return;
        }
        program = *exe;
    }
    // A copy of the project as it is now: on return the program compares
    // the files' times with it. A watch still running from an earlier call
    // has its own copy: it goes first, not to be left in the user's folder.
    if (!app().editorProjectCopy.empty()) {
        std::error_code ec;
        fs::remove(app().editorProjectCopy, ec);
        app().editorProjectCopy.clear();
    }
    std::optional<fs::path> copy = platform::makeTempFileName(project().data.ProjectFolder, "qvp3");
    if (!copy || !prjWriteFile(project(), &*copy)) {
        std::error_code ec;
        if (copy) fs::remove(*copy, ec);
        qvp3ui::appWarningBox(kStrProjectNotSaved);
        return;
    }
    app().editorProjectCopy = *copy;
    app().editorFileTimes.clear();
    for (const ProjectEntry& e : project().entries)
        app().editorFileTimes.emplace_back(e.Filename, platform::fileTimeOf(e.Filename).value_or(0));
    const bool started = entry->kind == EntryKind::Midi
                             ? appStartProgram(program, {entry->Filename.string()}, program.filename().string())
                             : appOpenInNotationProgram(app().settings(), entry->Filename);
    if (!started) {
        std::error_code ec;
        fs::remove(*copy, ec);
        app().editorProjectCopy.clear();
        return;
    }
    app().editorWatchActive = true;
}

}  // namespace qvp3
