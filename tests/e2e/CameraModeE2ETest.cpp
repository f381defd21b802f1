// The depth stream's mode from the table "camera": a camera that cannot stream 1280 x 720 is given
// its own, and a camera that cannot start says why.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/StationProcess.h"

namespace {

using nlohmann::json;
using testsupport::FileExists;
using testsupport::RunFolder;
using testsupport::StationProcess;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

const std::vector<std::string> kWords = {"disable_scales", "disable_automeasure"};

// A box of 200 x 150 x 120 mm beside the point under the camera, 1 m below it.
void WriteScene(const RunFolder& run) {
  testsupport::WriteFileAtomically(
      run.file("scene.json"),
      json{{"platform_distance_mm", 1000},
           {"boxes", {{{"size_mm", {200, 150, 120}}, {"center_mm", {170, 40}}}}}}
          .dump());
}

TEST(CameraMode, TheConfiguredDepthModeIsStreamedAndMeasured) {
  RunFolder run;
  WriteScene(run);
  run.WriteConfig(run.ConfigText() + "\n[camera]\ndepth = \"848x480@30\"\n");
  StationProcess station(run.path(), kWords, {{"DIMCORE_CAMERA_SCENE", run.file("scene.json")}});
  ASSERT_TRUE(station.WaitForStdout("Vision: Calibrate 2 \n\n", 20s))
      << station.Stdout() << station.Stderr();
  EXPECT_NE(station.Stdout().find("CORE: Camera depth mode 848x480@30\n"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return testsupport::PngComplete(run.photo()); }, 10s));
  std::remove(run.response().c_str());
  testsupport::WriteFileAtomically(run.request(), R"({"COMMAND":"MEASURE"})");
  ASSERT_TRUE(WaitUntil([&] { return FileExists(run.response()); }, 30s)) << station.Stdout();
  const json r = json::parse(testsupport::ReadFile(run.response()), nullptr, false);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["STATUS"], true) << r.dump();
  EXPECT_NEAR(r["Z"].get<double>(), 120, 2.0) << r.dump();
  station.Stop();
  EXPECT_EQ(station.Stderr(), "");
}

// A mode the camera does not have: the station stops at start and says what the camera layer
// said, not only the type of its error.
TEST(CameraMode, ACameraThatCannotStartSaysWhy) {
  RunFolder run;
  WriteScene(run);
  run.WriteConfig(run.ConfigText() + "\n[camera]\ndepth = \"1920x1080@6\"\n");
  StationProcess station(run.path(), kWords, {{"DIMCORE_CAMERA_SCENE", run.file("scene.json")}});
  ASSERT_TRUE(station.WaitForExit(20s)) << station.Stdout() << station.Stderr();
  EXPECT_EQ(station.ExitStatus(), 0);
  EXPECT_NE(station.Stderr().find("N6dimcam5ErrorE: Couldn't resolve requests (calling start("),
            std::string::npos)
      << station.Stderr();
  EXPECT_NE(station.Stderr().find("Depth 1920x1080 Z16 6fps"), std::string::npos)
      << station.Stderr();
  EXPECT_NE(station.Stderr().find("ERROR[VISION MODULE] : Can't init.\n"), std::string::npos);
}

// A mode that cannot be read starts nothing.
TEST(CameraMode, AnUnreadableModeStartsNothing) {
  RunFolder run;
  run.WriteConfig(run.ConfigText() + "\n[camera]\ndepth = \"848 by 480\"\n");
  StationProcess station(run.path(), {"disable_lidar", "disable_scales"});
  ASSERT_TRUE(station.WaitForExit(10s));
  EXPECT_EQ(station.ExitStatus(), 1);
  EXPECT_NE(station.Stdout().find("CORE: camera.depth is not a mode WIDTHxHEIGHT@FPS"),
            std::string::npos)
      << station.Stdout();
  EXPECT_FALSE(FileExists(run.photo()));
}

}  // namespace
