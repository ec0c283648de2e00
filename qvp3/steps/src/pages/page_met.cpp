// The metronome page: count-in, whether and how the metronome clicks with
// the music, and a preview that clicks through the preview output. The
// values are the current entry's metronome record, edited in place.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <array>

#include "page_preview_link.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_slots.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace {

// Control ids; each label's text is the language string of the same number.
enum : int {
    // Each of these ids is also the language string for its label, group or box text;
    // metOnInitDialog passes the id to stpText, and the up-downs' edits take kCountInEdit and
    // kVelocityEdit through newUpDown.
    kCountInLabel = 14000,
    kCountInUnit = 14001,
    kCountInEdit = 14002,
    kGroupMetronome = 14004,
    kUsedBox = 14005,
    kInstrumentLabel = 14006,
    kInstrumentList = 14007,
    kFirstBeatBox = 14008,
    kVelocityLabel = 14009,
    kVelocityEdit = 14010,
    kGroupBeats = 14012,
    kLastBeatBox = 14013,
    kFrequencyList = 14014,
    kFrequencyLabel = 14015,
    kVolumeBar = 14016,
    kVolumeNumber = 14017,
    kOptionBox = 14018,
};
// The frequency list's items: strings 14020 (index 0) to 14024.
constexpr int kFrequencyItems = 5;
// Hover id that onSetCursor passes to stpPlayLinkSetCursor, together with the callback that
// toggles the preview.
constexpr int kHoverMet = 6;
// The project's play option that plays the metronome.
constexpr std::uint64_t kOptionMetronome = 0x2000;

// The instrument list holds one item per key from 27 to 87, 61 items in all, so item i is key i +
// 27; for example, key 42 is index 15.
constexpr int kFirstPercussionKey = 27;
constexpr int kLastPercussionKey = 87;
// The percussion keys outside the pipeline's table of 35..81.
constexpr std::array<const char*, 8> kLowKeyNames = {"High Q",      "Slap",         "Scratch Push",    "Scratch Pull",
                                                     "Sticks",      "Square Click", "Metronome Click", "Metronome Bell"};
// Keys 82 to 87 take these names by key - 82, and keys 27 to 34 take kLowKeyNames by key - 27.
constexpr std::array<const char*, 6> kHighKeyNames = {"Shaker",    "Jingle Bell", "Bell Tree",
                                                      "Castanets", "Mute Surdo",  "Open Surdo"};

// Windows notification codes the page's controls send.
constexpr int kClicked = 0;     // BN_CLICKED
// Sent as the list's code for every index change, including changes made in code, which is why
// metShowValues blocks the lists' signals.
constexpr int kSelChange = 1;   // CBN_SELCHANGE
// The code that connectControls sends for every value change of an up-down or the volume bar.
constexpr int kThumbTrack = 5;  // TB_THUMBTRACK, SB_THUMBPOSITION for the up-downs
// metOnHScroll ignores this code.
constexpr int kEndTrack = 8;    // TB_ENDTRACK

// Callers pass only keys from 27 to 87, the instrument list's range; a key outside it would index
// past the arrays. Key 30 gives kLowKeyNames[3], key 84 gives kHighKeyNames[2], and key 40 comes
// from the pipeline's table.
QString percussionName(int key) {
    if (key < 35) return QString::fromLatin1(kLowKeyNames[static_cast<std::size_t>(key - kFirstPercussionKey)]);
    if (key > 81) return QString::fromLatin1(kHighKeyNames[static_cast<std::size_t>(key - 82)]);
    return QString::fromStdString(cnvPercussionKeyShownName(key, qvp3ui::uiString));
}

// Null when the page has no window; otherwise whatever findControl returns for this id and type.
template <class Control>
Control* control(StepPage& page, int id) {
    return page.window != nullptr ? qvp3ui::findControl<Control>(*page.window, id) : nullptr;
}

// True only while the page's PreviewData exists and holds a preview.
bool previewRuns(StepPage& page) {
    const auto* data = stpData<PreviewData>(page);
    return data != nullptr && data->preview != nullptr;
}

// The controls that follow whether the metronome is used.
void enableByUsed(StepPage& page, const scorecore::CMetronom& metronome, bool on) {
    // With the page off, or with Use at 0, the beat group and the frequency list are disabled.
    const bool used = on && metronome.Use != 0;
    stpEnableIds(page, {kGroupBeats, kFrequencyList, kFrequencyLabel}, used);
    // Frequency 0 means every beat clicks and forces LastBeat on in metOnCommand, so the last-beat
    // box is usable only for other frequencies.
    stpEnableIds(page, {kLastBeatBox}, used && metronome.Frequency != 0);
}

// enableControls: every control follows whether there is an entry and the
// page is on; while the preview clicks, the count-in, the used box and the
// option stay as they are shown.
void metEnableControls(StepPage& page, bool on) {
    StepPageHost* host = stpPageHost();
    ProjectEntry* entry = stpCurrentEntry();
    // A busy entry anywhere in the project counts as playing, not only the current entry.
    const bool playing = host != nullptr && prjFindBusyEntry(host->project()) != -1;
    auto* data = stpData<PreviewData>(page);
    // Kept from before the update so that the window is repainted only when the flag flips.
    const bool wasDisabled = data != nullptr && data->toggleDisabled;
    // The flag is set when the page is off, when there is no entry, or when a file plays.
    if (data != nullptr) data->toggleDisabled = !on || entry == nullptr || playing;
    const bool enable = on && entry != nullptr;
    // The count-in, the used box and the option change only when there is an entry, no preview
    // runs and no file plays.
    const bool free = enable && !previewRuns(page) && !playing;
    stpEnableIds(page, {kCountInLabel, kCountInUnit, kCountInEdit, kMetCountInUpDown, kUsedBox, kOptionBox}, free);
    stpEnableIds(page, {kGroupMetronome, kInstrumentLabel, kInstrumentList, kFirstBeatBox, kVelocityLabel,
                        kVelocityEdit, kMetVelocityUpDown, kVolumeBar, kVolumeNumber},
                 enable);
    // enableByUsed needs a metronome record, so without an entry the beat controls are simply
    // disabled.
    if (entry != nullptr) {
        enableByUsed(page, entry->metronome, enable);
    } else {
        stpEnableIds(page, {kGroupBeats, kFrequencyList, kFrequencyLabel, kLastBeatBox}, false);
    }
    if (page.window != nullptr && data != nullptr && wasDisabled != data->toggleDisabled) page.window->update();
}

// Shows the current entry's metronome; false without one.
bool metShowValues(StepPage& page) {
    // Returns the entry it filled from, or null; in that case the controls keep their old values.
    ProjectEntry* entry = stpFillFromCurrentEntry(page);
    if (entry == nullptr || page.window == nullptr) return false;
    const scorecore::CMetronom& m = entry->metronome;
    auto* countIn = control<QSpinBox>(page, kMetCountInUpDown);
    auto* used = control<QCheckBox>(page, kUsedBox);
    auto* instrument = control<QComboBox>(page, kInstrumentList);
    auto* velocity = control<QSpinBox>(page, kMetVelocityUpDown);
    auto* frequency = control<QComboBox>(page, kFrequencyList);
    auto* firstBeat = control<QCheckBox>(page, kFirstBeatBox);
    auto* lastBeat = control<QCheckBox>(page, kLastBeatBox);
    auto* volume = control<QSlider>(page, kVolumeBar);
    auto* number = control<QLabel>(page, kVolumeNumber);
    auto* option = control<QCheckBox>(page, kOptionBox);
    // If any control is missing, nothing is set and the call reports false.
    if (!countIn || !used || !instrument || !velocity || !frequency || !firstBeat || !lastBeat || !volume ||
        !number || !option) {
        return false;
    }
    // Blocking signals stops the setters below from reaching onCommand, onVScroll or onHScroll,
    // which would write the values back and mark the step edited. The label has no connected
    // signal and is not blocked.
    const QSignalBlocker b1(countIn), b2(used), b3(instrument), b4(velocity), b5(frequency), b6(firstBeat),
        b7(lastBeat), b8(volume), b9(option);
    countIn->setValue(m.CountIn);
    used->setChecked(m.Use != 0);
    // A key outside the list (from an older file) selects nothing.
    instrument->setCurrentIndex(m.Instrument >= kFirstPercussionKey && m.Instrument <= kLastPercussionKey
                                    ? m.Instrument - kFirstPercussionKey
                                    : -1);
    velocity->setValue(m.Velocity);
    // A frequency outside 0 to 4 selects nothing.
    frequency->setCurrentIndex(m.Frequency >= 0 && m.Frequency < kFrequencyItems ? m.Frequency : -1);
    firstBeat->setChecked(m.FirstBeat != 0);
    lastBeat->setChecked(m.LastBeat != 0);
    volume->setValue(m.Volume);
    number->setText(QString::number(m.Volume));
    // The option box shows the project's play features, not the entry's, so it is the same for
    // every file.
    if (StepPageHost* host = stpPageHost()) option->setChecked((host->project().playFeatures & kOptionMetronome) != 0);
    metEnableControls(page, true);
    page.window->update();
    return true;
}

StepPage::Result metOnCommand(StepPage& page, int id, QWidget*, int code) {
    // A toggle command needs no entry; the preview checks are done in metOnToggle.
    if (id == kCmdToggle) {
        if (page.onToggle) page.onToggle(page);
        return 0;
    }
    // Edits go only to the entry the page shows. Without one, the page is scheduled to refill and
    // the command is dropped.
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    scorecore::CMetronom& m = entry->metronome;
    switch (id) {
    case kUsedBox:
        m.Use = stpPageBoxChecked(page, kUsedBox) ? 1 : 0;
        enableByUsed(page, m, true);
        break;
    case kInstrumentList: {
        // Only selection changes carry a new key; other codes leave the record as it is.
        if (code != kSelChange) return 0;
        const auto* list = control<QComboBox>(page, kInstrumentList);
        if (list == nullptr || list->currentIndex() < 0) return 0;
        // Turns the index back into a key: index 15 becomes key 42.
        m.Instrument = static_cast<std::uint8_t>(list->currentIndex() + kFirstPercussionKey);
        break;
    }
    case kFrequencyList: {
        const auto* list = control<QComboBox>(page, kFrequencyList);
        if (code != kSelChange || list == nullptr || list->currentIndex() < 0) return 0;
        m.Frequency = list->currentIndex();
        // Frequency 0 forces LastBeat to 1. The box is ticked with its signal blocked, so no
        // second command for kLastBeatBox arrives, and enableByUsed below then disables it.
        if (m.Frequency == 0) {
            // Every beat clicks: the last one too.
            m.LastBeat = 1;
            if (auto* box = control<QCheckBox>(page, kLastBeatBox)) {
                const QSignalBlocker block(box);
                box->setChecked(true);
            }
        }
        enableByUsed(page, m, true);
        break;
    }
    case kFirstBeatBox: m.FirstBeat = stpPageBoxChecked(page, kFirstBeatBox) ? 1 : 0; break;
    case kLastBeatBox: m.LastBeat = stpPageBoxChecked(page, kLastBeatBox) ? 1 : 0; break;
    // Sets or clears a project-wide play flag, not a field of the entry's metronome record.
    case kOptionBox:
        if (StepPageHost* host = stpPageHost()) {
            if (stpPageBoxChecked(page, kOptionBox)) {
                prjSetFlag(kOptionMetronome, host->project().playFeatures);
            } else {
                prjClearFlag(kOptionMetronome, host->project().playFeatures);
            }
        }
        break;
    // Ids not handled here return without marking the step edited.
    default: return 0;
    }
    // Each handled command, the project option included, marks the step edited.
    stpPageEdited();
    return 0;
}

StepPage::Result metOnHScroll(StepPage& page, QWidget* bar, int code, int position) {
    // The end of a drag is skipped, because the values during the drag have already been stored;
    // other bars are ignored.
    if (bar == nullptr || code == kEndTrack || qvp3ui::controlId(*bar) != kVolumeBar) return 0;
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    // Positions are held to 0..127 before narrowing, so 130 is stored as 127 and -3 as 0.
    entry->metronome.Volume = static_cast<std::uint8_t>(std::clamp(position, 0, 127));
    if (auto* number = control<QLabel>(page, kVolumeNumber)) number->setText(QString::number(entry->metronome.Volume));
    stpPageEdited();
    return 0;
}

// After the preview started or stopped: the main window's lists, commands
// and transport and the profile bar are usable only while nothing clicks,
// so that no file starts playing under the clicks.
void afterToggle(StepPage& page) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return;
    // The window is usable only with a current entry, no running preview and no busy file.
    const bool free = stpCurrentEntry() != nullptr && !previewRuns(page) && prjFindBusyEntry(host->project()) == -1;
    host->enableFileLists(free);
    host->enableEntryCommands(free);
    host->enableProjectCommands(free);
    host->enableTransport(free);
    // The profile bar follows the same condition as the main window.
    stpLayoutProfileBarAfterShow(page, free);
    // Refreshes this page's controls, since the preview state changes which of them are free.
    metEnableControls(page, true);
}

void metOnToggle(StepPage& page) {
    StepPageHost* host = stpPageHost();
    // The checks apply only to a start; while a preview runs, the call goes straight to
    // stpStartPreviewThread.
    if (host != nullptr && !previewRuns(page)) {
        // A start that cannot be is told, not passed over in silence.
        if (stpCurrentEntry() == nullptr) return stpTellPreviewRefused(kStrPreviewNeedsFile);
        if (prjFindBusyEntry(host->project()) != -1) return stpTellPreviewRefused(kStrPreviewWhilePlaying);
    }
    // afterToggle runs after both a successful and a failed start, but not after a refusal, which
    // returns earlier.
    if (!stpStartPreviewThread(page)) stpTellPreviewOutputFailed();
    afterToggle(page);
}

// Returns 1 when the palette was set for the control, and 0 to keep the default colours.
StepPage::Result metOnCtlColor(StepPage&, QPalette& palette, QWidget* widget) {
    if (widget == nullptr) return 0;
    switch (qvp3ui::controlId(*widget)) {
    case kCountInLabel: case kCountInUnit: case kUsedBox: case kInstrumentLabel: case kFirstBeatBox:
    case kVelocityLabel: case kLastBeatBox: case kFrequencyLabel: case kVolumeNumber: case kOptionBox:
        stpColourControl(palette, PageColour::Label);
        return 1;
    case kGroupMetronome: case kGroupBeats: stpColourControl(palette, PageColour::Group); return 1;
    case kCountInEdit: case kVelocityEdit: stpColourControl(palette, PageColour::NumberEdit); return 1;
    default: return 0;
    }
}

StepPage::Result metOnShow(StepPage& page, bool shown) {
    if (!shown) {
        // A hidden page must not keep clicking, so the preview is stopped before the framework
        // hides the page.
        if (previewRuns(page)) {
            stpStopPreview(page);
            afterToggle(page);  // the window's lists, commands and transport come back
        }
        return stpFrameworkOnShow(page, false);
    }
    // The values are shown before the framework's show. When they cannot be shown, the profile bar
    // is then laid out as unusable.
    const bool values = metShowValues(page);
    const StepPage::Result result = stpFrameworkOnShow(page, true);
    if (!values) stpLayoutProfileBarAfterShow(page, false);
    return result;
}

// The profile bar is usable only when the new part's values could be shown.
StepPage::Result metOnPartChanged(StepPage& page, std::intptr_t) {
    stpLayoutProfileBarAfterShow(page, metShowValues(page));
    return 0;
}

// Rows of the page below its header; the play link goes right of the
// metronome group, so the groups leave it room.
void metOnSize(StepPage& page) {
    if (page.window == nullptr) return;
    QRect content;
    stpLayoutDescription(page, &content, nullptr);
    const int x = content.left();
    // Rows start 30 below the description's content area. With a content top of 100, the count-in
    // row is at 130, the metronome group at 174, the beat group at 354 and the option at 500.
    const int y = content.top() + 30;
    const auto place = [&](int id, int left, int top, int width, int height) {
        if (QWidget* c = qvp3ui::findControl(*page.window, id)) c->setGeometry(left, top, width, height);
    };
    constexpr int kGroupWidth = 460;
    // Labels get kField - 16 = 134 wide, and fields start at x + 150 and run to 12 inside the
    // group's right edge.
    constexpr int kField = 150;  // where the fields start in a group
    place(kCountInLabel, x, y, 110, 28);
    place(kMetCountInUpDown, x + 115, y + 2, 64, 24);
    place(kCountInUnit, x + 190, y, 300, 28);
    const int g1 = y + 44;
    place(kGroupMetronome, x, g1, kGroupWidth, 168);
    place(kUsedBox, x + 12, g1 + 26, kGroupWidth - 24, 24);
    place(kInstrumentLabel, x + 12, g1 + 60, kField - 16, 26);
    place(kInstrumentList, x + kField, g1 + 60, kGroupWidth - kField - 12, 26);
    place(kVelocityLabel, x + 12, g1 + 96, kField - 16, 26);
    place(kMetVelocityUpDown, x + kField, g1 + 97, 64, 24);
    place(kFirstBeatBox, x + 12, g1 + 130, kGroupWidth - 24, 24);
    const int g2 = g1 + 180;
    place(kGroupBeats, x, g2, kGroupWidth, 132);
    place(kFrequencyLabel, x + 12, g2 + 28, kField - 16, 26);
    place(kFrequencyList, x + kField, g2 + 28, kGroupWidth - kField - 12, 26);
    place(kLastBeatBox, x + 12, g2 + 62, kGroupWidth - 24, 24);
    place(kVolumeBar, x + 12, g2 + 96, kGroupWidth - 80, 26);
    place(kVolumeNumber, x + kGroupWidth - 56, g2 + 96, 44, 26);
    // The project-wide option speaks for every file: its text runs on to the page's edge.
    place(kOptionBox, x, g2 + 146, std::max(kGroupWidth, page.window->width() - x - 10), 24);
}

// The lambdas look up the page's slot pointers when a signal arrives, so slots installed after
// this call still receive the events. The page must outlive the dialog's controls.
void connectControls(StepPage& page, QWidget& dialog) {
    StepPage* p = &page;
    const auto command = [p](int id, QWidget* w, int code) {
        if (p->onCommand) p->onCommand(*p, id, w, code);
    };
    // clicked comes from a click, not from setChecked, so the boxes report only the user's
    // changes.
    for (int id : {kUsedBox, kFirstBeatBox, kLastBeatBox, kOptionBox}) {
        auto* box = qvp3ui::findControl<QCheckBox>(dialog, id);
        QObject::connect(box, &QCheckBox::clicked, box, [command, id, box] { command(id, box, kClicked); });
    }
    for (int id : {kInstrumentList, kFrequencyList}) {
        auto* list = qvp3ui::findControl<QComboBox>(dialog, id);
        // currentIndexChanged fires for code changes too; metShowValues blocks it while filling.
        QObject::connect(list, &QComboBox::currentIndexChanged, list,
                         [command, id, list] { command(id, list, kSelChange); });
    }
    for (int id : {kMetCountInUpDown, kMetVelocityUpDown}) {
        auto* upDown = qvp3ui::findControl<QSpinBox>(dialog, id);
        // Both up-downs report through onVScroll with the thumb-track code and the new value.
        QObject::connect(upDown, &QSpinBox::valueChanged, upDown, [p, upDown](int value) {
            if (p->onVScroll) p->onVScroll(*p, upDown, kThumbTrack, value);
        });
    }
    auto* bar = qvp3ui::findControl<QSlider>(dialog, kVolumeBar);
    // The volume bar reports every value through onHScroll; metOnHScroll stores it.
    QObject::connect(bar, &QSlider::valueChanged, bar, [p, bar](int value) {
        if (p->onHScroll) p->onHScroll(*p, bar, kThumbTrack, value);
    });
}

// A number edit with its up-down: the spin box is the up-down, its edit
// carries the edit's id.
QSpinBox* newUpDown(QWidget& dialog, int upDownId, int editId, int maximum) {
    // The spin box's range is 0..maximum. Its inner line edit gets the edit's id, so metOnCtlColor
    // can colour it as a number edit.
    auto* upDown = stpNewControl<QSpinBox>(dialog, upDownId);
    upDown->setRange(0, maximum);
    if (QLineEdit* edit = upDown->findChild<QLineEdit*>()) qvp3ui::setControlId(*edit, editId);
    return upDown;
}

StepPage::Result metOnInitDialog(StepPage& page, QWidget* dialog, StepPage*) {
    if (dialog == nullptr) return 0;
    // Each label's text is the language string with its control id.
    for (int id : {kCountInLabel, kCountInUnit, kInstrumentLabel, kVelocityLabel, kFrequencyLabel}) {
        stpNewControl<QLabel>(*dialog, id)->setText(stpText(id));
    }
    // Has no text until metShowValues sets it to the volume.
    stpNewControl<QLabel>(*dialog, kVolumeNumber)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (int id : {kGroupMetronome, kGroupBeats}) stpNewControl<QGroupBox>(*dialog, id)->setTitle(stpText(id));
    for (int id : {kUsedBox, kFirstBeatBox, kLastBeatBox, kOptionBox}) {
        stpNewControl<QCheckBox>(*dialog, id)->setText(stpText(id));
    }
    // Count-in from 0 to 64, and velocity from 0 to 127, the same upper bound as the volume bar.
    newUpDown(*dialog, kMetCountInUpDown, kCountInEdit, 64);
    newUpDown(*dialog, kMetVelocityUpDown, kVelocityEdit, 127);
    auto* instruments = stpNewControl<QComboBox>(*dialog, kInstrumentList);
    // Items read as "key: name", one per key from 27 to 87, in the order metShowValues and
    // metOnCommand use to convert index and key.
    for (int key = kFirstPercussionKey; key <= kLastPercussionKey; ++key) {
        instruments->addItem(QStringLiteral("%1: %2").arg(key).arg(percussionName(key)));
    }
    instruments->setMaxVisibleItems(16);
    auto* frequency = stpNewControl<QComboBox>(*dialog, kFrequencyList);
    // Strings kStrFirstFrequency to kStrFirstFrequency + 4 fill the five frequency items, in the
    // order of the Frequency values.
    for (int i = 0; i < kFrequencyItems; ++i) frequency->addItem(stpText(kStrFirstFrequency + i));
    auto* volume = stpNewControl<QSlider>(*dialog, kVolumeBar);
    volume->setOrientation(Qt::Horizontal);
    volume->setRange(0, 127);
    // The groups are drawn first so that their contents lie on top.
    for (int id : {kGroupMetronome, kGroupBeats}) qvp3ui::findControl(*dialog, id)->lower();
    // Connections come before the first fill; metShowValues blocks their signals, so the fill does
    // not mark the step edited.
    connectControls(page, *dialog);
    metOnSize(page);
    metShowValues(page);
    return 1;
}

}  // namespace

// Installs this page's handlers on the page; stpInstallProfileSlots then adds the profile bar's
// handlers.
void stpFillMetSlots(StepPage& page) {
    page.onCommand = metOnCommand;
    page.onCtlColor = metOnCtlColor;
    page.enableControls = metEnableControls;
    page.onPartChanged = metOnPartChanged;
    page.onToggle = metOnToggle;
    page.onHScroll = metOnHScroll;
    page.onInitDialog = metOnInitDialog;
    // The play link is drawn against the metronome group, and previewRuns decides how it is drawn.
    page.onPaint = [](StepPage& p, QPainter& painter, const QRect&) {
        stpPaintPlayLink(p, painter, kGroupMetronome, previewRuns(p));
    };
    page.onSetCursor = [](StepPage& p, int message) {
        // Hovering the play link is handled by the shared routine, and a press runs metOnToggle as
        // the page's toggle command does.
        return stpPlayLinkSetCursor(p, message, kHoverMet, [&p] { metOnToggle(p); });
    };
    page.onShow = metOnShow;
    page.onSize = metOnSize;
    stpInstallProfileSlots(page);
}

}  // namespace qvp3
