/*
 * Checks the log files, given oldest first, as one hash chain and reports the first break together
 * with any torn tails. VerifyAlibi splits each file into lines with SplitFile and sets each file's
 * torn tail aside with its position. It then walks the records in order: each line must parse, its
 * hash must match the bytes before ',"hash":', and its sequence and previous hash must follow on
 * from the record before. A multiset of sequences still to come tells a gap apart from a record
 * out of place. Each torn tail is given the last verified sequence as the walk passes its
 * position.
 */
#include "trade/AlibiVerify.h"

#include <string_view>
#include <unordered_set>

#include "core/Sha256.h"
#include "trade/AlibiRecord.h"

namespace trade {
namespace {

// text is a view into the file's bytes and file points to its name, so a Line is valid only while
// the AlibiFile it came from lives.
struct Line {
  const std::string* file;
  std::size_t number;
  std::optional<AlibiRecord> record;
  std::string_view text;
};

std::string Named(std::uint64_t sequence) { return "record " + std::to_string(sequence); }

// The lines of one file with their records; a torn tail goes to torn instead.
void SplitFile(const AlibiFile& file, std::vector<Line>* lines, std::optional<TornTail>* torn) {
  std::string_view bytes(file.bytes);
  std::size_t start = 0;
  std::size_t number = 0;
  std::vector<Line> own;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    ++number;
    if (end == std::string_view::npos) {
      // A line without its line feed: cut short.
      *torn = TornTail{file.name, 0, std::string(bytes.substr(start))};
      break;
    }
    const std::string_view text = bytes.substr(start, end - start);
    own.push_back(Line{&file.name, number, ParseRecord(text), text});
    start = end + 1;
  }
  // A last line that does not parse and nothing after it: a record cut short too.
  if (!*torn && !own.empty() && !own.back().record) {
    const std::size_t at = own.back().number;
    std::size_t offset = 0;
    // This skips at-1 line feeds to find the offset where line number at begins.
    for (std::size_t i = 1; i < at; ++i) offset = bytes.find('\n', offset) + 1;
    *torn = TornTail{file.name, 0, std::string(bytes.substr(offset))};
    own.pop_back();
  }
  for (Line& line : own) lines->push_back(std::move(line));
}

}  // namespace

std::string AlibiVerdict::Summary() const {
  std::string text;
  if (mismatch) {
    text = "chain broken: " + mismatch->reason + " (" + mismatch->file + " line " +
           std::to_string(mismatch->line) + ")";
  } else if (records == 0) {
    text = "chain intact: no records";
  } else {
    text = "chain intact: records " + std::to_string(firstSequence) + " to " +
           std::to_string(lastSequence) + " verified";
  }
  for (const TornTail& torn : tornTails) {
    text += "; torn tail in " + torn.file + " after record " + std::to_string(torn.afterSequence);
  }
  return text;
}

AlibiVerdict VerifyAlibi(const std::vector<AlibiFile>& files) {
  AlibiVerdict verdict;
  // Every line first, with the torn tails and where they lie (after which line).
  std::vector<Line> lines;
  std::vector<std::pair<std::size_t, TornTail>> torn;  // lines before it, the tail
  for (const AlibiFile& file : files) {
    std::optional<TornTail> tail;
    SplitFile(file, &lines, &tail);
    // The number stored is the count of lines from all earlier files plus this one, so the tail
    // sits after that many lines.
    if (tail) torn.emplace_back(lines.size(), *tail);
  }
  // Sequence numbers still to come, to tell a record out of place from one missing.
  std::unordered_multiset<std::uint64_t> ahead;
  for (const Line& line : lines) {
    if (line.record) ahead.insert(line.record->sequence);
  }

  std::size_t nextTorn = 0;
  // before is the number of lines accepted so far. Tails are noted only as the walk reaches them,
  // so a tail that lies past a break is never reported.
  auto noteTorn = [&](std::size_t before) {
    while (nextTorn < torn.size() && torn[nextTorn].first == before) {
      TornTail tail = torn[nextTorn++].second;
      tail.afterSequence = verdict.lastSequence;
      verdict.tornTails.push_back(tail);
    }
  };
  noteTorn(0);
  // The chain must begin at record 1 with the first previous hash only when the oldest file kept
  // is the very first. After rotation has removed older files, the first record may have any
  // sequence, and its prev is not checked.
  const bool fromTheStart = !files.empty() && files.front().name == "results-000001.log";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    auto fail = [&](std::uint64_t sequence, const std::string& reason) {
      verdict.mismatch = AlibiMismatch{*line.file, line.number, sequence, reason};
    };
    if (!line.record) {
      fail(0, "the line after " +
                  (verdict.records == 0 ? std::string("the start") : Named(verdict.lastSequence)) +
                  " is not a record");
      break;
    }
    const AlibiRecord& r = *line.record;
    // Every parsed record was inserted into ahead, so find cannot return end here.
    ahead.erase(ahead.find(r.sequence));
    // A record parses only in exactly the form written, so its hashed part is the line's bytes
    // before ',"hash":' as they lie.
    const std::string_view hashed = line.text.substr(0, line.text.rfind(",\"hash\":"));
    if (core::Sha256::HexOf(std::string(hashed)) != r.hash) {
      fail(r.sequence, Named(r.sequence) + ": its hash does not match its contents");
      break;
    }
    if (verdict.records == 0) {
      if (fromTheStart && (r.sequence != 1 || r.previous != kFirstPreviousHash)) {
        fail(r.sequence, Named(r.sequence) + ": the log does not start with record 1");
        break;
      }
      verdict.firstSequence = r.sequence;
    } else {
      const std::uint64_t expected = verdict.lastSequence + 1;
      if (r.sequence != expected) {
        // For example, after record 5 the next is 8: if 6 still lies ahead, 8 is out of place; if
        // not, records 6 to 7 are reported missing.
        if (r.sequence > expected && ahead.count(expected) == 0) {
          const std::string missing = r.sequence == expected + 1
                                          ? Named(expected) + " is"
                                          : "records " + std::to_string(expected) + " to " +
                                                std::to_string(r.sequence - 1) + " are";
          fail(r.sequence, Named(r.sequence) + ": " + missing + " missing before it");
        } else {
          fail(r.sequence, Named(r.sequence) + " is out of place: " + Named(expected) +
                               " should come after " + Named(verdict.lastSequence));
        }
        break;
      }
      if (r.previous != verdict.lastHash) {
        fail(r.sequence, Named(r.sequence) + ": its previous hash does not match " +
                             Named(verdict.lastSequence));
        break;
      }
    }
    ++verdict.records;
    verdict.lastSequence = r.sequence;
    verdict.lastHash = r.hash;
    // Only a record that passed every check counts. A tail sitting right after it takes its
    // sequence as afterSequence.
    noteTorn(i + 1);
  }
  return verdict;
}

}  // namespace trade
