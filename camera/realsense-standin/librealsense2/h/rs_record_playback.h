/* Our stand-in for librealsense2 (names and types only; see ../rs.hpp): recordings (.bag). */
#pragma once

/* Where the playback of a recording stands. */
typedef enum rs2_playback_status {
  RS2_PLAYBACK_STATUS_UNKNOWN,
  RS2_PLAYBACK_STATUS_PLAYING,
  RS2_PLAYBACK_STATUS_PAUSED,
  RS2_PLAYBACK_STATUS_STOPPED,
  RS2_PLAYBACK_STATUS_COUNT
} rs2_playback_status;
