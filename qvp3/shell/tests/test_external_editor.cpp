// The round trip to the outside MIDI editor: the project is copied before
// the editor starts; back in the program, an unchanged file ends the watch
// quietly, a changed one reloads the project and offers to save it.
#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/files.h"
#include "qvp3_project/project.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/main_commands.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/wait_dialog.h"
#include "shell_fixture.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;

class EditorTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        newProject("Edit");
        addFiles({fixtureFiles()[2]});
        window().runCommand(cmd::kSave);
        app().project->currentEntry = 0;
        window().updateCommands();
    }
};

TEST_F(EditorTest, WithoutAnEditorTheUserIsTold) {
    window().runCommand(cmd::kExternalEditor);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].stringId, 125);
    EXPECT_FALSE(app().editorWatchActive);
}

TEST_F(EditorTest, AMissingEditorProgramIsNotInstalled) {
    app().midiEditor = {"/nowhere/midi-editor", 3, ""};
    window().runCommand(cmd::kExternalEditor);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("midi-editor"), std::string::npos);
    EXPECT_FALSE(app().editorWatchActive);
    EXPECT_TRUE(app().editorProjectCopy.empty());
    EXPECT_EQ(platform::listFiles(app().projectsRoot / "Edit", "qvp*.tmp").size(), 0u);
}

TEST_F(EditorTest, ComingBackUnchangedClearsTheWatchAndTheCopy) {
    app().midiEditor = {"/bin/true", 3, ""};
    window().runCommand(cmd::kExternalEditor);
    ASSERT_TRUE(app().editorWatchActive);
    const fs::path copy = app().editorProjectCopy;
    EXPECT_TRUE(fs::exists(copy));
    MainCommands(window()).onActivateApp(true);
    EXPECT_FALSE(app().editorWatchActive);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(boxes.empty());
}

// Starting the editor again while the first watch runs leaves one copy of
// the project in the user's folder, not two.
TEST_F(EditorTest, StartingTheEditorAgainKeepsOneCopy) {
    app().midiEditor = {"/bin/true", 3, ""};
    window().runCommand(cmd::kExternalEditor);
    const fs::path first = app().editorProjectCopy;
    window().runCommand(cmd::kExternalEditor);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(platform::listFiles(app().projectsRoot / "Edit", "qvp*.tmp").size(), 1u);
    MainCommands(window()).onActivateApp(true);
    EXPECT_EQ(platform::listFiles(app().projectsRoot / "Edit", "qvp*.tmp").size(), 0u);
}

// A file the editor took away has not changed: the user is told the files
// cannot be read, is not asked to take one over, and the watch stays for
// the next return.
TEST_F(EditorTest, AFileGoneAfterTheEditorIsReportedAndTheWatchStays) {
    app().midiEditor = {"/bin/true", 3, ""};
    window().runCommand(cmd::kExternalEditor);
    const fs::path file = app().project->entries[0].Filename;
    const fs::path aside = file.string() + ".aside";
    fs::rename(file, aside);
    MainCommands(window()).onActivateApp(true);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].stringId, 129);
    EXPECT_TRUE(app().editorWatchActive);
    EXPECT_TRUE(fs::exists(app().editorProjectCopy));
    // Back in place: the next return finds it unchanged and ends the watch.
    fs::rename(aside, file);
    boxes.clear();
    MainCommands(window()).onActivateApp(true);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(app().editorWatchActive);
}

TEST_F(EditorTest, AChangedFileReloadsTheProjectAndOffersToSave) {
    app().midiEditor = {"/bin/true", 3, ""};
    window().runCommand(cmd::kExternalEditor);
    const fs::path file = app().project->entries[0].Filename;
    const fs::path projectFile = app().project->filePath;
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    nextAnswer = kIdYes;
    MainCommands(window()).onActivateApp(true);
    // The question, the reader's note on the changed file, the offer to save.
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes.front().stringId, 130);
    EXPECT_EQ(boxes.back().stringId, 132);
    EXPECT_EQ(app().project->filePath, projectFile);  // never the temporary copy
    EXPECT_EQ(app().project->fileNum(), 1);
    EXPECT_TRUE(app().project->saved);
    EXPECT_FALSE(app().editorWatchActive);
    EXPECT_EQ(platform::listFiles(projectFile.parent_path(), "qvp*.tmp").size(), 0u);
}

// Taken over, the changed file goes over the project folder's copies of it;
// meanwhile the wait window says that files are copied and names the one it
// copies. A copy that cannot be replaced is warned of (131).
TEST_F(EditorTest, TakingTheChangedFileOverSaysItCopiesAndNamesEachCopy) {
    app().midiEditor = {"/bin/true", 3, ""};
    window().runCommand(cmd::kExternalEditor);
    const fs::path file = app().project->entries[0].Filename;
    const fs::path copy = file.parent_path() / "TWO_HANDS.MID";
    fs::copy_file(file, copy);
    fs::permissions(copy, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    std::string waitText;
    qvp3ui::setBoxResponder([&](const qvp3ui::BoxRequest& r) {
        boxes.push_back(r);
        if (r.stringId == kStrEditorCopyFailed) {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* wait = dynamic_cast<qvp3ui::WaitDialog*>(top); wait && wait->isVisible())
                    waitText = wait->textLabel()->text().toStdString();
            }
        }
        return r.kind == qvp3ui::BoxKind::Question ? kIdYes : kIdOk;
    });
    MainCommands(window()).onActivateApp(true);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front().stringId, 130);
    EXPECT_NE(waitText.find(qvp3ui::uiString(kStrCopyWait)), std::string::npos) << waitText;
    EXPECT_NE(waitText.find("\"TWO_HANDS.MID\""), std::string::npos) << waitText;
    fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
}  // namespace qvp3

#include "platform/settings_store.h"
#include "qvp3_shell/shell_utils.h"

namespace qvp3 {
namespace {

TEST_F(ShellFixture, TheNotationProgramIsFoundThroughItsSettings) {
    platform::SettingsStore store(home / "notation-config");
    int missing = 0;
    EXPECT_FALSE(appNotationProgram(store, missing));
    EXPECT_EQ(missing, 190);
    EXPECT_FALSE(appOpenInNotationProgram(store, home / "a.tvrx"));
    EXPECT_EQ(boxes.back().stringId, 231);

    platform::SettingsKey key = store.createKey(platform::Hive::User, "software\\Tavrena-software\\Tavrena");
    EXPECT_FALSE(appNotationProgram(store, missing));
    EXPECT_EQ(missing, 225);
    key.writeString("CurrentVersion", "5");
    store.createKey(platform::Hive::Machine, "software\\Tavrena-software\\Tavrena\\5").writeString("ExePath", "/bin/true");
    EXPECT_EQ(appNotationProgram(store, missing), std::filesystem::path("/bin/true"));
    boxes.clear();
    EXPECT_TRUE(appOpenInNotationProgram(store, home / "a.tvrx"));
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace qvp3
