// Our stand-in for librealsense2 (names and types only; see ../rs.hpp): processing blocks and the
// filters our code uses.
#pragma once

#include <memory>

#include "rs_frame.hpp"
#include "rs_options.hpp"

namespace rs2 {

class filter_interface {
 public:
  virtual frame process(frame frame) const = 0;
  virtual ~filter_interface() = default;
};

class processing_block : public options {
 public:
  explicit processing_block(std::shared_ptr<rs2_processing_block> block);
  void invoke(frame f) const;
  std::shared_ptr<rs2_processing_block> get() const;
};

class filter : public processing_block, public filter_interface {
 public:
  filter(std::shared_ptr<rs2_processing_block> block, int queue_size = 1);
  frame process(frame frame) const override;
  operator bool() const;
};

// Maps the other streams of a frame set onto the viewpoint of the stream align_to.
class align : public filter {
 public:
  align(rs2_stream align_to, int queue_size = 1);
  using filter::process;
  frameset process(frameset frames);
};

}  // namespace rs2
