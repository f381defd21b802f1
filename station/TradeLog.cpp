/*
 * Runs trade::AlibiLog for the station and keeps the page's view in step with it. Open opens the
 * log, reads the folder back, verifies the chain, prints one summary line, and seeds the view with
 * a state word and up to kMaxRecords of the newest records. Record appends one result together
 * with the audit counter, then pushes the new line to the view. Recorder wraps Record in a
 * callable that holds this object's address. Open and Record share one mutex, and each collects
 * AlibiLog's console text in a string stream before writing it in one piece.
 */
#include "station/TradeLog.h"

#include <sstream>
#include <utility>
#include <vector>

#include "trade/AlibiVerify.h"

namespace station {
namespace {

// The last count lines of the files that are records, oldest first.
std::vector<std::string> LastRecords(const std::vector<trade::AlibiFile>& files,
                                     std::size_t count) {
  // Walks the files from newest to oldest and each file from its end backwards, one line at a
  // time, until count records are found. Lines that ParseRecord rejects are skipped and not
  // counted, and this includes a torn last line. For "a\nb\n": end 4 gives lineEnd 3, feed 1,
  // start 2, line "b"; then end 2 gives lineEnd 1, no feed, start 0, line "a".
  std::vector<std::string> last;
  for (auto file = files.rbegin(); file != files.rend() && last.size() < count; ++file) {
    std::size_t end = file->bytes.size();
    while (end > 0 && last.size() < count) {
      // The line before end, without its line feed (a torn end has none).
      const std::size_t lineEnd = file->bytes[end - 1] == '\n' ? end - 1 : end;
      // The lineEnd == 0 guard keeps lineEnd - 1 from wrapping around when the line before end is
      // empty at the very start of the file.
      const std::size_t feed =
          lineEnd == 0 ? std::string::npos : file->bytes.rfind('\n', lineEnd - 1);
      const std::size_t start = feed == std::string::npos ? 0 : feed + 1;
      std::string line = file->bytes.substr(start, lineEnd - start);
      if (trade::ParseRecord(line)) last.push_back(std::move(line));
      end = start;
    }
  }
  // The lines were gathered newest first, so reversing them gives oldest first.
  return {last.rbegin(), last.rend()};
}

}  // namespace

TradeLog::TradeLog(std::string folder, std::string software, const core::AuditTrail* audit,
                   core::TradeLogView* view, std::ostream& console, std::uint64_t fileRecords)
    : log_(std::move(folder), fileRecords),
      software_(std::move(software)),
      audit_(audit),
      view_(view),
      console_(console) {}

bool TradeLog::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out;
  // AlibiLog's report, for example a torn end, is printed even when opening fails, and before the
  // failure line.
  const bool opened = log_.Open(out);
  console_ << out.str() << std::flush;
  if (!opened) {
    console_ << "ALIBI: Trade mode cannot keep its results; the station does not start\n";
    return false;
  }
  trade::AlibiVerdict verdict;
  std::vector<std::string> last;
  // A folder that cannot be read or verified raises an exception, and Open then returns false
  // exactly as it does for an unopened log.
  try {
    const std::vector<trade::AlibiFile> files = trade::ReadAlibiFolder(log_.folder());
    verdict = trade::VerifyAlibi(files);
    last = LastRecords(files, core::TradeLogView::kMaxRecords);
  } catch (const std::exception& e) {
    console_ << "ALIBI: " << e.what() << "; the station does not start\n";
    return false;
  }
  console_ << "ALIBI: Result log in " + log_.folder() + ": " + verdict.Summary() + "\n"
           << std::flush;
  if (view_ != nullptr) {
    // Order of precedence: a chain mismatch wins over a torn tail, which wins over intact.
    const std::string state = !verdict.Intact()            ? "mismatch"
                              : !verdict.tornTails.empty() ? "torn"
                                                           : "intact";
    view_->SetState(state, verdict.Summary(), verdict.firstSequence, log_.LastSequence());
    for (const std::string& line : last) view_->Add(line, log_.LastSequence());
  }
  return true;
}

std::optional<std::uint64_t> TradeLog::Record(const core::TradeResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without an audit trail, every record carries 0 events.
  const std::uint64_t events = audit_ != nullptr ? audit_->Counter() : 0;
  std::ostringstream out;
  // Append returns no sequence when the record was not kept. The caller receives that empty
  // optional unchanged.
  const std::optional<std::uint64_t> sequence = log_.Append(result, software_, events, out);
  if (!out.str().empty()) console_ << out.str() << std::flush;
  // Each record appended chains to the one before by construction: the state found at start
  // stands, the page shows the new record.
  if (sequence && view_ != nullptr) view_->Add(log_.LastLine(), *sequence);
  return sequence;
}

core::TradeRecorder TradeLog::Recorder() {
  return [this](const core::TradeResult& result) { return Record(result); };
}

std::uint64_t TradeLog::LastEvents() const {
  // An empty or unparseable last line yields 0, the same value as "no record".
  const std::optional<trade::AlibiRecord> last = trade::ParseRecord(log_.LastLine());
  return last ? last->events : 0;
}

}  // namespace station
