/*
 * Gives each box's top a shape (bulge, tilt and the direction it tilts toward), taken from the
 * box's own members or else from the scene's defaults, which are clamped to suit the box.
 * TopShapeOf comes first; TopLiftOf then turns that shape into the coefficients of the height
 * function and its bounds.
 */
#include "camera/sim/BoxTop.h"

#include <algorithm>
#include <cmath>

namespace dimcam {

namespace {

// The tilted plane's fall from the centre to the lowest corner, per unit of tan(tilt).
double CornerReach(const SceneBox& box, double towardDeg) {
  // Angle of the downhill direction in the box's own frame. The half length and half width are
  // projected onto it; for example, yaw 0, toward 0 and size 400×300 give a reach of 200.
  const double a = Radians(towardDeg - box.yaw_deg);
  return std::abs(std::cos(a)) * box.size_mm[0] / 2 + std::abs(std::sin(a)) * box.size_mm[1] / 2;
}

}  // namespace

TopShape TopShapeOf(const Scene& scene, std::size_t index) {
  const SceneBox& box = scene.boxes[index];
  TopShape top;
  // With no direction of its own, boxes 0, 1, 2 and 3 go down toward 45, 135, 225 and 315 degrees,
  // and box 4 starts again at 45.
  top.toward_deg = box.top_tilt_toward_deg.value_or(45.0f + 90.0f * static_cast<float>(index % 4));
  if (box.top_bulge_mm) {
    top.bulge_mm = *box.top_bulge_mm;
  } else {
    // A default bulge is limited to a quarter of the shorter side; a 400×300 box allows at most
    // ±75 mm.
    const double most = std::min(box.size_mm[0], box.size_mm[1]) / 4.0;
    top.bulge_mm = std::clamp(static_cast<double>(scene.box_tops.bulge_mm), -most, most);
  }
  if (box.top_tilt_deg) {
    top.tilt_deg = *box.top_tilt_deg;
  } else {
    const double reach = CornerReach(box, top.toward_deg);
    // The tilt whose fall at the lowest corner equals half the box height, in degrees. A height of
    // 100 with a reach of 200 gives atan(0.25), about 14.04°.
    const double steepest = std::atan(box.size_mm[2] / 2.0 / reach) * 180 / 3.14159265358979323846;
    top.tilt_deg = std::min(static_cast<double>(scene.box_tops.tilt_deg), steepest);
  }
  return top;
}

TopLift TopLiftOf(const SceneBox& box, const TopShape& top) {
  TopLift lift;
  lift.bulge = top.bulge_mm;
  lift.hx = box.size_mm[0] / 2.0;
  lift.hy = box.size_mm[1] / 2.0;
  // The direction it goes down, in the box's frame.
  const double a = Radians(top.toward_deg - box.yaw_deg);
  const double slope = std::tan(Radians(top.tilt_deg));
  lift.sx = slope * std::cos(a);
  lift.sy = slope * std::sin(a);
  // The plane's drop at the farthest corner; adding it to the dome's range gives bounds that cover
  // every point of the top.
  const double fall = std::abs(lift.sx) * lift.hx + std::abs(lift.sy) * lift.hy;
  lift.highest = std::max(lift.bulge, 0.0) + fall;
  lift.lowest = std::min(lift.bulge, 0.0) - fall;
  return lift;
}

}  // namespace dimcam
