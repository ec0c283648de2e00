// The project data dialog in its three modes, against a project on disk.
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <fstream>

#include "dialog_fixture.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_dialogs/project_data_dialog.h"
#include "qvp3_project/project_folder.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using testing::ProjectOnDisk;

// Fixture holding a project on disk; the dialog is given either a copy of its record or the record
// itself, depending on the mode under test.
class ProjectDataDialogTest : public testing::DialogTest {
protected:
    ProjectOnDisk disk;

    // A copy, so the dialog writes into it and the open project's own record stays as it was.
    ProjectData copyWithMode(int mode) {
        ProjectData record = disk.project.data;
        record.ProjectDataMode = mode;
        return record;
    }
    static void type(ProjectDataDialog& dialog, int id, const char* text) {
        control<QLineEdit>(dialog, id)->setText(QString::fromUtf8(text));
    }
    static QString shown(ProjectDataDialog& dialog, int id) { return control<QLineEdit>(dialog, id)->text(); }
};

TEST(ProjectDataCapacity, MegabytesAndSecondsConvertAsTheDiscHolds) {
    struct Case {
        int megabytes;
        int seconds;
    };
    // The cases fit about 5.944 seconds per megabyte, rounded down: 900 × 5.944 = 5349.6 gives
    // 5349.
    for (const Case c : {Case{600, 3566}, Case{900, 5349}, Case{1000, 5944}}) {
        EXPECT_EQ(appBytesToSeconds(c.megabytes), c.seconds) << c.megabytes;
    }
    EXPECT_EQ(prjSecondsToMegabytes(kCdSpace80Minutes), 807);
    EXPECT_EQ(prjSecondsToMegabytes(kCdSpace90Minutes), 867);
}

TEST_F(ProjectDataDialogTest, NewProjectFolderFollowsTheCleanedTitleAndIsCreated) {
    ProjectData record = copyWithMode(ProjectData::kModeNew);
    int titles = 0;
    // -1 is not a normalisation the dialog hands out, so any write to it shows.
    int normalize = -1;
    ProjectDataDialog dialog(
        {.project = disk.project, .record = record, .setWindowTitle = [&] { ++titles; }, .chosenNormalize = &normalize});
    // A new project starts on disc choice 1162, which OK stores as kCdSpace80Minutes; the spin box
    // shows 900.
    EXPECT_TRUE(control<QRadioButton>(dialog, 1162)->isChecked());
    EXPECT_EQ(control<QSpinBox>(dialog, 1003)->value(), 900);
    EXPECT_TRUE(shown(dialog, 1155).isEmpty());
    // The folder field 1157 follows the title, cleaned as a file name. "|", "*", "?" and "/" are
    // dropped and the spaces on either side of "/" are kept: "Bach|*? / Cantata" becomes "Bach
    // Cantata".
    type(dialog, 1155, "Bach|*? / Cantata");
    EXPECT_EQ(shown(dialog, 1157), "Bach  Cantata") << "cleaned as a file name";
    type(dialog, 1160, "");
    click(dialog, 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.empty());
    // OK creates the folder below the projects root.
    EXPECT_TRUE(fs::is_directory(disk.root / "Bach  Cantata"));
    EXPECT_EQ(record.ProjectFolder, disk.root / "Bach  Cantata");
    // The title itself is stored uncleaned.
    EXPECT_EQ(record.ProjectTitle, "Bach|*? / Cantata");
    // An empty description is stored as S157.
    EXPECT_EQ(record.ProjectDescription, "S157") << "an empty description is never stored";
    EXPECT_EQ(record.CDSpace, kCdSpace80Minutes);
    EXPECT_EQ(titles, 1);
    // The dialog reports the open project's normalisation through the pointer; the save-as test
    // shows that value is 2.
    EXPECT_EQ(normalize, 2) << "the open project's choice, for the new project to take";
    // The open project is the caller's to change.
    EXPECT_EQ(disk.project.data.ProjectFolder, disk.folder);
}

TEST_F(ProjectDataDialogTest, RefusalsKeepTheDialogOpenAndTheProjectAsItWas) {
    struct Case {
        const char* what;
        const char* title;
        const char* folder;
        // Under choice 1164 the spin box takes this size in megabytes.
        int capacity;  // MB typed under "other"; 0 keeps the 90-minute disc
        int box;
        // When set, the folder field gets a folder inside the project's own folder instead of
        // c.folder.
        bool ownSubfolder = false;  // the folder: a folder inside the project's own
    };
    const Case cases[] = {
        {"no title", "", "New", 0, 257},
        {"no folder", "New", "", 0, 258},
        {"too small a disc", "New", "New", 599, 260},
        {"too large a disc", "New", "New", 1001, 260},
        {"a title naming no file", "..", "New", 0, kStrBadFileName},
        {"a folder naming the root", "New", ".", 0, kStrBadFileName},
        {"a folder above the root", "New", "..", 0, kStrBadFileName},
        {"a folder in use", "New", "Busy", 0, 76},
        {"the project's own subfolder", "New", "", 0, 199, true},
    };
    // Busy holds a file, so the folder is in use and not empty.
    fs::create_directories(disk.root / "Busy");
    std::ofstream(disk.root / "Busy" / "x") << "x";
    fs::create_directories(disk.folder / "inside");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so each case's boxes are compared on their own.
        boxes.clear();
        ProjectData record = copyWithMode(ProjectData::kModeSaveAs);
        const ProjectData before = record;
        ProjectDataDialog dialog({.project = disk.project, .record = record});
        type(dialog, 1155, c.title);
        type(dialog, 1160, "changed");
        // On POSIX, path::c_str gives the char pointer the helper takes.
        type(dialog, 1157, c.ownSubfolder ? (disk.folder / "inside").c_str() : c.folder);
        if (c.capacity != 0) {
            // 1164 is the "other" choice, which lets the spin box set the size.
            click(dialog, 1164);
            control<QSpinBox>(dialog, 1003)->setValue(c.capacity);
        }
        click(dialog, 1);
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << "still open";
        // The disc-size refusal is a box of id 0 whose text is S260, so it is expected as 0 and
        // its text is checked below.
        EXPECT_EQ(boxIds(), std::vector<int>{c.box == 260 ? 0 : c.box});
        if (c.box == 260) {
            EXPECT_EQ(boxes[0].text, "S260");
            // After either out-of-range size the spin box shows 1000.
            EXPECT_EQ(control<QSpinBox>(dialog, 1003)->value(), 1000);
        }
        EXPECT_EQ(record.ProjectFolder, before.ProjectFolder);
        EXPECT_EQ(record.ProjectTitle, before.ProjectTitle);
        EXPECT_EQ(record.ProjectDescription, before.ProjectDescription);
        EXPECT_EQ(record.CDSpace, before.CDSpace);
    }
    // No refusal disturbed the project's own file or created the New folder.
    EXPECT_TRUE(fs::exists(disk.folder / "Mass.c-1"));
    EXPECT_FALSE(fs::exists(disk.root / "New"));
}

TEST_F(ProjectDataDialogTest, SaveAsCopiesAndNeverTouchesTheOldProject) {
    ProjectData record = copyWithMode(ProjectData::kModeSaveAs);
    ProjectDataDialog dialog({.project = disk.project, .record = record});
    // A folder directly below the root shows by its name alone.
    EXPECT_EQ(shown(dialog, 1157), "Mass") << "a folder below the root shows by its name";
    EXPECT_TRUE(control<QRadioButton>(dialog, 1163)->isChecked());
    // 867 is the megabyte value of a 90-minute disc, matching the capacity test, under choice
    // 1163.
    EXPECT_EQ(control<QSpinBox>(dialog, 1003)->value(), 867);
    type(dialog, 1155, "Mass II");
    EXPECT_EQ(shown(dialog, 1157), "Mass II");
    click(dialog, 1166);
    click(dialog, 1);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // Save as writes the project file under the new folder's name and copies the project's other
    // files.
    EXPECT_TRUE(fs::exists(disk.root / "Mass II" / "Mass II.c-1"));
    EXPECT_TRUE(fs::exists(disk.root / "Mass II" / "a.mid"));
    // The old project stays whole, and the open project keeps its own record.
    EXPECT_TRUE(fs::exists(disk.folder / "Mass.c-1"));
    EXPECT_TRUE(fs::exists(disk.folder / "a.mid"));
    EXPECT_EQ(disk.project.data.ProjectFolder, disk.folder);
    // Only the new project's record changes, so the open project keeps its folder and its
    // normalisation of 2.
    EXPECT_EQ(disk.project.normalize, 2) << "save as leaves the open project's choice alone";
}

TEST_F(ProjectDataDialogTest, EditRenamesTheOpenProjectAndTakesTheNormalisation) {
    disk.project.data.ProjectDataMode = ProjectData::kModeEdit;
    // 4000 seconds matches no fixed disc, so the "other" choice 1164 is checked and the spin box
    // shows the size in megabytes.
    disk.project.data.CDSpace = 4000;
    ProjectDataDialog dialog({.project = disk.project, .record = disk.project.data});
    // In edit mode the folder field and the chooser button 4 are disabled, and 1158 is hidden.
    EXPECT_FALSE(control(dialog, 1157)->isEnabled());
    EXPECT_FALSE(control(dialog, 4)->isEnabled());
    EXPECT_TRUE(control(dialog, 1158)->isHidden());
    EXPECT_TRUE(control<QRadioButton>(dialog, 1164)->isChecked());
    EXPECT_EQ(control<QSpinBox>(dialog, 1003)->value(), prjSecondsToMegabytes(4000));
    // Renaming moves the project to a folder named after the new title.
    type(dialog, 1155, "Requiem");
    click(dialog, 1168);
    // Choice 1162 stores kCdSpace80Minutes on OK.
    click(dialog, 1162);
    click(dialog, 1);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(disk.project.data.ProjectFolder, disk.root / "Requiem");
    EXPECT_EQ(disk.project.data.CDSpace, kCdSpace80Minutes);
    EXPECT_EQ(disk.project.normalize, 0);
    EXPECT_TRUE(fs::exists(disk.root / "Requiem" / "Requiem.c-1"));
    // The old folder is gone, because the project moved rather than being copied.
    EXPECT_FALSE(fs::exists(disk.folder));
}

TEST_F(ProjectDataDialogTest, EditRefusedThenCancelledLeavesTheOpenProjectWhole) {
    disk.project.data.ProjectDataMode = ProjectData::kModeEdit;
    const ProjectData before = disk.project.data;
    ProjectDataDialog dialog({.project = disk.project, .record = disk.project.data});
    type(dialog, 1155, "Requiem");
    type(dialog, 1160, "Changed");
    click(dialog, 1164);
    // 599 is below the smallest accepted size, so OK shows S260 and the dialog stays open.
    control<QSpinBox>(dialog, 1003)->setValue(599);
    click(dialog, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "S260");
    // Cancel after the refusal; the record the dialog edits is the open project's own, and it ends
    // unchanged.
    click(dialog, 2);
    EXPECT_EQ(disk.project.data.ProjectDescription, before.ProjectDescription);
    EXPECT_EQ(disk.project.data.CDSpace, before.CDSpace);
    EXPECT_EQ(disk.project.data.ProjectTitle, before.ProjectTitle);
    EXPECT_TRUE(fs::exists(disk.folder / "Mass.c-1"));
}

// OK in edit mode moves a project only when its folder changed: one deeper
// below the root (with a folder of its bare name beside it), one outside the
// root whose folder's name starts like the root's, and one in the root itself
// stay where they are, shown by their whole paths, and take the new description.
TEST_F(ProjectDataDialogTest, EditingTheDataLeavesAProjectWhereItsUserPutIt) {
    // A sibling of the root whose name begins with the root's name. A plain string-prefix check
    // would wrongly place it below the root.
    const fs::path similar = disk.dir.path() / (disk.root.filename().string() + "-old") / "Mass";
    fs::create_directories(disk.root / "Choir");
    // A folder named Choir directly below the root, holding another file, so a project in
    // Group/Choir must not be moved onto it.
    std::ofstream(disk.root / "Choir" / "other.mid") << "MThd";
    for (const fs::path& folder : {disk.root / "Group" / "Choir", similar, disk.root}) {
        SCOPED_TRACE(folder.string());
        fs::create_directories(folder);
        disk.project.data.ProjectFolder = folder;
        disk.project.filePath = folder / "Mass.c-1";
        disk.project.mp3Folder = folder / "mp3";
        // Writes the project file at this folder first, so there is a project there to edit.
        ASSERT_TRUE(prjWriteFile(disk.project));
        disk.project.data.ProjectDataMode = ProjectData::kModeEdit;
        boxes.clear();
        ProjectDataDialog dialog({.project = disk.project, .record = disk.project.data});
        // None of these folders is directly below the root, so each shows as its whole path.
        EXPECT_EQ(shown(dialog, 1157).toStdString(), folder.string());
        type(dialog, 1160, "Whitsun");
        click(dialog, 1);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // The message is built only when the check fails, which is only when boxes is not empty.
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
        EXPECT_EQ(disk.project.data.ProjectFolder, folder);
        EXPECT_EQ(disk.project.data.ProjectDescription, "Whitsun");
        EXPECT_EQ(disk.project.filePath, folder / "Mass.c-1");
        EXPECT_TRUE(fs::exists(folder / "Mass.c-1"));
        // The file exists at the root only in the case whose folder is the root itself.
        EXPECT_FALSE(fs::exists(disk.root / "Mass.c-1") && folder != disk.root);
    }
    EXPECT_TRUE(fs::exists(disk.root / "Choir" / "other.mid"));
    EXPECT_FALSE(fs::exists(disk.root / "Choir" / "Mass.c-1"));
    // The fixture's project directly below the root was never touched by these edits.
    EXPECT_TRUE(fs::exists(disk.folder / "Mass.c-1")) << "the first project, right below the root, untouched";
}

TEST_F(ProjectDataDialogTest, AFolderOutsideTheRootShowsWholeAndStaysPut) {
    const fs::path elsewhere = disk.dir.path() / "Elsewhere";
    disk.project.data.ProjectFolder = elsewhere;
    ProjectData record = copyWithMode(ProjectData::kModeSaveAs);
    ProjectDataDialog dialog({.project = disk.project, .record = record});
    EXPECT_EQ(shown(dialog, 1157).toStdString(), elsewhere.string());
    type(dialog, 1155, "Other");
    EXPECT_EQ(shown(dialog, 1157).toStdString(), elsewhere.string()) << "does not follow the title";
}

TEST_F(ProjectDataDialogTest, CancelAndTheFolderChooser) {
    ProjectData record = copyWithMode(ProjectData::kModeNew);
    const ProjectData before = record;
    ProjectDataDialog dialog({.project = disk.project, .record = record});
    // The chooser returns this folder; it is not empty, so the dialog first asks with box 62.
    folderAnswer = disk.folder;  // not empty: asked first
    // Answers are given to the boxes in order: No here, Yes on the next click.
    answers = {kIdNo};
    click(dialog, 4);
    EXPECT_EQ(boxIds(), std::vector<int>{62});
    EXPECT_TRUE(shown(dialog, 1157).isEmpty()) << "No keeps the field";
    answers = {kIdYes};
    click(dialog, 4);
    EXPECT_EQ(shown(dialog, 1157), "Mass");
    // An empty answer, as when the chooser is cancelled, shows box 61.
    folderAnswer = fs::path();
    click(dialog, 4);
    EXPECT_EQ(boxIds().back(), 61);
    click(dialog, 9);
    // Help opens the topic for a new project.
    EXPECT_EQ(helpTopics, std::vector<std::string>{"projekt_neu"});
    click(dialog, 2);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Cancel leaves the caller's record as it was before the dialog.
    EXPECT_EQ(record.ProjectFolder, before.ProjectFolder);
    EXPECT_EQ(record.ProjectDescription, before.ProjectDescription);
}

}  // namespace
}  // namespace qvp3
