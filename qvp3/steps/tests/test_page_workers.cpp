/*
 * These tests cover the worker threads and previews that step pages start and stop, and what the
 * pages do when a worker reports. Each test builds a fresh StepFixture whose host and shell record
 * calls instead of acting on them. Showing a page can start a notifier worker, which posts its
 * done message to the target that AttachedPage attaches. Calling stopWorker directly stands in for
 * the page handling that message. The later tests drive onRun, the metronome preview toggle and
 * onVScroll, and check the entries, the dirty flag and the host counters.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QWidget>

#include "platform/message_target.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "step_test_support.h"

namespace qvp3 {
namespace {

using namespace std::chrono_literals;
using testing::StepFixture;

// A page with a window and a recording target in place of the dialog.
struct AttachedPage {
    // The window and target are members built before this body runs, so they exist when attached.
    // The destructor detaches them first so the page holds no pointers to members destroyed right
    // after.
    AttachedPage(StepPage& p) : page(p) { stpAttachWindow(page, &window, &target); }
    ~AttachedPage() { stpAttachWindow(page, nullptr, nullptr); }
    StepPage& page;
    // Parent of the QActions and QCheckBoxes that tests create with new, so those controls are
    // deleted with it; the page finds them by control id.
    QWidget window;
    platform::RecordingMessageTarget target;
};

// The tmp page's notifier runs once and posts one message. The fake host then sees one done call
// and one file list refresh. The profile bar becomes empty because the fixture has no profile
// folder.
TEST(PageWorkers, ANotifierStartedOnShowReportsToItsPage) {
    StepFixture f;
    AttachedPage tmp(f.page(kStepTmp));
    EXPECT_EQ(stpShowPage(tmp.page, true), 1);
    // The wait blocks for up to five seconds; asserting here keeps front() from running on an
    // empty list.
    ASSERT_TRUE(tmp.target.waitForCount(1, 5s));
    const auto message = tmp.target.messages().front();
    EXPECT_EQ(message.msg, platform::WM_STEP_WORKER_DONE);
    EXPECT_EQ(message.delivery, platform::Delivery::Posted);
    EXPECT_EQ(f.host.workerDoneCalls, 1);
    EXPECT_EQ(f.host.fileListRefreshes, 1);
    EXPECT_EQ(f.host.profileBarModes.back(), kProfileBarEmpty) << "no profile folder: an empty list";
    // The page answers the message on its own thread by freeing the record.
    ASSERT_NE(stpData<StepDataBlock>(tmp.page)->worker, nullptr);
    // Calling stopWorker stands in for the page handling the posted message.
    tmp.page.stopWorker(tmp.page);
    EXPECT_EQ(stpData<StepDataBlock>(tmp.page)->worker, nullptr);
}

// Showing still succeeds (returns 1) when the current entry is in kEntryPlayingAlt state, but no
// worker record is made and the file list is never refreshed.
TEST(PageWorkers, ShowingWhileTheCurrentEntryPlaysStartsNoNotifier) {
    StepFixture f;
    f.addEntry(EntryKind::Midi).entryState = kEntryPlayingAlt;
    f.project.currentEntry = 0;
    AttachedPage sls(f.page(kStepSls));
    EXPECT_EQ(stpShowPage(sls.page, true), 1);
    EXPECT_EQ(stpData<StepDataBlock>(sls.page)->worker, nullptr);
    EXPECT_EQ(f.host.fileListRefreshes, 0);
}

TEST(PageWorkers, HidingAPageEndsItsNotifierWithoutAMessage) {
    StepFixture f;
    // The 150 ms delay keeps the worker from reporting before the page is hidden. The 100 ms wait
    // below then proves the hide suppressed the message rather than outran it.
    f.host.workerDoneDelay = 150ms;
    AttachedPage dyn(f.page(kStepDyn));
    stpShowPage(dyn.page, true);
    stpShowPage(dyn.page, false);
    EXPECT_EQ(stpData<StepDataBlock>(dyn.page)->worker, nullptr);
    EXPECT_FALSE(dyn.target.waitForCount(1, 100ms));
}

// The mdc page's job keeps its worker in MdcData::job, apart from the page's StepDataBlock worker.
// Hiding the page must leave that thread running.
TEST(PageWorkers, AJobKeepsRunningWhenItsPageIsLeft) {
    StepFixture f;
    AttachedPage mdc(f.page(kStepMdc));
    MidiStepPage& job = stpData<MdcData>(mdc.page)->job;
    {
        // The record is installed under the job's own mutex. The body blocks on the record's
        // event, so the thread stays alive until the test sets it.
        std::lock_guard lock(job.mutex);
        job.worker = std::make_unique<WorkerThreadRec>();
        ASSERT_NE(stpStartWorker(job.worker.get(), [](WorkerThreadRec& r) { r.event.wait(); }, true,
                                 platform::ThreadPriority::Normal, 0, &job),
                  nullptr);
    }
    stpShowPage(mdc.page, true);
    stpShowPage(mdc.page, false);
    ASSERT_NE(job.worker, nullptr);
    EXPECT_TRUE(job.worker->running());
    // Setting the event lets the body return before the worker is stopped and its record freed, so
    // no thread outlives the fixture.
    job.worker->event.set();
    stpStopWorker(job.worker.get());
    job.worker.reset();
}

// Each job page counts a disabled kCmdRun action as a disabled run button, and stopWorker
// re-enables it. Each pass builds a new AttachedPage, so the action dies with that pass's window.
TEST(PageWorkers, TheDoneMessageGivesTheJobPagesTheirRunButtonBack) {
    StepFixture f;
    for (int step : {kStepMdc, kStepWvc, kStepBrn}) {
        AttachedPage attached(f.page(step));
        auto* run = new QAction(&attached.window);
        qvp3ui::setControlId(*run, kCmdRun);
        run->setEnabled(false);
        EXPECT_TRUE(stpRunButtonDisabled(attached.page));
        attached.page.stopWorker(attached.page);
        EXPECT_TRUE(run->isEnabled()) << step;
        EXPECT_FALSE(stpRunButtonDisabled(attached.page));
    }
}

// Without a window, the prc page greys the toggle only from its toggleDisabled flag. On the wvc
// page with a window, only a disabled kCmdToggle control greys it; a missing control does not.
TEST(PageWorkers, TheToggleGreysByTheLockOrByThePageButton) {
    StepFixture f;
    StepPage& prc = f.page(kStepPrc);
    EXPECT_FALSE(prc.isToggleDisabled(prc));
    stpData<StepDataBlock>(prc)->toggleDisabled = true;
    EXPECT_TRUE(prc.isToggleDisabled(prc));

    AttachedPage wvc(f.page(kStepWvc));
    EXPECT_FALSE(wvc.page.isToggleDisabled(wvc.page)) << "no button: not greyed";
    auto* toggle = new QAction(&wvc.window);
    qvp3ui::setControlId(*toggle, kCmdToggle);
    toggle->setEnabled(false);
    EXPECT_TRUE(wvc.page.isToggleDisabled(wvc.page));
}

// The flag lives in the tpp page's data, yet a report on either the tpp or the dyn page clears it.
// It is set again before each pass.
TEST(PageWorkers, TheTempoPagesForgetTheirChangeWhenAWorkerReports) {
    StepFixture f;
    auto* tpp = stpData<TppData>(f.page(kStepTpp));
    for (int step : {kStepTpp, kStepDyn}) {
        tpp->changed = true;
        f.page(step).stopWorker(f.page(step));
        EXPECT_FALSE(tpp->changed) << step;
    }
}

// The page asks a question only when MIDI or WAV files are ticked; MP3 alone deletes nothing and
// asks nothing. "No" deletes nothing, even with all three ticked. "Yes" deletes the MIDI and WAV
// files and sends kCmdCloseFiles.
TEST(PageWorkers, CleanUpDeletesWhatIsTickedAndAsksBeforeConvertedFiles) {
    struct Case {
        const char* what;
        bool midi, wave, mp3;
        int answer;
        std::vector<std::string> deleted;
        bool asked;
        std::vector<int> commands;
    } cases[] = {
        {"MP3 files, none exported: no question", false, false, true, kIdYes, {}, false, {}},
        {"nothing ticked", false, false, false, kIdYes, {}, false, {}},
        {"MIDI files, answer No", true, false, false, kIdNo, {}, true, {}},
        {"MIDI and WAV files, answer Yes", true, true, false, kIdYes, {"mid", "wav"}, true, {kCmdCloseFiles}},
        {"all three, answer No", true, true, true, kIdNo, {}, true, {}},
    };
    for (const Case& c : cases) {
        StepFixture f;
        f.shell.answer = c.answer;
        AttachedPage cln(f.page(kStepCln));
        // One checkbox per file kind, parented to the window and given the id the page looks up;
        // the pairs carry each case's ticks.
        for (auto [id, ticked] : {std::pair{kClnMidiBox, c.midi}, {kClnWaveBox, c.wave}, {kClnMp3Box, c.mp3}}) {
            auto* box = new QCheckBox(&cln.window);
            qvp3ui::setControlId(*box, id);
            box->setChecked(ticked);
        }
        cln.page.onRun(cln.page);
        EXPECT_EQ(f.shell.deleted, c.deleted) << c.what;
        EXPECT_EQ(!f.shell.questions.empty(), c.asked) << c.what;
        EXPECT_EQ(f.host.commands, c.commands) << c.what;
        // A message box appears exactly when files were deleted and the close command was sent.
        EXPECT_EQ(f.shell.boxes.size(), c.commands.empty() ? 0u : 1u) << c.what;
    }
}

// The warning S116 appears only for conversion method 1 with a negative load result. Result 2 is
// not a failure, and method 0 never reports a failed load, even at -5.
TEST(PageWorkers, SoundConfigurationRunWarnsWhenTheInstrumentDoesNotLoad) {
    struct Case {
        int method, result;
        bool warned;
    } cases[] = {{1, 0, false}, {1, 2, false}, {1, -5, true}, {0, -5, false}};
    for (const Case& c : cases) {
        StepFixture f;
        f.addEntry(EntryKind::Midi).MWConversionMethod = c.method;
        f.project.currentEntry = 0;
        f.host.loadResult = c.result;
        f.page(kStepPwc).onRun(f.page(kStepPwc));
        ASSERT_EQ(f.shell.boxes.size(), c.warned ? 1u : 0u) << c.result;
        if (c.warned) {
            EXPECT_EQ(f.shell.boxes[0].second, "S116");
        }
    }
}

}  // namespace
}  // namespace qvp3

namespace qvp3 {
namespace {

using namespace std::chrono_literals;
using testing::StepFixture;

// The metronome page's preview is a toggle. It needs a current entry that is not playing and an
// available output. Starting it sets inUse, and stopping it or leaving the page clears the preview
// state.
TEST(PagePreviews, TheMetronomePreviewClicksUntilItIsStoppedOrItsPageIsLeft) {
    StepFixture f;
    StepPage& met = f.page(kStepMet);
    // The first call returns true with nothing to do; the host records no menu check.
    EXPECT_TRUE(stpStartPreviewThread(met)) << "no current entry: nothing to do";
    EXPECT_EQ(f.host.menuChecks, 0);
    f.addEntry(EntryKind::Midi);
    f.project.currentEntry = 0;

    ASSERT_TRUE(stpStartPreviewThread(met));
    auto* data = stpData<PreviewData>(met);
    ASSERT_NE(data->preview, nullptr);
    // The fixture's host provides a capturing MIDI output, which lets the test read the clicks the
    // preview sent.
    auto* out = static_cast<platform::CaptureMidiOut*>(f.host.lastPreviewOutput);
    // Polls up to 200 times at 5 ms, about one second, and stops as soon as one message is
    // captured.
    for (int i = 0; i < 200 && out->messages().empty(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(out->messages().empty()) << "the first beat clicks at once";
    EXPECT_EQ(f.project.entries[0].metronome.inUse, 1);

    ASSERT_TRUE(stpStartPreviewThread(met));  // the toggle again: stops it
    EXPECT_EQ(data->preview, nullptr);
    EXPECT_EQ(data->previewOut, nullptr);
    EXPECT_EQ(f.project.entries[0].metronome.inUse, 0);
    // Two menu checks: one when the preview started and one when it stopped.
    EXPECT_EQ(f.host.menuChecks, 2);

    ASSERT_TRUE(stpStartPreviewThread(met));
    stpShowPage(met, false);
    EXPECT_EQ(data->preview, nullptr) << "leaving the page ends the preview";

    f.host.previewOutputs = false;
    // A start without an output returns false, which the page reports as a warning, and leaves no
    // preview behind.
    EXPECT_FALSE(stpStartPreviewThread(met)) << "no output: the page warns";
    EXPECT_EQ(data->preview, nullptr);
    f.project.entries[0].entryState = kEntryPlaying;
    EXPECT_TRUE(stpStartPreviewThread(met)) << "an entry plays: nothing to do";
    EXPECT_TRUE(stpStartPreviewThread(f.page(kStepEin))) << "only the metronome page previews here";
}

// The defaults are a duration of 1000, a count-in of 2 and a velocity of 50. Code 4 applies the
// position: 25 tenths gives 2500, -3 gives 0 and velocity 300 is capped at 127. kScrollEnd and
// control 15003 change nothing. Every change clears saved and refreshes commands once.
TEST(PagePreviews, UpDownsOfTheTuneUpAndMetronomePagesChangeTheEntry) {
    struct Case {
        const char* what;
        int step, control, code, position;
        int duration, countIn, velocity;
        bool dirty;
    } cases[] = {
        {"tune-up duration in tenths of a second", kStepEin, kEinDurationUpDown, 4, 25, 2500, 2, 50, true},
        {"tune-up: the end of a scroll changes nothing", kStepEin, kEinDurationUpDown, kScrollEnd, 25, 1000, 2, 50, false},
        {"tune-up: another control", kStepEin, 15003, 4, 25, 1000, 2, 50, false},
        {"tune-up: a negative duration is none", kStepEin, kEinDurationUpDown, 4, -3, 0, 2, 50, true},
        {"metronome count-in", kStepMet, kMetCountInUpDown, 4, 3, 1000, 3, 50, true},
        {"metronome velocity", kStepMet, kMetVelocityUpDown, 4, 90, 1000, 2, 90, true},
        {"metronome velocity stays a MIDI velocity", kStepMet, kMetVelocityUpDown, 4, 300, 1000, 2, 127, true},
    };
    for (const Case& c : cases) {
        StepFixture f;
        f.addEntry(EntryKind::Midi);
        f.project.currentEntry = 0;
        f.project.currentStep = c.step;
        f.project.saved = 1;
        QWidget upDown;
        qvp3ui::setControlId(upDown, c.control);
        StepPage& page = f.page(c.step);
        // The page edits only when its shown entry's serial matches the current entry.
        page.shownEntry = f.project.entries[0].serial;  // the page shows this entry
        EXPECT_EQ(page.onVScroll(page, &upDown, c.code, c.position), 0) << c.what;
        const ProjectEntry& entry = f.project.entries[0];
        EXPECT_EQ(entry.tuneUp.Duration, c.duration) << c.what;
        EXPECT_EQ(entry.metronome.CountIn, c.countIn) << c.what;
        EXPECT_EQ(entry.metronome.Velocity, c.velocity) << c.what;
        // Clearing saved marks the project as changed; it stays 1 when nothing changed.
        EXPECT_EQ(f.project.saved == 0, c.dirty) << c.what;
        EXPECT_EQ(f.host.commandRefreshes, c.dirty ? 1 : 0) << c.what;
    }
    // A metronome or tune-up value shown for another entry (the page not yet
    // refilled) reaches no file.
    for (const auto& [step, control] : {std::pair{kStepMet, kMetCountInUpDown}, std::pair{kStepMet, kMetVelocityUpDown},
                                       std::pair{kStepEin, kEinDurationUpDown}}) {
        // Entry 1 is current but the page still shows entry 0. The scroll must change neither
        // entry and must leave saved at 1.
        StepFixture f;
        f.addEntry(EntryKind::Midi);
        f.addEntry(EntryKind::Midi);
        f.project.currentEntry = 1;
        f.project.saved = 1;
        QWidget upDown;
        qvp3ui::setControlId(upDown, control);
        StepPage& page = f.page(step);
        page.shownEntry = f.project.entries[0].serial;
        EXPECT_EQ(page.onVScroll(page, &upDown, 4, 9), 0);
        for (const ProjectEntry& entry : f.project.entries) {
            EXPECT_EQ(entry.tuneUp.Duration, 1000) << control;
            EXPECT_EQ(entry.metronome.CountIn, 2) << control;
            EXPECT_EQ(entry.metronome.Velocity, 50) << control;
        }
        EXPECT_EQ(f.project.saved, 1) << control;
    }
}

}  // namespace
}  // namespace qvp3
