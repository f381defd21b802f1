// The member "alibi" of /api/status: null with trade mode off, the chain's state and the last
// records (parsed from their lines) with it on.
#include <gtest/gtest.h>

#include <string>

#include "core/TradeLogView.h"
#include "web/Documents.h"

namespace {

TEST(AlibiDocument, NullWithoutTheLog) {
  EXPECT_TRUE(web::AlibiDocument(nullptr).is_null());
  core::TradeLogView unopened;
  EXPECT_TRUE(web::AlibiDocument(&unopened).is_null());
}

TEST(AlibiDocument, StateAndTheLastRecordsOldestFirst) {
  core::TradeLogView view;
  view.SetState("torn", "chain intact: records 1 to 3 verified; torn tail", 1, 3);
  for (std::uint64_t seq = 1; seq <= core::TradeLogView::kMaxRecords + 2; ++seq) {
    view.Add("{\"seq\":" + std::to_string(seq) + ",\"x\":300}", seq);
  }
  const nlohmann::json doc = web::AlibiDocument(&view);
  EXPECT_EQ(doc["state"], "torn");
  EXPECT_EQ(doc["summary"], "chain intact: records 1 to 3 verified; torn tail");
  EXPECT_EQ(doc["verified_from"], 1);
  EXPECT_EQ(doc["last_sequence"], core::TradeLogView::kMaxRecords + 2);
  ASSERT_EQ(doc["records"].size(), core::TradeLogView::kMaxRecords);
  EXPECT_EQ(doc["records"][0]["seq"], 3);
  EXPECT_EQ(doc["records"].back()["seq"], core::TradeLogView::kMaxRecords + 2);
  EXPECT_EQ(doc["records"].back()["x"], 300);
}

}  // namespace
