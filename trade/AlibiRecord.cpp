/*
 * Turns a reported result into one chained JSON line and reads such lines back. RecordOf copies
 * the result, Writable refuses records with numbers that are not finite, and ChainRecord gives the
 * record the next sequence number and the previous record's hash, hashes the text Body builds and
 * appends that hash as the last member. ParseRecord reads a line with a small scanner or, when the
 * line holds a backslash, with the JSON library. It then accepts the line only if EncodeRecord
 * gives back the very same bytes, so the hashed prefix of any accepted line is exactly what Body
 * would build.
 */
#include "trade/AlibiRecord.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/Sha256.h"

namespace trade {
namespace {

using Json = nlohmann::ordered_json;

// A string member's value as JSON text; bytes that are not UTF-8 are replaced, never refused, so
// that a flag or identity of any bytes still makes a record.
std::string Text(const std::string& value) {
  return Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Whole numbers as integers ("300", not "300.0"): values as reported are whole intervals.
std::string Number(double value) {
  // The 1e15 bound keeps the cast to long long exact and in range. For example, 2500.0 becomes
  // "2500", while 2500.5 or 1e16 fall through to the JSON library's spelling.
  if (std::nearbyint(value) == value && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  return Json(value).dump();
}

// The line up to, not including, ',"hash":'.
std::string Body(const AlibiRecord& r) {
  // This member order is the one ReadPlainLine expects and the one ParseRecord's re-encoding
  // compares against. The integer members (seq, d_mm, e_g, events) go through to_string.
  std::string line = "{\"seq\":" + std::to_string(r.sequence) + ",\"time\":" + Text(r.time) +
                     ",\"source\":" + Text(r.source) + ",\"x\":" + Number(r.x) +
                     ",\"y\":" + Number(r.y) + ",\"z\":" + Number(r.z) + ",\"w\":" + Number(r.w) +
                     ",\"d_mm\":" + std::to_string(r.dMm) + ",\"e_g\":" + std::to_string(r.eG) +
                     ",\"method\":" + Text(r.method) + ",\"flags\":[";
  for (std::size_t i = 0; i < r.flags.size(); ++i) {
    if (i > 0) line += ',';
    line += Text(r.flags[i]);
  }
  line += ']';
  // When there is no value the member is left out, not written as null, which is why both readers
  // treat it as optional.
  if (r.dimWeightG) line += ",\"dim_weight_g\":" + Number(*r.dimWeightG);
  line += ",\"software\":" + Text(r.software) + ",\"events\":" + std::to_string(r.events) +
          ",\"prev\":" + Text(r.previous);
  return line;
}

// Only lowercase hex digits count, so a line whose prev or hash is uppercase or of another length
// is not a record.
bool IsHex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string RecordTime(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto millisTotal = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // Times before 1970 do not occur; floor anyway so that milliseconds are never negative.
  long long seconds = millisTotal / 1000;
  long long millis = millisTotal % 1000;
  // Division truncates toward zero, so -1500 ms gives seconds -1 and millis -500. This step turns
  // that into -2 s plus 500 ms, which is the same instant.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[96];
  // tm_year counts from 1900 and tm_mon from 0. %03lld pads the milliseconds, so 5 ms prints as
  // .005.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

// Sequence, previous and hash are left empty here; ChainRecord fills them once the record's place
// in the chain is known.
AlibiRecord RecordOf(const core::TradeResult& result, const std::string& software,
                     std::uint64_t events) {
  AlibiRecord record;
  record.time = RecordTime(result.when);
  record.source = result.source;
  record.x = result.x;
  record.y = result.y;
  record.z = result.z;
  record.w = result.w;
  record.dMm = result.dMm;
  record.eG = result.eG;
  record.method = result.method;
  record.flags = result.flags;
  record.dimWeightG = result.dimWeightG;
  record.software = software;
  record.events = events;
  return record;
}

// Only the doubles need checking, since the integer members can always be written. A NaN or
// infinity has no JSON number spelling that would read back.
bool Writable(const AlibiRecord& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z) && std::isfinite(r.w) &&
         (!r.dimWeightG || std::isfinite(*r.dimWeightG));
}

// Any change to Body's spelling changes every new hash. It would also make older lines fail
// ParseRecord's re-encoding check.
std::string HashOf(const AlibiRecord& record) { return core::Sha256::HexOf(Body(record)); }

std::string EncodeRecord(const AlibiRecord& record) {
  return Body(record) + ",\"hash\":" + Text(record.hash) + "}\n";
}

// The order matters: sequence and previous are part of the hashed body, so they must be set before
// HashOf runs.
std::string ChainRecord(AlibiRecord* record, std::uint64_t previousSequence,
                        const std::string& previousHash) {
  record->sequence = previousSequence + 1;
  record->previous = previousHash;
  record->hash = HashOf(*record);
  return EncodeRecord(*record);
}

namespace {

// Reads a line member by member in the order written; what it reads is checked by writing it
// again, like the JSON reader's result. Lines with escapes go to the JSON reader.
class Reader {
 public:
  explicit Reader(std::string_view line) : line_(line) {}

  bool Literal(std::string_view text) {
    if (line_.substr(pos_, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }
  bool Peek(char c) const { return pos_ < line_.size() && line_[pos_] == c; }
  // This takes the text up to the next quote and does no unescaping. That is enough only because
  // ParseRecord sends any line holding a backslash to the JSON reader instead.
  bool String(std::string* value) {
    if (!Literal("\"")) return false;
    const std::size_t end = line_.find('"', pos_);
    if (end == std::string_view::npos) return false;
    value->assign(line_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return true;
  }
  template <typename Number>
  bool Read(Number* value) {
    const char* begin = line_.data() + pos_;
    const auto [end, error] = std::from_chars(begin, line_.data() + line_.size(), *value);
    if (error != std::errc() || end == begin) return false;
    pos_ += static_cast<std::size_t>(end - begin);
    return true;
  }
  bool AtEnd() const { return pos_ == line_.size(); }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
};

// Any difference from Body's order or punctuation returns nothing, with no fallback to the JSON
// reader; the re-encoding check would refuse such a line anyway.
std::optional<AlibiRecord> ReadPlainLine(std::string_view line) {
  Reader in(line);
  AlibiRecord r;
  if (!(in.Literal("{\"seq\":") && in.Read(&r.sequence) && in.Literal(",\"time\":") &&
        in.String(&r.time) && in.Literal(",\"source\":") && in.String(&r.source) &&
        in.Literal(",\"x\":") && in.Read(&r.x) && in.Literal(",\"y\":") && in.Read(&r.y) &&
        in.Literal(",\"z\":") && in.Read(&r.z) && in.Literal(",\"w\":") && in.Read(&r.w) &&
        in.Literal(",\"d_mm\":") && in.Read(&r.dMm) && in.Literal(",\"e_g\":") && in.Read(&r.eG) &&
        in.Literal(",\"method\":") && in.String(&r.method) && in.Literal(",\"flags\":["))) {
    return std::nullopt;
  }
  // An empty list reads '[' and then ']' at once. A comma is required before every flag but the
  // first, so both '[,"a"]' and '["a",]' fail.
  while (!in.Literal("]")) {
    if (!r.flags.empty() && !in.Literal(",")) return std::nullopt;
    std::string flag;
    if (!in.String(&flag)) return std::nullopt;
    r.flags.push_back(std::move(flag));
  }
  if (in.Literal(",\"dim_weight_g\":")) {
    double value = 0;
    if (!in.Read(&value)) return std::nullopt;
    r.dimWeightG = value;
  }
  // The AtEnd check after the closing brace refuses trailing bytes.
  if (!(in.Literal(",\"software\":") && in.String(&r.software) && in.Literal(",\"events\":") &&
        in.Read(&r.events) && in.Literal(",\"prev\":") && in.String(&r.previous) &&
        in.Literal(",\"hash\":") && in.String(&r.hash) && in.Literal("}") && in.AtEnd())) {
    return std::nullopt;
  }
  return r;
}

// This reader is used only for lines that hold a backslash. Parsing without exceptions marks bad
// JSON as discarded; at() and get() can still throw on a missing member or a wrong type, and that
// is caught below.
std::optional<AlibiRecord> ReadWithJsonReader(std::string_view line) {
  const Json doc = Json::parse(line.begin(), line.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  try {
    AlibiRecord r;
    const Json& seq = doc.at("seq");
    // The library stores a non-negative integer as unsigned, so a negative or fractional seq is
    // refused.
    if (!seq.is_number_unsigned()) return std::nullopt;
    r.sequence = seq.get<std::uint64_t>();
    r.time = doc.at("time").get<std::string>();
    r.source = doc.at("source").get<std::string>();
    for (auto [name, target] :
         {std::pair<const char*, double*>{"x", &r.x}, {"y", &r.y}, {"z", &r.z}, {"w", &r.w}}) {
      const Json& value = doc.at(name);
      if (!value.is_number()) return std::nullopt;
      *target = value.get<double>();
    }
    for (auto [name, target] : {std::pair<const char*, int*>{"d_mm", &r.dMm}, {"e_g", &r.eG}}) {
      const Json& value = doc.at(name);
      // This refuses spellings such as 1.0 for d_mm or e_g, which the writer never produces.
      if (!value.is_number_integer()) return std::nullopt;
      *target = value.get<int>();
    }
    r.method = doc.at("method").get<std::string>();
    const Json& flags = doc.at("flags");
    if (!flags.is_array()) return std::nullopt;
    for (const Json& flag : flags) r.flags.push_back(flag.get<std::string>());
    if (doc.contains("dim_weight_g")) {
      const Json& value = doc.at("dim_weight_g");
      if (!value.is_number()) return std::nullopt;
      r.dimWeightG = value.get<double>();
    }
    r.software = doc.at("software").get<std::string>();
    const Json& events = doc.at("events");
    if (!events.is_number_unsigned()) return std::nullopt;
    r.events = events.get<std::uint64_t>();
    r.previous = doc.at("prev").get<std::string>();
    r.hash = doc.at("hash").get<std::string>();
    return r;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<AlibiRecord> ParseRecord(std::string_view line) {
  // Checking the braces first is cheap and turns away empty or cut-off lines before either reader
  // runs.
  if (line.empty() || line.front() != '{' || line.back() != '}') return std::nullopt;
  // Records are nearly always without escapes: those are read directly, ten times faster.
  const std::optional<AlibiRecord> r =
      line.find('\\') == std::string_view::npos ? ReadPlainLine(line) : ReadWithJsonReader(line);
  // The readers accept any string for prev and hash; this step narrows them to 64 lowercase hex
  // digits.
  if (!r || !IsHex64(r->previous) || !IsHex64(r->hash)) return std::nullopt;
  // Exactly the form written: written again, the record gives the same bytes (member order, no
  // extra members or blanks, numbers and escapes spelled as written, text that is UTF-8).
  const std::string again = EncodeRecord(*r);
  // The re-encoded text ends in a line feed and the line does not, so the feed is dropped before
  // comparing. For example, x spelled 300.0 reads as 300, re-encodes as 300, and the line is
  // refused.
  if (std::string_view(again).substr(0, again.size() - 1) != line) return std::nullopt;
  return r;
}

}  // namespace trade
