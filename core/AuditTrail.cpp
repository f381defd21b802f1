// The event counter: every change that shapes a result, counted and handed to the durable trail.
#include "core/AuditTrail.h"

#include <utility>

namespace core {

void AuditTrail::Install(Sink sink, std::uint64_t counter) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
  if (counter > counter_) counter_ = counter;
}

std::uint64_t AuditTrail::Record(const AuditChange& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!sink_) return ++counter_;
  // The trail numbers the change itself (it knows what is on disk); the counter only goes up.
  const std::uint64_t after = sink_(change);
  counter_ = after > counter_ ? after : counter_ + 1;
  return counter_;
}

std::uint64_t AuditTrail::Counter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counter_;
}

}  // namespace core
