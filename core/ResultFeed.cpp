/*
 * Numbers, stamps and keeps each published result under one mutex, then calls a copy of the
 * listener list outside it, so a listener may read Last() or subscribe without deadlocking.
 */
#include "core/ResultFeed.h"

#include <utility>

namespace core {

void ResultFeed::Subscribe(Listener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void ResultFeed::Publish(PublishedResult result) {
  std::vector<Listener> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result.number = ++count_;
    // A result given with the default time point gets the current time; a stamp the caller set is
    // kept.
    if (result.when == std::chrono::system_clock::time_point{}) {
      result.when = std::chrono::system_clock::now();
    }
    last_ = result;
    listeners = listeners_;
  }
  // Outside the lock: a listener may read Last() itself.
  for (const Listener& listener : listeners) listener(result);
}

std::optional<PublishedResult> ResultFeed::Last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

}  // namespace core
