// The page's control requests in the command server's own cycle: served like a request file (the
// same dispatch and document), one request per cycle, a request file first.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "core/ControlQueue.h"
#include "core/Metrics.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

class PageControl : public servertest::ServerFixture {
 protected:
  // Builds the server around this fixture's queue and metrics, so the tests can submit page
  // requests and read the counts. Both members are constructed with the fixture, before SetUp
  // runs.
  void SetUp() override {
    servermod::ServerJson::Options options = Options();
    options.control = &queue;
    options.metrics = &metrics;
    server = servermod::ServerJson(params, m, configuration, options);
  }

  // The response line to a request file, which it then deletes.
  std::string AskByFile(const std::string& command) {
    WriteRequest(nlohmann::json{{"COMMAND", command}}.dump());
    // A request file is served within one cycle, which is expected to end by sleeping.
    EXPECT_EQ(server.PollCycle(), servermod::ServerJson::CycleEnd::Slept);
    const std::string line = testsupport::ReadFile(server.ResponsePath());
    std::remove(server.ResponsePath().c_str());
    return line;
  }

  core::ControlQueue queue;
  core::Metrics metrics;
};

struct CommandCase {
  const char* command;
  // counted selects the metrics row for the command; announced says whether its result is expected
  // on the feed.
  core::Metrics::Command counted;
  bool announced;  // a result handed to a client
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.command; }

const CommandCase kCommands[] = {
    {"MEASURE", core::Metrics::kMeasure, true},
    {"CALIBRATE", core::Metrics::kCalibrate, false},
};

class PageControlCommands : public PageControl,
                            public ::testing::WithParamInterface<CommandCase> {};

TEST_P(PageControlCommands, AnsweredWithTheDocumentOfARequestFile) {
  const CommandCase& c = GetParam();
  // The same command is asked first by file, then by the page, so every count below expects 2.
  const std::string byFile = AskByFile(c.command);
  ASSERT_FALSE(byFile.empty());

  const auto ticket = queue.Submit(c.command);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(server.PollCycle(), servermod::ServerJson::CycleEnd::Slept);
  // PollCycle has already served the page request, so its answer must be there without waiting.
  const std::optional<std::string> byPage = ticket->Wait(0ms);
  ASSERT_TRUE(byPage) << out.str();
  // The page gets the document without the line feed that ends the response file's line.
  EXPECT_EQ(*byPage + "\n", byFile);
  // Handed back, not written: the response file is the client's alone.
  EXPECT_FALSE(testsupport::FileExists(server.ResponsePath()));
  EXPECT_NE(out.str().find(std::string("ServerJson: Request from the page: ") + c.command + ".\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(metrics.requests[c.counted][core::Metrics::kStatusTrue], 2u);
  if (c.announced) {
    ASSERT_TRUE(feed.Last());
    EXPECT_EQ(feed.Last()->document + "\n", byFile);
    // The page's MEASURE is the second result on the feed, after the one asked by file.
    EXPECT_EQ(feed.Last()->number, 2u);
    EXPECT_EQ(metrics.measurements[core::Metrics::kFromRequest], 2u);
    EXPECT_EQ(metrics.measureRoundTrip.count(), 2u);
  } else {
    EXPECT_FALSE(feed.Last());
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, PageControlCommands, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.command); });

TEST_F(PageControl, ARequestFileGoesFirstThenThePage) {
  // The page request is queued before the file is written, yet the first cycle serves the file.
  // The page request waits for the second cycle.
  const auto ticket = queue.Submit("MEASURE");
  ASSERT_TRUE(ticket);
  WriteRequest(R"({"COMMAND":"PING"})");
  server.PollCycle();
  EXPECT_TRUE(testsupport::FileExists(server.ResponsePath()));
  EXPECT_FALSE(ticket->Wait(0ms)) << "one request per cycle";
  server.PollCycle();
  const auto answer = ticket->Wait(0ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(nlohmann::json::parse(*answer)["STATUS"], true);
}

TEST_F(PageControl, AModuleThatNeverAnswersIsReportedAsToAFile) {
  // With the vision module not answering, the server's wait gives up. The page is expected to get
  // the same failure document a request file would: STATUS false with SERVER_ERROR_NO_LIDAR set.
  visionAnswers = false;
  const auto ticket = queue.Submit("MEASURE");
  server.PollCycle();
  const auto answer = ticket->Wait(0ms);
  ASSERT_TRUE(answer);
  const auto doc = nlohmann::json::parse(*answer);
  EXPECT_EQ(doc["STATUS"], false);
  EXPECT_EQ(doc["SERVER_ERROR_NO_LIDAR"], true);
  EXPECT_EQ(metrics.waitsGaveUp[core::Metrics::kWaitVision], 1u);
  EXPECT_EQ(metrics.requests[core::Metrics::kMeasure][core::Metrics::kStatusFalse], 1u);
}

}  // namespace
