#pragma once

#include <string>
#include <vector>

namespace web {

// The names the page answers to: its listen address, loopback, and those the configuration adds.
// A browser treats a site whose name was made to resolve to the station (DNS rebinding) as that
// site, so the name a request gives is the only thing that tells the station's own page apart.
struct HostNames {
  std::string listen;              // the listen address as configured ("127.0.0.1", "::1")
  std::vector<std::string> extra;  // [http] hosts, in lower case
};

// Whether a Host header ("name", "name:port", "[v6]", "[v6]:port") names the station. The port
// is not compared: a tunnel or a proxy may forward another one. A station that listens on every
// address (0.0.0.0, ::) also answers to any address literal, which no other site can take.
bool HostAllowed(const std::string& host, const HostNames& names);

// Whether an Origin header ("http://name:port", "https://name") is a page of the station itself.
bool OriginAllowed(const std::string& origin, const HostNames& names);

}  // namespace web
