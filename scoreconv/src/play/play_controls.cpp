/*
 * Implements a seqlock over the host's play controls. Every setter runs its stores inside
 * change(), which holds the writers' mutex and keeps the sequence odd while the stores run.
 * snapshot() retries until it reads the same even sequence before and after copying the fields.
 * CPlayReport pairs the player's mode and position with the host serial each answers. mode() and
 * position() compare that serial with a fresh snapshot, so the side that changed last answers.
 */
#include "play/play_controls.h"

#include <thread>

namespace scoreconv {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

CPlayControlValues CPlayControls::snapshot(uint32_t* sequence) const {
    CPlayControlValues v;
    // Spins while a writer is mid-change: an odd sequence means change() has bumped once but not
    // yet twice, so the fields may be half written.
    for (;;) {
        const uint32_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1u) != 0) {
            std::this_thread::yield();
            continue;
        }
        v.playMode = playMode_.load(kRelaxed);
        v.seekTarget = seekTarget_.load(kRelaxed);
        v.tempo.TempoMode = tempoMode_.load(kRelaxed);
        v.tempo.TempoAdd = tempoAdd_.load(kRelaxed);
        v.tempo.TempoAbs = tempoAbs_.load(kRelaxed);
        v.tempo.low = tempoLow_.load(kRelaxed);
        v.tempo.high = tempoHigh_.load(kRelaxed);
        v.playConditions = conditions_.load(kRelaxed);
        v.modeSerial = modeSerial_.load(kRelaxed);
        v.seekSerial = seekSerial_.load(kRelaxed);
        // This fence keeps the relaxed field loads ahead of the second sequence load; without it
        // the recheck could pass while a field came from a later change.
        std::atomic_thread_fence(std::memory_order_acquire);
        // An equal value on both sides means no change started or ended in between. For example, 4
        // before and 6 after means a whole change slipped in, so the loop reads again.
        if (sequence_.load(kRelaxed) == before) {
            if (sequence != nullptr) *sequence = before;
            return v;
        }
    }
}

template <class F>
void CPlayControls::change(F&& f) {
    const std::lock_guard lock(writers_);
    // The first increment makes the sequence odd, and the release fence keeps f()'s stores from
    // being seen before that odd value.
    sequence_.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_release);
    f();
    // The second increment makes the sequence even again and publishes f()'s stores to any
    // snapshot that acquires it.
    sequence_.fetch_add(1, std::memory_order_release);
}

void CPlayControls::setPlayMode(int32_t mode) {
    change([&] {
        playMode_.store(mode, kRelaxed);
        // The serial counts host mode changes, so CPlayReport can tell whether its reported mode
        // answers the latest one.
        modeSerial_.fetch_add(1, kRelaxed);
    });
}

void CPlayControls::setSeekTarget(int64_t position) {
    change([&] {
        seekTarget_.store(position, kRelaxed);
        seekSerial_.fetch_add(1, kRelaxed);
    });
}

void CPlayControls::setTempo(const CTempoSettings& tempo) {
    change([&] {
        tempoMode_.store(tempo.TempoMode, kRelaxed);
        tempoAdd_.store(tempo.TempoAdd, kRelaxed);
        tempoAbs_.store(tempo.TempoAbs, kRelaxed);
        tempoLow_.store(tempo.low, kRelaxed);
        tempoHigh_.store(tempo.high, kRelaxed);
    });
}

void CPlayControls::setTempoMode(uint8_t mode) {
    change([&] { tempoMode_.store(mode, kRelaxed); });
}

void CPlayControls::setTempoAdd(int32_t offset) {
    change([&] { tempoAdd_.store(offset, kRelaxed); });
}

void CPlayControls::setTempoAbs(int32_t tempo) {
    change([&] { tempoAbs_.store(tempo, kRelaxed); });
}

void CPlayControls::setPlayConditions(uint64_t conditions) {
    change([&] { conditions_.store(conditions, kRelaxed); });
}

void CPlayControls::addPlayConditions(uint64_t bits) {
    change([&] { conditions_.fetch_or(bits, kRelaxed); });
}

void CPlayControls::addPlayConditionsIfNone(uint64_t bits) {
    change([&] {
        // The test and the or run inside one change under the writers' lock, so no other setter
        // can come between them.
        if ((conditions_.load(kRelaxed) & bits) == 0) conditions_.fetch_or(bits, kRelaxed);
    });
}

void CPlayControls::flipPlayConditionsIfAny(uint64_t bits) {
    change([&] {
        // Every bit in bits is inverted, not only the set ones: conditions 0b0100 with bits 0b0110
        // gives 0b0010.
        if ((conditions_.load(kRelaxed) & bits) != 0) conditions_.fetch_xor(bits, kRelaxed);
    });
}

void CPlayControls::setTempoRange(int32_t low, int32_t high) {
    change([&] {
        tempoLow_.store(low, kRelaxed);
        tempoHigh_.store(high, kRelaxed);
    });
}

void CPlayControls::reset() {
    // The play mode is the host's choice at creation and stays.
    setSeekTarget(0);
    // These are two separate changes, so a snapshot taken between them sees the new seek target
    // with the old tempo. seekSerial still counts up on the seek.
    setTempo(CTempoSettings{});
}

int32_t CPlayReport::mode(const CPlayControls& controls) const {
    const CPlayControlValues v = controls.snapshot();
    // Equal serials mean the player has answered the host's last change, so its mode is in force.
    // With report serial 3 and host serial 4, the host's playMode is returned.
    return modeSerial_.load(std::memory_order_acquire) == v.modeSerial ? mode_.load(kRelaxed) : v.playMode;
}

int64_t CPlayReport::position(const CPlayControls& controls) const {
    const CPlayControlValues v = controls.snapshot();
    return positionSerial_.load(std::memory_order_acquire) == v.seekSerial ? position_.load(kRelaxed) : v.seekTarget;
}

bool CPlayReport::seekIsNewer(const CPlayControlValues& values) const {
    return positionSerial_.load(std::memory_order_acquire) != values.seekSerial;
}

void CPlayReport::reset() {
    // ~0u stands for "no change answered yet", so the host's values answer until the player
    // reports again.
    modeSerial_.store(~0u, std::memory_order_release);
    positionSerial_.store(~0u, std::memory_order_release);
}

}  // namespace scoreconv
