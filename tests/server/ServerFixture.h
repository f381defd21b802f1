#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/Configuration.h"
#include "core/CoreParams.h"
#include "core/Handshake.h"
#include "core/Measurement.h"
#include "core/ResultFeed.h"
#include "server/ServerJson2.h"
#include "tests/support/TempDir.h"

namespace servertest {

// A command server in-process with records of its own, its exchange files in a temporary folder,
// its console captured, a small attempt limit and simulated modules that answer (or stay silent)
// at the waits' pauses.
class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture() {
    // The modules have answered everything so far: every handshake idle.
    for (std::atomic<bool>* flag :
         {&m.is_measured, &m.is_scaled, &m.is_calibrated, &m.is_scales_calibrated}) {
      core::Handshake(*flag).Answer();
    }
    params.Automeasure = false;
    params.RequestJsonFilePath = dir.file("request.json");
    params.ResponseJsonFilePath = dir.file("response.json");
    params.ResponseTempJsonFilePath = dir.file("response.json.tmp");
    params.AutomesureJsonFilePath = dir.file("automeasure.json");
    params.AutomesureTempJsonFilePath = dir.file("automeasure.json.tmp");
    RebuildServer();
  }

  // A fresh server that takes the exchange paths from params as they stand now.
  void RebuildServer() { server = servermod::ServerJson(params, m, configuration, Options()); }

  servermod::ServerJson::Options Options() {
    servermod::ServerJson::Options options;
    options.attemptCount = 3;
    options.console = &out;
    options.errors = &err;
    options.waitPause = [this] { Pause(); };
    options.results = &feed;
    return options;
  }

  // Called at every pause of a wait: each module answers its pending request once its turn has
  // come (answerFrom counts the pauses of the whole test, starting at 1).
  void Pause() {
    ++pauses;
    if (visionAnswers && pauses >= visionAnswerFrom) {
      core::Handshake measured(m.is_measured);
      if (measured.Asked()) {
        m.x = x;
        m.y = y;
        m.z = z;
        measured.Answer();
      }
      core::Handshake(m.is_calibrated).Answer();
    }
    if (scalesAnswer && pauses >= scalesAnswerFrom) {
      core::Handshake scaled(m.is_scaled);
      if (scaled.Asked()) {
        m.weight = weight;
        scaled.Answer();
      }
      core::Handshake(m.is_scales_calibrated).Answer();
    }
    if (duringPause) duringPause();
  }

  void WriteRequest(const std::string& text) {
    testsupport::WriteFileAtomically(server.RequestPath(), text);
  }
  nlohmann::json Response() const {
    return nlohmann::json::parse(testsupport::ReadFile(server.ResponsePath()));
  }

  testsupport::TempDir dir;
  CoreParams params;
  Measurement m;
  Configuration configuration;
  std::ostringstream out;
  std::ostringstream err;
  core::ResultFeed feed;
  // Rebuilt by the constructor once the paths are set.
  servermod::ServerJson server{params, m, configuration, Options()};

  int pauses = 0;
  bool visionAnswers = true;
  bool scalesAnswer = true;
  int visionAnswerFrom = 1;
  int scalesAnswerFrom = 1;
  float x = 250, y = 400, z = 120, weight = 1500;
  std::function<void()> duringPause;
};

}  // namespace servertest
