#pragma once

#include <string>

namespace dimctl {

// The exchange files of one station, as absolute or working-folder-relative paths usable from the
// client's own working folder.
struct StationPaths {
  std::string request;
  std::string response;
  std::string automeasure;
  std::string workdir;  // the station's working folder, where its relative paths start
};

// The working folder of the installed station (the service's WorkingDirectory); its configs links
// to /etc/dimcore and its exchange to /run/dimcore.
inline constexpr const char* kPackagedWorkdir = "/var/lib/dimcore";

// The configuration path relative to a station's working folder.
inline constexpr const char* kDefaultConfigPath = "configs/appconfig.toml";

// The configuration to use when none is given: configs/appconfig.toml in the current folder, else
// the one in packagedWorkdir. Throws std::runtime_error naming both when neither is there.
std::string FindStationConfig(const std::string& packagedWorkdir);

// Reads the "jsonfiler" table of the station's appconfig.toml, guarded as the station reads it.
// Relative paths in it start in the station's working folder: packagedWorkdir when the file lies
// in the folder its configs link leads to (/etc/dimcore), else the folder that holds configs/ (the
// parent of the file's folder). Throws std::runtime_error with a message fit for the user.
StationPaths LoadStationPaths(const std::string& configPath, const std::string& packagedWorkdir);

}  // namespace dimctl
