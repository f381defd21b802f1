/*
 * Reads the station's TOML configuration: the jsonfiler paths, an optional region offset and
 * measuring method, the optional tables mqtt and http, and the command-line words. Every reader
 * first passes the text through ParseGuarded, which refuses text with characters TOML forbids or
 * with deep nesting before the TOML library sees it. ReadConfigurationText alone reports text that
 * is not TOML and fails on it; the mqtt and http readers then return true and keep their defaults.
 * A malformed mqtt or http table prints one "CORE:" line, resets its settings and returns false.
 */
#include "core/Startup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <toml.hpp>

#include "core/HttpSettings.h"
#include "core/MqttSettings.h"

namespace core {
namespace {

// The text in double quotes with quotes, backslashes and control characters escaped, so that a
// value from the file always stays on its one line of the log.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// The optional table "measurement": the key "method" chooses how boxes are measured. Anything it
// cannot use is reported in one line and leaves the default, "contour"; it never stops the start.
void ReadMeasuringMethod(const toml::value& data, CoreParams* params, std::ostream& out) {
  // Set before any check, so every early return below leaves the default rather than a value from
  // an earlier call.
  params->MeasureMethod = MeasuringMethod::Contour;
  if (!data.is_table() || data.as_table().count("measurement") == 0) return;
  const toml::value& table = data.as_table().at("measurement");
  if (!table.is_table()) {
    out << "CORE: \"measurement\" is not a table, measuring method stays \"contour\"\n";
    return;
  }
  if (table.as_table().count("method") == 0) return;
  const toml::value& method = table.as_table().at("method");
  if (!method.is_string()) {
    out << "CORE: measurement.method is not a string, measuring method stays \"contour\"\n";
    return;
  }
  const std::string& name = method.as_string().str;
  // The default named explicitly is accepted without a log line, unlike footprint.
  if (name == "contour") return;
  if (name == "footprint") {
    params->MeasureMethod = MeasuringMethod::Footprint;
    out << "CORE: Measuring method footprint\n";
    return;
  }
  std::ostringstream line;
  line << "CORE: Unknown measuring method " << Quoted(name)
       << " in measurement.method (\"contour\" or \"footprint\"), measuring method stays "
          "\"contour\"\n";
  out << line.str();
}

// Fills params from the table jsonfiler: all nine path keys must be present as strings, or the
// read fails with one line, and fields assigned before the failing key keep their new values. The
// region offset and the measuring method are optional and never fail it.
bool ReadDocument(const toml::value& data, CoreParams* params, Configuration* configuration,
                  std::ostream& out) {
  // Kept for the second block, which only runs when the first one found the table, so it is never
  // null there.
  const toml::value* jsonfiler = nullptr;
  try {
    const auto& table = toml::find(data, "jsonfiler");
    jsonfiler = &table;
    params->RequestJsonFilePath = toml::find<std::string>(table, "RequestJsonFilePath");
    params->ResponseJsonFilePath = toml::find<std::string>(table, "ResponseJsonFilePath");
    params->RequestTempJsonFilePath = toml::find<std::string>(table, "RequestTempJsonFilePath");
    params->ResponseTempJsonFilePath = toml::find<std::string>(table, "ResponseTempJsonFilePath");
    params->AutomesureTempJsonFilePath =
        toml::find<std::string>(table, "AutomesureTempJsonFilePath");
    // Frozen: stored configuration files spell the key "Automesure".
    params->AutomesureJsonFilePath = toml::find<std::string>(table, "AutomesureJsonFilePath");
    params->MockPngFile = toml::find<std::string>(table, "MockPngFile");
    params->MockPngFile2 = toml::find<std::string>(table, "MockPngFile2");
    params->PhotoPath = toml::find<std::string>(table, "PhotoPath");
  } catch (...) {
    out << "CORE: Failed to parse toml file!\n";
    return false;
  }

  try {
    // The offsets are strings in the file: RegionOffsetX = "12" works, while a bare 12 makes find
    // throw and the default line is printed. std::stof reads a leading number, so "12px" gives 12;
    // "px" or a value beyond float range throws.
    const std::string textX = toml::find<std::string>(*jsonfiler, "RegionOffsetX");
    const std::string textY = toml::find<std::string>(*jsonfiler, "RegionOffsetY");
    params->RegionOffsetX = std::stof(textX);
    params->RegionOffsetY = std::stof(textY);
    // The found line is printed, and params keeps the parsed offsets, whatever ApplyRegionOffset
    // returns.
    ApplyRegionOffset(params->RegionOffsetX, params->RegionOffsetY, configuration);
    std::ostringstream line;
    // Frozen: "22" and all; monitoring matches the line as it stands.
    line << "CORE: 22Region Offset found X=" << params->RegionOffsetX
         << " Y=" << params->RegionOffsetY << "\n";
    out << line.str();
  } catch (...) {
    out << "CORE: Region Offset not found in toml file, use default!\n";
  }
  ReadMeasuringMethod(data, params, out);
  return true;
}

// The configuration text as TOML, or nothing when it is not TOML. The TOML reader is only given
// text that TOML allows at all: it misreads some malformed byte sequences past the end of its
// buffer. It also recurses once per nested array or inline table, so deep nesting would overflow
// the stack; a configuration file has no use for it.
std::optional<toml::value> ParseGuarded(const std::string& text) {
  if (!IsTomlText(text) || TomlNestingDepth(text) > kMaxTomlNesting) return std::nullopt;
  try {
    std::istringstream in(text);
    // The name given to toml::parse only labels the reader's messages; any exception it throws
    // becomes nothing.
    return toml::parse(in, "appconfig.toml");
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// Truncates toward zero (3.9 gives 3, -3.9 gives -3); NaN, infinities and values outside int give
// false, anything else gives what SetRegionOffset returns.
bool ApplyRegionOffset(float x, float y, Configuration* configuration) {
  // Converting a float that does not fit an int is undefined; such offsets are out of range anyway.
  auto fits = [](float v) {
    // Both bounds are exclusive and lie one step beyond INT_MIN and INT_MAX: -2147483648.0 passes,
    // 2147483648.0 does not.
    return std::isfinite(v) && static_cast<double>(v) > -2147483649.0 &&
           static_cast<double>(v) < 2147483648.0;
  };
  if (!fits(x) || !fits(y)) return false;
  return configuration->SetRegionOffset({static_cast<int>(x), static_cast<int>(y)});
}

// Accepts ASCII without control bytes other than tab, LF and CR and without DEL, plus well-formed
// UTF-8; empty text passes.
bool IsTomlText(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f) {
        return false;
      }
      ++i;
      continue;
    }
    // A multi-byte UTF-8 sequence: lead byte, then 1 to 3 continuation bytes, shortest form only,
    // no surrogates, nothing above U+10FFFF.
    size_t length = 0;
    uint32_t code = 0;
    // 0xC0 and 0xC1 are left out as leads because they could only start an overlong two-byte form,
    // and 0xF5 up would pass U+10FFFF; a stray continuation byte as a lead falls to the else.
    if (byte >= 0xc2 && byte <= 0xdf) {
      length = 2;
      code = byte & 0x1f;
    } else if (byte >= 0xe0 && byte <= 0xef) {
      length = 3;
      code = byte & 0x0f;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
      length = 4;
      code = byte & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      // Example: é is C3 A9; code starts as 0x03 and becomes 0x03 << 6 | 0x29 = 0xE9.
      code = (code << 6) | (next & 0x3f);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to 0xD800, a
    // surrogate; F4 90 80 80 decodes to 0x110000, too high.
    if ((length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
        (length == 4 && (code < 0x10000 || code > 0x10ffff))) {
      return false;
    }
    i += length;
  }
  return true;
}

// Skips comments and strings; every [ or { outside them opens a level, and ] or } closes one.
// Table headers count too: [a] is depth 1, [[a]] depth 2. Example: x = [[1], {a = [2]}] gives 3.
size_t TomlNestingDepth(const std::string& text) {
  size_t depth = 0;
  size_t deepest = 0;
  size_t i = 0;
  // compare is clipped at the end of the text, so a triple quote cut short there does not match.
  auto startsWith = [&](size_t at, const char* token) { return text.compare(at, 3, token) == 0; };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      const bool basic = c == '"';
      const char* triple = basic ? "\"\"\"" : "'''";
      const bool multiLine = startsWith(i, triple);
      i += multiLine ? 3 : 1;
      while (i < text.size()) {
        // A backslash skips the next character, so \" does not end a basic string; literal strings
        // have no escapes.
        if (basic && text[i] == '\\') {
          i += 2;
        } else if (multiLine ? startsWith(i, triple) : text[i] == c) {
          i += multiLine ? 3 : 1;
          break;
        } else if (!multiLine && text[i] == '\n') {
          break;
        } else {
          ++i;
        }
      }
      continue;
    }
    if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    ++i;
  }
  return deepest;
}

bool ReadConfiguration(const std::string& path, CoreParams* params, Configuration* configuration,
                       std::ostream& out) {
  // Read in binary so every byte reaches IsTomlText unchanged; a file that cannot be opened or
  // fails mid-read gives the same line as text that is not TOML.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  if (!file.is_open() || file.bad()) {
    out << "CORE: Failed to parse toml file!\n";
    return false;
  }
  return ReadConfigurationText(content.str(), params, configuration, out);
}

bool ReadConfigurationText(const std::string& text, CoreParams* params,
                           Configuration* configuration, std::ostream& out) {
  // The one reader that reports text that is not TOML; the mqtt and http readers rely on it and
  // return true on such text.
  const std::optional<toml::value> data = ParseGuarded(text);
  if (!data) {
    out << "CORE: Failed to parse toml file!\n";
    return false;
  }
  return ReadDocument(*data, params, configuration, out);
}

// ---- The table "mqtt": the broker the station publishes its results to.
namespace {

// Thrown by the mqtt helpers and caught in ReadMqttSettingsText, which prints key and what after
// "[mqtt]"; an empty key prints nothing between.
struct MqttError {
  std::string key;
  std::string what;
};

std::string HostName() {
  char name[256] = {};
  // One byte is held back so the name stays terminated even if gethostname truncates without a
  // NUL; failure or an empty name gives "dimcore".
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "dimcore";
  return name;
}

// "1883" to 1883; anything but 1 to 65535 in plain digits is refused.
bool ParsePort(const std::string& text, int* port) {
  // Five digits at most keeps value under 100000, far from overflow; leading zeros pass ("08080"
  // gives 8080), while 0 and 65536 are refused.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

void ParseBroker(const std::string& text, MqttSettings* settings) {
  std::string rest = text;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    const std::string name = rest.substr(0, scheme);
    if (name == "mqtt" || name == "tcp") {
      settings->tls = false;
    } else if (name == "mqtts" || name == "ssl") {
      settings->tls = true;
      settings->port = 8883;
    } else {
      throw MqttError{"broker", Quoted(text) + " has an unknown scheme (mqtt:// or mqtts://)"};
    }
    rest = rest.substr(scheme + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
  }
  for (const char c : rest) {
    const auto byte = static_cast<unsigned char>(c);
    // '@' is refused, so no user part such as user@host is taken; credentials come from user and
    // password_file.
    if (byte <= 0x20 || byte == 0x7f || c == '/' || c == '@') {
      throw MqttError{"broker", Quoted(text) + " is not host, host:port or mqtt://host:port"};
    }
  }
  std::string portText;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) {
      throw MqttError{"broker", Quoted(text) + " has an unclosed \"[\""};
    }
    settings->host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        throw MqttError{"broker", Quoted(text) + " is not host, host:port or mqtt://host:port"};
      }
      portText = after.substr(1);
      // "host:" with nothing after the colon becomes "-", which ParsePort refuses, rather than
      // keeping the port silently.
      if (portText.empty()) portText = "-";
    }
  } else if (std::count(rest.begin(), rest.end(), ':') == 1) {
    settings->host = rest.substr(0, rest.find(':'));
    portText = rest.substr(rest.find(':') + 1);
    if (portText.empty()) portText = "-";
  } else {
    settings->host = rest;  // a name, an IPv4 address or a bare IPv6 address
  }
  if (settings->host.empty()) throw MqttError{"broker", Quoted(text) + " names no host"};
  if (!portText.empty() && !ParsePort(portText, &settings->port)) {
    throw MqttError{"broker", Quoted(text) + " has no valid port (1 to 65535)"};
  }
}

const toml::value* Find(const toml::table& table, const char* key) {
  const auto found = table.find(key);
  return found == table.end() ? nullptr : &found->second;
}

// Absent gives "", present but empty throws, so "" from here always means the key was not given.
std::string StringOf(const toml::table& table, const char* key) {
  const toml::value* value = Find(table, key);
  if (value == nullptr) return "";
  if (!value->is_string()) throw MqttError{key, "is not a string"};
  const std::string& text = value->as_string().str;
  if (text.empty()) throw MqttError{key, "is empty"};
  return text;
}

// A float such as 1.0 is refused like an out-of-range integer; an absent key gives otherwise.
long long IntegerOf(const toml::table& table, const char* key, long long low, long long high,
                    long long otherwise) {
  const toml::value* value = Find(table, key);
  if (value == nullptr) return otherwise;
  if (!value->is_integer() || value->as_integer() < low || value->as_integer() > high) {
    throw MqttError{
        key, "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high)};
  }
  return value->as_integer();
}

// A level of a topic: no wildcards, which a publisher may not use, and no NUL.
void CheckTopicPart(const std::string& text, const char* key, bool slashAllowed) {
  for (const char c : text) {
    if (c == '+' || c == '#' || c == '\0' || (!slashAllowed && c == '/')) {
      throw MqttError{key, Quoted(text) + (slashAllowed ? " may not hold \"+\" or \"#\""
                                                        : " may not hold \"/\", \"+\" or \"#\"")};
    }
  }
  if (text.front() == '/' || text.back() == '/') {
    throw MqttError{key, Quoted(text) + " may not begin or end with \"/\""};
  }
}

void CheckReadable(const std::string& path, const char* key) {
  // An empty path means the key was not given and is not checked; access tests with the real user
  // and group IDs.
  if (!path.empty() && access(path.c_str(), R_OK) != 0) {
    throw MqttError{key, Quoted(path) + " cannot be read: " + std::strerror(errno)};
  }
}

void ReadMqttTable(const toml::table& table, MqttSettings* settings) {
  static const char* const kKeys[] = {"broker",   "topic_prefix",  "station_id", "qos",
                                      "user",     "password_file", "ca_file",    "cert_file",
                                      "key_file", "queue_limit"};
  // Unknown keys are checked before any value is read, so a misspelt key is reported as such.
  for (const auto& entry : table) {
    if (std::find_if(std::begin(kKeys), std::end(kKeys),
                     [&](const char* key) { return entry.first == key; }) == std::end(kKeys)) {
      throw MqttError{Quoted(entry.first), "is not a key of the table (a typo?)"};
    }
  }
  const std::string broker = StringOf(table, "broker");
  if (broker.empty()) throw MqttError{"broker", "is missing: the table needs a broker to send to"};
  ParseBroker(broker, settings);
  if (Find(table, "topic_prefix") != nullptr)
    settings->topicPrefix = StringOf(table, "topic_prefix");
  // Checked whether or not topic_prefix was given, so the default meets the same rule.
  CheckTopicPart(settings->topicPrefix, "topic_prefix", true);
  settings->stationId =
      Find(table, "station_id") != nullptr ? StringOf(table, "station_id") : HostName();
  CheckTopicPart(settings->stationId, "station_id", false);
  // qos defaults to 1 within 0 to 2; queue_limit defaults to 1000 within 1 to 1000000.
  settings->qos = static_cast<int>(IntegerOf(table, "qos", 0, 2, 1));
  settings->queueLimit = static_cast<size_t>(IntegerOf(table, "queue_limit", 1, 1000000, 1000));
  settings->user = StringOf(table, "user");
  settings->passwordFile = StringOf(table, "password_file");
  if (!settings->passwordFile.empty()) {
    if (settings->user.empty()) throw MqttError{"password_file", "is given without a user"};
    std::ifstream file(settings->passwordFile, std::ios::binary);
    if (!file.is_open()) {
      throw MqttError{"password_file",
                      Quoted(settings->passwordFile) + " cannot be read: " + std::strerror(errno)};
    }
    // Only the first line is the password; a trailing CR from a CRLF file is dropped, so "abc\r\n"
    // gives "abc".
    std::getline(file, settings->password);
    if (!settings->password.empty() && settings->password.back() == '\r') {
      settings->password.pop_back();
    }
  }
  settings->caFile = StringOf(table, "ca_file");
  settings->certFile = StringOf(table, "cert_file");
  settings->keyFile = StringOf(table, "key_file");
  CheckReadable(settings->caFile, "ca_file");
  CheckReadable(settings->certFile, "cert_file");
  CheckReadable(settings->keyFile, "key_file");
  // One of cert_file and key_file without the other is refused, and the message names the one that
  // was given.
  if (settings->certFile.empty() != settings->keyFile.empty()) {
    throw MqttError{settings->certFile.empty() ? "key_file" : "cert_file",
                    "needs its partner (cert_file and key_file go together)"};
  }
  if (!settings->caFile.empty()) settings->tls = true;
  if (settings->tls && settings->caFile.empty()) {
    throw MqttError{"ca_file", "is missing: TLS needs the certificate authority's file"};
  }
  // Reached only when every check above passed.
  settings->enabled = true;
}

}  // namespace

std::string MqttSettings::BrokerText() const {
  // A colon in the host marks IPv6, which is bracketed: host "::1" and port 1883 give
  // "[::1]:1883"; "broker.local" gives "broker.local:1883".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ReadMqttSettings(const std::string& path, MqttSettings* settings, std::ostream& out) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  if (!file.is_open() || file.bad()) return true;  // ReadConfiguration says so
  return ReadMqttSettingsText(content.str(), settings, out);
}

// Resets settings first, so text that is not TOML, or text without a table mqtt, gives the
// defaults and true.
bool ReadMqttSettingsText(const std::string& text, MqttSettings* settings, std::ostream& out) {
  *settings = MqttSettings{};
  // ReadConfigurationText reports a file that is not TOML.
  const std::optional<toml::value> parsed = ParseGuarded(text);
  if (!parsed) return true;
  const toml::value& data = *parsed;
  if (!data.is_table() || data.as_table().count("mqtt") == 0) return true;
  const toml::value& table = data.as_table().at("mqtt");
  try {
    if (!table.is_table()) throw MqttError{"", "is not a table"};
    ReadMqttTable(table.as_table(), settings);
  } catch (const MqttError& error) {
    *settings = MqttSettings{};
    // Example: "CORE: [mqtt] qos must be a whole number from 0 to 2; the station does not start".
    out << ("CORE: [mqtt]" + (error.key.empty() ? "" : " " + error.key) + " " + error.what +
            "; the station does not start\n");
    return false;
  }
  return true;
}

// Every word, argv[0] included, is logged with its index and one mode line: "Mode is default" for
// disable_automeasure, "Mode is automeasure" for any other word. Automeasure is only ever cleared
// here; the two disable flags come back in the result.
CommandLine ParseCommandLine(int argc, const char* const* argv, CoreParams* params,
                             std::ostream& out) {
  CommandLine result;
  for (int count = 0; count < argc; ++count) {
    const char* word = argv[count];
    std::ostringstream lines;
    lines << count << " " << word << "\n";
    if (std::strcmp(word, "disable_lidar") == 0) {
      lines << "CORE: Disabling lidar\n";
      result.disable_lidar = true;
    }
    if (std::strcmp(word, "disable_scales") == 0) {
      lines << "CORE: Disabling scales\n";
      result.disable_scales = true;
    }
    if (std::strcmp(word, "disable_automeasure") == 0) {
      lines << "CORE: Mode is default\n";
      params->Automeasure = false;
    } else {
      lines << "CORE: Mode is automeasure\n";
    }
    out << lines.str();
  }
  return result;
}

// The table "http": the station's page, its API and metrics.
namespace {

constexpr const char* kRefused = "; the station does not start\n";

bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

// A list of names or addresses ("board.example", "10.0.0.5", "::1"), stored in lower case.
bool ReadHostNames(const toml::value& value, std::vector<std::string>* names) {
  // The whole list is refused if any item is not a non-empty string of letters, digits, '.', '-'
  // or ':'; an empty list passes, and "Board.Example" is stored as "board.example".
  if (!value.is_array()) return false;
  for (const toml::value& item : value.as_array()) {
    if (!item.is_string() || item.as_string().str.empty()) return false;
    std::string name = item.as_string().str;
    for (char& c : name) {
      if (!HostCharacter(c) && c != ':') return false;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    names->push_back(name);
  }
  return true;
}

// A table http, even an empty one, turns http on with its defaults; keys are checked in turn and
// the first bad one refuses the start.
bool ReadHttpTable(const toml::value& data, HttpSettings* settings, std::ostream& out) {
  *settings = HttpSettings{};
  if (!data.is_table() || data.as_table().count("http") == 0) return true;
  const toml::value& table = data.as_table().at("http");
  if (!table.is_table()) {
    out << std::string("CORE: \"http\" is not a table") + kRefused;
    return false;
  }
  settings->enabled = true;
  for (const auto& [key, value] : table.as_table()) {
    if (key == "listen") {
      if (!value.is_string() ||
          !ParseListenAddress(value.as_string().str, &settings->host, &settings->port)) {
        out << std::string("CORE: http.listen must be \"HOST:PORT\" with a port from 0 to 65535") +
                   kRefused;
        return false;
      }
    } else if (key == "control") {
      if (!value.is_boolean()) {
        out << std::string("CORE: http.control must be true or false") + kRefused;
        return false;
      }
      settings->control = value.as_boolean();
    } else if (key == "hosts") {
      if (!ReadHostNames(value, &settings->hosts)) {
        out << std::string("CORE: http.hosts must be a list of host names or addresses") + kRefused;
        return false;
      }
    } else {
      // A misspelt key would silently leave its default (control off, or the wrong address).
      std::ostringstream line;
      line << "CORE: unknown key in the table \"http\" (\"listen\", \"control\" or \"hosts\")"
           << kRefused;
      out << line.str();
      return false;
    }
  }
  return true;
}

}  // namespace

// Splits at the last colon: "[::1]:8080" gives host "::1" and port 8080, while "::1:8080" is
// refused because its host holds colons outside brackets. Port 0 is accepted here, unlike a
// broker's port; host and port are written only on success.
bool ParseListenAddress(const std::string& text, std::string* host, int* port) {
  const size_t colon = text.rfind(':');
  // A colon at 0 (":8080") names no host.
  if (colon == std::string::npos || colon == 0) return false;
  std::string name = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return false;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  if (name.front() == '[') {
    if (name.size() < 3 || name.back() != ']') return false;
    name = name.substr(1, name.size() - 2);
    for (const char c : name) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
  } else {
    for (const char c : name) {
      if (!HostCharacter(c)) return false;
    }
  }
  *host = name;
  *port = value;
  return true;
}

bool ReadHttpSettingsText(const std::string& text, HttpSettings* settings, std::ostream& out) {
  *settings = HttpSettings{};
  // ReadConfigurationText reports a file that is not TOML.
  const std::optional<toml::value> parsed = ParseGuarded(text);
  if (!parsed) return true;
  const toml::value& data = *parsed;
  if (ReadHttpTable(data, settings, out)) return true;
  *settings = HttpSettings{};
  return false;
}

bool ReadHttpSettings(const std::string& path, HttpSettings* settings, std::ostream& out) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  // A file that cannot be read gives the defaults and true.
  if (!file.is_open() || file.bad()) {
    *settings = HttpSettings{};
    return true;
  }
  return ReadHttpSettingsText(content.str(), settings, out);
}

}  // namespace core
