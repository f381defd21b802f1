#include "camera/BackendChoice.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <utility>

#include "camera/DescribedBackend.h"
#include "camera/RealSense.h"
#include "camera/sim/SimulatedBackend.h"

namespace dimcam {

std::shared_ptr<Backend> ChooseBackend(const std::string& simulatedScene) {
  if (!simulatedScene.empty()) return MakeSimulatedBackend(simulatedScene);
  try {
    if (std::shared_ptr<Backend> rs = MakeRealSenseBackend()) return rs;
  } catch (const Error& e) {
    // A camera library that cannot start is a station without cameras, not a crash.
    std::cerr << std::string("Camera library: ") + e.what() + "\n" << std::flush;
  }
  return MakeEmptyBackend();
}

// Temporary, until the station passes the scene down: the only read of the environment here.
std::shared_ptr<Backend> MakeBuiltInBackend() {
  const char* scene = std::getenv(kSceneEnvironmentVariable);
  return ChooseBackend(scene != nullptr ? scene : "");
}

namespace {

std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}
BackendFactory& CurrentFactory() {
  static BackendFactory factory;
  return factory;
}

}  // namespace

std::shared_ptr<Backend> MakeDefaultBackend() {
  BackendFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = CurrentFactory();
  }
  std::shared_ptr<Backend> backend = factory ? factory() : MakeBuiltInBackend();
  return backend ? backend : MakeEmptyBackend();
}

void SetDefaultBackendFactory(BackendFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  CurrentFactory() = std::move(factory);
}

ScopedBackendFactory::ScopedBackendFactory(BackendFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  previous_ = std::move(CurrentFactory());
  CurrentFactory() = std::move(factory);
}

ScopedBackendFactory::ScopedBackendFactory(std::shared_ptr<Backend> backend)
    : ScopedBackendFactory(BackendFactory([backend] { return backend; })) {}

ScopedBackendFactory::~ScopedBackendFactory() {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  CurrentFactory() = std::move(previous_);
}

}  // namespace dimcam
