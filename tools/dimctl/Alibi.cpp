/*
 * Reads a station's result log folder and either lists its lines or checks its chain. Both entry
 * points read every file with ReadAlibiFolder and report a read error as kExitLogUnreadable.
 * ShowAlibi splits each file into lines and parses each with ParseRecord. Unparsable lines become
 * notes: in text mode they are listed in place, in json mode they go to standard error. A deque
 * trims the list to the last range.last items, or records below range.from are dropped.
 * VerifyAlibiLog hands the files to VerifyAlibi and prints the verdict, as one JSON object or as
 * text, with the exit status taken from Intact().
 */
#include "tools/dimctl/Alibi.h"

#include <deque>
#include <exception>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/dimctl/Readable.h"
#include "trade/AlibiLog.h"
#include "trade/AlibiVerify.h"

namespace dimctl {
namespace {

std::string Number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

struct Shown {
  // A non-record note keeps 0, so the from check at the next note treats it as lying before any
  // start sequence.
  std::uint64_t sequence = 0;  // 0: not a record
  std::string text;
};

}  // namespace

std::string ReadableRecord(const trade::AlibiRecord& r) {
  std::string text = "#" + std::to_string(r.sequence) + " " + r.time + " " + r.source + " X " +
                     Number(r.x) + " Y " + Number(r.y) + " Z " + Number(r.z) + " mm W " +
                     Number(r.w) + " g (d " + std::to_string(r.dMm) + " mm, e " +
                     std::to_string(r.eG) + " g) " + r.method + ", ";
  if (r.flags.empty()) {
    text += "no flags";
  } else {
    // Flags are joined by single spaces. The hash is cut to 12 characters, or kept whole if it is
    // shorter.
    for (std::size_t i = 0; i < r.flags.size(); ++i) text += (i > 0 ? " " : "") + r.flags[i];
  }
  if (r.dimWeightG) text += ", dimensional weight " + Number(*r.dimWeightG) + " g";
  text +=
      ", events " + std::to_string(r.events) + ", " + r.software + ", hash " + r.hash.substr(0, 12);
  return text;
}

int ShowAlibi(const std::string& folder, const ShowRange& range, bool json, std::ostream& out,
              std::ostream& err) {
  std::vector<trade::AlibiFile> files;
  try {
    files = trade::ReadAlibiFolder(folder);
  } catch (const std::exception& e) {
    err << "dimctl: " << e.what() << "\n";
    return kExitLogUnreadable;
  }
  // A folder with no log files is not an error: a note goes to standard error and the exit status
  // is still kExitOk.
  if (files.empty()) {
    err << "dimctl: no result log in " << folder << " (is trade mode on?)\n";
    return kExitOk;
  }
  std::deque<Shown> shown;
  for (const trade::AlibiFile& file : files) {
    std::size_t start = 0;
    std::size_t number = 0;
    // Splits on line feeds. For bytes "A\nB", "A" is whole and "B" is not (torn). A final line
    // feed ends the loop, so it yields no empty line.
    while (start < file.bytes.size()) {
      std::size_t end = file.bytes.find('\n', start);
      const bool whole = end != std::string::npos;
      if (!whole) end = file.bytes.size();
      // Counts every line of the file from 1, records or not, so the note names the line as it
      // lies in the file.
      ++number;
      const std::string line = file.bytes.substr(start, end - start);
      start = end + 1;
      Shown item;
      if (const auto record = trade::ParseRecord(line)) {
        item.sequence = record->sequence;
        item.text = json ? line : ReadableRecord(*record);
        // With from set, records below it are skipped. Records in order from the start are not
        // kept here.
        if (range.from && item.sequence < *range.from) continue;
      } else {
        item.text = (json ? "" : std::string("(")) + file.name + " line " + std::to_string(number) +
                    (whole ? ": not a record" : ": torn, cut short") + (json ? "" : ")");
        if (json) {
          // Not a record: named on standard error, so that standard output stays records only.
          err << "dimctl: " << item.text << "\n";
          continue;
        }
        // With from set, a note is shown only when the item shown just before it is a record at or
        // after from.
        if (range.from && (shown.empty() || shown.back().sequence < *range.from)) continue;
      }
      shown.push_back(item);
      // Without from, only the last range.last items are kept, notes included. With last 0,
      // nothing is shown.
      if (!range.from) {
        while (shown.size() > range.last) shown.pop_front();
      }
    }
  }
  for (const Shown& item : shown) out << item.text << "\n";
  return kExitOk;
}

int VerifyAlibiLog(const std::string& folder, bool json, std::ostream& out, std::ostream& err) {
  std::vector<trade::AlibiFile> files;
  try {
    files = trade::ReadAlibiFolder(folder);
  } catch (const std::exception& e) {
    err << "dimctl: " << e.what() << "\n";
    return kExitLogUnreadable;
  }
  const trade::AlibiVerdict verdict = trade::VerifyAlibi(files);
  if (json) {
    // The keys are always present: torn_tails is an empty array and mismatch is null unless the
    // verdict has one.
    nlohmann::json doc = {{"intact", verdict.Intact()},
                          {"records", verdict.records},
                          {"first_sequence", verdict.firstSequence},
                          {"last_sequence", verdict.lastSequence},
                          {"summary", verdict.Summary()},
                          {"torn_tails", nlohmann::json::array()},
                          {"mismatch", nullptr}};
    for (const trade::TornTail& torn : verdict.tornTails) {
      doc["torn_tails"].push_back({{"file", torn.file}, {"after_sequence", torn.afterSequence}});
    }
    if (verdict.mismatch) {
      doc["mismatch"] = {{"file", verdict.mismatch->file},
                         {"line", verdict.mismatch->line},
                         {"sequence", verdict.mismatch->sequence},
                         {"reason", verdict.mismatch->reason}};
    }
    // Compact output. Invalid UTF-8 in any string is replaced, not thrown on.
    out << doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    out << verdict.Summary() << "\n";
    if (files.empty()) out << "(no result log in " << folder << ")\n";
    for (const trade::TornTail& torn : verdict.tornTails) {
      out << "torn tail: " << folder << "/" << torn.file << " ends in " << torn.bytes.size()
          << " bytes that are not a whole record, after record " << torn.afterSequence
          << " (a crash while that record was written; its result was never reported)\n";
    }
    if (verdict.mismatch) {
      out << "first record that does not match: " << verdict.mismatch->reason << ", in " << folder
          << "/" << verdict.mismatch->file << " line " << verdict.mismatch->line << "\n";
    }
  }
  // The exit status follows Intact() alone. The text or object above is printed in both cases.
  return verdict.Intact() ? kExitChainIntact : kExitChainBroken;
}

}  // namespace dimctl
