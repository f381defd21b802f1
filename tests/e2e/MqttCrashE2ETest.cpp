// The station killed (SIGKILL) around the moment it answers: every result a client received
// reaches the broker, in order, and no sequence number is used for two results.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "tests/e2e/StationExchange.h"
#include "tests/fleet/MqttBroker.h"

namespace {

using fleettest::Message;
using fleettest::MqttBroker;
using fleettest::SequenceOf;
using fleettest::Subscriber;
using testsupport::FileExists;
using testsupport::RunFolder;
using testsupport::StationProcess;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

const std::string kResult = "dimcore/dock-1/result";
const std::string kMeasure = "{\"COMMAND\":\"MEASURE\"}";

std::string MqttTable(const std::string& broker) {
  return "\n[mqtt]\nbroker = \"" + broker + "\"\nstation_id = \"dock-1\"\n";
}

// A station started on the run folder; it takes a request that is already there once its server
// runs.
std::unique_ptr<StationProcess> Start(const RunFolder& run) {
  auto station = std::make_unique<StationProcess>(run.path(), e2e::kQuietStation);
  EXPECT_TRUE(station->WaitForStdout("MQTT: publishing results to " + kResult))
      << station->Stdout();
  return station;
}

// The MEASURE results of the queue's log, which holds a record until it is delivered.
size_t QueuedMeasureRecords(const RunFolder& run) {
  return testsupport::CountOccurrences(testsupport::ReadFile(run.file("mqtt-queue/results.log")),
                                       "\"source\":\"MEASURE\"");
}

// No broker: every answer a client saw is on disk in the queue when the station dies right
// after giving it.
TEST(MqttCrash, AnAnsweredResultIsQueuedBeforeTheAnswerAppears) {
  RunFolder run;
  run.WriteConfig(run.ConfigText(MqttTable("127.0.0.1:" + std::to_string(fleettest::FreePort()))));
  size_t answered = 0;
  for (int round = 0; round < 5; ++round) {
    auto station = Start(run);
    ASSERT_TRUE(e2e::KillAroundTheAnswer(run, *station, testsupport::Scaled(10s))) << round;
    ++answered;
    EXPECT_GE(QueuedMeasureRecords(run), answered) << "round " << round;
  }
}

// A real broker, and the station killed again and again at random moments around its answer.
TEST(MqttCrash, EveryAnsweredResultReachesTheBrokerOnceNumbered) {
  MqttBroker broker;
  ASSERT_EQ(broker.Start(), "") << "these tests need a broker";
  Subscriber subscriber(broker.port(), kResult);
  ASSERT_TRUE(subscriber.WaitSubscribed());
  RunFolder run;
  run.WriteConfig(run.ConfigText(MqttTable(broker.Address())));

  std::mt19937 random(20261213);
  // A quiet station answers a MEASURE in about a quarter of a second: the kills fall before,
  // around and right after it.
  std::uniform_int_distribution<int> moment(0, 500);
  const int rounds = testsupport::CrashRounds();
  size_t answered = 0;
  for (int round = 0; round < rounds; ++round) {
    auto station = Start(run);
    const std::chrono::milliseconds wait =
        round % 3 == 0 ? testsupport::Scaled(10s) : std::chrono::milliseconds(moment(random));
    if (e2e::KillAroundTheAnswer(run, *station, wait)) ++answered;
  }
  ASSERT_GT(answered, 0u);

  // One more start delivers what the last kills left queued.
  auto station = Start(run);
  auto measureResults = [&] {
    std::vector<Message> results;
    for (const Message& message : subscriber.Live(kResult)) {
      if (nlohmann::json::parse(message.payload)["source"] == "MEASURE") results.push_back(message);
    }
    return results;
  };
  // Each sequence names one result: one that comes again must be the very same document.
  std::vector<std::uint64_t> order;
  auto distinct = [&] {
    order = fleettest::FirstArrivals(measureResults());
    return order.size();
  };
  EXPECT_TRUE(WaitUntil([&] { return distinct() >= answered; }, testsupport::Scaled(30s)))
      << distinct() << " of " << answered << " answered results reached the broker";
  station->Stop();
  distinct();
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_LT(order[i - 1], order[i]) << "out of order at " << i;
  }
  std::printf("%d rounds, %zu answered, %zu results at the broker\n", rounds, answered,
              order.size());
}

}  // namespace
