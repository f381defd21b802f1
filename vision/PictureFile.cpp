#include "vision/PictureFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace visionmod {
namespace {

// Names taken by someone else are skipped; this many in a row means the folder is being flooded.
constexpr int kNameAttempts = 100;

bool WriteAll(int fd, const std::vector<uchar>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Twelve characters nobody can guess beforehand. Without the kernel's random source a mix of
// time, process and counter still keeps our own names apart; the exclusive create is what keeps
// a planted file or link from being used either way.
std::string RandomSuffix() {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::atomic<std::uint64_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    bits = static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(getpid()) << 40) ^
           (++counter * 0x9E3779B97F4A7C15ULL);
  }
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 12; ++i) {
    suffix += kDigits[bits % 36];
    bits /= 36;
  }
  return suffix;
}

// Creates a new file of our own beside the target: a name that did not exist, never a link
// followed. Returns its descriptor and name, or -1 with errno set.
int CreateTemporary(const std::string& folder, const std::string& name, std::string* temporary) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *temporary = folder + "." + name + "." + RandomSuffix();
    const int fd =
        open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno is EEXIST
}

}  // namespace

bool WritePicture(const std::string& path, const cv::Mat& picture) {
  const size_t slash = path.rfind('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  const std::string extension =
      dot == std::string::npos || dot < nameAt ? std::string() : path.substr(dot);
  std::vector<uchar> bytes;
  if (!cv::imencode(extension, picture, bytes)) return false;

  std::string temporary;
  const int fd = CreateTemporary(path.substr(0, nameAt), path.substr(nameAt), &temporary);
  if (fd < 0) {
    const int error = errno;
    std::cerr << "Vision: Picture \"" + path +
                     "\" not written: cannot create a temporary file in its folder: " +
                     std::strerror(error) + "\n";
    return false;
  }
  const bool written = WriteAll(fd, bytes);
  const bool closed = close(fd) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());  // the file we made, under the name only we knew
    return false;
  }
  return true;
}

}  // namespace visionmod
