#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "core/AuditTrail.h"
#include "core/TradeLogView.h"
#include "core/TradeRecord.h"
#include "trade/AlibiLog.h"

namespace station {

// Trade mode's result log as the station runs it: opened and verified at start, and the recorder
// the command server calls before it reports a result.
class TradeLog {
 public:
  // folder: "alibi" in the working folder. software: the identity every record carries. audit:
  // the station's event counter (may be null: 0). view: the page's copy (may be null).
  TradeLog(std::string folder, std::string software, const core::AuditTrail* audit,
           core::TradeLogView* view, std::ostream& console,
           std::uint64_t fileRecords = trade::AlibiLog::kFileRecords);

  // Opens the log (a torn end is reported) and verifies its chain: one line
  // "ALIBI: Result log in alibi: chain intact: records 1 to 20 verified" or what does not match.
  // False, after one line, when the log cannot be opened: a station that bills does not start
  // without it.
  bool Open();
  // The event counter the newest whole record carries (0: no record).
  std::uint64_t LastEvents() const;

  // Keeps one result: its sequence number, or nothing after one console line.
  std::optional<std::uint64_t> Record(const core::TradeResult& result);
  // Record, for servermod::ServerJson::Options::recordTrade; this object outlives the server.
  core::TradeRecorder Recorder();

 private:
  std::mutex mutex_;
  trade::AlibiLog log_;
  std::string software_;
  const core::AuditTrail* audit_;
  core::TradeLogView* view_;
  std::ostream& console_;
};

}  // namespace station
