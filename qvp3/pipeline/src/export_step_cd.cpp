// The export step's audio CD: preparing the medium, waiting for a blank disc
// with room for the project, and the burn of its copies.
#include <algorithm>
#include <cmath>

#include "conversion_step_worker.h"
#include "export_step_support.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_pipeline/wave_step.h"
#include "qvp3_project/profile_file.h"

namespace qvp3 {
namespace {

// Any result other than DISCWRITER_S_OK counts as a failure, so a positive status from the disc
// writer fails too.
bool failed(int result) { return result != DISCWRITER_S_OK; }

// A question about the disc: true for OK. The tray is open while it is asked.
bool askForDisc(ExportStepPage& page, std::atomic<bool>& waiting, int id, const char* english) {
    // The tray is ejected before the question so the disc can be swapped, and it is closed again
    // only after OK. A refused or cancelled question leaves it open. The waiting flag is true only
    // while the box is up.
    CDiscWriterLib& lib = *page.setup.discWriter;
    lib.cdEject();
    waiting = true;
    const int answer = page.setup.project->shell().appTextBox(cnvExportText(page, id, english), kBoxQuestion,
                                                              kMbOkCancel);
    waiting = false;
    // A cancel that arrived while the box was open wins over an OK answer.
    if (answer != kIdOk || cnvExportCancelled(page)) return false;
    lib.cdCloseTray();
    return true;
}

// The shortest track a CD holds; the disc writer pads a shorter one with silence.
constexpr std::int32_t kCdMinTrackMs = DISCWRITER_MIN_TRACK_SECTORS * 1000 / 75;

// A length of 0 or less means unknown and is never counted as short. Such an entry is not padded
// in neededSectors and gets no padding line in insertTracks.
bool shorterThanACdTrack(const ProjectEntry& entry) {
    return entry.convertedWaveMs > 0 && entry.convertedWaveMs < kCdMinTrackMs;
}

// The sectors the first converted-WAV-count entries take on the disc as the
// disc writer writes them track at once: each track in whole sectors (a short
// one as padded), and the 2-second gap before every track after the first.
std::int64_t neededSectors(const Project& project) {
    // The clamp keeps a converted count above the entry count from reading past the last entry. A
    // negative count sums nothing.
    const int count = std::clamp(project.convertedWaveCount, 0, project.fileNum());
    std::int64_t sectors = 0;
    for (int i = 0; i < count; ++i) {
        const ProjectEntry& entry = project.entries[static_cast<std::size_t>(i)];
        // A short track counts at its padded length. An unknown, non-positive length counts as 0
        // ms.
        const std::int32_t ms = shorterThanACdTrack(entry) ? kCdMinTrackMs : std::max(entry.convertedWaveMs, 0);
        const std::int64_t bytes = std::llround(static_cast<double>(ms) / 1000.0 * kCdBytesPerSecond);
        // Bytes round to the nearest byte, then sectors round up. For example, at 176400 bytes a
        // second and 2352-byte sectors, 10 000 ms gives 1 764 000 bytes, exactly 750 sectors,
        // while 10 001 ms gives 1 764 176 bytes and so 751 sectors. The track gap is added from
        // the second track on.
        sectors += (bytes + kCdSectorBytes - 1) / kCdSectorBytes + (i > 0 ? DISCWRITER_TRACK_GAP_SECTORS : 0);
    }
    return sectors;
}

// The first two wait steps share this question.
constexpr const char* kInsertBlank = "Please insert a blank CD-R or CD-RW into the recorder.";

// Step 1 of the wait: a medium in the drive.
int waitForMedium(ExportStepPage& page, std::atomic<bool>& waiting) {
    CDiscWriterLib& lib = *page.setup.discWriter;
    std::int32_t state = -1;
    // A failed query ends the wait at once with its own code, without asking for a disc.
    if (failed(lib.cdIsMediaLoaded(&state))) return kCdMediaQueryFailed;
    while (state < 0) {
        if (!askForDisc(page, waiting, kStrCdInsertBlank, kInsertBlank)) return kCdCancelled;
        // The insertWait pause lies between closing the tray and the next query. A cancel during
        // it ends the wait with kCdCancelled.
        if (!cnvExportWait(page, page.setup.insertWait)) return kCdCancelled;
        // The state is reset before each query, so a query that succeeds without writing it counts
        // as no medium rather than keeping the last answer.
        state = -1;
        if (failed(lib.cdIsMediaLoaded(&state))) return kCdMediaQueryFailed;
    }
    return 0;
}

// Step 2: a blank disc the recorder can write.
int waitForBlankDisc(ExportStepPage& page, std::atomic<bool>& waiting) {
    CDiscWriterLib& lib = *page.setup.discWriter;
    int state = 0;
    // cnvCdPrepareMedia turns a disc that is not blank or not supported into state 1 with success,
    // so only other errors end this step. State 1 leads to a request for another disc and a new
    // prepare.
    if (failed(cnvCdPrepareMedia(lib, page.setup.clientName, state))) return kCdPrepareFailed;
    while (state == 1) {
        if (!askForDisc(page, waiting, kStrCdInsertBlank, kInsertBlank)) return kCdCancelled;
        if (!cnvExportWait(page, page.setup.trayWait)) return kCdCancelled;
        if (failed(cnvCdPrepareMedia(lib, page.setup.clientName, state))) return kCdPrepareFailed;
    }
    return 0;
}

// Step 3: room for every file; a disc exactly as large as needed is refused.
int waitForRoom(ExportStepPage& page, std::atomic<bool>& waiting) {
    CDiscWriterLib& lib = *page.setup.discWriter;
    // The need is computed once, before the loop. Only the free space is queried again after each
    // new disc.
    const std::int64_t needed = neededSectors(*page.setup.project);
    std::int32_t sectors = 0;
    if (failed(lib.cdGetFreeSpace(&sectors))) return kCdFreeSpaceFailed;
    while (needed >= std::int64_t{sectors}) {
        if (!askForDisc(page, waiting, kStrCdTooSmall,
                        "The disc in the recorder has not enough room for the project. "
                        "Please insert a larger blank disc.")) {
            return kCdCancelled;
        }
        if (!cnvExportWait(page, page.setup.trayWait)) return kCdCancelled;
        // The count is reset before each query, so a query that leaves it unwritten counts as no
        // room.
        sectors = 0;
        if (failed(lib.cdGetFreeSpace(&sectors))) return kCdFreeSpaceFailed;
    }
    return 0;
}

// The burn of one run; every failure writes its line and ends with its code.
class CdBurn {
public:
    // The constructor dereferences the page's disc writer and project, so both must be set.
    // BurnAudioCd checks this before it builds a CdBurn.
    explicit CdBurn(ExportStepPage& page)
        : page_(page), lib_(*page.setup.discWriter), project_(*page.setup.project) {}
    int run();

private:
    int openDrive();
    int applySettings();
    int insertTracks();
    int writeCopies();
    int writeCopy(int copy);
    int fail(int id, const char* english, int code) {
        cnvExportLine(page_, id, english);
        return code;
    }
    int settingFailed(int code) { return fail(kStrCdSettingFailed, "The CD recorder refused a setting.", code); }
    bool cancelled() { return cnvExportCancelled(page_); }

    ExportStepPage& page_;
    CDiscWriterLib& lib_;
    Project& project_;
    // The number of tracks handed to the disc writer by insertTracks. It numbers the padded-track
    // lines and is the maximum of the total bar.
    int tracks_ = 0;
};

int CdBurn::run() {
    // A cancel of an earlier run must not stop this one; the run command sets it again.
    lib_.cdSetCancel(0);
    if (cancelled()) return kCdCancelled;
    // Each stage returns 0 or a code whose status line it has already written. A cancel is checked
    // between stages, so a cancelled run stops before the next stage touches the recorder.
    if (const int r = openDrive(); r != 0) return r;
    if (cancelled()) return kCdCancelled;
    if (const int r = applySettings(); r != 0) return r;
    if (cancelled()) return kCdCancelled;
    if (const int r = insertTracks(); r != 0) return r;
    if (cancelled()) return kCdCancelled;
    cnvExportLine(page_, kStrCdSettingUp, "Setting up the recorder ...");
    // The event window is set only once the tracks are in. StepWorker::burn clears it again after
    // the burn, whatever the result.
    lib_.cdSetEventWindow(page_.window);
    if (failed(lib_.cdSetSimulate(project_.burnSimulate != 0 ? 1 : 0))) return settingFailed(kCdSimulateFailed);
    if (cancelled()) return kCdCancelled;
    // The run button is disabled only around the copies. A return before this line leaves it as it
    // was, and every return from writeCopies reaches the enabling line below.
    cnvExportView(page_).enableRunButton(false);
    cnvExportResetBars(page_, tracks_);
    const int result = writeCopies();
    // Whatever ended the copies, the page may be used again.
    if (result == 0) cnvExportLine(page_, kStrCdEnded, "The CD writing has ended.");
    cnvExportView(page_).enableRunButton(true);
    return result;
}

int CdBurn::openDrive() {
    // A recorder already recorded as open is not opened a second time. StepWorker::burn resets the
    // record to -1 after each burn.
    if (lib_.burnDriveOpen == project_.burnMethod) return 0;
    if (failed(lib_.cdOpenDrive(static_cast<std::int16_t>(project_.burnMethod)))) {
        return fail(kStrCdOpenFailed, "The CD recorder could not be opened.", kCdOpenDriveFailed);
    }
    lib_.burnDriveOpen = project_.burnMethod;
    return 0;
}

int CdBurn::applySettings() {
    cnvExportLine(page_, kStrCdPreparing, "Preparing the CD recorder ...");
    char canBurnProof = 0;
    // The query's result is ignored. canBurnProof starts at 0, so a recorder that reports nothing
    // has its burn proof left untouched.
    lib_.cdCanBurnProof(&canBurnProof);
    if (canBurnProof != 0 && failed(lib_.cdSetBurnProof(project_.burnProof != 0 ? 1 : 0))) {
        return settingFailed(kCdBurnProofFailed);
    }
    // A speed of 0 or less leaves the recorder's write speed as it is.
    if (project_.burningSpeed > 0 &&
        failed(lib_.cdSetWriteSpeed(static_cast<std::int16_t>(project_.burningSpeed)))) {
        return settingFailed(kCdSpeedFailed);
    }
    // Closing the session and closing the disc are always requested. A recorder that refuses
    // either ends the run with that setting's own code.
    if (failed(lib_.cdSetCloseSession(1))) return settingFailed(kCdCloseSessionFailed);
    if (failed(lib_.cdSetCloseDisc(1))) return settingFailed(kCdCloseDiscFailed);
    if (failed(lib_.cdSetVerificationLevel(project_.burnVerification))) return settingFailed(kCdVerificationFailed);
    return 0;
}

int CdBurn::insertTracks() {
    cnvExportLine(page_, kStrCdTracks, "Collecting the tracks ...");
    // A list left by an earlier client would add its tracks to this disc.
    lib_.cdRemoveTracks();
    tracks_ = 0;
    for (ProjectEntry& entry : project_.entries) {
        // Entries without a converted WAV are skipped, so the track numbers count inserted tracks,
        // not entry positions.
        if (entry.convertedWavePath.empty()) continue;
        if (entry.convertedWaveMs <= 0) {
            if (const auto length = cnvWaveFileDuration(entry.convertedWavePath)) {
                // The duration is divided by 10000 and 1 is added, so a nonzero length never gives
                // 0: 25 000 000 becomes 2501. The value is capped at INT32_MAX and stored in the
                // entry, where neededSectors counts it later. A file whose duration cannot be read
                // keeps its unknown length.
                const std::int64_t ms = *length / 10000 + 1;
                entry.convertedWaveMs = static_cast<std::int32_t>(std::min<std::int64_t>(ms, INT32_MAX));
            }
        }
        // A failing insert ends the collection at once with kCdAddTrackFailed.
        if (failed(lib_.cdInsertTrack(entry.convertedWavePath.string().c_str()))) {
            return fail(kStrCdTrackFailed, "A track could not be added.", kCdAddTrackFailed);
        }
        ++tracks_;
        if (shorterThanACdTrack(entry)) {
            cnvExportLine(page_, prfFormatString(cnvExportText(page_, kStrCdTrackPadded,
                                                               "Track %s is shorter than 4 seconds, the shortest "
                                                               "track a CD holds: silence makes it 4 seconds long."),
                                                 std::to_string(tracks_)));
        }
    }
    return 0;
}

int CdBurn::writeCopies() {
    // At least one copy is written, also when cdCopies is 0 or negative.
    const int copies = std::max(project_.cdCopies, 1);
    for (int copy = 1; copy <= copies; ++copy) {
        if (cancelled()) return kCdCancelled;
        if (const int r = writeCopy(copy); r != 0) return r;
        // No disc is asked for after the last copy.
        if (copy == copies) break;
        // This question sets the same waitingForDisc flag that WaitForDisc uses inside writeCopy.
        if (!askForDisc(page_, page_.waitingForDisc, kStrCdNextCopy,
                        "Please take the written CD out of the recorder and insert a blank one for the next copy.")) {
            return kCdCancelled;
        }
        if (!cnvExportWait(page_, page_.setup.trayWait)) return kCdCancelled;
    }
    return 0;
}

int CdBurn::writeCopy(int copy) {
    if (project_.burnSimulate != 0) {
        cnvExportLine(page_, kStrCdSimulating, "Simulating the writing ...");
    } else {
        cnvExportLine(page_, prfFormatString(cnvExportText(page_, kStrCdCopy, "Writing copy %i ..."),
                                             std::to_string(copy)));
    }
    // Every copy, the first included, goes through all three wait steps. The wait's own code is
    // returned; only the status line is this one.
    if (const int r = WaitForDisc(page_, page_.waitingForDisc); r != 0) {
        return fail(kStrCdNoDisc, "There is no usable disc in the recorder.", r);
    }
    cnvExportLine(page_, kStrCdWriting, "Writing the CD ...");
    // cdLock and cdUnlock bracket the write on every path, and the bars are reset after it
    // whatever the result.
    lib_.cdLock();
    char done = 0;
    const int written = lib_.cdWriteDisc(&done);
    int result = 0;
    // A verification failure is told apart from a write failure. An OK result with done left at 0
    // also counts as a write failure.
    if (written == DISCWRITER_E_VERIFY_FAILED) {
        result = kCdVerifyFailed;
    } else if (failed(written) || done == 0) {
        result = kCdWriteFailed;
    }
    lib_.cdUnlock();
    cnvExportResetBars(page_, tracks_);
    // A write the cancel stopped is a cancel, not a failure.
    if (result != 0 && cancelled()) result = kCdCancelled;
    if (result != 0) return result;
    // Only a real write clears the project's dirty flag; a simulation leaves it as it was.
    if (project_.burnSimulate == 0) project_.dirty = 0;
    // The verified line needs a real write and a verification level other than -1. Either line
    // replaces the last status line.
    if (project_.burnSimulate == 0 && project_.burnVerification != -1) {
        cnvExportLine(page_, kStrCdWrittenVerified, "The CD is written and verified.", true);
    } else {
        cnvExportLine(page_, kStrCdWritten, "The CD is written.", true);
    }
    return 0;
}

}  // namespace

int cnvCdPrepareMedia(CDiscWriterLib& lib, const std::string& client, int& state) {
    const int result = lib.cdPrepareMediaTAO(client.c_str());
    // A disc that is not blank or not supported gives state 1 and success, so the caller asks for
    // another disc. Any other result, success included, gives state 0 and is passed back. A blank
    // disc thus gives state 0 and DISCWRITER_S_OK, which ends the wait.
    if (result == DISCWRITER_E_MEDIA_NOT_BLANK || result == DISCWRITER_E_MEDIA_NOT_SUPPORTED) {
        state = 1;
        return 0;
    }
    state = 0;
    return result;
}

int WaitForDisc(ExportStepPage& page, std::atomic<bool>& waiting) {
    // The flag is cleared first so that none left by an earlier question stays set. The first
    // nonzero step code ends the wait. After a new disc, each step re-checks only its own
    // condition.
    waiting = false;
    if (const int r = waitForMedium(page, waiting); r != 0) return r;
    if (const int r = waitForBlankDisc(page, waiting); r != 0) return r;
    return waitForRoom(page, waiting);
}

int BurnAudioCd(ExportStepPage& page) {
    // A missing disc writer or project gets kCdOpenDriveFailed, the same code as a drive that
    // could not be opened.
    if (page.setup.discWriter == nullptr || page.setup.project == nullptr) return kCdOpenDriveFailed;
    return CdBurn(page).run();
}

}  // namespace qvp3
