/*
 * Checks the step page records that the step table builds and the framework calls around them.
 * StepFixture gives a project whose pages are already set up, plus a recording host; the tests
 * change pages or entries, call the stp functions, and read back the host's flags, mode lists and
 * counters. One table checks each step's data number, data block and handler slots. Other tests
 * cover init out of range and freeing, showing while an entry plays, empty profile lists,
 * part-change notices, status checks of the first steps, and step cursors.
 */
#include <gtest/gtest.h>

#include "qvp3_steps/step_cursor.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_table.h"
#include "step_test_support.h"

namespace qvp3 {
namespace {

using testing::StepFixture;

TEST(StepPageRecords, EveryStepGetsItsBlockProfilesAndFrameworkSlots) {
    // One row per step, in category order, so a row's index is the category that the loop checks.
    struct Row {
        int dataNum;
        bool profiles;
        bool listProfiles;   // stpFillProfileList, else stpNoProfileList
        bool focusFirst, paintNothing, toggleSlot, runDisabledSlot, run, stopWorker;
    } rows[kStepCount] = {
        // dataNum profiles list  focus  paint0 toggle runDis run    stop
        {0, false, false, false, false, false, false, false, true},      // SLF (paints itself)
        {127, true, true, true, false, false, false, false, true},       // SLS (paints itself)
        {2, true, true, true, false, false, false, false, true},         // TRP (paints itself)
        {127, true, true, true, false, false, false, false, true},      // CHP
        {127, true, true, true, true, false, false, false, true},       // VOL
        {127, true, true, true, false, false, false, false, true},      // PAN
        {127, true, true, false, false, true, false, false, true},      // PRC
        {3, true, true, false, false, true, false, false, true},        // TMP
        {72, true, true, false, false, true, false, false, true},       // TPP
        {8, true, true, false, false, false, false, false, true},       // DYN
        {127, true, true, false, false, false, false, false, true},     // SHV
        {8, true, true, false, false, true, false, false, true},        // MET
        {13, true, true, false, false, true, false, false, true},       // EIN
        {0, false, false, false, false, true, true, true, true},        // MDC
        {4, true, true, false, true, false, false, true, true},         // PWC
        {0, false, false, false, false, true, true, true, true},        // WVC
        {336, true, true, false, false, false, false, true, true},      // BRN
        {0, false, false, false, false, false, false, true, false},     // CLN
    };
    StepFixture f;
    for (int step = 0; step < kStepCount; ++step) {
        const Row& r = rows[step];
        StepPage& page = f.page(step);
        // Names each failure by the step's code rather than by the loop index.
        SCOPED_TRACE(std::string(stpCategoryCode(step)));
        EXPECT_EQ(static_cast<int>(page.category), step);
        EXPECT_EQ(page.profileDataNum, r.dataNum);
        EXPECT_EQ(page.usesProfiles, r.profiles);
        // The stpData casts below read this block, so a missing one stops the row here.
        ASSERT_NE(page.data, nullptr);
        // Every page but CLN has a block that keeps a worker.
        const bool keepsWorker = stpData<StepDataBlock>(page) != nullptr || stpData<MdcData>(page) != nullptr ||
                                 stpData<WvcData>(page) != nullptr || stpData<BrnData>(page) != nullptr;
        EXPECT_EQ(keepsWorker, step != kStepCln);
        // The profile list: a filled list needs a profile folder, so only its kind shows.
        EXPECT_EQ(page.fillProfileList.target<bool (*)(StepPage&)>() != nullptr &&
                      *page.fillProfileList.target<bool (*)(StepPage&)>() == &stpFillProfileList,
                  r.listProfiles);
        // Only the first steps (SLS, TRP, CHP, VOL, PAN) get a focus handler; SLF does not.
        EXPECT_EQ(static_cast<bool>(page.onSetFocus), r.focusFirst);
        // Pages paint with their own handlers; the framework only gives the empty one.
        using PaintFn = void (*)(StepPage&, QPainter&, const QRect&);
        // target<PaintFn>() is null when the slot holds a lambda or a different callable, so only
        // a plain pointer to stpPaintNothing counts. This marks VOL and PWC.
        EXPECT_EQ(page.onPaint.target<PaintFn>() != nullptr && *page.onPaint.target<PaintFn>() == &stpPaintNothing,
                  r.paintNothing);
        EXPECT_EQ(static_cast<bool>(page.isToggleDisabled), r.toggleSlot);
        EXPECT_EQ(static_cast<bool>(page.isRunDisabled), r.runDisabledSlot);
        EXPECT_EQ(static_cast<bool>(page.onRun), r.run);
        EXPECT_EQ(static_cast<bool>(page.stopWorker), r.stopWorker);
        // Each page leaves init with a show handler, no pending flag and no window yet.
        EXPECT_TRUE(page.onShow);
        EXPECT_FALSE(page.pending);
        EXPECT_EQ(page.window, nullptr);
    }
    // Start values of single blocks; the TPP tip tempo of -1 is only checked here, not explained.
    EXPECT_TRUE(stpData<SlsData>(f.page(kStepSls))->rootChecked);
    EXPECT_EQ(stpData<TppData>(f.page(kStepTpp))->tipTempo, -1);
    EXPECT_TRUE(stpData<PwcData>(f.page(kStepPwc))->reopenSetup);
    EXPECT_NE(stpData<MdcData>(f.page(kStepMdc)), nullptr);
    EXPECT_NE(stpData<BrnData>(f.page(kStepBrn)), nullptr);
}

TEST(StepPageRecords, AStepOutsideTheSequenceGetsNothingAndAFreedPageKeepsNothing) {
    StepPage page;
    // 18 is one past CLN, the last of the 18 rows, so init leaves the page empty.
    stpInitPage(page, 18);
    EXPECT_EQ(page.data, nullptr);
    EXPECT_FALSE(page.onShow);
    EXPECT_FALSE(page.fillProfileList);

    // The same page is reused: after it is filled for PRC, freeing drops the block and both
    // description strings.
    stpInitPage(page, kStepPrc);
    page.description = "text";
    page.altDescription = "alternative";
    stpFreePage(page);
    EXPECT_EQ(page.data, nullptr);
    EXPECT_TRUE(page.description.empty());
    EXPECT_TRUE(page.altDescription.empty());
}

TEST(StepPageFramework, ShowingWhileAnEntryPlaysDisablesTheWindowAndTheProfileBar) {
    StepFixture f;
    f.addEntry(EntryKind::Midi).entryState = kEntryPlaying;
    StepPage& page = f.page(kStepTrp);
    bool controls = true;
    // The test's own hooks show that stpShowPage returns the page's result (7) and how it sets the
    // controls.
    page.enableControls = [&](StepPage&, bool enable) { controls = enable; };
    page.onShow = [](StepPage&, bool) { return StepPage::Result{7}; };

    // With an entry playing, showing disables the file lists, entry and project commands, and the
    // controls, and sets the profile bar to disabled once.
    EXPECT_EQ(stpShowPage(page, true), 7);
    EXPECT_FALSE(f.host.fileListsEnabled);
    EXPECT_FALSE(f.host.entryCommandsEnabled);
    EXPECT_FALSE(f.host.projectCommandsEnabled);
    EXPECT_EQ(f.host.profileBarModes, std::vector<int>{kProfileBarDisabled});
    EXPECT_FALSE(controls);

    // With nothing playing, showing again enables the lists and controls.
    f.project.entries[0].entryState = 0;
    stpShowPage(page, true);
    EXPECT_TRUE(f.host.fileListsEnabled);
    EXPECT_TRUE(controls);
    // Hiding enables nothing and asks only the page.
    f.host.profileBarModes.clear();
    // Hiding leaves the profile bar alone, so the mode list stays empty.
    stpShowPage(page, false);
    EXPECT_TRUE(f.host.profileBarModes.empty());
}

TEST(StepPageFramework, StepsWithoutProfilesShowAnEmptyList) {
    StepFixture f;
    f.host.profiles.profileFolder = "/nonexistent/profiles";
    // These are the four rows with profiles false; the profile folder does not exist, so any
    // attempt to fill would also fail.
    for (int step : {kStepSlf, kStepMdc, kStepWvc, kStepCln}) {
        f.host.profileBarModes.clear();
        stpEnablePage(f.page(step), true);
        EXPECT_EQ(f.host.profileBarModes, std::vector<int>{kProfileBarEmpty}) << step;
        EXPECT_FALSE(stpPageFillProfileList(f.page(step)));
    }
    StepPage bare;
    // A default page with no fill slot also reports false instead of failing.
    EXPECT_FALSE(stpPageFillProfileList(bare));
}

TEST(StepPageFramework, AChangedEntryResetsThePositionOnlyWhenThereIsOne) {
    StepFixture f;
    StepPage& page = f.page(kStepChp);
    std::intptr_t seen = -1;
    page.onPartChanged = [&](StepPage&, std::intptr_t value) {
        seen = value;
        return StepPage::Result{3};
    };
    // With no entries there is no position to reset, yet the handler still runs and its result of
    // 3 comes back.
    EXPECT_EQ(stpNotifyPartChanged(page, 9), 3);
    EXPECT_EQ(f.host.positionResets, 0);
    EXPECT_EQ(seen, 9);
    f.addEntry(EntryKind::Midi);
    f.project.currentEntry = 0;
    // Once an entry is current, each notice also resets the position once.
    stpNotifyPartChanged(page, 1);
    EXPECT_EQ(f.host.positionResets, 1);
    EXPECT_EQ(stpNotifyPartChanged(f.page(kStepCln), 1), 0);
}

TEST(StepPageFramework, StatusChecksOfTheFirstSteps) {
    StepFixture f;
    StepStatus status;
    // With no entries, SLF reports -1 with kStrNoFiles and marks the page pending.
    stpSlfGetStatus(f.page(kStepSlf), f.project, status);
    EXPECT_EQ(status.state, -1);
    EXPECT_EQ(status.stringId, kStrNoFiles);
    EXPECT_TRUE(f.page(kStepSlf).pending);

    f.addEntry(EntryKind::TvrXml, {2});
    // The second entry has all states off, which is what SLS then fails on.
    f.addEntry(EntryKind::TvrXml, {1}).states.setAll(false);
    status = {};
    stpSlfGetStatus(f.page(kStepSlf), f.project, status);
    EXPECT_EQ(status.state, 0);
    EXPECT_FALSE(f.page(kStepSlf).pending);

    status = {};
    f.page(kStepSls).pending = true;
    // The page flag is set beforehand so the test can show that a failure keeps it.
    stpSlsGetStatus(f.page(kStepSls), f.project, status);
    EXPECT_EQ(status.state, -1);
    // The raw string id is shown because the shell's table has no format to fill.
    EXPECT_EQ(status.text, "S328");  // the shell's table has no "%s" to fill
    EXPECT_EQ(f.project.entries[0].pending[kStepSls], 0);
    EXPECT_EQ(f.project.entries[1].pending[kStepSls], 1);
    EXPECT_TRUE(f.page(kStepSls).pending) << "a failing entry leaves the page's flag as it was";

    f.project.entries[1].states.setAll(true);
    status = {};
    // With both entries passing, the state is 0 and the page flag is cleared.
    stpSlsGetStatus(f.page(kStepSls), f.project, status);
    EXPECT_EQ(status.state, 0);
    EXPECT_FALSE(f.page(kStepSls).pending);

    // The tempo check does nothing while the step is not pending.
    status = {};
    stpTmpGetStatus(f.page(kStepTmp), f.project, status);
    EXPECT_EQ(status.state, 0);
    EXPECT_EQ(status.stringId, 0);
}

TEST(StepCursors, ReachThePagesOfTheProject) {
    StepFixture f;
    struct Case {
        int current, asked, expected;
    } cases[] = {{5, -1, 5}, {-1, -1, 0}, {3, 16, 16}, {3, 18, -1}, {3, -2, -1}};
    for (const Case& c : cases) {
        f.project.currentStep = c.current;
        // The cursor starts on page 1, so each case shows that stpGetPage overwrites it, or clears
        // page on failure.
        StepCursor cursor{&f.page(1), 1, nullptr};
        EXPECT_EQ(stpGetPage(cursor, f.project, c.asked), c.expected >= 0) << c.asked;
        EXPECT_EQ(cursor.category, c.expected) << c.asked;
        if (c.expected >= 0) {
            EXPECT_EQ(cursor.page, &f.page(c.expected));
            // The cursor's data is the raw pointer of the page's owned block, not a copy.
            EXPECT_EQ(cursor.data, f.page(c.expected).data.get());
        } else {
            EXPECT_EQ(cursor.page, nullptr);
        }
    }
}

}  // namespace
}  // namespace qvp3
