// The strict reader of the metrics text, and the page's metrics read by it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/AuditTrail.h"
#include "core/Metrics.h"
#include "core/ResultFeed.h"
#include "core/ScaleStatus.h"
#include "tests/support/PrometheusText.h"
#include "web/Documents.h"

namespace {

using testsupport::ParsePrometheusText;
using testsupport::PrometheusText;

// One sample of exposition text and whether the strict reader must accept it; the name doubles as
// the test's suffix, so each name must be unique and made of letters only.
struct TextCase {
  const char* name;
  std::string text;
  bool valid;
};
// gtest finds this overload by argument-dependent lookup, so a failing case is printed by its name
// instead of as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// A well-formed histogram: buckets cumulative (1, 2, 3), the +Inf bucket equal to h_count (3), and
// h_sum present. Each invalid histogram case below breaks exactly one of these.
const std::string kHistogram =
    "# TYPE h histogram\n"
    "h_bucket{le=\"0.5\"} 1\n"
    "h_bucket{le=\"1\"} 2\n"
    "h_bucket{le=\"+Inf\"} 3\n"
    "h_sum 2.5\n"
    "h_count 3\n";

const TextCase kTexts[] = {
    {"Counter", "# HELP a_total Things.\n# TYPE a_total counter\na_total 3\n", true},
    {"Labels", "a{x=\"1\",y=\"q\\\"\\\\\\n\"} 1\n", true},
    {"TimeStamp", "a 1 1700000000000\n", true},
    {"Histogram", kHistogram, true},
    {"NoFinalLineFeed", "a 1", false},
    {"EmptyLine", "a 1\n\nb 2\n", false},
    {"BadName", "1a 1\n", false},
    {"BadValue", "a one\n", false},
    {"NoValue", "a\n", false},
    {"UnclosedLabels", "a{x=\"1\" 1\n", false},
    {"LabelWithoutQuotes", "a{x=1} 1\n", false},
    {"BadEscape", "a{x=\"\\t\"} 1\n", false},
    {"RepeatedSample", "a{x=\"1\"} 1\na{x=\"1\"} 2\n", false},
    {"UnknownType", "# TYPE a countr\na 1\n", false},
    {"TypeTwice", "# TYPE a counter\n# TYPE a counter\na 1\n", false},
    {"TypeAfterSamples", "a 1\n# TYPE a counter\n", false},
    {"FamilySplit", "a 1\nb 1\na{x=\"2\"} 1\n", false},
    {"NegativeCounter", "# TYPE a counter\na -1\n", false},
    {"BucketsNotCumulative",
     "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n",
     false},
    {"NoInfBucket", "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_sum 1\nh_count 2\n", false},
    {"CountDiffers", "# TYPE h histogram\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 3\n", false},
    {"NoSum", "# TYPE h histogram\nh_bucket{le=\"+Inf\"} 2\nh_count 2\n", false},
};

class StrictReader : public ::testing::TestWithParam<TextCase> {};

TEST_P(StrictReader, AcceptsOnlyWellFormedText) {
  PrometheusText parsed;
  std::string error;
  // The reader's error is streamed on failure, so a valid case that is wrongly refused shows why
  // it was refused.
  EXPECT_EQ(ParsePrometheusText(GetParam().text, &parsed, &error), GetParam().valid) << error;
}

// The lambda turns each case's name into the test name, in place of gtest's numeric index.
INSTANTIATE_TEST_SUITE_P(Cases, StrictReader, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageMetrics, RecordsReadBackThroughTheStrictReader) {
  CoreParams params;
  Configuration configuration;
  // The second value is the one read back later as dimcore_platform_distance_mm (987.5).
  ASSERT_TRUE(configuration.SetDepth({0.29f, 987.5f}));
  core::Metrics metrics;
  core::ScaleStatus scale;
  core::ResultFeed results;
  // Two MEASURE successes and one failed unknown command. PING is never touched, yet it is
  // expected at 0 below, so a command/outcome pair appears even with no requests.
  ++metrics.requests[core::Metrics::kMeasure][core::Metrics::kStatusTrue];
  ++metrics.requests[core::Metrics::kMeasure][core::Metrics::kStatusTrue];
  ++metrics.requests[core::Metrics::kUnknownCommand][core::Metrics::kStatusFalse];
  ++metrics.unusableRequests;
  ++metrics.flags[core::Metrics::kEmptyW];
  ++metrics.waitsGaveUp[core::Metrics::kWaitScales];
  metrics.scaleFramesGood = 40;
  metrics.measureRoundTrip.Observe(0.26);
  metrics.measureRoundTrip.Observe(0.31);
  metrics.measureRoundTrip.Observe(1000);  // above every bound: only +Inf
  metrics.measureTime.Observe(0.003);
  // The live scale weight and the last result's W both carry 1250, and they come back as two
  // separate gauges.
  scale.Set(core::ScaleStatus::State::Stable, 1250);
  core::PublishedResult result;
  result.source = "MEASURE";
  result.document = R"({"W":1250.0,"X":1.0})";
  results.Publish(result);

  // Records holds pointers only; every object here lives until the end of the test, beyond the
  // MetricsText call.
  web::Records records;
  records.params = &params;
  records.configuration = &configuration;
  records.metrics = &metrics;
  records.scale = &scale;
  records.results = &results;
  PrometheusText parsed;
  std::string error;
  const std::string text = web::MetricsText(records);
  // On failure the whole generated text is printed next to the reader's error, so the offending
  // line can be found.
  ASSERT_TRUE(ParsePrometheusText(text, &parsed, &error)) << error << "\n" << text;

  EXPECT_EQ(parsed.Value("dimcore_requests_total", {{"command", "MEASURE"}, {"outcome", "ok"}}), 2);
  EXPECT_EQ(parsed.Value("dimcore_requests_total", {{"command", "PING"}, {"outcome", "ok"}}), 0);
  EXPECT_EQ(parsed.Value("dimcore_requests_total", {{"command", "unknown"}, {"outcome", "failed"}}),
            1);
  EXPECT_EQ(parsed.Value("dimcore_unusable_requests_total"), 1);
  EXPECT_EQ(parsed.Value("dimcore_measurement_flags_total", {{"flag", "MEASURE_ERROR_EMPTY_W"}}),
            1);
  EXPECT_EQ(parsed.Value("dimcore_waits_gave_up_total", {{"wait", "scales"}}), 1);
  EXPECT_EQ(parsed.Value("dimcore_scale_frames_total", {{"kind", "good"}}), 40);
  // Traced from the observations 0.26, 0.31 and 1000: le=0.3 holds 0.26 (1), le=0.5 adds 0.31 (2),
  // le=250 is still 2, and +Inf adds 1000 (3).
  EXPECT_EQ(parsed.Value("dimcore_measure_round_trip_seconds_bucket", {{"le", "0.3"}}), 1);
  EXPECT_EQ(parsed.Value("dimcore_measure_round_trip_seconds_bucket", {{"le", "0.5"}}), 2);
  EXPECT_EQ(parsed.Value("dimcore_measure_round_trip_seconds_bucket", {{"le", "250"}}), 2);
  EXPECT_EQ(parsed.Value("dimcore_measure_round_trip_seconds_bucket", {{"le", "+Inf"}}), 3);
  EXPECT_EQ(parsed.Value("dimcore_measure_round_trip_seconds_count"), 3);
  // The sum is 0.26 + 0.31 + 1000 = 1000.57. That value is not exact in binary, so the comparison
  // allows a few ulps.
  EXPECT_DOUBLE_EQ(parsed.Value("dimcore_measure_round_trip_seconds_sum"), 1000.57);
  EXPECT_EQ(parsed.Value("dimcore_measure_seconds_count"), 1);
  EXPECT_EQ(parsed.Value("dimcore_platform_distance_mm"), 987.5);
  EXPECT_EQ(parsed.Value("dimcore_scale_weight_grams"), 1250);
  EXPECT_EQ(parsed.Value("dimcore_last_weight_grams"), 1250);
  EXPECT_EQ(parsed.types["dimcore_measure_seconds"], "histogram");
  EXPECT_EQ(parsed.types["dimcore_requests_total"], "counter");
  EXPECT_EQ(parsed.types["dimcore_platform_distance_mm"], "gauge");
}

// Only params and configuration are set. Families fed by the other records are left out of the
// text, and Value reports an absent sample as NaN, while the configuration's distance gauge is
// still present.
TEST(PageMetrics, WithoutRecordsOnlyWhatIsThere) {
  CoreParams params;
  Configuration configuration;
  web::Records records;
  records.params = &params;
  records.configuration = &configuration;
  PrometheusText parsed;
  std::string error;
  ASSERT_TRUE(ParsePrometheusText(web::MetricsText(records), &parsed, &error)) << error;
  EXPECT_TRUE(std::isnan(parsed.Value("dimcore_unusable_requests_total")));
  EXPECT_FALSE(std::isnan(parsed.Value("dimcore_platform_distance_mm")));
}

// The software's identity always; the event counter only when trade mode hands its record in.
TEST(PageMetrics, SoftwareIdentityAndEventCounter) {
  CoreParams params;
  Configuration configuration;
  core::AuditTrail audit;
  web::Records records;
  records.params = &params;
  records.configuration = &configuration;
  records.softwareVersion = "0.1.0";
  records.softwareSha256 = std::string(64, 'e');
  // The same Records is rendered twice: first with no audit record, then with one that holds a
  // single recorded event, so the counter reads 1.
  for (const bool trade : {false, true}) {
    SCOPED_TRACE(trade ? "trade mode" : "trade mode off");
    records.audit = trade ? &audit : nullptr;
    if (trade) audit.Record({"SET_CONFIGURATION MIN_AREA", "100.0", "150.0"});
    const std::string text = web::MetricsText(records);
    PrometheusText parsed;
    std::string error;
    ASSERT_TRUE(ParsePrometheusText(text, &parsed, &error)) << error;
    // The whole sample line is searched for verbatim, which also pins the label order and shows
    // the 64-character digest is passed through unchanged.
    EXPECT_NE(text.find("\ndimcore_software_info{version=\"0.1.0\",sha256=\"" +
                        records.softwareSha256 + "\"} 1\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(parsed.types["dimcore_software_info"], "gauge");
    // The status document must agree with the metrics text: the same identity, and event_counter
    // null exactly when the text has no counter.
    const nlohmann::json status = web::StatusDocument(records, false);
    EXPECT_EQ(status["software"]["version"], "0.1.0");
    EXPECT_EQ(status["software"]["sha256"], records.softwareSha256);
    if (trade) {
      EXPECT_EQ(parsed.Value("dimcore_event_counter"), 1.0);
      EXPECT_EQ(status["event_counter"], 1);
    } else {
      EXPECT_TRUE(std::isnan(parsed.Value("dimcore_event_counter")));
      EXPECT_TRUE(status["event_counter"].is_null());
    }
  }
}

}  // namespace

namespace {

// The last result's document: trade mode's members only in trade mode.
TEST(LastDocument, TradeMembersOnlyInTradeMode) {
  core::PublishedResult result;
  result.number = 3;
  result.source = "MEASURE";
  result.method = "contour";
  result.document = R"({"STATUS":true,"X":250.0})";
  // With trade sequence and dim weight left unset, the document carries neither member.
  const nlohmann::json off = web::LastDocument(result);
  EXPECT_FALSE(off.contains("trade_sequence"));
  EXPECT_FALSE(off.contains("dim_weight_g"));
  result.tradeSequence = 17;
  result.dimWeightG = 1200.0;
  // Setting both fields adds both members at the top level.
  const nlohmann::json on = web::LastDocument(result);
  EXPECT_EQ(on.at("trade_sequence"), 17);
  EXPECT_EQ(on.at("dim_weight_g"), 1200.0);
  // The stored result text is embedded as parsed JSON under "result", so its members can be read
  // directly rather than as a string.
  EXPECT_EQ(on.at("result").at("X"), 250.0);
}

}  // namespace
