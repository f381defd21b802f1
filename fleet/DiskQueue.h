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
//   results.log  append-only, one record per line: "<sequence> <crc> <payload>", the crc (CRC-32,
//                8 hex) taken over "<sequence> <payload>"
//   done         "<mark> <highest> <crc>": the highest sequence that has left the queue
//                (delivered or dropped) and the highest handed out, the crc over both; replaced
//                whole through a synced temporary and a rename
// A result is numbered only when its record is written and synced, so a number exists only on
// disk: it is never handed out twice, and a record is sent only once it is durable. While the
// disk refuses the log, results wait unnumbered in memory (bounded) and are written by the next
// Sync that succeeds.
//
// A crash never corrupts the queue: a record is either whole (its checksum holds) or dropped on
// the next load with a line, and the mark is always the old one or the new one. A damaged record
// still counts as a number used; a mark that cannot be read makes every record in the log go out
// again. Records at or below the mark are dead and skipped; the log is rewritten once the dead
// outnumber the bound, and always keeps its last record, so the highest number survives a lost
// mark.
//
// Not thread-safe: its owner serialises the calls.
class DiskQueue {
 public:
  using PayloadFor = std::function<std::string(std::uint64_t)>;

  // limit bounds the records on disk not yet delivered; heldLimit the results waiting in memory
  // for the disk (0: as limit).
  DiskQueue(std::string folder, std::size_t limit, std::ostream& console,
            std::size_t heldLimit = 0);

  // Reads what an earlier run left. Damaged or torn records are dropped with one line each.
  void Load();

  // Takes a new result; payloadFor makes its document once its sequence is known. It waits in
  // memory until Write or Sync puts it on disk. Past the memory bound the oldest waiting result
  // is lost and counted.
  void Push(PayloadFor payloadFor);
  // Numbers the waiting results and appends them to the log with one write and one sync. False
  // when the disk refused them (they keep waiting); true when nothing waits any more.
  bool Write();
  // Records up to and including sequence have been delivered: they leave the queue.
  void Delivered(std::uint64_t sequence);
  // Writes what waits, then the mark when it moved, and keeps the log short.
  void Sync();

  // The records on disk not yet delivered, in order: only these may be sent.
  const std::deque<QueuedResult>& Pending() const { return pending_; }
  bool Empty() const { return pending_.empty(); }
  std::size_t Size() const { return pending_.size(); }
  // Results waiting in memory for the disk (unnumbered).
  std::size_t Held() const { return held_.size(); }
  std::size_t Limit() const { return limit_; }
  std::uint64_t NextSequence() const { return last_ + 1; }
  // Dropped for the bound since this process started.
  std::uint64_t Dropped() const { return dropped_; }
  // Lost from memory for the memory bound while the disk failed, since this process started.
  std::uint64_t Lost() const { return lost_; }
  // Of those, the ones no line has counted yet.
  std::uint64_t LostUnsaid() const { return lost_ - lostSaid_; }
  // True between a drop and the moment the queue is below its bound again.
  bool Overflowing() const { return overflowing_; }
  // True from a failed write until a write succeeds.
  bool DiskFailing() const { return diskFailing_; }

  std::string LogPath() const { return folder_ + "/results.log"; }
  std::string MarkPath() const { return folder_ + "/done"; }

  // CRC-32, as zlib's.
  static std::uint32_t Checksum(const std::string& text);
  static std::string RecordLine(const QueuedResult& result);
  static std::string MarkLine(std::uint64_t mark, std::uint64_t highest);
  // The largest sequence handed out: the largest integer every JSON reader holds exactly. A
  // record or mark above it is damaged.
  static constexpr std::uint64_t kLargestSequence = (std::uint64_t{1} << 53) - 1;

 private:
  std::uint64_t Mark() const { return pending_.empty() ? last_ : pending_.front().sequence - 1; }
  bool AppendToLog(const std::string& bytes);
  bool RewriteLog(const std::string& extra);
  bool WriteMark();
  void DropOverBound();
  void DiskFailed(const std::string& what, int error);
  void DiskWorks(std::size_t written);

  std::string folder_;
  std::size_t limit_;
  std::size_t heldLimit_;
  std::ostream& console_;
  std::deque<QueuedResult> pending_;
  std::deque<PayloadFor> held_;  // taken, not yet numbered and on disk
  QueuedResult lastWritten_;     // the log's last record, kept when the log is rewritten
  std::uint64_t last_ = 0;       // highest sequence handed out (on disk)
  std::uint64_t written_ = 0;    // mark last written
  std::size_t inLog_ = 0;        // records in the log, dead or alive
  bool logSuspect_ = false;      // after a failure the log is written whole, once
  std::uint64_t dropped_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t lostSaid_ = 0;
  bool overflowing_ = false;
  bool diskFailing_ = false;  // said once; said again when it works
};

}  // namespace fleet
