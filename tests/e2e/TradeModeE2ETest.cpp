// The whole station in trade mode on the simulated camera, measured through dimctl: the values in
// whole intervals, a value outside its range not reported, and the station without the table as
// it always was.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/StationProcess.h"

namespace {

using nlohmann::json;
using testsupport::RunFolder;
using testsupport::StationProcess;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

// Runs dimctl with the words; its standard output, and its exit status in `status`.
std::string Dimctl(const std::string& words, int* status) {
  const std::string command = std::string(DIMCTL_BINARY) + " " + words + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

// One measurement of a station on the scene with the configuration's extra tables, through
// `dimctl --json measure`; the station's console in `console`.
json MeasureOnStation(const std::string& tables, std::string* console) {
  RunFolder run;
  run.WriteConfig(run.ConfigText() + "\n[measurement]\nmethod = \"footprint\"\n" + tables);
  // Off the centre, where the start-up calibration finds the platform, on an ideal camera: the
  // sides within a millimetre or two of the truth, the same frame after frame.
  const json scene = {{"platform_distance_mm", 1000},
                      {"boxes", {{{"size_mm", {201, 149, 98}}, {"center_mm", {180, 140}}}}}};
  testsupport::WriteFileAtomically(run.file("scene.json"), scene.dump());
  StationProcess station(run.path(), {"disable_scales", "disable_automeasure"},
                         {{"DIMCORE_CAMERA_SCENE", run.file("scene.json")}});
  EXPECT_TRUE(station.WaitForStdout("Vision: Calibrate 2 \n\n", 20s))
      << station.Stdout() << station.Stderr();
  EXPECT_TRUE(WaitUntil([&] { return testsupport::PngComplete(run.photo()); }, 10s));
  int status = -1;
  const std::string answer = Dimctl(
      "--config '" + run.file("configs/appconfig.toml") + "' --timeout 30 --json measure", &status);
  EXPECT_EQ(status, 0) << answer << station.Stdout();
  station.Stop();
  EXPECT_EQ(station.Stderr(), "");
  *console = station.Stdout();
  const json r = json::parse(answer, nullptr, false);
  EXPECT_TRUE(r.is_object()) << answer;
  return r.is_object() ? r : json::object();
}

double Rounded(double value, double interval) {
  return std::floor(value / interval + 0.5) * interval;
}

TEST(TradeModeStation, ValuesInWholeIntervalsAndOutOfRangeNotReported) {
  std::string console;
  const json off = MeasureOnStation("", &console);
  ASSERT_TRUE(off.contains("X"));
  EXPECT_NEAR(off["X"].get<double>(), 149, 2.0);
  EXPECT_NEAR(off["Y"].get<double>(), 201, 2.0);
  EXPECT_NEAR(off["Z"].get<double>(), 98, 2.0);
  EXPECT_EQ(console.find("Trade:"), std::string::npos);

  const json on = MeasureOnStation("\n[trade]\nenabled = true\nd_mm = 10\n", &console);
  ASSERT_TRUE(on.contains("X"));
  // The same frames, in whole intervals of 10 mm: 150 × 200 × 100.
  for (const char* name : {"X", "Y", "Z"}) {
    EXPECT_EQ(on[name].get<double>(), Rounded(off[name].get<double>(), 10)) << name;
  }
  EXPECT_EQ(on["X"], 150.0);
  EXPECT_EQ(on["Y"], 200.0);
  EXPECT_EQ(on["Z"], 100.0);
  // The placeholder weight of a station without a scale, e = 1.
  EXPECT_EQ(on["W"], 1234567.0);
  EXPECT_EQ(on["STATUS"], true);
  // The response has exactly the members it always had.
  EXPECT_EQ(on.size(), off.size());

  const json outside = MeasureOnStation(
      "\n[trade]\nenabled = true\nd_mm = 10\nmax_mm = [1000, 1000, 90]\n", &console);
  ASSERT_TRUE(outside.contains("Z"));
  EXPECT_EQ(outside["Z"], 0.0);
  EXPECT_EQ(outside["MEASURE_ERROR_EMPTY_Z"], true);
  EXPECT_EQ(outside["X"], 150.0);
  EXPECT_EQ(outside["MEASURE_ERROR_EMPTY_X"], false);
  EXPECT_NE(console.find("ServerJson: Trade: Z = 100 mm is outside 0–90 mm; not reported.\n"),
            std::string::npos)
      << console;
}

}  // namespace
