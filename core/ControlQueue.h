#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace core {

// Requests from the station's page for the command server, which serves them in its own poll
// cycle like a request file (the same dispatch, the same document) and hands the response line
// back instead of writing it to the response file. Bounded: a full queue refuses at once.
class ControlQueue {
 public:
  static constexpr std::size_t kMaxWaiting = 4;

  // One request on its way: the command, and the response once the server has answered.
  class Ticket {
   public:
    // Waits for the response line (without its line end); empty when none came in time or the
    // server will never answer (the station is stopping).
    std::optional<std::string> Wait(std::chrono::milliseconds timeout);
    // Answered, or given up by the server (then without a response).
    bool Finished();

   private:
    friend class ControlQueue;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::optional<std::string> response_;
  };

  // Queues a command ("MEASURE" or "CALIBRATE"); null when the queue is full or closed.
  std::shared_ptr<Ticket> Submit(const std::string& command);
  // Takes a request back that the server has not taken yet (its client gave up or went away);
  // false when it is already being carried out or finished.
  bool Withdraw(const std::shared_ptr<Ticket>& ticket);
  // Requests waiting for the server.
  std::size_t Waiting();
  // Closed: the command server has ended (or the station is stopping); nothing will be served.
  bool Closed();

  // The server's side: the oldest waiting command, if any, without waiting.
  struct Request {
    std::string command;
    std::shared_ptr<Ticket> ticket;
  };
  std::optional<Request> Take();
  static void Answer(const Request& request, const std::string& response);
  // The request will get no answer (its dispatch failed).
  static void Abandon(const Request& request);
  // No more requests: the waiting ones are finished without a response (the command server has
  // ended, or the station is stopping).
  void Close();

 private:
  static void Finish(Ticket& ticket, std::optional<std::string> response);

  std::mutex mutex_;
  std::deque<Request> waiting_;
  bool closed_ = false;
};

}  // namespace core
