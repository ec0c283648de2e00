/*
 * Implements the play model's event storage and the helpers that pack score-wide values (tempo,
 * meter, key, repeat count) into an event's own fields. CEventArrays keeps a vector of rows, each
 * a vector of voices, each a vector of events in start order. Every access goes through stream(),
 * which turns an unknown row or voice into null, so the callers return kErrIndex, 0 or an empty
 * span instead of indexing out of bounds. Events enter through store() or take(), or through
 * merge(), and each of these normalises note messages. Allocation failures are caught and reported
 * as false or kErrOutOfMemory.
 */
#include "play/event_arrays.h"

#include <algorithm>
#include <limits>
#include <new>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "scorecore/result_codes.h"

namespace scoreconv {

using scorecore::kErrDom;
using scorecore::kErrIndex;
using scorecore::kErrNotPresent;
using scorecore::kErrOutOfMemory;
using scorecore::kOk;

namespace {

// A mask of 0 matches every event; otherwise one shared kind bit is enough, so a mask can name
// several kinds at once.
bool matches(const CScoreEvent& event, uint32_t kindMask) { return kindMask == 0 || (event.kind & kindMask) != 0; }

// Bounds the head loop to 0..kMaxHeads, so a negative or oversized headCount from a file never
// drives the loops that read midi[].
int32_t usedHeads(const CScoreEvent& event) { return std::clamp(event.headCount, 0, scorecore::kMaxHeads); }

// Notes keep their programs in the event but never send the second data
// byte of a program change or channel pressure.
void normaliseMessages(CScoreEvent& event) {
    // Only note, grace and chord kinds are touched; score-wide and other events keep every byte of
    // their first slot, where their values are packed.
    if ((event.kind & (scorecore::kKindNote | scorecore::kKindGrace | scorecore::kKindChord)) == 0) return;
    for (int32_t h = 0; h < usedHeads(event); ++h) {
        uint32_t& message = event.midi[static_cast<std::size_t>(h)];
        const uint32_t status = message & 0xFFu;
        // Status 0xC0..0xDF is program change or channel pressure on any channel, and each has one
        // data byte. Masking with 0xFFFF keeps the status and that byte and zeroes the rest:
        // 0x00642AC1 becomes 0x00002AC1.
        if (status >= 0xC0 && status <= 0xDF) message &= 0xFFFFu;
    }
}

int32_t toIndex(std::size_t i) { return static_cast<int32_t>(i); }

}  // namespace

// --- score-wide event values ------------------------------------------------------------

void makeTempoEvent(CScoreEvent& event, int32_t tick, int32_t tempo) {
    // Clearing first keeps fields from an earlier use of the event from leaking into the new mark.
    event.clear();
    event.start = tick;
    event.kind = scorecore::kKindTempo;
    event.headCount = 1;
    // The tempo is stored as raw bits, and eventTempo casts them back, so any int32 value
    // round-trips.
    event.midi[0] = static_cast<uint32_t>(tempo);
}

int32_t eventTempo(const CScoreEvent& event) { return static_cast<int32_t>(event.midi[0]); }

bool makeTimeSigEvent(CScoreEvent& event, int32_t tick, int32_t beats, int32_t unitIndex) {
    // The check runs before clear(), so a rejected call leaves the event untouched; beats must fit
    // the uint8_t field.
    if (beats < 1 || beats > 255 || unitIndex < 0 || unitIndex >= scorecore::kBeatUnitCount) return false;
    event.clear();
    event.start = tick;
    event.kind = scorecore::kKindTimeSig;
    event.headCount = 1;
    event.meterBeats = static_cast<uint8_t>(beats);
    event.meterUnit = static_cast<uint8_t>(unitIndex);
    return true;
}

bool eventMeter(const CScoreEvent& event, int32_t ticksPerQuarter, scorecore::CMeter& meter) {
    // A non-positive ticksPerQuarter is refused before CMeter::init sees it.
    if (!event.isKind(scorecore::kKindTimeSig) || ticksPerQuarter < 1) return false;
    scorecore::CMeter read;
    read.init(ticksPerQuarter, event.meterBeats, event.meterUnit);
    // The output meter is written only on success, so a caller's earlier meter survives a bad
    // event; a bar of zero or negative length counts as invalid.
    if (!read.isValid() || read.ticksPerBar <= 0) return false;
    meter = read;
    return true;
}

void makeKeySigEvent(CScoreEvent& event, int32_t tick, int32_t fifths, bool major) {
    event.clear();
    event.start = tick;
    event.kind = scorecore::kKindKeySig;
    event.headCount = 1;
    // Fifths is clamped and stored as a two's-complement byte: -3 becomes 0xFD. Major is bit 8.
    const auto low = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(fifths, -7, 7)));
    event.midi[0] = low | (major ? 0x100u : 0u);
}

int32_t eventKeyFifths(const CScoreEvent& event) {
    // The low byte is read back as signed (0xFD gives -3); the clamp also bounds bytes that were
    // not written by makeKeySigEvent.
    return std::clamp<int32_t>(static_cast<int8_t>(event.midi[0] & 0xFFu), -7, 7);
}

bool eventKeyMajor(const CScoreEvent& event) { return (event.midi[0] & 0x100u) != 0; }

void setRepeatTimes(CScoreEvent& event, int32_t times) { event.midi[0] = static_cast<uint32_t>(std::max(times, 0)); }

int32_t eventRepeatTimes(const CScoreEvent& event) {
    // Counts above INT32_MAX, which setRepeatTimes cannot store, read as INT32_MAX rather than as
    // negative numbers.
    return static_cast<int32_t>(std::min<uint32_t>(event.midi[0], std::numeric_limits<int32_t>::max()));
}

uint32_t endingPasses(std::string_view numbers) {
    constexpr int32_t kLastPass = 32;
    uint32_t passes = 0;
    int32_t previous = 0;  // the number read last, 0 none
    bool range = false;    // a dash follows it
    std::size_t i = 0;
    while (i < numbers.size()) {
        const char c = numbers[i];
        if (c < '0' || c > '9') {
            // A dash opens a range only after a number, so "-3" names pass 3 alone. A comma
            // cancels a pending range; dots and spaces leave it open.
            if (c == '-') range = previous > 0;
            if (c == ',') range = false;
            ++i;
            continue;
        }
        int32_t value = 0;
        for (; i < numbers.size() && numbers[i] >= '0' && numbers[i] <= '9'; ++i) {
            // The value saturates at 33 so that long digit runs cannot overflow. 33 adds no bit
            // itself, but "30-99" still yields passes 31 and 32.
            value = std::min(value * 10 + (numbers[i] - '0'), kLastPass + 1);
        }
        // For "1.-3.", previous is 1 and range is set, so from is 2 and bits 1 and 2 join bit 0,
        // giving 7. A falling range such as "3-1" names only its last number.
        const int32_t from = range && previous < value ? previous + 1 : value;
        // max(from, 1) skips pass 0, so "0" and "0-0" name nothing.
        for (int32_t pass = std::max(from, 1); pass <= std::min(value, kLastPass); ++pass) passes |= 1u << (pass - 1);
        previous = value;
        range = false;
    }
    return passes;
}

// --- storage ----------------------------------------------------------------------------

bool CEventArrays::allocRows(int32_t rows) {
    // The new rows are built aside and swapped in, so on failure rows_ stays as it was; on success
    // the old rows and their events are released.
    if (rows < 0) return false;
    try {
        std::vector<std::vector<Stream>> fresh(static_cast<std::size_t>(rows));
        rows_.swap(fresh);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool CEventArrays::allocVoices(int32_t row, int32_t voices) {
    if (row < 0 || row >= rowCount() || voices < 0) return false;
    try {
        // Replaces the row's voices entirely; any events the row held are discarded.
        std::vector<Stream> fresh(static_cast<std::size_t>(voices));
        rows_[static_cast<std::size_t>(row)].swap(fresh);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool CEventArrays::insertRows(int32_t before, int32_t count) {
    if (before < 0 || before > rowCount() || count < 0) return false;
    try {
        // The later rows shift up, so the score-wide row stays last and globalRow() follows it.
        rows_.insert(rows_.begin() + before, static_cast<std::size_t>(count), std::vector<Stream>());
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool CEventArrays::reserve(int32_t row, int32_t voice, std::size_t more) {
    Stream* s = stream(row, voice);
    if (s == nullptr) return false;
    try {
        // size() + more past max_size() throws length_error, which is reported as false like an
        // allocation failure.
        s->reserve(s->size() + more);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// Swapping with an empty vector releases capacity too, which clear() on the vector would keep.
void CEventArrays::clear() { std::vector<std::vector<Stream>>().swap(rows_); }

int32_t CEventArrays::voiceCount(int32_t row) const {
    if (row < 0 || row >= rowCount()) return 0;
    return toIndex(rows_[static_cast<std::size_t>(row)].size());
}

CEventArrays::Stream* CEventArrays::stream(int32_t row, int32_t voice) {
    // voiceCount() already returns 0 for an unknown row, so this one check rejects both an unknown
    // row and an unknown voice.
    if (voice < 0 || voice >= voiceCount(row)) return nullptr;
    return &rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(voice)];
}

const CEventArrays::Stream* CEventArrays::stream(int32_t row, int32_t voice) const {
    // The const overload reuses the lookup; stream() only reads, so the cast writes nothing.
    return const_cast<CEventArrays*>(this)->stream(row, voice);
}

int32_t CEventArrays::eventCount(int32_t row, int32_t voice) const {
    const Stream* s = stream(row, voice);
    return s != nullptr ? toIndex(s->size()) : 0;
}

CScoreEvent* CEventArrays::event(int32_t row, int32_t voice, int32_t index) {
    Stream* s = stream(row, voice);
    if (s == nullptr || index < 0 || index >= toIndex(s->size())) return nullptr;
    return &(*s)[static_cast<std::size_t>(index)];
}

const CScoreEvent* CEventArrays::event(int32_t row, int32_t voice, int32_t index) const {
    return const_cast<CEventArrays*>(this)->event(row, voice, index);
}

std::span<const CScoreEvent> CEventArrays::events(int32_t row, int32_t voice) const {
    const Stream* s = stream(row, voice);
    return s != nullptr ? std::span<const CScoreEvent>(*s) : std::span<const CScoreEvent>();
}

std::span<CScoreEvent> CEventArrays::events(int32_t row, int32_t voice) {
    Stream* s = stream(row, voice);
    return s != nullptr ? std::span<CScoreEvent>(*s) : std::span<CScoreEvent>();
}

int CEventArrays::store(Stream& events, std::size_t at, const CScoreEvent& event) {
    // The copy is made first: the event may live in this very array, which
    // growing would move.
    CScoreEvent copy;
    // The deep copy is the step that can fail for lack of memory; it happens before the target
    // array is touched.
    if (!event.copyTo(copy)) return kErrOutOfMemory;
    return take(events, at, std::move(copy));
}

int CEventArrays::take(Stream& events, std::size_t at, CScoreEvent&& event) {
    // Normalising here covers every path that stores events, except merge(), which normalises
    // after the swap.
    normaliseMessages(event);
    try {
        events.insert(events.begin() + static_cast<std::ptrdiff_t>(at), std::move(event));
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    } catch (const std::length_error&) {
        return kErrOutOfMemory;
    }
    return kOk;
}

int CEventArrays::append(int32_t row, int32_t voice, const CScoreEvent& event) {
    Stream* s = stream(row, voice);
    if (s == nullptr) return kErrIndex;
    return store(*s, s->size(), event);
}

int CEventArrays::insertInOrder(int32_t row, int32_t voice, const CScoreEvent& event) {
    Stream* s = stream(row, voice);
    if (s == nullptr) return kErrIndex;
    return store(*s, firstLaterThan(*s, event.start), event);
}

int CEventArrays::insertInOrder(int32_t row, int32_t voice, CScoreEvent&& event) {
    Stream* s = stream(row, voice);
    if (s == nullptr) return kErrIndex;
    return take(*s, firstLaterThan(*s, event.start), std::move(event));
}

// Returns the upper bound of start: for starts [0, 10, 10, 20] and start 10 it gives 3, so equal
// starts keep their insertion order.
std::size_t CEventArrays::firstLaterThan(const Stream& events, int32_t start) {
    // The common case first: an event at the end.
    if (events.empty() || events.back().start <= start) return events.size();
    std::size_t low = 0;
    std::size_t high = events.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (events[mid].start <= start) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

int CEventArrays::merge(int32_t row, int32_t voice, const std::vector<bool>& dropped,
                        std::vector<CScoreEvent>& added) {
    Stream* s = stream(row, voice);
    if (s == nullptr) return kErrIndex;
    Stream& list = *s;
    const auto byStart = [](const CScoreEvent& a, const CScoreEvent& b) { return a.start < b.start; };
    // A dropped vector shorter than the voice leaves the events past its end kept.
    const auto isDropped = [&dropped](std::size_t i) { return i < dropped.size() && dropped[i]; };
    Stream merged;
    // The added events in order of their start, as their indices: sorting the
    // large events themselves would move each of them many times (a score's
    // wedges add hundreds of thousands of ramp steps).
    std::vector<std::size_t> order;
    try {
        order.resize(added.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Made mark after mark, the added events are mostly in order already.
        if (!std::is_sorted(added.begin(), added.end(), byStart)) {
            std::stable_sort(order.begin(), order.end(),
                             [&added](std::size_t x, std::size_t y) { return added[x].start < added[y].start; });
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < list.size(); ++i) kept += isDropped(i) ? 0 : 1;
        // Every allocation happens inside this try block, so running out of memory returns before
        // the voice or `added` is changed.
        merged.reserve(kept + added.size());
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    // Nothing below allocates: each event is moved once, straight to its
    // place (a voice's events are large, and a long voice far larger than
    // the cache). An added event goes before the first event that starts
    // after it; the kept events keep their order.
    std::size_t a = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        while (a < order.size() && added[order[a]].start < list[i].start) merged.push_back(std::move(added[order[a++]]));
        if (!isDropped(i)) merged.push_back(std::move(list[i]));
    }
    while (a < order.size()) merged.push_back(std::move(added[order[a++]]));
    list.swap(merged);
    // Kept events are normalised again along with the added ones; normalising twice changes
    // nothing.
    for (CScoreEvent& e : list) normaliseMessages(e);
    // The moved-from shells in `added` are dropped, so the caller gets the vector back empty.
    added.clear();
    return kOk;
}

int CEventArrays::remove(int32_t row, int32_t voice, int32_t index) {
    Stream* s = stream(row, voice);
    if (s == nullptr) return kErrIndex;
    // An empty voice reports kErrNotPresent whatever the index is.
    if (s->empty()) return kErrNotPresent;
    if (index < 0 || index >= toIndex(s->size())) return kErrIndex;
    s->erase(s->begin() + index);
    // Swapping with an empty vector frees the storage of a voice that has become empty.
    if (s->empty()) Stream().swap(*s);
    return kOk;
}

// --- searches ---------------------------------------------------------------------------

int32_t CEventArrays::nextOfKind(uint32_t kindMask, int32_t row, int32_t voice, int32_t index) const {
    const auto list = events(row, voice);
    // The 64-bit arithmetic keeps index INT32_MAX from overflowing; index -1 or lower starts the
    // scan at event 0.
    const int64_t first = std::max<int64_t>(static_cast<int64_t>(index) + 1, 0);
    for (auto i = static_cast<std::size_t>(first); i < list.size(); ++i) {
        if (matches(list[i], kindMask)) return toIndex(i);
    }
    return -1;
}

int32_t CEventArrays::previousOfKind(uint32_t kindMask, int32_t row, int32_t voice, int32_t before) const {
    const auto list = events(row, voice);
    // `before` is clamped to the voice's size; a value of 0 or less finds nothing.
    const int64_t end = std::min<int64_t>(before, static_cast<int64_t>(list.size()));
    for (int64_t i = end - 1; i >= 0; --i) {
        if (matches(list[static_cast<std::size_t>(i)], kindMask)) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t CEventArrays::findAtTick(uint32_t kindMask, int32_t tick, int32_t row, int32_t voice, int32_t from) const {
    return findInWindow(kindMask, tick, tick, row, voice, from);
}

int32_t CEventArrays::findInWindow(uint32_t kindMask, int32_t low, int32_t high, int32_t row, int32_t voice,
                                   int32_t from) const {
    const auto list = events(row, voice);
    // A linear scan that does not rely on time order; it checks every event from `from` to the
    // end.
    for (auto i = static_cast<std::size_t>(std::max(from, 0)); i < list.size(); ++i) {
        if (list[i].start >= low && list[i].start <= high && matches(list[i], kindMask)) return toIndex(i);
    }
    return -1;
}

int32_t CEventArrays::nextScoreWideOfKind(int32_t& position, uint32_t kindMask) const {
    // A position of -1 starts at the first event. Without rows, the position becomes -1 and -1 is
    // returned.
    position = globalRow() < 0 ? -1 : nextOfKind(kindMask, globalRow(), 0, position);
    return position;
}

int32_t CEventArrays::wedgeStartBefore(int32_t row, int32_t index, int32_t number) const {
    const auto list = events(row, 0);
    // The index is clamped to the last event, and only voice 0 of the row is searched.
    const int64_t last = std::min<int64_t>(index, static_cast<int64_t>(list.size()) - 1);
    for (int64_t i = last; i >= 0; --i) {
        const CScoreEvent& e = list[static_cast<std::size_t>(i)];
        if (!e.isKind(kKindRamp)) continue;
        for (const scorecore::CScoreWedge& w : e.wedges) {
            // Only the crescendo and diminuendo codes open a wedge; every other wedge code in the
            // mark is skipped.
            const bool start = w.code == scorecore::kWedgeCrescendo || w.code == scorecore::kWedgeDiminuendo;
            if (start && w.number == number) return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t CEventArrays::nearestNote(int32_t row, int32_t tick, Nearest form, int32_t& voiceOut) const {
    voiceOut = -1;
    int32_t found = -1;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    // Either accepts any note; both dynamic forms also require a non-zero dynamic code.
    const bool withDynamic = form != Nearest::Either;
    const auto fits = [withDynamic](const CScoreEvent& e) {
        return e.isKind(scorecore::kKindNote) && (!withDynamic || e.dynamic.code != 0);
    };
    // Each voice is in time order: the search starts at the tick and stops
    // at the first fitting note on each side. Of two at the same distance the
    // earlier one wins, and of two voices the first.
    for (int32_t v = 0; v < voiceCount(row); ++v) {
        const auto list = events(row, v);
        int32_t index = -1;
        int64_t distance = std::numeric_limits<int64_t>::max();
        if (form != Nearest::AfterWithDynamic) {
            index = latestFittingAtOrBefore(list, tick, fits);
            // The distance is computed in 64 bits so that extreme ticks cannot overflow.
            if (index >= 0) distance = int64_t{tick} - list[static_cast<std::size_t>(index)].start;
        }
        if (form != Nearest::BeforeWithDynamic) {
            // At the tick itself only when nothing before it is looked at.
            const int64_t from = form == Nearest::AfterWithDynamic ? int64_t{tick} : int64_t{tick} + 1;
            // std::partition_point is a binary search and relies on the voice being in start
            // order.
            const auto first = std::partition_point(list.begin(), list.end(),
                                                    [from](const CScoreEvent& e) { return e.start < from; });
            const auto after = std::find_if(first, list.end(), fits);
            // The strict < keeps the earlier note on a tie. With Either, tick 100 and notes at 90
            // and 105, the distances are 10 and 5, so the note at 105 wins.
            if (after != list.end() && int64_t{after->start} - tick < distance) {
                distance = int64_t{after->start} - tick;
                index = toIndex(static_cast<std::size_t>(after - list.begin()));
            }
        }
        // The strict < keeps the first voice found when two voices lie at the same distance.
        if (index >= 0 && distance < bestDistance) {
            bestDistance = distance;
            found = index;
            voiceOut = v;
        }
    }
    return found;
}

uint8_t CEventArrays::voiceChannel(int32_t staff, int32_t voice) const {
    for (const CScoreEvent& e : events(staff, voice)) {
        // Events without heads have no message to read.
        if (usedHeads(e) == 0) continue;
        const uint32_t status = e.midi[0] & 0xFFu;
        // Statuses 0x80..0xEF are channel messages, and their low nibble is the channel; system
        // statuses 0xF0 and above are skipped.
        if (status >= 0x80 && status <= 0xEF) return static_cast<uint8_t>(status & 0x0Fu);
    }
    return 255;
}

// --- passes -----------------------------------------------------------------------------

int CEventArrays::slurContinuation(int32_t row, int32_t voice) {
    Stream* s = stream(row, voice);
    if (s == nullptr) return kErrIndex;
    struct Span {
        std::size_t start;
        std::size_t stop;
        int32_t number;
    };
    try {
        // From the end, so that each start meets the first stop after it.
        std::unordered_map<int32_t, std::size_t> nextStop;
        std::vector<Span> spans;
        // Starts are matched before this event's stops are recorded, so an event that both starts
        // and stops slur n pairs its start with a later stop.
        for (std::size_t i = s->size(); i-- > 0;) {
            const CScoreEvent& e = (*s)[i];
            for (const auto& item : e.items) {
                const auto stop = nextStop.find(item.number);
                if ((item.flags & scorecore::kItemSlurStart) != 0 && stop != nextStop.end()) {
                    // The spans are only collected here; the notes are changed in a second loop,
                    // so appending items never alters the item lists this scan is iterating.
                    spans.push_back({i, stop->second, item.number});
                }
            }
            for (const auto& item : e.items) {
                if ((item.flags & scorecore::kItemSlurStop) != 0) nextStop[item.number] = i;
            }
        }
        for (const Span& span : spans) {
            scorecore::CScoreEventItem slurred;
            slurred.number = span.number;
            slurred.flags = scorecore::kItemSlurred;
            // Only the events strictly between start and stop are marked: a start at 2 and a stop
            // at 5 mark events 3 and 4, and only if they are notes.
            for (std::size_t i = span.start + 1; i < span.stop; ++i) {
                CScoreEvent& e = (*s)[i];
                if (e.isKind(scorecore::kKindNote) && !e.appendItem(slurred)) return kErrOutOfMemory;
            }
        }
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    return kOk;
}

int CEventArrays::repeatPreviousBars(int32_t bars, int32_t row, int32_t voiceLimit, int32_t ticksPerQuarter,
                                     int32_t& tick) {
    if (row < 0 || row >= rowCount()) return kErrIndex;
    scorecore::CMeter meter;
    bool haveMeter = false;
    for (const CScoreEvent& e : events(globalRow(), 0)) {
        // Every valid time signature at or before the tick overwrites the meter, so the last one
        // wins; an invalid one leaves the earlier meter in place.
        if (e.start <= tick && e.isKind(scorecore::kKindTimeSig)) haveMeter = eventMeter(e, ticksPerQuarter, meter) || haveMeter;
    }
    if (!haveMeter) return kErrDom;
    // A negative bar count counts as 0. The product is taken in 64 bits and refused below if it
    // exceeds int32.
    const int64_t length = static_cast<int64_t>(std::max(bars, 0)) * meter.ticksPerBar;
    if (length > std::numeric_limits<int32_t>::max()) return kErrNotPresent;
    const int64_t windowStart = static_cast<int64_t>(tick) - length;
    // voiceLimit is clamped to the row's voices. Each voice is checked before any is appended, so
    // kErrNotPresent appends nothing; empty voices pass the check.
    const int32_t voices = std::clamp(voiceLimit, 0, voiceCount(row));
    for (int32_t v = 0; v < voices; ++v) {
        const auto list = events(row, v);
        if (!list.empty() && list.front().start > windowStart) return kErrNotPresent;
    }
    for (int32_t v = 0; v < voices; ++v) {
        // The copies are gathered first because append() grows the same vector that events()
        // spans.
        std::vector<CScoreEvent> copies;
        try {
            for (const CScoreEvent& e : events(row, v)) {
                const int64_t shifted = static_cast<int64_t>(e.start) + length;
                // With a bar of 1920 ticks, bars = 2 and tick = 7680, the window is 3840..7679 and
                // the copies land at 7680..11519.
                if (e.start < windowStart || e.start >= tick || shifted > std::numeric_limits<int32_t>::max()) continue;
                copies.push_back(e);
                copies.back().start = static_cast<int32_t>(shifted);
            }
        } catch (const std::bad_alloc&) {
            return kErrOutOfMemory;
        }
        for (const CScoreEvent& copy : copies) {
            if (const int rc = append(row, v, copy); rc != kOk) return rc;
        }
    }
    // tick becomes the copied length (3840 in the example above), not the new end tick.
    tick = static_cast<int32_t>(length);
    return kOk;
}

}  // namespace scoreconv
