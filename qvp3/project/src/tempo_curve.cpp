/*
 * Keeps a tempo curve's two point lists, the file list and the recorded list, together with its
 * speed and base tempo. Points stay ordered by position through stpTempoCurveSetPoint, which
 * replaces a point with the same position, tag and kind. stpTempoCurveCopyPoints reuses
 * stpTempoCurveSetPoint so copied points merge the same way. Rescaling touches only the recorded
 * list.
 */
#include "qvp3_project/tempo_curve.h"

#include <algorithm>

namespace qvp3 {

namespace {

std::vector<TempoPoint>* pointList(TempoCurve& curve, int list) {
    // An out-of-range list index gives nullptr, which makes the callers return false.
    if (list < 0 || list >= kTempoCurveLists) return nullptr;
    return &curve.points[static_cast<std::size_t>(list)];
}

}  // namespace

void stpTempoCurveFree(TempoCurve& curve) {
    curve.points[TempoCurve::kFileList].clear();
    curve.points[TempoCurve::kRecordedList].clear();
}

bool stpTempoCurveSetSpeed(TempoCurve& curve, int speed) {
    // The divisor search ends only for a positive speed (speed 1 at 60000).
    if (speed <= 0) return false;
    // Searches upward from 100 for the first divisor at which speed / (60000 / divisor) is
    // non-zero. For speed 1000 the divisor stays 100, giving 1000 / 600 = 1 step; for speed 300 it
    // rises to 200, where 300 / 300 = 1.
    int divisor = 100;
    int steps = speed / (60000 / divisor);
    while (steps == 0) {
        ++divisor;
        steps = speed / (60000 / divisor);
    }
    curve.speed = speed;
    curve.speedDivisor = divisor;
    curve.speedSteps = steps;
    return true;
}

bool stpTempoCurveRescale(TempoCurve& curve, double newBase) {
    // Rejects zero, negative and NaN bases, because a NaN fails the > test.
    if (!(newBase > 0.0)) return false;
    if (newBase == curve.baseTempo) return true;
    // Without a base the recorded tempos are not relative to anything yet:
    // scaling by a base of -1 would turn them negative.
    if (curve.baseTempo > 0.0) {
        // For example, moving the base from 120 to 90 gives a factor of 0.75, so a recorded tempo
        // of 100 becomes 75.
        const double factor = newBase / curve.baseTempo;
        for (TempoPoint& point : curve.points[TempoCurve::kRecordedList]) point.tempo *= factor;
    }
    curve.baseTempo = newBase;
    return true;
}

bool stpTempoCurveSetPoint(TempoCurve& curve, int list, const TempoPoint& point, std::uint32_t lengthTicks) {
    std::vector<TempoPoint>* points = pointList(curve, list);
    if (points == nullptr || point.position > lengthTicks) return false;
    for (TempoPoint& existing : *points) {
        // A replacement keeps the existing point's spare field and takes everything else from the
        // new point.
        if (existing.position == point.position && existing.tag == point.tag && existing.kind == point.kind) {
            const std::uint32_t spare = existing.spare;
            existing = point;
            existing.spare = spare;
            return true;
        }
    }
    // A point is inserted before the first point at or past its position, so a point sharing a
    // position but not its tag or kind lands ahead of the existing ones.
    if (!points->empty() && point.position < points->back().position) {
        const auto at = std::find_if(points->begin(), points->end(),
                                     [&](const TempoPoint& p) { return p.position >= point.position; });
        points->insert(at, point);
        return true;
    }
    points->push_back(point);
    return true;
}

bool stpTempoCurveCopyPoints(TempoCurve& curve, int target, int source, bool clear) {
    std::vector<TempoPoint>* to = pointList(curve, target);
    const std::vector<TempoPoint>* from = pointList(curve, source);
    if (to == nullptr || from == nullptr) return false;
    const std::vector<TempoPoint> copy = *from;  // source and target may be one list
    if (clear) to->clear();
    // Each point goes through stpTempoCurveSetPoint, so points that match ones already in the
    // target replace them instead of doubling.
    for (const TempoPoint& point : copy) stpTempoCurveSetPoint(curve, target, point);
    return true;
}

}  // namespace qvp3
