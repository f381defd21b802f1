// The table "trade": trade mode's intervals, ranges, rest and dimensional weight.
#include "core/TradeSettings.h"

#include <cmath>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "core/ConfigDocument.h"

namespace core {
namespace {

// Every refusal line ends with this, so each message reads "CORE: trade.<what>; the station does
// not start".
constexpr const char* kRefused = "; the station does not start\n";
// Longest wait for rest a client may be kept in: beyond it a request looks lost.
constexpr double kMaxRestTimeoutS = 60;
constexpr int kMaxRestFrames = 30;

// Both TOML floats and integers count as numbers, so 5000 and 5000.0 read alike; strings,
// booleans, arrays and tables give nothing.
std::optional<double> NumberOf(const toml::value& value) {
  if (value.is_floating()) return value.as_floating();
  if (value.is_integer()) return static_cast<double>(value.as_integer());
  return std::nullopt;
}

// 1, 2 or 5 times a power of ten: the intervals a scale may have.
bool IsScaleInterval(long long value) {
  // Zero and negatives are refused before the loop, which would never end on 0. Trailing zeros are
  // then stripped: 200 becomes 2 (accepted), 250 becomes 25 (refused).
  if (value <= 0) return false;
  while (value % 10 == 0) value /= 10;
  return value == 1 || value == 2 || value == 5;
}

// Always returns false, so callers can return its result directly as the table's verdict.
bool Refuse(std::ostream& out, const std::string& what) {
  out << "CORE: trade." + what + kRefused;
  return false;
}

// "min_mm"/"max_mm": one number for X, Y and Z, or an array of three.
bool ReadPerDimension(const toml::value& value, const std::string& key, std::array<double, 3>* into,
                      std::ostream& out) {
  const std::string what = key +
                           " must be a number of millimetres of at least 0, or an array of "
                           "three (X, Y, Z)";
  // A single number applies to X, Y and Z alike.
  if (const auto one = NumberOf(value)) {
    if (!std::isfinite(*one) || *one < 0) return Refuse(out, what);
    into->fill(*one);
    return true;
  }
  // An array must have exactly three entries, each a finite number of at least 0; a wrong count or
  // any bad entry refuses the whole key.
  if (!value.is_array() || value.as_array().size() != 3) return Refuse(out, what);
  for (size_t i = 0; i < 3; ++i) {
    const auto each = NumberOf(value.as_array()[i]);
    if (!each || !std::isfinite(*each) || *each < 0) return Refuse(out, what);
    (*into)[i] = *each;
  }
  return true;
}

bool ReadTradeTable(const toml::value& data, TradeSettings* settings, std::ostream& out) {
  // A document with no table "trade" is accepted and leaves every setting at its default, so trade
  // mode stays off.
  if (!data.is_table() || data.as_table().count("trade") == 0) return true;
  const toml::value& table = data.as_table().at("trade");
  if (!table.is_table()) {
    out << std::string("CORE: \"trade\" is not a table") + kRefused;
    return false;
  }
  static const std::set<std::string> kKeys = {
      "enabled", "d_mm",  "e_g",         "min_mm",         "max_mm",
      "min_g",   "max_g", "rest_frames", "rest_timeout_s", "dim_divisor"};
  // Keys are applied as they come, each overriding its default; the first bad key stops the
  // reading with its one line.
  for (const auto& [key, value] : table.as_table()) {
    if (kKeys.count(key) == 0) {
      // A misspelt key would silently leave a range or an interval at its default.
      out << "CORE: unknown key " + Quoted(key) + " in the table \"trade\"" + kRefused;
      return false;
    }
    if (key == "enabled") {
      if (!value.is_boolean()) return Refuse(out, "enabled must be true or false");
      settings->enabled = value.as_boolean();
    } else if (key == "d_mm") {
      // Only integers are accepted here, so 2.0 is refused even though it equals 2.
      if (!value.is_integer() || (value.as_integer() != 1 && value.as_integer() != 2 &&
                                  value.as_integer() != 5 && value.as_integer() != 10)) {
        return Refuse(out, "d_mm must be 1, 2, 5 or 10");
      }
      settings->dMm = static_cast<int>(value.as_integer());
    } else if (key == "e_g") {
      // For example 20 and 500 pass, while 25 and 20000 are refused.
      if (!value.is_integer() || !IsScaleInterval(value.as_integer()) ||
          value.as_integer() > 10000) {
        return Refuse(out, "e_g must be 1, 2 or 5 times a power of ten grams, at most 10000");
      }
      settings->eG = static_cast<int>(value.as_integer());
    } else if (key == "min_mm" || key == "max_mm") {
      if (!ReadPerDimension(value, key, key == "min_mm" ? &settings->minMm : &settings->maxMm,
                            out)) {
        return false;
      }
    } else if (key == "min_g" || key == "max_g") {
      const auto grams = NumberOf(value);
      // Zero is allowed; NaN and infinities are refused, so an explicit bound is always finite.
      if (!grams || !std::isfinite(*grams) || *grams < 0) {
        return Refuse(out, key + " must be a number of grams of at least 0");
      }
      (key == "min_g" ? settings->minG : settings->maxG) = *grams;
    } else if (key == "rest_frames") {
      if (!value.is_integer() || value.as_integer() < 1 || value.as_integer() > kMaxRestFrames) {
        return Refuse(
            out, "rest_frames must be a whole number from 1 to " + std::to_string(kMaxRestFrames));
      }
      settings->restFrames = static_cast<int>(value.as_integer());
    } else if (key == "rest_timeout_s") {
      const auto seconds = NumberOf(value);
      // The negated comparison also refuses NaN, and an infinite value is refused as above 60.
      if (!seconds || !(*seconds > 0) || *seconds > kMaxRestTimeoutS) {
        return Refuse(out,
                      "rest_timeout_s must be a number of seconds greater than 0 and at "
                      "most 60");
      }
      settings->restTimeoutS = *seconds;
    } else if (key == "dim_divisor") {
      const auto divisor = NumberOf(value);
      // 0 means no dimensional weight is reported.
      if (!divisor || !std::isfinite(*divisor) || *divisor < 0) {
        return Refuse(out,
                      "dim_divisor must be a number of cm³/kg (for example 5000), or 0 "
                      "for none");
      }
      settings->dimDivisor = *divisor;
    }
  }
  // Checked only after every key has been read, so key order does not matter and defaults take
  // part: min_mm = 5000 alone passes against the unbounded default maximum, while equal minimum
  // and maximum are refused.
  for (size_t i = 0; i < 3; ++i) {
    if (!(settings->minMm[i] < settings->maxMm[i])) {
      return Refuse(out, "min_mm must be below max_mm for X, Y and Z");
    }
  }
  // As for the dimensions: with only max_g given, the minimum stays at its default of 0 and must
  // be below it.
  if (!(settings->minG < settings->maxG)) return Refuse(out, "min_g must be below max_g");
  return true;
}

}  // namespace

bool ReadTradeSettingsText(const std::string& text, TradeSettings* settings, std::ostream& out) {
  // Text and file readings share ReadTradeTable, so both accept and refuse exactly the same
  // tables.
  return ReadTableOf(ParseConfigText(text), settings, out, ReadTradeTable);
}

bool ReadTradeSettings(const std::string& path, TradeSettings* settings, std::ostream& out) {
  return ReadTableOf(LoadConfigFile(path), settings, out, ReadTradeTable);
}

}  // namespace core
