// The whole station on recorded sessions (DIMCORE_CAMERA_RECORDING): a recording of a simulated
// scene measures as the simulated camera does, the fixture recording plays, a recording that is
// told to stop ends like a stalled camera, and one that cannot be played is explained.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "camera/recording/SceneRecording.h"
#include "camera/sim/SceneFile.h"
#include "tests/support/StationProcess.h"

namespace {

using nlohmann::json;
using testsupport::FileExists;
using testsupport::RunFolder;
using testsupport::StationProcess;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

const std::vector<std::string> kWords = {"disable_scales", "disable_automeasure"};
const std::string kFixture = std::string(DIMCORE_SOURCE_DIR) + "/tests/fixtures/recording-box";

// The box of the fixture: 200 x 150 x 120 mm beside the point under the camera, which the
// calibration reads, on a platform 1000 mm away.
json BoxScene() {
  return {{"platform_distance_mm", 1000},
          {"boxes", {{{"size_mm", {200, 150, 120}}, {"center_mm", {170, 40}}}}}};
}

// The station in a run folder of its own with the given environment.
class Station {
 public:
  explicit Station(std::map<std::string, std::string> env) {
    station = std::make_unique<StationProcess>(run.path(), kWords, std::move(env));
  }

  // Start-up calibration and the unasked first measurement done (its last act is the photo).
  bool Calibrated() {
    return station->WaitForStdout("Vision: Calibrate 2 \n\n", 20s) &&
           WaitUntil([&] { return testsupport::PngComplete(run.photo()); }, 10s);
  }

  // Sends a request and returns the parsed response (null when none came).
  json Ask(const std::string& command) {
    std::remove(run.response().c_str());
    testsupport::WriteFileAtomically(run.request(), json{{"COMMAND", command}}.dump());
    if (!WaitUntil([&] { return FileExists(run.response()); }, 30s)) return json();
    const std::string text = testsupport::ReadFile(run.response());
    std::remove(run.response().c_str());
    return json::parse(text, nullptr, false);
  }

  RunFolder run;
  std::unique_ptr<StationProcess> station;
};

// Calibrates, measures once on request and stops; the response, or null.
json MeasureOnce(const std::map<std::string, std::string>& env) {
  Station s(env);
  EXPECT_TRUE(s.Calibrated()) << s.station->Stdout() << s.station->Stderr();
  const json r = s.Ask("MEASURE");
  EXPECT_TRUE(r.is_object()) << s.station->Stdout() << s.station->Stderr();
  s.station->Stop();
  EXPECT_EQ(s.station->ExitStatus(), 0);
  EXPECT_EQ(s.station->Stderr(), "");
  return r;
}

TEST(RecordingStation, MeasuresTheBoxAsTheSimulatedCameraDoes) {
  testsupport::TempDir dir;
  const std::string scene = dir.file("scene.json");
  testsupport::WriteFile(scene, BoxScene().dump());
  dimcam::RecordScene(dimcam::ParseScene(BoxScene().dump()), dir.file("recording"), {});

  const json simulated = MeasureOnce({{"DIMCORE_CAMERA_SCENE", scene}});
  const json recorded = MeasureOnce({{"DIMCORE_CAMERA_RECORDING", dir.file("recording")}});
  ASSERT_TRUE(simulated.is_object());
  ASSERT_TRUE(recorded.is_object());
  EXPECT_EQ(recorded["STATUS"], true);
  EXPECT_NEAR(recorded["Z"].get<double>(), 120, 1.5);
  // The same pictures: the same answer.
  for (const char* member : {"X", "Y", "Z"}) {
    EXPECT_NEAR(recorded[member].get<double>(), simulated[member].get<double>(), 0.5) << member;
  }
  for (const char* flag :
       {"MEASURE_ERROR_EMPTY_X", "MEASURE_ERROR_EMPTY_Y", "MEASURE_ERROR_EMPTY_Z",
        "MEASURE_ERROR_HANDS_DETECTED", "SERVER_ERROR_NO_LIDAR"}) {
    EXPECT_EQ(recorded[flag], false) << flag;
  }
}

// The fixture holds three pairs; the station takes a frame for its calibration and for each
// measurement, so the second measurement asked for takes a fourth: the recording loops unless told
// otherwise.
TEST(RecordingStation, PlaysTheFixtureRound) {
  Station s({{"DIMCORE_CAMERA_RECORDING", kFixture}});
  ASSERT_TRUE(s.Calibrated()) << s.station->Stdout() << s.station->Stderr();
  for (int i = 0; i < 2; ++i) {
    const json r = s.Ask("MEASURE");
    ASSERT_TRUE(r.is_object()) << s.station->Stdout() << s.station->Stderr();
    EXPECT_EQ(r["STATUS"], true);
    // What the simulated camera gives for this scene (the contour method takes in the side wall
    // seen off the axis, hence the longer side).
    EXPECT_NEAR(r["X"].get<double>(), 149.5, 0.5);
    EXPECT_NEAR(r["Y"].get<double>(), 205.9, 0.5);
    EXPECT_NEAR(r["Z"].get<double>(), 120, 0.5);
  }
  EXPECT_TRUE(s.station->Running());
  s.station->Stop();
  EXPECT_EQ(s.station->Stderr(), "");
}

// Told to stop at the end, the recording delivers nothing more: the station takes a frame for
// each measurement, and the one after the last pair comes only as the camera error after the frame
// wait (15 s), as with a stalled camera; the station stops.
TEST(RecordingStation, StoppedRecordingEndsLikeAStalledCamera) {
  Station s({{"DIMCORE_CAMERA_RECORDING", kFixture}, {"DIMCORE_CAMERA_RECORDING_LOOP", "0"}});
  ASSERT_TRUE(s.Calibrated()) << s.station->Stdout() << s.station->Stderr();
  // Three pairs: a few requests use them up; the one that finds no frame gets no answer.
  for (int i = 0; i < 4 && s.station->Running(); ++i) {
    std::remove(s.run.response().c_str());
    testsupport::WriteFileAtomically(s.run.request(), R"({"COMMAND":"MEASURE"})");
    WaitUntil([&] { return FileExists(s.run.response()) || !s.station->Running(); }, 30s);
  }
  ASSERT_TRUE(s.station->WaitForExit(60s)) << s.station->Stdout() << s.station->Stderr();
  EXPECT_EQ(s.station->ExitStatus(), 0);
  EXPECT_NE(s.station->Stderr().find("RealSense error calling wait_for_frames(timeout_ms:15000):\n"
                                     "    Frame didn't arrive within 15000\n"),
            std::string::npos)
      << s.station->Stderr();
  EXPECT_NE(s.station->Stdout().find("CORE: APPLICATION EXITING\n"), std::string::npos);
}

// A recording that cannot be played is no camera: one line saying why, then the module's lines,
// never another camera (not even the scene that is named as well).
TEST(RecordingStation, RecordingThatCannotBePlayedIsExplainedOnce) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.file("scene.json"), BoxScene().dump());
  const std::string missing = dir.file("no-recording");
  Station s(
      {{"DIMCORE_CAMERA_RECORDING", missing}, {"DIMCORE_CAMERA_SCENE", dir.file("scene.json")}});
  ASSERT_TRUE(s.station->WaitForExit(20s)) << s.station->Stdout() << s.station->Stderr();
  EXPECT_EQ(s.station->ExitStatus(), 0);
  EXPECT_EQ(s.station->Stderr(), "Recorded camera: cannot play \"" + missing + "\": " + missing +
                                     ": not a folder\n"
                                     "The demo requires Realsense camera with RGB sensor\n"
                                     "The demo requires Realsense camera with DEPTH sensor\n"
                                     "ERROR[VISION MODULE] : Can't init.\n");
}

}  // namespace
