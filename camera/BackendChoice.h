#pragma once

// Which backend a Context opens, chosen from plain values: the station's composition root decides
// (from its environment) and hands the camera module a factory; nothing here reads settings.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "camera/Backend.h"

namespace dimcam {

// The camera a station opens.
struct CameraChoice {
  CameraChoice() = default;
  // A simulated scene only. Implicit, so that ChooseBackend(scenePath) reads as it always has.
  CameraChoice(std::string simulatedScene) : scene(std::move(simulatedScene)) {}
  CameraChoice(const char* simulatedScene) : scene(simulatedScene) {}

  std::string scene;      // a scene file of the simulated camera
  std::string recording;  // a recorded session: a folder with session.json, or a .bag file
  bool loop = true;       // a recording starts again after its last frame (else stops delivering)
};

// A recording when one is named (it takes precedence over a scene), else the simulated camera
// when a scene file is named, else librealsense2 when built in, else a backend with no devices.
// Never a silent fallback: a recording or scene that cannot be used is a backend without devices
// with one line on standard error, not another camera. A camera library that cannot start gives
// one line on standard error and a backend with no devices.
std::shared_ptr<Backend> ChooseBackend(const CameraChoice& choice);

// What a module that opens cameras is handed: makes the backend of each Context it opens.
using BackendFactory = std::function<std::shared_ptr<Backend>()>;

}  // namespace dimcam
