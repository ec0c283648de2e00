// The percussion page's lists, key choice, layout and key preview.
#include "prc_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include "platform/midi_out.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_page_host.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "page_preview_link.h"
#include "prc_lists.h"

namespace qvp3 {

namespace {

constexpr int kPreviewMs = 500;
constexpr std::uint8_t kDrumControl = 0xB9;
constexpr std::uint8_t kDrumNote = 0x99;
constexpr int kKeyColumnWidth = 65;

// Null without a host or while the project's file count is not positive; otherwise prjGetEntry
// with -1.
ProjectEntry* currentEntry() {
    StepPageHost* host = stpPageHost();
    return host != nullptr && host->project().fileNum() > 0 ? prjGetEntry(host->project(), -1) : nullptr;
}

const char* const kOutputName = "prcOutput";

}  // namespace

// The object name is how PrcOutput::of finds this object among the window's children.
PrcOutput::PrcOutput(QObject* parent) : QObject(parent) { setObjectName(kOutputName); }

PrcOutput::~PrcOutput() { close(); }

// Opens the host's chosen MIDI output only if none is held, and returns the same device on later
// calls until close; returns null without a host or when the host opens nothing.
platform::MidiOutDevice* PrcOutput::open() {
    StepPageHost* host = stpPageHost();
    if (!device_ && host != nullptr) device_ = host->openChosenMidiOutput();
    return device_.get();
}

// The device is reset before it is released, which silences notes still sounding.
void PrcOutput::close() {
    if (device_) device_->reset();
    device_.reset();
}

// Null when the page has no window or no descendant carries the output's object name.
PrcOutput* PrcOutput::of(StepPage& page) {
    if (page.window == nullptr) return nullptr;
    return dynamic_cast<PrcOutput*>(page.window->findChild<QObject*>(kOutputName));
}

// Adds exactly 128 items, one per key in order, so a combo index equals its key; stpPrcShowKey
// relies on that. Keys with names read like "36: <name>"; the others show only the number.
void stpPrcFillKeyCombo(StepPage& page) {
    auto* combo = stpControl<QComboBox>(page, kPrcKeyCombo);
    if (combo == nullptr || static_cast<int>(page.category) != kStepPrc) return;
    combo->clear();
    // A key without a drum name is its number alone, not the number twice.
    for (int key = 0; key < 128; ++key) {
        const QString name = stpPrcKeyText(key);
        combo->addItem(name == QString::number(key) ? name : QStringLiteral("%1: %2").arg(key).arg(name));
    }
    combo->setCurrentIndex(0);
}

// Refills the stave list from the current entry, selects its first row and fills the instruments
// for it. With no percussion staves, row -1 empties the instrument list and false is returned.
bool stpPrcFillList(StepPage& page) {
    auto* list = stpControl<QTableView>(page, kPrcStaveList);
    if (list == nullptr) return false;
    auto* model = static_cast<PrcStaveModel*>(list->model());
    ProjectEntry* entry = stpFillFromCurrentEntry(page);
    model->fill(entry);
    // A MIDI file's drum records are the keys it plays, each mapped as a
    // score's instrument is; only the preview link is a score's alone.
    const bool midi = entry != nullptr && entry->kind == EntryKind::Midi;
    if (auto* link = page.window->findChild<QPushButton*>(QStringLiteral("prcPlayLink"))) link->setVisible(!midi);
    if (model->rowCount() == 0) {
        stpPrcFillInstruments(page, -1);
        return false;
    }
    list->selectRow(0);
    stpPrcFillInstruments(page, 0);
    return true;
}

// The row is turned into a stave index, and -1 fills the model with no entry, which leaves it
// empty. Layout runs last so that the key column's width follows the new names.
void stpPrcFillInstruments(StepPage& page, int row) {
    auto* staves = stpControl<QTableView>(page, kPrcStaveList);
    auto* list = stpControl<QTableView>(page, kPrcInstrumentList);
    if (staves == nullptr || list == nullptr) return;
    const int stave = static_cast<PrcStaveModel*>(staves->model())->stave(row);
    auto* model = static_cast<PrcInstrumentModel*>(list->model());
    model->fill(stave >= 0 ? currentEntry() : nullptr, stave);
    if (model->rowCount() > 0) {
        list->selectRow(0);
        stpPrcShowKey(page);
    }
    stpPrcLayout(page);
}

void stpPrcShowKey(StepPage& page) {
    auto* list = stpControl<QTableView>(page, kPrcInstrumentList);
    auto* combo = stpControl<QComboBox>(page, kPrcKeyCombo);
    if (list == nullptr || combo == nullptr) return;
    const int key = static_cast<PrcInstrumentModel*>(list->model())->key(list->currentIndex().row());
    // An instrument without a key leaves the combo where it was.
    if (key >= 0) combo->setCurrentIndex(key);
}

// Returns the language string id of the reason a preview cannot play, or 0 when it can. The order
// matters: page and file first, then any entry already playing, then exactly one selected
// instrument that has a key.
int stpPrcPreviewRefusal(StepPage& page) {
    StepPageHost* host = stpPageHost();
    auto* list = stpControl<QTableView>(page, kPrcInstrumentList);
    if (static_cast<int>(page.category) != kStepPrc || host == nullptr || list == nullptr) return kStrPreviewNeedsFile;
    auto* model = static_cast<PrcInstrumentModel*>(list->model());
    if (currentEntry() == nullptr || model->stave() < 0) return kStrPreviewNeedsFile;
    if (prjFindBusyEntry(host->project()) != -1) return kStrPreviewWhilePlaying;
    const QModelIndexList chosen = list->selectionModel()->selectedRows();
    if (chosen.size() != 1 || model->key(chosen.front().row()) < 0) return kStrPreviewNeedsOneInstrument;
    return 0;
}

bool stpPrcPlayKey(StepPage& page) {
    if (stpPrcPreviewRefusal(page) != 0) return false;
    StepPageHost* host = stpPageHost();
    auto* list = stpControl<QTableView>(page, kPrcInstrumentList);
    auto* model = static_cast<PrcInstrumentModel*>(list->model());
    const int key = model->key(list->selectionModel()->selectedRows().front().row());
    PrcOutput* owner = PrcOutput::of(page);
    platform::MidiOutDevice* out = owner != nullptr ? owner->open() : nullptr;
    if (out == nullptr) {
        prjTellOutputNotOpened(host->project().shell(), host->chosenMidiOutputName());
        return false;
    }
    const auto k = static_cast<std::uint8_t>(key);
    // Sends controller 7 with value 127 and controller 10 with value 64 before the note, at
    // velocity 127.
    out->shortMessage(platform::packShortMessage(kDrumControl, 7, 127));
    out->shortMessage(platform::packShortMessage(kDrumControl, 10, 64));
    out->shortMessage(platform::packShortMessage(kDrumNote, k, 127));
    // The note ends later without holding up the page; an output closed
    // before then was silenced as it closed.
    QTimer::singleShot(kPreviewMs, owner, [owner, out, k] {
        if (owner->device() == out) out->shortMessage(platform::packShortMessage(kDrumNote, k, 0));
    });
    return true;
}

void stpPrcClosePageOutput(StepPage& page) {
    if (PrcOutput* output = PrcOutput::of(page)) output->close();
}

// The output is opened only while no entry is playing.
void stpPrcOpenPageOutput(StepPage& page) {
    StepPageHost* host = stpPageHost();
    PrcOutput* output = PrcOutput::of(page);
    if (output != nullptr && host != nullptr && prjFindBusyEntry(host->project()) == -1) output->open();
}

// Splits the page into two columns. With content left 20 and client right 599, half is 569 / 2 - 2
// = 282, so the caption spans 20 to 301 and the combo starts at 306. The lists fill the height
// down to 60 pixels above the bottom, and never get less than 40.
void stpPrcLayout(StepPage& page) {
    auto* caption = stpControl<QLabel>(page, kPrcKeyCaption);
    auto* combo = stpControl<QComboBox>(page, kPrcKeyCombo);
    auto* staves = stpControl<QTableView>(page, kPrcStaveList);
    auto* instruments = stpControl<QTableView>(page, kPrcInstrumentList);
    auto* option = stpControl<QCheckBox>(page, kPrcOptionCheck);
    auto* link = page.window != nullptr ? page.window->findChild<QPushButton*>(QStringLiteral("prcPlayLink")) : nullptr;
    if (caption == nullptr || combo == nullptr || staves == nullptr || instruments == nullptr || option == nullptr) return;
    QRect content;
    stpLayoutDescription(page, &content, nullptr);
    const QRect client = page.window->rect();
    const int left = content.left();
    const int half = (client.right() - left - 10) / 2 - 2;
    caption->setGeometry(left, content.top() + 30, half, 24);
    combo->setGeometry(caption->geometry().right() + 5, caption->y(), half, 24);
    const int listTop = caption->geometry().bottom() + 11;
    const int listHeight = std::max(client.bottom() - caption->geometry().bottom() - 60, 40);
    staves->setGeometry(left, listTop, half, listHeight);
    instruments->setGeometry(combo->x(), listTop, half, listHeight);
    const int below = staves->geometry().bottom() + 11;
    option->setGeometry(left, below, half, std::max(client.bottom() - staves->geometry().bottom() - 20, 24));
    if (link != nullptr) link->setGeometry(instruments->x(), below, half, 24);
    // The stave list's one column is twice its client width; the two
    // instrument columns fill theirs exactly.
    const int w = staves->viewport()->width();
    staves->setColumnWidth(0, 2 * w);
    // The key column grows to its longest percussion name, so no key is cut.
    int keyWidth = kKeyColumnWidth;
    const QFontMetrics metrics(instruments->font());
    for (int r = 0; r < instruments->model()->rowCount(); ++r) {
        keyWidth = std::max(keyWidth, metrics.horizontalAdvance(instruments->model()->index(r, 0).data().toString()) + 12);
    }
    // At least 65 pixels, widened to the longest key text plus 12, but never more than half the
    // viewport; the name column takes the rest.
    keyWidth = std::min(keyWidth, instruments->viewport()->width() / 2);
    instruments->setColumnWidth(0, keyWidth);
    instruments->setColumnWidth(1, std::max(instruments->viewport()->width() - keyWidth, 0));
}

}  // namespace qvp3
