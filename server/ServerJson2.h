#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/AuditTrail.h"
#include "core/Configuration.h"
#include "core/ControlQueue.h"
#include "core/CoreParams.h"
#include "core/Measurement.h"
#include "core/Metrics.h"
#include "core/ResultFeed.h"
#include "core/TradeRecord.h"
#include "core/TradeSettings.h"
#include "server/ExchangeFiles.h"

namespace servermod {

// In trade mode, what a result carries to the other outlets besides its document: its sequence
// number in the result log (0: none) and its dimensional weight.
struct TradeMark {
  std::uint64_t sequence = 0;
  std::optional<double> dimWeightG;
};

// The file-based JSON command server. Start() is the body of its own thread: it polls the request
// file about ten times a second, executes the command, deletes the request and publishes the
// response through a temporary file and a rename; in automeasure mode every cycle also measures
// once and publishes the result when the client has taken the previous one.
//
// The records are handed in and must outlive the server. The object is moved into its thread; the
// move transfers the strings and copies the rest.
class ServerJson {
 public:
  struct Options {
    // Pauses of one wait for another module before it gives up (a little over 100 s).
    int attemptCount = 1000;
    // Progress lines; each line (or group of lines) is written with one call.
    std::ostream* console = &std::cout;
    // System-call failures.
    std::ostream* errors = &std::cerr;
    // When set, called in place of each pause of a wait for another module (tests answer or
    // silence the modules here; the fuzzer answers them at once).
    std::function<void()> waitPause;
    // When set, every result handed to a client (an answered MEASURE, an automeasure result file)
    // is announced here too. Must outlive the server.
    core::ResultFeed* results = nullptr;
    // The station's page (null when it is off): what the server did is counted here, and the
    // page's control requests are served from here like request files. Must outlive the server.
    core::Metrics* metrics = nullptr;
    core::ControlQueue* control = nullptr;
    // Trade mode (off unless trade.enabled): results in whole intervals, within their ranges,
    // taken at rest, each kept by recordTrade before it is reported.
    core::TradeSettings trade;
    core::TradeRecorder recordTrade;
    // Where changes to what shapes a result are counted (SET_CONFIGURATION); may be null.
    core::AuditTrail* audit = nullptr;
  };

  // How one poll cycle ended.
  enum class CycleEnd {
    Slept,          // the normal end: after the pause, the next cycle may follow
    RequestFailed,  // the request could not be used; it was deleted and the cycle ended at once
    Stopped,        // APPLICATION_STOP: the loop must end, no response, request left in place
    ResponseLost,   // the response could not be renamed into place: the server gives up
  };
  // What the dispatch of one request asks of the loop.
  enum class DispatchResult { Respond, StopLoop };

  // Copies the five exchange paths from params now: the root fills them in before it builds any
  // module. Two constructors, not a default argument: Options{} cannot stand inside this class.
  ServerJson(CoreParams& params, Measurement& measurement, Configuration& configuration);
  ServerJson(CoreParams& params, Measurement& measurement, Configuration& configuration,
             Options options);
  ServerJson(ServerJson&&) = default;
  ServerJson& operator=(ServerJson&&) = default;

  // The thread body: runs poll cycles until the stop flag is set, APPLICATION_STOP arrives or the
  // response cannot be published.
  void Start();

  // Pieces of Start(), public so that tests and the fuzzer can drive the server without a thread.
  CycleEnd PollCycle();
  // The reset at the start of every poll cycle: the two server error flags and the cycle state.
  void BeginCycle();
  // Executes one parsed request into jf_out (without the error-flag members). Conversion errors of
  // SET_CONFIGURATION leave as exceptions, as do exceptions of waitPause.
  DispatchResult Dispatch(const nlohmann::json& jf_in, nlohmann::json& jf_out);
  // The seven error-flag members, copied from Measurement now.
  void AddErrorFlags(nlohmann::json& doc) const;
  // The automeasure step of a cycle (measure once more, publish when the client took the last).
  void AutomeasureStep();
  // Serves one waiting request of the page, if any, as a request file would be served (the same
  // dispatch and document), handing the response line back instead of writing it.
  void ServeControlRequest();

  const std::string& RequestPath() const { return RX_; }
  const std::string& ResponsePath() const { return TX_; }
  const std::string& ResponseTempPath() const { return TX_TEMP_; }
  const std::string& AutomeasurePath() const { return CORE_; }
  const std::string& AutomeasureTempPath() const { return CORE_TEMP_; }
  // The largest attempt count a CALIBRATE wait has reached so far.
  int MaxAttempt() const { return maxAttempt_; }

 private:
  void SET_CONFIGURATION(const nlohmann::json& jf_in, nlohmann::json& jf_out);
  void CountParameterChanges(const ConfigurationStruct& before, const ConfigurationStruct& after);
  void GET_CONFIGURATION(nlohmann::json& jf_out);
  void APPLICATION_STOP();
  void PING(nlohmann::json& jf_out);
  void MEASURE(nlohmann::json& jf_out);
  void CALIBRATE(nlohmann::json& jf_out);

  void MeasurementSequence(nlohmann::json& doc, const char* visionLabel, const char* scalesLabel);
  // Polls until answered() holds or attemptCount_ pauses have passed. Returns false when it gave
  // up (errorFlg_ and, if given, failureFlag set). raiseMaxAttempt: the CALIBRATE wait.
  bool BoundedWait(const std::function<bool()>& answered, const char* label, const char* message,
                   std::atomic<bool>* failureFlag, bool raiseMaxAttempt);
  void PauseInWait();

  // False only when the rename failed (the server then gives up); a response that could not be
  // written whole is dropped, reported, and the server carries on.
  bool PublishResponse(const nlohmann::json& doc, const TradeMark& mark);
  // Deletes the request after its execution (or refusal). A request that cannot be deleted is
  // reported once and remembered, so that the same unchanged file is not executed again.
  // Returns whether it is gone.
  bool RemoveRequest(const FileIdentity& identity);
  // Says on the error stream that a link planted at a temporary path was removed unfollowed.
  void ReportRemovedLink(const Publication& publication, const std::string& temp) const;
  const char* MethodName() const;            // the measuring method in force, as results name it
  void Say(const std::string& text) const;   // SERVER_ + text + line end
  void Line(const std::string& text) const;  // text + line end, without the prefix
  // Announces a result to the result feed, if there is one: for a file, once it is written and
  // before it is renamed into place, so the feed has every result a client can see.
  void Announce(const char* source, const std::string& line, const TradeMark& mark) const;
  // Trade mode (nothing without it): the rules on a measuring document (whole intervals, ranges),
  // then, for a result about to be handed out, its record kept before the client can see it.
  TradeMark TradeRulesOn(nlohmann::json& doc) const;
  void RecordTrade(nlohmann::json& doc, const char* source, TradeMark& mark) const;
  // The page's counters (each does nothing without them): a request executed and its "STATUS",
  // a measurement handed to a client and its flags, a MEASURE's round trip since the cycle began.
  void CountRequest(const nlohmann::json& jf_in, const nlohmann::json& jf_out) const;
  void CountMeasurement(core::Metrics::Source source, const nlohmann::json& doc) const;
  void CountRoundTrip() const;

  std::string RX_;
  std::string TX_;
  std::string TX_TEMP_;
  // Frozen name: CORE is the automeasure result file, as the station's documents have it.
  std::string CORE_;
  std::string CORE_TEMP_;
  // Frozen: clients and their logs find the server's lines by this prefix.
  std::string SERVER_ = "ServerJson: ";
  CoreParams* params_;
  Measurement* measurement_;
  Configuration* configuration_;
  // Staging record of SET_CONFIGURATION; a conversion that fails leaves what it converted here.
  ConfigurationStruct configurationStruct_{};
  int attemptCount_;
  int maxAttempt_ = 0;

  // State of the current poll cycle, reset at its start.
  bool exist_ = false;
  bool errorFlg_ = false;
  int attempt_ = 0;
  bool measureAnswered_ = false;  // this cycle's request was a MEASURE

  std::ostream* console_;
  std::ostream* errors_;
  std::function<void()> waitPause_;
  core::ResultFeed* results_;
  core::Metrics* metrics_;
  core::ControlQueue* control_;
  core::AuditTrail* audit_;
  core::TradeSettings trade_;
  core::TradeRecorder recordTrade_;
  // When this cycle began (a MEASURE's round trip starts when its request is seen).
  std::chrono::steady_clock::time_point cycleStart_;
  // An automeasure result was published and not yet seen taken.
  bool automeasureWaiting_ = false;

  // The request file that could not be deleted after its execution, while it stays unchanged.
  std::optional<FileIdentity> undeletableRequest_;
  // Publication of automeasure results is failing: said once, again only after it has worked.
  bool automeasureFailing_ = false;
  // Trade mode: the automeasure result the log holds while its file cannot be put in place; it is
  // published as it was kept, not measured and kept anew every cycle.
  struct PendingTrade {
    std::string document;  // the document as kept, serialised
    TradeMark mark;
  };
  std::optional<PendingTrade> pendingTrade_;
};

}  // namespace servermod
