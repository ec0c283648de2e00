// The tune-up page: whether a tune-up sounds before the piece, as the first
// notes of chosen voices or as a chord, how long, broken up or not, with
// which instrument and how loud; its toggle plays the tune-up as a preview.
// The values are the current entry's tune-up record, edited in place.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>

#include "page_ein_controls.h"
#include "page_preview_link.h"
#include "qvp3_pipeline/preview_threads.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_events.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_slots.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace {

using namespace ein;

// kHoverEin is this page's hover value for the play link's cursor handling. The kind values are
// the ones tuneUp.Type holds.
constexpr int kHoverEin = 7;
constexpr int kKindOff = 0;
constexpr int kKindFirstNotes = 1;
constexpr int kKindChord = 2;
// Index of this step in each entry's pending flags, which einGetStatus sets.
constexpr auto kEinStep = static_cast<std::size_t>(kStepEin);

int voicesChosen(const ProjectEntry& entry) { return static_cast<int>(entry.tuneUp.voices.size()); }

// The preview counts as running exactly while the page data holds a worker record; stopPreview
// frees that record.
bool previewRuns(StepPage& page) {
    const auto* data = stpData<PreviewData>(page);
    return data != nullptr && data->preview != nullptr;
}

// Any busy entry of the project counts as playing, not only the current one.
bool entryPlays() {
    StepPageHost* host = stpPageHost();
    return host != nullptr && prjFindBusyEntry(host->project()) != -1;
}

// stpEinEnableCommon: the controls that depend on the tune-up being on.
void enableCommon(StepPage& page, const ProjectEntry* entry, bool on) {
    const scorecore::CEinstimmung* t = entry != nullptr ? &entry->tuneUp : nullptr;
    const bool broken = t != nullptr && t->Zerlegt != 0;
    // An arpeggio is possible for a chord, or for first notes with at least two voices. Example:
    // first notes with one voice leave the arpeggio box disabled even when the page is on. Zerlegt
    // switches between two sets of controls: the duration controls apply only when the tune-up is
    // not broken, and the tempo, held and direction controls only when it is.
    const bool arpeggioPossible =
        t != nullptr && ((t->Type == kKindFirstNotes && voicesChosen(*entry) > 1) || t->Type == kKindChord);
    stpEnableIds(page, {kGroupTiming, kGroupSound}, on);
    stpEnableIds(page, {kArpeggioBox}, on && arpeggioPossible);
    stpEnableIds(page, {kDurationLabel, kDurationEdit, kEinDurationUpDown, kDurationUnit}, on && !broken);
    stpEnableIds(page, {kArpeggioTempoList, kArpeggioTempoLabel, kHeldBox}, on && broken);
    stpEnableIds(page, {kVolumeLabel, kVolumeBar, kVolumeNumber, kInstrumentLabel, kInstrumentList}, on);
    // stpEinEnableArpeggioDirection, then the two child dialogs' other controls.
    stpEnableIds(page, {kFromTopRadio, kFromBottomRadio}, on && broken);
    stpEnableIds(page, {kVoiceList, kVoiceLabel}, on);
    stpEnableIds(page, {kRootLabel, kRootList, kOctaveLabel, kOctaveList, kMajorRadio, kMinorRadio}, on);
}

// stpEinRedraw: the play link is usable only with the page on and no entry playing.
void redraw(StepPage& page, bool on) {
    auto* data = stpData<PreviewData>(page);
    if (data == nullptr) return;
    // The link is disabled when the page is off or any entry plays. The window repaints the link's
    // rectangle only when that state flips, and then the new state is stored.
    const bool disabled = !on || entryPlays();
    if (disabled != data->toggleDisabled && page.window != nullptr) page.window->update(data->playLink);
    data->toggleDisabled = disabled;
}

void einEnableControls(StepPage& page, bool on) {
    const ProjectEntry* entry = stpCurrentEntry();
    const bool kind = entry != nullptr && entry->tuneUp.Type != kKindOff;
    // The on/off box needs only an entry. The tabs and the remaining controls also need a kind
    // other than off. All of them are disabled while the preview runs, so the record cannot change
    // under the playing tune-up.
    stpEnableIds(page, {kOnOffBox}, on && entry != nullptr && !previewRuns(page));
    stpEnableIds(page, {kTabs}, on && kind && !previewRuns(page));
    enableCommon(page, entry, on && kind && !previewRuns(page));
    redraw(page, on && kind);
}

void showInstruments(StepPage& page, ProjectEntry& entry) {
    auto* list = control<QComboBox>(page, kInstrumentList);
    if (list == nullptr) return;
    // Signals are blocked so that refilling the combo is not sent back as an instrument choice.
    const QSignalBlocker block(list);
    list->clear();
    scorecore::CEinstimmung& t = entry.tuneUp;
    // For first notes, index 0 is the own-instrument item, so the shown index is the record's
    // value plus one. Example: Instrument -1 shows index 0 and Instrument 5 shows index 6;
    // tuneUpCommand subtracts the one again.
    if (t.Type == kKindFirstNotes) {
        list->addItem(stpText(kStrOwnInstrument));
        stpFillInstrumentCombo(*list, std::clamp(t.Instrument, -1, 127) + 1);
        return;
    }
    // This writes to the record itself, so just showing a chord can change the stored instrument.
    if (t.Instrument < 0) t.Instrument = 0;  // a chord has no voice to take its sound from
    stpFillInstrumentCombo(*list, std::min(t.Instrument, 127));
}

void showVoices(StepPage& page, ProjectEntry& entry) {
    auto* view = control<QListView>(page, kVoiceList);
    auto* model = view != nullptr ? qobject_cast<QStandardItemModel*>(view->model()) : nullptr;
    auto* data = stpData<PreviewData>(page);
    if (model == nullptr || data == nullptr) return;
    // filling makes einOnNotify ignore the selection changes caused by this refill. Rows are
    // rebuilt stave by stave from voiceCounts, then every row whose key is in tuneUp.voices is
    // selected in one ClearAndSelect.
    data->filling = true;
    model->removeRows(0, model->rowCount());
    for (int stave = 0; stave < static_cast<int>(entry.voiceCounts.size()); ++stave) {
        for (int voice = 0; voice < entry.voiceCounts[static_cast<std::size_t>(stave)]; ++voice) {
            cnvFillVoiceList(entry, stave, voice, *model, model->rowCount());
        }
    }
    QItemSelection chosen;
    for (int row = 0; row < model->rowCount(); ++row) {
        const int key = model->item(row)->data(kVoiceRowDataRole).toInt();
        if (std::find(entry.tuneUp.voices.begin(), entry.tuneUp.voices.end(), key) != entry.tuneUp.voices.end()) {
            chosen.select(model->index(row, 0), model->index(row, 0));
        }
    }
    view->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    data->filling = false;
}

// stpEinShowValues; false without a current entry.
bool einShowValues(StepPage& page) {
    ProjectEntry* entry = stpFillFromCurrentEntry(page);
    if (entry == nullptr || page.window == nullptr) return false;
    scorecore::CEinstimmung& t = entry->tuneUp;
    // First notes with fewer than two voices cannot be broken, so Zerlegt is cleared in the record
    // before anything is shown.
    if (t.Type == kKindFirstNotes && voicesChosen(*entry) < 2) t.Zerlegt = 0;
    // Blocking the page's controls keeps the setters below from firing commands that would write
    // the values back into the record.
    ControlBlocker blocker(page);
    setChecked(page, kOnOffBox, t.Type != kKindOff);
    // Tab 0 is first notes; both off and chord show tab 1.
    if (auto* tabs = control<QTabWidget>(page, kTabs)) tabs->setCurrentIndex(t.Type == kKindFirstNotes ? 0 : 1);
    showDuration(page, t.Duration);
    setChecked(page, kArpeggioBox, t.Zerlegt != 0 && (voicesChosen(*entry) > 1 || t.Type != kKindFirstNotes));
    if (auto* list = control<QComboBox>(page, kArpeggioTempoList)) {
        // Tempo 1 to 3 maps to index 0 to 2; any other value shows no selection. The octave list
        // below likewise shows no selection when the value is out of range.
        list->setCurrentIndex(t.Tempo >= 1 && t.Tempo <= 3 ? t.Tempo - 1 : -1);
    }
    setChecked(page, kHeldBox, t.Sounding != 0);
    if (auto* bar = control<QSlider>(page, kVolumeBar)) bar->setValue(t.Volume);
    if (auto* number = control<QLabel>(page, kVolumeNumber)) number->setText(QString::number(t.Volume));
    showInstruments(page, *entry);
    if (auto* root = control<QComboBox>(page, kRootList)) root->setCurrentIndex(std::clamp(t.ChordGrundton, 0, 11));
    setChecked(page, t.ChordDurMoll != 0 ? kMajorRadio : kMinorRadio, true);
    if (auto* octave = control<QComboBox>(page, kOctaveList)) {
        octave->setCurrentIndex(t.ChordOctave >= 0 && t.ChordOctave < kOctaveItems ? t.ChordOctave : -1);
    }
    showVoices(page, *entry);
    setChecked(page, t.FirstNotesFromTop != 0 ? kFromTopRadio : kFromBottomRadio, true);
    // Enabling is run as for a page that is on; the kind, the entry and the preview state then
    // decide each control.
    einEnableControls(page, true);
    page.window->update();
    return true;
}

void setKind(StepPage& page, ProjectEntry& entry, int kind) {
    scorecore::CEinstimmung& t = entry.tuneUp;
    // A chord has no voice whose instrument it could take.
    if (kind == kKindChord && t.Type != kKindChord && t.Instrument == -1) t.Instrument = 0;
    t.Type = kind;
    // Every value is shown again because the kind changes which controls are enabled and the
    // offset of the instrument list.
    einShowValues(page);
    stpPageEdited();
}

int chordTabShown(StepPage& page) {
    const auto* tabs = control<QTabWidget>(page, kTabs);
    // The bool converts to 1 when the chord tab is shown, else 0.
    return tabs != nullptr && tabs->currentIndex() == 1;
}

// The commands of the page's own controls; false for another control.
bool tuneUpCommand(StepPage& page, ProjectEntry& entry, int id, int code) {
    scorecore::CEinstimmung& t = entry.tuneUp;
    // The lists act only on kSelChange with a real index. The arpeggio box also reruns
    // enableCommon, because Zerlegt decides between the duration controls and the tempo controls.
    // For first notes, the instrument index 0 is stored as -1.
    switch (id) {
    case kArpeggioBox:
        t.Zerlegt = stpPageBoxChecked(page, kArpeggioBox) ? 1 : 0;
        enableCommon(page, &entry, !previewRuns(page));
        return true;
    case kHeldBox: t.Sounding = stpPageBoxChecked(page, kHeldBox) ? 1 : 0; return true;
    case kArpeggioTempoList: {
        if (code != kSelChange) return false;
        const int index = listIndex(page, kArpeggioTempoList);
        t.Tempo = index >= 0 && index <= 2 ? index + 1 : 0;
        return true;
    }
    case kInstrumentList: {
        const int index = listIndex(page, kInstrumentList);
        if (code != kSelChange || index < 0) return false;
        t.Instrument = t.Type == kKindFirstNotes ? index - 1 : index;
        return true;
    }
    case kFromTopRadio: t.FirstNotesFromTop = 1; return true;
    case kFromBottomRadio: t.FirstNotesFromTop = 0; return true;
    case kRootList:
    case kOctaveList: {
        const int index = listIndex(page, id);
        if (code != kSelChange || index < 0) return false;
        (id == kRootList ? t.ChordGrundton : t.ChordOctave) = index;
        return true;
    }
    case kMajorRadio: t.ChordDurMoll = 1; return true;
    case kMinorRadio: t.ChordDurMoll = 0; return true;
    default: return false;
    }
}

void einOnToggle(StepPage& page);

StepPage::Result einOnCommand(StepPage& page, int id, QWidget*, int code) {
    // The toggle is passed on before any entry check, because onToggle itself tells the user why a
    // start is refused. Without a shown entry, every other command is dropped and the current
    // entry is shown later.
    if (id == kCmdToggle) {
        if (page.onToggle) page.onToggle(page);
        return 0;
    }
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    if (id == kOnOffBox) {
        const bool on = stpPageBoxChecked(page, kOnOffBox);
        // Checking the box takes its kind from the tab shown; unchecking sets the kind to off.
        setKind(page, *entry, on ? (chordTabShown(page) ? kKindChord : kKindFirstNotes) : kKindOff);
        return 0;
    }
    if (tuneUpCommand(page, *entry, id, code)) stpPageEdited();
    return 0;
}

// The voices chosen in the list become the record's, in list order.
void voicesChanged(StepPage& page, ProjectEntry& entry) {
    auto* view = control<QListView>(page, kVoiceList);
    auto* model = view != nullptr ? qobject_cast<QStandardItemModel*>(view->model()) : nullptr;
    if (model == nullptr) return;
    // The voices are cleared and rebuilt in row order from the selection, so the record never
    // keeps a voice that was deselected.
    scorecore::einClearVoices(entry.tuneUp);
    for (int row = 0; row < model->rowCount(); ++row) {
        if (view->selectionModel()->isRowSelected(row, QModelIndex())) {
            scorecore::einAddVoice(entry.tuneUp, model->item(row)->data(kVoiceRowDataRole).toInt());
        }
    }
    const bool several = voicesChosen(entry) > 1;
    // Fewer than two voices cannot be broken, the same rule einShowValues keeps.
    if (!several) {
        entry.tuneUp.Zerlegt = 0;
        setChecked(page, kArpeggioBox, false);
    }
    enableCommon(page, &entry, !previewRuns(page));
    stpPageEdited();
}

StepPage::Result einOnNotify(StepPage& page, PageNotify& notify) {
    const auto* data = stpData<PreviewData>(page);
    if (data == nullptr) return 0;
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    // A tab change sets the kind from the new index, 1 being chord. Voice selection changes are
    // ignored while showVoices is refilling the list.
    if (notify.controlId == kTabs && notify.code == kTabSelChange) {
        setKind(page, *entry, notify.value == 1 ? kKindChord : kKindFirstNotes);
    } else if (notify.controlId == kVoiceList && notify.code == kItemChanged && !data->filling) {
        voicesChanged(page, *entry);
    }
    return 0;
}

StepPage::Result einOnHScroll(StepPage& page, QWidget* bar, int code, int position) {
    // Only the volume slider is handled. Each move writes the clamped volume and its number. The
    // release (kEndTrack) writes no new value, but still marks the page edited, as every move
    // does.
    if (bar == nullptr || qvp3ui::controlId(*bar) != kVolumeBar) return 0;
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    if (code != kEndTrack) {
        entry->tuneUp.Volume = static_cast<std::uint8_t>(std::clamp(position, kMinVolume, 127));
        if (auto* number = control<QLabel>(page, kVolumeNumber)) number->setText(QString::number(entry->tuneUp.Volume));
    }
    stpPageEdited();
    return 0;
}

void einGetStatus(StepPage& page, Project& project, StepStatus& status) {
    // The check stops at the first entry whose tune-up fails firstNotesVoicesSelected. That entry
    // is marked pending and the status shows the missing-voices message. Entries after it keep
    // their earlier pending flag. Only when every entry passes are the page's pending flag and the
    // status cleared.
    for (ProjectEntry& entry : project.entries) {
        if (entry.tuneUp.firstNotesVoicesSelected()) {
            entry.pending[kEinStep] = 0;
            continue;
        }
        entry.pending[kEinStep] = 1;
        status.state = -1;
        status.stringId = kStrFirstNotesMissing;
        status.show = 1;
        return;
    }
    page.pending = false;
    status.state = 0;
    status.show = 0;
}

// After the preview started or stopped: the page's controls, the play link,
// the main window's lists and commands and the profile bar follow it.
void afterPreviewChange(StepPage& page) {
    // This runs once after each start and each stop. The page's controls are re-enabled through
    // einEnableControls, which disables them while a preview runs. The main window's lists,
    // commands and transport are enabled only when no preview runs.
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return;
    host->flipToggleMenuCheck();
    einEnableControls(page, true);
    const bool free = !previewRuns(page);
    host->enableFileLists(free);
    host->enableEntryCommands(free);
    host->enableProjectCommands(free);
    // No file starts playing under the tune-up.
    host->enableTransport(free);
    stpLayoutProfileBarAfterShow(page, free);
    if (page.window != nullptr) page.window->update();
}

void stopPreview(StepPage& page) {
    auto* data = stpData<PreviewData>(page);
    // The worker's event is set before the worker is freed, and the preview output is closed only
    // after that.
    if (data == nullptr || !data->preview) return;
    data->preview->event.set();
    stpFreeWorker(data->preview);
    data->previewOut.reset();
}

// Called on the preview's thread when the tune-up has played: the page
// frees the preview on its own thread, unless that run was stopped already.
void postTuneUpEnd(StepPage& page, PreviewData& data, int run) {
    // This runs on the preview's thread. The work is queued to poster, a QObject made on the
    // page's thread, so it runs there. The run check drops the end of a run that was already
    // stopped. Example: run 3 is stopped and run 4 started; when run 3's end arrives, 3 is not 4
    // and nothing happens.
    if (!data.poster) return;
    QMetaObject::invokeMethod(
        data.poster.get(),
        [&page, run] {
            auto* block = stpData<PreviewData>(page);
            if (block == nullptr || !block->preview || block->previewRun != run) return;
            stopPreview(page);
            afterPreviewChange(page);
        },
        Qt::QueuedConnection);
}

// Starts or stops the tune-up preview; false when the output cannot be opened.
bool startStopPreview(StepPage& page) {
    StepPageHost* host = stpPageHost();
    auto* data = stpData<PreviewData>(page);
    ProjectEntry* entry = stpCurrentEntry();
    // Nothing starts or stops without a host, page data or a current entry, or while any entry
    // plays. When a preview is running, a call stops it.
    if (host == nullptr || data == nullptr || entry == nullptr || entryPlays()) return false;
    if (data->preview) {
        stopPreview(page);
        afterPreviewChange(page);
        return true;
    }
    data->previewOut = host->openPreviewOutput();
    if (!data->previewOut) return false;
    if (!data->poster) data->poster = std::make_shared<QObject>();
    // Each start gets a new run number, which the end callback carries so that postTuneUpEnd can
    // tell its run from later ones.
    const int run = ++data->previewRun;
    data->previewPage.project = &host->project();
    data->previewPage.midiOut = data->previewOut.get();
    data->previewPage.onTuneUpEnd = [&page, data, run] { postTuneUpEnd(page, *data, run); };
    auto record = std::make_unique<WorkerThreadRec>();
    // If the worker cannot be started, the output is closed again and false is returned, which
    // einOnToggle reports as an output failure.
    if (stpStartWorker(record.get(), plyTuneUpPlayThreadProc, false, platform::ThreadPriority::AboveNormal, 0,
                       &data->previewPage) == nullptr) {
        data->previewOut.reset();
        return false;
    }
    // The record is stored before the worker is resumed, so previewRuns is already true when the
    // tune-up starts playing.
    data->preview = std::move(record);
    stpResumeWorker(*data->preview);
    afterPreviewChange(page);
    return true;
}

void einOnToggle(StepPage& page) {
    // A start that cannot be is told, not passed over in silence.
    if (!previewRuns(page)) {
        if (stpCurrentEntry() == nullptr) return stpTellPreviewRefused(kStrPreviewNeedsFile);
        if (entryPlays()) return stpTellPreviewRefused(kStrPreviewWhilePlaying);
    }
    // Every false result of startStopPreview is reported as an output failure.
    if (!startStopPreview(page)) stpTellPreviewOutputFailed();
}

StepPage::Result einOnShow(StepPage& page, bool shown) {
    if (!shown) {
        // Hiding the page stops a running preview first, so the controls and the main window are
        // set free again before the framework hides the page.
        if (previewRuns(page)) {
            stopPreview(page);
            afterPreviewChange(page);
        }
        return stpFrameworkOnShow(page, false);
    }
    const bool values = einShowValues(page);
    const StepPage::Result result = stpFrameworkOnShow(page, true);
    // Without values, the profile bar is laid out disabled after the framework's show.
    if (!values) stpLayoutProfileBarAfterShow(page, false);
    return result;
}

StepPage::Result einOnPartChanged(StepPage& page, std::intptr_t) {
    // The profile bar is enabled exactly when einShowValues found an entry.
    stpLayoutProfileBarAfterShow(page, einShowValues(page));
    return 0;
}

StepPage::Result einOnInitDialog(StepPage& page, QWidget* dialog, StepPage*) {
    if (dialog == nullptr) return 0;
    // The controls are built, then laid out, then filled; the value setters find controls by id
    // and do nothing for one that does not exist yet.
    einBuildControls(page, *dialog);
    einLayout(page);
    einShowValues(page);
    return 1;
}

}  // namespace

void stpFillEinSlots(StepPage& page) {
    page.getStatus = einGetStatus;
    page.onCommand = einOnCommand;
    page.onCtlColor = einOnCtlColor;
    page.enableControls = einEnableControls;
    page.onPartChanged = einOnPartChanged;
    page.onToggle = einOnToggle;
    page.onHScroll = einOnHScroll;
    page.onInitDialog = einOnInitDialog;
    page.onNotify = einOnNotify;
    // The play link is drawn beside the timing group in its running or stopped state. The cursor
    // slot makes it clickable, and a click toggles the preview just as the command does.
    page.onPaint = [](StepPage& p, QPainter& painter, const QRect&) {
        stpPaintPlayLink(p, painter, kGroupTiming, previewRuns(p));
    };
    page.onSetCursor = [](StepPage& p, int message) {
        return stpPlayLinkSetCursor(p, message, kHoverEin, [&p] { einOnToggle(p); });
    };
    page.onShow = einOnShow;
    page.onSize = einLayout;
    stpInstallProfileSlots(page);
}

}  // namespace qvp3
