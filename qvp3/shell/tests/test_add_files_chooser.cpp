// The add-files chooser of the program's window: it offers MusicXML files
// under both their extensions and opens where the user's files are.
#include <QDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "qvp3_shell/commands.h"
#include "qvp3_ui/controls.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using testing::whenModal;

using AddFilesChooser = testing::ProgramFixture;

TEST_F(AddFilesChooser, OffersMusicXmlFilesAndOpensInTheProjectThenTheLastFolderUsed) {
    start(0);
    window->show();
    // The new-project command shows its project-data dialog modally, so this handler has to be in
    // place before the command runs. It fills two of the dialog's fields with the title "Chooser"
    // and a folder under home/work, then accepts the dialog.
    whenModal([this](QDialog& dialog) {
        qvp3ui::findControl<QLineEdit>(dialog, 1155)->setText("Chooser");
        qvp3ui::findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString((home / "work").string()));
        dialog.accept();
    });
    window->runCommand(cmd::kNewProject);
    ASSERT_TRUE(app().projectOpen);
    const fs::path projectFolder = project().data.ProjectFolder;
    ASSERT_TRUE(fs::is_directory(projectFolder)) << projectFolder;

    // Only the copies that fixtureFiles puts under home/sources are needed here, not the list it
    // returns.
    fixtureFiles();
    const fs::path musicXml = home / "sources" / "piano.musicxml";
    // A copy of piano.xml with the .musicxml extension, so the chooser hands back a file of the
    // second MusicXML extension.
    fs::copy_file(home / "sources" / "piano.xml", musicXml);
    std::vector<FileDialogRequest> asked;
    // Each request is recorded, and the one .musicxml file is the answer, so the command adds
    // exactly one entry.
    setFileDialogResponder([&](const FileDialogRequest& request) {
        asked.push_back(request);
        return std::vector<fs::path>{musicXml};
    });

    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(asked.size(), 1u);
    // The first filter entry must hold " *.musicxml " with a space on each side, so the pattern
    // stands on its own in the space-separated list.
    EXPECT_NE(appFilterList(asked[0].filter).at(0).find(" *.musicxml "), std::string::npos) << asked[0].filter;
    EXPECT_EQ(asked[0].initialFolder, projectFolder) << "a new project's files are looked for in its folder";
    EXPECT_EQ(entryFiles(), std::vector<std::string>{"piano.musicxml"}) << "a \".musicxml\" file is added";

    // Returning no files leaves the project as it is; only the folder the chooser opens in is
    // checked.
    setFileDialogResponder([&](const FileDialogRequest& request) {
        asked.push_back(request);
        return std::vector<fs::path>{};
    });
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(asked.size(), 2u);
    // The folder last used is where the file chosen before lay, home/sources, which now wins over
    // the project folder.
    EXPECT_EQ(asked[1].initialFolder, home / "sources") << "the chooser goes back to the folder last used";
}

}  // namespace
}  // namespace qvp3
