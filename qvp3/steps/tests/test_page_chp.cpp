/*
 * Exercises the channel page over a fixture holding a quartet score and a band's MIDI file, with
 * the page in a window that passes no messages on. Each test picks rows in the voice list and
 * drives the channel and instrument combos as a user would, by setting an index and emitting
 * `activated`. It then checks the entry's voice records, the list cells, the MIDI messages sent to
 * a playing file, the engine's voices for a playing score, the project file and profiles.
 * `ChpPage` replaces the shift query and the message-box responder for its lifetime and restores
 * both when destroyed.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QItemSelectionModel>
#include <QTableView>

#include "../src/pages/page_chp.h"
#include "platform/midi_out.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "voice_page_support.h"
#include "vol_page_fixture.h"

namespace qvp3 {
namespace {

using testing::VoicePageFixture;

// The page over a quartet score (entry 0) and a band's MIDI file (entry 1).
struct ChpPage {
    // Entry 0 is the quartet score and entry 1 the band's MIDI file, in the order added. The shift
    // hook reads `shift`, so a test can hold shift by setting the field. The box responder records
    // each box's string id and answers OK, so a warning neither blocks the test nor goes unseen.
    ChpPage() {
        f.add("quartet.tvrx", testing::quartetScore());
        f.add("band.mid", testing::bandMidi());
        stpChpShiftHeld = [this] { return shift; };
        qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& box) {
            warnings.push_back(box.stringId);
            return kIdOk;
        });
    }
    // The defaults go back so later tests get neither this fixture's shift flag nor its responder,
    // both of which point into a destroyed object.
    ~ChpPage() {
        qvp3ui::setBoxResponder({});
        stpChpShiftHeld = [] { return false; };
    }
    QComboBox& channel() { return *qvp3ui::findControl<QComboBox>(frame, kChpChannelCombo); }
    QComboBox& instrument() { return *qvp3ui::findControl<QComboBox>(frame, kChpInstrumentCombo); }
    QTableView& list() { return *qvp3ui::findControl<QTableView>(frame, kChpVoiceList); }
    QString cell(int row, int column) { return list().model()->index(row, column).data().toString(); }
    // Old rows are cleared first, then each row is added whole, so the selection is exactly the
    // listed rows.
    void select(std::initializer_list<int> rows) {
        list().clearSelection();
        for (int row : rows) {
            list().selectionModel()->select(list().model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // The user picks an item of a list.
    void choose(QComboBox& combo, int index) {
        // `setCurrentIndex` alone does not emit `activated`, which Qt sends only for user picks,
        // so the signal is emitted by hand for the page to react.
        combo.setCurrentIndex(index);
        emit combo.activated(index);
    }
    ProjectEntry& entry(int i) { return f.project.entries[static_cast<std::size_t>(i)]; }

    VoicePageFixture f;
    // Declared after `f` because members are built in declaration order and the window takes `f`'s
    // page.
    testing::PageWindow frame{f.page(kStepChp), QSize(900, 620), testing::PageWindow::Messages::None};
    bool shift = false;
    std::vector<int> warnings;
};

TEST(ChannelPage, ListsEveryVoiceWithItsChannelAndInstrument) {
    ChpPage t;
    // Rows run staff by staff: rows 0 and 1 are staff 1's two voices, row 2 is staff 2, row 4 the
    // cello on staff 4, row 5 the drum staff. Channels show one-based, so stored channel 1 reads
    // "2".
    t.f.show(kStepChp, 0);
    ASSERT_EQ(t.list().model()->rowCount(), 6) << "two voices of the first staff, one of each other";
    EXPECT_EQ(t.list().model()->headerData(0, Qt::Horizontal).toString(), "Staff / voice");
    EXPECT_EQ(t.cell(0, 0), "1: Violin I/1");
    EXPECT_EQ(t.cell(1, 0), "1: Violin I/2");
    EXPECT_EQ(t.cell(4, 0), "4: Cello/1");
    EXPECT_EQ(t.cell(2, 1), "2");
    EXPECT_EQ(t.cell(0, 2), "Violin");
    EXPECT_EQ(t.cell(5, 1), "10");
    EXPECT_EQ(t.cell(5, 2), "Percussion");
    EXPECT_EQ(t.channel().currentText(), "1") << "the first row is chosen";
    // The instrument combo shows programs one-based: stored program 40 appears as "41: Violin".
    EXPECT_EQ(t.instrument().currentText(), "41: Violin");

    t.f.show(kStepChp, 1);
    ASSERT_EQ(t.list().model()->rowCount(), 3);
    EXPECT_EQ(t.list().model()->headerData(0, Qt::Horizontal).toString(), "Track");
    EXPECT_EQ(t.cell(1, 0), "2: Bass") << "a track's row has no voice number";
}

TEST(ChannelPage, ChangesReachTheChosenRowsOrEveryRowWithShift) {
    ChpPage t;
    t.f.show(kStepChp, 0);
    t.f.project.dirty = 0;
    t.select({2});
    // Row 2 is staff index 1, voice 0; index 73 is stored as program 73 both in the page's record
    // and in the instrument's `UserProgram`.
    t.choose(t.instrument(), 73);  // flute
    EXPECT_EQ(stpChpVoiceProgram(t.entry(0), 1, 0), 73);
    EXPECT_EQ(t.entry(0).voiceInstrument(1, 0)->UserProgram, 73);
    EXPECT_EQ(t.cell(2, 2), "Flute");
    EXPECT_EQ(stpChpVoiceProgram(t.entry(0), 2, 0), 42) << "a row not chosen keeps its sound";
    // Only the channel page's dirty bit is set, since `dirty` was cleared before the change.
    EXPECT_EQ(t.f.project.dirty, 1u << kStepChp);

    t.select({0, 1});
    // Index 3 is stored as channel 3 on both selected voices and shown one-based as "4".
    t.choose(t.channel(), 3);
    EXPECT_EQ(stpChpVoiceChannel(t.entry(0), 0, 0), 3);
    EXPECT_EQ(stpChpVoiceChannel(t.entry(0), 0, 1), 3);
    EXPECT_EQ(t.cell(1, 1), "4");

    // Shift: every row, chosen or not; the drums keep their sounds.
    t.shift = true;
    // With shift held the change ignores the selection: staves 0 to 3 all take program 0, while
    // the drum staff keeps its percussion program, 128 plus key 35.
    t.choose(t.instrument(), 0);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(stpChpVoiceProgram(t.entry(0), s, 0), 0) << s;
    EXPECT_EQ(stpChpVoiceProgram(t.entry(0), 4, 0), 128 + 35);
    EXPECT_EQ(t.cell(5, 2), "Percussion");
}

TEST(ChannelPage, TheListsShowWhatTheChosenRowsShare) {
    ChpPage t;
    t.f.show(kStepChp, 0);
    t.select({0, 1});
    EXPECT_EQ(t.channel().currentIndex(), 0) << "both voices of the first staff are on channel 1";
    t.select({0, 2});
    // A combo shows an index only when every chosen row shares the value; otherwise it is -1 and
    // still enabled.
    EXPECT_EQ(t.channel().currentIndex(), -1) << "channels 1 and 2 differ";
    EXPECT_EQ(t.instrument().currentIndex(), -1);
    EXPECT_TRUE(t.channel().isEnabled());

    // A score's drum staff disables both combos, and so does an empty selection.
    t.select({5});
    EXPECT_FALSE(t.channel().isEnabled()) << "a score's drum staff keeps its channel and sounds";
    EXPECT_FALSE(t.instrument().isEnabled());
    t.list().clearSelection();
    EXPECT_FALSE(t.channel().isEnabled());

    // In the MIDI entry the channel stays editable for a channel-10 track; only the instrument
    // combo is disabled.
    t.f.show(kStepChp, 1);
    t.select({2});
    EXPECT_TRUE(t.channel().isEnabled());
    EXPECT_FALSE(t.instrument().isEnabled()) << "a MIDI voice on channel 10 plays drum keys";
}

TEST(ChannelPage, ChannelTenBelongsToPercussion) {
    ChpPage t;
    t.f.show(kStepChp, 0);
    t.f.project.dirty = 0;
    // Rows 2 and 5 mix a melodic staff with the drum staff. Choosing the percussion channel raises
    // one warning and changes nothing: the channel stays, `dirty` stays 0 and the combo goes back
    // to -1.
    t.select({2, 5});
    t.choose(t.channel(), kChpPercussionChannel);
    EXPECT_EQ(t.warnings, std::vector<int>{337});
    EXPECT_EQ(stpChpVoiceChannel(t.entry(0), 1, 0), 1) << "the melodic staff keeps its channel";
    EXPECT_EQ(t.f.project.dirty, 0u);
    EXPECT_EQ(t.channel().currentIndex(), -1) << "the list shows the rows again";

    // A MIDI track moved onto channel 10 becomes a drum track, and back.
    t.f.show(kStepChp, 1);
    // A MIDI track is turned into a drum track by the channel alone: it takes the percussion
    // program, and moved to index 4 (shown "5") it drops back to program 0.
    t.select({0});
    t.choose(t.channel(), kChpPercussionChannel);
    EXPECT_EQ(stpChpVoiceProgram(t.entry(1), 0, 0), kChpPercussionProgram);
    EXPECT_TRUE(t.entry(1).isPercussionStave(0));
    EXPECT_EQ(t.cell(0, 2), "Percussion");
    t.choose(t.channel(), 4);
    EXPECT_EQ(stpChpVoiceProgram(t.entry(1), 0, 0), 0);
    EXPECT_FALSE(t.entry(1).isPercussionStave(0));
    EXPECT_EQ(t.cell(0, 1), "5");
}

TEST(ChannelPage, APlayingMidiFileHearsTheChangeAtOnce) {
    ChpPage t;
    // Declared after `t`, so `out` is destroyed first; the player's pointer to it is cleared at
    // the end of the test for that reason.
    platform::CaptureMidiOut out;
    t.entry(1).entryState = kEntryPlaying;
    cnvEntryModel(t.entry(1)).player.midiOut = &out;
    t.f.show(kStepChp, 1);
    t.select({1});  // the bass, on channel 2
    // The instrument is chosen while the bass is still on channel 2, so its program change goes
    // there; index 32 is sent as data byte 32, shown one-based as program 33.
    t.choose(t.instrument(), 32);
    // Moving to channel 6 resends the voice's volume (controller 7), panorama (controller 10) and
    // program on the new channel, in that order.
    t.choose(t.channel(), 5);
    std::vector<std::uint32_t> sent;
    for (const auto& message : out.messages()) sent.push_back(message.packed);
    const VoicePlayRecord& bass = *t.entry(1).voiceRecord(1, 0);
    EXPECT_EQ(sent, (std::vector<std::uint32_t>{
                        0x20C1u,                                                  // program 33 on channel 2
                        0xB5u | 7u << 8 | static_cast<std::uint32_t>(bass.volume) << 16,  // then on channel 6:
                        0xB5u | 10u << 8 | static_cast<std::uint32_t>(bass.panorama) << 16,
                        0x20C5u}));
    // Moved to the drum channel the voice plays its drums: the volume and
    // panorama go there, and no program change picks another drum kit.
    out.clear();
    // On channel 10 only volume and panorama follow; no program change is sent there.
    t.choose(t.channel(), kChpPercussionChannel);
    sent.clear();
    for (const auto& message : out.messages()) sent.push_back(message.packed);
    EXPECT_EQ(sent, (std::vector<std::uint32_t>{0xB9u | 7u << 8 | static_cast<std::uint32_t>(bass.volume) << 16,
                                                0xB9u | 10u << 8 | static_cast<std::uint32_t>(bass.panorama) << 16}));
    cnvEntryModel(t.entry(1)).player.midiOut = nullptr;
}

TEST(ChannelPage, APlayingScoreTakesTheNewSoundAndChannelInTheEngine) {
    testing::PlayingScoreStudio s;
    // Both play features are set so the engine applies chosen sounds and chosen channels while
    // playing.
    s.project().playFeatures = kPlayChosenSounds | kPlayChannels;
    QWidget& window = s.show(kStepChp);
    auto& channel = *qvp3ui::findControl<QComboBox>(window, kChpChannelCombo);
    auto& instrument = *qvp3ui::findControl<QComboBox>(window, kChpInstrumentCombo);
    ASSERT_FALSE(s.current().isPercussionStave(0));
    const auto choose = [](QComboBox& combo, int index) {
        combo.setCurrentIndex(index);
        emit combo.activated(index);
    };

    // Playback has to be running before the choices, so the test checks that the change reaches a
    // live engine voice, not just the stored record.
    ASSERT_EQ(s.transport.plyStart(s.current()), 0);
    choose(instrument, 73);  // the first row, the first staff's voice, is chosen
    choose(channel, 4);
    EXPECT_EQ(s.engineVoice(0, 0).sound, 73);
    EXPECT_EQ(s.engineVoice(0, 0).channel, 4);
    EXPECT_EQ(stpChpVoiceProgram(s.current(), 0, 0), 73);
}

TEST(ChannelPage, CountsFromADamagedProjectFileNeverReachPastTheEntrysVoices) {
    ChpPage t;
    // The page bounds the stave count by the staves the entry actually has, so 40 still yields six
    // rows.
    t.entry(0).staveCount = 40;
    t.f.show(kStepChp, 0);
    EXPECT_EQ(t.list().model()->rowCount(), 6) << "only the staves the entry has";

    // A first staff said to hold nine voices pushes the later staves past
    // the voice records: only voices with records are listed and changed.
    t.entry(0).voiceCounts[0] = 9;
    t.f.show(kStepChp, 0);
    EXPECT_EQ(t.list().model()->rowCount(), 2);
    t.shift = true;
    // Shift applies the channel to every listed row; `voices[2]` lies outside the list and keeps
    // its channel.
    t.choose(t.channel(), 6);
    EXPECT_EQ(t.entry(0).voices[0].channel(), 6);
    EXPECT_EQ(t.entry(0).voices[1].channel(), 6);
    EXPECT_EQ(t.entry(0).voices[2].channel(), 1) << "a record the list does not show is untouched";
}

TEST(ChannelPage, TheSettingsReachTheProjectFileAndTravelByProfile) {
    ChpPage t;
    // The third entry, index 2, is a second copy of the quartet and serves as the profile's
    // target.
    t.f.add("quartet2.tvrx", testing::quartetScore());
    t.f.show(kStepChp, 0);
    // Row 4 is the cello, staff index 3, voice 0; the checks below read it by that staff index.
    t.select({4});
    t.choose(t.instrument(), 70);  // bassoon for the cello
    t.choose(t.channel(), 11);

    const auto reopened = t.f.saveAndReopen();
    EXPECT_EQ(stpChpVoiceProgram(reopened->entries[0], 3, 0), 70);
    EXPECT_EQ(stpChpVoiceChannel(reopened->entries[0], 3, 0), 11);
    // Staff index 2 was not changed and still has its own program after the round trip.
    EXPECT_EQ(stpChpVoiceProgram(reopened->entries[0], 2, 0), 42);

    // Copying the profile from entry 0 to entry 2 must carry the cello's program and channel,
    // which the page then shows for row 4.
    ASSERT_TRUE(t.f.profileFromTo(t.f.page(kStepChp), t.entry(0), t.entry(2)));
    t.f.show(kStepChp, 2);
    t.select({4});
    EXPECT_EQ(t.instrument().currentIndex(), 70);
    EXPECT_EQ(t.channel().currentIndex(), 11);
    EXPECT_EQ(t.cell(4, 2), "Bassoon");
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(t.frame, "page_chp_score").empty());
    t.f.show(kStepChp, 1);
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(t.frame, "page_chp_midi").empty());
}

TEST(ChannelPage, TheSampleProjectsMidiFileListsItsTracks) {
    testing::SampleMidiFixture f;
    // Zero means the sample project opened without error.
    ASSERT_EQ(f.opened, 0);
    testing::PageWindow frame(f.page(kStepChp), QSize(900, 620), testing::PageWindow::Messages::None);
    f.show(kStepChp);
    auto& list = *qvp3ui::findControl<QTableView>(frame, kChpVoiceList);
    const ProjectEntry& entry = f.project.entries[0];
    ASSERT_EQ(list.model()->rowCount(), cnvEntryVoiceCount(entry));
    for (int row = 0; row < list.model()->rowCount(); ++row) {
        // Column 1 shows each track's stored channel plus one, so the list and the entry agree row
        // for row.
        EXPECT_EQ(list.model()->index(row, 1).data().toInt(), stpChpVoiceChannel(entry, row, 0) + 1) << row;
    }
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(frame, "page_chp_sample_midi").empty());
}

}  // namespace
}  // namespace qvp3
