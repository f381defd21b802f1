// The table "scales": what the station knows of its scale.
#include "core/ScaleSettings.h"

#include <cmath>
#include <ostream>
#include <sstream>

#include "core/ConfigDocument.h"

namespace core {
namespace {

constexpr const char* kRefused = "; the station does not start\n";

// Resets settings first, so an absent table leaves capacityKg at 0 (no limit); every failure
// prints one refusal line and returns false before capacityKg is assigned.
bool ReadScaleTable(const toml::value& data, ScaleSettings* settings, std::ostream& out) {
  *settings = ScaleSettings{};
  if (!data.is_table() || data.as_table().count("scales") == 0) return true;
  const toml::value& table = data.as_table().at("scales");
  if (!table.is_table()) {
    out << std::string("CORE: \"scales\" is not a table") + kRefused;
    return false;
  }
  for (const auto& [key, value] : table.as_table()) {
    if (key != "capacity_kg") {
      // A misspelt key would silently leave the readings unchecked.
      out << std::string("CORE: unknown key in the table \"scales\" (\"capacity_kg\")") + kRefused;
      return false;
    }
    // -1 marks a value that is neither a float nor an integer (a string, say), so the range check
    // below refuses it.
    double kg = -1;
    if (value.is_floating()) {
      kg = value.as_floating();
    } else if (value.is_integer()) {
      kg = static_cast<double>(value.as_integer());
    }
    // An integer such as 50 counts as 50.0; NaN, infinities, 0, negatives and anything above
    // kMaxScaleCapacityKg are refused.
    if (!std::isfinite(kg) || kg <= 0 || kg > kMaxScaleCapacityKg) {
      std::ostringstream line;
      line << "CORE: scales.capacity_kg must be a number of kilograms greater than 0 and at most "
           << kMaxScaleCapacityKg << kRefused;
      out << line.str();
      return false;
    }
    // Narrowed to float only after the range check, so the value always fits.
    settings->capacityKg = static_cast<float>(kg);
  }
  return true;
}

}  // namespace

bool ReadScaleSettingsText(const std::string& text, ScaleSettings* settings, std::ostream& out) {
  return ReadTableOf(ParseConfigText(text), settings, out, ReadScaleTable);
}

bool ReadScaleSettings(const std::string& path, ScaleSettings* settings, std::ostream& out) {
  return ReadTableOf(LoadConfigFile(path), settings, out, ReadScaleTable);
}

}  // namespace core
