// The step-page framework: the page records of a project built from the step
// table (data block, profile use, the framework's and the shared handlers in
// their slots), showing, enabling and refreshing a page, the profile list of
// a page, and the status checks of the first steps.
//
// Handlers take the page first, as every slot does; what else they need they
// reach through the program's step host (stpHost), which the shell sets once.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/message_target.h"
#include "qvp3_project/neighbours.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/step_page_host.h"

namespace qvp3 {

class FileListView;

// The program's step host; null until the shell (or a test) sets it.
void stpSetPageHost(StepPageHost* host);
StepPageHost* stpPageHost();

// The transport started, stopped or moved: the tempo-curve page, when it is
// the current step, says again what recording does now.
void stpTppTransportChanged(Project& project);

// The step pages as the project store sees them: it builds and releases the
// 18 records through this when a project is made and released.
class StepPages : public StepPageServices {
public:
    void stpInitPage(StepPage& page, StepCategory category) override;
    void stpFreePage(StepPage& page) override;
    bool stpTempoCurveSetSpeed(TempoCurve& curve, int speed) override;
    bool stpTempoCurveCopyPoints(TempoCurve& curve, int target, int source, bool clear) override;
    void stpTppUseRecordedTempos(StepPage& page, bool force) override;
    void stpRefreshSlfPage() override;
    void stpEmptyFileList(StepPage& page) override;
    void stpRefreshAfterProfile(StepPage& page, ProjectEntry* entry) override;
};

// Fills a fresh record for a category (an unknown category gets no data
// block and empty slots).
void stpInitPage(StepPage& page, int category);
// Stops the page's threads, frees its texts and its data block.
void stpFreePage(StepPage& page);

// WM_SHOWWINDOW: on show the page is enabled unless an entry plays; then
// onShow. Its result, 0 without one.
StepPage::Result stpShowPage(StepPage& page, bool shown);
// File lists, entry and project commands, profile bar and the page's controls.
void stpEnablePage(StepPage& page, bool enable);
// The current entry changed: the position display is reset, then onPartChanged.
StepPage::Result stpNotifyPartChanged(StepPage& page, std::intptr_t value);
// fillProfileList; false without one.
bool stpPageFillProfileList(StepPage& page);
// The MIDI and WAV steps' list of converted MIDI files, for the project
// store to fill; null for another page or before the page's window is built.
std::unique_ptr<FileListView> stpConversionFileList(StepPage& page);
// The WAV page's list of converted MIDI files takes the main file list's
// choice (a choice in the page's list goes to the main list likewise), so
// that one choice is what the step renders.
void stpConversionFollowFileList(StepPage& page);

// Shared handlers of the slot table.
StepPage::Result stpReturnZero(StepPage& page);
void stpPaintNothing(StepPage& page, QPainter& painter, const QRect& body);
// Focus to the page's first control that takes the tab key.
void stpFocusFirstControl(StepPage& page);
// The profile list with the profiles of the page's step; true when it holds any.
bool stpFillProfileList(StepPage& page);
// An empty profile list with an empty edit field; false.
bool stpNoProfileList(StepPage& page);
// Whether the page toolbar's start/stop (40073) or run (40077) button is
// disabled; false when the page has no such button.
bool stpToggleButtonDisabled(StepPage& page);
bool stpRunButtonDisabled(StepPage& page);
// Enables a button of the page's toolbar (by its command id).
void stpEnableToolbarButton(StepPage& page, int command, bool enable);
// Whether the page's check box of that id is ticked (false without one).
bool stpPageBoxChecked(StepPage& page, int controlId);
// Repaints the tempo-curve page's status line.
void stpRepaintTppStatus(StepPage& page);

// Gives the page its window, and the target its threads post to (the
// notifier's, and the job's for MDC, WVC and BRN).
void stpAttachWindow(StepPage& page, QWidget* window, platform::MessageTarget* target);

// The sample player stopped (WM_PLAYBACK_ENDED): on the sound configuration
// page the entry is idle again, the play button back and the page usable.
void stpPwcPlaybackEnded(StepPage& page);
// An instrument's window told the sample player of a change, which the
// player posted to the page (WM_SP_PAGE_DIRTY): the step is changed.
void stpPwcSamplerPageDirty(StepPage& page);
// The current entry plays at a new tempo: the tempo page or the tempo-curve
// page, whichever is shown, shows it.
void stpShowPlayedTempo(Project& project, int tempo);
// The catalogue's plug-ins were loaded anew: the sound configuration page
// lists its instruments again and, when shown, shows the current entry's sound.
void stpPwcRefillInstruments(StepPage& page);
// The file list's selection leaves the entry: on the sound configuration
// page showing it, the entry keeps the set-up its instrument has now (the
// page opens the next entry's set-up in the same player).
void stpPwcKeepSamplerSetup(StepPage& page, ProjectEntry& entry);
// The file list changed without a change of selection: the effect the page
// shows for the entry (its effect tab) may have been moved by its own
// editor, and the entry keeps its parameters as they are now.
void stpPwcKeepEffectParams(StepPage& page, ProjectEntry& entry);
// The percussion page's own output (its key preview) goes on the chosen MIDI
// output: closed before the choice changes, opened again afterwards (not
// while an entry plays, as when the page is shown).
void stpPrcClosePageOutput(StepPage& page);
void stpPrcOpenPageOutput(StepPage& page);

// Status checks of the start page, the staves page, the volume and panorama
// pages and the tempo page.
void stpSlfGetStatus(StepPage& page, Project& project, StepStatus& status);
void stpSlsGetStatus(StepPage& page, Project& project, StepStatus& status);
void stpVolGetStatus(StepPage& page, Project& project, StepStatus& status);
void stpTmpGetStatus(StepPage& page, Project& project, StepStatus& status);

// Toolbar commands of the pages and the main window.
inline constexpr int kCmdToggle = 40073;
inline constexpr int kCmdRun = 40077;
inline constexpr int kCmdCloseFiles = 40026;

}  // namespace qvp3
