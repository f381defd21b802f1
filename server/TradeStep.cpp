// Trade mode on a measuring document: whole intervals, measuring ranges, the result kept before
// it is reported.
#include "server/TradeStep.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/TradeRounding.h"

namespace servermod {
namespace {

// The seven error-flag members, as every response carries them.
constexpr const char* kFlagNames[] = {"MEASURE_ERROR_HANDS_DETECTED", "MEASURE_ERROR_EMPTY_X",
                                      "MEASURE_ERROR_EMPTY_Y",        "MEASURE_ERROR_EMPTY_Z",
                                      "MEASURE_ERROR_EMPTY_W",        "SERVER_ERROR_NO_LIDAR",
                                      "SERVER_ERROR_NO_SCALES"};

bool FlagSet(const nlohmann::json& doc, const char* name) {
  const auto member = doc.find(name);
  return member != doc.end() && member->is_boolean() && member->get<bool>();
}

double ValueOf(const nlohmann::json& doc, const char* name) {
  const auto member = doc.find(name);
  return member != doc.end() && member->is_number() ? member->get<double>() : 0.0;
}

// Bounds as a reader sees them: whole numbers without decimals, no bound as "∞".
std::string Bound(double value) {
  if (std::isinf(value)) return "∞";
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string Amount(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

struct Value {
  const char* name;
  const char* emptyFlag;
  double interval;
  double min;
  double max;
  const char* unit;
};

}  // namespace

TradeRulesOutcome ApplyTradeRules(const core::TradeSettings& trade, nlohmann::json& doc) {
  TradeRulesOutcome outcome;
  const bool noLidar = FlagSet(doc, "SERVER_ERROR_NO_LIDAR");
  const bool noScales = FlagSet(doc, "SERVER_ERROR_NO_SCALES");
  const bool hands = FlagSet(doc, "MEASURE_ERROR_HANDS_DETECTED");
  const Value values[] = {
      {"X", "MEASURE_ERROR_EMPTY_X", double(trade.dMm), trade.minMm[0], trade.maxMm[0], "mm"},
      {"Y", "MEASURE_ERROR_EMPTY_Y", double(trade.dMm), trade.minMm[1], trade.maxMm[1], "mm"},
      {"Z", "MEASURE_ERROR_EMPTY_Z", double(trade.dMm), trade.minMm[2], trade.maxMm[2], "mm"},
      {"W", "MEASURE_ERROR_EMPTY_W", double(trade.eG), trade.minG, trade.maxG, "g"},
  };
  if (noLidar) outcome.lines.push_back("Trade: the camera did not answer; no dimension reported.");
  if (noScales) outcome.lines.push_back("Trade: the scale did not answer; no weight reported.");
  if (hands && !noLidar) {
    outcome.lines.push_back("Trade: a hand in the measuring region; no dimension reported.");
  }
  bool allSides = true;
  for (const Value& v : values) {
    const bool weight = v.name[0] == 'W';
    // A value its module left empty, one it did not answer for (the last one, stale), or
    // dimensions seen with a hand are never billed.
    bool reported = !FlagSet(doc, v.emptyFlag) && !(weight ? noScales : (noLidar || hands));
    double value = 0;
    if (reported) {
      const double measured = ValueOf(doc, v.name);
      value = core::RoundToInterval(measured, v.interval);
      if (!(value > 0)) {
        // Nothing is billed at 0: a value under half an interval is no value (and an empty
        // scale or platform, measured as 0, is said by its flag alone).
        if (measured > 0) {
          outcome.lines.push_back("Trade: " + std::string(v.name) + " = " + Amount(measured) + " " +
                                  v.unit + " is less than half of " + (weight ? "e" : "d") + " = " +
                                  Amount(v.interval) + " " + v.unit + "; not reported.");
        }
        reported = false;
        value = 0;
      } else if (!core::WithinRange(value, v.min, v.max)) {
        outcome.lines.push_back("Trade: " + std::string(v.name) + " = " + Amount(value) + " " +
                                v.unit + " is outside " + Bound(v.min) + "–" + Bound(v.max) + " " +
                                v.unit + "; not reported.");
        reported = false;
        value = 0;
      }
    }
    doc[v.name] = value;
    if (!reported) doc[v.emptyFlag] = true;
    if (!weight && !reported) allSides = false;
  }
  if (trade.dimDivisor > 0 && allSides) {
    const double volumeMm3 = ValueOf(doc, "X") * ValueOf(doc, "Y") * ValueOf(doc, "Z");
    // mm³ / 1000 = cm³, over the divisor = kg, · 1000 = g: mm³ over the divisor is grams.
    outcome.dimWeightG = core::RoundToInterval(volumeMm3 / trade.dimDivisor, trade.eG);
  }
  return outcome;
}

std::vector<std::string> SetFlagNames(const nlohmann::json& doc) {
  std::vector<std::string> names;
  for (const char* name : kFlagNames) {
    if (FlagSet(doc, name)) names.emplace_back(name);
  }
  return names;
}

std::uint64_t RecordTradeResult(const core::TradeSettings& trade,
                                const core::TradeRecorder& recorder, const std::string& source,
                                const std::string& method,
                                std::chrono::system_clock::time_point when,
                                const std::optional<double>& dimWeightG, nlohmann::json& doc,
                                std::vector<std::string>* lines) {
  if (!recorder) return 0;
  core::TradeResult result;
  result.source = source;
  result.when = when;
  result.x = ValueOf(doc, "X");
  result.y = ValueOf(doc, "Y");
  result.z = ValueOf(doc, "Z");
  result.w = ValueOf(doc, "W");
  result.dMm = trade.dMm;
  result.eG = trade.eG;
  result.method = method;
  result.flags = SetFlagNames(doc);
  result.dimWeightG = dimWeightG;
  std::optional<std::uint64_t> sequence;
  try {
    sequence = recorder(result);
  } catch (...) {
    sequence.reset();
  }
  if (sequence) return *sequence;
  // A result that is not in the log must not be billed: nothing of it goes out.
  for (const char* name : {"X", "Y", "Z", "W"}) doc[name] = 0.0;
  for (const char* name : {"MEASURE_ERROR_EMPTY_X", "MEASURE_ERROR_EMPTY_Y",
                           "MEASURE_ERROR_EMPTY_Z", "MEASURE_ERROR_EMPTY_W"}) {
    doc[name] = true;
  }
  doc["STATUS"] = false;
  if (lines != nullptr) {
    lines->push_back("Trade: the result could not be recorded in the result log; not reported.");
  }
  return 0;
}

}  // namespace servermod
