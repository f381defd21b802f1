// The footprint measuring method: the chosen object's pixels placed in space at their own depths,
// the rectangle of least area around them on the platform plane, and the height from the depth of
// the top face taken over many pixels.
#include "vision/Footprint.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

namespace visionmod {
namespace {

// Band of depths that counts as one face: wide enough for the noise of a depth camera at a few
// metres, narrow enough to leave the rest of the side walls out.
constexpr double kFaceWindowM = 0.020;
// The steepest lean of a top face that is followed (mm per mm: 15 degrees), and the rounds of
// fitting it.
constexpr double kMaxTopSlope = 0.27;
constexpr int kSlopeRounds = 4;
// The band round the top face whose pixels outline the box: at least this, mm, this many of the
// camera's depth steps at the top's distance, or this many times the face's noise (standard
// deviation). A camera that reads depth in coarse steps (a structured-light camera: 3 mm at 1.1 m)
// shows a top that is not flat to a step as rows a whole step away, which must stay in: two steps
// hold them wherever the top's median falls within its own step.
constexpr double kMinBandMm = 3;
constexpr double kBandSteps = 2;
constexpr double kBandSpreads = 3;
// A side reached by fewer top-face pixels than this share of the pixels along it is not placed.
constexpr double kMinEdgeSupport = 0.05;
// Where a side is placed among the ends of the rows of top-face pixels running toward it (as a
// share, from the innermost end to the outermost).
constexpr double kSideShare = 0.85;
// How far from a depth step a stereo camera's pixels mix the two sides.
constexpr int kFlyingReachPx = 2;
// How far a ramp that a stereo camera's filters make of a depth step is followed, pixels.
constexpr int kRampReachPx = 12;
// The narrowest ramp taken for one, pixels (the real camera's are 7 to 12 wide).
constexpr int kMinRampPx = 6;

// Median of the values counted in histogram[lo, hi), each unit step taken as spread evenly over
// [i - 0.5, i + 0.5); NAN when the range is empty.
double InterpolatedMedian(const std::vector<int>& histogram, int lo, int hi) {
  long long count = 0;
  for (int i = lo; i < hi; ++i) count += histogram[i];
  if (count == 0) return NAN;
  const double half = static_cast<double>(count) / 2;
  long long below = 0;
  for (int i = lo; i < hi; ++i) {
    if (histogram[i] > 0 && static_cast<double>(below + histogram[i]) >= half) {
      return i - 0.5 + (half - static_cast<double>(below)) / histogram[i];
    }
    below += histogram[i];
  }
  return hi - 0.5;
}

// Indices of the points farthest in the directions 0, 45, ... 315 degrees, in that order round
// the set; filled as the points are made.
struct Extremes {
  size_t index[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  float best[8] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY,
                   -INFINITY, -INFINITY, -INFINITY, -INFINITY};
  void Add(float x, float y, size_t i) {
    const float keys[8] = {x, x + y, y, y - x, -x, -x - y, -y, x - y};
    for (int k = 0; k < 8; ++k) {
      if (keys[k] > best[k]) {
        best[k] = keys[k];
        index[k] = i;
      }
    }
  }
};

// The points that may be corners of the convex hull: everything outside the polygon spanned by the
// extreme points (the rectangle of least area depends on the hull alone).
std::vector<cv::Point2f> HullCandidates(const std::vector<cv::Point2f>& points,
                                        const Extremes& extremes) {
  if (points.size() < 16) return points;
  const size_t* extreme = extremes.index;
  std::vector<cv::Point2f> polygon;
  for (int k = 0; k < 8; ++k) {
    const cv::Point2f& p = points[extreme[k]];
    if (polygon.empty() || (polygon.back() != p && polygon.front() != p)) polygon.push_back(p);
  }
  if (polygon.size() < 3) return points;
  // The extremes go round the set in one sense; the sign of the polygon's area tells which.
  double area = 0;
  const size_t n = polygon.size();
  for (size_t i = 0; i < n; ++i) {
    const cv::Point2f& a = polygon[i];
    const cv::Point2f& b = polygon[(i + 1) % n];
    area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  if (area == 0) return points;
  const double sign = area > 0 ? 1 : -1;
  // Each edge as a line a x + b y + c, positive inside, in float: a point within float rounding
  // of an edge is kept, which only costs the hull a few more points.
  const int count = static_cast<int>(n);
  float la[8], lb[8], lc[8];
  for (int i = 0; i < count; ++i) {
    const cv::Point2f& p = polygon[i];
    const cv::Point2f& q = polygon[(i + 1) % n];
    const double a = -(static_cast<double>(q.y) - p.y) * sign;
    const double b = (static_cast<double>(q.x) - p.x) * sign;
    la[i] = static_cast<float>(a);
    lb[i] = static_cast<float>(b);
    lc[i] = static_cast<float>(-(a * p.x + b * p.y));
  }
  // Safety margin for rounding: a thousandth of a millimetre times the scale of the terms.
  float scale = 0;
  for (int i = 0; i < count; ++i) scale = std::max(scale, std::fabs(la[i]) + std::fabs(lb[i]));
  float reach = 0;
  for (const cv::Point2f& p : polygon) reach = std::max(reach, std::fabs(p.x) + std::fabs(p.y));
  const float margin = scale * (reach * 1e-5f + 1e-3f);
  std::vector<cv::Point2f> candidates;
  for (const cv::Point2f& p : points) {
    float least = la[0] * p.x + lb[0] * p.y + lc[0];
    for (int i = 1; i < count; ++i) least = std::min(least, la[i] * p.x + lb[i] * p.y + lc[i]);
    if (least <= margin) candidates.push_back(p);
  }
  return candidates;
}

// The points of `points` that lie within the robust sides of `rect` (plus half a strip): for
// each side, the points are cut into strips `stripMm` wide running toward it, and the side is
// placed at the given share of the strips' outermost points (a high one: on a clean edge the
// strips end within a pixel of each other, and the side stays where the farthest point put it).
std::vector<cv::Point2f> TrimToRobustSides(const std::vector<cv::Point2f>& points,
                                           const cv::RotatedRect& rect, double stripMm) {
  if (points.size() < 16 || !(stripMm > 0)) return points;
  const double theta = rect.angle * CV_PI / 180.0;
  const double ca = std::cos(theta);
  const double sa = std::sin(theta);
  const double hw = rect.size.width / 2.0;
  const double hh = rect.size.height / 2.0;
  const int stripsX = static_cast<int>(std::ceil(2 * hw / stripMm)) + 2;
  const int stripsY = static_cast<int>(std::ceil(2 * hh / stripMm)) + 2;
  // Outermost coordinate per strip, for the four sides: +x, -x (strips along y), +y, -y (strips
  // along x).
  std::vector<double> plusX(static_cast<size_t>(stripsY), -INFINITY);
  std::vector<double> minusX(static_cast<size_t>(stripsY), -INFINITY);
  std::vector<double> plusY(static_cast<size_t>(stripsX), -INFINITY);
  std::vector<double> minusY(static_cast<size_t>(stripsX), -INFINITY);
  std::vector<cv::Point2d> local;
  local.reserve(points.size());
  for (const cv::Point2f& p : points) {
    const double dx = p.x - rect.center.x;
    const double dy = p.y - rect.center.y;
    const double lx = dx * ca + dy * sa;
    const double ly = -dx * sa + dy * ca;
    local.emplace_back(lx, ly);
    const int sy = std::clamp(static_cast<int>((ly + hh) / stripMm) + 1, 0, stripsY - 1);
    const int sx = std::clamp(static_cast<int>((lx + hw) / stripMm) + 1, 0, stripsX - 1);
    plusX[static_cast<size_t>(sy)] = std::max(plusX[static_cast<size_t>(sy)], lx);
    minusX[static_cast<size_t>(sy)] = std::max(minusX[static_cast<size_t>(sy)], -lx);
    plusY[static_cast<size_t>(sx)] = std::max(plusY[static_cast<size_t>(sx)], ly);
    minusY[static_cast<size_t>(sx)] = std::max(minusY[static_cast<size_t>(sx)], -ly);
  }
  auto side = [](std::vector<double> ends) {
    ends.erase(std::remove(ends.begin(), ends.end(), -INFINITY), ends.end());
    if (ends.size() < 4) return static_cast<double>(INFINITY);
    const size_t at = static_cast<size_t>(kSideShare * static_cast<double>(ends.size() - 1));
    std::nth_element(ends.begin(), ends.begin() + static_cast<long>(at), ends.end());
    return ends[at];
  };
  const double slack = stripMm / 2;
  const double maxX = side(plusX) + slack;
  const double minX = -(side(minusX) + slack);
  const double maxY = side(plusY) + slack;
  const double minY = -(side(minusY) + slack);
  std::vector<cv::Point2f> kept;
  kept.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const cv::Point2d& q = local[i];
    if (q.x <= maxX && q.x >= minX && q.y <= maxY && q.y >= minY) kept.push_back(points[i]);
  }
  return kept;
}

// The camera's depth step at the top's distance, depth units: the median gap between the distinct
// raw values that the pixels within `reach` of the top's level read. A camera with fine steps and
// some noise reads every unit (1); one that reads depth in coarse steps shows only their multiples.
template <typename PlacedList>
double DepthStep(const PlacedList& placed, double topLevel, double reach) {
  int lowest = INT_MAX;
  int highest = INT_MIN;
  for (const auto& p : placed) {
    if (std::fabs(p.level - topLevel) > reach) continue;
    lowest = std::min(lowest, static_cast<int>(p.value));
    highest = std::max(highest, static_cast<int>(p.value));
  }
  if (lowest >= highest) return 1;
  // Which values occur, by a table over their range (a top spans a few dozen units).
  std::vector<char> seen(static_cast<size_t>(highest - lowest) + 1, 0);
  for (const auto& p : placed) {
    if (std::fabs(p.level - topLevel) <= reach) seen[static_cast<size_t>(p.value - lowest)] = 1;
  }
  std::vector<int> gaps;
  int last = 0;
  for (int i = 1; i < static_cast<int>(seen.size()); ++i) {
    if (seen[static_cast<size_t>(i)] == 0) continue;
    gaps.push_back(i - last);
    last = i;
  }
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
  return gaps[gaps.size() / 2];
}

// The slope of a top face, in depth units per millimetre of the platform's plane: a level
// `Offset(a, b)` from the level at the top's middle.
struct TopSlope {
  bool fitted = false;
  double a0 = 0, b0 = 0;      // the middle of the pixels it was fitted to, mm
  double perA = 0, perB = 0;  // depth units per mm
  double shift = 0;           // the fitted level at the middle minus the top's level
  double Offset(double a, double b) const { return shift + perA * (a - a0) + perB * (b - b0); }
};

// Fits the levels of the pixels near the top face as a plane over their positions: a few rounds
// of least squares over the pixels within `reach` of the last fit, starting flat at `topLevel`,
// so that a leaning top is followed out to its sides. Not fitted when too few pixels, or the
// slope is steeper than `maxSlope` (units per mm): then the top is taken as flat.
template <typename PlacedList>
TopSlope FitTopSlope(const PlacedList& placed, double topLevel, double reach, double maxSlope) {
  TopSlope slope;
  double a0 = 0, b0 = 0;
  long long n0 = 0;
  for (const auto& p : placed) {
    if (std::fabs(p.level - topLevel) > reach) continue;
    a0 += p.a;
    b0 += p.b;
    ++n0;
  }
  if (n0 < 100) return slope;
  slope.a0 = a0 / static_cast<double>(n0);
  slope.b0 = b0 / static_cast<double>(n0);
  double level0 = topLevel;
  for (int round = 0; round < kSlopeRounds; ++round) {
    cv::Matx33d m = cv::Matx33d::zeros();
    cv::Vec3d v(0, 0, 0);
    long long n = 0;
    for (const auto& p : placed) {
      const double da = p.a - slope.a0;
      const double db = p.b - slope.b0;
      const double expected = level0 + slope.perA * da + slope.perB * db;
      if (std::fabs(p.level - expected) > reach) continue;
      const cv::Vec3d x(1, da, db);
      m += x * x.t();
      v += x * static_cast<double>(p.level);
      ++n;
    }
    if (n < 100) return TopSlope{};
    if (!(cv::determinant(m) > 0)) return TopSlope{};
    const cv::Vec3d k = m.solve(v, cv::DECOMP_LU);
    if (!(std::hypot(k[1], k[2]) <= maxSlope)) return TopSlope{};
    level0 = k[0];
    slope.perA = k[1];
    slope.perB = k[2];
  }
  slope.shift = level0 - topLevel;
  slope.fitted = true;
  return slope;
}

cv::Point2f Project(const dimcam::Intrinsics& intrinsics, cv::Point2f mm, double depthMm) {
  const float point[3] = {mm.x / 1000.0f, mm.y / 1000.0f, static_cast<float>(depthMm / 1000.0)};
  float pixel[2];
  dimcam::ProjectPointToPixel(pixel, intrinsics, point);
  return cv::Point2f(pixel[0], pixel[1]);
}

}  // namespace

double TopFaceDepth(const std::vector<int>& histogram, int first, int window) {
  const int n = static_cast<int>(histogram.size());
  const int w = std::max(1, window);
  long long total = 0;
  for (int c : histogram) total += c;
  if (total == 0) return 0;

  // The fullest window: the face that most of the object's pixels see. A nearer face that holds
  // fewer (a neighbour standing higher that the region reaches, stray values in front) is not the
  // box's top.
  int start = 0;
  long long fullestCount = -1;
  long long inWindow = 0;
  for (int i = 0; i < n; ++i) {
    inWindow += histogram[i];
    if (i >= w) inWindow -= histogram[i - w];
    if (inWindow > fullestCount) {
      fullestCount = inWindow;
      start = std::max(0, i - w + 1);
    }
  }

  // The window may have caught the face's near edge only: centre it on the face and take the
  // median again.
  const double rough = InterpolatedMedian(histogram, start, std::min(n, start + w));
  const int lo = std::max(0, static_cast<int>(std::ceil(rough - w / 2.0)));
  const int hi = std::min(n, static_cast<int>(std::floor(rough + w / 2.0)) + 1);
  const double median = InterpolatedMedian(histogram, lo, hi);
  return first + (std::isnan(median) ? rough : median);
}

FootprintResult MeasureFootprint(const dimcam::DepthFrame& depth,
                                 const dimcam::Intrinsics& intrinsics, const cv::Mat& objectMask,
                                 const std::vector<cv::Point>& contour, float platformMm) {
  return MeasureFootprint(depth, intrinsics, objectMask, contour, PerpendicularPlane(platformMm));
}

FootprintResult MeasureFootprint(const dimcam::DepthFrame& depth,
                                 const dimcam::Intrinsics& intrinsics, const cv::Mat& objectMask,
                                 const std::vector<cv::Point>& contour,
                                 const PlatformPlane& plane) {
  FootprintResult result;
  const int width = depth.get_width();
  const int height = depth.get_height();
  const std::uint16_t* values = depth.values();
  const float units = depth.get_units();
  if (values == nullptr || !(units > 0) || contour.empty() || objectMask.type() != CV_8UC1 ||
      objectMask.cols != width || objectMask.rows != height || !(intrinsics.fx > 0) ||
      !(intrinsics.fy > 0) || !plane.fitted) {
    return result;
  }
  const size_t stride = static_cast<size_t>(depth.get_stride_in_bytes()) / sizeof(std::uint16_t);
  const cv::Rect box = cv::boundingRect(contour) & cv::Rect(0, 0, width, height);
  if (box.empty()) return result;

  // The outline filled: its pixels, holes included (they have no depth, or belong to the object).
  cv::Mat inside = cv::Mat::zeros(box.size(), CV_8UC1);
  const std::vector<std::vector<cv::Point>> outlines{contour};
  cv::drawContours(inside, outlines, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8, cv::noArray(),
                   INT_MAX, -box.tl());

  // Rays through the columns and rows of the box (x/z and y/z): a lens without distortion
  // separates them, and a table spares a division per pixel; otherwise each pixel is deprojected.
  bool separable = true;
  for (const float k : intrinsics.coeffs) separable = separable && k == 0;
  std::vector<float> colRay;
  std::vector<float> rowRay;
  if (separable) {
    colRay.resize(static_cast<size_t>(box.width));
    rowRay.resize(static_cast<size_t>(box.height));
    for (int c = 0; c < box.width; ++c) colRay[c] = (box.x + c - intrinsics.ppx) / intrinsics.fx;
    for (int r = 0; r < box.height; ++r) rowRay[r] = (box.y + r - intrinsics.ppy) / intrinsics.fy;
  }

  // The plane's frame: two axes in it and its normal. A point's distance from the camera along
  // the normal (its "level") in depth units: the platform's level is plane.distanceMm, the top
  // face's the nearest cluster of levels. For a camera square to the platform the level is the
  // depth itself.
  double e1[3];
  double e2[3];
  plane.Axes(e1, e2);
  const double* n = plane.normal;
  const bool square = n[0] == 0 && n[1] == 0;
  const float mmPerUnit = units * 1000.0f;

  // One pass over the box: each object pixel placed in the platform's plane (mm) with its level.
  struct Placed {
    float a, b;           // along e1 and e2, mm
    float level;          // along the normal, depth units
    int c, r;             // column and row in the box
    std::uint16_t value;  // the raw depth value
  };
  // Levels by pixel of the box (0: no object pixel with depth), for the neighbours of edge pixels.
  cv::Mat levels = cv::Mat::zeros(box.size(), CV_32FC1);
  std::vector<Placed> placed;
  placed.reserve(static_cast<size_t>(box.area()));
  for (int r = 0; r < box.height; ++r) {
    const int row = box.y + r;
    const std::uint8_t* in = inside.ptr<std::uint8_t>(r);
    const std::uint8_t* object = objectMask.ptr<std::uint8_t>(row) + box.x;
    const std::uint16_t* value = values + static_cast<size_t>(row) * stride + box.x;
    for (int c = 0; c < box.width; ++c) {
      const std::uint16_t v = value[c];
      if (in[c] == 0 || object[c] == 0 || v == 0) continue;
      const float distanceMm = v * mmPerUnit;
      float x;
      float y;
      if (separable) {
        x = colRay[c] * distanceMm;
        y = rowRay[r] * distanceMm;
      } else {
        const float pixel[2] = {static_cast<float>(box.x + c), static_cast<float>(row)};
        float point[3];
        dimcam::DeprojectPixelToPoint(point, intrinsics, pixel, v * units);
        x = point[0] * 1000.0f;
        y = point[1] * 1000.0f;
      }
      if (square) {
        placed.push_back({x, y, static_cast<float>(v), c, r, v});
      } else {
        const double p[3] = {x, y, distanceMm};
        placed.push_back({static_cast<float>(e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2]),
                          static_cast<float>(e2[0] * p[0] + e2[1] * p[1] + e2[2] * p[2]),
                          static_cast<float>((n[0] * p[0] + n[1] * p[1] + n[2] * p[2]) / mmPerUnit),
                          c, r, v});
      }
      levels.at<float>(r, c) = placed.back().level;
    }
  }
  if (placed.empty()) return result;

  // The top face's level: a histogram in whole depth units.
  float nearestLevel = placed[0].level;
  float farthestLevel = placed[0].level;
  for (const Placed& p : placed) {
    nearestLevel = std::min(nearestLevel, p.level);
    farthestLevel = std::max(farthestLevel, p.level);
  }
  const int first = static_cast<int>(std::floor(nearestLevel + 0.5f));
  const int last = static_cast<int>(std::floor(farthestLevel + 0.5f));
  if (first < 1 || last - first > UINT16_MAX) return result;
  std::vector<int> histogram(static_cast<size_t>(last - first) + 1, 0);
  for (const Placed& p : placed) {
    ++histogram[static_cast<size_t>(static_cast<int>(std::floor(p.level + 0.5f)) - first)];
  }
  const int window = static_cast<int>(std::lround(kFaceWindowM / units));
  const double topLevel = TopFaceDepth(histogram, first, window);
  const double topMm = topLevel * mmPerUnit;
  if (!(topMm > 0)) return result;

  // The top need not lie parallel to the platform: a carton on an uneven stack, or bulging, leans
  // its top by a few degrees, and across a box of 300 mm that moves one side of it tens of
  // millimetres away from the level in the middle, out of any band round that level. The top's own
  // slope is fitted to the pixels near it, and every level is taken from that slope instead.
  const TopSlope slope =
      FitTopSlope(placed, topLevel, kFaceWindowM / 2 / units, kMaxTopSlope / mmPerUnit);
  if (slope.fitted) {
    for (Placed& p : placed) {
      p.level -= static_cast<float>(slope.Offset(p.a, p.b));
      levels.at<float>(p.r, p.c) = p.level;
    }
  }

  // Only the top face outlines the box: pixels more than a band below it are side walls seen off
  // the axis, flying pixels between the top and the floor at the edges, or floor that crept into
  // the outline. The band follows the face's own noise (median absolute deviation).
  // The median absolute deviation, counted in tenths of a unit over half a window round the top.
  const double halfWindow = kFaceWindowM / 2 / units;
  std::vector<int> deviations(static_cast<size_t>(halfWindow * 10) + 1, 0);
  long long near = 0;
  for (const Placed& p : placed) {
    const double d = std::fabs(p.level - topLevel);
    if (d > halfWindow) continue;
    ++deviations[static_cast<size_t>(d * 10)];
    ++near;
  }
  double spreadMm = 0;
  long long below = 0;
  for (size_t i = 0; i < deviations.size(); ++i) {
    below += deviations[i];
    if (2 * below >= near) {
      spreadMm = (static_cast<double>(i) + 0.5) / 10 * 1.4826 * mmPerUnit;
      break;
    }
  }
  const double bandMm =
      std::max({kMinBandMm, kBandSteps * DepthStep(placed, topLevel, halfWindow) * mmPerUnit,
                kBandSpreads * spreadMm});
  const float bandUnits = static_cast<float>(bandMm / mmPerUnit);
  const float bandLimit = static_cast<float>(topLevel) + bandUnits;
  // A stereo camera's pixels along a depth step take values between the two sides, the more of
  // the other side the nearer the step, but less than half. A pixel below the band yet nearer the
  // top than the platform is such a pixel of the top face when, along a row or column leading away
  // from the optical axis, the top face lies within two pixels on one side and the platform (or
  // no depth) within two pixels on the other: it is placed where its ray meets the top face. Side
  // walls seen off the axis lead down to the platform toward the axis, and stay out.
  const double halfwayLevel = topLevel + (plane.distanceMm - topMm) / 2 / mmPerUnit;
  auto levelAt = [&](int c, int r) {
    if (c < 0 || r < 0 || c >= box.width || r >= box.height) return 0.0f;
    return levels.at<float>(r, c);
  };
  const float bandNear = static_cast<float>(topLevel) - bandUnits;
  // How a pixel outlines the top face: not at all, placed at its own depth, or placed where its ray
  // meets the top face (its depth is a mix of the top's and of what lies beyond the edge).
  enum : std::uint8_t { kOff = 0, kOwnDepth = 1, kAtTopFace = 2 };
  const float rampTolerance = bandUnits / 2;
  // Whether the pixel lies on the nearer half of a ramp down from the top face along `d`: a stereo
  // camera's filters turn a depth step into a ramp several pixels wide (up to ten, 25 mm a pixel,
  // on the real frames), whose middle is where the step is. Inward the levels fall to the top's
  // band; outward they rise on to where the ramp ends (it levels off, turns, or leaves the object).
  auto onNearHalfOfRamp = [&](const Placed& p, const int d[2]) {
    float previous = p.level;
    int width = 0;  // pixels from the last of the top's band to the ramp's end
    bool reachesTop = false;
    for (int k = 1; k <= kRampReachPx && !reachesTop; ++k) {
      const float inward = levelAt(p.c - d[0] * k, p.r - d[1] * k);
      if (inward == 0 || inward > previous + rampTolerance) return false;
      reachesTop = inward <= bandLimit;
      previous = inward;
      width = k - 1;
    }
    if (!reachesTop) return false;
    float end = p.level;
    previous = p.level;
    for (int k = 1; k <= kRampReachPx; ++k) {
      const float outward = levelAt(p.c + d[0] * k, p.r + d[1] * k);
      if (outward == 0 || outward < previous - rampTolerance) break;
      end = std::max(end, outward);
      previous = outward;
      ++width;
    }
    // A step a pixel or two wide is a sharp camera's, with its mixed pixels: not a ramp.
    return width + 1 >= kMinRampPx && p.level - topLevel <= (end - topLevel) / 2;
  };
  auto onTopFace = [&](const Placed& p) -> std::uint8_t {
    // Wrong values in front of the top (a real camera reads a few pixels of a top at half its
    // distance, on thin arcs beside holes) are not the top.
    if (p.level < bandNear) return kOff;
    if (p.level <= bandLimit) return kOwnDepth;
    if (p.level > halfwayLevel) return kOff;
    const double du = box.x + p.c - intrinsics.ppx;
    const double dv = box.y + p.r - intrinsics.ppy;
    // A side wall rises toward the top face away from the axis (vertical edges point at the
    // principal point): a nearer level straight outward is a wall's.
    const double radius = std::hypot(du, dv);
    bool wall = false;
    if (radius >= 1) {
      for (int k = 1; k <= kFlyingReachPx && !wall; ++k) {
        const float outward = levelAt(p.c + static_cast<int>(std::lround(k * du / radius)),
                                      p.r + static_cast<int>(std::lround(k * dv / radius)));
        wall = outward > 0 && outward < p.level - bandUnits;
      }
    }
    const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& d : dirs) {
      if (wall || d[0] * du + d[1] * dv < -0.5) continue;  // toward the axis
      bool platformBeyond = false;
      bool topBehind = false;
      for (int k = 1; k <= kFlyingReachPx; ++k) {
        const float beyond = levelAt(p.c + d[0] * k, p.r + d[1] * k);
        platformBeyond = platformBeyond || beyond == 0 || beyond > halfwayLevel;
        const float behind = levelAt(p.c - d[0] * k, p.r - d[1] * k);
        topBehind = topBehind || (behind > 0 && behind <= bandLimit);
      }
      if (platformBeyond && topBehind) return kAtTopFace;
    }
    // A ramp along a side that faces the axis may be the side's wall, whose pixels stand on the
    // edge at their own depths; along a side facing away it is the step alone.
    for (const auto& d : dirs) {
      const bool facesAxis = d[0] * du + d[1] * dv < 0;
      if (!facesAxis) continue;
      if (onNearHalfOfRamp(p, d)) return facesAxis ? kOwnDepth : kAtTopFace;
    }
    return kOff;
  };
  // The point where the pixel's ray meets the top face, in the plane's frame.
  auto atTopFace = [&](const Placed& p) {
    const int col = box.x + p.c;
    const int row = box.y + p.r;
    double ray[3];
    if (separable) {
      ray[0] = colRay[p.c];
      ray[1] = rowRay[p.r];
      ray[2] = 1;
    } else {
      const float pixel[2] = {static_cast<float>(col), static_cast<float>(row)};
      float point[3];
      dimcam::DeprojectPixelToPoint(point, intrinsics, pixel, 1.0f);
      ray[0] = point[0];
      ray[1] = point[1];
      ray[2] = 1;
    }
    const double t = topMm / (n[0] * ray[0] + n[1] * ray[1] + n[2] * ray[2]);
    const double q[3] = {ray[0] * t, ray[1] * t, ray[2] * t};
    return cv::Point2f(static_cast<float>(e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2]),
                       static_cast<float>(e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]));
  };
  // The top face as pixels of the box: only its largest connected piece outlines the box, so that
  // a neighbour at the same height that the region also reaches, and stray pixels at the top's
  // height, are left out; and a pixel is kept only where its neighbours are top face too (an
  // opening), so that thin arcs and single pixels do not stretch a side. Pixels without depth
  // inside the outline count as neither: a top with many holes (a dark box) stays one piece.
  cv::Mat top = cv::Mat::zeros(box.size(), CV_8UC1);
  for (const Placed& p : placed) {
    top.at<std::uint8_t>(p.r, p.c) = onTopFace(p);
  }
  cv::Mat support = top.clone();
  for (int r = 0; r < box.height; ++r) {
    const std::uint8_t* in = inside.ptr<std::uint8_t>(r);
    const std::uint16_t* value = values + static_cast<size_t>(box.y + r) * stride + box.x;
    std::uint8_t* out = support.ptr<std::uint8_t>(r);
    for (int c = 0; c < box.width; ++c) {
      if (in[c] != 0 && value[c] == 0) out[c] = 1;
    }
  }
  cv::morphologyEx(support, support, cv::MORPH_OPEN,
                   cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
  cv::Mat labels;
  cv::Mat stats;
  cv::Mat centroids;
  const int count = cv::connectedComponentsWithStats(support, labels, stats, centroids, 8, CV_32S);
  int largest = 0;
  for (int i = 1; i < count; ++i) {
    if (largest == 0 ||
        stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA)) {
      largest = i;
    }
  }
  if (largest == 0) return result;
  result.topFace = (labels == largest) & (top != 0);
  result.topFaceOrigin = box.tl();

  std::vector<cv::Point2f> points;
  points.reserve(placed.size());
  Extremes extremes;
  for (const Placed& p : placed) {
    if (labels.at<int>(p.r, p.c) != largest || top.at<std::uint8_t>(p.r, p.c) == 0) continue;
    const cv::Point2f at =
        top.at<std::uint8_t>(p.r, p.c) == kAtTopFace ? atTopFace(p) : cv::Point2f(p.a, p.b);
    extremes.Add(at.x, at.y, points.size());
    points.push_back(at);
  }
  if (points.size() < 3) return result;

  cv::RotatedRect rect = cv::minAreaRect(HullCandidates(points, extremes));
  // A side is where most of the rows of top-face pixels that run toward it end, not where the
  // farthest one does: a few pixels beyond it (a wall's pixels at the top's height at a corner,
  // a stereo camera's fattened edge) do not move it. Points beyond the sides so placed are left
  // out, and the rectangle is fitted again to the rest.
  const double stripMm = std::max(topMm / intrinsics.fx, topMm / intrinsics.fy);
  std::vector<cv::Point2f> kept = TrimToRobustSides(points, rect, stripMm);
  if (kept.size() >= 3 && kept.size() < points.size()) {
    points.swap(kept);
    Extremes keptExtremes;
    for (size_t i = 0; i < points.size(); ++i) keptExtremes.Add(points[i].x, points[i].y, i);
    rect = cv::minAreaRect(HullCandidates(points, keptExtremes));
  }
  const cv::RotatedRect fitted = rect;

  // Each point is the centre of a pixel, which covers a pixel's size at its depth, so the object
  // reaches beyond the outermost centres by up to a pixel in all. How far depends on how its
  // edges lie on the pixel grid: an edge square to the grid meets one row (or column) of centres,
  // which lies anywhere from 0 to a pixel inside it, half a pixel on average; a slanted edge passes
  // many rows at different offsets, and the outermost centre comes the closer to it the more rows
  // it passes (about one pixel / (rows + 1)).
  const double pxMm = topMm / intrinsics.fx;
  const double pyMm = topMm / intrinsics.fy;
  const double angle = rect.angle * CV_PI / 180.0;
  const double c = std::fabs(std::cos(angle));
  const double s = std::fabs(std::sin(angle));
  const double w = rect.size.width;
  const double h = rect.size.height;
  // The edges that end the width run along the height, and the other way round.
  const double rowsW = std::min(h * c / pyMm, h * s / pxMm);
  const double rowsH = std::min(w * s / pyMm, w * c / pxMm);
  rect.size.width += static_cast<float>(std::hypot(pxMm * c, pyMm * s) * 2 / (2 + rowsW));
  rect.size.height += static_cast<float>(std::hypot(pxMm * s, pyMm * c) * 2 / (2 + rowsH));

  // How well each side is seen: the top-face pixels within a pixel and a half inside it, against
  // the pixels along it. A side that hardly any pixel reaches (lost to holes, or to flying pixels
  // all along it) cannot be placed to a few millimetres.
  // In the rectangle's own frame the sides lie at +-width/2 and +-height/2.
  const double reach = 1.5 * std::max(pxMm, pyMm);
  const double theta = fitted.angle * CV_PI / 180.0;
  const float ca = static_cast<float>(std::cos(theta));
  const float sa = static_cast<float>(std::sin(theta));
  const float hw = fitted.size.width / 2;
  const float hh = fitted.size.height / 2;
  const float limit = static_cast<float>(reach);
  int nearSide[4] = {0, 0, 0, 0};  // +width, -width, +height, -height
  for (const cv::Point2f& p : points) {
    const float dx = p.x - fitted.center.x;
    const float dy = p.y - fitted.center.y;
    const float lx = dx * ca + dy * sa;
    const float ly = -dx * sa + dy * ca;
    if (std::fabs(ly) <= hh) {
      nearSide[0] += hw - lx <= limit;
      nearSide[1] += hw + lx <= limit;
    }
    if (std::fabs(lx) <= hw) {
      nearSide[2] += hh - ly <= limit;
      nearSide[3] += hh + ly <= limit;
    }
  }
  const double pixel = std::min(pxMm, pyMm);
  const double alongWidthSide = std::max(1.0, 2 * hh / pixel);  // pixels along a side of length h
  const double alongHeightSide = std::max(1.0, 2 * hw / pixel);
  const double weakest = std::min(std::min(nearSide[0], nearSide[1]) / alongWidthSide,
                                  std::min(nearSide[2], nearSide[3]) / alongHeightSide);
  result.edgeSupport = static_cast<float>(std::isfinite(weakest) ? weakest : 0);
  result.uncertain = !(result.edgeSupport >= kMinEdgeSupport);

  rect.points(result.corners);
  auto side = [&](int from, int to) {
    const double dx = static_cast<double>(result.corners[to].x) - result.corners[from].x;
    const double dy = static_cast<double>(result.corners[to].y) - result.corners[from].y;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
  };
  result.x = side(1, 2);
  result.y = side(2, 3);
  result.topDepthMm = static_cast<float>(topMm);
  result.z = static_cast<float>(plane.distanceMm - topMm);
  // Corners and centre seen at the top face: the point of the plane's frame at the top's level.
  auto seen = [&](cv::Point2f q) {
    if (square) return Project(intrinsics, q, topMm);
    const double p[3] = {q.x * e1[0] + q.y * e2[0] + topMm * n[0],
                         q.x * e1[1] + q.y * e2[1] + topMm * n[1],
                         q.x * e1[2] + q.y * e2[2] + topMm * n[2]};
    const float point[3] = {static_cast<float>(p[0] / 1000), static_cast<float>(p[1] / 1000),
                            static_cast<float>(p[2] / 1000)};
    float pixel[2];
    dimcam::ProjectPointToPixel(pixel, intrinsics, point);
    return cv::Point2f(pixel[0], pixel[1]);
  };
  for (int i = 0; i < 4; ++i) result.outline[i] = seen(result.corners[i]);
  result.center = seen(rect.center);
  result.pixels = static_cast<int>(points.size());
  result.found = true;
  return result;
}

}  // namespace visionmod
