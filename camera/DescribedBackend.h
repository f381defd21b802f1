#pragma once

// Devices described as data (tests, demos): a backend whose cameras are plain values.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/Backend.h"
#include "camera/Frame.h"
#include "camera/Types.h"

namespace dimcam {

struct SensorDescription {
  std::string name;
  std::vector<StreamProfile> profiles;
  std::map<Option, OptionRange> options;  // each starts at its default
};

struct DeviceDescription {
  // Information the device reports; leave out SerialNumber for a device without serial.
  std::map<CameraInfo, std::string> info;
  std::vector<SensorDescription> sensors;
  // Frames of a started device, numbered from 1; unset: blank frames of the started profiles.
  std::function<FrameSet(const std::vector<StreamProfile>& started, unsigned long long number)>
      frames;
  // When not empty, Start throws Error with this message (a camera that cannot stream).
  std::string startError;
};

// A camera of the supported family with the given streams (Depth, Color, Infrared): depth Z16 and
// colour RGB8/BGR8 at 1280x720, 848x480 and 640x480, 6/15/30 fps; the colour default is 1280x720
// RGB8 at 30 fps, depth 1280x720 Z16 at 30 fps. The first sensor is the depth sensor (when depth
// is listed) with the option VisualPreset 0..5 (default 0). Empty serial: the device reports none.
DeviceDescription DescribeCamera(const std::string& serial, const std::vector<StreamType>& streams,
                                 float fovXDeg = 65.0f, float fovYDeg = 40.0f);

// A backend whose devices are exactly the given descriptions.
std::shared_ptr<Backend> MakeListedBackend(std::vector<DeviceDescription> devices);
// A backend with no devices.
std::shared_ptr<Backend> MakeEmptyBackend();

}  // namespace dimcam
