// The publisher where the library or the disk work against it: QoS 0, a queue that cannot be
// written, and a stop while a connection is being opened.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "fleet/Publisher.h"
#include "tests/fleet/MqttBroker.h"
#include "tests/support/StationProcess.h"

namespace {

using fleettest::FirstArrivals;
using fleettest::Message;
using fleettest::MqttBroker;
using fleettest::SequenceOf;
using fleettest::Subscriber;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

const std::string kResult = "dimcore/dock-1/result";

core::PublishedResult Result(int number) {
  core::PublishedResult result;
  result.source = "MEASURE";
  result.document = "{\"STATUS\":true,\"W\":" + std::to_string(number) + ".0}";
  result.method = "contour";
  result.when = std::chrono::system_clock::now();
  result.number = static_cast<std::uint64_t>(number);
  return result;
}

// The console of a publisher: written by its thread, read by the test.
class SharedConsole : public std::ostream {
 public:
  SharedConsole() : std::ostream(&buffer_) {}
  std::string Text() { return buffer_.Text(); }
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return WaitUntil([&] { return Text().find(text) != std::string::npos; },
                     testsupport::Scaled(timeout));
  }

 private:
  class Buffer : public std::streambuf {
   public:
    std::string Text() {
      std::lock_guard<std::mutex> lock(mutex_);
      return text_;
    }

   protected:
    int overflow(int c) override {
      if (c != EOF) xsputn(reinterpret_cast<const char*>(&c), 1);
      return c;
    }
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

// A publisher on its own thread, always stopped.
class PublisherThread {
 public:
  explicit PublisherThread(fleet::Publisher::Options options) : publisher_(std::move(options)) {
    thread_ = std::thread([this] { publisher_.Run(); });
  }
  ~PublisherThread() { Stop(); }
  void Stop() {
    publisher_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  fleet::Publisher* operator->() { return &publisher_; }

 private:
  fleet::Publisher publisher_;
  std::thread thread_;
};

class PublisherRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(broker.Start(), "") << "the tests need a broker"; }

  fleet::Publisher::Options Options() {
    fleet::Publisher::Options options;
    options.settings.enabled = true;
    options.settings.host = "127.0.0.1";
    options.settings.port = broker.port();
    options.settings.stationId = "dock-1";
    options.queueFolder = dir.file("mqtt-queue");
    options.firstRetry = 50ms;
    options.longestRetry = 200ms;
    options.answerTimeout = testsupport::Scaled(2000ms);
    options.keepAliveSeconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(testsupport::Scaled(5000ms)).count());
    options.console = &console;
    return options;
  }

  testsupport::TempDir dir;
  SharedConsole console;
  MqttBroker broker;
};

// With QoS 0 the library reports a message sent before its id is known: results must not keep
// a place in the window for ever, neither in this run nor after a restart.
TEST_F(PublisherRecoveryTest, QosZeroNeverStalls) {
  Subscriber subscriber(broker.port(), kResult);
  ASSERT_TRUE(subscriber.WaitSubscribed());
  fleet::Publisher::Options options = Options();
  options.settings.qos = 0;
  {
    PublisherThread publisher(options);
    ASSERT_TRUE(console.WaitFor("MQTT: connected to")) << console.Text();
    for (int i = 1; i <= 40; ++i) publisher->Offer(Result(i));
    ASSERT_TRUE(subscriber.WaitForLive(kResult, 40, testsupport::Scaled(10s)))
        << subscriber.Live(kResult).size() << "\n"
        << console.Text();
  }
  PublisherThread publisher(options);
  for (int i = 41; i <= 80; ++i) publisher->Offer(Result(i));
  ASSERT_TRUE(subscriber.WaitForLive(kResult, 80, testsupport::Scaled(10s)))
      << subscriber.Live(kResult).size() << "\n"
      << console.Text();
  EXPECT_EQ(FirstArrivals(subscriber.Live(kResult)).size(), 80u);
}

// Results that never reached the disk are never sent (their numbers are not durable), and the
// stop says that they are lost rather than queued. Once the disk takes writes again, numbering
// goes on without repeating a number the broker has seen.
TEST_F(PublisherRecoveryTest, ResultsTheDiskRefusedAreNotSentAndTheStopSaysTheyAreLost) {
  Subscriber subscriber(broker.port(), kResult);
  ASSERT_TRUE(subscriber.WaitSubscribed());
  const std::string folder = dir.file("mqtt-queue");
  testsupport::WriteFile(folder, "a file where the queue's folder should be");
  {
    // Memory holds two of them: the third is lost before the stop, and counted there too.
    fleet::Publisher::Options refused = Options();
    refused.inboxLimit = 2;
    PublisherThread publisher(refused);
    ASSERT_TRUE(console.WaitFor("MQTT: connected to")) << console.Text();
    for (int i = 1; i <= 3; ++i) publisher->Offer(Result(i));
    ASSERT_TRUE(console.WaitFor("results are kept in memory only")) << console.Text();
    publisher.Stop();
    EXPECT_NE(console.Text().find("MQTT: stopped; 3 results could not be written to " + folder +
                                  " and are lost\n"),
              std::string::npos)
        << console.Text();
    EXPECT_EQ(console.Text().find("stay queued"), std::string::npos) << console.Text();
  }
  std::remove(folder.c_str());
  PublisherThread publisher(Options());
  publisher->Offer(Result(4));
  ASSERT_TRUE(subscriber.WaitForLive(kResult, 1, testsupport::Scaled(10s))) << console.Text();
  publisher.Stop();
  const std::vector<Message> live = subscriber.Live(kResult);
  FirstArrivals(live);
  EXPECT_EQ(nlohmann::json::parse(live.back().payload)["W"], 4.0);
}

// A resolver that hangs (a name server that never answers) holds the connecting thread, never
// the stop; the result waits in the queue.
TEST_F(PublisherRecoveryTest, TheStopDoesNotWaitForTheResolver) {
  // Outlives the test: the connecting thread comes back only once released.
  struct Resolver {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool left = false;
  };
  auto resolver = std::make_shared<Resolver>();
  fleet::Publisher::Options options = Options();
  options.beforeConnect = [resolver] {
    std::unique_lock<std::mutex> lock(resolver->mutex);
    resolver->entered = true;
    resolver->changed.notify_all();
    resolver->changed.wait(lock, [&] { return resolver->released; });
    resolver->left = true;
    resolver->changed.notify_all();
  };
  auto release = [&] {
    std::unique_lock<std::mutex> lock(resolver->mutex);
    resolver->released = true;
    resolver->changed.notify_all();
  };
  {
    auto publisher = std::make_unique<PublisherThread>(options);
    {
      std::unique_lock<std::mutex> lock(resolver->mutex);
      ASSERT_TRUE(resolver->changed.wait_for(lock, testsupport::Scaled(10s),
                                             [&] { return resolver->entered; }));
    }
    (*publisher)->Offer(Result(1));
    auto stopped = std::async(std::launch::async, [&] { publisher.reset(); });
    const bool bounded = stopped.wait_for(testsupport::Scaled(10s)) == std::future_status::ready;
    release();
    stopped.wait();
    EXPECT_TRUE(bounded) << "the stop waited for the resolver";
  }
  EXPECT_NE(console.Text().find("MQTT: stopped; 1 results stay queued for the next start\n"),
            std::string::npos)
      << console.Text();
  std::unique_lock<std::mutex> lock(resolver->mutex);
  EXPECT_TRUE(
      resolver->changed.wait_for(lock, testsupport::Scaled(10s), [&] { return resolver->left; }));
}

}  // namespace
