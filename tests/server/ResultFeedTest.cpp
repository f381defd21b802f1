// What the command server announces to the result feed: exactly the results a client was handed,
// each once, as the client's file has it.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/ResultFeed.h"
#include "tests/server/ServerFixture.h"

namespace servertest {
namespace {

using testsupport::ReadFile;

class ResultFeedFixture : public ServerFixture {
 protected:
  ResultFeedFixture() {
    feed.Subscribe([this](const core::PublishedResult& result) { heard.push_back(result); });
  }
  std::vector<core::PublishedResult> heard;
};

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST_F(ResultFeedFixture, AnsweredMeasureIsAnnouncedAsTheClientGotIt) {
  params.MeasureMethod = MeasuringMethod::Footprint;
  WriteRequest(R"({"COMMAND":"MEASURE"})");
  server.PollCycle();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].source, "MEASURE");
  EXPECT_EQ(heard[0].method, "footprint");
  EXPECT_EQ(heard[0].number, 1u);
  EXPECT_EQ(heard[0].document, WithoutLineEnd(ReadFile(server.ResponsePath())));
  ASSERT_TRUE(feed.Last().has_value());
  EXPECT_EQ(feed.Last()->document, heard[0].document);

  std::remove(server.ResponsePath().c_str());
  WriteRequest(R"({"COMMAND":"MEASURE"})");
  server.PollCycle();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].number, 2u);
  EXPECT_EQ(heard[1].method, "footprint");
}

TEST_F(ResultFeedFixture, OtherCommandsAndFailedRequestsAnnounceNothing) {
  for (const char* request :
       {R"({"COMMAND":"PING"})", R"({"COMMAND":"CALIBRATE"})", R"({"COMMAND":"GET_CONFIGURATION"})",
        R"({"COMMAND":"measure"})", "not json"}) {
    WriteRequest(request);
    server.PollCycle();
    EXPECT_TRUE(heard.empty()) << request;
  }
}

TEST_F(ResultFeedFixture, AutomeasureAnnouncesOnlyTheResultsItPublished) {
  params.Automeasure = true;
  server.PollCycle();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].source, "AUTOMEASURE");
  EXPECT_EQ(heard[0].method, "contour");
  EXPECT_EQ(heard[0].document, WithoutLineEnd(ReadFile(server.AutomeasurePath())));

  // The client has not taken it: the cycles measure on, but nothing new is handed out.
  server.PollCycle();
  server.PollCycle();
  EXPECT_EQ(heard.size(), 1u);

  std::remove(server.AutomeasurePath().c_str());
  server.PollCycle();
  EXPECT_EQ(heard.size(), 2u);
}

// A result is announced before its file appears, so that a crash right after cannot lose it. When
// the file cannot be put in place, that result reached no client: a broken exchange announces at
// most the first one, never a result every cycle.
TEST_F(ResultFeedFixture, AutomeasureThatCannotBePublishedIsNotAnnouncedEveryCycle) {
  params.Automeasure = true;
  params.AutomesureJsonFilePath = dir.file("missing/automeasure.json");  // the rename fails
  RebuildServer();
  for (int cycle = 0; cycle < 5; ++cycle) server.PollCycle();
  EXPECT_LE(heard.size(), 1u);

  // Once the file can be published again, its result is announced as it appears.
  ASSERT_EQ(::mkdir(dir.file("missing").c_str(), 0755), 0);
  const std::size_t before = heard.size();
  server.PollCycle();
  ASSERT_EQ(heard.size(), before + 1);
  EXPECT_EQ(heard.back().document, WithoutLineEnd(ReadFile(params.AutomesureJsonFilePath)));
  server.PollCycle();
  EXPECT_EQ(heard.size(), before + 1);
}

}  // namespace
}  // namespace servertest
