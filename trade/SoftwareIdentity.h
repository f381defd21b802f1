#pragma once

#include <string>

namespace trade {

// What the station's software is: its version and the SHA-256 of the executable that runs. A
// changed executable under the same version number shows in the digest.
struct SoftwareIdentity {
  std::string version;  // e.g. "0.1.0"
  std::string sha256;   // 64 hexadecimal digits, or "unknown" when the file cannot be read

  // "dimcore 0.1.0 sha256:<digest>", as the console, the page and the records show it.
  std::string Text() const;
};

// The identity of the program file at path (the running one: "/proc/self/exe").
SoftwareIdentity IdentifySoftware(const std::string& executable = "/proc/self/exe");

}  // namespace trade
