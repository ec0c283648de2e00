/*
 * Controls of the tempo-curve page and the recording path behind them. TppTempoSlider holds a left
 * press back: a move replays it to QSlider so a drag starts where the button went down, while a
 * release without a move goes to tppRecordClick. tppRecordClick sets the curve's tempo from the
 * pointer and records one step through tppRecordTempoPoint, which puts a MIDI entry's point at the
 * player's music tick into the recorded list or hands a score's tempo to the engine.
 * TppCurveWidget paints the points as steps over the entry's length, repaints while the entry
 * plays and seeks an idle MIDI entry on a click or drag. The tool-tip helpers share TppData's
 * tipTempo, tipShown and hover.
 */
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_project/tempo_curve.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "tempo_pages.h"
#include "tpp_widgets.h"
#include "page_preview_link.h"

namespace qvp3 {

namespace {

// Stored in TppData::hover while a tempo lies under the pointer on the slider.
constexpr int kHoverSlider = 9;
const QColor kFilePoints{0xC8, 0xD8, 0xE8};
const QColor kRecordedPoints{0xFF, 0xD0, 0x40};
const QColor kGraphBackground{0x5E, 0x8C, 0xB8};
const QColor kGridLine{0x86, 0xB1, 0xD8};
const QColor kPlayPosition{0xC8, 0x00, 0x00};

// A step of the grid that gives a handful of lines over the range.
int gridStep(int range) {
    // The first step that leaves at most 6 steps over the range. For 710 (10..720), 710/100 = 7
    // and 710/200 = 3, so 200. For 100, 100/10 = 10 and 100/20 = 5, so 20. From 1400 up no step
    // fits, and 200 is used anyway.
    for (int step : {10, 20, 50, 100, 200}) {
        if (range / step <= 6) return step;
    }
    return 200;
}

// While the button is down on the slider of a playing entry whose tempos are
// not shown, the engine holds its tempo display.
constexpr std::uint32_t kEngineHoldTempo = 0x10000;

void holdEngineTempo(bool on) {
    ProjectEntry* entry = tmpCurrentEntry();
    StepPageHost* host = stpPageHost();
    CTavtuneLib* engine = host != nullptr ? host->engine() : nullptr;
    // Acts only with a current entry and an engine, while the entry is busy and its curve does not
    // show tempos; otherwise neither the hold nor its release is sent.
    if (entry != nullptr && engine != nullptr && entry->isBusy() && !entry->tempoCurve.showTempos) {
        engine->SetOption(kEngineHoldTempo, on);
    }
}

}  // namespace

TppTempoSlider::TppTempoSlider(StepPage& page, QWidget* parent) : QSlider(Qt::Horizontal, parent), page_(page) {
    // Tracking brings moves without a button to mouseMoveEvent, so the tool tip follows the
    // pointer.
    setMouseTracking(true);
}

void TppTempoSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    // The left press is only remembered, with its point and modifiers, and accepted, so QSlider
    // neither moves nor starts a drag yet.
    pressed_ = true;
    passedOn_ = false;
    holdEngineTempo(true);
    pressAt_ = event->position();
    pressModifiers_ = event->modifiers();
    event->accept();
}

void TppTempoSlider::mouseMoveEvent(QMouseEvent* event) {
    // The tool tip is updated on every move, with or without a button.
    tppPointerOnSlider(page_, event->globalPosition().toPoint());
    if (pressed_ && !passedOn_) {
        passedOn_ = true;
        // The first move after a held press replays a copy of that press at the press point, so
        // QSlider starts the drag from there and not from where the pointer is now.
        QMouseEvent press(QEvent::MouseButtonPress, pressAt_, mapToGlobal(pressAt_), Qt::LeftButton, Qt::LeftButton,
                          pressModifiers_);
        QSlider::mousePressEvent(&press);
    }
    QSlider::mouseMoveEvent(event);
}

void TppTempoSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        QSlider::mouseReleaseEvent(event);
        return;
    }
    pressed_ = false;
    // The engine's hold ends on every release that ends a held left press.
    holdEngineTempo(false);
    if (passedOn_) {
        passedOn_ = false;
        QSlider::mouseReleaseEvent(event);
        return;
    }
    // A click without a move goes to tppRecordClick. Only when it declines does QSlider get the
    // release, without ever having seen the press.
    if (tppRecordClick(page_, event->globalPosition().toPoint())) {
        event->accept();
        return;
    }
    QSlider::mouseReleaseEvent(event);
}

void TppTempoSlider::leaveEvent(QEvent* event) {
    tppPointerLeftSlider(page_);
    QSlider::leaveEvent(event);
}

void tppPointerOnSlider(StepPage& page, const QPoint& globalPoint) {
    auto* data = stpData<TppData>(page);
    ProjectEntry* entry = tmpCurrentEntry();
    if (data == nullptr) return;
    // Without a current entry that records, or with the pointer off the channel (-1), the tip is
    // hidden instead.
    if (entry == nullptr || !entry->tempoCurve.record) {
        tppPointerLeftSlider(page);
        return;
    }
    data->tipTempo = stpTppTempoAtPoint(page, globalPoint);
    if (data->tipTempo == -1) {
        tppPointerLeftSlider(page);
        return;
    }
    data->hover = kHoverSlider;
    QWidget* slider = page.window != nullptr ? page.window->findChild<QWidget*>(QStringLiteral("9006")) : nullptr;
    QWidget* upDown = page.window != nullptr ? page.window->findChild<QWidget*>(QStringLiteral("9005")) : nullptr;
    // The tip goes at the top right of the window's child "9005" when it exists, else at the
    // pointer, with "9006" as the tip's widget.
    const QPoint at = upDown != nullptr ? upDown->mapToGlobal(upDown->rect().topRight()) : globalPoint;
    QToolTip::showText(at, QString::number(data->tipTempo), slider);
    data->tipShown = true;
}

void tppPointerLeftSlider(StepPage& page) {
    auto* data = stpData<TppData>(page);
    // Hides only when this page showed a tip, so a call while none is up leaves other tool tips
    // alone.
    if (data == nullptr || !data->tipShown) return;
    QToolTip::hideText();
    data->tipShown = false;
}

bool tppRecordClick(StepPage& page, const QPoint& globalPoint) {
    auto* data = stpData<TppData>(page);
    Project* project = tmpProject();
    // False lets QSlider take the release: no data, project or current entry, or a project with no
    // files.
    if (data == nullptr || project == nullptr || tmpCurrentEntry() == nullptr || project->fileNum() == 0) return false;
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        // With no shown entry the page is asked to show the current one later, and the click is
        // used up.
        stpShowCurrentEntryLater(page);
        return true;
    }
    if (!entry->tempoCurve.record) return true;  // dropped: the slider does not move without recording
    data->tipTempo = stpTppTempoAtPoint(page, globalPoint);
    if (data->tipTempo == -1) return false;
    // The tempo is set and shown before recording, so the point takes the tempo just clicked.
    stpTppShowTempo(page, data->tipTempo, 0, true);
    tppRecordTempoPoint(*entry);
    tmpEndEdit();
    stpTppShowValues(page);
    stpTppSetChangeMarker(page, true);
    return true;
}

std::uint32_t tppEntryLengthTicks(const ProjectEntry& entry) {
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    if (model == nullptr) return 0;
    std::int64_t end = 0;
    // The latest end (start + duration) over every event of every stave and voice, summed in 64
    // bits and clamped to 32 bits; events ending at 960 and 1920 give 1920, and a model without
    // events gives 0.
    for (const auto& stave : model->events) {
        for (const auto& voice : stave) {
            for (const auto& event : voice) end = std::max<std::int64_t>(end, std::int64_t{event.start} + event.duration);
        }
    }
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(end, 0, 0xFFFFFFFF));
}

bool tppRecordTempoPoint(ProjectEntry& entry) {
    TempoCurve& curve = entry.tempoCurve;
    // The count rises on every call, even when the step then fails.
    ++curve.recordedCount;
    if (isScoreKind(entry.kind)) {
        StepPageHost* host = stpPageHost();
        PlaybackControl* playback = host != nullptr ? host->playback() : nullptr;
        if (playback == nullptr) return false;
        // The engine records the tempo at the place the score stands, playing
        // or not: the score is made ready first where measuring closed it.
        if (!entry.isBusy()) {
            const Project* project = tmpProject();
            if (project != nullptr && prjFindBusyEntry(*project) != -1) return false;
            if (playback->plyPrepareEntry(entry, false) != 0) return false;
        }
        playback->plySetEngineOption200(entry, true, true);
        return playback->plySetEngineTempo(entry, curve.recordTempo) == 0;
    }
    TempoPoint point;
    point.position = static_cast<std::uint32_t>(std::clamp<std::int64_t>(tppMusicTicks(entry), 0, 0xFFFFFFFF));
    point.tempo = curve.recordTempo;
    point.time = TempoFactor(entry);
    point.kind = 1;
    const std::uint32_t length = tppEntryLengthTicks(entry);
    // An entry whose length is 0 puts no limit on the point's position.
    return stpTempoCurveSetPoint(curve, TempoCurve::kRecordedList, point, length > 0 ? length : kTempoCurveNoLimit);
}

std::int64_t tppMusicTicks(ProjectEntry& entry) {
    // Points are kept in the music's ticks, as the player asks for its tempo.
    return std::max<std::int64_t>(0, tmpPlayerTicks(entry) - plyEntryPlayer(entry).leadTicks);
}

bool tppGraphMovesPosition(const ProjectEntry& entry) {
    // Paused entries are left out as well as busy ones, and so are entries without a model.
    return entry.kind == EntryKind::Midi && !entry.isBusy() && entry.entryState != kEntryPaused &&
           cnvEntryModelIf(entry) != nullptr;
}

TppCurveWidget::TppCurveWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tempoCurve"));
    // While the music plays, the position line follows it.
    auto* timer = new QTimer(this);
    // Parented to the widget; each 100 ms tick repaints only while the widget is visible and the
    // current entry is busy.
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, this, [this] {
        const ProjectEntry* entry = tmpCurrentEntry();
        if (isVisible() && entry != nullptr && entry->isBusy()) update();
    });
    timer->start();
}

// Inset half a pixel so 1-pixel lines fall on whole pixels, then 34 pixels on the left for the
// tempo labels and 8 on the other sides.
QRectF TppCurveWidget::plot() const { return QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5).adjusted(34, 8, -8, -8); }

// The longer of the music's length and the last position of any point in any list, at least 1 so
// the x mapping never divides by zero.
double TppCurveWidget::span(const ProjectEntry& entry) const {
    std::uint32_t length = tppEntryLengthTicks(entry);
    for (const auto& list : entry.tempoCurve.points) {
        for (const TempoPoint& point : list) length = std::max(length, point.position);
    }
    return std::max<double>(length, 1.0);
}

void TppCurveWidget::moveTo(double x) {
    ProjectEntry* entry = tmpCurrentEntry();
    StepPageHost* host = stpPageHost();
    PlaybackControl* playback = host != nullptr ? host->playback() : nullptr;
    if (entry == nullptr || playback == nullptr || !tppGraphMovesPosition(*entry)) return;
    const QRectF area = plot();
    if (area.width() <= 0) return;
    // Clamped share of the plot width, times span: plot from 100 to 500, span 4000, x 300 gives
    // share 0.5 and 2000 ticks. The seek is capped at the music length, since span can reach past
    // it when points lie beyond the end.
    const double share = std::clamp((x - area.left()) / area.width(), 0.0, 1.0);
    const auto ticks = static_cast<std::int64_t>(std::llround(share * span(*entry)));
    playback->plySeekTicks(*entry, std::min<std::int64_t>(ticks, tppEntryLengthTicks(*entry)));
    update();
}

void TppCurveWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Presses and left-button drags both seek, so a drag scrubs the position.
    moveTo(event->position().x());
    event->accept();
}

void TppCurveWidget::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) == 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    moveTo(event->position().x());
    event->accept();
}

void TppCurveWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(kPageLabelText, 1));
    painter.setBrush(kGraphBackground);
    painter.drawRoundedRect(area, 4, 4);
    ProjectEntry* entry = tmpCurrentEntry();
    const int low = entry != nullptr ? entry->tempoCurve.minimum : 10;
    // Without an entry the grid spans 10..720; high is kept above low so the y mapping never
    // divides by zero.
    const int high = entry != nullptr ? std::max(entry->tempoCurve.maximum, low + 1) : 720;
    const QRectF plot = this->plot();
    // Tempos outside the range are held to the plot's edges, and low lies on the bottom. For
    // 10..720 and a plot 355 high, tempo 365 lies 177.5 above the bottom.
    auto y = [&](double tempo) { return plot.bottom() - (std::clamp(tempo, double(low), double(high)) - low) * plot.height() / (high - low); };
    painter.setFont(tmpFont(10, false));
    const int step = gridStep(high - low);
    // Starts at the first multiple of step not below low: low 10 and step 200 give 200, 400, 600.
    for (int tempo = (low + step - 1) / step * step; tempo <= high; tempo += step) {
        painter.setPen(QPen(kGridLine, 1, Qt::DotLine));
        painter.drawLine(QPointF(plot.left(), y(tempo)), QPointF(plot.right(), y(tempo)));
        painter.setPen(kPageLabelText);
        painter.drawText(QRectF(area.left() + 2, y(tempo) - 7, 30, 14), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(tempo));
    }
    // Without an entry only the grid is drawn.
    if (entry == nullptr) return;
    const TempoCurve& curve = entry->tempoCurve;
    const double span = this->span(*entry);
    auto x = [&](double position) { return plot.left() + position * plot.width() / span; };
    painter.setPen(QPen(kPageLabelText, 1, Qt::DashLine));
    // A dashed line at the tempo the next recording takes.
    painter.drawLine(QPointF(plot.left(), y(curve.recordTempo)), QPointF(plot.right(), y(curve.recordTempo)));
    // Where a point goes: the play position.
    if (entry->kind == EntryKind::Midi) {
        // Capped at span so the line stays within the plot.
        const double at = x(std::min<double>(tppMusicTicks(*entry), span));
        painter.setPen(QPen(kPlayPosition, 2));
        painter.drawLine(QPointF(at, plot.top()), QPointF(at, plot.bottom()));
    }
    const std::pair<int, QColor> lists[] = {{TempoCurve::kFileList, kFilePoints},
                                            {TempoCurve::kRecordedList, kRecordedPoints}};
    for (const auto& [index, colour] : lists) {
        const auto& points = curve.points[static_cast<std::size_t>(index)];
        // A tempo holds until the next point: steps, not slopes.
        for (std::size_t i = 0; i < points.size(); ++i) {
            // The last point's step runs to the plot's right edge.
            const double end = i + 1 < points.size() ? x(points[i + 1].position) : plot.right();
            painter.setPen(QPen(colour, 2));
            painter.drawLine(QPointF(x(points[i].position), y(points[i].tempo)), QPointF(end, y(points[i].tempo)));
            painter.setBrush(colour);
            painter.drawEllipse(QPointF(x(points[i].position), y(points[i].tempo)), 3, 3);
            if (curve.showTempos) {
                // Labels are drawn only when the curve shows tempos, rounded to whole numbers.
                painter.drawText(QPointF(x(points[i].position) + 4, y(points[i].tempo) - 4),
                                 QString::number(std::lround(points[i].tempo)));
            }
        }
    }
}

}  // namespace qvp3
