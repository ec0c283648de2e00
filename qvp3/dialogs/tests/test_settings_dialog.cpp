// The settings dialog's general page and the fixed order of OK: what OK
// stores in the program's fields, the catalogue and the settings store, and
// that Cancel stores nothing anywhere.
#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <csignal>
#include <fstream>
#include <sys/resource.h>

#include "qvp3_dialogs/output_page.h"
#include "qvp3_dialogs/plugin_page.h"
#include "settings_fixture.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;

// Each test starts with two catalogued instruments: the test synth added with the flag false, and
// a file under the temporary folder, which the test does not create, added with true.
class SettingsDialogTest : public testing::SettingsTest {
protected:
    fs::path synth;
    void SetUp() override {
        SettingsTest::SetUp();
        synth = fs::path(QVP3_TEST_PLUGIN_DIR) / "synth.so";
        ASSERT_EQ(catalog().AddInstrument(synth, false, "[VST]qvp3 tests: qvp3 synth"), 0u);
        ASSERT_EQ(catalog().AddInstrument(dir.path() / "gone.so", true, "[VST]Maker: Gone"), 0u);
    }
    // Setting the index from code does not emit activated in Qt, so the signal is emitted by hand
    // to reach the dialog's handler for a user's choice.
    static void chooseEditor(SettingsDialog& dialog, int index) {
        auto* combo = control<QComboBox>(dialog, 1022);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
};

TEST_F(SettingsDialogTest, OkStoresTheGeneralPageAndTheCatalogueValues) {
    // With the sample-library option on from the start, OK must answer 1, not kSettingsLoadQvo.
    settings.loadQvoInstruments = true;
    SettingsDialog dialog(context());
    EXPECT_TRUE(control<QCheckBox>(dialog, 1006)->isChecked());
    EXPECT_TRUE(control<QRadioButton>(dialog, 1053)->isChecked());
    // Without a chosen program the list holds four items, so the last one is index 3; with a
    // program it gains one more, giving five items with the no-editor item at index 4.
    EXPECT_EQ(control<QComboBox>(dialog, 1022)->currentIndex(), 3) << "no editor: the last item";
    // After this click 1008 is disabled yet still checked; OK below still stores copySourceFiles
    // and overwriteSourceFiles as false, so a checked but disabled box is not taken.
    click(dialog, 1006);
    EXPECT_FALSE(control(dialog, 1008)->isEnabled());
    EXPECT_TRUE(control<QCheckBox>(dialog, 1008)->isChecked());
    click(dialog, 1055);
    click(dialog, 1);
    EXPECT_EQ(dialog.result(), 1) << "the sample-library instruments stayed on";
    EXPECT_FALSE(settings.copySourceFiles);
    EXPECT_FALSE(settings.overwriteSourceFiles) << "overwriting only while copying";
    EXPECT_EQ(settings.howToStart, 0);
    // Values are read back from the program key; an instrument is stored as its flag, a bar and
    // its path, so the synth added with false reads "0|" and the other "1|".
    const auto values = testing::programValues(store);
    EXPECT_EQ(values.at("HowToStart"), "0");
    EXPECT_EQ(values.at("SampleBlockSize"), "4096");
    EXPECT_EQ(values.at("VSTVolume"), "190");
    EXPECT_EQ(values.at("SamplePlayerNumber"), "2");
    EXPECT_EQ(values.at("[VST]qvp3 tests: qvp3 synth"), "0|" + synth.string());
    EXPECT_EQ(values.at("[VST]Maker: Gone"), "1|" + (dir.path() / "gone.so").string());
    // The outputs were not touched, so no value is written for them.
    EXPECT_EQ(values.count("hw:CARD=One"), 0u) << "outputs unchanged: not stored";
}

TEST_F(SettingsDialogTest, SwitchingTheSampleLibraryOnAsksTheCallerToLoadIt) {
    // When the option was off, turning it on makes OK answer kSettingsLoadQvo, so the caller loads
    // the library; when it was already on, OK answers 1.
    for (const bool before : {false, true}) {
        settings.loadQvoInstruments = before;
        SettingsDialog dialog(context());
        control<QCheckBox>(dialog, 1048)->setChecked(true);
        click(dialog, 1);
        EXPECT_EQ(dialog.result(), before ? 1 : kSettingsLoadQvo);
    }
}

TEST_F(SettingsDialogTest, MidiEditorChoices) {
    const fs::path program = dir.path() / "editor";
    const std::string old = (dir.path() / "old-editor").string();
    // Two small scripts are created, so both paths exist on disk.
    std::ofstream(program) << "#!/bin/sh\n";
    std::ofstream(old) << "#!/bin/sh\n";
    struct Case {
        const char* what;
        std::string before;  // the program chosen before
        int index;           // in the list of "Rondalo 3", "Rondalo 4", the program, choose, none
        // chosen is the file dialog's answer, std::nullopt standing for Cancel; box is the one
        // message box OK must raise, 0 for none; kind and path are what the settings hold
        // afterwards.
        std::optional<fs::path> chosen;
        int box;
        int kind;
        std::string path;
    };
    // For example, choosing index 1 raises box 233, leaves the dialog open and keeps the old
    // program; a previous program whose file is gone, kept at index 2, raises 230 and keeps its
    // path.
    const Case cases[] = {
        {"version 3 installed", old, 0, {}, 0, kMidiEditorRondalo3, "/opt/rondalo/rondal30.exe"},
        {"version 4 missing", old, 1, {}, 233, kMidiEditorProgram, old},
        {"a program chosen", old, 3, program, 0, kMidiEditorProgram, program.string()},
        {"the file dialog cancelled", old, 3, std::nullopt, 0, kMidiEditorProgram, old},
        {"a program that is gone", "/nowhere/editor", 2, {}, 230, kMidiEditorProgram, "/nowhere/editor"},
        {"no editor", old, 4, {}, 0, kMidiEditorNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case: a previous OK changed the settings, and the cleared boxes mean
        // boxIds sees only this case's box.
        boxes.clear();
        settings.midiEditorKind = kMidiEditorProgram;
        settings.midiEditorPath = c.before;
        settings.midiEditorWindowClass = "";
        fileAnswer = c.chosen;
        SettingsDialog dialog(context());
        EXPECT_EQ(control<QComboBox>(dialog, 1022)->count(), 5);
        // The program set before is preselected as the third of the five items.
        EXPECT_EQ(control<QComboBox>(dialog, 1022)->currentIndex(), 2);
        chooseEditor(dialog, c.index);
        click(dialog, 1);
        EXPECT_EQ(boxIds(), c.box == 0 ? std::vector<int>{} : std::vector<int>{c.box});
        EXPECT_EQ(dialog.result(), c.box == 0 ? 1 : 0) << "a refusal keeps the dialog open";
        EXPECT_EQ(settings.midiEditorKind, c.kind);
        EXPECT_EQ(settings.midiEditorPath, c.path);
        // A refused OK leaves the dialog open, so Cancel closes it before the next case builds a
        // new one.
        if (c.box != 0) click(dialog, 2);
    }
}

TEST_F(SettingsDialogTest, CancelChangesNothingInTheFieldsTheCatalogueOrTheStore) {
    // A stored folder value, so the comparison after Cancel also covers it.
    store.createKey(platform::Hive::User, platform::kProgramSettingsKey).writeString("SamplePlayerVSTFolder", dir.path().string());
    settings.midiEditorKind = kMidiEditorProgram;
    settings.midiEditorPath = "/old/editor";
    // The fields, the store's values and the catalogue are all captured before the dialog opens
    // and compared after Cancel.
    const GeneralSettings before = settings;
    const auto values = testing::programValues(store);
    const testing::CatalogueState catalogueBefore = catalogueState();
    SettingsDialog dialog(context());
    click(dialog, 1006);
    click(dialog, 1054);
    click(dialog, 1048);
    chooseEditor(dialog, 0);
    // A refused OK on the way changes nothing either.
    chooseEditor(dialog, 1);
    click(dialog, 1);
    // The same refusal as choosing index 1 in the editor cases.
    EXPECT_EQ(boxIds(), std::vector<int>{233});
    dialog.tabs()->setCurrentIndex(1);
    click(dialog, 1027);
    control<QSlider>(dialog, 1041)->setValue(500);
    control<QComboBox>(dialog, 1039)->setCurrentIndex(0);
    // The folder dialog's answer for the browse button, so that page also has a pending change
    // when Cancel is pressed.
    folderAnswer = dir.path() / "program";
    click(dialog, 1033);
    dialog.tabs()->setCurrentIndex(2);
    click(dialog, 1044);
    click(dialog, 2);
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(settings, before);
    EXPECT_EQ(catalogueState(), catalogueBefore);
    EXPECT_EQ(testing::programValues(store), values);
}

// The reload's progress as the wait window gets it.
struct RecordingProgress : CatalogProgress {
    // Records the begin with its range, each name loaded and the end; done calls are ignored, so
    // the list shows only what the user is told.
    std::vector<std::string> seen;
    void begin(int range) override { seen.push_back("begin " + std::to_string(range)); }
    void loading(const std::string& name) override { seen.push_back(name); }
    void done(int) override {}
    void end() override { seen.push_back("end"); }
};

// One OK must release the sampler once, reload plug-ins once and report the reload through the
// given progress.
TEST_F(SettingsDialogTest, OkAppliesEveryPageInItsOrderAndReloadsMovedInstruments) {
    int reloaded = 0;
    int released = 0;
    RecordingProgress progress;
    SettingsContext c = context();
    c.plugInsReloaded = [&] { ++reloaded; };
    c.releaseSampler = [&] { ++released; };
    c.reloadProgress = &progress;
    SettingsDialog dialog(c);
    dialog.tabs()->setCurrentIndex(1);
    // The synth from the inactive list to the active one, the gone one back.
    control<QListView>(dialog, 1026)->setCurrentIndex(control<QListView>(dialog, 1026)->model()->index(0, 0));
    click(dialog, 1027);
    control<QListView>(dialog, 1029)->setCurrentIndex(control<QListView>(dialog, 1029)->model()->index(0, 0));
    click(dialog, 1028);
    // Slider 75 becomes a volume of 0.75 and is stored as "75"; combo index 0 becomes the block
    // size 2048.
    control<QSlider>(dialog, 1041)->setValue(75);
    control<QComboBox>(dialog, 1039)->setCurrentIndex(0);
    dialog.tabs()->setCurrentIndex(2);
    click(dialog, 1045);  // hw:CARD=One off
    click(dialog, 1044);  // hw:CARD=Two on
    click(dialog, 1);
    ASSERT_EQ(dialog.result(), 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(reloaded, 1);
    // The user sees the reload: each active plug-in named as it loads again.
    EXPECT_EQ(progress.seen, (std::vector<std::string>{"begin " + std::to_string(catalog().instruments.size()),
                                                       catalog().instruments[0].name, "end"}));
    // The flags have swapped: the synth is enabled and got a host slot, and the other is disabled;
    // the stored values swap their leading digit the same way.
    EXPECT_EQ(catalog().instruments[0].enabled, 1u) << "the synth is active and loads";
    EXPECT_GE(catalog().instruments[0].hostSlot, 0);
    EXPECT_EQ(catalog().instruments[1].enabled, 0u);
    EXPECT_EQ(catalog().blockSize, 2048u);
    EXPECT_FLOAT_EQ(catalog().vstVolume, 0.75f);
    EXPECT_FALSE(outputs->IsAudioOutEnabled(1));
    EXPECT_TRUE(outputs->IsAudioOutEnabled(2));
    const auto values = testing::programValues(store);
    EXPECT_EQ(values.at("[VST]qvp3 tests: qvp3 synth"), "1|" + synth.string());
    EXPECT_EQ(values.at("[VST]Maker: Gone"), "0|" + (dir.path() / "gone.so").string());
    EXPECT_EQ(values.at("SampleBlockSize"), "2048");
    EXPECT_EQ(values.at("VSTVolume"), "75");
    // Changed outputs are stored, each as "0" or "1".
    EXPECT_EQ(values.at("hw:CARD=One"), "0");
    EXPECT_EQ(values.at("hw:CARD=Two"), "1");
}

// Every value is saved at once: values that cannot be written are said, and
// the instruments the settings held stay there.
TEST_F(SettingsDialogTest, ValuesThatCannotBeSavedAreToldAndLoseNoInstrument) {
    {
        // A first OK writes every value, including the second instrument's, so it is in the store
        // before that instrument leaves the catalogue.
        SettingsDialog dialog(context());
        click(dialog, 1);
    }
    const auto before = testing::programValues(store);
    ASSERT_EQ(before.count("[VST]Maker: Gone"), 1u);
    // Only the synth is catalogued now, while the store still holds the removed instrument's
    // value.
    ASSERT_EQ(catalog().RemoveInstrument(1), 0u);
    {
        // The current limit is kept so it can be set back right after OK, before anything else
        // writes.
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 16;  // no settings file fits
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        SettingsDialog dialog(context());
        click(dialog, 1);
        setrlimit(RLIMIT_FSIZE, &saved);
    }
    // One box, and the store unchanged: the removed instrument's value is still there.
    EXPECT_EQ(boxIds(), std::vector<int>{kStrPlugInSettingsNotSaved});
    EXPECT_EQ(testing::programValues(store), before);
    {
        // With the limit back, OK saves everything: no new box, and the removed instrument's value
        // goes.
        SettingsDialog dialog(context());
        click(dialog, 1);
    }
    EXPECT_EQ(boxIds().size(), 1u) << "saved this time";
    const auto after = testing::programValues(store);
    EXPECT_EQ(after.count("[VST]Maker: Gone"), 0u) << "a removed instrument's value goes once the others are saved";
    EXPECT_EQ(after.at("[VST]qvp3 tests: qvp3 synth"), "0|" + synth.string());
}

// The block size and the volume are saved with the other values: where
// only they cannot be, the user is told all the same.
TEST_F(SettingsDialogTest, ABlockSizeAndVolumeThatCannotBeSavedAreTold) {
    {
        SettingsDialog dialog(context());
        click(dialog, 1);
    }
    // A first OK stores every value and raises no box.
    ASSERT_TRUE(boxIds().empty());
    platform::SettingsKey key = store.openKey(platform::Hive::User, platform::kProgramSettingsKey);
    // With both values deleted, writing them again must grow the file.
    ASSERT_EQ(key.deleteValue("SampleBlockSize"), platform::SettingsStatus::Ok);
    ASSERT_EQ(key.deleteValue("VSTVolume"), platform::SettingsStatus::Ok);
    const auto before = testing::programValues(store);
    {
        // The values stored already are written again in place; no new one fits.
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit full = saved;
        // The limit is the file's present size: rewriting the stored values in place fits, adding
        // the two deleted ones does not. With SIGXFSZ ignored, a write over the limit fails with
        // an error instead of ending the process.
        full.rlim_cur = fs::file_size(store.hiveFile(platform::Hive::User));
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
        SettingsDialog dialog(context());
        click(dialog, 1);
        // Limit and handler are restored in reverse order of setting.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
    }
    // Only the block size and volume failed, yet the box is shown and the store is left as it was.
    EXPECT_EQ(boxIds(), std::vector<int>{kStrPlugInSettingsNotSaved});
    EXPECT_EQ(testing::programValues(store), before);
}

TEST_F(SettingsDialogTest, HelpFollowsTheTab) {
    SettingsDialog dialog(context());
    // Help on each tab in turn, so the topics come in tab order.
    for (int tab = 0; tab < 3; ++tab) {
        dialog.tabs()->setCurrentIndex(tab);
        click(dialog, 9);
    }
    EXPECT_EQ(helpTopics, (std::vector<std::string>{"einst_allg", "einst_allg_sp", "einst_allg_wo"}));
}

}  // namespace
}  // namespace qvp3
