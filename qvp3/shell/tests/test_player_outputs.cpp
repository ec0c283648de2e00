// Every player of the program, started through the window as a user starts
// it, tells the user which output did not open, in the same words.
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QTreeView>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/midi_devices.h"
#include "program_fixture.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_page_host.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::testing::processEventsFor;

constexpr const char* kNowhere = "qvp3 output that is not there";
// The conversion pages' lists of converted files.
constexpr int kMidiList = 16004;
constexpr int kWaveList = 16005;
// The drums page's list of the chosen stave's drums.
constexpr int kDrumList = 7003;

class ProgramOutputs : public testing::ProgramFixture {
protected:
    // A project of a score, another score and a MIDI file, the first score chosen.
    void startWithFiles() {
        start(0);
        const fs::path folder = home / "work" / "Outputs";
        testing::whenModal([&folder](QDialog& dialog) {
            qvp3ui::findControl<QLineEdit>(dialog, 1155)->setText("Outputs");
            qvp3ui::findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString(folder.string()));
            dialog.accept();
        });
        window->runCommand(cmd::kNewProject);
        ASSERT_TRUE(app().projectOpen);
        chooserAnswer = fixtureFiles();
        window->runCommand(cmd::kAddFiles);
        ASSERT_EQ(entryFiles(), (std::vector<std::string>{"canon.xml", "piano.xml", "two_hands.mid"}));
        boxes.clear();
    }
    std::string told(const std::string& output) {
        std::string text = app().stringModule->string(kStrOutputCouldNotBeOpened);
        text.replace(text.find("%s"), 2, output);
        return text;
    }
    std::vector<std::string> warnings() {
        std::vector<std::string> texts;
        for (const qvp3ui::BoxRequest& box : boxes)
            texts.push_back((box.kind == qvp3ui::BoxKind::Warning ? "" : "(not a warning) ") + box.text);
        return texts;
    }
    void toStep(int step) {
        window->runCommand(cmd::kFirstStepTab + step);
        processEventsFor(5);
        ASSERT_EQ(project().currentStep, step);
    }
};

TEST_F(ProgramOutputs, EveryPlayerNamesTheOutputThatDidNotOpen) {
    startWithFiles();
    const struct {
        const char* player;
        std::function<void()> play;
    } players[] = {
        {"a MIDI file",
         [this] {
             app().playback->midiOutputName = kNowhere;
             makeCurrent(2);
             window->runCommand(cmd::kPlay);
         }},
        {"a score",
         [this] {
             app().playback->midiOutputName = kNowhere;
             makeCurrent(0);
             window->runCommand(cmd::kPlay);
         }},
        {"the metronome",
         [this] {
             app().playback->previewOutputName = kNowhere;
             makeCurrent(0);
             toStep(kStepMet);
             window->runCommand(cmd::kToggle);
         }},
        {"the tune-up",
         [this] {
             app().playback->previewOutputName = kNowhere;
             makeCurrent(0);
             toStep(kStepEin);
             window->runCommand(cmd::kToggle);
         }},
    };
    for (const auto& p : players) {
        SCOPED_TRACE(p.player);
        boxes.clear();
        p.play();
        processEventsFor(20);
        EXPECT_EQ(warnings(), std::vector<std::string>{told(kNowhere)});
        for (const ProjectEntry& entry : project().entries) EXPECT_FALSE(entry.isBusy());
        app().playback->midiOutputName = "Default";
        app().playback->previewOutputName = "Default";
        window->runCommand(cmd::kFirstStepTab);
    }
}

// A MIDI file of one bass-drum stroke on the drum channel.
fs::path writeDrumMidi(const fs::path& folder) {
    const unsigned char bytes[] = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,  // format 0, one track, 480 to the quarter
        'M', 'T', 'r', 'k', 0, 0, 0, 13, 0, 0x99, 36, 100, 0x83, 0x60, 0x89, 36, 0, 0, 0xFF, 0x2F, 0};
    fs::create_directories(folder);
    const fs::path path = folder / "drums.mid";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return path;
}

// The drums page plays the chosen drum's key on the MIDI output chosen in the window.
TEST_F(ProgramOutputs, TheDrumsPreviewNamesTheOutputThatDidNotOpen) {
    startWithFiles();
    chooserAnswer = {writeDrumMidi(home / "sources")};
    window->runCommand(cmd::kAddFiles);
    ASSERT_EQ(project().fileNum(), 4);
    int drums = -1;
    for (int i = 0; i < project().fileNum(); ++i)
        if (entryFiles()[static_cast<std::size_t>(i)] == "drums.mid") drums = i;
    ASSERT_GE(drums, 0);
    makeCurrent(drums);
    app().playback->midiOutputName = kNowhere;
    toStep(kStepPrc);
    auto* instruments = stpControl<QTableView>(*stpGetPage(project(), kStepPrc), kDrumList);
    ASSERT_NE(instruments, nullptr);
    ASSERT_GT(instruments->model()->rowCount(), 0) << "the drum of the file is listed";
    instruments->selectRow(0);
    boxes.clear();
    window->runCommand(cmd::kToggle);
    processEventsFor(20);
    EXPECT_EQ(warnings(), std::vector<std::string>{told(kNowhere)});
}

// The MIDI and WAV steps' previews play the converted files: when the
// output does not open, that output is named, not the file blamed.
TEST_F(ProgramOutputs, TheConversionPreviewsNameTheOutputNotTheFile) {
    startWithFiles();
    makeCurrent(0);
    auto convert = [this](int step) {
        toStep(step);
        window->runCommand(cmd::kRun);
        const int32_t& done = step == kStepMdc ? project().convertedMidiCount : project().convertedWaveCount;
        for (int i = 0; i < 6000 && done < 3; ++i) processEventsFor(10);
        ASSERT_EQ(done, 3) << "converted files of step " << step;
        auto busy = [&] {
            StepPage& page = *stpGetPage(project(), step);
            if (auto* m = stpData<MdcData>(page)) return m->job.busy();
            if (auto* w = stpData<WvcData>(page)) return w->job.busy();
            return false;
        };
        for (int i = 0; i < 600 && busy(); ++i) processEventsFor(10);
        ASSERT_FALSE(busy());
    };
    // The converted file chosen in the page's list, as a click chooses it.
    auto choose = [this](int step, int list) {
        StepPage& page = *stpGetPage(project(), step);
        for (int other : {kMidiList, kWaveList}) {
            auto* view = stpControl<QTreeView>(page, other);
            if (view != nullptr && other != list) view->clearSelection();
        }
        auto* view = stpControl<QTreeView>(page, list);
        ASSERT_NE(view, nullptr);
        ASSERT_GT(view->model()->rowCount(), 0);
        view->selectionModel()->select(view->model()->index(0, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };

    convert(kStepMdc);
    choose(kStepMdc, kMidiList);
    app().playback->midiOutputName = kNowhere;
    boxes.clear();
    window->runCommand(cmd::kToggle);
    processEventsFor(20);
    EXPECT_EQ(warnings(), std::vector<std::string>{told(kNowhere)}) << "the MIDI step";
    app().playback->midiOutputName = "Default";

    convert(kStepWvc);
    choose(kStepWvc, kWaveList);
    app().previewAudioOutput = "qvp3_no_such_pcm";
    boxes.clear();
    window->runCommand(cmd::kToggle);
    processEventsFor(20);
    EXPECT_EQ(warnings(), std::vector<std::string>{told("qvp3_no_such_pcm")}) << "the WAV step";
    // A device the machine lists is named as the lists show it, not by what it opens by.
    app().outputDevices->AddAudioOut("qvp3_no_such_pcm", "USB studio monitors");
    boxes.clear();
    window->runCommand(cmd::kToggle);
    processEventsFor(20);
    EXPECT_EQ(warnings(), std::vector<std::string>{told("USB studio monitors")}) << "the WAV step";
    app().previewAudioOutput = "default";

    // Without a sound card the synthesizer has nothing to play through: the
    // MIDI files the WAV page plays name the sound output, which is what failed.
    if (!platform::openMidiOut(platform::kDefaultMidiOut).noSoundOutput) return;
    choose(kStepWvc, kMidiList);
    boxes.clear();
    window->runCommand(cmd::kToggle);
    processEventsFor(20);
    EXPECT_EQ(warnings(), std::vector<std::string>{told(app().stringModule->string(kStrSystemSoundOutput))})
        << "the WAV step's MIDI files";
    for (const ProjectEntry& entry : project().entries) EXPECT_FALSE(entry.isBusy());
}

// The output chosen in the window's list is the one a MIDI file plays on:
// the transport is given the name the list shows, which opens.
TEST_F(ProgramOutputs, AMidiFilePlaysOnTheOutputChosenInTheList) {
    startWithFiles();
    const std::string capture = "Capture (message log)";
    ASSERT_TRUE(platform::openMidiOutNamed(capture)) << "the test output opens by its name";
    ASSERT_NO_FATAL_FAILURE(chooseMidiOutput(capture));
    EXPECT_TRUE(PlaybackControl::plyOpenOutput(app().playback->midiOutputName));

    makeCurrent(2);
    window->runCommand(cmd::kPlay);
    EXPECT_TRUE(project().entries[2].isBusy());
    EXPECT_TRUE(warnings().empty()) << warnings().front();
    window->runCommand(cmd::kStop);
    EXPECT_FALSE(project().entries[2].isBusy());
}

// A score plays in the engine, which reports where it is to the main
// window: the window's position follows the music.
TEST_F(ProgramOutputs, AScoreTellsTheWindowWhereItPlays) {
    startWithFiles();
    app().playback->midiOutputName = "Capture (message log)";
    makeCurrent(0);
    ProjectEntry& entry = project().entries[0];
    window->runCommand(cmd::kPlay);
    ASSERT_TRUE(entry.isBusy()) << (warnings().empty() ? std::string() : warnings().front());
    EXPECT_TRUE(QTest::qWaitFor([&] { return plyEntryPlayer(entry).positionMs > 0; }, 10000))
        << "the engine's reports reach the window";
    window->runCommand(cmd::kStop);
    EXPECT_FALSE(entry.isBusy());
}

}  // namespace
}  // namespace qvp3
