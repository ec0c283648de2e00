// Real-time play: a generated score of five minutes (two parts of eighths
// and chords at quarter = 240) plays on the file's time-critical worker into a
// capture device, and each note-on's arrival is compared with its due time
// (the pass's start plus the exact time of the step that plays it).
//
// A player cannot be more punctual than the machine wakes it. So while the
// pass plays, a bare sleeper on a thread of the same priority sleeps to the
// same step deadlines and does nothing else: its lateness at the steps that
// carry notes is the machine's own floor at that very time (on a virtual
// machine whose processors are taken away now and then it is far above the
// goal). The two run side by side over several rounds; each round gives the
// pass's figures, the floor's, and the pass's excess over the floor.
//
// Counters, each the median of the rounds: mean_late_us, p99_late_us and
// worst_late_us of the pass, floor_mean_us and floor_worst_us of the bare
// sleeper, excess_mean_us (pass mean - floor mean). The goal (mean below
// 0.5 ms, worst below 2 ms) holds for an idle machine: it is judged on the
// pass when the floor itself meets it; otherwise the machine cannot show it,
// and the line says so beside the pass's excess over the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "alternating_pairs.h"
#include "musicxml/convert_proc.h"
#include "musicxml/mxml_file.h"
#include "musicxml/play_model_builder.h"
#include "platform/midi_out.h"
#include "platform/threads.h"
#include "play/play_proc.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBars = 300;  // a bar a second
constexpr int kRounds = 5;
constexpr int kTempo = 240;
constexpr double kGoalMeanUs = 500.0;
constexpr double kGoalWorstUs = 2000.0;

// The machine's load averages over 1, 5 and 15 minutes, as the system gives them.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string measure(int part, int index) {
    static const char* const kSteps[] = {"C", "D", "E", "F", "G", "A", "B"};
    std::string m = "<measure number=\"" + std::to_string(index + 1) + "\">";
    if (index == 0) {
        m += "<attributes><divisions>2</divisions><time><beats>4</beats><beat-type>4</beat-type></time></attributes>"
             "<sound tempo=\"" + std::to_string(kTempo) + "\"/>";
    }
    for (int n = 0; n < 8; ++n) {
        const int degree = (part * 3 + index * 5 + n) % 14;
        const std::string pitch = std::string("<pitch><step>") + kSteps[degree % 7] + "</step><octave>" +
                                  std::to_string(4 + degree / 7) + "</octave></pitch>";
        m += "<note>" + pitch + "<duration>1</duration><voice>1</voice><type>eighth</type></note>";
        if (n % 4 == 0) m += "<note><chord/>" + pitch + "<duration>1</duration><voice>1</voice><type>eighth</type></note>";
    }
    return m + "</measure>";
}

fs::path writeScore() {
    const fs::path path = fs::temp_directory_path() / "qvp3_bench_play_realtime.xml";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE score-partwise PUBLIC "
                      "\"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" \"http://www.musicxml.org/dtds/partwise.dtd\">\n"
                      "<score-partwise version=\"4.0\"><part-list>"
                      "<score-part id=\"P1\"><part-name>One</part-name></score-part>"
                      "<score-part id=\"P2\"><part-name>Two</part-name></score-part></part-list>";
    for (int part = 0; part < 2; ++part) {
        xml += "<part id=\"P" + std::to_string(part + 1) + "\">";
        for (int bar = 0; bar < kBars; ++bar) xml += measure(part, bar);
        xml += "</part>";
    }
    xml += "</score-partwise>\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << xml;
    return path;
}

// The machine's clock; its first reading is the start of the pass's music.
class StartClock : public scoreconv::CRealTimeClock {
public:
    TimePoint now() const override {
        const TimePoint t = Clock::now();
        TimePoint expected{};
        start_.compare_exchange_strong(expected, t);
        return t;
    }
    TimePoint start() const { return start_.load(); }

private:
    mutable std::atomic<TimePoint> start_{TimePoint{}};
};

// The step every note plays on: the first at or after its tick.
struct Steps {
    double stepMs = 0.0;
    std::vector<int64_t> noteSteps;  // one per note-on, sorted
};

Steps noteSteps(const scoreconv::CMxmlFile& file) {
    const int64_t step = file.ticksPerQuarter >> 5;
    Steps s;
    s.stepMs = 60000.0 * static_cast<double>(step) / (kTempo * file.ticksPerQuarter);
    for (int32_t r = 0; r + 1 < file.events.rowCount(); ++r) {
        for (int32_t v = 0; v < file.events.voiceCount(r); ++v) {
            for (const scoreconv::CScoreEvent& e : file.events.events(r, v)) {
                if (!e.isKind(scorecore::kKindNote)) continue;
                for (int32_t h = 0; h < e.headCount; ++h) s.noteSteps.push_back((int64_t{e.start} + step - 1) / step);
            }
        }
    }
    std::sort(s.noteSteps.begin(), s.noteSteps.end());
    return s;
}

Clock::time_point deadline(Clock::time_point start, int64_t step, double stepMs) {
    return start + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double, std::milli>(static_cast<double>(step) * stepMs));
}

struct Lateness {
    double meanUs = 0.0;
    double p99Us = 0.0;
    double worstUs = 0.0;
};

Lateness latenessOf(std::vector<double> late) {
    Lateness l;
    if (late.empty()) return l;
    std::sort(late.begin(), late.end());
    double sum = 0.0;
    for (double x : late) sum += x;
    l.meanUs = sum / static_cast<double>(late.size());
    l.p99Us = late[(late.size() - 1) * 99 / 100];
    l.worstUs = late.back();
    return l;
}

// The machine's floor: sleeps to every step deadline up to the last note's,
// at the pass's priority, and keeps the lateness of the steps that carry notes
// (once per note, as the pass is measured).
class BareSleeper {
public:
    explicit BareSleeper(const Steps& steps) : steps_(steps) {}
    void start() {
        thread_ = std::thread([this] {
            platform::setCurrentThreadPriority(platform::ThreadPriority::TimeCritical);
            const Clock::time_point start = Clock::now();
            const int64_t last = steps_.noteSteps.empty() ? 0 : steps_.noteSteps.back();
            std::vector<double> byStep(static_cast<std::size_t>(last + 1), 0.0);
            for (int64_t k = 0; k <= last && !stop_.load(); ++k) {
                const Clock::time_point due = deadline(start, k, steps_.stepMs);
                std::this_thread::sleep_until(due);
                byStep[static_cast<std::size_t>(k)] = std::chrono::duration<double, std::micro>(Clock::now() - due).count();
            }
            for (int64_t k : steps_.noteSteps) late_.push_back(byStep[static_cast<std::size_t>(k)]);
        });
    }
    std::vector<double> finish() {
        if (thread_.joinable()) thread_.join();
        return late_;
    }
    ~BareSleeper() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    const Steps& steps_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<double> late_;
};

struct Round {
    Lateness pass;
    Lateness floor;
    std::size_t notes = 0;
};

// One round: the pass and the bare sleeper side by side. Empty on failure, with the reason.
std::optional<Round> playRound(const fs::path& score, std::string& error) {
    auto file = scoreconv::CMxmlFile::newFile(nullptr, scoreconv::kModeRealTime, nullptr, 480, "bench", nullptr);
    if (scoreconv::loadPlayModel(*file, score) != 0) {
        error = "the score did not load";
        return std::nullopt;
    }
    const Steps steps = noteSteps(*file);
    platform::CaptureMidiOut device;
    StartClock clock;
    const scoreconv::CPlayParams params;
    BareSleeper floor(steps);
    floor.start();
    if (scoreconv::playOnWorker(*file, &params, &device, &clock) != 0) {
        error = "no play thread";
        return std::nullopt;
    }
    while (file->worker.running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    file->worker.stop(std::chrono::milliseconds(0));

    std::vector<Clock::time_point> arrived;
    for (const auto& m : device.messages()) {
        const uint32_t status = m.packed & 0xF0u;
        if (status == 0x90 && ((m.packed >> 16) & 0x7Fu) != 0) arrived.push_back(m.time);
    }
    std::sort(arrived.begin(), arrived.end());
    if (steps.noteSteps.empty() || arrived.size() != steps.noteSteps.size()) {
        error = "the notes played are not the notes of the score";
        return std::nullopt;
    }
    std::vector<double> late;
    for (std::size_t i = 0; i < arrived.size(); ++i) {
        const Clock::time_point due = deadline(clock.start(), steps.noteSteps[i], steps.stepMs);
        late.push_back(std::chrono::duration<double, std::micro>(arrived[i] - due).count());
    }
    Round r;
    r.pass = latenessOf(std::move(late));
    r.floor = latenessOf(floor.finish());
    r.notes = arrived.size();
    return r;
}

bool meetsGoal(const Lateness& l) { return l.meanUs < kGoalMeanUs && l.worstUs < kGoalWorstUs; }

// "812.4 us (621.0 to 990.2)": the median of the rounds and their range.
std::string median(const std::vector<double>& values) {
    const bench::Spread s = bench::spreadOf(values);
    char text[96];
    std::snprintf(text, sizeof text, "%.1f us (%.1f to %.1f)", s.median, s.lowest, s.highest);
    return text;
}

void BM_PlayRealTimeLateness(benchmark::State& state) {
    const fs::path score = writeScore();
    std::vector<Round> rounds;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            std::string error;
            const auto r = playRound(score, error);
            if (!r) {
                state.SkipWithError(error.c_str());
                return;
            }
            rounds.push_back(*r);
        }
    }
    std::vector<double> mean, p99, worst, floorMean, floorWorst, excessMean, excessWorst;
    int floorMet = 0;
    int passMet = 0;
    for (const Round& r : rounds) {
        mean.push_back(r.pass.meanUs);
        p99.push_back(r.pass.p99Us);
        worst.push_back(r.pass.worstUs);
        floorMean.push_back(r.floor.meanUs);
        floorWorst.push_back(r.floor.worstUs);
        excessMean.push_back(r.pass.meanUs - r.floor.meanUs);
        excessWorst.push_back(r.pass.worstUs - r.floor.worstUs);
        floorMet += meetsGoal(r.floor) ? 1 : 0;
        passMet += meetsGoal(r.pass) ? 1 : 0;
    }
    state.counters["notes"] = static_cast<double>(rounds.empty() ? 0 : rounds.front().notes);
    state.counters["mean_late_us"] = bench::spreadOf(mean).median;
    state.counters["p99_late_us"] = bench::spreadOf(p99).median;
    state.counters["worst_late_us"] = bench::spreadOf(worst).median;
    state.counters["floor_mean_us"] = bench::spreadOf(floorMean).median;
    state.counters["floor_worst_us"] = bench::spreadOf(floorWorst).median;
    state.counters["excess_mean_us"] = bench::spreadOf(excessMean).median;

    const int n = static_cast<int>(rounds.size());
    const char* verdict = passMet == n                  ? "met"
                          : floorMet == n                ? "MISSED"
                          : floorMet == 0                ? "not shown by this machine: its own wake-ups miss the goal"
                                                         : "the machine's own wake-ups miss the goal in some rounds";
    std::printf("real-time play over %d s, %d rounds, %zu note-ons each (median of the rounds, their range):\n"
                "  the pass:        mean %s, 99th percentile %s, worst %s\n"
                "  the machine's own wake-ups at the same steps: mean %s, worst %s\n"
                "  the pass over the machine's: mean %s, worst %s\n"
                "goal mean < %.0f us, worst < %.0f us on an idle machine: %s (load average %s)\n",
                kBars * 4 * 60 / kTempo, n, rounds.empty() ? std::size_t{0} : rounds.front().notes,
                median(mean).c_str(), median(p99).c_str(), median(worst).c_str(), median(floorMean).c_str(),
                median(floorWorst).c_str(), median(excessMean).c_str(), median(excessWorst).c_str(), kGoalMeanUs,
                kGoalWorstUs, verdict, loadAverage().c_str());
    std::error_code ec;
    fs::remove(score, ec);
}

BENCHMARK(BM_PlayRealTimeLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
