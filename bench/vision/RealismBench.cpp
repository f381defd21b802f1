// How close both measuring methods come to the truth when the simulated camera shows a stereo
// camera's artefacts, one at a time and all together, after a calibration on the empty platform as
// the station makes it. Boxes of 50 to 600 mm with heights of 40 to 400 mm, anywhere in the
// measuring region that they fit in, at any yaw; three seeds. Prints per artefact and method the
// median, 95th percentile and worst error of X (shorter side), Y (longer side) and Z (height) over
// the results neither empty nor flagged, how many came back empty or flagged, and the median
// processor time of a Measure call (without pictures) with the ratio footprint / contour. Then the
// figures of the preset against those of recorded frames.
//
//   vision_realism_bench [boxes per seed] [--cases]   (default 40; --cases: one CSV line per
//                                                      measurement on standard error)
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/vision/BenchScenes.h"
#include "camera/sim/RealityFigures.h"
#include "camera/sim/SceneFile.h"
#include "core/CoreParams.h"
#include "vision/MeasureResult.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr float kPlatformMm = 1000;
constexpr int kSeeds = 3;

struct Artefact {
  const char* name;
  const char* members;  // scene members beside the boxes
  float boxHoles = 0;   // each box's own hole fraction (a dark box)
};

// The tilt of the goal: 2 degrees, half about each axis's share.
const Artefact kArtefacts[] = {
    {"none", "{}"},
    {"noise", R"({"stereo": {"shadow": false, "flying_pixels": false}})"},
    {"shadow", R"({"stereo": {"subpixel": 0, "flying_pixels": false}})"},
    {"flying pixels", R"({"stereo": {"subpixel": 0, "shadow": false}})"},
    {"tilt 2 deg", R"({"pose": {"tilt_deg": [1.414, 1.414], "axis_offset_mm": [15, -10]}})"},
    {"holes 5 %", R"({"hole_fraction": 0.05})"},
    {"dark boxes (30 %)", "{}", 0.3f},
    {"colour lens", R"({"color_distortion": {"model": "brown_conrady",
                         "coeffs": [-0.055, 0.066, -0.0007, 0.0006, -0.021]}})"},
    // Tops not flat: the height's truth stays the box's height at its edges (tilted: its centre).
    {"domed tops 3 mm", R"({"box_tops": {"bulge_mm": 3}})"},
    {"top tilt 1.5 deg", R"({"box_tops": {"tilt_deg": 1.5}})"},
    // Wrong values beside holes need holes: with the shadow and 5 % dropouts they sit beside.
    {"rim outliers 1.5 %", R"({"stereo": {"subpixel": 0, "flying_pixels": false,
                                          "rim_outliers": 0.015}, "hole_fraction": 0.05})"},
    {"all (d400, 2 deg)", R"({"preset": "d400", "pose": {"tilt_deg": [1.414, 1.414]}})"},
};

std::uint64_t Mix(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

double Uniform(std::uint64_t& state, double lo, double hi) {
  return lo + (hi - lo) * static_cast<double>(Mix(state) >> 11) / 9007199254740992.0;
}

// Boxes that lie wholly in the measuring region at their top (680 x 550 mm at the platform around
// (0, 40 mm), less at a box's height), with a margin of 25 mm.
std::vector<dimcam::SceneBox> Boxes(std::uint64_t seed, int count) {
  std::uint64_t state = seed * 7919;
  std::vector<dimcam::SceneBox> boxes;
  while (static_cast<int>(boxes.size()) < count) {
    dimcam::SceneBox b;
    const double a = Uniform(state, 50, 600);
    const double c = Uniform(state, 50, 600);
    b.size_mm[0] = static_cast<float>(a);
    b.size_mm[1] = static_cast<float>(c);
    b.size_mm[2] = static_cast<float>(Uniform(state, 40, 400));
    b.yaw_deg = static_cast<float>(Uniform(state, 0, 180));
    const double yaw = b.yaw_deg * 3.14159265358979 / 180;
    const double halfX = (std::fabs(a * std::cos(yaw)) + std::fabs(c * std::sin(yaw))) / 2;
    const double halfY = (std::fabs(a * std::sin(yaw)) + std::fabs(c * std::cos(yaw))) / 2;
    const double scale = (kPlatformMm - b.size_mm[2]) / kPlatformMm;
    const double roomX = 340 * scale - 25 - halfX;
    const double roomY = 275 * scale - 25 - halfY;
    if (roomX < 0 || roomY < 0) continue;
    b.center_mm[0] = static_cast<float>(Uniform(state, -roomX, roomX));
    b.center_mm[1] = static_cast<float>(40 * scale + Uniform(state, -roomY, roomY));
    boxes.push_back(b);
  }
  return boxes;
}

// This thread's processor time: on a shared machine the wall clock also counts other programs.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Errors {
  std::vector<double> x, y, z;
  int count = 0, empty = 0, flagged = 0;
  std::vector<double> ms;
};

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}
double AbsQuantile(std::vector<double> v, double q) {
  for (double& e : v) e = std::fabs(e);
  return Quantile(v, q);
}
double Worst(const std::vector<double>& v) {
  double worst = NAN;
  for (double e : v) {
    if (std::isnan(worst) || std::fabs(e) > std::fabs(worst)) worst = e;
  }
  return worst;
}
std::string Fixed(double v) {
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", v);
  return text;
}
std::string Plain(double v) {
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int perSeed = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const bool cases = argc > 2 && std::string(argv[2]) == "--cases";
  const MeasuringMethod methods[] = {MeasuringMethod::Contour, MeasuringMethod::Footprint};
  const char* methodNames[] = {"contour", "footprint"};

  std::ostringstream table;
  table << "Realistic camera, " << kWidth << "x" << kHeight << ", platform at " << kPlatformMm
        << " mm, " << kSeeds << " seeds x " << perSeed
        << " boxes; |error| in mm over results neither empty nor flagged\n"
        << "(median / p95 / worst, worst with its sign); X shorter side, Y longer side, Z "
           "height.\n\n";
  char line[512];
  std::snprintf(line, sizeof line, "%-18s %-9s %4s  %-18s %-18s %-18s %5s %7s %6s %5s\n",
                "artefact", "method", "n", "X med/p95/worst", "Y med/p95/worst", "Z med/p95/worst",
                "empty", "flagged", "cpu ms", "x");
  table << line;
  std::ostringstream markdown;
  markdown << "| artefact | method | X med / p95 / worst | Y med / p95 / worst | Z med / p95 / "
              "worst | empty | flagged |\n|---|---|---|---|---|---:|---:|\n";

  std::ostringstream ignored;
  for (const Artefact& artefact : kArtefacts) {
    Errors errors[2];
    for (int seed = 1; seed <= kSeeds; ++seed) {
      dimcam::Scene base = dimcam::ParseScene(artefact.members);
      base.platform_distance_mm = kPlatformMm;
      base.seed = static_cast<std::uint64_t>(seed);
      visionbench::BenchStation station(kPlatformMm);
      // Calibration on the empty platform, as at start-up.
      std::streambuf* console = std::cout.rdbuf(ignored.rdbuf());
      const dimcam::FrameSet empty = visionbench::RenderRaw(base, kWidth, kHeight, 1);
      station.vision.Calibrate(empty.get_depth_frame());
      std::cout.rdbuf(console);
      const std::vector<dimcam::SceneBox> boxes = Boxes(static_cast<std::uint64_t>(seed), perSeed);
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        dimcam::Scene scene = base;
        scene.boxes = {boxes[i]};
        scene.boxes[0].hole_fraction = artefact.boxHoles;
        const dimcam::SceneBox& b = boxes[i];
        const double truthX = std::min(b.size_mm[0], b.size_mm[1]);
        const double truthY = std::max(b.size_mm[0], b.size_mm[1]);
        for (int m = 0; m < 2; ++m) {
          const visionbench::FramePair frames = visionbench::RenderCalibrated(
              scene, kWidth, kHeight, station.vision.thresholdFilter(), i + 2);
          station.params.MeasureMethod = methods[m];
          console = std::cout.rdbuf(ignored.rdbuf());
          const double start = ThreadCpuMs();
          const visionmod::MeasureResult r =
              station.vision.Measure(frames.depth, frames.color, false, false);
          const double ms = ThreadCpuMs() - start;
          std::cout.rdbuf(console);
          ignored.str("");
          Errors& e = errors[m];
          ++e.count;
          e.ms.push_back(ms);
          const bool empty = r.x == 0 || r.y == 0 || r.z == 0;
          e.empty += empty;
          e.flagged += r.handsDetected && !empty;
          if (cases) {
            std::cerr << artefact.name << "," << methodNames[m] << "," << seed << ","
                      << b.size_mm[0] << "x" << b.size_mm[1] << "x" << b.size_mm[2] << "@("
                      << b.center_mm[0] << "," << b.center_mm[1] << ")yaw" << b.yaw_deg << ","
                      << r.x << "," << r.y << "," << r.z << "," << empty << "," << r.handsDetected
                      << "\n";
          }
          if (empty || r.handsDetected) continue;
          e.x.push_back(std::min(r.x, r.y) - truthX);
          e.y.push_back(std::max(r.x, r.y) - truthY);
          e.z.push_back(r.z - b.size_mm[2]);
        }
      }
    }
    for (int m = 0; m < 2; ++m) {
      const Errors& e = errors[m];
      auto cell = [](const std::vector<double>& v) {
        return Plain(AbsQuantile(v, 0.5)) + " / " + Plain(AbsQuantile(v, 0.95)) + " / " +
               Fixed(Worst(v));
      };
      const double ratio = Quantile(e.ms, 0.5) / Quantile(errors[0].ms, 0.5);
      std::snprintf(line, sizeof line, "%-18s %-9s %4d  %-18s %-18s %-18s %5d %7d %6.2f %5.2f\n",
                    artefact.name, methodNames[m], e.count, cell(e.x).c_str(), cell(e.y).c_str(),
                    cell(e.z).c_str(), e.empty, e.flagged, Quantile(e.ms, 0.5), ratio);
      table << line;
      markdown << "| " << artefact.name << " | " << methodNames[m] << " | " << cell(e.x) << " | "
               << cell(e.y) << " | " << cell(e.z) << " | " << e.empty << " | " << e.flagged
               << " |\n";
    }
    std::cout << table.str() << std::flush;
    table.str("");
  }
  std::cout << "\n" << markdown.str();

  // The preset against recorded frames.
  const dimcam::RealityFigures real = dimcam::kRecordedFigures;
  std::cout << "\nThe d400 preset against recorded frames (640x480, cartons at 1.5-1.7 m, floor "
               "2.0 m):\n";
  std::snprintf(line, sizeof line, "%-8s %8s %22s %14s %16s %10s\n", "", "missing",
                "diff med/p90/p99 mm", "edge between", "shadow med/p90", "isolated");
  std::cout << line;
  std::snprintf(line, sizeof line,
                "%-8s %7.1f%% %10.0f / %3.0f / %3.0f %13.0f%% %9.0f / %3.0f %9.3f%%\n", "recorded",
                real.missingShare * 100, real.diffMedianMm, real.diffP90Mm, real.diffP99Mm,
                real.edgeBetweenShare * 100, real.shadowRunMedianPx, real.shadowRunP90Px,
                real.isolatedShare * 100);
  std::cout << line;
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    const dimcam::RealityFigures f =
        dimcam::RenderedRealityFigures(dimcam::RealityCheckScene(seed));
    std::snprintf(line, sizeof line,
                  "seed %-3d %7.1f%% %10.0f / %3.0f / %3.0f %13.0f%% %9.0f / %3.0f %9.3f%%\n",
                  static_cast<int>(seed), f.missingShare * 100, f.diffMedianMm, f.diffP90Mm,
                  f.diffP99Mm, f.edgeBetweenShare * 100, f.shadowRunMedianPx, f.shadowRunP90Px,
                  f.isolatedShare * 100);
    std::cout << line;
  }
  return 0;
}
