// The tempo page on MIDI entries read by the pipeline: its controls set the
// entry's tempo, which the project file and the profiles keep.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include "qvp3_pipeline/midi_write.h"
#include "qvp3_project/profile_file.h"
#include "tempo_page_fixture.h"

namespace qvp3 {
namespace {

using testing::TempoPageFixture;

// Object names by which the fixture finds the page's controls: the two mode radio buttons, the
// tempo slider, and the spin box that shows the tempo in force.
constexpr int kAbsolute = 8000;
constexpr int kRelative = 8001;
constexpr int kSlider = 8002;
constexpr int kDisplay = 7000;

// Relative mode is the default. The slider runs 0..2000, with 1000 standing for the file's own
// tempo, here 120, and each thousand above or below multiplies or divides it by ten.
TEST(TempoPage, ControlsSetTheEntrysTempoAndTheProjectFileKeepsIt) {
    TempoPageFixture f(kStepTmp);
    auto& slider = f.control<QSlider>(kSlider);
    auto& display = f.control<QSpinBox>(kDisplay);
    ASSERT_TRUE(f.control<QRadioButton>(kRelative).isChecked());
    EXPECT_EQ(slider.minimum(), 0);
    EXPECT_EQ(slider.maximum(), 2000);
    EXPECT_EQ(slider.pageStep(), 100);
    EXPECT_EQ(slider.singleStep(), 10);
    EXPECT_EQ(display.text(), "120");
    f.screenshot("step_tmp_relative");

    // One page step takes 1000 to 1100, which is a factor of 10^((1100-1000)/1000) ≈ 1.259, so 120
    // shows as 151. The move also marks the step as changed.
    slider.triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(f.entry().TempoRelative, 1100);
    EXPECT_EQ(display.text(), "151") << "120 x 10^0.1";
    EXPECT_TRUE(f.stepDirty(kStepTmp));

    // The recorded tempos belong to the mode they were recorded in.
    f.entry().tempoCurve.points[TempoCurve::kRecordedList].push_back(TempoPoint{.position = 0, .tempo = 90});
    // The mode switch empties the recorded list, because its tempos were taken under the other
    // mode. The slider then reads the tempo itself on 10..720, and a single step is one unit, so
    // 120 becomes 119.
    f.control<QRadioButton>(kAbsolute).click();
    EXPECT_EQ(f.entry().TempoIsRelative, 0);
    EXPECT_EQ(f.entry().TempoAbsolute, 120) << "an unset absolute tempo starts at 120";
    EXPECT_TRUE(f.entry().tempoCurve.points[TempoCurve::kRecordedList].empty());
    EXPECT_EQ(slider.minimum(), 10);
    EXPECT_EQ(slider.maximum(), 720);
    EXPECT_EQ(slider.pageStep(), 10);
    EXPECT_EQ(slider.singleStep(), 1);
    slider.triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(f.entry().TempoAbsolute, 119);
    EXPECT_EQ(display.text(), "119");
    f.screenshot("step_tmp_absolute");

    // Entry 0 keeps both tempos through the file, including the relative 1100, although only the
    // absolute one is in force. The untouched second entry keeps the default 1000.
    const auto reread = f.saveAndReopen();
    ASSERT_EQ(reread->fileNum(), 2);
    EXPECT_EQ(reread->entries[0].TempoIsRelative, 0);
    EXPECT_EQ(reread->entries[0].TempoAbsolute, 119);
    EXPECT_EQ(reread->entries[0].TempoRelative, 1100);
    EXPECT_EQ(reread->entries[1].TempoRelative, 1000);
}

// Whatever key moves the slider, the tempo follows: the slider and the
// display never tell different tempos.
TEST(TempoPage, EveryKeyThatMovesTheSliderSetsTheTempoItShows) {
    TempoPageFixture f(kStepTmp);
    auto& slider = f.control<QSlider>(kSlider);
    auto& display = f.control<QSpinBox>(kDisplay);
    slider.setFocus();
    // Each key goes through the slider's own key handling. End goes to 2000, Home to 0, PageUp
    // adds the page step of 100, PageDown goes back, and Right adds the single step of 10. At 100
    // the tempo is 120 × 10^-0.9 ≈ 15.1, shown as 15; at 10 it is 120 × 10^-0.99 ≈ 12.3, shown as
    // 12.
    struct Case {
        Qt::Key key;
        int relative;
        const char* shown;
    } cases[] = {{Qt::Key_End, 2000, "1000"},   {Qt::Key_Home, 0, "12"},  // ten times 120 plays at the top, 1000
                 {Qt::Key_PageUp, 100, "15"},   {Qt::Key_PageDown, 0, "12"},
                 {Qt::Key_Right, 10, "12"},     {Qt::Key_End, 2000, "1000"}};
    for (const Case& c : cases) {
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        QCoreApplication::sendEvent(&slider, &press);
        EXPECT_EQ(slider.value(), c.relative) << c.key;
        EXPECT_EQ(f.entry().TempoRelative, c.relative) << c.key;
        EXPECT_EQ(display.text(), c.shown) << c.key;
    }
}

// The recorded tempos follow a new tempo by the ratio of the file's tempo at
// its start, as the mode switch takes it, wherever the player stands: the
// file's own tempo changes scale nothing.
TEST(TempoPage, TheCurveIsRescaledFromTheFilesStartWhereverThePlayerStands) {
    using namespace qvp3::testing;
    TempoPageFixture f(kStepTmp);
    // Builds a third entry from a format-1 file at 480 ticks per quarter. Its tempo track sets
    // 500000 µs per quarter (120 per minute) at tick 0 and 1000000 (60 per minute) at tick 1920,
    // and the melody holds two notes of 1920 ticks each.
    ProjectEntry changes;
    changes.Filename = f.folder.path() / "changes.mid";
    std::string melody = name("Melody");
    for (int key : {60, 62}) melody += ev(0, {0x90, key, 100}) + ev(1920, {0x80, key, 0});
    platform::testing::writeBytes(changes.Filename,
                                  smf(1, 480, {tempo(0, 500000) + tempo(1920, 1000000) + endOfTrack(), melody + endOfTrack()}));
    f.pipeline.cnvEntryInit(changes, f.project);
    ASSERT_EQ(cnvReadMidiEntry(changes), 0);
    changes.project = &f.project;
    f.project.entries.push_back(std::move(changes));
    f.choose(2);
    ProjectEntry& e = f.entry(2);
    auto& points = e.tempoCurve.points[TempoCurve::kRecordedList];
    points = {TempoPoint{.position = 0, .tempo = 130}, TempoPoint{.position = 2400, .tempo = 70}};
    e.tempoCurve.baseTempo = 120;
    plyEntryPlayer(e).positionTicks = 2400;  // in the second bar, at 60
    // Code 5 with position 1301 gives the factor 10^0.301 ≈ 2. The base tempo and both points
    // double: 120 to 240, 130 to 260 and 70 to 140. The ratio is 240 over the file's starting 120,
    // not over the 60 in force at tick 2400.
    f.page(kStepTmp).onHScroll(f.page(kStepTmp), &f.control<QSlider>(kSlider), 5, 1301);  // twice the tempo
    ASSERT_EQ(e.TempoRelative, 1301);
    EXPECT_NEAR(e.tempoCurve.baseTempo, 240, 0.1);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_NEAR(points[0].tempo, 260, 0.1);
    EXPECT_NEAR(points[1].tempo, 140, 0.1);
}

// Positions beyond the slider's range are clamped before they are stored. In relative mode 2600
// becomes 2000 and -40 becomes 0; in absolute mode 900 becomes 720 and 3 becomes 10.
TEST(TempoPage, SliderEndsAndOutOfRangePositionsStayWithinTheScale) {
    TempoPageFixture f(kStepTmp);
    auto& slider = f.control<QSlider>(kSlider);
    struct Case {
        bool absolute;
        int position;
        int stored;
    } cases[] = {{false, 2000, 2000}, {false, 2600, 2000}, {false, -40, 0},
                 {true, 720, 720},    {true, 900, 720},    {true, 3, 10}};
    for (const Case& c : cases) {
        f.control<QRadioButton>(c.absolute ? kAbsolute : kRelative).click();
        f.page(kStepTmp).onHScroll(f.page(kStepTmp), &slider, 5, c.position);
        EXPECT_EQ(c.absolute ? f.entry().TempoAbsolute : f.entry().TempoRelative, c.stored) << c.position;
    }
}

TEST(TempoPage, TempoMarksSetTheirFactorsOnlyInRelativeMode) {
    TempoPageFixture f(kStepTmp);
    auto* data = stpData<TmpData>(f.page(kStepTmp));
    const int expected[] = {0, 699, 1000, 1301, 2000};
    for (int mark = 0; mark < 5; ++mark) {
        // Each pass starts from 1500, a value no mark sets, so the check shows that the mark wrote
        // its own value. The values 0, 699, 1000, 1301 and 2000 are the factors 0.1, about 0.5, 1,
        // about 2 and 10.
        f.entry().TempoRelative = 1500;
        EXPECT_EQ(f.pointerAt(data->tempoMarkRects[static_cast<std::size_t>(mark)].center(), true), 1) << mark;
        EXPECT_EQ(f.entry().TempoRelative, expected[mark]) << mark;
        EXPECT_EQ(f.control<QSlider>(kSlider).value(), expected[mark]);
    }
    f.control<QRadioButton>(kAbsolute).click();
    const int before = f.entry().TempoAbsolute;
    // In absolute mode the same click is not handled and changes neither tempo. The relative value
    // stays at 2000 from the last mark.
    EXPECT_EQ(f.pointerAt(data->tempoMarkRects[3].center(), true), 0) << "no marks in absolute mode";
    EXPECT_EQ(f.entry().TempoAbsolute, before);
    EXPECT_EQ(f.entry().TempoRelative, 2000);
}

// Two page steps take entry 0 from 1000 to 1200. The profile written from that entry then brings
// 1200 and relative mode to entry 1, which shows 1000 until the profile is loaded.
TEST(TempoPage, AProfileGivesAnotherEntryTheSameSettings) {
    TempoPageFixture f(kStepTmp);
    f.control<QSlider>(kSlider).triggerAction(QAbstractSlider::SliderPageStepAdd);
    f.control<QSlider>(kSlider).triggerAction(QAbstractSlider::SliderPageStepAdd);
    ASSERT_TRUE(prfWriteNewProfile(&f.entry(0), f.host.profiles, "Slower practice", f.page(kStepTmp), f.shell));
    const auto profile = prfProfilePath(f.host.profiles, 0);

    f.choose(1);
    EXPECT_EQ(f.control<QSlider>(kSlider).value(), 1000);
    ASSERT_TRUE(stpLoadProfile(f.host.profiles, f.page(kStepTmp), profile, 3, kStepTmp, &f.entry(1)));
    EXPECT_EQ(f.entry(1).TempoRelative, 1200);
    EXPECT_EQ(f.entry(1).TempoIsRelative, 1);
    EXPECT_EQ(f.control<QSlider>(kSlider).value(), 1200) << "the page shows the applied tempo";
    EXPECT_TRUE(f.control<QRadioButton>(kRelative).isChecked());
}

// Clicking the item measures both MIDI files again. The stale 12345 and 1 give way to measured
// durations, the total becomes their sum, the file list refreshes once, and the page is no longer
// pending.
TEST(TempoPage, TheItemWorksOutThePlayingTimesAndTheWarningFollowsTheDisc) {
    TempoPageFixture f(kStepTmp);
    auto* data = stpData<TmpData>(f.page(kStepTmp));
    ASSERT_FALSE(data->toggleDisabled);
    // The two MIDI files are measured again: the worked-out total is theirs.
    f.project.totalMs = 12345;
    f.entry(0).durationMs = 1;
    const int refreshes = f.host.fileListRefreshes;
    EXPECT_EQ(f.pointerAt(data->itemRect.center(), true), 1);
    EXPECT_GT(f.entry(0).durationMs, 1);
    EXPECT_EQ(f.project.totalMs, f.entry(0).durationMs + f.entry(1).durationMs);
    EXPECT_EQ(f.host.fileListRefreshes, refreshes + 1);
    EXPECT_FALSE(f.page(kStepTmp).pending);

    f.project.totalMs = 4000;
    f.project.data.CDSpace = 3;  // a disc shorter than the project: the red line
    f.screenshot("step_tmp_too_long");

    // With no current entry, a part-changed notice disables the toggle and the slider, and clicks
    // on the item are no longer handled.
    f.project.currentEntry = -1;
    stpNotifyPartChanged(f.page(kStepTmp), 0);
    EXPECT_TRUE(data->toggleDisabled);
    EXPECT_FALSE(f.control<QSlider>(kSlider).isEnabled());
    EXPECT_EQ(f.pointerAt(data->itemRect.center(), true), 0) << "without an entry the item does nothing";
}

}  // namespace
}  // namespace qvp3
