#pragma once

#include <string>

#include "camera/Camera.h"
#include "core/Configuration.h"
#include "core/CoreParams.h"
#include "core/Measurement.h"
#include "vision/MeasureResult.h"
#include "vision/Vision.h"

namespace visionbench {

// An aligned frame pair as the frame loop hands it to Measure after a calibration at the scene's
// platform distance: depth through the threshold filter (far limit 30 mm above the platform).
struct FramePair {
  dimcam::DepthFrame depth;
  dimcam::VideoFrame color;
};

// Renders the scene at width x height with its own field of view, noise and holes.
FramePair Render(const dimcam::Scene& scene, int width, int height,
                 unsigned long long frameNumber = 1);

// The camera's frame set of the scene aligned to depth, unfiltered: what a calibration sees.
dimcam::FrameSet RenderRaw(const dimcam::Scene& scene, int width, int height,
                           unsigned long long frameNumber = 1);

// An aligned frame pair with depth through the station's own filter (as set by its calibration).
FramePair RenderCalibrated(const dimcam::Scene& scene, int width, int height,
                           const dimcam::ThresholdFilter& filter,
                           unsigned long long frameNumber = 1);

// The records and the vision module a benchmark measures with: no camera is ever opened, the
// snapshots and the photo go to a fresh temporary folder (removed at the end), and MAX_DEPTH holds
// the platform distance as after a calibration.
class BenchStation {
 public:
  explicit BenchStation(float platformMm, visionmod::MeasureTimings* timings = nullptr);
  ~BenchStation();
  BenchStation(const BenchStation&) = delete;
  BenchStation& operator=(const BenchStation&) = delete;

  CoreParams params;
  Measurement measurement;
  Configuration configuration;
  const std::string dir;
  visionmod::Vision vision;
};

// Peak resident memory of the process, in MiB.
double PeakRssMiB();

}  // namespace visionbench
