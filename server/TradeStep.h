#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/TradeRecord.h"
#include "core/TradeSettings.h"

namespace servermod {

// What trade mode did to one measuring document.
struct TradeRulesOutcome {
  // X·Y·Z over the divisor, in whole weight intervals (grams), when a divisor is configured and
  // all three sides are reported.
  std::optional<double> dimWeightG;
  // Console lines, without the server's prefix or a line end.
  std::vector<std::string> lines;
};

// Trade mode's rules on a measuring document ("X", "Y", "Z", "W" and the seven error flags): each
// value in whole intervals (d for the sides, e for the weight); a value that is outside its range,
// that its module flagged empty, or that comes from a module that did not answer (stale) is not
// reported: 0 with its EMPTY flag set. Dimensions seen with a hand in the region are not reported
// either. Pure: the document in, the document and the lines out.
TradeRulesOutcome ApplyTradeRules(const core::TradeSettings& trade, nlohmann::json& doc);

// The names of the error flags the document sets, in the document's order.
std::vector<std::string> SetFlagNames(const nlohmann::json& doc);

// Keeps the result with the recorder before it is reported. Returns its sequence number; when the
// recorder cannot keep it, the document is made to report nothing (every value 0, its EMPTY flags
// set, "STATUS" false), a line says so, and 0 is returned.
std::uint64_t RecordTradeResult(const core::TradeSettings& trade,
                                const core::TradeRecorder& recorder, const std::string& source,
                                const std::string& method,
                                std::chrono::system_clock::time_point when,
                                const std::optional<double>& dimWeightG, nlohmann::json& doc,
                                std::vector<std::string>* lines);

}  // namespace servermod
