#pragma once

#include <memory>
#include <ostream>

#include "core/AuditTrail.h"
#include "core/Configuration.h"
#include "core/ConsoleTail.h"
#include "core/ControlQueue.h"
#include "core/CoreParams.h"
#include "core/HttpSettings.h"
#include "core/LivePictures.h"
#include "core/Metrics.h"
#include "core/ResultFeed.h"
#include "core/ScaleStatus.h"
#include "core/TradeLogView.h"
#include "station/ConsoleTee.h"
#include "trade/SoftwareIdentity.h"
#include "web/PageServer.h"

namespace station {

// The station's page ([http]) and the records it shows, which the station hands to the modules
// only while the page is on: without it nothing is counted, encoded or copied.
class Page {
 public:
  // audit: the event counter, shown in trade mode only (null otherwise).
  Page(const core::HttpSettings& settings, CoreParams& params, Configuration& configuration,
       core::ResultFeed& results, const trade::SoftwareIdentity& software,
       const core::AuditTrail* audit);
  ~Page();

  // Listens, then says where on out ("WEB: The station's page is at http://HOST:PORT/"), or why
  // it cannot ("WEB: Cannot listen on HOST:PORT: reason; the station does not start").
  bool Start(std::ostream& out);
  // Answers no more control requests, ends the connections and joins the page's threads.
  void Stop();

  core::Metrics metrics;
  core::LivePictures pictures;
  core::ScaleStatus scale;
  core::ConsoleTail console;
  // Trade mode's result log: its last records and its chain's state.
  core::TradeLogView tradeLog;
  // Null unless [http] control = true.
  core::ControlQueue* control() { return settings_.control ? &control_ : nullptr; }

 private:
  core::HttpSettings settings_;
  core::ControlQueue control_;
  std::unique_ptr<ConsoleTee> stdoutTee_;
  std::unique_ptr<ConsoleTee> stderrTee_;
  web::PageServer server_;
};

}  // namespace station
