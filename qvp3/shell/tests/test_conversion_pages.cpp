// The conversion steps on the program's own wiring: what the MIDI step's run
// takes from the main window (the list's selection), what the window shows
// while a score renders, the overwrite question's No, the WAV page's hint and
// status, and the buttons of the conversion, export and clean-up pages.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QTreeView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/settings_store.h"
#include "platform_testing/file_bytes.h"
#include "program_fixture.h"
#include "qvp3_audio/lv2_instrument.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/wave_file.h"
#include "qvp3_project/project.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The MIDI page's controls.
constexpr int kConvertAllBox = 16001;
constexpr int kFileBar = 16002;
constexpr int kMidiFileList = 16004;  // on the WAV page too, beside its list of WAV files
constexpr int kWaveConvertAllBox = 18001;
// The toolbars of the conversion and clean-up pages, and of the export page.
constexpr int kPageToolbar = 9013;
constexpr int kExportToolbar = 19004;

class ConversionPages : public testing::ProgramFixture {
protected:
    void openSample() {
        ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
        ASSERT_EQ(project().fileNum(), 3);
    }
    StepPage& midiPage() { return *stpGetPage(project(), kStepMdc); }
    StepPage& wavePage() { return *stpGetPage(project(), kStepWvc); }
    bool midiBusy() { return stpData<MdcData>(midiPage())->job.busy(); }
    bool waveBusy() { return stpData<WvcData>(wavePage())->job.busy(); }
    // Runs the MIDI step from the window; true once it has ended.
    bool runMidiStep() {
        window->runCommand(cmd::kFirstStepTab + kStepMdc);
        if (project().currentStep != kStepMdc) return false;
        window->runCommand(cmd::kRun);
        return QTest::qWaitFor([this] { return !midiBusy(); }, 120000);
    }
    // Goes to a later step one step at a time, as the next-step key goes.
    bool goToStep(int step) {
        for (int i = 0; i < kStepCount && project().currentStep < step; ++i) window->runCommand(cmd::kNextStep);
        return project().currentStep == step;
    }
    // Runs the WAV step from the window; true once it has ended.
    bool runWaveStep() {
        if (!goToStep(kStepWvc)) return false;
        window->runCommand(cmd::kRun);
        return QTest::qWaitFor([this] { return !waveBusy(); }, 180000);
    }
    // Adds a MIDI file of the user's through the window's add-files chooser.
    void addFile(const std::string& name) {
        fs::create_directories(home / "sources");
        const fs::path file = home / "sources" / name;
        fs::copy_file(app().projectsRoot / "Sample" / "two_hands.mid", file, fs::copy_options::overwrite_existing);
        chooserAnswer = {file};
        window->runCommand(cmd::kAddFiles);
    }
    // Questions get `answer`; every box is kept.
    void answerQuestions(int answer) {
        qvp3ui::setBoxResponder([this, answer](const qvp3ui::BoxRequest& r) {
            boxes.push_back(r);
            return r.kind == qvp3ui::BoxKind::Question ? answer : kIdOk;
        });
    }
    std::vector<qvp3ui::BoxRequest> boxesOf(qvp3ui::BoxKind kind) const {
        std::vector<qvp3ui::BoxRequest> out;
        for (const auto& b : boxes) {
            if (b.kind == kind) out.push_back(b);
        }
        return out;
    }
    StepStatus statusOf(StepPage& page) {
        StepStatus status;
        page.getStatus(page, project(), status);
        return status;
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

// Re-running the WAV step on the file chosen in the page's list renders that
// file each time, and the choice stays where it was after a run.
TEST_F(ConversionPages, ReRunningTheWaveStepRendersTheChosenFileEachTime) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_TRUE(runMidiStep());
    ASSERT_TRUE(runWaveStep());
    ASSERT_EQ(project().convertedWaveCount, 3);
    project().waveOverwrite = 1;
    auto* all = stpControl<QCheckBox>(wavePage(), kWaveConvertAllBox);
    ASSERT_NE(all, nullptr);
    if (all->isChecked()) all->click();
    ASSERT_EQ(project().waveConvertAll, 0);
    auto* pageList = stpControl<QTreeView>(wavePage(), kMidiFileList);
    ASSERT_NE(pageList, nullptr);
    ASSERT_EQ(pageList->model()->rowCount(), 3);
    pageList->selectionModel()->select(pageList->model()->index(1, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const auto chosenRows = [pageList] {
        std::vector<int> rows;
        for (const QModelIndex& index : pageList->selectionModel()->selectedRows()) rows.push_back(index.row());
        return rows;
    };
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<fs::path> waves;
        for (const ProjectEntry& e : project().entries) {
            ASSERT_TRUE(fs::exists(e.convertedWavePath)) << e.convertedWavePath;
            fs::last_write_time(e.convertedWavePath, fs::last_write_time(e.convertedWavePath) - 24h);
            waves.push_back(e.convertedWavePath);
        }
        boxes.clear();
        window->runCommand(cmd::kRun);
        // The page's end of the run (its lists filled again) comes before the run lets go of the page.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !waveBusy(); }, 180000));
        for (const auto& b : boxes) {
            if (b.kind != qvp3ui::BoxKind::Warning) continue;
            ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
        }
        const auto recent = fs::file_time_type::clock::now() - 12h;
        EXPECT_LT(fs::last_write_time(waves[0]), recent);
        EXPECT_GT(fs::last_write_time(project().entries[1].convertedWavePath), recent);
        EXPECT_LT(fs::last_write_time(waves[2]), recent);
        EXPECT_EQ(chosenRows(), std::vector<int>{1});
    }
}

// The export works on the main list's selection: with several files
// selected its status makes the first file the current one.
TEST_F(ConversionPages, SeveralSelectedFilesMakeTheFirstCurrentOnTheExportPage) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    StepPage& exportPage = *stpGetPage(project(), kStepBrn);
    ASSERT_TRUE(exportPage.getStatus);
    window->fileList()->setCurrentIndex(list().index(2, 0));
    ASSERT_EQ(project().currentEntry, 2);
    statusOf(exportPage);
    EXPECT_EQ(project().currentEntry, 2) << "one file selected: it stays the current one";
    selectRows({1, 2});
    statusOf(exportPage);
    EXPECT_EQ(project().currentEntry, 0);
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

// The WAV step in the window through the sample player. The first file plays
// on the piano of the Debian package mda-lv2 (which scripts/setup installs):
// at the program's own volume no sample is clipped, and the music fades out
// with its last notes' release instead of being cut off. The second plays on
// the synth test plug-in from a converted file as an older program wrote it
// (its header behind a 128-byte wrapper and longer than six bytes), panned
// hard right by its controller 10: the left channel stays silent.
TEST_F(ConversionPages, TheSamplePlayerRendersWithHeadroomTheReleaseAndTheFilesPan) {
    constexpr const char* kPianoUri = "http://drobilla.net/plugins/mda/Piano";
    if (CLv2World().FindPlugin(kPianoUri) == nullptr) GTEST_SKIP() << "the Debian package mda-lv2 is not installed";
    constexpr const char* kSynthName = "[VST]qvp3 tests: qvp3 synth";
    {
        platform::SettingsStore store;
        platform::SettingsKey program = store.createKey(platform::Hive::User, platform::kProgramSettingsKey);
        program.writeString("MDA Piano", "1");
        program.writeString(kSynthName, "1|" + (fs::path(QVP3_TEST_PLUGIN_DIR) / "synth.so").string());
    }
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_TRUE(runMidiStep());
    ASSERT_EQ(project().convertedMidiCount, 3);
    project().normalize = 0;  // the files as rendered
    for (int i = 0; i < 2; ++i) {
        project().entries[i].MWConversionMethod = 1;
        project().entries[i].SamplePlayer = i == 0 ? "MDA Piano" : kSynthName;
    }
    // Key 60 for two quarters at 120 beats a minute, hard right.
    const std::string events = std::string("\x00\xFF\x51\x03\x07\xA1\x20\x00\xB0\x0A\x7F\x00\x90\x3C\x64", 15) +
                               std::string("\x87\x40\x80\x3C\x00\x00\xFF\x2F\x00", 9);
    const std::string wrapped = std::string(128, '\0') + std::string("MThd\x00\x00\x00\x08\x00\x00\x00\x01\x01\xE0\x00\x00", 16) +
                                "MTrk" + std::string("\x00\x00\x00", 3) + static_cast<char>(events.size()) + events;
    platform::testing::writeBytes(project().entries[1].convertedMidiPath, wrapped);
    ASSERT_TRUE(runWaveStep());
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
    const auto samples = [](const fs::path& file) {
        CWaveFile wave;
        WaveFormatEx format;
        std::vector<std::int16_t> out;
        if (wave.Open(file, &format, CWaveFile::kModeRead) != S_OK || !(format == WaveFormatEx::pcm(44100, 2, 16))) return out;
        out.resize(wave.DataSize() / 2);
        std::uint32_t read = 0;
        wave.Read(out.data(), static_cast<std::uint32_t>(out.size() * 2), &read);
        return out;
    };

    const std::vector<std::int16_t> piano = samples(project().entries[0].convertedWavePath);
    int peak = 0;
    std::size_t clipped = 0, last = 0;
    for (std::size_t i = 0; i < piano.size(); ++i) {
        const int v = std::abs(int{piano[i]});
        peak = std::max(peak, v);
        clipped += v >= 32767 ? 1 : 0;
        if (v != 0) last = i;
    }
    EXPECT_GT(peak, 3000) << "the piano sounds";
    EXPECT_EQ(clipped, 0u) << "of " << piano.size() << " samples";
    ASSERT_GT(last, 4410u);
    int end = 0;
    for (std::size_t i = last - 4410; i <= last; ++i) end = std::max(end, std::abs(int{piano[i]}));
    EXPECT_LT(end, peak / 50) << "the 50 ms before the music's end are its release dying away";

    const std::vector<std::int16_t> synth = samples(project().entries[1].convertedWavePath);
    ASSERT_GT(synth.size(), 2u * 22050);
    int left = 0, right = 0;
    for (std::size_t i = 0; i + 1 < synth.size(); i += 2) {
        left = std::max(left, std::abs(int{synth[i]}));
        right = std::max(right, std::abs(int{synth[i + 1]}));
    }
    EXPECT_EQ(left, 0) << "panned hard right";
    EXPECT_GT(right, 10000);
}

// The MIDI page's preview plays the converted files on the output chosen in
// the window's list: one that does not open is named in the warning.
TEST_F(ConversionPages, ThePreviewPlaysOnTheChosenMidiOutput) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_TRUE(runMidiStep());
    ASSERT_EQ(project().convertedMidiCount, 3);
    auto* files = stpControl<QTreeView>(midiPage(), kMidiFileList);
    ASSERT_NE(files, nullptr);
    ASSERT_GT(files->model()->rowCount(), 0);
    files->selectionModel()->select(files->model()->index(0, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // First a preview on an output that opens (the test backend), stopped by hand.
    ASSERT_NO_FATAL_FAILURE(chooseMidiOutput("capture"));
    boxes.clear();
    window->runCommand(cmd::kToggle);
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(project().entries[0].entryState, kEntryPreviewing) << "the preview plays";
    // The status line names the file, and the menu item now stops the preview.
    const std::string shownName = files->model()->index(0, 0).data().toString().toStdString();
    EXPECT_NE(window->statusBar()->currentMessage().toStdString().find(shownName), std::string::npos)
        << shownName;
    EXPECT_EQ(window->action(cmd::kToggle)->text().toStdString(), app().stringModule->string(kStrConversionStopMenu));
    // Stopped as the page's button stops it.
    project().entries[0].entryState = kEntryStopRequested;
    window->stepHost().forwardCommand(cmd::kToggle, 0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return project().entries[0].entryState == 0; }, 5000));
    EXPECT_EQ(window->action(cmd::kToggle)->text().toStdString(), app().stringModule->string(kStrStartConversionMenu));

    // Then another output is chosen: the next preview opens that one, not the one kept.
    const std::string chosen = "qvp3 practice output that is not there";
    ASSERT_NO_FATAL_FAILURE(chooseMidiOutput(chosen));
    boxes.clear();
    window->runCommand(cmd::kToggle);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes.empty(); }, 5000));
    std::string told = app().stringModule->string(kStrOutputCouldNotBeOpened);
    told.replace(told.find("%s"), 2, chosen);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().text, told);
    for (const ProjectEntry& entry : project().entries) EXPECT_FALSE(entry.isBusy());
}

// While the MIDI step runs, the main menu's run item says Cancel and the
// transport is off: a Play meanwhile starts nothing on the entries the run
// plays into files, and every file is written.
TEST_F(ConversionPages, TheTransportIsOffAndTheMenuOffersCancelWhileTheMidiStepRuns) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    window->runCommand(cmd::kFirstStepTab + kStepMdc);
    ASSERT_EQ(project().currentStep, kStepMdc);
    QAction* runItem = window->action(cmd::kRun);
    QAction* play = window->action(cmd::kPlay);
    auto* playButton = qvp3ui::findControl<QPushButton>(*window, cmd::kPlay);
    ASSERT_NE(playButton, nullptr);
    const QString cancel = QString::fromStdString(app().stringModule->string(kStrCancelMenu));
    const QString runText = QString::fromStdString(app().stringModule->string(kStrRunMenu));
    EXPECT_TRUE(play->isEnabled());
    window->runCommand(cmd::kRun);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !midiBusy() || (runItem->text() == cancel && !play->isEnabled()); }, 60000));
    ASSERT_TRUE(midiBusy()) << "the run ended before it could be looked at";
    EXPECT_FALSE(playButton->isEnabled());
    window->runCommand(cmd::kPlay);
    for (const ProjectEntry& entry : project().entries) EXPECT_FALSE(entry.isBusy());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !midiBusy(); }, 120000));
    qvp3ui::testing::processEventsFor(50);
    EXPECT_EQ(project().convertedMidiCount, 3);
    for (const ProjectEntry& entry : project().entries) EXPECT_TRUE(fs::exists(entry.convertedMidiPath));
    EXPECT_EQ(runItem->text(), runText);
    EXPECT_TRUE(play->isEnabled());
    EXPECT_TRUE(playButton->isEnabled());
}

// No to replacing an existing file, in a run of all files that must convert
// every one (a file was added since): the run ends as a cancel does, with
// the warning; the earlier file stays, nothing is counted and the step is not
// done. MIDI step first, then the WAV step.
TEST_F(ConversionPages, NoToReplacingAFileEndsARunThatMustConvertEveryFile) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_TRUE(runMidiStep());
    ASSERT_TRUE(runWaveStep());
    ASSERT_EQ(project().convertedWaveCount, 3);
    addFile("etude.mid");
    ASSERT_EQ(project().fileNum(), 4);

    struct Step {
        const char* name;
        int index;
        std::function<bool()> busy;
        std::function<int()> count;
        std::uint32_t done;
        fs::path ProjectEntry::*file;
    };
    const Step steps[] = {
        {"MIDI", kStepMdc, [this] { return midiBusy(); }, [this] { return project().convertedMidiCount; },
         kDirtyMidiDone, &ProjectEntry::convertedMidiPath},
        {"WAV", kStepWvc, [this] { return waveBusy(); }, [this] { return project().convertedWaveCount; },
         kDirtyWaveDone, &ProjectEntry::convertedWavePath},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.index == kStepMdc) window->runCommand(cmd::kFirstStepTab + kStepMdc);
        ASSERT_TRUE(goToStep(step.index));
        const fs::path first = project().entries[0].*step.file;
        ASSERT_TRUE(fs::is_regular_file(first)) << first;
        const std::string earlier = platform::testing::readBytes(first);
        project().dirty |= 0x1;  // the file added
        boxes.clear();
        answerQuestions(kIdNo);
        window->runCommand(cmd::kRun);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !step.busy(); }, 180000));
        const auto questions = boxesOf(qvp3ui::BoxKind::Question);
        ASSERT_EQ(questions.size(), 1u) << "the run ends at the first No";
        EXPECT_NE(questions[0].text.find(first.filename().string()), std::string::npos) << questions[0].text;
        const auto warnings = boxesOf(qvp3ui::BoxKind::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(platform::testing::readBytes(first), earlier);
        EXPECT_LT(step.count(), project().fileNum()) << "the kept file is not counted";
        EXPECT_EQ(project().dirty & step.done, 0u);
        EXPECT_NE(project().dirty & 0x1u, 0u) << "the project's changes stay marked";
        EXPECT_EQ(statusOf(*stpGetPage(project(), step.index)).state, -1) << "the step is not done";
        if (step.index == kStepMdc) {
            // Yes to every question converts all four, for the WAV step.
            answerQuestions(kIdYes);
            ASSERT_TRUE(runMidiStep());
            ASSERT_EQ(project().convertedMidiCount, 4);
        }
    }
}

// The WAV page paints its hint (string 423) under the description, with the
// note icon at the body's left; with several files selected in the main
// list, its status makes the first file the current one.
TEST_F(ConversionPages, TheWavePageShowsItsHintAndSeveralSelectedFilesMakeTheFirstCurrent) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_TRUE(runMidiStep());
    ASSERT_TRUE(goToStep(kStepWvc));
    StepPage& page = wavePage();
    ASSERT_NE(page.window, nullptr);
    qvp3ui::testing::processEventsFor(20);
    const PageHeader header = stpMeasureHeader(page, page.window->rect(), prjGetEntry(project(), -1));
    EXPECT_EQ(header.noteText.toStdString(), app().stringModule->string(kStrWvcNote));
    ASSERT_FALSE(header.note.isEmpty());
    const QImage shown = page.window->grab().toImage();
    const auto painted = [&](const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (shown.pixelColor(x, y) != kPageBackground) ++n;
            }
        }
        return n;
    };
    const QRect icon(header.note.left() - 42, header.note.top(), 32, 32);
    EXPECT_GT(painted(header.note), 100) << "the hint's text";
    EXPECT_GT(painted(icon), 100) << "the icon beside it";

    makeCurrent(2);
    ASSERT_EQ(project().currentEntry, 2);
    window->fileList()->selectionModel()->select(list().index(1, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(window->fileList()->selectionModel()->selectedRows().size(), 2);
    // The next-step key asks the page's status (the WAV files are not there yet: the step stays).
    window->runCommand(cmd::kNextStep);
    ASSERT_EQ(project().currentStep, kStepWvc);
    EXPECT_EQ(project().currentEntry, 0);
    selectRows({1});
    makeCurrent(1);
    window->runCommand(cmd::kNextStep);
    ASSERT_EQ(project().currentStep, kStepWvc);
    EXPECT_EQ(project().currentEntry, 1) << "one file selected: it stays the current one";
}

struct Language {
    const char* name;
    std::uint32_t code;
};

class ConversionPagesLook : public ConversionPages, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        ConversionPages::SetUp();
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
    }
    // Every button of the page's toolbar shows its picture beside its text.
    void expectButtons(StepPage& page, int toolbarId, std::size_t count) {
        auto* toolbar = stpControl<QToolBar>(page, toolbarId);
        ASSERT_NE(toolbar, nullptr);
        ASSERT_EQ(toolbar->actions().size(), count);
        for (QAction* action : toolbar->actions()) {
            SCOPED_TRACE(action->text().toStdString());
            EXPECT_FALSE(action->text().isEmpty());
            EXPECT_FALSE(action->icon().isNull());
            auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
            EXPECT_FALSE(button->autoRaise()) << "framed, not flat";
            EXPECT_TRUE(button->isVisible());
            EXPECT_GE(button->iconSize().height(), 16);
        }
    }
    static QImage picture(const QAction& action) { return action.icon().pixmap(24, 24).toImage(); }
};

// The buttons of the conversion, export and clean-up pages are buttons with
// their pictures; the run button shows Cancel with its own picture while a
// job runs. The screenshots show each page.
TEST_P(ConversionPagesLook, ThePagesButtonsShowTheirPictures) {
    const std::string language = GetParam().name;
    ASSERT_NO_FATAL_FAILURE(openSample());
    window->runCommand(cmd::kFirstStepTab + kStepMdc);
    ASSERT_NO_FATAL_FAILURE(expectButtons(midiPage(), kPageToolbar, 2));
    QAction* run = qvp3ui::findControl<QAction>(*midiPage().window, cmd::kRun);
    ASSERT_NE(run, nullptr);
    const QImage idle = picture(*run);
    std::vector<QImage> shownWhileRunning;
    QObject::connect(run, &QAction::changed, [&] {
        if (midiBusy()) shownWhileRunning.push_back(picture(*run));
    });
    ASSERT_TRUE(runMidiStep());
    QObject::disconnect(run, &QAction::changed, nullptr, nullptr);
    EXPECT_TRUE(std::any_of(shownWhileRunning.begin(), shownWhileRunning.end(),
                            [&](const QImage& image) { return image != idle; }))
        << "Cancel has a picture of its own";
    EXPECT_EQ(picture(*run), idle);
    qvp3ui::testing::processEventsFor(50);
    qvp3ui::testing::saveScreenshot(*window, "program_midi_page_" + language);

    ASSERT_TRUE(runWaveStep());
    ASSERT_NO_FATAL_FAILURE(expectButtons(wavePage(), kPageToolbar, 2));
    qvp3ui::testing::processEventsFor(50);
    qvp3ui::testing::saveScreenshot(*window, "program_wave_page_" + language);

    for (auto [step, toolbar, buttons] : {std::tuple{kStepBrn, kExportToolbar, std::size_t{1}},
                                          {kStepCln, kPageToolbar, std::size_t{2}}}) {
        ASSERT_TRUE(goToStep(step));
        ASSERT_NO_FATAL_FAILURE(expectButtons(*stpGetPage(project(), step), toolbar, buttons));
        qvp3ui::testing::processEventsFor(50);
        qvp3ui::testing::saveScreenshot(*window, std::string(step == kStepBrn ? "program_export_page_"
                                                                              : "program_cleanup_page_") +
                                                     language);
    }
}

// A converted file the MIDI step cannot read back, kept at the user's No to
// replacing it: once the run has ended, the window names it, as its playing
// time is not known.
TEST_P(ConversionPagesLook, TheMidiStepNamesAConvertedFileItCannotReadBack) {
    const std::string language = GetParam().name;
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_TRUE(runMidiStep());
    const fs::path first = project().entries[0].convertedMidiPath;
    ASSERT_TRUE(fs::is_regular_file(first)) << first;
    platform::testing::writeBytes(first, std::string("MThd\0\0\0\6 cut short", 19));
    project().midiOverwrite = 0;
    auto* all = stpControl<QCheckBox>(midiPage(), kConvertAllBox);
    ASSERT_NE(all, nullptr);
    all->click();
    ASSERT_EQ(project().midiConvertAll, 0);
    selectRows({0});

    qvp3ui::setBoxResponder({});
    std::vector<std::string> texts;
    testing::whenBox([&](QMessageBox& question) {
        texts.push_back(question.text().toStdString());
        testing::whenBox([&](QMessageBox& warning) {
            texts.push_back(warning.text().toStdString());
            qvp3ui::testing::saveScreenshot(warning, "midi_step_not_measured_" + language);
            warning.button(QMessageBox::Ok)->click();
        });
        question.button(QMessageBox::No)->click();
    });
    window->runCommand(cmd::kRun);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !midiBusy() && texts.size() == 2; }, 120000));
    EXPECT_NE(texts[0].find(first.filename().string()), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find(first.filename().string()), std::string::npos) << texts[1];
    EXPECT_NE(texts[1].find(GetParam().code == 1 ? "Spieldauer" : "playing time"), std::string::npos) << texts[1];
    EXPECT_EQ(project().entries[0].convertedMidiMs, 0);
}

INSTANTIATE_TEST_SUITE_P(, ConversionPagesLook, ::testing::Values(Language{"English", 6}, Language{"German", 1}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace qvp3
