// What the program's own window and dialogs tell a musician, in English and
// German: outputs by names a musician knows (never a device's own name such
// as "null" or a driver's "ASIO: ..."), the pictures of the settings' lists,
// why the export page offers no CD, and where the Sound page's instruments
// come from while it has none.
#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QStandardItemModel>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/midi_devices.h"
#include "program_fixture.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_page_host.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/ui_utils.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

using qvp3ui::testing::processEventsFor;

// The settings' lists and the pages' boxes, by the ids the window gives them.
constexpr int kOutputsOff = 1043;
constexpr int kOutputsOn = 1046;
constexpr int kInstrumentsOff = 1026;
constexpr int kInstrumentsOn = 1029;
constexpr int kOutputRole = Qt::UserRole + 1;
constexpr int kTargetCombo = 19007;
constexpr int kInstrumentBox = 17006;
constexpr int kOutputBox = 17008;
constexpr int kInstrumentsNote = 17025;

struct Language {
    const char* name;
    std::uint32_t code;
};

class NamesAndHints : public testing::ProgramFixture, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
    }
    std::string text(int id) { return app().stringModule->string(id); }
    std::string shot(const std::string& name) { return name + "_" + GetParam().name; }
    void openSample() {
        start(0);
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        ASSERT_TRUE(app().projectOpen);
        window->show();
    }
    // The step's page from the window, the sequence's own checks (work left
    // on earlier steps) put aside: they are not what is tested here.
    void goTo(int step) {
        for (auto& page : project().stepPages) {
            if (page) page->pending = false;
        }
        for (ProjectEntry& e : project().entries) e.pending.fill(0);
        project().convertedMidiCount = project().fileNum();
        project().convertedWaveCount = project().fileNum();
        boxes.clear();
        window->runCommand(cmd::kFirstStepTab + step);
        settleStep(step);
        ASSERT_EQ(project().currentStep, step) << (boxes.empty() ? std::string() : boxes.back().text);
    }
    // What the user may never read for an output: what a device or a driver is opened by.
    void expectShownName(const std::string& shown, const std::string& kept) {
        const COutputDeviceModel& devices = *app().outputDevices;
        EXPECT_EQ(shown, devices.AudioOutShownName(kept));
        EXPECT_FALSE(shown.starts_with("ASIO: ")) << shown;
        for (const OutputDeviceEntry& device : devices.audioOuts) {
            if (device.name != device.description) {
                EXPECT_NE(shown, device.name) << "a device's own name";
            }
        }
    }
};

// The settings' output lists name the JACK server and the machine's devices
// as a musician knows them, each with its picture, as do the instrument lists.
TEST_P(NamesAndHints, TheSettingsListsShowOutputsByTheirNamesWithPictures) {
    start(0);
    std::vector<std::string> outputs;
    int instruments = 0;
    int pictures = 0;
    testing::whenModal([&](QDialog& dialog) {
        auto* tabs = dialog.findChild<QTabWidget*>();
        ASSERT_NE(tabs, nullptr);
        for (int id : {kOutputsOff, kOutputsOn, kInstrumentsOff, kInstrumentsOn}) {
            auto* view = qvp3ui::findControl<QAbstractItemView>(dialog, id);
            ASSERT_NE(view, nullptr) << id;
            QAbstractItemModel& model = *view->model();
            for (int row = 0; row < model.rowCount(); ++row) {
                const QModelIndex index = model.index(row, 0);
                if (!index.data(Qt::DecorationRole).value<QIcon>().isNull()) ++pictures;
                if (id == kInstrumentsOff || id == kInstrumentsOn) {
                    ++instruments;
                    continue;
                }
                const std::string shown = index.data().toString().toStdString();
                outputs.push_back(shown);
                expectShownName(shown, app().outputDevices->GetAudioOutName(index.data(kOutputRole).toInt()));
            }
        }
        tabs->setCurrentIndex(1);
        qvp3ui::testing::saveScreenshot(dialog, shot("program_settings_instruments"));
        tabs->setCurrentIndex(2);
        qvp3ui::testing::saveScreenshot(dialog, shot("program_settings_outputs"));
        dialog.reject();
    });
    window->runCommand(cmd::kSettings);
    // The default JACK server is always offered.
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), text(kStrJackServer)), outputs.end())
        << ::testing::PrintToString(outputs);
    EXPECT_EQ(pictures, static_cast<int>(outputs.size()) + instruments) << "every row shows its picture";
}

// Without a CD recorder the page for CDs and MP3 files says why it offers
// MP3 files only; its target shows its picture.
TEST_P(NamesAndHints, TheExportPageSaysWhyThereIsNoCd) {
    openSample();
    goTo(kStepBrn);
    auto* combo = stpControl<QComboBox>(*stpGetPage(project(), kStepBrn), kTargetCombo);
    ASSERT_NE(combo, nullptr);
    if (combo->count() > 1) GTEST_SKIP() << "this machine has a CD recorder";
    EXPECT_EQ(combo->itemText(0).toStdString(), text(kStrBrnMp3OnlyTarget));
    EXPECT_TRUE(combo->isVisible());
    // Each target shows the small image list's picture of a target.
    const QImage target = qvp3ui::appSmallImage(45).pixmap(16).toImage();
    ASSERT_FALSE(target.isNull());
    for (int row = 0; row < combo->count(); ++row)
        EXPECT_EQ(combo->itemIcon(row).pixmap(16).toImage(), target) << row;
    qvp3ui::testing::saveScreenshot(*window, shot("program_export_no_recorder"));
}

// A file played by the sample player while no instrument is switched on:
// the Sound page says where instruments come from, and names its outputs as
// the settings do; with an instrument to choose, the note goes.
TEST_P(NamesAndHints, TheSoundPageSaysWhereInstrumentsComeFrom) {
    openSample();
    project().entries[0].MWConversionMethod = 1;
    makeCurrent(0);
    goTo(kStepPwc);
    StepPage& page = *stpGetPage(project(), kStepPwc);
    auto* instruments = stpControl<QComboBox>(page, kInstrumentBox);
    auto* outputs = stpControl<QComboBox>(page, kOutputBox);
    auto* note = stpControl<QLabel>(page, kInstrumentsNote);
    ASSERT_TRUE(instruments != nullptr && outputs != nullptr && note != nullptr);
    ASSERT_TRUE(instruments->isVisible()) << "the sample player's tab is shown";
    ASSERT_EQ(instruments->count(), 0) << "a fresh home has no instrument switched on";
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().toStdString(), text(kStrNoInstruments));
    for (int row = 0; row < outputs->count(); ++row) {
        expectShownName(outputs->itemText(row).toStdString(),
                        app().outputDevices->GetAudioOutName(outputs->itemData(row).toInt()));
    }
    qvp3ui::testing::saveScreenshot(*window, shot("program_sound_no_instruments"));

    CPlugInCatalog& catalog = *app().outputDevices->catalog;
    if (catalog.instruments.empty()) return;
    catalog.instruments[0].enabled = 1;
    stpPwcRefillInstruments(page);
    EXPECT_GT(instruments->count(), 0);
    EXPECT_FALSE(note->isVisible()) << "an instrument to choose: no note";
    catalog.instruments[0].enabled = 0;
}

// The window's MIDI output list shows the built-in synthesizer by a name in
// the program's language, never by the name the players open it by, and the
// pages that name the chosen output when it does not open (the drums' keys,
// the converted files' preview) say the same; the name the players, the
// settings and the projects keep is the synthesizer's own, older projects'
// "Default" included.
TEST_P(NamesAndHints, TheMidiOutputListNamesTheBuiltInSynthesizerInTheProgramsLanguage) {
    openSample();
    auto* outputs = qvp3ui::findControl<QComboBox>(*window, ctl::kMidiOutList);
    ASSERT_NE(outputs, nullptr);
    ASSERT_GT(outputs->count(), 0);
    const std::string synthesizer = text(kStrBuiltInSynthesizer);
    EXPECT_EQ(outputs->itemText(0).toStdString(), synthesizer);
    for (int row = 0; row < outputs->count(); ++row)
        EXPECT_NE(outputs->itemText(row).toStdString(), platform::kSynthDeviceName) << row;
    outputs->setCurrentIndex(0);
    emit outputs->activated(0);
    EXPECT_EQ(app().playback->midiOutputName, platform::kSynthDeviceName) << "the kept name is the device's own";

    StepPageHost* host = stpPageHost();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->chosenMidiOutputName(), synthesizer);
    EXPECT_EQ(host->previewOutputName(), synthesizer);
    app().playback->midiOutputName = "Default";
    EXPECT_EQ(host->chosenMidiOutputName(), synthesizer) << "an older project's name of the default output";
    app().playback->midiOutputName = std::string(platform::kSynthDeviceName);
    qvp3ui::testing::saveScreenshot(*window, shot("program_midi_output_list"));
}

INSTANTIATE_TEST_SUITE_P(, NamesAndHints, ::testing::Values(Language{"en", 6}, Language{"de", 1}),
                         [](const ::testing::TestParamInfo<Language>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qvp3
