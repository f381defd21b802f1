// The camera conformance suite on the librealsense2 backend, run by the real library against its
// software device: once as the simulated camera's twin, once with the colour sensor listing YUYV
// first (and as its default), as some cameras do.
#include <memory>

#include "tests/camera/ConformanceSuite.h"
#include "tests/realsense/RealSenseBridge.h"

namespace {

using cameratest::BackendCase;
using cameratest::Conformance;

// The bridge lives as long as the backend it made.
std::shared_ptr<dimcam::Backend> BridgedBackend(const testsupport::TempDir& dir, bool yuyvFirst) {
  testsupport::WriteFile(dir.file("scene.json"), R"({"boxes": [{"size_mm": [400, 300, 200]}]})");
  rsbridge::BridgeOptions options;
  options.scenePath = dir.file("scene.json");
  options.yuyvFirst = yuyvFirst;
  auto bridge = std::make_shared<rsbridge::Bridge>(options);
  std::shared_ptr<dimcam::Backend> backend = bridge->Factory()();
  return std::shared_ptr<dimcam::Backend>(backend.get(),
                                          [backend, bridge](dimcam::Backend*) mutable {
                                            backend.reset();
                                            bridge.reset();
                                          });
}

INSTANTIATE_TEST_SUITE_P(
    Library, Conformance,
    ::testing::Values(
        BackendCase{"Bridge", [](const testsupport::TempDir& dir,
                                 std::string*) { return BridgedBackend(dir, false); }},
        BackendCase{"BridgeYuyvFirst", [](const testsupport::TempDir& dir,
                                          std::string*) { return BridgedBackend(dir, true); }}),
    cameratest::CaseName());

}  // namespace
