// The poll loop of the command server and the life cycle of the request and response files.
#include "server/ServerJson2.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "core/Handshake.h"
#include "server/TradeStep.h"

namespace servermod {

ServerJson::ServerJson(CoreParams& params, Measurement& measurement, Configuration& configuration)
    : ServerJson(params, measurement, configuration, Options{}) {}

ServerJson::ServerJson(CoreParams& params, Measurement& measurement, Configuration& configuration,
                       Options options)
    : RX_(params.RequestJsonFilePath),
      TX_(params.ResponseJsonFilePath),
      TX_TEMP_(params.ResponseTempJsonFilePath),
      // Frozen: stored configurations spell the key "Automesure".
      CORE_(params.AutomesureJsonFilePath),
      CORE_TEMP_(params.AutomesureTempJsonFilePath),
      params_(&params),
      measurement_(&measurement),
      configuration_(&configuration),
      attemptCount_(options.attemptCount),
      console_(options.console),
      errors_(options.errors),
      waitPause_(std::move(options.waitPause)),
      results_(options.results),
      metrics_(options.metrics),
      control_(options.control),
      audit_(options.audit),
      trade_(options.trade),
      recordTrade_(std::move(options.recordTrade)) {}

void ServerJson::Start() {
  while (!params_->APPLICATION_STOP_REQUEST) {
    std::string failure;
    try {
      const CycleEnd end = PollCycle();
      if (end == CycleEnd::Stopped || end == CycleEnd::ResponseLost) return;
      continue;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    // Outside a request's handling nothing is expected to throw: stop the whole station rather
    // than run on without a command server nobody would notice is gone.
    params_->APPLICATION_STOP_REQUEST = true;
    *console_ << (SERVER_ + RX_ + " CRITICAL ERROR. MODULE CLOSING.\n" +
                  "Error occurred: " + failure + "\n");
    return;
  }
}

void ServerJson::BeginCycle() {
  measurement_->SERVER_ERROR_NO_LIDAR = false;
  measurement_->SERVER_ERROR_NO_SCALES = false;
  exist_ = false;
  errorFlg_ = false;
  attempt_ = 0;
  measureAnswered_ = false;
  cycleStart_ = std::chrono::steady_clock::now();
}

ServerJson::CycleEnd ServerJson::PollCycle() {
  BeginCycle();

  // The probe stays open for the whole cycle; the request is read through it.
  OpenedFile probe(RX_);
  const bool present = probe.isOpen() || probe.isLink();
  if (undeletableRequest_ && !(present && probe.identity() == *undeletableRequest_)) {
    undeletableRequest_.reset();  // gone or replaced: a new request is served as usual
  }
  if (present && !undeletableRequest_) {
    exist_ = true;
    Say(RX_ + " file exists.");
  }

  if (exist_) {
    nlohmann::json jf_out = nlohmann::json::object();
    std::string failure;
    bool failed = true;
    try {
      if (probe.isLink()) {
        throw std::runtime_error("request file " + RX_ + " is a symbolic link; it was not read");
      }
      const nlohmann::json jf_in = ParseRequest(probe.ReadRequestBytes());
      const DispatchResult dispatched = Dispatch(jf_in, jf_out);
      CountRequest(jf_in, jf_out);
      if (dispatched == DispatchResult::StopLoop) return CycleEnd::Stopped;
      failed = false;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    if (failed) {
      if (metrics_ != nullptr) ++metrics_->unusableRequests;
      const bool deleted = RemoveRequest(probe.identity());
      Line("Error occurred: " + failure);
      // The next cycle starts at once; a request that could not be deleted is not read again, but
      // the cycle keeps its pause all the same.
      if (!deleted) core::PauseCycle(params_->APPLICATION_STOP_REQUEST);
      return CycleEnd::RequestFailed;
    }

    // Deleted only now: a long MEASURE or CALIBRATE keeps the request in place until it ends.
    RemoveRequest(probe.identity());
    AddErrorFlags(jf_out);
    TradeMark mark;
    if (measureAnswered_) {
      mark = TradeRulesOn(jf_out);
      RecordTrade(jf_out, "MEASURE", mark);
    }
    Say("Create file.");
    if (!PublishResponse(jf_out, mark)) return CycleEnd::ResponseLost;
  } else {
    ServeControlRequest();
  }

  if (params_->Automeasure) AutomeasureStep();
  core::PauseCycle(params_->APPLICATION_STOP_REQUEST);
  return CycleEnd::Slept;
}

void ServerJson::AddErrorFlags(nlohmann::json& doc) const {
  // Frozen members: clients read them by these names ("LIDAR" is the depth camera).
  doc["MEASURE_ERROR_HANDS_DETECTED"] = measurement_->MEASURE_ERROR_HANDS_DETECTED.load();
  doc["MEASURE_ERROR_EMPTY_X"] = measurement_->MEASURE_ERROR_EMPTY_X.load();
  doc["MEASURE_ERROR_EMPTY_Y"] = measurement_->MEASURE_ERROR_EMPTY_Y.load();
  doc["MEASURE_ERROR_EMPTY_Z"] = measurement_->MEASURE_ERROR_EMPTY_Z.load();
  doc["MEASURE_ERROR_EMPTY_W"] = measurement_->MEASURE_ERROR_EMPTY_W.load();
  doc["SERVER_ERROR_NO_LIDAR"] = measurement_->SERVER_ERROR_NO_LIDAR.load();
  doc["SERVER_ERROR_NO_SCALES"] = measurement_->SERVER_ERROR_NO_SCALES.load();
}

bool ServerJson::RemoveRequest(const FileIdentity& identity) {
  if (std::remove(RX_.c_str()) == 0 || errno == ENOENT) return true;
  // Executing it again every cycle would, for CALIBRATE, re-zero the scale ten times a second.
  *errors_ << ("Error removing " + RX_ + ": " + std::strerror(errno) +
               "; it will not be executed again\n");
  undeletableRequest_ = identity;
  return false;
}

void ServerJson::ReportRemovedLink(const Publication& publication, const std::string& temp) const {
  if (publication.removedLink) {
    *errors_ << (SERVER_ + "removed a symbolic link at " + temp + " without following it\n");
  }
}

bool ServerJson::PublishResponse(const nlohmann::json& doc, const TradeMark& mark) {
  const std::string line = DocumentLine(doc);
  // The result is announced (and so queued for the broker, on disk) before the client can see
  // it: a crash right after the answer loses nothing the client has.
  const Publication publication = PublishThroughRename(TX_TEMP_, TX_, line, [&] {
    if (measureAnswered_) Announce("MEASURE", line, mark);
  });
  ReportRemovedLink(publication, TX_TEMP_);
  if (publication.writeError != 0) {
    // A full disk, a missing folder, no free descriptor: the response is dropped whole, the old
    // one stays, and the server carries on, so that it answers again once the cause is gone. The
    // client sees its request gone unanswered.
    *errors_ << ("Error writing " + TX_TEMP_ + ": " + std::strerror(publication.writeError) + "\n");
    return true;
  }
  if (publication.renameError == 0) {
    if (measureAnswered_) {
      CountMeasurement(core::Metrics::kFromRequest, doc);
      CountRoundTrip();
    }
    return true;
  }
  *errors_ << (std::string("Error renaming: ") + std::strerror(publication.renameError) + "\n");
  return false;
}

void ServerJson::Announce(const char* source, const std::string& line,
                          const TradeMark& mark) const {
  if (results_ == nullptr) return;
  core::PublishedResult result;
  result.source = source;
  result.document = line.substr(0, line.find_last_not_of('\n') + 1);
  result.method = MethodName();
  result.tradeSequence = mark.sequence;
  result.dimWeightG = mark.dimWeightG;
  results_->Publish(std::move(result));
}

void ServerJson::ServeControlRequest() {
  if (control_ == nullptr) return;
  const std::optional<core::ControlQueue::Request> request = control_->Take();
  if (!request) return;
  Say("Request from the page: " + request->command + ".");
  const nlohmann::json jf_in = {{"COMMAND", request->command}};
  nlohmann::json jf_out = nlohmann::json::object();
  try {
    Dispatch(jf_in, jf_out);
  } catch (...) {
    core::ControlQueue::Abandon(*request);
    throw;
  }
  CountRequest(jf_in, jf_out);
  AddErrorFlags(jf_out);
  TradeMark mark;
  if (measureAnswered_) {
    mark = TradeRulesOn(jf_out);
    RecordTrade(jf_out, "MEASURE", mark);
  }
  const std::string line = DocumentLine(jf_out);
  if (measureAnswered_) {
    Announce("MEASURE", line, mark);
    CountMeasurement(core::Metrics::kFromRequest, jf_out);
    CountRoundTrip();
  }
  core::ControlQueue::Answer(*request, line.substr(0, line.find_last_not_of('\n') + 1));
}

void ServerJson::CountRequest(const nlohmann::json& jf_in, const nlohmann::json& jf_out) const {
  if (metrics_ == nullptr) return;
  using core::Metrics;
  size_t command = Metrics::kUnknownCommand;
  if (jf_in.is_object() && jf_in.contains("COMMAND")) {
    for (size_t c = 0; c < Metrics::kUnknownCommand; ++c) {
      if (jf_in.at("COMMAND") == Metrics::CommandName(c)) command = c;
    }
  }
  const auto status = jf_out.find("STATUS");
  const bool failed = status != jf_out.end() && *status == false;
  ++metrics_->requests[command][failed ? Metrics::kStatusFalse : Metrics::kStatusTrue];
}

void ServerJson::CountMeasurement(core::Metrics::Source source, const nlohmann::json& doc) const {
  if (metrics_ == nullptr) return;
  ++metrics_->measurements[source];
  for (size_t flag = 0; flag < core::Metrics::kFlagCount; ++flag) {
    const auto member = doc.find(core::Metrics::FlagName(flag));
    if (member != doc.end() && *member == true) ++metrics_->flags[flag];
  }
}

void ServerJson::CountRoundTrip() const {
  if (metrics_ == nullptr) return;
  metrics_->measureRoundTrip.Observe(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - cycleStart_).count());
}

const char* ServerJson::MethodName() const {
  return params_->MeasureMethod == MeasuringMethod::Footprint ? "footprint" : "contour";
}

TradeMark ServerJson::TradeRulesOn(nlohmann::json& doc) const {
  TradeMark mark;
  if (!trade_.enabled) return mark;
  TradeRulesOutcome outcome = servermod::ApplyTradeRules(trade_, doc);
  for (const std::string& line : outcome.lines) Say(line);
  mark.dimWeightG = outcome.dimWeightG;
  return mark;
}

void ServerJson::RecordTrade(nlohmann::json& doc, const char* source, TradeMark& mark) const {
  if (!trade_.enabled || !recordTrade_) return;
  std::vector<std::string> lines;
  mark.sequence = RecordTradeResult(trade_, recordTrade_, source, MethodName(),
                                    std::chrono::system_clock::now(), mark.dimWeightG, doc, &lines);
  // A result that was not kept is not reported: it has no dimensional weight either.
  if (mark.sequence == 0) mark.dimWeightG.reset();
  for (const std::string& line : lines) Say(line);
}

void ServerJson::Say(const std::string& text) const { *console_ << (SERVER_ + text + "\n"); }

void ServerJson::Line(const std::string& text) const { *console_ << (text + "\n"); }

}  // namespace servermod
