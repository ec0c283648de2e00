/*
 * Helpers shared by the tempo and tempo-curve pages. They reach the step host's project and
 * current entry, work out and store an entry's playing tempo, paint the pages' note, item and text
 * lines, and forward button clicks and slider actions to the page's message target. An edit takes
 * the path of tmpSetEntryTempo: it clamps and stores the value, works the player tempo out again,
 * rescales the tempo curve, updates the engine while the entry is busy, refreshes the tempo page
 * and ends with tmpEndEdit. A wired slider keeps its last input's modifiers as a property that
 * tmpSliderModifiers reads back.
 */
#include "tempo_pages.h"

#include <QAbstractButton>
#include <QCursor>
#include <QInputEvent>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_project/tempo_curve.h"
#include "qvp3_steps/page_events.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/qt_message_target.h"

namespace qvp3 {

namespace {

// Clamp bounds used by tmpSetEntryTempo: absolute tempos in 10..720, relative values in 0..2000;
// an absolute 800 is stored as 720, a relative 2500 as 2000.
constexpr int kTempoLow = 10;
constexpr int kTempoHigh = 720;
constexpr int kRelativeHigh = 2000;
// Name of the dynamic property on a wired slider that holds the modifiers of its last key press,
// mouse press or wheel input; ModifierWatch writes it and tmpSliderModifiers reads it.
constexpr const char* kModifiersProperty = "qvp3Modifiers";

// Null when the page has no StepDataBlock, and the wiring lambdas then send nothing.
platform::MessageTarget* targetOf(StepPage& page) {
    const auto* block = stpData<StepDataBlock>(page);
    return block != nullptr ? block->target : nullptr;
}

// Track bar codes of a slider's actions.
int scrollCode(int action) {
    // kSbThumbPosition and kSbEndScroll are never produced here; any other action maps to -1,
    // which the tmpWireSlider handler drops instead of sending.
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: return kSbLineLeft;
    case QAbstractSlider::SliderSingleStepAdd: return kSbLineRight;
    case QAbstractSlider::SliderPageStepSub: return kSbPageLeft;
    case QAbstractSlider::SliderPageStepAdd: return kSbPageRight;
    case QAbstractSlider::SliderMove: return kSbThumbTrack;
    case QAbstractSlider::SliderToMinimum: return kSbTop;
    case QAbstractSlider::SliderToMaximum: return kSbBottom;
    default: return -1;
    }
}

}  // namespace

QFont tmpFont(int pixelSize, bool bold, bool underline) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setUnderline(underline);
    return font;
}

Project* tmpProject() {
    StepPageHost* host = stpPageHost();
    return host != nullptr ? &host->project() : nullptr;
}

// Index -1 asks prjGetEntry for the current entry; null without a step host or project.
ProjectEntry* tmpCurrentEntry() {
    Project* project = tmpProject();
    return project != nullptr ? prjGetEntry(*project, -1) : nullptr;
}

double tmpPlayerTempo(ProjectEntry& entry) { return plyEntryPlayer(entry).tempo; }

void tmpSetPlayerTempo(ProjectEntry& entry, double tempo) { plyEntryPlayer(entry).tempo = tempo; }

// With a playback control the transport answers and this code does not store the tempo; without
// one the tempo is worked out here and stored as the player's tempo too.
double tmpWorkOutTempo(ProjectEntry& entry, std::int64_t ticks) {
    StepPageHost* host = stpPageHost();
    if (PlaybackControl* playback = host != nullptr ? host->playback() : nullptr) {
        return playback->plyEntryTempoAt(entry, ticks);
    }
    // Without a transport a score's own tempo is taken as 120.
    const double tempo = entry.kind == EntryKind::Midi ? plyEffectiveTempo(entry, ticks) : plyTempoRule(entry, 120.0);
    // Stored so tmpPlayerTempo matches what was just worked out, since no transport will store it.
    tmpSetPlayerTempo(entry, tempo);
    return tempo;
}

// Scores answer 0, so tmpSetEntryTempo works a score's tempo out at tick 0.
std::int64_t tmpPlayerTicks(ProjectEntry& entry) {
    return entry.kind == EntryKind::Midi ? plyEntryPlayer(entry).positionTicks : 0;
}

// Absolute and relative values live in separate fields, so the other mode's value is kept; typed
// is written only in relative mode, and the default 0.0 overwrites an earlier typed factor.
void tmpSetEntryTempo(ProjectEntry& entry, int value, bool absolute, double typed) {
    if (absolute) {
        entry.TempoAbsolute = std::clamp(value, kTempoLow, kTempoHigh);
    } else {
        entry.TempoRelative = std::clamp(value, 0, kRelativeHigh);
        entry.TempoTyped = typed;
    }
    // Worked out at the player's current tick so a MIDI file's own tempo at that place is taken
    // in.
    const double tempo = tmpWorkOutTempo(entry, tmpPlayerTicks(entry));
    // The curve's base is the one the mode switch takes: a MIDI file's tempo
    // at its start, so that the file's own tempo changes scale nothing.
    const double base = entry.kind == EntryKind::Midi ? plyEffectiveTempo(entry, 0) : tempo;
    // A base that is not positive leaves the curve as it is.
    if (base > 0.0) stpTempoCurveRescale(entry.tempoCurve, base);
    StepPageHost* host = stpPageHost();
    // The engine is only called when a playback control exists and the entry is busy.
    if (PlaybackControl* playback = host != nullptr ? host->playback() : nullptr; playback && entry.isBusy()) {
        playback->plySetEngineTempo(entry, -1.0);
    }
    if (Project* project = tmpProject()) {
        // Refreshed whenever the tempo page exists, not only when it is the current step.
        if (StepPage* page = stpGetPage(*project, kStepTmp)) stpTmpShowTempo(*page);
    }
    // Last, so the dirty mark and the command refresh follow the stored tempo.
    tmpEndEdit();
}

// False without a step host; otherwise the host's result, with the page window repainted in either
// case.
bool tmpWorkOutPlayTimes(StepPage& page) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return false;
    // The shell's end of a step: the list area's counts and the toggle follow too.
    const bool worked = host->workOutPlayTimes(page);
    if (page.window != nullptr) page.window->update();
    return worked;
}

// tempo is only passed to the curve page; the tempo page reads the entry itself.
void stpShowPlayedTempo(Project& project, int tempo) {
    // A hidden page takes the entry's tempo when it is shown next.
    if (project.currentStep == kStepTmp) {
        if (StepPage* page = stpGetPage(project, kStepTmp)) stpTmpShowTempo(*page);
    } else if (project.currentStep == kStepTpp) {
        if (StepPage* page = stpGetPage(project, kStepTpp)) stpTppShowTempo(*page, tempo, 0, true);
    }
}

// Does nothing without a step host.
void tmpEndEdit() {
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return;
    prjMarkStepDirty(host->project());
    host->refreshCommands();
}

// totalMs is compared with CDSpace times 1000, so CDSpace counts seconds; the cast to 64 bits
// comes before the multiplication, so it cannot overflow int. CDSpace 4800 allows up to 4,800,000
// ms, and 4,800,001 is too long.
bool tmpProjectTooLong(const Project& project) {
    return static_cast<std::int64_t>(project.totalMs) > static_cast<std::int64_t>(project.data.CDSpace) * 1000;
}

// Draws nothing without a window or when the header has no note area; the header is measured again
// from the window rect and the current entry, so the note lands where the common header laid it
// out.
void tmpPaintNote(StepPage& page, QPainter& painter, const QRect& body) {
    if (page.window == nullptr) return;
    const PageHeader header = stpMeasureHeader(page, page.window->rect(), tmpCurrentEntry());
    if (header.note.isEmpty()) return;
    // A note in a round badge: the step's note icon.
    const QRect icon(header.note.left() - kStepIconSize - 10, header.note.top(), kStepIconSize, kStepIconSize);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPageNoteText);
    // Inset by 2 pixels so the antialiased edge stays inside the icon square.
    painter.drawEllipse(icon.adjusted(2, 2, -2, -2));
    painter.setPen(kPageLabelText);
    painter.setFont(tmpFont(20, true));
    painter.drawText(icon, Qt::AlignCenter, QString(QChar(0x266A)));
    painter.setPen(kPageNoteText);
    painter.setFont(stpNoteFont());
    painter.drawText(header.note, Qt::TextWordWrap | Qt::TextExpandTabs, header.noteText);
    painter.setPen(QPen(kPageDisabledItem, 1));
    const int lineY = header.note.bottom() + 10;
    // The rule lies 10 pixels below the note, from whichever of the icon and the body starts
    // further left to the note's right edge.
    painter.drawLine(std::min(icon.left(), body.left()), lineY, header.note.right(), lineY);
    painter.restore();
}

// Must match tmpPaintItem's layout: icon, a 10-pixel gap, the text in the same 16-pixel bold font,
// then 2 pixels spare; text 100 wide gives 24 + 10 + 100 + 2 = 136.
int tmpItemWidth() {
    const QFontMetrics metrics(tmpFont(16, true));
    const QString text = QString::fromStdString(qvp3ui::uiString(kStrPlayTimesItem));
    return kItemIconSize + 10 + metrics.horizontalAdvance(text) + 2;
}

void tmpPaintItem(QPainter& painter, const QRect& item, bool disabled, bool hover) {
    const QColor colour = disabled ? kPageDisabledItem : kPageLabelText;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A clock face: the item works out times.
    const QRectF face(item.left() + 2, item.top() + 2, kItemIconSize - 4, kItemIconSize - 4);
    painter.setPen(QPen(colour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(face);
    painter.drawLine(face.center(), QPointF(face.center().x(), face.top() + 4));
    painter.drawLine(face.center(), QPointF(face.right() - 5, face.center().y()));
    painter.restore();
    // The text starts after the icon and the same 10-pixel gap that tmpItemWidth counts.
    const QRect text(item.left() + kItemIconSize + 10, item.top(), item.width() - kItemIconSize - 10, item.height());
    painter.save();
    painter.setPen(colour);
    painter.setFont(tmpFont(16, true, hover));
    // Elided to the text rect, so a narrow item ends in an ellipsis instead of being cut off.
    const QString elided = painter.fontMetrics().elidedText(
        QString::fromStdString(qvp3ui::uiString(kStrPlayTimesItem)), Qt::ElideRight, text.width());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
    painter.restore();
}

void tmpPaintLine(QPainter& painter, const QRect& rect, int stringId, const QColor& colour, const QFont& font) {
    painter.save();
    painter.setPen(colour);
    painter.setFont(font);
    const QString elided = painter.fontMetrics().elidedText(QString::fromStdString(qvp3ui::uiString(stringId)),
                                                            Qt::ElideRight, rect.width());
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
    painter.restore();
}

// The option is filled by hand as a horizontal slider with the slider's range and position, so the
// style places groove and handle as it does when painting. Both ends are inset by half the handle
// width, giving the span of the handle's centre: a groove at x 0 and 200 wide with a 10-wide
// handle gives left 5, right 194.
void tmpSliderSpan(const QSlider& slider, int& left, int& right) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    const QRect groove = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, &slider);
    const QRect handle = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
    const int half = handle.width() / 2;
    left = groove.left() + half;
    right = groove.left() + groove.width() - 1 - half;
}

int tmpSliderValueX(const QSlider& slider, int value) {
    int left = 0;
    int right = 0;
    tmpSliderSpan(slider, left, right);
    // At least 1 so an empty range does not divide by zero. Range 10..720, left 5, right 194,
    // value 365: 5 + lround(355 × 189 / 710) = 5 + lround(94.5) = 100.
    const int span = std::max(1, slider.maximum() - slider.minimum());
    return left + static_cast<int>(std::lround(static_cast<double>(value - slider.minimum()) * (right - left) / span));
}

QPoint tmpCursorPos(const StepPage& page) {
    // A null point when the page has no window.
    return page.window != nullptr ? page.window->mapFromGlobal(QCursor::pos()) : QPoint();
}

// The lambda keeps the page's address and the button by reference, so the page must outlive the
// button. The button is the connection's context, so the connection ends with it. The id and a
// zero code go through makeCommandWParam, and the button goes in lParam.
void tmpWireButton(StepPage& page, QAbstractButton& button, int id) {
    StepPage* p = &page;
    QObject::connect(&button, &QAbstractButton::clicked, &button, [p, &button, id] {
        if (platform::MessageTarget* target = targetOf(*p)) {
            target->send(platform::WM_COMMAND, qvp3ui::makeCommandWParam(id, 0),
                         reinterpret_cast<platform::LParam>(static_cast<QWidget*>(&button)));
        }
    });
}

namespace {

// Keeps the modifier keys of the input that moves a slider, for the page's
// steps that grow while Ctrl or Shift is held.
class ModifierWatch : public QObject {
public:
    using QObject::QObject;

protected:
    // Only key presses, mouse presses and wheel events are recorded, all of them QInputEvent
    // types, which is what the static cast relies on. Returning false lets every event reach the
    // slider unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
            watched->setProperty(kModifiersProperty, static_cast<int>(static_cast<QInputEvent*>(event)->modifiers()));
            break;
        default: break;
        }
        return false;
    }
};

}  // namespace

Qt::KeyboardModifiers tmpSliderModifiers(const QObject& slider) {
    // 0, no modifiers, when the property was never set, since an invalid QVariant converts to 0.
    return Qt::KeyboardModifiers(slider.property(kModifiersProperty).toInt());
}

void tmpWireSlider(StepPage& page, QAbstractSlider& slider) {
    // The filter is parented to the slider and is deleted with it.
    slider.installEventFilter(new ModifierWatch(&slider));
    StepPage* p = &page;
    QObject::connect(&slider, &QAbstractSlider::actionTriggered, &slider, [p, &slider](int action) {
        const int code = scrollCode(action);
        platform::MessageTarget* target = targetOf(*p);
        if (code < 0 || target == nullptr) return;
        // During actionTriggered sliderPosition already holds the position the action moves to. It
        // is cut to 16 bits for the high word, with the scroll code in the low word.
        const auto position = static_cast<std::uint16_t>(slider.sliderPosition());
        target->send(WM_HSCROLL, static_cast<platform::WParam>(code) | (static_cast<platform::WParam>(position) << 16),
                     reinterpret_cast<platform::LParam>(static_cast<QWidget*>(&slider)));
    });
}

}  // namespace qvp3
