#pragma once

// Which backend a Context opens, chosen from plain values: the station's composition root decides
// (from its environment) and hands the camera module a factory; nothing here reads settings.

#include <functional>
#include <memory>
#include <string>

#include "camera/Backend.h"

namespace dimcam {

// The simulated camera when simulatedScene names a scene file, else librealsense2 when built in,
// else a backend with no devices. Never a silent fallback: a scene that is missing or invalid is a
// simulated camera without devices, not a real one. A camera library that cannot start gives one
// line on standard error and a backend with no devices.
std::shared_ptr<Backend> ChooseBackend(const std::string& simulatedScene);

// What a module that opens cameras is handed: makes the backend of each Context it opens.
using BackendFactory = std::function<std::shared_ptr<Backend>()>;

}  // namespace dimcam
