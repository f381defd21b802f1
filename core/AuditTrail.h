#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace core {

// One change to something that shapes a result: a parameter set by a client, a calibration, a
// zeroed scale, a changed configuration file, a new software version.
struct AuditChange {
  std::string what;  // e.g. "SET_CONFIGURATION MIN_DIST", "CALIBRATE", "SCALE_ZERO"
  std::string oldValue;
  std::string newValue;
};

// The station's event counter and where its changes go. Modules that change what shapes a result
// Record the change here (they are handed a pointer that may be null: tests and tools pass
// nothing). The station installs the durable trail as the sink at start; the sink keeps the
// change and returns the counter after it. The counter never goes down.
//
// Record and Counter may be called from any thread. The sink runs under the trail's lock: it
// may take a disk sync, never a wait on another thread.
class AuditTrail {
 public:
  using Sink = std::function<std::uint64_t(const AuditChange&)>;

  // Installs the durable trail and the counter it starts from (read from disk).
  void Install(Sink sink, std::uint64_t counter);
  // Counts and keeps one change; returns the counter after it.
  std::uint64_t Record(const AuditChange& change);
  std::uint64_t Counter() const;

 private:
  mutable std::mutex mutex_;
  Sink sink_;
  std::uint64_t counter_ = 0;
};

}  // namespace core
