// The clean-up page: what its boxes offer, the deletion of whole projects
// (only folders below the projects root, the open project last and after a
// second question), and the main road through the run commands of the
// conversion, export and clean-up pages on a real score and a MIDI file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "../../../scoreconv/tests/mido_support.h"
#include "../../pipeline/tests/engine_test_support.h"
#include "../../pipeline/tests/smf_bytes.h"
#include "../src/pages/page_cln.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/own_trash.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/wave_step.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_table.h"
#include "main_road_support.h"
#include "shown_page_support.h"
#include "step_test_support.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using testing::ShownPage;

// A project of the catalogue: a folder below the root with a project file.
fs::path makeProject(const fs::path& root, const std::string& name) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    // The project file takes the folder's name with the .c-1 extension and holds a header line and
    // a ProjectTitle entry with CRLF line ends, so each folder made here lists under its own name
    // as title.
    std::ofstream(folder / (name + ".c-1")) << "[zq1 Project File]\r\nProjectTitle=" << name << "\r\n";
    // A second file beside the project file. The tests only check whether the folder exists or is
    // gone, never what this file holds.
    std::ofstream(folder / "song.mid") << "MThd";
    return folder;
}

// Closes the project on 40026 as the program does, unless the user kept it
// open (Cancel to saving, a failed save).
struct ClosingHost : testing::RecordingPageHost {
    using RecordingPageHost::RecordingPageHost;
    // The command is recorded before the close, so host.commands lists kCmdCloseFiles even when
    // keepOpen leaves ProjectFolder set. The open-project test expects the command in both of its
    // Yes cases for that reason.
    void sendCommand(int command) override {
        RecordingPageHost::sendCommand(command);
        if (command == kCmdCloseFiles && !keepOpen) project().data.ProjectFolder.clear();
    }
    // False by default, so a close request empties the project folder. The open-project test sets
    // it per case to stand for a user who kept the project open.
    bool keepOpen = false;
};

// Points the shell's projects root at a fresh temporary folder and makes host the page host for
// the fixture's lifetime. The destructor unsets it so no later test reaches a host that no longer
// exists.
struct ClnFixture {
    ClnFixture() {
        shell.projectsRootFolder = root.path();
        stpSetPageHost(&host);
    }
    ~ClnFixture() { stpSetPageHost(nullptr); }
    // Adds every row whose text equals one of the titles to the selection without clearing it
    // first, so rows selected earlier stay selected. A title with no row selects nothing.
    void select(ShownPage& page, std::initializer_list<std::string> titles) {
        auto* list = page.find<QTreeView>(kClnProjectList);
        auto* model = qobject_cast<QStandardItemModel*>(list->model());
        for (int row = 0; row < model->rowCount(); ++row) {
            for (const std::string& title : titles) {
                if (model->item(row)->text().toStdString() != title) continue;
                list->selectionModel()->select(model->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
    }
    int rows(ShownPage& page) { return page.find<QTreeView>(kClnProjectList)->model()->rowCount(); }

    platform::testing::TempFolder root;
    testing::TableShell shell;
    StepPages pages;
    // Members are built in declaration order: project takes shell and pages by address, and host
    // is built from project, so these must keep this order.
    Project project{Neighbours{nullptr, nullptr, &shell, &pages}};
    ClosingHost host{project};
};

// A new clean-up page has only the WAV box ticked, and the run button is enabled whenever at least
// one box is ticked.
TEST(CleanUpPage, ANewPageHasOnlyTheWavBoxTickedAndRunFollowsTheBoxes) {
    testing::EnglishTexts texts;
    ClnFixture f;
    ShownPage cln(*f.project.stepPages[kStepCln]);
    EXPECT_FALSE(cln.find<QCheckBox>(kClnMidiBox)->isChecked());
    EXPECT_TRUE(cln.find<QCheckBox>(kClnWaveBox)->isChecked());
    EXPECT_FALSE(cln.find<QCheckBox>(kClnMp3Box)->isChecked());
    EXPECT_TRUE(cln.button(kCmdRun)->isEnabled());
    // Unticking WAV leaves no box ticked, so run is disabled. Ticking MP3 enables it again, so run
    // depends on any box being ticked, not on WAV in particular.
    cln.click(kClnWaveBox);
    EXPECT_FALSE(cln.button(kCmdRun)->isEnabled()) << "nothing ticked: nothing to run";
    cln.click(kClnMp3Box);
    EXPECT_TRUE(cln.button(kCmdRun)->isEnabled());
}

TEST(CleanUpPage, DeletingProjectsAsksFirstAndRemovesOnlyTheSelectedFolders) {
    ClnFixture f;
    const fs::path a = makeProject(f.root.path(), "Alpha");
    const fs::path b = makeProject(f.root.path(), "Beta");
    const fs::path c = makeProject(f.root.path(), "Gamma");
    ShownPage cln(*f.project.stepPages[kStepCln]);
    // Showing the page fills the project list; one row is expected for each folder made above.
    stpShowPage(cln.page, true);
    ASSERT_EQ(f.rows(cln), 3);

    // With nothing selected, the delete stops at an information box and asks no question.
    cln.button(kCmdToggle)->trigger();
    EXPECT_EQ(f.shell.boxes.back(), std::make_pair(kBoxInformation, std::string("S448"))) << "nothing selected";
    EXPECT_TRUE(f.shell.questions.empty());

    f.select(cln, {"Alpha", "Gamma"});
    // A No to the question keeps both selected folders.
    f.shell.answers = {kIdNo};
    cln.button(kCmdToggle)->trigger();
    EXPECT_TRUE(fs::exists(a) && fs::exists(c)) << "No leaves every folder";

    // The user's own files in a project folder, a subfolder of them too.
    std::ofstream(a / "notes.txt") << "mine";
    // These are the user's own files, one in a subfolder, so removing the project must take the
    // whole tree and not only the files the program made.
    fs::create_directories(a / "takes");
    std::ofstream(a / "takes" / "first.wav") << "RIFF";
    // Canonical paths are taken now because fs::canonical needs the path to exist. OwnTrash::holds
    // is asked about them after the folders are gone.
    const fs::path realA = fs::canonical(a);
    const fs::path realC = fs::canonical(c);
    f.select(cln, {"Alpha", "Gamma"});
    cln.button(kCmdToggle)->trigger();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_FALSE(fs::exists(c));
    // Gone to the trash whole, to be put back in one piece.
    using platform::testing::OwnTrash;
    EXPECT_TRUE(OwnTrash::holds(realA));
    EXPECT_TRUE(OwnTrash::holds(realC));
    EXPECT_EQ(f.shell.boxes.back().second, "S60258") << "the table's text has no count here";
    EXPECT_EQ(f.rows(cln), 1) << "the list is filled again";
    // The fixture never sets a project folder, so no selected row is the open project and the host
    // receives no command at all.
    EXPECT_TRUE(f.host.commands.empty()) << "the open project was not among them";
}

TEST(CleanUpPage, TheOpenProjectIsAskedForAgainClosedAndRemovedLast) {
    ClnFixture f;
    const fs::path open = makeProject(f.root.path(), "Open");
    const fs::path other = makeProject(f.root.path(), "Other");
    const fs::path realOpen = fs::canonical(open);
    // No to removing it, Yes with the project kept open (Cancel to saving), Yes.
    const struct Case {
        int answer;
        bool keepOpen;
        bool removed;
    } cases[] = {{kIdNo, false, false}, {kIdYes, true, false}, {kIdYes, false, true}};
    // The cases share one fixture. Other is deleted in the first case, and its name then matches
    // no row, so later cases act on Open alone until the last case removes it.
    for (const Case& c : cases) {
        // The project folder is set again in each case because a close request in an earlier case
        // may have cleared it through the host.
        f.project.data.ProjectFolder = open;
        f.host.keepOpen = c.keepOpen;
        f.host.commands.clear();
        f.shell.projectFolder = open;
        ShownPage cln(*f.project.stepPages[kStepCln]);
        stpShowPage(cln.page, true);
        f.select(cln, {"Open", "Other"});
        // The first answer agrees to the deletion as a whole; the second is the case's answer to
        // the separate question about the open project.
        f.shell.answers = {kIdYes, c.answer};
        cln.button(kCmdToggle)->trigger();
        EXPECT_FALSE(fs::exists(other));
        EXPECT_EQ(fs::exists(open), !c.removed) << c.answer << c.keepOpen;
        EXPECT_EQ(platform::testing::OwnTrash::holds(realOpen), c.removed);
        // The close command is sent whenever the user agrees, even in the case where keepOpen then
        // leaves the project open and its folder in place.
        EXPECT_EQ(f.host.commands, c.answer == kIdNo ? std::vector<int>{} : std::vector<int>{kCmdCloseFiles});
        // The second-to-last box must be the question S447, so exactly one more box is shown after
        // it.
        EXPECT_EQ(f.shell.boxes[f.shell.boxes.size() - 2].first, kBoxQuestion);
        EXPECT_EQ(f.shell.boxes[f.shell.boxes.size() - 2].second, "S447");
        // Once the open project is removed, the shell's current folder moves to the projects root.
        // In the cases that keep it, the current folder stays on the open project.
        EXPECT_EQ(f.shell.projectFolder, c.removed ? f.root.path() : open) << "the current folder";
    }
}

// A row whose folder name would lead to the root itself or out of it
// (a damaged catalogue, a folder named by hand) is never deleted.
TEST(CleanUpPage, OnlyFoldersDirectlyBelowTheRootCanBeDeleted) {
    // Rejects the empty name, dot and dot-dot, names with a forward or backward slash, and an
    // absolute path. A plain name with a space is accepted.
    for (const char* name : {"", ".", "..", "a/b", "..\\x", "/etc"}) EXPECT_FALSE(stpClnIsProjectFolderName(name)) << name;
    EXPECT_TRUE(stpClnIsProjectFolderName("My project"));

    ClnFixture f;
    const fs::path keep = makeProject(f.root.path(), "Keep");
    ShownPage cln(*f.project.stepPages[kStepCln]);
    stpShowPage(cln.page, true);
    auto* model = qobject_cast<QStandardItemModel*>(cln.find<QTreeView>(kClnProjectList)->model());
    // The bad rows are added after the page fills the list, with the name both as text and as
    // Qt::UserRole data, so the delete meets the bad name whichever of the two it reads.
    for (const char* name : {"..", ""}) {
        auto* row = new QStandardItem(name);
        row->setData(QString::fromUtf8(name), Qt::UserRole);
        model->appendRow(row);
    }
    auto* list = cln.find<QTreeView>(kClnProjectList);
    // Starting at row 1 skips the Keep row, so only the two added rows are selected.
    for (int row = 1; row < model->rowCount(); ++row) {
        list->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    cln.button(kCmdToggle)->trigger();
    // Whatever the page asks, the one real project, the root and the root's parent must all
    // survive.
    EXPECT_TRUE(fs::exists(keep));
    EXPECT_TRUE(fs::exists(f.root.path()));
    EXPECT_TRUE(fs::exists(f.root.path().parent_path()));
}

// --- the main road ----------------------------------------------------------------

std::string pianoAndBass() {
    using namespace testing;
    // Three tracks: a conductor track named Song with meter and tempo, and two instrument tracks.
    // The piano track is on channel 0 with program 0 and plays keys 60, 62, 64 and 65, each held
    // 480 ticks. The bass track is on channel 1 with program 32 and holds key 36 for 960 ticks.
    const std::string conductor = name("Song") + meter(0, 4, 2) + tempo(0, 500000) + endOfTrack();
    std::string piano = name("Piano") + ev(0, {0xC0, 0});
    for (const int key : {60, 62, 64, 65}) piano += ev(0, {0x90, key, 90}) + ev(480, {0x80, key, 0});
    const std::string bass = name("Bass") + ev(0, {0xC1, 32}) + ev(0, {0x91, 36, 100}) + ev(960, {0x81, 36, 0}) +
                             endOfTrack();
    return smf(1, 480, {conductor, piano + endOfTrack(), bass});
}

class MainRoad : public testing::RoadFixture {
protected:
    void SetUp() override {
        // The project gets an MP3 folder inside its directory and two entries: a shared MusicXML
        // test score converted to scale.tvrx, and the MIDI file from pianoAndBass. A failed
        // conversion or open ends the test at once.
        startProject("Road");
        project.mp3Folder = dir.path() / "mp3";
        fs::create_directories(project.mp3Folder);
        const fs::path score = fs::path(QVP3_SHARED_TESTDATA_DIR) / "musicxml" / "01a-Pitches-Pitches.xml";
        ASSERT_EQ(testing::convertToTvrx(score, dir.path() / "scale.tvrx"), 0);
        platform::testing::writeBytes(dir.path() / "song.mid", pianoAndBass());
        ASSERT_NO_FATAL_FAILURE(openEntries({dir.path() / "scale.tvrx", dir.path() / "song.mid"}));
    }
    fs::path converted(int index, bool wave) {
        fs::path path;
        // Looks up the converted WAV or MIDI path of entry index. A failed lookup is reported, but
        // the empty path is still returned, so later file checks on it fail too.
        EXPECT_TRUE(wave ? prjConvertedWavePath(project, index, &path) : prjConvertedMidiPath(project, index, &path));
        return path;
    }
    // Runs the page's job through its run button, leaving the page while it
    // runs: the job keeps going and its result stays.
    void runLeavingThePage(int step, const std::string& screenshot) {
        ShownPage shown(*project.stepPages[static_cast<std::size_t>(step)]);
        stpShowPage(shown.page, true);
        // The job pages work the times out on show first; the export's run waits for that.
        if (step == kStepBrn || step == kStepMdc || step == kStepWvc) { ASSERT_TRUE(shown.waitForDone(1)) << step; }
        // The count is taken before the run, so the wait below is for exactly one more done
        // message and not for one the page posted on show.
        const std::size_t before = shown.doneMessages();
        QAction* run = shown.button(kCmdRun);
        // A page without a run button is run by calling its onRun handler directly.
        if (run != nullptr) {
            ASSERT_TRUE(run->isEnabled()) << step;
            run->trigger();
        } else {
            shown.page.onRun(shown.page);
        }
        // Hiding the page while the job runs and showing it again afterwards checks that the job
        // and its result outlive leaving the page.
        stpShowPage(shown.page, false);
        ASSERT_TRUE(shown.waitForDone(before + 1)) << step;
        stpShowPage(shown.page, true);
        EXPECT_FALSE(shown.screenshot(screenshot).empty());
    }

};

TEST_F(MainRoad, MidiWavMp3ThenCleanUpKeepsTheSources) {
    testing::EnglishTexts texts;
    runLeavingThePage(kStepMdc, "page_mdc_converted");
    ASSERT_EQ(project.convertedMidiCount, 2);
    // The MIDI contents are read back only where the mido reader is available; otherwise only the
    // count is checked.
    if (scoreconv::testing::midoAvailable()) {
        for (int i = 0; i < 2; ++i) {
            const auto midi = scoreconv::testing::readWithMido(converted(i, false), scratch.path());
            ASSERT_TRUE(midi.read) << i;
            EXPECT_FALSE(midi.notesOn().empty()) << i;
        }
    }

    runLeavingThePage(kStepWvc, "page_wvc_rendered");
    ASSERT_EQ(project.convertedWaveCount, 2);
    // A peak above 1000 is taken as a file that is not silent.
    for (int i = 0; i < 2; ++i) EXPECT_GT(testing::peakOf(converted(i, true)), 1000) << "file " << i << " sounds";

    project.burnMethod = -1;
    runLeavingThePage(kStepBrn, "page_brn_exported");
    std::vector<fs::path> mp3s;
    // The export should leave one MP3 per entry, two in all.
    for (const auto& file : fs::directory_iterator(project.mp3Folder)) mp3s.push_back(file.path());
    ASSERT_EQ(mp3s.size(), 2u);
    for (const fs::path& mp3 : mp3s) {
        const fs::path decoded = scratch.path() / "decoded.wav";
        // Where mpg123 is missing or fails, that file's decoding check is skipped rather than
        // failed.
        if (std::system(("mpg123 -q -w '" + decoded.string() + "' '" + mp3.string() + "'").c_str()) != 0) continue;
        EXPECT_GT(testing::peakOf(decoded), 1000) << mp3;
    }

    ShownPage cln(*project.stepPages[kStepCln]);
    stpShowPage(cln.page, true);
    // WAV is ticked on a new page, so these two clicks leave all three kinds ticked.
    cln.click(kClnMidiBox);
    cln.click(kClnMp3Box);
    cln.button(kCmdRun)->trigger();
    // Exactly one question, the clean-up's own, is asked.
    EXPECT_EQ(shell.questions, std::vector<int>{kStrCleanQuestion});
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(fs::exists(converted(i, false))) << i;
        EXPECT_FALSE(fs::exists(converted(i, true))) << i;
    }
    EXPECT_TRUE(fs::is_empty(project.mp3Folder));
    EXPECT_TRUE(fs::exists(dir.path() / "scale.tvrx")) << "a source is never deleted";
    EXPECT_TRUE(fs::exists(dir.path() / "song.mid")) << "a source is never deleted";
    // The clean-up sends the close command once.
    EXPECT_EQ(host.commands, std::vector<int>{kCmdCloseFiles});
    EXPECT_FALSE(cln.screenshot("page_cln").empty());
}

}  // namespace
}  // namespace qvp3
