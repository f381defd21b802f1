#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/Configuration.h"
#include "core/ResultFeed.h"
#include "web/PageServer.h"

namespace web {

// The documents of the JSON API, built from copies of the records (pure: the tests call them).

// GET /api/last: the result as the client received it ("document", the exact line), its members
// parsed ("result"), where it went ("source"), the method, when (UTC, ISO 8601) and its number.
nlohmann::json LastDocument(const core::PublishedResult& result);
// GET /api/parameters: the thirteen parameters under their exchange names.
nlohmann::json ParametersDocument(const ConfigurationStruct& parameters);
// The member "alibi" of /api/status: trade mode's result log (its chain's state, its last
// records as kept), or null with trade mode off.
nlohmann::json AlibiDocument(const core::TradeLogView* view);
// GET /api/status: everything the page shows at once.
nlohmann::json StatusDocument(const Records& records, bool control);
// GET /metrics: the Prometheus text format (version 0.0.4).
std::string MetricsText(const Records& records);

// A time as "2026-12-12T16:56:01.123Z".
std::string IsoTime(std::chrono::system_clock::time_point when);

}  // namespace web
