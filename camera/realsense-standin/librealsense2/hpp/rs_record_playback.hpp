// Our stand-in for librealsense2 (names and types only; see ../rs.hpp): a recording (.bag) played
// as a device, and a device that records.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "rs_device.hpp"
#include "rs_types.hpp"

namespace rs2 {

class playback : public device {
 public:
  playback(device d);

  void pause();
  void resume();
  std::string file_name() const;
  std::uint64_t get_position() const;
  std::chrono::nanoseconds get_duration() const;
  void seek(std::chrono::nanoseconds time);
  bool is_real_time() const;
  void set_real_time(bool real_time) const;
  void set_playback_speed(float speed) const;
  rs2_playback_status current_status() const;
  void stop();
};

class recorder : public device {
 public:
  recorder(device d);
  recorder(const std::string& file, device dev);

  void pause();
  void resume();
  std::string filename() const;
};

}  // namespace rs2
