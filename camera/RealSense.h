#pragma once

#include <memory>
#include <string>

#include "camera/Backend.h"

namespace dimcam {

// True when this build includes the librealsense2 backend.
bool RealSenseBuiltIn();
// The librealsense2 backend, or nullptr when this build does not include it.
std::shared_ptr<Backend> MakeRealSenseBackend();
// A librealsense2 recording (.bag) played as a camera (from the start again at its end when loop
// is set), or nullptr when this build does not include the library. Throws Error for a file the
// library cannot read.
std::shared_ptr<Backend> MakeRealSenseRecordingBackend(const std::string& path, bool loop);

}  // namespace dimcam
