// The real station while its page is attacked from loopback: a flood of idle connections, a chunked
// body and a header block that never end, and a client that trickles. The exchange answers every
// MEASURE, the station's descriptors and memory stay bounded, and a client's stop powers off at
// once. The figures are printed and go to the test's record (--gtest_output); nothing here is a
// timing goal.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/PageStation.h"
#include "tests/web/RawConnection.h"

namespace {

// Resident memory the attack may add to the station. An instrumented station keeps freed memory
// out of use for a while (AddressSanitizer's quarantine, 256 MiB by default) or shadows what it
// touches (ThreadSanitizer): its measurements' frames alone then grow it, whatever the page does.
// The native run holds the tight bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kSanitizerSlackKiB = 512 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr long kSanitizerSlackKiB = 512 * 1024;
#else
constexpr long kSanitizerSlackKiB = 0;
#endif
#else
constexpr long kSanitizerSlackKiB = 0;
#endif
constexpr long kResidentGrowthKiB = 64 * 1024 + kSanitizerSlackKiB;

using nlohmann::json;
using pagetest::PageStation;
using testsupport::WaitUntil;
using webtest::RawConnection;
using namespace std::chrono_literals;

int OpenDescriptors(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A client that sends one more header byte every 100 ms, well within the page's wait for the
// next, until it is cut off or told to stop.
class Trickler {
 public:
  explicit Trickler(int port) : raw_(port) {
    thread_ = std::thread([this] {
      if (!raw_.Send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")) return;
      std::unique_lock<std::mutex> lock(mutex_);
      while (!wake_.wait_for(lock, 100ms, [this] { return done_; })) {
        if (!raw_.Send("a")) return;
      }
    });
  }
  ~Trickler() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  RawConnection raw_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// The station's descriptors and resident memory at their highest while it runs, sampled every
// 20 ms on a thread of its own.
class PeakSampler {
 public:
  explicit PeakSampler(pid_t pid) : pid_(pid) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      do {
        fds_ = std::max(fds_, OpenDescriptors(pid_));
        rss_ = std::max(rss_, ResidentKiB(pid_));
      } while (!wake_.wait_for(lock, 20ms, [this] { return done_; }));
    });
  }
  // Stops sampling; the peaks.
  void Finish(int* fds, long* rss) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    *fds = fds_;
    *rss = rss_;
  }
  ~PeakSampler() {
    int fds;
    long rss;
    Finish(&fds, &rss);
  }

 private:
  const pid_t pid_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  int fds_ = 0;
  long rss_ = 0;
  std::thread thread_;
};

// Sends head, then piece after piece, until the page answers or limit bytes went.
std::thread EndlessRequest(int port, std::string head, std::string piece,
                           std::atomic<bool>* answered) {
  return std::thread([port, head = std::move(head), piece = std::move(piece), answered] {
    RawConnection raw(port);
    bool spoke = false;
    raw.SendUntilAnswered(head, piece, 64u << 20, &spoke);
    *answered = spoke;
  });
}

TEST(PageAbuse, MeasuringGoesOnAndTheStationStaysBounded) {
  PageStation page;
  ASSERT_NE(page.Port(), 0) << page.station->Stdout();
  ASSERT_TRUE(page.Ready()) << page.station->Stdout();
  const pid_t pid = page.station->pid();

  auto timedMeasure = [&](double* ms) {
    const auto started = std::chrono::steady_clock::now();
    const json response = json::parse(page.Ask("MEASURE"), nullptr, false);
    *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count();
    return response.is_object() && response["STATUS"] == true;
  };
  double beforeMs = 0;
  ASSERT_TRUE(timedMeasure(&beforeMs)) << page.station->Stdout();
  const int fdsBefore = OpenDescriptors(pid);
  const long rssBefore = ResidentKiB(pid);

  // The attack: idle connections far beyond the page's bound, two requests that never end, and a
  // trickling client, all at once.
  PeakSampler sampler(pid);
  constexpr int kIdle = 300;
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawConnection>(page.Port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  std::atomic<bool> chunkedAnswered{false};
  std::atomic<bool> headersAnswered{false};
  std::thread chunked = EndlessRequest(
      page.Port(),
      "POST /api/measure HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
      "1000\r\n" + std::string(4096, 'a') + "\r\n", &chunkedAnswered);
  std::thread headers =
      EndlessRequest(page.Port(), "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                     "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n", &headersAnswered);
  auto trickler = std::make_unique<Trickler>(page.Port());

  // Every MEASURE is answered while it lasts, and the station holds a bounded number of
  // descriptors: the page's threads, those waiting for one, and a little for the pictures.
  double duringMs = 0;
  for (int i = 0; i < 3; ++i) {
    double ms = 0;
    EXPECT_TRUE(timedMeasure(&ms)) << page.station->Stdout() << page.station->Stderr();
    duringMs = std::max(duringMs, ms);
  }
  chunked.join();
  headers.join();
  int fdsPeak = 0;
  long rssPeak = 0;
  sampler.Finish(&fdsPeak, &rssPeak);
  EXPECT_TRUE(chunkedAnswered) << "the endless chunked body was read to its end";
  EXPECT_TRUE(headersAnswered) << "the endless header block was read to its end";
  EXPECT_LE(fdsPeak, fdsBefore + 8 + 24 + 4);
  EXPECT_LE(rssPeak, rssBefore + kResidentGrowthKiB);
  EXPECT_EQ(page.station->Stderr().find("Too many open files"), std::string::npos)
      << page.station->Stderr();

  std::cout << "page abuse: MEASURE " << beforeMs << " ms before, at most " << duringMs
            << " ms during; descriptors " << fdsBefore << " before, at most " << fdsPeak
            << " during; resident " << rssBefore / 1024 << " MiB before, at most " << rssPeak / 1024
            << " MiB during\n";
  ::testing::Test::RecordProperty("measure_ms_before", std::to_string(beforeMs));
  ::testing::Test::RecordProperty("measure_ms_during_max", std::to_string(duringMs));
  ::testing::Test::RecordProperty("descriptors_before", fdsBefore);
  ::testing::Test::RecordProperty("descriptors_peak", fdsPeak);
  ::testing::Test::RecordProperty("resident_kib_before", std::to_string(rssBefore));
  ::testing::Test::RecordProperty("resident_kib_peak", std::to_string(rssPeak));

  // A client's stop, with a fresh trickler on the page: the station ends and powers off at once
  // instead of waiting for the slow client.
  idle.clear();
  trickler = std::make_unique<Trickler>(page.Port());
  testsupport::WriteFileAtomically(page.run.request(),
                                   json{{"COMMAND", "APPLICATION_STOP"}}.dump());
  EXPECT_TRUE(page.station->WaitForExit(20s)) << page.station->Stdout();
  EXPECT_TRUE(testsupport::FileExists(page.run.poweroffLog())) << page.station->Stdout();
  trickler.reset();
}

}  // namespace
