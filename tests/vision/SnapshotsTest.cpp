/*
 * Checks that SnapshotDir turns each configured folder into one ending in exactly one slash, with
 * an empty folder meaning /tmp/. One parameterised test runs over six named cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "vision/Snapshots.h"

namespace {

struct FolderCase {
  const char* name;
  std::string folder;
  std::string dir;
};
// Lets gtest show a failing case by its name.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class SnapshotFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SnapshotFolder, EndsInASlash) {
  EXPECT_EQ(visionmod::SnapshotDir(GetParam().folder), GetParam().dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotFolder,
    ::testing::Values(FolderCase{"Default", "/tmp/", "/tmp/"},
                      FolderCase{"EmptyMeansTmp", "", "/tmp/"},
                      FolderCase{"SlashAdded", "/run/dimcore", "/run/dimcore/"},
                      FolderCase{"SlashKept", "/run/dimcore/", "/run/dimcore/"},
                      FolderCase{"Root", "/", "/"}, FolderCase{"Relative", "shots", "shots/"}),
    [](const ::testing::TestParamInfo<FolderCase>& i) { return i.param.name; });

}  // namespace
