#pragma once

// What a camera makes of the true distances its rays meet: holes, noise and, for an active stereo
// camera (the scene's "stereo"), depth measured as disparity, with its noise and steps, the second
// imager's shadow, flying pixels along depth edges and wrong values beside holes.

#include <cstdint>
#include <vector>

#include "camera/Types.h"
#include "camera/sim/Scene.h"

namespace dimcam {

// Work pictures, kept from frame to frame to save their allocation.
struct ArtefactBuffers {
  std::vector<float> measured;        // distances after flying pixels
  std::vector<std::uint8_t> missing;  // pixels without depth for the stereo shadow, then all
                                      // pixels without depth (for the values beside holes)
};

// The depth picture (1 mm units, 0 = no depth) of the true distances `z` along the optical axis
// (0 where the ray meets nothing) and the surfaces `face` (SceneGeometry.h) of a whole picture of
// the intrinsics' size. Draws follow from the scene's seed and the frame number.
void MeasureDepth(const Scene& scene, const Intrinsics& in, unsigned long long frameNumber,
                  const std::vector<float>& z, const std::vector<std::uint8_t>& face,
                  ArtefactBuffers& buffers, std::uint16_t* depth);

}  // namespace dimcam
