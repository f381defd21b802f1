#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace core {

// One measuring result as a client received it.
struct PublishedResult {
  // "MEASURE" (a response to a client's request) or "AUTOMEASURE" (the unrequested result file).
  std::string source;
  // The document exactly as it was written to the client's file (one line of JSON, no line end).
  std::string document;
  // The measuring method in force: "contour" or "footprint".
  std::string method;
  // When it was published.
  std::chrono::system_clock::time_point when;
  // Counts the results of this process from 1.
  std::uint64_t number = 0;
  // In trade mode: the sequence number of the result's record in the tamper-evident log (0
  // otherwise), carried by every outlet so that they can be matched with the log.
  std::uint64_t tradeSequence = 0;
  // In trade mode with a dimensional divisor: the dimensional weight in grams, beside the real one
  // (the client's document does not carry it).
  std::optional<double> dimWeightG;
};

// Where the command server announces each result it hands to a client, for whoever else wants it
// (the station's page, a message broker). The server announces a result before the client can
// see it (before the response or automeasure file is renamed into place), so a listener that
// keeps the result durably has it before a crash could take it away; should the rename then fail,
// the result was announced all the same. A listener runs on the server's thread: it may take a
// disk sync, never a wait on a network or another thread's slow work, which would stall
// measuring.
//
// Listeners are added before the server starts; Publish and Last may be called from any thread.
class ResultFeed {
 public:
  using Listener = std::function<void(const PublishedResult&)>;

  void Subscribe(Listener listener);
  // Numbers and stamps the result, keeps it as the last one, and hands it to every listener.
  void Publish(PublishedResult result);
  std::optional<PublishedResult> Last() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::optional<PublishedResult> last_;
  std::uint64_t count_ = 0;
};

}  // namespace core
