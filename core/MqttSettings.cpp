// The table "mqtt": the broker the station publishes its results to.
#include "core/MqttSettings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>

#include "core/ConfigDocument.h"

namespace core {
namespace {

// Thrown by the readers below with the offending key and the reason; only ReadMqttFromDocument
// catches it and turns it into the one refusal line.
struct MqttError {
  std::string key;
  std::string what;
};

std::string HostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps its last zero, so a truncated name stays
  // terminated; a failure or an empty name gives "dimcore".
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "dimcore";
  return name;
}

// "1883" to 1883; anything but 1 to 65535 in plain digits is refused.
bool ParsePort(const std::string& text, int* port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Port 0 is refused here; five digits at most keeps value below 100000 before the range check.
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

void ParseBroker(const std::string& text, MqttSettings* settings) {
  std::string rest = text;
  // A scheme sets tls and, for mqtts or ssl, the default port 8883; a port written in the text
  // still overrides it below.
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
    // Only one trailing slash is dropped; any other '/' is then refused by the character check.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
  }
  for (const char c : rest) {
    const auto byte = static_cast<unsigned char>(c);
    // Spaces, control bytes, '/' and '@' are refused, so paths and user@host forms never reach the
    // host.
    if (byte <= 0x20 || byte == 0x7f || c == '/' || c == '@') {
      throw MqttError{"broker", Quoted(text) + " is not host, host:port or mqtt://host:port"};
    }
  }
  std::string portText;
  // Bracket form: "[::1]:1883" gives host "::1" and port 1883, while "[::1]" alone keeps the
  // default port.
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
      // An empty port after ':' becomes "-", so ParsePort refuses it instead of the default port
      // being kept.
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

std::string StringOf(const toml::table& table, const char* key) {
  const toml::value* value = Find(table, key);
  // An absent key gives "" and a present empty string is refused, so callers read "" as absent.
  if (value == nullptr) return "";
  if (!value->is_string()) throw MqttError{key, "is not a string"};
  const std::string& text = value->as_string().str;
  if (text.empty()) throw MqttError{key, "is empty"};
  return text;
}

long long IntegerOf(const toml::table& table, const char* key, long long low, long long high,
                    long long otherwise) {
  const toml::value* value = Find(table, key);
  // An absent key gives otherwise; a present one must be an integer from low to high inclusive.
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
  // front and back need a non-empty text, and every caller passes one: from StringOf, the default
  // prefix or HostName.
  if (text.front() == '/' || text.back() == '/') {
    throw MqttError{key, Quoted(text) + " may not begin or end with \"/\""};
  }
}

void CheckReadable(const std::string& path, const char* key) {
  // An empty path is skipped; access checks read permission for this process at start, so a
  // missing or unreadable file stops the start.
  if (!path.empty() && access(path.c_str(), R_OK) != 0) {
    throw MqttError{key, Quoted(path) + " cannot be read: " + std::strerror(errno)};
  }
}

void ReadMqttTable(const toml::table& table, MqttSettings* settings) {
  static const char* const kKeys[] = {"broker",   "topic_prefix",  "station_id", "qos",
                                      "user",     "password_file", "ca_file",    "cert_file",
                                      "key_file", "queue_limit"};
  // Unknown keys are checked before anything else, so a misspelt key is reported even when other
  // values are also wrong.
  for (const auto& entry : table) {
    if (std::find_if(std::begin(kKeys), std::end(kKeys),
                     [&](const char* key) { return entry.first == key; }) == std::end(kKeys)) {
      throw MqttError{Quoted(entry.first), "is not a key of the table (a typo?)"};
    }
  }
  const std::string broker = StringOf(table, "broker");
  // Here StringOf returns "" only for an absent key, since a present empty broker has already
  // thrown.
  if (broker.empty()) throw MqttError{"broker", "is missing: the table needs a broker to send to"};
  ParseBroker(broker, settings);
  if (Find(table, "topic_prefix") != nullptr)
    settings->topicPrefix = StringOf(table, "topic_prefix");
  CheckTopicPart(settings->topicPrefix, "topic_prefix", true);
  settings->stationId =
      Find(table, "station_id") != nullptr ? StringOf(table, "station_id") : HostName();
  CheckTopicPart(settings->stationId, "station_id", false);
  // qos defaults to 1 and queue_limit to 1000 when absent.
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
    // Only the first line is the password; a trailing '\r' from a CRLF file is cut.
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
  // Setting exactly one of cert_file and key_file is refused; both or neither pass.
  if (settings->certFile.empty() != settings->keyFile.empty()) {
    throw MqttError{settings->certFile.empty() ? "key_file" : "cert_file",
                    "needs its partner (cert_file and key_file go together)"};
  }
  if (!settings->caFile.empty()) settings->tls = true;
  if (settings->tls && settings->caFile.empty()) {
    throw MqttError{"ca_file", "is missing: TLS needs the certificate authority's file"};
  }
  // enabled is set only here, after every check has passed.
  settings->enabled = true;
}

// The table when the document has one; false after one line naming the key and what is wrong.
bool ReadMqttFromDocument(const toml::value& document, MqttSettings* settings, std::ostream& out) {
  // With no table, or no document table at all, this returns true with settings untouched.
  if (!document.is_table() || document.as_table().count("mqtt") == 0) return true;
  const toml::value& table = document.as_table().at("mqtt");
  try {
    // An empty key drops the key from the line: "CORE: [mqtt] is not a table; the station does not
    // start".
    if (!table.is_table()) throw MqttError{"", "is not a table"};
    ReadMqttTable(table.as_table(), settings);
  } catch (const MqttError& error) {
    out << ("CORE: [mqtt]" + (error.key.empty() ? "" : " " + error.key) + " " + error.what +
            "; the station does not start\n");
    return false;
  }
  return true;
}

}  // namespace

std::string MqttSettings::BrokerText() const {
  // Any ':' in the host marks an IPv6 address, which is bracketed: host "::1" with port 1883 gives
  // "[::1]:1883".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ReadMqttSettings(const std::string& path, MqttSettings* settings, std::ostream& out) {
  return ReadTableOf(LoadConfigFile(path), settings, out, ReadMqttFromDocument);
}

bool ReadMqttSettingsText(const std::string& text, MqttSettings* settings, std::ostream& out) {
  return ReadTableOf(ParseConfigText(text), settings, out, ReadMqttFromDocument);
}

}  // namespace core
