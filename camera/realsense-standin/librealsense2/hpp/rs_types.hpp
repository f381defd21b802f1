// Our stand-in for librealsense2 (names and types only; see ../rs.hpp): the library's exceptions
// and the range of an option.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "../rs.h"

namespace rs2 {

// Every failure of the library is thrown as an error, or as one of the classes below by kind.
class error : public std::runtime_error {
 public:
  explicit error(rs2_error* err);
  explicit error(const std::string& message);
  const std::string& get_failed_function() const;
  const std::string& get_failed_args() const;
  rs2_exception_type get_type() const;
  static void handle(rs2_error* e);
};

class recoverable_error : public error {
 public:
  explicit recoverable_error(rs2_error* e) noexcept;
};

class unrecoverable_error : public error {
 public:
  explicit unrecoverable_error(rs2_error* e) noexcept;
};

class camera_disconnected_error : public unrecoverable_error {
 public:
  explicit camera_disconnected_error(rs2_error* e) noexcept;
};

class backend_error : public unrecoverable_error {
 public:
  explicit backend_error(rs2_error* e) noexcept;
};

class device_in_recovery_mode_error : public unrecoverable_error {
 public:
  explicit device_in_recovery_mode_error(rs2_error* e) noexcept;
};

class invalid_value_error : public recoverable_error {
 public:
  explicit invalid_value_error(rs2_error* e) noexcept;
};

class wrong_api_call_sequence_error : public recoverable_error {
 public:
  explicit wrong_api_call_sequence_error(rs2_error* e) noexcept;
};

class not_implemented_error : public recoverable_error {
 public:
  explicit not_implemented_error(rs2_error* e) noexcept;
};

// The values an option takes: from min to max in steps of step, def by default.
struct option_range {
  float min;
  float max;
  float def;
  float step;
};

}  // namespace rs2
