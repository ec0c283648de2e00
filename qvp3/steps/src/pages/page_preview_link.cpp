/*
 * Shared helpers for step pages: text lookup, tracking which project entry a page shows (by serial
 * number), deferred re-display, edit marking, live MIDI sends, profile slots, profile bar layout,
 * control enabling and palette colouring. It also draws the play link and handles the pointer over
 * it. stpPaintPlayLink stores the link's rectangle in the page's PreviewData, and
 * stpPlayLinkSetCursor hit-tests against that rectangle. So the link must be painted before hover
 * and clicks can register. Both functions read the same hover and toggleDisabled fields.
 */
#include "page_preview_link.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGroupBox>
#include <QPainter>
#include <QPalette>
#include <QTimer>
#include <QWidget>

#include "platform/midi_out.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/profile_contents.h"
#include "qvp3_steps/page_events.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace {

constexpr int kLinkImageSize = 22;
constexpr int kLinkTextWidth = 200;
const QColor kLinkDisabledText{0xA4, 0xCF, 0xEB};

// The font is always bold and underlined only on hover; both variants are measured when painting
// so the stored link width fits either state.
QFont linkFont(bool hovered) {
    QFont font = stpDescriptionFont();
    font.setUnderline(hovered);
    font.setBold(true);
    return font;
}

// The link's image: a play sign, a stop sign while the preview runs, pale
// while the page's controls are disabled.
void paintLinkImage(QPainter& painter, const QRect& box, bool running, bool disabled) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disabled ? kLinkDisabledText : kPageValueText);
    painter.drawEllipse(box);
    painter.setBrush(disabled ? kPageBackground : kPageLabelText);
    // For the 22-unit circle the inner area starts 7 units from the left and 6 from the top,
    // giving a 9 by 10 area for the sign.
    const QRectF inner = QRectF(box).adjusted(7, 6, -6, -6);
    if (running) {
        // The stop square is the inner area trimmed by 1 on the right and 0.5 top and bottom: 8 by
        // 9.
        painter.drawRect(inner.adjusted(0, 0.5, -1, -0.5));
    } else {
        const QPointF sign[3] = {inner.topLeft(), inner.bottomLeft(), QPointF(inner.right(), inner.center().y())};
        painter.drawPolygon(sign, 3);
    }
    painter.restore();
}

}  // namespace

QString stpText(int id) { return QString::fromStdString(qvp3ui::uiString(id)); }

ProjectEntry* stpCurrentEntry() {
    StepPageHost* host = stpPageHost();
    return host != nullptr ? prjGetEntry(host->project(), -1) : nullptr;
}

ProjectEntry* stpFillFromCurrentEntry(StepPage& page) {
    ProjectEntry* entry = stpCurrentEntry();
    // A serial of 0 marks "no entry shown"; stpShownEntry compares against this serial.
    page.shownEntry = entry != nullptr ? entry->serial : 0;
    return entry;
}

ProjectEntry* stpShownEntry(const StepPage& page) {
    ProjectEntry* entry = stpCurrentEntry();
    // Null unless the page's remembered serial is non-zero and still matches the current entry, so
    // a page still showing an older entry gets null.
    return entry != nullptr && page.shownEntry != 0 && entry->serial == page.shownEntry ? entry : nullptr;
}

void stpShowCurrentEntryLater(StepPage& page) {
    if (page.window == nullptr) return;
    // The page is looked up again when the time comes: the project may have let it go.
    const int step = static_cast<int>(page.category);
    // The timer uses the page's window as its context object, so the call is dropped if the window
    // is destroyed first. Only the step number is captured, not the page.
    QTimer::singleShot(0, page.window, [step] {
        StepPageHost* host = stpPageHost();
        if (host == nullptr) return;
        Project& project = host->project();
        StepPage* shown = stpGetPage(project, step);
        if (shown == nullptr || shown->window == nullptr) return;
        const ProjectEntry* current = prjGetEntry(project, -1);
        // The page may have caught up before the timer fired; equal serials (including both 0)
        // mean there is nothing to redo.
        if (shown->shownEntry == (current != nullptr ? current->serial : 0)) return;  // shown since
        stpNotifyPartChanged(*shown, project.currentEntry);
    });
}

void stpPageEdited() {
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return;
    prjMarkStepDirty(host->project());
    host->refreshCommands();
}

void stpSendToPlayingEntry(const ProjectEntry& entry, int status, int data1, int data2) {
    // Status is cut to 8 bits and data bytes to 7 bits; for example data1 = 200 is sent as 72.
    plySendLiveMessage(entry, platform::packShortMessage(static_cast<std::uint8_t>(status & 0xFF),
                                                         static_cast<std::uint8_t>(data1 & 0x7F),
                                                         static_cast<std::uint8_t>(data2 & 0x7F)));
}

void stpInstallProfileSlots(StepPage& page) {
    const ProfileReadFn read = prfReaderOf(page.category);
    const ProfileWriteFn write = prfWriterOf(page.category);
    // If the step lacks either a reader or a writer, neither slot is installed and the page keeps
    // its previous slots.
    if (read == nullptr || write == nullptr) return;
    // The path and first integer argument are ignored; the host is looked up on every call, and
    // the slot returns false when there is none.
    page.readProfile = [read](StepPage& target, const std::filesystem::path&, std::int32_t, std::int32_t type,
                              ProjectEntry* entry) {
        StepPageHost* host = stpPageHost();
        if (host == nullptr) return false;
        ProfileIo io{host->project(), host->profileContext()};
        return read(io, target, type, entry);
    };
    page.writeProfile = [write](StepPage& target, const std::filesystem::path&, std::int32_t type,
                                ProjectEntry* entry) {
        StepPageHost* host = stpPageHost();
        if (host == nullptr) return false;
        ProfileIo io{host->project(), host->profileContext()};
        return write(io, target, type, entry);
    };
}

void stpLayoutProfileBarAfterShow(StepPage& page, bool shown) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return;
    int mode = kProfileBarDisabled;
    // Not shown means disabled; otherwise the bar is enabled when the profile list filled and
    // marked empty when it did not.
    if (shown) mode = stpPageFillProfileList(page) ? kProfileBarEnabled : kProfileBarEmpty;
    host->layoutProfileBar(page, mode);
}

void stpEnableIds(StepPage& page, std::initializer_list<int> ids, bool enable) {
    if (page.window == nullptr) return;
    for (int id : ids) {
        // Ids with no matching control are skipped.
        if (QWidget* control = qvp3ui::findControl(*page.window, id)) control->setEnabled(enable);
    }
}

void stpColourControl(QPalette& palette, PageColour colour) {
    switch (colour) {
    // None leaves the palette untouched.
    case PageColour::None: return;
    case PageColour::Label:
        palette.setColor(QPalette::WindowText, kPageLabelText);
        palette.setColor(QPalette::ButtonText, kPageLabelText);
        palette.setColor(QPalette::Disabled, QPalette::WindowText, kLinkDisabledText);
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, kLinkDisabledText);
        return;
    case PageColour::Group:
        palette.setColor(QPalette::WindowText, kPageLabelText);
        palette.setColor(QPalette::Window, kPageGroupBackground);
        return;
    case PageColour::NumberEdit:
        palette.setColor(QPalette::Text, kPageValueText);
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Disabled, QPalette::Base, kPageBackground);
        return;
    }
}

void stpPaintPlayLink(StepPage& page, QPainter& painter, int groupBoxId, bool running) {
    auto* data = stpData<PreviewData>(page);
    if (page.window == nullptr || data == nullptr) return;
    const QWidget* box = qvp3ui::findControl<QGroupBox>(*page.window, groupBoxId);
    if (box == nullptr || box->geometry().isEmpty()) return;
    // right() + 1 is the first pixel past the box, so the image begins 5 units beyond the box's
    // edge.
    const QRect image(box->geometry().right() + 1 + 5, box->geometry().top() + 5, kLinkImageSize, kLinkImageSize);
    paintLinkImage(painter, image, running, data->toggleDisabled);
    const QFontMetrics normal(linkFont(false));
    const QFontMetrics hovered(linkFont(true));
    const QString start = stpText(kStrPreviewStart);
    const QString stop = stpText(kStrPreviewStop);
    // The widest of both texts in both fonts, so the clickable area fits whichever label and hover
    // state is drawn next.
    int wider = 0;
    for (const QString& text : {start, stop}) {
        wider = std::max({wider, normal.horizontalAdvance(text), hovered.horizontalAdvance(text)});
    }
    const QRect textRect(image.right() + 1 + 6, image.top(), kLinkTextWidth, image.height());
    painter.save();
    painter.setFont(linkFont(data->hover != 0));
    painter.setPen(data->toggleDisabled ? kLinkDisabledText : kPageLabelText);
    // Text longer than 200 units is shortened with an ellipsis at the right.
    const QString text = painter.fontMetrics().elidedText(running ? stop : start, Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter.restore();
    // The hit rectangle runs from the image's corner to the text's end, capped at 200 units; for
    // example, a measured width of 250 is stored as 200.
    data->playLink = QRect(image.topLeft(), QPoint(textRect.left() + std::min(wider, kLinkTextWidth), image.bottom()));
}

int stpPlayLinkSetCursor(StepPage& page, int mouseMessage, int hoverValue, const std::function<void()>& click) {
    auto* data = stpData<PreviewData>(page);
    if (page.window == nullptr || data == nullptr) return 0;
    if (mouseMessage == static_cast<int>(WM_LBUTTONDOWN)) {
        // A click counts only if the last move set hover; while controls are disabled it returns 0
        // without calling click.
        if (data->hover == 0 || data->toggleDisabled) return 0;
        click();
        return 1;
    }
    if (mouseMessage != static_cast<int>(WM_MOUSEMOVE)) return 0;
    const int before = data->hover;
    const QPoint at = page.window->mapFromGlobal(QCursor::pos());
    // The pointer is read globally and mapped into the window rather than taken from an event.
    data->hover = !data->toggleDisabled && data->playLink.contains(at) ? hoverValue : 0;
    if (data->hover != 0) page.window->setCursor(Qt::PointingHandCursor);
    // Repaint only when hover switches between zero and non-zero, which is what changes the
    // underline.
    if ((before == 0) != (data->hover == 0)) page.window->update(data->playLink);
    return data->hover != 0 ? 1 : 0;
}

}  // namespace qvp3
