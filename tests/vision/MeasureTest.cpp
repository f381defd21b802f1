#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "tests/support/TempDir.h"
#include "tests/vision/VisionTestSupport.h"
#include "vision/RegionGeometry.h"
#include "vision/Snapshots.h"
#include "vision/Vision.h"

namespace {

using visiontest::Box;
using visiontest::CutHole;
using visiontest::FramePair;
using visiontest::kHandsCheckingLine;
using visiontest::kPlatform;
using visiontest::PixelMm;
using visiontest::PixelOf;
using visiontest::Platform;
using visiontest::Render;
using visiontest::UseConfiguration;

// Measure on rendered frames (see MeasureFixture).
class MeasureTest : public visiontest::MeasureFixture {
 protected:
  bool Run(const FramePair& frames, bool printImage = true) {
    return MeasureFrames(frames, printImage);
  }
  bool Run(const dimcam::Scene& scene, bool printImage = true) {
    return Run(Render(scene), printImage);
  }

  // The two sides, shorter first.
  std::pair<float, float> Sides() const { return std::minmax(m.x, m.y); }
};

TEST_F(MeasureTest, EmptyPlatformGivesZerosAndNoHands) {
  EXPECT_FALSE(Run(Platform()));
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 0);
  EXPECT_EQ(m.z, 0);
  EXPECT_FALSE(m.handsDetected);
  EXPECT_EQ(out, "Vision: Nothing measured: no outline of an object in the measuring region.\n")
      << "no contour: no hand check, only the reason";
  EXPECT_TRUE(testsupport::FileExists(dir.file("ColorImage.png")));
}

struct BoxCase {
  const char* name;
  dimcam::SceneBox box;
  double pixels;  // tolerance of each side, in pixels at the top face's distance
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class OneBox : public MeasureTest, public ::testing::WithParamInterface<BoxCase> {};

// The outline runs through the centres of the boundary pixels, so a side of a box square to the
// image comes out up to about one pixel short: tolerance 2 pixels at the distance of the top face
// (0.80 mm per pixel for a box 200 mm high on a platform 1000 mm away). Around the digitised
// outline of a turned box the rectangle of least area may turn a little off the true angle, which
// lengthens a side by up to about 3 pixels: tolerance 4 pixels.
constexpr double kSquarePixels = 2;
constexpr double kTurnedPixels = 4;

TEST_P(OneBox, SidesAndHeight) {
  const dimcam::SceneBox& box = GetParam().box;
  EXPECT_FALSE(Run(Platform({box})));
  const double tolerance = GetParam().pixels * PixelMm(kPlatform - box.size_mm[2]);
  const auto [shorter, longer] = Sides();
  EXPECT_NEAR(shorter, std::min(box.size_mm[0], box.size_mm[1]), tolerance);
  EXPECT_NEAR(longer, std::max(box.size_mm[0], box.size_mm[1]), tolerance);
  EXPECT_NEAR(m.z, box.size_mm[2], 1.0) << "depth comes in whole millimetres";
  EXPECT_FALSE(m.handsDetected);
  EXPECT_EQ(out, kHandsCheckingLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneBox,
    ::testing::Values(BoxCase{"Centred", Box(300, 200, 150, 0, 40), kSquarePixels},
                      BoxCase{"Small", Box(50, 50, 40, 0, 40), kSquarePixels},
                      BoxCase{"Turned30", Box(300, 200, 150, 0, 40, 30), kTurnedPixels},
                      BoxCase{"Turned45Square", Box(220, 220, 100, 0, 40, 45), kTurnedPixels},
                      BoxCase{"TurnedNarrow", Box(400, 60, 80, 0, 40, 12), kTurnedPixels},
                      BoxCase{"Tall", Box(200, 120, 400, 0, 40, 70), kTurnedPixels},
                      BoxCase{"Flat", Box(250, 180, 40, 0, 40, 5), kTurnedPixels}),
    [](const ::testing::TestParamInfo<BoxCase>& i) { return i.param.name; });

// Which box was measured; off the optical axis a box also shows the upper part of the wall that
// faces the axis, which widens its outline by several mm, so the check is coarse.
TEST_F(MeasureTest, TwoBoxesTheLargerQualifyingOneIsMeasured) {
  const dimcam::Scene scene = Platform({Box(120, 100, 100, 170, 40), Box(250, 200, 100, -150, 40)});
  EXPECT_FALSE(Run(scene));
  EXPECT_NEAR(Sides().first, 200, 10);
  EXPECT_NEAR(Sides().second, 250, 10);

  // The larger one is about 62000 px, the smaller about 15000 px: with the window's top between
  // them, the smaller one is measured.
  ASSERT_TRUE(UseConfiguration(configuration, [](ConfigurationStruct& c) {
    c.MAX_DEPTH = kPlatform;
    c.MAX_AREA = 30000;
  }));
  EXPECT_FALSE(Run(scene));
  EXPECT_NEAR(Sides().first, 100, 10);
  EXPECT_NEAR(Sides().second, 120, 10);
}

// Area in square pixels of the outline of the one axis-aligned box in the frame: its pixels form
// a rectangle, and the outline runs through the centres of its edge pixels.
double OutlineArea(const FramePair& frames) {
  int cols = 0;
  int rows = 0;
  for (int c = 0; c < visiontest::kWidth; ++c) cols += frames.depth.get_distance(c, 400) > 0;
  for (int r = 0; r < visiontest::kHeight; ++r) rows += frames.depth.get_distance(640, r) > 0;
  return static_cast<double>(cols - 1) * (rows - 1);
}

struct WindowCase {
  const char* name;
  double minBelow;  // MIN_AREA = area - minBelow
  double maxAbove;  // MAX_AREA = area + maxAbove
  bool measured;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class AreaWindow : public MeasureTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(AreaWindow, BothBoundsAreStrict) {
  const FramePair frames = Render(Platform({Box(160, 120, 100, 0, 40)}));
  const double area = OutlineArea(frames);
  ASSERT_GT(area, 10000);
  const WindowCase& c = GetParam();
  ASSERT_TRUE(UseConfiguration(configuration, [&](ConfigurationStruct& s) {
    s.MAX_DEPTH = kPlatform;
    s.MIN_AREA = static_cast<float>(area - c.minBelow);
    s.MAX_AREA = static_cast<float>(area + c.maxAbove);
  }));
  EXPECT_FALSE(Run(frames));
  EXPECT_EQ(m.x > 0, c.measured) << "outline area " << area;
  EXPECT_EQ(m.z > 0, c.measured);
}

INSTANTIATE_TEST_SUITE_P(Cases, AreaWindow,
                         ::testing::Values(WindowCase{"JustInside", 1, 1, true},
                                           WindowCase{"MinEqualsArea", 0, 1, false},
                                           WindowCase{"MaxEqualsArea", 1, 0, false}),
                         [](const ::testing::TestParamInfo<WindowCase>& i) {
                           return i.param.name;
                         });

TEST_F(MeasureTest, HoleInTheTopFaceKeepsTheOuterOutline) {
  const cv::Point2f centre = PixelOf(0, 40, 150, kPlatform);
  const FramePair frames = Render(Platform({Box(300, 200, 150, 0, 40, 20)}), [&](auto& depth) {
    CutHole(depth, static_cast<int>(centre.x) + 60, static_cast<int>(centre.y), 20);
  });
  EXPECT_FALSE(Run(frames));
  const double tolerance = kTurnedPixels * PixelMm(kPlatform - 150);
  EXPECT_NEAR(Sides().first, 200, tolerance);
  EXPECT_NEAR(Sides().second, 300, tolerance);
  EXPECT_NEAR(m.z, 150, 1.0);
}

// A hole under the rectangle's centre pixel (the preset camera leaves 5 % of its pixels without
// depth, real ones 9 %) must not lose the box: the depth comes from the pixels around it. Only when
// nothing near the centre has depth are all three values 0 (reported empty, not a height equal to
// the platform distance), and the console says why.
struct CentreHoleCase {
  const char* name;
  int radius;     // of the hole round the centre pixel, pixels
  bool measured;  // false: nothing near the centre has depth
};
void PrintTo(const CentreHoleCase& c, std::ostream* os) { *os << c.name; }

class CentreHole : public MeasureTest, public ::testing::WithParamInterface<CentreHoleCase> {};

TEST_P(CentreHole, MeasuresFromTheDepthsAroundIt) {
  const cv::Point2f centre = PixelOf(0, 40, 150, kPlatform);
  const FramePair frames = Render(Platform({Box(300, 200, 150, 0, 40)}), [&](auto& depth) {
    CutHole(depth, static_cast<int>(centre.x), static_cast<int>(centre.y), GetParam().radius);
  });
  EXPECT_FALSE(Run(frames));
  EXPECT_FALSE(m.handsDetected);
  if (GetParam().measured) {
    const double tolerance = kSquarePixels * PixelMm(kPlatform - 150);
    EXPECT_NEAR(Sides().first, 200, tolerance);
    EXPECT_NEAR(Sides().second, 300, tolerance);
    EXPECT_NEAR(m.z, 150, 1.0);
    EXPECT_EQ(out, kHandsCheckingLine);
  } else {
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 0);
    EXPECT_EQ(m.z, 0);
    EXPECT_EQ(out, std::string(kHandsCheckingLine) +
                       "Vision: Nothing measured: no depth near the outline's centre.\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CentreHole,
    ::testing::Values(CentreHoleCase{"OnePixel", 0, true}, CentreHoleCase{"Small", 4, true},
                      CentreHoleCase{"Wide", 12, true}, CentreHoleCase{"NothingNear", 40, false}),
    [](const ::testing::TestParamInfo<CentreHoleCase>& i) { return i.param.name; });

// A stereo camera reads a few pixels beside a patch without depth far off the surface, typically at
// half its distance. On the rectangle's centre pixel such a value would be the box's height: the
// centre pixel that disagrees with the depths around it gives way to their median.
struct CentreOutlierCase {
  const char* name;
  float ratio;  // the wrong value as a share of the pixel's depth
};
void PrintTo(const CentreOutlierCase& c, std::ostream* os) { *os << c.name; }

class CentreOutlier : public MeasureTest,
                      public ::testing::WithParamInterface<CentreOutlierCase> {};

TEST_P(CentreOutlier, DoesNotMakeTheHeight) {
  const cv::Point2f centre = PixelOf(0, 40, 150, kPlatform);
  const int col = static_cast<int>(centre.x);
  const int row = static_cast<int>(centre.y);
  const FramePair frames = Render(Platform({Box(300, 200, 150, 0, 40)}), [&](auto& depth) {
    // A patch without depth just left of the centre, the wrong value on its rim.
    depth[static_cast<size_t>(row) * visiontest::kWidth + col - 1] = 0;
    depth[static_cast<size_t>(row) * visiontest::kWidth + col - 2] = 0;
    auto& own = depth[static_cast<size_t>(row) * visiontest::kWidth + col];
    own = static_cast<std::uint16_t>(own * GetParam().ratio);
  });
  EXPECT_FALSE(Run(frames));
  EXPECT_FALSE(m.handsDetected);
  EXPECT_NEAR(m.z, 150, 1.0) << out;
  const double tolerance = kSquarePixels * PixelMm(kPlatform - 150);
  EXPECT_NEAR(Sides().first, 200, tolerance);
  EXPECT_NEAR(Sides().second, 300, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, CentreOutlier,
                         ::testing::Values(CentreOutlierCase{"HalfTheDistance", 0.5f},
                                           CentreOutlierCase{"TenPercentNearer", 0.9f}),
                         [](const ::testing::TestParamInfo<CentreOutlierCase>& i) {
                           return i.param.name;
                         });

// An arm held above the platform reaches in from the left, turned against the image: the mask cuts
// it at the region's edge and a corner of its rectangle lies beyond the bound.
TEST_F(MeasureTest, ArmFromTheRegionEdgeSetsTheHandsFlagAndKeepsTheValues) {
  EXPECT_FALSE(Run(Platform({Box(600, 80, 60, -420, 40, 15, 300)})));
  EXPECT_TRUE(m.handsDetected);
  EXPECT_GT(m.x, 0);
  EXPECT_GT(m.y, 0);
  EXPECT_NEAR(m.z, 360, 1.0);
  EXPECT_EQ(out.rfind(kHandsCheckingLine, 0), 0u) << out;
  EXPECT_NE(out.find("Vision: Hands detected! xMin=298.436 xMax=981.564 yMin=128 yMax=672Try to "
                     "measure again.\nVision: HANDS DETECTED\n"),
            std::string::npos)
      << out;
}

struct CutCase {
  const char* name;
  dimcam::SceneBox box;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutSquare : public MeasureTest, public ::testing::WithParamInterface<CutCase> {};

// Cut straight across a region edge, the outline's rectangle keeps its corners on the last kept
// pixels, half a pixel inside the bounds: the corner test answers no, but the outline lies along
// the edge, and the result is flagged all the same rather than reported as a box of the region's
// size.
TEST_P(CutSquare, IsFlagged) {
  EXPECT_FALSE(Run(Platform({GetParam().box})));
  EXPECT_TRUE(m.handsDetected);
  EXPECT_EQ(out.find("Hands detected!"), std::string::npos) << out;
  EXPECT_NE(out.find("Vision: Object cut by the edge of the measuring region\nVision: HANDS "
                     "DETECTED\n"),
            std::string::npos)
      << out;
  EXPECT_GT(m.x, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutSquare,
    ::testing::Values(
        // At its top, 700 mm from the camera, the region spans only about 476 mm across.
        CutCase{"BoxLongerThanTheRegion", Box(500, 180, 300, 0, 40)},
        CutCase{"ArmStraightInFromTheLeft", Box(600, 80, 60, -420, 40, 0, 300)},
        CutCase{"BoxOverTheBottomEdge", Box(200, 150, 100, 0, 300)}),
    [](const ::testing::TestParamInfo<CutCase>& i) { return i.param.name; });

TEST_F(MeasureTest, BoxTouchingTheRegionEdgeTurnedIsFlagged) {
  // Region edge on the platform: 340 mm left of the centre; the box's corner crosses it.
  EXPECT_FALSE(Run(Platform({Box(200, 150, 100, -300, 40, 25)})));
  EXPECT_TRUE(m.handsDetected);
}

TEST_F(MeasureTest, SnapshotsAreWrittenInTrueColoursAndMasked) {
  const FramePair frames = Render(Platform({Box(300, 200, 150, 0, 40)}));
  // The colour the renderer gives the platform, before Measure draws on the frame.
  const auto* rgb = static_cast<const std::uint8_t*>(frames.color.get_data());
  const size_t platformPixel = (static_cast<size_t>(600) * visiontest::kWidth + 400) * 3;
  const cv::Vec3b platformBgr(rgb[platformPixel + 2], rgb[platformPixel + 1], rgb[platformPixel]);
  EXPECT_FALSE(Run(frames));

  for (const char* name : {"ColorImage.png", "DepthImage.png", "photo.png"}) {
    SCOPED_TRACE(name);
    const cv::Mat picture = cv::imread(dir.file(name), cv::IMREAD_COLOR);
    ASSERT_EQ(picture.cols, visiontest::kWidth);
    ASSERT_EQ(picture.rows, visiontest::kHeight);
    EXPECT_EQ(picture.at<cv::Vec3b>(400, 200), cv::Vec3b(0, 0, 0)) << "outside the region";
  }
  const cv::Mat colour = cv::imread(dir.file("ColorImage.png"), cv::IMREAD_COLOR);
  EXPECT_EQ(colour.at<cv::Vec3b>(600, 400), platformBgr);
  const cv::Mat photo = cv::imread(dir.file("photo.png"), cv::IMREAD_COLOR);
  cv::Mat diff;
  cv::absdiff(colour, photo, diff);
  EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "the photo is the colour snapshot";

  // The outline is red and runs along the box's edge (x = 150 mm, the right side).
  const cv::Point2f right = PixelOf(150, 40, 150, kPlatform);
  bool redNearEdge = false;
  for (int dx = -3; dx <= 3; ++dx) {
    const cv::Vec3b p = colour.at<cv::Vec3b>(cvRound(right.y), cvRound(right.x) + dx);
    redNearEdge = redNearEdge || (p[2] > 200 && p[0] < 60 && p[1] < 60);
  }
  EXPECT_TRUE(redNearEdge);
  EXPECT_FALSE(vision.outputImage().empty());
  EXPECT_FALSE(vision.outputImageWithSize().empty());
}

TEST_F(MeasureTest, NothingIsWrittenWithoutPrintImage) {
  EXPECT_FALSE(Run(Platform({Box(300, 200, 150, 0, 40)}), false));
  EXPECT_GT(m.x, 0);
  EXPECT_FALSE(testsupport::FileExists(dir.file("ColorImage.png")));
  EXPECT_FALSE(testsupport::FileExists(dir.file("DepthImage.png")));
  EXPECT_FALSE(testsupport::FileExists(dir.file("photo.png")));
  EXPECT_FALSE(vision.outputImage().empty());
  EXPECT_TRUE(vision.outputImageWithSize().empty());
}

TEST_F(MeasureTest, SizeLabelsAreDrawnAboveLeftOfTheCentreWhenAsked) {
  const dimcam::Scene scene = Platform({Box(300, 200, 150, 0, 40)});
  ASSERT_TRUE(UseConfiguration(configuration, [](ConfigurationStruct& c) {
    c.MAX_DEPTH = kPlatform;
    c.DRAW_SIZE = false;
  }));
  Run(scene);
  const cv::Mat without = cv::imread(dir.file("ColorImage.png"), cv::IMREAD_COLOR);
  ASSERT_TRUE(
      UseConfiguration(configuration, [](ConfigurationStruct& c) { c.MAX_DEPTH = kPlatform; }));
  Run(scene);
  const cv::Mat with = cv::imread(dir.file("ColorImage.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(without.empty());
  ASSERT_FALSE(with.empty());

  cv::Mat diff;
  cv::absdiff(with, without, diff);
  cv::Mat changed;
  cv::cvtColor(diff, changed, cv::COLOR_BGR2GRAY);
  const cv::Rect where = cv::boundingRect(changed);
  const cv::Point2f centre = PixelOf(0, 40, 150, kPlatform);
  ASSERT_GT(where.area(), 0) << "the labels changed nothing";
  // Anchors at centre - (50, 50), (50, 40), (50, 30): text to the right of x - 50, above y - 30.
  EXPECT_GE(where.x, centre.x - 52);
  EXPECT_LE(where.y + where.height, centre.y - 27);
  EXPECT_GE(where.y, centre.y - 65);
}

// The size labels name the sides as the response does: "X=" the shorter horizontal side, "Y=" the
// longer one. Checked by drawing: the picture with labels must equal the picture without them with
// exactly these texts drawn at their anchors, centre - (50, 50), (50, 40) and (50, 30), and must
// not equal the one with X and Y the other way round. One box lies along the image's columns,
// the other along its rows, so whichever side the rectangle calls x, one case has x the longer.
struct LabelCase {
  const char* name;
  dimcam::SceneBox box;
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class SizeLabels : public MeasureTest, public ::testing::WithParamInterface<LabelCase> {
 protected:
  // True when `with` is `without` plus the three texts drawn at their anchors around a centre
  // within a few pixels of `near` (the rectangle's centre is not known to the pixel here).
  static bool DrawnAs(const cv::Mat& with, const cv::Mat& without, const std::string (&texts)[3],
                      cv::Point2f near) {
    for (int dy = -3; dy <= 3; ++dy) {
      for (int dx = -3; dx <= 3; ++dx) {
        const cv::Point2f centre =
            near + cv::Point2f(static_cast<float>(dx), static_cast<float>(dy));
        cv::Mat drawn = without.clone();
        for (int k = 0; k < 3; ++k) {
          visionmod::DrawSizeLabel(drawn, texts[k],
                                   centre - cv::Point2f(50, static_cast<float>(50 - 10 * k)),
                                   cv::Scalar(0, 0, 255, 0));  // red, in the file's order
        }
        if (cv::norm(drawn, with, cv::NORM_INF) == 0) return true;
      }
    }
    return false;
  }
};

TEST_P(SizeLabels, NameTheSidesAsTheResponseDoes) {
  const dimcam::Scene scene = Platform({GetParam().box});
  ASSERT_TRUE(UseConfiguration(configuration, [](ConfigurationStruct& c) {
    c.MAX_DEPTH = kPlatform;
    c.DRAW_SIZE = false;
  }));
  Run(scene);
  const cv::Mat without = cv::imread(dir.file("ColorImage.png"), cv::IMREAD_COLOR);
  ASSERT_TRUE(UseConfiguration(configuration, [](ConfigurationStruct& c) {
    c.MAX_DEPTH = kPlatform;
    c.DRAW_SIZE = true;
  }));
  const FramePair frames = Render(scene);
  Run(frames);
  const cv::Mat with = cv::imread(dir.file("ColorImage.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(without.empty());
  ASSERT_FALSE(with.empty());

  const auto [shorter, longer] = Sides();
  const std::string z = "Z=" + std::to_string(static_cast<int>(m.z));
  const std::string asAnswered[3] = {"X=" + std::to_string(static_cast<int>(shorter)),
                                     "Y=" + std::to_string(static_cast<int>(longer)), z};
  const std::string swapped[3] = {"X=" + std::to_string(static_cast<int>(longer)),
                                  "Y=" + std::to_string(static_cast<int>(shorter)), z};
  ASSERT_NE(asAnswered[0].substr(2), asAnswered[1].substr(2)) << "the sides must differ";

  // The box's centre: the middle of its pixels with depth along the row and column through it.
  const cv::Point2f guess = PixelOf(GetParam().box.center_mm[0], GetParam().box.center_mm[1],
                                    GetParam().box.size_mm[2], kPlatform);
  int c0 = visiontest::kWidth;
  int c1 = -1;
  int r0 = visiontest::kHeight;
  int r1 = -1;
  for (int c = 0; c < visiontest::kWidth; ++c) {
    if (frames.depth.get_distance(c, cvRound(guess.y)) > 0) {
      c0 = std::min(c0, c);
      c1 = c;
    }
  }
  for (int r = 0; r < visiontest::kHeight; ++r) {
    if (frames.depth.get_distance(cvRound(guess.x), r) > 0) {
      r0 = std::min(r0, r);
      r1 = r;
    }
  }
  ASSERT_GE(c1, c0);
  ASSERT_GE(r1, r0);
  const cv::Point2f centre((c0 + c1) / 2.0f, (r0 + r1) / 2.0f);

  EXPECT_TRUE(DrawnAs(with, without, asAnswered, centre))
      << "expected " << asAnswered[0] << " " << asAnswered[1] << " " << z << " (x " << m.x << ", y "
      << m.y << ")";
  EXPECT_FALSE(DrawnAs(with, without, swapped, centre))
      << "drawn as " << swapped[0] << " " << swapped[1] << " (x " << m.x << ", y " << m.y << ")";
}

INSTANTIATE_TEST_SUITE_P(Cases, SizeLabels,
                         ::testing::Values(LabelCase{"LongerAcross", Box(300, 200, 150, 0, 40)},
                                           LabelCase{"LongerDown", Box(200, 300, 150, 0, 40)}),
                         [](const ::testing::TestParamInfo<LabelCase>& i) { return i.param.name; });

TEST_F(MeasureTest, MissingColourFrameStillMeasures) {
  FramePair frames = Render(Platform({Box(300, 200, 150, 0, 40)}));
  frames.color = dimcam::VideoFrame();
  EXPECT_FALSE(Run(frames));
  EXPECT_NEAR(Sides().second, 300, kSquarePixels * PixelMm(kPlatform - 150));
  const cv::Mat colour = cv::imread(dir.file("ColorImage.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(colour.empty());
  EXPECT_EQ(colour.at<cv::Vec3b>(600, 400), cv::Vec3b(0, 0, 0));
}

TEST_F(MeasureTest, DepthWithoutPixelsIsReportedAndChangesNothing) {
  FramePair frames;
  measurement.x = 7;
  measurement.y = 8;
  measurement.z = 9;
  testing::internal::CaptureStdout();
  const visionmod::MeasureResult result = vision.Measure(frames.depth, frames.color, false, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Vision: Image file not found\n");
  EXPECT_TRUE(result.noDepthPicture);
  EXPECT_EQ(result.x, 0);
  EXPECT_EQ(result.y, 0);
  EXPECT_EQ(result.z, 0);
  EXPECT_FALSE(result.handsDetected);
  EXPECT_EQ(measurement.x, 7);
  EXPECT_EQ(measurement.y, 8);
  EXPECT_EQ(measurement.z, 9);
  EXPECT_FALSE(testsupport::FileExists(dir.file("ColorImage.png")));
}

TEST(PolarToCartesian, ReturnsTheSameFrame) {
  const FramePair frames = Render(Platform({Box(300, 200, 150, 0, 40)}));
  const dimcam::DepthFrame same = visionmod::PolarToCartesian(frames.depth);
  EXPECT_TRUE(same == frames.depth);
  EXPECT_EQ(same.get_data(), frames.depth.get_data());
  EXPECT_TRUE(same.get_profile() == frames.depth.get_profile());
}

}  // namespace
