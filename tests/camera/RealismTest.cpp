// The simulated camera's stereo artefacts, mount pose, dark boxes and colour lens, each checked
// against the geometry that causes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "camera/Processing.h"
#include "camera/sim/FrameGenerator.h"
#include "camera/sim/RealityFigures.h"
#include "camera/sim/SceneFile.h"
#include "tests/camera/Capture.h"

namespace {

using dimcam::Scene;

constexpr int kW = 1280;
constexpr int kH = 720;

struct Picture {
  dimcam::Intrinsics in;
  std::vector<std::uint16_t> depth;
  std::uint16_t At(int u, int v) const { return depth[static_cast<std::size_t>(v) * kW + u]; }
};

Picture Render(const Scene& scene, unsigned long long frame = 1) {
  Picture p;
  p.in = dimcam::PinholeIntrinsics(kW, kH, scene.fov_deg[0], scene.fov_deg[1]);
  p.depth.resize(static_cast<std::size_t>(kW) * kH);
  dimcam::SceneRenderer(p.in).Render(scene, frame, p.depth.data(), nullptr);
  return p;
}

// The stereo camera with only the artefacts asked for.
Scene Stereo(const std::string& stereoMembers, const std::string& boxes = "[]") {
  return dimcam::ParseScene(R"({"stereo": {)" + stereoMembers + R"(}, "boxes": )" + boxes + "}");
}

const char* const kCentredBox = R"([{"size_mm": [400, 300, 200]}])";

TEST(SceneRealism, MembersAndPreset) {
  const Scene plain = dimcam::ParseScene("{}");
  EXPECT_FALSE(dimcam::IsRealistic(plain));
  EXPECT_FALSE(plain.stereo || plain.pose || plain.color_distortion);

  const Scene s = dimcam::ParseScene(R"({"stereo": {"baseline_mm": 55, "shadow": false},
    "pose": {"tilt_deg": [2, -1], "axis_offset_mm": [30, 20]},
    "color_distortion": {"model": "brown_conrady", "coeffs": [0.1, -0.2, 0.001, 0.002, 0.05]},
    "boxes": [{"size_mm": [100, 100, 100], "hole_fraction": 0.4}]})");
  ASSERT_TRUE(s.stereo && s.pose && s.color_distortion);
  EXPECT_FLOAT_EQ(s.stereo->baseline_mm, 55);
  EXPECT_FLOAT_EQ(s.stereo->subpixel, 0.08f) << "members left out keep their defaults";
  EXPECT_FALSE(s.stereo->shadow);
  EXPECT_TRUE(s.stereo->flying_pixels);
  EXPECT_FLOAT_EQ(s.pose->tilt_deg[0], 2);
  EXPECT_FLOAT_EQ(s.pose->axis_offset_mm[1], 20);
  EXPECT_FLOAT_EQ((*s.color_distortion)[4], 0.05f);
  EXPECT_FLOAT_EQ(s.boxes[0].hole_fraction, 0.4f);
  EXPECT_TRUE(dimcam::IsRealistic(s));

  const Scene d400 = dimcam::ParseScene(R"({"preset": "d400"})");
  ASSERT_TRUE(d400.stereo && d400.pose && d400.color_distortion);
  EXPECT_FLOAT_EQ(d400.stereo->baseline_mm, 50);
  EXPECT_GT(d400.hole_fraction, 0);
  EXPECT_GT(d400.stereo->rim_outliers, 0);
  EXPECT_GT(d400.box_tops.bulge_mm, 0);
  EXPECT_GT(d400.box_tops.tilt_deg, 0);
  // Members beside the preset change its values, the rest stay.
  const Scene changed = dimcam::ParseScene(
      R"({"preset": "d400", "hole_fraction": 0, "stereo": {"flying_pixels": false},
          "pose": {"tilt_deg": [2, 0]}})");
  EXPECT_FLOAT_EQ(changed.hole_fraction, 0);
  EXPECT_FALSE(changed.stereo->flying_pixels);
  EXPECT_TRUE(changed.stereo->shadow);
  EXPECT_FLOAT_EQ(changed.pose->tilt_deg[0], 2);
  EXPECT_FLOAT_EQ(changed.pose->axis_offset_mm[0], d400.pose->axis_offset_mm[0]);
  const Scene flatTops = dimcam::ParseScene(R"({"preset": "d400", "box_tops": {"tilt_deg": 0}})");
  EXPECT_FLOAT_EQ(flatTops.box_tops.tilt_deg, 0);
  EXPECT_FLOAT_EQ(flatTops.box_tops.bulge_mm, d400.box_tops.bulge_mm);
}

// The second imager sits toward higher columns: beside the box's left edge (lower columns) it
// cannot see the floor over a band of f B (1/z_top - 1/z_floor) pixels, widened by up to a few
// pixels where the matcher loses the window; right of the box nothing is missing. The picture's
// left strip of f B / z_floor columns is seen by the first imager only.
TEST(SceneRealism, StereoShadowLiesLeftOfRaisedEdgesWithTheGeometricWidth) {
  const Picture p = Render(Stereo(R"("subpixel": 0, "flying_pixels": false)", kCentredBox));
  const double fb = p.in.fx * 50.0;
  const double band = fb * (1 / 800.0 - 1 / 1000.0);                             // 12.6 px
  const int left = static_cast<int>(std::ceil(p.in.ppx - 200 * p.in.fx / 800));  // box's top
  const int right = static_cast<int>(std::floor(p.in.ppx + 200 * p.in.fx / 800));
  int narrowest = kW;
  int widest = 0;
  for (int v = 300; v <= 420; ++v) {
    ASSERT_NE(p.At(left + 1, v), 0) << "the box's own edge is seen, row " << v;
    int run = 0;
    while (p.At(left - 1 - run, v) == 0) ++run;
    narrowest = std::min(narrowest, run);
    widest = std::max(widest, run);
    for (int u = right - 1; u < right + 60; ++u) ASSERT_NE(p.At(u, v), 0) << u << "," << v;
  }
  EXPECT_NEAR(narrowest, band, 1.0);
  EXPECT_GT(widest, narrowest) << "the matcher's fringe varies from row to row";
  EXPECT_LE(widest, band + 12);
  int firstSeen = 0;
  while (firstSeen < kW && p.At(firstSeen, 10) == 0) ++firstSeen;
  EXPECT_NEAR(firstSeen, p.in.ppx - (p.in.ppx - fb / 1000.0), 1.0);
  for (int u = firstSeen; u < kW; ++u) ASSERT_NE(p.At(u, 10), 0) << u;
}

// Flying pixels appear only within two pixels of a depth edge, there in most pixels, and each lies
// between its own side and the other.
TEST(SceneRealism, FlyingPixelsOnlyAtDepthEdges) {
  const std::string boxes = R"([{"size_mm": [300, 200, 150], "center_mm": [120, -60],
                                 "yaw_deg": 20}])";
  const Picture flying = Render(Stereo(R"("subpixel": 0, "shadow": false)", boxes));
  const Picture sharp =
      Render(Stereo(R"("subpixel": 0, "shadow": false, "flying_pixels": false)", boxes));
  long changed = 0;
  long nearEdges = 0;
  for (int v = 2; v < kH - 2; ++v) {
    for (int u = 2; u < kW - 2; ++u) {
      const int truth = sharp.At(u, v);
      int step = 0;
      int nearest = truth;
      for (int k = 1; k <= 2; ++k) {
        for (const int t :
             {sharp.At(u - k, v), sharp.At(u + k, v), sharp.At(u, v - k), sharp.At(u, v + k)}) {
          if (std::abs(t - truth) > step) {
            step = std::abs(t - truth);
            nearest = t;
          }
        }
      }
      const bool edge = step > 10;
      nearEdges += edge;
      if (std::abs(flying.At(u, v) - truth) <= 2) continue;
      ++changed;
      ASSERT_TRUE(edge) << "a flying pixel away from any edge at " << u << "," << v;
      EXPECT_GT(flying.At(u, v), std::min(truth, nearest) - 2);
      EXPECT_LT(flying.At(u, v), std::max(truth, nearest) + 2);
    }
  }
  ASSERT_GT(nearEdges, 1000);
  EXPECT_GT(changed, nearEdges / 2);
}

// Depth noise: disparity noise of `subpixel` pixels is a depth error of z^2 s / (f B) RMS, about a
// fifth of which changes from frame to frame (the rest is the fixed pattern).
TEST(SceneRealism, StereoNoiseFollowsTheDisparityFormula) {
  struct Case {
    float platform;
    float subpixel;
  };
  for (const Case c : {Case{1000, 0.08f}, Case{2000, 0.08f}, Case{1500, 0.2f}}) {
    SCOPED_TRACE(c.platform);
    Scene s = Stereo(R"("shadow": false, "flying_pixels": false)");
    s.platform_distance_mm = c.platform;
    s.stereo->subpixel = c.subpixel;
    const Picture a = Render(s, 1);
    const Picture b = Render(s, 2);
    const double expected = c.platform * c.platform * c.subpixel / (a.in.fx * 50.0);
    double sum = 0;
    double diffSum = 0;
    long n = 0;
    for (std::size_t i = 0; i < a.depth.size(); i += 3) {
      if (a.depth[i] == 0) continue;
      sum += (a.depth[i] - c.platform) * (a.depth[i] - c.platform);
      diffSum += (a.depth[i] - b.depth[i]) * static_cast<double>(a.depth[i] - b.depth[i]);
      ++n;
    }
    ASSERT_GT(n, 100000);
    const double rounding = 1.0 / 12;  // whole millimetres
    EXPECT_NEAR(std::sqrt(sum / n - rounding), expected, expected * 0.08);
    const double temporal = std::sqrt(2.0) * expected * s.stereo->temporal_share;
    EXPECT_NEAR(std::sqrt(diffSum / n), temporal, temporal * 0.25 + 0.3);
  }
}

// A tilted, shifted mount: the platform is still a plane, 1000 mm from the optical centre, whose
// normal is the platform's vertical seen from the camera.
TEST(SceneRealism, TiltShowsAsAPlane) {
  const Scene s =
      dimcam::ParseScene(R"({"pose": {"tilt_deg": [2, -1.5], "axis_offset_mm": [40, -25]}})");
  const Picture p = Render(s);
  // Least squares for z = a x + b y + c over the deprojected pixels (metres are fine: a plane).
  double m[3][4] = {};
  for (int v = 0; v < kH; v += 4) {
    for (int u = 0; u < kW; u += 4) {
      const float pixel[2] = {static_cast<float>(u), static_cast<float>(v)};
      float q[3];
      ASSERT_GT(p.At(u, v), 0);
      dimcam::DeprojectPixelToPoint(q, p.in, pixel, p.At(u, v));
      const double row[4] = {q[0], q[1], 1, q[2]};
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) m[i][j] += row[i] * row[j];
      }
    }
  }
  for (int i = 0; i < 3; ++i) {  // Gauss-Jordan
    for (int k = 0; k < 3; ++k) {
      if (k == i) continue;
      const double f = m[k][i] / m[i][i];
      for (int j = 0; j < 4; ++j) m[k][j] -= f * m[i][j];
    }
  }
  const double a = m[0][3] / m[0][0];
  const double b = m[1][3] / m[1][1];
  const double c = m[2][3] / m[2][2];
  // Normal (-a, -b, 1) normalised; expected: R^T (0, 0, 1) for R = Ry(-1.5) Rx(2).
  const double norm = std::sqrt(a * a + b * b + 1);
  const double ta = 2 * M_PI / 180;
  const double tb = -1.5 * M_PI / 180;
  EXPECT_NEAR(-a / norm, -std::sin(tb), 2e-4);
  EXPECT_NEAR(-b / norm, std::cos(tb) * std::sin(ta), 2e-4);
  EXPECT_NEAR(c / norm, 1000, 0.5) << "distance from the optical centre to the plane";
}

TEST(SceneRealism, DarkBoxLosesItsShareOfPixels) {
  Scene s =
      dimcam::ParseScene(R"({"boxes": [{"size_mm": [400, 300, 200], "hole_fraction": 0.5}]})");
  const Picture p = Render(s);
  long top = 0;
  long holes = 0;
  long floorHoles = 0;
  for (int v = 0; v < kH; ++v) {
    for (int u = 0; u < kW; ++u) {
      const bool onTop = std::abs(u - p.in.ppx) < 240 && std::abs(v - p.in.ppy) < 180;
      const bool onFloor = std::abs(u - p.in.ppx) > 270 || std::abs(v - p.in.ppy) > 200;
      top += onTop;
      holes += onTop && p.At(u, v) == 0;
      floorHoles += onFloor && p.At(u, v) == 0;
    }
  }
  EXPECT_NEAR(static_cast<double>(holes) / top, 0.5, 0.01);
  EXPECT_EQ(floorHoles, 0);
}

TEST(SceneRealism, SameSeedSameFramesOtherSeedOthers) {
  Scene s = dimcam::ParseScene(R"({"preset": "d400", "boxes": [{"size_mm": [300, 200, 150]}]})");
  const Picture a = Render(s, 3);
  EXPECT_EQ(a.depth, Render(s, 3).depth);
  EXPECT_NE(a.depth, Render(s, 4).depth);
  s.seed = 2;
  EXPECT_NE(a.depth, Render(s, 3).depth);
}

// The colour stream reports the lens it is rendered through; aligned to depth, the colours land on
// the surfaces that depth sees there.
TEST(SceneRealism, DistortedColourStreamAlignsToDepth) {
  Scene s = dimcam::ParseScene(R"({"boxes": [{"size_mm": [400, 300, 200], "center_mm": [150, 80],
    "yaw_deg": 25}], "color_distortion": {"model": "brown_conrady",
    "coeffs": [0.12, -0.2, 0.002, -0.001, 0.05]}})");
  // (Colours are per surface: only the edges tell a distorted picture from the ideal one.)
  const dimcam::FrameSet frames = dimcam::RenderFrameSet(s, kW, kH);
  const dimcam::VideoFrame color = frames.get_color_frame();
  const dimcam::Intrinsics in =
      color.get_profile().as<dimcam::VideoStreamProfile>().get_intrinsics();
  EXPECT_EQ(in.model, dimcam::DistortionModel::BrownConrady);
  EXPECT_FLOAT_EQ(in.coeffs[0], 0.12f);
  EXPECT_NE(
      frames.get_depth_frame().get_profile().as<dimcam::VideoStreamProfile>().get_intrinsics(), in);

  s.color_distortion.reset();
  const dimcam::FrameSet ideal = dimcam::RenderFrameSet(s, kW, kH);
  const dimcam::FrameSet aligned = dimcam::Align(dimcam::StreamType::Depth).process(frames);
  const auto* got = static_cast<const std::uint8_t*>(aligned.get_color_frame().get_data());
  const auto* want = static_cast<const std::uint8_t*>(ideal.get_color_frame().get_data());
  const auto* raw = static_cast<const std::uint8_t*>(color.get_data());
  // Over the pixels where any of the pictures shows the box (the platform is one colour).
  const std::uint8_t* platform = want;
  long box = 0;
  long same = 0;
  long rawSame = 0;
  for (long i = 0; i < static_cast<long>(kW) * kH; ++i) {
    auto onPlatform = [&](const std::uint8_t* picture) {
      return std::equal(picture + 3 * i, picture + 3 * i + 3, platform);
    };
    if (onPlatform(want) && onPlatform(got) && onPlatform(raw)) continue;
    // Near the picture's corners the lens shows less than depth sees: nothing aligns there.
    if (got[3 * i] == 0 && got[3 * i + 1] == 0 && got[3 * i + 2] == 0) continue;
    ++box;
    same += std::equal(got + 3 * i, got + 3 * i + 3, want + 3 * i);
    rawSame += std::equal(raw + 3 * i, raw + 3 * i + 3, want + 3 * i);
  }
  ASSERT_GT(box, 50000);
  EXPECT_GT(same, box * 99 / 100) << "aligned colour is registered to depth";
  // The lens moves the box's edges in the raw picture by a pixel or more.
  EXPECT_GT(box - rawSame, 4 * (box - same) + 1000) << "the raw colour picture is distorted";
}

// The preset against recorded frames: each figure within a factor of 1.5 of the recorded one.
TEST(SceneRealism, PresetComesNearRecordedFrames) {
  const dimcam::RealityFigures real = dimcam::kRecordedFigures;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    const dimcam::RealityFigures f =
        dimcam::RenderedRealityFigures(dimcam::RealityCheckScene(seed));
    struct Figure {
      const char* name;
      double rendered, recorded;
    };
    for (const Figure& g :
         {Figure{"missing share", f.missingShare, real.missingShare},
          Figure{"difference median", f.diffMedianMm, real.diffMedianMm},
          Figure{"difference p90", f.diffP90Mm, real.diffP90Mm},
          Figure{"difference p99", f.diffP99Mm, real.diffP99Mm},
          Figure{"edge pixels between", f.edgeBetweenShare, real.edgeBetweenShare},
          Figure{"shadow run median", f.shadowRunMedianPx, real.shadowRunMedianPx},
          Figure{"shadow run p90", f.shadowRunP90Px, real.shadowRunP90Px},
          Figure{"isolated wrong values", f.isolatedShare, real.isolatedShare}}) {
      EXPECT_GE(g.rendered, g.recorded / 1.5) << g.name;
      EXPECT_LE(g.rendered, g.recorded * 1.5) << g.name;
    }
    EXPECT_GT(f.edgePixels, 1000);
    EXPECT_GT(f.shadowRuns, 100);
  }
}

}  // namespace
