#pragma once

// The lenses the simulated camera renders through. Depth is seen through an ideal pinhole; the
// colour lens may distort (Brown-Conrady, the scene's "color_distortion"), and its stream then
// reports the coefficients so that aligning colour to depth undoes them.

#include <cstddef>
#include <vector>

#include "camera/Types.h"
#include "camera/sim/Scene.h"

namespace dimcam {

// True when the intrinsics carry lens coefficients: pixels then no longer lie on a regular grid of
// rays, and a box's picture no longer lies inside the rectangle of its projected corners.
bool HasDistortion(const Intrinsics& in);

// The colour stream's intrinsics: those of the depth stream, through the scene's colour lens.
Intrinsics ColorLensIntrinsics(const Scene& scene, const Intrinsics& depth);

// The ray through each pixel, exactly as deprojection at depth 1 gives it: (X, Y, 1). A pinhole's
// rays are separable (x/z by column, y/z by row); a distorting lens needs one ray per pixel.
class PixelRays {
 public:
  explicit PixelRays(const Intrinsics& in);

  float X(int u, int v) const {
    return separable_ ? colX_[u] : rays_[2 * (static_cast<std::size_t>(v) * width_ + u)];
  }
  float Y(int u, int v) const {
    return separable_ ? rowY_[v] : rays_[2 * (static_cast<std::size_t>(v) * width_ + u) + 1];
  }

 private:
  int width_ = 0;
  bool separable_ = true;
  std::vector<float> colX_;  // x/z of the ray through each column (separable lens)
  std::vector<float> rowY_;  // y/z of the ray through each row
  std::vector<float> rays_;  // x/z, y/z per pixel when the lens has coefficients
};

}  // namespace dimcam
