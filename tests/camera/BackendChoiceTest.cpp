// Which backend a Context opens: ChooseBackend from the scene path, and the process-default
// factory that Context() and the vision module use.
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

}  // namespace
