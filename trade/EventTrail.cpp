// The audit trail on disk: chained JSON lines, each synced before its counter is given out.
#include "trade/EventTrail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "core/Sha256.h"

namespace trade {
namespace {

// The member that closes every line; the hash covers the bytes before it.
const std::string kHashMember = ",\"hash\":\"";

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

bool IsHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A line's event when it is whole: JSON of the trail's shape, closed by its hash member.
std::optional<TrailEvent> ParseWholeLine(const std::string& line, std::string* hashed) {
  const std::size_t at = line.rfind(kHashMember);
  if (at == std::string::npos) return std::nullopt;
  const nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  try {
    TrailEvent event;
    event.counter = doc.at("counter").get<std::uint64_t>();
    event.time = doc.at("time").get<std::string>();
    event.what = doc.at("what").get<std::string>();
    event.oldValue = doc.at("old").get<std::string>();
    event.newValue = doc.at("new").get<std::string>();
    event.software = doc.at("software").get<std::string>();
    event.previous = doc.at("previous").get<std::string>();
    event.hash = doc.at("hash").get<std::string>();
    // The hash member must be the last one, exactly as written.
    if (line != line.substr(0, at) + kHashMember + event.hash + "\"}") return std::nullopt;
    if (!IsHexDigest(event.hash)) return std::nullopt;
    *hashed = line.substr(0, at);
    event.text = line;
    return event;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// The counter a torn line still names at its start, if any.
std::optional<std::uint64_t> CounterOfTornLine(const std::string& line) {
  const std::string start = "{\"counter\":";
  if (line.compare(0, start.size(), start) != 0) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t i = start.size();
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
  }
  // Only a number known to be complete (its member ended) is taken.
  if (i == start.size() || i >= line.size() || line[i] != ',') return std::nullopt;
  return value;
}

bool WriteAll(int fd, const std::string& bytes, std::size_t* written) {
  *written = 0;
  while (*written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + *written, bytes.size() - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TrailReading ReadTrailText(const std::string& text) {
  TrailReading reading;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  std::string expectedPrevious = kNoPreviousHash;
  std::uint64_t previousCounter = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const bool terminated = end != std::string::npos;
    const std::string line = text.substr(start, terminated ? end - start : std::string::npos);
    start = terminated ? end + 1 : text.size();
    ++lineNumber;
    std::string hashed;
    // A last line whose line feed alone is missing is whole: its hash vouches for every byte.
    const std::optional<TrailEvent> event = ParseWholeLine(line, &hashed);
    if (!event) {
      reading.tornLines.push_back(lineNumber);
      const auto named = CounterOfTornLine(line);
      if (named && *named > reading.lastCounter) reading.lastCounter = *named;
      continue;
    }
    if (reading.brokenLine == 0) {
      std::string reason;
      if (core::Sha256::HexOf(hashed) != event->hash) {
        reason = "its content does not match its hash";
      } else if (event->previous != expectedPrevious) {
        reason = "its previous hash does not match the line before it";
      } else if (!reading.events.empty() && event->counter <= previousCounter) {
        reason = "its counter does not go up";
      }
      if (!reason.empty()) {
        reading.brokenLine = lineNumber;
        reading.brokenCounter = event->counter;
        reading.brokenReason = reason;
      }
    }
    expectedPrevious = event->hash;
    previousCounter = event->counter;
    if (event->counter > reading.lastCounter) reading.lastCounter = event->counter;
    reading.lastHash = event->hash;
    reading.events.push_back(*event);
  }
  return reading;
}

std::string FormatTrailLine(TrailEvent* event) {
  nlohmann::ordered_json doc;
  doc["counter"] = event->counter;
  doc["time"] = event->time;
  doc["what"] = event->what;
  doc["old"] = event->oldValue;
  doc["new"] = event->newValue;
  doc["software"] = event->software;
  doc["previous"] = event->previous;
  // Values may hold any bytes: invalid UTF-8 is replaced so that the line is always JSON.
  std::string body = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  body.pop_back();  // the closing brace: the hash member comes last
  event->hash = core::Sha256::HexOf(body);
  return body + kHashMember + event->hash + "\"}\n";
}

std::optional<std::string> LastValueOf(const TrailReading& reading, const std::string& what) {
  for (auto it = reading.events.rbegin(); it != reading.events.rend(); ++it) {
    if (it->what == what) return it->newValue;
  }
  return std::nullopt;
}

std::string ReadableEvent(const TrailEvent& event) {
  const auto shown = [](const std::string& value) { return value.empty() ? "(none)" : value; };
  return std::to_string(event.counter) + "  " + event.time + "  " + event.what + ": " +
         shown(event.oldValue) + " -> " + shown(event.newValue) + "  (" + event.software + ")";
}

EventTrail::EventTrail(std::string path, std::string software, std::ostream& out)
    : path_(std::move(path)), software_(std::move(software)), out_(out) {
  const std::size_t slash = path_.rfind('/');
  bool created = false;
  if (slash != std::string::npos && slash > 0) {
    created = ::mkdir(path_.substr(0, slash).c_str(), 0755) == 0;
  }
  std::string text;
  {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  atOpen_ = ReadTrailText(text);
  counter_ = atOpen_.lastCounter;
  lastHash_ = atOpen_.lastHash;
  endsWithNewline_ = text.empty() || text.back() == '\n';
  if (!atOpen_.tornLines.empty()) {
    std::string lines;
    for (const std::size_t n : atOpen_.tornLines) {
      lines += (lines.empty() ? "" : ", ") + std::to_string(n);
    }
    const std::size_t lineCount = atOpen_.events.size() + atOpen_.tornLines.size();
    const bool atEnd = atOpen_.tornLines.back() == lineCount;
    out_ << "TRADE: The audit trail " << path_
         << (atEnd ? " ends in a torn line" : " holds torn lines") << " (line " << lines
         << "): kept as it is; the counter continues after " << counter_ << "\n";
  }
  if (!atOpen_.Intact()) {
    out_ << "TRADE: The audit trail " << path_ << " is broken at line " << atOpen_.brokenLine
         << " (counter " << atOpen_.brokenCounter << "): " << atOpen_.brokenReason << "\n";
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) {
    out_ << "TRADE: Cannot open the audit trail " << path_ << ": " << std::strerror(errno)
         << "; changes are counted but not kept\n";
    return;
  }
  // A new trail's folder entry is made durable once, so the first synced line cannot vanish.
  if (created || text.empty()) {
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
}

EventTrail::~EventTrail() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t EventTrail::Append(const core::AuditChange& change) {
  TrailEvent event;
  event.counter = ++counter_;
  event.time = UtcNow();
  event.what = change.what;
  event.oldValue = change.oldValue;
  event.newValue = change.newValue;
  event.software = software_;
  event.previous = lastHash_;
  const std::string line = FormatTrailLine(&event);
  if (fd_ < 0) return counter_;
  // After a torn line the next one starts on a line of its own; the torn bytes stay as they are.
  const std::string bytes = endsWithNewline_ ? line : "\n" + line;
  std::size_t written = 0;
  if (!WriteAll(fd_, bytes, &written)) {
    out_ << "TRADE: Cannot write the audit trail " << path_ << ": " << std::strerror(errno)
         << "; change " << counter_ << " (" << change.what << ") is counted but not kept\n";
    // Part of a line may be there: the next one starts on a line of its own.
    if (written > 0) endsWithNewline_ = bytes[written - 1] == '\n';
    return counter_;
  }
  // The whole line is in the file: the next links to it, whether or not the sync succeeds.
  endsWithNewline_ = true;
  lastHash_ = event.hash;
  if (::fdatasync(fd_) != 0) {
    out_ << "TRADE: Cannot sync the audit trail " << path_ << ": " << std::strerror(errno)
         << "; change " << counter_ << " (" << change.what << ") may be lost in a crash\n";
  }
  return counter_;
}

void EventTrail::ContinueAfter(std::uint64_t counter) {
  if (counter <= counter_) return;
  out_ << "TRADE: The result log carries event counter " << counter << ", above the audit trail's "
       << counter_ << " (changes were counted but not kept); the counter continues after "
       << counter << "\n";
  counter_ = counter;
}

void EventTrail::InstallInto(core::AuditTrail& audit) {
  audit.Install([this](const core::AuditChange& change) { return Append(change); }, counter_);
}

}  // namespace trade
