#include "tools/dimctl/StationConfig.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <toml.hpp>

#include "core/ConfigFile.h"

namespace dimctl {
namespace {

namespace fs = std::filesystem;

// An absolute path without dots, or a separator at the end.
fs::path Clean(const fs::path& path) {
  fs::path clean = fs::absolute(path).lexically_normal();
  return clean.has_filename() || !clean.has_relative_path() ? clean : clean.parent_path();
}

bool IsFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The station reads ./configs/appconfig.toml from its working folder. The packaged station's
// configs is a link to /etc/dimcore, so a file found there belongs to the packaged working folder;
// any other file's station is the folder above its own (lexically: configs may be a link too).
fs::path StationFolder(const std::string& configPath, const std::string& packagedWorkdir) {
  const fs::path configDir = Clean(configPath).parent_path();
  std::error_code error;
  const fs::path packagedConfigs = fs::canonical(Clean(packagedWorkdir) / "configs", error);
  if (!error) {
    const fs::path actualDir = fs::canonical(configDir, error);
    if (!error && actualDir == packagedConfigs) return Clean(packagedWorkdir);
  }
  return configDir.parent_path();
}

// The text of the file, refused before the TOML reader sees it unless TOML allows it: the reader
// misreads some malformed UTF-8 past the end of its buffer and recurses once per nesting level.
std::string ReadTomlText(const std::string& configPath) {
  std::ifstream in(configPath, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in.is_open() || in.bad()) throw std::runtime_error("cannot read " + configPath);
  std::string text = content.str();
  if (!core::IsTomlText(text)) {
    throw std::runtime_error("cannot read " + configPath +
                             ": not a TOML text (invalid UTF-8 or a control character)");
  }
  if (core::TomlNestingDepth(text) > core::kMaxTomlNesting) {
    throw std::runtime_error("cannot read " + configPath +
                             ": arrays or tables nested deeper than " +
                             std::to_string(core::kMaxTomlNesting));
  }
  return text;
}

}  // namespace

std::string FindStationConfig(const std::string& packagedWorkdir) {
  if (IsFile(kDefaultConfigPath)) return kDefaultConfigPath;
  const std::string packaged = (fs::path(packagedWorkdir) / kDefaultConfigPath).string();
  if (IsFile(packaged)) return packaged;
  throw std::runtime_error(std::string("no station configuration at ") + kDefaultConfigPath +
                           " nor at " + packaged +
                           " (run dimctl in the station's folder, or give --config PATH)");
}

StationPaths LoadStationPaths(const std::string& configPath, const std::string& packagedWorkdir) {
  if (!IsFile(configPath)) {
    throw std::runtime_error("no station configuration at " + configPath +
                             " (run dimctl in the station's folder, or give --config PATH)");
  }
  std::istringstream text(ReadTomlText(configPath));
  toml::value data;
  try {
    data = toml::parse(text, configPath);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot read " + configPath + ": " + e.what());
  }
  const fs::path workdir = StationFolder(configPath, packagedWorkdir);
  auto path = [&](const char* key) {
    std::string value;
    try {
      value = toml::find<std::string>(data, "jsonfiler", key);
    } catch (const std::exception&) {
      throw std::runtime_error(configPath + ": [jsonfiler] has no text value " + key);
    }
    if (value.empty()) throw std::runtime_error(configPath + ": " + key + " is empty");
    const fs::path p(value);
    return (p.is_absolute() ? p : workdir / p).lexically_normal().string();
  };
  StationPaths paths;
  paths.request = path("RequestJsonFilePath");
  paths.response = path("ResponseJsonFilePath");
  paths.automeasure = path("AutomesureJsonFilePath");
  paths.workdir = workdir.string();
  return paths;
}

}  // namespace dimctl
