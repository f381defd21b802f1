/* Our stand-in for librealsense2's C header (names and types only; see rs.hpp). Only the types the
 * C++ classes need are declared, none of the library's C functions. */
#pragma once

/* The release whose API this stand-in follows (the oldest the build accepts). */
#define RS2_API_MAJOR_VERSION 2
#define RS2_API_MINOR_VERSION 50
#define RS2_API_PATCH_VERSION 0

#include "h/rs_frame.h"
#include "h/rs_option.h"
#include "h/rs_record_playback.h"
#include "h/rs_sensor.h"
#include "h/rs_types.h"
