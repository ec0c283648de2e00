/*
 * Walks each part of a loaded MusicXML document measure by measure, keeping the part's time as a
 * bar start in ticks plus the measure clock, and hands notes, chords, rests, forwards, attributes,
 * directions, tempos and barlines to a CWalkReceiver. A note is read into a pending record that
 * later chord notes join. The record goes to the receiver only when a non-chord note, attributes,
 * a barline or the measure's end flushes it. Direction marks wait in carry_, or in later_ when
 * their offset points to a later moment, until a note takes them. Tempo marks and the span of the
 * parts are gathered across parts so that finish can refuse a score that plays longer than
 * kMaxPlaySeconds.
 */
#include "musicxml/measure_walk.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "musicxml/mxml_file.h"
#include "musicxml/mxml_words.h"
#include "musicxml/part_list.h"
#include "musicxml/xml_values.h"
#include "scorecore/result_codes.h"

namespace scoreconv {

using scorecore::kErrDom;
using scorecore::kErrNoteSkipped;
using scorecore::kErrStopped;
using scorecore::kOk;

namespace {

constexpr std::string_view kLogFunction = "mxmlConvertProc";
// The tempo before the first mark when the file's cursor holds none.
constexpr int32_t kDefaultTempo = 120;

// Gives the event the marks of the directions read before it; the note's
// own dynamic stays when it has one.
void takeMarks(CScoreEvent& event, CScoreEvent& marks) {
    // The note's own dynamic wins; the mark lists go in front of the note's lists because their
    // directions were read before it.
    if (marks.dynamic.code != 0 && event.dynamic.code == 0) event.dynamic = marks.dynamic;
    const auto prepend = [](auto& to, auto& from) {
        if (from.empty()) return;
        to.insert(to.begin(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    };
    prepend(event.wedges, marks.wedges);
    prepend(event.texts, marks.texts);
    prepend(event.ornaments, marks.ornaments);
    // Clearing the source record means the same marks never reach two notes.
    marks.clear();
}

// Adds the marks of a direction read after those already in `to`: they
// stand after them, and two dynamics combine as within one direction.
void addMarks(CScoreEvent& to, CScoreEvent& from) {
    if (from.dynamic.code != 0) {
        // dynamicAfter combines the earlier code with the later one; every other field of the
        // dynamic comes from the later direction.
        const int32_t code = dynamicAfter(to.dynamic.code, from.dynamic.code);
        to.dynamic = from.dynamic;
        to.dynamic.code = code;
    }
    const auto append = [](auto& list, auto& more) {
        list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    append(to.wedges, from.wedges);
    append(to.texts, from.texts);
    append(to.ornaments, from.ornaments);
    from.clear();
}

// True when the record holds a dynamic or any wedge, text or ornament, so that empty transfers are
// skipped.
bool hasMarks(const CScoreEvent& marks) {
    return marks.dynamic.code != 0 || !marks.wedges.empty() || !marks.texts.empty() || !marks.ornaments.empty();
}

// Takes back the heads a chord note added when the note is skipped after all.
void dropHeadsFrom(CScoreEvent& event, int32_t heads) {
    // heads is the head count from before the skipped note. A value of headCount means the note
    // added nothing, and a negative value gives nothing to undo.
    if (heads < 0 || heads >= event.headCount) return;
    const auto n = static_cast<std::size_t>(heads);
    // Clears the slots the note filled, bounded by kMaxHeads as well as by headCount.
    for (std::size_t h = n; h < static_cast<std::size_t>(std::min(event.headCount, scorecore::kMaxHeads)); ++h) {
        event.midi[h] = 0;
        event.accidentals[h] = scorecore::CEventAccidental{};
    }
    event.headCount = heads;
    // Pitches and alterations hold two entries per head and head flags hold one. With heads 2,
    // pitches keep 4 entries and headFlags keep 2.
    if (event.pitches.size() > 2 * n) event.pitches.resize(2 * n);
    if (event.alterations.size() > 2 * n) event.alterations.resize(2 * n);
    if (event.headFlags.size() > n) event.headFlags.resize(n);
}

}  // namespace

double playSeconds(std::vector<CTempoMark> marks, int32_t initial, int64_t from, int64_t to,
                   int32_t ticksPerQuarter) {
    // An empty or reversed span, or no tick scale, plays for no time. This also keeps the division
    // below from using a zero tick count.
    if (to <= from || ticksPerQuarter <= 0) return 0;
    // The vector is taken by value, so sorting leaves the walk's list alone. The stable sort keeps
    // the marks of one tick in read order, which the per-tick rule relies on.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const CTempoMark& a, const CTempoMark& b) { return a.tick < b.tick; });
    // Tempo counts quarters per minute. 960 ticks at 480 a quarter and tempo 120 give
    // 960*60/(480*120) = 1 second. A tempo below 1 counts as 1.
    const auto seconds = [ticksPerQuarter](int64_t ticks, int32_t tempo) {
        return static_cast<double>(ticks) * 60.0 / (static_cast<double>(ticksPerQuarter) * std::max(tempo, 1));
    };
    double total = 0;
    int64_t at = from;
    int32_t tempo = initial;
    for (std::size_t i = 0; i < marks.size();) {
        const CTempoMark& first = marks[i];
        if (first.tick >= to) break;
        // The marks of one tick, in the order they were read.
        int32_t value = -1;
        // Only marks from the part that gave the tick's first mark count, and the last positive
        // one of them wins. Other parts' marks at that tick are passed over.
        for (; i < marks.size() && marks[i].tick == first.tick; ++i) {
            if (marks[i].part == first.part && marks[i].tempo > 0) value = marks[i].tempo;
        }
        // A tick with no usable tempo leaves the tempo as it was; i has already moved past that
        // tick's marks.
        if (value <= 0) continue;
        // Marks before `from` only set the starting tempo and add no time.
        if (first.tick > at) {
            total += seconds(first.tick - at, tempo);
            at = first.tick;
        }
        tempo = value;
    }
    // The last stretch up to `to` plays at the tempo in force after the last mark before `to`.
    return total + seconds(to - at, tempo);
}

CMeasureWalk::CMeasureWalk(CMxmlFile& file, CWalkReceiver& receiver, CSpanFinder* spans)
    : file_(file), receiver_(receiver), state_(file.ticksPerQuarter, 1) {
    context_.mode = file.playModeNow();
    context_.ticksPerQuarter = file.ticksPerQuarter;
    context_.spans = spans;
}

int CMeasureWalk::run() {
    std::vector<xmlNodePtr> parts;
    // Without a root or a readable part list, nothing is walked.
    if (file_.document.root() == nullptr || GetPartlistFromNode(file_.document.root(), parts) != kOk) return kErrDom;
    const auto partCount = static_cast<int32_t>(parts.size());
    begin(partCount, parts.empty() ? nullptr : parts.front());
    const std::vector<int32_t> indexes = partIndexesOfElements(file_, parts);
    for (int32_t p = 0; p < partCount; ++p) {
        // Every element has its entry after loading (part_list.h); the check guards the tables.
        const int32_t index = indexes[static_cast<std::size_t>(p)];
        // The first failure ends the walk with its code, and finish then does not run.
        if (const int rc = walkPartElement(parts[static_cast<std::size_t>(p)], index, p); rc != kOk) return rc;
    }
    return finish();
}

void CMeasureWalk::begin(int32_t partCount, const xmlNode* firstPart) {
    // The progress total assumes every part has as many measures as the first: 20 measures and 3
    // parts give 60 steps.
    const auto measuresOfFirst = static_cast<int32_t>(mx::childrenNamed(firstPart, "measure").size());
    if (measuresOfFirst > 0) {
        file_.reportProgress(kProgressTotal, static_cast<platform::LParam>(measuresOfFirst) * partCount);
    }
    // These gather over all parts until finish, and are cleared here so that each walk starts
    // afresh.
    tempoMarks_.clear();
    scoreStart_ = 0;
    scoreEnd_ = 0;
    initialTempo_ = file_.cursor.tempo > 0 ? file_.cursor.tempo : kDefaultTempo;
}

int CMeasureWalk::walkPartElement(const xmlNode* part, int32_t index, int32_t documentIndex,
                                  const CPartTimings* timings) {
    // An index outside the voice tables is passed over as success, so the walk goes on with the
    // next part.
    if (index < 0 || index >= file_.voiceTables.partCount()) return kOk;
    file_.currentPart = index;
    if (const int rc = walkPart(part, index, documentIndex, timings); rc != kOk) return rc;
    return file_.stopRequested() ? kErrStopped : kOk;
}

int CMeasureWalk::finish() { return checkPlayTime(); }

// A score that plays for days would keep a play or a render busy as long:
// refused as no score this library reads.
int CMeasureWalk::checkPlayTime() {
    const double seconds = playSeconds(tempoMarks_, initialTempo_, scoreStart_, scoreEnd_, file_.ticksPerQuarter);
    if (seconds <= static_cast<double>(kMaxPlaySeconds)) return kOk;
    file_.logStep(kLogFunction, "score plays longer than 24 hours: refused");
    return scorecore::kErrUnknownFormat;
}

void CMeasureWalk::logCuts(int32_t index) {
    // Writes one line per measure when the clock cut a length or a direction's offset was cut; the
    // numbers in the line count from 1.
    if (!state_.clock.cut() && !offsetCut_) return;
    file_.logStep(kLogFunction, "measure " + std::to_string(index + 1) + " of part " + std::to_string(part_ + 1) +
                                    " cut: a length or offset reached out of it");
}

int CMeasureWalk::walkPart(const xmlNode* part, int32_t index, int32_t documentIndex, const CPartTimings* timings) {
    part_ = index;
    firstStaff_ = std::max(file_.voiceTables.firstStaffOfPart(index), 0);
    // Each part starts from fresh state: its clock, its pending record and any marks still waiting
    // from the part before are dropped.
    state_ = CPartState(file_.ticksPerQuarter, file_.voiceTables.staffCount(index));
    context_.divisions = state_.clock.divisions();
    barStart_ = 0;
    lastNoteStart_ = 0;
    pending_.active = false;
    carry_.clear();
    later_.clear();
    std::vector<const xmlNode*> measures = mx::childrenNamed(part, "measure");
    lastNote_ = nullptr;
    lastNoteRead_ = false;
    // Searches the measures from the end. Within a measure the loop keeps the last note it meets,
    // and the search stops at the first measure from the end that holds one. flush uses this note
    // to place marks that no later note takes.
    for (auto m = measures.rbegin(); m != measures.rend() && lastNote_ == nullptr; ++m) {
        for (const xmlNode* c : mx::elements(*m)) {
            if (mx::nameOf(c) == "note") lastNote_ = c;
        }
    }
    if (index < static_cast<int32_t>(file_.parts.size())) {
        auto& list = file_.parts[static_cast<std::size_t>(index)].measures;
        list.clear();
        for (const xmlNode* m : measures) list.push_back(const_cast<xmlNodePtr>(m));
    }
    if (const int rc = receiver_.beginPart(index, state_); rc != kOk) return rc;
    const auto count = static_cast<int32_t>(measures.size());
    // Timings read beforehand are used only when they cover exactly this part's measures.
    if (timings != nullptr && timings->measureCount() != measures.size()) timings = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        file_.currentMeasure = i;
        CWalkMeasure m;
        std::optional<std::span<const CTimingStep>> timing;
        if (timings != nullptr) timing = timings->measure(static_cast<std::size_t>(i));
        if (const int rc = walkMeasure(measures[static_cast<std::size_t>(i)], i, timing, m); rc != kOk) return rc;
        logCuts(i);
        // Measure 4 (i 3) of the part at documentIndex 2, with 10 measures, reports 2*10+3+1 = 24.
        file_.reportProgress(kProgressDone, static_cast<platform::LParam>(documentIndex) * count + i + 1);
        if (file_.stopRequested()) return kErrStopped;
        // Once the bar start reaches kMaxTicks, no later measure can start inside the play model,
        // so the rest of the part is left out.
        if (barStart_ >= kMaxTicks) {
            file_.logStep(kLogFunction, "part longer than the play model holds: cut");
            break;
        }
    }
    scoreEnd_ = std::max(scoreEnd_, barStart_);
    return receiver_.endPart(index, firstStaff_, state_.staffCount, barStart_);
}

int CMeasureWalk::walkMeasure(const xmlNode* measure, int32_t index,
                              std::optional<std::span<const CTimingStep>> timing, CWalkMeasure& m) {
    state_.clock.restart();
    offsetCut_ = false;
    CMeasureHeader header;
    if (const int rc = readMeasureHeader(measure, index == 0, state_, context_, header, timing); rc != kOk) return rc;
    context_.divisions = state_.clock.divisions();
    // Without a time signature, the measure's own length is its nominal length, so such a measure
    // never counts as an upbeat.
    const int64_t nominal = state_.noTimeSignature ? header.length : state_.meter.ticksPerBar;
    m.part = part_;
    m.index = index;
    m.firstStaff = firstStaff_;
    m.staffCount = state_.staffCount;
    m.node = measure;
    m.header = &header;
    m.state = &state_;
    // In 4/4 at 480 ticks a quarter, a bar is 1920 ticks. A one-quarter pickup of 480 starts at
    // -480, so the next measure starts at 0.
    m.upbeat = index == 0 && header.length > 0 && header.length < nominal;
    if (m.upbeat) {
        barStart_ = -header.length;
        // scoreStart_ keeps the earliest upbeat start of any part, for the play time.
        scoreStart_ = std::min(scoreStart_, barStart_);
    }
    m.barStart = barStart_;
    // A measure with no length of its own still takes its nominal bar, never less than 0.
    m.length = header.length > 0 ? header.length : std::max<int64_t>(nominal, 0);
    CMeasureStyle& style = state_.style;
    // left counts the measures still to come in the repeat group. With count 2, the first measure
    // gets repeatBars 2 and left 1; the second brings left to 0 and ends the group.
    if (style.isRunning() && style.kind == CMeasureStyle::kMeasureRepeat) {
        if (style.left <= 0) {
            m.repeatBars = style.count;
            style.left = style.count;
        }
        --style.left;
        m.repeatGroupEnd = style.left == 0;
    }
    if (const int rc = receiver_.beginMeasure(m); rc != kOk) return rc;
    for (const xmlNode* c : mx::elements(measure)) {
        // The header has already read these attributes.
        if (c == header.attributes) continue;
        if (const int rc = walkChild(c, m); rc != kOk) return rc;
        // A measure may hold any number of elements.
        if (file_.stopRequested()) return kErrStopped;
    }
    // The last pending note or chord goes out before endMeasure, so the receiver gets it inside
    // its measure.
    if (const int rc = flush(); rc != kOk) return rc;
    const int64_t next = std::min(barStart_ + m.length, kMaxTicks);
    if (const int rc = receiver_.endMeasure(m, next); rc != kOk) return rc;
    barStart_ = next;
    // header lives on this frame; the pointer is cleared so that the record keeps no reference to
    // it.
    m.header = nullptr;
    return kOk;
}

int CMeasureWalk::walkChild(const xmlNode* c, CWalkMeasure& m) {
    const std::string_view name = mx::nameOf(c);
    if (name == "note") return readNoteElement(c);
    if (name == "backup") {
        state_.clock.backUp(readBackup(c));
    } else if (name == "forward") {
        CNoteInfo info;
        // The receiver gets the span measured on the clock, so it reflects any cut the clock made.
        const double length = readForward(c, info.staff, info.voice);
        const int64_t start = now();
        state_.clock.advance(length);
        CWalkTarget target;
        // A forward whose staff or voice the part lacks still keeps time and is reported with a
        // target of all -1.
        if (!resolveTarget(info, target)) target = CWalkTarget{};
        return receiver_.forward(target, start, now() - start);
    } else if (name == "attributes") {
        // The pending chord comes before the change, for receivers that write in order.
        if (const int rc = flush(); rc != kOk) return rc;
        CAttributesRead read;
        if (const int rc = readAttributes(c, state_, context_, read); rc != kOk) return rc;
        context_.divisions = state_.clock.divisions();
        return receiver_.attributes(m, read, now());
    } else if (name == "direction") {
        return readDirectionElement(c);
    } else if (name == "sound") {
        const int32_t tempo = soundTempo(c);
        if (tempo > 0) return readTempo(tempo);
    } else if (name == "barline") {
        if (const int rc = flush(); rc != kOk) return rc;
        scorecore::CEventBarline barline;
        CBarlineInfo info;
        if (const int rc = readBarline(c, context_, barline, info); rc != kOk) return rc;
        int64_t tick = now();
        // A left barline stands at the measure's start and a right one at its end, whatever the
        // clock says. Any other barline stands at the current moment.
        if (info.location == CBarlineInfo::Location::Left) tick = m.barStart;
        if (info.location == CBarlineInfo::Location::Right) tick = m.barStart + m.length;
        return receiver_.barline(m, tick, barline, info);
    }
    return kOk;
}

bool CMeasureWalk::resolveTarget(const CNoteInfo& info, CWalkTarget& target) {
    // The staff must lie in the part, but the target's staff comes from the voice table: placeOf
    // gives the staff that holds the voice and the voice's rank there.
    if (info.staff < 0 || info.staff >= state_.staffCount) return false;
    int32_t home = -1;
    int32_t rank = -1;
    if (!file_.voiceTables.placeOf(part_, info.voice, home, rank)) return false;
    target = CWalkTarget{part_, firstStaff_ + home, home, rank};
    return true;
}

int CMeasureWalk::readNoteElement(const xmlNode* note) {
    // A note that is not a chord member ends the chord before it, so the open record goes out
    // first.
    const bool chord = noteIsChord(note);
    if (!chord) {
        if (const int rc = flush(); rc != kOk) return rc;
    }
    if (note == lastNote_) lastNoteRead_ = true;
    // A chord note joins the open record and reads its heads into it. Any other note reads into
    // scratch_, which is cleared first.
    const bool joins = chord && pending_.active;
    CScoreEvent& event = joins ? pending_.event : scratch_;
    if (!joins) scratch_.clear();
    CNoteInfo info;
    const int rc = readNote(note, context_, event, info);
    // A skipped note is still timed below; any other failure ends the walk.
    if (rc != kOk && rc != kErrNoteSkipped) return rc;

    // Time passes for every note that takes time, stored or not.
    int64_t start = now();
    int64_t length = 0;
    // Chord members share the open record's start and take no time. A chord note with no open
    // record starts where the last timed note began and keeps its length without moving the clock.
    // A grace note starts now with length 0.
    if (joins) {
        start = event.start;
    } else if (info.chord) {
        start = lastNoteStart_;
        length = state_.clock.lengthTicks(info.duration);
    } else if (!info.grace) {
        state_.clock.advance(info.duration);
        // The length is measured on the clock, so a duration cut at the measure's reach counts
        // only what was kept.
        length = now() - start;
        lastNoteStart_ = start;
    }
    if (rc == kErrNoteSkipped) {
        // The heads this note added to the open chord are taken back, and the chord stays pending.
        if (joins) dropHeadsFrom(event, info.headsBefore);
        return kOk;
    }
    CWalkTarget target = pending_.target;
    if (!joins) {
        // A note whose voice or staff the part lacks is dropped after its time was kept.
        if (!resolveTarget(info, target)) return kOk;
        event.start = static_cast<int32_t>(start);
        event.duration = static_cast<int32_t>(length);
        // A chord note without a note before it leads its own chord.
        if (info.chord) {
            event.clearKind(scorecore::kKindChord);
            event.setKind(scorecore::kKindNote);
        }
        if (!info.rest || receiver_.restsTakeMarks()) {
            // Due marks are moved into carry_ first, so that they stand before marks read since
            // the last note.
            takeDueMarks(start);
            if (hasMarks(carry_)) takeMarks(event, carry_);
        }
    }
    // The receiver sees every note as it is read, chord members included, before the record is
    // complete.
    if (const int noted = receiver_.noteRead(target, event, info, state_); noted != kOk) return noted;
    if (!joins) {
        // The new record becomes pending. scratch_ gets the old record's buffers back and is
        // cleared before it is read into again.
        std::swap(pending_.event, scratch_);
        pending_.target = target;
        pending_.active = true;
    }
    return kOk;
}

// The marks of a direction with an offset, for a receiver that wants them at
// their moment: a moment before now goes to the note still open (the one
// sounding then, as near as the walk can still reach), one after now waits
// for the first note that starts there or later.
int CMeasureWalk::moveToMoment(const xmlNode* direction, CDirectionInfo& info) {
    CScoreEvent marks;
    if (const int rc = readDirection(direction, context_, marks, info); rc != kOk) return rc;
    offsetCut_ = offsetCut_ || info.offsetCut;
    // The marks are placed at their moment, so their own offsets are dropped.
    marks.dynamic.offset = 0;
    for (scorecore::CScoreWedge& w : marks.wedges) {
        w.startOffset = 0;
        w.endOffset = 0;
    }
    for (scorecore::CScoreText& t : marks.texts) t.offsetX = 0;
    // A division count of 0 is taken as 1, so the conversion never divides by zero.
    const double divisions = state_.clock.divisions() > 0 ? state_.clock.divisions() : 1;
    // The offset was kept within the measure: a plain product.
    const int64_t at = now() + std::llround(info.offset * state_.clock.ticksPerQuarter() / divisions);
    // Before now with a note open, the marks go in front of that note's own. At now, or before now
    // with no note open, they join carry_. Later marks wait in later_ with their tick.
    if (at < now() && pending_.active) {
        takeMarks(pending_.event, marks);
    } else if (at <= now()) {
        addMarks(carry_, marks);
    } else {
        try {
            later_.push_back({at, std::move(marks)});
        } catch (const std::bad_alloc&) {
            return scorecore::kErrOutOfMemory;
        }
    }
    // Because firstWedge is set after the marks were placed, readDirectionElement finds no new
    // wedges of this direction in carry_ and makes no direction call.
    info.firstWedge = carry_.wedgeCount();
    return kOk;
}

// Marks that waited for their moment were read before those read since the
// last note: they stand first, in the order they were read, so that an f
// that waited and a p at the same moment make fp as they do without offsets.
void CMeasureWalk::takeDueMarks(int64_t start) {
    CScoreEvent due;
    // Each entry due by `start` joins `due` in read order and is erased; later entries stay.
    for (auto it = later_.begin(); it != later_.end();) {
        if (it->tick > start) {
            ++it;
            continue;
        }
        addMarks(due, it->marks);
        it = later_.erase(it);
    }
    if (!hasMarks(due)) return;
    addMarks(due, carry_);
    std::swap(carry_, due);
}

int CMeasureWalk::readDirectionElement(const xmlNode* direction) {
    CDirectionInfo info;
    if (mx::hasChild(direction, "direction-type")) {
        // These are the bounds the direction reader cuts an offset to: the measure's reach, the
        // distance back to the measure start, and the distance on to the reach.
        context_.reach = state_.clock.reach();
        context_.offsetBack = state_.clock.tick();
        context_.offsetOn = state_.clock.reach() - state_.clock.tick();
        double offset = 0;
        // Only a nonzero offset that reads without error moves the marks; otherwise they join
        // carry_ with their offset kept.
        if (receiver_.marksAtTheirMoment() && readOffset(direction, offset) == kOk && offset != 0) {
            if (const int rc = moveToMoment(direction, info); rc != kOk) return rc;
        } else {
            if (const int rc = readDirection(direction, context_, carry_, info); rc != kOk) return rc;
            offsetCut_ = offsetCut_ || info.offsetCut;
        }
    } else {
        // A direction without direction-type may still carry a sound tempo. It adds no marks, so
        // no direction call follows.
        info.tempo = soundTempo(mx::child(direction, "sound"));
        info.firstWedge = carry_.wedgeCount();
    }
    if (info.tempo > 0) {
        if (const int rc = readTempo(info.tempo); rc != kOk) return rc;
    }
    // The receiver hears of a direction only when it added wedges to carry_; a staff outside the
    // part is passed as -1.
    if (carry_.wedgeCount() > info.firstWedge) {
        const bool known = info.staff >= 0 && info.staff < state_.staffCount;
        return receiver_.direction(known ? firstStaff_ + info.staff : -1, now(), carry_, info.firstWedge);
    }
    return kOk;
}

int CMeasureWalk::readTempo(int32_t tempo) {
    // The cursor keeps the last tempo read, which a later begin takes as its initial tempo.
    file_.cursor.tempo = tempo;
    // Each mark records its part, which playSeconds uses to pick one part's marks per tick.
    tempoMarks_.push_back(CTempoMark{now(), tempo, part_});
    return receiver_.tempo(now(), tempo);
}

int CMeasureWalk::flush() {
    // With nothing pending, the call does nothing; it runs at every non-chord note, attributes,
    // barline and measure end.
    if (!pending_.active) return kOk;
    pending_.active = false;
    // No note of the part comes after this one: what still waits for a later
    // moment, or was read after it, is drawn at it rather than lost.
    const bool rest = pending_.event.isKind(scorecore::kKindRest);
    // Once the part's last note element was read, marks waiting for any later moment and those
    // still in carry_ go to this record, if it may take marks.
    if (lastNoteRead_ && receiver_.marksAtTheirMoment() && (!rest || receiver_.restsTakeMarks())) {
        takeDueMarks(std::numeric_limits<int64_t>::max());
        if (hasMarks(carry_)) takeMarks(pending_.event, carry_);
    }
    return receiver_.event(pending_.target, pending_.event);
}

}  // namespace scoreconv
