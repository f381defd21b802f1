/* Our stand-in for librealsense2 (names and types only; see ../rs.hpp): frames. */
#pragma once

#include "rs_types.h"

/* Which clock a frame's time stamp was taken on. */
typedef enum rs2_timestamp_domain {
  RS2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK,
  RS2_TIMESTAMP_DOMAIN_SYSTEM_TIME,
  RS2_TIMESTAMP_DOMAIN_GLOBAL_TIME,
  RS2_TIMESTAMP_DOMAIN_COUNT
} rs2_timestamp_domain;
