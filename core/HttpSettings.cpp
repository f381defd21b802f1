// The table "http": the station's page, its API and metrics.
#include "core/HttpSettings.h"

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ConfigDocument.h"

namespace core {
namespace {

// Appended to every refusal message, so each one ends with the same clause and a newline.
constexpr const char* kRefused = "; the station does not start\n";

// ASCII letters, digits, dot and hyphen; host-list entries also allow ':', while unbracketed
// listen hosts allow only these.
bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

// A list of names or addresses ("board.example", "10.0.0.5", "::1"), stored in lower case.
bool ReadHostNames(const toml::value& value, std::vector<std::string>* names) {
  if (!value.is_array()) return false;
  for (const toml::value& item : value.as_array()) {
    // An empty string or a non-string fails the whole list; an empty array is accepted and leaves
    // the list empty.
    if (!item.is_string() || item.as_string().str.empty()) return false;
    std::string name = item.as_string().str;
    for (char& c : name) {
      // ':' is let through so IPv6 addresses fit, but brackets are not, so "[::1]" is refused;
      // letters are lowered in place, so "Board.Example" is stored as "board.example".
      if (!HostCharacter(c) && c != ':') return false;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    names->push_back(name);
  }
  return true;
}

bool ReadHttpTable(const toml::value& data, HttpSettings* settings, std::ostream& out) {
  *settings = HttpSettings{};
  // Defaults are restored first, so a missing table gives enabled false with every default; a
  // table that is present, even an empty one, turns enabled on below.
  if (!data.is_table() || data.as_table().count("http") == 0) return true;
  const toml::value& table = data.as_table().at("http");
  if (!table.is_table()) {
    out << std::string("CORE: \"http\" is not a table") + kRefused;
    return false;
  }
  settings->enabled = true;
  // Keys are checked in table order; the first bad one stops reading and returns false.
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

bool ParseListenAddress(const std::string& text, std::string* host, int* port) {
  // The last colon splits host from port, so "[::1]:8080" gives "[::1]" and "8080"; a leading
  // colon leaves no host and is refused.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string name = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  // Five digits at most keeps value below 100000, so the running sum cannot overflow before the
  // 65535 check.
  if (digits.empty() || digits.size() > 5) return false;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  // Brackets must enclose at least one character and are stripped, so "[::1]" becomes "::1"; an
  // unbracketed IPv6 address reaches the other branch, where ':' is not a host character, so it is
  // refused.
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
  return ReadTableOf(ParseConfigText(text), settings, out, ReadHttpTable);
}

bool ReadHttpSettings(const std::string& path, HttpSettings* settings, std::ostream& out) {
  return ReadTableOf(LoadConfigFile(path), settings, out, ReadHttpTable);
}

}  // namespace core
