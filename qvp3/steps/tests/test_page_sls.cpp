/*
 * Tests the staves page by driving its tree as a user would and checking the project it edits. The
 * fixture project holds two scores and one MIDI file. Each test shows the page for one entry, then
 * sets check states or item text on the tree's QStandardItemModel. It then checks the entry's
 * staff and voice states, voice records, track names and the project's dirty mask. The tree is
 * read only after the first show, because the rows come from the entry that was shown.
 */
#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QTreeView>

#include "../src/pages/page_sls.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "voice_page_support.h"

namespace qvp3 {
namespace {

using scorecore::kStateOff;
using scorecore::kStateOn;
using testing::VoicePageFixture;

// A score whose third staff has no voices (a staff of text only).
testing::ShapePipeline::Shape scoreWithEmptyStaff() {
    // Voice counts per staff: two for Soprano, one for Alto, none for Text and one for Organ, so
    // each kind of staff row is covered.
    return {EntryKind::TvrXml, {2, 1, 0, 1}, {"Soprano", "Alto", "Text", "Organ"}, {}};
}

// Entries are added in this order, so index 0 is a score, 1 the MIDI file and 2 a second score of
// the same shape; show() and entry() take these indexes.
struct SlsPage {
    SlsPage() {
        f.add("choir.tvrx", scoreWithEmptyStaff());
        f.add("band.mid", testing::bandMidi());
        f.add("choir2.tvrx", scoreWithEmptyStaff());
    }
    // These accessors dereference without checks: the tree must exist and its model must be a
    // QStandardItemModel. Row 0 is the file's item, its children are staves, and a staff's
    // children are its voices.
    QTreeView& tree() { return *qvp3ui::findControl<QTreeView>(frame, kSlsTree); }
    QStandardItemModel& model() { return *qobject_cast<QStandardItemModel*>(tree().model()); }
    QStandardItem& root() { return *model().item(0); }
    QStandardItem& stave(int s) { return *root().child(s); }
    ProjectEntry& entry(int i) { return f.project.entries[static_cast<std::size_t>(i)]; }
    // Setting the state stands in for a click on the box; the page reacts to the model's change.
    static void check(QStandardItem& item, bool on) { item.setCheckState(on ? Qt::Checked : Qt::Unchecked); }
    static bool checked(QStandardItem& item) { return item.checkState() == Qt::Checked; }

    // Members are built in declaration order, so the fixture and its page exist before the window
    // that hosts the page.
    VoicePageFixture f;
    testing::PageWindow frame{f.page(kStepSls), QSize(900, 620), testing::PageWindow::Messages::None};
};

TEST(StavesPage, TheTreeShowsTheFileItsStavesAndTheirVoices) {
    SlsPage t;
    t.f.show(kStepSls, 0);
    EXPECT_EQ(t.root().text(), "Score");
    ASSERT_EQ(t.root().rowCount(), 4);
    EXPECT_EQ(t.stave(0).text(), "Soprano");
    ASSERT_EQ(t.stave(0).rowCount(), 2);
    EXPECT_EQ(t.stave(0).child(1)->text(), "Voice 2");
    EXPECT_EQ(t.stave(1).rowCount(), 0) << "one voice: no voice items";
    EXPECT_EQ(t.stave(2).text(), "Text (no voices)");
    EXPECT_FALSE(SlsPage::checked(t.stave(2)));
    EXPECT_TRUE(SlsPage::checked(t.stave(3)));
    EXPECT_FALSE(t.root().isEditable()) << "the file's item is never renamed";
    EXPECT_FALSE(t.stave(0).isEditable()) << "a score's staves keep their names";

    // For the MIDI file the rows start at track 1, so row 2 shows the third track name.
    t.f.show(kStepSls, 1);
    EXPECT_EQ(t.root().text(), "Tracks");
    EXPECT_EQ(t.stave(2).text(), "Drums");
    EXPECT_TRUE(t.stave(2).isEditable());
}

TEST(StavesPage, MarksSwitchStavesAndVoices) {
    SlsPage t;
    t.f.show(kStepSls, 0);
    // Clearing the mask first means any bit seen afterwards comes from the clicks below; 1u <<
    // kStepSls is this step's bit.
    t.f.project.dirty = 0;
    ProjectEntry& e = t.entry(0);

    // The only voice of a staff off: the staff goes off.
    SlsPage::check(t.stave(1), false);
    EXPECT_EQ(e.states.getStaffOnOff(1), kStateOff);
    EXPECT_EQ(e.states.getVoiceOnOff(1, 0), kStateOff);
    EXPECT_TRUE(e.voiceRecord(1, 0)->muted());
    EXPECT_EQ(t.f.project.dirty, 1u << kStepSls);

    // A staff of several voices off: its voices follow.
    SlsPage::check(t.stave(0), false);
    EXPECT_EQ(e.states.getStaffOnOff(0), kStateOff);
    EXPECT_FALSE(SlsPage::checked(*t.stave(0).child(0)));
    EXPECT_TRUE(e.voiceRecord(0, 1)->muted());

    // One voice of that staff on again: the staff plays that voice only.
    SlsPage::check(*t.stave(0).child(1), true);
    EXPECT_EQ(e.states.getStaffOnOff(0), kStateOn);
    EXPECT_TRUE(SlsPage::checked(t.stave(0)));
    EXPECT_EQ(e.states.getVoiceOnOff(0, 1), kStateOn);
    EXPECT_EQ(e.states.getVoiceOnOff(0, 0), kStateOff) << "the voice left off stays off";
    EXPECT_FALSE(e.voiceRecord(0, 1)->muted());

    // A staff without voices takes no mark.
    SlsPage::check(t.stave(2), true);
    EXPECT_FALSE(SlsPage::checked(t.stave(2)));
    EXPECT_EQ(e.states.getStaffOnOff(2), kStateOff);

    // A change back and forth ends where it began: no edit.
    t.f.project.dirty = 0;
    SlsPage::check(t.stave(2), false);
    EXPECT_EQ(t.f.project.dirty, 0u);
}

TEST(StavesPage, TheFilesMarkSwitchesEverythingAndTheStepThenReportsIt) {
    SlsPage t;
    t.f.show(kStepSls, 0);
    t.f.project.dirty = 0;
    // The file's mark switches every staff at once. With none left on, the status below is state
    // -1 and is shown.
    SlsPage::check(t.root(), false);
    EXPECT_FALSE(cnvEntryAnyStaveOn(t.entry(0)));
    for (int s = 0; s < 4; ++s) EXPECT_FALSE(SlsPage::checked(t.stave(s))) << s;
    EXPECT_EQ(t.f.project.dirty, 1u << kStepSls);
    StepStatus status;
    t.f.page(kStepSls).getStatus(t.f.page(kStepSls), t.f.project, status);
    EXPECT_EQ(status.state, -1);
    EXPECT_EQ(status.show, 1);

    // Checking the file's mark again turns on every voice, including the second voice of staff 0.
    SlsPage::check(t.root(), true);
    EXPECT_TRUE(t.entry(0).states.isVoiceOn(0, 1));
    EXPECT_TRUE(t.entry(0).states.isStaffOn(3));
    SlsPage::check(t.stave(0), false);
    SlsPage::check(t.stave(1), false);
    SlsPage::check(t.stave(3), false);
    // Staff 2 can never be on, so turning off staves 0, 1 and 3 leaves no staff on. The file's
    // mark is checked only while some staff is on.
    EXPECT_FALSE(SlsPage::checked(t.root())) << "the file's mark follows its staves";
    SlsPage::check(t.stave(3), true);
    EXPECT_TRUE(SlsPage::checked(t.root()));
}

TEST(StavesPage, TracksOfAMidiFileAreRenamedInPlace) {
    SlsPage t;
    t.f.show(kStepSls, 1);
    t.f.project.dirty = 0;
    // Row 0 is track 1, so the new name lands in trackNames[1].
    t.stave(0).setText("Grand piano");
    EXPECT_EQ(t.entry(1).trackNames[1], "Grand piano");
    EXPECT_EQ(t.f.project.dirty, 1u << kStepSls);
    // A name that is blank once trimmed is refused, and the row's text is restored from the stored
    // name.
    t.stave(1).setText("  ");
    EXPECT_EQ(t.entry(1).trackNames[2], "Bass") << "an empty name is refused";
    EXPECT_EQ(t.stave(1).text(), "Bass");

    // A name typed with spaces is kept without them, and the row shows it
    // so: the next click on its box switches the track, as any click does.
    t.stave(0).setText("  Upright piano ");
    EXPECT_EQ(t.entry(1).trackNames[1], "Upright piano");
    EXPECT_EQ(t.stave(0).text(), "Upright piano");
    ASSERT_TRUE(t.entry(1).states.isStaffOn(0));
    SlsPage::check(t.stave(0), false);
    EXPECT_FALSE(t.entry(1).states.isStaffOn(0)) << "the click switched the track off";
    EXPECT_EQ(t.entry(1).trackNames[1], "Upright piano");
}

// A track without notes (words, markers) is a track of the file like any
// other: it takes a new name too, and keeps its note that it has no voices.
TEST(StavesPage, AMidiTrackWithoutVoicesIsRenamedToo) {
    SlsPage t;
    t.f.add("song.mid", testing::ShapePipeline::Shape{EntryKind::Midi, {1, 0}, {"Melody", "Words"}, {}});
    t.f.show(kStepSls, 3);
    ASSERT_EQ(t.stave(1).text(), "Words (no voices)");
    ASSERT_TRUE(t.stave(1).isEditable());
    // The "(no voices)" suffix is stripped before the name is stored and added again for display,
    // whether or not the typed text carried it.
    t.stave(1).setText("Lyrics (no voices)");
    EXPECT_EQ(t.entry(3).trackNames[2], "Lyrics");
    EXPECT_EQ(t.stave(1).text(), "Lyrics (no voices)");
    t.stave(1).setText("Verses");
    EXPECT_EQ(t.entry(3).trackNames[2], "Verses");
    EXPECT_EQ(t.stave(1).text(), "Verses (no voices)");
}

TEST(StavesPage, TheSettingsReachTheProjectFileAndTravelByProfile) {
    SlsPage t;
    t.f.show(kStepSls, 0);
    SlsPage::check(*t.stave(0).child(0), false);
    SlsPage::check(t.stave(3), false);

    // The state is written out and read back, so the page's settings go through the project file
    // and not just memory.
    const auto reopened = t.f.saveAndReopen();
    const ProjectEntry& again = reopened->entries[0];
    EXPECT_EQ(again.states.getVoiceOnOff(0, 0), kStateOff);
    EXPECT_EQ(again.states.getVoiceOnOff(0, 1), kStateOn);
    EXPECT_EQ(again.states.getStaffOnOff(3), kStateOff);
    EXPECT_EQ(again.states.getStaffOnOff(1), kStateOn);

    // The page's settings are carried from entry 0 to entry 2. Both have the same shape, so the
    // same staves and voices end up marked.
    ASSERT_TRUE(t.f.profileFromTo(t.f.page(kStepSls), t.entry(0), t.entry(2)));
    t.f.show(kStepSls, 2);
    EXPECT_FALSE(SlsPage::checked(*t.stave(0).child(0)));
    EXPECT_TRUE(SlsPage::checked(*t.stave(0).child(1)));
    EXPECT_FALSE(SlsPage::checked(t.stave(3)));
    EXPECT_TRUE(SlsPage::checked(t.stave(1)));
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(t.frame, "page_sls_score").empty());
    t.f.show(kStepSls, 1);
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(t.frame, "page_sls_midi").empty());
}

TEST(StavesPage, TheSampleProjectsMidiFileShowsItsTracks) {
    testing::SampleMidiFixture f;
    ASSERT_EQ(f.opened, 0);
    testing::PageWindow frame(f.page(kStepSls), QSize(900, 620), testing::PageWindow::Messages::None);
    f.show(kStepSls);
    auto& model = *qobject_cast<QStandardItemModel*>(qvp3ui::findControl<QTreeView>(frame, kSlsTree)->model());
    const ProjectEntry& entry = f.project.entries[0];
    // As in the fixture's MIDI file, track 0 has no row, so a file with trackCount tracks shows
    // trackCount - 1 rows.
    ASSERT_EQ(model.item(0)->rowCount(), entry.trackCount - 1);
    EXPECT_EQ(model.item(0)->child(0)->text().toStdString(), entry.trackNames[1]);
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(frame, "page_sls_sample_midi").empty());
}

}  // namespace
}  // namespace qvp3
