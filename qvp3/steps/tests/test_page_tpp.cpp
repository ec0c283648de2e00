// The tempo-curve page on MIDI entries read by the pipeline: its controls
// set the entry's curve, a click or a move while recording records tempo
// points, and the transport plays them.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "../src/pages/tempo_pages.h"
#include "../src/pages/tpp_widgets.h"
#include "platform_testing/fake_clock.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_project/tempo_curve.h"
#include "tempo_page_fixture.h"
#include "../../pipeline/tests/engine_test_support.h"

namespace qvp3 {
namespace {

using testing::TempoPageFixture;

// Object names of the page's controls. The record and delete actions below are found by the object
// names 40075 and 40076, and kKeepKey is the check key carried by the question asked when a
// recording ends.
constexpr int kSpeedSlider = 9001;
constexpr int kDown = 9003;
constexpr int kMinimum = 9005;
constexpr int kTempoSlider = 9006;
constexpr int kMaximum = 9007;
constexpr int kUp = 9009;
constexpr int kShowTempos = 9011;
constexpr int kFileTempos = 9012;
constexpr const char* kKeepKey = "{C9868768-C008-4533-8EED-375C397AD3C7}";

// A fixture opened on the tempo-curve step. Its helpers drive the record action, turn a share of
// the tempo slider's channel into a screen point, and send mouse events to that slider.
struct CurvePage : TempoPageFixture {
    CurvePage() : TempoPageFixture(kStepTpp) {}
    QAction& action(int id) { return *window->findChild<QAction*>(QString::number(id)); }
    QSlider& tempoSlider() { return control<QSlider>(kTempoSlider); }
    void record(bool on) {
        // Triggering a checkable action flips its state, so it is sent only when the state
        // differs; calling record(true) twice leaves recording on.
        if (action(40075).isChecked() != on) action(40075).trigger();
    }
    // The point of the tempo slider's channel at a share of its span (0..1), on screen.
    QPoint onChannel(double share) {
        int left = 0;
        int right = 0;
        tmpSliderSpan(tempoSlider(), left, right);
        // tmpSliderSpan gives the channel's ends in slider coordinates. With ends at 10 and 210, a
        // share of 0.5 gives x = 110, which is mapped to the screen at the slider's vertical
        // middle.
        const int x = left + static_cast<int>(share * (right - left));
        return tempoSlider().mapToGlobal(QPoint(x, tempoSlider().height() / 2));
    }
    void mouse(QEvent::Type type, const QPoint& global) {
        // Each event carries both the slider-local and the global position. On a release the set
        // of held buttons is empty, as Qt reports it once the button is up.
        const QPointF local = tempoSlider().mapFromGlobal(global);
        QMouseEvent event(type, local, QPointF(global), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&tempoSlider(), &event);
    }
    const std::vector<TempoPoint>& recorded(int index = 0) {
        return entry(index).tempoCurve.points[TempoCurve::kRecordedList];
    }
};

// Without recording, the tempo slider, its step buttons and the show-tempos box stay disabled. The
// speed slider works at any time, starting from 1000, by one per arrow key and by ten with Ctrl.
TEST(TempoCurvePage, ControlsSetTheCurveAndTheProjectFileKeepsIt) {
    CurvePage f;
    EXPECT_FALSE(f.tempoSlider().isEnabled()) << "nothing to move without recording";
    EXPECT_FALSE(f.control<QPushButton>(kDown).isEnabled());
    EXPECT_FALSE(f.control<QPushButton>(kUp).isEnabled());
    EXPECT_FALSE(f.control<QCheckBox>(kShowTempos).isEnabled());
    f.screenshot("step_tpp_idle");

    f.key(f.control<QSlider>(kSpeedSlider), Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(f.entry().tempoCurve.speed, 1010) << "Ctrl moves the speed ten times as far";
    f.key(f.control<QSlider>(kSpeedSlider), Qt::Key_Right);
    EXPECT_EQ(f.entry().tempoCurve.speed, 1011);
    EXPECT_TRUE(f.stepDirty(kStepTpp));

    f.record(true);
    EXPECT_TRUE(f.entry().tempoCurve.record);
    EXPECT_TRUE(f.tempoSlider().isEnabled());
    // The minimum and maximum spin boxes become the tempo slider's range at once. The two clicks
    // turn showTempos on and fileTempos off, and they raise the changed flag.
    f.control<QSpinBox>(kMinimum).setValue(60);
    f.control<QSpinBox>(kMaximum).setValue(240);
    EXPECT_EQ(f.tempoSlider().minimum(), 60);
    EXPECT_EQ(f.tempoSlider().maximum(), 240);
    f.control<QCheckBox>(kShowTempos).click();
    f.control<QCheckBox>(kFileTempos).click();
    EXPECT_TRUE(f.entry().tempoCurve.showTempos);
    EXPECT_FALSE(f.entry().tempoCurve.fileTempos);
    EXPECT_TRUE(stpData<TppData>(f.page(kStepTpp))->changed) << "the green notice";

    // Every curve setting survives the project file, including recording on. The untouched second
    // entry keeps the default minimum of 10.
    const auto reread = f.saveAndReopen();
    const TempoCurve& curve = reread->entries[0].tempoCurve;
    EXPECT_EQ(curve.speed, 1011);
    EXPECT_EQ(curve.minimum, 60);
    EXPECT_EQ(curve.maximum, 240);
    EXPECT_TRUE(curve.showTempos);
    EXPECT_FALSE(curve.fileTempos);
    EXPECT_TRUE(curve.record);
    EXPECT_EQ(reread->entries[1].tempoCurve.minimum, 10);
}

TEST(TempoCurvePage, SpeedAndTempoStayWithinTheirBounds) {
    CurvePage f;
    StepPage& page = f.page(kStepTpp);
    auto& speed = f.control<QSlider>(kSpeedSlider);
    f.entry().tempoCurve.speed = 40;
    // The speed is clamped at 30 below. From 40, a page left lands at 30, and a step left from 30
    // stays there.
    page.onHScroll(page, &speed, 2, 10);  // a page left, past the lowest speed
    EXPECT_EQ(f.entry().tempoCurve.speed, 30);
    page.onHScroll(page, &speed, 0, 29);  // at the lowest speed a step left does nothing
    EXPECT_EQ(f.entry().tempoCurve.speed, 30);

    f.record(true);
    f.control<QSpinBox>(kMaximum).setValue(150);
    TempoCurve& curve = f.entry().tempoCurve;
    // With the maximum at 150, five page steps stop at 150 and the up button disables, and a
    // position of 400 is clamped as well. Going to the minimum reaches the default 10 and disables
    // the down button; the up button then adds one, and label 9010 shows 11.
    for (int i = 0; i < 5; ++i) f.tempoSlider().triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(curve.recordTempo, 150);
    EXPECT_FALSE(f.control<QPushButton>(kUp).isEnabled()) << "at the maximum";
    EXPECT_TRUE(f.control<QPushButton>(kDown).isEnabled());
    page.onHScroll(page, &f.tempoSlider(), 5, 400);  // a position past the maximum
    EXPECT_EQ(curve.recordTempo, 150);
    f.tempoSlider().triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(curve.recordTempo, 10);
    EXPECT_FALSE(f.control<QPushButton>(kDown).isEnabled()) << "at the minimum";
    f.control<QPushButton>(kUp).click();
    EXPECT_EQ(curve.recordTempo, 11);
    EXPECT_EQ(f.control<QLabel>(9010).text(), "11");
}

// Outside recording a click records nothing. While recording, the channel maps linearly onto the
// default range 10..720, so a share of 0.5 gives 10 + 0.5 × 710 = 365. The tool tip shows that
// value on hover, and a click records it as one point.
TEST(TempoCurvePage, AClickWithoutADragRecordsTheTempoUnderThePointer) {
    CurvePage f;
    TempoCurve& curve = f.entry().tempoCurve;
    f.mouse(QEvent::MouseButtonPress, f.onChannel(0.5));
    f.mouse(QEvent::MouseButtonRelease, f.onChannel(0.5));
    EXPECT_TRUE(f.recorded().empty()) << "nothing is recorded without recording";
    EXPECT_EQ(curve.recordedCount, 0);

    f.record(true);
    struct Case {
        double share;
        int tempo;
    } cases[] = {{0.0, 10}, {1.0, 720}, {0.5, 365}};
    for (const Case& c : cases) {
        tppPointerOnSlider(f.page(kStepTpp), f.onChannel(c.share));
        EXPECT_EQ(stpData<TppData>(f.page(kStepTpp))->tipTempo, c.tempo) << "the tool tip at " << c.share;
    }
    f.mouse(QEvent::MouseButtonPress, f.onChannel(0.5));
    f.mouse(QEvent::MouseButtonRelease, f.onChannel(0.5));
    EXPECT_EQ(curve.recordTempo, 365);
    EXPECT_EQ(f.tempoSlider().value(), 365);
    ASSERT_EQ(f.recorded().size(), 1u);
    EXPECT_EQ(f.recorded()[0].tempo, 365.0);
    EXPECT_EQ(curve.recordedCount, 1);

    // A drag moves the slider as usual and records nothing by itself.
    f.mouse(QEvent::MouseButtonPress, f.onChannel(0.5));
    // A press, a move and a release at a different point form a drag. The slider follows to a
    // lower tempo, but no point is added.
    f.mouse(QEvent::MouseMove, f.onChannel(0.2));
    f.mouse(QEvent::MouseButtonRelease, f.onChannel(0.2));
    EXPECT_LT(curve.recordTempo, 365);
    EXPECT_EQ(f.recorded().size(), 1u);
    f.screenshot("step_tpp_recording");
}

// While the entry plays, each slider position is recorded at the player's tick. The point set at
// 480 comes after the one at 960 but is inserted before it, and the point at 7680 lies past the
// music and is dropped.
TEST(TempoCurvePage, RecordingWhilePlayingKeepsPointsInTimeOrderWithinTheEntry) {
    CurvePage f;
    f.record(true);
    ProjectEntry& e = f.entry();
    EntryPlayer& player = plyEntryPlayer(e);
    e.entryState = kEntryPlaying;
    struct Step {
        std::int64_t ticks;
        int tempo;
    } steps[] = {{960, 60}, {480, 240}, {1920 * 4, 90}};  // the last lies past the music
    for (const Step& s : steps) {
        player.positionTicks = s.ticks;
        f.page(kStepTpp).onHScroll(f.page(kStepTpp), &f.tempoSlider(), 5, s.tempo);
    }
    e.entryState = 0;
    ASSERT_EQ(f.recorded().size(), 2u);
    EXPECT_EQ(f.recorded()[0].position, 480u);
    EXPECT_EQ(f.recorded()[0].tempo, 240.0);
    EXPECT_EQ(f.recorded()[1].position, 960u);
    EXPECT_EQ(f.recorded()[1].tempo, 60.0);
    EXPECT_TRUE(f.boxes.empty()) << "switching off while playing would ask nothing";

    // The transport plays the recorded curve: the first quarter at the
    // file's 120, the second at 240, the rest at 60.
    platform::testing::FakeClock clock;
    // The capture stamps each message with the fake clock's time, so the gaps between note-ons
    // below are compared as exact milliseconds.
    platform::CaptureMidiOut out([&clock] { return clock.now(); });
    f.playback.outputForTests = &out;
    f.playback.clockForTests = &clock;
    // Playing starts from tick 0, so the file's first quarter, at 120, comes before the recorded
    // points.
    player.positionTicks = 0;
    player.positionMs = 0;
    ASSERT_EQ(f.playback.plyStart(e), 0);
    f.playback.waitForPlayer();
    std::vector<int> noteOns;
    for (const auto& m : out.messages()) {
        const auto status = static_cast<int>(m.packed & 0xF0);
        // Only short messages with status 0x90 and a nonzero velocity in bits 16..22 count, since
        // in MIDI a note-on with velocity 0 acts as a note-off.
        if (m.kind == platform::CaptureMidiOut::Message::Kind::Short && status == 0x90 && ((m.packed >> 16) & 0x7F) > 0) {
            noteOns.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   m.time.time_since_epoch()).count()));
        }
    }
    ASSERT_EQ(noteOns.size(), 4u);
    // A quarter lasts 60000/tempo ms: 500 at 120, 250 at 240 and 1000 at 60.
    EXPECT_EQ(noteOns[1] - noteOns[0], 500);
    EXPECT_EQ(noteOns[2] - noteOns[1], 250);
    EXPECT_EQ(noteOns[3] - noteOns[2], 1000);
    f.playback.plyStop(e);
}

TEST(TempoCurvePage, EndingARecordingAsksWhetherToKeepItsPoints) {
    CurvePage f;
    f.entry().tempoCurve.points[TempoCurve::kFileList] = {TempoPoint{.position = 0, .tempo = 100, .kind = 1}};
    f.record(true);
    f.page(kStepTpp).onHScroll(f.page(kStepTpp), &f.tempoSlider(), 5, 200);  // a click records while stopped too
    // The file's list holds one point of kind 1. A stopped recording still takes the click at
    // share 1.0 as a recorded point.
    f.mouse(QEvent::MouseButtonPress, f.onChannel(1.0));
    f.mouse(QEvent::MouseButtonRelease, f.onChannel(1.0));
    ASSERT_EQ(f.entry().tempoCurve.recordedCount, 1);

    // Answering No to the question marked by kKeepKey copies the file's list back over the
    // recorded one, zeroes the count and switches recording off.
    f.answer = kIdNo;
    f.record(false);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].checkKey, kKeepKey);
    EXPECT_EQ(f.recorded(), f.entry().tempoCurve.points[TempoCurve::kFileList]) << "No gives the file's points back";
    EXPECT_EQ(f.entry().tempoCurve.recordedCount, 0);
    EXPECT_FALSE(f.entry().tempoCurve.record);
}

// A score records through the engine: stopped, a click on the tempo slider
// records a point where the score stands, even after measuring left the
// engine without the score; switching recording off asks, Yes keeps the
// engine's points, No gives the file's back and the engine forgets the rest.
TEST(TempoCurvePage, AScoreRecordsItsPointsThroughTheEngine) {
    // The engine runtime stays loaded for the test. The score is converted from the test data into
    // a tvrx file, opened as entry 2 and chosen. Closing the score afterwards leaves the engine
    // without it, so the click has to open it again before it can record.
    testing::keepEngineRuntimeLoaded();
    CurvePage f;
    f.engine.Init(0, QVP3_PROGRAM_DIR);
    ProjectEntry opened;
    opened.Filename = f.folder.path() / "flute.tvrx";
    ASSERT_EQ(testing::convertToTvrx(std::filesystem::path(QVP3_TEST_DATA_DIR) / "tempo-96.xml", opened.Filename), 0);
    f.pipeline.cnvEntryInit(opened, f.project);
    ASSERT_EQ(f.pipeline.openEntry(opened, f.project, false, false), 0);
    ProjectEntry& score = f.entry(2);
    f.choose(2);
    f.engine.CloseScore();  // as measuring the playing times leaves it

    f.record(true);
    f.mouse(QEvent::MouseButtonPress, f.onChannel(0.5));
    f.mouse(QEvent::MouseButtonRelease, f.onChannel(0.5));
    EXPECT_EQ(score.tempoCurve.recordedCount, 1);
    ASSERT_TRUE(f.engine.IsScoreOpen(score.Filename)) << "made ready again to record";
    // The kept list holds the score's own mark at 96 and the recorded 365, both at position 0 with
    // extra 1; the recorded point alone has kind 1.
    const std::vector<TempoPoint> kept{TempoPoint{.position = 0, .tempo = 96, .extra = 1},
                                       TempoPoint{.position = 0, .tempo = 365, .extra = 1, .kind = 1}};
    f.answer = kIdYes;
    f.record(false);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.recorded(2), kept) << "the score's own mark and the point recorded at its start";
    EXPECT_EQ(score.tempoCurve.recordedCount, 0);

    // Another point, not kept: the file's points come back, and the engine,
    // which would play the recording, forgets it.
    f.record(true);
    // A second point, at share 0.2, is refused with No. The list returns to the kept points, and a
    // second question box is counted.
    f.mouse(QEvent::MouseButtonPress, f.onChannel(0.2));
    f.mouse(QEvent::MouseButtonRelease, f.onChannel(0.2));
    f.answer = kIdNo;
    f.record(false);
    ASSERT_EQ(f.boxes.size(), 2u);
    EXPECT_EQ(f.recorded(2), kept);

    // The engine holds what the entry holds: loaded back, the list stays.
    ASSERT_EQ(f.playback.plyPrepareEntry(score, false), 0);
    ASSERT_EQ(f.playback.plyLoadEngineTempoCurve(score), 0);
    EXPECT_EQ(f.recorded(2), kept);
    std::int32_t playTime = 0;
    ASSERT_EQ(f.engine.GetPlayTime(playTime), 0);
    EXPECT_NEAR(playTime, 8 * 60000.0 / 365, 2) << "the whole score at the recorded tempo";

    // With the engine holding no score there is nothing to take over: the entry keeps its points.
    f.engine.CloseScore();
    EXPECT_EQ(f.playback.plyLoadEngineTempoCurve(score), 0);
    EXPECT_EQ(f.recorded(2), kept);
}

// Action 40076 is enabled while a recorded point exists. Triggering it clears both the recorded
// list and the file list and leaves the action disabled.
TEST(TempoCurvePage, DeletingTheNewPointsEmptiesBothLists) {
    CurvePage f;
    f.record(true);
    f.mouse(QEvent::MouseButtonPress, f.onChannel(0.3));
    f.mouse(QEvent::MouseButtonRelease, f.onChannel(0.3));
    ASSERT_EQ(f.recorded().size(), 1u);
    EXPECT_TRUE(f.action(40076).isEnabled());
    f.action(40076).trigger();
    EXPECT_TRUE(f.recorded().empty());
    EXPECT_TRUE(f.entry().tempoCurve.points[TempoCurve::kFileList].empty());
    EXPECT_EQ(f.entry().tempoCurve.recordedCount, 0);
    EXPECT_FALSE(f.action(40076).isEnabled());
}

// The profile carries the minimum, the maximum and a speed of 2400, set through code 5, to entry
// 1, and the page shows them. Rewriting the profile's ProfileTPPSpeed key to 0 makes loading fail
// for entry 0, whose speed stays at 2400.
TEST(TempoCurvePage, AProfileGivesAnotherEntryTheSameSettingsAndABadSpeedIsRefused) {
    CurvePage f;
    f.control<QSpinBox>(kMinimum).setValue(40);
    f.control<QSpinBox>(kMaximum).setValue(300);
    f.page(kStepTpp).onHScroll(f.page(kStepTpp), &f.control<QSlider>(kSpeedSlider), 5, 2400);
    ASSERT_TRUE(prfWriteNewProfile(&f.entry(0), f.host.profiles, "Wide curve", f.page(kStepTpp), f.shell));
    const auto profile = prfProfilePath(f.host.profiles, 0);

    f.choose(1);
    ASSERT_TRUE(stpLoadProfile(f.host.profiles, f.page(kStepTpp), profile, 72, kStepTpp, &f.entry(1)));
    EXPECT_EQ(f.entry(1).tempoCurve.minimum, 40);
    EXPECT_EQ(f.entry(1).tempoCurve.maximum, 300);
    EXPECT_EQ(f.entry(1).tempoCurve.speed, 2400);
    EXPECT_EQ(f.control<QSpinBox>(kMinimum).value(), 40) << "the page shows the applied curve";
    EXPECT_EQ(f.control<QSlider>(kSpeedSlider).value(), 2400);

    platform::iniWriteString(profile, "qvp Profile File", "ProfileTPPSpeed", "0");
    EXPECT_FALSE(stpLoadProfile(f.host.profiles, f.page(kStepTpp), profile, 72, kStepTpp, &f.entry(0)));
    EXPECT_EQ(f.entry(0).tempoCurve.speed, 2400) << "a speed of 0 leaves the speed as it was";
}

// Choosing an entry in absolute tempo mode turns fileTempos back on and leaves its check box
// checked and disabled.
TEST(TempoCurvePage, AnAbsoluteTempoAlwaysUsesTheFilesTempos) {
    CurvePage f;
    f.entry(1).TempoIsRelative = 0;
    f.entry(1).TempoAbsolute = 90;
    f.entry(1).tempoCurve.fileTempos = false;
    f.choose(1);
    EXPECT_TRUE(f.entry(1).tempoCurve.fileTempos);
    EXPECT_TRUE(f.control<QCheckBox>(kFileTempos).isChecked());
    EXPECT_FALSE(f.control<QCheckBox>(kFileTempos).isEnabled());
}


// A changed curve does not make a project that is too long fit its disc: the
// green notice is drawn over the red warning, which stays visible beside it.
TEST(TempoCurvePage, TheChangeNoticeKeepsTheDiscWarning) {
    CurvePage f;
    auto* data = stpData<TppData>(f.page(kStepTpp));
    // The status line's rectangle comes from the page data and is grabbed from the window. The
    // colour thresholds tell the warning's red apart from the notice's green.
    const QRect status(data->statusX, data->statusY, data->statusWidth, data->statusHeight);
    ASSERT_FALSE(status.isEmpty());
    // Pixels of the line in the warning's red and the notice's green.
    const auto shown = [&] {
        const QImage image = f.window->grab(status).toImage();
        int red = 0;
        int green = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 80 && c.blue() < 80) ++red;
                if (c.green() > 70 && c.red() < 60 && c.blue() < 60) ++green;
            }
        }
        return std::pair{red, green};
    };
    struct Case {
        const char* name;
        bool tooLong;
        bool changed;
        bool red;
        bool green;
    };
    for (const Case& c : {Case{"neither", false, false, false, false}, Case{"too long", true, false, true, false},
                          Case{"changed", false, true, false, true}, Case{"both", true, true, true, true}}) {
        // A total 60000 above CDSpace × 1000 counts as too long, and 1000 counts as fitting. The
        // changed flag is set directly, and each of the four cases checks that red and green
        // appear independently of each other.
        f.project.totalMs = c.tooLong ? (f.project.data.CDSpace + 60) * 1000 : 1000;
        data->changed = c.changed;
        const auto [red, green] = shown();
        EXPECT_EQ(red > 0, c.red) << c.name;
        EXPECT_EQ(green > 0, c.green) << c.name;
    }
}
}  // namespace
}  // namespace qvp3
