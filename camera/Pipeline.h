#pragma once

// Streaming: a Pipeline started with a Config on one device of a Context. Method names follow
// librealsense2's C++ API, which this layer mirrors.

#include <memory>
#include <string>
#include <vector>

#include "camera/Device.h"
#include "camera/Frame.h"
#include "camera/Types.h"

namespace dimcam {

// What a pipeline is to stream. Zero (or Format::Any, index -1) means "any".
class Config {
 public:
  struct StreamRequest {
    StreamType type = StreamType::Any;
    int index = -1;
    int width = 0;
    int height = 0;
    Format format = Format::Any;
    int fps = 0;
  };

  void enable_stream(StreamType type, int index, int width, int height, Format format = Format::Any,
                     int fps = 0);
  void enable_stream(StreamType type, int width, int height, Format format = Format::Any,
                     int fps = 0);
  void enable_stream(StreamType type, int index = -1);
  void enable_stream(StreamType type, Format format, int fps = 0);
  void disable_stream(StreamType type, int index = -1);
  void disable_all_streams();
  // Binds the pipeline to the device with this serial number.
  void enable_device(const std::string& serial);

  const std::vector<StreamRequest>& requests() const { return requests_; }
  const std::string& device_serial() const { return serial_; }

 private:
  std::vector<StreamRequest> requests_;
  std::string serial_;
};

// The device and stream profiles a pipeline runs with.
class PipelineProfile {
 public:
  PipelineProfile() = default;
  PipelineProfile(Device device, std::vector<StreamProfile> streams)
      : device_(std::move(device)), streams_(std::move(streams)) {}
  explicit operator bool() const { return static_cast<bool>(device_); }

  // The device the pipeline streams from: set its options here.
  Device get_device() const { return device_; }
  const std::vector<StreamProfile>& get_streams() const { return streams_; }
  // The started profile of that stream; throws Error when the pipeline has none.
  StreamProfile get_stream(StreamType type, int index = -1) const;

 private:
  Device device_;
  std::vector<StreamProfile> streams_;
};

// Streams from one device. start() picks the first device (the one with the configured serial,
// when one is given) that can satisfy every request; a request that leaves something open takes the
// device's default profile for it. Destroying the pipeline (or stop()) ends the streaming.
class Pipeline {
 public:
  explicit Pipeline(Context context);

  PipelineProfile start();  // the device's default streams
  PipelineProfile start(const Config& config);
  void stop();
  // The next frame set; throws Error when none arrives within timeout_ms, and
  // WrongCallSequenceError before start().
  FrameSet wait_for_frames(unsigned int timeout_ms = 15000) const;
  bool poll_for_frames(FrameSet* out) const;
  bool try_wait_for_frames(FrameSet* out, unsigned int timeout_ms = 15000) const;
  PipelineProfile get_active_profile() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dimcam
