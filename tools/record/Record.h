#pragma once

// dimcore-record: frame pairs from a connected camera, as the station streams them, into a
// librealsense2 recording (.bag) and into a recording folder of our own (session.json and PNGs).

#include <iosfwd>
#include <librealsense2/rs.hpp>
#include <optional>
#include <string>

namespace dimrecord {

struct RecordOptions {
  int count = 0;       // frame pairs to record, 1 or more
  std::string folder;  // the recording folder; "" for none
  std::string bag;     // the .bag file; "" for none
  std::string serial;  // the camera; "" for the first one with depth and colour
};

// The command line; a message and nullopt when it cannot be used (help: the usage, on out).
std::optional<RecordOptions> ParseArguments(int argc, char** argv, std::ostream& out,
                                            std::ostream& err, int* status);

// Records from the cameras of ctx; returns the exit status. Progress and the summary go to out,
// the reason of a failure to err.
int Record(const RecordOptions& options, rs2::context ctx, std::ostream& out, std::ostream& err);

}  // namespace dimrecord
