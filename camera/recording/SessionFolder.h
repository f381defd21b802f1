#pragma once

// A recorded camera session as a folder: session.json (the device, units, rate, both streams'
// intrinsics and the extrinsics between them) plus one PNG per frame and stream:
//   depth/000001.png ...  16-bit gray, values in depth units, 0 = no depth
//   color/000001.png ...  8-bit RGB, as an image viewer shows it
// session.json is written last, through a temporary file and a rename: a folder without it is a
// recording that was never finished.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "camera/Extrinsics.h"
#include "camera/Frame.h"
#include "camera/Types.h"

namespace dimcam {

class Device;

inline constexpr const char* kSessionFileName = "session.json";

// The recorded device's information; an empty serial is a device that reports none.
struct SessionDevice {
  std::string name;
  std::string serial;
  std::string productLine;
  std::string firmware;
};

// What session.json says.
struct SessionInfo {
  SessionDevice device;
  float depthUnits = 0.001f;  // metres per depth unit
  int fps = 0;
  std::size_t frames = 0;
  Intrinsics depth;  // stream "depth", format Z16
  Intrinsics color;  // stream "color", format RGB8
  Extrinsics depthToColor;
  std::string recordedAt;  // ISO 8601, UTC
};

// session.json text -> SessionInfo. Throws std::invalid_argument "where: what" for anything that is
// not a version 1 recording (every member is required; members it does not know are ignored).
SessionInfo ParseSession(const std::string& text);
// SessionInfo -> session.json text (ParseSession reads it back unchanged).
std::string SessionJson(const SessionInfo& info);

// The device's Name, SerialNumber, ProductLine and FirmwareVersion, "" for what it does not report.
SessionDevice DescribeDevice(const Device& device);

// Writes a recording folder, one frame pair at a time.
class SessionWriter {
 public:
  struct Options {
    SessionDevice device;
    Extrinsics depthToColor;  // identity: colour registered to depth
    int pngCompression = 3;   // zlib level 0..9
  };

  // Creates the folder (and its parents) with depth/ and color/. Throws Error when it cannot, or
  // when the folder already holds a recording or frames of one.
  SessionWriter(std::string folder, Options options);
  SessionWriter(const SessionWriter&) = delete;
  SessionWriter& operator=(const SessionWriter&) = delete;

  // Writes the depth (Z16) and colour (RGB8 or BGR8) frames of a frame set as the next pair. The
  // first pair fixes the sizes, intrinsics, depth units and frame rate; a later pair that differs,
  // or a set without both frames, throws Error and writes nothing.
  void Add(const FrameSet& frames);
  std::size_t frames() const { return info_.frames; }

  // Writes session.json; throws Error without frames or when it cannot be written.
  void Finish();

 private:
  std::string folder_;
  Options options_;
  SessionInfo info_;
  bool finished_ = false;
};

// A recording folder, checked whole when opened; frames are decoded when asked for.
class SessionFolder {
 public:
  // Throws Error naming the file and what is wrong with it: session.json missing or invalid, a PNG
  // missing or not of the recorded size and kind, more or fewer PNGs than session.json counts.
  static SessionFolder Open(const std::string& folder);

  const std::string& folder() const { return folder_; }
  const SessionInfo& info() const { return info_; }
  std::size_t size() const { return info_.frames; }

  // The files of pair i (0-based).
  std::string DepthFile(std::size_t i) const;
  std::string ColorFile(std::size_t i) const;
  // The decoded pictures of pair i: width*height depth values, width*height*3 bytes R, G, B.
  // Throw Error naming the file when it cannot be decoded as recorded.
  std::vector<std::uint16_t> ReadDepth(std::size_t i) const;
  std::vector<std::uint8_t> ReadColor(std::size_t i) const;

 private:
  SessionFolder(std::string folder, SessionInfo info)
      : folder_(std::move(folder)), info_(std::move(info)) {}
  std::string folder_;
  SessionInfo info_;
};

// "000001.png" for frame index 0.
std::string SessionFrameName(std::size_t i);

}  // namespace dimcam
