// The page's server against hostile clients, in process on a loopback port: it answers only to
// the station's own names, bounds every request and connection, serves no partial content, stops
// at once whatever a client does, and takes back a control request whose client gave up.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/StationProcess.h"
#include "tests/web/RawConnection.h"
#include "web/PageServer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Scaled;
using testsupport::WaitUntil;
using webtest::RawConnection;
using webtest::StatusOf;

// A page on a free loopback port with its own records; control requests are answered by a
// stand-in for the command server while `answering` is set.
class Page {
 public:
  explicit Page(web::PageServer::Options options = web::PageServer::Options(),
                bool answering = true) {
    options.host = "127.0.0.1";
    options.port = 0;
    web::Records records;
    records.params = &params;
    records.configuration = &configuration;
    records.pictures = &pictures;
    records.control = &control;
    server_ = std::make_unique<web::PageServer>(records, options);
    std::string error;
    started_ = server_->Start(&error);
    EXPECT_TRUE(started_) << error;
    if (answering) {
      commandServer_ = std::thread([this] {
        while (!done_) {
          if (const auto request = control.Take()) {
            core::ControlQueue::Answer(*request, "{\"COMMAND\":\"" + request->command + "\"}");
          }
          std::unique_lock<std::mutex> lock(mutex_);
          wake_.wait_for(lock, 5ms, [this] { return done_.load(); });
        }
      });
    }
  }
  ~Page() {
    control.Close();
    server_->Stop();
    done_ = true;
    wake_.notify_all();
    if (commandServer_.joinable()) commandServer_.join();
  }

  int port() const { return server_->port(); }
  web::PageServer& server() { return *server_; }

  // One request on a connection of its own; the whole answer (the server closes it).
  std::string Exchange(const std::string& request) {
    RawConnection raw(port());
    EXPECT_TRUE(raw.connected());
    raw.Send(request);
    std::string received;
    EXPECT_TRUE(raw.ReadUntilClosed(10s, &received)) << received;
    return received;
  }

  CoreParams params;
  Configuration configuration;
  core::LivePictures pictures;
  core::ControlQueue control;

 private:
  std::unique_ptr<web::PageServer> server_;
  bool started_ = false;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread commandServer_;
};

std::string Body(const std::string& received) {
  const size_t end = received.find("\r\n\r\n");
  return end == std::string::npos ? "" : received.substr(end + 4);
}

// ---------------------------------------------------------------------------------------------
// Host and Origin: a site whose name is made to resolve to the station (DNS rebinding) is
// same-origin for the browser, so only the name in the request tells it apart.

struct HostCase {
  const char* name;
  const char* method;
  const char* path;
  std::string headers;  // every header line but Connection, each ending in \r\n; PORT: the port
  int status;
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

const HostCase kHosts[] = {
    {"ListenAddress", "GET", "/api/status", "Host: 127.0.0.1:PORT\r\n", 200},
    {"ListenAddressOtherPort", "GET", "/api/status", "Host: 127.0.0.1:9999\r\n", 200},
    {"ListenAddressNoPort", "GET", "/api/status", "Host: 127.0.0.1\r\n", 200},
    {"Localhost", "GET", "/api/status", "Host: localhost:PORT\r\n", 200},
    {"LocalhostCapitals", "GET", "/api/status", "Host: LocalHost.:PORT\r\n", 200},
    {"OtherLoopbackAddress", "GET", "/api/status", "Host: 127.0.0.2:PORT\r\n", 200},
    {"Ipv6Loopback", "GET", "/api/status", "Host: [::1]:PORT\r\n", 200},
    {"ConfiguredName", "GET", "/api/status", "Host: Board.Example:8080\r\n", 200},
    {"ForeignName", "GET", "/api/status", "Host: attacker.example:PORT\r\n", 421},
    {"ForeignNameConsole", "GET", "/api/console", "Host: attacker.example\r\n", 421},
    {"ForeignNamePage", "GET", "/", "Host: attacker.example\r\n", 421},
    {"ForeignAddress", "GET", "/api/status", "Host: 10.1.2.3:PORT\r\n", 421},
    {"LoopbackNameAsPrefix", "GET", "/api/status", "Host: localhost.attacker.example\r\n", 421},
    {"LoopbackAddressAsPrefix", "GET", "/api/status", "Host: 127.0.0.1.attacker.example\r\n", 421},
    {"UserInfo", "GET", "/api/status", "Host: 127.0.0.1@attacker.example\r\n", 421},
    {"ConfiguredNameAsPrefix", "GET", "/api/status", "Host: board.example.attacker.example\r\n",
     421},
    {"NoHost", "GET", "/api/status", "", 400},
    {"ForeignNameMeasures", "POST", "/api/measure",
     "Host: attacker.example:PORT\r\nX-Dimcore-Control: 1\r\nContent-Length: 0\r\n", 421},
    {"ForeignNameCalibrates", "POST", "/api/calibrate",
     "Host: attacker.example:PORT\r\nX-Dimcore-Control: 1\r\nContent-Length: 0\r\n", 421},
    {"ControlWithoutOrigin", "POST", "/api/measure",
     "Host: 127.0.0.1:PORT\r\nX-Dimcore-Control: 1\r\nContent-Length: 0\r\n", 200},
    {"ControlFromItsOwnPage", "POST", "/api/measure",
     "Host: 127.0.0.1:PORT\r\nOrigin: http://127.0.0.1:PORT\r\nX-Dimcore-Control: 1\r\n"
     "Content-Length: 0\r\n",
     200},
    {"ControlFromAConfiguredName", "POST", "/api/measure",
     "Host: 127.0.0.1:PORT\r\nOrigin: https://board.example\r\nX-Dimcore-Control: 1\r\n"
     "Content-Length: 0\r\n",
     200},
    {"ControlFromAnotherSite", "POST", "/api/measure",
     "Host: 127.0.0.1:PORT\r\nOrigin: http://attacker.example\r\nX-Dimcore-Control: 1\r\n"
     "Content-Length: 0\r\n",
     403},
    {"ControlFromANullOrigin", "POST", "/api/calibrate",
     "Host: 127.0.0.1:PORT\r\nOrigin: null\r\nX-Dimcore-Control: 1\r\nContent-Length: 0\r\n", 403},
    {"ControlFromAnotherScheme", "POST", "/api/measure",
     "Host: 127.0.0.1:PORT\r\nOrigin: file://127.0.0.1\r\nX-Dimcore-Control: 1\r\n"
     "Content-Length: 0\r\n",
     403},
};

class PageHosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(PageHosts, OnlyTheStationsOwnNames) {
  const HostCase& c = GetParam();
  web::PageServer::Options options;
  options.hosts = {"board.example"};
  Page page(options);
  std::string headers = c.headers;
  for (size_t at; (at = headers.find("PORT")) != std::string::npos;) {
    headers.replace(at, 4, std::to_string(page.port()));
  }
  const std::string received =
      page.Exchange(std::string(c.method) + " " + c.path + " HTTP/1.1\r\n" + headers +
                    "Connection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(received), c.status) << received;
  if (c.status != 200) {
    // Nothing of the station's state goes out with a refusal.
    EXPECT_EQ(Body(received).find("parameters"), std::string::npos) << received;
    EXPECT_EQ(Body(received).find("COMMAND"), std::string::npos) << received;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PageHosts, ::testing::ValuesIn(kHosts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Requests that never end: refused once the bound is passed, without reading the rest.

struct EndlessCase {
  const char* name;
  std::string head;
  std::string piece;  // sent again and again
  int status;
};
void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

const EndlessCase kEndless[] = {
    {"ChunkedBody",
     "POST /api/measure HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Dimcore-Control: 1\r\n"
     "Transfer-Encoding: chunked\r\n\r\n",
     "1000\r\n" + std::string(4096, 'a') + "\r\n", 413},
    {"ChunkedBodyOfAGet",
     "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
     "1000\r\n" + std::string(4096, 'a') + "\r\n", 400},
    {"BodyOfAGet",
     "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000\r\n\r\n",
     std::string(4096, 'a'), 400},
    {"ManyShortHeaderLines", "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-Filler: a\r\n",
     431},
    {"ManyLongHeaderLines", "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n",
     "X-Filler: " + std::string(4000, 'a') + "\r\n", 431},
};

class PageEndlessRequests : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(PageEndlessRequests, RefusedBeforeTheyEnd) {
  const EndlessCase& c = GetParam();
  Page page;
  RawConnection raw(page.port());
  ASSERT_TRUE(raw.connected());
  // Far more than any socket buffers hold: the server must have answered (or closed) long before.
  constexpr size_t kLimit = 64u << 20;
  bool answered = false;
  const size_t sent = raw.SendUntilAnswered(c.head, c.piece, kLimit, &answered);
  EXPECT_TRUE(answered) << sent << " bytes sent without an answer";
  EXPECT_LT(sent, kLimit);
  std::string received;
  EXPECT_TRUE(raw.ReadUntilClosed(10s, &received));
  // The refusal, unless the connection was reset under it (the client was still sending).
  if (!received.empty()) {
    EXPECT_EQ(StatusOf(received), c.status) << received;
  }
  // The page serves on.
  const std::string next =
      page.Exchange("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(next), 200) << next;
}

INSTANTIATE_TEST_SUITE_P(Cases, PageEndlessRequests, ::testing::ValuesIn(kEndless),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageBodies, ASmallChunkedBodyIsServed) {
  Page page;
  const std::string received = page.Exchange(
      "POST /api/measure HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Dimcore-Control: 1\r\n"
      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n4\r\nabcd\r\n0\r\n\r\n");
  EXPECT_EQ(StatusOf(received), 200) << received;
}

// ---------------------------------------------------------------------------------------------
// Ranges: the page serves whole answers only, however many parts a client asks for.

struct RangeCase {
  const char* name;
  std::string ranges;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

std::string ManyRanges(int count) {
  std::string ranges = "bytes=0-99";
  for (int i = 1; i < count; ++i) ranges += ",0-99";
  return ranges;
}

const RangeCase kRanges[] = {
    {"OneRange", "bytes=0-9"},
    {"TwoRanges", "bytes=0-9,20-29"},
    {"ThousandRanges", ManyRanges(1000)},
    {"Suffix", "bytes=-5"},
    {"Unsatisfiable", "bytes=999999999-"},
};

class PageRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PageRanges, AnsweredWhole) {
  Page page;
  httplib::Client client("127.0.0.1", page.port());
  const auto whole = client.Get("/page.js");
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  const auto res = client.Get("/page.js", httplib::Headers{{"Range", GetParam().ranges}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, whole->body);
  EXPECT_EQ(res->get_header_value("Content-Type"), whole->get_header_value("Content-Type"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PageRanges, ::testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Connections: a flood of idle ones holds a bounded number of descriptors; the rest are refused
// at once rather than queued.

TEST(PageConnections, BeyondTheBoundRefusedAtOnce) {
  web::PageServer::Options options;
  options.threads = 2;
  options.waitingConnections = 3;
  // Idle connections that are served would be held this long: the refusals come sooner.
  options.ioTimeout = 60s;
  options.requestTimeout = 60s;
  Page page(options);
  constexpr int kIdle = 20;
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawConnection>(page.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  // At most threads + waitingConnections stay open; every other is closed, with a 503 when the
  // client could still read it.
  std::vector<std::string> received(kIdle);
  int closed = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        closed = 0;
        for (int i = 0; i < kIdle; ++i) closed += idle[i]->ClosedByServer(&received[i]) ? 1 : 0;
        return closed >= kIdle - 5;
      },
      10s))
      << closed << " closed";
  for (const std::string& bytes : received) {
    if (!bytes.empty()) {
      EXPECT_EQ(StatusOf(bytes), 503) << bytes;
    }
  }
  // Once they are gone the page answers again.
  idle.clear();
  std::string answer;
  EXPECT_TRUE(WaitUntil(
      [&] {
        answer = page.Exchange(
            "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        return StatusOf(answer) == 200;
      },
      10s))
      << answer;
}

// ---------------------------------------------------------------------------------------------
// A client that trickles a request a byte at a time, each byte well within the wait for the next.

class Trickler {
 public:
  explicit Trickler(int port) : raw_(port) {
    thread_ = std::thread([this] {
      if (!raw_.Send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")) return;
      std::unique_lock<std::mutex> lock(mutex_);
      // The client's own pace, not a wait of the test.
      while (!wake_.wait_for(lock, 100ms, [this] { return done_; })) {
        if (!raw_.Send("a")) {
          cutOff_ = true;
          return;
        }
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
  bool connected() const { return raw_.connected(); }
  // The server closed the connection under it.
  bool CutOff() {
    std::string ignored;
    return cutOff_ || raw_.ClosedByServer(&ignored);
  }

 private:
  RawConnection raw_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> cutOff_{false};
  std::thread thread_;
};

TEST(PageSlowClients, CutOffWhenTheWholeRequestTakesTooLong) {
  web::PageServer::Options options;
  options.ioTimeout = 60s;  // every byte comes in time, the request as a whole does not
  options.requestTimeout = 500ms;
  Page page(options);
  Trickler slow(page.port());
  ASSERT_TRUE(slow.connected());
  EXPECT_TRUE(WaitUntil([&] { return slow.CutOff(); }, 10s));
}

TEST(PageSlowClients, StopDoesNotWaitForThem) {
  web::PageServer::Options options;
  options.ioTimeout = 60s;
  options.requestTimeout = 600s;
  auto page = std::make_unique<Page>(options, false);
  std::vector<std::unique_ptr<Trickler>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<Trickler>(page->port()));
    ASSERT_TRUE(slow.back()->connected());
  }
  // A control request waiting for an answer that does not come is ended too.
  std::thread waiting([&] {
    httplib::Client client("127.0.0.1", page->port());
    client.set_read_timeout(600, 0);
    client.Post("/api/measure", httplib::Headers{{"X-Dimcore-Control", "1"}}, "", "text/plain");
  });
  // Once the request is waiting and a later client was served, the slow ones are being read.
  ASSERT_TRUE(WaitUntil([&] { return page->control.Waiting() == 1; }, 10s));
  EXPECT_EQ(StatusOf(page->Exchange(
                "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")),
            200);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    page->server().Stop();
    stopped = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return stopped.load(); }, 10s));
  for (auto& client : slow) EXPECT_TRUE(WaitUntil([&] { return client->CutOff(); }, 10s));
  slow.clear();  // lets a stop that waits for them end
  stopper.join();
  waiting.join();
}

// ---------------------------------------------------------------------------------------------
// Control requests whose client gave up: taken back, never carried out after the client was told
// there is no answer.

TEST(PageControlRequests, TimedOutRequestIsWithdrawn) {
  web::PageServer::Options options;
  options.controlTimeout = 300ms;
  Page page(options, false);  // nobody serves the queue: the command server is busy
  httplib::Client client("127.0.0.1", page.port());
  const auto res =
      client.Post("/api/calibrate", httplib::Headers{{"X-Dimcore-Control", "1"}}, "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 504);
  EXPECT_NE(res->body.find("withdrawn"), std::string::npos) << res->body;
  EXPECT_EQ(page.control.Waiting(), 0u);
  EXPECT_FALSE(page.control.Take().has_value());
}

TEST(PageControlRequests, RequestOfAClientThatWentAwayIsWithdrawn) {
  web::PageServer::Options options;
  options.controlTimeout = 600s;
  Page page(options, false);
  RawConnection raw(page.port());
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(
      raw.Send("POST /api/measure HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Dimcore-Control: 1\r\n"
               "Content-Length: 0\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return page.control.Waiting() == 1; }, 10s));
  raw.Close();
  EXPECT_TRUE(WaitUntil([&] { return page.control.Waiting() == 0; }, 10s));
  EXPECT_FALSE(page.control.Take().has_value());
}

TEST(PageControlRequests, RefusedAtOnceWhenTheCommandServerHasEnded) {
  web::PageServer::Options options;
  options.controlTimeout = 600s;
  Page page(options, false);
  page.control.Close();  // what the station does when the command server's thread ends
  httplib::Client client("127.0.0.1", page.port());
  client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(Scaled(10s)).count(), 0);
  const auto res =
      client.Post("/api/measure", httplib::Headers{{"X-Dimcore-Control", "1"}}, "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_NE(res->body.find("the command server has ended"), std::string::npos) << res->body;
}

}  // namespace
