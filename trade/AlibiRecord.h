#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/TradeRecord.h"

namespace trade {

// The previous hash of the first record ever kept.
inline const std::string kFirstPreviousHash(64, '0');

// One record of the result log: one line of JSON, its members always in this order:
// {"seq":7,"time":"2026-12-13T04:01:02.345Z","source":"MEASURE","x":300,"y":200,"z":150,
//  "w":2500,"d_mm":1,"e_g":1,"method":"contour","flags":[],"dim_weight_g":1800,
//  "software":"dimcore 0.1.0 sha256:...","events":3,"prev":"<64 hex>","hash":"<64 hex>"}
// "dim_weight_g" is there only when a divisor is configured. "hash" is the SHA-256 of the line's
// bytes before ',"hash":' (everything before it); "prev" is the previous record's "hash".
struct AlibiRecord {
  std::uint64_t sequence = 0;
  std::string time;  // UTC, ISO 8601 with milliseconds
  std::string source;
  double x = 0;
  double y = 0;
  double z = 0;
  double w = 0;
  int dMm = 1;
  int eG = 1;
  std::string method;
  std::vector<std::string> flags;
  std::optional<double> dimWeightG;
  std::string software;
  std::uint64_t events = 0;
  std::string previous;
  std::string hash;
};

// "2026-12-13T04:01:02.345Z".
std::string RecordTime(std::chrono::system_clock::time_point when);

// The record of a result as reported, before its place in the chain (sequence, previous, hash).
AlibiRecord RecordOf(const core::TradeResult& result, const std::string& software,
                     std::uint64_t events);

// Whether every number of the record can be written (finite); a record that cannot is not kept.
bool Writable(const AlibiRecord& record);

// The record's hash over its members before "hash" (sequence through previous).
std::string HashOf(const AlibiRecord& record);

// The line of the record with the hash it holds, ending in a line feed.
std::string EncodeRecord(const AlibiRecord& record);

// Chains a record after the one with the given sequence and hash: sets sequence, previous and
// hash, and returns its line.
std::string ChainRecord(AlibiRecord* record, std::uint64_t previousSequence,
                        const std::string& previousHash);

// The record of one line (without its line feed), or nothing when the line is not exactly of a
// record's form: members, order, types and spelling as EncodeRecord writes them. The hash is not
// checked here (see HashOf).
std::optional<AlibiRecord> ParseRecord(std::string_view line);

}  // namespace trade
