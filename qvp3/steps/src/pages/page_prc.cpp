// The percussion page: maps the instruments of the current entry's
// percussion staves to General MIDI drum keys, and plays a chosen one.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "qvp3_pipeline/playback.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_events.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_slots.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_page_host.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"
#include "prc_lists.h"
#include "prc_page.h"
#include "vol_profile_slots.h"
#include "page_preview_link.h"

namespace qvp3 {

namespace {

// Codes this page's own signal lambdas pass to onCommand.
constexpr int kCbnSelChange = 1;
constexpr int kBnClicked = 0;

// Found by the object name that makeControls gives the link.
QPushButton* playLink(StepPage& page) {
    return page.window != nullptr ? page.window->findChild<QPushButton*>(QStringLiteral("prcPlayLink")) : nullptr;
}
// The cast relies on makeControls having set a PrcInstrumentModel on the instrument list; it is
// null without the list.
PrcInstrumentModel* instruments(StepPage& page) {
    auto* list = stpControl<QTableView>(page, kPrcInstrumentList);
    return list != nullptr ? static_cast<PrcInstrumentModel*>(list->model()) : nullptr;
}

// The row goes into the event's value, which onNotify reads as the stave index for the stave list.
void notify(StepPage& page, int id, QWidget* list, int row) {
    if (!page.onNotify) return;
    PageNotify event{id, kPrcItemChanged, list, row};
    page.onNotify(page, event);
}

// The list owns its model through setParent. Rows are selected whole, cells are not editable, and
// single controls whether only one row can be chosen.
QTableView* makeList(StepPage& page, QWidget* dialog, int id, QAbstractItemModel* model, bool single) {
    auto* list = new QTableView(dialog);
    qvp3ui::setControlId(*list, id);
    model->setParent(list);
    list->setModel(model);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(single ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(false);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setSectionsClickable(false);
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StepPage* target = &page;
    // A change of the current row is reported; an invalid index, as when the current row is
    // cleared, sends nothing.
    QObject::connect(list->selectionModel(), &QItemSelectionModel::currentRowChanged, list,
                     [target, id, list](const QModelIndex& now, const QModelIndex&) {
                         if (now.isValid()) notify(*target, id, list, now.row());
                     });
    return list;
}

void makeControls(StepPage& page, QWidget* dialog) {
    auto* caption = new QLabel(stpText(kStrKeyCaption), dialog);
    qvp3ui::setControlId(*caption, kPrcKeyCaption);
    auto* combo = new QComboBox(dialog);
    qvp3ui::setControlId(*combo, kPrcKeyCombo);
    // Runs after the combo has its id, so the fill can find it through the page's window.
    stpPrcFillKeyCombo(page);
    auto* staveModel = new PrcStaveModel(dialog);
    staveModel->setTitle(stpText(kStrPercussionStaveColumn));
    makeList(page, dialog, kPrcStaveList, staveModel, true);
    // Extended selection lets one key change reach several instruments at once; see chosenRows.
    auto* instrumentModel = new PrcInstrumentModel(dialog);
    instrumentModel->setTitles(stpText(kStrKeyColumn), stpText(kStrPrcInstrumentColumn));
    makeList(page, dialog, kPrcInstrumentList, instrumentModel, false);
    auto* option = new QCheckBox(stpText(kStrOptionCaption), dialog);
    qvp3ui::setControlId(*option, kPrcOptionCheck);
    auto* link = new QPushButton(stpText(kStrPreviewStart), dialog);
    link->setObjectName(QStringLiteral("prcPlayLink"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setIcon(link->style()->standardIcon(QStyle::SP_MediaPlay));
    link->setStyleSheet(QStringLiteral("QPushButton { color: %1; font: bold; text-align: right; border: none; }"
                                       "QPushButton:hover { text-decoration: underline; }"
                                       "QPushButton:disabled { color: %2; }")
                            .arg(kPageLabelText.name(), kPageDisabledItem.name()));
    // Created with the dialog as its parent, so it lives and dies with the page's controls.
    new PrcOutput(dialog);

    StepPage* target = &page;
    // activated fires only on a user's choice, so the combo changes made by stpPrcShowKey never
    // rewrite keys.
    QObject::connect(combo, qOverload<int>(&QComboBox::activated), combo, [target, combo](int) {
        if (target->onCommand) target->onCommand(*target, kPrcKeyCombo, combo, kCbnSelChange);
    });
    QObject::connect(option, &QCheckBox::clicked, option, [target, option] {
        if (target->onCommand) target->onCommand(*target, kPrcOptionCheck, option, kBnClicked);
    });
    QObject::connect(link, &QPushButton::clicked, link, [target] {
        if (target->onToggle) target->onToggle(*target);
    });
}

StepPage::Result onInitDialog(StepPage& page, QWidget* dialog, StepPage*) {
    if (dialog == nullptr) return 0;
    // The window is set before the controls are made, because stpPrcFillKeyCombo looks its combo
    // up through it.
    if (page.window == nullptr) page.window = dialog;
    makeControls(page, dialog);
    return 1;
}

// The rows a key change reaches: every row with Shift, else the selected ones.
std::vector<int> chosenRows(QTableView& list) {
    std::vector<int> rows;
    // With Shift held, every row takes the key, including rows that are not selected.
    if (stpShiftHeld()) {
        for (int r = 0; r < list.model()->rowCount(); ++r) rows.push_back(r);
    } else {
        for (const QModelIndex& index : list.selectionModel()->selectedRows()) rows.push_back(index.row());
    }
    return rows;
}

void changeKey(StepPage& page, int key) {
    auto* list = stpControl<QTableView>(page, kPrcInstrumentList);
    StepPageHost* host = stpPageHost();
    // A negative key means the combo has no selection.
    if (list == nullptr || host == nullptr || key < 0) return;
    const ProjectEntry* entry = instruments(page)->entry();
    if (entry == nullptr) return;
    // The list holds the record it was filled with, which a moved or removed
    // file no longer is.
    if (entry != stpShownEntry(page)) {
        stpShowCurrentEntryLater(page);
        return;
    }
    bool changed = false;
    // setKey is called before the OR, so every chosen row is set even after an earlier row has
    // reported a change.
    for (int row : chosenRows(*list)) changed = instruments(page)->setKey(row, key) || changed;
    if (!changed) return;
    // The step is marked dirty, and the commands refreshed, only when at least one key really
    // changed.
    prjMarkStepDirty(host->project());
    host->refreshCommands();
}

// The box reaches every file, scores and MIDI files alike, when playing and
// in the converted files; the status line says so, since nothing on the
// page changes with it.
void setPercussionOnly(StepPageHost& host, bool on) {
    Project& project = host.project();
    if (on) {
        prjSetFlag(kPlayPercussionOnly, project.playFeatures);
    } else {
        prjClearFlag(kPlayPercussionOnly, project.playFeatures);
    }
    project.shell().setStatusText(0, qvp3ui::uiString(on ? kStrPercussionOnlyOn : kStrPercussionOnlyOff));
    // A score that plays takes the staves at once; a MIDI file takes them when it starts again.
    if (ProjectEntry* entry = prjGetEntry(project, -1); entry != nullptr && entry->isBusy() && isScoreKind(entry->kind)) {
        if (PlaybackControl* playback = host.playback()) playback->plySendVoiceMasks(*entry);
    }
}

StepPage::Result onCommand(StepPage& page, int id, QWidget* control, int code) {
    StepPageHost* host = stpPageHost();
    // Key changes need a selection change from the combo; the option box needs a host.
    if (id == kPrcKeyCombo && code == kCbnSelChange) {
        if (auto* combo = qobject_cast<QComboBox*>(control)) changeKey(page, combo->currentIndex());
    } else if (id == kPrcOptionCheck && host != nullptr) {
        if (auto* box = qobject_cast<QCheckBox*>(control)) setPercussionOnly(*host, box->isChecked());
    }
    return 0;
}

StepPage::Result onNotify(StepPage& page, PageNotify& event) {
    if (event.code != kPrcItemChanged) return 0;
    // A new stave row refills the instrument list for that stave, and a new instrument row shows
    // its key in the combo.
    if (event.controlId == kPrcStaveList) {
        stpPrcFillInstruments(page, static_cast<int>(event.value));
    } else if (event.controlId == kPrcInstrumentList) {
        stpPrcShowKey(page);
    }
    return 0;
}

void onToggle(StepPage& page) {
    // A preview that cannot play says why; an output that does not open is told there.
    if (const int reason = stpPrcPreviewRefusal(page); reason != 0) return stpTellPreviewRefused(reason);
    stpPrcPlayKey(page);
}

// Records the state for the page's data block and enables or disables the play link to match.
void enableControls(StepPage& page, bool enable) {
    if (auto* block = stpData<StepDataBlock>(page)) block->toggleDisabled = !enable;
    if (QPushButton* link = playLink(page)) link->setEnabled(enable);
}

// The profile bar: usable only for an entry with percussion staves, as after
// a stop.
void layoutProfileBar(StepPage& page, bool anyStave) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return;
    const ProjectEntry* entry = prjGetEntry(host->project(), -1);
    const bool profiles = stpPageFillProfileList(page);
    // The bar is disabled without percussion staves or without an entry at index -1; otherwise it
    // is enabled when profiles exist, and empty when they don't.
    int mode = kProfileBarDisabled;
    if (anyStave && entry != nullptr) {
        mode = profiles ? kProfileBarEnabled : kProfileBarEmpty;
    }
    host->layoutProfileBar(page, mode);
}

StepPage::Result onPartChanged(StepPage& page, std::intptr_t) {
    // stpPrcFillList reports whether the new part has any percussion stave.
    layoutProfileBar(page, stpPrcFillList(page));
    return 0;
}

StepPage::Result onShow(StepPage& page, bool shown) {
    StepPageHost* host = stpPageHost();
    if (!shown) {
        // Hiding closes the page's preview output before the framework hides the page.
        stpPrcClosePageOutput(page);
        return stpFrameworkOnShow(page, false);
    }
    // The profiles are filled, then the list, and the output opens only after the list is filled.
    stpPageFillProfileList(page);
    const bool anyStave = stpPrcFillList(page);
    stpPrcOpenPageOutput(page);
    if (auto* box = stpControl<QCheckBox>(page, kPrcOptionCheck); box != nullptr && host != nullptr) {
        box->setChecked((host->project().playFeatures & kPlayPercussionOnly) != 0);
    }
    const StepPage::Result result = stpFrameworkOnShow(page, true);
    // The framework opened the bar by the step's profiles alone; while a file
    // plays it is shut and stays so.
    if (host != nullptr && prjFindBusyEntry(host->project()) == -1) layoutProfileBar(page, anyStave);
    return result;
}

StepPage::Result onCtlColor(StepPage& page, QPalette& palette, QWidget* control) {
    if (control == nullptr || page.window == nullptr) return 0;
    const QString name = control->objectName();
    // Only the key caption and the option box are coloured; every other control keeps the default
    // colours.
    if (name != qvp3ui::controlName(kPrcKeyCaption) && name != qvp3ui::controlName(kPrcOptionCheck)) return 0;
    // A disabled caption looks disabled.
    stpColourControl(palette, PageColour::Label);
    return 1;
}

}  // namespace

// Layout comes from stpPrcLayout, and the profile bar's handlers are added last.
void stpFillPrcSlots(StepPage& page) {
    page.onInitDialog = onInitDialog;
    page.onCommand = onCommand;
    page.onNotify = onNotify;
    page.onToggle = onToggle;
    page.enableControls = enableControls;
    page.onPartChanged = onPartChanged;
    page.onShow = onShow;
    page.onSize = stpPrcLayout;
    page.onCtlColor = onCtlColor;
    stpInstallProfileSlots(page);
}

}  // namespace qvp3
