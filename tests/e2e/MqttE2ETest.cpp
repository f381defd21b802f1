// The real station publishing its results to a real mosquitto broker: members and order, the
// retained result and the last will, outages, restarts, the bound, and brokers it cannot use.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/StationExchange.h"
#include "tests/fleet/MqttBroker.h"

namespace {

using fleettest::Message;
using fleettest::MqttBroker;
using fleettest::SequenceOf;
using fleettest::Subscriber;
using testsupport::RunFolder;
using testsupport::StationProcess;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

// Topics for the station_id set in MqttTable; the fixture's subscriber takes everything under
// dimcore/.
const std::string kResult = "dimcore/dock-1/result";
const std::string kState = "dimcore/dock-1/state";
const std::string kMeasure = "{\"COMMAND\":\"MEASURE\"}";

// Text appended to the base configuration: the [mqtt] table with the broker address, station_id
// dock-1 and any extra lines in more.
std::string MqttTable(const std::string& broker, const std::string& more = "") {
  return "\n[mqtt]\nbroker = \"" + broker + "\"\nstation_id = \"dock-1\"\n" + more;
}

// Each test gets a running broker and a subscriber on dimcore/#, subscribed before any station
// exists so no message is missed. The configuration points at that broker.
class MqttStation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(broker.Start(), "") << "these tests need a broker";
    subscriber = std::make_unique<Subscriber>(broker.port(), "dimcore/#");
    ASSERT_TRUE(subscriber->WaitSubscribed());
    run.WriteConfig(run.ConfigText(MqttTable(broker.Address())));
  }
  std::unique_ptr<StationProcess> Start(
      const std::vector<std::string>& words = e2e::kQuietStation) {
    auto station = std::make_unique<StationProcess>(run.path(), words);
    EXPECT_TRUE(station->WaitForStdout("MQTT: publishing results to " + kResult + " on " +
                                       broker.Address()))
        << station->Stdout();
    return station;
  }
  // n MEASUREs, each answered as without a broker.
  void Measure(int n) {
    // Ask writes the request and returns the answer. A failed ASSERT here ends only Measure; the
    // calling test goes on.
    for (int i = 0; i < n; ++i) ASSERT_EQ(e2e::Ask(run, kMeasure), e2e::kMeasureResponse) << i;
  }

  MqttBroker broker;
  std::unique_ptr<Subscriber> subscriber;
  RunFolder run;
};

// A station without devices measures by itself, so the first result comes from automeasure. First
// arrivals must number 1 to 4 without gaps. Each payload, with the five added members removed,
// must equal what a client receives.
TEST_F(MqttStation, ResultsCarryTheResponseInOrderWithRetainedLastAndWill) {
  auto station = Start(e2e::kNoDevices);
  ASSERT_TRUE(station->WaitForStdout("MQTT: connected to " + broker.Address() + "\n"))
      << station->Stdout();
  ASSERT_TRUE(subscriber->WaitForLast(kState, "online", 10s));
  // The automeasure result the client has not taken yet, then three requested ones.
  ASSERT_TRUE(WaitUntil([&] { return testsupport::FileExists(run.automeasure()); }, 10s));
  Measure(3);
  ASSERT_TRUE(subscriber->WaitForLive(kResult, 4, 10s)) << subscriber->Live(kResult).size();
  const std::vector<Message> live = subscriber->Live(kResult);
  EXPECT_EQ(fleettest::FirstArrivals(live), fleettest::SequenceRange(1, live.size()));

  const nlohmann::json response = nlohmann::json::parse(e2e::kMeasureResponse);
  std::vector<std::string> sources;
  for (const Message& message : live) {
    nlohmann::json document = nlohmann::json::parse(message.payload);
    sources.push_back(document["source"]);
    EXPECT_EQ(document["station_id"], "dock-1");
    EXPECT_EQ(document["method"], "contour");
    EXPECT_TRUE(document["time"].is_string());
    // The time is a 24-character text ending in Z.
    EXPECT_EQ(document["time"].get<std::string>().size(), 24u) << document["time"];
    EXPECT_EQ(document["time"].get<std::string>().back(), 'Z');
    for (const char* added : {"source", "station_id", "method", "time", "sequence"}) {
      document.erase(added);
    }
    EXPECT_EQ(document, response) << message.payload;
  }
  EXPECT_EQ(sources.front(), "AUTOMEASURE");
  EXPECT_EQ(sources.back(), "MEASURE");

  // The last result stays with the broker for whoever subscribes later.
  Subscriber late(broker.port(), kResult, "late-subscriber");
  ASSERT_TRUE(late.WaitSubscribed());
  ASSERT_TRUE(WaitUntil([&] { return !late.Retained(kResult).empty(); }, 10s));
  EXPECT_EQ(SequenceOf(late.Retained(kResult).back().payload),
            SequenceOf(subscriber->Live(kResult).back().payload));

  // A station that dies without a word: the broker says "offline" for it.
  station->Signal(SIGKILL);
  ASSERT_TRUE(station->WaitForExit());
  EXPECT_TRUE(subscriber->WaitForLast(kState, "offline", 20s));
}

// 2 results, then 3 while the broker hangs, 3 after it stops, and 2 after the unreachable line.
// All 10 must arrive numbered 1 to 10 once it is back, with the unreachable line printed only
// once.
TEST_F(MqttStation, EveryResultOfABrokerOutageArrivesAndMeasuringGoesOn) {
  auto station = Start();
  ASSERT_TRUE(station->WaitForStdout("MQTT: connected to " + broker.Address() + "\n"));
  Measure(2);
  ASSERT_TRUE(subscriber->WaitForLive(kResult, 2, 10s));

  // A broker that hangs with the connection open: requests are answered all the same.
  broker.Freeze();
  Measure(3);
  broker.Thaw();
  // A broker that is gone.
  broker.Stop();
  Measure(3);
  ASSERT_TRUE(station->WaitForStdout("MQTT: broker " + broker.Address() +
                                         " unreachable (Connection refused); results are queued\n",
                                     20s))
      << station->Stdout();
  Measure(2);
  ASSERT_EQ(broker.Start(), "");
  ASSERT_TRUE(station->WaitForStdoutCount("MQTT: connected to " + broker.Address(), 2, 20s))
      << station->Stdout();
  ASSERT_TRUE(WaitUntil(
      [&] { return fleettest::FirstArrivals(subscriber->Live(kResult)).size() >= 10; }, 20s))
      << station->Stdout();
  EXPECT_EQ(fleettest::FirstArrivals(subscriber->Live(kResult)), fleettest::SequenceRange(1, 10));
  EXPECT_EQ(testsupport::CountOccurrences(station->Stdout(), "unreachable"), 1u)
      << station->Stdout();
}

// With no broker the 3 results stay queued across a clean stop. The next start reports them, and
// with one more result the broker receives sequences 1 to 4.
TEST_F(MqttStation, UndeliveredResultsArriveAfterTheStationsRestart) {
  broker.Stop();
  {
    auto station = Start();
    Measure(3);
    station->Stop();
    EXPECT_NE(station->Stdout().find("MQTT: stopped; 3 results stay queued for the next start\n"),
              std::string::npos)
        << station->Stdout();
  }
  ASSERT_EQ(broker.Start(), "");
  auto station = Start();
  EXPECT_NE(station->Stdout().find("(3 results queued from before)"), std::string::npos)
      << station->Stdout();
  Measure(1);
  ASSERT_TRUE(subscriber->WaitForLive(kResult, 4, 20s)) << station->Stdout();
  EXPECT_EQ(fleettest::FirstArrivals(subscriber->Live(kResult)), fleettest::SequenceRange(1, 4));
}

// With queue_limit 2 and no broker, 5 results leave only the last two queued: the broker receives
// sequences 4 and 5, and the full-queue line is printed once.
TEST_F(MqttStation, TheBoundDropsTheOldestAndTheStationGoesOn) {
  run.WriteConfig(run.ConfigText(MqttTable(broker.Address(), "queue_limit = 2\n")));
  broker.Stop();
  auto station = Start();
  Measure(5);
  ASSERT_TRUE(
      station->WaitForStdout("MQTT: the queue is full (2 results); the oldest are "
                             "dropped until the broker takes them ("))
      << station->Stdout();
  EXPECT_EQ(testsupport::CountOccurrences(station->Stdout(), "the queue is full"), 1u);
  ASSERT_EQ(broker.Start(), "");
  ASSERT_TRUE(subscriber->WaitForLive(kResult, 2, 20s)) << station->Stdout();
  EXPECT_EQ(fleettest::FirstArrivals(subscriber->Live(kResult)), fleettest::SequenceRange(4, 5));
}

// Brokers the station cannot use: one line each, and requests answered meanwhile.
TEST_F(MqttStation, UnusableBrokersAreOneLineAndMeasuringIsUnaffected) {
  MqttBroker refusing("allow_anonymous false\n");
  ASSERT_EQ(refusing.Start(), "");
  fleettest::SilentListener silent;
  testsupport::WriteFile(run.file("password"), "not-the-password\n");
  struct Case {
    const char* name;
    std::string table;
    std::string line;
  };
  const Case cases[] = {
      {"credentials refused",
       MqttTable(refusing.Address(),
                 "user = \"station\"\npassword_file = \"" + run.file("password") + "\"\n"),
       "MQTT: broker " + refusing.Address() +
           " refused the connection (Connection Refused: not authorised.); results are queued\n"},
      {"unknown host", MqttTable("nosuchhost.invalid"),
       "MQTT: broker nosuchhost.invalid:1883 unreachable (host not found); results are queued\n"},
      {"never answers", MqttTable("127.0.0.1:" + std::to_string(silent.port())),
       "MQTT: broker 127.0.0.1:" + std::to_string(silent.port()) +
           " accepted the connection but did not answer within 10 s; results are queued\n"},
  };
  for (const Case& c : cases) {
    run.WriteConfig(run.ConfigText(c.table));
    StationProcess station(run.path(), e2e::kQuietStation);
    Measure(2);
    ASSERT_TRUE(station.WaitForStdout(c.line, 40s)) << c.name << ": " << station.Stdout();
    Measure(1);
    EXPECT_EQ(testsupport::CountOccurrences(station.Stdout(), "MQTT: broker"), 1u)
        << c.name << ": " << station.Stdout();
  }
}

// Port 99999 is outside 1 to 65535. The station exits with 0 before its server starts or any queue
// folder is made.
TEST(MqttConfiguration, AWrongValueStopsTheStartWithOneLine) {
  RunFolder run;
  run.WriteConfig(run.ConfigText("\n[mqtt]\nbroker = \"127.0.0.1:99999\"\n"));
  StationProcess station(run.path(), e2e::kQuietStation);
  ASSERT_TRUE(station.WaitForExit());
  EXPECT_EQ(station.ExitStatus(), 0);
  EXPECT_NE(station.Stdout().find("CORE: [mqtt] broker \"127.0.0.1:99999\" has no valid port (1 "
                                  "to 65535); the station does not start\n"),
            std::string::npos)
      << station.Stdout();
  EXPECT_EQ(station.Stdout().find("ServerJson"), std::string::npos);
  EXPECT_FALSE(testsupport::FileExists(run.file("mqtt-queue")));
}

}  // namespace
