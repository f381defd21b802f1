// Results in whole scale intervals, and the measuring range.
#include "core/TradeRounding.h"

#include <cmath>

namespace core {

double RoundToInterval(double value, double interval) {
  if (!std::isfinite(value) || !(interval > 0) || !std::isfinite(interval)) return value;
  // The quotient is taken in steps of a millionth of an interval first, so that a value that is a
  // half-interval in decimal (152.5 with d = 5, held as 152.49999999999997) still goes up.
  const double steps = std::round(value / interval * 1e6) / 1e6;
  return std::floor(steps + 0.5) * interval;
}

bool WithinRange(double value, double min, double max) {
  return std::isfinite(value) && value >= min && value <= max;
}

}  // namespace core
