// Trade mode's measurement: frame after frame until the scene is at rest, within a bound.
#include <chrono>
#include <cstdio>
#include <iostream>

#include "vision/Console.h"
#include "vision/RestCheck.h"
#include "vision/Vision.h"

namespace visionmod {

// The steady clock cannot be moved by changes to the wall clock. A double timeout in seconds is
// converted to the clock's own duration, so restTimeoutS 2.5 puts the deadline 2.5 s after entry.
MeasureResult Vision::MeasureAtRest(const dimcam::Align& alignToDepth) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(trade_.restTimeoutS));
  RestWatch watch(trade_.restFrames, trade_.dMm);
  MeasureResult last;
  int frames = 0;
  for (;;) {
    last = MeasureOnce(alignToDepth);
    ++frames;
    // Rest is checked before the deadline, so at least one frame is always measured. A frame that
    // completes rest after the deadline still returns its result.
    if (watch.Add(last)) return last;
    if (Clock::now() >= deadline || params_.APPLICATION_STOP_REQUEST) break;
  }
  char line[240];
  std::snprintf(line, sizeof line,
                "Vision: Nothing measured: the box moved (its outline or height did not stay "
                "within %d mm over %d consecutive frames; %d frames in %.1f s).\n",
                trade_.dMm, trade_.restFrames, frames, trade_.restTimeoutS);
  std::cout << line;
  // All zeros reports nothing measured. Only the last frame's hand flag is carried over, so the
  // caller can still tell a hand caused the motion.
  MeasureResult none;
  none.handsDetected = last.handsDetected;
  return none;
}

}  // namespace visionmod
