#pragma once

#include <optional>
#include <string>

namespace station {

// Everything the station takes from its environment. Read once, at the start, here and nowhere
// else; the modules are handed the values. The variable names are frozen: service files and
// integrators' scripts set them.
struct Environment {
  // DIMCORE_CAMERA_SCENE: the simulated camera renders this scene file ("": no simulated camera).
  std::string cameraScene;
  // DIMCORE_CAMERA_RECORDING: play this recorded session (a folder with session.json, or a .bag)
  // instead of a camera; it takes precedence over the scene ("": no recording).
  std::string cameraRecording;
  // DIMCORE_CAMERA_RECORDING_LOOP: "0" stops the recording after its last frame; anything else,
  // or unset, starts it again.
  bool cameraRecordingLoop = true;
  // DIMCORE_SCALES_DEVICE: the scale's device instead of the port table's /dev/ttySCALES0.
  std::string scalesDevice;
  // DIMCORE_SNAPSHOT_DIR: the folder of ColorImage.png and DepthImage.png ("/tmp/" when unset).
  std::string snapshotDir = "/tmp/";
  // DIMCORE_POWEROFF_COMMAND: run through /bin/sh -c instead of "shutdown -P now" (unset: none).
  std::optional<std::string> powerOffCommand;
};

Environment ReadEnvironment();

}  // namespace station
