// The steps in the program's own window: a step that was worked on asks
// on the way on with the whole question and Yes and No, and walking
// through the steps without changing anything leaves nothing to save.
#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "platform/settings_store.h"
#include "program_fixture.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

using qvp3ui::testing::processEventsFor;

// A real box as the user saw it.
struct ShownBox {
    std::string text;
    bool yes = false;
    bool no = false;
    bool other = false;  // OK or Cancel beside them
};

class StepWalk : public testing::ProgramFixture {
protected:
    void openSample(int language) {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", language);
        ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
        ASSERT_EQ(project().fileNum(), 3);
    }
    bool jobBusy(int step) {
        StepPage& page = *stpGetPage(project(), step);
        if (auto* m = stpData<MdcData>(page)) return m->job.busy();
        if (auto* w = stpData<WvcData>(page)) return w->job.busy();
        return false;
    }
    // Step by step to `last` as the next-step key goes, running the MIDI and
    // WAV steps on the way; the questions between are answered Yes.
    void walkTo(int last) {
        for (int i = 0; i < kStepCount && project().currentStep < last; ++i) {
            const int step = project().currentStep;
            if ((step == kStepMdc || step == kStepWvc) &&
                (step == kStepMdc ? project().convertedMidiCount : project().convertedWaveCount) < project().fileNum()) {
                window->runCommand(cmd::kRun);
                ASSERT_TRUE(QTest::qWaitFor([&] { return !jobBusy(step); }, 180000)) << "the job of step " << step;
                settleStep(step);
            }
            window->runCommand(cmd::kNextStep);
            ASSERT_GT(project().currentStep, step) << "the way on from step " << step;
            settleStep(project().currentStep);
        }
        ASSERT_EQ(project().currentStep, last);
    }
    // The real box that the next-step key brings up, answered with `button`.
    ShownBox nextStepAnswered(QMessageBox::StandardButton button, const std::string& screenshot) {
        qvp3ui::setBoxResponder({});
        ShownBox shown;
        testing::whenModal([&](QDialog& dialog) {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            if (box == nullptr) {
                dialog.reject();
                return;
            }
            shown.text = box->text().toStdString();
            shown.yes = box->button(QMessageBox::Yes) != nullptr;
            shown.no = box->button(QMessageBox::No) != nullptr;
            shown.other = box->button(QMessageBox::Ok) != nullptr || box->button(QMessageBox::Cancel) != nullptr;
            if (!screenshot.empty()) { EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*box, screenshot).empty()); }
            if (QAbstractButton* answer = box->button(button)) answer->click();
            else box->reject();
        });
        window->runCommand(cmd::kNextStep);
        qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& r) {
            boxes.push_back(r);
            return r.kind == qvp3ui::BoxKind::Question ? kIdYes : kIdOk;
        });
        return shown;
    }
    static bool asks(const std::string& text) { return !text.empty() && text.back() == '?'; }
};

class StepQuestions : public StepWalk, public ::testing::WithParamInterface<int> {};

// The MIDI files were converted before a tempo setting changed: leaving
// the MIDI step asks whether to go on with them; leaving the export step
// with WAV files newer than the export asks the same of them. No stays.
TEST_P(StepQuestions, ABoxWithYesAndNoAsksTheWholeQuestion) {
    const int language = GetParam();
    const std::string suffix = language == qvp3ui::kLanguageGerman ? "_de" : "_en";
    ASSERT_NO_FATAL_FAILURE(openSample(language));
    ASSERT_NO_FATAL_FAILURE(walkTo(kStepMdc));
    window->runCommand(cmd::kRun);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !jobBusy(kStepMdc); }, 180000));
    settleStep(kStepMdc);
    ASSERT_EQ(project().convertedMidiCount, project().fileNum());
    // A setting of the tempo step changed since, one that leaves the files as they are.
    project().dirty |= ProjectDirty{1} << kStepTmp;

    ShownBox box = nextStepAnswered(QMessageBox::No, "step_question_converted" + suffix);
    EXPECT_EQ(box.text, app().stringModule->string(kStrEarlierStepChanged));
    EXPECT_TRUE(asks(box.text)) << box.text;
    EXPECT_TRUE(box.yes && box.no && !box.other);
    EXPECT_EQ(project().currentStep, kStepMdc) << "No stays";
    box = nextStepAnswered(QMessageBox::Yes, "");
    EXPECT_EQ(project().currentStep, kStepMdc + 1) << "Yes goes on";

    ASSERT_NO_FATAL_FAILURE(walkTo(kStepBrn));
    ASSERT_NE(project().dirty & kDirtyWaveDone, 0u) << "the WAV files are newer than any export";
    box = nextStepAnswered(QMessageBox::No, "step_question_exported" + suffix);
    EXPECT_EQ(box.text, app().stringModule->string(kStrBrnWavesChanged));
    EXPECT_TRUE(asks(box.text)) << box.text;
    EXPECT_TRUE(box.yes && box.no && !box.other);
    EXPECT_EQ(project().currentStep, kStepBrn);
    project().saved = 1;  // nothing to ask when the fixture closes the window
}

INSTANTIATE_TEST_SUITE_P(Languages, StepQuestions, ::testing::Values(qvp3ui::kLanguageEnglish, qvp3ui::kLanguageGerman),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return param.param == qvp3ui::kLanguageGerman ? std::string("German")
                                                                          : std::string("English");
                         });

// Only a change marks the project changed: a saved project whose every step
// page was shown, forwards and back, closes without asking to be saved.
TEST_F(StepWalk, VisitingEveryStepLeavesNothingToSave) {
    ASSERT_NO_FATAL_FAILURE(openSample(qvp3ui::kLanguageEnglish));
    ASSERT_NO_FATAL_FAILURE(walkTo(kStepCount - 1));
    window->runCommand(cmd::kSave);
    ASSERT_EQ(project().saved, 1);

    for (int step = kStepCount - 1; step >= 0; --step) {
        window->runCommand(cmd::kFirstStepTab + step);
        ASSERT_EQ(project().currentStep, step);
        settleStep(step);
        EXPECT_EQ(project().saved, 1) << "showing step " << step << " changed the project";
    }
    ASSERT_NO_FATAL_FAILURE(walkTo(kStepCount - 1));
    EXPECT_EQ(project().saved, 1) << "the way through the steps changed the project";

    boxes.clear();
    window->runCommand(cmd::kCloseProject);
    EXPECT_FALSE(app().projectOpen);
    for (const qvp3ui::BoxRequest& box : boxes) EXPECT_NE(box.stringId, kStrSaveChanges) << "asked to save";
}

}  // namespace
}  // namespace qvp3
