#include "camera/sim/FrameGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace dimcam {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::uint64_t Mix(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Standard normal quantiles at (i + 0.5) / N: a Gaussian sample from 12 random bits.
constexpr int kGaussBits = 12;
const float* GaussTable() {
  static const std::vector<float> table = [] {
    const int n = 1 << kGaussBits;
    std::vector<float> t(n);
    for (int i = 0; i < n; ++i) {
      const double p = (i + 0.5) / n;
      double x = 0;
      for (int k = 0; k < 60; ++k) {  // Newton on the normal distribution function
        const double cdf = 0.5 * std::erfc(-x / std::sqrt(2.0));
        const double pdf = std::exp(-x * x / 2) / std::sqrt(2 * kPi);
        const double step = (cdf - p) / pdf;
        x -= step;
        if (std::abs(step) < 1e-12) break;
      }
      t[i] = static_cast<float>(x);
    }
    return t;
  }();
  return table.data();
}

struct Rgb {
  std::uint8_t r, g, b;
};

// Surface kinds: the platform, and per box its top and its two pairs of side walls.
constexpr int kPlatform = 0;
int FaceId(std::size_t box, int face) { return 1 + static_cast<int>(box) * 3 + face; }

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

}  // namespace

struct SceneRenderer::Impl {
  Intrinsics in;
  bool separable = true;
  std::vector<float> colX;  // x/z of the ray through each column (separable lens)
  std::vector<float> rowY;  // y/z of the ray through each row
  std::vector<float> rays;  // x/z, y/z per pixel when the lens has coefficients
  // Work rows.
  mutable std::mutex mutex;
  mutable std::vector<float> z;
  mutable std::vector<std::uint8_t> face;
  // Whole pictures, for the realistic path (edges and shadows need neighbours).
  mutable std::vector<float> fullZ;
  mutable std::vector<std::uint8_t> fullFace;
  mutable std::vector<float> fullMeasured;
  mutable std::vector<std::uint8_t> fullMissing;

  float RayX(int u, int v) const {
    return separable ? colX[u] : rays[2 * (static_cast<std::size_t>(v) * in.width + u)];
  }
  float RayY(int u, int v) const {
    return separable ? rowY[v] : rays[2 * (static_cast<std::size_t>(v) * in.width + u) + 1];
  }
};

SceneRenderer::SceneRenderer(const Intrinsics& intrinsics) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  if (intrinsics.width <= 0 || intrinsics.height <= 0 || !(intrinsics.fx > 0) ||
      !(intrinsics.fy > 0)) {
    throw InvalidValueError("the renderer needs an image size and focal lengths", "SceneRenderer",
                            "");
  }
  m.in = intrinsics;
  for (float c : intrinsics.coeffs) m.separable = m.separable && c == 0;
  // The rays are exactly those that deprojection gives for each pixel at depth 1.
  auto ray = [&](int u, int v, float out[3]) {
    const float pixel[2] = {static_cast<float>(u), static_cast<float>(v)};
    DeprojectPixelToPoint(out, intrinsics, pixel, 1.0f);
  };
  float p[3];
  if (m.separable) {
    m.colX.resize(intrinsics.width);
    m.rowY.resize(intrinsics.height);
    for (int u = 0; u < intrinsics.width; ++u) {
      ray(u, 0, p);
      m.colX[u] = p[0];
    }
    for (int v = 0; v < intrinsics.height; ++v) {
      ray(0, v, p);
      m.rowY[v] = p[1];
    }
  } else {
    m.rays.resize(2 * static_cast<std::size_t>(intrinsics.width) * intrinsics.height);
    for (int v = 0; v < intrinsics.height; ++v) {
      for (int u = 0; u < intrinsics.width; ++u) {
        ray(u, v, p);
        m.rays[2 * (static_cast<std::size_t>(v) * intrinsics.width + u)] = p[0];
        m.rays[2 * (static_cast<std::size_t>(v) * intrinsics.width + u) + 1] = p[1];
      }
    }
  }
  m.z.resize(intrinsics.width);
  m.face.resize(intrinsics.width);
}

SceneRenderer::~SceneRenderer() = default;
SceneRenderer::SceneRenderer(SceneRenderer&&) noexcept = default;
SceneRenderer& SceneRenderer::operator=(SceneRenderer&&) noexcept = default;

const Intrinsics& SceneRenderer::intrinsics() const { return impl_->in; }

namespace {

// The pixels that may see a box whose corners project into [umin, umax] x [vmin, vmax], with a
// margin of two pixels for rounding and lens effects (inclusive bounds; u1 < u0 when none). The
// whole image when a lens distorts, a corner lies behind the camera, or a bound is not finite.
void PixelWindow(const Intrinsics& in, double umin, double umax, double vmin, double vmax,
                 bool wholeImage, int* u0, int* u1, int* v0, int* v1) {
  bool distorted = false;
  for (float k : in.coeffs) distorted = distorted || k != 0;
  if (wholeImage || distorted || !std::isfinite(umin + umax + vmin + vmax)) {
    *u0 = 0;
    *v0 = 0;
    *u1 = in.width - 1;
    *v1 = in.height - 1;
    return;
  }
  *u0 = static_cast<int>(std::clamp(std::floor(umin) - 2, 0.0, in.width - 1.0));
  *u1 = static_cast<int>(std::clamp(std::ceil(umax) + 2, 0.0, in.width - 1.0));
  *v0 = static_cast<int>(std::clamp(std::floor(vmin) - 2, 0.0, in.height - 1.0));
  *v1 = static_cast<int>(std::clamp(std::ceil(vmax) + 2, 0.0, in.height - 1.0));
  if (umax < 0 || vmax < 0 || umin > in.width - 1 || vmin > in.height - 1) *u1 = *u0 - 1;
}

// A box prepared for ray casting: the ray through a pixel is t * (rx, ry, 1), with t the depth in
// millimetres. In the box's own frame (turned by -yaw about its footprint centre) the ray point is
// o + t * d, and the box is |x| <= hx, |y| <= hy, top <= t <= bottom.
struct PreparedBox {
  double c, s;    // cos and sin of the yaw
  double ox, oy;  // ray origin in the box frame
  double hx, hy;  // half length and half width
  double top, bottom;
  int u0, u1, v0, v1;  // pixels that may see the box (inclusive)
};

PreparedBox Prepare(const SceneBox& b, double platform, const Intrinsics& in) {
  PreparedBox p;
  const double yaw = b.yaw_deg * kPi / 180.0;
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
  // bounding rectangle), with a margin of two pixels for rounding and lens effects.
  double umin = std::numeric_limits<double>::max(), umax = -umin, vmin = umin, vmax = -umin;
  for (int corner = 0; corner < 8; ++corner) {
    const double lx = (corner & 1) ? p.hx : -p.hx;
    const double ly = (corner & 2) ? p.hy : -p.hy;
    const double z = (corner & 4) ? p.bottom : p.top;
    const float point[3] = {static_cast<float>(cx + p.c * lx - p.s * ly),
                            static_cast<float>(cy + p.s * lx + p.c * ly), static_cast<float>(z)};
    float pixel[2];
    ProjectPointToPixel(pixel, in, point);
    umin = std::min(umin, static_cast<double>(pixel[0]));
    umax = std::max(umax, static_cast<double>(pixel[0]));
    vmin = std::min(vmin, static_cast<double>(pixel[1]));
    vmax = std::max(vmax, static_cast<double>(pixel[1]));
  }
  PixelWindow(in, umin, umax, vmin, vmax, false, &p.u0, &p.u1, &p.v0, &p.v1);
  return p;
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

}  // namespace

namespace {

// The camera's mount: camera coordinates to platform coordinates (x, y on the platform from the
// scene's origin, z down toward it), and the optical centre's place over the platform.
struct Mount {
  double r[3][3];
  double o[3];
};

Mount MountOf(const Scene& scene) {
  Mount m{};
  const ScenePose pose = scene.pose.value_or(ScenePose{});
  const double a = pose.tilt_deg[0] * kPi / 180.0;  // about the camera's x axis
  const double b = pose.tilt_deg[1] * kPi / 180.0;  // about its y axis
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // R = Ry(b) * Rx(a)
  const double r[3][3] = {{cb, sb * sa, sb * ca}, {0, ca, -sa}, {-sb, cb * sa, cb * ca}};
  std::memcpy(m.r, r, sizeof r);
  m.o[0] = pose.axis_offset_mm[0];
  m.o[1] = pose.axis_offset_mm[1];
  m.o[2] = 0;
  return m;
}

// A box in platform coordinates for rays from the mount: local x and y turned by -yaw about its
// footprint centre, and the pixels whose rays may meet it.
struct MountedBox {
  double c, s;    // cos and sin of the yaw
  double ox, oy;  // the optical centre in the box's frame
  double hx, hy;
  double top, bottom;  // platform z of its top and bottom
  int u0, u1, v0, v1;
};

MountedBox Mounted(const SceneBox& b, double platform, const Mount& mount, const Intrinsics& in) {
  MountedBox p;
  const double yaw = b.yaw_deg * kPi / 180.0;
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
  double umin = std::numeric_limits<double>::max(), umax = -umin, vmin = umin, vmax = -umin;
  bool behind = false;
  for (int corner = 0; corner < 8; ++corner) {
    const double lx = (corner & 1) ? p.hx : -p.hx;
    const double ly = (corner & 2) ? p.hy : -p.hy;
    const double w[3] = {b.center_mm[0] + p.c * lx - p.s * ly - mount.o[0],
                         b.center_mm[1] + p.s * lx + p.c * ly - mount.o[1],
                         ((corner & 4) ? p.bottom : p.top) - mount.o[2]};
    float point[3];
    for (int i = 0; i < 3; ++i) {  // camera = R^T * platform
      point[i] =
          static_cast<float>(mount.r[0][i] * w[0] + mount.r[1][i] * w[1] + mount.r[2][i] * w[2]);
    }
    behind = behind || point[2] <= 0;
    float pixel[2];
    ProjectPointToPixel(pixel, in, point);
    umin = std::min(umin, static_cast<double>(pixel[0]));
    umax = std::max(umax, static_cast<double>(pixel[0]));
    vmin = std::min(vmin, static_cast<double>(pixel[1]));
    vmax = std::max(vmax, static_cast<double>(pixel[1]));
  }
  PixelWindow(in, umin, umax, vmin, vmax, behind, &p.u0, &p.u1, &p.v0, &p.v1);
  return p;
}

// Disparity is resolved to this fraction of a pixel.
constexpr double kDisparitySteps = 64;
// A step in depth larger than this between neighbours is a depth edge, where the matching window
// straddles both sides.
constexpr float kEdgeStepMm = 8;
// Chance of a pixel beside a depth edge to take a value between its side and the other.
constexpr std::uint64_t kFlyingChance = static_cast<std::uint64_t>(0.9 * 4294967296.0);
// How far a flying pixel's value wavers between frames, as a share of the step.
constexpr double kFlyingJitter = 0.08;
// The matcher also loses up to this many pixels beyond a stereo shadow, away from the edge.
constexpr int kShadowFringe = 11;

double Uniform(std::uint64_t r) { return static_cast<double>(r >> 11) / 9007199254740992.0; }

}  // namespace

void SceneRenderer::RenderRealistic(const Scene& scene, unsigned long long frameNumber,
                                    std::uint16_t* depth, std::uint8_t* color, bool bgr) const {
  const Impl& m = *impl_;
  const int w = m.in.width;
  const int h = m.in.height;
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  const double platform = scene.platform_distance_mm;
  const Mount mount = MountOf(scene);
  std::vector<MountedBox> boxes;
  boxes.reserve(scene.boxes.size());
  for (const SceneBox& b : scene.boxes) boxes.push_back(Mounted(b, platform, mount, m.in));
  const std::vector<Rgb> palette = Palette(scene.boxes.size());

  // The surface every ray meets first: its distance along the optical axis and its kind.
  std::vector<float>& z = m.fullZ;
  std::vector<std::uint8_t>& face = m.fullFace;
  z.assign(pixels, 0.0f);
  face.assign(pixels, static_cast<std::uint8_t>(kPlatform));
  for (int v = 0; v < h; ++v) {
    for (int u = 0; u < w; ++u) {
      const double rx = m.RayX(u, v);
      const double ry = m.RayY(u, v);
      double dir[3];
      for (int i = 0; i < 3; ++i) dir[i] = mount.r[i][0] * rx + mount.r[i][1] * ry + mount.r[i][2];
      double best = dir[2] > 1e-9 ? (platform - mount.o[2]) / dir[2] : 0;  // 0: the floor unseen
      int bestFace = kPlatform;
      for (std::size_t bi = 0; bi < boxes.size(); ++bi) {
        const MountedBox& b = boxes[bi];
        if (v < b.v0 || v > b.v1 || u < b.u0 || u > b.u1) continue;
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
      const std::size_t i = static_cast<std::size_t>(v) * w + u;
      z[i] = static_cast<float>(best);
      face[i] = static_cast<std::uint8_t>(bestFace);
    }
  }

  if (color != nullptr) {
    for (std::size_t i = 0; i < pixels; ++i) {
      const Rgb c = palette[face[i]];
      color[3 * i] = bgr ? c.b : c.r;
      color[3 * i + 1] = c.g;
      color[3 * i + 2] = bgr ? c.r : c.b;
    }
  }
  if (depth == nullptr) return;

  const std::uint64_t frameKey =
      Mix(Mix(scene.seed ^ 0x5ca1ab1e0ddba11ULL) ^ (frameNumber * 0x2545f4914f6cdd1dULL));
  const std::uint64_t staticKey = Mix(scene.seed ^ 0x7e57ab1edeadbeefULL);
  auto draw = [](std::uint64_t key, std::size_t i, std::uint64_t salt) {
    return Mix(key + i * 0x9e3779b97f4a7c15ULL + salt);
  };
  const float* gauss = GaussTable();
  auto gaussOf = [gauss](std::uint64_t r) { return gauss[r >> (64 - kGaussBits)]; };

  // Flying pixels: the matching window of a pixel beside a depth edge sees both sides.
  std::vector<float>& measured = m.fullMeasured;
  measured = z;
  const bool stereo = scene.stereo.has_value();
  const SceneStereo st = scene.stereo.value_or(SceneStereo{});
  if (stereo && st.flying_pixels) {
    for (int v = 0; v < h; ++v) {
      for (int u = 0; u < w; ++u) {
        const std::size_t i = static_cast<std::size_t>(v) * w + u;
        if (z[i] <= 0) continue;
        // The largest step to a neighbour one pixel away along the row or the column, else two
        // pixels away: the window mixes less of the other side the farther the edge.
        float other = z[i];
        int reach = 0;
        for (int k = 1; k <= 2 && reach == 0; ++k) {
          const int du[4] = {-k, k, 0, 0};
          const int dv[4] = {0, 0, -k, k};
          for (int n = 0; n < 4; ++n) {
            const int uu = u + du[n];
            const int vv = v + dv[n];
            if (uu < 0 || vv < 0 || uu >= w || vv >= h) continue;
            const float zj = z[static_cast<std::size_t>(vv) * w + uu];
            if (zj > 0 && std::abs(zj - z[i]) > std::abs(other - z[i])) other = zj;
          }
          if (std::abs(other - z[i]) > kEdgeStepMm) reach = k;
        }
        if (!(std::abs(other - z[i]) > kEdgeStepMm)) continue;
        // Which pixels fly, and about where, follows from the pattern (fixed per pixel); the
        // value wavers from frame to frame.
        const std::uint64_t r = draw(staticKey, i, 0xf1u);
        if ((r & 0xffffffffULL) >= kFlyingChance) continue;
        const double jitter = kFlyingJitter * (2 * Uniform(draw(frameKey, i, 0xf2u)) - 1);
        // The window lies mostly on the pixel's own side: less than half of the other side.
        const double lo = reach == 1 ? 0.12 : 0.1;
        const double hi = reach == 1 ? 0.48 : 0.3;
        const double mix = std::clamp(lo + (hi - lo) * Uniform(Mix(r)) + jitter, 0.05, 0.49);
        measured[i] = static_cast<float>(z[i] + mix * (other - z[i]));
      }
    }
  }

  // Which pixels get no depth: the second imager's shadow (and the strip of the picture it does
  // not see), holes of the scene and of dark boxes.
  std::vector<std::uint8_t>& missing = m.fullMissing;
  missing.assign(pixels, 0);
  const double fb = m.in.fx * static_cast<double>(st.baseline_mm);  // disparity = fb / depth
  if (stereo && st.shadow) {
    for (int v = 0; v < h; ++v) {
      const std::size_t row = static_cast<std::size_t>(v) * w;
      // Right to left: a pixel is hidden from the second imager when a nearer point to its right
      // lands at or left of its place in the second picture.
      double least = std::numeric_limits<double>::max();
      int fringe = 0;
      for (int u = w - 1; u >= 0; --u) {
        const std::size_t i = row + u;
        if (z[i] <= 0) continue;
        const double place = u - fb / z[i];
        const bool hidden = place < 0 || place > least + 0.5;
        least = std::min(least, place);
        if (hidden) {
          missing[i] = 1;
          fringe = -1;
        } else if (fringe < 0) {
          // The matcher's window still straddles the shadow for a few pixels beyond it.
          fringe = static_cast<int>(draw(frameKey, i, 0x5au) % (kShadowFringe + 1));
          if (fringe-- > 0) missing[i] = 1;
        } else if (fringe > 0) {
          missing[i] = 1;
          --fringe;
        }
      }
    }
  }
  const auto holeLimit = static_cast<std::uint64_t>(
      std::min(1.0, static_cast<double>(scene.hole_fraction)) * 4294967296.0);
  std::vector<std::uint64_t> boxHoleLimit;
  for (const SceneBox& b : scene.boxes) {
    boxHoleLimit.push_back(static_cast<std::uint64_t>(
        std::min(1.0, static_cast<double>(b.hole_fraction)) * 4294967296.0));
  }
  const double sigmaStatic =
      st.subpixel *
      std::sqrt(std::max(0.0, 1.0 - static_cast<double>(st.temporal_share) * st.temporal_share));
  const double sigmaTemporal = static_cast<double>(st.subpixel) * st.temporal_share;
  const float sigma1m = scene.depth_noise_mm;

  for (std::size_t i = 0; i < pixels; ++i) {
    double d = measured[i];
    const std::uint64_t r = draw(frameKey, i, 0x0u);
    const bool hole = (r & 0xffffffffULL) < holeLimit ||
                      (face[i] != kPlatform &&
                       (r >> 32) < boxHoleLimit[static_cast<std::size_t>(face[i] - 1) / 3]);
    if (d <= 0 || missing[i] || hole) {
      depth[i] = 0;
      continue;
    }
    if (stereo) {
      double disparity = fb / d;
      disparity += sigmaStatic * gaussOf(draw(staticKey, i, 0x1u)) +
                   sigmaTemporal * gaussOf(draw(frameKey, i, 0x2u));
      disparity = std::nearbyint(disparity * kDisparitySteps) / kDisparitySteps;
      d = disparity > 0 ? fb / disparity : 0;
    } else if (sigma1m > 0) {
      const double metres = d / 1000.0;
      d += gaussOf(draw(frameKey, i, 0x2u)) * sigma1m * metres * metres;
    }
    const double q = std::nearbyint(d);
    depth[i] = (q >= 1 && q <= 65535) ? static_cast<std::uint16_t>(q) : 0;
  }
}

void SceneRenderer::Render(const Scene& scene, unsigned long long frameNumber, std::uint16_t* depth,
                           std::uint8_t* color, bool bgr) const {
  const Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mutex);
  if (IsRealistic(scene)) {
    RenderRealistic(scene, frameNumber, depth, color, bgr);
    return;
  }
  const int w = m.in.width;
  const int h = m.in.height;
  const double platform = scene.platform_distance_mm;
  std::vector<PreparedBox> boxes;
  boxes.reserve(scene.boxes.size());
  for (const SceneBox& b : scene.boxes) boxes.push_back(Prepare(b, platform, m.in));
  const std::vector<Rgb> palette = Palette(scene.boxes.size());

  const bool noisy = scene.depth_noise_mm > 0;
  const bool holes = scene.hole_fraction > 0;
  const auto holeLimit = static_cast<std::uint64_t>(
      std::min(1.0, static_cast<double>(scene.hole_fraction)) * 4294967296.0);
  const float* gauss = GaussTable();
  const float sigma1m = scene.depth_noise_mm;
  const std::uint64_t frameKey =
      Mix(Mix(scene.seed ^ 0x5ca1ab1e0ddba11ULL) ^ (frameNumber * 0x2545f4914f6cdd1dULL));

  float* z = m.z.data();
  std::uint8_t* face = m.face.data();
  for (int v = 0; v < h; ++v) {
    // Everything sees the platform unless a box is nearer.
    std::fill(z, z + w, static_cast<float>(platform));
    std::fill(face, face + w, static_cast<std::uint8_t>(kPlatform));
    for (std::size_t bi = 0; bi < boxes.size(); ++bi) {
      const PreparedBox& b = boxes[bi];
      if (v < b.v0 || v > b.v1) continue;
      for (int u = b.u0; u <= b.u1; ++u) {
        const double rx = m.RayX(u, v);
        const double ry = m.RayY(u, v);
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
    if (depth != nullptr) {
      std::uint16_t* out = depth + static_cast<std::size_t>(v) * w;
      const std::uint64_t rowKey = frameKey ^ (static_cast<std::uint64_t>(v) << 32);
      for (int u = 0; u < w; ++u) {
        double d = z[u];
        if (noisy || holes) {
          const std::uint64_t r = Mix(rowKey + static_cast<std::uint64_t>(u));
          if (holes && (r & 0xffffffffULL) < holeLimit) {
            out[u] = 0;
            continue;
          }
          if (noisy) {
            const double metres = d / 1000.0;
            d += gauss[r >> (64 - kGaussBits)] * sigma1m * metres * metres;
          }
        }
        const double q = std::nearbyint(d);
        out[u] = (q >= 1 && q <= 65535) ? static_cast<std::uint16_t>(q) : 0;
      }
    }
    if (color != nullptr) {
      std::uint8_t* out = color + static_cast<std::size_t>(v) * w * 3;
      for (int u = 0; u < w; ++u) {
        const Rgb c = palette[face[u]];
        out[3 * u] = bgr ? c.b : c.r;
        out[3 * u + 1] = c.g;
        out[3 * u + 2] = bgr ? c.r : c.b;
      }
    }
  }
}

std::vector<Frame> FrameGenerator::Generate(const Scene& scene,
                                            const std::vector<StreamProfile>& profiles,
                                            unsigned long long number, double timestampMs) {
  std::vector<Frame> frames;
  // Render depth and colour of one size together (one ray cast for both).
  std::map<std::pair<int, int>, std::vector<const StreamProfile*>> bySize;
  for (const StreamProfile& p : profiles) {
    if (p.is_video()) bySize[{p.width(), p.height()}].push_back(&p);
  }
  for (const auto& [size, group] : bySize) {
    const Intrinsics in =
        PinholeIntrinsics(size.first, size.second, scene.fov_deg[0], scene.fov_deg[1]);
    auto it = renderers_.find(size);
    if (it == renderers_.end() || it->second.intrinsics() != in) {
      renderers_.erase(size);
      it = renderers_.emplace(size, SceneRenderer(in)).first;
    }
    const std::size_t pixels = static_cast<std::size_t>(size.first) * size.second;
    const FrameInfo info{number, timestampMs};
    // A distorted colour lens: the picture is rendered through it and its stream reports it.
    Intrinsics colorIn = in;
    if (scene.color_distortion) {
      colorIn.model = DistortionModel::BrownConrady;
      std::copy(scene.color_distortion->begin(), scene.color_distortion->end(), colorIn.coeffs);
    }
    auto profileOf = [&](const StreamProfile* p) {
      return StreamProfile(p->stream_type(), p->stream_index(), p->format(), p->fps(),
                           p->stream_type() == StreamType::Depth ? in : colorIn, p->is_default(),
                           p->unique_id());
    };
    // Render straight into the frames' own buffers: one depth frame and one colour picture in
    // the order of the first colour stream; other colour formats are derived from it.
    const StreamProfile* depthProfile = nullptr;
    const StreamProfile* colorProfile = nullptr;
    bool wantPicture = false;
    for (const StreamProfile* p : group) {
      if (p->stream_type() == StreamType::Depth) {
        if (depthProfile == nullptr) depthProfile = p;
      } else {
        wantPicture = true;
        if (colorProfile == nullptr &&
            (p->format() == Format::RGB8 || p->format() == Format::BGR8)) {
          colorProfile = p;
        }
      }
    }
    std::shared_ptr<std::uint16_t> depth;
    std::shared_ptr<std::uint8_t> picture;
    if (depthProfile != nullptr) {
      depth.reset(new std::uint16_t[pixels], std::default_delete<std::uint16_t[]>());
    }
    if (wantPicture) {
      picture.reset(new std::uint8_t[pixels * 3], std::default_delete<std::uint8_t[]>());
    }
    const bool bgr = colorProfile != nullptr && colorProfile->format() == Format::BGR8;
    if (colorIn == in) {
      it->second.Render(scene, number, depth.get(), picture.get(), bgr);
    } else {
      if (depth) it->second.Render(scene, number, depth.get(), nullptr, bgr);
      if (picture) {
        auto lens = colorRenderers_.find(size);
        if (lens == colorRenderers_.end() || lens->second.intrinsics() != colorIn) {
          colorRenderers_.erase(size);
          lens = colorRenderers_.emplace(size, SceneRenderer(colorIn)).first;
        }
        lens->second.Render(scene, number, nullptr, picture.get(), bgr);
      }
    }
    if (depthProfile != nullptr) {
      frames.push_back(
          WrapFrame(profileOf(depthProfile), depth.get(), size.first * 2, depth, info, 0.001f));
    }
    if (colorProfile != nullptr) {
      frames.push_back(
          WrapFrame(profileOf(colorProfile), picture.get(), size.first * 3, picture, info));
    }
    for (const StreamProfile* p : group) {
      if (p == depthProfile || p == colorProfile || p->stream_type() == StreamType::Depth) continue;
      const std::uint8_t* src = picture.get();
      const int r = bgr ? 2 : 0;
      const int b = bgr ? 0 : 2;
      if (p->format() == Format::RGB8 || p->format() == Format::BGR8) {
        std::vector<std::uint8_t> bytes(src, src + pixels * 3);
        if (p->format() != (bgr ? Format::BGR8 : Format::RGB8)) {
          for (std::size_t i = 0; i < pixels; ++i) std::swap(bytes[3 * i], bytes[3 * i + 2]);
        }
        frames.push_back(MakeVideoFrame(profileOf(p), std::move(bytes), info));
      } else if (p->format() == Format::Y8) {
        std::vector<std::uint8_t> gray(pixels);
        for (std::size_t i = 0; i < pixels; ++i) {
          gray[i] = static_cast<std::uint8_t>(
              (77 * src[3 * i + r] + 150 * src[3 * i + 1] + 29 * src[3 * i + b]) >> 8);
        }
        frames.push_back(MakeVideoFrame(profileOf(p), std::move(gray), info));
      }
    }
  }
  // Depth first, then colour, then infrared, as a camera's frame sets come.
  std::stable_sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) {
    return a.get_profile().stream_type() < b.get_profile().stream_type();
  });
  return frames;
}

FrameSet RenderFrameSet(const Scene& scene, int width, int height, unsigned long long frameNumber) {
  const Intrinsics in = PinholeIntrinsics(width, height, scene.fov_deg[0], scene.fov_deg[1]);
  std::vector<StreamProfile> profiles;
  for (StreamType t : scene.streams) {
    const Format f = t == StreamType::Depth   ? Format::Z16
                     : t == StreamType::Color ? Format::RGB8
                                              : Format::Y8;
    profiles.emplace_back(t, t == StreamType::Infrared ? 1 : 0, f, 30, in, true);
  }
  return FrameSet(FrameGenerator().Generate(scene, profiles, frameNumber, 0.0));
}

}  // namespace dimcam
