// The command line: every word echoed with its index, the three mode words taken.
#include <gtest/gtest.h>

#include <sstream>

#include "core/CommandLine.h"
#include "core/CoreParams.h"

namespace {

// The expected text shows each word echoed with its index and then a mode line. That line reads
// default only right after disable_automeasure, yet Automeasure is false at the end.
// "Disable_Lidar" shows that words are matched by case, and the repeated disable_lidar is reported
// a second time.
TEST(CommandLine, EchoesEveryWordAndInterpretsModes) {
  CoreParams params;
  CoreParams* p = &params;
  p->Automeasure = true;
  const char* argv[] = {"./dimcore",     "disable_automeasure", "Disable_Lidar",
                        "disable_lidar", "disable_scales",      "disable_lidar"};
  std::ostringstream out;
  const core::CommandLine words = core::ParseCommandLine(6, argv, p, out);
  EXPECT_EQ(out.str(),
            "0 ./dimcore\nCORE: Mode is automeasure\n"
            "1 disable_automeasure\nCORE: Mode is default\n"
            "2 Disable_Lidar\nCORE: Mode is automeasure\n"
            "3 disable_lidar\nCORE: Disabling lidar\nCORE: Mode is automeasure\n"
            "4 disable_scales\nCORE: Disabling scales\nCORE: Mode is automeasure\n"
            "5 disable_lidar\nCORE: Disabling lidar\nCORE: Mode is automeasure\n");
  EXPECT_TRUE(words.disable_lidar);
  EXPECT_TRUE(words.disable_scales);
  EXPECT_FALSE(p->Automeasure);
  // Puts Automeasure back to the value the test started with.
  p->Automeasure = true;
}

// With argv holding only the program path, word 0 is still echoed, both disable flags stay false
// and Automeasure keeps its value.
TEST(CommandLine, ProgramPathAloneKeepsEverythingOn) {
  CoreParams params;
  CoreParams* p = &params;
  p->Automeasure = true;
  const char* argv[] = {"dimcore"};
  std::ostringstream out;
  const core::CommandLine words = core::ParseCommandLine(1, argv, p, out);
  EXPECT_EQ(out.str(), "0 dimcore\nCORE: Mode is automeasure\n");
  EXPECT_FALSE(words.disable_lidar);
  EXPECT_FALSE(words.disable_scales);
  EXPECT_TRUE(p->Automeasure);
}

}  // namespace
