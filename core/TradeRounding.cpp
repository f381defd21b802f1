// Results in whole scale intervals, and the measuring range.
#include "core/TradeRounding.h"

#include <cmath>

namespace core {

double RoundToInterval(double value, double interval) {
  if (!std::isfinite(value) || !(interval > 0) || !std::isfinite(interval)) return value;
  // The modules measure in single precision: a weight of 1009 g comes as 1008.99994 (1.009 kg
  // times 1000), a side as 152.49998. Nothing is measured finer than a hundredth of a millimetre
  // or gram, so the value is taken to that first; then the quotient in steps of a millionth of an
  // interval, so that a decimal half-interval held just below itself still goes up.
  const double hundredths = std::round(value * 100) / 100;
  const double steps = std::round(hundredths / interval * 1e6) / 1e6;
  return std::floor(steps + 0.5) * interval;
}

bool WithinRange(double value, double min, double max) {
  return std::isfinite(value) && value >= min && value <= max;
}

}  // namespace core
