#pragma once

// What the simulated camera's rays meet first: the platform or a box's top or side walls, and the
// colour of each surface. The ray through a pixel is t * (X, Y, 1) in camera coordinates (see
// PixelRays), t being the distance along the optical axis in millimetres.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "camera/Types.h"
#include "camera/sim/BoxTop.h"
#include "camera/sim/ColorLens.h"
#include "camera/sim/MountPose.h"
#include "camera/sim/Scene.h"

namespace dimcam {

// Surface kinds: the platform, and per box its top and its two pairs of side walls.
constexpr int kPlatform = 0;
inline int FaceId(std::size_t box, int face) { return 1 + static_cast<int>(box) * 3 + face; }
// The box a surface other than the platform belongs to.
inline std::size_t BoxOfFace(int faceId) { return static_cast<std::size_t>(faceId - 1) / 3; }

struct Rgb {
  std::uint8_t r, g, b;
};

// The colour of every surface kind, by face id: a grey platform and cardboard boxes.
std::vector<Rgb> Palette(std::size_t boxes);
// The colours of `count` pixels showing the surfaces `face`: three bytes each, RGB or BGR.
void PaintSurfaces(const std::vector<Rgb>& palette, const std::uint8_t* face, std::size_t count,
                   bool bgr, std::uint8_t* out);

// A box seen by a camera straight above the platform's origin (the ideal camera). In the box's own
// frame (turned by -yaw about its footprint centre) the ray point is o + t * d, and the box is
// |x| <= hx, |y| <= hy, top <= t <= bottom.
struct LevelBox {
  double c, s;    // cos and sin of the yaw
  double ox, oy;  // ray origin in the box frame
  double hx, hy;  // half length and half width
  double top, bottom;
  int u0, u1, v0, v1;  // pixels that may see the box (inclusive)
};

std::vector<LevelBox> LevelBoxes(const Scene& scene, const Intrinsics& in);
// The first surface on each ray of row v (`width` pixels): its distance along the axis and kind.
void CastRow(const std::vector<LevelBox>& boxes, const PixelRays& rays, double platform, int v,
             int width, float* z, std::uint8_t* face);

// A box in platform coordinates for rays from a mounted camera: local x and y turned by -yaw about
// its footprint centre, and the pixels whose rays may meet it.
struct MountedBox {
  double c, s;    // cos and sin of the yaw
  double ox, oy;  // the optical centre in the box's frame
  double hx, hy;
  double top, bottom;  // platform z of its top (nominal, where it is not flat) and bottom
  int u0, u1, v0, v1;
  bool shaped;  // a top that is not flat: `lift` raises it above `top`
  TopLift lift;
};

std::vector<MountedBox> MountedBoxes(const Scene& scene, const Mount& mount, const Intrinsics& in);
// The first surface on every ray of the picture (row-major, width * height values): its distance
// along the optical axis (0 where the ray meets nothing) and its kind.
void CastMounted(const std::vector<MountedBox>& boxes, const Mount& mount, const PixelRays& rays,
                 double platform, int width, int height, float* z, std::uint8_t* face);

}  // namespace dimcam
