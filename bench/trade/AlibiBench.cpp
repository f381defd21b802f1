// The result log's costs: appending a record (what a trade result adds to its round trip before
// the response), opening and verifying a log of 100,000 records (the station's start).
//
// usage: alibi_bench [FOLDER]   (default: a new folder in the current one, on the disk the station
// keeps its log on; removed at the end)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "trade/AlibiLog.h"
#include "trade/AlibiRecord.h"
#include "trade/AlibiVerify.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

core::TradeResult Result(int i) {
  core::TradeResult result;
  result.source = "MEASURE";
  result.when = std::chrono::system_clock::now();
  result.x = 300 + i % 50;
  result.y = 200;
  result.z = 150;
  result.w = 2500 + 5 * (i % 100);
  result.dMm = 1;
  result.eG = 5;
  result.method = "contour";
  result.dimWeightG = 1800;
  return result;
}

const std::string kSoftware = "dimcore 0.1.0 sha256:" + std::string(64, 'a');

void PrintTimes(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) { return times[static_cast<std::size_t>(q * (times.size() - 1))]; };
  std::printf("%-34s n=%zu  median %.3f ms  p95 %.3f ms  p99 %.3f ms  max %.3f ms\n", what,
              times.size(), at(0.5), at(0.95), at(0.99), times.back());
}

}  // namespace

int main(int argc, char** argv) {
  std::string base;
  if (argc > 1) {
    base = argv[1];
  } else {
    char pattern[] = "./alibi-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    base = pattern;
  }
  std::ostringstream console;

  // Appends: one line and one fdatasync each, as the station does before each response.
  {
    trade::AlibiLog log(base + "/append");
    if (!log.Open(console)) {
      std::fprintf(stderr, "%s", console.str().c_str());
      return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < 2000; ++i) {
      const core::TradeResult result = Result(i);
      const auto start = Clock::now();
      if (!log.Append(result, kSoftware, 3, console)) {
        std::fprintf(stderr, "%s", console.str().c_str());
        return 1;
      }
      times.push_back(Ms(Clock::now() - start));
    }
    PrintTimes("append (write + fdatasync)", times);
  }
  // What of that is the disk's: one line of the same size written and synced, nothing else.
  {
    const std::string path = base + "/floor.bin";
    std::FILE* file = std::fopen(path.c_str(), "ab");
    const std::string line(400, 'x');
    std::vector<double> times;
    for (int i = 0; i < 2000 && file != nullptr; ++i) {
      const auto start = Clock::now();
      if (::write(fileno(file), line.data(), line.size()) < 0 || ::fdatasync(fileno(file)) != 0) {
        std::perror("write");
        return 1;
      }
      times.push_back(Ms(Clock::now() - start));
    }
    if (file != nullptr) std::fclose(file);
    PrintTimes("bare write + fdatasync (the disk)", times);
  }
  // And what is ours: the record encoded and hashed, without the disk.
  {
    std::vector<double> times;
    std::string previous = trade::kFirstPreviousHash;
    for (int i = 0; i < 2000; ++i) {
      const auto start = Clock::now();
      trade::AlibiRecord record = trade::RecordOf(Result(i), kSoftware, 3);
      const std::string line = trade::ChainRecord(&record, i, previous);
      times.push_back(Ms(Clock::now() - start));
      previous = record.hash;
    }
    PrintTimes("record encoded and hashed", times);
  }
  // The append that starts a new file (a rotation: create, sync the folder, delete the oldest).
  {
    trade::AlibiLog log(base + "/rotate", 20);
    log.Open(console);
    std::vector<double> times;
    for (int i = 0; i < 2000; ++i) {
      const core::TradeResult result = Result(i);
      const auto start = Clock::now();
      log.Append(result, kSoftware, 3, console);
      if (i % 20 == 0 && i > 0) times.push_back(Ms(Clock::now() - start));
    }
    PrintTimes("append starting a new file", times);
  }

  // 100,000 records: verification over the bytes, and the station's start (open and verify).
  {
    const std::string folder = base + "/verify";
    fs::create_directories(folder);
    std::string bytes;
    std::uint64_t sequence = 0;
    std::string previous = trade::kFirstPreviousHash;
    for (int i = 0; i < 100000; ++i) {
      trade::AlibiRecord record = trade::RecordOf(Result(i), kSoftware, 3);
      bytes += trade::ChainRecord(&record, sequence, previous);
      sequence = record.sequence;
      previous = record.hash;
    }
    std::ofstream(folder + "/" + trade::AlibiFileName(1), std::ios::binary) << bytes;
    std::printf("100,000 records: %.1f MB\n", static_cast<double>(bytes.size()) / 1e6);

    auto start = Clock::now();
    const trade::AlibiVerdict verdict = trade::VerifyAlibi({{trade::AlibiFileName(1), bytes}});
    std::printf("verify 100,000 records (bytes)     %.0f ms  %s\n", Ms(Clock::now() - start),
                verdict.Summary().c_str());
    start = Clock::now();
    const trade::AlibiVerdict fromDisk = trade::VerifyAlibi(trade::ReadAlibiFolder(folder));
    std::printf("read and verify from disk          %.0f ms  %s\n", Ms(Clock::now() - start),
                fromDisk.Intact() ? "intact" : "broken");
    start = Clock::now();
    trade::AlibiLog log(folder);
    log.Open(console);
    std::printf("open (find the last record)        %.0f ms  last %llu\n", Ms(Clock::now() - start),
                static_cast<unsigned long long>(log.LastSequence()));
  }
  if (argc <= 1) fs::remove_all(base);
  return 0;
}
