// Render passes read back with an independent MIDI file reader (python3-mido):
// tracks and their names, tempo, time and key events, the notes the score
// sounds with repeats unrolled, the metronome and tune-up tracks, dynamics,
// swing, and the same notes in the same order as a real-time pass.
#include "play/play_proc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mido_support.h"
#include "platform_testing/temp_folder.h"
#include "play_test_support.h"
#include "scoreconv/scoreconv.h"

namespace scoreconv {
namespace {

using scorecore::kOk;
using testing::buildModel;
using testing::midoAvailable;
using testing::MidoEvent;
using testing::MidoFile;
using testing::noteEvent;
using testing::NoteMessage;
using testing::PlayHarness;
using testing::readWithMido;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Every test renders into a fresh temporary folder and reads the file back with python3 mido.
// Without mido the test is skipped rather than failed, since none of its checks could run.
class PlayRender : public ::testing::Test {
protected:
    void SetUp() override {
        if (!midoAvailable()) GTEST_SKIP() << "/usr/bin/python3 cannot import mido (python3-mido)";
    }

    // Renders the harness's score into the temporary folder and reads it back.
    MidoFile render(PlayHarness& h, const std::string& name = "out.mid") {
        // Naming the target per call lets a test that renders twice keep both files side by side.
        // A loop that reuses the default name overwrites the previous pass's file.
        h.midiPath = folder_.path() / name;
        // These are EXPECTs rather than ASSERTs, so a failed render is still read back and the
        // later checks show what the file holds.
        EXPECT_EQ(h.play(kModeRender), kOk);
        EXPECT_EQ(h.state, kPlayStateFileWritten);
        MidoFile file = readWithMido(h.midiPath, folder_.path());
        EXPECT_TRUE(file.read) << "mido could not read " << h.midiPath;
        return file;
    }

    platform::testing::TempFolder folder_;
};

// --- notes and tracks -------------------------------------------------------------------

TEST_F(PlayRender, RepeatsUnrollAndTheFirstEndingIsSkippedOnTheSecondPass) {
    // Each case is one pass of the score: the repeat flag and how many note-ons each MIDI key
    // should get.
    struct Case {
        uint8_t playRepeats;
        std::map<int, int> noteOns;  // C5 D5 E5 F5 G5
    };
    // With repeats on, bar 2 sounds twice, so D5 (74) gets two note-ons. With repeats off every
    // key sounds once.
    const Case cases[] = {{1, {{72, 1}, {74, 2}, {76, 1}, {77, 1}, {79, 1}}},
                          {0, {{72, 1}, {74, 1}, {76, 1}, {77, 1}, {79, 1}}}};
    for (const Case& c : cases) {
        PlayHarness h(kModeRender);
        h.load("walk_repeats.xml");
        h.file->PlayRepeats = c.playRepeats;
        const MidoFile file = render(h);
        // The file is type 1 at 480 ticks per quarter with two tracks: track 0 named after the
        // score file, and one track for the single sounding voice.
        EXPECT_EQ(file.type, 1);
        EXPECT_EQ(file.division, 480);
        EXPECT_EQ(file.tracks, 2);
        EXPECT_THAT(file.trackNames(), ElementsAre("walk_repeats", "Trumpet"));
        EXPECT_EQ(file.noteOnsPerKey(), c.noteOns) << "repeats " << int(c.playRepeats);
        // Every note-on must be closed by a note-off, so the counts of the two kinds have to
        // match.
        int offs = 0;
        for (const MidoEvent& e : file.events) offs += e.noteOff() ? 1 : 0;
        EXPECT_EQ(offs, static_cast<int>(file.notesOn().size()));
        // The second D5 follows E5 by a bar: bars 1 2 3 2 4 5.
        std::vector<int> order;
        for (const MidoEvent& e : file.notesOn()) order.push_back(e.number("note"));
        // The order is checked only with repeats on; without them the counts above already fix
        // which notes sound.
        if (c.playRepeats != 0) {
            EXPECT_THAT(order, ElementsAre(72, 74, 76, 74, 77, 79));
        }
    }
}

TEST_F(PlayRender, EachSoundingVoiceHasATrackNamedAfterItsStaff) {
    PlayHarness h(kModeRender);
    h.load("walk_voices.xml");
    const MidoFile file = render(h);
    // Voice 3 of the first part holds only rests and has no track.
    EXPECT_THAT(file.trackNames(), ElementsAre("walk_voices", "Soprano Alto-1", "Soprano Alto-2", "Named voices-1",
                                               "Named voices-2", "Named voices-3"));
    // Each voice's program change goes to channel track minus one, so track 1 uses channel 0 and
    // track 2 channel 1. This holds across staves as well as within one.
    for (const MidoEvent& e : file.of("program_change")) EXPECT_EQ(e.number("channel"), e.track - 1);
}

TEST_F(PlayRender, DrumInstrumentsGetTracksOfTheirOwnNamedAfterTheirKey) {
    // The same score is rendered once with the drums on one shared track and once with the
    // percussion-track condition set.
    for (const bool own : {false, true}) {
        PlayHarness h(kModeRender);
        h.load("walk_percussion.xml");
        h.file->controls.setPlayConditions(own ? kCondPercussionTracks : 0);
        const MidoFile file = render(h);
        if (own) {
            // With the condition, each drum key gets a track named after its General MIDI
            // percussion name, followed by the melodic Bass track.
            EXPECT_THAT(file.trackNames(), ElementsAre("walk_percussion", "Acoustic Bass Drum", "Acoustic Snare",
                                                       "Low Conga", "Bass"));
            const std::vector<std::string> names = file.trackNames();  // one per track, in order
            for (const MidoEvent& e : file.notesOn()) {
                const std::string& name = names.at(static_cast<std::size_t>(e.track));
                // Only the Bass track plays off channel 9, the zero-based General MIDI drum
                // channel; every drum note stays on channel 9.
                EXPECT_EQ(name == "Bass", e.number("channel") != 9) << name;
            }
        } else {
            EXPECT_THAT(file.trackNames(), ElementsAre("walk_percussion", "Drum Set", "Bass"));
        }
        // Moving the drums to tracks of their own changes no note: the counts per key are the same
        // either way.
        EXPECT_EQ(file.noteOnsPerKey(), (std::map<int, int>{{35, 2}, {38, 1}, {40, 1}, {64, 1}}));
    }
}

TEST_F(PlayRender, TempoTimeAndKeyEventsFollowTheScore) {
    PlayHarness h(kModeRender);
    h.load("walk_changes.xml");
    MidoFile file = render(h);
    std::vector<std::string> meters;
    // Only track 0 is searched, since score-wide meta events go there. At 480 ticks per quarter a
    // 4/4 bar is 1920 ticks, so 3/4 starts after two 4/4 bars at 3840, and 6/8 starts one 3/4 bar
    // (1440) later at 5280.
    for (const MidoEvent& e : file.of("time_signature", 0)) {
        meters.push_back(std::to_string(e.tick) + " " + e.fields.at("numerator") + "/" + e.fields.at("denominator"));
    }
    EXPECT_THAT(meters, ElementsAre("0 4/4", "3840 3/4", "5280 6/8"));
    std::vector<std::string> keys;
    // The key changes at 1920, the start of the second bar.
    for (const MidoEvent& e : file.of("key_signature", 0)) keys.push_back(std::to_string(e.tick) + " " + e.fields.at("key"));
    EXPECT_THAT(keys, ElementsAre("0 Am", "1920 D"));
    // The score sets no tempo of its own, so a single event is written at 500000 microseconds per
    // quarter, which is 120 per minute.
    EXPECT_EQ(file.of("set_tempo").size(), 1u);
    EXPECT_EQ(file.of("set_tempo").front().number("tempo"), 500000);

    PlayHarness directions(kModeRender);
    directions.load("walk_directions.xml");  // sound tempo 96.5, then 80 and 60
    file = render(directions, "directions.mid");
    std::vector<std::string> tempos;
    for (const MidoEvent& e : file.of("set_tempo")) tempos.push_back(std::to_string(e.tick) + " " + e.fields.at("tempo"));
    // Microseconds per quarter are 60,000,000 divided by the tempo, rounded down. 618556 comes
    // from 97, so 96.5 becomes 97 first; 80 gives 750000 and 60 gives 1000000.
    EXPECT_THAT(tempos, ElementsAre("0 618556", "2880 750000", "3840 1000000"));
}

TEST_F(PlayRender, DynamicsSetTheVoiceVolume) {
    PlayHarness h(kModeRender);
    h.load("walk_directions.xml");  // p, crescendo to f, sfz
    h.file->controls.setPlayConditions(kCondDynamics);
    const MidoFile file = render(h);
    std::vector<int> volumes;
    // Control 7 is the MIDI channel volume, and only track 1, the voice's track, is read.
    for (const MidoEvent& e : file.of("control_change", 1)) {
        if (e.number("control") == 7) volumes.push_back(e.number("value"));
    }
    // At least five values are needed: the set-up, p, one step of the crescendo, f and sfz.
    ASSERT_GE(volumes.size(), 5u);
    EXPECT_EQ(volumes[0], 74);  // set-up
    EXPECT_EQ(volumes[1], 44);  // p
    const auto f = std::find(volumes.begin(), volumes.end(), 90);
    ASSERT_NE(f, volumes.end());
    EXPECT_TRUE(std::is_sorted(volumes.begin() + 1, f + 1)) << "the crescendo rises to f";
    // f at index 4 or later leaves at least two values between p (index 1) and f, so the crescendo
    // rises in steps rather than jumping.
    EXPECT_GT(f - volumes.begin(), 3) << "in steps";
    EXPECT_THAT(std::vector<int>(f, volumes.end()), ElementsAre(90, 127, 85));  // f, sfz and back

    // Without the condition the marks send nothing.
    PlayHarness plain(kModeRender);
    plain.load("walk_directions.xml");
    const MidoFile quiet = render(plain, "quiet.mid");
    int controllers = 0;
    for (const MidoEvent& e : quiet.of("control_change", 1)) controllers += e.number("control") == 7 ? 1 : 0;
    // Only the set-up volume remains.
    EXPECT_EQ(controllers, 1);
}

TEST_F(PlayRender, SwingMovesTheOffbeatEighths) {
    PlayHarness h(kModeRender);
    // Four straight eighths, C D E F, each 240 ticks long, fill one half note.
    buildModel(*h.file, {{noteEvent(0, 240, {60}), noteEvent(240, 240, {62}), noteEvent(480, 240, {64}),
                          noteEvent(720, 240, {65})}});
    // The rate 2 to 1 for voice 0 splits each 480-tick pair 320 to 160, so the offbeats at 240 and
    // 720 move to 320 and 800.
    h.file->quantize.setRate(0, 2, 1);
    h.file->controls.setPlayConditions(kCondSwing);
    const MidoFile file = render(h);
    std::vector<int64_t> ticks;
    for (const MidoEvent& e : file.notesOn()) ticks.push_back(e.tick);
    EXPECT_THAT(ticks, ElementsAre(0, 320, 480, 800));
    std::vector<int64_t> offs;
    for (const MidoEvent& e : file.events) {
        if (e.noteOff()) offs.push_back(e.tick);
    }
    // Each note-off moves with the next note's start, so the first eighth of a pair lasts 320
    // ticks and the second 160.
    EXPECT_THAT(offs, ElementsAre(320, 480, 800, 960));
}

// The swing the file gets is the quantizer's: its count of straight steps
// before a voice swings and the voices' protocol positions move the notes.
TEST_F(PlayRender, SwingSettingsMoveTheNotesOfTheWrittenFile) {
    const std::vector<CScoreEvent> eighths = {noteEvent(0, 240, {60}), noteEvent(240, 240, {62}),
                                              noteEvent(480, 240, {64}), noteEvent(720, 240, {65})};
    // The upbeat starts one eighth before the first bar, at tick -240.
    const std::vector<CScoreEvent> upbeat = {noteEvent(-240, 240, {59}), noteEvent(0, 240, {60}),
                                             noteEvent(240, 240, {62}), noteEvent(480, 240, {64})};
    const struct {
        const char* what;
        std::vector<CScoreEvent> notes;
        // The setting is applied after the common swing rate, so each case changes one thing over
        // the same base.
        std::function<void(scMxmlFile*)> set;
        std::vector<int64_t> ticks;
    } cases[] = {
        {"count 2", eighths, [](scMxmlFile* f) { mxmlSetQuantizeAnzahl(f, 0, 2); }, {0, 320, 480, 800}},
        // A count of 4 plays the first pair straight.
        {"count 4", eighths, [](scMxmlFile* f) { mxmlSetQuantizeAnzahl(f, 0, 4); }, {0, 240, 480, 800}},
        {"count 8", eighths, [](scMxmlFile* f) { mxmlSetQuantizeAnzahl(f, 0, 8); }, {0, 240, 480, 720}},
        // A voice set on the short step plays its first eighth short.
        {"position 1", eighths, [](scMxmlFile* f) { mxmlSetQuantizeProtocolPos(f, 0, 0, 1); }, {0, 160, 320, 640}},
        // An upbeat on the short step of its pair moves on to it; the music
        // then begins there.
        {"upbeat", upbeat, [](scMxmlFile*) {}, {0, 160, 480, 640}},
    };
    for (const auto& c : cases) {
        PlayHarness h(kModeRender);
        buildModel(*h.file, {c.notes});
        scMxmlFile* f = h.file.get();
        // Every case uses the 2 to 1 rate, which gives the 320 and 160 splits. The count and the
        // position only decide which pairs swing and on which step.
        mxmlSetQuantizeRate(f, 0, 2, 1);
        c.set(f);
        h.file->controls.setPlayConditions(kCondSwing);
        const MidoFile file = render(h);
        std::vector<int64_t> ticks;
        for (const MidoEvent& e : file.notesOn()) ticks.push_back(e.tick);
        EXPECT_EQ(ticks, c.ticks) << c.what;
        // The host's settings stay for the next pass.
        EXPECT_EQ(h.file->quantize.getProtocolPos(0, 0), std::string(c.what) == "position 1" ? 1 : 0) << c.what;
    }
}

TEST_F(PlayRender, AlternativeEndingsOfARealScore) {
    // Bars 1, 2 (first ending, backward repeat to the start), 3 (second
    // ending), 4: a C in each.
    for (const uint8_t repeats : {uint8_t{1}, uint8_t{0}}) {
        PlayHarness h(kModeRender);
        h.loadPath(testing::suiteFile("45b-RepeatWithAlternatives.xml"));
        h.file->PlayRepeats = repeats;
        const MidoFile file = render(h, "45b.mid");
        std::vector<int64_t> bars;
        // Dividing by 1920, a 4/4 bar at 480 ticks per quarter, turns each note-on into the index
        // of the bar it sounds in on the rendered timeline, not in the score.
        for (const MidoEvent& e : file.notesOn()) bars.push_back(e.tick / 1920);
        if (repeats != 0) {
            // With repeats five bars sound, 1 2 1 3 4: the first ending is left out of the second
            // pass.
            EXPECT_THAT(bars, ElementsAre(0, 1, 2, 3, 4));
        } else {
            // Without repeats four bars sound, with one note each.
            EXPECT_THAT(bars, ElementsAre(0, 1, 2, 3));
        }
    }
}

// --- metronome and tune-up --------------------------------------------------------------

TEST_F(PlayRender, MetronomeAndTuneUpTracksWhenSwitchedOn) {
    PlayHarness h(kModeRender);
    h.load("walk_repeats.xml");
    // Both conditions must be set; the second render below shows that a tune-up type on its own
    // adds no track.
    h.file->controls.setPlayConditions(kCondMetronome | kCondTuneUp);
    h.file->metronom.CountIn = 2;
    h.file->metronom.Use = 0;
    h.file->einstimmung.Type = 2;
    h.file->einstimmung.Zerlegt = 0;
    h.file->einstimmung.Duration = 2000;
    const MidoFile file = render(h);
    EXPECT_THAT(file.trackNames(), ElementsAre("walk_repeats", "Trumpet", "Metronom", "Einstimmung"));
    // The tune-up: 2 s at one quarter per second; then two bars of count-in.
    const int64_t tuneUp = 960;
    const int64_t music = tuneUp + 3840;
    std::vector<int64_t> clicks;
    for (const MidoEvent& e : file.notesOn(2)) clicks.push_back(e.tick);
    // There are eight clicks, one per quarter (480 ticks), running from 3840 down to 480 ticks
    // before the music.
    EXPECT_THAT(clicks, ElementsAre(music - 3840, music - 3360, music - 2880, music - 2400, music - 1920,
                                    music - 1440, music - 960, music - 480));
    // The Trumpet's first note comes one quarter after the last click.
    EXPECT_EQ(file.notesOn(1).front().tick, music);
    std::vector<int> chord;
    for (const MidoEvent& e : file.notesOn(3)) chord.push_back(e.number("note"));
    // With Type 2 and Zerlegt 0, the tune-up track holds the notes 60, 64 and 67.
    EXPECT_THAT(chord, ElementsAre(60, 64, 67));
    std::vector<std::string> tempos;
    for (const MidoEvent& e : file.of("set_tempo")) tempos.push_back(std::to_string(e.tick) + " " + e.fields.at("tempo"));
    // Tempo 60 (1000000) holds during the tune-up, and the score's 120 (500000) starts where the
    // tune-up ends, at 960.
    EXPECT_THAT(tempos, ElementsAre("0 1000000", "960 500000"));

    PlayHarness plain(kModeRender);
    plain.load("walk_repeats.xml");
    plain.file->einstimmung.Type = 2;  // without the conditions nothing of either
    EXPECT_THAT(render(plain, "plain.mid").trackNames(), ElementsAre("walk_repeats", "Trumpet"));
}

// --- real time against the file ---------------------------------------------------------

TEST_F(PlayRender, RealTimePlaysTheNotesOfTheFileInItsOrder) {
    for (const char* name : {"walk_repeats.xml", "walk_piano.xml", "walk_voices.xml"}) {
        PlayHarness rendered(kModeRender);
        rendered.load(name);
        // Both passes shorten notes the same way, so their note-offs can be compared.
        rendered.file->controls.setPlayConditions(kCondShorten);
        const MidoFile file = render(rendered, std::string(name) + ".mid");

        PlayHarness live;
        live.load(name);
        live.file->controls.setPlayConditions(kCondShorten);
        // live.notes() then gives the real-time pass's note messages, each with its time in ms.
        ASSERT_EQ(live.play(kModeRealTime), kOk);

        // At 120 a tick lasts 125/120 ms; note-ons lie on the real-time steps.
        std::vector<std::pair<int64_t, int>> fromFile;
        // At 120 a quarter of 480 ticks lasts 500 ms, so tick 480 maps to 480 × 125 / 120 = 500 ms
        // and tick 240 to 250 ms. Integer division rounds down.
        for (const MidoEvent& e : file.notesOn()) fromFile.emplace_back(e.tick * 125 / 120, e.number("note"));
        // Sorting by time and key compares the sets of note-ons without depending on the order of
        // notes struck at the same instant.
        std::sort(fromFile.begin(), fromFile.end());
        std::vector<std::pair<int64_t, int>> played;
        std::map<int, std::vector<int>> offsPlayed;
        for (const NoteMessage& n : live.notes()) {
            if (n.on()) played.emplace_back(n.ms, n.key);
            // Note-offs are kept in arrival order per channel; their timing is not compared.
            if (n.off()) offsPlayed[n.channel()].push_back(n.key);
        }
        std::sort(played.begin(), played.end());
        EXPECT_EQ(played, fromFile) << name;
        // Note-offs come in the same order on each channel.
        std::map<int, std::vector<int>> offsInFile;
        std::vector<MidoEvent> offs;
        for (const MidoEvent& e : file.events) {
            if (e.noteOff()) offs.push_back(e);
        }
        // A stable sort by tick keeps the file's own order among note-offs of the same tick. That
        // order is then compared per channel with the real-time order.
        std::stable_sort(offs.begin(), offs.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
        for (const MidoEvent& e : offs) offsInFile[e.number("channel")].push_back(e.number("note"));
        EXPECT_EQ(offsPlayed, offsInFile) << name;
    }
}

// --- failures ---------------------------------------------------------------------------

TEST_F(PlayRender, FailedOrStoppedRenderLeavesNoFile) {
    PlayHarness h(kModeRender);
    h.load("walk_repeats.xml");
    // The folder "missing" is never created, so the target cannot be opened.
    h.midiPath = folder_.path() / "missing" / "out.mid";
    EXPECT_EQ(h.play(kModeRender), scorecore::kErrCreate);
    // The state still shows the file stage was reached, and the render streams are released even
    // though nothing was written.
    EXPECT_EQ(h.state, kPlayStateFileWritten);
    EXPECT_TRUE(h.file->render.streams.empty());

    h.midiPath = folder_.path() / "stopped.mid";
    // A leave signal stops the render. The call still returns kOk but ends in the signalled state
    // with no file, so the folder stays empty after both attempts.
    h.signal = kSignalLeave;
    EXPECT_EQ(h.play(kModeRender), kOk);
    EXPECT_EQ(h.state, kPlayStateSignalled);
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_F(PlayRender, EmptyScoreWritesTrackZeroOnly) {
    // Nothing is loaded, so the score has no voice and only the score-wide track 0 is written.
    PlayHarness h(kModeRender);
    const MidoFile file = render(h);
    EXPECT_EQ(file.tracks, 1);
}

}  // namespace
}  // namespace scoreconv
