#include "vision/RegionGeometry.h"

#include <algorithm>
#include <cmath>

namespace visionmod {
namespace {

// A column belongs to the band without depth while fewer than this share of its pixels have depth
// (holes elsewhere are rarer by far).
constexpr double kBandDepthShare = 0.1;
// The neighbourhood (pixels each way) whose median depth sizes the band under an outline's point.
constexpr int kBandDepthReachPx = 2;
// An outline this close to the band (pixels) reaches it: its edge is ragged by a pixel or two.
constexpr double kBandReachPx = 2;

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Width in mm that the whole image spans at `distance`: 2 * distance * tan(angle / 2). The tangent
// and the doubling are taken in long double; the caller divides once in double.
double ImageSpanMm(double distance, double angle) {
  const double halfAngle = angle / 2;
  const long double radians = static_cast<long double>(halfAngle) * kPi / 180.0L;
  const long double product = std::tan(radians) * static_cast<long double>(distance);
  const long double span = product + product;
  return static_cast<double>(span);
}

// The pixels i in [0, count) that satisfy !(i < low) && !(i > high), as the half-open range
// [*first, *last). Equivalent to the per-pixel test for every double, NaN and infinities included:
// an integer i is >= low exactly when it is >= ceil(low).
void KeptRange(double low, double high, int count, int* first, int* last) {
  double from = 0;
  if (low > 0) from = std::ceil(low);  // NaN keeps 0: no pixel compares below NaN
  double to = count;
  if (high < count - 1) to = std::floor(high) + 1;  // NaN keeps count
  if (from > count) from = count;
  if (to < 0) to = 0;
  *first = static_cast<int>(from);
  *last = static_cast<int>(to);
  if (*last < *first) *last = *first;
}

}  // namespace

double GetPxmmWidth(double widthPx, double distance, double angle) {
  return ImageSpanMm(distance, angle) / widthPx;
}

double GetPxmmHeight(double heightPx, double distance, double angle) {
  return ImageSpanMm(distance, angle) / heightPx;
}

Region RegionOf(const ConfigurationStruct& parameters) {
  Region region;
  region.widthMm = parameters.REGION_WIDTH;
  region.heightMm = parameters.REGION_HEIGHT;
  region.distanceMm = parameters.MAX_DEPTH;
  region.fowWidth = parameters.FOW_WIDTH;
  region.fowHeight = parameters.FOW_HEIGHT;
  region.offsetX = parameters.REGION_OFFSET_X;
  region.offsetY = parameters.REGION_OFFSET_Y;
  return region;
}

MaskedRegion IgnoreNotRegionArea(cv::Mat image, const Region& region) {
  MaskedRegion result;
  result.image = image;
  const int cols = image.cols;
  const int rows = image.rows;
  const double pxmmWidth = GetPxmmWidth(cols, region.distanceMm, region.fowWidth);
  const double pxmmHeight = GetPxmmHeight(rows, region.distanceMm, region.fowHeight);
  double regionWidthInPx = region.widthMm / pxmmWidth;
  double regionHeightInPx = region.heightMm / pxmmHeight;
  if (regionWidthInPx > cols) regionWidthInPx = cols;
  if (regionHeightInPx > rows) regionHeightInPx = rows;
  result.regionWidthInPx = regionWidthInPx;
  result.regionHeightInPx = regionHeightInPx;
  if (image.empty()) return result;

  // The top-left pixel is always black afterwards, inside the region or not.
  image(cv::Rect(0, 0, 1, 1)).setTo(cv::Scalar::all(0));

  // The bounds are fixed for the call, so the outside is four bands; the kept ranges reproduce the
  // per-pixel test exactly, pixels on a bound included.
  const int cx = cols / 2;
  const int cy = rows / 2;
  int colFirst = 0;
  int colLast = 0;
  int rowFirst = 0;
  int rowLast = 0;
  KeptRange(cx - regionWidthInPx / 2 + region.offsetX, cx + regionWidthInPx / 2 + region.offsetX,
            cols, &colFirst, &colLast);
  KeptRange(cy - regionHeightInPx / 2 + region.offsetY, cy + regionHeightInPx / 2 + region.offsetY,
            rows, &rowFirst, &rowLast);
  const cv::Scalar black = cv::Scalar::all(0);
  if (colFirst == colLast || rowFirst == rowLast) {
    image.setTo(black);
    return result;
  }
  result.kept = cv::Rect(colFirst, rowFirst, colLast - colFirst, rowLast - rowFirst);
  if (rowFirst > 0) image(cv::Rect(0, 0, cols, rowFirst)).setTo(black);
  if (rowLast < rows) image(cv::Rect(0, rowLast, cols, rows - rowLast)).setTo(black);
  const int bandHeight = rowLast - rowFirst;
  if (colFirst > 0) image(cv::Rect(0, rowFirst, colFirst, bandHeight)).setTo(black);
  if (colLast < cols) image(cv::Rect(colLast, rowFirst, cols - colLast, bandHeight)).setTo(black);
  return result;
}

DepthlessBand FindDepthlessBand(const dimcam::DepthFrame& depth, double platformMm) {
  DepthlessBand band;
  band.atDistanceMm = platformMm;
  if (!depth) return band;
  const int width = depth.get_width();
  const int height = depth.get_height();
  auto withoutDepth = [&](int col) {
    int found = 0;
    for (int row = 0; row < height; ++row) found += depth.get_distance(col, row) > 0 ? 1 : 0;
    return found < kBandDepthShare * height;
  };
  const int most = width / 4;
  while (band.leftColumns < most && withoutDepth(band.leftColumns)) ++band.leftColumns;
  while (band.rightColumns < most && withoutDepth(width - 1 - band.rightColumns)) {
    ++band.rightColumns;
  }
  return band;
}

bool ReachesPictureEdge(const std::vector<cv::Point>& outline, const dimcam::DepthFrame& depth,
                        const DepthlessBand& band) {
  if (!depth) return false;
  const int width = depth.get_width();
  const int height = depth.get_height();
  const bool hasBand = (band.leftColumns > 0 || band.rightColumns > 0) && band.atDistanceMm > 0;
  std::vector<float> around;
  for (const cv::Point& p : outline) {
    if (p.x <= 0 || p.y <= 0 || p.x >= width - 1 || p.y >= height - 1) return true;
    if (!hasBand) continue;
    // The band is f B / z wide: at the point's own depth, wider the nearer it is. The depth is the
    // median of the point's neighbourhood, so that a stereo camera's wrong value on the edge pixel
    // itself (at half the distance, say) does not double the band under it.
    around.clear();
    for (int y = std::max(0, p.y - kBandDepthReachPx);
         y <= std::min(height - 1, p.y + kBandDepthReachPx); ++y) {
      for (int x = std::max(0, p.x - kBandDepthReachPx);
           x <= std::min(width - 1, p.x + kBandDepthReachPx); ++x) {
        const float z = depth.get_distance(x, y);
        if (z > 0) around.push_back(z);
      }
    }
    double scale = 1.0;
    if (!around.empty()) {
      const auto middle = around.begin() + static_cast<long>(around.size() / 2);
      std::nth_element(around.begin(), middle, around.end());
      scale = band.atDistanceMm / (*middle * 1000.0);
    }
    if (p.x < band.leftColumns * scale + kBandReachPx) return true;
    if (p.x > width - 1 - band.rightColumns * scale - kBandReachPx) return true;
  }
  return false;
}

cv::Point2f GetMiddlePoint(cv::Point2f a, cv::Point2f b) {
  return cv::Point2f((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
}

dimcam::DepthFrame PolarToCartesian(dimcam::DepthFrame depth) { return depth; }

}  // namespace visionmod
