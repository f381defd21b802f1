// Verification over the files' bytes: the first record that does not match is named, a torn tail
// is told apart from tampering, and a log that rotation shortened verifies from its first record.
#include <gtest/gtest.h>

#include <functional>

#include "tests/trade/AlibiTestSupport.h"
#include "trade/AlibiRecord.h"
#include "trade/AlibiVerify.h"

namespace {

using namespace trade;
using alibitest::Join;
using alibitest::Lines;

// Records from+1 .. from+count chained after previous, one line each.
std::vector<std::string> Chain(int count, std::uint64_t from = 0,
                               std::string previous = kFirstPreviousHash) {
  // Each record uses SampleResult(i) with events 2 and gets sequence from+i+1.
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    AlibiRecord record = RecordOf(alibitest::SampleResult(i), alibitest::kSoftware, 2);
    lines.push_back(ChainRecord(&record, from + i, previous));
    // ChainRecord set record.hash, which the next record takes as its prev.
    previous = record.hash;
  }
  return lines;
}

AlibiRecord Parsed(const std::string& line) {
  // Drops the line feed and dereferences without a check, so it is used only on lines known to
  // parse.
  return *ParseRecord(line.substr(0, line.size() - 1));
}

// Replaces the first text in a line, leaving its hash as it was.
std::string Edited(std::string line, const std::string& from, const std::string& to) {
  // The hash is left stale on purpose, so the record no longer matches its own contents.
  line.replace(line.find(from), from.size(), to);
  return line;
}

// Twelve records split five and seven across two files: the chain must run over the file boundary.
TEST(AlibiVerify, AnIntactLogVerifiesAcrossFiles) {
  const std::vector<std::string> lines = Chain(12);
  const std::vector<std::string> first(lines.begin(), lines.begin() + 5);
  const std::vector<std::string> second(lines.begin() + 5, lines.end());
  const AlibiVerdict verdict =
      VerifyAlibi({{"results-000001.log", Join(first)}, {"results-000002.log", Join(second)}});
  EXPECT_TRUE(verdict.Intact()) << verdict.Summary();
  EXPECT_EQ(verdict.records, 12u);
  EXPECT_EQ(verdict.firstSequence, 1u);
  EXPECT_EQ(verdict.lastSequence, 12u);
  EXPECT_EQ(verdict.lastHash, Parsed(lines.back()).hash);
  EXPECT_EQ(verdict.Summary(), "chain intact: records 1 to 12 verified");
  // An empty folder is intact and says so.
  EXPECT_TRUE(VerifyAlibi({}).Intact());
  EXPECT_EQ(VerifyAlibi({}).Summary(), "chain intact: no records");
}

struct Tampering {
  const char* name;
  std::function<void(std::vector<std::string>&)> tamper;  // on records 1..10 (index 0..9)
  // 0 where no record can be named, as for a line that does not parse.
  std::uint64_t sequence;                                 // the record named
  std::string reason;
};
void PrintTo(const Tampering& c, std::ostream* os) { *os << c.name; }

class Tampered : public ::testing::TestWithParam<Tampering> {};

// One file named results-000001.log, so the log must start at record 1.
TEST_P(Tampered, VerifyNamesTheFirstRecordThatDoesNotMatch) {
  const Tampering& c = GetParam();
  std::vector<std::string> lines = Chain(10);
  c.tamper(lines);
  const AlibiVerdict verdict = VerifyAlibi({{"results-000001.log", Join(lines)}});
  ASSERT_FALSE(verdict.Intact());
  EXPECT_EQ(verdict.mismatch->sequence, c.sequence);
  EXPECT_EQ(verdict.mismatch->reason, c.reason);
  EXPECT_EQ(verdict.mismatch->file, "results-000001.log");
  EXPECT_TRUE(verdict.tornTails.empty());
}

// A tamperer who also mends the record's own hash.
std::string Rehashed(const std::string& line) {
  // The record's own hash is made right again, so only the link from the next record can show the
  // edit.
  AlibiRecord record = Parsed(line);
  record.hash = HashOf(record);
  return EncodeRecord(record);
}

// In ValueEdited "w": becomes "w":1, so record 5's 2520 reads 12520; rehashed, the fault moves to
// record 6's prev. Deleted and Swapped both leave a gap after record 4, but the reasons differ,
// since in Swapped record 5 still appears later; Duplicated repeats record 5 right after itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tampered,
    ::testing::Values(
        Tampering{"ValueEdited", [](auto& l) { l[4] = Edited(l[4], "\"w\":", "\"w\":1"); }, 5,
                  "record 5: its hash does not match its contents"},
        Tampering{"ValueEditedAndRehashed",
                  [](auto& l) { l[4] = Rehashed(Edited(l[4], "\"w\":", "\"w\":1")); }, 6,
                  "record 6: its previous hash does not match record 5"},
        Tampering{"FlagRemoved",
                  [](auto& l) { l[3] = Edited(l[3], "\"SERVER_ERROR_EMPTY_DATA\"", ""); }, 4,
                  "record 4: its hash does not match its contents"},
        Tampering{"Deleted", [](auto& l) { l.erase(l.begin() + 4); }, 6,
                  "record 6: record 5 is missing before it"},
        Tampering{"TwoDeleted", [](auto& l) { l.erase(l.begin() + 4, l.begin() + 6); }, 7,
                  "record 7: records 5 to 6 are missing before it"},
        Tampering{"Swapped", [](auto& l) { std::swap(l[4], l[5]); }, 6,
                  "record 6 is out of place: record 5 should come after record 4"},
        Tampering{"SwappedApart", [](auto& l) { std::swap(l[4], l[7]); }, 8,
                  "record 8 is out of place: record 5 should come after record 4"},
        Tampering{"Duplicated", [](auto& l) { l.insert(l.begin() + 5, l[4]); }, 5,
                  "record 5 is out of place: record 6 should come after record 5"},
        Tampering{"FirstEdited", [](auto& l) { l[0] = Edited(l[0], "\"x\":300", "\"x\":301"); }, 1,
                  "record 1: its hash does not match its contents"},
        Tampering{"FirstDeleted", [](auto& l) { l.erase(l.begin()); }, 2,
                  "record 2: the log does not start with record 1"},
        Tampering{"PreviousEdited",
                  [](auto& l) {
                    // 8 is the length of "\"prev\":\"", so this is prev's first hex digit;
                    // switching between c and d changes it whatever it was.
                    char& digit = l[4][l[4].find("\"prev\":\"") + 8];
                    digit = digit == 'c' ? 'd' : 'c';
                  },
                  5, "record 5: its hash does not match its contents"},
        Tampering{"PreviousEditedAndRehashed",
                  [](auto& l) {
                    // Prev is set to 64 'c' and the record rehashed, so record 5 is whole by
                    // itself but no longer points at record 4.
                    AlibiRecord r = Parsed(l[4]);
                    r.previous = std::string(64, 'c');
                    r.hash = HashOf(r);
                    l[4] = EncodeRecord(r);
                  },
                  5, "record 5: its previous hash does not match record 4"},
        Tampering{"LineMangled", [](auto& l) { l[4] = "{\"seq\":5,garbage}\n"; }, 0,
                  "the line after record 4 is not a record"}));

struct TornCase {
  const char* name;
  std::function<std::string(const std::string&)> cut;  // the last line, cut
};
void PrintTo(const TornCase& c, std::ostream* os) { *os << c.name; }

class Torn : public ::testing::TestWithParam<TornCase> {};

// A torn tail is reported as such, the chain before it holds, and a next file that chains to the
// last whole record verifies.
TEST_P(Torn, TailIsReportedApartFromTampering) {
  std::vector<std::string> lines = Chain(6);
  // Record 6, the last line, is cut.
  const std::string cut = GetParam().cut(lines.back());
  lines.back() = cut;
  // Records 6 to 8 chained to record 5, the last whole one, in a second file, as the log does
  // after finding a torn end at start.
  const std::vector<std::string> after = Chain(3, 5, Parsed(lines[4]).hash);
  const AlibiVerdict verdict =
      VerifyAlibi({{"results-000001.log", Join(lines)}, {"results-000002.log", Join(after)}});
  EXPECT_TRUE(verdict.Intact()) << verdict.Summary();
  ASSERT_EQ(verdict.tornTails.size(), 1u);
  EXPECT_EQ(verdict.tornTails[0].file, "results-000001.log");
  EXPECT_EQ(verdict.tornTails[0].afterSequence, 5u);
  // The torn bytes are kept exactly as found.
  EXPECT_EQ(verdict.tornTails[0].bytes, cut);
  // Five whole records before the tail and three after it.
  EXPECT_EQ(verdict.records, 8u);
  EXPECT_EQ(verdict.lastSequence, 8u);
  EXPECT_EQ(
      verdict.Summary(),
      "chain intact: records 1 to 8 verified; torn tail in results-000001.log after record 5");

  // The same torn file as the last one: reported, nothing after it.
  const AlibiVerdict last = VerifyAlibi({{"results-000001.log", Join(lines)}});
  // The tail is still only torn, not tampered, when no file follows it.
  EXPECT_TRUE(last.Intact());
  ASSERT_EQ(last.tornTails.size(), 1u);
  EXPECT_EQ(last.lastSequence, 5u);
}

// The last case has no text of the record at all but ends in a line feed; at the end of a file it
// still counts as torn.
INSTANTIATE_TEST_SUITE_P(
    Cases, Torn,
    ::testing::Values(
        TornCase{"OneByte", [](const std::string& l) { return l.substr(0, 1); }},
        TornCase{"Half", [](const std::string& l) { return l.substr(0, l.size() / 2); }},
        TornCase{"NoLineFeed", [](const std::string& l) { return l.substr(0, l.size() - 1); }},
        TornCase{"InTheHash", [](const std::string& l) { return l.substr(0, l.size() - 10); }},
        TornCase{"ZerosWithLineFeed",
                 [](const std::string&) { return std::string(40, '\0') + "\n"; }}));

// Thirty records with only 21 to 30 kept, in file 3.
TEST(AlibiVerify, AfterRotationVerifiesFromTheFirstKeptRecord) {
  const std::vector<std::string> lines = Chain(30);
  const std::vector<std::string> kept(lines.begin() + 20, lines.end());
  // A first file numbered above 1 lets the chain start after record 1.
  const AlibiVerdict verdict = VerifyAlibi({{"results-000003.log", Join(kept)}});
  EXPECT_TRUE(verdict.Intact()) << verdict.Summary();
  EXPECT_EQ(verdict.firstSequence, 21u);
  EXPECT_EQ(verdict.Summary(), "chain intact: records 21 to 30 verified");
  // The first file still there: the log must start at record 1.
  const AlibiVerdict notFirst = VerifyAlibi({{"results-000001.log", Join(kept)}});
  ASSERT_FALSE(notFirst.Intact());
  EXPECT_EQ(notFirst.mismatch->sequence, 21u);
}

// Files 1 and 3 with file 2 absent: records 5 to 8 are missing.
TEST(AlibiVerify, AGapBetweenFilesIsNamed) {
  const std::vector<std::string> lines = Chain(12);
  const AlibiVerdict verdict =
      VerifyAlibi({{"results-000001.log", Join({lines.begin(), lines.begin() + 4})},
                   {"results-000003.log", Join({lines.begin() + 8, lines.end()})}});
  ASSERT_FALSE(verdict.Intact());
  EXPECT_EQ(verdict.mismatch->file, "results-000003.log");
  // Lines are counted from 1 within the named file.
  EXPECT_EQ(verdict.mismatch->line, 1u);
  EXPECT_EQ(verdict.mismatch->reason, "record 9: records 5 to 8 are missing before it");
  // Lines splits the joined bytes back into the twelve records.
  EXPECT_EQ(Lines(Join(lines)).size(), 12u);
}

}  // namespace
