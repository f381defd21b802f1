#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/AuditTrail.h"
#include "core/Configuration.h"
#include "core/ConsoleTail.h"
#include "core/ControlQueue.h"
#include "core/CoreParams.h"
#include "core/LivePictures.h"
#include "core/Metrics.h"
#include "core/ResultFeed.h"
#include "core/ScaleStatus.h"
#include "core/TradeLogView.h"

namespace web {

// The shared records the page reads. params and configuration are required; every other record
// may be null (that part of the page then stays empty). All must outlive the server.
struct Records {
  CoreParams* params = nullptr;
  Configuration* configuration = nullptr;
  core::ResultFeed* results = nullptr;
  core::LivePictures* pictures = nullptr;
  core::ScaleStatus* scale = nullptr;
  core::Metrics* metrics = nullptr;
  core::ConsoleTail* console = nullptr;
  // Only with control on: POST /api/measure and /api/calibrate go to the command server here.
  core::ControlQueue* control = nullptr;
  // The running software's identity (always shown) and the event counter (trade mode only).
  std::string softwareVersion;
  std::string softwareSha256;
  const core::AuditTrail* audit = nullptr;
  // Trade mode's result log (shown as "alibi" in /api/status).
  const core::TradeLogView* tradeLog = nullptr;
};

// The station's page, its JSON API and its metrics over HTTP, on threads of its own. It reads
// copies of the records and never holds a lock the modules need while it talks to a client.
class PageServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: any free port (see port())
    // Names a request's Host may give besides the listen address and loopback ([http] hosts).
    std::vector<std::string> hosts;
    // Threads that serve connections; a connection holds one while it is open.
    int threads = 8;
    // Connections accepted beyond those being served, waiting for a thread; any further one is
    // refused at once. The page never holds more than threads + waitingConnections + 1 (the
    // listener) descriptors, whatever clients do.
    int waitingConnections = 24;
    // Longest wait for a client's next bytes, and for it to take ours.
    std::chrono::milliseconds ioTimeout{3000};
    // Longest time for a whole request to arrive (line, headers and body), and for a whole answer
    // to be taken: a client that trickles is cut off after it.
    std::chrono::milliseconds requestTimeout{10000};
    // Longest request line and header block together; the library also bounds each line (8 KiB).
    std::size_t maxHead = 16384;
    // Longest request body, sent with its length or in chunks.
    std::size_t maxBody = 4096;
    // Longest wait of a control request for the command server's answer (its slowest answer is
    // two module waits of a little over 100 s); a request still queued then is withdrawn.
    std::chrono::milliseconds controlTimeout{210000};
  };

  PageServer(Records records, Options options);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Binds and starts serving; false with the reason when it cannot listen.
  bool Start(std::string* error);
  // Stops listening, closes every open connection (a client that trickles holds nothing up) and
  // joins the threads.
  void Stop();
  // The port it listens on (the one chosen for port 0).
  int port() const { return port_; }

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace web
