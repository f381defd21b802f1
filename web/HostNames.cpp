/*
 * Decides whether a Host or Origin header names the station. NameOf takes the name out of
 * "name:port" or "[v6]:port", lower-cased and without a trailing dot, and HostAllowed checks it
 * against loopback, the listen address, the extra names and, when listening on every address, any
 * address literal. OriginAllowed strips an http or https scheme and passes the rest to
 * HostAllowed.
 */
#include "web/HostNames.h"

#include <arpa/inet.h>

#include <algorithm>

namespace web {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool Ipv4(const std::string& name, in_addr* address) {
  return inet_pton(AF_INET, name.c_str(), address) == 1;
}

bool Ipv6(const std::string& name) {
  in6_addr address;
  return inet_pton(AF_INET6, name.c_str(), &address) == 1;
}

bool Loopback(const std::string& name) {
  in_addr v4;
  if (Ipv4(name, &v4)) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return name == "localhost";
}

// The name of "name:port" or "[v6]:port", without brackets, lower case and without the dot that
// may end a fully qualified name; empty when it is not of that form.
std::string NameOf(const std::string& host) {
  std::string name;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return "";
    const std::string rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return "";
    name = host.substr(1, close - 1);
    if (!Ipv6(name)) return "";
  } else {
    const size_t colon = host.find(':');
    name = host.substr(0, colon);
    // Only digits may follow the colon, so "a:80x" gives "", while "a:" passes with an empty port.
    if (colon != std::string::npos &&
        host.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
      return "";
    }
  }
  name = Lower(name);
  if (!name.empty() && name.back() == '.') name.pop_back();
  // Any other character, such as '_' or '/', makes the name empty, which HostAllowed refuses.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
  });
  return plain ? name : "";
}

}  // namespace

bool HostAllowed(const std::string& host, const HostNames& names) {
  const std::string name = NameOf(host);
  if (name.empty()) return false;
  if (Loopback(name)) return true;
  const std::string listen = Lower(names.listen);
  if (name == listen) return true;
  // Compared exactly, so extra entries must already be lower case.
  if (std::find(names.extra.begin(), names.extra.end(), name) != names.extra.end()) return true;
  if (listen == "0.0.0.0" || listen == "::") {
    in_addr v4;
    return Ipv4(name, &v4) || Ipv6(name);
  }
  return false;
}

bool OriginAllowed(const std::string& origin, const HostNames& names) {
  const std::string lower = Lower(origin);
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix = scheme;
    if (lower.rfind(prefix, 0) == 0) return HostAllowed(lower.substr(prefix.size()), names);
  }
  return false;  // "null" (a sandboxed or local document), another scheme, or nothing usable
}

}  // namespace web
