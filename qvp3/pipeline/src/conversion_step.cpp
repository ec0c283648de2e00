// The conversion steps' shared page block, run command, notifier and worker half.
#include <algorithm>
#include <system_error>
#include <utility>

#include "conversion_step_worker.h"
#include "platform/files.h"
#include "qvp3_pipeline/entry_player.h"
#include "qvp3_pipeline/sequencer.h"
#include "tavtune/tavtune.h"

namespace qvp3 {
namespace fs = std::filesystem;
namespace {

// The view used whenever the page has none or is closing: one function-local static shared by
// every page and thread, so view() and cnvStepRun can always call through a reference.
ConversionStepView& noView() {
    static ConversionStepView view;
    return view;
}

// Under the page's lock: asks the running worker to stop.
void requestCancel(ConversionStepPage& page) {
    // Three stop signals are raised together: the page flag read by enter() and cancelRequested(),
    // the cancel word, and the engine stop word. The caller must already hold page.mutex.
    page.cancelRequested = true;
    page.cancelWord.store(kEntryStopRequested);
    page.setEngineStop(true);
    Project* project = page.runProject();
    // currentEntry is -1 between entries (set by cnvStepRun, releaseEntry and cnvStepStop), so
    // only an entry that enter() published and that is still in range has its playback stopped.
    if (project != nullptr && page.currentEntry >= 0 && page.currentEntry < project->fileNum()) {
        plyRequestStop(project->entries[static_cast<std::size_t>(page.currentEntry)], kEntryStopRequested);
    }
    // Only a worker's event is set, never the notifier's; it wakes the wait in pauseAfterFile, so
    // a cancel does not wait out the pause.
    if (page.worker != nullptr && !page.slotHoldsNotifier) page.worker->event.set();
}

// Takes the records of an ended run out of the page (under its lock).
void takeEnded(ConversionStepPage& page, std::unique_ptr<WorkerThreadRec>& notifier,
               std::unique_ptr<WorkerThreadRec>& worker) {
    // Both slots are emptied, so busy() turns false. Callers free the records only after dropping
    // the lock, because stpFreeWorker waits for threads that themselves take page.mutex.
    notifier = std::move(page.worker);
    worker = std::move(page.finishedWorker);
    page.slotHoldsNotifier = false;
}

}  // namespace

// An empty language string counts as missing, so the English text is used.
std::string cnvStepText(Project& project, int id, const char* english) {
    std::string s = project.shell().languageString(id);
    return s.empty() ? std::string(english) : s;
}

// symlink_status does not follow links, so a link to a regular file gives false. The error_code
// form turns a missing or unreadable path into false instead of throwing.
bool cnvIsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Removal errors are ignored through ec; a folder or link at the path is left alone.
void cnvRemoveRegularFile(const fs::path& path) {
    std::error_code ec;
    if (cnvIsRegularFile(path)) fs::remove(path, ec);
}

ConversionStepPage::ConversionStepPage(ConversionStepView* pageView, platform::MessageTarget* pageWindow)
    : view(pageView), window(pageWindow) {}

// engineStopWord is a plain integer, so the write goes through atomic_ref to be an atomic store.
void ConversionStepPage::setEngineStop(bool stop) {
    std::atomic_ref<std::int32_t>(engineStopWord).store(stop ? TAVTUNE_RENDER_STOP : 0);
}

// Returns a copy taken under the lock, so the caller sees all fields from one moment.
ConversionStepPageState ConversionStepPage::snapshot() const {
    std::lock_guard lock(mutex);
    return state;
}

// Stays true after a run ends until cnvStepWorkerDone, cnvStepRun or cnvStepStop takes the ended
// records.
bool ConversionStepPage::busy() const {
    std::lock_guard lock(mutex);
    return worker != nullptr || finishedWorker != nullptr;
}

ConversionStepRun cnvStepRun(ConversionStepPage& page, Project* project, const std::function<bool()>& chosen,
                             const std::function<void()>& adopt, WorkerRoutine routine,
                             platform::ThreadPriority priority, void* owner) {
    std::unique_ptr<WorkerThreadRec> notifier;
    std::unique_ptr<WorkerThreadRec> worker;
    {
        std::lock_guard lock(page.mutex);
        // The same command toggles between run and cancel. A running worker in the slot is asked
        // to stop and the call returns at once, without waiting for it.
        if (page.worker != nullptr && !page.slotHoldsNotifier && page.worker->running()) {
            requestCancel(page);
            return ConversionStepRun::Cancelling;
        }
        // The records of the last run, whose done message may not have been answered yet.
        takeEnded(page, notifier, worker);
    }
    // Freed outside the lock, because freeing waits for the threads. This includes a notifier
    // whose WM_STEP_WORKER_DONE is still queued; cnvStepWorkerDone then finds slotHoldsNotifier
    // false and does nothing.
    stpFreeWorker(notifier);
    stpFreeWorker(worker);
    // With no project nothing starts, but the last run's records have already been freed above.
    if (project == nullptr) return ConversionStepRun::NotStarted;
    // No thread of the page is alive here, so chosen() reads the page without racing a worker.
    if (!chosen()) {
        (page.view != nullptr ? *page.view : noView()).reportNothingToConvert();
        return ConversionStepRun::NothingToDo;
    }
    adopt();
    auto record = std::make_unique<WorkerThreadRec>();
    // The worker takes the page's lock before anything else, so it finds its
    // record in the slot.
    std::lock_guard lock(page.mutex);
    // All cancel signals are cleared before the start, so a cancel left over from the last run
    // cannot stop the new one.
    page.cancelRequested = false;
    page.cancelWord.store(0);
    page.setEngineStop(false);
    page.currentEntry = -1;
    page.slotHoldsNotifier = false;
    // On failure the unique_ptr destroys the unstarted record at return, and the slot stays empty.
    if (stpStartWorker(record.get(), std::move(routine), true, priority, 0, owner) == nullptr) {
        return ConversionStepRun::NotStarted;
    }
    // The record enters the slot while the lock is still held. The new thread's first lock in
    // cnvRunStepWorker blocks until this function returns.
    page.worker = std::move(record);
    return ConversionStepRun::Started;
}

// Answers only after handOver has marked the slot as holding the notifier. takeEnded clears that
// mark, so a late message for records already taken is ignored.
void cnvStepWorkerDone(ConversionStepPage& page) {
    std::unique_ptr<WorkerThreadRec> notifier;
    std::unique_ptr<WorkerThreadRec> worker;
    {
        std::lock_guard lock(page.mutex);
        if (!page.slotHoldsNotifier) return;
        takeEnded(page, notifier, worker);
    }
    // Both threads have finished their work or are about to return.
    stpFreeWorker(notifier);
    stpFreeWorker(worker);
}

void cnvStepStop(ConversionStepPage& page) {
    std::unique_ptr<WorkerThreadRec> notifier;
    std::unique_ptr<WorkerThreadRec> worker;
    Project* running = nullptr;
    {
        std::lock_guard lock(page.mutex);
        // While closing is set, view() gives the static view, handOver starts no notifier,
        // cnvStepNotify posts nothing and releaseEntry returns true.
        page.closing = true;
        // Only a worker is cancelled; a notifier in the slot is simply joined below.
        if (page.worker != nullptr && !page.slotHoldsNotifier) {
            requestCancel(page);
            running = page.runProject();
        }
        takeEnded(page, notifier, worker);
    }
    // The worker may be waiting for an answer of this very thread, which now
    // waits for the worker: its questions are answered Cancel until it has ended.
    if (running != nullptr) running->shell().appRefuseWorkerQuestions(true);
    // Joined outside the lock; the refusal above stays on for the whole wait.
    stpFreeWorker(notifier);
    stpFreeWorker(worker);
    if (running != nullptr) running->shell().appRefuseWorkerQuestions(false);
    // With both threads gone, the page is reset to the state cnvStepRun expects before a start, so
    // it may run again.
    std::lock_guard lock(page.mutex);
    page.closing = false;
    page.cancelRequested = false;
    page.cancelWord.store(0);
    page.setEngineStop(false);
    page.currentEntry = -1;
}

void cnvStepNotify(ConversionStepPage& page) {
    {
        std::lock_guard lock(page.mutex);
        // closing is checked before and after runWorkerDone, which runs without the lock; the
        // second check catches a close that began during it.
        if (page.closing) return;
    }
    const bool timesKnown = page.runWorkerDone();
    {
        std::lock_guard lock(page.mutex);
        // A step that did not convert everything stays not complete, however the times came out.
        if (!timesKnown) page.state.notComplete = true;
        if (page.closing) return;
    }
    // The post happens outside the lock. cnvStepWorkerDone answers the message and frees this
    // notifier together with the worker record.
    if (page.window != nullptr) page.window->post(platform::WM_STEP_WORKER_DONE, 0, 0);
}

// --- the worker's half ----------------------------------------------------------------

ConversionStepWorker::ConversionStepWorker(ConversionStepPage& page, WorkerThreadRec& record, Project& project,
                                           bool all, int rowImage)
    : page_(page), record_(record), project_(project), all_(all), rowImage_(rowImage) {}

// The reference chosen under the lock is used after the lock is released.
ConversionStepView& ConversionStepWorker::view() {
    std::lock_guard lock(page_.mutex);
    return page_.view == nullptr || page_.closing ? noView() : *page_.view;
}

bool ConversionStepWorker::cancelRequested() const {
    std::lock_guard lock(page_.mutex);
    return page_.cancelRequested;
}

std::vector<int> ConversionStepWorker::chosenEntries(int count, const std::vector<int>& selected) const {
    std::vector<int> chosen;
    // The count is clipped to the project's files. For example, count 5 with fileNum 3 and
    // selected {2, 0, 7, 2, -1} keeps {2, 0, 2}, which sorting and unique make {0, 2}.
    count = std::min(count, project_.fileNum());
    if (all_) {
        for (int i = 0; i < count; ++i) chosen.push_back(i);
        return chosen;
    }
    for (const int i : selected) {
        if (i >= 0 && i < count) chosen.push_back(i);
    }
    // The list's selected items, from the top.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

bool ConversionStepWorker::isSourceFile(const fs::path& path) const {
    // Each entry is matched on Filename and, when set, FilenameOrig, through platform::isSameFile.
    return std::any_of(project_.entries.begin(), project_.entries.end(), [&](const ProjectEntry& e) {
        return platform::isSameFile(path, e.Filename) ||
               (!e.FilenameOrig.empty() && platform::isSameFile(path, e.FilenameOrig));
    });
}

bool ConversionStepWorker::isOwnConvertedFile(const fs::path& path) const {
    // A folder as a path without a trailing separator, so that two spellings compare equal.
    const auto folderPath = [](const fs::path& folder) {
        // "/p/f/" normalises to "/p/f/" with no filename, and its parent_path is "/p/f". A plain
        // "/p/f" is kept, so both spellings compare equal.
        const fs::path normal = folder.lexically_normal();
        return normal.has_filename() ? normal : normal.parent_path();
    };
    // The folder test is purely lexical: the same folder reached through a link or a relative
    // spelling does not match.
    return folderPath(path.parent_path()) == folderPath(project_.data.ProjectFolder) && !isSourceFile(path);
}

std::string ConversionStepWorker::sourceName(const ProjectEntry& entry) {
    // The original file's name is preferred whenever FilenameOrig is set.
    const fs::path& source = entry.FilenameOrig.empty() ? entry.Filename : entry.FilenameOrig;
    return source.filename().string();
}

bool ConversionStepWorker::enter(int index) {
    // The check and the publication happen under one lock. Either a cancel came first and false is
    // returned, or requestCancel sees this index and stops its playback.
    std::lock_guard lock(page_.mutex);
    if (page_.cancelRequested) return false;
    page_.currentEntry = index;
    lastIndex_ = index;
    return true;
}

void ConversionStepWorker::disableUi(bool overwrite) {
    ConversionStepCheckBox convertAll;
    ConversionStepCheckBox overwriteBox;
    {
        std::lock_guard lock(page_.mutex);
        // Both check boxes keep their values with the second field false. The copies are taken so
        // the view calls can run after the lock is released.
        page_.state.convertAll = {all_, false};
        page_.state.overwrite = {overwrite, false};
        page_.state.listEnabled = false;
        convertAll = page_.state.convertAll;
        overwriteBox = page_.state.overwrite;
    }
    ConversionStepView& v = view();
    v.enableMainWindow(false);
    v.showCheckBoxes(convertAll, overwriteBox);
    v.enablePageList(false);
    v.showRunButton(kStrCancelButton, kImageCancelButton, kStrCancelMenu, false);
}

void ConversionStepWorker::clearRows() {
    {
        std::lock_guard lock(page_.mutex);
        page_.state.rows.clear();
    }
    showRows();
}

// Rows stay sorted by entry. With rows {1, 4}, setRow(3) finds 4 and inserts before it, giving {1,
// 3, 4}, while setRow(4) updates the existing row. With select, all other rows lose their
// selection.
void ConversionStepWorker::setRow(int index, std::string rowText, bool select) {
    {
        std::lock_guard lock(page_.mutex);
        auto& rows = page_.state.rows;
        if (select) {
            for (ConversionStepRow& row : rows) row.selected = false;
        }
        auto at = std::find_if(rows.begin(), rows.end(), [index](const ConversionStepRow& r) { return r.entry >= index; });
        if (at == rows.end() || at->entry != index) at = rows.insert(at, ConversionStepRow{index, {}, rowImage_, false});
        at->text = std::move(rowText);
        at->image = rowImage_;
        if (select) at->selected = true;
    }
    showRows();
}

void ConversionStepWorker::removeRow(int index) {
    {
        std::lock_guard lock(page_.mutex);
        std::erase_if(page_.state.rows, [index](const ConversionStepRow& r) { return r.entry == index; });
    }
    showRows();
}

void ConversionStepWorker::showRows() {
    std::vector<ConversionStepRow> rows;
    {
        std::lock_guard lock(page_.mutex);
        rows = page_.state.rows;
    }
    view().showRows(rows);
}

void ConversionStepWorker::setTotalBar(int maximum) {
    {
        std::lock_guard lock(page_.mutex);
        // A new total bar also clears the file bar.
        page_.state.total = {maximum, 0};
        page_.state.file = {};
    }
    view().showProgress({maximum, 0}, {});
}

void ConversionStepWorker::setTotalPosition(int position) {
    ConversionStepBar total;
    ConversionStepBar file;
    {
        std::lock_guard lock(page_.mutex);
        page_.state.total.position = position;
        total = page_.state.total;
        file = page_.state.file;
    }
    view().showProgress(total, file);
}

void ConversionStepWorker::setFileBar(int maximum) {
    ConversionStepBar total;
    ConversionStepBar file;
    {
        std::lock_guard lock(page_.mutex);
        page_.state.file = {maximum, 0};
        // lastPercent_ restarts at 0, so moveFileBar shows nothing until the first whole percent.
        lastPercent_ = 0;
        total = page_.state.total;
        file = page_.state.file;
    }
    view().showProgress(total, file);
}

void ConversionStepWorker::moveFileBar(std::int64_t position) {
    ConversionStepBar total;
    ConversionStepBar file;
    {
        std::lock_guard lock(page_.mutex);
        ConversionStepBar& bar = page_.state.file;
        // A file bar with no maximum ignores positions; this also keeps the division below from
        // dividing by zero.
        if (bar.maximum <= 0) return;
        bar.position = static_cast<int>(std::clamp<std::int64_t>(position, 0, bar.maximum));
        // A render passes many positions a second.
        const int percent = static_cast<int>(std::int64_t{bar.position} * 100 / bar.maximum);
        if (percent == lastPercent_) return;
        lastPercent_ = percent;
        total = page_.state.total;
        file = bar;
    }
    view().showProgress(total, file);
}

bool ConversionStepWorker::releaseEntry() {
    // Computed before the lock from lastIndex_, which only this worker writes; -1 or an index out
    // of range gives no entry.
    ProjectEntry* last = lastIndex_ >= 0 && lastIndex_ < project_.fileNum()
                             ? &project_.entries[static_cast<std::size_t>(lastIndex_)]
                             : nullptr;
    std::lock_guard lock(page_.mutex);
    // Cleared first, so a cancel after this point no longer touches the released entry.
    page_.currentEntry = -1;
    if (last != nullptr) plyRequestStop(*last, kEntryIdle);
    return page_.closing;
}

void ConversionStepWorker::setNotComplete(bool notComplete) {
    std::lock_guard lock(page_.mutex);
    page_.state.notComplete = notComplete;
}

void ConversionStepWorker::restoreUi(const ConversionStepCheckBox& convertAll, bool overwrite) {
    const ConversionStepCheckBox overwriteBox{overwrite, true};
    std::vector<ConversionStepRow> rows;
    {
        std::lock_guard lock(page_.mutex);
        ConversionStepPageState& st = page_.state;
        st.overwrite = overwriteBox;
        st.convertAll = convertAll;
        st.listEnabled = true;
        // With all_, the focus goes to the first row, or -1 when there are no rows, which selects
        // nothing. Otherwise it goes to the last entry entered: with rows {0, 2, 5} and lastIndex_
        // 2, row 2 is selected.
        const int focus = all_ ? (st.rows.empty() ? -1 : st.rows.front().entry) : lastIndex_;
        for (ConversionStepRow& row : st.rows) row.selected = row.entry == focus;
        st.total = {};
        st.file = {};
        rows = st.rows;
    }
    // Called outside the page lock.
    prjMarkStepDirty(project_);
    ConversionStepView& v = view();
    v.enableMainWindow(true);
    v.showCheckBoxes(convertAll, overwriteBox);
    v.enablePageList(true);
    v.showRows(rows);
    // Run is enabled only when rows remain.
    v.showRunButton(kStrRunButton, kImageRunButton, kStrRunMenu, !rows.empty());
    v.showProgress({}, {});
    v.stepEnded();
}

// This record waits in the page to be freed with the notifier's. While the
// page closes, the closer waits for this thread and there is nobody to notify.
void ConversionStepWorker::handOver(WorkerRoutine notifierRoutine, void* owner) {
    std::lock_guard lock(page_.mutex);
    // Nothing is handed over while closing, or when the slot no longer holds this record because
    // the run command or the closer already took it.
    if (page_.closing || page_.worker.get() != &record_) return;
    auto notifier = std::make_unique<WorkerThreadRec>();
    if (stpStartWorker(notifier.get(), std::move(notifierRoutine), true, platform::ThreadPriority::BelowNormal, 0,
                       owner) == nullptr) {
        // Without a notifier the page still hears of the end; its answer frees this record.
        page_.slotHoldsNotifier = true;
        if (page_.window != nullptr) page_.window->post(platform::WM_STEP_WORKER_DONE, 0, 0);
        return;
    }
    // The notifier starts while the lock is held; cnvStepNotify's first lock then waits until both
    // slots are set.
    page_.finishedWorker = std::move(page_.worker);
    page_.worker = std::move(notifier);
    page_.slotHoldsNotifier = true;
}

void ConversionStepWorker::pauseAfterFile(std::chrono::milliseconds pause, const PauseObserver& taken) {
    // A zero or negative pause returns at once and reports nothing to taken.
    if (pause.count() <= 0) return;
    const auto begun = std::chrono::steady_clock::now();
    // The event is auto-reset and requestCancel sets it, so a cancel ends the wait early. taken
    // still hears the shortened span.
    record_.event.wait(pause);
    if (taken) taken(begun, std::chrono::steady_clock::now());
}

}  // namespace qvp3
