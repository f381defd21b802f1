#pragma once

#include "core/AuditTrail.h"
#include "core/Configuration.h"
#include "core/CoreParams.h"
#include "core/Measurement.h"
#include "core/ResultFeed.h"
#include "station/Settings.h"

namespace station {

// The running station: the command server and the scales module on threads of their own ("server",
// "scales"), the vision loop on the calling thread. The modules never call each other; they meet
// in the three shared records handed in here.
class Station {
 public:
  Station(Settings settings, CoreParams& params, Measurement& measurement,
          Configuration& configuration);

  // Runs until the station stops (a client's APPLICATION_STOP, a stop signal, a module that
  // failed), then the stop sequence: the stop flag for every loop, the threads joined, the
  // shutdown banner and, when a client asked for it, the power-off. Returns the exit status: 1 when
  // the station could not start (its page cannot listen), else 0.
  int Run();

 private:
  Settings settings_;
  CoreParams& params_;
  Measurement& measurement_;
  Configuration& configuration_;
  // Every result handed to a client, for the station's other outlets.
  core::ResultFeed results_;
  // The event counter: changes to what shapes a result (trade mode), kept by the audit trail;
  // each trade record carries it.
  core::AuditTrail audit_;
};

}  // namespace station
