// Reading the events of a Standard MIDI File into an entry's play model.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qvp3_pipeline/midi_smf.h"
#include "platform/text.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/midi_read.h"
#include "qvp3_project/project.h"
#include "qvp3_project/string_ids.h"
#include "scorecore/midi_stream.h"

namespace qvp3 {
namespace {

using scorecore::CMidiInstr;
using scorecore::CScoreEvent;
using smf::SmfEvent;

constexpr std::uint8_t kNoVoice = 255;
constexpr double kMicrosecondsPerMinute = 60'000'000.0;
constexpr int kMaxBeatUnitIndex = 12;  // 4096th notes

// Names are "ANSI" text; files of newer programs hold UTF-8, which a
// Windows-1252 text with accents practically never forms.
std::string decodeName(std::span<const std::uint8_t> bytes) {
    std::string raw(bytes.begin(), bytes.end());
    if (const auto nul = raw.find('\0'); nul != std::string::npos) raw.resize(nul);
    return platform::isValidUtf8(raw) ? raw : platform::cp1252ToUtf8(raw);
}

// Meta and system-exclusive events that the converted file passes on as they
// stand: texts, copyright, instrument and device names, lyrics, markers, cue
// points, channel prefix, port, key signature, sequencer data, SysEx. Track
// names, tempo, meter and end of track the export writes itself.
bool isPassedOn(const SmfEvent& e) {
    if (e.status == 0xF0 || e.status == 0xF7) return true;
    if (e.status != 0xFF) return false;
    switch (e.metaType) {
        case 0x01: case 0x02: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09:
        case smf::kMetaChannelPrefix: case smf::kMetaPort: case 0x59: case 0x7F:
            return true;
        default:
            return false;
    }
}

// Events that say where a track's channels go belong to its voices; the
// others of a one-track file to the conductor, whose track it also is.
bool belongsToVoices(const SmfEvent& e) {
    return e.status == 0xFF && (e.metaType == smf::kMetaChannelPrefix || e.metaType == smf::kMetaPort ||
                                e.metaType == 0x04 || e.metaType == 0x09);
}

CScoreEvent conductorEvent(std::uint32_t kind, std::int32_t start) {
    CScoreEvent e;
    e.kind = kind;
    e.start = start;
    e.headCount = 1;
    return e;
}

constexpr std::uint32_t kNoNote = std::numeric_limits<std::uint32_t>::max();

// The sounding notes of one key and channel, earliest first, so that a
// note-off takes its note without walking the others (a file may hold
// thousands of overlapping notes of one key). One table of them serves the
// tracks of a file one after the other: each track leaves it empty.
struct OpenChain {
    std::uint32_t first = kNoNote;
    std::uint32_t last = kNoNote;
};
using OpenChains = std::vector<OpenChain>;  // per channel x 128 + key

// A note that the file never ends: its voice list's place, settled once
// every track is read.
struct UnendedNote {
    int track;
    int voice;
    std::size_t index;
};
// A note without an end sounds to the file's last event, but not longer than
// this: a few bytes may put that event weeks later (2 minutes at 120).
constexpr std::int32_t kUnendedNoteMaxTicks = 480 * 240;

// A program, controller, bend or pressure of the conductor track: it goes to
// the voices of its channel on its port once every track is read.
struct ConductorMessage {
    std::int32_t time;
    int output;  // port x 16 + channel
    std::uint32_t midi;
};

// One track chunk into the model: its notes into the voices of its stave
// (one voice per channel, in order of first use), its tempo and time
// signatures into the conductor events, its name into the entry.
class TrackLoader {
public:
    TrackLoader(ProjectEntry& entry, const smf::SmfHeader& header, int track, std::vector<CScoreEvent>& conductor,
                std::vector<ConductorMessage>& messages, OpenChains& chains, std::vector<UnendedNote>& unended)
        : entry_(entry), header_(header), track_(track), conductor_(conductor), messages_(messages), chains_(chains),
          unended_(unended) {
        voiceOfChannel_.fill(kNoVoice);
    }

    int load(std::span<const std::uint8_t> chunk);
    // The time of the track's last event.
    std::int32_t endTime() const { return time_; }
    // The stave's instrument records, once the track is loaded.
    std::vector<CMidiInstr> instruments() const;
    int voiceCount() const { return static_cast<int>(voices_.size()); }
    // Where a voice's messages go: its port x 16 + its channel.
    int outputOf(int voice) const {
        const auto v = static_cast<std::size_t>(voice);
        return voicePorts_[v] * 16 + (voices_[v].SrcChannel & 0x0F);
    }

private:
    // A sounding note: its event, its chain, and the next sounding note of
    // the chain (of an ended note's record: the next free record).
    struct OpenNote {
        int voice;
        std::size_t index;
        std::uint32_t next;
        std::uint16_t chain;
        bool sounding;
    };

    int onChannelEvent(const SmfEvent& e);
    void onMetaEvent(const SmfEvent& e);
    void keepSourceEvent(const SmfEvent& e);
    void keepDrumKit(const SmfEvent& e);
    int noteOn(const SmfEvent& e);
    void noteOff(const SmfEvent& e);
    int voiceOf(int channel);
    static std::size_t chainOf(const SmfEvent& e) {
        return static_cast<std::size_t>(e.channel()) * 128 + (e.data1 & 0x7F);
    }
    std::vector<CScoreEvent>& notes(int voice) { return *cnvEntryModel(entry_).list(track_, voice); }
    std::vector<CMidiInstr> percussionRecords() const;

    ProjectEntry& entry_;
    const smf::SmfHeader& header_;
    const int track_;
    std::vector<CScoreEvent>& conductor_;
    std::vector<ConductorMessage>& messages_;
    std::int32_t time_ = 0;
    bool named_ = false;
    bool drumKitKept_ = false;
    std::array<std::uint8_t, 16> voiceOfChannel_{};
    std::vector<CMidiInstr> voices_;
    // The port events of the track by time: a voice plays on the port in
    // force at its first event, a port event of that very tick counting
    // wherever in the tick it stands (the converted track writes it first).
    std::uint8_t portAt(std::int32_t time) const;
    void settlePorts(std::size_t firstMessage);
    std::vector<std::pair<std::int32_t, std::uint8_t>> ports_;
    std::vector<std::uint8_t> voicePorts_;   // per voice: the port at its first event
    std::vector<std::int32_t> voiceStarts_;  // per voice: the time of its first event
    OpenChains& chains_;
    std::vector<UnendedNote>& unended_;
    std::vector<OpenNote> open_;  // records of sounding notes; an ended note's record is used again
    std::uint32_t freeNote_ = kNoNote;
    std::array<bool, 128> percussionKeys_{};
};

std::uint8_t TrackLoader::portAt(std::int32_t time) const {
    const auto it = std::upper_bound(ports_.begin(), ports_.end(), time,
                                     [](std::int32_t t, const auto& p) { return t < p.first; });
    return it == ports_.begin() ? std::uint8_t{0} : std::prev(it)->second;
}

void TrackLoader::settlePorts(std::size_t firstMessage) {
    for (std::size_t v = 0; v < voicePorts_.size(); ++v) voicePorts_[v] = portAt(voiceStarts_[v]);
    for (std::size_t i = firstMessage; i < messages_.size(); ++i) {
        ConductorMessage& m = messages_[i];
        m.output = portAt(m.time) * 16 + (m.output & 0x0F);
    }
}

int TrackLoader::load(std::span<const std::uint8_t> chunk) {
    smf::SmfTrackCursor cursor(chunk);
    SmfEvent e;
    int result = 0;
    const std::size_t firstMessage = messages_.size();
    while ((result = cursor.next(e)) > 0) {
        const std::int64_t time = time_ + header_.modelTicks(e.delta);
        if (time > std::numeric_limits<std::int32_t>::max()) return kMidiNotMidiFile;
        time_ = static_cast<std::int32_t>(time);
        if (e.isChannel()) {
            keepDrumKit(e);
            if (const int r = onChannelEvent(e); r != 0) return r;
        } else {
            if (e.status == 0xFF) onMetaEvent(e);
            keepSourceEvent(e);
        }
    }
    if (result < 0) return result;
    settlePorts(firstMessage);
    // A note that is never ended waits for the file's end (settleUnendedNotes).
    for (const OpenNote& note : open_) {
        if (!note.sounding) continue;
        unended_.push_back({track_, note.voice, note.index});
        chains_[note.chain] = OpenChain{};
    }
    open_.clear();
    freeNote_ = kNoNote;
    return 0;
}

void TrackLoader::keepSourceEvent(const SmfEvent& e) {
    if (!isPassedOn(e)) return;
    SourceMidiEvent kept;
    kept.start = time_;
    kept.bytes.push_back(e.status);
    if (e.status == 0xFF) kept.bytes.push_back(e.metaType);
    std::array<std::uint8_t, 4> length{};
    const int n = scorecore::scMidiPutVarLen(length, static_cast<std::int64_t>(e.data.size()));
    kept.bytes.insert(kept.bytes.end(), length.begin(), length.begin() + n);
    kept.bytes.insert(kept.bytes.end(), e.data.begin(), e.data.end());
    const int owner = header_.isOneTrack() && !belongsToVoices(e) ? 0 : track_;
    cnvEntryModel(entry_).sourceEvents[static_cast<std::size_t>(owner)].push_back(std::move(kept));
}

// The drum channel's first program chooses the kit; the channels' set-up
// gives percussion staves no program, so it travels with the track's events.
void TrackLoader::keepDrumKit(const SmfEvent& e) {
    if (track_ == 0 || drumKitKept_ || e.command() != 0xC0 || e.channel() != smf::kPercussionChannel) return;
    drumKitKept_ = true;
    cnvEntryModel(entry_).sourceEvents[static_cast<std::size_t>(track_)].push_back({time_, {e.status, e.data1}});
}

int TrackLoader::onChannelEvent(const SmfEvent& e) {
    const std::uint32_t packed = std::uint32_t{e.status} | std::uint32_t{e.data1} << 8 | std::uint32_t{e.data2} << 16;
    if (track_ == 0) {
        // A conductor track has no stave whose voices could take its notes;
        // its sounds and levels are for the channels the other tracks play.
        // Its port is settled once the track is read.
        if (!e.isNoteOn() && !e.isNoteOff()) messages_.push_back({time_, e.channel(), packed});
        return 0;
    }
    if (e.isNoteOn()) return noteOn(e);
    if (e.isNoteOff()) {
        noteOff(e);
        return 0;
    }
    const int voice = voiceOf(e.channel());
    // Programs, controllers, pitch bend and pressure stay with the voice, so
    // that the converted file keeps its sounds, its pedal and its bends; what
    // of them opens the voice is settled once every track is read.
    CScoreEvent message;
    message.start = time_;
    message.headCount = 1;
    message.midi[0] = packed;
    if (cnvEntryAppendEvent(entry_, track_, voice, message) != 0) return kMidiOutOfMemory;
    return 0;
}

int TrackLoader::noteOn(const SmfEvent& e) {
    const int voice = voiceOf(e.channel());
    CScoreEvent note;
    note.kind = scorecore::kKindNote;
    note.start = time_;
    note.headCount = 1;
    note.midi[0] = static_cast<std::uint32_t>(0x90 | e.channel()) | std::uint32_t{e.data1} << 8 |
                   std::uint32_t{e.data2} << 16;
    if (cnvEntryAppendEvent(entry_, track_, voice, note) != 0) return kMidiOutOfMemory;
    std::int32_t& first = cnvEntryModel(entry_).firstNoteTicks;
    first = std::min(first, time_);
    std::uint32_t at = freeNote_;
    if (at != kNoNote) {
        freeNote_ = open_[at].next;
    } else {
        at = static_cast<std::uint32_t>(open_.size());
        open_.emplace_back();
    }
    const std::size_t chainAt = chainOf(e);
    open_[at] = {voice, notes(voice).size() - 1, kNoNote, static_cast<std::uint16_t>(chainAt), true};
    OpenChain& chain = chains_[chainAt];
    if (chain.last == kNoNote) {
        chain.first = at;
    } else {
        open_[chain.last].next = at;
    }
    chain.last = at;
    if (e.channel() == smf::kPercussionChannel) percussionKeys_[e.data1] = true;
    return 0;
}

// Ends the earliest sounding note of the key on the channel; an unmatched
// note-off is dropped.
void TrackLoader::noteOff(const SmfEvent& e) {
    voiceOf(e.channel());
    OpenChain& chain = chains_[chainOf(e)];
    const std::uint32_t at = chain.first;
    if (at == kNoNote) return;
    OpenNote& note = open_[at];
    CScoreEvent& event = notes(note.voice)[note.index];
    event.duration = time_ - event.start;
    chain.first = note.next;
    if (chain.first == kNoNote) chain.last = kNoNote;
    note.sounding = false;
    note.next = freeNote_;
    freeNote_ = at;
}

int TrackLoader::voiceOf(int channel) {
    std::uint8_t& voice = voiceOfChannel_[static_cast<std::size_t>(channel)];
    if (voice != kNoVoice) return voice;
    CMidiInstr record;
    record.Channel = record.SrcChannel = static_cast<std::uint8_t>(channel);
    record.PercNote = channel == smf::kPercussionChannel ? 0 : CMidiInstr::kUnset;
    voices_.push_back(record);
    voicePorts_.push_back(0);
    voiceStarts_.push_back(time_);
    voice = static_cast<std::uint8_t>(voices_.size() - 1);
    cnvEntryModel(entry_).list(track_, voice);  // every voice has its list, even without notes
    return voice;
}

void TrackLoader::onMetaEvent(const SmfEvent& e) {
    if (e.isMeta(smf::kMetaTrackName) && !named_) {
        named_ = true;
        entry_.trackNames[static_cast<std::size_t>(track_)] = decodeName(e.data);
    } else if (e.isMeta(smf::kMetaPort) && !e.data.empty()) {
        ports_.emplace_back(time_, e.data[0]);
    } else if (e.isMeta(smf::kMetaTempo) && e.data.size() >= 3) {
        const std::uint32_t perQuarter = std::uint32_t{e.data[0]} << 16 | std::uint32_t{e.data[1]} << 8 | e.data[2];
        if (perQuarter == 0) return;  // no tempo at all
        CScoreEvent tempo = conductorEvent(scorecore::kKindTempo, time_);
        tempo.midi[0] = static_cast<std::uint32_t>(std::lround(kMicrosecondsPerMinute / perQuarter));
        tempo.midi[1] = perQuarter;  // exact, for the sequencer and the export
        conductor_.push_back(std::move(tempo));
    } else if (e.isMeta(smf::kMetaTimeSignature) && e.data.size() >= 2) {
        if (e.data[0] == 0 || e.data[1] > kMaxBeatUnitIndex) return;
        CScoreEvent meter = conductorEvent(scorecore::kKindTimeSig, time_);
        meter.meterBeats = e.data[0];
        meter.meterUnit = e.data[1];
        conductor_.push_back(std::move(meter));
    }
}

std::vector<CMidiInstr> TrackLoader::instruments() const {
    if (voices_.empty()) return {CMidiInstr{}};  // a stave without voices keeps one default record
    if (voices_.size() == 1 && voices_[0].Channel == smf::kPercussionChannel) {
        std::vector<CMidiInstr> keys = percussionRecords();
        if (!keys.empty()) return keys;
    }
    return voices_;
}

// A drum stave: one record per key played, in rising key order.
std::vector<CMidiInstr> TrackLoader::percussionRecords() const {
    std::vector<CMidiInstr> records;
    for (int key = 0; key < 128; ++key) {
        if (!percussionKeys_[static_cast<std::size_t>(key)]) continue;
        CMidiInstr record = voices_[0];
        record.PercNote = static_cast<std::uint8_t>(key);
        record.InstrumentId = cnvPercussionKeyName(key);
        records.push_back(std::move(record));
    }
    return records;
}

void resetEntryShape(ProjectEntry& entry, const smf::SmfHeader& header) {
    entry.model.reset();
    PipelineEntryModel& model = cnvEntryModel(entry);
    entry.trackCount = header.entryTrackCount();
    entry.staveCount = entry.trackCount - 1;
    const auto staves = static_cast<std::size_t>(entry.staveCount);
    entry.voiceCounts.assign(staves, 0);
    entry.instruments.assign(staves, {CMidiInstr{}});
    entry.trackNames.assign(static_cast<std::size_t>(entry.trackCount), std::string());
    model.events.resize(static_cast<std::size_t>(entry.trackCount));
    model.sourceEvents.assign(static_cast<std::size_t>(entry.trackCount), {});
    model.list(0, 0);
}

// Sequencers often write the tempo (and the meter) into every track: of the
// tempos, or the time signatures, at one time the last one read holds, so
// that the conductor has one of each a time.
bool superseded(const std::vector<CScoreEvent>& sorted, std::size_t at) {
    const std::uint32_t kind = sorted[at].kind & (scorecore::kKindTempo | scorecore::kKindTimeSig);
    if (kind == 0) return false;
    for (std::size_t i = at + 1; i < sorted.size() && sorted[i].start == sorted[at].start; ++i) {
        if (sorted[i].isKind(kind)) return true;
    }
    return false;
}

// --- what opens each voice ----------------------------------------------------

// The messages that set up a channel's sound.
enum Setting { kProgram, kBankMsb, kBankLsb, kVolume, kPanorama, kSettingCount };

int settingOf(const CScoreEvent& e) {
    if (e.kind != 0) return -1;
    const std::uint32_t command = e.midi[0] & 0xF0;
    if (command == 0xC0) return kProgram;
    if (command != 0xB0) return -1;
    switch (e.midi[0] >> 8 & 0x7F) {
        case 0: return kBankMsb;
        case 32: return kBankLsb;
        case 7: return kVolume;
        case 10: return kPanorama;
        default: return -1;
    }
}

std::uint8_t settingValue(const CScoreEvent& e, int setting) {
    return static_cast<std::uint8_t>(e.midi[0] >> (setting == kProgram ? 8 : 16) & 0x7F);
}

CScoreEvent channelMessage(std::int32_t start, std::uint32_t status, std::uint32_t data1, std::uint32_t data2) {
    CScoreEvent e;
    e.start = start;
    e.headCount = 1;
    e.midi[0] = status | data1 << 8 | data2 << 16;
    return e;
}

// One setting message of the file, where it stands.
struct Mark {
    std::int32_t time;
    int stave, voice;
    std::uint8_t value;
};

// One output's settings of one kind over all tracks, in time order (one
// time: in the order of the tracks). An output is a channel of a port: the
// same channel number on another port is another instrument.
using ChannelMarks = std::array<std::vector<Mark>, kSettingCount>;

// The last mark at or before `time`.
const Mark* lastMark(const std::vector<Mark>& marks, std::int32_t time) {
    const auto it = std::upper_bound(marks.begin(), marks.end(), time,
                                     [](std::int32_t t, const Mark& m) { return t < m.time; });
    return it == marks.begin() ? nullptr : &*(it - 1);
}

// A voice's first program, volume and panorama. Its own first message of a
// kind goes before the music when no note of its channel comes before it
// (a program takes the bank selected before it along); otherwise it stays at
// its time, and the voice starts with what its channel has at its first note:
// a value another track set is repeated there, on the voice's own track.
// `marks` are those of the voice's channel on its port. Returns the voice's program.
std::uint8_t settleVoice(std::vector<CScoreEvent>& list, int stave, int voice, int channel, std::int32_t channelFirstNote,
                         const ChannelMarks& marks, VoiceOpening& opening) {
    static constexpr std::array<std::uint8_t, kSettingCount> kDefault{0, 0, 0, 100, 64};
    std::size_t firstNote = list.size();
    std::array<std::size_t, kSettingCount> first;
    first.fill(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].isKind(scorecore::kKindNote)) {
            firstNote = std::min(firstNote, i);
            continue;
        }
        const int setting = settingOf(list[i]);
        if (setting >= 0 && first[static_cast<std::size_t>(setting)] == list.size()) first[static_cast<std::size_t>(setting)] = i;
    }
    std::vector<bool> removed(list.size(), false);
    std::vector<CScoreEvent> inserted;
    std::array<std::uint8_t, kSettingCount> value = kDefault;
    std::array<bool, kSettingCount> atStart{};
    for (const int setting : {kProgram, kVolume, kPanorama}) {
        const std::size_t own = first[static_cast<std::size_t>(setting)];
        auto& v = value[static_cast<std::size_t>(setting)];
        bool& start = atStart[static_cast<std::size_t>(setting)];
        // A message after the voice's first note, even at its tick, is for the
        // notes after it.
        if (own < firstNote && list[own].start <= channelFirstNote) {
            v = settingValue(list[own], setting);
            start = true;
            removed[own] = true;
            if (setting == kProgram) {
                opening.programOwn = true;
                for (std::size_t i = 0; i < own; ++i) {
                    const int bank = settingOf(list[i]);
                    if (bank != kBankMsb && bank != kBankLsb) continue;
                    (bank == kBankMsb ? opening.bankMsb : opening.bankLsb) = settingValue(list[i], bank);
                    removed[i] = true;
                }
            }
            continue;
        }
        if (firstNote == list.size()) {
            // A voice without notes sets up nothing before the music: it would
            // only change the sound of another track's notes.
            if (own < list.size()) v = settingValue(list[own], setting);
            continue;
        }
        const std::int32_t at = list[firstNote].start;
        // What the channel has when the note starts: set before its tick, or at
        // its tick unless the voice's own message of that tick follows the note.
        const std::int32_t upTo = own < list.size() && own > firstNote && list[own].start == at ? at - 1 : at;
        const Mark* mark = lastMark(marks[static_cast<std::size_t>(setting)], upTo);
        if (mark == nullptr) {
            start = true;  // nothing set before: the channel's default
            if (setting == kProgram) opening.programDefault = true;
            continue;
        }
        v = mark->value;
        if (mark->stave == stave && mark->voice == voice) continue;  // its own message stands before the note
        const auto status = static_cast<std::uint32_t>(setting == kProgram ? 0xC0 : 0xB0) | static_cast<std::uint32_t>(channel);
        if (setting == kProgram) {
            for (const int bank : {kBankMsb, kBankLsb}) {
                const Mark* b = lastMark(marks[static_cast<std::size_t>(bank)], upTo);
                if (b != nullptr) inserted.push_back(channelMessage(at, (status & 0x0F) | 0xB0, bank == kBankMsb ? 0 : 32, b->value));
            }
            inserted.push_back(channelMessage(at, status, v, 0));
        } else {
            inserted.push_back(channelMessage(at, status, setting == kVolume ? 7 : 10, v));
        }
    }
    opening.programAtStart = atStart[kProgram];
    opening.volume = value[kVolume];
    opening.volumeAtStart = atStart[kVolume];
    opening.panorama = value[kPanorama];
    opening.panoramaAtStart = atStart[kPanorama];
    if (inserted.empty()) {
        // What went before the music stays in the list as an empty message:
        // cheaper than moving every later event of a long voice.
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!removed[i]) continue;
            list[i].headCount = 0;
            list[i].midi[0] = 0;
        }
    } else {
        std::vector<CScoreEvent> settled;
        settled.reserve(list.size() + inserted.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i == firstNote) settled.insert(settled.end(), inserted.begin(), inserted.end());
            if (!removed[i]) settled.push_back(std::move(list[i]));
        }
        list = std::move(settled);
    }
    return value[kProgram];
}

// The conductor track's channel messages into the voices of their channel
// and port, as if each voice's track held them at their ticks (before the
// track's own events of that tick: the conductor is read first). What of
// them opens a voice is then settled as for the voice's own messages.
void shareConductorMessages(ProjectEntry& entry, const std::vector<std::vector<int>>& outputs,
                            const std::vector<ConductorMessage>& messages) {
    if (messages.empty()) return;
    PipelineEntryModel& model = cnvEntryModel(entry);
    for (std::size_t s = 0; s < outputs.size(); ++s) {
        for (std::size_t v = 0; v < outputs[s].size(); ++v) {
            const int output = outputs[s][v];
            std::vector<CScoreEvent>& list = *model.list(static_cast<int>(s) + 1, static_cast<int>(v));
            std::vector<CScoreEvent> merged;
            std::size_t next = 0;
            std::optional<SourceMidiEvent> kit;
            for (const ConductorMessage& m : messages) {
                if (m.output != output) continue;
                if (merged.empty()) merged.reserve(list.size() + 8);
                while (next < list.size() && list[next].start < m.time) merged.push_back(std::move(list[next++]));
                merged.push_back(channelMessage(m.time, m.midi & 0xFF, m.midi >> 8 & 0x7F, m.midi >> 16 & 0x7F));
                if (!kit && (m.midi & 0xFF) == 0xC0 + smf::kPercussionChannel) {
                    kit = SourceMidiEvent{m.time, {static_cast<std::uint8_t>(m.midi & 0xFF), static_cast<std::uint8_t>(m.midi >> 8 & 0x7F)}};
                }
            }
            if (merged.empty()) continue;
            // The drum channel's kit travels with the track's kept events
            // (TrackLoader::keepDrumKit): the conductor's, unless the track
            // chose one by its time. It follows the track's other kept events
            // of its tick: a port event there is the port it plays on.
            if (kit) {
                auto& kept = model.sourceEvents[s + 1];
                const auto own = std::find_if(kept.begin(), kept.end(), [](const SourceMidiEvent& k) {
                    return k.bytes.size() == 2 && k.bytes[0] == 0xC0 + smf::kPercussionChannel;
                });
                if (own == kept.end() || own->start > kit->start) {
                    const auto at = std::upper_bound(kept.begin(), kept.end(), kit->start,
                                                     [](std::int32_t t, const SourceMidiEvent& k) { return t < k.start; });
                    kept.insert(at, std::move(*kit));
                }
            }
            while (next < list.size()) merged.push_back(std::move(list[next++]));
            list = std::move(merged);
        }
    }
}

// `outputs` per stave and voice: port x 16 + channel (TrackLoader::outputOf).
void settleOpenings(ProjectEntry& entry, const std::vector<std::vector<int>>& outputs) {
    PipelineEntryModel& model = cnvEntryModel(entry);
    constexpr std::int32_t kNever = std::numeric_limits<std::int32_t>::max();
    int outputCount = 16;
    for (const auto& voices : outputs) {
        for (const int output : voices) outputCount = std::max(outputCount, output + 1);
    }
    std::vector<std::int32_t> firstNote(static_cast<std::size_t>(outputCount), kNever);
    std::vector<ChannelMarks> marks(static_cast<std::size_t>(outputCount));
    for (std::size_t s = 0; s < outputs.size(); ++s) {
        for (std::size_t v = 0; v < outputs[s].size(); ++v) {
            const auto output = static_cast<std::size_t>(outputs[s][v]);
            for (const CScoreEvent& e : *model.list(static_cast<int>(s) + 1, static_cast<int>(v))) {
                if (e.isKind(scorecore::kKindNote)) {
                    firstNote[output] = std::min(firstNote[output], e.start);
                } else if (const int setting = settingOf(e); setting >= 0) {
                    marks[output][static_cast<std::size_t>(setting)].push_back(
                        {e.start, static_cast<int>(s), static_cast<int>(v), settingValue(e, setting)});
                }
            }
        }
    }
    for (auto& kinds : marks) {
        for (auto& list : kinds) {
            std::stable_sort(list.begin(), list.end(), [](const Mark& a, const Mark& b) { return a.time < b.time; });
        }
    }
    model.openings.assign(outputs.size(), {});
    for (std::size_t s = 0; s < outputs.size(); ++s) {
        model.openings[s].assign(outputs[s].size(), VoiceOpening{});
        auto& records = entry.instruments[s];
        for (std::size_t v = 0; v < outputs[s].size(); ++v) {
            const auto output = static_cast<std::size_t>(outputs[s][v]);
            const std::uint8_t program =
                settleVoice(*model.list(static_cast<int>(s) + 1, static_cast<int>(v)), static_cast<int>(s),
                            static_cast<int>(v), static_cast<int>(output & 0x0F), firstNote[output], marks[output],
                            model.openings[s][v]);
            // A drum stave's key records all share its one voice.
            if (!records.empty() && records.front().hasPercNote()) {
                for (CMidiInstr& record : records) record.SrcProgPercId = program;
            } else if (v < records.size()) {
                records[v].SrcProgPercId = program;
            }
        }
    }
}

// The file's name, then the name of every named track, one a line.
std::string infoText(const ProjectEntry& entry) {
    std::string text = entry.Filename.filename().string();
    for (const std::string& name : entry.trackNames) {
        if (!name.empty()) text += "\n" + name;
    }
    return text;
}

// The status bar while the tracks are read: the progress over the tracks
// and a counter in its second part. Both are reset when reading ends, also
// by a failure, and the bar gets its range back for whoever showed it (the
// files being added, say). The shell reaches the window on its own thread.
class TrackProgress {
public:
    explicit TrackProgress(ProjectEntry& entry) : shell_(entry.project != nullptr ? &entry.project->shell() : nullptr) {
        if (shell_ == nullptr) return;
        pattern_ = shell_->languageString(kStrReadingMidiTrack);
        if (pattern_.empty()) pattern_ = "Track %d of %d";
    }
    ~TrackProgress() {
        if (shell_ == nullptr || !shown_) return;
        shell_->appSetStatusProgress(0, rangeBefore_);
        shell_->setStatusText(1, {});
    }
    TrackProgress(const TrackProgress&) = delete;
    TrackProgress& operator=(const TrackProgress&) = delete;

    void track(int index, int count) {
        if (shell_ == nullptr) return;
        std::string text = pattern_;
        for (const int number : {index + 1, count}) {
            if (const std::size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(number));
        }
        if (!shown_) rangeBefore_ = shell_->appSetStatusProgress(0, count);
        shown_ = true;
        shell_->setStatusText(1, text);
        shell_->appSetStatusProgress(index + 1, count);
    }

private:
    ShellServices* shell_;
    std::string pattern_;
    bool shown_ = false;
    int rangeBefore_ = 0;
};

void settleUnendedNotes(ProjectEntry& entry, const std::vector<UnendedNote>& unended, std::int32_t fileEnd) {
    PipelineEntryModel& model = cnvEntryModel(entry);
    for (const UnendedNote& note : unended) {
        CScoreEvent& event = (*model.list(note.track, note.voice))[note.index];
        const std::int64_t end = std::min<std::int64_t>(fileEnd, std::int64_t{event.start} + kUnendedNoteMaxTicks);
        event.duration = static_cast<std::int32_t>(std::max<std::int64_t>(end - event.start, 0));
    }
}

int loadTracks(ProjectEntry& entry) {
    TrackProgress progress(entry);
    smf::SmfFile file;
    if (const int r = file.open(entry.Filename); r != 0) return r;
    const smf::SmfHeader& header = file.header();
    resetEntryShape(entry, header);
    std::vector<CScoreEvent> conductor;
    std::vector<ConductorMessage> messages;
    std::vector<std::vector<int>> outputs(static_cast<std::size_t>(entry.staveCount));  // per stave and voice
    std::vector<std::uint8_t> chunk;
    OpenChains chains(16 * 128);
    std::vector<UnendedNote> unended;
    std::int32_t fileEnd = 0;
    for (int t = 0; t < header.trackCount; ++t) {
        progress.track(t, header.trackCount);
        if (const int r = file.readTrack(chunk); r != 0) return r;
        const int track = header.entryTrack(t);
        TrackLoader loader(entry, header, track, conductor, messages, chains, unended);
        if (const int r = loader.load(chunk); r != 0) return r;
        fileEnd = std::max(fileEnd, loader.endTime());
        if (track == 0) continue;
        const auto stave = static_cast<std::size_t>(track - 1);
        entry.voiceCounts[stave] = static_cast<std::uint8_t>(loader.voiceCount());
        entry.instruments[stave] = loader.instruments();
        outputs[stave].clear();
        for (int v = 0; v < loader.voiceCount(); ++v) outputs[stave].push_back(loader.outputOf(v));
    }
    settleUnendedNotes(entry, unended, fileEnd);
    shareConductorMessages(entry, outputs, messages);
    settleOpenings(entry, outputs);
    // Conductor events of several tracks, in time order; those of one time
    // keep the order of their tracks.
    std::stable_sort(conductor.begin(), conductor.end(),
                     [](const CScoreEvent& a, const CScoreEvent& b) { return a.start < b.start; });
    for (std::size_t i = 0; i < conductor.size(); ++i) {
        if (superseded(conductor, i)) continue;
        if (cnvEntryAppendEvent(entry, 0, 0, conductor[i]) != 0) return kMidiOutOfMemory;
    }
    cnvEntryModel(entry).infoText = infoText(entry);
    return 0;
}

}  // namespace

int LoadMidiIntoModel(ProjectEntry& entry) {
    try {
        return loadTracks(entry);
    } catch (const std::bad_alloc&) {
        return kMidiOutOfMemory;
    } catch (const std::length_error&) {
        return kMidiOutOfMemory;
    }
}

}  // namespace qvp3
