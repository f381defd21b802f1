/*
 * Gives tests tmpfs mounts that only their own process sees. The first MountTmpfs call moves the
 * process into a new mount namespace and makes every mount in it private; later calls reuse that
 * outcome. Each mount is recorded so the destructor can detach it, and a non-empty string from any
 * call is the reason it failed.
 */
#include "tests/support/PrivateMount.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

// Once per process: a namespace of our own whose mounts nobody else sees.
const std::string& PrivateNamespace() {
  // The lambda runs once per process. An empty string means the namespace is ready; any other
  // string is handed back by every later MountTmpfs call.
  static const std::string reason = [] {
    if (geteuid() != 0) return std::string("mounting a file system needs root");
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("making mounts private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return reason;
}

}  // namespace

PrivateMounts::~PrivateMounts() {
  // Reverse order takes a mount made inside an earlier one off first. MNT_DETACH lets the unmount
  // go ahead even while files on it are open.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

std::string PrivateMounts::MountTmpfs(const std::string& path, const std::string& size,
                                      bool readOnly) {
  if (!PrivateNamespace().empty()) return PrivateNamespace();
  mkdir(path.c_str(), 0755);
  const std::string options = "size=" + size;
  if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return "mount tmpfs: " + std::string(std::strerror(errno));
  }
  // The path is recorded before the read-only remount, so it is unmounted even when that remount
  // fails.
  mounts_.push_back(path);
  return readOnly ? RemountReadOnly(path) : "";
}

std::string PrivateMounts::RemountReadOnly(const std::string& path) {
  if (mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return "remount read-only: " + std::string(std::strerror(errno));
  }
  return "";
}

}  // namespace testsupport
