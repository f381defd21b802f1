#pragma once

// What a backend gives for one sensor of a device: its stream profiles and its options.

#include <string>
#include <vector>

#include "camera/Frame.h"
#include "camera/Types.h"

namespace dimcam {

class SensorHandler {
 public:
  virtual ~SensorHandler() = default;
  virtual std::string Name() const = 0;
  virtual std::vector<StreamProfile> Profiles() const = 0;
  virtual bool SupportsOption(Option option) const = 0;
  // The following throw Error for an option the sensor does not have and InvalidValueError for a
  // value outside its range.
  virtual OptionRange GetOptionRange(Option option) const = 0;
  virtual float GetOption(Option option) const = 0;
  virtual void SetOption(Option option, float value) = 0;
};

}  // namespace dimcam
