#pragma once

#include <atomic>
#include <chrono>

namespace core {

// The pause of every module loop's cycle and of every step of the command server's waits.
inline constexpr std::chrono::milliseconds kCyclePause{100};

// The request/answer contract between the command server and a device module, over one flag of
// the shared Measurement record. The flag is idle while true. The server clears it to ask; the
// module stores its results and then sets the flag as its very last write (release); the server
// reads the results only once it has seen the flag set (acquire). A module that answers after the
// server gave up sets the flag all the same: the next Ask clears it before anyone waits on it.
//
// This is the one place the memory order of the handshake is written down; every module and test
// goes through it.
class Handshake {
 public:
  explicit Handshake(std::atomic<bool>& flag) : flag_(flag) {}

  // Server: asks for work.
  void Ask() { flag_.store(false, std::memory_order_release); }
  // Module: work has been asked for and not yet answered.
  bool Asked() const { return !flag_.load(std::memory_order_acquire); }
  // Module: the results are stored.
  void Answer() { flag_.store(true, std::memory_order_release); }
  // Server: the module has answered; what it stored before is visible now.
  bool Answered() const { return flag_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool>& flag_;
};

// Sleeps one cycle pause, or less once stop is set: a stopping station does not wait out its
// loops' pauses. Returns false when stop is set.
bool PauseCycle(const std::atomic<bool>& stop);

}  // namespace core
