#include "trade/AlibiLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace trade {
namespace {

namespace fs = std::filesystem;

std::string Reason(int error) { return std::strerror(error); }

std::vector<int> Indices(const std::string& folder, std::error_code* error) {
  std::vector<int> indices;
  for (fs::directory_iterator entry(folder, *error), end; !*error && entry != end;
       entry.increment(*error)) {
    const int index = AlibiFileIndex(entry->path().filename().string());
    if (index > 0) indices.push_back(index);
  }
  std::sort(indices.begin(), indices.end());
  return indices;
}

bool ReadWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::ostringstream content;
  content << in.rdbuf();
  *bytes = content.str();
  return !in.bad();
}

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Lines that are records, counted cheaply: every whole line but a last one that is not a record
// (a torn end; whatever else is wrong is for verification to name).
std::uint64_t WholeRecords(const std::string& bytes) {
  std::uint64_t lines = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  const std::size_t end = bytes.rfind('\n');
  if (end == std::string::npos) return 0;
  const std::size_t start = end == 0 ? 0 : bytes.rfind('\n', end - 1) + 1;
  if (!ParseRecord(std::string_view(bytes).substr(start, end - start))) --lines;
  return lines;
}

}  // namespace

std::string AlibiFileName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "results-%06d.log", index);
  return name;
}

int AlibiFileIndex(const std::string& name) {
  const std::string prefix = "results-";
  const std::string suffix = ".log";
  if (name.size() < prefix.size() + 6 + suffix.size() || name.compare(0, prefix.size(), prefix) ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix)) {
    return 0;
  }
  const std::string digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const int index = std::stoi(digits);
  return name == AlibiFileName(index) ? index : 0;
}

std::vector<AlibiFile> ReadAlibiFolder(const std::string& folder) {
  std::vector<AlibiFile> files;
  std::error_code error;
  if (!fs::exists(folder, error)) return files;
  const std::vector<int> indices = Indices(folder, &error);
  if (error) throw std::runtime_error("cannot read " + folder + ": " + error.message());
  for (int index : indices) {
    AlibiFile file{AlibiFileName(index), {}};
    if (!ReadWhole(folder + "/" + file.name, &file.bytes)) {
      throw std::runtime_error("cannot read " + folder + "/" + file.name);
    }
    files.push_back(std::move(file));
  }
  return files;
}

AlibiLog::AlibiLog(std::string folder, std::uint64_t fileRecords)
    : folder_(std::move(folder)), fileRecords_(std::max<std::uint64_t>(fileRecords, 1)) {}

AlibiLog::~AlibiLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::string AlibiLog::Shown(int index) const { return folder_ + "/" + AlibiFileName(index); }

bool AlibiLog::Open(std::ostream& out) {
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) {
    out << "ALIBI: Cannot make the result log's folder " + folder_ + ": " + error.message() + "\n";
    return false;
  }
  // The station's umask lets its exchange group write what it makes; the log's folder is the
  // station's own (a group member could otherwise remove or replace its newest file). Best
  // effort: a folder made by someone else keeps its mode.
  fs::permissions(folder_,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace, error);
  return FindEnd(out);
}

// The last whole record: in the newest file that holds one. A torn end of the newest file is
// reported and left; the next record then starts a new file.
bool AlibiLog::FindEnd(std::ostream& out) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::error_code error;
  const std::vector<int> indices = Indices(folder_, &error);
  if (error) {
    out << "ALIBI: Cannot read the result log's folder " + folder_ + ": " + error.message() + "\n";
    return false;
  }
  fileIndex_ = indices.empty() ? 0 : indices.back();
  fileCount_ = 0;
  fileClosed_ = false;
  lastSequence_ = 0;
  lastHash_ = kFirstPreviousHash;
  lastLine_.clear();
  bool torn = false;
  for (auto index = indices.rbegin(); index != indices.rend(); ++index) {
    std::string bytes;
    if (!ReadWhole(folder_ + "/" + AlibiFileName(*index), &bytes)) {
      out << "ALIBI: Cannot read " + Shown(*index) + "\n";
      return false;
    }
    // Whole lines from the end: the last one that is a record.
    std::size_t end = bytes.size();
    if (index == indices.rbegin() && !bytes.empty() && bytes.back() != '\n') torn = true;
    if (!bytes.empty() && bytes.back() != '\n') end = bytes.rfind('\n') + 1;  // npos + 1 == 0
    std::uint64_t lines = 0;
    for (std::size_t i = 0; i < end; ++i) lines += bytes[i] == '\n';
    bool found = false;
    while (end > 0) {
      const std::size_t start = end >= 2 ? bytes.rfind('\n', end - 2) + 1 : 0;
      const std::string line = bytes.substr(start, end - 1 - start);
      if (const std::optional<AlibiRecord> record = ParseRecord(line)) {
        lastSequence_ = record->sequence;
        lastHash_ = record->hash;
        lastLine_ = line;
        found = true;
        break;
      }
      // Only the newest file's end can be torn; anything else is for verification to name.
      if (index == indices.rbegin()) torn = true;
      end = start;
      --lines;
    }
    if (index == indices.rbegin()) fileCount_ = lines;
    if (found) break;
  }
  if (torn) {
    out << "ALIBI: Torn record at the end of " + Shown(fileIndex_) + " after record " +
               std::to_string(lastSequence_) + "; it is kept as it is and the log goes on in " +
               Shown(fileIndex_ + 1) + "\n";
    fileClosed_ = true;  // nothing more goes into that file
  }
  return true;
}

bool AlibiLog::StartFile(std::ostream& out) {
  const int index = fileIndex_ + 1;
  const std::string path = folder_ + "/" + AlibiFileName(index);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    out << "ALIBI: Cannot create " + Shown(index) + ": " + Reason(errno) + "\n";
    return false;
  }
  if (!SyncFolder(folder_)) {
    out << "ALIBI: Cannot sync the folder " + folder_ + ": " + Reason(errno) + "\n";
    ::close(fd);
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  const int previous = fileIndex_;
  const std::uint64_t previousCount = fileCount_;
  fileIndex_ = index;
  fileCount_ = 0;
  fileClosed_ = false;
  if (previous > 0) DeleteOlderThan(previous, previousCount);
  return true;
}

// Deletes the files before index while the ones kept besides the current file still hold the
// bound of records: a full file holds it on its own, one closed early (a torn end) may not.
void AlibiLog::DeleteOlderThan(int index, std::uint64_t records) {
  std::error_code error;
  const std::vector<int> indices = Indices(folder_, &error);
  if (error) return;
  std::uint64_t kept = records;
  auto older = std::find_if(indices.rbegin(), indices.rend(), [&](int i) { return i < index; });
  for (; older != indices.rend() && kept < fileRecords_; ++older) {
    std::string olderBytes;
    if (!ReadWhole(folder_ + "/" + AlibiFileName(*older), &olderBytes)) return;
    kept += WholeRecords(olderBytes);
  }
  // Oldest first: a crash in between leaves the kept files without a gap.
  std::vector<int> doomed(older, indices.rend());
  std::sort(doomed.begin(), doomed.end());
  for (int i : doomed) fs::remove(folder_ + "/" + AlibiFileName(i), error);
  if (!doomed.empty()) SyncFolder(folder_);
}

std::optional<std::uint64_t> AlibiLog::Append(const core::TradeResult& result,
                                              const std::string& software, std::uint64_t events,
                                              std::ostream& out) {
  AlibiRecord record = RecordOf(result, software, events);
  if (!Writable(record)) {
    out << "ALIBI: A result with a value that is not a number cannot be kept; it is not reported\n";
    return std::nullopt;
  }
  if (lookAgain_) {
    if (!FindEnd(out)) return std::nullopt;
    lookAgain_ = false;
  }
  if (fd_ < 0 && fileIndex_ > 0 && !fileClosed_ && fileCount_ < fileRecords_) {
    fd_ = ::open((folder_ + "/" + AlibiFileName(fileIndex_)).c_str(),
                 O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
      out << "ALIBI: Cannot open " + Shown(fileIndex_) + ": " + Reason(errno) +
                 "; the result is not reported\n";
      return std::nullopt;
    }
  }
  if (fd_ < 0 || fileClosed_ || fileCount_ >= fileRecords_) {
    if (!StartFile(out)) {
      out << "ALIBI: The result is not reported\n";
      return std::nullopt;
    }
  }
  const std::string line = ChainRecord(&record, lastSequence_, lastHash_);
  const off_t before = ::lseek(fd_, 0, SEEK_END);
  std::size_t written = 0;
  int error = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fdatasync(fd_) != 0) error = errno;
  if (error != 0) {
    out << "ALIBI: Cannot keep record " + std::to_string(record.sequence) + " in " +
               Shown(fileIndex_) + ": " + Reason(error) + "; the result is not reported\n";
    // Our own unsynced, unreported line goes again if it can; whatever stays on disk is what the
    // next append finds there.
    if (before >= 0 && ::ftruncate(fd_, before) == 0) ::fdatasync(fd_);
    ::close(fd_);
    fd_ = -1;
    lookAgain_ = true;
    return std::nullopt;
  }
  ++fileCount_;
  lastSequence_ = record.sequence;
  lastHash_ = record.hash;
  lastLine_ = line.substr(0, line.size() - 1);
  return record.sequence;
}

}  // namespace trade
