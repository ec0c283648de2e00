// The velocity page: per stave of a MIDI file a relative (offset) or
// absolute velocity; for a score file a link to the interpretation page.
#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>

#include "qvp3_project/step_changes.h"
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
#include "qvp3_ui/language.h"
#include "qvp3_ui/message_box.h"
#include "shv_staff_model.h"
#include "shv_page.h"
#include "vol_profile_slots.h"
#include "page_preview_link.h"

namespace qvp3 {

namespace {

// Edge length of the link's icon; the link's icon rectangle and its caption placement are both
// derived from it.
constexpr int kLinkSize = kStepIconSize;
constexpr int kCaptionGap = 6;
constexpr int kNoteImageSize = 16;
// Value kept in the window's kHoverProperty while the pointer is over the link, and 0 otherwise;
// the caption is underlined, and a left press follows the link, only at this value.
constexpr int kHoverLink = 2;
// The step tab's command that selects the first step; + the step.
constexpr int kCmdFirstStepTab = 40089;
const char* const kNoteName = "shvNote";
const char* const kHoverProperty = "linkHover";

// Finds the list by its control id; returns null while the page has no window, and callers treat
// that as "nothing to do".
QTableView* staffList(StepPage& page) {
    return page.window != nullptr ? qvp3ui::findControl<QTableView>(*page.window, kShvList) : nullptr;
}
// The cast relies on makeList having given every list a ShvStaffModel.
ShvStaffModel* modelOf(QTableView& list) { return static_cast<ShvStaffModel*>(list.model()); }
QLabel* noteOf(StepPage& page) {
    return page.window != nullptr ? page.window->findChild<QLabel*>(kNoteName) : nullptr;
}

// No current entry, or a MIDI file: the page has no link then.
bool noLink() {
    const ProjectEntry* entry = stpCurrentEntry();
    return entry == nullptr || entry->kind == EntryKind::Midi;
}

bool shiftHeld() { return stpShiftHeld(); }

// What the link says under its icon: the step it goes to.
QString linkCaption() {
    StepPageHost* host = stpPageHost();
    // The caption names the velocity-dynamics step by its one-based number (kStepDyn + 1) and its
    // page title; it is empty when that page or the language table is missing.
    const StepPage* dyn = host != nullptr ? stpGetPage(host->project(), kStepDyn) : nullptr;
    if (dyn == nullptr || qvp3ui::language() == nullptr) return {};
    return QString::fromStdString(
        qvp3ui::language()->format(kStrShvLinkCaption, {std::int64_t{kStepDyn + 1}, std::string_view(dyn->title)}));
}

// The caption centred under the icon that the header paints.
QRect captionRect(const StepDataBlock& block, const QString& caption) {
    const QFontMetrics metrics(stpDescriptionFont());
    // Example: a caption 40 px wide gives a rectangle 42 px wide whose left edge is iconX +
    // kLinkSize / 2 - 21, and whose top is 6 px below the icon.
    const int width = metrics.horizontalAdvance(caption) + 2;
    return QRect(block.iconX + kLinkSize / 2 - width / 2, block.iconY + kLinkSize + kCaptionGap, width,
                 metrics.height());
}

// The link is its icon and its caption: either takes the click.
QRect linkRect(const StepDataBlock& block) {
    // Even an empty caption adds a 2 px wide strip below the icon, so the hit area is never just
    // the icon.
    return QRect(block.iconX, block.iconY, kLinkSize, kLinkSize).united(captionRect(block, linkCaption()));
}

void paintLinkCaption(StepPage& page, QPainter& painter, const QRect&) {
    const auto* block = stpData<StepDataBlock>(page);
    if (noLink() || block == nullptr || page.window == nullptr) return;
    const QString caption = linkCaption();
    painter.save();
    QFont font = stpDescriptionFont();
    // onSetCursor sets the hover property and asks for a repaint when it changes, so the underline
    // follows the pointer.
    font.setUnderline(page.window->property(kHoverProperty).toInt() == kHoverLink);
    painter.setFont(font);
    painter.setPen(kPageLabelText);
    painter.drawText(captionRect(*block, caption), Qt::AlignCenter | Qt::TextSingleLine, caption);
    painter.restore();
}

void notify(StepPage& page, QTableView* list, int code, int row, int column) {
    if (!page.onNotify || row < 0) return;
    // Column goes in the high 16 bits and row in the low 16, the layout onNotify unpacks; row 3,
    // column 2 gives 0x20003. Invalid indexes (row -1) were dropped above.
    PageNotify event{kShvList, code, list, static_cast<std::intptr_t>((column << 16) | row)};
    page.onNotify(page, event);
}

QTableView* makeList(StepPage& page, QWidget* dialog) {
    auto* list = new QTableView(dialog);
    qvp3ui::setControlId(*list, kShvList);
    // The model is parented to the list, so it is destroyed with it.
    auto* model = new ShvStaffModel(list);
    model->setTitles(QString::fromStdString(qvp3ui::uiString(kStrCheckColumn)),
                     QString::fromStdString(qvp3ui::uiString(kStrTrackColumn)),
                     QString::fromStdString(qvp3ui::uiString(kStrValueColumn)));
    list->setModel(model);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Values change only through the click handling in clickValue, never by editing a cell.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setSectionsClickable(false);
    // A right click then emits customContextMenuRequested, which is turned into kNmRClick and
    // lowers the value.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    StepPage* target = &page;
    // A checkbox toggle is reported as kLvnItemChanged on column 0, whatever the checked state;
    // onNotify reads the new state back from the model.
    model->setToggled([target, list](int row, bool) { notify(*target, list, kLvnItemChanged, row, 0); });
    QObject::connect(list, &QTableView::clicked, list, [target, list](const QModelIndex& index) {
        notify(*target, list, kNmClick, index.row(), index.column());
    });
    QObject::connect(list, &QTableView::customContextMenuRequested, list, [target, list](const QPoint& at) {
        const QModelIndex index = list->indexAt(at);
        if (index.isValid()) notify(*target, list, kNmRClick, index.row(), index.column());
    });
    return list;
}

// Builds the list and the hidden note label as children of the dialog; returns 0 only when there
// is no dialog, and keeps any window the page already had.
StepPage::Result onInitDialog(StepPage& page, QWidget* dialog, StepPage*) {
    if (dialog == nullptr) return 0;
    if (page.window == nullptr) page.window = dialog;
    makeList(page, dialog);
    auto* note = new QLabel(dialog);
    note->setObjectName(kNoteName);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    note->setFont(stpNoteFont());
    note->setTextFormat(Qt::PlainText);
    // The left margin leaves room for the 16 px icon placed at the label's top-left corner plus a
    // 10 px gap before the text.
    note->setContentsMargins(kNoteImageSize + 10, 0, 0, 0);
    note->setText(QString::fromStdString(qvp3ui::uiString(kStrShvNote)));
    note->setStyleSheet(QStringLiteral("color: %1").arg(kPageNoteText.name()));
    auto* icon = new QLabel(note);
    icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(kNoteImageSize));
    icon->setGeometry(0, 0, kNoteImageSize, kNoteImageSize);
    // Stays hidden until stpShvShowValues makes it follow the list's visibility.
    note->hide();
    return 1;
}

// The stored velocity of a stave in the project file: relative and its value.
std::pair<bool, int> storedVelocity(const Project& project, const ProjectEntry& entry, int stave) {
    // Defaults when the project holds nothing: relative, with value 0. The call with 1 reads the
    // relative flag and the call with 0 reads the value.
    int relative = 1;
    int velocity = 0;
    const std::string source = entry.Filename.string();
    if (!prjReadTrackVelocity(project, source, stave, 1, relative)) relative = 1;
    if (!prjReadTrackVelocity(project, source, stave, 0, velocity)) velocity = 0;
    return {relative != 0, velocity};
}

// raise is true for a left click and false for a right click. The new value comes from
// stpShvStepVelocity, using the current value, the row's mode and the Shift key. It is written to
// the model and, for a MIDI entry whose stave is in range, to the entry as a signed byte. Rows
// without a stave are ignored.
void clickValue(QTableView& list, ProjectEntry* entry, int row, bool raise) {
    StepPageHost* host = stpPageHost();
    ShvStaffModel& model = *modelOf(list);
    if (host == nullptr || entry == nullptr || model.stave(row) < 0) return;
    const bool relative = model.relative(row);
    const int value = stpShvStepVelocity(model.value(row), relative, raise, shiftHeld());
    model.setRow(row, relative, value);
    const auto s = static_cast<std::size_t>(model.stave(row));
    if (entry->kind == EntryKind::Midi && s < entry->staffVelocity.size()) {
        entry->staffVelocity[s] = static_cast<std::int8_t>(value);
    }
    prjMarkStepDirty(host->project());
    host->refreshCommands();
}

// Runs after a checkbox toggle, so model.relative(row) is already the new mode. The value comes
// from the project's stored setting: with a stored relative +10, switching to absolute gives 90
// and switching back gives 10; with a stored absolute 70, switching to relative gives 0 and back
// gives 70.
void toggleRelative(QTableView& list, ProjectEntry* entry, int row) {
    StepPageHost* host = stpPageHost();
    ShvStaffModel& model = *modelOf(list);
    const int stave = model.stave(row);
    if (host == nullptr || entry == nullptr || stave < 0) return;
    const bool relative = model.relative(row);
    const auto [storedRelative, storedValue] = storedVelocity(host->project(), *entry, stave);
    int value = 0;
    if (relative) {
        value = storedRelative ? storedValue : 0;
    } else {
        value = storedRelative ? 90 : storedValue;
    }
    // Only a changed value rewrites the row.
    if (value != model.value(row)) model.setRow(row, relative, value);
    const auto s = static_cast<std::size_t>(stave);
    if (entry->kind == EntryKind::Midi && s < entry->staffVelocity.size() && s < entry->staffVelocityRelative.size()) {
        entry->staffVelocityRelative[s] = relative ? 1 : 0;
        entry->staffVelocity[s] = static_cast<std::int8_t>(value);
    }
    // Clears the project's saved flag and then refreshes the host's commands.
    host->project().saved = 0;
    host->refreshCommands();
}

StepPage::Result onNotify(StepPage& page, PageNotify& event) {
    QTableView* list = staffList(page);
    if (list == nullptr || event.controlId != kShvList) return 0;
    ProjectEntry* entry = stpShownEntry(page);
    // With no entry shown yet, the page asks for the current entry to be shown later and drops
    // this event.
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    const int row = static_cast<int>(event.value & 0xFFFF);
    const int column = static_cast<int>((event.value >> 16) & 0xFFFF);
    // Clicks count only on the value column: a left click raises, a right click lowers.
    if ((event.code == kNmClick || event.code == kNmRClick) && column == ShvStaffModel::kValueColumn) {
        clickValue(*list, entry, row, event.code == kNmClick);
    } else if (event.code == kLvnItemChanged && !modelOf(*list)->filling()) {
        toggleRelative(*list, entry, row);
    }
    return 0;
}

StepPage::Result onPartChanged(StepPage& page, std::intptr_t) {
    stpShvShowValues(page);
    if (StepPageHost* host = stpPageHost()) {
        // The profile bar is laid out as enabled when the page could fill its profile list, and as
        // empty otherwise.
        host->layoutProfileBar(page, stpPageFillProfileList(page) ? kProfileBarEnabled : kProfileBarEmpty);
    }
    return 0;
}

StepPage::Result onShow(StepPage& page, bool shown) {
    if (shown) {
        stpShvShowValues(page);
    } else if (QTableView* list = staffList(page)) {
        list->hide();
        if (QLabel* note = noteOf(page)) note->hide();
    }
    return stpFrameworkOnShow(page, shown);
}

void onSize(StepPage& page) {
    QTableView* list = staffList(page);
    if (list == nullptr) return;
    QRect content;
    stpLayoutDescription(page, &content, nullptr);
    const QRect client = page.window->rect();
    // The width is capped at 400 px and leaves a 10 px right margin: a 600 px client with content
    // at x 50 gives 400, and a 300 px client gives 240.
    const int width = std::min(400, client.width() - content.left() - 10);
    const int top = content.top() + 30;
    // The list ends 120 px above the client's bottom, leaving room for the note; both sizes are
    // clamped at 0.
    list->setGeometry(content.left(), top, std::max(width, 0), std::max(client.bottom() - 120 - top, 0));
    const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    list->setColumnWidth(ShvStaffModel::kCheckColumn, 35);
    // The name column takes what the check (35) and value (80) columns and the scroll bar leave: a
    // 400 px list with a 17 px bar gives 268, and never less than 40.
    list->setColumnWidth(ShvStaffModel::kNameColumn, std::max(list->width() - scrollBar - 115, 40));
    list->setColumnWidth(ShvStaffModel::kValueColumn, 80);
    if (QLabel* note = noteOf(page)) {
        // The note runs under the list to the page's edge and is as tall as its text needs.
        const int noteWidth = std::max(client.width() - content.left() - 10, list->width());
        note->setGeometry(list->x(), list->geometry().bottom() + 5, noteWidth, std::max(75, note->heightForWidth(noteWidth)));
    }
    if (auto* block = stpData<StepDataBlock>(page)) {
        // The link icon is centred in the page; its caption is placed below it by captionRect.
        block->iconX = (client.width() - kLinkSize) / 2;
        block->iconY = (client.height() - kLinkSize) / 2;
    }
}

int onSetCursor(StepPage& page, int mouseMessage) {
    auto* block = stpData<StepDataBlock>(page);
    // Returns 1 without touching the cursor when there is no link (no entry, or a MIDI file) or no
    // data or window.
    if (noLink() || block == nullptr || page.window == nullptr) return 1;
    const bool over = linkRect(*block).contains(page.window->mapFromGlobal(QCursor::pos()));
    if (mouseMessage == static_cast<int>(WM_MOUSEMOVE)) {
        const int hover = over ? kHoverLink : 0;
        // The old value is compared before it is overwritten, so a repaint happens only when the
        // hover state really changes.
        if (page.window->property(kHoverProperty).toInt() != hover) page.window->update();
        page.window->setProperty(kHoverProperty, hover);
        page.window->setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // On mouse moves, 1 is returned only over the link, where the hand cursor was set.
        return over ? 1 : 0;
    }
    if (mouseMessage == static_cast<int>(WM_LBUTTONDOWN) && page.window->property(kHoverProperty).toInt() == kHoverLink) {
        // The command selects the dynamics step's tab: the first step's command plus the step
        // index.
        if (StepPageHost* host = stpPageHost()) host->sendCommand(kCmdFirstStepTab + kStepDyn);
        return 1;
    }
    return 0;
}

}  // namespace

// Always returns true, even when there is no list. With no entry, the list is cleared and disabled
// but keeps its visibility; a MIDI entry enables, shows and fills it; any other entry hides it.
bool stpShvShowValues(StepPage& page) {
    QTableView* list = staffList(page);
    if (list == nullptr) return true;
    ProjectEntry* entry = stpFillFromCurrentEntry(page);
    QLabel* note = noteOf(page);
    if (entry == nullptr) {
        modelOf(*list)->clear();
        list->setEnabled(false);
    } else if (entry->kind == EntryKind::Midi) {
        list->setEnabled(true);
        list->show();
        modelOf(*list)->fill(entry);
    } else {
        list->hide();
    }
    // isVisibleTo lets the note follow the list even while the window itself is not shown yet.
    if (note != nullptr) note->setVisible(list->isVisibleTo(page.window));
    // The whole window is repainted so that the link caption appears or disappears with the
    // entry's kind.
    page.window->update();
    return true;
}

// Installs this page's handlers on its slots, then the volume-profile slots.
void stpFillShvSlots(StepPage& page) {
    page.onInitDialog = onInitDialog;
    page.onNotify = onNotify;
    page.onPartChanged = onPartChanged;
    page.onShow = onShow;
    page.onSize = onSize;
    page.onSetCursor = onSetCursor;
    page.onPaint = paintLinkCaption;
    stpInstallProfileSlots(page);
}

}  // namespace qvp3
