#include "scales/Scales2.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "core/Handshake.h"
#include "scales/WeightWorker.h"
#include "scales/WeightningData.h"

namespace scalesmod {

namespace {
const std::string kTag = "SCALES2: ";
// Frozen: clients recognise a station without a scale by this weight.
constexpr float kDummyWeight = 1234567;
constexpr int kScalesPort = 24;
constexpr float kGramsPerKilogram = 1000;
// Anything lighter is reported as an empty scale.
constexpr float kSmallestWeight = 1;
}  // namespace

Scales2::Scales2(CoreParams& params, Measurement& measurement)
    : Scales2(params, measurement, Options{}) {}

Scales2::Scales2(CoreParams& params, Measurement& measurement, Options options)
    : params_(params), measurement_(measurement), options_(std::move(options)) {}

void Scales2::Run(bool disable_scales) {
  if (disable_scales) {
    ServePlaceholder();
    return;
  }
  // Destroyed on every way out: stops the polling thread, then closes the port.
  WeightWorker weightWorker;
  if (!weightWorker.init(kScalesPort, options_.device)) {
    // Frozen: operators and their log filters know this line.
    std::cout << kTag + "Unable to open com port. Scales module can't work. Please restart core.\n";
    measurement_.SERVER_ERROR_NO_SCALES = true;
    ShowState(core::ScaleStatus::State::Missing);
    return;
  }
  try {
    Serve(weightWorker);
  } catch (const std::exception& e) {
    StopStation(e.what());
  } catch (...) {
    StopStation("unknown exception");
  }
}

void Scales2::ServePlaceholder() {
  // Zeroing requests stay unanswered: there is nothing to zero.
  core::Handshake weighing(measurement_.is_scaled);
  ShowState(core::ScaleStatus::State::Disabled);
  while (!params_.APPLICATION_STOP_REQUEST) {
    if (weighing.Asked()) {
      measurement_.weight = kDummyWeight;
      weighing.Answer();
    }
    core::PauseCycle(params_.APPLICATION_STOP_REQUEST);
  }
}

void Scales2::Serve(WeightWorker& weightWorker) {
  using Clock = std::chrono::steady_clock;
  core::Handshake weighing(measurement_.is_scaled);
  core::Handshake zeroing(measurement_.is_scales_calibrated);
  // Before the first frame the silence counts from here.
  const Clock::time_point started = Clock::now();
  bool silent = false;
  // Trade mode: since when the pending weight request waits for the load to settle.
  bool settling = false;
  Clock::time_point settlingSince = started;
  while (!params_.APPLICATION_STOP_REQUEST) {
    // One copy of the record: the readings below come from the same frame and offset, and the
    // frame's age tells whether it still is the scale's weight.
    const WeightningData weightningData = weightWorker.getWeightningData();
    const Clock::time_point now = Clock::now();
    const bool heard =
        weightningData.LastFrameTime && now - *weightningData.LastFrameTime < options_.silenceLimit;
    if (!heard && now - weightningData.LastFrameTime.value_or(started) >= options_.silenceLimit) {
      if (!silent) {
        std::ostringstream line;
        line << kTag << "The scale is silent: no valid frame for "
             << std::chrono::duration<double>(options_.silenceLimit).count()
             << " s, the weight is unknown.\n";
        std::cout << line.str();
      }
      silent = true;
    } else if (heard && silent) {
      std::cout << kTag + "The scale answers again.\n";
      silent = false;
    }
    ShowLive(weightningData, heard, silent);
    if (zeroing.Asked()) {
      // Answered at once: the worker zeroes at the scale's next stable frame.
      weightWorker.setCalibrate(true);
      zeroPending_ = true;
      zeroing.Answer();
    }
    CountZeroing(weightWorker);
    bool unsettled = false;
    if (weighing.Asked() && options_.waitForRest && heard && !weightningData.WeightningFinished &&
        !BeyondCapacity(weightningData)) {
      if (!settling) settlingSince = now;
      settling = true;
      unsettled = now - settlingSince >= options_.restTimeout;
      if (!unsettled) {
        core::PauseCycle(params_.APPLICATION_STOP_REQUEST);
        continue;  // asked again next cycle, with the scale's next frames
      }
    }
    if (weighing.Asked()) {
      settling = false;
      std::ostringstream lines;
      float weight = 0;
      bool overload = false;
      if (unsettled) {
        lines << kTag << "Nothing weighed: the load on the scale did not settle within "
              << std::chrono::duration<double>(options_.restTimeout).count() << " s.\n"
              << kTag << "RealWeight = 0\n";
      } else if (heard && BeyondCapacity(weightningData)) {
        // Not a weight the scale can have weighed: noise, or a zero taken on noise.
        overload = true;
        lines << kTag << "The scale reads " << weightningData.grossWeight() << " kg with a zero of "
              << weightningData.calibrationDifference() << " kg, beyond its capacity of "
              << options_.capacityKg << " kg: not a weight.\n"
              << kTag << "RealWeight = 0\n";
      } else if (heard) {
        // Frozen: the reading is printed twice, the second inside the "RealWeight = " line; log
        // readers parse the lines as they stand.
        weight = weightningData.getRealWeight(lines) * kGramsPerKilogram;
        lines << kTag << "RealWeight = ";
        lines << weightningData.getRealWeight(lines) << "\n";
      } else {
        // The last frame is too old (or there is none): it is not the weight on the scale now.
        lines << kTag << "RealWeight = 0\n";
      }
      std::cout << lines.str();
      if (!(weight >= kSmallestWeight)) weight = 0;
      measurement_.weight = weight;
      measurement_.MEASURE_ERROR_EMPTY_W = (weight == 0);
      // An error of the scale, not an empty platform. Set before the answer; the server clears
      // the flag at the start of its next cycle.
      if (overload) measurement_.SERVER_ERROR_NO_SCALES = true;
      weighing.Answer();
      core::PauseCycle(params_.APPLICATION_STOP_REQUEST);
    }
    core::PauseCycle(params_.APPLICATION_STOP_REQUEST);
  }
}

void Scales2::CountZeroing(const WeightWorker& weightWorker) {
  // The worker clears its request under the record's lock after the zero is set: read after it,
  // the record holds the new zero.
  if (options_.audit == nullptr || !zeroPending_ || weightWorker.getCalibrate()) return;
  zeroPending_ = false;
  char zero[40];
  std::snprintf(zero, sizeof zero, "%.3f kg",
                static_cast<double>(weightWorker.getWeightningData().calibrationDifference()));
  options_.audit->Record({"SCALE_ZERO", zeroCounted_, zero});
  zeroCounted_ = zero;
}

void Scales2::ShowState(core::ScaleStatus::State state) {
  if (options_.status != nullptr) options_.status->Set(state, 0);
}

bool Scales2::BeyondCapacity(const WeightningData& data) const {
  if (!(options_.capacityKg > 0)) return false;
  std::ostream discard(nullptr);
  const float limit = options_.capacityKg;
  const float gross = data.grossWeight();
  const float net = data.getRealWeight(discard);
  const float zero = data.calibrationDifference();
  // Written so that a reading that is not a number counts as beyond.
  return !(std::fabs(gross) <= limit && net <= limit && std::fabs(zero) <= limit);
}

void Scales2::ShowLive(const WeightningData& data, bool heard, bool silent) {
  if (options_.metrics != nullptr) {
    options_.metrics->scaleFramesGood = data.GoodFrames;
    options_.metrics->scaleFramesShort = data.ShortFrames;
    options_.metrics->scaleFramesGarbled = data.RunTogetherFrames;
    options_.metrics->scaleFramesInvalid = data.InvalidFrames;
  }
  if (options_.status == nullptr) return;
  using State = core::ScaleStatus::State;
  if (!heard) {
    options_.status->Set(silent ? State::Silent : State::Unknown, 0);
    return;
  }
  // The weight a MEASURE would answer now, without the reading's console line: a stream without
  // a buffer takes it and drops it.
  if (BeyondCapacity(data)) {
    options_.status->Set(State::Overload, 0);
    return;
  }
  std::ostream discard(nullptr);
  float grams = data.getRealWeight(discard) * kGramsPerKilogram;
  if (!(grams >= kSmallestWeight)) grams = 0;
  options_.status->Set(data.WeightningFinished ? State::Stable : State::Unstable, grams);
}

void Scales2::StopStation(const char* why) {
  try {
    // A stream of its own on the console's buffer: when writing to std::cout was what failed, its
    // state is bad and would swallow the reason.
    std::ostream console(std::cout.rdbuf());
    console << kTag + "Unexpected failure, stopping the station: " + why + "\n";
  } catch (...) {
    // Not even the line could be built: the station stops all the same.
  }
  params_.APPLICATION_STOP_REQUEST = true;
  measurement_.SERVER_ERROR_NO_SCALES = true;
}

}  // namespace scalesmod
