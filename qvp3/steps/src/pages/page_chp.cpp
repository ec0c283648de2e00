// The channels and instruments page: a list of the current entry's voices
// with channel and instrument, and two lists that change the chosen rows.
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>

#include <algorithm>

#include "chp_voice_model.h"
#include "page_chp.h"
#include "platform/midi_out.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_events.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_slots.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"
#include "page_preview_link.h"
#include "voice_pages_common.h"

namespace qvp3 {

// Kept in a std::function so the check can be swapped for another predicate. onCommand asks it
// whether a combo change goes to every row of the list instead of only the selected rows.
std::function<bool()> stpChpShiftHeld = [] {
    return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
};

namespace {

// Height of the caption and combo row; the list starts this far below the row, plus a 10 pixel
// gap.
constexpr int kRowHeight = 24;
constexpr int kMaxListWidth = 480;

// Yields null when there is no view, or when its model is not a ChpVoiceModel; every caller
// returns early on null.
ChpVoiceModel* modelOf(QTableView* view) { return view != nullptr ? dynamic_cast<ChpVoiceModel*>(view->model()) : nullptr; }

// The selection model gives rows in the order they were picked, so they are sorted to make changes
// and lookups run from the top row down.
std::vector<int> selectedRows(QTableView& view) {
    std::vector<int> rows;
    for (const QModelIndex& index : view.selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The combo is parented to the dialog, so Qt owns it; later code finds it by the control id
// through stpControl instead of keeping a pointer.
QComboBox* makeCombo(QWidget* dialog, int id) {
    auto* combo = new QComboBox(dialog);
    qvp3ui::setControlId(*combo, id);
    combo->setFont(stpDescriptionFont());
    combo->setMaxVisibleItems(16);
    return combo;
}

// Right-aligned so the caption text sits against the combo placed to its right by onSize.
QLabel* makeCaption(QWidget* dialog, int id, int stringId) {
    auto* caption = new QLabel(QString::fromStdString(qvp3ui::uiString(stringId)), dialog);
    qvp3ui::setControlId(*caption, id);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->setFont(stpDescriptionFont());
    return caption;
}

// Builds the controls once; without a dialog it creates nothing and returns 0. A combo's current
// index is used directly as the stored value: channel index 0..15 is the zero-based channel, and
// instrument index is the program.
StepPage::Result onInitDialog(StepPage& page, QWidget* dialog, StepPage*) {
    if (dialog == nullptr) return 0;
    makeCaption(dialog, kChpChannelCaption, kStrChannelCaption);
    QComboBox* channel = makeCombo(dialog, kChpChannelCombo);
    // Item text is one higher than its index: "10" sits at index 9, and onCommand passes 9 as the
    // channel.
    for (int i = 1; i <= 16; ++i) channel->addItem(QString::number(i));
    channel->setCurrentIndex(0);
    makeCaption(dialog, kChpInstrumentCaption, kStrInstrumentCaption);
    QComboBox* instrument = makeCombo(dialog, kChpInstrumentCombo);
    stpFillInstrumentCombo(*instrument, 0);

    auto* view = new QTableView(dialog);
    qvp3ui::setControlId(*view, kChpVoiceList);
    view->setModel(new ChpVoiceModel(view));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->setFont(stpDescriptionFont());
    view->verticalHeader()->hide();
    // Rows are the description font's height plus 6 pixels of padding.
    view->verticalHeader()->setDefaultSectionSize(QFontMetrics(stpDescriptionFont()).height() + 6);
    view->horizontalHeader()->setSectionsClickable(false);
    // The voice and the instrument share the width; the channel keeps a narrow column.
    view->horizontalHeader()->setMinimumSectionSize(40);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Set after the Stretch mode for all sections, so only column 1 is excepted; in the other
    // order Stretch would override the fixed width.
    view->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    view->horizontalHeader()->resizeSection(1, 40);
    // Cells are never edited in place: changes go only through the two combos.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // The lambdas below keep this raw pointer, so the page must outlive the dialog's widgets.
    StepPage* self = &page;
    for (QComboBox* combo : {channel, instrument}) {
        // activated fires only on a user's choice, not on setCurrentIndex, so showValue updating
        // the combos does not start a change.
        QObject::connect(combo, &QComboBox::activated, combo, [self, combo] {
            if (self->onCommand) self->onCommand(*self, qvp3ui::controlId(*combo), combo, kChpSelectionChanged);
        });
    }
    // A selection change reaches onNotify as kChpRowsChanged, which sets the combos to the chosen
    // rows' values.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view, [self, view] {
        PageNotify notify{kChpVoiceList, kChpRowsChanged, view, 0};
        if (self->onNotify) self->onNotify(*self, notify);
    });
    return 1;
}

// Does nothing until every control exists. Captions are placed left to right, 11 pixels apart. For
// example, with content.left 20 and a caption width of 60, the channel caption spans 20..79 and
// the channel combo starts at 90.
void onSize(StepPage& page) {
    auto* channelCaption = stpControl<QLabel>(page, kChpChannelCaption);
    auto* channel = stpControl<QComboBox>(page, kChpChannelCombo);
    auto* instrumentCaption = stpControl<QLabel>(page, kChpInstrumentCaption);
    auto* instrument = stpControl<QComboBox>(page, kChpInstrumentCombo);
    auto* view = stpControl<QTableView>(page, kChpVoiceList);
    if (!channelCaption || !channel || !instrumentCaption || !instrument || !view) return;
    QRect content;
    stpLayoutDescription(page, &content, nullptr);
    const QRect client = page.window->rect();
    const int top = content.top() + 30;
    // Captions as wide as their texts need: a translation may be longer.
    const int channelWidth = std::max(60, channelCaption->sizeHint().width());
    const int instrumentWidth = std::max(80, instrumentCaption->sizeHint().width());
    channelCaption->setGeometry(content.left(), top, channelWidth, kRowHeight);
    channel->setGeometry(channelCaption->geometry().right() + 11, top, 60, kRowHeight);
    instrumentCaption->setGeometry(channel->geometry().right() + 11, top, instrumentWidth, kRowHeight);
    instrument->setGeometry(instrumentCaption->geometry().right() + 11, top, 240, kRowHeight);
    const int listTop = top + kRowHeight + 10;
    // Example: with client.right 799 and content.left 20 the space is 769, so the list is capped
    // at 480.
    const int width = std::min(client.right() - content.left() - 10, kMaxListWidth);
    // Width and height are clamped at 0 so a very small window gives an empty list instead of a
    // negative size.
    view->setGeometry(content.left(), listTop, std::max(width, 0), std::max(client.bottom() - 20 - listTop, 0));
}

// Only the two captions take the label colour; returning 0 leaves every other control at its
// default.
StepPage::Result onCtlColor(StepPage&, QPalette& palette, QWidget* widget) {
    if (widget == nullptr) return 0;
    const int id = qvp3ui::controlId(*widget);
    if (id != kChpChannelCaption && id != kChpInstrumentCaption) return 0;
    palette.setColor(QPalette::WindowText, kPageLabelText);
    return 1;
}

void sendShort(const ProjectEntry& entry, int status, int data1, int data2) {
    stpSendToPlayingEntry(entry, status, data1, data2);
}

// While the entry plays the change is heard at once.
void playSound(ProjectEntry& entry, int stave, int voice, int program) {
    // An entry that is not busy only keeps the stored change; nothing is sent.
    if (!entry.isBusy()) return;
    if (entry.kind == EntryKind::Midi) {
        const int channel = stpChpVoiceChannel(entry, stave, voice);
        // 0xC0 | channel is a program change on that channel; a channel below 0 means the voice
        // has none, so nothing is sent.
        if (channel >= 0) sendShort(entry, 0xC0 | channel, program, 0);
    } else if (PlaybackControl* playback = stpPageHost()->playback()) {
        playback->plySetEngineVoiceSound(entry, stave, voice, program);
    }
}

void playChannel(ProjectEntry& entry, int stave, int voice, int channel) {
    if (!entry.isBusy()) return;
    if (entry.kind == EntryKind::Midi) {
        const VoicePlayRecord* record = entry.voiceRecord(stave, voice);
        if (record == nullptr) return;
        // Controller 7 (volume) and 10 (pan) are sent again on the new channel, so the voice keeps
        // its level and position there.
        sendShort(entry, 0xB0 | channel, 7, record->volume);
        sendShort(entry, 0xB0 | channel, 10, record->panorama);
        // On the drum channel the voice plays the kit already there: a
        // program change would pick another kit, not the voice's sound.
        if (record->sound <= 127) sendShort(entry, 0xC0 | channel, record->sound, 0);
    } else if (PlaybackControl* playback = stpPageHost()->playback()) {
        playback->plySetEngineVoiceChannel(entry, stave, voice, channel);
    }
}

// A voice that plays percussion keeps its sounds: an instrument chosen for
// several rows reaches only the melodic ones.
bool playsPercussion(const ProjectEntry& entry, int stave, int voice) {
    // For MIDI entries the channel decides; for other kinds it is whether the stave is a
    // percussion stave.
    if (entry.kind == EntryKind::Midi) return stpChpVoiceChannel(entry, stave, voice) == kChpPercussionChannel;
    return entry.isPercussionStave(stave);
}

// Voices that play percussion are skipped, so if every chosen voice is percussion nothing is
// stored and the page is not marked edited.
void changeInstrument(ProjectEntry& entry, const std::vector<std::pair<int, int>>& voices, int program) {
    PipelineServices& pipeline = stpPageHost()->project().pipeline();
    for (const auto& [stave, voice] : voices) {
        if (playsPercussion(entry, stave, voice)) continue;
        // The program is stored first; playSound then makes it heard if the entry is playing.
        pipeline.cnvEntrySetVoiceSound(entry, program, stave, voice);
        playSound(entry, stave, voice, program);
        stpPageEdited();
    }
}

// For MIDI entries, moving a voice onto the percussion channel also sets the percussion program,
// and moving off it resets that program to 0. Other programs are kept.
void changeChannel(ProjectEntry& entry, const std::vector<std::pair<int, int>>& voices, int channel) {
    PipelineServices& pipeline = stpPageHost()->project().pipeline();
    for (const auto& [stave, voice] : voices) {
        pipeline.cnvEntrySetVoiceChannel(entry, voice, channel, stave);
        if (entry.kind == EntryKind::Midi) {
            const VoicePlayRecord* record = entry.voiceRecord(stave, voice);
            // The program is read before this voice's sound is changed; a missing record counts as
            // program 0.
            const int program = record != nullptr ? record->sound : 0;
            if (channel == kChpPercussionChannel) {
                pipeline.cnvEntrySetVoiceSound(entry, kChpPercussionProgram, stave, voice);
            } else if (program == kChpPercussionProgram) {
                pipeline.cnvEntrySetVoiceSound(entry, 0, stave, voice);
            }
            if (scorecore::CMidiInstr* instrument = entry.voiceInstrument(stave, voice)) {
                // PercNote is 0 on the percussion channel and kUnset elsewhere, so the instrument
                // follows the channel it now plays on.
                instrument->PercNote = channel == kChpPercussionChannel ? 0 : scorecore::CMidiInstr::kUnset;
            }
        }
        // Runs after the stores, so the program change sent comes from the updated record.
        playChannel(entry, stave, voice, channel);
        stpPageEdited();
    }
}

// Handles only combo activations. If no entry is shown, it asks for the current entry to be shown
// later and drops the choice.
StepPage::Result onCommand(StepPage& page, int id, QWidget* widget, int code) {
    const bool fromList = (id == kChpChannelCombo || id == kChpInstrumentCombo) && code == kChpSelectionChanged;
    if (!fromList) return 0;
    auto* combo = qobject_cast<QComboBox*>(widget);
    auto* view = stpControl<QTableView>(page, kChpVoiceList);
    ChpVoiceModel* model = modelOf(view);
    if (combo == nullptr || model == nullptr || combo->currentIndex() < 0) return 0;
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    const int selection = combo->currentIndex();
    std::vector<std::pair<int, int>> voices;
    // With Shift held, every row in the list is changed, not only the selected ones.
    if (stpChpShiftHeld()) {
        for (int row = 0; row < model->rowCount(); ++row) voices.push_back(model->voiceOf(row));
    } else {
        for (int row : selectedRows(*view)) voices.push_back(model->voiceOf(row));
    }
    if (id == kChpInstrumentCombo) {
        changeInstrument(*entry, voices, selection);
    } else {
        // A score plays channel 10 only on its percussion staves; nothing
        // changes when any chosen voice is melodic.
        const bool refused = isScoreKind(entry->kind) && selection == kChpPercussionChannel &&
                             std::any_of(voices.begin(), voices.end(),
                                         [&](const auto& sv) { return !entry->isPercussionStave(sv.first); });
        if (refused) {
            qvp3ui::appWarningBox(kStrPercussionOnMelodicStave);
            // The combo still shows the refused channel, so the chosen rows' real values are shown
            // again; the return value is 1 only on this path.
            stpChpShowSelection(page);
            return 1;
        }
        changeChannel(*entry, voices, selection);
    }
    // The model is refreshed before the combos are set, so skipped percussion voices can make the
    // shown value blank as mixed.
    model->refresh();
    stpChpShowSelection(page);
    return 0;
}

StepPage::Result onNotify(StepPage& page, PageNotify& notify) {
    if (notify.controlId == kChpVoiceList && notify.code == kChpRowsChanged) stpChpShowSelection(page);
    return 0;
}

// Index -1 blanks the combo for mixed, missing or out-of-range values; for example, value 20 with
// a count of 16 shows blank.
void showValue(QComboBox& combo, std::optional<int> value, int count) {
    combo.setCurrentIndex(value && *value >= 0 && *value < count ? *value : -1);
}

}  // namespace

// An instrument channel of 0..15 wins; a Channel above 15 counts as not set, and the play record's
// channel is used. Gives -1 when neither exists.
int stpChpVoiceChannel(const ProjectEntry& entry, int stave, int voice) {
    if (const scorecore::CMidiInstr* instrument = entry.voiceInstrument(stave, voice);
        instrument != nullptr && instrument->Channel <= 15) {
        return instrument->Channel;
    }
    const VoicePlayRecord* record = entry.voiceRecord(stave, voice);
    return record != nullptr ? record->channel() : -1;
}

// The play record's sound comes first and the instrument's UserProgram second, the reverse of the
// channel lookup; gives -1 when neither exists.
int stpChpVoiceProgram(const ProjectEntry& entry, int stave, int voice) {
    if (const VoicePlayRecord* record = entry.voiceRecord(stave, voice)) return record->sound;
    const scorecore::CMidiInstr* instrument = entry.voiceInstrument(stave, voice);
    return instrument != nullptr ? instrument->UserProgram : -1;
}

// Acts only on the channel page. The controls are usable only with a current entry and at least
// one file; otherwise they are disabled and the model is filled empty.
void stpChpFillList(StepPage& page) {
    auto* view = stpControl<QTableView>(page, kChpVoiceList);
    ChpVoiceModel* model = modelOf(view);
    if (static_cast<int>(page.category) != kStepChp || model == nullptr) return;
    StepPageHost* host = stpPageHost();
    ProjectEntry* entry = stpFillFromCurrentEntry(page);
    const bool usable = entry != nullptr && host->project().fileNum() > 0;
    for (int id : {kChpChannelCombo, kChpInstrumentCombo}) {
        if (auto* combo = stpControl<QComboBox>(page, id)) combo->setEnabled(usable);
    }
    view->setEnabled(usable);
    model->fill(usable ? entry : nullptr, usable ? host->project().pipeline().cnvEntryStaveCount(*entry) : 0);
    if (model->rowCount() > 0) {
        // Selecting row 0 fires selectionChanged, so onNotify sets the combos to that row's
        // values.
        view->selectRow(0);
        view->setCurrentIndex(model->index(0, 0));
    }
}

// Disables both combos when nothing is selected or no entry is shown; otherwise it shows each
// value the chosen rows share, and blanks a value they do not share.
void stpChpShowSelection(StepPage& page) {
    auto* channel = stpControl<QComboBox>(page, kChpChannelCombo);
    auto* instrument = stpControl<QComboBox>(page, kChpInstrumentCombo);
    auto* view = stpControl<QTableView>(page, kChpVoiceList);
    ChpVoiceModel* model = modelOf(view);
    if (static_cast<int>(page.category) != kStepChp || !channel || !instrument || model == nullptr) return;
    const ProjectEntry* entry = stpShownEntry(page);
    const std::vector<int> rows = entry != nullptr ? selectedRows(*view) : std::vector<int>{};
    channel->setEnabled(!rows.empty());
    instrument->setEnabled(!rows.empty());
    if (rows.empty()) return;
    std::optional<int> commonChannel, commonProgram;
    bool channelsDiffer = false, programsDiffer = false;
    for (int row : rows) {
        const auto [stave, voice] = model->voiceOf(row);
        const int c = stpChpVoiceChannel(*entry, stave, voice);
        const int p = stpChpVoiceProgram(*entry, stave, voice);
        // Each row is compared with the one before it, which catches any difference. For example,
        // channels 2, 2, 5 set channelsDiffer at the third row.
        channelsDiffer = channelsDiffer || (commonChannel && *commonChannel != c);
        programsDiffer = programsDiffer || (commonProgram && *commonProgram != p);
        commonChannel = c;
        commonProgram = p;
    }
    showValue(*channel, channelsDiffer ? std::nullopt : commonChannel, channel->count());
    showValue(*instrument, programsDiffer ? std::nullopt : commonProgram, instrument->count());
    if (rows.size() != 1) return;
    const int stave = model->voiceOf(rows.front()).first;
    if (entry->kind == EntryKind::Midi) {
        // commonChannel holds a value here because the loop ran at least once; a single voice on
        // the percussion channel keeps its kit, so the instrument combo is disabled.
        instrument->setEnabled(*commonChannel != kChpPercussionChannel);
    } else if (entry->isPercussionStave(stave)) {
        channel->setEnabled(false);
        instrument->setEnabled(false);
    }
}

void stpFillChpSlots(StepPage& page) {
    page.onInitDialog = onInitDialog;
    page.onSize = onSize;
    page.onCtlColor = onCtlColor;
    page.onCommand = onCommand;
    page.onNotify = onNotify;
    // The list is filled before the selection is shown, because the selection is read from the
    // model's rows.
    page.onPartChanged = [](StepPage& p, std::intptr_t) -> StepPage::Result {
        stpChpFillList(p);
        stpChpShowSelection(p);
        return 0;
    };
    page.onShow = [](StepPage& p, bool shown) {
        if (shown) {
            stpChpFillList(p);
            stpChpShowSelection(p);
        }
        return stpFrameworkOnShow(p, shown);
    };
    stpInstallProfileSlots(page);
}

}  // namespace qvp3
