// What trade mode's rest check adds to a MEASURE: the round trip through the exchange files with
// trade mode off and on (rest_frames = 3), on the simulated camera with one still box and no scale.
//
//   trade_rest_bench [--requests N] [--rounds R] [--depth 848x480@30]
//
// The rest check costs rest_frames - 1 more depth frames: the depth stream's rate decides (1280 x
// 720 at 6 fps without --depth).
//
// The two stations take turns R times (N requests each), so that the machine's drift falls on both
// alike. Runs the real station in temporary folders.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/StationProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index =
      std::min(values.size() - 1, static_cast<size_t>(q * (values.size() - 1) + 0.5));
  return values[index];
}

// N MEASURE round trips on a fresh station; false when one went unanswered.
bool Run(bool trade, int requests, const std::string& depth, std::vector<double>* roundTripsMs) {
  testsupport::RunFolder run;
  run.WriteConfig(run.ConfigText() + "\n[measurement]\nmethod = \"footprint\"\n" +
                  (depth.empty() ? "" : "\n[camera]\ndepth = \"" + depth + "\"\n") +
                  (trade ? "\n[trade]\nenabled = true\nd_mm = 1\nrest_frames = 3\n" : ""));
  const nlohmann::json scene = {
      {"platform_distance_mm", 1000},
      {"boxes", {{{"size_mm", {300, 200, 150}}, {"center_mm", {180, 140}}}}}};
  testsupport::WriteFileAtomically(run.file("scene.json"), scene.dump());
  testsupport::StationProcess station(run.path(), {"disable_scales", "disable_automeasure"},
                                      {{"DIMCORE_CAMERA_SCENE", run.file("scene.json")}});
  if (!station.WaitForStdout("Vision: Calibrate 2 \n\n", 30s)) return false;
  // The start-up measurement first, so that every timed request finds the modules idle.
  if (testsupport::Ask(run, R"({"COMMAND":"MEASURE"})", 30s).empty()) return false;
  for (int i = 0; i < requests; ++i) {
    const Clock::time_point start = Clock::now();
    const std::string answer = testsupport::Ask(run, R"({"COMMAND":"MEASURE"})", 30s);
    if (answer.empty()) return false;
    roundTripsMs->push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  station.Stop();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 20;
  int rounds = 3;
  std::string depth;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--requests") == 0) requests = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--depth") == 0) depth = argv[i + 1];
  }
  std::vector<double> off;
  std::vector<double> on;
  for (int round = 0; round < rounds; ++round) {
    if (!Run(false, requests, depth, &off) || !Run(true, requests, depth, &on)) {
      std::fprintf(stderr, "a station did not answer\n");
      return 1;
    }
  }
  std::printf("MEASURE round trip, depth %s, %zu requests each (ms):\n",
              depth.empty() ? "1280x720@6" : depth.c_str(), off.size());
  std::printf("  trade mode off: median %.1f  p90 %.1f\n", Quantile(off, 0.5), Quantile(off, 0.9));
  std::printf("  trade mode on:  median %.1f  p90 %.1f\n", Quantile(on, 0.5), Quantile(on, 0.9));
  std::printf("  the rest check adds: median %+.1f ms\n", Quantile(on, 0.5) - Quantile(off, 0.5));
  return 0;
}
