// Which intrinsics can be a real camera's: a table of plausible ones and of the absurd ones a
// damaged calibration or an edited recording may carry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "camera/IntrinsicsCheck.h"
#include "camera/Types.h"

namespace {

using dimcam::DistortionModel;
using dimcam::Intrinsics;

// A depth camera of the family: 1280 x 720, 87 x 58 degrees.
Intrinsics Depth() {
  // fx 640 with 640 pixels from centre to edge gives 2 * atan(640 / 640) = 90 degrees across.
  Intrinsics in;
  in.width = 1280;
  in.height = 720;
  in.fx = 640;
  in.fy = 640;
  in.ppx = 640;
  in.ppy = 360;
  return in;
}

// Copies Depth and applies one change, so each faulty case differs from the plausible camera in a
// single field.
template <class F>
Intrinsics DepthWith(F change) {
  Intrinsics in = Depth();
  change(in);
  return in;
}

// Keeps Depth's geometry and sets only the lens model and its five coefficients.
Intrinsics Lens(DistortionModel model, float c0, float c1, float c2, float c3, float c4) {
  Intrinsics in = Depth();
  in.model = model;
  const float c[5] = {c0, c1, c2, c3, c4};
  for (int i = 0; i < 5; ++i) in.coeffs[i] = c[i];
  return in;
}

struct IntrinsicsCase {
  const char* name;
  Intrinsics in;
  // Matched as a substring, so a case pins only the part of the message it cares about.
  const char* fault;  // "" when plausible, else a part of the text that says why
};
void PrintTo(const IntrinsicsCase& c, std::ostream* os) { *os << c.name; }

class Plausibility : public ::testing::TestWithParam<IntrinsicsCase> {};

TEST_P(Plausibility, SaysWhatIsWrong) {
  const std::string fault = dimcam::IntrinsicsFault(GetParam().in);
  // A plausible camera must give an empty string, not just a text without a fault.
  if (std::string(GetParam().fault).empty()) {
    EXPECT_EQ(fault, "");
  } else {
    EXPECT_NE(fault.find(GetParam().fault), std::string::npos) << fault;
  }
}

// NaN and infinity pass ordinary range comparisons in surprising ways, so they get cases of their
// own.
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Worked numbers: fx 1e7 gives 2 * atan(640 / 1e7) ≈ 1.28e-4 rad ≈ 0.00733 degrees, and fy 1e7
// gives 2 * atan(360 / 1e7) ≈ 0.00413 degrees. fx 1e-30 gives atan of a huge value, 90 degrees per
// half, so 180 degrees, outside 1 to 170. Fields of view of 1.01 and 169.9 degrees sit just inside
// that range. Coefficients under model None are faulty, and a radial -5 makes the distortion fold
// over, so it cannot be inverted.
INSTANTIATE_TEST_SUITE_P(
    Cameras, Plausibility,
    ::testing::Values(
        IntrinsicsCase{"DepthCamera", Depth(), ""},
        IntrinsicsCase{"PinholeFromTheStationsFieldOfView",
                       dimcam::PinholeIntrinsics(1280, 720, 65, 40), ""},
        IntrinsicsCase{"NarrowestFieldOfView", dimcam::PinholeIntrinsics(1280, 720, 1.01f, 1.01f),
                       ""},
        IntrinsicsCase{"WidestFieldOfView", dimcam::PinholeIntrinsics(1280, 720, 169.9f, 169.9f),
                       ""},
        IntrinsicsCase{"TinyPicture", dimcam::PinholeIntrinsics(4, 3, 65, 40), ""},
        IntrinsicsCase{
            "ColourLens",
            Lens(DistortionModel::InverseBrownConrady, 0.1f, -0.2f, 0.001f, 0.001f, 0.05f), ""},
        IntrinsicsCase{"BrownConradyLens",
                       Lens(DistortionModel::BrownConrady, -0.05f, 0.02f, 0, 0, 0), ""},
        IntrinsicsCase{"FisheyeLens",
                       Lens(DistortionModel::KannalaBrandt4, -0.0025f, 0.04f, -0.038f, 0.006f, 0),
                       ""},
        IntrinsicsCase{"CoefficientsWithoutAModel", Lens(DistortionModel::None, 99, 0, 0, 0, 0),
                       "coefficient 0 = 99"},
        IntrinsicsCase{"TinyFocalLength", DepthWith([](Intrinsics& i) { i.fx = 1e-30f; }),
                       "fx = 1e-30 gives a field of view of 180 degrees across 1280 pixels wide; "
                       "expected 1 to 170"},
        IntrinsicsCase{"HugeFocalLength", DepthWith([](Intrinsics& i) { i.fx = 1e7f; }),
                       "fx = 1e+07 gives a field of view of 0.00733"},
        IntrinsicsCase{
            "HugeVerticalFocalLength", DepthWith([](Intrinsics& i) { i.fy = 1e7f; }),
            "fy = 1e+07 gives a field of view of 0.00413 degrees across 720 pixels high"},
        IntrinsicsCase{"ZeroFocalLength", DepthWith([](Intrinsics& i) { i.fy = 0; }),
                       "fy = 0 is not a focal length"},
        IntrinsicsCase{"NegativeFocalLength", DepthWith([](Intrinsics& i) { i.fx = -640; }),
                       "fx = -640 is not a focal length"},
        IntrinsicsCase{"FocalLengthNotANumber", DepthWith([](Intrinsics& i) { i.fx = kNan; }),
                       "is not a focal length"},
        IntrinsicsCase{"InfiniteFocalLength", DepthWith([](Intrinsics& i) { i.fy = kInf; }),
                       "fy = inf is not a focal length"},
        IntrinsicsCase{"CentreLeftOfThePicture", DepthWith([](Intrinsics& i) { i.ppx = -1; }),
                       "ppx = -1 lies off the picture (0 to 1280)"},
        IntrinsicsCase{"CentreBelowThePicture", DepthWith([](Intrinsics& i) { i.ppy = 5000; }),
                       "ppy = 5000 lies off the picture (0 to 720)"},
        IntrinsicsCase{"CentreNotANumber", DepthWith([](Intrinsics& i) { i.ppy = kNan; }),
                       "ppy = nan lies off the picture"},
        IntrinsicsCase{"NoPicture", DepthWith([](Intrinsics& i) { i.width = 0; }),
                       "the picture is 0x720 pixels"},
        IntrinsicsCase{"HugeCoefficient", Lens(DistortionModel::BrownConrady, 0, 1e6f, 0, 0, 0),
                       "coefficient 1 = 1e+06 of the Brown Conrady lens model lies outside -10 to "
                       "10"},
        IntrinsicsCase{"CoefficientNotANumber",
                       Lens(DistortionModel::InverseBrownConrady, 0, 0, 0, 0, kNan),
                       "coefficient 4 = nan"},
        IntrinsicsCase{"LensThatFoldsOver", Lens(DistortionModel::BrownConrady, -5, 0, 0, 0, 0),
                       "lens model with these coefficients cannot be undone at pixel"},
        IntrinsicsCase{"InverseLensThatFoldsOver",
                       Lens(DistortionModel::InverseBrownConrady, -5, 0, 0, 0, 0),
                       "cannot be undone"}),
    [](const ::testing::TestParamInfo<IntrinsicsCase>& i) { return i.param.name; });

}  // namespace
