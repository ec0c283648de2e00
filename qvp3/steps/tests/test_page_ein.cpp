/*
 * Exercises the tune-up step page. Each test adds entries through the entry fixture, opens the
 * page and drives its controls by numeric id. It then checks the entry's CEinstimmung record, the
 * project's saved flag, and what survives a save and reopen or a profile copy. One test asks the
 * page's status directly to see which entries stay pending when first notes have no voice. The
 * preview test plays a chord into the host's captured output and reads the note-on keys back from
 * it.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

#include <chrono>
#include <set>
#include <thread>

#include "page_entry_fixture.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_table.h"

namespace qvp3 {
namespace {

using namespace std::chrono_literals;
using testing::PageEntryFixture;

// Wraps the entry fixture for the tune-up step, adding a finder for the voice list and a check of
// whether a control is enabled.
struct EinFixture : PageEntryFixture {
    EinFixture() : PageEntryFixture(kStepEin) {}

    QListView* voices() { return find<QListView>(1300); }
    // Clears the selection first, so the rows given become the whole selection.
    void chooseVoices(std::initializer_list<int> rows) {
        QItemSelectionModel* selection = voices()->selectionModel();
        selection->clearSelection();
        for (int row : rows) {
            selection->select(voices()->model()->index(row, 0), QItemSelectionModel::Select);
        }
    }
    bool enabled(int id) { return find<QWidget>(id)->isEnabled(); }
};

TEST(TuneUpPage, AChordTuneUpIsEditedOnThePageAndSurvivesASaveAndReopen) {
    EinFixture f;
    f.addEntry();
    f.open();
    scorecore::CEinstimmung& t = f.project.entries[0].tuneUp;
    ASSERT_EQ(t.Type, 0);
    EXPECT_FALSE(f.enabled(15016)) << "an unused tune-up has nothing to choose";
    EXPECT_TRUE(f.find<QComboBox>(1305)->isVisible()) << "an unused tune-up shows the chord";
    // Saved is set to 1 so that the 0 after the first click shows an edit marks the project
    // changed.
    f.project.saved = 1;

    // Ticking 15000 on an unused tune-up switches it to the chord kind, Type 2, and resets the
    // instrument to 0.
    f.find<QCheckBox>(15000)->click();
    EXPECT_EQ(t.Type, 2) << "the chord tab was shown";
    EXPECT_EQ(t.Instrument, 0) << "a chord cannot take the voices' own instrument";
    EXPECT_EQ(f.project.saved, 0);
    EXPECT_TRUE(f.enabled(15016));
    f.find<QComboBox>(1305)->setCurrentIndex(7);
    f.find<QComboBox>(1307)->setCurrentIndex(3);
    f.find<QRadioButton>(1309)->click();
    EXPECT_EQ(t.ChordGrundton, 7);
    EXPECT_EQ(t.ChordOctave, 3);
    EXPECT_EQ(t.ChordDurMoll, 0);

    // While the broken box 15006 is ticked, the duration field 15003 is disabled. Unticking it
    // enables the duration and disables the tempo box 15007.
    EXPECT_TRUE(f.find<QCheckBox>(15006)->isChecked());
    EXPECT_FALSE(f.enabled(15003)) << "a broken chord times itself";
    f.find<QCheckBox>(15006)->click();
    EXPECT_EQ(t.Zerlegt, 0);
    EXPECT_TRUE(f.enabled(15003));
    EXPECT_FALSE(f.enabled(15007));
    // The spin box counts tenths of a second: 23 gives a Duration of 2300, shown as 2.3, and 125
    // gives 12500, shown as 12.5.
    f.find<QSpinBox>(kEinDurationUpDown)->setValue(23);
    EXPECT_EQ(t.Duration, 2300);
    // The decimal point is the window's language's (the default locale).
    const QString point = QLocale().decimalPoint();
    EXPECT_EQ(f.find<QLineEdit>(15003)->text(), "2" + point + "3");
    f.find<QSpinBox>(kEinDurationUpDown)->setValue(125);
    EXPECT_EQ(f.find<QLineEdit>(15003)->text(), "12" + point + "5") << "every digit of the seconds is shown";
    // Ticking the box again makes the chord broken, which the reopened record shows as Zerlegt 1,
    // and frees the tempo box.
    f.find<QCheckBox>(15006)->click();
    // Tempo is the box index plus one: index 2 gives 3, and the profile test's index 0 gives 1.
    f.find<QComboBox>(15007)->setCurrentIndex(2);
    EXPECT_EQ(t.Tempo, 3);
    f.find<QCheckBox>(15009)->click();
    EXPECT_EQ(t.Sounding, 0);
    // A slider value of 3 is raised to 10 in the record.
    f.find<QSlider>(15012)->setValue(3);
    EXPECT_EQ(t.Volume, 10) << "the volume stops at 10";
    f.find<QSlider>(15012)->setValue(90);
    EXPECT_EQ(f.find<QLabel>(15013)->text(), "90");
    // On the chord tab the list has no own-instrument item, so index 40 is instrument 40.
    f.find<QComboBox>(15015)->setCurrentIndex(40);
    EXPECT_EQ(t.Instrument, 40);

    // The reopened project shares the fixture's pipeline, shell and pages.
    Project reopened(Neighbours{&f.pipeline, nullptr, &f.shell, &f.pages});
    ASSERT_NO_FATAL_FAILURE(f.saveAndReopen(reopened));
    const scorecore::CEinstimmung& r = reopened.entries[0].tuneUp;
    EXPECT_EQ(r.Type, 2);
    EXPECT_EQ(r.ChordGrundton, 7);
    EXPECT_EQ(r.ChordOctave, 3);
    EXPECT_EQ(r.ChordDurMoll, 0);
    // 12500 comes from the last spin value, 125.
    EXPECT_EQ(r.Duration, 12500);
    EXPECT_EQ(r.Zerlegt, 1);
    EXPECT_EQ(r.Tempo, 3);
    EXPECT_EQ(r.Sounding, 0);
    EXPECT_EQ(r.Volume, 90);
    EXPECT_EQ(r.Instrument, 40);
}

TEST(TuneUpPage, FirstNotesTakeTheChosenVoicesAndTheirOwnInstruments) {
    EinFixture f;
    f.addEntry();
    scorecore::CEinstimmung& t = f.project.entries[0].tuneUp;
    // Type 1 is set before opening so the page opens on the first notes tab, index 0.
    t.Type = 1;
    t.Instrument = 5;
    f.open();
    auto* instruments = f.find<QComboBox>(15015);
    // The first item stands for the voices' own instrument and is followed by 128 instruments, so
    // instrument 5 sits at index 6.
    EXPECT_EQ(instruments->count(), 129);
    EXPECT_EQ(instruments->itemText(0), QString::fromStdString(f.language.string(415)));
    EXPECT_EQ(instruments->currentIndex(), 6) << "after the own-instrument item";
    EXPECT_EQ(f.find<QTabWidget>(15016)->currentIndex(), 0);
    ASSERT_GE(f.voices()->model()->rowCount(), 2);
    EXPECT_EQ(f.voices()->model()->index(0, 0).data().toString().left(3), "1: ");

    // With one voice chosen, voices holds just row 1 and Zerlegt stays 0.
    f.chooseVoices({1});
    EXPECT_EQ(t.voices, std::vector<std::int32_t>{1}) << "stave 1, voice 0";
    EXPECT_EQ(t.Zerlegt, 0);
    EXPECT_FALSE(f.enabled(15006)) << "one voice has nothing to break up";
    f.chooseVoices({0, 1});
    EXPECT_EQ(t.voices, (std::vector<std::int32_t>{0, 1}));
    EXPECT_TRUE(f.enabled(15006));
    EXPECT_FALSE(f.enabled(1302)) << "the order counts only for broken notes";
    f.find<QCheckBox>(15006)->click();
    EXPECT_TRUE(f.enabled(1302));
    f.find<QRadioButton>(1302)->click();
    EXPECT_EQ(t.FirstNotesFromTop, 1);
    // Index 0, the own instrument, is stored as -1.
    instruments->setCurrentIndex(0);
    EXPECT_EQ(t.Instrument, -1);

    // Showing the values again selects the record's voices, and changes none.
    stpNotifyPartChanged(f.page(), 0);
    EXPECT_EQ(f.voices()->selectionModel()->selectedRows().size(), 2);
    EXPECT_EQ(t.voices, (std::vector<std::int32_t>{0, 1}));

    // The chord tab: no own instrument; the first notes tab again lists it.
    f.find<QTabWidget>(15016)->setCurrentIndex(1);
    EXPECT_EQ(t.Type, 2);
    EXPECT_EQ(t.Instrument, 0);
    EXPECT_EQ(instruments->count(), 128);
    f.find<QTabWidget>(15016)->setCurrentIndex(0);
    EXPECT_EQ(t.Type, 1);
    EXPECT_EQ(instruments->currentIndex(), 1);
}

TEST(TuneUpPage, FirstNotesWithoutAVoiceLeaveTheStepUnfinished) {
    struct Case {
        std::vector<std::pair<int, int>> entries;  // kind, voices chosen
        // Each case lists its entries as a tune-up kind and a count of chosen voices. It then
        // gives the expected state, string id, and the first entry left pending, or -1 for none.
        int state, stringId, pendingEntry;
    } cases[] = {
        {{{2, 0}, {0, 0}, {1, 1}}, 0, 0, -1},
        {{{2, 0}, {1, 0}, {1, 0}}, -1, 416, 1},
        {{{1, 0}}, -1, 416, 0},
        {{}, 0, 0, -1},
    };
    for (const Case& c : cases) {
        testing::StepFixture f;
        for (auto [kind, voices] : c.entries) {
            ProjectEntry& entry = f.addEntry(EntryKind::Midi, {2});
            entry.tuneUp.Type = kind;
            for (int v = 0; v < voices; ++v) scorecore::einAddVoice(entry.tuneUp, v << 16);
            // Every entry starts pending so the test sees which ones the status clears.
            entry.pending[kStepEin] = 1;
        }
        StepPage& page = f.page(kStepEin);
        page.pending = true;
        StepStatus status;
        page.getStatus(page, f.project, status);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.stringId, c.stringId);
        EXPECT_EQ(page.pending, c.state != 0);
        for (int i = 0; i < static_cast<int>(c.entries.size()); ++i) {
            // An entry should stay pending if it is the first one lacking a voice or comes after
            // it. With no such entry, all are cleared.
            const int expected = i == c.pendingEntry || (c.pendingEntry >= 0 && i > c.pendingEntry) ? 1 : 0;
            EXPECT_EQ(f.project.entries[static_cast<std::size_t>(i)].pending[kStepEin], expected) << i;
        }
    }
}

TEST(TuneUpPage, ThePreviewPlaysTheChordIntoTheOutputAndEndsByItself) {
    EinFixture f;
    f.addEntry();
    scorecore::CEinstimmung& t = f.project.entries[0].tuneUp;
    t.Type = 2;
    t.Zerlegt = 0;
    t.Duration = 300;
    t.ChordGrundton = 2;  // D minor in octave 5
    t.ChordDurMoll = 0;
    t.ChordOctave = 5;
    f.project.playFeatures |= 0x8000;  // the tune-up step is reached: tune-ups play
    f.open();
    StepPage& page = f.page();
    // kCmdToggle starts the preview.
    page.onCommand(page, kCmdToggle, nullptr, 0);
    auto* data = stpData<PreviewData>(page);
    ASSERT_NE(data->preview, nullptr);
    EXPECT_FALSE(f.host.fileListsEnabled);
    EXPECT_FALSE(f.enabled(15000)) << "nothing changes while it sounds";
    qvp3ui::testing::saveScreenshot(*f.window, "step_ein_preview");
    // Waits at most 300 rounds of 10 ms, three seconds, for the 300 ms chord to end.
    for (int i = 0; i < 300 && data->preview; ++i) qvp3ui::testing::processEventsFor(10);
    EXPECT_EQ(data->preview, nullptr) << "the end of the tune-up frees the preview";
    EXPECT_TRUE(f.host.fileListsEnabled);
    EXPECT_TRUE(f.enabled(15000));
    std::set<int> keys;
    // A note-on counts only with a non-zero velocity. The low byte of packed is the status, the
    // next byte the key and the third the velocity.
    for (const auto& m : f.host.captured.messages()) {
        if ((m.packed & 0xF0) == 0x90 && ((m.packed >> 16) & 0x7F) != 0) keys.insert((m.packed >> 8) & 0x7F);
    }
    // D minor in octave 5 sounds keys 62, 65 and 69.
    EXPECT_EQ(keys, (std::set<int>{62, 65, 69}));

    // Stopped by hand, a later report of its end starts nothing and stops nothing.
    t.Duration = 5000;
    page.onToggle(page);
    ASSERT_NE(data->preview, nullptr);
    page.onToggle(page);
    EXPECT_EQ(data->preview, nullptr);
    // Events run after the stop so any late end report is handled, and it must leave the preview
    // unset.
    qvp3ui::testing::processEventsFor(50);
    EXPECT_EQ(data->preview, nullptr);

    // With the output failing to open, the page shows a single warning box and adds nothing to
    // f.warnings.
    f.host.previewOutputs = false;
    page.onToggle(page);
    EXPECT_TRUE(f.warnings.empty());
    EXPECT_EQ(f.shell.boxes, (std::vector<std::pair<int, std::string>>{{kBoxWarning, "S60420"}}))
        << "the output that did not open is told";
}

TEST(TuneUpPage, AProfileGivesAnotherEntryTheSameSettings) {
    EinFixture f;
    f.addEntry();
    f.addEntry();
    f.open();
    f.find<QCheckBox>(15000)->click();
    f.find<QComboBox>(1305)->setCurrentIndex(9);
    f.find<QRadioButton>(1309)->click();
    f.find<QSlider>(15012)->setValue(64);
    f.find<QComboBox>(15007)->setCurrentIndex(0);

    // Copies entry 0's settings to entry 1 through a profile; the page then shows entry 1's copied
    // values.
    f.copyByProfile(1);
    const scorecore::CEinstimmung& b = f.project.entries[1].tuneUp;
    EXPECT_EQ(b.Type, 2);
    EXPECT_EQ(b.ChordGrundton, 9);
    EXPECT_EQ(b.ChordDurMoll, 0);
    EXPECT_EQ(b.Volume, 64);
    EXPECT_EQ(b.Tempo, 1);
    EXPECT_TRUE(f.find<QCheckBox>(15000)->isChecked());
    EXPECT_EQ(f.find<QComboBox>(1305)->currentIndex(), 9);
    EXPECT_TRUE(f.find<QRadioButton>(1309)->isChecked());
    EXPECT_EQ(f.find<QLabel>(15013)->text(), "64");
    EXPECT_EQ(f.find<QComboBox>(15007)->currentIndex(), 0);
}

TEST(TuneUpPage, Screenshots) {
    EinFixture f;
    f.addEntry();
    scorecore::CEinstimmung& t = f.project.entries[0].tuneUp;
    t.Type = 1;
    scorecore::einAddVoice(t, 0);
    scorecore::einAddVoice(t, 1);
    testing::PageWindow& window = f.open();
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(window, "step_ein_first_notes").empty());
    f.find<QTabWidget>(15016)->setCurrentIndex(1);
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(window, "step_ein_chord").empty());
}

}  // namespace
}  // namespace qvp3
