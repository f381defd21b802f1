/*
 * Fills histogram buckets from any thread using atomics alone, and turns the metric enums into the
 * label names that /metrics prints.
 */
#include "core/Metrics.h"

#include <algorithm>
#include <utility>

namespace core {

Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), buckets_(bounds_.size() + 1) {
  // The buckets were sized before the sort, and sorting only reorders the bounds, so there is
  // still one bucket per bound plus one above them all.
  std::sort(bounds_.begin(), bounds_.end());
}

void Histogram::Observe(double value) {
  // lower_bound picks the first bound not below value, so a value equal to a bound counts in that
  // bound's bucket: with bounds {0.1, 0.2}, 0.2 goes to bucket 1 and 0.25 to bucket 2.
  const size_t bucket = static_cast<size_t>(
      std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
  buckets_[bucket].fetch_add(1);
  double sum = sum_.load();
  // A failed exchange reloads sum with the current total, so the loop retries until no other
  // thread has added in between.
  while (!sum_.compare_exchange_weak(sum, sum + value)) {
  }
  count_.fetch_add(1);
}

std::vector<std::uint64_t> Histogram::Cumulative() const {
  std::vector<std::uint64_t> cumulative(buckets_.size());
  std::uint64_t running = 0;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    running += buckets_[i].load();
    cumulative[i] = running;
  }
  return cumulative;
}

const char* Metrics::CommandName(std::size_t command) {
  static const char* const kNames[kCommandCount] = {"PING",
                                                    "MEASURE",
                                                    "CALIBRATE",
                                                    "GET_CONFIGURATION",
                                                    "SET_CONFIGURATION",
                                                    "APPLICATION_STOP",
                                                    "unknown"};
  // Indices out of range fall back to "unknown" here, and to an empty string in FlagName and
  // WaitName.
  return command < kCommandCount ? kNames[command] : "unknown";
}

const char* Metrics::OutcomeName(std::size_t outcome) {
  return outcome == kStatusTrue ? "ok" : "failed";
}

const char* Metrics::FlagName(std::size_t flag) {
  static const char* const kNames[kFlagCount] = {
      "MEASURE_ERROR_HANDS_DETECTED", "MEASURE_ERROR_EMPTY_X", "MEASURE_ERROR_EMPTY_Y",
      "MEASURE_ERROR_EMPTY_Z",        "MEASURE_ERROR_EMPTY_W", "SERVER_ERROR_NO_LIDAR",
      "SERVER_ERROR_NO_SCALES"};
  return flag < kFlagCount ? kNames[flag] : "";
}

const char* Metrics::WaitName(std::size_t wait) {
  static const char* const kNames[kWaitCount] = {"vision", "scales", "calibration"};
  return wait < kWaitCount ? kNames[wait] : "";
}

const char* Metrics::SourceName(std::size_t source) {
  return source == kFromRequest ? "measure" : "automeasure";
}

}  // namespace core
