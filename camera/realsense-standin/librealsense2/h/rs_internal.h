/* Our stand-in for librealsense2 (names and types only; see ../rs.hpp): what a software device is
 * built from. */
#pragma once

#include "rs_frame.h"
#include "rs_sensor.h"
#include "rs_types.h"

/* A video stream a software sensor offers. */
typedef struct rs2_video_stream {
  rs2_stream type;
  int index;
  int uid;
  int width;
  int height;
  int fps;
  int bpp;
  rs2_format fmt;
  rs2_intrinsics intrinsics;
} rs2_video_stream;

/* One video frame handed to a software sensor; the library calls deleter on pixels when it is done
 * with them. */
typedef struct rs2_software_video_frame {
  void* pixels;
  void (*deleter)(void*);
  int stride;
  int bpp;
  rs2_time_t timestamp;
  rs2_timestamp_domain domain;
  int frame_number;
  const rs2_stream_profile* profile;
  float depth_units;
} rs2_software_video_frame;
