#include "camera/sim/StereoArtefacts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "camera/sim/PixelDraws.h"
#include "camera/sim/SceneGeometry.h"

namespace dimcam {

namespace {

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

// Flying pixels: the matching window of a pixel beside a depth edge sees both sides.
void FlyingPixels(const std::vector<float>& z, int w, int h, std::uint64_t patternKey,
                  std::uint64_t frameKey, std::vector<float>& measured) {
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
      const std::uint64_t r = PixelDraw(patternKey, i, 0xf1u);
      if ((r & 0xffffffffULL) >= kFlyingChance) continue;
      const double jitter = kFlyingJitter * (2 * UniformOf(PixelDraw(frameKey, i, 0xf2u)) - 1);
      // The window lies mostly on the pixel's own side: less than half of the other side.
      const double lo = reach == 1 ? 0.12 : 0.1;
      const double hi = reach == 1 ? 0.48 : 0.3;
      const double mix = std::clamp(lo + (hi - lo) * UniformOf(MixBits(r)) + jitter, 0.05, 0.49);
      measured[i] = static_cast<float>(z[i] + mix * (other - z[i]));
    }
  }
}

// The second imager's shadow, and the strip of the picture it does not see: `fb` is the focal
// length times the baseline (disparity = fb / depth).
void StereoShadow(const std::vector<float>& z, int w, int h, double fb, std::uint64_t frameKey,
                  std::vector<std::uint8_t>& missing) {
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
        fringe = static_cast<int>(PixelDraw(frameKey, i, 0x5au) % (kShadowFringe + 1));
        if (fringe-- > 0) missing[i] = 1;
      } else if (fringe > 0) {
        missing[i] = 1;
        --fringe;
      }
    }
  }
}

// Wrong values beside holes: where the matcher barely found the pattern it may lock onto a repeat
// of it, a value far off the surface (by default half its distance: twice the disparity). Drawn
// afresh every frame among the pixels with depth beside a patch without (two pixels or more: a lone
// dropout is no such place); `missing` is overwritten.
void RimOutliers(const SceneStereo& st, int w, int h, std::uint64_t frameKey,
                 std::vector<std::uint8_t>& missing, std::uint16_t* depth) {
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  // 1: no depth; 2: no depth, and a neighbour without depth either.
  for (std::size_t i = 0; i < pixels; ++i) missing[i] = depth[i] == 0;
  auto neighbours = [&](int u, int v, std::uint8_t at_least) {
    const std::size_t i = static_cast<std::size_t>(v) * w + u;
    return (u > 0 && missing[i - 1] >= at_least) || (u + 1 < w && missing[i + 1] >= at_least) ||
           (v > 0 && missing[i - w] >= at_least) || (v + 1 < h && missing[i + w] >= at_least);
  };
  for (int v = 0; v < h; ++v) {
    for (int u = 0; u < w; ++u) {
      const std::size_t i = static_cast<std::size_t>(v) * w + u;
      if (missing[i] != 0 && neighbours(u, v, 1)) missing[i] = 2;
    }
  }
  const auto limit = static_cast<std::uint64_t>(
      std::min(1.0, static_cast<double>(st.rim_outliers)) * 4294967296.0);
  const float* gauss = GaussTable();
  for (int v = 0; v < h; ++v) {
    for (int u = 0; u < w; ++u) {
      const std::size_t i = static_cast<std::size_t>(v) * w + u;
      if (missing[i] != 0 || !neighbours(u, v, 2)) continue;
      const std::uint64_t r = PixelDraw(frameKey, i, 0x71u);
      if ((r & 0xffffffffULL) >= limit) continue;
      const double ratio =
          st.rim_outlier_ratio *
          (1 + st.rim_outlier_spread * GaussOf(gauss, PixelDraw(frameKey, i, 0x72u)));
      const double q = std::nearbyint(depth[i] * ratio);
      depth[i] = (q >= 1 && q <= 65535) ? static_cast<std::uint16_t>(q) : 0;
    }
  }
}

}  // namespace

void MeasureDepth(const Scene& scene, const Intrinsics& in, unsigned long long frameNumber,
                  const std::vector<float>& z, const std::vector<std::uint8_t>& face,
                  ArtefactBuffers& buffers, std::uint16_t* depth) {
  const int w = in.width;
  const int h = in.height;
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  const std::uint64_t frameKey = FrameDrawKey(scene.seed, frameNumber);
  const std::uint64_t patternKey = PatternDrawKey(scene.seed);
  const float* gauss = GaussTable();

  std::vector<float>& measured = buffers.measured;
  measured = z;
  const bool stereo = scene.stereo.has_value();
  const SceneStereo st = scene.stereo.value_or(SceneStereo{});
  if (stereo && st.flying_pixels) FlyingPixels(z, w, h, patternKey, frameKey, measured);

  // Which pixels get no depth: the second imager's shadow (and the strip of the picture it does
  // not see), holes of the scene and of dark boxes.
  std::vector<std::uint8_t>& missing = buffers.missing;
  missing.assign(pixels, 0);
  const double fb = in.fx * static_cast<double>(st.baseline_mm);  // disparity = fb / depth
  if (stereo && st.shadow) StereoShadow(z, w, h, fb, frameKey, missing);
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
    const std::uint64_t r = PixelDraw(frameKey, i, 0x0u);
    const bool hole = (r & 0xffffffffULL) < holeLimit ||
                      (face[i] != kPlatform && (r >> 32) < boxHoleLimit[BoxOfFace(face[i])]);
    if (d <= 0 || missing[i] || hole) {
      depth[i] = 0;
      continue;
    }
    if (stereo) {
      // Depth measured as disparity: its noise (fixed per pixel and afresh per frame) and its
      // resolution give depth in steps that grow with distance squared.
      double disparity = fb / d;
      disparity += sigmaStatic * GaussOf(gauss, PixelDraw(patternKey, i, 0x1u)) +
                   sigmaTemporal * GaussOf(gauss, PixelDraw(frameKey, i, 0x2u));
      disparity = std::nearbyint(disparity * kDisparitySteps) / kDisparitySteps;
      d = disparity > 0 ? fb / disparity : 0;
    } else if (sigma1m > 0) {
      const double metres = d / 1000.0;
      d += GaussOf(gauss, PixelDraw(frameKey, i, 0x2u)) * sigma1m * metres * metres;
    }
    const double q = std::nearbyint(d);
    depth[i] = (q >= 1 && q <= 65535) ? static_cast<std::uint16_t>(q) : 0;
  }
  if (stereo && st.rim_outliers > 0) RimOutliers(st, w, h, frameKey, missing, depth);
}

}  // namespace dimcam
