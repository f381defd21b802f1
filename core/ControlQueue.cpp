/*
 * Passes page commands to the command server through a bounded queue of shared tickets. Submit
 * queues a request, the server's Take removes the oldest, and Answer, Abandon or Close finish the
 * ticket and wake its Wait. Withdraw only finds requests that have not yet been taken.
 */
#include "core/ControlQueue.h"

#include <utility>

namespace core {

std::optional<std::string> ControlQueue::Ticket::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns on finish or on timeout; response_ stays empty until Finish, and Abandon and Close
  // finish a ticket without one.
  done_.wait_for(lock, timeout, [this] { return finished_; });
  return response_;
}

bool ControlQueue::Ticket::Finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

std::shared_ptr<ControlQueue::Ticket> ControlQueue::Submit(const std::string& command) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With kMaxWaiting at 4, a fifth waiting request is refused, as is any request after Close.
  if (closed_ || waiting_.size() >= kMaxWaiting) return nullptr;
  auto ticket = std::make_shared<Ticket>();
  waiting_.push_back(Request{command, ticket});
  return ticket;
}

bool ControlQueue::Withdraw(const std::shared_ptr<Ticket>& ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->ticket == ticket) {
      waiting_.erase(it);
      return true;
    }
  }
  return false;
}

std::size_t ControlQueue::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

bool ControlQueue::Closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::optional<ControlQueue::Request> ControlQueue::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_.empty()) return std::nullopt;
  Request request = std::move(waiting_.front());
  waiting_.pop_front();
  return request;
}

void ControlQueue::Answer(const Request& request, const std::string& response) {
  Finish(*request.ticket, response);
}

void ControlQueue::Abandon(const Request& request) { Finish(*request.ticket, std::nullopt); }

void ControlQueue::Close() {
  std::deque<Request> abandoned;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    // Waiting requests are moved out under the lock and finished after it is released, so no
    // ticket lock is taken while the queue lock is held.
    abandoned.swap(waiting_);
  }
  for (Request& request : abandoned) Finish(*request.ticket, std::nullopt);
}

void ControlQueue::Finish(Ticket& ticket, std::optional<std::string> response) {
  {
    std::lock_guard<std::mutex> lock(ticket.mutex_);
    ticket.finished_ = true;
    ticket.response_ = std::move(response);
  }
  ticket.done_.notify_all();
}

}  // namespace core
