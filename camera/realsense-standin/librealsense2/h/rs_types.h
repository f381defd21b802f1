/* Our stand-in for librealsense2 (names and types only; see ../rs.hpp): the library's plain
 * types shared by the other headers. */
#pragma once

/* Opaque handles: the library never shows what is inside them. */
typedef struct rs2_error rs2_error;
typedef struct rs2_context rs2_context;
typedef struct rs2_device rs2_device;
typedef struct rs2_device_list rs2_device_list;
typedef struct rs2_sensor rs2_sensor;
typedef struct rs2_options rs2_options;
typedef struct rs2_stream_profile rs2_stream_profile;
typedef struct rs2_frame rs2_frame;
typedef struct rs2_processing_block rs2_processing_block;
typedef struct rs2_pipeline rs2_pipeline;
typedef struct rs2_pipeline_profile rs2_pipeline_profile;
typedef struct rs2_config rs2_config;

/* Time stamps in milliseconds. */
typedef double rs2_time_t;

/* Frames wait this long (ms) unless the caller says otherwise. */
#define RS2_DEFAULT_TIMEOUT 15000

/* What an error of the library was about; each has its own exception class in rs2::. */
typedef enum rs2_exception_type {
  RS2_EXCEPTION_TYPE_UNKNOWN,
  RS2_EXCEPTION_TYPE_CAMERA_DISCONNECTED,
  RS2_EXCEPTION_TYPE_BACKEND,
  RS2_EXCEPTION_TYPE_INVALID_VALUE,
  RS2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE,
  RS2_EXCEPTION_TYPE_NOT_IMPLEMENTED,
  RS2_EXCEPTION_TYPE_DEVICE_IN_RECOVERY_MODE,
  RS2_EXCEPTION_TYPE_IO,
  RS2_EXCEPTION_TYPE_COUNT
} rs2_exception_type;

/* The lens model of a stream's intrinsics. */
typedef enum rs2_distortion {
  RS2_DISTORTION_NONE,
  RS2_DISTORTION_MODIFIED_BROWN_CONRADY,
  RS2_DISTORTION_INVERSE_BROWN_CONRADY,
  RS2_DISTORTION_FTHETA,
  RS2_DISTORTION_BROWN_CONRADY,
  RS2_DISTORTION_KANNALA_BRANDT4,
  RS2_DISTORTION_COUNT
} rs2_distortion;

/* A video stream's projection: size in pixels, principal point and focal lengths in pixels. */
typedef struct rs2_intrinsics {
  int width;
  int height;
  float ppx;
  float ppy;
  float fx;
  float fy;
  rs2_distortion model;
  float coeffs[5];
} rs2_intrinsics;
