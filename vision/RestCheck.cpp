// Rest: consecutive measurements that agree within the dimension interval.
#include "vision/RestCheck.h"

#include <algorithm>
#include <cmath>

namespace visionmod {
namespace {

bool Near(double a, double b, double toleranceMm) { return std::fabs(a - b) <= toleranceMm; }

}  // namespace

bool ResultsAgree(const MeasureResult& a, const MeasureResult& b, double toleranceMm) {
  if (a.handsDetected != b.handsDetected) return false;
  // A box that slides keeps its sizes: its outline's place must stay too.
  if (a.mmPerPx > 0 && b.mmPerPx > 0) {
    const double movedPx = std::hypot(a.centreXPx - b.centreXPx, a.centreYPx - b.centreYPx);
    if (!(movedPx * (a.mmPerPx + b.mmPerPx) / 2 <= toleranceMm)) return false;
  }
  return Near(std::min(a.x, a.y), std::min(b.x, b.y), toleranceMm) &&
         Near(std::max(a.x, a.y), std::max(b.x, b.y), toleranceMm) && Near(a.z, b.z, toleranceMm);
}

RestWatch::RestWatch(int frames, double toleranceMm)
    : frames_(std::max(1, frames)), toleranceMm_(toleranceMm) {}

bool RestWatch::Add(const MeasureResult& result) {
  // Against the run's first: a box creeping by less than the tolerance each frame still moves.
  if (first_ && ResultsAgree(*first_, result, toleranceMm_)) {
    ++run_;
  } else {
    first_ = result;
    run_ = 1;
  }
  return run_ >= frames_;
}

}  // namespace visionmod
