// The vision module in trade mode: one parcel at a time (two boxes are not measured, an arm
// reaching in beside a box is a hand), and a result only at rest (a box that moves between frames
// is measured once it rests; one that keeps moving gives nothing after the bound).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <string>

#include "camera/DescribedBackend.h"
#include "camera/sim/FrameGenerator.h"
#include "core/Handshake.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TempDir.h"
#include "tests/vision/VisionTestSupport.h"
#include "vision/ObjectCount.h"
#include "vision/RestCheck.h"
#include "vision/Snapshots.h"
#include "vision/Vision.h"

namespace {

using namespace std::chrono_literals;
using visiontest::Box;
using visiontest::Platform;
using visiontest::Render;

visionmod::Options WithTrade(visionmod::Options options) {
  options.trade.enabled = true;
  options.trade.dMm = 1;
  return options;
}

// Measure on rendered frames with trade mode on, beside the fixture's module with it off.
class TradeMeasure : public visiontest::MeasureFixture {
 protected:
  visionmod::MeasureResult MeasureWithTrade(const dimcam::Scene& scene) {
    const visiontest::FramePair frames = Render(scene);
    testing::internal::CaptureStdout();
    const visionmod::MeasureResult result = trade.Measure(frames.depth, frames.color, false, false);
    tradeOut = testing::internal::GetCapturedStdout();
    return result;
  }
  visionmod::Vision trade{params, measurement, configuration,
                          WithTrade(visiontest::OptionsFor(dir))};
  std::string tradeOut;
};

TEST_F(TradeMeasure, OneBoxIsMeasuredAsWithoutTradeMode) {
  const dimcam::Scene scene = Platform({Box(300, 200, 150, 0, 40)});
  const visionmod::MeasureResult traded = MeasureWithTrade(scene);
  MeasureFrames(Render(scene), false);
  EXPECT_EQ(traded.x, m.x);
  EXPECT_EQ(traded.y, m.y);
  EXPECT_EQ(traded.z, m.z);
  EXPECT_FALSE(traded.handsDetected);
  EXPECT_NEAR(std::max(traded.x, traded.y), 300, 3);
}

TEST_F(TradeMeasure, TwoBoxesApartAreNotMeasured) {
  const dimcam::Scene scene = Platform({Box(200, 150, 100, -150, 40), Box(220, 160, 120, 150, 40)});
  const visionmod::MeasureResult traded = MeasureWithTrade(scene);
  EXPECT_EQ(traded.x, 0);
  EXPECT_EQ(traded.y, 0);
  EXPECT_EQ(traded.z, 0);
  EXPECT_FALSE(traded.handsDetected);
  EXPECT_NE(tradeOut.find("Vision: Nothing measured: more than one object on the platform.\n"),
            std::string::npos)
      << tradeOut;
  // Without trade mode the larger of the two is measured as the box.
  MeasureFrames(Render(scene), false);
  EXPECT_NEAR(m.z, 120, 1);
}

TEST_F(TradeMeasure, AnArmReachingInBesideTheBoxIsAHandNotASecondParcel) {
  // The arm, held above the platform, comes in from the left and does not touch the box.
  const dimcam::Scene scene =
      Platform({Box(300, 200, 150, 0, 40), Box(400, 80, 60, -360, 40, 0, 300)});
  const visionmod::MeasureResult traded = MeasureWithTrade(scene);
  EXPECT_TRUE(traded.handsDetected);
  EXPECT_NE(tradeOut.find("Vision: HANDS DETECTED\n"), std::string::npos) << tradeOut;
  EXPECT_EQ(tradeOut.find("more than one object"), std::string::npos) << tradeOut;
  // Without trade mode only the box's own outline is checked: the arm goes unseen.
  MeasureFrames(Render(scene), false);
  EXPECT_FALSE(m.handsDetected);
}

// The pictures' labels: truncated to whole millimetres as always, or in trade mode the values as
// reported, in whole intervals. Checked by drawing the expected texts at the labels' anchors.
TEST(TradeLabels, ShowTheSidesInWholeIntervals) {
  struct Case {
    int intervalMm;
    const char* texts[3];
  } cases[] = {{0, {"X=152", "Y=201", "Z=97"}},
               {5, {"X=155", "Y=200", "Z=100"}},
               {1, {"X=153", "Y=201", "Z=98"}}};
  const cv::Point2f centre(200, 150);
  const cv::Scalar red(0, 0, 255, 0);
  for (const Case& c : cases) {
    cv::Mat labelled = cv::Mat::zeros(300, 400, CV_8UC3);
    visionmod::DrawSizeLabels(labelled, 201.2f, 152.6f, 97.5f, centre, red, c.intervalMm);
    cv::Mat expected = cv::Mat::zeros(300, 400, CV_8UC3);
    for (int k = 0; k < 3; ++k) {
      visionmod::DrawSizeLabel(expected, c.texts[k],
                               centre - cv::Point2f(50, static_cast<float>(50 - 10 * k)), red);
    }
    EXPECT_EQ(cv::norm(labelled, expected, cv::NORM_INF), 0) << c.intervalMm;
  }
}

TEST(ObjectCount, SeparateOutlinesAboveTheNoiseAreCountedAndThoseAtTheEdgeApart) {
  cv::Mat picture = cv::Mat::zeros(100, 200, CV_8UC1);
  const cv::Rect kept(10, 10, 180, 80);
  cv::rectangle(picture, cv::Rect(30, 30, 30, 30), 255, cv::FILLED);   // a parcel
  cv::rectangle(picture, cv::Rect(40, 40, 10, 10), 0, cv::FILLED);     // with a hole: still one
  cv::rectangle(picture, cv::Rect(100, 30, 30, 30), 255, cv::FILLED);  // a second parcel
  cv::rectangle(picture, cv::Rect(150, 70, 3, 3), 255, cv::FILLED);    // noise
  cv::rectangle(picture, cv::Rect(10, 50, 15, 8), 255, cv::FILLED);    // an arm from the left
  const visionmod::ObjectCount count = visionmod::CountObjects(picture, kept, 20);
  EXPECT_EQ(count.whole, 2);
  EXPECT_EQ(count.cutByEdge, 1);
  EXPECT_EQ(visionmod::CountObjects(cv::Mat(), kept, 20).whole, 0);
}

TEST(RestWatch, AtRestOnceTheLastFramesAgreeWithinTheInterval) {
  auto result = [](float x, float y, float z) {
    visionmod::MeasureResult r;
    r.x = x;
    r.y = y;
    r.z = z;
    return r;
  };
  visionmod::RestWatch watch(3, 2);
  EXPECT_FALSE(watch.Add(result(300, 200, 150)));
  EXPECT_FALSE(watch.Add(result(310, 200, 150)));  // moved: a new run
  EXPECT_FALSE(watch.Add(result(201, 311, 150)));  // the sides the other way round: same box
  EXPECT_TRUE(watch.Add(result(310, 202, 151)));
  // Creeping by 1 mm a frame is moving, whatever the interval of two neighbours.
  visionmod::RestWatch creep(3, 2);
  EXPECT_FALSE(creep.Add(result(300, 200, 150)));
  EXPECT_FALSE(creep.Add(result(301.5f, 200, 150)));
  EXPECT_FALSE(creep.Add(result(303, 200, 150)));
  EXPECT_FALSE(creep.Add(result(304.5f, 200, 150)));
  // A box that slides keeps its sizes: its outline's place tells (0.5 mm a pixel here).
  auto placed = [&](float centreXPx) {
    visionmod::MeasureResult r = result(300, 200, 150);
    r.centreXPx = centreXPx;
    r.centreYPx = 300;
    r.mmPerPx = 0.5f;
    return r;
  };
  visionmod::RestWatch slide(2, 2);
  EXPECT_FALSE(slide.Add(placed(400)));
  EXPECT_FALSE(slide.Add(placed(405)));  // 2.5 mm
  EXPECT_TRUE(slide.Add(placed(409)));   // 2 mm
  // Nothing on the platform, frame after frame, is at rest too.
  visionmod::RestWatch empty(2, 1);
  EXPECT_FALSE(empty.Add(visionmod::MeasureResult()));
  EXPECT_TRUE(empty.Add(visionmod::MeasureResult()));
}

// The frame loop in trade mode on a described camera whose box the test moves frame by frame.
class TradeRunLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(visiontest::UseConfiguration(configuration));
    params.PhotoPath = dir.file("photo.png");
  }
  void TearDown() override { Stop(); }

  void Start(double restTimeoutS) {
    dimcam::DeviceDescription camera =
        dimcam::DescribeCamera("TRADE-1", {dimcam::StreamType::Depth, dimcam::StreamType::Color});
    camera.frames = [this](const std::vector<dimcam::StreamProfile>&, unsigned long long n) {
      dimcam::Scene scene;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The platform is empty for the start-up calibration; then a box that moves 20 mm along
        // x with every frame while moves are left.
        if (movesLeft_ > 0 || movingForever_) {
          --movesLeft_;
          ++step_;
        }
        scene = boxShown_ ? Platform({Box(300, 200, 150, -100.0f + 20.0f * (step_ % 8), 40)})
                          : Platform();
      }
      ++frames;
      return dimcam::RenderFrameSet(scene, visiontest::kWidth, visiontest::kHeight, n);
    };
    visionmod::Options options = WithTrade(visiontest::OptionsFor(dir));
    options.trade.restFrames = 3;
    options.trade.restTimeoutS = restTimeoutS;
    options.camera = visiontest::OnlyThis(dimcam::MakeListedBackend({camera}));
    vision = std::make_unique<visionmod::Vision>(params, m, configuration, std::move(options));
    testing::internal::CaptureStdout();
    capturing = true;
    result = std::async(std::launch::async, [this] { vision->Run(false); });
  }
  void Stop() {
    if (!capturing) return;
    params.APPLICATION_STOP_REQUEST = true;
    result.wait();
    out = testing::internal::GetCapturedStdout();
    capturing = false;
  }
  void Move(int frames, bool forever = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    boxShown_ = true;
    movesLeft_ = frames;
    movingForever_ = forever;
  }
  bool WaitAnswered() {
    return testsupport::WaitUntil([&] { return core::Handshake(m.is_measured).Answered(); }, 20s);
  }

  testsupport::TempDir dir;
  CoreParams params;
  Measurement m;
  Configuration configuration;
  std::unique_ptr<visionmod::Vision> vision;
  std::future<void> result;
  bool capturing = false;
  std::string out;
  std::atomic<int> frames{0};

 private:
  std::mutex mutex_;
  int movesLeft_ = 0;
  bool movingForever_ = false;
  bool boxShown_ = false;
  int step_ = 0;
};

TEST_F(TradeRunLoop, ABoxMovedBetweenFramesIsMeasuredOnlyOnceItRests) {
  // The bound is far: the box rests long before it.
  Start(testsupport::Scaled(std::chrono::milliseconds(20000)).count() / 1000.0);
  ASSERT_TRUE(WaitAnswered());  // the start-up measurement, of a box at rest
  Move(5);
  const int before = frames;
  core::Handshake(m.is_measured).Ask();
  ASSERT_TRUE(WaitAnswered());
  // Five frames each with the box at another place, the fifth where it stops, and two more that
  // agree with it: one request, one answer, at rest.
  EXPECT_GE(frames - before, 5 + 2);
  EXPECT_FALSE(m.MEASURE_ERROR_EMPTY_X);
  EXPECT_FALSE(m.MEASURE_ERROR_EMPTY_Z);
  EXPECT_NEAR(std::max(m.x.load(), m.y.load()), 300, 3);
  EXPECT_NEAR(m.z, 150, 1);
  Stop();
  EXPECT_EQ(out.find("the box moved"), std::string::npos) << out;
}

TEST_F(TradeRunLoop, ABoxThatKeepsMovingGivesNothingAfterTheBound) {
  Start(0.3);
  ASSERT_TRUE(WaitAnswered());
  Move(0, true);
  core::Handshake(m.is_measured).Ask();
  ASSERT_TRUE(WaitAnswered());
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.z, 0);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_X);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_Y);
  EXPECT_TRUE(m.MEASURE_ERROR_EMPTY_Z);
  Stop();
  EXPECT_NE(out.find("Vision: Nothing measured: the box moved"), std::string::npos) << out;
}

}  // namespace
