// The station's camera set-up on the librealsense2 backend, through the real library: what the
// vision module asks of a camera and where it sets the visual preset.
#include <gtest/gtest.h>

#include "camera/Camera.h"
#include "core/Configuration.h"
#include "core/CoreParams.h"
#include "core/Measurement.h"
#include "tests/realsense/RealSenseBridge.h"
#include "tests/support/TempDir.h"
#include "vision/Vision.h"

namespace {

class StationOnTheLibrary : public ::testing::TestWithParam<bool> {
 protected:
  StationOnTheLibrary() {
    testsupport::WriteFile(dir.file("scene.json"),
                           R"({"boxes": [{"size_mm": [400, 300, 200], "center_mm": [60, 0]}]})");
    options.scenePath = dir.file("scene.json");
    options.yuyvFirst = GetParam();
  }

  testsupport::TempDir dir;
  rsbridge::BridgeOptions options;
  CoreParams params;
  Measurement measurement;
  Configuration configuration;
};

// A camera whose colour sensor lists YUYV first, as its default, still gives the station RGB8:
// the station asks for the formats it uses instead of taking whatever comes first.
TEST_P(StationOnTheLibrary, ColourStreamsInRgb8) {
  rsbridge::Bridge bridge(options);
  visionmod::Options vo;
  vo.camera = bridge.Factory();
  vo.snapshotDir = dir.path();
  visionmod::Vision vision(params, measurement, configuration, vo);
  ASSERT_TRUE(vision.Init());
  const dimcam::PipelineProfile active = vision.pipeline().get_active_profile();
  EXPECT_EQ(active.get_stream(dimcam::StreamType::Color).format(), dimcam::Format::RGB8);
  EXPECT_EQ(active.get_stream(dimcam::StreamType::Depth).format(), dimcam::Format::Z16);

  const dimcam::FrameSet frames = vision.pipeline().wait_for_frames(15000);
  const dimcam::VideoFrame color = frames.get_color_frame();
  ASSERT_TRUE(color);
  EXPECT_EQ(color.get_bytes_per_pixel(), 3);
  EXPECT_EQ(color.get_profile().format(), dimcam::Format::RGB8);
}

// The preset reaches the device the pipeline streams from, and reads back from it.
TEST_P(StationOnTheLibrary, VisualPresetReachesTheStreamingDevice) {
  ASSERT_TRUE(configuration.SetVisualPreset(4));
  rsbridge::Bridge bridge(options);
  visionmod::Options vo;
  vo.camera = bridge.Factory();
  vo.snapshotDir = dir.path();
  visionmod::Vision vision(params, measurement, configuration, vo);
  ASSERT_TRUE(vision.Init());
  EXPECT_FLOAT_EQ(bridge.VisualPreset(), 4);
  const dimcam::Sensor streaming =
      vision.pipeline().get_active_profile().get_device().query_sensors().at(0);
  EXPECT_FLOAT_EQ(streaming.get_option(dimcam::Option::VisualPreset), 4);
}

INSTANTIATE_TEST_SUITE_P(Colour, StationOnTheLibrary, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "YuyvListedFirst" : "Rgb8Only";
                         });

}  // namespace
