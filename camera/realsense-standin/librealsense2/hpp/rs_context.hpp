// Our stand-in for librealsense2 (names and types only; see ../rs.hpp): the context, through which
// devices are found.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rs_device.hpp"
#include "rs_record_playback.hpp"
#include "rs_types.hpp"

namespace rs2 {

class context {
 public:
  context();
  explicit context(std::shared_ptr<rs2_context> ctx);

  device_list query_devices() const;
  device_list query_devices(int mask) const;
  std::vector<sensor> query_all_sensors() const;
  device get_sensor_parent(const sensor& s) const;
  // A recording (.bag) as a device of this context.
  playback load_device(const std::string& file);
  void unload_device(const std::string& file);
  void unload_tracking_module();
  operator std::shared_ptr<rs2_context>();
};

}  // namespace rs2
