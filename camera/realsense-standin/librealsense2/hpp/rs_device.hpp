// Our stand-in for librealsense2 (names and types only; see ../rs.hpp): devices and the list of
// the connected ones.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rs_sensor.hpp"
#include "rs_types.hpp"

namespace rs2 {

class device {
 public:
  device();
  explicit device(std::shared_ptr<rs2_device> dev);

  std::vector<sensor> query_sensors() const;
  bool supports(rs2_camera_info info) const;
  const char* get_info(rs2_camera_info info) const;
  void hardware_reset();

  operator bool() const;
  const std::shared_ptr<rs2_device>& get() const;

  // True when the device is of the kind T (playback, recorder): T made from it is not empty.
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

class device_list {
 public:
  device_list();
  explicit device_list(std::shared_ptr<rs2_device_list> list);

  class device_list_iterator {
   public:
    device operator*() const;
    bool operator!=(const device_list_iterator& other) const;
    bool operator==(const device_list_iterator& other) const;
    device_list_iterator& operator++();
  };

  bool contains(const device& dev) const;
  device operator[](std::uint32_t index) const;
  std::uint32_t size() const;
  device front() const;
  device back() const;
  device_list_iterator begin() const;
  device_list_iterator end() const;
  const rs2_device_list* get_list() const;
};

}  // namespace rs2
