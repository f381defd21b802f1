/*
 * Requests are read and results published through files in a folder others can write to. A request
 * is parsed only within a byte limit, and regular files are opened without following a link at the
 * last part of the path. File identities let a caller recognise a request it has already handled.
 * A result is written whole to a temporary that this call created, checked to still be that file,
 * passed to an optional hook, and only then renamed onto the target.
 */
#include "server/ExchangeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace servermod {
namespace {

// For a size known before any parsing or reading: the given bytes, or the size fstat reports.
std::length_error TooLarge(unsigned long long size) {
  return std::length_error("request file of " + std::to_string(size) +
                           " bytes exceeds the limit of " + std::to_string(kMaxRequestBytes) +
                           " bytes; it was not read");
}

// For a file that passed the size check but kept growing during the read, whose final size is
// unknown.
std::length_error GrewTooLarge() {
  return std::length_error("request file grew beyond the limit of " +
                           std::to_string(kMaxRequestBytes) + " bytes; it was not read");
}

}  // namespace

std::string DocumentLine(const nlohmann::json& doc) { return doc.dump() + "\n"; }

nlohmann::json ParseRequest(std::string_view bytes) {
  // Oversized bytes are refused before the parser sees any of them.
  if (bytes.size() > kMaxRequestBytes) throw TooLarge(bytes.size());
  return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/true,
                               /*ignore_comments=*/false);
}

namespace {

// Modification time is kept to the nanosecond, so a rewrite that keeps inode and size still
// changes the identity.
FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity id;
  id.device = info.st_dev;
  id.inode = info.st_ino;
  id.size = info.st_size;
  id.modifiedSeconds = info.st_mtim.tv_sec;
  id.modifiedNanoseconds = info.st_mtim.tv_nsec;
  return id;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modifiedSeconds == other.modifiedSeconds &&
         modifiedNanoseconds == other.modifiedNanoseconds;
}

OpenedFile::OpenedFile(const std::string& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open, and O_NOFOLLOW makes a link at the last part
  // fail with ELOOP.
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    struct stat info {};
    // ELOOP alone could come from a loop earlier in the path; lstat confirms that the last part
    // itself is a link, and the link's identity is recorded.
    if (errno == ELOOP && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      isLink_ = true;
      identity_ = IdentityOf(info);
    }
    return;
  }
  struct stat info {};
  // Anything but a regular file is closed and treated as absent, and its identity stays all zero.
  if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd_);
    fd_ = -1;
    return;
  }
  identity_ = IdentityOf(info);
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) close(fd_);
}

std::string OpenedFile::ReadRequestBytes() {
  struct stat info {};
  // A failed fstat is not fatal, because the read loop below still enforces the limit.
  if (fstat(fd_, &info) == 0 && static_cast<unsigned long long>(info.st_size) > kMaxRequestBytes) {
    throw TooLarge(static_cast<unsigned long long>(info.st_size));
  }
  // Rewinding first means a second call on the same object reads from the start again.
  if (lseek(fd_, 0, SEEK_SET) < 0) throw std::system_error(errno, std::generic_category(), "seek");
  // The file may still grow while it is read: never take more than the limit plus one byte.
  std::string bytes;
  char buffer[16384];
  while (true) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "reading the request file");
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // Checked after each chunk, so the throw comes with the first chunk that takes the total past
    // 1048576 bytes.
    if (bytes.size() > kMaxRequestBytes) throw GrewTooLarge();
  }
  return bytes;
}

bool CanOpenForReading(const std::string& path) {
  const OpenedFile file(path);
  return file.isOpen();
}

namespace {

// Clears the way for a new temporary: a regular file or a link is removed (unlink never follows a
// link), anything else is refused with the errno the creation would meet.
int ClearStaleTemporary(const std::string& temp, bool* removedLink) {
  struct stat info {};
  // A missing temporary needs no clearing; any other lstat failure becomes the write error.
  if (lstat(temp.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return EEXIST;
  // ENOENT is tolerated in case someone else removed the file in the meantime.
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) return errno;
  *removedLink = S_ISLNK(info.st_mode);
  return 0;
}

int WriteWhole(int fd, const std::string& line) {
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns zero is reported as EIO, so the loop cannot spin forever.
    if (n <= 0) return n < 0 ? errno : EIO;
    written += static_cast<size_t>(n);
  }
  return 0;
}

// Removes the temporary only while it is still the file this call created.
void RemoveOwnTemporary(const std::string& temp, int fd) {
  struct stat mine {};
  struct stat there {};
  if (fstat(fd, &mine) == 0 && lstat(temp.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
      mine.st_ino == there.st_ino) {
    unlink(temp.c_str());
  }
}

}  // namespace

Publication PublishThroughRename(const std::string& temp, const std::string& path,
                                 const std::string& line,
                                 const std::function<void()>& beforeRename) {
  Publication result;
  result.writeError = ClearStaleTemporary(temp, &result.removedLink);
  if (result.writeError != 0) return result;
  // Exclusive creation without following links makes anything that reappears at temp fail the
  // open.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    result.writeError = errno;
    return result;
  }
  result.writeError = WriteWhole(fd, line);
  if (result.writeError == 0) {
    // The file at temp must still be ours: a group member could have swapped in a link of theirs
    // since the creation, and that is never published.
    struct stat mine {};
    struct stat there {};
    if (fstat(fd, &mine) != 0 || lstat(temp.c_str(), &there) != 0 || mine.st_dev != there.st_dev ||
        mine.st_ino != there.st_ino) {
      result.writeError = EEXIST;
    }
  }
  // fd is closed only after RemoveOwnTemporary, which needs it to compare device and inode.
  if (result.writeError != 0) {
    RemoveOwnTemporary(temp, fd);
    close(fd);
    return result;
  }
  // The hook runs before the rename, so whatever it keeps, such as the announcement, exists before
  // a reader can see the file.
  if (beforeRename) beforeRename();
  // rename replaces the target in one step, so a reader finds either the old file or the whole new
  // one.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    result.renameError = errno;
    RemoveOwnTemporary(temp, fd);
  }
  close(fd);
  return result;
}

}  // namespace servermod
