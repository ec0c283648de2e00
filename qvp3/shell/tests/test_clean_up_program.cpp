// The clean-up step in the program's window: the MP3 files it deletes are
// the ones the export wrote, in an MP3 folder that also holds the user's music.
#include <QAbstractButton>
#include <QAction>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "program_fixture.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::testing::processEventsFor;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& file : fs::directory_iterator(folder)) names.insert(file.path().filename().string());
    return names;
}

class CleanUpProgramTest : public testing::ProgramFixture {
protected:
    // The music folder lies in this test's own home, which exists only from SetUp on.
    void SetUp() override {
        ProgramFixture::SetUp();
        music = home / "Music";
    }
    // The sample project ("Sample", three files) exported as MP3 files into
    // a music folder that already holds the user's own, titles and all.
    void exportIntoMusicFolder() {
        start(0);
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        ASSERT_TRUE(app().projectOpen);
        window->show();
        fs::create_directories(music);
        for (const std::string& name : userFiles) std::ofstream(music / name) << "the user's music";
        project().mp3Folder = music;
        project().burnMethod = -1;
        for (int step = 0; step <= kStepBrn; ++step) {
            window->runCommand(cmd::kFirstStepTab + step);
            processEventsFor(5);
            if (step != kStepMdc && step != kStepWvc && step != kStepBrn) continue;
            StepPage& page = *stpGetPage(project(), step);
            if (step == kStepBrn) {
                // The export page works the times out when shown; its run waits for that.
                QAction* run = page.window->findChild<QAction*>(qvp3ui::controlName(kCmdRun));
                ASSERT_NE(run, nullptr);
                ASSERT_TRUE(QTest::qWaitFor([run] { return run->isEnabled(); }, 60000));
            }
            window->runCommand(cmd::kRun);
            auto busy = [&] {
                if (auto* m = stpData<MdcData>(page)) return m->job.busy();
                if (auto* w = stpData<WvcData>(page)) return w->job.busy();
                if (auto* b = stpData<BrnData>(page)) return b->job.busy();
                return false;
            };
            for (int i = 0; i < 6000 && busy(); ++i) processEventsFor(10);
            ASSERT_FALSE(busy()) << "the job of step " << step << " ended";
        }
        exported.clear();
        for (const std::string& name : namesIn(music))
            if (std::find(userFiles.begin(), userFiles.end(), name) == userFiles.end()) exported.push_back(name);
        ASSERT_EQ(exported.size(), 3u) << "one MP3 file per entry";
    }
    // The clean-up page with only its MP3 box checked, run.
    void cleanUpMp3Files() {
        window->runCommand(cmd::kFirstStepTab + kStepCln);
        processEventsFor(5);
        StepPage& page = *stpGetPage(project(), kStepCln);
        for (int id : {kClnMidiBox, kClnWaveBox, kClnMp3Box}) {
            auto* box = stpControl<QAbstractButton>(page, id);
            ASSERT_NE(box, nullptr) << id;
            if (box->isChecked() != (id == kClnMp3Box)) box->click();
        }
        boxes.clear();
        window->runCommand(cmd::kRun);
        processEventsFor(5);
    }

    fs::path music;
    // Names a user's music folder may hold beside the export's files.
    const std::vector<std::string> userFiles = {
        "Sample - Air on the G string.mp3", "Goldberg (Sample) 01.mp3", "01-Sample.mp3",
        "01-Sample-my own take.mp3",        "sample.mp3",               "Sample.mp3.txt",
        "01-Sample-canon_xml_tvrx live.mp3", "03-Sample-two_hands_mid_tvrx.mp3",
    };
    std::vector<std::string> exported;
};

TEST_F(CleanUpProgramTest, DeletesOnlyTheExportedMp3FilesAndAsksFirst) {
    exportIntoMusicFolder();
    if (HasFatalFailure()) return;
    // The export's names: number, title and the name of the file the user
    // added, not of the score the program made of it.
    EXPECT_EQ(exported, (std::vector<std::string>{"01-Sample-canon_xml.mp3", "02-Sample-piano_xml.mp3",
                                                  "03-Sample-two_hands_mid.mp3"}));
    // What earlier exports of the project wrote, named after the converted
    // scores, is the project's too; a name of the user's near it is not.
    const std::vector<std::string> older = {"01-Sample-canon_xml_tvrx.mp3", "02-Sample-piano_xml_tvrx.mp3"};
    for (const std::string& name : older) std::ofstream(music / name) << "an earlier export";
    exported.insert(exported.end(), older.begin(), older.end());

    // No keeps everything.
    qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& r) {
        boxes.push_back(r);
        return r.kind == qvp3ui::BoxKind::Question ? kIdNo : kIdOk;
    });
    cleanUpMp3Files();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, qvp3ui::BoxKind::Question);
    EXPECT_EQ(boxes[0].text, app().stringModule->format(kStrCleanMp3Question, {music.string()}));
    EXPECT_EQ(namesIn(music).size(), userFiles.size() + exported.size());

    qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& r) {
        boxes.push_back(r);
        return r.kind == qvp3ui::BoxKind::Question ? kIdYes : kIdOk;
    });
    cleanUpMp3Files();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(namesIn(music), std::set<std::string>(userFiles.begin(), userFiles.end()))
        << "the export's files are gone, the user's stay";

    // Nothing left to delete: nothing asked.
    cleanUpMp3Files();
    EXPECT_TRUE(boxes.empty());
}


// Removing the open project's folder closes the project first; Cancel to
// saving its changes leaves it open, and then its folder stays where it is,
// is not counted as removed, and stays the current folder.
TEST_F(CleanUpProgramTest, TheOpenProjectsFolderStaysWhenTheProjectDoesNotClose) {
    start(0);
    appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
    ASSERT_TRUE(app().projectOpen);
    window->show();
    const fs::path folder = project().data.ProjectFolder;
    // The sequence's own checks (work left on earlier steps) are not what is tested here.
    for (auto& page : project().stepPages) {
        if (page) page->pending = false;
    }
    for (ProjectEntry& e : project().entries) e.pending.fill(0);
    project().convertedMidiCount = project().fileNum();
    project().convertedWaveCount = project().fileNum();
    window->runCommand(cmd::kFirstStepTab + kStepCln);
    processEventsFor(5);
    ASSERT_EQ(project().currentStep, kStepCln) << (boxes.empty() ? std::string() : boxes.back().text);
    project().saved = 0;  // a change the user has not saved
    StepPage& page = *stpGetPage(project(), kStepCln);
    // The page's one list: the projects below the projects root.
    ASSERT_NE(page.window, nullptr);
    auto* list = page.window->findChild<QTreeView*>();
    ASSERT_NE(list, nullptr);
    bool selected = false;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        if (list->model()->index(row, 0).data(Qt::UserRole).toString() != "Sample") continue;
        list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selected = true;
    }
    ASSERT_TRUE(selected);
    boxes.clear();
    qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& r) {
        boxes.push_back(r);
        if (r.stringId == kStrSaveChanges) return kIdCancel;
        return r.kind == qvp3ui::BoxKind::Question ? kIdYes : kIdOk;
    });
    window->runCommand(cmd::kToggle);
    EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [](const auto& b) { return b.stringId == kStrSaveChanges; }))
        << "closing asked whether to save";
    EXPECT_TRUE(app().projectOpen);
    EXPECT_TRUE(fs::exists(folder / "Sample.c-1")) << "the open project's folder stays";
    EXPECT_EQ(app().projectFolder, folder);
    ASSERT_FALSE(boxes.empty());
    std::string noneRemoved = app().stringModule->string(kStrClnFoldersRemoved);
    if (const auto at = noneRemoved.find("%i"); at != std::string::npos) noneRemoved.replace(at, 2, "0");
    EXPECT_EQ(boxes.back().text, noneRemoved) << "not counted as removed";
}
}  // namespace
}  // namespace qvp3
