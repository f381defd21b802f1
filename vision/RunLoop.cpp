// The frame loop with a camera: calibrate while asked to, measure when asked to, until a stop.
#include <chrono>
#include <cstdio>
#include <iostream>

#include "core/ErrorParser.h"
#include "core/Handshake.h"
#include "vision/Calibration.h"
#include "vision/Console.h"
#include "vision/RegionGeometry.h"
#include "vision/Vision.h"

namespace visionmod {
namespace {

constexpr unsigned int kFrameTimeoutMs = 15000;
// A mount tilted more than this is worth a line: the contour method's heights then depend on where
// a box stands.
constexpr double kReportedTiltDeg = 1.0;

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
    StoreResult(MeasureOnce(alignToDepth));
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
  return true;
}

bool Vision::Calibrate(const dimcam::DepthFrame& depth) {
  if (!FixMaxDistance(depth, configuration_, thrFilter_)) return false;
  const cv::Mat frameSized = cv::Mat::zeros(depth.get_height(), depth.get_width(), CV_8UC3);
  const cv::Rect region = IgnoreNotRegionArea(frameSized, RegionOf(configuration_.GetAll())).kept;
  const dimcam::Intrinsics intrinsics =
      depth.get_profile().as<dimcam::VideoStreamProfile>().get_intrinsics();
  platform_ = FitPlatformPlane(depth, intrinsics, region);
  if (metrics_ != nullptr) metrics_->platformTiltDeg = platform_.fitted ? platform_.TiltDeg() : -1;
  if (platform_.fitted && platform_.TiltDeg() > kReportedTiltDeg) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "Vision: The platform is tilted by %.1f degrees to the camera; the footprint "
                  "method measures from the fitted plane.\n",
                  platform_.TiltDeg());
    std::cout << line;
  }
  return true;
}

MeasureResult Vision::MeasureOnce(const dimcam::Align& alignToDepth) {
  dimcam::FrameSet frameset = WaitForFrames();
  frameset = alignToDepth.process(frameset);
  dimcam::DepthFrame depth = frameset.get_depth_frame();
  const dimcam::VideoFrame color = frameset.get_color_frame();
  depth = dimcam::DepthFrame(thrFilter_.process(depth));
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
