#include "scales/Scales2.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "core/CoreParams.h"
#include "scales/WeightWorker.h"
#include "scales/WeightningData.h"

namespace scalesmod {

namespace {
const std::string SCALES = "SCALES2: ";
constexpr float kDummyWeight = 1234567;
constexpr int kScalesPort = 24;
constexpr float kGramsPerKilogram = 1000;
// Anything lighter is reported as an empty scale.
constexpr float kSmallestWeight = 1;
}  // namespace

Scales2::Scales2() : Scales2(kSilenceLimit) {}

Scales2::Scales2(std::chrono::milliseconds silenceLimit)
    : measurement(Measurement::getInstance()), silenceLimit(silenceLimit) {}

int Scales2::Run(bool disable_scales) {
  CoreParams* coreParams = CoreParams::getInstance();
  if (disable_scales) {
    while (!coreParams->APPLICATION_STOP_REQUEST) {
      if (!measurement->is_scaled.load(std::memory_order_acquire)) {
        measurement->weight = kDummyWeight;
        measurement->is_scaled.store(true, std::memory_order_release);
      }
      usleep(100000);
    }
    return 1;
  }

  // Destroyed on every way out: stops the polling thread, then closes the port.
  WeightWorker weightWorker;
  if (!weightWorker.init(kScalesPort)) {
    std::cout << SCALES +
                     "Unable to open com port. Scales module can't work. Please restart core.\n";
    measurement->SERVER_ERROR_NO_SCALES = true;
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  // Before the first frame the silence counts from here.
  const Clock::time_point started = Clock::now();
  bool silent = false;
  while (!coreParams->APPLICATION_STOP_REQUEST) {
    try {
      // One copy of the record: the readings below come from the same frame and offset, and the
      // frame's age tells whether it still is the scale's weight.
      const WeightningData weightningData = weightWorker.getWeightningData();
      const Clock::time_point now = Clock::now();
      const bool heard =
          weightningData.LastFrameTime && now - *weightningData.LastFrameTime < silenceLimit;
      if (!heard && now - weightningData.LastFrameTime.value_or(started) >= silenceLimit) {
        if (!silent) {
          std::ostringstream line;
          line << SCALES << "The scale is silent: no valid frame for "
               << std::chrono::duration<double>(silenceLimit).count()
               << " s, the weight is unknown.\n";
          std::cout << line.str();
        }
        silent = true;
      } else if (heard && silent) {
        std::cout << SCALES + "The scale answers again.\n";
        silent = false;
      }
      if (!measurement->is_scales_calibrated.load(std::memory_order_acquire)) {
        // Answered at once: the worker zeroes at the scale's next stable frame.
        weightWorker.setCalibrate(true);
        measurement->is_scales_calibrated.store(true, std::memory_order_release);
      }
      if (!measurement->is_scaled.load(std::memory_order_acquire)) {
        std::ostringstream lines;
        float weight = 0;
        if (heard) {
          weight = weightningData.getRealWeight(lines) * kGramsPerKilogram;
          lines << SCALES << "RealWeight = ";
          lines << weightningData.getRealWeight(lines) << "\n";
        } else {
          // The last frame is too old (or there is none): it is not the weight on the scale now.
          lines << SCALES << "RealWeight = 0\n";
        }
        std::cout << lines.str();
        if (!(weight >= kSmallestWeight)) weight = 0;
        measurement->weight = weight;
        measurement->MEASURE_ERROR_EMPTY_W = (weight == 0);
        measurement->is_scaled.store(true, std::memory_order_release);
        usleep(100000);
      }
      usleep(100000);
    } catch (...) {
      coreParams->APPLICATION_STOP_REQUEST = true;
      measurement->SERVER_ERROR_NO_SCALES = true;
      return 1;
    }
  }
  return 1;
}

}  // namespace scalesmod
