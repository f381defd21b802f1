#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/TradeRecord.h"
#include "trade/AlibiRecord.h"
#include "trade/AlibiVerify.h"

namespace trade {

// The result log on disk: a folder ("alibi" in the station's working folder) of files
// "results-000001.log", "results-000002.log", ..., one record a line, each chained to the one
// before (AlibiRecord.h). Records are only ever appended: a torn record is left where it lies and
// the log goes on in a new file. Used by one thread.
class AlibiLog {
 public:
  // Records a file holds before the next one starts; also how many records rotation keeps at
  // least besides the current file.
  static constexpr std::uint64_t kFileRecords = 100000;

  explicit AlibiLog(std::string folder, std::uint64_t fileRecords = kFileRecords);
  ~AlibiLog();
  AlibiLog(const AlibiLog&) = delete;
  AlibiLog& operator=(const AlibiLog&) = delete;

  // Makes the folder when needed and finds the last whole record. A torn last record is reported
  // on out ("ALIBI: Torn record at the end of alibi/results-000003.log after record 41; ...") and
  // left as it is: the next record goes into a new file. False, after one line saying why, when
  // the folder cannot be made or read.
  bool Open(std::ostream& out);

  // Appends the result's record, synced to disk, and returns its sequence number; nothing (after
  // one line on out) when it could not be written or synced: then the result must not be reported,
  // and the next append looks at the disk again before it writes.
  std::optional<std::uint64_t> Append(const core::TradeResult& result, const std::string& software,
                                      std::uint64_t events, std::ostream& out);

  std::uint64_t LastSequence() const { return lastSequence_; }
  // The line of the last record appended (or found at Open), without its line feed.
  const std::string& LastLine() const { return lastLine_; }
  const std::string& folder() const { return folder_; }

 private:
  bool FindEnd(std::ostream& out);
  bool StartFile(std::ostream& out);
  void DeleteOlderThan(int index, std::uint64_t records);
  std::string Shown(int index) const;

  std::string folder_;
  std::uint64_t fileRecords_;
  int fd_ = -1;
  int fileIndex_ = 0;               // the file appended to (0: none yet)
  std::uint64_t fileCount_ = 0;     // whole records in it
  bool fileClosed_ = false;         // its end is torn: the next record starts a new file
  std::uint64_t lastSequence_ = 0;  // 0: no record yet
  std::string lastHash_ = kFirstPreviousHash;
  std::string lastLine_;
  bool lookAgain_ = false;  // an append failed: the disk decides where the next one goes
};

// "results-000001.log" for 1.
std::string AlibiFileName(int index);
// The index of such a name, or 0.
int AlibiFileIndex(const std::string& name);
// The log's files (names and bytes), oldest first; throws std::runtime_error when the folder
// cannot be read. A folder that does not exist holds no files.
std::vector<AlibiFile> ReadAlibiFolder(const std::string& folder);

}  // namespace trade
