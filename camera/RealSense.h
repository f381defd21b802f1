#pragma once

#include <memory>
#include <string>

#include "camera/Backend.h"

namespace dimcam {

// True when this build includes the librealsense2 backend.
bool RealSenseBuiltIn();
// The librealsense2 backend, or nullptr when this build does not include it.
std::shared_ptr<Backend> MakeRealSenseBackend();
// A librealsense2 recording (.bag) played through the library, starting again after its last
// frame when `loop`; nullptr when this build does not include the library. Throws Error when the
// file cannot be played.
std::shared_ptr<Backend> MakeRealSenseRecordingBackend(const std::string& path, bool loop);

}  // namespace dimcam
