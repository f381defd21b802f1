/*
 * Reads the station's environment variables once into an Environment, with unset variables read as
 * empty text.
 */
#include "station/Environment.h"

#include <cstdlib>
#include <string>

namespace station {
namespace {

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

Environment ReadEnvironment() {
  Environment env;
  env.cameraScene = Variable("DIMCORE_CAMERA_SCENE");
  env.cameraRecording = Variable("DIMCORE_CAMERA_RECORDING");
  // Only the exact text "0" turns looping off; unset reads as "" and keeps it on.
  env.cameraRecordingLoop = std::string(Variable("DIMCORE_CAMERA_RECORDING_LOOP")) != "0";
  env.scalesDevice = Variable("DIMCORE_SCALES_DEVICE");
  const std::string snapshots = Variable("DIMCORE_SNAPSHOT_DIR");
  // An empty DIMCORE_SNAPSHOT_DIR keeps the default folder.
  if (!snapshots.empty()) env.snapshotDir = snapshots;
  // Read with getenv directly so that a set but empty command stays apart from an unset one.
  if (const char* command = std::getenv("DIMCORE_POWEROFF_COMMAND")) env.powerOffCommand = command;
  return env;
}

}  // namespace station
