// The own sequencer of MIDI entries: measuring, exporting the converted MIDI
// file (read back with an independent reader), playing in real time with a
// clock that moves only when the player waits, and its options.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <map>
#include <span>
#include <set>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include "../../../scoreconv/tests/mido_support.h"
#include "platform_testing/fake_clock.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/intro_player.h"
#include "qvp3_pipeline/midi_read.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/project.h"
#include "smf_bytes.h"

namespace qvp3 {
namespace {

using namespace qvp3::testing;
using scoreconv::testing::MidoEvent;
using scoreconv::testing::MidoFile;

// A notation program's export: conductor with the title, 3/4 and two
// tempos; a piano with two notes, the pedal and a bend; a violin with one;
// drums with keys 42, 36, 38.
std::string notationExport() {
    // Conductor track: a 3/4 meter (the denominator is a power of two, 2 giving quarters) and
    // 500000 µs per quarter (120) from tick 0, then 652174 µs per quarter from tick 1440, which is
    // three quarters of 480 ticks and so the start of bar 2, and works out to about 92 beats per
    // minute.
    const std::string conductor = name("Etude") + meter(0, 3, 2) + tempo(0, 500000) + tempo(1440, 652174) + endOfTrack();
    // Piano on channel 0: program 5, pedal down and note 60 at tick 0; at 480 note 60 ends by a
    // running-status note-on of velocity 0 and note 64 starts; a bend at 580 (480 + 100); at 955
    // (580 + 375) note 64 ends and the pedal is lifted.
    const std::string piano = name("Piano") + ev(0, {0xC0, 5}) + ev(0, {0xB0, 64, 127}) + ev(0, {0x90, 60, 80}) +
                              ev(480, {60, 0}) + ev(0, {64, 70}) + ev(100, {0xE0, 0, 80}) + ev(375, {0x80, 64, 0}) +
                              ev(0, {0xB0, 64, 0}) + endOfTrack();
    // Violin on channel 1 with program 40; its one note starts off the grid at tick 965 and ends
    // at 1925, so it checks that odd ticks come through as they are.
    const std::string violin = name("Violin") + ev(0, {0xC1, 40}) + ev(965, {0x91, 76, 90}) + ev(960, {0x81, 76, 0}) +
                               endOfTrack();
    // Drums on channel 9: keys 42 and 36 (the 36 by running status) at 0, both released at 120 by
    // velocity-0 note-ons, then 38 from 480 to 600.
    const std::string drums = name("Drums") + ev(0, {0x99, 42, 100}) + ev(0, {36, 110}) + ev(120, {42, 0}) +
                              ev(0, {36, 0}) + ev(360, {38, 96}) + ev(120, {38, 0}) + endOfTrack();
    // Format 1 with a division of 480 ticks per quarter; the conductor must be the first track,
    // since the expected exports name it first.
    return smf(1, 480, {conductor, piano, violin, drums});
}

// One quarter note at 120.
std::string oneQuarter() { return smf(0, 480, {ev(0, {0x90, 60, 100}) + ev(480, {0x80, 60, 0}) + endOfTrack()}); }

// A note-on as read back by the independent reader; the defaulted equality lets whole vectors of
// them be compared in EXPECT_EQ.
struct NoteOn {
    int track;
    std::int64_t tick;
    int key, velocity, channel;
    friend bool operator==(const NoteOn&, const NoteOn&) = default;
};

// Lets gtest print a NoteOn when a comparison fails or when one is streamed into a failure
// message.
std::ostream& operator<<(std::ostream& out, const NoteOn& n) {
    return out << "{track " << n.track << " @" << n.tick << " key " << n.key << " vel " << n.velocity << " ch "
               << n.channel << "}";
}

// Keeps the reader's order of events, so the expected vectors in the tests list the note-ons in
// that same order.
std::vector<NoteOn> noteOns(const MidoFile& file) {
    std::vector<NoteOn> out;
    for (const MidoEvent& e : file.events) {
        if (e.noteOn()) out.push_back({e.track, e.tick, e.number("note"), e.number("velocity"), e.number("channel")});
    }
    return out;
}

// (tick, microseconds per quarter) of every tempo event.
std::vector<std::pair<std::int64_t, int>> tempoMap(const MidoFile& file) {
    std::vector<std::pair<std::int64_t, int>> out;
    for (const MidoEvent& e : file.of("set_tempo")) out.emplace_back(e.tick, e.number("tempo"));
    return out;
}

// Fixture for the tests that read, measure and export entries; each test gets its own temporary
// folder, so the files of one test never reach another.
class Sequencer : public ::testing::Test {
protected:
    // Writes the bytes under the given name, reads them into a fresh entry (the read must return
    // 0) and points the converted path at the stem plus "_qvpcnv.mid" in the same folder:
    // "song.mid" becomes "song_qvpcnv.mid", the name the failed-export test depends on.
    ProjectEntry read(const std::string& bytes, const std::string& file = "song.mid") {
        ProjectEntry entry;
        entry.Filename = folder_.path() / file;
        platform::testing::writeBytes(entry.Filename, bytes);
        EXPECT_EQ(cnvReadMidiEntry(entry), 0);
        entry.convertedMidiPath = folder_.path() / (entry.Filename.stem().string() + "_qvpcnv.mid");
        return entry;
    }
    // Exports with the given options (the export must return 0) and reads the result with the
    // independent reader, so what is checked is the file as another program sees it, not as the
    // program's own reader would.
    MidoFile exported(ProjectEntry& entry, std::uint32_t options = 0) {
        EXPECT_EQ(plyExportMidiEntry(entry, options), 0);
        return scoreconv::testing::readWithMido(entry.convertedMidiPath, folder_.path());
    }
    // Tests that need the independent reader skip themselves when it is not installed rather than
    // failing.
    static bool haveMido() { return scoreconv::testing::midoAvailable(); }

    platform::testing::TempFolder folder_;
};

// --- measuring ---------------------------------------------------------------

TEST_F(Sequencer, MeasuresThePlayingTimeAtTheEntrysTempo) {
    // One row per tempo setting: the measured time must lie within 2 ms of expectedMs and must
    // also be stored in the entry's duration.
    const struct {
        const char* what;
        std::string bytes;
        // In thousandths of a base-ten exponent above 1000: 1000 is 10^0, unchanged; 1301 is
        // 10^0.301, about twice as fast; 699 is 10^-0.301, half as fast.
        int relative;  // TempoRelative
        int absolute;  // TempoAbsolute, -1 none
        int expectedMs;
    } cases[] = {
        {"one quarter at 120", oneQuarter(), 1000, -1, 500},
        {"division 960 halves the ticks", smf(0, 960, {ev(0, {0x90, 60, 100}) + ev(960, {0x80, 60, 0}) + endOfTrack()}),
         1000, -1, 500},
        {"a tempo change at bar 2", smf(0, 480, {tempo(0, 500000) + ev(0, {0x90, 60, 100}) + ev(1920, {0x80, 60, 0}) +
                                                 tempo(0, 1000000) + ev(0, {0x90, 62, 100}) + ev(480, {0x80, 62, 0}) +
                                                 endOfTrack()}),
         1000, -1, 3000},
        {"relative tempo 10^0.301 is about twice as fast", oneQuarter(), 1301, -1, 250},
        {"absolute 60 plays the quarter in a second", oneQuarter(), 1000, 60, 1000},
    };
    // The tempo-change row adds up as 1920 ticks at 500 ms per quarter (2000 ms) plus 480 ticks at
    // 1000 ms (1000 ms), 3000 ms; the relative row halves 500 to 250; absolute 60 makes the
    // quarter last 1000 ms.
    for (const auto& c : cases) {
        ProjectEntry e = read(c.bytes);
        e.TempoRelative = c.relative;
        e.TempoAbsolute = c.absolute;
        // An absolute tempo counts only when it is above 0; the -1 rows play relative.
        e.TempoIsRelative = c.absolute > 0 ? 0 : 1;
        std::int32_t ms = 0;
        EXPECT_EQ(plyMeasureMidiEntry(e, &ms), 0) << c.what;
        // Two milliseconds of slack absorb the rounding of tick-to-time conversion.
        EXPECT_NEAR(ms, c.expectedMs, 2) << c.what;
        EXPECT_EQ(e.durationMs, ms) << c.what;
    }
}

// The duration stored by reading must be the one the sequencer measures, so the two agree wherever
// the playing time is shown.
TEST_F(Sequencer, ReadingAFileMeasuresItWithTheSequencer) {
    ProjectEntry e = read(notationExport());
    // 2 bars of 3/4 at 120 (1.5 s each... the second at 92) as the loop steps through them.
    const std::int32_t read = e.durationMs;
    std::int32_t measured = 0;
    ASSERT_EQ(plyMeasureMidiEntry(e, &measured), 0);
    // Exact equality: reading and measuring must walk the same steps.
    EXPECT_EQ(read, measured);
    EXPECT_GT(measured, 0);
}

// --- export ------------------------------------------------------------------

TEST_F(Sequencer, ExportKeepsNotesTempoMapAndTrackNames) {
    // Every check here goes through the independent reader, so without it the test has nothing to
    // look at.
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    ProjectEntry e = read(notationExport());
    // The source is read with the same reader, so the tempo maps of source and export are compared
    // on equal terms.
    const MidoFile source = scoreconv::testing::readWithMido(e.Filename, folder_.path());
    const MidoFile out = exported(e);
    ASSERT_TRUE(out.read) << "mido reads the export";
    EXPECT_EQ(out.type, 1);
    EXPECT_EQ(out.division, 480);
    // conductor, piano, violin, and one track per drum key (36, 38, 42 in rising order)
    ASSERT_EQ(out.tracks, 6);
    // Drum tracks are named by the General MIDI percussion name of their key: 36 Bass Drum 1, 38
    // Acoustic Snare, 42 Closed Hi-Hat.
    EXPECT_EQ(out.trackNames(),
              (std::vector<std::string>{"Etude", "Piano", "Violin", "Bass Drum 1", "Acoustic Snare", "Closed Hi-Hat"}));
    // The whole tempo map, including the change at 1440 to 652174, must come through unchanged.
    EXPECT_EQ(tempoMap(out), tempoMap(source));
    EXPECT_EQ(out.of("time_signature").size(), 1u);
    EXPECT_EQ(out.of("time_signature").at(0).number("numerator"), 3);
    // The second argument keeps only the events of that track: program 5 belongs to the piano on
    // track 1 and 40 to the violin on track 2.
    EXPECT_EQ(out.of("program_change", 1).at(0).number("program"), 5);
    EXPECT_EQ(out.of("program_change", 2).at(0).number("program"), 40);
    // The drum notes move onto one track per key (3, 4, 5) but keep channel 9 and their ticks, 36
    // and 42 at 0 and 38 at 480.
    EXPECT_EQ(noteOns(out), (std::vector<NoteOn>{{1, 0, 60, 80, 0},
                                                 {1, 480, 64, 70, 0},
                                                 {2, 965, 76, 90, 1},
                                                 {3, 0, 36, 110, 9},
                                                 {4, 480, 38, 96, 9},
                                                 {5, 0, 42, 100, 9}}));
    // The pedal and the bend stay where they were.
    std::vector<std::tuple<std::int64_t, int, int>> pedal;
    // Only controller 64 is collected; the tuple repeats the number so the expected list reads as
    // controller and value.
    for (const MidoEvent& ev : out.of("control_change", 1)) {
        if (ev.number("control") == 64) pedal.emplace_back(ev.tick, 64, ev.number("value"));
    }
    // The pedal lifts at 955, the same tick as the note-off it came with in the source.
    EXPECT_EQ(pedal, (std::vector<std::tuple<std::int64_t, int, int>>{{0, 64, 127}, {955, 64, 0}}));
    ASSERT_EQ(out.of("pitchwheel", 1).size(), 1u);
    // 580 is the source's 480 + 100.
    EXPECT_EQ(out.of("pitchwheel", 1).at(0).tick, 580);
    // Every note ends where it ended in the source, exactly (off-grid ticks too).
    std::multiset<std::tuple<std::int64_t, int>> sourceOffs, outOffs;
    for (const MidoEvent& ev : source.events) {
        if (ev.noteOff()) sourceOffs.emplace(ev.tick, ev.number("note"));
    }
    for (const MidoEvent& ev : out.events) {
        if (ev.noteOff()) outOffs.emplace(ev.tick, ev.number("note"));
    }
    // This covers the violin's off-grid end at 1925 and the drums' ends at 120 and 600.
    EXPECT_EQ(outOffs, sourceOffs);
}

// Without voice muting the fourth track would be written; with it and its one voice off, the track
// is dropped.
TEST_F(Sequencer, ExportNamesVoiceAndKeyTracksAndLeavesEmptyVoicesOut) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    // One format-0 track on channels 1 and 2; a drum track with key 34 and 35; a
    // track whose only voice is switched off.
    const std::string song =
        smf(1, 480,
            {name("Song") + endOfTrack(),
             name("Keys") + ev(0, {0x90, 60, 90}) + ev(0, {0x91, 48, 90}) + ev(480, {0x80, 60, 0}) + ev(0, {0x81, 48, 0}) +
                 endOfTrack(),
             name("Kit") + ev(0, {0x99, 34, 90}) + ev(0, {35, 90}) + ev(240, {34, 0}) + ev(0, {35, 0}) + endOfTrack(),
             name("Quiet") + ev(0, {0x92, 70, 90}) + ev(480, {0x82, 70, 0}) + endOfTrack()});
    // Keys plays on channels 0 and 1 and so splits into two voices; Kit has keys 34 and 35.
    ProjectEntry e = read(song);
    // Switched off in the entry's states; it only takes effect with the muting option passed
    // below.
    e.states.setVoiceOnOff(2, 0, scorecore::kStateOff);
    const MidoFile out = exported(e, kSeqVoiceMuting);
    ASSERT_TRUE(out.read);
    // Split voices are named after their track with a 1-based channel suffix; key 35 has a General
    // MIDI name, while 34 lies below that table and is named by its number in brackets.
    EXPECT_EQ(out.trackNames(), (std::vector<std::string>{"Song", "Keys-1", "Keys-2", "[34]", "Acoustic Bass Drum"}));
    EXPECT_EQ(out.tracks, 5) << "the muted voice's track holds only its opening and is left out";
}

// With a count-in of one bar and the metronome on for the music, every click must be key 37 on
// channel 9 and the music is pushed back by the count-in.
TEST_F(Sequencer, ExportWithMetronomePutsTheCountInFirstAndClicksOnItsOwnTrack) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    ProjectEntry e = read(oneQuarter());
    e.metronome.CountIn = 1;
    e.metronome.Use = 1;
    e.metronome.Instrument = 37;
    // kSeqMetronome is what makes the export write the metronome at all; the entry's settings
    // alone do not.
    const MidoFile out = exported(e, kSeqMetronome);
    ASSERT_TRUE(out.read);
    ASSERT_EQ(out.tracks, 3) << "conductor, the voice, the metronome";
    EXPECT_EQ(out.trackNames().back(), "Metronome");
    // Clicks are collected only from track 2, the metronome's own track.
    std::vector<std::int64_t> clicks;
    for (const NoteOn& n : noteOns(out)) {
        if (n.track == 2) {
            EXPECT_EQ(n.key, 37);
            EXPECT_EQ(n.channel, 9);
            clicks.push_back(n.tick);
        }
    }
    // One bar of 4/4 counted in, then the beat of the quarter note.
    EXPECT_EQ(clicks, (std::vector<std::int64_t>{0, 480, 960, 1440, 1920}));
    // The voice is track 1; its single note moves from tick 0 to 1920.
    ASSERT_FALSE(out.notesOn(1).empty());
    EXPECT_EQ(out.notesOn(1).front().tick, 1920) << "the music starts after the count-in bar";
}

// Each row sets one option and the entry fields it reads; a row whose option is not set must write
// the file unchanged.
TEST_F(Sequencer, OptionsChangeWhatIsWritten) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    // An empty conductor, a lead with velocity 5 and a snare on the drum channel with velocity 50.
    const std::string song = smf(1, 480,
                                 {endOfTrack(), name("Lead") + ev(0, {0x90, 60, 5}) + ev(480, {0x80, 60, 0}) + endOfTrack(),
                                  name("Kit") + ev(0, {0x99, 38, 50}) + ev(240, {0x89, 38, 0}) + endOfTrack()});
    const struct {
        const char* what;
        std::uint32_t options;
        int transpose, velocity, relative, channel;
        // Expected note-ons as key and velocity: transposing by 3 gives 63 and leaves the drum 38;
        // relative volume adds 40 (5 to 45, 50 to 90); absolute 3 writes 10 on both.
        std::vector<std::pair<int, int>> expected;  // key and velocity of each note-on, in time and track order
        int leadChannel;
    } cases[] = {
        {"no options: the file as it is", 0, 0, 0, 0, -1, {{60, 5}, {38, 50}}, 0},
        {"transposition leaves drums alone", kSeqTranspose, 3, 0, 0, -1, {{63, 5}, {38, 50}}, 0},
        {"absolute volume 3 is raised to 10", kSeqVolume, 0, 3, 0, -1, {{60, 10}, {38, 10}}, 0},
        {"relative volume adds", kSeqVolume, 0, 40, 1, -1, {{60, 45}, {38, 90}}, 0},
        {"percussion only", kSeqPercussionOnly, 0, 0, 0, -1, {{38, 50}}, 0},
        {"the stave's channel", kSeqStaveChannel, 0, 0, 0, 4, {{60, 5}, {38, 50}}, 4},
    };
    for (const auto& c : cases) {
        ProjectEntry e = read(song);
        // Only the first voice is transposed; the drum voice stays as it is.
        e.voices.front().transposition = static_cast<std::int8_t>(c.transpose);
        // Both staves get the same level and the same relative flag.
        e.staffVelocity = {static_cast<std::int8_t>(c.velocity), static_cast<std::int8_t>(c.velocity)};
        e.staffVelocityRelative = {static_cast<std::uint8_t>(c.relative), static_cast<std::uint8_t>(c.relative)};
        // A channel of -1 leaves the stave's channel as read.
        if (c.channel >= 0) e.instruments[0][0].Channel = static_cast<std::uint8_t>(c.channel);
        const MidoFile out = exported(e, c.options);
        std::vector<std::pair<int, int>> got;
        int leadChannel = -1;
        // leadChannel ends as the channel of the last note that is not the snare, which is the
        // lead's single note.
        for (const NoteOn& n : noteOns(out)) {
            got.emplace_back(n.key, n.velocity);
            if (n.key != 38) leadChannel = n.channel;
        }
        EXPECT_EQ(got, c.expected) << c.what;
        // The percussion-only row writes no lead, so there is no lead channel to check.
        if (!c.expected.empty() && c.expected.front().first != 38) {
            EXPECT_EQ(leadChannel, c.leadChannel) << c.what;
        }
    }
}

// A drum key mapped on the percussion page is the key the file plays, on the
// track of the key the source played: two keys mapped to one keep their two
// tracks, and every mapped note ends on its own key.
TEST_F(Sequencer, MappedDrumKeysAreWrittenOnTheTracksOfTheSourceKeys) {
    // The kit plays 36 at 0, 38 at 240 and 42 at 480, each for 240 ticks on channel 9.
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    const std::string song = smf(1, 480,
                                 {endOfTrack(), name("Kit") + ev(0, {0x99, 36, 100}) + ev(240, {0x89, 36, 0}) +
                                                    ev(0, {0x99, 38, 90}) + ev(240, {0x89, 38, 0}) +
                                                    ev(0, {0x99, 42, 80}) + ev(240, {0x89, 42, 0}) + endOfTrack()});
    // Without kSeqKeyMaps the percussion page's mappings are ignored even though they are set.
    const struct {
        const char* what;
        std::uint32_t options;
        std::vector<NoteOn> expected;
    } cases[] = {
        {"without the maps: the file's keys", 0, {{1, 0, 36, 100, 9}, {2, 240, 38, 90, 9}, {3, 480, 42, 80, 9}}},
        {"with the maps: the mapped keys", kSeqKeyMaps, {{1, 0, 42, 100, 9}, {2, 240, 81, 90, 9}, {3, 480, 42, 80, 9}}},
    };
    for (const auto& c : cases) {
        // Each case reads the file afresh, so the mappings of one case do not carry over to the
        // next.
        ProjectEntry e = read(song);
        // The kit has three entries, one per key it plays in rising order, so [0] is key 36's and
        // [1] is key 38's.
        ASSERT_EQ(e.instruments.at(0).size(), 3u) << "the kit is the one stave";
        // With the maps the output then has two tracks playing 42, still apart.
        e.instruments[0][0].PercNote = 42;  // the bass drum onto the hi-hat that the file also plays
        e.instruments[0][1].PercNote = 81;  // the snare onto the triangle
        const MidoFile out = exported(e, c.options);
        ASSERT_TRUE(out.read) << c.what;
        EXPECT_EQ(noteOns(out), c.expected) << c.what;
        // The track names are checked only when the maps are applied.
        if (c.options == kSeqKeyMaps) {
            const std::vector<std::string> names = out.trackNames();
            ASSERT_GE(names.size(), 3u);
            // The last three tracks are the kit's; 81 is named Open Triangle by the General MIDI
            // table.
            EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
                      (std::vector<std::string>{"Closed Hi-Hat", "Open Triangle", "Closed Hi-Hat"}))
                << "each track is named by the key it plays";
        }
        // Each note-on must end 240 ticks later on its own track with the same key it was written
        // with, so a mapped note ends on its mapped key and not on the source key.
        for (const NoteOn& on : c.expected) {
            const bool ended = std::any_of(out.events.begin(), out.events.end(), [&](const MidoEvent& off) {
                return off.track == on.track && off.noteOff() && off.number("note") == on.key && off.tick == on.tick + 240;
            });
            EXPECT_TRUE(ended) << c.what << ": " << on;
        }
    }
}

// What a note-on sounds with when the converted file is played: its
// channel's program (and the bank selected when the program was set),
// volume, panorama and bend at that moment, the tracks merged by time. A
// channel is one of the port its track last named.
struct Sound {
    // bank is -1 when no bank select came before the program; volume and panorama are controllers
    // 7 and 10, and bend is the signed pitch-wheel value.
    int key, program, bank, volume, panorama, bend;
    friend bool operator==(const Sound&, const Sound&) = default;
};

// Lets gtest print a Sound when expected and found lists differ.
std::ostream& operator<<(std::ostream& out, const Sound& s) {
    return out << "{key " << s.key << " program " << s.program << " bank " << s.bank << " volume " << s.volume
               << " pan " << s.panorama << " bend " << s.bend << "}";
}

// Replays the file the way a receiver would: every track's events merged by tick, each channel's
// last program, bank, levels and bend kept, and a snapshot taken at each note-on with a velocity
// above 0.
std::vector<Sound> soundsOfNotes(const MidoFile& file) {
    struct Channel {
        // Starts at program 0, no bank, volume 100, centred panorama 64 and no bend: what a note
        // gets when the file set nothing.
        int program = 0, bank = -1, msb = -1, lsb = -1, volume = 100, panorama = 64, bend = 0;
    };
    // Port 1, channel 0 is key 16, so the same channel number on two ports never shares state.
    std::map<int, Channel> channels;  // by port x 16 + channel
    // A track with no port event reads as port 0 through the map's default.
    std::map<int, int> ports;         // by track
    std::vector<MidoEvent> merged = file.events;
    // The sort is stable, so events of one tick keep their order within a track and tracks stay in
    // file order; a program written between two note-ons of one tick thus reaches only the later
    // one.
    std::stable_sort(merged.begin(), merged.end(), [](const MidoEvent& a, const MidoEvent& b) { return a.tick < b.tick; });
    std::vector<Sound> out;
    for (const MidoEvent& e : merged) {
        // Port events are handled before the channel check, because they carry no channel.
        if (e.type == "midi_port") ports[e.track] = e.number("port");
        // Events whose channel number is negative (meta and SysEx) change no channel state.
        if (e.number("channel") < 0) continue;
        Channel& c = channels[ports[e.track] * 16 + e.number("channel")];
        if (e.type == "program_change") {
            c.program = e.number("program");
            // Bank is MSB x 128 + LSB, an unset half counting as 0; both unset gives -1. With MSB
            // 1 and LSB 3 that is 131; a later MSB 2 with LSB still 3 gives 259.
            c.bank = c.msb < 0 && c.lsb < 0 ? -1 : std::max(c.msb, 0) * 128 + std::max(c.lsb, 0);
        } else if (e.type == "control_change") {
            const int value = e.number("value");
            // Only bank MSB and LSB, volume and panorama are tracked; other controllers such as
            // the pedal are ignored.
            switch (e.number("control")) {
                case 0: c.msb = value; break;
                // Stored now, but it enters the bank only at the next program change, like the
                // MSB.
                case 32: c.lsb = value; break;
                case 7: c.volume = value; break;
                case 10: c.panorama = value; break;
                default: break;
            }
        } else if (e.type == "pitchwheel") {
            // The pitch is signed around the centre: a data MSB of 0x50 and LSB 0 give 0x50 x 128
            // - 8192 = 2048.
            c.bend = e.number("pitch");
        } else if (e.noteOn()) {
            // The values in force at the note's start, whichever track set them.
            out.push_back({e.number("note"), c.program, c.bank, c.volume, c.panorama, c.bend});
        }
    }
    return out;
}

// Each row builds a file, sets features and user values, exports, and compares the sound each
// converted note would start with.
TEST_F(Sequencer, ConvertedNotesSoundAsTheFileAndTheUsersSettingsSay) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    const std::string none = endOfTrack();
    // Builds one note: a note-on after delta and its note-off length ticks later, on the given
    // channel at velocity 100.
    const auto note = [](std::uint32_t delta, int channel, int key, std::uint32_t length) {
        return ev(delta, {0x90 | channel, key, 100}) + ev(length, {0x80 | channel, key, 0});
    };
    // Channel 0 at volume 80, pan 30, program 40 for note 60, then program 50, volume 60 and pan
    // 100 for note 62 at tick 480.
    const std::string mixed = name("A") + ev(0, {0xB0, 7, 80}) + ev(0, {0xB0, 10, 30}) + ev(0, {0xC0, 40}) +
                              note(0, 0, 60, 480) + ev(0, {0xC0, 50}) + ev(0, {0xB0, 7, 60}) + ev(0, {0xB0, 10, 100}) +
                              note(0, 0, 62, 480) + endOfTrack();
    // The features that make the user's sound and level settings count.
    const std::uint64_t levels = kPlayChosenSounds | kPlayVolume | kPlayPanorama;
    // A port meta event of type 0x21 with one data byte, the port number.
    const auto port = [](int number) { return meta(0, 0x21, std::string(1, static_cast<char>(number))); };
    const struct {
        const char* what;
        std::string file;
        std::uint64_t features;
        // -1 leaves the value as read from the file.
        int userProgram, userVolume;  // of the first voice; -1 unchanged
        std::vector<Sound> expected;
    } cases[] = {
        {"a voice without a program takes the program its channel has",
         smf(1, 480, {none, name("A") + ev(0, {0xC0, 40}) + note(0, 0, 60, 480) + endOfTrack(),
                      name("B") + note(240, 0, 64, 480) + endOfTrack()}),
         0, -1, -1, {{60, 40, -1, 100, 64, 0}, {64, 40, -1, 100, 64, 0}}},
        {"it takes it at its first note, where another track changed it",
         smf(1, 480, {none, name("A") + ev(0, {0xC0, 40}) + note(0, 0, 60, 480) + ev(0, {0xC0, 50}) +
                                note(0, 0, 62, 480) + endOfTrack(),
                      name("B") + note(1000, 0, 64, 480) + endOfTrack()}),
         0, -1, -1, {{60, 40, -1, 100, 64, 0}, {62, 50, -1, 100, 64, 0}, {64, 50, -1, 100, 64, 0}}},
        {"a first program after a note stays at its time",
         smf(1, 480, {none, name("A") + note(0, 0, 60, 480) + ev(0, {0xC0, 40}) + note(0, 0, 62, 480) + endOfTrack()}),
         0, -1, -1, {{60, 0, -1, 100, 64, 0}, {62, 40, -1, 100, 64, 0}}},
        {"a tick's program, bend and volume come before its note",
         smf(1, 480, {none, name("A") + ev(0, {0xC0, 10}) + ev(0, {0x90, 60, 100}) + ev(480, {0x80, 60, 0}) +
                                ev(0, {0xC0, 20}) + ev(0, {0xE0, 0, 0x50}) + ev(0, {0xB0, 7, 90}) +
                                note(0, 0, 62, 480) + endOfTrack()}),
         0, -1, -1, {{60, 10, -1, 100, 64, 0}, {62, 20, -1, 90, 64, 2048}}},
        {"channel 1 of another port does not take this port's program",
         smf(1, 480, {none, name("A") + port(0) + ev(0, {0xC0, 40}) + note(0, 0, 60, 480) + endOfTrack(),
                      name("B") + port(1) + note(240, 0, 64, 480) + endOfTrack()}),
         0, -1, -1, {{60, 40, -1, 100, 64, 0}, {64, 0, -1, 100, 64, 0}}},
        {"nor does a later note of this port's channel take the other port's",
         smf(1, 480, {none, name("A") + port(1) + ev(0, {0xC0, 40}) + note(0, 0, 60, 480) + endOfTrack(),
                      name("B") + port(0) + ev(0, {0xC0, 50}) + note(0, 0, 62, 480) + endOfTrack(),
                      name("C") + port(1) + note(960, 0, 64, 480) + endOfTrack()}),
         0, -1, -1, {{60, 40, -1, 100, 64, 0}, {62, 50, -1, 100, 64, 0}, {64, 40, -1, 100, 64, 0}}},
        // A note takes the program in force when it starts; one after it at its
        // tick is the next note's.
        {"programs between the note-ons of one tick keep their places",
         smf(0, 480, {ev(0, {0xC0, 10}) + ev(0, {0x90, 60, 100}) + ev(0, {0xC0, 20}) + ev(0, {0x90, 62, 100}) +
                      ev(0, {0xC0, 30}) + ev(0, {0x90, 64, 100}) + ev(480, {0x80, 60, 0}) + ev(0, {0x80, 62, 0}) +
                      ev(0, {0x80, 64, 0}) + endOfTrack()}),
         0, -1, -1, {{60, 10, -1, 100, 64, 0}, {62, 20, -1, 100, 64, 0}, {64, 30, -1, 100, 64, 0}}},
        {"a voice's first program right after its first note is not its opening",
         smf(1, 480, {none, name("A") + ev(0, {0x90, 60, 100}) + ev(0, {0xC0, 40}) + ev(0, {0x90, 62, 100}) +
                                ev(480, {0x80, 60, 0}) + ev(0, {0x80, 62, 0}) + endOfTrack()}),
         0, -1, -1, {{60, 0, -1, 100, 64, 0}, {62, 40, -1, 100, 64, 0}}},
        {"bank select goes with its program",
         smf(1, 480, {none, name("A") + ev(0, {0xB0, 0, 1}) + ev(0, {0xB0, 32, 3}) + ev(0, {0xC0, 40}) +
                                note(0, 0, 60, 480) + ev(0, {0xB0, 0, 2}) + ev(0, {0xC0, 41}) + note(0, 0, 62, 480) +
                                endOfTrack()}),
         0, -1, -1, {{60, 40, 131, 100, 64, 0}, {62, 41, 259, 100, 64, 0}}},
        {"with the levels on, an unchanged voice keeps the file's mix and its changes",
         smf(1, 480, {none, mixed}), levels, -1, -1, {{60, 40, -1, 80, 30, 0}, {62, 50, -1, 60, 100, 0}}},
        {"the conductor track's bank, program and volume reach the voices of their channel",
         smf(1, 480, {ev(0, {0xB0, 0, 1}) + ev(0, {0xC0, 40}) + ev(0, {0xB0, 7, 90}) + ev(960, {0xC0, 50}) + endOfTrack(),
                      name("A") + note(0, 0, 60, 480) + note(480, 0, 62, 480) + endOfTrack(),
                      name("B") + note(0, 1, 70, 480) + endOfTrack()}),
         0, -1, -1, {{60, 40, 128, 90, 64, 0}, {70, 0, -1, 100, 64, 0}, {62, 50, 128, 90, 64, 0}}},
        {"and only those of its port; the drum channel takes its kit",
         smf(1, 480, {port(1) + ev(0, {0xC0, 40}) + ev(0, {0xC9, 25}) + endOfTrack(),
                      name("A") + port(0) + note(0, 0, 60, 480) + endOfTrack(),
                      name("B") + port(1) + note(0, 0, 62, 480) + endOfTrack(),
                      name("Kit") + port(1) + note(0, 9, 38, 240) + endOfTrack()}),
         0, -1, -1, {{60, 0, -1, 100, 64, 0}, {62, 40, -1, 100, 64, 0}, {38, 25, -1, 100, 64, 0}}},
        {"what the user set stands over the file only where it was set",
         smf(1, 480, {none, mixed,
                      name("B") + ev(0, {0xB1, 7, 80}) + note(0, 1, 70, 480) + ev(0, {0xB1, 7, 60}) +
                          note(0, 1, 72, 480) + endOfTrack()}),
         levels, 5, 30,
         {{60, 5, -1, 30, 30, 0}, {70, 0, -1, 80, 64, 0}, {62, 5, -1, 30, 100, 0}, {72, 0, -1, 60, 64, 0}}},
    };
    // SCOPED_TRACE adds the row's description to every failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectEntry e = read(c.file);
        // A fresh project per row, so the features of one row do not leak into the next.
        Project project;
        project.playFeatures = c.features;
        e.project = &project;
        // Sets the first stave's program; with the levels features on it wins over the file's
        // programs, as the last row expects 5 for both notes of A.
        if (c.userProgram >= 0) e.instruments[0][0].UserProgram = static_cast<std::uint8_t>(c.userProgram);
        // Sets the first voice's volume; the last row expects 30 for A's two notes while B keeps
        // the file's 80 and 60.
        if (c.userVolume >= 0) e.voices[0].volume = static_cast<std::int8_t>(c.userVolume);
        // The same feature bits serve as export options here, cut to their low 32 bits.
        const MidoFile out = exported(e, static_cast<std::uint32_t>(c.features));
        ASSERT_TRUE(out.read);
        // The merge orders sounds by tick: in the conductor row, 60 of A and 70 of B at tick 0
        // come before 62 of A at 960, where the conductor's program 50 has taken over.
        EXPECT_EQ(soundsOfNotes(out), c.expected);
    }
}

// A failed or cancelled export must leave the earlier converted file exactly as it was and leave
// no temporary file in the folder.
TEST_F(Sequencer, AFailedExportKeepsTheOldFile) {
    ProjectEntry e = read(oneQuarter());
    // Stands in place of an earlier export under the name read() chose, song_qvpcnv.mid.
    platform::testing::writeBytes(e.convertedMidiPath, "old file");
    // The target's folder does not exist, so the export cannot create its file.
    e.convertedMidiPath = folder_.path() / "missing folder" / "x.mid";
    EXPECT_EQ(plyExportMidiEntry(e, 0), kMidiCannotCreate);
    // Back to the real name to check its bytes are untouched.
    e.convertedMidiPath = folder_.path() / "song_qvpcnv.mid";
    EXPECT_EQ(platform::testing::readBytes(e.convertedMidiPath), "old file");
    // A stop request made before the export starts makes the export end as cancelled.
    plyRequestStop(e, kEntryStopRequested);
    EXPECT_EQ(plyExportMidiEntry(e, 0), kSeqCancelled);
    EXPECT_EQ(platform::testing::readBytes(e.convertedMidiPath), "old file") << "a cancelled export writes nothing";
    std::vector<std::filesystem::path> left;
    for (const auto& f : std::filesystem::directory_iterator(folder_.path())) left.push_back(f.path().filename());
    // Only song.mid and song_qvpcnv.mid remain.
    EXPECT_EQ(left.size(), 2u) << "no temporary file is left behind";
}

// --- what the source says beside its notes, and its playing time --------------------

// An event of a written file: its track, tick and a readable form ("meta 05
// Hel", "sysex f0 41 10 ...", "c9 19" for channel events).
struct FileEvent {
    // track is the 0-based index of the chunk and tick the absolute tick within it.
    int track;
    std::int64_t tick;
    std::string what;
    friend bool operator==(const FileEvent&, const FileEvent&) = default;
};

// Lets gtest print the events of a file when inOrder fails.
std::ostream& operator<<(std::ostream& out, const FileEvent& e) {
    return out << "{track " << e.track << " @" << e.tick << " " << e.what << "}";
}

// Lowercase, two digits per byte, single spaces between: bytes 0xC0 and 0x49 give "c0 49".
std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        char text[4];
        // Four characters hold a space, two digits and the terminator.
        std::snprintf(text, sizeof text, out.empty() ? "%02x" : " %02x", b);
        out += text;
    }
    return out;
}

// The events of a written file in file order, read apart from the program's
// own reader (running status, meta and SysEx lengths as the format has them).
std::vector<FileEvent> fileEvents(const std::filesystem::path& path) {
    const std::string file = platform::testing::readBytes(path);
    // Past the end of the file it reads 0, so a cut-off file ends the parse instead of reading out
    // of range.
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(at < file.size() ? file[at] : 0); };
    // Reads a variable-length number of at most four bytes, seven bits each, the high bit marking
    // that more follow: 0x83 0x60 gives 3 x 128 + 0x60 = 480.
    const auto number = [&](std::size_t& at) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = byte(at++);
            value = value << 7 | (b & 0x7Fu);
            if (b < 0x80) break;
        }
        return value;
    };
    std::vector<FileEvent> out;
    // A file shorter than the 14-byte header or without the MThd tag gives no events.
    if (file.size() < 14 || file.compare(0, 4, "MThd") != 0) return out;
    // The track count is the big-endian 16-bit value at bytes 10 and 11 of the header.
    const int tracks = byte(10) << 8 | byte(11);
    std::size_t at = 14;
    // Stops at the first chunk that is not a track, even if the header counts more.
    for (int t = 0; t < tracks && file.compare(at, 4, "MTrk") == 0; ++t) {
        // The chunk's end is its start plus the 8 bytes of tag and length plus the big-endian
        // 32-bit length.
        const std::size_t end = at + 8 + (std::size_t{byte(at + 4)} << 24 | std::size_t{byte(at + 5)} << 16 |
                                          std::size_t{byte(at + 6)} << 8 | byte(at + 7));
        at += 8;
        std::int64_t tick = 0;
        std::uint8_t running = 0;
        // A chunk claiming more bytes than the file has is not read.
        while (at < end && end <= file.size()) {
            // Deltas add up, so each event carries its absolute tick within the track.
            tick += number(at);
            const std::uint8_t status = byte(at);
            std::string what;
            // Meta events: 0xFF, a type byte, a variable-length size, then the data.
            if (status == 0xFF) {
                const std::uint8_t type = byte(at + 1);
                at += 2;
                const std::uint32_t length = number(at);
                const auto data = std::span(reinterpret_cast<const std::uint8_t*>(file.data()) + at, length);
                char head[8];
                std::snprintf(head, sizeof head, "meta %02x", type);
                // Types 1 to 9 are the text-like metas and are shown as text; the others, tempo
                // and port among them, as hex.
                const bool text = type >= 0x01 && type <= 0x09;
                what = std::string(head) + " " + (text ? std::string(data.begin(), data.end()) : hexBytes(data));
                at += length;
            } else if (status == 0xF0 || status == 0xF7) {
                ++at;
                const std::uint32_t length = number(at);
                what = "sysex " + hexBytes(std::span(&status, 1)) + " " +
                       hexBytes(std::span(reinterpret_cast<const std::uint8_t*>(file.data()) + at, length));
                at += length;
            } else {
                // A status byte sets running status; a data byte in its place reuses the last one,
                // as in the tests' running-status note-ons.
                if (status >= 0x80) {
                    running = status;
                    ++at;
                }
                // Program change (Cx) and channel pressure (Dx) take one data byte, every other
                // channel message two.
                const std::size_t size = (running & 0xF0) == 0xC0 || (running & 0xF0) == 0xD0 ? 1 : 2;
                std::vector<std::uint8_t> bytes{running};
                for (std::size_t i = 0; i < size; ++i) bytes.push_back(byte(at++));
                what = hexBytes(bytes);
            }
            out.push_back({t, tick, what});
        }
        // Jumps to the chunk end as its length gives it, whatever the events inside consumed.
        at = end;
    }
    return out;
}

// Whether `wanted` appears in `events` in this order (other events between).
bool inOrder(const std::vector<FileEvent>& events, const std::vector<FileEvent>& wanted) {
    std::size_t next = 0;
    for (const FileEvent& e : events) {
        if (next < wanted.size() && e == wanted[next]) ++next;
    }
    return next == wanted.size();
}

// A SysEx at delta 0: the F0 status, the length as a variable-length number, then the data, which
// the callers end with F7 themselves.
std::string sysex(std::string_view data) { return quantity(0) + '\xF0' + quantity(static_cast<std::uint32_t>(data.size())) + std::string(data); }

TEST_F(Sequencer, ConvertedFileKeepsPortsSysExTextsCopyrightAndDrumKit) {
    // Both SysEx bodies are built with an explicit length of 10, because they contain zero bytes a
    // plain C string would stop at.
    const std::string gsReset("\x41\x10\x42\x12\x40\x00\x7F\x00\x41\xF7", 10);
    const std::string drumPart("\x41\x10\x42\x12\x40\x1A\x15\x02\x0F\xF7", 10);
    const struct {
        const char* what;
        std::string bytes;
        std::vector<FileEvent> wanted;  // in this order in the converted file
    } cases[] = {
        {"each track keeps its port, before its program",
         smf(1, 480, {tempo(0, 500000) + endOfTrack(),
                      name("Flute") + meta(0, 0x21, std::string(1, '\0')) + ev(0, {0xC0, 73}) + ev(0, {0x90, 72, 80}) +
                          ev(480, {0x80, 72, 0}) + endOfTrack(),
                      name("Tuba") + meta(0, 0x21, "\x01") + ev(0, {0xC0, 58}) + ev(0, {0x90, 36, 80}) +
                          ev(480, {0x80, 36, 0}) + endOfTrack()}),
         {{1, 0, "meta 21 00"}, {1, 0, "c0 49"}, {2, 0, "meta 21 01"}, {2, 0, "c0 3a"}}},
        {"a one-track file's port holds for every voice track it becomes",
         smf(0, 480, {meta(0, 0x21, "\x02") + ev(0, {0x90, 60, 80}) + ev(0, {0x91, 48, 80}) + ev(480, {0x80, 60, 0}) +
                      ev(0, {0x81, 48, 0}) + endOfTrack()}),
         {{1, 0, "meta 21 02"}, {1, 0, "90 3c 50"}, {2, 0, "meta 21 02"}, {2, 0, "91 30 50"}}},
        {"SysEx stays in order and at its tick, a reset before the programs",
         smf(1, 480, {tempo(0, 500000) + endOfTrack(),
                      name("Lead") + sysex(gsReset) + ev(0, {0xC0, 20}) + ev(0, {0x90, 60, 80}) + sysex(drumPart) +
                          ev(480, {0x80, 60, 0}) + ev(480, {0xF0, 3, 0x43, 0x10, 0xF7}) + ev(0, {0x90, 62, 80}) +
                          ev(480, {0x80, 62, 0}) + endOfTrack()}),
         {{1, 0, "sysex f0 " + hexBytes(std::span(reinterpret_cast<const std::uint8_t*>(gsReset.data()), gsReset.size()))},
          {1, 0, "sysex f0 " + hexBytes(std::span(reinterpret_cast<const std::uint8_t*>(drumPart.data()), drumPart.size()))},
          {1, 0, "c0 14"},
          {1, 960, "sysex f0 43 10 f7"},
          {1, 960, "90 3e 50"}}},
        {"a karaoke file keeps its lyrics, texts and markers",
         smf(1, 480, {tempo(0, 500000) + meta(0, 0x06, "Verse") + meta(960, 0x06, "Chorus") + endOfTrack(),
                      name("Melody") + ev(0, {0x90, 60, 80}) + ev(1440, {0x80, 60, 0}) + endOfTrack(),
                      name("Words") + meta(0, 0x01, "@KMIDI KARAOKE FILE") + meta(480, 0x05, "Hel") +
                          meta(240, 0x05, "lo ") + meta(240, 0x05, "world") + endOfTrack()}),
         {{0, 0, "meta 06 Verse"},
          {0, 960, "meta 06 Chorus"},
          {2, 0, "meta 01 @KMIDI KARAOKE FILE"},
          {2, 480, "meta 05 Hel"},
          {2, 720, "meta 05 lo "},
          {2, 960, "meta 05 world"}}},
        {"the source's copyright stays, ours becomes a text",
         smf(1, 480, {name("Song") + meta(0, 0x02, "(c) 1999 A. Composer") + endOfTrack(),
                      name("Lead") + ev(0, {0x90, 60, 80}) + ev(480, {0x80, 60, 0}) + endOfTrack()}),
         {{0, 0, "meta 03 Song"}, {0, 0, "meta 01 Converted by qvp3"}, {0, 0, "meta 02 (c) 1999 A. Composer"}}},
        {"the drum kit's program plays before the drums",
         smf(1, 480, {tempo(0, 500000) + endOfTrack(),
                      name("Kit") + ev(0, {0xC9, 25}) + ev(0, {0x99, 36, 100}) + ev(240, {0x89, 36, 0}) + endOfTrack()}),
         {{1, 0, "c9 19"}, {1, 0, "99 24 64"}}},
    };
    // Each row exports with no options and checks only that its wanted events appear in that
    // order; other events may lie between.
    for (const auto& c : cases) {
        ProjectEntry e = read(c.bytes);
        ASSERT_EQ(plyExportMidiEntry(e, 0), 0) << c.what;
        const std::vector<FileEvent> events = fileEvents(e.convertedMidiPath);
        // On failure, all events of the converted file are printed.
        EXPECT_TRUE(inOrder(events, c.wanted)) << c.what << ": " << ::testing::PrintToString(events);
    }
}

// The playing time ends where the last note ends, at every tempo from its own
// tick on; the converted file, read as an entry, plays exactly as long.
TEST_F(Sequencer, EntryAndItsConvertedFilePlayTheExactTime) {
    // Tempo changes to 30 that fall between the loop's 6-tick steps, each back to 120 on a step.
    std::string changes = tempo(0, 500000);
    // The tick of the last tempo event written, because each tempo is placed by a delta from the
    // one before it.
    std::uint32_t last = 0;
    // Slows to 30 at 481, 1441, 2401, 3361 and 4321, and comes back to 120 479 ticks later at 960,
    // 1920, 2880, 3840 and 4800.
    for (std::uint32_t at = 481; at < 4800; at += 960) {
        changes += tempo(at - last, 2000000) + tempo(479, 500000);
        last = at + 479;
    }
    const struct {
        const char* what;
        std::string bytes;
        int expectedMs;
    } cases[] = {
        {"tempo changes count from their own tick",
         smf(1, 480, {changes + endOfTrack(), ev(0, {0x90, 60, 80}) + ev(4800, {0x80, 60, 0}) + endOfTrack()}),
         12484},
        {"tempo and meter after the last note add no silence",
         smf(1, 480, {tempo(0, 500000) + meter(0, 4, 2) + tempo(68160, 400000) + meter(0, 3, 2) + endOfTrack(),
                      ev(0, {0x90, 60, 80}) + ev(480, {0x80, 60, 0}) + endOfTrack()}),
         500},
        // 400,000,000 ticks at 480 per quarter: more than one delta of the converted file holds.
        {"a note held almost 14 hours at 1000 beats per minute",
         smf(0, 48, {tempo(0, 60000) + ev(0, {0x90, 60, 80}) + ev(40000000, {0x80, 60, 0}) + endOfTrack()}),
         50000000},
    };
    // Five stretches of 479 ticks at 2000 ms per quarter make 9979.2 ms and the 2405 other ticks
    // at 500 ms make 2505.2 ms, 12484 in all. The long note is 40,000,000 ticks at 60 ms per 48
    // ticks, 50,000,000 ms.
    for (const auto& c : cases) {
        ProjectEntry e = read(c.bytes);
        // Reading alone must already give this time within 1 ms.
        EXPECT_NEAR(e.durationMs, c.expectedMs, 1) << c.what;
        ASSERT_EQ(plyExportMidiEntry(e, 0), 0) << c.what;
        ProjectEntry converted;
        converted.Filename = e.convertedMidiPath;
        // The converted file is read as a new entry, with no knowledge of where it came from.
        ASSERT_EQ(cnvReadMidiEntry(converted), 0) << c.what;
        // Exact equality: the conversion must not shift the end by even a millisecond.
        EXPECT_EQ(converted.durationMs, e.durationMs) << c.what;
    }
}

// What sounds before the music is measured as the converted file holds it:
// the count-in bars at the piece's tempo and the tune-up (held, or step by
// step); neither without its play option. The positions cover the music
// alone, which is what a seek or a wind goes by.
TEST_F(Sequencer, TheMeasureCountsTheCountInAndTheTuneUpAsTheConvertedFileHoldsThem) {
    // The countIn, tune-up type and broken values are set in every row but count only when the
    // row's features include them.
    const struct {
        const char* what;
        std::uint64_t features;
        int countIn;
        int tuneUpType;
        std::uint8_t broken;
        int expectedMs;
    } cases[] = {
        {"nothing before the music", 0, 1, 2, 0, 500},
        {"one bar of count-in", kPlayCountIn, 1, 0, 0, 2500},
        {"a tune-up chord held a second", kPlayTuneUp, 0, 2, 0, 1500},
        {"a tune-up chord broken into three seconds", kPlayTuneUp, 0, 2, 1, 3500},
        {"both", kPlayTuneUp | kPlayCountIn, 2, 2, 0, 5500},
    };
    // Nothing before the music leaves one quarter at 120, 500 ms. The count-in bar is four
    // quarters, 2000 ms, giving 2500. The held chord adds 1000 ms, the broken one three one-second
    // steps. Both with two bars makes 1000 + 4000 + 500 = 5500.
    for (const auto& c : cases) {
        ProjectEntry e = read(oneQuarter());
        Project project;
        project.playFeatures = c.features;
        e.project = &project;
        e.metronome.CountIn = c.countIn;
        // A count-in without the metronome running through the music.
        e.metronome.Use = 0;
        e.tuneUp.Type = c.tuneUpType;
        e.tuneUp.Zerlegt = c.broken;
        e.tuneUp.Duration = 1000;
        // Tempo 2 makes each step of a broken tune-up one second long, as the exported tune-up
        // test also has it.
        e.tuneUp.Tempo = 2;
        e.tuneUp.Sounding = 0;
        std::int32_t measured = 0;
        ASSERT_EQ(plyMeasureMidiEntry(e, &measured), 0) << c.what;
        EXPECT_NEAR(measured, c.expectedMs, 2) << c.what;
        EXPECT_EQ(e.durationMs, measured) << c.what;
        // Whatever comes before, the music alone is still the one quarter of 500 ms, and seeks and
        // winds count from that.
        EXPECT_NEAR(plyEntryMusicMs(e), 500, 2) << c.what;
        // The export takes its options from the entry and its project, so the count-in and tune-up
        // are in the converted file only when the features ask for them.
        ASSERT_EQ(plyExportMidiEntry(e, plyEntryOptions(e)), 0) << c.what;
        ProjectEntry converted;
        converted.Filename = e.convertedMidiPath;
        ASSERT_EQ(cnvReadMidiEntry(converted), 0) << c.what;
        // Read back, the converted file must last as long as was measured, the count-in and
        // tune-up included.
        EXPECT_NEAR(converted.durationMs, measured, 2) << c.what;
    }
}

// The tempo curve set on its page is played by the converted file as live
// play plays it: each point's tempo from its own tick on (between the
// loop's steps too), a later tempo change of the file taking over again;
// the measured time is the converted file's. Below the tempo-curve step the
// points count for nothing.
TEST_F(Sequencer, ExportAndMeasurePlayTheTempoCurve) {
    // Four quarters at 120, a tempo change of the file to 60 at the fourth.
    const std::string bytes = smf(1, 480, {tempo(0, 500000) + tempo(1440, 1000000) + endOfTrack(),
                                           ev(0, {0x90, 60, 80}) + ev(1920, {0x80, 60, 0}) + endOfTrack()});
    // Keeps only the tempo meta events, so the comparison ignores every other event in the file.
    const auto tempoEvents = [](const std::vector<FileEvent>& events) {
        std::vector<FileEvent> out;
        for (const FileEvent& e : events) {
            if (e.what.starts_with("meta 51")) out.push_back(e);
        }
        return out;
    };
    const struct {
        const char* what;
        // At step 8 or above the tempo-curve feature is set; below it, none is.
        int step;  // the project's current step
        std::vector<TempoPoint> points;
        std::vector<FileEvent> tempos;
        int expectedMs;
    } cases[] = {
        {"a ritardando between the steps, the file's change after it", 13,
         {{.position = 483, .tempo = 90.0, .kind = 1}, {.position = 960, .tempo = 45.0, .kind = 1}},
         {{0, 0, "meta 51 07 a1 20"}, {0, 483, "meta 51 0a 2c 2a"}, {0, 960, "meta 51 14 58 55"},
          {0, 1440, "meta 51 0f 42 40"}},
         // 483 ticks at 120, 477 at 90, 480 at 45, 480 at 60
         503 + 663 + 1333 + 1000},
        {"a point on the file's change wins there", 13,
         {{.position = 1440, .tempo = 180.0, .kind = 1}},
         {{0, 0, "meta 51 07 a1 20"}, {0, 1440, "meta 51 05 16 15"}},
         1500 + 333},
        {"below the tempo-curve step the file's tempos hold", 7,
         {{.position = 483, .tempo = 90.0, .kind = 1}},
         {{0, 0, "meta 51 07 a1 20"}, {0, 1440, "meta 51 0f 42 40"}},
         2500},
    };
    for (const auto& c : cases) {
        Project project;
        // The third row, at step 7, sets no feature, so its point at 483 must not appear.
        project.playFeatures = c.step >= 8 ? kPlayTempoCurve : 0;
        project.currentStep = c.step;
        ProjectEntry e = read(bytes);
        e.project = &project;
        // The points go into the recorded list, the one whose tempos these rows expect to hear.
        e.tempoCurve.points[TempoCurve::kRecordedList] = c.points;
        std::int32_t ms = 0;
        // A point on the file's own change at 1440 replaces that change: 1440 ticks at 120 make
        // 1500 ms, then 480 at 180 make 333 ms.
        ASSERT_EQ(plyMeasureMidiEntry(e, &ms), 0) << c.what;
        EXPECT_NEAR(ms, c.expectedMs, 2) << c.what;
        ASSERT_EQ(plyExportMidiEntry(e, 0), 0) << c.what;
        // Compared with no other events among them, so each tempo event must sit on track 0 at
        // exactly its tick.
        EXPECT_EQ(tempoEvents(fileEvents(e.convertedMidiPath)), c.tempos) << c.what;
        ProjectEntry converted;
        converted.Filename = e.convertedMidiPath;
        ASSERT_EQ(cnvReadMidiEntry(converted), 0) << c.what;
        // Read back, the converted file must play as long as the measure said, within 1 ms.
        EXPECT_NEAR(converted.durationMs, ms, 1) << c.what << ": the file plays as long as measured";
    }
}

// A note held to the last tick a file can reach by its note-off, in bars of
// one tick (1/1024): 38 bytes that announce 25 days. Reading refuses it as too long;
// the sequencer counts its bars up to the largest number there is, not past
// it, and measures, seeks and exports it at once instead of bar by bar.
TEST_F(Sequencer, ANoteHeldToTheLastTickInBarsOfOneTickEndsEveryPass) {
    // A file from the test data, not one built here, with its size checked so a different file
    // would not pass unnoticed.
    ProjectEntry e;
    e.Filename = std::filesystem::path(QVP3_TEST_DATA_DIR) / "note_held_to_last_tick.mid";
    ASSERT_EQ(std::filesystem::file_size(e.Filename), 38u);
    // Reading refuses the file but still sets the longest duration there is.
    EXPECT_EQ(cnvReadMidiEntry(e), kMidiTooLong);
    constexpr std::int32_t kLongest = 0x7FFFFFFF;  // 2^31 - 1 ticks at 120: more milliseconds than that
    EXPECT_EQ(e.durationMs, kLongest);
    std::int32_t ms = 0;
    ASSERT_EQ(plyMeasureMidiEntry(e, &ms), 0);
    // Measuring must end and come to the same limit instead of overflowing.
    EXPECT_EQ(ms, kLongest);

    // A silent seek with no output or clock set, to check that a seek goes straight to its place.
    EntryPlayer& p = plyEntryPlayer(e);
    plyResetChannels(e);
    p.mode = kPlayerSeek;
    // An hour at 120 is 7200 quarters; at 480 ticks per quarter that is 3,456,000 ticks.
    p.seekTargetMs = 3600000;  // an hour in: 3,456,000 ticks
    ASSERT_EQ(plySequencerLoop(e), 0);
    // Eight milliseconds of slack cover the step at which the seek stops.
    EXPECT_NEAR(p.positionMs, 3600000, 8);
    // With one tick per bar, bar number and tick move together; the beat stays 1.
    EXPECT_EQ(p.bar, p.positionTicks + 1) << "a bar per tick from bar 1 at tick 0";
    EXPECT_EQ(p.beat, 1);

    // The converted path is set here, since this entry was not made by read().
    e.convertedMidiPath = folder_.path() / "never_qvpcnv.mid";
    ASSERT_EQ(plyExportMidiEntry(e, 0), 0);
    ProjectEntry converted;
    converted.Filename = e.convertedMidiPath;
    // The export is loaded into the model, where the note's start and length can be read.
    ASSERT_EQ(LoadMidiIntoModel(converted), 0);
    // Track 1, the voice after the conductor, with 0 passed as the second index.
    const std::vector<scorecore::CScoreEvent>* list = cnvEntryModel(converted).list(1, 0);
    ASSERT_NE(list, nullptr);
    const auto note = std::find_if(list->begin(), list->end(), [](const scorecore::CScoreEvent& n) {
        return n.isKind(scorecore::kKindNote);
    });
    ASSERT_NE(note, list->end());
    EXPECT_EQ(note->start, 0);
    // Its end as far as the converted file's tracks reach (a step short of it at most).
    EXPECT_GE(note->duration, kLongest - kSeqStepExact);
}

// --- real time -------------------------------------------------------------------

class LivePlay : public Sequencer {
protected:
    // The captured messages are stamped by the fake clock, so their times move only when the
    // player waits on it.
    LivePlay() : out_([this] { return clock_.now(); }) {}

    // Plays the entry as the player thread does: the intro, the channels,
    // the music.
    int play(ProjectEntry& e, std::uint32_t options = 0) {
        EntryPlayer& p = plyEntryPlayer(e);
        plyResetChannels(e);
        p.mode = kPlayerPlay;
        p.options = options;
        p.midiOut = &out_;
        p.clock = &clock_;
        plyPlayIntro(nullptr, e, nullptr);
        if (plyEntryState(e) == kEntryStoppedInTuneUp) return 0;
        plySendChannelSetup(e);
        return plySequencerLoop(e);
    }
    // The entry read, in a project that plays the tune-up, its player live
    // on the capture device (the tune-up's own fields are the test's).
    ProjectEntry withTuneUp(const std::string& bytes) {
        ProjectEntry e = read(bytes);
        project_.playFeatures = kPlayTuneUp;
        e.project = &project_;
        EntryPlayer& p = plyEntryPlayer(e);
        p.mode = kPlayerPlay;
        p.midiOut = &out_;
        p.clock = &clock_;
        return e;
    }
    // (ms since start, status, key, velocity) of the note messages.
    std::vector<std::tuple<int, int, int, int>> notes() const {
        std::vector<std::tuple<int, int, int, int>> out;
        for (const auto& m : out_.messages()) {
            if (m.kind != platform::CaptureMidiOut::Message::Kind::Short) continue;
            const int status = static_cast<int>(m.packed & 0xFF);
            if ((status & 0xE0) != 0x80) continue;
            // Times count from the fake clock's start, so callers subtract the time at which they
            // began.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m.time.time_since_epoch()).count();
            out.emplace_back(static_cast<int>(ms), status, static_cast<int>(m.packed >> 8 & 0x7F),
                             static_cast<int>(m.packed >> 16 & 0x7F));
        }
        return out;
    }

    // Lives as long as the fixture, so its time keeps running from play to play in one test.
    platform::testing::FakeClock clock_;
    // Captures everything the player sends, in order, with the clock's time.
    platform::CaptureMidiOut out_;
    // The project the tune-up tests attach their entries to.
    Project project_;
};

// Three notes: 60 from 0 to 500 ms, 62 from 500 to 750, 64 from 1000 to 2000 at 120; at half tempo
// every time doubles.
TEST_F(LivePlay, NotesComeAtTheirTimesAtFullAndHalfTempo) {
    const std::string song = smf(0, 480,
                                 {ev(0, {0x90, 60, 100}) + ev(480, {0x80, 60, 0}) + ev(0, {0x90, 62, 100}) +
                                  ev(240, {0x80, 62, 0}) + ev(240, {0x90, 64, 100}) + ev(960, {0x80, 64, 0}) +
                                  endOfTrack()});
    // 699 is 10^-0.301, half the tempo, so every time doubles.
    for (const int relative : {1000, 699}) {  // 10^-0.301: half the tempo
        ProjectEntry e = read(song);
        e.TempoRelative = relative;
        out_.clear();
        clock_.sleepUntil(clock_.now());  // the clock keeps running from test to test
        // The fake clock's time in milliseconds before this play, to which every note's time is
        // relative.
        const int start = static_cast<int>(clock_.elapsedNs() / 1'000'000);
        ASSERT_EQ(play(e), 0);
        const double scale = relative == 1000 ? 1.0 : 2.0;
        // Note-offs go out as 0x80 with velocity 64, although the file ended its notes with
        // velocity 0.
        std::vector<std::tuple<int, int, int, int>> expected{
            {0, 0x90, 60, 100}, {500, 0x80, 60, 64}, {500, 0x90, 62, 100},
            {750, 0x80, 62, 64}, {1000, 0x90, 64, 100}, {2000, 0x80, 64, 64}};
        const auto got = notes();
        ASSERT_EQ(got.size(), expected.size()) << relative;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const auto [ms, status, key, velocity] = got[i];
            const auto [wantMs, wantStatus, wantKey, wantVelocity] = expected[i];
            // Live steps are 15 ticks: within one step of the due time.
            EXPECT_NEAR(ms - start, wantMs * scale, 16 * scale) << relative << " note " << i;
            EXPECT_EQ(status, wantStatus);
            EXPECT_EQ(key, wantKey);
            EXPECT_EQ(velocity, wantVelocity);
        }
    }
}

// Eight quarters, keys 60 to 67, one after another; seeking to 1000 ms lands at tick 960, where 62
// starts.
TEST_F(LivePlay, SeekingSendsNothingAndPlayingGoesOnFromThere) {
    std::string quarters;
    for (int key = 60; key < 68; ++key) quarters += ev(0, {0x90, key, 100}) + ev(480, {0x80, key, 0});
    ProjectEntry e = read(smf(0, 480, {quarters + endOfTrack()}));
    EntryPlayer& p = plyEntryPlayer(e);
    plyResetChannels(e);
    p.mode = kPlayerSeek;
    p.seekTargetMs = 1000;  // the third quarter
    p.midiOut = &out_;
    p.clock = &clock_;
    // Without setting the clock's or the output's state first: a seek must send nothing at all.
    ASSERT_EQ(plySequencerLoop(e), 0);
    EXPECT_EQ(out_.count(), 0u) << "a seek is silent";
    EXPECT_NEAR(p.positionMs, 1000, 8);
    p.mode = kPlayerPlay;
    // The same entry continues from the seek position in play mode.
    ASSERT_EQ(plySequencerLoop(e), 0);
    std::vector<int> keys;
    for (const auto& [ms, status, key, velocity] : notes()) {
        if ((status & 0xF0) == 0x90) keys.push_back(key);
    }
    // The first two quarters, 60 and 61, lie before the seek target and are not played.
    EXPECT_EQ(keys, (std::vector<int>{62, 63, 64, 65, 66, 67}));
}

// Played on from a later place, the music sounds as it sounded there: the
// programs, banks and controllers passed before it are sent again, after the
// channels' openings and before the first note.
TEST_F(LivePlay, AfterASeekTheSoundsInForceThereAreSentAgain) {
    // Track A changes bank, program, volume and pedal at 480, selects bank 5 after the program,
    // and sets program 30 at 1920; track B sets program 40 once at its start.
    const std::string song =
        smf(1, 480, {endOfTrack(),
                     name("A") + ev(0, {0xC0, 10}) + ev(0, {0x90, 60, 100}) + ev(480, {0x80, 60, 0}) +
                         ev(0, {0xB0, 0, 2}) + ev(0, {0xC0, 20}) + ev(0, {0xB0, 7, 70}) + ev(0, {0xB0, 64, 127}) +
                         ev(0, {0xB0, 0, 5}) + ev(0, {0x90, 62, 100}) + ev(480, {0x80, 62, 0}) + ev(960, {0xC0, 30}) +
                         ev(0, {0x90, 64, 100}) + ev(480, {0x80, 64, 0}) + endOfTrack(),
                     name("B") + ev(0, {0xC1, 40}) + ev(0, {0x91, 72, 100}) + ev(2400, {0x81, 72, 0}) + endOfTrack()});
    ProjectEntry e = read(song);
    EntryPlayer& p = plyEntryPlayer(e);
    plyResetChannels(e);
    p.mode = kPlayerSeek;
    // At 120 and 480 ticks per quarter, 1500 ms is 1440 ticks.
    p.seekTargetMs = 1500;  // tick 1440: after the change at 480, before the one at 1920
    p.midiOut = &out_;
    p.clock = &clock_;
    ASSERT_EQ(plySequencerLoop(e), 0);
    ASSERT_EQ(out_.count(), 0u) << "a seek is silent";
    // Resumed as the player thread does it.
    p.mode = kPlayerPlay;
    // The channel openings go out first; the sounds in force at the position must come after them.
    plySendChannelSetup(e);
    ASSERT_EQ(plySequencerLoop(e), 0);
    std::vector<std::uint32_t> before;  // programs and controllers before the first note
    std::vector<int> keys;
    for (const auto& m : out_.messages()) {
        const std::uint32_t command = m.packed & 0xF0;
        // Only note-ons with a velocity above 0 count as notes.
        if (command == 0x90 && (m.packed >> 16 & 0x7F) > 0) keys.push_back(static_cast<int>(m.packed >> 8 & 0x7F));
        // Programs and controllers are collected only until the first note.
        if (keys.empty() && (command == 0xC0 || command == 0xB0)) before.push_back(m.packed);
    }
    EXPECT_EQ(keys, (std::vector<int>{64})) << "the notes after the place";
    // Channel 1 opens with program 10 and then takes what stood at 1440: bank 2
    // with program 20, bank 5 selected after it, volume 70, the pedal down;
    // then the music's own program of the note's tick. Channel 2 had no
    // change since its opening.
    const std::vector<std::uint32_t> after = {
        platform::packShortMessage(0xB0, 0, 2),  platform::packShortMessage(0xC0, 20, 0),
        platform::packShortMessage(0xB0, 0, 5),  platform::packShortMessage(0xB0, 7, 70),
        platform::packShortMessage(0xB0, 64, 127), platform::packShortMessage(0xC0, 30, 0)};
    // Compares only the tail of what came before the first note, after the channel openings.
    ASSERT_GE(before.size(), after.size());
    EXPECT_EQ(std::vector<std::uint32_t>(before.end() - static_cast<std::ptrdiff_t>(after.size()), before.end()), after);
    // Channel 2 had no change after its opening, so its program must not be sent a second time.
    EXPECT_EQ(std::count(before.begin(), before.end(), platform::packShortMessage(0xC1, 40, 0)), 1)
        << "a channel without changes keeps its opening only";
}

// The tune-up chord for a second, half a second of silence, a count-in bar with the metronome's
// key, then the one quarter.
TEST_F(LivePlay, TuneUpAndCountInComeFirst) {
    ProjectEntry e = withTuneUp(oneQuarter());
    e.tuneUp.Type = 2;  // the chord C E G
    e.tuneUp.Zerlegt = 0;
    e.tuneUp.Duration = 1000;
    e.tuneUp.Instrument = 0;
    e.metronome.CountIn = 1;
    e.metronome.Use = 0;
    e.metronome.Instrument = 37;
    // kSeqMetronome makes the count-in click while Use = 0 keeps the clicks out of the music.
    ASSERT_EQ(play(e, kSeqMetronome), 0);
    const auto got = notes();
    // The chord at 0 (velocity 100), released after a second by velocity-0
    // note-ons; half a second of silence; one bar of clicks at 120; the piece.
    std::vector<std::tuple<int, int, int>> chord, clicks;
    int pieceAt = -1;
    for (const auto& [ms, status, key, velocity] : got) {
        // Collects channel-0 notes from 61 to 67, the chord's E and G; C is left out because the
        // piece plays 60 too.
        if ((status & 0x0F) == 0 && key >= 60 && key <= 67 && key != 60) chord.emplace_back(ms, key, velocity);
        // The clicks are the note-ons with a velocity above 0 on channel 9.
        if ((status & 0x0F) == 9 && (status & 0xF0) == 0x90 && velocity > 0) clicks.emplace_back(ms, key, velocity);
        // The piece's first note is the first 60 at velocity 100 from 1500 ms on, so the chord's
        // own C is not taken for it.
        if (key == 60 && velocity == 100 && ms >= 1500 && pieceAt < 0) pieceAt = ms;
    }
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(std::get<0>(got[0]), 0);
    EXPECT_EQ(std::get<3>(got[0]), 100);
    // The chord is released by velocity-0 note-ons, which notes() keeps as they are.
    EXPECT_EQ(chord, (std::vector<std::tuple<int, int, int>>{{0, 64, 100}, {0, 67, 100}, {1000, 64, 0}, {1000, 67, 0}}));
    ASSERT_EQ(clicks.size(), 4u);
    // One second of chord plus half a second of silence.
    EXPECT_EQ(std::get<0>(clicks[0]), 1500);
    // Four clicks half a second apart, 1500 to 3000, a bar of four quarters at 120.
    EXPECT_NEAR(std::get<0>(clicks[3]), 3000, 2);
    // 3500: the last click at 3000 plus one quarter of 500 ms.
    EXPECT_NEAR(pieceAt, 3500, 2) << "the piece after the chord, the pause and the count-in bar";
}

// Notes 60 and 64 are held for 4800 ticks (5000 ms) and 67 comes after them; a stop at 1000 ms
// must end the loop before 67 and release 60 and 64.
TEST_F(LivePlay, StopEndsTheLoopAndLeavesNoNoteSounding) {
    const std::string song =
        smf(0, 480, {ev(0, {0x90, 60, 100}) + ev(0, {0x90, 64, 100}) + ev(4800, {0x80, 60, 0}) + ev(0, {0x80, 64, 0}) +
                     ev(0, {0x90, 67, 100}) + ev(480, {0x80, 67, 0}) + endOfTrack()});
    ProjectEntry e = read(song);
    // The main thread asks to stop while the first notes sound.
    struct StopAt : PlayerView {
        ProjectEntry* entry = nullptr;
        void setPositionRange(std::int32_t) override {}
        void showPosition(std::int32_t ms, std::int32_t, std::int32_t) override {
            if (ms >= 1000) plyRequestStop(*entry, kEntryStopRequested);
        }
        void showTempo(double) override {}
    } view;
    view.entry = &e;
    plyEntryPlayer(e).view = &view;
    // The loop reports the stop as a cancel.
    EXPECT_EQ(play(e), kSeqCancelled);
    std::map<int, int> sounding;
    for (const auto& [ms, status, key, velocity] : notes()) {
        EXPECT_NE(key, 67) << "nothing after the stop";
        // +1 for each sounding note-on and -1 for each release, so a key left sounding keeps a
        // positive count.
        sounding[key] += (status & 0xF0) == 0x90 && velocity > 0 ? 1 : -1;
    }
    for (const auto& [key, count] : sounding) EXPECT_EQ(count, 0) << "key " << key << " left sounding";
}

// The lead's panorama is unset and the kit is on the drum channel: the setup sends the lead's
// program and volume, and only the two levels for channel 9.
TEST_F(LivePlay, ChannelSetupSkipsDrumProgramsAndUnsetLevels) {
    const std::string song = smf(1, 480,
                                 {endOfTrack(), name("Lead") + ev(0, {0xC0, 20}) + ev(0, {0x90, 60, 5}) + ev(480, {0x80, 60, 0}) + endOfTrack(),
                                  name("Kit") + ev(0, {0x99, 38, 50}) + ev(240, {0x89, 38, 0}) + endOfTrack()});
    ProjectEntry e = read(song);
    // 0xFF, -1 as a signed byte, marks the panorama as not set, so no panorama is sent for channel
    // 0.
    e.voices[0].panorama = static_cast<std::int8_t>(0xFF);
    EntryPlayer& p = plyEntryPlayer(e);
    p.mode = kPlayerPlay;
    p.midiOut = &out_;
    // Only the setup is run, with no clock and no loop.
    plySendChannelSetup(e);
    std::vector<std::uint32_t> sent;
    for (const auto& m : out_.messages()) sent.push_back(m.packed);
    // The drum channel gets volume and panorama but no program, since the file chose none.
    EXPECT_EQ(sent, (std::vector<std::uint32_t>{platform::packShortMessage(0xC0, 20, 0),
                                                platform::packShortMessage(0xB0, 7, 100),
                                                platform::packShortMessage(0xB9, 7, 100),
                                                platform::packShortMessage(0xB9, 10, 64)}));
}

// The kit the file chooses plays live too, as in the converted file.
TEST_F(LivePlay, ChannelSetupSendsTheFilesDrumKit) {
    // The kit's program 25 on channel 9 comes before its notes, as in the exported file.
    const std::string song = smf(1, 480,
                                 {endOfTrack(), name("Kit") + ev(0, {0xC9, 25}) + ev(0, {0x99, 38, 50}) + ev(240, {0x89, 38, 0}) +
                                                    ev(0, {0x99, 42, 50}) + ev(240, {0x89, 42, 0}) + endOfTrack()});
    ProjectEntry e = read(song);
    EntryPlayer& p = plyEntryPlayer(e);
    p.mode = kPlayerPlay;
    p.midiOut = &out_;
    plySendChannelSetup(e);
    std::vector<std::uint32_t> programs;
    for (const auto& m : out_.messages()) {
        if ((m.packed & 0xF0) == 0xC0) programs.push_back(m.packed);
    }
    // Exactly one program is sent: the kit's.
    EXPECT_EQ(programs, (std::vector<std::uint32_t>{platform::packShortMessage(0xC9, 25, 0)}));
}

// A format-1 file that sets its channels up on the conductor track: live
// play opens with those sounds and levels as the converted file does.
TEST_F(LivePlay, ChannelSetupSendsTheConductorTracksSounds) {
    // Only the conductor track sets bank 1, program 40 and volume 90 on channel 0 and program 25
    // on channel 9; the voice tracks carry only notes.
    const std::string song =
        smf(1, 480, {ev(0, {0xB0, 0, 1}) + ev(0, {0xC0, 40}) + ev(0, {0xB0, 7, 90}) + ev(0, {0xC9, 25}) + endOfTrack(),
                     name("Lead") + ev(0, {0x90, 60, 80}) + ev(480, {0x80, 60, 0}) + endOfTrack(),
                     name("Kit") + ev(0, {0x99, 38, 50}) + ev(240, {0x89, 38, 0}) + endOfTrack()});
    ProjectEntry e = read(song);
    EntryPlayer& p = plyEntryPlayer(e);
    p.mode = kPlayerPlay;
    p.midiOut = &out_;
    plySendChannelSetup(e);
    std::vector<std::uint32_t> sounds;
    for (const auto& m : out_.messages()) {
        const std::uint32_t command = m.packed & 0xF0;
        const std::uint32_t control = m.packed >> 8 & 0x7F;
        // Keeps programs, bank MSB and volume, the sounds and levels set on the conductor track.
        if (command == 0xC0 || (command == 0xB0 && (control == 0 || control == 7))) sounds.push_back(m.packed);
    }
    // Channel 0 gets the conductor's bank, program and volume; channel 9 its kit and, with no
    // volume in the file, 100.
    EXPECT_EQ(sounds, (std::vector<std::uint32_t>{platform::packShortMessage(0xB0, 0, 1),
                                                  platform::packShortMessage(0xC0, 40, 0),
                                                  platform::packShortMessage(0xB0, 7, 90),
                                                  platform::packShortMessage(0xC9, 25, 0),
                                                  platform::packShortMessage(0xB9, 7, 100)}));
}

// A shell that keeps the log's lines.
class LogShell : public BasicShell {
public:
    // Keeps each line so the test can count how often the message was written.
    void appLog(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

// Two tracks on ports 0 and 1: both play on the one output, and the log mentions it once even when
// the entry is played twice.
TEST_F(LivePlay, PortsPlayOnTheOneOutputAndTheLogSaysSoOnce) {
    const std::string song =
        smf(1, 480, {tempo(0, 500000) + endOfTrack(),
                     name("Flute") + meta(0, 0x21, std::string(1, '\0')) + ev(0, {0x90, 72, 80}) + ev(480, {0x80, 72, 0}) +
                         endOfTrack(),
                     name("Tuba") + meta(0, 0x21, "\x01") + ev(0, {0x90, 36, 80}) + ev(480, {0x80, 36, 0}) + endOfTrack()});
    LogShell shell;
    Neighbours neighbours;
    neighbours.shell = &shell;
    Project project(neighbours);
    // The file name, with its space, appears as it is at the start of the log line.
    ProjectEntry e = read(song, "two ports.mid");
    e.project = &project;
    // Played a second time: the log must still hold one line.
    ASSERT_EQ(play(e), 0);
    ASSERT_EQ(play(e), 0);
    std::set<int> keys;
    for (const auto& [ms, status, key, velocity] : notes()) keys.insert(key);
    // Notes of both ports were sent to the one output.
    EXPECT_EQ(keys, (std::set<int>{36, 72}));
    ASSERT_EQ(shell.lines.size(), 1u);
    EXPECT_EQ(shell.lines[0], "two ports.mid addresses 2 MIDI ports; the player plays them all on its one output.");
}

// The stop request comes from another thread while the loop sleeps between
// its steps on the machine's clock.
TEST(SequencerThreads, AStopFromTheMainThreadEndsPlaying) {
    platform::testing::TempFolder folder;
    ProjectEntry e;
    e.Filename = folder.path() / "long.mid";
    // A note of 9600 ticks, ten seconds at 120.
    platform::testing::writeBytes(e.Filename, smf(0, 480, {ev(0, {0x90, 60, 100}) + ev(9600, {0x80, 60, 0}) + endOfTrack()}));
    ASSERT_EQ(cnvReadMidiEntry(e), 0);
    platform::CaptureMidiOut out;
    EntryPlayer& p = plyEntryPlayer(e);
    p.mode = kPlayerPlay;
    p.midiOut = &out;
    std::thread stopper([&e] {
        // Sleeps 30 ms so the stop comes while the loop is already waiting on the note.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        plyRequestStop(e, kEntryStopRequested);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(plySequencerLoop(e), kSeqCancelled);
    stopper.join();
    // Two seconds is well short of the note's ten, so only the stop can have ended the loop.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "long before the note's end";
    // The note-on and its release, nothing else.
    ASSERT_EQ(out.count(), 2u);
    // The release sent on stop is a note-off with velocity 0x40.
    EXPECT_EQ(out.messages().back().packed, platform::packShortMessage(0x80, 60, 0x40));
}

// --- the tune-up ---------------------------------------------------------------------

TEST_F(LivePlay, BrokenTuneUpStepsAndEndsEachNoteBeforeTheNext) {
    ProjectEntry e = withTuneUp(oneQuarter());
    e.tuneUp.Type = 2;
    e.tuneUp.Zerlegt = 1;
    // Tempo 1 gives 500 ms a step; Sounding = 0 ends each note at its next step.
    e.tuneUp.Tempo = 1;  // 500 ms a step
    e.tuneUp.Sounding = 0;
    // A manual-reset event stays set once set, so it can be checked after the loop has returned.
    platform::Event done(platform::Event::Kind::ManualReset);
    // Runs the intro loop directly, without the sequencer.
    ASSERT_TRUE(plyIntroLoop(nullptr, &done, e));
    EXPECT_TRUE(done.wait(std::chrono::milliseconds(0))) << "the caller's event is set at the end";
    std::vector<std::tuple<int, int, int>> got;
    for (const auto& [ms, status, key, velocity] : notes()) got.emplace_back(ms, key, velocity);
    // C, E and G in turn, each released at the very moment the next one starts.
    EXPECT_EQ(got, (std::vector<std::tuple<int, int, int>>{
                       {0, 60, 100}, {500, 60, 0}, {500, 64, 100}, {1000, 64, 0}, {1000, 67, 100}, {1500, 67, 0}}));
    // Three steps of 500 ms plus half a second of silence: the fake clock stands at 2000 ms.
    EXPECT_EQ(clock_.elapsedNs() / 1'000'000, 2000) << "half a second of silence after the last step";
}

// The first notes of a drum voice play as a melody on channel 0 with the tune-up's instrument, not
// as drums on channel 9.
TEST_F(LivePlay, FirstNotesOnTheDrumChannelPlayOnChannelOneWithAnInstrument) {
    const std::string song = smf(1, 480, {endOfTrack(), name("Kit") + ev(0, {0x99, 38, 50}) + ev(240, {0x89, 38, 0}) + endOfTrack()});
    ProjectEntry e = withTuneUp(song);
    // Type 1 plays the first notes of the voices listed in tuneUp.voices.
    e.tuneUp.Type = 1;
    e.tuneUp.Zerlegt = 0;
    e.tuneUp.Duration = 200;
    e.tuneUp.Instrument = 12;
    e.tuneUp.voices = {0};
    e.tuneUp.FirstNotesVoiceNum = 1;
    ASSERT_TRUE(plyIntroLoop(nullptr, nullptr, e));
    const auto got = notes();
    ASSERT_FALSE(got.empty());
    // Status 0x90 is a note-on on the first channel.
    EXPECT_EQ(std::get<1>(got.front()), 0x90) << "channel 1";
    // The drum voice's first key, 38, is played as a pitch.
    EXPECT_EQ(std::get<2>(got.front()), 38);
}

// A stop event already set before the intro starts: the intro ends at once in the tune-up state
// and its last message is a reset of the output.
TEST_F(LivePlay, AStopDuringTheTuneUpResetsTheOutput) {
    ProjectEntry e = withTuneUp(oneQuarter());
    e.tuneUp.Type = 2;
    e.tuneUp.Zerlegt = 0;
    platform::Event stop(platform::Event::Kind::ManualReset);
    stop.set();
    ASSERT_TRUE(plyIntroLoop(nullptr, &stop, e));
    EXPECT_EQ(plyEntryState(e), kEntryStoppedInTuneUp);
    ASSERT_FALSE(out_.messages().empty());
    EXPECT_EQ(out_.messages().back().kind, platform::CaptureMidiOut::Message::Kind::Reset);
    // play() sees that state and returns 0 without sending the channel setup or running the loop.
    EXPECT_EQ(play(e), 0) << "the sequencer then ends at once";
}

// A broken tune-up with the notes left sounding becomes a track of its own, and every other track
// moves back by its length.
TEST_F(Sequencer, ExportedTuneUpDelaysEveryOtherTrack) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    ProjectEntry e = read(oneQuarter());
    Project project;
    project.playFeatures = kPlayTuneUp;
    e.project = &project;
    e.tuneUp.Type = 2;
    e.tuneUp.Zerlegt = 1;
    // Three steps of 480 ticks make 1440 ticks, the length of the tune-up in the file.
    e.tuneUp.Tempo = 2;  // a second a step: 480 ticks at the export's 60 beats per minute
    // With Sounding = 1 the notes are not ended step by step.
    e.tuneUp.Sounding = 1;
    const MidoFile out = exported(e);
    ASSERT_TRUE(out.read);
    ASSERT_EQ(out.tracks, 3) << "conductor, the voice, the tune-up";
    EXPECT_EQ(out.trackNames().back(), "Tune-up");
    std::vector<std::int64_t> chord;
    for (const NoteOn& n : noteOns(out)) {
        if (n.track == 2) chord.push_back(n.tick);
    }
    // The three notes of the chord, one step apart.
    EXPECT_EQ(chord, (std::vector<std::int64_t>{0, 480, 960}));
    ASSERT_EQ(out.notesOn(1).size(), 1u);
    // The quarter moves from tick 0 to 1440.
    EXPECT_EQ(out.notesOn(1).front().tick, 1440) << "the piece after the three steps";
    const auto tempos = tempoMap(out);
    ASSERT_EQ(tempos.size(), 2u);
    // 1000000 µs per quarter makes 60 beats per minute, so 480 ticks are one second.
    EXPECT_EQ(tempos[0], (std::pair<std::int64_t, int>{0, 1000000}));
    // At 1440 the piece's own 120 starts again.
    EXPECT_EQ(tempos[1], (std::pair<std::int64_t, int>{1440, 500000}));
}

}  // namespace
}  // namespace qvp3
