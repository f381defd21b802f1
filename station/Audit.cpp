// The station's identity at start, and the audit trail's opening with the changes seen at start.
#include "station/Audit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/Sha256.h"

namespace station {
namespace {

// software.json, written whole beside its place and renamed, so dimctl never reads half of it.
void WriteSoftwareFile(const trade::SoftwareIdentity& identity, std::ostream& out) {
  const std::string temp = std::string(kSoftwareFile) + ".tmp";
  {
    std::ofstream file(temp, std::ios::trunc);
    file << "{\"pid\":" << ::getpid() << ",\"sha256\":\"" << identity.sha256 << "\",\"version\":\""
         << identity.version << "\"}\n";
    if (!file.flush()) {
      out << "CORE: Cannot write " << kSoftwareFile << ": " << std::strerror(errno) << "\n";
      std::remove(temp.c_str());
      return;
    }
  }
  if (std::rename(temp.c_str(), kSoftwareFile) != 0) {
    out << "CORE: Cannot write " << kSoftwareFile << ": " << std::strerror(errno) << "\n";
    std::remove(temp.c_str());
  }
}

}  // namespace

Audit::Audit(const trade::SoftwareIdentity& identity, const core::TradeSettings& trade,
             core::AuditTrail& record, std::ostream& out)
    : software_(identity.Text()) {
  out << "CORE: Software: " + software_ + "\n";
  WriteSoftwareFile(identity, out);
  if (!trade.enabled) return;
  trail_ = std::make_unique<trade::EventTrail>(trade::kTrailPath, software_, out);
  trail_->InstallInto(*(counted_ = &record));
}

void Audit::CountStartChanges(const std::string& configPath, std::uint64_t recordedEvents,
                              std::ostream& out) {
  if (counted_ == nullptr) return;
  core::AuditTrail& record = *counted_;
  // A change counted while the trail could not be written is in no line of it, but a result
  // record may carry its number: it is never given out again.
  trail_->ContinueAfter(recordedEvents);
  trail_->InstallInto(record);
  const trade::TrailReading& before = trail_->AtOpen();
  const std::string lastSoftware = trade::LastValueOf(before, "SOFTWARE").value_or("");
  if (lastSoftware != software_) record.Record({"SOFTWARE", lastSoftware, software_});
  std::string digest = core::Sha256OfFile(configPath);
  if (digest.empty()) digest = "unreadable";
  const std::string lastDigest = trade::LastValueOf(before, "CONFIGURATION_FILE").value_or("");
  if (lastDigest != digest) record.Record({"CONFIGURATION_FILE", lastDigest, digest});
  out << "CORE: Event counter: " << record.Counter() << "\n";
}

}  // namespace station
