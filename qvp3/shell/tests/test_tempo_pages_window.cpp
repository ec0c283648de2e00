// The tempo and tempo-curve pages of the program's window: the note promises
// what the mouse does on the page, captions and notes keep their whole text,
// and a disabled caption looks disabled.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../../steps/src/pages/tempo_pages.h"
#include "platform/settings_store.h"
#include "program_fixture.h"
#include "qvp3_dialogs/small_dialogs.h"
#include "qvp3_shell/file_list_edit.h"
#include "qvp3_shell/list_area.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_pipeline/midi_smf.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_project/tempo_curve.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_pipeline/tavtune_lib.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/menus.h"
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
constexpr int kCurveSpeedSlider = 9001;
constexpr int kCurveSpeedText = 9002;
constexpr int kCurveDownButton = 9003;
constexpr int kCurveUpButton = 9009;
constexpr int kCurveTempoSlider = 9006;
constexpr int kShowTempos = 9011;
constexpr int kFileTempos = 9012;
constexpr int kRecord = 40075;
constexpr int kCurveNote = 29;
constexpr int kCurveHint = 9014;

// The tempo events of a written MIDI file: (tick, microseconds per quarter),
// read apart from the program's reader; barTicks: the ticks of its first bar.
std::vector<std::pair<std::int64_t, int>> fileTempos(const std::filesystem::path& path, std::int64_t* barTicks) {
    std::vector<std::pair<std::int64_t, int>> out;
    *barTicks = 0;
    smf::SmfFile file;
    EXPECT_EQ(file.open(path), smf::kOk) << path;
    std::vector<std::uint8_t> body;
    while (file.readTrack(body) == smf::kOk) {
        smf::SmfTrackCursor cursor(body);
        smf::SmfEvent e;
        std::int64_t tick = 0;
        while (cursor.next(e) == 1) {
            tick += e.delta;
            if (e.isMeta(smf::kMetaTempo) && e.data.size() >= 3) out.emplace_back(tick, e.data[0] << 16 | e.data[1] << 8 | e.data[2]);
            if (e.isMeta(smf::kMetaTimeSignature) && e.data.size() >= 2 && *barTicks == 0) {
                *barTicks = std::int64_t{file.header().division} * 4 * e.data[0] >> e.data[1];
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

class TempoPagesWindow : public testing::ProgramFixture, public ::testing::WithParamInterface<int> {
protected:
    const char* languageName() const { return GetParam() == 1 ? "de" : "en"; }
    void openSample() {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam());
        ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
        ASSERT_EQ(entryFiles().at(2), "two_hands.mid");
    }
    QWidget& show(int step) {
        window->runCommand(cmd::kFirstStepTab + step);
        processEventsFor(20);
        EXPECT_EQ(project().currentStep, step);
        settleStep(step);
        return *window->stepTab()->currentWidget();
    }
    void noFileChosen() {
        window->fileList()->setCurrentIndex(QModelIndex());
        ASSERT_TRUE(QTest::qWaitFor([&] { return project().currentEntry == -1; }, 10000));
    }
    std::string shot(const std::string& name) { return qvp3ui::testing::saveScreenshot(*window, name + "_" + languageName()); }
    QString text(int id) { return QString::fromStdString(app().stringModule->string(id)); }
    bool runMidiStep() {
        window->runCommand(cmd::kFirstStepTab + kStepMdc);
        if (project().currentStep != kStepMdc) return false;
        project().midiOverwrite = 1;
        window->runCommand(cmd::kRun);
        return QTest::qWaitFor([this] { return !stpData<MdcData>(*stpGetPage(project(), kStepMdc))->job.busy(); }, 120000);
    }
    // A click on the record switch, and on the tempo slider at a share of its width.
    void recordOn(QWidget& page) {
        auto* record = page.findChild<QAction*>(QString::number(kRecord));
        ASSERT_NE(record, nullptr);
        if (!record->isChecked()) record->trigger();
        ASSERT_TRUE(record->isChecked());
    }
    void clickSlider(QWidget& page, double share) {
        auto* slider = findControl<QSlider>(page, kCurveTempoSlider);
        ASSERT_TRUE(slider->isEnabled());
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(static_cast<int>(slider->width() * share), slider->height() / 2));
    }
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

// Without playing, a click in the graph moves the play position of a MIDI
// file to a later bar and a click on the slider sets a point there; the page
// says what needs the music playing. The point is the entry's, and the MIDI
// step writes it into the converted file as a tempo change at its tick.
TEST_P(TempoPagesWindow, WithoutPlayingAPointGoesWhereTheGraphWasClickedAndIntoTheConvertedFile) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    makeCurrent(2);
    QWidget& page = show(kStepTpp);
    ProjectEntry& entry = project().entries[2];
    ASSERT_FALSE(entry.isBusy());
    auto* hint = findControl<QLabel>(page, kCurveHint);
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), text(kStrTppNotPlaying));
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "the hint keeps its whole text";
    ASSERT_NO_FATAL_FAILURE(recordOn(page));

    auto* graph = page.findChild<QWidget*>(QStringLiteral("tempoCurve"));
    ASSERT_NE(graph, nullptr);
    const EntryPlayer& player = plyEntryPlayer(entry);
    QTest::mousePress(graph, Qt::LeftButton, {}, QPoint(graph->width() / 4, graph->height() / 2));
    QTest::mouseMove(graph, QPoint(graph->width() * 3 / 5, graph->height() / 2));
    QTest::mouseRelease(graph, Qt::LeftButton, {}, QPoint(graph->width() * 3 / 5, graph->height() / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.positionTicks > 0; }, 10000)) << "the drag moves the play position";
    const std::int64_t at = player.positionTicks;
    EXPECT_GT(player.bar, 1) << "a later bar";
    auto* bar = findControl<QLabel>(*window, ctl::kBarDisplay);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->text().toStdString() == appFormatBarBeat(player.bar, player.beat); }, 10000))
        << "the window shows the place: " << bar->text().toStdString();

    clickSlider(page, 0.25);
    const auto& points = entry.tempoCurve.points[TempoCurve::kRecordedList];
    const auto point = std::find_if(points.begin(), points.end(), [&](const TempoPoint& p) { return p.position == at; });
    ASSERT_NE(point, points.end()) << "the point is set at the chosen place";
    const int tempo = static_cast<int>(std::lround(point->tempo));
    EXPECT_EQ(tempo, entry.tempoCurve.recordTempo);
    EXPECT_LT(tempo, 720 / 3) << "the tempo under the pointer";
    EXPECT_TRUE(page.findChild<QAction*>(QString::number(40076))->isEnabled()) << "the new point can be deleted";
    processEventsFor(20);
    EXPECT_FALSE(shot("program_tpp_curve_set").empty());

    // The converted file plays the point's tempo from its tick on, after the count-in.
    ASSERT_TRUE(runMidiStep());
    std::int64_t barTicks = 0;
    const auto tempos = fileTempos(entry.convertedMidiPath, &barTicks);
    ASSERT_GT(barTicks, 0);
    const std::pair<std::int64_t, int> wanted{at + entry.metronome.CountIn * barTicks, 60'000'000 / tempo};
    EXPECT_NE(std::find(tempos.begin(), tempos.end(), wanted), tempos.end()) << "at " << at << ": " << ::testing::PrintToString(tempos);
}

// A point set while recording, kept when the step is left (the question
// answered Yes), is still there when the user comes back to the tempo-curve
// step with the recording on.
TEST_P(TempoPagesWindow, ARecordedPointKeptOnLeavingTheStepIsThereOnComingBack) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    makeCurrent(2);
    QWidget& page = show(kStepTpp);
    ProjectEntry& entry = project().entries[2];
    ASSERT_NO_FATAL_FAILURE(recordOn(page));
    ASSERT_NO_FATAL_FAILURE(clickSlider(page, 0.25));
    const std::vector<TempoPoint> recorded = entry.tempoCurve.points[TempoCurve::kRecordedList];
    ASSERT_FALSE(recorded.empty());

    boxes.clear();
    show(kStepDyn);
    EXPECT_EQ(boxes.size(), 1u) << "asked whether to keep the recorded tempos";
    show(kStepTpp);
    EXPECT_EQ(entry.tempoCurve.points[TempoCurve::kRecordedList], recorded);
}

// Without a MIDI output the music runs silently on the tempo-curve page, and
// the slider records points while it does; the page says why nothing sounds.
TEST_P(TempoPagesWindow, WithoutAnOutputTheCurveIsRecordedWhileTheMusicRunsSilently) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    makeCurrent(2);
    QWidget& page = show(kStepTpp);
    ProjectEntry& entry = project().entries[2];
    ASSERT_NO_FATAL_FAILURE(recordOn(page));
    app().playback->midiOutputName = "qvp3 no such output";
    boxes.clear();
    window->runCommand(cmd::kPlay);
    ASSERT_TRUE(entry.isBusy()) << "plays without an output";
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    const EntryPlayer& player = plyEntryPlayer(entry);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.publishedMs.load() > 200; }, 10000)) << "the position runs";
    auto* hint = findControl<QLabel>(page, kCurveHint);
    EXPECT_EQ(hint->text(), text(kStrTppPlaysSilently));
    const int before = static_cast<int>(entry.tempoCurve.points[TempoCurve::kRecordedList].size());
    clickSlider(page, 0.5);
    EXPECT_EQ(static_cast<int>(entry.tempoCurve.points[TempoCurve::kRecordedList].size()), before + 1);
    EXPECT_FALSE(shot("program_tpp_silent").empty());
    window->runCommand(cmd::kStop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !entry.isBusy(); }, 10000));
    app().playback->midiOutputName = "Default";

    // Elsewhere a missing output is told, as before.
    window->runCommand(cmd::kFirstStepTab + kStepTmp);
    processEventsFor(20);
    app().playback->midiOutputName = "qvp3 no such output";
    window->runCommand(cmd::kPlay);
    processEventsFor(20);
    EXPECT_FALSE(entry.isBusy());
    EXPECT_FALSE(boxes.empty()) << "the output that did not open is named";
    app().playback->midiOutputName = "Default";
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

// The curve's speed is how far a held arrow button moves the tempo in a
// minute: the text next to its slider says so in a line or two, and the
// arrows repeat as often as that speed asks, one tempo step each time.
TEST_P(TempoPagesWindow, TheSpeedIsHowFastAHeldArrowMovesTheTempo) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    makeCurrent(2);
    QWidget& page = show(kStepTpp);
    ASSERT_NO_FATAL_FAILURE(recordOn(page));
    auto* speedText = findControl<QLabel>(page, kCurveSpeedText);
    auto* speedSlider = findControl<QSlider>(page, kCurveSpeedSlider);
    auto* down = findControl<QAbstractButton>(page, kCurveDownButton);
    auto* up = findControl<QAbstractButton>(page, kCurveUpButton);
    ASSERT_TRUE(speedText && speedSlider && down && up);
    TempoCurve& curve = project().entries[2].tempoCurve;
    const struct {
        int speed;
        const char* perSecond;
        int interval;
    } cases[] = {{1000, "16", 60}, {300, "5", 200}, {14400, "240", 4}, {30, "0", 2000}};
    for (const auto& c : cases) {
        stpTempoCurveSetSpeed(curve, c.speed);
        stpTppShowValues(*stpGetPage(project(), kStepTpp));
        const std::string text = speedText->text().toStdString();
        EXPECT_NE(text.find(std::to_string(c.speed)), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(c.perSecond) + (GetParam() == 1 ? "," : ".")), std::string::npos) << text;
        EXPECT_GE(speedText->height(), speedText->heightForWidth(speedText->width())) << "the whole text shows: " << text;
        EXPECT_EQ(down->autoRepeatInterval(), c.interval) << c.speed;
        EXPECT_EQ(up->autoRepeatInterval(), c.interval) << c.speed;
    }
    // The slider moved by a key: the arrows follow at once.
    stpTempoCurveSetSpeed(curve, 300);
    stpTppShowValues(*stpGetPage(project(), kStepTpp));
    speedSlider->setFocus();
    QTest::keyClick(speedSlider, Qt::Key_Right);
    ASSERT_EQ(curve.speed, 301);
    EXPECT_EQ(up->autoRepeatInterval(), 199);
    stpTempoCurveSetSpeed(curve, 1000);
    stpTppShowValues(*stpGetPage(project(), kStepTpp));
    EXPECT_FALSE(shot("program_tpp_speed").empty());
}

// The engine's position reports while a score plays: the current score's
// play model takes the time, bar and tick, and the tempo played, which the
// tempo page shows; reports the engine was told to let pass, and reports of
// a score that is not the current entry's, change nothing.
TEST_P(TempoPagesWindow, APositionReportMovesTheCurrentScoresModelAndTempo) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    makeCurrent(0);
    QWidget& page = show(kStepTmp);
    ProjectEntry& score = project().entries[0];
    CTavtuneLib& engine = *app().tavtune;
    if (!engine.IsScoreOpen(score.Filename)) { ASSERT_EQ(engine.OpenScore(score.Filename, 0), kTavtuneOk); }
    if (findControl<QRadioButton>(page, kAbsoluteRadio)->isChecked()) {
        findControl<QRadioButton>(page, kRelativeRadio)->click();
    }
    std::int32_t played = 0;
    ASSERT_EQ(engine.GetTempo(kTavtuneNoPosition, played, true), kTavtuneOk);
    TavPositionInfo where;
    ASSERT_EQ(engine.GetPositionInfo(2500, where), kTavtuneOk);
    auto* display = findControl<QSpinBox>(page, 7000);
    auto* time = findControl<QLabel>(*window, ctl::kTimeDisplay);
    EntryPlayer& player = plyEntryPlayer(score);
    const auto forget = [&] {
        player.tempo = 1.0;
        player.positionMs = 0;
        player.bar = player.beat = 99;
        const QSignalBlocker quiet(display);
        display->setValue(1);
        time->setText("?");
    };
    const auto report = [&](int ms) {
        app().mainTarget->post(kTavtunePositionMessage, kTavtunePositionUpdate, ms);
        processEventsFor(50);
    };

    forget();
    report(2500);
    EXPECT_EQ(player.positionMs, 2500);
    EXPECT_EQ(player.bar, where.result);
    EXPECT_EQ(player.beat, where.result2);
    EXPECT_NE(player.bar, 0) << "bar 0 (an upbeat) is kept as -1";
    EXPECT_EQ(player.tempo, played);
    EXPECT_EQ(display->value(), played) << "the tempo page shows the tempo played";
    EXPECT_EQ(time->text().toStdString(), appFormatPlayTime(2500));

    // Reports to let pass only lower the count.
    forget();
    engine.positionSkips = 3;
    report(2500);
    EXPECT_EQ(engine.positionSkips, 2);
    EXPECT_EQ(player.positionMs, 0);
    EXPECT_EQ(player.tempo, 1.0);
    EXPECT_EQ(display->value(), 1);
    EXPECT_EQ(time->text(), "?");
    engine.positionSkips = 0;

    // The engine still holds this score while another file is current.
    makeCurrent(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return project().currentEntry == 1; }, 10000));
    settleStep(kStepTmp);
    ProjectEntry& other = project().entries[1];
    if (!engine.IsScoreOpen(score.Filename)) { ASSERT_EQ(engine.OpenScore(score.Filename, 0), kTavtuneOk); }
    EntryPlayer& otherPlayer = plyEntryPlayer(other);
    otherPlayer.positionMs = 0;
    otherPlayer.tempo = 1.0;
    forget();
    report(2500);
    EXPECT_EQ(otherPlayer.positionMs, 0);
    EXPECT_EQ(otherPlayer.tempo, 1.0);
    EXPECT_EQ(player.positionMs, 0);
    EXPECT_EQ(time->text(), "?");
}

// The tempo pages' toggle works the times out as a worker's end does: the
// toggle is greyed while the progress window measures, and the list area's
// disc display follows the new total as the page's red warning does.
TEST_P(TempoPagesWindow, TheToggleRefreshesTheListAreaAndIsGreyedWhileItWorks) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    makeCurrent(2);
    struct Watch : QObject {
        QAction* toggle = nullptr;
        std::vector<bool> enabledWhileShown;
        bool eventFilter(QObject* object, QEvent* event) override {
            if (event->type() == QEvent::Show && qobject_cast<FileTimeProgressWindow*>(object) != nullptr) {
                enabledWhileShown.push_back(toggle->isEnabled());
            }
            return false;
        }
    };
    for (const int step : {kStepTmp, kStepTpp}) {
        show(step);
        ASSERT_TRUE(window->action(cmd::kToggle)->isEnabled()) << step;
        // What a tempo change leaves: the total is stale, the list area shows it.
        project().totalMs = 0;
        window->listHost().refreshListArea();
        auto* disc = findControl<QProgressBar>(*window, kIdDiscBar);
        ASSERT_EQ(disc->value(), 0);
        Watch watch;
        watch.toggle = window->action(cmd::kToggle);
        qApp->installEventFilter(&watch);
        window->runCommand(cmd::kToggle);
        qApp->removeEventFilter(&watch);
        ASSERT_GT(project().totalMs, 1000) << step;
        EXPECT_EQ(disc->value(), std::min(project().totalMs / 1000, project().data.CDSpace)) << step;
        EXPECT_EQ(findControl<QLabel>(*window, kIdDiscText)->text().toStdString(),
                  appDiscUsage(project(), project().shell()).text) << step;
        EXPECT_EQ(watch.enabledWhileShown, std::vector<bool>{false}) << step;
        EXPECT_TRUE(window->action(cmd::kToggle)->isEnabled()) << step << ": enabled again afterwards";
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, TempoPagesWindow, ::testing::Values(6, 1),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == 1 ? "German" : "English"; });

}  // namespace
}  // namespace qvp3
