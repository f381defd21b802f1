#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace dimctl {

// dimctl events: the station's audit trail (audit/events.log in its working folder), one readable
// line per change from counter from on, or the lines as written (json). Whether the chain holds is
// said at the end on err; a broken chain or a missing trail gives exit status 1.
int PrintEvents(const std::string& workdir, std::uint64_t from, bool json, std::ostream& out,
                std::ostream& err);

// dimctl version: dimctl's own version and digest, and the identity the station wrote at its last
// start (software.json in its working folder). Exit status 1 when the station's is unknown.
int PrintVersion(const std::string& workdir, bool json, std::ostream& out, std::ostream& err);

}  // namespace dimctl
