// The whole station in trade mode with its page and a real broker: every result a client got
// through `dimctl --json measure` is in the result log, with the same values, and the page and
// MQTT carry the log's number and the same values; the log's chain verifies.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/PageStation.h"
#include "tests/fleet/MqttBroker.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kResultTopic = "dimcore/dock-1/result";

std::string Dimctl(const std::string& words, int* status) {
  const std::string command = std::string(DIMCTL_BINARY) + " " + words + " 2>&1";
  return testsupport::RunCommand(command, status);
}

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(json::parse(line, nullptr, false));
  }
  return lines;
}

TEST(TradeAgreement, ResponsesLogPageAndBrokerAgree) {
  fleettest::MqttBroker broker;
  ASSERT_EQ(broker.Start(), "") << "this test needs a broker";
  fleettest::Subscriber subscriber(broker.port(), "dimcore/#");
  ASSERT_TRUE(subscriber.WaitSubscribed());

  pagetest::PageSetup setup;
  setup.httpTable +=
      "\n[trade]\nenabled = true\nd_mm = 5\ne_g = 10\ndim_divisor = 5000\n"
      "\n[mqtt]\nbroker = \"" +
      broker.Address() + "\"\nstation_id = \"dock-1\"\n";
  pagetest::PageStation page(setup);
  ASSERT_TRUE(page.Ready()) << page.station->Stdout();
  const std::string config = "--config '" + page.run.file("configs/appconfig.toml") + "'";

  std::vector<json> responses;
  for (int i = 0; i < 3; ++i) {
    int status = -1;
    const std::string answer = Dimctl(config + " --timeout 60 --json measure", &status);
    ASSERT_EQ(status, 0) << answer << page.station->Stdout();
    responses.push_back(json::parse(answer, nullptr, false));
    ASSERT_TRUE(responses.back().is_object()) << answer;
  }

  // The log: one record per answered result, in order, with the values as reported.
  int status = -1;
  const std::string shown = Dimctl(config + " alibi show 100 --json", &status);
  ASSERT_EQ(status, 0) << shown;
  const std::vector<json> records = JsonLines(shown);
  ASSERT_EQ(records.size(), responses.size()) << shown;
  for (size_t i = 0; i < records.size(); ++i) {
    const json& r = records[i];
    ASSERT_TRUE(r.is_object()) << shown;
    EXPECT_EQ(r["seq"], i + 1);
    EXPECT_EQ(r["source"], "MEASURE");
    EXPECT_EQ(r["d_mm"], 5);
    EXPECT_EQ(r["e_g"], 10);
    for (const char* name : {"X", "Y", "Z", "W"}) {
      const std::string member(1, static_cast<char>(std::tolower(name[0])));
      EXPECT_EQ(r[member].get<double>(), responses[i][name].get<double>()) << name << " " << i;
      EXPECT_EQ(std::fmod(r[member].get<double>(), name[0] == 'W' ? 10 : 5), 0) << name;
    }
    EXPECT_GT(r["z"].get<double>(), 0) << "the box is measured";
    EXPECT_EQ(r["w"], 1250) << "1.25 kg on the scale";
    // 240 × 160 × 120 mm over 5000 cm³/kg is about 921 g.
    EXPECT_NEAR(r["dim_weight_g"].get<double>(),
                r["x"].get<double>() * r["y"].get<double>() * r["z"].get<double>() / 5000, 10);
  }
  const std::string verified = Dimctl(config + " alibi verify", &status);
  EXPECT_EQ(status, 0) << verified;

  // The broker: each result with the log's number, the same values and dimensional weight.
  ASSERT_TRUE(subscriber.WaitForLive(kResultTopic, records.size(), 20s))
      << subscriber.Live(kResultTopic).size();
  std::map<std::uint64_t, json> published;
  for (const fleettest::Message& message : subscriber.Live(kResultTopic)) {
    const json doc = json::parse(message.payload, nullptr, false);
    ASSERT_TRUE(doc.contains("trade_sequence")) << message.payload;
    published[doc["trade_sequence"].get<std::uint64_t>()] = doc;
  }
  for (const json& r : records) {
    const std::uint64_t seq = r["seq"];
    ASSERT_EQ(published.count(seq), 1u) << seq;
    const json& doc = published[seq];
    for (const char* name : {"X", "Y", "Z", "W"}) {
      const std::string member(1, static_cast<char>(std::tolower(name[0])));
      EXPECT_EQ(doc[name].get<double>(), r[member].get<double>()) << name << " " << seq;
    }
    EXPECT_EQ(doc["dim_weight_g"], r["dim_weight_g"]) << seq;
  }

  // The page: the last result, its number and values as the log has them; the log's panel.
  auto client = page.Client();
  const auto last = client->Get("/api/last");
  ASSERT_TRUE(last && last->status == 200);
  const json lastDoc = json::parse(last->body, nullptr, false);
  const json& newest = records.back();
  EXPECT_EQ(lastDoc["trade_sequence"], newest["seq"]) << last->body;
  EXPECT_EQ(lastDoc["dim_weight_g"], newest["dim_weight_g"]) << last->body;
  for (const char* name : {"X", "Y", "Z", "W"}) {
    const std::string member(1, static_cast<char>(std::tolower(name[0])));
    EXPECT_EQ(lastDoc["result"][name].get<double>(), newest[member].get<double>()) << name;
  }
  const auto status_ = client->Get("/api/status");
  ASSERT_TRUE(status_ && status_->status == 200);
  const json alibi = json::parse(status_->body, nullptr, false)["alibi"];
  EXPECT_EQ(alibi["last_sequence"], newest["seq"]) << alibi.dump();
  EXPECT_EQ(alibi["state"], "intact") << alibi.dump();

  page.station->Stop();
}

}  // namespace
