// An object cut by the picture itself is flagged as one cut by the measuring region is: where the
// region reaches the picture's border, and where it takes in the band of columns a stereo camera
// has no depth in (the strip of the picture its second imager does not see, on the left, f B / z
// pixels wide). A box close to that band but clear of it is measured whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "camera/sim/FrameGenerator.h"
#include "camera/sim/SceneFile.h"
#include "tests/vision/VisionTestSupport.h"

namespace {

using visiontest::Box;
using visiontest::kHeight;
using visiontest::kWidth;

// The depth stream's focal length across (65 degrees over 1280 pixels) and the preset's baseline:
// the band is f B / z pixels wide, about 50 at the platform (1000 mm) and 57 at a top 120 mm up.
const double kFocalPx = kWidth / 2 / std::tan(65.0 / 2 * M_PI / 180);
constexpr double kBaselineMm = 50;

// The platform x (mm) of a box side seen at column `col` from its top `heightMm` above the
// platform, on a level mount over its centre.
float SideAtColumn(double col, double heightMm) {
  return static_cast<float>((col - kWidth / 2) * (visiontest::kPlatform - heightMm) / kFocalPx);
}

struct EdgeCase {
  const char* name;
  const char* sceneMembers;  // the camera
  double leftSideCol;        // where the box's left side is seen from its top
  bool cut;
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

constexpr double kHeightMm = 120;
constexpr float kLength = 240;
constexpr float kWidthMm = 160;

const char* const kStereo = R"({"preset": "d400", "pose": {}})";
const char* const kIdeal = R"({})";
// The band's width at the box's top.
const double kBandAtTopPx = kFocalPx * kBaselineMm / (visiontest::kPlatform - kHeightMm);

class PictureEdge : public visiontest::MeasureFixture,
                    public ::testing::WithParamInterface<std::tuple<EdgeCase, MeasuringMethod>> {
 protected:
  // The region moved left beyond the picture's left border; the rest as the station has it.
  void SetUp() override {
    MeasureFixture::SetUp();
    ASSERT_TRUE(visiontest::UseConfiguration(configuration, [](ConfigurationStruct& c) {
      c.MAX_DEPTH = visiontest::kPlatform;
      c.REGION_OFFSET_X = -320;
    }));
  }

  static dimcam::FrameSet Frames(const dimcam::Scene& scene, unsigned long long frame) {
    return dimcam::Align(dimcam::StreamType::Depth)
        .process(dimcam::RenderFrameSet(scene, kWidth, kHeight, frame));
  }

  // Calibrates on the empty platform as the station does, then measures the scene.
  void CalibrateAndMeasure(const dimcam::Scene& empty, const dimcam::Scene& scene) {
    testing::internal::CaptureStdout();
    const bool calibrated = vision.Calibrate(Frames(empty, 1).get_depth_frame());
    const std::string calibration = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(calibrated) << calibration;
    const dimcam::FrameSet frames = Frames(scene, 2);
    testsupport::Capture console(std::cout);
    m = vision.Measure(vision.FilterForMeasuring(frames.get_depth_frame()),
                       frames.get_color_frame(), false, false);
    out = console.str();
  }
};

TEST_P(PictureEdge, CutObjectsAreFlaggedAndWholeOnesMeasured) {
  const auto& [c, method] = GetParam();
  params.MeasureMethod = method;
  const dimcam::Scene empty = dimcam::ParseScene(c.sceneMembers);
  dimcam::Scene scene = empty;
  const float left = SideAtColumn(c.leftSideCol, kHeightMm);
  scene.boxes = {Box(kLength, kWidthMm, kHeightMm, left + kLength / 2, 40)};
  CalibrateAndMeasure(empty, scene);
  if (c.cut) {
    EXPECT_TRUE(m.handsDetected) << out;
    EXPECT_NE(out.find("Vision: Object cut by the edge of the picture\nVision: HANDS DETECTED\n"),
              std::string::npos)
        << out;
  } else {
    EXPECT_FALSE(m.handsDetected) << out;
    EXPECT_EQ(out.find("cut by the edge"), std::string::npos) << out;
    // A third of the field off the axis the contour method's outline takes in the box's near
    // wall, and its long side comes out about 27 mm long (see the README's accuracy table).
    const double tolerance = method == MeasuringMethod::Contour ? 30 : 3;
    EXPECT_NEAR(std::max(m.x, m.y), kLength, tolerance) << out;
    EXPECT_NEAR(std::min(m.x, m.y), kWidthMm, tolerance) << out;
    EXPECT_NEAR(m.z, kHeightMm, 3) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureEdge,
    ::testing::Combine(
        ::testing::Values(
            // Partly beyond the picture: the ideal camera sees it up to the border, the stereo
            // camera only up to its band.
            EdgeCase{"IdealBeyondThePicture", kIdeal, -60, true},
            EdgeCase{"StereoBeyondThePicture", kStereo, -60, true},
            // The side within the band: the outline stops at the band, well inside the picture.
            EdgeCase{"StereoSideInTheBand", kStereo, 30, true},
            EdgeCase{"StereoSideJustInTheBand", kStereo, kBandAtTopPx - 3, true},
            // Clear of the band by a dozen pixels: whole.
            EdgeCase{"StereoCloseToTheBand", kStereo, kBandAtTopPx + 12, false},
            EdgeCase{"IdealCloseToThePictureBorder", kIdeal, 12, false}),
        ::testing::Values(MeasuringMethod::Contour, MeasuringMethod::Footprint)),
    [](const ::testing::TestParamInfo<std::tuple<EdgeCase, MeasuringMethod>>& i) {
      return std::string(std::get<0>(i.param).name) +
             (std::get<1>(i.param) == MeasuringMethod::Contour ? "Contour" : "Footprint");
    });

}  // namespace
