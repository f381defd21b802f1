#include "station/Station.h"

#include <pthread.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "camera/BackendChoice.h"
#include "core/ConfigFile.h"
#include "fleet/Publisher.h"
#include "scales/Scales2.h"
#include "server/ServerJson2.h"
#include "station/Audit.h"
#include "station/Page.h"
#include "station/PowerOff.h"
#include "station/TradeLog.h"
#include "trade/SoftwareIdentity.h"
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
  // What runs, always said first; in trade mode the audit trail is open before anything counts.
  const trade::SoftwareIdentity software = trade::IdentifySoftware();
  Audit audit(software, settings_.trade, audit_, std::cout);
  // The station's page, when the configuration asks for it: listening before any module starts,
  // so that a port it cannot have stops the start with nothing running.
  std::unique_ptr<Page> page;
  if (settings_.http.enabled) {
    page = std::make_unique<Page>(settings_.http, params_, configuration_, results_, software,
                                  audit.counted());
    if (!page->Start(std::cout)) return 1;
  }

  // Trade mode's result log: opened and verified before any module starts; a station that bills
  // does not start without it.
  std::unique_ptr<TradeLog> tradeLog;
  if (settings_.trade.enabled) {
    tradeLog = std::make_unique<TradeLog>("alibi", software.Text(), &audit_,
                                          page ? &page->tradeLog : nullptr, std::cout);
    if (!tradeLog->Open()) return 1;
  }
  // The start's own changes are counted once the result log has said which counter its newest
  // record carries.
  audit.CountStartChanges(core::kConfigFilePath, tradeLog ? tradeLog->LastEvents() : 0, std::cout);

  // Results to the MQTT broker, when configured: subscribed before the server starts, stopped
  // after it has ended, so that its last result is queued too.
  std::unique_ptr<fleet::Publisher> publisher;
  std::thread mqtt;
  if (settings_.mqtt.enabled) {
    fleet::Publisher::Options mqttOptions;
    mqttOptions.settings = settings_.mqtt;
    mqttOptions.inboxLimit = settings_.mqtt.queueLimit;
    publisher = std::make_unique<fleet::Publisher>(mqttOptions);
    results_.Subscribe(
        [target = publisher.get()](const core::PublishedResult& result) { target->Offer(result); });
    mqtt = NamedThread("mqtt", [target = publisher.get()] { target->Run(); });
  }
  servermod::ServerJson::Options serverOptions;
  serverOptions.results = &results_;
  serverOptions.audit = audit.counted();
  serverOptions.trade = settings_.trade;
  if (tradeLog) serverOptions.recordTrade = tradeLog->Recorder();
  if (page) {
    serverOptions.metrics = &page->metrics;
    serverOptions.control = page->control();
  }
  std::thread server = NamedThread(
      "server",
      [server = servermod::ServerJson(params_, measurement_, configuration_, serverOptions),
       control = serverOptions.control]() mutable {
        server.Start();
        // Nobody serves the page's control requests any more: refused at once from now on.
        if (control != nullptr) control->Close();
      });
  scalesmod::Scales2::Options scalesOptions;
  scalesOptions.device = env.scalesDevice;
  scalesOptions.capacityKg = settings_.scales.capacityKg;
  scalesOptions.audit = audit.counted();
  scalesOptions.waitForRest = settings_.trade.enabled;
  scalesOptions.restTimeout =
      std::chrono::milliseconds(static_cast<long long>(settings_.trade.restTimeoutS * 1000));
  if (page) {
    scalesOptions.status = &page->scale;
    scalesOptions.metrics = &page->metrics;
  }
  std::thread scales = NamedThread(
      "scales", [scales = scalesmod::Scales2(params_, measurement_, scalesOptions),
                 disable = settings_.words.disable_scales]() mutable { scales.Run(disable); });
  visionmod::Options visionOptions;
  visionOptions.snapshotDir = env.snapshotDir;
  visionOptions.camera = settings_.camera;
  visionOptions.cameraSettings = settings_.cameraSettings;
  visionOptions.audit = audit.counted();
  visionOptions.trade = settings_.trade;
  if (!visionOptions.camera) {
    dimcam::CameraChoice camera;
    camera.scene = env.cameraScene;
    camera.recording = env.cameraRecording;
    camera.loop = env.cameraRecordingLoop;
    // A recording is opened once for every context of the vision module (one check of its folder,
    // one line when it cannot be played, its decoded frames shared); a scene for each, as before.
    // The vision module calls the factory on this (the main) thread only.
    auto recording = std::make_shared<std::shared_ptr<dimcam::Backend>>();
    visionOptions.camera = [camera, recording] {
      if (camera.recording.empty()) return dimcam::ChooseBackend(camera);
      if (!*recording) *recording = dimcam::ChooseBackend(camera);
      return *recording;
    };
  }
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
  if (publisher) {
    publisher->Stop();
    mqtt.join();
  }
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
