#pragma once

// What a backend gives for one started device: its frames, until the handler is destroyed.

#include <memory>

#include "camera/Frame.h"

namespace dimcam {

class DeviceHandler;

// Delivers the frames of one started device; destroying it stops the streams.
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  // The next frame set; waits at most timeout_ms, then throws Error.
  virtual FrameSet WaitForFrames(unsigned int timeout_ms) = 0;
  // The next frame set when one is ready now.
  virtual bool PollForFrames(FrameSet* out) = 0;
  // The device object the streams come from, when the backend's library hands out another object
  // for the started camera than the one it listed (librealsense2 makes a device object per query;
  // options must be set on the one that streams). nullptr: the listed device itself.
  virtual std::shared_ptr<DeviceHandler> StreamingDevice() const { return nullptr; }
};

}  // namespace dimcam
