#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>

namespace web {

// cpp-httplib's server with the bounds a station that runs for months needs and the library does
// not keep by itself. The library's routing, parsing and answers are used as they are; its
// connections are served here:
// - at most `threads` connections are served and `waiting` more wait for a thread; any further
//   one is answered 503 and closed at once, so the page's descriptors are bounded;
// - a request (line, headers and body, chunked or not) may bring at most `maxRequest` bytes, its
//   line and headers at most `maxHead` of them, and must arrive whole within `requestTimeout`;
//   beyond either the connection is answered and closed, nothing more is read. Its answer must be
//   taken within `requestTimeout` too, and every wait for the client's next bytes or for room for
//   ours lasts at most `ioTimeout`;
// - ranges are ignored: every answer is whole;
// - Shutdown closes every open connection, so no client can hold up the station's stop.
class GuardedServer : public httplib::Server {
 public:
  struct Limits {
    int threads = 8;
    int waiting = 24;
    std::size_t maxHead = 16384;
    std::size_t maxRequest = 16384 + 4096;
    std::chrono::milliseconds requestTimeout{10000};
    std::chrono::milliseconds ioTimeout{3000};
    int keepAliveMax = 100;
  };

  // Why the request being served could not be read whole.
  enum class Failure { None, HeadTooLarge, RequestTooLarge, TooSlow };

  explicit GuardedServer(Limits limits);
  ~GuardedServer() override;

  // Stops listening, closes every open connection and, with the listening thread, the threads.
  void Shutdown();

  // For a handler, about the connection its request came on (the thread serves only that one):
  // close it once the answer is out.
  static void CloseAfterAnswer();
  // The client has closed or reset its side: nobody will read an answer.
  static bool ClientGone();
  // Why its request could not be read whole (its answer then closes the connection).
  static Failure RequestFailure();

 private:
  class Connection;
  class Pool;

  bool process_and_close_socket(socket_t sock) override;
  // False when the server is stopping (the socket is then not served).
  bool Register(socket_t sock);
  void Unregister(socket_t sock);

  static thread_local Connection* current_;  // the connection this thread serves

  const Limits limits_;
  std::mutex mutex_;  // guards open_ and stopping_
  std::set<socket_t> open_;
  bool stopping_ = false;
};

}  // namespace web
