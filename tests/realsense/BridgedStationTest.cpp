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
#include "tests/support/SceneStation.h"
#include "tools/record/Record.h"

namespace {

using nlohmann::json;
using testsupport::FileExists;
using testsupport::PlatformScene;
using testsupport::SceneBox;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

enum class Camera { Simulated, Library, LibraryYuyvFirst };

std::map<std::string, std::string> BridgeEnvironment(Camera camera) {
  if (camera == Camera::LibraryYuyvFirst) return {{"DIMCORE_BRIDGE_YUYV_FIRST", "1"}};
  return {};
}

// A run folder with a scene file, and the station on it with the chosen camera.
class Station : public testsupport::SceneStation {
 public:
  Station(Camera camera, const json& scene)
      : SceneStation(scene, BridgeEnvironment(camera), testsupport::kCameraOnly,
                     camera == Camera::Simulated ? DIMCORE_BINARY : DIMCORE_BRIDGED_BINARY) {}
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
    Station s(camera, PlatformScene());
    ASSERT_TRUE(s.Calibrated(30s)) << s.Output();
    EXPECT_TRUE(s.station->WaitForStdout("Max distance fixed in 1000.000000 mm\n\n", 1s));
    s.Show(PlatformScene({GetParam().box}));
    // A camera's frames come a frame or two late: the first answer may still show the empty
    // platform, as on a real station when a box was put down a moment before.
    ASSERT_TRUE(WaitUntil(
        [&] {
          answers[camera] = s.Ask("MEASURE", 60s);
          return !answers[camera].is_object() || answers[camera]["Z"].get<double>() > 0;
        },
        60s))
        << s.Output();
    ASSERT_TRUE(answers[camera].is_object()) << s.Output();
    EXPECT_EQ(answers[camera]["SERVER_ERROR_NO_LIDAR"], false);
    s.station->Signal(SIGTERM);
    ASSERT_TRUE(s.station->WaitForExit(20s)) << s.Output();
    EXPECT_EQ(s.station->ExitStatus(), 0);
    EXPECT_EQ(s.station->Stderr(), "");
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

INSTANTIATE_TEST_SUITE_P(
    Boxes, OnTheLibrary,
    ::testing::Values(Placement{"Centred", SceneBox(400, 300, 200, 0, 40)},
                      Placement{"Turned", SceneBox(320, 210, 150, 60, 20, 25)}),
    [](const ::testing::TestParamInfo<Placement>& i) { return std::string(i.param.name); });

TEST(OnTheLibrary, CalibrateFixesThePlatformDistanceAgain) {
  Station s(Camera::Library, PlatformScene());
  ASSERT_TRUE(s.Calibrated(30s)) << s.Output();
  s.Show(PlatformScene({}, 1200));  // the platform was lowered
  ASSERT_TRUE(s.station->WaitForStdout("Bridge: the changed scene is on the camera\n", 30s))
      << s.Output();
  testsupport::WriteFileAtomically(s.run.request(), R"({"COMMAND":"CALIBRATE"})");
  ASSERT_TRUE(s.station->WaitForStdout("Max distance fixed in 1200.000000 mm\n\n", 30s))
      << s.Output();
}

// A camera that stops sending: the next measurement's frame wait gives up after 15 s in the
// library, the station says so in the library's words and stops.
TEST(OnTheLibrary, CameraThatStallsEndsTheStation) {
  json scene = PlatformScene();
  scene["stall_after_frames"] = 3;
  Station s(Camera::Library, scene);
  ASSERT_TRUE(s.station->WaitForStdout("Vision: Calibrate 2 \n\n", 30s)) << s.Output();
  // The frames sent before the stall may still be queued: measure until one finds none.
  ASSERT_TRUE(s.MeasureUntilEnded(4, 60s, 60s)) << s.Output();
  EXPECT_TRUE(s.EndedLikeAStalledCamera({"RealSense error calling rs2_pipeline_wait_for_frames(",
                                         "Frame didn't arrive within 15000"}));
}

// A field engineer records a parcel with dimcore-record; a developer replays it through the plain
// station binary, from the .bag (through the library) and from the folder (through our reader).
TEST(Recorded, SessionReplaysThroughTheStation) {
  testsupport::TempDir dir;
  // Beside the centre pixel, which the calibration reads: the box is there from the first frame.
  const json scene = PlatformScene({SceneBox(200, 150, 120, 170, 40)});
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
    ASSERT_TRUE(s.Calibrated(30s)) << s.Output();
    expected = s.Ask("MEASURE", 60s);
    ASSERT_TRUE(expected.is_object()) << s.Output();
  }
  for (const std::string& recording : {dir.file("parcel.bag"), dir.file("parcel")}) {
    testsupport::SceneStation s(testsupport::kNoScene, {{"DIMCORE_CAMERA_RECORDING", recording}});
    // Calibrated on the recording (the box is there from the start), then asked.
    ASSERT_TRUE(s.station->WaitForStdout("Vision: Calibrate 2 \n\n", 30s)) << s.Output();
    const json r = s.Ask("MEASURE", 60s);
    ASSERT_TRUE(r.is_object()) << s.Output();
    for (const char* side : {"X", "Y", "Z"}) {
      EXPECT_NEAR(r[side].get<double>(), expected[side].get<double>(), 1.0)
          << recording << " " << side << " " << r.dump() << " vs " << expected.dump();
    }
    s.station->Signal(SIGTERM);
    ASSERT_TRUE(s.station->WaitForExit(20s)) << recording;
    EXPECT_EQ(s.station->Stderr(), "") << recording;
  }
}

}  // namespace
