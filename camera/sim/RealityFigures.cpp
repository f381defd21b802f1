/*
 * Measures how depth frames differ from an ideal camera's, the same way for rendered and recorded
 * frames. RealityCheckScene builds a fixed four-carton scene from a d400 document and sets its
 * field of view from the check's 640x480 size and focal length. RenderedRealityFigures renders
 * frames 1 and 2 of it and hands both to ComputeRealityFigures. That function scans the first
 * frame for missing depth, edge values, shadow runs and isolated values, and compares it with the
 * second for frame-to-frame differences.
 */
#include "camera/sim/RealityFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "camera/sim/FrameGenerator.h"
#include "camera/sim/SceneFile.h"

namespace dimcam {
namespace {

// The q-quantile (0..1) of the values, nearest rank; 0 when empty.
double Quantile(std::vector<double> values, double q) {
  // The vector is taken by value, so nth_element reorders only the copy. Nearest rank: with 11
  // values and q = 0.9, k = 0.9 * 10 + 0.5 = 9.5, truncated to 9, the tenth smallest.
  if (values.empty()) return 0;
  const auto k = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
  return values[k];
}

constexpr int kCheckWidth = 640;
constexpr int kCheckHeight = 480;
constexpr double kCheckFocalPx = 607;

}  // namespace

Scene RealityCheckScene(std::uint64_t seed) {
  Scene scene = ParseScene(R"({"preset": "d400", "platform_distance_mm": 2000,
    "boxes": [{"size_mm": [400, 300, 400], "center_mm": [-350, -200], "yaw_deg": 10},
              {"size_mm": [500, 400, 300], "center_mm": [250, -250], "yaw_deg": -5},
              {"size_mm": [350, 350, 500], "center_mm": [-50, 250], "yaw_deg": 30},
              {"size_mm": [300, 450, 350], "center_mm": [450, 250]}]})");
  const double toDeg = 180 / 3.14159265358979323846;
  // Half-width over focal length gives the half-angle: 320 / 607 is about 0.527, whose arctangent
  // is about 27.8 degrees, so about 55.6 degrees across.
  scene.fov_deg[0] = static_cast<float>(2 * std::atan(kCheckWidth / 2 / kCheckFocalPx) * toDeg);
  scene.fov_deg[1] = static_cast<float>(2 * std::atan(kCheckHeight / 2 / kCheckFocalPx) * toDeg);
  scene.seed = seed;
  return scene;
}

RealityFigures RenderedRealityFigures(const Scene& scene) {
  const SceneRenderer renderer(
      PinholeIntrinsics(kCheckWidth, kCheckHeight, scene.fov_deg[0], scene.fov_deg[1]));
  const std::size_t pixels = static_cast<std::size_t>(kCheckWidth) * kCheckHeight;
  std::vector<std::uint16_t> first(pixels);
  std::vector<std::uint16_t> second(pixels);
  renderer.Render(scene, 1, first.data(), nullptr);
  renderer.Render(scene, 2, second.data(), nullptr);
  return ComputeRealityFigures(first, second, kCheckWidth, kCheckHeight);
}

RealityFigures ComputeRealityFigures(const std::vector<std::uint16_t>& first,
                                     const std::vector<std::uint16_t>& second, int width,
                                     int height) {
  RealityFigures f;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // Frames smaller than 3x3, or vectors shorter than width * height, leave every figure at zero.
  if (width < 3 || height < 3 || first.size() < pixels || second.size() < pixels) return f;

  long missing = 0;
  std::vector<double> diffs;
  diffs.reserve(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    // The missing share counts the first frame only; a difference needs depth in both frames.
    missing += first[i] == 0;
    if (first[i] != 0 && second[i] != 0) diffs.push_back(std::abs(int{first[i]} - int{second[i]}));
  }
  f.missingShare = static_cast<double>(missing) / static_cast<double>(pixels);
  f.diffMedianMm = Quantile(diffs, 0.5);
  f.diffP90Mm = Quantile(diffs, 0.9);
  f.diffP99Mm = Quantile(diffs, 0.99);

  long between = 0;
  auto edge = [&](std::uint16_t a, std::uint16_t p, std::uint16_t b) {
    if (a == 0 || b == 0 || p == 0) return;
    const int step = std::abs(int{a} - int{b});
    // Steps of 50 mm or less are not edges. With sides 1000 and 1200 mm the step is 200, and the
    // middle pixel counts as between only inside (1020, 1180).
    if (step <= kRealityEdgeStepMm) return;
    ++f.edgePixels;
    const int lo = std::min(a, b);
    const int hi = std::max(a, b);
    between += p > lo + step / 10 && p < hi - step / 10;
  };
  // Each interior pixel is tested twice, against its row and its column neighbours, so edgePixels
  // counts tests rather than distinct pixels.
  for (int v = 1; v + 1 < height; ++v) {
    for (int u = 1; u + 1 < width; ++u) {
      const std::size_t i = static_cast<std::size_t>(v) * width + u;
      edge(first[i - 1], first[i], first[i + 1]);
      edge(first[i - width], first[i], first[i + width]);
    }
  }
  f.edgeBetweenShare =
      f.edgePixels > 0 ? static_cast<double>(between) / static_cast<double>(f.edgePixels) : 0;

  std::vector<double> runs;
  for (int v = 0; v < height; ++v) {
    const std::uint16_t* row = first.data() + static_cast<std::size_t>(v) * width;
    int u = 1;
    while (u < width) {
      // A run starts at a zero right after a pixel with depth. Runs touching the left border (u
      // starts at 1) or the right border (end must stay below width) are not counted.
      if (row[u] != 0 || row[u - 1] == 0) {
        ++u;
        continue;
      }
      int end = u;
      while (end < width && row[end] == 0) ++end;
      // Example: depths 1500, 0, 0, 0, 2000 give a run of 3, counted because its ends differ by
      // 500 mm.
      if (end < width && std::abs(int{row[u - 1]} - int{row[end]}) > kRealityEdgeStepMm) {
        runs.push_back(end - u);
      }
      u = end;
    }
  }
  f.shadowRuns = static_cast<long>(runs.size());
  f.shadowRunMedianPx = Quantile(runs, 0.5);
  f.shadowRunP90Px = Quantile(runs, 0.9);

  long isolated = 0;
  std::vector<int> around;
  // Pixels within three of the border are skipped so the 7x7 square stays inside the frame.
  for (int v = 3; v + 3 < height; ++v) {
    for (int u = 3; u + 3 < width; ++u) {
      const int z = first[static_cast<std::size_t>(v) * width + u];
      if (z == 0) continue;
      around.clear();
      int agreeing = 0;
      for (int dv = -3; dv <= 3; ++dv) {
        for (int du = -3; du <= 3; ++du) {
          const int n = first[static_cast<std::size_t>(v + dv) * width + u + du];
          if ((du == 0 && dv == 0) || n == 0) continue;
          around.push_back(n);
          agreeing += std::abs(n - z) <= 30;
        }
      }
      // A candidate needs at least six neighbours with depth and at most two of them within 30 mm
      // of it.
      if (around.size() < 6 || agreeing > 2) continue;
      std::nth_element(around.begin(), around.begin() + static_cast<long>(around.size() / 2),
                       around.end());
      const int median = around[around.size() / 2];
      // More than a quarter of the median away: with median 1600, |z - 1600| * 4 > 1600 holds only
      // when z is more than 400 mm off.
      isolated += std::abs(z - median) * kIsolatedOffShare > median;
    }
  }
  // Divided by all pixels, not by the pixels tested.
  f.isolatedShare = static_cast<double>(isolated) / static_cast<double>(pixels);
  return f;
}

}  // namespace dimcam
