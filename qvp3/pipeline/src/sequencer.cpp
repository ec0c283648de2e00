// The own sequencer of MIDI entries.
#include "qvp3_pipeline/sequencer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <tuple>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <set>
#include <span>
#include <vector>

#include "platform/midi_devices.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/intro_player.h"
#include "qvp3_pipeline/midi_read.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_project/project.h"
#include "qvp3_project/string_ids.h"

namespace qvp3 {
namespace {

using scorecore::CScoreEvent;

constexpr double kDefaultTempo = 120.0;
constexpr double kMinTempo = 1.0;
constexpr double kMaxTempo = 1000.0;
constexpr int kTicksPerQuarter = 480;
// Bars are counted up to the largest number there is: a meter of one-tick
// bars reaches it within the ticks a file can hold.
constexpr std::int32_t kMaxBar = std::numeric_limits<std::int32_t>::max();

const std::vector<CScoreEvent>* conductorList(const ProjectEntry& entry) {
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    return model != nullptr ? model->list(0, 0) : nullptr;
}

// Beats per minute of a tempo event: the exact microseconds where the
// reader kept them, else the rounded tempo.
double tempoOf(const CScoreEvent& e) {
    if (e.midi[1] != 0) return 60'000'000.0 / e.midi[1];
    return e.midi[0] != 0 ? static_cast<double>(e.midi[0]) : kDefaultTempo;
}

// Index of the last tempo event at or before ticks in the sorted conductor list; -1 none.
int tempoIndexAt(const std::vector<CScoreEvent>& list, std::int64_t ticks) {
    int found = -1;
    auto it = std::upper_bound(list.begin(), list.end(), ticks,
                               [](std::int64_t t, const CScoreEvent& e) { return t < e.start; });
    for (auto i = it; i != list.begin();) {
        --i;
        if (i->isKind(scorecore::kKindTempo)) {
            found = static_cast<int>(i - list.begin());
            break;
        }
    }
    return found;
}

// The entry's tempo setting as the one tempo rule reads it (plyTempoRule):
// the source's tempo as it is, scaled by a factor, or an absolute tempo.
struct TempoSetting {
    enum Kind { kSource, kFactor, kAbsolute } kind = kSource;
    double value = 1.0;
};

TempoSetting tempoSetting(bool tempoStep, std::int32_t relative, double typed, std::int32_t absolute,
                          std::uint8_t isRelative) {
    if (!tempoStep) return {};
    if (isRelative != 0 || absolute <= 0) return {TempoSetting::kFactor, prjRelativeTempoFactor(relative, typed)};
    return {TempoSetting::kAbsolute, static_cast<double>(absolute)};
}

// Before the tempo step the source's tempo plays; an entry outside a project
// has no steps, so its own setting counts.
bool tempoStepReached(const ProjectEntry& entry) {
    return entry.project == nullptr || (entry.project->playFeatures & kPlayRelativeTempo) != 0;
}

// A factor keeps the exact product: rounded, a file's own tempos (kept to the
// microsecond) would change even at the factor 1.
double applyTempo(const TempoSetting& setting, double base) {
    double tempo = base;
    if (setting.kind == TempoSetting::kFactor) tempo = base * setting.value;
    if (setting.kind == TempoSetting::kAbsolute) tempo = setting.value;
    return std::clamp(tempo, kMinTempo, kMaxTempo);
}

int staffCount(const ProjectEntry& entry) { return static_cast<int>(entry.voiceCounts.size()); }

const std::vector<CScoreEvent>* voiceList(const ProjectEntry& entry, int staff, int voice) {
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    return model != nullptr ? model->list(staff + 1, voice) : nullptr;
}

// One message of a step, at its exact tick.
struct StepMessage {
    std::int64_t tick;
    // At one tick: note-offs and source events, then each voice's messages and
    // note-ons as its list has them (a program after a note is for the next one).
    int order;
    int track;
    std::uint8_t status, data1, data2;
    std::span<const std::uint8_t> source{};  // a source event's bytes, written as they stand
};

class Sequencer {
public:
    explicit Sequencer(ProjectEntry& entry) : entry_(entry), p_(plyEntryPlayer(entry)), tracks_(entry) { findDrumRecords(); }
    int run();

private:
    bool stopRequested(int& result) const;
    void start(double tempo);
    void takeMeter(const CScoreEvent& e);
    void findNextMeter(int from);
    void collectVoice(int staff, int voice, VoiceCursor& cursor);
    void collectNote(int staff, int voice, const CScoreEvent& e, int head);
    void collectMessage(int staff, int voice, const CScoreEvent& e, int head);
    // Live play from a later place: the programs, banks and controllers the
    // voices passed before it.
    void restoreChannels();
    std::uint8_t withChannel(int staff, int voice, std::uint8_t status) const;
    // Per drum staff, the instrument record of each key the source plays:
    // the record keeps the key's track even when the page mapped it elsewhere.
    void findDrumRecords();
    int drumRecord(int staff, int key) const;
    void collectOffs();
    // The source's meta and SysEx events that are due, into the tracks their track went to.
    void collectSource();
    void pushSource(int entryTrack, const SourceMidiEvent& e, std::int64_t at);
    // Export: what the source has after its last note, at the music's end.
    void flushSource();
    void reportPorts();
    void emit();
    bool allFinished() const;
    // Every voice has played its last note to its end.
    bool musicDone() const;
    // Steps up to the next thing to do (1 while playing in real time).
    std::int64_t stepsToSkip(int stepTicks) const;
    void click(std::int64_t at);
    void endClick(std::int64_t at);
    // Writes one click event at `at` to the metronome's track or the live output.
    using ClickWrite = std::function<int(platform::MidiOutDevice*, scorecore::CMidiTrackStream*, int&)>;
    void writeClick(std::int64_t at, const ClickWrite& write);
    void silence();
    // Writes the track's pending delta up to `at` (at most the step's position).
    int writeAt(int track, std::int64_t at, const std::function<int()>& write);
    std::int64_t musicTicks() const { return p_.positionTicks - p_.leadTicks; }
    bool metronomeOn() const;
    int metronomeTrack() const { return metronomeTrack_; }

    ProjectEntry& entry_;
    EntryPlayer& p_;
    // Every note asks for its track: worked out once, not per note.
    const OutputTrackTable tracks_;
    const std::vector<CScoreEvent>* conductor_ = nullptr;
    std::vector<StepMessage> step_;
    std::vector<std::vector<UserVoiceSettings>> userSettings_;  // [staff][voice]
    std::vector<std::array<std::int16_t, 128>> drumRecords_;    // [staff][source key]: record or -1
    std::vector<std::size_t> sourceNext_;  // per entry track the next source event to write
    const std::vector<std::vector<SourceMidiEvent>>* source_ = nullptr;  // the model's, per entry track
    std::int64_t sourceDue_ = std::numeric_limits<std::int64_t>::max();  // the next one's music tick
    void findSourceDue();
    int metronomeTrack_ = -1;
    std::int64_t musicEnd_ = 0;  // the end of the last note, in music ticks
    // The music ticks where the tempo may change, in order: the file's tempo
    // changes and the tempo function's marks.
    std::vector<std::int64_t> changes_;
    // Each change is taken at its own tick (not in live play, whose tempo
    // function may change at any step).
    bool exactTempo_ = true;
    std::size_t firstChangeAfter(std::int64_t ticks) const {
        return static_cast<std::size_t>(std::upper_bound(changes_.begin(), changes_.end(), ticks) - changes_.begin());
    }
    bool firstBeat_ = false;
    bool barStarts_ = false;
};

bool Sequencer::metronomeOn() const {
    if ((p_.options & kSeqMetronome) == 0 || (p_.mode != kPlayerPlay && p_.mode != kPlayerExport)) return false;
    return musicTicks() < 0 || (p_.clicks && entry_.metronome.Use != 0);
}

bool Sequencer::stopRequested(int& result) const {
    if (p_.mode == kPlayerMeasure) return false;
    const std::int32_t state = plyEntryState(entry_);
    if (state == kEntryStopRequested) {
        result = kSeqCancelled;
        return true;
    }
    if (state == kEntryStoppedInTuneUp) {
        result = 0;
        return true;
    }
    return false;
}

void Sequencer::takeMeter(const CScoreEvent& e) {
    const int unit = std::clamp<int>(e.meterUnit, 0, scorecore::kBeatUnitCount - 1);
    p_.meter.init(kTicksPerQuarter, std::max<int>(1, e.meterBeats), unit);
}

void Sequencer::findNextMeter(int from) {
    p_.nextMeter = -1;
    if (conductor_ == nullptr) return;
    for (std::size_t i = static_cast<std::size_t>(std::max(from, 0)); i < conductor_->size(); ++i) {
        if ((*conductor_)[i].isKind(scorecore::kKindTimeSig)) {
            p_.nextMeter = static_cast<int>(i);
            return;
        }
    }
}

void Sequencer::start(double tempo) {
    p_.cursors.assign(static_cast<std::size_t>(staffCount(entry_)), {});
    for (int s = 0; s < staffCount(entry_); ++s) {
        auto& row = p_.cursors[static_cast<std::size_t>(s)];
        row.assign(entry_.voiceCounts[static_cast<std::size_t>(s)], VoiceCursor{});
        for (int v = 0; v < static_cast<int>(row.size()); ++v) {
            const auto* list = voiceList(entry_, s, v);
            VoiceCursor& c = row[static_cast<std::size_t>(v)];
            c.finished = list == nullptr || list->empty();
            if (!c.finished) c.nextTime = list->front().start;
        }
    }
    p_.sounding.clear();
    p_.meter.init(kTicksPerQuarter, 4, 2);
    p_.currentMeter = -1;
    findNextMeter(0);
    if (p_.nextMeter >= 0 && (*conductor_)[static_cast<std::size_t>(p_.nextMeter)].start == 0) {
        p_.currentMeter = p_.nextMeter;
        takeMeter((*conductor_)[static_cast<std::size_t>(p_.currentMeter)]);
        findNextMeter(p_.currentMeter + 1);
    }
    scorecore::CMeasurePos pos;
    pos.bar = std::max(1, p_.startBar);
    pos.beat = std::max(1, p_.startBeat);
    pos.tick = std::max(0, p_.startTick);
    const std::int64_t startTicks = pos.toTick(p_.meter.ticksPerBeat, p_.meter.ticksPerBar);
    // Voices start at the start position; what lies before it is not played.
    for (int s = 0; s < staffCount(entry_); ++s) {
        auto& row = p_.cursors[static_cast<std::size_t>(s)];
        for (int v = 0; v < static_cast<int>(row.size()); ++v) {
            VoiceCursor& c = row[static_cast<std::size_t>(v)];
            const auto* list = voiceList(entry_, s, v);
            while (!c.finished && c.nextTime < startTicks) {
                if (++c.index >= list->size()) {
                    c.finished = true;
                } else {
                    c.nextTime = (*list)[c.index].start;
                }
            }
        }
    }
    // The count-in bars come first: the music's ticks lie that much later.
    p_.leadTicks = 0;
    int countInBars = 0;
    // Measured too: the playing time is what is heard and written.
    if ((p_.options & kSeqMetronome) != 0 && p_.countIn &&
        (p_.mode == kPlayerPlay || p_.mode == kPlayerExport || p_.mode == kPlayerMeasure)) {
        countInBars = std::clamp(entry_.metronome.CountIn, 0, scorecore::kMetronomeMaxCountIn);
    }
    p_.leadTicks = std::int64_t{countInBars} * p_.meter.ticksPerBar;
    p_.positionTicks = startTicks;
    p_.musicStartTicks = startTicks;
    p_.bar = pos.bar - countInBars;
    p_.beat = pos.beat;
    p_.tickInBeat = pos.tick;
    p_.nextBeatAt = p_.positionTicks;
    firstBeat_ = true;
    const double countInMs = static_cast<double>(p_.leadTicks) * 60000.0 / (kTicksPerQuarter * tempo);
    if (p_.mode == kPlayerMeasure) p_.measuredLeadMs = static_cast<std::int32_t>(std::lround(countInMs));
    if (p_.mode == kPlayerPlay && p_.view != nullptr) {
        const double rangeMs = static_cast<double>(plyEntryMusicMs(entry_)) + countInMs;
        p_.view->setPositionRange(static_cast<std::int32_t>(std::lround(std::min(rangeMs, double{INT32_MAX}))));
    }
    if (p_.exporting()) {
        plyEmitTempo(p_, 0, tempo);
        plyEmitTimeSignature(p_, 0, p_.meter.beats, p_.meter.unitIndex);
        // Those at 0 went into the tracks' openings, before the channels' set-up.
        const auto& source = *source_;
        sourceNext_.assign(source.size(), 0);
        for (std::size_t t = 0; t < source.size(); ++t) {
            while (sourceNext_[t] < source[t].size() &&
                   (source[t][sourceNext_[t]].start <= 0 || source[t][sourceNext_[t]].start < startTicks)) {
                ++sourceNext_[t];
            }
        }
        findSourceDue();
    }
    if (p_.mode == kPlayerPlay) reportPorts();
    p_.tempo = tempo;
}

// One output plays every port a file addresses: its channels of different
// ports meet. The user learns why, once per loaded file.
void Sequencer::reportPorts() {
    PipelineEntryModel& model = cnvEntryModel(entry_);
    if (model.portsReported || entry_.project == nullptr) return;
    std::set<std::uint8_t> ports;
    for (const auto& track : model.sourceEvents) {
        for (const SourceMidiEvent& e : track) {
            if (e.bytes.size() >= 4 && e.bytes[0] == 0xFF && e.bytes[1] == 0x21) ports.insert(e.bytes[3]);
        }
    }
    if (ports.size() < 2) return;
    model.portsReported = true;
    std::string text = plyLanguageText(entry_, kStrMidiPortsOnOneOutput,
                                       "%s addresses %i MIDI ports; the player plays them all on its one output.");
    // The count first: the file's name may hold a '%' of its own.
    if (const std::size_t at = text.find("%i"); at != std::string::npos) text.replace(at, 2, std::to_string(ports.size()));
    entry_.project->shell().appLog(prfFormatString(text, entry_.Filename.filename().string()));
}

int Sequencer::writeAt(int track, std::int64_t at, const std::function<int()>& write) {
    if (!p_.exporting() || track < 0 || static_cast<std::size_t>(track) >= p_.pending.size()) return write();
    int& pending = p_.pending[static_cast<std::size_t>(track)];
    // pending reaches the step's position; the event lies `back` ticks before it.
    const int back = static_cast<int>(std::clamp<std::int64_t>(p_.positionTicks - at, 0, pending));
    pending -= back;
    // A delta holds at most 0x0FFFFFFF ticks, 9 hours at 1000 beats per
    // minute: a longer gap (a note held that long) is bridged by empty text
    // events, so that the event after it keeps its time.
    static constexpr std::array<std::uint8_t, 3> kEmptyText{0xFF, 0x01, 0x00};
    while (pending > scorecore::kMidiVarLenMax) {
        const int rest = pending - static_cast<int>(scorecore::kMidiVarLenMax);
        pending = static_cast<int>(scorecore::kMidiVarLenMax);
        if (plyEmitSourceEvent(p_, track, kEmptyText) < 0) break;
        pending = rest;
    }
    const int result = write();
    pending = back;
    return result;
}

void Sequencer::collectNote(int staff, int voice, const CScoreEvent& e, int head) {
    const std::uint32_t m = e.midi[head];
    std::uint8_t status = static_cast<std::uint8_t>(m & 0xFF);
    std::uint8_t key = static_cast<std::uint8_t>(m >> 8 & 0x7F);
    int velocity = static_cast<int>(m >> 16 & 0x7F);
    if ((status & 0xF0) != 0x90 || velocity == 0) return;
    musicEnd_ = std::max<std::int64_t>(musicEnd_, std::int64_t{e.start} + std::max(e.duration, 0));
    const bool percussion = tracks_.isPercussion(staff);
    if ((p_.options & kSeqVoiceMuting) != 0 && !entry_.states.isVoiceOn(staff, voice)) return;
    if ((p_.options & kSeqPercussionOnly) != 0 && !percussion) return;
    int track = percussion ? -1 : tracks_.voiceTrack(staff, voice);
    if (const int record = percussion ? drumRecord(staff, key) : -1; record >= 0) {
        track = tracks_.firstTrack(staff) + record;
        const scorecore::CMidiInstr& drum =
            entry_.instruments[static_cast<std::size_t>(staff)][static_cast<std::size_t>(record)];
        if ((p_.options & kSeqKeyMaps) != 0 && drum.hasPercNote()) key = static_cast<std::uint8_t>(drum.PercNote & 0x7F);
    }
    if ((p_.options & kSeqTranspose) != 0 && (!percussion || entry_.TransposePercussion != 0)) {
        const int transpose = entry_.voices.empty() ? 0 : entry_.voices.front().transposition;
        key = static_cast<std::uint8_t>(std::clamp(key + transpose, 0, 127));
    }
    status = withChannel(staff, voice, status);
    if ((p_.options & kSeqVolume) != 0 && static_cast<std::size_t>(staff) < entry_.staffVelocity.size()) {
        const int volume = entry_.staffVelocity[static_cast<std::size_t>(staff)];
        const bool relative = static_cast<std::size_t>(staff) < entry_.staffVelocityRelative.size() &&
                              entry_.staffVelocityRelative[static_cast<std::size_t>(staff)] != 0;
        velocity = std::clamp(relative ? velocity + volume : volume, 10, 127);
    }
    // A key without a track of its own (a stave's records changed) stays on the stave's first.
    const int out = track >= 0 ? track : tracks_.voiceTrack(staff, 0);
    const std::int64_t at = e.start + p_.leadTicks;
    step_.push_back({at, 1, out, status, key, static_cast<std::uint8_t>(velocity)});
    if (p_.mode == kPlayerPlay || p_.mode == kPlayerExport) {
        p_.sounding.push_back({at + std::max(e.duration, 0), out, static_cast<std::uint8_t>(status & 0x0F), key});
        std::push_heap(p_.sounding.begin(), p_.sounding.end(), std::greater<>());
    }
}

void Sequencer::findDrumRecords() {
    drumRecords_.assign(static_cast<std::size_t>(tracks_.staves()), {});
    for (int staff = 0; staff < tracks_.staves(); ++staff) {
        auto& keys = drumRecords_[static_cast<std::size_t>(staff)];
        keys.fill(-1);
        if (!tracks_.isPercussion(staff) || static_cast<std::size_t>(staff) >= entry_.instruments.size()) continue;
        const auto& records = entry_.instruments[static_cast<std::size_t>(staff)];
        // Of two records of one key, the first one's track.
        for (std::size_t i = records.size(); i-- > 0;) {
            const int key = cnvPercussionRecordKey(records[i]);
            if (key >= 0 && key < 128) keys[static_cast<std::size_t>(key)] = static_cast<std::int16_t>(i);
        }
    }
}

int Sequencer::drumRecord(int staff, int key) const {
    if (staff < 0 || static_cast<std::size_t>(staff) >= drumRecords_.size() || key < 0 || key > 127) return -1;
    return drumRecords_[static_cast<std::size_t>(staff)][static_cast<std::size_t>(key)];
}

std::uint8_t Sequencer::withChannel(int staff, int voice, std::uint8_t status) const {
    if ((p_.options & kSeqStaveChannel) == 0) return status;
    const bool percussion = tracks_.isPercussion(staff);
    const scorecore::CMidiInstr* instrument = entry_.voiceInstrument(staff, percussion ? 0 : voice);
    if (instrument == nullptr || instrument->Channel > 15) return status;
    return static_cast<std::uint8_t>((status & 0xF0) | instrument->Channel);
}

void Sequencer::collectMessage(int staff, int voice, const CScoreEvent& e, int head) {
    const std::uint32_t m = e.midi[head];
    const auto status = static_cast<std::uint8_t>(m & 0xFF);
    const auto data1 = static_cast<std::uint8_t>(m >> 8 & 0x7F);
    if (status < 0x80 || status >= 0xF0 || (status & 0xF0) == 0x90 || (status & 0xF0) == 0x80) return;
    const bool percussion = tracks_.isPercussion(staff);
    if ((p_.options & kSeqPercussionOnly) != 0 && !percussion) return;
    // What the user set for the voice stands over the file's own changes.
    const UserVoiceSettings& user = userSettings_[static_cast<std::size_t>(staff)][static_cast<std::size_t>(voice)];
    const int command = status & 0xF0;
    if (command == 0xC0 && user.sound) return;
    if (command == 0xB0 && (data1 == 0 || data1 == 32) && user.sound) return;
    if (command == 0xB0 && data1 == 7 && user.volume) return;
    if (command == 0xB0 && data1 == 10 && user.panorama) return;
    const int track = tracks_.voiceTrack(staff, percussion ? 0 : voice);
    step_.push_back({e.start + p_.leadTicks, 1, track, withChannel(staff, voice, status), data1,
                     static_cast<std::uint8_t>(m >> 16 & 0x7F)});
}

void Sequencer::restoreChannels() {
    // The passed messages in the order they were due (one tick: in stave order).
    struct Passed {
        std::int64_t time;
        std::uint8_t status, data1, data2;
    };
    std::vector<Passed> passed;
    for (int s = 0; s < static_cast<int>(p_.cursors.size()); ++s) {
        const bool percussion = tracks_.isPercussion(s);
        if ((p_.options & kSeqPercussionOnly) != 0 && !percussion) continue;
        const auto& row = p_.cursors[static_cast<std::size_t>(s)];
        for (int v = 0; v < static_cast<int>(row.size()); ++v) {
            const auto* list = voiceList(entry_, s, v);
            if (list == nullptr) continue;
            const VoiceCursor& cursor = row[static_cast<std::size_t>(v)];
            const std::size_t end = cursor.finished ? list->size() : std::min(cursor.index, list->size());
            const UserVoiceSettings& user = userSettings_[static_cast<std::size_t>(s)][static_cast<std::size_t>(v)];
            for (std::size_t i = 0; i < end; ++i) {
                const CScoreEvent& e = (*list)[i];
                if (e.kind != 0) continue;
                for (int h = 0; h < std::clamp(e.headCount, 0, scorecore::kMaxHeads); ++h) {
                    const std::uint32_t m = e.midi[h];
                    const auto status = static_cast<std::uint8_t>(m & 0xFF);
                    const auto data1 = static_cast<std::uint8_t>(m >> 8 & 0x7F);
                    const int command = status & 0xF0;
                    if (command != 0xC0 && command != 0xB0) continue;
                    // The same choices as the messages while playing.
                    if ((command == 0xC0 || (command == 0xB0 && (data1 == 0 || data1 == 32))) && user.sound) continue;
                    if (command == 0xB0 && data1 == 7 && user.volume) continue;
                    if (command == 0xB0 && data1 == 10 && user.panorama) continue;
                    passed.push_back({e.start, withChannel(s, v, status), data1, static_cast<std::uint8_t>(m >> 16 & 0x7F)});
                }
            }
        }
    }
    if (passed.empty()) return;
    std::stable_sort(passed.begin(), passed.end(), [](const Passed& a, const Passed& b) { return a.time < b.time; });
    // Per channel what is in force: the bank a program was chosen from goes
    // before it, a bank selected since after it (it waits for the next
    // program); every controller's last value in the order last set. Mode
    // messages (120 and up) and a parameter's data entries (6, 38, 96-101)
    // mean something only where they stood, so they are not repeated.
    struct Channel {
        int program = -1;
        std::array<int, 2> bankOfProgram{-1, -1};
        std::array<int, 2> bank{-1, -1};
        std::vector<std::pair<std::uint8_t, std::uint8_t>> controls;  // controller, value; last set last
    };
    std::array<Channel, 16> channels;
    for (const Passed& m : passed) {
        Channel& c = channels[m.status & 0x0F];
        if ((m.status & 0xF0) == 0xC0) {
            c.program = m.data1;
            c.bankOfProgram = c.bank;
            continue;
        }
        if (m.data1 == 0 || m.data1 == 32) {
            c.bank[m.data1 == 0 ? 0 : 1] = m.data2;
            continue;
        }
        if (m.data1 >= 120 || m.data1 == 6 || m.data1 == 38 || (m.data1 >= 96 && m.data1 <= 101)) continue;
        std::erase_if(c.controls, [&](const auto& kept) { return kept.first == m.data1; });
        c.controls.emplace_back(m.data1, m.data2);
    }
    for (int channel = 0; channel < 16; ++channel) {
        const Channel& c = channels[static_cast<std::size_t>(channel)];
        const auto control = static_cast<std::uint8_t>(0xB0 | channel);
        const auto sendBank = [&](const std::array<int, 2>& bank) {
            if (bank[0] >= 0) scorecore::scMidiSendShort(control, 0, static_cast<std::uint8_t>(bank[0]), p_.midiOut);
            if (bank[1] >= 0) scorecore::scMidiSendShort(control, 32, static_cast<std::uint8_t>(bank[1]), p_.midiOut);
        };
        if (c.program >= 0) {
            sendBank(c.bankOfProgram);
            scorecore::scMidiSendShort(static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>(c.program), 0,
                                       p_.midiOut);
        }
        if (c.bank != c.bankOfProgram) sendBank(c.bank);
        for (const auto& [number, value] : c.controls) scorecore::scMidiSendShort(control, number, value, p_.midiOut);
    }
}

void Sequencer::collectVoice(int staff, int voice, VoiceCursor& cursor) {
    const auto* list = voiceList(entry_, staff, voice);
    while (!cursor.finished && cursor.nextTime + p_.leadTicks <= p_.positionTicks) {
        const CScoreEvent& e = (*list)[cursor.index];
        if (e.isKind(scorecore::kKindNote)) {
            for (int h = 0; h < std::clamp(e.headCount, 0, scorecore::kMaxHeads); ++h) collectNote(staff, voice, e, h);
        } else if (e.kind == 0) {
            // A plain MIDI message of the voice (controllers, programs, pitch bend).
            for (int h = 0; h < std::clamp(e.headCount, 0, scorecore::kMaxHeads); ++h) collectMessage(staff, voice, e, h);
        }
        if (++cursor.index >= list->size()) {
            cursor.finished = true;
        } else {
            cursor.nextTime = (*list)[cursor.index].start;
        }
    }
}

void Sequencer::collectOffs() {
    while (!p_.sounding.empty() && p_.sounding.front().offTime <= p_.positionTicks) {
        std::pop_heap(p_.sounding.begin(), p_.sounding.end(), std::greater<>());
        const SoundingNote n = p_.sounding.back();
        p_.sounding.pop_back();
        step_.push_back({n.offTime, 0, n.track, static_cast<std::uint8_t>(0x80 | n.channel), n.key, 0x40});
    }
}

void Sequencer::pushSource(int entryTrack, const SourceMidiEvent& e, std::int64_t at) {
    const SourceEventTracks to = plySourceEventTracks(entry_, entryTrack, e);
    for (int track = to.first; track < to.first + to.count; ++track) {
        step_.push_back({at, 0, track, 0, 0, 0, std::span<const std::uint8_t>(e.bytes)});
    }
}

void Sequencer::findSourceDue() {
    sourceDue_ = std::numeric_limits<std::int64_t>::max();
    for (std::size_t t = 0; t < sourceNext_.size() && t < source_->size(); ++t) {
        if (sourceNext_[t] < (*source_)[t].size()) sourceDue_ = std::min<std::int64_t>(sourceDue_, (*source_)[t][sourceNext_[t]].start);
    }
}

void Sequencer::collectSource() {
    if (!p_.exporting() || sourceDue_ > p_.positionTicks - p_.leadTicks) return;
    const auto& source = *source_;
    for (std::size_t t = 0; t < sourceNext_.size() && t < source.size(); ++t) {
        std::size_t& next = sourceNext_[t];
        while (next < source[t].size() && source[t][next].start + p_.leadTicks <= p_.positionTicks) {
            pushSource(static_cast<int>(t), source[t][next], source[t][next].start + p_.leadTicks);
            ++next;
        }
    }
    findSourceDue();
}

// A lyric or marker after the last note is kept, without adding silence.
void Sequencer::flushSource() {
    const auto& source = *source_;
    for (std::size_t t = 0; t < sourceNext_.size() && t < source.size(); ++t) {
        for (std::size_t i = sourceNext_[t]; i < source[t].size(); ++i) {
            const std::int64_t at = std::min<std::int64_t>(source[t][i].start, musicEnd_) + p_.leadTicks;
            pushSource(static_cast<int>(t), source[t][i], std::min(at, p_.positionTicks));
        }
        sourceNext_[t] = source[t].size();
    }
    sourceDue_ = std::numeric_limits<std::int64_t>::max();
    emit();
}

void Sequencer::emit() {
    std::stable_sort(step_.begin(), step_.end(), [](const StepMessage& a, const StepMessage& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    for (const StepMessage& m : step_) {
        if (!m.source.empty()) {
            if (p_.exporting()) writeAt(m.track, m.tick, [&] { return plyEmitSourceEvent(p_, m.track, m.source); });
        } else if (p_.mode == kPlayerPlay) {
            scorecore::scMidiSendShort(m.status, m.data1, m.data2, p_.midiOut);
        } else if (p_.exporting()) {
            writeAt(m.track, m.tick, [&] { return plyEmitChannelEvent(p_, m.track, m.status, m.data1, m.data2, nullptr); });
        }
    }
    step_.clear();
}

std::int64_t Sequencer::stepsToSkip(int stepTicks) const {
    if (p_.mode == kPlayerPlay || !exactTempo_) return 1;
    const std::int64_t at = p_.positionTicks;
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    const auto bound = [&](std::int64_t tick) {
        if (tick > at) next = std::min(next, tick);
    };
    bool notesToCome = false;
    for (std::size_t s = 0; s < p_.cursors.size(); ++s) {
        for (const VoiceCursor& c : p_.cursors[s]) {
            if (!c.finished) {
                bound(c.nextTime + p_.leadTicks);
                notesToCome = true;
            }
        }
    }
    // The end of the notes so far; before the last note it is no stop of its own.
    if (!notesToCome) bound(musicEnd_ + p_.leadTicks);
    if (!p_.sounding.empty()) bound(p_.sounding.front().offTime);
    if (p_.nextMeter >= 0) bound((*conductor_)[static_cast<std::size_t>(p_.nextMeter)].start + p_.leadTicks);
    if (const std::size_t i = firstChangeAfter(std::max<std::int64_t>(musicTicks(), 0)); i < changes_.size()) {
        bound(changes_[i] + p_.leadTicks);
    }
    if (metronomeOn()) bound(p_.nextBeatAt);
    if (p_.exporting() && sourceDue_ != std::numeric_limits<std::int64_t>::max()) bound(sourceDue_ + p_.leadTicks);
    if (next <= at + stepTicks) return 1;
    std::int64_t steps = (next - at + stepTicks - 1) / stepTicks;
    if (p_.mode == kPlayerSeek) {
        // Stop short of the target; the last steps decide which lies nearest.
        const double stepMs = stepTicks * 60000.0 / (kTicksPerQuarter * p_.tempo);
        const auto before = static_cast<std::int64_t>((p_.seekTargetMs - p_.positionMs) / stepMs) - 1;
        steps = std::min(steps, before);
    }
    return std::max<std::int64_t>(steps, 1);
}

bool Sequencer::musicDone() const {
    for (const auto& row : p_.cursors) {
        for (const VoiceCursor& c : row) {
            if (!c.finished) return false;
        }
    }
    // Tempo and meter changes after the last note are no music: they add no silence.
    return musicTicks() >= musicEnd_;
}

bool Sequencer::allFinished() const { return musicDone() && p_.sounding.empty(); }

void Sequencer::writeClick(std::int64_t at, const ClickWrite& write) {
    const int track = p_.exporting() ? metronomeTrack() : -1;
    scorecore::CMidiTrackStream* stream = p_.stream(track);
    platform::MidiOutDevice* out = p_.mode == kPlayerPlay ? p_.midiOut : nullptr;
    if (stream == nullptr && out == nullptr) return;
    int scratch = 0;
    int& delta = stream != nullptr ? p_.pending[static_cast<std::size_t>(track)] : scratch;
    writeAt(track, at, [&] { return write(out, stream, delta); });
}

void Sequencer::click(std::int64_t at) {
    // The count-in clicks whether or not the metronome plays through the piece.
    const bool countIn = at < p_.leadTicks + p_.musicStartTicks;
    writeClick(at, [&](platform::MidiOutDevice* out, scorecore::CMidiTrackStream* stream, int& delta) {
        return entry_.metronome.clickFreq(out, countIn, p_.meter.beats, p_.beat, &p_.clickVolume, &p_.clickPan, stream, delta,
                                          &p_.clickProgram);
    });
}

void Sequencer::endClick(std::int64_t at) {
    writeClick(at, [&](platform::MidiOutDevice* out, scorecore::CMidiTrackStream* stream, int& delta) {
        return entry_.metronome.clickOff(out, stream, delta);
    });
}

// Ends every note the loop started and the click.
void Sequencer::silence() {
    if (p_.mode == kPlayerPlay) {
        for (const SoundingNote& n : p_.sounding) {
            scorecore::scMidiSendShort(static_cast<std::uint8_t>(0x80 | n.channel), n.key, 0x40, p_.midiOut);
        }
        p_.sounding.clear();
    }
    if (p_.mode == kPlayerPlay || p_.exporting()) {
        const int track = p_.exporting() ? metronomeTrack() : -1;
        scorecore::CMidiTrackStream* stream = p_.stream(track);
        int scratch = 0;
        int& delta = stream != nullptr ? p_.pending[static_cast<std::size_t>(track)] : scratch;
        entry_.metronome.clickOff(p_.mode == kPlayerPlay ? p_.midiOut : nullptr, stream, delta);
    }
}

int Sequencer::run() {
    int result = 0;
    if (stopRequested(result)) return result;
    conductor_ = conductorList(entry_);
    userSettings_.resize(static_cast<std::size_t>(staffCount(entry_)));
    std::size_t staffRecords = 0;  // the staff's first play record, walked in order
    for (int s = 0; s < staffCount(entry_); staffRecords += static_cast<std::size_t>(entry_.voiceCounts[static_cast<std::size_t>(s)]), ++s) {
        auto& row = userSettings_[static_cast<std::size_t>(s)];
        const bool percussion = tracks_.isPercussion(s);
        for (int v = 0; v < entry_.voiceCounts[static_cast<std::size_t>(s)]; ++v) {
            const int voice = percussion ? 0 : v;
            const std::size_t index = staffRecords + static_cast<std::size_t>(voice);
            const VoicePlayRecord* record = index < entry_.voices.size() ? &entry_.voices[index] : nullptr;
            row.push_back(plyUserVoiceSettings(entry_, s, voice, record));
        }
    }
    source_ = &cnvEntryModel(entry_).sourceEvents;
    exactTempo_ = !p_.tempoFunction || p_.mode == kPlayerExport || p_.mode == kPlayerMeasure;
    changes_.clear();
    if (conductor_ != nullptr) {
        for (const CScoreEvent& e : *conductor_) {
            if (e.isKind(scorecore::kKindTempo)) changes_.push_back(e.start);
        }
    }
    if (p_.tempoFunction && exactTempo_) changes_.insert(changes_.end(), p_.tempoMarks.begin(), p_.tempoMarks.end());
    std::sort(changes_.begin(), changes_.end());
    changes_.erase(std::unique(changes_.begin(), changes_.end()), changes_.end());
    if (p_.exporting()) plyCountOutputTracks(entry_, &metronomeTrack_, nullptr, false);
    // The entry's tempo setting may change while it plays; its factor is
    // worked out again only when it did.
    std::tuple<std::int32_t, double, std::int32_t, std::uint8_t> setting{-2, -1.0, -2, 2};
    TempoSetting rule;
    const bool tempoStep = tempoStepReached(entry_);
    const auto tempoAt = [&](std::int64_t ticks) {
        if (p_.tempoFunction) return p_.tempoFunction(entry_, ticks);
        const std::tuple<std::int32_t, double, std::int32_t, std::uint8_t> now{
            std::atomic_ref(entry_.TempoRelative).load(std::memory_order_relaxed),
            std::atomic_ref(entry_.TempoTyped).load(std::memory_order_relaxed),
            std::atomic_ref(entry_.TempoAbsolute).load(std::memory_order_relaxed),
            std::atomic_ref(entry_.TempoIsRelative).load(std::memory_order_relaxed)};
        if (now != setting) {
            setting = now;
            rule = tempoSetting(tempoStep, std::get<0>(now), std::get<1>(now), std::get<2>(now), std::get<3>(now));
        }
        return applyTempo(rule, plyFileTempo(entry_, ticks));
    };
    // Milliseconds from one music tick to another, at `tempo` and from each
    // tempo change on at the tempo there; `next`: the first change after `from`.
    const auto msBetween = [&](std::int64_t from, std::int64_t to, double tempo, std::size_t next) {
        double ms = 0.0;
        for (; next < changes_.size() && changes_[next] < to; ++next) {
            ms += static_cast<double>(changes_[next] - from) * 60000.0 / (kTicksPerQuarter * tempo);
            from = changes_[next];
            tempo = tempoAt(from);
        }
        return ms + static_cast<double>(to - from) * 60000.0 / (kTicksPerQuarter * tempo);
    };
    // The music tick up to which the tempo changes were taken (-1 before
    // the first step), and the first change after it.
    std::int64_t tempoTaken = -1;
    std::size_t tempoNext = 0;
    double tempo = tempoAt(0);
    if (p_.positionMs == 0) {
        if (p_.mode == kPlayerSeek && p_.seekTargetMs <= 0) {
            p_.tempo = tempo;
            return 0;
        }
        start(tempo);
        if (p_.exporting()) plyWriteMetronomeSetup(entry_);
    }
    if (p_.mode == kPlayerPlay) restoreChannels();
    const platform::RealTimeClock& clock = p_.clock != nullptr ? *p_.clock : platform::RealTimeClock::steady();
    auto startTime = clock.now();
    const std::int64_t startMs = p_.positionMs;
    const int stepTicks = p_.mode == kPlayerPlay || p_.mode == kPlayerSeek ? kSeqStepLive : kSeqStepExact;
    std::int64_t shownTenths = -1;
    while (true) {
        if (stopRequested(result)) break;
        if (p_.mode == kPlayerPlay && plyEntryState(entry_) == kEntryPaused) {
            // Paused: silent until the state changes; the clock then goes on from here.
            silence();
            if (p_.midiOut != nullptr) p_.midiOut->reset();
            while (plyEntryState(entry_) == kEntryPaused) p_.wake->wait(std::chrono::milliseconds(50));
            startTime = clock.now() - std::chrono::milliseconds(p_.positionMs - startMs);
            continue;
        }
        // Meter changes of the conductor track; a new meter starts a bar.
        while (p_.nextMeter >= 0 &&
               (*conductor_)[static_cast<std::size_t>(p_.nextMeter)].start + p_.leadTicks <= p_.positionTicks) {
            const CScoreEvent& e = (*conductor_)[static_cast<std::size_t>(p_.nextMeter)];
            const std::int64_t at = e.start + p_.leadTicks;
            p_.currentMeter = p_.nextMeter;
            takeMeter(e);
            findNextMeter(p_.currentMeter + 1);
            p_.nextBeatAt = at;
            barStarts_ = true;
            if (p_.exporting()) {
                writeAt(0, at, [&] { return plyEmitTimeSignature(p_, 0, p_.meter.beats, p_.meter.unitIndex); });
            }
        }
        // Beats and bars; the boundary at the loop's start is the start position's beat.
        bool clicked = false;
        const bool clicks = metronomeOn() && !musicDone();
        while (p_.meter.ticksPerBeat > 0 && p_.positionTicks >= p_.nextBeatAt) {
            if (!clicks && !firstBeat_ && !barStarts_ && entry_.metronome.sounding == scorecore::kMetronomeSilent &&
                p_.beat >= 1 && p_.beat <= p_.meter.beats) {
                // Beats without a click pass in one go, all but the last: a
                // long note in one-tick beats (1/1024) passes 2^31 of them.
                const std::int64_t passed = (p_.positionTicks - p_.nextBeatAt) / p_.meter.ticksPerBeat;
                const std::int64_t beats = p_.beat - 1 + passed;
                p_.beat = static_cast<std::int32_t>(beats % p_.meter.beats) + 1;
                p_.bar = static_cast<std::int32_t>(std::min<std::int64_t>(p_.bar + beats / p_.meter.beats, kMaxBar));
                p_.nextBeatAt += passed * p_.meter.ticksPerBeat;
            }
            const std::int64_t at = p_.nextBeatAt;
            p_.nextBeatAt += p_.meter.ticksPerBeat;
            if (!firstBeat_) {
                if (barStarts_ || ++p_.beat > p_.meter.beats) {
                    p_.beat = 1;
                    if (p_.bar < kMaxBar) ++p_.bar;
                }
            }
            firstBeat_ = false;
            barStarts_ = false;
            if (clicks) {
                click(at);
                clicked = true;
            } else if (entry_.metronome.sounding != scorecore::kMetronomeSilent) {
                // The last count-in click lasts a beat like every other click.
                endClick(at);
            }
        }
        p_.tickInBeat = static_cast<std::int32_t>(p_.meter.ticksPerBeat - (p_.nextBeatAt - p_.positionTicks));
        // Tempo: each change at its own tick, several in one step too.
        const std::int64_t here = std::max<std::int64_t>(musicTicks(), 0);
        const auto takeTempo = [&](double now, std::int64_t at) {
            if (now == p_.tempo) return;
            p_.tempo = now;
            if (p_.mode == kPlayerPlay && p_.view != nullptr) p_.view->showTempo(now);
            if (p_.exporting()) writeAt(0, at, [&] { return plyEmitTempo(p_, 0, now); });
        };
        // The first step takes the tempo in force; later ones each change passed.
        if (tempoTaken < 0) tempoNext = firstChangeAfter(here);
        for (; tempoNext < changes_.size() && changes_[tempoNext] <= here; ++tempoNext) {
            if (exactTempo_) takeTempo(tempoAt(changes_[tempoNext]), changes_[tempoNext] + p_.leadTicks);
        }
        tempoTaken = here;
        // The tempo in force (a changed setting, a tempo curve, the first step).
        if (const double now = tempoAt(here); now != p_.tempo) {
            std::int64_t at = p_.positionTicks;
            if (const std::size_t i = firstChangeAfter(here); exactTempo_ && i > 0) at = changes_[i - 1] + p_.leadTicks;
            takeTempo(now, at);
        }
        if (p_.mode == kPlayerSeek) {
            // Ends at the step whose position lies nearest to the target,
            // before its events: they are the first the player then plays.
            const double next = kSeqStepLive * 60000.0 / (kTicksPerQuarter * p_.tempo) + p_.msCarry;
            if (p_.positionMs >= p_.seekTargetMs ||
                p_.seekTargetMs - p_.positionMs <= p_.positionMs + std::llround(next) - p_.seekTargetMs) {
                break;
            }
        }
        // The step's events.
        collectOffs();
        collectSource();
        for (int s = 0; s < static_cast<int>(p_.cursors.size()); ++s) {
            auto& row = p_.cursors[static_cast<std::size_t>(s)];
            for (int v = 0; v < static_cast<int>(row.size()); ++v) collectVoice(s, v, row[static_cast<std::size_t>(v)]);
        }
        emit();
        const bool done = allFinished();
        if (done && p_.mode == kPlayerMeasure) {
            // The playing time ends where the music ends, not at the step after it.
            const double over = msBetween(musicEnd_, musicTicks(),
                                          exactTempo_ ? tempoAt(std::max<std::int64_t>(musicEnd_, 0)) : p_.tempo,
                                          firstChangeAfter(musicEnd_));
            p_.positionMs = std::max<std::int64_t>(0, std::llround(static_cast<double>(p_.positionMs) + p_.msCarry - over));
        }
        // Where nothing sounds nor waits, a stretch without events passes in one go.
        const std::int64_t steps = done ? 1 : stepsToSkip(stepTicks);
        const std::int64_t ticks = steps * stepTicks;
        // The steps' milliseconds; the rounding's rest goes to the next step.
        const double exact = msBetween(musicTicks(), musicTicks() + ticks, p_.tempo, tempoNext) + p_.msCarry;
        const auto stepMs = static_cast<std::int64_t>(std::llround(exact));
        if (done) {
            if (p_.exporting()) flushSource();
            break;
        }
        p_.msCarry = exact - static_cast<double>(stepMs);
        p_.positionMs += stepMs;
        p_.publishedMs.store(p_.positionMs, std::memory_order_relaxed);
        if (p_.mode != kPlayerMeasure && p_.view != nullptr && (p_.positionMs / 100 != shownTenths || clicked)) {
            shownTenths = p_.positionMs / 100;
            p_.view->showPosition(static_cast<std::int32_t>(p_.positionMs), std::max(p_.bar, 0), p_.beat);
        }
        p_.positionTicks += ticks;
        if (p_.exporting()) {
            for (int& pending : p_.pending) pending = static_cast<int>(std::min<std::int64_t>(pending + ticks, INT32_MAX));
        }
        if (p_.mode == kPlayerPlay) {
            clock.sleepUntil(startTime + std::chrono::milliseconds(p_.positionMs - startMs));
        }
    }
    p_.publishedMs.store(p_.positionMs, std::memory_order_relaxed);
    if (p_.mode != kPlayerMeasure && p_.mode != kPlayerSeek) silence();
    if (p_.mode == kPlayerExport) {
        plyRequestStop(entry_, kEntryIdle);
        if (result == 0 && !p_.streams.empty()) {
            result = midiWriteSmf(entry_, {}, true, -1, kTicksPerQuarter);
        }
        plyFreeExportStreams(entry_);
    } else if (p_.mode == kPlayerMeasure) {
        entry_.durationMs = static_cast<std::int32_t>(std::min<std::int64_t>(p_.positionMs, INT32_MAX));
    } else if (p_.view != nullptr) {
        p_.view->showPosition(static_cast<std::int32_t>(p_.positionMs), std::max(p_.bar, 0), p_.beat);
    }
    return result;
}

}  // namespace

double plyFileTempo(const ProjectEntry& entry, std::int64_t ticks) {
    const auto* list = conductorList(entry);
    if (list == nullptr) return kDefaultTempo;
    const int i = tempoIndexAt(*list, ticks);
    return i >= 0 ? tempoOf((*list)[static_cast<std::size_t>(i)]) : kDefaultTempo;
}

double plyTempoRule(const ProjectEntry& entry, double base) {
    return applyTempo(
        tempoSetting(tempoStepReached(entry), entry.TempoRelative, entry.TempoTyped, entry.TempoAbsolute,
                     entry.TempoIsRelative),
        base);
}

double plyEffectiveTempo(const ProjectEntry& entry, std::int64_t ticks) {
    return plyTempoRule(entry, plyFileTempo(entry, ticks));
}

const TempoPoint* plyCurvePointAt(const ProjectEntry& entry, std::int64_t ticks) {
    const Project* project = entry.project;
    if (entry.kind != EntryKind::Midi || project == nullptr || (project->playFeatures & kPlayTempoCurve) == 0) return nullptr;
    const auto& points = entry.tempoCurve.points[TempoCurve::kRecordedList];
    const auto after = std::upper_bound(points.begin(), points.end(), ticks,
                                        [](std::int64_t t, const TempoPoint& p) { return t < p.position; });
    if (after == points.begin() || !((after - 1)->tempo > 0.0)) return nullptr;
    const TempoPoint& point = *(after - 1);
    if (project->currentStep == kStepTempoCurve && entry.tempoCurve.fileTempos) return &point;
    // A point at the tick of a file's change wins: the user set it there.
    const auto* list = conductorList(entry);
    const int change = list != nullptr ? tempoIndexAt(*list, ticks) : -1;
    if (change >= 0 && std::int64_t{(*list)[static_cast<std::size_t>(change)].start} > std::int64_t{point.position})
        return nullptr;
    return &point;
}

double plyCurvePointTempo(const TempoPoint& point) { return std::clamp(std::round(point.tempo), kMinTempo, kMaxTempo); }

double plyCurveTempoAt(const ProjectEntry& entry, std::int64_t ticks) {
    if (const TempoPoint* point = plyCurvePointAt(entry, ticks)) return plyCurvePointTempo(*point);
    return plyEffectiveTempo(entry, ticks);
}

double plyMidiMsAt(ProjectEntry& entry, std::int64_t ticks) {
    EntryPlayer& p = plyEntryPlayer(entry);
    const auto tempoAt = [&](std::int64_t t) {
        return p.tempoFunction ? p.tempoFunction(entry, t) : plyEffectiveTempo(entry, t);
    };
    std::vector<std::int64_t> changes;
    if (const auto* list = conductorList(entry)) {
        for (const CScoreEvent& e : *list) {
            if (e.isKind(scorecore::kKindTempo)) changes.push_back(e.start);
        }
    }
    for (const TempoPoint& point : entry.tempoCurve.points[TempoCurve::kRecordedList]) changes.push_back(point.position);
    std::sort(changes.begin(), changes.end());
    double ms = 0.0;
    std::int64_t from = 0;
    double tempo = tempoAt(0);
    for (const std::int64_t change : changes) {
        if (change <= from) continue;
        if (change >= ticks) break;
        ms += static_cast<double>(change - from) * 60000.0 / (kTicksPerQuarter * tempo);
        from = change;
        tempo = tempoAt(change);
    }
    return ms + static_cast<double>(std::max<std::int64_t>(ticks - from, 0)) * 60000.0 / (kTicksPerQuarter * tempo);
}

namespace {

// Exporting and measuring play the entry's tempo curve as live play does;
// without points the file's tempo with the entry's setting holds.
void takeTempoCurve(ProjectEntry& entry) {
    EntryPlayer& p = plyEntryPlayer(entry);
    p.tempoMarks.clear();
    p.tempoFunction = nullptr;
    const Project* project = entry.project;
    const auto& points = entry.tempoCurve.points[TempoCurve::kRecordedList];
    if (entry.kind != EntryKind::Midi || project == nullptr || (project->playFeatures & kPlayTempoCurve) == 0 ||
        points.empty()) {
        return;
    }
    for (const TempoPoint& point : points) p.tempoMarks.push_back(point.position);
    p.tempoFunction = [](ProjectEntry& e, std::int64_t ticks) { return plyCurveTempoAt(e, ticks); };
}

}  // namespace

int plySequencerLoop(ProjectEntry& entry) {
    try {
        return Sequencer(entry).run();
    } catch (const std::bad_alloc&) {
        return kMidiOutOfMemory;
    }
}

int plyMeasureMidiEntry(ProjectEntry& entry, std::int32_t* lengthMs) {
    if (entry.kind != EntryKind::Midi) return kTimeNotMeasurable;
    EntryPlayer& p = plyEntryPlayer(entry);
    const int mode = p.mode;
    const std::int64_t ticks = p.positionTicks;
    const std::int64_t ms = p.positionMs;
    const std::uint32_t options = p.options;
    const bool countIn = p.countIn;
    const bool clicks = p.clicks;
    p.mode = kPlayerMeasure;
    p.positionMs = 0;
    // Measured with the count-in and the tune-up that play and are written now.
    p.options = plyEntryOptions(entry);
    p.countIn = plyMetronomeWanted(entry);
    p.measuredLeadMs = 0;
    // The live player's tempo function comes back after the measure.
    auto function = std::move(p.tempoFunction);
    auto marks = std::move(p.tempoMarks);
    takeTempoCurve(entry);
    const int result = plySequencerLoop(entry);
    p.tempoFunction = std::move(function);
    p.tempoMarks = std::move(marks);
    if (result == 0 && entry.durationMs > 0) {
        const std::int32_t intro = plyIntroLengthMs(entry);
        entry.durationMs = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{entry.durationMs} + intro, INT32_MAX));
        p.measuredLeadMs += intro;
    }
    plyResetChannels(entry);
    plyResetVoiceCursors(entry);
    p.options = options;
    p.countIn = countIn;
    p.clicks = clicks;
    p.mode = mode;
    p.positionTicks = ticks;
    p.positionMs = ms;
    p.publishedMs.store(ms, std::memory_order_relaxed);
    if (lengthMs != nullptr) *lengthMs = entry.durationMs;
    return result;
}

std::int32_t plyEntryMusicMs(const ProjectEntry& entry) {
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    const std::int32_t lead = model != nullptr && entry.kind == EntryKind::Midi ? model->player.measuredLeadMs : 0;
    return std::max(entry.durationMs - std::max(lead, 0), 0);
}

int plyExportMidiEntry(ProjectEntry& entry, std::uint32_t options) {
    EntryPlayer& p = plyEntryPlayer(entry);
    plyResetChannels(entry);
    p.mode = kPlayerExport;
    p.options = options;
    takeTempoCurve(entry);
    // Without a project the options alone decide (count-in and clicks with the metronome).
    p.countIn = entry.project == nullptr || plyMetronomeWanted(entry);
    p.clicks = p.countIn;
    const int tracks = plyCountOutputTracks(entry, nullptr, nullptr, false);
    if (const int r = plyAllocExportStreams(entry, tracks); r != 0) return r;
    plyWriteConductorHeader(entry, plyLanguageText(entry, kStrSmfCopyright, "Converted by qvp3"));
    midiWriteTrackNames(entry);
    // Ports and SysEx (a GS reset) come before the programs they prepare.
    midiWriteSourceOpening(entry);
    plyPlayIntro(nullptr, entry, nullptr);
    plySendChannelSetup(entry);
    const int result = plySequencerLoop(entry);
    plyFreeExportStreams(entry);
    plyResetChannels(entry);
    plyResetVoiceCursors(entry);
    p.mode = 0;
    return result;
}

std::uint32_t plyEntryOptions(const ProjectEntry& entry) {
    if (entry.project == nullptr) return 0;
    const std::uint64_t features = entry.project->playFeatures;
    std::uint32_t options = 0;
    if ((features & kPlayVoiceMasks) != 0) options |= kSeqVoiceMuting;
    if ((features & kPlayTranspose) != 0) options |= kSeqTranspose;
    if ((features & kPlayChannels) != 0) options |= kSeqStaveChannel;
    if ((features & kPlayPercussionOnly) != 0) options |= kSeqPercussionOnly;
    if ((features & kPlayKeyMaps) != 0) options |= kSeqKeyMaps;
    if ((features & kPlayStaffVelocity) != 0) options |= kSeqVolume;
    if (plyMetronomeWanted(entry)) options |= kSeqMetronome;
    return options;
}

bool plyMetronomeWanted(const ProjectEntry& entry) {
    return entry.project != nullptr && (entry.project->playFeatures & (kPlayCountIn | kPlayMetronome)) != 0;
}

void plyApplyEntryOptions(ProjectEntry& entry) {
    EntryPlayer& p = plyEntryPlayer(entry);
    p.options = plyEntryOptions(entry);
    // The entry's own settings decide what sounds: its count-in bars, and its
    // use flag whether the clicks go on through the music.
    p.countIn = plyMetronomeWanted(entry);
    p.clicks = p.countIn;
}

void plyResetVoiceCursors(ProjectEntry& entry) {
    EntryPlayer& p = plyEntryPlayer(entry);
    for (auto& row : p.cursors) {
        for (VoiceCursor& c : row) c = VoiceCursor{};
    }
    p.sounding.clear();
    if (p.mode == kPlayerExport) std::fill(p.pending.begin(), p.pending.end(), 0);
}

void plyResetChannels(ProjectEntry& entry) {
    EntryPlayer& p = plyEntryPlayer(entry);
    p.channels.fill(ChannelState{});
    p.positionTicks = 0;
    p.positionMs = 0;
    p.publishedMs.store(0, std::memory_order_relaxed);
    p.msCarry = 0.0;
    p.leadTicks = 0;
    p.nextBeatAt = 0;
    p.bar = 1;
    p.beat = 1;
    p.tickInBeat = 0;
    p.currentMeter = -1;
    p.nextMeter = -1;
    p.meter.init(kTicksPerQuarter, 4, 2);
}

}  // namespace qvp3
