/*
 * Guards and reads the configuration file. The text is first checked to be UTF-8 without stray
 * control bytes and nested no deeper than kMaxTomlNesting, and only then handed to the TOML
 * parser, with any exception turned into no document. The parsed document goes to the jsonfiler
 * reader and, only if that succeeds, to the measurement reader.
 */
#include "core/ConfigFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>

#include "core/ConfigDocument.h"

namespace core {

bool IsTomlText(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f) {
        return false;
      }
      ++i;
      continue;
    }
    // A multi-byte UTF-8 sequence: lead byte, then 1 to 3 continuation bytes, shortest form only,
    // no surrogates, nothing above U+10FFFF.
    size_t length = 0;
    uint32_t code = 0;
    // Lead bytes 0xC0, 0xC1, 0xF5 and above, and bare continuation bytes, are refused here because
    // they can only start overlong, out-of-range or misplaced sequences; for example, 0xC3 0xA9
    // gives code 0xE9.
    if (byte >= 0xc2 && byte <= 0xdf) {
      length = 2;
      code = byte & 0x1f;
    } else if (byte >= 0xe0 && byte <= 0xef) {
      length = 3;
      code = byte & 0x0f;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
      length = 4;
      code = byte & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // Three- and four-byte forms need their own minimum checks, because their lead bytes 0xE0 and
    // 0xF0 can still start overlong forms.
    if ((length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
        (length == 4 && (code < 0x10000 || code > 0x10ffff))) {
      return false;
    }
    i += length;
  }
  return true;
}

size_t TomlNestingDepth(const std::string& text) {
  size_t depth = 0;
  size_t deepest = 0;
  size_t i = 0;
  // Compares exactly three characters, which is enough for the triple quotes; near the end of the
  // text compare sees fewer characters and reports a mismatch.
  auto startsWith = [&](size_t at, const char* token) { return text.compare(at, 3, token) == 0; };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      const bool basic = c == '"';
      const char* triple = basic ? "\"\"\"" : "'''";
      const bool multiLine = startsWith(i, triple);
      i += multiLine ? 3 : 1;
      while (i < text.size()) {
        // A backslash skips the next character in basic strings, so an escaped quote does not end
        // the string; a single-line string without its closing quote ends at the line end.
        if (basic && text[i] == '\\') {
          i += 2;
        } else if (multiLine ? startsWith(i, triple) : text[i] == c) {
          i += multiLine ? 3 : 1;
          break;
        } else if (!multiLine && text[i] == '\n') {
          break;
        } else {
          ++i;
        }
      }
      continue;
    }
    if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    ++i;
  }
  return deepest;
}

// The TOML reader misreads some malformed byte sequences past the end of its buffer, and it
// recurses once per nested array or inline table, so deep nesting would overflow the stack; a
// configuration file has no use for either.
std::optional<toml::value> ParseConfigText(const std::string& text) {
  if (!IsTomlText(text) || TomlNestingDepth(text) > kMaxTomlNesting) return std::nullopt;
  try {
    std::istringstream in(text);
    return toml::parse(in, "appconfig.toml");
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<toml::value> LoadConfigFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  // The stream is read before this check; a file that could not be opened, or that failed while
  // being read, gives no document, which ReadDocument reports as a parse failure.
  if (!file.is_open() || file.bad()) return std::nullopt;
  return ParseConfigText(content.str());
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

namespace {

bool ReadDocument(const std::optional<toml::value>& document, CoreParams* params,
                  Configuration* configuration, std::ostream& out) {
  if (!document) {
    out << "CORE: Failed to parse toml file!\n";
    return false;
  }
  if (!ReadJsonfilerTable(*document, params, configuration, out)) return false;
  ReadMeasurementTable(*document, params, out);
  return true;
}

}  // namespace

bool ReadConfiguration(const std::string& path, CoreParams* params, Configuration* configuration,
                       std::ostream& out) {
  return ReadDocument(LoadConfigFile(path), params, configuration, out);
}

bool ReadConfigurationText(const std::string& text, CoreParams* params,
                           Configuration* configuration, std::ostream& out) {
  return ReadDocument(ParseConfigText(text), params, configuration, out);
}

}  // namespace core
