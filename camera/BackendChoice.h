#pragma once

// Which backend a Context opens: the choice from plain values, and the process-default factory
// that Context() and Pipeline() without arguments use.

#include <functional>
#include <memory>
#include <string>

#include "camera/Backend.h"

namespace dimcam {

// Frozen: scripts, the package and the station's tests name the scene file by this variable.
inline constexpr const char* kSceneEnvironmentVariable = "DIMCORE_CAMERA_SCENE";

// The simulated camera when simulatedScene names a scene file, else librealsense2 when built in,
// else a backend with no devices. Never a silent fallback: a scene that is missing or invalid is a
// simulated camera without devices, not a real one. A camera library that cannot start gives one
// line on standard error and a backend with no devices.
std::shared_ptr<Backend> ChooseBackend(const std::string& simulatedScene);

using BackendFactory = std::function<std::shared_ptr<Backend>()>;

// ChooseBackend with the scene named by DIMCORE_CAMERA_SCENE.
// Temporary: goes once the station hands the scene path down and installs its own factory.
std::shared_ptr<Backend> MakeBuiltInBackend();
// A backend from the current process-default factory (what Context() uses).
std::shared_ptr<Backend> MakeDefaultBackend();
// Replaces the process-default factory; an empty factory restores the built-in choice.
void SetDefaultBackendFactory(BackendFactory factory);

// Sets the process-default factory for its lifetime and restores the previous one afterwards.
class ScopedBackendFactory {
 public:
  explicit ScopedBackendFactory(BackendFactory factory);
  // Every Context made meanwhile uses this one backend.
  explicit ScopedBackendFactory(std::shared_ptr<Backend> backend);
  ~ScopedBackendFactory();
  ScopedBackendFactory(const ScopedBackendFactory&) = delete;
  ScopedBackendFactory& operator=(const ScopedBackendFactory&) = delete;

 private:
  BackendFactory previous_;
};

}  // namespace dimcam
