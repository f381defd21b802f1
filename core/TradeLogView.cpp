/*
 * Holds, under one mutex, the trade log's state and its newest kMaxRecords lines; Add records a
 * line and advances lastSequence, and Read returns one consistent copy of both.
 */
#include "core/TradeLogView.h"

namespace core {

void TradeLogView::SetState(const std::string& state, const std::string& summary,
                            std::uint64_t verifiedFrom, std::uint64_t lastSequence) {
  std::lock_guard<std::mutex> lock(mutex_);
  copy_.state = state;
  copy_.summary = summary;
  copy_.verifiedFrom = verifiedFrom;
  copy_.lastSequence = lastSequence;
}

void TradeLogView::Add(const std::string& line, std::uint64_t sequence) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(line);
  while (records_.size() > kMaxRecords) records_.pop_front();
  copy_.lastSequence = sequence;
}

TradeLogView::Copy TradeLogView::Read() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Copy copy = copy_;
  copy.records.assign(records_.begin(), records_.end());
  return copy;
}

}  // namespace core
