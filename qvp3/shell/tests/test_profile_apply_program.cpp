// Applying a profile from the program's window: the files chosen in the
// profile-entries dialog take it (the current one too when the user says
// so), a changed file list asks how to choose, each file is the current one
// while it takes the profile, the score engine keeps the current file's play
// switches, and the files that refused the profile are reported once.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QDialog>
#include <QTreeView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../../pipeline/tests/drum_score_fixture.h"
#include "platform_testing/own_trash.h"
#include "program_fixture.h"
#include "qvp3_pipeline/midi_smf.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_project/profile_context.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_project/string_ids.h"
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
            if (isChangedQuestion(r)) return changedAnswer;
            if (r.checkKey == kApplyKey) return applyAnswer;
            return r.kind == qvp3ui::BoxKind::Question ? kIdYes : kIdOk;
        });
    }
    // The question after the list changed under a choice of files, by the
    // words before the files it names.
    static bool isChangedQuestion(const qvp3ui::BoxRequest& r) {
        if (r.kind != qvp3ui::BoxKind::Question || !g_appState) return false;
        const std::string text = g_appState->stringModule->string(kStrProfileEntriesChanged);
        return r.text.rfind(text.substr(0, text.find("%s")), 0) == 0;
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
            else if (isChangedQuestion(r)) seen.push_back("361");
            else if (r.stringId != 0) seen.push_back(std::to_string(r.stringId));
            else seen.push_back(r.text);
        }
        return seen;
    }
    // The next profile-entries dialog: its checked rows are noted, then only
    // rows stay checked and OK is pressed; a screenshot when named.
    void chooseInDialog(std::vector<int> rows, std::string screenshot = {}) {
        whenModal([this, rows, screenshot](QDialog& dialog) {
            auto* list = findControl<QTreeView>(dialog, kEntriesList);
            ASSERT_NE(list, nullptr);
            auto* model = qobject_cast<QStandardItemModel*>(list->model());
            dialogChecked.clear();
            dialogNames.clear();
            dialogColumn = list->isHeaderHidden() ? std::string() : model->headerData(0, Qt::Horizontal).toString().toStdString();
            dialogIcons = 0;
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->item(row)->checkState() == Qt::Checked) dialogChecked.push_back(row);
                dialogNames.push_back(model->item(row)->text().toStdString());
                if (!model->item(row)->icon().isNull()) ++dialogIcons;
            }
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
    int applyAnswer = kIdYes;
    std::vector<int> dialogChecked;
    std::vector<std::string> dialogNames;
    std::string dialogColumn;  // the list's column title, empty without one
    int dialogIcons = 0;       // rows that show their file's picture
};

// The profile bar's fourth button opens the profile-entries dialog, which
// sits with its bottom right corner on that button's where the screen has
// room for it there (the window lower down and inside the screen's width).
TEST_F(ProfileApply, TheEntriesDialogOpensFromTheBarsFourthButtonAndSitsOnIt) {
    openSample(kStepDyn, 0);
    auto* tools = findControl<QToolBar>(*window, ctl::kProfileToolbar);
    ASSERT_NE(tools, nullptr);
    ASSERT_EQ(tools->actions().size(), 4);
    EXPECT_EQ(tools->actions()[3], window->action(cmd::kProfileEntries));
    auto* button = qobject_cast<QToolButton*>(tools->widgetForAction(window->action(cmd::kProfileEntries)));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([button] { return button->isVisible() && button->isEnabled(); }, 10000));
    // The window moved so that the button's corner lies well inside the screen.
    const QRect screen = window->screen()->availableGeometry();
    const QPoint inWindow = button->mapTo(window.get(), button->rect().bottomRight());
    window->move(screen.right() - 10 - inWindow.x(), screen.bottom() - 40 - inWindow.y());
    const QPoint corner = button->mapToGlobal(button->rect().bottomRight());
    ASSERT_TRUE(screen.contains(corner));
    QRect placed;
    bool opened = false;
    whenModal([&](QDialog& dialog) {
        opened = findControl<QTreeView>(dialog, kEntriesList) != nullptr;
        placed = dialog.frameGeometry();
        dialog.reject();
    });
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened; }, 10000));
    EXPECT_LE((placed.bottomRight() - corner).manhattanLength(), 2)
        << placed.bottomRight().x() << "," << placed.bottomRight().y() << " vs " << corner.x() << "," << corner.y();
}

// A dynamics profile given to another file than the current one: that file
// takes it, the current file stays current and the engine plays on with the
// current file's switch tables and options.
TEST_F(ProfileApply, DynamicsOnAnotherFileLeaveTheCurrentFilesSwitchesInTheEngine) {
    openSample(kStepDyn, 0);
    ASSERT_EQ(window->profileList()->count(), 1);
    chooseInDialog({1});
    window->runCommand(cmd::kProfileEntries);
    EXPECT_EQ(dialogChecked, std::vector<int>{0}) << "with nothing chosen the dialog offers the current file";
    // The user's own files by name: a MusicXML file, not its converted copy.
    EXPECT_EQ(dialogNames, entryFiles());
    EXPECT_NE(std::find(dialogNames.begin(), dialogNames.end(), "canon.xml"), dialogNames.end());
    const TuneSectionSet before = engineTables();
    ASSERT_NE(lineValue(before.trills, "Speed"), nullptr);
    ASSERT_NE(*lineValue(before.trills, "Speed"), "17");

    boxes.clear();
    currentTooAnswer = kIdNo;
    window->runCommand(cmd::kApplyProfile);
    EXPECT_EQ(shown(), (std::vector<std::string>{"360", "299"}));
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
    EXPECT_EQ(shown(), (std::vector<std::string>{"360", "299"}));
    EXPECT_EQ(took(), (std::vector<int>{0, 1}));
    EXPECT_EQ(*lineValue(engineTables().trills, "Speed"), "17");
    EXPECT_EQ(project().currentEntry, 0);
}

// After the file list changed under a choice of files, applying asks how to
// go on: Yes chooses again in the dialog, No keeps the choice, Cancel stops.
// The files are settled before the last question, which names them.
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
    // Files 1 and 2 were chosen; the first file has moved down since, so
    // that places 1 and 2 now hold the files then at 0 and 2.
    std::vector<std::string> names;
    for (const ProjectEntry& e : project().entries) names.push_back(prfEntrySourceName(e));
    window->runCommand(cmd::kApplyProfile);
    EXPECT_EQ(shown(), c.boxes);
    const auto question = std::find_if(boxes.begin(), boxes.end(), isChangedQuestion);
    ASSERT_NE(question, boxes.end());
    const std::string now = names[1] + "\n" + names[2];
    EXPECT_EQ(question->text, app().stringModule->format(kStrProfileEntriesChanged, {names[0] + "\n" + names[2], now}));
    EXPECT_EQ(took(), c.took);
    if (c.answer == kIdYes) { EXPECT_EQ(dialogChecked, (std::vector<int>{1, 2})) << "the dialog shows the choice"; }
    EXPECT_EQ(project().currentEntry, 1);
}

INSTANTIATE_TEST_SUITE_P(
    , ChangedFileList,
    ::testing::Values(ChangedListCase{"ChooseAgain", kIdYes, {0}, {"361", "360", "299"}, {0, 1}},
                      ChangedListCase{"KeepTheChoice", kIdNo, {}, {"361", "299"}, {1, 2}},
                      ChangedListCase{"Cancel", kIdCancel, {}, {"361"}, {}}),
    [](const auto& tested) { return std::string(tested.param.name); });

// One file chosen follows the file clicked in the list, after the list
// changed too: that choice is made on the list as it stands, so applying
// asks nothing about an earlier list and the clicked file takes the profile.
TEST_F(ProfileApply, OneChosenFileFollowsTheClickAfterTheListChanged) {
    openSample(kStepDyn, 0);
    chooseInDialog({2});
    window->runCommand(cmd::kProfileEntries);
    window->runCommand(cmd::kFileDown);
    ASSERT_TRUE(app().profiles->entriesChanged);
    showStep(kStepDyn);
    ASSERT_NE(project().currentEntry, 0);
    QTreeView& files = *window->fileList();
    QTest::mouseClick(files.viewport(), Qt::LeftButton, {}, files.visualRect(list().index(0, 0)).center());
    processEventsFor(20);
    ASSERT_EQ(project().currentEntry, 0);
    boxes.clear();
    changedAnswer = kIdNo;
    window->runCommand(cmd::kApplyProfile);
    EXPECT_EQ(shown(), std::vector<std::string>{"299"});
    EXPECT_EQ(took(), std::vector<int>{0});
}

// No to the question before applying changes nothing, not even which files
// are chosen: neither the current file marked on the way nor the mark that
// the file list changed.
TEST_F(ProfileApply, NoToTheQuestionLeavesTheChosenFilesAsTheyWere) {
    openSample(kStepDyn, 0);
    applyAnswer = kIdNo;
    struct Case {
        const char* name;
        std::vector<int> chosen;  // before the command
        bool listChanged;
    } cases[] = {
        {"none chosen", {}, true},  // the current file would be taken
        {"another file chosen", {1}, false},  // the current file is added on request
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileContext& profiles = *app().profiles;
        profiles.applyFlags.fill(0);
        for (int i : c.chosen) profiles.applyFlags[static_cast<std::size_t>(i)] = 1;
        profiles.entriesChanged = c.listChanged;
        const auto flags = profiles.applyFlags;
        boxes.clear();
        window->runCommand(cmd::kApplyProfile);
        EXPECT_EQ(shown().back(), "299");
        EXPECT_EQ(profiles.applyFlags, flags);
        EXPECT_EQ(profiles.entriesChanged, c.listChanged);
        EXPECT_TRUE(took().empty());
    }
}

// The files chosen for profiles were the old project's: a new project's
// profile-entries dialog starts from its current file alone, and its files
// count as unchanged.
TEST_F(ProfileApply, ANewProjectStartsWithNoFilesChosenForProfiles) {
    chooseThenMoveAFile();
    project().saved = 1;
    whenModal([this](QDialog& dialog) {
        findControl<QLineEdit>(dialog, 1155)->setText("Fresh");
        findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString((home / "work" / "Fresh").string()));
        dialog.accept();
    });
    window->runCommand(cmd::kNewProject);
    ASSERT_TRUE(app().projectOpen);
    ASSERT_EQ(project().data.ProjectTitle, "Fresh");
    ProfileContext& profiles = *app().profiles;
    EXPECT_TRUE(std::all_of(profiles.applyFlags.begin(), profiles.applyFlags.end(), [](std::uint8_t f) { return f == 0; }));
    EXPECT_FALSE(profiles.entriesChanged);

    chooserAnswer = fixtureFiles();
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(project().fileNum(), 3);
    showStep(kStepDyn);
    makeCurrent(0);
    chooseInDialog({0});
    window->runCommand(cmd::kProfileEntries);
    EXPECT_EQ(dialogChecked, (std::vector<int>{0}));
    project().saved = 1;
}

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

// The velocity question names the tracks the profile changes: a MIDI file
// that keeps velocities for its first track only is asked about that track
// alone, and only that one takes the profile's velocity.
TEST_F(ProfileApply, TheVelocityQuestionNamesOnlyTheTracksThatChange) {
    openSample(kStepShv, 2);
    ASSERT_EQ(entryFiles()[2], "two_hands.mid");
    ProjectEntry* midi = &project().entries[2];
    ASSERT_GE(midi->staffVelocity.size(), 2u);
    std::fill(midi->staffVelocity.begin(), midi->staffVelocity.end(), std::int8_t{12});
    std::fill(midi->staffVelocityRelative.begin(), midi->staffVelocityRelative.end(), std::uint8_t{1});
    window->profileList()->setEditText("Accents");
    window->runCommand(cmd::kSaveProfile);
    ASSERT_EQ(window->profileList()->count(), 1);
    midi->staffVelocity.assign(1, 0);
    midi->staffVelocityRelative.assign(1, 0);

    boxes.clear();
    window->profileList()->setCurrentIndex(0);
    window->runCommand(cmd::kApplyProfile);
    const auto question = std::find_if(boxes.begin(), boxes.end(), [](const qvp3ui::BoxRequest& r) {
        return r.checkKey == kApplyKey;
    });
    ASSERT_NE(question, boxes.end());
    EXPECT_NE(question->text.find("• staff 1 "), std::string::npos) << question->text;
    EXPECT_EQ(question->text.find("staff 2"), std::string::npos) << question->text;
    midi = &project().entries[2];
    EXPECT_EQ(midi->staffVelocity, std::vector<std::int8_t>{12});
    EXPECT_EQ(midi->staffVelocityRelative, std::vector<std::uint8_t>{1});
}

// Drum keys heard in a converted MIDI file: the keys of its note-ons on the
// drum channel.
std::set<int> drumKeysOf(const fs::path& file) {
    std::set<int> keys;
    smf::SmfFile smf;
    EXPECT_EQ(smf.open(file), smf::kOk) << file;
    std::vector<std::uint8_t> body;
    while (smf.readTrack(body) == smf::kOk) {
        smf::SmfTrackCursor cursor(body);
        smf::SmfEvent e;
        while (cursor.next(e) == 1) {
            if (e.isChannel() && e.isNoteOn() && e.channel() == smf::kPercussionChannel) keys.insert(e.data1);
        }
    }
    return keys;
}

// A drum part: bass drum and snare (keys 35, the acoustic bass drum, and 38).
void writeDrumScore(const fs::path& file) { std::ofstream(file, std::ios::binary) << testing::kDrumScoreXml; }

// A drums profile keeps the whole instrument id, so that the acoustic bass
// drum remapped to key 81 is heard on 81 in the converted file after the
// profile was applied, not on its own key 35 again.
TEST_F(ProfileApply, ADrumsProfileKeepsItsRemapIntoTheConvertedFile) {
    openSample(kStepSlf, 0);
    fs::create_directories(home / "sources");
    const fs::path drums = home / "sources" / "drums.xml";
    writeDrumScore(drums);
    chooserAnswer = {drums};
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(project().fileNum(), 4);
    const std::vector<std::string> files = entryFiles();
    const int row = static_cast<int>(std::find(files.begin(), files.end(), "drums.xml") - files.begin());
    ASSERT_LT(row, 4);
    makeCurrent(row);
    showStep(kStepPrc);
    settleStep(kStepPrc);
    ProjectEntry* entry = &project().entries[row];
    ASSERT_FALSE(entry->instruments.empty());
    ASSERT_EQ(entry->instruments[0].size(), 2u) << "the drum staff's two instruments";
    ASSERT_EQ(entry->instruments[0][0].InstrumentId, "Acoustic Bass Drum");
    ASSERT_EQ(entry->instruments[0][0].PercNote, 35);

    // The page's key list remaps it; the remap becomes a profile.
    entry->instruments[0][0].PercNote = 81;
    window->profileList()->setEditText("Triangle kick");
    window->runCommand(cmd::kSaveProfile);
    ASSERT_EQ(window->profileList()->count(), 1);
    entry->instruments[0][0].PercNote = 35;

    boxes.clear();
    window->profileList()->setCurrentIndex(0);
    window->runCommand(cmd::kApplyProfile);
    EXPECT_EQ(shown(), std::vector<std::string>{"299"});
    entry = &project().entries[row];
    EXPECT_EQ(entry->instruments[0][0].InstrumentId, "Acoustic Bass Drum");
    EXPECT_EQ(entry->instruments[0][0].PercNote, 81);

    window->runCommand(cmd::kFirstStepTab + kStepMdc);
    ASSERT_EQ(project().currentStep, kStepMdc);
    project().midiOverwrite = 1;
    window->runCommand(cmd::kRun);
    auto* mdc = stpData<MdcData>(*stpGetPage(project(), kStepMdc));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mdc->job.busy(); }, 120000));
    // The snare stays on 38; the metronome's clicks may sound as well.
    const std::set<int> keys = drumKeysOf(project().entries[row].convertedMidiPath);
    EXPECT_TRUE(keys.count(81)) << "the remapped bass drum";
    EXPECT_FALSE(keys.count(35)) << "the bass drum's own key";
    EXPECT_TRUE(keys.count(38));
}

// A first profile of a step: with none of its kind saved yet the name box
// takes what is typed (a space included, which must not start playing) and
// Save writes and lists it, on every step that has profiles.
TEST_F(ProfileApply, AFirstProfileIsSavedOnEveryStepThatHasProfiles) {
    openSample(kStepSlf, 0);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10000));
    QComboBox* combo = window->profileList();
    const auto saveFirst = [&](int step) {
        SCOPED_TRACE(step);
        showStep(step);
        settleStep(step);
        ASSERT_EQ(combo->count(), 0);
        ASSERT_TRUE(combo->isEnabled()) << "no profile of this step yet";
        EXPECT_TRUE(window->action(cmd::kSaveProfile)->isEnabled());
        EXPECT_FALSE(window->action(cmd::kApplyProfile)->isEnabled());
        QTest::mouseClick(combo->lineEdit(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo->lineEdit()->hasFocus(); }, 10000));
        combo->lineEdit()->clear();
        QTest::keyClicks(combo->lineEdit(), "First one");
        EXPECT_FALSE(project().entries[0].isBusy()) << "the space went to the player";
        boxes.clear();
        window->runCommand(cmd::kSaveProfile);
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : std::to_string(boxes[0].stringId) + boxes[0].text);
        ASSERT_EQ(combo->count(), 1);
        EXPECT_EQ(combo->itemText(0), "First one");
        const fs::path file = combo->itemData(0).toString().toStdString();
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(prfReadProfileType(file), step);
        EXPECT_TRUE(window->action(cmd::kApplyProfile)->isEnabled()) << "the new profile can be applied";
    };
    // The dynamics profile of the fixture lies in the folder already.
    for (const int step : {kStepSls, kStepTrp, kStepChp, kStepVol, kStepPan, kStepTmp, kStepTpp, kStepShv,
                           kStepMet, kStepEin}) {
        saveFirst(step);
    }
    // The sound step comes after the MIDI files are made.
    showStep(kStepMdc);
    window->runCommand(cmd::kRun);
    auto* mdc = stpData<MdcData>(*stpGetPage(project(), kStepMdc));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mdc->job.busy(); }, 120000));
    saveFirst(kStepPwc);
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
    // The files under the main list's column title, each with its file's picture.
    EXPECT_EQ(dialogColumn, app().stringModule->string(kStrFileListName));
    EXPECT_EQ(dialogIcons, project().fileNum());
    EXPECT_EQ(took(), (std::vector<int>{0, 1, 2}));
    processEventsFor(50);
    qvp3ui::testing::saveScreenshot(*window, std::string("program_profile_applied_") + GetParam().name);
}

// The question after the list changed under a choice of files, as the real
// box shows it in both languages: the files chosen then, the files at their
// places now, and what each answer does.
TEST_P(ProfileEntriesShown, TheChangedListQuestionNamesTheFiles) {
    chooseThenMoveAFile();
    window->show();
    processEventsFor(50);
    qvp3ui::setBoxResponder({});
    std::string question;
    whenModal([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        ASSERT_NE(box, nullptr);
        question = box->text().toStdString();
        qvp3ui::testing::saveScreenshot(dialog, std::string("profile_entries_changed_question_") + GetParam().name);
        box->button(QMessageBox::Cancel)->click();
    });
    window->runCommand(cmd::kApplyProfile);
    std::vector<std::string> names;
    for (const ProjectEntry& e : project().entries) names.push_back(prfEntrySourceName(e));
    const std::string now = names[1] + "\n" + names[2];
    EXPECT_EQ(question, app().stringModule->format(kStrProfileEntriesChanged, {names[0] + "\n" + names[2], now}));
    EXPECT_TRUE(took().empty()) << "cancelled";
}

// Staves take a profile by their place: the question before applying names
// the profile and the file, and says which staff takes the settings of which
// staff of the profile, by name, so that a profile meeting other staves in
// the same places is seen before it is applied. The real box, in both
// languages.
TEST_P(ProfileEntriesShown, TheQuestionSaysWhichStaffTakesWhat) {
    openSample(kStepVol, 2);  // the MIDI file: right hand, left hand
    ASSERT_EQ(entryFiles()[2], "two_hands.mid");
    ProjectEntry& midi = project().entries[2];
    midi.voiceRecord(0, 0)->volume = 100;
    midi.voiceRecord(1, 0)->volume = 30;
    window->profileList()->setEditText("Quiet left hand");
    window->runCommand(cmd::kSaveProfile);
    ASSERT_EQ(window->profileList()->count(), 1);
    const std::vector<std::string> files = entryFiles();
    const int canonRow = static_cast<int>(std::find(files.begin(), files.end(), "canon.xml") - files.begin());
    ASSERT_LT(canonRow, 3);
    makeCurrent(canonRow);  // flute, cello
    ASSERT_EQ(project().currentEntry, canonRow);
    window->show();
    processEventsFor(50);

    qvp3ui::setBoxResponder({});
    std::string question;
    bool checkable = false;
    whenModal([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        ASSERT_NE(box, nullptr);
        question = box->text().toStdString();
        checkable = box->checkBox() != nullptr;
        qvp3ui::testing::saveScreenshot(dialog, std::string("profile_apply_question_") + GetParam().name);
        box->button(QMessageBox::Yes)->click();
    });
    window->runCommand(cmd::kApplyProfile);
    const bool german = GetParam().code == 1;
    const std::vector<std::string> parts =
        german ? std::vector<std::string>{"Das Profil „Quiet left hand“ auf canon.xml anwenden?",
                                          "• System 1 „Flute“ ← System 1 „Right hand“ des Profils",
                                          "• System 2 „Cello“ ← System 2 „Left hand“ des Profils"}
               : std::vector<std::string>{"Apply the profile \"Quiet left hand\" to canon.xml?",
                                          "• staff 1 \"Flute\" ← the profile's staff 1 \"Right hand\"",
                                          "• staff 2 \"Cello\" ← the profile's staff 2 \"Left hand\""};
    for (const std::string& part : parts) EXPECT_NE(question.find(part), std::string::npos) << part << "\n" << question;
    EXPECT_TRUE(checkable);
    // Yes: the cello, in the left hand's place, took the left hand's volume.
    ProjectEntry& canon = project().entries[static_cast<std::size_t>(canonRow)];
    EXPECT_EQ(canon.voiceRecord(0, 0)->volume, 100);
    EXPECT_EQ(canon.voiceRecord(1, 0)->volume, 30);
}

// Deleting a profile: a profile folder set with a trailing separator still
// lets its profiles go to the trash; one that cannot go there stays, listed,
// and the user is told so in the real box, in both languages.
TEST_P(ProfileEntriesShown, AProfileThatCannotGoToTheTrashIsKeptAndSaysSo) {
    openSample(kStepDyn, 0);
    const fs::path folder = app().profiles->profileFolder;
    const fs::path profile = folder / "Profile00001.qvpprof";
    app().profiles->profileFolder = folder.string() + "/";
    const auto relist = [this] {
        showStep(kStepMet);
        showStep(kStepDyn);
    };
    relist();
    ASSERT_EQ(window->profileList()->count(), 1);
    const fs::path real = fs::canonical(profile);
    boxes.clear();
    window->runCommand(cmd::kDeleteProfile);
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_TRUE(platform::testing::OwnTrash::holds(real));
    EXPECT_EQ(window->profileList()->count(), 0);
    EXPECT_EQ(shown(), std::vector<std::string>{"298"});

    // A trash that cannot be made: a file stands where it would be.
    writeDynamicsProfile(folder);
    relist();
    ASSERT_EQ(window->profileList()->count(), 1);
    const fs::path trash = platform::testing::OwnTrash::trash();
    fs::remove_all(trash);
    std::ofstream(trash) << "not a folder";
    window->show();
    processEventsFor(50);
    qvp3ui::setBoxResponder({});
    std::string warning;
    whenModal([&](QDialog& question) {
        auto* box = qobject_cast<QMessageBox*>(&question);
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Yes)->click();
        // The warning follows once the question has gone.
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            auto* shownBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (shownBox == nullptr || shownBox->button(QMessageBox::Yes) != nullptr) return;
            timer->stop();
            timer->deleteLater();
            warning = shownBox->text().toStdString();
            qvp3ui::testing::saveScreenshot(*shownBox, std::string("profile_not_trashed_") + GetParam().name);
            shownBox->accept();
        });
        timer->start();
    });
    window->runCommand(cmd::kDeleteProfile);
    fs::remove(trash);
    const bool german = GetParam().code == 1;
    EXPECT_NE(warning.find(german ? "Das Profil „Loud“ konnte nicht in den Papierkorb"
                                  : "The profile \"Loud\" could not be moved to the trash"),
              std::string::npos)
        << warning;
    EXPECT_TRUE(fs::exists(profile));
    EXPECT_EQ(window->profileList()->count(), 1);
    EXPECT_EQ(window->profileList()->itemText(0).toStdString(), "Loud");
}

INSTANTIATE_TEST_SUITE_P(, ProfileEntriesShown, ::testing::Values(Language{"English", 6}, Language{"German", 1}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace qvp3
