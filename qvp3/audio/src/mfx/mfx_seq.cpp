// The MFX sequence with its tempo and meter maps. Intermediate products of
// the time conversions (ticks x microseconds per quarter x 1000 and more) do
// not fit 64 bits for long pieces or slow tempos, so they run in 128 bits and
// the results saturate.
#include "qvp3_audio/mfx_seq.h"

#include <algorithm>
#include <limits>

namespace qvp3 {
namespace {

// __extension__ keeps pedantic builds quiet about the GCC/Clang 128-bit integer.
__extension__ using Int128 = __int128;

// Sixty million microseconds per minute, times 100 because tempos are in hundredths of a beat per
// minute: a tempo of 12000 (120.00) gives 500000 us per quarter.
constexpr std::int64_t kMicrosPerMinuteX100 = 6000000000LL;

// num / den rounded half away from zero; den > 0.
Int128 divRound(Int128 num, Int128 den) {
    // 7/2 gives (7 + 1) / 2 = 4, and -7/2 gives -4.
    return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}

// num / den rounded toward minus infinity; den > 0.
Int128 divFloor(Int128 num, Int128 den) {
    Int128 q = num / den;
    // For -7/2, truncation gives -3; the remainder is not zero, so q becomes -4.
    if (num % den != 0 && num < 0) --q;
    return q;
}

std::int64_t saturate64(Int128 v) {
    if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::int32_t saturate32(Int128 v) {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

}  // namespace

// ---- CMfxTempoMap

std::int64_t CMfxTempoMap::MicrosPerQuarter(std::int32_t tempo) {
    // A tempo of 0 or below (a damaged file) plays as the slowest there is
    // rather than dividing by zero.
    const std::int64_t t = std::max<std::int32_t>(tempo, 1);
    // Rounded to nearest: a tempo of 13000 gives 461538.46, so 461538.
    return (kMicrosPerMinuteX100 + t / 2) / t;
}

// Sorts stably by tick, then keeps only the last of equal ticks. Recompute afterwards pins the
// first entry to tick 0 and fills every time.
void CMfxTempoMap::SetEntries(std::vector<MfxTempoEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const MfxTempoEntry& a, const MfxTempoEntry& b) { return a.tick < b.tick; });
    entries_.clear();
    for (const MfxTempoEntry& e : entries) {
        if (!entries_.empty() && entries_.back().tick == e.tick)
            entries_.back() = e;
        else
            entries_.push_back(e);
    }
    Recompute();
}

void CMfxTempoMap::SetTempo(std::int32_t tick, std::int32_t tempo) {
    // A file's tempos come in tick order: each is added at its place and only
    // the entries from there on get their times again.
    if (tick >= 0 && ordered_) {
        // Fast path: entries_ is sorted with unique ticks, so a binary search finds the place.
        const auto it = std::lower_bound(entries_.begin(), entries_.end(), tick,
                                         [](const MfxTempoEntry& e, std::int32_t t) { return e.tick < t; });
        const auto at = static_cast<std::size_t>(it - entries_.begin());
        if (it != entries_.end() && it->tick == tick) {
            it->tempo = tempo;
            // Replacing a tempo changes only the times of the entries after it.
            RecomputeFrom(at + 1);
        } else {
            entries_.insert(it, MfxTempoEntry{tick, tempo, 0});
            // The new entry's own time depends on its predecessor, so recomputation starts at the
            // entry itself.
            RecomputeFrom(at);
        }
        return;
    }
    // A tick before 0 (or a map that was given one): the whole map as before.
    std::vector<MfxTempoEntry> entries = entries_;
    // Slow path: re-sort, de-duplicate and recompute everything.
    entries.push_back({tick, tempo, 0});
    SetEntries(std::move(entries));
}

void CMfxTempoMap::SetPPQ(std::int32_t ppq) {
    if (ppq < 1) return;
    ppq_ = ppq;
    Recompute();
}

void CMfxTempoMap::Recompute() {
    // When the first entry lies after tick 0, a default entry is put in front. When it lies before
    // 0, it is not kept there but moved to 0.
    if (entries_.empty() || entries_.front().tick > 0) entries_.insert(entries_.begin(), MfxTempoEntry{});
    entries_.front().tick = 0;
    entries_.front().time = 0;
    RecomputeFrom(1);
    // Ticks below 0 given to the map leave it out of order (the first entry moved to 0).
    ordered_ = std::adjacent_find(entries_.begin(), entries_.end(), [](const MfxTempoEntry& a, const MfxTempoEntry& b) {
                   return a.tick >= b.tick;
               }) == entries_.end();
}

void CMfxTempoMap::RecomputeFrom(std::size_t from) {
    // Times are kept in microseconds x PPQ, with no division by PPQ, so they are exact: the
    // previous time plus the previous microseconds per quarter times the tick span.
    for (std::size_t i = std::max<std::size_t>(from, 1); i < entries_.size(); ++i) {
        const MfxTempoEntry& prev = entries_[i - 1];
        const Int128 span = Int128{entries_[i].tick} - prev.tick;
        entries_[i].time = saturate64(prev.time + MicrosPerQuarter(prev.tempo) * span);
    }
}

// The last entry at or before tick; ticks before the first entry use entry 0.
int CMfxTempoMap::IndexForTick(std::int32_t tick) const {
    const auto it = std::upper_bound(entries_.begin(), entries_.end(), tick,
                                     [](std::int32_t t, const MfxTempoEntry& e) { return t < e.tick; });
    return it == entries_.begin() ? 0 : static_cast<int>(it - entries_.begin()) - 1;
}

// The same search by time in microseconds x PPQ.
int CMfxTempoMap::IndexForTime(std::int64_t time) const {
    const auto it = std::upper_bound(entries_.begin(), entries_.end(), time,
                                     [](std::int64_t t, const MfxTempoEntry& e) { return t < e.time; });
    return it == entries_.begin() ? 0 : static_cast<int>(it - entries_.begin()) - 1;
}

std::int32_t CMfxTempoMap::TicksToMsecs(std::int32_t tick) const {
    const MfxTempoEntry& e = entries_[static_cast<std::size_t>(IndexForTick(tick))];
    const Int128 q = MicrosPerQuarter(e.tempo);
    // Adding half the divisor rounds to the nearest millisecond. At PPQ 480 and 500000 us per
    // quarter, tick 480 gives (240000000 x 1000 + 240000000) / 480000000 = 500.
    const Int128 num = (q * (Int128{tick} - e.tick) + e.time) * 1000 + Int128{ppq_} * 500000;
    const Int128 ms = num / (Int128{ppq_} * 1000000);
    // A negative or too large result reads as 0x7FFFFFFF.
    if (num < 0 || ms > std::numeric_limits<std::int32_t>::max()) return 0x7FFFFFFF;
    return static_cast<std::int32_t>(ms);
}

std::int32_t CMfxTempoMap::MsecsToTicks(std::int32_t ms) const {
    // Milliseconds in the map's time unit: x 1000 to microseconds, then x PPQ.
    const Int128 x = Int128{ms} * ppq_ * 1000;
    const MfxTempoEntry& e = entries_[static_cast<std::size_t>(IndexForTime(saturate64(x)))];
    const Int128 q = MicrosPerQuarter(e.tempo);
    // (x - time) / q ticks, rounded by adding one half. At PPQ 480 and 500000 us per quarter, 500
    // ms gives x = 240000000 and 480 ticks.
    return saturate32(e.tick + ((x - e.time) * 1000 + q * 500) / (q * 1000));
}

std::int64_t CMfxTempoMap::SamplesToTicks(std::int64_t samples) const {
    // Samples to microseconds x PPQ, rounded; the result is in 1/65536 ticks.
    const Int128 x = divRound(Int128{samples} * 1000000 * ppq_, kMfxSampleRate);
    const MfxTempoEntry& e = entries_[static_cast<std::size_t>(IndexForTime(saturate64(x)))];
    const Int128 q = MicrosPerQuarter(e.tempo);
    // Ticks in 16.16 fixed point: half a tick past e.tick adds 32768.
    return saturate64(Int128{e.tick} * 65536 + divRound((x - e.time) * 65536, q));
}

std::int64_t CMfxTempoMap::TicksToSamples(std::int64_t ticks65536) const {
    // The whole tick, rounded, picks the tempo segment; the exact fraction is carried in scaled
    // below.
    const std::int32_t tick = saturate32(divRound(ticks65536, 65536));
    const MfxTempoEntry& e = entries_[static_cast<std::size_t>(IndexForTick(tick))];
    const Int128 q = MicrosPerQuarter(e.tempo);
    // Microseconds x PPQ x 65536, the fraction of a tick carried along.
    const Int128 scaled = Int128{e.time} * 65536 + q * (Int128{ticks65536} - Int128{e.tick} * 65536);
    // Dividing by 65536 x PPQ x 1000000 and multiplying by the sample rate turns scaled into
    // samples, rounded.
    return saturate64(divRound(scaled * kMfxSampleRate, Int128{65536} * ppq_ * 1000000));
}

// ---- CMfxMeterMap

MfxMeterEntry& CMfxMeterMap::EntryFor(std::int32_t measure) {
    // Returns the entry starting at exactly this measure. Otherwise it inserts a copy of the
    // governing entry (same meter and key) just after it, at this measure. Needs entries_
    // non-empty, which Recompute ensures. The reference lasts only until the next insert.
    const int index = IndexForMeasure(measure);
    if (entries_[static_cast<std::size_t>(index)].measure == measure) return entries_[static_cast<std::size_t>(index)];
    MfxMeterEntry copy = entries_[static_cast<std::size_t>(index)];
    copy.measure = measure;
    return *entries_.insert(entries_.begin() + index + 1, copy);
}

void CMfxMeterMap::SetMeter(std::int32_t measure, std::int32_t beats, std::int32_t unit) {
    // Measures below 1 go to measure 1.
    MfxMeterEntry& e = EntryFor(std::max(measure, 1));
    e.beats = beats;
    e.unit = unit;
    Recompute();
}

void CMfxMeterMap::SetKey(std::int32_t measure, std::int32_t key) {
    MfxMeterEntry& at = EntryFor(std::max(measure, 1));
    const std::int32_t old = at.key;
    // Later meters that only carried the old key on carry the new one: a key
    // signature met after a later meter change (another track) still holds there.
    for (auto it = entries_.begin() + (&at - entries_.data()); it != entries_.end() && it->key == old; ++it)
        it->key = key;
    Recompute();
}

void CMfxMeterMap::SetPPQ(std::int32_t ppq) {
    if (ppq < 1) return;
    ppq_ = ppq;
    Recompute();
}

void CMfxMeterMap::Recompute() {
    if (entries_.empty()) entries_.push_back(MfxMeterEntry{});
    entries_.front().measure = 1;
    entries_.front().startTick = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        MfxMeterEntry& e = entries_[i];
        // A beat unit or count out of range (from a damaged file) must still
        // leave whole ticks to divide by.
        e.beats = std::max(e.beats, 1);
        // The unit is clamped to 0..30, so the shift is defined, and the beat is at least one
        // tick: PPQ 96 at unit 9 gives 384 >> 9 = 0, raised to 1.
        e.unit = std::clamp(e.unit, 0, 30);
        e.ticksPerBeat = std::max<std::int32_t>(static_cast<std::int32_t>((std::int64_t{4} * ppq_) >> e.unit), 1);
        e.ticksPerMeasure = saturate32(Int128{e.beats} * e.ticksPerBeat);
        if (i == 0) continue;
        const MfxMeterEntry& prev = entries_[i - 1];
        // Each start is the previous start plus the measures between them at the previous measure
        // length; this needs measures in increasing order.
        e.startTick = saturate32(prev.startTick + Int128{e.measure - prev.measure} * prev.ticksPerMeasure);
    }
}

int CMfxMeterMap::IndexForTick(std::int32_t tick) const {
    const auto it = std::upper_bound(entries_.begin(), entries_.end(), tick,
                                     [](std::int32_t t, const MfxMeterEntry& e) { return t < e.startTick; });
    return it == entries_.begin() ? 0 : static_cast<int>(it - entries_.begin()) - 1;
}

int CMfxMeterMap::IndexForMeasure(std::int32_t measure) const {
    const auto it = std::upper_bound(entries_.begin(), entries_.end(), measure,
                                     [](std::int32_t m, const MfxMeterEntry& e) { return m < e.measure; });
    return it == entries_.begin() ? 0 : static_cast<int>(it - entries_.begin()) - 1;
}

MfxMbt CMfxMeterMap::TicksToMBT(std::int32_t tick) const {
    const MfxMeterEntry& e = entries_[static_cast<std::size_t>(IndexForTick(tick))];
    const Int128 d = Int128{tick} - e.startTick;
    // Floor division keeps the position within the measure non-negative before entry 0's start. At
    // PPQ 480 in 4/4, tick -1 gives measure 0, beat 4, tick 479.
    const Int128 measures = divFloor(d, e.ticksPerMeasure);
    const Int128 inMeasure = d - measures * e.ticksPerMeasure;
    return {saturate32(e.measure + measures), static_cast<std::int32_t>(inMeasure / e.ticksPerBeat) + 1,
            static_cast<std::int32_t>(inMeasure % e.ticksPerBeat)};
}

std::int32_t CMfxMeterMap::MBTToTicks(std::int32_t measure, std::int32_t beat, std::int32_t tick) const {
    const MfxMeterEntry& e = entries_[static_cast<std::size_t>(IndexForMeasure(measure))];
    // The beat counts from 1 and the tick from 0; neither is range-checked, so an over-long beat
    // runs into the next measure.
    return saturate32(e.startTick + Int128{measure - Int128{e.measure}} * e.ticksPerMeasure +
                      (Int128{beat} - 1) * e.ticksPerBeat + tick);
}

std::int32_t CMfxMeterMap::MeasureFrom(std::int32_t tick) const {
    const MfxMbt at = TicksToMBT(tick);
    // At PPQ 480 in 4/4, tick 1920 is measure 2, beat 1, tick 0, so the result is 2; tick 1921
    // gives 3.
    return at.beat == 1 && at.tick == 0 ? at.measure : at.measure + 1;
}

// ---- CMfxTrack

std::uint32_t CMfxTrack::ApplyToMessage(std::uint32_t message) const {
    std::uint32_t status = message & 0xFF;
    // The message packs the status in the low byte, then data1 and data2; the top byte is kept as
    // is. System and non-status bytes are returned untouched.
    if (status < 0x80 || status >= 0xF0) return message;
    // A negative channelOverride means no override.
    if (channelOverride >= 0) status = (status & 0xF0) | (static_cast<std::uint32_t>(channelOverride) & 0x0F);
    std::uint32_t data1 = message >> 8 & 0xFF;
    std::uint32_t data2 = message >> 16 & 0xFF;
    const std::uint32_t command = status & 0xF0;
    if (command == 0x80 || command == 0x90) {
        data1 = static_cast<std::uint32_t>(std::clamp<std::int32_t>(static_cast<std::int32_t>(data1) + keyOffset, 0, 127));
        // A velocity offset must not turn the note-on that ends a note into one that sounds.
        if (command == 0x80 || data2 != 0)
            data2 = static_cast<std::uint32_t>(
                std::clamp<std::int32_t>(static_cast<std::int32_t>(data2) + velocityOffset, 0, 127));
    }
    return (message & 0xFF000000u) | data2 << 16 | data1 << 8 | status;
}

std::size_t CMfxTrack::FindFirstAt(std::int32_t tick) const {
    // Index of the first event at or after tick; this needs events sorted by time, as LoadFile
    // leaves them.
    const auto it = std::lower_bound(events.begin(), events.end(), tick,
                                     [](const CMfxEvent& e, std::int32_t t) { return e.time < t; });
    return static_cast<std::size_t>(it - events.begin());
}

// ---- CMfxSeq

CMfxSeq::CMfxSeq() { Reset(); }

void CMfxSeq::Reset() {
    markers.clear();
    meterMap = CMfxMeterMap();
    tempoMap = CMfxTempoMap();
    tracks.clear();
    ppq_ = kMfxDefaultPpq;
    // After a reset the only track is the play-through one.
    CMfxTrack* through = GetTrack(kMfxPlayThroughKey, true);
    through->SetName("[Play Through]");
}

bool CMfxSeq::SetPPQ(std::int32_t ppq) {
    if (ppq < 1) return false;
    // The sequence and both maps get the same PPQ; a value below 1 changes none of them.
    ppq_ = ppq;
    meterMap.SetPPQ(ppq);
    tempoMap.SetPPQ(ppq);
    return true;
}

CMfxTrack* CMfxSeq::GetTrack(std::int32_t key, bool create) {
    if (const auto it = tracks.find(key); it != tracks.end()) return &it->second;
    if (!create) return nullptr;
    // Creates the track under the key and records the key in it.
    CMfxTrack& track = tracks[key];
    track.key = key;
    return &track;
}

void CMfxSeq::Seek(std::int32_t tick) {
    for (auto& [key, track] : tracks)
        track.cursor = track.events.empty() ? -1 : static_cast<std::int32_t>(track.FindFirstAt(tick));
}

void CMfxSeq::AddMarker(const std::string& name, std::int32_t tick) {
    // upper_bound puts a marker after any already at its tick.
    const auto at = std::upper_bound(markers.begin(), markers.end(), tick,
                                     [](std::int32_t t, const MfxMarker& m) { return t < m.tick; });
    // Names are cut to 63 bytes.
    markers.insert(at, MfxMarker{name.substr(0, 63), tick});
}

}  // namespace qvp3
