// The staves page of the program's window tells the staves of one part
// apart: a piano's two staves are "Piano 1" and "Piano 2".
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"

namespace qvp3 {
namespace {

constexpr int kStavesTree = 2000;

using StaveNames = testing::ProgramFixture;

TEST_F(StaveNames, TheStavesOfOnePartCarryTheirNumberWithinIt) {
    // The sample project is opened by path under projectsRoot; the test stops at once if it did
    // not open.
    start(0);
    appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
    ASSERT_TRUE(app().projectOpen);
    const std::vector<std::string> files = entryFiles();
    // The piano file is found by name, so its index does not depend on the order of the project's
    // files.
    const auto piano = std::find(files.begin(), files.end(), "piano.xml");
    ASSERT_NE(piano, files.end());
    makeCurrent(static_cast<int>(piano - files.begin()));
    window->runCommand(cmd::kFirstStepTab + kStepSls);
    qvp3ui::testing::processEventsFor(20);
    // Events are processed first so the step switch has finished before currentStep is checked.
    ASSERT_EQ(project().currentStep, kStepSls);

    QWidget& page = *window->stepTab()->currentWidget();
    auto* model = qobject_cast<QStandardItemModel*>(qvp3ui::findControl<QTreeView>(page, kStavesTree)->model());
    ASSERT_NE(model, nullptr);
    // Row 0 is the file; its children are that file's staves.
    QStandardItem* file = model->item(0);
    ASSERT_EQ(file->rowCount(), 2);
    EXPECT_EQ(file->child(0)->text().toStdString(), "Piano 1");
    EXPECT_EQ(file->child(1)->text().toStdString(), "Piano 2");
}

// Only a run of staves under one name is numbered.
TEST(StaveNumbers, OnlyStavesThatShareTheirPartsNameAreNumbered) {
    ProjectEntry entry;
    entry.kind = EntryKind::TvrXml;
    // Flute and Violin stand alone and keep their names; the three Pianos become "Piano 1" to
    // "Piano 3"; the two empty names stay empty and get no number, though they match each other.
    cnvEntryModel(entry).staveNames = {"Flute", "Piano", "Piano", "Piano", "Violin", "", ""};
    std::vector<std::string> shown;
    for (int s = 0; s < 7; ++s) shown.push_back(cnvEntryStaveName(entry, s));
    EXPECT_EQ(shown, (std::vector<std::string>{"Flute", "Piano 1", "Piano 2", "Piano 3", "Violin", "", ""}));
}

}  // namespace
}  // namespace qvp3
