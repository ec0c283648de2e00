// A drum key changed on the percussion page through its own controls is the
// key the converted MIDI file plays: the MIDI step renders the score through
// the engine with the stave's key map. The file is read back by an
// independent reader.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTableView>

#include <filesystem>
#include <fstream>
#include <map>

#include "../../../scoreconv/tests/mido_support.h"
#include "../src/pages/prc_lists.h"
#include "../../pipeline/tests/drum_score_fixture.h"
#include "main_road_support.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "shown_page_support.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using testing::PageWindow;
using testing::ShownPage;


// Every test starts with a project holding one drum score converted to the project's score format,
// opened from the first step.
class DrumKeysThroughThePages : public testing::RoadFixture {
protected:
    void SetUp() override {
        startProject("Groove");
        std::ofstream(dir.path() / "drums.xml") << testing::kDrumScoreXml;
        // The converter's result must be 0, or there is no score to open.
        ASSERT_EQ(testing::convertToTvrx(dir.path() / "drums.xml", dir.path() / "drums.tvrx"), 0);
        project.currentStep = 0;
        ASSERT_NO_FATAL_FAILURE(openEntries({dir.path() / "drums.tvrx"}));
    }
    // `step` must be a valid index into `stepPages`; the cast only matches the vector's index
    // type.
    StepPage& page(int step) { return *project.stepPages[static_cast<std::size_t>(step)]; }
    void goTo(int step) {
        // Changing step is refused unless the project allows it. The previous step is recorded
        // because the step level decides which settings the converters apply.
        ASSERT_TRUE(prjCanChangeStep(step, project)) << step;
        project.previousStep = project.currentStep;
        project.currentStep = step;
    }
    // How often the drum part's keys (bass drum, snare, triangle) sound in the
    // converted MIDI file; the count-in's clicks are left aside.
    std::map<int, int> convertedKeys() {
        fs::path path;
        // `EXPECT` is used here rather than `ASSERT` because gtest's fatal assertions only work in
        // functions returning void.
        EXPECT_TRUE(prjConvertedMidiPath(project, 0, &path));
        const auto midi = scoreconv::testing::readWithMido(path, scratch.path());
        EXPECT_TRUE(midi.read);
        std::map<int, int> keys;
        for (const auto& on : midi.notesOn()) {
            const int key = on.number("note");
            // Only the three drum-part keys are counted, so notes on other keys, such as the
            // count-in's clicks, do not show up in the map.
            if (key == 35 || key == 38 || key == 81) ++keys[key];
        }
        return keys;
    }
    // A fresh `ShownPage` is made for each conversion. The run waits for the page's first done
    // message and then hides the page again.
    void convert() {
        goTo(kStepMdc);
        ShownPage mdc(page(kStepMdc));
        stpShowPage(mdc.page, true);
        mdc.button(kCmdRun)->trigger();
        ASSERT_TRUE(mdc.waitForDone(1));
        stpShowPage(mdc.page, false);
    }
};

TEST_F(DrumKeysThroughThePages, ABassDrumMovedToTheTriangleSoundsAsTheTriangle) {
    ASSERT_TRUE(scoreconv::testing::midoAvailable()) << "python3-mido reads the MIDI file back";
    // The test converts twice into the entry's converted MIDI path; this is set once, before
    // either run.
    project.midiOverwrite = 1;
    convert();
    // The unchanged score plays two bass drums on key 35 and two snares on key 38, and no
    // triangle.
    EXPECT_EQ(convertedKeys(), (std::map<int, int>{{35, 2}, {38, 2}})) << "the score's own keys";

    goTo(kStepPrc);
    {
        testing::giveStepHeader(page(kStepPrc));
        PageWindow window(page(kStepPrc), QSize(900, 620));
        window.show();
        // The part is announced before the page is shown, so the stave list is filled for part 0.
        stpNotifyPartChanged(page(kStepPrc), 0);
        stpShowPage(page(kStepPrc), true);
        auto* staves = qvp3ui::findControl<QTableView>(window, kPrcStaveList);
        auto* instruments = qvp3ui::findControl<QTableView>(window, kPrcInstrumentList);
        auto* key = qvp3ui::findControl<QComboBox>(window, kPrcKeyCombo);
        ASSERT_TRUE(staves != nullptr && instruments != nullptr && key != nullptr);
        ASSERT_EQ(staves->model()->rowCount(), 1);
        staves->selectRow(0);
        int bassDrum = -1;
        // The instrument name sits in column 1; if several rows matched, the last one would win.
        for (int row = 0; row < instruments->model()->rowCount(); ++row) {
            if (instruments->model()->index(row, 1).data().toString() == "Acoustic Bass Drum") bassDrum = row;
        }
        ASSERT_GE(bassDrum, 0);
        instruments->selectRow(bassDrum);
        // The key combo's index is the MIDI key itself, so the bass drum shows index 35.
        ASSERT_EQ(key->currentIndex(), 35);
        key->setCurrentIndex(81);
        // `setCurrentIndex` does not emit `activated`, which Qt sends only for user choices, so
        // the signal is emitted by hand for the page to store the key.
        emit key->activated(81);
        EXPECT_EQ(project.entries[0].instruments[0][static_cast<std::size_t>(bassDrum)].PercNote, 81);
        // The page is hidden before converting, as leaving the step would do.
        stpShowPage(page(kStepPrc), false);
    }

    convert();
    // Both bass drum notes now sound on key 81, and the snare on key 38 is untouched.
    EXPECT_EQ(convertedKeys(), (std::map<int, int>{{81, 2}, {38, 2}}));
}

}  // namespace
}  // namespace qvp3
