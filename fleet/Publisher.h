#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/MqttSettings.h"
#include "core/ResultFeed.h"
#include "fleet/DiskQueue.h"

struct mosquitto;

namespace fleet {

// Publishes every result handed to it to <prefix>/<station_id>/result on an MQTT broker, and the
// station's state ("online", with a last will "offline") to <prefix>/<station_id>/state, both
// retained.
//
// Offer, on the command server's thread before the client's file is in place, numbers the result
// and appends it to a DiskQueue in the working folder with one disk sync: a result a client has
// seen survives a crash. It never waits for the broker. Its own thread (Run) sends the queue in
// order; a result leaves the queue only once the broker has acknowledged it (QoS 1; at QoS 0 once
// the library took it). While the broker cannot be reached the thread tries again with a growing
// pause and says so once per change of state, never per attempt. Opening a connection (the host
// name resolved) runs on a short-lived thread of its own, so that a stop never waits for it.
class Publisher {
 public:
  struct Options {
    core::MqttSettings settings;
    // The queue's folder, relative to the working folder.
    std::string queueFolder = "mqtt-queue";
    // Results kept in memory while the queue's disk refuses them (they are sent only once
    // written); beyond this the oldest are lost, and counted.
    std::size_t inboxLimit = 1000;
    // The pause before the next connection attempt doubles from the first to the longest.
    std::chrono::milliseconds firstRetry{500};
    std::chrono::milliseconds longestRetry{30000};
    // A broker that accepts the connection must answer it within this time.
    std::chrono::milliseconds answerTimeout{10000};
    // Seconds between keep-alive pings: how soon a silent broker counts as gone.
    int keepAliveSeconds = 30;
    // Results sent and not yet acknowledged, at most.
    std::size_t window = 32;
    std::ostream* console = nullptr;  // standard output when null
    // Called on the connecting thread just before the library resolves the host and connects
    // (tests stand in a slow resolver with it).
    std::function<void()> beforeConnect;
  };

  explicit Publisher(Options options);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // The result feed's listener, on the command server's thread: the result is numbered and on
  // disk when it returns (unless the disk refuses it: then it waits in memory, bounded). Takes a
  // disk sync, never a network round trip.
  void Offer(const core::PublishedResult& result);
  // The publisher's thread, until Stop. At the end the state "offline" is sent when connected;
  // whatever the broker has not acknowledged stays on disk for the next start.
  void Run();
  // Ends Run soon; from any thread.
  void Stop();
  // Connection attempts so far; from any thread.
  std::uint64_t Attempts() const { return attempts_; }

  std::string ResultTopic() const;
  std::string StateTopic() const;
  // The document sent for a result: the client's members plus "method", "sequence", "source",
  // "station_id" and "time" (UTC, ISO 8601 with milliseconds), compact, members in byte order.
  static std::string ResultPayload(const core::PublishedResult& result,
                                   const std::string& stationId, std::uint64_t sequence);

 private:
  enum class Link { Down, Opening, Connecting, Up };
  struct Opening;

  void Connect();
  void Opened();
  void ReleaseClient();
  void RetryDisk();
  void Send();
  void Service(std::chrono::milliseconds wait);
  void TakeAcknowledgements();
  void Drop(const std::string& line);
  void Say(const std::string& line);
  void SayOnce(const std::string& line);
  void Goodbye();

  static void OnConnect(mosquitto* client, void* self, int code);
  static void OnPublish(mosquitto* client, void* self, int messageId);

  Options options_;
  std::ostream& console_;
  // Offer (the server's thread) and Run share the queue; the lock is held for disk work only,
  // never across a call into the library.
  std::mutex queueMutex_;
  DiskQueue queue_;
  std::chrono::steady_clock::time_point nextDiskRetry_;
  int wake_ = -1;  // eventfd: a result came, or Stop
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> attempts_{0};

  mosquitto* client_ = nullptr;
  std::shared_ptr<Opening> opening_;  // the connection being opened on its own thread
  Link link_ = Link::Down;
  int refusal_ = -1;  // the broker's refusal from the connect callback, -1 for none
  std::chrono::steady_clock::time_point nextAttempt_;
  std::chrono::steady_clock::time_point answerDeadline_;
  std::chrono::milliseconds retry_;
  std::map<int, std::uint64_t> inFlight_;  // message id to sequence
  std::set<std::uint64_t> acknowledged_;
  std::uint64_t sentUpTo_ = 0;  // the highest sequence sent over this connection
  std::string lastSaid_;        // the last line about the connection
};

}  // namespace fleet
