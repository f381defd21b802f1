// The station in trade mode killed (SIGKILL) again and again at random moments around its answer:
// every result a client received is in the result log, a record cut short by the kill is
// reported at the next start, and the log's chain verifies.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "tests/e2e/StationExchange.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FileExists;
using testsupport::RunFolder;
using testsupport::StationProcess;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

const std::string kMeasure = "{\"COMMAND\":\"MEASURE\"}";

// The log's files, oldest first, read whole.
std::vector<std::string> LogFiles(const RunFolder& run) {
  std::vector<fs::path> paths;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(run.file("alibi"), error)) {
    paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> files;
  for (const fs::path& path : paths) files.push_back(testsupport::ReadFile(path.string()));
  return files;
}

// Whole MEASURE records in the log (a torn one has no line end).
size_t MeasureRecords(const RunFolder& run) {
  size_t count = 0;
  for (const std::string& file : LogFiles(run)) {
    size_t start = 0;
    for (size_t end = file.find('\n'); end != std::string::npos; end = file.find('\n', start)) {
      if (file.substr(start, end - start).find("\"source\":\"MEASURE\"") != std::string::npos) {
        ++count;
      }
      start = end + 1;
    }
  }
  return count;
}

bool EndsTorn(const RunFolder& run) {
  const std::vector<std::string> files = LogFiles(run);
  return !files.empty() && !files.back().empty() && files.back().back() != '\n';
}

std::unique_ptr<StationProcess> Start(const RunFolder& run) {
  auto station = std::make_unique<StationProcess>(run.path(), e2e::kQuietStation);
  EXPECT_TRUE(station->WaitForStdout("ALIBI: Result log in alibi: ")) << station->Stdout();
  return station;
}

TEST(TradeCrash, EveryAnsweredResultIsInTheLogAndTheChainHolds) {
  RunFolder run;
  run.WriteConfig(run.ConfigText("\n[trade]\nenabled = true\n"));
  std::mt19937 random(20261213);
  // A quiet station answers a MEASURE in about a quarter of a second: the kills fall before,
  // around and right after it.
  std::uniform_int_distribution<int> moment(0, 500);
  const int rounds = testsupport::CrashRounds();
  size_t answered = 0;
  int tornSeen = 0;
  for (int round = 0; round < rounds; ++round) {
    const bool torn = EndsTorn(run);
    auto station = Start(run);
    if (torn) {
      ++tornSeen;
      EXPECT_NE(station->Stdout().find("ALIBI: Torn record at the end of "), std::string::npos)
          << "round " << round << ": " << station->Stdout();
    }
    const std::chrono::milliseconds wait =
        round % 3 == 0 ? testsupport::Scaled(10s) : std::chrono::milliseconds(moment(random));
    if (e2e::KillAroundTheAnswer(run, *station, wait)) ++answered;
    // The record is synced before the answer appears: never fewer records than answers.
    ASSERT_GE(MeasureRecords(run), answered) << "round " << round;
  }
  ASSERT_GT(answered, 0u);

  // dimctl as the station is run: through the emulator when the build is a cross build.
  StationProcess verify(run.path(), {"alibi", "verify"}, {}, DIMCTL_BINARY);
  ASSERT_TRUE(verify.WaitForExit(testsupport::Scaled(60s)));
  EXPECT_EQ(verify.ExitStatus(), 0) << verify.Stdout() << verify.Stderr();
  EXPECT_NE(verify.Stdout().find("chain intact"), std::string::npos) << verify.Stdout();
  std::printf("%d rounds, %zu answered, %zu records, %d torn ends reported\n", rounds, answered,
              MeasureRecords(run), tornSeen);
}

// A counter given out while the audit trail could not keep it (here: the trail lost whole) is
// carried by the result records; the next start never gives it out again.
TEST(TradeDurability, ACounterTheTrailLostIsNeverGivenOutAgain) {
  RunFolder run;
  run.WriteConfig(run.ConfigText("\n[trade]\nenabled = true\n"));
  {
    auto station = Start(run);
    // The first start counts the software and the configuration file: 1 and 2.
    EXPECT_TRUE(station->WaitForStdout("CORE: Event counter: 2\n")) << station->Stdout();
    EXPECT_NE(e2e::Ask(run, kMeasure), "");
    station->Stop();
  }
  const std::vector<std::string> files = LogFiles(run);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_NE(files[0].find("\"events\":2,"), std::string::npos) << files[0];
  ASSERT_EQ(std::remove(run.file("audit/events.log").c_str()), 0);

  auto station = Start(run);
  EXPECT_TRUE(station->WaitForStdout("CORE: Event counter: 4\n")) << station->Stdout();
  EXPECT_NE(station->Stdout().find("TRADE: The result log carries event counter 2, above the "
                                   "audit trail's 0"),
            std::string::npos)
      << station->Stdout();
  const std::string trail = testsupport::ReadFile(run.file("audit/events.log"));
  EXPECT_NE(trail.find("{\"counter\":3,"), std::string::npos) << trail;
  EXPECT_EQ(trail.find("{\"counter\":1,"), std::string::npos) << trail;
  station->Stop();
}

}  // namespace
