/*
 * Parses and checks text in the Prometheus exposition format so tests can read a scrape and look
 * up values. ParsePrometheusText walks the text line by line: HELP and TYPE comments fill the type
 * map, and ParseSample splits every other line into name, labels and value. It also enforces the
 * whole-text rules: each family's samples stay together, no sample is repeated, no counter is
 * negative, and TYPE comes before its samples. CheckHistograms then checks every histogram
 * family's buckets, _count and _sum. Value looks up one sample of the result.
 */
#include "tests/support/PrometheusText.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>

namespace testsupport {
namespace {

// A colon is only allowed when a metric name is read; label names call this with colon false.
bool NameStart(char c, bool colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
}
bool NameChar(char c, bool colon) { return NameStart(c, colon) || (c >= '0' && c <= '9'); }

// Reads a metric name (colons allowed) or a label name at pos.
bool ReadName(const std::string& line, size_t* pos, bool colon, std::string* name) {
  const size_t start = *pos;
  if (start >= line.size() || !NameStart(line[start], colon)) return false;
  size_t i = start + 1;
  while (i < line.size() && NameChar(line[i], colon)) ++i;
  *name = line.substr(start, i - start);
  *pos = i;
  return true;
}

// Accepts the spellings +Inf, Inf, -Inf and NaN; anything else may hold only digits, '.', 'e', 'E'
// and signs. strtod must then consume the whole text and give a finite number, so "0x10" fails the
// character check and "1e999" fails because it overflows to infinity.
bool ReadValue(const std::string& text, double* value) {
  if (text == "+Inf" || text == "Inf") {
    *value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "-Inf") {
    *value = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "NaN") {
    *value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
      return false;
    }
  }
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(*value);
}

// The family a sample belongs to: histogram samples carry a suffix.
std::string FamilyOf(const std::string& name, const std::map<std::string, std::string>& types) {
  for (const char* suffix : {"_bucket", "_sum", "_count"}) {
    const std::string s = suffix;
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
      const std::string base = name.substr(0, name.size() - s.size());
      const auto type = types.find(base);
      if (type != types.end() && (type->second == "histogram" || type->second == "summary")) {
        return base;
      }
    }
  }
  return name;
}

bool ParseSample(const std::string& line, PrometheusSample* sample, std::string* why) {
  size_t pos = 0;
  if (!ReadName(line, &pos, true, &sample->name)) return *why = "bad metric name", false;
  if (pos < line.size() && line[pos] == '{') {
    ++pos;
    while (pos < line.size() && line[pos] != '}') {
      std::string label;
      if (!ReadName(line, &pos, false, &label)) return *why = "bad label name", false;
      if (pos + 1 >= line.size() || line[pos] != '=' || line[pos + 1] != '"') {
        return *why = "label without =\"", false;
      }
      pos += 2;
      std::string value;
      for (;;) {
        if (pos >= line.size()) return *why = "label value not closed", false;
        const char c = line[pos++];
        if (c == '"') break;
        if (c == '\\') {
          if (pos >= line.size()) return *why = "escape at the end", false;
          const char e = line[pos++];
          if (e == 'n') {
            value += '\n';
          } else if (e == '\\' || e == '"') {
            value += e;
          } else {
            return *why = "bad escape in a label value", false;
          }
        } else {
          value += c;
        }
      }
      // A label name seen twice on one line fails, because emplace keeps the first value and
      // reports no insertion.
      if (!sample->labels.emplace(label, value).second) return *why = "label repeated", false;
      if (pos < line.size() && line[pos] == ',') ++pos;
    }
    if (pos >= line.size()) return *why = "labels not closed", false;
    ++pos;
  }
  // Exactly one blank must separate the labels or name from the value. Whatever follows a second
  // blank must be a time stamp of digits and minus signs only.
  if (pos >= line.size() || line[pos] != ' ') return *why = "no blank before the value", false;
  ++pos;
  const size_t blank = line.find(' ', pos);
  const std::string value =
      line.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
  if (!ReadValue(value, &sample->value)) return *why = "bad value \"" + value + "\"", false;
  if (blank != std::string::npos) {
    const std::string stamp = line.substr(blank + 1);
    if (stamp.empty() || stamp.find_first_not_of("-0123456789") != std::string::npos) {
      return *why = "bad time stamp", false;
    }
  }
  return true;
}

// The \x01 separator keeps label text from running into the name. The labels come from a std::map,
// so the key is the same whatever order the line wrote them in.
std::string Key(const PrometheusSample& s) {
  std::string key = s.name;
  for (const auto& [name, value] : s.labels) key += "\x01" + name + "=" + value;
  return key;
}

// Samples are grouped by their labels without "le". Within a group, buckets keep their file order:
// le must rise strictly and counts must never fall. For example, le 0.1 → 3, le 1 → 5, le +Inf → 7
// needs _count 7 and a _sum for the same label set.
bool CheckHistograms(const PrometheusText& text, std::string* error) {
  for (const auto& [family, type] : text.types) {
    if (type != "histogram") continue;
    // Per label set without "le": the buckets in order, the count and the sum.
    std::map<std::string, std::vector<std::pair<double, double>>> buckets;
    std::map<std::string, double> counts;
    std::set<std::string> sums;
    for (const PrometheusSample& s : text.samples) {
      std::map<std::string, std::string> rest = s.labels;
      rest.erase("le");
      // Only the labels matter for the key, so the name is left empty and the value is 0.
      PrometheusSample keyOnly{"", rest, 0};
      const std::string key = Key(keyOnly);
      if (s.name == family + "_bucket") {
        const auto le = s.labels.find("le");
        double bound = 0;
        if (le == s.labels.end() || !ReadValue(le->second, &bound)) {
          return *error = family + ": bucket without a valid le", false;
        }
        buckets[key].push_back({bound, s.value});
      } else if (s.name == family + "_count") {
        counts[key] = s.value;
      } else if (s.name == family + "_sum") {
        sums.insert(key);
      } else if (s.name == family) {
        // The family's bare name must not appear as a sample once it is typed histogram.
        return *error = family + ": a histogram sample without a suffix", false;
      }
    }
    if (buckets.empty()) return *error = family + ": no buckets", false;
    for (const auto& [key, list] : buckets) {
      for (size_t i = 1; i < list.size(); ++i) {
        if (!(list[i].first > list[i - 1].first)) return *error = family + ": le not rising", false;
        if (list[i].second < list[i - 1].second) {
          return *error = family + ": buckets not cumulative", false;
        }
      }
      if (!std::isinf(list.back().first)) return *error = family + ": no +Inf bucket", false;
      if (counts.count(key) == 0 || counts[key] != list.back().second) {
        return *error = family + ": _count differs from the +Inf bucket", false;
      }
      if (sums.count(key) == 0) return *error = family + ": no _sum", false;
    }
  }
  return true;
}

}  // namespace

// Needs the exact label set, not a subset. It returns the first match, or NaN when none exists, so
// callers test with std::isnan.
double PrometheusText::Value(const std::string& name,
                             const std::map<std::string, std::string>& labels) const {
  for (const PrometheusSample& s : samples) {
    if (s.name == name && s.labels == labels) return s.value;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

bool ParsePrometheusText(const std::string& text, PrometheusText* out, std::string* error) {
  *out = PrometheusText();
  // An empty text fails here as well, since it has no final line feed.
  if (text.empty() || text.back() != '\n')
    return *error = "the text does not end in a line feed", false;
  std::set<std::string> keys;
  std::set<std::string> finished;  // families whose samples have ended
  std::set<std::string> helped;
  std::string current;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // Every error names the line's number, counted from 1, and repeats the line.
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why + ": " + line;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) return fail("empty line");
    if (line[0] == '#') {
      std::istringstream words(line);
      std::string hash, keyword, name;
      words >> hash >> keyword >> name;
      // A line such as "#HELP x" fails, because the first word must be "#" alone. Comments other
      // than HELP and TYPE are skipped without further checks.
      if (hash != "#") return fail("comment without a blank after #");
      if (keyword == "HELP" || keyword == "TYPE") {
        size_t pos = 0;
        std::string checked;
        if (!ReadName(name, &pos, true, &checked) || pos != name.size()) {
          return fail("bad name");
        }
        if (keyword == "HELP") {
          if (!helped.insert(name).second) return fail("second HELP");
        } else {
          std::string type, extra;
          words >> type;
          if (words >> extra) return fail("words after the type");
          if (type != "counter" && type != "gauge" && type != "histogram" && type != "summary" &&
              type != "untyped") {
            return fail("unknown type");
          }
          if (!out->types.emplace(name, type).second) return fail("second TYPE");
          // The new type is already in the map, so a "x_count" sample seen before "# TYPE x
          // histogram" is found to belong to x and rejected.
          for (const PrometheusSample& s : out->samples) {
            if (FamilyOf(s.name, out->types) == name) return fail("TYPE after its samples");
          }
        }
      }
      continue;
    }
    PrometheusSample sample;
    std::string why;
    if (!ParseSample(line, &sample, &why)) return fail(why);
    const std::string family = FamilyOf(sample.name, out->types);
    // Families must stay together. For example, samples of a, then b, then a again fail at the
    // second a, because a went into finished when b began.
    if (family != current) {
      if (finished.count(family) != 0) return fail("samples of a family not together");
      if (!current.empty()) finished.insert(current);
      current = family;
    }
    // Repeats are found by name and labels only; the value plays no part.
    if (!keys.insert(Key(sample)).second) return fail("sample repeated");
    const auto type = out->types.find(family);
    // Counters may be neither negative nor NaN. An untyped family, or one whose TYPE is missing,
    // is not checked here.
    if (type != out->types.end() && type->second == "counter" &&
        (sample.value < 0 || std::isnan(sample.value))) {
      return fail("counter below zero");
    }
    out->samples.push_back(std::move(sample));
  }
  return CheckHistograms(*out, error);
}

}  // namespace testsupport
