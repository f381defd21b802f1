#include "fleet/Publisher.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

namespace fleet {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// UTC, ISO 8601, milliseconds: "2026-01-31T08:15:02.250Z".
std::string IsoTime(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto millis = std::chrono::duration_cast<milliseconds>(since).count();
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  long fraction = static_cast<long>(millis % 1000);
  if (fraction < 0) {
    fraction += 1000;
    --seconds;
  }
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03ldZ", text, fraction);
  return full;
}

std::string ErrorText(int code, int error = errno) {
  if (code == MOSQ_ERR_ERRNO) return std::strerror(error);
  if (code == MOSQ_ERR_EAI) return "host not found";
  // The library has no text of its own for it.
  if (code == MOSQ_ERR_KEEPALIVE) return "no answer within the keep-alive interval";
  return mosquitto_strerror(code);
}

// "10", "0.5": a duration in seconds as people write it.
std::string Seconds(milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

void InitialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// How long a queue whose disk refuses writes waits before it is tried again.
constexpr milliseconds kDiskRetry{1000};

}  // namespace

// A connection being opened on a thread of its own: the library resolves the host name there,
// which may take as long as the resolver likes. Shared by that thread and the publisher; whoever
// is last lets go of the client when the publisher has abandoned it.
struct Publisher::Opening {
  Opening() : wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Opening() {
    if (wake >= 0) close(wake);
  }
  std::mutex mutex;
  bool done = false;       // under mutex
  bool abandoned = false;  // under mutex; the opening thread then destroys the client
  int code = MOSQ_ERR_SUCCESS;
  int error = 0;
  mosquitto* client = nullptr;
  int wake = -1;  // eventfd: done
};

Publisher::Publisher(Options options)
    : options_(std::move(options)),
      console_(options_.console != nullptr ? *options_.console : std::cout),
      queue_(options_.queueFolder, options_.settings.queueLimit, console_, options_.inboxLimit),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      retry_(options_.firstRetry) {
  InitialiseLibrary();
  // Before any result is offered: numbers go on from what the disk holds.
  queue_.Load();
}

Publisher::~Publisher() {
  ReleaseClient();
  if (wake_ >= 0) close(wake_);
}

void Publisher::ReleaseClient() {
  if (opening_) {
    std::lock_guard<std::mutex> lock(opening_->mutex);
    if (!opening_->done) {
      opening_->abandoned = true;
      client_ = nullptr;
    }
  }
  opening_.reset();
  if (client_ != nullptr) {
    mosquitto_destroy(client_);
    client_ = nullptr;
  }
}

std::string Publisher::ResultTopic() const {
  return options_.settings.topicPrefix + "/" + options_.settings.stationId + "/result";
}

std::string Publisher::StateTopic() const {
  return options_.settings.topicPrefix + "/" + options_.settings.stationId + "/state";
}

std::string Publisher::ResultPayload(const core::PublishedResult& result,
                                     const std::string& stationId, std::uint64_t sequence) {
  nlohmann::json document = nlohmann::json::parse(result.document, nullptr, false);
  if (!document.is_object()) {
    // Never expected (the server writes objects); the text still reaches the broker.
    document = nlohmann::json::object({{"document", result.document}});
  }
  document["station_id"] = stationId;
  document["sequence"] = sequence;
  document["time"] = IsoTime(result.when);
  document["method"] = result.method;
  document["source"] = result.source;
  // Trade mode: the result log's number, so that a fleet can match each message with the log,
  // and the dimensional weight beside the real one. Without trade mode the payload is as ever.
  if (result.tradeSequence != 0) document["trade_sequence"] = result.tradeSequence;
  if (result.dimWeightG) document["dim_weight_g"] = *result.dimWeightG;
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Publisher::Offer(const core::PublishedResult& result) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.Push([result, stationId = options_.settings.stationId](std::uint64_t sequence) {
      return ResultPayload(result, stationId, sequence);
    });
    // While the disk refuses writes the publisher's thread tries again at its own pace: a result
    // here costs no more than its copy. Otherwise the record (and the mark, when the bound
    // dropped the oldest) is on disk before the client's file appears.
    if (!queue_.DiskFailing()) queue_.Sync();
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

void Publisher::Stop() {
  stop_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

void Publisher::Say(const std::string& line) { console_ << ("MQTT: " + line + "\n"); }

void Publisher::SayOnce(const std::string& line) {
  if (line == lastSaid_) return;
  lastSaid_ = line;
  Say(line);
}

void Publisher::Run() {
  const std::string broker = options_.settings.BrokerText();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    Say("publishing results to " + ResultTopic() + " on " + broker +
        (queue_.Empty() ? ""
                        : " (" + std::to_string(queue_.Size()) + " results queued from before)"));
  }
  nextAttempt_ = Clock::now();
  nextDiskRetry_ = Clock::now() + kDiskRetry;
  while (!stop_) {
    RetryDisk();
    if (link_ == Link::Down && Clock::now() >= nextAttempt_) Connect();
    if (link_ == Link::Connecting && Clock::now() >= answerDeadline_) {
      // A host that drops the packets never completes the connection; a broker that hangs does.
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const int socket = mosquitto_socket(client_);
      const bool accepted =
          socket >= 0 && getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
      Drop(accepted ? "broker " + broker + " accepted the connection but did not answer within " +
                          Seconds(options_.answerTimeout) + " s; results are queued"
                    : "broker " + broker + " unreachable (no connection within " +
                          Seconds(options_.answerTimeout) + " s); results are queued");
    }
    if (link_ == Link::Up) Send();
    milliseconds wait(100);
    if (link_ == Link::Down) {
      wait = std::min(wait, std::chrono::duration_cast<milliseconds>(nextAttempt_ - Clock::now()));
    }
    Service(std::max(wait, milliseconds(0)));
    TakeAcknowledgements();
  }
  Goodbye();
  // A last write for what waits in memory: what still cannot be written is lost, and said so.
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.Sync();
  std::string line;
  const std::uint64_t lost = queue_.Held() + queue_.LostUnsaid();
  if (lost > 0) {
    line = std::to_string(lost) + " results could not be written to " + options_.queueFolder +
           " and are lost";
  }
  if (!queue_.Empty()) {
    line += (line.empty() ? "" : "; ") + std::to_string(queue_.Size()) +
            " results stay queued for the next start";
  }
  if (!line.empty()) Say("stopped; " + line);
}

void Publisher::RetryDisk() {
  if (Clock::now() < nextDiskRetry_) return;
  nextDiskRetry_ = Clock::now() + kDiskRetry;
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (queue_.DiskFailing()) queue_.Sync();
}

void Publisher::Connect() {
  ++attempts_;
  const core::MqttSettings& s = options_.settings;
  client_ = mosquitto_new(("dimcore-" + s.stationId).c_str(), true, this);
  if (client_ == nullptr) {
    Drop("cannot make a client (" + std::string(std::strerror(errno)) + "); results are queued");
    return;
  }
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_max_inflight_messages_set(client_, static_cast<unsigned>(options_.window));
  mosquitto_connect_callback_set(client_, &Publisher::OnConnect);
  mosquitto_publish_callback_set(client_, &Publisher::OnPublish);
  const std::string offline = "offline";
  mosquitto_will_set(client_, StateTopic().c_str(), static_cast<int>(offline.size()),
                     offline.data(), s.qos, true);
  if (!s.user.empty()) {
    mosquitto_username_pw_set(client_, s.user.c_str(),
                              s.passwordFile.empty() ? nullptr : s.password.c_str());
  }
  if (s.tls) {
    const int code = mosquitto_tls_set(client_, s.caFile.c_str(), nullptr,
                                       s.certFile.empty() ? nullptr : s.certFile.c_str(),
                                       s.keyFile.empty() ? nullptr : s.keyFile.c_str(), nullptr);
    if (code != MOSQ_ERR_SUCCESS) {
      Drop("TLS cannot be set up (" + ErrorText(code) + "); results are queued");
      return;
    }
  }
  refusal_ = -1;
  // The library resolves the host name inside the connect call, for as long as the resolver
  // takes: on a thread of its own, so that a stop never waits for it. The client is the opening
  // thread's until it is done.
  auto opening = std::make_shared<Opening>();
  opening->client = client_;
  opening_ = opening;
  link_ = Link::Opening;
  std::thread([opening, host = s.host, port = s.port, keepAlive = options_.keepAliveSeconds,
               before = options_.beforeConnect] {
    if (before) before();
    const int code = mosquitto_connect_async(opening->client, host.c_str(), port, keepAlive);
    const int error = errno;
    std::lock_guard<std::mutex> lock(opening->mutex);
    opening->code = code;
    opening->error = error;
    opening->done = true;
    if (opening->abandoned) mosquitto_destroy(opening->client);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(opening->wake, &one, sizeof one);
  }).detach();
}

void Publisher::Opened() {
  int code = MOSQ_ERR_SUCCESS;
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(opening_->mutex);
    if (!opening_->done) return;
    code = opening_->code;
    error = opening_->error;
  }
  opening_.reset();
  if (code != MOSQ_ERR_SUCCESS) {
    Drop("broker " + options_.settings.BrokerText() + " unreachable (" + ErrorText(code, error) +
         "); results are queued");
    return;
  }
  link_ = Link::Connecting;
  answerDeadline_ = Clock::now() + options_.answerTimeout;
}

void Publisher::Drop(const std::string& line) {
  ReleaseClient();
  const bool wasUp = link_ == Link::Up;
  link_ = Link::Down;
  inFlight_.clear();
  acknowledged_.clear();
  sentUpTo_ = 0;
  SayOnce(line);
  if (wasUp) retry_ = options_.firstRetry;
  nextAttempt_ = Clock::now() + retry_;
  retry_ = std::min(retry_ * 2, options_.longestRetry);
}

void Publisher::Send() {
  const core::MqttSettings& s = options_.settings;
  if (inFlight_.size() >= options_.window) return;
  // Copied under the lock, published without it: the server's thread never waits for the library.
  std::vector<QueuedResult> next;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    for (const QueuedResult& result : queue_.Pending()) {
      if (inFlight_.size() + next.size() >= options_.window) break;
      if (result.sequence > sentUpTo_) next.push_back(result);
    }
  }
  const std::string topic = ResultTopic();
  for (const QueuedResult& result : next) {
    int messageId = 0;
    const int code = mosquitto_publish(client_, &messageId, topic.c_str(),
                                       static_cast<int>(result.payload.size()),
                                       result.payload.data(), s.qos, true);
    if (code != MOSQ_ERR_SUCCESS) {
      Drop("connection to " + s.BrokerText() + " lost (" + ErrorText(code) +
           "); results are queued");
      return;
    }
    sentUpTo_ = result.sequence;
    if (s.qos == 0) {
      // Nothing will acknowledge it, and the library may already have reported it sent, inside
      // the call, before its id was known: taken is delivered.
      acknowledged_.insert(result.sequence);
    } else {
      inFlight_[messageId] = result.sequence;
    }
  }
}

void Publisher::Service(milliseconds wait) {
  pollfd fds[3] = {{wake_, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
  const bool ours = client_ != nullptr && link_ != Link::Opening;
  if (ours && mosquitto_socket(client_) >= 0) {
    fds[1].fd = mosquitto_socket(client_);
    fds[1].events = static_cast<short>(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0));
  }
  if (link_ == Link::Opening) {
    fds[2].fd = opening_->wake;
    fds[2].events = POLLIN;
  }
  if (poll(fds, 3, static_cast<int>(wait.count())) < 0 && errno != EINTR) return;
  if ((fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = read(wake_, &count, sizeof count);
  }
  if (link_ == Link::Opening) {
    Opened();
    return;
  }
  if (client_ == nullptr) return;
  const std::string broker = options_.settings.BrokerText();
  auto lost = [&](int code) {
    if (link_ == Link::Up) {
      Drop("connection to " + broker + " lost (" + ErrorText(code) + "); results are queued");
    } else {
      Drop("broker " + broker + " unreachable (" + ErrorText(code) + "); results are queued");
    }
  };
  int code = MOSQ_ERR_SUCCESS;
  if ((fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) code = mosquitto_loop_read(client_, 1);
  if (code == MOSQ_ERR_SUCCESS && client_ != nullptr && (fds[1].revents & POLLOUT) != 0) {
    code = mosquitto_loop_write(client_, 1);
  }
  if (code == MOSQ_ERR_SUCCESS) code = mosquitto_loop_misc(client_);
  if (refusal_ > 0) {
    Drop("broker " + broker + " refused the connection (" + mosquitto_connack_string(refusal_) +
         "); results are queued");
    return;
  }
  if (code != MOSQ_ERR_SUCCESS) {
    lost(code);
    return;
  }
  if (link_ == Link::Connecting && refusal_ == 0) {
    link_ = Link::Up;
    retry_ = options_.firstRetry;
    const std::string online = "online";
    mosquitto_publish(client_, nullptr, StateTopic().c_str(), static_cast<int>(online.size()),
                      online.data(), options_.settings.qos, true);
    lastSaid_.clear();
    std::size_t queued = 0;
    {
      // The server's thread appends to the queue under this lock (Offer).
      std::lock_guard<std::mutex> lock(queueMutex_);
      queued = queue_.Size();
    }
    SayOnce("connected to " + broker +
            (queued == 0 ? "" : "; sending " + std::to_string(queued) + " queued results"));
    // A line about the next outage must come even when its reason is the last one's.
    lastSaid_.clear();
  }
}

void Publisher::TakeAcknowledgements() {
  if (acknowledged_.empty()) return;
  std::uint64_t upTo = 0;
  std::uint64_t front = UINT64_MAX;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    for (const QueuedResult& result : queue_.Pending()) {
      if (acknowledged_.count(result.sequence) == 0) break;
      upTo = result.sequence;
    }
    if (!queue_.Empty()) front = queue_.Pending().front().sequence;
  }
  // Acknowledgements of results dropped meanwhile, or now delivered, are done with.
  acknowledged_.erase(acknowledged_.begin(), acknowledged_.lower_bound(std::max(front, upTo + 1)));
  if (upTo == 0) return;
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.Delivered(upTo);
  // A failing disk is tried again at its own pace, not per acknowledgement.
  if (!queue_.DiskFailing()) queue_.Sync();
}

void Publisher::Goodbye() {
  if (client_ == nullptr) return;
  if (link_ == Link::Up) {
    // The last results go out with the state: a clean disconnect does not trigger the last will,
    // so "offline" is said explicitly. The socket is served a little longer for them and their
    // acknowledgements; what is not acknowledged by then stays queued for the next start.
    Send();
    const std::string offline = "offline";
    int messageId = -1;
    if (client_ != nullptr &&
        mosquitto_publish(client_, &messageId, StateTopic().c_str(),
                          static_cast<int>(offline.size()), offline.data(), options_.settings.qos,
                          true) == MOSQ_ERR_SUCCESS &&
        options_.settings.qos > 0) {
      inFlight_[messageId] = 0;
    }
    const auto deadline = Clock::now() + milliseconds(1000);
    while (client_ != nullptr && !inFlight_.empty() && Clock::now() < deadline) {
      Service(milliseconds(20));
      TakeAcknowledgements();
    }
    if (client_ != nullptr) {
      mosquitto_disconnect(client_);
      mosquitto_loop_write(client_, 1);
    }
  }
  ReleaseClient();
}

void Publisher::OnConnect(mosquitto*, void* self, int code) {
  static_cast<Publisher*>(self)->refusal_ = code;
}

void Publisher::OnPublish(mosquitto*, void* self, int messageId) {
  Publisher& publisher = *static_cast<Publisher*>(self);
  const auto found = publisher.inFlight_.find(messageId);
  if (found == publisher.inFlight_.end()) return;
  if (found->second != 0) publisher.acknowledged_.insert(found->second);
  publisher.inFlight_.erase(found);
}

}  // namespace fleet
