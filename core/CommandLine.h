#pragma once

#include <iosfwd>

#include "core/CoreParams.h"

namespace core {

// The mode words of the station's command line.
struct CommandLine {
  bool disable_lidar = false;
  bool disable_scales = false;
};

// Echoes every word with its index and interprets the three mode words.
CommandLine ParseCommandLine(int argc, const char* const* argv, CoreParams* params,
                             std::ostream& out);

}  // namespace core
