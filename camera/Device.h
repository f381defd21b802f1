#pragma once

// Device discovery: Context -> Device -> Sensor, handles over a backend's handlers. Method names
// follow librealsense2's C++ API, which this layer mirrors, so the vision code reads like it.

#include <memory>
#include <string>
#include <vector>

#include "camera/Backend.h"
#include "camera/Frame.h"
#include "camera/Types.h"

namespace dimcam {

class Sensor {
 public:
  Sensor() = default;
  explicit Sensor(std::shared_ptr<SensorHandler> handler) : handler_(std::move(handler)) {}
  explicit operator bool() const { return handler_ != nullptr; }

  std::vector<StreamProfile> get_stream_profiles() const;
  bool supports(Option option) const;
  OptionRange get_option_range(Option option) const;
  float get_option(Option option) const;
  // Throws Error for an option the sensor lacks, InvalidValueError for a value out of range.
  void set_option(Option option, float value) const;
  // Sensors report their Name only.
  bool supports(CameraInfo info) const;
  std::string get_info(CameraInfo info) const;

 private:
  std::shared_ptr<SensorHandler> handler_;
};

class Device {
 public:
  Device() = default;
  explicit Device(std::shared_ptr<DeviceHandler> handler) : handler_(std::move(handler)) {}
  explicit operator bool() const { return handler_ != nullptr; }

  std::vector<Sensor> query_sensors() const;
  bool supports(CameraInfo info) const;
  // Throws Error when the device does not report that information.
  std::string get_info(CameraInfo info) const;

  const std::shared_ptr<DeviceHandler>& handler() const { return handler_; }

 private:
  std::shared_ptr<DeviceHandler> handler_;
};

// The connection to the cameras of one backend (see BackendChoice.h for how one is chosen).
class Context {
 public:
  explicit Context(std::shared_ptr<Backend> backend);

  std::vector<Device> query_devices() const;
  const std::shared_ptr<Backend>& backend() const { return backend_; }

 private:
  std::shared_ptr<Backend> backend_;
};

}  // namespace dimcam
