// How often the demo's box, standing still, comes back empty: the demo's scene (configs/scene.json,
// the d400 preset with one box beside the centre) calibrated once as the station does at start-up,
// then measured frame after frame through Vision::Measure with the demo's region offset. Prints
// how many results were empty (a side or the height 0) and how many flagged, and every reason the
// module gave for an empty one ("Vision: Nothing measured: <reason>."), with its count.
//
//   vision_demo_empties_bench [frames] [contour|footprint] [scene.json]
//   (defaults: 500, contour (the default method), the repository's configs/scene.json)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "bench/vision/BenchScenes.h"
#include "camera/sim/SceneFile.h"
#include "core/CoreParams.h"
#include "vision/MeasureResult.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The demo's configuration (configs/appconfig.toml): the region shifted 40 pixels down.
constexpr int kDemoRegionOffsetY = 40;

// Standard output of one call, taken aside.
template <typename Call>
std::string Captured(Call call) {
  std::ostringstream text;
  std::streambuf* const old = std::cout.rdbuf(text.rdbuf());
  call();
  std::cout.rdbuf(old);
  return text.str();
}

// The reasons in the module's lines for an empty measurement, without the figures in parentheses.
void TallyReasons(const std::string& console, std::map<std::string, int>& reasons) {
  std::istringstream lines(console);
  std::string line;
  const std::string nothing = "Vision: Nothing measured: ";
  while (std::getline(lines, line)) {
    std::string reason;
    if (line.rfind(nothing, 0) == 0) {
      reason = line.substr(nothing.size());
      reason = reason.substr(0, std::min(reason.find(" ("), reason.find_last_of('.')));
    } else if (line.find("nothing measured") != std::string::npos) {
      reason = line.substr(line.find(": ") + 2);
    }
    if (!reason.empty()) ++reasons[reason];
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::string method = argc > 2 ? argv[2] : "contour";
  const std::string scenePath = argc > 3 ? argv[3] : DIMCORE_DEMO_SCENE;
  if (frames <= 0 || (method != "contour" && method != "footprint")) {
    std::cerr << "usage: vision_demo_empties_bench [frames] [contour|footprint] [scene.json]\n";
    return 2;
  }
  const dimcam::Scene scene = dimcam::LoadSceneFile(scenePath);

  visionbench::BenchStation station(scene.platform_distance_mm);
  station.params.MeasureMethod =
      method == "footprint" ? MeasuringMethod::Footprint : MeasuringMethod::Contour;
  station.configuration.SetRegionOffset({0, kDemoRegionOffsetY});

  // The station calibrates on its first frame.
  unsigned long long frameNumber = 1;
  bool calibrated = false;
  const std::string calibration = Captured([&] {
    calibrated = station.vision.Calibrate(
        visionbench::RenderRaw(scene, kWidth, kHeight, frameNumber++).get_depth_frame());
  });
  if (!calibrated) {
    std::cerr << "calibration refused:\n" << calibration;
    return 1;
  }

  int empty = 0;
  int flagged = 0;
  float least[3] = {1e9f, 1e9f, 1e9f};
  float most[3] = {0, 0, 0};
  std::map<std::string, int> reasons;
  for (int i = 0; i < frames; ++i) {
    const dimcam::FrameSet raw = visionbench::RenderRaw(scene, kWidth, kHeight, frameNumber++);
    visionmod::MeasureResult r;
    const std::string console = Captured([&] {
      r = station.vision.Measure(station.vision.FilterForMeasuring(raw.get_depth_frame()),
                                 raw.get_color_frame(), false, false);
    });
    if (r.handsDetected) ++flagged;
    if (r.x == 0 || r.y == 0 || r.z == 0) {
      ++empty;
      TallyReasons(console, reasons);
      continue;
    }
    const float sides[3] = {std::min(r.x, r.y), std::max(r.x, r.y), r.z};
    for (int k = 0; k < 3; ++k) {
      least[k] = std::min(least[k], sides[k]);
      most[k] = std::max(most[k], sides[k]);
    }
  }

  std::printf("demo scene %s, %s method, %d measurements of a box standing still\n",
              scenePath.c_str(), method.c_str(), frames);
  std::printf("empty: %d of %d; flagged: %d\n", empty, frames, flagged);
  for (const auto& [reason, count] : reasons) std::printf("  %4d  %s\n", count, reason.c_str());
  if (empty < frames) {
    std::printf("the others (mm): X %.1f to %.1f, Y %.1f to %.1f, Z %.1f to %.1f\n",
                static_cast<double>(least[0]), static_cast<double>(most[0]),
                static_cast<double>(least[1]), static_cast<double>(most[1]),
                static_cast<double>(least[2]), static_cast<double>(most[2]));
  }
  return 0;
}
