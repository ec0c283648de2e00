// The export page in the program's own window, with the disc writer's
// simulated recorder holding a blank disc.
#include <QComboBox>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cstdlib>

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
    // The sample project open, the export page shown.
    StepPage& showExportPage() {
        start(0);
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        EXPECT_TRUE(app().projectOpen);
        window->show();
        window->runCommand(cmd::kFirstStepTab + kStepBrn);
        processEventsFor(20);
        return *stpGetPage(project(), kStepBrn);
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

}  // namespace
}  // namespace qvp3
