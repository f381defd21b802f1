#pragma once

// The simulated camera's pictures: a scene rendered by casting one ray per pixel through the
// stream's intrinsics, so that deprojecting a pixel at its depth gives back the point the ray hit.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "camera/Frame.h"
#include "camera/Types.h"
#include "camera/sim/Scene.h"

namespace dimcam {

// Renders scenes at one image size. Construction prepares per-image tables, so keep one per size.
class SceneRenderer {
 public:
  explicit SceneRenderer(const Intrinsics& intrinsics);
  ~SceneRenderer();
  SceneRenderer(SceneRenderer&&) noexcept;
  SceneRenderer& operator=(SceneRenderer&&) noexcept;

  const Intrinsics& intrinsics() const;
  // Fills depth (width*height values, 1 mm units, 0 = no depth) and/or colour (3 bytes per pixel,
  // RGB or BGR order); either may be null. Noise and holes depend on scene.seed and frameNumber
  // only. The scene's field of view is not used: the intrinsics given at construction are.
  void Render(const Scene& scene, unsigned long long frameNumber, std::uint16_t* depth,
              std::uint8_t* color, bool bgr = false) const;

 private:
  // Scenes with stereo artefacts, a mount pose or boxes with holes of their own.
  void RenderRealistic(const Scene& scene, unsigned long long frameNumber, std::uint16_t* depth,
                       std::uint8_t* color, bool bgr) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Frames of the started profiles, one call per frame set; keeps a renderer per image size.
class FrameGenerator {
 public:
  // Depth (Z16, 1 mm) and registered colour, infrared as gray, each with the intrinsics of the
  // scene's field of view at its size; depth first, then colour, then infrared. Profiles without
  // an image are left out.
  std::vector<Frame> Generate(const Scene& scene, const std::vector<StreamProfile>& profiles,
                              unsigned long long frameNumber, double timestampMs);

 private:
  std::map<std::pair<int, int>, SceneRenderer> renderers_;
  std::map<std::pair<int, int>, SceneRenderer> colorRenderers_;  // a distorted colour lens
};

// Depth (Z16, 1 mm) and colour (RGB8, registered to depth) frames of a scene at one size, with the
// intrinsics of the scene's field of view. Streams missing from scene.streams are left out.
FrameSet RenderFrameSet(const Scene& scene, int width, int height,
                        unsigned long long frameNumber = 1);

}  // namespace dimcam
