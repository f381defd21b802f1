// Automeasure: every poll cycle measures once more and publishes the result to its own file when
// the client has taken (deleted) the previous one.
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "server/ExchangeFiles.h"
#include "server/ServerJson2.h"

namespace servermod {

void ServerJson::AutomeasureStep() {
  nlohmann::json jf_core_out = nlohmann::json::object();
  Say("AUTOMEASURE.");
  // errorFlg_ and the server flags belong to the whole cycle: a MEASURE that gave up earlier in
  // this cycle makes this document report the failure too.
  MeasurementSequence(jf_core_out,
                      "Test4 Attempt=", "Test5 Attempt=");  // Frozen labels, as MEASURE.
  AddErrorFlags(jf_core_out);
  TradeMark mark = TradeRulesOn(jf_core_out);
  std::string line = DocumentLine(jf_core_out);
  if (!CanOpenForReading(CORE_)) {
    // Kept in the result log before the file can appear; a result the log refused goes out empty.
    if (trade_.enabled && recordTrade_) {
      if (automeasureFailing_ && pendingTrade_) {
        // The exchange is still broken: the result the log already holds waits to go out.
        jf_core_out = nlohmann::json::parse(pendingTrade_->document);
        mark = pendingTrade_->mark;
      } else {
        RecordTrade(jf_core_out, "AUTOMEASURE", mark);
        pendingTrade_.reset();
        if (mark.sequence != 0) {
          pendingTrade_ = PendingTrade{jf_core_out.dump(), mark};
        }
      }
      line = DocumentLine(jf_core_out);
    }
    // The file is gone: the client took the last result (or it was never there).
    if (automeasureWaiting_ && metrics_ != nullptr) ++metrics_->automeasureTaken;
    automeasureWaiting_ = false;
    // Announced before the file appears, as a response is, so that a crash right after cannot
    // lose it. While publishing fails, a result is announced only once its file is in place: each
    // cycle measures anew, and a broken exchange must not announce a result no client ever sees
    // every cycle.
    bool announced = false;
    const Publication publication = PublishThroughRename(CORE_TEMP_, CORE_, line, [&] {
      if (automeasureFailing_) return;
      Announce("AUTOMEASURE", line, mark);
      announced = true;
    });
    ReportRemovedLink(publication, CORE_TEMP_);
    // A result that cannot be published stays on the console; the cause is said once, not every
    // cycle, and again only after a publication has worked in between.
    const bool failed = publication.writeError != 0 || publication.renameError != 0;
    if (failed && !automeasureFailing_) {
      *errors_ << (publication.writeError != 0 ? "Error writing " + CORE_TEMP_ + ": " +
                                                     std::strerror(publication.writeError)
                                               : "Error renaming " + CORE_TEMP_ + ": " +
                                                     std::strerror(publication.renameError)) +
                      "\n";
    }
    automeasureFailing_ = failed;
    if (!failed) {
      pendingTrade_.reset();
      if (!announced) Announce("AUTOMEASURE", line, mark);
      CountMeasurement(core::Metrics::kFromAutomeasure, jf_core_out);
      automeasureWaiting_ = true;
    }
  }
  // Frozen: the label ends in two blanks; clients that follow the console look for it so.
  Say("File created!: CONTENT:  " + line.substr(0, line.size() - 1));
}

}  // namespace servermod
