/*
 * Tests the volume and panorama pages, which list the current entry's visible voices in a table
 * whose rows each carry a slider. Moving a slider writes the voice record's byte, updates the
 * row's text and marks the project changed. While the entry plays, the move also reaches the MIDI
 * output as controller messages, or the engine's voice values for a score. Selected rows, or every
 * row while Shift is held, move together, and the settings travel through project files and
 * profiles. The helpers find a page's list, a row's slider and a cell's text, and replace the
 * pages' Shift query with a switchable one.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSlider>
#include <QTableView>

#include <chrono>
#include <thread>

#include "../../pipeline/tests/smf_bytes.h"
#include "platform/files.h"
#include "platform/midi_out.h"
#include "platform_testing/file_bytes.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui_testing.h"
#include "../src/pages/vol_pan_grid.h"
#include "../src/pages/vol_profile_slots.h"
#include "vol_page_fixture.h"

namespace qvp3 {
namespace {

using testing::PageStudio;
using testing::PipelineProject;

// Both pages use this lookup; the step picks the object name of the panorama list or of the volume
// list, and a missing list is reported as a test failure.
QTableView& listOf(QWidget& window, int step) {
    QTableView* list = qvp3ui::findControl<QTableView>(window, step == kStepPan ? kPanList : kVolList);
    EXPECT_NE(list, nullptr);
    return *list;
}

// A row's slider is an index widget in the slider column; the cast yields null for a row without
// one.
QSlider* sliderOf(QTableView& list, int row) {
    return qobject_cast<QSlider*>(list.indexWidget(list.model()->index(row, VolPanModel::kSliderColumn)));
}

QString cell(QTableView& list, int row, int column) { return list.model()->index(row, column).data().toString(); }

// Moves a slider as the user does: the slider reports to the page itself.
void moveSlider(QSlider& slider, int position) { slider.setValue(position); }

// Shift held or let go, as the pages ask for it.
bool gShift = false;
// The lambda captures nothing and reads the global, so one assignment serves every later press or
// release.
void holdShift(bool down) {
    gShift = down;
    stpShiftHeld = [] { return gShift; };
}

struct VolPanStudio : PageStudio {
    VolPanStudio() { EXPECT_EQ(files.open(testing::sampleMidiFile()), 0); }
};

// Both pages are checked in turn. Panorama is stored as a byte with 64 at the centre and shown
// signed on a slider running -64..63, so the stored 20 appears as 20 - 64 = -44. Volume shows its
// byte unchanged on a slider running 0..127.
TEST(VolumePanoramaPages, ListEveryVisibleVoiceWithItsValueAndASlider) {
    for (int step : {kStepVol, kStepPan}) {
        SCOPED_TRACE(std::string(stpCategoryCode(step)));
        VolPanStudio s;
        ProjectEntry& entry = s.current();
        ASSERT_GE(entry.voices.size(), 2u);
        entry.voices[0].volume = 90;
        entry.voices[0].panorama = 20;
        QWidget& window = s.show(step);
        QTableView& list = listOf(window, step);
        const int voices = static_cast<int>(entry.voices.size());
        ASSERT_EQ(list.model()->rowCount(), voices);
        EXPECT_EQ(cell(list, 0, 0).toStdString(), "1: " + cnvEntryStaveName(entry, 0));
        EXPECT_EQ(cell(list, 0, 1), step == kStepVol ? "90" : "-44");
        EXPECT_EQ(list.model()->headerData(0, Qt::Horizontal).toString(), "S321") << "a MIDI file lists tracks";
        EXPECT_EQ(list.model()->headerData(1, Qt::Horizontal).toString(), step == kStepVol ? "S339" : "S340");
        QSlider* first = sliderOf(list, 0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->value(), step == kStepVol ? 90 : -44);
        EXPECT_EQ(first->minimum(), step == kStepVol ? 0 : -64);
        EXPECT_EQ(first->maximum(), step == kStepVol ? 127 : 63);
        EXPECT_EQ(first->objectName(), "0") << "voice 0 of stave 0";
        EXPECT_EQ(sliderOf(list, 1)->objectName(), QString::number(1));
        EXPECT_TRUE(list.selectionModel()->isRowSelected(0, {}));

        // A hidden voice gets neither a row nor a slider.
        entry.states.setVoiceOnOff(0, 0, scorecore::kStateHidden);
        // Telling the page about the hidden voice rebuilds the rows: there is one row fewer, the
        // first slider now belongs to voice 1, and the former last row has no slider.
        s.page(step).onPartChanged(s.page(step), 0);
        ASSERT_EQ(list.model()->rowCount(), voices - 1);
        EXPECT_EQ(sliderOf(list, 0)->objectName(), "1");
        EXPECT_EQ(sliderOf(list, voices - 1), nullptr);
    }
}

TEST(VolumePanoramaPages, ASliderStoresItsValueInTheVoiceAndMarksTheProjectChanged) {
    // Panorama positions map to bytes by adding 64, so -64 becomes 0, 10 becomes 74 and 63 becomes
    // 127; volume stores the position itself.
    struct Case {
        int step;
        int position;
        int stored;      // the voice record's byte
        const char* shown;
    } cases[] = {
        {kStepVol, 0, 0, "0"},       {kStepVol, 127, 127, "127"}, {kStepVol, 64, 64, "64"},
        {kStepPan, -64, 0, "-64"},   {kStepPan, 10, 74, "10"},    {kStepPan, 63, 127, "63"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(stpCategoryCode(c.step)) + " " + std::to_string(c.position));
        VolPanStudio s;
        QTableView& list = listOf(s.show(c.step), c.step);
        // Starting from saved and clean lets the test see the move clear saved, set the step's bit
        // (1 << step) in dirty and refresh the commands.
        s.project().saved = 1;
        s.project().dirty = 0;
        moveSlider(*sliderOf(list, 1), c.position);
        const VoicePlayRecord& voice = s.current().voices[1];
        EXPECT_EQ(static_cast<std::uint8_t>(c.step == kStepVol ? voice.volume : voice.panorama), c.stored);
        EXPECT_EQ(cell(list, 1, 1), c.shown);
        EXPECT_EQ(s.project().saved, 0);
        EXPECT_NE(s.project().dirty & (1u << c.step), 0u);
        EXPECT_GE(s.host.commandRefreshes, 1);
    }
}

TEST(VolumePanoramaPages, SelectedRowsOrShiftMoveTheirSlidersTogether) {
    VolPanStudio s;
    QWidget& window = s.show(kStepVol);
    QTableView& list = listOf(window, kStepVol);
    const int rows = list.model()->rowCount();
    ASSERT_GE(rows, 2);
    for (int r = 0; r < rows; ++r) s.current().voices[static_cast<std::size_t>(r)].volume = 100;

    // Row 0 is selected; moving row 1's slider changes both.
    moveSlider(*sliderOf(list, 1), 30);
    EXPECT_EQ(s.current().voices[0].volume, 30);
    EXPECT_EQ(sliderOf(list, 0)->value(), 30);
    EXPECT_EQ(cell(list, 0, 1), "30");

    // Only the moved row while nothing else is selected.
    list.clearSelection();
    moveSlider(*sliderOf(list, 0), 50);
    EXPECT_EQ(s.current().voices[0].volume, 50);
    EXPECT_EQ(s.current().voices[1].volume, 30);

    // With Shift held every slider of the page follows.
    list.clearSelection();
    // Shift is read when the slider moves, so it is held only around that one call.
    holdShift(true);
    moveSlider(*sliderOf(list, 0), 10);
    holdShift(false);
    for (int r = 0; r < rows; ++r) {
        EXPECT_EQ(s.current().voices[static_cast<std::size_t>(r)].volume, 10) << r;
        EXPECT_EQ(sliderOf(list, r)->value(), 10) << r;
    }
}

// The slider is set to 12 with its signals blocked, so the page learns nothing until onHScroll is
// called. Codes 4, 6, 7 and 9 leave the voice and the saved flag alone, while code 8 takes the
// position 12 into the voice.
TEST(VolumePanoramaPages, PositionQueriesAndUnknownScrollCodesChangeNothing) {
    VolPanStudio s;
    QTableView& list = listOf(s.show(kStepVol), kStepVol);
    QSlider* slider = sliderOf(list, 0);
    s.project().saved = 1;
    {
        const QSignalBlocker quiet(slider);
        slider->setValue(12);
    }
    const int before = s.current().voices[0].volume;
    for (int code : {4, 6, 7, 9}) s.page(kStepVol).onHScroll(s.page(kStepVol), slider, code, 12);
    EXPECT_EQ(s.current().voices[0].volume, before);
    EXPECT_EQ(s.project().saved, 1);
    s.page(kStepVol).onHScroll(s.page(kStepVol), slider, 8, 12);
    EXPECT_EQ(s.current().voices[0].volume, 12);
}

// A count of 40 voices for stave 0, with the states rebuilt to match, exceeds the voice records
// the entry holds. The page lists no more rows than there are records, and moving every slider
// adds no record.
TEST(VolumePanoramaPages, AProjectFileWithMoreVoicesThanTheEntryHasListsOnlyItsVoices) {
    VolPanStudio s;
    ProjectEntry& entry = s.current();
    const std::size_t voices = entry.voices.size();
    entry.voiceCounts[0] = 40;  // as a damaged project file might claim
    entry.states.create(static_cast<std::int32_t>(entry.voiceCounts.size()), entry.voiceCounts);
    QTableView& list = listOf(s.show(kStepPan), kStepPan);
    EXPECT_LE(static_cast<std::size_t>(list.model()->rowCount()), voices);
    for (int r = 0; r < list.model()->rowCount(); ++r) moveSlider(*sliderOf(list, r), -10);
    EXPECT_EQ(entry.voices.size(), voices);
}

// An entry of 40 single-voice staves is shown in a 700 by 360 window, too short for all its rows.
// Because the sliders are index widgets, they must move with their rows: row 0's slider starts
// inside the viewport and row 39's does not, and scrolling to the bottom reverses this.
TEST(VolumePanoramaPages, ScrollingTheListTakesTheSlidersOfRowsOutOfViewWithThem) {
    PageStudio s;
    ProjectEntry entry;
    entry.Filename = "/music/choir.mid";
    entry.kind = EntryKind::Midi;
    entry.voiceCounts.assign(40, 1);
    entry.voices.resize(40);
    entry.trackCount = 41;
    entry.states.create(40, entry.voiceCounts);
    entry.project = &s.project();
    s.project().entries.push_back(std::move(entry));
    s.project().currentEntry = 0;
    QTableView& list = listOf(s.show(kStepVol, {700, 360}), kStepVol);
    ASSERT_EQ(list.model()->rowCount(), 40);
    const auto inView = [&list](int row) {
        QSlider* slider = sliderOf(list, row);
        return slider != nullptr && slider->isVisibleTo(&list) && list.viewport()->rect().intersects(slider->geometry());
    };
    EXPECT_TRUE(inView(0));
    EXPECT_FALSE(inView(39));
    list.scrollToBottom();
    // The scrolled widgets are laid out through the event loop, so events run briefly before the
    // check.
    qvp3ui::testing::processEventsFor(10);
    EXPECT_FALSE(inView(0));
    EXPECT_TRUE(inView(39));
}

TEST(VolumePanoramaPages, SettingsSurviveSavingAndReopeningTheProject) {
    VolPanStudio s;
    QTableView& volumes = listOf(s.show(kStepVol), kStepVol);
    moveSlider(*sliderOf(volumes, 1), 77);
    // The panorama -30 is stored as 34, and the untouched voice 0 reads 64, the centre.
    QTableView& panorama = listOf(s.show(kStepPan), kStepPan);
    panorama.clearSelection();
    moveSlider(*sliderOf(panorama, 1), -30);
    const std::filesystem::path file = s.files.dir.path() / "Stage.c-1";
    ASSERT_TRUE(prjWriteFile(s.project(), &file));

    PipelineProject reopened;
    std::vector<std::int32_t> codes;
    std::vector<std::string> names;
    ASSERT_TRUE(prjReadFile(reopened.project, file, false, codes, names)) << ::testing::PrintToString(codes);
    ASSERT_EQ(reopened.project.fileNum(), 1);
    const ProjectEntry& again = reopened.project.entries[0];
    EXPECT_EQ(again.voices[1].volume, 77);
    EXPECT_EQ(again.voices[1].panorama, 34);
    EXPECT_EQ(again.voices[0].panorama, 64);
}

TEST(VolumePanoramaPages, AProfileGivesAnotherEntryTheSameSettingsOnThePage) {
    for (int step : {kStepVol, kStepPan}) {
        SCOPED_TRACE(std::string(stpCategoryCode(step)));
        VolPanStudio s;
        // Opening the sample a second time adds entry 1, so currentEntry is set back to 0 to edit
        // the first entry. The profile written from entry 0 is then loaded while entry 1 is
        // current, and the page is refreshed to show the same values.
        ASSERT_EQ(s.files.open(testing::sampleMidiFile()), 0);  // a second entry, now the current one
        s.project().currentEntry = 0;
        QTableView& list = listOf(s.show(step), step);
        list.clearSelection();
        const int second = step == kStepVol ? 5 : -5;
        moveSlider(*sliderOf(list, 0), 21);
        moveSlider(*sliderOf(list, 1), second);
        StepPage& page = s.page(step);
        ASSERT_TRUE(prfWriteNewProfile(&s.project().entries[0], s.host.profiles, "two hands", page, s.files.shell));
        const auto profiles = platform::listFiles(s.host.profiles.profileFolder, kProfilePattern);
        ASSERT_EQ(profiles.size(), 1u);

        s.project().currentEntry = 1;
        ASSERT_TRUE(stpLoadProfile(s.host.profiles, page, profiles[0], page.profileDataNum, step, nullptr));
        s.files.pages.stpRefreshAfterProfile(page, nullptr);
        EXPECT_EQ(cell(list, 0, 1), "21");
        EXPECT_EQ(cell(list, 1, 1), QString::number(second));
        EXPECT_EQ(sliderOf(list, 0)->value(), 21);
    }
}

// Two tracks, on channels 1 and 2, that each hold one note for five minutes:
// the music still plays whenever the test looks.
std::string longHeldNotes() {
    using namespace testing;
    // Each track names itself, sets program 0 and holds a note (60 on the first channel, 48 on the
    // second) for 480 × 600 ticks. At 480 ticks and 500000 µs per quarter, that is 600
    // half-seconds, or five minutes.
    std::string tracks[2];
    for (int channel = 0; channel < 2; ++channel) {
        tracks[channel] = name(channel == 0 ? "Upper" : "Lower") + ev(0, {0xC0 | channel, 0}) +
                          ev(0, {0x90 | channel, 60 - 12 * channel, 80}) +
                          ev(480 * 600, {0x80 | channel, 60 - 12 * channel, 0}) + endOfTrack();
    }
    return smf(1, 480, {tempo(0, 500000) + endOfTrack(), tracks[0], tracks[1]});
}

// Waits (up to a generous limit) until the output holds a note-on: the
// player then plays to it.
bool playerSounds(const platform::CaptureMidiOut& out) {
    // Polls every 5 ms for up to 20 seconds; a note-on is status 0x90 with a nonzero velocity in
    // bits 16..22.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
        for (const auto& m : out.messages()) {
            if ((m.packed & 0xF0) == 0x90 && ((m.packed >> 16) & 0x7F) != 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A slider move before the start sends nothing. Once a note sounds the capture is cleared, so only
// the three moves' messages remain: controller 7 for volume and controller 10 for panorama on the
// voice's channel, with the panorama positions -64 and 63 sent as the bytes 0 and 127.
TEST(VolumePanoramaPages, APlayingMidiFileHearsAMovedSliderAtOnce) {
    PageStudio s;
    const std::filesystem::path file = s.files.dir.path() / "held.mid";
    platform::testing::writeBytes(file, longHeldNotes());
    ASSERT_EQ(s.files.open(file), 0);
    platform::CaptureMidiOut out;
    PlaybackControl transport(s.project(), s.files.engine);
    transport.outputForTests = &out;
    s.host.transport = &transport;
    ProjectEntry& entry = s.current();
    QTableView& volumes = listOf(s.show(kStepVol), kStepVol);
    QTableView& panorama = listOf(s.show(kStepPan), kStepPan);
    // Clearing both selections keeps each move to its own row, so each move yields exactly one
    // message.
    volumes.clearSelection();
    panorama.clearSelection();
    moveSlider(*sliderOf(volumes, 1), 20);
    EXPECT_EQ(out.count(), 0u) << "nothing is sent while the entry does not play";

    ASSERT_EQ(transport.plyStart(entry), 0);
    ASSERT_TRUE(playerSounds(out));
    out.clear();
    moveSlider(*sliderOf(volumes, 1), 90);
    moveSlider(*sliderOf(panorama, 1), -64);
    moveSlider(*sliderOf(panorama, 0), 63);
    std::vector<std::uint32_t> controllers;
    for (const auto& m : out.messages()) {
        if ((m.packed & 0xF0) == 0xB0) controllers.push_back(m.packed);
    }
    EXPECT_EQ(controllers, (std::vector<std::uint32_t>{
                               platform::packShortMessage(0xB1, 7, 90),    // the lower track's volume
                               platform::packShortMessage(0xB1, 10, 0),    // its panorama byte at the left end
                               platform::packShortMessage(0xB0, 10, 127),  // the upper track at the right end
                           }));
    transport.plyStop(entry);
    s.host.transport = nullptr;
}

// With volume and panorama in the project's play features, moves made while the score plays reach
// the engine voice of the list's first row. The engine holds panorama signed, so -20 is read back
// through an int8.
TEST(VolumePanoramaPages, APlayingScoreTakesTheNewValuesInTheEngine) {
    testing::PlayingScoreStudio s;
    s.project().playFeatures = kPlayVolume | kPlayPanorama;
    QTableView& volumes = listOf(s.show(kStepVol), kStepVol);
    QTableView& panorama = listOf(s.show(kStepPan), kStepPan);
    ASSERT_GE(volumes.model()->rowCount(), 1);
    const auto& rows = dynamic_cast<const VolPanModel&>(*volumes.model());
    const int stave = rows.stave(0);
    const int voice = rows.voice(0);

    ASSERT_EQ(s.transport.plyStart(s.current()), 0);
    moveSlider(*sliderOf(volumes, 0), 33);
    moveSlider(*sliderOf(panorama, 0), -20);
    EXPECT_EQ(s.engineVoice(stave, voice).volume, 33);
    EXPECT_EQ(static_cast<std::int8_t>(s.engineVoice(stave, voice).panorama), -20);

    // Stopped, the engine keeps what it played with until the next start.
    s.transport.plyStop(s.current());
    moveSlider(*sliderOf(volumes, 0), 70);
    EXPECT_EQ(s.engineVoice(stave, voice).volume, 33);
    EXPECT_EQ(s.current().voiceRecord(stave, voice)->volume, 70);
}

// Screenshots of both pages in English, taken after a short run of the event loop, with a volume
// of 96 and a panorama byte of 40.
TEST(VolumePanoramaPages, Screenshots) {
    for (int step : {kStepVol, kStepPan}) {
        VolPanStudio s;
        s.useEnglish();
        s.current().voices[0].volume = 96;
        s.current().voices[1].panorama = 40;
        QWidget& window = s.show(step);
        qvp3ui::testing::processEventsFor(20);
        EXPECT_FALSE(qvp3ui::testing::saveScreenshot(window, "page_" + std::string(stpCategoryCode(step))).empty());
    }
}

}  // namespace
}  // namespace qvp3
