// Opening a project of two large converted scores in the real program, as a
// user does: the program started with the project file, timed from its start
// to the moment its main loop has stood idle for a second (the window shown,
// both entries opened and their playing times measured), with the peak
// memory of the whole process.
//
// The project: a symphony of about 26.5 MB of MusicXML and a movement of
// about 5.2 MB (generated orchestral scores, ScoreOptions::scoring), each
// converted to ".tvrx" as the program converts it when a user adds it; the
// project file written by the program's own writer. Made once, not timed.
//
// The program runs in a home of its own, English, with nothing of the
// user's, on the display there is (run the benchmark under xvfb-run), else
// on Qt's offscreen platform. Idle: the process's CPU time
// (all its threads) grew by at most two clock ticks within the last second;
// the time to ready is the start of that second.
//
// The peer measured in the same rounds: the score engine alone, in a process
// of its own, reading the project's two ".tvrx" scores and their playing
// times (the work at the heart of the opening), so that the machine's load
// and drift meet both alike. The time goal is judged on the program's time
// over the engine's in each round.
//
// --home=FOLDER keeps the home (and its project, made once) there for later
// runs. --reference=PROGRAM runs a second program (an earlier build, with its
// program folder beside it) in the same rounds. Each round runs its sides one
// after another, the first going last in the next round. Reported per side:
// the median seconds and peak megabytes with their spread, the longest time
// the window's thread did not answer from the moment the project began to
// open (the program's own report, QVP3_STALLS; earlier builds count from
// their main loop on), and the goals (ready within 1.25 times the engine
// alone, at most 412 MB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alternating_pairs.h"
#include "platform/message_target.h"
#include "platform/settings_store.h"
#include "qvp3_pipeline/pipeline.h"
#include "qvp3_pipeline/tavtune_lib.h"
#include "qvp3_project/neighbours.h"
#include "qvp3_project/project.h"
#include "qvp3_project/project_file.h"
#include "scoreconv/scoreconv.h"
#include "scoreconv_testing/score_generator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 5;
// The program ready within this many times the engine's own reading of the scores.
constexpr double kGoalOverEngine = 1.25;
constexpr double kGoalMegabytes = 412.0;
constexpr auto kIdleSpan = 1s;
constexpr auto kPoll = 10ms;
constexpr auto kGiveUp = 180s;
// Clock ticks a main loop that waits may still spend in a second (timers, the caret).
constexpr long kIdleTicks = 2;

std::string referenceProgram;
std::string keptHome;

// MusicXML to ".tvrx" through the score library's C interface, as the
// program converts a score a user adds; false when it failed.
bool convertToTvrx(const fs::path& source, const fs::path& target) {
    int signal = 0;
    scMxmlFile* file = mxmlNewFile(nullptr, SCORECONV_MODE_TVRXML, &signal, 480, "bench", nullptr);
    scVxmlFile* vxml = vxmlNewFile(nullptr);
    int result = -1;
    const std::string from = source.string();
    const std::string to = target.string();
    CThreadProcParams params{};
    params.file = file;
    params.vxml = vxml;
    params.sourcePath = from.c_str();
    params.targetPath = to.c_str();
    params.result = &result;
    if (file != nullptr && vxml != nullptr) mxmlConvertProc(&params);
    vxmlFreeFile(&vxml);
    mxmlFreeFile(&file);
    return result == 0;
}

// A generated score of about `bytes` of MusicXML: the pass of 16 measures
// written as often as it takes.
fs::path writeScore(const fs::path& path, std::uintmax_t bytes) {
    const scoreconv::testing::ScoreOptions one{.measures = 16, .scoring = scoreconv::testing::Scoring::Orchestral};
    const std::uintmax_t pass = scoreconv::testing::writeOrchestralScore(path, one);
    scoreconv::testing::ScoreOptions options = one;
    options.repeat = static_cast<int>(std::max<std::uintmax_t>(1, (bytes + pass / 2) / pass));
    scoreconv::testing::writeOrchestralScore(path, options);
    return path;
}

// The home the program runs in, with the project "Orchestra" of the two scores.
struct Home {
    fs::path dir;
    fs::path projectFile;
    double sourceMegabytes = 0.0;
    std::string error;

    explicit Home(const fs::path& folder) : dir(folder) {
        const fs::path project = dir / "Documents" / "Orchestra";
        projectFile = project / "Orchestra.c-1";
        if (fs::exists(projectFile)) {
            for (const char* name : {"symphony.xml", "movement.xml"}) {
                sourceMegabytes += static_cast<double>(fs::file_size(project / name)) / 1e6;
            }
            return;
        }
        fs::create_directories(dir / "Documents");
        platform::SettingsStore store(dir / "config");
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", 6);
        fs::create_directories(project);
        std::vector<fs::path> scores;
        for (const auto& [name, bytes] : {std::pair{"symphony", 26'500'000u}, std::pair{"movement", 5'200'000u}}) {
            const fs::path xml = writeScore(project / (std::string(name) + ".xml"), bytes);
            sourceMegabytes += static_cast<double>(fs::file_size(xml)) / 1e6;
            const fs::path tvrx = project / (std::string(name) + ".tvrx");
            if (!convertToTvrx(xml, tvrx)) {
                error = "a score could not be converted";
                return;
            }
            scores.push_back(tvrx);
        }
        qvp3::CTavtuneLib engine;
        engine.Init(0, QVP3_PROGRAM_DIR);
        platform::MessageTarget* window = nullptr;
        qvp3::Pipeline pipeline{engine, &window};
        qvp3::BasicShell shell;
        qvp3::Project p{qvp3::Neighbours{&pipeline, nullptr, &shell, nullptr}};
        p.data.ProjectFolder = project;
        p.data.ProjectTitle = "Orchestra";
        p.data.CDSpace = 80 * 60;  // a disc of 80 minutes, as a new project has it
        for (const fs::path& score : scores) {
            qvp3::ProjectEntry entry;
            entry.Filename = score;
            pipeline.cnvEntryInit(entry, p);
            if (pipeline.openEntry(entry, p, false, false) != 0) error = "a score did not open";
        }
        if (error.empty() && !qvp3::prjWriteFile(p, &projectFile)) error = "the project could not be written";
        for (qvp3::ProjectEntry& e : p.entries) pipeline.cnvEntryFreeModel(e);
        engine.Release();
    }
};

// The most memory the process held so far (VmHWM), in megabytes; -1 when gone.
double peakMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return static_cast<double>(std::atol(line.c_str() + 6)) / 1024.0;
    }
    return -1.0;
}

// CPU clock ticks of a process, all its threads.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

struct Opening {
    double seconds = 0.0;
    double megabytes = 0.0;
    double stallMs = -1.0;  // the longest time the window's thread did not answer; -1 unknown
    bool ok = false;
};

// The program's own report of its window thread (QVP3_STALLS): the longest
// time between two of its 10 ms ticks from the opening on; -1 when the
// program wrote none (an earlier build).
double longestStall(const fs::path& report) {
    std::ifstream in(report);
    std::string key;
    double value = 0.0;
    while (in >> key >> value) {
        if (key == "loop_ms") return value;
    }
    return -1.0;
}

// The engine alone in a process of its own: it reads the project's scores
// as the program's opening does and works out their playing times. The
// seconds from the start to the process's end; a negative value when it failed.
double engineAlone(const Home& home) {
    const fs::path folder = home.projectFile.parent_path();
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return -1.0;
    if (pid == 0) {
        qvp3::CTavtuneLib engine;
        engine.Init(0, QVP3_PROGRAM_DIR);
        int failed = 0;
        for (const char* name : {"symphony.tvrx", "movement.tvrx"}) {
            std::int32_t ms = 0;
            if (engine.OpenScore(folder / name, 0) != qvp3::kTavtuneOk || engine.GetPlayTime(ms) != 0 || ms <= 0) ++failed;
            engine.CloseScore();
        }
        engine.Release();
        _exit(failed);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

// Starts the program with the project and waits until its main loop has been
// idle for a second; then ends it.
Opening openInProgram(const std::string& program, const Home& home) {
    Opening result;
    const fs::path stalls = home.dir / "stalls.txt";
    std::error_code gone;
    fs::remove(stalls, gone);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        const std::string h = home.dir.string();
        setenv("HOME", h.c_str(), 1);
        setenv("QVP3_CONFIG_HOME", (home.dir / "config").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (home.dir / "Documents").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", h.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.dir / ".config").c_str(), 1);
        setenv("QVP3_STALLS", stalls.c_str(), 1);
        // On a display (xvfb-run) as on a desktop; without one, Qt's offscreen platform.
        if (getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        execl(program.c_str(), program.c_str(), home.projectFile.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Samples of (time, ticks); idle once the last second grew by kIdleTicks at most.
    std::vector<std::pair<Clock::time_point, long>> samples;
    bool idle = false;
    while (Clock::now() - start < kGiveUp) {
        const long ticks = cpuTicks(pid);
        // Read from the program itself: what the forked copy of this process held before exec does not count.
        const double peak = peakMegabytes(pid);
        if (ticks < 0 || peak < 0.0) break;
        result.megabytes = std::max(result.megabytes, peak);
        const auto now = Clock::now();
        samples.emplace_back(now, ticks);
        std::size_t first = samples.size() - 1;
        while (first > 0 && now - samples[first - 1].first <= kIdleSpan) --first;
        if (now - samples[first].first >= kIdleSpan - 2 * kPoll && ticks - samples[first].second <= kIdleTicks) {
            result.seconds = std::chrono::duration<double>(samples[first].first - start).count();
            idle = true;
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    result.ok = idle;
    result.stallMs = longestStall(stalls);
    return result;
}

std::string spreadText(const bench::Spread& s, const char* unit) {
    char text[128];
    std::snprintf(text, sizeof text, "%.2f %s (middle half %.2f-%.2f, all %.2f-%.2f)", s.median, unit, s.lowQuartile,
                  s.highQuartile, s.lowest, s.highest);
    return text;
}

void BM_OpenProject(benchmark::State& state) {
    char pattern[] = "/tmp/qvp3-bench-open-XXXXXX";
    if (keptHome.empty() && mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path dir = keptHome.empty() ? fs::path(pattern) : fs::path(keptHome);
    // A home of the caller's stays, with its project, for the next run.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removal(&dir, [](const fs::path* d) {
        std::error_code ignored;
        if (keptHome.empty()) fs::remove_all(*d, ignored);
    });
    const Home home(dir);
    if (!home.error.empty()) {
        state.SkipWithError(home.error.c_str());
        return;
    }
    const std::string work = QVP3_PROGRAM;
    const bool compare = !referenceProgram.empty();
    std::vector<double> memory[2];
    std::vector<double> stalls[2];
    // Per round: the engine alone, this build, and the earlier build.
    std::vector<double> engineSeconds;
    std::vector<double> workSeconds;
    std::vector<double> earlierSeconds;
    bool ok = true;
    const auto side = [&](const std::string& program, int which) {
        const Opening o = openInProgram(program, home);
        ok = ok && o.ok;
        memory[which].push_back(o.megabytes);
        if (o.stallMs >= 0.0) stalls[which].push_back(o.stallMs);
        return o.seconds;
    };
    for (auto _ : state) {
        // The first opening fills the file cache; it is not counted.
        openInProgram(work, home);
        for (int round = 0; round < kRounds; ++round) {
            // The sides of a round one after another, the first of one round last in the next.
            std::vector<std::function<void()>> sides{
                [&] {
                    const double seconds = engineAlone(home);
                    ok = ok && seconds > 0.0;
                    engineSeconds.push_back(seconds);
                },
                [&] { workSeconds.push_back(side(work, 1)); }};
            if (compare) sides.push_back([&] { earlierSeconds.push_back(side(referenceProgram, 0)); });
            std::rotate(sides.begin(), sides.begin() + round % static_cast<int>(sides.size()), sides.end());
            for (const auto& run : sides) run();
        }
        state.SetIterationTime(bench::spreadOf(workSeconds).median);
    }
    if (!ok) {
        state.SkipWithError("a program or the engine alone did not come to rest within the limit");
        return;
    }
    const bench::Spread seconds = bench::spreadOf(workSeconds);
    const bench::Spread megabytes = bench::spreadOf(memory[1]);
    const bench::Spread engine = bench::spreadOf(engineSeconds);
    std::vector<double> overEngine;
    for (std::size_t i = 0; i < workSeconds.size() && i < engineSeconds.size(); ++i) {
        overEngine.push_back(workSeconds[i] / engineSeconds[i]);
    }
    const bench::Spread ratio = bench::spreadOf(overEngine);
    state.counters["source_MB"] = home.sourceMegabytes;
    state.counters["ready_s"] = seconds.median;
    state.counters["peak_MB"] = megabytes.median;
    state.counters["engine_alone_s"] = engine.median;
    state.counters["ready_over_engine"] = ratio.median;
    std::printf("opening a project of %.1f MB of MusicXML (two converted scores) to an idle main loop, %d rounds\n",
                home.sourceMegabytes, kRounds);
    std::printf("  this build:  %s, peak %s\n", spreadText(seconds, "s").c_str(), spreadText(megabytes, "MB").c_str());
    std::printf("  the engine alone reading the two scores: %s\n", spreadText(engine, "s").c_str());
    std::printf("  this build over the engine alone, round by round: %.2fx (middle half %.2f-%.2fx, all %.2f-%.2fx)\n",
                ratio.median, ratio.lowQuartile, ratio.highQuartile, ratio.lowest, ratio.highest);
    // The window's longest stall once its main loop ran (a tick comes every 10 ms).
    const auto stallText = [&stalls](int which) {
        if (stalls[which].empty()) return std::string("not reported");
        const bench::Spread s = bench::spreadOf(stalls[which]);
        char text[128];
        std::snprintf(text, sizeof text, "%.0f ms (middle half %.0f-%.0f, all %.0f-%.0f)", s.median, s.lowQuartile,
                      s.highQuartile, s.lowest, s.highest);
        return std::string(text);
    };
    std::printf("  this build's longest window stall: %s\n", stallText(1).c_str());
    if (!stalls[1].empty()) state.counters["stall_ms"] = bench::spreadOf(stalls[1]).median;
    if (compare) {
        std::printf("  reference's longest window stall: %s\n", stallText(0).c_str());
        const bench::Spread before = bench::spreadOf(earlierSeconds);
        const bench::Spread beforeMemory = bench::spreadOf(memory[0]);
        std::printf("  reference:   %s, peak %s\n", spreadText(before, "s").c_str(),
                    spreadText(beforeMemory, "MB").c_str());
        std::vector<double> overEarlier;
        for (std::size_t i = 0; i < workSeconds.size() && i < earlierSeconds.size(); ++i) {
            overEarlier.push_back(workSeconds[i] / earlierSeconds[i]);
        }
        std::printf("  this build over the reference: %s\n",
                    bench::describeOverhead(bench::spreadOf(overEarlier)).c_str());
        state.counters["reference_ready_s"] = before.median;
        state.counters["reference_peak_MB"] = beforeMemory.median;
    }
    const auto verdict = [](const bench::Spread& s, double goal) {
        return s.highQuartile <= goal ? "met" : (s.lowQuartile > goal ? "MISSED" : "spread too wide for a verdict");
    };
    std::printf("  goal ready <= %.1fx the engine alone: %s; goal peak <= %.0f MB: %s\n", kGoalOverEngine,
                verdict(ratio, kGoalOverEngine), kGoalMegabytes, verdict(megabytes, kGoalMegabytes));
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        constexpr std::string_view kOption = "--reference=";
        constexpr std::string_view kHome = "--home=";
        if (std::string_view(argv[i]).rfind(kOption, 0) == 0) {
            referenceProgram = argv[i] + kOption.size();
        } else if (std::string_view(argv[i]).rfind(kHome, 0) == 0) {
            keptHome = argv[i] + kHome.size();
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
