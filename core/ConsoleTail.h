#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace core {

// The station's last console lines, for its page. Bounded: the oldest line goes when a new one
// comes; a line longer than kMaxLineBytes is cut there.
class ConsoleTail {
 public:
  static constexpr std::size_t kMaxLines = 200;
  static constexpr std::size_t kMaxLineBytes = 1000;

  // Takes console text as it is written, in pieces of any size; a line counts once it ends.
  void Write(const char* text, std::size_t size);
  std::vector<std::string> Lines() const;
  // Lines ever completed (the page asks only for what is new).
  std::uint64_t total() const;

 private:
  void EndLine();

  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  std::string partial_;
  std::uint64_t total_ = 0;
};

}  // namespace core
