// The station with the librealsense2 backend on the software-device bridge in place of a camera
// (tests only). The bridge renders the scene that DIMCORE_CAMERA_SCENE names;
// DIMCORE_BRIDGE_YUYV_FIRST=1 lists the colour sensor's YUYV profiles first.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "station/Main.h"
#include "tests/realsense/RealSenseBridge.h"

int main(int argc, char** argv) {
  // The bridge's threads start before the station takes the stop signals: they must not take
  // them either (the station's signal thread waits for them; threads inherit this mask).
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  rsbridge::BridgeOptions options;
  const char* scene = std::getenv("DIMCORE_CAMERA_SCENE");
  options.scenePath = scene != nullptr ? scene : "";
  const char* yuyv = std::getenv("DIMCORE_BRIDGE_YUYV_FIRST");
  options.yuyvFirst = yuyv != nullptr && std::strcmp(yuyv, "1") == 0;
  rsbridge::Bridge bridge(options);
  return station::Main(argc, argv, bridge.Factory());
}
