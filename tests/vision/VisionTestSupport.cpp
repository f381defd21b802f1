/*
 * Builds the vision tests' inputs: scenes with a platform at kPlatform, depth and colour frames
 * rendered and filtered as the run loop would hand them to Measure, and pixel geometry matching
 * the renderer. One pinhole model, made once, serves the renderer, the frames' intrinsics and
 * PixelOf, so positions used in tests agree with what is drawn. MeasureFixture checks that each
 * Measure leaves the Measurement record untouched.
 */
#include "tests/vision/VisionTestSupport.h"

#include <cmath>
#include <map>
#include <memory>
#include <utility>

namespace visiontest {

namespace {

// Made on first use and kept, so every frame and projection shares one model.
const dimcam::Intrinsics& Intrinsics() {
  static const dimcam::Intrinsics intrinsics = dimcam::PinholeIntrinsics(kWidth, kHeight, 65, 40);
  return intrinsics;
}

const dimcam::SceneRenderer& Renderer() {
  static const dimcam::SceneRenderer renderer(Intrinsics());
  return renderer;
}

}  // namespace

dimcam::Scene Platform(std::vector<dimcam::SceneBox> boxes, float noiseMm, float holes,
                       unsigned seed) {
  dimcam::Scene scene;
  scene.platform_distance_mm = kPlatform;
  scene.boxes = std::move(boxes);
  scene.depth_noise_mm = noiseMm;
  scene.hole_fraction = holes;
  scene.seed = seed;
  return scene;
}

void MeasureFixture::SetUp() {
  ASSERT_TRUE(
      UseConfiguration(configuration, [](ConfigurationStruct& c) { c.MAX_DEPTH = kPlatform; }));
  params.PhotoPath = dir.file("photo.png");
}

bool MeasureFixture::MeasureFrames(const FramePair& frames, bool printImage) {
  // Values Measure must leave alone: storing results is the run loop's business.
  measurement.x = measurement.y = measurement.z = -1;
  measurement.MEASURE_ERROR_HANDS_DETECTED = true;
  testing::internal::CaptureStdout();
  m = vision.Measure(frames.depth, frames.color, false, printImage);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(measurement.x, -1);
  EXPECT_EQ(measurement.y, -1);
  EXPECT_EQ(measurement.z, -1);
  EXPECT_TRUE(measurement.MEASURE_ERROR_HANDS_DETECTED);
  return m.noDepthPicture;
}

FramePair Render(const dimcam::Scene& scene,
                 const std::function<void(std::vector<std::uint16_t>&)>& editDepth) {
  std::vector<std::uint16_t> depth(static_cast<size_t>(kWidth) * kHeight);
  std::vector<std::uint8_t> color(depth.size() * 3);
  Renderer().Render(scene, 1, depth.data(), color.data());
  // The edit acts on raw depth before filtering, so cut holes reach Measure through the same
  // filter as the rest of the frame.
  if (editDepth) editDepth(depth);
  FramePair pair;
  pair.intrinsics = Intrinsics();
  const dimcam::DepthFrame raw = dimcam::MakeDepthFrame(Intrinsics(), std::move(depth), 0.001f);
  // The far limit lies 30 mm before the platform: 0.97 m for a 1000 mm platform, so the platform's
  // own depth falls outside the kept range.
  const dimcam::ThresholdFilter filter(0.29f, (scene.platform_distance_mm - 30) / 1000);
  pair.depth = dimcam::DepthFrame(filter.process(raw));
  pair.color = dimcam::MakeColorFrame(Intrinsics(), std::move(color));
  return pair;
}

dimcam::SceneBox Box(float length, float width, float height, float cx, float cy, float yaw,
                     float elevation) {
  return dimcam::SceneBox{{length, width, height}, {cx, cy}, yaw, elevation};
}

double PixelMm(double distanceMm) {
  // At 1000 mm: 2 * 1000 * tan(32.5°) ≈ 1274 mm across 1280 pixels, about 0.995 mm a pixel.
  return 2 * distanceMm * std::tan(65.0 / 2 * M_PI / 180) / kWidth;
}

void CutHole(std::vector<std::uint16_t>& depth, int col, int row, int radius) {
  for (int r = row - radius; r <= row + radius; ++r) {
    for (int c = col - radius; c <= col + radius; ++c) {
      if (r < 0 || c < 0 || r >= kHeight || c >= kWidth) continue;
      // Drops the square's corners, so only the disc of that radius is zeroed.
      if ((r - row) * (r - row) + (c - col) * (c - col) > radius * radius) continue;
      depth[static_cast<size_t>(r) * kWidth + c] = 0;
    }
  }
}

cv::Point2f PixelOf(float xMm, float yMm, float heightMm, float platformMm) {
  // Metres from the camera: the top of a 150 mm box on a 1000 mm platform lies at z = 0.85.
  const float point[3] = {xMm / 1000, yMm / 1000, (platformMm - heightMm) / 1000};
  float pixel[2];
  dimcam::ProjectPointToPixel(pixel, Intrinsics(), point);
  return cv::Point2f(pixel[0], pixel[1]);
}

}  // namespace visiontest
