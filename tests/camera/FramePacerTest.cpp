/*
 * Tests dimcam::FramePacer, which hands out frame times at a fixed rate of slots per second. Wait
 * sleeps until the next slot and asks a callback whether the stream has gone silent, both before
 * and after the sleep, running an optional hook just before sleeping. A silent stream makes Wait
 * throw a dimcam::Error that names wait_for_frames and its timeout. Poll returns the due slot
 * without sleeping. Delivered counts a frame and moves the pacer to a later slot.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "camera/FramePacer.h"
#include "camera/Types.h"

namespace {

using dimcam::FramePacer;

// One slot a second: the first frame is due at once, the next not before a second has passed.
constexpr int kSlowRate = 1;
// Appears in the error as "within 100" and as the argument "timeout_ms:100".
constexpr unsigned int kTimeoutMs = 100;

struct WaitCase {
  const char* name;
  // Each element answers one question about whether the stream sends nothing. Once the list runs
  // out, the answer is false.
  std::vector<bool> sendsNothing;  // the stream's answers, in the order they are asked
  bool frameComes;
  int beforeSleepRuns;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class FramePacerWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(FramePacerWait, TimesOutWhileTheStreamSendsNothing) {
  const WaitCase& c = GetParam();
  FramePacer pacer(kSlowRate);
  std::size_t asked = 0;
  // asked counts the questions. This lets the test check that Wait asked exactly as many as the
  // case lists.
  auto sendsNothing = [&] { return asked < c.sendsNothing.size() && c.sendsNothing[asked++]; };
  int beforeSleepRuns = 0;
  auto beforeSleep = [&] { ++beforeSleepRuns; };
  if (c.frameComes) {
    const auto before = FramePacer::Clock::now();
    // The first slot is free, so the FrameComes case returns at once, yet the hook still runs
    // once.
    const FramePacer::Clock::time_point due = pacer.Wait(kTimeoutMs, sendsNothing, beforeSleep);
    EXPECT_LE(due, before) << "the first frame is due at once";
  } else {
    try {
      pacer.Wait(kTimeoutMs, sendsNothing, beforeSleep);
      ADD_FAILURE() << "a stream that sends nothing gave a frame";
    } catch (const dimcam::Error& e) {
      EXPECT_EQ(std::string(e.what()), "Frame didn't arrive within 100");
      EXPECT_EQ(e.get_failed_function(), "wait_for_frames");
      EXPECT_EQ(e.get_failed_args(), "timeout_ms:100");
    }
  }
  // Stalled throws on its first answer before sleeping, StalledWhileAsleep after one sleep, and
  // FrameComes asks twice and returns.
  EXPECT_EQ(asked, c.sendsNothing.size()) << "asked before and after the sleep";
  EXPECT_EQ(beforeSleepRuns, c.beforeSleepRuns);
  EXPECT_EQ(pacer.delivered(), 0u) << "only Delivered counts a frame";
}

INSTANTIATE_TEST_SUITE_P(Cases, FramePacerWait,
                         ::testing::Values(WaitCase{"Stalled", {true}, false, 0},
                                           WaitCase{"StalledWhileAsleep", {false, true}, false, 1},
                                           WaitCase{"FrameComes", {false, false}, true, 1}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FramePacer, PollGivesTheDueSlotUnlessTheStreamSendsNothing) {
  FramePacer pacer(kSlowRate);
  // A silent stream yields no slot, and Poll does not throw.
  EXPECT_FALSE(pacer.Poll([] { return true; }));
  const auto before = FramePacer::Clock::now();
  const auto due = pacer.Poll([] { return false; });
  ASSERT_TRUE(due);
  EXPECT_LE(*due, before);
  pacer.Delivered(*due);
  EXPECT_EQ(pacer.delivered(), 1u);
}

TEST(FramePacer, EachFrameTakesALaterSlotOfTheRate) {
  // At 1000 slots a second, slots are 1 ms apart, so two delivered frames lie a whole number of
  // milliseconds apart.
  constexpr int kFastRate = 1000;  // slots of a millisecond
  FramePacer pacer(kFastRate);
  auto never = [] { return false; };
  const auto first = pacer.Wait(1000, never);
  pacer.Delivered(first);
  const auto second = pacer.Wait(1000, never);
  pacer.Delivered(second);
  EXPECT_GT(second, first);
  EXPECT_EQ((second - first) % std::chrono::milliseconds(1), std::chrono::nanoseconds(0));
  // Wait returns only once the clock has reached the slot, not merely having computed it.
  EXPECT_GE(FramePacer::Clock::now(), second) << "the wait lasts until the slot";
  EXPECT_EQ(pacer.delivered(), 2u);
}

}  // namespace
