/*
 * Builds the tune-up played before a score: either a major or minor triad from ChordGrundton and
 * ChordOctave, or the first notes of selected voices, turned into player items timed in ticks.
 * Voices are int32 keys whose low 16 bits give a staff and high 16 bits a voice, and can be parsed
 * from or written to a blank-separated string. buildEvents must run first: it replaces timingList
 * and eventList and sets how many note groups follow. buildChordItems then writes the chord's
 * lanes, or appendNoteItems adds one lane per call and advances lanesAppended_.
 */
#include "scorecore/tune_up.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "scorecore/result_codes.h"
#include "scorecore/sc_util.h"

namespace scorecore {

namespace {

// buildEvents refuses more groups than this, which bounds the reserved item count at 7 * 65536 -
// 2.
constexpr int32_t kMaxNoteGroups = 65536;
constexpr int32_t kTypeFirstNotes = 1;
constexpr int32_t kTypeChord = 2;
constexpr int32_t kMaxOctave = 10;
constexpr int32_t kStepsPerOctave = 7;
// writeChordLanes subtracts it so stored steps count from that C, and keyOfStep adds key 60 back.
constexpr int32_t kStepOfMiddleC = 5 * kStepsPerOctave;  // C of octave 5, key 60

// A pitch class as a diatonic step plus an alteration, so the player gets a spelled note rather
// than a bare key.
struct Spelling {
    int8_t step;   // 0 C .. 6 B
    int8_t alter;  // semitones
};

// Each semitone above C spelled once: with sharps for major chords, with flats for
// minor ones.
constexpr Spelling kSharpSpelling[12] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {3, 0},
                                         {3, 1}, {4, 0}, {4, 1}, {5, 0}, {5, 1}, {6, 0}};
constexpr Spelling kFlatSpelling[12] = {{0, 0}, {1, -1}, {1, 0}, {2, -1}, {2, 0}, {3, 0},
                                        {4, -1}, {4, 0}, {5, -1}, {5, 0}, {6, -1}, {6, 0}};
// Semitones above C of each natural step C to B; keyOfStep adds the one for the step within its
// octave.
constexpr int32_t kStepSemitones[7] = {0, 2, 4, 5, 7, 9, 11};

// Clamps a 64-bit intermediate into int32 instead of letting it wrap, e.g. 2 * tpq for tpq = 2^31
// - 1 gives INT32_MAX.
int32_t saturate(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Transposed keys end up in the MIDI range, e.g. 125 + 5 gives 127 and 3 - 10 gives 0.
uint8_t clampKey(int64_t key) { return static_cast<uint8_t>(std::clamp<int64_t>(key, 0, 127)); }

// A note-on slot of an event: status | key << 8 | velocity << 16.
uint32_t noteOnSlot(int32_t channel, uint8_t key) {
    // Channels outside 0..15 are clamped, so the status byte stays a note-on.
    const auto status = static_cast<uint32_t>(0x90 | std::clamp(channel, 0, 15));
    return status | static_cast<uint32_t>(key) << 8 | static_cast<uint32_t>(kTuneUpSlotVelocity) << 16;
}

// Ticks of ms milliseconds at the tune-up resolution.
int32_t msToTicks(double ms, int32_t tempo) { return scRound(scMsToTicks(ms, kTuneUpTicksPerQuarter, tempo)); }

// MIDI key of a step counted from C of octave 5.
int32_t keyOfStep(int32_t step, int32_t alter) {
    // Floor division, so negative steps land in the octave below: step -1 gives octave -1, index 6
    // (B) and key 60 - 12 + 11 = 59; step 7 gives key 72.
    const int32_t octave = step >= 0 ? step / kStepsPerOctave : -((-step + kStepsPerOctave - 1) / kStepsPerOctave);
    return 60 + 12 * octave + kStepSemitones[step - octave * kStepsPerOctave] + alter;
}

// Parses one key token: a decimal number in -2^31..2^32-1.
bool parseKey(std::string_view token, int32_t& key) {
    int64_t value = 0;
    const char* end = token.data() + token.size();
    // from_chars rejects an empty token, a leading '+' or blank, and a number too large for int64.
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    // A token with trailing characters such as "12a" fails as a whole.
    if (ec != std::errc{} || ptr != end) return false;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<uint32_t>::max()) return false;
    // Values above INT32_MAX wrap through uint32, so "4294967295" and "-1" both store the key -1.
    key = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

// Item counts that the chord and note lanes produce, with one head per note group; the result only
// sizes a reserve. A sounding broken chord has three lanes of marker, anchor, note, rest and end
// plus two lead rests (17); any other chord has one lane with three notes (7). Note groups give 5
// items each, plus a lead rest for each lane after the first when broken (6n - 1), plus a note-off
// for each lane but the last when not sounding (7n - 2).
int64_t expectedItems(int32_t type, int32_t notes, bool broken, bool sounding) {
    if (type == kTypeChord) return broken && sounding ? 17 : 7;
    if (notes <= 0) return 0;
    const int64_t n = notes;
    if (!broken) return 5 * n;
    return sounding ? 6 * n - 1 : 7 * n - 2;
}

}  // namespace

// Arpeggio lengths for the three tempo settings: half, one and two quarters at the given
// resolution, with a negative resolution treated as 0.
CEinstimmung::CEinstimmung(int32_t ticksPerQuarterValue) : ticksPerQuarter(ticksPerQuarterValue) {
    const int64_t tpq = std::max(ticksPerQuarterValue, 0);
    arpeggioTicks = {saturate(tpq / 2), saturate(tpq), saturate(2 * tpq)};
}

// A chord always needs its own track; first notes only when Type is non-zero and an instrument (>=
// 0) is set.
bool CEinstimmung::needsOwnTrack() const {
    if (Type == kTypeChord) return true;
    return Type != 0 && Instrument >= 0;
}

// A key already in the list counts as success without being added again; FirstNotesVoiceNum
// follows the list size.
bool CEinstimmung::addSelectedVoice(int32_t key) {
    if (std::find(voices.begin(), voices.end(), key) != voices.end()) return true;
    try {
        voices.push_back(key);
    } catch (const std::bad_alloc&) {
        return false;
    }
    FirstNotesVoiceNum = static_cast<int32_t>(voices.size());
    return true;
}

void CEinstimmung::deleteVoiceList() {
    // Swapping with an empty vector releases the capacity, which clear() would keep.
    std::vector<int32_t>().swap(voices);
    FirstNotesVoiceNum = 0;
}

// False only for the first-notes type with no voice chosen; every other type counts as selected.
bool CEinstimmung::firstNotesVoicesSelected() const { return !(Type == kTypeFirstNotes && voices.empty()); }

// Replaces the list with up to n keys from text, n < 0 meaning no cap and 0 giving an empty list.
// A malformed token stops parsing and returns kErrUnknownFormat while the keys read before it
// stay: "3 x 5" keeps {3}.
int CEinstimmung::buildVoicesFromString(std::string_view text, int32_t n) {
    deleteVoiceList();
    constexpr std::string_view kBlanks = " \t";
    const std::size_t limit = n < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(n);
    int result = kOk;
    std::size_t pos = 0;
    try {
        while (voices.size() < limit) {
            pos = text.find_first_not_of(kBlanks, pos);
            if (pos == std::string_view::npos) break;
            // find_first_of yields npos after the last token; min turns that into text.size() so
            // the token runs to the end.
            const std::size_t end = std::min(text.find_first_of(kBlanks, pos), text.size());
            int32_t key = 0;
            if (!parseKey(text.substr(pos, end - pos), key)) {
                result = kErrUnknownFormat;
                break;
            }
            voices.push_back(key);
            pos = end;
        }
    } catch (const std::bad_alloc&) {
        result = kErrOutOfMemory;
    }
    FirstNotesVoiceNum = static_cast<int32_t>(voices.size());
    return result;
}

// Returns a pointer into voicesText, valid until the next call or clear(); {65537, 2} gives "65537
// 2". Null when the list is empty or memory runs out.
const char* CEinstimmung::createVoicesString() {
    voicesText.clear();
    if (voices.empty()) return nullptr;
    try {
        for (std::size_t i = 0; i < voices.size(); ++i) {
            if (i > 0) voicesText += ' ';
            voicesText += std::to_string(voices[i]);
        }
    } catch (const std::bad_alloc&) {
        voicesText.clear();
        return nullptr;
    }
    return voicesText.c_str();
}

// Splits the key into its halves: 65537 (0x00010001) gives staff 1 and voice 1, and -1 gives 65535
// for both.
int32_t CEinstimmung::getFirstNotesStaffVoice(int32_t index, int32_t* staff, int32_t* voice) const {
    if (index < 0 || static_cast<std::size_t>(index) >= voices.size()) {
        if (staff) *staff = -1;
        if (voice) *voice = -1;
        return -1;
    }
    const int32_t key = voices[static_cast<std::size_t>(index)];
    const auto bits = static_cast<uint32_t>(key);
    if (staff) *staff = static_cast<int32_t>(bits & 0xFFFF);
    if (voice) *voice = static_cast<int32_t>(bits >> 16);
    return key;
}

// Root is 12 * octave + pitch, with octave clamped to 0..10 and pitch to 0..11; a non-zero
// ChordDurMoll adds a major third (4), otherwise a minor one (3), then the fifth (7). Octave 5,
// pitch 0, major, transpose 2 gives keys 62, 66, 69.
bool CEinstimmung::createChord(std::vector<CScoreEvent>& events, int32_t& count, int32_t transpose) const {
    count = 0;
    const int64_t root = 12 * std::clamp(ChordOctave, 0, kMaxOctave) + std::clamp(ChordGrundton, 0, 11);
    const int64_t keys[3] = {root, root + (ChordDurMoll != 0 ? 4 : 3), root + 7};
    try {
        std::vector<CScoreEvent> chord(3);
        for (std::size_t i = 0; i < 3; ++i) {
            const uint8_t key = clampKey(keys[i] + transpose);
            chord[i].setKind(kKindNote);
            chord[i].headCount = 1;
            chord[i].midi[0] = noteOnSlot(0, key);
        }
        // The caller's vector is replaced only once all three events exist, so a failed allocation
        // leaves it as it was with count 0.
        events = std::move(chord);
    } catch (const std::bad_alloc&) {
        return false;
    }
    count = 3;
    return true;
}

// Called once per voice with the same events and count; count <= 0 starts over and sizes events to
// the voice list. Each call fills the next slot from the top when FirstNotesFromTop, else from the
// bottom: with three voices the calls fill 2, 1, 0. Returns the slot, or -1 when all are filled or
// memory runs out.
int32_t CEinstimmung::getFirstNotesNote(std::vector<CScoreEvent>& events, int32_t& count, int32_t heads,
                                        const CScoreEvent& source, int32_t channel, int32_t transposeA,
                                        int32_t transposeB, int32_t staff, int32_t voice) const {
    if (count <= 0) {
        try {
            events.assign(voices.size(), CScoreEvent{});
        } catch (const std::bad_alloc&) {
            return -1;
        }
        count = 0;
    }
    const std::size_t slots = std::min(voices.size(), events.size());
    if (static_cast<std::size_t>(count) >= slots) return -1;
    const auto filled = static_cast<std::size_t>(count);
    const std::size_t slot = FirstNotesFromTop ? filled : slots - 1 - filled;

    const int32_t available = std::clamp(source.headCount, 0, kMaxHeads);
    // A negative heads takes every head of the source; any count is capped by the source's heads
    // and kMaxHeads.
    const int32_t taken = heads < 0 ? available : std::min(heads, available);
    CScoreEvent note;
    note.setKind(kKindNote);
    note.headCount = taken;
    for (int32_t h = 0; h < taken; ++h) {
        const auto i = static_cast<std::size_t>(h);
        const auto sourceKey = static_cast<uint8_t>(source.midi[i] >> 8);
        const uint8_t key =
            (sourceKey & 0x80) ? sourceKey : clampKey(int64_t{sourceKey} + transposeA + int64_t{transposeB});
        note.midi[i] = noteOnSlot(channel, key);
    }
    note.introStaff = staff;
    note.introVoice = voice;
    events[slot] = std::move(note);
    ++count;
    return static_cast<int32_t>(slot);
}

// Tempo 1 maps to 0, 2 to 1 and any other value to 2, the longest step.
int32_t CEinstimmung::tempoIndex() const {
    if (Tempo == 1) return 0;
    if (Tempo == 2) return 1;
    return 2;
}

int32_t CEinstimmung::getZerlegtTime() const {
    static constexpr int32_t kStepMs[3] = {500, 1000, 1500};
    return kStepMs[tempoIndex()];
}

// Lengths fixed by the constructor's resolution; unlike makeTiming they do not depend on a tempo
// argument.
int32_t CEinstimmung::getZerlegtTicks() const { return arpeggioTicks[static_cast<std::size_t>(tempoIndex())]; }

// Volume is capped at 127 to be a valid velocity.
uint8_t CEinstimmung::velocity() const { return std::min<uint8_t>(Volume, 127); }

// Lengths in ticks derived from the tempo step. A sounding broken chord gets 3, 2 and 1 steps;
// other chords one value. Note groups get nothing for notes <= 0, one value when not sounding,
// else one per group counting down: three groups at 500 ms give 1500, 1000 and 500 ms.
std::vector<int32_t> CEinstimmung::makeTiming(bool chord, int32_t notes, int32_t tempo) const {
    const double step = getZerlegtTime();
    // Broken playing lasts one step; otherwise Duration in ms, with a negative value treated as 0.
    const int32_t single = msToTicks(Zerlegt ? step : std::max(Duration, 0), tempo);
    if (chord) {
        if (brokenSounding()) return {msToTicks(3 * step, tempo), msToTicks(2 * step, tempo), msToTicks(step, tempo)};
        return {single};
    }
    if (notes <= 0) return {};
    if (!brokenSounding()) return {single};
    std::vector<int32_t> timing(static_cast<std::size_t>(notes));
    for (int32_t i = 0; i < notes; ++i)
        timing[static_cast<std::size_t>(i)] = msToTicks(static_cast<double>(notes - i) * step, tempo);
    return timing;
}

// Timing and an empty item list replace the old ones together, only after both allocations
// succeed; playback state and lane counter then restart. A chord has no note groups, so
// appendNoteItems fails afterwards until buildEvents runs again.
bool CEinstimmung::buildEvents(int32_t notes, int32_t tempo) {
    if (notes > kMaxNoteGroups) return false;
    try {
        std::vector<int32_t> timing = makeTiming(Type == kTypeChord, notes, tempo);
        std::vector<CPlayerItem> items;
        // Only capacity is reserved; eventList starts empty.
        items.reserve(static_cast<std::size_t>(expectedItems(Type, notes, Zerlegt != 0, Sounding != 0)));
        timingList = std::move(timing);
        eventList = std::move(items);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    playState = {0, 0, 0};
    lastIndex = -1;
    noteGroups_ = Type == kTypeChord ? 0 : std::max(notes, 0);
    lanesAppended_ = 0;
    return true;
}

// Recomputes the chord timing and replaces eventList; noteGroups_ and lanesAppended_ stay as they
// were.
bool CEinstimmung::buildChordItems(int32_t tempo, int32_t transpose) {
    try {
        timingList = makeTiming(true, 1, tempo);
        writeChordLanes(transpose);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Spells each chord tone as a step from middle C plus an alteration. Octave 5, pitch 9 (A), minor:
// flat table gives A at step 5, C at 0 and E at 2; C and E lie below A's step and move up an
// octave, so the steps 5, 7, 9 play keys 69, 72, 76.
void CEinstimmung::writeChordLanes(int32_t transpose) {
    const bool sounding = brokenSounding();
    // The transposed root, spelled as a root of its own.
    const int32_t rootKey = std::clamp(std::clamp(ChordOctave, 0, kMaxOctave) * 12 + std::clamp(ChordGrundton, 0, 11) +
                                           transpose,
                                       0, kMaxOctave * 12 + 11);
    const int32_t root = rootKey % 12;
    const bool major = ChordDurMoll != 0;
    const Spelling* table = major ? kSharpSpelling : kFlatSpelling;
    const int32_t semitones[3] = {root, (root + (major ? 4 : 3)) % 12, (root + 7) % 12};
    // The root's octave in steps relative to octave 5: octave 4 gives -7.
    const int32_t shift = rootKey / 12 * kStepsPerOctave - kStepOfMiddleC;
    const int32_t rootStep = table[root].step;
    const uint8_t vel = velocity();

    std::array<CPlayerItem, 3> held;
    std::array<CPlayerItem, 3> timed;
    for (std::size_t i = 0; i < 3; ++i) {
        const Spelling s = table[semitones[i]];
        // Tones whose step lies below the root's are raised an octave so the triad stacks upward
        // from the root.
        int32_t step = s.step + (s.step < rootStep ? kStepsPerOctave : 0) + shift;
        while (keyOfStep(step, s.alter) > 127) step -= kStepsPerOctave;  // top octave: keep keys playable
        // A negative step is stored as its two's-complement byte.
        const auto stepByte = static_cast<uint8_t>(static_cast<int8_t>(step));
        const auto alterByte = static_cast<uint8_t>(s.alter);
        held[i] = makeNoteItem(kNoteHeld | kNoteSpelled, vel, vel, stepByte, kNoteLengthQuarter, alterByte, 0);
        timed[i] = makeNoteItem(kNoteTimed | kNoteSpelled, vel, vel, stepByte, kNoteLengthQuarter, alterByte,
                                timingList[0]);
    }

    std::vector<CPlayerItem> items;
    items.reserve(sounding ? 17 : 7);
    // Three lanes, each with its own marker and anchor: lane i waits timingList[0] - timingList[i]
    // and sounds for timingList[i], so every lane ends at timingList[0]. At 500 ms steps lane 1
    // waits 500 and holds 1000, lane 2 waits 1000 and holds 500.
    if (sounding) {
        for (std::size_t i = 0; i < 3; ++i) {
            items.push_back(makeMarkerItem(kMarkerTuneUp, 0));
            items.push_back(makeAnchorItem());
            if (i > 0) items.push_back(makeRestItem(timingList[0] - timingList[i]));
            items.push_back(held[i]);
            items.push_back(makeRestItem(timingList[i]));
            items.push_back(makeEndItem());
        }
    } else {
        items.push_back(makeMarkerItem(kMarkerTuneUp, 0));
        items.push_back(makeAnchorItem());
        if (Zerlegt) {
            items.insert(items.end(), {timed[0], timed[1], held[2]});
        } else {
            items.insert(items.end(), held.begin(), held.end());
        }
        items.push_back(makeRestItem(timingList[0]));
        items.push_back(makeEndItem());
    }
    eventList = std::move(items);
}

// Appends the lane for group lanesAppended_. Zero heads succeed without using a lane; the call
// fails once every group is appended or when timingList is too short.
bool CEinstimmung::appendNoteItems(const CScoreEvent& firstNote, int32_t transpose) {
    const int32_t heads = std::clamp(firstNote.headCount, 0, kMaxHeads);
    if (heads == 0) return true;
    const int32_t lane = lanesAppended_;
    if (lane >= noteGroups_) return false;
    const bool broken = Zerlegt != 0;
    const bool sounding = brokenSounding();
    if (timingList.size() < (sounding ? static_cast<std::size_t>(noteGroups_) : 1u)) return false;

    const int64_t first = timingList[0];
    // Example with broken groups not sounding and first = 480: lane 2 waits 960 ticks before its
    // notes.
    const int64_t lead = !broken ? 0 : sounding ? first - timingList[static_cast<std::size_t>(lane)] : lane * first;
    const int32_t hold = sounding ? timingList[static_cast<std::size_t>(lane)] : timingList[0];
    // Not-sounding broken lanes release their notes with a rest that lines up the ends: with three
    // groups, lane 0 lasts 0 + first + 2 * first, lane 1 first + first + first and lane 2 2 *
    // first + first, all 3 * first.
    const bool release = broken && !sounding && lane < noteGroups_ - 1;
    const uint8_t vel = velocity();
    auto keyOf = [&](int32_t h) {
        const auto key = static_cast<uint8_t>(firstNote.midi[static_cast<std::size_t>(h)] >> 8);
        // A percussion marker (bit 7) names a drum, not a pitch.
        if ((key & 0x80) != 0) return key;
        return static_cast<uint8_t>(std::clamp(key + transpose, 0, 127));
    };

    try {
        std::vector<CPlayerItem> items;
        // Marker, anchor, lead rest, hold rest and end, plus a note and a note-off per head.
        items.reserve(static_cast<std::size_t>(5 + 2 * heads));
        items.push_back(makeMarkerItem(kMarkerTuneUp, 0));
        items.push_back(makeAnchorItem());
        if (broken && lane > 0) items.push_back(makeRestItem(saturate(lead)));
        for (int32_t h = 0; h < heads; ++h)
            items.push_back(makeNoteItem(kNoteHeld | kNotePlain, vel, vel, keyOf(h), kNoteLengthQuarter, 0, 0));
        items.push_back(makeRestItem(hold));
        if (release) {
            const int32_t rest = saturate((noteGroups_ - 1 - lane) * first);
            for (int32_t h = 0; h < heads; ++h)
                items.push_back(makeNoteOffItem(keyOf(h), 0, h + 1 == heads ? rest : 0));
        }
        items.push_back(makeEndItem());
        // The lane is built apart and appended in one step, so a failure leaves eventList and the
        // lane counter unchanged.
        eventList.insert(eventList.end(), items.begin(), items.end());
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    ++lanesAppended_;
    return true;
}

// Frees every buffer and the voice list; settings and playback state are kept.
void CEinstimmung::clear() {
    std::string().swap(voicesText);
    std::vector<CPlayerItem>().swap(eventList);
    std::vector<int32_t>().swap(timingList);
    deleteVoiceList();
    noteGroups_ = 0;
    lanesAppended_ = 0;
}

// A null pointer zeroes all seven values.
void CEinstimmung::setPlayParams(const std::array<int32_t, 7>* params) {
    if (params) {
        PlayParams = *params;
    } else {
        PlayParams.fill(0);
    }
}

void einClearVoices(CEinstimmung& record) { record.deleteVoiceList(); }

// Appends without the duplicate check that addSelectedVoice makes.
bool einAddVoice(CEinstimmung& record, int32_t key) {
    try {
        record.voices.push_back(key);
    } catch (const std::bad_alloc&) {
        return false;
    }
    record.FirstNotesVoiceNum = static_cast<int32_t>(record.voices.size());
    return true;
}

}  // namespace scorecore
