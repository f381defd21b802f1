#pragma once

// The real station with its page on: the simulated camera looking at a box, the scale simulator
// on a pseudo-terminal, [http] on a free loopback port, and an HTTP client for it.
#include <httplib.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/scales/SimulatedScale.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TempDir.h"

namespace pagetest {

using namespace std::chrono_literals;

// The scene of the demo: a box beside the point under the camera.
inline std::string BoxScene() {
  return R"({"platform_distance_mm": 1000,
             "boxes": [{"size_mm": [240, 160, 120], "center_mm": [120, 60], "yaw_deg": 15}]})";
}

struct PageSetup {
  std::string httpTable = "[http]\nlisten = \"127.0.0.1:0\"\n";
  std::vector<std::string> words = {"disable_automeasure"};
  bool withCamera = true;
  std::string scene = BoxScene();
  // The camera's variables instead of the scene (a recording), when not empty.
  std::map<std::string, std::string> camera;
};

class PageStation {
 public:
  using Setup = PageSetup;

  explicit PageStation(Setup setup = Setup()) : setup_(std::move(setup)) {
    run.WriteConfig(run.ConfigText() + "\n" + setup_.httpTable);
    testsupport::WriteFileAtomically(run.file("scene.json"), setup_.scene);
    std::map<std::string, std::string> env{{"DIMCORE_SCALES_DEVICE", scale.path()}};
    if (setup_.withCamera && setup_.camera.empty())
      env["DIMCORE_CAMERA_SCENE"] = run.file("scene.json");
    if (setup_.withCamera) env.insert(setup_.camera.begin(), setup_.camera.end());
    std::vector<std::string> words = setup_.words;
    if (!setup_.withCamera) words.push_back("disable_lidar");
    station = std::make_unique<testsupport::StationProcess>(run.path(), words, env);
  }

  // The page's port from the line the station prints once it listens (0 when it never did).
  int Port() {
    if (port_ != 0) return port_;
    if (!station->WaitForStdout("WEB: The station's page is at http://", 20s)) return 0;
    std::smatch match;
    const std::string out = station->Stdout();
    if (std::regex_search(out, match, std::regex(R"(page is at http://127\.0\.0\.1:(\d+)/)"))) {
      port_ = std::stoi(match[1]);
    }
    return port_;
  }

  std::unique_ptr<httplib::Client> Client() {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", Port());
    client->set_connection_timeout(5, 0);
    client->set_read_timeout(30, 0);
    return client;
  }

  // Start-up calibration and the first measurement done, the empty scale zeroed and then 1.25 kg
  // put on it: the station answers from now on.
  bool Ready() {
    if (!station->WaitForStdout("Calibrating scales with new coeff: 0 on weight 0\n", 30s)) {
      return false;
    }
    scale.Do({"weight 1.25"});
    return scale.Settle() && station->WaitForStdout("Vision: Calibrate 2 \n\n", 30s) &&
           testsupport::WaitUntil([&] { return testsupport::PngComplete(run.photo()); }, 20s);
  }

  // A request through the exchange files; the response line (empty when none came).
  std::string Ask(const std::string& command) {
    std::remove(run.response().c_str());
    testsupport::WriteFileAtomically(run.request(), nlohmann::json{{"COMMAND", command}}.dump());
    if (!testsupport::WaitUntil([&] { return testsupport::FileExists(run.response()); }, 30s)) {
      return "";
    }
    std::string text = testsupport::ReadFile(run.response());
    std::remove(run.response().c_str());
    return text;
  }

  testsupport::RunFolder run;
  scaletest::SimulatedScale scale;
  std::unique_ptr<testsupport::StationProcess> station;

 private:
  Setup setup_;
  int port_ = 0;
};

}  // namespace pagetest
