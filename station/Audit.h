#pragma once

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
  // trade mode opens audit/events.log, installs it into record and counts a configuration file
  // whose digest differs from the one the trail last recorded, and a software identity that
  // differs from the last one (the first start records both as changes from nothing).
  Audit(const trade::SoftwareIdentity& identity, const core::TradeSettings& trade,
        const std::string& configPath, core::AuditTrail& record, std::ostream& out);

  // The record to hand the modules: null with trade mode off (nothing is counted).
  core::AuditTrail* counted() const { return counted_; }

 private:
  std::unique_ptr<trade::EventTrail> trail_;
  core::AuditTrail* counted_ = nullptr;
};

}  // namespace station
