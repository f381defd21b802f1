#pragma once

#include "camera/BackendChoice.h"

namespace station {

// The whole station process: settings from the environment, the configuration file and the command
// line, the shared records, the modules, until the station stops. Returns the exit status.
// camera, when set, replaces the camera the environment would choose (test builds that stand a
// camera library's software device in for the camera).
int Main(int argc, char** argv, dimcam::BackendFactory camera = {});

}  // namespace station
