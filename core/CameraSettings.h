#pragma once

// The optional table "camera" of the configuration file: the depth stream's mode for a camera that
// cannot stream depth at 1280 x 720 (many stereo cameras stream 848 x 480 or 640 x 480):
//   [camera]
//   depth = "848x480@30"
// Without it the depth stream is 1280 x 720 at 6 frames per second.

#include <iosfwd>
#include <string>

namespace core {

// A stream's size and rate.
struct StreamMode {
  int width = 1280;
  int height = 720;
  int fps = 6;
};

struct CameraSettings {
  bool depthGiven = false;  // the file names a depth mode; otherwise `depth` holds the default
  StreamMode depth;
};

// "WIDTHxHEIGHT@FPS" (for example "848x480@30"): sizes 1 to 8192, rates 1 to 1000. False for
// anything else.
bool ParseStreamMode(const std::string& text, StreamMode* mode);
// "848x480@30".
std::string StreamModeText(const StreamMode& mode);

// Reads the table "camera" (key "depth"). Returns false after one line "CORE: ..." that says what
// is wrong: a mode that is asked for but cannot be read must not start the camera in another.
// Text that is not TOML gives the defaults (the configuration's own reading reports it).
bool ReadCameraSettingsText(const std::string& text, CameraSettings* settings, std::ostream& out);
// The same from the file; a file that cannot be read gives the defaults.
bool ReadCameraSettings(const std::string& path, CameraSettings* settings, std::ostream& out);

}  // namespace core
