// The tune-up before a MIDI entry, live and in the export.
#include "qvp3_pipeline/intro_player.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>
#include <optional>
#include <vector>

#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/project.h"

namespace qvp3 {
namespace {

using scorecore::CScoreEvent;

// Every tune-up note-on uses this velocity; each note-off is a note-on with velocity 0.
constexpr std::uint8_t kTuneUpVelocity = 100;
// The export writes the tune-up at 60 beats per minute: a quarter of 480 ticks lasts a second.
constexpr double kExportTempo = 60.0;
// Ticks are ms × 480 / 1000, so a 250 ms step becomes 120 ticks.
constexpr int kTicksPerSecond = 480;

// Plays one entry's tune-up, either live through a MIDI out device timed by the player's clock, or
// as events written into the player's tracks when it exports. lengthMs and run build the same note
// groups.
class IntroPlayer {
public:
    IntroPlayer(ProjectEntry& entry, platform::MidiOutDevice* out, platform::Event* stop)
        : entry_(entry), p_(plyEntryPlayer(entry)), t_(entry.tuneUp), out_(out), stop_(stop) {}

    bool run();
    // The milliseconds the tune-up takes in the export (and live, before its
    // pause): 0 when none is played.
    std::int64_t lengthMs();

private:
    // One note-on: its channel, its key, and the output track the export writes it to.
    struct Note {
        std::uint8_t channel, key;
        int track;
    };

    // Whether a tune-up sounds before the music in the player's mode.
    bool wanted() const;
    // The note groups, in the order they sound; none when the notes cannot be built.
    std::optional<std::vector<std::vector<Note>>> buildGroups();

    void setUp(int track, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void setUpVoices();
    void setUpPercussionKeys(int staff, std::uint8_t pan);
    bool buildNotes();
    std::vector<Note> groupNotes(const CScoreEvent& e) const;
    void send(const std::vector<Note>& notes, bool on);
    // Waits ms live (false when the stop event ended the wait), or in the
    // export moves the tune-up on by ticks.
    bool wait(int ms, int ticks);
    void addTicks(int ticks);
    void stopped(const std::vector<std::vector<Note>>& groups);

    ProjectEntry& entry_;
    EntryPlayer& p_;
    const scorecore::CEinstimmung& t_;
    platform::MidiOutDevice* out_;
    platform::Event* stop_;
    // run sets this from the player's exporting state. It chooses between writing events and
    // sending them.
    bool export_ = false;
    // The tune-up's own output track as found by plyCountOutputTracks, or -1 when the notes go to
    // the voices' tracks.
    int ownTrack_ = -1;
    // buildNotes fills this through the tune-up's createChord or getFirstNotesNote, which also
    // receive count_.
    std::vector<CScoreEvent> events_;
    int count_ = 0;
    // The ticks added in the export. At the end of run they are copied into the other tracks'
    // pending ticks.
    std::int64_t introTicks_ = 0;
    // The absolute live deadline. Each wait adds to it, so time spent sending does not stretch the
    // steps.
    platform::RealTimeClock::TimePoint deadline_{};
};

const platform::RealTimeClock& clockOf(const EntryPlayer& p) {
    // The steady clock is used when the player has none.
    return p.clock != nullptr ? *p.clock : platform::RealTimeClock::steady();
}

void IntroPlayer::setUp(int track, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if (export_) {
        const int bytes = plyEmitChannelEvent(p_, track, status, data1, data2, nullptr);
        // The bytes written are added to the track's opening length when the track index is in
        // range.
        if (bytes > 0 && track >= 0 && static_cast<std::size_t>(track) < p_.openingLength.size()) {
            p_.openingLength[static_cast<std::size_t>(track)] += static_cast<std::uint32_t>(bytes);
        }
    } else {
        scorecore::scMidiSendShort(status, data1, data2, out_);
    }
}

void IntroPlayer::setUpPercussionKeys(int staff, std::uint8_t pan) {
    // Each record has its track, also when two are mapped to one key.
    const auto records = entry_.instruments[static_cast<std::size_t>(staff)].size();
    for (std::size_t i = 0; i < records; ++i) {
        // Each instrument record gets the next track after the voice-0 track: three records from
        // track 5 use tracks 5, 6 and 7. 0xB9 is a MIDI control change on channel index 9, with
        // controller 7 for volume and 10 for pan.
        const int track = plyVoiceTrack(entry_, staff, 0) + static_cast<int>(i);
        setUp(track, 0xB9, 7, t_.Volume & 0x7F);
        setUp(track, 0xB9, 10, pan);
    }
    // The pan is also kept in the player's percussion channel.
    p_.channels[scorecore::kPercussionChannel].panorama = pan;
}

void IntroPlayer::setUpVoices() {
    const std::uint8_t volume = t_.Volume & 0x7F;
    // A chord goes to the own track on channel 0. It gets a program change only for an explicit
    // instrument, then volume and a centred pan of 64.
    if (t_.Type == 2) {
        if (t_.Instrument >= 0) setUp(ownTrack_, 0xC0, static_cast<std::uint8_t>(t_.Instrument & 0x7F), 0);
        setUp(ownTrack_, 0xB0, 7, volume);
        setUp(ownTrack_, 0xB0, 10, 64);
        return;
    }
    for (std::size_t i = 0; i < t_.voices.size(); ++i) {
        const int staff = t_.voices[i] & 0xFFFF;
        const int voice = static_cast<int>(static_cast<std::uint32_t>(t_.voices[i]) >> 16);
        // Staffs outside voiceCounts are skipped.
        if (staff >= static_cast<int>(entry_.voiceCounts.size())) continue;
        const VoicePlayRecord* first = entry_.voiceRecord(staff, 0);
        // The pan comes from the staff's voice-0 record, or is the centre, 64, without one.
        const std::uint8_t stavePan = first != nullptr ? static_cast<std::uint8_t>(first->panorama & 0x7F) : 64;
        const bool percussion = plyIsPercussionStaff(entry_, staff);
        // In the export, a percussion staff is set up once, through its voice 0, on its per-key
        // tracks. Live, it goes through the channel set-up below.
        if (export_ && percussion) {
            if (voice == 0) setUpPercussionKeys(staff, stavePan);
            continue;
        }
        int track = ownTrack_;
        int channel = 0;
        if (ownTrack_ >= 0) {
            // With an own track, the loop ends at the list's second entry.
            if (i > 0) break;  // the own track is set up once
        } else {
            track = plyVoiceTrack(entry_, staff, voice);
            channel = cnvEntryVoiceChannel(entry_, voice, staff);
            // A voice whose channel lies outside 0..15 is skipped.
            if (channel < 0 || channel > 15) continue;
        }
        int program = t_.Instrument;
        if (program < 0) {
            const scorecore::CMidiInstr* instrument = entry_.voiceInstrument(staff, voice);
            if (instrument != nullptr && !percussion) {
                // Without an explicit instrument, the voice's UserProgram is used when it is at
                // most 127, and SrcProgPercId otherwise. A percussion staff gets no program
                // change.
                program = instrument->UserProgram <= 127 ? instrument->UserProgram : instrument->SrcProgPercId;
            }
        }
        const auto ch = static_cast<std::uint8_t>(channel);
        if (program >= 0) setUp(track, static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(program & 0x7F), 0);
        setUp(track, static_cast<std::uint8_t>(0xB0 | ch), 7, volume);
        // The own track is panned to the centre. The voice tracks take the staff's pan, which is
        // also stored in the player's channel.
        const std::uint8_t pan = ownTrack_ >= 0 ? 64 : stavePan;
        setUp(track, static_cast<std::uint8_t>(0xB0 | ch), 10, pan);
        if (ownTrack_ < 0) p_.channels[ch].panorama = stavePan;
    }
}

bool IntroPlayer::buildNotes() {
    // A chord is built by createChord with the first voice's transposition.
    if (t_.Type == 2) return t_.createChord(events_, count_, plyTuneUpTranspose(entry_, -1, 0));
    for (const std::int32_t key : t_.voices) {
        const int staff = key & 0xFFFF;
        const int voice = static_cast<int>(static_cast<std::uint32_t>(key) >> 16);
        if (!entry_.states.isVoiceOn(staff, voice)) continue;
        // A score's event lists are numbered by staff; a MIDI entry's by track, after the conductor track.
        const int stave = isScoreKind(entry_.kind) ? staff : staff + 1;
        int index = cnvEntryNextEventOfKind(entry_, stave, voice, -1, scorecore::kKindNote);
        if (index < 0) index = cnvEntryNextEventOfKind(entry_, stave, voice, -1, scorecore::kKindChord);
        if (index < 0) continue;
        const auto* list = cnvEntryModel(entry_).list(stave, voice);
        const int transpose = plyTuneUpTranspose(entry_, staff, voice);
        // A negative channel becomes 0.
        const int channel = std::max(0, cnvEntryVoiceChannel(entry_, voice, staff));
        if (t_.getFirstNotesNote(events_, count_, -1, (*list)[static_cast<std::size_t>(index)], channel, transpose, 0,
                                 staff, voice) < 0) {
            // A negative result ends the collection but keeps the notes built so far, so
            // buildNotes still succeeds.
            break;
        }
    }
    return true;
}

// The note-ons of one group with their channels, keys and tracks.
std::vector<IntroPlayer::Note> IntroPlayer::groupNotes(const CScoreEvent& e) const {
    std::vector<Note> notes;
    const int staff = e.introStaff;
    const int voice = e.introVoice;
    const bool percussion = staff >= 0 && plyIsPercussionStaff(entry_, staff);
    // The head count is clamped to 0..kMaxHeads.
    for (int h = 0; h < std::clamp(e.headCount, 0, scorecore::kMaxHeads); ++h) {
        const std::uint32_t m = e.midi[h];
        auto channel = static_cast<std::uint8_t>(m & 0x0F);
        // Each head's word holds the channel in its low 4 bits and the key in bits 8 to 14: 0x3C05
        // is channel 5, key 60.
        auto key = static_cast<std::uint8_t>(m >> 8 & 0x7F);
        int track = ownTrack_;
        if (ownTrack_ >= 0) {
            channel = 0;
        } else {
            // On the own track every note uses channel 0. On voice tracks the percussion channel
            // becomes 0 when the tune-up's instrument is anything but -1.
            if (channel == scorecore::kPercussionChannel && t_.Instrument != -1) channel = 0;
            // Percussion notes go to their key's track, and other notes to their voice's track.
            track = percussion ? plyPercussionKeyTrack(entry_, staff, key) : plyVoiceTrack(entry_, staff, voice);
        }
        if (percussion) {
            const scorecore::CMidiInstr* instrument = entry_.voiceInstrument(staff, voice);
            if (instrument != nullptr && instrument->hasPercNote() && instrument->PercNote > 0) {
                // A percussion instrument's PercNote above 0 replaces the key.
                key = instrument->PercNote & 0x7F;
            }
        }
        notes.push_back({channel, key, track});
    }
    return notes;
}

void IntroPlayer::send(const std::vector<Note>& notes, bool on) {
    for (const Note& n : notes) {
        const auto status = static_cast<std::uint8_t>(0x90 | n.channel);
        const std::uint8_t velocity = on ? kTuneUpVelocity : 0;
        if (export_) {
            plyEmitChannelEvent(p_, n.track, status, n.key, velocity, nullptr);
        } else {
            scorecore::scMidiSendShort(status, n.key, velocity, out_);
        }
    }
}

void IntroPlayer::addTicks(int ticks) {
    introTicks_ += ticks;
    if (ownTrack_ >= 0) {
        // With an own track, only its pending ticks grow; otherwise every track's pending ticks
        // grow by the same amount.
        p_.pending[static_cast<std::size_t>(ownTrack_)] += ticks;
    } else {
        for (int& pending : p_.pending) pending += ticks;
    }
}

bool IntroPlayer::wait(int ms, int ticks) {
    if (export_) {
        addTicks(ticks);
        return true;
    }
    // A negative ms counts as 0. waitUntil returning true means the stop event ended the wait.
    deadline_ += std::chrono::milliseconds(std::max(ms, 0));
    return !clockOf(p_).waitUntil(*stop_, deadline_);
}

void IntroPlayer::stopped(const std::vector<std::vector<Note>>& groups) {
    // The entry is marked as stopped in the tune-up, the given groups get note-offs, and the
    // device is reset when there is one.
    plyRequestStop(entry_, kEntryStoppedInTuneUp);
    for (const auto& g : groups) send(g, false);
    if (out_ != nullptr) out_->reset();
}

bool IntroPlayer::wanted() const {
    const std::uint64_t features = entry_.project != nullptr ? entry_.project->playFeatures : 0;
    // A tune-up needs a type other than 0 and the tune-up play feature. An entry without a project
    // never has one.
    return t_.Type != 0 && (features & kPlayTuneUp) != 0;
}

std::optional<std::vector<std::vector<IntroPlayer::Note>>> IntroPlayer::buildGroups() {
    if (!buildNotes()) return std::nullopt;
    std::vector<std::vector<Note>> groups;
    for (int i = 0; i < static_cast<int>(events_.size()); ++i) {
        std::vector<Note> notes = groupNotes(events_[static_cast<std::size_t>(i)]);
        // Groups without heads are dropped, so they take no time step.
        if (!notes.empty()) groups.push_back(std::move(notes));
    }
    return groups;
}

std::int64_t IntroPlayer::lengthMs() {
    if (!wanted()) return 0;
    // ownTrack_ is found here just as run finds it, so the groups are built the same way.
    plyCountOutputTracks(entry_, nullptr, &ownTrack_, false);
    const auto groups = buildGroups();
    if (!groups || groups->empty()) return 0;
    // A held tune-up lasts its Duration, at least 0. Otherwise there is one step per group, so 4
    // groups of 500 ms take 2000 ms.
    if (t_.Zerlegt == 0) return std::max(t_.Duration, 0);
    return std::int64_t{t_.getZerlegtTime()} * static_cast<std::int64_t>(groups->size());
}

bool IntroPlayer::run() {
    // Measure and seek modes play no tune-up and return true, as an unwanted tune-up does.
    if (p_.mode == kPlayerMeasure || p_.mode == kPlayerSeek || !wanted()) return true;
    export_ = p_.exporting();
    platform::Event own(platform::Event::Kind::ManualReset);
    if (!export_) {
        // Without a stop event a local one is waited on. Nothing sets it, so live waits then
        // always run to their deadline.
        if (stop_ == nullptr) stop_ = &own;
        if (out_ == nullptr) out_ = p_.midiOut;
        // Live play needs a device. The player's own MIDI out is used when none is passed, and
        // without either run returns false.
        if (out_ == nullptr) return false;
        deadline_ = clockOf(p_).now();
    }
    // ownTrack_ must be known before the voice set-up and the note groups, which both depend on
    // it.
    plyCountOutputTracks(entry_, nullptr, &ownTrack_, false);
    setUpVoices();
    if (export_ && ownTrack_ >= 0) {
        // The own track gets the "Tune-up" text, and its bytes are added to the track's opening
        // length.
        const int bytes = plyEmitText(p_, ownTrack_, 0x03, plyLanguageText(entry_, kStrTuneUpTrack, "Tune-up"), 255);
        if (bytes > 0) p_.openingLength[static_cast<std::size_t>(ownTrack_)] += static_cast<std::uint32_t>(bytes);
    }
    const auto built = buildGroups();
    // A failed build plays nothing but still returns true, so the piece plays.
    if (!built) return true;
    const std::vector<std::vector<Note>>& groups = *built;
    // The tune-up is timed in seconds; the export writes it at a tempo of its own.
    if (export_ && !groups.empty()) plyEmitTempo(p_, 0, kExportTempo);
    const int stepMs = t_.getZerlegtTime();
    const int stepTicks = stepMs * kTicksPerSecond / 1000;
    // A held tune-up turns all groups on at once, holds them for Duration, and then turns them all
    // off.
    if (t_.Zerlegt == 0 && !groups.empty()) {
        for (const auto& g : groups) send(g, true);
        const int holdMs = std::max(t_.Duration, 0);
        if (!wait(holdMs, holdMs * kTicksPerSecond / 1000)) {
            stopped(groups);
            return true;
        }
        for (const auto& g : groups) send(g, false);
    } else {
        for (std::size_t i = 0; i < groups.size(); ++i) {
            send(groups[i], true);
            if (!wait(stepMs, stepTicks)) {
                // A stop while group i sounds sends note-offs to groups 0 to i, which covers those
                // that Sounding keeps on.
                stopped(std::vector(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(i + 1)));
                return true;
            }
            // Without Sounding, each group ends before the next starts. With it, all groups stay
            // on; the last is turned off here and the others after the loop.
            if (t_.Sounding == 0 || i + 1 == groups.size()) send(groups[i], false);
        }
        if (t_.Sounding != 0) {
            for (std::size_t i = 0; i + 1 < groups.size(); ++i) send(groups[i], false);
        }
    }
    if (export_ && ownTrack_ >= 0) {
        // The piece starts after the tune-up on every track.
        for (std::size_t t = 0; t < p_.pending.size(); ++t) {
            // The other tracks start at the tune-up's total ticks. The own track already has them
            // from addTicks.
            if (static_cast<int>(t) != ownTrack_) p_.pending[t] = static_cast<int>(introTicks_);
        }
    }
    if (!export_) {
        // Live, a pause of kIntroAfterMs follows the tune-up, and the stop event does not cut it
        // short. A stop event passed in by the caller is then set.
        deadline_ += std::chrono::milliseconds(kIntroAfterMs);
        clockOf(p_).sleepUntil(deadline_);
        if (stop_ != &own) stop_->set();
    }
    return true;
}

}  // namespace

int plyTuneUpTranspose(const ProjectEntry& entry, int staff, int voice) {
    if (entry.project == nullptr || (entry.project->playFeatures & kPlayTranspose) == 0) return 0;
    // Staff -1 takes the first voice's transposition, or 0 when the entry has no voices.
    if (staff < 0) return entry.voices.empty() ? 0 : entry.voices.front().transposition;
    // Percussion is never transposed. Scores and MIDI entries are tested for percussion by
    // different calls.
    if (isScoreKind(entry.kind) ? entry.isPercussionStave(staff) : plyIsPercussionStaff(entry, staff)) return 0;
    const VoicePlayRecord* record = entry.voiceRecord(staff, voice);
    return record == nullptr ? 0 : record->transposition;
}

bool plyIntroLoop(platform::MidiOutDevice* out, platform::Event* stop, ProjectEntry& entry) {
    try {
        return IntroPlayer(entry, out, stop).run();
    } catch (const std::bad_alloc&) {
        return true;  // nothing played; the piece itself may still play
    }
}

std::int32_t plyIntroLengthMs(ProjectEntry& entry) {
    try {
        // The length is capped at INT32_MAX. A failed allocation gives 0.
        return static_cast<std::int32_t>(std::min<std::int64_t>(IntroPlayer(entry, nullptr, nullptr).lengthMs(), INT32_MAX));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

bool plyPlayIntro(platform::Event* stop, ProjectEntry& entry, platform::MidiOutDevice* out) {
    // This only reorders the arguments for plyIntroLoop.
    return plyIntroLoop(out, stop, entry);
}

}  // namespace qvp3
