// The project choosers: the open chooser shows the chosen project's
// description and its two options, the save chooser its project-data
// button, both a help button for their topic. Screenshots of both.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "qvp3_project/project.h"
#include "qvp3_shell/choosers.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui_testing.h"
#include "shell_fixture.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::findControl;

TEST_F(ShellFixture, OpenProjectChooserShowsTheDescriptionAndItsOptions) {
    // Saving writes the project file with its description, which appProjectDescription then reads
    // back from disk.
    newProject("Described");
    app().project->data.ProjectDescription = "Scales for the left hand";
    window().runCommand(cmd::kSave);
    const fs::path file = app().project->filePath;
    EXPECT_EQ(appProjectDescription(file), "Scales for the left hand");
    // A path where no project file exists gives an empty description.
    EXPECT_EQ(appProjectDescription(home / "none.c-1"), "");

    // An open request (the save test passes true in the first field) for .c-1 files that starts in
    // the saved project's folder.
    FileDialogRequest request{false, "qvp3 projects|*.c-1|", "Open project", file.parent_path(), "", "c-1", 40022, false};
    std::unique_ptr<QFileDialog> dialog = appMakeFileDialog(&window(), request);
    auto* description = findControl<QLabel>(*dialog, 1002);
    ASSERT_NE(description, nullptr);
    // The labels are compared with the string module's texts, so they follow the language table
    // the fixture loaded.
    EXPECT_EQ(findControl<QLabel>(*dialog, 1001)->text().toStdString(), app().stringModule->string(158));
    EXPECT_EQ(findControl<QCheckBox>(*dialog, 1003)->text().toStdString(), app().stringModule->string(159));
    // The second option starts checked.
    EXPECT_TRUE(findControl<QCheckBox>(*dialog, 1004)->isChecked());
    EXPECT_EQ(findControl<QPushButton>(*dialog, 1005)->text().toStdString(), app().stringModule->string(155));
    dialog->show();
    // Emitting currentChanged, as a selection in the chooser does, makes the dialog read the
    // file's description into its label.
    emit dialog->currentChanged(QString::fromStdString(file.string()));
    EXPECT_EQ(description->text(), "Scales for the left hand");
    // Both options are turned from their starting states, so the accept below shows that each one
    // is copied into the application state.
    findControl<QCheckBox>(*dialog, 1003)->setChecked(true);
    findControl<QCheckBox>(*dialog, 1004)->setChecked(false);
    qvp3ui::testing::saveScreenshot(*dialog, "open_project_chooser");
    // On accept, the checked 1003 sets openInLastStep and the unchecked 1004 clears
    // openChecksConverted.
    emit dialog->accepted();
    EXPECT_TRUE(app().openInLastStep);
    EXPECT_FALSE(app().openChecksConverted);

    // The fixture logs each help address that is opened; 1038 opens this chooser's topic anchor in
    // the handbook.
    findControl<QPushButton>(*dialog, 1038)->click();
    EXPECT_EQ(helpOpened.back(), "handbuch_qvp3_EN_UK.html#projekt_laden");
}

// In the save chooser, control 1001 is the project-data button rather than a label, and there is
// no description.
TEST_F(ShellFixture, SaveProjectChooserHasTheProjectDataButton) {
    newProject("Saved");
    FileDialogRequest request{true, "qvp3 projects|*.c-1|", "Save project as", app().projectsRoot / "Saved",
                              "Saved.c-1", "c-1", 40024, false};
    std::unique_ptr<QFileDialog> dialog = appMakeFileDialog(&window(), request);
    auto* data = findControl<QPushButton>(*dialog, 1001);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text().toStdString(), app().stringModule->string(156));
    dialog->show();
    qvp3ui::testing::saveScreenshot(*dialog, "save_project_chooser");
    // The help button has the same id as in the open chooser but leads to the anchor for saving.
    findControl<QPushButton>(*dialog, 1038)->click();
    EXPECT_EQ(helpOpened.back(), "handbuch_qvp3_EN_UK.html#projekt_speichern");
}

}  // namespace
}  // namespace qvp3
