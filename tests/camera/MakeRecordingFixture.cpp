// Writes the fixture recording tests/fixtures/recording-box: the simulated camera at the station's
// mode (depth 1280x720 at 6 fps, colour registered to it) over one box beside the point under the
// camera. Usage: make_recording_fixture FOLDER (a folder that does not hold a recording yet).
#include <iostream>

#include "camera/Types.h"
#include "camera/recording/SceneRecording.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_recording_fixture FOLDER\n";
    return 2;
  }
  // Keep in step with tests/fixtures/recording-box/README.md and the tests that measure the box.
  dimcam::Scene scene;
  scene.platform_distance_mm = 1000;
  scene.boxes.push_back(dimcam::SceneBox{{200, 150, 120}, {170, 40}, 0, 0});
  dimcam::SceneRecordingOptions options;
  options.pairs = 3;
  options.pngCompression = 9;  // flat surfaces: the pictures shrink to a few kilobytes
  try {
    dimcam::RecordScene(scene, argv[1], options);
  } catch (const dimcam::Error& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
