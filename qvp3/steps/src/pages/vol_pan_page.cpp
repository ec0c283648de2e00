// The handlers of the volume and panorama pages.
#include <QFrame>
#include <QGuiApplication>
#include <QSlider>
#include <QTableView>

#include "qvp3_pipeline/playback.h"
#include "qvp3_project/profile_contents.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_page_host.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/number_edit_rows.h"
#include "vol_profile_slots.h"
#include "page_chp.h"
#include "vol_pan_grid.h"
#include "page_preview_link.h"

namespace qvp3 {

namespace {

// Least width of the value column; onSize widens it to fit the column's title plus 12 pixels.
constexpr int kValueColumnWidth = 40;

// Any page that is not the panorama page is treated as the volume page, and the list id follows.
bool isPan(const StepPage& page) { return static_cast<int>(page.category) == kStepPan; }
int listId(const StepPage& page) { return isPan(page) ? kPanList : kVolList; }

// Null before the page has a window; otherwise the list is looked up by its control id.
QTableView* voiceList(StepPage& page) {
    return page.window != nullptr ? qvp3ui::findControl<QTableView>(*page.window, listId(page)) : nullptr;
}


QTableView* makeVoiceList(StepPage& page, QWidget* dialog) {
    auto* list = new QTableView(dialog);
    qvp3ui::setControlId(*list, listId(page));
    // The header is replaced before the model is set, so only the panorama list gets its L, | and
    // R marks.
    if (isPan(page)) list->setHorizontalHeader(new PanHeader(list));
    auto* model = new VolPanModel(isPan(page), list);
    model->setValueTitle(QString::fromStdString(qvp3ui::uiString(isPan(page) ? kStrPanoramaColumn : kStrVolumeColumn)));
    list->setModel(model);
    StepPage* target = &page;
    // Only the slider column gets the delegate. Moves go to the page's onHScroll slot as it stands
    // at each move, so a handler set later still receives them; the page is captured by address.
    list->setItemDelegateForColumn(VolPanModel::kSliderColumn,
                                   new VolPanSliderDelegate(
                                       [target](QSlider* slider, int code, int position) {
                                           if (target->onHScroll) target->onHScroll(*target, slider, code, position);
                                       },
                                       list));
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // No edit triggers: the sliders are persistent editors opened by stpVolPanBuildSliders, not
    // edits started by clicks.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(false);
    list->setSortingEnabled(false);
    list->setFrameShape(QFrame::NoFrame);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setSectionsClickable(false);
    list->horizontalHeader()->setHighlightSections(false);
    list->setFont(stpDescriptionFont());
    // Rows are 10 pixels taller than the font so the sliders have room.
    list->verticalHeader()->setDefaultSectionSize(QFontMetrics(list->font()).height() + 10);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return list;
}

// Builds the frame and list once; their geometry waits for onSize. Without a dialog nothing is
// built and 0 is returned.
StepPage::Result onInitDialog(StepPage& page, QWidget* dialog, StepPage*) {
    if (dialog == nullptr) return 0;
    // A window already set is kept; otherwise the dialog becomes the page's window.
    page.window = page.window != nullptr ? page.window : dialog;
    auto* frame = new QFrame(dialog);
    qvp3ui::setControlId(*frame, kVolFrame);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    auto* list = makeVoiceList(page, frame);
    list->setParent(frame);
    return 1;
}

// The frame starts 20 pixels below the description's content rectangle and ends 10 pixels in from
// the window's right and bottom; the list fills it with a 2-pixel margin.
void onSize(StepPage& page) {
    QTableView* list = voiceList(page);
    if (list == nullptr) return;
    auto* frame = qobject_cast<QFrame*>(list->parentWidget());
    QRect content;
    stpLayoutDescription(page, &content, nullptr);
    const QRect client = page.window->rect();
    frame->setGeometry(QRect(QPoint(content.left(), content.top() + 20),
                             QPoint(client.right() - 10, client.bottom() - 10)));
    list->setGeometry(2, 2, frame->width() - 4, frame->height() - 4);
    // Name and value take the left half, the sliders the rest.
    // The value column is never narrower than its title.
    const int half = (frame->width() - 4) / 2;
    const QString title = list->model()->headerData(VolPanModel::kValueColumn, Qt::Horizontal).toString();
    const int valueWidth = std::max(kValueColumnWidth, list->horizontalHeader()->fontMetrics().horizontalAdvance(title) + 12);
    // The name keeps at least 20 pixels even when the value title is wide.
    list->setColumnWidth(VolPanModel::kNameColumn, std::max(half - valueWidth, 20));
    list->setColumnWidth(VolPanModel::kValueColumn, valueWidth);
    list->horizontalHeader()->setStretchLastSection(true);
}

// The rows that a move of the slider of row changes.
std::vector<int> affectedRows(QTableView& list, int row) {
    // With Shift held every row moves; otherwise the selected rows, plus the moved row when it is
    // not selected, so a slider moved outside the selection changes along with it.
    std::vector<int> rows;
    const int count = list.model()->rowCount();
    if (stpShiftHeld()) {
        for (int r = 0; r < count; ++r) rows.push_back(r);
        return rows;
    }
    for (const QModelIndex& index : list.selectionModel()->selectedRows()) rows.push_back(index.row());
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
    return rows;
}

// Accepts 0 to 3 and the delegate's tracking and end codes; any other code is ignored.
bool handledScrollCode(int code) { return (code >= 0 && code <= 3) || code == 5 || code == 8; }

// While the entry plays the new value is heard at once: a MIDI entry's voice
// gets its controller on the voice's channel, a score's voice its setting in
// the engine.
void hearAtOnce(ProjectEntry& entry, const VolPanModel& model, int row) {
    // Nothing is sent when the entry is not busy.
    if (!entry.isBusy()) return;
    const int stave = model.stave(row);
    const int voice = model.voice(row);
    const VoicePlayRecord* record = entry.voiceRecord(stave, voice);
    if (record == nullptr) return;
    // Reads the value just stored, as the unsigned byte, not the shown value.
    const int stored = static_cast<std::uint8_t>(model.panorama() ? record->panorama : record->volume);
    if (entry.kind == EntryKind::Midi) {
        // A negative channel sends nothing.
        const int channel = stpChpVoiceChannel(entry, stave, voice);
        // 0xB0 ORed with the channel is a MIDI control change status on that channel; the
        // controller is 10 on the panorama page and 7 on the volume page, with the stored byte as
        // its value.
        if (channel >= 0) stpSendToPlayingEntry(entry, 0xB0 | channel, model.panorama() ? 10 : 7, stored);
        return;
    }
    StepPageHost* host = stpPageHost();
    PlaybackControl* playback = host != nullptr ? host->playback() : nullptr;
    if (playback == nullptr) return;
    if (model.panorama()) {
        playback->plySetEngineVoicePan(entry, stave, voice, stored);
    } else {
        playback->plySetEngineVoiceVolume(entry, stave, voice, stored);
    }
}

StepPage::Result onHScroll(StepPage& page, QWidget* bar, int code, int) {
    auto* slider = qobject_cast<QSlider*>(bar);
    QTableView* list = voiceList(page);
    // Every path returns 0; the work is done by side effects.
    if (slider == nullptr || list == nullptr || !handledScrollCode(code)) return 0;
    auto* model = static_cast<VolPanModel*>(list->model());
    // The row comes from the property set when the slider was made; a slider without it reads as
    // row 0.
    const int row = slider->property(qvp3ui::kNumberRowProperty).toInt();
    if (row < 0 || row >= model->rowCount()) return 0;
    // The list holds the record it was filled with, which a moved or removed
    // file no longer is.
    if (model->entry() == nullptr || model->entry() != stpShownEntry(page)) {
        // The list is refreshed later instead of writing through a record that may be stale.
        stpShowCurrentEntryLater(page);
        return 0;
    }
    // The slider's own value, not the reported position, is applied, and every affected row gets
    // that same shown value.
    const int position = slider->value();
    for (int r : affectedRows(*list, row)) {
        // A row that stores the value also sends it to a playing entry; other rows' sliders are
        // set with signals blocked so they do not re-enter this handler.
        if (model->setValue(r, position)) hearAtOnce(*model->entry(), *model, r);
        if (r == row) continue;
        // indexWidget also returns a persistent editor, which is how the other rows' sliders are
        // found.
        if (auto* other = qobject_cast<QSlider*>(list->indexWidget(model->index(r, VolPanModel::kSliderColumn)))) {
            const QSignalBlocker quiet(other);
            other->setValue(position);
        }
    }
    // Marked dirty once per move, after all rows, and the host's commands refreshed.
    if (StepPageHost* host = stpPageHost()) {
        prjMarkStepDirty(host->project());
        host->refreshCommands();
    }
    return 0;
}

// Only sliders inside this page's list get the page background; other controls get 0 and their
// default.
StepPage::Result onCtlColor(StepPage& page, QPalette& palette, QWidget* control) {
    QTableView* list = voiceList(page);
    if (list == nullptr || qobject_cast<QSlider*>(control) == nullptr || !list->isAncestorOf(control)) return 0;
    palette.setColor(QPalette::Window, kPageBackground);
    return 1;
}

// Refilling and rebuilding before the framework's show handling makes the list follow the current
// entry each time the page appears.
StepPage::Result onShow(StepPage& page, bool shown) {
    if (shown) {
        stpVolPanFillList(page);
        stpVolPanBuildSliders(page);
    }
    return stpFrameworkOnShow(page, shown);
}

StepPage::Result onPartChanged(StepPage& page, std::intptr_t) {
    stpVolPanFillList(page);
    stpVolPanBuildSliders(page);
    return 0;
}

}  // namespace

// A null entry from stpFillFromCurrentEntry leaves the list empty; otherwise the first row becomes
// selected and current.
void stpVolPanFillList(StepPage& page) {
    QTableView* list = voiceList(page);
    if (list == nullptr) return;
    auto* model = static_cast<VolPanModel*>(list->model());
    model->fill(stpFillFromCurrentEntry(page));
    if (model->rowCount() > 0) {
        list->selectRow(0);
        list->setCurrentIndex(model->index(0, 0));
    }
}

// Must run after stpVolPanFillList, whose reset closed the old sliders; each row's slider is
// reopened here.
void stpVolPanBuildSliders(StepPage& page) {
    QTableView* list = voiceList(page);
    if (list == nullptr) return;
    // The model's reset closed the old sliders with their rows.
    const QAbstractItemModel* model = list->model();
    for (int r = 0; r < model->rowCount(); ++r) list->openPersistentEditor(model->index(r, VolPanModel::kSliderColumn));
}

void stpFillVolPanSlots(StepPage& page) {
    page.onInitDialog = onInitDialog;
    page.onSize = onSize;
    page.onHScroll = onHScroll;
    page.onCtlColor = onCtlColor;
    page.onShow = onShow;
    page.onPartChanged = onPartChanged;
    // The list's view moves the sliders with its rows: nothing to do on a scroll.
    page.onNotify = [](StepPage&, PageNotify&) { return StepPage::Result{0}; };
    stpInstallProfileSlots(page);
}

}  // namespace qvp3
