// Our stand-in for librealsense2 (names and types only; see ../rs.hpp): the software device, a
// device whose frames the program itself supplies.
#pragma once

#include <memory>
#include <string>

#include "../h/rs_internal.h"
#include "../rs.hpp"

namespace rs2 {

class software_sensor : public sensor {
 public:
  stream_profile add_video_stream(rs2_video_stream video_stream, bool is_default = false);
  void on_video_frame(rs2_software_video_frame frame);
  void add_read_only_option(rs2_option option, float val);
  void set_read_only_option(rs2_option option, float val);
  void add_option(rs2_option option, const option_range& range, bool is_writable = true);
  void detach();

 private:
  friend class software_device;
  explicit software_sensor(std::shared_ptr<rs2_sensor> s);
};

class software_device : public device {
 public:
  software_device();

  software_sensor add_sensor(std::string name);
  // Lists the device in ctx, as if it were connected.
  void add_to(context& ctx);
  void register_info(rs2_camera_info info, const std::string& val);
  void update_info(rs2_camera_info info, const std::string& val);
};

}  // namespace rs2
