// A session.json of a recording is either refused with std::invalid_argument or read into a
// description that is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "camera/recording/SessionFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dimcam::SessionInfo info;
  try {
    info = dimcam::ParseSession(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const std::string written = dimcam::SessionJson(info);
  if (dimcam::SessionJson(dimcam::ParseSession(written)) != written) std::abort();
  return 0;
}
