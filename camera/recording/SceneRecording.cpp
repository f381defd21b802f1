/*
 * Renders a simulated scene into a recording folder. Both streams share one pinhole intrinsics
 * built from the scene's field of view, each generated frame pair is handed to a SessionWriter,
 * and Finish then writes the session description last.
 */
#include "camera/recording/SceneRecording.h"

#include <vector>

#include "camera/sim/FrameGenerator.h"
#include "camera/sim/SimulatedBackend.h"

namespace dimcam {

void RecordScene(const Scene& scene, const std::string& folder,
                 const SceneRecordingOptions& options) {
  const Intrinsics in =
      PinholeIntrinsics(options.width, options.height, scene.fov_deg[0], scene.fov_deg[1]);
  const std::vector<StreamProfile> profiles = {
      StreamProfile(StreamType::Depth, 0, Format::Z16, options.fps, in, true, 1),
      StreamProfile(StreamType::Color, 0, Format::RGB8, options.fps, in, true, 2)};
  SessionWriter::Options writerOptions;
  writerOptions.device = {"Simulated Depth Camera", kSimulatedSerial, "SIM", "0.0.0"};
  writerOptions.pngCompression = options.pngCompression;
  SessionWriter writer(folder, writerOptions);
  FrameGenerator generator;
  for (std::size_t i = 0; i < options.pairs; ++i) {
    writer.Add(FrameSet(generator.Generate(scene, profiles, i + 1, 0.0)));
  }
  // Without Finish the folder has no session description, and SessionFolder::Open refuses it as
  // never finished.
  writer.Finish();
}

}  // namespace dimcam
