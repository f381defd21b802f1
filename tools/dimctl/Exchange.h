#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "tools/dimctl/StationConfig.h"

namespace dimctl {

enum class Outcome {
  Answered,     // a response (or an automeasure result) came: see Result::line
  Taken,        // stop: the station read the stop request and ended its command server
  Vanished,     // the station deleted the request without answering: it could not use it
  TimedOut,     // nothing within the timeout (see Result::withdrawn)
  Interrupted,  // Ctrl-C (see Result::withdrawn)
  Busy,         // another request is already waiting at the request path; nothing was sent
  NoTurn,       // another dimctl kept its turn for the whole timeout; nothing was sent
  Failed,       // the request could not be written (Result::detail says why)
};

struct Options {
  // Longer than the station's longest answer: a MEASURE whose two module waits both run out
  // (2 x 100 s). It bounds the wait for the turn and for the answer together. Zero means no limit
  // (watch only).
  std::chrono::milliseconds timeout{std::chrono::seconds(210)};
  // How long a response may lag behind the deletion of its request (the station deletes the
  // request first, then writes the response), and how long a read stop request must stay in place.
  std::chrono::milliseconds grace{1000};
  // Set from a signal handler to give up early.
  const std::atomic<bool>* interrupted = nullptr;
};

struct Result {
  Outcome outcome = Outcome::Failed;
  std::string line;    // the document as received, line feed included
  std::string detail;  // why, for Failed
  // TimedOut, Interrupted: the request was removed unread. A request the station has already
  // opened stays: the station is executing it and deletes it when done.
  bool withdrawn = false;
  // Whether the request was placed (false for NoTurn, Busy, Failed, and an interrupted wait for
  // the turn).
  bool sent = false;
};

// dimctl clients take turns at the station: the station deletes a request before it publishes the
// response, so a request placed in between would be answered with the earlier client's response.
// A client holds an exclusive flock on this file, beside the request path, from before it places
// its request until it has read and deleted the response (for APPLICATION_STOP: until it has
// removed the request the station read), and waits for it while another client holds it.
std::string TurnLockPath(const StationPaths& paths);

// Sends one request document in the client's turn and waits for its response, which it reads and
// deletes. A response
// left over from an earlier exchange is deleted first, so it cannot be taken for this one. The
// request appears whole (written beside its final path, then renamed without replacing anything),
// and is withdrawn again when no answer comes and the station has not yet taken it.
Result Send(const StationPaths& paths, const std::string& requestText, const Options& options);

// Sends APPLICATION_STOP, which the station never answers. Succeeds (Taken) once the station has
// read the request and left it in place; the request is then removed, so that the next start of
// the station does not stop again at once.
Result SendStop(const StationPaths& paths, const Options& options);

// Waits for the next automeasure result, returns it and deletes the file so the station can
// publish the next one.
Result NextAutomeasure(const StationPaths& paths, const Options& options);

// Deletes an automeasure result that is waiting (an old one). Returns whether one was there.
bool DiscardAutomeasure(const StationPaths& paths);

}  // namespace dimctl
