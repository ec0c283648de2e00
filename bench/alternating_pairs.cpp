/*
 * Turns timed rounds of two callables into a median ratio, its quartiles and a verdict on a goal.
 * runAlternatingPairs collects each side's seconds per round, and Pairs::ratios divides them round
 * by round. spreadOf sorts the ratios and reads interpolated quantiles. judgeOverhead and the
 * describe functions read that Spread as percentages over the reference.
 */
#include "alternating_pairs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace bench {

namespace {

// The value at fraction q of the sorted values, between neighbours where it falls between two.
double quantile(const std::vector<double>& sorted, double q) {
    // Needs sorted, non-empty values. Position q·(n−1) is interpolated between its neighbours: for
    // four values and q = 0.25, at = 0.75, giving v0 + 0.75·(v1 − v0).
    const double at = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(at));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

double pct(double ratio) { return (ratio - 1.0) * 100.0; }

}  // namespace

Spread spreadOf(std::vector<double> values) {
    Spread s;
    s.count = values.size();
    // Empty input leaves count 0, which judgeOverhead reads as TooWide.
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.median = quantile(values, 0.5);
    s.lowQuartile = quantile(values, 0.25);
    s.highQuartile = quantile(values, 0.75);
    s.lowest = values.front();
    s.highest = values.back();
    return s;
}

std::vector<double> Pairs::ratios() const {
    std::vector<double> out;
    // Rounds pair by index up to the shorter side; a reference not above zero drops its round, so
    // there can be fewer ratios than rounds.
    for (std::size_t i = 0; i < reference.size() && i < work.size(); ++i) {
        if (reference[i] > 0.0) out.push_back(work[i] / reference[i]);
    }
    return out;
}

Pairs runAlternatingPairs(int rounds, const std::function<double()>& reference, const std::function<double()>& work) {
    Pairs p;
    for (int round = 0; round < rounds; ++round) {
        double r = 0.0;
        double w = 0.0;
        // Even rounds run the reference first, so over an even count each side leads equally
        // often.
        if (round % 2 == 0) {
            r = reference();
            w = work();
        } else {
            w = work();
            r = reference();
        }
        p.reference.push_back(r);
        p.work.push_back(w);
    }
    return p;
}

double secondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Verdict judgeOverhead(const Spread& ratios, double goalPct) {
    if (ratios.count == 0) return Verdict::TooWide;
    // With a goal of 5, quartiles 1.02 and 1.04 meet it, a lower quartile of 1.06 misses it, and
    // 1.03 and 1.07 give TooWide.
    if (pct(ratios.highQuartile) <= goalPct) return Verdict::Met;
    if (pct(ratios.lowQuartile) > goalPct) return Verdict::Missed;
    return Verdict::TooWide;
}

std::string describeOverhead(const Spread& ratios) {
    char text[160];
    std::snprintf(text, sizeof text, "median %+.1f %% (middle half %+.1f to %+.1f %%, all %+.1f to %+.1f %%, %zu pairs)",
                  pct(ratios.median), pct(ratios.lowQuartile), pct(ratios.highQuartile), pct(ratios.lowest),
                  pct(ratios.highest), ratios.count);
    return text;
}

std::string describeVerdict(Verdict verdict, double goalPct) {
    char text[96];
    const char* word = verdict == Verdict::Met      ? "met"
                       : verdict == Verdict::Missed ? "MISSED"
                                                    : "spread too wide for a verdict";
    std::snprintf(text, sizeof text, "goal <= %.0f %%: %s", goalPct, word);
    return text;
}

}  // namespace bench
