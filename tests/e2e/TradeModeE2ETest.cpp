// The whole station in trade mode: on the simulated camera, measured through dimctl, the values in
// whole intervals, a value outside its range not reported, two parcels not measured, and the
// station without the table as it always was; on the simulated scale, the weight in whole
// intervals and nothing for a load that does not settle.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/scales/SimulatedScale.h"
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
  return testsupport::RunCommand(command, status);
}

// Off the centre, where the start-up calibration finds the platform, on an ideal camera: the
// sides within a millimetre or two of the truth, the same frame after frame.
const json kOneBox = {{"platform_distance_mm", 1000},
                      {"boxes", {{{"size_mm", {201, 149, 98}}, {"center_mm", {180, 140}}}}}};

// One measurement of a station on the scene with the configuration's extra tables, through
// `dimctl --json measure`; the station's console in `console`.
json MeasureOnStation(const std::string& tables, std::string* console,
                      const json& scene = kOneBox) {
  RunFolder run;
  run.WriteConfig(run.ConfigText() + "\n[measurement]\nmethod = \"footprint\"\n" + tables);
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

TEST(TradeModeStation, TwoParcelsAreNotMeasured) {
  const json twoBoxes = {{"platform_distance_mm", 1000},
                         {"boxes",
                          {{{"size_mm", {200, 150, 100}}, {"center_mm", {180, 140}}},
                           {{"size_mm", {150, 120, 80}}, {"center_mm", {-150, 140}}}}}};
  std::string console;
  const json on = MeasureOnStation("\n[trade]\nenabled = true\n", &console, twoBoxes);
  for (const char* name : {"X", "Y", "Z"}) {
    EXPECT_EQ(on[name], 0.0) << name;
    EXPECT_EQ(on[std::string("MEASURE_ERROR_EMPTY_") + name], true) << name;
  }
  EXPECT_EQ(on["MEASURE_ERROR_HANDS_DETECTED"], false);
  EXPECT_NE(console.find("Vision: Nothing measured: more than one object on the platform.\n"),
            std::string::npos)
      << console;
}

// Trade mode on the simulated scale (the station without a camera): a settled load in whole
// weight intervals, and no weight for a load that does not settle.
TEST(TradeModeStation, WeightInWholeIntervalsAndNothingWhileTheLoadMoves) {
  scaletest::SimulatedScale scale;
  ASSERT_TRUE(scale.opened());
  RunFolder run;
  run.WriteConfig(run.ConfigText() + "\n[trade]\nenabled = true\ne_g = 5\nrest_timeout_s = 0.5\n");
  StationProcess station(run.path(), {"disable_lidar", "disable_automeasure"},
                         {{"DIMCORE_SCALES_DEVICE", scale.path()}});
  ASSERT_TRUE(station.WaitForStdout("Calibrating scales with new coeff: 0 on weight 0\n", 20s))
      << station.Stdout();
  auto measure = [&] {
    EXPECT_TRUE(scale.Settle());
    const std::string answer = testsupport::Ask(run, R"({"COMMAND":"MEASURE"})", 30s);
    const json r = json::parse(answer, nullptr, false);
    EXPECT_TRUE(r.is_object()) << answer << station.Stdout();
    return r.is_object() ? r : json::object();
  };
  scale.Do({"weight 1.2345"});
  const json settled = measure();
  EXPECT_EQ(settled["W"], 1235.0);  // to whole 5 g
  EXPECT_EQ(settled["MEASURE_ERROR_EMPTY_W"], false);
  scale.Do({"unstable"});
  const json moving = measure();
  EXPECT_EQ(moving["W"], 0.0);
  EXPECT_EQ(moving["MEASURE_ERROR_EMPTY_W"], true);
  EXPECT_NE(station.Stdout().find("SCALES2: Nothing weighed: the load on the scale did not settle "
                                  "within 0.5 s.\n"),
            std::string::npos)
      << station.Stdout();
  station.Stop();
}

}  // namespace
