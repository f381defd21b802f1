#pragma once

// Recordings of the simulated camera: a scene rendered frame by frame into a recording folder,
// for tests and fixtures that need a recording with known contents.

#include <cstddef>
#include <string>

#include "camera/recording/SessionFolder.h"
#include "camera/sim/Scene.h"

namespace dimcam {

struct SceneRecordingOptions {
  std::size_t pairs = 3;
  int width = 1280;  // both streams
  int height = 720;
  int fps = 6;
  int pngCompression = 3;
};

// Renders pairs of depth and colour frames (numbered from 1, so noise and holes differ from pair
// to pair) as the simulated camera delivers them, and writes them with the simulated camera's
// device information. Throws Error when the folder cannot be written.
void RecordScene(const Scene& scene, const std::string& folder,
                 const SceneRecordingOptions& options);

}  // namespace dimcam
