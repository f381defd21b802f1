#pragma once

// The librealsense2 backend over a context of the caller's: for programs that add devices of their
// own to the context (a software device, a recording). Only in builds with the library.

#include <librealsense2/rs.hpp>
#include <memory>

#include "camera/Backend.h"

namespace dimcam {

std::shared_ptr<Backend> MakeRealSenseBackend(rs2::context context);

}  // namespace dimcam
