// A program folder with the language tables, an application record and its
// main window, for the shell's tests; message boxes and file choosers are
// answered by the test and logged. The window holds the program's own file
// list, step tab and dialogs (appWireMainWindow); a test of the window alone
// sets wireProgram to false and gets the window's stand-ins.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "qvp3_shell/app_state.h"
#include "qvp3_shell/choosers.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

class ShellFixture : public ::testing::Test {
protected:
    // language: the table to load; -1 the "S<N>" test table.
    void SetUp() override { makeApp(6); }
    void TearDown() override;
    void makeApp(int language);
    MainWindow& window() { return *window_; }
    AppState& app() { return *g_appState; }
    // Set before SetUp (in the test's constructor).
    bool wireProgram = true;

    // Every box shown, and the answer the next question gets.
    std::vector<qvp3ui::BoxRequest> boxes;
    int nextAnswer = kIdYes;
    // The files the next chooser gives.
    std::vector<std::filesystem::path> chooserAnswer;
    std::vector<FileDialogRequest> choosers;

    // A new project through the new-project command, its folder under the
    // projects root (an empty title cancels the project-data dialog); then
    // files added through the add-files command.
    void newProject(const std::string& title);
    void addFiles(const std::vector<std::filesystem::path>& files);
    // Fixture scores and a MIDI file, copied into this test's folder.
    std::vector<std::filesystem::path> fixtureFiles();
    // The help addresses opened.
    std::vector<std::string> helpOpened;

    std::filesystem::path home;  // a fresh folder of this test
    std::unique_ptr<MainWindow> window_;
};

}  // namespace qvp3
