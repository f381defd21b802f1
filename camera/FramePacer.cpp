/*
 * Paces frames by slots of period_ counted from start_. NextDue picks the current slot, but never
 * one at or before the last delivered. Wait and Poll hold that slot against the caller's deadline
 * or the clock. Delivered records the slot the caller used, so a frame that is not reported is due
 * again.
 */
#include "camera/FramePacer.h"

#include <algorithm>
#include <string>
#include <thread>

#include "camera/Types.h"

namespace dimcam {

namespace {

// Waits out the caller's timeout, as with a camera that sends nothing, then says so.
// Frozen: librealsense2's text, which the station prints when the camera stalls.
[[noreturn]] void TimeOut(FramePacer::Clock::time_point deadline, unsigned int timeout_ms) {
  std::this_thread::sleep_until(deadline);
  throw Error("Frame didn't arrive within " + std::to_string(timeout_ms), "wait_for_frames",
              "timeout_ms:" + std::to_string(timeout_ms));
}

}  // namespace

FramePacer::FramePacer(int fps)
    : period_(std::chrono::nanoseconds(1000000000LL / std::max(1, fps))), start_(Clock::now()) {}

FramePacer::Clock::time_point FramePacer::Wait(unsigned int timeout_ms,
                                               const std::function<bool()>& sendsNothing,
                                               const std::function<void()>& beforeSleep) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (sendsNothing()) TimeOut(deadline, timeout_ms);
  const auto due = NextDue();
  // When the slot falls past the deadline, it sleeps out the whole timeout and throws rather than
  // sleeping to the slot.
  if (due > deadline) TimeOut(deadline, timeout_ms);
  if (beforeSleep) beforeSleep();
  std::this_thread::sleep_until(due);
  if (sendsNothing()) TimeOut(deadline, timeout_ms);  // stopped while we waited
  return due;
}

std::optional<FramePacer::Clock::time_point> FramePacer::Poll(
    const std::function<bool()>& sendsNothing) const {
  const auto due = NextDue();
  if (sendsNothing() || due > Clock::now()) return std::nullopt;
  return due;
}

void FramePacer::Delivered(Clock::time_point due) {
  lastSlot_ = (due - start_) / period_;
  ++delivered_;
}

FramePacer::Clock::time_point FramePacer::NextDue() const {
  const auto now = Clock::now();
  long long slot = (now - start_) / period_;
  // With a 100 ms period and slot 3 delivered, a call at 350 ms gives slot 4 at 400 ms. A call at
  // 720 ms gives slot 7, dropping slots 4 to 6.
  if (delivered_ > 0 && slot <= lastSlot_) slot = lastSlot_ + 1;
  return start_ + slot * period_;
}

}  // namespace dimcam
