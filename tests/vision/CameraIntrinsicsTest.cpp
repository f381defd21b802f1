// A camera whose streams report intrinsics no camera has is refused at the start, saying which
// stream and what is wrong: measured through them a box would come out astronomically large,
// tilted by 90 degrees, or not at all.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "camera/Camera.h"
#include "core/Configuration.h"
#include "core/CoreParams.h"
#include "core/Measurement.h"
#include "tests/support/TempDir.h"
#include "tests/vision/VisionTestSupport.h"
#include "vision/Vision.h"

namespace {

using dimcam::StreamType;
using visiontest::Capture;

struct FieldOfView {
  const char* name;
  float horizontalDeg;
  float verticalDeg;
  bool init;
  const char* said;  // the start of the line on standard error; "" for none
};
void PrintTo(const FieldOfView& c, std::ostream* os) { *os << c.name; }

class CameraIntrinsics : public ::testing::TestWithParam<FieldOfView> {};

TEST_P(CameraIntrinsics, AbsurdOnesAreRefusedAtTheStart) {
  const FieldOfView& c = GetParam();
  testsupport::TempDir dir;
  CoreParams params;
  Measurement measurement;
  Configuration configuration;
  visionmod::Options options = visiontest::OptionsFor(dir);
  options.camera = visiontest::OnlyThis(dimcam::MakeListedBackend({dimcam::DescribeCamera(
      "123", {StreamType::Depth, StreamType::Color}, c.horizontalDeg, c.verticalDeg)}));
  visionmod::Vision vision(params, measurement, configuration, options);
  Capture out(std::cout);
  Capture err(std::cerr);
  EXPECT_EQ(vision.Init(), c.init);
  EXPECT_EQ(err.str().substr(0, std::string(c.said).size()), c.said) << err.str();
  if (!c.init) {
    EXPECT_EQ(out.str(), "") << "the depth range is not applied";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraIntrinsics,
    ::testing::Values(
        FieldOfView{"TheStationsCamera", 65, 40, true, ""},
        FieldOfView{"WideCamera", 120, 90, true, ""},
        FieldOfView{"FocalLengthsFarTooLong", 0.0001f, 0.0001f, false,
                    "Vision: The camera's Depth stream reports intrinsics no camera has: fx = "},
        FieldOfView{"FocalLengthsFarTooShort", 179.9999f, 179.9999f, false,
                    "Vision: The camera's Depth stream reports intrinsics no camera has: fx = "}),
    [](const ::testing::TestParamInfo<FieldOfView>& i) { return i.param.name; });

}  // namespace
