// The plug-in catalogue: its settings in the settings store (as the Windows
// system writes them too), filling it at start (VST instruments of the
// store, the sample library, the reverb and the effects), lookups, lists and
// effects' programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings_store.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_audio/plugin_catalog.h"

namespace qvp3 {
namespace {

using platform::Hive;
using platform::kProgramSettingsKey;

// The probe helper every catalogue here is given. As the tests below show, a plug-in that crashes
// inside it is switched off with a reason instead of taking the test process down.
const std::filesystem::path kHelper = QVP3_VST_PROBE;

// Test plug-ins are shared objects built into one folder. For example, plugin("gain") names
// gain.so in that folder.
std::filesystem::path plugin(const std::string& name) {
    return std::filesystem::path(QVP3_TEST_PLUGIN_DIR) / (name + ".so");
}

// Each test gets a fresh temporary folder. It holds the settings store under "config" and an empty
// program folder under "bin". Values written by one test therefore never reach another, and no
// reverb lies beside the program unless a test copies one there.
struct CatalogFixture : ::testing::Test {
    platform::testing::TempFolder folder;
    platform::SettingsStore store{folder.path() / "config"};
    platform::SettingsKey program = store.createKey(Hive::User, kProgramSettingsKey);
    std::filesystem::path programFolder = folder.path() / "bin";

    // The program folder must exist before a test copies the reverb file into it.
    CatalogFixture() { std::filesystem::create_directories(programFolder); }
    // The LV2 instruments of the machine stay out; those tests that want ours load our bundle.
    std::unique_ptr<CPlugInCatalog> catalog(std::vector<std::filesystem::path> lv2Bundles = {}) {
        // Every call builds a new catalogue over the same store. This is how the tests imitate the
        // next start of the program after values were saved.
        auto cat = std::make_unique<CPlugInCatalog>(store, programFolder, kHelper);
        cat->lv2World = std::make_shared<CLv2World>(lv2Bundles, false);
        return cat;
    }
    void installSampleLibrary(const std::filesystem::path& where) {
        // The path is stored with a trailing slash. The catalogue later appends the library's file
        // name to it, as the check of the sample library entry's path shows.
        store.createKey(Hive::Machine, kSampleLibraryKey).writeString("Path", where.string() + "/");
    }
};

TEST_F(CatalogFixture, BlockSizeAndVolumeFromTheStoreOrTheirDefaults) {
    // The cases write into the same key without clearing it, so later cases inherit earlier
    // values. After "as DWORDs" the volume stays 50, which is why the block cases expect 0.5
    // instead of the default 1.9.
    const struct {
        const char* how;
        std::function<void(platform::SettingsKey&)> write;
        std::uint32_t block;
        float volume;
    } cases[] = {
        {"missing", [](platform::SettingsKey&) {}, 4096, 1.9f},
        {"as strings", [](platform::SettingsKey& k) { k.writeString("SampleBlockSize", "2048"); k.writeString("VSTVolume", "50"); }, 4096, 1.9f},
        {"as DWORDs", [](platform::SettingsKey& k) { k.writeDword("SampleBlockSize", 2048); k.writeDword("VSTVolume", 50); }, 2048, 0.5f},
        // A hand-edited store: a size the settings page does not offer is the default.
        {"a block of 0", [](platform::SettingsKey& k) { k.writeDword("SampleBlockSize", 0); }, 4096, 0.5f},
        {"a block too long", [](platform::SettingsKey& k) { k.writeDword("SampleBlockSize", 1000000); }, 4096, 0.5f},
        {"a block not offered", [](platform::SettingsKey& k) { k.writeDword("SampleBlockSize", 3000); }, 4096, 0.5f},
        {"the largest offered", [](platform::SettingsKey& k) { k.writeDword("SampleBlockSize", 6144); }, 6144, 0.5f},
    };
    for (const auto& c : cases) {
        c.write(program);
        const auto cat = catalog();
        // Values stored as strings are ignored, as the "as strings" case shows: only DWORDs are
        // read, so that case keeps both defaults.
        EXPECT_EQ(cat->blockSize, c.block) << c.how;
        // The block time follows from the block at a fixed 44100 Hz. For example, 2048 frames give
        // 2048 * 1000 / 44100 ≈ 46.44 ms.
        EXPECT_FLOAT_EQ(cat->blockMs, static_cast<float>(c.block) * 1000.0f / 44100.0f) << c.how;
        // The volume is stored in hundredths: a DWORD of 50 reads as 0.5.
        EXPECT_FLOAT_EQ(cat->vstVolume, c.volume) << c.how;
        EXPECT_FLOAT_EQ(cat->sampleRate, 44100.0f);
        // The host is created with the catalogue's block size as its render block.
        EXPECT_EQ(cat->vstHost->renderBlockSize, c.block) << c.how;
    }
    int error = 0;
    program.writeString("Odd", "x");
    // A value of the wrong type and an absent value both return the caller's default. They report
    // different error codes through the last argument.
    EXPECT_EQ(audRegReadDword(program, "Odd", 7, &error), 7u);
    EXPECT_EQ(error, 13);
    EXPECT_EQ(audRegReadDword(program, "Absent", 8, &error), 8u);
    EXPECT_EQ(error, 2);

    const auto cat = catalog();
    // Saving writes DWORDs: the block as it is, and the volume times 100, so 2.35 becomes 235.
    cat->blockSize = 3072;
    cat->vstVolume = 2.35f;
    EXPECT_EQ(cat->SaveSampleBlockSize(), 0u);
    EXPECT_EQ(cat->SaveVstVolume(), 0u);
    EXPECT_EQ(program.readDword("SampleBlockSize"), 3072u);
    EXPECT_EQ(program.readDword("VSTVolume"), 235u);
    // The VST folder is kept as one string, so the bar-separated list reads back unchanged.
    EXPECT_EQ(cat->SaveVstFolder("/a|/b"), 0u);
    EXPECT_EQ(cat->ReadVstFolder(), "/a|/b");
}

TEST_F(CatalogFixture, InstrumentsOfTheStoreAndTheSampleLibraryAtStart) {
    // As the plug-in page stores them; one library is gone, one crashes, one is switched off.
    program.writeString("[VST]qvp3 tests: qvp3 synth", "1|" + plugin("synth").string());
    program.writeString("[VST]gone", "1|" + (folder.path() / "deleted.so").string());
    program.writeString("[VST]qvp3 tests: qvp3 crashes", "1|" + plugin("crashes").string());
    program.writeString("[VST]qvp3 tests: qvp3 gain", "0|" + plugin("gain").string());
    // Written by the Windows system: its paths do not exist here and are passed over.
    program.writeString("[VST]Maker: Strings", "1|C:\\Program Files\\VST\\strings.dll");
    // These values probe the parser: a value with no path, a name containing '=', a DWORD, and a
    // value without the prefix. Of these, only the '=' name survives, as the name list below
    // shows.
    program.writeString("[VST]broken", "1");
    program.writeString("[VST]A=B: weird name", "1|" + plugin("synth").string());
    program.writeDword("[VST]a number", 1);
    program.writeString("Some other value", "1|" + plugin("gain").string());
    installSampleLibrary(folder.path() / "qvo");

    // Records every callback in order, so the whole load sequence can be compared as one list.
    struct : CatalogProgress {
        std::vector<std::string> seen;
        void begin(int range) override { seen.push_back("begin " + std::to_string(range)); }
        void loading(const std::string& name) override { seen.push_back(name); }
        void done(int count) override { seen.push_back(std::to_string(count)); }
        void end() override { seen.push_back("end"); }
    } progress;
    auto cat = catalog();
    ASSERT_EQ(cat->EnumSoftSynths(&progress), 0u);
    // Traced: begin announces 5, the number of entries that end up listed. The synth, the crasher,
    // the '=' entry and the sample library are each named before the count rises. The switched-off
    // gain only moves the count from 2 to 3 without a name. The missing file, the Windows path,
    // the pathless value and the DWORD are not counted.
    EXPECT_EQ(progress.seen,
              (std::vector<std::string>{"begin 5", "[VST]qvp3 tests: qvp3 synth", "1", "[VST]qvp3 tests: qvp3 crashes",
                                        "2", "3", "[VST]A=B: weird name", "4", kSampleLibraryName, "5", "end"}))
        << "each enabled instrument is named before it loads";
    std::vector<std::string> names;
    for (const auto& e : cat->instruments) names.push_back(e.name);
    // The sample library is listed after the VST entries.
    EXPECT_EQ(names, (std::vector<std::string>{"[VST]qvp3 tests: qvp3 synth", "[VST]qvp3 tests: qvp3 crashes",
                                               "[VST]qvp3 tests: qvp3 gain", "[VST]A=B: weird name",
                                               kSampleLibraryName}));
    const PlugInEntry& synth = cat->instruments[0];
    EXPECT_EQ(synth.enabled, 1u);
    ASSERT_GE(synth.hostSlot, 0);
    EXPECT_EQ(cat->vstHost->GetPlugInDisplayName(synth.hostSlot), "qvp3 synth");
    const PlugInEntry& crashes = cat->instruments[1];
    // A crash in the helper keeps the entry but switches it off, leaves it without a host slot,
    // and records a reason containing "crashed".
    EXPECT_EQ(crashes.enabled, 0u) << "a plug-in that crashes in the helper is switched off";
    EXPECT_EQ(crashes.hostSlot, -1);
    EXPECT_NE(crashes.problem.find("crashed"), std::string::npos) << crashes.problem;
    EXPECT_EQ(cat->instruments[2].hostSlot, -1) << "a switched-off instrument is not loaded";
    EXPECT_TRUE(cat->sampleLibraryFound);
    EXPECT_GE(cat->instruments[3].hostSlot, 0) << "names as other programs write them";
    // The library's key points at folder/qvo, where no file was copied. So the entry exists,
    // switched off, with the problem "not installed". Meanwhile sampleLibraryFound is still true
    // because the key is present.
    const PlugInEntry& qvo = cat->instruments[4];
    EXPECT_EQ(qvo.path, folder.path() / "qvo" / kSampleLibraryFile);
    EXPECT_EQ(qvo.enabled, 0u) << "not installed where its key says: switched off";
    EXPECT_EQ(qvo.problem, "not installed");
    // On first sighting the switch "1" is stored under the library's name, even though the entry
    // itself is off.
    EXPECT_EQ(program.readString(kSampleLibraryName), "1") << "the first time it is found its switch is written";
    // Only the synth and the '=' entry loaded a plug-in, hence 2.
    EXPECT_EQ(cat->CountPresentInstruments(), 2);

    // Uninstalled: the switch goes at the next start.
    store.deleteKey(Hive::Machine, kSampleLibraryKey);
    // With the machine key deleted, a new start drops both the entry and its stored switch.
    cat = catalog();
    cat->EnumSoftSynths();
    EXPECT_FALSE(cat->sampleLibraryFound);
    EXPECT_FALSE(program.readString(kSampleLibraryName).has_value());
    EXPECT_EQ(cat->FindInstrument(kSampleLibraryName), -1);
}

TEST_F(CatalogFixture, InstalledLv2InstrumentsAreListedFirstAndMadeWhenSwitchedOn) {
    // LV2 instruments are stored by their plain name with "1" as the value, with no prefix and no
    // path.
    program.writeString("qvp3 tone", "1");
    program.writeString("qvp3 gone", "1");  // no longer installed: not listed
    program.writeString("[VST]qvp3 tests: qvp3 synth", "1|" + plugin("synth").string());
    // The test bundle installs "qvp3 tone" and "qvp3 mono". "qvp3 gone" has a value but no
    // plug-in, so it is not listed.
    auto cat = catalog({QVP3_TEST_LV2_BUNDLE});
    ASSERT_EQ(cat->EnumSoftSynths(), 0u);
    const int tone = cat->FindInstrument("qvp3 tone");
    const int mono = cat->FindInstrument("qvp3 mono");
    const int synth = cat->FindInstrument("[VST]qvp3 tests: qvp3 synth");
    ASSERT_GE(tone, 0);
    ASSERT_GE(mono, 0);
    EXPECT_LT(std::max(tone, mono), synth) << "the second standard's instruments come first";
    EXPECT_EQ(cat->FindInstrument("qvp3 gone"), -1);
    const PlugInEntry& t = cat->instruments[static_cast<std::size_t>(tone)];
    EXPECT_EQ(t.kind, kPlugInKindDirectX);
    EXPECT_EQ(t.uri, "urn:qvp3:test:lv2:tone");
    EXPECT_EQ(t.enabled, 1u);
    // An enabled LV2 entry is instantiated at start. filter holds the live plug-in, and problem
    // explains a null one.
    ASSERT_NE(t.filter, nullptr) << t.problem;
    EXPECT_EQ(t.filter->Name(), "qvp3 tone");
    // mono has no stored value, so it starts switched off and no filter is made for it.
    EXPECT_EQ(cat->instruments[static_cast<std::size_t>(mono)].enabled, 0u) << "off until the user switches it on";
    EXPECT_EQ(cat->instruments[static_cast<std::size_t>(mono)].filter, nullptr) << "switched off: not made";

    // The id: made from the URI, the same at every start, marked as a name-based id of version 8.
    EXPECT_EQ(t.clsid, audLv2InstrumentId("urn:qvp3:test:lv2:tone"));
    EXPECT_NE(t.clsid, cat->instruments[static_cast<std::size_t>(mono)].clsid);
    // Byte 6's high nibble holds the version (8) and byte 8's top two bits the variant (binary
    // 10), as in the standard UUID layout.
    EXPECT_EQ(t.clsid[6] >> 4, 8);
    EXPECT_EQ(t.clsid[8] >> 6, 2);
    int copy = -1;
    // The copy shares the URI and the id, so a second track can play the same LV2 instrument.
    ASSERT_EQ(cat->DuplicateInstrument(static_cast<std::size_t>(tone), copy), 0u);
    EXPECT_EQ(cat->instruments[static_cast<std::size_t>(copy)].uri, t.uri);
    EXPECT_EQ(cat->instruments[static_cast<std::size_t>(copy)].clsid, t.clsid);
    const CatalogList list = cat->FillInstrumentList(true);
    ASSERT_FALSE(list.items.empty());
    EXPECT_EQ(list.items[0].text, "qvp3 tone");
    EXPECT_EQ(list.items[0].image, 1);

    // Saved as the pages save it: the value keeps its name, "1" with no path.
    EXPECT_EQ(cat->WriteInstrumentValue(static_cast<std::size_t>(mono), true, ""), 0u);
    EXPECT_EQ(program.readString("qvp3 mono"), "1");
    // Unloading frees every filter but keeps the entries and their indices.
    cat->UnloadPlugIns();
    EXPECT_EQ(cat->instruments[static_cast<std::size_t>(tone)].filter, nullptr);
}

TEST_F(CatalogFixture, AnLv2InstrumentThatCannotBeMadeKeepsItsNameAndIsSwitchedOff) {
    // Our bundle's description, with a binary that is not there.
    const std::filesystem::path bundle = folder.path() / "broken.lv2";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy_file(std::filesystem::path(QVP3_TEST_LV2_BUNDLE) / "manifest.ttl", bundle / "manifest.ttl");
    std::filesystem::copy_file(std::filesystem::path(QVP3_TEST_LV2_BUNDLE) / "tone.ttl", bundle / "tone.ttl");
    program.writeString("qvp3 tone", "1");
    const auto cat = catalog({bundle});
    cat->EnumSoftSynths();
    const int tone = cat->FindInstrument("qvp3 tone");
    ASSERT_GE(tone, 0) << "its name stays, so that its value in the store is still its own";
    const PlugInEntry& t = cat->instruments[static_cast<std::size_t>(tone)];
    EXPECT_EQ(t.enabled, 0u);
    EXPECT_EQ(t.filter, nullptr);
    EXPECT_FALSE(t.problem.empty());
}

// A stored "0" wins over an installed library: the entry stays off and the value is not rewritten
// to "1".
TEST_F(CatalogFixture, ASwitchedOffSampleLibraryStaysOff) {
    installSampleLibrary(folder.path());
    program.writeString(kSampleLibraryName, "0");
    const auto cat = catalog();
    cat->EnumSoftSynths();
    ASSERT_EQ(cat->instruments.size(), 1u);
    EXPECT_EQ(cat->instruments[0].enabled, 0u);
    EXPECT_EQ(program.readString(kSampleLibraryName), "0");
}

TEST_F(CatalogFixture, SavedInstrumentValuesReadBackAtTheNextStart) {
    auto cat = catalog();
    // AddInstrument takes a path, a switch and a name. Nothing reaches the store until the values
    // are written below.
    ASSERT_EQ(cat->AddInstrument(plugin("synth"), true, "[VST]qvp3 tests: qvp3 synth"), 0u);
    ASSERT_EQ(cat->AddInstrument(plugin("gain"), false, "[VST]qvp3 tests: qvp3 gain"), 0u);
    int copy = -1;
    // The copy is appended at index 2 with the original's path and is marked as added by the user.
    ASSERT_EQ(cat->DuplicateInstrument(0, copy), 0u);
    EXPECT_EQ(copy, 2);
    EXPECT_EQ(cat->instruments[2].path, plugin("synth"));
    EXPECT_EQ(cat->instruments[2].userAdded, 1u);
    // A stale value that saving must remove.
    program.writeString("[VST]old", "1|/old.so");

    // What the settings dialog's OK does.
    cat->DeleteVstValues();
    for (std::size_t i = 0; i < cat->instruments.size(); ++i) {
        EXPECT_EQ(cat->WriteInstrumentValue(i, cat->instruments[i].enabled != 0, cat->instruments[i].path.string()), 0u);
    }
    EXPECT_EQ(cat->SaveSamplePlayerNumber(), 0u);
    EXPECT_FALSE(program.readString("[VST]old").has_value());
    EXPECT_EQ(program.readString("[VST]qvp3 tests: qvp3 gain"), "0|" + plugin("gain").string());
    // The sample player number is written as a string, not as a DWORD.
    EXPECT_EQ(program.readString("SamplePlayerNumber"), "3");

    cat = catalog();
    cat->EnumSoftSynths();
    ASSERT_EQ(cat->instruments.size(), 2u) << "the copy for a second track is never stored";
    EXPECT_EQ(cat->instruments[0].enabled, 1u);
    EXPECT_EQ(cat->instruments[1].enabled, 0u);
}

TEST_F(CatalogFixture, OutputSwitchesInTheStore) {
    program.writeDword("on", 1);
    program.writeDword("off", 0);
    program.writeDword("two", 2);
    program.writeString("text", "0");
    std::vector<OutputFlag> outputs{{"on", false}, {"off", true}, {"two", true}, {"text", false}, {"new", false}};
    const auto cat = catalog();
    cat->LoadOutputFlags(outputs);
    // Traced: a DWORD of 1 reads as on, and DWORDs of 0 and 2 read as off. The string "0" and the
    // missing "new" both come out on, whatever value they held before loading.
    const bool expected[] = {true, false, false, true, true};
    for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i].enabled, expected[i]) << outputs[i].name;
    outputs[4].enabled = false;
    // Saving writes every flag as a DWORD. "text" becomes DWORD 1 and "new" is created as 0.
    EXPECT_EQ(cat->SaveOutputFlags(outputs), 0u);
    EXPECT_EQ(program.readDword("new"), 0u);
    EXPECT_EQ(program.readDword("text"), 1u);
}

TEST_F(CatalogFixture, LookupsListsAndMarks) {
    const auto cat = catalog();
    // Entries: 0 Grand Piano (on), 1 Organ (off), 2 the sample library with an empty path (on),
    // and, after the duplicate, 3 a copy of 0.
    cat->AddInstrument(plugin("synth"), true, "[VST]Maker: Grand Piano");
    cat->AddInstrument(plugin("synth"), false, "[VST]Maker: Organ");
    cat->AddInstrument({}, true, kSampleLibraryName);
    int copy = -1;
    cat->DuplicateInstrument(0, copy);

    // Names are compared without regard to case.
    EXPECT_EQ(cat->FindInstrument("[vst]maker: organ"), 1);
    // The "present" lookup skips switched-off entries, so Organ is not found.
    EXPECT_EQ(cat->FindPresentInstrument("[VST]Maker: Organ"), -1);
    EXPECT_EQ(cat->GetInstrumentName(7), "");
    int code = 0;
    // The extended lookup returns the first entry of the name whose loadMark is clear. With 0
    // marked it moves to copy 3. With both marked it fails with code 2, and an unknown name fails
    // with code 3. Clearing the marks frees entry 0 again.
    EXPECT_EQ(cat->FindInstrumentEx("[VST]Maker: Grand Piano", code), 0);
    cat->instruments[0].loadMark = 1;
    EXPECT_EQ(cat->FindInstrumentEx("[VST]Maker: Grand Piano", code), 3) << "the copy serves a second track";
    cat->instruments[3].loadMark = 1;
    EXPECT_EQ(cat->FindInstrumentEx("[VST]Maker: Grand Piano", code), -1);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(cat->FindInstrumentEx("Harp", code), -1);
    EXPECT_EQ(code, 3);
    cat->ClearLoadMarks();
    EXPECT_EQ(cat->FindInstrumentEx("[VST]Maker: Grand Piano", code), 0);

    int vst = 0;
    // Listing enabled entries gives Grand Piano and the sample library. Organ is off and copy 3 is
    // left out. data holds the catalogue index (2), and the counter receives the number of VST
    // entries listed (1).
    const CatalogList on = cat->FillInstrumentList(true, &vst);
    ASSERT_EQ(on.items.size(), 2u) << "the copy is not listed";
    EXPECT_EQ(on.items[0].image, 9);
    EXPECT_EQ(on.items[1].image, 7);
    EXPECT_EQ(on.items[1].data, 2);
    EXPECT_EQ(vst, 1);
    EXPECT_EQ(cat->FillInstrumentList(false).items.size(), 1u);
    std::string name = kSampleLibraryName;
    // The combo selects the sample library at position 1, after Grand Piano.
    EXPECT_EQ(cat->FillInstrumentCombo(name).selected, 1);

    std::string found;
    int index = -1;
    // A project's instrument name matches the catalogue entry whose name ends in it after the
    // maker's colon.
    EXPECT_TRUE(cat->MatchProjectInstrument("Grand Piano", found, index));
    EXPECT_EQ(index, 0);
    cat->instruments[0].name = "[VST]Maker: Grand-Piano";
    // When the plain match fails, the name is tried again with spaces as dashes.
    EXPECT_TRUE(cat->MatchProjectInstrument("Grand Piano", found, index)) << "tried again with dashes";
    EXPECT_EQ(found, "[VST]Maker: Grand-Piano");
    EXPECT_FALSE(cat->MatchProjectInstrument("Organ", found, index)) << "switched off";

    // With nothing enabled, the combo is disabled and the caller's name is cleared.
    for (auto& e : cat->instruments) e.enabled = 0;
    name = "anything";
    const CatalogList none = cat->FillInstrumentCombo(name);
    EXPECT_FALSE(none.enabled);
    EXPECT_EQ(name, "");
}

TEST_F(CatalogFixture, APlugInThatPrintsWhileItLoadsIsLoaded) {
    // Effect values are "[EFF]" plus a name and hold only the path, with no switch.
    program.writeString("[EFF]Chatty", plugin("chatty").string());
    const auto cat = catalog();
    // A plug-in that writes to its output while loading still loads, with no problem recorded.
    EXPECT_EQ(cat->LoadReverbEffect(), 0u);
    ASSERT_EQ(cat->effects.size(), 1u);
    EXPECT_EQ(cat->effects[0].problem, "");
    EXPECT_EQ(cat->effects[0].enabled, 1u);
    ASSERT_GE(cat->effects[0].hostSlot, 0);
    EXPECT_EQ(cat->vstHost->GetPlugInDisplayName(cat->effects[0].hostSlot), "qvp3 chatty");
}

TEST_F(CatalogFixture, EffectsTheReverbAndTheirPrograms) {
    program.writeString("[EFF]Gain", plugin("gain").string());
    program.writeString("[EFF]Crashes", plugin("crashes").string());
    const auto cat = catalog();
    // The crashing effect is switched off, yet the result is 0: only a failed reverb changes the
    // result.
    EXPECT_EQ(cat->LoadReverbEffect(), 0u) << "an effect of the user's that fails is switched off, not reported";
    ASSERT_EQ(cat->effects.size(), 2u);
    // No reverb file lies in the program folder, so the effects are just the two from the store,
    // with Gain at index 0. Lookup by name ignores case.
    EXPECT_EQ(cat->FindEffect(kReverbName), -1) << "the reverb is not installed beside this program: not offered";
    const int gain = cat->FindEffect("gain");
    ASSERT_EQ(gain, 0);
    EXPECT_GE(cat->effects[0].hostSlot, 0);
    EXPECT_EQ(cat->effects[1].enabled, 0u);
    EXPECT_FALSE(cat->EffectHasEditor(gain));

    std::string name = "Gain";
    // The combo starts with the "none" text carrying data -1, followed by each effect; "Gain" is
    // selected at position 1.
    CatalogList combo = cat->FillEffectCombo(0, name, true, "none");
    ASSERT_EQ(combo.items.size(), 3u);
    EXPECT_EQ(combo.items[0].text, "none");
    EXPECT_EQ(combo.items[0].data, -1);
    EXPECT_EQ(combo.selected, 1);
    name = "Unknown";
    // An unknown name selects "none", and with -1 as the first argument the combo is disabled.
    EXPECT_EQ(cat->FillEffectCombo(-1, name, true, "none").selected, 0);
    EXPECT_FALSE(cat->FillEffectCombo(-1, name, true, "none").enabled);
    // With false as the third argument, the combo is disabled and the name cleared.
    combo = cat->FillEffectCombo(0, name, false, "none");
    EXPECT_FALSE(combo.enabled);
    EXPECT_EQ(name, "");

    CEffect& effect = *cat->vstHost->GetEffect(cat->effects[0].hostSlot);
    // A vendor-specific query of the test plug-in. Its answer is compared before and after listing
    // to show listing caused no program switch.
    const auto programSets = [&effect] {
        return effect.EffDispatch(vst::effVendorSpecific, vst::fourCharCode('p', 'r', 'g', 's'));
    };
    const auto setsBefore = programSets();
    // Asking for program 5 of two selects the first.
    const CatalogList programs = cat->FillEffectProgramList(gain, 5);
    ASSERT_EQ(programs.items.size(), 2u);
    EXPECT_EQ(programs.items[0].text, "First");
    EXPECT_EQ(programs.items[1].text, "Second");
    EXPECT_EQ(programs.selected, 0) << "out of range: the first";
    EXPECT_EQ(effect.EffGetProgram(), 0) << "listing the programs leaves the sounding one";
    EXPECT_EQ(programSets(), setsBefore) << "a plug-in that names its programs by number is never switched";
    EXPECT_FALSE(cat->FillEffectProgramList(1, 0).enabled) << "no plug-in, no programs";

    // The gain plug-in has three float parameters, so the snapshot takes 3 × 4 = 12 bytes.
    EffectParams snapshot = cat->CaptureEffectParams(gain);
    ASSERT_EQ(snapshot.values, (std::vector<float>{0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(snapshot.bytes(), 12u);
    // Traced: switching to the current program returns false. After parameter 0 is set to 0.9,
    // switching to 1 with true re-captures the snapshot (0.9). Switching back with false restores
    // that snapshot over the 0.1 set in between.
    EXPECT_FALSE(cat->SetEffectProgram(gain, snapshot, 0, true)) << "already current";
    effect.SetParameter(0, 0.9f);
    EXPECT_TRUE(cat->SetEffectProgram(gain, snapshot, 1, true));
    EXPECT_EQ(effect.EffGetProgram(), 1);
    EXPECT_FLOAT_EQ(snapshot.values[0], 0.9f) << "a fresh snapshot";
    effect.SetParameter(0, 0.1f);
    EXPECT_TRUE(cat->SetEffectProgram(gain, snapshot, 0, false));
    EXPECT_FLOAT_EQ(effect.GetParameter(0), 0.9f) << "the snapshot restored";
    // A snapshot whose size differs from the plug-in's parameter count is ignored.
    cat->RestoreEffectParams(gain, EffectParams{{0.3f}});
    EXPECT_FLOAT_EQ(effect.GetParameter(0), 0.9f) << "a snapshot of another size is not applied";

    // Removing deletes the store value, drops the entry so Crashes moves to index 0, and frees
    // host slot 0.
    EXPECT_EQ(cat->RemoveEffect(static_cast<std::size_t>(gain)), 0u);
    EXPECT_FALSE(program.readString("[EFF]Gain").has_value());
    EXPECT_EQ(cat->effects.size(), 1u);
    EXPECT_EQ(cat->effects[0].name, "Crashes");
    EXPECT_EQ(cat->vstHost->GetEffect(0), nullptr) << "its plug-in left the host";
}

// The reverb beside the program is effect 0 where it is installed; one that
// is installed but does not load is kept switched off with its reason, and
// the answer tells start-up to report it.
TEST_F(CatalogFixture, TheReverbIsOfferedWhereInstalledAndAFailedOneIsReported) {
    program.writeString("[EFF]Gain", plugin("gain").string());
    const struct {
        const char* how;
        const char* library;  // copied beside the program as the reverb; nullptr: none
        std::uint32_t result;
        std::size_t effects;
    } cases[] = {
        {"not installed", nullptr, 0u, 1},
        {"installed and sound", "gain", 0u, 2},
        {"installed but crashes", "crashes", kCatalogReverbFailed, 2},
    };
    for (const auto& c : cases) {
        // The old reverb is removed first. copy_file with default options throws when the target
        // exists, and a case without a library must start with no reverb.
        std::filesystem::remove(programFolder / kReverbFile);
        if (c.library) std::filesystem::copy_file(plugin(c.library), programFolder / kReverbFile);
        const auto cat = catalog();
        // Only the crashing reverb gives kCatalogReverbFailed. Wherever a reverb file exists it
        // takes index 0, loaded or not, so there are two effects.
        EXPECT_EQ(cat->LoadReverbEffect(), c.result) << c.how;
        ASSERT_EQ(cat->effects.size(), c.effects) << c.how;
        EXPECT_EQ(cat->effects.back().name, "Gain") << c.how;
        EXPECT_GE(cat->effects.back().hostSlot, 0) << c.how << ": the user's effect loads all the same";
        if (!c.library) continue;
        EXPECT_EQ(cat->effects[0].name, kReverbName) << c.how;
        EXPECT_EQ(cat->effects[0].enabled != 0, c.result == 0) << c.how;
        EXPECT_EQ(cat->effects[0].problem.empty(), c.result == 0) << c.how;
    }
}

// The reverb that ships beside the program plays the LV2 reverb of the
// system: chosen as the master effect it gives a dry impulse a tail. It is
// found where its package puts it also when the user's LV2_PATH leaves the
// system's folders out.
TEST_F(CatalogFixture, TheShippedReverbIsEffectZeroAndGivesTheMixATail) {
    // The reverb built for shipping is copied beside the program under the name the catalogue
    // looks for.
    std::filesystem::copy_file(QVP3_REVERB_PLUGIN, programFolder / kReverbFile);
    const std::filesystem::path elsewhere = folder.path() / "my lv2";
    std::filesystem::create_directories(elsewhere);
    // The caller's LV2_PATH is saved and put back right after each load, before any assertion can
    // end the test, so later tests see the environment unchanged.
    const char* const before = std::getenv("LV2_PATH");
    const std::string kept = before != nullptr ? before : "";
    const struct {
        const char* how;
        const char* lv2Path;  // nullptr: not set
    } cases[] = {{"the system's folders", nullptr}, {"an LV2_PATH of the user's own", elsewhere.c_str()}};
    for (const auto& c : cases) {
        if (c.lv2Path != nullptr) {
            ::setenv("LV2_PATH", c.lv2Path, 1);
        } else {
            ::unsetenv("LV2_PATH");
        }
        const auto cat = catalog();
        const std::uint32_t result = cat->LoadReverbEffect();
        if (before != nullptr) {
            ::setenv("LV2_PATH", kept.c_str(), 1);
        } else {
            ::unsetenv("LV2_PATH");
        }
        ASSERT_EQ(result, 0u) << c.how << ": the reverb did not load: "
                              << (cat->effects.empty() ? "" : cat->effects[0].problem)
                              << " (scripts/setup installs the LV2 reverb it plays, mda-lv2)";
        ASSERT_FALSE(cat->effects.empty());
        EXPECT_EQ(cat->effects[0].name, kReverbName);
        CMyVSTHost& host = *cat->vstHost;
        const int slot = cat->effects[0].hostSlot;
        ASSERT_GE(slot, 0) << c.how;
        // Capturing effect 0 yields the reverb's parameters, so index 0 really is the reverb.
        EXPECT_GT(cat->CaptureEffectParams(0).values.size(), 0u) << "its settings are the reverb's";

        constexpr std::uint32_t kFrames = 512;
        // Renders 40 blocks of 512 silent frames, with a unit impulse at frame 0 of block 0. It
        // sums the absolute output over both channels, skipping that first frame so the dry
        // impulse is not counted. With slot -1 the sum must be exactly 0.
        const auto render = [&host](std::int32_t master) {
            host.masterEffectSlot = master;
            std::vector<float> left(kFrames), right(kFrames);
            float* in[2] = {left.data(), right.data()};
            double tail = 0.0;
            for (int block = 0; block < 40; ++block) {
                std::fill(left.begin(), left.end(), 0.0f);
                std::fill(right.begin(), right.end(), 0.0f);
                if (block == 0) left[0] = right[0] = 1.0f;
                float* const* out = host.RunMasterEffect(in, kFrames);
                for (std::uint32_t i = block == 0 ? 1 : 0; i < kFrames; ++i) {
                    tail += std::fabs(out[0][i]) + std::fabs(out[1][i]);
                }
            }
            return tail;
        };
        EXPECT_EQ(render(-1), 0.0) << c.how << ": without an effect the mix goes out as it is";
        EXPECT_GT(render(slot), 0.01) << c.how << ": the reverb rings on after the impulse";
    }
}

// The master effect plays on a render thread of its own while the pages list
// its programs and change its program and parameters: each change lands
// between two blocks, and listing never switches the playing program (the
// gain plug-in plays its second program at half the level of its first).
using CatalogEffectThreads = CatalogFixture;

TEST_F(CatalogEffectThreads, ProgramAndParameterChangesLandBetweenBlocksAndListingLeavesThePlayingProgram) {
    program.writeString("[EFF]Gain", plugin("gain").string());
    const auto cat = catalog();
    cat->LoadReverbEffect();
    const int gain = cat->FindEffect("gain");
    ASSERT_GE(gain, 0);
    CMyVSTHost& host = *cat->vstHost;
    // The gain plug-in becomes the host's master effect.
    host.masterEffectSlot = cat->effects[static_cast<std::size_t>(gain)].hostSlot;

    // Both channels read one buffer of ones, so the first output sample equals the program's gain:
    // 0.5 for program 0.
    std::vector<float> ones(64, 1.0f);
    float* in[2] = {ones.data(), ones.data()};
    std::atomic<bool> stop{false};
    std::atomic<bool> listing{true};
    std::atomic<int> blocks{0};
    std::atomic<int> switchedWhileListing{0};
    // The render thread counts blocks and, while listing is true, counts every block whose first
    // sample is not 0.5.
    std::thread render([&] {
        while (!stop.load()) {
            float* const* out = host.RunMasterEffect(in, 64);
            // Program 0, parameter 0.25: the input times 0.5.
            if (listing.load() && out[0][0] != 0.5f) switchedWhileListing.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    // Waits up to 10 seconds for more blocks and reports whether they came. A stalled render then
    // fails the assertion instead of hanging the test.
    const auto waitForBlocks = [&blocks](int more) {
        const int from = blocks.load();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (blocks.load() < from + more && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return blocks.load() >= from + more;
    };
    ASSERT_TRUE(waitForBlocks(5));
    // 300 listings run while blocks render; each must still see both programs.
    for (int i = 0; i < 300; ++i) {
        const CatalogList list = cat->FillEffectProgramList(gain, 0);
        ASSERT_EQ(list.items.size(), 2u);
    }
    ASSERT_TRUE(waitForBlocks(5));
    // Listing is turned off before the program changes, so the blocks they affect are not counted.
    listing = false;
    EffectParams snapshot = cat->CaptureEffectParams(gain);
    for (int i = 0; i < 100; ++i) {
        // Each round switches to program 1, writes new parameters and switches back to 0; every
        // switch must succeed while rendering.
        EXPECT_TRUE(cat->SetEffectProgram(gain, snapshot, 1, true));
        cat->RestoreEffectParams(gain, EffectParams{{0.3f, 0.5f, 0.75f}});
        EXPECT_TRUE(cat->SetEffectProgram(gain, snapshot, 0, true));
    }
    ASSERT_TRUE(waitForBlocks(5));
    // Stop is set before the join, so the render loop ends after its current block.
    stop = true;
    render.join();
    EXPECT_EQ(switchedWhileListing.load(), 0) << "blocks ran with a program the list switched to";
}

}  // namespace
}  // namespace qvp3
