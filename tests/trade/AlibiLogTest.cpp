// The log on disk: append and reopen, a torn end found at start and left as it is, rotation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "tests/support/TempDir.h"
#include "tests/trade/AlibiTestSupport.h"
#include "trade/AlibiLog.h"

namespace {

using namespace trade;
using testsupport::ReadFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

std::uint64_t AppendOne(AlibiLog& log, int i, std::ostream& out) {
  const auto sequence = log.Append(alibitest::SampleResult(i), alibitest::kSoftware, 9, out);
  EXPECT_TRUE(sequence) << "record " << i;
  return sequence.value_or(0);
}

std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const AlibiFile& file : ReadAlibiFolder(folder)) names.push_back(file.name);
  return names;
}

TEST(AlibiLog, AppendsChainedRecordsAndGoesOnAfterARestart) {
  TempDir dir;
  const std::string folder = dir.file("alibi");
  std::ostringstream out;
  {
    AlibiLog log(folder);
    ASSERT_TRUE(log.Open(out));
    EXPECT_EQ(log.LastSequence(), 0u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(AppendOne(log, i, out), i + 1u);
  }
  AlibiLog again(folder);
  ASSERT_TRUE(again.Open(out));
  EXPECT_EQ(again.LastSequence(), 5u);
  EXPECT_EQ(AppendOne(again, 5, out), 6u);
  EXPECT_EQ(out.str(), "") << "nothing to report";
  EXPECT_EQ(FileNames(folder), std::vector<std::string>{"results-000001.log"});

  const AlibiVerdict verdict = VerifyAlibi(ReadAlibiFolder(folder));
  EXPECT_TRUE(verdict.Intact()) << verdict.Summary();
  EXPECT_EQ(verdict.lastSequence, 6u);
  const auto last = ParseRecord(again.LastLine());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->sequence, 6u);
  EXPECT_EQ(last->events, 9u);
  EXPECT_EQ(last->software, alibitest::kSoftware);
}

// The station runs with a umask that lets its exchange group write new files: the log's folder is
// not the group's to change, and the log never appends through a link put in its file's place.
TEST(AlibiLog, TheFolderIsTheStationsOwnAndLinksAreNotFollowed) {
  TempDir dir;
  const std::string folder = dir.file("alibi");
  std::ostringstream out;
  const mode_t before = ::umask(0002);
  {
    AlibiLog log(folder);
    ASSERT_TRUE(log.Open(out));
    AppendOne(log, 1, out);
  }
  ::umask(before);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);

  const std::string file = folder + "/results-000001.log";
  const std::string elsewhere = dir.file("elsewhere.log");
  fs::copy_file(file, elsewhere);
  fs::remove(file);
  fs::create_symlink(elsewhere, file);
  const std::string target = ReadFile(elsewhere);
  AlibiLog reopened(folder);
  ASSERT_TRUE(reopened.Open(out));
  EXPECT_FALSE(reopened.Append(alibitest::SampleResult(2), alibitest::kSoftware, 9, out));
  EXPECT_EQ(ReadFile(elsewhere), target) << "nothing written through the link";
}

TEST(AlibiLog, ANumberThatCannotBeWrittenIsNotKeptAndTheNextAppendGoesOn) {
  TempDir dir;
  AlibiLog log(dir.file("alibi"));
  std::ostringstream out;
  ASSERT_TRUE(log.Open(out));
  core::TradeResult bad = alibitest::SampleResult(1);
  bad.w = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(log.Append(bad, alibitest::kSoftware, 0, out));
  EXPECT_NE(out.str().find("ALIBI: "), std::string::npos);
  EXPECT_EQ(AppendOne(log, 2, out), 1u);
}

class TornAtStart : public ::testing::TestWithParam<std::size_t> {};

// The last line cut at several places: Open names the file and the record after which it lies;
// the torn bytes stay, the next record starts a new file and chains to the last whole one.
TEST_P(TornAtStart, IsReportedKeptAndChainedAround) {
  TempDir dir;
  const std::string folder = dir.file("alibi");
  std::ostringstream ignored;
  {
    AlibiLog log(folder);
    ASSERT_TRUE(log.Open(ignored));
    for (int i = 0; i < 4; ++i) AppendOne(log, i, ignored);
  }
  const std::string path = folder + "/results-000001.log";
  std::vector<std::string> lines = alibitest::Lines(ReadFile(path));
  const std::size_t keep = GetParam() < lines.back().size() ? GetParam() : lines.back().size() - 1;
  lines.back() = lines.back().substr(0, keep);
  const std::string torn = alibitest::Join(lines);
  fs::resize_file(path, torn.size());

  AlibiLog log(folder);
  std::ostringstream out;
  ASSERT_TRUE(log.Open(out));
  EXPECT_EQ(out.str(), "ALIBI: Torn record at the end of " + folder +
                           "/results-000001.log after record 3; it is kept as it is and the log "
                           "goes on in " +
                           folder + "/results-000002.log\n");
  EXPECT_EQ(log.LastSequence(), 3u);
  EXPECT_EQ(AppendOne(log, 7, out), 4u);
  EXPECT_EQ(AppendOne(log, 8, out), 5u);
  EXPECT_EQ(ReadFile(path), torn) << "never rewritten";
  EXPECT_EQ(FileNames(folder),
            (std::vector<std::string>{"results-000001.log", "results-000002.log"}));

  const AlibiVerdict verdict = VerifyAlibi(ReadAlibiFolder(folder));
  EXPECT_TRUE(verdict.Intact()) << verdict.Summary();
  EXPECT_EQ(verdict.lastSequence, 5u);
  ASSERT_EQ(verdict.tornTails.size(), 1u);
  EXPECT_EQ(verdict.tornTails[0].afterSequence, 3u);

  // Another start finds the new file whole: nothing more to report.
  AlibiLog third(folder);
  std::ostringstream quiet;
  ASSERT_TRUE(third.Open(quiet));
  EXPECT_EQ(quiet.str(), "");
  EXPECT_EQ(AppendOne(third, 9, quiet), 6u);
}

INSTANTIATE_TEST_SUITE_P(Cuts, TornAtStart, ::testing::Values(1, 2, 40, 150, 300, 100000));

TEST(AlibiLog, AFileThatIsAllTornChainsToTheFileBefore) {
  TempDir dir;
  const std::string folder = dir.file("alibi");
  std::ostringstream out;
  {
    AlibiLog log(folder, 3);
    ASSERT_TRUE(log.Open(out));
    for (int i = 0; i < 3; ++i) AppendOne(log, i, out);
  }
  testsupport::WriteFile(folder + "/results-000002.log", "{\"seq\":4,\"ti");
  AlibiLog log(folder, 3);
  ASSERT_TRUE(log.Open(out));
  EXPECT_NE(out.str().find("results-000002.log after record 3;"), std::string::npos) << out.str();
  EXPECT_EQ(AppendOne(log, 3, out), 4u);
  EXPECT_TRUE(fs::exists(folder + "/results-000003.log"));
  EXPECT_TRUE(VerifyAlibi(ReadAlibiFolder(folder)).Intact());
}

TEST(AlibiLog, RotationKeepsTheBoundBesidesTheCurrentFile) {
  TempDir dir;
  const std::string folder = dir.file("alibi");
  std::ostringstream out;
  AlibiLog log(folder, 4);
  ASSERT_TRUE(log.Open(out));
  for (int i = 0; i < 8; ++i) AppendOne(log, i, out);
  EXPECT_EQ(FileNames(folder),
            (std::vector<std::string>{"results-000001.log", "results-000002.log"}));
  AppendOne(log, 8, out);  // record 9 starts the third file: the first can go
  EXPECT_EQ(FileNames(folder),
            (std::vector<std::string>{"results-000002.log", "results-000003.log"}));
  for (int i = 9; i < 15; ++i) AppendOne(log, i, out);
  // Records 13 to 15 in the fourth file, 9 to 12 kept besides it.
  EXPECT_EQ(FileNames(folder),
            (std::vector<std::string>{"results-000003.log", "results-000004.log"}));
  AlibiVerdict verdict = VerifyAlibi(ReadAlibiFolder(folder));
  EXPECT_TRUE(verdict.Intact()) << verdict.Summary();
  EXPECT_EQ(verdict.firstSequence, 9u);
  EXPECT_EQ(verdict.lastSequence, 15u);
  EXPECT_EQ(verdict.Summary(), "chain intact: records 9 to 15 verified");

  // Reopened mid-file: the bound still counts what the current file holds.
  AlibiLog again(folder, 4);
  ASSERT_TRUE(again.Open(out));
  AppendOne(again, 15, out);
  EXPECT_EQ(FileNames(folder).size(), 2u);
  AppendOne(again, 16, out);  // record 17: the fifth file
  EXPECT_EQ(FileNames(folder),
            (std::vector<std::string>{"results-000004.log", "results-000005.log"}));
  EXPECT_EQ(out.str(), "");
}

TEST(AlibiLog, AFileClosedEarlyDoesNotCountAsTheWholeBound) {
  TempDir dir;
  const std::string folder = dir.file("alibi");
  std::ostringstream out;
  {
    AlibiLog log(folder, 4);
    ASSERT_TRUE(log.Open(out));
    for (int i = 0; i < 6; ++i) AppendOne(log, i, out);  // 4 in the first, 2 in the second
  }
  const std::string second = folder + "/results-000002.log";
  testsupport::WriteFile(second, ReadFile(second) + "{\"seq\":7,");  // torn after record 6
  AlibiLog log(folder, 4);
  ASSERT_TRUE(log.Open(out));
  AppendOne(log, 6, out);  // record 7 starts the third file; the second holds only 2
  EXPECT_EQ(FileNames(folder), (std::vector<std::string>{"results-000001.log", "results-000002.log",
                                                         "results-000003.log"}));
  const AlibiVerdict verdict = VerifyAlibi(ReadAlibiFolder(folder));
  EXPECT_TRUE(verdict.Intact()) << verdict.Summary();
  EXPECT_EQ(verdict.firstSequence, 1u);
}

}  // namespace

// Lets the process's regular files grow only to a size while it lives (a full disk, as far as
// the log can tell), and no signal for it: the write fails with EFBIG instead.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previousHandler_ = nullptr;
};

TEST(AlibiLog, AFailedWriteReportsNothingLeavesNoPartAndTheNextAppendGoesOn) {
  TempDir dir;
  const std::string folder = dir.file("alibi");
  std::ostringstream out;
  AlibiLog log(folder);
  ASSERT_TRUE(log.Open(out));
  AppendOne(log, 0, out);
  const std::string path = folder + "/results-000001.log";
  const std::string before = ReadFile(path);
  {
    // Room for part of the next line only.
    FileSizeLimit limit(before.size() + 40);
    EXPECT_FALSE(log.Append(alibitest::SampleResult(1), alibitest::kSoftware, 0, out));
  }
  EXPECT_NE(out.str().find("ALIBI: Cannot keep record 2 in " + path + ": "), std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("; the result is not reported\n"), std::string::npos);
  EXPECT_EQ(ReadFile(path), before) << "the part written is taken back";
  EXPECT_EQ(AppendOne(log, 2, out), 2u) << "the number of the result not reported is used again";
  const AlibiVerdict verdict = VerifyAlibi(ReadAlibiFolder(folder));
  EXPECT_TRUE(verdict.Intact()) << verdict.Summary();
  EXPECT_TRUE(verdict.tornTails.empty());
  EXPECT_EQ(verdict.lastSequence, 2u);
}

TEST(AlibiLog, OnlyTheLogsOwnFileNamesCount) {
  EXPECT_EQ(AlibiFileName(1), "results-000001.log");
  EXPECT_EQ(AlibiFileIndex("results-000001.log"), 1);
  EXPECT_EQ(AlibiFileIndex("results-000042.log"), 42);
  EXPECT_EQ(AlibiFileIndex("results-1000000.log"), 1000000);
  for (const char* name :
       {"results-1.log", "results-0000001.log", "results-000001.log.tmp", "results-00000a.log",
        "results--00001.log", "results-\xff\xfe\xfd\xfc\xfb\xfa.log", "notes.txt", ""}) {
    EXPECT_EQ(AlibiFileIndex(name), 0) << name;
  }
}
