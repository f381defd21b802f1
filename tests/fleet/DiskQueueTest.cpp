// The disk queue: order, bound, damaged and torn records, and what a restart finds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

void PushMany(DiskQueue& queue, int count) {
  for (int i = 0; i < count; ++i) queue.Push(PayloadFor);
}

std::vector<std::uint64_t> Sequences(const DiskQueue& queue) {
  std::vector<std::uint64_t> sequences;
  for (const auto& result : queue.Pending()) {
    EXPECT_EQ(result.payload, PayloadFor(result.sequence));
    sequences.push_back(result.sequence);
  }
  return sequences;
}

class DiskQueueTest : public ::testing::Test {
 protected:
  // A queue as the station would open it after a restart.
  std::unique_ptr<DiskQueue> Reopen(size_t limit = 10) {
    auto queue = std::make_unique<DiskQueue>(folder(), limit, console);
    queue->Load();
    return queue;
  }
  std::string folder() const { return dir.file("mqtt-queue"); }

  TempDir dir;
  std::ostringstream console;
};

TEST_F(DiskQueueTest, KeepsOrderAndNumbersFromOne) {
  auto queue = Reopen();
  PushMany(*queue, 4);
  queue->Sync();
  EXPECT_EQ(Sequences(*queue), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  queue->Delivered(2);
  EXPECT_EQ(Sequences(*queue), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(console.str(), "");
}

TEST_F(DiskQueueTest, RestartFindsWhatWasNotDelivered) {
  {
    auto queue = Reopen();
    PushMany(*queue, 5);
    queue->Sync();
    queue->Delivered(2);
    queue->Sync();
  }
  auto queue = Reopen();
  EXPECT_EQ(Sequences(*queue), (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(queue->NextSequence(), 6u);
  EXPECT_EQ(console.str(), "");
}

TEST_F(DiskQueueTest, UnsyncedPushesAreNotOnDisk) {
  {
    auto queue = Reopen();
    PushMany(*queue, 2);
    queue->Sync();
    PushMany(*queue, 1);  // the station died before the sync
  }
  EXPECT_EQ(Sequences(*Reopen()), (std::vector<std::uint64_t>{1, 2}));
}

// Every result delivered: nothing is pending, yet the numbers go on after a restart.
TEST_F(DiskQueueTest, SequenceNeverRepeatsAcrossRestarts) {
  {
    auto queue = Reopen();
    PushMany(*queue, 3);
    queue->Sync();
    queue->Delivered(3);
    queue->Sync();
    EXPECT_EQ(ReadFile(queue->MarkPath()), DiskQueue::MarkLine(3, 3));
  }
  auto queue = Reopen();
  EXPECT_TRUE(queue->Empty());
  queue->Push(PayloadFor);
  queue->Sync();
  EXPECT_EQ(Sequences(*queue), (std::vector<std::uint64_t>{4}));
}

TEST_F(DiskQueueTest, BoundDropsTheOldestAndCountsThem) {
  auto queue = Reopen(3);
  PushMany(*queue, 3);
  EXPECT_EQ(console.str(), "");
  EXPECT_FALSE(queue->Overflowing());
  PushMany(*queue, 2);
  queue->Sync();
  EXPECT_EQ(Sequences(*queue), (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(queue->Dropped(), 2u);
  EXPECT_TRUE(queue->Overflowing());
  // One line for the state, not one per drop.
  EXPECT_EQ(console.str(),
            "MQTT: the queue is full (3 results); the oldest are dropped until the broker takes "
            "them (1 dropped so far)\n");
  // Dropped results stay dropped after a restart.
  EXPECT_EQ(Sequences(*Reopen(3)), (std::vector<std::uint64_t>{3, 4, 5}));
  queue->Delivered(3);
  EXPECT_FALSE(queue->Overflowing());
}

TEST_F(DiskQueueTest, SmallerBoundAtRestartDropsTheOldest) {
  {
    auto queue = Reopen(10);
    PushMany(*queue, 6);
    queue->Sync();
  }
  auto queue = Reopen(4);
  EXPECT_EQ(Sequences(*queue), (std::vector<std::uint64_t>{3, 4, 5, 6}));
  EXPECT_EQ(queue->Dropped(), 2u);
  EXPECT_NE(console.str().find("the 2 oldest were dropped"), std::string::npos) << console.str();
}

// The log as a crash or a bad sector may leave it, and what the next start makes of it.
struct DamageCase {
  const char* name;
  std::string log;
  std::vector<std::uint64_t> pending;
  std::string line;    // "" when the load is silent
  std::uint64_t next;  // a damaged record's number is not given out again
};

TEST_F(DiskQueueTest, DamagedRecordsAreDroppedWithALine) {
  const std::string r1 = DiskQueue::RecordLine({1, PayloadFor(1)});
  const std::string r2 = DiskQueue::RecordLine({2, PayloadFor(2)});
  const std::string r3 = DiskQueue::RecordLine({3, PayloadFor(3)});
  std::string flipped = r2;
  flipped[flipped.size() - 3] = '9';
  const std::string torn = "MQTT: the queue's last record was cut short";
  const DamageCase cases[] = {
      {"whole", r1 + r2 + r3, {1, 2, 3}, "", 4},
      {"torn last record", r1 + r2 + r3.substr(0, r3.size() / 2), {1, 2}, torn, 3},
      {"torn before its line feed", r1 + r3.substr(0, r3.size() - 1), {1}, torn, 2},
      {"only a torn record", r1.substr(0, 3), {}, torn, 1},
      {"checksum wrong", r1 + flipped + r3, {1, 3}, "record 2 of", 4},
      {"zeros in the middle", r1 + std::string(40, '\0') + "\n" + r3, {1, 3}, "record 2 of", 4},
      {"out of order", r1 + r3 + r2, {1, 3}, "record 3 of", 4},
      {"repeated", r1 + r1 + r2, {1, 2}, "record 2 of", 3},
      {"no checksum", r1 + "2 {}\n", {1}, "record 2 of", 3},
      {"sequence zero", DiskQueue::RecordLine({0, "{}"}) + r1, {1}, "record 1 of", 2},
  };
  for (const DamageCase& c : cases) {
    console.str("");
    mkdir(folder().c_str(), 0755);
    std::remove((folder() + "/done").c_str());
    WriteFile(folder() + "/results.log", c.log);
    auto queue = Reopen();
    EXPECT_EQ(Sequences(*queue), c.pending) << c.name;
    if (c.line.empty()) {
      EXPECT_EQ(console.str(), "") << c.name;
    } else {
      EXPECT_NE(console.str().find(c.line), std::string::npos) << c.name << ": " << console.str();
      EXPECT_EQ(Lines(console.str()), 1u) << c.name;
    }
    // The log is whole again: a second start is silent and finds the same.
    console.str("");
    EXPECT_EQ(Sequences(*Reopen()), c.pending) << c.name;
    EXPECT_EQ(console.str(), "") << c.name;
    // New results follow the highest sequence the log ever held.
    EXPECT_EQ(queue->NextSequence(), c.next) << c.name;
  }
}

TEST_F(DiskQueueTest, MarkFromACrashBeforeTheCutIsHonoured) {
  // The mark was replaced, the station died before the dead records left the log.
  mkdir(folder().c_str(), 0755);
  WriteFile(folder() + "/results.log",
            DiskQueue::RecordLine({7, PayloadFor(7)}) + DiskQueue::RecordLine({8, PayloadFor(8)}));
  WriteFile(folder() + "/done", DiskQueue::MarkLine(7, 8));
  auto queue = Reopen();
  EXPECT_EQ(Sequences(*queue), (std::vector<std::uint64_t>{8}));
  EXPECT_EQ(queue->NextSequence(), 9u);
  EXPECT_EQ(ReadFile(queue->LogPath()), DiskQueue::RecordLine({8, PayloadFor(8)}));
}

TEST_F(DiskQueueTest, DeadRecordsDoNotGrowTheLogForever) {
  auto queue = Reopen(5);
  for (int round = 0; round < 50; ++round) {
    PushMany(*queue, 3);
    queue->Sync();
    queue->Delivered(queue->Pending().front().sequence + 1);  // one stays behind each round
    queue->Sync();
  }
  EXPECT_EQ(queue->Size(), 3u);  // five after the pushes, two delivered
  std::istringstream log(ReadFile(queue->LogPath()));
  size_t lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  EXPECT_LE(lines, 2 * queue->Limit() + 3);
  EXPECT_EQ(Sequences(*Reopen(5)), Sequences(*queue));
}

TEST_F(DiskQueueTest, UnwritableFolderKeepsResultsInMemoryAndSaysSoOnce) {
  WriteFile(folder(), "a file where the folder should be");
  auto queue = Reopen();
  PushMany(*queue, 2);
  queue->Sync();
  queue->Sync();
  // Not numbered before they are on disk, so never sent before.
  EXPECT_TRUE(queue->Empty());
  EXPECT_EQ(queue->Held(), 2u);
  EXPECT_EQ(Lines(console.str()), 1u) << console.str();
  EXPECT_NE(console.str().find("results are kept in memory only"), std::string::npos);
  // Once the way is clear the queue goes to disk whole.
  std::remove(folder().c_str());
  queue->Sync();
  EXPECT_NE(console.str().find("MQTT: the queue is kept on disk again"), std::string::npos);
  EXPECT_EQ(Sequences(*Reopen()), (std::vector<std::uint64_t>{1, 2}));
}

TEST(DiskQueueChecksum, IsZlibsCrc32) {
  EXPECT_EQ(DiskQueue::Checksum(""), 0u);
  EXPECT_EQ(DiskQueue::Checksum("123456789"), 0xCBF43926u);
}

}  // namespace
