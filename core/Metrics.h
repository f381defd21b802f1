#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace core {

// Counts of events with fixed upper bounds (seconds), as monitoring systems scrape them. Observe
// may be called from any thread; a reader sees each bucket, the sum and the count as they stand.
class Histogram {
 public:
  explicit Histogram(std::vector<double> bounds);
  void Observe(double value);

  const std::vector<double>& bounds() const { return bounds_; }
  // Observations not above bounds()[i] (cumulative); the last entry counts all.
  std::vector<std::uint64_t> Cumulative() const;
  double sum() const { return sum_.load(); }
  std::uint64_t count() const { return count_.load(); }

 private:
  std::vector<double> bounds_;
  std::vector<std::atomic<std::uint64_t>> buckets_;  // one per bound and one above them all
  std::atomic<double> sum_{0};
  std::atomic<std::uint64_t> count_{0};
};

// The station's counters, incremented by the modules (each counter by one module only) and read
// by the page's /metrics. Handed to the modules as a pointer that may be null: tests and tools
// count nothing.
struct Metrics {
  // The commands a request can name, and what became of it.
  enum Command : std::size_t {
    kPing,
    kMeasure,
    kCalibrate,
    kGetConfiguration,
    kSetConfiguration,
    kApplicationStop,
    kUnknownCommand,
    kCommandCount
  };
  enum Outcome : std::size_t { kStatusTrue, kStatusFalse, kOutcomeCount };
  // The measuring flags of a published result, in the order of the document's members.
  enum Flag : std::size_t {
    kHandsDetected,
    kEmptyX,
    kEmptyY,
    kEmptyZ,
    kEmptyW,
    kNoLidar,
    kNoScales,
    kFlagCount
  };
  enum Wait : std::size_t { kWaitVision, kWaitScales, kWaitCalibration, kWaitCount };
  enum Source : std::size_t { kFromRequest, kFromAutomeasure, kSourceCount };

  static const char* CommandName(std::size_t command);
  static const char* OutcomeName(std::size_t outcome);
  static const char* FlagName(std::size_t flag);  // the document's member
  static const char* WaitName(std::size_t wait);
  static const char* SourceName(std::size_t source);

  // Server: requests answered, by command and "STATUS"; requests deleted unanswered.
  std::array<std::array<std::atomic<std::uint64_t>, kOutcomeCount>, kCommandCount> requests{};
  std::atomic<std::uint64_t> unusableRequests{0};
  // Server: measurements published (a MEASURE answered, an automeasure result written) and the
  // flags raised in them.
  std::array<std::atomic<std::uint64_t>, kSourceCount> measurements{};
  std::array<std::atomic<std::uint64_t>, kFlagCount> flags{};
  std::array<std::atomic<std::uint64_t>, kWaitCount> waitsGaveUp{};
  std::atomic<std::uint64_t> automeasureTaken{0};
  // Scales: answers of the scale (whole frames, short ones, two run together, whole frames with
  // bits set that the scale leaves clear).
  std::atomic<std::uint64_t> scaleFramesGood{0};
  std::atomic<std::uint64_t> scaleFramesShort{0};
  std::atomic<std::uint64_t> scaleFramesGarbled{0};
  std::atomic<std::uint64_t> scaleFramesInvalid{0};
  // Vision: frames that did not arrive in time.
  std::atomic<std::uint64_t> cameraFrameTimeouts{0};
  // Vision: the platform plane's tilt to the camera, fitted at the last calibration (degrees);
  // negative until a calibration has fitted one.
  std::atomic<double> platformTiltDeg{-1};
  // Server: a MEASURE from seeing the request to its response in place (seconds).
  Histogram measureRoundTrip{{0.1, 0.2, 0.3, 0.5, 0.75, 1, 2, 5, 10, 30, 100, 250}};
  // Vision: one Measure call on a frame pair (seconds).
  Histogram measureTime{{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1}};
};

}  // namespace core
