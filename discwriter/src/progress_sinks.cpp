/*
 * Sinks that turn a recorder's WriteProgress into client messages sent through postToClient. Every
 * progress call first checks the library's cancel flag and answers false to make the recorder
 * stop. There are separate sinks for track-at-once, disc-at-once, data writes and erase progress.
 */
#include "progress_sinks.h"

#include "discwriter/discwriter.h"
#include "library_state.h"

namespace discwriter {
namespace {

bool cancelRequested() { return state().cancel.load(); }

// Goes through uint32, so -1 is posted as 4294967295 and is not sign-extended.
platform::WParam value(int v) { return static_cast<platform::WParam>(static_cast<std::uint32_t>(v)); }

}  // namespace

// Clears the per-track times. finishingReported_ is kept, so the finishing message is still posted
// only once per write.
void CCallBack::trackBegin(int track) {
    remaining_ = -1;
    elapsed_ = 0;
    total_ = 0;
    postToClient(DISCWRITER_WM_CD_TRACK_BEGIN, value(track), 0);
}

void CCallBack::trackDone(int track) { postToClient(DISCWRITER_WM_CD_TRACK_DONE, value(track), 0); }

// The total is taken from this update's own times: adding the previous
// update's elapsed time would let the total shrink by one step at every update.
bool CCallBack::progress(const WriteProgress& p) {
    if (cancelRequested()) return false;
    // Reading the written tracks back: the time bar shows the seconds compared.
    if (p.action == WriteAction::Verifying) {
        postToClient(DISCWRITER_WM_CD_VERIFYING, 0, 0);
        postToClient(DISCWRITER_WM_CD_TIME_TOTAL, value(p.elapsedSeconds + p.remainingSeconds), 0);
        postToClient(DISCWRITER_WM_CD_TIME_ELAPSED, value(p.elapsedSeconds), 0);
        return true;
    }
    if (p.action == WriteAction::Finishing) {
        if (!finishingReported_) postToClient(DISCWRITER_WM_CD_FINISHING, 0, 0);
        finishingReported_ = true;
        return true;
    }
    remaining_ = p.remainingSeconds;
    elapsed_ = p.elapsedSeconds;
    total_ = remaining_ + elapsed_;
    postToClient(DISCWRITER_WM_CD_TIME_TOTAL, value(total_), 0);
    // Once finishing has been reported, only the total is still posted.
    if (!finishingReported_) postToClient(DISCWRITER_WM_CD_TIME_ELAPSED, value(elapsed_), 0);
    return true;
}

// Keeps a reference to trackStarts, so the caller's vector must outlive the sink.
CCallBackDAO::CCallBackDAO(const std::vector<int>& trackStarts, int leadOut)
    : starts_(trackStarts), leadOut_(leadOut) {}

// A recorder that reports no lead-in still gets its total before the first
// elapsed time; otherwise every position would count as past the last track.
bool CCallBackDAO::progress(const WriteProgress& p) {
    if (cancelRequested()) return false;
    if (p.action == WriteAction::Finishing) {
        postToClient(DISCWRITER_WM_CD_FINISHING, 0, 0);
        return true;
    }
    // Only Writing updates reach the track logic below, and verifying updates are ignored.
    if (p.action != WriteAction::Writing) return true;
    lastWritten_ = p.lastWrittenLba;
    const int n = static_cast<int>(starts_.size());
    // The first Writing update posts track 1. Each later one advances at most one track, when the
    // last written LBA passes the start of the next track. For example, with starts {0, 5000}, LBA
    // 5001 moves the sink from track 1 to track 2.
    if (currentTrack_ == 0 || (currentTrack_ < n && lastWritten_ > starts_[static_cast<std::size_t>(currentTrack_)])) {
        ++currentTrack_;
        postToClient(DISCWRITER_WM_CD_TRACK_BEGIN, value(currentTrack_), 0);
    }
    if (!totalKnown_) {
        totalKnown_ = true;
        totalReported_ = leadOut_;
        postToClient(DISCWRITER_WM_CD_TIME_TOTAL, value(leadOut_), 0);
        // Posted only if the first update already falls in the lead-in.
        if (lastWritten_ < 0) postToClient(DISCWRITER_WM_CD_LEADIN, 0, 0);
    }
    if (lastWritten_ < 0) return true;
    if (lastWritten_ < totalReported_) {
        // Elapsed is posted as a count of sectors written, lastWritten + 1, against a total given
        // in sectors.
        postToClient(DISCWRITER_WM_CD_TIME_ELAPSED, value(lastWritten_ + 1), 0);
    } else {
        postToClient(DISCWRITER_WM_CD_PAST_LAST_TRACK, 0, 0);
    }
    return true;
}

bool CCallBackData::progress(const WriteProgress& p) {
    if (cancelRequested()) return false;
    switch (p.action) {
        case WriteAction::Writing:
            postToClient(DISCWRITER_WM_CD_TIME_TOTAL, value(p.remainingSeconds + p.elapsedSeconds), 0);
            postToClient(DISCWRITER_WM_CD_TIME_ELAPSED, value(p.elapsedSeconds), 0);
            break;
        case WriteAction::Finishing: postToClient(DISCWRITER_WM_CD_FINISHING, 0, 0); break;
        case WriteAction::Verifying: postToClient(DISCWRITER_WM_CD_VERIFYING, 0, 0); break;
    }
    return true;
}

// The elapsed seconds go in the first parameter and the expected seconds in the second,
// unconverted.
void CCallBackErase::update(int elapsedSeconds, int expectedSeconds) {
    postToClient(DISCWRITER_WM_CD_ERASE_PROGRESS, value(elapsedSeconds), expectedSeconds);
}

}  // namespace discwriter
