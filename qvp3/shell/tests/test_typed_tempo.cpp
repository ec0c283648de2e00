// The tempo page of the program's window takes a typed tempo: the slider's
// steps pass over most factors (80 % lies between 79.4 % and 81.3 %); the
// transposition page takes a typed number of semitones.
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "program_fixture.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"

namespace qvp3 {
namespace {

using qvp3ui::findControl;
using qvp3ui::testing::processEventsFor;

constexpr int kAbsoluteRadio = 8000;
constexpr int kTempoSlider = 8002;
constexpr int kTempoDisplay = 7000;
constexpr int kTrpUpDown = 3002;

class TypedTempo : public testing::ProgramFixture {
protected:
    // The sample project on the tempo page, a MIDI file at 100 beats per minute current.
    void openOnTempoPage(int language) {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", language);
        start(0);
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        ASSERT_TRUE(app().projectOpen);
        ASSERT_EQ(entryFiles().at(2), "two_hands.mid");
        makeCurrent(2);
        window->runCommand(cmd::kFirstStepTab + kStepTmp);
        processEventsFor(20);
        ASSERT_EQ(project().currentStep, kStepTmp);
    }
    QWidget& page() { return *window->stepTab()->currentWidget(); }
    QSpinBox& display() { return *findControl<QSpinBox>(page(), kTempoDisplay); }
    void type(const QString& text) {
        display().selectAll();
        QTest::keyClicks(&display(), text);
        QTest::keyClick(&display(), Qt::Key_Return);
    }
};

TEST_F(TypedTempo, ATypedTempoSetsTheFactorOrTheBeatsPerMinute) {
    openOnTempoPage(6);
    ProjectEntry& entry = project().entries[2];
    ASSERT_NE(entry.TempoIsRelative, 0);
    ASSERT_EQ(entry.TempoRelative, 1000);
    EXPECT_EQ(display().text(), "100");

    type("80");
    EXPECT_EQ(entry.TempoRelative, 903) << "80 of the file's 100 beats: the factor 0.8";
    EXPECT_EQ(findControl<QSlider>(page(), kTempoSlider)->value(), 903);
    EXPECT_EQ(display().text(), "80");
    EXPECT_EQ(project().saved, 0);
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*window, "program_tmp_typed_en").empty());

    findControl<QRadioButton>(page(), kAbsoluteRadio)->click();
    type("96");
    EXPECT_EQ(entry.TempoIsRelative, 0);
    EXPECT_EQ(entry.TempoAbsolute, 96);
    EXPECT_EQ(findControl<QSlider>(page(), kTempoSlider)->value(), 96);
    type("5000");
    EXPECT_EQ(entry.TempoAbsolute, 720) << "an absolute tempo stays within 10 .. 720";
}

TEST_F(TypedTempo, GermanScreenshot) {
    openOnTempoPage(1);
    type("80");
    EXPECT_EQ(project().entries[2].TempoRelative, 903);
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*window, "program_tmp_typed_de").empty());
}

// The tempo meta events of a standard MIDI file, in microseconds a quarter.
std::vector<std::uint32_t> tempoEvents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::uint32_t> tempos;
    for (std::size_t i = 0; i + 6 <= bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0x51 && bytes[i + 2] == 3) {
            tempos.push_back((std::uint32_t{bytes[i + 3]} << 16) | (std::uint32_t{bytes[i + 4]} << 8) | bytes[i + 5]);
        }
    }
    return tempos;
}

// The tempo typed is the tempo the converted MIDI file plays at: also after
// the slider moved first, whose step the display shows rounded.
TEST_F(TypedTempo, TheConvertedFileCarriesTheTypedTempo) {
    openOnTempoPage(6);
    ProjectEntry& entry = project().entries[2];
    ASSERT_EQ(display().text(), "100");
    auto* slider = findControl<QSlider>(page(), kTempoSlider);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Left);
    ASSERT_EQ(entry.TempoRelative, 990) << "one step of the slider";
    ASSERT_EQ(display().text(), "98");
    type("80");
    EXPECT_EQ(display().text(), "80");

    window->runCommand(cmd::kFirstStepTab + kStepMdc);
    ASSERT_EQ(project().currentStep, kStepMdc);
    settleStep(kStepMdc);
    window->runCommand(cmd::kRun);
    auto* mdc = stpData<MdcData>(*stpGetPage(project(), kStepMdc));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mdc->job.busy(); }, 120000));
    ASSERT_TRUE(std::filesystem::exists(entry.convertedMidiPath));
    const std::vector<std::uint32_t> tempos = tempoEvents(entry.convertedMidiPath);
    ASSERT_FALSE(tempos.empty());
    for (const std::uint32_t micros : tempos) EXPECT_EQ(micros, 750000u) << "80 beats a minute";
    project().saved = 1;  // nothing to ask when the fixture closes the window
}

// The semitones can be typed: the number counts once Return ends it.
TEST_F(TypedTempo, TheTranspositionBoxTakesATypedNumber) {
    start(0);
    appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
    ASSERT_TRUE(app().projectOpen);
    makeCurrent(0);
    window->runCommand(cmd::kFirstStepTab + kStepTrp);
    ASSERT_EQ(project().currentStep, kStepTrp);
    auto* box = findControl<QSpinBox>(page(), kTrpUpDown);
    ASSERT_NE(box, nullptr);
    ProjectEntry& entry = project().entries[0];
    const struct {
        const char* typed;
        int semitones;
        const char* shown;
    } cases[] = {{"5", 5, "+5"}, {"-7", -7, "-7"}, {"+12", 12, "+12"}, {"0", 0, "0"}};
    ASSERT_FALSE(entry.voices.empty());
    const auto semitones = [&entry] { return static_cast<int>(entry.voices.front().transposition); };
    for (const auto& c : cases) {
        const int before = semitones();
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, c.typed);
        EXPECT_EQ(semitones(), before) << "nothing counts before Return";
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(semitones(), c.semitones) << c.typed;
        EXPECT_EQ(box->text().toStdString(), c.shown);
    }
    QTest::keyClick(box, Qt::Key_Up);
    EXPECT_EQ(semitones(), 1) << "the arrows go on as before";
    EXPECT_EQ(project().saved, 0);
    project().saved = 1;  // nothing to ask when the fixture closes the window
}

}  // namespace
}  // namespace qvp3
