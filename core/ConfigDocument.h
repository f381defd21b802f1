#pragma once

// The configuration file as a parsed document, for the readers of its tables. Only core's own
// sources include this header: it carries the TOML library, which nothing outside core links.

#include <iosfwd>
#include <optional>
#include <string>
#include <toml.hpp>

#include "core/Configuration.h"
#include "core/CoreParams.h"

namespace core {

// The configuration text as TOML, or nothing when it is not TOML. The TOML reader is only given
// text that TOML allows at all (IsTomlText, TomlNestingDepth).
std::optional<toml::value> ParseConfigText(const std::string& text);
// The file read whole and parsed as ParseConfigText does; nothing when it cannot be read either.
std::optional<toml::value> LoadConfigFile(const std::string& path);

// A table's reader over a document that may be missing. A file that cannot be read as TOML gives
// the defaults and true: ReadConfiguration reports it. A table that fails leaves the defaults.
template <typename Settings>
bool ReadTableOf(const std::optional<toml::value>& document, Settings* settings, std::ostream& out,
                 bool (*readTable)(const toml::value&, Settings*, std::ostream&)) {
  *settings = Settings{};
  if (!document) return true;
  if (readTable(*document, settings, out)) return true;
  *settings = Settings{};
  return false;
}

// The text in double quotes with quotes, backslashes and control characters escaped, so that a
// value from the file always stays on its one line of the log.
std::string Quoted(const std::string& text);

// The readers of the tables, each in the file of what it fills. They print their lines to out.

// "jsonfiler" (JsonfilerTable.cpp): the nine paths (false after "CORE: Failed to parse toml
// file!"), then the optional region offset into params and configuration.
bool ReadJsonfilerTable(const toml::value& document, CoreParams* params,
                        Configuration* configuration, std::ostream& out);
// Applies an offset read as text to the parameters, as the start-up does: stof semantics, then
// truncation to int. Offsets that are not finite or do not fit an int are refused like any other
// offset out of range. Returns whether the parameters took the pair.
bool ApplyRegionOffset(float x, float y, Configuration* configuration);

// "measurement" (MeasurementTable.cpp): params->MeasureMethod; never fails the start.
void ReadMeasurementTable(const toml::value& document, CoreParams* params, std::ostream& out);

}  // namespace core
