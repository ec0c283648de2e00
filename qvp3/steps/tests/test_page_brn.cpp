// The export page: the target combo without and with a recorder (the disc
// writer's simulated one), its status, its settings into the project, the
// project file and a profile, and a CD written through its run command.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QSlider>
#include <QSpinBox>

#include <cstdlib>
#include <filesystem>

#include "../src/pages/page_brn.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_pipeline/disc_writer_lib.h"
#include "qvp3_project/mp3_config.h"
#include "qvp3_project/project_file.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_table.h"
#include "shown_page_support.h"
#include "step_test_support.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using testing::ShownPage;
using testing::StepFixture;

// The recording host with a disc writer to offer the export.
class ExportHost : public testing::RecordingPageHost {
public:
    using RecordingPageHost::RecordingPageHost;
    // The host hands the export page a setup with zero waits, so a run does not pause for a disc
    // to be inserted or a tray to move.
    std::optional<ExportStepSetup> exportStepSetup() override {
        ExportStepSetup setup;
        setup.project = &project();
        setup.discWriter = lib;
        setup.insertWait = std::chrono::milliseconds(0);
        setup.trayWait = std::chrono::milliseconds(0);
        return setup;
    }
    // While this stays null, no recorder reaches the page and the target combo offers only MP3
    // files.
    CDiscWriterLib* lib = nullptr;
};

struct BrnFixture {
    // The host is installed before any page is shown. The single entry names a MIDI file that is
    // never written, because the tests never convert it.
    BrnFixture() {
        stpSetPageHost(&host);
        project.data.ProjectFolder = dir.path();
        project.data.ProjectTitle = "Export";
        project.data.CDSpace = 4800;
        project.currentStep = kStepBrn;
        ProjectEntry entry;
        entry.Filename = dir.path() / "piece0.mid";
        entry.project = &project;
        project.entries.push_back(std::move(entry));
        project.currentEntry = 0;
    }
    ~BrnFixture() {
        stpSetPageHost(nullptr);
        // The library is released and the variable removed, so later tests do not find the
        // simulated recorder.
        lib.Release();
        unsetenv("QVP3_SIMULATED_RECORDER");
    }
    // The disc writer with the simulated recorder holding a blank disc.
    void loadRecorder() {
        // The medium file describes a blank, closed CD-R for the simulated recorder to report.
        platform::testing::writeBytes(drive.path() / "medium.ini",
                                      "[Medium]\r\nType=cd-r\r\nCapacity=359847\r\nTray=closed\r\n");
        // The variable has to be set before `cnvCdInit`, since it points the disc writer at this
        // folder. The host only gets the library once initialisation has succeeded.
        setenv("QVP3_SIMULATED_RECORDER", drive.path().c_str(), 1);
        ASSERT_EQ(cnvCdInit(lib, QVP3_PROGRAM_DIR), DISCWRITER_S_OK);
        host.lib = &lib;
    }
    void choose(ShownPage& page, int index) {
        auto* combo = page.find<QComboBox>(kBrnTargetCombo);
        combo->setCurrentIndex(index);
        // The page is sent the selection-changed command by hand, as it would receive from the
        // combo in a real window.
        page.page.onCommand(page.page, kBrnTargetCombo, combo, kComboSelectionChanged);
    }

    StepPage& page(int step) { return *project.stepPages[static_cast<std::size_t>(step)]; }

    // Members are built in declaration order: `project` takes pointers to `shell` and `pages`, and
    // `host` takes `project`, so the order must stay.
    platform::testing::TempFolder dir;
    platform::testing::TempFolder drive;
    CDiscWriterLib lib;
    testing::TableShell shell;
    StepPages pages;
    Project project{Neighbours{nullptr, nullptr, &shell, &pages}};
    ExportHost host{project};
};

TEST(ExportPage, StatusAsksForAnExportOnceTheWavFilesChanged) {
    StepFixture f;
    StepPage& page = f.page(kStepBrn);
    // A dirty value of 0, or 0x7, leaves the status at 0 with no string. Only `kDirtyWaveDone`
    // gives state -2 and asks for an export because the WAV files changed.
    for (auto [dirty, state, stringId] : {std::tuple{ProjectDirty{0}, 0, 0}, {ProjectDirty{0x7}, 0, 0},
                                          {kDirtyWaveDone, -2, kStrBrnWavesChanged}}) {
        f.project.dirty = dirty;
        StepStatus status;
        page.getStatus(page, f.project, status);
        EXPECT_EQ(status.state, state) << dirty;
        EXPECT_EQ(status.stringId, stringId) << dirty;
    }
}

TEST(ExportPage, WithoutARecorderOnlyTheMp3ExportIsOffered) {
    testing::EnglishTexts texts;
    BrnFixture f;
    // `burnMethod` 0 means a CD recorder, as the test with a recorder shows; -1 means MP3 files.
    f.project.burnMethod = 0;  // a recorder of an earlier session, gone now
    ShownPage brn(f.page(kStepBrn));
    stpShowPage(brn.page, true);
    auto* combo = brn.find<QComboBox>(kBrnTargetCombo);
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), "MP3 files (no CD recorder was found)") << "the page says why there is no CD";
    EXPECT_EQ(combo->currentIndex(), 0);
    // Showing MP3 does not overwrite the stored method; only the user's choice below sets it to -1
    // and clears `saved`.
    EXPECT_EQ(f.project.burnMethod, 0) << "shown as MP3, kept until the user chooses";
    EXPECT_TRUE(brn.window.findChild<QWidget*>(kBrnMp3Panel)->isVisible()) << "the panel of what is shown";
    EXPECT_FALSE(brn.window.findChild<QWidget*>(kBrnCdPanel)->isVisible());
    f.project.saved = 1;
    f.choose(brn, 0);
    EXPECT_EQ(f.project.burnMethod, -1);
    EXPECT_EQ(f.project.saved, 0);
    EXPECT_TRUE(brn.window.findChild<QWidget*>(kBrnMp3Panel)->isVisible());
    EXPECT_FALSE(brn.window.findChild<QWidget*>(kBrnCdPanel)->isVisible());
}

// The settings on a fixture entry's project: the record, the project file
// after a save and reopen, and a profile written and read back.
TEST(ExportPage, SettingsReachTheProjectItsFileAndAProfile) {
    testing::EnglishTexts texts;
    BrnFixture f;
    f.loadRecorder();
    ShownPage brn(f.page(kStepBrn));
    stpShowPage(brn.page, true);
    auto* combo = brn.find<QComboBox>(kBrnTargetCombo);
    ASSERT_EQ(combo->count(), 2) << "MP3 and the simulated recorder";
    EXPECT_EQ(combo->itemText(0), "MP3 files");
    // Index 1 is the recorder, which stores `burnMethod` 0 and shows the CD panel.
    f.choose(brn, 1);
    EXPECT_EQ(f.project.burnMethod, 0);
    EXPECT_TRUE(brn.window.findChild<QWidget*>(kBrnCdPanel)->isVisible());
    auto* speed = brn.find<QSpinBox>(kBrnSpeed);
    EXPECT_TRUE(speed->isEnabled()) << "the simulated recorder writes at up to 40x";
    EXPECT_EQ(speed->maximum(), 40);
    EXPECT_EQ(f.project.burningSpeed, 40) << "no speed chosen yet: the recorder's fastest";
    f.project.saved = 1;
    brn.find<QSpinBox>(kBrnCopies)->setValue(3);
    // The click unticks the tray box, which starts ticked. The copies, tray and any later change
    // clear `saved` and set the export step's dirty bit.
    brn.click(kBrnOpenTray);
    EXPECT_EQ(f.project.cdCopies, 3);
    EXPECT_EQ(f.project.openTray, 0) << "the tray box was ticked by default";
    EXPECT_EQ(f.project.saved, 0);
    EXPECT_EQ(f.project.dirty & (1u << kStepBrn), 1u << kStepBrn);
    // The verification: none in a new project; its choices as the disc writer's levels.
    auto* verify = brn.find<QComboBox>(kBrnVerify);
    EXPECT_EQ(verify->currentText(), "No");
    // The verification combo maps indexes to levels: 1 to 1, 0 to -1, 2 to 0. The last pick, index
    // 2, leaves level 0 and "Full: every sector" shown.
    for (auto [index, level] : {std::pair{1, 1}, {0, -1}, {2, 0}}) {
        verify->setCurrentIndex(index);
        emit verify->activated(index);
        EXPECT_EQ(f.project.burnVerification, level) << verify->currentText().toStdString();
    }
    EXPECT_EQ(verify->currentText(), "Full: every sector");

    f.choose(brn, 0);
    brn.click(kBrnVbr);
    // The VBR box and the enabling of its maximum slider must both agree with the VBR flag stored
    // in the project's MP3 configuration.
    const BE_CONFIG config = beReadConfig(f.project.mp3Config);
    EXPECT_EQ(config.LHV1.bEnableVBR != 0, brn.find<QCheckBox>(kBrnVbr)->isChecked());
    EXPECT_EQ(brn.find<QSlider>(kBrnVbrMaximum)->isEnabled(), config.LHV1.bEnableVBR != 0);
    EXPECT_FALSE(brn.screenshot("page_brn_mp3").empty());
    // Picking the recorder again sets `burnMethod` back to 0 before the save, so the reopened file
    // is expected to hold 0.
    f.choose(brn, 1);
    EXPECT_FALSE(brn.screenshot("page_brn_cd").empty());

    const fs::path file = f.dir.path() / "export.c-1";
    // Written and read into a new `Project`, the file must bring back the method, copies, tray,
    // verification and MP3 configuration.
    ASSERT_TRUE(prjWriteFile(f.project, &file));
    Project reopened;
    std::vector<std::int32_t> codes;
    std::vector<std::string> names;
    ASSERT_TRUE(prjReadFile(reopened, file, false, codes, names));
    EXPECT_EQ(reopened.burnMethod, 0);
    EXPECT_EQ(reopened.cdCopies, 3);
    EXPECT_EQ(reopened.openTray, 0);
    EXPECT_EQ(reopened.burnVerification, 0);
    EXPECT_EQ(reopened.mp3Config, f.project.mp3Config);

    const fs::path profile = f.dir.path() / "Profile00001.qvpprof";
    ASSERT_TRUE(f.host.profiles.setTarget("qvp Profile File", profile));
    f.host.profiles.startNewDocument();
    ASSERT_TRUE(brn.page.writeProfile(brn.page, profile, kStepBrn, nullptr));
    ASSERT_TRUE(f.host.profiles.flush());
    // The values are changed between writing and reading the profile, so the checks prove the
    // profile restored them, and that the page's controls followed.
    f.project.cdCopies = 1;
    f.project.burnMethod = -1;
    f.project.burnVerification = 1;
    ASSERT_TRUE(f.host.profiles.reload());
    ASSERT_TRUE(brn.page.readProfile(brn.page, profile, 336, kStepBrn, nullptr));
    EXPECT_EQ(f.project.cdCopies, 3);
    EXPECT_EQ(f.project.burnMethod, 0);
    EXPECT_EQ(f.project.burnVerification, 0);
    EXPECT_EQ(brn.find<QSpinBox>(kBrnCopies)->value(), 3) << "the page shows what the profile brought";
    EXPECT_EQ(verify->currentText(), "Full: every sector");
}

TEST(ExportPage, TheRunCommandWritesACdOnTheSimulatedRecorder) {
    testing::EnglishTexts texts;
    BrnFixture f;
    f.loadRecorder();
    // One second of a tone as the entry's converted WAV file.
    ProjectEntry& entry = f.project.entries[0];
    // One second of tone at 44100 samples, with a WAV count of 1 and `kDirtyWaveDone`, gives the
    // page one changed file to export to the recorder.
    entry.convertedWavePath = f.dir.path() / "piece0_qvpcnv.wav";
    platform::testing::writeBytes(entry.convertedWavePath, testing::toneWave(44100));
    f.project.convertedWaveCount = 1;
    f.project.burnMethod = 0;
    f.project.dirty = kDirtyWaveDone;

    ShownPage brn(f.page(kStepBrn));
    stpShowPage(brn.page, true);
    // The show works the WAV files' times out first, as a step's end does; the run waits for it.
    EXPECT_FALSE(brn.button(kCmdRun)->isEnabled());
    ASSERT_TRUE(brn.waitForDone(1));
    EXPECT_EQ(f.host.workerDoneCalls, 1);
    ASSERT_TRUE(brn.button(kCmdRun)->isEnabled());
    brn.button(kCmdRun)->trigger();
    ASSERT_TRUE(brn.waitForDone(2));
    auto* status = brn.find<QListWidget>(kBrnStatusList);
    EXPECT_GT(status->count(), 0) << "the job's status lines reach the page";
    EXPECT_EQ(status->findItems("Track 1 is shorter than 4 seconds", Qt::MatchStartsWith).size(), 1)
        << "a one-second track is written padded, and the page says so";
    EXPECT_TRUE(brn.button(kCmdRun)->isEnabled());
    StepStatus state;
    brn.page.getStatus(brn.page, f.project, state);
    // After the export the status falls back to 0, although `kDirtyWaveDone` was set.
    EXPECT_EQ(state.state, 0) << "exported: nothing left to do";
    bool written = false;
    // Any file in the drive folder besides `medium.ini` counts as the recorder having written the
    // track.
    for (const auto& file : fs::directory_iterator(f.drive.path())) written |= file.path().filename() != "medium.ini";
    EXPECT_TRUE(written) << "the recorder holds the disc's track";
    EXPECT_FALSE(brn.screenshot("page_brn_cd_written").empty());
}

}  // namespace
}  // namespace qvp3
