#include "camera/IntrinsicsCheck.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace dimcam {
namespace {

constexpr double kPi = 3.14159265358979323846;
// How far a pixel may land from where it was after deprojection and projection.
constexpr double kRoundTripPx = 1.0;

// The full field of view that focal length f gives across n pixels.
double FieldOfViewDeg(double f, int n) { return 2 * std::atan(n / (2 * f)) * 180 / kPi; }

std::string FocalFault(const char* name, float f, int pixels, const char* across) {
  std::ostringstream why;
  if (!std::isfinite(f) || !(f > 0)) {
    why << name << " = " << f << " is not a focal length (a positive number of pixels)";
    return why.str();
  }
  const double fov = FieldOfViewDeg(f, pixels);
  if (fov >= kMinFieldOfViewDeg && fov <= kMaxFieldOfViewDeg) return "";
  why << name << " = " << f << " gives a field of view of " << std::setprecision(3) << fov
      << std::setprecision(6) << " degrees across " << pixels << " pixels " << across
      << "; expected " << kMinFieldOfViewDeg << " to " << kMaxFieldOfViewDeg;
  return why.str();
}

std::string CentreFault(const char* name, float p, int pixels) {
  if (std::isfinite(p) && p >= 0 && p <= pixels) return "";
  std::ostringstream why;
  why << name << " = " << p << " lies off the picture (0 to " << pixels << ")";
  return why.str();
}

bool HasCoefficients(const Intrinsics& in) {
  for (const float c : in.coeffs) {
    if (c != 0) return true;
  }
  return false;
}

std::string LensFault(const Intrinsics& in) {
  for (int i = 0; i < 5; ++i) {
    if (!std::isfinite(in.coeffs[i]) || std::fabs(in.coeffs[i]) > kMaxLensCoefficient) {
      std::ostringstream why;
      why << "coefficient " << i << " = " << in.coeffs[i] << " of the " << ToString(in.model)
          << " lens model lies outside -" << kMaxLensCoefficient << " to " << kMaxLensCoefficient;
      return why.str();
    }
  }
  if (in.model == DistortionModel::None || !HasCoefficients(in)) return "";
  // Walking out from the principal point to the picture's corners and edge middles, each pixel
  // must see a ray further off the axis than the one before, and come back to itself through the
  // lens: a lens model that folds over or cannot be undone there is no lens's.
  constexpr int kSteps = 16;
  const float right = static_cast<float>(in.width - 1);
  const float bottom = static_cast<float>(in.height - 1);
  const float targets[8][2] = {{0, 0},      {right, 0},       {0, bottom}, {right, bottom},
                               {in.ppx, 0}, {in.ppx, bottom}, {0, in.ppy}, {right, in.ppy}};
  for (const auto& target : targets) {
    double lastRadius = -1;
    for (int k = 1; k <= kSteps; ++k) {
      const float pixel[2] = {in.ppx + (target[0] - in.ppx) * k / kSteps,
                              in.ppy + (target[1] - in.ppy) * k / kSteps};
      if (pixel[0] == in.ppx && pixel[1] == in.ppy) continue;
      float point[3];
      DeprojectPixelToPoint(point, in, pixel, 1.0f);
      float back[2] = {0, 0};
      const double radius = std::hypot(point[0], point[1]);
      if (std::isfinite(radius)) ProjectPointToPixel(back, in, point);
      const double miss = std::hypot(back[0] - pixel[0], back[1] - pixel[1]);
      if (!(miss <= kRoundTripPx) || !(radius > lastRadius)) {
        std::ostringstream why;
        why << "the " << ToString(in.model) << " lens model with these coefficients cannot be "
            << "undone at pixel (" << pixel[0] << ", " << pixel[1] << ")";
        return why.str();
      }
      lastRadius = radius;
    }
  }
  return "";
}

}  // namespace

std::string IntrinsicsFault(const Intrinsics& in) {
  if (in.width <= 0 || in.height <= 0) {
    return "the picture is " + std::to_string(in.width) + "x" + std::to_string(in.height) +
           " pixels";
  }
  for (const std::string& why :
       {FocalFault("fx", in.fx, in.width, "wide"), FocalFault("fy", in.fy, in.height, "high"),
        CentreFault("ppx", in.ppx, in.width), CentreFault("ppy", in.ppy, in.height)}) {
    if (!why.empty()) return why;
  }
  return LensFault(in);
}

}  // namespace dimcam
