#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace core {

// One result as trade mode reports it: what goes into the tamper-evident record before the
// client's file appears.
struct TradeResult {
  // "MEASURE" (a response to a client's request) or "AUTOMEASURE" (the unrequested result file).
  std::string source;
  std::chrono::system_clock::time_point when;
  // As reported: in whole intervals, 0 where nothing is reported.
  double x = 0;
  double y = 0;
  double z = 0;
  double w = 0;
  int dMm = 1;
  int eG = 1;
  // The measuring method in force: "contour" or "footprint".
  std::string method;
  // The names of the error flags the response sets ("SERVER_ERROR_EMPTY_DATA", ...).
  std::vector<std::string> flags;
  // The dimensional weight in grams (X·Y·Z over the divisor), when a divisor is configured.
  std::optional<double> dimWeightG;
};

// Keeps a result durably before it is reported: returns the result's sequence number once the
// record is on disk, or nothing when it could not be kept (then the result must not be
// reported). Called on the command server's thread; it may take a disk sync.
using TradeRecorder = std::function<std::optional<std::uint64_t>(const TradeResult&)>;

}  // namespace core
