// The frame loop with a camera: calibrate while asked to, measure when asked to, until a stop.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "core/ErrorParser.h"
#include "core/Handshake.h"
#include "vision/Calibration.h"
#include "vision/Console.h"
#include "vision/PlatformPlane.h"
#include "vision/RegionGeometry.h"
#include "vision/Vision.h"

namespace visionmod {
namespace {

constexpr unsigned int kFrameTimeoutMs = 15000;
// A mount tilted more than this is worth a line: the contour method's heights then depend on where
// a box stands.
constexpr double kReportedTiltDeg = 1.0;
// A plane tilted more than this is no platform a station stands on: it is not used.
constexpr double kMaxTiltDeg = 10.0;
// The calibration's margin in front of the platform (the threshold filter's far limit), mm.
constexpr double kPlatformMarginMm = 30;

}  // namespace

void Vision::RunCamera() {
  if (!Init()) {
    // Stops the station: the reason is on standard error (device_with_streams or Init), followed
    // by this report.
    ErrorParser(ModuleEnum::VISION).Print(static_cast<int>(VisionErrorsEnum::CANT_INIT));
    return;
  }
  const dimcam::Align alignToDepth(dimcam::StreamType::Depth);
  core::Handshake calibrated(measurement_.is_calibrated);
  core::Handshake measured(measurement_.is_measured);

  // Precedence in a cycle: stop, then calibration (repeated until it succeeds), then measurement.
  while (core::PauseCycle(params_.APPLICATION_STOP_REQUEST)) {
    while (calibrated.Asked()) {
      if (CalibrateOnce(alignToDepth)) calibrated.Answer();
      // A station whose calibration keeps failing must still stop within a cycle.
      if (!core::PauseCycle(params_.APPLICATION_STOP_REQUEST)) return;
    }
    if (!measured.Asked()) {
      PublishLiveView();
      continue;
    }
    // In trade mode the answer waits for rest (or says what moved); the server asks only once.
    StoreResult(trade_.enabled ? MeasureAtRest(alignToDepth) : MeasureOnce(alignToDepth));
    measured.Answer();
    // After the answer: the page's copy never delays the client's.
    PublishResultPicture();
  }
}

dimcam::FrameSet Vision::WaitForFrames() {
  try {
    return pipe_.wait_for_frames(kFrameTimeoutMs);
  } catch (const dimcam::Error&) {
    if (metrics_ != nullptr) ++metrics_->cameraFrameTimeouts;
    throw;
  }
}

bool Vision::CalibrateOnce(const dimcam::Align& alignToDepth) {
  thrFilter_.set_option(dimcam::Option::MaxDistance, kCalibrationMaxDistanceM);
  dimcam::FrameSet frameset = WaitForFrames();
  frameset = alignToDepth.process(frameset);
  dimcam::DepthFrame depth = frameset.get_depth_frame();
  depth = dimcam::DepthFrame(thrFilter_.process(depth));
  KeepForLiveView(depth, frameset.get_color_frame());
  // Frozen: both lines with their space before the line end and the empty line after.
  std::cout << kVision + "Calibrate 1 \n\n";
  if (!Calibrate(depth)) return false;
  std::cout << kVision + "Calibrate 2 \n\n";
  CountCalibration();
  return true;
}

void Vision::CountCalibration() {
  if (audit_ == nullptr) return;
  const bool footprint = params_.MeasureMethod == MeasuringMethod::Footprint;
  const std::string now = CalibrationText(configuration_.GetAll().MAX_DEPTH, footprint,
                                          platform_.fitted ? platform_.TiltDeg() : -1);
  audit_->Record({"CALIBRATE", lastCalibration_, now});
  lastCalibration_ = now;
}

bool Vision::Calibrate(const dimcam::DepthFrame& depth) {
  if (!FixMaxDistance(depth, configuration_, thrFilter_)) return false;
  const ConfigurationStruct parameters = configuration_.GetAll();
  depthlessBand_ = FindDepthlessBand(depth, parameters.MAX_DEPTH);
  if (depthlessBand_.leftColumns > 0 || depthlessBand_.rightColumns > 0) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "Vision: No depth in the picture's %d leftmost and %d rightmost columns; an "
                  "object reaching them is cut.\n",
                  depthlessBand_.leftColumns, depthlessBand_.rightColumns);
    std::cout << line;
  }
  const cv::Mat frameSized = cv::Mat::zeros(depth.get_height(), depth.get_width(), CV_8UC3);
  const cv::Rect region = IgnoreNotRegionArea(frameSized, RegionOf(parameters)).kept;
  const dimcam::Intrinsics intrinsics =
      depth.get_profile().as<dimcam::VideoStreamProfile>().get_intrinsics();
  // The plane must pass through the platform point the calibration measured under the centre: a
  // mat or a slab covering most of the region is not the platform. Without a plane the footprint
  // method measures from the centre's distance, square to the camera.
  const float centre[2] = {static_cast<float>(depth.get_width() / 2),
                           static_cast<float>(depth.get_height() / 2)};
  float anchorM[3];
  dimcam::DeprojectPixelToPoint(anchorM, intrinsics, centre, parameters.MAX_DEPTH / 1000.0f);
  const cv::Point3d anchor(anchorM[0] * 1000.0, anchorM[1] * 1000.0, anchorM[2] * 1000.0);
  PlaneFitFailure failure = PlaneFitFailure::None;
  steepPlatformDeg_ = 0;
  platform_ = FitPlatformPlane(depth, intrinsics, region, 1, &anchor, &failure);
  if (!platform_.fitted) {
    std::cout << kVision +
                     (failure == PlaneFitFailure::TooFewPixels
                          ? "No platform plane fitted: too few pixels with depth in the measuring "
                            "region"
                          : "Platform plane not used: the largest plane of the measuring region "
                            "misses the platform measured under the centre (something covers "
                            "most of the region?)") +
                     "; the footprint method measures from the centre's distance.\n";
  } else if (platform_.TiltDeg() > kMaxTiltDeg) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "Vision: The platform is tilted by %.1f degrees to the camera, more than %.0f; "
                  "plane not used: level the mount.\n",
                  platform_.TiltDeg(), kMaxTiltDeg);
    std::cout << line;
    // Without a plane the platform's high side would pass the filter and come back as a flat
    // "box": the footprint method measures nothing until the mount is levelled.
    steepPlatformDeg_ = platform_.TiltDeg();
    platform_ = PlatformPlane();
  }
  if (metrics_ != nullptr) metrics_->platformTiltDeg = platform_.fitted ? platform_.TiltDeg() : -1;
  if (platform_.fitted && platform_.TiltDeg() > kReportedTiltDeg) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "Vision: The platform is tilted by %.1f degrees to the camera; the footprint "
                  "method measures from the fitted plane.\n",
                  platform_.TiltDeg());
    std::cout << line;
  }
  // The contour method takes as object whatever is nearer than the platform distance less the
  // margin; a platform that rises above that limit within the region becomes part of the boxes.
  if (platform_.fitted && params_.MeasureMethod == MeasuringMethod::Contour) {
    const double limitMm = parameters.MAX_DEPTH - kPlatformMarginMm;
    double nearestMm = INFINITY;
    for (const cv::Point corner :
         {region.tl(), region.br() - cv::Point(1, 1), cv::Point(region.x, region.br().y - 1),
          cv::Point(region.br().x - 1, region.y)}) {
      const double at = PlaneDepthAtPixel(platform_, intrinsics, static_cast<float>(corner.x),
                                          static_cast<float>(corner.y));
      if (at > 0) nearestMm = std::min(nearestMm, at);
    }
    if (nearestMm < limitMm) {
      char line[240];
      std::snprintf(line, sizeof line,
                    "Vision: The platform comes %.0f mm nearer than the depth limit (%.0f mm) "
                    "inside the measuring region: boxes there will merge with the platform; "
                    "level the mount.\n",
                    limitMm - nearestMm, limitMm);
      std::cout << line;
    }
  }
  return true;
}

dimcam::DepthFrame Vision::FilterForMeasuring(const dimcam::DepthFrame& depth) const {
  // The footprint method with a fitted plane finds objects by their height above it (Measure):
  // the far limit, which a tilted platform crosses, is opened to the whole scene.
  if (params_.MeasureMethod == MeasuringMethod::Footprint && platform_.fitted) {
    dimcam::ThresholdFilter open = thrFilter_;
    open.set_option(dimcam::Option::MaxDistance, kCalibrationMaxDistanceM);
    return dimcam::DepthFrame(open.process(depth));
  }
  return dimcam::DepthFrame(thrFilter_.process(depth));
}

MeasureResult Vision::MeasureOnce(const dimcam::Align& alignToDepth) {
  dimcam::FrameSet frameset = WaitForFrames();
  frameset = alignToDepth.process(frameset);
  dimcam::DepthFrame depth = frameset.get_depth_frame();
  const dimcam::VideoFrame color = frameset.get_color_frame();
  depth = FilterForMeasuring(depth);
  KeepForLiveView(depth, color);
  // Without depth nothing is measured, and the last result must not go out again as new: zeros,
  // which are reported empty.
  if (!depth) {
    std::cout << kVision + "The frame set holds no depth frame; nothing measured.\n";
    return MeasureResult();
  }
  const auto started = std::chrono::steady_clock::now();
  const MeasureResult result = Measure(PolarToCartesian(depth), color, false, true);
  if (metrics_ != nullptr) {
    metrics_->measureTime.Observe(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  if (result.noDepthPicture) return MeasureResult();  // nothing measured either
  return result;
}

}  // namespace visionmod
