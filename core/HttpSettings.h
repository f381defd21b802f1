#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace core {

// The optional table "http" of the configuration file: the station's own web page, its JSON API
// and its metrics. Without the table nothing listens.
struct HttpSettings {
  bool enabled = false;
  // Where to listen: loopback unless the file says otherwise.
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: a free port, printed at start
  // POST /api/measure and /api/calibrate; off unless the file turns them on.
  bool control = false;
  // Names (or addresses) the page answers to besides its listen address and loopback: a request
  // whose Host names anything else is refused, so that a site whose name is made to resolve to the
  // station cannot read or steer it through a browser.
  std::vector<std::string> hosts;
};

// Reads the table "http" from the configuration text: keys "listen" ("HOST:PORT", "[IPv6]:PORT"),
// "control" (true or false) and "hosts" (a list of host names or addresses). Returns false after
// one line "CORE: ..." that says what is wrong: a table that is asked for but cannot be used must
// not start a station without it.
bool ReadHttpSettingsText(const std::string& text, HttpSettings* settings, std::ostream& out);
// The same from the file; a file that cannot be read gives the defaults (the configuration's own
// reading has reported it already).
bool ReadHttpSettings(const std::string& path, HttpSettings* settings, std::ostream& out);

// Splits "HOST:PORT" (IPv4 address or name, or an IPv6 address in brackets; port 0 to 65535,
// where 0 lets the system choose a free port, which the station prints at start).
bool ParseListenAddress(const std::string& text, std::string* host, int* port);

}  // namespace core
