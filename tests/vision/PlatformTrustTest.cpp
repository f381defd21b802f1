// What the footprint method takes from the platform plane, and when it must not trust it: a
// tilted platform is never an object, a mat or slab over most of the region is not the platform,
// a mount tilted beyond reason is refused, and sizes that are not a box's are never reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "camera/sim/FrameGenerator.h"
#include "camera/sim/SceneFile.h"
#include "core/Metrics.h"
#include "tests/vision/VisionTestSupport.h"
#include "vision/PlatformPlane.h"

namespace {

using visiontest::Box;
using visiontest::kHeight;
using visiontest::kWidth;

dimcam::DepthFrame DepthOf(const dimcam::Scene& scene) {
  return dimcam::Align(dimcam::StreamType::Depth)
      .process(dimcam::RenderFrameSet(scene, kWidth, kHeight, 1))
      .get_depth_frame();
}

// A scene on a mount tilted about the camera's y axis (the platform nearer on one side).
dimcam::Scene Tilted(float tiltDeg, std::vector<dimcam::SceneBox> boxes) {
  dimcam::Scene scene = dimcam::ParseScene(R"({"pose": {}})");
  scene.pose->tilt_deg[1] = tiltDeg;
  scene.boxes = std::move(boxes);
  return scene;
}

class PlatformTrust : public visiontest::MeasureFixture {
 protected:
  // Calibrates on `empty` as the station does, then measures `scene` with the footprint method.
  std::string CalibrateAndMeasure(const dimcam::Scene& empty, const dimcam::Scene& scene,
                                  MeasuringMethod method = MeasuringMethod::Footprint) {
    params.MeasureMethod = method;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(vision.Calibrate(DepthOf(empty)));
    const std::string calibration = testing::internal::GetCapturedStdout();
    const dimcam::FrameSet frames = dimcam::Align(dimcam::StreamType::Depth)
                                        .process(dimcam::RenderFrameSet(scene, kWidth, kHeight, 2));
    testsupport::Capture console(std::cout);
    m = vision.Measure(vision.FilterForMeasuring(frames.get_depth_frame()),
                       frames.get_color_frame(), false, false);
    out = console.str();
    return calibration;
  }
};

// With 6 degrees of tilt across the region the platform on its high side comes more than the
// calibration's 30 mm margin nearer than the centre: objects found by that one distance take in
// the platform there, and a box standing near that side merges with it. Found by their height
// above the fitted plane they do not.
struct LeakCase {
  const char* name;
  float x;  // the box's centre across the tilt, mm
};
void PrintTo(const LeakCase& c, std::ostream* os) { *os << c.name; }

class TiltLeak : public PlatformTrust, public ::testing::WithParamInterface<LeakCase> {};

TEST_P(TiltLeak, TheTiltedPlatformIsNoObject) {
  const dimcam::SceneBox box = Box(200, 150, 100, GetParam().x, 40);
  const std::string calibration = CalibrateAndMeasure(Tilted(6, {}), Tilted(6, {box}));
  EXPECT_FALSE(m.handsDetected) << out;
  EXPECT_NEAR(std::max(m.x, m.y), 200, 3.0) << out;
  EXPECT_NEAR(std::min(m.x, m.y), 150, 3.0) << out;
  EXPECT_NEAR(m.z, 100, 3.0) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, TiltLeak,
                         ::testing::Values(LeakCase{"Left", -30}, LeakCase{"Centre", 0},
                                           LeakCase{"Right", 150}),
                         [](const ::testing::TestParamInfo<LeakCase>& i) { return i.param.name; });

// The contour method keeps its one distance; its calibration says when the platform crosses it.
TEST_F(PlatformTrust, ContourCalibrationSaysWhenThePlatformCrossesItsLimit) {
  const std::string line = "boxes there will merge with the platform; level the mount.\n";
  EXPECT_NE(CalibrateAndMeasure(Tilted(6, {}), Tilted(6, {}), MeasuringMethod::Contour).find(line),
            std::string::npos);
  EXPECT_EQ(CalibrateAndMeasure(Tilted(1, {}), Tilted(1, {}), MeasuringMethod::Contour).find(line),
            std::string::npos);
}

// A mat (20 mm) or a slab (150 mm) over most of the region, the centre left on the platform: the
// largest plane of the region is its top (or one tilted between it and the platform), which misses
// the platform the calibration measured under the centre. It is refused, with a line, and the
// footprint method measures from the centre's distance: a box on the bare part keeps its height,
// which is never reported at or below the platform.
struct CoverCase {
  const char* name;
  float thicknessMm;
};
void PrintTo(const CoverCase& c, std::ostream* os) { *os << c.name; }

class CoverOverMostOfTheRegion : public PlatformTrust,
                                 public ::testing::WithParamInterface<CoverCase> {};

TEST_P(CoverOverMostOfTheRegion, IsNotThePlatform) {
  const float thickness = GetParam().thicknessMm;
  const std::vector<dimcam::SceneBox> cover = {Box(400, 900, thickness, 220, 0),
                                               Box(420, 400, thickness, -190, 260)};
  const dimcam::Scene empty = Tilted(0, cover);
  const dimcam::DepthFrame depth = DepthOf(empty);
  const dimcam::Intrinsics intrinsics =
      depth.get_profile().as<dimcam::VideoStreamProfile>().get_intrinsics();
  const cv::Rect region(300, 120, 680, 560);
  const float centre[2] = {kWidth / 2.0f, kHeight / 2.0f};
  float point[3];
  dimcam::DeprojectPixelToPoint(point, intrinsics, centre,
                                depth.get_distance(kWidth / 2, kHeight / 2));
  const cv::Point3d anchor(point[0] * 1000.0, point[1] * 1000.0, point[2] * 1000.0);
  // Without the calibrated point the platform is lost.
  EXPECT_GT(std::abs(visionmod::FitPlatformPlane(depth, intrinsics, region).distanceMm - anchor.z),
            10);
  visionmod::PlaneFitFailure failure = visionmod::PlaneFitFailure::None;
  EXPECT_FALSE(visionmod::FitPlatformPlane(depth, intrinsics, region, 1, &anchor, &failure).fitted);
  EXPECT_EQ(static_cast<int>(failure),
            static_cast<int>(visionmod::PlaneFitFailure::NotThroughAnchor));

  std::vector<dimcam::SceneBox> withBox = cover;
  withBox.push_back(Box(150, 120, 110, -150, -150));
  const std::string calibration = CalibrateAndMeasure(empty, Tilted(0, withBox));
  EXPECT_FALSE(vision.platformPlane().fitted);
  EXPECT_NE(calibration.find("Vision: Platform plane not used: the largest plane of the measuring "
                             "region misses the platform measured under the centre"),
            std::string::npos)
      << calibration;
  EXPECT_NEAR(m.z, 110, 2.0) << out;
  EXPECT_GT(std::min(m.x, m.y), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, CoverOverMostOfTheRegion,
                         ::testing::Values(CoverCase{"Mat20mm", 20}, CoverCase{"Slab150mm", 150}),
                         [](const ::testing::TestParamInfo<CoverCase>& i) { return i.param.name; });

// An empty platform on a mount tilted by 8 to 12 degrees is no box: near the limit the plane is
// used and nothing stands above it; beyond it the plane is not used, and the platform that rises
// above the calibrated distance must not come back as a flat "box" on the platform.
class EmptyTiltedPlatform : public PlatformTrust, public ::testing::WithParamInterface<float> {};

TEST_P(EmptyTiltedPlatform, GivesNoBox) {
  const float tilt = GetParam();
  CalibrateAndMeasure(Tilted(tilt, {}), Tilted(tilt, {}));
  EXPECT_EQ(m.x, 0) << out;
  EXPECT_EQ(m.y, 0) << out;
  EXPECT_EQ(m.z, 0) << out;
  EXPECT_NE(out.find("Vision: Nothing measured: "), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyTiltedPlatform, ::testing::Values(8.0f, 10.0f, 12.0f),
                         [](const ::testing::TestParamInfo<float>& i) {
                           return "Tilt" + std::to_string(static_cast<int>(i.param)) + "Deg";
                         });

// A mount tilted beyond 10 degrees is no platform to measure from: the plane is not used, and the
// calibration says so.
TEST_F(PlatformTrust, APlaneTiltedBeyondTenDegreesIsNotUsed) {
  const std::string calibration = CalibrateAndMeasure(Tilted(12, {}), Tilted(12, {}));
  EXPECT_FALSE(vision.platformPlane().fitted);
  EXPECT_NE(calibration.find("degrees to the camera, more than 10; plane not used: level the "
                             "mount.\n"),
            std::string::npos)
      << calibration;
}

// A calibration that fits no plane says so, also when it drops the plane of an earlier one (the
// page's tilt goes with it), and a later measurement measures from the calibrated distance.
TEST_F(PlatformTrust, AFailedFitIsSaid) {
  core::Metrics metrics;
  visionmod::Options options = visiontest::OptionsFor(dir);
  options.metrics = &metrics;
  visionmod::Vision station(params, measurement, configuration, options);
  dimcam::Scene empty = Tilted(3, {});
  const dimcam::DepthFrame depth = DepthOf(empty);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(station.Calibrate(depth));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(station.platformPlane().fitted);
  EXPECT_NEAR(metrics.platformTiltDeg.load(), 3, 0.2);
  std::vector<std::uint16_t> values(depth.values(),
                                    depth.values() + static_cast<size_t>(kWidth) * kHeight);
  // Only a small patch under the centre has depth.
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      if (std::abs(r - kHeight / 2) > 5 || std::abs(c - kWidth / 2) > 5) {
        values[static_cast<size_t>(r) * kWidth + c] = 0;
      }
    }
  }
  const dimcam::DepthFrame sparse =
      dimcam::MakeDepthFrame(depth.get_profile(), std::move(values), depth.get_units());
  testing::internal::CaptureStdout();
  EXPECT_TRUE(station.Calibrate(sparse));
  const std::string calibration = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(station.platformPlane().fitted);
  EXPECT_NE(calibration.find("Vision: No platform plane fitted: too few pixels with depth"),
            std::string::npos)
      << calibration;
  EXPECT_EQ(metrics.platformTiltDeg.load(), -1);
}

// A flat parcel (a padded envelope, 20 mm tall) lies within the calibration's 30 mm margin, so an
// object found by one distance is nothing at all. Above the fitted plane, with a margin the
// camera's noise allows, the footprint method measures it on the realistic camera at 1 m.
TEST_F(PlatformTrust, AFlatParcelIsMeasured) {
  dimcam::Scene empty = dimcam::ParseScene(R"({"preset": "d400", "pose": {}})");
  dimcam::Scene scene = empty;
  scene.boxes = {Box(320, 230, 20, -30, 40, 10)};
  CalibrateAndMeasure(empty, scene);
  EXPECT_FALSE(m.handsDetected) << out;
  EXPECT_NEAR(std::max(m.x, m.y), 320, 3.0) << out;
  EXPECT_NEAR(std::min(m.x, m.y), 230, 3.0) << out;
  EXPECT_NEAR(m.z, 20, 3.0) << out;
}

// A height at or below the platform is no measurement: a platform distance set nearer than the box
// (a calibration on something that has since gone) gives zeros and the reason, never Z <= 0.
TEST_F(PlatformTrust, HeightAtOrBelowThePlatformIsNeverReported) {
  ASSERT_TRUE(visiontest::UseConfiguration(configuration,
                                           [](ConfigurationStruct& c) { c.MAX_DEPTH = 800; }));
  testsupport::Capture console(std::cout);
  m = vision.Measure(visiontest::Render(visiontest::Platform({Box(300, 200, 150, 0, 40)})).depth,
                     dimcam::VideoFrame(), false, false);
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 0);
  EXPECT_EQ(m.z, 0);
  EXPECT_NE(console.str().find("Vision: Nothing measured: the sizes found are not a box's"),
            std::string::npos)
      << console.str();
}

}  // namespace
