// MEASURE and CALIBRATE: the server asks the vision and scales modules for work through their
// handshakes and polls, a bounded number of times, until they answer.
#include <nlohmann/json.hpp>
#include <string>

#include "core/Handshake.h"
#include "server/ServerJson2.h"

namespace servermod {

void ServerJson::PauseInWait() {
  if (waitPause_) {
    waitPause_();
  } else {
    core::PauseCycle(params_->APPLICATION_STOP_REQUEST);
  }
}

bool ServerJson::BoundedWait(const std::function<bool()>& answered, const char* label,
                             const char* message, std::atomic<bool>* failureFlag,
                             bool raiseMaxAttempt) {
  bool gaveUp = false;
  attempt_ = 0;
  while (!answered()) {
    PauseInWait();
    // Once the station is stopping the module loops end and would never answer: waiting out the
    // limit would only hold up the shutdown (up to 200 s for a measurement).
    const bool stopping = params_->APPLICATION_STOP_REQUEST && !answered();
    if (attempt_ < attemptCount_ && !stopping) {
      ++attempt_;
      if (raiseMaxAttempt && attempt_ > maxAttempt_) maxAttempt_ = attempt_;
    } else {
      Say(message);
      errorFlg_ = true;
      if (failureFlag != nullptr) failureFlag->store(true);
      if (metrics_ != nullptr) {
        ++metrics_->waitsGaveUp[failureFlag == &measurement_->SERVER_ERROR_NO_LIDAR
                                    ? core::Metrics::kWaitVision
                                : failureFlag == &measurement_->SERVER_ERROR_NO_SCALES
                                    ? core::Metrics::kWaitScales
                                    : core::Metrics::kWaitCalibration];
      }
      gaveUp = true;
      break;
    }
  }
  Say(label + std::to_string(attempt_) + " Limit=" + std::to_string(attemptCount_));
  return !gaveUp;
}

void ServerJson::MeasurementSequence(nlohmann::json& doc, const char* visionLabel,
                                     const char* scalesLabel) {
  Measurement* m = measurement_;
  core::Handshake vision(m->is_measured);
  vision.Ask();
  Say("Waiting for Vision (Measure)...");
  // Frozen: the message ends in a line feed of its own, so an empty line follows on the console.
  BoundedWait([&vision] { return vision.Answered(); }, visionLabel,
              "VISION MODULE IS NOT RESPONDING\n", &m->SERVER_ERROR_NO_LIDAR, false);
  // One copy of the result: after a wait that gave up, a late module may be writing it now.
  const float x = m->x;
  const float y = m->y;
  const float z = m->z;
  // The smaller horizontal side goes under "X"; equal sides keep their places.
  doc["X"] = static_cast<double>(y < x ? y : x);
  doc["Y"] = static_cast<double>(y < x ? x : y);
  doc["Z"] = static_cast<double>(z);

  core::Handshake scales(m->is_scaled);
  scales.Ask();
  Say("Waiting for Scales...");
  BoundedWait([&scales] { return scales.Answered(); }, scalesLabel,
              "SCALES MODULE IS NOT RESPONDING\n", &m->SERVER_ERROR_NO_SCALES, false);
  doc["W"] = static_cast<double>(m->weight);
  doc["STATUS"] = !errorFlg_;
}

void ServerJson::MEASURE(nlohmann::json& jf_out) {
  Say("Command is MEASURE.");
  measureAnswered_ = true;
  Say("MAX ATTEMPT DETECTED=" + std::to_string(maxAttempt_));
  // Frozen: the "TestN Attempt=" labels (1 and 2 here, 3 for CALIBRATE, 4 and 5 for automeasure)
  // name the waits in every log.
  MeasurementSequence(jf_out, "Test1 Attempt=", "Test2 Attempt=");
}

void ServerJson::CALIBRATE(nlohmann::json& jf_out) {
  Say("Command is CALIBRATE.");
  Say("MAX ATTEMPT DETECTED=" + std::to_string(maxAttempt_));
  Measurement* m = measurement_;
  // Both modules are asked at once.
  core::Handshake vision(m->is_calibrated);
  core::Handshake scales(m->is_scales_calibrated);
  vision.Ask();
  scales.Ask();
  Say("Waiting for Vision,Scales (Calibrate)...");  // Frozen: no blank after the comma.
  const bool answered = BoundedWait(
      [&vision, &scales] { return vision.Answered() && scales.Answered(); },
      "Test3 Attempt=", "VISION MODULE OR SCALES MODULE IS NOT RESPONDING\n", nullptr, true);
  if (!answered) {
    // A calibration that runs out names neither module: both server flags read false.
    m->SERVER_ERROR_NO_LIDAR = false;
    m->SERVER_ERROR_NO_SCALES = false;
  }
  jf_out["STATUS"] = !errorFlg_;
}

}  // namespace servermod
