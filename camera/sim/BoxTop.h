#pragma once

// A box's top that is not flat: cardboard domed up toward its middle, a top tilted by the box
// beneath it. Heights here are above the box's nominal top (its bottom plus its height), in
// millimetres, at points of the box's own frame: x along its length, y along its width, both from
// the centre of its footprint.

#include <cstddef>

#include "camera/sim/Scene.h"

namespace dimcam {

// The shape of one box's top as rendered.
struct TopShape {
  double bulge_mm = 0;    // the middle above the edges (negative: a sag)
  double tilt_deg = 0;    // the top turned about its centre
  double toward_deg = 0;  // where it goes down: from +x toward +y of the platform, like yaw_deg
  bool Flat() const { return bulge_mm == 0 && tilt_deg == 0; }
};

// Box `index`'s own members, else the scene's `box_tops`; a top the scene's defaults would make
// too steep for a small or thin box keeps a quarter of its shorter side as bulge and at least half
// its height at the lowest corner. It goes down toward 45 + 90 * index degrees unless the box says
// otherwise.
TopShape TopShapeOf(const Scene& scene, std::size_t index);

// The top's height over the box frame: a dome bulge (1 - (x/hx)^2)(1 - (y/hy)^2), zero along the
// edges, plus the tilted plane -(sx x + sy y).
struct TopLift {
  double bulge = 0;
  double hx = 1, hy = 1;  // half length and half width
  double sx = 0, sy = 0;  // how much the top goes down per millimetre along x and y
  double highest = 0;     // bounds of the height over the whole top
  double lowest = 0;

  double At(double x, double y) const {
    const double u = x / hx;
    const double v = y / hy;
    return bulge * (1 - u * u) * (1 - v * v) - (sx * x + sy * y);
  }
  // Its slope along x and along y.
  double SlopeX(double x, double y) const {
    const double v = y / hy;
    return -2 * bulge * x / (hx * hx) * (1 - v * v) - sx;
  }
  double SlopeY(double x, double y) const {
    const double u = x / hx;
    return -2 * bulge * y / (hy * hy) * (1 - u * u) - sy;
  }
};

TopLift TopLiftOf(const SceneBox& box, const TopShape& top);

}  // namespace dimcam
