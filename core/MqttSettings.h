#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace core {

// The optional table "mqtt" of the configuration file: where the station publishes its results.
// Without the table nothing connects (enabled false).
struct MqttSettings {
  bool enabled = false;
  // The broker, from "host", "host:port", "[v6-address]:port" or a URL "mqtt://host:port"
  // ("mqtts://" turns TLS on and makes 8883 the default port).
  std::string host;
  int port = 1883;
  bool tls = false;
  // Topics are <topic_prefix>/<station_id>/result and <topic_prefix>/<station_id>/state.
  std::string topicPrefix = "dimcore";
  std::string stationId;  // the host name unless the file names one
  int qos = 1;
  // Optional credentials: the user, and the password read once at start from its own file (so the
  // configuration file itself holds no secret).
  std::string user;
  std::string passwordFile;
  std::string password;
  // Optional TLS files; a CA file also turns TLS on.
  std::string caFile;
  std::string certFile;
  std::string keyFile;
  // Results kept until the broker has them; beyond this the oldest are dropped (and counted).
  std::size_t queueLimit = 1000;

  // "host:port" as the console shows it ("[::1]:1883" for an IPv6 address).
  std::string BrokerText() const;
};

// Reads the table "mqtt" of the configuration file at path (or of text in memory). Returns false
// after one line "CORE: ..." naming the key and what is wrong with it: a table that is present
// must be usable, since a station that silently published nowhere would lose every result.
// A file that cannot be read as TOML at all is left to ReadConfiguration (true, nothing set).
bool ReadMqttSettings(const std::string& path, MqttSettings* settings, std::ostream& out);
bool ReadMqttSettingsText(const std::string& text, MqttSettings* settings, std::ostream& out);

}  // namespace core
