#pragma once

#include <atomic>

namespace core {

// What the scale says right now, for the station's page and metrics; written by the scales loop
// every cycle, read by anyone.
class ScaleStatus {
 public:
  enum class State {
    Unknown,   // no reading yet
    Stable,    // a settled weight
    Unstable,  // the weight is still moving
    Silent,    // no whole frame for the silence limit: the weight is unknown
    Overload,  // a reading beyond the configured capacity: no weight
    Missing,   // the port could not be opened
    Disabled,  // the station runs without a scale (the placeholder weight)
  };

  void Set(State state, float grams) {
    grams_ = grams;
    state_ = state;
  }
  State state() const { return state_; }
  float grams() const { return grams_; }

  static const char* Name(State state) {
    switch (state) {
      case State::Stable:
        return "stable";
      case State::Unstable:
        return "unstable";
      case State::Silent:
        return "silent";
      case State::Overload:
        return "overload";
      case State::Missing:
        return "missing";
      case State::Disabled:
        return "disabled";
      case State::Unknown:
        break;
    }
    return "unknown";
  }

 private:
  std::atomic<State> state_{State::Unknown};
  std::atomic<float> grams_{0};
};

}  // namespace core
