#pragma once

#include <ostream>
#include <sstream>
#include <string>

#include "tests/support/Capture.h"

namespace cameratest {

using testsupport::Capture;

// Names parameterised cases after their `name` member.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

}  // namespace cameratest
