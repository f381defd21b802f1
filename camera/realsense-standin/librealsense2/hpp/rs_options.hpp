// Our stand-in for librealsense2 (names and types only; see ../rs.hpp): what has options (sensors
// and processing blocks).
#pragma once

#include <vector>

#include "rs_types.hpp"

namespace rs2 {

class options {
 public:
  bool supports(rs2_option option) const;
  const char* get_option_description(rs2_option option) const;
  const char* get_option_name(rs2_option option) const;
  const char* get_option_value_description(rs2_option option, float val) const;
  float get_option(rs2_option option) const;
  option_range get_option_range(rs2_option option) const;
  void set_option(rs2_option option, float value) const;
  bool is_option_read_only(rs2_option option) const;
  std::vector<rs2_option> get_supported_options();

 protected:
  explicit options(rs2_options* o = nullptr);
};

}  // namespace rs2
