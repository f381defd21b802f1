// Our stand-in for librealsense2 (names and types only; see ../rs.hpp): stream profiles, frames
// and frame sets.
#pragma once

#include <cstddef>

#include "rs_types.hpp"

namespace rs2 {

class stream_profile {
 public:
  stream_profile();
  explicit stream_profile(const rs2_stream_profile* profile);

  int stream_index() const;
  rs2_stream stream_type() const;
  rs2_format format() const;
  int fps() const;
  int unique_id() const;
  std::string stream_name() const;
  bool is_default() const;
  stream_profile clone(rs2_stream type, int index, rs2_format format) const;
  bool operator==(const stream_profile& rhs);

  // True when the profile is of the kind T (video_stream_profile): T made from it is not empty.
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

  operator bool() const;
  const rs2_stream_profile* get() const;
  operator const rs2_stream_profile*();

  rs2_extrinsics get_extrinsics_to(const stream_profile& to) const;
  void register_extrinsics_to(const stream_profile& to, rs2_extrinsics extrinsics);
  bool is_cloned();
};

class video_stream_profile : public stream_profile {
 public:
  video_stream_profile();
  explicit video_stream_profile(const stream_profile& sp);

  int width() const;
  int height() const;
  rs2_intrinsics get_intrinsics() const;
  bool operator==(const video_stream_profile& other) const;
};

class frame {
 public:
  frame();
  frame(rs2_frame* ref);
  frame(frame&& other) noexcept;
  frame(const frame& other);
  frame& operator=(frame other);
  void swap(frame& other);
  virtual ~frame();

  void keep();
  operator bool() const;
  rs2_frame* get() const;
  explicit operator rs2_frame*();

  double get_timestamp() const;
  rs2_timestamp_domain get_frame_timestamp_domain() const;
  unsigned long long get_frame_number() const;
  int get_data_size() const;
  const void* get_data() const;
  stream_profile get_profile() const;

  // True when the frame is of the kind T (video_frame, depth_frame): T made from it is not empty.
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

class video_frame : public frame {
 public:
  video_frame(const frame& f);

  int get_width() const;
  int get_height() const;
  int get_stride_in_bytes() const;
  int get_bits_per_pixel() const;
  int get_bytes_per_pixel() const;
};

class depth_frame : public video_frame {
 public:
  depth_frame(const frame& f);

  // Metres at a pixel.
  float get_distance(int x, int y) const;
  // Metres per depth unit.
  float get_units() const;
};

// The frames of one moment, one per stream.
class frameset : public frame {
 public:
  frameset();
  frameset(const frame& f);

  frame first_or_default(rs2_stream s, rs2_format f = RS2_FORMAT_ANY) const;
  frame first(rs2_stream s, rs2_format f = RS2_FORMAT_ANY) const;
  depth_frame get_depth_frame() const;
  video_frame get_color_frame() const;
  video_frame get_infrared_frame(std::size_t index = 0) const;
  std::size_t size() const;
  frame operator[](std::size_t index) const;
};

}  // namespace rs2
