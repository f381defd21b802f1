/*
 * Starts the station as a child process in a fresh run folder and checks its start-up: which
 * configuration faults end it with one line and status 0, how offset lines in the configuration
 * are echoed before the argument list, how each command-line word is printed with its index and
 * the mode it leaves, how SIGTERM and SIGINT end it without a power-off, and how a blank power-off
 * command stops it before it starts. Each case builds its own RunFolder and StationProcess, so no
 * state carries between cases.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/StationProcess.h"

namespace {

using testsupport::RunFolder;
using testsupport::StationProcess;
using namespace std::chrono_literals;

// Disables both devices so these tests need no hardware.
const std::vector<std::string> kNoDevices = {"disable_lidar", "disable_scales"};

struct BadConfig {
  const char* name;
  // Builds the configuration text from the run folder; the sentinel "<absent>" means the file is
  // deleted instead of written.
  std::string (*text)(const RunFolder&);
};
// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const BadConfig& c, std::ostream* os) { *os << c.name; }

class UnusableConfiguration : public ::testing::TestWithParam<BadConfig> {};

// Whatever is wrong with the file, the process prints one line, starts nothing and exits 0.
TEST_P(UnusableConfiguration, EndsAtOnceWithOneLine) {
  RunFolder run;
  const std::string text = GetParam().text(run);
  if (text == "<absent>") {
    std::remove(run.file("configs/appconfig.toml").c_str());
  } else {
    run.WriteConfig(text);
  }
  // The trailing "extra" word shows that arguments do not change how a bad configuration is
  // handled.
  StationProcess station(run.path(), {"disable_lidar", "disable_scales", "extra"});
  ASSERT_TRUE(station.WaitForExit(10s));
  EXPECT_EQ(station.ExitStatus(), 0);
  EXPECT_EQ(station.Stdout(), "CORE: Failed to parse toml file!\n");
  EXPECT_EQ(station.Stderr(), "");
  // The photo file is only written by the vision loop, so its absence shows nothing was started.
  EXPECT_FALSE(testsupport::FileExists(run.photo())) << "the vision loop must not have run";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableConfiguration,
    ::testing::Values(BadConfig{"Absent", [](const RunFolder&) { return std::string("<absent>"); }},
                      BadConfig{"NotToml",
                                [](const RunFolder&) { return std::string("[jsonfiler\nx = "); }},
                      BadConfig{"TableMissing",
                                [](const RunFolder& r) {
                                  std::string t = r.ConfigText();
                                  // Overwrites the first 11 characters of the default text with
                                  // another table header, so the keys stay but their table is
                                  // renamed.
                                  return t.replace(0, 11, "[elsewhere]");
                                }},
                      BadConfig{"KeyMissing",
                                [](const RunFolder& r) {
                                  std::string t = r.ConfigText();
                                  const size_t at = t.find("PhotoPath");
                                  // Cuts the text just before PhotoPath, dropping that key and
                                  // every line after it.
                                  return t.substr(0, at);
                                }},
                      BadConfig{"KeyNotString",
                                [](const RunFolder& r) {
                                  std::string t = r.ConfigText();
                                  const size_t at = t.find("PhotoPath");
                                  // Keeps everything before PhotoPath and puts the key back with
                                  // an integer value.
                                  return t.substr(0, at) + "PhotoPath = 3\n";
                                }}),
    [](const ::testing::TestParamInfo<BadConfig>& i) { return i.param.name; });

struct OffsetCase {
  const char* name;
  std::string lines;
  std::string expected;
};
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class OffsetLines : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetLines, PrintedBeforeTheWords) {
  RunFolder run;
  // Passes the case's offset lines into the default configuration text.
  run.WriteConfig(run.ConfigText(GetParam().lines));
  StationProcess station(run.path(), kNoDevices);
  ASSERT_TRUE(station.WaitForStdout("Start Mock Lidar")) << station.Stdout();
  // rfind at position 0 only succeeds on a prefix match: for TrailingText the output must begin
  // with "CORE: 22Region Offset found X=15 Y=1000\n0 ".
  EXPECT_EQ(station.Stdout().rfind(GetParam().expected + "0 ", 0), 0u) << station.Stdout();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OffsetLines,
    ::testing::Values(OffsetCase{"TrailingText",
                                 "RegionOffsetX = \"15px\"\nRegionOffsetY = \"1e3\"\n",
                                 "CORE: 22Region Offset found X=15 Y=1000\n"},
                      OffsetCase{"IntegerInsteadOfString",
                                 "RegionOffsetX = 12\nRegionOffsetY = \"3\"\n",
                                 "CORE: Region Offset not found in toml file, use default!\n"},
                      OffsetCase{"OutOfRange", "RegionOffsetX = \"20000\"\nRegionOffsetY = \"0\"\n",
                                 "CORE: 22Region Offset found X=20000 Y=0\n"},
                      OffsetCase{"NotFinite", "RegionOffsetX = \"nan\"\nRegionOffsetY = \"-inf\"\n",
                                 "CORE: 22Region Offset found X=nan Y=-inf\n"}),
    [](const ::testing::TestParamInfo<OffsetCase>& i) { return i.param.name; });

// Each word is echoed as its index and text, followed by what it switched and the mode afterwards;
// index 0 is the binary path.
TEST(Startup, EchoesWordsInOrder) {
  RunFolder run;
  StationProcess station(run.path(),
                         {"disable_automeasure", "disable_lidar", "whatever", "disable_scales"});
  ASSERT_TRUE(station.WaitForStdout("Start Mock Lidar"));
  const std::string expected =
      std::string("CORE: Region Offset not found in toml file, use default!\n") + "0 " +
      DIMCORE_BINARY + "\nCORE: Mode is automeasure\n" +
      "1 disable_automeasure\nCORE: Mode is default\n" +
      "2 disable_lidar\nCORE: Disabling lidar\nCORE: Mode is automeasure\n" +
      "3 whatever\nCORE: Mode is automeasure\n" +
      "4 disable_scales\nCORE: Disabling scales\nCORE: Mode is automeasure\n";
  // Only a prefix is compared because the station keeps printing after the mock lidar starts.
  EXPECT_EQ(station.Stdout().substr(0, expected.size()), expected);
}

// A service manager's stop: threads joined, banner printed, no power-off.
TEST(Startup, StopSignalEndsWithBannerAndNoPowerOff) {
  // Each signal gets its own run folder and process, so a power-off log from one round cannot
  // affect the other.
  for (int signo : {SIGTERM, SIGINT}) {
    RunFolder run;
    StationProcess station(run.path(), kNoDevices);
    ASSERT_TRUE(station.WaitForStdout("Start Mock Lidar"));
    station.Signal(signo);
    ASSERT_TRUE(station.WaitForExit(10s));
    EXPECT_EQ(station.ExitStatus(), 0);
    const std::string out = station.Stdout();
    const std::string tail =
        "\n\n\nCORE: ---------------------------SHUTDOWN DEVICE---------------------------\n\n\n";
    // Guards the substr below, which would throw if the output were shorter than the tail.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // The command server may still finish its cycle (and print) between this line and its join.
    EXPECT_NE(out.find("CORE: APPLICATION EXITING\n"), std::string::npos);
    // The power-off log only exists if the power-off command ran.
    EXPECT_FALSE(testsupport::FileExists(run.poweroffLog()));
  }
}

// A blank power-off command would make APPLICATION_STOP do nothing without a word: the station
// refuses to start with it (status 1, one line), for an empty value and for blanks alike.
TEST(Startup, BlankPowerOffCommandIsRefused) {
  // Both an empty value and one made only of spaces must be refused.
  for (const char* blank : {"", "  "}) {
    RunFolder run;
    StationProcess station(run.path(), kNoDevices, {{"DIMCORE_POWEROFF_COMMAND", blank}});
    ASSERT_TRUE(station.WaitForExit(10s)) << "started with a blank power-off command";
    EXPECT_EQ(station.ExitStatus(), 1);
    EXPECT_EQ(station.Stderr(),
              "CORE: DIMCORE_POWEROFF_COMMAND is set but empty: unset it to power off with "
              "\"shutdown -P now\", or set it to a command (\"true\" keeps the device on). Not "
              "started.\n");
    // The refusal goes to standard error alone; nothing reaches standard output.
    EXPECT_EQ(station.Stdout(), "");
  }
}

}  // namespace
