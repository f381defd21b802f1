// Measuring on a realistic simulated camera: the platform plane fitted at calibration, and the
// footprint method on tilted, noisy stereo frames with shadows and flying pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "camera/sim/FrameGenerator.h"
#include "camera/sim/SceneFile.h"
#include "tests/vision/VisionTestSupport.h"
#include "vision/Calibration.h"
#include "vision/PlatformPlane.h"

namespace {

using visiontest::Box;
using visiontest::kHeight;
using visiontest::kWidth;

dimcam::FrameSet Frames(const dimcam::Scene& scene, unsigned long long frame = 1) {
  return dimcam::Align(dimcam::StreamType::Depth)
      .process(dimcam::RenderFrameSet(scene, kWidth, kHeight, frame));
}

dimcam::Intrinsics DepthIntrinsics(const dimcam::DepthFrame& depth) {
  return depth.get_profile().as<dimcam::VideoStreamProfile>().get_intrinsics();
}

// The plane of the platform as the camera sees it: normal R^T (0, 0, 1) for R = Ry(b) Rx(a), at
// the platform distance from the optical centre.
struct PlaneCase {
  const char* name;
  const char* members;
  float tilt[2];
  float platform;
  bool box;  // a box covers part of the region
};
void PrintTo(const PlaneCase& c, std::ostream* os) { *os << c.name; }

class PlaneFit : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(PlaneFit, RecoversTheMountsTilt) {
  const PlaneCase& c = GetParam();
  dimcam::Scene scene = dimcam::ParseScene(c.members);
  scene.platform_distance_mm = c.platform;
  if (scene.pose) std::copy(c.tilt, c.tilt + 2, scene.pose->tilt_deg);
  if (c.box) scene.boxes = {Box(300, 250, 180, -60, 50, 20)};
  const dimcam::DepthFrame depth = Frames(scene).get_depth_frame();
  const visionmod::PlatformPlane plane =
      visionmod::FitPlatformPlane(depth, DepthIntrinsics(depth), cv::Rect(300, 100, 680, 560));
  ASSERT_TRUE(plane.fitted);
  const double a = c.tilt[0] * M_PI / 180;
  const double b = c.tilt[1] * M_PI / 180;
  EXPECT_NEAR(plane.normal[0], -std::sin(b), 1e-3);
  EXPECT_NEAR(plane.normal[1], std::cos(b) * std::sin(a), 1e-3);
  EXPECT_NEAR(plane.TiltDeg(), std::acos(std::cos(a) * std::cos(b)) * 180 / M_PI, 0.05);
  EXPECT_NEAR(plane.distanceMm, c.platform, 0.6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaneFit,
    ::testing::Values(
        PlaneCase{"Level", R"({"pose": {}})", {0, 0}, 1000, false},
        PlaneCase{
            "TwoDegreesAboutX", R"({"pose": {"axis_offset_mm": [20, -10]}})", {2, 0}, 1000, false},
        PlaneCase{"ThreeDegreesAboutY", R"({"pose": {}})", {0, -3}, 1200, false},
        PlaneCase{"BothWithABoxOnIt", R"({"pose": {}})", {1.5, 1.5}, 1000, true},
        PlaneCase{"PresetCameraWithABox", R"({"preset": "d400"})", {2, -1}, 1000, true},
        PlaneCase{"PresetCameraFarAway", R"({"preset": "d400"})", {-1, 1}, 2000, true}),
    [](const ::testing::TestParamInfo<PlaneCase>& i) { return i.param.name; });

TEST(PlaneFit, TooFewPixelsFitNothing) {
  const dimcam::DepthFrame empty = dimcam::MakeDepthFrame(
      dimcam::PinholeIntrinsics(kWidth, kHeight, 65, 40),
      std::vector<std::uint16_t>(static_cast<size_t>(kWidth) * kHeight, 0), 0.001f);
  EXPECT_FALSE(visionmod::FitPlatformPlane(empty,
                                           dimcam::PinholeIntrinsics(kWidth, kHeight, 65, 40),
                                           cv::Rect(0, 0, kWidth, kHeight))
                   .fitted);
}

// A calibration on a tilted mount says so once it is more than a degree; the default method's
// platform distance stays the centre pixel's.
struct TiltLineCase {
  const char* name;
  float tilt[2];
  const char* line;  // expected among the calibration's lines, or nullptr for none
};
void PrintTo(const TiltLineCase& c, std::ostream* os) { *os << c.name; }

class CalibrationTilt : public visiontest::MeasureFixture,
                        public ::testing::WithParamInterface<TiltLineCase> {};

TEST_P(CalibrationTilt, OneLineAboveADegree) {
  const TiltLineCase& c = GetParam();
  ASSERT_TRUE(visiontest::UseConfiguration(configuration));
  dimcam::Scene scene = dimcam::ParseScene(R"({"pose": {}})");
  std::copy(c.tilt, c.tilt + 2, scene.pose->tilt_deg);
  const dimcam::DepthFrame depth = Frames(scene).get_depth_frame();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(vision.Calibrate(depth));
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string tiltLine = "Vision: The platform is tilted by";
  if (c.line == nullptr) {
    EXPECT_EQ(printed.find(tiltLine), std::string::npos) << printed;
  } else {
    EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
    EXPECT_EQ(printed.find(tiltLine), printed.rfind(tiltLine)) << "one line";
  }
  EXPECT_FLOAT_EQ(configuration.GetDepth().second,
                  static_cast<float>(visionmod::GetCenterDistanceMm(depth)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationTilt,
    ::testing::Values(
        TiltLineCase{"Level", {0, 0}, nullptr}, TiltLineCase{"UnderADegree", {0.6f, 0.6f}, nullptr},
        TiltLineCase{"TwoDegrees",
                     {2, 0},
                     "Vision: The platform is tilted by 2.0 degrees to the camera; the footprint "
                     "method measures from the fitted plane.\n"},
        TiltLineCase{"BothAxes",
                     {-2, 1.5f},
                     "Vision: The platform is tilted by 2.5 degrees to the camera; the footprint "
                     "method measures from the fitted plane.\n"}),
    [](const ::testing::TestParamInfo<TiltLineCase>& i) { return i.param.name; });

// The footprint method on the realistic camera with 2 degrees of tilt, calibrated on the empty
// platform as at start-up: every side and the height within 2 mm, wherever the box stands.
struct RealisticCase {
  const char* name;
  dimcam::SceneBox box;
  unsigned seed;
};
void PrintTo(const RealisticCase& c, std::ostream* os) { *os << c.name; }

class RealisticFootprint : public visiontest::MeasureFixture,
                           public ::testing::WithParamInterface<RealisticCase> {
 protected:
  // Calibrates on the empty platform and measures the box on frame 2 of the same camera.
  void MeasureOnRealisticCamera(const dimcam::SceneBox& box, unsigned seed) {
    ASSERT_TRUE(visiontest::UseConfiguration(configuration));
    params.MeasureMethod = MeasuringMethod::Footprint;
    dimcam::Scene scene = dimcam::ParseScene(
        R"({"preset": "d400", "pose": {"tilt_deg": [1.414, -1.414], "axis_offset_mm": [15, -10]}})");
    scene.seed = seed;
    testing::internal::CaptureStdout();
    const bool calibrated = vision.Calibrate(Frames(scene).get_depth_frame());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(calibrated);
    scene.boxes = {box};
    const dimcam::FrameSet frames = Frames(scene, 2);
    visiontest::FramePair pair;
    pair.depth = dimcam::DepthFrame(vision.thresholdFilter().process(frames.get_depth_frame()));
    pair.color = frames.get_color_frame();
    MeasureFrames(pair, false);
  }
};

TEST_P(RealisticFootprint, WithinTwoMillimetres) {
  const RealisticCase& c = GetParam();
  MeasureOnRealisticCamera(c.box, c.seed);
  const float shorter = std::min(c.box.size_mm[0], c.box.size_mm[1]);
  const float longer = std::max(c.box.size_mm[0], c.box.size_mm[1]);
  EXPECT_FALSE(m.handsDetected) << out;
  EXPECT_NEAR(std::min(m.x, m.y), shorter, 2.0) << out;
  EXPECT_NEAR(std::max(m.x, m.y), longer, 2.0) << out;
  EXPECT_NEAR(m.z, c.box.size_mm[2], 2.0) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealisticFootprint,
    ::testing::Values(RealisticCase{"SmallCentred", Box(60, 50, 40, 0, 40, 10), 1},
                      RealisticCase{"SmallFarCorner", Box(100, 70, 60, -230, 190, 35), 2},
                      RealisticCase{"MediumOffAxis", Box(300, 200, 150, 100, 10, 20), 3},
                      RealisticCase{"MediumOtherCorner", Box(200, 150, 100, 170, -90, 70), 1},
                      RealisticCase{"TallNearTheAxis", Box(200, 160, 350, -30, 20, 45), 2},
                      RealisticCase{"LargeLow", Box(450, 320, 80, 0, 40, 5), 3},
                      RealisticCase{"ThinAndLong", Box(400, 60, 120, -60, 10, 120), 1}),
    [](const ::testing::TestParamInfo<RealisticCase>& i) { return i.param.name; });

// A strap of three rows sticking out of a box's top (or a wall's pixels at the top's height at a
// corner) is reached by hardly any row of the top face: it does not move the side, which is placed
// where the rows of the top end. Fitting to the farthest pixel put the side a centimetre out.
class StrayPixels : public visiontest::MeasureFixture {};

TEST_F(StrayPixels, DoNotMoveASide) {
  ASSERT_TRUE(visiontest::UseConfiguration(
      configuration, [](ConfigurationStruct& c) { c.MAX_DEPTH = visiontest::kPlatform; }));
  params.MeasureMethod = MeasuringMethod::Footprint;
  const dimcam::Scene scene = visiontest::Platform({Box(300, 200, 150, 0, 40)});
  const cv::Point2f right = visiontest::PixelOf(150, 40, 150, visiontest::kPlatform);
  auto strap = [&](std::vector<std::uint16_t>& depth) {
    const int row = static_cast<int>(std::lround(right.y));
    for (int r = row - 1; r <= row + 1; ++r) {
      for (int c = static_cast<int>(right.x) - 2; c <= static_cast<int>(right.x) + 14; ++c) {
        depth[static_cast<size_t>(r) * kWidth + c] = 850;
      }
    }
  };
  MeasureFrames(visiontest::Render(scene), false);
  EXPECT_NEAR(std::max(m.x, m.y), 300, 2.0) << "the box alone is measured: " << out;
  MeasureFrames(visiontest::Render(scene, strap), false);
  EXPECT_NEAR(std::max(m.x, m.y), 300, 2.0) << out;
  EXPECT_NEAR(std::min(m.x, m.y), 200, 2.0) << out;
  EXPECT_NEAR(m.z, 150, 2.0) << out;
}

}  // namespace
