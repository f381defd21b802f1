#pragma once

// The platform as a plane in camera coordinates, fitted robustly over the measuring region's
// pixels of a calibration frame: a camera that is tilted, or whose axis misses the platform's
// centre, still measures a box's height as its distance from the platform, and its sides in the
// platform's own plane.

#include <cstdint>
#include <opencv2/core.hpp>

#include "camera/Frame.h"

namespace visionmod {

struct PlatformPlane {
  bool fitted = false;
  double normal[3] = {0, 0, 1};  // unit, pointing away from the camera
  double distanceMm = 0;         // normal . X for the platform's points X (mm)
  int inliers = 0;               // pixels on the plane that went into the fit
  double residualMm = 0;         // root mean square distance of those pixels from the plane

  // The angle between the plane's normal and the optical axis, degrees.
  double TiltDeg() const;
  // Height of the point (camera coordinates, mm) above the plane.
  double HeightMm(const double point[3]) const {
    return distanceMm - (normal[0] * point[0] + normal[1] * point[1] + normal[2] * point[2]);
  }
  // Two unit vectors spanning the plane, the first along the camera's x axis projected onto it.
  void Axes(double first[3], double second[3]) const;
};

// Why a fit gave no plane.
enum class PlaneFitFailure {
  None,
  TooFewPixels,      // fewer than a few hundred pixels with depth in the region
  NotThroughAnchor,  // no plane of the region's pixels passes through the anchor point
};

// The height above the platform that makes a pixel part of an object, mm: a few times the plane's
// residual (the camera's noise at the platform's distance), never below what the noise of a good
// stereo camera allows at a metre, nor above the calibration's 30 mm.
double ObjectMarginMm(const PlatformPlane& plane);

// A copy of the depth frame that keeps only the pixels inside `within` standing more than
// `marginMm` above the plane; every other pixel has no depth. A tilted platform is then never
// taken for an object.
dimcam::DepthFrame KeepAbovePlane(const dimcam::DepthFrame& depth,
                                  const dimcam::Intrinsics& intrinsics, const PlatformPlane& plane,
                                  double marginMm, cv::Rect within);

// The plane's distance from the camera along the ray through the pixel (u, v), mm, measured along
// the optical axis; 0 when the ray does not meet it in front of the camera.
double PlaneDepthAtPixel(const PlatformPlane& plane, const dimcam::Intrinsics& intrinsics, float u,
                         float v);

// A plane perpendicular to the optical axis at `distanceMm`: what the single-pixel calibration
// assumes.
PlatformPlane PerpendicularPlane(double distanceMm);

// Fits the largest plane among the pixels with depth inside `region` (clipped to the frame): a
// random sample consensus over a grid of pixels, then least squares over the pixels near the best
// candidate. Whatever stands on the platform covers less of the region than the platform itself
// and is left out. Not fitted when fewer than a few hundred pixels have depth. Reproducible: the
// samples follow from `seed`.
//
// With an anchor (a point of the platform in camera coordinates, mm: the calibrated point under
// the centre pixel), a plane that does not pass through it is refused: a mat or a slab that
// covers more of the region than the bare platform is not taken for it. `failure` says why no
// plane was fitted.
PlatformPlane FitPlatformPlane(const dimcam::DepthFrame& depth,
                               const dimcam::Intrinsics& intrinsics, cv::Rect region,
                               std::uint64_t seed = 1, const cv::Point3d* anchor = nullptr,
                               PlaneFitFailure* failure = nullptr);

}  // namespace visionmod
