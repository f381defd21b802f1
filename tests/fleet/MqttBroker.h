#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

struct mosquitto;
struct mosquitto_message;

// A real mosquitto broker and a subscriber for the tests of the publisher and of the station.
namespace fleettest {

using namespace std::chrono_literals;

// The mosquitto program: on the PATH or in /usr/sbin, /usr/local/sbin; "" when not installed.
std::string MosquittoProgram();

// A mosquitto broker of the test's own on a free loopback port, with its configuration, log and
// persistence file in a temporary folder. Persistence is on so that a subscriber's session (and
// the messages queued for it) survive a restart of the broker. The destructor stops it.
class MqttBroker {
 public:
  // extraConfig: more lines for the broker's configuration (e.g. "allow_anonymous false").
  explicit MqttBroker(std::string extraConfig = "");
  ~MqttBroker();
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  // Starts it (again, on the same port) and waits until it takes connections; "" when it does,
  // else why not.
  std::string Start();
  // SIGTERM (it saves its sessions), SIGKILL after a grace period; waits for the end.
  void Stop();
  // SIGSTOP and SIGCONT: a broker that hangs with its connections open.
  void Freeze();
  void Thaw();
  // SIGKILL: gone at once, without saving anything, even when frozen.
  void Kill();
  bool Running() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Log() const;

 private:
  testsupport::TempDir dir_;
  std::string extraConfig_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A loopback port nobody listens on (taken from the kernel and given back).
int FreePort();

// A socket that listens (the kernel completes connections) but never reads or answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct Message {
  std::string topic;
  std::string payload;
  bool retained = false;
};

// A subscriber with a persistent session (QoS 1): messages published while it or the broker is
// away reach it once both are back. It reconnects on its own.
class Subscriber {
 public:
  Subscriber(int port, const std::string& filter, const std::string& clientId = "test-subscriber");
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Waits until the broker has confirmed the subscription.
  bool WaitSubscribed(std::chrono::milliseconds timeout = 10s);
  std::vector<Message> Messages();
  // Live (not retained) messages on topic, in arrival order.
  std::vector<Message> Live(const std::string& topic);
  std::vector<Message> Retained(const std::string& topic);
  // Waits until at least count live messages on topic have come.
  bool WaitForLive(const std::string& topic, size_t count, std::chrono::milliseconds timeout);
  // Waits until the last message on topic (live or retained) has this payload.
  bool WaitForLast(const std::string& topic, const std::string& payload,
                   std::chrono::milliseconds timeout);

 private:
  static void OnConnect(mosquitto* client, void* self, int code);
  static void OnSubscribe(mosquitto* client, void* self, int mid, int count, const int* granted);
  static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);

  mosquitto* client_ = nullptr;
  std::string filter_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
  bool subscribed_ = false;
};

// The "sequence" member of a result's payload, 0 when it has none.
std::uint64_t SequenceOf(const std::string& payload);

// The sequences first to last, as they should arrive.
std::vector<std::uint64_t> SequenceRange(std::uint64_t first, std::uint64_t last);

// The sequences in order of arrival without repeats. A repeat (its acknowledgement was lost) must
// be the very same document; the test fails where it is not.
std::vector<std::uint64_t> FirstArrivals(const std::vector<Message>& messages);

}  // namespace fleettest
