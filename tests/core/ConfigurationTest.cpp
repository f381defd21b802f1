/*
 * Tests the Configuration record. DefaultConfiguration's values are checked, and SetAll must check
 * every field's range and store all fields or none. SetDepth and SetRegionOffset must check both
 * halves of their pair before storing either, and the getters return pairs from the current
 * record. Concurrent SetAll and SetDepth calls must never let GetAll or GetDepth see a mixed
 * record. Each fixture test owns a fresh Configuration and first resets it through SetAll, with
 * MAX_AREA lowered to 200000 because the default is refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "core/Configuration.h"

namespace {

// Every test starts from the defaults again: the record is process-wide.
class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void Reset() {
    ConfigurationStruct s = DefaultConfiguration();
    s.MAX_AREA = 200000;  // the default itself cannot be set back
    ASSERT_TRUE(config()->SetAll(s));
    ASSERT_TRUE(config()->SetDepth({0.29f, 16.0f}));
    // MAX_AREA has no setter that accepts its default, so compare the rest against the defaults.
  }
  Configuration* config() { return &record_; }
  // The defaults with MAX_AREA at 200000, the largest value SetAll accepts: MaxAreaAtTop passes
  // and 200001 fails.
  static ConfigurationStruct Settable() {
    ConfigurationStruct s = DefaultConfiguration();
    s.MAX_AREA = 200000;
    return s;
  }

 private:
  Configuration record_;  // the test's own record
};

// Compares the thirteen listed fields with ==. A NaN in any of them never compares equal, which is
// why the rejected NaN cases compare against the record from before the call.
bool SameRecord(const ConfigurationStruct& a, const ConfigurationStruct& b) {
  return a.VISUAL_PRESET == b.VISUAL_PRESET && a.DIGITAL_GAIN == b.DIGITAL_GAIN &&
         a.MIN_DEPTH == b.MIN_DEPTH && a.MAX_DEPTH == b.MAX_DEPTH && a.MIN_AREA == b.MIN_AREA &&
         a.MAX_AREA == b.MAX_AREA && a.FOW_WIDTH == b.FOW_WIDTH && a.FOW_HEIGHT == b.FOW_HEIGHT &&
         a.REGION_WIDTH == b.REGION_WIDTH && a.REGION_HEIGHT == b.REGION_HEIGHT &&
         a.REGION_OFFSET_X == b.REGION_OFFSET_X && a.REGION_OFFSET_Y == b.REGION_OFFSET_Y &&
         a.DRAW_SIZE == b.DRAW_SIZE;
}

// Floats are compared exactly, so these are the literal start values.
TEST(ConfigurationDefaults, StartValues) {
  const ConfigurationStruct d = DefaultConfiguration();
  EXPECT_EQ(d.VISUAL_PRESET, 3);
  EXPECT_EQ(d.DIGITAL_GAIN, 2);
  EXPECT_EQ(d.MIN_DEPTH, 0.29f);
  EXPECT_EQ(d.MAX_DEPTH, 16.0f);
  EXPECT_EQ(d.MIN_AREA, 100.0f);
  EXPECT_EQ(d.MAX_AREA, 200000000.0f);
  EXPECT_EQ(d.FOW_WIDTH, 65.0f);
  EXPECT_EQ(d.FOW_HEIGHT, 40.0f);
  EXPECT_EQ(d.REGION_WIDTH, 680.0f);
  EXPECT_EQ(d.REGION_HEIGHT, 550.0f);
  EXPECT_EQ(d.REGION_OFFSET_X, 0);
  EXPECT_EQ(d.REGION_OFFSET_Y, 40);
  EXPECT_TRUE(d.DRAW_SIZE);
}

// The defaults themselves are refused because MAX_AREA 200000000 is above 200000, and the refusal
// leaves the record as it was.
TEST_F(ConfigurationTest, StartUpValuesCannotBeSentBackBecauseOfMaxArea) {
  const ConfigurationStruct before = config()->GetAll();
  EXPECT_FALSE(config()->SetAll(DefaultConfiguration()));
  EXPECT_TRUE(SameRecord(config()->GetAll(), before));
}

struct SetAllCase {
  const char* name;
  void (*change)(ConfigurationStruct&);
  bool accepted;
};
void PrintTo(const SetAllCase& c, std::ostream* os) { *os << c.name; }

class SetAllRanges : public ConfigurationTest, public ::testing::WithParamInterface<SetAllCase> {};

// Each case then changes one field or a pair. If SetAll accepts, the record must equal s; if it
// refuses, the record must equal before, so one bad field blocks every other field too.
TEST_P(SetAllRanges, AppliesAllOrNothing) {
  ConfigurationStruct s = Settable();
  // Move every field away from the current values, so a partial apply would show.
  s.VISUAL_PRESET = 5;
  s.DIGITAL_GAIN = 1;
  s.MIN_DEPTH = 0.5f;
  s.MAX_DEPTH = 1200.0f;
  s.MIN_AREA = 200.0f;
  s.FOW_WIDTH = 70.0f;
  s.FOW_HEIGHT = 45.0f;
  s.REGION_WIDTH = 600.0f;
  s.REGION_HEIGHT = 500.0f;
  s.REGION_OFFSET_X = 7;
  s.REGION_OFFSET_Y = -7;
  s.DRAW_SIZE = false;
  GetParam().change(s);
  const ConfigurationStruct before = config()->GetAll();
  EXPECT_EQ(config()->SetAll(s), GetParam().accepted);
  EXPECT_TRUE(SameRecord(config()->GetAll(), GetParam().accepted ? s : before));
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The limits shown by the cases: MAX_AREA at most 200000; offsets within ±10000; preset 0 accepted
// and 7 refused; gain -1 and 3 refused; MIN_DEPTH at least 0; MIN_AREA at least 10; REGION_WIDTH
// at most 1920; REGION_HEIGHT above 1080 refused; FOW_HEIGHT 2000.5 refused; NaN and infinity
// refused. Order between fields is not checked: a min above its max is accepted, as is FOW_WIDTH
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetAllRanges,
    ::testing::Values(
        SetAllCase{"MaxAreaAtTop", [](ConfigurationStruct& s) { s.MAX_AREA = 200000; }, true},
        SetAllCase{"MaxAreaAboveTop", [](ConfigurationStruct& s) { s.MAX_AREA = 200001; }, false},
        SetAllCase{"OffsetXAtBottom", [](ConfigurationStruct& s) { s.REGION_OFFSET_X = -10000; },
                   true},
        SetAllCase{"OffsetXAboveTop", [](ConfigurationStruct& s) { s.REGION_OFFSET_X = 10001; },
                   false},
        SetAllCase{"OffsetYBelowBottom", [](ConfigurationStruct& s) { s.REGION_OFFSET_Y = -10001; },
                   false},
        SetAllCase{"MinDepthAboveMaxDepth",
                   [](ConfigurationStruct& s) {
                     s.MIN_DEPTH = 5;
                     s.MAX_DEPTH = 1;
                   },
                   true},
        SetAllCase{"FowWidthZero", [](ConfigurationStruct& s) { s.FOW_WIDTH = 0; }, true},
        SetAllCase{"FowHeightAboveTop", [](ConfigurationStruct& s) { s.FOW_HEIGHT = 2000.5f; },
                   false},
        SetAllCase{"PresetSeven", [](ConfigurationStruct& s) { s.VISUAL_PRESET = 7; }, false},
        SetAllCase{"PresetZero", [](ConfigurationStruct& s) { s.VISUAL_PRESET = 0; }, true},
        SetAllCase{"GainThree", [](ConfigurationStruct& s) { s.DIGITAL_GAIN = 3; }, false},
        SetAllCase{"GainNegative", [](ConfigurationStruct& s) { s.DIGITAL_GAIN = -1; }, false},
        SetAllCase{"MinDepthNegative", [](ConfigurationStruct& s) { s.MIN_DEPTH = -0.01f; }, false},
        SetAllCase{"MaxDepthNaN", [](ConfigurationStruct& s) { s.MAX_DEPTH = kNaN; }, false},
        SetAllCase{"MinAreaBelowTen", [](ConfigurationStruct& s) { s.MIN_AREA = 9.99f; }, false},
        SetAllCase{"MinAreaAboveMaxArea",
                   [](ConfigurationStruct& s) {
                     s.MIN_AREA = 5000;
                     s.MAX_AREA = 100;
                   },
                   true},
        SetAllCase{"RegionWidthAtTop", [](ConfigurationStruct& s) { s.REGION_WIDTH = 1920; }, true},
        SetAllCase{"RegionWidthAboveTop", [](ConfigurationStruct& s) { s.REGION_WIDTH = 1921; },
                   false},
        SetAllCase{"RegionHeightAboveTop", [](ConfigurationStruct& s) { s.REGION_HEIGHT = 1081; },
                   false},
        SetAllCase{"RegionHeightInfinite",
                   [](ConfigurationStruct& s) {
                     s.REGION_HEIGHT = std::numeric_limits<float>::infinity();
                   },
                   false}),
    [](const ::testing::TestParamInfo<SetAllCase>& i) { return i.param.name; });

// The second call has a valid 0.5 minimum but a maximum out of range. The pair staying at (0.29,
// 1200) shows that neither half was stored on its own.
TEST_F(ConfigurationTest, SetDepthChecksBothBeforeStoring) {
  EXPECT_TRUE(config()->SetDepth({0.29f, 1200.0f}));
  EXPECT_EQ(config()->GetDepth(), std::make_pair(0.29f, 1200.0f));
  EXPECT_FALSE(config()->SetDepth({0.5f, 200001.0f}));
  EXPECT_EQ(config()->GetDepth(), std::make_pair(0.29f, 1200.0f));
  EXPECT_FALSE(config()->SetDepth({kNaN, 100.0f}));
  EXPECT_EQ(config()->GetDepth(), std::make_pair(0.29f, 1200.0f));
}

TEST_F(ConfigurationTest, SetRegionOffsetStoresNeitherOnFailure) {
  EXPECT_FALSE(config()->SetRegionOffset({-10001, 0}));
  EXPECT_EQ(config()->GetRegionOffset(), std::make_pair(0, 40));
  EXPECT_FALSE(config()->SetRegionOffset({5, 10001}));
  EXPECT_EQ(config()->GetRegionOffset(), std::make_pair(0, 40));
  // Both ends of the ±10000 range are accepted.
  EXPECT_TRUE(config()->SetRegionOffset({10000, -10000}));
  EXPECT_EQ(config()->GetRegionOffset(), std::make_pair(10000, -10000));
}

TEST_F(ConfigurationTest, GettersReadTheCurrentRecord) {
  ConfigurationStruct s = Settable();
  s.VISUAL_PRESET = 1;
  s.FOW_WIDTH = 80;
  s.FOW_HEIGHT = 50;
  s.REGION_WIDTH = 300;
  s.REGION_HEIGHT = 200;
  s.MIN_AREA = 50;
  s.DRAW_SIZE = false;
  ASSERT_TRUE(config()->SetAll(s));
  EXPECT_EQ(config()->GetVisualPreset(), 1);
  EXPECT_EQ(config()->GetFow(), std::make_pair(80.0f, 50.0f));
  EXPECT_EQ(config()->GetRegion(), std::make_pair(300.0f, 200.0f));
  // GetArea pairs MIN_AREA with MAX_AREA, here 50 and the 200000 taken from Settable.
  EXPECT_EQ(config()->GetArea(), std::make_pair(50.0f, 200000.0f));
  EXPECT_FALSE(config()->GetDrawSize());
}

// Two writers alternate between two complete records; a reader must only ever see one of them.
TEST_F(ConfigurationTest, ConcurrentSetAllNeverGivesAMixedRecord) {
  // b differs from a in every compared field, so any read that mixes the two records is detected.
  ConfigurationStruct a = Settable();
  ConfigurationStruct b = Settable();
  b.VISUAL_PRESET = 6;
  b.DIGITAL_GAIN = 0;
  b.MIN_DEPTH = 1;
  b.MAX_DEPTH = 900;
  b.MIN_AREA = 11;
  b.MAX_AREA = 12;
  b.FOW_WIDTH = 1;
  b.FOW_HEIGHT = 2;
  b.REGION_WIDTH = 11;
  b.REGION_HEIGHT = 12;
  b.REGION_OFFSET_X = -1;
  b.REGION_OFFSET_Y = -2;
  b.DRAW_SIZE = false;
  std::atomic<bool> stop{false};
  std::atomic<long> mixed{0};
  std::thread writer([&] {
    // Odd i writes a and even i writes b, 20000 times in all. Setting stop then ends both other
    // loops.
    for (int i = 0; i < 20000; ++i) config()->SetAll(i % 2 ? a : b);
    stop = true;
  });
  // Writes depth pairs on its own, so the depth inside the record may come from a different record
  // than the other fields.
  std::thread depthWriter([&] {
    while (!stop) {
      config()->SetDepth({a.MIN_DEPTH, a.MAX_DEPTH});
      config()->SetDepth({b.MIN_DEPTH, b.MAX_DEPTH});
    }
  });
  while (!stop) {
    const ConfigurationStruct r = config()->GetAll();
    const auto depth = config()->GetDepth();
    const bool depthWhole = (depth.first == a.MIN_DEPTH && depth.second == a.MAX_DEPTH) ||
                            (depth.first == b.MIN_DEPTH && depth.second == b.MAX_DEPTH);
    // The depth pair may come from SetDepth independently of the rest; compare the rest whole.
    ConfigurationStruct rest = r;
    // Overwrites the depth in the copy, and in b's copy below, with a's depth, so that the
    // comparison ignores where the depth came from while the other eleven fields must still match
    // one record whole.
    rest.MIN_DEPTH = a.MIN_DEPTH;
    rest.MAX_DEPTH = a.MAX_DEPTH;
    ConfigurationStruct restB = b;
    restB.MIN_DEPTH = a.MIN_DEPTH;
    restB.MAX_DEPTH = a.MAX_DEPTH;
    const bool recordWhole = SameRecord(rest, a) || SameRecord(rest, restB);
    // The depth pair read through GetAll must still be one whole pair, even though it can come
    // from either writer.
    const bool recordDepthWhole = (r.MIN_DEPTH == a.MIN_DEPTH && r.MAX_DEPTH == a.MAX_DEPTH) ||
                                  (r.MIN_DEPTH == b.MIN_DEPTH && r.MAX_DEPTH == b.MAX_DEPTH);
    // Counts every torn read of the record, the depth pair, or the depth inside the record; the
    // test expects none.
    if (!depthWhole || !recordWhole || !recordDepthWhole) ++mixed;
  }
  writer.join();
  depthWriter.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
