#include "fleet/DiskQueue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <utility>

namespace fleet {
namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// A rename is durable only once the folder holding it is synced.
bool SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Replaces path whole: a synced temporary beside it, a rename, the folder synced.
bool ReplaceWhole(const std::string& folder, const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
  const int error = errno;
  close(fd);
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
    const int failure = written ? errno : error;
    std::remove(temp.c_str());
    errno = failure;
    return false;
  }
  return SyncFolder(folder);
}

bool ParseNumber(const std::string& text, std::uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  if (number > DiskQueue::kLargestSequence) return false;
  *value = number;
  return true;
}

std::string Hex(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// "<text> <crc of text>" to text; false when the checksum does not hold.
bool CheckedText(const std::string& line, std::string* text) {
  if (line.size() < 10 || line[line.size() - 9] != ' ') return false;
  const std::string crc = line.substr(line.size() - 8);
  if (crc.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  *text = line.substr(0, line.size() - 9);
  return std::stoul(crc, nullptr, 16) == DiskQueue::Checksum(*text);
}

// "<sequence> <crc> <payload>" to its parts; false for anything else, a checksum that does not
// cover it included.
bool ParseRecord(const std::string& line, QueuedResult* result) {
  const size_t first = line.find(' ');
  if (first == std::string::npos || line.size() < first + 10 || line[first + 9] != ' ') {
    return false;
  }
  if (!ParseNumber(line.substr(0, first), &result->sequence) || result->sequence == 0) {
    return false;
  }
  const std::string crc = line.substr(first + 1, 8);
  if (crc.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  result->payload = line.substr(first + 10);
  return std::stoul(crc, nullptr, 16) ==
         DiskQueue::Checksum(line.substr(0, first) + " " + result->payload);
}

// "<mark> <highest> <crc>\n" to its numbers; false for anything else.
bool ParseMark(const std::string& content, std::uint64_t* mark, std::uint64_t* highest) {
  if (content.empty() || content.back() != '\n') return false;
  std::string text;
  if (!CheckedText(content.substr(0, content.size() - 1), &text)) return false;
  const size_t space = text.find(' ');
  return space != std::string::npos && ParseNumber(text.substr(0, space), mark) &&
         ParseNumber(text.substr(space + 1), highest) && *mark <= *highest;
}

}  // namespace

DiskQueue::DiskQueue(std::string folder, std::size_t limit, std::ostream& console,
                     std::size_t heldLimit)
    : folder_(std::move(folder)),
      limit_(limit == 0 ? 1 : limit),
      heldLimit_(heldLimit == 0 ? limit_ : heldLimit),
      console_(console) {}

std::uint32_t DiskQueue::Checksum(const std::string& text) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
    return entries;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : text) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string DiskQueue::RecordLine(const QueuedResult& result) {
  const std::string sequence = std::to_string(result.sequence);
  return sequence + " " + Hex(Checksum(sequence + " " + result.payload)) + " " + result.payload +
         "\n";
}

std::string DiskQueue::MarkLine(std::uint64_t mark, std::uint64_t highest) {
  const std::string text = std::to_string(mark) + " " + std::to_string(highest);
  return text + " " + Hex(Checksum(text)) + "\n";
}

void DiskQueue::Load() {
  pending_.clear();
  lastWritten_ = QueuedResult{};
  last_ = 0;
  inLog_ = 0;
  if (mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST) {
    DiskFailed("cannot be made", errno);
    return;
  }

  // A missing mark is a queue that never delivered anything; a mark that is there but cannot be
  // read says nothing to trust: everything in the log goes out again (the broker's subscribers
  // tell repeats by their sequence).
  std::uint64_t mark = 0;
  std::uint64_t highest = 0;
  bool markBroken = false;
  {
    std::ifstream file(MarkPath(), std::ios::binary);
    if (file.is_open()) {
      std::ostringstream content;
      content << file.rdbuf();
      if (!ParseMark(content.str(), &mark, &highest)) {
        console_ << ("MQTT: the queue's mark " + MarkPath() +
                     " is unreadable; every result in the queue is sent again\n");
        mark = 0;
        highest = 0;
        markBroken = true;
      }
    }
  }
  written_ = mark;

  std::ifstream file(LogPath(), std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  const std::string log = content.str();
  bool rewrite = false;
  size_t records = 0;
  size_t lineNumber = 0;
  // The highest number the log shows to be used: a damaged record used one number past the
  // record before it, so its number is never handed out again.
  std::uint64_t used = 0;
  for (size_t begin = 0; begin < log.size();) {
    ++lineNumber;
    const size_t end = log.find('\n', begin);
    if (end == std::string::npos) {
      // Never synced, so never sent nor answered: its number may be used again.
      console_ << "MQTT: the queue's last record was cut short (the station stopped while "
                  "writing it); it is dropped\n";
      rewrite = true;
      break;
    }
    QueuedResult result;
    const bool whole = ParseRecord(log.substr(begin, end - begin), &result);
    begin = end + 1;
    // Sequences only grow; a record that breaks the order is as damaged as a bad checksum.
    const bool inOrder = whole && result.sequence > lastWritten_.sequence;
    if (!inOrder) {
      console_ << ("MQTT: record " + std::to_string(lineNumber) + " of " + LogPath() +
                   " is damaged; it is dropped\n");
      rewrite = true;
      used = whole ? std::max(used, result.sequence) : std::min(used + 1, kLargestSequence);
      continue;
    }
    ++records;
    used = std::max(used, result.sequence);
    lastWritten_ = result;
    if (result.sequence > mark) pending_.push_back(std::move(result));
  }
  inLog_ = records;
  last_ = std::max({mark, highest, used});
  const std::uint64_t droppedBefore = dropped_;
  while (pending_.size() > limit_) {
    pending_.pop_front();
    ++dropped_;
  }
  if (dropped_ > droppedBefore) {
    console_ << ("MQTT: the queue holds more than its bound (" + std::to_string(limit_) +
                 " results); the " + std::to_string(dropped_ - droppedBefore) +
                 " oldest were dropped\n");
  }
  // The mark first (it also keeps the highest number a damaged record took), then the log without
  // its damage and its dead records but for the last.
  const size_t dead = inLog_ - pending_.size();
  if (markBroken || rewrite || last_ != highest || Mark() != mark ||
      dead > (pending_.empty() ? 1u : 0u)) {
    if (WriteMark()) {
      written_ = Mark();
      RewriteLog("");
    }
  }
}

void DiskQueue::Push(PayloadFor payloadFor) {
  held_.push_back(std::move(payloadFor));
  // Without a failing disk the owner writes at once; while it fails, memory is bounded.
  if (diskFailing_) {
    while (held_.size() > heldLimit_) {
      held_.pop_front();
      ++lost_;
    }
  }
}

bool DiskQueue::Write() {
  if (held_.empty()) return true;
  if (last_ >= kLargestSequence) {
    // Only a doctored mark or log can bring this about: numbering would have to repeat.
    console_ << ("MQTT: the queue's numbers are used up (" + std::to_string(last_) + " in " +
                 folder_ + "); " + std::to_string(held_.size()) +
                 " results are not published; move the folder away to start again\n");
    lost_ += held_.size();
    held_.clear();
    return false;
  }
  std::deque<QueuedResult> fresh;
  std::string bytes;
  std::uint64_t sequence = last_;
  for (const PayloadFor& payloadFor : held_) {
    if (sequence >= kLargestSequence) break;
    ++sequence;
    QueuedResult result{sequence, payloadFor(sequence)};
    bytes += RecordLine(result);
    fresh.push_back(std::move(result));
  }
  const bool written = logSuspect_ ? RewriteLog(bytes) : AppendToLog(bytes);
  if (!written) {
    while (held_.size() > heldLimit_) {
      held_.pop_front();
      ++lost_;
    }
    return false;
  }
  const size_t count = fresh.size();
  last_ = fresh.back().sequence;
  lastWritten_ = fresh.back();
  for (QueuedResult& result : fresh) pending_.push_back(std::move(result));
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
  DropOverBound();
  DiskWorks(count);
  return held_.empty();
}

void DiskQueue::DropOverBound() {
  while (pending_.size() > limit_) {
    pending_.pop_front();
    ++dropped_;
    if (!overflowing_) {
      console_ << ("MQTT: the queue is full (" + std::to_string(limit_) +
                   " results); the oldest are dropped until the broker takes them (" +
                   std::to_string(dropped_) + " dropped so far)\n");
    }
    overflowing_ = true;
  }
}

void DiskQueue::Delivered(std::uint64_t sequence) {
  while (!pending_.empty() && pending_.front().sequence <= sequence) pending_.pop_front();
  if (pending_.size() < limit_) overflowing_ = false;
}

void DiskQueue::Sync() {
  if (!Write()) return;
  const std::uint64_t mark = Mark();
  if (mark != written_) {
    if (!WriteMark()) return;
    written_ = mark;
    DiskWorks(0);
  }
  // The mark is durable, so the dead records may go; the last record stays, a second witness of
  // the highest number besides the mark.
  const size_t dead = inLog_ - pending_.size();
  if (dead > limit_ && dead > pending_.size()) RewriteLog("");
}

bool DiskQueue::AppendToLog(const std::string& bytes) {
  const bool existed = access(LogPath().c_str(), F_OK) == 0;
  const int fd =
      open(LogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    DiskFailed("cannot be opened", errno);
    return false;
  }
  struct stat before {};
  const bool sized = fstat(fd, &before) == 0;
  bool ok = WriteAll(fd, bytes) && fdatasync(fd) == 0;
  int error = errno;
  // A part of the records may be in the file: cut back to where they began, so that the next
  // append does not run on from it.
  if (!ok && sized) ftruncate(fd, before.st_size);
  close(fd);
  // A new file is durable only with its folder.
  if (ok && !existed && !SyncFolder(folder_)) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    DiskFailed("cannot be written", error);
    return false;
  }
  inLog_ += static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  return true;
}

bool DiskQueue::RewriteLog(const std::string& extra) {
  mkdir(folder_.c_str(), 0755);  // gone since the start, or never made: tried again
  std::string bytes;
  for (const QueuedResult& result : pending_) bytes += RecordLine(result);
  bytes += extra;
  if (bytes.empty() && lastWritten_.sequence > 0) bytes = RecordLine(lastWritten_);
  if (!ReplaceWhole(folder_, LogPath(), bytes)) {
    DiskFailed("cannot be written", errno);
    return false;
  }
  inLog_ = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  logSuspect_ = false;
  return true;
}

bool DiskQueue::WriteMark() {
  if (!ReplaceWhole(folder_, MarkPath(), MarkLine(Mark(), last_))) {
    DiskFailed("cannot be written", errno);
    return false;
  }
  return true;
}

void DiskQueue::DiskFailed(const std::string& what, int error) {
  if (!diskFailing_) {
    console_ << ("MQTT: the queue in " + folder_ + " " + what + " (" + std::strerror(error) +
                 "); results are kept in memory only until it can (at most " +
                 std::to_string(heldLimit_) + ", sent only once written)\n");
  }
  diskFailing_ = true;
  // Whatever a failed write left behind, the next one replaces the log whole, once.
  logSuspect_ = true;
}

void DiskQueue::DiskWorks(std::size_t written) {
  if (!diskFailing_) return;
  diskFailing_ = false;
  std::string line = "MQTT: the queue is kept on disk again (";
  line += written > 0
              ? std::to_string(written) + " results that waited in memory are now in " + LogPath()
              : LogPath();
  if (lost_ > lostSaid_) {
    line += "; " + std::to_string(lost_ - lostSaid_) +
            " results were lost while it could not be written";
    lostSaid_ = lost_;
  }
  console_ << (line + ")\n");
}

}  // namespace fleet
