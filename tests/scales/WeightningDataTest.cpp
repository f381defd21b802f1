/*
 * Feeds raw scale answers into a WeightningData record and checks what it decodes: stability, the
 * discreteness code, sign, magnitude in steps, and the kilograms getRealWeight returns and prints.
 * The table cases go through TakeAnswer, which takes a frame only once the next answer agrees, so
 * each answer is given twice. The other tests call parse, which sets the record from a single
 * frame without that agreement. The zeroing tests check that setZero stores the current stable
 * reading as an offset that getRealWeight subtracts, and the last test checks that the overloads
 * without a stream write to standard output.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "scales/WeightWorker.h"
#include "scales/WeightningData.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Answers handed to the record one after the other, as the worker's polls return them, and what
// the record says afterwards.
struct DecodeCase {
  const char* name;
  std::vector<Bytes> answers;
  // finished is WeightningFinished (the stable bit), code is discreteness(), negative the sign
  // bit, steps the raw magnitude from sourceWeight(), and kilograms what getRealWeight returns
  // with no offset set.
  bool finished;
  int code;
  bool negative;
  int steps;
  float kilograms;
  const char* printed;       // the line getRealWeight prints, nullptr: not checked
  uint64_t shortFrames = 0;  // answers dropped for being short (each answer is given twice)
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, GivesTheReading) {
  const DecodeCase& c = GetParam();
  // A fresh record has no offset, no short answers counted and no stamp, so every expectation
  // below reflects only the given answers.
  WeightningData data;
  // Each answer twice, as a scale repeats its reading: a frame is taken once the next agrees.
  for (const Bytes& answer : c.answers) {
    for (int twice = 0; twice < 2; ++twice) {
      // An empty answer passes a size of 0; in OneByteAnswerAndReadErrorDropped it adds nothing to
      // ShortFrames, so that case's count of 2 comes from the one-byte answer given twice.
      TakeAnswer(data, answer.data(), static_cast<int>(answer.size()));
    }
  }
  EXPECT_EQ(data.WeightningFinished, c.finished);
  EXPECT_EQ(data.discreteness(), c.code);
  EXPECT_EQ(data.negative(), c.negative);
  EXPECT_EQ(data.sourceWeight(), c.steps);
  std::ostringstream printed;
  // getRealWeight returns the reading and writes its console line to the given stream; for an
  // unstable or never-set record it returns 0 and writes nothing, as the cases expecting "" show.
  EXPECT_FLOAT_EQ(data.getRealWeight(printed), c.kilograms);
  if (c.printed != nullptr) {
    EXPECT_EQ(printed.str(), c.printed);
  }
  EXPECT_EQ(data.ShortFrames, c.shortFrames);
  EXPECT_FALSE(data.LastFrameTime) << "stamped by the worker, not the decoder";
}

// Frame layout as the cases use it: bit 0x80 of byte 0 marks a stable reading, and byte 1 is the
// code that picks the divisor. Bytes 2 to 4 hold the magnitude low byte first, with bit 0x80 of
// byte 4 as the sign. For example 80 04 10 27 80 is 0x2710 = 10000 steps, negative, and code 4
// divides by 100, giving -100 kg. Code 0 divides by 1000, code 1 by 10000, and codes 5 and 6 by
// 10, while codes 2, 3, 7 and 255 use no divisor. A zero-magnitude frame leaves the earlier code
// in place.
INSTANTIATE_TEST_SUITE_P(
    Frames, Decoding,
    ::testing::Values(
        DecodeCase{"OneKilogramInGrams",
                   {{0x80, 0x00, 0xE8, 0x03, 0x00}},
                   true,
                   0,
                   false,
                   1000,
                   1.0f,
                   "Scales real weight: 1 with calibration: 0\n"},
        DecodeCase{"NegativeInTensOfGrams",
                   {{0x80, 0x04, 0x10, 0x27, 0x80}},
                   true,
                   4,
                   true,
                   10000,
                   -100.0f,
                   "Scales real weight: -100 with calibration: 0\n"},
        DecodeCase{"TenthsOfGrams",
                   {{0x80, 0x01, 0x0A, 0x00, 0x00}},
                   true,
                   1,
                   false,
                   10,
                   0.001f,
                   "Scales real weight: 0.001 with calibration: 0\n"},
        DecodeCase{"HundredGramSteps",
                   {{0x80, 0x05, 0x0C, 0x00, 0x00}},
                   true,
                   5,
                   false,
                   12,
                   1.2f,
                   nullptr},
        DecodeCase{
            "CodeSixLikeFive", {{0x80, 0x06, 0x0C, 0x00, 0x00}}, true, 6, false, 12, 1.2f, nullptr},
        DecodeCase{"CodeTwoHasNoDivisor",
                   {{0x80, 0x02, 0x05, 0x00, 0x00}},
                   true,
                   2,
                   false,
                   5,
                   5.0f,
                   "Scales real weight: 5 with calibration: 0\n"},
        DecodeCase{"CodeThreeHasNoDivisor",
                   {{0x80, 0x03, 0x05, 0x00, 0x00}},
                   true,
                   3,
                   false,
                   5,
                   5.0f,
                   nullptr},
        DecodeCase{"CodeSevenHasNoDivisor",
                   {{0x80, 0x07, 0x05, 0x00, 0x00}},
                   true,
                   7,
                   false,
                   5,
                   5.0f,
                   nullptr},
        DecodeCase{"LargestMagnitudeAndCode",
                   {{0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
                   true,
                   255,
                   true,
                   8388607,
                   -8388607.0f,
                   nullptr},
        DecodeCase{"UnstableReadsZeroSilently",
                   {{0x00, 0x00, 0xE8, 0x03, 0x00}},
                   false,
                   0,
                   false,
                   1000,
                   0.0f,
                   ""},
        DecodeCase{"UnstableAfterStable",
                   {{0x80, 0x00, 0xE8, 0x03, 0x00}, {0x00, 0x00, 0xD0, 0x07, 0x00}},
                   false,
                   0,
                   false,
                   2000,
                   0.0f,
                   ""},
        DecodeCase{"ZeroMagnitudeKeepsTheCode",
                   {{0x80, 0x04, 0x10, 0x27, 0x80}, {0x80, 0x01, 0x00, 0x00, 0x00}},
                   true,
                   4,
                   false,
                   0,
                   0.0f,
                   "Scales real weight: 0 with calibration: 0\n"},
        DecodeCase{"SignAloneIsMinusZero",
                   {{0x80, 0x02, 0x00, 0x00, 0x80}},
                   true,
                   2,
                   true,
                   0,
                   0.0f,
                   nullptr},
        // Bits the scale leaves clear: the frame is noise (see LineNoiseTest.cpp).
        DecodeCase{"LowBitsOfTheFirstByteMakeItNoise",
                   {{0x9F, 0x00, 0x01, 0x00, 0x00}},
                   false,
                   0,
                   false,
                   0,
                   0.0f,
                   ""},
        // A short answer never sets the weight: its missing bytes would decode as zero and give a
        // plausible wrong one (1.25 kg as 0.226 kg from three bytes).
        DecodeCase{"ThreeByteAnswerDropped",
                   {{0x80, 0x00, 0xE8, 0x03, 0x00}, {0x80, 0x00, 0xE2}},
                   true,
                   0,
                   false,
                   1000,
                   1.0f,
                   "Scales real weight: 1 with calibration: 0\n",
                   2},
        DecodeCase{"FourByteAnswerDropped",
                   {{0x80, 0x00, 0xE8, 0x03, 0x00}, {0x80, 0x00, 0xE2, 0x04}},
                   true,
                   0,
                   false,
                   1000,
                   1.0f,
                   nullptr,
                   2},
        DecodeCase{"ShortAnswerBeforeAnyFrameDropped",
                   {{0x80, 0x04, 0x10, 0x27}},
                   false,
                   0,
                   false,
                   0,
                   0.0f,
                   "",
                   2},
        DecodeCase{"TwoByteAnswerDropped",
                   {{0x80, 0x00, 0xE8, 0x03, 0x00}, {0x00, 0x00}},
                   true,
                   0,
                   false,
                   1000,
                   1.0f,
                   nullptr,
                   2},
        DecodeCase{"OneByteAnswerAndReadErrorDropped",
                   {{0x80, 0x00, 0xE8, 0x03, 0x00}, {0x00}, {}},
                   true,
                   0,
                   false,
                   1000,
                   1.0f,
                   nullptr,
                   2},
        DecodeCase{"NothingYet", {}, false, 0, false, 0, 0.0f, ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& i) { return i.param.name; });

// Bit 0x40 of byte 0 is the zero indication and bit 0x20 the weight indication; each parse
// replaces both, so the second frame clears the zero flag set by the first.
TEST(FrameBytes, IndicatorBits) {
  WeightningData data;
  const unsigned char zero[] = {0xC0, 0x00, 0x00, 0x00, 0x00};
  data.parse(zero);
  EXPECT_TRUE(data.zeroIndication());
  EXPECT_FALSE(data.weightIndication());
  const unsigned char load[] = {0xA0, 0x00, 0x01, 0x00, 0x00};
  data.parse(load);
  EXPECT_FALSE(data.zeroIndication());
  EXPECT_TRUE(data.weightIndication());
}

TEST(FrameBytes, ReadErrorsAndHugeCountsAreSafe) {
  WeightningData data;
  const unsigned char frame[] = {0x80, 0x00, 0xE8, 0x03, 0x00};
  // A negative count is treated as a failed read: nothing is decoded and the record stays
  // unfinished.
  EXPECT_FALSE(TakeAnswer(data, frame, -5));
  EXPECT_FALSE(data.WeightningFinished);
  // A count above five (a caller reading into a bigger buffer) takes the first five bytes only.
  const unsigned char longer[] = {0x80, 0x00, 0xE8, 0x03, 0x00, 0xFF, 0xFF};
  EXPECT_FALSE(TakeAnswer(data, longer, 7)) << "a frame is taken once the next agrees";
  // The second identical answer agrees with the first, so TakeAnswer returns true and the
  // 1000-step, code-0 frame reads 1 kg; the trailing 0xFF bytes play no part.
  EXPECT_TRUE(TakeAnswer(data, longer, 7));
  std::ostringstream ignored;
  EXPECT_FLOAT_EQ(data.getRealWeight(ignored), 1.0f);
}

// The tare: what lies on the scale when it is zeroed reads 0 afterwards.
class Zeroing : public ::testing::Test {
 protected:
  // Builds a stable code-0 frame, so one step is a gram; only 16 bits of grams are used because
  // byte 4, which would hold the top bits and the sign, stays zero. For example 1250 = 0x04E2
  // gives bytes e2 04.
  void Stable(unsigned grams) {
    const unsigned char frame[] = {0x80, 0x00, static_cast<unsigned char>(grams & 0xFF),
                                   static_cast<unsigned char>((grams >> 8) & 0xFF), 0x00};
    data.parse(frame);
  }
  // Bit 0x80 of byte 0 is clear, so the record is unstable and setZero must refuse it.
  void Unstable() {
    const unsigned char frame[] = {0x00, 0x00, 0x01, 0x00, 0x00};
    data.parse(frame);
  }
  WeightningData data;
  std::ostringstream out;
};

// Taring 250 grams at code 0 sets an offset of 0.25 kg; 1250 grams then read 1.25 - 0.25 = 1 kg,
// and the printed line shows the raw weight beside the offset.
TEST_F(Zeroing, TareThenHeavierLoad) {
  Stable(250);
  ASSERT_TRUE(data.setZero(out));
  EXPECT_EQ(out.str(), "Calibrating scales with new coeff: 0.25 on weight 0.25\n");
  out.str("");
  Stable(1250);
  EXPECT_FLOAT_EQ(data.getRealWeight(out), 1.0f);
  EXPECT_EQ(out.str(), "Scales real weight: 1.25 with calibration: 0.25\n");
}

// A refused setZero keeps the old offset, so the same 250 grams read 0 again once the scale is
// stable.
TEST_F(Zeroing, RefusedWhileUnstableAndOffsetKept) {
  Stable(250);
  ASSERT_TRUE(data.setZero(out));
  Unstable();
  out.str("");
  EXPECT_FALSE(data.setZero(out));
  EXPECT_EQ(out.str(), "");
  EXPECT_FLOAT_EQ(data.calibrationDifference(), 0.25f);
  Stable(250);
  EXPECT_FLOAT_EQ(data.getRealWeight(out), 0.0f);
}

// The offset outlives the load: 0 - 0.4 = -0.4 kg until the scale is zeroed again.
TEST_F(Zeroing, RemovingTheTaredLoadReadsNegative) {
  Stable(400);
  ASSERT_TRUE(data.setZero(out));
  Stable(0);
  EXPECT_FLOAT_EQ(data.getRealWeight(out), -0.4f);
}

// With no frame parsed the record is not stable, so zeroing is refused and nothing is printed.
TEST_F(Zeroing, RefusedBeforeAnyFrame) {
  EXPECT_FALSE(data.setZero(out));
  EXPECT_EQ(out.str(), "");
}

// Copy-constructing keeps both the offset and the raw steps, so the copy reads 1 - 0.25 = 0.75 kg.
TEST_F(Zeroing, CopyCarriesTheOffset) {
  Stable(250);
  ASSERT_TRUE(data.setZero(out));
  Stable(1000);
  const WeightningData copy(data);
  EXPECT_FLOAT_EQ(copy.getRealWeight(out), 0.75f);
  EXPECT_EQ(copy.sourceWeight(), 1000);
}

TEST(ConsoleLines, GoToStandardOutput) {
  WeightningData data;
  const unsigned char frame[] = {0x80, 0x00, 0xE8, 0x03, 0x00};
  data.parse(frame);
  ::testing::internal::CaptureStdout();
  // The offset of 1 comes from the 1000-gram frame parsed before capture began; both stream-less
  // calls print the same line formats the stream overloads give.
  data.setZero();
  data.getRealWeight();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Calibrating scales with new coeff: 1 on weight 1\n"
            "Scales real weight: 1 with calibration: 1\n");
}

}  // namespace
