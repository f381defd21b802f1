// The record's line: its exact form, its hash, and the refusal of anything else.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Sha256.h"
#include "tests/trade/AlibiTestSupport.h"
#include "trade/AlibiRecord.h"

namespace {

using namespace trade;

// The expected line is built by hand from SampleResult(4): x is 300+4=304, w is 2500+5*4=2520,
// dim_weight_g is 1800+4=1804 because 4 is even, flags stay empty because 4%7 is not 3, and source
// is MEASURE because 4%5 is not 0.
TEST(AlibiRecord, LineHasTheFixedFormAndItsOwnHash) {
  AlibiRecord record = RecordOf(alibitest::SampleResult(4), alibitest::kSoftware, 3);
  // Chaining after sequence 0 with kFirstPreviousHash gives seq 1 and a prev of 64 zeros, and
  // fills record.hash as well as returning the line.
  const std::string line = ChainRecord(&record, 0, kFirstPreviousHash);
  const std::string body =
      "{\"seq\":1,\"time\":\"2026-12-13T04:00:04.123Z\",\"source\":\"MEASURE\",\"x\":304,"
      "\"y\":200,\"z\":150,\"w\":2520,\"d_mm\":1,\"e_g\":5,\"method\":\"contour\",\"flags\":[],"
      "\"dim_weight_g\":1804,\"software\":\"" +
      alibitest::kSoftware + "\",\"events\":3,\"prev\":\"" + std::string(64, '0') + "\"";
  // The hash is the SHA-256 hex of every byte before ",\"hash\"", prev included; the line ends
  // with one line feed.
  EXPECT_EQ(line, body + ",\"hash\":\"" + core::Sha256::HexOf(body) + "\"}\n");
  EXPECT_EQ(record.hash, core::Sha256::HexOf(body));
}

TEST(AlibiRecord, ParsesWhatItWritesAndChains) {
  std::uint64_t sequence = 0;
  std::string previous = kFirstPreviousHash;
  for (int i = 0; i < 10; ++i) {
    AlibiRecord record = RecordOf(alibitest::SampleResult(i), alibitest::kSoftware, 7);
    // 12.5 checks that a value that is not whole survives the trip through the text exactly.
    if (i == 9) record.x = 12.5;  // not whole: still written as it is
    // Text with escapes, and text that is not UTF-8 (written replaced, read back as written).
    if (i == 7) record.flags = {"A \"quoted\" flag\\", "line\nfeed", "\xc3\xa9t\xc3\xa9"};
    // The 0xff byte is not UTF-8; the check below expects it read back as the three
    // replacement-character bytes, while valid UTF-8 in the flags comes back unchanged.
    if (i == 8) record.method = "bad \xff byte";
    const std::string line = ChainRecord(&record, sequence, previous);
    // ParseRecord takes the line without its trailing line feed.
    const auto parsed = ParseRecord(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(parsed->sequence, sequence + 1);
    EXPECT_EQ(parsed->previous, previous);
    EXPECT_EQ(parsed->hash, HashOf(*parsed));
    EXPECT_EQ(parsed->flags, record.flags);
    EXPECT_EQ(parsed->method, i == 8 ? std::string("bad \xef\xbf\xbd byte") : record.method);
    EXPECT_EQ(parsed->dimWeightG, record.dimWeightG);
    EXPECT_EQ(parsed->x, record.x);
    // Encoding the parsed record gives the written line byte for byte, so the hash over the
    // replaced text still holds.
    EXPECT_EQ(EncodeRecord(*parsed), line);
    EXPECT_EQ(HashOf(*parsed), parsed->hash) << "the hash covers the text as written";
    // The next record chains to this one, so ten records test ten links.
    sequence = parsed->sequence;
    previous = parsed->hash;
  }
}

TEST(AlibiRecord, NumbersThatCannotBeWrittenAreRefused) {
  AlibiRecord record = RecordOf(alibitest::SampleResult(1), alibitest::kSoftware, 0);
  EXPECT_TRUE(Writable(record));
  record.w = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(Writable(record));
  // Reset first, so the refusal below comes from the infinity alone and not from the NaN left in
  // w.
  record = RecordOf(alibitest::SampleResult(2), alibitest::kSoftware, 0);
  record.dimWeightG = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(Writable(record));
}

// Lines that look like a record but are not exactly of its form.
struct NotARecord {
  const char* name;
  std::string from;  // a part of the good line
  std::string to;    // replaced by this
};
// Lets gtest print a case by its name.
void PrintTo(const NotARecord& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<NotARecord> {};

// The untouched line must parse first, so a refusal can come only from the one replacement.
TEST_P(Refused, ParseRefuses) {
  AlibiRecord record = RecordOf(alibitest::SampleResult(2), alibitest::kSoftware, 3);
  // Sequence 4 gives seq 5 and prev 64 'b'; SampleResult(2) gives x 302, z 150 and d_mm 1, which
  // the replacement texts below look for.
  std::string line = ChainRecord(&record, 4, std::string(64, 'b'));
  line.pop_back();
  ASSERT_TRUE(ParseRecord(line));
  const NotARecord& c = GetParam();
  // The first occurrence is edited; the assertion keeps a case whose text is absent from silently
  // testing nothing.
  const std::size_t at = line.find(c.from);
  ASSERT_NE(at, std::string::npos) << c.from;
  line.replace(at, c.from.size(), c.to);
  EXPECT_FALSE(ParseRecord(line)) << line;
}

// Each case is a one-spot edit that leaves a line an ordinary JSON reader would still accept,
// apart from the cut and trailing ones, so together they show the parser takes only the exact form
// EncodeRecord writes: member order, spacing, number spelling, hash length and case, and escapes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(NotARecord{"MembersSwapped", "\"y\":200,\"z\":150", "\"z\":150,\"y\":200"},
                      NotARecord{"ExtraMember", "\"events\":3", "\"events\":3,\"extra\":1"},
                      NotARecord{"MissingMember", "\"method\":\"contour\",", ""},
                      NotARecord{"Blank", "\"x\":302", "\"x\": 302"},
                      NotARecord{"FloatSpelling", "\"x\":302", "\"x\":302.0"},
                      NotARecord{"Exponent", "\"y\":200", "\"y\":2e2"},
                      NotARecord{"StringForNumber", "\"z\":150", "\"z\":\"150\""},
                      NotARecord{"NegativeSequence", "\"seq\":5", "\"seq\":-5"},
                      NotARecord{"FractionalInterval", "\"d_mm\":1", "\"d_mm\":1.5"},
                      NotARecord{"FlagNotText", "\"flags\":[]", "\"flags\":[1]"},
                      NotARecord{"ShortHash", "\"prev\":\"bb", "\"prev\":\"b"},
                      NotARecord{"UpperCaseHash", "\"prev\":\"bb", "\"prev\":\"Bb"},
                      NotARecord{"TrailingText", "\"}", "\"} "},
                      NotARecord{"CutShort", "\"software\"", "\"soft"},
                      NotARecord{"EscapedDifferently", "\"MEASURE\"", "\"MEAS\\u0055RE\""}));

}  // namespace
