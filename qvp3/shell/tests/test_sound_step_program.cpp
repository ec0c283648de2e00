// The sound step in the program's window: while the sample player opens a
// set-up the step, the settings and the recent projects wait; a file the
// list leaves keeps its instrument's set-up, and a change of the list that
// leaves the selection keeps the effect's values (sound step) and the
// engine's switches (dynamics step) in the current file. While the page
// plays, the window's transport waits; the sample library's boxes, its
// failures at Play, the effects added and removed and an instrument's own
// editor, as the user meets them.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include <sys/resource.h>

#include "platform/settings_store.h"
#include "qvp3_audio/audio_services.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_audio/plugin_catalog.h"
#include "qvp3_audio/sample_player.h"
#include "qvp3_audio/vst_effect.h"
#include "qvp3_audio/vst_render_host.h"
#include "qvp3_pipeline/tavtune_lib.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/recent_files.h"
#include "qvp3_shell/step_tab.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/ui_utils.h"
#include "qvp3_ui/wait_dialog.h"
#include "../../steps/src/pages/page_preview_link.h"
#include "../../steps/src/pages/pwc_controls.h"
#include "program_fixture.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::testing::processEventsFor;
using testing::whenModal;

// The audio engine's test plug-ins, as the plug-in page registers them.
constexpr const char* kSynthName = "[VST]qvp3 tests: qvp3 synth";
constexpr const char* kGainName = "qvp3 gain";
constexpr int kPwcTabs = 17000;
constexpr int kPwcEffectTab = 2;


struct Language {
    std::uint32_t code;
    const char* tag;
};

class SoundStep : public testing::ProgramFixture {
protected:
    // The sample project (two scores and a MIDI file) with its converted
    // MIDI files in place, in a program that knows the test synth and effect.
    void openSample(std::uint32_t language = 6) {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", language);
        platform::SettingsKey program = store.createKey(platform::Hive::User, platform::kProgramSettingsKey);
        const fs::path plugins = QVP3_TEST_PLUGIN_DIR;
        program.writeString(kSynthName, "1|" + (plugins / "synth.so").string());
        program.writeString(std::string("[EFF]") + kGainName, (plugins / "gain.so").string());
        start(0);
        window->show();
        const fs::path file = app().projectsRoot / "Sample" / "Sample.c-1";
        ASSERT_TRUE(window->listHost().openProject(file, false, -1, true));
        for (int i = 0; i < project().fileNum(); ++i) {
            fs::path converted;
            ASSERT_TRUE(prjConvertedMidiPath(project(), i, &converted));
            std::ofstream(converted) << "MThd";
        }
        window->runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
        ASSERT_TRUE(window->listHost().openProject(file, false, -1, true));
        ASSERT_EQ(project().convertedMidiCount, project().fileNum());
    }
    // The step, the work left on earlier steps set aside (not what is tested here).
    void goTo(int step) {
        for (auto& page : project().stepPages) {
            if (page) page->pending = false;
        }
        for (ProjectEntry& e : project().entries) e.pending.fill(0);
        window->runCommand(cmd::kFirstStepTab + step);
        ASSERT_EQ(project().currentStep, step);
        settleStep(step);
    }
    CPlugInCatalog& catalog() { return *app().outputDevices->catalog; }
    StepPage& pwcPage() { return *stpGetPage(project(), kStepPwc); }
    // The page's own toolbar button, as the user clicks it.
    QAction* pageButton(int command) {
        return pwcPage().window->findChild<QAction*>(qvp3ui::controlName(command));
    }
    // One track after the tempo track per part, each holding its note for
    // twenty seconds; a part on channel 9 is a drum key without a program.
    struct Part {
        std::uint8_t channel;
        std::uint8_t program;
        std::uint8_t key;
    };
    void writeMidi(ProjectEntry& entry, const std::vector<Part>& parts) {
        std::vector<unsigned char> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0,
                                            static_cast<unsigned char>(parts.size() + 1), 0x01, 0xE0};
        const auto track = [&bytes](std::vector<unsigned char> events) {
            events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
            bytes.insert(bytes.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<unsigned char>(events.size())});
            bytes.insert(bytes.end(), events.begin(), events.end());
        };
        track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
        for (const Part& part : parts) {
            std::vector<unsigned char> events;
            if (part.channel != 9) events = {0x00, static_cast<unsigned char>(0xC0 | part.channel), part.program};
            const auto on = static_cast<unsigned char>(0x90 | part.channel);
            events.insert(events.end(), {0x00, on, part.key, 100, 0x81, 0x96, 0x00,
                                         static_cast<unsigned char>(0x80 | part.channel), part.key, 0});
            track(events);
        }
        if (entry.convertedMidiPath.empty()) entry.convertedMidiPath = home / (entry.Filename.stem().string() + ".mid");
        std::ofstream(entry.convertedMidiPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // ALSA's null device, which plays at a card's pace without a card.
    void playThroughNull(ProjectEntry& entry) {
        if (app().outputDevices->FindAudioOut("null") <= 0) app().outputDevices->AddAudioOut("null", "null");
        entry.OutDevSampler = "null";
    }
    QAction* recentItem() {
        QMenu& menu = *window->submenu(Submenu::File);
        emit menu.aboutToShow();
        for (QAction* a : menu.actions()) {
            if (a->objectName().toInt() == cmd::kFirstRecent) return a;
        }
        return nullptr;
    }
};

// While the sound page's sample player opens a set-up (its setup file is
// named), no click, key or command changes the step, the settings stay shut
// and the recent projects are greyed; once it is open all is free again.
TEST_F(SoundStep, WhileASetupOpensTheStepTheSettingsAndTheRecentProjectsWait) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    app().recentFiles->add(home / "Other" / "Other.c-1");
    const fs::path projectFile = project().filePath;
    // One hand for the settings dialog: it answers the first that opens.
    int settingsShown = 0;
    const auto watchSettings = [&settingsShown] {
        whenModal([&settingsShown](QDialog& dialog) {
            ++settingsShown;
            dialog.reject();
        });
    };
    watchSettings();

    app().samplePlayer->SetSetupFile(project().data.ProjectFolder / "piano_setup");
    boxes.clear();
    QTabBar& tabs = *window->stepTab()->tabBar();
    const QPoint wave = tabs.tabRect(kStepWvc).center();
    if (tabs.rect().contains(wave)) {
        QTest::mouseClick(&tabs, Qt::LeftButton, {}, wave);
    } else {
        emit window->stepTab()->tabBarClicked(kStepWvc);  // a tab scrolled out of sight
    }
    EXPECT_TRUE(QTest::qWaitFor([this] { return window->stepTab()->currentIndex() == kStepPwc; }, 5000))
        << "the tab goes back to the step";
    EXPECT_EQ(project().currentStep, kStepPwc);
    for (int command : {cmd::kNextStep, cmd::kPreviousStep, cmd::kFirstStepTab + kStepDyn}) {
        window->runCommand(command);
        EXPECT_EQ(project().currentStep, kStepPwc) << command;
    }
    EXPECT_TRUE(boxes.empty()) << "refused without a word";
    window->updateCommands();
    EXPECT_FALSE(window->action(cmd::kSettings)->isEnabled());
    window->runCommand(cmd::kSettings);
    processEventsFor(50);
    EXPECT_EQ(settingsShown, 0);
    QAction* recent = recentItem();
    ASSERT_NE(recent, nullptr);
    EXPECT_FALSE(recent->isEnabled());
    window->runCommand(cmd::kFirstRecent);
    EXPECT_EQ(project().filePath, projectFile) << "no other project opens";

    // The recent projects wait on the sound step only; the step and the settings everywhere.
    QMenu& menu = *window->submenu(Submenu::File);
    menu.popup(window->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitFor([&menu] { return menu.isVisible(); }, 5000));
    qvp3ui::testing::saveScreenshot(menu, "program_file_menu_setup_opening");
    menu.close();

    app().samplePlayer->SetSetupFile({});
    window->updateCommands();
    EXPECT_TRUE(window->action(cmd::kSettings)->isEnabled());
    EXPECT_TRUE(recentItem()->isEnabled());
    window->runCommand(cmd::kFirstStepTab + kStepDyn);
    EXPECT_EQ(project().currentStep, kStepDyn);
    if (settingsShown != 0) watchSettings();
    const int before = settingsShown;
    window->runCommand(cmd::kSettings);
    EXPECT_EQ(settingsShown, before + 1);
}

// The sound page names the setup file only while it opens a set-up: a file
// on the sample player leaves the step free once its set-up is shown.
TEST_F(SoundStep, AFileOnTheSamplePlayerLeavesTheStepFreeOnceItsSetupIsOpen) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    project().entries[0].MWConversionMethod = 1;
    project().entries[0].SamplePlayer = kSynthName;
    makeCurrent(0);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    EXPECT_TRUE(app().samplePlayer->setupFile().empty());
    EXPECT_EQ(app().samplePlayer->entry(), catalog().FindInstrument(kSynthName)) << "the set-up was opened";
    window->runCommand(cmd::kNextStep);
    EXPECT_EQ(project().currentStep, kStepPwc + 1);
}

// A file put on the sample player without an instrument makes the step
// wait (message 96); taken back to the synthesizer it is fine again: the
// tab loses its warning sign and a step further on can be chosen.
TEST_F(SoundStep, AFileBackOnTheSynthesizerNoLongerKeepsTheStepWaiting) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ProjectEntry& entry = project().entries[0];
    entry.OutDevSampler = "null";
    entry.SamplePlayer.clear();
    makeCurrent(0);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    auto* tabs = stpControl<QTabBar>(pwcPage(), kPwcTabs);
    ASSERT_NE(tabs, nullptr);
    const auto tabState = [this] {
        return static_cast<StepTab::TabState>(window->stepTab()->tabBar()->tabData(kStepPwc).toInt());
    };

    tabs->setCurrentIndex(pwc::kTabSampler);
    ASSERT_EQ(entry.MWConversionMethod, 1);
    boxes.clear();
    window->runCommand(cmd::kNextStep);
    EXPECT_EQ(project().currentStep, kStepPwc);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, qvp3ui::uiString(kStrPwcNoSampler));
    window->updateCommands();
    EXPECT_EQ(tabState(), StepTab::TabState::Waiting);

    tabs->setCurrentIndex(pwc::kTabSynth);
    ASSERT_EQ(entry.MWConversionMethod, 0);
    boxes.clear();
    window->runCommand(cmd::kNextStep);
    EXPECT_EQ(project().currentStep, kStepPwc + 1);
    EXPECT_TRUE(boxes.empty());
    window->updateCommands();
    EXPECT_NE(tabState(), StepTab::TabState::Waiting);
    EXPECT_TRUE(window->stepTab()->tabIcon(kStepPwc).isNull());

    // From the WAV step straight on to Clean-up, the MIDI and WAV files being made.
    project().convertedMidiCount = project().fileNum();
    project().convertedWaveCount = project().fileNum();
    for (auto& page : project().stepPages) {
        if (page && page->category != StepCategory::Pwc) page->pending = false;
    }
    for (ProjectEntry& e : project().entries) {
        for (std::size_t step = 0; step < e.pending.size(); ++step) {
            if (step != static_cast<std::size_t>(kStepPwc)) e.pending[step] = 0;
        }
    }
    project().currentStep = kStepWvc;
    window->stepHost().layoutPages();
    window->refreshAll();
    settleStep(kStepWvc);
    window->runCommand(cmd::kFirstStepTab + kStepCln);
    EXPECT_EQ(project().currentStep, kStepCln);
    project().saved = 1;
}

// The File menu while a set-up opens, in both languages.
class SoundStepLanguages : public SoundStep, public ::testing::WithParamInterface<Language> {};

TEST_P(SoundStepLanguages, TheRecentProjectsAreGreyedWhileASetupOpens) {
    ASSERT_NO_FATAL_FAILURE(openSample(GetParam().code));
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    app().recentFiles->add(project().filePath);
    app().samplePlayer->SetSetupFile(project().data.ProjectFolder / "piano_setup");
    QMenu& menu = *window->submenu(Submenu::File);
    menu.popup(window->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitFor([&menu] { return menu.isVisible(); }, 5000));
    EXPECT_FALSE(window->action(cmd::kSettings)->isEnabled());
    EXPECT_FALSE(recentItem()->isEnabled());
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(menu, std::string("program_file_menu_setup_opening_") + GetParam().tag)
                     .empty());
    menu.close();
    app().samplePlayer->SetSetupFile({});
}

INSTANTIATE_TEST_SUITE_P(EnglishAndGerman, SoundStepLanguages,
                         ::testing::Values(Language{6, "en"}, Language{1, "de"}));

// A file the list leaves on the sound step keeps the set-up its instrument
// was given meanwhile (in its own window): the next file's set-up is opened
// in the same player.
TEST_F(SoundStep, AFileTheListLeavesKeepsItsInstrumentsSetup) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ProjectEntry& piano = project().entries[0];
    piano.MWConversionMethod = 1;
    piano.SamplePlayer = kSynthName;
    makeCurrent(0);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    const int instrument = catalog().FindInstrument(kSynthName);
    ASSERT_GE(instrument, 0);
    ASSERT_EQ(piano.samplerIndex, instrument);
    CEffect* synth = catalog().vstHost->GetEffect(catalog().instruments[static_cast<std::size_t>(instrument)].hostSlot);
    ASSERT_NE(synth, nullptr);
    const std::vector<std::uint8_t> edited{4, 8, 15, 16};
    synth->SetChunk(edited, false);

    makeCurrent(1);
    ASSERT_EQ(project().currentEntry, 1);
    EXPECT_EQ(piano.samplerSetup, edited);
    // Elsewhere than on the sound step the list moves on without it.
    synth->SetChunk(std::vector<std::uint8_t>{23, 42}, false);
    window->runCommand(cmd::kFirstStepTab + kStepDyn);
    ASSERT_EQ(project().currentStep, kStepDyn);
    makeCurrent(0);
    makeCurrent(1);
    EXPECT_EQ(piano.samplerSetup, edited);
}

// On the effect tab a change of the list that leaves the selection keeps in
// the file the values its effect's own editor gave the effect.
TEST_F(SoundStep, AListChangeKeepsTheEffectsValuesInTheFile) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ProjectEntry& piano = project().entries[0];
    piano.MWConversionMethod = 1;
    piano.SamplePlayer = kSynthName;
    piano.Reverb = kGainName;
    piano.ReverbType = 0;
    makeCurrent(0);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    StepPage& page = *stpGetPage(project(), kStepPwc);
    auto* tabs = stpControl<QTabBar>(page, kPwcTabs);
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(kPwcEffectTab);
    const int index = catalog().FindEffect(kGainName);
    ASSERT_GE(index, 0);
    CEffect* effect = catalog().EffectOf(index);
    ASSERT_NE(effect, nullptr);
    const auto firstValue = [&piano] {
        float value = -1.0f;
        if (piano.reverbData.size() >= sizeof value) std::memcpy(&value, piano.reverbData.data(), sizeof value);
        return value;
    };
    effect->SetParameter(0, 0.875f);
    ASSERT_NE(firstValue(), 0.875f);
    window->listHost().refreshFileList();
    EXPECT_EQ(project().currentEntry, 0);
    EXPECT_EQ(firstValue(), 0.875f);

    // On another tab the effect may hold another file's values: nothing is taken then.
    tabs->setCurrentIndex(1);
    effect->SetParameter(0, 0.125f);
    window->listHost().refreshFileList();
    EXPECT_EQ(firstValue(), 0.875f);
}

// The pages' toolbar commands sent to the window reach the page of their
// step: the tempo-curve page's record first takes the entry's state onto its
// button; the sound page's remove-effect, with no effect chosen, says so.
TEST_F(SoundStep, ThePagesToolbarCommandsReachThePageThroughTheWindow) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    makeCurrent(2);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepTpp));
    auto* record = stpGetPage(project(), kStepTpp)->window->findChild<QAction*>(qvp3ui::controlName(cmd::kTempoCurveA));
    ASSERT_NE(record, nullptr);
    ASSERT_FALSE(record->isChecked());
    ProjectEntry& entry = project().entries[2];
    entry.tempoCurve.record = true;
    window->runCommand(cmd::kTempoCurveA);
    EXPECT_TRUE(record->isChecked());
    EXPECT_TRUE(entry.tempoCurve.record);
    entry.tempoCurve.record = false;
    window->runCommand(cmd::kTempoCurveA);
    EXPECT_FALSE(record->isChecked());

    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    boxes.clear();
    window->runCommand(cmd::kPwcB);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].stringId, kStrNoEffectChosen);
    // Off their steps they do nothing.
    ASSERT_NO_FATAL_FAILURE(goTo(kStepTpp));
    boxes.clear();
    window->runCommand(cmd::kPwcB);
    EXPECT_TRUE(boxes.empty());
    project().saved = 1;  // nothing to ask when the fixture closes the window
}

// On the dynamics step a change of the list that leaves the selection gives
// the current score the switches the engine plays it with; the switches of
// another score the engine holds are not taken.
TEST_F(SoundStep, AListChangeOnTheDynamicsStepTakesTheEnginesSwitchesOfTheScore) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ProjectEntry& score = project().entries[0];
    ASSERT_NE(score.kind, EntryKind::Midi);
    makeCurrent(0);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepDyn));
    CTavtuneLib& engine = *app().tavtune;
    ASSERT_EQ(engine.OpenScore(score.Filename, 0), kTavtuneOk);
    // The engine's switches move (as its own dialogs move them).
    TuneSectionSet moved;
    ASSERT_EQ(engine.GetSections(moved, false), kTavtuneOk);
    ASSERT_FALSE(moved.dynamic.empty());
    moved.dynamic.front().second = "77";
    ASSERT_EQ(engine.PutSections(moved), kTavtuneOk);
    TuneSectionSet played;
    ASSERT_EQ(engine.GetSections(played, false), kTavtuneOk);
    ASSERT_NE(score.tuneSections.dynamic, played.dynamic);

    window->listHost().refreshFileList();
    ASSERT_EQ(project().currentEntry, 0);
    EXPECT_EQ(score.tuneSections.dynamic, played.dynamic);
    EXPECT_EQ(score.tuneSections.artic, played.artic);

    // The engine holds the other score now: the current one keeps its own.
    const TuneSectionSet kept = score.tuneSections;
    ASSERT_EQ(engine.OpenScore(project().entries[1].Filename, 0), kTavtuneOk);
    window->listHost().refreshFileList();
    EXPECT_EQ(score.tuneSections.dynamic, kept.dynamic);
}

// The sample library installed (the test synth stands in for it) and the
// setting to load its instruments when it is chosen switched off, as it is
// by default.
class SoundStepLibrary : public SoundStep {
protected:
    void SetUp() override {
        SoundStep::SetUp();
        const fs::path library = home / "qvo";
        fs::create_directories(library);
        fs::copy_file(fs::path(QVP3_TEST_PLUGIN_DIR) / "synth.so", library / kSampleLibraryFile);
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, kSampleLibraryKey).writeString("Path", library.string() + "/");
        store.createKey(platform::Hive::User, platform::kProgramSettingsKey).writeDword("LoadQvoInstruments", 0);
    }
    // A tempo track and two tracks of a note each.
    fs::path twoTrackMidi() {
        const std::vector<unsigned char> bytes = {
            'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0x01, 0xE0,
            'M', 'T', 'r', 'k', 0, 0, 0, 11, 0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x2F, 0,
            'M', 'T', 'r', 'k', 0, 0, 0, 16, 0, 0xC0, 40, 0, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0,
            'M', 'T', 'r', 'k', 0, 0, 0, 16, 0, 0xC1, 41, 0, 0x91, 72, 100, 0x83, 0x60, 0x81, 72, 0, 0, 0xFF, 0x2F, 0};
        const fs::path path = home / "two parts.mid";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

// Play loads an instance of the sample library for every track: the wait
// window names the library meanwhile, as start-up names what it loads. The
// setting that is off leaves choosing the library without loading.
TEST_F(SoundStepLibrary, PlayLoadsTheSampleLibraryUnderTheWaitWindowAndTheSettingReachesThePlayer) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    CSamplePlayer& player = *app().samplePlayer;
    EXPECT_FALSE(player.loadSampleLibraryInstruments) << "the program's setting, not the player's own default";
    SampleInstrumentRequest request;
    request.entry = catalog().FindInstrument(kSampleLibraryName);
    ASSERT_GE(request.entry, 0);
    ASSERT_EQ(player.SelectInstrument(request, false), kSelectOk) << player.Message();
    for (std::size_t t = 1; t < catalog().vstHost->trackInfo.size(); ++t) {
        EXPECT_EQ(catalog().vstHost->trackInfo[t].slot, -1) << "choosing loads nothing while the setting is off";
    }

    player.SetMidiFile(twoTrackMidi());
    qvp3ui::testing::WaitWindowWatch watch;
    qApp->installEventFilter(&watch);
    const HRESULT started = player.Start(request);
    qApp->removeEventFilter(&watch);
    ASSERT_EQ(started, S_OK) << player.Message();
    ASSERT_EQ(catalog().vstHost->trackInfo.size(), 3u);
    EXPECT_GE(catalog().vstHost->trackInfo[1].slot, 0);
    EXPECT_GE(catalog().vstHost->trackInfo[2].slot, 0);
    ASSERT_EQ(player.Stop(), S_OK);
    const std::string wanted = app().stringModule->format(kStrLoadingPlugIn, {kSampleLibraryName});
    EXPECT_NE(std::find(watch.texts.begin(), watch.texts.end(), wanted), watch.texts.end())
        << "painted: " << ::testing::PrintToString(watch.texts);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(dynamic_cast<qvp3ui::WaitDialog*>(w) != nullptr && w->isVisible()) << "closed once loaded";
    }
}

// The sample library's boxes show the chosen sound's values as soon as the
// page shows a file, and follow the list to the next file: its first sound
// is chosen and shown, not the last file's. An instrument the table does not
// hold has no programs: the program box is off.
TEST_F(SoundStepLibrary, TheLibrarysBoxesShowTheFirstSoundOfEachFile) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    const CQvoInstrumentTable& table = catalog().vstHost->instrumentTable;
    const auto valueOf = [&table](int program) {
        const QvoInstrument* inst = table.GetInstrument(table.MapProgram(program));
        return inst == nullptr ? std::string() : inst->name + ", " + inst->programs.at(0).name;
    };
    struct Case {
        int entry;
        std::uint8_t program;
        bool unknownInstrument;
    };
    const Case cases[] = {{0, 40, false}, {1, 73, false}, {0, 40, false}, {1, 73, true}};
    for (const Case& c : {cases[0], cases[1]}) {
        ProjectEntry& entry = project().entries[static_cast<std::size_t>(c.entry)];
        entry.MWConversionMethod = 1;
        entry.SamplePlayer = kSampleLibraryName;
        writeMidi(entry, {{0, c.program, 60}, {1, 0, 64}});
        ASSERT_FALSE(valueOf(c.program).empty()) << int(c.program);
    }
    makeCurrent(0);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    StepPage& page = pwcPage();
    auto* tree = stpControl<QTreeWidget>(page, pwc::kSoundTree);
    auto* value = stpControl<QLabel>(page, pwc::kValue);
    auto* instruments = stpControl<QComboBox>(page, pwc::kLibInstrumentBox);
    auto* programs = stpControl<QComboBox>(page, pwc::kLibProgramBox);
    ASSERT_TRUE(tree && value && instruments && programs);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "file " << c.entry << ", program " << int(c.program));
        ProjectEntry& entry = project().entries[static_cast<std::size_t>(c.entry)];
        if (c.unknownInstrument) audSetQvoAssignment(entry, c.program, {9999, 0});
        makeCurrent(c.entry);
        ASSERT_TRUE(QTest::qWaitFor([&] { return stpShownEntry(page) == &entry; }, 5000));
        ASSERT_NE(tree->currentItem(), nullptr);
        ASSERT_NE(tree->currentItem()->parent(), nullptr) << "the first sound is chosen";
        EXPECT_EQ(tree->currentItem()->data(0, pwc::kSoundRole).toInt(), c.program);
        EXPECT_TRUE(instruments->isEnabled());
        if (c.unknownInstrument) {
            EXPECT_EQ(value->text().toStdString(), app().stringModule->string(kStrUnknownInstrument));
            EXPECT_EQ(instruments->currentIndex(), -1);
            EXPECT_FALSE(programs->isEnabled()) << "no programs to choose from";
        } else {
            EXPECT_EQ(value->text().toStdString(), valueOf(c.program));
            EXPECT_EQ(instruments->currentData().toInt(), table.MapProgram(c.program));
            EXPECT_TRUE(programs->isEnabled());
            EXPECT_EQ(programs->currentIndex(), 0);
        }
    }
    project().saved = 1;
}

// When the sample library cannot load its instruments at Play, the user is
// told once, in the language of the program: whether the player loads them
// when it starts, or must choose the library again (the setting to load
// them on choosing switched on) and loads them then.
TEST_F(SoundStepLibrary, AFailedLoadAtPlayIsToldOnceInTheUsersLanguage) {
    ASSERT_NO_FATAL_FAILURE(openSample(1));
    ProjectEntry& entry = project().entries[0];
    entry.MWConversionMethod = 1;
    entry.SamplePlayer = kSampleLibraryName;
    playThroughNull(entry);
    // No instrument of the library plays program 127.
    writeMidi(entry, {{0, 127, 60}});
    ASSERT_LT(catalog().vstHost->instrumentTable.MapProgram(127), 0);
    std::uint32_t frames = catalog().blockSize;
    if (!catalog().vstHost->OpenOutput(frames, "null")) GTEST_SKIP() << "no ALSA null device to play into";
    catalog().vstHost->StopOutput();
    makeCurrent(0);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    CSamplePlayer& player = *app().samplePlayer;
    QAction* toggle = pageButton(kCmdToggle);
    ASSERT_NE(toggle, nullptr);
    struct Case {
        const char* how;
        bool chooseAgain;
        int stringId;
    };
    for (const Case& c : {Case{"loaded as it starts", false, kStrSampleLibraryNotStarted},
                          Case{"loaded as it is chosen again", true, kStrSampleLibraryNotLoaded}}) {
        SCOPED_TRACE(c.how);
        if (c.chooseAgain) {
            player.loadSampleLibraryInstruments = true;
            player.ReleaseInstrument();
        }
        boxes.clear();
        toggle->trigger();
        EXPECT_FALSE(player.playing());
        ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes.size() > 1 ? boxes[1].text : std::string());
        EXPECT_EQ(boxes[0].text, app().stringModule->string(c.stringId));
        EXPECT_EQ(entry.entryState, kEntryIdle);
        EXPECT_TRUE(stpControl<QComboBox>(pwcPage(), pwc::kInstrumentBox)->isEnabled()) << "the page is free again";
    }
    player.loadSampleLibraryInstruments = false;
    project().saved = 1;
}

// A drum sound plays on the VST program of the library's instrument chosen
// for it: the drum track's own instance is set to that program at Play.
TEST_F(SoundStepLibrary, ADrumSoundPlaysOnTheProgramOfItsInstrument) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ProjectEntry& entry = project().entries[0];
    entry.MWConversionMethod = 1;
    entry.SamplePlayer = kSampleLibraryName;
    playThroughNull(entry);
    writeMidi(entry, {{9, 0, 38}});
    makeCurrent(0);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    StepPage& page = pwcPage();
    auto* tree = stpControl<QTreeWidget>(page, pwc::kSoundTree);
    auto* instruments = stpControl<QComboBox>(page, pwc::kLibInstrumentBox);
    ASSERT_TRUE(tree && instruments);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    // The test synth keeps the lowest bit of a program: one whose bit differs from the table's own choice.
    const CQvoInstrumentTable& table = catalog().vstHost->instrumentTable;
    const QvoInstrument* proposed = table.GetInstrument(table.MapProgram(kQvoPercussionBase + 38));
    ASSERT_NE(proposed, nullptr);
    // Without an assignment the row proposes the instrument whose key table holds the drum's key.
    EXPECT_EQ(proposed, table.FindInstrumentForKey(38));
    EXPECT_EQ(instruments->currentData().toInt(), table.FindInstrument(proposed->name));
    int chosen = -1;
    for (const QvoListItem& item : table.FillInstrumentList()) {
        const QvoInstrument* inst = table.GetInstrument(item.index);
        if (inst->vstProgram >= 0 && (inst->vstProgram & 1) != (proposed->vstProgram & 1)) chosen = item.index;
    }
    ASSERT_GE(chosen, 0) << "the table has no drum instrument on another program";
    instruments->setCurrentIndex(qvp3ui::audFindComboItemData(*instruments, chosen));
    ASSERT_EQ(audQvoAssignment(entry, kQvoPercussionBase + 38).instrument, chosen);

    CSamplePlayer& player = *app().samplePlayer;
    pageButton(kCmdToggle)->trigger();
    if (!player.playing()) GTEST_SKIP() << "ALSA's null device: " << player.Message();
    CMyVSTHost& host = *catalog().vstHost;
    ASSERT_EQ(host.trackInfo.size(), 2u);
    CEffect* drum = host.GetEffect(host.trackInfo[1].slot);
    ASSERT_NE(drum, nullptr) << "the drum track has its own instance";
    EXPECT_EQ(drum->EffDispatch(vst::effGetProgram), table.GetInstrument(chosen)->vstProgram & 1);
    EXPECT_GT(drum->EffDispatch(vst::effVendorSpecific, vst::fourCharCode('p', 'r', 'g', 's')), 0);
    pageButton(kCmdToggle)->trigger();
    EXPECT_FALSE(player.playing());
    project().saved = 1;
}

// An instrument's window reports its changes to the sample player, which
// tells the sound page's window: the step is changed.
TEST_F(SoundStep, AnInstrumentsChangeReachesTheStepThroughTheSamplePlayer) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    project().entries[0].MWConversionMethod = 1;
    project().entries[0].SamplePlayer = kSynthName;
    makeCurrent(0);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    CSamplePlayer& player = *app().samplePlayer;
    ASSERT_NE(player.owner(), nullptr) << "the set-up was opened for the page's window";
    const ProjectDirty pwcBit = ProjectDirty{1} << kStepPwc;
    const auto stepChanged = [this, pwcBit] { return (project().dirty & pwcBit) != 0; };

    project().dirty = 0;
    player.OnStatusChange(kPageStatusDirty);
    EXPECT_TRUE(QTest::qWaitFor(stepChanged, 5000)) << "the page heard the player's report";
    project().dirty = 0;
    player.OnStatusChange(0);
    processEventsFor(50);
    EXPECT_FALSE(stepChanged()) << "a status without a change changes nothing";

    // The instrument's own window reports the same way.
    StepPage& page = *stpGetPage(project(), kStepPwc);
    auto* area = page.window->findChild<QScrollArea*>(QStringLiteral("SamplePlayerWindow"));
    ASSERT_NE(area, nullptr);
    auto* setting = area->widget()->findChild<QSlider*>(QStringLiteral("setting0"));
    ASSERT_NE(setting, nullptr);
    setting->setValue(setting->value() == 100 ? 200 : 100);
    EXPECT_TRUE(QTest::qWaitFor(stepChanged, 5000));
}

// While the page plays the file through the sample player, the window's
// Play and Stop are off: they would pause or stop the file's own player and
// leave the sample player playing with the page locked. The page's Stop
// gives them back.
TEST_F(SoundStep, WhileThePagePlaysTheWindowsPlayAndStopWait) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ProjectEntry& entry = project().entries[0];
    entry.MWConversionMethod = 1;
    entry.SamplePlayer = kSynthName;
    playThroughNull(entry);
    writeMidi(entry, {{0, 0, 60}});
    makeCurrent(0);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    CSamplePlayer& player = *app().samplePlayer;
    QAction* toggle = pageButton(kCmdToggle);
    ASSERT_NE(toggle, nullptr);
    boxes.clear();
    toggle->trigger();
    if (!player.playing()) GTEST_SKIP() << "ALSA's null device: " << player.Message();
    ASSERT_EQ(entry.entryState, kEntryPlaying);
    const auto transport = [this](int id) { return qvp3ui::findControl<QPushButton>(*window, id); };
    for (int id : {cmd::kPlay, cmd::kStop}) {
        EXPECT_FALSE(window->action(id)->isEnabled()) << id;
        EXPECT_FALSE(transport(id)->isEnabled()) << id;
    }
    window->runCommand(cmd::kPlay);
    window->runCommand(cmd::kStop);
    EXPECT_TRUE(player.playing());
    EXPECT_EQ(entry.entryState, kEntryPlaying) << "neither paused nor stopped beneath the sample player";
    EXPECT_EQ(toggle->text().toStdString(), app().stringModule->string(kStrStopButton));

    toggle->trigger();
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(entry.entryState, kEntryIdle);
    EXPECT_TRUE(window->action(cmd::kPlay)->isEnabled());
    EXPECT_TRUE(transport(cmd::kPlay)->isEnabled());
    EXPECT_TRUE(boxes.empty());
    project().saved = 1;
}

// The reverb that comes with the program stays, known by its name and
// file; an effect the user added goes.
TEST_F(SoundStep, TheShippedReverbStaysAndAnAddedEffectGoes) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ProjectEntry& entry = project().entries[0];
    entry.MWConversionMethod = 1;
    entry.SamplePlayer = kSynthName;
    makeCurrent(0);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    ASSERT_EQ(catalog().FindEffect(kReverbName), 0) << "installed beside the program";
    auto* tabs = stpControl<QTabBar>(pwcPage(), kPwcTabs);
    tabs->setCurrentIndex(kPwcEffectTab);
    auto* effects = stpControl<QComboBox>(pwcPage(), pwc::kEffectBox);
    for (const char* name : {kReverbName, kGainName}) {
        SCOPED_TRACE(name);
        effects->setCurrentIndex(effects->findText(QString::fromUtf8(name)));
        ASSERT_EQ(entry.Reverb, name);
        boxes.clear();
        pageButton(pwc::kCmdRemoveEffect)->trigger();
        const bool shipped = std::string(name) == kReverbName;
        EXPECT_EQ(catalog().FindEffect(name) >= 0, shipped);
        EXPECT_EQ(!boxes.empty() && boxes.back().stringId == kStrNoEffectChosen, shipped);
    }
    project().saved = 1;
}

// An effect added on the page that the settings cannot keep would be gone
// at the next start: it is not added, the file keeps its effect, and the
// user is told in a box of the program's language. The settings hold
// nothing of it.
TEST_P(SoundStepLanguages, AnAddedEffectTheSettingsCannotKeepIsNotAddedAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(openSample(GetParam().code));
    ProjectEntry& entry = project().entries[0];
    entry.MWConversionMethod = 1;
    entry.SamplePlayer = kSynthName;
    entry.Reverb = kGainName;
    makeCurrent(0);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    stpControl<QTabBar>(pwcPage(), kPwcTabs)->setCurrentIndex(kPwcEffectTab);
    const fs::path hall = home / "hall.so";
    fs::copy_file(fs::path(QVP3_TEST_PLUGIN_DIR) / "gain.so", hall);
    chooserAnswer = {hall};
    const std::size_t effects = catalog().effects.size();
    platform::SettingsStore store;
    const fs::path settings = store.hiveFile(platform::Hive::User);
    const auto stored = [&settings] {
        std::ifstream in(settings, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = stored();
    ASSERT_FALSE(before.empty());

    qvp3ui::setBoxResponder({});
    std::vector<std::string> shown;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    testing::whenBox([&shown, &saved](QMessageBox& box) {
        shown.push_back(box.text().toStdString());
        setrlimit(RLIMIT_FSIZE, &saved);  // room for the picture
        qvp3ui::testing::saveScreenshot(box, std::string("pwc_effect_not_saved_") + GetParam().tag);
        box.button(QMessageBox::Ok)->click();
    });
    {
        // No line can be added to the settings file (nor to a log the test writes into).
        rlimit full = saved;
        full.rlim_cur = before.size();
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
        pageButton(pwc::kCmdAddEffect)->trigger();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
    }
    qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& r) {
        boxes.push_back(r);
        return r.kind == qvp3ui::BoxKind::Question ? kIdYes : kIdOk;
    });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], app().stringModule->string(kStrEffectNotSaved));
    EXPECT_EQ(catalog().effects.size(), effects);
    EXPECT_EQ(catalog().FindEffect("hall"), -1);
    EXPECT_EQ(entry.Reverb, kGainName) << "the file keeps its effect";
    EXPECT_EQ(stpControl<QComboBox>(pwcPage(), pwc::kEffectBox)->currentText().toStdString(), kGainName);
    EXPECT_EQ(stored(), before);

    // With room again it is added and kept.
    pageButton(pwc::kCmdAddEffect)->trigger();
    EXPECT_EQ(catalog().effects.size(), effects + 1);
    EXPECT_EQ(entry.Reverb, "hall");
    EXPECT_EQ(store.openKey(platform::Hive::User, platform::kProgramSettingsKey).readString("[EFF]hall"),
              hall.string());
    project().saved = 1;
}

// A VST instrument with an editor of its own shows it in the instrument's
// window, sized as it asks and kept running; a parameter moved in it marks
// the step changed. Another instrument closes it, and one without an
// editor of its own shows sliders.
TEST_P(SoundStepLanguages, AnInstrumentsOwnEditorIsShownAndItsChangesMarkTheStep) {
    const std::string editorName = "[VST]qvp3 tests: qvp3 editor";
    {
        platform::SettingsStore store;
        store.createKey(platform::Hive::User, platform::kProgramSettingsKey)
            .writeString(editorName, "1|" + (fs::path(QVP3_TEST_PLUGIN_DIR) / "editor.so").string());
    }
    ASSERT_NO_FATAL_FAILURE(openSample(GetParam().code));
    ProjectEntry& entry = project().entries[0];
    entry.MWConversionMethod = 1;
    entry.SamplePlayer = editorName;
    makeCurrent(0);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    const int index = catalog().FindInstrument(editorName);
    ASSERT_GE(index, 0);
    CEffect* plugin = catalog().vstHost->GetEffect(catalog().instruments[static_cast<std::size_t>(index)].hostSlot);
    ASSERT_NE(plugin, nullptr);
    const auto ask = [](CEffect& effect, char a, char b, char c, char d) {
        return effect.EffDispatch(vst::effVendorSpecific, vst::fourCharCode(a, b, c, d));
    };
    const auto instrumentWindow = [this] { return pwcPage().window->findChild<QScrollArea*>(QStringLiteral("SamplePlayerWindow")); };
    ASSERT_NE(instrumentWindow(), nullptr);
    EXPECT_TRUE(instrumentWindow()->isVisible());
    EXPECT_EQ(ask(*plugin, 'e', 'd', 'i', 't'), 1) << "the editor is open in the instrument's window";
    EXPECT_EQ(instrumentWindow()->widget()->size(), QSize(400, 150)) << "the size the plug-in asks for";
    EXPECT_EQ(instrumentWindow()->widget()->findChild<QSlider*>(), nullptr) << "no sliders beside the plug-in's own editor";
    EXPECT_TRUE(QTest::qWaitFor([&] { return ask(*plugin, 'e', 'i', 'd', 'l') > 0; }, 10000)) << "kept running";
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*pwcPage().window, std::string("page_PWC_instrument_editor_") +
                                                                        GetParam().tag)
                     .empty());

    const ProjectDirty pwcBit = ProjectDirty{1} << kStepPwc;
    const auto stepChanged = [this, pwcBit] { return (project().dirty & pwcBit) != 0; };
    processEventsFor(100);
    project().dirty = 0;
    plugin->SetParameter(0, plugin->GetParameter(0) > 0.5f ? 0.25f : 0.75f);  // as its editor would
    EXPECT_TRUE(QTest::qWaitFor(stepChanged, 5000));

    auto* instruments = stpControl<QComboBox>(pwcPage(), pwc::kInstrumentBox);
    instruments->setCurrentIndex(instruments->findText(QString::fromUtf8(kSynthName)));
    ASSERT_EQ(entry.SamplePlayer, kSynthName);
    EXPECT_EQ(ask(*plugin, 'e', 'd', 'i', 't'), 0) << "closed when another instrument is chosen";
    ASSERT_NE(instrumentWindow(), nullptr);
    EXPECT_NE(instrumentWindow()->widget()->findChild<QSlider*>(QStringLiteral("setting0")), nullptr);
    project().saved = 1;
}

// The synthesizer's credits name the version of the program that runs.
TEST_F(SoundStep, TheCreditsNameTheVersionOfTheSynthesizerThatRuns) {
    std::string version;
    if (std::FILE* pipe = ::popen("timidity -v 2>/dev/null </dev/null", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            if (version.empty()) version = pwc::pwcParseSynthVersion(line);
        }
        ::pclose(pipe);
    }
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_NO_FATAL_FAILURE(goTo(kStepPwc));
    StepPage& page = *stpGetPage(project(), kStepPwc);
    QWidget* credits = page.window->findChild<QWidget*>(QStringLiteral("TIMIDITY"));
    ASSERT_NE(credits, nullptr);
    auto* title = credits->findChild<QLabel*>(qvp3ui::controlName(105));
    ASSERT_NE(title, nullptr);
    const QString wanted = version.empty() ? QStringLiteral("TiMidity++") : QStringLiteral("TiMidity++ ") + QString::fromStdString(version);
    EXPECT_TRUE(QTest::qWaitFor([title, wanted] { return title->text() == wanted; }, 10000))
        << title->text().toStdString() << " instead of " << wanted.toStdString();
}

}  // namespace
}  // namespace qvp3
