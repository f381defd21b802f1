#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "trade/AlibiRecord.h"

namespace dimctl {

// `dimctl alibi show` and `dimctl alibi verify`: the station's result log (the folder "alibi" in
// its working folder), read as it lies, never changed.

// Exit status of verify: the chain holds (torn tails are listed), a record does not match, the
// log cannot be read.
inline constexpr int kExitChainIntact = 0;
inline constexpr int kExitChainBroken = 1;
inline constexpr int kExitLogUnreadable = 3;

// What to show: the last `last` records, or every record from sequence `from` on.
struct ShowRange {
  std::uint64_t last = 10;
  std::optional<std::uint64_t> from;
};

// "#7 2026-12-13T04:01:02.345Z MEASURE X 300 Y 200 Z 150 mm W 2500 g (d 1 mm, e 5 g) contour,
// no flags, events 3, hash 1a2b3c4d5e6f"
std::string ReadableRecord(const trade::AlibiRecord& record);

// One line per record (json: the record's line as kept). Lines that are not records are shown
// as such, in their place.
int ShowAlibi(const std::string& folder, const ShowRange& range, bool json, std::ostream& out,
              std::ostream& err);

// Walks the chain: the summary line, the first record that does not match, the torn tails (json:
// one object).
int VerifyAlibiLog(const std::string& folder, bool json, std::ostream& out, std::ostream& err);

}  // namespace dimctl
