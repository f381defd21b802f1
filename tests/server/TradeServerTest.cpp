// The command server in trade mode: what a client, the result log and the other outlets get for an
// answered MEASURE and an automeasure result.
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/TradeRecord.h"
#include "tests/server/ServerFixture.h"

namespace servertest {
namespace {

class TradeServer : public ServerFixture {
 protected:
  TradeServer() {
    x = 400.6f;
    y = 250.4f;
    z = 120.5f;
    weight = 1502.4f;
    feed.Subscribe([this](const core::PublishedResult& result) { heard.push_back(result); });
  }

  void StartTrade(int d, int e) {
    servermod::ServerJson::Options options = Options();
    options.trade.enabled = true;
    options.trade.dMm = d;
    options.trade.eG = e;
    options.trade.maxMm = {1000, 1000, 1000};
    options.trade.dimDivisor = 5000;
    options.recordTrade = [this](const core::TradeResult& result) -> std::optional<std::uint64_t> {
      if (refuse) return std::nullopt;
      kept.push_back(result);
      return 100 + kept.size();
    };
    server = servermod::ServerJson(params, m, configuration, options);
  }

  std::vector<core::TradeResult> kept;
  std::vector<core::PublishedResult> heard;
  bool refuse = false;
};

TEST_F(TradeServer, MeasureIsRoundedKeptAndCarriesItsSequenceNumber) {
  StartTrade(1, 5);
  WriteRequest(R"({"COMMAND":"MEASURE"})");
  server.PollCycle();
  const nlohmann::json response = Response();
  EXPECT_EQ(response.at("X"), 250.0);
  EXPECT_EQ(response.at("Y"), 401.0);
  EXPECT_EQ(response.at("Z"), 121.0);
  EXPECT_EQ(response.at("W"), 1500.0);
  EXPECT_EQ(response.at("STATUS"), true);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].source, "MEASURE");
  EXPECT_EQ(kept[0].x, 250);
  EXPECT_EQ(kept[0].y, 401);
  EXPECT_EQ(kept[0].z, 121);
  EXPECT_EQ(kept[0].w, 1500);
  EXPECT_EQ(kept[0].eG, 5);
  EXPECT_TRUE(kept[0].flags.empty());
  // 250 · 401 · 121 mm³ / 5000 = 2426.05 g, in whole 5 g.
  EXPECT_EQ(kept[0].dimWeightG, 2425.0);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].tradeSequence, 101u);
  EXPECT_EQ(heard[0].dimWeightG, 2425.0);
  // The exchange's document stays as specified: no member of trade mode's own.
  EXPECT_EQ(response.size(), 12u);
}

TEST_F(TradeServer, AValueOutsideItsRangeIsFlaggedAndSaidOnce) {
  StartTrade(2, 1);
  z = 1200;
  WriteRequest(R"({"COMMAND":"MEASURE"})");
  server.PollCycle();
  const nlohmann::json response = Response();
  EXPECT_EQ(response.at("Z"), 0.0);
  EXPECT_EQ(response.at("MEASURE_ERROR_EMPTY_Z"), true);
  EXPECT_EQ(response.at("X"), 250.0);
  EXPECT_NE(out.str().find("ServerJson: Trade: Z = 1200 mm is outside 0–1000 mm; not reported.\n"),
            std::string::npos)
      << out.str();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].flags, std::vector<std::string>{"MEASURE_ERROR_EMPTY_Z"});
  EXPECT_FALSE(heard.at(0).dimWeightG.has_value());
}

TEST_F(TradeServer, AResultTheLogRefusedGoesOutEmpty) {
  StartTrade(1, 1);
  refuse = true;
  WriteRequest(R"({"COMMAND":"MEASURE"})");
  server.PollCycle();
  const nlohmann::json response = Response();
  for (const char* name : {"X", "Y", "Z", "W"}) {
    EXPECT_EQ(response.at(name), 0.0) << name;
    EXPECT_EQ(response.at(std::string("MEASURE_ERROR_EMPTY_") + name), true) << name;
  }
  EXPECT_EQ(response.at("STATUS"), false);
  EXPECT_NE(out.str().find("ServerJson: Trade: the result could not be recorded"),
            std::string::npos);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].tradeSequence, 0u);
}

TEST_F(TradeServer, AutomeasureKeepsOnlyTheResultsItPublishes) {
  params.Automeasure = true;
  server = servermod::ServerJson(params, m, configuration, [&] {
    servermod::ServerJson::Options options = Options();
    options.trade.enabled = true;
    options.trade.dMm = 10;
    options.trade.eG = 100;
    options.recordTrade = [this](const core::TradeResult& result) {
      kept.push_back(result);
      return std::optional<std::uint64_t>(kept.size());
    };
    return options;
  }());
  server.PollCycle();
  server.PollCycle();  // the client has not taken the first: nothing kept, nothing announced
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].source, "AUTOMEASURE");
  EXPECT_EQ(kept[0].x, 250);
  EXPECT_EQ(kept[0].y, 400);
  EXPECT_EQ(kept[0].z, 120);
  EXPECT_EQ(kept[0].w, 1500);
  const nlohmann::json published =
      nlohmann::json::parse(testsupport::ReadFile(server.AutomeasurePath()));
  EXPECT_EQ(published.at("Y"), 400.0);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].tradeSequence, 1u);
  std::remove(server.AutomeasurePath().c_str());
  server.PollCycle();
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].tradeSequence, 2u);
}

// While the automeasure file cannot be put in place, each cycle measures anew; the log keeps the
// result waiting to be published once, not one record per cycle that no client ever sees (the
// log's rotation would otherwise push real results out within a day).
TEST_F(TradeServer, AutomeasureThatCannotBePublishedIsKeptOnce) {
  params.Automeasure = true;
  params.AutomesureJsonFilePath = dir.file("missing/automeasure.json");  // the rename fails
  StartTrade(1, 1);
  for (int cycle = 0; cycle < 10; ++cycle) server.PollCycle();
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_LE(heard.size(), 1u);

  // Once the file can be published, the result the log holds goes out, with its number.
  ASSERT_EQ(::mkdir(dir.file("missing").c_str(), 0755), 0);
  server.PollCycle();
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().tradeSequence, 101u);
  EXPECT_EQ(nlohmann::json::parse(testsupport::ReadFile(params.AutomesureJsonFilePath)).at("Y"),
            401.0);
  // The next result, once the client took that one, is kept anew.
  std::remove(params.AutomesureJsonFilePath.c_str());
  server.PollCycle();
  EXPECT_EQ(kept.size(), 2u);
}

}  // namespace
}  // namespace servertest
