#pragma once

#include <array>
#include <iosfwd>
#include <limits>
#include <string>

namespace core {

// The optional table "trade" of the configuration file: trade mode, for a station that bills.
// Without the table, or with enabled = false, nothing of it applies and the station reports as
// always.
struct TradeSettings {
  bool enabled = false;
  // The dimension interval d (1, 2, 5 or 10 mm) and the weight interval e (1, 2 or 5 times a
  // power of ten, in grams): results are reported in whole intervals.
  int dMm = 1;
  int eG = 1;
  // The measuring ranges, inclusive, of X, Y and Z (in that order) and of the weight. A value
  // outside its range is not reported.
  std::array<double, 3> minMm{0, 0, 0};
  std::array<double, 3> maxMm{kUnbounded, kUnbounded, kUnbounded};
  double minG = 0;
  double maxG = kUnbounded;
  // Rest: a result is taken only when this many consecutive depth frames agree within d, and a
  // measurement waits at most restTimeoutS for that (and for a stable scale).
  int restFrames = 3;
  double restTimeoutS = 3;
  // The divisor of the dimensional weight in cm³/kg (for example 5000); 0: none is reported.
  double dimDivisor = 0;

  static constexpr double kUnbounded = std::numeric_limits<double>::infinity();
};

// Reads the table "trade" from the configuration text. Returns false after one line "CORE: ..."
// that says what is wrong: a station asked to bill must not start with intervals or ranges it
// cannot use, nor quietly without trade mode.
bool ReadTradeSettingsText(const std::string& text, TradeSettings* settings, std::ostream& out);
// The same from the file; a file that cannot be read gives the defaults (the configuration's own
// reading has reported it already).
bool ReadTradeSettings(const std::string& path, TradeSettings* settings, std::ostream& out);

}  // namespace core
