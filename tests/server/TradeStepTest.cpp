// Trade mode on a measuring document: whole intervals (half-way goes up), the measuring ranges at
// and around their ends, values the modules did not give, the dimensional weight, and the result
// kept by the recorder before it is reported (and not reported when it could not be kept).
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/TradeStep.h"

namespace servertest {
namespace {

// Builds a measuring document with the twelve members the exchange carries: every error flag false
// and STATUS true. Each test then changes only the member it is about.
nlohmann::json Measured(double x, double y, double z, double w) {
  return {{"X", x},
          {"Y", y},
          {"Z", z},
          {"W", w},
          {"STATUS", true},
          {"MEASURE_ERROR_HANDS_DETECTED", false},
          {"MEASURE_ERROR_EMPTY_X", false},
          {"MEASURE_ERROR_EMPTY_Y", false},
          {"MEASURE_ERROR_EMPTY_Z", false},
          {"MEASURE_ERROR_EMPTY_W", false},
          {"SERVER_ERROR_NO_LIDAR", false},
          {"SERVER_ERROR_NO_SCALES", false}};
}

// The other settings stay as a default-constructed TradeSettings has them; the rounding cases
// expect no line from them for any value they use.
core::TradeSettings Trade(int d, int e) {
  core::TradeSettings trade;
  trade.enabled = true;
  trade.dMm = d;
  trade.eG = e;
  return trade;
}

// Each value alone goes through rounding: the same case is put in every side and the weight.
struct RoundingCase {
  // Used as both d and e, so the same interval applies to the sides and the weight.
  int interval;
  double measured;
  double reported;
};

class Rounding : public ::testing::TestWithParam<RoundingCase> {};

// Puts the same value into all four members, so one case checks the sides and the weight alike. A
// value that rounds to a non-zero multiple must leave its empty flag false and produce no line.
TEST_P(Rounding, SidesToDAndWeightToE) {
  const RoundingCase c = GetParam();
  nlohmann::json doc = Measured(c.measured, c.measured, c.measured, c.measured);
  const servermod::TradeRulesOutcome outcome =
      servermod::ApplyTradeRules(Trade(c.interval, c.interval), doc);
  for (const char* name : {"X", "Y", "Z", "W"}) {
    EXPECT_DOUBLE_EQ(doc.at(name).get<double>(), c.reported) << name;
  }
  for (const char* flag : {"MEASURE_ERROR_EMPTY_X", "MEASURE_ERROR_EMPTY_Y",
                           "MEASURE_ERROR_EMPTY_Z", "MEASURE_ERROR_EMPTY_W"}) {
    EXPECT_FALSE(doc.at(flag).get<bool>()) << flag;
  }
  EXPECT_TRUE(outcome.lines.empty());
}

// Half-way goes up. With d = 2, 251.0 / 2 = 125.5 rounds to 126, giving 252, while 250.99 / 2 =
// 125.495 rounds to 125, giving 250. With e = 50, 1025.0 / 50 = 20.5 rounds to 21, giving 1050.
INSTANTIATE_TEST_SUITE_P(
    AroundHalfWay, Rounding,
    ::testing::Values(RoundingCase{1, 250.0, 250}, RoundingCase{1, 250.49, 250},
                      RoundingCase{1, 250.5, 251}, RoundingCase{1, 250.51, 251},
                      RoundingCase{2, 250.99, 250}, RoundingCase{2, 251.0, 252},
                      RoundingCase{2, 251.01, 252}, RoundingCase{2, 252.0, 252},
                      RoundingCase{5, 152.4, 150}, RoundingCase{5, 152.5, 155},
                      RoundingCase{5, 152.6, 155}, RoundingCase{5, 157.49, 155},
                      RoundingCase{10, 104.9, 100}, RoundingCase{10, 105.0, 110},
                      RoundingCase{10, 105.1, 110}, RoundingCase{10, 114.99, 110},
                      // Weight intervals of a scale: 20 g and 50 g.
                      RoundingCase{20, 1009.9, 1000}, RoundingCase{20, 1010.0, 1020},
                      RoundingCase{50, 1024.9, 1000}, RoundingCase{50, 1025.0, 1050}));

// Ranges at and around their ends, after rounding: X, Y and Z have ranges of their own.
struct RangeCase {
  const char* name;
  double measured;
  bool reported;
};

class Ranges : public ::testing::TestWithParam<RangeCase> {};

// The other three values sit well inside their ranges, so only the value under test can be
// flagged. Its range is compared with the value after rounding.
TEST_P(Ranges, AValueOutsideItsRangeIsNotReported) {
  const RangeCase c = GetParam();
  core::TradeSettings trade = Trade(2, 5);
  // The three entries are the X, Y and Z limits, in that order, as the cases' ranges show.
  trade.minMm = {20, 30, 10};
  trade.maxMm = {800, 1200, 600};
  trade.minG = 100;
  trade.maxG = 30000;
  nlohmann::json doc = Measured(400, 500, 300, 5000);
  // Only the named member is overwritten; the rest stay as Measured built them.
  doc[c.name] = c.measured;
  const servermod::TradeRulesOutcome outcome = servermod::ApplyTradeRules(trade, doc);
  const std::string flag = std::string("MEASURE_ERROR_EMPTY_") + c.name;
  EXPECT_EQ(doc.at(flag).get<bool>(), !c.reported);
  if (c.reported) {
    EXPECT_NE(doc.at(c.name).get<double>(), 0);
    EXPECT_TRUE(outcome.lines.empty());
  } else {
    EXPECT_EQ(doc.at(c.name).get<double>(), 0);
    ASSERT_EQ(outcome.lines.size(), 1u);
    // rfind with position 0 returning 0 checks that the line begins with "Trade: <name> = ".
    EXPECT_EQ(outcome.lines[0].rfind(std::string("Trade: ") + c.name + " = ", 0), 0u)
        << outcome.lines[0];
    EXPECT_NE(outcome.lines[0].find("; not reported."), std::string::npos);
  }
  // The other values are untouched by one value's range.
  for (const char* other : {"X", "Y", "Z", "W"}) {
    if (std::string(other) != c.name) {
      EXPECT_FALSE(doc.at(std::string("MEASURE_ERROR_EMPTY_") + other).get<bool>()) << other;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    AtAndAroundTheEnds, Ranges,
    ::testing::Values(
        // X in 20–800 (d = 2): 18.9 → 18 out, 19 → 20 in (rounded first), 20 in.
        RangeCase{"X", 18.9, false}, RangeCase{"X", 19.0, true}, RangeCase{"X", 20.0, true},
        RangeCase{"X", 800.0, true}, RangeCase{"X", 800.99, true}, RangeCase{"X", 801.0, false},
        RangeCase{"Y", 28.9, false}, RangeCase{"Y", 29.0, true}, RangeCase{"Y", 1200.0, true},
        RangeCase{"Y", 1201.0, false}, RangeCase{"Z", 8.99, false}, RangeCase{"Z", 9.0, true},
        RangeCase{"Z", 600.9, true}, RangeCase{"Z", 601.0, false},
        // W in 100–30000 g (e = 5).
        RangeCase{"W", 97.4, false}, RangeCase{"W", 97.5, true}, RangeCase{"W", 100.0, true},
        RangeCase{"W", 30002.4, true}, RangeCase{"W", 30002.5, false}));

// With d = 1 the measured 1250 stays 1250. The line must name the value, give it with its unit,
// and give both ends of that value's range.
TEST(TradeRules, TheLineSaysWhichValueWhatItWasAndTheRange) {
  core::TradeSettings trade = Trade(1, 1);
  trade.minMm = {20, 20, 20};
  trade.maxMm = {1200, 1200, 1200};
  nlohmann::json doc = Measured(300, 400, 1250, 1000);
  const servermod::TradeRulesOutcome outcome = servermod::ApplyTradeRules(trade, doc);
  ASSERT_EQ(outcome.lines.size(), 1u);
  EXPECT_EQ(outcome.lines[0], "Trade: Z = 1250 mm is outside 20–1200 mm; not reported.");
}

// A parcel is never billed at 0: a value that rounds to nothing is not reported, and a line says
// so when something was measured.
TEST(TradeRules, AValueThatRoundsToNothingIsNotReported) {
  // X = 4 with d = 10 is 0.4 of an interval, which rounds to 0, and W = 400 with e = 1000 is 0.4
  // as well. Y = 400 and Z = 200 are whole multiples of 10 and stay as they are.
  core::TradeSettings trade = Trade(10, 1000);
  nlohmann::json doc = Measured(4, 400, 200, 400);
  const servermod::TradeRulesOutcome outcome = servermod::ApplyTradeRules(trade, doc);
  EXPECT_EQ(doc.at("X"), 0.0);
  EXPECT_EQ(doc.at("MEASURE_ERROR_EMPTY_X"), true);
  EXPECT_EQ(doc.at("W"), 0.0);
  EXPECT_EQ(doc.at("MEASURE_ERROR_EMPTY_W"), true);
  EXPECT_EQ(doc.at("Y"), 400.0);
  EXPECT_EQ(doc.at("MEASURE_ERROR_EMPTY_Y"), false);
  EXPECT_EQ(outcome.lines, (std::vector<std::string>{
                               "Trade: X = 4 mm is less than half of d = 10 mm; not reported.",
                               "Trade: W = 400 g is less than half of e = 1000 g; not reported."}));
  EXPECT_FALSE(outcome.dimWeightG.has_value());

  // Nothing on the scale: empty, without a line every cycle.
  nlohmann::json empty = Measured(300, 400, 200, 0);
  EXPECT_TRUE(servermod::ApplyTradeRules(Trade(1, 5), empty).lines.empty());
  EXPECT_EQ(empty.at("MEASURE_ERROR_EMPTY_W"), true);
}

// Each flag is set alone on a document whose values are all in range. The case lists which values
// that flag must empty.
TEST(TradeRules, ValuesTheModulesDidNotGiveAreNeverReported) {
  struct Case {
    const char* flag;
    std::vector<const char*> empty;  // the values reported empty
  } cases[] = {
      {"MEASURE_ERROR_EMPTY_Y", {"Y"}},
      {"SERVER_ERROR_NO_LIDAR", {"X", "Y", "Z"}},
      {"SERVER_ERROR_NO_SCALES", {"W"}},
      {"MEASURE_ERROR_HANDS_DETECTED", {"X", "Y", "Z"}},
  };
  for (const Case& c : cases) {
    core::TradeSettings trade = Trade(1, 1);
    trade.minMm = {20, 20, 20};  // an empty value (0) is outside: still no range line for it
    trade.minG = 10;
    nlohmann::json doc = Measured(300, 400, 200, 1000);
    // Only the flag changes and the measured values stay non-zero, so any emptying comes from the
    // flag alone.
    doc[c.flag] = true;
    const servermod::TradeRulesOutcome outcome = servermod::ApplyTradeRules(trade, doc);
    for (const char* name : {"X", "Y", "Z", "W"}) {
      const bool empty = std::find_if(c.empty.begin(), c.empty.end(), [&](const char* e) {
                           return std::string(e) == name;
                         }) != c.empty.end();
      EXPECT_EQ(doc.at(std::string("MEASURE_ERROR_EMPTY_") + name).get<bool>(), empty)
          << c.flag << " " << name;
      if (empty) {
        EXPECT_EQ(doc.at(name).get<double>(), 0) << c.flag << " " << name;
      }
    }
    // The emptied values are 0, which is below minMm and minG, yet no range line may appear for
    // them.
    for (const std::string& line : outcome.lines) {
      EXPECT_EQ(line.find("is outside"), std::string::npos) << c.flag << ": " << line;
    }
    EXPECT_FALSE(outcome.dimWeightG.has_value());
  }
}

TEST(TradeRules, DimensionalWeightFromTheReportedSidesInWholeWeightIntervals) {
  struct Case {
    double x, y, z;
    int e;
    double divisor;
    std::optional<double> dimWeightG;
  } cases[] = {
      {300, 200, 100, 1, 5000, 1200.0},     // 6000 cm³ / 5000 cm³/kg = 1.2 kg
      {300.4, 200, 100, 1, 5000, 1200.0},   // the rounded sides, not the measured ones
      {301, 211, 97, 5, 5000, 1230.0},      // 1232.1 g → 1230 with e = 5
      {301, 211, 97, 1, 6000, 1027.0},      // 1026.8 g → 1027
      {300, 200, 100, 1, 0, std::nullopt},  // no divisor: none
  };
  // The divisor turns cubic millimetres straight into grams. For example, 301 · 211 · 97 = 6160567
  // mm³ divided by 5000 is 1232.1 g, and e = 5 turns that into 246.42 intervals, so 246 and 1230
  // g. Divided by 6000 it is 1026.76 g, which is 1027 with e = 1. A divisor of 0 gives no
  // dimensional weight at all.
  for (const Case& c : cases) {
    core::TradeSettings trade = Trade(1, c.e);
    trade.dimDivisor = c.divisor;
    nlohmann::json doc = Measured(c.x, c.y, c.z, 1000);
    const servermod::TradeRulesOutcome outcome = servermod::ApplyTradeRules(trade, doc);
    EXPECT_EQ(outcome.dimWeightG, c.dimWeightG) << c.x << " " << c.e << " " << c.divisor;
  }
}

// RecordTradeResult passes the reported values and the settings to the recorder and returns the
// number the recorder gives back.
TEST(TradeRecord, TheRecorderGetsTheResultAsReportedAndItsNumberComesBack) {
  core::TradeSettings trade = Trade(5, 10);
  std::optional<core::TradeResult> kept;
  const core::TradeRecorder recorder = [&](const core::TradeResult& result) {
    kept = result;
    return std::optional<std::uint64_t>(41);
  };
  nlohmann::json doc = Measured(250, 400, 120, 1500);
  // W keeps 1500 while its empty flag is true. The recorder must receive w = 1500 with that flag
  // listed, so it takes values as the document holds them and lists each true flag by name.
  doc["MEASURE_ERROR_EMPTY_W"] = true;
  const nlohmann::json before = doc;
  std::vector<std::string> lines;
  // The time is passed in rather than read inside, so the kept result can be compared with it
  // exactly.
  const auto when = std::chrono::system_clock::now();
  EXPECT_EQ(servermod::RecordTradeResult(trade, recorder, "MEASURE", "footprint", when, 300.0, doc,
                                         &lines),
            41u);
  // A successful recording leaves the document untouched and writes no line.
  EXPECT_EQ(doc, before);
  EXPECT_TRUE(lines.empty());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->source, "MEASURE");
  EXPECT_EQ(kept->method, "footprint");
  EXPECT_EQ(kept->when, when);
  EXPECT_EQ(kept->x, 250);
  EXPECT_EQ(kept->y, 400);
  EXPECT_EQ(kept->z, 120);
  EXPECT_EQ(kept->w, 1500);
  EXPECT_EQ(kept->dMm, 5);
  EXPECT_EQ(kept->eG, 10);
  EXPECT_EQ(kept->flags, std::vector<std::string>{"MEASURE_ERROR_EMPTY_W"});
  // The dimensional weight the caller passes (300.0) is stored as given, not worked out from the
  // sides.
  EXPECT_EQ(kept->dimWeightG, 300.0);
}

TEST(TradeRecord, AResultThatCouldNotBeKeptIsNotReported) {
  const core::TradeRecorder refuses = [](const core::TradeResult&) {
    return std::optional<std::uint64_t>();
  };
  const core::TradeRecorder throws = [](const core::TradeResult&) -> std::optional<std::uint64_t> {
    throw std::runtime_error("disk full");
  };
  // A recorder that gives no number and one that throws must end the same way: RecordTradeResult
  // returns 0, and the exception does not leave it.
  for (const core::TradeRecorder& recorder : {refuses, throws}) {
    nlohmann::json doc = Measured(250, 400, 120, 1500);
    std::vector<std::string> lines;
    EXPECT_EQ(
        servermod::RecordTradeResult(Trade(1, 1), recorder, "AUTOMEASURE", "contour",
                                     std::chrono::system_clock::now(), std::nullopt, doc, &lines),
        0u);
    for (const char* name : {"X", "Y", "Z", "W"}) {
      EXPECT_EQ(doc.at(name).get<double>(), 0) << name;
      EXPECT_TRUE(doc.at(std::string("MEASURE_ERROR_EMPTY_") + name).get<bool>()) << name;
    }
    // Besides all four values going empty, STATUS turns false, so the client sees no result.
    EXPECT_FALSE(doc.at("STATUS").get<bool>());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Trade: the result could not be recorded in the result log; not reported.");
  }
}

}  // namespace
}  // namespace servertest
