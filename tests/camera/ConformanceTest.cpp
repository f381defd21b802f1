// The camera conformance suite on the backends every build has: the simulated camera, a camera
// described as data, a recorded session, and librealsense2 when it is built in and a camera is
// attached (skipped otherwise; tests/realsense runs the suite on the library through its
// software-device bridge).
#include "tests/camera/ConformanceSuite.h"

namespace {

using cameratest::BackendCase;
using cameratest::Conformance;
using dimcam::StreamType;

INSTANTIATE_TEST_SUITE_P(
    Backends, Conformance,
    ::testing::Values(BackendCase{"Simulated",
                                  [](const testsupport::TempDir& dir, std::string*) {
                                    testsupport::WriteFile(
                                        dir.file("scene.json"),
                                        R"({"boxes": [{"size_mm": [400, 300, 200]}]})");
                                    return dimcam::MakeSimulatedBackend(dir.file("scene.json"));
                                  }},
                      BackendCase{"Described",
                                  [](const testsupport::TempDir&, std::string*) {
                                    return dimcam::MakeListedBackend({dimcam::DescribeCamera(
                                        "D-1", {StreamType::Depth, StreamType::Color})});
                                  }},
                      BackendCase{"Recording",
                                  [](const testsupport::TempDir& dir, std::string*) {
                                    // The simulated camera's frames in the station's mode.
                                    dimcam::Scene scene;
                                    scene.boxes.push_back({{400, 300, 200}, {150, 0}, 0, 0});
                                    dimcam::SceneRecordingOptions options;
                                    options.pairs = 2;
                                    dimcam::RecordScene(scene, dir.file("recording"), options);
                                    return dimcam::MakeRecordingBackend(dir.file("recording"),
                                                                        dimcam::AtEnd::Loop);
                                  }},
                      BackendCase{"RealSense",
                                  [](const testsupport::TempDir&, std::string* reason) {
                                    *reason = "built without librealsense2";
                                    return dimcam::MakeRealSenseBackend();
                                  }}),
    cameratest::CaseName());

}  // namespace
