#include "core/Handshake.h"

#include <algorithm>
#include <thread>

namespace core {

bool PauseCycle(const std::atomic<bool>& stop) {
  // Slices rather than one sleep, so that a stop is noticed within a slice; few enough that an
  // idle station stays idle.
  constexpr std::chrono::steady_clock::duration kSlice = kCyclePause / 4;
  const auto end = std::chrono::steady_clock::now() + kCyclePause;
  while (true) {
    if (stop.load(std::memory_order_acquire)) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min(kSlice, end - now));
  }
}

}  // namespace core
