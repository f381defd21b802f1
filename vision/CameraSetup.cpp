// Opening the camera: finding a device with depth and colour, starting the stream pipeline and
// applying the visual preset and the depth range.
#include "vision/CameraSetup.h"

#include <cxxabi.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "camera/DescribedBackend.h"
#include "camera/Device.h"
#include "camera/IntrinsicsCheck.h"
#include "camera/Pipeline.h"
#include "core/CameraSettings.h"
#include "vision/Console.h"
#include "vision/Vision.h"

namespace visionmod {
namespace {

// The Z16 depth modes that the device with this serial (the first device with depth when the
// serial is empty) offers.
std::vector<core::StreamMode> DepthModes(const dimcam::BackendFactory& camera,
                                         const std::string& serial) {
  const dimcam::Context ctx(CameraBackend(camera));
  for (const dimcam::Device& dev : ctx.query_devices()) {
    if (!serial.empty() && (!dev.supports(dimcam::CameraInfo::SerialNumber) ||
                            dev.get_info(dimcam::CameraInfo::SerialNumber) != serial)) {
      continue;
    }
    std::vector<core::StreamMode> modes;
    for (const dimcam::Sensor& sensor : dev.query_sensors()) {
      for (const dimcam::StreamProfile& profile : sensor.get_stream_profiles()) {
        if (profile.stream_type() != dimcam::StreamType::Depth ||
            profile.format() != dimcam::Format::Z16) {
          continue;
        }
        modes.push_back({profile.width(), profile.height(), profile.fps()});
      }
    }
    if (!modes.empty()) return modes;
  }
  return {};
}

bool SameMode(const core::StreamMode& a, const core::StreamMode& b) {
  return a.width == b.width && a.height == b.height && a.fps == b.fps;
}

// What a start failure says: the exception's type as the run-time type information gives it (the
// compiler's mangled form, which names exceptions that do not derive from std::exception too) and,
// where it has one, its message and the call that failed.
std::string DescribeCurrentException() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  std::string text = type != nullptr ? type->name() : "null";
  try {
    throw;
  } catch (const dimcam::Error& e) {
    text += std::string(": ") + e.what() + " (calling " + e.get_failed_function() + "(" +
            e.get_failed_args() + "))";
  } catch (const std::exception& e) {
    text += std::string(": ") + e.what();
  } catch (...) {
  }
  return text;
}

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
    // The configured mode (1280 x 720 at 6 fps without one); a device with one depth mode only, a
    // recording, plays in the mode it was recorded in.
    core::StreamMode mode = cameraSettings_.depth;
    const std::vector<core::StreamMode> modes = DepthModes(camera_, serial_);
    if (modes.size() == 1 && !SameMode(modes.front(), mode)) {
      mode = modes.front();
      std::cout << kVision + "The camera streams depth at " + core::StreamModeText(mode) +
                       " only; measuring in that mode\n"
                << std::flush;
    }
    cfg_.enable_stream(dimcam::StreamType::Depth, mode.width, mode.height, dimcam::Format::Z16,
                       mode.fps);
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
    std::clog << DescribeCurrentException() + "\n" << std::flush;
    return false;
  }
}

}  // namespace visionmod
