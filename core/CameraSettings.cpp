/*
 * Turns the optional "camera" table into a CameraSettings. The text is parsed through
 * ParseConfigText, the table may hold only the key "depth", and its string is split by
 * ParseStreamMode into width, height and rate, with ReadNumber reading each number. The settings
 * are reset to the defaults first and are changed only once the mode has been read, so every
 * failure leaves the defaults, and only a table that is there but wrong yields false.
 */
#include "core/CameraSettings.h"

#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <toml.hpp>

#include "core/ConfigDocument.h"

namespace core {
namespace {

constexpr int kMaxSide = 8192;
constexpr int kMaxFps = 1000;

// A whole decimal number within [1, limit] from text[*at...], advancing *at past it.
bool ReadNumber(const std::string& text, std::size_t* at, int limit, int* value) {
  std::size_t i = *at;
  long long number = 0;
  // Stops adding digits once the number passes the limit, so a long run of digits cannot overflow;
  // with limit 8192, "99999" stops after four digits at 9999, which then fails the range check.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && number <= limit) {
    number = number * 10 + (text[i] - '0');
    ++i;
  }
  if (i == *at || number < 1 || number > limit) return false;
  *value = static_cast<int>(number);
  *at = i;
  return true;
}

}  // namespace

bool ParseStreamMode(const std::string& text, StreamMode* mode) {
  StreamMode read;
  std::size_t at = 0;
  // For "848x480@30": 848 is read, 'x' is skipped, 480 is read, '@' is skipped, then 30 is read
  // against 1000, and the end of the text must follow, so a trailing space fails.
  if (!ReadNumber(text, &at, kMaxSide, &read.width)) return false;
  if (at >= text.size() || text[at++] != 'x') return false;
  if (!ReadNumber(text, &at, kMaxSide, &read.height)) return false;
  if (at >= text.size() || text[at++] != '@') return false;
  if (!ReadNumber(text, &at, kMaxFps, &read.fps)) return false;
  if (at != text.size()) return false;
  *mode = read;
  return true;
}

std::string StreamModeText(const StreamMode& mode) {
  return std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
         std::to_string(mode.fps);
}

bool ReadCameraSettingsText(const std::string& text, CameraSettings* settings, std::ostream& out) {
  *settings = CameraSettings{};
  const std::optional<toml::value> parsed = ParseConfigText(text);
  // Text that is not TOML, or that has no "camera" table, is not this reader's error: the defaults
  // stand and start-up goes on.
  if (!parsed || !parsed->is_table() || parsed->as_table().count("camera") == 0) return true;
  const toml::value& table = parsed->as_table().at("camera");
  if (!table.is_table()) {
    out << "CORE: \"camera\" is not a table\n";
    return false;
  }
  for (const auto& entry : table.as_table()) {
    if (entry.first != "depth") {
      out << "CORE: camera." << entry.first << " is not a key of the table (a typo?)\n";
      return false;
    }
  }
  if (table.as_table().count("depth") == 0) return true;
  const toml::value& depth = table.as_table().at("depth");
  StreamMode mode;
  if (!depth.is_string() || !ParseStreamMode(depth.as_string().str, &mode)) {
    out << "CORE: camera.depth is not a mode WIDTHxHEIGHT@FPS (for example \"848x480@30\")\n";
    return false;
  }
  settings->depthGiven = true;
  settings->depth = mode;
  out << "CORE: Camera depth mode " << StreamModeText(mode) << "\n";
  return true;
}

bool ReadCameraSettings(const std::string& path, CameraSettings* settings, std::ostream& out) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  if (!file.is_open() || file.bad()) {
    *settings = CameraSettings{};
    return true;
  }
  return ReadCameraSettingsText(content.str(), settings, out);
}

}  // namespace core
