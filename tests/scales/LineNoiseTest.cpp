// Noise on the scale's line must never become a weight: frames with bits set that the scale leaves
// clear are dropped and counted, a frame is taken only when the next answer agrees with it, and a
// reading beyond the scale's capacity is reported as an error instead of a weight.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreParams.h"
#include "core/Handshake.h"
#include "core/Measurement.h"
#include "core/Metrics.h"
#include "core/ScaleStatus.h"
#include "scales/Scales2.h"
#include "scales/WeightWorker.h"
#include "scales/WeightningData.h"
#include "tests/scales/SimulatedScale.h"
#include "tests/support/StationProcess.h"

namespace {

using Bytes = std::vector<unsigned char>;
using scaletest::SimulatedScale;
using namespace std::chrono_literals;

// 1 kg stable, 2 kg stable, 3 kg unstable and 4 kg unstable, code 0 (grams).
const Bytes kOne = {0x80, 0x00, 0xE8, 0x03, 0x00};
const Bytes kTwo = {0x80, 0x00, 0xD0, 0x07, 0x00};
const Bytes kThreeMoving = {0x00, 0x00, 0xB8, 0x0B, 0x00};
const Bytes kFourMoving = {0x00, 0x00, 0xA0, 0x0F, 0x00};
// Five random bytes a noisy line once gave: stable, code 2 (no divisor), 6069563 kg. Decoded as
// they stand they made a station report W = 6069563904 g.
const Bytes kHuge = {0x80, 0x02, 0x3B, 0x9D, 0x5C};

struct NoiseCase {
  const char* name;
  std::vector<Bytes> answers;  // as the worker's polls return them, one after the other
  bool finished;
  float kilograms;
  uint64_t good;  // frames taken
  uint64_t invalid;
  uint64_t shortOnes;
};
void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class Answers : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(Answers, OnlyAgreeingCleanFramesAreTaken) {
  const NoiseCase& c = GetParam();
  WeightningData data;
  for (const Bytes& answer : c.answers) {
    TakeAnswer(data, answer.data(), static_cast<int>(answer.size()));
  }
  std::ostringstream ignored;
  EXPECT_EQ(data.WeightningFinished, c.finished);
  EXPECT_FLOAT_EQ(data.getRealWeight(ignored), c.kilograms);
  EXPECT_EQ(data.GoodFrames, c.good);
  EXPECT_EQ(data.InvalidFrames, c.invalid);
  EXPECT_EQ(data.ShortFrames, c.shortOnes);
}

Bytes WithLowBits(Bytes frame, unsigned char bits) {
  frame[0] = static_cast<unsigned char>(frame[0] | bits);
  return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Answers,
    ::testing::Values(
        NoiseCase{"OneFrameAloneIsNotAWeight", {kOne}, false, 0, 0, 0, 0},
        NoiseCase{"TwoAgreeingFramesAreTaken", {kOne, kOne}, true, 1, 1, 0, 0},
        NoiseCase{"EachLaterAgreeingFrameIsTaken", {kOne, kOne, kOne}, true, 1, 2, 0, 0},
        NoiseCase{
            "OneHugeFrameAmongGoodOnesIsNotTaken", {kOne, kOne, kHuge, kOne}, true, 1, 1, 0, 0},
        NoiseCase{"ANewWeightNeedsTwoFrames", {kOne, kOne, kTwo, kTwo}, true, 2, 2, 0, 0},
        NoiseCase{"FramesThatKeepChangingKeepTheLastWeight",
                  {kOne, kOne, kTwo, kOne, kTwo},
                  true,
                  1,
                  1,
                  0,
                  0},
        // A moving load reads 0 however its magnitude changes between two frames.
        NoiseCase{"UnstableFramesAgreeWhateverTheyCarry",
                  {kOne, kOne, kThreeMoving, kFourMoving},
                  false,
                  0,
                  2,
                  0,
                  0},
        NoiseCase{"StableAfterUnstableNeedsTwoFrames",
                  {kThreeMoving, kThreeMoving, kOne},
                  false,
                  0,
                  1,
                  0,
                  0},
        NoiseCase{
            "BitZeroSet", {WithLowBits(kOne, 0x01), WithLowBits(kOne, 0x01)}, false, 0, 0, 2, 0},
        NoiseCase{
            "BitOneSet", {WithLowBits(kOne, 0x02), WithLowBits(kOne, 0x02)}, false, 0, 0, 2, 0},
        NoiseCase{
            "BitTwoSet", {WithLowBits(kOne, 0x04), WithLowBits(kOne, 0x04)}, false, 0, 0, 2, 0},
        NoiseCase{
            "BitThreeSet", {WithLowBits(kOne, 0x08), WithLowBits(kOne, 0x08)}, false, 0, 0, 2, 0},
        NoiseCase{
            "BitFourSet", {WithLowBits(kOne, 0x10), WithLowBits(kOne, 0x10)}, false, 0, 0, 2, 0},
        NoiseCase{"AllUnusedBitsSet",
                  {kOne, kOne, WithLowBits(kHuge, 0x1F), WithLowBits(kHuge, 0x1F)},
                  true,
                  1,
                  1,
                  2,
                  0},
        // Consecutive answers: anything else between two equal frames breaks the pair.
        NoiseCase{"NoiseBetweenTwoFramesBreaksThePair",
                  {kTwo, WithLowBits(kTwo, 0x04), kTwo},
                  false,
                  0,
                  0,
                  1,
                  0},
        NoiseCase{"ShortAnswerBetweenTwoFramesBreaksThePair",
                  {kTwo, {0x80, 0x00}, kTwo},
                  false,
                  0,
                  0,
                  0,
                  1},
        NoiseCase{"SilenceBetweenTwoFramesBreaksThePair", {kTwo, {}, kTwo}, false, 0, 0, 0, 0},
        NoiseCase{"NothingYet", {}, false, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<NoiseCase>& i) { return i.param.name; });

TEST(FramesAgree, ByteForByteOrBothUnstable) {
  auto frame = [](const Bytes& b) {
    WeightningData::Frame f{};
    std::copy(b.begin(), b.end(), f.begin());
    return f;
  };
  EXPECT_TRUE(FramesAgree(frame(kOne), frame(kOne)));
  EXPECT_FALSE(FramesAgree(frame(kOne), frame(kTwo)));
  EXPECT_TRUE(FramesAgree(frame(kThreeMoving), frame(kFourMoving)));
  EXPECT_FALSE(FramesAgree(frame(kOne), frame(kThreeMoving)));
  EXPECT_FALSE(FramesAgree(frame(kThreeMoving), frame(kOne)));
}

// The worker polling the simulated scale over a real pseudo-terminal.
class NoisyLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scale.opened());
    ::testing::internal::CaptureStdout();
    worker = std::make_unique<WeightWorker>();
    ASSERT_TRUE(worker->init(24, scale.path()));
    // Zeroed on the empty scale first, then loaded.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !worker->getCalibrate(); }, 5s));
    scale.Do({"weight 1"});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Kilograms() == 1.0f; }, 5s)) << Kilograms();
  }
  void TearDown() override {
    worker.reset();
    ::testing::internal::GetCapturedStdout();
  }
  float Kilograms() {
    std::ostringstream ignored;
    return worker->getWeightningData().getRealWeight(ignored);
  }
  SimulatedScale scale;
  std::unique_ptr<WeightWorker> worker;
};

// One answer of noise that happens to be five clean bytes, then nothing: before, the record held
// 6069563 kg from then on.
TEST_F(NoisyLine, OneFrameOfNoiseIsNotAWeight) {
  scale.Do({"raw 80 02 3b 9d 5c", "silent"});
  ASSERT_TRUE(scale.Settle());
  EXPECT_FLOAT_EQ(Kilograms(), 1.0f);
}

TEST_F(NoisyLine, FramesWithUnusedBitsAreDroppedAndCounted) {
  const uint64_t before = worker->getWeightningData().InvalidFrames;
  scale.Do({"raw 81 02 3b 9d 5c", "raw 81 02 3b 9d 5c", "silent"});
  ASSERT_TRUE(scale.Settle());
  EXPECT_FLOAT_EQ(Kilograms(), 1.0f);
  EXPECT_EQ(worker->getWeightningData().InvalidFrames, before + 2);
}

// Random answers of 1 to 12 bytes: whatever the record holds meanwhile is the last weight, or no
// weight at all (two unstable noise frames agree and read 0), never one made of noise.
TEST_F(NoisyLine, RandomBytesNeverBecomeAWeight) {
  scale.Do({"garbage 12"});
  const uint64_t until = scale.sim().Requests() + 60;
  while (scale.sim().Requests() < until) {
    const float kg = Kilograms();
    ASSERT_TRUE(kg == 1.0f || kg == 0.0f) << kg << " kg taken from noise";
    scale.WaitForRequests(scale.sim().Requests() + 1, 1s);
  }
}

// The scales loop with a capacity of 10 kg: a reading beyond it is an error, not a weight.
class Capacity : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scale.opened());
    ::testing::internal::CaptureStdout();
    scalesmod::Scales2::Options options;
    options.device = scale.path();
    options.capacityKg = 10;
    options.status = &status;
    options.metrics = &metrics;
    loop = std::thread([this, options] { scalesmod::Scales2(params, m, options).Run(false); });
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return weighing.Answered() && zeroing.Answered(); }, 5s));
    ASSERT_TRUE(scale.Settle());
  }
  void TearDown() override {
    params.APPLICATION_STOP_REQUEST = true;
    if (loop.joinable()) loop.join();
    ::testing::internal::GetCapturedStdout();
  }
  float Weigh() {
    EXPECT_TRUE(scale.Settle());
    m.SERVER_ERROR_NO_SCALES = false;  // as the command server does at the start of its cycle
    weighing.Ask();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return weighing.Answered(); }, 5s));
    return m.weight;
  }

  CoreParams params;
  Measurement m;
  core::ScaleStatus status;
  core::Metrics metrics;
  core::Handshake weighing{m.is_scaled};
  core::Handshake zeroing{m.is_scales_calibrated};
  SimulatedScale scale;
  std::thread loop;
};

struct CapacityCase {
  const char* name;
  std::vector<const char*> commands;
  float grams;
  bool error;
};
void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

class Loads : public Capacity, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(Loads, BeyondTheCapacityIsAnError) {
  for (const char* command : GetParam().commands) scale.Do({command});
  EXPECT_FLOAT_EQ(Weigh(), GetParam().grams);
  EXPECT_EQ(m.SERVER_ERROR_NO_SCALES, GetParam().error);
  EXPECT_EQ(m.MEASURE_ERROR_EMPTY_W, GetParam().grams == 0);
  const std::string console = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(console.find("beyond its capacity of 10 kg: not a weight.\n") != std::string::npos,
            GetParam().error)
      << console;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return (status.state() == core::ScaleStatus::State::Overload) == GetParam().error; },
      5s));
}

INSTANTIATE_TEST_SUITE_P(
    Scale, Loads,
    ::testing::Values(CapacityCase{"WithinTheCapacity", {"weight 9.5"}, 9500, false},
                      CapacityCase{"AtTheCapacity", {"weight 10"}, 10000, false},
                      CapacityCase{"BeyondTheCapacity", {"weight 10.5"}, 0, true},
                      // The scale's own codes as they stand: code 2 counts whole kilograms.
                      CapacityCase{"NoiseSizedWeight", {"code 2", "weight 6069563"}, 0, true},
                      CapacityCase{"FarBelowZero", {"weight -50"}, 0, true}),
    [](const ::testing::TestParamInfo<CapacityCase>& i) { return i.param.name; });

// A zero taken on a reading beyond the capacity makes every later reading an error until the
// scale is zeroed again.
TEST_F(Capacity, AZeroBeyondTheCapacityIsAnError) {
  scale.Do({"weight 50"});
  ASSERT_TRUE(scale.Settle());
  zeroing.Ask();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return zeroing.Answered(); }, 5s));
  ASSERT_TRUE(scale.Settle());
  // 5 kg on the scale is within its capacity, but not 50 kg below it.
  scale.Do({"weight 5"});
  EXPECT_FLOAT_EQ(Weigh(), 0.0f);
  EXPECT_TRUE(m.SERVER_ERROR_NO_SCALES);
  scale.Do({"weight 0"});
  ASSERT_TRUE(scale.Settle());
  zeroing.Ask();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return zeroing.Answered(); }, 5s));
  ASSERT_TRUE(scale.Settle());
  scale.Do({"weight 2"});
  EXPECT_FLOAT_EQ(Weigh(), 2000.0f);
  EXPECT_FALSE(m.SERVER_ERROR_NO_SCALES);
}

TEST_F(Capacity, InvalidFramesReachTheMetrics) {
  scale.Do({"raw 88 00 e8 03 00"});
  EXPECT_TRUE(testsupport::WaitUntil([&] { return metrics.scaleFramesInvalid >= 1; }, 5s));
}

}  // namespace
