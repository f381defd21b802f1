// `dimctl alibi show` and `dimctl alibi verify`, the real client binary on a prepared folder.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "tests/support/StationProcess.h"
#include "tests/trade/AlibiTestSupport.h"
#include "trade/AlibiLog.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunFolder;
using testsupport::StationProcess;
using testsupport::WriteFile;
using namespace std::chrono_literals;

struct Outcome {
  // Stays -1 when the client did not exit within the wait.
  int code = -1;
  std::string out;
  std::string err;
};

Outcome Dimctl(const RunFolder& run, const std::vector<std::string>& words) {
  // dimctl runs with the run folder as its working folder and also receives StationProcess's
  // default poweroff and snapshot variables; its destructor stops a client that hung.
  StationProcess client(run.path(), words, {}, DIMCTL_BINARY);
  Outcome outcome;
  // On a timeout, the outcome keeps code -1 and empty output, so the callers' checks fail.
  if (!client.WaitForExit(60s)) return outcome;
  outcome.code = client.ExitStatus();
  outcome.out = client.Stdout();
  outcome.err = client.Stderr();
  return outcome;
}

// A station folder whose log holds count records, in files of fileRecords.
void Prepare(const RunFolder& run, int count, std::uint64_t fileRecords = 100000) {
  std::ostringstream ignored;
  // With the default of 100000 records per file, every count used here stays in
  // results-000001.log.
  trade::AlibiLog log(run.file("alibi"), fileRecords);
  ASSERT_TRUE(log.Open(ignored));
  for (int i = 0; i < count; ++i) {
    // The 4 passed here appears as "events 4" in show's lines.
    ASSERT_TRUE(log.Append(alibitest::SampleResult(i), alibitest::kSoftware, 4, ignored));
  }
}

std::vector<std::string> Lines(const std::string& text) { return alibitest::Lines(text); }

TEST(DimctlAlibi, ShowPrintsTheLastRecordsOrFromASequence) {
  RunFolder run;
  Prepare(run, 15);
  // With no count, show prints the last 10 of the 15 records, #6 through #15.
  const Outcome last = Dimctl(run, {"alibi", "show"});
  EXPECT_EQ(last.code, 0) << last.err;
  std::vector<std::string> lines = Lines(last.out);
  ASSERT_EQ(lines.size(), 10u) << last.out;
  // rfind at position 0 returning 0 is a prefix test.
  EXPECT_EQ(lines[0].rfind("#6 2026-12-13T04:00:05.123Z AUTOMEASURE X 305 Y 200 Z 150 mm W 2525 g "
                           "(d 1 mm, e 5 g) contour, no flags, events 4, " +
                               alibitest::kSoftware + ", hash ",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[9].rfind("#15 ", 0), 0u);

  // A count of 5 gives records #11 to #15.
  const Outcome five = Dimctl(run, {"alibi", "show", "5"});
  ASSERT_EQ(Lines(five.out).size(), 5u) << five.out << five.err;
  EXPECT_NE(
      Lines(five.out)[0].find("#11 2026-12-13T04:00:10.123Z AUTOMEASURE X 310 Y 200 Z 150 mm W "
                              "2550 g (d 1 mm, e 5 g) contour, SERVER_ERROR_EMPTY_DATA, "
                              "dimensional weight 1810 g, events 4"),
      std::string::npos)
      << five.out;

  // With --from 12 and --json, the file's own lines are printed from record 12 on, so the first 11
  // lines are skipped.
  const Outcome from = Dimctl(run, {"alibi", "show", "--from", "12", "--json"});
  EXPECT_EQ(from.code, 0);
  const std::vector<std::string> kept = Lines(ReadFile(run.file("alibi/results-000001.log")));
  EXPECT_EQ(from.out, alibitest::Join({kept.begin() + 11, kept.end()}));
}

TEST(DimctlAlibi, VerifySaysTheChainHoldsAndFromWhere) {
  RunFolder run;
  // Nine records in files of 4 leave record 5 as the first one kept.
  Prepare(run, 9, 4);  // rotation has deleted the first file
  const Outcome verify = Dimctl(run, {"alibi", "verify"});
  EXPECT_EQ(verify.code, 0) << verify.err;
  EXPECT_EQ(verify.out, "chain intact: records 5 to 9 verified\n");
  const Outcome json = Dimctl(run, {"alibi", "verify", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_NE(json.out.find("\"intact\":true"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"first_sequence\":5"), std::string::npos) << json.out;
}

struct Broken {
  const char* name;
  std::function<void(std::vector<std::string>&)> change;
  int code;
  // The expected output is out, then the log folder's path, then after, because the message names
  // the folder in the middle.
  std::string out;    // before the log folder's path
  std::string after;  // after it
};
// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const Broken& c, std::ostream* os) { *os << c.name; }

class VerifyBroken : public ::testing::TestWithParam<Broken> {};

TEST_P(VerifyBroken, NamesTheRecord) {
  RunFolder run;
  Prepare(run, 8);
  const std::string path = run.file("alibi/results-000001.log");
  std::vector<std::string> lines = Lines(ReadFile(path));
  // The case edits the 8 lines in memory; they are then written back over the file.
  GetParam().change(lines);
  WriteFile(path, alibitest::Join(lines));
  const Outcome verify = Dimctl(run, {"alibi", "verify"});
  EXPECT_EQ(verify.code, GetParam().code) << verify.err;
  EXPECT_EQ(verify.out, GetParam().out + run.file("alibi/") + GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyBroken,
    ::testing::Values(
        Broken{"Edited", [](auto& l) { l[2].replace(l[2].find("\"w\":"), 4, "\"w\":9"); }, 1,
               "chain broken: record 3: its hash does not match its contents (results-000001.log "
               "line 3)\nfirst record that does not match: record 3: its hash does not match its "
               "contents, in ",
               "results-000001.log line 3\n"},
        Broken{"Deleted", [](auto& l) { l.erase(l.begin() + 3); }, 1,
               "chain broken: record 5: record 4 is missing before it (results-000001.log line "
               "4)\nfirst record that does not match: record 5: record 4 is missing before it, "
               "in ",
               "results-000001.log line 4\n"},
        Broken{"Swapped", [](auto& l) { std::swap(l[5], l[6]); }, 1,
               "chain broken: record 7 is out of place: record 6 should come after record 5 "
               "(results-000001.log line 6)\nfirst record that does not match: record 7 is out of "
               "place: record 6 should come after record 5, in ",
               "results-000001.log line 6\n"},
        Broken{"Torn", [](auto& l) { l.back() = l.back().substr(0, 30); }, 0,
               "chain intact: records 1 to 7 verified; torn tail in results-000001.log after "
               "record 7\ntorn tail: ",
               "results-000001.log ends in 30 bytes that are not a whole record, after record 7 "
               "(a crash while that record was written; its result was never reported)\n"}));

TEST(DimctlAlibi, WrongWordsAreUsageErrors) {
  RunFolder run;
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"alibi"},
                                             {"alibi", "erase"},
                                             {"alibi", "show", "0"},
                                             {"alibi", "show", "x"},
                                             {"alibi", "show", "3", "--from", "2"},
                                             {"alibi", "verify", "--from", "2"},
                                             {"ping", "--from", "2"}}) {
    const Outcome outcome = Dimctl(run, words);
    // Every malformed command must exit with 64; words.back() names the failing case.
    EXPECT_EQ(outcome.code, 64) << words.back() << outcome.err;
  }
  // This run folder was never prepared, so show finds no log yet still exits with 0, saying so on
  // standard error.
  const Outcome none = Dimctl(run, {"alibi", "show"});
  EXPECT_EQ(none.code, 0);
  EXPECT_NE(none.err.find("no result log in "), std::string::npos) << none.err;
}

}  // namespace
