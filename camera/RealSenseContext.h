#pragma once

// The librealsense2 backend over a context of the caller's: for programs that add devices of their
// own to the context (a software device, a recording). Only in builds with the library.

#include <librealsense2/rs.hpp>
#include <memory>
#include <string>

#include "camera/Backend.h"

namespace dimcam {

struct RealSenseOptions {
  // Plays this recording (.bag) instead of the context's cameras: its one device is listed, and a
  // started pipeline plays the file (from the start again at its end when loop is set).
  std::string playback;
  bool loop = true;
  // Every started pipeline also records what it streams to this .bag file.
  std::string recordTo;
};

std::shared_ptr<Backend> MakeRealSenseBackend(rs2::context context, RealSenseOptions options = {});

}  // namespace dimcam
