#include "web/GuardedServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace web {
namespace {

using Clock = std::chrono::steady_clock;

// Set while the listening thread hands over a connection for which no thread or place is free.
thread_local bool tRefusing = false;

constexpr char kTooManyConnections[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
    "Content-Length: 33\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
    "{\"error\":\"too many connections\"}\n";

// What a refused client may still send is read and dropped for this long at most, so that it
// reads the refusal instead of losing it to a reset.
constexpr std::chrono::milliseconds kLinger{500};
constexpr std::size_t kLingerBytes = 256 * 1024;

int Millis(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::max<long long>(0, std::min<long long>(ms, 3600 * 1000)));
}

bool PollFor(int sock, short events, int ms) {
  pollfd p{sock, events, 0};
  return poll(&p, 1, ms) > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

void IpAndPort(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

void Linger(int sock) {
  shutdown(sock, SHUT_WR);
  const auto until = Clock::now() + kLinger;
  char drop[4096];
  std::size_t dropped = 0;
  while (dropped < kLingerBytes && PollFor(sock, POLLIN, Millis(until - Clock::now()))) {
    const ssize_t n = recv(sock, drop, sizeof drop, MSG_DONTWAIT);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
}

}  // namespace

// One client's connection as the library's stream: the client's bytes through a buffer of our
// own, counted and timed per request.
class GuardedServer::Connection : public httplib::Stream {
 public:
  Connection(int sock, const Limits& limits) : sock_(sock), limits_(limits) {}

  // Waits for the first bytes of the next request; false when none came in time or the client
  // has gone.
  bool WaitForRequest() { return pos_ < len_ || Fill(Millis(limits_.ioTimeout)); }

  void StartRequest() {
    headLeft_ = limits_.maxHead;
    bodyLeft_ = limits_.maxRequest > limits_.maxHead ? limits_.maxRequest - limits_.maxHead : 0;
    inHead_ = true;
    newlines_ = 0;
    readUntil_ = Clock::now() + limits_.requestTimeout;
    writing_ = false;
  }

  void CloseAfterAnswer() { closing_ = true; }
  bool closing() const { return closing_ || failure_ != Failure::None; }
  Failure failure() const { return failure_; }

  bool ClientGone() const {
    pollfd p{sock_, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  bool is_readable() const override { return pos_ < len_ || PollFor(sock_, POLLIN, ReadWait()); }

  bool is_writable() const override { return PollFor(sock_, POLLOUT, WriteWait()); }

  ssize_t read(char* ptr, size_t size) override {
    if (failure_ != Failure::None || ended_) return -1;
    if (pos_ == len_ && !Fill(ReadWait())) {
      if (!ended_ && Clock::now() >= readUntil_) failure_ = Failure::TooSlow;
      return -1;
    }
    std::size_t n = std::min(size, len_ - pos_);
    if (inHead_) {
      // Up to the empty line that ends the header block, and no further.
      std::size_t i = 0;
      while (i < n && inHead_) {
        if (headLeft_ == 0) break;
        --headLeft_;
        const char c = buffer_[pos_ + i++];
        if (c == '\n') {
          if (++newlines_ == 2) inHead_ = false;
        } else if (c != '\r') {
          newlines_ = 0;
        }
      }
      if (i == 0) {
        failure_ = Failure::HeadTooLarge;
        return -1;
      }
      n = i;
    } else {
      n = std::min(n, bodyLeft_);
      if (n == 0) {
        failure_ = Failure::RequestTooLarge;
        return -1;
      }
      bodyLeft_ -= n;
    }
    std::memcpy(ptr, buffer_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!writing_) {
      writing_ = true;
      writeUntil_ = Clock::now() + limits_.requestTimeout;
    }
    if (!PollFor(sock_, POLLOUT, WriteWait())) return -1;
    // Never blocks: what does not fit now waits in the next poll, which keeps the deadlines.
    const ssize_t n = send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      IpAndPort(address, ip, port);
    }
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      IpAndPort(address, ip, port);
    }
  }

  socket_t socket() const override { return sock_; }

 private:
  int ReadWait() const {
    return std::min(Millis(limits_.ioTimeout), Millis(readUntil_ - Clock::now()));
  }
  int WriteWait() const {
    if (!writing_) return Millis(limits_.ioTimeout);
    return std::min(Millis(limits_.ioTimeout), Millis(writeUntil_ - Clock::now()));
  }

  bool Fill(int waitMs) {
    if (waitMs <= 0 || !PollFor(sock_, POLLIN, waitMs)) return false;
    const ssize_t n = recv(sock_, buffer_, sizeof buffer_, 0);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
  }

  const int sock_;
  const Limits& limits_;
  char buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::size_t headLeft_ = 0;
  std::size_t bodyLeft_ = 0;
  bool inHead_ = true;
  int newlines_ = 0;  // line ends in a row, blank carriage returns aside
  Clock::time_point readUntil_ = Clock::now();
  Clock::time_point writeUntil_ = Clock::now();
  bool writing_ = false;
  bool ended_ = false;
  bool closing_ = false;
  Failure failure_ = Failure::None;
};

// The threads that serve connections, and the few connections that may wait for one. A connection
// beyond those is served at once on the listening thread, as a refusal.
class GuardedServer::Pool : public httplib::TaskQueue {
 public:
  Pool(int threads, int waiting) : waiting_(static_cast<std::size_t>(std::max(0, waiting))) {
    for (int i = 0; i < std::max(1, threads); ++i) {
      workers_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "page");
        Work();
      });
    }
  }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopping_ && jobs_.size() < waiting_) {
        jobs_.push_back(std::move(fn));
        ready_.notify_one();
        return;
      }
    }
    tRefusing = true;
    fn();
    tRefusing = false;
  }

  // Serves what is still queued (each is closed at once, the server being stopped) and joins.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const std::size_t waiting_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

thread_local GuardedServer::Connection* GuardedServer::current_ = nullptr;

GuardedServer::GuardedServer(Limits limits) : limits_(limits) {
  new_task_queue = [this] { return new Pool(limits_.threads, limits_.waiting); };
}

GuardedServer::~GuardedServer() = default;

void GuardedServer::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Wakes every thread that waits for a client's bytes or for it to take ours.
    for (const socket_t sock : open_) ::shutdown(sock, SHUT_RDWR);
  }
  stop();
}

void GuardedServer::CloseAfterAnswer() {
  if (current_ != nullptr) current_->CloseAfterAnswer();
}

bool GuardedServer::ClientGone() { return current_ != nullptr && current_->ClientGone(); }

GuardedServer::Failure GuardedServer::RequestFailure() {
  return current_ != nullptr ? current_->failure() : Failure::None;
}

bool GuardedServer::Register(socket_t sock) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  open_.insert(sock);
  return true;
}

void GuardedServer::Unregister(socket_t sock) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(sock);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  if (tRefusing || !Register(sock)) {
    // Nothing read from it yet: a plain close reaches the client after the answer.
    send(sock, kTooManyConnections, sizeof kTooManyConnections - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(sock);
    return false;
  }
  bool linger = false;
  {
    Connection connection(sock, limits_);
    current_ = &connection;
    for (int served = 0; served < limits_.keepAliveMax; ++served) {
      if (!connection.WaitForRequest()) break;
      connection.StartRequest();
      bool closedByClient = false;
      // The library would cut a whole answer into the parts asked for, as many as asked for.
      const bool ok =
          process_request(connection, served + 1 == limits_.keepAliveMax, closedByClient,
                          [](httplib::Request& req) { req.ranges.clear(); });
      if (!ok || closedByClient || connection.closing()) {
        linger = connection.closing();
        break;
      }
    }
    current_ = nullptr;
  }
  // Still registered while it lingers, so that a stop ends the lingering too.
  if (linger) Linger(sock);
  Unregister(sock);
  close(sock);
  return true;
}

}  // namespace web
