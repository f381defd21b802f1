#pragma once

#include <string>
#include <vector>

namespace testsupport {

// File systems of a test's own: tmpfs mounts in a mount namespace private to the test process, so
// that they vanish with the process whatever happens. Needs root; the calls return "" on success
// or the reason they cannot be had (tests skip with it). Unmounted on destruction.
class PrivateMounts {
 public:
  PrivateMounts() = default;
  ~PrivateMounts();
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  // A tmpfs of the given size ("1m") at path, created if missing.
  std::string MountTmpfs(const std::string& path, const std::string& size, bool readOnly = false);
  std::string RemountReadOnly(const std::string& path);

 private:
  std::vector<std::string> mounts_;
};

}  // namespace testsupport
