#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trade {

// One file of the result log as it lies on disk: its name ("results-000001.log") and its bytes.
struct AlibiFile {
  std::string name;
  std::string bytes;
};

// The end of a file cut short: bytes after its last whole record that are not a record (a line
// without its line feed, or a last line that does not parse), as a crash leaves them. The station
// never reported the result of a torn record: it syncs the record before the response.
struct TornTail {
  std::string file;
  std::uint64_t afterSequence = 0;  // the last whole record before it (0: none)
  std::string bytes;                // what lies there
};

// The first record that does not match.
struct AlibiMismatch {
  std::string file;
  std::size_t line = 0;        // 1-based, in the file
  std::uint64_t sequence = 0;  // the record's own number, 0 when the line is not a record
  std::string reason;          // one sentence naming the record
};

struct AlibiVerdict {
  std::uint64_t records = 0;        // whole records checked
  std::uint64_t firstSequence = 0;  // where the check started (after rotation: the first kept)
  std::uint64_t lastSequence = 0;   // the last whole record checked
  std::string lastHash;             // its hash
  std::optional<AlibiMismatch> mismatch;
  std::vector<TornTail> tornTails;

  bool Intact() const { return !mismatch; }
  // One line: "chain intact: records 1 to 20 verified" (with the torn tails), or the mismatch.
  std::string Summary() const;
};

// Walks the files in order (oldest first) and names the first record that does not match: a
// record whose hash does not match its contents (edited), a gap in the sequence or a previous hash
// that does not match (deleted), a record out of place (swapped). The chain must start with
// sequence 1 and the zero hash in "results-000001.log"; in a later file (older ones deleted by
// rotation) it starts at the first kept record. Pure: bytes in, verdict out.
AlibiVerdict VerifyAlibi(const std::vector<AlibiFile>& files);

}  // namespace trade
