#pragma once

// What a backend gives for one connected device: its information, its sensors, and streaming.

#include <memory>
#include <string>
#include <vector>

#include "camera/Frame.h"
#include "camera/SensorHandler.h"
#include "camera/StreamHandler.h"
#include "camera/Types.h"

namespace dimcam {

class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;
  virtual bool SupportsInfo(CameraInfo info) const = 0;
  // Throws Error for information the device does not report.
  virtual std::string GetInfo(CameraInfo info) const = 0;
  virtual std::vector<std::shared_ptr<SensorHandler>> Sensors() = 0;
  // Starts exactly these profiles (taken from this device's sensors); throws Error when the device
  // cannot deliver them.
  virtual std::unique_ptr<StreamHandler> Start(const std::vector<StreamProfile>& profiles) = 0;
};

}  // namespace dimcam
