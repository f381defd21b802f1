#include "station/Main.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "core/CameraSettings.h"
#include "core/CommandLine.h"
#include "core/ConfigFile.h"
#include "core/Configuration.h"
#include "core/CoreParams.h"
#include "core/HttpSettings.h"
#include "core/Measurement.h"
#include "core/MqttSettings.h"
#include "core/ScaleSettings.h"
#include "core/TradeSettings.h"
#include "station/Environment.h"
#include "station/PowerOff.h"
#include "station/Station.h"
#include "station/StopSignals.h"

namespace station {

int Main(int argc, char** argv, dimcam::BackendFactory camera) {
  // Whole lines reach a pipe or the journal as they are printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  Settings settings;
  settings.environment = ReadEnvironment();
  settings.camera = std::move(camera);
  if (!PowerOffCommandUsable(settings.environment.powerOffCommand, std::cerr)) return 1;

  // The only place the process-wide records are fetched; everything below is handed them.
  CoreParams& params = *CoreParams::getInstance();
  Measurement& measurement = *Measurement::getInstance();
  Configuration& configuration = *Configuration::getInstance();
  if (!core::ReadConfiguration(core::kConfigFilePath, &params, &configuration, std::cout)) {
    return 0;  // an unusable configuration file ends the station with status 0, nothing started
  }
  if (!core::ReadMqttSettings(core::kConfigFilePath, &settings.mqtt, std::cout)) {
    return 0;  // so does an unusable [mqtt] table
  }
  // The page is asked for in the file: a table it cannot use is an error, not a station without it.
  if (!core::ReadHttpSettings(core::kConfigFilePath, &settings.http, std::cout)) return 1;
  // So is a camera mode that cannot be read: the camera must not start in another.
  if (!core::ReadCameraSettings(core::kConfigFilePath, &settings.cameraSettings, std::cout)) {
    return 1;
  }
  // So is a scale capacity it cannot use: readings would go unchecked.
  if (!core::ReadScaleSettings(core::kConfigFilePath, &settings.scales, std::cout)) return 1;
  // And a station asked to bill must not start with intervals or ranges it cannot use.
  if (!core::ReadTradeSettings(core::kConfigFilePath, &settings.trade, std::cout)) return 1;
  settings.words = core::ParseCommandLine(argc, argv, &params, std::cout);
  InstallStopSignalHandlers(params);

  return Station(settings, params, measurement, configuration).Run();
}

}  // namespace station
