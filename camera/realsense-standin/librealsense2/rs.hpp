// OUR STAND-IN FOR librealsense2's C++ API, NOT THE LIBRARY.
//
// The camera maker's library is not in Debian, so builds without it would never compile the code
// that uses it (camera/RealSenseBackend.cpp, tests/realsense/, tools/record/), and that code would
// rot unseen. These headers declare the part of the library's public C++ API that this code uses,
// with the names and types of the library's documentation, so that the ordinary build compiles the
// code against them (the check "realsense_api_check", see camera/CMakeLists.txt).
//
// What this checks: names and types only (classes, members, their arguments and results,
// constness, enumerators, constants). Not behaviour: there are no bodies, except where the
// language needs them (templates), and nothing is ever linked or run against them. Not the binary
// interface: enumerator values, struct layouts and the classes' insides are not the library's.
// The real library remains the reference: a build that finds it (DIMCORE_WITH_REALSENSE) uses its
// headers and never these, and where the two disagree the library is right and this file is to be
// mended. Written from the library's public documentation (release 2.50); no file of the library
// was copied.
#pragma once

#include "hpp/rs_context.hpp"
#include "hpp/rs_device.hpp"
#include "hpp/rs_frame.hpp"
#include "hpp/rs_options.hpp"
#include "hpp/rs_pipeline.hpp"
#include "hpp/rs_processing.hpp"
#include "hpp/rs_record_playback.hpp"
#include "hpp/rs_sensor.hpp"
#include "hpp/rs_types.hpp"
#include "rs.h"
