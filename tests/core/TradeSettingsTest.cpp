/*
 * Covers three parts of trade mode: reading the [trade] table, through parameterised rows as in
 * the scale test plus two direct reads that check every field and the defaults; RoundToInterval on
 * values at and near half-way points; and WithinRange at its ends and on non-finite input. Refused
 * rows must also leave enabled false even though it is set true before the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "core/TradeRounding.h"
#include "core/TradeSettings.h"

namespace {

struct TradeTable {
  const char* name;
  const char* text;  // the configuration file's text before its [jsonfiler] table
  bool accepted;
  const char* line;  // what the console says ("" for nothing)
};
void PrintTo(const TradeTable& c, std::ostream* os) { *os << c.name; }

class TradeTables : public ::testing::TestWithParam<TradeTable> {};

TEST_P(TradeTables, UsableOrOneLine) {
  const TradeTable& c = GetParam();
  // Appended after the row so that "trade = true" in "NotATable" stays a top-level key.
  const std::string text = std::string(c.text) + "\n[jsonfiler]\nPhotoPath = \"p.png\"\n";
  core::TradeSettings settings;
  settings.enabled = true;  // whatever was there before is not kept
  std::ostringstream out;
  EXPECT_EQ(core::ReadTradeSettingsText(text, &settings, out), c.accepted);
  EXPECT_EQ(out.str(), c.line);
  // Accepted rows are not checked here because "Full" turns enabled on; the defaults get their own
  // test further down.
  if (!c.accepted) {
    EXPECT_FALSE(settings.enabled) << "a refused table leaves trade mode off";
  }
}

// "IntervalAsText" gets this same line for a quoted "5", so a string holding a valid number is
// refused, not converted.
const char kDLine[] = "CORE: trade.d_mm must be 1, 2, 5 or 10; the station does not start\n";
// Going by the rows, 20 and 50 are accepted while 3 and 0 are refused.
const char kELine[] =
    "CORE: trade.e_g must be 1, 2 or 5 times a power of ten grams, at most 10000; the station "
    "does not start\n";
// Going by the rows, -1 and a two-element array are both refused with this line.
const char kMmLine[] =
    "CORE: trade.min_mm must be a number of millimetres of at least 0, or an array of three (X, Y, "
    "Z); the station does not start\n";

// "RangeUpsideDown" is refused because min_mm 500 exceeds max_mm's X of 400, although Y and Z are
// in order; "WeightRangeUpsideDown" is refused with both ends at 10, so min_g must be strictly
// below max_g.
INSTANTIATE_TEST_SUITE_P(
    Texts, TradeTables,
    ::testing::Values(
        TradeTable{"NoTable", "", true, ""}, TradeTable{"EmptyTable", "[trade]\n", true, ""},
        TradeTable{"Full",
                   "[trade]\nenabled = true\nd_mm = 5\ne_g = 20\nmin_mm = [50, 50, 20]\n"
                   "max_mm = 1200\nmin_g = 100\nmax_g = 30000\nrest_frames = 4\n"
                   "rest_timeout_s = 2.5\ndim_divisor = 5000\n",
                   true, ""},
        TradeTable{"IntervalThree", "[trade]\nd_mm = 3\n", false, kDLine},
        TradeTable{"IntervalAsText", "[trade]\nd_mm = \"5\"\n", false, kDLine},
        TradeTable{"WeightIntervalThree", "[trade]\ne_g = 3\n", false, kELine},
        TradeTable{"WeightIntervalFifty", "[trade]\ne_g = 50\n", true, ""},
        TradeTable{"WeightIntervalZero", "[trade]\ne_g = 0\n", false, kELine},
        TradeTable{"NegativeRange", "[trade]\nmin_mm = -1\n", false, kMmLine},
        TradeTable{"TwoOfThree", "[trade]\nmin_mm = [1, 2]\n", false, kMmLine},
        TradeTable{"RangeUpsideDown", "[trade]\nmin_mm = 500\nmax_mm = [400, 900, 900]\n", false,
                   "CORE: trade.min_mm must be below max_mm for X, Y and Z; the station does not "
                   "start\n"},
        TradeTable{"WeightRangeUpsideDown", "[trade]\nmin_g = 10\nmax_g = 10\n", false,
                   "CORE: trade.min_g must be below max_g; the station does not start\n"},
        TradeTable{"NoRestFrames", "[trade]\nrest_frames = 0\n", false,
                   "CORE: trade.rest_frames must be a whole number from 1 to 30; the station does "
                   "not start\n"},
        TradeTable{"EndlessRest", "[trade]\nrest_timeout_s = 600\n", false,
                   "CORE: trade.rest_timeout_s must be a number of seconds greater than 0 and at "
                   "most 60; the station does not start\n"},
        TradeTable{"EnabledAsText", "[trade]\nenabled = \"yes\"\n", false,
                   "CORE: trade.enabled must be true or false; the station does not start\n"},
        TradeTable{"MisspeltKey", "[trade]\nenabled = true\nd = 5\n", false,
                   "CORE: unknown key \"d\" in the table \"trade\"; the station does not start\n"},
        TradeTable{"NotATable", "trade = true\n", false,
                   "CORE: \"trade\" is not a table; the station does not start\n"},
        TradeTable{"NotToml", "[trade\n", true, ""}),
    [](const ::testing::TestParamInfo<TradeTable>& i) { return i.param.name; });

TEST(TradeTables, FullTableIsRead) {
  core::TradeSettings s;
  std::ostringstream out;
  ASSERT_TRUE(core::ReadTradeSettingsText(
      "[trade]\nenabled = true\nd_mm = 5\ne_g = 20\nmin_mm = [50, 60, 20]\nmax_mm = 1200\n"
      "min_g = 100\nmax_g = 30000\nrest_frames = 4\nrest_timeout_s = 2.5\ndim_divisor = 5000\n",
      &s, out));
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.dMm, 5);
  EXPECT_EQ(s.eG, 20);
  EXPECT_EQ(s.minMm, (std::array<double, 3>{50, 60, 20}));
  // The single number 1200 for max_mm fills all three axes, while the array for min_mm keeps its
  // X, Y, Z order.
  EXPECT_EQ(s.maxMm, (std::array<double, 3>{1200, 1200, 1200}));
  EXPECT_EQ(s.minG, 100);
  EXPECT_EQ(s.maxG, 30000);
  EXPECT_EQ(s.restFrames, 4);
  EXPECT_EQ(s.restTimeoutS, 2.5);
  EXPECT_EQ(s.dimDivisor, 5000);
}

TEST(TradeTables, DefaultsAreOffWithUnitIntervalsAndNoBounds) {
  core::TradeSettings s;
  std::ostringstream out;
  ASSERT_TRUE(core::ReadTradeSettingsText("[trade]\n", &s, out));
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.dMm, 1);
  EXPECT_EQ(s.eG, 1);
  EXPECT_EQ(s.restFrames, 3);
  EXPECT_EQ(s.restTimeoutS, 3);
  // With neither min_mm nor max_mm given, even 1e6 mm lies within X's range, so the default bounds
  // do not limit a measurement.
  EXPECT_TRUE(core::WithinRange(1e6, s.minMm[0], s.maxMm[0]));
}

// Values at and around each half-way point: half-way goes up, a hair below goes down.
struct Rounding {
  double value;
  double interval;
  // The value expected back after rounding value to the nearest multiple of interval.
  double reported;
};

class Intervals : public ::testing::TestWithParam<Rounding> {};

TEST_P(Intervals, NearestMultipleHalfWayUp) {
  const Rounding& c = GetParam();
  EXPECT_DOUBLE_EQ(core::RoundToInterval(c.value, c.interval), c.reported)
      << c.value << " in intervals of " << c.interval;
}

// Worked from the rows: 152.49 in fives is 30.498 intervals and gives 150, while 152.5 is 30.5 and
// goes up to 155. 1008.9999389648438 in twos lies just below the half-way point 1009 yet expects
// 1010, whereas 1008.98 expects 1008, so a value that close to half-way is treated as half-way,
// and 0.02 below it is not.
INSTANTIATE_TEST_SUITE_P(
    Table, Intervals,
    ::testing::Values(Rounding{152.4, 1, 152}, Rounding{152.5, 1, 153}, Rounding{152.6, 1, 153},
                      Rounding{153.0, 2, 154}, Rounding{152.99, 2, 152}, Rounding{151.0, 2, 152},
                      Rounding{152.49, 5, 150}, Rounding{152.5, 5, 155},
                      Rounding{static_cast<float>(152.5), 5, 155}, Rounding{157.49, 5, 155},
                      Rounding{154.99, 10, 150}, Rounding{155.0, 10, 160}, Rounding{0.0, 5, 0},
                      Rounding{2.4, 5, 0}, Rounding{2.5, 5, 5}, Rounding{1234.5, 20, 1240},
                      Rounding{1229.99, 20, 1220}, Rounding{1230.0, 20, 1240},
                      // 0.1 + 0.2 style: a decimal half-way point held just below it
                      Rounding{0.1 * 3 + 152.2, 1, 153},
                      // Weights the scale module computes in single precision (1009 g read
                      // as 1.009 kg, times 1000): half-way points held just below themselves
                      Rounding{1008.9999389648438, 2, 1010}, Rounding{4014.999755859375, 10, 4020},
                      Rounding{2004.4998779296875, 1, 2005}, Rounding{1008.98, 2, 1008}));

// A NaN comes back as NaN, and an interval of 0 returns the value exactly as given instead of
// rounding it.
TEST(Intervals, NotFiniteOrNoIntervalIsLeftAlone) {
  EXPECT_TRUE(std::isnan(core::RoundToInterval(NAN, 5)));
  EXPECT_EQ(core::RoundToInterval(152.4, 0), 152.4);
}

// Both ends count as inside, and NaN and infinity count as outside even against the kUnbounded
// upper end.
TEST(Ranges, EndsAreInsideAndNotFiniteIsOutside) {
  EXPECT_TRUE(core::WithinRange(50, 50, 1200));
  EXPECT_TRUE(core::WithinRange(1200, 50, 1200));
  EXPECT_FALSE(core::WithinRange(45, 50, 1200));
  EXPECT_FALSE(core::WithinRange(1205, 50, 1200));
  EXPECT_FALSE(core::WithinRange(NAN, 0, core::TradeSettings::kUnbounded));
  EXPECT_FALSE(core::WithinRange(INFINITY, 0, core::TradeSettings::kUnbounded));
}

}  // namespace
