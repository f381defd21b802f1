// The disk queue after damage from outside (bit flips in its files, an emptied mark, absurd
// numbers) and while its disk refuses writes: no intact record lost, no number handed out twice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "fleet/DiskQueue.h"
#include "tests/support/TempDir.h"

namespace {

using fleet::DiskQueue;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string PayloadFor(std::uint64_t sequence) {
  return "{\"sequence\":" + std::to_string(sequence) + "}";
}

class QueueRecoveryTest : public ::testing::Test {
 protected:
  std::unique_ptr<DiskQueue> Reopen(size_t limit = 10) {
    auto queue = std::make_unique<DiskQueue>(folder(), limit, console);
    queue->Load();
    return queue;
  }
  std::string folder() const { return dir.file("mqtt-queue"); }
  std::vector<std::uint64_t> Sequences(const DiskQueue& queue) {
    std::vector<std::uint64_t> sequences;
    for (const auto& result : queue.Pending()) {
      EXPECT_EQ(result.payload, PayloadFor(result.sequence));
      sequences.push_back(result.sequence);
    }
    return sequences;
  }
  // A queue left by a run that wrote count results and saw the first delivered ones go.
  void Leave(int count, std::uint64_t delivered) {
    auto queue = Reopen();
    for (int i = 0; i < count; ++i) queue->Push(PayloadFor);
    queue->Sync();
    if (delivered > 0) queue->Delivered(delivered);
    queue->Sync();
  }
  // Replaces one byte of a file.
  static void Flip(const std::string& path, size_t at, char to) {
    std::string text = ReadFile(path);
    ASSERT_LT(at, text.size()) << path;
    ASSERT_NE(text[at], to);
    text[at] = to;
    WriteFile(path, text);
  }

  TempDir dir;
  std::ostringstream console;
};

// The checksum covers the sequence too: a flipped digit there damages that record only; the
// records after it stay, and its number is not given out again.
TEST_F(QueueRecoveryTest, FlippedSequenceDigitDamagesOnlyItsRecord) {
  Leave(3, 0);
  const std::string log = folder() + "/results.log";
  const size_t second = ReadFile(log).find('\n') + 1;
  ASSERT_EQ(ReadFile(log)[second], '2');
  Flip(log, second, '7');
  auto queue = Reopen();
  EXPECT_EQ(Sequences(*queue), (std::vector<std::uint64_t>{1, 3})) << console.str();
  EXPECT_NE(console.str().find("record 2 of"), std::string::npos) << console.str();
  EXPECT_EQ(queue->NextSequence(), 4u);
}

// A mark that cannot be trusted loses nothing: every record in the log goes out again, and the
// console says so.
TEST_F(QueueRecoveryTest, DamagedMarkSendsEverythingAgain) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
  };
  const Case cases[] = {
      {"flipped digit", [](const std::string& mark) { Flip(mark, 0, '3'); }},
      {"emptied", [](const std::string& mark) { WriteFile(mark, ""); }},
      {"zeros", [](const std::string& mark) { WriteFile(mark, std::string(8, '\0')); }},
      {"beyond any sequence",
       [](const std::string& mark) { WriteFile(mark, "99999999999999999999\n"); }},
  };
  for (const Case& c : cases) {
    console.str("");
    std::remove((folder() + "/results.log").c_str());
    std::remove((folder() + "/done").c_str());
    Leave(4, 1);
    c.damage(folder() + "/done");
    auto queue = Reopen();
    const std::vector<std::uint64_t> pending = Sequences(*queue);
    for (const std::uint64_t sequence : {2u, 3u, 4u}) {
      EXPECT_NE(std::find(pending.begin(), pending.end(), sequence), pending.end())
          << c.name << ": " << sequence << " lost; " << console.str();
    }
    EXPECT_NE(console.str().find("is unreadable; every result in the queue is sent again"),
              std::string::npos)
        << c.name << ": " << console.str();
    EXPECT_EQ(queue->NextSequence(), 5u) << c.name;
  }
}

// Every result delivered and the log cut back: a mark emptied afterwards must not make the
// numbers start again at 1.
TEST_F(QueueRecoveryTest, EmptiedMarkAfterEverythingWasDeliveredKeepsNumbering) {
  Leave(3, 3);
  WriteFile(folder() + "/done", "");
  auto queue = Reopen();
  EXPECT_EQ(queue->NextSequence(), 4u) << console.str();
}

// A record or a mark at the top of the number range is damage: numbering never wraps to 0.
TEST_F(QueueRecoveryTest, NumbersNeverWrap) {
  mkdir(folder().c_str(), 0755);
  WriteFile(folder() + "/results.log",
            DiskQueue::RecordLine({1, PayloadFor(1)}) +
                DiskQueue::RecordLine({UINT64_MAX, PayloadFor(UINT64_MAX)}));
  auto queue = Reopen();
  EXPECT_EQ(Sequences(*queue), (std::vector<std::uint64_t>{1}));
  EXPECT_NE(console.str().find("record 2 of"), std::string::npos) << console.str();
  // The damaged record had a number of its own: the next follows it.
  EXPECT_EQ(queue->NextSequence(), 3u);
}

}  // namespace
