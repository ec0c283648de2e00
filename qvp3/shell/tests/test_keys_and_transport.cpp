// Keys and the transport: holding F5 or F7 winds the playing file and
// letting go ends the wind; F1 presses the Help button of an open modeless
// dialog and goes no further; the position slider moves the play position.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/midi_out.h"
#include "qvp3_pipeline/midi_read.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/project.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/keyboard_filter.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/qt_message_target.h"
#include "qvp3_ui_testing.h"
#include "shell_fixture.h"

namespace qvp3 {
namespace {

using namespace std::chrono_literals;

class TransportTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        installKeyboardFilter(window());
        window().show();
        newProject("Keys");
        addFiles({fixtureFiles()[2]});
        // The project-data dialog had the activation: the window takes it back
        // as a window manager gives it.
        window().activateWindow();
        QApplication::setActiveWindow(&window());
        app().playback->outputForTests = &capture;
        app().project->currentEntry = 0;
        window().refreshAll();
    }
    void TearDown() override {
        app().stopAllThreads();
        app().playback->outputForTests = nullptr;
        ShellFixture::TearDown();
    }
    ProjectEntry& entry() { return app().project->entries[0]; }
    platform::CaptureMidiOut capture;
};

TEST_F(TransportTest, HoldingF7WindsAndLettingGoEndsIt) {
    window().runCommand(cmd::kPlay);
    ASSERT_TRUE(entry().isBusy());
    QWidget* focus = window().fileList();
    focus->setFocus();
    QTest::keyPress(focus, Qt::Key_F7);
    EXPECT_NE(plyEntryPlayer(entry()).wind, nullptr);
    qvp3ui::testing::processEventsFor(250);
    QTest::keyRelease(focus, Qt::Key_F7);
    EXPECT_EQ(plyEntryPlayer(entry()).wind, nullptr);
    EXPECT_GT(app().playback->plyEntryPosition(entry()), 0);
    window().runCommand(cmd::kStop);
    EXPECT_FALSE(entry().isBusy());
    // Without a playing file F5 does nothing.
    QTest::keyPress(focus, Qt::Key_F5);
    EXPECT_EQ(plyEntryPlayer(entry()).wind, nullptr);
    QTest::keyRelease(focus, Qt::Key_F5);
}

TEST_F(TransportTest, HoldingTheWindButtonWindsAsHoldingItsKeyDoes) {
    window().runCommand(cmd::kPlay);
    ASSERT_TRUE(entry().isBusy());
    auto* forward = qvp3ui::findControl<QPushButton>(window(), cmd::kForward);
    QTest::mousePress(forward, Qt::LeftButton);
    qvp3ui::testing::processEventsFor(250);
    EXPECT_NE(plyEntryPlayer(entry()).wind, nullptr);
    QTest::mouseRelease(forward, Qt::LeftButton);
    qvp3ui::testing::processEventsFor(20);
    EXPECT_EQ(plyEntryPlayer(entry()).wind, nullptr);
    EXPECT_GT(app().playback->plyEntryPosition(entry()), 0);
    window().runCommand(cmd::kStop);
}

TEST_F(TransportTest, ShutdownStopsThePlayerBeforeTheRecordGoes) {
    window().runCommand(cmd::kPlay);
    ASSERT_TRUE(entry().isBusy());
    ASSERT_TRUE(capture.count() > 0 || (qvp3ui::testing::processEventsFor(200), capture.count() > 0));
    app().stopAllThreads();
    EXPECT_FALSE(entry().isBusy());
    const std::size_t after = capture.count();
    qvp3ui::testing::processEventsFor(300);
    EXPECT_EQ(capture.count(), after);  // nothing plays on
}

// The stop command tells how the player's run ended: a stop asked for, and
// the music's own end, say nothing; a fault names its cause, and one without
// a text of its own gets the stop command's.
TEST_F(TransportTest, StopTellsHowThePlayerRunEnded) {
    window().runCommand(cmd::kPlay);
    ASSERT_TRUE(entry().isBusy());
    boxes.clear();
    window().runCommand(cmd::kStop);
    EXPECT_FALSE(entry().isBusy());
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;

    const struct {
        int ended;
        int told;  // 0: nothing
    } cases[] = {{kMidiWriteError, kStrShortWrite}, {kPlayNoOutput, kStrPreviewFailed},
                 {kMidiCannotCreate, kStrCannotCreateFile}, {kMidiCannotOpen, kStrCannotOpenFile},
                 {kPlayNoLength, kStrNoMusicToPlay}, {kPlayIntroFailed, cmd::kStop},
                 {kMidiOutOfMemory, cmd::kStop}, {-16, 0}, {kSeqCancelled, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ended);
        // As the player thread leaves it when its run ends, and the stop it posts then.
        plyEntryPlayer(entry()).result = c.ended;
        boxes.clear();
        window().runCommand(cmd::kStop, cmd::kCodeNoQuestion);
        if (c.told == 0) {
            EXPECT_TRUE(boxes.empty()) << boxes.front().text;
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, qvp3ui::BoxKind::Warning);
        EXPECT_EQ(boxes[0].stringId, c.told);
        // Told once: the next stop has nothing to tell.
        boxes.clear();
        window().runCommand(cmd::kStop, cmd::kCodeNoQuestion);
        EXPECT_TRUE(boxes.empty());
    }
}

// A dialog of the program's kind: its Help button is control 9.
struct HelpDialog : QDialog {
    int helpPresses = 0;
    HelpDialog() {
        auto* help = new QPushButton(this);
        qvp3ui::setControlId(*help, 9);
        QObject::connect(help, &QPushButton::clicked, this, [this] { ++helpPresses; });
    }
};

TEST_F(TransportTest, F1GoesToTheModelessDialogAndNoFurther) {
    HelpDialog dialog;
    app().modelessDialog = &dialog;
    window().fileList()->setFocus();
    QTest::keyClick(window().fileList(), Qt::Key_F1);
    EXPECT_TRUE(QTest::qWaitFor([&dialog] { return dialog.helpPresses == 1; }, 5000));
    EXPECT_TRUE(helpOpened.empty());
    app().modelessDialog = nullptr;
    QTest::keyClick(window().fileList(), Qt::Key_F1);
    qvp3ui::testing::processEventsFor(20);
    EXPECT_EQ(dialog.helpPresses, 1);
    EXPECT_EQ(helpOpened.size(), 1u);  // the program's own help key
}

TEST_F(TransportTest, TheSliderMovesThePlayPosition) {
    auto* slider = qvp3ui::findControl<QSlider>(window(), ctl::kPositionSlider);
    ASSERT_GT(slider->maximum(), 0);
    const int target = slider->maximum() / 2;
    slider->setSliderPosition(target);
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QApplication::processEvents();
    EXPECT_NEAR(app().playback->plyEntryPosition(entry()), slider->sliderPosition(), 50);
    EXPECT_NE(qvp3ui::findControl<QLabel>(window(), ctl::kTimeDisplay)->text(), "0:00:000");
}

}  // namespace
}  // namespace qvp3
