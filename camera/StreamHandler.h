#pragma once

// What a backend gives for one started device: its frames, until the handler is destroyed.

#include "camera/Frame.h"

namespace dimcam {

// Delivers the frames of one started device; destroying it stops the streams.
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  // The next frame set; waits at most timeout_ms, then throws Error.
  virtual FrameSet WaitForFrames(unsigned int timeout_ms) = 0;
  // The next frame set when one is ready now.
  virtual bool PollForFrames(FrameSet* out) = 0;
};

}  // namespace dimcam
