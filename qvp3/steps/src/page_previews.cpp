// The metronome page's preview and the up-down handlers of the metronome and
// tune-up pages.
#include <QWidget>

#include <algorithm>

#include "pages/page_preview_link.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"

namespace qvp3 {

namespace {

void afterPreviewChange(StepPage& page, StepPageHost& host) {
    host.flipToggleMenuCheck();
    if (page.enableControls) page.enableControls(page, true);
    if (page.window != nullptr) page.window->update();
}

// An edit on a page: the step is changed, and the commands follow.
void stepEdited(StepPageHost& host) {
    prjMarkStepDirty(host.project());
    host.refreshCommands();
}

}  // namespace

void stpStopPreview(StepPage& page) {
    auto* data = stpData<PreviewData>(page);
    if (data == nullptr || !data->preview) return;
    data->preview->event.set();  // the thread leaves its beat loop
    stpFreeWorker(data->preview);
    data->previewOut.reset();
}

void stpTellPreviewOutputFailed() {
    if (StepPageHost* host = stpPageHost()) prjTellOutputNotOpened(host->project().shell(), host->previewOutputName());
}

void stpTellPreviewRefused(int reasonId) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return;
    ShellServices& shell = host->project().shell();
    shell.appTextBox(shell.languageString(kStrPreviewFailed) + "\n" + shell.languageString(reasonId), kBoxWarning,
                     kMbOk);
}

bool stpStartPreviewThread(StepPage& page) {
    StepPageHost* host = stpPageHost();
    auto* data = stpData<PreviewData>(page);
    if (host == nullptr || data == nullptr || static_cast<int>(page.category) != kStepMet) return true;
    // A running preview can always be stopped, whatever happened meanwhile.
    if (data->preview) {
        stpStopPreview(page);
        afterPreviewChange(page, *host);
        return true;
    }
    Project& project = host->project();
    if (prjGetEntry(project, -1) == nullptr || prjFindBusyEntry(project) != -1) return true;
    data->previewOut = host->openPreviewOutput();
    if (!data->previewOut) return false;
    data->previewPage.project = &project;
    data->previewPage.midiOut = data->previewOut.get();
    auto record = std::make_unique<WorkerThreadRec>();
    if (stpStartWorker(record.get(), plyMetronomePreviewThreadProc, false, platform::ThreadPriority::AboveNormal, 0,
                       &data->previewPage) != nullptr) {
        stpResumeWorker(*record);
        data->preview = std::move(record);
    } else {
        data->previewOut.reset();
    }
    afterPreviewChange(page, *host);
    return true;
}

StepPage::Result stpEinOnVScroll(StepPage& page, QWidget* upDown, int code, int position) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr || code == kScrollEnd || upDown == nullptr) return 0;
    if (qvp3ui::controlId(*upDown) != kEinDurationUpDown) return 0;
    // A duration shown for another entry reaches no file, as on the metronome page.
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    entry->tuneUp.Duration = std::max(position, 0) * 100;
    stepEdited(*host);
    return 0;
}

StepPage::Result stpMetOnVScroll(StepPage& page, QWidget* upDown, int code, int position) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr || code == kScrollEnd || upDown == nullptr) return 0;
    // As every other input of the page: a value shown for another entry
    // reaches no file, and the page shows the current entry again.
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    const int id = qvp3ui::controlId(*upDown);
    if (id == kMetCountInUpDown) {
        entry->metronome.CountIn = std::max(position, 0);
    } else if (id == kMetVelocityUpDown) {
        // The second up-down shows the velocity: that is what it changes.
        entry->metronome.Velocity = static_cast<std::uint8_t>(std::clamp(position, 0, 127));
    } else {
        return 0;
    }
    stepEdited(*host);
    return 0;
}

}  // namespace qvp3
