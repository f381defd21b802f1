#include "camera/sim/SceneGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace dimcam {

namespace {

// The rectangle around the pixels at which points are seen.
struct PixelBounds {
  double umin = std::numeric_limits<double>::max();
  double umax = -std::numeric_limits<double>::max();
  double vmin = std::numeric_limits<double>::max();
  double vmax = -std::numeric_limits<double>::max();

  void Add(const Intrinsics& in, const float point[3]) {
    float pixel[2];
    ProjectPointToPixel(pixel, in, point);
    umin = std::min(umin, static_cast<double>(pixel[0]));
    umax = std::max(umax, static_cast<double>(pixel[0]));
    vmin = std::min(vmin, static_cast<double>(pixel[1]));
    vmax = std::max(vmax, static_cast<double>(pixel[1]));
  }
};

// The pixels that may see a box whose corners project into `b`, with a margin of two pixels for
// rounding and lens effects (inclusive bounds; u1 < u0 when none). The whole image when a lens
// distorts, a corner lies behind the camera, or a bound is not finite.
void PixelWindow(const Intrinsics& in, const PixelBounds& b, bool wholeImage, int* u0, int* u1,
                 int* v0, int* v1) {
  if (wholeImage || HasDistortion(in) || !std::isfinite(b.umin + b.umax + b.vmin + b.vmax)) {
    *u0 = 0;
    *v0 = 0;
    *u1 = in.width - 1;
    *v1 = in.height - 1;
    return;
  }
  *u0 = static_cast<int>(std::clamp(std::floor(b.umin) - 2, 0.0, in.width - 1.0));
  *u1 = static_cast<int>(std::clamp(std::ceil(b.umax) + 2, 0.0, in.width - 1.0));
  *v0 = static_cast<int>(std::clamp(std::floor(b.vmin) - 2, 0.0, in.height - 1.0));
  *v1 = static_cast<int>(std::clamp(std::ceil(b.vmax) + 2, 0.0, in.height - 1.0));
  if (b.umax < 0 || b.vmax < 0 || b.umin > in.width - 1 || b.vmin > in.height - 1) *u1 = *u0 - 1;
}

// Narrows [tn, tf] to where o + t * d lies within [-h, h]; `face` records which slab set tn.
inline void Slab(double o, double d, double h, double& tn, double& tf, int& face, int slabFace) {
  if (std::abs(d) < 1e-12) {
    if (std::abs(o) > h) tf = -1;  // parallel and outside: no hit
    return;
  }
  double t1 = (-h - o) / d;
  double t2 = (h - o) / d;
  if (t1 > t2) std::swap(t1, t2);
  if (t1 > tn) {
    tn = t1;
    face = slabFace;
  }
  if (t2 < tf) tf = t2;
}

LevelBox Level(const SceneBox& b, double platform, const Intrinsics& in) {
  LevelBox p;
  const double yaw = Radians(b.yaw_deg);
  p.c = std::cos(yaw);
  p.s = std::sin(yaw);
  const double cx = b.center_mm[0];
  const double cy = b.center_mm[1];
  p.ox = -(p.c * cx + p.s * cy);
  p.oy = -(-p.s * cx + p.c * cy);
  p.hx = b.size_mm[0] / 2.0;
  p.hy = b.size_mm[1] / 2.0;
  p.bottom = platform - b.elevation_mm;
  p.top = p.bottom - b.size_mm[2];
  // Pixel bounds: project the eight corners (the box is convex, so its picture lies inside their
  // bounding rectangle).
  PixelBounds bounds;
  for (int corner = 0; corner < 8; ++corner) {
    const double lx = (corner & 1) ? p.hx : -p.hx;
    const double ly = (corner & 2) ? p.hy : -p.hy;
    const double z = (corner & 4) ? p.bottom : p.top;
    const float point[3] = {static_cast<float>(cx + p.c * lx - p.s * ly),
                            static_cast<float>(cy + p.s * lx + p.c * ly), static_cast<float>(z)};
    bounds.Add(in, point);
  }
  PixelWindow(in, bounds, false, &p.u0, &p.u1, &p.v0, &p.v1);
  return p;
}

MountedBox Mounted(const SceneBox& b, const TopShape& shape, double platform, const Mount& mount,
                   const Intrinsics& in) {
  MountedBox p;
  const double yaw = Radians(b.yaw_deg);
  p.c = std::cos(yaw);
  p.s = std::sin(yaw);
  const double dx = mount.o[0] - b.center_mm[0];
  const double dy = mount.o[1] - b.center_mm[1];
  p.ox = p.c * dx + p.s * dy;
  p.oy = -p.s * dx + p.c * dy;
  p.hx = b.size_mm[0] / 2.0;
  p.hy = b.size_mm[1] / 2.0;
  p.bottom = platform - b.elevation_mm;
  p.top = p.bottom - b.size_mm[2];
  p.shaped = !shape.Flat();
  p.lift = TopLiftOf(b, shape);
  // The box reaches up to its top's highest point.
  const double highest = p.shaped ? p.top - p.lift.highest : p.top;
  PixelBounds bounds;
  bool behind = false;
  for (int corner = 0; corner < 8; ++corner) {
    const double lx = (corner & 1) ? p.hx : -p.hx;
    const double ly = (corner & 2) ? p.hy : -p.hy;
    const double onPlatform[3] = {b.center_mm[0] + p.c * lx - p.s * ly,
                                  b.center_mm[1] + p.s * lx + p.c * ly,
                                  (corner & 4) ? p.bottom : highest};
    float point[3];
    PlatformToCamera(mount, onPlatform, point);
    behind = behind || point[2] <= 0;
    bounds.Add(in, point);
  }
  PixelWindow(in, bounds, behind, &p.u0, &p.u1, &p.v0, &p.v1);
  return p;
}

// Where the ray o + t * dir (platform coordinates) first meets a box whose top is not flat, and the
// face (-1: it misses). The solid lies below the top's surface top - lift(x, y): the ray enters it
// through a wall, or comes down onto the top between the walls.
double HitShaped(const MountedBox& b, const Mount& mount, const double dir[3], int& face) {
  const double highest = b.top - b.lift.highest;
  const double dx = b.c * dir[0] + b.s * dir[1];  // the ray's direction in the box's frame
  const double dy = -b.s * dir[0] + b.c * dir[1];
  double tn = 0;
  double tf = std::numeric_limits<double>::max();
  int f = -1;
  Slab(-(highest + b.bottom) / 2 + mount.o[2], dir[2], (b.bottom - highest) / 2, tn, tf, f, 0);
  Slab(b.ox, dx, b.hx, tn, tf, f, 1);
  Slab(b.oy, dy, b.hy, tn, tf, f, 2);
  face = -1;
  if (f < 0 || tn > tf) return 0;
  // Below the top's surface when positive.
  auto below = [&](double t) {
    return mount.o[2] + t * dir[2] - b.top + b.lift.At(b.ox + t * dx, b.oy + t * dy);
  };
  double lo = tn;
  double glo = below(lo);
  if (glo >= 0) {
    face = f;  // through a wall (or onto the top's highest point)
    return tn;
  }
  double hi = tf;
  if (below(hi) < 0) return 0;  // passes over the top
  // Newton's steps kept inside the bracket, else halving it.
  double t = lo;
  for (int k = 0; k < 60 && hi - lo > 1e-7; ++k) {
    const double x = b.ox + t * dx;
    const double y = b.oy + t * dy;
    const double g = mount.o[2] + t * dir[2] - b.top + b.lift.At(x, y);
    const double slope = dir[2] + b.lift.SlopeX(x, y) * dx + b.lift.SlopeY(x, y) * dy;
    if (g < 0) {
      lo = t;
    } else {
      hi = t;
    }
    if (std::abs(g) < 1e-7) break;
    double next = slope > 0 ? t - g / slope : lo - 1;
    if (!(next > lo && next < hi)) next = (lo + hi) / 2;
    t = next;
  }
  face = 0;
  return t;
}

}  // namespace

std::vector<Rgb> Palette(std::size_t boxes) {
  std::vector<Rgb> p;
  p.push_back({118, 122, 128});  // grey platform
  for (std::size_t i = 0; i < boxes; ++i) {
    // Cardboard, a little different for each box; walls darker than the lit top.
    const int tint = static_cast<int>((i * 23) % 48) - 24;
    auto c = [&](int r, int g, int b) {
      auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
      return Rgb{clamp(r + tint), clamp(g + tint / 2), clamp(b - tint / 2)};
    };
    p.push_back(c(200, 160, 112));
    p.push_back(c(160, 126, 88));
    p.push_back(c(140, 108, 74));
  }
  return p;
}

void PaintSurfaces(const std::vector<Rgb>& palette, const std::uint8_t* face, std::size_t count,
                   bool bgr, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const Rgb c = palette[face[i]];
    out[3 * i] = bgr ? c.b : c.r;
    out[3 * i + 1] = c.g;
    out[3 * i + 2] = bgr ? c.r : c.b;
  }
}

std::vector<LevelBox> LevelBoxes(const Scene& scene, const Intrinsics& in) {
  std::vector<LevelBox> boxes;
  boxes.reserve(scene.boxes.size());
  for (const SceneBox& b : scene.boxes) boxes.push_back(Level(b, scene.platform_distance_mm, in));
  return boxes;
}

void CastRow(const std::vector<LevelBox>& boxes, const PixelRays& rays, double platform, int v,
             int width, float* z, std::uint8_t* face) {
  // Everything sees the platform unless a box is nearer.
  std::fill(z, z + width, static_cast<float>(platform));
  std::fill(face, face + width, static_cast<std::uint8_t>(kPlatform));
  for (std::size_t bi = 0; bi < boxes.size(); ++bi) {
    const LevelBox& b = boxes[bi];
    if (v < b.v0 || v > b.v1) continue;
    for (int u = b.u0; u <= b.u1; ++u) {
      const double rx = rays.X(u, v);
      const double ry = rays.Y(u, v);
      double tn = b.top;
      double tf = b.bottom;
      int f = 0;  // top
      Slab(b.ox, b.c * rx + b.s * ry, b.hx, tn, tf, f, 1);
      Slab(b.oy, -b.s * rx + b.c * ry, b.hy, tn, tf, f, 2);
      if (tn <= tf && tn > 0 && tn < z[u]) {
        z[u] = static_cast<float>(tn);
        face[u] = static_cast<std::uint8_t>(FaceId(bi, f));
      }
    }
  }
}

std::vector<MountedBox> MountedBoxes(const Scene& scene, const Mount& mount, const Intrinsics& in) {
  std::vector<MountedBox> boxes;
  boxes.reserve(scene.boxes.size());
  for (std::size_t i = 0; i < scene.boxes.size(); ++i) {
    boxes.push_back(
        Mounted(scene.boxes[i], TopShapeOf(scene, i), scene.platform_distance_mm, mount, in));
  }
  return boxes;
}

void CastMounted(const std::vector<MountedBox>& boxes, const Mount& mount, const PixelRays& rays,
                 double platform, int width, int height, float* z, std::uint8_t* face) {
  for (int v = 0; v < height; ++v) {
    for (int u = 0; u < width; ++u) {
      double dir[3];
      RayOnPlatform(mount, rays.X(u, v), rays.Y(u, v), dir);
      double best = dir[2] > 1e-9 ? (platform - mount.o[2]) / dir[2] : 0;  // 0: the floor unseen
      int bestFace = kPlatform;
      for (std::size_t bi = 0; bi < boxes.size(); ++bi) {
        const MountedBox& b = boxes[bi];
        if (v < b.v0 || v > b.v1 || u < b.u0 || u > b.u1) continue;
        if (b.shaped) {
          int f = -1;
          const double t = HitShaped(b, mount, dir, f);
          if (f >= 0 && t > 0 && (best <= 0 || t < best)) {
            best = t;
            bestFace = FaceId(bi, f);
          }
          continue;
        }
        double tn = 0;
        double tf = std::numeric_limits<double>::max();
        int f = -1;
        Slab(-(b.top + b.bottom) / 2 + mount.o[2], dir[2], (b.bottom - b.top) / 2, tn, tf, f, 0);
        Slab(b.ox, b.c * dir[0] + b.s * dir[1], b.hx, tn, tf, f, 1);
        Slab(b.oy, -b.s * dir[0] + b.c * dir[1], b.hy, tn, tf, f, 2);
        if (f >= 0 && tn <= tf && tn > 0 && (best <= 0 || tn < best)) {
          best = tn;
          bestFace = FaceId(bi, f);
        }
      }
      const std::size_t i = static_cast<std::size_t>(v) * width + u;
      z[i] = static_cast<float>(best);
      face[i] = static_cast<std::uint8_t>(bestFace);
    }
  }
}

}  // namespace dimcam
