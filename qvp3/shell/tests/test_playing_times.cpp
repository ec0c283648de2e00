// Playing times in the program's window, with the program's own pipeline and
// score engine: a shown page and the end of a step's run work the times out
// from the files the step stands on (the sources, the converted MIDI files,
// the converted WAV files) and warn when they do not fit the disc; until the
// converted files count the file list's times add up to the total, then it
// shows one time per file, also after a restart.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../pipeline/tests/engine_test_support.h"
#include "../../pipeline/tests/smf_bytes.h"
#include "platform_testing/file_bytes.h"
#include "program_fixture.h"
#include "qvp3_ui/ui_utils.h"
#include "qvp3_pipeline/midi_step.h"
#include "qvp3_pipeline/wave_file.h"
#include "qvp3_dialogs/small_dialogs.h"
#include "qvp3_project/project_file.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/file_list_edit.h"
#include "qvp3_shell/list_area.h"
#include "qvp3_shell/shell_utils.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/qt_message_target.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// One whole note in 4/4 at 120 beats per minute: two seconds.
constexpr const char* kWholeNote = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD MusicXML 3.1 Partwise//EN" "http://www.musicxml.org/dtds/partwise.dtd">
<score-partwise version="3.1">
  <part-list><score-part id="P1"><part-name>Piano</part-name></score-part></part-list>
  <part id="P1">
    <measure number="1">
      <attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time>
        <clef><sign>G</sign><line>2</line></clef></attributes>
      <direction><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>120</per-minute></metronome>
        </direction-type><sound tempo="120"/></direction>
      <note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration><type>whole</type></note>
    </measure>
  </part>
</score-partwise>
)";

// A score of the given measures of four quarters at 120 beats per minute
// (two seconds each), which takes the engine measurable work to read and play through.
std::string longScore(int measures) {
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD MusicXML 3.1 Partwise//EN" "http://www.musicxml.org/dtds/partwise.dtd">
<score-partwise version="3.1">
  <part-list><score-part id="P1"><part-name>Piano</part-name></score-part></part-list>
  <part id="P1">
)";
    const char* steps[] = {"C", "D", "E", "F", "G", "A", "B"};
    for (int m = 1; m <= measures; ++m) {
        xml += "    <measure number=\"" + std::to_string(m) + "\">\n";
        if (m == 1) {
            xml += R"(      <attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time>
        <clef><sign>G</sign><line>2</line></clef></attributes>
      <direction><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>120</per-minute></metronome>
        </direction-type><sound tempo="120"/></direction>
)";
        }
        for (int q = 0; q < 4; ++q) {
            xml += std::string("      <note><pitch><step>") + steps[(m + q) % 7] +
                   "</step><octave>4</octave></pitch><duration>1</duration><type>quarter</type></note>\n";
        }
        xml += "    </measure>\n";
    }
    xml += "  </part>\n</score-partwise>\n";
    return xml;
}

// A MIDI file of one note of the given quarters at 120 beats per minute (half a second each).
std::string midiOfQuarters(int quarters) {
    return smf(1, 480, {tempo(0, 500000) + endOfTrack(),
                        name("Piano") + ev(0, {0x90, 60, 100}) +
                            ev(static_cast<std::uint32_t>(480 * quarters), {0x80, 60, 64}) + endOfTrack()});
}

// A WAV file of silence, 44.1 kHz 16-bit stereo.
void writeWave(const fs::path& file, std::uint32_t ms) {
    CWaveFile wave;
    WaveFormatEx format = WaveFormatEx::pcm(44100, 2, 16);
    ASSERT_EQ(wave.Open(file, &format, CWaveFile::kModeWrite), S_OK);
    ASSERT_TRUE(wave.AppendSilence(ms));
    ASSERT_EQ(wave.Close(), S_OK);
}

class PlayingTimes : public ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        keepEngineRuntimeLoaded();
    }

    // The project "Times": a two-second score and a two-second MIDI file,
    // each with a converted MIDI file of three seconds and a converted WAV
    // file of two and a half; a disc of cdSeconds. Opened in the window.
    void openProject(int cdSeconds) {
        start(0);
        window->show();
        const fs::path folder = app().projectsRoot / "Times";
        fs::path projectFile;
        ASSERT_NO_FATAL_FAILURE(writeProject("Times", cdSeconds, {"whole.xml", "song.mid"}, {}, projectFile));

        ASSERT_TRUE(window->listHost().openProject(projectFile, true, -2, true));
        ASSERT_EQ(project().fileNum(), 2);
        for (int i = 0; i < 2; ++i) {
            ProjectEntry& e = project().entries[static_cast<std::size_t>(i)];
            e.convertedMidiPath = folder / ("converted" + std::to_string(i) + ".mid");
            e.convertedWavePath = folder / ("converted" + std::to_string(i) + ".wav");
            platform::testing::writeBytes(e.convertedMidiPath, midiOfQuarters(6));
            ASSERT_NO_FATAL_FAILURE(writeWave(e.convertedWavePath, 2500));
            e.convertedMidiMs = 0;
            e.convertedWaveMs = 0;
        }
        project().convertedMidiCount = 2;
        project().convertedWaveCount = 2;
    }

    // The project of the given title in its folder: a two-second score
    // ("whole.xml") and a two-second MIDI file ("song.mid") in the order
    // given, made with the program's pipeline (change: what is changed before
    // it is written); a disc of cdSeconds.
    void writeProject(const std::string& title, int cdSeconds, const std::vector<const char*>& files,
                      const std::function<void(Project&)>& change, fs::path& projectFile) {
        const fs::path folder = app().projectsRoot / title;
        fs::create_directories(folder);
        {
            std::ofstream(folder / "whole.xml") << kWholeNote;
        }
        platform::testing::writeBytes(folder / "song.mid", midiOfQuarters(4));
        Project p{Neighbours{app().pipeline.get()}};
        p.data.ProjectFolder = folder;
        p.data.ProjectTitle = title;
        p.data.CDSpace = cdSeconds;
        for (const char* file : files) {
            ProjectEntry entry;
            entry.Filename = folder / file;
            app().pipeline->cnvEntryInit(entry, p);
            ASSERT_EQ(app().pipeline->openEntry(entry, p, false, false), 0) << file;
        }
        if (change) change(p);
        projectFile = folder / (title + ".c-1");
        ASSERT_TRUE(prjWriteFile(p, &projectFile));
        for (ProjectEntry& e : p.entries) app().pipeline->cnvEntryFreeModel(e);
        app().tavtune->CloseScore();
    }

    // Saves the project and ends the program; a new one starts with its
    // window shown. The project's file.
    fs::path saveAndRestart() {
        window->runCommand(cmd::kSave);
        const fs::path file = project().filePath;
        appShutDown(std::move(window));
        // The program's end lets go of its window extensions; the new program is wired as at its start.
        appAddWindowExtension(appWireMainWindow);
        start(0);
        window->show();
        return file;
    }

    // Goes to a step from the window and waits until its page has worked out
    // the times (the warning of files that do not fit).
    bool goTo(int step) {
        // The sequence's own checks (work left on earlier steps) are not what is tested here.
        for (auto& page : project().stepPages) {
            if (page) page->pending = false;
        }
        for (ProjectEntry& e : project().entries) e.pending.fill(0);
        boxes.clear();
        window->runCommand(cmd::kFirstStepTab + step);
        if (project().currentStep != step) {
            for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
            return false;
        }
        // The page stays pending once the measuring found that they do not fit.
        return QTest::qWaitFor([this, step] { return stpGetPage(project(), step)->pending; }, 60000);
    }
    // No WAV file rendered yet and nothing pending: the WAV step runs afresh.
    void forgetWaveFiles() {
        project().convertedWaveCount = 0;
        for (ProjectEntry& e : project().entries) {
            fs::remove(e.convertedWavePath);
            e.convertedWavePath.clear();
            e.convertedWaveMs = 0;
            e.pending.fill(0);
        }
        for (auto& page : project().stepPages) {
            if (page) page->pending = false;
        }
    }
    bool warned() const {
        return std::any_of(boxes.begin(), boxes.end(),
                           [](const qvp3ui::BoxRequest& b) { return b.stringId == kStrFilesExceedDisc; });
    }
    std::vector<std::string> shownTimes() {
        std::vector<std::string> times;
        for (int row = 0; row < list().rowCount(); ++row) {
            times.push_back(list().index(row, 1).data().toString().toStdString());
        }
        return times;
    }
    void toTempoStep() {
        for (auto& page : project().stepPages) {
            if (page) page->pending = false;
        }
        for (ProjectEntry& e : project().entries) e.pending.fill(0);
        window->runCommand(cmd::kFirstStepTab + kStepTmp);
        ASSERT_EQ(project().currentStep, kStepTmp);
    }
    std::string discText() { return qvp3ui::findControl<QLabel>(*window, kIdDiscText)->text().toStdString(); }
    // The seconds of the "m:ss" at the end of a text.
    static int secondsOfText(const std::string& text) {
        const std::size_t colon = text.rfind(':');
        const std::size_t space = text.rfind(' ', colon);
        const std::string minutes = text.substr(space == std::string::npos ? 0 : space + 1, colon - (space == std::string::npos ? 0 : space + 1));
        return std::stoi(minutes) * 60 + std::stoi(text.substr(colon + 1, 2));
    }
    static int secondsOf(const std::vector<std::string>& times) {
        int seconds = 0;
        for (const std::string& t : times) seconds += secondsOfText(t);
        return seconds;
    }
    int discSeconds() { return secondsOfText(discText()); }
    // A MIDI file and a score, each with a count-in and a tune-up, through
    // the MIDI and WAV steps and a restart (shot: the window reopened on the WAV step).
    void bothKindsAcrossARestart(const std::string& shot);
    // The project "Intro" of a two-second MIDI file and a two-second score,
    // each with one bar of count-in, a held tune-up chord of one second and a
    // pause of two; a disc of one second. Opened in the window on its first step.
    void openCountInProject(fs::path& projectFile);
    // Goes to the MIDI or the WAV step and runs it to its end, the times worked out.
    void runStep(int step);
    // Whether the step's page has worked the times out (a page whose show
    // measures nothing has at once).
    bool measuredOn(int step);
};

struct StepCase {
    int step;
    std::int32_t totalMs;       // what the step's files add up to
    std::int32_t tolerance;
    const char* disc;           // the total under the list
};

// Source, converted MIDI and converted WAV times are each measured from their
// files and the total adds them up; the list shows what the total adds while
// it counts the sources, then each source's own time, from the export step on
// with its pause, which the WAV files hold.
TEST_F(PlayingTimes, EachStepMeasuresItsFilesForTheTotal) {
    ASSERT_NO_FATAL_FAILURE(openProject(1));
    const StepCase cases[] = {
        {2, 4000, 100, "Playing time: 0:04"},
        {14, 6000, 0, "Playing time: 0:06"},
        {16, 2 * 2501, 1, "Playing time: 0:05"},
    };
    std::vector<int> listed;
    for (const StepCase& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step));
        ASSERT_TRUE(goTo(c.step)) << "the page did not find that the files do not fit; step " << project().currentStep;
        EXPECT_NEAR(project().totalMs, c.totalMs, c.tolerance);
        EXPECT_TRUE(stpGetPage(project(), c.step)->pending);
        // The WAV files hold the pause after each file (two seconds), and so do their rows.
        std::vector<int> seconds;
        for (const std::string& t : shownTimes()) seconds.push_back(secondsOfText(t) - (c.step >= kStepBrn ? 2 : 0));
        if (c.step >= kStepPwc) {
            if (listed.empty()) listed = seconds;
            EXPECT_EQ(seconds, listed) << "one time per source once the converted files count";
        }
        EXPECT_EQ(discText(), c.disc);
        // The computation itself, as the tempo page's check runs it.
        EXPECT_FALSE(prjComputePlayTimes(project()));
        project().data.CDSpace = 60;
        EXPECT_TRUE(prjComputePlayTimes(project()));
        project().data.CDSpace = 1;
    }
    EXPECT_EQ(project().entries[0].convertedMidiMs, 3000);
    EXPECT_EQ(project().entries[1].convertedWaveMs, 2501);
}

// A project longer than its disc says so once, not at every step it is
// shown on: from the opening through five steps one warning; again only
// after the files fitted in between.
TEST_F(PlayingTimes, AProjectLongerThanItsDiscSaysSoOnce) {
    ASSERT_NO_FATAL_FAILURE(openProject(1));
    const auto warnings = [this] {
        return std::count_if(boxes.begin(), boxes.end(),
                             [](const qvp3ui::BoxRequest& b) { return b.stringId == kStrFilesExceedDisc; });
    };
    // Goes to a step and waits until its page has worked the times out.
    const auto measureAt = [this](int step) {
        for (auto& page : project().stepPages) {
            if (page) page->pending = false;
        }
        for (ProjectEntry& e : project().entries) e.pending.fill(0);
        project().totalMs = 0;
        window->runCommand(cmd::kFirstStepTab + step);
        ASSERT_EQ(project().currentStep, step);
        ASSERT_TRUE(QTest::qWaitFor([this] { return project().totalMs > 0 && project().timesPendingFrom == -1; },
                                    60000));
    };
    for (const int step : {1, 2, kStepTmp, 3, 5}) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_NO_FATAL_FAILURE(measureAt(step));
        EXPECT_TRUE(stpGetPage(project(), step)->pending) << "the step still waits for the files to fit";
    }
    EXPECT_EQ(warnings(), 1);
    project().data.CDSpace = 60;
    ASSERT_NO_FATAL_FAILURE(measureAt(2));
    EXPECT_FALSE(stpGetPage(project(), 2)->pending);
    project().data.CDSpace = 1;
    ASSERT_NO_FATAL_FAILURE(measureAt(kStepTmp));
    ASSERT_NO_FATAL_FAILURE(measureAt(1));
    EXPECT_EQ(warnings(), 2);
}

// The score is measured at the tempo it plays at now.
TEST_F(PlayingTimes, AScoreIsMeasuredAtItsCurrentTempo) {
    ASSERT_NO_FATAL_FAILURE(openProject(1));
    ASSERT_TRUE(goTo(kStepTmp));
    ProjectEntry& score = project().entries[0];
    ASSERT_NEAR(score.durationMs, 2000, 50);
    score.TempoIsRelative = 0;
    score.TempoAbsolute = 60;
    EXPECT_FALSE(prjComputePlayTimes(project()));
    EXPECT_NEAR(score.durationMs, 4000, 100);
    EXPECT_NEAR(project().totalMs, 6000, 150);
}

// A run of the MIDI step ends with the times worked out again, and a project
// that does not fit is reported.
TEST_F(PlayingTimes, TheEndOfARunWorksOutTheTimesAgain) {
    ASSERT_NO_FATAL_FAILURE(openProject(3));
    project().convertedMidiCount = 0;
    for (ProjectEntry& e : project().entries) {
        fs::remove(e.convertedMidiPath);
        e.convertedMidiPath.clear();
    }
    window->runCommand(cmd::kFirstStepTab + kStepMdc);
    ASSERT_EQ(project().currentStep, kStepMdc);
    project().totalMs = 0;
    // A disc of another size: what the page's show may have said of the first is said again.
    project().data.CDSpace = 2;
    boxes.clear();
    window->runCommand(cmd::kRun);
    ASSERT_TRUE(QTest::qWaitFor([this] { return warned(); }, 120000)) << "the run's end worked nothing out";
    ASSERT_TRUE(QTest::qWaitFor([this] { return !stpData<MdcData>(*stpGetPage(project(), kStepMdc))->job.busy(); },
                                60000));
    EXPECT_EQ(project().convertedMidiCount, 2);
    EXPECT_TRUE(stpGetPage(project(), kStepMdc)->pending);
    EXPECT_GT(project().totalMs, 4000) << project().entries[0].durationMs << " " << project().entries[1].durationMs;
}

// The score is set to half its tempo, which plays from the tempo step on.
// Until the converted files count, the list shows each file as the step
// plays it, and its times add up to the total under it: the score's own
// tempo before the tempo step, half of it from there on. From the step after
// the MIDI step on it shows the one time of each source with every step's
// settings. A new program that opens the project again shows the same. The
// status line that named the file being measured is empty afterwards.
TEST_F(PlayingTimes, TheRowsAddUpToTheTotalUntilTheConvertedFilesCount) {
    ASSERT_NO_FATAL_FAILURE(openProject(1));
    ProjectEntry& score = project().entries[0];
    score.TempoIsRelative = 0;
    score.TempoAbsolute = 60;
    project().saved = 0;  // a change, as the tempo page marks its own
    std::map<int, std::vector<std::string>> shown;
    for (int step : {1, kStepTmp, kStepEin, kStepPwc, kStepBrn}) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_TRUE(goTo(step)) << "the page did not find that the files do not fit; step " << project().currentStep;
        shown[step] = shownTimes();
        if (step < kStepPwc) {
            // Each row truncated to its seconds, as the total is: at most a second apart per further file.
            const int total = discSeconds();
            const int added = secondsOf(shown[step]);
            EXPECT_LE(added, total);
            EXPECT_GE(added, total - (project().fileNum() - 1)) << ::testing::PrintToString(shown[step]) << " " << discText();
        }
        EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), "");
    }
    EXPECT_EQ(shown[1][1], shown[kStepTmp][1]) << "the MIDI file plays as it is";
    EXPECT_LT(secondsOf({shown[1][0]}) + 1, secondsOf({shown[kStepTmp][0]})) << "the score at half its tempo";
    // Played at half its tempo (and with what else the later steps add), the score takes four seconds or more.
    EXPECT_GE(project().entries[0].durationMs, 3900);
    EXPECT_GE(project().entries[0].durationMs, project().entries[1].durationMs + 1900);

    const fs::path file = saveAndRestart();
    ASSERT_TRUE(window->listHost().openProject(file, true, 2, true));
    ASSERT_EQ(project().entries[0].TempoAbsolute, 60);
    project().data.CDSpace = 1;
    ASSERT_TRUE(goTo(kStepTmp));
    EXPECT_EQ(shownTimes(), shown[kStepTmp]) << "not the score's own time, which the program opened it with";
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), "");
}

// The length of a written Standard MIDI File, read back byte by byte: the
// tick of its last note event through the tempos it holds (120 beats per
// minute before the first).
double writtenMidiMs(const fs::path& file) {
    const std::string b = platform::testing::readBytes(file);
    auto be = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
        return v;
    };
    if (b.size() < 14 || b.compare(0, 4, "MThd") != 0) return -1.0;
    const std::uint32_t division = be(12, 2);
    std::map<std::uint64_t, std::uint32_t> tempos{{0, 500000}};
    std::uint64_t lastNote = 0;
    for (std::size_t at = 14; at + 8 <= b.size();) {
        const std::size_t end = at + 8 + be(at + 4, 4);
        std::uint64_t tick = 0;
        std::uint8_t status = 0;
        for (std::size_t i = at + 8; i < end && end <= b.size();) {
            auto vlq = [&] {
                std::uint32_t v = 0;
                while (i < end) {
                    const auto c = static_cast<std::uint8_t>(b[i++]);
                    v = v << 7 | (c & 0x7F);
                    if ((c & 0x80) == 0) break;
                }
                return v;
            };
            tick += vlq();
            auto c = static_cast<std::uint8_t>(b[i]);
            if (c == 0xFF) {
                const auto type = static_cast<std::uint8_t>(b[i + 1]);
                i += 2;
                const std::uint32_t len = vlq();
                if (type == 0x51) tempos[tick] = be(i, 3);
                i += len;
            } else if (c == 0xF0 || c == 0xF7) {
                ++i;
                i += vlq();
            } else {
                if (c & 0x80) {
                    status = c;
                    ++i;
                }
                const int data = (status & 0xE0) == 0xC0 ? 1 : 2;
                if ((status & 0xE0) == 0x80) lastNote = std::max(lastNote, tick);
                i += static_cast<std::size_t>(data);
            }
        }
        at = end;
    }
    double ms = 0.0;
    std::uint64_t from = 0;
    std::uint32_t uspq = 500000;
    for (const auto& [tick, value] : tempos) {
        if (tick >= lastNote) break;
        ms += static_cast<double>(tick - from) * uspq / 1000.0 / division;
        from = tick;
        uspq = value;
    }
    return ms + static_cast<double>(lastNote - from) * uspq / 1000.0 / division;
}

// The length of a written WAV file (44.1 kHz, 16-bit stereo), from its data chunk.
double writtenWaveMs(const fs::path& file) {
    const std::string b = platform::testing::readBytes(file);
    const std::size_t data = b.find("data", 12);
    if (data == std::string::npos || data + 8 > b.size()) return -1.0;
    std::uint32_t bytes = 0;
    for (int i = 3; i >= 0; --i) bytes = bytes << 8 | static_cast<std::uint8_t>(b[data + 4 + static_cast<std::size_t>(i)]);
    return bytes * 1000.0 / (44100.0 * 4);
}

// What the program shows for its files on one step: each row's time and the total.
struct ShownTimes {
    std::vector<std::string> rows;
    std::int32_t totalMs = 0;
    std::string disc;
    bool operator==(const ShownTimes& o) const { return rows == o.rows && totalMs == o.totalMs && disc == o.disc; }
};
void PrintTo(const ShownTimes& t, std::ostream* os) {
    *os << ::testing::PrintToString(t.rows) << " total " << t.totalMs << " (" << t.disc << ")";
}

// A MIDI file and a score of two seconds each, both with one bar of count-in
// (two seconds) and a held tune-up chord of one second, go through the MIDI
// and the WAV step. Every step shows each file as it plays it, the count-in
// and the tune-up counted for both kinds alike where they sound; the total
// counts the written MIDI files on the Sound and the WAV step (there with
// the pauses) and the WAV files from the CD/MP3 step on, each exactly as long
// as read back; a restart of the program shows the same on every step.
void PlayingTimes::openCountInProject(fs::path& projectFile) {
    start(0);
    window->show();
    ASSERT_NO_FATAL_FAILURE(writeProject("Intro", 1, {"song.mid", "whole.xml"},
                                         [](Project& p) {
                                             for (ProjectEntry& e : p.entries) {
                                                 e.metronome.CountIn = 1;
                                                 e.metronome.Use = 0;
                                                 e.tuneUp.Type = 2;
                                                 e.tuneUp.Zerlegt = 0;
                                                 e.tuneUp.Duration = 1000;
                                                 e.Pause = 2;
                                             }
                                         },
                                         projectFile));
    ASSERT_TRUE(window->listHost().openProject(projectFile, true, -1, true));
    ASSERT_EQ(project().fileNum(), 2);
}

void PlayingTimes::runStep(int step) {
    for (ProjectEntry& e : project().entries) e.pending.fill(0);
    window->runCommand(cmd::kFirstStepTab + step);
    ASSERT_EQ(project().currentStep, step);
    // What the page's show works out first, then the run, whose end works
    // the times out again (the disc's warning is told only once a project).
    ASSERT_TRUE(QTest::qWaitFor([this, step] { return measuredOn(step); }, 60000));
    StepPage& page = *stpGetPage(project(), step);
    const auto busy = [&] {
        return step == kStepMdc ? stpData<MdcData>(page)->job.busy() : stpData<WvcData>(page)->job.busy();
    };
    boxes.clear();
    project().totalMs = 0;
    window->runCommand(cmd::kRun);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !busy() && project().totalMs > 0 && project().timesPendingFrom == -1; }, 180000))
        << "step " << step << " never ended";
}

bool PlayingTimes::measuredOn(int step) {
    auto* block = stpData<StepDataBlock>(*stpGetPage(project(), step));
    return (block == nullptr || !block->worker) && project().timesPendingFrom == -1;
}

void PlayingTimes::bothKindsAcrossARestart(const std::string& shot) {
    fs::path projectFile;
    ASSERT_NO_FATAL_FAILURE(openCountInProject(projectFile));

    auto shown = [this] { return ShownTimes{shownTimes(), project().totalMs, discText()}; };
    auto rowOf = [this](int i, int step) {
        const ProjectEntry& e = project().entries[static_cast<std::size_t>(i)];
        return prjFormatPlayTime(std::int64_t{e.durationMs} + (step >= kStepBrn ? e.Pause * 1000 : 0));
    };

    // Before the metronome's and the tune-up's steps both files play their two seconds.
    ASSERT_TRUE(goTo(1));
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(project().entries[static_cast<std::size_t>(i)].durationMs, 2000, 60) << i;
    std::map<int, ShownTimes> before;
    before[1] = shown();

    ASSERT_NO_FATAL_FAILURE(runStep(kStepMdc));
    ASSERT_EQ(project().convertedMidiCount, 2);
    double midiMs[2];
    for (int i = 0; i < 2; ++i) {
        const ProjectEntry& e = project().entries[static_cast<std::size_t>(i)];
        midiMs[i] = writtenMidiMs(e.convertedMidiPath);
        SCOPED_TRACE(e.Filename.filename().string());
        // Tune-up, count-in and music: what the MIDI step wrote.
        EXPECT_NEAR(midiMs[i], 5000, 100);
        EXPECT_NEAR(e.durationMs, midiMs[i], 60) << "the source as played is what was written";
        EXPECT_EQ(shownTimes()[static_cast<std::size_t>(i)], rowOf(i, kStepMdc));
    }
    before[kStepMdc] = shown();

    ASSERT_TRUE(goTo(kStepPwc));
    EXPECT_NEAR(project().totalMs, midiMs[0] + midiMs[1], 2) << "the written MIDI files";
    before[kStepPwc] = shown();
    ASSERT_NO_FATAL_FAILURE(runStep(kStepWvc));
    ASSERT_EQ(project().convertedWaveCount, 2);
    EXPECT_NEAR(project().totalMs, midiMs[0] + midiMs[1] + 4000, 2) << "the written MIDI files with their pauses";
    before[kStepWvc] = shown();
    ASSERT_TRUE(goTo(kStepBrn));
    double waveMs = 0.0;
    for (const ProjectEntry& e : project().entries) waveMs += writtenWaveMs(e.convertedWavePath);
    EXPECT_NEAR(project().totalMs, waveMs, 3) << "the written WAV files";
    before[kStepBrn] = shown();
    for (const auto& [step, times] : before) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_EQ(times.rows.size(), 2u);
        if (step < kStepMdc) continue;
        // The rows: each file as played, with its pause from the export step on.
        for (int i = 0; i < 2; ++i) {
            const ProjectEntry& e = project().entries[static_cast<std::size_t>(i)];
            EXPECT_EQ(times.rows[static_cast<std::size_t>(i)],
                      prjFormatPlayTime(static_cast<std::int64_t>(midiMs[i]) + (step >= kStepBrn ? e.Pause * 1000 : 0)));
        }
    }

    const fs::path file = saveAndRestart();
    ASSERT_TRUE(window->listHost().openProject(file, true, kStepWvc, true));
    ASSERT_EQ(project().currentStep, kStepWvc);
    ASSERT_TRUE(QTest::qWaitFor([this] { return measuredOn(kStepWvc); }, 60000));
    EXPECT_EQ(shown(), before[kStepWvc]) << "after the restart, step " << kStepWvc;
    qvp3ui::testing::saveScreenshot(*window, shot);
    for (const int step : {kStepBrn, kStepPwc, kStepMdc, 1}) {
        SCOPED_TRACE("after the restart, step " + std::to_string(step));
        ASSERT_TRUE(goTo(step));
        EXPECT_EQ(shown(), before[step]);
    }
}

TEST_F(PlayingTimes, BothKindsShowWhatTheyPlayAndTheWrittenFilesLengthsAlsoAfterARestartInEnglish) {
    bothKindsAcrossARestart("playing_times_reopened_on_wave_step_english");
}

TEST_F(PlayingTimes, BothKindsShowWhatTheyPlayAndTheWrittenFilesLengthsAlsoAfterARestartInGerman) {
    platform::SettingsStore store;
    store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", 1);
    bothKindsAcrossARestart("playing_times_reopened_on_wave_step_german");
}

// Going to the MIDI step and to the WAV step from the first steps (with
// nothing pending, no project opened again) shows the rows and the total an
// opening on that step shows, not those of the step left.
TEST_F(PlayingTimes, TheConversionStepsShowTheirTimesWhenGoneTo) {
    fs::path projectFile;
    ASSERT_NO_FATAL_FAILURE(openCountInProject(projectFile));
    ASSERT_NO_FATAL_FAILURE(runStep(kStepMdc));
    ASSERT_TRUE(goTo(kStepPwc));
    ASSERT_NO_FATAL_FAILURE(runStep(kStepWvc));
    ASSERT_EQ(project().convertedWaveCount, 2);
    auto shown = [this] { return ShownTimes{shownTimes(), project().totalMs, discText()}; };
    // Opens the project on a step in a new program and waits until its times are worked out.
    auto openOn = [&](int step) {
        const fs::path file = saveAndRestart();
        ASSERT_TRUE(window->listHost().openProject(file, true, step, true));
        ASSERT_EQ(project().currentStep, step);
        ASSERT_TRUE(QTest::qWaitFor([&] { return measuredOn(step); }, 60000));
    };
    std::map<int, ShownTimes> opened;
    for (const int step : {kStepMdc, kStepWvc}) {
        ASSERT_NO_FATAL_FAILURE(openOn(step));
        opened[step] = shown();
    }
    for (const int step : {kStepMdc, kStepWvc}) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_NO_FATAL_FAILURE(openOn(1));
        // Without the count-in and the tune-up, and without the pauses.
        ASSERT_FALSE(shown() == opened[step]) << ::testing::PrintToString(shown());
        for (auto& page : project().stepPages) {
            if (page) page->pending = false;
        }
        for (ProjectEntry& e : project().entries) e.pending.fill(0);
        window->runCommand(cmd::kFirstStepTab + step);
        ASSERT_EQ(project().currentStep, step);
        ASSERT_TRUE(QTest::qWaitFor([&] { return measuredOn(step); }, 60000));
        EXPECT_EQ(shown(), opened[step]);
    }
}

// Counts the scores the engine reads from their files: it reads a ".tvrx"
// through a bridge file of its own in the temporary folder
// (".qvp3-tvt.XXXXXX.tmp"), one per read.
class ScoreReads {
public:
    explicit ScoreReads(const fs::path& folder) {
        fs::create_directories(folder);
        if (const char* before = std::getenv("TMPDIR")) saved_ = before;
        ::setenv("TMPDIR", folder.c_str(), 1);
        fd_ = inotify_init1(IN_NONBLOCK);
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
    }
    ~ScoreReads() {
        if (saved_) {
            ::setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        if (fd_ >= 0) ::close(fd_);
    }
    ScoreReads(const ScoreReads&) = delete;
    ScoreReads& operator=(const ScoreReads&) = delete;
    bool watching() const { return fd_ >= 0; }
    // The reads since the last call.
    int count() {
        int reads = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // The bridge file itself, not the file its writing goes through ("<bridge>.XXXXXX.tmp").
                const std::string_view name = event->len > 0 ? event->name : "";
                if (name.rfind(".qvp3-tvt.", 0) == 0 && name.find(".tmp") + 4 == name.size()) ++reads;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return reads;
    }

private:
    int fd_ = -1;
    std::optional<std::string> saved_;
};

// A project of two scores converted when they were added, opened after a
// start of the program: each score is read once, the measuring of the
// playing times that follows the opening of its entry included.
TEST_F(PlayingTimes, AProjectOpensWithEachScoreReadOnce) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    const fs::path folder = app().projectsRoot / "Scores";
    const fs::path projectFile = folder / "Scores.c-1";
    fs::create_directories(folder);
    {
        // Made with this program's pipeline, which ends with it.
        Project p{Neighbours{app().pipeline.get()}};
        p.data.ProjectFolder = folder;
        p.data.ProjectTitle = "Scores";
        p.data.CDSpace = 600;
        for (const char* file : {"one.xml", "two.xml"}) {
            std::ofstream(folder / file) << kWholeNote;
            ProjectEntry entry;
            entry.Filename = folder / file;
            app().pipeline->cnvEntryInit(entry, p);
            ASSERT_EQ(app().pipeline->openEntry(entry, p, false, false), 0) << file;
        }
        ASSERT_TRUE(prjWriteFile(p, &projectFile));
    }
    appShutDown(std::move(window));
    appAddWindowExtension(appWireMainWindow);
    ASSERT_NO_FATAL_FAILURE(start(0));
    window->show();

    ScoreReads reads(home / "tmp");
    ASSERT_TRUE(reads.watching());
    ASSERT_TRUE(window->listHost().openProject(projectFile, true, 2, true));
    settleStep(project().currentStep);
    ASSERT_EQ(project().fileNum(), 2);
    for (const ProjectEntry& e : project().entries) {
        EXPECT_EQ(e.Filename.extension(), ".tvrx");
        EXPECT_NEAR(e.durationMs, 2000, 50) << "measured";
    }
    EXPECT_EQ(reads.count(), 2);
}

// The project "Long" of two scores of the given measures, converted when
// they were added, made with the program's pipeline (change: what is changed
// before it is written); its file.
fs::path writeScoresProject(AppState& app, int measures, const std::function<void(Project&)>& change = {}) {
    const fs::path folder = app.projectsRoot / "Long";
    const fs::path projectFile = folder / "Long.c-1";
    fs::create_directories(folder);
    Project p{Neighbours{app.pipeline.get()}};
    p.data.ProjectFolder = folder;
    p.data.ProjectTitle = "Long";
    p.data.CDSpace = 4800;
    for (const char* file : {"first.xml", "second.xml"}) {
        std::ofstream(folder / file) << longScore(measures);
        ProjectEntry entry;
        entry.Filename = folder / file;
        app.pipeline->cnvEntryInit(entry, p);
        EXPECT_EQ(app.pipeline->openEntry(entry, p, false, false), 0) << file;
    }
    if (change) change(p);
    EXPECT_TRUE(prjWriteFile(p, &projectFile));
    for (ProjectEntry& e : p.entries) app.pipeline->cnvEntryFreeModel(e);
    app.tavtune->CloseScore();
    return projectFile;
}

// Watches the window's thread while a project opens: a timer that runs
// there notes each time it comes while the file list still shows a file as
// being measured (a screenshot of the first such time).
class MeasuringWatch : public QObject {
public:
    MeasuringWatch(QAbstractItemModel& list, std::string measuring, std::string shot, QWidget& window)
        : list_(list), measuring_(std::move(measuring)), shot_(std::move(shot)), window_(window) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            for (int row = 0; row < list_.rowCount(); ++row) {
                if (list_.index(row, 1).data().toString().toStdString() != measuring_) continue;
                if (++ticksWhileMeasuring == 1) qvp3ui::testing::saveScreenshot(window_, shot_);
                return;
            }
        });
        timer_.start(1);
    }
    int ticksWhileMeasuring = 0;

private:
    QAbstractItemModel& list_;
    std::string measuring_;
    std::string shot_;
    QWidget& window_;
    QTimer timer_;
};

// A project of two long scores opens: the window goes on answering (its
// timer comes) while the files are measured, the file list showing them as
// being measured meanwhile, and afterwards each file's time.
void opensWhileTheWindowAnswers(const std::function<void(int)>& settleStep, MainWindow& window,
                                const std::string& measuring, const std::string& shot) {
    AppState& app = *g_appState;
    const fs::path projectFile = writeScoresProject(app, 400);
    MeasuringWatch watch(*window.fileList()->model(), measuring, shot, window);
    ASSERT_TRUE(window.listHost().openProject(projectFile, true, 2, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.project->timesPendingFrom < 0 && watch.ticksWhileMeasuring > 0; },
                                120000))
        << "the window's timer never came while a file was being measured";
    settleStep(app.project->currentStep);
    ASSERT_EQ(app.project->fileNum(), 2);
    QAbstractItemModel& list = *window.fileList()->model();
    for (int row = 0; row < 2; ++row) {
        const ProjectEntry& e = app.project->entries[static_cast<std::size_t>(row)];
        EXPECT_NEAR(e.durationMs, 800000, 2000) << "row " << row;
        EXPECT_EQ(list.index(row, 1).data().toString().toStdString(), prjFormatPlayTime(e.durationMs)) << "row " << row;
    }
    EXPECT_NEAR(app.project->totalMs, 1600000, 4000);
    // What was off while the files were measured is there again.
    EXPECT_TRUE(window.fileList()->isEnabled());
    EXPECT_TRUE(window.action(cmd::kPlay)->isEnabled());
}

TEST_F(PlayingTimes, TheWindowAnswersWhileAnOpeningMeasuresInEnglish) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    window->show();
    opensWhileTheWindowAnswers([this](int step) { settleStep(step); }, *window, "measuring…", "file_list_measuring_english");
}

TEST_F(PlayingTimes, TheWindowAnswersWhileAnOpeningMeasuresInGerman) {
    platform::SettingsStore store;
    store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", 1);
    ASSERT_NO_FATAL_FAILURE(start(0));
    window->show();
    opensWhileTheWindowAnswers([this](int step) { settleStep(step); }, *window, "Messung…", "file_list_measuring_german");
}

// What the user does while the files are measured comes first: a step
// chosen meanwhile is gone to at once, and the new page measures the files
// to the end; a file chosen meanwhile becomes current, and the measuring
// starts again afterwards.
TEST_F(PlayingTimes, WhatTheUserDoesWhileFilesAreMeasuredComesFirst) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    window->show();
    const fs::path projectFile = writeScoresProject(app(), 400);
    std::vector<std::string> done;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (project().timesPendingFrom < 0) return;
        if (done.empty()) {
            window->runCommand(cmd::kFirstStepTab + 3);
            done.push_back("step " + std::to_string(project().currentStep));
        } else if (done.size() == 1 && project().currentStep == 3) {
            makeCurrent(1);
            done.push_back("file " + std::to_string(project().currentEntry));
        }
    });
    poll.start(1);
    ASSERT_TRUE(window->listHost().openProject(projectFile, true, 2, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.size() == 2 && project().timesPendingFrom < 0; }, 120000))
        << ::testing::PrintToString(done);
    poll.stop();
    settleStep(3);
    EXPECT_EQ(done, (std::vector<std::string>{"step 3", "file 1"}));
    for (int row = 0; row < 2; ++row) {
        const ProjectEntry& e = project().entries[static_cast<std::size_t>(row)];
        EXPECT_NEAR(e.durationMs, 800000, 2000) << "row " << row;
        EXPECT_EQ(list().index(row, 1).data().toString().toStdString(), prjFormatPlayTime(e.durationMs)) << "row " << row;
    }
    EXPECT_NEAR(project().totalMs, 1600000, 4000);
}

// An opening reads its scores while the window answers: a call queued on
// the window's thread before the opening comes while the scores are still
// being read, under the busy cursor (a screenshot of that moment);
// afterwards the cursor is the window's own again and the project is whole.
void readsWhileTheWindowAnswers(const std::function<void(int)>& settleStep, MainWindow& window, const std::string& shot) {
    AppState& app = *g_appState;
    const fs::path projectFile = writeScoresProject(app, 400);
    std::optional<int> entriesRead;
    bool busyCursor = false;
    QString told;
    QWidget& listArea = window;
    QTimer::singleShot(0, &window, [&] {
        entriesRead = app.project->fileNum();
        const QCursor* cursor = QApplication::overrideCursor();
        busyCursor = cursor != nullptr && cursor->shape() == Qt::BusyCursor;
        if (auto* line = listArea.findChild<QLabel*>(qvp3ui::kCenteredMessageName)) {
            told = line->isVisible() ? line->text() : "(hidden) " + line->text();
        } else {
            told = "(none)";
        }
        qvp3ui::testing::saveScreenshot(window, shot);
    });
    ASSERT_TRUE(window.listHost().openProject(projectFile, true, 2, true));
    ASSERT_TRUE(entriesRead.has_value()) << "the window did not answer while the project opened";
    EXPECT_LT(*entriesRead, 2);
    EXPECT_TRUE(busyCursor);
    // The window said what it was doing, and says nothing once it is done.
    EXPECT_EQ(told.toStdString(), app.stringModule->string(kStrReadingProjectFile));
    EXPECT_EQ(listArea.findChild<QLabel*>(qvp3ui::kCenteredMessageName), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_EQ(app.project->fileNum(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.project->timesPendingFrom < 0; }, 120000));
    settleStep(app.project->currentStep);
    for (const ProjectEntry& e : app.project->entries) EXPECT_NEAR(e.durationMs, 800000, 2000);
}

TEST_F(PlayingTimes, AnOpeningReadsItsScoresWhileTheWindowAnswersInEnglish) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    window->show();
    readsWhileTheWindowAnswers([this](int step) { settleStep(step); }, *window, "opening_reading_scores_english");
}

TEST_F(PlayingTimes, AnOpeningReadsItsScoresWhileTheWindowAnswersInGerman) {
    platform::SettingsStore store;
    store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", 1);
    ASSERT_NO_FATAL_FAILURE(start(0));
    window->show();
    readsWhileTheWindowAnswers([this](int step) { settleStep(step); }, *window, "opening_reading_scores_german");
}

// A key pressed while the files are measured pauses the measuring until the
// window has handled it; here that is adding a long score, during which the
// window answers and the key's pause ends. The measuring starts again only
// once the file is in: never while it is being added, which would measure
// entries that are being moved.
TEST_F(PlayingTimes, AFileAddedWhileTheTimesAreMeasuredIsMeasuredAfterItIsIn) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    window->show();
    const fs::path projectFile = writeScoresProject(app(), 400);
    const fs::path third = projectFile.parent_path() / "third.xml";
    {
        std::ofstream(third) << longScore(4000);
    }
    auto* listArea = dynamic_cast<ListAreaHost*>(&window->listHost());
    ASSERT_NE(listArea, nullptr);
    bool adding = false;
    bool added = false;
    int measuredWhileAdding = 0;
    // A timer does not come again while its own call runs: a second one watches the adding.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (adding && project().timesPendingFrom >= 0) ++measuredWhileAdding;
    });
    watch.start(1);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (adding || added || project().timesPendingFrom < 0) return;
        QTest::keyClick(window->fileList(), Qt::Key_Shift);
        adding = true;
        EXPECT_EQ(appAddFilesToProject(project(), *listArea, {third}), 1);
        adding = false;
        added = true;
    });
    poll.start(1);
    ASSERT_TRUE(window->listHost().openProject(projectFile, true, 2, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return added; }, 120000)) << "the files were never being measured";
    ASSERT_TRUE(QTest::qWaitFor([&] { return project().timesPendingFrom < 0 && project().totalMs > 9500000; }, 120000))
        << "the files were not measured after the adding: " << project().totalMs;
    poll.stop();
    watch.stop();
    EXPECT_EQ(measuredWhileAdding, 0);
    settleStep(project().currentStep);
    ASSERT_EQ(project().fileNum(), 3);
    std::vector<int> times;
    for (const ProjectEntry& e : project().entries) times.push_back((e.durationMs + 500) / 1000);
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, (std::vector<int>{800, 800, 8000}));
}

// Holds back the done messages of the step pages' notifiers until released.
class DoneMessages : public QObject {
public:
    DoneMessages() { qApp->installEventFilter(this); }
    ~DoneMessages() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* receiver, QEvent* event) override {
        auto* message = dynamic_cast<qvp3ui::MessageEvent*>(event);
        if (holding_ && message != nullptr && message->msg == platform::WM_STEP_WORKER_DONE) {
            held_.emplace_back(receiver);
            return true;
        }
        return false;
    }
    std::size_t held() const { return held_.size(); }
    // Posts them again, in the order they came, and lets the next ones through.
    void release() {
        holding_ = false;
        for (const QPointer<QObject>& receiver : held_) {
            if (receiver) QCoreApplication::postEvent(receiver, new qvp3ui::MessageEvent(platform::WM_STEP_WORKER_DONE, 0, 0));
        }
        held_.clear();
    }

private:
    bool holding_ = true;
    std::vector<QPointer<QObject>> held_;
};

// The tempo page's notifier has measured and its done message is still on
// its way when a project opens on that page again: the opening's own
// measuring is not stopped by that message. Its scores play at half their
// tempo there, which only the measuring after the opening knows of.
TEST_F(PlayingTimes, AnEarlierNotifiersReportDoesNotStopTheOpeningsMeasuring) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    window->show();
    const fs::path projectFile = writeScoresProject(app(), 8, [](Project& p) {
        p.currentStep = kStepTmp;
        for (ProjectEntry& e : p.entries) {
            e.TempoIsRelative = 0;
            e.TempoAbsolute = 60;
        }
    });
    ASSERT_TRUE(window->listHost().openProject(projectFile, true, -2, true));
    ASSERT_EQ(project().currentStep, kStepTmp);
    settleStep(kStepTmp);
    DoneMessages done;
    // A fresh show of the page, whose notifier reports into the held messages.
    window->stepHost().layoutPages();
    auto* block = stpData<StepDataBlock>(*stpGetPage(project(), kStepTmp));
    ASSERT_TRUE(block != nullptr && block->worker);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.held() > 0 && !block->worker->running(); }, 30000))
        << "the page's notifier never reported";
    // Its report comes before anything the opening starts.
    done.release();
    ASSERT_TRUE(window->listHost().openProject(projectFile, true, -2, true));
    ASSERT_EQ(project().currentStep, kStepTmp);
    ASSERT_NEAR(project().entries[0].durationMs, 16000, 200) << "the score's own time, as the opening measured it";
    ASSERT_TRUE(QTest::qWaitFor([&] { return project().totalMs > 60000 && project().timesPendingFrom < 0; }, 60000))
        << "nothing measured the files at their tempo after the opening: " << project().totalMs;
    settleStep(kStepTmp);
    for (int row = 0; row < 2; ++row) {
        EXPECT_NEAR(project().entries[static_cast<std::size_t>(row)].durationMs, 32000, 400) << "row " << row;
        EXPECT_EQ(list().index(row, 1).data().toString().toStdString(), "0:32") << "row " << row;
    }
}

// The end of the WAV step's run works the times out again by the WAV step's
// rule (the converted MIDI files with their pauses) and says they do not fit.
TEST_F(PlayingTimes, TheEndOfAWaveRunWorksOutTheTimesAgain) {
    ASSERT_NO_FATAL_FAILURE(openProject(3));
    forgetWaveFiles();
    window->runCommand(cmd::kFirstStepTab + kStepWvc);
    ASSERT_EQ(project().currentStep, kStepWvc);
    project().totalMs = 0;
    // A disc of another size: what the page's show may have said of the first is said again.
    project().data.CDSpace = 2;
    boxes.clear();
    window->runCommand(cmd::kRun);
    ASSERT_TRUE(QTest::qWaitFor([this] { return warned(); }, 180000)) << "the run's end worked nothing out";
    ASSERT_TRUE(QTest::qWaitFor([this] { return !stpData<WvcData>(*stpGetPage(project(), kStepWvc))->job.busy(); },
                                60000));
    EXPECT_EQ(project().convertedWaveCount, 2);
    EXPECT_TRUE(stpGetPage(project(), kStepWvc)->pending);
    EXPECT_EQ(project().totalMs, 2 * (3000 + 2000));
}

// After a WAV run the total is the WAV step's estimate (the converted MIDI
// files with their pauses); the export page, once shown, works the times out
// from the rendered WAV files, so that the list area's total and disc display
// follow what is exported, while its run waits for that.
TEST_F(PlayingTimes, TheExportPageWorksOutTheRenderedTimesWhenShown) {
    ASSERT_NO_FATAL_FAILURE(openProject(3));
    forgetWaveFiles();
    window->runCommand(cmd::kFirstStepTab + kStepWvc);
    ASSERT_EQ(project().currentStep, kStepWvc);
    // A disc of another size: what the page's show may have said of the first is said again.
    project().data.CDSpace = 2;
    boxes.clear();
    window->runCommand(cmd::kRun);
    ASSERT_TRUE(QTest::qWaitFor([this] { return project().convertedWaveCount == 2 && warned(); }, 180000));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !stpData<WvcData>(*stpGetPage(project(), kStepWvc))->job.busy(); },
                                60000));
    const std::int32_t estimate = project().totalMs;
    ASSERT_EQ(estimate, 2 * (3000 + 2000));
    std::int32_t rendered = 0;
    for (const ProjectEntry& e : project().entries) rendered += e.convertedWaveMs;
    ASSERT_NE(rendered, estimate) << "the rendered files take another time than the estimate";

    // Whether the export could be started while the times were worked out:
    // asked when the measuring warns that the files do not fit (the one warning here).
    StepPage& brn = *stpGetPage(project(), kStepBrn);
    std::vector<bool> runWhileMeasuring;
    // The fixture's own answers again when the test ends, before what is asked here goes.
    struct Restore {
        std::function<int(const qvp3ui::BoxRequest&)> answers;
        ~Restore() { qvp3ui::setBoxResponder(answers); }
    } restore{[this](const qvp3ui::BoxRequest& r) {
        boxes.push_back(r);
        return r.kind == qvp3ui::BoxKind::Question ? kIdYes : kIdOk;
    }};
    qvp3ui::setBoxResponder([&](const qvp3ui::BoxRequest& r) {
        boxes.push_back(r);
        QAction* run = brn.window != nullptr ? brn.window->findChild<QAction*>(qvp3ui::controlName(kCmdRun)) : nullptr;
        if (r.kind == qvp3ui::BoxKind::Warning && run != nullptr) runWhileMeasuring.push_back(run->isEnabled());
        return kIdOk;
    });
    // A disc of four seconds now: still too small, which the export page's measuring says once more.
    project().data.CDSpace = 4;
    ASSERT_TRUE(goTo(kStepBrn)) << "the export page worked nothing out";
    QAction* run = brn.window->findChild<QAction*>(qvp3ui::controlName(kCmdRun));
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(project().totalMs, rendered);
    EXPECT_EQ(runWhileMeasuring, std::vector<bool>{false});
    EXPECT_TRUE(QTest::qWaitFor([&] { return run->isEnabled(); }, 60000)) << "the run is free again";
    EXPECT_EQ(discText(), appDiscUsage(project(), project().shell()).text);
    auto* disc = qvp3ui::findControl<QProgressBar>(*window, kIdDiscBar);
    EXPECT_EQ(disc->value(), std::min(rendered / 1000, project().data.CDSpace));
    EXPECT_TRUE(brn.pending) << "the rendered files do not fit either";
}

// Watches the measuring window: when it appears and goes, and what it shows
// after each file (a screenshot after the first).
class ProgressWatch : public QObject {
public:
    explicit ProgressWatch(std::string shot) : shot_(std::move(shot)) { qApp->installEventFilter(this); }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* object, QEvent* event) override {
        auto* progress = qobject_cast<FileTimeProgressWindow*>(object);
        if (progress == nullptr) return false;
        if (event->type() == QEvent::Show) {
            ++shown;
            window = progress;
            if (QProgressBar* bar = progress->findChild<QProgressBar*>(); bar != nullptr && !connected_) {
                connected_ = true;
                QObject::connect(bar, &QProgressBar::valueChanged, this, [this, progress, bar](int value) {
                    if (value == 0) return;
                    const QLabel* text = progress->findChild<QLabel*>();
                    steps.push_back({value, bar->maximum(), progress->isVisible(),
                                     text != nullptr ? text->text().toStdString() : std::string{}});
                    if (value == 1) qvp3ui::testing::saveScreenshot(*progress, shot_);
                });
            }
        } else if (event->type() == QEvent::Hide) {
            ++hidden;
        }
        return false;
    }

    struct Step {
        int value;
        int maximum;
        bool visible;
        std::string text;
    };
    int shown = 0;
    int hidden = 0;
    QWidget* window = nullptr;
    std::vector<Step> steps;

private:
    std::string shot_;
    bool connected_ = false;
};

// The tempo page's check works every file's time out again with the main
// window's progress window up, file by file, and puts it away at the end.
void measuresWithTheProgressWindow(MainWindow& window, Project& project, const std::string& shot,
                                   const char* measuring) {
    ProgressWatch watch(shot);
    window.runCommand(cmd::kToggle);
    ASSERT_EQ(watch.shown, 1) << "the window never showed";
    EXPECT_EQ(watch.hidden, 1);
    EXPECT_EQ(watch.window->parentWidget(), &window);
    EXPECT_FALSE(watch.window->isVisible());
    ASSERT_EQ(watch.steps.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const ProgressWatch::Step& step = watch.steps[static_cast<std::size_t>(i)];
        EXPECT_EQ(step.value, i + 1);
        EXPECT_EQ(step.maximum, 2);
        EXPECT_TRUE(step.visible) << "file " << i + 1;
        EXPECT_EQ(step.text.rfind(measuring, 0), 0u) << step.text;
    }
    EXPECT_NE(watch.steps[0].text.find("whole"), std::string::npos) << watch.steps[0].text;
    EXPECT_NE(watch.steps[1].text.find("song"), std::string::npos) << watch.steps[1].text;
    // A second check uses the same window.
    ProgressWatch again("");
    window.runCommand(cmd::kToggle);
    EXPECT_EQ(again.window, watch.window);
    EXPECT_GT(project.totalMs, 3000);
}

TEST_F(PlayingTimes, TheTempoPageMeasuresWithTheProgressWindowInEnglish) {
    ASSERT_NO_FATAL_FAILURE(openProject(60));
    ASSERT_NO_FATAL_FAILURE(toTempoStep());
    measuresWithTheProgressWindow(*window, project(), "file_time_progress_program_english", "Measuring");
}

TEST_F(PlayingTimes, TheTempoPageMeasuresWithTheProgressWindowInGerman) {
    platform::SettingsStore store;
    store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", 1);
    ASSERT_NO_FATAL_FAILURE(openProject(60));
    ASSERT_NO_FATAL_FAILURE(toTempoStep());
    measuresWithTheProgressWindow(*window, project(), "file_time_progress_program_german", "Die Spieldauer von");
}

}  // namespace
}  // namespace qvp3
