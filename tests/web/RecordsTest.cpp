// The page's shared records: bounded, and safe between the modules' threads and the page's.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/ConsoleTail.h"
#include "core/ControlQueue.h"
#include "core/LivePictures.h"

namespace {

using namespace std::chrono_literals;

// One case: each piece is handed to Write in order, and lines are the completed lines Lines() must
// then return, with total() equal to how many there are.
struct TailCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> lines;
};
// gtest names a failing case by this, instead of dumping its vectors.
void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

// "UnfinishedLineWaits" expects a piece with no line feed to stay out of Lines() until its line
// ends. "LongLineCut" expects a 3000-character line to be kept as its first 1000 characters.
const TailCase kTails[] = {
    {"WholeLines", {"a\nb\n"}, {"a", "b"}},
    {"LineInPieces", {"Vis", "ion: ", "x\n"}, {"Vision: x"}},
    {"UnfinishedLineWaits", {"a\nb"}, {"a"}},
    {"EmptyLines", {"\n\n"}, {"", ""}},
    {"LongLineCut", {std::string(3000, 'x') + "\n"}, {std::string(1000, 'x')}},
};

class ConsoleTailLines : public ::testing::TestWithParam<TailCase> {};

TEST_P(ConsoleTailLines, KeepsCompletedLines) {
  core::ConsoleTail tail;
  for (const std::string& piece : GetParam().pieces) tail.Write(piece.data(), piece.size());
  EXPECT_EQ(tail.Lines(), GetParam().lines);
  EXPECT_EQ(tail.total(), GetParam().lines.size());
}

// The case name becomes the test's name, so each name must be unique and usable as a gtest name.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleTailLines, ::testing::ValuesIn(kTails),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleTail, KeepsOnlyTheLastLines) {
  core::ConsoleTail tail;
  for (int i = 0; i < 1000; ++i) {
    const std::string line = std::to_string(i) + "\n";
    tail.Write(line.data(), line.size());
  }
  const auto lines = tail.Lines();
  ASSERT_EQ(lines.size(), core::ConsoleTail::kMaxLines);
  EXPECT_EQ(lines.front(), std::to_string(1000 - core::ConsoleTail::kMaxLines));
  // Writes 1000 numbered lines so that more are written than the tail keeps: the oldest line still
  // kept is 1000 - kMaxLines, the newest is "999", and total() still counts all 1000, not only
  // those kept.
  EXPECT_EQ(lines.back(), "999");
  EXPECT_EQ(tail.total(), 1000u);
}

TEST(ControlQueue, ServedInOrderAndAnswered) {
  core::ControlQueue queue;
  auto first = queue.Submit("MEASURE");
  auto second = queue.Submit("CALIBRATE");
  ASSERT_TRUE(first && second);
  // This thread takes requests as the command server would. Take returns empty while nothing
  // waits, so it yields and retries. It answers each request with a document naming its command,
  // so the two waits show that each ticket gets its own answer, in the order submitted.
  std::thread server([&] {
    for (const char* expected : {"MEASURE", "CALIBRATE"}) {
      std::optional<core::ControlQueue::Request> request;
      while (!(request = queue.Take())) std::this_thread::yield();
      EXPECT_EQ(request->command, expected);
      core::ControlQueue::Answer(*request, std::string("{\"for\":\"") + expected + "\"}");
    }
  });
  EXPECT_EQ(first->Wait(10s), std::optional<std::string>("{\"for\":\"MEASURE\"}"));
  EXPECT_EQ(second->Wait(10s), std::optional<std::string>("{\"for\":\"CALIBRATE\"}"));
  server.join();
}

TEST(ControlQueue, BoundedAndClosedRefuse) {
  core::ControlQueue queue;
  std::vector<std::shared_ptr<core::ControlQueue::Ticket>> tickets;
  // Fills the queue to exactly kMaxWaiting, so that the next Submit meets a full queue.
  for (size_t i = 0; i < core::ControlQueue::kMaxWaiting; ++i) {
    tickets.push_back(queue.Submit("MEASURE"));
    ASSERT_TRUE(tickets.back());
  }
  EXPECT_FALSE(queue.Submit("MEASURE")) << "a full queue takes no more";
  // Closing finishes every waiting request without an answer, at once.
  queue.Close();
  for (auto& ticket : tickets) EXPECT_EQ(ticket->Wait(10s), std::nullopt);
  // Once closed, the queue refuses new requests and hands out none.
  EXPECT_FALSE(queue.Submit("MEASURE"));
  EXPECT_FALSE(queue.Take());
}

TEST(ControlQueue, WithdrawnOnlyWhileWaiting) {
  core::ControlQueue queue;
  auto first = queue.Submit("MEASURE");
  auto second = queue.Submit("CALIBRATE");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(queue.Waiting(), 2u);
  // The server has taken the first: it is under way and cannot be taken back.
  const auto taken = queue.Take();
  ASSERT_TRUE(taken);
  // Withdraw succeeds only for a request still queued: not once it is taken, and not a second
  // time.
  EXPECT_FALSE(queue.Withdraw(first));
  EXPECT_TRUE(queue.Withdraw(second));
  EXPECT_FALSE(queue.Withdraw(second));
  EXPECT_EQ(queue.Waiting(), 0u);
  EXPECT_FALSE(queue.Take()) << "a withdrawn request is never served";
  // A taken request is finished only when Answer is called on it, not when it is taken.
  EXPECT_FALSE(first->Finished());
  core::ControlQueue::Answer(*taken, "{}");
  EXPECT_TRUE(first->Finished());
  EXPECT_FALSE(queue.Closed());
  queue.Close();
  EXPECT_TRUE(queue.Closed());
}

TEST(ControlQueue, NoAnswerInTimeIsEmpty) {
  core::ControlQueue queue;
  auto ticket = queue.Submit("MEASURE");
  ASSERT_TRUE(ticket);
  // Nothing takes the request, so Wait gives up after 10 ms with no answer.
  EXPECT_EQ(ticket->Wait(10ms), std::nullopt);
}

TEST(LivePictures, WantedOnlyAfterALookAndSharedWhole) {
  core::LivePictures pictures;
  // Wanted stays false until some reader calls Look, and Latest is empty before the first Publish.
  EXPECT_FALSE(pictures.Wanted());
  EXPECT_FALSE(pictures.Latest());
  pictures.Look();
  EXPECT_TRUE(pictures.Wanted());
  core::PictureSet set;
  set.colorJpeg = "first";
  pictures.Publish(set);
  const auto held = pictures.Latest();
  set.colorJpeg = "second";
  pictures.Publish(set);
  // A reader's copy stays as it was while newer pictures come.
  EXPECT_EQ(held->colorJpeg, "first");
  // Publish numbers the sets from 1, so the first set is frame 1 and the second is frame 2.
  EXPECT_EQ(held->frame, 1u);
  EXPECT_EQ(pictures.Latest()->colorJpeg, "second");
  EXPECT_EQ(pictures.Latest()->frame, 2u);
}

}  // namespace
