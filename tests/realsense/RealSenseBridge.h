#pragma once

// A camera for tests made with librealsense2's software device: the simulated camera's scene is
// rendered and pushed into a real rs2::pipeline, so that the librealsense2 backend runs unchanged
// through the library's own discovery, pipeline, syncer, align, threshold filter and colorizer.

#include <librealsense2/rs.hpp>
#include <memory>
#include <string>

#include "camera/BackendChoice.h"
#include "camera/Types.h"

namespace rsbridge {

struct BridgeOptions {
  // The scene file, read again whenever it changes (as the simulated camera does). Once two frames
  // of a changed scene have gone to the library, "Bridge: the changed scene is on the camera" is
  // printed.
  std::string scenePath;
  // The colour sensor lists its YUYV profiles first, one of them the default, as some cameras do.
  bool yuyvFirst = false;
  std::string serial = "BRIDGE-0001";
};

class Bridge {
 public:
  explicit Bridge(BridgeOptions options);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Makes librealsense2 backends over the bridge's context (each with the one software device).
  dimcam::BackendFactory Factory() const;
  // The library's context that holds the software device.
  rs2::context Context() const;
  // The visual preset as the software device's depth sensor holds it.
  float VisualPreset() const;
  // Frame pairs pushed into the library so far.
  unsigned long long Pushed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rsbridge
