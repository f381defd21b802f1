#pragma once

// Frames at a stream's rate, for backends that make their frames themselves (the simulated camera,
// a recording). As a camera's frame queue: a consumer that falls behind gets the newest slot, and
// the frames nobody took are dropped.

#include <chrono>
#include <functional>
#include <optional>

namespace dimcam {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Slots of 1/fps seconds from now (at least one a second).
  explicit FramePacer(int fps);

  // The wait of StreamHandler::WaitForFrames: sleeps until the next frame is due and returns its
  // slot. While `sendsNothing` holds (asked before and after the sleep), or when the next frame is
  // not due within `timeout_ms`, waits out the timeout as with a camera that sends nothing and
  // throws Error "Frame didn't arrive within N". `beforeSleep`, when given, runs once the frame
  // will come, before the sleep: a frame made then is on time.
  Clock::time_point Wait(unsigned int timeout_ms, const std::function<bool()>& sendsNothing,
                         const std::function<void()>& beforeSleep = nullptr) const;

  // The check of StreamHandler::PollForFrames: the next frame's slot when it is due now and
  // `sendsNothing` does not hold.
  std::optional<Clock::time_point> Poll(const std::function<bool()>& sendsNothing) const;

  // Counts the frame of slot `due` as delivered.
  void Delivered(Clock::time_point due);
  unsigned long long delivered() const { return delivered_; }

 private:
  Clock::time_point NextDue() const;

  std::chrono::nanoseconds period_;
  Clock::time_point start_;
  unsigned long long delivered_ = 0;
  long long lastSlot_ = -1;
};

}  // namespace dimcam
