// The table "jsonfiler": the exchange paths and the region offset, into CoreParams and
// Configuration.
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

#include "core/ConfigDocument.h"

namespace core {

bool ReadJsonfilerTable(const toml::value& document, CoreParams* params,
                        Configuration* configuration, std::ostream& out) {
  const toml::value* jsonfiler = nullptr;
  try {
    const auto& table = toml::find(document, "jsonfiler");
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
    const std::string textX = toml::find<std::string>(*jsonfiler, "RegionOffsetX");
    const std::string textY = toml::find<std::string>(*jsonfiler, "RegionOffsetY");
    params->RegionOffsetX = std::stof(textX);
    params->RegionOffsetY = std::stof(textY);
    ApplyRegionOffset(params->RegionOffsetX, params->RegionOffsetY, configuration);
    std::ostringstream line;
    // Frozen: "22" and all; monitoring matches the line as it stands.
    line << "CORE: 22Region Offset found X=" << params->RegionOffsetX
         << " Y=" << params->RegionOffsetY << "\n";
    out << line.str();
  } catch (...) {
    out << "CORE: Region Offset not found in toml file, use default!\n";
  }
  return true;
}

bool ApplyRegionOffset(float x, float y, Configuration* configuration) {
  // Converting a float that does not fit an int is undefined; such offsets are out of range anyway.
  auto fits = [](float v) {
    return std::isfinite(v) && static_cast<double>(v) > -2147483649.0 &&
           static_cast<double>(v) < 2147483648.0;
  };
  if (!fits(x) || !fits(y)) return false;
  return configuration->SetRegionOffset({static_cast<int>(x), static_cast<int>(y)});
}

}  // namespace core
