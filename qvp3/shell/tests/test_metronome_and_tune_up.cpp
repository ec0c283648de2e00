// The metronome and the tune-up as the program's window sets them, read back
// from the converted MIDI files: what each box promises is what the file
// holds, for a score and for a MIDI file alike.
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "program_fixture.h"
#include "qvp3_pipeline/midi_smf.h"
#include "qvp3_pipeline/wave_file.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::testing::processEventsFor;

// Metronome page.
constexpr int kUsedBox = 14005;
constexpr int kClickKeyList = 14007;
constexpr int kVolumeBar = 14016;
constexpr int kOptionBox = 14018;
// Tune-up page.
constexpr int kTuneUpBox = 15000;
constexpr int kArpeggioBox = 15006;
constexpr int kTuneUpTabs = 15016;
constexpr int kRootList = 1305;
constexpr int kOctaveList = 1307;
// Tempo page.
constexpr int kAbsoluteRadio = 8000;
constexpr int kTempoDisplay = 7000;
// Transposition page.
constexpr int kTransposeUpDown = 3002;

constexpr int kClickKey = 76;  // hi wood block: no voice of the sample plays it

struct FileEvent {
    std::int64_t tick = 0;
    int track = 0;
    smf::SmfEvent event;
    std::vector<std::uint8_t> data;
};

struct MidiFileContents {
    int division = 0;
    std::vector<FileEvent> events;  // by tick

    // Microseconds per quarter of the last tempo at or before tick (500000 without one).
    double quarterSeconds(std::int64_t tick) const {
        double seconds = 0.5;
        for (const FileEvent& e : events) {
            if (e.tick > tick) break;
            if (e.event.isMeta(smf::kMetaTempo) && e.data.size() >= 3) {
                seconds = ((e.data[0] << 16) | (e.data[1] << 8) | e.data[2]) / 1e6;
            }
        }
        return seconds;
    }
    int beatTicks() const {
        for (const FileEvent& e : events) {
            if (e.event.isMeta(smf::kMetaTimeSignature) && e.data.size() >= 2) return division * 4 >> e.data[1];
        }
        return division;
    }
    int beatsPerBar() const {
        for (const FileEvent& e : events) {
            if (e.event.isMeta(smf::kMetaTimeSignature) && !e.data.empty()) return e.data[0];
        }
        return 4;
    }
};

MidiFileContents readMidiFile(const fs::path& path) {
    MidiFileContents out;
    smf::SmfFile file;
    EXPECT_EQ(file.open(path), smf::kOk) << path;
    out.division = file.header().division;
    std::vector<std::uint8_t> body;
    for (int track = 0; file.readTrack(body) == smf::kOk; ++track) {
        smf::SmfTrackCursor cursor(body);
        smf::SmfEvent e;
        std::int64_t tick = 0;
        while (cursor.next(e) == 1) {
            tick += e.delta;
            out.events.push_back({tick, track, e, std::vector<std::uint8_t>(e.data.begin(), e.data.end())});
        }
    }
    std::stable_sort(out.events.begin(), out.events.end(),
                     [](const FileEvent& a, const FileEvent& b) { return a.tick < b.tick; });
    return out;
}

struct Sounded {
    std::int64_t on = 0;
    std::int64_t off = -1;
    int key = 0;
    int channel = 0;
};

// Every note of the file with its end, in the order the notes start.
std::vector<Sounded> notesOf(const MidiFileContents& file) {
    std::vector<Sounded> notes;
    std::map<std::pair<int, int>, std::size_t> open;
    for (const FileEvent& e : file.events) {
        if (!e.event.isChannel()) continue;
        const std::pair<int, int> id{e.event.channel(), e.event.data1};
        if (e.event.isNoteOff()) {
            if (auto it = open.find(id); it != open.end()) {
                notes[it->second].off = e.tick;
                open.erase(it);
            }
        } else if (e.event.isNoteOn()) {
            if (auto it = open.find(id); it != open.end()) notes[it->second].off = e.tick;
            open[id] = notes.size();
            notes.push_back({e.tick, -1, e.event.data1, e.event.channel()});
        }
    }
    return notes;
}

class MetronomeAndTuneUp : public testing::ProgramFixture {
protected:
    void openSample(int language = 6) {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", language);
        ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
        ASSERT_EQ(entryFiles(), (std::vector<std::string>{"canon.xml", "piano.xml", "two_hands.mid"}));
    }
    StepPage& page(int step) { return *stpGetPage(project(), step); }
    template <class Control>
    Control& control(int step, int id) {
        auto* c = stpControl<Control>(page(step), id);
        EXPECT_NE(c, nullptr) << id;
        return *c;
    }
    void onStep(int row, int step) {
        makeCurrent(row);
        window->runCommand(cmd::kFirstStepTab + step);
        processEventsFor(20);
        ASSERT_EQ(project().currentStep, step);
    }
    void setBox(int step, int id, bool on) {
        auto& box = control<QCheckBox>(step, id);
        ASSERT_TRUE(box.isEnabled()) << id;
        if (box.isChecked() != on) box.click();
        ASSERT_EQ(box.isChecked(), on) << id;
    }
    // The metronome of one file as its page sets it: one bar of count-in,
    // clicks on the wood block, the use box as given.
    void setMetronome(int row, bool used) {
        ASSERT_NO_FATAL_FAILURE(onStep(row, kStepMet));
        control<QSpinBox>(kStepMet, kMetCountInUpDown).setValue(1);
        control<QComboBox>(kStepMet, kClickKeyList).setCurrentIndex(kClickKey - 27);
        ASSERT_NO_FATAL_FAILURE(setBox(kStepMet, kUsedBox, used));
    }
    // Runs the MIDI or WAV step from the window, its files written anew;
    // true once it has ended.
    template <class Data>
    bool runStep(int step) {
        window->runCommand(cmd::kFirstStepTab + step);
        if (project().currentStep != step) return false;
        project().midiOverwrite = 1;
        project().waveOverwrite = 1;
        window->runCommand(cmd::kRun);
        return QTest::qWaitFor([this, step] { return !stpData<Data>(page(step))->job.busy(); }, 180000);
    }
    bool runMidiStep() { return runStep<MdcData>(kStepMdc); }
    bool runWaveStep() { return runStep<WvcData>(kStepWvc); }
    MidiFileContents converted(int row) { return readMidiFile(project().entries[static_cast<std::size_t>(row)].convertedMidiPath); }
};

std::vector<Sounded> clicksOf(const MidiFileContents& file) {
    std::vector<Sounded> clicks;
    for (const Sounded& n : notesOf(file)) {
        if (n.channel == 9 && n.key == kClickKey) clicks.push_back(n);
    }
    return clicks;
}

// "Play the metronome with the music" alone makes the file click through the
// music, for a score and for a MIDI file; every click, the count-in's last
// one too, lasts a beat at most.
TEST_F(MetronomeAndTuneUp, TheUseBoxAloneClicksThroughTheMusicAndEveryClickIsShort) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    for (int row : {0, 2}) ASSERT_NO_FATAL_FAILURE(setMetronome(row, true));
    ASSERT_NO_FATAL_FAILURE(setBox(kStepMet, kOptionBox, false));
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*window, "program_met_en").empty());
    ASSERT_TRUE(runMidiStep());
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
    for (int row : {0, 2}) {
        SCOPED_TRACE(entryFiles()[static_cast<std::size_t>(row)]);
        const MidiFileContents file = converted(row);
        const std::int64_t beat = file.beatTicks();
        const std::int64_t countIn = beat * file.beatsPerBar();
        const std::vector<Sounded> clicks = clicksOf(file);
        ASSERT_FALSE(clicks.empty());
        const auto inMusic = std::count_if(clicks.begin(), clicks.end(), [&](const Sounded& c) { return c.on >= countIn; });
        EXPECT_GE(inMusic, 4) << "clicks with the music, not only the count-in";
        for (const Sounded& c : clicks) {
            EXPECT_GT(c.off, c.on) << "click at " << c.on;
            EXPECT_LE(c.off - c.on, beat) << "click at " << c.on << " held to " << c.off;
        }
    }
}

// Without the use box the file has the count-in alone, and its last click
// ends with its beat instead of sounding on to the end of the piece.
TEST_F(MetronomeAndTuneUp, WithoutTheUseBoxOnlyTheCountInClicks) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_NO_FATAL_FAILURE(setMetronome(2, false));
    ASSERT_NO_FATAL_FAILURE(setBox(kStepMet, kOptionBox, true));
    ASSERT_TRUE(runMidiStep());
    const MidiFileContents file = converted(2);
    const std::int64_t beat = file.beatTicks();
    const std::vector<Sounded> clicks = clicksOf(file);
    ASSERT_EQ(static_cast<int>(clicks.size()), file.beatsPerBar()) << "one bar of count-in";
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        EXPECT_EQ(clicks[i].on, static_cast<std::int64_t>(i) * beat);
        EXPECT_EQ(clicks[i].off, clicks[i].on + beat) << "click " << i;
    }
}

// The loudest sample of the left channel between two times, in seconds.
int peakBetween(const std::vector<std::int16_t>& stereo, double from, double to) {
    int peak = 0;
    const auto first = static_cast<std::size_t>(std::max(0.0, from) * 44100);
    const auto last = std::min(stereo.size() / 2, static_cast<std::size_t>(to * 44100));
    for (std::size_t n = first; n < last; ++n) peak = std::max(peak, std::abs(static_cast<int>(stereo[2 * n])));
    return peak;
}

// The metronome's volume sets the clicks' loudness and nothing else: at 30
// both the accented first beat and the others click softer, the accent still
// the louder, and the metronome sets no level of the drum channel, which the
// file's drums share; for a score and a MIDI file alike, in the written file
// and in its render.
TEST_F(MetronomeAndTuneUp, TheVolumeMakesTheClicksSofterKeepingTheAccentAndLeavesTheDrumChannelAlone) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    for (int row : {0, 2}) {
        ASSERT_NO_FATAL_FAILURE(setMetronome(row, false));
        control<QSlider>(kStepMet, kVolumeBar).setValue(30);
        ASSERT_EQ(project().entries[static_cast<std::size_t>(row)].metronome.Volume, 30);
    }
    ASSERT_NO_FATAL_FAILURE(setBox(kStepMet, kOptionBox, true));
    ASSERT_TRUE(runMidiStep());
    ASSERT_TRUE(runWaveStep());
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
    for (int row : {0, 2}) {
        SCOPED_TRACE(entryFiles()[static_cast<std::size_t>(row)]);
        const MidiFileContents file = converted(row);
        std::vector<std::pair<std::int64_t, int>> clicks;  // tick, velocity
        int clickTrack = -1;
        for (const FileEvent& e : file.events) {
            if (e.event.isNoteOn() && e.event.channel() == 9 && e.event.data1 == kClickKey) {
                clicks.emplace_back(e.tick, e.event.data2);
                clickTrack = e.track;
            }
        }
        ASSERT_EQ(static_cast<int>(clicks.size()), file.beatsPerBar()) << "one bar of count-in";
        EXPECT_EQ(clicks[0].second, 30) << "the accent at the volume";
        for (std::size_t i = 1; i < clicks.size(); ++i) EXPECT_EQ(clicks[i].second, 50 * 30 / 127) << "click " << i;
        for (const FileEvent& e : file.events) {
            if (e.track == clickTrack && e.event.isChannel() && e.event.command() == 0xB0) {
                ADD_FAILURE() << "controller " << int{e.event.data1} << " = " << int{e.event.data2} << " on channel "
                              << e.event.channel() + 1 << " at " << e.tick;
            }
        }

        CWaveFile wave;
        WaveFormatEx format;
        const fs::path rendered = project().entries[static_cast<std::size_t>(row)].convertedWavePath;
        ASSERT_EQ(wave.Open(rendered, &format, CWaveFile::kModeRead), S_OK) << rendered;
        std::vector<std::int16_t> pcm(wave.DataSize() / 2);
        std::uint32_t read = 0;
        wave.Read(pcm.data(), static_cast<std::uint32_t>(pcm.size() * 2), &read);
        const double tick = file.quarterSeconds(0) / file.division;
        const double first = static_cast<double>(clicks[0].first) * tick;
        const double second = static_cast<double>(clicks[1].first) * tick;
        const double third = static_cast<double>(clicks[2].first) * tick;
        const int accent = peakBetween(pcm, first, second);
        const int plain = peakBetween(pcm, second, third);
        EXPECT_GT(plain, 0) << "the second click sounds";
        EXPECT_GT(accent, plain) << "the accent sounds louder";
    }
}

// A chord tune-up follows the music's transposition in a score as in a MIDI
// file, and lasts the seconds set on the page at the tempo it plays at, also
// when the user's tempo is not the file's.
TEST_F(MetronomeAndTuneUp, TheTuneUpChordIsTransposedAndLastsItsSecondsInEveryKindOfFile) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    for (int row : {0, 2}) {
        ASSERT_NO_FATAL_FAILURE(onStep(row, kStepTrp));
        control<QSpinBox>(kStepTrp, kTransposeUpDown).setValue(2);
        // A tempo of the user's own, not the file's.
        ASSERT_NO_FATAL_FAILURE(onStep(row, kStepTmp));
        control<QRadioButton>(kStepTmp, kAbsoluteRadio).click();
        auto& display = control<QSpinBox>(kStepTmp, kTempoDisplay);
        display.selectAll();
        QTest::keyClicks(&display, "96");
        QTest::keyClick(&display, Qt::Key_Return);
        ASSERT_EQ(project().entries[static_cast<std::size_t>(row)].TempoAbsolute, 96);
        ASSERT_NO_FATAL_FAILURE(onStep(row, kStepEin));
        ASSERT_NO_FATAL_FAILURE(setBox(kStepEin, kTuneUpBox, true));
        control<QTabWidget>(kStepEin, kTuneUpTabs).setCurrentIndex(1);
        control<QComboBox>(kStepEin, kRootList).setCurrentIndex(0);
        control<QComboBox>(kStepEin, kOctaveList).setCurrentIndex(5);
        ASSERT_NO_FATAL_FAILURE(setBox(kStepEin, kArpeggioBox, false));
        control<QSpinBox>(kStepEin, kEinDurationUpDown).setValue(10);
        const scorecore::CEinstimmung& t = project().entries[static_cast<std::size_t>(row)].tuneUp;
        ASSERT_EQ(t.Type, 2);
        ASSERT_EQ(t.Duration, 1000);
        ASSERT_EQ(t.ChordOctave, 5);
        ASSERT_EQ(t.Zerlegt, 0);
    }
    EXPECT_EQ(control<QComboBox>(kStepEin, kOctaveList).itemText(5).toStdString(), "Octave 4 (middle C)");
    EXPECT_EQ(control<QComboBox>(kStepEin, kOctaveList).itemText(0).toStdString(), "Octave -1");
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*window, "program_ein_chord_en").empty());
    ASSERT_TRUE(runMidiStep());
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
    for (int row : {0, 2}) {
        SCOPED_TRACE(entryFiles()[static_cast<std::size_t>(row)]);
        const MidiFileContents file = converted(row);
        std::vector<Sounded> chord;
        for (const Sounded& n : notesOf(file)) {
            if (n.channel != 9 && (chord.empty() || n.on == chord.front().on)) chord.push_back(n);
        }
        std::vector<int> keys;
        for (const Sounded& n : chord) keys.push_back(n.key);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (std::vector<int>{62, 66, 69})) << "C major on middle C, a whole tone up";
        for (const Sounded& n : chord) {
            const double seconds = static_cast<double>(n.off - n.on) * file.quarterSeconds(n.on) / file.division;
            EXPECT_NEAR(seconds, 1.0, 0.01) << n.key << " from " << n.on << " to " << n.off;
        }
    }
}

// The two pages in German, as a German musician counts octaves.
TEST_F(MetronomeAndTuneUp, GermanPages) {
    ASSERT_NO_FATAL_FAILURE(openSample(1));
    // A score's description in the file list, labelled in German.
    const std::string info = list().data(list().index(0, 0), Qt::ToolTipRole).toString().toStdString();
    for (const char* label : {"Datum: ", "Autor: ", "Stichwörter: ", "Kommentar: "}) {
        EXPECT_NE(info.find(label), std::string::npos) << label << " in " << info;
    }
    ASSERT_NO_FATAL_FAILURE(setMetronome(2, true));
    // The click's instruments by their German names.
    const QComboBox& clicks = control<QComboBox>(kStepMet, kClickKeyList);
    EXPECT_EQ(clicks.itemText(38 - 27).toStdString(), "38: Akustische Snare");
    EXPECT_EQ(clicks.itemText(81 - 27).toStdString(), "81: Triangel offen");
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*window, "program_met_de").empty());
    ASSERT_NO_FATAL_FAILURE(onStep(2, kStepEin));
    ASSERT_NO_FATAL_FAILURE(setBox(kStepEin, kTuneUpBox, true));
    control<QTabWidget>(kStepEin, kTuneUpTabs).setCurrentIndex(1);
    control<QComboBox>(kStepEin, kOctaveList).setCurrentIndex(5);
    EXPECT_EQ(control<QComboBox>(kStepEin, kOctaveList).currentText().toStdString(), "Oktave 4 (mittleres C)");
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*window, "program_ein_chord_de").empty());
}

}  // namespace
}  // namespace qvp3
