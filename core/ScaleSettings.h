#pragma once

#include <iosfwd>
#include <string>

namespace core {

// The optional table "scales" of the configuration file: what the station knows of its scale.
struct ScaleSettings {
  // The heaviest load the scale can weigh (key "capacity_kg"); 0 when not given: no limit. A
  // reading beyond it is reported as an error of the scale, never as a weight.
  float capacityKg = 0;
};

// The largest capacity the table takes: more than any parcel scale, and far below what a frame of
// noise reads (millions of kilograms).
inline constexpr double kMaxScaleCapacityKg = 100000;

// Reads the table "scales" from the configuration text. Returns false after one line "CORE: ..."
// that says what is wrong: a capacity that is given but cannot be used (or a misspelt key, which
// would silently leave the readings unchecked) must not start a station without it.
bool ReadScaleSettingsText(const std::string& text, ScaleSettings* settings, std::ostream& out);
// The same from the file; a file that cannot be read gives the defaults (the configuration's own
// reading has reported it already).
bool ReadScaleSettings(const std::string& path, ScaleSettings* settings, std::ostream& out);

}  // namespace core
