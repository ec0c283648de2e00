// The tempo and tempo-curve pages of the program's window: the note promises
// what the mouse does on the page, captions and notes keep their whole text,
// and a disabled caption looks disabled.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "platform/settings_store.h"
#include "program_fixture.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"

namespace qvp3 {
namespace {

using qvp3ui::findControl;
using qvp3ui::testing::processEventsFor;

constexpr int kAbsoluteRadio = 8000;
constexpr int kRelativeRadio = 8001;
constexpr int kCurveCaption = 9000;
constexpr int kCurveTempoSlider = 9006;
constexpr int kShowTempos = 9011;
constexpr int kFileTempos = 9012;
constexpr int kRecord = 40075;
constexpr int kCurveNote = 29;

class TempoPagesWindow : public testing::ProgramFixture, public ::testing::WithParamInterface<int> {
protected:
    const char* languageName() const { return GetParam() == 1 ? "de" : "en"; }
    void openSample() {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam());
        start(0);
        window->show();
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        ASSERT_TRUE(app().projectOpen);
        ASSERT_EQ(entryFiles().at(2), "two_hands.mid");
    }
    QWidget& show(int step) {
        window->runCommand(cmd::kFirstStepTab + step);
        processEventsFor(20);
        EXPECT_EQ(project().currentStep, step);
        return *window->stepTab()->currentWidget();
    }
    void noFileChosen() {
        window->fileList()->setCurrentIndex(QModelIndex());
        processEventsFor(20);
        ASSERT_EQ(project().currentEntry, -1);
    }
    std::string shot(const std::string& name) { return qvp3ui::testing::saveScreenshot(*window, name + "_" + languageName()); }
};

// The colour a caption's text is drawn in, in its present state.
QColor textColour(const QWidget& w) {
    const QPalette::ColorGroup group = w.isEnabled() ? QPalette::Active : QPalette::Disabled;
    return w.palette().color(group, qobject_cast<const QAbstractButton*>(&w) ? QPalette::ButtonText : QPalette::WindowText);
}

// The note promises no editing the page has not; what it does promise, a
// click on the slider while recording setting the tempo there, works.
TEST_P(TempoPagesWindow, TheCurveNotePromisesOnlyWhatTheMouseDoes) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    makeCurrent(2);
    QWidget& page = show(kStepTpp);
    const std::string note = app().stringModule->string(kCurveNote);
    ASSERT_FALSE(note.empty());
    for (const char* promise : {"moved", "verschieben", "drag", "ziehen"}) {
        EXPECT_EQ(note.find(promise), std::string::npos) << note;
    }
    auto* record = page.findChild<QAction*>(QString::number(kRecord));
    ASSERT_NE(record, nullptr);
    record->trigger();
    ProjectEntry& entry = project().entries[2];
    ASSERT_TRUE(entry.tempoCurve.record);
    auto* slider = findControl<QSlider>(page, kCurveTempoSlider);
    ASSERT_TRUE(slider->isEnabled());
    const int before = entry.tempoCurve.recordedCount;
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, slider->height() / 2));
    EXPECT_EQ(entry.tempoCurve.recordedCount, before + 1) << "the click records a point";
    const int quarter = entry.tempoCurve.minimum + (entry.tempoCurve.maximum - entry.tempoCurve.minimum) * 3 / 4;
    EXPECT_NEAR(entry.tempoCurve.recordTempo, quarter, (entry.tempoCurve.maximum - entry.tempoCurve.minimum) / 20)
        << "at the tempo under the pointer";
    EXPECT_FALSE(shot("program_tpp_recording").empty());
}

// Captions keep their whole text, and without a file the disabled captions
// of both tempo pages are drawn dimmed, not in the bright colour of a usable one.
TEST_P(TempoPagesWindow, CaptionsAreWholeAndDimmedWhenDisabled) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    makeCurrent(2);
    QWidget& curve = show(kStepTpp);
    auto* caption = findControl<QLabel>(curve, kCurveCaption);
    ASSERT_TRUE(caption->isEnabled());
    EXPECT_GE(caption->width(), caption->sizeHint().width()) << caption->text().toStdString();
    EXPECT_EQ(textColour(*caption), kPageLabelText);
    auto* showTempos = findControl<QCheckBox>(curve, kShowTempos);
    ASSERT_FALSE(showTempos->isEnabled()) << "usable only while recording";
    EXPECT_NE(textColour(*showTempos), kPageLabelText);
    EXPECT_FALSE(shot("program_tpp_file").empty());
    // The interpretation page's note at its foot, with the whole of its text.
    QWidget& interpretation = show(kStepShv);
    auto* note = interpretation.findChild<QLabel*>(QStringLiteral("shvNote"));
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(note->isVisible());
    EXPECT_GE(note->height(), note->heightForWidth(note->width())) << note->text().toStdString();
    EXPECT_LE(note->geometry().bottom(), interpretation.rect().bottom());
    EXPECT_FALSE(shot("program_shv_file").empty());
    show(kStepTpp);

    ASSERT_NO_FATAL_FAILURE(noFileChosen());
    for (int id : {kCurveCaption, kShowTempos, kFileTempos}) {
        QWidget* w = findControl<QWidget>(curve, id);
        ASSERT_FALSE(w->isEnabled()) << id;
        EXPECT_NE(textColour(*w), kPageLabelText) << id;
    }
    EXPECT_FALSE(shot("program_tpp_no_file").empty());
    QWidget& tempo = show(kStepTmp);
    ASSERT_NO_FATAL_FAILURE(noFileChosen());
    for (int id : {kAbsoluteRadio, kRelativeRadio}) {
        auto* radio = findControl<QRadioButton>(tempo, id);
        ASSERT_FALSE(radio->isEnabled()) << id;
        EXPECT_NE(textColour(*radio), kPageLabelText) << id;
    }
    EXPECT_FALSE(shot("program_tmp_no_file").empty());
}

INSTANTIATE_TEST_SUITE_P(Languages, TempoPagesWindow, ::testing::Values(6, 1),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == 1 ? "German" : "English"; });

}  // namespace
}  // namespace qvp3
