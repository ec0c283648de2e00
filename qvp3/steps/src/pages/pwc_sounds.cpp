// The sound configuration page's sound tree: the sounds of the file's
// converted MIDI file, and for each the sample library's instrument and
// articulation that plays it; and what the tab area paints behind them.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>

#include "page_preview_link.h"
#include "pwc_controls.h"
#include "pwc_page.h"
#include "qvp3_audio/audio_services.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/midi_tracks.h"
#include "qvp3_pipeline/note_tracker.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/ui_utils.h"

namespace qvp3::pwc {

namespace {

constexpr int kSoundKeyProgram = 32000;
constexpr int kSoundKeyPercussion = 32133;
constexpr std::size_t kMaxSoundKeys = 256;
constexpr int kImageRoot = 9;
constexpr int kImageMelodic = 9;
constexpr int kImageMelodicOther = 13;
constexpr int kImageDrumTrack = 11;
constexpr int kImagePercussion = 15;
constexpr int kImageBanner = 7;

QIcon noteIcon() { return QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation); }

bool isPercussionKind(int kind) { return kind == 1 || kind == 3; }

// The tracks of the sounds: the file's converted MIDI file as the render host
// will read it, or what the host holds when there is no such file yet.
std::vector<VstTrack> soundTracks(const ProjectEntry& entry, const PwcAudio& a) {
    // Tracks come back in file order, so index 0 here is the conductor track that the tree skips.
    std::vector<VstTrack> tracks;
    std::error_code ec;
    // A missing or unreadable converted file, or one that fails to load, falls through to the
    // host's own track list. The error_code keeps is_regular_file from throwing.
    if (!entry.convertedMidiPath.empty() && std::filesystem::is_regular_file(entry.convertedMidiPath, ec)) {
        CNoteTracker tracker;
        MidiPlayerFile file;
        // Only the kind, program and percussion key of each loaded track are copied; the tracker
        // is needed only for loading.
        if (midiLoadPlayerFile(entry.convertedMidiPath, midiUnmarkedTracks(), tracker, file) == 0) {
            for (const MidiPlayerTrack& t : file.tracks) {
                VstTrack track;
                track.kind = t.kind;
                track.program = t.program;
                // A percussion value of 0xFF is stored as 0, so that later key arithmetic never
                // adds 0xFF.
                track.percussion = t.percussion == 0xFF ? 0 : t.percussion;
                tracks.push_back(track);
            }
            return tracks;
        }
    }
    // Without a catalog the result is the still empty vector, and the tree then shows only its
    // root.
    return a.catalog != nullptr ? a.catalog->vstHost->trackInfo : tracks;
}

// Each sound item carries its sound number and percussion flag in item roles. The selection and
// choice handlers read them back instead of parsing the text.
QTreeWidgetItem* addSound(QTreeWidgetItem& root, const QString& text, int image, int sound, bool percussion) {
    auto* item = new QTreeWidgetItem(&root, {text});
    item->setIcon(0, pwcImage(image));
    item->setData(0, kSoundRole, sound);
    item->setData(0, kPercussionRole, percussion);
    return item;
}

// This is null while no catalog is loaded. Callers then leave the boxes untouched.
const CQvoInstrumentTable* libraryTable() {
    const PwcAudio a = pwcAudio();
    return a.catalog != nullptr ? &a.catalog->vstHost->instrumentTable : nullptr;
}

// "%s, %s": the instrument's name and the program's; string 110 for an
// instrument the table does not hold.
QString assignmentText(const CQvoInstrumentTable& table, int instrument, int program) {
    const QvoInstrument* inst = table.GetInstrument(instrument);
    if (inst == nullptr) return stpText(kStrUnknownInstrument);
    // A program outside the instrument's list falls back to program 0. For example, program 7 of
    // an instrument with 3 programs shows program 0's name.
    const std::size_t p = program >= 0 && static_cast<std::size_t>(program) < inst->programs.size()
                              ? static_cast<std::size_t>(program)
                              : 0;
    // An instrument with no programs still gets the "name, program" form, with an empty program
    // part.
    const QString programName = inst->programs.empty() ? QString() : QString::fromStdString(inst->programs[p].name);
    return QStringLiteral("%1, %2").arg(QString::fromStdString(inst->name), programName);
}

void fillLibraryBox(QComboBox& box, const std::vector<QvoListItem>& items, int selected) {
    // Signals stay blocked while the box is cleared and refilled, so neither the clearing nor the
    // new current index reaches a choice handler.
    const QSignalBlocker block(&box);
    box.clear();
    for (const QvoListItem& item : items) {
        // Each item's data is the list item's index. The selection is then found by that data, not
        // by its row.
        qvp3ui::scComboExInsertItem(box, box.count(), QString::fromStdString(item.text), pwcImage(kImageMelodicOther),
                                    item.index);
    }
    box.setCurrentIndex(qvp3ui::audFindComboItemData(box, selected));
}

// The sound's assignment; without one, the instrument the table proposes.
QvoMapEntry shownAssignment(const ProjectEntry& entry, const CQvoInstrumentTable& table, int sound) {
    QvoMapEntry assignment = audQvoAssignment(entry, sound);
    // A negative instrument means the entry holds no assignment for the sound. The table's mapping
    // of the sound is shown with program 0, but nothing is stored.
    if (assignment.instrument < 0) {
        assignment.instrument = static_cast<std::int16_t>(table.MapProgram(sound));
        assignment.program = 0;
    }
    return assignment;
}

// Entries for which this holds keep the program box disabled and empty.
bool fixedPrograms(const ProjectEntry& entry) { return entry.kind == EntryKind::TvrXml && entry.ConvertForQvo != 0; }

// The library plays the file's sounds as the entry assigns them.
void applyAssignments(const ProjectEntry& entry) {
    const PwcAudio a = pwcAudio();
    if (a.catalog != nullptr) audApplyEntrySounds(*a.catalog->vstHost, entry);
}

}  // namespace

void stpPwcFillTrackTree(StepPage& page) {
    auto* data = stpData<PwcData>(page);
    auto* tree = stpControl<QTreeWidget>(page, kSoundTree);
    ProjectEntry* entry = pwcEntry();
    // The tree is filled only for conversion method 1. Otherwise it keeps its current items.
    if (data == nullptr || tree == nullptr || entry == nullptr || entry->MWConversionMethod != 1) return;
    // The guard's previous value is saved and put back at the end, so a call made while the guard
    // is already set leaves it set.
    const bool guarded = data->displayGuard;
    data->displayGuard = true;
    tree->clear();
    auto* root = new QTreeWidgetItem(tree, {stpText(kStrTreeRoot)});
    root->setIcon(0, pwcImage(kImageRoot));
    // The keys are rebuilt on every fill. They are used only to drop repeated sounds and to stop
    // at 256 distinct ones.
    data->soundKeys.clear();
    QTreeWidgetItem* first = nullptr;
    std::vector<VstTrack> tracks = soundTracks(*entry, pwcAudio());
    // Track 0 is the conductor's: it plays nothing.
    for (std::size_t t = 1; t < tracks.size(); ++t) {
        VstTrack& track = tracks[t];
        // A percussion key track sounds as its staff's percussion records map its key.
        if (track.kind == 3) track.percussion = audPercussionKeyForTrack(*entry, t, track.percussion);
        QTreeWidgetItem* item = nullptr;
        // Kind 1 tracks are added once per track without a key check, and all of them use the same
        // percussion base sound.
        if (track.kind == 1) {
            item = addSound(*root, QString::fromStdString(cnvPercussionKeyShownName(track.percussion, qvp3ui::uiString)), kImageDrumTrack,
                            kQvoPercussionBase, true);
        } else {
            const bool percussion = isPercussionKind(track.kind);
            // The program and percussion keys use separate ranges. For example, program 40 gives
            // key 32040 and percussion key 36 gives 32169, so equal numbers of the two kinds never
            // collide.
            const int key = percussion ? kSoundKeyPercussion + track.percussion : kSoundKeyProgram + track.program;
            if (std::find(data->soundKeys.begin(), data->soundKeys.end(), key) != data->soundKeys.end() ||
                data->soundKeys.size() >= kMaxSoundKeys) {
                // A skipped track adds no item and cannot become the first one selected.
                continue;
            }
            data->soundKeys.push_back(key);
            if (percussion) {
                item = addSound(*root, QString::fromStdString(cnvPercussionKeyShownName(track.percussion, qvp3ui::uiString)), kImagePercussion,
                                kQvoPercussionBase + track.percussion, true);
            } else {
                // The program's label is the UI string at the same offset as its key. Kind 2
                // tracks only get a different icon.
                item = addSound(*root, stpText(kSoundKeyProgram + track.program),
                                track.kind == 2 ? kImageMelodicOther : kImageMelodic, track.program, false);
            }
        }
        // The first item added is selected after the fill, and the root is selected when no track
        // added one.
        if (first == nullptr) first = item;
    }
    root->setExpanded(true);
    data->displayGuard = guarded;
    {
        // The selection's notice would meet the display guard of the entry
        // being shown: the boxes take the first sound's values here.
        const QSignalBlocker block(tree);
        tree->setCurrentItem(first != nullptr ? first : root);
    }
    // While playback runs, the boxes are not refreshed for the new selection.
    if (!pwcPlaying()) pwcOnTreeSelection(page, *entry);
}

StepPage::Result pwcOnTreeSelection(StepPage& page, ProjectEntry& entry) {
    auto* data = stpData<PwcData>(page);
    auto* tree = stpControl<QTreeWidget>(page, kSoundTree);
    auto* instruments = stpControl<QComboBox>(page, kLibInstrumentBox);
    auto* programs = stpControl<QComboBox>(page, kLibProgramBox);
    auto* value = stpControl<QLabel>(page, kValue);
    const CQvoInstrumentTable* table = libraryTable();
    // A missing control or library table leaves every box as it is. The result is 0 on every path.
    if (data == nullptr || tree == nullptr || !instruments || !programs || !value || table == nullptr) return 0;
    QTreeWidgetItem* item = tree->currentItem();
    // Selecting the root, or nothing, disables both boxes but leaves their contents.
    if (item == nullptr || item->parent() == nullptr) {
        instruments->setEnabled(false);
        programs->setEnabled(false);
        return 0;
    }
    instruments->setEnabled(true);
    const int sound = item->data(0, kSoundRole).toInt();
    const bool percussion = item->data(0, kPercussionRole).toBool();
    const QvoMapEntry shown = shownAssignment(entry, *table, sound);
    // An instrument the table does not hold has no programs to choose from.
    programs->setEnabled(!fixedPrograms(entry) && table->GetInstrument(shown.instrument) != nullptr);
    // The instrument box is refilled only when the selected sound changes between melodic and
    // percussion. Percussion sounds get FillInstrumentList and melodic ones
    // FillAllInstrumentsList.
    if (data->libraryPercussion != (percussion ? 1 : 0)) {
        fillLibraryBox(*instruments, percussion ? table->FillInstrumentList() : table->FillAllInstrumentsList(), -1);
        data->libraryPercussion = percussion ? 1 : 0;
    }
    // With fixed programs the program box is only cleared, with its signals blocked, and never
    // refilled.
    if (fixedPrograms(entry)) {
        const QSignalBlocker block(programs);
        programs->setCurrentIndex(-1);
    } else {
        fillLibraryBox(*programs, table->FillProgramList(shown.instrument), shown.program);
    }
    value->setText(assignmentText(*table, shown.instrument, shown.program));
    // The blocker keeps the new selection from being reported as a choice of instrument.
    const QSignalBlocker block(instruments);
    instruments->setCurrentIndex(qvp3ui::audFindComboItemData(*instruments, shown.instrument));
    return 0;
}

void pwcOnLibraryChoice(StepPage& page, ProjectEntry& entry, int controlId) {
    auto* data = stpData<PwcData>(page);
    auto* tree = stpControl<QTreeWidget>(page, kSoundTree);
    auto* box = stpControl<QComboBox>(page, controlId);
    const PwcAudio a = pwcAudio();
    QTreeWidgetItem* item = tree != nullptr ? tree->currentItem() : nullptr;
    // Without a current sound item, or with nothing chosen in the box, nothing is stored.
    if (data == nullptr || box == nullptr || a.catalog == nullptr || item == nullptr || item->parent() == nullptr ||
        box->currentIndex() < 0) {
        return;
    }
    const CQvoInstrumentTable& table = a.catalog->vstHost->instrumentTable;
    const int sound = item->data(0, kSoundRole).toInt();
    // The chosen item's data is the instrument index or the program index, depending on which box
    // sent the change.
    const int chosen = box->itemData(box->currentIndex()).toInt();
    QvoMapEntry assignment = shownAssignment(entry, table, sound);
    StepPageHost* host = stpPageHost();
    // Instruments are loaded at once only when the page host asks for it. Otherwise the host is
    // marked as not ready.
    const bool loadNow = host != nullptr && host->loadSampleLibraryInstruments();
    if (controlId == kLibInstrumentBox) {
        // A percussion sound's instrument, as a melodic one, reaches its
        // tracks through the assignment: their instances take its VST program.
        if (loadNow) a.catalog->audReleaseTrackInstrument(assignment.instrument);
        // A new instrument always starts at its program 0, and the program box is refilled to
        // match.
        assignment = {static_cast<std::int16_t>(chosen), 0};
        audSetQvoAssignment(entry, sound, assignment);
        applyAssignments(entry);
        if (auto* programs = stpControl<QComboBox>(page, kLibProgramBox)) {
            fillLibraryBox(*programs, table.FillProgramList(chosen), 0);
        }
        if (loadNow) {
            WaitWindowProgress wait;
            // The reload runs under a wait window, which receives the progress until it finishes.
            a.catalog->audReloadTrackInstruments(entry.samplerIndex, chosen, host->project().shell(), &wait);
        } else {
            a.catalog->vstHost->instrumentsReady = false;
        }
    } else {
        // A program choice keeps the shown instrument and changes only its program, then assigns
        // the instrument to the tracks again.
        assignment.program = static_cast<std::int16_t>(chosen);
        audSetQvoAssignment(entry, sound, assignment);
        applyAssignments(entry);
        a.catalog->audAssignTrackInstruments(assignment.instrument);
    }
    // The flag asks for the setup to be opened again after either kind of change.
    data->reopenSetup = true;
    const QString text = assignmentText(table, assignment.instrument, assignment.program);
    // The tree item's label becomes the assignment text, which replaces the sound name it was
    // filled with.
    item->setText(0, text);
    if (auto* value = stpControl<QLabel>(page, kValue)) value->setText(text);
    stpPageEdited();
}

void stpPaintSampleLibBanner(StepPage& page, QPainter& painter) {
    auto* data = stpData<PwcData>(page);
    if (!isPwcPage(page) || data == nullptr) return;
    const auto visible = [&page](int id) {
        QWidget* w = stpControl<QWidget>(page, id);
        return w != nullptr && w->isVisible();
    };
    const bool instrumentShown = visible(kInstrumentBox);
    // The instrument icon is painted whenever the instrument box is visible, even when the
    // player's window area covers the rest.
    if (instrumentShown) pwcInstrumentIcon().paint(&painter, data->iconRect);
    const QWidget* playerArea = pwcPlayerWindowArea(page);
    // While the player's instrument window area is visible, neither the banner nor the hint is
    // painted.
    if (playerArea != nullptr && playerArea->isVisible()) return;
    const ProjectEntry* entry = pwcEntry();
    // The banner is painted only for a sample library conversion whose sound tree is visible, and
    // then the hint is not painted.
    if (entry != nullptr && entry->MWConversionMethod == 1 && pwcIsSampleLibrary(*entry) && visible(kSoundTree)) {
        const QRect& banner = data->bannerRect;
        // A 32 by 32 image is drawn 4 pixels below the banner's top. The name starts 40 pixels to
        // its right and is elided to that width.
        pwcImage(kImageBanner).paint(&painter, QRect(banner.left(), banner.top() + 4, 32, 32));
        painter.setPen(kPageNoteText);
        painter.setFont(stpNoteFont());
        const QRect nameRect = banner.adjusted(40, 0, 0, 0);
        painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(QStringLiteral("Tavrena Vienna Orchestra"), Qt::ElideRight,
                                                          nameRect.width()));
        for (std::size_t i = 0; i < data->noteRects.size(); ++i) {
            const QRect& note = data->noteRects[i];
            // Each note's icon sits 30 pixels left of its text rectangle.
            noteIcon().paint(&painter, QRect(note.left() - 30, note.top(), 24, 24));
            // Only the first note uses the note colour and first note string. Every later note is
            // drawn in green with the second string.
            painter.setPen(i == 0 ? kPageNoteText : QColor(0x00, 0x66, 0x00));
            painter.drawText(note, Qt::TextWordWrap, stpText(i == 0 ? kStrLibraryNote : kStrLibraryNote2));
        }
        return;
    }
    if (!instrumentShown) return;
    const QRect& hint = data->hintRect;
    // The hint icon is centred horizontally on the hint rectangle, and its text starts 40 pixels
    // below the rectangle's top.
    noteIcon().paint(&painter, QRect(hint.center().x() - 16, hint.top(), 32, 32));
    // With no instrument to choose, the note says where they come from instead.
    if (visible(kNoInstrumentsNote)) return;
    painter.setPen(kPageValueText);
    painter.setFont(stpNoteFont());
    painter.drawText(hint.adjusted(0, 40, 0, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, stpText(kStrHint));
}

}  // namespace qvp3::pwc
