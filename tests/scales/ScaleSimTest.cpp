/*
 * Tests the scale simulator. The frames it encodes are checked against the station's
 * WeightningData decoder, and its text commands are checked for their replies and state changes.
 * Other tests check how it answers request bytes through its pseudo-terminal in each answer mode,
 * and how it runs as a separate program with a device link and a control FIFO.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <sstream>
#include <string>

#include "scales/WeightningData.h"
#include "tests/scales/SimulatedScale.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TempDir.h"
#include "tools/scale-sim/ScaleSim.h"

namespace {

using namespace std::chrono_literals;
using scaletest::SimulatedScale;

// One weight to encode. code picks the step size: code 0 gives 1000 steps per kilogram, so 1.25 kg
// is 1250 steps.
struct Encoding {
  const char* name;
  double kilograms;
  int code;
  bool stable;
  const char* frame;
  double decoded;  // kilograms read back from the frame
};
void PrintTo(const Encoding& c, std::ostream* os) { *os << c.name; }

class Frames : public ::testing::TestWithParam<Encoding> {};

// The frame the simulator sends, and that the station's decoder reads it back as the same weight.
TEST_P(Frames, EncodedAndDecodedBack) {
  const Encoding& c = GetParam();
  // The hex text of the frame is compared first; the decoder then parses the same bytes, and its
  // console text goes to the ignored stream.
  const scalesim::Frame frame = scalesim::EncodeFrame(c.kilograms, c.code, c.stable);
  EXPECT_EQ(scalesim::Hex(frame.data(), frame.size()), c.frame);
  WeightningData data;
  data.parse(frame.data());
  std::ostringstream ignored;
  // The tolerance grows with the weight: for -100 kg it is 1e-6 × 101, about 0.0001 kg.
  EXPECT_NEAR(data.getRealWeight(ignored), c.decoded, 1e-6 * (1 + std::fabs(c.decoded)));
}

// An unstable frame decodes as 0. With code 4 the step is 10 g, so 1.2344 kg is rounded to 1.23,
// and 9000 kg is clamped to the same frame as the largest weight, 8388.607 kg.
INSTANTIATE_TEST_SUITE_P(
    Weights, Frames,
    ::testing::Values(Encoding{"Empty", 0, 0, true, "c0 00 00 00 00", 0},
                      Encoding{"OnePointTwoFiveKg", 1.25, 0, true, "a0 00 e2 04 00", 1.25},
                      Encoding{"Unstable", 1.25, 0, false, "20 00 e2 04 00", 0},
                      Encoding{"NegativeTensOfGrams", -100, 4, true, "a0 04 10 27 80", -100},
                      Encoding{"TenthsOfGrams", 0.0005, 1, true, "a0 01 05 00 00", 0.0005},
                      Encoding{"NoDivisor", 5, 2, true, "a0 02 05 00 00", 5},
                      Encoding{"RoundedToTheStep", 1.2344, 4, true, "a0 04 7b 00 00", 1.23},
                      Encoding{"Largest", 8388.607, 0, true, "a0 00 ff ff 7f", 8388.607},
                      Encoding{"ClampedWhenTooHeavy", 9000, 0, true, "a0 00 ff ff 7f", 8388.607}),
    [](const ::testing::TestParamInfo<Encoding>& i) { return i.param.name; });

// Each malformed or out-of-range command must return a reply starting with "error: " and leave the
// default state untouched: weight 0 and whole answers.
TEST(Commands, RefusedWithAReason) {
  scalesim::ScaleSimulator sim;
  for (const char* line : {"weight", "weight abc", "weight nan", "weight 9000", "code 256",
                           "code -1", "short 0", "short 6", "split 0", "raw zz", "raw 100",
                           "stable now", "garbage 0", "garbage 65", "garbage x", "dance"}) {
    // rfind with position 0 matches only at the start, so this checks the prefix.
    EXPECT_EQ(sim.Execute(line).rfind("error: ", 0), 0u) << line;
  }
  EXPECT_EQ(sim.State().weightKg, 0);
  EXPECT_EQ(sim.State().mode, scalesim::AnswerMode::kWhole);
}

// Without an argument, garbage answers with 1 to 8 random bytes; an argument sets the largest
// count, where 12 is accepted and 65 is refused above.
TEST(Commands, GarbageOfAGivenLength) {
  scalesim::ScaleSimulator sim;
  EXPECT_EQ(sim.Execute("garbage"),
            "ok: weight 0 kg (0 steps), code 0 (1000 steps per kg), stable, answering garbage (1 "
            "to 8 random bytes); frame c0 00 00 00 00");
  EXPECT_EQ(sim.Execute("garbage 12").rfind("ok: ", 0), 0u);
  EXPECT_EQ(sim.State().mode, scalesim::AnswerMode::kGarbage);
  EXPECT_EQ(sim.State().garbageMax, 12);
}

TEST(Commands, ChangeTheState) {
  scalesim::ScaleSimulator sim;
  EXPECT_EQ(sim.Execute("weight 1.25"),
            "ok: weight 1.25 kg (1250 steps), code 0 (1000 steps per kg), stable, answering; "
            "frame a0 00 e2 04 00");
  // Command words are matched without regard to case.
  sim.Execute("CODE 4");
  sim.Execute("unstable");
  sim.Execute("short 3");
  const scalesim::ScaleState state = sim.State();
  EXPECT_EQ(state.code, 4);
  EXPECT_FALSE(state.stable);
  EXPECT_EQ(state.mode, scalesim::AnswerMode::kShort);
  EXPECT_EQ(state.shortLength, 3);
  bool quit = false;
  // quit sets the flag passed in and replies "bye"; a blank line gets an empty reply.
  EXPECT_EQ(sim.Execute("quit", &quit), "bye");
  EXPECT_TRUE(quit);
  EXPECT_EQ(sim.Execute("   "), "");
  EXPECT_NE(sim.Execute("help").find("weight KG"), std::string::npos);
}

// A client on the device side, as the station is.
class DeviceSide : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scale.opened());
    // Non-blocking, so a read with nothing waiting returns at once and the wait loop in Ask keeps
    // polling.
    fd = open(scale.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
  }
  // Sends one request and collects what arrives until the answer is complete.
  std::string Ask(size_t expected) {
    // Counting requests before the write and waiting for one more ensures the bytes read belong to
    // this request.
    const uint64_t before = scale.sim().Requests();
    EXPECT_EQ(write(fd, "J", 1), 1);
    EXPECT_TRUE(scale.WaitForRequests(before + 1));
    std::string bytes;
    testsupport::WaitUntil(
        [&] {
          unsigned char buffer[64];
          const ssize_t n = read(fd, buffer, sizeof buffer);
          if (n > 0) bytes += scalesim::Hex(buffer, static_cast<size_t>(n)) + " ";
          // Each byte adds two hex digits and a space, so five bytes are complete at 15
          // characters. With nothing sent, the wait runs its full two seconds and Ask returns "".
          return bytes.size() >= expected * 3;
        },
        2s, 2ms);
    if (!bytes.empty()) bytes.pop_back();
    return bytes;
  }
  SimulatedScale scale;
  int fd = -1;
};

TEST_F(DeviceSide, AnswersEachRequestByteOnly) {
  scale.Do({"weight 1.25"});
  // These bytes draw no answer and are not counted, so the 'J' sent by Ask is the only request.
  EXPECT_EQ(write(fd, "xyz", 3), 3);  // not requests
  EXPECT_EQ(Ask(5), "a0 00 e2 04 00");
  EXPECT_EQ(scale.sim().Requests(), 1u);
}

TEST_F(DeviceSide, AnswerModes) {
  scale.Do({"weight 1.25", "short 3"});
  EXPECT_EQ(Ask(3), "a0 00 e2");
  scale.Do({"split 20"});
  EXPECT_EQ(Ask(5), "a0 00 e2 04 00");
  // The raw bytes still answer the next request although "normal" was given right after them, and
  // the request after that gets the whole frame again.
  scale.Do({"raw 01 02", "normal"});
  EXPECT_EQ(Ask(2), "01 02");
  EXPECT_EQ(Ask(5), "a0 00 e2 04 00");
  scale.Do({"silent"});
  EXPECT_EQ(Ask(1), "");
}

// The simulator as a program: the device path first, a link to it, commands through a FIFO.
TEST(Program, DevicePathLinkAndControlFifo) {
  testsupport::TempDir dir;
  const std::string link = dir.file("ttySCALES0");
  const std::string control = dir.file("scale.cmd");
  // The simulator runs as its own process, with --link naming the symlink it creates to its device
  // and --control naming the FIFO it reads commands from.
  testsupport::StationProcess sim(dir.path(), {"--link", link, "--control", control}, {},
                                  DIMCORE_SCALE_SIM);
  ASSERT_TRUE(sim.WaitForStdout("\n", 5s));
  const std::string device = sim.Stdout().substr(0, sim.Stdout().find('\n'));
  EXPECT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  char target[256] = {};
  // readlink does not add a terminating zero, so the buffer starts zeroed and one byte is kept
  // free.
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(device, target);

  testsupport::WriteFile(control, "weight 2.5\n");
  EXPECT_TRUE(sim.WaitForStdout("ok: weight 2.5 kg (2500 steps)", 5s)) << sim.Stdout();
  testsupport::WriteFile(control, "quit\n");
  ASSERT_TRUE(sim.WaitForExit(5s));
  EXPECT_EQ(sim.ExitStatus(), 0);
  struct stat info {};
  EXPECT_NE(lstat(link.c_str(), &info), 0) << "link removed";
  EXPECT_NE(lstat(control.c_str(), &info), 0) << "FIFO removed";
}

// A regular file already at the link path makes the program exit with status 1 and leave the
// file's contents as they were.
TEST(Program, RefusesToReplaceAFile) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.file("precious"), "keep me");
  testsupport::StationProcess sim(dir.path(), {"--link", dir.file("precious")}, {},
                                  DIMCORE_SCALE_SIM);
  ASSERT_TRUE(sim.WaitForExit(5s));
  EXPECT_EQ(sim.ExitStatus(), 1);
  EXPECT_EQ(testsupport::ReadFile(dir.file("precious")), "keep me");
}

}  // namespace
