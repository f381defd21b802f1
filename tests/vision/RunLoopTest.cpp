#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/Handshake.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TempDir.h"
#include "tests/vision/VisionTestSupport.h"
#include "vision/Vision.h"

namespace {

using namespace std::chrono_literals;
using testsupport::CountOccurrences;
using testsupport::WaitUntil;
using visiontest::Box;
using visiontest::Platform;
using visiontest::UseConfiguration;

// What the described camera shows next: a scene, or a failure instead of a frame.
class Stage {
 public:
  void Show(const dimcam::Scene& scene) {
    std::lock_guard<std::mutex> lock(mutex_);
    scene_ = scene;
    blank_ = false;
  }
  // Frames without any depth.
  void Blank() {
    std::lock_guard<std::mutex> lock(mutex_);
    blank_ = true;
  }
  // Frame sets that hold no depth frame at all, only colour.
  void WithoutDepthFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    noDepthFrame_ = true;
  }
  void FailWith(std::function<void()> thrower) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_ = std::move(thrower);
  }
  dimcam::FrameSet Next(unsigned long long number) {
    dimcam::Scene scene;
    std::function<void()> fail;
    bool blank = false;
    bool noDepthFrame = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      scene = scene_;
      fail = fail_;
      blank = blank_;
      noDepthFrame = noDepthFrame_;
    }
    frames_++;
    if (fail) fail();
    if (blank) scene.platform_distance_mm = 65535;  // beyond the 16 m reach: no depth at all
    if (noDepthFrame) scene.streams = {dimcam::StreamType::Color};
    return dimcam::RenderFrameSet(scene, visiontest::kWidth, visiontest::kHeight, number);
  }
  int frames() const { return frames_; }

 private:
  std::mutex mutex_;
  dimcam::Scene scene_;
  bool blank_ = false;
  bool noDepthFrame_ = false;
  std::function<void()> fail_;
  std::atomic<int> frames_{0};
};

// The frame loop in camera mode on a described camera whose frames the test stages, on a thread of
// its own, on records of the fixture's own, with console output captured. The operator pause after
// a failure is counted instead of waited for.
class RunLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseConfiguration(configuration));
    params.PhotoPath = dir.file("photo.png");
  }
  void TearDown() override { Stop(); }

  void Start(std::vector<dimcam::DeviceDescription> devices = {}) {
    if (devices.empty()) {
      dimcam::DeviceDescription camera =
          dimcam::DescribeCamera("RUN-1", {dimcam::StreamType::Depth, dimcam::StreamType::Color});
      camera.frames = [this](const std::vector<dimcam::StreamProfile>&, unsigned long long n) {
        return stage.Next(n);
      };
      devices.push_back(std::move(camera));
    }
    visionmod::Options options = visiontest::OptionsFor(dir);
    options.camera = visiontest::OnlyThis(dimcam::MakeListedBackend(std::move(devices)));
    options.waitForOperator = [this] { ++operatorPauses; };
    vision = std::make_unique<visionmod::Vision>(params, m, configuration, std::move(options));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    capturing = true;
    result = std::async(std::launch::async, [this] { vision->Run(false); });
  }
  bool Ended(std::chrono::milliseconds timeout = 10s) {
    return result.wait_for(testsupport::Scaled(timeout)) == std::future_status::ready;
  }
  // Stops the loop (when still running) and collects its output.
  void Stop() {
    if (!capturing) return;
    params.APPLICATION_STOP_REQUEST = true;
    if (!Ended()) {
      ADD_FAILURE() << "the loop did not stop; ending it through a camera failure";
      stage.FailWith([] { throw std::runtime_error("test gave up waiting"); });
    }
    result.get();
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    capturing = false;
  }
  // Stops the loop; true when it was running until then and no failure had ended it.
  bool StoppedByRequest() {
    const bool running = capturing && !Ended(0ms);
    Stop();
    return running && operatorPauses == 0;
  }
  // Asks as the command server does.
  static void Ask(std::atomic<bool>& flag) { core::Handshake(flag).Ask(); }
  static bool WaitAnswered(std::atomic<bool>& flag) {
    return WaitUntil([&] { return core::Handshake(flag).Answered(); }, 10s);
  }

  testsupport::TempDir dir;
  CoreParams params;
  Measurement m;
  Configuration configuration;
  Stage stage;
  std::unique_ptr<visionmod::Vision> vision;
  std::future<void> result;
  bool capturing = false;
  std::atomic<int> operatorPauses{0};
  std::string out;
  std::string err;
};

TEST_F(RunLoop, StartUpCalibratesThenMeasuresOnceUnasked) {
  stage.Show(Platform());
  Start();
  ASSERT_TRUE(WaitAnswered(m.is_measured));
  EXPECT_TRUE(m.is_calibrated);
  EXPECT_TRUE(StoppedByRequest());
  EXPECT_EQ(configuration.GetDepth().second, 1000.0f);
  EXPECT_EQ(vision->thresholdFilter().get_option(dimcam::Option::MaxDistance), 0.97f);
  EXPECT_EQ(out,
            "Vision: Set MAX_DIST1 = 16\n"
            "Vision: Calibrate 1 \n\n"
            "Vision: Set MAX_DIST2 = 0.97\n"
            "Max distance fixed in 1000.000000 mm\n\n"
            "Vision: Calibrate 2 \n\n"
            "Vision: Nothing measured: no outline of an object in the measuring region.\n");
  // Nothing on the platform: zeros, all three reported empty.
  EXPECT_EQ(m.x, 0);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_X);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_Y);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_Z);
  EXPECT_TRUE(testsupport::FileExists(dir.file("ColorImage.png")));
  EXPECT_TRUE(testsupport::FileExists(dir.file("photo.png")));
  EXPECT_EQ(err, "");
}

TEST_F(RunLoop, AnswersEachMeasurementRequestWithTheCurrentScene) {
  stage.Show(Platform());
  Start();
  ASSERT_TRUE(WaitAnswered(m.is_measured));

  stage.Show(Platform({Box(300, 200, 150, 0, 40)}));
  Ask(m.is_measured);
  ASSERT_TRUE(WaitAnswered(m.is_measured));
  EXPECT_NEAR(std::max(m.x, m.y), 300, 3);
  EXPECT_NEAR(m.z, 150, 1);
  EXPECT_FALSE(m.MEASURE_ERROR_EMPTY_X);
  EXPECT_FALSE(m.MEASURE_ERROR_EMPTY_Z);

  stage.Show(Platform());  // taken off again
  Ask(m.is_measured);
  ASSERT_TRUE(WaitAnswered(m.is_measured));
  EXPECT_EQ(m.z, 0);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_Z);
  EXPECT_TRUE(StoppedByRequest());
}

// A frame set without a depth frame measures nothing: the answer is zeros reported empty (and no
// hands), never the previous box's values published again as a new result.
TEST_F(RunLoop, FrameSetWithoutDepthGivesZerosNotThePreviousResult) {
  stage.Show(Platform());
  Start();
  ASSERT_TRUE(WaitAnswered(m.is_measured));

  // An arm reaching in: values and the hands flag that must not come back.
  stage.Show(Platform({Box(600, 80, 60, -420, 40, 15, 300)}));
  Ask(m.is_measured);
  ASSERT_TRUE(WaitAnswered(m.is_measured));
  ASSERT_GT(m.x, 0);
  ASSERT_GT(m.z, 0);
  ASSERT_TRUE(m.MEASURE_ERROR_HANDS_DETECTED);

  stage.WithoutDepthFrame();
  Ask(m.is_measured);
  ASSERT_TRUE(WaitAnswered(m.is_measured));
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 0);
  EXPECT_EQ(m.z, 0);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_X);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_Y);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_Z);
  EXPECT_FALSE(m.MEASURE_ERROR_HANDS_DETECTED);
  EXPECT_TRUE(StoppedByRequest());
  EXPECT_EQ(
      CountOccurrences(out, "Vision: The frame set holds no depth frame; nothing measured.\n"), 1u)
      << out;
  EXPECT_EQ(out.find("Image file not found"), std::string::npos) << out;
  EXPECT_EQ(err, "");
}

TEST_F(RunLoop, CalibrationComesBeforeAMeasurementPendingWithIt) {
  stage.Show(Platform());
  Start();
  ASSERT_TRUE(WaitAnswered(m.is_measured));

  // The platform moved to 1200 mm and a box stands off the centre pixel.
  dimcam::Scene lower = Platform({Box(200, 150, 100, 150, 40)});
  lower.platform_distance_mm = 1200;
  stage.Show(lower);
  Ask(m.is_calibrated);
  Ask(m.is_measured);
  ASSERT_TRUE(WaitAnswered(m.is_measured));
  EXPECT_TRUE(m.is_calibrated);
  EXPECT_TRUE(StoppedByRequest());
  EXPECT_EQ(configuration.GetDepth().second, 1200.0f);
  EXPECT_NEAR(m.z, 100, 1) << "measured against the new platform distance";
  const size_t calibrated = out.find("Max distance fixed in 1200.000000 mm");
  const size_t measured = out.rfind("HANDS_CHECKING_TEST1");
  ASSERT_NE(calibrated, std::string::npos) << out;
  ASSERT_NE(measured, std::string::npos) << out;
  EXPECT_LT(calibrated, measured);
}

// A stop request is honoured between calibration attempts: a station whose calibration keeps
// failing still stops.
TEST_F(RunLoop, StopsWhileCalibrationKeepsFailing) {
  stage.Blank();
  Start();
  ASSERT_TRUE(WaitUntil([&] { return stage.frames() >= 3; }, 10s));
  EXPECT_TRUE(StoppedByRequest());
  EXPECT_FALSE(m.is_calibrated);
  EXPECT_FALSE(m.is_measured);
  EXPECT_GE(CountOccurrences(out, "Vision: Calibrate 1 \n\nVision: Distance <= 0\n"), 3u) << out;
  EXPECT_EQ(CountOccurrences(out, "Calibrate 2"), 0u);
  EXPECT_EQ(configuration.GetDepth().second, 16.0f) << "MAX_DEPTH unchanged";
}

struct FailureCase {
  const char* name;
  std::function<void()> thrower;
  const char* message;  // standard error
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RunLoopFailure : public RunLoop, public ::testing::WithParamInterface<FailureCase> {};

// A failure while a measurement is asked for ends the loop with its message and the operator
// pause, and leaves the request unanswered.
TEST_P(RunLoopFailure, EndsTheLoopWithItsMessage) {
  stage.Show(Platform());
  Start();
  ASSERT_TRUE(WaitAnswered(m.is_measured));
  stage.FailWith(GetParam().thrower);
  Ask(m.is_measured);
  ASSERT_TRUE(Ended());
  Stop();
  EXPECT_EQ(operatorPauses, 1) << "the operator pause, once";
  EXPECT_EQ(err, GetParam().message);
  EXPECT_FALSE(m.is_measured);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunLoopFailure,
    ::testing::Values(FailureCase{"CameraError",
                                  [] {
                                    throw dimcam::Error("Frame didn't arrive within 15000",
                                                        "wait_for_frames", "timeout_ms:15000");
                                  },
                                  "RealSense error calling wait_for_frames(timeout_ms:15000):\n"
                                  "    Frame didn't arrive within 15000\n"},
                      FailureCase{"OtherError",
                                  [] { throw std::runtime_error("something else broke"); },
                                  "something else broke\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return i.param.name; });

TEST_F(RunLoop, NoCameraReportsCantInit) {
  Start({dimcam::DescribeCamera("DEPTH-ONLY", {dimcam::StreamType::Depth})});
  ASSERT_TRUE(Ended());
  Stop();
  EXPECT_EQ(err,
            "The demo requires Realsense camera with RGB sensor\n"
            "ERROR[VISION MODULE] : Can't init.\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(operatorPauses, 0) << "nothing for the operator to confirm";
}

// Without a camera: the mock picture is copied line by line to MockPngFile2, which is moved to
// PhotoPath, and every measurement is answered with fixed dimensions.
struct MockCase {
  const char* name;
  const char* source;      // content of MockPngFile; null: no such file
  bool copyFolderMissing;  // MockPngFile2 lies in a folder that does not exist
  const char* photo;       // content of PhotoPath afterwards; null: none
  const char* output;      // standard output
  bool answered;           // the measurement request answered (else the loop ended)
};
void PrintTo(const MockCase& c, std::ostream* os) { *os << c.name; }

class MockLoop : public ::testing::TestWithParam<MockCase> {
 protected:
  void TearDown() override {
    params.APPLICATION_STOP_REQUEST = true;
    if (loop.valid()) loop.get();
  }
  testsupport::TempDir dir;
  CoreParams params;
  Measurement m;
  Configuration configuration;
  std::future<void> loop;
};

TEST_P(MockLoop, AnswersWithFixedDimensionsAndTheStoredPicture) {
  const MockCase& c = GetParam();
  params.MockPngFile = dir.file("mock.png");
  params.MockPngFile2 = c.copyFolderMissing ? dir.file("gone/mock2.png") : dir.file("mock2.png");
  params.PhotoPath = dir.file("photo.png");
  if (c.source != nullptr) testsupport::WriteFile(params.MockPngFile, c.source);
  visionmod::Vision vision(params, m, configuration, visiontest::OptionsFor(dir));

  testing::internal::CaptureStdout();
  loop = std::async(std::launch::async, [&] { vision.Run(true); });
  const bool calibrated =
      WaitUntil([&] { return core::Handshake(m.is_calibrated).Answered(); }, 10s);
  // Answered, or the loop ended by itself with the request unanswered.
  const bool measured =
      c.answered && WaitUntil([&] { return core::Handshake(m.is_measured).Answered(); }, 10s);
  const bool endedByItself =
      loop.wait_for(testsupport::Scaled(c.answered ? 0s : 10s)) == std::future_status::ready;
  params.APPLICATION_STOP_REQUEST = true;
  loop.get();
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(calibrated) << "acknowledged at once";
  EXPECT_EQ(measured, c.answered);
  EXPECT_EQ(endedByItself, !c.answered);
  EXPECT_EQ(core::Handshake(m.is_measured).Answered(), c.answered);
  EXPECT_EQ(out, c.output);
  if (c.photo != nullptr) {
    EXPECT_EQ(testsupport::ReadFile(params.PhotoPath), c.photo);
  } else {
    EXPECT_FALSE(testsupport::FileExists(params.PhotoPath));
  }
  if (c.answered) {
    EXPECT_EQ(m.x, 123000);
    EXPECT_EQ(m.y, 456000);
    EXPECT_EQ(m.z, 789000);
    EXPECT_FALSE(m.MEASURE_ERROR_HANDS_DETECTED);
    EXPECT_FALSE(m.MEASURE_ERROR_EMPTY_X);
    EXPECT_FALSE(m.MEASURE_ERROR_EMPTY_Y);
    EXPECT_FALSE(m.MEASURE_ERROR_EMPTY_Z);
    EXPECT_FALSE(testsupport::FileExists(params.MockPngFile2)) << "moved, not copied";
  } else {
    EXPECT_EQ(m.x, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MockLoop,
    ::testing::Values(MockCase{"PictureCopied", "\x89PNG\nline two\n", false, "\x89PNG\nline two\n",
                               "Vision: Start Mock Lidar\nVision: Copy Finished \n", true},
                      MockCase{"LastLineGainsALineEnd", "one\ntwo", false, "one\ntwo\n",
                               "Vision: Start Mock Lidar\nVision: Copy Finished \n", true},
                      MockCase{"MissingPictureGivesAnEmptyOne", nullptr, false, "",
                               "Vision: Start Mock Lidar\nVision: Cannot read mock file\n", true},
                      MockCase{"CopyThatCannotBeMadeEndsTheLoop", "one\n", true, nullptr,
                               "Vision: Start Mock Lidar\nVision: Cannot read mock file\n"
                               "Vision: Error in renaming\n",
                               false}),
    [](const ::testing::TestParamInfo<MockCase>& i) { return i.param.name; });

}  // namespace
