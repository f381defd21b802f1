#include <gtest/gtest.h>

#include <vector>

#include "core/AuditTrail.h"

namespace {

TEST(AuditTrail, CountsWithoutATrail) {
  core::AuditTrail trail;
  EXPECT_EQ(trail.Counter(), 0u);
  EXPECT_EQ(trail.Record({"CALIBRATE", "1000", "1001"}), 1u);
  EXPECT_EQ(trail.Counter(), 1u);
}

TEST(AuditTrail, StartsFromTheStoredCounterAndNeverGoesDown) {
  core::AuditTrail trail;
  std::vector<core::AuditChange> kept;
  std::uint64_t stored = 41;
  trail.Install(
      [&](const core::AuditChange& change) {
        kept.push_back(change);
        return ++stored;
      },
      41);
  EXPECT_EQ(trail.Counter(), 41u);
  EXPECT_EQ(trail.Record({"SCALE_ZERO", "12", "0"}), 42u);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].what, "SCALE_ZERO");
  // A trail that answers with a smaller number (it lost its file) does not take the counter back.
  stored = 3;
  EXPECT_EQ(trail.Record({"CALIBRATE", "", ""}), 43u);
  trail.Install([](const core::AuditChange&) { return std::uint64_t{0}; }, 7);
  EXPECT_EQ(trail.Counter(), 43u);
}

}  // namespace
