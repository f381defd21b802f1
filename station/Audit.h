#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "core/AuditTrail.h"
#include "core/TradeSettings.h"
#include "trade/EventTrail.h"
#include "trade/SoftwareIdentity.h"

namespace station {

// Where the running station writes its identity for dimctl version, in its working folder.
inline constexpr const char* kSoftwareFile = "software.json";

// The station's identity and, in trade mode, its audit trail, opened at start before any module
// runs. The record is what the modules and the page are handed.
class Audit {
 public:
  // Prints "CORE: Software: dimcore VERSION sha256:DIGEST" and writes software.json (always). In
  // trade mode opens audit/events.log and installs it into record.
  Audit(const trade::SoftwareIdentity& identity, const core::TradeSettings& trade,
        core::AuditTrail& record, std::ostream& out);

  // Trade mode: the counter continues after recordedEvents (the newest result record's, when the
  // trail holds less), then counts a configuration file whose digest differs from the one the
  // trail last recorded, and a software identity that differs from the last one (the first start
  // records both as changes from nothing). Prints "CORE: Event counter: N".
  void CountStartChanges(const std::string& configPath, std::uint64_t recordedEvents,
                         std::ostream& out);

  // The record to hand the modules: null with trade mode off (nothing is counted).
  core::AuditTrail* counted() const { return counted_; }

 private:
  std::unique_ptr<trade::EventTrail> trail_;
  std::string software_;
  core::AuditTrail* counted_ = nullptr;
};

}  // namespace station
