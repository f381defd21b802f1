// Opening the camera: finding a device with depth and colour, starting the stream pipeline and
// applying the visual preset and the depth range.
#include "vision/CameraSetup.h"

#include <cxxabi.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <typeinfo>

#include "camera/DescribedBackend.h"
#include "camera/Device.h"
#include "camera/IntrinsicsCheck.h"
#include "camera/Pipeline.h"
#include "vision/Console.h"
#include "vision/Vision.h"

namespace visionmod {
namespace {

// Depth at 1280 x 720, 16-bit values, 6 frames per second.
constexpr int kDepthWidth = 1280;
constexpr int kDepthHeight = 720;
constexpr int kDepthFps = 6;

// Boxes measured through absurd intrinsics (a corrupted calibration, an edited recording) come out
// astronomically large, tilted or not at all: such a camera is refused, saying what is wrong.
bool IntrinsicsPlausible(const dimcam::PipelineProfile& profile) {
  for (const dimcam::StreamType type : {dimcam::StreamType::Depth, dimcam::StreamType::Color}) {
    const dimcam::Intrinsics intrinsics =
        dimcam::VideoStreamProfile(profile.get_stream(type)).get_intrinsics();
    const std::string fault = dimcam::IntrinsicsFault(intrinsics);
    if (!fault.empty()) {
      std::cerr << kVision + "The camera's " + dimcam::ToString(type) +
                       " stream reports intrinsics no camera has: " + fault +
                       ". Nothing is measured with them.\n"
                << std::flush;
      return false;
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<dimcam::Backend> CameraBackend(const dimcam::BackendFactory& camera) {
  if (!camera) return dimcam::ChooseBackend({});
  std::shared_ptr<dimcam::Backend> backend = camera();
  return backend ? backend : dimcam::MakeEmptyBackend();
}

bool device_with_streams(std::vector<dimcam::StreamType> stream_requests, std::string& out_serial,
                         const dimcam::BackendFactory& camera) {
  const dimcam::Context ctx(CameraBackend(camera));
  const std::vector<dimcam::Device> devices = ctx.query_devices();
  std::vector<dimcam::StreamType> unavailable_streams = stream_requests;
  for (const dimcam::Device& dev : devices) {
    std::map<dimcam::StreamType, bool> found_streams;
    for (const dimcam::StreamType type : stream_requests) {
      found_streams[type] = false;
      for (const dimcam::Sensor& sensor : dev.query_sensors()) {
        for (const dimcam::StreamProfile& profile : sensor.get_stream_profiles()) {
          if (profile.stream_type() != type) continue;
          found_streams[type] = true;
          unavailable_streams.erase(
              std::remove(unavailable_streams.begin(), unavailable_streams.end(), type),
              unavailable_streams.end());
          if (dev.supports(dimcam::CameraInfo::SerialNumber)) {
            out_serial = dev.get_info(dimcam::CameraInfo::SerialNumber);
          }
        }
      }
    }
    const bool all_found = std::all_of(found_streams.begin(), found_streams.end(),
                                       [](const auto& entry) { return entry.second; });
    if (all_found) {
      // A winner without a serial must not inherit the serial of an earlier device that lacked a
      // stream: the pipeline would be bound to that device and fail to start.
      if (!dev.supports(dimcam::CameraInfo::SerialNumber)) out_serial.clear();
      return true;
    }
  }
  // Frozen: the lines as operators know them ("Realsense", "demo").
  std::string missing;
  for (const dimcam::StreamType type : unavailable_streams) {
    if (type == dimcam::StreamType::Depth) {
      missing += "The demo requires Realsense camera with DEPTH sensor\n";
    } else if (type == dimcam::StreamType::Color) {
      missing += "The demo requires Realsense camera with RGB sensor\n";
    }
  }
  std::cerr << missing << std::flush;
  return false;
}

bool Vision::Init() {
  try {
    if (!device_with_streams({dimcam::StreamType::Color, dimcam::StreamType::Depth}, serial_,
                             camera_)) {
      return false;
    }
    if (!serial_.empty()) cfg_.enable_device(serial_);
    cfg_.enable_stream(dimcam::StreamType::Depth, kDepthWidth, kDepthHeight, dimcam::Format::Z16,
                       kDepthFps);
    // The formats the station works in; size and rate are left to the camera's defaults. A camera
    // that lists another colour format first (YUYV, BGR8) would otherwise start in it.
    cfg_.enable_stream(dimcam::StreamType::Color, dimcam::Format::RGB8);
    const dimcam::PipelineProfile profile = pipe_.start(cfg_);
    if (!IntrinsicsPlausible(profile)) return false;
    const dimcam::Sensor sensor = profile.get_device().query_sensors().at(0);
    sensor.set_option(dimcam::Option::VisualPreset,
                      static_cast<float>(configuration_.GetVisualPreset()));
    thrFilter_.set_option(dimcam::Option::MinDistance, configuration_.GetDepth().first);
    // Frozen: "MAX_DIST1" is the line's name in operators' logs (the value is MAX_DEPTH).
    std::ostringstream line;
    line << kVision << "Set MAX_DIST1 = " << configuration_.GetDepth().second << '\n';
    std::cout << line.str() << std::flush;
    thrFilter_.set_option(dimcam::Option::MaxDistance, configuration_.GetDepth().second);
    return true;
  } catch (...) {
    // The type name as the run-time type information gives it (the compiler's mangled form), which
    // also names exceptions that do not derive from std::exception.
    const std::type_info* type = abi::__cxa_current_exception_type();
    std::clog << std::string(type != nullptr ? type->name() : "null") + "\n" << std::flush;
    return false;
  }
}

}  // namespace visionmod
