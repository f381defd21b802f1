#pragma once

#include <chrono>

#include "core/Measurement.h"

namespace scalesmod {

// The scales module: answers weight and zeroing requests through the shared handshake flags. Run is
// the body of the scales thread; with a scale it keeps a weighing worker on port 24 (the device
// named by DIMCORE_SCALES_DEVICE when that is set).
class Scales2 {
 public:
  // Without a whole frame for this long the scale counts as silent: its weight is unknown.
  static constexpr std::chrono::milliseconds kSilenceLimit{1000};

  Scales2();
  // With another silence limit (tests).
  explicit Scales2(std::chrono::milliseconds silenceLimit);
  int Run(bool disable_scales);

  Measurement* measurement;

 private:
  std::chrono::milliseconds silenceLimit;
};

}  // namespace scalesmod
