// A MIDI file read for the plug-in player: what goes into the tracks, what
// the tracks remember, the tempo list, and broken files.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_pipeline/midi_read.h"
#include "qvp3_pipeline/midi_tracks.h"
#include "smf_bytes.h"

namespace qvp3 {
namespace {

using namespace qvp3::testing;
using platform::testing::readBytes;

// Each call overwrites the same file.mid in the given folder, so a loop can reuse one folder and
// every read sees only the bytes just written.
std::filesystem::path write(const platform::testing::TempFolder& folder, const std::string& bytes) {
    const auto path = folder.path() / "file.mid";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned and read.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(MidiPlayerFile, TracksTakeNotesAndControllersAndRememberTheRest) {
    platform::testing::TempFolder folder;
    // The conductor gives two usable tempos and one of 0 microseconds, which the tempo checks
    // below expect to be dropped.
    const std::string conductor = name("Song") + tempo(0, 500000) + meter(0, 4, 2) + tempo(960, 1000000) +
                                  tempo(0, 0) + endOfTrack();
    // The piano plays one of each kind of channel message: program, pan, volume, a note, a
    // running-status note, bend, aftertouch, a note-on of velocity 0, a note-off and channel
    // pressure.
    const std::string piano = ev(0, {0xC0, 5}) + ev(0, {0xB0, 10, 20}) + ev(0, {0xB0, 7, 100}) +
                              ev(0, {0x90, 60, 90}) + ev(0, {64, 80}) /* running status */ + ev(240, {0xE0, 0, 64}) +
                              ev(0, {0xA0, 60, 3}) + ev(240, {0x90, 60, 0}) + ev(0, {0x80, 64, 0}) +
                              ev(0, {0xD0, 9}) + endOfTrack();
    const std::string drums = ev(0, {0x99, 36, 100}) + ev(120, {0x89, 36, 0}) + ev(0, {0x99, 38, 100}) +
                              ev(120, {0x89, 38, 0}) + endOfTrack();
    const std::string marked = ev(0, {0x99, 42, 100}) + endOfTrack();
    const auto path = write(folder, smf(1, 480, {conductor, piano, drums, marked}));

    CNoteTracker tracker;
    MidiPlayerFile file;
    // The three-entry second argument describes the first three tracks; the fourth track lies
    // beyond them.
    ASSERT_EQ(midiLoadPlayerFile(path, {0, 0, 0}, tracker, file), kMidiOk);
    EXPECT_EQ(file.division, 480);
    ASSERT_EQ(tracker.tracks.size(), 4u);
    ASSERT_EQ(file.tracks.size(), 4u);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> events;
    // Masking with 0xFFFFFF keeps the status in the low byte, then the first and second data
    // bytes.
    for (const CMidiMessage& m : tracker.tracks[1].queue.events) events.emplace_back(m.time, m.shortMessage & 0xFFFFFF);
    // For example, 0x140AB0 is status B0, controller 10, value 20. The running-status event
    // becomes 0x504090, a note-on for key 64. The velocity-0 note-on reaches 480 ticks, as 240
    // plus 240, and is stored as 0x403C80, a note-off with velocity 0x40. Bend, aftertouch and
    // pressure are absent.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
        {0, 0x140AB0}, {0, 0x6407B0}, {0, 0x5A3C90}, {0, 0x504090}, {480, 0x403C80}, {480, 0x004080}};
    EXPECT_EQ(events, expected) << "notes and controllers; no program, bend, aftertouch or pressure";
    // The program and pan values are not in the queue but are remembered on the file's track.
    EXPECT_EQ(file.tracks[1].program, 5);
    EXPECT_EQ(file.tracks[1].pan, 20);
    EXPECT_EQ(file.tracks[1].kind, 0);

    // Drums are found by channel 10, which is status low nibble 9, and the track remembers the
    // first key it strikes.
    EXPECT_EQ(file.tracks[2].kind, kTrackKindFoundPercussion) << "it plays on channel 10";
    EXPECT_EQ(file.tracks[2].percussion, 36) << "its first key";
    EXPECT_EQ(tracker.tracks[2].queue.events.size(), 4u);
    // This track strikes key 42 on channel 10 too, yet keeps its mark and no percussion key, since
    // percussion is only recorded for found drum tracks.
    EXPECT_EQ(file.tracks[3].kind, kTrackBeyondStaves) << "no staff describes it: it keeps its mark";
    EXPECT_EQ(file.tracks[3].percussion, 0xFF);

    // Tempos are stored in hundredths of a beat per minute. For example, 500000 microseconds per
    // beat gives 60000000 / 500000 = 120 beats, stored as 12000.
    ASSERT_EQ(file.tempos.size(), 2u) << "a tempo of 0 microseconds is passed over";
    EXPECT_EQ(file.tempos[0].time, 0u);
    EXPECT_EQ(file.tempos[0].value, 12000u);
    EXPECT_EQ(file.tempos[1].time, 960u);
    EXPECT_EQ(file.tempos[1].value, 6000u);
}

// A converted file has no staves to describe it: its drums are told by their channel.
TEST(MidiPlayerFile, AnUnmarkedFileFindsItsDrumsByTheirChannel) {
    platform::testing::TempFolder folder;
    const std::string melody = ev(0, {0xC0, 40}) + ev(0, {0x90, 60, 90}) + ev(240, {0x80, 60, 0}) + endOfTrack();
    const std::string drums = ev(0, {0x99, 38, 100}) + ev(120, {0x89, 38, 0}) + endOfTrack();
    const auto path = write(folder, smf(1, 480, {tempo(0, 500000) + endOfTrack(), melody, drums}));
    CNoteTracker tracker;
    MidiPlayerFile file;
    // Here the second argument comes from midiUnmarkedTracks() rather than a list, and the melody
    // track still keeps its program of 40.
    ASSERT_EQ(midiLoadPlayerFile(path, midiUnmarkedTracks(), tracker, file), kMidiOk);
    ASSERT_EQ(file.tracks.size(), 3u);
    EXPECT_EQ(file.tracks[1].kind, 0);
    EXPECT_EQ(file.tracks[1].program, 40);
    EXPECT_EQ(file.tracks[2].kind, kTrackKindFoundPercussion);
    EXPECT_EQ(file.tracks[2].percussion, 38);
}

TEST(MidiPlayerFile, TemposAreKeptWithinTheirLimits) {
    const struct {
        std::uint32_t micros, hundredths;
    } cases[] = {{500000, 12000}, {1, 25000}, {240000, 25000}, {7500000, 800}, {0xFFFFFF, 800}, {428571, 14000}};
    for (const auto& c : cases) {
        platform::testing::TempFolder folder;
        const auto path = write(folder, smf(0, 96, {tempo(0, c.micros) + ev(0, {0x90, 60, 1}) + endOfTrack()}));
        CNoteTracker tracker;
        MidiPlayerFile file;
        // An empty second argument is enough for a format-0 file of one track.
        ASSERT_EQ(midiLoadPlayerFile(path, {}, tracker, file), kMidiOk);
        ASSERT_EQ(file.tempos.size(), 1u);
        EXPECT_EQ(file.tempos[0].value, c.hundredths) << c.micros;
        EXPECT_EQ(file.division, 96);
    }
}

// Each failure code must leave both the tracker and the file empty, whether a cut file, wrong
// magic or a track that ends inside a note with no end of track.
TEST(MidiPlayerFile, BrokenFilesLeaveNothing) {
    platform::testing::TempFolder folder;
    const std::string good = smf(1, 480, {tempo(0, 500000) + endOfTrack(), ev(0, {0x90, 60, 90}) + endOfTrack()});
    const struct {
        std::string bytes;
        int code;
    } cases[] = {{good.substr(0, good.size() - 6), kMidiShortRead},
                 {"RIFF not midi", kMidiNotMidiFile},
                 {smf(1, 480, {ev(0, {0x90, 60})}), kMidiNotMidiFile}};
    for (const auto& c : cases) {
        CNoteTracker tracker;
        MidiPlayerFile file;
        EXPECT_EQ(midiLoadPlayerFile(write(folder, c.bytes), {}, tracker, file), c.code);
        EXPECT_TRUE(tracker.tracks.empty());
        EXPECT_TRUE(file.tempos.empty());
    }
    CNoteTracker tracker;
    MidiPlayerFile file;
    // A path that does not exist gives its own code, distinct from the decoding failures above.
    EXPECT_EQ(midiLoadPlayerFile(folder.path() / "missing.mid", {}, tracker, file), kMidiCannotOpen);
}

// Files as older programs wrote them: behind a 128-byte wrapper, or with a
// header longer than its six bytes. A header too short, one that runs past
// the file, or a header neither at the start nor after the wrapper is refused.
TEST(MidiPlayerFile, AWrappedFileAndALongerHeaderAreReadAndDamagedHeadersAreRefused) {
    platform::testing::TempFolder folder;
    const std::string body = track(tempo(0, 500000) + ev(0, {0x90, 60, 90}) + ev(480, {0x80, 60, 0}) + endOfTrack());
    // The header length field says 10, so four bytes follow the usual six and must be skipped
    // before the first track.
    const std::string longer = "MThd" + bigEndian(10, 4) + bigEndian(0, 2) + bigEndian(1, 2) + bigEndian(96, 2) +
                               std::string("\x01\x02\x03\x04", 4);
    // The wrapper is filled with 0x07 bytes, so the reader cannot find it by content; the header
    // is accepted only at offset 0 or 128.
    const std::string wrapper(128, '\x07');
    const struct {
        std::string bytes;
        int code;
        const char* what;
    } cases[] = {
        {header(0, 1, 96) + body, kMidiOk, "a plain file"},
        {wrapper + header(0, 1, 96) + body, kMidiOk, "the header after a 128-byte wrapper"},
        {longer + body, kMidiOk, "the rest of a longer header skipped"},
        {wrapper + longer + body, kMidiOk, "both"},
        {std::string(64, '\x07') + header(0, 1, 96) + body, kMidiNotMidiFile, "the header neither at 0 nor at 128"},
        {"MThd" + bigEndian(4, 4) + bigEndian(0, 2) + bigEndian(1, 2) + body, kMidiNotMidiFile, "a header of 4 bytes"},
        {"MThd" + bigEndian(4000, 4) + bigEndian(0, 2) + bigEndian(1, 2) + bigEndian(96, 2) + body, kMidiNotMidiFile,
         "a header longer than the file"},
        {wrapper.substr(0, 100), kMidiNotMidiFile, "a file that ends inside the wrapper"},
    };
    for (const auto& c : cases) {
        CNoteTracker tracker;
        MidiPlayerFile file;
        ASSERT_EQ(midiLoadPlayerFile(write(folder, c.bytes), {}, tracker, file), c.code) << c.what;
        // Failure cases only check the code; success cases also check the division and the note-on
        // and note-off in the single track.
        if (c.code != kMidiOk) continue;
        EXPECT_EQ(file.division, 96) << c.what;
        ASSERT_EQ(tracker.tracks.size(), 1u) << c.what;
        EXPECT_EQ(tracker.tracks[0].queue.events.size(), 2u) << c.what << ": the note and its end";
    }
}

// Every cut and many random byte changes of each seed: a known code, nothing
// kept on failure, and on success tracks as the header counts them, events in
// time order and tempos sorted within their limits. The seeds: a song of a
// conductor and two instruments, and a note held to the last tick a file can
// reach, in bars of one tick, and a wrapped file with a longer header.
TEST(MidiPlayerFile, TruncatedAndMutatedFilesNeverBreakTheReader) {
    platform::testing::TempFolder folder;
    const std::string song = smf(1, 480,
                                 {name("Song") + tempo(0, 500000) + meter(0, 4, 2) + tempo(960, 1000000) + endOfTrack(),
                                  ev(0, {0xC0, 5}) + ev(0, {0xB0, 10, 20}) + ev(0, {0x90, 60, 90}) + ev(0, {64, 80}) +
                                      ev(240, {0xE0, 0, 64}) + ev(240, {0x90, 60, 0}) + ev(0, {0x80, 64, 0}) + endOfTrack(),
                                  ev(0, {0x99, 36, 100}) + ev(120, {0x89, 36, 0}) + endOfTrack()});
    // A wrapped file with a longer header: the mutants reach the wrapper, the
    // header's length and the skipped bytes.
    const std::string wrapped = std::string(128, '\0') + "MThd" + bigEndian(8, 4) + bigEndian(0, 2) + bigEndian(1, 2) +
                                bigEndian(96, 2) + std::string(2, '\0') +
                                track(tempo(0, 500000) + ev(0, {0x90, 60, 90}) + ev(96, {0x80, 60, 0}) + endOfTrack());
    const std::string seeds[] = {song, readBytes(std::filesystem::path(QVP3_TEST_DATA_DIR) / "note_never_ends.mid"),
                                 wrapped};
    // Checks that the stored file is the expected 38 bytes, so the cuts and mutants below cover
    // the intended input.
    ASSERT_EQ(seeds[1].size(), 38u);
    // The checks hold for any result: the code is one of three decoding codes; on failure nothing
    // is kept; on success tracks match, division is positive, event times never fall and tempos
    // are sorted and in range.
    const auto check = [&](const std::string& bytes, const std::string& what) {
        CNoteTracker tracker;
        MidiPlayerFile file;
        const int read = midiLoadPlayerFile(write(folder, bytes), {}, tracker, file);
        EXPECT_TRUE(read == kMidiOk || read == kMidiShortRead || read == kMidiNotMidiFile) << what << ": " << read;
        if (read != kMidiOk) {
            EXPECT_TRUE(tracker.tracks.empty()) << what;
            EXPECT_TRUE(file.tracks.empty() && file.tempos.empty()) << what;
            return;
        }
        // The tracker and the file must agree track for track, because later code indexes both by
        // the same number.
        EXPECT_EQ(tracker.tracks.size(), file.tracks.size()) << what;
        EXPECT_GT(file.division, 0) << what;
        for (const TrackNoteState& track : tracker.tracks) {
            for (std::size_t i = 1; i < track.queue.events.size(); ++i) {
                EXPECT_LE(track.queue.events[i - 1].time, track.queue.events[i].time) << what;
            }
        }
        for (std::size_t i = 0; i < file.tempos.size(); ++i) {
            // The 800 to 25000 range matches the clamping shown in TemposAreKeptWithinTheirLimits.
            EXPECT_TRUE(file.tempos[i].value >= 800 && file.tempos[i].value <= 25000) << what;
            if (i > 0) {
                EXPECT_LE(file.tempos[i - 1].time, file.tempos[i].time) << what;
            }
        }
    };
    // A fixed seed of 57 makes every mutant the same on each run, so a failure message such as
    // "mutant 412" can be reproduced.
    std::mt19937 random(57);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t seed = 0; seed < std::size(seeds); ++seed) {
        const std::string& good = seeds[seed];
        const std::string name = "seed " + std::to_string(seed) + ", ";
        // Every prefix from empty to one byte short is tried, so each field of every seed is cut
        // at every position.
        for (std::size_t size = 0; size < good.size(); ++size) check(good.substr(0, size), name + "cut at " + std::to_string(size));
        // All seeds are nonempty, so the range from 0 to size - 1 is valid.
        std::uniform_int_distribution<std::size_t> at(0, good.size() - 1);
        for (int round = 0; round < 1000; ++round) {
            std::string mutant = good;
            // round % 3 changes one, two or three bytes, each at a random position and possibly
            // the same position twice.
            for (int i = 0; i <= round % 3; ++i) mutant[at(random)] = static_cast<char>(byte(random));
            check(mutant, name + "mutant " + std::to_string(round));
        }
    }
}

}  // namespace
}  // namespace qvp3
