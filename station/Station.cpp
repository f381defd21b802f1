#include "station/Station.h"

#include <pthread.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "camera/BackendChoice.h"
#include "scales/Scales2.h"
#include "server/ServerJson2.h"
#include "station/Page.h"
#include "station/PowerOff.h"
#include "vision/Vision.h"

namespace station {
namespace {

// A thread that carries its name in ps, top and gdb.
template <typename Body>
std::thread NamedThread(const char* name, Body body) {
  return std::thread([name, body = std::move(body)]() mutable {
    pthread_setname_np(pthread_self(), name);
    body();
  });
}

}  // namespace

Station::Station(Settings settings, CoreParams& params, Measurement& measurement,
                 Configuration& configuration)
    : settings_(std::move(settings)),
      params_(params),
      measurement_(measurement),
      configuration_(configuration) {}

int Station::Run() {
  const Environment& env = settings_.environment;
  // The station's page, when the configuration asks for it: listening before any module starts,
  // so that a port it cannot have stops the start with nothing running.
  std::unique_ptr<Page> page;
  if (settings_.http.enabled) {
    page = std::make_unique<Page>(settings_.http, params_, configuration_, results_);
    if (!page->Start(std::cout)) return 1;
  }

  servermod::ServerJson::Options serverOptions;
  serverOptions.results = &results_;
  if (page) {
    serverOptions.metrics = &page->metrics;
    serverOptions.control = page->control();
  }
  std::thread server = NamedThread(
      "server", [server = servermod::ServerJson(params_, measurement_, configuration_,
                                                serverOptions)]() mutable { server.Start(); });
  scalesmod::Scales2::Options scalesOptions;
  scalesOptions.device = env.scalesDevice;
  if (page) {
    scalesOptions.status = &page->scale;
    scalesOptions.metrics = &page->metrics;
  }
  std::thread scales = NamedThread(
      "scales", [scales = scalesmod::Scales2(params_, measurement_, scalesOptions),
                 disable = settings_.words.disable_scales]() mutable { scales.Run(disable); });
  visionmod::Options visionOptions;
  visionOptions.snapshotDir = env.snapshotDir;
  visionOptions.camera = [scene = env.cameraScene] { return dimcam::ChooseBackend(scene); };
  if (page) {
    visionOptions.pictures = &page->pictures;
    visionOptions.metrics = &page->metrics;
  }
  // The vision module lives until the very end: it lets go of the camera after the power-off
  // command has run, as it always has.
  visionmod::Vision vision(params_, measurement_, configuration_, visionOptions);
  vision.Run(settings_.words.disable_lidar);

  std::cout << "CORE: APPLICATION EXITING\n";
  // Also for a vision loop that ended on its own (a camera failure): every loop ends now.
  params_.APPLICATION_STOP_REQUEST = true;
  server.join();
  scales.join();
  // After the command server: every control request it took has been answered.
  if (page) page->Stop();
  std::ostringstream banner;
  banner << "\n\n\nCORE: ---------------------------SHUTDOWN "
            "DEVICE---------------------------\n\n\n";
  std::cout << banner.str() << std::flush;
  if (params_.SHUTDOWN_REQUEST) PowerOff(env.powerOffCommand);
  return 0;
}

}  // namespace station
