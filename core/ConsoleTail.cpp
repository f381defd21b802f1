/*
 * Collects written console text into complete lines under one lock. Write adds bytes to the
 * unfinished line and drops those past kMaxLineBytes, and each newline moves that line into the
 * bounded deque and counts it.
 */
#include "core/ConsoleTail.h"

namespace core {

void ConsoleTail::Write(const char* text, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\n') {
      EndLine();
    } else if (partial_.size() < kMaxLineBytes) {
      partial_ += text[i];
    }
  }
}

void ConsoleTail::EndLine() {
  lines_.push_back(std::move(partial_));
  partial_.clear();
  ++total_;
  while (lines_.size() > kMaxLines) lines_.pop_front();
}

std::vector<std::string> ConsoleTail::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::string>(lines_.begin(), lines_.end());
}

std::uint64_t ConsoleTail::total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

}  // namespace core
