#pragma once

#include <chrono>
#include <string>

#include "core/AuditTrail.h"
#include "core/CoreParams.h"
#include "core/Measurement.h"
#include "core/Metrics.h"
#include "core/ScaleStatus.h"

class WeightWorker;
class WeightningData;

namespace scalesmod {

// The scales module: answers weight and zeroing requests through the shared handshake flags. Run is
// the body of the scales thread; with a scale it keeps a weighing worker on port 24.
class Scales2 {
 public:
  // Without a whole frame for this long the scale counts as silent: its weight is unknown.
  static constexpr std::chrono::milliseconds kSilenceLimit{1000};

  struct Options {
    std::chrono::milliseconds silenceLimit = kSilenceLimit;
    // The scale's device; empty: the port table's "/dev/ttySCALES0".
    std::string device;
    // When set, the scale's live weight and state every cycle (the station's page).
    core::ScaleStatus* status = nullptr;
    // When set, the scale's answers are counted here.
    core::Metrics* metrics = nullptr;
    // The heaviest load the scale can weigh, in kilograms; 0: not configured. A reading beyond it
    // (or a zero taken on one) is no weight: it is reported as an error.
    float capacityKg = 0;
    // Where zeroings are counted (trade mode); null: not counted.
    core::AuditTrail* audit = nullptr;
    // Trade mode: a weight request is answered only once the scale reports a stable load (its
    // stable bit, in two agreeing frames), or, when it does not settle within restTimeout, with no
    // weight and a line that says so.
    bool waitForRest = false;
    std::chrono::milliseconds restTimeout{3000};
  };

  Scales2(CoreParams& params, Measurement& measurement);
  Scales2(CoreParams& params, Measurement& measurement, Options options);

  // Serves until params.APPLICATION_STOP_REQUEST is set. Without a scale (disable_scales) every
  // weight request gets a placeholder weight; with one whose port cannot be opened it reports
  // SERVER_ERROR_NO_SCALES and returns at once; a failure while serving stops the station.
  void Run(bool disable_scales);

 private:
  void ServePlaceholder();
  void Serve(WeightWorker& weightWorker);
  // Says why on the console, then stops the station.
  void StopStation(const char* why);
  // The live weight and state, and the frame counts, for the page (when it is on).
  void ShowLive(const WeightningData& data, bool heard, bool silent);
  void ShowState(core::ScaleStatus::State state);
  // Whether the reading, the load without the zero or the zero itself lies beyond the capacity.
  bool BeyondCapacity(const WeightningData& data) const;
  // Once the worker has taken a pending zero, counts it in the audit trail with the zero before.
  void CountZeroing(const WeightWorker& weightWorker);

  CoreParams& params_;
  Measurement& measurement_;
  Options options_;
  // The worker zeroes at start and after each request; the zero last counted ("" before the first).
  bool zeroPending_ = true;
  std::string zeroCounted_;
};

}  // namespace scalesmod
