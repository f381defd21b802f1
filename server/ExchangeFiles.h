#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace servermod {

// Requests larger than this are refused unread: a stray or hostile file must not exhaust the
// board's memory. Real requests are a few hundred bytes.
inline constexpr std::size_t kMaxRequestBytes = 1024 * 1024;

// One exchange document as written to a file: the compact serialisation (members in ascending byte
// order, floats widened to double and written in their shortest exact form, non-finite as null)
// followed by a line feed.
std::string DocumentLine(const nlohmann::json& doc);

// Parses request bytes: exactly one JSON value, whitespace around it allowed, no comments. Throws
// the library's parse_error (or its out_of_range for a number beyond a double), or
// std::length_error when the bytes exceed kMaxRequestBytes.
nlohmann::json ParseRequest(std::string_view bytes);

// Which file stands at a path, as far as the request's life cycle needs it: a request that could
// not be deleted is recognised by this and not executed again until it changes.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// An exchange file opened for reading, closed when the object goes. Only regular files count:
// a folder, a FIFO or a device at the path is treated as absent (opening a FIFO would block). A
// symbolic link as the last part of the path is never followed: the exchange folder is writable
// by the station's whole group, and a link would let any member make the station read (and quote
// on its console) whatever file the station itself may read.
class OpenedFile {
 public:
  explicit OpenedFile(const std::string& path);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // A symbolic link stands at the path (it was not opened).
  bool isLink() const { return isLink_; }
  // The open file, or the link itself.
  const FileIdentity& identity() const { return identity_; }
  // Reads the whole file, at most kMaxRequestBytes. Throws std::length_error when it is larger and
  // std::system_error when reading fails.
  std::string ReadRequestBytes();

 private:
  int fd_ = -1;
  bool isLink_ = false;
  FileIdentity identity_;
};

// True when a regular file at path can be opened for reading now (a link is not followed).
bool CanOpenForReading(const std::string& path);

// How a publication through a temporary file and a rename went. Nothing is renamed unless the
// temporary was created by this call and written whole.
struct Publication {
  // The temporary could not be created (a folder or device standing at its path, a missing or
  // read-only folder, no free descriptor or inode) or its content could not be written whole (a
  // full disk): errno. Nothing was renamed, and nothing of ours is left behind.
  int writeError = 0;
  // The rename failed (another file system, the target's folder missing): errno of the rename.
  int renameError = 0;
  // A symbolic link stood at the temporary path; it was removed, not followed.
  bool removedLink = false;
};

// Writes the document line to a new file at temp and renames it onto path. A stale regular file
// or link at temp is removed first (a link is never followed); anything else there is left alone
// and refused. The file is created exclusively and without following links, so a link planted
// between the removal and the creation makes the creation fail instead of writing through it.
// beforeRename, when given, runs once the temporary is written whole and before the rename: what
// must be kept before the client can see the file (the result announced) happens there.
Publication PublishThroughRename(const std::string& temp, const std::string& path,
                                 const std::string& line,
                                 const std::function<void()>& beforeRename = nullptr);

}  // namespace servermod
