#pragma once

// Trade mode takes a result only at rest: the box's outline and height must agree over a number of
// consecutive depth frames.

#include <optional>

#include "vision/MeasureResult.h"

namespace visionmod {

// Whether two measurements tell the same: both nothing, or the two sides (either way round: the
// rectangle may start at another corner), the height and the outline's place each within
// toleranceMm, with the same hands flag.
bool ResultsAgree(const MeasureResult& a, const MeasureResult& b, double toleranceMm);

// Watches consecutive measurements for rest: at rest once the last `frames` of them agree with
// each other within toleranceMm (every one with the first of the run).
class RestWatch {
 public:
  RestWatch(int frames, double toleranceMm);
  // Takes the next frame's measurement; true once the scene is at rest.
  bool Add(const MeasureResult& result);
  // How many measurements the current run of agreeing ones holds.
  int run() const { return run_; }

 private:
  int frames_;
  double toleranceMm_;
  std::optional<MeasureResult> first_;
  int run_ = 0;
};

}  // namespace visionmod
