// Applying a profile from the program's window: the files chosen in the
// profile-entries dialog take it (the current one too when the user says
// so), a changed file list asks how to choose, each file is the current one
// while it takes the profile, the score engine keeps the current file's play
// switches, and the files that refused the profile are reported once.
#include <QComboBox>
#include <QDialog>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "qvp3_project/profile_context.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::findControl;
using qvp3ui::testing::processEventsFor;
using testing::whenModal;

constexpr const char* kApplyKey = "{DF914760-A7D7-47ee-A61F-3D4DF6F6A845}";
constexpr const char* kCurrentTooKey = "{F777F17C-8445-4547-B654-E3CC0377E92C}";
constexpr int kEntriesList = 226;
constexpr int kNoneButton = 228;

// A dynamics profile: fff louder than the engine's own and faster trills,
// with the trills switched on.
void writeDynamicsProfile(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream out(folder / "Profile00001.qvpprof", std::ios::binary);
    out << "[qvp Profile File]\r\nProfileType=DYN\r\nProfileDesc=Loud\r\nProfileVersion=2\r\nProfileDataNum=8\r\n"
           "ProfileDYNDynamic=1\r\nProfileDYNRhythms=0\r\nProfileDYNTrills=1\r\n"
           "[ctDynamic]\r\nfff=121\r\n[ctArtic]\r\n[ctTrills]\r\nSpeed=17\r\n";
}

const std::string* lineValue(const IniSectionLines& lines, std::string_view key) {
    for (const auto& [k, v] : lines)
        if (k == key) return &v;
    return nullptr;
}

// Whether an entry took the dynamics profile.
bool tookDynamics(const ProjectEntry& entry) {
    const std::string* speed = lineValue(entry.tuneSections.trills, "Speed");
    const std::string* fff = lineValue(entry.tuneSections.dynamic, "fff");
    return speed && *speed == "17" && fff && *fff == "121";
}

class ProfileApply : public testing::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        // The questions of applying are answered as the test says; the rest as the fixture does.
        qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& r) {
            boxes.push_back(r);
            if (r.checkKey == kCurrentTooKey) return currentTooAnswer;
            if (r.stringId == 361) return changedAnswer;
            return r.kind == qvp3ui::BoxKind::Question ? kIdYes : kIdOk;
        });
    }
    // The sample project (two scores, a MIDI file) on a step, with a file current.
    void openSample(int step, int current) {
        start(0);
        writeDynamicsProfile(app().profiles->profileFolder);
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        ASSERT_TRUE(app().projectOpen);
        ASSERT_EQ(project().fileNum(), 3);
        makeCurrent(current);
        showStep(step);
        ASSERT_EQ(project().currentEntry, current);
    }
    void showStep(int step) {
        window->runCommand(cmd::kFirstStepTab + step);
        processEventsFor(20);
        ASSERT_EQ(project().currentStep, step);
    }
    // The boxes shown, by the text they showed: 299, 360, 361 or the warning's text.
    std::vector<std::string> shown() const {
        std::vector<std::string> seen;
        for (const qvp3ui::BoxRequest& r : boxes) {
            if (r.checkKey == kApplyKey) seen.push_back("299");
            else if (r.checkKey == kCurrentTooKey) seen.push_back("360");
            else if (r.stringId != 0) seen.push_back(std::to_string(r.stringId));
            else seen.push_back(r.text);
        }
        return seen;
    }
    // The next profile-entries dialog: its checked rows are noted, then only
    // rows stay checked and OK is pressed; a screenshot when named.
    void chooseInDialog(std::vector<int> rows, std::string screenshot = {}) {
        whenModal([this, rows, screenshot](QDialog& dialog) {
            auto* model = qobject_cast<QStandardItemModel*>(findControl<QListView>(dialog, kEntriesList)->model());
            dialogChecked.clear();
            for (int row = 0; row < model->rowCount(); ++row)
                if (model->item(row)->checkState() == Qt::Checked) dialogChecked.push_back(row);
            if (!screenshot.empty()) qvp3ui::testing::saveScreenshot(dialog, screenshot);
            findControl<QPushButton>(dialog, kNoneButton)->click();
            for (int row : rows) model->item(row)->setCheckState(Qt::Checked);
            findControl<QPushButton>(dialog, 1)->click();
        });
    }
    // Files 1 and 2 chosen for profiles, then the first file moved down, so
    // that the choice names other files; file 1 current on the dynamics page.
    void chooseThenMoveAFile() {
        openSample(kStepDyn, 0);
        chooseInDialog({1, 2});
        window->runCommand(cmd::kProfileEntries);
        window->runCommand(cmd::kFileDown);
        ASSERT_TRUE(app().profiles->entriesChanged);
        if (project().currentStep != kStepDyn) showStep(kStepDyn);
        makeCurrent(1);
        ASSERT_EQ(project().currentEntry, 1);
        boxes.clear();
    }
    std::vector<int> took() {
        std::vector<int> entries;
        for (int i = 0; i < project().fileNum(); ++i)
            if (tookDynamics(project().entries[static_cast<std::size_t>(i)])) entries.push_back(i);
        return entries;
    }
    TuneSectionSet engineTables() {
        TuneSectionSet tables;
        EXPECT_EQ(app().tavtune->GetSections(tables, true), kTavtuneOk);
        return tables;
    }

    int currentTooAnswer = kIdYes;
    int changedAnswer = kIdYes;
    std::vector<int> dialogChecked;
};

// A dynamics profile given to another file than the current one: that file
// takes it, the current file stays current and the engine plays on with the
// current file's switch tables and options.
TEST_F(ProfileApply, DynamicsOnAnotherFileLeaveTheCurrentFilesSwitchesInTheEngine) {
    openSample(kStepDyn, 0);
    ASSERT_EQ(window->profileList()->count(), 1);
    chooseInDialog({1});
    window->runCommand(cmd::kProfileEntries);
    EXPECT_EQ(dialogChecked, std::vector<int>{0}) << "with nothing chosen the dialog offers the current file";
    const TuneSectionSet before = engineTables();
    ASSERT_NE(lineValue(before.trills, "Speed"), nullptr);
    ASSERT_NE(*lineValue(before.trills, "Speed"), "17");

    boxes.clear();
    currentTooAnswer = kIdNo;
    window->runCommand(cmd::kApplyProfile);
    EXPECT_EQ(shown(), (std::vector<std::string>{"299", "360"}));
    EXPECT_EQ(took(), std::vector<int>{1});
    EXPECT_EQ(project().currentEntry, 0);
    const TuneSectionSet after = engineTables();
    EXPECT_EQ(after.dynamic, before.dynamic);
    EXPECT_EQ(after.artic, before.artic);
    EXPECT_EQ(after.trills, before.trills);
    EXPECT_EQ(after.UseDynamic, before.UseDynamic);
    EXPECT_EQ(after.UseTrills, before.UseTrills);
    EXPECT_EQ(after.UseSwing, before.UseSwing);

    // With the current file added on request it takes the profile, and the
    // engine then holds the profile's switches.
    boxes.clear();
    currentTooAnswer = kIdYes;
    window->runCommand(cmd::kApplyProfile);
    EXPECT_EQ(shown(), (std::vector<std::string>{"299", "360"}));
    EXPECT_EQ(took(), (std::vector<int>{0, 1}));
    EXPECT_EQ(*lineValue(engineTables().trills, "Speed"), "17");
    EXPECT_EQ(project().currentEntry, 0);
}

// After the file list changed under a choice of files, applying asks how to
// go on: Yes chooses again in the dialog, No keeps the choice, Cancel stops.
struct ChangedListCase {
    const char* name;
    int answer;
    std::vector<int> chooseAgain;  // the rows checked in the dialog (Yes)
    std::vector<std::string> boxes;
    std::vector<int> took;
};

class ChangedFileList : public ProfileApply, public ::testing::WithParamInterface<ChangedListCase> {};

TEST_P(ChangedFileList, AsksWhetherToChooseTheFilesAgain) {
    const ChangedListCase& c = GetParam();
    chooseThenMoveAFile();
    changedAnswer = c.answer;
    if (c.answer == kIdYes) chooseInDialog(c.chooseAgain);
    window->runCommand(cmd::kApplyProfile);
    EXPECT_EQ(shown(), c.boxes);
    EXPECT_EQ(took(), c.took);
    if (c.answer == kIdYes) EXPECT_EQ(dialogChecked, (std::vector<int>{1, 2})) << "the dialog shows the choice";
    EXPECT_EQ(project().currentEntry, 1);
}

INSTANTIATE_TEST_SUITE_P(
    , ChangedFileList,
    ::testing::Values(ChangedListCase{"ChooseAgain", kIdYes, {0}, {"299", "361", "360"}, {0, 1}},
                      ChangedListCase{"KeepTheChoice", kIdNo, {}, {"299", "361"}, {1, 2}},
                      ChangedListCase{"Cancel", kIdCancel, {}, {"299", "361"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A velocity profile made from the MIDI file fits no score: applied to all
// three files, the two scores refuse it and one warning counts them.
TEST_F(ProfileApply, FilesThatRefuseTheProfileAreCountedInOneWarning) {
    openSample(kStepShv, 2);
    window->profileList()->setEditText("Tracks");
    window->runCommand(cmd::kSaveProfile);
    ASSERT_EQ(window->profileList()->count(), 1);
    window->profileList()->setCurrentIndex(0);
    whenModal([](QDialog& dialog) {
        findControl<QPushButton>(dialog, 227)->click();  // All
        findControl<QPushButton>(dialog, 1)->click();
    });
    window->runCommand(cmd::kProfileEntries);

    boxes.clear();
    window->runCommand(cmd::kApplyProfile);
    EXPECT_EQ(shown(), (std::vector<std::string>{"299", "The profile could not be applied to 2 of the files."}));
    EXPECT_EQ(project().currentEntry, 2);
}

// The entries dialog as applying shows it, in both languages.
struct Language {
    const char* name;
    std::uint32_t code;
};

class ProfileEntriesShown : public ProfileApply, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        ProfileApply::SetUp();
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
    }
};

TEST_P(ProfileEntriesShown, WhenTheFileListChanged) {
    chooseThenMoveAFile();
    window->show();
    changedAnswer = kIdYes;
    chooseInDialog({0, 2}, std::string("profile_entries_apply_") + GetParam().name);
    window->runCommand(cmd::kApplyProfile);
    EXPECT_EQ(dialogChecked, (std::vector<int>{1, 2}));
    EXPECT_EQ(took(), (std::vector<int>{0, 1, 2}));
    processEventsFor(50);
    qvp3ui::testing::saveScreenshot(*window, std::string("program_profile_applied_") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(, ProfileEntriesShown, ::testing::Values(Language{"English", 6}, Language{"German", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvp3
