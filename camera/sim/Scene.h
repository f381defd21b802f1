#pragma once

// A scene of the simulated camera as a plain value: boxes on a platform seen from above, and how
// the camera behaves (noise, holes, streams, stalling). SceneFile.h reads one from JSON.

#include <cstdint>
#include <optional>
#include <vector>

#include "camera/Types.h"

namespace dimcam {

// A box standing on (or lifted above) the platform. Millimetres and degrees; x toward higher image
// columns, y toward higher rows, both measured on the platform from the point under the optical
// axis.
struct SceneBox {
  float size_mm[3] = {0, 0, 0};  // length (along x before turning), width, height
  float center_mm[2] = {0, 0};   // centre of the footprint
  float yaw_deg = 0;             // turn about the vertical, from +x toward +y
  float elevation_mm = 0;        // bottom above the platform
};

// Field names are those of the scene document (member for member).
struct Scene {
  float platform_distance_mm = 1000;
  float fov_deg[2] = {65, 40};
  std::vector<SceneBox> boxes;
  float depth_noise_mm = 0;  // standard deviation at 1 m, growing with distance squared
  float hole_fraction = 0;   // share of pixels without depth
  std::uint64_t seed = 1;
  std::vector<StreamType> streams = {StreamType::Depth, StreamType::Color};
  std::optional<std::uint64_t> stall_after_frames;
};

}  // namespace dimcam
