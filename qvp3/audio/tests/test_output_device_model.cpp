// The output-device model: one number space over PCM devices and the
// low-latency drivers (the default device never listed), the pages' lists,
// lookups by name, the outputs' switches in the settings store, and the MIDI
// outputs of the platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/midi_devices.h"
#include "platform/settings_store.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_project/string_ids.h"

namespace qvp3 {
namespace {

// Builds a driver host over two sources named "jack" and "studio", whose factories hand back an
// empty pointer; only the names are read, and the model numbers them after the PCM devices as
// "ASIO: jack" and "ASIO: studio".
std::unique_ptr<CSpecAsioHost> twoDrivers() {
    std::vector<AsioDriverSource> drivers;
    for (const char* name : {"jack", "studio"}) drivers.push_back({name, [] { return std::unique_ptr<IAsioDriver>(); }});
    return std::make_unique<CSpecAsioHost>(std::move(drivers));
}

// Members are built in declaration order, and this depends on it: the store is created under the
// temp folder's path and the model is handed that store, so the folder must come first.
struct ModelFixture : ::testing::Test {
    platform::testing::TempFolder folder;
    platform::SettingsStore store{folder.path() / "config"};
    COutputDeviceModel model{store, folder.path(), twoDrivers(), QVP3_VST_PROBE};

    ModelFixture() {
        // Three PCM devices without descriptions; "default" lands at index 0, where the model
        // keeps it but never lists it, so the drivers follow at 3 and 4.
        for (const char* name : {"default", "null", "hw:CARD=PCH,DEV=0"}) model.AddAudioOut(name, "");
        // Starts at 1 so the default device stays off; indices 1 to 4 all begin enabled.
        for (std::size_t i = 1; i < model.audioOuts.size(); ++i) model.audioOuts[i].enabled = true;
    }
};

TEST_F(ModelFixture, OneNumberSpaceWithoutTheDefaultDevice) {
    // Index 0 (the default device), 5 (one past the last driver) and -1 all read as an empty name
    // and off, so callers get no error value, only the empty string.
    const struct {
        int index;
        std::string name;
        bool enabled;
    } cases[] = {{0, "", false}, {1, "null", true}, {2, "hw:CARD=PCH,DEV=0", true},
                 {3, "ASIO: jack", true}, {4, "ASIO: studio", true}, {5, "", false}, {-1, "", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(model.GetAudioOutName(c.index), c.name) << c.index;
        EXPECT_EQ(model.IsAudioOutEnabled(c.index), c.enabled) << c.index;
        // Only names that come back are looked up again, so each listed output round-trips between
        // index and name.
        if (!c.name.empty()) {
            EXPECT_EQ(model.FindAudioOut(c.name), c.index);
        }
    }
    EXPECT_EQ(model.FindAudioOut("default"), -1) << "the default device is never found";
    EXPECT_EQ(model.FindAudioOut("asio: STUDIO"), 4) << "names compare without regard to case";

    // Switching off the hardware device and the "jack" driver leaves the silent device (1) and
    // "studio" (4) on.
    model.SetAudioOutEnabled(2, false);
    model.SetAudioOutEnabled(3, false);
    // Items carry the model index in data, not their list position: the second item is "studio"
    // with data 4, while the list holds only the two enabled outputs.
    const CatalogList on = model.FillAudioOutList(true);
    ASSERT_EQ(on.items.size(), 2u);
    EXPECT_EQ(on.items[0].text, "Silent output (plays nothing)") << "the list shows names, not the device's";
    EXPECT_EQ(on.items[0].image, kImageDirectSound);
    EXPECT_EQ(on.items[1].data, 4);
    EXPECT_EQ(on.items[1].image, kImageAsio);
    EXPECT_EQ(on.selected, 0);
    // Passing false gives two items here as well.
    EXPECT_EQ(model.FillAudioOutList(false).items.size(), 2u);
}

// The combo's selection is a position in the combo, not a model index.
TEST_F(ModelFixture, TheComboChoosesByNameOrTheFirst) {
    std::string name = "ASIO: studio";
    // With drivers and all four non-default outputs on, "ASIO: studio" is the fourth entry, so the
    // selection is 3.
    CatalogList combo = model.FillAudioOutCombo(true, &name);
    EXPECT_EQ(combo.items.size(), 4u);
    EXPECT_EQ(combo.selected, 3);
    // Without drivers only "null" and the hardware device remain; the name matches neither, so the
    // first entry is chosen and the name is rewritten to its kept name.
    combo = model.FillAudioOutCombo(false, &name);
    EXPECT_EQ(combo.items.size(), 2u) << "without the drivers";
    EXPECT_EQ(combo.selected, 0);
    EXPECT_EQ(name, "null") << "a name that matches nothing becomes the first";
    EXPECT_FALSE(model.FillAudioOutCombo(true, &name, true).enabled) << "off while the sample player plays";

    // With every output switched off, the combo is empty, disabled, selects -1 and clears the
    // caller's name rather than leaving one that matches nothing.
    model.ClearAudioOutFlags();
    name = "null";
    combo = model.FillAudioOutCombo(true, &name);
    EXPECT_TRUE(combo.items.empty());
    EXPECT_FALSE(combo.enabled);
    EXPECT_EQ(combo.selected, -1);
    EXPECT_EQ(name, "");
}

// The lists and messages name an output as a musician knows it; the names
// kept in settings and projects stay the devices' own.
TEST_F(ModelFixture, OutputsAreShownByNamesAMusicianKnows) {
    // A second model on the same store and folder, with driver names starting "JACK (", so the
    // drivers' shown names can be checked.
    COutputDeviceModel jack{store, folder.path(), [] {
        std::vector<AsioDriverSource> drivers;
        for (const char* name : {"JACK (default)", "JACK (studio)"})
            drivers.push_back({name, [] { return std::unique_ptr<IAsioDriver>(); }});
        return std::make_unique<CSpecAsioHost>(std::move(drivers));
    }(), QVP3_VST_PROBE};
    // The second argument is the device's description.
    jack.AddAudioOut("default", "Default output");
    jack.AddAudioOut("null", "Discard all samples (playback) or generate zero samples (capture)");
    jack.AddAudioOut("hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog, Direct hardware device");
    // An empty description makes the device's own name the shown one.
    jack.AddAudioOut("plughw:CARD=X", "");
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"null", "Silent output (plays nothing)"},
        {"NULL", "Silent output (plays nothing)"},
        {"default", "System sound output"},
        {"hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog, Direct hardware device"},
        {"plughw:CARD=X", "plughw:CARD=X"},  // no description: its name is all there is
        {"ASIO: JACK (default)", "JACK audio server (low latency)"},
        {"ASIO: JACK (studio)", "JACK audio server \"studio\" (low latency)"},
        {"ASIO: Karte 1", "Karte 1"},  // a driver of another system, kept in a project
        {"gone:CARD=Y", "gone:CARD=Y"},
    };
    // Lookups ignore case ("NULL"), and names the model does not hold ("ASIO: Karte 1",
    // "gone:CARD=Y") still get a shown name: the text after "ASIO: " for a driver, the name itself
    // otherwise.
    for (const auto& c : cases) EXPECT_EQ(jack.AudioOutShownName(c.name), c.shown) << c.name;

    // Enables every output but the default, so all five listed outputs appear.
    for (std::size_t i = 1; i < jack.audioOuts.size(); ++i) jack.audioOuts[i].enabled = true;
    std::vector<std::string> texts;
    // The list runs the PCM devices in added order, then the drivers, with the default device
    // absent.
    for (const CatalogListItem& item : jack.FillAudioOutList(true).items) texts.push_back(item.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Silent output (plays nothing)",
                                               "HDA Intel PCH, ALC892 Analog, Direct hardware device", "plughw:CARD=X",
                                               "JACK audio server (low latency)",
                                               "JACK audio server \"studio\" (low latency)"}));
    // The combo shows the names and chooses by the kept one, which it hands back.
    std::string kept = "asio: jack (STUDIO)";
    // The kept name matches "ASIO: JACK (studio)" regardless of case and selects combo position 4;
    // since it matched, the caller's string is left as given.
    CatalogList combo = jack.FillAudioOutCombo(true, &kept);
    EXPECT_EQ(combo.selected, 4);
    EXPECT_EQ(kept, "asio: jack (STUDIO)");
    // A shown name is not searched for, so this falls back to the first entry and rewrites the
    // caller's name to "null".
    kept = "Silent output (plays nothing)";
    combo = jack.FillAudioOutCombo(true, &kept);
    EXPECT_EQ(combo.selected, 0);
    EXPECT_EQ(kept, "null") << "a shown name is no kept name: the first output's kept name";

    // The words come from the language module where it has them.
    jack.languageText = [](int id) { return id == kStrSilentOutput ? std::string("Stumme Ausgabe") : std::string(); };
    EXPECT_EQ(jack.AudioOutShownName("null"), "Stumme Ausgabe");
    EXPECT_EQ(jack.AudioOutShownName("ASIO: JACK (default)"), "JACK audio server (low latency)");
}

// The built-in synthesizer's kept name ("Default General MIDI
// Synthesizer", and "Default" of older projects) is no name a musician is
// shown, in no language; a sequencer port's own name is all there is.
TEST_F(ModelFixture, MidiOutputsAreShownByNamesAMusicianKnows) {
    // The built-in synthesizer's kept name, the old "Default" in any case, and the empty name all
    // map to one shown name; anything else, even a longer name starting the same way, is shown as
    // it is.
    const struct {
        std::string kept;
        std::string shown;
    } cases[] = {
        {std::string(platform::kSynthDeviceName), "Built-in General MIDI synthesizer"},
        {"Default", "Built-in General MIDI synthesizer"},
        {"DEFAULT", "Built-in General MIDI synthesizer"},
        {"", "Built-in General MIDI synthesizer"},
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0 14:0"},
        {"Default General MIDI Synthesizer 2", "Default General MIDI Synthesizer 2"},  // some other device
    };
    for (const auto& c : cases) EXPECT_EQ(model.MidiOutShownName(c.kept), c.shown) << c.kept;
    model.languageText = [](int id) {
        return id == kStrBuiltInSynthesizer ? std::string("Eingebauter General-MIDI-Synthesizer") : std::string();
    };
    EXPECT_EQ(model.MidiOutShownName(std::string(platform::kSynthDeviceName)), "Eingebauter General-MIDI-Synthesizer");
}

// Switches are stored under each output's own name, so they survive devices appearing or going
// between runs.
TEST_F(ModelFixture, SwitchesInTheSettingsStore) {
    model.SetAudioOutEnabled(1, false);
    model.SetAudioOutEnabled(4, false);
    // A return of 0 from the save counts as success here.
    ASSERT_EQ(model.SaveOutputFlags(), 0u);
    // Reads back the program's settings key in the user hive: switched-off outputs are stored as
    // 0, switched-on ones as 1.
    const platform::SettingsKey key = store.openKey(platform::Hive::User, platform::kProgramSettingsKey);
    EXPECT_EQ(key.readDword("null"), 0u);
    EXPECT_EQ(key.readDword("ASIO: jack"), 1u);
    EXPECT_FALSE(key.readDword("default").has_value()) << "the default device is never saved";

    // A second model over the same store adds a device "new" at index 3, pushing the drivers to 4
    // and 5; the checks below show the switches follow names, not indices.
    COutputDeviceModel again{store, folder.path(), twoDrivers(), QVP3_VST_PROBE};
    for (const char* name : {"default", "null", "hw:CARD=PCH,DEV=0", "new"}) again.AddAudioOut(name, "");
    again.LoadOutputFlags();
    EXPECT_FALSE(again.IsAudioOutEnabled(1));
    EXPECT_TRUE(again.IsAudioOutEnabled(2));
    EXPECT_TRUE(again.IsAudioOutEnabled(3)) << "a device never saved is on";
    EXPECT_TRUE(again.IsAudioOutEnabled(4)) << "the first driver after four devices";
    EXPECT_FALSE(again.IsAudioOutEnabled(5));
}

TEST_F(ModelFixture, TheMachinesOutputs) {
    // Enumeration succeeds even with no other MIDI outputs, since the synthesizer is listed.
    ASSERT_TRUE(model.EnumMidiRenderers()) << "the built-in synthesizer is always there";
    EXPECT_EQ(model.midiOuts[0].ordinal, 0u);
    EXPECT_EQ(model.GetMidiOutName(), model.midiOuts[0].name);
    // An out-of-range selection makes the name fall back to "Default".
    model.selectedMidiOut = 99;
    EXPECT_EQ(model.GetMidiOutName(), "Default");

    // A fresh model enumerating the machine's PCM devices puts "default" first, numbered but never
    // listed, so the null device is found at index 1 or later.
    COutputDeviceModel fresh{store, folder.path(), twoDrivers(), QVP3_VST_PROBE};
    fresh.EnumAudioOuts();
    ASSERT_FALSE(fresh.audioOuts.empty());
    EXPECT_EQ(fresh.audioOuts[0].name, "default");
    EXPECT_EQ(fresh.GetAudioOutName(0), "") << "kept, never listed";
    EXPECT_GE(fresh.FindAudioOut("null"), 1);
}

}  // namespace
}  // namespace qvp3
