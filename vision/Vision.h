#pragma once

#include <chrono>
#include <functional>
#include <opencv2/core.hpp>
#include <string>

#include "camera/Backend.h"
#include "camera/BackendChoice.h"
#include "camera/Device.h"
#include "camera/Frame.h"
#include "camera/Pipeline.h"
#include "camera/Processing.h"
#include "core/AuditTrail.h"
#include "core/CameraSettings.h"
#include "core/Configuration.h"
#include "core/CoreParams.h"
#include "core/LivePictures.h"
#include "core/Measurement.h"
#include "core/Metrics.h"
#include "core/TradeSettings.h"
#include "vision/MeasureResult.h"
#include "vision/PlatformPlane.h"
#include "vision/RegionGeometry.h"

namespace visionmod {

// What the composition root, tests and benchmarks choose for the vision module.
struct Options {
  // Folder of the snapshots ColorImage.png and DepthImage.png; a trailing slash is added when
  // missing, and an empty folder means "/tmp/".
  std::string snapshotDir = "/tmp/";
  // Makes the backend of every camera context the module opens; empty: the real camera library
  // only.
  dimcam::BackendFactory camera;
  // The depth stream's mode from the configuration's table "camera"; a device that streams depth
  // in one mode only (a recording) is started in that one.
  core::CameraSettings cameraSettings;
  // When set, every Measure call records where its time goes (benchmarks).
  MeasureTimings* timings = nullptr;
  // The operator pause after a camera or measuring failure; empty: one formatted read of standard
  // input, which blocks on a terminal until a line is entered and returns at once at end of input.
  std::function<void()> waitForOperator;
  // The station's page (null when it is off): live pictures while someone looks at them, and the
  // camera's counters and Measure's time.
  core::LivePictures* pictures = nullptr;
  core::Metrics* metrics = nullptr;
  // Where calibrations are counted (trade mode); null: not counted.
  core::AuditTrail* audit = nullptr;
  // Trade mode (off unless trade.enabled): one parcel at a time, a result only once rest_frames
  // consecutive frames agree within d (waiting at most rest_timeout_s), labels in whole intervals.
  core::TradeSettings trade;
};

// The depth-camera module. Run() is the frame loop: it answers the calibration and measurement
// requests of the command server over the Measurement record, until a stop.
class Vision {
 public:
  // Opens no stream yet: the pipeline is made on a camera context, the threshold filter passes
  // 0.15 m to 4.0 m.
  Vision(CoreParams& params, Measurement& measurement, Configuration& configuration,
         Options options = {});
  ~Vision();
  Vision(const Vision&) = delete;
  Vision& operator=(const Vision&) = delete;

  // Without a camera (disable_lidar) calibrations are acknowledged at once and measurements
  // answered with fixed dimensions and a copy of the mock picture. Returns after a stop request, or
  // when the camera cannot be started or fails (the reason is on the console).
  void Run(bool disable_lidar);

  // Finds the camera, starts depth and colour, applies the visual preset and the depth range.
  bool Init();

  // Box measurement on one aligned, threshold-filtered frame pair. Draws the outline into the
  // frames' own pixels; with printImage writes the snapshots and the photo; with debug shows the
  // debug windows. Never throws for a picture it cannot take: a measurement that gives nothing
  // says why in one line "Vision: Nothing measured: ...".
  MeasureResult Measure(dimcam::DepthFrame depth, dimcam::VideoFrame color, bool debug,
                        bool printImage);

  // Calibration on one aligned depth frame with the filter open to the whole scene: the centre
  // pixel's distance becomes MAX_DEPTH (FixMaxDistance), and the platform plane is fitted over the
  // measuring region for the footprint method (a line reports a tilt above a degree). True when
  // the distance was applied. The picture's columns without depth are found on the same frame
  // (an object reaching them is cut).
  bool Calibrate(const dimcam::DepthFrame& depth);
  // The depth frame as the frame loop hands it to Measure: through the threshold filter, whose far
  // limit is open under the footprint method with a fitted plane (objects are then found by their
  // height above the plane).
  dimcam::DepthFrame FilterForMeasuring(const dimcam::DepthFrame& depth) const;
  // The platform plane of the last calibration (not fitted before one).
  const PlatformPlane& platformPlane() const { return platform_; }

  // For tests: the camera set-up, the filter and the pictures of the last measurement.
  const std::string& serial() const { return serial_; }
  const dimcam::Pipeline& pipeline() const { return pipe_; }
  const dimcam::ThresholdFilter& thresholdFilter() const { return thrFilter_; }
  // The colour picture masked to the region, before the outline was drawn.
  const cv::Mat& outputImage() const { return outputImage_; }
  // The colour snapshot as written (empty until a measurement wrote pictures).
  const cv::Mat& outputImageWithSize() const { return outputImageWithSize_; }

 private:
  // Measure without the guard against the image library's exceptions.
  MeasureResult MeasureUnguarded(dimcam::DepthFrame depth, dimcam::VideoFrame color, bool debug,
                                 bool printImage);
  // Trade mode: nothing is measured when more than one object lies in the region, and an object
  // reaching in from outside is a hand.
  void OneParcelOnly(const cv::Mat& objects, const cv::Rect& kept, double minArea,
                     MeasureResult& result) const;
  // Trade mode: measures frame after frame until the last rest_frames results agree within d, or
  // says what moved once rest_timeout_s has passed (zeros then).
  MeasureResult MeasureAtRest(const dimcam::Align& alignToDepth);
  void RunMock();
  void RunCamera();
  // One calibration attempt on a new frame; true when the platform distance was applied.
  bool CalibrateOnce(const dimcam::Align& alignToDepth);
  // Counts an applied calibration in the audit trail, with the distance and tilt before and after.
  void CountCalibration();
  // One measurement on a new frame pair; zeros when nothing could be measured.
  MeasureResult MeasureOnce(const dimcam::Align& alignToDepth);
  // Copies the mock picture to PhotoPath; false when it cannot be put in place.
  bool CopyMockPicture();
  // Stores a result and its empty-value flags in the Measurement record for the server to read.
  void StoreResult(const MeasureResult& result);
  // The next frame set within the time limit; a frame that does not come is counted, then thrown.
  dimcam::FrameSet WaitForFrames();
  // For the page: the frame pair a calibration or measurement took is kept (a handle, no copy) and,
  // while someone looks, published at most a few times a second (LiveView.cpp). The pictures never
  // take a frame of their own: the camera's frames are the measurements' (a recording's are
  // counted). And the last measurement's picture.
  void KeepForLiveView(const dimcam::DepthFrame& filteredDepth, const dimcam::VideoFrame& color);
  void PublishLiveView();
  void PublishResultPicture();

  CoreParams& params_;
  Measurement& measurement_;
  Configuration& configuration_;
  const std::string snapshotDir_;
  const dimcam::BackendFactory camera_;
  const core::CameraSettings cameraSettings_;
  MeasureTimings* const timings_;
  const std::function<void()> waitForOperator_;
  core::LivePictures* const pictures_;
  core::Metrics* const metrics_;
  core::AuditTrail* const audit_;
  std::string lastCalibration_;  // the last calibration counted, as CalibrationText gives it
  const core::TradeSettings trade_;
  std::chrono::steady_clock::time_point lastLiveView_;
  dimcam::DepthFrame liveDepth_;
  dimcam::VideoFrame liveColor_;
  std::uint64_t liveKept_ = 0;  // frame pairs kept, and the last of them published
  std::uint64_t livePublished_ = 0;

  cv::Mat outputImage_;
  cv::Mat outputImageWithSize_;
  dimcam::Pipeline pipe_;  // on a context of its own; started by Init
  dimcam::Config cfg_;
  std::string serial_;
  dimcam::ThresholdFilter thrFilter_{0.15f, 4.0f};
  dimcam::Colorizer colorFilter_;
  PlatformPlane platform_;
  // The tilt of a plane the last calibration refused as too steep (degrees), else 0.
  double steepPlatformDeg_ = 0;
  // The picture's columns without depth, found at the last calibration (none before one).
  DepthlessBand depthlessBand_;
};

}  // namespace visionmod
