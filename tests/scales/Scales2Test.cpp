#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>

#include "core/CoreParams.h"
#include "core/Handshake.h"
#include "core/Measurement.h"
#include "scales/Scales2.h"
#include "tests/scales/SimulatedScale.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TempDir.h"

namespace {

using scaletest::SimulatedScale;
using namespace std::chrono_literals;

// The scales loop on a thread of its own, as the station runs it, against the simulated scale and
// with records of its own. The test plays the command server's part of the handshakes.
class ScalesLoop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scale.opened()); }
  void Start(bool disable_scales = false) {
    ::testing::internal::CaptureStdout();
    capturing = true;
    loop = std::thread([this, disable_scales] {
      scalesmod::Scales2::Options options{silenceLimit, scale.path()};
      options.waitForRest = waitForRest;
      options.restTimeout = restTimeout;
      scalesmod::Scales2(params, m, options).Run(disable_scales);
    });
  }
  void TearDown() override {
    params.APPLICATION_STOP_REQUEST = true;
    if (loop.joinable()) loop.join();
    if (capturing) ::testing::internal::GetCapturedStdout();
  }
  std::string Console() {
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    return out;
  }
  // Starts with an empty scale and waits until the loop has answered its start-up handshakes and
  // the worker has zeroed the empty scale.
  void StartZeroedEmpty() {
    Start();
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return weighing.Answered() && zeroing.Answered(); }, 5s));
    ASSERT_TRUE(scale.Settle());
  }
  // One weight request, as the command server makes it.
  float Weigh() {
    EXPECT_TRUE(scale.Settle());
    weighing.Ask();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return weighing.Answered(); }, 5s));
    return m.weight;
  }
  void Calibrate() {
    zeroing.Ask();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return zeroing.Answered(); }, 5s));
  }

  CoreParams params;
  Measurement m;
  core::Handshake weighing{m.is_scaled};
  core::Handshake zeroing{m.is_scales_calibrated};
  SimulatedScale scale;
  std::thread loop;
  bool capturing = false;
  std::chrono::milliseconds silenceLimit = scalesmod::Scales2::kSilenceLimit;
  // Trade mode's rest.
  bool waitForRest = false;
  std::chrono::milliseconds restTimeout{3000};
};

struct Load {
  const char* name;
  std::vector<const char*> commands;
  float grams;
  bool empty;
};
void PrintTo(const Load& c, std::ostream* os) { *os << c.name; }

class Weighing : public ScalesLoop, public ::testing::WithParamInterface<Load> {};

TEST_P(Weighing, StoresGramsAndTheEmptyFlag) {
  StartZeroedEmpty();
  for (const char* command : GetParam().commands) scale.Do({command});
  EXPECT_FLOAT_EQ(Weigh(), GetParam().grams);
  EXPECT_EQ(m.MEASURE_ERROR_EMPTY_W, GetParam().empty);
  EXPECT_FALSE(m.SERVER_ERROR_NO_SCALES);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, Weighing,
    ::testing::Values(Load{"EmptyScale", {}, 0.0f, true},
                      Load{"OnePointTwoFiveKilograms", {"weight 1.25"}, 1250.0f, false},
                      Load{"HalfAGramIsEmpty", {"code 1", "weight 0.0005"}, 0.0f, true},
                      Load{"ExactlyOneGram", {"weight 0.001"}, 1.0f, false},
                      Load{"TenthOfGramSteps", {"code 1", "weight 0.0123"}, 12.3f, false},
                      Load{"TenGramSteps", {"code 4", "weight 12.34"}, 12340.0f, false},
                      Load{"NegativeIsEmpty", {"weight -0.2"}, 0.0f, true},
                      Load{"UnstableIsEmpty", {"weight 3", "unstable"}, 0.0f, true},
                      Load{"SilentReadsEmpty", {"silent", "weight 3"}, 0.0f, true}),
    [](const ::testing::TestParamInfo<Load>& i) { return i.param.name; });

TEST_F(ScalesLoop, AnswersBothHandshakesRightAfterStart) {
  scale.Do({"weight 0.5"});
  Start();
  EXPECT_TRUE(
      testsupport::WaitUntil([&] { return weighing.Answered() && zeroing.Answered(); }, 5s));
  // The load present at start-up becomes the zero.
  EXPECT_FLOAT_EQ(Weigh(), 0.0f);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_W);
}

TEST_F(ScalesLoop, CalibrateReZeroes) {
  StartZeroedEmpty();
  scale.Do({"weight 1.25"});
  EXPECT_FLOAT_EQ(Weigh(), 1250.0f);
  Calibrate();
  ASSERT_TRUE(scale.Settle());
  EXPECT_FLOAT_EQ(Weigh(), 0.0f);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_W);
  scale.Do({"weight 2"});
  EXPECT_FLOAT_EQ(Weigh(), 750.0f);
  EXPECT_FALSE(m.MEASURE_ERROR_EMPTY_W);
}

// The answer does not wait for the zeroing: that happens at the next stable frame.
TEST_F(ScalesLoop, CalibrateAnsweredAtOnceWhileUnstable) {
  StartZeroedEmpty();
  scale.Do({"weight 1", "unstable"});
  ASSERT_TRUE(scale.Settle());
  Calibrate();
  EXPECT_FLOAT_EQ(Weigh(), 0.0f);
  scale.Do({"stable"});
  ASSERT_TRUE(scale.Settle());
  ASSERT_TRUE(scale.Settle());
  EXPECT_FLOAT_EQ(Weigh(), 0.0f) << "zeroed on the first stable frame";
  scale.Do({"weight 1.5"});
  EXPECT_FLOAT_EQ(Weigh(), 500.0f);
}

TEST_F(ScalesLoop, ConsoleLinesOfAWeighing) {
  StartZeroedEmpty();
  scale.Do({"weight 1.25"});
  ASSERT_TRUE(scale.Settle());
  Console();
  Weigh();
  EXPECT_EQ(Console(),
            "Scales real weight: 1.25 with calibration: 0\n"
            "SCALES2: RealWeight = Scales real weight: 1.25 with calibration: 0\n"
            "1.25\n");
  scale.Do({"unstable"});
  Weigh();
  EXPECT_EQ(Console(), "SCALES2: RealWeight = 0\n");
}

// The silence tests shorten the limit to half a second, so that they need not wait long.
constexpr std::chrono::milliseconds kShortSilence{500};
// The console lines of the silence and of the return.
const char kSilentLine[] =
    "SCALES2: The scale is silent: no valid frame for 0.5 s, the weight is unknown.\n";
const char kAnswersLine[] = "SCALES2: The scale answers again.\n";

size_t Count(const std::string& text, const std::string& needle) {
  return testsupport::CountOccurrences(text, needle);
}

struct Silencing {
  const char* name;
  const char* command;  // what makes the scale stop giving whole frames
};
void PrintTo(const Silencing& c, std::ostream* os) { *os << c.name; }

class FallingSilent : public ScalesLoop, public ::testing::WithParamInterface<Silencing> {};

// Once no whole frame has come for the limit, the weight is unknown: every weighing answers 0 with
// the empty flag (never the last weight), and the console says so once. The scale's return is said
// once too, and the weight it gives then is served.
TEST_P(FallingSilent, WeightIsUnknownUntilTheScaleAnswersAgain) {
  silenceLimit = kShortSilence;
  StartZeroedEmpty();
  scale.Do({"weight 1.25"});
  ASSERT_FLOAT_EQ(Weigh(), 1250.0f);
  Console();
  scale.Do({GetParam().command, "weight 2"});
  EXPECT_TRUE(
      testsupport::WaitUntil([&] { return Weigh() == 0.0f && m.MEASURE_ERROR_EMPTY_W; }, 10s))
      << "still " << m.weight << " g";
  // Every weighing while silent: the line is not repeated.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(Weigh(), 0.0f);
    EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_W);
  }
  scale.Do({"normal"});
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Weigh() == 2000.0f; }, 10s))
      << "still " << m.weight << " g";
  EXPECT_FALSE(m.MEASURE_ERROR_EMPTY_W);
  const std::string out = Console();
  EXPECT_EQ(Count(out, kSilentLine), 1u) << out;
  EXPECT_EQ(Count(out, kAnswersLine), 1u) << out;
  const size_t silent = out.find(kSilentLine);
  const size_t answers = out.find(kAnswersLine);
  EXPECT_LT(silent, answers) << out;
  // While silent a weighing shows 0 and no reading of the scale.
  const std::string between = out.substr(silent, answers - silent);
  EXPECT_EQ(between.find("Scales real weight"), std::string::npos) << out;
  EXPECT_NE(between.find("SCALES2: RealWeight = 0\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Ways, FallingSilent,
                         ::testing::Values(Silencing{"NoAnswer", "silent"},
                                           Silencing{"OnlyFourBytes", "short 4"},
                                           Silencing{"OnlyThreeBytes", "short 3"}),
                         [](const ::testing::TestParamInfo<Silencing>& i) { return i.param.name; });

// A scale that never answers is silent from the start: said once, weighed as unknown.
TEST_F(ScalesLoop, ScaleThatNeverAnswersIsSilentFromTheStart) {
  scale.Do({"weight 1", "silent"});
  silenceLimit = kShortSilence;
  Start();
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return weighing.Answered() && zeroing.Answered(); }, 5s));
  // Each poll takes at least 100 ms: this many requests are well past the limit.
  ASSERT_TRUE(scale.WaitForRequests(8, 10s));
  EXPECT_FLOAT_EQ(Weigh(), 0.0f);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_W);
  const std::string out = Console();
  EXPECT_EQ(Count(out, kSilentLine), 1u) << out;
  EXPECT_EQ(Count(out, kAnswersLine), 0u) << out;
}

TEST_F(ScalesLoop, StopFlagEndsTheLoopAndFreesThePort) {
  StartZeroedEmpty();
  params.APPLICATION_STOP_REQUEST = true;
  loop.join();
  EXPECT_TRUE(scale.StaysQuiet(300ms)) << "the worker is gone";
}

TEST_F(ScalesLoop, PortThatCannotBeOpenedOnlyDisablesWeighing) {
  testsupport::TempDir dir;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  scalesmod::Scales2(params, m, {silenceLimit, dir.file("no-such-tty")}).Run(false);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Can not open comport\n"
            "SCALES2: Unable to open com port. Scales module can't work. Please restart core.\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "unable to open comport : No such file or directory\n");
  EXPECT_TRUE(m.SERVER_ERROR_NO_SCALES);
  EXPECT_FALSE(params.APPLICATION_STOP_REQUEST);
  EXPECT_FALSE(weighing.Answered());
  EXPECT_FALSE(zeroing.Answered());
}

// A console that fails on the first "RealWeight" line it is given: fail() throws what the case
// asks for. Everything else written to it is kept.
class FailingConsole : public std::streambuf {
 public:
  explicit FailingConsole(std::function<void()> fail) : fail_(std::move(fail)) {}
  std::string Written() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::string text(s, static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed_ && text.find("RealWeight") != std::string::npos) {
      failed_ = true;
      fail_();
    }
    written_ += text;
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> lock(mutex_);
    written_ += traits_type::to_char_type(c);
    return c;
  }

 private:
  std::function<void()> fail_;
  std::mutex mutex_;
  std::string written_;
  bool failed_ = false;
};

// std::cout writes into console and throws what fails it, for as long as this lives.
class ConsoleSwap {
 public:
  explicit ConsoleSwap(std::streambuf* console)
      : saved_(std::cout.rdbuf(console)), savedExceptions_(std::cout.exceptions()) {
    std::cout.exceptions(std::ios::badbit);
  }
  ~ConsoleSwap() {
    std::cout.exceptions(std::ios::goodbit);
    std::cout.clear();
    std::cout.rdbuf(saved_);
    std::cout.exceptions(savedExceptions_);
  }
  ConsoleSwap(const ConsoleSwap&) = delete;
  ConsoleSwap& operator=(const ConsoleSwap&) = delete;

 private:
  std::streambuf* saved_;
  std::ios::iostate savedExceptions_;
};

struct Failure {
  const char* name;
  std::function<void()> fail;
  const char* line;  // the console line that says why
};
void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }

class FailingCycle : public ::testing::TestWithParam<Failure> {};

// A failure in a cycle stops the whole station, and the console says why first, even when the
// console itself was what failed.
TEST_P(FailingCycle, SaysWhyAndStopsTheStation) {
  SimulatedScale scale;
  ASSERT_TRUE(scale.opened());
  // A silent scale: the worker never zeroes, so only the loop writes to the console.
  scale.Do({"silent"});
  CoreParams params;
  Measurement m;
  FailingConsole console(GetParam().fail);
  {
    ConsoleSwap swap(&console);
    std::thread loop([&] {
      scalesmod::Scales2(params, m, {scalesmod::Scales2::kSilenceLimit, scale.path()}).Run(false);
    });
    const bool stopped =
        testsupport::WaitUntil([&] { return params.APPLICATION_STOP_REQUEST.load(); }, 5s);
    params.APPLICATION_STOP_REQUEST = true;
    loop.join();
    EXPECT_TRUE(stopped) << console.Written();
  }
  const std::string out = console.Written();
  EXPECT_NE(out.find(GetParam().line), std::string::npos) << out;
  EXPECT_TRUE(m.SERVER_ERROR_NO_SCALES);
  EXPECT_TRUE(scale.StaysQuiet(300ms)) << "the worker is gone";
}

INSTANTIATE_TEST_SUITE_P(
    Throws, FailingCycle,
    ::testing::Values(
        Failure{"StandardException", [] { throw std::runtime_error("console gone"); },
                "SCALES2: Unexpected failure, stopping the station: console gone\n"},
        Failure{"AnythingElse", [] { throw 42; },
                "SCALES2: Unexpected failure, stopping the station: unknown exception\n"}),
    [](const ::testing::TestParamInfo<Failure>& i) { return i.param.name; });

// The device comes from the options alone: the variable that names it is read by the station at
// start-up, never by the module.
TEST_F(ScalesLoop, DeviceComesFromTheOptionsNotTheEnvironment) {
  testsupport::TempDir dir;
  setenv("DIMCORE_SCALES_DEVICE", scale.path().c_str(), 1);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  scalesmod::Scales2(params, m, {silenceLimit, dir.file("no-such-tty")}).Run(false);
  unsetenv("DIMCORE_SCALES_DEVICE");
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("Can not open comport\n", 0), 0u) << out;
  EXPECT_TRUE(m.SERVER_ERROR_NO_SCALES);
  EXPECT_FALSE(scale.WaitForRequests(1, 300ms)) << "the scale named by the environment was used";
}

// Without a scale: the placeholder weight, zeroing requests left alone, no port opened.
TEST_F(ScalesLoop, DisabledAnswersThePlaceholder) {
  Start(true);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return weighing.Answered(); }, 5s));
  EXPECT_FLOAT_EQ(m.weight, 1234567.0f);
  EXPECT_FALSE(zeroing.Answered());
  EXPECT_FALSE(scale.WaitForRequests(1, 300ms));
}

}  // namespace

namespace {

// Trade mode: a weight only once the load has settled, and no weight when it does not within the
// bound.
TEST_F(ScalesLoop, TradeModeWaitsForTheLoadToSettle) {
  waitForRest = true;
  restTimeout = testsupport::Scaled(60s);
  StartZeroedEmpty();
  scale.Do({"weight 2", "unstable"});
  ASSERT_TRUE(scale.Settle());
  weighing.Ask();
  // Several frames of an unsettled load: no answer.
  ASSERT_TRUE(scale.WaitForRequests(scale.sim().Requests() + 6));
  EXPECT_FALSE(weighing.Answered());
  scale.Do({"stable"});
  ASSERT_TRUE(testsupport::WaitUntil([&] { return weighing.Answered(); }, 5s));
  EXPECT_FLOAT_EQ(m.weight, 2000.0f);
  EXPECT_FALSE(m.MEASURE_ERROR_EMPTY_W);
  EXPECT_EQ(Console().find("did not settle"), std::string::npos);
}

TEST_F(ScalesLoop, TradeModeGivesNoWeightWhenTheLoadDoesNotSettleInTime) {
  waitForRest = true;
  restTimeout = 300ms;
  StartZeroedEmpty();
  scale.Do({"weight 2", "unstable"});
  ASSERT_TRUE(scale.Settle());
  Console();
  weighing.Ask();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return weighing.Answered(); }, 5s));
  EXPECT_EQ(m.weight, 0.0f);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_W);
  EXPECT_FALSE(m.SERVER_ERROR_NO_SCALES);
  EXPECT_NE(Console().find("SCALES2: Nothing weighed: the load on the scale did not settle within "
                           "0.3 s.\nSCALES2: RealWeight = 0\n"),
            std::string::npos);
}

}  // namespace
