#include "camera/BackendChoice.h"

#include <iostream>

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

}  // namespace dimcam
