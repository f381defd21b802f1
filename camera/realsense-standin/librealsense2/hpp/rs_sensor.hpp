// Our stand-in for librealsense2 (names and types only; see ../rs.hpp): sensors.
#pragma once

#include <memory>
#include <vector>

#include "rs_frame.hpp"
#include "rs_options.hpp"

namespace rs2 {

class sensor : public options {
 public:
  sensor();
  explicit sensor(std::shared_ptr<rs2_sensor> dev);

  using options::supports;
  bool supports(rs2_camera_info info) const;
  const char* get_info(rs2_camera_info info) const;

  std::vector<stream_profile> get_stream_profiles() const;
  std::vector<stream_profile> get_active_streams() const;
  void open(const stream_profile& profile) const;
  void open(const std::vector<stream_profile>& profiles) const;
  void close() const;
  void stop() const;

  operator bool() const;
  const std::shared_ptr<rs2_sensor>& get() const;

  // is<T> builds T, such as depth_sensor, from this sensor and reports whether it is non-empty;
  // as<T> returns that T, which may be empty.
  template <class T>
  bool is() const {
    T extension(*this);
    return extension;
  }
  template <class T>
  T as() const {
    T extension(*this);
    return extension;
  }
};

class depth_sensor : public sensor {
 public:
  depth_sensor(sensor s);
  // Metres per depth unit of this sensor's Z16 frames.
  float get_depth_scale() const;
  operator bool() const;
};

}  // namespace rs2
