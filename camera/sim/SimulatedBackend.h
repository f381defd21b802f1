#pragma once

// The simulated camera as a backend: one device that streams a scene file, paced like a camera.

#include <memory>
#include <string>

#include "camera/Backend.h"

namespace dimcam {

// Frozen: the simulated camera's serial, shown to clients and named in the documentation.
inline constexpr const char* kSimulatedSerial = "SIM-0001";

// One device "SIM-0001" while the scene file is valid, none when it is missing or invalid (with one
// line on standard error). The file is read again whenever it changes; an invalid change keeps the
// last good scene, with one line on standard error.
std::shared_ptr<Backend> MakeSimulatedBackend(const std::string& scenePath);

}  // namespace dimcam
