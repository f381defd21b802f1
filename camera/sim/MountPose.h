#pragma once

// The camera's mount (the scene's "pose"): tilted about the camera's x axis, then its y axis, and
// standing over a point of the platform away from the scene's origin. Platform coordinates: x and y
// on the platform from the scene's origin (the camera's x and y before the tilt), z down toward it.

#include "camera/sim/Scene.h"

namespace dimcam {

// Camera coordinates to platform coordinates, p = R * c + o, with o the optical centre.
struct Mount {
  double r[3][3];
  double o[3];
};

// The scene's mount; without a pose, the camera straight above the origin.
Mount MountOf(const Scene& scene);

// The direction in platform coordinates of the ray (rx, ry, 1) of camera coordinates: R * ray.
inline void RayOnPlatform(const Mount& mount, double rx, double ry, double dir[3]) {
  for (int i = 0; i < 3; ++i) dir[i] = mount.r[i][0] * rx + mount.r[i][1] * ry + mount.r[i][2];
}

// A point of the platform in camera coordinates: R^T * (p - o).
inline void PlatformToCamera(const Mount& mount, const double p[3], float point[3]) {
  const double w[3] = {p[0] - mount.o[0], p[1] - mount.o[1], p[2] - mount.o[2]};
  for (int i = 0; i < 3; ++i) {
    point[i] =
        static_cast<float>(mount.r[0][i] * w[0] + mount.r[1][i] * w[1] + mount.r[2][i] * w[2]);
  }
}

}  // namespace dimcam
