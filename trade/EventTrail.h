#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/AuditTrail.h"

namespace trade {

// The audit trail on disk: one line of JSON per change that shapes a result, each holding the
// counter after it, the time, what changed with its old and new value, the software that made
// the change, the previous line's hash ("previous") and its own ("hash"). The first line's
// previous hash is 64 zeros. A line's hash is the SHA-256 of the line as written without its
// "hash" member, so editing, removing or swapping lines breaks the chain where it happened.
struct TrailEvent {
  std::uint64_t counter = 0;
  std::string time;  // UTC, ISO 8601 with milliseconds
  std::string what;
  std::string oldValue;
  std::string newValue;
  std::string software;
  std::string previous;
  std::string hash;
  std::string text;  // the line as read (without its line feed); empty for one not yet written
};

inline constexpr const char* kTrailPath = "audit/events.log";
inline const std::string kNoPreviousHash(64, '0');

// What a trail's text holds (pure: the tests and dimctl read it so).
struct TrailReading {
  std::vector<TrailEvent> events;  // the whole lines, in order
  // The highest counter seen: of a whole line, or of a torn line that still names one (its
  // number may have been shown before the crash and is never given out again).
  std::uint64_t lastCounter = 0;
  std::string lastHash = kNoPreviousHash;  // the last whole line's hash: the next line's previous
  // Lines (1-based) that are not whole: cut off by a crash, or not JSON of the trail's shape.
  std::vector<std::size_t> tornLines;
  // The first whole line whose hash or link does not match, and why; 0: the chain holds.
  std::size_t brokenLine = 0;
  std::uint64_t brokenCounter = 0;
  std::string brokenReason;
  bool Intact() const { return brokenLine == 0; }
};
TrailReading ReadTrailText(const std::string& text);

// The line for one event (with its line feed); fills event->hash.
std::string FormatTrailLine(TrailEvent* event);

// The newest value the trail recorded for what (e.g. "CONFIGURATION_FILE"), or nothing.
std::optional<std::string> LastValueOf(const TrailReading& reading, const std::string& what);

// "N  TIME  WHAT: OLD -> NEW  (SOFTWARE)": one event as dimctl events prints it.
std::string ReadableEvent(const TrailEvent& event);

// The trail file of a station, opened for appending. Append writes the whole line and syncs it
// before it returns the new counter; a trail that cannot be written says so on the console and
// the counter still goes up.
class EventTrail {
 public:
  // Reads the trail at path (creating its folder), reports on out a torn line ("TRADE: The audit
  // trail ends in a torn line ...") and a broken chain ("TRADE: The audit trail is broken at line
  // ..."), and opens it for appending. Never fails: a trail that cannot be read or opened is
  // reported and appends only count.
  EventTrail(std::string path, std::string software, std::ostream& out);
  ~EventTrail();
  EventTrail(const EventTrail&) = delete;
  EventTrail& operator=(const EventTrail&) = delete;

  // Keeps one change and returns the counter after it.
  std::uint64_t Append(const core::AuditChange& change);
  std::uint64_t Counter() const { return counter_; }
  // What the trail held when it was opened.
  const TrailReading& AtOpen() const { return atOpen_; }

  // Installs this trail as audit's sink, with its counter. The trail must outlive audit's use.
  void InstallInto(core::AuditTrail& audit);
  // Raises the counter to one that was given out but never kept here (a result record carries it:
  // the trail could not be written then): a counter is never given out twice. Says so in one line.
  void ContinueAfter(std::uint64_t counter);

 private:
  std::string path_;
  std::string software_;
  std::ostream& out_;
  TrailReading atOpen_;
  int fd_ = -1;
  bool endsWithNewline_ = true;
  std::uint64_t counter_ = 0;
  std::string lastHash_;
};

}  // namespace trade
