// The staves and voices page: the tree's check marks are the entry's staff
// and voice states.
#include <QHeaderView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>

#include "page_sls.h"
#include "platform/files.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/pipeline.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_events.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_slots.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/ui_utils.h"
#include "page_preview_link.h"
#include "voice_pages_common.h"

namespace qvp3 {

namespace {

using scorecore::kStateOff;
using scorecore::kStateOn;

// Keeps a check-box tree in step with the current entry's staff and voice states. The tree has one
// root item for the file, one item per stave, and, for staves with more than one voice, one child
// per voice. Each change the model reports is turned into a PageNotify, either a rename or a check
// change, and passed to onNotify. That handler writes the marks into the entry through the
// pipeline, then sends voice masks if the entry is playing and reports the page as edited.
// SlsData::filling is set around every change the code itself makes to marks or texts, so those
// changes are not handled as user input. stpSlsFillTree rebuilds the whole tree when the page is
// shown or the part changes.
QTreeView* treeOf(StepPage& page) {
    return page.window != nullptr ? qvp3ui::findControl<QTreeView>(*page.window, kSlsTree) : nullptr;
}

// qobject_cast gives null when the tree has no model or a model of another class, so every caller
// checks the result.
QStandardItemModel* modelOf(QTreeView* tree) {
    return tree != nullptr ? qobject_cast<QStandardItemModel*>(tree->model()) : nullptr;
}

// The model holds at most one top-level row, the file's item; item(0) is null after a fill that
// left the tree empty.
QStandardItem* rootOf(StepPage& page) {
    QStandardItemModel* model = modelOf(treeOf(page));
    return model != nullptr ? model->item(0) : nullptr;
}

bool checked(const QStandardItem& item) { return item.checkState() == Qt::Checked; }
void setChecked(QStandardItem& item, bool on) { item.setCheckState(on ? Qt::Checked : Qt::Unchecked); }

// Any stave outside the voice counts, such as the root's -1, counts as having no voices, so
// callers can pass an item's stave role unchecked.
int voicesOf(const ProjectEntry& entry, int stave) {
    return stave >= 0 && stave < static_cast<int>(entry.voiceCounts.size())
               ? entry.voiceCounts[static_cast<std::size_t>(stave)]
               : 0;
}

// The staves the tree shows: as many as the entry defines, never more than
// it has voice counts for (a project file may say otherwise).
int staveCountOf(const ProjectEntry& entry) {
    const int defined = stpPageHost()->project().pipeline().cnvEntryStaveCount(entry);
    // For example, a defined count of 5 with three voice counts gives 3, and a negative count
    // gives 0.
    return std::clamp(defined, 0, static_cast<int>(entry.voiceCounts.size()));
}

// A stave's row text: its name, with a note when it has no voices.
QString staveText(const ProjectEntry& entry, int stave);

// The item's image of the small image list: kept by number, and drawn.
void setImage(QStandardItem& item, int image) {
    item.setData(image, kVoiceRowImageRole);
    item.setIcon(qvp3ui::appSmallImage(image));
}

// A stave item carries voice -1 and the root carries stave -1. Items start out read-only, and
// addStave makes MIDI stave items editable again.
QStandardItem* makeItem(const QString& text, int stave, int voice, bool on) {
    auto* item = new QStandardItem(text);
    item->setData(stave, kSlsStaveRole);
    item->setData(voice, kSlsVoiceRole);
    item->setCheckable(true);
    item->setEditable(false);
    setChecked(*item, on);
    return item;
}

// The model is parented to the tree. Editing starts only on a double click or the edit key, so a
// single click on a check box toggles it without opening the editor.
StepPage::Result onInitDialog(StepPage& page, QWidget* dialog, StepPage*) {
    if (dialog == nullptr) return 0;
    auto* tree = new QTreeView(dialog);
    qvp3ui::setControlId(*tree, kSlsTree);
    auto* model = new QStandardItemModel(tree);
    tree->setModel(model);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(true);
    tree->setFont(stpDescriptionFont());
    tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    QPalette colours = tree->palette();
    colours.setColor(QPalette::Text, kPageValueText);
    tree->setPalette(colours);
    StepPage* self = &page;
    // itemChanged fires for check changes and text changes alike. The filling guard drops the
    // changes that this file makes itself, for example inside applyStave and showEntryMarks.
    QObject::connect(model, &QStandardItemModel::itemChanged, tree, [self](QStandardItem* item) {
        auto* data = stpData<SlsData>(*self);
        if (data == nullptr || data->filling || !self->onNotify) return;
        // A rename shows as a text that is no longer the track's row text.
        const ProjectEntry* entry = stpShownEntry(*self);
        const int stave = item->data(kSlsStaveRole).toInt();
        // Only a stave item of a MIDI entry can be a rename. A check change on such an item leaves
        // its text equal to staveText, so it is reported as a check change.
        const bool renamed = entry != nullptr && entry->kind == EntryKind::Midi && stave >= 0 &&
                             item->data(kSlsVoiceRole).toInt() < 0 && item->text() != staveText(*entry, stave);
        // The item's address travels in the value field, and onNotify casts it back. The call is
        // synchronous, so the item is still alive when it is handled.
        PageNotify notify{kSlsTree, renamed ? kSlsLabelEdited : kSlsChecksChanged, nullptr,
                          reinterpret_cast<std::intptr_t>(item)};
        self->onNotify(*self, notify);
    });
    return 1;
}

// The tree starts 24 px below the content top, leaving room for the header line that onPaint
// draws. It keeps a 10 px margin at the right and bottom, and a tiny window clamps its size to 0.
void onSize(StepPage& page) {
    QTreeView* tree = treeOf(page);
    if (tree == nullptr) return;
    QRect content;
    stpLayoutDescription(page, &content, nullptr);
    const QRect client = page.window->rect();
    tree->setGeometry(content.left(), content.top() + 24, std::max(client.right() - content.left() - 10, 0),
                      std::max(client.bottom() - content.top() - 34, 0));
}

void onPaint(StepPage& page, QPainter& painter, const QRect& body) {
    if (page.window == nullptr) return;
    const std::string text = stpSlsHeaderText(stpCurrentEntry());
    painter.setFont(voicepages::noteFont());
    painter.setPen(kPageLabelText);
    // The header line is one font height plus 4 px; longer texts are elided at the right.
    const QRect line(body.left(), body.top(), body.width(), painter.fontMetrics().height() + 4);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(QString::fromStdString(text), Qt::ElideRight, line.width()));
}

void sendMasksWhilePlaying(ProjectEntry& entry) {
    // Only a busy entry gets its voice masks now, and nothing is sent when the host has no
    // playback.
    if (!entry.isBusy()) return;
    if (PlaybackControl* playback = stpPageHost()->playback()) playback->plySendVoiceMasks(entry);
}

// Every voice state and staff state of an entry, to see whether a walk changed any.
std::vector<std::int32_t> snapshot(const ProjectEntry& entry) {
    // For each stave the list holds its staff state followed by its voice states, covering every
    // voice count and not only the staves shown. Two snapshots compare equal only if no state
    // changed.
    std::vector<std::int32_t> states;
    for (int s = 0; s < static_cast<int>(entry.voiceCounts.size()); ++s) {
        states.push_back(entry.states.getStaffOnOff(s));
        for (int v = 0; v < voicesOf(entry, s); ++v) states.push_back(entry.states.getVoiceOnOff(s, v));
    }
    return states;
}

void setVoice(ProjectEntry& entry, int stave, int voice, bool on) {
    // Voices are switched through the pipeline rather than by writing entry.states directly.
    stpPageHost()->project().pipeline().cnvEntrySetVoiceOnOff(entry, stave, voice, on ? kStateOn : kStateOff);
}

// One stave item against the entry: its marks become the entry's states.
void applyStave(ProjectEntry& entry, QStandardItem& item) {
    // A stave item falls into one of three cases. With no voices its mark is cleared. With one
    // voice it has no children, so its own mark is that voice's state. With several voices, either
    // the stave mark or a child's mark changed.
    const int stave = item.data(kSlsStaveRole).toInt();
    const int voices = voicesOf(entry, stave);
    if (voices == 0) {
        if (checked(item)) setChecked(item, false);  // nothing there to switch on
        return;
    }
    if (voices == 1) {
        // The stave state is written before the voice state of its only voice.
        entry.states.setStaffOnOff(stave, checked(item) ? kStateOn : kStateOff, true);
        setVoice(entry, stave, 0, checked(item));
        return;
    }
    // If the mark differs from the stored state, the user clicked the stave itself. For example,
    // unchecking a stave stored as on unchecks and switches off all its voices.
    const bool staveOn = entry.states.isStaffOn(stave);
    if (checked(item) != staveOn && (checked(item) || staveOn)) {
        // The stave's own mark changed: its voices follow it.
        const bool on = checked(item);
        // The loop is bounded by both the voice count and the child count, so a tree with fewer
        // children than voices is not read past its end.
        for (int v = 0; v < voices && v < item.rowCount(); ++v) setChecked(*item.child(v), on);
        for (int v = 0; v < voices; ++v) setVoice(entry, stave, v, on);
        entry.states.setStaffOnOff(stave, on ? kStateOn : kStateOff, false);
        return;
    }
    // Otherwise a child changed, and the stave is on if any voice is. Unchecking the last checked
    // voice therefore unchecks the stave.
    bool any = false;
    for (int v = 0; v < voices && v < item.rowCount(); ++v) {
        const bool on = checked(*item.child(v));
        setVoice(entry, stave, v, on);
        any = any || on;
    }
    // The voices keep the marks the user gave them.
    entry.states.setStaffOnOff(stave, any ? kStateOn : kStateOff, false);
    setChecked(item, any);
}

// The tune-up plays from every voice again: a voice it chose may be off now.
void selectEveryVoiceForTuneUp(ProjectEntry& entry) {
    // Each id packs the voice into the high 16 bits and the stave into the low 16 bits. For
    // example, stave 2 voice 1 gives 0x10002.
    entry.tuneUp.deleteVoiceList();
    for (int s = 0; s < static_cast<int>(entry.voiceCounts.size()); ++s) {
        for (int v = 0; v < voicesOf(entry, s); ++v) {
            entry.tuneUp.addSelectedVoice(static_cast<std::int32_t>((static_cast<unsigned>(v) << 16) | static_cast<unsigned>(s)));
        }
    }
}

// A stave shows checked only if it is stored as on and has voices. The filling flag keeps these
// setChecked calls from being reported back.
void showEntryMarks(SlsData& data, const ProjectEntry& entry, QStandardItem& root) {
    data.filling = true;
    for (int row = 0; row < root.rowCount(); ++row) {
        QStandardItem& item = *root.child(row);
        const int stave = item.data(kSlsStaveRole).toInt();
        setChecked(item, entry.states.isStaffOn(stave) && voicesOf(entry, stave) > 0);
        for (int v = 0; v < item.rowCount(); ++v) setChecked(*item.child(v), entry.states.isVoiceOn(stave, v));
    }
    data.filling = false;
}

// A root mark that differs from data.rootChecked means the root itself was clicked, which switches
// every stave. Any other change is walked stave by stave.
StepPage::Result checksChanged(StepPage& page, SlsData& data, ProjectEntry& entry) {
    QStandardItem* root = rootOf(page);
    if (root == nullptr) return 0;
    if (checked(*root) != data.rootChecked) {
        data.rootChecked = checked(*root);
        cnvEntrySetAllStaves(entry, data.rootChecked);
        // The marks follow in place: the root item that reports this change
        // must outlive its report, so the tree is not built anew here.
        showEntryMarks(data, entry, *root);
        sendMasksWhilePlaying(entry);
        stpPageEdited();
        return 0;
    }
    // filling stays set through the walk, so the marks applyStave corrects do not raise new
    // notifications.
    const std::vector<std::int32_t> before = snapshot(entry);
    data.filling = true;
    for (int row = 0; row < root->rowCount(); ++row) applyStave(entry, *root->child(row));
    const bool anyOn = cnvEntryAnyStaveOn(entry);
    // The root mirrors whether any stave is on, so switching off the last stave unchecks it.
    // Storing that value keeps the next notification from being taken for a click on the root.
    if (anyOn != checked(*root)) setChecked(*root, anyOn);
    data.rootChecked = anyOn;
    data.filling = false;
    // The tune-up list is rebuilt and the edit reported only when some state really changed.
    if (snapshot(entry) == before) return 1;
    selectEveryVoiceForTuneUp(entry);
    sendMasksWhilePlaying(entry);
    stpPageEdited();
    return 1;
}

StepPage::Result labelEdited(SlsData& data, ProjectEntry& entry, QStandardItem& item) {
    const int stave = item.data(kSlsStaveRole).toInt();
    // The pipeline receives stave + 1 as the track argument.
    QString text = item.text().trimmed();
    // A track without voices is edited with its note; the note is no part of the name.
    const QString note = QStringLiteral(" ") + QString::fromStdString(qvp3ui::uiString(kStrNoVoices));
    // The note is stripped only for a stave without voices, exactly as staveText appended it after
    // a space.
    if (voicesOf(entry, stave) == 0 && text.endsWith(note)) text = text.left(text.size() - note.size()).trimmed();
    const std::string name = text.toStdString();
    const bool accepted = !name.empty();
    // An empty name is refused: the track keeps the one it had.
    if (accepted) stpPageHost()->project().pipeline().cnvEntrySetTrackName(entry, stave + 1, name);
    // The row shows the name as stored, so that the next click on its check
    // box is not taken for another rename.
    data.filling = true;
    item.setText(staveText(entry, stave));
    data.filling = false;
    if (!accepted) return 0;
    stpPageEdited();
    return 1;
}

StepPage::Result onNotify(StepPage& page, PageNotify& notify) {
    auto* data = stpData<SlsData>(page);
    // Notifications raised while filling are ignored. Without a shown entry, the page is
    // redisplayed later instead.
    if (data == nullptr || notify.controlId != kSlsTree || data->filling) return 0;
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    // A rename is handled only if the notification carries an item.
    if (notify.code == kSlsLabelEdited && notify.value != 0) {
        return labelEdited(*data, *entry, *reinterpret_cast<QStandardItem*>(notify.value));
    }
    if (notify.code == kSlsChecksChanged) return checksChanged(page, *data, *entry);
    return 0;
}

// The rename check compares an item's text against this, so the text built here and in addStave
// must stay identical.
QString staveText(const ProjectEntry& entry, int stave) {
    const QString name = QString::fromStdString(cnvEntryStaveName(entry, stave));
    if (voicesOf(entry, stave) > 0) return name;
    return QStringLiteral("%1 %2").arg(name, QString::fromStdString(qvp3ui::uiString(kStrNoVoices)));
}

// The voice number shown is one-based. The text is empty when no language module is loaded and is
// cut to 64 characters.
QString voiceText(int voice) {
    const qvp3ui::LanguageModule* language = qvp3ui::language();
    const std::string text = language != nullptr ? language->format(kStrVoice, {std::int64_t{voice + 1}}) : "";
    return QString::fromStdString(text).left(64);
}

void addStave(ProjectEntry& entry, QStandardItem& root, int stave) {
    const int voices = voicesOf(entry, stave);
    // The stave item's initial mark comes from the stored staff state; a stave with one voice or
    // none gets no children and keeps that mark.
    QStandardItem* item = makeItem(staveText(entry, stave), stave, -1, entry.states.isStaffOn(stave));
    setImage(*item, kImageTrackRow);
    // A MIDI file's tracks take new names in place, those without voices too.
    item->setEditable(entry.kind == EntryKind::Midi);
    root.appendRow(item);
    if (voices <= 1) return;
    bool any = false;
    for (int v = 0; v < voices; ++v) {
        const bool on = entry.states.isVoiceOn(stave, v);
        QStandardItem* child = makeItem(voiceText(v), stave, v, on);
        setImage(*child, kImageVoiceRow);
        item->appendRow(child);
        any = any || on;
    }
    // For staves with several voices, the stored staff state is recomputed from the voices, so a
    // stave whose voices are all off shows unchecked.
    entry.states.setStaffOnOff(stave, any ? kStateOn : kStateOff, true);
    setChecked(*item, any);
}

}  // namespace

std::string stpSlsHeaderText(const ProjectEntry* entry) {
    // Without an entry the header shows the no-file string, and without a language module it is
    // empty.
    if (entry == nullptr) return qvp3ui::uiString(kStrNoFile);
    const qvp3ui::LanguageModule* language = qvp3ui::language();
    if (language == nullptr) return {};
    // The name the file list shows, not a MusicXML file's converted copy.
    const std::string name = prfEntrySourceName(*entry);
    return language->format(entry->kind == EntryKind::Midi ? kStrMidiFile : kStrScoreFile, {std::string_view(name)});
}

void stpSlsFillTree(StepPage& page) {
    auto* data = stpData<SlsData>(page);
    QTreeView* tree = treeOf(page);
    QStandardItemModel* model = modelOf(tree);
    // The tree is filled only on the SLS page. clear() deletes every old item, which is why
    // checksChanged updates marks in place instead of calling this.
    if (static_cast<int>(page.category) != kStepSls || data == nullptr || model == nullptr) return;
    data->filling = true;
    model->clear();
    StepPageHost* host = stpPageHost();
    ProjectEntry* entry = stpFillFromCurrentEntry(page);
    // An entry alone is not enough to fill the tree: the project must also hold at least one file,
    // or the tree is disabled and left empty.
    tree->setEnabled(entry != nullptr && host->project().fileNum() > 0);
    if (!tree->isEnabled()) {
        data->filling = false;
        return;
    }
    const bool midi = entry->kind == EntryKind::Midi;
    QStandardItem* root =
        makeItem(QString::fromStdString(qvp3ui::uiString(midi ? kStrMidiRoot : kStrScoreRoot)), -1, -1, data->rootChecked);
    setImage(*root, host->project().pipeline().cnvEntryImage(*entry));
    model->appendRow(root);
    const int staves = staveCountOf(*entry);
    for (int s = 0; s < staves; ++s) addStave(*entry, *root, s);
    tree->expandAll();
    data->filling = false;
}

void stpFillSlsSlots(StepPage& page) {
    page.onInitDialog = onInitDialog;
    page.onSize = onSize;
    page.onPaint = onPaint;
    page.onNotify = onNotify;
    // A part change repaints the header line and rebuilds the tree.
    page.onPartChanged = [](StepPage& p, std::intptr_t) -> StepPage::Result {
        if (p.window != nullptr) p.window->update();
        stpSlsFillTree(p);
        return 0;
    };
    page.onShow = [](StepPage& p, bool shown) {
        // The tree is refilled before the framework's own show handling runs.
        if (shown) stpSlsFillTree(p);
        return stpFrameworkOnShow(p, shown);
    };
    stpInstallProfileSlots(page);
}

}  // namespace qvp3
