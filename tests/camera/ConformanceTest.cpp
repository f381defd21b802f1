// The camera conformance suite on the backends every build has: the simulated camera, a camera
// described as data, and librealsense2 when it is built in and a camera is attached (skipped
// otherwise; tests/realsense runs the suite on the library through its software-device bridge).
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
                      BackendCase{"RealSense",
                                  [](const testsupport::TempDir&, std::string* reason) {
                                    *reason = "built without librealsense2";
                                    return dimcam::MakeRealSenseBackend();
                                  }}),
    cameratest::CaseName());

}  // namespace
