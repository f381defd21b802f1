/*
 * Runs a private mosquitto broker as a child process for tests, and provides an MQTT client that
 * records what arrives. MqttBroker writes a configuration file whose listener uses a loopback port
 * chosen once at construction. It then forks and execs the broker and polls until that port
 * accepts connections or the child has exited. Stop, Kill, Freeze and Thaw act on the stored pid,
 * which is -1 whenever no child is known to run. Subscriber passes itself to libmosquitto as the
 * callback context: the library's loop thread fills messages_ and subscribed_ under mutex_ and
 * signals changed_, while test-thread calls copy the list under the same lock. SequenceOf and
 * FirstArrivals read the "sequence" member of JSON payloads to check order and repeats.
 */
#include "tests/fleet/MqttBroker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "tests/support/StationProcess.h"

namespace fleettest {
namespace {

// True only when this process may execute the file at path; a missing file gives false as well.
bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The loopback address with this port (0: any free one, for bind).
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Readiness probe: a blocking connect succeeds once something listens on the port. The socket is
// closed at once either way, so each call opens and drops one connection on the broker.
bool AcceptsConnections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = Loopback(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// The messages on topic that are retained, or live.
std::vector<Message> OnTopic(const std::vector<Message>& messages, const std::string& topic,
                             bool retained) {
  std::vector<Message> chosen;
  for (const Message& message : messages) {
    if (message.topic == topic && message.retained == retained) chosen.push_back(message);
  }
  return chosen;
}

}  // namespace

// Checks each PATH entry in order, then the three sbin folders, and returns the first folder +
// "/mosquitto" that is executable. Empty entries are skipped rather than taken as the current
// folder: PATH "/usr/bin::/opt/bin" is searched as /usr/bin, /opt/bin, /usr/sbin, /usr/local/sbin,
// /sbin.
std::string MosquittoProgram() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::istringstream in(path);
    for (std::string folder; std::getline(in, folder, ':');) folders.push_back(folder);
  }
  folders.insert(folders.end(), {"/usr/sbin", "/usr/local/sbin", "/sbin"});
  for (const std::string& folder : folders) {
    if (!folder.empty() && Executable(folder + "/mosquitto")) return folder + "/mosquitto";
  }
  return "";
}

// Binding port 0 makes the kernel pick an unused port, and getsockname reads back which one. The
// socket is closed before returning, so the port is handed back and the caller binds it later.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// port_ is fixed here, so every Start, including a restart after Stop or Kill, listens on the same
// address and reconnecting clients find it again.
MqttBroker::MqttBroker(std::string extraConfig)
    : extraConfig_(std::move(extraConfig)), port_(FreePort()) {}

// Stop returns at once when no child runs, so destroying a broker that never started or was killed
// does nothing more.
MqttBroker::~MqttBroker() { Stop(); }

std::string MqttBroker::Start() {
  // A Start while a child already runs reports success without forking again.
  if (pid_ > 0) return "";
  const std::string program = MosquittoProgram();
  if (program.empty()) {
    return "the broker program mosquitto is not installed (scripts/setup.sh installs it: "
           "apt-get install mosquitto)";
  }
  // Rewritten on each Start. extraConfig_ comes last, after the built-in lines.
  // persistence_location lies inside dir_, so the saved sessions are found again by a restart of
  // the same MqttBroker.
  testsupport::WriteFile(dir_.file("mosquitto.conf"),
                         "listener " + std::to_string(port_) +
                             " 127.0.0.1\n"
                             "allow_anonymous true\n"
                             // Run by root, it would become the user mosquitto, who may not
                             // write the test's folder.
                             "user root\n"
                             "persistence true\n"
                             "persistence_location " +
                             dir_.path() +
                             "/\n"
                             "autosave_interval 0\n"
                             "log_dest file " +
                             dir_.file("mosquitto.log") +
                             "\n"
                             "log_type all\n" +
                             extraConfig_ + "\n");
  // Everything the child needs is made before the fork: other threads of the test (a subscriber,
  // a publisher) may hold the allocator's lock at that moment.
  const std::string output = dir_.file("mosquitto.out");
  const std::string conf = dir_.file("mosquitto.conf");
  pid_ = fork();
  // On fork failure pid_ is negative, so Running() is false and Stop, Kill, Freeze and Thaw do
  // nothing.
  if (pid_ < 0) return "fork failed";
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // If the output file cannot be opened, the broker keeps the test's own stdout and stderr.
    if (out >= 0) {
      // The dup2 copies lose O_CLOEXEC, so descriptors 1 and 2 survive execl while out itself is
      // closed by it.
      dup2(out, 1);
      dup2(out, 2);
    }
    // Nothing of the test's (the subscriber's or the publisher's sockets) lives on in the broker.
    close_range(3, ~0U, 0);
    execl(program.c_str(), program.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the test's atexit handlers and stdio flushing,
    // and the parent sees the early end through waitpid.
    _exit(127);
  }
  // Polls for up to 10s until either the child has exited (reaped here, pid_ set to -1) or the
  // port accepts a connection. Both cases make up true, so pid_ is what tells them apart
  // afterwards.
  const bool up = testsupport::WaitUntil(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return true;
        }
        return AcceptsConnections(port_);
      },
      10s);
  // Log() joins the captured stdout/stderr with the broker's log file, so the message carries the
  // broker's own reason, such as a rejected line from extraConfig_.
  if (pid_ < 0) return "mosquitto ended at once: " + Log();
  if (!up) return "mosquitto does not take connections on " + Address() + ": " + Log();
  return "";
}

// The process and its sockets stay in place, but nothing is read or answered until Thaw.
void MqttBroker::Freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void MqttBroker::Thaw() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

// No grace period, so nothing is saved. The blocking waitpid reaps the child before pid_ is reset.
void MqttBroker::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// SIGTERM is polled for up to 10s at 5ms steps, then SIGKILL and a blocking wait follow. pid_ is
// -1 afterwards in every case.
void MqttBroker::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGCONT);  // a frozen broker would not end on SIGTERM
  kill(pid_, SIGTERM);
  int status = 0;
  const bool ended =
      testsupport::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10s, 5ms);
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

// Broker stdout/stderr first, then the log file the configuration names.
std::string MqttBroker::Log() const {
  return testsupport::ReadFile(dir_.file("mosquitto.out")) +
         testsupport::ReadFile(dir_.file("mosquitto.log"));
}

// Like FreePort, except that the socket stays bound and listening for the object's lifetime, so
// the port stays taken. Connections complete in the kernel's backlog but are never accepted.
SilentListener::SilentListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 16) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) close(fd_);
}

// filter_ is set before the loop thread starts, because OnConnect reads it there. The false
// argument asks for a persistent session, kept under clientId, so two Subscribers on one broker
// need different ids.
Subscriber::Subscriber(int port, const std::string& filter, const std::string& clientId)
    : filter_(filter) {
  mosquitto_lib_init();
  client_ = mosquitto_new(clientId.c_str(), false, this);
  if (client_ == nullptr) throw std::runtime_error("mosquitto_new failed");
  mosquitto_connect_callback_set(client_, &Subscriber::OnConnect);
  mosquitto_subscribe_callback_set(client_, &Subscriber::OnSubscribe);
  mosquitto_message_callback_set(client_, &Subscriber::OnMessage);
  // A fixed one-second reconnect delay, without exponential backoff.
  mosquitto_reconnect_delay_set(client_, 1, 1, false);
  // connect_async: the loop thread connects, and reconnects whenever the broker was away.
  mosquitto_connect_async(client_, "127.0.0.1", port, 30);
  // Starts the network thread; every callback below runs on it, not on the test's thread.
  mosquitto_loop_start(client_);
}

// Disconnect first. loop_stop with force then ends and joins the thread before the client is
// destroyed, so no callback touches this object afterwards.
Subscriber::~Subscriber() {
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, true);
  mosquitto_destroy(client_);
}

// Runs on every successful connect, including reconnects after a broker restart, so the
// subscription is renewed at QoS 1. A nonzero code means the connection was refused, and nothing
// is subscribed.
void Subscriber::OnConnect(mosquitto* client, void* self, int code) {
  if (code != 0) return;
  mosquitto_subscribe(client, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
}

// Any SUBACK sets the flag; granted QoS is not checked. It is never reset, so after a reconnect
// WaitSubscribed returns at once.
void Subscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
  auto* subscriber = static_cast<Subscriber*>(self);
  std::lock_guard<std::mutex> lock(subscriber->mutex_);
  subscriber->subscribed_ = true;
  subscriber->changed_.notify_all();
}

// The library owns message only for the duration of the callback, so topic and payload are copied
// before the lock is taken. payloadlen is used so bytes after a zero byte are kept.
void Subscriber::OnMessage(mosquitto*, void* self, const struct mosquitto_message* message) {
  auto* subscriber = static_cast<Subscriber*>(self);
  Message copy;
  copy.topic = message->topic;
  copy.payload.assign(static_cast<const char*>(message->payload),
                      static_cast<size_t>(message->payloadlen));
  copy.retained = message->retain;
  std::lock_guard<std::mutex> lock(subscriber->mutex_);
  subscriber->messages_.push_back(std::move(copy));
  subscriber->changed_.notify_all();
}

// The predicate form returns true at once if subscribed_ was already set and ignores spurious
// wakeups.
bool Subscriber::WaitSubscribed(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, testsupport::Scaled(timeout), [&] { return subscribed_; });
}

// Returns a copy, so callers read without holding mutex_ while the loop thread appends.
std::vector<Message> Subscriber::Messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<Message> Subscriber::Live(const std::string& topic) {
  return OnTopic(Messages(), topic, false);
}

std::vector<Message> Subscriber::Retained(const std::string& topic) {
  return OnTopic(Messages(), topic, true);
}

// Each poll copies and filters the whole list; a count of 0 is met at once.
bool Subscriber::WaitForLive(const std::string& topic, size_t count,
                             std::chrono::milliseconds timeout) {
  return testsupport::WaitUntil([&] { return Live(topic).size() >= count; }, timeout);
}

// Only the newest message on topic counts. For payloads "a" then "b" and a target of "a", the
// result is false until another "a" arrives. No message on topic gives false.
bool Subscriber::WaitForLast(const std::string& topic, const std::string& payload,
                             std::chrono::milliseconds timeout) {
  return testsupport::WaitUntil(
      [&] {
        const std::vector<Message> all = Messages();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
          if (it->topic == topic) return it->payload == payload;
        }
        return false;
      },
      timeout);
}

// With exceptions off, bad JSON parses to a discarded value that is not an object. Invalid text, a
// missing member, or a negative or fractional sequence all give 0: {"sequence":7} gives 7,
// {"sequence":-1} gives 0.
std::uint64_t SequenceOf(const std::string& payload) {
  const nlohmann::json document = nlohmann::json::parse(payload, nullptr, false);
  if (!document.is_object() || !document.contains("sequence") ||
      !document["sequence"].is_number_unsigned()) {
    return 0;
  }
  return document["sequence"].get<std::uint64_t>();
}

// Inclusive at both ends: (3,5) gives {3,4,5}, and first > last gives an empty vector.
std::vector<std::uint64_t> SequenceRange(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> range;
  for (std::uint64_t s = first; s <= last; ++s) range.push_back(s);
  return range;
}

// Keeps the first payload per sequence. A repeat is not added again but must match byte for byte,
// or gtest records a non-fatal failure and the scan goes on. Sequences 1,2,2,3 give {1,2,3}.
// Payloads without a sequence all count as 0 and are compared with one another.
std::vector<std::uint64_t> FirstArrivals(const std::vector<Message>& messages) {
  std::map<std::uint64_t, std::string> seen;
  std::vector<std::uint64_t> first;
  for (const Message& message : messages) {
    const std::uint64_t sequence = SequenceOf(message.payload);
    const auto found = seen.find(sequence);
    if (found == seen.end()) {
      seen[sequence] = message.payload;
      first.push_back(sequence);
    } else {
      EXPECT_EQ(found->second, message.payload) << "sequence " << sequence << " reused";
    }
  }
  return first;
}

}  // namespace fleettest
