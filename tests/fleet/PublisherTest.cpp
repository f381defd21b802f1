// The publisher against a real mosquitto broker: order, acknowledgement, outages, restarts, the
// bound, and brokers that cannot be used.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "fleet/Publisher.h"
#include "tests/fleet/MqttBroker.h"
#include "tests/support/StationProcess.h"

namespace {

using fleettest::FirstArrivals;
using fleettest::Message;
using fleettest::MqttBroker;
using fleettest::SequenceOf;
using fleettest::SequenceRange;
using fleettest::Subscriber;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

const std::chrono::milliseconds kAnswerTimeout = testsupport::Scaled(2000ms);

// The answer timeout as the console writes it.
std::string AnswerSeconds() {
  char text[32];
  // %g writes the shortest form, so 2000 ms becomes "2" and 2500 ms becomes "2.5". The
  // never-answers case builds its expected line from this text, so it follows kAnswerTimeout
  // whatever Scaled returns.
  std::snprintf(text, sizeof text, "%g", static_cast<double>(kAnswerTimeout.count()) / 1000.0);
  return text;
}

// Its keys are already in byte order, with uppercase before lowercase. The expected payload in
// TheClientsMembersAndFive then differs from it only by the added keys, which come after Z.
const std::string kDocument =
    "{\"MEASURE_ERROR_EMPTY_W\":false,\"STATUS\":true,\"W\":1234567.0,\"X\":123000.0,"
    "\"Y\":456000.0,\"Z\":789000.0}";

// W carries the number as a float (n.0), so a received payload can be matched to the result that
// made it independently of its sequence. The time is fixed so the payload's time field can be
// compared exactly.
core::PublishedResult Result(int number, const char* source = "MEASURE") {
  core::PublishedResult result;
  result.source = source;
  result.document = "{\"STATUS\":true,\"W\":" + std::to_string(number) + ".0}";
  result.method = "contour";
  result.when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
  result.number = static_cast<std::uint64_t>(number);
  return result;
}

// A console the publisher's thread writes to and the test reads meanwhile.
class Console : public std::ostream {
 public:
  // Writes from the publisher's thread and reads from the test thread meet only inside Buffer,
  // under its mutex.
  Console() : std::ostream(&buffer_) {}
  std::string Text() { return buffer_.Text(); }
  // Polls Text until it contains text or the timeout runs out, and returns false on timeout.
  // Callers print Text() with the failure.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return WaitUntil([&] { return Text().find(text) != std::string::npos; }, timeout);
  }
  // Used to prove that a line was written once, however many connection attempts happened.
  size_t Count(const std::string& text) { return testsupport::CountOccurrences(Text(), text); }

 private:
  class Buffer : public std::streambuf {
   public:
    std::string Text() {
      std::lock_guard<std::mutex> lock(mutex_);
      return text_;
    }

   protected:
    // Single characters arrive here. EOF is returned unchanged and appends nothing.
    int overflow(int c) override {
      if (c != EOF) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ += static_cast<char>(c);
      }
      return c;
    }
    // A whole chunk is appended under one lock, so Text() sees either none of a single xsputn call
    // or all of it.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(s, static_cast<size_t>(n));
      return n;
    }

   private:
    std::mutex mutex_;
    std::string text_;
  };
  Buffer buffer_;
};

// A publisher on its thread, with short pauses so that the tests run fast; always stopped.
class RunningPublisher {
 public:
  // publisher_ is declared before thread_, so it is fully built before the thread that runs it
  // starts.
  RunningPublisher(fleet::Publisher::Options options) : publisher_(std::move(options)) {
    thread_ = std::thread([this] { publisher_.Run(); });
  }
  ~RunningPublisher() { Stop(); }
  // After an explicit Stop, the destructor calls publisher_.Stop() again but skips the join, since
  // the thread is then no longer joinable.
  void Stop() {
    publisher_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  // Gives the test thread Offer and Attempts on the publisher while Run is going on its own
  // thread.
  fleet::Publisher* operator->() { return &publisher_; }

 private:
  fleet::Publisher publisher_;
  std::thread thread_;
};

class PublisherTest : public ::testing::Test {
 protected:
  // Start reports failure as text; the empty string means the broker is up, and every test here
  // relies on it.
  void SetUp() override { ASSERT_EQ(broker.Start(), "") << "the tests need a broker"; }

  // The retry pauses of 50 to 200 ms make reconnects frequent enough for the tests that count
  // attempts. The queue lives in the fixture's temporary folder, and limit is the queue's bound: 4
  // in TheBoundDropsTheOldestAndCounts, 1000 elsewhere.
  fleet::Publisher::Options Options(int port, size_t limit = 1000) {
    fleet::Publisher::Options options;
    options.settings.enabled = true;
    options.settings.host = "127.0.0.1";
    options.settings.port = port;
    options.settings.stationId = "dock-1";
    options.settings.queueLimit = limit;
    options.queueFolder = dir.file("mqtt-queue");
    options.firstRetry = 50ms;
    options.longestRetry = 200ms;
    // Long enough for a loaded machine's broker to answer, short enough for the silent case.
    options.answerTimeout = kAnswerTimeout;
    // Longer than the answer timeout, stretched with it: the library gives up on a broker that
    // stays silent for a keep-alive interval, which must not come first.
    options.keepAliveSeconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(testsupport::Scaled(5000ms)).count());
    options.console = &console;
    return options;
  }
  // Arrival order is kept, so comparing with SequenceRange checks order as well as completeness.
  static std::vector<std::uint64_t> Sequences(const std::vector<Message>& messages) {
    std::vector<std::uint64_t> sequences;
    for (const Message& message : messages) sequences.push_back(SequenceOf(message.payload));
    return sequences;
  }
  // The weights carried, which tell the results apart.
  static std::vector<int> Weights(const std::vector<Message>& messages) {
    std::vector<int> weights;
    for (const Message& message : messages) {
      // Result writes W as n.0, a JSON float; get<int> turns it back into n.
      weights.push_back(nlohmann::json::parse(message.payload)["W"].get<int>());
    }
    return weights;
  }

  // Both topics carry the station id "dock-1" that Options sets.
  const std::string kResult = "dimcore/dock-1/result";
  const std::string kState = "dimcore/dock-1/state";
  testsupport::TempDir dir;
  Console console;
  MqttBroker broker;
};

// ResultPayload adds method, sequence, source, station_id and time to the document. The expected
// text has every key in byte order and the time in UTC with milliseconds.
TEST(ResultPayload, TheClientsMembersAndFive) {
  core::PublishedResult result;
  result.source = "AUTOMEASURE";
  result.document = kDocument;
  result.method = "footprint";
  result.when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600050));
  EXPECT_EQ(fleet::Publisher::ResultPayload(result, "dock-7", 42),
            "{\"MEASURE_ERROR_EMPTY_W\":false,\"STATUS\":true,\"W\":1234567.0,\"X\":123000.0,"
            "\"Y\":456000.0,\"Z\":789000.0,\"method\":\"footprint\",\"sequence\":42,"
            "\"source\":\"AUTOMEASURE\",\"station_id\":\"dock-7\","
            "\"time\":\"2026-01-01T00:00:00.050Z\"}");
}

// Trade mode adds trade_sequence and dim_weight_g beside the usual sequence, and leaves the
// measured values as they were.
TEST(ResultPayload, TradeModeAddsTheLogsSequenceAndTheDimensionalWeight) {
  core::PublishedResult result;
  result.source = "MEASURE";
  result.document = kDocument;
  result.method = "contour";
  result.when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600050));
  result.tradeSequence = 1234;
  result.dimWeightG = 2425.0;
  const nlohmann::json payload =
      nlohmann::json::parse(fleet::Publisher::ResultPayload(result, "dock-7", 42));
  EXPECT_EQ(payload.at("trade_sequence"), 1234);
  EXPECT_EQ(payload.at("dim_weight_g"), 2425.0);
  EXPECT_EQ(payload.at("sequence"), 42);
  EXPECT_EQ(payload.at("X"), 123000.0);
}

TEST_F(PublisherTest, ResultsArriveInOrderAcknowledgedAndRetained) {
  Subscriber subscriber(broker.port(), "dimcore/#");
  ASSERT_TRUE(subscriber.WaitSubscribed());
  {
    RunningPublisher publisher(Options(broker.port()));
    ASSERT_TRUE(console.WaitFor("MQTT: connected to " + broker.Address() + "\n")) << console.Text();
    ASSERT_TRUE(subscriber.WaitForLast(kState, "online", 10s));
    // The 50 results are offered back to back, faster than they can be acknowledged, so they queue
    // up behind each other.
    for (int i = 1; i <= 50; ++i) publisher->Offer(Result(i));
    ASSERT_TRUE(subscriber.WaitForLive(kResult, 50, 10s)) << subscriber.Live(kResult).size();
    EXPECT_EQ(Sequences(subscriber.Live(kResult)), SequenceRange(1, 50));
    const nlohmann::json first = nlohmann::json::parse(subscriber.Live(kResult)[0].payload);
    EXPECT_EQ(first["W"], 1.0);
    EXPECT_EQ(first["station_id"], "dock-1");
    EXPECT_EQ(first["method"], "contour");
    EXPECT_EQ(first["source"], "MEASURE");
    EXPECT_EQ(first["time"], "2023-11-14T22:13:20.123Z");
    // Acknowledged results leave the queue.
    EXPECT_TRUE(WaitUntil(
        [&] {
          // The done mark reads MarkLine(50, 50) only once all 50 have been acknowledged.
          return testsupport::ReadFile(dir.file("mqtt-queue/done")) ==
                 fleet::DiskQueue::MarkLine(50, 50);
        },
        10s));
  }
  // A clean stop says "offline" itself.
  EXPECT_TRUE(subscriber.WaitForLast(kState, "offline", 10s));
  // A fresh DiskQueue on the same folder shows what a later start would resend; quiet keeps its
  // console lines out of the test's console.
  std::ostringstream quiet;
  fleet::DiskQueue left(dir.file("mqtt-queue"), 1000, quiet);
  left.Load();
  EXPECT_TRUE(left.Empty());

  // A newcomer gets the last result and the state, retained.
  Subscriber late(broker.port(), "dimcore/#", "late-subscriber");
  ASSERT_TRUE(late.WaitSubscribed());
  // Only the last result stays retained, so a newcomer sees exactly one message, carrying sequence
  // 50.
  ASSERT_TRUE(WaitUntil([&] { return late.Retained(kResult).size() == 1; }, 10s));
  EXPECT_EQ(SequenceOf(late.Retained(kResult)[0].payload), 50u);
  ASSERT_TRUE(WaitUntil([&] { return late.Retained(kState).size() == 1; }, 10s));
  EXPECT_EQ(late.Retained(kState)[0].payload, "offline");
}

TEST_F(PublisherTest, EveryResultOfAnOutageArrivesInOrder) {
  Subscriber subscriber(broker.port(), "dimcore/+/result");
  ASSERT_TRUE(subscriber.WaitSubscribed());
  RunningPublisher publisher(Options(broker.port()));
  for (int i = 1; i <= 5; ++i) publisher->Offer(Result(i));
  ASSERT_TRUE(subscriber.WaitForLive(kResult, 5, 10s));

  // The five earlier results have already arrived, so the outage only has to cover 6 to 30.
  broker.Stop();
  ASSERT_TRUE(console.WaitFor("MQTT: connection to " + broker.Address() + " lost"))
      << console.Text();
  for (int i = 6; i <= 30; ++i) publisher->Offer(Result(i));
  ASSERT_TRUE(console.WaitFor("MQTT: broker " + broker.Address() +
                              " unreachable (Connection refused); results are queued\n"))
      << console.Text();
  // Attempts go on, lines do not.
  const std::uint64_t attempts = publisher->Attempts();
  ASSERT_TRUE(WaitUntil([&] { return publisher->Attempts() >= attempts + 3; }, 10s));
  EXPECT_EQ(console.Count("unreachable"), 1u) << console.Text();

  ASSERT_EQ(broker.Start(), "");
  // 25 is the 30 offered minus the 5 delivered before the stop.
  ASSERT_TRUE(console.WaitFor("; sending 25 queued results\n", 10s)) << console.Text();
  ASSERT_TRUE(subscriber.WaitForLive(kResult, 30, 20s)) << subscriber.Live(kResult).size();
  // A result whose acknowledgement was lost (sent, then the broker went) comes again, whole and
  // with its own sequence; apart from such repeats every result came once, in order.
  EXPECT_EQ(FirstArrivals(subscriber.Live(kResult)), SequenceRange(1, 30));
}

// Results handed over just before the stop still go out while the broker is there.
TEST_F(PublisherTest, TheLastResultsGoOutAtTheStop) {
  Subscriber subscriber(broker.port(), "dimcore/+/result");
  ASSERT_TRUE(subscriber.WaitSubscribed());
  RunningPublisher publisher(Options(broker.port()));
  ASSERT_TRUE(console.WaitFor("MQTT: connected to")) << console.Text();
  for (int i = 1; i <= 3; ++i) publisher->Offer(Result(i));
  // Stop comes right after the offers, and the done mark must already read MarkLine(3, 3) when it
  // returns, so Stop sends what is pending while the broker answers.
  publisher.Stop();
  EXPECT_EQ(testsupport::ReadFile(dir.file("mqtt-queue/done")), fleet::DiskQueue::MarkLine(3, 3))
      << console.Text();
  EXPECT_TRUE(subscriber.WaitForLive(kResult, 3, 10s));
  // None of the three is reported as left behind.
  EXPECT_EQ(console.Text().find("stay queued"), std::string::npos) << console.Text();
}

// Sent is not delivered: results the broker never acknowledged stay in the queue (on disk) and go
// out again over the next connection.
TEST_F(PublisherTest, UnacknowledgedResultsStayQueued) {
  RunningPublisher publisher(Options(broker.port()));
  for (int i = 1; i <= 5; ++i) publisher->Offer(Result(i));
  const std::string done = dir.file("mqtt-queue/done");
  ASSERT_TRUE(WaitUntil(
      [&] { return testsupport::ReadFile(done) == fleet::DiskQueue::MarkLine(5, 5); }, 10s));

  // A broker that hangs takes the next results into its socket and never answers; then it dies.
  broker.Freeze();
  for (int i = 6; i <= 8; ++i) publisher->Offer(Result(i));
  ASSERT_TRUE(WaitUntil(
      [&] {
        // A record line in results.log begins with its sequence, so "\n8 " shows that result 8 has
        // reached the log.
        return testsupport::ReadFile(dir.file("mqtt-queue/results.log")).find("\n8 ") !=
               std::string::npos;
      },
      10s));
  broker.Kill();
  ASSERT_TRUE(console.WaitFor("MQTT: connection to " + broker.Address() + " lost"))
      << console.Text();
  // Results 6 to 8 were sent, yet the mark still reads 5: only acknowledgement moves it.
  EXPECT_EQ(testsupport::ReadFile(done), fleet::DiskQueue::MarkLine(5, 5));

  ASSERT_EQ(broker.Start(), "");
  // The same records go out over the new connection and are acknowledged this time.
  EXPECT_TRUE(WaitUntil(
      [&] { return testsupport::ReadFile(done) == fleet::DiskQueue::MarkLine(8, 8); }, 20s))
      << console.Text();
}

TEST_F(PublisherTest, UndeliveredResultsArriveAfterARestart) {
  Subscriber subscriber(broker.port(), "dimcore/+/result");
  ASSERT_TRUE(subscriber.WaitSubscribed());
  // The port is read before the stop. Both publishers are given it, which relies on Start bringing
  // the broker back on that port.
  const int port = broker.port();
  broker.Stop();
  {
    RunningPublisher publisher(Options(port));
    for (int i = 1; i <= 7; ++i) publisher->Offer(Result(i));
    ASSERT_TRUE(console.WaitFor("unreachable")) << console.Text();
    publisher.Stop();
    // All 7 are still unsent when the first publisher stops, and the stop says so.
    EXPECT_NE(console.Text().find("MQTT: stopped; 7 results stay queued for the next start\n"),
              std::string::npos)
        << console.Text();
  }
  ASSERT_EQ(broker.Start(), "");
  RunningPublisher publisher(Options(port));
  // The second publisher loads the 7 left on disk before it takes result 8.
  ASSERT_TRUE(console.WaitFor("(7 results queued from before)")) << console.Text();
  publisher->Offer(Result(8));
  ASSERT_TRUE(subscriber.WaitForLive(kResult, 8, 20s))
      << subscriber.Live(kResult).size() << broker.Log() << console.Text();
  EXPECT_EQ(Sequences(subscriber.Live(kResult)), SequenceRange(1, 8));
  // The weights show that the payloads read back from disk are those of the original results, in
  // their original order.
  EXPECT_EQ(Weights(subscriber.Live(kResult)), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(PublisherTest, TheBoundDropsTheOldestAndCounts) {
  Subscriber subscriber(broker.port(), "dimcore/+/result");
  ASSERT_TRUE(subscriber.WaitSubscribed());
  const int port = broker.port();
  broker.Stop();
  // Room for 4 results, with the broker already down.
  RunningPublisher publisher(Options(port, 4));
  ASSERT_TRUE(console.WaitFor("unreachable")) << console.Text();
  for (int i = 1; i <= 10; ++i) publisher->Offer(Result(i));
  ASSERT_TRUE(
      console.WaitFor("MQTT: the queue is full (4 results); the oldest are dropped until "
                      "the broker takes them ("))
      << console.Text();
  // With 10 offered and room for 4, results 1 to 6 are dropped and the mark reads MarkLine(6, 10).
  // Results 7 to 10 stay, which is what arrives once the broker is back.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return testsupport::ReadFile(dir.file("mqtt-queue/done")) ==
               fleet::DiskQueue::MarkLine(6, 10);
      },
      10s));
  // The overflow is reported once, however many results are dropped.
  EXPECT_EQ(console.Count("the queue is full"), 1u) << console.Text();
  ASSERT_EQ(broker.Start(), "");
  ASSERT_TRUE(subscriber.WaitForLive(kResult, 4, 20s));
  EXPECT_EQ(Sequences(subscriber.Live(kResult)), SequenceRange(7, 10));
  // The station goes on: the next result follows.
  publisher->Offer(Result(11));
  ASSERT_TRUE(subscriber.WaitForLive(kResult, 5, 10s));
  EXPECT_EQ(SequenceOf(subscriber.Live(kResult).back().payload), 11u);
}

// Brokers that cannot be used: one clear line each, whatever the number of attempts, and the
// results wait in the queue.
TEST_F(PublisherTest, UnusableBrokersSayWhyOnce) {
  // This broker rejects the anonymous login, and the user and password given in every case are not
  // accepted either, so it answers with not authorised.
  MqttBroker refusing("allow_anonymous false\n");
  ASSERT_EQ(refusing.Start(), "");
  fleettest::SilentListener silent;
  // The port is free when it is picked, so connecting to it is refused.
  const int nobody = fleettest::FreePort();
  struct Case {
    const char* name;
    std::string host;
    int port;
    std::string line;
  };
  const Case cases[] = {
      {"credentials refused", "127.0.0.1", refusing.port(),
       "MQTT: broker " + refusing.Address() +
           " refused the connection (Connection Refused: not authorised.); results are queued\n"},
      {"nobody listens", "127.0.0.1", nobody,
       "MQTT: broker 127.0.0.1:" + std::to_string(nobody) +
           " unreachable (Connection refused); results are queued\n"},
      {"never answers", "127.0.0.1", silent.port(),
       "MQTT: broker 127.0.0.1:" + std::to_string(silent.port()) +
           " accepted the connection but did not answer within " + AnswerSeconds() +
           " s; results are queued\n"},
      {"unknown host", "nosuchhost.invalid", 1883,
       "MQTT: broker nosuchhost.invalid:1883 unreachable (host not found); results are queued\n"},
  };
  // Each case has its own console and its own queue folder, so line counts and leftover results do
  // not carry over from an earlier case.
  for (const Case& c : cases) {
    Console caseConsole;
    fleet::Publisher::Options options = Options(c.port);
    options.settings.host = c.host;
    options.settings.user = "station";
    options.settings.password = "wrong";
    options.settings.passwordFile = "given";
    options.console = &caseConsole;
    testsupport::TempDir queue;
    options.queueFolder = queue.file("q");
    RunningPublisher publisher(options);
    publisher->Offer(Result(1));
    // The allowance is 20 s, enough for the never-answers case to use up its whole answer timeout
    // first.
    ASSERT_TRUE(caseConsole.WaitFor(c.line, 20s)) << c.name << ": " << caseConsole.Text();
    // Several attempts later there is still the one line.
    const std::uint64_t attempts = publisher->Attempts();
    ASSERT_TRUE(WaitUntil([&] { return publisher->Attempts() >= attempts + 3; }, 20s)) << c.name;
    // Every kind of failure writes its "MQTT: broker" line once, whatever the number of attempts.
    EXPECT_EQ(caseConsole.Count("MQTT: broker"), 1u) << c.name << ": " << caseConsole.Text();
    publisher.Stop();
    // The one offered result was never accepted by any of these brokers, so it stays queued.
    EXPECT_NE(caseConsole.Text().find("MQTT: stopped; 1 results stay queued"), std::string::npos)
        << c.name;
  }
}

}  // namespace
