/*
 * Decides whether intrinsics distort and derives the colour stream's intrinsics from the depth
 * stream's plus the scene's lens coefficients. It also tabulates the ray through each pixel once,
 * by deprojecting at depth 1, so that renders only look the rays up.
 */
#include "camera/sim/ColorLens.h"

#include <algorithm>

namespace dimcam {

bool HasDistortion(const Intrinsics& in) {
  bool distorted = false;
  // Any single nonzero coefficient counts as distortion.
  for (float k : in.coeffs) distorted = distorted || k != 0;
  return distorted;
}

Intrinsics ColorLensIntrinsics(const Scene& scene, const Intrinsics& depth) {
  Intrinsics color = depth;
  // Without a scene colour lens the result equals the depth intrinsics, and FrameGenerator
  // compares the two to decide whether one render can serve both streams.
  if (scene.color_distortion) {
    color.model = DistortionModel::BrownConrady;
    std::copy(scene.color_distortion->begin(), scene.color_distortion->end(), color.coeffs);
  }
  return color;
}

PixelRays::PixelRays(const Intrinsics& in) : width_(in.width), separable_(!HasDistortion(in)) {
  auto ray = [&](int u, int v, float out[3]) {
    const float pixel[2] = {static_cast<float>(u), static_cast<float>(v)};
    DeprojectPixelToPoint(out, in, pixel, 1.0f);
  };
  float p[3];
  // A pinhole ray's x depends only on the column and its y only on the row, so sampling row 0 and
  // column 0 is enough.
  if (separable_) {
    colX_.resize(in.width);
    rowY_.resize(in.height);
    for (int u = 0; u < in.width; ++u) {
      ray(u, 0, p);
      colX_[u] = p[0];
    }
    for (int v = 0; v < in.height; ++v) {
      ray(0, v, p);
      rowY_[v] = p[1];
    }
  } else {
    // Two interleaved floats per pixel, in the same order X and Y read them; the size_t casts keep
    // large images from overflowing int.
    rays_.resize(2 * static_cast<std::size_t>(in.width) * in.height);
    for (int v = 0; v < in.height; ++v) {
      for (int u = 0; u < in.width; ++u) {
        ray(u, v, p);
        rays_[2 * (static_cast<std::size_t>(v) * in.width + u)] = p[0];
        rays_[2 * (static_cast<std::size_t>(v) * in.width + u) + 1] = p[1];
      }
    }
  }
}

}  // namespace dimcam
