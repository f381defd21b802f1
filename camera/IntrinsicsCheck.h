#pragma once

// Whether a stream's intrinsics can be a real camera's. A camera, a recording or a .bag file may
// carry absurd ones (a corrupted calibration, a hand-edited session.json); measured through them a
// box comes out astronomically large, tilted by 90 degrees, or not at all.

#include <string>

#include "camera/Types.h"

namespace dimcam {

// The field of view the focal lengths may imply, in degrees, as the simulated camera allows it.
inline constexpr double kMinFieldOfViewDeg = 1;
inline constexpr double kMaxFieldOfViewDeg = 170;
// Lens coefficients beyond this are no lens of the camera family.
inline constexpr double kMaxLensCoefficient = 10;

// What is wrong with the intrinsics, in words ("fx = 1e-30 gives a field of view of 180 degrees
// across 1280 pixels wide; expected 1 to 170"), or "" when they are plausible: a positive size,
// focal lengths that give a field of view from kMinFieldOfViewDeg to kMaxFieldOfViewDeg across the
// picture, the principal point on the picture, finite lens coefficients no larger than
// kMaxLensCoefficient, and a lens model that can be undone across the picture (from the principal
// point out to the corners each pixel sees a ray further off the axis, and projects back onto
// itself within a pixel).
std::string IntrinsicsFault(const Intrinsics& in);

}  // namespace dimcam
