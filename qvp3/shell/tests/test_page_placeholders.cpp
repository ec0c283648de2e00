// Pages of the program's window without a file to show: no stand-in text of
// the page's making shows where a value would ("989", "dummy"), and the
// percussion keys without a drum name read as their numbers, once.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "program_fixture.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"

namespace qvp3 {
namespace {

using qvp3ui::findControl;
using qvp3ui::testing::processEventsFor;
using testing::whenModal;

constexpr int kTempoDisplay = 7000;
constexpr int kSpeedText = 9002;
constexpr int kKeyCombo = 7001;

using PagePlaceholders = testing::ProgramFixture;

TEST_F(PagePlaceholders, PagesWithoutAFileShowNoStandInValues) {
    start(0);
    appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
    ASSERT_TRUE(app().projectOpen);
    makeCurrent(0);
    const auto show = [this](int step) -> QWidget& {
        window->runCommand(cmd::kFirstStepTab + step);
        processEventsFor(20);
        EXPECT_EQ(project().currentStep, step);
        settleStep(step);
        // No file chosen in the list: the page has nothing to show.
        window->fileList()->setCurrentIndex(QModelIndex());
        processEventsFor(20);
        EXPECT_EQ(project().currentEntry, -1);
        return *window->stepTab()->currentWidget();
    };

    EXPECT_EQ(findControl<QSpinBox>(show(kStepTmp), kTempoDisplay)->text().trimmed().toStdString(), "");
    EXPECT_EQ(findControl<QLabel>(show(kStepTpp), kSpeedText)->text().toStdString(), "");
    auto* keys = findControl<QComboBox>(show(kStepPrc), kKeyCombo);
    ASSERT_EQ(keys->count(), 128);
    EXPECT_EQ(keys->itemText(0).toStdString(), "0");
    EXPECT_EQ(keys->itemText(35).toStdString(), "35: Acoustic Bass Drum");
}

}  // namespace
}  // namespace qvp3
