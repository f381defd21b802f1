#pragma once

#include "camera/BackendChoice.h"
#include "core/CameraSettings.h"
#include "core/CommandLine.h"
#include "core/HttpSettings.h"
#include "core/MqttSettings.h"
#include "core/ScaleSettings.h"
#include "core/TradeSettings.h"
#include "station/Environment.h"

namespace station {

// What the station is told at start besides its configuration file (which goes into the shared
// records: paths, offsets and measuring method into CoreParams, the offset into Configuration):
// the command line's mode words and the environment. Built once in Main and handed down.
struct Settings {
  core::CommandLine words;
  Environment environment;
  // Replaces the camera the environment chooses, when set (test builds only).
  dimcam::BackendFactory camera;
  // The configuration file's table "mqtt": where results are also published (off without it).
  core::MqttSettings mqtt;
  // The station's page, API and metrics (the table "http"; off without it).
  core::HttpSettings http;
  // The table "camera": the depth stream's mode (1280 x 720 at 6 fps without it).
  core::CameraSettings cameraSettings;
  // What the station knows of its scale (the table "scales"): its capacity.
  core::ScaleSettings scales;
  // Trade mode (the table "trade"; off without it).
  core::TradeSettings trade;
};

}  // namespace station
