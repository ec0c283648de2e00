// The sound configuration page: its status check, the method tabs and their
// rules, the instrument, output and effect choices kept in the entry and
// the project file, a file's own copy of an instrument another file uses,
// the sound tree with the sample library's assignments, playing through the
// sample player, adding and removing effect plug-ins, and an effect's
// values and its own editor.
#include <gtest/gtest.h>



#include <QAction>
#include <QLabel>
#include <QScrollArea>
#include <QSlider>
#include <QTreeWidget>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../src/pages/pwc_controls.h"
#include "platform_testing/temp_folder.h"
#include "../../audio/tests/lv2/holding_instruments.h"
#include "pwc_fixture.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_audio/vst_effect.h"
#include "qvp3_project/project_entry.h"
#include "qvp3_ui/ui_utils.h"
#include "qvp3_ui_testing.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_table.h"
#include "step_test_support.h"

namespace qvp3 {
namespace {

using testing::PwcFixture;
using testing::StepFixture;

// Ids of the page's controls, as find and box look them up.
constexpr int kInstrumentBox = 17006;
constexpr int kOutputBox = 17008;
// ALSA's null device as the output box shows it.
constexpr const char* kSilentOutput = "Silent output (plays nothing)";
constexpr int kSoundTree = 17012;
constexpr int kSoundRole = Qt::UserRole;  // a tree item's sound number
constexpr int kValue = 17013;
constexpr int kLibInstrumentBox = 17015;
constexpr int kLibProgramBox = 17017;
constexpr int kEffectBox = 17021;
constexpr int kEffectPrograms = 17022;
constexpr int kEffectPanel = 17024;

TEST(SoundConfigPage, StatusReportsTheFirstSamplePlayerEntryWithoutAnInstrument) {
    struct Case {
        int method;
        const char* sampler;
        int state;
        int stringId;
        int pending;
    };
    // Entry 0 always uses sample-player method 1 with an instrument and an output, so only entry 1
    // varies. Method 0 needs no instrument, and method 1 with "Piano" is complete. Method 1 with
    // no instrument gives state -1, string 96 and pending[kStepPwc] set to 1 on that entry alone.
    for (const Case c : {Case{0, "", 0, 0, 0}, Case{1, "Piano", 0, 0, 0}, Case{1, "", -1, 96, 1}}) {
        // Each case builds a fresh fixture, so pending marks from one case cannot reach the next.
        StepFixture f;
        StepPage& page = f.page(kStepPwc);
        f.project.entries.resize(2);
        f.project.entries[0].MWConversionMethod = 1;
        f.project.entries[0].SamplePlayer = "Strings";
        f.project.entries[0].OutDevSampler = "Speakers";
        ProjectEntry& second = f.project.entries[1];
        second.MWConversionMethod = c.method;
        second.SamplePlayer = c.sampler;
        second.OutDevSampler = "Speakers";
        StepStatus status;
        page.getStatus(page, f.project, status);
        EXPECT_EQ(status.state, c.state) << c.method << c.sampler;
        EXPECT_EQ(status.stringId, c.stringId) << c.method << c.sampler;
        EXPECT_EQ(f.project.entries[1].pending[kStepPwc], c.pending) << c.method << c.sampler;
        EXPECT_EQ(f.project.entries[0].pending[kStepPwc], 0);
    }
}

// Without an output box shown there is no output to take, so an entry
// without an output is reported rather than given a made-up name.
TEST(SoundConfigPage, StatusWithoutAnOutputShownReportsTheEntry) {
    StepFixture f;
    StepPage& page = f.page(kStepPwc);
    f.project.entries.resize(1);
    f.project.entries[0].MWConversionMethod = 1;
    f.project.entries[0].SamplePlayer = "Strings";
    StepStatus status;
    // No page is shown, so there is no output box; OutDevSampler stays empty and the entry is
    // marked pending with string 96.
    page.getStatus(page, f.project, status);
    EXPECT_EQ(status.stringId, 96);
    EXPECT_TRUE(f.project.entries[0].OutDevSampler.empty());
    EXPECT_EQ(f.project.entries[0].pending[kStepPwc], 1);
}

TEST(SoundConfigPage, StatusTakesTheShownOutputForAnEntryWithoutOne) {
    PwcFixture f;
    ProjectEntry& entry = f.addSamplerEntry(testing::kToneName);
    f.open();
    entry.OutDevSampler.clear();
    f.choose(kOutputBox, kSilentOutput);
    // Clearing after the choice leaves the box showing the silent output while the entry has none;
    // getStatus must fill the entry from the box, as "null", and report nothing.
    entry.OutDevSampler.clear();
    StepStatus status;
    f.page().getStatus(f.page(), f.project, status);
    EXPECT_EQ(status.stringId, 0) << "nothing to report";
    EXPECT_EQ(entry.OutDevSampler, "null");
}

TEST(SoundConfigPage, ControlsEditTheEntryMarkTheProjectAndSurviveASaveAndReopen) {
    PwcFixture f;
    f.addEntry();
    f.open();
    ProjectEntry& entry = f.project.entries[0];
    // The tab index matches MWConversionMethod: tab 0 is the synthesizer, tab 1 the sample player,
    // and tab 2 the effects.
    EXPECT_EQ(f.tabs()->currentIndex(), 0) << "a new file plays through the software synthesizer";
    EXPECT_TRUE(f.window->findChild<QWidget*>("TIMIDITY")->isVisible());
    // saved and dirty are reset so the tab change below shows up as an edit.
    f.project.saved = 1;
    f.project.dirty = 0;

    f.tabs()->setCurrentIndex(1);
    EXPECT_EQ(entry.MWConversionMethod, 1);
    EXPECT_EQ(f.project.saved, 0) << "choosing the other method is an edit";
    EXPECT_NE(f.project.dirty & (1u << kStepPwc), 0u);
    EXPECT_FALSE(f.window->findChild<QWidget*>("TIMIDITY")->isVisible());
    EXPECT_TRUE(f.box(kInstrumentBox)->isVisible());

    f.choose(kInstrumentBox, testing::kToneName);
    EXPECT_EQ(entry.SamplePlayer, testing::kToneName);
    // Choosing the instrument records its catalog index and sets that catalog entry's loadMark to
    // 1.
    EXPECT_EQ(entry.samplerIndex, f.instrument(testing::kToneName));
    EXPECT_EQ(f.devices->catalog->instruments[static_cast<std::size_t>(entry.samplerIndex)].loadMark, 1u);
    // Two outputs are listed; the system's default is left out of this box.
    EXPECT_EQ(f.box(kOutputBox)->count(), 2) << "the outputs but the system's default";
    f.choose(kOutputBox, "hw:CARD=Test,DEV=0");
    EXPECT_EQ(entry.OutDevSampler, "hw:CARD=Test,DEV=0");

    f.tabs()->setCurrentIndex(2);
    EXPECT_TRUE(f.box(kEffectBox)->isVisible());
    // Choosing an effect stores its name, sets ReverbType to 0 and keeps its three float
    // parameters as bytes in reverbData.
    f.choose(kEffectBox, testing::kGainName);
    EXPECT_EQ(entry.Reverb, testing::kGainName);
    EXPECT_EQ(entry.ReverbType, 0);
    EXPECT_EQ(entry.reverbData.size(), 3 * sizeof(float)) << "the effect's three parameters are kept";
    auto* programs = f.find<QTreeWidget>(kEffectPrograms);
    ASSERT_EQ(programs->topLevelItemCount(), 2);
    EXPECT_EQ(programs->topLevelItem(1)->text(0), "Second");
    // Picking the second program in the tree sets ReverbType to its index, 1.
    programs->setCurrentItem(programs->topLevelItem(1));
    EXPECT_EQ(entry.ReverbType, 1);
    auto* panel = f.find<QScrollArea>(kEffectPanel);
    ASSERT_TRUE(panel->isVisible()) << "the effect's parameters are shown";
    // Sliders and value labels in the panel are named param and paramValue with the parameter's
    // index appended.
    auto* gain = panel->widget()->findChild<QSlider*>("param0");
    ASSERT_NE(gain, nullptr);
    auto* gainValue = panel->widget()->findChild<QLabel*>("paramValue0");
    ASSERT_NE(gainValue, nullptr);
    EXPECT_EQ(gainValue->text(), "25 %") << "the value and its unit as the plug-in shows them";
    EXPECT_EQ(panel->widget()->findChild<QLabel*>("paramValue1")->text(), "50") << "a value without a unit";
    // Slider value 800 reaches the effect as 0.8 in the catalog's captured values, and the label
    // follows as 80 %.
    gain->setValue(800);
    EXPECT_FLOAT_EQ(f.devices->catalog->CaptureEffectParams(f.devices->catalog->FindEffect(testing::kGainName)).values.at(0), 0.8f);
    EXPECT_EQ(gainValue->text(), "80 %") << "the shown value follows the slider";

    // Every choice made above is read back from the saved file, with reverbData compared byte for
    // byte.
    Project reopened(Neighbours{&f.pipeline, f.services.get(), &f.shell, &f.pages});
    ASSERT_NO_FATAL_FAILURE(f.saveAndReopen(reopened));
    const ProjectEntry& r = reopened.entries[0];
    EXPECT_EQ(r.MWConversionMethod, 1);
    EXPECT_EQ(r.SamplePlayer, testing::kToneName);
    EXPECT_EQ(r.OutDevSampler, "hw:CARD=Test,DEV=0");
    EXPECT_EQ(r.Reverb, testing::kGainName);
    EXPECT_EQ(r.ReverbType, 1);
    EXPECT_EQ(r.reverbData, entry.reverbData);
}

TEST(SoundConfigPage, AnInstrumentsSettingsShowInItsWindowAndComeBackWithTheProject) {
    PwcFixture f;
    f.addSamplerEntry(testing::kToneName);
    f.open();
    // The tone instrument's settings are shown in a scroll area named SamplePlayerWindow.
    auto* window = f.window->findChild<QScrollArea*>("SamplePlayerWindow");
    ASSERT_NE(window, nullptr) << "the tone instrument has pages";
    EXPECT_TRUE(window->isVisible());
    auto* gain = window->widget()->findChild<QSlider*>("setting0");
    ASSERT_NE(gain, nullptr);
    // The setting slider maps the control's range onto 0 to 1000: the default 1 of 0 to 2 is 500,
    // and the 250 set below is 0.5.
    EXPECT_EQ(gain->value(), 500) << "its default 1 of 0 to 2";
    f.project.saved = 1;
    gain->setValue(250);
    ASSERT_NE(f.player->instrument(), nullptr);
    EXPECT_FLOAT_EQ(f.player->instrument()->Control("gain").value_or(-1.0f), 0.5f);
    EXPECT_EQ(f.project.saved, 0);

    Project reopened(Neighbours{&f.pipeline, f.services.get(), &f.shell, &f.pages});
    ASSERT_NO_FATAL_FAILURE(f.saveAndReopen(reopened));
    const ProjectEntry& r = reopened.entries[0];
    EXPECT_EQ(r.samplerSetupName, testing::kToneName) << "kept for that instrument only";
    EXPECT_EQ(r.samplerSetupType, 0);
    ASSERT_FALSE(r.samplerSetup.empty());
    // The gain is set to 1 before the saved setup is loaded, so reading 0.5 afterwards proves that
    // the setup from the file restored it.
    f.player->instrument()->SetControl("gain", 1.0f);
    EXPECT_EQ(f.player->LoadSamplerSetup(samplerSetupFromEntry(r), f.instrument(testing::kToneName)), 0);
    EXPECT_FLOAT_EQ(f.player->instrument()->Control("gain").value_or(-1.0f), 0.5f);

    // On the synthesizer tab the instrument window is hidden.
    f.tabs()->setCurrentIndex(0);
    EXPECT_FALSE(window->isVisible()) << "the synthesizer has no window";
}

TEST(SoundConfigPage, LeavingTheEffectTabReturnsToTheFilesMethod) {
    struct Case {
        int method;
        int clicked;
        int lands;
    };
    // Each case gives the file's method, the tab clicked after the effect tab, and the tab the
    // page lands on. The page always lands on the file's method tab, so {1,0,1} refuses tab 0 and
    // {0,1,0} refuses tab 1.
    for (const Case c : {Case{1, 0, 1}, Case{0, 1, 0}, Case{1, 1, 1}}) {
        PwcFixture f;
        ProjectEntry& entry = f.addSamplerEntry(testing::kToneName);
        entry.MWConversionMethod = c.method;
        f.open();
        f.tabs()->setCurrentIndex(2);
        f.tabs()->setCurrentIndex(c.clicked);
        EXPECT_EQ(f.tabs()->currentIndex(), c.lands) << c.method << " " << c.clicked;
        EXPECT_EQ(entry.MWConversionMethod, c.method) << "leaving the effect tab changes no method";
    }
}

TEST(SoundConfigPage, AnInstrumentAnotherFileUsesGivesThisFileItsOwnCopy) {
    PwcFixture f;
    f.addEntry();
    f.addEntry();
    f.open();
    // The catalog size before any choice; a copy for the second file is expected at this index.
    const std::size_t listed = f.devices->catalog->instruments.size();
    f.tabs()->setCurrentIndex(1);
    f.choose(kInstrumentBox, testing::kSynthName);
    const int first = f.project.entries[0].samplerIndex;
    EXPECT_EQ(first, f.instrument(testing::kSynthName));

    // Switching to entry 1 needs both currentEntry and the part notification so the page reloads
    // for it.
    f.project.currentEntry = 1;
    stpNotifyPartChanged(f.page(), 1);
    f.tabs()->setCurrentIndex(1);
    f.choose(kInstrumentBox, testing::kSynthName);
    const ProjectEntry& second = f.project.entries[1];
    // Entry 0 already holds the synth, so entry 1 gets a new catalog entry at index listed, marked
    // userAdded and given a host slot of its own.
    ASSERT_EQ(f.devices->catalog->instruments.size(), listed + 1) << "a copy of the instrument";
    EXPECT_EQ(second.samplerIndex, static_cast<int>(listed));
    EXPECT_EQ(second.SamplePlayer, testing::kSynthName);
    const PlugInEntry& copy = f.devices->catalog->instruments.back();
    EXPECT_EQ(copy.userAdded, 1u);
    EXPECT_GE(copy.hostSlot, 0) << "the copy is an instance of its own";
    EXPECT_EQ(f.project.entries[0].samplerIndex, first) << "the first file keeps its instance";
    EXPECT_EQ(f.box(kInstrumentBox)->currentText().toStdString(), testing::kSynthName);

    // Choosing it again finds the file's own copy free: no third instance.
    f.choose(kInstrumentBox, testing::kToneName);
    f.choose(kInstrumentBox, testing::kSynthName);
    // Back on the synth, the copy already belongs to this file and is reused, so the catalog stays
    // at listed + 1.
    EXPECT_EQ(f.devices->catalog->instruments.size(), listed + 1);
}

TEST(SoundConfigPage, TheSoundTreeListsEachSoundOnceAndKeepsTheLibrarysAssignment) {
    PwcFixture f;
    ProjectEntry& entry = f.addSamplerEntry(kSampleLibraryName);
    // The tree is built from the converted MIDI file, so that file is written before open.
    f.writeConvertedMidi(entry);
    f.open();
    auto* tree = f.find<QTreeWidget>(kSoundTree);
    ASSERT_TRUE(tree->isVisible()) << "the sample library shows its sounds";
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 3) << "program 0 on three tracks is one sound";
    EXPECT_EQ(root->child(0)->text(0), "Acoustic Grand Piano");
    EXPECT_EQ(root->child(1)->text(0), "Violin");
    // The third sound is drum key 38, named as the converter names that key.
    EXPECT_EQ(root->child(2)->text(0).toStdString(), cnvPercussionKeyName(38));
    EXPECT_EQ(tree->currentItem(), root->child(0)) << "the first sound is chosen";

    // Selecting the Violin item enables the library's instrument box.
    tree->setCurrentItem(root->child(1));
    // The value label shows the instrument that the table gives program 40.
    EXPECT_EQ(f.find<QLabel>(kValue)->text(), "Violine, normal") << "the table's instrument of program 40";
    auto* instruments = f.box(kLibInstrumentBox);
    EXPECT_TRUE(instruments->isEnabled());
    const int viola = f.devices->catalog->vstHost->instrumentTable.FindInstrument("Viola");
    ASSERT_GE(viola, 0);
    // audFindComboItemData finds the item whose data is Viola's index. Choosing it stores an
    // assignment for program 40 with program 0, renames the tree item and updates the library's
    // program map at once.
    instruments->setCurrentIndex(qvp3ui::audFindComboItemData(*instruments, viola));
    EXPECT_EQ(audQvoAssignment(entry, 40).instrument, viola);
    EXPECT_EQ(audQvoAssignment(entry, 40).program, 0);
    EXPECT_EQ(root->child(1)->text(0), "Viola, normal");
    EXPECT_EQ(f.devices->catalog->vstHost->instrumentTable.programMap()[40].instrument, viola)
        << "the library plays the file as assigned";
    EXPECT_EQ(audQvoAssignment(entry, 0).instrument, -1) << "the other sounds keep the table's choice";

    // The root item is no sound, so both library boxes are disabled.
    tree->setCurrentItem(root);
    EXPECT_FALSE(instruments->isEnabled()) << "the root is no sound";
    EXPECT_FALSE(f.box(kLibProgramBox)->isEnabled());

    Project reopened(Neighbours{&f.pipeline, f.services.get(), &f.shell, &f.pages});
    ASSERT_NO_FATAL_FAILURE(f.saveAndReopen(reopened));
    // The assignment and the chosen library both come back from the saved file.
    EXPECT_EQ(audQvoAssignment(reopened.entries[0], 40).instrument, viola);
    EXPECT_EQ(reopened.entries[0].SamplePlayer, kSampleLibraryName);
}

// The instrument chosen on the page for a percussion sound is the one its
// track plays: Play gives the drum track's instance that instrument's VST
// program (the library stand-in plays odd programs at half level).
TEST(SoundConfigPage, APercussionSoundPlaysOnTheInstrumentChosenForIt) {
    PwcFixture f;
    ProjectEntry& entry = f.addSamplerEntry(kSampleLibraryName);
    // Output "null" is ALSA's null device, so Play needs no sound card; the test skips if even
    // that does not play.
    entry.OutDevSampler = "null";
    f.writeConvertedMidi(entry);
    f.open();
    CMyVSTHost& host = *f.devices->catalog->vstHost;
    const CQvoInstrumentTable& table = host.instrumentTable;
    auto* tree = f.find<QTreeWidget>(kSoundTree);
    // Child 2 of the root is the drum key sound.
    QTreeWidgetItem* drum = tree->topLevelItem(0)->child(2);
    // The drum item's data is the percussion base plus the written key 38, the number that
    // assignments use for percussion sounds.
    ASSERT_EQ(drum->data(0, kSoundRole).toInt(), kQvoPercussionBase + 38);
    tree->setCurrentItem(drum);
    const QvoInstrument* proposed = table.GetInstrument(table.MapProgram(kQvoPercussionBase + 38));
    ASSERT_NE(proposed, nullptr);
    int chosen = -1;
    // Looks for an instrument whose VST program differs in parity from the one the table proposes
    // for key 38. The loop never stops early, so the last match in the list is chosen: if the
    // proposal's program is even, chosen is the last listed instrument with an odd program.
    for (const QvoListItem& item : table.FillInstrumentList()) {
        const QvoInstrument* inst = table.GetInstrument(item.index);
        if (inst->vstProgram >= 0 && (inst->vstProgram & 1) != (proposed->vstProgram & 1)) chosen = item.index;
    }
    ASSERT_GE(chosen, 0) << "the table's drums all play on programs of one kind";
    auto* instruments = f.box(kLibInstrumentBox);
    instruments->setCurrentIndex(qvp3ui::audFindComboItemData(*instruments, chosen));

    StepPage& page = f.page();
    page.onCommand(page, kCmdToggle, nullptr, 0);
    if (!f.player->playing()) GTEST_SKIP() << "ALSA's null device: " << f.player->Message();
    // Six tracks: the drum key track is index 5, and it must carry the instrument chosen on the
    // page.
    ASSERT_EQ(host.trackInfo.size(), 6u);
    EXPECT_EQ(host.trackInfo[5].instrument, chosen);
    CEffect* instance = host.GetEffect(host.trackInfo[5].slot);
    ASSERT_NE(instance, nullptr) << "the drum track has its own instance";
    // The instance reports the parity of the chosen instrument's program, which differs from the
    // proposal's, so a match shows that the page's choice was used.
    EXPECT_EQ(instance->GetProgram(), table.GetInstrument(chosen)->vstProgram & 1);
    // A second toggle stops playback.
    page.onCommand(page, kCmdToggle, nullptr, 0);
}

// The credits name the synthesizer's version as the program that runs
// tells it; a program that is missing, or tells none, leaves the name alone.
TEST(SoundConfigPage, TheCreditsNameTheVersionTheSynthesizerTells) {
    platform::testing::TempFolder folder;
    // Writes a shell script that prints the given text and grants the owner read, write and
    // execute so it can run as the synthesizer.
    const auto script = [&folder](const char* name, const char* output) {
        const std::filesystem::path path = folder.path() / name;
        std::ofstream(path) << "#!/bin/sh\necho '" << output << "'\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    const struct {
        const char* how;
        std::filesystem::path program;
        const char* title;
    } cases[] = {
        {"a version", script("synth", "TiMidity++ version 9.8.7"), "TiMidity++ 9.8.7"},
        {"no version", script("quiet", "usage: timidity [options] file"), "TiMidity++"},
        {"missing", folder.path() / "not there", "TiMidity++"},
    };
    // Each case opens a fresh page with host.synthProgram pointed at that program; the missing
    // path is never created.
    for (const auto& c : cases) {
        using namespace pwc;
        PwcFixture f;
        f.host.synthProgram = c.program;
        f.addEntry();
        f.open();
        // The title label is control 105 inside the credits widget.
        auto* title = f.window->findChild<QWidget*>(kCreditsName)->findChild<QLabel*>(qvp3ui::controlName(105));
        ASSERT_NE(title, nullptr) << c.how;
        // The program answers in its own time; the page does not wait for it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // pwcKnownSynthVersion has a value once the answer for that program is in, even when no
        // version was found; processing events for up to 10 s lets the page update the title.
        while (!pwcKnownSynthVersion(c.program) && std::chrono::steady_clock::now() < until) {
            qvp3ui::testing::processEventsFor(10);
        }
        EXPECT_TRUE(pwcKnownSynthVersion(c.program).has_value()) << c.how;
        EXPECT_EQ(title->text().toStdString(), c.title) << c.how;
    }
    const struct {
        const char* output;
        const char* version;
    } outputs[] = {
        {"TiMidity++ version 2.14.0\n\nCopyright (C) 1999-2018 Masanao Izumo", "2.14.0"},
        {"/etc/timidity/x.cfg: No such file or directory\nTiMidity++ version 2.13.2\n", "2.13.2"},
        {"TiMidity++ version current", ""},
        {"", ""},
    };
    // The version is taken after the word "version" even when other lines come first; the word
    // "current" and empty output both give an empty string.
    for (const auto& o : outputs) EXPECT_EQ(pwc::pwcParseSynthVersion(o.output), o.version) << o.output;
}

// The converted file's track 5 is the key track of a drum staff whose
// percussion record plays key 38 on key 40; four staves of one voice take
// tracks 1 to 4. Opens the page on it; the sound tree's root.
QTreeWidgetItem* openOnADrumStaff(PwcFixture& f) {
    // Five staves of one voice each are set after the converted file is written, with the drum
    // record on the fifth.
    ProjectEntry& entry = f.addSamplerEntry(kSampleLibraryName);
    f.writeConvertedMidi(entry);
    scorecore::CMidiInstr melodic;
    scorecore::CMidiInstr snare;
    // The snare record is named for key 38 but plays key 40, and the tree must follow the played
    // key.
    snare.InstrumentId = cnvPercussionKeyName(38);
    snare.PercNote = 40;
    entry.voiceCounts = {1, 1, 1, 1, 1};
    entry.instruments = {{melodic}, {melodic}, {melodic}, {melodic}, {snare}};
    entry.voices.resize(5);
    f.open();
    return f.find<QTreeWidget>(kSoundTree)->topLevelItem(0);
}

// The tree lists a drum staff's key track by the sound its record plays.
TEST(SoundConfigPage, ADrumStaffsKeyTrackIsListedByTheKeyItsRecordPlays) {
    PwcFixture f;
    QTreeWidgetItem* root = openOnADrumStaff(f);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 3);
    // The item is named and numbered by key 40, the record's PercNote, not by the written 38.
    EXPECT_EQ(root->child(2)->text(0).toStdString(), cnvPercussionKeyName(40));
    EXPECT_EQ(root->child(2)->data(0, kSoundRole).toInt(), kQvoPercussionBase + 40) << "the sound the assignment keeps";
}

// In German the drum rows read as a German musician names the drums.
TEST(SoundConfigPage, DrumRowsAreNamedInTheUsersLanguage) {
    PwcFixture f;
    // Loads the German strings from the source tree's lang folder before the page opens, so the
    // tree's names come from them.
    std::ifstream in(testing::sourceRoot() / "lang" / "str_de.lang");
    std::stringstream german;
    german << in.rdbuf();
    f.language = qvp3ui::LanguageModule::fromText(german.str());
    QTreeWidgetItem* root = openOnADrumStaff(f);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 3);
    EXPECT_EQ(root->child(2)->text(0).toStdString(), "Elektrische Snare");
}

TEST(SoundConfigPage, AProfileGivesAnotherEntryTheSameSoundConfiguration) {
    PwcFixture f;
    f.addEntry();
    f.addEntry();
    f.open();
    f.tabs()->setCurrentIndex(1);
    f.choose(kInstrumentBox, testing::kToneName);
    // The silent output is picked by its shown name, while the entry keeps "null".
    f.choose(kOutputBox, kSilentOutput);
    // copyByProfile(1) carries the method, instrument and output to entry 1, while the page keeps
    // showing entry 0's choices.
    f.copyByProfile(1);
    const ProjectEntry& b = f.project.entries[1];
    EXPECT_EQ(b.MWConversionMethod, 1);
    EXPECT_EQ(b.SamplePlayer, testing::kToneName);
    EXPECT_EQ(b.OutDevSampler, "null");
    EXPECT_EQ(f.tabs()->currentIndex(), 1);
    EXPECT_EQ(f.box(kInstrumentBox)->currentText().toStdString(), testing::kToneName);
    EXPECT_EQ(f.box(kOutputBox)->currentText().toStdString(), kSilentOutput) << "shown by its name, kept as \"null\"";
}

// The tone instrument plays into ALSA's null device, paced as a card would be;
// the page's choices wait, the instrument's own settings do not.
TEST(SoundConfigPage, PlayingThroughTheSamplePlayerLocksThePageUntilItEnds) {
    PwcFixture f;
    // playToneEntry starts playback; the test skips when ALSA's null device does not play.
    ProjectEntry& entry = f.playToneEntry();
    StepPage& page = f.page();
    if (!f.player->playing()) GTEST_SKIP() << "ALSA's null device: " << f.player->Message();
    EXPECT_EQ(entry.entryState, kEntryPlaying);
    // The toggle action is found by object name "40073"; its text reads Stop while playing.
    auto* toggle = f.window->findChild<QAction*>("40073");
    EXPECT_EQ(toggle->text(), "Stop");
    EXPECT_FALSE(f.host.fileListsEnabled);
    EXPECT_FALSE(f.box(kInstrumentBox)->isEnabled());
    // The synthesizer tab is refused while the sample player plays: the tab stays at 1 and the
    // method is unchanged.
    f.tabs()->setCurrentIndex(0);
    EXPECT_EQ(f.tabs()->currentIndex(), 1) << "no software synthesizer while the sample player plays";
    EXPECT_EQ(entry.MWConversionMethod, 1);
    // The instrument's own settings stay at hand while it plays.
    auto* gain = f.window->findChild<QScrollArea*>("SamplePlayerWindow")->widget()->findChild<QSlider*>("setting0");
    ASSERT_NE(gain, nullptr);
    EXPECT_TRUE(gain->isEnabled());
    // On the setting slider, 250 is 0.5 of the 0 to 2 gain, applied while playing.
    gain->setValue(250);
    EXPECT_FLOAT_EQ(f.player->instrument()->Control("gain").value_or(-1.0f), 0.5f);
    qvp3ui::testing::saveScreenshot(*f.window, "page_PWC_playing");

    // Stopping restores Play, the idle state, the file lists and the instrument box.
    page.onCommand(page, kCmdToggle, nullptr, 0);
    EXPECT_FALSE(f.player->playing());
    EXPECT_EQ(entry.entryState, kEntryIdle);
    EXPECT_EQ(toggle->text(), "Play");
    EXPECT_TRUE(f.host.fileListsEnabled);
    EXPECT_TRUE(f.box(kInstrumentBox)->isEnabled());
}

// Stop on the page in the middle of a long drum note that the sample library
// plays on its instrument's key (not the written one): the instrument falls
// silent, whether the output plays on after the Stop or stops at once.
TEST(SoundConfigPage, StopOnThePageSilencesADrumNotePlayedOnItsInstrumentsKey) {
    for (const bool blocksAfterStop : {true, false}) {
        SCOPED_TRACE(blocksAfterStop ? "the output plays on after the Stop" : "the output stops at once");
        PwcFixture f;
        CMyVSTHost& host = *f.devices->catalog->vstHost;
        const CQvoInstrumentTable& table = host.instrumentTable;
        int other = -1;
        // Finds the first instrument with a VST program whose first range starts at a low key
        // other than 38, so the drum note sounds on a key other than the written one.
        for (int i = 0; i < static_cast<int>(table.instrumentCount()) && other < 0; ++i) {
            const QvoInstrument* inst = table.GetInstrument(i);
            if (inst != nullptr && inst->vstProgram >= 0 && !inst->programs.empty() && inst->programs[0].lowKey >= 0 &&
                inst->programs[0].lowKey != 38) {
                other = i;
            }
        }
        ASSERT_GE(other, 0) << "the table has no instrument on another key";
        ProjectEntry& entry = f.addSamplerEntry(kSampleLibraryName);
        entry.OutDevSampler = "null";
        // Assigns percussion key 38 to that instrument with program 0.
        audSetQvoAssignment(entry, kQvoPercussionBase + 38, {static_cast<std::int16_t>(other), 0});
        // A conductor track, then key 38 on channel 10 held for 20 s.
        const std::vector<std::uint8_t> bytes = {
            'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0,
            'M', 'T', 'r', 'k', 0, 0, 0, 11, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00,
            'M', 'T', 'r', 'k', 0, 0, 0, 14, 0x00, 0x99, 38, 100, 0x81, 0x96, 0x00, 0x89, 38, 0, 0x00, 0xFF, 0x2F, 0x00};
        // The page plays this file as the entry's converted MIDI.
        entry.convertedMidiPath = f.folder.path() / "drum_qvpcnv.mid";
        platform::writeFileAtomically(entry.convertedMidiPath,
                                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        f.open();
        StepPage& page = f.page();
        page.onCommand(page, kCmdToggle, nullptr, 0);
        if (!f.player->playing()) GTEST_SKIP() << "ALSA's null device: " << f.player->Message();
        // Two tracks, the conductor and the drum track; the drum track must have a host slot.
        ASSERT_EQ(host.trackInfo.size(), 2u);
        const int slot = host.trackInfo[1].slot;
        ASSERT_GE(slot, 0) << "the drum track has its own instance";
        // Waits up to 10 s, 1 ms at a time, for the host worker to accept at least more further
        // blocks, and returns whether it did.
        const auto blocks = [&host](std::uint64_t more) {
            const std::uint64_t from = host.worker.accepted();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (host.worker.accepted() < from + more && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return host.worker.accepted() >= from + more;
        };
        // Three blocks before Stop make sure the note has started rendering.
        ASSERT_TRUE(blocks(3)) << "the device asks for blocks";
        page.onCommand(page, kCmdToggle, nullptr, 0);
        EXPECT_FALSE(f.player->playing());
        // In the first case the output keeps asking for blocks after Stop; in the second it is
        // left at once.
        if (blocksAfterStop) { ASSERT_TRUE(blocks(3)); }
        // As the program does when it lets the output go; the instance is then asked while nothing renders.
        host.StopOutput();
        // Asks the drum instance, through a vendor-specific query, which key still sounds; -1
        // means none.
        const auto sounding = host.GetEffect(slot)->EffDispatch(vst::effVendorSpecific, vst::fourCharCode('k', 'e', 'y', 's'));
        EXPECT_EQ(sounding, -1) << "the drum instance still sounds key " << sounding;
    }
}

// Stop with an LV2 instrument that keeps sounding and cannot be made anew
// (our tone, told so by its environment): the user reads why, and the next
// Play chooses the instrument again and plays.
TEST(SoundConfigPage, AnInstrumentThatCannotBeSilencedAtStopIsNamedAndChosenAgainAtPlay) {
    // Lives for the whole test so the tone instrument can be told to refuse being made anew.
    const testing::HoldingLv2Instruments holding;
    PwcFixture f;
    std::vector<std::string> told;
    // Records each message box's text and answers OK, so no box waits for a user.
    qvp3ui::setBoxResponder([&told](const qvp3ui::BoxRequest& box) {
        told.push_back(box.text);
        return kIdOk;
    });
    f.playToneEntry();
    StepPage& page = f.page();
    if (!f.player->playing()) GTEST_SKIP() << "ALSA's null device: " << f.player->Message();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to 10 s until playback has moved, so notes are sounding at Stop.
    while (f.player->position() <= 0.0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(f.player->position(), 0.0) << "the notes started";
    // From here the instrument refuses to be remade, so Stop cannot silence it: one box shows the
    // player's message, and the player is no longer ready.
    testing::HoldingLv2Instruments::refuse(true);
    page.onCommand(page, kCmdToggle, nullptr, 0);
    EXPECT_FALSE(f.player->playing());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], f.player->Message());
    EXPECT_FALSE(f.player->ready());

    // With the refusal lifted, Play chooses the instrument again and plays without another box;
    // the last toggle stops it.
    testing::HoldingLv2Instruments::refuse(false);
    page.onCommand(page, kCmdToggle, nullptr, 0);
    EXPECT_TRUE(f.player->playing()) << f.player->Message();
    EXPECT_EQ(told.size(), 1u);
    page.onCommand(page, kCmdToggle, nullptr, 0);
}

TEST(SoundConfigPage, AVstInstrumentWhoseOutputDoesNotOpenSaysSoAndLeavesThePageFree) {
    PwcFixture f;
    ProjectEntry& entry = f.addSamplerEntry(testing::kSynthName);
    // A test card output that does not open when the VST synth plays.
    entry.OutDevSampler = "hw:CARD=Test,DEV=0";
    f.writeConvertedMidi(entry);
    f.open();
    StepPage& page = f.page();
    page.onCommand(page, kCmdToggle, nullptr, 0);
    // Playback fails: exactly one box names the output, and the entry, the file lists and the
    // instrument box are left free.
    EXPECT_FALSE(f.player->playing());
    ASSERT_EQ(f.shell.boxes.size(), 1u) << "the user is told why";
    EXPECT_EQ(f.shell.boxes[0].second, "S60420") << "the output that did not open";
    EXPECT_EQ(entry.entryState, kEntryIdle);
    EXPECT_TRUE(f.host.fileListsEnabled);
    EXPECT_TRUE(f.box(kInstrumentBox)->isEnabled());
}

TEST(SoundConfigPage, EffectPlugInsAreAddedAndRemoved) {
    PwcFixture f;
    ProjectEntry& entry = f.addSamplerEntry(testing::kToneName);
    f.open();
    f.tabs()->setCurrentIndex(2);
    StepPage& page = f.page();
    const std::size_t before = f.devices->catalog->effects.size();

    // A copy of the test gain plug-in under another file name; the effect is named after the
    // file's stem, "hall".
    const auto added = f.folder.path() / "hall.so";
    std::filesystem::copy_file(std::filesystem::path(QVP3_TEST_PLUGIN_DIR) / "gain.so", added);
    f.host.effectFile = added;
    // Command 40078 adds the file in host.effectFile as an effect and makes it the entry's effect.
    // It also stores the file's path under [EFF]hall and the new count under EffectsNumber.
    page.onCommand(page, 40078, nullptr, 0);
    ASSERT_EQ(f.devices->catalog->effects.size(), before + 1);
    EXPECT_EQ(entry.Reverb, "hall") << "the new effect is the file's";
    EXPECT_EQ(f.box(kEffectBox)->currentText(), "hall");
    EXPECT_EQ(f.store.openKey(platform::Hive::User, platform::kProgramSettingsKey).readString("[EFF]hall"),
              added.string())
        << "kept for the next start";
    const auto storedCount = [&f] {
        return f.store.openKey(platform::Hive::User, platform::kProgramSettingsKey).readString("EffectsNumber");
    };
    EXPECT_EQ(storedCount(), std::to_string(before + 1)) << "the count of effects is kept with them";

    // A file that is not a plug-in is refused with warning 60240, and the count stays the same.
    const auto broken = f.folder.path() / "broken.so";
    platform::writeFileAtomically(broken, "not a plug-in");
    f.host.effectFile = broken;
    page.onCommand(page, 40078, nullptr, 0);
    EXPECT_EQ(f.devices->catalog->effects.size(), before + 1) << "a file that does not load is not kept";
    EXPECT_EQ(f.warnings.back(), 60240);

    // From here boxes are answered Yes when they carry a check key and OK otherwise, and each
    // string id is kept in warnings.
    qvp3ui::setBoxResponder([&f](const qvp3ui::BoxRequest& request) {
        f.warnings.push_back(request.stringId);
        return request.checkKey.empty() ? kIdOk : kIdYes;
    });
    f.box(kEffectBox)->setCurrentIndex(0);  // none
    // Command 40079 removes the shown effect; with none chosen it warns 313 and removes nothing.
    page.onCommand(page, 40079, nullptr, 0);
    EXPECT_EQ(f.warnings.back(), 313) << "nothing chosen to remove";
    f.choose(kEffectBox, "hall");
    // Removing hall drops it from the catalog and lowers the stored count back to before.
    page.onCommand(page, 40079, nullptr, 0);
    EXPECT_EQ(f.devices->catalog->FindEffect("hall"), -1);
    EXPECT_EQ(f.devices->catalog->effects.size(), before);
    EXPECT_EQ(storedCount(), std::to_string(before));

    // Without the reverb beside the program the first effect listed is one
    // the user added: it goes as the others do.
    ASSERT_EQ(f.devices->catalog->FindEffect(testing::kGainName), 0);
    f.choose(kEffectBox, testing::kGainName);
    f.warnings.clear();
    // The gain effect at index 0 is removed like any other: no 313, and its stored path entry is
    // gone.
    page.onCommand(page, 40079, nullptr, 0);
    EXPECT_TRUE(f.warnings.empty() || f.warnings.back() != 313) << "refused as if it were the reverb";
    EXPECT_EQ(f.devices->catalog->FindEffect(testing::kGainName), -1);
    EXPECT_FALSE(f.store.openKey(platform::Hive::User, platform::kProgramSettingsKey)
                     .readString(std::string("[EFF]") + testing::kGainName)
                     .has_value());
}

// An effect with an editor of its own shows it in the panel, sized as the
// plug-in asks, keeps it running with idle calls, and closes it when another
// effect is chosen.
TEST(SoundConfigPage, AnEffectsOwnEditorIsShownKeptRunningAndClosed) {
    PwcFixture f;
    f.addSamplerEntry(testing::kToneName);
    f.open();
    f.tabs()->setCurrentIndex(2);
    StepPage& page = f.page();
    // The editor plug-in is added under the name studio, and the page shows it in the panel once
    // added.
    const auto file = f.folder.path() / "studio.so";
    std::filesystem::copy_file(std::filesystem::path(QVP3_TEST_PLUGIN_DIR) / "editor.so", file);
    f.host.effectFile = file;
    page.onCommand(page, 40078, nullptr, 0);
    const int index = f.devices->catalog->FindEffect("studio");
    ASSERT_GE(index, 0);
    CEffect* effect = f.devices->catalog->EffectOf(index);
    ASSERT_NE(effect, nullptr);
    // Vendor-specific queries that the test plug-in answers with its own state, each named by four
    // characters.
    const auto ask = [effect](char a, char b, char c, char d) {
        return effect->EffDispatch(vst::effVendorSpecific, vst::fourCharCode(a, b, c, d));
    };

    auto* panel = f.find<QScrollArea>(kEffectPanel);
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(ask('e', 'd', 'i', 't'), 1) << "the editor is open in a window of the panel";
    EXPECT_EQ(panel->widget()->size(), QSize(400, 150)) << "the size the plug-in asks for";
    EXPECT_EQ(panel->widget()->findChild<QSlider*>("param0"), nullptr) << "no sliders beside the plug-in's own editor";
    // Both idle counters must rise, one for the editor window and one for the plug-in that asked
    // for it, while events are processed for up to 10 s.
    const auto idled = [&] { return ask('e', 'i', 'd', 'l') > 0 && ask('i', 'd', 'l', 'e') > 0; };
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !idled() && std::chrono::steady_clock::now() < end;) {
        qvp3ui::testing::processEventsFor(20);
    }
    EXPECT_TRUE(idled()) << "the editor and the plug-in that asked for it get idle calls";

    // Choosing gain closes the editor and brings the parameter sliders back.
    f.choose(kEffectBox, testing::kGainName);
    EXPECT_EQ(ask('e', 'd', 'i', 't'), 0) << "closed when another effect is shown";
    EXPECT_NE(panel->widget()->findChild<QSlider*>("param0"), nullptr);
}

TEST(SoundConfigPage, Screenshots) {
    PwcFixture f;
    ProjectEntry& entry = f.addEntry();
    testing::giveStepHeader(f.page());
    f.open();
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*f.window, "page_PWC_synthesizer").empty());
    f.tabs()->setCurrentIndex(1);
    f.choose(kInstrumentBox, testing::kToneName);
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*f.window, "page_PWC_sampler").empty());
    f.tabs()->setCurrentIndex(2);
    f.choose(kEffectBox, testing::kGainName);
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*f.window, "page_PWC_effect").empty());
    f.tabs()->setCurrentIndex(1);
    // The sample library's sound tree needs a converted file, so it is written before the library
    // is chosen.
    f.writeConvertedMidi(entry);
    f.choose(kInstrumentBox, kSampleLibraryName);
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*f.window, "page_PWC_sample_library").empty());
}

}  // namespace
}  // namespace qvp3
