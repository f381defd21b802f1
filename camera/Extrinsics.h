#pragma once

// Where one stream's camera sits relative to another's: a rotation and a translation, laid out as
// librealsense2 gives them, so values copied from the library need no reordering.

namespace dimcam {

struct Extrinsics {
  // 3x3 rotation, column-major: to[i] = rotation[i] * x + rotation[3 + i] * y + rotation[6 + i] *
  // z.
  float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float translation[3] = {0, 0, 0};  // metres
};

// The point `from` (metres, in the first stream's camera coordinates) in the second stream's.
inline void TransformPointToPoint(float to[3], const Extrinsics& e, const float from[3]) {
  for (int i = 0; i < 3; ++i) {
    to[i] = e.rotation[i] * from[0] + e.rotation[3 + i] * from[1] + e.rotation[6 + i] * from[2] +
            e.translation[i];
  }
}

inline bool IsIdentity(const Extrinsics& e) {
  const Extrinsics identity;
  for (int i = 0; i < 9; ++i) {
    if (e.rotation[i] != identity.rotation[i]) return false;
  }
  return e.translation[0] == 0 && e.translation[1] == 0 && e.translation[2] == 0;
}

}  // namespace dimcam
