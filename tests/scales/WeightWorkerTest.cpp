#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "scales/WeightWorker.h"
#include "scales/rs232.h"
#include "tests/scales/SimulatedScale.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TempDir.h"

namespace {

using scaletest::SimulatedScale;
using namespace std::chrono_literals;

constexpr int kScalesPort = 24;

// A worker polling the simulated scale over a real pseudo-terminal.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scale.opened()); }
  void Start() {
    ::testing::internal::CaptureStdout();
    worker = std::make_unique<WeightWorker>();
    ASSERT_TRUE(worker->init(kScalesPort, scale.path()));
  }
  // The console output so far (worker and decoder lines).
  std::string Console() {
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    return out;
  }
  void TearDown() override {
    worker.reset();
    ::testing::internal::GetCapturedStdout();
  }
  float Kilograms() {
    std::ostringstream ignored;
    return worker->getWeightningData().getRealWeight(ignored);
  }
  // A loaded machine may delay an answer past the worker's read; the reading then follows a cycle
  // later, so wait for it instead of counting cycles.
  bool ReadsEventually(float kg) {
    return testsupport::WaitUntil(
        [&] {
          return ::testing::internal::CmpHelperFloatingPointEQ<float>("", "", kg, Kilograms());
        },
        5s);
  }
  // Starts on an empty, stable scale and waits until the worker has zeroed it.
  void StartEmptyAndZeroed() {
    Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !worker->getCalibrate(); }, 5s));
    ASSERT_FLOAT_EQ(worker->getWeightningData().calibrationDifference(), 0.0f);
  }

  SimulatedScale scale;
  std::unique_ptr<WeightWorker> worker;
};

TEST_F(Worker, BoxOnTheScaleAtStartReadsZero) {
  scale.Do({"weight 2"});
  Start();
  EXPECT_TRUE(worker->getCalibrate()) << "zeroing is pending from the start";
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !worker->getCalibrate(); }, 5s));
  ASSERT_TRUE(scale.Settle());
  EXPECT_FLOAT_EQ(Kilograms(), 0.0f);
  EXPECT_FLOAT_EQ(worker->getWeightningData().calibrationDifference(), 2.0f);
  EXPECT_NE(Console().find("Calibrating scales with new coeff: 2 on weight 2\n"),
            std::string::npos);

  scale.Do({"weight 3.5"});
  ASSERT_TRUE(scale.Settle());
  EXPECT_TRUE(ReadsEventually(1.5f)) << Kilograms();
  // Taking the box off reads as minus its weight until the scale is zeroed empty.
  scale.Do({"weight 0"});
  ASSERT_TRUE(scale.Settle());
  EXPECT_TRUE(ReadsEventually(-2.0f)) << Kilograms();
}

TEST_F(Worker, UnstableScaleReadsZeroAndKeepsZeroingPending) {
  scale.Do({"weight 1", "unstable"});
  Start();
  ASSERT_TRUE(scale.WaitForRequests(4));
  ASSERT_TRUE(scale.Settle());
  EXPECT_FALSE(worker->getWeightningData().WeightningFinished);
  EXPECT_FLOAT_EQ(Kilograms(), 0.0f);
  EXPECT_TRUE(worker->getCalibrate());
  EXPECT_EQ(Console().find("Calibrating"), std::string::npos);

  // The first stable frame is the zero.
  scale.Do({"stable"});
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !worker->getCalibrate(); }, 5s));
  EXPECT_FLOAT_EQ(worker->getWeightningData().calibrationDifference(), 1.0f);
  EXPECT_FLOAT_EQ(Kilograms(), 0.0f);
}

TEST_F(Worker, ZeroingOnRequest) {
  StartEmptyAndZeroed();
  scale.Do({"weight 0.75"});
  ASSERT_TRUE(scale.Settle());
  EXPECT_FLOAT_EQ(Kilograms(), 0.75f);
  worker->setCalibrate(true);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !worker->getCalibrate(); }, 5s));
  EXPECT_FLOAT_EQ(Kilograms(), 0.0f);
  scale.Do({"weight 1"});
  ASSERT_TRUE(scale.Settle());
  EXPECT_FLOAT_EQ(Kilograms(), 0.25f);
}

struct ShortAnswer {
  const char* name;
  const char* command;
  float kilograms;  // what the scale reads once 1 kg (whole frames) became 1.25 kg in this mode
  bool staysShort;  // no answer in this mode is ever whole
};
void PrintTo(const ShortAnswer& c, std::ostream* os) { *os << c.name; }

class ShortAnswers : public Worker, public ::testing::WithParamInterface<ShortAnswer> {};

// Only a whole frame sets the weight. An answer that stays short is dropped and the last whole
// frame stays; one that arrives in pieces within the same poll is joined.
TEST_P(ShortAnswers, OnlyWholeFramesSetTheWeight) {
  StartEmptyAndZeroed();
  scale.Do({"weight 1"});
  ASSERT_TRUE(scale.Settle());
  ASSERT_TRUE(ReadsEventually(1.0f)) << Kilograms();
  // The answer mode first, so that no whole frame of the new weight slips through.
  scale.Do({GetParam().command, "weight 1.25"});
  ASSERT_TRUE(scale.Settle());
  ASSERT_TRUE(scale.Settle());
  EXPECT_TRUE(ReadsEventually(GetParam().kilograms)) << Kilograms();
  if (!GetParam().staysShort) return;
  // Every answer now is short: counted, and none of them stamps the record as fresh.
  const uint64_t counted = worker->getWeightningData().ShortFrames;
  EXPECT_GE(counted, 1u);
  const auto stamp = worker->getWeightningData().LastFrameTime;
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return worker->getWeightningData().ShortFrames >= counted + 3; }, 5s));
  EXPECT_EQ(worker->getWeightningData().LastFrameTime, stamp);
  EXPECT_FLOAT_EQ(Kilograms(), 1.0f);
}

// Each whole frame is stamped with the time it arrived; nothing before the first.
TEST_F(Worker, WholeFramesAreStamped) {
  Start();
  ASSERT_TRUE(scale.Settle());
  const auto first = worker->getWeightningData().LastFrameTime;
  ASSERT_TRUE(first);
  EXPECT_LE(*first, std::chrono::steady_clock::now());
  ASSERT_TRUE(scale.Settle());
  const auto later = worker->getWeightningData().LastFrameTime;
  ASSERT_TRUE(later);
  EXPECT_GT(*later, *first);
  EXPECT_EQ(worker->getWeightningData().ShortFrames, 0u);
}

// 1.25 kg is the frame a0 00 e2 04 00: three bytes of it would read 0.226 kg, four 1.25 kg by luck
// (the top byte is zero). "split 70" sends two bytes, then the rest 70 ms later, after the
// worker's first read of the answer.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ShortAnswers,
    ::testing::Values(ShortAnswer{"OneByte", "short 1", 1.0f, true},
                      ShortAnswer{"TwoBytes", "short 2", 1.0f, true},
                      ShortAnswer{"ThreeBytes", "short 3", 1.0f, true},
                      ShortAnswer{"FourBytes", "short 4", 1.0f, true},
                      ShortAnswer{"SplitInTwoWrites", "split 5", 1.25f, false},
                      ShortAnswer{"SplitAcrossTheFirstRead", "split 70", 1.25f, false}),
    [](const ::testing::TestParamInfo<ShortAnswer>& i) { return i.param.name; });

// The worker reads at most five bytes per request. Bytes beyond them (noise, an over-long or late
// answer) are dropped before the next request: kept, they would shift every later frame and the
// station would report a wrong weight for good.
TEST_F(Worker, BytesBeyondTheFifthAreDroppedSoLaterFramesStayAligned) {
  StartEmptyAndZeroed();
  // One answer of nine bytes (a 2.5 kg frame and four stray bytes), then whole 1 kg frames.
  scale.Do({"weight 1", "raw a0 00 c4 09 00 a0 00 c4 09"});
  ASSERT_TRUE(scale.Settle());
  ASSERT_TRUE(scale.Settle());
  EXPECT_TRUE(ReadsEventually(1.0f)) << Kilograms();
}

// Two short answers that run together on the line (a late one and ours: a loaded simulator, or
// noise) make five bytes that are no frame of the scale's. A byte waiting behind the fifth gives
// them away: none of them is taken as a weight.
TEST_F(Worker, AnswersThatRunTogetherAreNotAFrame) {
  StartEmptyAndZeroed();
  scale.Do({"weight 1"});
  ASSERT_TRUE(ReadsEventually(1.0f)) << Kilograms();
  scale.Do({"raw a0 00 c4 a0 00 c4", "silent"});
  ASSERT_TRUE(scale.Settle());
  ASSERT_TRUE(scale.Settle());
  const WeightningData data = worker->getWeightningData();
  EXPECT_FLOAT_EQ(Kilograms(), 1.0f) << "the bytes of two answers were decoded as one frame";
  EXPECT_EQ(data.RunTogetherFrames, 1u);
}

TEST_F(Worker, SilentScaleKeepsTheStartState) {
  scale.Do({"weight 1", "silent"});
  Start();
  const uint64_t asked = scale.sim().Requests();
  ASSERT_TRUE(scale.WaitForRequests(asked + 4)) << "the worker keeps asking";
  const WeightningData data = worker->getWeightningData();
  EXPECT_FALSE(data.WeightningFinished);
  EXPECT_FALSE(data.LastFrameTime);
  EXPECT_EQ(data.ShortFrames, 0u) << "no answer is not a short answer";
  EXPECT_EQ(data.sourceWeight(), 0);
  EXPECT_FLOAT_EQ(Kilograms(), 0.0f);
  EXPECT_TRUE(worker->getCalibrate());
}

TEST_F(Worker, GarbageOnTheLineIsSurvived) {
  StartEmptyAndZeroed();
  scale.Do({"garbage"});
  ASSERT_TRUE(scale.WaitForRequests(scale.sim().Requests() + 10, 10s));
  worker.reset();  // joins and closes without trouble
  SUCCEED();
}

// The port is closed and unlocked once the worker is gone, and it no longer asks.
TEST_F(Worker, DestructionStopsPollingAndFreesThePort) {
  StartEmptyAndZeroed();
  worker.reset();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RS232_OpenComportOn(kScalesPort, scale.path().c_str(), 4800, "8N1", 0), 0);
  RS232_CloseComport(kScalesPort);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(scale.StaysQuiet(300ms));
}

TEST(WorkerWithoutScale, InitFailsQuietlyAndDestructs) {
  testsupport::TempDir dir;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    WeightWorker worker;
    EXPECT_FALSE(worker.init(kScalesPort, dir.file("missing")));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Can not open comport\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "unable to open comport : No such file or directory\n");
}

}  // namespace
