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
#include "tests/support/SceneStation.h"

namespace {

using nlohmann::json;
using testsupport::FileExists;
using testsupport::kNoScene;
using testsupport::SceneStation;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

const std::string kFrameWaitError =
    "RealSense error calling wait_for_frames(timeout_ms:15000):\n"
    "    Frame didn't arrive within 15000\n";
const std::string kFixture = std::string(DIMCORE_SOURCE_DIR) + "/tests/fixtures/recording-box";

// The box of the fixture: 200 x 150 x 120 mm beside the point under the camera, which the
// calibration reads, on a platform 1000 mm away.
json BoxScene() {
  return testsupport::PlatformScene({testsupport::SceneBox(200, 150, 120, 170, 40)});
}

// Calibrates, measures once on request and stops; the response, or null.
json MeasureOnce(const std::map<std::string, std::string>& env) {
  SceneStation s(kNoScene, env);
  EXPECT_TRUE(s.Calibrated()) << s.Output();
  const json r = s.Ask("MEASURE");
  EXPECT_TRUE(r.is_object()) << s.Output();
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
  SceneStation s(kNoScene, {{"DIMCORE_CAMERA_RECORDING", kFixture}});
  ASSERT_TRUE(s.Calibrated()) << s.Output();
  for (int i = 0; i < 2; ++i) {
    const json r = s.Ask("MEASURE");
    ASSERT_TRUE(r.is_object()) << s.Output();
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
  SceneStation s(kNoScene,
                 {{"DIMCORE_CAMERA_RECORDING", kFixture}, {"DIMCORE_CAMERA_RECORDING_LOOP", "0"}});
  ASSERT_TRUE(s.Calibrated()) << s.Output();
  // Three pairs: a few requests use them up; the one that finds no frame gets no answer.
  ASSERT_TRUE(s.MeasureUntilEnded(4, 30s, 60s)) << s.Output();
  EXPECT_TRUE(s.EndedLikeAStalledCamera({kFrameWaitError}));
}

// A recording that cannot be played is no camera: one line saying why, then the module's lines,
// never another camera (not even the scene that is named as well).
TEST(RecordingStation, RecordingThatCannotBePlayedIsExplainedOnce) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.file("scene.json"), BoxScene().dump());
  const std::string missing = dir.file("no-recording");
  SceneStation s(kNoScene, {{"DIMCORE_CAMERA_RECORDING", missing},
                            {"DIMCORE_CAMERA_SCENE", dir.file("scene.json")}});
  ASSERT_TRUE(s.station->WaitForExit(20s)) << s.Output();
  EXPECT_EQ(s.station->ExitStatus(), 0);
  EXPECT_EQ(s.station->Stderr(), "Recorded camera: cannot play \"" + missing + "\": " + missing +
                                     ": not a folder\n"
                                     "The demo requires Realsense camera with RGB sensor\n"
                                     "The demo requires Realsense camera with DEPTH sensor\n"
                                     "ERROR[VISION MODULE] : Can't init.\n");
}

}  // namespace
