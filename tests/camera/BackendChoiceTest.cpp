// Which backend a Context opens: ChooseBackend from the scene path or a recording, and the
// process-default factory that Context() and the vision module use.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "camera/Camera.h"
#include "tests/camera/Capture.h"
#include "tests/support/TempDir.h"

namespace {

using cameratest::Capture;

struct ChoiceCase {
  const char* name;
  const char* sceneFile;  // written into the temporary folder; nullptr: the file is missing
  bool passPath;          // false: an empty scene path
  std::size_t devices;
  std::string serial;  // of the first device
  std::string reason;  // why the scene cannot be used; empty: nothing on standard error
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class BackendChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(BackendChoice, FollowsTheScenePathOnly) {
  const ChoiceCase& c = GetParam();
  if (!c.passPath && dimcam::RealSenseBuiltIn()) {
    GTEST_SKIP() << "without a scene this build opens librealsense2, which tests must not touch";
  }
  testsupport::TempDir dir;
  const std::string scene = dir.file("scene.json");
  if (c.sceneFile != nullptr) testsupport::WriteFile(scene, c.sceneFile);
  Capture err(std::cerr);
  const std::shared_ptr<dimcam::Backend> backend = dimcam::ChooseBackend(c.passPath ? scene : "");
  ASSERT_TRUE(backend);
  const auto devices = dimcam::Context(backend).query_devices();
  ASSERT_EQ(devices.size(), c.devices);
  if (c.devices > 0) {
    EXPECT_EQ(devices[0].get_info(dimcam::CameraInfo::SerialNumber), c.serial);
    EXPECT_EQ(devices[0].get_info(dimcam::CameraInfo::PhysicalPort), scene);
  }
  EXPECT_EQ(err.str(), c.reason.empty() ? ""
                                        : "Simulated camera: cannot use the scene file \"" + scene +
                                              "\": " + c.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackendChoice,
    ::testing::Values(
        ChoiceCase{"SceneFile", R"({"boxes": []})", true, 1, "SIM-0001", ""},
        // A scene that cannot be used is a simulated camera without devices, never another one.
        ChoiceCase{"MissingSceneFile", nullptr, true, 0, "", "cannot open the file"},
        ChoiceCase{"InvalidSceneFile", R"({"boxes": {}})", true, 0, "", "boxes: expected an array"},
        // No scene and no camera library built in: no devices, and nothing to say about it.
        ChoiceCase{"NoSceneWithoutCameraLibrary", R"({"boxes": []})", false, 0, "", ""}),
    cameratest::CaseName());

// ---- Recordings ----

struct RecordingChoiceCase {
  const char* name;
  // What the recording path names, made in the temporary folder: "folder" (a good recording),
  // "unfinished" (frames, no session.json), "missing", "file" (a plain file), "bag" (a .bag file).
  const char* what;
  bool withScene;  // a valid scene named as well
  std::size_t devices;
  std::string serial;  // of the first device
  // After "Recorded camera: cannot play \"<path>\": ", with the path again before a reason that
  // starts with "/" or ":" (the reader names the file); empty: no line.
  std::string reason;
};
void PrintTo(const RecordingChoiceCase& c, std::ostream* os) { *os << c.name; }

class RecordingChoice : public ::testing::TestWithParam<RecordingChoiceCase> {};

TEST_P(RecordingChoice, PlaysTheRecordingOrNothing) {
  const RecordingChoiceCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string what = c.what;
  std::string path = dir.file("rec");
  if (what == "folder" || what == "unfinished") {
    dimcam::Scene scene;
    dimcam::SceneRecordingOptions options;
    options.pairs = 1;
    options.width = 64;
    options.height = 36;
    if (what == "folder") {
      dimcam::RecordScene(scene, path, options);
    } else {
      dimcam::SessionWriter writer(path, {});
      writer.Add(dimcam::RenderFrameSet(scene, 64, 36));
    }
  } else if (what == "file") {
    testsupport::WriteFile(path, "{}");
  } else if (what == "bag") {
    path = dir.file("session.bag");
    testsupport::WriteFile(path, "");
  }
  dimcam::CameraChoice choice;
  choice.recording = path;
  if (c.withScene) {
    choice.scene = dir.file("scene.json");
    testsupport::WriteFile(choice.scene, R"({"boxes": []})");
  }
  Capture err(std::cerr);
  const std::shared_ptr<dimcam::Backend> backend = dimcam::ChooseBackend(choice);
  ASSERT_TRUE(backend);
  const auto devices = dimcam::Context(backend).query_devices();
  ASSERT_EQ(devices.size(), c.devices);
  if (c.devices > 0) {
    EXPECT_EQ(devices[0].get_info(dimcam::CameraInfo::SerialNumber), c.serial);
    EXPECT_EQ(devices[0].get_info(dimcam::CameraInfo::PhysicalPort), path);
  }
  EXPECT_EQ(err.str(),
            c.reason.empty()
                ? ""
                : "Recorded camera: cannot play \"" + path + "\": " +
                      (c.reason[0] == '/' || c.reason[0] == ':' ? path + c.reason : c.reason) +
                      "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingChoice,
    ::testing::Values(
        RecordingChoiceCase{"Folder", "folder", false, 1, "SIM-0001", ""},
        // The recording is what the developer asked to see: it wins over a scene.
        RecordingChoiceCase{"FolderBeforeScene", "folder", true, 1, "SIM-0001", ""},
        // A recording that cannot be played is no camera, never the scene or a real camera.
        RecordingChoiceCase{"UnfinishedBeforeScene", "unfinished", true, 0, "",
                            "/session.json: missing (not a recording, or one that was never "
                            "finished)"},
        RecordingChoiceCase{"Missing", "missing", false, 0, "", ": not a folder"},
        RecordingChoiceCase{"PlainFile", "file", false, 0, "", ": not a folder"}),
    cameratest::CaseName());

// A .bag goes to the library; a build without it says so and has no camera.
TEST(RecordingChoice, BagNeedsTheCameraLibrary) {
  if (dimcam::RealSenseBuiltIn()) GTEST_SKIP() << "this build plays .bag files";
  testsupport::TempDir dir;
  const std::string bag = dir.file("session.bag");
  testsupport::WriteFile(bag, "");
  dimcam::CameraChoice choice;
  choice.recording = bag;
  Capture err(std::cerr);
  EXPECT_TRUE(dimcam::Context(dimcam::ChooseBackend(choice)).query_devices().empty());
  EXPECT_EQ(err.str(), "Recorded camera: cannot play \"" + bag +
                           "\": a .bag recording needs a build with librealsense2\n");
}

// The form of the choice from before recordings: a scene path alone.
TEST(RecordingChoice, ScenePathAloneStillChoosesTheSimulatedCamera) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.file("scene.json"), R"({"boxes": []})");
  const std::string scene = dir.file("scene.json");
  const auto devices = dimcam::Context(dimcam::ChooseBackend(scene)).query_devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].get_info(dimcam::CameraInfo::SerialNumber), "SIM-0001");
}

}  // namespace
