#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <string>

namespace fleet {

struct QueuedResult {
  std::uint64_t sequence = 0;
  std::string payload;  // one line, no line feed
};

// The results the broker does not have yet, kept in a folder of their own so that a restart loses
// none of them. Two files:
//   results.log  append-only, one record per line: "<sequence> <crc32 of payload, 8 hex> <payload>"
//   done         the highest sequence that has left the queue (delivered or dropped), replaced
//                whole through a synced temporary and a rename
// A crash never corrupts the queue: a record is either whole (its checksum holds) or dropped on
// the next load with a line, and the mark is always the old one or the new one. Records at or
// below the mark are dead and skipped; the log is cut back once all are dead, or rewritten when
// the dead outnumber the bound. Sequence numbers continue after the highest ever seen, so they
// never repeat across restarts as long as the folder survives.
//
// Not thread-safe: one thread (the publisher's) owns it.
class DiskQueue {
 public:
  DiskQueue(std::string folder, std::size_t limit, std::ostream& console);

  // Reads what an earlier run left. Damaged or torn records are dropped with one line each.
  void Load();

  // Numbers a new result (payloadFor gets its sequence) and keeps it, in memory at once and on
  // disk at the next Sync. Past the bound the oldest is dropped and counted.
  const QueuedResult& Push(const std::function<std::string(std::uint64_t)>& payloadFor);
  // Records up to and including sequence have been delivered: they leave the queue.
  void Delivered(std::uint64_t sequence);
  // Writes what was pushed (one write and one sync for all of it), then the mark when it moved.
  void Sync();

  const std::deque<QueuedResult>& Pending() const { return pending_; }
  bool Empty() const { return pending_.empty(); }
  std::size_t Size() const { return pending_.size(); }
  std::size_t Limit() const { return limit_; }
  std::uint64_t NextSequence() const { return last_ + 1; }
  // Dropped for the bound since this process started.
  std::uint64_t Dropped() const { return dropped_; }
  // True between a drop and the moment the queue is below its bound again.
  bool Overflowing() const { return overflowing_; }

  std::string LogPath() const { return folder_ + "/results.log"; }
  std::string MarkPath() const { return folder_ + "/done"; }

  // The checksum of a record's payload (CRC-32, as zlib's).
  static std::uint32_t Checksum(const std::string& text);
  static std::string RecordLine(const QueuedResult& result);

 private:
  std::uint64_t Mark() const { return pending_.empty() ? last_ : pending_.front().sequence - 1; }
  bool AppendToLog(const std::string& bytes);
  bool RewriteLog();
  bool WriteMark(std::uint64_t mark);
  void DiskFailed(const std::string& what, int error);

  std::string folder_;
  std::size_t limit_;
  std::ostream& console_;
  std::deque<QueuedResult> pending_;
  std::string unwritten_;      // pushed records not yet in the log
  std::uint64_t last_ = 0;     // highest sequence given out
  std::uint64_t written_ = 0;  // mark last written
  std::size_t inLog_ = 0;      // records in the log, dead or alive
  std::uint64_t dropped_ = 0;
  bool overflowing_ = false;
  bool diskFailing_ = false;  // said once; the next sync rewrites the log whole
};

}  // namespace fleet
