#pragma once

// A scene of the simulated camera as a plain value: boxes on a platform seen from above, and how
// the camera behaves (noise, holes, streams, stalling). SceneFile.h reads one from JSON.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "camera/Types.h"

namespace dimcam {

// A box standing on (or lifted above) the platform. Millimetres and degrees; x toward higher image
// columns, y toward higher rows, both measured on the platform from the point under the optical
// axis.
struct SceneBox {
  float size_mm[3] = {0, 0, 0};  // length (along x before turning), width, height
  float center_mm[2] = {0, 0};   // centre of the footprint
  float yaw_deg = 0;             // turn about the vertical, from +x toward +y
  float elevation_mm = 0;        // bottom above the platform
  float hole_fraction = 0;       // share of its pixels without depth (dark or glossy surfaces)
  // A top that is not flat; left unset, the scene's `box_tops` decide (BoxTop.h).
  std::optional<float> top_bulge_mm = std::nullopt;         // the middle domed up by this much
  std::optional<float> top_tilt_deg = std::nullopt;         // the top turned about its centre
  std::optional<float> top_tilt_toward_deg = std::nullopt;  // where it goes down, like yaw_deg
};

// The tops of the boxes that do not give their own shape: cardboard domed up, a top tilted by the
// box beneath it.
struct SceneBoxTops {
  float bulge_mm = 0;
  float tilt_deg = 0;
};

// An active stereo camera: depth from the disparity between two imagers `baseline_mm` apart, the
// second imager toward higher columns (+x) of the first, whose view the depth picture shows.
struct SceneStereo {
  float baseline_mm = 50;
  float subpixel = 0.08f;       // RMS disparity error, pixels
  float temporal_share = 0.2f;  // share of that error (RMS) drawn afresh every frame; the rest is
                                // fixed per pixel (the projector's pattern)
  bool shadow = true;           // no depth where the second imager cannot see the point
  bool flying_pixels = true;    // values between the two sides of a depth edge
  // Wrong values beside holes: the matcher locks onto a repeat of the projector's pattern.
  float rim_outliers = 0;            // share of the pixels beside a hole that get a wrong value
  float rim_outlier_ratio = 0.5f;    // the wrong depth as a share of the true one
  float rim_outlier_spread = 0.02f;  // RMS spread of that ratio, as a share of it
};

// The camera's mount: tilted about its x and y axes, and its axis shifted over the platform.
struct ScenePose {
  float tilt_deg[2] = {0, 0};
  float axis_offset_mm[2] = {0, 0};
};

// Field names are those of the scene document (member for member).
struct Scene {
  float platform_distance_mm = 1000;
  float fov_deg[2] = {65, 40};
  std::vector<SceneBox> boxes;
  float depth_noise_mm = 0;  // standard deviation at 1 m, growing with distance squared
  float hole_fraction = 0;   // share of pixels without depth
  std::uint64_t seed = 1;
  std::vector<StreamType> streams = {StreamType::Depth, StreamType::Color};
  std::optional<std::uint64_t> stall_after_frames;
  std::optional<SceneStereo> stereo;
  std::optional<ScenePose> pose;
  // Brown-Conrady coefficients k1, k2, p1, p2, k3 of the colour lens, reported in the colour
  // stream's intrinsics; the colour picture is rendered through them.
  std::optional<std::array<float, 5>> color_distortion;
  SceneBoxTops box_tops;
};

// A scene's angle (degrees) in radians.
inline double Radians(double degrees) { return degrees * 3.14159265358979323846 / 180.0; }

// True when the scene asks for any camera artefact beyond noise and holes (stereo, pose, colour
// distortion, a box with holes of its own or a top that is not flat): such scenes take the
// realistic rendering path.
bool IsRealistic(const Scene& scene);

}  // namespace dimcam
