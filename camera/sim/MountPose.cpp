#include "camera/sim/MountPose.h"

#include <cmath>
#include <cstring>

namespace dimcam {

Mount MountOf(const Scene& scene) {
  Mount m{};
  const ScenePose pose = scene.pose.value_or(ScenePose{});
  const double a = Radians(pose.tilt_deg[0]);  // about the camera's x axis
  const double b = Radians(pose.tilt_deg[1]);  // about its y axis
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // R = Ry(b) * Rx(a)
  const double r[3][3] = {{cb, sb * sa, sb * ca}, {0, ca, -sa}, {-sb, cb * sa, cb * ca}};
  std::memcpy(m.r, r, sizeof r);
  m.o[0] = pose.axis_offset_mm[0];
  m.o[1] = pose.axis_offset_mm[1];
  m.o[2] = 0;
  return m;
}

}  // namespace dimcam
