/*
 * Builds scene JSON for the simulated camera and runs a station against it. The constructor writes
 * the scene into the run folder and names it in DIMCORE_CAMERA_SCENE before the process starts.
 * Show rewrites that file later. Ask and MeasureUntilEnded use the RunFolder's request/response
 * file exchange, while Calibrated and EndedLikeAStalledCamera read the captured consoles. Because
 * run is declared before station, the folder exists before the process starts, and on destruction
 * the process is stopped before the folder goes.
 */
#include "tests/support/SceneStation.h"

#include <cstdio>
#include <utility>

namespace testsupport {

// Passed as the station's command-line words when the caller gives none.
const std::vector<std::string> kCameraOnly = {"disable_scales", "disable_automeasure"};

nlohmann::json SceneBox(double length, double width, double height, double x, double y,
                        double yawDeg, double elevation) {
  return {{"size_mm", {length, width, height}},
          {"center_mm", {x, y}},
          {"yaw_deg", yawDeg},
          {"elevation_mm", elevation}};
}

nlohmann::json PlatformScene(std::vector<nlohmann::json> boxes, double platformMm) {
  return {{"platform_distance_mm", platformMm}, {"boxes", std::move(boxes)}};
}

SceneStation::SceneStation(const nlohmann::json& scene, std::map<std::string, std::string> env,
                           std::vector<std::string> words, const std::string& binary) {
  // kNoScene is a default-constructed, null json, so with it no file is written and env is left as
  // given.
  if (!scene.is_null()) {
    Show(scene);
    // emplace keeps a DIMCORE_CAMERA_SCENE the caller already put in env, so an explicit value
    // wins over the scene file's path.
    env.emplace("DIMCORE_CAMERA_SCENE", scenePath());
  }
  station = std::make_unique<StationProcess>(run.path(), std::move(words), std::move(env), binary);
}

void SceneStation::Show(const nlohmann::json& scene) const {
  WriteFileAtomically(scenePath(), scene.dump());
}

bool SceneStation::Calibrated(std::chrono::milliseconds timeout) {
  // Each wait gets the whole timeout, so together they can take up to twice it.
  return station->WaitForStdout("Vision: Calibrate 2 \n\n", timeout) &&
         WaitUntil([&] { return PngComplete(run.photo()); }, timeout);
}

nlohmann::json SceneStation::Ask(const std::string& command, std::chrono::milliseconds timeout) {
  const std::string response =
      testsupport::Ask(run, nlohmann::json{{"COMMAND", command}}.dump(), timeout);
  // With exceptions turned off, malformed text yields a discarded json value instead of throwing;
  // no response at all (a timeout) yields null.
  return response.empty() ? nlohmann::json() : nlohmann::json::parse(response, nullptr, false);
}

bool SceneStation::MeasureUntilEnded(int requests, std::chrono::milliseconds wait,
                                     std::chrono::milliseconds timeout) {
  for (int i = 0; i < requests && station->Running(); ++i) {
    // The stale response goes first, so the wait below can only be satisfied by an answer to this
    // request.
    std::remove(run.response().c_str());
    WriteFileAtomically(run.request(), R"({"COMMAND":"MEASURE"})");
    // The result is ignored: an unanswered request just leads to the next one, and the loop stops
    // early once the process is no longer running.
    WaitUntil([&] { return FileExists(run.response()) || !station->Running(); }, wait);
  }
  return station->WaitForExit(timeout);
}

::testing::AssertionResult SceneStation::EndedLikeAStalledCamera(
    const std::vector<std::string>& errorParts) {
  if (station->Running()) return ::testing::AssertionFailure() << "still running";
  if (station->ExitStatus() != 0) {
    return ::testing::AssertionFailure() << "exit status " << station->ExitStatus();
  }
  for (const std::string& part : errorParts) {
    if (station->Stderr().find(part) == std::string::npos) {
      return ::testing::AssertionFailure() << "no \"" << part << "\" in " << station->Stderr();
    }
  }
  // A nonzero status or a missing error part is reported before the missing orderly exit, so the
  // first failing check names the fault.
  if (station->Stdout().find("CORE: APPLICATION EXITING\n") == std::string::npos) {
    return ::testing::AssertionFailure() << "no orderly exit in " << station->Stdout();
  }
  return ::testing::AssertionSuccess();
}

std::string SceneStation::Output() { return station->Stdout() + station->Stderr(); }

}  // namespace testsupport
