// The main window's status bar and step tab as the program shows them, in
// English and German: the status bar's parts each keep their own text, the
// tabs show which steps are done and which wait for work, and a step chosen
// behind unfinished work leads to that work, going back as going on.
#include <QLabel>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <string>

#include "platform/settings_store.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/step_tab.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/ui_utils.h"
#include "qvp3_ui_testing.h"
#include "program_fixture.h"

namespace qvp3 {
namespace {

struct Language {
    std::uint32_t code;
    const char* name;
};
void PrintTo(const Language& language, std::ostream* out) { *out << language.name; }

class WindowStates : public testing::ProgramFixture, public ::testing::WithParamInterface<Language> {
protected:
    void openSample() {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
        ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
        ASSERT_EQ(project().fileNum(), 3);
        settleStep(project().currentStep);
    }
    QLabel* statusPart(int part) {
        return window->statusBar()->findChild<QLabel*>(QStringLiteral("%1%2").arg(kStatusPartPrefix).arg(part));
    }
    StepTab::TabState tabState(int step) {
        return static_cast<StepTab::TabState>(window->stepTab()->tabBar()->tabData(step).toInt());
    }
    static QImage image(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }
    std::string shot(const std::string& what) { return what + "_" + GetParam().name; }
};

// Adding files and reading a project say what they do in part 0 while the
// score's reader says in part 1 that it works out the playing time: neither
// overwrites the other, and one part again hides the second.
TEST_P(WindowStates, TheStatusBarsPartsKeepTheirOwnTexts) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ShellServices& shell = project().shell();
    ASSERT_NE(statusPart(1), nullptr);
    EXPECT_FALSE(statusPart(1)->isVisible());

    shell.appSetStatusParts(3);
    shell.setStatusText(0, "Adding 1 of 3");
    window->onMessage(platform::WM_MXML_PROGRESS, 5, -1);
    const QString playTime = QString::fromStdString(qvp3ui::uiString(kStrStatusPlayTimePass));
    ASSERT_FALSE(playTime.isEmpty());
    EXPECT_EQ(window->statusBar()->currentMessage(), "Adding 1 of 3");
    EXPECT_TRUE(statusPart(1)->isVisible());
    EXPECT_EQ(statusPart(1)->text(), playTime);
    EXPECT_TRUE(statusPart(2)->isVisible());
    qvp3ui::testing::processEventsFor(20);
    // The parts share the bar: the message keeps its share on the left, the others follow it.
    const int third = window->statusBar()->width() / 3;
    EXPECT_GE(statusPart(1)->x(), third / 2);
    EXPECT_LE(statusPart(1)->width(), third);
    EXPECT_GT(statusPart(2)->x(), statusPart(1)->x());
    qvp3ui::testing::saveScreenshot(*window, shot("main_window_status_parts"));

    shell.setStatusText(1, {});
    EXPECT_EQ(window->statusBar()->currentMessage(), "Adding 1 of 3");
    shell.setStatusText(0, {});
    shell.appSetStatusParts(1);
    EXPECT_FALSE(statusPart(1)->isVisible());
    EXPECT_FALSE(statusPart(2)->isVisible());
}

// The sample's MIDI files are not made yet: the MIDI step waits. Steps
// passed are done, the others lie ahead; each state has its own image.
TEST_P(WindowStates, TheTabsShowWhichStepsAreDoneAndWhichWait) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    using S = StepTab::TabState;
    EXPECT_EQ(tabState(kStepMdc), S::Waiting);
    EXPECT_EQ(tabState(0), S::Ahead);
    EXPECT_EQ(tabState(kStepVol), S::Ahead);
    window->runCommand(cmd::kFirstStepTab + kStepPan);
    ASSERT_EQ(project().currentStep, kStepPan);
    for (int step = 0; step < kStepPan; ++step) EXPECT_EQ(tabState(step), S::Done) << step;
    EXPECT_EQ(tabState(kStepPan), S::Ahead);
    EXPECT_EQ(tabState(kStepMdc), S::Waiting);

    // The waiting step shows the warning image; a step done its text in green.
    QTabWidget& tabs = *window->stepTab();
    QTabBar& bar = *tabs.tabBar();
    EXPECT_EQ(image(tabs.tabIcon(kStepMdc)), image(qvp3ui::appSmallImage(qvp3ui::kImageStepWaiting)));
    EXPECT_TRUE(tabs.tabIcon(0).isNull());
    EXPECT_TRUE(tabs.tabIcon(kStepWvc).isNull());
    EXPECT_EQ(bar.tabTextColor(0), QColor(27, 154, 58));
    EXPECT_FALSE(bar.tabTextColor(kStepWvc).isValid());
    EXPECT_FALSE(bar.tabTextColor(kStepMdc).isValid());

    // Both of the program's window sizes, near the waiting step: the tabs
    // with their images, the bar's arrows reaching those it cannot show at once.
    window->runCommand(cmd::kFirstStepTab + kStepEin);
    ASSERT_EQ(project().currentStep, kStepEin);
    settleStep(kStepEin);
    EXPECT_EQ(tabState(kStepMet), S::Done);
    for (const QSize size : {QSize(1280, 800), QSize(1600, 1000)}) {
        window->resize(size);
        qvp3ui::testing::processEventsFor(50);
        qvp3ui::testing::saveScreenshot(
            *window, shot("step_tab_states_" + std::to_string(size.width()) + "x" + std::to_string(size.height())));
    }
    project().saved = 1;
}

// A step chosen behind a step with unfinished work leads to that step, with
// its message, also when the chosen step lies before the current one.
TEST_P(WindowStates, AStepChosenBehindUnfinishedWorkLeadsToItGoingBackToo) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    // On the WAV step (how the project got there is not what is tested).
    project().currentStep = kStepWvc;
    window->stepHost().layoutPages();
    window->refreshAll();
    settleStep(kStepWvc);
    boxes.clear();

    window->runCommand(cmd::kFirstStepTab + kStepPwc);
    EXPECT_EQ(project().currentStep, kStepMdc);
    EXPECT_EQ(window->stepTab()->currentIndex(), kStepMdc);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, qvp3ui::uiString(kStrMdcNotConverted));

    // Nothing unfinished before it: the step is shown.
    boxes.clear();
    window->runCommand(cmd::kFirstStepTab + kStepPan);
    EXPECT_EQ(project().currentStep, kStepPan);
    EXPECT_TRUE(boxes.empty());
    project().saved = 1;
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowStates,
                         ::testing::Values(Language{qvp3ui::kLanguageEnglish, "English"},
                                           Language{qvp3ui::kLanguageGerman, "German"}),
                         [](const ::testing::TestParamInfo<Language>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qvp3
