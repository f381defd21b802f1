#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/TradeRecord.h"
#include "trade/AlibiVerify.h"

namespace alibitest {

// A result as trade mode reports it, numbered by i so that records differ.
inline core::TradeResult SampleResult(int i) {
  core::TradeResult result;
  result.source = i % 5 == 0 ? "AUTOMEASURE" : "MEASURE";
  result.when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797134400123LL) +
                                                      std::chrono::seconds(i));
  result.x = 300 + i;
  result.y = 200;
  result.z = 150;
  result.w = 2500 + 5 * i;
  result.dMm = 1;
  result.eG = 5;
  result.method = "contour";
  if (i % 7 == 3) result.flags = {"SERVER_ERROR_EMPTY_DATA"};
  if (i % 2 == 0) result.dimWeightG = 1800 + i;
  return result;
}

inline const std::string kSoftware = "dimcore 0.1.0 sha256:" + std::string(64, 'a');

// The lines of a file's bytes, each with its line feed.
inline std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    end = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return lines;
}

inline std::string Join(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line;
  return bytes;
}

}  // namespace alibitest
