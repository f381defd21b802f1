// The audit trail's file: appended, reopened, torn by a crash, edited by hand.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <sstream>
#include <vector>

#include "tests/support/TempDir.h"
#include "trade/EventTrail.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kSoftware = "dimcore 0.1.0 sha256:" + std::string(64, 'a');

// A trail with n changes "P1".."Pn" written through a fresh EventTrail; returns its path.
std::string TrailWith(const TempDir& dir, int n) {
  const std::string path = dir.file(trade::kTrailPath);
  std::ostringstream console;
  trade::EventTrail trail(path, kSoftware, console);
  for (int i = 1; i <= n; ++i) {
    trail.Append({"P" + std::to_string(i), std::to_string(i - 1), std::to_string(i)});
  }
  return path;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(EventTrail, AppendsChainedLinesAndContinuesAfterReopening) {
  TempDir dir;
  const std::string path = dir.file(trade::kTrailPath);
  {
    std::ostringstream console;
    trade::EventTrail trail(path, kSoftware, console);
    EXPECT_EQ(trail.Counter(), 0u);
    EXPECT_EQ(trail.Append({"SET_CONFIGURATION MIN_AREA", "100", "200"}), 1u);
    EXPECT_EQ(trail.Append({"CALIBRATE", "", "1500.0 mm"}), 2u);
    EXPECT_EQ(console.str(), "");
  }
  const trade::TrailReading first = trade::ReadTrailText(ReadFile(path));
  ASSERT_EQ(first.events.size(), 2u);
  EXPECT_TRUE(first.Intact()) << first.brokenReason;
  EXPECT_TRUE(first.tornLines.empty());
  EXPECT_EQ(first.events[0].previous, trade::kNoPreviousHash);
  EXPECT_EQ(first.events[1].previous, first.events[0].hash);
  EXPECT_EQ(first.events[0].what, "SET_CONFIGURATION MIN_AREA");
  EXPECT_EQ(first.events[0].oldValue, "100");
  EXPECT_EQ(first.events[0].newValue, "200");
  EXPECT_EQ(first.events[0].software, kSoftware);
  EXPECT_EQ(first.events[0].time.size(), 24u) << first.events[0].time;  // 2026-12-13T03:40:45.123Z
  EXPECT_EQ(first.events[0].time.back(), 'Z');

  std::ostringstream console;
  trade::EventTrail reopened(path, kSoftware, console);
  EXPECT_EQ(reopened.Counter(), 2u);
  EXPECT_EQ(reopened.Append({"SCALE_ZERO", "0", "12"}), 3u);
  const trade::TrailReading after = trade::ReadTrailText(ReadFile(path));
  ASSERT_EQ(after.events.size(), 3u);
  EXPECT_TRUE(after.Intact()) << after.brokenReason;
  EXPECT_EQ(after.events[2].previous, after.events[1].hash);
  EXPECT_EQ(trade::LastValueOf(after, "CALIBRATE"), "1500.0 mm");
  EXPECT_EQ(trade::LastValueOf(after, "SOFTWARE"), std::nullopt);
  EXPECT_EQ(console.str(), "");
}

TEST(EventTrail, InstalledIntoTheStationsCounter) {
  TempDir dir;
  const std::string path = TrailWith(dir, 4);
  std::ostringstream console;
  trade::EventTrail trail(path, kSoftware, console);
  core::AuditTrail audit;
  trail.InstallInto(audit);
  EXPECT_EQ(audit.Counter(), 4u);
  EXPECT_EQ(audit.Record({"SCALE_ZERO", "", "0"}), 5u);
  EXPECT_EQ(trade::ReadTrailText(ReadFile(path)).events.back().counter, 5u);
}

// A crash while a line was written leaves part of it: reported, kept, never reused or rewritten.
TEST(EventTrail, TornLastLineIsReportedKeptAndNotReused) {
  struct Case {
    const char* name;
    std::size_t keep;            // bytes of the last line that reached the disk (no line feed)
    std::uint64_t counterAfter;  // the counter a reopened trail continues from
  };
  const std::vector<Case> cases = {
      {"a brace only", 1, 2},
      {"the counter cut", 12, 2},    // {"counter":3 : not known to be whole
      {"the counter whole", 14, 3},  // {"counter":3, : never given out again
      {"all but the hash's end", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = TrailWith(dir, 3);
    std::vector<std::string> lines = Lines(ReadFile(path));
    const std::string torn =
        c.keep == 0 ? lines[2].substr(0, lines[2].size() - 3) : lines[2].substr(0, c.keep);
    const std::string text = lines[0] + "\n" + lines[1] + "\n" + torn;
    WriteFile(path, text);

    std::ostringstream console;
    trade::EventTrail trail(path, kSoftware, console);
    EXPECT_NE(
        console.str().find("TRADE: The audit trail " + path + " ends in a torn line (line 3)"),
        std::string::npos)
        << console.str();
    EXPECT_EQ(trail.Counter(), c.counterAfter);
    EXPECT_EQ(trail.Append({"P4", "3", "4"}), c.counterAfter + 1);

    const std::string after = ReadFile(path);
    EXPECT_EQ(after.substr(0, text.size()), text) << "the torn bytes stay as they were";
    const trade::TrailReading reading = trade::ReadTrailText(after);
    EXPECT_TRUE(reading.Intact()) << reading.brokenReason;
    EXPECT_EQ(reading.tornLines, std::vector<std::size_t>{3});
    ASSERT_EQ(reading.events.size(), 3u);
    EXPECT_EQ(reading.events[2].what, "P4");
    EXPECT_EQ(reading.events[2].previous, reading.events[1].hash);

    std::ostringstream again;
    trade::EventTrail reopened(path, kSoftware, again);
    EXPECT_NE(again.str().find("holds torn lines (line 3)"), std::string::npos) << again.str();
    EXPECT_EQ(again.str().find("broken"), std::string::npos) << again.str();
  }
}

// The crash came after the whole line but before its line feed: the line's hash vouches for it,
// so it counts as written and the next line starts after a line feed.
TEST(EventTrail, LastLineWithoutItsLineFeedIsWhole) {
  TempDir dir;
  const std::string path = TrailWith(dir, 3);
  std::string text = ReadFile(path);
  text.pop_back();
  WriteFile(path, text);
  std::ostringstream console;
  trade::EventTrail trail(path, kSoftware, console);
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(trail.Append({"P4", "3", "4"}), 4u);
  const trade::TrailReading reading = trade::ReadTrailText(ReadFile(path));
  EXPECT_TRUE(reading.Intact()) << reading.brokenReason;
  EXPECT_TRUE(reading.tornLines.empty());
  ASSERT_EQ(reading.events.size(), 4u);
  EXPECT_EQ(reading.events[3].previous, reading.events[2].hash);
}

// Edited, removed or swapped by hand: the chain names the first line that does not match.
TEST(EventTrail, HandEditsBreakTheChainWhereTheyAre) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> edit;
    std::size_t brokenLine;
    std::uint64_t brokenCounter;
  };
  const std::vector<Case> cases = {
      {"a new value edited",
       [](std::vector<std::string>& l) {
         const std::size_t at = l[2].find("\"new\":\"3\"");
         l[2].replace(at, 9, "\"new\":\"9\"");
       },
       3, 3},
      {"a line removed", [](std::vector<std::string>& l) { l.erase(l.begin() + 1); }, 2, 3},
      {"two lines swapped", [](std::vector<std::string>& l) { std::swap(l[1], l[2]); }, 2, 3},
      {"the first line removed", [](std::vector<std::string>& l) { l.erase(l.begin()); }, 1, 2},
      {"a line edited and rehashed alone",
       [](std::vector<std::string>& l) {
         // A forger who recomputes the edited line's hash still breaks the next line's link.
         trade::TrailReading r = trade::ReadTrailText(l[1] + "\n");
         trade::TrailEvent e = r.events.at(0);
         e.newValue = "99";
         std::string line = trade::FormatTrailLine(&e);
         line.pop_back();
         l[1] = line;
       },
       3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = TrailWith(dir, 4);
    std::vector<std::string> lines = Lines(ReadFile(path));
    c.edit(lines);
    WriteFile(path, Joined(lines));
    const trade::TrailReading reading = trade::ReadTrailText(ReadFile(path));
    EXPECT_FALSE(reading.Intact());
    EXPECT_EQ(reading.brokenLine, c.brokenLine) << reading.brokenReason;
    EXPECT_EQ(reading.brokenCounter, c.brokenCounter);

    std::ostringstream console;
    trade::EventTrail trail(path, kSoftware, console);
    EXPECT_NE(console.str().find("TRADE: The audit trail " + path + " is broken at line " +
                                 std::to_string(c.brokenLine)),
              std::string::npos)
        << console.str();
    // The counter never goes down, whatever the file says now.
    EXPECT_EQ(trail.Counter(), 4u);
  }
}

TEST(EventTrail, UnwritableTrailIsReportedAndStillCounts) {
  TempDir dir;
  WriteFile(dir.file("audit"), "a file where the trail's folder should be");
  std::ostringstream console;
  trade::EventTrail trail(dir.file(trade::kTrailPath), kSoftware, console);
  EXPECT_NE(console.str().find("TRADE: Cannot open the audit trail"), std::string::npos)
      << console.str();
  EXPECT_EQ(trail.Append({"P1", "", "1"}), 1u);
  EXPECT_EQ(trail.Append({"P2", "1", "2"}), 2u);
}

// A disk that fills in the middle of a line: the part stays as a torn line, the change is
// counted, and the next line starts on a line of its own and links to the last whole one.
TEST(EventTrail, LineCutByAFullDiskStaysTornAndTheChainGoesOn) {
  TempDir dir;
  const std::string path = TrailWith(dir, 2);
  const std::size_t size = ReadFile(path).size();
  std::ostringstream console;
  trade::EventTrail trail(path, kSoftware, console);

  // The file may grow by 20 bytes only; beyond that a write fails (EFBIG, SIGXFSZ ignored).
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = size + 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::uint64_t counted = trail.Append({"P3", "2", "3"});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(counted, 3u);
  EXPECT_NE(console.str().find("TRADE: Cannot write the audit trail " + path), std::string::npos)
      << console.str();
  EXPECT_EQ(ReadFile(path).size(), size + 20);
  EXPECT_EQ(trail.Append({"P4", "3", "4"}), 4u);
  const trade::TrailReading reading = trade::ReadTrailText(ReadFile(path));
  EXPECT_TRUE(reading.Intact()) << reading.brokenReason;
  EXPECT_EQ(reading.tornLines, std::vector<std::size_t>{3});
  ASSERT_EQ(reading.events.size(), 3u);
  EXPECT_EQ(reading.events[2].what, "P4");
  EXPECT_EQ(reading.events[2].previous, reading.events[1].hash);
}

TEST(EventTrail, ReadableLine) {
  trade::TrailEvent event;
  event.counter = 7;
  event.time = "2026-12-13T03:40:45.123Z";
  event.what = "CONFIGURATION_FILE";
  event.newValue = "abc";
  event.software = kSoftware;
  EXPECT_EQ(trade::ReadableEvent(event),
            "7  2026-12-13T03:40:45.123Z  CONFIGURATION_FILE: (none) -> abc  (" + kSoftware + ")");
}

}  // namespace
