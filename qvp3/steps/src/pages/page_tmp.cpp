// The tempo page: the playing tempo of the current entry, relative to the
// file's own (a factor 0.1 .. 10 on a logarithmic slider) or absolute
// (10 .. 720 beats per minute).
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/profile_contents.h"
#include "qvp3_project/project.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_project/tempo_curve.h"
#include "qvp3_steps/page_events.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_slots.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"
#include "tempo_pages.h"
#include "page_preview_link.h"

namespace qvp3 {

namespace {

// Sets the current entry's playing tempo, either as beats per minute in absolute mode or as a
// factor over the file's tempo in relative mode. The relative slider runs 0..2000 and a factor f
// sits at round(1000·log10 f)+1000, so 0.1 maps to 0, 2 to 1301 and 10 to 2000. The tempo reaches
// tmpSetEntryTempo from slider moves in onHScroll, typed values in typedTempo, and clicks on the
// five marks in onSetCursor. onSize computes the rectangles in TmpData that onPaint and the hit
// tests rely on, and stpTmpShowValues moves the controls to the current entry's state on show and
// part change. Wherever the code itself sets the slider's or the display's value, it blocks their
// signals so a set is not reported back as an edit.
constexpr int kAbsoluteRadio = 8000;
constexpr int kRelativeRadio = 8001;
constexpr int kTempoSlider = 8002;
constexpr int kTempoDisplay = 7000;
// Values of TmpData::hover: 0 is over nothing, kHoverItem is over the item, and kHoverMark plus
// 0..4 is over the mark of that index.
constexpr int kHoverItem = 5;
constexpr int kHoverMark = 10;
constexpr int kMarkSize = 16;
// Each factor's mark rectangle sits at the same index in TmpData::tempoMarkRects.
constexpr std::array<double, 5> kMarkFactors{0.1, 0.5, 1.0, 2.0, 10.0};
// Ten times the fastest absolute tempo: a relative factor of 10 over a fast file.
constexpr int kTypedTempoHigh = 7200;

// Only changes of the pointer's place repaint.
int gLastHover = 0;

// Controls are looked up by id on every use, and any of them is null before onInitDialog has run.
struct Controls {
    QRadioButton* absolute = nullptr;
    QRadioButton* relative = nullptr;
    QSlider* slider = nullptr;
    QSpinBox* display = nullptr;
};

Controls controls(StepPage& page) {
    Controls c;
    if (page.window == nullptr) return c;
    c.absolute = qvp3ui::findControl<QRadioButton>(*page.window, kAbsoluteRadio);
    c.relative = qvp3ui::findControl<QRadioButton>(*page.window, kRelativeRadio);
    c.slider = qvp3ui::findControl<QSlider>(*page.window, kTempoSlider);
    c.display = qvp3ui::findControl<QSpinBox>(*page.window, kTempoDisplay);
    return c;
}

bool isTmp(StepPage& page) { return static_cast<int>(page.category) == kStepTmp && stpData<TmpData>(page) != nullptr; }

// The slider position of a tempo factor.
int factorPosition(double factor) { return static_cast<int>(std::floor(std::log10(factor) * 1000.0 + 0.5)) + 1000; }

bool absoluteChecked(StepPage& page) {
    const Controls c = controls(page);
    return c.absolute != nullptr && c.absolute->isChecked();
}

void repaint(StepPage& page, const QRect& rect) {
    if (page.window != nullptr && !rect.isEmpty()) page.window->update(rect);
}

// Any busy entry of the project counts here, not only the current one.
bool someEntryPlays() {
    Project* project = tmpProject();
    return project != nullptr && prjFindBusyEntry(*project) != -1;
}

// A tempo typed into the display: beats per minute in either mode; in the
// relative mode it becomes the factor over the file's own tempo, kept as
// typed (the slider's steps pass over it) beside its nearest step.
void typedTempo(StepPage& page, int value) {
    const Controls c = controls(page);
    ProjectEntry* entry = stpShownEntry(page);
    // Typing is ignored when the shown entry is not the current one. A value of 0 is ignored too,
    // since it is the display's blank value.
    if (c.slider == nullptr || entry == nullptr || value <= 0 || tmpCurrentEntry() != entry) return;
    const bool absolute = absoluteChecked(page);
    int position = value;
    double typed = 0.0;
    if (!absolute) {
        // The source's own tempo here, worked out afresh (the player's may be
        // one the engine rounded); a MIDI file's straight from the file.
        const double factor = prjRelativeTempoFactor(entry->TempoRelative, entry->TempoTyped);
        const std::int64_t ticks = tmpPlayerTicks(*entry);
        const double fileTempo = entry->kind == EntryKind::Midi ? plyFileTempo(*entry, ticks)
                                                                : tmpWorkOutTempo(*entry, ticks) / factor;
        if (!(fileTempo > 0.0)) return;
        // For example, typing 150 over a file tempo of 100 gives 1.5, while typing 2000 gives 20,
        // which is clamped to 10.
        typed = std::clamp(value / fileTempo, 0.1, 10.0);
        position = prjRelativeTempoPosition(typed);
    }
    // In absolute mode the typed beats per minute are passed directly as the position.
    tmpSetEntryTempo(*entry, position, absolute, typed);
    // Blocking signals keeps the slider from reporting this value as a new move.
    c.slider->blockSignals(true);
    c.slider->setValue(absolute ? entry->TempoAbsolute : entry->TempoRelative);
    c.slider->blockSignals(false);
    if (page.window != nullptr) page.window->update();
}

StepPage::Result onInitDialog(StepPage& page, QWidget* dialog, StepPage*) {
    auto* absolute = new QRadioButton(QString::fromStdString(qvp3ui::uiString(kStrAbsolute)), dialog);
    qvp3ui::setControlId(*absolute, kAbsoluteRadio);
    auto* relative = new QRadioButton(QString::fromStdString(qvp3ui::uiString(kStrRelative)), dialog);
    qvp3ui::setControlId(*relative, kRelativeRadio);
    for (QRadioButton* radio : {absolute, relative}) {
        radio->setFont(tmpFont(16, false));
        radio->setAutoExclusive(true);
    }
    // The page starts in relative mode until stpTmpShowValues reads the entry's mode.
    relative->setChecked(true);
    auto* slider = new QSlider(Qt::Horizontal, dialog);
    qvp3ui::setControlId(*slider, kTempoSlider);
    slider->setFocusPolicy(Qt::StrongFocus);
    // The tempo can be typed: the slider's steps pass over most factors.
    auto* display = new QSpinBox(dialog);
    qvp3ui::setControlId(*display, kTempoDisplay);
    display->setButtonSymbols(QAbstractSpinBox::NoButtons);
    display->setAlignment(Qt::AlignCenter);
    display->setFont(tmpFont(16, true));
    display->setAutoFillBackground(true);
    // Without keyboard tracking, valueChanged fires only once editing is finished, not on every
    // keystroke.
    display->setKeyboardTracking(false);
    // Empty until there is an entry whose tempo it shows.
    display->setRange(0, kTypedTempoHigh);
    // The minimum 0 shows as a blank. stpTmpShowValues empties the display by setting it, and
    // typedTempo ignores it.
    display->setSpecialValueText(QStringLiteral(" "));
    display->setValue(0);
    StepPage* self = &page;
    QObject::connect(display, &QSpinBox::valueChanged, display, [self](int value) { typedTempo(*self, value); });
    tmpWireButton(page, *absolute, kAbsoluteRadio);
    tmpWireButton(page, *relative, kRelativeRadio);
    tmpWireSlider(page, *slider);
    return 1;
}

// The five marks under the slider: 0.1 at the left end, 10 at the right, the
// others centred on their factors.
void placeMarks(StepPage& page) {
    auto* data = stpData<TmpData>(page);
    const Controls c = controls(page);
    if (data == nullptr || c.slider == nullptr) return;
    int left = 0;
    int right = 0;
    // tmpSliderSpan gives the ends of the slider's travel in the slider's own coordinates, and the
    // slider's position turns them into page coordinates.
    tmpSliderSpan(*c.slider, left, right);
    const QPoint origin = c.slider->pos();
    // The marks sit just under scaleRect, so onSize must set scaleRect before calling this.
    const int top = data->scaleRect.bottom() + 1;
    for (std::size_t i = 0; i < kMarkFactors.size(); ++i) {
        int x = origin.x() + tmpSliderValueX(*c.slider, factorPosition(kMarkFactors[i])) - kMarkSize / 2;
        // The end marks are pinned to the span's ends instead of to their values' x positions.
        if (i == 0) x = origin.x() + left - kMarkSize / 2;
        if (i == kMarkFactors.size() - 1) x = origin.x() + right - kMarkSize / 2;
        data->tempoMarkRects[i] = QRect(x, top, kMarkSize, kMarkSize);
    }
}

void onSize(StepPage& page) {
    auto* data = stpData<TmpData>(page);
    const Controls c = controls(page);
    if (data == nullptr || c.slider == nullptr || page.window == nullptr) return;
    stpLayoutDescription(page, &data->contentRect, nullptr);
    const int l = data->contentRect.left();
    const int t = data->contentRect.top();
    const int clientRight = page.window->rect().right();
    // Each radio button is at most 200 px wide and the slider spans both. For example, with a
    // content left of 10 and a client right of 300, w = min(200, 140) = 140.
    const int w = std::min(200, (clientRight - l - 10) / 2);
    c.absolute->setGeometry(l, t + 20, w, 24);
    c.relative->setGeometry(l + w, t + 20, w, 24);
    c.slider->setGeometry(l, t + 20 + 24 + 10, 2 * w, 32);
    const QRect slider = c.slider->geometry();
    data->scaleRect = QRect(slider.left(), slider.bottom() + 1, slider.width(), 18);
    data->itemRect = QRect(data->scaleRect.left(), data->scaleRect.bottom() + 1 + 20, tmpItemWidth(), kItemIconSize);
    const QRect& item = data->itemRect;
    // The warning may be longer than the item: it runs to the page's edge.
    data->statusRect = QRect(item.left() + kItemIconSize + 10, item.top() + 24,
                             std::max(0, clientRight - 10 - (item.left() + kItemIconSize + 10)), kItemIconSize);
    // The state icon sits just left of the 40 px display, and both are aligned with the right end
    // of the scale.
    data->markRect = QRect(data->scaleRect.right() + 1 - 40 - kItemIconSize, item.top(), kItemIconSize, kItemIconSize);
    c.display->setGeometry(data->scaleRect.right() + 1 - 40, item.top() + item.height() / 2 - 12, 40, 24);
    placeMarks(page);
}

void setSliderMode(StepPage& page, const Controls& c, ProjectEntry* entry, bool absolute) {
    // Blocked signals keep the value clamping caused by a range change from being reported as a
    // move.
    c.slider->blockSignals(true);
    if (absolute) {
        c.slider->setRange(10, 720);
        c.slider->setSingleStep(1);
        c.slider->setPageStep(10);
        if (entry != nullptr) {
            // An absolute tempo of -1 is replaced by 120 before it is shown, and the entry keeps
            // the 120.
            if (entry->TempoAbsolute == -1) entry->TempoAbsolute = 120;
            c.slider->setValue(entry->TempoAbsolute);
            entry->TempoIsRelative = 0;
        }
    } else {
        c.slider->setRange(0, 2000);
        c.slider->setSingleStep(10);
        c.slider->setPageStep(100);
        if (entry != nullptr) {
            c.slider->setValue(entry->TempoRelative);
            entry->TempoIsRelative = 1;
        }
        placeMarks(page);
    }
    c.slider->blockSignals(false);
    StepPageHost* host = stpPageHost();
    PlaybackControl* playback = host != nullptr ? host->playback() : nullptr;
    // The engine is told of the mode only for a score entry that is playing.
    if (entry != nullptr && playback != nullptr && isScoreKind(entry->kind) && entry->isBusy()) {
        playback->plySetEngineOption100(*entry, absolute, false);
    }
}

StepPage::Result onHScroll(StepPage& page, QWidget*, int code, int position) {
    // Every move of the slider (keys, Home and End too, clicks, drags) sets the
    // tempo it shows; only the end-of-move codes repeat a position already taken.
    if (code < kSbLineLeft || code == kSbThumbPosition || code > kSbBottom) return 0;
    // Without a current entry the move is ignored. If the shown entry is not current, the page is
    // redisplayed instead of setting a tempo.
    if (tmpCurrentEntry() == nullptr) return 0;
    if (ProjectEntry* entry = stpShownEntry(page)) {
        // The slider position is stored as is, read in the mode of the checked radio button.
        tmpSetEntryTempo(*entry, position, absoluteChecked(page));
    } else {
        stpShowCurrentEntryLater(page);
    }
    return 0;
}

StepPage::Result onCommand(StepPage& page, int id, QWidget*, int code) {
    // Only code 0 from one of the two radio buttons is handled.
    if (code != 0 || (id != kAbsoluteRadio && id != kRelativeRadio) || tmpCurrentEntry() == nullptr) return 0;
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    // The recorded tempos were made at the other mode's tempo.
    entry->tempoCurve.points[TempoCurve::kRecordedList].clear();
    // Passing false keeps the radio button the user just checked instead of reading the mode
    // stored in the entry.
    stpTmpShowValues(page, false);
    if (!isScoreKind(entry->kind) || !entry->isBusy()) {
        // A MIDI entry is worked out at tick 0 and a score at the player's tick. A playing score
        // only gets the change marker.
        tmpWorkOutTempo(*entry, isScoreKind(entry->kind) ? tmpPlayerTicks(*entry) : 0);
    } else {
        stpTppSetChangeMarker(page, true);
    }
    const double tempo = tmpPlayerTempo(*entry);
    // The tempo curve is rescaled to the new player tempo, but only if that tempo is positive.
    if (tempo > 0.0) stpTempoCurveRescale(entry->tempoCurve, tempo);
    stpTmpShowTempo(page);
    tmpEndEdit();
    return 0;
}

// The nineteen ticks of the factors 0.1, 0.2, .. 0.9, 1, 2, .. 10 along the
// top of the scale: the slider itself only knows evenly spaced ticks.
void paintTicks(StepPage& page, QPainter& painter, const QRect& scale) {
    const Controls c = controls(page);
    if (c.slider == nullptr) return;
    painter.save();
    painter.setPen(QPen(kPageNoteText, 1));
    // Decade 0 gives the factors 0.1..0.9 and decade 1 gives 1..9, and the single line after the
    // loop adds 10. The ticks at 0.1, 1 and 10 are 4 px long, the others 2 px.
    for (int decade = 0; decade < 2; ++decade) {
        for (int digit = 1; digit <= 9; ++digit) {
            const double factor = digit * std::pow(10.0, decade - 1);
            const int x = c.slider->x() + tmpSliderValueX(*c.slider, factorPosition(factor));
            painter.drawLine(x, scale.top(), x, scale.top() + (digit == 1 ? 4 : 2));
        }
    }
    const int last = c.slider->x() + tmpSliderValueX(*c.slider, factorPosition(10.0));
    painter.drawLine(last, scale.top(), last, scale.top() + 4);
    painter.restore();
}

void paintScale(StepPage& page, QPainter& painter, const TmpData& data, const ProjectEntry& entry) {
    const bool relative = !absoluteChecked(page);
    if (relative) paintTicks(page, painter, data.scaleRect);
    // The text starts 4 px down, below the ticks.
    const QRect scale = data.scaleRect.adjusted(0, 4, 0, 0);
    painter.setPen(kPageNoteText);
    painter.setFont(tmpFont(14, true));
    const int flags = Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip;
    // Numbers in the window's language: "0,1" in a German one.
    const QLocale numbers;
    // Absolute mode shows only the range ends 10 and 720. Relative mode shows 0.1 and 10 at the
    // ends and the current factor, with three decimals, in the centre.
    painter.drawText(scale, flags | Qt::AlignLeft, relative ? numbers.toString(0.1, 'f', 1) : QStringLiteral("10"));
    painter.drawText(scale, flags | Qt::AlignRight, relative ? numbers.toString(10.0, 'f', 1) : QStringLiteral("720"));
    if (!relative) return;
    const double factor = prjRelativeTempoFactor(entry.TempoRelative, entry.TempoTyped);
    painter.drawText(scale, flags | Qt::AlignHCenter, numbers.toString(factor, 'f', 3));
    painter.setFont(tmpFont(14, false));
    const QRect leftHalf(scale.left(), scale.top(), scale.width() / 2, scale.height());
    const QRect rightHalf(scale.left() + scale.width() / 2, scale.top(), scale.width() / 2, scale.height());
    // The words sit between the numbers, away from the centre's factor.
    painter.drawText(leftHalf, Qt::AlignCenter, QString::fromStdString(qvp3ui::uiString(kStrSlower)));
    painter.drawText(rightHalf, Qt::AlignCenter, QString::fromStdString(qvp3ui::uiString(kStrFaster)));
}

void paintMark(QPainter& painter, const QRect& rect, bool active) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(active ? kPageLabelText : kPageDisabledItem);
    // An upward triangle inset 2 px into the mark's rectangle, dimmed when there is no entry.
    const QPolygon arrow({QPoint(rect.center().x(), rect.top() + 2), QPoint(rect.right() - 2, rect.bottom() - 2),
                          QPoint(rect.left() + 2, rect.bottom() - 2)});
    painter.drawPolygon(arrow);
    painter.restore();
}

void paintStateIcon(QPainter& painter, const QRect& rect, bool active) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(active ? QColor(0x30, 0xA0, 0x40) : kPageDisabledItem);
    painter.drawEllipse(rect.adjusted(5, 5, -5, -5));
    painter.restore();
}

bool displayActive(const TmpData& data, const ProjectEntry* entry) {
    // The display is active for any entry unless the toggle is disabled and the entry's state is
    // 0.
    return entry != nullptr && (!data.toggleDisabled || entry->entryState != 0);
}

void onPaint(StepPage& page, QPainter& painter, const QRect& body) {
    auto* data = stpData<TmpData>(page);
    if (data == nullptr) return;
    tmpPaintNote(page, painter, body);
    const Controls c = controls(page);
    if (c.slider == nullptr) return;
    const ProjectEntry* entry = tmpCurrentEntry();
    if (entry != nullptr) paintScale(page, painter, *data, *entry);
    // The marks are painted only in relative mode, the same mode in which onSetCursor hit-tests
    // them.
    if (!absoluteChecked(page)) {
        for (const QRect& mark : data->tempoMarkRects) paintMark(painter, mark, entry != nullptr);
    }
    tmpPaintItem(painter, data->itemRect, data->toggleDisabled, data->hover == kHoverItem);
    if (Project* project = tmpProject(); project != nullptr && tmpProjectTooLong(*project)) {
        tmpPaintLine(painter, data->statusRect, kStrProjectTooLong, kPageWarningText, tmpFont(16, true));
    }
    paintStateIcon(painter, data->markRect, displayActive(*data, entry));
}

StepPage::Result onCtlColor(StepPage& page, QPalette& palette, QWidget* control) {
    // Returns 1 when it coloured the control. The display is white while active and light grey
    // otherwise.
    const int id = control != nullptr ? qvp3ui::controlId(*control) : -1;
    if (id == kAbsoluteRadio || id == kRelativeRadio) {
        // Bright while usable, dimmed when disabled, like every caption of the pages.
        stpColourControl(palette, PageColour::Label);
        return 1;
    }
    if (id == kTempoDisplay) {
        const auto* data = stpData<TmpData>(page);
        palette.setColor(QPalette::WindowText, kPageValueText);
        palette.setColor(QPalette::Window,
                         data != nullptr && displayActive(*data, tmpCurrentEntry()) ? Qt::white : Qt::lightGray);
        return 1;
    }
    return 0;
}

void colourDisplay(StepPage& page) {
    const Controls c = controls(page);
    if (c.display == nullptr) return;
    QPalette palette = c.display->palette();
    // The display's palette is set from the same rules that onCtlColor applies.
    onCtlColor(page, palette, c.display);
    c.display->setPalette(palette);
}

int onSetCursor(StepPage& page, int message) {
    auto* data = stpData<TmpData>(page);
    ProjectEntry* entry = tmpCurrentEntry();
    if (data == nullptr || page.window == nullptr) return 0;
    const QPoint point = tmpCursorPos(page);
    if (message == static_cast<int>(WM_MOUSEMOVE)) {
        int result = 0;
        // Marks are hit-tested only when the entry is stored as relative. The item wins over a
        // mark, and only while the toggle is enabled.
        const int mark = entry != nullptr && entry->TempoIsRelative != 0 ? stpTmpHitTempoMark(page, point) : -1;
        if (!data->toggleDisabled && data->itemRect.contains(point)) {
            page.window->setCursor(Qt::PointingHandCursor);
            data->hover = kHoverItem;
            result = 1;
        } else if (mark >= 0) {
            page.window->setCursor(Qt::UpArrowCursor);
            data->hover = kHoverMark + mark;
            result = 1;
        } else {
            data->hover = 0;
        }
        // Only entering or leaving the item repaints it; moving between marks repaints nothing.
        if (data->hover != gLastHover && !data->toggleDisabled &&
            (data->hover == kHoverItem || (data->hover == 0 && gLastHover == kHoverItem))) {
            repaint(page, data->itemRect);
        }
        gLastHover = data->hover;
        return result;
    }
    if (message != static_cast<int>(WM_LBUTTONDOWN)) return 0;
    // A click on the enabled item works out the play times.
    if (data->hover == kHoverItem && !data->toggleDisabled) {
        tmpWorkOutPlayTimes(page);
        return 1;
    }
    // The hover range covers the five marks.
    if (data->hover >= kHoverMark && data->hover < kHoverMark + 5 && entry != nullptr) {
        if (stpShownEntry(page) != entry) {
            stpShowCurrentEntryLater(page);
            return 1;
        }
        // The pointer may have left the mark since it last moved: the mark
        // under the click wins, else the one the pointer was over.
        int mark = stpTmpHitTempoMark(page, point);
        if (mark < 0) mark = data->hover - kHoverMark;
        // A click on a mark sets the relative tempo to that mark's factor; for example, mark 3
        // gives factor 2, which is position 1301.
        tmpSetEntryTempo(*entry, factorPosition(kMarkFactors[static_cast<std::size_t>(mark)]), false);
        if (const Controls c = controls(page); c.slider != nullptr) c.slider->setValue(entry->TempoRelative);
        return 1;
    }
    return 0;
}

void onToggle(StepPage& page) {
    auto* data = stpData<TmpData>(page);
    if (data == nullptr) return;
    // A click on the item is simulated, which runs only while the toggle is enabled. The hover is
    // then reset and the item repainted.
    data->hover = kHoverItem;
    onSetCursor(page, static_cast<int>(WM_LBUTTONDOWN));
    data->hover = 0;
    repaint(page, data->itemRect);
}

void enableControls(StepPage& page, bool enable) {
    if (auto* data = stpData<TmpData>(page)) {
        // Only the toggle item follows this. The radio buttons, the slider and the display are
        // enabled by stpTmpShowValues.
        data->toggleDisabled = !enable;
        repaint(page, data->itemRect);
    }
}

StepPage::Result onPartChanged(StepPage& page, std::intptr_t) {
    StepPageHost* host = stpPageHost();
    ProjectEntry* entry = tmpCurrentEntry();
    // The current entry is prepared for playback before the controls are refreshed from it.
    if (host != nullptr && host->playback() != nullptr && entry != nullptr) host->playback()->plyPrepareEntry(*entry, false);
    stpTmpShowValues(page, true);
    return 0;
}

StepPage::Result onShow(StepPage& page, bool shown) {
    if (shown) stpTmpShowValues(page, true);
    return stpFrameworkOnShow(page, shown);
}

}  // namespace

bool stpTmpShowValues(StepPage& page, bool fromEntry) {
    auto* data = stpData<TmpData>(page);
    const Controls c = controls(page);
    // Always returns true, including when it does nothing outside the TMP page or before the
    // controls exist.
    if (!isTmp(page) || c.slider == nullptr) return true;
    ProjectEntry* entry = stpFillFromCurrentEntry(page);
    if (fromEntry && entry != nullptr) {
        (entry->TempoIsRelative != 0 ? c.relative : c.absolute)->setChecked(true);
    }
    setSliderMode(page, c, entry, c.absolute->isChecked());
    data->hasEntry = entry != nullptr;
    // The toggle is disabled without an entry and while any entry of the project plays.
    data->toggleDisabled = entry == nullptr || someEntryPlays();
    c.slider->setEnabled(data->hasEntry);
    c.absolute->setEnabled(data->hasEntry);
    c.relative->setEnabled(data->hasEntry);
    if (entry != nullptr) tmpWorkOutTempo(*entry, tmpPlayerTicks(*entry));
    if (entry == nullptr) {
        const QSignalBlocker quiet(c.display);
        // Blocked signals keep typedTempo from running for this reset.
        c.display->setValue(c.display->minimum());  // no tempo to show
    }
    stpTmpShowTempo(page);
    c.display->setEnabled(data->hasEntry);
    colourDisplay(page);
    if (page.window != nullptr) page.window->update();
    return true;
}

void stpTmpShowTempo(StepPage& page) {
    auto* data = stpData<TmpData>(page);
    const Controls c = controls(page);
    ProjectEntry* entry = tmpCurrentEntry();
    if (!isTmp(page) || c.display == nullptr || entry == nullptr) return;
    // Repaints the 40 px strip at the scale's centre where the factor is drawn.
    repaint(page, QRect(data->scaleRect.center().x() - 20, data->scaleRect.top(), 40, data->scaleRect.height()));
    const bool absolute = c.absolute->isChecked();
    // Absolute mode shows the stored tempo, and relative mode shows the player's tempo rounded.
    // The clamp to 1..7200 means an entry never shows the blank value 0.
    const long tempo = absolute ? entry->TempoAbsolute : std::lround(tmpPlayerTempo(*entry));
    const QSignalBlocker quiet(c.display);
    c.display->setValue(static_cast<int>(std::clamp<long>(tempo, 1, kTypedTempoHigh)));
}

int stpTmpHitTempoMark(StepPage& page, const QPoint& point) {
    const auto* data = stpData<TmpData>(page);
    if (!isTmp(page)) return -1;
    // Returns the index of the first mark that contains the point, or -1 when none does.
    for (std::size_t i = 0; i < data->tempoMarkRects.size(); ++i) {
        if (data->tempoMarkRects[i].contains(point)) return static_cast<int>(i);
    }
    return -1;
}

void stpFillTmpSlots(StepPage& page) {
    // Every page handler of this file is installed here, followed by the shared profile slots.
    page.onInitDialog = onInitDialog;
    page.onSize = onSize;
    page.onPaint = onPaint;
    page.onCtlColor = onCtlColor;
    page.onSetCursor = onSetCursor;
    page.onToggle = onToggle;
    page.onCommand = onCommand;
    page.onHScroll = onHScroll;
    page.onPartChanged = onPartChanged;
    page.enableControls = enableControls;
    page.onShow = onShow;
    stpInstallProfileSlots(page);
}

}  // namespace qvp3
