// A user's files in the program's window: a new project in a folder that
// already holds files, an entry's source removed, whole projects cleared away
// (all to the trash, never deleted), and files of one stem converted each
// into a file of its own.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../../pipeline/tests/smf_bytes.h"
#include "platform/settings_store.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/own_trash.h"
#include "program_fixture.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using platform::testing::OwnTrash;
using qvp3ui::testing::processEventsFor;

// The clean-up page's list of the projects.
constexpr int kProjectList = 20006;


// The text of a language string with its count and then its folder filled in.
std::string withFolderAndCount(std::string text, const fs::path& folder, int count) {
    text.replace(text.find("%i"), 2, std::to_string(count));
    text.replace(text.find("%s"), 2, folder.string());
    return text;
}

// The keys of the notes a Standard MIDI File strikes, but on the drum channel
// (where the metronome clicks).
std::set<int> notesStruck(const std::string& bytes) {
    std::set<int> keys;
    std::size_t at = 0;
    auto number = [&](int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count && at < bytes.size(); ++i) {
            value = value << 8 | static_cast<unsigned char>(bytes[at++]);
        }
        return value;
    };
    auto quantity = [&] {
        std::uint32_t value = 0;
        while (at < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[at++]);
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        return value;
    };
    while (at + 8 <= bytes.size()) {
        const std::string tag = bytes.substr(at, 4);
        at += 4;
        const std::uint32_t length = number(4);
        const std::size_t end = std::min<std::size_t>(bytes.size(), at + length);
        if (tag != "MTrk") {
            at = end;
            continue;
        }
        int status = 0;
        while (at < end) {
            quantity();
            if (static_cast<unsigned char>(bytes[at]) & 0x80) status = static_cast<unsigned char>(bytes[at++]);
            if (status == 0xFF) {
                ++at;
                at += quantity();
            } else if (status == 0xF0 || status == 0xF7) {
                at += quantity();
            } else {
                const int kind = status & 0xF0;
                const int key = static_cast<unsigned char>(bytes[at++]);
                const int velocity = kind == 0xC0 || kind == 0xD0 ? 0 : static_cast<unsigned char>(bytes[at++]);
                if (kind == 0x90 && velocity > 0 && (status & 0x0F) != 9) keys.insert(key);
            }
        }
        at = end;
    }
    return keys;
}

// A MIDI file of one track that strikes key `key` `count` times.
std::string repeatedNote(int key, int count) {
    using namespace testing;
    std::string events = name("Line") + tempo(0, 500000) + ev(0, {0xC0, 0});
    for (int i = 0; i < count; ++i) events += ev(0, {0x90, key, 90}) + ev(480, {0x80, key, 0});
    return smf(0, 480, {events + endOfTrack()});
}

struct Language {
    const char* name;
    std::uint32_t code;
};

class UserFilesProgram : public testing::ProgramFixture {
protected:
    // A new project in folder, through the project-data dialog.
    void newProject(const std::string& title, const fs::path& folder) {
        testing::whenModal([title, folder](QDialog& dialog) {
            qvp3ui::findControl<QLineEdit>(dialog, 1155)->setText(QString::fromStdString(title));
            qvp3ui::findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString(folder.string()));
            dialog.accept();
        });
        window->runCommand(cmd::kNewProject);
        ASSERT_TRUE(app().projectOpen);
    }
    // Boxes answered in place of the user again, so that the window closes.
    void answerBoxesAgain() {
        qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& r) {
            boxes.push_back(r);
            return r.kind == qvp3ui::BoxKind::Question ? kIdYes : kIdOk;
        });
    }
};

class NewProjectInAFolderInUse : public UserFilesProgram, public ::testing::WithParamInterface<Language> {};

// The question names the folder and counts its files; Yes moves them to the
// trash (a hidden one too), where the desktop can put them back, and leaves
// its folders. Through the real dialog and the real box.
TEST_P(NewProjectInAFolderInUse, YesMovesItsFilesToTheTrashAndLeavesItsFolders) {
    startIn(GetParam().code);
    const fs::path music = home / "Music";
    platform::testing::writeBytes(music / "take 1.mid", "the first take");
    platform::testing::writeBytes(music / ".directory", "the file manager's");
    platform::testing::writeBytes(music / "notes.txt", "notes");
    platform::testing::writeBytes(music / "album" / "track.mp3", "a track");
    const fs::path real = fs::canonical(music);

    qvp3ui::setBoxResponder({});
    std::string asked;
    std::vector<std::string> buttons;
    bool noIsDefault = false;
    testing::whenModal([&](QDialog& dialog) {
        qvp3ui::findControl<QLineEdit>(dialog, 1155)->setText("Music");
        qvp3ui::findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString(music.string()));
        testing::whenBox([&](QMessageBox& box) {
            asked = box.text().toStdString();
            for (QAbstractButton* button : box.buttons()) buttons.push_back(button->text().remove('&').toStdString());
            noIsDefault = box.defaultButton() != nullptr && box.defaultButton() == box.button(QMessageBox::No);
            qvp3ui::testing::saveScreenshot(box, std::string("new_project_folder_in_use_") + GetParam().name);
            box.button(QMessageBox::Yes)->click();
        });
        dialog.accept();
    });
    window->runCommand(cmd::kNewProject);
    answerBoxesAgain();

    ASSERT_TRUE(app().projectOpen);
    EXPECT_EQ(project().data.ProjectFolder, music);
    EXPECT_EQ(asked, withFolderAndCount(app().stringModule->string(kStrNewProjectFolderInUse), music, 3));
    EXPECT_EQ(buttons.size(), 2u) << "Yes and No";
    EXPECT_TRUE(noIsDefault) << "Enter keeps the files";
    for (const char* name : {"take 1.mid", ".directory", "notes.txt"}) {
        EXPECT_FALSE(fs::exists(music / name)) << name;
        EXPECT_TRUE(OwnTrash::holds(real / name)) << name;
    }
    EXPECT_EQ(platform::testing::readBytes(music / "album" / "track.mp3"), "a track");
    project().saved = true;  // nothing to ask when the fixture closes the window
}

INSTANTIATE_TEST_SUITE_P(, NewProjectInAFolderInUse, ::testing::Values(Language{"English", 6}, Language{"German", 1}),
                         [](const auto& language) { return std::string(language.param.name); });

// A source the user put into the project folder goes to the trash with its
// entry, not deleted: nothing tells it from a copy the program made.
TEST_F(UserFilesProgram, ARemovedEntrysSourceInTheProjectFolderGoesToTheTrash) {
    startIn(6);
    const fs::path folder = home / "work" / "Own";
    ASSERT_NO_FATAL_FAILURE(newProject("Own", folder));
    fs::copy_file(fixtureFiles().back(), folder / "mine.mid");
    const fs::path real = fs::canonical(folder) / "mine.mid";
    chooserAnswer = {folder / "mine.mid"};
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(entryFiles(), std::vector<std::string>{"mine.mid"});
    ASSERT_EQ(project().entries[0].Filename, folder / "mine.mid") << "a file of the folder is used where it is";

    // The remove command works on the list that has the focus.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        QApplication::setActiveWindow(window.get());
        window->fileList()->setFocus();
        return window->fileList()->hasFocus();
    }, 5000));
    makeCurrent(0);
    boxes.clear();
    window->runCommand(cmd::kRemoveFile);
    ASSERT_EQ(project().fileNum(), 0);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, app().stringModule->string(kStrRemoveFileQuestion));
    EXPECT_FALSE(fs::exists(folder / "mine.mid"));
    EXPECT_TRUE(OwnTrash::holds(real));
    project().saved = true;
}

// One that cannot go to the trash stays where it is, and a warning names it.
TEST_F(UserFilesProgram, ARemovedEntrysSourceThatCannotGoToTheTrashStaysAndSaysSo) {
    startIn(6);
    const fs::path folder = home / "work" / "Own";
    ASSERT_NO_FATAL_FAILURE(newProject("Own", folder));
    fs::copy_file(fixtureFiles().back(), folder / "mine.mid");
    chooserAnswer = {folder / "mine.mid"};
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(entryFiles(), std::vector<std::string>{"mine.mid"});
    ASSERT_TRUE(QTest::qWaitFor([this] {
        QApplication::setActiveWindow(window.get());
        window->fileList()->setFocus();
        return window->fileList()->hasFocus();
    }, 5000));
    makeCurrent(0);
    // A file stands where the trash would be made.
    const fs::path trash = OwnTrash::trash();
    const fs::path aside = trash.parent_path() / "Trash aside";
    std::error_code ec;
    fs::rename(trash, aside, ec);
    platform::testing::writeBytes(trash, "not a folder");
    boxes.clear();
    window->runCommand(cmd::kRemoveFile);
    fs::remove(trash);
    if (fs::exists(aside)) fs::rename(aside, trash);
    EXPECT_EQ(project().fileNum(), 0);
    ASSERT_EQ(boxes.size(), 2u);
    std::string warning = app().stringModule->string(kStrRemovedFileNotTrashed);
    EXPECT_EQ(boxes[1].text, warning.replace(warning.find("%s"), 2, "mine.mid"));
    EXPECT_TRUE(fs::exists(folder / "mine.mid"));
    project().saved = true;
}

// The clean-up page's "delete projects" moves each chosen project folder to
// the trash whole, the user's files and subfolders in it, to be put back in
// one piece. The page is reached as a user reaches it: a project of one short
// file, its MIDI and WAV files made on the way.
TEST_F(UserFilesProgram, TheCleanUpPageMovesChosenProjectsToTheTrashWhole) {
    startIn(6);
    const fs::path old = app().projectsRoot / "Old";
    platform::testing::writeBytes(old / "Old.c-1", "[zq1 Project File]\r\nProjectTitle=Old\r\n");
    platform::testing::writeBytes(old / "song.mid", "MThd");
    platform::testing::writeBytes(old / "takes" / "first.wav", "RIFF");
    const fs::path real = fs::canonical(old);
    ASSERT_NO_FATAL_FAILURE(newProject("Tidy", home / "work" / "Tidy"));
    platform::testing::writeBytes(home / "short.mid", repeatedNote(60, 2));
    chooserAnswer = {home / "short.mid"};
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(project().fileNum(), 1);
    for (int step = 0; step <= kStepCln; ++step) {
        window->runCommand(cmd::kFirstStepTab + step);
        ASSERT_EQ(project().currentStep, step);
        StepPage& page = *stpGetPage(project(), step);
        if (step == kStepMdc || step == kStepWvc) {
            window->runCommand(cmd::kRun);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return step == kStepMdc ? !stpData<MdcData>(page)->job.busy() : !stpData<WvcData>(page)->job.busy();
                },
                120000));
        }
        processEventsFor(5);
    }
    StepPage& page = *stpGetPage(project(), kStepCln);
    auto* list = stpControl<QTreeView>(page, kProjectList);
    ASSERT_NE(list, nullptr);
    QAbstractItemModel& rows = *list->model();
    for (int row = 0; row < rows.rowCount(); ++row) {
        if (rows.index(row, 0).data(Qt::UserRole).toString() == "Old") {
            list->selectionModel()->select(rows.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);

    boxes.clear();
    auto* deleteProjects = page.window->findChild<QAction*>(qvp3ui::controlName(kCmdToggle));
    ASSERT_NE(deleteProjects, nullptr);
    deleteProjects->trigger();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].stringId, kStrClnDeleteProjects);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(OwnTrash::holds(real));
    EXPECT_TRUE(fs::exists(home / "work" / "Tidy")) << "the projects not chosen stay";
    project().saved = true;
}

// A title holding what no file name may hold names its project file as a
// moved or copied project's is named, so the new project can be saved.
TEST_F(UserFilesProgram, ANewProjectWhoseTitleNoFileNameMayHoldIsSaved) {
    startIn(6);
    const fs::path folder = home / "work" / "Rock";
    ASSERT_NO_FATAL_FAILURE(newProject("AC/DC? Live|", folder));
    EXPECT_EQ(project().filePath, folder / "ACDC Live.c-1");
    EXPECT_EQ(project().data.ProjectTitle, "AC/DC? Live|") << "the title is shown as typed";
    window->runCommand(cmd::kSave);
    EXPECT_TRUE(fs::is_regular_file(folder / "ACDC Live.c-1"));
    EXPECT_TRUE(project().saved);
    answerBoxesAgain();
}

class TrashBoxes : public UserFilesProgram, public ::testing::WithParamInterface<Language> {};

// The boxes that tell of the trash, as the user sees them: the clean-up
// page's question and report, the warning when a file of a folder in use
// cannot go to the trash, and the one when settings cannot all be saved.
TEST_P(TrashBoxes, TellOfTheTrash) {
    startIn(GetParam().code);
    qvp3ui::setBoxResponder({});
    std::vector<std::string> shown;
    const auto show = [&](const char* which, const std::function<void()>& open) {
        testing::whenBox([&shown, which](QMessageBox& box) {
            shown.push_back(box.text().toStdString());
            qvp3ui::testing::saveScreenshot(box, std::string(which) + "_" + GetParam().name);
            QAbstractButton* yes = box.button(QMessageBox::Yes);
            (yes != nullptr ? yes : box.button(QMessageBox::Ok))->click();
        });
        open();
    };
    show("clean_up_projects_question", [] { qvp3ui::appQuestionBox(kStrClnDeleteProjects, {}, kMbYesNo); });
    std::string done = app().stringModule->string(kStrClnFoldersRemoved);
    show("clean_up_projects_done", [&] { qvp3ui::appInfoBox(0, done.replace(done.find("%i"), 2, "2")); });
    std::string warning = app().stringModule->string(kStrNotMovedToTrash);
    show("not_moved_to_trash", [&] { qvp3ui::appWarningBox(0, warning.replace(warning.find("%s"), 2, "take 1.mid")); });
    std::string removed = app().stringModule->string(kStrRemovedFileNotTrashed);
    show("removed_file_not_trashed", [&] { qvp3ui::appWarningBox(0, removed.replace(removed.find("%s"), 2, "take 1.mid")); });
    // And the settings dialog's word that the instruments it held are kept.
    show("plugin_settings_not_saved", [] { qvp3ui::appWarningBox(kStrPlugInSettingsNotSaved); });
    answerBoxesAgain();
    ASSERT_EQ(shown.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NE(shown[i].find(GetParam().code == 1 ? "Papierkorb" : "trash"), std::string::npos) << shown[i];
    }
    EXPECT_NE(shown[2].find("take 1.mid"), std::string::npos);
    EXPECT_NE(shown[3].find("take 1.mid"), std::string::npos);
    EXPECT_NE(shown[4].find(GetParam().code == 1 ? "Plug-ins" : "plug-in"), std::string::npos) << shown[4];
}

INSTANTIATE_TEST_SUITE_P(, TrashBoxes, ::testing::Values(Language{"English", 6}, Language{"German", 1}),
                         [](const auto& language) { return std::string(language.param.name); });

// Three entries of one stem ("song.mid", "song.rmi", "song.tvrx") convert
// into three files, each with its own entry's music, named as the list
// orders them; the WAV step and the export take the entry's own file.
TEST_F(UserFilesProgram, EntriesOfOneStemConvertIntoFilesOfTheirOwn) {
    startIn(6);
    const fs::path folder = home / "work" / "Stems";
    ASSERT_NO_FATAL_FAILURE(newProject("Stems", folder));
    const fs::path sources = home / "stems";
    platform::testing::writeBytes(sources / "song.mid", repeatedNote(61, 3));
    platform::testing::writeBytes(sources / "song.rmi", testing::riff(repeatedNote(66, 5)));
    fs::copy_file(app().projectsRoot / "Sample" / "piano.xml.tvrx", sources / "song.tvrx");
    chooserAnswer = {sources / "song.mid", sources / "song.rmi", sources / "song.tvrx"};
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(entryFiles(), (std::vector<std::string>{"song.mid", "song.rmi", "song.tvrx"}));

    window->runCommand(cmd::kFirstStepTab + kStepMdc);
    ASSERT_EQ(project().currentStep, kStepMdc);
    window->runCommand(cmd::kRun);
    StepPage& page = *stpGetPage(project(), kStepMdc);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stpData<MdcData>(page)->job.busy(); }, 120000));
    ASSERT_EQ(project().convertedMidiCount, 3);

    const char* const expected[] = {"song_qvpcnv.mid", "song_rmi_qvpcnv.mid", "song_tvrx_qvpcnv.mid"};
    std::vector<std::set<int>> struck;
    for (int i = 0; i < 3; ++i) {
        const fs::path& made = project().entries[static_cast<std::size_t>(i)].convertedMidiPath;
        EXPECT_EQ(made, project().data.ProjectFolder / expected[i]);
        struck.push_back(notesStruck(platform::testing::readBytes(made)));
    }
    EXPECT_EQ(struck[0], std::set<int>{61}) << "song.mid's own music";
    EXPECT_EQ(struck[1], std::set<int>{66}) << "song.rmi's own music";
    EXPECT_FALSE(struck[2].empty());
    EXPECT_NE(struck[2], struck[0]);
    EXPECT_NE(struck[2], struck[1]) << "the score's own music";

    // The WAV step and the export follow the entry's own names.
    for (int i = 0; i < 3; ++i) {
        fs::path wave;
        ASSERT_TRUE(prjConvertedWavePath(project(), i, &wave));
        EXPECT_EQ(wave.stem().string() + ".mid", expected[i]);
    }
    project().saved = true;
}

}  // namespace
}  // namespace qvp3
