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
  *value = number;
  return true;
}

// "<sequence> <crc> <payload>" to its parts; false for anything else.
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
  return std::stoul(crc, nullptr, 16) == DiskQueue::Checksum(result->payload);
}

}  // namespace

DiskQueue::DiskQueue(std::string folder, std::size_t limit, std::ostream& console)
    : folder_(std::move(folder)), limit_(limit == 0 ? 1 : limit), console_(console) {}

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
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(Checksum(result.payload)));
  return std::to_string(result.sequence) + " " + crc + " " + result.payload + "\n";
}

void DiskQueue::Load() {
  pending_.clear();
  unwritten_.clear();
  last_ = 0;
  inLog_ = 0;
  if (mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST) {
    DiskFailed("cannot be made", errno);
    return;
  }

  std::uint64_t mark = 0;
  {
    std::ifstream file(MarkPath(), std::ios::binary);
    std::string text;
    if (file.is_open() && std::getline(file, text) && !ParseNumber(text, &mark)) {
      console_ << ("MQTT: the queue's mark " + MarkPath() +
                   " is unreadable; every result in the queue is sent again\n");
      mark = 0;
    }
  }
  written_ = mark;
  last_ = mark;

  std::ifstream file(LogPath(), std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  const std::string log = content.str();
  bool rewrite = false;
  size_t records = 0;
  size_t lineNumber = 0;
  for (size_t begin = 0; begin < log.size();) {
    ++lineNumber;
    const size_t end = log.find('\n', begin);
    if (end == std::string::npos) {
      console_ << "MQTT: the queue's last record was cut short (the station stopped while "
                  "writing it); it is dropped\n";
      rewrite = true;
      break;
    }
    QueuedResult result;
    const bool whole = ParseRecord(log.substr(begin, end - begin), &result);
    begin = end + 1;
    // Sequences only grow; a record that breaks the order is as damaged as a bad checksum.
    const std::uint64_t highest = pending_.empty() ? 0 : pending_.back().sequence;
    if (!whole || result.sequence <= highest) {
      console_ << ("MQTT: record " + std::to_string(lineNumber) + " of " + LogPath() +
                   " is damaged; it is dropped\n");
      rewrite = true;
      continue;
    }
    ++records;
    if (result.sequence > last_) last_ = result.sequence;
    if (result.sequence > mark) pending_.push_back(std::move(result));
  }
  inLog_ = records;
  while (pending_.size() > limit_) {
    pending_.pop_front();
    ++dropped_;
  }
  if (dropped_ > 0) {
    console_ << ("MQTT: the queue holds more than its bound (" + std::to_string(limit_) +
                 " results); the " + std::to_string(dropped_) + " oldest were dropped\n");
  }
  if (rewrite || inLog_ > pending_.size()) {
    if (WriteMark(Mark()) && RewriteLog()) written_ = Mark();
  }
}

const QueuedResult& DiskQueue::Push(const std::function<std::string(std::uint64_t)>& payloadFor) {
  QueuedResult result;
  result.sequence = ++last_;
  result.payload = payloadFor(result.sequence);
  unwritten_ += RecordLine(result);
  pending_.push_back(std::move(result));
  if (pending_.size() > limit_) {
    pending_.pop_front();
    ++dropped_;
    if (!overflowing_) {
      console_ << ("MQTT: the queue is full (" + std::to_string(limit_) +
                   " results); the oldest are dropped until the broker takes them (" +
                   std::to_string(dropped_) + " dropped so far)\n");
    }
    overflowing_ = true;
  }
  return pending_.back();
}

void DiskQueue::Delivered(std::uint64_t sequence) {
  while (!pending_.empty() && pending_.front().sequence <= sequence) pending_.pop_front();
  if (pending_.size() < limit_) overflowing_ = false;
}

void DiskQueue::Sync() {
  if (diskFailing_) {
    // A failed append may have left a partial record: the log is written anew, whole.
    if (!RewriteLog()) return;
    unwritten_.clear();
    diskFailing_ = false;
    console_ << ("MQTT: the queue is kept on disk again (" + LogPath() + ")\n");
  } else if (!unwritten_.empty()) {
    const size_t records =
        static_cast<size_t>(std::count(unwritten_.begin(), unwritten_.end(), '\n'));
    if (!AppendToLog(unwritten_)) return;
    unwritten_.clear();
    inLog_ += records;
  }
  const std::uint64_t mark = Mark();
  if (mark != written_) {
    if (!WriteMark(mark)) return;
    written_ = mark;
  }
  // The mark is durable, so the dead records may go.
  if (pending_.empty() && inLog_ > 0) {
    if (truncate(LogPath().c_str(), 0) == 0) {
      inLog_ = 0;
    } else {
      DiskFailed("cannot be cut back", errno);
    }
  } else if (inLog_ - pending_.size() > limit_ && inLog_ - pending_.size() > pending_.size()) {
    RewriteLog();
  }
}

bool DiskQueue::AppendToLog(const std::string& bytes) {
  const int fd =
      open(LogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    DiskFailed("cannot be opened", errno);
    return false;
  }
  const bool ok = WriteAll(fd, bytes) && fdatasync(fd) == 0;
  const int error = errno;
  close(fd);
  if (!ok) DiskFailed("cannot be written", error);
  return ok;
}

bool DiskQueue::RewriteLog() {
  mkdir(folder_.c_str(), 0755);  // gone since the start, or never made: tried again
  std::string bytes;
  for (const QueuedResult& result : pending_) bytes += RecordLine(result);
  if (!ReplaceWhole(folder_, LogPath(), bytes)) {
    DiskFailed("cannot be written", errno);
    return false;
  }
  inLog_ = pending_.size();
  return true;
}

bool DiskQueue::WriteMark(std::uint64_t mark) {
  if (!ReplaceWhole(folder_, MarkPath(), std::to_string(mark) + "\n")) {
    DiskFailed("cannot be written", errno);
    return false;
  }
  return true;
}

void DiskQueue::DiskFailed(const std::string& what, int error) {
  if (!diskFailing_) {
    console_ << ("MQTT: the queue in " + folder_ + " " + what + " (" + std::strerror(error) +
                 "); results are kept in memory only until it can\n");
  }
  diskFailing_ = true;
}

}  // namespace fleet
