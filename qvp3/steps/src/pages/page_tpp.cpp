// The tempo-curve page: records the current entry's tempo curve while the
// music plays, with the speed of the curve, its lowest and highest tempo,
// and whether the file's own tempos are used.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QToolBar>
#include <QToolTip>

#include "page_toolbar.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_project/profile_contents.h"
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
#include "qvp3_steps/tempo_curve_view.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/qt_message_target.h"
#include "tempo_pages.h"
#include "tpp_widgets.h"
#include "page_preview_link.h"

namespace qvp3 {

namespace {

// Control ids that controls() finds each widget by; the two display ids go on the edit fields
// inside the spin boxes.
constexpr int kCaption = 9000;
constexpr int kSpeedSlider = 9001;
constexpr int kSpeedText = 9002;
constexpr int kDownButton = 9003;
constexpr int kMinimumDisplay = 9004;
constexpr int kMinimumUpDown = 9005;
constexpr int kTempoSlider = 9006;
constexpr int kMaximumUpDown = 9007;
constexpr int kMaximumDisplay = 9008;
constexpr int kUpButton = 9009;
constexpr int kTempoDisplay = 9010;
constexpr int kShowTemposCheck = 9011;
constexpr int kFileTemposCheck = 9012;
constexpr int kPageToolbar = 9013;
constexpr int kHint = 9014;  // what recording does in the transport's state
// Ids of the toolbar's record and delete actions; onCommand dispatches on them.
constexpr int kCmdRecord = 40075;
constexpr int kCmdDeleteNew = 40076;
// Bounds of the speed slider, also used as the clamp in speedScrolled and as the point where
// further steps are ignored.
constexpr int kSpeedLow = 30;
constexpr int kSpeedHigh = 14400;
// Value of TppData::hover while the pointer is over the item rectangle; 0 means elsewhere.
constexpr int kHoverItem = 8;
// Keys passed to appMessageBoxCheck with the delete and keep questions.
constexpr const char* kDeleteCheckKey = "{5674BFA0-D3E1-4743-8A3E-AE134AE36CDD}";
constexpr const char* kKeepCheckKey = "{C9868768-C008-4533-8EED-375C397AD3C7}";
// Colour of the status line that says the curve changed.
const QColor kChangedText{0x00, 0x66, 0x00};

// Hover value seen at the last mouse move, shared file-wide, so onSetCursor repaints the item only
// when the pointer enters or leaves it.
int gLastHover = 0;

// Pointers looked up afresh from the page window on each use; any of them may be null.
struct Controls {
    QLabel* caption = nullptr;
    QSlider* speed = nullptr;
    QLabel* speedText = nullptr;
    QPushButton* down = nullptr;
    QPushButton* up = nullptr;
    QSlider* tempo = nullptr;
    QSpinBox* minimum = nullptr;
    QSpinBox* maximum = nullptr;
    QLabel* tempoDisplay = nullptr;
    QCheckBox* showTempos = nullptr;
    QCheckBox* fileTempos = nullptr;
    QToolBar* toolbar = nullptr;
    QAction* record = nullptr;
    QAction* deleteNew = nullptr;
    QWidget* curve = nullptr;
    QLabel* hint = nullptr;
    // speedText, the arrow buttons, the tempo display, the check boxes, deleteNew and hint are not
    // part of this test.
    bool complete() const { return caption && speed && tempo && minimum && maximum && toolbar && record && curve; }
};

// Returns every pointer null when the page has no window; the curve widget is found by object name
// rather than by id.
Controls controls(StepPage& page) {
    Controls c;
    if (page.window == nullptr) return c;
    QWidget& w = *page.window;
    c.caption = qvp3ui::findControl<QLabel>(w, kCaption);
    c.speed = qvp3ui::findControl<QSlider>(w, kSpeedSlider);
    c.speedText = qvp3ui::findControl<QLabel>(w, kSpeedText);
    c.down = qvp3ui::findControl<QPushButton>(w, kDownButton);
    c.up = qvp3ui::findControl<QPushButton>(w, kUpButton);
    c.tempo = qvp3ui::findControl<QSlider>(w, kTempoSlider);
    c.minimum = qvp3ui::findControl<QSpinBox>(w, kMinimumUpDown);
    c.maximum = qvp3ui::findControl<QSpinBox>(w, kMaximumUpDown);
    c.tempoDisplay = qvp3ui::findControl<QLabel>(w, kTempoDisplay);
    c.showTempos = qvp3ui::findControl<QCheckBox>(w, kShowTemposCheck);
    c.fileTempos = qvp3ui::findControl<QCheckBox>(w, kFileTemposCheck);
    c.toolbar = qvp3ui::findControl<QToolBar>(w, kPageToolbar);
    c.record = w.findChild<QAction*>(qvp3ui::controlName(kCmdRecord));
    c.deleteNew = w.findChild<QAction*>(qvp3ui::controlName(kCmdDeleteNew));
    c.curve = w.findChild<QWidget*>(QStringLiteral("tempoCurve"));
    c.hint = qvp3ui::findControl<QLabel>(w, kHint);
    return c;
}

// True only for the tempo-curve step with its TppData attached.
bool isTpp(StepPage& page) { return static_cast<int>(page.category) == kStepTpp && stpData<TppData>(page) != nullptr; }

CTavtuneLib* engine() {
    StepPageHost* host = stpPageHost();
    return host != nullptr ? host->engine() : nullptr;
}

PlaybackControl* playback() {
    StepPageHost* host = stpPageHost();
    return host != nullptr ? host->playback() : nullptr;
}

// False when there is no project.
bool hasNewPoints() {
    Project* project = tmpProject();
    return project != nullptr && stpTempoCurveHasNewPoints(*project, engine());
}

// A spin box stands for the display and its up-down: the box is the up-down,
// its edit field the display.
QSpinBox* makeUpDown(QWidget* dialog, int upDownId, int displayId, int low, int high) {
    auto* box = new QSpinBox(dialog);
    qvp3ui::setControlId(*box, upDownId);
    box->setRange(low, high);
    box->setAlignment(Qt::AlignCenter);
    box->setFont(tmpFont(16, true));
    // Typed digits commit only on Enter or focus loss, so typing 120 does not first send 1 and 12.
    box->setKeyboardTracking(false);
    // The edit field gets the display id so it can be addressed on its own.
    if (QLineEdit* edit = box->findChild<QLineEdit*>()) qvp3ui::setControlId(*edit, displayId);
    return box;
}

// Each value change becomes a WM_VSCROLL with kSbThumbPosition in the low word and the value in
// the high word, the box as lParam. onVScroll tells the two boxes apart by that pointer. For
// example, value 90 gives wParam kSbThumbPosition | (90 << 16); both ranges fit the 16 bits.
void wireUpDown(StepPage& page, QSpinBox& box) {
    StepPage* p = &page;
    QObject::connect(&box, &QSpinBox::valueChanged, &box, [p, &box](int value) {
        const auto* block = stpData<StepDataBlock>(*p);
        // With no data block or target, the change is dropped.
        if (block == nullptr || block->target == nullptr) return;
        block->target->send(WM_VSCROLL,
                            static_cast<platform::WParam>(kSbThumbPosition) |
                                (static_cast<platform::WParam>(static_cast<std::uint16_t>(value)) << 16),
                            reinterpret_cast<platform::LParam>(static_cast<QWidget*>(&box)));
    });
}

QToolBar* makeToolbar(StepPage& page, QWidget* dialog) {
    auto* toolbar = new QToolBar(dialog);
    qvp3ui::setControlId(*toolbar, kPageToolbar);
    // Vertical, so record sits above delete.
    toolbar->setOrientation(Qt::Vertical);
    stpStylePageToolbar(*toolbar);
    toolbar->setFont(tmpFont(14, true));
    auto* record = toolbar->addAction(stpPageButtonImage(PageButtonImage::Record), stpText(kStrRecord));
    qvp3ui::setControlId(*record, kCmdRecord);
    // The checked state is what recordSwitched reads into curve.record, and the style sheet paints
    // it red.
    record->setCheckable(true);
    auto* deleteNew = toolbar->addAction(stpPageButtonImage(PageButtonImage::Delete), stpText(kStrDeleteNew));
    qvp3ui::setControlId(*deleteNew, kCmdDeleteNew);
    toolbar->setStyleSheet(QStringLiteral("QToolButton { color: #86B1D8; background: #2C4E73; border-radius: 4px;"
                                          " padding: 3px 8px; margin: 1px; }"
                                          "QToolButton:checked { background: #C80000; color: #FFFBE5; }"
                                          "QToolButton:disabled { color: #5E7E9E; }"));
    StepPage* p = &page;
    // Both actions send WM_COMMAND with their id and notification code 0; onCommand ignores any
    // other code.
    for (QAction* action : {record, deleteNew}) {
        const int id = qvp3ui::controlId(*action);
        QObject::connect(action, &QAction::triggered, action, [p, id] {
            const auto* block = stpData<StepDataBlock>(*p);
            if (block != nullptr && block->target != nullptr) {
                block->target->send(platform::WM_COMMAND, qvp3ui::makeCommandWParam(id, 0), 0);
            }
        });
    }
    return toolbar;
}

// Creates every control parented to the dialog and wires it; no geometry is set until onSize.
StepPage::Result onInitDialog(StepPage& page, QWidget* dialog, StepPage*) {
    auto* caption = new QLabel(stpText(kStrTppCaption), dialog);
    qvp3ui::setControlId(*caption, kCaption);
    caption->setFont(tmpFont(16, false));
    auto* speed = new QSlider(Qt::Horizontal, dialog);
    qvp3ui::setControlId(*speed, kSpeedSlider);
    // Same bounds as speedScrolled's clamp.
    speed->setRange(kSpeedLow, kSpeedHigh);
    // Filled from the entry's curve; empty while there is none.
    auto* speedText = new QLabel(dialog);
    qvp3ui::setControlId(*speedText, kSpeedText);
    speedText->setFont(tmpFont(16, true));
    speedText->setWordWrap(true);
    auto* down = new QPushButton(QStringLiteral("\u25C0"), dialog);
    qvp3ui::setControlId(*down, kDownButton);
    // Its range is set later by stpTppShowValues from the curve's minimum and maximum.
    auto* tempo = new TppTempoSlider(page, dialog);
    qvp3ui::setControlId(*tempo, kTempoSlider);
    auto* up = new QPushButton(QStringLiteral("\u25B6"), dialog);
    qvp3ui::setControlId(*up, kUpButton);
    for (QPushButton* button : {down, up}) {
        button->setFont(tmpFont(16, false));
        button->setAutoRepeat(true);  // held down, it keeps stepping, as often as the speed says
        // 400 ms before repeating starts; showSpeed then sets the repeat interval.
        button->setAutoRepeatDelay(400);
    }
    // The minimum box spans 10 to 120 and the maximum box 120 to 720, so they meet at 120;
    // onVScroll clamps to the same bounds.
    auto* minimum = makeUpDown(dialog, kMinimumUpDown, kMinimumDisplay, 10, 120);
    auto* maximum = makeUpDown(dialog, kMaximumUpDown, kMaximumDisplay, 120, 720);
    auto* display = new QLabel(dialog);
    qvp3ui::setControlId(*display, kTempoDisplay);
    display->setAlignment(Qt::AlignCenter);
    display->setFont(tmpFont(16, true));
    auto* showTempos = new QCheckBox(stpText(kStrShowTempos), dialog);
    qvp3ui::setControlId(*showTempos, kShowTemposCheck);
    auto* fileTempos = new QCheckBox(stpText(kStrFileTempos), dialog);
    qvp3ui::setControlId(*fileTempos, kFileTemposCheck);
    for (QCheckBox* box : {showTempos, fileTempos}) box->setFont(tmpFont(16, false));
    // The toolbar and the curve widget are not kept here; later code finds them through the
    // window.
    makeToolbar(page, dialog);
    new TppCurveWidget(dialog);
    // What recording can do in the transport's present state.
    auto* hint = new QLabel(dialog);
    qvp3ui::setControlId(*hint, kHint);
    hint->setFont(tmpFont(13, false));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Sliders, arrow buttons and check boxes go through the shared tmpWire helpers; only the spin
    // boxes use wireUpDown.
    tmpWireSlider(page, *speed);
    tmpWireSlider(page, *tempo);
    tmpWireButton(page, *down, kDownButton);
    tmpWireButton(page, *up, kUpButton);
    tmpWireButton(page, *showTempos, kShowTemposCheck);
    tmpWireButton(page, *fileTempos, kFileTemposCheck);
    wireUpDown(page, *minimum);
    wireUpDown(page, *maximum);
    return 1;
}

// Builds on the arrow and minimum-box geometry set by onSize, so it must run after that. It stores
// the item and status rectangles in TppData for onPaint. It uses the check boxes without null
// tests.
void placeBelow(StepPage& page, const Controls& c) {
    auto* data = stpData<TppData>(page);
    const int clientRight = page.window->rect().right();
    const QRect down = c.down->geometry();
    const QRect minimum = c.minimum->geometry();
    // Wide enough for the longer of the two check-box texts, plus 20.
    const int boxWidth = std::max(c.showTempos->sizeHint().width(), c.fileTempos->sizeHint().width()) + 20;
    // 15 px below the minimum box; each check box is 24 high and the second sits directly under
    // the first.
    c.showTempos->setGeometry(down.left(), minimum.bottom() + 1 + 15, boxWidth, 24);
    c.fileTempos->setGeometry(down.left(), c.showTempos->geometry().bottom() + 1, boxWidth, 24);
    const QSize bar = c.toolbar->sizeHint();
    // Vertical centre of the two boxes; the toolbar is centred on it. For example, top 200 and
    // bottom 247 give (200 + 248) / 2 = 224, and a 60-high bar starts at 194.
    const int boxesCentre = (c.showTempos->geometry().top() + c.fileTempos->geometry().bottom() + 1) / 2;
    c.toolbar->setGeometry(c.showTempos->geometry().right() + 1, boxesCentre - bar.height() / 2, bar.width(),
                           bar.height());
    // The item goes 25 px below whichever is lower, the toolbar or the check boxes.
    const int itemTop = std::max(c.toolbar->geometry().bottom(), c.fileTempos->geometry().bottom()) + 1 + 25;
    data->itemRect = QRect(down.left(), itemTop, tmpItemWidth(), kItemIconSize);
    // The status line starts 10 px right of the item's icon and 24 px below the item's top; its
    // width runs to the client edge and is never negative.
    const int statusLeft = data->itemRect.left() + kItemIconSize + 10;
    const QRect status(statusLeft, itemTop + 24, std::max(0, clientRight - statusLeft), kItemIconSize);
    data->statusX = status.left();
    data->statusY = status.top();
    data->statusWidth = status.width();
    data->statusHeight = status.height();
    // The graph fills the room right of the check boxes and the toolbar,
    // down to the item; the status line below it keeps the whole width.
    const int graphLeft = c.toolbar->geometry().right() + 1 + 20;
    // At least 60 high; otherwise it reaches from the check boxes' top to 4 px above the status
    // line.
    c.curve->setGeometry(graphLeft, c.showTempos->geometry().top(), std::max(0, clientRight - 10 - graphLeft),
                         std::max(60, status.top() - 4 - c.showTempos->geometry().top()));
    // The hint under the status line, with the lines its text needs.
    if (c.hint != nullptr) {
        const int hintWidth = std::max(0, clientRight - 10 - down.left());
        // heightForWidth may return -1, so the height is clamped to zero.
        c.hint->setGeometry(down.left(), status.bottom() + 1 + 10, hintWidth, std::max(0, c.hint->heightForWidth(hintWidth)));
    }
}

// Says what recording does now: without playing, where a point goes and
// that only the slider's click sets one; playing without an output, that
// the music runs silently for the recording.
void showHint(StepPage& page, const Controls& c) {
    if (c.hint == nullptr) return;
    ProjectEntry* entry = tmpCurrentEntry();
    int id = 0;
    // A busy or paused entry gets a hint only when the MIDI music plays silently; otherwise the
    // hint is empty.
    if (entry != nullptr && (entry->isBusy() || entry->entryState == kEntryPaused)) {
        if (PlaybackControl* control = playback(); control != nullptr && control->playsSilently() && entry->kind == EntryKind::Midi) {
            id = kStrTppPlaysSilently;
        }
    } else if (entry != nullptr) {
        id = entry->kind == EntryKind::Midi ? kStrTppNotPlaying : kStrTppScoreNotPlaying;
    }
    const QString text = id != 0 ? stpText(id) : QString();
    // An unchanged text returns early, so the layout reruns only when the hint's text, and so its
    // height, changes.
    if (c.hint->text() == text) return;
    c.hint->setText(text);
    c.hint->setVisible(!text.isEmpty());
    placeBelow(page, c);
}

// Places the top rows relative to the content rectangle that stpLayoutDescription returns, then
// hands the lower part to placeBelow.
void onSize(StepPage& page) {
    auto* data = stpData<TppData>(page);
    const Controls c = controls(page);
    if (data == nullptr || page.window == nullptr || !c.complete()) return;
    stpLayoutDescription(page, &data->contentRect, nullptr);
    const int l = data->contentRect.left();
    const int t = data->contentRect.top();
    const int clientRight = page.window->rect().right();
    // The caption keeps its whole text where the language's is longer than the slider.
    c.caption->setGeometry(l + 10, t + 30, std::max(180, c.caption->sizeHint().width()), 20);
    c.speed->setGeometry(l + 5, t + 54, 180, 24);
    // At least 250 wide, reaching to 10 px from the right edge.
    c.speedText->setGeometry(l + 190, t + 46, std::max(250, clientRight - 10 - (l + 190)), 40);
    const int row = c.speed->geometry().bottom() + 1 + 15;
    c.down->setGeometry(l + 5, row, 24, 40);
    // Client width left of a 100 px margin, at least 200; the arrow buttons, each 24 wide, flank
    // the slider.
    const int sliderWidth = std::max(200, clientRight - l - 100);
    c.tempo->setGeometry(l + 5 + 24, row, sliderWidth, 40);
    const QRect slider = c.tempo->geometry();
    c.up->setGeometry(slider.right() + 1, row, 24, 40);
    c.minimum->setGeometry(slider.left(), slider.bottom() + 1, 70, 26);
    // The minimum box sits under the slider's left end, the maximum box under its right end, and
    // the 50-wide display is centred between them.
    c.maximum->setGeometry(slider.right() + 1 - 70, slider.bottom() + 1, 70, 26);
    c.tempoDisplay->setGeometry(slider.center().x() - 25, slider.bottom() + 1, 50, 24);
    placeBelow(page, c);
}

void paintStatus(StepPage& page, QPainter& painter, const TppData& data) {
    const QRect status(data.statusX, data.statusY, data.statusWidth, data.statusHeight);
    Project* project = tmpProject();
    // Both lines when both apply, the notice over the warning: a change does
    // not make a project that is too long for its disc fit.
    if (project != nullptr && tmpProjectTooLong(*project)) {
        tmpPaintLine(painter, status, kStrProjectTooLong, kPageWarningText, tmpFont(16, true));
    }
    // changed is the flag that stpTppSetChangeMarker sets.
    if (data.changed) tmpPaintLine(painter, status, kStrChanged, kChangedText, tmpFont(16, false));
    (void)page;
}

void onPaint(StepPage& page, QPainter& painter, const QRect& body) {
    const auto* data = stpData<TppData>(page);
    if (data == nullptr) return;
    tmpPaintNote(page, painter, body);
    // An empty itemRect means placeBelow has not run yet, so neither the item nor the status is
    // painted.
    if (data->itemRect.isEmpty()) return;
    tmpPaintItem(painter, data->itemRect, data->toggleDisabled, data->hover == kHoverItem);
    paintStatus(page, painter, *data);
}

// Returns 1 after colouring the listed labels and check boxes; 0 leaves every other control its
// default colours.
StepPage::Result onCtlColor(StepPage&, QPalette& palette, QWidget* control) {
    const int id = control != nullptr ? qvp3ui::controlId(*control) : -1;
    switch (id) {
    case kCaption:
    case kSpeedText:
    case kTempoDisplay:
    case kShowTemposCheck:
    case kFileTemposCheck:
    case kHint:
        // Bright while usable, dimmed when disabled, like every caption of the pages.
        stpColourControl(palette, PageColour::Label);
        return 1;
    default: return 0;
    }
}

// Repaints only the item rectangle, not the whole page.
void repaintItem(StepPage& page) {
    const auto* data = stpData<TppData>(page);
    if (page.window != nullptr && data != nullptr) page.window->update(data->itemRect);
}

// Only line steps are multiplied: Ctrl gives 10, Shift 100, and Ctrl wins when both are held. Page
// steps and drags keep 1.
int scrollFactor(const QWidget& bar, int code) {
    if (code != kSbLineLeft && code != kSbLineRight) return 1;
    const Qt::KeyboardModifiers keys = tmpSliderModifiers(bar);
    if ((keys & Qt::ControlModifier) != 0) return 10;
    if ((keys & Qt::ShiftModifier) != 0) return 100;
    return 1;
}

// Page steps count as well, so both are stopped at the ends of the range.
bool decreasing(int code) { return code == kSbLineLeft || code == kSbPageLeft; }
bool increasing(int code) { return code == kSbLineRight || code == kSbPageRight; }

// The speed is how far a held arrow button moves the tempo in a minute, one
// step a repeat: its text says so, and the buttons repeat that often.
void showSpeed(const Controls& c, const TempoCurve& curve) {
    if (const qvp3ui::LanguageModule* language = qvp3ui::language()) {
        c.speedText->setText(QString::fromStdString(stpTempoCurveSpeedText(curve, *language)));
    }
    // Milliseconds per step at curve.speed steps a minute: a speed of 120 gives 500 ms and 14400
    // gives 4 ms. A speed below 1 counts as 1.
    const int interval = static_cast<int>(std::lround(60000.0 / std::max(curve.speed, 1)));
    for (QPushButton* button : {c.down, c.up}) {
        if (button != nullptr) button->setAutoRepeatInterval(std::max(interval, 1));
    }
}

void speedScrolled(StepPage& page, const Controls& c, TempoCurve& curve, int code, int position) {
    // At a bound, further steps toward it are ignored.
    if ((decreasing(code) && curve.speed <= kSpeedLow) || (increasing(code) && curve.speed >= kSpeedHigh)) return;
    const int factor = scrollFactor(*c.speed, code);
    // The slider's one-step move is multiplied. From speed 100, a report of 101 with Ctrl gives
    // (101 - 100) * 10 + 100 = 110, clamped to the range.
    const int speed = std::clamp((position - curve.speed) * factor + curve.speed, kSpeedLow, kSpeedHigh);
    stpTempoCurveSetSpeed(curve, speed);
    // The slider moved only one step by itself, so it is set to the multiplied value.
    if (factor > 1) c.speed->setValue(speed);
    showSpeed(c, curve);
    (void)page;
}

// Always shows the tempo. Only while recording does it also record a point during play, set the
// player to recordTempo and mark the curve changed.
void tempoStep(StepPage& page, ProjectEntry& entry, int tempo, int step, bool moveSlider) {
    stpTppShowTempo(page, tempo, step, moveSlider);
    if (!entry.tempoCurve.record) return;
    if (entry.isBusy()) tppRecordTempoPoint(entry);
    tmpSetPlayerTempo(entry, entry.tempoCurve.recordTempo);
    stpTppSetChangeMarker(page, true);
}

StepPage::Result onHScroll(StepPage& page, QWidget* bar, int code, int position) {
    const Controls c = controls(page);
    // Thumb-position reports and codes above 7 are ignored, as is any scroll without a current
    // entry or full controls.
    if (tmpCurrentEntry() == nullptr || !c.complete() || code == kSbThumbPosition || code > 7) return 0;
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        // With no shown entry, the current entry is shown later and the scroll is dropped.
        stpShowCurrentEntryLater(page);
        return 0;
    }
    TempoCurve& curve = entry->tempoCurve;
    if (bar == c.speed) {
        speedScrolled(page, c, curve, code, position);
    } else {
        // Steps toward an end the record tempo already sits at are ignored.
        if ((decreasing(code) && curve.recordTempo <= curve.minimum) ||
            (increasing(code) && curve.recordTempo >= curve.maximum)) {
            return 0;
        }
        const int factor = scrollFactor(*c.tempo, code);
        // From recordTempo 100, a report of 101 with Shift gives 100 * 1 + 100 = 200;
        // stpTppShowTempo then clamps it into minimum..maximum, and the slider is set because it
        // moved only one step.
        tempoStep(page, *entry, (position - curve.recordTempo) * factor + curve.recordTempo, 0, factor > 1);
    }
    tmpEndEdit();
    return 0;
}

// The change is marked only when the page is the tempo-curve page.
void commonEnding(StepPage& page) {
    if (isTpp(page)) stpTppSetChangeMarker(page, true);
    tmpEndEdit();
}

// Takes the record state from the checked action. Starting copies between the file and recorded
// point lists. Stopping goes through stpTppUseRecordedTempos, which may ask the user. Either way
// the engine's tempoRequests counter is bumped and the player option is set.
void recordSwitched(StepPage& page, const Controls& c, ProjectEntry& entry) {
    TempoCurve& curve = entry.tempoCurve;
    curve.record = c.record->isChecked();
    c.showTempos->setEnabled(curve.record);
    if (CTavtuneLib* lib = engine()) ++lib->tempoRequests;
    if (curve.record) {
        stpTempoCurveCopyPoints(curve, TempoCurve::kFileList, TempoCurve::kRecordedList, false);
    } else {
        stpTppUseRecordedTempos(page, false);
    }
    if (PlaybackControl* control = playback()) control->plySetEngineOption200(entry, curve.record, false);
    // The tempo is worked out again from the player's ticks only when recording is off, the entry
    // is not busy and its state is not 5.
    if (!entry.isBusy() && entry.entryState != 5 && !curve.record) tmpWorkOutTempo(entry, tmpPlayerTicks(entry));
    stpTppShowValues(page);
}

// Does nothing without new points or without a yes. On yes it frees the curve, zeroes the recorded
// count, resets the engine's point count to its baseline, marks the change and works out the tempo
// again.
void deleteNewPoints(StepPage& page, ProjectEntry& entry) {
    if (!hasNewPoints()) return;
    const std::string question = qvp3ui::uiString(kStrDeleteQuestion);
    if (qvp3ui::appMessageBoxCheck(question, kMbYesNo, kIdYes, kDeleteCheckKey) != kIdYes) return;
    stpTempoCurveFree(entry.tempoCurve);
    entry.tempoCurve.recordedCount = 0;
    if (CTavtuneLib* lib = engine()) lib->enginePointCount = lib->baselinePointCount;
    stpTppSetChangeMarker(page, true);
    tmpWorkOutTempo(entry, tmpPlayerTicks(entry));
    stpTppShowValues(page);
    tmpEndEdit();
}

StepPage::Result onCommand(StepPage& page, int id, QWidget*, int code) {
    const Controls c = controls(page);
    if (tmpCurrentEntry() == nullptr || !c.complete() || code != 0) return 0;
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    TempoCurve& curve = entry->tempoCurve;
    switch (id) {
    case kFileTemposCheck:
        curve.fileTempos = c.fileTempos->isChecked();
        if (PlaybackControl* control = playback()) control->plySetEngineOption100(*entry, curve.fileTempos, false);
        // Worked out again only for MIDI entries that are not recording.
        if (!curve.record && entry->kind == EntryKind::Midi) tmpWorkOutTempo(*entry, tmpPlayerTicks(*entry));
        break;
    case kShowTemposCheck: curve.showTempos = c.showTempos->isChecked(); break;
    case kDownButton:
    case kUpButton:
        // The arrows act only while recording; tempo -1 with step ±1 steps from recordTempo.
        if (!curve.record) return 0;
        tempoStep(page, *entry, -1, id == kUpButton ? 1 : -1, true);
        break;
    // Returns at once: deleteNewPoints marks the change and ends the edit itself.
    case kCmdDeleteNew: deleteNewPoints(page, *entry); return 0;
    case kCmdRecord: recordSwitched(page, c, *entry); break;
    default: return 0;
    }
    // Every handled command except delete redraws the graph and ends through commonEnding.
    if (c.curve != nullptr) c.curve->update();
    commonEnding(page);
    return 0;
}

// The position is the high word set by wireUpDown. A report from any other control changes nothing
// but still refreshes the values.
StepPage::Result onVScroll(StepPage& page, QWidget* upDown, int, int position) {
    const Controls c = controls(page);
    if (tmpCurrentEntry() == nullptr || !c.complete()) return 0;
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    // Clamped to the same bounds as the spin box ranges.
    if (upDown == c.minimum) entry->tempoCurve.minimum = std::clamp(position, 10, 120);
    if (upDown == c.maximum) entry->tempoCurve.maximum = std::clamp(position, 120, 720);
    stpTppShowValues(page);
    tmpEndEdit();
    return 0;
}

// On a mouse move over the item, while the toggle is enabled, it shows a pointing hand and returns
// 1. Anywhere else it returns 0 and tells the slider the pointer has left. A left click on the
// hovered item works out the play times and clears the change marker.
int onSetCursor(StepPage& page, int message) {
    auto* data = stpData<TppData>(page);
    if (data == nullptr || page.window == nullptr) return 0;
    if (message == static_cast<int>(WM_MOUSEMOVE)) {
        const QPoint point = tmpCursorPos(page);
        int result = 1;
        if (!data->toggleDisabled && data->itemRect.contains(point)) {
            page.window->setCursor(Qt::PointingHandCursor);
            data->hover = kHoverItem;
        } else {
            data->hover = 0;
            result = 0;
            tppPointerLeftSlider(page);  // the slider reports its own moves
        }
        // Hover 8 after 0, or 0 after 8, repaints the item; 0 after 0 does not.
        if (data->hover != gLastHover && !data->toggleDisabled &&
            (data->hover == kHoverItem || (data->hover == 0 && gLastHover == kHoverItem))) {
            repaintItem(page);
        }
        gLastHover = data->hover;
        return result;
    }
    if (message == static_cast<int>(WM_LBUTTONDOWN) && data->hover == kHoverItem && !data->toggleDisabled) {
        tmpWorkOutPlayTimes(page);
        stpTppSetChangeMarker(page, false);
        return 1;
    }
    return 0;
}

// Does what a click on the item does; hover is set to kHoverItem for the work and cleared
// afterwards, then the item is repainted.
void onToggle(StepPage& page) {
    auto* data = stpData<TppData>(page);
    if (data == nullptr || data->toggleDisabled) return;
    data->hover = kHoverItem;
    tmpWorkOutPlayTimes(page);
    stpTppSetChangeMarker(page, false);
    data->hover = 0;
    repaintItem(page);
}

// Touches only the limit boxes, the delete action and the item toggle; deleteNew is changed only
// when there is a current entry.
void enableControls(StepPage& page, bool enable) {
    auto* data = stpData<TppData>(page);
    const Controls c = controls(page);
    if (data == nullptr || !c.complete()) return;
    c.minimum->setEnabled(enable);
    c.maximum->setEnabled(enable);
    if (tmpCurrentEntry() != nullptr) c.deleteNew->setEnabled(enable && hasNewPoints());
    data->toggleDisabled = !enable;
    repaintItem(page);
}

// Prepares the current entry for playback, then refreshes the page.
StepPage::Result onPartChanged(StepPage& page, std::intptr_t) {
    ProjectEntry* entry = tmpCurrentEntry();
    if (PlaybackControl* control = playback(); control != nullptr && entry != nullptr) control->plyPrepareEntry(*entry, false);
    stpTppShowValues(page);
    return 0;
}

// Hiding ends slider tracking, stops the notifier and returns 1. Showing fills the profile list
// and values and lays out the profile bar. It returns 1 without a notifier while the entry is
// busy. It also returns 1 after refreshing the file list when it comes from this step or a later
// one and is not recording. Otherwise the notifier's result is returned.
StepPage::Result onShow(StepPage& page, bool shown) {
    if (!shown) {
        tppPointerLeftSlider(page);
        stpStopNotifier(page);
        return 1;
    }
    const bool listed = stpPageFillProfileList(page);
    stpTppShowValues(page);
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return 1;
    host->layoutProfileBar(page, listed ? kProfileBarEnabled : kProfileBarEmpty);
    ProjectEntry* entry = tmpCurrentEntry();
    if (entry != nullptr && entry->isBusy()) return 1;
    if (host->project().previousStep >= kStepTpp && (entry == nullptr || !entry->tempoCurve.record)) {
        host->refreshFileList();
        return 1;
    }
    return stpStartNotifier(page);
}

}  // namespace

// Signals are blocked while values are set, so the wired handlers do not send the shown values
// back as edits. The function always returns true.
bool stpTppShowValues(StepPage& page) {
    const Controls c = controls(page);
    if (!isTpp(page) || !c.complete()) return true;
    if (ProjectEntry* entry = stpFillFromCurrentEntry(page)) {
        TempoCurve& curve = entry->tempoCurve;
        for (QWidget* w : std::initializer_list<QWidget*>{c.speed, c.tempo, c.minimum, c.maximum}) w->blockSignals(true);
        c.speed->setValue(curve.speed);
        showSpeed(c, curve);
        // The slider's range is set before the boxes, from the curve's own limits.
        c.tempo->setRange(curve.minimum, curve.maximum);
        c.minimum->setValue(curve.minimum);
        c.maximum->setValue(curve.maximum);
        for (QWidget* w : std::initializer_list<QWidget*>{c.speed, c.tempo, c.minimum, c.maximum}) w->blockSignals(false);
        const double current = tmpPlayerTempo(*entry);
        // A tempo outside 10..720, the widest range the boxes allow, is worked out again from tick
        // 0 before it is shown.
        if (current < 10.0 || current > 720.0) tmpWorkOutTempo(*entry, 0);
        stpTppShowTempo(page, static_cast<int>(std::lround(tmpPlayerTempo(*entry))), 0, true);
        // An entry whose TempoIsRelative is 0 always uses file tempos; stpTppUpdateEnabling also
        // disables that box for it.
        if (entry->TempoIsRelative == 0) curve.fileTempos = true;
        c.fileTempos->setChecked(curve.fileTempos);
        c.showTempos->setChecked(curve.showTempos);
        c.record->setChecked(curve.record);
    }
    stpTppUpdateEnabling(page);
    if (c.curve != nullptr) c.curve->update();
    return true;
}

// A tempo of -1 with step 0 reshows recordTempo; a nonzero step wins over tempo. The value is
// clamped to minimum..max(minimum, maximum), so an inverted range gives minimum. From 119 with a
// maximum of 120, step +1 gives 120 and another step stays 120. The player tempo is set even
// without full controls; the result is 0 for another page or no entry.
int stpTppShowTempo(StepPage& page, int tempo, int step, bool moveSlider) {
    const Controls c = controls(page);
    ProjectEntry* entry = tmpCurrentEntry();
    if (!isTpp(page) || entry == nullptr) return 0;
    TempoCurve& curve = entry->tempoCurve;
    int value = curve.recordTempo;
    if (tempo != -1 || step != 0) {
        value = step != 0 ? curve.recordTempo + step : tempo;
        value = std::clamp(value, curve.minimum, std::max(curve.minimum, curve.maximum));
        curve.recordTempo = value;
    }
    tmpSetPlayerTempo(*entry, value);
    if (!c.complete()) return value;
    if (moveSlider) {
        c.tempo->blockSignals(true);
        c.tempo->setValue(value);
        c.tempo->blockSignals(false);
    }
    // The hold buttons follow the tempo however it moved, so neither can
    // push it past its end.
    stpTppEnableTempoGroup(page, -1);
    c.tempoDisplay->setText(QString::number(value));
    c.curve->update();
    return value;
}

// Mode 1 enables, 0 disables, and -1 enables when there is an entry. The slider and arrows also
// need recording; down needs a tempo above minimum and up one below maximum. curve is null only
// without an entry, and then record is false, so it is never dereferenced.
void stpTppEnableTempoGroup(StepPage& page, int mode) {
    const Controls c = controls(page);
    if (!isTpp(page) || !c.complete()) return;
    ProjectEntry* entry = tmpCurrentEntry();
    const bool enable = mode == 1 || (mode == -1 && entry != nullptr);
    const bool record = entry != nullptr && entry->tempoCurve.record;
    const TempoCurve* curve = entry != nullptr ? &entry->tempoCurve : nullptr;
    c.tempo->setEnabled(enable && record);
    c.down->setEnabled(enable && record && curve->recordTempo > curve->minimum);
    c.up->setEnabled(enable && record && curve->recordTempo < curve->maximum);
    c.tempoDisplay->setEnabled(enable);
    c.minimum->setEnabled(enable);
    c.maximum->setEnabled(enable);
}

// isTpp guarantees data is non-null here. The item toggle is also disabled while any entry of the
// project is busy.
void stpTppUpdateEnabling(StepPage& page) {
    auto* data = stpData<TppData>(page);
    const Controls c = controls(page);
    if (!isTpp(page) || !c.complete()) return;
    ProjectEntry* entry = tmpCurrentEntry();
    const bool has = entry != nullptr;
    stpTppEnableTempoGroup(page, has ? 1 : 0);
    c.caption->setEnabled(has);
    c.speed->setEnabled(has);
    c.speedText->setEnabled(has);
    c.fileTempos->setEnabled(has && entry->TempoIsRelative != 0);
    c.showTempos->setEnabled(has && entry->tempoCurve.record);
    c.record->setEnabled(has);
    data->hasEntry = has;
    c.deleteNew->setEnabled(has && hasNewPoints() && !entry->isBusy());
    showHint(page, c);
    Project* project = tmpProject();
    data->toggleDisabled = !has || (project != nullptr && prjFindBusyEntry(*project) != -1);
    repaintItem(page);
}

// Maps the x of a screen point linearly onto minimum..maximum across the slider's span. It returns
// 0 when unusable and -1 off the span. For a span of 10..210 and a range of 60..260, x 110 gives
// 200 / 200 * 100 = 100, so 160.
int stpTppTempoAtPoint(StepPage& page, const QPoint& screenPoint) {
    const Controls c = controls(page);
    ProjectEntry* entry = tmpCurrentEntry();
    if (!isTpp(page) || !c.complete() || entry == nullptr) return 0;
    int left = 0;
    int right = 0;
    tmpSliderSpan(*c.tempo, left, right);
    const int x = c.tempo->mapFromGlobal(screenPoint).x();
    if (x < left || x > right || right <= left) return -1;
    const TempoCurve& curve = entry->tempoCurve;
    const double t = static_cast<double>(curve.maximum - curve.minimum) / (right - left) * (x - left);
    return std::clamp(static_cast<int>(std::lround(t)) + curve.minimum, curve.minimum, curve.maximum);
}

// The flag always goes to the project's tempo-curve page, whichever page calls; the status is
// repainted only when the caller is that page.
void stpTppSetChangeMarker(StepPage& page, bool marker) {
    Project* project = tmpProject();
    StepPage* tpp = project != nullptr ? stpGetPage(*project, kStepTpp) : nullptr;
    if (tpp == nullptr) return;
    if (auto* data = stpData<TppData>(*tpp)) data->changed = marker;
    if (&page == tpp) stpRepaintTppStatus(page);
}

// Needs recorded points and, unless forced, an entry that is not busy. Answering no copies between
// the lists in the order opposite to the copy made when recording starts, and warns if that fails.
// The recorded count is zeroed whatever the answer.
void stpTppUseRecordedTempos(StepPage& page, bool force) {
    ProjectEntry* entry = tmpCurrentEntry();
    if (entry == nullptr || entry->tempoCurve.recordedCount <= 0 || (!force && entry->isBusy())) return;
    if (PlaybackControl* control = playback()) {
        control->plySetEngineOption200(*entry, false, true);
        control->plyLoadEngineTempoCurve(*entry);
    }
    const std::string question = qvp3ui::uiString(kStrKeepRecorded);
    if (qvp3ui::appMessageBoxCheck(question, kMbYesNo, kIdYes, kKeepCheckKey) != kIdYes) {
        if (!stpTempoCurveCopyPoints(entry->tempoCurve, TempoCurve::kRecordedList, TempoCurve::kFileList, true)) {
            qvp3ui::appWarningBox(kStrRestoreFailed);
        }
        // The engine plays a score's recording until it forgets it: the score
        // is made ready again from the points kept when it is next used.
        CTavtuneLib* lib = engine();
        if (isScoreKind(entry->kind) && !entry->isBusy() && lib != nullptr && lib->IsScoreOpen(entry->Filename)) {
            lib->CloseScore();
        }
        stpTppUpdateEnabling(page);
    }
    entry->tempoCurve.recordedCount = 0;
}

// Acts only while the tempo-curve step is current.
void stpTppTransportChanged(Project& project) {
    if (project.currentStep != kStepTpp) return;
    StepPage* page = stpGetPage(project, kStepTpp);
    if (page == nullptr) return;
    stpTppUpdateEnabling(*page);
    // The graph shows where the player now stands.
    if (QWidget* curve = controls(*page).curve) curve->update();
}

// Installs this page's handlers, then the shared profile slots.
void stpFillTppSlots(StepPage& page) {
    page.onInitDialog = onInitDialog;
    page.onSize = onSize;
    page.onPaint = onPaint;
    page.onCtlColor = onCtlColor;
    page.onSetCursor = onSetCursor;
    page.onToggle = onToggle;
    page.onCommand = onCommand;
    page.onHScroll = onHScroll;
    page.onVScroll = onVScroll;
    page.onPartChanged = onPartChanged;
    page.enableControls = enableControls;
    page.onShow = onShow;
    stpInstallProfileSlots(page);
}

}  // namespace qvp3
