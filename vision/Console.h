#pragma once

#include <string>

namespace visionmod {

// Frozen: every console line of the module starts so; operators and log filters look for it.
inline const std::string kVision = "Vision: ";

}  // namespace visionmod
