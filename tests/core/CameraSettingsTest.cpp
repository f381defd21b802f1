// The table "camera": the depth stream's mode, read from the configuration text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/CameraSettings.h"

namespace {

// One row of the table: the camera text to read, whether ReadCameraSettingsText returns true, the
// depthGiven flag and the depth mode expected afterwards, and the exact text written to the
// stream.
struct ModeCase {
  const char* name;
  std::string table;  // appended to the file; "" for none
  bool accepted;
  bool given;
  core::StreamMode mode;
  std::string line;  // what is printed
};
// Lets gtest name a failing case by its name field instead of dumping the whole struct.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class CameraTable : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CameraTable, ReadsTheDepthMode) {
  const ModeCase& c = GetParam();
  core::CameraSettings settings;
  // Starting from the opposite of the expected flag means a case passes only if the reader writes
  // depthGiven itself, rejections included.
  settings.depthGiven = !c.given;  // overwritten either way
  std::ostringstream out;
  // A jsonfiler table always follows the camera text, so every case reads a file that also holds a
  // table other than camera.
  const std::string text = c.table + "\n[jsonfiler]\nRequestJsonFilePath = \"x\"\n";
  EXPECT_EQ(core::ReadCameraSettingsText(text, &settings, out), c.accepted);
  EXPECT_EQ(out.str(), c.line);
  EXPECT_EQ(settings.depthGiven, c.given);
  // Whenever no depth value is accepted, the mode stays 1280x720 at 6 fps, the same mode seen when
  // no table is given, so a rejected value changes none of width, height or fps.
  EXPECT_EQ(settings.depth.width, c.mode.width);
  EXPECT_EQ(settings.depth.height, c.mode.height);
  EXPECT_EQ(settings.depth.fps, c.mode.fps);
}

// One message covers every malformed value: a missing rate, a zero width, a number too large, a
// trailing space, or a number instead of a string.
const char kNotAMode[] =
    "CORE: camera.depth is not a mode WIDTHxHEIGHT@FPS (for example \"848x480@30\")\n";

// Only exact strings of the form WIDTHxHEIGHT@FPS are taken. A misspelled key and a camera key
// that is not a table each get their own message. The unterminated header in NotToml is accepted
// silently and leaves the default mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraTable,
    ::testing::Values(
        ModeCase{"NoTable", "", true, false, {1280, 720, 6}, ""},
        ModeCase{"EmptyTable", "[camera]\n", true, false, {1280, 720, 6}, ""},
        ModeCase{"Mode848",
                 "[camera]\ndepth = \"848x480@30\"\n",
                 true,
                 true,
                 {848, 480, 30},
                 "CORE: Camera depth mode 848x480@30\n"},
        ModeCase{"Mode640",
                 "[camera]\ndepth = \"640x480@15\"\n",
                 true,
                 true,
                 {640, 480, 15},
                 "CORE: Camera depth mode 640x480@15\n"},
        ModeCase{
            "NoRate", "[camera]\ndepth = \"848x480\"\n", false, false, {1280, 720, 6}, kNotAMode},
        ModeCase{"ZeroWidth",
                 "[camera]\ndepth = \"0x480@30\"\n",
                 false,
                 false,
                 {1280, 720, 6},
                 kNotAMode},
        ModeCase{"Huge",
                 "[camera]\ndepth = \"99999999999x480@30\"\n",
                 false,
                 false,
                 {1280, 720, 6},
                 kNotAMode},
        ModeCase{"Trailing",
                 "[camera]\ndepth = \"848x480@30 \"\n",
                 false,
                 false,
                 {1280, 720, 6},
                 kNotAMode},
        ModeCase{"NotAString", "[camera]\ndepth = 848\n", false, false, {1280, 720, 6}, kNotAMode},
        ModeCase{"UnknownKey",
                 "[camera]\ndepht = \"848x480@30\"\n",
                 false,
                 false,
                 {1280, 720, 6},
                 "CORE: camera.depht is not a key of the table (a typo?)\n"},
        ModeCase{"NotATable",
                 "camera = 3\n",
                 false,
                 false,
                 {1280, 720, 6},
                 "CORE: \"camera\" is not a table\n"},
        ModeCase{"NotToml", "[camera\n", true, false, {1280, 720, 6}, ""}),
    [](const ::testing::TestParamInfo<ModeCase>& i) { return i.param.name; });

}  // namespace
