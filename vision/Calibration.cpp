#include "vision/Calibration.h"

#include <cstdio>
#include <iostream>
#include <sstream>

#include "vision/Console.h"

namespace visionmod {
namespace {

constexpr double kMinPlatformDistanceMm = 31;
constexpr float kPlatformMarginMm = 30;
constexpr float kMmPerMetre = 1000;

}  // namespace

double GetCenterDistanceMm(const dimcam::DepthFrame& depth) {
  const int x = depth.get_width() / 2;
  const int y = depth.get_height() / 2;
  const float metres = depth.get_distance(x, y);
  return static_cast<double>(metres * kMmPerMetre);
}

bool FixMaxDistance(const dimcam::DepthFrame& depth, Configuration& configuration,
                    dimcam::ThresholdFilter& filter) {
  const double distance = GetCenterDistanceMm(depth);
  if (distance < kMinPlatformDistanceMm) {
    // Frozen: the refusal as operators know it, also for distances above 0.
    std::cout << kVision + "Distance <= 0\n";
    return false;
  }
  // A pair outside the accepted ranges is refused and changes nothing; what follows is computed
  // from MAX_DEPTH as read back either way.
  configuration.SetDepth({configuration.GetDepth().first, static_cast<float>(distance)});

  const float limit = (configuration.GetDepth().second - kPlatformMarginMm) / kMmPerMetre;
  // Frozen: "MAX_DIST2" is the line's name in operators' logs (the value is the filter limit, m).
  std::ostringstream line;
  line << kVision << "Set MAX_DIST2 = " << limit << "\n";
  std::cout << line.str();
  filter.set_option(dimcam::Option::MaxDistance,
                    (configuration.GetDepth().second - kPlatformMarginMm) / kMmPerMetre);

  // Frozen: without the module prefix, followed by an empty line.
  char sentence[96];
  std::snprintf(sentence, sizeof sentence, "Max distance fixed in %f mm\n\n",
                static_cast<double>(configuration.GetDepth().second));
  std::cout << sentence;
  return true;
}

std::string CalibrationText(double platformMm, bool footprint, double tiltDeg) {
  char text[80];
  std::snprintf(text, sizeof text, "platform %.1f mm", platformMm);
  std::string result = text;
  if (!footprint) return result;
  if (tiltDeg < 0) return result + ", tilt none";
  std::snprintf(text, sizeof text, ", tilt %.1f deg", tiltDeg);
  return result + text;
}

}  // namespace visionmod
