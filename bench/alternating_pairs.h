// Judging a piece of work against a reference on a machine that other work
// shares: the two run as pairs, one right after the other, the one that goes
// first alternating from round to round, so that both meet the same load and
// neither always finds the caches the other left. Each pair gives a ratio
// (work / reference); the rounds give the median ratio and its spread. A goal
// is judged only when the spread lies wholly on one side of it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The spread of a few values: the median, the quartiles (the middle half of
// the values lies between them) and the extremes.
struct Spread {
    std::size_t count = 0;
    double median = 0.0;
    double lowQuartile = 0.0;
    double highQuartile = 0.0;
    double lowest = 0.0;
    double highest = 0.0;
};
Spread spreadOf(std::vector<double> values);

// The seconds each side took in every round.
struct Pairs {
    std::vector<double> reference;
    std::vector<double> work;
    // work / reference of every round.
    std::vector<double> ratios() const;
};

// Runs rounds pairs. Each side runs the work it stands for and answers its
// seconds (so that it may time only part of what it does, or keep times of
// its own stages); the reference goes first in the even rounds.
Pairs runAlternatingPairs(int rounds, const std::function<double()>& reference, const std::function<double()>& work);

// Times one call in seconds of wall clock.
double secondsOf(const std::function<void()>& run);

enum class Verdict { Met, Missed, TooWide };

// A goal on the overhead of the work over the reference (the ratio minus 1,
// at most goalPct percent): met when the upper quartile of the ratios is
// within it, missed when the lower quartile is beyond it; between, the
// spread is too wide to tell.
Verdict judgeOverhead(const Spread& ratios, double goalPct);

// "median +3.1 % (middle half +1.0 to +4.2 %, all -2.0 to +8.3 %, 7 pairs)"
std::string describeOverhead(const Spread& ratios);
// "goal <= 5 %: met", "... MISSED", "... spread too wide for a verdict"
std::string describeVerdict(Verdict verdict, double goalPct);

}  // namespace bench
