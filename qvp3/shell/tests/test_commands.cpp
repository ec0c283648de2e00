// The main window's command table: every command enabled or greyed in the
// project's states, and what the commands do.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ini_file.h"
#include "qvp3_pipeline/entry_player.h"
#include "qvp3_project/project.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/menus.h"
#include "qvp3_shell/recent_files.h"
#include "qvp3_steps/step_page_host.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "shell_fixture.h"

namespace qvp3 {
namespace {

// Whether the menu holds the command: its action is named by the command's number.
bool menuHolds(const QMenu& menu, int command) {
    // Compares each action's object name with the command's number in decimal, so command 40112
    // matches only an action named "40112".
    const auto actions = menu.actions();
    return std::any_of(actions.begin(), actions.end(),
                       [&](const QAction* a) { return a->objectName() == QString::number(command); });
}

namespace fs = std::filesystem;

// The states a row is checked in.
enum State { Closed, OpenEmpty, FirstOfTwo, LastOfTwo, StateCount };

// One command's expected enabled flag in each of the four states, indexed by the State value.
struct EnabledRow {
    int id;
    bool enabled[StateCount];  // Closed, OpenEmpty, FirstOfTwo (step 0), LastOfTwo (step 17)
};

// One-letter aliases keep each table row to a single short line.
constexpr bool T = true, F = false;

// Each row is checked in all four states by EveryCommandIsEnabledInThePartsStates, and a command
// with no row here is never checked. For example, kFileUp is on only in LastOfTwo, where the
// current file is entry 1 and so has a file above it; kFileDown is the reverse.
const EnabledRow kEnabled[] = {
    // The states are on the first and the last step, neither of which has
    // profiles: the profile bar greys its commands there.
    {cmd::kApplyProfile, {F, F, F, F}},  {cmd::kSaveProfile, {F, F, F, F}},
    {cmd::kDeleteProfile, {F, F, F, F}}, {cmd::kProfileEntries, {F, T, T, T}},
    {cmd::kHelp, {T, T, T, T}},          {cmd::kAddFiles, {F, T, T, T}},
    {cmd::kAbout, {T, T, T, T}},         {cmd::kSearch, {F, T, T, T}},
    {cmd::kExit, {T, T, T, T}},          {cmd::kNewProject, {T, T, T, T}},
    {cmd::kOpenProject, {T, T, T, T}},   {cmd::kSave, {F, T, T, T}},
    {cmd::kSaveAs, {F, T, T, T}},        {cmd::kShowProjectData, {F, T, T, T}},
    {cmd::kCloseProject, {F, T, T, T}},  {cmd::kCategories, {F, T, T, T}},
    {cmd::kContextHelp, {T, T, T, T}},   {cmd::kProjectData, {F, T, T, T}},
    {cmd::kSettings, {T, T, T, T}},      {cmd::kRemoveFile, {F, F, T, T}},
    {cmd::kFileUp, {F, F, F, T}},        {cmd::kFileDown, {F, F, T, F}},
    // The current file is idle in every state: only playing is possible.
    {cmd::kStop, {F, F, F, F}},          {cmd::kPlay, {F, F, T, T}},
    {cmd::kToStart, {F, F, F, F}},       {cmd::kBack, {F, F, F, F}},
    {cmd::kForward, {F, F, F, F}},       {cmd::kToggle, {F, T, T, T}},
    {cmd::kRun, {T, T, T, T}},           {cmd::kExternalEditor, {F, F, T, T}},
    {cmd::kNextStep, {F, T, T, F}},      {cmd::kPreviousStep, {F, F, F, T}},
    {cmd::kFirstStepTab, {T, T, T, T}},  {cmd::kLastStepTab, {T, T, T, T}},
    {cmd::kHelpKeyboard, {T, T, T, T}},  {cmd::kHelpGlossary, {T, T, T, T}},
    {cmd::kHelpManaging, {T, T, T, T}},  {cmd::kHelpIncluded, {T, T, T, T}},
    {cmd::kUpdateSettings, {T, T, T, T}},
};

class CommandTest : public ShellFixture {
protected:
    // Each state is built on top of the one before it. Closed does nothing, OpenEmpty creates the
    // project "Etudes", and both two-file states then add fixture files 0 and 2 before choosing
    // the current entry and step.
    void enter(State state) {
        if (state == Closed) return;
        newProject("Etudes");
        if (state == OpenEmpty) return;
        std::vector<fs::path> files = fixtureFiles();
        addFiles({files[0], files[2]});
        // A failed ASSERT here returns only from enter, so the calling test goes on and fails at
        // its own checks.
        ASSERT_EQ(app().project->fileNum(), 2);
        Project& p = *app().project;
        // FirstOfTwo gives entry 0 on step 0, and LastOfTwo gives entry 1 on step 17, the first
        // and the last step as kEnabled's comment puts them.
        p.currentEntry = state == FirstOfTwo ? 0 : 1;
        p.currentStep = state == FirstOfTwo ? 0 : 17;
        // The fields were set directly, so refreshAll brings the window in line with them. The
        // window is then shown and focused on the file list, because removing a file only acts
        // when the list has the focus. processEvents lets the focus change arrive.
        window().refreshAll();
        window().show();
        window().activateWindow();
        window().fileList()->setFocus();
        QApplication::processEvents();
    }
};

// makeApp runs at the start of each pass, so every state is built from a fresh application instead
// of on top of the previous pass.
TEST_F(CommandTest, EveryCommandIsEnabledInThePartsStates) {
    for (int s = 0; s < StateCount; ++s) {
        makeApp(6);
        enter(static_cast<State>(s));
        // The enabled flags are read only after updateCommands, which recomputes them for the
        // state just entered.
        window().updateCommands();
        for (const EnabledRow& row : kEnabled) {
            QAction* action = window().action(row.id);
            // A missing action stops the test here instead of crashing at the isEnabled call
            // below.
            ASSERT_NE(action, nullptr) << row.id;
            EXPECT_EQ(action->isEnabled(), row.enabled[s]) << "command " << row.id << " in state " << s;
        }
    }
}

// Play needs a current file; stop, to-start, back and forward a file that
// plays or is paused. The menu items and the buttons agree.
TEST_F(CommandTest, TheTransportFollowsTheCurrentFilesState) {
    enter(FirstOfTwo);
    Project& p = *app().project;
    // Each case sets the current entry and the state of entry 0, then gives the expected flag for
    // Play and one shared flag for the other four transport commands.
    const struct {
        int current;
        std::int32_t state;
        bool play, others;
    } cases[] = {
        {0, 0, T, F}, {0, kEntryPlaying, T, T}, {0, kEntryPaused, T, T}, {-1, 0, F, F},
    };
    // The cases run in turn on the same project. With current -1 every command is off. With entry
    // 0 playing or paused, Play stays on and stop, to-start, back and forward come on as well.
    for (const auto& c : cases) {
        p.currentEntry = c.current;
        p.entries[0].entryState = c.state;
        window().updateCommands();
        for (const int id : {cmd::kPlay, cmd::kStop, cmd::kToStart, cmd::kBack, cmd::kForward}) {
            const bool want = id == cmd::kPlay ? c.play : c.others;
            EXPECT_EQ(window().action(id)->isEnabled(), want) << id << " in state " << c.state << "/" << c.current;
            // The transport button found by the same id must match the menu action in every case.
            EXPECT_EQ(qvp3ui::findControl<QPushButton>(window(), id)->isEnabled(), want) << id;
        }
    }
    p.entries[0].entryState = 0;
}

// Each case sets the step and then the bar's mode. As traced through the table, mode 2 greys all
// three commands on step 0 but leaves save on for step 1, while mode 1 and mode 3 enable all
// three.
TEST_F(CommandTest, ProfileCommandsFollowTheProfileBarsMode) {
    enter(FirstOfTwo);
    const struct {
        int mode, step;
        bool apply, save, remove;
    } cases[] = {
        {1, 0, T, T, T}, {3, 1, T, T, T}, {2, 0, F, F, F}, {2, 1, F, T, F}, {4, 1, F, T, F}, {5, 1, F, F, F},
    };
    for (const auto& c : cases) {
        app().project->currentStep = c.step;
        // The actions are read straight after layoutProfileBar, with no updateCommands call, so
        // the layout itself has to set their state.
        window().layoutProfileBar(c.mode);
        EXPECT_EQ(window().action(cmd::kApplyProfile)->isEnabled(), c.apply) << c.mode << "/" << c.step;
        EXPECT_EQ(window().action(cmd::kSaveProfile)->isEnabled(), c.save) << c.mode << "/" << c.step;
        EXPECT_EQ(window().action(cmd::kDeleteProfile)->isEnabled(), c.remove) << c.mode << "/" << c.step;
    }
    // While a file plays the bar is mode 5, whatever is asked.
    app().project->entries[0].entryState = kEntryPlaying;
    // Mode 1 is asked for, but a playing entry makes the stored mode 5, and save goes off as it
    // does for the mode 5 case above.
    window().layoutProfileBar(1);
    EXPECT_EQ(app().profileBarMode, 5);
    EXPECT_FALSE(window().action(cmd::kSaveProfile)->isEnabled());
    app().project->entries[0].entryState = 0;
}

// Checks both directions: every commandTable row has an action, and every submenu item other than
// a separator maps back to a row through its object name read as a number.
TEST_F(CommandTest, EveryRowOfTheTableHasAnActionAndEveryMenuItemARow) {
    for (const CommandRow& row : commandTable()) EXPECT_NE(window().action(row.id), nullptr) << row.id;
    for (int i = 0; i < kSubmenuCount; ++i) {
        for (QAction* item : window().submenu(static_cast<Submenu>(i))->actions()) {
            if (item->isSeparator()) continue;
            EXPECT_NE(findCommand(item->objectName().toInt()), nullptr) << item->objectName().toStdString();
        }
    }
    // The update settings sit in the help menu before its last item.
    const QList<QAction*> help = window().submenu(Submenu::Help)->actions();
    EXPECT_EQ(help.back(), window().action(cmd::kAbout));
    EXPECT_TRUE(help[help.size() - 2]->isSeparator());
    EXPECT_EQ(help[help.size() - 3]->objectName(), "40112");
}

// The first remove has the focus on the step tab, so it does nothing and shows no box. With the
// focus on the file list it asks first: No keeps both files and Yes removes the current entry 0.
TEST_F(CommandTest, RemovingNeedsTheFocusOnTheFileList) {
    enter(FirstOfTwo);
    window().stepTab()->setFocus();
    QApplication::processEvents();
    window().runCommand(cmd::kRemoveFile);
    EXPECT_EQ(app().project->fileNum(), 2);
    EXPECT_TRUE(boxes.empty());
    window().fileList()->setFocus();
    QApplication::processEvents();
    // nextAnswer is the button the next message box is answered with.
    nextAnswer = kIdNo;
    window().runCommand(cmd::kRemoveFile);
    EXPECT_EQ(app().project->fileNum(), 2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].checkKey, "{3D6D0D9D-201E-436e-9DBB-795AC0FDDE5B}");
    nextAnswer = kIdYes;
    window().runCommand(cmd::kRemoveFile);
    ASSERT_EQ(app().project->fileNum(), 1);
    // After removing entry 0, the former entry 1, two_hands.mid, is now first.
    EXPECT_EQ(app().project->entries[0].Filename.filename(), "two_hands.mid");
}

// Starting from [piano, two_hands] with entry 0 current: down gives [two_hands, piano] with
// current 1, a second down does nothing, and up restores the first order with current 0.
TEST_F(CommandTest, MovingExchangesTheCurrentFileWithItsNeighbour) {
    enter(FirstOfTwo);
    window().runCommand(cmd::kFileDown);
    Project& p = *app().project;
    EXPECT_EQ(p.currentEntry, 1);
    EXPECT_EQ(p.entries[0].Filename.filename(), "two_hands.mid");
    window().runCommand(cmd::kFileDown);  // greyed on the last file
    EXPECT_EQ(p.entries[1].Filename.filename(), "piano.xml.tvrx");
    window().runCommand(cmd::kFileUp);
    EXPECT_EQ(p.entries[0].Filename.filename(), "piano.xml.tvrx");
    EXPECT_EQ(p.currentEntry, 0);
}

// While a file plays the list refuses the move: the refusal is all that
// happens, the project and its step stay as they were.
TEST_F(CommandTest, AMoveRefusedWhileAFilePlaysChangesNothing) {
    // Step 3, saved 1 and dirty 0 are set and shown first, so any side effect of the refused move
    // would show up in these fields. boxes is cleared so that only the refusal's box is counted.
    enter(FirstOfTwo);
    Project& p = *app().project;
    p.currentStep = 3;
    p.saved = 1;
    p.dirty = 0;
    window().refreshAll();
    boxes.clear();
    // Entry 1, not the current entry, is the one that plays, and that is enough to refuse the
    // move. Its state is reset straight after the command.
    p.entries[1].entryState = kEntryPlaying;
    window().runCommand(cmd::kFileDown);
    p.entries[1].entryState = 0;
    EXPECT_EQ(p.entries[0].Filename.filename(), "piano.xml.tvrx");
    EXPECT_EQ(p.currentEntry, 0);
    EXPECT_EQ(p.currentStep, 3);
    EXPECT_EQ(p.saved, 1);
    EXPECT_EQ(p.dirty, 0u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, qvp3ui::BoxKind::Warning);
}

TEST_F(CommandTest, StepsMoveOnlyWithinTheEighteen) {
    enter(FirstOfTwo);  // without files the start page keeps the project there
    Project& p = *app().project;
    // On step 0, previous-step has no step to go back to, so the step stays at 0.
    window().runCommand(cmd::kPreviousStep);
    EXPECT_EQ(p.currentStep, 0);
    window().runCommand(cmd::kNextStep);
    EXPECT_EQ(p.currentStep, 1);
    EXPECT_EQ(window().stepTab()->currentIndex(), 1);
    window().runCommand(cmd::kPreviousStep);
    EXPECT_EQ(p.currentStep, 0);
}

// The project's file is named after its title inside its own folder under projectsRoot, with the
// extension .c-1.
TEST_F(CommandTest, SaveSaveAsAndCloseKeepTheProjectFile) {
    enter(FirstOfTwo);
    Project& p = *app().project;
    const fs::path file = p.filePath;
    EXPECT_EQ(file, app().projectsRoot / "Etudes" / "Etudes.c-1");
    window().runCommand(cmd::kSave);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(p.saved);
    EXPECT_FALSE(window().action(cmd::kSave)->isEnabled());

    // The chooser's answer has no extension. Save-as adds .c-1, renames the title and leaves the
    // old Etudes.c-1 on disk.
    chooserAnswer = {app().projectsRoot / "Etudes" / "Scales"};
    window().runCommand(cmd::kSaveAs);
    EXPECT_EQ(p.data.ProjectTitle, "Scales");
    EXPECT_TRUE(fs::exists(app().projectsRoot / "Etudes" / "Scales.c-1"));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_NE(window().windowTitle().indexOf("[Scales]"), -1);
    // Into another folder: that folder is the project's from now on.
    const fs::path other = app().projectsRoot / "Other";
    fs::create_directories(other);
    chooserAnswer = {other / "Studies"};
    window().runCommand(cmd::kSaveAs);
    ASSERT_TRUE(fs::exists(other / "Studies.c-1"));
    EXPECT_EQ(p.data.ProjectFolder, other);
    // The saved file records the new folder under the key ProjectFolder, and the converted MIDI
    // path of entry 0 moves there too.
    EXPECT_EQ(fs::path(platform::iniGetString(other / "Studies.c-1", "zq1 Project File", "ProjectFolder", "")), other);
    fs::path midi;
    ASSERT_TRUE(prjConvertedMidiPath(p, 0, &midi));
    EXPECT_EQ(midi.parent_path(), other);
    // Saving back into the Etudes folder makes that folder the project's again.
    chooserAnswer = {app().projectsRoot / "Etudes" / "Scales"};
    window().runCommand(cmd::kSaveAs);
    EXPECT_EQ(p.data.ProjectFolder, app().projectsRoot / "Etudes");

    // A close with the code 0xFFFF asks nothing and keeps no changes.
    p.saved = 0;
    boxes.clear();
    window().runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(app().projectOpen);
    EXPECT_EQ(p.fileNum(), 0);
    // The recent list's first entry is the last file saved, Scales.c-1.
    EXPECT_EQ(app().recentFiles->path(0), app().projectsRoot / "Etudes" / "Scales.c-1");
}

TEST_F(CommandTest, CloseAsksAndCancelKeepsTheProject) {
    enter(FirstOfTwo);
    // Cancel leaves the project open after one question, and No then closes it without keeping the
    // changes.
    nextAnswer = kIdCancel;
    window().runCommand(cmd::kCloseProject);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].stringId, 128);
    EXPECT_TRUE(app().projectOpen);
    nextAnswer = kIdNo;
    window().runCommand(cmd::kCloseProject);
    EXPECT_FALSE(app().projectOpen);
}

// Each case runs with no project open, so context help opens the page with an empty anchor, the
// same as kHelp.
TEST_F(CommandTest, HelpCommandsOpenTheirTopics) {
    const struct {
        int id;
        const char* opened;
    } cases[] = {
        {cmd::kHelp, "handbuch_qvp3_EN_UK.html#"},
        {cmd::kHelpKeyboard, "handbuch_qvp3_EN_UK.html#tastatur"},
        {cmd::kHelpGlossary, "handbuch_qvp3_EN_UK.html#glossar"},
        {cmd::kHelpManaging, "handbuch_qvp3_EN_UK.html#hilfe_verw"},
        {cmd::kHelpIncluded, "handbuch_qvp3_EN_UK.html#proj_mitgel"},
        {cmd::kContextHelp, "handbuch_qvp3_EN_UK.html#"},  // no project: the contents
    };
    for (const auto& c : cases) {
        helpOpened.clear();
        window().runCommand(c.id);
        ASSERT_EQ(helpOpened.size(), 1u) << c.id;
        EXPECT_EQ(helpOpened[0], c.opened) << c.id;
    }
    enter(FirstOfTwo);
    // With a project open, the anchor opened by context help depends on which widget has the
    // focus: the step tab or the file list.
    window().stepTab()->setFocus();
    helpOpened.clear();
    window().runCommand(cmd::kContextHelp);
    EXPECT_EQ(helpOpened.at(0), "handbuch_qvp3_EN_UK.html#abschnitt1");
    window().fileList()->setFocus();
    window().runCommand(cmd::kContextHelp);
    EXPECT_EQ(helpOpened.at(1), "handbuch_qvp3_EN_UK.html#quelldatei");
    // The to-start button is a playing control too (it takes the focus while a file plays).
    app().project->entries[0].entryState = kEntryPaused;
    window().updateCommands();
    for (const int transport : {cmd::kPlay, cmd::kToStart}) {
        auto* button = qvp3ui::findControl<QPushButton>(window(), transport);
        ASSERT_NE(button, nullptr) << transport;
        button->setFocus();
        helpOpened.clear();
        window().runCommand(cmd::kContextHelp);
        EXPECT_EQ(helpOpened.at(0), "handbuch_qvp3_EN_UK.html#playback") << transport;
    }
    app().project->entries[0].entryState = 0;
}

// While a step's worker reads the project's files, the page switches the
// File and Project commands off through the program's page host; leaving
// the program, help and playing stay.
TEST_F(CommandTest, ARunningStepSwitchesTheFileAndProjectCommandsOff) {
    enter(LastOfTwo);
    StepPageHost* host = stpPageHost();
    ASSERT_NE(host, nullptr);
    const auto enabled = [&](int id) { return window().action(id)->isEnabled(); };
    // In LastOfTwo every command in off is enabled, including previous-step and file-up. The
    // ASSERT on the next line checks this, so the later check that they are off proves the host
    // switched them.
    const int off[] = {cmd::kAddFiles, cmd::kFileUp, cmd::kRemoveFile, cmd::kExternalEditor, cmd::kSettings,
                       cmd::kNewProject, cmd::kOpenProject, cmd::kSave, cmd::kProjectData, cmd::kCloseProject,
                       cmd::kPreviousStep};
    const int on[] = {cmd::kExit, cmd::kHelp, cmd::kAbout, cmd::kPlay};
    for (const int id : off) ASSERT_TRUE(enabled(id)) << id;
    // Entry and project commands are switched off separately. With both off, the list in on (exit,
    // help, about, play) stays enabled.
    host->enableEntryCommands(false);
    host->enableProjectCommands(false);
    for (const int id : off) EXPECT_FALSE(enabled(id)) << id;
    for (const int id : on) EXPECT_TRUE(enabled(id)) << id;
    host->enableProjectCommands(true);
    host->enableEntryCommands(true);
    for (const int id : off) EXPECT_TRUE(enabled(id)) << id;

    // A project closed by the program while the step runs (its end report
    // never comes) gives the commands, the playing controls and the list back.
    host->enableEntryCommands(false);
    host->enableProjectCommands(false);
    host->enableTransport(false);
    host->enableFileLists(false);
    window().runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
    ASSERT_FALSE(app().projectOpen);
    for (const int id : {cmd::kNewProject, cmd::kOpenProject, cmd::kSettings}) EXPECT_TRUE(enabled(id)) << id;
    EXPECT_TRUE(app().transportEnabled);
    EXPECT_TRUE(app().entryCommandsEnabled && app().projectCommandsEnabled);
    EXPECT_TRUE(window().fileList()->isEnabled());
}

TEST_F(CommandTest, AddedFilesAreSortedByName) {
    newProject("Sorted");
    // Added in fixture order piano, canon, two_hands, they end up in name order canon, piano,
    // two_hands.
    std::vector<fs::path> files = fixtureFiles();  // piano, canon, two_hands
    addFiles(files);
    Project& p = *app().project;
    ASSERT_EQ(p.fileNum(), 3);
    EXPECT_EQ(p.entries[0].Filename.filename(), "canon.xml.tvrx");
    EXPECT_EQ(p.entries[1].Filename.filename(), "piano.xml.tvrx");
    EXPECT_EQ(p.entries[2].Filename.filename(), "two_hands.mid");
    // Copied into the project's folder first.
    EXPECT_EQ(p.entries[2].Filename.parent_path(), app().projectsRoot / "Sorted");
    // choosers records every chooser request. The last one came from add-files and allowed several
    // files at once.
    EXPECT_EQ(choosers.back().purpose, cmd::kAddFiles);
    EXPECT_TRUE(choosers.back().multiSelect);
}

TEST_F(CommandTest, ToggleAndRunMenuItemsFollowTheStep) {
    const struct {
        int step;
        bool toggle;
        int toggleText;
        bool run;
    } cases[] = {
        {0, false, 0, false},  {6, true, 421, false}, {7, true, 422, false}, {8, true, 422, false},
        {11, true, 421, false}, {12, true, 421, false}, {13, true, 46, true}, {14, false, 0, false},
    };
    // Step 13 is the only case with a run item. Steps 0 and 14 have neither item, and steps 6 to
    // 12 show only the toggle, with its text taken from string toggleText.
    for (const auto& c : cases) {
        // Twice: the items never double.
        appUpdateToggleMenuItem(window(), c.step);
        appUpdateToggleMenuItem(window(), c.step);
        appUpdateRunMenuItem(window(), c.step);
        appUpdateRunMenuItem(window(), c.step);
        const QMenu& playback = *window().submenu(Submenu::Playback);
        EXPECT_EQ(menuHolds(playback, cmd::kToggle), c.toggle) << c.step;
        EXPECT_EQ(menuHolds(*window().submenu(Submenu::Project), cmd::kRun), c.run) << c.step;
        // The playback menu has exactly one separator when the toggle is present and none when it
        // is absent, even after the update is called twice.
        int separators = 0;
        for (QAction* a : playback.actions()) separators += a->isSeparator() ? 1 : 0;
        EXPECT_EQ(separators, c.toggle ? 1 : 0) << c.step;
        if (c.toggle) {
            EXPECT_EQ(window().action(cmd::kToggle)->text().toStdString(), app().stringModule->string(c.toggleText));
        }
    }
}

TEST_F(CommandTest, RecentProjectOpensTheExpandedPath) {
    enter(FirstOfTwo);
    window().runCommand(cmd::kSave);
    window().runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
    // The recent list stores a relative path. Opening kFirstRecent must expand it, and the
    // reopened project's two files and title show that the save kept its entries.
    ASSERT_EQ(app().recentFiles->entry(0), "../Projects/Etudes/Etudes.c-1");
    window().runCommand(cmd::kFirstRecent);
    EXPECT_TRUE(app().projectOpen);
    EXPECT_EQ(app().project->fileNum(), 2);
    EXPECT_EQ(app().project->data.ProjectTitle, "Etudes");
}

TEST_F(CommandTest, ExitClosesTheWindow) {
    window().show();
    QApplication::processEvents();
    window().runCommand(cmd::kExit);
    QApplication::processEvents();
    EXPECT_FALSE(window().isVisible());
}

}  // namespace
}  // namespace qvp3
