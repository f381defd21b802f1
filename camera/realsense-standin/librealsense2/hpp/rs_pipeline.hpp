// Our stand-in for librealsense2 (names and types only; see ../rs.hpp): the stream pipeline, its
// configuration and the profile it started.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rs_context.hpp"
#include "rs_frame.hpp"
#include "rs_types.hpp"

namespace rs2 {

// The device and stream profiles that a started or resolved configuration settled on.
class pipeline_profile {
 public:
  pipeline_profile();
  explicit pipeline_profile(std::shared_ptr<rs2_pipeline_profile> profile);

  std::vector<stream_profile> get_streams() const;
  stream_profile get_stream(rs2_stream stream_type, int stream_index = -1) const;
  device get_device() const;
  operator bool() const;
};

class config {
 public:
  config();

  // A width, height or framerate of 0 and RS2_FORMAT_ANY let the library choose; a stream_index of
  // -1 accepts any index of that stream type.
  void enable_stream(rs2_stream stream_type, int stream_index, int width, int height,
                     rs2_format format = RS2_FORMAT_ANY, int framerate = 0);
  void enable_stream(rs2_stream stream_type, int stream_index = -1);
  void enable_stream(rs2_stream stream_type, int width, int height,
                     rs2_format format = RS2_FORMAT_ANY, int framerate = 0);
  void enable_stream(rs2_stream stream_type, rs2_format format, int framerate = 0);
  void enable_stream(rs2_stream stream_type, int stream_index, rs2_format format,
                     int framerate = 0);
  void enable_all_streams();
  void enable_device(const std::string& serial);
  // Plays a recording (.bag) instead of a live device; repeat_playback starts it again when it
  // reaches its end.
  void enable_device_from_file(const std::string& file_name, bool repeat_playback = true);
  void enable_record_to_file(const std::string& file_name);
  void disable_stream(rs2_stream stream, int index = -1);
  void disable_all_streams();
  // resolve picks the device and profiles this config would get on pipeline p without starting it;
  // can_resolve tells whether that would succeed.
  pipeline_profile resolve(std::shared_ptr<rs2_pipeline> p) const;
  bool can_resolve(std::shared_ptr<rs2_pipeline> p) const;
};

class pipeline {
 public:
  pipeline(context ctx = context());
  explicit pipeline(std::shared_ptr<rs2_pipeline> ptr);

  pipeline_profile start();
  pipeline_profile start(const config& config);
  void stop();
  // wait_for_frames throws when no frame set arrives within timeout_ms. try_wait_for_frames
  // returns false instead, and poll_for_frames returns at once.
  frameset wait_for_frames(unsigned int timeout_ms = RS2_DEFAULT_TIMEOUT) const;
  bool poll_for_frames(frameset* f) const;
  bool try_wait_for_frames(frameset* f, unsigned int timeout_ms = RS2_DEFAULT_TIMEOUT) const;
  pipeline_profile get_active_profile() const;
  operator std::shared_ptr<rs2_pipeline>() const;
};

}  // namespace rs2
