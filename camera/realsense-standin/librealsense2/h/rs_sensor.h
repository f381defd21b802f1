/* Our stand-in for librealsense2 (names and types only; see ../rs.hpp): what describes devices,
 * sensors and their streams. */
#pragma once

#include "rs_types.h"

/* What a device or sensor may report about itself (get_info). */
typedef enum rs2_camera_info {
  RS2_CAMERA_INFO_NAME,
  RS2_CAMERA_INFO_SERIAL_NUMBER,
  RS2_CAMERA_INFO_FIRMWARE_VERSION,
  RS2_CAMERA_INFO_RECOMMENDED_FIRMWARE_VERSION,
  RS2_CAMERA_INFO_PHYSICAL_PORT,
  RS2_CAMERA_INFO_DEBUG_OP_CODE,
  RS2_CAMERA_INFO_ADVANCED_MODE,
  RS2_CAMERA_INFO_PRODUCT_ID,
  RS2_CAMERA_INFO_CAMERA_LOCKED,
  RS2_CAMERA_INFO_USB_TYPE_DESCRIPTOR,
  RS2_CAMERA_INFO_PRODUCT_LINE,
  RS2_CAMERA_INFO_ASIC_SERIAL_NUMBER,
  RS2_CAMERA_INFO_FIRMWARE_UPDATE_ID,
  RS2_CAMERA_INFO_IP_ADDRESS,
  RS2_CAMERA_INFO_COUNT
} rs2_camera_info;

/* The kinds of stream; RS2_STREAM_ANY matches any of them in a request. */
typedef enum rs2_stream {
  RS2_STREAM_ANY,
  RS2_STREAM_DEPTH,
  RS2_STREAM_COLOR,
  RS2_STREAM_INFRARED,
  RS2_STREAM_FISHEYE,
  RS2_STREAM_GYRO,
  RS2_STREAM_ACCEL,
  RS2_STREAM_GPIO,
  RS2_STREAM_POSE,
  RS2_STREAM_CONFIDENCE,
  RS2_STREAM_COUNT
} rs2_stream;

/* Pixel and sample formats; RS2_FORMAT_ANY matches any of them in a request. */
typedef enum rs2_format {
  RS2_FORMAT_ANY,
  RS2_FORMAT_Z16,
  RS2_FORMAT_DISPARITY16,
  RS2_FORMAT_XYZ32F,
  RS2_FORMAT_YUYV,
  RS2_FORMAT_RGB8,
  RS2_FORMAT_BGR8,
  RS2_FORMAT_RGBA8,
  RS2_FORMAT_BGRA8,
  RS2_FORMAT_Y8,
  RS2_FORMAT_Y16,
  RS2_FORMAT_RAW10,
  RS2_FORMAT_RAW16,
  RS2_FORMAT_RAW8,
  RS2_FORMAT_UYVY,
  RS2_FORMAT_MOTION_RAW,
  RS2_FORMAT_MOTION_XYZ32F,
  RS2_FORMAT_GPIO_RAW,
  RS2_FORMAT_6DOF,
  RS2_FORMAT_DISPARITY32,
  RS2_FORMAT_Y10BPACK,
  RS2_FORMAT_DISTANCE,
  RS2_FORMAT_MJPEG,
  RS2_FORMAT_Y8I,
  RS2_FORMAT_Y12I,
  RS2_FORMAT_INZI,
  RS2_FORMAT_INVI,
  RS2_FORMAT_W10,
  RS2_FORMAT_Z16H,
  RS2_FORMAT_FG,
  RS2_FORMAT_Y411,
  RS2_FORMAT_COUNT
} rs2_format;

/* Where one stream's camera sits relative to another's: a 3x3 column-major rotation and a
 * translation in metres. */
typedef struct rs2_extrinsics {
  float rotation[9];
  float translation[3];
} rs2_extrinsics;
