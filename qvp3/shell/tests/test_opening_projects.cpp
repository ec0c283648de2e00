// Opening a project loses nothing, through the program's own window, commands
// and boxes: a file that is no project leaves the open project open; a project
// whose files went away is neither changed by opening it nor emptied by saving
// it; a project that another window has open is not opened a second time; and
// a project file changed on disk is not overwritten unasked.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <map>
#include <climits>
#include <deque>
#include <set>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "program_fixture.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/recent_files.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::testing::processEventsFor;
using testing::whenModal;

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string thisHost() {
    char name[HOST_NAME_MAX + 1] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

fs::path lockFileOf(const fs::path& project) {
    return project.parent_path() / ("." + project.filename().string() + ".lock");
}

// The lock another window keeps beside a project file while it has it open.
void writeLockOf(const fs::path& project, const std::string& host, qint64 pid) {
    std::ofstream(lockFileOf(project), std::ios::binary)
        << "host=" << host << "\npid=" << pid << "\nfile=" << project.string() << "\n";
}

// Another window that has the project open: a process that holds the
// project's lock file under flock, as the program does, and is named in it;
// it runs until it is killed.
struct OtherProgram {
    QProcess process;
    explicit OtherProgram(const fs::path& project) {
        // The shell keeps the lock on descriptor 9 and becomes the sleep that holds it.
        process.start("sh", {"-c", "exec 9>>\"$0\" && flock -x 9 && exec sleep 600",
                             QString::fromStdString(lockFileOf(project).string())});
        EXPECT_TRUE(process.waitForStarted(30000));
        writeLockOf(project, thisHost(), pid());
        EXPECT_TRUE(QTest::qWaitFor([&] { return held(lockFileOf(project)); }, 30000)) << "the other holds its lock";
    }
    ~OtherProgram() { end(); }
    qint64 pid() const { return process.processId(); }
    void end() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished(30000);
    }
    static bool held(const fs::path& lock) {
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return taken;
    }
};

class OpeningProjects : public testing::ProgramFixture {
protected:
    // A project of two MIDI files in a folder of its own, saved and left open.
    fs::path makeProject(const std::string& title) {
        const fs::path folder = home / "work" / title;
        whenModal([&](QDialog& dialog) {
            qvp3ui::findControl<QLineEdit>(dialog, 1155)->setText(QString::fromStdString(title));
            qvp3ui::findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString(folder.string()));
            dialog.accept();
        });
        window->runCommand(cmd::kNewProject);
        EXPECT_TRUE(app().projectOpen);
        const fs::path midi = fixtureFiles().back();
        chooserAnswer = {home / "sources" / "one.mid", home / "sources" / "two.mid"};
        for (const fs::path& copy : chooserAnswer) fs::copy_file(midi, copy, fs::copy_options::overwrite_existing);
        window->runCommand(cmd::kAddFiles);
        EXPECT_EQ(project().fileNum(), 2);
        window->runCommand(cmd::kSave);
        EXPECT_TRUE(project().saved);
        boxes.clear();
        return folder / (title + ".c-1");
    }
    // The same with a MusicXML file added and converted (piano.xml), saved and closed.
    fs::path makeProjectWithScore(const std::string& title) {
        const fs::path file = makeProject(title);
        chooserAnswer = {fixtureFiles().front()};
        window->runCommand(cmd::kAddFiles);
        EXPECT_EQ(project().fileNum(), 3);
        window->runCommand(cmd::kSave);
        window->runCommand(cmd::kCloseProject);
        EXPECT_FALSE(app().projectOpen);
        return file;
    }
    // A change a user makes: the file list shows full paths.
    void changeSomething() {
        qvp3ui::findControl<QCheckBox>(*window, ctl::kAddPathCheck)->click();
        ASSERT_FALSE(project().saved);
    }
    void openThroughCommand(const fs::path& file) {
        chooserAnswer = {file};
        window->runCommand(cmd::kOpenProject);
    }
    void openThroughRecentList(const fs::path& file) {
        app().recentFiles->add(file);
        ASSERT_EQ(app().recentFiles->path(0), file);
        window->runCommand(cmd::kFirstRecent);
    }
};

TEST_F(OpeningProjects, AFileThatIsNoProjectLeavesTheOpenProjectAsItWas) {
    start(0);
    window->show();
    const fs::path open = makeProject("Kept");
    const std::string stored = fileBytes(open);
    const std::vector<std::string> shown = shownFiles();
    fs::create_directories(home / "bad");
    std::ofstream(home / "bad" / "notes.c-1") << "Bring the second part to the rehearsal.\n";
    // A project file whose disc size went missing.
    std::string damaged = stored;
    damaged.erase(damaged.find("CDSpace="), damaged.find('\n', damaged.find("CDSpace=")) - damaged.find("CDSpace=") + 1);
    std::ofstream(home / "bad" / "damaged.c-1", std::ios::binary) << damaged;

    const std::string notProject =
        "cannot be opened as a project: it is not a project file, or a setting that every project file has is missing "
        "from it.";
    const struct Case {
        const char* file;
        bool fromRecentList;
        std::string why;
    } cases[] = {
        {"notes.c-1", false, notProject},
        {"damaged.c-1", false, notProject},
        {"notes.c-1", true, notProject},
        {"gone.c-1", true, "cannot be opened as a project: it does not exist."},
    };
    for (const Case& c : cases) {
        const fs::path file = home / "bad" / c.file;
        boxes.clear();
        if (c.fromRecentList) {
            openThroughRecentList(file);
        } else {
            openThroughCommand(file);
        }
        ASSERT_EQ(boxes.size(), 1u) << c.file << ": one box, no question about closing the open project";
        EXPECT_EQ(boxes[0].kind, qvp3ui::BoxKind::Warning);
        EXPECT_EQ(boxes[0].text, "The file \"" + file.string() + "\" " + c.why) << c.file;
        EXPECT_TRUE(app().projectOpen) << c.file;
        EXPECT_EQ(project().filePath, open);
        EXPECT_EQ(shownFiles(), shown) << c.file;
        EXPECT_TRUE(window->stepTab()->isVisible()) << c.file;
        EXPECT_EQ(fileBytes(open), stored) << c.file;
    }
    // The project still works: it saves, and it closes without a question.
    changeSomething();
    window->runCommand(cmd::kSave);
    EXPECT_TRUE(project().saved);
    EXPECT_EQ(platform::iniGetInt(open, "zq1 Project File", "FileNum", 0), 2);

    // Without a project the window is empty but whole: the transport keeps
    // together at the top rather than spreading over the pane.
    window->runCommand(cmd::kCloseProject);
    EXPECT_FALSE(app().projectOpen);
    processEventsFor(50);
    auto* label = qvp3ui::findControl<QWidget>(*window, ctl::kTransportLabel);
    auto* play = qvp3ui::findControl<QWidget>(*window, cmd::kPlay);
    ASSERT_TRUE(label && play);
    const int labelBottom = label->mapTo(window.get(), QPoint(0, label->height())).y();
    EXPECT_LT(play->mapTo(window.get(), QPoint(0, 0)).y() - labelBottom, 2 * label->height());
    qvp3ui::testing::saveScreenshot(*window, "program_no_project");
}

TEST_F(OpeningProjects, AProjectWhoseFilesWentAwayKeepsThemUntilTheUserLetsThemGo) {
    start(0);
    window->show();
    const fs::path file = makeProject("Moved");
    window->runCommand(cmd::kCloseProject);
    ASSERT_FALSE(app().projectOpen);
    const std::string stored = fileBytes(file);
    // The music went elsewhere; the project file stayed.
    fs::create_directories(home / "elsewhere");
    for (const char* name : {"one.mid", "two.mid"}) fs::rename(file.parent_path() / name, home / "elsewhere" / name);

    int keepAnswer = kIdYes;
    std::vector<std::string> questions;
    qvp3ui::setBoxResponder([&](const qvp3ui::BoxRequest& r) {
        boxes.push_back(r);
        if (r.kind != qvp3ui::BoxKind::Question) return kIdOk;
        questions.push_back(r.text);
        return r.text.find("could not be opened") != std::string::npos ? keepAnswer : kIdYes;
    });

    // Opened, the project names what is missing and counts as unchanged.
    boxes.clear();
    openThroughRecentList(file);
    ASSERT_TRUE(app().projectOpen);
    EXPECT_EQ(project().fileNum(), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("one.mid"), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("two.mid"), std::string::npos) << boxes[0].text;
    EXPECT_TRUE(project().saved);
    window->runCommand(cmd::kCloseProject);
    EXPECT_TRUE(questions.empty()) << "closing asks nothing: " << questions.front();
    EXPECT_EQ(fileBytes(file), stored);

    // Changed and saved, the project keeps the missing files when the user says so.
    for (const int answer : {kIdYes, kIdNo}) {
        keepAnswer = answer;
        questions.clear();
        openThroughRecentList(file);
        changeSomething();
        const int addPath = project().addPath;
        window->runCommand(cmd::kCloseProject);
        ASSERT_EQ(questions.size(), 2u) << "save the changes; keep the missing files";
        EXPECT_EQ(questions[1],
                  "2 file(s) of this project could not be opened when it was opened, so they are not in its list:\n\n"
                  "- one.mid\n- two.mid\n\nKeep them in the project file, so that they are back once their files "
                  "are there again?\nYes keeps them. No removes them from the project file. Cancel keeps them and asks "
                  "again at the next save.");
        EXPECT_FALSE(app().projectOpen);
        EXPECT_EQ(platform::iniGetInt(file, "zq1 Project File", "AddPath", -1), addPath) << "saved";
        if (answer == kIdYes) {
            EXPECT_EQ(platform::iniGetInt(file, "zq1 Project File", "FileNum", 0), 2);
            for (const char* section : {"Project File 01", "Project File 02"}) {
                const fs::path named = platform::iniGetString(file, section, "Filename", "");
                EXPECT_TRUE(named.filename() == "one.mid" || named.filename() == "two.mid") << named;
            }
        } else {
            EXPECT_EQ(platform::iniGetInt(file, "zq1 Project File", "FileNum", -1), 0);
        }
    }
}

// A file that was away when the project was opened and is added again
// takes the settings its entry had, a MIDI file and a score alike.
TEST_F(OpeningProjects, AFileAddedAgainTakesTheSettingsItsEntryKept) {
    start(0);
    window->show();
    const fs::path file = makeProjectWithScore("Back");
    const fs::path folder = file.parent_path();
    // The section of the file that the entry was added from.
    const auto sectionOf = [&file](const std::string& name) -> std::string {
        for (const char* section : {"Project File 01", "Project File 02", "Project File 03"}) {
            const std::string orig = platform::iniGetString(file, section, "FilenameOrig", "");
            const fs::path named = orig.empty() ? platform::iniGetString(file, section, "Filename", "") : orig;
            if (named.filename() == name) return section;
        }
        return {};
    };
    for (const std::vector<std::string>& away : {std::vector<std::string>{"two.mid"},
                                                std::vector<std::string>{"piano.xml", "piano.xml.tvrx"}}) {
        const std::string& name = away.front();
        SCOPED_TRACE(name);
        const std::string before = sectionOf(name);
        ASSERT_FALSE(before.empty());
        platform::iniWriteString(file, before, "Pause", std::string("7"));
        platform::iniWriteString(file, before, "Transpose", std::string("-2"));
        fs::create_directories(home / "away");
        for (const std::string& gone : away) fs::rename(folder / gone, home / "away" / gone);
        openThroughRecentList(file);
        ASSERT_EQ(project().fileNum(), 2);
        // The file comes back where it was, and the user adds it.
        fs::rename(home / "away" / name, folder / name);
        chooserAnswer = {folder / name};
        boxes.clear();
        window->runCommand(cmd::kAddFiles);
        ASSERT_EQ(project().fileNum(), 3);
        EXPECT_EQ(entryFiles()[static_cast<std::size_t>(project().currentEntry)], name);
        EXPECT_EQ(project().entries[static_cast<std::size_t>(project().currentEntry)].Pause, 7);
        window->runCommand(cmd::kSave);
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
        EXPECT_EQ(platform::iniGetInt(file, "zq1 Project File", "FileNum", 0), 3);
        const std::string after = sectionOf(name);
        EXPECT_EQ(platform::iniGetInt(file, after, "Pause", 0), 7) << fileBytes(file);
        EXPECT_EQ(platform::iniGetInt(file, after, "Transpose", 0), -2);
        window->runCommand(cmd::kCloseProject);
        fs::remove_all(home / "away");
    }
}

// Two projects on one MusicXML file outside their folders share its
// converted score; removing the entry in one takes that score away, and the
// other makes it again from the source, its entry keeping its settings.
TEST_F(OpeningProjects, ProjectsSharingAnOutsideScoreKeepTheirEntryWhenOneRemovesIt) {
    start(0);
    window->show();
    app().copySourceFiles = false;
    const fs::path first = makeProject("Shared");
    const fs::path score = fixtureFiles().front();
    chooserAnswer = {score};
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(project().fileNum(), 3);
    project().entries.back().Pause = 7;
    window->runCommand(cmd::kSave);
    window->runCommand(cmd::kCloseProject);
    const fs::path converted = score.parent_path() / (score.filename().string() + ".tvrx");
    ASSERT_TRUE(fs::is_regular_file(converted));
    const fs::path second = home / "work" / "Copy" / first.filename();
    fs::copy(first.parent_path(), second.parent_path(), fs::copy_options::recursive);

    openThroughRecentList(second);
    ASSERT_EQ(project().fileNum(), 3);
    ASSERT_TRUE(prjRemoveEntry(project(), 2, true));
    window->runCommand(cmd::kSave);
    window->runCommand(cmd::kCloseProject);
    ASSERT_FALSE(fs::exists(converted)) << "the removed entry's converted score goes with it";

    boxes.clear();
    openThroughCommand(first);
    ASSERT_EQ(project().fileNum(), 3);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    EXPECT_EQ(project().entries.back().FilenameOrig, score);
    EXPECT_EQ(project().entries.back().Pause, 7);
    EXPECT_TRUE(fs::is_regular_file(converted));
    EXPECT_TRUE(fs::is_regular_file(score));
}

// Every file of a folder with its bytes and last-write time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> folderState(const fs::path& folder) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> state;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) state[entry.path().string()] = {fileBytes(entry.path()), entry.last_write_time()};
    }
    return state;
}

// A project folder copied with cp -R is a project of its own: opened, changed
// and saved twice, it names only its own files, converts its score in its own
// folder, names each file it found changed, and leaves the folder it was
// copied from as it was.
TEST_F(OpeningProjects, ACopiedProjectFolderIsAProjectOfItsOwn) {
    start(0);
    window->show();
    const fs::path file = makeProjectWithScore("Choir");
    const fs::path original = file.parent_path();
    const auto before = folderState(original);
    const fs::path copy = home / "work" / "Choir copy";
    ASSERT_EQ(QProcess::execute("cp", {"-R", QString::fromStdString(original.string()),
                                       QString::fromStdString(copy.string())}),
              0);

    boxes.clear();
    openThroughRecentList(copy / "Choir.c-1");
    ASSERT_TRUE(app().projectOpen);
    EXPECT_EQ(project().data.ProjectFolder, copy);
    ASSERT_EQ(project().fileNum(), 3);
    for (const ProjectEntry& entry : project().entries) {
        EXPECT_EQ(entry.Filename.parent_path(), copy) << entry.Filename;
        if (!entry.FilenameOrig.empty()) { EXPECT_EQ(entry.FilenameOrig.parent_path(), copy) << entry.FilenameOrig; }
    }
    EXPECT_EQ(project().mp3Folder, copy);
    // What was found changed names the file: a line of the report for each.
    for (const qvp3ui::BoxRequest& box : boxes) {
        std::istringstream lines(box.text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("was changed") == std::string::npos) continue;
            EXPECT_TRUE(line.find(".mid") != std::string::npos || line.find(".tvrx") != std::string::npos) << line;
        }
    }
    for (int save = 0; save < 2; ++save) {
        changeSomething();
        window->runCommand(cmd::kSave);
        EXPECT_TRUE(project().saved);
    }
    const std::string stored = fileBytes(copy / "Choir.c-1");
    EXPECT_EQ(stored.find(original.string() + "/"), std::string::npos) << stored;
    window->runCommand(cmd::kCloseProject);
    EXPECT_EQ(folderState(original), before) << "the folder copied from is as it was";
}

TEST_F(OpeningProjects, AProjectOpenInAnotherWindowIsNotOpenedAgain) {
    start(0);
    window->show();
    const fs::path locked = makeProject("Shared");
    window->runCommand(cmd::kCloseProject);
    ASSERT_FALSE(fs::exists(lockFileOf(locked))) << "closing lets go of the lock";
    const fs::path open = makeProject("Mine");
    ASSERT_TRUE(fs::exists(lockFileOf(open)));
    const std::string stored = fileBytes(locked);

    OtherProgram other(locked);
    for (const bool fromRecentList : {false, true}) {
        boxes.clear();
        if (fromRecentList) {
            openThroughRecentList(locked);
        } else {
            openThroughCommand(locked);
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, qvp3ui::BoxKind::Warning);
        EXPECT_EQ(boxes[0].text, "The project \"Shared\" is open in another window of the program, on the computer " +
                                     thisHost() + " (process " + std::to_string(other.pid()) +
                                     "). A project can be changed in one window at a time: close it there first.\n"
                                     "If the program no longer runs there, delete the lock file \"" +
                                     lockFileOf(locked).string() + "\" and try again.");
        EXPECT_EQ(project().filePath, open);
        EXPECT_EQ(project().fileNum(), 2);
    }
    // Nor is it saved over from here.
    boxes.clear();
    chooserAnswer = {locked};
    window->runCommand(cmd::kSaveAs);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("is open in another window"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(project().filePath, open);
    EXPECT_EQ(fileBytes(locked), stored);

    // The other program ended without letting go: its lock is taken over silently.
    other.end();
    boxes.clear();
    openThroughCommand(locked);
    for (const qvp3ui::BoxRequest& box : boxes)
        EXPECT_EQ(box.stringId, kStrAskReplaceProject) << "only whether to close the open project: " << box.text;
    ASSERT_EQ(project().filePath, locked);
    EXPECT_EQ(project().fileNum(), 2);
    const std::string ours = fileBytes(lockFileOf(locked));
    EXPECT_NE(ours.find("pid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << ours;
    EXPECT_FALSE(fs::exists(lockFileOf(open))) << "the project closed for it let go of its lock";

    // The program's end lets go too.
    appShutDown(std::move(window));
    EXPECT_FALSE(fs::exists(lockFileOf(locked)));
}

// A new project in a folder in use: the Yes to giving up its files moves
// nothing until the open project has closed and the new project's lock is
// held. A No to closing the open project, or a folder where another window
// has a project open, under the new project's title or another, leaves every
// file where it was.
TEST_F(OpeningProjects, ANewProjectEmptiesAFolderInUseOnlyOnceItIsMade) {
    start(0);
    window->show();
    const fs::path open = makeProject("Mine");
    const fs::path used = home / "music";
    fs::create_directories(used);
    std::ofstream(used / "etude.mid", std::ios::binary) << "mine";
    std::ofstream(used / "Shared.c-1", std::ios::binary) << "another window's project";
    const auto filesOfUsed = [&] {
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(used)) names.insert(item.path().filename().string());
        return names;
    };
    const auto newProjectIn = [&](const std::string& title, int closeAnswer) {
        boxes.clear();
        qvp3ui::setBoxResponder([&](const qvp3ui::BoxRequest& r) {
            boxes.push_back(r);
            if (r.stringId == kStrAskReplaceProject) return closeAnswer;
            return r.kind == qvp3ui::BoxKind::Question ? kIdYes : kIdOk;
        });
        whenModal([&](QDialog& dialog) {
            qvp3ui::findControl<QLineEdit>(dialog, 1155)->setText(QString::fromStdString(title));
            qvp3ui::findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString(used.string()));
            dialog.accept();
        });
        window->runCommand(cmd::kNewProject);
    };
    const auto asked = [&](qvp3ui::BoxKind kind) {
        return std::any_of(boxes.begin(), boxes.end(), [&](const auto& b) { return b.kind == kind; });
    };

    std::set<std::string> before = {"Shared.c-1", "etude.mid"};
    ASSERT_EQ(filesOfUsed(), before);
    newProjectIn("Fresh", kIdNo);
    EXPECT_TRUE(asked(qvp3ui::BoxKind::Question)) << "the folder in use was asked about";
    EXPECT_EQ(boxes.back().stringId, kStrAskReplaceProject);
    EXPECT_EQ(filesOfUsed(), before) << "No to closing the open project";
    EXPECT_EQ(project().filePath, open);

    OtherProgram other(used / "Shared.c-1");
    before.insert(".Shared.c-1.lock");
    // The lock is looked for on every project of the folder, not only on the
    // one the new title names: the folder's files would go under that window.
    for (const char* title : {"Shared", "Fresh"}) {
        SCOPED_TRACE(title);
        newProjectIn(title, kIdYes);
        EXPECT_TRUE(asked(qvp3ui::BoxKind::Question)) << "the folder in use was asked about";
        EXPECT_TRUE(asked(qvp3ui::BoxKind::Warning)) << "the refusal is shown";
        EXPECT_EQ(boxes.back().kind, qvp3ui::BoxKind::Warning);
        EXPECT_NE(boxes.back().text.find("The project \"Shared\" is open in another window"), std::string::npos)
            << boxes.back().text;
        EXPECT_EQ(filesOfUsed(), before);
        EXPECT_EQ(project().filePath, open);
        EXPECT_EQ(project().fileNum(), 2);
        EXPECT_TRUE(app().projectOpen);
    }

    // Made for real, the new project takes the folder: its files go to the
    // trash, the new project's lock stays.
    other.end();
    newProjectIn("Fresh", kIdYes);
    EXPECT_EQ(project().filePath, used / "Fresh.c-1");
    EXPECT_EQ(filesOfUsed(), std::set<std::string>{".Fresh.c-1.lock"});
    // Where the trash says it came from.
    bool inTrash = false;
    for (const auto& info : fs::directory_iterator(qvp3ui::testing::testHome() / "share" / "Trash" / "info")) {
        if (fileBytes(info.path()).find("Path=" + (fs::canonical(used) / "etude.mid").string() + "\n") != std::string::npos) {
            inTrash = true;
        }
    }
    EXPECT_TRUE(inTrash);
}

TEST_F(OpeningProjects, AProjectFileChangedOnDiskIsNotOverwrittenUnasked) {
    start(0);
    window->show();
    const fs::path file = makeProject("Twice");
    // Another window removed a file from the project and saved it.
    platform::IniDocument other;
    ASSERT_EQ(other.load(file), platform::IniStatus::Ok);
    other.setInt("zq1 Project File", "FileNum", 1);
    other.deleteSection("Project File 02");
    ASSERT_EQ(other.save(file), platform::IniStatus::Ok);
    const std::string theirs = fileBytes(file);

    int answer = kIdNo;
    qvp3ui::setBoxResponder([&](const qvp3ui::BoxRequest& r) {
        boxes.push_back(r);
        return r.kind == qvp3ui::BoxKind::Question ? answer : kIdOk;
    });
    changeSomething();
    boxes.clear();
    window->runCommand(cmd::kSave);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "The project file \"" + file.string() +
                  "\" was changed on disk after this window read or saved it, by another window or program (or it "
                  "was there before). Replace it with the project as this window has it?\n\nYes replaces the file. "
                  "No leaves it as it is, and the project is not saved.");
    EXPECT_EQ(fileBytes(file), theirs);
    EXPECT_FALSE(project().saved);

    answer = kIdYes;
    boxes.clear();
    window->runCommand(cmd::kSave);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(project().saved);
    EXPECT_EQ(platform::iniGetInt(file, "zq1 Project File", "FileNum", 0), 2);
    // Its own save is no change on disk: the next one asks nothing.
    changeSomething();
    boxes.clear();
    window->runCommand(cmd::kSave);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(project().saved);
}

// Answers the program's real boxes as they come up, one scripted answer
// each, keeping each box's text and a screenshot of it.
class BoxHand {
public:
    struct Answer {
        std::string screenshot;
        QMessageBox::StandardButton button;
    };
    explicit BoxHand(std::deque<Answer> script) : script_(std::move(script)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            texts.push_back(box->text().toStdString());
            // A box the script does not foresee is closed as Escape closes it.
            if (script_.empty()) {
                box->reject();
                return;
            }
            const Answer answer = script_.front();
            script_.pop_front();
            if (!answer.screenshot.empty()) qvp3ui::testing::saveScreenshot(*box, answer.screenshot);
            if (QAbstractButton* button = box->button(answer.button)) {
                button->click();
            } else {
                box->reject();
            }
        });
        timer_.start();
    }
    std::vector<std::string> texts;

private:
    std::deque<Answer> script_;
    QTimer timer_;
};

struct Language {
    const char* name;
    int code;
};

class OpeningProjectBoxes : public OpeningProjects, public ::testing::WithParamInterface<Language> {};

TEST_P(OpeningProjectBoxes, EachBoxSaysWhatIsWrongInTheLanguageOfTheProgram) {
    const bool german = GetParam().code == 1;
    platform::SettingsStore store;
    store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
    start(0);
    window->show();
    const fs::path file = makeProject("Boxes");
    const std::string language = GetParam().name;
    const fs::path notes = home / "notes.c-1";
    std::ofstream(notes) << "Bring the second part.\n";
    const fs::path elsewhere = home / "other" / "Boxes.c-1";
    fs::create_directories(elsewhere.parent_path());
    fs::copy_file(file, elsewhere);
    OtherProgram other(elsewhere);

    qvp3ui::setBoxResponder({});
    BoxHand hand({{"open_not_a_project_" + language, QMessageBox::Ok},
                  {"open_project_in_use_" + language, QMessageBox::Ok},
                  {"save_changed_on_disk_" + language, QMessageBox::No},
                  {"", QMessageBox::No},  // close without saving
                  {"", QMessageBox::Ok},  // the files that could not be opened
                  {"save_keep_missing_files_" + language, QMessageBox::Yes}});
    openThroughCommand(notes);
    openThroughCommand(elsewhere);
    platform::iniWriteString(file, "zq1 Project File", "ProjectDescription", std::string("changed elsewhere"));
    changeSomething();
    window->runCommand(cmd::kSave);
    EXPECT_FALSE(project().saved);
    // Its files went away while it was closed.
    window->runCommand(cmd::kCloseProject);
    for (const char* name : {"one.mid", "two.mid"}) fs::remove(file.parent_path() / name);
    openThroughRecentList(file);
    changeSomething();
    window->runCommand(cmd::kSave);
    EXPECT_TRUE(project().saved);
    EXPECT_EQ(platform::iniGetInt(file, "zq1 Project File", "FileNum", 0), 2);

    const std::vector<std::string> starts =
        german ? std::vector<std::string>{"Die Datei „" + notes.string() + "“ lässt sich nicht als Projekt öffnen:",
                                          "Das Projekt „Boxes“ ist in einem anderen Fenster des Programms geöffnet",
                                          "Die Projektdatei „" + file.string() + "“ wurde geändert",
                                          "Das Projekt wurde geändert.",
                                          "Das Projekt konnte nicht vollständig gelesen werden:",
                                          "2 Datei(en) dieses Projekts ließen sich beim Öffnen"}
               : std::vector<std::string>{"The file \"" + notes.string() + "\" cannot be opened as a project:",
                                          "The project \"Boxes\" is open in another window of the program",
                                          "The project file \"" + file.string() + "\" was changed on disk",
                                          "The project has changed.",
                                          "The project could not be read completely:",
                                          "2 file(s) of this project could not be opened"};
    ASSERT_EQ(hand.texts.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(hand.texts[i].substr(0, starts[i].size()), starts[i]) << hand.texts[i];
}

// A project file whose entries 3 to count name files that are not there: copies of entry 2's sections.
void addMissingEntries(const fs::path& file, int count) {
    std::string text = fileBytes(file);
    const std::size_t start = text.find("[Project File 02]");
    ASSERT_NE(start, std::string::npos);
    std::size_t end = start;
    while ((end = text.find("\n[", end + 1)) != std::string::npos && text.compare(end + 1, 17, "[Project File 02|") == 0) {
    }
    const std::string block = text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    std::string added;
    for (int n = 3; n <= count; ++n) {
        std::string copy = block;
        const std::string name = "Project File " + std::string(n < 10 ? "0" : "") + std::to_string(n);
        for (std::size_t at = 0; (at = copy.find("Project File 02", at)) != std::string::npos;) copy.replace(at, 15, name);
        const std::size_t gone = copy.find("two.mid");
        ASSERT_NE(gone, std::string::npos);
        copy.replace(gone, 7, "gone_" + std::to_string(n) + ".mid");
        added += copy;
        if (!added.ends_with('\n')) added += '\n';
    }
    text.insert(end == std::string::npos ? text.size() : end + 1, added);
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_TRUE(platform::iniWriteString(file, "zq1 Project File", "FileNum", std::to_string(count)));
}

// A box that lists files keeps its buttons on the screen however many there
// are (150 missing files, 150 not added): at most a dozen lines, then how
// many more. Escape on the question that would drop the missing files keeps them.
TEST_P(OpeningProjectBoxes, ABoxThatListsManyFilesKeepsItsButtonsOnTheScreen) {
    const bool german = GetParam().code == 1;
    startIn(static_cast<std::uint32_t>(GetParam().code));
    window->resize(1280, 800);
    const fs::path file = makeProject("Many");
    window->runCommand(cmd::kCloseProject);
    ASSERT_NO_FATAL_FAILURE(addMissingEntries(file, 152));
    qvp3ui::setBoxResponder({});

    const std::string language = GetParam().name;
    std::vector<std::string> texts;
    // The box as the user sees it on a 1280 x 800 screen, answered with key.
    const auto answerBox = [&](const std::string& screenshot, Qt::Key key) {
        testing::whenBox([&texts, language, screenshot, key](QMessageBox& box) {
            texts.push_back(box.text().toStdString());
            qvp3ui::testing::processEventsFor(20);
            EXPECT_LE(box.frameGeometry().height(), 800) << screenshot;
            EXPECT_LE(box.frameGeometry().width(), 1280) << screenshot;
            for (QAbstractButton* button : box.buttons()) {
                EXPECT_TRUE(box.rect().contains(QRect(button->mapTo(&box, QPoint(0, 0)), button->size())))
                    << screenshot << ": " << button->text().toStdString();
            }
            if (!screenshot.empty()) qvp3ui::testing::saveScreenshot(box, screenshot + "_" + language);
            QTest::keyClick(&box, key);
        });
    };
    answerBox("open_many_missing_files", Qt::Key_Return);
    openThroughRecentList(file);
    ASSERT_TRUE(app().projectOpen);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(german ? "und 139 weitere" : "and 139 more"), std::string::npos) << texts[0];
    EXPECT_EQ(project().fileNum(), 2);

    // Escape keeps the missing files, and the next save asks again.
    for (int save = 0; save < 2; ++save) {
        answerBox(save == 0 ? "save_keep_many_missing_files" : "", Qt::Key_Escape);
        changeSomething();
        window->runCommand(cmd::kSave);
        ASSERT_EQ(texts.size(), 2u + save);
        EXPECT_NE(texts.back().find(german ? "und 139 weitere" : "and 139 more"), std::string::npos) << texts.back();
        EXPECT_TRUE(project().saved);
        EXPECT_EQ(platform::iniGetInt(file, "zq1 Project File", "FileNum", 0), 152);
    }

    // Files that could not be added: the same list.
    chooserAnswer.clear();
    for (int n = 0; n < 150; ++n) {
        chooserAnswer.push_back(home / "sources" / ("notes_" + std::to_string(n) + ".mid"));
        std::ofstream(chooserAnswer.back()) << "Bring the second part.\n";
    }
    answerBox("add_many_not_added", Qt::Key_Return);
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_NE(texts.back().find(german ? "und 139 weitere" : "and 139 more"), std::string::npos) << texts.back();
    EXPECT_EQ(project().fileNum(), 2);
}

// A project whose lock cannot be made beside it (here its name is a hard
// link to a user's file) opens all the same, and the real box says once that
// a second window could open it too; the user's file is left as it was.
TEST_P(OpeningProjectBoxes, AProjectWithoutALockOpensAndSaysSoOnce) {
    const bool german = GetParam().code == 1;
    platform::SettingsStore store;
    store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
    start(0);
    window->show();
    const fs::path file = makeProject("Thesis");
    window->runCommand(cmd::kCloseProject);
    const fs::path thesis = home / "thesis.odt";
    std::ofstream(thesis) << "chapter one";
    fs::create_hard_link(thesis, lockFileOf(file));

    qvp3ui::setBoxResponder({});
    BoxHand hand({{"open_project_not_locked_" + std::string(GetParam().name), QMessageBox::Ok}});
    openThroughCommand(file);
    ASSERT_TRUE(app().projectOpen);
    EXPECT_EQ(project().filePath, file);
    EXPECT_EQ(project().fileNum(), 2);
    changeSomething();
    window->runCommand(cmd::kSave);
    EXPECT_TRUE(project().saved);
    window->runCommand(cmd::kCloseProject);
    openThroughRecentList(file);
    EXPECT_EQ(project().filePath, file);

    const std::string lock = lockFileOf(file).string();
    const std::string expected =
        german ? "Das Projekt „Thesis“ ist nicht gegen ein zweites Fenster geschützt: Seine Sperrdatei „" + lock + "“"
               : "The project \"Thesis\" is not protected against a second window: its lock file \"" + lock + "\"";
    ASSERT_EQ(hand.texts.size(), 1u) << "said once";
    EXPECT_EQ(hand.texts[0].substr(0, expected.size()), expected) << hand.texts[0];
    EXPECT_EQ(fileBytes(thesis), "chapter one");
    EXPECT_EQ(fs::hard_link_count(thesis), 2u);
}

// A kept entry whose sections cannot take its file back (another file of
// that name now stands in the project folder, where the reader looks first)
// lets the file be added with the default settings, and says so by name
// (the box as the user sees it, in English and German).
TEST_P(OpeningProjectBoxes, AFileThatCannotTakeItsKeptSettingsIsAddedWithTheDefaultsAndSaysSo) {
    platform::SettingsStore store;
    store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
    start(0);
    window->show();
    const fs::path file = makeProject("Outside");
    window->runCommand(cmd::kCloseProject);
    const fs::path folder = file.parent_path();
    const fs::path outside = home / "elsewhere" / "two.mid";
    fs::create_directories(outside.parent_path());
    std::string section;
    for (const char* s : {"Project File 01", "Project File 02"}) {
        if (fs::path(platform::iniGetString(file, s, "Filename", "")).filename() == "two.mid") section = s;
    }
    ASSERT_FALSE(section.empty());
    platform::iniWriteString(file, section, "Filename", platform::toStoredPath(outside));
    platform::iniWriteString(file, section, "Pause", std::string("7"));
    fs::rename(folder / "two.mid", home / "two.mid");
    openThroughRecentList(file);
    ASSERT_EQ(project().fileNum(), 1);
    // The file comes back where the entry says, and another of its name into the project folder.
    fs::copy_file(home / "two.mid", folder / "two.mid");
    fs::rename(home / "two.mid", outside);
    app().copySourceFiles = false;
    chooserAnswer = {outside};
    boxes.clear();
    qvp3ui::setBoxResponder({});
    std::vector<std::string> shown;
    testing::whenBox([&shown](QMessageBox& box) {
        shown.push_back(box.text().toStdString());
        qvp3ui::testing::saveScreenshot(box, std::string("kept_settings_not_taken_") + GetParam().name);
        box.accept();
    });
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(project().fileNum(), 2);
    EXPECT_EQ(project().entries.back().Filename, outside);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front(), prfFormatString(project().shell().languageString(kStrKeptSettingsNotTaken), "two.mid"));
    EXPECT_TRUE(project().keptEntries.empty());
}

INSTANTIATE_TEST_SUITE_P(, OpeningProjectBoxes, ::testing::Values(Language{"English", 6}, Language{"German", 1}),
                         [](const auto& language) { return std::string(language.param.name); });

}  // namespace
}  // namespace qvp3
