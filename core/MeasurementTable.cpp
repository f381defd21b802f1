// The optional table "measurement": the key "method" chooses how boxes are measured
// (CoreParams::MeasureMethod).
#include <ostream>
#include <sstream>
#include <string>

#include "core/ConfigDocument.h"

namespace core {

// Anything the table holds that cannot be used is reported in one line and leaves the default,
// "contour"; it never stops the start.
void ReadMeasurementTable(const toml::value& document, CoreParams* params, std::ostream& out) {
  params->MeasureMethod = MeasuringMethod::Contour;
  if (!document.is_table() || document.as_table().count("measurement") == 0) return;
  const toml::value& table = document.as_table().at("measurement");
  if (!table.is_table()) {
    out << "CORE: \"measurement\" is not a table, measuring method stays \"contour\"\n";
    return;
  }
  if (table.as_table().count("method") == 0) return;
  const toml::value& method = table.as_table().at("method");
  if (!method.is_string()) {
    out << "CORE: measurement.method is not a string, measuring method stays \"contour\"\n";
    return;
  }
  const std::string& name = method.as_string().str;
  if (name == "contour") return;
  if (name == "footprint") {
    params->MeasureMethod = MeasuringMethod::Footprint;
    out << "CORE: Measuring method footprint\n";
    return;
  }
  std::ostringstream line;
  line << "CORE: Unknown measuring method " << Quoted(name)
       << " in measurement.method (\"contour\" or \"footprint\"), measuring method stays "
          "\"contour\"\n";
  out << line.str();
}

}  // namespace core
