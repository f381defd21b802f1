#pragma once

// The backend interface behind Context, Device, Sensor and Pipeline: one implementation per camera
// library (librealsense2), the simulated camera, and devices described as data for tests.

#include <memory>
#include <vector>

#include "camera/DeviceHandler.h"

namespace dimcam {

class Backend {
 public:
  virtual ~Backend() = default;
  // The devices connected now, in a stable order.
  virtual std::vector<std::shared_ptr<DeviceHandler>> QueryDevices() = 0;
};

}  // namespace dimcam
