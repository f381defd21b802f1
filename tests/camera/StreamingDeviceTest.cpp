// A camera library may hand out one object for a camera when it lists it and another once it
// streams (librealsense2 makes a device object per query). Options set after the start must reach
// the object that streams.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/Camera.h"

namespace {

using dimcam::StreamType;

// Two objects for one camera, each with option values of its own.
class TwoObjectCamera : public dimcam::DeviceHandler {
 public:
  // Each Described() call builds its own backend, so listed_ and streaming_ are distinct objects
  // that keep separate option values.
  TwoObjectCamera() : listed_(Described()), streaming_(Described()) {}

  bool SupportsInfo(dimcam::CameraInfo info) const override { return listed_->SupportsInfo(info); }
  std::string GetInfo(dimcam::CameraInfo info) const override { return listed_->GetInfo(info); }
  // Sensors come from listed_, so options set through them do not reach the object that streams.
  std::vector<std::shared_ptr<dimcam::SensorHandler>> Sensors() override {
    return listed_->Sensors();
  }
  std::unique_ptr<dimcam::StreamHandler> Start(
      const std::vector<dimcam::StreamProfile>& profiles) override {
    // Streaming runs on streaming_, and the wrapper remembers that object so StreamingDevice can
    // report it.
    return std::make_unique<Stream>(streaming_->Start(profiles), streaming_);
  }

  // Lets the test read options straight from the object that streams.
  const std::shared_ptr<dimcam::DeviceHandler>& streaming() const { return streaming_; }

 private:
  class Stream : public dimcam::StreamHandler {
   public:
    Stream(std::unique_ptr<dimcam::StreamHandler> inner,
           std::shared_ptr<dimcam::DeviceHandler> device)
        : inner_(std::move(inner)), device_(std::move(device)) {}
    dimcam::FrameSet WaitForFrames(unsigned int timeout_ms) override {
      return inner_->WaitForFrames(timeout_ms);
    }
    bool PollForFrames(dimcam::FrameSet* out) override { return inner_->PollForFrames(out); }
    // Returning streaming_ rather than listed_ is what lets options set through the started
    // pipeline's device land on the streaming object.
    std::shared_ptr<dimcam::DeviceHandler> StreamingDevice() const override { return device_; }

   private:
    std::unique_ptr<dimcam::StreamHandler> inner_;
    std::shared_ptr<dimcam::DeviceHandler> device_;
  };

  // Gets the first device of a one-camera listed backend; at(0) throws if the list comes back
  // empty.
  static std::shared_ptr<dimcam::DeviceHandler> Described() {
    return dimcam::MakeListedBackend(
               {dimcam::DescribeCamera("TWO-1", {StreamType::Depth, StreamType::Color})})
        ->QueryDevices()
        .at(0);
  }

  std::shared_ptr<dimcam::DeviceHandler> listed_;
  std::shared_ptr<dimcam::DeviceHandler> streaming_;
};

class OneCamera : public dimcam::Backend {
 public:
  // Every query returns the same TwoObjectCamera, so the test can reach its streaming object
  // afterwards.
  std::vector<std::shared_ptr<dimcam::DeviceHandler>> QueryDevices() override { return {camera}; }
  std::shared_ptr<TwoObjectCamera> camera = std::make_shared<TwoObjectCamera>();
};

// Sets VisualPreset to 3 through the device of the profile that start returns. It then reads the
// value back both from the streaming object itself and from the active profile's device.
TEST(StreamingDevice, OptionsSetAfterTheStartReachTheObjectThatStreams) {
  auto backend = std::make_shared<OneCamera>();
  dimcam::Pipeline pipe{dimcam::Context(backend)};
  dimcam::Config cfg;
  cfg.enable_stream(StreamType::Depth, 1280, 720, dimcam::Format::Z16, 6);
  cfg.enable_stream(StreamType::Color, dimcam::Format::RGB8);
  const dimcam::PipelineProfile profile = pipe.start(cfg);

  profile.get_device().query_sensors().at(0).set_option(dimcam::Option::VisualPreset, 3);
  const dimcam::Device streaming(backend->camera->streaming());
  EXPECT_FLOAT_EQ(streaming.query_sensors().at(0).get_option(dimcam::Option::VisualPreset), 3);
  EXPECT_FLOAT_EQ(pipe.get_active_profile().get_device().query_sensors().at(0).get_option(
                      dimcam::Option::VisualPreset),
                  3);
}

}  // namespace
