// A process that appends is killed at random moments: every sequence number it was given back is
// in the log, a torn end is reported, the chain verifies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/StationProcess.h"
#include "tests/support/TempDir.h"
#include "tests/trade/AlibiTestSupport.h"
#include "trade/AlibiLog.h"

namespace {

using namespace trade;

// The child: opens the log and appends until killed, writing each sequence number it got back to
// the pipe (the response it would have published).
[[noreturn]] void AppendUntilKilled(const std::string& folder, int pipeOut, std::uint64_t bound) {
  std::ostringstream out;
  AlibiLog log(folder, bound);
  if (!log.Open(out)) _exit(3);
  for (int i = 0;; ++i) {
    const auto sequence = log.Append(alibitest::SampleResult(i), alibitest::kSoftware, 1, out);
    if (!sequence) _exit(4);
    const std::uint64_t value = *sequence;
    if (::write(pipeOut, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) _exit(5);
  }
}

// Reads whole numbers from the pipe until count have come (count 0: until it ends).
void ReadNumbers(int fd, std::set<std::uint64_t>* numbers, std::size_t count, std::string* rest) {
  char buffer[4096];
  while (count == 0 || numbers->size() < count) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest->append(buffer, static_cast<std::size_t>(n));
    while (rest->size() >= sizeof(std::uint64_t)) {
      std::uint64_t value = 0;
      std::memcpy(&value, rest->data(), sizeof value);
      numbers->insert(value);
      rest->erase(0, sizeof value);
    }
  }
}

TEST(AlibiCrash, EveryAnsweredNumberIsInTheLogAfterSigkill) {
  testsupport::TempDir dir;
  const std::string folder = dir.file("alibi");
  std::mt19937 random(20261213);
  std::set<std::uint64_t> answered;
  const int rounds = testsupport::CrashRounds();
  for (int round = 0; round < rounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      AppendUntilKilled(folder, fds[1], 64);  // a small bound: rotation is crossed too
    }
    ::close(fds[1]);
    // A random moment: after a random number of answers, then a random short while.
    std::string rest;
    ReadNumbers(fds[0], &answered, answered.size() + std::uniform_int_distribution<>(0, 40)(random),
                &rest);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<>(0, 3000)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
    ReadNumbers(fds[0], &answered, 0, &rest);
    ::close(fds[0]);

    // A kill can cut the line being written short itself (the kernel stops a write between
    // pages); in some rounds a part of the next record is put at the end as well, as a power
    // cut leaves it.
    const AlibiVerdict killed = VerifyAlibi(ReadAlibiFolder(folder));
    ASSERT_TRUE(killed.Intact()) << "round " << round << ": " << killed.Summary();
    const bool tear = std::uniform_int_distribution<>(0, 2)(random) == 0;
    if (tear) {
      AlibiRecord next = RecordOf(alibitest::SampleResult(round), alibitest::kSoftware, 1);
      const std::string line = ChainRecord(&next, killed.lastSequence, killed.lastHash);
      const std::string newest = folder + "/" + ReadAlibiFolder(folder).back().name;
      testsupport::WriteFile(newest, testsupport::ReadFile(newest) +
                                         line.substr(0, std::uniform_int_distribution<std::size_t>(
                                                            1, line.size() - 1)(random)));
    }

    std::ostringstream out;
    AlibiLog log(folder, 64);
    ASSERT_TRUE(log.Open(out));
    const AlibiVerdict verdict = VerifyAlibi(ReadAlibiFolder(folder));
    ASSERT_TRUE(verdict.Intact()) << "round " << round << ": " << verdict.Summary();
    EXPECT_EQ(log.LastSequence(), verdict.lastSequence);
    if (tear) {
      EXPECT_NE(out.str().find("ALIBI: Torn record at the end of "), std::string::npos)
          << out.str();
      EXPECT_NE(out.str().find(" after record " + std::to_string(killed.lastSequence) + ";"),
                std::string::npos)
          << out.str();
      ASSERT_FALSE(verdict.tornTails.empty());
      EXPECT_EQ(verdict.tornTails.back().afterSequence, killed.lastSequence);
    } else if (!out.str().empty()) {
      EXPECT_EQ(out.str().rfind("ALIBI: Torn record at the end of ", 0), 0u) << out.str();
      EXPECT_FALSE(verdict.tornTails.empty());
    }
    // Every answered number lies in the log: the kept files start at most one file before the
    // current one, so older answers were rotated away, never lost.
    if (!answered.empty()) {
      EXPECT_GE(verdict.lastSequence, *answered.rbegin()) << "round " << round;
    }
    for (std::uint64_t number : answered) {
      if (number < verdict.firstSequence) continue;
      EXPECT_LE(number, verdict.lastSequence);
    }
  }
  // The chain holds from the first kept record to the last, over every restart.
  const AlibiVerdict verdict = VerifyAlibi(ReadAlibiFolder(folder));
  EXPECT_TRUE(verdict.Intact()) << verdict.Summary();
  EXPECT_EQ(verdict.records, verdict.lastSequence - verdict.firstSequence + 1);
}

}  // namespace
