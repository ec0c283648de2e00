// The transport on a MIDI entry (its player thread into the capture device
// with a clock that moves only when the player waits) and on a score (our
// engine's player states), with the steps' per-voice settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <functional>
#include <map>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "platform_testing/fake_clock.h"
#include "platform_testing/file_bytes.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/midi_read.h"
#include "qvp3_pipeline/midi_write.h"
#include "qvp3_pipeline/pipeline.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/preview_threads.h"
#include "qvp3_pipeline/sequencer.h"
#include "smf_bytes.h"
#include "written_midi.h"

namespace qvp3 {
namespace {

using namespace qvp3::testing;
namespace fs = std::filesystem;

// Two tracks at 120: a melody of four quarters 60 62 64 65 on channel 1
// (program 0), a bass of two halves 36 43 on channel 2.
std::string duo() {
    std::string melody = name("Melody") + ev(0, {0xC0, 0});
    for (int key : {60, 62, 64, 65}) melody += ev(0, {0x90, key, 100}) + ev(480, {0x80, key, 0});
    std::string bass = name("Bass") + ev(0, {0xC1, 32});
    for (int key : {36, 43}) bass += ev(0, {0x91, key, 100}) + ev(960, {0x81, key, 0});
    return smf(1, 480, {endOfTrack(), melody + endOfTrack(), bass + endOfTrack()});
}

// A MIDI file read as a new entry of the project; null when it cannot be read.
ProjectEntry* addMidiEntry(Project& project, const fs::path& file, const std::string& bytes) {
    ProjectEntry entry;
    entry.Filename = file;
    platform::testing::writeBytes(file, bytes);
    if (cnvReadMidiEntry(entry) != 0) return nullptr;
    entry.project = &project;
    project.entries.push_back(std::move(entry));
    return &project.entries.back();
}

// Whether every note that was started has been ended (a reset ends them all).
bool allNotesEnded(const std::vector<platform::CaptureMidiOut::Message>& messages, std::string* left) {
    std::map<std::pair<int, int>, int> sounding;
    for (const auto& m : messages) {
        if (m.kind == platform::CaptureMidiOut::Message::Kind::Reset) {
            sounding.clear();
            continue;
        }
        const int status = static_cast<int>(m.packed & 0xFF);
        const int key = static_cast<int>(m.packed >> 8 & 0x7F);
        const bool on = (status & 0xF0) == 0x90 && (m.packed >> 16 & 0x7F) > 0;
        if (on) ++sounding[{status & 0x0F, key}];
        if ((status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && !on)) sounding[{status & 0x0F, key}] = 0;
    }
    for (const auto& [note, count] : sounding) {
        if (count != 0 && left != nullptr) *left += " " + std::to_string(note.second);
    }
    return std::all_of(sounding.begin(), sounding.end(), [](const auto& n) { return n.second == 0; });
}

struct Host : PlaybackHost {
    std::atomic<int> stops{0};
    // Called with each position a seek or a wind shows, on the thread that moves it.
    std::function<void(std::int32_t)> onPosition;
    void postStop() override { ++stops; }
    void showPlayPosition(std::int32_t ms, int) override {
        if (onPosition) onPosition(ms);
    }
};

// Acts on the entry at a position of the music, on the player's thread.
struct At : PlayerView {
    std::int32_t ms = -1;
    std::function<void()> action;
    void setPositionRange(std::int32_t) override {}
    void showPosition(std::int32_t now, std::int32_t, std::int32_t) override {
        if (ms >= 0 && now >= ms) {
            ms = -1;
            action();
        }
    }
    void showTempo(double) override {}
};

class MidiTransport : public ::testing::Test {
protected:
    MidiTransport() : out_([this] { return clock_.now(); }) {}

    void SetUp() override {
        ASSERT_NE(addMidiEntry(project_, folder_.path() / "duo.mid", duo()), nullptr);
        e_ = &project_.entries.back();
        control_.outputForTests = &out_;
        control_.clockForTests = &clock_;
    }

    // (ms since the play began, status, key, velocity) of the note and program messages.
    std::vector<std::tuple<int, int, int, int>> sent(std::int64_t fromNs = 0) const {
        std::vector<std::tuple<int, int, int, int>> out;
        for (const auto& m : out_.messages()) {
            if (m.kind != platform::CaptureMidiOut::Message::Kind::Short) continue;
            const int status = static_cast<int>(m.packed & 0xFF);
            const int command = status & 0xF0;
            if (command != 0x80 && command != 0x90 && command != 0xC0) continue;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(m.time.time_since_epoch()).count();
            out.emplace_back(static_cast<int>((ns - fromNs) / 1'000'000), status, static_cast<int>(m.packed >> 8 & 0x7F),
                             static_cast<int>(m.packed >> 16 & 0x7F));
        }
        return out;
    }
    std::vector<std::pair<int, int>> noteOns() const {
        std::vector<std::pair<int, int>> out;
        for (const auto& [ms, status, key, velocity] : sent()) {
            if ((status & 0xF0) == 0x90 && velocity > 0) out.emplace_back(ms, key);
        }
        return out;
    }
    void expectSilence() const {
        std::string left;
        EXPECT_TRUE(allNotesEnded(out_.messages(), &left)) << "keys left sounding:" << left;
    }

    platform::testing::TempFolder folder_;
    platform::testing::FakeClock clock_;
    platform::CaptureMidiOut out_;
    Project project_;
    CTavtuneLib engine_;
    Host host_;
    PlaybackControl control_{project_, engine_, &host_};
    ProjectEntry* e_ = nullptr;
};

TEST_F(MidiTransport, PlayGoesToTheEndWithTheVoicesSettings) {
    const struct {
        const char* what;
        std::uint64_t features;
        int tempoRelative;
        bool muteBass;
        int transpose;
        int chosenProgram;  // -1 none
        std::vector<std::pair<int, int>> expected;
        int program;
    } cases[] = {
        {"as the file is", 0, 1000, false, 0, -1, {{0, 60}, {0, 36}, {500, 62}, {1000, 64}, {1000, 43}, {1500, 65}}, 0},
        {"the bass muted", kPlayVoiceMasks, 1000, true, 0, -1, {{0, 60}, {500, 62}, {1000, 64}, {1500, 65}}, 0},
        {"transposed up a fifth", kPlayTranspose, 1000, false, 7, -1,
         {{0, 67}, {0, 43}, {500, 69}, {1000, 71}, {1000, 50}, {1500, 72}}, 0},
        {"a chosen program", kPlayChosenSounds, 1000, false, 0, 40,
         {{0, 60}, {0, 36}, {500, 62}, {1000, 64}, {1000, 43}, {1500, 65}}, 40},
        {"half the tempo", kPlayRelativeTempo, 699, false, 0, -1,
         {{0, 60}, {0, 36}, {1000, 62}, {2000, 64}, {2000, 43}, {3000, 65}}, 0},
    };
    for (const auto& c : cases) {
        out_.clear();
        project_.playFeatures = c.features;
        e_->TempoRelative = c.tempoRelative;
        e_->states.setVoiceOnOff(1, 0, c.muteBass ? scorecore::kStateOff : scorecore::kStateOn);
        e_->voices.front().transposition = static_cast<std::int8_t>(c.transpose);
        e_->instruments[0][0].UserProgram = c.chosenProgram < 0 ? 255 : static_cast<std::uint8_t>(c.chosenProgram);
        const std::int64_t start = clock_.elapsedNs();
        const int stopsBefore = host_.stops;
        ASSERT_EQ(control_.plyStart(*e_), 0) << c.what;
        control_.waitForPlayer();
        EXPECT_EQ(host_.stops, stopsBefore + 1) << c.what << ": the end posts the stop command";
        control_.plyStop(*e_);
        EXPECT_EQ(plyEntryState(*e_), kEntryIdle) << c.what;
        std::vector<std::pair<int, int>> got;
        int program = -1;
        for (const auto& [ms, status, key, velocity] : sent(start)) {
            if ((status & 0xF0) == 0x90 && velocity > 0) got.emplace_back(ms / 10 * 10, key);
            if (status == 0xC0) program = key;
        }
        // Live steps are 15 ticks: within one step (16 ms at 120) of the due time.
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, c.expected[i].first, 40) << c.what << " note " << i;
            EXPECT_EQ(got[i].second, c.expected[i].second) << c.what << " note " << i;
        }
        EXPECT_EQ(program, c.program) << c.what;
        expectSilence();
    }
}

// The velocity step's staff velocities sound live from that step on, as the
// MIDI step writes them: the melody's set to 50, the bass's raised by 20.
TEST_F(MidiTransport, StaffVelocitiesPlayLiveFromTheVelocityStep) {
    const struct {
        const char* what;
        std::uint64_t features;
        int melody, bass;
    } cases[] = {
        {"before the velocity step", 0, 100, 100},
        {"from the velocity step on", kPlayStaffVelocity, 50, 120},
    };
    e_->staffVelocity = {50, 20};
    e_->staffVelocityRelative = {0, 1};
    for (const auto& c : cases) {
        out_.clear();
        project_.playFeatures = c.features;
        ASSERT_EQ(control_.plyStart(*e_), 0) << c.what;
        control_.waitForPlayer();
        control_.plyStop(*e_);
        int notes = 0;
        for (const auto& [ms, status, key, velocity] : sent()) {
            if ((status & 0xF0) != 0x90 || velocity == 0) continue;
            ++notes;
            EXPECT_EQ(velocity, (status & 0x0F) == 0 ? c.melody : c.bass) << c.what << " key " << key;
        }
        EXPECT_EQ(notes, 6) << c.what;
    }
}

// Three bars, one note each, at 120, then 60, then 90 beats a minute.
std::string threeTempos() {
    const std::string conductor = tempo(0, 500000) + tempo(1920, 1000000) + tempo(1920, 666667) + endOfTrack();
    std::string melody = name("Melody");
    for (int key : {60, 62, 64}) melody += ev(0, {0x90, key, 100}) + ev(1920, {0x80, key, 0});
    return smf(1, 480, {conductor, melody + endOfTrack()});
}

// Live play, the converted file and the measured time take the tempo by one
// rule: the file's own before the tempo step, then its tempos times the
// relative factor, or the absolute tempo throughout.
TEST_F(MidiTransport, LivePlayTheConvertedFileAndTheMeasureShareOneTempoRule) {
    const double half = std::pow(10.0, -0.301);  // the factor of 699
    const struct {
        const char* what;
        std::uint64_t features;
        int relative, absolute;
        std::array<double, 3> tempos;  // in the three bars
    } cases[] = {
        {"a factor set before the tempo step", 0, 699, -1, {120, 60, 90}},
        {"about half the tempo", kPlayRelativeTempo, 699, -1, {120 * half, 60 * half, 90 * half}},
        {"an absolute tempo", kPlayRelativeTempo, 1000, 100, {100, 100, 100}},
    };
    ProjectEntry* e = addMidiEntry(project_, folder_.path() / "tempos.mid", threeTempos());
    ASSERT_NE(e, nullptr);
    e->convertedMidiPath = folder_.path() / "tempos_qvpcnv.mid";
    for (const auto& c : cases) {
        project_.playFeatures = c.features;
        e->TempoRelative = c.relative;
        e->TempoAbsolute = c.absolute;
        e->TempoIsRelative = c.absolute > 0 ? 0 : 1;
        ASSERT_EQ(plyExportMidiEntry(*e, plyEntryOptions(*e)), 0) << c.what;
        const auto written = writtenTempos(e->convertedMidiPath);
        ASSERT_FALSE(written.empty()) << c.what;
        for (const std::int64_t tick : {0, 960, 1920, 3000, 3840, 5000}) {
            const double live = control_.plyEntryTempoAt(*e, tick);
            EXPECT_NEAR(live, c.tempos[static_cast<std::size_t>(tick / 1920)], 0.001) << c.what << " at " << tick;
            EXPECT_NEAR(std::prev(written.upper_bound(tick))->second, live, 0.01) << c.what << " written at " << tick;
        }
        // Four beats a bar.
        const double expectedMs = 240'000.0 / c.tempos[0] + 240'000.0 / c.tempos[1] + 240'000.0 / c.tempos[2];
        std::int32_t ms = 0;
        ASSERT_EQ(plyMeasureMidiEntry(*e, &ms), 0) << c.what;
        EXPECT_NEAR(ms, expectedMs, 2) << c.what;
        EXPECT_NEAR(plyMidiMsAt(*e, 5760), expectedMs, 2) << c.what << ": a seek to the end";
    }
}

// The percussion page's option and its drum keys play live as the MIDI step
// writes them: the option leaves the drums alone, the maps move their keys.
TEST_F(MidiTransport, ThePercussionOptionAndMappedDrumKeysPlayLive) {
    std::string melody = name("Melody");
    std::string drums = name("Kit");
    for (int i = 0; i < 2; ++i) {
        melody += ev(0, {0x90, 60 + 2 * i, 100}) + ev(480, {0x80, 60 + 2 * i, 0});
        drums += ev(0, {0x99, 36 + 2 * i, 100}) + ev(480, {0x89, 36 + 2 * i, 0});
    }
    ProjectEntry* band =
        addMidiEntry(project_, folder_.path() / "band.mid", smf(1, 480, {endOfTrack(), melody + endOfTrack(), drums + endOfTrack()}));
    ASSERT_NE(band, nullptr);
    ASSERT_EQ(band->instruments.at(1).size(), 2u);
    band->instruments[1][1].PercNote = 40;  // the snare as the electric snare
    using Notes = std::vector<std::pair<int, int>>;  // key and channel of each note-on, sorted
    const struct {
        const char* what;
        std::uint64_t features;
        Notes expected;
    } cases[] = {
        {"as the file is", 0, {{36, 9}, {38, 9}, {60, 0}, {62, 0}}},
        {"only the drums", kPlayPercussionOnly, {{36, 9}, {38, 9}}},
        {"the mapped key", kPlayKeyMaps, {{36, 9}, {40, 9}, {60, 0}, {62, 0}}},
        {"both", kPlayPercussionOnly | kPlayKeyMaps, {{36, 9}, {40, 9}}},
    };
    for (const auto& c : cases) {
        out_.clear();
        project_.playFeatures = c.features;
        ASSERT_EQ(control_.plyStart(*band), 0) << c.what;
        control_.waitForPlayer();
        control_.plyStop(*band);
        Notes got;
        for (const auto& [ms, status, key, velocity] : sent()) {
            if ((status & 0xF0) == 0x90 && velocity > 0) got.emplace_back(key, status & 0x0F);
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << c.what;
        expectSilence();
    }
}

TEST_F(MidiTransport, PauseResumeAndStopKeepAConsistentState) {
    At at;
    at.ms = 600;
    int again = -1;
    at.action = [&] {
        again = control_.plyStart(*e_);  // play while playing does nothing
        control_.plyPause(*e_);
    };
    plyEntryPlayer(*e_).view = &at;
    ASSERT_EQ(control_.plyStart(*e_), 0);
    // The player pauses itself at 600 ms and silences its output; the user resumes.
    const auto silenced = [this] {
        const auto messages = out_.messages();
        return !messages.empty() && messages.back().kind == platform::CaptureMidiOut::Message::Kind::Reset;
    };
    while (!silenced()) std::this_thread::yield();
    EXPECT_EQ(plyEntryState(*e_), kEntryPaused);
    EXPECT_EQ(again, 0);
    const std::size_t atPause = out_.count();
    expectSilence();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(out_.count(), atPause) << "nothing while paused";
    control_.plyPause(*e_);
    EXPECT_EQ(plyEntryState(*e_), kEntryPaused) << "pause while paused does nothing";
    ASSERT_EQ(control_.plyStart(*e_), 0);
    EXPECT_EQ(plyEntryState(*e_), kEntryPlaying);
    control_.waitForPlayer();
    std::vector<int> keys;
    for (const auto& [ms, key] : noteOns()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<int>{60, 36, 62, 64, 43, 65})) << "every note once, none repeated after the pause";
    control_.plyStop(*e_);
    EXPECT_EQ(plyEntryState(*e_), kEntryIdle);
    expectSilence();

    // Stop while paused ends the player too.
    out_.clear();
    at.ms = 300;
    ASSERT_EQ(control_.plyStart(*e_), 0);
    while (plyEntryState(*e_) != kEntryPaused) std::this_thread::yield();
    control_.plyStop(*e_);
    EXPECT_EQ(plyEntryState(*e_), kEntryIdle);
    EXPECT_EQ(control_.plyEntryPosition(*e_), 0) << "back at the start";
    expectSilence();
}

TEST_F(MidiTransport, SeekWindAndRewindMoveThePositionWithinTheEntry) {
    const std::int32_t length = e_->durationMs;
    ASSERT_NEAR(length, 2000, 5);
    control_.plySeek(*e_, 1000, true);
    EXPECT_NEAR(control_.plyEntryPosition(*e_), 1000, 10);
    EXPECT_EQ(out_.count(), 0u) << "seeking is silent";
    ASSERT_EQ(control_.plyStart(*e_), 0);
    control_.waitForPlayer();
    std::vector<int> keys;
    for (const auto& [ms, key] : noteOns()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<int>{64, 43, 65})) << "play goes on from the seek";
    control_.plyStop(*e_);
    out_.clear();

    control_.plySeek(*e_, 50000, true);
    EXPECT_NEAR(control_.plyEntryPosition(*e_), length, 20) << "past the end: at the end";
    control_.plyRewind(*e_);
    EXPECT_EQ(control_.plyEntryPosition(*e_), 0);

    // Winding back at the start stops at 0; forward it walks toward the end.
    ASSERT_TRUE(control_.plyStartPositionThread(*e_, -1000));
    EXPECT_EQ(plyEntryState(*e_), kEntryWindingIdle);
    control_.plyStopPositionThread(*e_);
    EXPECT_EQ(control_.plyEntryPosition(*e_), 0);
    EXPECT_EQ(plyEntryState(*e_), kEntryIdle);
    ASSERT_TRUE(control_.plyStartPositionThread(*e_, 1000));
    while (control_.plyEntryPosition(*e_) < 900) std::this_thread::yield();
    control_.plyStopPositionThread(*e_);
    EXPECT_GE(control_.plyEntryPosition(*e_), 900);
    EXPECT_EQ(plyEntryState(*e_), kEntryIdle);
    EXPECT_EQ(out_.count(), 0u);
}

// The tempo-curve page moves a stopped entry to a tick of its music: the
// seek lands on that tick at the tempos playing takes (the curve's too), and
// it does nothing while the entry plays or is paused.
TEST_F(MidiTransport, ASeekToATickLandsThereAtTheCurvesTempos) {
    project_.playFeatures = kPlayTempoCurve;
    project_.currentStep = kStepTempoCurve;
    const struct {
        const char* what;
        std::vector<TempoPoint> points;
        std::int64_t ticks;
        int expectedMs;
    } cases[] = {
        {"at 120 without points", {}, 960, 1000},
        {"a point at 40 before the tick", {{.position = 300, .tempo = 40.0, .kind = 1}}, 1440, 313 + 3563},
        {"a point after the tick counts for nothing", {{.position = 1500, .tempo = 40.0, .kind = 1}}, 1440, 1500},
        {"the start", {{.position = 300, .tempo = 40.0, .kind = 1}}, 0, 0},
    };
    for (const auto& c : cases) {
        e_->tempoCurve.points[TempoCurve::kRecordedList] = c.points;
        control_.plySeekTicks(*e_, c.ticks);
        EXPECT_EQ(plyEntryPlayer(*e_).positionTicks, c.ticks) << c.what;
        EXPECT_NEAR(control_.plyEntryPosition(*e_), c.expectedMs, 2) << c.what;
        EXPECT_EQ(plyEntryState(*e_), kEntryIdle) << c.what;
    }
    EXPECT_EQ(out_.count(), 0u) << "seeking is silent";
    EXPECT_NEAR(e_->durationMs, 313 + 5063, 2) << "the slower curve's playing time, measured when the seek needed it";

    // A paused entry stays where it is.
    e_->entryState = kEntryPaused;
    control_.plySeekTicks(*e_, 960);
    EXPECT_EQ(plyEntryPlayer(*e_).positionTicks, 0);
    e_->entryState = kEntryIdle;
}

// A curve point out of the tempo range plays live at the tempo the converted
// file writes for it: a point below half a beat a minute once stopped the
// live player at tempo 0.
TEST_F(MidiTransport, ACurvePointOutOfRangePlaysLiveAsItIsWritten) {
    project_.playFeatures = kPlayTempoCurve;
    project_.currentStep = kStepTempoCurve;
    for (const double tempo : {0.3, 0.0, 1500.0, 59.6}) {
        e_->tempoCurve.points[TempoCurve::kRecordedList] = {{.position = 0, .tempo = tempo, .kind = 1}};
        EXPECT_EQ(control_.plyEntryTempoAt(*e_, 480), plyCurveTempoAt(*e_, 480)) << tempo;
        EXPECT_GE(control_.plyEntryTempoAt(*e_, 480), 1.0) << tempo;
        EXPECT_LE(control_.plyEntryTempoAt(*e_, 480), 1000.0) << tempo;
    }
}

TEST_F(MidiTransport, WindingWhilePlayingGoesOnPlayingFromTheNewPlace) {
    At at;
    at.ms = 200;
    at.action = [this] { plyEntryPlayer(*e_).view = nullptr; };
    ASSERT_EQ(control_.plyStart(*e_), 0);
    control_.waitForPlayer();
    control_.plyStop(*e_);
    out_.clear();
    // Started, wound forward while it plays, released: it plays on.
    std::atomic<bool> wound{false};
    at.ms = 100;
    // The player is held at 100 ms until the wind stops it, so that it cannot
    // run ahead on the test's clock before the wind begins.
    at.action = [&] {
        plyEntryPlayer(*e_).view = nullptr;
        wound = true;
        while (plyEntryState(*e_) != kEntryStopRequested) std::this_thread::yield();
    };
    plyEntryPlayer(*e_).view = &at;
    ASSERT_EQ(control_.plyStart(*e_), 0);
    while (!wound) std::this_thread::yield();
    // On the test's clock the wind does not wait for real time: it is held
    // at 1000 ms until it is asked to stop, so that the last note, at 1500 ms,
    // is still ahead when it is let go however slow this thread is.
    std::atomic<bool> held{false};
    const std::thread::id tester = std::this_thread::get_id();
    host_.onPosition = [&](std::int32_t ms) {
        if (ms < 1000 || std::this_thread::get_id() == tester || held.exchange(true)) return;
        const WorkerThreadRec* wind = plyEntryPlayer(*e_).wind.get();
        while (wind != nullptr && !wind->stopRequested()) std::this_thread::yield();
    };
    ASSERT_TRUE(control_.plyStartPositionThread(*e_, 100));
    EXPECT_EQ(plyEntryState(*e_), kEntryWindingPlaying);
    while (!held) std::this_thread::yield();
    control_.plyStopPositionThread(*e_);
    host_.onPosition = nullptr;
    EXPECT_EQ(plyEntryState(*e_), kEntryPlaying);
    control_.waitForPlayer();
    control_.plyStop(*e_);
    std::vector<int> keys;
    for (const auto& [ms, key] : noteOns()) keys.push_back(key);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), 65) << "the end is played after the wind";
    expectSilence();
}

TEST_F(MidiTransport, AnEntryWithoutMusicDoesNotStart) {
    e_->durationMs = 0;
    EXPECT_EQ(control_.plyStart(*e_), kPlayNoLength);
    EXPECT_EQ(plyEntryState(*e_), kEntryIdle);
}

TEST(MidiTransportThreads, ClosingWhilePlayingStopsThePlayerFirst) {
    platform::testing::TempFolder folder;
    Project project;
    ASSERT_NE(addMidiEntry(project, folder.path() / "duo.mid", duo()), nullptr);
    platform::CaptureMidiOut out;
    CTavtuneLib engine;
    {
        PlaybackControl control(project, engine);
        control.outputForTests = &out;
        ASSERT_EQ(control.plyStart(project.entries.back()), 0);
        while (out.count() < 2) std::this_thread::yield();
    }  // the control goes while the player plays on the machine's clock
    EXPECT_EQ(plyEntryState(project.entries.back()), kEntryStopRequested);
    const auto messages = out.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().kind, platform::CaptureMidiOut::Message::Kind::Reset);
}

// --- a score in our engine --------------------------------------------------------

fs::path sharedScore(const std::string& name) { return fs::path(QVP3_SHARED_TESTDATA_DIR) / "musicxml" / name; }

// A score of several parts from the shared test files, converted into the
// project's folder and opened as its last entry; null when either failed.
ProjectEntry* openPartsScore(EngineProject& f) {
    const fs::path tvrx = f.dir.path() / "parts.tvrx";
    if (convertToTvrx(sharedScore("41a-MultiParts-Partorder.xml"), tvrx) != 0 || f.open(tvrx) != 0) return nullptr;
    return &f.project.entries.back();
}

TEST(ScoreTransport, RunStatesFollowTheEngineAndTheVoicesReachIt) {
    EngineProject f;
    ProjectEntry* const opened = openPartsScore(f);
    ASSERT_NE(opened, nullptr);
    ProjectEntry& e = *opened;
    f.engine.call(178, "MIDI: capture");
    PlaybackControl control(f.project, f.engine);
    control.midiOutputName = "capture";
    f.project.playFeatures = kPlayVolume | kPlayPanorama;
    e.voiceRecord(0, 0)->volume = 33;
    e.voiceRecord(0, 0)->panorama = 20;

    const auto engineState = [&] { return static_cast<int>(f.engine.call(51, TAVTUNE_PLAYER_QUERY)); };
    ASSERT_EQ(control.plyStart(e), 0);
    EXPECT_EQ(plyEntryState(e), kEntryPlaying);
    EXPECT_EQ(engineState(), TAVTUNE_PLAYER_PLAYING);
    tvVoiceRecord record;
    tvVoiceRecordInit(&record, 0, 0);
    ASSERT_EQ(f.engine.call(124, &record, -1), 0);
    EXPECT_EQ(record.volume, 33);
    EXPECT_EQ(static_cast<std::int8_t>(record.panorama), 20 - 64);

    control.plyPause(e);
    EXPECT_EQ(plyEntryState(e), kEntryPaused);
    EXPECT_EQ(engineState(), TAVTUNE_PLAYER_PAUSED);
    ASSERT_EQ(control.plyStart(e), 0);
    EXPECT_EQ(engineState(), TAVTUNE_PLAYER_PLAYING);

    control.plyBeginSeek(e);
    EXPECT_EQ(engineState(), TAVTUNE_PLAYER_PAUSED) << "a seek holds the playing score";
    control.plySeek(e, 1000, true);
    EXPECT_EQ(engineState(), TAVTUNE_PLAYER_PLAYING) << "and lets it go on";

    control.plyStop(e);
    EXPECT_EQ(plyEntryState(e), kEntryIdle);
    EXPECT_EQ(engineState(), TAVTUNE_PLAYER_IDLE);
    control.plyStop(e);
    EXPECT_EQ(plyEntryState(e), kEntryIdle) << "stop while stopped does nothing";
    control.plySeek(e, 1 << 30, true);
    EXPECT_LE(control.plyEntryPosition(e), e.durationMs) << "a seek past the end stays within the score";
}

// A wind that reaches the end of a score finishes there by itself: the main
// window hears code 105, the transport is idle again before the button is
// released, and the release changes nothing.
TEST(ScoreTransport, AWindThatReachesTheEndOfAScoreFinishesAndTellsTheWindow) {
    EngineProject f;
    ProjectEntry* const opened = openPartsScore(f);
    ASSERT_NE(opened, nullptr);
    ProjectEntry& e = *opened;
    platform::RecordingMessageTarget window;
    f.engine.setMainWindow(&window);
    PlaybackControl control(f.project, f.engine);
    control.plySeek(e, std::max(e.durationMs - 1500, 0), true);
    ASSERT_TRUE(control.plyStartPositionThread(e, 1000));
    const auto heardEnd = [&] {
        for (const platform::RecordedMessage& m : window.messages()) {
            if (m.msg == platform::WM_PLAY_POSITION && m.wParam == 105) return true;
        }
        return false;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(heardEnd() && plyEntryState(e) == kEntryIdle) && std::chrono::steady_clock::now() < limit) {
        window.waitForCount(window.count() + 1, std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(heardEnd());
    EXPECT_EQ(plyEntryState(e), kEntryIdle) << "the wind finished without the button's release";
    EXPECT_NEAR(control.plyEntryPosition(e), e.durationMs, 20);
    control.plyStopPositionThread(e);
    EXPECT_EQ(plyEntryState(e), kEntryIdle);
    EXPECT_EQ(plyEntryPlayer(e).wind, nullptr);
    f.engine.setMainWindow(nullptr);
}

// Staves switched off while a score stands open, stopped or paused, are
// silent from the next start or resume on: the engine's render of the open
// score plays what it was last handed.
TEST(ScoreTransport, EveryStartAndResumeHandsTheEngineTheVoiceMasks) {
    EngineProject f;
    ProjectEntry* const opened = openPartsScore(f);
    ASSERT_NE(opened, nullptr);
    ProjectEntry& e = *opened;
    ASSERT_GE(e.voiceCounts.size(), 2u);
    f.engine.call(178, "MIDI: capture");
    PlaybackControl control(f.project, f.engine);
    control.midiOutputName = "capture";
    f.project.playFeatures = kPlayVoiceMasks;
    int renders = 0;
    const auto renderedNotes = [&] {
        const fs::path file = f.dir.path() / ("render" + std::to_string(++renders) + ".mid");
        int stop = 0;
        EXPECT_EQ(f.engine.call(179, file.string().c_str(), &stop), 0);
        return writtenNoteOns(file);
    };
    const auto setSecondStave = [&](std::int32_t state) {
        for (int v = 0; v < e.voiceCounts[1]; ++v) e.states.setVoiceOnOff(1, v, state);
    };

    ASSERT_EQ(control.plyStart(e), 0);
    control.plyStop(e);
    ASSERT_TRUE(f.engine.IsScoreOpen(e.Filename)) << "stopped, the score stays open";
    const int all = renderedNotes();
    ASSERT_GT(all, 0);

    setSecondStave(scorecore::kStateOff);
    ASSERT_EQ(control.plyStart(e), 0);
    control.plyStop(e);
    const int without = renderedNotes();
    EXPECT_LT(without, all) << "a start on the open score takes the stave off";

    ASSERT_EQ(control.plyStart(e), 0);
    control.plyPause(e);
    setSecondStave(scorecore::kStateOn);
    ASSERT_EQ(control.plyStart(e), 0);
    EXPECT_EQ(plyEntryState(e), kEntryPlaying);
    control.plyStop(e);
    EXPECT_EQ(renderedNotes(), all) << "a resume takes the stave on again";
}

// A step change while a score plays gives the engine the entry's kept tempo
// again, through the program's pipeline.
TEST(ScoreTransport, AStepChangeWhileAScorePlaysSendsItsTempoAgain) {
    EngineProject f;
    ProjectEntry* const opened = openPartsScore(f);
    ASSERT_NE(opened, nullptr);
    ProjectEntry& e = *opened;
    f.project.currentEntry = 0;
    f.engine.call(178, "MIDI: capture");
    PlaybackControl control(f.project, f.engine);
    control.midiOutputName = "capture";
    f.pipeline.playback = &control;
    ASSERT_EQ(control.plyStart(e), 0);
    const auto played = [&] {
        double scoreTempo = 0, position = 0, tempo = 0;
        f.engine.call(98, &scoreTempo, &position, &tempo);
        return tempo;
    };
    const double before = played();
    plyEntryPlayer(e).tempo = before / 2;
    prjApplyStepLevel(f.project, 7);
    EXPECT_DOUBLE_EQ(played(), before / 2);
    control.plyStop(e);
}

TEST(ScoreTransport, PreparingForExportOpensTheScoreAgainWithTheSettings) {
    EngineProject f;
    ProjectEntry* const opened = openPartsScore(f);
    ASSERT_NE(opened, nullptr);
    ProjectEntry& e = *opened;
    PlaybackControl control(f.project, f.engine);
    f.project.playFeatures = kPlayChosenSounds | kPlayChannels;
    e.voiceRecord(1, 0)->sound = 71;
    e.instruments[1][0].Channel = 6;
    EXPECT_EQ(control.plyPrepareEntry(e, false), 0) << "already open: nothing to do";
    ASSERT_EQ(control.plyPrepareEntry(e, true), 0);
    tvVoiceRecord record;
    tvVoiceRecordInit(&record, 1, 0);
    ASSERT_EQ(f.engine.call(124, &record, -1), 0);
    EXPECT_EQ(record.sound, 71);
    EXPECT_EQ(record.channel, 6);
}

// Preparing a score makes its recorded tempos the curve's kept ones (what
// a "No" to keeping a later recording goes back to); the recorded list
// itself stays as it is. What the engine then holds (the score's own tempo
// and the kept curve) is not new: the tempo page's delete command, which
// frees every point of the curve, stays off until more points reach it.
TEST(ScoreTransport, PreparingKeepsTheRecordedTemposAsTheCurvesOwnAndNoneNew) {
    EngineProject f;
    ProjectEntry* const opened = openPartsScore(f);
    ASSERT_NE(opened, nullptr);
    ProjectEntry& e = *opened;
    PlaybackControl control(f.project, f.engine);
    f.project.playFeatures = kPlayTempoCurve;
    TempoCurve& curve = e.tempoCurve;
    const std::vector<TempoPoint> recorded = {TempoPoint{.position = 0, .tempo = 90, .kind = 1},
                                              TempoPoint{.position = 960, .tempo = 70, .kind = 1}};
    curve.points[TempoCurve::kRecordedList] = recorded;
    curve.points[TempoCurve::kFileList] = {TempoPoint{.position = 480, .tempo = 200, .kind = 1}};
    ASSERT_EQ(control.plyPrepareEntry(e, true), 0);
    EXPECT_EQ(curve.points[TempoCurve::kRecordedList], recorded);
    EXPECT_EQ(curve.points[TempoCurve::kFileList], recorded);
    ASSERT_GT(f.engine.enginePointCount, 0);
    EXPECT_EQ(f.engine.enginePointCount, f.engine.baselinePointCount);
    // The recorded points (factor 0, as recorded points are kept) are the engine's now: more come later.
    const std::vector<TempoPoint> more = {TempoPoint{.position = 0, .tempo = 1.0, .extra = 60.0},
                                          TempoPoint{.position = 480, .tempo = 1.0, .extra = 75.0},
                                          TempoPoint{.position = 960, .tempo = 1.0, .extra = 90.0}};
    ASSERT_EQ(f.engine.SetTempoCurve(more), 0);
    EXPECT_GT(f.engine.enginePointCount, f.engine.baselinePointCount);
}

}  // namespace
}  // namespace qvp3

namespace qvp3 {
namespace {

// --- the pages' preview threads ----------------------------------------------------------

class PreviewThreads : public ::testing::Test {
protected:
    PreviewThreads() : out_([this] { return clock_.now(); }) {}
    void SetUp() override {
        ASSERT_NE(addMidiEntry(project_, folder_.path() / "duo.mid", duo()), nullptr);
        project_.currentEntry = 0;
        page_.project = &project_;
        page_.midiOut = &out_;
        page_.clock = &clock_;
    }
    std::vector<std::pair<std::int64_t, int>> noteOns() const {
        std::vector<std::pair<std::int64_t, int>> out;
        for (const auto& m : out_.messages()) {
            if ((m.packed & 0xF0) != 0x90 || (m.packed >> 16 & 0x7F) == 0) continue;
            out.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(m.time.time_since_epoch()).count(),
                             static_cast<int>(m.packed >> 16 & 0x7F));
        }
        return out;
    }

    platform::testing::TempFolder folder_;
    platform::testing::FakeClock clock_;
    platform::CaptureMidiOut out_;
    Project project_;
    PreviewPage page_;
};

TEST_F(PreviewThreads, MetronomeClicksItsPatternEvery400MsUntilStopped) {
    scorecore::CMetronom& m = project_.entries.back().metronome;
    m.Use = 0;  // the preview clicks all the same
    m.Frequency = 2;  // the odd beats
    m.inUse = 0;
    WorkerThreadRec record;
    ASSERT_NE(stpStartWorker(&record, plyMetronomePreviewThreadProc, true, platform::ThreadPriority::AboveNormal, 0,
                             &page_),
              nullptr);
    while (noteOns().size() < 7) std::this_thread::yield();
    EXPECT_EQ(m.inUse, 1);
    record.event.set();
    stpStopWorker(&record);
    EXPECT_EQ(m.inUse, 0) << "restored";
    const auto clicks = noteOns();
    // Beats 1, 3, 5 and (with LastBeat) 6 of each bar of six, beat 1 accented.
    const std::vector<std::pair<std::int64_t, int>> bar{{0, 127}, {800, 50}, {1600, 50}, {2000, 50}, {2400, 127},
                                                        {3200, 50}, {4000, 50}};
    for (std::size_t i = 0; i < bar.size(); ++i) EXPECT_EQ(clicks[i], bar[i]) << i;
}

TEST_F(PreviewThreads, TuneUpPlaysOnceAndReturnsTheEntryToIdle) {
    ProjectEntry& e = project_.entries.back();
    project_.playFeatures = kPlayTuneUp;
    e.tuneUp.Type = 2;
    e.tuneUp.Zerlegt = 0;
    e.tuneUp.Duration = 300;
    std::atomic<bool> ended{false};
    page_.onTuneUpEnd = [&] { ended = true; };
    WorkerThreadRec record;
    ASSERT_NE(stpStartWorker(&record, plyTuneUpPlayThreadProc, true, platform::ThreadPriority::AboveNormal, 0, &page_),
              nullptr);
    stpStopWorker(&record);
    EXPECT_TRUE(ended);
    EXPECT_EQ(plyEntryState(e), kEntryIdle);
    EXPECT_EQ(noteOns().size(), 3u) << "the chord";
}

}  // namespace
}  // namespace qvp3

namespace qvp3 {
namespace {

// Fake time, but every wait also lets a millisecond of real time pass, so
// that a minute of music plays for a few real seconds and the test thread
// meets the player while it plays.
class SlowFakeClock : public platform::testing::FakeClock {
public:
    bool waitUntil(platform::Event& event, TimePoint deadline) const override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return FakeClock::waitUntil(event, deadline);
    }
    void sleepUntil(TimePoint deadline) const override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FakeClock::sleepUntil(deadline);
    }
};

// Every transport command from every run state of a MIDI entry: the state
// it leads to, the position, and silence once it is stopped.
TEST(MidiTransportStates, EveryCommandFromEveryState) {
    platform::testing::TempFolder folder;
    std::string quarters;
    for (int i = 0; i < 120; ++i) quarters += ev(0, {0x90, 60 + i % 12, 100}) + ev(480, {0x80, 60 + i % 12, 0});
    enum From { Stopped, Playing, Paused, Winding };
    enum Command { Play, Pause, Stop, Rewind, Seek, WindForward, WindBack };
    const struct {
        From from;
        Command command;
        std::int32_t state;    // right after the command
        std::int32_t settled;  // after a wind button is released (WindForward, WindBack), else the same
        int position;          // -1 anywhere, else at least this many ms
    } cases[] = {
        {Stopped, Play, kEntryPlaying, kEntryPlaying, -1},
        {Stopped, Pause, kEntryIdle, kEntryIdle, 0},
        {Stopped, Stop, kEntryIdle, kEntryIdle, 0},
        {Stopped, Rewind, kEntryIdle, kEntryIdle, 0},
        {Stopped, Seek, kEntryIdle, kEntryIdle, 30000},
        {Stopped, WindForward, kEntryWindingIdle, kEntryIdle, -1},
        {Stopped, WindBack, kEntryWindingIdle, kEntryIdle, 0},
        {Playing, Play, kEntryPlaying, kEntryPlaying, -1},
        {Playing, Pause, kEntryPaused, kEntryPaused, -1},
        {Playing, Stop, kEntryIdle, kEntryIdle, 0},
        {Playing, Rewind, kEntryPlaying, kEntryPlaying, -1},
        {Playing, Seek, kEntryPlaying, kEntryPlaying, 30000},
        {Playing, WindForward, kEntryWindingPlaying, kEntryPlaying, -1},
        {Paused, Play, kEntryPlaying, kEntryPlaying, -1},
        {Paused, Pause, kEntryPaused, kEntryPaused, -1},
        {Paused, Stop, kEntryIdle, kEntryIdle, 0},
        {Paused, Rewind, kEntryPaused, kEntryPaused, 0},
        {Paused, Seek, kEntryPaused, kEntryPaused, 30000},
        {Paused, WindBack, kEntryWindingPaused, kEntryPaused, -1},
        {Winding, Play, kEntryPlaying, kEntryPlaying, -1},
        {Winding, Pause, kEntryWindingIdle, kEntryWindingIdle, -1},
        {Winding, Stop, kEntryIdle, kEntryIdle, 0},
        {Winding, Rewind, kEntryIdle, kEntryIdle, 0},
        {Winding, Seek, kEntryIdle, kEntryIdle, 30000},
    };
    const char* fromNames[] = {"stopped", "playing", "paused", "winding"};
    const char* commandNames[] = {"play", "pause", "stop", "rewind", "seek", "wind forward", "wind back"};
    for (const auto& c : cases) {
        const std::string what = std::string(fromNames[c.from]) + " + " + commandNames[c.command];
        SlowFakeClock clock;
        platform::CaptureMidiOut out;
        Project project;
        ProjectEntry* added = addMidiEntry(project, folder.path() / "minute.mid", smf(0, 480, {quarters + endOfTrack()}));
        ASSERT_NE(added, nullptr);
        ProjectEntry& e = *added;
        CTavtuneLib engine;
        PlaybackControl control(project, engine);
        control.outputForTests = &out;
        control.clockForTests = &clock;
        switch (c.from) {
            case Stopped: break;
            case Playing: ASSERT_EQ(control.plyStart(e), 0) << what; break;
            case Paused:
                ASSERT_EQ(control.plyStart(e), 0) << what;
                control.plyPause(e);
                break;
            case Winding: ASSERT_TRUE(control.plyStartPositionThread(e, 1000)) << what; break;
        }
        switch (c.command) {
            case Play: EXPECT_EQ(control.plyStart(e), 0) << what; break;
            case Pause: control.plyPause(e); break;
            case Stop: control.plyStop(e); break;
            case Rewind: control.plyRewind(e); break;
            case Seek: control.plySeek(e, 30000, true); break;
            case WindForward: ASSERT_TRUE(control.plyStartPositionThread(e, 1000)) << what; break;
            case WindBack: ASSERT_TRUE(control.plyStartPositionThread(e, -1000)) << what; break;
        }
        EXPECT_EQ(plyEntryState(e), c.state) << what;
        if (c.command == WindForward || c.command == WindBack) control.plyStopPositionThread(e);
        EXPECT_EQ(plyEntryState(e), c.settled) << what << ", settled";
        if (c.position >= 0) {
            EXPECT_GE(control.plyEntryPosition(e), c.position) << what;
        }
        if (c.position == 0) {
            EXPECT_LT(control.plyEntryPosition(e), 100) << what;
        }
        if (plyEntryState(e) == kEntryWindingIdle) control.plyStopPositionThread(e);
        control.plyStop(e);
        EXPECT_EQ(plyEntryState(e), kEntryIdle) << what << ": stop always ends";
        std::string left;
        EXPECT_TRUE(allNotesEnded(out.messages(), &left)) << what << ": keys left sounding:" << left;
    }
}

}  // namespace
}  // namespace qvp3

namespace qvp3 {
namespace {

TEST(PlaybackLists, ImagesAndTracksOfEntries) {
    const struct {
        EntryKind kind;
        bool converted;
        int image;
    } cases[] = {{EntryKind::Midi, false, 11},  {EntryKind::BinaryScore, false, 9}, {EntryKind::MusicXml, false, 13},
                 {EntryKind::TvrXml, true, 13}, {EntryKind::TvrXml, false, 33},     {EntryKind::Unset, false, 21}};
    for (const auto& c : cases) {
        ProjectEntry e;
        e.kind = c.kind;
        if (c.converted) e.FilenameOrig = "song.xml";
        EXPECT_EQ(cnvEntryIconIndex(e), c.image) << static_cast<int>(c.kind);
    }
    // Staves of 2 voices, of drum keys 36 and 38, of 1 voice: tracks 1-2, 3-4, 5.
    ProjectEntry e;
    e.kind = EntryKind::Midi;
    e.voiceCounts = {2, 1, 1};
    scorecore::CMidiInstr kick, snare, lead;
    kick.PercNote = 36;
    snare.PercNote = 38;
    e.instruments = {{lead, lead}, {kick, snare}, {lead}};
    EXPECT_EQ(plyVoiceTrack(e, 0, 0), 1);
    EXPECT_EQ(plyVoiceTrack(e, 0, 1), 2);
    EXPECT_EQ(plyVoiceTrack(e, 2, 0), 5);
    EXPECT_EQ(plyVoiceTrack(e, 3, 0), -1) << "no such stave";
}

}  // namespace
}  // namespace qvp3
