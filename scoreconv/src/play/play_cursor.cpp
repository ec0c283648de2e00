/*
 * Keeps per-voice play state. CPlayCursor holds, for each staff and voice, the next event index,
 * its tick and a done flag, plus the position and score-wide mark indexes. CHeldNotes and
 * CSoundingNotes track notes still sounding in each voice. CRenderTracks keeps MIDI streams per
 * track, with delta times grown lazily from one shared tick count. Each allocate() builds new
 * tables first and replaces the old ones only when all succeeded, so a false return leaves the
 * previous state whole.
 */
#include "play/play_cursor.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace scoreconv {

// rewind() does not reset flag, so it stays 1 until a caller changes it.
CPlayCursor::CPlayCursor() { position.flag = 1; }

bool CPlayCursor::allocate(std::span<const int32_t> staffVoiceCounts) {
    CVoiceTable<CVoiceLevel> newLevels;
    CVoiceTable<int32_t> newTicks;
    CVoiceTable<int32_t> newIndexes;
    CVoiceFlags newDone;
    std::vector<int32_t> counts;
    try {
        // Copying the counts can throw; catching bad_alloc turns that into the same false result a
        // failed resize gives.
        counts.assign(staffVoiceCounts.begin(), staffVoiceCounts.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!newLevels.resize(staffVoiceCounts) || !newTicks.resize(staffVoiceCounts, 0) ||
        !newIndexes.resize(staffVoiceCounts, 0) ||
        !newDone.create(static_cast<int32_t>(staffVoiceCounts.size()), staffVoiceCounts)) {
        return false;
    }
    // The moves run only after every table was built, so a failure leaves the old tables and
    // counts in place.
    levels = std::move(newLevels);
    nextTick = std::move(newTicks);
    eventIndex = std::move(newIndexes);
    done = std::move(newDone);
    voiceCounts = std::move(counts);
    return true;
}

void CPlayCursor::free() {
    levels.clear();
    nextTick.clear();
    eventIndex.clear();
    done.free();
    // Swapping with an empty vector releases the capacity, which clear() would keep.
    std::vector<int32_t>().swap(voiceCounts);
    rewind();
}

void CPlayCursor::rewind() {
    currentTick = 0;
    position.bar = 1;
    position.beat = 1;
    position.tick = 0;
    globalIndex = 0;
    // -1 means no mark of that kind has been passed yet.
    lastRepeatIndex = -1;
    lastFirstEndingIndex = -1;
    keyIndex = nextKeyIndex = -1;
    tempoIndex = nextTempoIndex = -1;
    timeIndex = nextTimeIndex = -1;
    // The tables keep their shape and only their values return to 0.
    nextTick.fill(0);
    eventIndex.fill(0);
}

void CPlayCursor::copyFrom(const CPlayCursor& other, bool withTempo) {
    if (this == &other) return;
    // The tempo is saved before the whole-object copy overwrites it, and it is put back unless
    // withTempo is set.
    const int32_t keptTempo = tempo;
    *this = other;
    if (!withTempo) tempo = keptTempo;
}

void CPlayCursor::swapWith(CPlayCursor& other, bool withTempo) {
    if (this == &other) return;
    const int32_t mine = tempo;
    const int32_t theirs = other.tempo;
    // std::swap exchanges the tempos along with everything else, so both are saved first to be
    // restored when withTempo is false.
    std::swap(*this, other);
    if (!withTempo) {
        tempo = mine;
        other.tempo = theirs;
    }
}

// --- sounding notes ---------------------------------------------------------------------

bool CHeldNotes::add(const CHeldNote& note) {
    // The list never grows past notes_.size(); a full list refuses the note.
    if (count_ >= static_cast<int32_t>(notes_.size())) return false;
    notes_[static_cast<std::size_t>(count_++)] = note;
    return true;
}

bool CHeldNotes::holds(uint8_t channel, uint8_t key, bool audible) const {
    // The key goes in bits 8–15 and the channel in the low byte. The 0xFF0F mask on off keeps the
    // key and the channel's low four bits. For example, channel 2 with key 60 gives 0x3C02.
    const uint32_t wanted = uint32_t{channel} | uint32_t{key} << 8;
    for (int32_t i = 0; i < count_; ++i) {
        const CHeldNote& note = notes_[static_cast<std::size_t>(i)];
        // When audible is asked for, a silent note does not count as held.
        if ((note.off & 0xFF0Fu) == wanted && !(audible && note.silent)) return true;
    }
    return false;
}

bool CHeldNotes::take(uint8_t channel, uint8_t key, CHeldNote& out) {
    const uint32_t wanted = uint32_t{channel} | uint32_t{key} << 8;
    for (int32_t i = 0; i < count_; ++i) {
        // Unlike holds(), take() ignores silent and removes the first match.
        if ((notes_[static_cast<std::size_t>(i)].off & 0xFF0Fu) != wanted) continue;
        out = removeAt(i);
        return true;
    }
    return false;
}

CHeldNote CHeldNotes::removeAt(int32_t i) {
    const CHeldNote note = notes_[static_cast<std::size_t>(i)];
    // The last note fills the freed slot, so removal costs one copy but changes the order of
    // notes.
    notes_[static_cast<std::size_t>(i)] = notes_[static_cast<std::size_t>(--count_)];
    return note;
}

bool CSoundingNotes::allocate(std::span<const int32_t> staffVoiceCounts) {
    CVoiceTable<scorecore::CScoreEvent> records;
    CVoiceTable<CHeldNotes> held;
    if (!records.resize(staffVoiceCounts) || !held.resize(staffVoiceCounts)) return false;
    records_ = std::move(records);
    held_ = std::move(held);
    return true;
}

void CSoundingNotes::clear() {
    records_.clear();
    held_.clear();
}

// The player asks at every step that all voices are done.
bool CSoundingNotes::any() const {
    // A voice still sounds while its record has heads left or its held list is not empty.
    return records_.anyOf([](const scorecore::CScoreEvent& e) { return e.headCount > 0; }) ||
           held_.anyOf([](const CHeldNotes& h) { return h.count() > 0; });
}

void CSoundingNotes::silence() {
    records_.forEach([](scorecore::CScoreEvent& e) { e.headCount = 0; });
    held_.forEach([](CHeldNotes& h) { h.clear(); });
}

// --- render tracks ----------------------------------------------------------------------

bool CRenderTracks::allocate(int32_t n) {
    if (n < 0) return false;
    try {
        // All four vectors are built before any swap, so a bad_alloc leaves the old tracks as they
        // were.
        std::vector<scorecore::CMidiTrackStream> newStreams(static_cast<std::size_t>(n));
        std::vector<int32_t> sizes(static_cast<std::size_t>(n), 0);
        std::vector<int> deltas(static_cast<std::size_t>(n), 0);
        std::vector<int64_t> synced(static_cast<std::size_t>(n), 0);
        streams.swap(newStreams);
        headerSizes.swap(sizes);
        pendingDelta_.swap(deltas);
        syncedAt_.swap(synced);
        now_ = 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CRenderTracks::clear() {
    std::vector<scorecore::CMidiTrackStream>().swap(streams);
    std::vector<int32_t>().swap(headerSizes);
    std::vector<int>().swap(pendingDelta_);
    std::vector<int64_t>().swap(syncedAt_);
    now_ = 0;
}

bool CRenderTracks::has(int32_t track) const {
    const auto t = static_cast<std::size_t>(track);
    // All four vectors are checked, because delta() indexes each of them with operator[].
    return track >= 0 && t < streams.size() && t < headerSizes.size() && t < pendingDelta_.size() &&
           t < syncedAt_.size();
}

void CRenderTracks::advance(int64_t ticks) {
    // The sum saturates at the int64 maximum; ticks of zero or less leave now_ unchanged.
    if (ticks > 0) now_ = ticks > std::numeric_limits<int64_t>::max() - now_ ? std::numeric_limits<int64_t>::max()
                                                                              : now_ + ticks;
}

int& CRenderTracks::delta(int32_t track) {
    const auto t = static_cast<std::size_t>(track);
    // Ticks passed since this track's last sync are added lazily. For example, pending 5, synced
    // at 100 and now at 130 gives 35.
    const int64_t passed = now_ - syncedAt_[t];
    if (passed > 0) {
        // A negative pending delta counts as 0 before the passed ticks are added, and the sum is
        // clamped to int's maximum.
        const int64_t grown = std::max<int64_t>(pendingDelta_[t], 0) + passed;
        pendingDelta_[t] = static_cast<int>(std::min<int64_t>(grown, std::numeric_limits<int>::max()));
    }
    // Marking the track synced makes the next call add only newer ticks. The returned reference
    // lets the caller change the pending value.
    syncedAt_[t] = now_;
    return pendingDelta_[t];
}

std::vector<int> CRenderTracks::deltas() {
    std::vector<int> out;
    out.reserve(pendingDelta_.size());
    // Each delta() call syncs its track, so deltas() brings every track up to now_.
    for (int32_t t = 0; t < static_cast<int32_t>(pendingDelta_.size()); ++t) out.push_back(delta(t));
    return out;
}

}  // namespace scoreconv
