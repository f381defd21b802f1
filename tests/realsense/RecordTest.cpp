// dimcore-record on the library's software device, and its recordings played back: the .bag
// through the library, the folder through our own reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "camera/Camera.h"
#include "camera/RealSense.h"
#include "camera/RealSenseContext.h"
#include "camera/recording/RecordingBackend.h"
#include "camera/recording/SessionFolder.h"
#include "core/Configuration.h"
#include "core/CoreParams.h"
#include "core/Measurement.h"
#include "tests/realsense/RealSenseBridge.h"
#include "tests/support/TempDir.h"
#include "tools/record/Record.h"
#include "vision/Vision.h"

namespace {

// A 200 mm box under the camera, 1 m above the platform: its top is 800 mm from the camera.
constexpr const char* kScene =
    R"({"platform_distance_mm": 1000, "boxes": [{"size_mm": [400, 300, 200]}]})";

// Writes the scene into a temporary folder. Each Record call runs its own bridge only for the
// length of one recording.
class Recording : public ::testing::Test {
 protected:
  Recording() {
    testsupport::WriteFile(dir.file("scene.json"), kScene);
    options.scenePath = dir.file("scene.json");
  }
  // The bridge's thread is joined when Record returns, so later playback reads files that no
  // camera is still feeding.
  int Record(int count) {
    rsbridge::Bridge bridge(options);
    dimrecord::RecordOptions record;
    record.count = count;
    record.folder = dir.file("session");
    record.bag = dir.file("session.bag");
    return dimrecord::Record(record, bridge.Context(), out, err);
  }

  testsupport::TempDir dir;
  rsbridge::BridgeOptions options;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(Recording, HoldsWhatTheCameraStreamedInBothForms) {
  ASSERT_EQ(Record(4), 0) << err.str();
  EXPECT_NE(out.str().find("4 frame pairs recorded"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("distance at the centre of the last depth frame 0.800 m"),
            std::string::npos)
      << out.str();

  const dimcam::SessionFolder session = dimcam::SessionFolder::Open(dir.file("session"));
  EXPECT_EQ(session.size(), 4u);
  EXPECT_EQ(session.info().device.serial, "BRIDGE-0001");
  EXPECT_EQ(session.info().device.productLine, "D400");
  EXPECT_FLOAT_EQ(session.info().depthUnits, 0.001f);
  // The bridge offers 30, 15 and 6 fps, and the recording is expected at 6.
  EXPECT_EQ(session.info().fps, 6);
  // Colour must equal depth, because the bridge builds both sensors' intrinsics from the same
  // PinholeIntrinsics for each size.
  const dimcam::Intrinsics expected = dimcam::PinholeIntrinsics(1280, 720, 65, 40);
  EXPECT_EQ(session.info().depth, expected);
  EXPECT_EQ(session.info().color, expected);
  // The bridge registered identity extrinsics between every depth and colour profile.
  EXPECT_TRUE(dimcam::IsIdentity(session.info().depthToColor));
  // The centre pixel of the last of four frames, at row 360 and column 640 of 1280: 800 in 1 mm
  // units is the box top at 0.8 m.
  EXPECT_EQ(session.ReadDepth(3)[360 * 1280 + 640], 800);

  // The .bag is checked here only for existing with content. Its frames are checked in playback.
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("session.bag").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
}

TEST_F(Recording, NothingToRecordFromSaysSo) {
  // A context with no device added, so no serial can match.
  rs2::context empty;
  dimrecord::RecordOptions record;
  record.count = 1;
  record.folder = dir.file("session");
  record.serial = "NO-SUCH-CAMERA";
  // Status 1 here, unlike the 2 that the argument parser gives on refusal.
  EXPECT_EQ(dimrecord::Record(record, empty, out, err), 1);
  EXPECT_EQ(err.str(),
            "dimcore-record: no camera with serial number NO-SUCH-CAMERA and with depth and colour "
            "is connected\n");
}

// Both forms played back through what the station asks of a camera.
TEST_F(Recording, PlaysBackAsTheStationsCamera) {
  ASSERT_EQ(Record(4), 0) << err.str();
  const std::string bag = dir.file("session.bag");
  const std::string folder = dir.file("session");
  // The bag plays through the library's recording backend, and the folder through the session
  // reader, looping at its end.
  const std::vector<std::pair<const char*, dimcam::BackendFactory>> forms = {
      {"bag", [bag] { return dimcam::MakeRealSenseRecordingBackend(bag, true); }},
      {"folder", [folder] { return dimcam::MakeRecordingBackend(folder, dimcam::AtEnd::Loop); }}};
  for (const auto& [name, factory] : forms) {
    // Fresh parameters for each form, so that one playback leaves nothing behind for the other.
    CoreParams params;
    Measurement measurement;
    Configuration configuration;
    visionmod::Options vo;
    vo.camera = factory;
    vo.snapshotDir = dir.path();
    visionmod::Vision vision(params, measurement, configuration, vo);
    ASSERT_TRUE(vision.Init()) << name;
    EXPECT_EQ(vision.serial(), "BRIDGE-0001") << name;
    for (int i = 0; i < 3; ++i) {
      const dimcam::FrameSet frames = vision.pipeline().wait_for_frames(15000);
      const dimcam::DepthFrame depth = frames.get_depth_frame();
      ASSERT_TRUE(depth) << name;
      EXPECT_FLOAT_EQ(depth.get_units(), 0.001f) << name;
      // The same 0.8 m box top the recording held at the centre pixel.
      EXPECT_NEAR(depth.get_distance(640, 360), 0.8, 1e-6) << name;
      ASSERT_TRUE(frames.get_color_frame()) << name;
      // RGB8 is expected, as the station asks for it.
      EXPECT_EQ(frames.get_color_frame().get_profile().format(), dimcam::Format::RGB8) << name;
    }
  }
}

}  // namespace

namespace {

// One command line and what should come of it. A null folder means no options are expected back.
struct ArgumentCase {
  const char* name;
  std::vector<const char*> words;
  int status;  // 0 with options, 0 without (help), 2 refused
  const char* folder;
  const char* bag;
};

class RecordArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(RecordArguments, AreReadOrRefused) {
  const ArgumentCase& c = GetParam();
  // argv[0] is the tool's own name, since ParseArguments takes a full argv.
  std::vector<char*> argv{const_cast<char*>("dimcore-record")};
  for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
  std::ostringstream out, err;
  // Starts at -1, so a parse that never sets the status fails the check.
  int status = -1;
  const auto options =
      dimrecord::ParseArguments(static_cast<int>(argv.size()), argv.data(), out, err, &status);
  EXPECT_EQ(status, c.status) << err.str();
  if (c.folder == nullptr) {
    EXPECT_FALSE(options);
    // Help prints the usage to out with status 0, while a refusal prints it to err with status 2.
    EXPECT_NE((c.status == 0 ? out : err).str().find("usage: dimcore-record"), std::string::npos);
    return;
  }
  ASSERT_TRUE(options) << err.str();
  EXPECT_EQ(options->folder, c.folder);
  EXPECT_EQ(options->bag, c.bag);
}

// --out parcel/ gives the folder parcel, with the trailing slash dropped, and the bag beside it as
// parcel.bag. --no-bag leaves the bag path empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordArguments,
    ::testing::Values(
        ArgumentCase{
            "FolderAndBag", {"--count", "3", "--out", "parcel/"}, 0, "parcel", "parcel.bag"},
        ArgumentCase{"NoBag", {"--count", "1", "--out", "p", "--no-bag"}, 0, "p", ""},
        ArgumentCase{
            "BagElsewhere", {"--out", "p", "--bag", "x.bag", "--count", "2"}, 0, "p", "x.bag"},
        ArgumentCase{"Help", {"--help"}, 0, nullptr, nullptr},
        ArgumentCase{"NoCount", {"--out", "p"}, 2, nullptr, nullptr},
        ArgumentCase{"CountZero", {"--count", "0"}, 2, nullptr, nullptr},
        ArgumentCase{"CountNotANumber", {"--count", "3x"}, 2, nullptr, nullptr},
        ArgumentCase{"CountWithoutValue", {"--count"}, 2, nullptr, nullptr},
        ArgumentCase{"Unknown", {"--count", "1", "--fast"}, 2, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ArgumentCase>& i) { return i.param.name; });

}  // namespace
