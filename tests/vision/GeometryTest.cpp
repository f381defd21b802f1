/*
 * Checks how the configured measuring region maps to image pixels. RegionOf copies the parameter
 * set, and GetPxmmWidth/GetPxmmHeight turn field of view and platform distance into millimetres
 * per pixel. IgnoreNotRegionArea divides the region's millimetres by those values and caps the
 * result to the image. It then blackens, in place, every pixel outside the centred, offset
 * rectangle, and HandCheckBounds and HandsCheckingLine reuse the same pixel sizes. Worked numbers
 * at 1280 x 720 and 1000 mm pin exact columns and rows, a table moves the region off each edge,
 * and a per-pixel reference is compared bit for bit with the mask over fixed and seeded random
 * parameter sets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <random>
#include <sstream>

#include "core/Configuration.h"
#include "vision/HandDetection.h"
#include "vision/RegionGeometry.h"

namespace {

using visionmod::GetPxmmHeight;
using visionmod::GetPxmmWidth;
using visionmod::IgnoreNotRegionArea;
using visionmod::MaskedRegion;
using visionmod::Region;

// A picture without a single black pixel, so that every blanked pixel shows.
cv::Mat Painted(int cols, int rows) {
  cv::Mat m(rows, cols, CV_8UC3);
  // randu's upper bound is exclusive, so each channel lies in 1..255 and none is ever zero;
  // counting nonzero channels after a one-channel reshape tells kept pixels from blanked ones.
  cv::randu(m, cv::Scalar::all(1), cv::Scalar::all(256));
  return m;
}

bool IsBlack(const cv::Mat& m, int row, int col) {
  return m.at<cv::Vec3b>(row, col) == cv::Vec3b();
}

// Takes the column first so the column-boundary checks below read as column, then row.
bool ColumnBlack(const cv::Mat& m, int col, int row) { return IsBlack(m, row, col); }

// The preset region (680 x 550 mm, field of view 65 x 40 degrees, offsets 0 and 40) of the
// built-in parameters with the platform at `distance`, changed by `edit`.
template <typename Edit>
Region Preset(double distance, Edit edit) {
  ConfigurationStruct parameters = DefaultConfiguration();
  parameters.MAX_DEPTH = static_cast<float>(distance);
  edit(parameters);
  // Starting from DefaultConfiguration leaves every field other than the distance and the edited
  // ones at the built-in preset, so the worked numbers below rest on those defaults.
  return visionmod::RegionOf(parameters);
}
Region Preset(double distance) {
  return Preset(distance, [](ConfigurationStruct&) {});
}

TEST(RegionOf, TakesTheRegionOfTheParameterSet) {
  ConfigurationStruct parameters = DefaultConfiguration();
  parameters.MAX_DEPTH = 1234.5f;
  parameters.REGION_WIDTH = 600.5f;
  parameters.REGION_HEIGHT = 500.25f;
  parameters.FOW_WIDTH = 70.5f;
  parameters.FOW_HEIGHT = 42.25f;
  parameters.REGION_OFFSET_X = -7;
  parameters.REGION_OFFSET_Y = 11;
  const Region r = visionmod::RegionOf(parameters);
  // Each value is exactly representable in float, so EXPECT_EQ against the double fields checks a
  // plain copy with no rounding.
  EXPECT_EQ(r.widthMm, 600.5);
  EXPECT_EQ(r.heightMm, 500.25);
  EXPECT_EQ(r.distanceMm, 1234.5);
  EXPECT_EQ(r.fowWidth, 70.5);
  EXPECT_EQ(r.fowHeight, 42.25);
  EXPECT_EQ(r.offsetX, -7);
  EXPECT_EQ(r.offsetY, 11);
}

TEST(WorkedExample, MillimetresPerPixel) {
  // 2 * 1000 * tan(32.5 deg) = 1274.14 mm across, 2 * 1000 * tan(20 deg) = 727.94 mm down.
  EXPECT_NEAR(GetPxmmWidth(1280, 1000, 65) * 1280, 1274.14, 0.005);
  EXPECT_NEAR(GetPxmmHeight(720, 1000, 40) * 720, 727.94, 0.005);
  EXPECT_NEAR(GetPxmmWidth(1280, 1000, 65), 0.99542, 0.000005);
  EXPECT_NEAR(GetPxmmHeight(720, 1000, 40), 1.01103, 0.000005);
  // A zero distance or zero angle gives zero millimetres per pixel; the mask's division then
  // yields infinity, which the cap turns into the whole image (see
  // ZeroDistanceOrAngleMeansTheWholeImage).
  EXPECT_EQ(GetPxmmWidth(1280, 0, 65), 0.0);
  EXPECT_EQ(GetPxmmHeight(720, 1000, 0), 0.0);
}

TEST(WorkedExample, RegionSizeAndKeptColumnsAndRows) {
  cv::Mat picture = Painted(1280, 720);
  const MaskedRegion masked = IgnoreNotRegionArea(picture, Preset(1000));
  // 680 / 0.99542 = 683.127 px and 550 / 1.01103 = 544.001 px; centre column 640 minus 341.56
  // leaves a left bound of 298.44, so 299 is the first kept column and 640 + 341.56 = 981.56 keeps
  // 981; rows centre at 360 + 40 = 400 and 400 ± 272.0005 keeps rows 128 to 672.
  EXPECT_NEAR(masked.regionWidthInPx, 683.127, 0.0005);
  EXPECT_NEAR(masked.regionHeightInPx, 544.001, 0.0005);
  EXPECT_EQ(masked.image.data, picture.data) << "the mask works on the caller's pixels";
  EXPECT_EQ(masked.kept, cv::Rect(299, 128, 981 - 299 + 1, 672 - 128 + 1));

  const int row = 400;
  const int col = 640;
  EXPECT_TRUE(ColumnBlack(picture, 298, row));
  EXPECT_FALSE(ColumnBlack(picture, 299, row));
  EXPECT_FALSE(ColumnBlack(picture, 981, row));
  EXPECT_TRUE(ColumnBlack(picture, 982, row));
  EXPECT_TRUE(IsBlack(picture, 127, col));
  EXPECT_FALSE(IsBlack(picture, 128, col));
  EXPECT_FALSE(IsBlack(picture, 672, col));
  EXPECT_TRUE(IsBlack(picture, 673, col));
  // Row 0, column 0 is cleared in every case, also when it lies inside the region (see the capped
  // test below).
  EXPECT_TRUE(IsBlack(picture, 0, 0));
  // Corners of the kept rectangle keep their pixels; the ones just diagonal to them do not.
  EXPECT_FALSE(IsBlack(picture, 128, 299));
  EXPECT_FALSE(IsBlack(picture, 672, 981));
  EXPECT_TRUE(IsBlack(picture, 127, 298));
  EXPECT_TRUE(IsBlack(picture, 673, 982));
  // col() is not continuous, so it is cloned before reshape can view it as one channel.
  EXPECT_EQ(cv::countNonZero(picture.col(0).clone().reshape(1)), 0);
}

TEST(WorkedExample, HandCheckBoundsAndLine) {
  cv::Mat picture = Painted(1280, 720);
  const MaskedRegion masked = IgnoreNotRegionArea(picture, Preset(1000));
  const visionmod::RegionBounds b =
      visionmod::HandCheckBounds(1280, 720, masked.regionWidthInPx, masked.regionHeightInPx, 0, 40);
  // These are the unrounded region edges, 640 ± 683.127 / 2 across and 400 ± 544.001 / 2 down, the
  // same edges whose ceiling and floor give the kept columns and rows above.
  EXPECT_FLOAT_EQ(b.xMin, 298.43643f);
  EXPECT_FLOAT_EQ(b.yMin, 127.99973f);
  EXPECT_FLOAT_EQ(b.xMax, 981.56360f);
  EXPECT_FLOAT_EQ(b.yMax, 672.00024f);
  // The line adds REGION_OFFSET_Y to the pixel height (544.001 + 40 = 584.001) and prints with the
  // stream's default six significant digits.
  EXPECT_EQ(visionmod::HandsCheckingLine(masked.regionWidthInPx, masked.regionHeightInPx, 0, 40),
            "HANDS_CHECKING_TEST1: regionWidthInPx+configuration->GetRegionOffset().first=683.127 "
            "regionHeightInPx+configuration->GetRegionOffset().second=584.001 off=40\n");
}

TEST(WorkedExample, RegionRunningOffTheImageIsNotClamped) {
  cv::Mat picture = Painted(1280, 720);
  const MaskedRegion masked = IgnoreNotRegionArea(picture, Preset(800));
  // At 800 mm each pixel covers 0.8 of its 1000 mm size, so 680 mm spans 853.91 px and 550 mm
  // spans 680.00 px; rows then run from 400 - 340 = 60 to 740, past the last row 719, which stays
  // kept because the bound is not clamped.
  EXPECT_NEAR(masked.regionWidthInPx, 853.91, 0.005);
  EXPECT_NEAR(masked.regionHeightInPx, 680.00, 0.005);
  EXPECT_TRUE(IsBlack(picture, 59, 640));
  EXPECT_FALSE(IsBlack(picture, 60, 640));
  EXPECT_FALSE(IsBlack(picture, 719, 640));
}

TEST(WorkedExample, RegionLargerThanTheViewIsCappedToTheImage) {
  cv::Mat picture = Painted(1280, 720);
  const cv::Mat before = picture.clone();
  const MaskedRegion masked = IgnoreNotRegionArea(picture, Preset(1000, [](ConfigurationStruct& c) {
                                                    c.REGION_WIDTH = 1920;
                                                    c.REGION_HEIGHT = 1080;
                                                    c.REGION_OFFSET_Y = 0;
                                                  }));
  // 1920 mm and 1080 mm at about 1 mm per pixel exceed 1280 columns and 720 rows, so both sizes
  // become the image's; with no offset the bounds fall exactly on 0 and 1280 across and on 0 and
  // 720 down, and only pixels strictly beyond a bound are cleared.
  EXPECT_EQ(masked.regionWidthInPx, 1280.0);
  EXPECT_EQ(masked.regionHeightInPx, 720.0);
  cv::Mat diff;
  cv::absdiff(picture, before, diff);
  // Three, because each pixel has three channels and the one cleared pixel differs in all of them.
  EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 3) << "only the pixel at row 0, column 0 changes";
  EXPECT_TRUE(IsBlack(picture, 0, 0));
  EXPECT_FALSE(IsBlack(picture, 1, 0)) << "the left bound is exactly 0: column 0 is inside";
  EXPECT_FALSE(IsBlack(picture, 719, 1279));
}

TEST(WorkedExample, ZeroDistanceOrAngleMeansTheWholeImage) {
  cv::Mat picture = Painted(1280, 720);
  const MaskedRegion masked = IgnoreNotRegionArea(picture, Preset(0, [](ConfigurationStruct& c) {
                                                    c.REGION_OFFSET_Y = 0;
                                                    c.FOW_WIDTH = 0;
                                                  }));
  EXPECT_EQ(masked.regionWidthInPx, 1280.0);
  EXPECT_EQ(masked.regionHeightInPx, 720.0);
  EXPECT_FALSE(IsBlack(picture, 719, 1279));
}

struct OffsetCase {
  const char* name;
  int offsetX;
  int offsetY;
  bool allBlack;
};
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class RegionOffset : public ::testing::TestWithParam<OffsetCase> {};

// Region 683.13 x 544.00 px: it leaves the image once the offset exceeds half the image plus half
// the region (981.56 across, 632.00 down), less the last pixel's own position (1279, 719).
TEST_P(RegionOffset, MovesTheRegionOffTheImage) {
  const OffsetCase& c = GetParam();
  cv::Mat picture = Painted(1280, 720);
  const MaskedRegion masked =
      IgnoreNotRegionArea(picture, Preset(1000, [&](ConfigurationStruct& s) {
                            s.REGION_OFFSET_X = c.offsetX;
                            s.REGION_OFFSET_Y = c.offsetY;
                          }));
  EXPECT_EQ(cv::countNonZero(picture.reshape(1)) == 0, c.allBlack);
  EXPECT_EQ(masked.kept.empty(), c.allBlack);
}

// Across, the left bound 298.44 + 981 = 1279.44 passes the last column, while 980 still keeps
// column 1279; the right bound 981.56 - 982 falls below column 0, while -981 leaves 0.56 and keeps
// column 0; down, the top bound 88.0 + 632 passes row 719, and up, 632.0005 - 633 falls below row
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionOffset,
    ::testing::Values(OffsetCase{"RightJustOn", 980, 0, false},
                      OffsetCase{"RightOff", 981, 0, true},
                      OffsetCase{"LeftJustOn", -981, 0, false},
                      OffsetCase{"LeftOff", -982, 0, true}, OffsetCase{"DownJustOn", 0, 631, false},
                      OffsetCase{"DownOff", 0, 632, true}, OffsetCase{"UpJustOn", 0, -632, false},
                      OffsetCase{"UpOff", 0, -633, true},
                      OffsetCase{"FarAway", 10000, -10000, true}),
    [](const ::testing::TestParamInfo<OffsetCase>& i) { return i.param.name; });

TEST(MiddlePoint, IsTheMidpoint) {
  const cv::Point2f m = visionmod::GetMiddlePoint({0, 0}, {3, 5});
  EXPECT_EQ(m, cv::Point2f(1.5f, 2.5f));
  EXPECT_EQ(visionmod::GetMiddlePoint({-2, 7}, {4, -1}), cv::Point2f(1, 3));
}

// The mask as a plain per-pixel test: the behaviour the band fills must reproduce exactly.
cv::Mat ReferenceMask(cv::Mat image, double regionWidthInPx, double regionHeightInPx, int ox,
                      int oy) {
  // A cv::Mat passed by value shares its pixels, so callers pass a clone; pixel (0,0) is cleared
  // first because every outside pixel is then set to its value, which makes the fill black.
  image.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 0);
  const int cx = image.cols / 2;
  const int cy = image.rows / 2;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      // The bounds are compared in double against the integer centre; a pixel exactly on a bound
      // is kept, and only pixels strictly beyond one are cleared.
      if (x < cx - regionWidthInPx / 2 + ox || x > cx + regionWidthInPx / 2 + ox ||
          y < cy - regionHeightInPx / 2 + oy || y > cy + regionHeightInPx / 2 + oy) {
        image.at<cv::Vec3b>(y, x) = image.at<cv::Vec3b>(0, 0);
      }
    }
  }
  return image;
}

struct MaskCase {
  int cols, rows;
  float fowW, fowH, regionW, regionH;
  int ox, oy;
  double distance;
};
std::string Describe(const MaskCase& c) {
  std::ostringstream os;
  os << c.cols << "x" << c.rows << " fov " << c.fowW << "/" << c.fowH << " region " << c.regionW
     << "x" << c.regionH << " offset " << c.ox << "," << c.oy << " at " << c.distance << " mm";
  return os.str();
}

// Parameter sets that put bounds on, just beside and far beyond pixel edges, plus random ones.
std::vector<MaskCase> MaskCases() {
  // Fixed cases cover the worked preset at 1000 and 800 mm, regions capped to even and odd images,
  // offsets just past each side, zero angles and zero distance, angles of 180 degrees and beyond,
  // a far platform with a 10 mm region, and images of 1 x 1, 2 x 2 and 7 x 5 pixels.
  std::vector<MaskCase> cases = {
      {1280, 720, 65, 40, 680, 550, 0, 40, 1000},
      {1280, 720, 65, 40, 680, 550, 0, 40, 800},
      {1280, 720, 65, 40, 1920, 1080, 0, 0, 1000},
      {1281, 721, 65, 40, 1920, 1080, 0, 0, 1000},
      {1280, 720, 65, 40, 680, 550, 981, 0, 1000},
      {1280, 720, 65, 40, 680, 550, -982, 0, 1000},
      {1280, 720, 0, 0, 680, 550, 0, 0, 1000},
      {1280, 720, 65, 40, 680, 550, 3, -7, 0},
      {1280, 720, 2000, 2000, 680, 550, 0, 0, 1000},
      {1280, 720, 180, 180, 680, 550, 0, 0, 1000},
      {640, 480, 90, 90, 10, 10, 0, 0, 200000},
      {2, 2, 65, 40, 10, 10, 0, 0, 1},
      {1, 1, 65, 40, 10, 10, 0, 0, 1000},
      {7, 5, 65, 40, 10, 10, 1, 1, 15},
  };
  // A fixed seed keeps the 600 random cases the same on every run, so a failure reproduces.
  std::mt19937 rng(20240607);
  std::uniform_int_distribution<int> size(1, 160);
  std::uniform_real_distribution<float> fov(0, 200);
  std::uniform_real_distribution<float> region(10, 1920);
  std::uniform_int_distribution<int> offset(-120, 120);
  std::uniform_real_distribution<double> distance(0, 3000);
  for (int i = 0; i < 600; ++i) {
    MaskCase c{size(rng),       size(rng),   fov(rng),    fov(rng),     region(rng),
               region(rng) / 2, offset(rng), offset(rng), distance(rng)};
    if (i % 3 == 0) c.distance = std::round(c.distance);  // integral distances hit exact bounds
    cases.push_back(c);
  }
  return cases;
}

TEST(RegionMask, BandFillsMatchThePerPixelTestExactly) {
  for (const MaskCase& c : MaskCases()) {
    SCOPED_TRACE(Describe(c));
    Region region;
    region.widthMm = c.regionW;
    region.heightMm = c.regionH;
    region.distanceMm = c.distance;
    region.fowWidth = c.fowW;
    region.fowHeight = c.fowH;
    region.offsetX = c.ox;
    region.offsetY = c.oy;
    cv::Mat picture = Painted(c.cols, c.rows);
    const cv::Mat original = picture.clone();
    const MaskedRegion masked = IgnoreNotRegionArea(picture, region);

    // The expected region size, with the cap, from the same millimetres per pixel.
    double w = c.regionW / GetPxmmWidth(c.cols, c.distance, c.fowW);
    double h = c.regionH / GetPxmmHeight(c.rows, c.distance, c.fowH);
    // A zero millimetres per pixel makes w or h infinite here, which the same cap turns into the
    // image size.
    if (w > c.cols) w = c.cols;
    if (h > c.rows) h = c.rows;
    // Exact equality requires the mask to compute the size with this same division and cap.
    EXPECT_EQ(masked.regionWidthInPx, w);
    EXPECT_EQ(masked.regionHeightInPx, h);

    const cv::Mat expected = ReferenceMask(original.clone(), w, h, c.ox, c.oy);
    cv::Mat diff;
    cv::absdiff(picture, expected, diff);
    // ASSERT ends the test at the first mismatching case, and the scoped trace names its
    // parameters.
    ASSERT_EQ(cv::countNonZero(diff.reshape(1)), 0);
  }
}

TEST(RegionMask, WorksOnAViewIntoALargerPicture) {
  cv::Mat whole = Painted(200, 100);
  const cv::Mat original = whole.clone();
  // The view covers 100 x 60 pixels from column 50, row 20 and shares the picture's pixels, so the
  // mask's own (0,0) is the picture's row 20, column 50.
  cv::Mat view = whole(cv::Rect(50, 20, 100, 60));
  const MaskedRegion masked = IgnoreNotRegionArea(view, Preset(100, [](ConfigurationStruct& c) {
                                                    c.REGION_WIDTH = 10;
                                                    c.REGION_HEIGHT = 10;
                                                    c.REGION_OFFSET_Y = 0;
                                                  }));
  // Outside the view nothing changes.
  cv::Mat diff;
  cv::absdiff(whole.colRange(0, 50), original.colRange(0, 50), diff);
  EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
  // The expected result is the reference mask applied to the same view's original pixels, using
  // the sizes the call reported.
  const cv::Mat expected = ReferenceMask(original(cv::Rect(50, 20, 100, 60)).clone(),
                                         masked.regionWidthInPx, masked.regionHeightInPx, 0, 0);
  cv::absdiff(view, expected, diff);
  EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
}

}  // namespace
