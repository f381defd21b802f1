/*
 * Scans every argument, argv[0] included, and collects each word's echo and its mode lines in one
 * buffer that is written to out at once. It sets the two disable switches in the result and the
 * automeasure switch in params.
 */
#include "core/CommandLine.h"

#include <cstring>
#include <ostream>
#include <sstream>

namespace core {

CommandLine ParseCommandLine(int argc, const char* const* argv, CoreParams* params,
                             std::ostream& out) {
  CommandLine result;
  for (int count = 0; count < argc; ++count) {
    const char* word = argv[count];
    std::ostringstream lines;
    lines << count << " " << word << "\n";
    if (std::strcmp(word, "disable_lidar") == 0) {
      lines << "CORE: Disabling lidar\n";
      result.disable_lidar = true;
    }
    if (std::strcmp(word, "disable_scales") == 0) {
      lines << "CORE: Disabling scales\n";
      result.disable_scales = true;
    }
    if (std::strcmp(word, "disable_automeasure") == 0) {
      lines << "CORE: Mode is default\n";
      params->Automeasure = false;
    } else {
      lines << "CORE: Mode is automeasure\n";
    }
    out << lines.str();
  }
  return result;
}

}  // namespace core
