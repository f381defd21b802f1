#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace core {

// What the page shows of trade mode's result log: its last records (their lines as kept) and
// the state of its chain. The station fills it at start and after each append; the page reads
// copies.
class TradeLogView {
 public:
  static constexpr std::size_t kMaxRecords = 10;

  struct Copy {
    // "intact", "mismatch" (a record does not match) or "torn" (intact, with a torn tail).
    std::string state;
    std::string summary;  // one line, as `dimctl alibi verify` prints it
    std::uint64_t verifiedFrom = 0;
    std::uint64_t lastSequence = 0;
    std::vector<std::string> records;  // oldest first
  };

  void SetState(const std::string& state, const std::string& summary, std::uint64_t verifiedFrom,
                std::uint64_t lastSequence);
  // One record appended; the oldest shown goes once there are kMaxRecords.
  void Add(const std::string& line, std::uint64_t sequence);
  Copy Read() const;

 private:
  mutable std::mutex mutex_;
  Copy copy_;
  std::deque<std::string> records_;
};

}  // namespace core
