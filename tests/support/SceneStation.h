#pragma once

// The real station on a camera of the test's choice, most often the simulated camera looking at a
// scene file in its run folder; always stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/StationProcess.h"

namespace testsupport {

// A station that neither weighs nor measures on its own: the camera's part alone.
extern const std::vector<std::string> kCameraOnly;

// No scene file: the environment given chooses the camera.
inline const nlohmann::json kNoScene;

// A box of a scene: sides, centre on the platform, turn and height above the platform, in mm and
// degrees (the scene format of camera/sim/README.md).
nlohmann::json SceneBox(double length, double width, double height, double x, double y,
                        double yawDeg = 0, double elevation = 0);
// A platform at the given distance from the camera with the boxes on it.
nlohmann::json PlatformScene(std::vector<nlohmann::json> boxes = {}, double platformMm = 1000);

// A run folder with the scene in its scene.json, and the station started there with
// DIMCORE_CAMERA_SCENE naming it (with kNoScene none: env chooses the camera, a recording for
// instance). The station is stopped when the object goes, also when a test fails.
class SceneStation {
 public:
  explicit SceneStation(const nlohmann::json& scene, std::map<std::string, std::string> env = {},
                        std::vector<std::string> words = kCameraOnly,
                        const std::string& binary = DIMCORE_BINARY);

  std::string scenePath() const { return run.file("scene.json"); }
  // Changes what the camera sees; the next frame shows it.
  void Show(const nlohmann::json& scene) const;

  // Start-up calibration and the unasked first measurement done (its last act is the photo,
  // written in place: only a complete one counts). A request that came while that measurement was
  // under way would get its result.
  bool Calibrated(std::chrono::milliseconds timeout = 20s);
  // Sends a request with this command and returns the parsed response (null when none came).
  nlohmann::json Ask(const std::string& command, std::chrono::milliseconds timeout = 30s);
  // Sends MEASURE requests, each waited for up to `wait`, until one goes unanswered because the
  // station has ended (a camera that stops sending ends it) or `requests` were sent; then waits up
  // to `timeout` for the end. True when the station has ended.
  bool MeasureUntilEnded(int requests, std::chrono::milliseconds wait,
                         std::chrono::milliseconds timeout);
  // The station ended as a camera that stops sending ends it: status 0, the frame wait's error
  // (each of errorParts) on standard error, then the orderly exit on standard output.
  ::testing::AssertionResult EndedLikeAStalledCamera(const std::vector<std::string>& errorParts);
  // Both consoles, for a failure's message.
  std::string Output();

  RunFolder run;
  std::unique_ptr<StationProcess> station;
};

}  // namespace testsupport
