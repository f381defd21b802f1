#pragma once

// A raw TCP connection to the page on loopback, for clients no HTTP library would be: requests
// that never end, bytes trickled one at a time, connections opened and left idle.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "tests/support/StationProcess.h"

namespace webtest {

class RawConnection {
 public:
  // receiveBuffer: a small socket buffer for a client that reads slowly or not at all.
  explicit RawConnection(int port, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { Close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Sends all bytes; false when the server closed or the bytes did not go within 10 s.
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(testsupport::Scaled(std::chrono::seconds(10)).count())) <=
              0 ||
          (p.revents & (POLLERR | POLLHUP)) != 0) {
        return false;
      }
      const ssize_t n =
          send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Sends head once, then piece again and again until the server answers or closes, or limit
  // bytes went out. Returns the bytes sent; *answered tells whether the server spoke first.
  size_t SendUntilAnswered(const std::string& head, const std::string& piece, size_t limit,
                           bool* answered) {
    *answered = false;
    std::string pending = head;
    size_t sent = 0;
    while (sent < limit) {
      pollfd p{fd_, POLLIN | POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(testsupport::Scaled(std::chrono::seconds(10)).count())) <=
          0) {
        return sent;  // neither taken nor answered: the server stalls
      }
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        *answered = true;
        return sent;
      }
      if (pending.empty()) {
        while (pending.size() < 65536) pending += piece;
      }
      const ssize_t n = send(fd_, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        *answered = true;  // closed (reset) by the server
        return sent;
      }
      pending.erase(0, static_cast<size_t>(n));
      sent += static_cast<size_t>(n);
    }
    return sent;
  }

  // Reads until the server closes the connection or the deadline passes; true when it closed (a
  // reset counts as closed).
  bool ReadUntilClosed(std::chrono::milliseconds timeout, std::string* received) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(timeout);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      received->append(buffer, static_cast<size_t>(n));
    }
  }

  // Whether the server has closed the connection (or reset it) by now, without waiting; bytes it
  // sent before are appended to received.
  bool ClosedByServer(std::string* received) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return false;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return true;
      received->append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The status code of the first answer in bytes received ("HTTP/1.1 413 ..."), 0 when none.
inline int StatusOf(const std::string& received) {
  if (received.rfind("HTTP/1.1 ", 0) != 0 || received.size() < 12) return 0;
  return std::stoi(received.substr(9, 3));
}

}  // namespace webtest
