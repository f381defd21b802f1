/*
 * Implements the Context, Device and Sensor handles as forwarders to a backend's handlers. Each
 * call first checks that its handle holds a handler. A default-built handle throws
 * WrongCallSequenceError "empty handle", naming the calling function. Context swaps a null backend
 * for an empty one, so query_devices needs no check.
 */
#include "camera/Device.h"

#include <string>
#include <utility>

#include "camera/BackendChoice.h"
#include "camera/DescribedBackend.h"

namespace dimcam {

namespace {

// Returns a const reference, so only const handler methods can be called through it.
template <class H>
const H& Checked(const std::shared_ptr<H>& handler, const char* function) {
  if (!handler) throw WrongCallSequenceError("empty handle", function, "");
  return *handler;
}

}  // namespace

std::vector<StreamProfile> Sensor::get_stream_profiles() const {
  return Checked(handler_, "get_stream_profiles").Profiles();
}
bool Sensor::supports(Option option) const {
  return Checked(handler_, "supports").SupportsOption(option);
}
OptionRange Sensor::get_option_range(Option option) const {
  return Checked(handler_, "get_option_range").GetOptionRange(option);
}
float Sensor::get_option(Option option) const {
  return Checked(handler_, "get_option").GetOption(option);
}
void Sensor::set_option(Option option, float value) const {
  // SetOption is not const, so after the check it is called through handler_ directly.
  Checked(handler_, "set_option");
  handler_->SetOption(option, value);
}
bool Sensor::supports(CameraInfo info) const {
  // Unlike the other calls, an empty handle gives false here rather than a throw.
  return handler_ != nullptr && info == CameraInfo::Name;
}
std::string Sensor::get_info(CameraInfo info) const {
  const SensorHandler& h = Checked(handler_, "get_info");
  if (info != CameraInfo::Name) {
    throw Error(std::string("sensor does not report ") + ToString(info), "get_info",
                std::string("info:") + ToString(info));
  }
  return h.Name();
}

std::vector<Sensor> Device::query_sensors() const {
  Checked(handler_, "query_sensors");
  std::vector<Sensor> sensors;
  // Sensors() is not const either, hence the direct call after the check.
  for (auto& s : handler_->Sensors()) sensors.emplace_back(s);
  return sensors;
}
bool Device::supports(CameraInfo info) const {
  return Checked(handler_, "supports").SupportsInfo(info);
}
std::string Device::get_info(CameraInfo info) const {
  return Checked(handler_, "get_info").GetInfo(info);
}

Context::Context(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {
  if (!backend_) backend_ = MakeEmptyBackend();
}

std::vector<Device> Context::query_devices() const {
  std::vector<Device> devices;
  for (auto& d : backend_->QueryDevices()) devices.emplace_back(d);
  return devices;
}

}  // namespace dimcam
