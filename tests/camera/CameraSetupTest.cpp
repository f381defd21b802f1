// The vision module's camera set-up (Init, device_with_streams) against cameras described as data.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "camera/Camera.h"
#include "core/Configuration.h"
#include "tests/camera/Capture.h"
#include "tests/support/TempDir.h"
#include "vision/Vision.h"

namespace {

using cameratest::Capture;
using dimcam::DeviceDescription;
using dimcam::StreamType;

// device_with_streams prints these lines for each stream that no device offers. When both are
// missing, the RGB line comes first.
const std::string kNeedsRgb = "The demo requires Realsense camera with RGB sensor\n";
const std::string kNeedsDepth = "The demo requires Realsense camera with DEPTH sensor\n";
const StreamType kBoth[] = {StreamType::Depth, StreamType::Color};

DeviceDescription Camera(const std::string& serial, std::vector<StreamType> streams) {
  return dimcam::DescribeCamera(serial, streams);
}

// A camera whose depth sensor offers no 6 fps mode.
DeviceDescription WithoutSixFps(const std::string& serial) {
  // Drops every 6 fps profile from the first sensor. Init requests depth at 6 fps, so starting
  // this camera fails.
  DeviceDescription d = Camera(serial, {StreamType::Depth, StreamType::Color});
  auto& profiles = d.sensors.at(0).profiles;
  profiles.erase(std::remove_if(profiles.begin(), profiles.end(),
                                [](const dimcam::StreamProfile& p) { return p.fps() == 6; }),
                 profiles.end());
  return d;
}

struct SetupCase {
  const char* name;
  // Builds the device list inside the test, so each case starts from fresh descriptions.
  std::function<std::vector<DeviceDescription>()> devices;
  // device_with_streams({colour, depth}, serial)
  bool found;
  std::string serial;
  std::string missingLines;  // its standard error
  // Init
  bool init;
  std::string initLog;      // Init's standard log: the exception's type name
  std::string boundSerial;  // the device the started pipeline runs on
};
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

// type_info::name is implementation-defined, so the expected log line is built with the same call
// the code under test uses.
std::string TypeLine(const std::type_info& t) { return std::string(t.name()) + "\n"; }

class CameraSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(CameraSetup, FindsTheCameraAndStartsIt) {
  const SetupCase& c = GetParam();
  // Installs the listed cameras as the process-default backend for the scope of this test, and
  // both device_with_streams and Init use it.
  dimcam::ScopedBackendFactory backend(dimcam::MakeListedBackend(c.devices()));
  {
    Capture err(std::cerr);
    std::string serial = "stale";
    serial.clear();
    // Colour is asked for before depth. This decides which message is printed first when both
    // streams are missing.
    EXPECT_EQ(visionmod::device_with_streams({StreamType::Color, StreamType::Depth}, serial),
              c.found);
    if (c.found) {
      EXPECT_EQ(serial, c.serial);
    }
    EXPECT_EQ(err.str(), c.missingLines);
  }

  Capture out(std::cout);
  Capture err(std::cerr);
  Capture log(std::clog);
  visionmod::Vision vision;
  EXPECT_EQ(vision.Init(), c.init);
  // Init prints the same missing-stream lines as the direct call, so it searches for the device
  // the same way.
  EXPECT_EQ(err.str(), c.missingLines);
  EXPECT_EQ(log.str(), c.initLog);
  if (c.found) {
    EXPECT_EQ(vision.serial, c.serial);
  }
  // A failed Init prints nothing on standard output, including the MAX_DIST1 line.
  if (!c.init) {
    EXPECT_EQ(out.str(), "");
    return;
  }
  // The 16 printed here is the same maximum distance that the threshold filter is checked against
  // below.
  EXPECT_EQ(out.str(), "Vision: Set MAX_DIST1 = 16\n");
  const dimcam::PipelineProfile active = vision.pipe.get_active_profile();
  const dimcam::Device device = active.get_device();
  EXPECT_EQ(device.supports(dimcam::CameraInfo::SerialNumber)
                ? device.get_info(dimcam::CameraInfo::SerialNumber)
                : std::string("<none>"),
            c.boundSerial);
  // Depth must run at 1280 x 720, Z16, 6 fps. These are the exact values whose absence makes
  // WithoutSixFps fail.
  const dimcam::StreamProfile depth = active.get_stream(StreamType::Depth);
  EXPECT_EQ(depth.width(), 1280);
  EXPECT_EQ(depth.height(), 720);
  EXPECT_EQ(depth.format(), dimcam::Format::Z16);
  EXPECT_EQ(depth.fps(), 6);
  const dimcam::StreamProfile color = active.get_stream(StreamType::Color);
  EXPECT_TRUE(color.is_default()) << "colour at the device's default";
  // The preset is set on the first sensor. FirstSensorWithoutVisualPreset relies on this.
  EXPECT_FLOAT_EQ(device.query_sensors().at(0).get_option(dimcam::Option::VisualPreset), 3);
  // The threshold filter keeps depths from 0.29 to 16.
  EXPECT_FLOAT_EQ(vision.thrFilter.get_option(dimcam::Option::MinDistance), 0.29f);
  EXPECT_FLOAT_EQ(vision.thrFilter.get_option(dimcam::Option::MaxDistance), 16.0f);
  EXPECT_TRUE(vision.pipe.wait_for_frames(1000).get_depth_frame());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraSetup,
    ::testing::Values(
        SetupCase{"NoDevice", [] { return std::vector<DeviceDescription>{}; }, false, "",
                  kNeedsRgb + kNeedsDepth, false, "", ""},
        SetupCase{"DepthOnly",
                  [] { return std::vector<DeviceDescription>{Camera("D1", {StreamType::Depth})}; },
                  false, "", kNeedsRgb, false, "", ""},
        SetupCase{"ColourOnly",
                  [] { return std::vector<DeviceDescription>{Camera("C1", {StreamType::Color})}; },
                  false, "", kNeedsDepth, false, "", ""},
        SetupCase{"DepthAndColourOnDifferentDevices",
                  [] {
                    // Each stream exists on some device, so no line is printed, but no single
                    // device has both, so nothing is found.
                    return std::vector<DeviceDescription>{Camera("D1", {StreamType::Depth}),
                                                          Camera("C1", {StreamType::Color})};
                  },
                  false, "", "", false, "", ""},
        SetupCase{"OneCamera",
                  [] {
                    return std::vector<DeviceDescription>{
                        Camera("123", {StreamType::Depth, StreamType::Color})};
                  },
                  true, "123", "", true, "", "123"},
        SetupCase{"SecondOfTwoHasColour",
                  [] {
                    // The search passes over A, which lacks colour, and takes B.
                    return std::vector<DeviceDescription>{
                        Camera("A", {StreamType::Depth}),
                        Camera("B", {StreamType::Depth, StreamType::Color})};
                  },
                  true, "B", "", true, "", "B"},
        SetupCase{"WithoutSerial",
                  [] {
                    // An empty serial still counts as found: serial stays "" and the bound device
                    // reports no serial.
                    return std::vector<DeviceDescription>{
                        Camera("", {StreamType::Depth, StreamType::Color})};
                  },
                  true, "", "", true, "", "<none>"},
        // The winner has no serial: the serial of the first device, which lacks colour, must not
        // bind the pipeline to that device.
        SetupCase{"WinnerWithoutSerialAfterOneWithSerial",
                  [] {
                    return std::vector<DeviceDescription>{
                        Camera("A", {StreamType::Depth}),
                        Camera("", {StreamType::Depth, StreamType::Color})};
                  },
                  true, "", "", true, "", "<none>"},
        SetupCase{"StreamTheDeviceCannotGive",
                  [] { return std::vector<DeviceDescription>{WithoutSixFps("123")}; }, true, "123",
                  "", false, TypeLine(typeid(dimcam::Error)), ""},
        SetupCase{"CameraThatFailsToStart",
                  [] {
                    DeviceDescription d = Camera("123", {StreamType::Depth, StreamType::Color});
                    // A startError makes the pipeline start throw dimcam::Error, which Init logs
                    // by type and turns into false.
                    d.startError = "Device or resource busy";
                    return std::vector<DeviceDescription>{d};
                  },
                  true, "123", "", false, TypeLine(typeid(dimcam::Error)), ""},
        SetupCase{"FirstSensorWithoutVisualPreset",
                  [] {
                    DeviceDescription d = Camera("123", {StreamType::Depth, StreamType::Color});
                    // The colour sensor now comes first, and it is the sensor that Init tries to
                    // set the preset on.
                    std::swap(d.sensors[0], d.sensors[1]);  // colour sensor first
                    return std::vector<DeviceDescription>{d};
                  },
                  true, "123", "", false, TypeLine(typeid(dimcam::Error)), ""}),
    cameratest::CaseName());

// A preset the camera refuses: the run-time type of the refusal is printed.
TEST(CameraSetupPreset, RefusedPresetFailsInit) {
  // The preset lives in the process-wide Configuration, so it is saved here and restored right
  // after Init, before any check, so later tests see the old value.
  Configuration* configuration = Configuration::getInstance();
  const int saved = configuration->GetVisualPreset();
  ASSERT_TRUE(configuration->SetVisualPreset(6));  // accepted by the parameters, not by the camera
  dimcam::ScopedBackendFactory backend(dimcam::MakeListedBackend(
      {dimcam::DescribeCamera("123", {StreamType::Depth, StreamType::Color})}));
  Capture log(std::clog);
  visionmod::Vision vision;
  const bool ok = vision.Init();
  configuration->SetVisualPreset(saved);
  EXPECT_FALSE(ok);
  // The camera's refusal surfaces as InvalidValueError, a more specific type than the
  // dimcam::Error of the other failures.
  EXPECT_EQ(log.str(), TypeLine(typeid(dimcam::InvalidValueError)));
}

TEST(CameraSetupStreams, RequestsOfOtherKindsPrintNothing) {
  dimcam::ScopedBackendFactory backend(dimcam::MakeEmptyBackend());
  Capture err(std::cerr);
  std::string serial;
  // A missing infrared stream has no message of its own. Only the depth line appears.
  EXPECT_FALSE(visionmod::device_with_streams({StreamType::Infrared, StreamType::Depth}, serial));
  EXPECT_EQ(err.str(), kNeedsDepth);
}

TEST(CameraSetupStreams, TheSimulatedCameraChosenByItsScene) {
  // What the station installs for a scene file: the backend choice made from its path.
  testsupport::TempDir dir;
  const std::string scene = dir.file("scene.json");
  testsupport::WriteFile(scene, R"({"streams": ["depth", "color"]})");
  // The factory runs ChooseBackend on the scene path each time a backend is needed, which is how
  // the station picks the simulated camera.
  dimcam::ScopedBackendFactory backend([scene] { return dimcam::ChooseBackend(scene); });
  std::string serial;
  EXPECT_TRUE(visionmod::device_with_streams({StreamType::Color, StreamType::Depth}, serial));
  EXPECT_EQ(serial, "SIM-0001");
}

}  // namespace
