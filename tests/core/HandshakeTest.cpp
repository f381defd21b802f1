// The handshake between the command server and a module, and the cycle pause every loop takes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/Handshake.h"

namespace {

TEST(Handshake, IdleAskedAnswered) {
  std::atomic<bool> flag{true};
  core::Handshake server(flag);
  core::Handshake module(flag);
  EXPECT_TRUE(server.Answered());
  EXPECT_FALSE(module.Asked());
  server.Ask();
  EXPECT_TRUE(module.Asked());
  EXPECT_FALSE(server.Answered());
  module.Answer();
  EXPECT_TRUE(server.Answered());
  EXPECT_FALSE(module.Asked());
}

// What the module stores before it answers is what the server reads after it has seen the answer
// (run under ThreadSanitizer too: plain values, ordered by the handshake alone).
TEST(Handshake, ResultsStoredBeforeTheAnswerAreSeen) {
  std::atomic<bool> flag{true};
  int result = 0;  // deliberately not atomic
  std::thread module([&] {
    core::Handshake h(flag);
    for (int served = 0; served < 200;) {
      if (h.Asked()) {
        result = ++served;
        h.Answer();
      } else {
        std::this_thread::yield();  // the other side needs the core on a loaded machine
      }
    }
  });
  core::Handshake h(flag);
  for (int i = 1; i <= 200; ++i) {
    h.Ask();
    while (!h.Answered()) std::this_thread::yield();
    ASSERT_EQ(result, i);
  }
  module.join();
}

TEST(PauseCycle, LastsTheWholePauseUnlessStopping) {
  std::atomic<bool> stop{false};
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(core::PauseCycle(stop));
  EXPECT_GE(std::chrono::steady_clock::now() - before, core::kCyclePause);
}

TEST(PauseCycle, EndsOnceStopping) {
  std::atomic<bool> stop{true};
  EXPECT_FALSE(core::PauseCycle(stop));

  // Set from another thread while pausing: the pause gives way, whatever the order of events.
  stop = false;
  std::atomic<bool> pausing{false};
  std::thread stopper([&] {
    while (!pausing) std::this_thread::yield();
    stop = true;
  });
  bool kept = true;
  while (kept) {
    pausing = true;
    kept = core::PauseCycle(stop);
  }
  stopper.join();
  EXPECT_FALSE(kept);
}

}  // namespace
