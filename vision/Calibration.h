#pragma once

// Table-distance calibration: the distance from the camera to the empty platform becomes MAX_DEPTH
// (millimetres), and the threshold filter's far limit moves to 30 mm above the platform, so that
// later depth frames show only what rises above it.

#include <string>

#include "camera/Frame.h"
#include "camera/Processing.h"
#include "core/Configuration.h"

namespace visionmod {

// The filter's far limit while calibrating, metres: the whole scene, platform included, passes.
inline constexpr float kCalibrationMaxDistanceM = 16.0f;

// The distance of the frame's centre pixel in millimetres; 0 where it has no depth.
double GetCenterDistanceMm(const dimcam::DepthFrame& depth);

// Takes the centre pixel's distance as the platform distance: stores it as MAX_DEPTH (MIN_DEPTH
// unchanged) and sets the filter's far limit 30 mm above it, printing both. A distance below 31 mm
// (no depth at the centre included) is refused with "Vision: Distance <= 0" and changes nothing.
// True when a distance was applied.
bool FixMaxDistance(const dimcam::DepthFrame& depth, Configuration& configuration,
                    dimcam::ThresholdFilter& filter);

// A calibration's outcome as the audit trail keeps it: "platform 1500.0 mm", and for the footprint
// method ", tilt 0.4 deg" (tiltDeg below 0: no plane fitted, ", tilt none").
std::string CalibrationText(double platformMm, bool footprint, double tiltDeg);

}  // namespace visionmod
