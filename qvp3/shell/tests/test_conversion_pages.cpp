// The conversion steps on the program's own wiring: what the MIDI step's run
// takes from the main window (the list's selection) and what the window shows
// while a score renders.
#include <QCheckBox>
#include <QComboBox>
#include <QTreeView>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_project/project.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The MIDI page's controls.
constexpr int kConvertAllBox = 16001;
constexpr int kFileBar = 16002;
constexpr int kMidiFileList = 16004;

class ConversionPages : public testing::ProgramFixture {
protected:
    void openSample() {
        start(0);
        window->show();
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        ASSERT_TRUE(app().projectOpen);
        ASSERT_EQ(project().fileNum(), 3);
    }
    StepPage& midiPage() { return *stpGetPage(project(), kStepMdc); }
    bool midiBusy() { return stpData<MdcData>(midiPage())->job.busy(); }
    // Runs the MIDI step from the window; true once it has ended.
    bool runMidiStep() {
        window->runCommand(cmd::kFirstStepTab + kStepMdc);
        if (project().currentStep != kStepMdc) return false;
        window->runCommand(cmd::kRun);
        return QTest::qWaitFor([this] { return !midiBusy(); }, 120000);
    }
    void selectRows(const std::vector<int>& rows) {
        QItemSelectionModel& selection = *window->fileList()->selectionModel();
        selection.clearSelection();
        for (int row : rows) selection.select(list().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

// "Convert selected": the run converts the entries selected in the main
// list, and only those.
TEST_F(ConversionPages, ConvertSelectedConvertsTheSelectedEntries) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_TRUE(runMidiStep());
    ASSERT_EQ(project().convertedMidiCount, 3);
    std::vector<fs::path> files;
    for (const ProjectEntry& e : project().entries) {
        ASSERT_TRUE(fs::exists(e.convertedMidiPath)) << e.convertedMidiPath;
        fs::last_write_time(e.convertedMidiPath, fs::last_write_time(e.convertedMidiPath) - 24h);
        files.push_back(e.convertedMidiPath);
    }
    project().midiOverwrite = 1;
    auto* all = stpControl<QCheckBox>(midiPage(), kConvertAllBox);
    ASSERT_NE(all, nullptr);
    ASSERT_TRUE(all->isEnabled());
    all->click();
    ASSERT_EQ(project().midiConvertAll, 0);
    selectRows({0, 2});
    boxes.clear();

    window->runCommand(cmd::kRun);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !midiBusy(); }, 120000));
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
    const auto recent = fs::file_time_type::clock::now() - 12h;
    EXPECT_GT(fs::last_write_time(files[0]), recent);
    EXPECT_LT(fs::last_write_time(files[1]), recent);
    EXPECT_GT(fs::last_write_time(files[2]), recent);
    EXPECT_EQ(project().convertedMidiCount, 3);
}

// While a score renders, the per-file bar follows the engine's reports
// (range 0..100) up to the end of the render.
TEST_F(ConversionPages, TheFileBarFollowsTheScoreRender) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    window->runCommand(cmd::kFirstStepTab + kStepMdc);
    auto* bar = stpControl<QProgressBar>(midiPage(), kFileBar);
    ASSERT_NE(bar, nullptr);
    std::vector<int> percents;
    QObject::connect(bar, &QProgressBar::valueChanged, [bar, &percents](int value) {
        if (bar->maximum() == 100 && value > 0) percents.push_back(value);
    });
    ASSERT_TRUE(runMidiStep());
    ASSERT_EQ(project().convertedMidiCount, 3);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(*std::max_element(percents.begin(), percents.end()), 100);
    for (int p : percents) EXPECT_LE(p, 100);
}

// The instrument table a score is rendered with: the sample library's for
// entries converted for it when the library is found, else the chosen MIDI
// output's.
struct TableCase {
    const char* name;
    bool libraryFound;
    std::uint8_t forLibrary;
    const char* table;
};

class ConversionTables : public ConversionPages, public ::testing::WithParamInterface<TableCase> {
protected:
    std::string engineTable() {
        char name[256] = {};
        app().tavtune->call(170, 1, name, static_cast<int>(sizeof name));
        return name;
    }
};

TEST_P(ConversionTables, TheScoreIsRenderedForTheChosenOutput) {
    const TableCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSample());
    COutputDeviceModel& devices = *app().outputDevices;
    devices.midiOuts.push_back({"Practice Synth 1", "", 0, 0, true});
    devices.selectedMidiOut = static_cast<std::uint32_t>(devices.midiOuts.size() - 1);
    ASSERT_TRUE(devices.catalog);
    devices.catalog->sampleLibraryFound = c.libraryFound;
    for (ProjectEntry& e : project().entries) e.ConvertForQvo = c.forLibrary;
    ASSERT_TRUE(runMidiStep());
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
    ASSERT_EQ(project().convertedMidiCount, 3);
    EXPECT_EQ(engineTable(), c.table);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ConversionTables,
                         ::testing::Values(TableCase{"ChosenOutput", false, 1, "MIDI: Practice Synth 1"},
                                           TableCase{"NotForTheLibrary", true, 0, "MIDI: Practice Synth 1"},
                                           TableCase{"SampleLibrary", true, 1, "VST: Tavrena-Vienna-orchestra"}),
                         [](const ::testing::TestParamInfo<TableCase>& p) { return std::string(p.param.name); });

// A converted MIDI file without a note (two seconds of rest) renders as
// silence: the WAV step counts it and goes on.
TEST_F(ConversionPages, AConvertedFileWithoutNotesRendersAsSilence) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_TRUE(runMidiStep());
    ASSERT_EQ(project().convertedMidiCount, 3);
    const unsigned char rest[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                  'M', 'T', 'r', 'k', 0, 0, 0, 15,
                                  0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20,  // 120 beats a minute
                                  0, 0xC0, 0,                          // the piano
                                  0x8F, 0, 0xFF, 0x2F, 0};             // four quarters later, the end
    {
        std::ofstream out(project().entries[0].convertedMidiPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(rest), sizeof rest);
    }
    // Step by step, as the next-step key goes.
    window->runCommand(cmd::kNextStep);
    window->runCommand(cmd::kNextStep);
    ASSERT_EQ(project().currentStep, kStepWvc);
    window->runCommand(cmd::kRun);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !stpData<WvcData>(*stpGetPage(project(), kStepWvc))->job.busy(); },
                                120000));
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
    EXPECT_EQ(project().convertedWaveCount, 3);
    const fs::path wave = project().entries[0].convertedWavePath;
    ASSERT_FALSE(wave.empty());
    EXPECT_TRUE(fs::exists(wave)) << wave;
}

// The MIDI page's preview plays the converted files on the output chosen in
// the window's list: one that does not open is named in the warning.
TEST_F(ConversionPages, ThePreviewPlaysOnTheChosenMidiOutput) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_TRUE(runMidiStep());
    ASSERT_EQ(project().convertedMidiCount, 3);
    const std::string chosen = "qvp3 practice output that is not there";
    app().outputDevices->midiOuts.push_back({chosen, "", 0, 0, true});
    auto* outputs = qvp3ui::findControl<QComboBox>(*window, ctl::kMidiOutList);
    ASSERT_NE(outputs, nullptr);
    outputs->addItem(QString::fromStdString(chosen));
    outputs->setCurrentIndex(outputs->count() - 1);
    emit outputs->activated(outputs->count() - 1);
    ASSERT_EQ(app().playback->midiOutputName, chosen);

    auto* files = stpControl<QTreeView>(midiPage(), kMidiFileList);
    ASSERT_NE(files, nullptr);
    ASSERT_GT(files->model()->rowCount(), 0);
    files->selectionModel()->select(files->model()->index(0, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    boxes.clear();
    window->runCommand(cmd::kToggle);
    QTest::qWaitFor([this] { return !boxes.empty(); }, 5000);
    std::string told = app().stringModule->string(kStrOutputCouldNotBeOpened);
    told.replace(told.find("%s"), 2, chosen);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().text, told);
    for (const ProjectEntry& entry : project().entries) EXPECT_FALSE(entry.isBusy());
}

}  // namespace
}  // namespace qvp3
