/*
 * Checks that ParseScene turns a scene document into a Scene, fills a default for each member left
 * out, and refuses a malformed document with std::invalid_argument whose message names what is
 * wrong. The documented example is read back member by member, and a near-empty document shows the
 * defaults. A parameterised suite feeds each BadScene's JSON to the parser and searches the
 * exception text for that case's `mentions` substring. LoadSceneFile is checked to throw the same
 * exception type for a path that does not exist.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "camera/sim/SceneFile.h"
#include "tests/camera/Capture.h"

namespace {

using dimcam::Scene;
using dimcam::StreamType;

// A null stall_after_frames must give an empty optional, not a count of zero.
TEST(SceneDocument, TheDocumentedExample) {
  const Scene s = dimcam::ParseScene(R"({"platform_distance_mm": 1000, "fov_deg": [65, 40],
    "boxes": [{"size_mm": [400, 300, 200], "center_mm": [0, 0], "yaw_deg": 30, "elevation_mm": 0}],
    "depth_noise_mm": 0, "hole_fraction": 0, "seed": 1,
    "streams": ["depth", "color"], "stall_after_frames": null})");
  EXPECT_FLOAT_EQ(s.platform_distance_mm, 1000);
  EXPECT_FLOAT_EQ(s.fov_deg[0], 65);
  EXPECT_FLOAT_EQ(s.fov_deg[1], 40);
  ASSERT_EQ(s.boxes.size(), 1u);
  EXPECT_FLOAT_EQ(s.boxes[0].size_mm[0], 400);
  EXPECT_FLOAT_EQ(s.boxes[0].size_mm[1], 300);
  EXPECT_FLOAT_EQ(s.boxes[0].size_mm[2], 200);
  EXPECT_FLOAT_EQ(s.boxes[0].yaw_deg, 30);
  EXPECT_EQ(s.streams, (std::vector<StreamType>{StreamType::Depth, StreamType::Color}));
  EXPECT_FALSE(s.stall_after_frames.has_value());
}

// The defaults asserted here are a 1000 mm platform, no boxes, two streams and seed 1. "_note" is
// accepted here, while MisspeltMember below shows that other unknown names are refused.
TEST(SceneDocument, EverythingHasADefault) {
  const Scene s = dimcam::ParseScene(R"({"_note": "an empty platform", "stall_after_frames": 4})");
  EXPECT_FLOAT_EQ(s.platform_distance_mm, 1000);
  EXPECT_TRUE(s.boxes.empty());
  EXPECT_EQ(s.streams.size(), 2u);
  EXPECT_EQ(s.seed, 1u);
  ASSERT_TRUE(s.stall_after_frames.has_value());
  EXPECT_EQ(*s.stall_after_frames, 4u);
  // A box that gives only size_mm gets its centre and elevation at zero.
  const Scene box = dimcam::ParseScene(R"({"boxes": [{"size_mm": [1, 2, 3]}]})");
  EXPECT_FLOAT_EQ(box.boxes.at(0).center_mm[0], 0);
  EXPECT_FLOAT_EQ(box.boxes.at(0).elevation_mm, 0);
}

// One refused document: a name that labels the test, the JSON text, and a substring the error
// message must contain.
struct BadScene {
  const char* name;
  const char* json;
  const char* mentions;  // the error names what is wrong
};
// Found by googletest through argument-dependent lookup, so a failing case is printed by its name
// rather than as raw struct bytes.
void PrintTo(const BadScene& c, std::ostream* os) { *os << c.name; }

class InvalidScene : public ::testing::TestWithParam<BadScene> {};

// FAIL is reached only if ParseScene returns normally. An exception of any other type escapes the
// catch and fails the test as unexpected. The match uses find, so `mentions` needs only to be part
// of the message.
TEST_P(InvalidScene, IsRefusedWithAReason) {
  try {
    dimcam::ParseScene(GetParam().json);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().mentions), std::string::npos) << e.what();
  }
}

// Several cases expect the member's full path, such as "boxes[0].size_mm", so messages must carry
// the box's index; SaggingTopBelowTheBottom puts the bad box second to check for "boxes[1]".
// BoxReachesCamera works out to 990 + 20 = 1010 mm, past the default 1000 mm platform distance.
// BulgeBeyondAQuarterOfTheSide uses 16 mm, more than a quarter of the 60 mm side (15 mm).
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidScene,
    ::testing::Values(
        BadScene{"NotJson", R"({"boxes": [)", "not valid JSON"},
        BadScene{"NotAnObject", R"([1, 2])", "expected a JSON object"},
        BadScene{"MisspeltMember", R"({"box": []})", "unknown member \"box\""},
        BadScene{"PlatformZero", R"({"platform_distance_mm": 0})", "platform_distance_mm"},
        BadScene{"PlatformText", R"({"platform_distance_mm": "1000"})", "platform_distance_mm"},
        BadScene{"FovOneAngle", R"({"fov_deg": [65]})", "fov_deg"},
        BadScene{"FovZero", R"({"fov_deg": [0, 40]})", "fov_deg"},
        BadScene{"BoxesNotArray", R"({"boxes": 3})", "boxes"},
        BadScene{"BoxWithoutSize", R"({"boxes": [{"center_mm": [0, 0]}]})", "size_mm"},
        BadScene{"BoxNegativeSize", R"({"boxes": [{"size_mm": [400, -3, 200]}]})",
                 "boxes[0].size_mm"},
        BadScene{"BoxUnknownMember", R"({"boxes": [{"size_mm": [1, 1, 1], "yaw": 3}]})",
                 "unknown member \"yaw\""},
        BadScene{"BoxBelowPlatform", R"({"boxes": [{"size_mm": [1, 1, 1], "elevation_mm": -5}]})",
                 "elevation_mm"},
        BadScene{"BoxReachesCamera", R"({"boxes": [{"size_mm": [1, 1, 990], "elevation_mm": 20}]})",
                 "reaches the camera"},
        BadScene{"NegativeNoise", R"({"depth_noise_mm": -1})", "depth_noise_mm"},
        BadScene{"HoleFractionAboveOne", R"({"hole_fraction": 1.5})", "hole_fraction"},
        BadScene{"SeedFraction", R"({"seed": 1.5})", "seed"},
        BadScene{"UnknownStream", R"({"streams": ["depth", "lidar"]})", "lidar"},
        BadScene{"StreamTwice", R"({"streams": ["depth", "depth"]})", "twice"},
        BadScene{"StallNegative", R"({"stall_after_frames": -1})", "stall_after_frames"},
        BadScene{"StereoNotObject", R"({"stereo": true})", "stereo"},
        BadScene{"StereoUnknownMember", R"({"stereo": {"baseline": 50}})",
                 "unknown member \"baseline\""},
        BadScene{"StereoBaselineZero", R"({"stereo": {"baseline_mm": 0}})", "stereo.baseline_mm"},
        BadScene{"StereoSubpixelNegative", R"({"stereo": {"subpixel": -0.1}})", "stereo.subpixel"},
        BadScene{"StereoShadowNumber", R"({"stereo": {"shadow": 1}})", "stereo.shadow"},
        BadScene{"StereoShareAboveOne", R"({"stereo": {"temporal_share": 2}})",
                 "stereo.temporal_share"},
        BadScene{"PoseOneTilt", R"({"pose": {"tilt_deg": [2]}})", "pose.tilt_deg"},
        BadScene{"PoseSteep", R"({"pose": {"tilt_deg": [45, 0]}})", "pose.tilt_deg"},
        BadScene{"PoseUnknownMember", R"({"pose": {"offset_mm": [0, 0]}})", "unknown member"},
        BadScene{"DistortionModel",
                 R"({"color_distortion": {"model": "fisheye", "coeffs": [0, 0, 0, 0, 0]}})",
                 "color_distortion.model"},
        BadScene{"DistortionFourCoeffs",
                 R"({"color_distortion": {"model": "brown_conrady", "coeffs": [0, 0, 0, 0]}})",
                 "color_distortion.coeffs"},
        BadScene{"DistortionWithoutCoeffs", R"({"color_distortion": {"model": "brown_conrady"}})",
                 "coeffs"},
        BadScene{"UnknownPreset", R"({"preset": "d500"})", "preset"},
        BadScene{"BoxHolesAboveOne", R"({"boxes": [{"size_mm": [1, 1, 1], "hole_fraction": 2}]})",
                 "boxes[0].hole_fraction"},
        BadScene{"BulgeBeyondAQuarterOfTheSide",
                 R"({"boxes": [{"size_mm": [100, 60, 50], "top_bulge_mm": 16}]})",
                 "boxes[0].top_bulge_mm"},
        BadScene{"BulgeText", R"({"boxes": [{"size_mm": [100, 60, 50], "top_bulge_mm": "3"}]})",
                 "boxes[0].top_bulge_mm"},
        BadScene{"TopTiltSteep", R"({"boxes": [{"size_mm": [100, 60, 50], "top_tilt_deg": 16}]})",
                 "boxes[0].top_tilt_deg"},
        BadScene{"TopTiltNegative",
                 R"({"boxes": [{"size_mm": [100, 60, 50], "top_tilt_deg": -1}]})",
                 "boxes[0].top_tilt_deg"},
        BadScene{"TopTowardText",
                 R"({"boxes": [{"size_mm": [100, 60, 50], "top_tilt_toward_deg": "north"}]})",
                 "boxes[0].top_tilt_toward_deg"},
        BadScene{"TiltedTopBelowTheBottom",
                 R"({"boxes": [{"size_mm": [400, 300, 5], "top_tilt_deg": 10}]})",
                 "down to the box's bottom"},
        BadScene{"SaggingTopBelowTheBottom",
                 R"({"boxes": [{"size_mm": [10, 10, 10]},
                               {"size_mm": [400, 300, 5], "top_bulge_mm": -6}]})",
                 "boxes[1]: the top's tilt or sag takes it down to the box's bottom"},
        BadScene{"TiltedTopReachesTheCamera",
                 R"({"boxes": [{"size_mm": [400, 300, 990], "top_tilt_deg": 5}]})",
                 "the top's bulge or tilt reaches the camera"},
        BadScene{"BoxTopsNotObject", R"({"box_tops": 3})", "box_tops"},
        BadScene{"BoxTopsUnknownMember", R"({"box_tops": {"bulge": 3}})",
                 "unknown member \"bulge\""},
        BadScene{"BoxTopsSteep", R"({"box_tops": {"tilt_deg": 16}})", "box_tops.tilt_deg"},
        BadScene{"BoxTopsBulgeHuge", R"({"box_tops": {"bulge_mm": -101}})", "box_tops.bulge_mm"},
        BadScene{"RimOutliersAboveOne", R"({"stereo": {"rim_outliers": 1.5}})",
                 "stereo.rim_outliers"},
        BadScene{"RimRatioZero", R"({"stereo": {"rim_outlier_ratio": 0}})",
                 "stereo.rim_outlier_ratio"},
        BadScene{"RimSpreadNegative", R"({"stereo": {"rim_outlier_spread": -0.1}})",
                 "stereo.rim_outlier_spread"}),
    cameratest::CaseName());

// An unreadable path is reported with the same exception type that ParseScene throws for bad
// content.
TEST(SceneFile, MissingFileIsRefused) {
  EXPECT_THROW(dimcam::LoadSceneFile("/nonexistent/scene.json"), std::invalid_argument);
}

}  // namespace
