// The whole road of a practice project from MusicXML scores to MP3 files,
// through the steps themselves with the project's defaults, against the
// tools the steps drive, run alone on the same files.
//
// The project: eight generated orchestral scores (36 parts) of 12 to 26
// measures, about nine minutes of music, written as real orchestral writing
// is (groups resting for whole sections, second players doubling the
// first's line: ScoreOptions::scoring), each opened as a user opens it (the
// MusicXML file converted to ".tvrx" on opening, which is not timed).
//
// work, the steps as the program runs them:
//   midi  the MIDI step: the score engine renders each entry, one after
//         another, and the percussion split writes it; the step's pause of
//         500 ms after each file
//   wav   the WAV step: the software synthesizer renders several files at
//         once (as many as the machine has hardware threads), the step's
//         pause of 500 ms after each file, the project's normalising
//   mp3   the export step's MP3 run: several encodings at once
// reference, the tools alone:
//   midi  the score engine alone, by the step's own route: each entry's ".tvrx"
//         opened in the engine and rendered to a MIDI file by direct calls
//         (no preparation from the steps' settings, no percussion split, no
//         pause), one after another
//   wav   the synthesizer program run directly on each converted MIDI file
//         (bare_tools.h), as many at once as the WAV step rendered
//   mp3   the encoder library's bare loop on each converted WAV file, as
//         many at once as the machine has hardware threads
//
// One road runs first untimed (the synthesizer's set-up probe, the converted
// files in place), then the two sides as alternating pairs over several
// rounds (alternating_pairs.h). Time: the median road through the steps.
// The report shows the steps' pauses as a row of their own, measured as they
// fall in each round: the part of each pause during which no render of the
// stage ran (the WAV step's pauses overlap the renders it runs at once; the
// MIDI step's renders and pauses follow one another), and the MIDI and WAV
// stages over the tools alone also without them.
// Counters, each stage's figure the median of the rounds:
//   music_s                  seconds of music in the project
//   x_real_time_<stage>      seconds of music per second of the stage through the steps
//   tools_x_real_time_<stage> the same for the tools alone
//   pauses_s                 the time the steps' pauses after each file added to the midi and
//                            wav stages (the part during which no render ran)
//   renders_at_once          the most renders the WAV step ran at the same moment
//   threads_<stage>          the most threads of this process the stage added
//                            at a moment (sampled every 2 ms)
//   cores_<stage>            CPU time of the process and its child processes
//                            per second of the stage: the cores it kept busy
//   cores_allowed            the processor cores this process may run on
// The printed table gives each stage's median with its spread.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alternating_pairs.h"
#include "bare_tools.h"
#include "platform/message_target.h"
#include "qvp3_pipeline/export_step.h"
#include "qvp3_pipeline/midi_step.h"
#include "qvp3_pipeline/pipeline.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/soft_synth.h"
#include "qvp3_pipeline/tavtune_lib.h"
#include "qvp3_pipeline/wave_step.h"
#include "qvp3_project/neighbours.h"
#include "qvp3_project/project.h"
#include "scoreconv/scoreconv.h"
#include "scoreconv_testing/score_generator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kProjectFiles = 8;
constexpr int kRounds = 5;
constexpr auto kStepLimit = 30min;
int projectMeasures(int file) { return 12 + 2 * file; }

enum Stage { kMidi, kWave, kMp3, kStages };
const char* const kStageNames[kStages] = {"midi", "wav", "mp3"};

// The most threads the process held beyond those at the start, sampled
// every 2 ms on a thread of its own (counted in the start).
class ThreadPeak {
public:
    ThreadPeak() : base_(threads()), sampler_([this] {
        while (!stop_.load()) {
            peak_ = std::max(peak_.load(), threads());
            std::this_thread::sleep_for(2ms);
        }
    }) {}
    int stop() {
        stop_ = true;
        sampler_.join();
        return std::max(0, peak_.load() - base_ - 1);
    }

private:
    static int threads() {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
        }
        return 0;
    }
    const int base_;
    std::atomic<int> peak_{0};
    std::atomic<bool> stop_{false};
    std::thread sampler_;
};

// CPU seconds of the process and of its ended child processes.
double cpuSeconds() {
    timespec own{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return static_cast<double>(own.tv_sec) + own.tv_nsec / 1e9 + tv(children.ru_utime) + tv(children.ru_stime);
}

struct StageRecord {
    std::vector<double> seconds;
    std::vector<double> cores;
    int threads = 0;
    // Per round: the seconds the stage's pauses added (no render ran
    // meanwhile), and the seconds it paused in all.
    std::vector<double> pauseSeconds;
    std::vector<double> pausedSeconds;
};

using Interval = std::pair<Clock::time_point, Clock::time_point>;

// Intervals noted from several threads.
class IntervalLog {
public:
    void add(Clock::time_point began, Clock::time_point ended) {
        std::lock_guard lock(mutex_);
        intervals_.emplace_back(began, ended);
    }
    std::vector<Interval> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(intervals_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Interval> intervals_;
};

// Seconds of the pauses during which none of the busy intervals ran.
double exposedSeconds(const std::vector<Interval>& pauses, std::vector<Interval> busy) {
    std::sort(busy.begin(), busy.end());
    std::vector<Interval> merged;
    for (const Interval& b : busy) {
        if (!merged.empty() && b.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, b.second);
        } else {
            merged.push_back(b);
        }
    }
    double exposed = 0.0;
    for (const auto& [began, ended] : pauses) {
        Clock::duration covered{};
        for (const auto& [from, to] : merged) {
            if (to > began && from < ended) covered += std::min(ended, to) - std::max(began, from);
        }
        exposed += std::chrono::duration<double>(ended - began - covered).count();
    }
    return exposed;
}

double totalSeconds(const std::vector<Interval>& intervals) {
    double total = 0.0;
    for (const auto& [began, ended] : intervals) total += std::chrono::duration<double>(ended - began).count();
    return total;
}

// Times one stage: wall clock, the cores it kept busy and the threads it added.
template <class F>
bool timeStage(StageRecord& record, F&& run) {
    ThreadPeak peak;
    const double cpu = cpuSeconds();
    const auto start = Clock::now();
    const bool ok = run();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    record.seconds.push_back(wall);
    record.cores.push_back(wall > 0.0 ? (cpuSeconds() - cpu) / wall : 0.0);
    record.threads = std::max(record.threads, peak.stop());
    return ok;
}

// Jobs 0..count-1 on up to width threads; false when one failed.
bool runAtOnce(int width, int count, const std::function<bool(int)>& job) {
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < std::min(width, count); ++t) {
        threads.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                if (!job(i)) ok = false;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    return ok;
}

int hardwareThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

int coresAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// The step's renderer, counting the renders that run at the same moment and
// noting when each ran.
class CountingRenderer : public qvp3::WaveRenderer {
public:
    explicit CountingRenderer(qvp3::WaveRenderer& inner) : inner_(inner) {}
    int render(qvp3::ProjectEntry& entry, const fs::path& midiPath, const fs::path& wavPath,
               const std::function<void(std::uint32_t ms)>& progress, const std::atomic<int>& cancelWord) override {
        const int now = ++running_;
        int seen = most_.load();
        while (now > seen && !most_.compare_exchange_weak(seen, now)) {
        }
        const auto began = Clock::now();
        const int result = inner_.render(entry, midiPath, wavPath, progress, cancelWord);
        renders.add(began, Clock::now());
        --running_;
        return result;
    }
    IntervalLog renders;
    bool rendersInParallel() const override { return inner_.rendersInParallel(); }
    int most() const { return most_.load(); }

private:
    qvp3::WaveRenderer& inner_;
    std::atomic<int> running_{0};
    std::atomic<int> most_{0};
};

// The project and everything its steps work with, in a temporary folder.
class Road {
public:
    explicit Road(const fs::path& dir) : dir_(dir) {
        engine_.Init(0, QVP3_PROGRAM_DIR);
        project_.data.ProjectFolder = dir;
        project_.data.ProjectTitle = "Road";
        project_.mp3Folder = dir / "mp3";
        fs::create_directories(project_.mp3Folder);
        fs::create_directories(dir / "tools");
        // The user ticked "overwrite" on the steps' pages: later runs replace the files without asking.
        project_.midiOverwrite = 1;
        project_.waveOverwrite = 1;
        synth_.dataFolder = dir;
        qvp3::cnvWriteTimidityConfig(synth_, QVP3_PROGRAM_DIR, false);
    }
    ~Road() { engine_.Release(); }

    // Writes and opens the scores; false when one did not open.
    bool open() {
        for (int i = 0; i < kProjectFiles; ++i) {
            const fs::path score = dir_ / ("score" + std::to_string(i) + ".xml");
            scoreconv::testing::writeOrchestralScore(
                score, {.measures = projectMeasures(i), .scoring = scoreconv::testing::Scoring::Orchestral});
            qvp3::ProjectEntry entry;
            entry.Filename = score;
            pipeline_.cnvEntryInit(entry, project_);
            if (pipeline_.openEntry(entry, project_, false, false) != 0) return false;
        }
        return project_.fileNum() == kProjectFiles;
    }

    // The three steps; false when one did not complete.
    bool steps(StageRecord (&stages)[kStages]) {
        freshEngine();
        if (!named("the MIDI step", timeStage(stages[kMidi], [&] { return midiStep(); }))) return false;
        // The MIDI step renders on the thread that pauses: every pause falls in full.
        notePauses(stages[kMidi], {});
        if (!named("the WAV step", timeStage(stages[kWave], [&] { return waveStep(); }))) return false;
        notePauses(stages[kWave], renderer_.renders.take());
        return named("the MP3 step", timeStage(stages[kMp3], [&] { return mp3Step(); }));
    }

    // The tools alone on the same files; false when one failed.
    bool tools(StageRecord (&stages)[kStages]) {
        const fs::path out = dir_ / "tools";
        auto name = [&](int i, const char* ext) { return out / ("file" + std::to_string(i) + ext); };
        freshEngine();
        return named("the score engine alone", timeStage(stages[kMidi], [&] {
                   for (int i = 0; i < kProjectFiles; ++i) {
                       if (!renderInEngine(entry(i).Filename, name(i, ".mid"))) return false;
                   }
                   return true;
               })) &&
               named("the synthesizer alone", timeStage(stages[kWave], [&] {
                   return runAtOnce(std::max(renderer_.most(), 1), kProjectFiles, [&](int i) {
                       return bench::runProgram(
                           qvp3::cnvTimidityArguments(synth_, entry(i).convertedMidiPath, name(i, ".wav")));
                   });
               })) &&
               named("the encoder alone", timeStage(stages[kMp3], [&] {
                   return runAtOnce(hardwareThreads(), kProjectFiles, [&](int i) {
                       return bench::encodeMp3Bare(entry(i).convertedWavePath, name(i, ".mp3"));
                   });
               }));
    }
    // What failed first, or nothing.
    const std::string& failure() const { return failure_; }

    double musicSeconds() const {
        double ms = 0.0;
        for (const qvp3::ProjectEntry& e : project_.entries) ms += e.convertedMidiMs;
        return ms / 1000.0;
    }
    int rendersAtOnce() const { return renderer_.most(); }

private:
    void notePauses(StageRecord& stage, const std::vector<Interval>& busy) {
        const std::vector<Interval> pauses = pauses_.take();
        stage.pauseSeconds.push_back(exposedSeconds(pauses, busy));
        stage.pausedSeconds.push_back(totalSeconds(pauses));
    }

    bool named(const char* what, bool ok) {
        if (!ok && failure_.empty()) failure_ = std::string(what) + " failed";
        return ok;
    }
    qvp3::ProjectEntry& entry(int i) { return project_.entries[static_cast<std::size_t>(i)]; }

    // The engine as after a start, untimed: neither side finds a score the
    // other left in it, so that both read each score once.
    void freshEngine() {
        engine_.Release();
        engine_.Init(0, QVP3_PROGRAM_DIR);
    }

    // The engine alone: the score opened as it is and rendered; false when either failed.
    bool renderInEngine(const fs::path& score, const fs::path& midi) {
        engine_.CloseScore();
        if (engine_.OpenScore(score, 0) != qvp3::kTavtuneOk) return false;
        int stopWord = 0;
        engine_.SetOption(TAVTUNE_OPTION_RENDERING, true);
        const tvWord rendered = engine_.call(179, midi.c_str(), &stopWord);
        engine_.SetOption(TAVTUNE_OPTION_RENDERING, false);
        engine_.CloseScore();
        return rendered >= 0;
    }

    bool midiStep() {
        platform::RecordingMessageTarget window;
        qvp3::MidiStepPage page(nullptr, &window);
        qvp3::MidiStepSetup setup;
        setup.project = &project_;
        setup.engine = &engine_;
        setup.playback = &playback_;
        setup.programFolder = QVP3_PROGRAM_DIR;
        setup.pauseTaken = [this](Clock::time_point began, Clock::time_point ended) { pauses_.add(began, ended); };
        if (qvp3::cnvMidiStepRun(page, std::move(setup)) != qvp3::MidiStepRun::Started) return false;
        const bool ended = window.waitForCount(1, kStepLimit);
        qvp3::cnvMidiStepWorkerDone(page);
        return ended && project_.convertedMidiCount == project_.fileNum() && !page.snapshot().notComplete;
    }

    bool waveStep() {
        platform::RecordingMessageTarget window;
        qvp3::WaveStepPage page(nullptr, &window);
        qvp3::WaveStepSetup setup;
        setup.project = &project_;
        setup.synthesizer = &renderer_;
        setup.normalizer = qvp3::cnvProjectWaveNormalizer();
        setup.pauseTaken = [this](Clock::time_point began, Clock::time_point ended) { pauses_.add(began, ended); };
        if (qvp3::cnvWaveStepRun(page, std::move(setup)) != qvp3::WaveStepRun::Started) return false;
        const bool ended = window.waitForCount(1, kStepLimit);
        qvp3::cnvWaveStepWorkerDone(page);
        return ended && project_.convertedWaveCount == project_.fileNum() && !page.snapshot().notComplete;
    }

    bool mp3Step() {
        platform::RecordingMessageTarget window;
        qvp3::ExportStepPage page(nullptr, &window);
        qvp3::ExportStepSetup setup;
        setup.project = &project_;
        if (qvp3::cnvExportStepRun(page, std::move(setup)) != qvp3::ConversionStepRun::Started) return false;
        const bool ended = window.waitForCount(1, kStepLimit);
        qvp3::cnvExportStepWorkerDone(page);
        std::lock_guard lock(page.mutex);
        return ended && page.result == 0;
    }

    fs::path dir_;
    std::string failure_;
    IntervalLog pauses_;
    qvp3::CTavtuneLib engine_;
    platform::MessageTarget* mainWindow_ = nullptr;
    qvp3::Pipeline pipeline_{engine_, &mainWindow_};
    qvp3::BasicShell shell_;
    qvp3::Project project_{qvp3::Neighbours{&pipeline_, nullptr, &shell_, nullptr}};
    qvp3::PlaybackControl playback_{project_, engine_};
    qvp3::SoftSynthState synth_;
    qvp3::SoftSynthWaveRenderer synthesizer_{synth_};
    CountingRenderer renderer_{synthesizer_};
};

double median(const std::vector<double>& values) { return bench::spreadOf(values).median; }

void BM_ProjectRoad(benchmark::State& state) {
    char pattern[] = "/tmp/qvp3-bench-road-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path dir = pattern;
    // The folder goes whatever ends the run.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removal(&dir, [](const fs::path* d) {
        std::error_code ignored;
        fs::remove_all(*d, ignored);
    });
    {
        Road road(dir);
        StageRecord first[kStages];
        if (!road.open()) {
            state.SkipWithError("the project did not open");
            return;
        }
        if (!road.steps(first)) {
            state.SkipWithError(road.failure().c_str());
            return;
        }
        StageRecord steps[kStages];
        StageRecord tools[kStages];
        bool ok = true;
        bench::Pairs pairs;
        for (auto _ : state) {
            pairs = bench::runAlternatingPairs(
                kRounds,
                [&] {
                    const std::size_t before = tools[kMp3].seconds.size();
                    ok = road.tools(tools) && ok;
                    double total = 0.0;
                    for (const StageRecord& s : tools) total += s.seconds.size() > before ? s.seconds.back() : 0.0;
                    return total;
                },
                [&] {
                    const std::size_t before = steps[kMp3].seconds.size();
                    ok = road.steps(steps) && ok;
                    double total = 0.0;
                    for (const StageRecord& s : steps) total += s.seconds.size() > before ? s.seconds.back() : 0.0;
                    return total;
                });
            state.SetIterationTime(median(pairs.work));
        }
        if (!ok) {
            state.SkipWithError(road.failure().c_str());
            return;
        }
        const double music = road.musicSeconds();
        state.counters["music_s"] = music;
        const double pausesAdded = median(steps[kMidi].pauseSeconds) + median(steps[kWave].pauseSeconds);
        state.counters["pauses_s"] = pausesAdded;
        state.counters["renders_at_once"] = road.rendersAtOnce();
        state.counters["cores_allowed"] = coresAllowed();
        state.counters["x_real_time"] = music / median(pairs.work);
        state.counters["tools_x_real_time"] = music / median(pairs.reference);
        std::printf("whole road: %d files, %.1f s of music, %d hardware threads, %d cores allowed, %d rounds of pairs\n",
                    kProjectFiles, music, hardwareThreads(), coresAllowed(), kRounds);
        std::printf("  %-6s %26s %26s %30s %8s %6s\n", "stage", "steps: x real time (range)",
                    "tools: x real time (range)", "steps over tools (middle half)", "threads", "cores");
        for (int s = 0; s < kStages; ++s) {
            std::vector<double> ratios;
            for (std::size_t i = 0; i < steps[s].seconds.size() && i < tools[s].seconds.size(); ++i) {
                ratios.push_back(steps[s].seconds[i] / tools[s].seconds[i]);
            }
            const bench::Spread a = bench::spreadOf(steps[s].seconds);
            const bench::Spread b = bench::spreadOf(tools[s].seconds);
            const std::string name = kStageNames[s];
            state.counters["x_real_time_" + name] = music / a.median;
            state.counters["tools_x_real_time_" + name] = music / b.median;
            state.counters["threads_" + name] = steps[s].threads;
            state.counters["cores_" + name] = median(steps[s].cores);
            const bench::Spread r = bench::spreadOf(ratios);
            char stepsText[64], toolsText[64], overText[64];
            std::snprintf(overText, sizeof overText, "%+.0f %% (%+.0f to %+.0f %%)", (r.median - 1) * 100,
                          (r.lowQuartile - 1) * 100, (r.highQuartile - 1) * 100);
            std::snprintf(stepsText, sizeof stepsText, "%.1f (%.1f-%.1f)", music / a.median, music / a.highest,
                          music / a.lowest);
            std::snprintf(toolsText, sizeof toolsText, "%.1f (%.1f-%.1f)", music / b.median, music / b.highest,
                          music / b.lowest);
            std::printf("  %-6s %26s %26s %30s %8d %6.1f\n", name.c_str(), stepsText, toolsText, overText,
                        steps[s].threads, median(steps[s].cores));
        }
        // The pauses the MIDI and WAV steps make after each file, as a row of
        // their own: what each added to its stage, as they fell in each round.
        std::printf("  %-6s midi %.1f s of %.1f s paused; wav %.1f s of %.1f s paused (the rest beside renders)\n",
                    "pauses", median(steps[kMidi].pauseSeconds), median(steps[kMidi].pausedSeconds),
                    median(steps[kWave].pauseSeconds), median(steps[kWave].pausedSeconds));
        for (int s = kMidi; s <= kWave; ++s) {
            std::vector<double> ratios;
            for (std::size_t i = 0; i < steps[s].seconds.size() && i < tools[s].seconds.size() &&
                                    i < steps[s].pauseSeconds.size();
                 ++i) {
                ratios.push_back((steps[s].seconds[i] - steps[s].pauseSeconds[i]) / tools[s].seconds[i]);
            }
            const bench::Spread r = bench::spreadOf(ratios);
            state.counters[std::string("over_tools_without_pauses_") + kStageNames[s]] = r.median;
            std::printf("  %-6s step without its pauses over the tools alone: %.2fx (middle half %.2f-%.2fx, all %.2f-%.2fx)\n",
                        kStageNames[s], r.median, r.lowQuartile, r.highQuartile, r.lowest, r.highest);
        }
        std::printf("  whole road through the steps %s over the tools alone (the steps' pauses, %.0f s, included)\n",
                    bench::describeOverhead(bench::spreadOf(pairs.ratios())).c_str(), pausesAdded);
    }
}
BENCHMARK(BM_ProjectRoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
