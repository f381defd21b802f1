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
#include "core/CoreParams.h"
#include "core/Measurement.h"
#include "tests/support/TempDir.h"
#include "tests/vision/VisionTestSupport.h"
#include "vision/CameraSetup.h"
#include "vision/Vision.h"

namespace {

using dimcam::DeviceDescription;
using dimcam::StreamType;
using visiontest::Capture;
using visiontest::OnlyThis;

// The lines device_with_streams and Init print on standard error when no listed device offers
// colour, or depth; with no device at all both are expected, colour first.
const std::string kNeedsRgb = "The demo requires Realsense camera with RGB sensor\n";
const std::string kNeedsDepth = "The demo requires Realsense camera with DEPTH sensor\n";

// Described without angles, so each camera here has DescribeCamera's default field of view.
DeviceDescription Camera(const std::string& serial, std::vector<StreamType> streams) {
  return dimcam::DescribeCamera(serial, streams);
}

// A camera whose depth sensor offers no 6 fps mode.
DeviceDescription WithoutSixFps(const std::string& serial) {
  // The request for depth at 6 fps can then not be met, so the search still finds this camera
  // while Init's start fails.
  DeviceDescription d = Camera(serial, {StreamType::Depth, StreamType::Color});
  // Sensor 0 is taken as the depth sensor; at() throws if the description has no sensors.
  auto& profiles = d.sensors.at(0).profiles;
  profiles.erase(std::remove_if(profiles.begin(), profiles.end(),
                                [](const dimcam::StreamProfile& p) { return p.fps() == 6; }),
                 profiles.end());
  return d;
}

// One case drives both halves of the test: device_with_streams on its own, then Init on a module
// built over the same backend factory.
struct SetupCase {
  const char* name;
  std::function<std::vector<DeviceDescription>()> devices;
  // device_with_streams({colour, depth}, serial)
  bool found;
  std::string serial;
  // Also what Init must print on standard error, since Init makes the same search.
  std::string missingLines;  // its standard error
  // Init
  bool init;
  // Empty for every case whose Init succeeds.
  std::string initLog;      // Init's standard log: the exception's type name, message and call
  std::string boundSerial;  // the device the started pipeline runs on
};
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

// The line Init prints for a start failure: the type as the station has always printed it, then
// what went wrong (an operator cannot act on a type name alone).
std::string TypeLine(const std::type_info& t, const std::string& message) {
  // std::type_info::name is implementation-defined (a mangled name under GCC and Clang), so the
  // expected line is built from typeid rather than written out.
  return std::string(t.name()) + ": " + message + "\n";
}

// A vision module on records of its own, at the built-in parameters, on the given cameras.
struct Module {
  // The members are built in declaration order and vision is declared last, so it is destroyed
  // before the records and the folder it was given.
  explicit Module(dimcam::BackendFactory camera) {
    // Options pointing at the temporary folder; only the camera factory is replaced.
    visionmod::Options options = visiontest::OptionsFor(dir);
    options.camera = std::move(camera);
    vision = std::make_unique<visionmod::Vision>(params, measurement, configuration, options);
  }
  testsupport::TempDir dir;
  CoreParams params;
  Measurement measurement;
  Configuration configuration;
  std::unique_ptr<visionmod::Vision> vision;
};

class CameraSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(CameraSetup, FindsTheCameraAndStartsIt) {
  const SetupCase& c = GetParam();
  // Shared by both halves, so the search and Init see the same listed cameras.
  const dimcam::BackendFactory camera = OnlyThis(dimcam::MakeListedBackend(c.devices()));
  {
    Capture err(std::cerr);
    // Starts empty; the found cases then show the winner's serial is written into it, and the
    // serial-less winners expect it to stay empty.
    std::string serial = "stale";
    serial.clear();
    EXPECT_EQ(
        visionmod::device_with_streams({StreamType::Color, StreamType::Depth}, serial, camera),
        c.found);
    // On a failed search the test leaves the serial's content unchecked.
    if (c.found) {
      EXPECT_EQ(serial, c.serial);
    }
    EXPECT_EQ(err.str(), c.missingLines);
  }

  // Captured before the module is built, so anything construction prints is part of the
  // expectations too.
  Capture out(std::cout);
  Capture err(std::cerr);
  Capture log(std::clog);
  Module module(camera);
  visionmod::Vision& vision = *module.vision;
  // Init repeats the search, which is why its standard error must match the first half's.
  EXPECT_EQ(vision.Init(), c.init);
  EXPECT_EQ(err.str(), c.missingLines);
  EXPECT_EQ(log.str(), c.initLog);
  if (c.found) {
    EXPECT_EQ(vision.serial(), c.serial);
  }
  // A failed Init prints nothing on standard output: the MAX_DIST1 line comes only after a start.
  if (!c.init) {
    EXPECT_EQ(out.str(), "");
    return;
  }
  // The far limit 16 here is the 16.0 m read back from the filter below, not the 4.0 m set at
  // construction.
  EXPECT_EQ(out.str(), "Vision: Set MAX_DIST1 = 16\n");
  const dimcam::PipelineProfile active = vision.pipeline().get_active_profile();
  const dimcam::Device device = active.get_device();
  EXPECT_EQ(device.supports(dimcam::CameraInfo::SerialNumber)
                ? device.get_info(dimcam::CameraInfo::SerialNumber)
                : std::string("<none>"),
            c.boundSerial);
  // The depth mode Init requests, the same one named in StreamTheDeviceCannotGive's error.
  const dimcam::StreamProfile depth = active.get_stream(StreamType::Depth);
  EXPECT_EQ(depth.width(), 1280);
  EXPECT_EQ(depth.height(), 720);
  EXPECT_EQ(depth.format(), dimcam::Format::Z16);
  EXPECT_EQ(depth.fps(), 6);
  const dimcam::StreamProfile color = active.get_stream(StreamType::Color);
  EXPECT_TRUE(color.is_default()) << "colour at the device's default";
  // Init sets the preset on the first sensor, whatever kind it is; FirstSensorWithoutVisualPreset
  // shows what happens when that sensor lacks the option.
  EXPECT_FLOAT_EQ(device.query_sensors().at(0).get_option(dimcam::Option::VisualPreset), 3);
  // Init raises the near limit from 0.15 m to 0.29 m.
  EXPECT_FLOAT_EQ(vision.thresholdFilter().get_option(dimcam::Option::MinDistance), 0.29f);
  EXPECT_FLOAT_EQ(vision.thresholdFilter().get_option(dimcam::Option::MaxDistance), 16.0f);
  // A depth frame within a second shows the started pipeline actually delivers.
  EXPECT_TRUE(vision.pipeline().wait_for_frames(1000).get_depth_frame());
}

// Each case's name becomes its test name through the last lambda.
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
                    // Each kind exists somewhere, so neither missing line is printed, yet no
                    // single device has both and nothing is found.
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
                    // "A" lacks colour and is passed over for "B".
                    return std::vector<DeviceDescription>{
                        Camera("A", {StreamType::Depth}),
                        Camera("B", {StreamType::Depth, StreamType::Color})};
                  },
                  true, "B", "", true, "", "B"},
        SetupCase{"WithoutSerial",
                  [] {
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
                  "", false,
                  TypeLine(typeid(dimcam::Error),
                           "Couldn't resolve requests (calling start(serial:123, Depth 1280x720 "
                           "Z16 6fps, Color anyxany RGB8 any fps))"),
                  ""},
        SetupCase{"CameraThatFailsToStart",
                  [] {
                    DeviceDescription d = Camera("123", {StreamType::Depth, StreamType::Color});
                    // Makes the camera's start throw dimcam::Error with this text.
                    d.startError = "Device or resource busy";
                    return std::vector<DeviceDescription>{d};
                  },
                  true, "123", "", false,
                  TypeLine(typeid(dimcam::Error), "Device or resource busy (calling start())"), ""},
        SetupCase{"FirstSensorWithoutVisualPreset",
                  [] {
                    DeviceDescription d = Camera("123", {StreamType::Depth, StreamType::Color});
                    // Puts the colour sensor first, where Init looks for the visual preset.
                    std::swap(d.sensors[0], d.sensors[1]);  // colour sensor first
                    return std::vector<DeviceDescription>{d};
                  },
                  true, "123", "", false,
                  TypeLine(typeid(dimcam::Error),
                           "sensor RGB Camera has no option Visual Preset (calling "
                           "get_option_range(option:Visual Preset))"),
                  ""}),
    [](const ::testing::TestParamInfo<SetupCase>& i) { return i.param.name; });

// Construction opens nothing: the pipeline is not started, the filter passes 0.15 m to 4.0 m, and
// the camera factory is asked for the pipeline's context only.
TEST(CameraSetupConstruction, StartsNoStream) {
  // Counts calls to the factory: building the module must make exactly one.
  int made = 0;
  Module module([&made] {
    ++made;
    return dimcam::MakeListedBackend(
        {dimcam::DescribeCamera("123", {StreamType::Depth, StreamType::Color})});
  });
  EXPECT_EQ(made, 1);
  // The pipeline has not been started, so asking for its active profile throws.
  EXPECT_THROW(module.vision->pipeline().get_active_profile(), dimcam::WrongCallSequenceError);
  EXPECT_FLOAT_EQ(module.vision->thresholdFilter().get_option(dimcam::Option::MinDistance), 0.15f);
  EXPECT_FLOAT_EQ(module.vision->thresholdFilter().get_option(dimcam::Option::MaxDistance), 4.0f);
  EXPECT_TRUE(module.vision->serial().empty());
}

// A preset the camera refuses: the run-time type of the refusal is printed, and why.
TEST(CameraSetupPreset, RefusedPresetFailsInit) {
  Module module(OnlyThis(dimcam::MakeListedBackend(
      {dimcam::DescribeCamera("123", {StreamType::Depth, StreamType::Color})})));
  // Accepted by the parameters, not by the camera.
  ASSERT_TRUE(module.configuration.SetVisualPreset(6));
  Capture log(std::clog);
  EXPECT_FALSE(module.vision->Init());
  EXPECT_EQ(log.str(), TypeLine(typeid(dimcam::InvalidValueError),
                                "value 6.000000 of option Visual Preset is outside "
                                "0.000000..5.000000 (calling set_option(option:Visual Preset, "
                                "value:6.000000))"));
}

// Only colour and depth have missing lines, so the infrared request adds nothing and just the
// depth line appears.
TEST(CameraSetupStreams, RequestsOfOtherKindsPrintNothing) {
  Capture err(std::cerr);
  std::string serial;
  EXPECT_FALSE(visionmod::device_with_streams({StreamType::Infrared, StreamType::Depth}, serial,
                                              visiontest::NoCamera()));
  EXPECT_EQ(err.str(), kNeedsDepth);
}

TEST(CameraSetupStreams, TheSimulatedCameraChosenByItsScene) {
  // What the station hands the module for a scene file: the backend choice made from its path.
  testsupport::TempDir dir;
  const std::string scene = dir.file("scene.json");
  // The scene lists depth and colour streams, so the simulated camera chosen for this path
  // satisfies the request and reports serial SIM-0001.
  testsupport::WriteFile(scene, R"({"streams": ["depth", "color"]})");
  std::string serial;
  EXPECT_TRUE(visionmod::device_with_streams({StreamType::Color, StreamType::Depth}, serial,
                                             [scene] { return dimcam::ChooseBackend(scene); }));
  EXPECT_EQ(serial, "SIM-0001");
}

}  // namespace
