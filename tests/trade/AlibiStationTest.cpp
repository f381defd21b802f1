// The result log as the station runs it: the recorder (identity, event counter, the page's view)
// and the real binary with trade mode on, which opens the log at start and reports a torn end.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "core/AuditTrail.h"
#include "core/TradeLogView.h"
#include "station/TradeLog.h"
#include "tests/support/StationProcess.h"
#include "tests/trade/AlibiTestSupport.h"
#include "trade/AlibiLog.h"

namespace {

using testsupport::RunFolder;
using testsupport::StationProcess;
using testsupport::TempDir;
using namespace std::chrono_literals;

// TradeLog joins the folder, the software text, the audit trail's event counter and the page's
// view; Open prints the verdict to the console.
TEST(AlibiRecorder, KeepsIdentityAndCounterAndFillsThePage) {
  TempDir dir;
  core::AuditTrail audit;
  // The counter starts at 41, so the first record carries events 41; the Record call below moves
  // it to 42 for the second.
  audit.Install([](const core::AuditChange&) { return std::uint64_t{0}; }, 41);
  core::TradeLogView view;
  std::ostringstream console;
  station::TradeLog log(dir.file("alibi"), alibitest::kSoftware, &audit, &view, console);
  ASSERT_TRUE(log.Open());
  EXPECT_EQ(console.str(),
            "ALIBI: Result log in " + dir.file("alibi") + ": chain intact: no records\n");
  EXPECT_EQ(view.Read().state, "intact");

  // The recorder appends a result and returns its sequence number.
  const core::TradeRecorder record = log.Recorder();
  EXPECT_EQ(record(alibitest::SampleResult(1)), 1u);
  // Recorded between results 1 and 2, so each append reads the counter anew.
  audit.Record({"CALIBRATE", "1000", "1001"});  // the counter moves: the next record shows it
  for (int i = 2; i <= 12; ++i) EXPECT_EQ(record(alibitest::SampleResult(i)), std::uint64_t(i));

  const std::vector<trade::AlibiFile> files = trade::ReadAlibiFolder(dir.file("alibi"));
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::string> lines = alibitest::Lines(files[0].bytes);
  // All twelve records land in one file, as the default bound is not reached here.
  ASSERT_EQ(lines.size(), 12u);
  const auto first = trade::ParseRecord(lines[0].substr(0, lines[0].size() - 1));
  const auto second = trade::ParseRecord(lines[1].substr(0, lines[1].size() - 1));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->events, 41u);
  EXPECT_EQ(second->events, 42u);
  EXPECT_EQ(first->software, alibitest::kSoftware);

  const core::TradeLogView::Copy copy = view.Read();
  EXPECT_EQ(copy.lastSequence, 12u);
  // The view keeps only kMaxRecords lines; since its first is lines[2] of twelve, the bound is ten
  // here.
  ASSERT_EQ(copy.records.size(), core::TradeLogView::kMaxRecords);
  // The view holds lines without their line feed.
  EXPECT_EQ(copy.records.back() + "\n", lines.back());
  EXPECT_EQ(copy.records.front() + "\n", lines[2]);

  // Started again: the page's view holds the last records from the files, the state found.
  core::TradeLogView again;
  std::ostringstream console2;
  // A fresh view filled only by Open, from the files on disk.
  station::TradeLog reopened(dir.file("alibi"), alibitest::kSoftware, &audit, &again, console2);
  ASSERT_TRUE(reopened.Open());
  EXPECT_EQ(again.Read().records, copy.records);
  EXPECT_EQ(again.Read().summary, "chain intact: records 1 to 12 verified");
}

// A regular file at the folder's path makes Open fail; audit and view are null here.
TEST(AlibiRecorder, AFolderThatCannotBeMadeStopsTheStart) {
  TempDir dir;
  testsupport::WriteFile(dir.file("alibi"), "a file where the folder should be");
  std::ostringstream console;
  station::TradeLog log(dir.file("alibi"), alibitest::kSoftware, nullptr, nullptr, console);
  EXPECT_FALSE(log.Open());
  EXPECT_NE(console.str().find("ALIBI: Trade mode cannot keep its results; the station does not "
                               "start\n"),
            std::string::npos)
      << console.str();
}

// Runs the station binary itself with trade mode on against a log left with a torn end.
TEST(AlibiStation, OpensTheLogAtStartAndReportsATornEnd) {
  RunFolder run;
  // Port 0 lets the system pick a free port; the page's port is read from stdout below.
  run.WriteConfig(run.ConfigText() +
                  "\n[trade]\nenabled = true\n[http]\nlisten = \"127.0.0.1:0\"\n");
  {
    // Three records and a fourth cut short, as a crash leaves them.
    std::ostringstream ignored;
    // The log is written directly, before the station starts.
    trade::AlibiLog log(run.file("alibi"));
    ASSERT_TRUE(log.Open(ignored));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(log.Append(alibitest::SampleResult(i), alibitest::kSoftware, 0, ignored));
    }
  }
  const std::string first = run.file("alibi/results-000001.log");
  // A fourth line with no line feed, cut in its time.
  testsupport::WriteFile(first, testsupport::ReadFile(first) + "{\"seq\":4,\"time\":\"2026");
  // The hardware modules are off, so only the log and the servers start.
  StationProcess station(run.path(), {"disable_lidar", "disable_scales", "disable_automeasure"});
  EXPECT_TRUE(station.WaitForStdout(
      "ALIBI: Torn record at the end of alibi/results-000001.log after record 3; it is kept as it "
      "is and the log goes on in alibi/results-000002.log\n"))
      << station.Stdout();
  // The torn-end line comes first, then the summary from VerifyAlibi naming the same tail.
  EXPECT_TRUE(station.WaitForStdout(
      "ALIBI: Result log in alibi: chain intact: records 1 to 3 verified; torn tail in "
      "results-000001.log after record 3\n"))
      << station.Stdout();
  // The log's lines come before any module's.
  const std::string out = station.Stdout();
  // The ALIBI lines come before the server module's output.
  EXPECT_LT(out.find("ALIBI: "), out.find("ServerJson"));
  // The station still answers a PING, so a torn end does not stop it.
  EXPECT_EQ(testsupport::Ask(run, "{\"COMMAND\":\"PING\"}\n").empty(), false);

  // The page shows the state found at start and the last records.
  std::smatch port;
  // The page's address is taken from the station's own output.
  ASSERT_TRUE(std::regex_search(out, port, std::regex(R"(page is at http://127\.0\.0\.1:(\d+)/)")))
      << out;
  httplib::Client page("127.0.0.1", std::stoi(port[1]));
  page.set_read_timeout(10, 0);
  const httplib::Result status = page.Get("/api/status");
  ASSERT_TRUE(status && status->status == 200);
  // The status JSON carries the log's state under "alibi": torn, last sequence 3, verified from 1.
  const nlohmann::json alibi = nlohmann::json::parse(status->body)["alibi"];
  EXPECT_EQ(alibi["state"], "torn") << alibi.dump();
  EXPECT_EQ(alibi["last_sequence"], 3);
  EXPECT_EQ(alibi["verified_from"], 1);
  // Only the three whole records appear, the cut fourth does not.
  ASSERT_EQ(alibi["records"].size(), 3u);
  EXPECT_EQ(alibi["records"][2]["seq"], 3);
  EXPECT_EQ(alibi["records"][2]["software"], alibitest::kSoftware);
  station.Stop();
  // Checked after Stop, so the bytes are read once the station has let the file go.
  EXPECT_EQ(testsupport::ReadFile(first).find("{\"seq\":4,\"time\":\"2026") != std::string::npos,
            true)
      << "the torn end stays";
}

}  // namespace
