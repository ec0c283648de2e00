#include "qvp3_steps/page_workers.h"

#include "pages/page_conversion.h"

#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_pipeline/mp3_export.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_project/step_changes.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace qvp3 {

namespace {

// The notifier's userValue once it has posted its done message.
constexpr std::int32_t kNotifierReported = 1;

void stopNotifier(StepPage& page, bool countReport);
void noteNotifierReport(StepPage& page);

bool anyJobBusy(Project& project) {
    for (const auto& page : project.stepPages) {
        if (!page) continue;
        if (auto* mdc = stpData<MdcData>(*page); mdc != nullptr && mdc->job.busy()) return true;
        if (auto* wvc = stpData<WvcData>(*page); wvc != nullptr && wvc->job.busy()) return true;
        if (auto* brn = stpData<BrnData>(*page); brn != nullptr && brn->job.busy()) return true;
    }
    return false;
}

bool entryBusy(StepPageHost& host) {
    const ProjectEntry* entry = prjGetEntry(host.project(), -1);
    return entry != nullptr && entry->isBusy();
}

// The pipeline's run command cancels a running job whatever the setup; a
// setup the host cannot give (no project) starts nothing.
template <class Setup>
Setup orEmpty(std::optional<Setup> setup) {
    return setup ? std::move(*setup) : Setup{};
}

// The end of a run is the host's end of a step: the playing times of what
// the run made, and the lists.
template <class Setup>
Setup withWorkerDone(std::optional<Setup> given, StepPageHost& host, StepPage& page) {
    Setup setup = orEmpty(std::move(given));
    if (!setup.workerDone) {
        setup.workerDone = [&host, &page](auto&) { return host.stepWorkerDone(page); };
    }
    return setup;
}

// The MP3 files the export wrote for the project's entries, by the exact
// names it gives them and the names earlier exports gave them: the MP3
// folder may be the user's music folder, whose other files (a title in
// their names or not) are never ours.
std::vector<std::filesystem::path> exportedMp3Files(const Project& project) {
    std::vector<std::filesystem::path> files;
    for (int index = 0; index < project.fileNum(); ++index) {
        for (const std::optional<std::filesystem::path>& path :
             {cnvMp3FilePath(project, index), cnvOlderMp3FilePath(project, index)}) {
            std::error_code ec;
            if (path && std::filesystem::symlink_status(*path, ec).type() == std::filesystem::file_type::regular && !ec)
                files.push_back(*path);
        }
    }
    return files;
}

void deleteExportedMp3Files(Project& project) {
    ShellServices& shell = project.shell();
    const std::vector<std::filesystem::path> files = exportedMp3Files(project);
    if (files.empty()) return;
    const std::string question =
        prfFormatString(shell.languageString(kStrCleanMp3Question), project.mp3Folder.string());
    if (shell.appTextBox(question, kBoxQuestion, kMbYesNo) != kIdYes) return;
    for (const std::filesystem::path& file : files) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

void runCleanUp(StepPage& page, StepPageHost& host) {
    Project& project = host.project();
    ShellServices& shell = project.shell();
    if (stpPageBoxChecked(page, kClnMp3Box)) deleteExportedMp3Files(project);
    const bool midi = stpPageBoxChecked(page, kClnMidiBox);
    const bool wave = stpPageBoxChecked(page, kClnWaveBox);
    if (!midi && !wave) return;
    if (shell.appQuestionBox(kStrCleanQuestion, kMbYesNo) != kIdYes) return;
    const std::filesystem::path folder = project.data.ProjectFolder;
    if (midi) shell.appDeleteConvertedFiles("mid", folder);
    if (wave) shell.appDeleteConvertedFiles("wav", folder);
    host.sendCommand(kCmdCloseFiles);
    shell.appTextBox(shell.languageString(kStrCleanDone), kBoxInformation, kMbOk);
}

void runSoundConfiguration(StepPageHost& host) {
    ProjectEntry* entry = prjGetEntry(host.project(), -1);
    if (entry == nullptr || entry->MWConversionMethod != 1 || !host.isSampleLibrarySampler(*entry)) return;
    const int result = host.loadSampleLibraryInstrument(*entry);
    if (result != 0 && result != 2) {
        ShellServices& shell = host.project().shell();
        shell.appTextBox(shell.languageString(kStrSampleLibraryNotLoaded), kBoxWarning, kMbOk);
    }
}

}  // namespace

void cnvWorkerDoneThreadProc(WorkerThreadRec& record, StepPage& page, platform::MessageTarget* target) {
    if (StepPageHost* host = stpPageHost()) host->measurePlayTimes(page, record);
    // A page hidden meanwhile has asked the notifier to stop: it waits for
    // this thread and needs no message.
    if (record.stopRequested() || target == nullptr) return;
    // Read by whoever stops this notifier, once it has waited for it.
    record.userValue = kNotifierReported;
    target->post(platform::WM_STEP_WORKER_DONE, 0, 0);
}

bool stpStartNotifierThread(StepPage& page) {
    auto* block = stpData<StepDataBlock>(page);
    if (block == nullptr) return false;
    stpStopNotifier(page);  // a notifier of an earlier show that has not reported yet
    auto record = std::make_unique<WorkerThreadRec>();
    platform::MessageTarget* target = block->target;
    StepPage* owner = &page;
    // It measures the playing times the window waited for once: at the window's own priority.
    if (stpStartWorker(record.get(), [owner, target](WorkerThreadRec& r) { cnvWorkerDoneThreadProc(r, *owner, target); },
                       false, platform::ThreadPriority::Normal, 0, owner) == nullptr) {
        return false;
    }
    stpResumeWorker(*record);
    block->worker = std::move(record);
    return true;
}

bool stpPageMeasures(const StepPage& page) {
    const StepInfo* info = stpStepInfo(static_cast<int>(page.category));
    if (info != nullptr && info->startsNotifier) return true;
    const auto* block = dynamic_cast<const StepDataBlock*>(page.data.get());
    return block != nullptr && block->worker != nullptr;
}

StepPage::Result stpStartNotifier(StepPage& page) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return 1;
    host->layoutProfileBar(page, stpPageFillProfileList(page) ? kProfileBarEnabled : kProfileBarEmpty);
    if (entryBusy(*host)) return 1;
    if (stpData<StepDataBlock>(page) == nullptr) return 1;
    stpStartNotifierThread(page);
    host->refreshFileList();
    return 1;
}

void stpStopNotifier(StepPage& page) { stopNotifier(page, true); }

namespace {

// countReport: whether a done message the notifier posted is still to come
// (it is not when this answers that very message).
void stopNotifier(StepPage& page, bool countReport) {
    auto* block = stpData<StepDataBlock>(page);
    if (block == nullptr || !block->worker) return;
    // The notifier may be waiting for this very thread to work the times out:
    // it is answered at once while this thread waits for it.
    StepPageHost* host = stpPageHost();
    ShellServices* shell = host != nullptr && block->worker->running() ? &host->project().shell() : nullptr;
    if (shell != nullptr) shell->appRefuseWorkerQuestions(true);
    stpKillWorker(block->worker.get());
    // Its done message is on its way to the page: it must not stop the
    // notifier of a later show (which would then measure nothing).
    if (countReport && block->worker->userValue == kNotifierReported) ++block->staleReports;
    stpFreeWorker(block->worker);
    if (shell != nullptr) shell->appRefuseWorkerQuestions(false);
    // A measuring stopped half-way gives the window back its commands.
    if (host != nullptr) host->playTimesStopped(page);
}

// The message may come from a notifier of an earlier show, stopped after it
// reported, while a newer one runs: that one stays.
void noteNotifierReport(StepPage& page) {
    auto* block = stpData<StepDataBlock>(page);
    if (block == nullptr) return;
    if (block->staleReports > 0) {
        --block->staleReports;
    } else {
        stopNotifier(page, false);
    }
}

}  // namespace

PlayTimesPause::PlayTimesPause(Project& project) : project_(project) {
    if (StepPageHost* host = stpPageHost()) page_ = host->stopPlayTimes();
    if (project_.playTimesPauses++ == 0) project_.playTimesPausedPage = nullptr;
    if (page_ != nullptr) project_.playTimesPausedPage = page_;
}

// Pauses may overlap without nesting (one kept until the window is idle
// again, another around work that lets the window answer meanwhile): the
// measuring starts again only when none holds it any more.
PlayTimesPause::~PlayTimesPause() {
    if (--project_.playTimesPauses > 0) return;
    StepPage* const page = std::exchange(project_.playTimesPausedPage, nullptr);
    if (page == nullptr || static_cast<int>(page->category) != project_.currentStep) return;
    // Nothing is measured while a file plays or a step's job runs, as no notifier starts then.
    if (prjFindBusyEntry(project_) != -1 || anyJobBusy(project_)) return;
    stpStartNotifierThread(*page);
}

StepPage::Result stpFrameworkOnShow(StepPage& page, bool shown) {
    const StepInfo* info = stpStepInfo(static_cast<int>(page.category));
    if (!shown) {
        stpStopNotifier(page);
        stpStopPreview(page);
        return 1;
    }
    if (info != nullptr && info->startsNotifier) return stpStartNotifier(page);
    if (StepPageHost* host = stpPageHost()) {
        host->layoutProfileBar(page, stpPageFillProfileList(page) ? kProfileBarEnabled : kProfileBarEmpty);
    }
    return 1;
}

void stpPageStopWorker(StepPage& page) {
    // A conversion page's report while no run is on is the notifier's of its show.
    bool shownMeasured = false;
    if (auto* mdc = stpData<MdcData>(page)) {
        shownMeasured = !mdc->job.busy();
        if (shownMeasured) noteNotifierReport(page);
        cnvMidiStepWorkerDone(mdc->job);
    } else if (auto* wvc = stpData<WvcData>(page)) {
        shownMeasured = !wvc->job.busy();
        if (shownMeasured) noteNotifierReport(page);
        cnvWaveStepWorkerDone(wvc->job);
    } else if (auto* brn = stpData<BrnData>(page)) {
        cnvExportStepWorkerDone(brn->job);
        // Or the notifier of the page's show reported: it goes, and the run is free again.
        stopNotifier(page, false);
    } else {
        noteNotifierReport(page);
    }
    const int category = static_cast<int>(page.category);
    if (category == kStepMdc || category == kStepWvc || category == kStepBrn) {
        stpEnableToolbarButton(page, kCmdRun, true);
    }
    // Then the run button is the page's to give (a selection to convert, no preview).
    if (shownMeasured) stpRefreshConversionPage(page);
    if (category == kStepTpp || category == kStepDyn) {
        StepPageHost* host = stpPageHost();
        StepPage* tpp = host != nullptr ? stpGetPage(host->project(), kStepTpp) : &page;
        if (tpp == nullptr) return;
        if (auto* data = stpData<TppData>(*tpp)) data->changed = false;
        if (category == kStepTpp) stpRepaintTppStatus(page);
    }
}

void stpRunStep(StepPage& page) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return;
    switch (static_cast<int>(page.category)) {
    case kStepMdc:
        if (auto* mdc = stpData<MdcData>(page)) {
            cnvMidiStepRun(mdc->job, withWorkerDone(host->midiStepSetup(), *host, page));
        }
        break;
    case kStepWvc:
        if (auto* wvc = stpData<WvcData>(page)) {
            cnvWaveStepRun(wvc->job, withWorkerDone(host->waveStepSetup(), *host, page));
        }
        break;
    case kStepBrn:
        if (auto* brn = stpData<BrnData>(page)) {
            // The times the page's show works out come first: the export
            // checks the disc against them, and the two would share the page's end.
            if (brn->worker != nullptr && brn->worker->running()) break;
            cnvExportStepRun(brn->job, withWorkerDone(host->exportStepSetup(), *host, page));
        }
        break;
    case kStepCln: runCleanUp(page, *host); break;
    case kStepPwc: runSoundConfiguration(*host); break;
    default: break;
    }
}

}  // namespace qvp3
