// The whole station on the librealsense2 backend: the real binary's own wiring with the library's
// software device in place of the camera (dimcore-bridged), side by side with the simulated camera
// on the same scenes.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/realsense/RealSenseBridge.h"
#include "tests/support/StationProcess.h"
#include "tools/record/Record.h"

namespace {

using nlohmann::json;
using testsupport::FileExists;
using testsupport::RunFolder;
using testsupport::StationProcess;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

const std::vector<std::string> kWords = {"disable_scales", "disable_automeasure"};

json Box(double l, double w, double h, double x, double y, double yaw = 0) {
  return {{"size_mm", {l, w, h}}, {"center_mm", {x, y}}, {"yaw_deg", yaw}};
}

json Scene(std::vector<json> boxes = {}, double platform = 1000) {
  return {{"platform_distance_mm", platform}, {"boxes", boxes}};
}

enum class Camera { Simulated, Library, LibraryYuyvFirst };

// A run folder with a scene file, and the station on it with the chosen camera.
class Station {
 public:
  Station(Camera camera, const json& scene) {
    Show(scene);
    std::map<std::string, std::string> env{{"DIMCORE_CAMERA_SCENE", run.file("scene.json")}};
    if (camera == Camera::LibraryYuyvFirst) env["DIMCORE_BRIDGE_YUYV_FIRST"] = "1";
    process = std::make_unique<StationProcess>(
        run.path(), kWords, env,
        camera == Camera::Simulated ? DIMCORE_BINARY : DIMCORE_BRIDGED_BINARY);
  }
  void Show(const json& scene) const {
    testsupport::WriteFileAtomically(run.file("scene.json"), scene.dump());
  }
  bool Calibrated() {
    return process->WaitForStdout("Vision: Calibrate 2 \n\n", 30s) &&
           WaitUntil([&] { return testsupport::PngComplete(run.photo()); }, 20s);
  }
  json Ask(const std::string& command) {
    std::remove(run.response().c_str());
    testsupport::WriteFileAtomically(run.request(), json{{"COMMAND", command}}.dump());
    if (!WaitUntil([&] { return FileExists(run.response()); }, 60s)) return json();
    const std::string text = testsupport::ReadFile(run.response());
    std::remove(run.response().c_str());
    return json::parse(text, nullptr, false);
  }
  std::string Output() { return process->Stdout() + process->Stderr(); }

  RunFolder run;
  std::unique_ptr<StationProcess> process;
};

struct Placement {
  const char* name;
  json box;
};
void PrintTo(const Placement& c, std::ostream* os) { *os << c.name; }

class OnTheLibrary : public ::testing::TestWithParam<Placement> {};

// Calibrated on the empty platform, a box put down, MEASURE: the library's pipeline, align,
// threshold filter and colorizer give what the simulated camera gives, to the simulator's own
// tolerance.
TEST_P(OnTheLibrary, MeasuresWhatTheSimulatedCameraMeasures) {
  std::map<Camera, json> answers;
  for (Camera camera : {Camera::Simulated, Camera::Library, Camera::LibraryYuyvFirst}) {
    Station s(camera, Scene());
    ASSERT_TRUE(s.Calibrated()) << s.Output();
    EXPECT_TRUE(s.process->WaitForStdout("Max distance fixed in 1000.000000 mm\n\n", 1s));
    s.Show(Scene({GetParam().box}));
    // A camera's frames come a frame or two late: the first answer may still show the empty
    // platform, as on a real station when a box was put down a moment before.
    ASSERT_TRUE(WaitUntil(
        [&] {
          answers[camera] = s.Ask("MEASURE");
          return !answers[camera].is_object() || answers[camera]["Z"].get<double>() > 0;
        },
        60s))
        << s.Output();
    ASSERT_TRUE(answers[camera].is_object()) << s.Output();
    EXPECT_EQ(answers[camera]["SERVER_ERROR_NO_LIDAR"], false);
    s.process->Signal(SIGTERM);
    ASSERT_TRUE(s.process->WaitForExit(20s)) << s.Output();
    EXPECT_EQ(s.process->ExitStatus(), 0);
    EXPECT_EQ(s.process->Stderr(), "");
  }
  const json& simulated = answers[Camera::Simulated];
  ASSERT_GT(simulated["Z"].get<double>(), 0);
  for (Camera camera : {Camera::Library, Camera::LibraryYuyvFirst}) {
    const json& r = answers[camera];
    for (const char* side : {"X", "Y", "Z"}) {
      EXPECT_NEAR(r[side].get<double>(), simulated[side].get<double>(), 1.0)
          << side << " " << r.dump() << " vs " << simulated.dump();
    }
    for (const char* flag : {"MEASURE_ERROR_EMPTY_X", "MEASURE_ERROR_EMPTY_Y",
                             "MEASURE_ERROR_EMPTY_Z", "MEASURE_ERROR_HANDS_DETECTED"}) {
      EXPECT_EQ(r[flag], simulated[flag]) << flag;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boxes, OnTheLibrary,
                         ::testing::Values(Placement{"Centred", Box(400, 300, 200, 0, 40)},
                                           Placement{"Turned", Box(320, 210, 150, 60, 20, 25)}),
                         [](const ::testing::TestParamInfo<Placement>& i) {
                           return std::string(i.param.name);
                         });

TEST(OnTheLibrary, CalibrateFixesThePlatformDistanceAgain) {
  Station s(Camera::Library, Scene());
  ASSERT_TRUE(s.Calibrated()) << s.Output();
  s.Show(Scene({}, 1200));  // the platform was lowered
  ASSERT_TRUE(s.process->WaitForStdout("Bridge: the changed scene is on the camera\n", 30s))
      << s.Output();
  testsupport::WriteFileAtomically(s.run.request(), R"({"COMMAND":"CALIBRATE"})");
  ASSERT_TRUE(s.process->WaitForStdout("Max distance fixed in 1200.000000 mm\n\n", 30s))
      << s.Output();
}

// A camera that stops sending: the next measurement's frame wait gives up after 15 s in the
// library, the station says so in the library's words and stops.
TEST(OnTheLibrary, CameraThatStallsEndsTheStation) {
  json scene = Scene();
  scene["stall_after_frames"] = 3;
  Station s(Camera::Library, scene);
  ASSERT_TRUE(s.process->WaitForStdout("Vision: Calibrate 2 \n\n", 30s)) << s.Output();
  // The frames sent before the stall may still be queued: measure until one finds none.
  for (int ask = 0; ask < 4 && s.process->Running(); ++ask) {
    std::remove(s.run.response().c_str());
    testsupport::WriteFileAtomically(s.run.request(), R"({"COMMAND":"MEASURE"})");
    WaitUntil([&] { return FileExists(s.run.response()) || !s.process->Running(); }, 60s);
  }
  ASSERT_TRUE(s.process->WaitForExit(60s)) << s.Output();
  EXPECT_EQ(s.process->ExitStatus(), 0);
  EXPECT_NE(s.process->Stderr().find("RealSense error calling rs2_pipeline_wait_for_frames("),
            std::string::npos)
      << s.process->Stderr();
  EXPECT_NE(s.process->Stderr().find("Frame didn't arrive within 15000"), std::string::npos)
      << s.process->Stderr();
  EXPECT_NE(s.process->Stdout().find("CORE: APPLICATION EXITING\n"), std::string::npos);
}

// A field engineer records a parcel with dimcore-record; a developer replays it through the plain
// station binary, from the .bag (through the library) and from the folder (through our reader).
TEST(Recorded, SessionReplaysThroughTheStation) {
  testsupport::TempDir dir;
  // Beside the centre pixel, which the calibration reads: the box is there from the first frame.
  const json scene = Scene({Box(200, 150, 120, 170, 40)});
  testsupport::WriteFile(dir.file("scene.json"), scene.dump());
  {
    rsbridge::BridgeOptions options;
    options.scenePath = dir.file("scene.json");
    rsbridge::Bridge bridge(options);
    dimrecord::RecordOptions record;
    record.count = 6;
    record.folder = dir.file("parcel");
    record.bag = dir.file("parcel.bag");
    std::ostringstream out, err;
    ASSERT_EQ(dimrecord::Record(record, bridge.Context(), out, err), 0) << err.str();
  }
  // What the simulated camera makes of the same scene.
  json expected;
  {
    Station s(Camera::Simulated, scene);
    ASSERT_TRUE(s.Calibrated()) << s.Output();
    expected = s.Ask("MEASURE");
    ASSERT_TRUE(expected.is_object()) << s.Output();
  }
  for (const std::string& recording : {dir.file("parcel.bag"), dir.file("parcel")}) {
    RunFolder run;
    StationProcess station(run.path(), kWords, {{"DIMCORE_CAMERA_RECORDING", recording}});
    // Calibrated on the recording (the box is there from the start), then asked.
    ASSERT_TRUE(station.WaitForStdout("Vision: Calibrate 2 \n\n", 30s))
        << station.Stdout() << station.Stderr();
    std::remove(run.response().c_str());
    testsupport::WriteFileAtomically(run.request(), R"({"COMMAND":"MEASURE"})");
    ASSERT_TRUE(WaitUntil([&] { return FileExists(run.response()); }, 60s)) << station.Stdout();
    const json r = json::parse(testsupport::ReadFile(run.response()), nullptr, false);
    ASSERT_TRUE(r.is_object());
    for (const char* side : {"X", "Y", "Z"}) {
      EXPECT_NEAR(r[side].get<double>(), expected[side].get<double>(), 1.0)
          << recording << " " << side << " " << r.dump() << " vs " << expected.dump();
    }
    station.Signal(SIGTERM);
    ASSERT_TRUE(station.WaitForExit(20s)) << recording;
    EXPECT_EQ(station.Stderr(), "") << recording;
  }
}

}  // namespace
