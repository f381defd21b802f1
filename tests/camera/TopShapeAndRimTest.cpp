// Box tops that are not flat (domed, tilted) and wrong values on the rims of holes, each checked
// against the geometry that makes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "camera/Processing.h"
#include "camera/sim/BoxTop.h"
#include "camera/sim/FrameGenerator.h"
#include "camera/sim/SceneFile.h"
#include "tests/camera/Capture.h"

namespace {

using dimcam::Scene;

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr double kPi = 3.14159265358979323846;

struct Picture {
  dimcam::Intrinsics in;
  std::vector<std::uint16_t> depth;
  std::uint16_t At(int u, int v) const { return depth[static_cast<std::size_t>(v) * kW + u]; }
  // The point a pixel sees, in millimetres (camera straight above the origin: x, y on the platform,
  // z the distance down to the point).
  void Point(int u, int v, double p[3]) const {
    const float pixel[2] = {static_cast<float>(u), static_cast<float>(v)};
    float q[3];
    dimcam::DeprojectPixelToPoint(q, in, pixel, At(u, v));
    for (int k = 0; k < 3; ++k) p[k] = q[k];
  }
};

Picture Render(const Scene& scene, unsigned long long frame = 1) {
  Picture p;
  p.in = dimcam::PinholeIntrinsics(kW, kH, scene.fov_deg[0], scene.fov_deg[1]);
  p.depth.resize(static_cast<std::size_t>(kW) * kH);
  dimcam::SceneRenderer(p.in).Render(scene, frame, p.depth.data(), nullptr);
  return p;
}

// A box's top as a scene file gives it, and the height it must have above the platform.
struct TopCase {
  const char* name;
  float size[3];
  float center[2];
  float yaw;
  float bulge;
  float tilt;
  float toward;
};
void PrintTo(const TopCase& c, std::ostream* os) { *os << c.name; }

Scene SceneOf(const TopCase& c) {
  char text[512];
  std::snprintf(text, sizeof text,
                R"({"boxes": [{"size_mm": [%g, %g, %g], "center_mm": [%g, %g], "yaw_deg": %g,
                    "top_bulge_mm": %g, "top_tilt_deg": %g, "top_tilt_toward_deg": %g}]})",
                c.size[0], c.size[1], c.size[2], c.center[0], c.center[1], c.yaw, c.bulge, c.tilt,
                c.toward);
  return dimcam::ParseScene(text);
}

// The top's surface written out from the case: its edges at the box's height, the middle `bulge`
// higher along (1 - (2x/L)^2)(1 - (2y/W)^2), the whole turned about its centre so that it goes down
// toward `toward`. Distance from the camera, 1000 mm above the platform.
double ExpectedDepth(const TopCase& c, double px, double py) {
  const double dx = px - c.center[0];
  const double dy = py - c.center[1];
  const double yaw = c.yaw * kPi / 180;
  const double x = std::cos(yaw) * dx + std::sin(yaw) * dy;  // in the box's own frame
  const double y = -std::sin(yaw) * dx + std::cos(yaw) * dy;
  const double u = 2 * x / c.size[0];
  const double v = 2 * y / c.size[1];
  const double dome = c.bulge * (1 - u * u) * (1 - v * v);
  const double toward = c.toward * kPi / 180;
  const double fall =
      std::tan(c.tilt * kPi / 180) * (std::cos(toward) * dx + std::sin(toward) * dy);
  return 1000 - c.size[2] - dome + fall;
}

// Whether a platform point lies on the footprint, `margin` millimetres inside its edges.
bool OnFootprint(const TopCase& c, double px, double py, double margin) {
  const double dx = px - c.center[0];
  const double dy = py - c.center[1];
  const double yaw = c.yaw * kPi / 180;
  const double x = std::cos(yaw) * dx + std::sin(yaw) * dy;
  const double y = -std::sin(yaw) * dx + std::cos(yaw) * dy;
  return std::abs(x) < c.size[0] / 2 - margin && std::abs(y) < c.size[1] / 2 - margin;
}

class ShapedTop : public ::testing::TestWithParam<TopCase> {};

// Every pixel of the top lies on the surface the case describes, to the millimetre the depth is
// rounded to: the camera's rays are cast on the surface itself.
TEST_P(ShapedTop, EveryPixelOfTheTopLiesOnTheSurface) {
  const TopCase& c = GetParam();
  const Picture p = Render(SceneOf(c));
  long onTop = 0;
  double worst = 0;
  for (int v = 0; v < kH; ++v) {
    for (int u = 0; u < kW; ++u) {
      double q[3];
      p.Point(u, v, q);
      if (p.At(u, v) == 0 || !OnFootprint(c, q[0], q[1], 3)) continue;
      ++onTop;
      worst = std::max(worst, std::abs(q[2] - ExpectedDepth(c, q[0], q[1])));
    }
  }
  EXPECT_GT(onTop, 20000);
  EXPECT_LE(worst, 0.55) << "mm off the surface";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShapedTop,
    ::testing::Values(TopCase{"Domed", {400, 300, 200}, {0, 0}, 0, 8, 0, 0},
                      TopCase{"Sagging", {400, 300, 200}, {0, 0}, 0, -5, 0, 0},
                      TopCase{"DomedAndTurned", {350, 250, 150}, {-60, 40}, 30, 6, 0, 0},
                      TopCase{"Tilted", {400, 300, 200}, {20, -10}, 0, 0, 2, 30},
                      TopCase{"TiltedTurnedBox", {300, 260, 120}, {80, 30}, 25, 0, 3, 200},
                      TopCase{"DomedAndTilted", {380, 280, 180}, {-40, -20}, -15, 4, 1.5, 135},
                      TopCase{"SteepOnATallBox", {300, 200, 400}, {100, 60}, 10, 10, 12, 300}),
    cameratest::CaseName());

// The dome at its highest in the middle, nothing at the edges: a camera straight above the centre
// sees the middle `bulge` nearer than the edges' midpoints, which lie at the box's height.
TEST(ShapedTop, BulgeIsItsHeightAtTheCentreAndNothingAtTheEdges) {
  for (const float bulge : {3.0f, 8.0f, -4.0f}) {
    SCOPED_TRACE(bulge);
    const TopCase c{"Domed", {400, 300, 200}, {0, 0}, 0, bulge, 0, 0};
    const Picture p = Render(SceneOf(c));
    const double f = p.in.fx;
    const int cu = static_cast<int>(std::lround(p.in.ppx));
    const int cv = static_cast<int>(std::lround(p.in.ppy));
    EXPECT_EQ(p.At(cu, cv), std::lround(800 - bulge)) << "the middle";
    // Two pixels inside the middle of each edge: (1 - u^2) is below 2 % there.
    const int alongX = static_cast<int>(200 * f / 800) - 2;
    const int alongY = static_cast<int>(150 * p.in.fy / 800) - 2;
    for (const auto& [du, dv] : {std::pair{alongX, 0}, std::pair{-alongX, 0}, std::pair{0, alongY},
                                 std::pair{0, -alongY}}) {
      EXPECT_NEAR(p.At(cu + du, cv + dv), 800, 1) << du << "," << dv;
    }
    // Halfway to an edge along x the dome is three quarters of its height.
    EXPECT_NEAR(p.At(cu + alongX / 2, cv), 800 - 0.75 * bulge, 1);
  }
}

// A tilted top is a plane whose slope is the tangent of the tilt, going down toward the direction
// given; its centre stays at the box's height.
TEST(ShapedTop, TiltedTopHasTheSlopeAndDirectionGiven) {
  for (const TopCase& c : {TopCase{"", {400, 300, 200}, {20, -10}, 0, 0, 2, 30},
                           TopCase{"", {300, 260, 120}, {-50, 30}, 40, 0, 1, 250}}) {
    SCOPED_TRACE(c.toward);
    const Picture p = Render(SceneOf(c));
    // Least squares z = a x + b y + d over the top's points.
    double m[3][4] = {};
    for (int v = 0; v < kH; v += 2) {
      for (int u = 0; u < kW; u += 2) {
        double q[3];
        p.Point(u, v, q);
        if (p.At(u, v) == 0 || !OnFootprint(c, q[0], q[1], 3)) continue;
        const double row[4] = {q[0] - c.center[0], q[1] - c.center[1], 1, q[2]};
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
    const double d = m[2][3] / m[2][2];
    // Depth grows (the top goes down) toward the direction given.
    EXPECT_NEAR(std::atan(std::hypot(a, b)) * 180 / kPi, c.tilt, 0.02);
    double toward = std::atan2(b, a) * 180 / kPi;
    if (toward < 0) toward += 360;
    EXPECT_NEAR(toward, c.toward, 0.5);
    EXPECT_NEAR(d, 1000 - c.size[2], 0.3) << "the centre at the box's height";
  }
}

// The scene's box_tops shape every box that does not give its own; a box's own members win, and the
// direction turns by a quarter from one box to the next. On a box too small for them, the scene's
// values shrink to what the box can carry.
TEST(ShapedTop, SceneDefaultsAndTheBoxesOwn) {
  const Scene s = dimcam::ParseScene(R"({"box_tops": {"bulge_mm": 4, "tilt_deg": 2},
    "boxes": [{"size_mm": [300, 200, 150]},
              {"size_mm": [300, 200, 150], "top_bulge_mm": -2, "top_tilt_toward_deg": 10},
              {"size_mm": [300, 200, 150], "top_tilt_deg": 0},
              {"size_mm": [12, 200, 150]},
              {"size_mm": [300, 200, 2]}]})");
  struct Want {
    double bulge, tilt, toward;
  };
  const Want want[] = {{4, 2, 45}, {-2, 2, 10}, {4, 0, 225}, {3, 2, 315}};  // 3: a quarter of 12
  ASSERT_EQ(s.boxes.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const dimcam::TopShape top = dimcam::TopShapeOf(s, i);
    EXPECT_NEAR(top.bulge_mm, want[i].bulge, 1e-6);
    EXPECT_NEAR(top.tilt_deg, want[i].tilt, 1e-6);
    EXPECT_NEAR(top.toward_deg, want[i].toward, 1e-6);
  }
  // The thin box: tilted at most so that its lowest corner keeps half its height.
  const dimcam::TopShape thin = dimcam::TopShapeOf(s, 4);
  const dimcam::TopLift lift = dimcam::TopLiftOf(s.boxes[4], thin);
  EXPECT_LT(thin.tilt_deg, 2);
  EXPECT_NEAR(lift.lowest, -1, 1e-6) << "half of 2 mm";

  const Scene flat = dimcam::ParseScene(R"({"boxes": [{"size_mm": [300, 200, 150]}]})");
  EXPECT_TRUE(dimcam::TopShapeOf(flat, 0).Flat());
  EXPECT_FALSE(dimcam::IsRealistic(flat));
  EXPECT_TRUE(dimcam::IsRealistic(s)) << "shaped tops take the realistic path";
}

// The pixels that have depth beside a patch of missing depth (a pixel without depth next to
// another without): where wrong values may appear.
std::vector<std::uint8_t> RimOf(const Picture& p) {
  auto missing = [&](int u, int v) {
    return u >= 0 && v >= 0 && u < kW && v < kH && p.At(u, v) == 0;
  };
  auto patch = [&](int u, int v) {
    return missing(u, v) &&
           (missing(u - 1, v) || missing(u + 1, v) || missing(u, v - 1) || missing(u, v + 1));
  };
  std::vector<std::uint8_t> rim(p.depth.size(), 0);
  for (int v = 0; v < kH; ++v) {
    for (int u = 0; u < kW; ++u) {
      rim[static_cast<std::size_t>(v) * kW + u] =
          !missing(u, v) &&
          (patch(u - 1, v) || patch(u + 1, v) || patch(u, v - 1) || patch(u, v + 1));
    }
  }
  return rim;
}

struct RimCase {
  const char* name;
  float share;
  float ratio;
  float spread;
};
void PrintTo(const RimCase& c, std::ostream* os) { *os << c.name; }

class RimOutliers : public ::testing::TestWithParam<RimCase> {};

// Against the same frame without them: wrong values only on rims, in the share asked for, at the
// ratio and spread asked for; the holes stay as they were; the next frame draws them elsewhere.
TEST_P(RimOutliers, OnlyBesideHolesInTheirShareAndRatio) {
  const RimCase& c = GetParam();
  const std::string common =
      R"("subpixel": 0, "flying_pixels": false}, "hole_fraction": 0.05,
         "boxes": [{"size_mm": [400, 300, 200], "center_mm": [40, 20], "yaw_deg": 15}]})";
  const Scene plain = dimcam::ParseScene(R"({"stereo": {)" + common);
  char members[160];
  std::snprintf(members, sizeof members,
                R"({"stereo": {"rim_outliers": %g, "rim_outlier_ratio": %g,
                    "rim_outlier_spread": %g, )",
                c.share, c.ratio, c.spread);
  const Scene withOutliers = dimcam::ParseScene(members + common);

  std::vector<std::size_t> previous;
  for (unsigned long long frame = 1; frame <= 2; ++frame) {
    SCOPED_TRACE(frame);
    const Picture truth = Render(plain, frame);
    const Picture got = Render(withOutliers, frame);
    const std::vector<std::uint8_t> rim = RimOf(truth);
    long rims = 0;
    std::vector<std::size_t> changed;
    double sum = 0;
    double sumSquares = 0;
    for (std::size_t i = 0; i < truth.depth.size(); ++i) {
      rims += rim[i];
      ASSERT_EQ(got.depth[i] == 0, truth.depth[i] == 0) << "holes stay holes, pixel " << i;
      if (got.depth[i] == truth.depth[i]) continue;
      ASSERT_TRUE(rim[i]) << "a wrong value away from any patch of missing depth, pixel " << i;
      changed.push_back(i);
      const double ratio = static_cast<double>(got.depth[i]) / truth.depth[i];
      sum += ratio;
      sumSquares += ratio * ratio;
    }
    ASSERT_GT(rims, 10000);
    const double n = static_cast<double>(changed.size());
    EXPECT_NEAR(n / rims, c.share, 0.01) << "share of the rim pixels";
    const double mean = sum / n;
    const double rms = std::sqrt(std::max(0.0, sumSquares / n - mean * mean));
    const double rounding = 0.5 / 800;  // whole millimetres
    EXPECT_NEAR(mean, c.ratio, 0.002 * c.ratio + rounding);
    EXPECT_NEAR(rms, c.ratio * c.spread, 0.15 * c.ratio * c.spread + rounding);
    if (!previous.empty()) {
      std::vector<std::size_t> both;
      std::set_intersection(changed.begin(), changed.end(), previous.begin(), previous.end(),
                            std::back_inserter(both));
      EXPECT_LT(static_cast<double>(both.size()), 0.5 * n) << "drawn afresh every frame";
    }
    previous = changed;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RimOutliers,
                         ::testing::Values(RimCase{"HalfTheDistance", 0.2f, 0.5f, 0.02f},
                                           RimCase{"FewAndSpread", 0.05f, 0.6f, 0.1f},
                                           RimCase{"TwiceTheDistanceExactly", 0.1f, 2.0f, 0.0f}),
                         cameratest::CaseName());

// Without rim outliers asked for, a stereo camera renders exactly as it did without the members.
TEST(RimOutliers, NoneAskedNoneDrawn) {
  const Scene s = dimcam::ParseScene(R"({"stereo": {"rim_outliers": 0, "rim_outlier_ratio": 3},
    "hole_fraction": 0.05, "boxes": [{"size_mm": [400, 300, 200]}]})");
  const Scene without = dimcam::ParseScene(
      R"({"stereo": {}, "hole_fraction": 0.05, "boxes": [{"size_mm": [400, 300, 200]}]})");
  EXPECT_EQ(Render(s).depth, Render(without).depth);
}

}  // namespace
