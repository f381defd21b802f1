// The software's identity: the version it was built as and the digest of the file that runs.
#include "trade/SoftwareIdentity.h"

#include "core/Sha256.h"

namespace trade {

std::string SoftwareIdentity::Text() const { return "dimcore " + version + " sha256:" + sha256; }

SoftwareIdentity IdentifySoftware(const std::string& executable) {
  SoftwareIdentity identity;
  identity.version = DIMCORE_VERSION;
  identity.sha256 = core::Sha256OfFile(executable);
  if (identity.sha256.empty()) identity.sha256 = "unknown";
  return identity;
}

}  // namespace trade
