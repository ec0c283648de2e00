// A score's tempo as the user meets it on a fresh start, after the playing
// times were worked out (measuring leaves the engine without the score): the
// tempo page shows and computes from the score's own tempo, the curve page
// records a curve while the score plays, the project file keeps it, and the
// MIDI step writes what the pages set. Written files are read back.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <filesystem>
#include <map>

#include "../../pipeline/tests/engine_test_support.h"
#include "../../pipeline/tests/written_midi.h"
#include "main_road_support.h"
#include "qvp3_project/project_file.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_project/tempo_curve.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/message_box.h"
#include "shown_page_support.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using testing::PageWindow;
using testing::ShownPage;

constexpr int kTmpAbsoluteRadio = 8000;
constexpr int kTmpRelativeRadio = 8001;
constexpr int kTmpDisplay = 7000;
constexpr int kTppTempoSlider = 9006;
constexpr int kTppTempoDisplay = 9010;
constexpr int kTppRecord = 40075;

class ScoreTempoRoad : public testing::RoadFixture {
protected:
    void SetUp() override {
        // Every question the pages ask is answered Yes and kept.
        qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& box) {
            boxes.push_back(box);
            return kIdYes;
        });
        startProject("Flute");
        project.data.CDSpace = 4800;
        // Two bars of quarters at 96 a minute: 625 ms a quarter.
        ASSERT_EQ(testing::convertToTvrx(fs::path(QVP3_TEST_DATA_DIR) / "tempo-96.xml", score()), 0);
        project.currentStep = 0;
        ASSERT_NO_FATAL_FAILURE(openEntries({score()}));
        // As after a restart, where the project's files were read one after
        // another: the engine holds none of them.
        engine.CloseScore();
    }

    fs::path score() const { return dir.path() / "flute.tvrx"; }
    ProjectEntry& entry() { return project.entries[0]; }
    StepPage& page(int step) { return *project.stepPages[static_cast<std::size_t>(step)]; }
    // Moves to the step as the step tab does, and works the playing times out
    // as every start does: the engine is left without the score.
    void goTo(int step) {
        ASSERT_TRUE(prjCanChangeStep(step, project)) << step;
        project.previousStep = project.currentStep;
        project.currentStep = step;
        prjComputePlayTimes(project);
    }
    // The page as the step tab shows it on a change of step (not of file),
    // its controls' messages passed to the page.
    std::unique_ptr<PageWindow> show(int step) {
        testing::giveStepHeader(page(step));
        auto window = std::make_unique<PageWindow>(page(step), QSize(900, 620));
        window->show();
        stpShowPage(page(step), true);
        window->colourControls();
        return window;
    }
    template <class T>
    static T* find(PageWindow& window, int id) {
        return qvp3ui::findControl<T>(window, id);
    }
    // The MIDI step through its run button; the tempos of the written file.
    std::map<std::int64_t, double> convert(const std::string& screenshot) {
        [&] { goTo(kStepMdc); }();
        ShownPage mdc(page(kStepMdc));
        // Counted before the show: its thread may be done before the next line.
        const std::size_t shownDone = mdc.doneMessages();
        stpShowPage(mdc.page, true);
        // The page's show works the playing times out first.
        EXPECT_TRUE(mdc.waitForDone(shownDone + 1));
        QAction* run = mdc.button(kCmdRun);
        EXPECT_TRUE(run != nullptr && run->isEnabled());
        if (run == nullptr) return {};
        const std::size_t before = mdc.doneMessages();
        run->trigger();
        EXPECT_TRUE(mdc.waitForDone(before + 1));
        mdc.screenshot(screenshot);
        stpShowPage(mdc.page, false);
        EXPECT_EQ(project.convertedMidiCount, 1);
        fs::path midi;
        EXPECT_TRUE(prjConvertedMidiPath(project, 0, &midi));
        return testing::writtenTempos(midi);
    }
    // The entry's curve as the project file, written and read again, holds it.
    std::vector<TempoPoint> savedAndRead() {
        const fs::path file = dir.path() / "flute.c-1";
        EXPECT_TRUE(prjWriteFile(project, &file));
        Project reread{Neighbours{&pipeline, nullptr, &shell, &pages}};
        std::vector<std::int32_t> codes;
        std::vector<std::string> names;
        EXPECT_TRUE(prjReadFile(reread, file, false, codes, names));
        std::vector<TempoPoint> points;
        if (reread.entries.size() == 1) points = reread.entries[0].tempoCurve.points[TempoCurve::kRecordedList];
        prjRelease(reread);
        return points;
    }
    // The page in English and in German.
    void screenshots(PageWindow& window, int step, const std::string& name) {
        qvp3ui::testing::saveScreenshot(window, name);
        qvp3ui::LanguageModule german = testing::languageTable("str_de.lang");
        qvp3ui::setLanguage(&german);
        auto inGerman = show(step);
        qvp3ui::testing::saveScreenshot(*inGerman, name + "_de");
        stpShowPage(page(step), false);
        inGerman.reset();
        qvp3ui::setLanguage(&texts.table);
        testing::giveStepHeader(page(step));
    }

    void TearDown() override {
        qvp3ui::setBoxResponder({});
        RoadFixture::TearDown();
    }

    testing::EnglishTexts texts;
    std::vector<qvp3ui::BoxRequest> boxes;
};

TEST_F(ScoreTempoRoad, TheTempoPageShowsAndComputesFromTheScoresOwnTempo) {
    goTo(kStepTmp);
    ASSERT_FALSE(engine.IsScoreOpen(score())) << "measuring leaves the engine without the score";
    {
        auto tmp = show(kStepTmp);
        auto* display = find<QSpinBox>(*tmp, kTmpDisplay);
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(display->value(), 96) << "the score is written at 96";

        // 80 typed: the factor over the score's own 96.
        display->setValue(80);
        EXPECT_NEAR(TempoFactor(entry()), 80.0 / 96.0, 1e-9);
        EXPECT_EQ(display->value(), 80);
        // To the absolute tempo and back: the factor gives 80 again.
        find<QRadioButton>(*tmp, kTmpAbsoluteRadio)->click();
        find<QRadioButton>(*tmp, kTmpRelativeRadio)->click();
        EXPECT_EQ(display->value(), 80);
        EXPECT_NEAR(TempoFactor(entry()), 80.0 / 96.0, 1e-9);
        stpShowPage(page(kStepTmp), false);
    }

    // The curve page shows the same tempo.
    goTo(kStepTpp);
    {
        auto tpp = show(kStepTpp);
        auto* shown = find<QLabel>(*tpp, kTppTempoDisplay);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->text(), "80");
        stpShowPage(page(kStepTpp), false);
    }

    const std::map<std::int64_t, double> tempos = convert("score_tempo_mdc_converted");
    ASSERT_EQ(tempos.size(), 1u);
    EXPECT_DOUBLE_EQ(tempos.begin()->second, 80.0) << "the file plays at the tempo typed";
}

TEST_F(ScoreTempoRoad, ACurveRecordedWhileTheScorePlaysIsKeptShownSavedAndWritten) {
    goTo(kStepTpp);
    playback.midiOutputName = "capture";
    std::vector<TempoPoint> recorded;
    {
        auto tpp = show(kStepTpp);
        QAction* record = tpp->findChild<QAction*>(qvp3ui::controlName(kTppRecord));
        ASSERT_NE(record, nullptr);
        record->trigger();
        ASSERT_TRUE(entry().tempoCurve.record);

        // The score plays from its second bar (2500 ms at 96); the slider goes to 150.
        ASSERT_EQ(playback.plyPrepareEntry(entry(), false), 0);
        ASSERT_EQ(engine.SetPosition(2500), 0);
        ASSERT_EQ(playback.plyStart(entry()), 0);
        auto* slider = find<QSlider>(*tpp, kTppTempoSlider);
        ASSERT_NE(slider, nullptr);
        ASSERT_TRUE(slider->isEnabled());
        slider->setSliderDown(true);
        slider->setSliderPosition(150);
        slider->setSliderDown(false);
        EXPECT_EQ(entry().tempoCurve.recordedCount, 1);
        playback.plyStop(entry());

        // The curve holds the score's own mark and the point recorded.
        recorded = entry().tempoCurve.points[TempoCurve::kRecordedList];
        ASSERT_EQ(recorded.size(), 2u);
        EXPECT_EQ(recorded[0].position, 0u);
        EXPECT_DOUBLE_EQ(recorded[0].tempo, 96.0);
        EXPECT_EQ(recorded[1].kind, 1);
        EXPECT_DOUBLE_EQ(recorded[1].tempo * recorded[1].extra, 150.0);
        // Where the music was: in the second bar (ticks 1920 .. 3839 at 480 a quarter).
        EXPECT_GE(recorded[1].position, 1920u);
        EXPECT_LT(recorded[1].position, 3840u);
        // Recording off: asked whether to keep the points; Yes keeps them.
        record->trigger();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(entry().tempoCurve.points[TempoCurve::kRecordedList], recorded);
        screenshots(*tpp, kStepTpp, "step_tpp_score_recorded");
        stpShowPage(page(kStepTpp), false);
    }

    // The project file keeps it.
    EXPECT_EQ(savedAndRead(), recorded);

    // The MIDI step writes both tempos, the second where it was recorded.
    const std::map<std::int64_t, double> tempos = convert("score_curve_mdc_converted");
    ASSERT_EQ(tempos.size(), 2u);
    EXPECT_DOUBLE_EQ(tempos.begin()->second, 96.0);
    EXPECT_DOUBLE_EQ(std::next(tempos.begin())->second, 150.0);
    EXPECT_GT(std::next(tempos.begin())->first, 0);
}

// A curve point with the factor 0, as project files written elsewhere hold
// recorded points, is written with the rest of the curve; a point without a
// tempo is refused when the file is read.
TEST_F(ScoreTempoRoad, ACurveFromAProjectFileWrittenElsewhereIsWritten) {
    entry().tempoCurve.points[TempoCurve::kRecordedList] = {
        TempoPoint{.position = 0, .tempo = 96.0, .extra = 1.0, .kind = 0},
        TempoPoint{.position = 960, .tempo = 0.0, .extra = 1.0, .kind = 1},
        TempoPoint{.position = 1920, .tempo = 60.0, .extra = 0.0, .kind = 1},
    };
    const std::vector<TempoPoint> read = savedAndRead();
    ASSERT_EQ(read.size(), 2u) << "the point without a tempo is refused";
    EXPECT_EQ(read[1].position, 1920u);
    EXPECT_EQ(read[1].extra, 0.0) << "the factor stays as written";
    // The entry as the project file gives it.
    entry().tempoCurve.points[TempoCurve::kRecordedList] = read;

    const std::map<std::int64_t, double> tempos = convert("score_curve_elsewhere_mdc_converted");
    ASSERT_EQ(tempos.size(), 2u);
    EXPECT_DOUBLE_EQ(tempos.begin()->second, 96.0);
    EXPECT_DOUBLE_EQ(std::next(tempos.begin())->second, 60.0);
}

}  // namespace
}  // namespace qvp3
