// Reading Standard MIDI Files into entries: files shaped like those that
// sequencers and notation programs write, written byte by byte, and damaged
// ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/entry_player.h"
#include "qvp3_pipeline/midi_read.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/profile_contents.h"
#include "qvp3_project/project.h"
#include "smf_bytes.h"

namespace qvp3 {
namespace {

using namespace qvp3::testing;

// As a notation program exports a piece: a conductor track with the title,
// copyright, meter, key and tempo changes; a piano track with its name, an
// instrument name, program and controllers, running status and note-ons of
// velocity 0; a drum track with keys 42, 36, 38; a lyrics track without
// channel events. 3/4 at 120, then 60 from bar 2 (tick 1440).
std::string notationExport() {
    // Tempo values are microseconds per quarter, as the SMF standard counts them: 500000 is 120
    // beats per minute and 1000000 is 60. meter(0, 3, 2) gives 3 beats of unit power 2, a quarter,
    // which conductorOf reports as 302. The key signature meta event leaves no mark in the
    // conductor list checked below, which holds only meter and tempo.
    const std::string conductor = name("Etude") + meta(0, 0x02, "(c) 2004") + meter(0, 3, 2) +
                                  meta(0, 0x59, std::string("\0\0", 2)) + tempo(0, 500000) + tempo(1440, 1000000) +
                                  endOfTrack();
    // Program 5 and controllers 7 and 10 (volume 100, pan 64) open channel 0. The second program
    // change, 9, comes after a note and is ignored. Ticks trace as follows: 60 is struck at 0 and
    // ended by a running-status velocity 0 at 480. 64 is struck at 480 and ended by 0x80 at 960.
    // 67 is struck at 960 and ended at 1920, giving the three notes checked later.
    const std::string piano = name("Piano") + meta(0, 0x04, "Grand") + ev(0, {0xC0, 5}) + ev(0, {0xB0, 7, 100}) +
                              ev(0, {10, 64}) + ev(0, {0x90, 60, 80}) + ev(480, {60, 0}) + ev(0, {64, 70}) +
                              ev(480, {0x80, 64, 0}) + ev(0, {0x90, 67, 90}) + ev(0, {0xC0, 9}) +
                              ev(960, {0x80, 67, 0}) + endOfTrack();
    // Channel 9 (0x99) is General MIDI channel 10. Keys 42 and 36 sound from 0 to 120, both ended
    // by running-status velocity 0, and 38 sounds from 480 to 600.
    const std::string drums = name("Drums") + ev(0, {0x99, 42, 100}) + ev(0, {36, 110}) + ev(120, {42, 0}) +
                              ev(0, {36, 0}) + ev(360, {38, 96}) + ev(120, {38, 0}) + endOfTrack();
    // The track has no channel event at all, so it becomes a stave with zero voices; its
    // end-of-track lies 480 ticks in.
    const std::string lyrics = name("Lyrics") + meta(0, 0x01, "la") + endOfTrack(480);
    // Format 1 at 480 ticks per quarter: track 0 serves as the conductor, so the three later
    // tracks become staves 0 to 2.
    return smf(1, 480, {conductor, piano, drums, lyrics});
}

// As a sequencer saves a song in format 0 at 96 ticks per quarter: channel
// 2 is used first (a controller), then channel 1 (program 33) and channel 10.
std::string sequencerSong() {
    // At 96 per quarter every delta is scaled by five, and tempo 600000 is 100 beats per minute.
    // Channels are first used in the order 1 (controller), 0 (program), 9, so the voices come out
    // as channels 1, 0, 9. Note 72 on channel 1 and drum 36 last 48 ticks (240 after scaling), and
    // 48 on channel 0 lasts 96 (480).
    return smf(0, 96,
               {name("Song") + tempo(0, 600000) + meter(0, 4, 2) + ev(0, {0xB1, 7, 100}) + ev(0, {0xC0, 33}) +
                ev(0, {0x90, 48, 100}) + ev(0, {0x99, 36, 127}) + ev(0, {0x91, 72, 64}) + ev(48, {0x81, 72, 0}) +
                ev(0, {0x89, 36, 0}) + ev(48, {0x80, 48, 0}) + endOfTrack()});
}

// --- reading back ----------------------------------------------------------

struct Note {
    // One note as the tests compare it: start and duration in ticks at 480 per quarter, MIDI key,
    // velocity and zero-based channel.
    int start, duration, key, velocity, channel;
    // The defaulted equality lets EXPECT_EQ compare whole vectors of notes.
    friend bool operator==(const Note&, const Note&) = default;
};

// Prints a note in gtest failure messages, so a mismatch shows every field.
std::ostream& operator<<(std::ostream& out, const Note& n) {
    return out << "{" << n.start << ", " << n.duration << ", key " << n.key << ", vel " << n.velocity << ", ch "
               << n.channel << "}";
}

// Reads one voice of one track back out of the entry's model as Note values; track 0 is the
// conductor and staves start at track 1. An entry without a model, or without that list, gives an
// empty vector, so a missing voice compares unequal to any expected notes.
std::vector<Note> notesOf(const ProjectEntry& entry, int track, int voice) {
    std::vector<Note> notes;
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    const auto* list = model != nullptr ? model->list(track, voice) : nullptr;
    if (list == nullptr) return notes;
    for (const scorecore::CScoreEvent& e : *list) {
        if (e.kind == 0) continue;  // controllers and the like
        EXPECT_TRUE(e.isKind(scorecore::kKindNote));
        EXPECT_EQ(e.headCount, 1);
        // The note-on is packed with the status in the low byte, the key in bits 8 to 15 and the
        // velocity in bits 16 to 23: key 60, velocity 80 on channel 0 is 0x503C90. The checks
        // above make any event of nonzero kind that is not a single-head note-on fail the test
        // instead of being read as a note.
        const std::uint32_t m = e.midi[0];
        EXPECT_EQ(m & 0xF0, 0x90u);
        notes.push_back({e.start, e.duration, static_cast<int>(m >> 8 & 0xFF), static_cast<int>(m >> 16 & 0xFF),
                         static_cast<int>(m & 0x0F)});
    }
    return notes;
}

// One conductor event: its kind, its tick, and one number that folds a tempo or a meter into a
// single comparable value.
struct Mark {
    std::uint32_t kind;
    int start, value;  // tempo: beats per minute; meter: beats * 100 + unit power
    friend bool operator==(const Mark&, const Mark&) = default;
};

std::ostream& operator<<(std::ostream& out, const Mark& m) {
    return out << "{kind " << m.kind << " at " << m.start << ": " << m.value << "}";
}

// Reads track 0, voice 0 of the model, where tempo and meter changes land. Tempo events carry
// beats per minute in midi[0], and any other kind is reported as a meter, so 3/4 (3 beats, unit
// power 2) becomes 302 and 6/8 becomes 603.
std::vector<Mark> conductorOf(const ProjectEntry& entry) {
    std::vector<Mark> marks;
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    const auto* list = model != nullptr ? model->list(0, 0) : nullptr;
    if (list == nullptr) return marks;
    for (const scorecore::CScoreEvent& e : *list) {
        EXPECT_EQ(e.headCount, 1);
        const int value = e.isKind(scorecore::kKindTempo) ? static_cast<int>(e.midi[0]) : e.meterBeats * 100 + e.meterUnit;
        marks.push_back({e.kind, e.start, value});
    }
    return marks;
}

// Lists, in rising order, the keys marked in one row of the scanner's percussion table. at()
// throws for a row past the table, so a short table fails the test rather than being read past its
// end.
std::vector<int> keysOf(const MidiPercussionTable& table, std::size_t row) {
    std::vector<int> keys;
    for (int k = 0; k < 128; ++k) {
        if (table.keyMarks.at(row)[static_cast<std::size_t>(k)] != 0) keys.push_back(k);
    }
    return keys;
}

// Each test writes its MIDI bytes into its own temporary folder and hands the readers a path, as a
// project entry would.
class MidiRead : public ::testing::Test {
protected:
    // Tests also write a second time under the same name to damage a file behind an entry that was
    // already read.
    std::filesystem::path write(const std::string& bytes, const std::string& file = "song.mid") {
        const std::filesystem::path path = folder_.path() / file;
        platform::testing::writeBytes(path, bytes);
        return path;
    }
    // Only Filename is set; everything else in the entry is filled in by the readers under test.
    ProjectEntry entryFor(const std::string& bytes, const std::string& file = "song.mid") {
        ProjectEntry entry;
        entry.Filename = write(bytes, file);
        return entry;
    }

    platform::testing::TempFolder folder_;
};

// --- whole files -----------------------------------------------------------

TEST_F(MidiRead, NotationExportGivesOneStavePerTrackAfterTheConductor) {
    // In this format 1 export track 0 is the conductor, so four tracks make three staves. The
    // lyrics track has no channel events and gets no voice.
    ProjectEntry e = entryFor(notationExport());
    ASSERT_EQ(cnvReadMidiEntry(e), 0);
    EXPECT_EQ(e.kind, EntryKind::Midi);
    EXPECT_EQ(e.trackCount, 4);
    EXPECT_EQ(e.staveCount, 3);
    EXPECT_EQ(e.voiceCounts, (std::vector<std::uint8_t>{1, 1, 0}));
    EXPECT_EQ(e.trackNames, (std::vector<std::string>{"Etude", "Piano", "Drums", "Lyrics"}));
    // Stave numbers start after the conductor, so stave 0 carries track 1's name.
    EXPECT_EQ(cnvEntryStaveName(e, 0), "Piano");

    // Both conductor events at tick 0 keep the file's order, meter before tempo. The tempo of 60
    // lands at 1440, after two bars of 3/4.
    EXPECT_EQ(conductorOf(e), (std::vector<Mark>{{scorecore::kKindTimeSig, 0, 302},
                                                 {scorecore::kKindTempo, 0, 120},
                                                 {scorecore::kKindTempo, 1440, 60}}));
    EXPECT_EQ(notesOf(e, 1, 0), (std::vector<Note>{{0, 480, 60, 80, 0}, {480, 480, 64, 70, 0}, {960, 960, 67, 90, 0}}))
        << "running status, velocity 0 and 0x80 all end notes";
    // The drum notes keep channel 9. Keys 42 and 36 both start at 0 and stay in file order.
    EXPECT_EQ(notesOf(e, 2, 0), (std::vector<Note>{{0, 120, 42, 100, 9}, {0, 120, 36, 110, 9}, {480, 120, 38, 96, 9}}));

    // There is one record list per stave; the piano plays one channel, so it has one record.
    ASSERT_EQ(e.instruments.size(), 3u);
    ASSERT_EQ(e.instruments[0].size(), 1u);
    const scorecore::CMidiInstr& piano = e.instruments[0][0];
    EXPECT_EQ(piano.Channel, 0);
    EXPECT_EQ(piano.SrcChannel, 0);
    EXPECT_EQ(piano.SrcProgPercId, 5) << "the first program change counts";
    EXPECT_FALSE(piano.hasPercNote());
    EXPECT_EQ(e.instruments[2].size(), 1u) << "a stave without voices keeps one default record";
    // No channel event names a channel for the lyrics stave, so its default record keeps the
    // channel at kUnset.
    EXPECT_EQ(e.instruments[2][0].Channel, scorecore::CMidiInstr::kUnset);

    // 1440 ticks at 120, then the piano's last note ends 480 ticks later at 60.
    EXPECT_EQ(e.durationMs, 1500 + 1000);
}

// On a drum-only stave each struck key gets its own record, sorted by key although 42 was struck
// first. InstrumentId carries the General MIDI percussion name of the key.
TEST_F(MidiRead, DrumTrackGetsOneRecordPerKeyInRisingOrder) {
    ProjectEntry e = entryFor(notationExport());
    ASSERT_EQ(cnvReadMidiEntry(e), 0);
    const struct {
        int key;
        const char* name;
    } expected[] = {{36, "Bass Drum 1"}, {38, "Acoustic Snare"}, {42, "Closed Hi-Hat"}};
    ASSERT_EQ(e.instruments[1].size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const scorecore::CMidiInstr& r = e.instruments[1][i];
        EXPECT_EQ(r.PercNote, expected[i].key) << i;
        EXPECT_EQ(r.Channel, 9) << i;
        EXPECT_EQ(r.SrcChannel, 9) << i;
        EXPECT_EQ(r.InstrumentId, expected[i].name) << i;
    }
    EXPECT_EQ(cnvEntryVoiceChannel(e, 0, 1), 9);

    // The same file goes through ReadMidiTracks, which reports the number of channels in use and
    // marks the percussion keys per row.
    MidiPercussionTable table;
    int channels = -1;
    ASSERT_EQ(ReadMidiTracks(&channels, e.Filename, table), 0);
    // Channels 0 and 9 are the two in use.
    EXPECT_EQ(channels, 2);
    // Row 2 matches the drum track here: it holds three distinct keys, 36, 38 and 42.
    EXPECT_EQ(table.keyCounts, (std::vector<std::uint8_t>{0, 0, 3, 0}));
    ASSERT_EQ(table.keyMarks.size(), 4u);
    EXPECT_EQ(keysOf(table, 2), (std::vector<int>{36, 38, 42}));
    EXPECT_TRUE(keysOf(table, 1).empty());
}

// There is one play record per voice, the piano's and the drums'; the lyrics stave adds none.
TEST_F(MidiRead, PlayRecordsVelocitiesAndStatesAreReadyForPlaying) {
    ProjectEntry e = entryFor(notationExport());
    ASSERT_EQ(cnvReadMidiEntry(e), 0);
    ASSERT_EQ(e.voices.size(), 2u);
    // sound is the piano's first program change, 5.
    EXPECT_EQ(e.voices[0].sound, 5);
    // Both voices show volume 100 and panorama 64; the piano gets these from its controllers 7 and
    // 10.
    for (const VoicePlayRecord& v : e.voices) {
        EXPECT_EQ(v.volume, 100);
        EXPECT_EQ(v.panorama, 64);
    }
    // The two staves with notes read velocity 0 with the flag 1, and the stave without voices
    // reads 90 with 0.
    EXPECT_EQ(e.staffVelocity, (std::vector<std::int8_t>{0, 0, 90}));
    EXPECT_EQ(e.staffVelocityRelative, (std::vector<std::uint8_t>{1, 1, 0}));
    // After reading, the states cover all three staves and each voice starts switched on, so two
    // voices count as on.
    EXPECT_EQ(e.states.staffCount(), 3);
    EXPECT_TRUE(e.states.isVoiceOn(0, 0));
    EXPECT_TRUE(e.states.isVoiceOn(1, 0));
    EXPECT_EQ(prfCountVoicesOn(e), 2);
}

// In format 0 the reader puts an empty conductor track in front. The single track becomes track 1,
// named "Song", on one stave, and its three channels become three voices.
TEST_F(MidiRead, FormatZeroChannelsBecomeVoicesInOrderOfFirstUse) {
    ProjectEntry e = entryFor(sequencerSong());
    ASSERT_EQ(cnvReadMidiEntry(e), 0);
    EXPECT_EQ(e.trackCount, 2);
    EXPECT_EQ(e.staveCount, 1);
    EXPECT_EQ(e.voiceCounts, (std::vector<std::uint8_t>{3}));
    EXPECT_EQ(e.trackNames, (std::vector<std::string>{"", "Song"}));
    // Here tempo comes before meter in the file, and that order is kept. 600000 microseconds per
    // quarter gives 100.
    EXPECT_EQ(conductorOf(e), (std::vector<Mark>{{scorecore::kKindTempo, 0, 100}, {scorecore::kKindTimeSig, 0, 402}}))
        << "the only track's tempo and meter go to the conductor";
    // 96 ticks per quarter: every time five times as long.
    EXPECT_EQ(notesOf(e, 1, 0), (std::vector<Note>{{0, 240, 72, 64, 1}}));
    // Channel 0's note 48 lasts 96 ticks, 480 after scaling.
    EXPECT_EQ(notesOf(e, 1, 1), (std::vector<Note>{{0, 480, 48, 100, 0}}));
    // The drum note keeps channel 9 and its velocity of 127.
    EXPECT_EQ(notesOf(e, 1, 2), (std::vector<Note>{{0, 240, 36, 127, 9}}));

    // The stave also plays pitched voices: its records stay one per voice.
    ASSERT_EQ(e.instruments[0].size(), 3u);
    const struct {
        int channel, program, percNote;
    } records[] = {{1, 0, 255}, {0, 33, 255}, {9, 0, 0}};
    for (std::size_t v = 0; v < 3; ++v) {
        EXPECT_EQ(e.instruments[0][v].Channel, records[v].channel) << v;
        EXPECT_EQ(e.instruments[0][v].SrcChannel, records[v].channel) << v;
        EXPECT_EQ(e.instruments[0][v].SrcProgPercId, records[v].program) << v;
        EXPECT_EQ(e.instruments[0][v].PercNote, records[v].percNote) << v;
    }
    EXPECT_EQ(e.voices.size(), 3u);
    EXPECT_EQ(e.durationMs, 600) << "480 ticks at 100 beats per minute";

    MidiPercussionTable table;
    int channels = -1;
    ASSERT_EQ(ReadMidiTracks(&channels, e.Filename, table), 0);
    // Three channels are in use: 1, 0 and 9.
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(table.keyCounts, (std::vector<std::uint8_t>{0, 0, 0, 1})) << "at channel 10's number (2) + 1";
    // keyMarks has one row per track, the added conductor and the song, and the drum key is marked
    // on row 1.
    ASSERT_EQ(table.keyMarks.size(), 2u);
    EXPECT_EQ(keysOf(table, 1), (std::vector<int>{36}));
}

// A single stave that plays only drums gets a key record rather than a voice record, so PercNote
// is the struck key 42.
TEST_F(MidiRead, DrumOnlySongGetsKeyRecords) {
    // A one-track file without percussion moves no count (channel 10 has no number).
    const std::string drums = smf(0, 480, {ev(0, {0x99, 42, 90}) + ev(240, {0x89, 42, 0}) + endOfTrack()});
    ProjectEntry e = entryFor(drums);
    ASSERT_EQ(cnvReadMidiEntry(e), 0);
    ASSERT_EQ(e.instruments[0].size(), 1u);
    EXPECT_EQ(e.instruments[0][0].PercNote, 42);

    MidiPercussionTable table;
    // A null channel count is accepted when only the percussion table is wanted.
    ASSERT_EQ(ReadMidiTracks(nullptr, e.Filename, table), 0);
    // Channel 9 is the only channel, number 0, so its count lands at index 1.
    EXPECT_EQ(table.keyCounts, (std::vector<std::uint8_t>{0, 1}));

    const std::string piano = smf(0, 480, {ev(0, {0x90, 60, 90}) + ev(240, {0x80, 60, 0}) + endOfTrack()});
    // The same table is reused for a file without drums. The scan leaves a single zero count, so
    // the earlier contents do not carry over.
    ASSERT_EQ(ReadMidiTracks(nullptr, write(piano), table), 0);
    EXPECT_EQ(table.keyCounts, (std::vector<std::uint8_t>{0}));
}

// Format 1 keeps its first track as the conductor only when that track plays no note. Format 0,
// format 1 with a single track, or format 1 whose first track plays all get an empty conductor in
// front, so trackCount is one more than the file's track count.
TEST_F(MidiRead, TrackLayoutFollowsFormatAndTrackCount) {
    const std::string notes = ev(0, {0x90, 60, 90}) + ev(480, {0x80, 60, 0}) + endOfTrack();
    const struct {
        const char* what;
        std::string file;
        int tracks, staves;
        std::vector<std::uint8_t> voices;
    } cases[] = {
        {"format 0", smf(0, 480, {notes}), 2, 1, {1}},
        {"format 1 with one track is read as format 0", smf(1, 480, {notes}), 2, 1, {1}},
        {"format 1 keeps its conductor", smf(1, 480, {endOfTrack(), notes, notes}), 3, 2, {1, 1}},
        {"format 1 without tracks", header(1, 0, 480), 1, 0, {}},
        {"format 0 with two tracks", smf(0, 480, {notes, notes}), 3, 2, {1, 1}},
        {"format 1 whose first track plays keeps its notes", smf(1, 480, {tempo(0, 500000) + notes, notes}), 3, 2,
         {1, 1}},
        {"format 1 with controllers only in its first track", smf(1, 480, {ev(0, {0xB0, 7, 100}) + endOfTrack(), notes}),
         2, 1, {1}},
    };
    for (const auto& c : cases) {
        ProjectEntry e = entryFor(c.file);
        ASSERT_EQ(cnvReadMidiEntry(e), 0) << c.what;
        EXPECT_EQ(e.trackCount, c.tracks) << c.what;
        EXPECT_EQ(e.staveCount, c.staves) << c.what;
        EXPECT_EQ(e.voiceCounts, c.voices) << c.what;
        EXPECT_EQ(e.trackNames.size(), static_cast<std::size_t>(c.tracks)) << c.what;
        // Each case holds one quarter note, which plays 500 ms at the default 120. With no staves
        // there is no note, so the duration is 0.
        EXPECT_EQ(e.durationMs, c.staves > 0 ? 500 : 0) << c.what;
    }
}

// --- timing ----------------------------------------------------------------

TEST_F(MidiRead, DeltasAreScaledTo480PerQuarterAndRoundedPerEvent) {
    // Deltas are scaled by 480/division one event at a time and rounded there; times lists each
    // note's start and end after scaling.
    const struct {
        int division;
        std::vector<std::uint32_t> deltas;  // note-on, note-off, note-on, ...
        std::vector<int> times;
    } cases[] = {
        {960, {960, 480, 1920, 960}, {480, 720, 1680, 2160}},
        {240, {240, 120}, {480, 720}},
        {0, {480, 240}, {480, 720}},  // no division: taken as 480
        {960, {1, 1, 1, 1}, {1, 2, 3, 4}},  // each half tick rounds up on its own
        {7, {1, 1}, {69, 138}},
        {1, {0x0FFFFFFF, 1}, {0, 0}},  // past the model's range: refused (times unused)
    };
    // At 960 the deltas sum to 960, 1440, 3360 and 4320, which halve to the expected times. At 7
    // one tick becomes 480/7 = 68.57, rounded to 69, and the next to 138. At 960 a delta of 1 is
    // half a tick, rounded up on its own, so four deltas give 1, 2, 3, 4.
    for (const auto& c : cases) {
        std::string events;
        for (std::size_t i = 0; i < c.deltas.size(); ++i) {
            // Even deltas strike key 60 and odd ones release it, so the notes follow one another
            // without overlap.
            events += i % 2 == 0 ? ev(c.deltas[i], {0x90, 60, 90}) : ev(c.deltas[i], {0x80, 60, 0});
        }
        ProjectEntry e = entryFor(smf(0, c.division, {events + endOfTrack()}));
        const int result = cnvReadMidiEntry(e);
        // At division 1 the delta 0x0FFFFFFF times 480 is about 1.3e11 ticks, far past a signed
        // 32-bit tick; only this case is refused.
        if (c.division == 1) {
            EXPECT_EQ(result, kMidiNotMidiFile) << "a time past 2^31 ticks";
            continue;
        }
        ASSERT_EQ(result, 0) << c.division;
        std::vector<int> times;
        for (const Note& n : notesOf(e, 1, 0)) {
            times.push_back(n.start);
            times.push_back(n.start + n.duration);
        }
        EXPECT_EQ(times, c.times) << "division " << c.division;
    }
}

TEST_F(MidiRead, PlayingTimeFollowsTheTempoChanges) {
    // One quarter note: the key is struck after the given delta and released 480 ticks later.
    const auto quarter = [](std::uint32_t delta, int key) {
        return ev(delta, {0x90, key, 90}) + ev(480, {0x80, key, 0});
    };
    const struct {
        const char* what;
        std::string events;
        int ms;
    } cases[] = {
        {"one quarter at the default 120", quarter(0, 60), 500},
        {"one quarter at 60", tempo(0, 1000000) + quarter(0, 60), 1000},
        {"a change at the second quarter", tempo(0, 500000) + quarter(0, 60) + tempo(0, 250000) + quarter(0, 62), 750},
        {"a tempo after the last note adds no silence", quarter(0, 60) + tempo(480, 1000000), 500},
        {"a tempo of 0 microseconds is no tempo", tempo(0, 0) + quarter(0, 60), 500},
        {"a long note's end counts", ev(0, {0x90, 60, 90}) + ev(0, {0x90, 62, 90}) + ev(480, {0x80, 62, 0}) +
                                          ev(1440, {0x80, 60, 0}), 2000},
        {"a note never ended lasts to the end of its track", ev(0, {0x90, 60, 90}) + endOfTrack(960), 1000},
        {"no notes", tempo(0, 500000), 0},
        {"rounded to milliseconds", tempo(0, 461538) + quarter(0, 60), 462},  // 130 beats per minute
    };
    // The tempo change makes 500 ms for the first quarter at 120 and 250 ms for the second at 240,
    // 750 in all. 461538 microseconds round to 462 ms. The long note ends at 480 + 1440 = 1920
    // ticks, four quarters or 2000 ms.
    for (const auto& c : cases) {
        // A case that already ends its track (meta type 0x2F after 0xFF) gets no second
        // end-of-track.
        const std::string events = c.events.find("\xFF\x2F") == std::string::npos ? c.events + endOfTrack() : c.events;
        ProjectEntry e = entryFor(smf(0, 480, {events}));
        ASSERT_EQ(cnvReadMidiEntry(e), 0) << c.what;
        EXPECT_EQ(e.durationMs, c.ms) << c.what;
    }
}

// A few bytes may announce days of music: more than 24 hours is refused,
// up to 24 hours read.
TEST_F(MidiRead, MusicLongerThanADayIsRefused) {
    // At 120 beats per minute and 480 per quarter, 960 ticks pass each second, so 82,944,000 ticks
    // are exactly 24 hours.
    constexpr std::uint32_t kDayAt120 = 480u * 2 * 86400;  // ticks of 24 hours at 480 per quarter
    const struct {
        const char* what;
        std::string events;
        int result;
    } cases[] = {
        {"a note of 24 hours", ev(0, {0x90, 60, 90}) + ev(kDayAt120, {0x80, 60, 0}), 0},
        {"a day and a millisecond", ev(0, {0x90, 60, 90}) + ev(kDayAt120 + 1, {0x80, 60, 0}), kMidiTooLong},
        {"the longest delta, 16 days", ev(0, {0x90, 60, 90}) + ev(0x0FFFFFFF, {0x80, 60, 0}), kMidiTooLong},
        {"a day at a slower tempo", tempo(0, 1000000) + ev(kDayAt120 / 2 + 480, {0x90, 60, 90}), kMidiTooLong},
    };
    // At tempo 60 a day is half as many ticks, so a note-on 480 ticks past kDayAt120 / 2 starts
    // one second after a day, even with no note-off.
    for (const auto& c : cases) {
        ProjectEntry e = entryFor(smf(0, 480, {c.events + endOfTrack()}));
        EXPECT_EQ(cnvReadMidiEntry(e), c.result) << c.what;
    }
    // A few bytes: one note held by a delta of 0x0FFFFFFF ticks at 96 per quarter.
    ProjectEntry tiny = entryFor(smf(0, 96, {ev(0, {0x90, 60, 90}) + ev(0x0FFFFFFF, {0x80, 60, 0}) + endOfTrack()}));
    // At 96 per quarter the delta scales by five to 1,342,177,275 ticks, still under 2^31, so this
    // file is refused as too long and not as out of range, though the whole file is under 40
    // bytes.
    EXPECT_LT(std::filesystem::file_size(tiny.Filename), 40u);
    EXPECT_EQ(cnvReadMidiEntry(tiny), kMidiTooLong);
}

// A note the file never ends sounds to the file's last event, in whichever
// track that is; where that lies weeks later (a note-off of another key, the
// track's end), it ends 2 minutes at 120 after it began.
TEST_F(MidiRead, ANoteWithoutAnEndEndsAtTheFilesLastEventOrTwoMinutesOn) {
    // 240 quarters at 480 per quarter make 115,200 ticks, two minutes at 120.
    constexpr int kBound = 480 * 240;
    const struct {
        const char* what;
        std::string file;
        std::vector<Note> notes;
    } cases[] = {
        {"to its track's end", smf(0, 480, {ev(0, {0x90, 60, 90}) + endOfTrack(1000)}), {{0, 1000, 60, 90, 0}}},
        {"to a later track's last event",
         smf(1, 480,
             {meter(0, 4, 2) + endOfTrack(), ev(100, {0x90, 60, 90}) + endOfTrack(100),
              ev(0, {0x91, 40, 90}) + ev(3000, {0x81, 40, 0}) + endOfTrack()}),
         {{100, 2900, 60, 90, 0}}},
        {"the track's end weeks later", smf(0, 480, {ev(0, {0x99, 36, 90}) + endOfTrack(0x0FFFFFFF)}),
         {{0, kBound, 36, 90, 9}}},
        {"a note-off of another key weeks later",
         smf(0, 480, {ev(50, {0x90, 60, 90}) + ev(0x0FFFFFFF, {0x90, 61, 0}) + endOfTrack()}),
         {{50, kBound, 60, 90, 0}}},
    };
    // In the second case the note starts at 100 in track 1, and the file's last event is track 2's
    // note-off at 3000, so the note lasts 2900. In the last two cases the last event lies about
    // 2^28 ticks on, so the note is cut to kBound.
    for (const auto& c : cases) {
        ProjectEntry e = entryFor(c.file);
        ASSERT_EQ(cnvReadMidiEntry(e), 0) << c.what;
        EXPECT_EQ(notesOf(e, 1, 0), c.notes) << c.what;
    }
}

// Voice order follows first use: channel 1, struck first, becomes voice 0 and channel 0 becomes
// voice 1.
TEST_F(MidiRead, NotesAreMatchedToTheirNoteOnByKeyAndChannel) {
    const std::string events = ev(0, {0x91, 60, 80}) + ev(0, {0x90, 60, 90}) +  // same key on two channels
                               ev(0, {0x90, 60, 70}) +                           // the key struck again
                               ev(240, {0x80, 60, 0}) + ev(240, {0x91, 60, 0}) + ev(240, {0x90, 60, 0}) +
                               ev(0, {0x80, 99, 0}) +  // no note to end
                               endOfTrack();
    ProjectEntry e = entryFor(smf(0, 480, {events}));
    ASSERT_EQ(cnvReadMidiEntry(e), 0);
    // The 0x80 at 240 ends channel 0's earlier note (velocity 90). Channel 1's note ends at 480,
    // and the second channel 0 note ends at 720. The note-off of key 99 at 720 finds nothing and
    // is dropped.
    EXPECT_EQ(notesOf(e, 1, 0), (std::vector<Note>{{0, 480, 60, 80, 1}}));
    EXPECT_EQ(notesOf(e, 1, 1), (std::vector<Note>{{0, 240, 60, 90, 0}, {0, 720, 60, 70, 0}}))
        << "the earliest sounding note ends first";
}

// Notes of one key struck again before they ended: each note-off ends the
// earliest of them that still sounds, on its own channel; what is left
// sounding lasts to the end of the track (tick 1000).
TEST_F(MidiRead, OverlappingNotesOfAKeyEndInTheOrderTheyBegan) {
    const struct {
        const char* what;
        std::string events;
        std::uint32_t last;  // the tick of the last event
        std::vector<std::vector<Note>> voices;
    } cases[] = {
        {"three struck, three ended",
         ev(0, {0x90, 60, 1}) + ev(10, {60, 2}) + ev(10, {60, 3}) + ev(10, {0x80, 60, 0}) + ev(10, {60, 0}) +
             ev(10, {60, 0}),
         50,
         {{{0, 30, 60, 1, 0}, {10, 30, 60, 2, 0}, {20, 30, 60, 3, 0}}}},
        {"ended between the strokes",
         ev(0, {0x90, 60, 1}) + ev(10, {60, 2}) + ev(10, {60, 0}) + ev(10, {60, 3}) + ev(10, {60, 0}) +
             ev(10, {60, 0}),
         50,
         {{{0, 20, 60, 1, 0}, {10, 30, 60, 2, 0}, {30, 20, 60, 3, 0}}}},
        {"all ended, one note-off too many, then struck again",
         ev(0, {0x90, 60, 1}) + ev(10, {60, 2}) + ev(10, {60, 0}) + ev(0, {60, 0}) + ev(0, {60, 0}) +
             ev(10, {60, 3}) + ev(10, {60, 4}) + ev(10, {60, 0}),
         50,
         {{{0, 20, 60, 1, 0}, {10, 10, 60, 2, 0}, {30, 20, 60, 3, 0}, {40, 960, 60, 4, 0}}}},
        {"the later ones never ended",
         ev(0, {0x90, 60, 1}) + ev(10, {60, 2}) + ev(10, {60, 3}) + ev(10, {60, 0}),
         30,
         {{{0, 30, 60, 1, 0}, {10, 990, 60, 2, 0}, {20, 980, 60, 3, 0}}}},
        {"another key and another channel between them",
         ev(0, {0x90, 60, 1}) + ev(0, {0x91, 60, 9}) + ev(10, {0x90, 62, 2}) + ev(0, {60, 3}) +
             ev(10, {0x81, 60, 0}) + ev(10, {0x80, 62, 0}) + ev(10, {60, 0}) + ev(10, {0x91, 60, 8}) +
             ev(10, {0x90, 60, 0}) + ev(10, {0x91, 60, 0}),
         70,
         {{{0, 40, 60, 1, 0}, {10, 20, 62, 2, 0}, {10, 50, 60, 3, 0}}, {{0, 20, 60, 9, 1}, {50, 20, 60, 8, 1}}}},
    };
    // In case three the notes at 0 and 10 end at 20 in start order, and the third note-off at 20
    // finds nothing. The note at 30 ends at 50, and the one at 40 never ends, so it lasts 960 to
    // tick 1000. In case five channel 0 is used first and becomes voice 0.
    for (const auto& c : cases) {
        // endOfTrack takes the delta after the last event, so every track ends at tick 1000, where
        // unended notes stop.
        ProjectEntry e = entryFor(smf(0, 480, {c.events + endOfTrack(1000 - c.last)}));
        ASSERT_EQ(cnvReadMidiEntry(e), 0) << c.what;
        // The last case uses two channels and so two voices; the others use one.
        ASSERT_EQ(e.voiceCounts.at(0), c.voices.size()) << c.what;
        for (std::size_t v = 0; v < c.voices.size(); ++v) {
            EXPECT_EQ(notesOf(e, 1, static_cast<int>(v)), c.voices[v]) << c.what << ", voice " << v;
        }
    }
}

// --- wrappers, system events, names ----------------------------------------

TEST_F(MidiRead, RiffWrappedFileReadsLikeThePlainOne) {
    ProjectEntry plain = entryFor(notationExport());
    // riff() wraps the same bytes, and the reader must find the SMF inside the wrapper and give
    // equal results.
    ProjectEntry wrapped = entryFor(riff(notationExport()), "song.rmi");
    ASSERT_EQ(cnvReadMidiEntry(plain), 0);
    ASSERT_EQ(cnvReadMidiEntry(wrapped), 0);
    EXPECT_EQ(wrapped.trackCount, plain.trackCount);
    EXPECT_EQ(wrapped.voiceCounts, plain.voiceCounts);
    EXPECT_EQ(notesOf(wrapped, 1, 0), notesOf(plain, 1, 0));
    EXPECT_EQ(wrapped.durationMs, plain.durationMs);
}

TEST_F(MidiRead, SystemExclusiveEventsAreSkippedWithTheirLength) {
    const std::string reset = ev(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});    // GM System On
    // A SysEx whose length, 200, needs two bytes as a variable-length quantity: 199 data bytes
    // plus the closing 0xF7.
    const std::string bulk = quantity(0) + '\xF0' + quantity(200) + std::string(199, '\x10') + '\xF7';  // 2-byte length
    // An 0xF7 escape event with a 2-byte payload.
    const std::string escape = ev(0, {0xF7, 0x02, 0xF3, 0x01});
    // The note-on of velocity 0 after the escape has no status byte of its own, so reading it
    // requires running status to survive both the SysEx and the escape events.
    const std::string events = reset + bulk + ev(0, {0x90, 60, 90}) + escape + ev(480, {60, 0}) +  // running status
                               endOfTrack();
    ProjectEntry e = entryFor(smf(0, 480, {events}));
    ASSERT_EQ(cnvReadMidiEntry(e), 0);
    EXPECT_EQ(notesOf(e, 1, 0), (std::vector<Note>{{0, 480, 60, 90, 0}}));
}

TEST_F(MidiRead, TrackNamesAreReadAsUtf8OrWindows1252) {
    const struct {
        std::string bytes, name;
    } cases[] = {{"Fl\xF6te", "Fl\xC3\xB6te"}, {"Fl\xC3\xB6te", "Fl\xC3\xB6te"}, {std::string("Oboe\0\0", 6), "Oboe"}};
    for (const auto& c : cases) {
        // There are two name events in one track, and only the first becomes the stave name.
        ProjectEntry e = entryFor(smf(1, 480, {endOfTrack(), name(c.bytes) + name("second") + endOfTrack()}));
        ASSERT_EQ(cnvReadMidiEntry(e), 0);
        EXPECT_EQ(cnvEntryStaveName(e, 0), c.name) << "the first name of a track counts";
    }
}

TEST_F(MidiRead, ConductorEventsOfEveryTrackAreMergedInTimeOrder) {
    // The meter with unit 13 at tick 960 is expected to be absent from the merged list below.
    const std::string conductor = meter(0, 4, 2) + tempo(960, 1000000) + meter(0, 7, 13) /* no such unit */ +
                                  endOfTrack();
    // The part's tempo of 750000 (80 beats per minute) at 480 and its 6/8 meter at 960 join the
    // conductor list.
    const std::string part = ev(0, {0x90, 60, 90}) + tempo(480, 750000) + ev(480, {0x80, 60, 0}) + meter(0, 6, 3) +
                             endOfTrack();
    ProjectEntry e = entryFor(smf(1, 480, {conductor, part}));
    ASSERT_EQ(cnvReadMidiEntry(e), 0);
    // At tick 960 the conductor track's tempo comes before the part's meter.
    EXPECT_EQ(conductorOf(e), (std::vector<Mark>{{scorecore::kKindTimeSig, 0, 402},
                                                 {scorecore::kKindTempo, 480, 80},
                                                 {scorecore::kKindTempo, 960, 60},
                                                 {scorecore::kKindTimeSig, 960, 603}}));
}

// --- reloading and damage --------------------------------------------------

TEST_F(MidiRead, ReadingAgainReplacesTheModelAndADamagedFileLeavesIt) {
    ProjectEntry e = entryFor(notationExport());
    ASSERT_EQ(cnvReadMidiEntry(e), 0);
    // A second read of the same file replaces the model: three notes, not six.
    ASSERT_EQ(cnvReadMidiEntry(e), 0);
    EXPECT_EQ(notesOf(e, 1, 0).size(), 3u);

    std::string damaged = notationExport();
    // Dropping the last two bytes leaves the last track chunk shorter than its stated length.
    damaged.resize(damaged.size() - 2);
    platform::testing::writeBytes(e.Filename, damaged);
    EXPECT_EQ(cnvReadMidiEntry(e), kMidiShortRead);
    // A failed read leaves the earlier model and duration in place.
    EXPECT_EQ(notesOf(e, 1, 0).size(), 3u);
    EXPECT_EQ(e.durationMs, 2500);
}

// A shell that keeps what the reader shows in the status bar, one line a call.
class StatusShell : public BasicShell {
public:
    // Logs the call and returns the range in force before it; the reader uses that value to set
    // the bar back to 0 of 7 at the end.
    int appSetStatusProgress(int position, int maximum) override {
        lines.push_back("progress " + std::to_string(position) + " of " + std::to_string(maximum));
        const int before = range;
        range = maximum;
        return before;
    }
    // Logs which part of the status bar gets which text.
    void setStatusText(int part, std::string_view text) override {
        lines.push_back("part " + std::to_string(part) + " '" + std::string(text) + "'");
    }
    std::vector<std::string> lines;
    int range = 7;  // the files being added, say
};

// While the tracks are read the status bar counts them; at the end, also
// after a damaged track, the bar goes back to 0 of its range before and the
// counter goes. The first-note time is the earliest sounding note-on.
TEST_F(MidiRead, TheStatusBarCountsTheTracksAndTheFirstNoteIsKept) {
    // The reader reaches the shell through the project that the entry points to.
    StatusShell shell;
    Neighbours neighbours;
    neighbours.shell = &shell;
    Project project(neighbours);
    // A note-on of velocity 0 at 10 (a note-off) and the drums at 200 come
    // before the piano's note at 300; the conductor track plays nothing.
    const std::string song = smf(1, 480, {tempo(0, 500000) + endOfTrack(),
                                          ev(10, {0x90, 60, 0}) + ev(290, {0x90, 62, 80}) + ev(480, {0x80, 62, 0}) + endOfTrack(),
                                          ev(200, {0x99, 36, 100}) + ev(120, {0x89, 36, 0}) + endOfTrack()});
    ProjectEntry e = entryFor(song);
    e.project = &project;
    // The first track holds only a tempo. The second track's velocity-0 note-on at 10 sounds
    // nothing, and its note at 300 comes after the drum at 200, so the first note is at 200.
    ASSERT_EQ(LoadMidiIntoModel(e), 0);
    // The range is set to the track count, 3, and 7 comes back. Each track's text is shown before
    // the bar advances, and at the end the bar returns to 0 of 7 and the text is cleared.
    EXPECT_EQ(shell.lines, (std::vector<std::string>{"progress 0 of 3", "part 1 'Track 1 of 3'", "progress 1 of 3",
                                                     "part 1 'Track 2 of 3'", "progress 2 of 3", "part 1 'Track 3 of 3'",
                                                     "progress 3 of 3", "progress 0 of 7", "part 1 ''"}));
    EXPECT_EQ(cnvEntryModel(e).firstNoteTicks, 200);

    shell.lines.clear();
    std::string damaged = song;
    damaged.resize(damaged.size() - 2);
    // The damaged copy is a separate file, so the first entry's file stays intact.
    ProjectEntry broken = entryFor(damaged, "broken.mid");
    broken.project = &project;
    EXPECT_EQ(LoadMidiIntoModel(broken), kMidiShortRead);
    ASSERT_GE(shell.lines.size(), 2u);
    // Even after a read error, the last two calls set the bar back to 0 of 7 and clear the text.
    EXPECT_EQ(shell.lines[shell.lines.size() - 2], "progress 0 of 7");
    EXPECT_EQ(shell.lines.back(), "part 1 ''");

    // Without a sounding note there is no first note.
    ProjectEntry silent = entryFor(smf(0, 480, {ev(0, {0xC0, 5}) + ev(0, {0x90, 60, 0}) + endOfTrack()}), "silent.mid");
    // No project is assigned to silent.
    ASSERT_EQ(LoadMidiIntoModel(silent), 0);
    // A program change and a velocity-0 note-on give no sounding note, so firstNoteTicks keeps
    // kNoFirstNote.
    EXPECT_EQ(cnvEntryModel(silent).firstNoteTicks, PipelineEntryModel::kNoFirstNote);
}

// Faults in the header or inside a track chunk's own bytes give kMidiNotMidiFile. A file that ends
// before the chunks or chunk bytes it announces gives kMidiShortRead.
TEST_F(MidiRead, DamagedAndForeignFilesAreRefusedWithTheirCode) {
    const std::string good = ev(0, {0x90, 60, 90}) + ev(480, {0x80, 60, 0}) + endOfTrack();
    std::string cut = smf(0, 480, {good});
    // The five bytes cut from the end fall inside the track chunk's data.
    cut.resize(cut.size() - 5);
    std::string cutInChunkHeader = smf(0, 480, {good});
    // This keeps the 14-byte header chunk plus 6 bytes of the 8-byte MTrk header.
    cutInChunkHeader.resize(14 + 6);
    const struct {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"empty file", "", kMidiNotMidiFile},
        {"a text file", "<?xml version=\"1.0\"?><score-partwise/>", kMidiNotMidiFile},
        {"header cut short", header(0, 1, 480).substr(0, 12), kMidiNotMidiFile},
        {"header length 8", "MThd" + bigEndian(8, 4) + header(0, 1, 480).substr(8) + "xx" + track(good), kMidiNotMidiFile},
        {"format 2", smf(2, 480, {good}), kMidiNotMidiFile},
        {"SMPTE timing", smf(0, 0xE728, {good}), kMidiNotMidiFile},
        {"RIFF without MThd", "RIFF" + std::string(16, '\0') + "RIFF" + std::string(10, '\0'), kMidiNotMidiFile},
        {"a chunk not MTrk is skipped: the track is missing",
         header(0, 1, 480) + "MTrx" + bigEndian(4, 4) + endOfTrack(), kMidiShortRead},
        {"chunk ends inside a note-on", smf(0, 480, {ev(0, {0x90, 60})}), kMidiNotMidiFile},
        {"chunk ends after a delta", smf(0, 480, {ev(0, {0x90, 60, 90}) + quantity(480)}), kMidiNotMidiFile},
        {"meta length past the chunk", smf(0, 480, {quantity(0) + "\xFF\x03\x20" + "Pia"}), kMidiNotMidiFile},
        {"SysEx length past the chunk", smf(0, 480, {ev(0, {0xF0, 0x81, 0x00, 0x7E})}), kMidiNotMidiFile},
        {"delta of five bytes", smf(0, 480, {"\x81\x81\x81\x81\x01\x90\x3C\x40"}), kMidiNotMidiFile},
        {"data byte without a status", smf(0, 480, {ev(0, {0x3C, 0x40}) + endOfTrack()}), kMidiNotMidiFile},
        {"data byte of 0x80 and above", smf(0, 480, {ev(0, {0x99, 0xA4, 0x40}) + endOfTrack()}), kMidiNotMidiFile},
        {"more tracks announced than present", header(1, 3, 480) + track(endOfTrack()) + track(good), kMidiShortRead},
        {"file cut in a chunk", cut, kMidiShortRead},
        {"file cut in a chunk header", cutInChunkHeader, kMidiShortRead},
        {"chunk length near 4 GB", header(0, 1, 480) + "MTrk" + bigEndian(0xFFFFFFF0, 4) + good, kMidiShortRead},
    };
    // Each case must give the same code from the scanner, the model loader and the entry reader.
    for (const auto& c : cases) {
        const std::filesystem::path path = write(c.bytes);
        MidiPercussionTable table;
        EXPECT_EQ(ReadMidiTracks(nullptr, path, table), c.code) << c.what;
        ProjectEntry e;
        e.Filename = path;
        EXPECT_EQ(LoadMidiIntoModel(e), c.code) << c.what;
        EXPECT_EQ(cnvReadMidiEntry(e), c.code) << c.what;
    }
    MidiPercussionTable table;
    // A missing file and a folder both fail to open.
    EXPECT_EQ(ReadMidiTracks(nullptr, folder_.path() / "missing.mid", table), kMidiCannotOpen);
    EXPECT_EQ(ReadMidiTracks(nullptr, folder_.path(), table), kMidiCannotOpen) << "a folder";
    ProjectEntry missing;
    missing.Filename = folder_.path() / "missing.mid";
    EXPECT_EQ(cnvReadMidiEntry(missing), kMidiCannotOpen);
}

// Every cut and many random byte changes of each seed: no crash, a known
// code, and a consistent entry whenever it is read; and what is read, the
// sequencer exports with a count-in before it into a file that reads back.
// The seeds: a notation program's export, a note held to the last tick a file
// can reach in bars of one tick (reading measures it, and refuses it as too
// long), a note that is never ended, and a drum track without note-offs.
TEST_F(MidiRead, TruncatedAndMutatedFilesNeverBreakTheReaderNorTheExport) {
    // QVP3_TEST_DATA_DIR names the folder that holds the stored seed files.
    const std::filesystem::path data(QVP3_TEST_DATA_DIR);
    const std::string seeds[] = {notationExport(), platform::testing::readBytes(data / "note_held_to_last_tick.mid"),
                                 platform::testing::readBytes(data / "note_never_ends.mid"),
                                 platform::testing::readBytes(data / "drums_never_end.mid")};
    // A changed data file fails these size checks before the cut and mutation loops run over it.
    ASSERT_EQ(seeds[1].size(), 38u);
    ASSERT_EQ(seeds[2].size(), 38u);
    ASSERT_EQ(seeds[3].size(), 90u);
    // Exports the read entry with a count-in of two bars to convertedMidiPath and reads the
    // written file back. Both 0 and kMidiTooLong count as an answer.
    const auto exportReadsBack = [&](ProjectEntry& e, const std::string& what) {
        e.convertedMidiPath = folder_.path() / "mutant_qvpcnv.mid";
        e.metronome.CountIn = 2;
        e.metronome.Use = 0;  // bars of one tick would click at every tick
        ASSERT_EQ(plyExportMidiEntry(e, kSeqMetronome | kSeqTranspose | kSeqVolume), 0) << what;
        ProjectEntry back;
        back.Filename = e.convertedMidiPath;
        const int read = cnvReadMidiEntry(back);
        EXPECT_TRUE(read == 0 || read == kMidiTooLong) << what << ": " << read;
    };
    int readCount = 0;
    // Reads one mutant through both the scanner and the full reader. The reader may give only its
    // four known results, and a successful read must leave staves, records, voices and note times
    // consistent.
    const auto check = [&](const std::string& bytes, const std::string& what) {
        const std::filesystem::path path = write(bytes, "mutant.mid");
        MidiPercussionTable table;
        const int scanned = ReadMidiTracks(nullptr, path, table);
        ProjectEntry e;
        e.Filename = path;
        const int read = cnvReadMidiEntry(e);
        EXPECT_TRUE(read == 0 || read == kMidiShortRead || read == kMidiNotMidiFile || read == kMidiTooLong)
            << what << ": " << read;
        // Only the scanner's failures are compared, because the scanner may accept a file that the
        // full reader refuses.
        if (scanned != 0) {
            EXPECT_EQ(read, scanned) << what;
        }
        if (read != 0) return read;
        // Every read entry has one conductor track that is not a stave.
        EXPECT_EQ(e.staveCount, e.trackCount - 1) << what;
        EXPECT_EQ(e.instruments.size(), static_cast<std::size_t>(e.staveCount)) << what;
        EXPECT_EQ(e.voices.size(), static_cast<std::size_t>(cnvEntryVoiceCount(e))) << what;
        EXPECT_GE(e.durationMs, 0) << what;
        for (int t = 1; t < e.trackCount; ++t) {
            // Every stave, even one without voices, keeps at least one instrument record.
            EXPECT_FALSE(e.instruments[static_cast<std::size_t>(t - 1)].empty()) << what;
            for (int v = 0; v < e.voiceCounts[static_cast<std::size_t>(t - 1)]; ++v) {
                int last = 0;
                // A voice's notes must come in rising start order, with non-negative durations and
                // keys below 128.
                for (const Note& n : notesOf(e, t, v)) {
                    EXPECT_GE(n.start, last) << what;
                    EXPECT_GE(n.duration, 0) << what;
                    EXPECT_LT(n.key, 128) << what;
                    last = n.start;
                }
            }
        }
        // Each written file is synced to the disk: every third one is exported.
        if (++readCount % 3 == 0) exportReadsBack(e, what);
        return read;
    };
    // A fixed seed makes the mutations repeat from run to run on the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t seed = 0; seed < std::size(seeds); ++seed) {
        const std::string& good = seeds[seed];
        const std::string name = "seed " + std::to_string(seed) + ", ";
        for (std::size_t size = 0; size < good.size(); ++size) {
            // Every proper prefix of a seed must fail, since none of them ends where the last
            // chunk ends.
            EXPECT_NE(check(good.substr(0, size), name + "cut at " + std::to_string(size)), 0) << size;
        }
        std::uniform_int_distribution<std::size_t> at(0, good.size() - 1);
        int readable = 0;
        // Rounds change one, two or three random bytes in turn, and the same position may be drawn
        // twice.
        for (int round = 0; round < 1500; ++round) {
            std::string mutant = good;
            const int changes = 1 + round % 3;
            for (int i = 0; i < changes; ++i) mutant[at(random)] = static_cast<char>(byte(random));
            if (check(mutant, name + "mutant " + std::to_string(round)) == 0) ++readable;
        }
        // At least one mutant must still read, so each seed's loop is known to reach past the
        // header checks.
        EXPECT_GT(readable, 0) << name << "some changes only touch values";
    }
}

}  // namespace
}  // namespace qvp3
