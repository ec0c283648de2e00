// The conversion pages (MIDI and WAV share one design): the step status,
// what the refresh offers, the option boxes into the project and its file,
// and the job's reports arriving on the page.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTreeView>

#include <string>
#include <thread>
#include <vector>

#include "../src/pages/page_conversion.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_project/project_file.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_table.h"
#include "shown_page_support.h"
#include "step_test_support.h"

namespace qvp3 {
namespace {

using namespace std::chrono_literals;
using testing::ShownPage;
using testing::StepFixture;

// Adds count MIDI entries; a count of 0 adds none.
void addEntries(StepFixture& f, int count) {
    for (int i = 0; i < count; ++i) f.addEntry(EntryKind::Midi);
}

TEST(ConversionPages, StatusFollowsTheConvertedCountThenTheEarlierSteps) {
    // Each case holds the step, the number of entries, the converted count and the dirty bits,
    // then the expected state, string id and show value.
    struct Case {
        int step;
        int files;
        int converted;
        ProjectDirty dirty;
        int state;
        int stringId;
        int show;
    } cases[] = {
        {kStepMdc, 0, 0, 0, 0, 0, 0},             // no files: nothing to convert
        {kStepMdc, 0, 0, 0x4, -2, 55, 1},         // no files, but an earlier step changed
        {kStepMdc, 2, 1, 0, -1, 52, 1},           // one file not converted
        {kStepMdc, 2, 2, 0, 0, 0, 0},             // all converted, nothing changed
        {kStepMdc, 2, 2, 0x1000, -2, 55, 1},      // EIN (12) changed since
        {kStepMdc, 2, 2, 0x2000, 0, 0, 0},        // MDC's own bit is not an earlier step
        {kStepWvc, 2, 1, 0, -1, 289, 1},
        {kStepWvc, 2, 2, 0x4000, -2, 55, 1},      // PWC (14) changed since
        {kStepWvc, 2, 2, kDirtyWaveDone, 0, 0, 0},
    };
    // The dirty bits are one per step, 1 << step. Bit 12 for EIN and bit 14 for PWC come before
    // the page's step and give state -2 with string 55, while MDC's own bit 13 does not. A
    // converted count below the file count gives -1 with the page's own string.
    for (const Case& c : cases) {
        StepFixture f;
        addEntries(f, c.files);
        (c.step == kStepMdc ? f.project.convertedMidiCount : f.project.convertedWaveCount) = c.converted;
        f.project.dirty = c.dirty;
        StepStatus status;
        StepPage& page = f.page(c.step);
        page.getStatus(page, f.project, status);
        EXPECT_EQ(status.state, c.state) << c.step << " " << c.converted << " " << c.dirty;
        EXPECT_EQ(status.stringId, c.stringId) << c.step << " " << c.converted << " " << c.dirty;
        EXPECT_EQ(status.show, c.show) << c.step << " " << c.converted << " " << c.dirty;
    }
}

TEST(ConversionPages, AStepWhoseJobRunsReportsItselfBusy) {
    StepFixture f;
    StepPage& page = f.page(kStepMdc);
    // The job record belongs to the MIDI page's data, so a worker started in it is what the status
    // sees.
    MidiStepPage& job = stpData<MdcData>(page)->job;
    {
        std::lock_guard lock(job.mutex);
        job.worker = std::make_unique<WorkerThreadRec>();
        // The worker's body waits on its event, so it is still running while the status is read.
        ASSERT_NE(stpStartWorker(job.worker.get(), [](WorkerThreadRec& r) { r.event.wait(); }, true,
                                 platform::ThreadPriority::Normal, 0, &job),
                  nullptr);
    }
    StepStatus status;
    page.getStatus(page, f.project, status);
    EXPECT_EQ(status.state, -1);
    EXPECT_EQ(status.stringId, kStrStepBusy);
    // A running job gives state -1, the busy string and show value 3.
    EXPECT_EQ(status.show, 3);
    // The event is set first so the worker's wait returns before stpStopWorker is called; the
    // worker is then released.
    job.worker->event.set();
    stpStopWorker(job.worker.get());
    job.worker.reset();
}

TEST(ConversionPages, TheRefreshForcesConvertAllUntilEveryFileIsConverted) {
    struct Case {
        // Each case gives the page kind, entries, MIDI and WAV converted counts, selected items
        // and whether entry 0 plays, then the expected look.
        ConversionPageKind kind;
        int files, midi, wave, items;
        bool entryPlaying;
        bool allChecked, allEnabled, overwriteEnabled, run, preview;
    } cases[] = {
        // MIDI: one file missing forces ConvertAll on and locks its box.
        {ConversionPageKind::Midi, 2, 1, 0, 1, false, true, false, true, true, true},
        // Everything converted: the box is free and keeps the user's choice (off).
        {ConversionPageKind::Midi, 2, 2, 0, 1, false, false, true, true, true, true},
        // No selection in the main list: nothing to run.
        {ConversionPageKind::Midi, 2, 2, 0, 0, false, false, false, false, false, true},
        // The current entry plays: neither run nor preview.
        {ConversionPageKind::Midi, 2, 2, 0, 1, true, false, true, true, false, false},
        // WAV: fewer WAV than MIDI files forces ConvertAll on.
        {ConversionPageKind::Wave, 2, 2, 1, 0, false, true, false, true, true, true},
        // WAV: all rendered, no selection and ConvertAll off: run waits for a selection.
        {ConversionPageKind::Wave, 2, 2, 2, 0, false, false, true, true, false, true},
        {ConversionPageKind::Wave, 2, 2, 2, 1, false, false, true, true, true, true},
    };
    for (const Case& c : cases) {
        StepFixture f;
        addEntries(f, c.files);
        f.project.currentEntry = 0;
        f.project.entries[0].entryState = c.entryPlaying ? kEntryPlaying : 0;
        f.project.convertedMidiCount = c.midi;
        f.project.convertedWaveCount = c.wave;
        // Both flags start at 0, so any checked box in the look comes from forcing and not from
        // the user's choice.
        f.project.midiConvertAll = 0;
        f.project.waveConvertAll = 0;
        // stpConversionLook derives the look from the project and the selected count, and also
        // writes the forced flag back into the project.
        const ConversionPageLook look = stpConversionLook(f.project, c.kind, c.items);
        // The row index is taken from the case's address in the array for the failure messages.
        const int row = static_cast<int>(&c - cases);
        EXPECT_EQ(look.convertAllChecked, c.allChecked) << row;
        EXPECT_EQ(look.convertAllEnabled, c.allEnabled) << row;
        EXPECT_EQ(look.overwriteEnabled, c.overwriteEnabled) << row;
        EXPECT_EQ(look.runEnabled, c.run) << row;
        EXPECT_EQ(look.previewEnabled, c.preview) << row;
        const std::uint8_t forced = c.kind == ConversionPageKind::Midi ? f.project.midiConvertAll : f.project.waveConvertAll;
        EXPECT_EQ(forced != 0, c.allChecked) << row << ": the project's flag follows the box";
    }
}

// The boxes on a fixture entry: the project's flags, the dirty mark of the
// step, and the project file written and read again.
TEST(ConversionPages, OptionBoxesSetTheProjectFlagsAndSurviveSaveAndReopen) {
    struct Case {
        int step, overwriteBox, allBox;
        // Member pointers pick the MIDI or the WAV pair of flags, so one loop body checks both
        // pages.
        std::uint8_t Project::*overwrite;
        std::uint8_t Project::*all;
    } cases[] = {
        {kStepMdc, kMdcOverwriteBox, kMdcConvertAllBox, &Project::midiOverwrite, &Project::midiConvertAll},
        {kStepWvc, kWvcOverwriteBox, kWvcConvertAllBox, &Project::waveOverwrite, &Project::waveConvertAll},
    };
    testing::EnglishTexts texts;
    for (const Case& c : cases) {
        StepFixture f;
        platform::testing::TempFolder dir;
        f.project.data.ProjectFolder = dir.path();
        f.project.data.ProjectTitle = "Options";
        f.project.data.CDSpace = 4800;
        addEntries(f, 1);
        f.project.currentEntry = 0;
        f.project.currentStep = c.step;
        // Both counts equal the single entry, so nothing forces convert-all and both boxes are
        // free to click.
        f.project.convertedMidiCount = 1;
        f.project.convertedWaveCount = 1;
        f.project.saved = 1;
        f.project.dirty = 0;
        ShownPage shown(f.page(c.step));
        stpShowPage(shown.page, true);
        ASSERT_TRUE(shown.find<QCheckBox>(c.overwriteBox)->isEnabled());
        ASSERT_TRUE(shown.find<QCheckBox>(c.allBox)->isEnabled());
        // Starting from the project's defaults, the two clicks must leave overwrite on and
        // convert-all off.
        shown.click(c.overwriteBox);
        shown.click(c.allBox);
        EXPECT_EQ(f.project.*c.overwrite, 1);
        EXPECT_EQ(f.project.*c.all, 0);
        EXPECT_EQ(f.project.saved, 0) << "a changed option marks the project changed";
        // Only the step's own dirty bit is set, for example 1 << kStepMdc for the MIDI page.
        EXPECT_EQ(f.project.dirty, ProjectDirty{1} << c.step);
        // At least one command refresh is expected for each click.
        EXPECT_GE(f.host.commandRefreshes, 2);

        // The project is written to a file in the temporary folder and read into a fresh Project,
        // which must bring back both flags.
        const std::filesystem::path file = dir.path() / "options.c-1";
        ASSERT_TRUE(prjWriteFile(f.project, &file));
        Project reopened;
        std::vector<std::int32_t> codes;
        std::vector<std::string> names;
        // On failure, the first read code is printed, or 0 when there is none.
        ASSERT_TRUE(prjReadFile(reopened, file, false, codes, names)) << (codes.empty() ? 0 : codes[0]);
        EXPECT_EQ(reopened.*c.overwrite, 1) << c.step;
        EXPECT_EQ(reopened.*c.all, 0) << c.step;
        // The page is hidden before the case's fixture ends.
        stpShowPage(shown.page, false);
    }
}

// The job's reports are posted: they reach the page's controls only when the
// page's thread runs its events, and the view may be driven from any thread.
TEST(ConversionPages, TheJobsReportsArriveThroughTheWindowsEvents) {
    testing::EnglishTexts texts;
    StepFixture f;
    ShownPage shown(f.page(kStepMdc));
    ConversionStepView* view = stpData<MdcData>(shown.page)->job.view;
    ASSERT_NE(view, nullptr) << "the page gives its job a view";
    // The reports are made from another thread, which is joined before any check, so all of them
    // are posted by then.
    std::thread worker([view] {
        // The total bar gets maximum 4 and value 3, and the file bar maximum 100 and value 40, as
        // checked below.
        view->showProgress({4, 3}, {100, 40});
        view->showRows({{0, "a.mid", 11, false}, {1, "Converting b.mid", 11, true}});
        view->showRunButton(kStrCancelButton, kImageCancelButton, kStrCancelMenu, false);
    });
    worker.join();
    auto* total = shown.find<QProgressBar>(kConvTotalBar);
    // Value 3 could already be there only if the report had been applied directly instead of
    // posted.
    EXPECT_NE(total->value(), 3) << "nothing is shown before the events run";
    // 30 ms of event processing delivers the posted reports.
    qvp3ui::testing::processEventsFor(30);
    EXPECT_EQ(total->maximum(), 4);
    EXPECT_EQ(total->value(), 3);
    EXPECT_EQ(shown.find<QProgressBar>(kConvFileBar)->value(), 40);
    auto* model = qobject_cast<QStandardItemModel*>(shown.find<QTreeView>(kConvFileList)->model());
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->item(1)->text(), "Converting b.mid");
    // The run button now reads Cancel, and the toggle is disabled.
    EXPECT_EQ(shown.button(kCmdRun)->text(), "Cancel");
    EXPECT_FALSE(shown.button(kCmdToggle)->isEnabled());
}

// A report posted after the page's window is gone is dropped.
TEST(ConversionPages, AReportAfterTheWindowHasGoneIsDropped) {
    StepFixture f;
    ConversionStepView* view = nullptr;
    {
        // The view pointer is kept after the shown page goes out of scope at the block's end.
        ShownPage shown(f.page(kStepWvc));
        view = stpData<WvcData>(shown.page)->job.view;
    }
    // Both calls post to a window that is gone; the test passes if running the events drops them
    // without a crash.
    view->showProgress({1, 1}, {1, 1});
    view->stepEnded();
    qvp3ui::testing::processEventsFor(20);
    SUCCEED();
}

TEST(ConversionPages, PreviewOfAnEmptyListDoesNothingElseItSaysItCannotPlay) {
    StepFixture f;
    addEntries(f, 1);
    f.project.currentEntry = 0;
    ShownPage shown(f.page(kStepMdc));
    // With nothing in the file list, the toggle shows no box.
    shown.page.onToggle(shown.page);
    EXPECT_TRUE(f.shell.boxes.empty());
    auto* model = qobject_cast<QStandardItemModel*>(shown.find<QTreeView>(kConvFileList)->model());
    // A row is added to the list with no file written for it.
    model->appendRow(new QStandardItem("piece0.mid"));
    // An output that does not open is told as such, not as a file that cannot play.
    f.host.previewOutputs = false;
    shown.page.onToggle(shown.page);
    ASSERT_EQ(f.shell.boxes.size(), 1u);
    EXPECT_EQ(f.shell.boxes[0], std::make_pair(kBoxWarning, std::string("S60420")));
    f.shell.boxes.clear();
    f.host.previewOutputs = true;
    shown.page.onToggle(shown.page);
    ASSERT_EQ(f.shell.boxes.size(), 1u);
    // With the output opening, the file itself cannot play, which is told with S300.
    EXPECT_EQ(f.shell.boxes[0], std::make_pair(kBoxWarning, std::string("S300")));
}

// A one-note MIDI file: the key sounds from the start for `ticks` ticks at
// 120 quarters a minute and 480 ticks a quarter (480 ticks: half a second).
std::string oneNoteMidi(std::uint8_t key, std::uint32_t ticks) {
    // A note-on at delta 0 with velocity 0x40 comes first; the note-off follows after ticks, then
    // a delta of 0 and the end-of-track meta event.
    std::string track{'\x00', '\x90', static_cast<char>(key), '\x40'};
    std::string delta;
    // Writes ticks as a variable-length number: seven bits a byte, built from the low end by
    // inserting at the front, with the high bit on every byte but the last. 480 becomes 0x83 0x60,
    // 48 becomes 0x30, and 28800 becomes 0x81 0xE1 0x00.
    for (std::uint32_t v = ticks; ; v >>= 7) {
        delta.insert(delta.begin(), static_cast<char>((v & 0x7F) | (delta.empty() ? 0 : 0x80)));
        if (v < 0x80) break;
    }
    track += delta + std::string{'\x80', static_cast<char>(key), '\x00', '\x00', '\xFF', '\x2F', '\x00'};
    // The length 18 is given because the literal holds NUL bytes, which would end a plain C string
    // early.
    std::string file{"MThd\0\0\0\x06\0\0\0\x01\x01\xE0MTrk", 18};
    // The track length follows as four bytes, highest first.
    for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>((track.size() >> shift) & 0xFF);
    return file + track;
}

// The keys whose note-on reached the output, in order.
std::vector<int> playedKeys(const platform::MidiOutDevice* out) {
    // Returns no keys for an output that is not a capture device.
    std::vector<int> keys;
    const auto* capture = dynamic_cast<const platform::CaptureMidiOut*>(out);
    if (capture == nullptr) return keys;
    for (const auto& m : capture->messages()) {
        // Only short messages with a note-on status on any channel and a non-zero velocity count;
        // the key is the second byte of packed.
        if (m.kind == platform::CaptureMidiOut::Message::Kind::Short && (m.packed & 0xF0) == 0x90 &&
            ((m.packed >> 16) & 0x7F) != 0) {
            keys.push_back(static_cast<int>((m.packed >> 8) & 0x7F));
        }
    }
    return keys;
}

// Runs events in 10 ms slices until the condition holds or the timeout passes, then asks the
// condition once more, so a condition met right at the deadline still counts.
template <class Condition>
bool waitFor(Condition done, std::chrono::seconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < end) qvp3ui::testing::processEventsFor(10);
    return done();
}

// Two converted files of different keys; the first plays `firstTicks`.
struct PreviewFixture {
    // The files are named piece0_qvpcnv.mid and piece1_qvpcnv.mid, with keys 60 and 61. The second
    // lasts 48 ticks, a twentieth of a second.
    explicit PreviewFixture(std::uint32_t firstTicks) {
        for (int i = 0; i < 2; ++i) {
            ProjectEntry& entry = f.addEntry(EntryKind::Midi);
            entry.convertedMidiPath = dir.path() / ("piece" + std::to_string(i) + "_qvpcnv.mid");
            platform::testing::writeBytes(entry.convertedMidiPath, oneNoteMidi(60 + i, i == 0 ? firstTicks : 48));
        }
        f.project.convertedMidiCount = 2;
        f.project.currentEntry = 0;
    }
    // Selecting all rows in the file list picks both files.
    void selectBoth(ShownPage& shown) {
        auto* list = shown.find<QTreeView>(kConvFileList);
        list->selectAll();
    }
    std::int32_t state(int i) const { return f.project.entries[static_cast<std::size_t>(i)].entryState; }

    // dir is built before f and outlives it, so the files stay in place while the fixture exists.
    platform::testing::TempFolder dir;
    StepFixture f;
};

TEST(ConversionPages, PreviewPlaysTheSelectedFilesOneAfterAnotherWithThePageDisabled) {
    PreviewFixture p(480);
    ShownPage shown(p.f.page(kStepMdc));
    stpShowPage(shown.page, true);
    p.selectBoth(shown);
    // kCmdToggle starts the preview with the first selected file.
    shown.page.onCommand(shown.page, kCmdToggle, nullptr, 0);

    EXPECT_EQ(p.state(0), kEntryPreviewing);
    EXPECT_EQ(p.f.shell.statusText, "piece0_qvpcnv.mid") << "the name the file is listed and written under";
    EXPECT_EQ(p.f.host.menuTexts[kCmdToggle], kStrConversionStopMenu);
    EXPECT_FALSE(shown.button(kCmdRun)->isEnabled());
    EXPECT_FALSE(shown.find<QTreeView>(kConvFileList)->isEnabled());
    EXPECT_TRUE(shown.button(kCmdToggle)->isEnabled()) << "it stops the preview";
    EXPECT_FALSE(p.f.host.fileListsEnabled);
    StepStatus status;
    shown.page.getStatus(shown.page, p.f.project, status);
    EXPECT_EQ(status.show, 3) << "busy while a file plays";

    // Either the second entry is seen previewing or both keys have already played, in case the
    // short second file ends between polls.
    ASSERT_TRUE(waitFor([&] { return p.state(1) == kEntryPreviewing || playedKeys(p.f.host.lastPreviewOutput).size() == 2; }))
        << "the second file follows the first";
    // The preview is over when both entries are back to 0 and run is enabled again.
    ASSERT_TRUE(waitFor([&] { return p.state(0) == 0 && p.state(1) == 0 && shown.button(kCmdRun)->isEnabled(); }));
    EXPECT_EQ(playedKeys(p.f.host.lastPreviewOutput), (std::vector<int>{60, 61}));
    // The status text is left on the last file played.
    EXPECT_EQ(p.f.shell.statusText, "piece1_qvpcnv.mid");
    EXPECT_EQ(p.f.host.menuTexts[kCmdToggle], kStrStartConversionMenu);
    EXPECT_TRUE(shown.find<QTreeView>(kConvFileList)->isEnabled());
    EXPECT_TRUE(p.f.host.fileListsEnabled);
    shown.page.getStatus(shown.page, p.f.project, status);
    EXPECT_NE(status.show, 3);
    EXPECT_TRUE(p.f.shell.boxes.empty());
}

TEST(ConversionPages, StoppingThePreviewSilencesItAndGivesThePageBack) {
    PreviewFixture p(480 * 60);  // half a minute: it plays until stopped
    ShownPage shown(p.f.page(kStepMdc));
    stpShowPage(shown.page, true);
    p.selectBoth(shown);
    shown.page.onCommand(shown.page, kCmdToggle, nullptr, 0);
    // Waits until the first note has sounded.
    ASSERT_TRUE(waitFor([&] { return playedKeys(p.f.host.lastPreviewOutput).size() == 1; }));
    ASSERT_EQ(p.state(0), kEntryPreviewing);

    // A second toggle stops the preview at once, before any event runs.
    shown.page.onCommand(shown.page, kCmdToggle, nullptr, 0);
    EXPECT_EQ(p.state(0), 0);
    EXPECT_TRUE(shown.button(kCmdRun)->isEnabled());
    EXPECT_TRUE(shown.find<QTreeView>(kConvFileList)->isEnabled());
    EXPECT_TRUE(p.f.host.fileListsEnabled);
    const auto* capture = dynamic_cast<const platform::CaptureMidiOut*>(p.f.host.lastPreviewOutput);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->messages().back().kind, platform::CaptureMidiOut::Message::Kind::Reset) << "no note hangs";
    // Events run for 100 ms so that a stop which went on to the next file would show.
    qvp3ui::testing::processEventsFor(100);
    EXPECT_EQ(p.state(1), 0) << "a stop does not go on to the next file";
    EXPECT_EQ(playedKeys(p.f.host.lastPreviewOutput), std::vector<int>{60});
}

// A playing or paused entry's player would run on under a preview (and
// outlive it) or beside a run: neither may start while the transport holds one.
TEST(ConversionPages, AnEntryThatPlaysOrIsPausedKeepsThePreviewAndRunOff) {
    PreviewFixture p(480);
    ShownPage shown(p.f.page(kStepMdc));
    stpShowPage(shown.page, true);
    // Each held state is set in turn, and the page is refreshed before the buttons are checked.
    for (const std::int32_t held : {kEntryPlaying, kEntryPlayingAlt, kEntryPaused}) {
        p.f.project.entries[0].entryState = held;
        stpRefreshConversionPage(shown.page);
        EXPECT_FALSE(shown.button(kCmdRun)->isEnabled()) << held;
        EXPECT_FALSE(shown.button(kCmdToggle)->isEnabled()) << held;
        // The toggle is sent anyway; with the buttons off, it must start nothing and open no
        // output.
        shown.page.onCommand(shown.page, kCmdToggle, nullptr, 0);
        EXPECT_EQ(p.state(0), held) << "the preview leaves the entry's player alone";
        EXPECT_EQ(p.state(1), 0) << held;
        EXPECT_EQ(p.f.host.lastPreviewOutput, nullptr) << held;
    }
    // Clearing the state and refreshing gives both buttons back.
    p.f.project.entries[0].entryState = 0;
    stpRefreshConversionPage(shown.page);
    EXPECT_TRUE(shown.button(kCmdRun)->isEnabled());
    EXPECT_TRUE(shown.button(kCmdToggle)->isEnabled());
    EXPECT_TRUE(p.f.shell.boxes.empty());
}

}  // namespace
}  // namespace qvp3
