// The export page in the program's own window, with the disc writer's
// simulated recorder holding a blank disc.
#include <QComboBox>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/settings_store.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "program_fixture.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

using qvp3ui::testing::processEventsFor;

// The page's controls, by the ids the user's window gives them.
constexpr int kTargetCombo = 19007;
constexpr int kSpeed = 1352;
constexpr int kGroupBox = 19000;
constexpr int kStatusList = 19003;
constexpr int kToolbar = 19004;

class ExportPageProgramTest : public testing::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        platform::testing::writeBytes(drive.path() / "medium.ini",
                                      "[Medium]\r\nType=cd-r\r\nCapacity=359847\r\nTray=closed\r\n");
        ::setenv("QVP3_SIMULATED_RECORDER", drive.path().c_str(), 1);
    }
    void TearDown() override {
        ProgramFixture::TearDown();
        ::unsetenv("QVP3_SIMULATED_RECORDER");
    }
    // The sample project open, its MIDI and WAV files converted through the
    // window (the export waits for them), the export page shown.
    StepPage& showExportPage() {
        start(0);
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        EXPECT_TRUE(app().projectOpen);
        window->show();
        for (int step = 0; step <= kStepBrn; ++step) {
            window->runCommand(cmd::kFirstStepTab + step);
            processEventsFor(5);
            if (step != kStepMdc && step != kStepWvc) continue;
            StepPage& page = *stpGetPage(project(), step);
            window->runCommand(cmd::kRun);
            auto busy = [&] {
                if (auto* m = stpData<MdcData>(page)) return m->job.busy();
                if (auto* w = stpData<WvcData>(page)) return w->job.busy();
                return false;
            };
            for (int i = 0; i < 6000 && busy(); ++i) processEventsFor(10);
            EXPECT_FALSE(busy()) << "the job of step " << step << " ended";
        }
        EXPECT_EQ(project().currentStep, kStepBrn);
        return *stpGetPage(project(), kStepBrn);
    }
    // The step before, then the export page again with the project's recorder
    // and speed as a project file or profile left them.
    StepPage& showAgain(StepPage& page, int burnMethod, int speed) {
        window->runCommand(cmd::kFirstStepTab + kStepBrn - 1);
        processEventsFor(5);
        project().burnMethod = burnMethod;
        project().burningSpeed = speed;
        stpData<BrnData>(page)->probedDrive = -1;  // as a page that has not asked this recorder yet
        window->runCommand(cmd::kFirstStepTab + kStepBrn);
        processEventsFor(5);
        EXPECT_EQ(project().currentStep, kStepBrn);
        return page;
    }
    platform::testing::TempFolder drive;
};

TEST_F(ExportPageProgramTest, RecordersAreOfferedByTheirNames) {
    StepPage& page = showExportPage();
    auto* combo = stpControl<QComboBox>(page, kTargetCombo);
    ASSERT_NE(combo, nullptr);
    ASSERT_GE(combo->count(), 2) << "MP3 and at least the simulated recorder";
    EXPECT_NE(combo->itemText(combo->count() - 1).indexOf("QVP3Simulated CD-RW"), -1)
        << combo->itemText(combo->count() - 1).toStdString();
    for (int i = 1; i < combo->count(); ++i) EXPECT_EQ(combo->itemText(i).indexOf('#'), -1) << i;
}

// The simulated recorder writes at 8x to 40x: a stored speed it can write
// at stays, none or one beyond it becomes its fastest, and the user's
// choice reaches the project and outlives another show of the page.
TEST_F(ExportPageProgramTest, TheWriteSpeedIsTheRecordersAndTheProjectKeepsItsOwn) {
    StepPage& page = showExportPage();
    auto* combo = stpControl<QComboBox>(page, kTargetCombo);
    ASSERT_NE(combo, nullptr);
    const int recorder = combo->count() - 2;
    ASSERT_GE(recorder, 0);
    for (auto [stored, shown] : {std::pair{16, 16}, {40, 40}, {2, 2}, {0, 40}, {64, 40}}) {
        showAgain(page, recorder, stored);
        auto* speed = stpControl<QSpinBox>(page, kSpeed);
        ASSERT_NE(speed, nullptr);
        EXPECT_TRUE(speed->isEnabled()) << stored;
        EXPECT_EQ(speed->maximum(), 40) << stored;
        EXPECT_EQ(project().burningSpeed, shown) << stored;
        EXPECT_EQ(speed->value(), shown) << stored;
    }
    stpControl<QSpinBox>(page, kSpeed)->setValue(24);
    EXPECT_EQ(project().burningSpeed, 24);
    window->runCommand(cmd::kFirstStepTab + kStepBrn - 1);
    processEventsFor(5);
    window->runCommand(cmd::kFirstStepTab + kStepBrn);
    processEventsFor(5);
    EXPECT_EQ(project().burningSpeed, 24) << "another show keeps the choice";
    EXPECT_EQ(stpControl<QSpinBox>(page, kSpeed)->value(), 24);
}

TEST_F(ExportPageProgramTest, WithoutTheRecorderAStoredSpeedIsKept) {
    ::unsetenv("QVP3_SIMULATED_RECORDER");
    StepPage& page = showExportPage();
    showAgain(page, 0, 16);
    auto* speed = stpControl<QSpinBox>(page, kSpeed);
    ASSERT_NE(speed, nullptr);
    EXPECT_FALSE(speed->isEnabled());
    EXPECT_EQ(project().burningSpeed, 16) << "kept for the recorder it was chosen for";
}

struct Language {
    const char* name;
    std::uint32_t code;
};

class ExportPageLayoutTest : public ExportPageProgramTest, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        ExportPageProgramTest::SetUp();
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
    }
};

// After a CD written at the program's size, the page keeps its order: the
// header above, the log beside the settings, the run button below them;
// the screenshots show the recorder's name and speed in both languages.
TEST_P(ExportPageLayoutTest, AfterAnExportThePageKeepsItsLayout) {
    StepPage& page = showExportPage();
    auto* combo = stpControl<QComboBox>(page, kTargetCombo);
    ASSERT_NE(combo, nullptr);
    showAgain(page, combo->count() - 2, 0);
    window->runCommand(cmd::kRun);
    auto* brn = stpData<BrnData>(page);
    for (int i = 0; i < 6000 && brn->job.busy(); ++i) processEventsFor(10);
    ASSERT_FALSE(brn->job.busy());
    processEventsFor(50);
    qvp3ui::testing::saveScreenshot(*window, std::string("program_export_written_") + GetParam().name);
    QRect content;
    stpLayoutDescription(page, &content, nullptr);
    auto* group = stpControl<QWidget>(page, kGroupBox);
    auto* log = stpControl<QWidget>(page, kStatusList);
    auto* toolbar = stpControl<QWidget>(page, kToolbar);
    ASSERT_TRUE(group && log && toolbar);
    for (QWidget* w : {group, log, toolbar}) {
        EXPECT_GE(w->geometry().top(), content.top()) << w->objectName().toStdString();
        EXPECT_LE(w->geometry().bottom(), page.window->height()) << w->objectName().toStdString();
    }
    EXPECT_GT(toolbar->geometry().top(), log->geometry().bottom());
    EXPECT_GT(toolbar->geometry().top(), group->geometry().bottom());
}

INSTANTIATE_TEST_SUITE_P(, ExportPageLayoutTest, ::testing::Values(Language{"English", 6}, Language{"German", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvp3
