/*
 * Fits the platform as a plane in camera millimetres and uses it to tell objects from the
 * platform. FitPlatformPlane deprojects every second pixel of the region, runs a seeded consensus
 * over three-point candidates, refines the best one twice with Refine's least squares, and can
 * refuse a plane that misses the anchor. The tolerance for "on the plane" grows with depth. The
 * fitted plane feeds KeepAbovePlane, with ObjectMarginMm as its margin, and also PlaneDepthAtPixel
 * and Axes. PerpendicularPlane builds a plane without any fit.
 */
#include "vision/PlatformPlane.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace visionmod {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Applies twice: to the deprojected points and to Refine's inliers.
constexpr int kMinPoints = 300;
constexpr int kSamples = 4000;  // grid points the consensus is counted over
// There is no early exit, so every fit costs the same number of candidates.
constexpr int kIterations = 300;
// A point within this of a candidate plane is on it: a few times a stereo camera's noise at a
// metre or two, far less than a parcel's height.
constexpr double kToleranceMm = 6;
// At z = 1500 mm the tolerance is 6 + 4 × 1.5 = 12 mm.
constexpr double kTolerancePerMetreMm = 4;
// The object margin: this many times the plane's residual, within these bounds (mm).
constexpr double kMarginResiduals = 4;
// Residual 3 mm gives a 12 mm margin; residual 1 mm gives 4, raised to 8; residual 10 mm gives 40,
// cut to 30.
constexpr double kMinMarginMm = 8;
constexpr double kMaxMarginMm = 30;

// Adds a fixed increment to the state and scrambles it with xor-shifts and multiplies. The same
// seed yields the same sequence, which is what makes fits reproducible.
std::uint64_t Next(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

struct Point {
  double x, y, z;
};

double Tolerance(const Point& p) { return kToleranceMm + kTolerancePerMetreMm * p.z / 1000.0; }

// The plane through three points, normal away from the camera; false when they are nearly on one
// line.
bool Through(const Point& a, const Point& b, const Point& c, PlatformPlane& plane) {
  const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
  const double v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
  double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  const double span = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                      std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // |u × v| = |u||v| sin θ, so a triple is refused unless sin θ > 0.001. The negated test also
  // refuses NaN.
  if (!(length > 1e-3 * span) || span <= 0) return false;
  // Flipping makes normal z positive, pointing away from the camera.
  const double sign = n[2] < 0 ? -1 : 1;
  for (double& k : n) k *= sign / length;
  std::copy(n, n + 3, plane.normal);
  plane.distanceMm = n[0] * a.x + n[1] * a.y + n[2] * a.z;
  // HeightMm of the camera origin equals distanceMm, so this requires the camera to stand above
  // the plane.
  return plane.distanceMm > 0;
}

// Least squares over the points within tolerance of `plane`: the normal is the direction of least
// spread (smallest eigenvector of the scatter matrix, by inverse iteration).
bool Refine(const std::vector<Point>& points, PlatformPlane& plane) {
  double mean[3] = {0, 0, 0};
  int n = 0;
  std::vector<const Point*> near;
  near.reserve(points.size());
  for (const Point& p : points) {
    const double q[3] = {p.x, p.y, p.z};
    // Inliers are gathered around the plane as it was before this call.
    if (std::abs(plane.HeightMm(q)) > Tolerance(p)) continue;
    near.push_back(&p);
    mean[0] += p.x;
    mean[1] += p.y;
    mean[2] += p.z;
    ++n;
  }
  // On failure `plane` is left untouched.
  if (n < kMinPoints) return false;
  for (double& m : mean) m /= n;
  double s[3][3] = {};
  for (const Point* p : near) {
    const double d[3] = {p->x - mean[0], p->y - mean[1], p->z - mean[2]};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) s[i][j] += d[i] * d[j];
    }
  }
  cv::Matx33d scatter(s[0][0], s[0][1], s[0][2], s[1][0], s[1][1], s[1][2], s[2][0], s[2][1],
                      s[2][2]);
  cv::Matx31d values;
  cv::Matx33d vectors;
  if (!cv::eigen(scatter, values, vectors)) return false;
  // Eigenvalues come in descending order, one eigenvector per row.
  double normal[3] = {vectors(2, 0), vectors(2, 1), vectors(2, 2)};
  const double sign = normal[2] < 0 ? -1 : 1;
  for (double& k : normal) k *= sign;
  std::copy(normal, normal + 3, plane.normal);
  // The least-squares plane passes through the inliers' mean.
  plane.distanceMm = normal[0] * mean[0] + normal[1] * mean[1] + normal[2] * mean[2];
  plane.inliers = n;
  double squares = 0;
  for (const Point* p : near) {
    const double q[3] = {p->x, p->y, p->z};
    const double h = plane.HeightMm(q);
    squares += h * h;
  }
  // RMS of the inliers' heights above the new plane. The inliers themselves were chosen with the
  // old plane.
  plane.residualMm = std::sqrt(squares / n);
  return true;
}

bool Holds(const PlatformPlane& plane, const cv::Point3d& anchor) {
  const double q[3] = {anchor.x, anchor.y, anchor.z};
  return std::abs(plane.HeightMm(q)) <= Tolerance({anchor.x, anchor.y, anchor.z});
}

}  // namespace

double PlatformPlane::TiltDeg() const {
  // For a unit normal, normal z is the cosine of the tilt; 0.9848 gives about 10°. The clamp
  // absorbs rounding past ±1.
  return std::acos(std::clamp(normal[2], -1.0, 1.0)) * 180 / kPi;
}

void PlatformPlane::Axes(double first[3], double second[3]) const {
  const double* n = normal;
  // The camera x axis minus its component along the normal, then normalised.
  first[0] = 1 - n[0] * n[0];
  first[1] = -n[0] * n[1];
  first[2] = -n[0] * n[2];
  const double length = std::sqrt(first[0] * first[0] + first[1] * first[1] + first[2] * first[2]);
  for (int i = 0; i < 3; ++i) first[i] /= length;
  // second = normal × first: a unit vector orthogonal to both. For normal (0,0,1) the axes are
  // (1,0,0) and (0,1,0).
  second[0] = n[1] * first[2] - n[2] * first[1];
  second[1] = n[2] * first[0] - n[0] * first[2];
  second[2] = n[0] * first[1] - n[1] * first[0];
}

PlatformPlane PerpendicularPlane(double distanceMm) {
  PlatformPlane plane;
  // A distance of 0 or less leaves the plane unfitted, with the default normal.
  plane.fitted = distanceMm > 0;
  plane.distanceMm = distanceMm;
  return plane;
}

double ObjectMarginMm(const PlatformPlane& plane) {
  return std::clamp(kMarginResiduals * plane.residualMm, kMinMarginMm, kMaxMarginMm);
}

double PlaneDepthAtPixel(const PlatformPlane& plane, const dimcam::Intrinsics& intrinsics, float u,
                         float v) {
  const float pixel[2] = {u, v};
  float ray[3];
  // A depth of 1 gives the ray with z = 1. The point t·ray meets the plane at t = distanceMm / (n
  // · ray), and t is then its z.
  dimcam::DeprojectPixelToPoint(ray, intrinsics, pixel, 1.0f);
  const double along =
      plane.normal[0] * ray[0] + plane.normal[1] * ray[1] + plane.normal[2] * ray[2];
  // A perpendicular plane at 1000 mm gives 1000 at the principal point.
  if (!(along > 1e-6)) return 0;
  return plane.distanceMm / along;
}

dimcam::DepthFrame KeepAbovePlane(const dimcam::DepthFrame& depth,
                                  const dimcam::Intrinsics& intrinsics, const PlatformPlane& plane,
                                  double marginMm, cv::Rect within) {
  const std::uint16_t* values = depth ? depth.values() : nullptr;
  // The input frame is returned unchanged, so every pixel is kept, even outside `within`.
  if (values == nullptr || !plane.fitted || !(intrinsics.fx > 0) || !(intrinsics.fy > 0)) {
    return depth;
  }
  const int width = depth.get_width();
  const int height = depth.get_height();
  // The stride counts 16-bit values, not bytes.
  const std::size_t stride = static_cast<std::size_t>(depth.get_stride_in_bytes()) / 2;
  const double mmPerUnit = depth.get_units() * 1000.0;
  bool separable = true;
  // Without distortion the ray is linear in u and v, so n · ray splits into a column part and a
  // row part computed once each. Otherwise each pixel is deprojected.
  for (const float k : intrinsics.coeffs) separable = separable && k == 0;
  const double* n = plane.normal;
  // A pixel at depth d stands plane.distanceMm - d * (n . ray) above the plane, ray = (x/z, y/z,
  // 1): it is kept when d * (n . ray) < plane.distanceMm - marginMm.
  const double limit = plane.distanceMm - marginMm;
  std::vector<double> colPart(static_cast<std::size_t>(width));
  for (int u = 0; u < width; ++u) colPart[u] = n[0] * (u - intrinsics.ppx) / intrinsics.fx;
  // Packed with stride = width and zeroed, so pixels outside `within` have no depth.
  std::vector<std::uint16_t> kept(static_cast<std::size_t>(width) * height, 0);
  within &= cv::Rect(0, 0, width, height);
  for (int v = within.y; v < within.y + within.height; ++v) {
    const std::uint16_t* row = values + static_cast<std::size_t>(v) * stride;
    std::uint16_t* out = kept.data() + static_cast<std::size_t>(v) * width;
    // n[2] stands for the ray's z of 1.
    const double rowPart = n[1] * (v - intrinsics.ppy) / intrinsics.fy + n[2];
    for (int u = within.x; u < within.x + within.width; ++u) {
      if (row[u] == 0) continue;
      double along = colPart[u] + rowPart;
      if (!separable) {
        const float pixel[2] = {static_cast<float>(u), static_cast<float>(v)};
        float ray[3];
        dimcam::DeprojectPixelToPoint(ray, intrinsics, pixel, 1.0f);
        along = n[0] * ray[0] + n[1] * ray[1] + n[2] * ray[2];
      }
      // Plane perpendicular at 1000 mm, margin 12: limit 988. A pixel at 980 mm is kept and one at
      // 990 mm is dropped. Anything beyond the plane is always dropped.
      if (row[u] * mmPerUnit * along < limit) out[u] = row[u];
    }
  }
  dimcam::FrameInfo info;
  // The new frame keeps the number, timestamp, profile and units of the input.
  info.number = depth.get_frame_number();
  info.timestampMs = depth.get_timestamp();
  return dimcam::MakeDepthFrame(depth.get_profile(), std::move(kept), depth.get_units(), info);
}

PlatformPlane FitPlatformPlane(const dimcam::DepthFrame& depth,
                               const dimcam::Intrinsics& intrinsics, cv::Rect region,
                               std::uint64_t seed, const cv::Point3d* anchor,
                               PlaneFitFailure* failure) {
  PlaneFitFailure ignored;
  PlaneFitFailure& why = failure != nullptr ? *failure : ignored;
  // Every return before the anchor test reports TooFewPixels, including a failed consensus or
  // refinement.
  why = PlaneFitFailure::TooFewPixels;
  PlatformPlane best;
  const std::uint16_t* values = depth ? depth.values() : nullptr;
  if (values == nullptr || !(intrinsics.fx > 0) || !(intrinsics.fy > 0)) return best;
  region &= cv::Rect(0, 0, depth.get_width(), depth.get_height());
  if (region.empty()) return best;
  const std::size_t stride = static_cast<std::size_t>(depth.get_stride_in_bytes()) / 2;
  const double mmPerUnit = depth.get_units() * 1000.0;

  // Every second pixel each way is plenty for a plane, and a quarter of the work.
  std::vector<Point> points;
  points.reserve(static_cast<std::size_t>(region.area()) / 4 + 1);
  for (int v = region.y; v < region.y + region.height; v += 2) {
    for (int u = region.x; u < region.x + region.width; u += 2) {
      const std::uint16_t raw = values[static_cast<std::size_t>(v) * stride + u];
      if (raw == 0) continue;
      const float pixel[2] = {static_cast<float>(u), static_cast<float>(v)};
      float p[3];
      // The depth is given in mm, so the points come out in mm.
      dimcam::DeprojectPixelToPoint(p, intrinsics, pixel, static_cast<float>(raw * mmPerUnit));
      points.push_back({p[0], p[1], p[2]});
    }
  }
  if (static_cast<int>(points.size()) < kMinPoints) return best;

  std::uint64_t state = seed ^ 0x243f6a8885a308d3ULL;
  std::vector<const Point*> sample;
  // With 20000 points the step is 5, giving 4000 samples. With 5000 points the step is 1, so all
  // 5000 are counted.
  const std::size_t step = std::max<std::size_t>(1, points.size() / kSamples);
  for (std::size_t i = 0; i < points.size(); i += step) sample.push_back(&points[i]);
  int bestCount = -1;
  for (int it = 0; it < kIterations; ++it) {
    // Picks may repeat. A repeated point makes the span 0, and Through refuses the triple.
    const Point& a = points[Next(state) % points.size()];
    const Point& b = points[Next(state) % points.size()];
    const Point& c = points[Next(state) % points.size()];
    PlatformPlane candidate;
    if (!Through(a, b, c, candidate)) continue;
    int count = 0;
    for (const Point* p : sample) {
      const double q[3] = {p->x, p->y, p->z};
      count += std::abs(candidate.HeightMm(q)) <= Tolerance(*p);
    }
    // The strict comparison keeps the first of equally supported candidates.
    if (count > bestCount) {
      bestCount = count;
      best = candidate;
    }
  }
  // This happens only when Through refused every triple.
  if (bestCount < 0) return PlatformPlane();
  // Twice: the least-squares plane gathers its own points again.
  for (int round = 0; round < 2; ++round) {
    // The second round regathers inliers around the first least-squares plane. It fails when fewer
    // than kMinPoints inliers remain or cv::eigen fails.
    if (!Refine(points, best)) return PlatformPlane();
  }
  // The platform is where the calibration measured it: a plane that misses that point is a mat, a
  // slab, or a compromise between them and the platform.
  why = PlaneFitFailure::NotThroughAnchor;
  // The anchor is held to the same depth-scaled tolerance as the plane's inliers.
  if (anchor != nullptr && !Holds(best, *anchor)) return PlatformPlane();
  why = PlaneFitFailure::None;
  best.fitted = true;
  return best;
}

}  // namespace visionmod
