#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "core/Configuration.h"
#include "core/CoreParams.h"

namespace core {

// The file the station reads at start-up, relative to its working directory.
inline constexpr const char* kConfigFilePath = "./configs/appconfig.toml";

// Reads the "jsonfiler" table: the nine paths into params (one guarded step: false after printing
// "CORE: Failed to parse toml file!"), then the optional region offset (a second guarded step that
// never fails the start-up) into params and configuration, then the optional table "measurement"
// (params->MeasureMethod; anything unusable is reported in one line and leaves "contour").
// The tables "mqtt" and "http" have readers of their own beside their records (MqttSettings.h,
// HttpSettings.h); every reader takes the file through the same guarded parse.
bool ReadConfiguration(const std::string& path, CoreParams* params, Configuration* configuration,
                       std::ostream& out);
// The same from text already in memory (used by the tests and the fuzzer).
bool ReadConfigurationText(const std::string& text, CoreParams* params,
                           Configuration* configuration, std::ostream& out);

// True when text is valid UTF-8 without control characters other than tab, line feed and carriage
// return: the only bytes a TOML document may hold.
bool IsTomlText(const std::string& text);

// The deepest nesting of arrays and inline tables outside strings and comments; texts nested deeper
// than kMaxTomlNesting are refused like any unreadable file.
size_t TomlNestingDepth(const std::string& text);
inline constexpr size_t kMaxTomlNesting = 64;

}  // namespace core
