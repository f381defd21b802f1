#pragma once

// Four figures that tell a stereo depth camera's pictures from an ideal camera's, computed the same
// way on rendered and on recorded frames (depth in millimetres, row-major, 0 = no depth):
// - the share of pixels without depth;
// - frame-to-frame differences of one static scene (pixels with depth in both frames);
// - the share of depth-edge pixels holding a value between the two sides: a pixel whose left and
//   right (or upper and lower) neighbours both have depth and differ by more than kEdgeStepMm is
//   on an edge, and it is between when it lies more than a tenth of the step from either side;
// - the lengths of runs of missing depth along a row whose two ends differ by more than
//   kEdgeStepMm (the shadows beside depth steps);
// - the share of pixels holding an isolated wrong value: off the median of the pixels with depth in
//   the 7x7 square around it (at least six of them) by more than a quarter of it, and within 30 mm
//   of at most two of them (a flying pixel lies nearer its sides, and has neighbours like it).

#include <cstdint>
#include <vector>

#include "camera/sim/Scene.h"

namespace dimcam {

struct RealityFigures {
  double missingShare = 0;
  double diffMedianMm = 0, diffP90Mm = 0, diffP99Mm = 0;
  double edgeBetweenShare = 0;
  double shadowRunMedianPx = 0, shadowRunP90Px = 0;
  long edgePixels = 0;
  long shadowRuns = 0;
  double isolatedShare = 0;
};

inline constexpr int kRealityEdgeStepMm = 50;
inline constexpr int kIsolatedOffShare = 4;

// What recorded frames of such a camera show (640x480, cartons 1.5-1.7 m away over a floor at
// about 2 m): the figures a realistic scene must come near.
inline constexpr RealityFigures kRecordedFigures{0.09, 2, 6, 15, 2.0 / 3, 6, 13, 0, 0, 0.0005};

// That geometry as a scene with the "d400" preset: 640x480 at fx = fy = 607, four cartons.
Scene RealityCheckScene(std::uint64_t seed);

// The figures of frames 1 and 2 of the scene rendered at 640x480.
RealityFigures RenderedRealityFigures(const Scene& scene);

RealityFigures ComputeRealityFigures(const std::vector<std::uint16_t>& first,
                                     const std::vector<std::uint16_t>& second, int width,
                                     int height);

}  // namespace dimcam
