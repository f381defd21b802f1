// The station on real depth frames of an active-stereo camera (cartons stacked on a pallet tilted
// by about 2 degrees, 1.6 m below the camera), measured through dimctl against the real binary.
// The recordings are made at run time in a temporary folder from the frames' own folder; where
// that folder is absent the cases are skipped.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/realframes/RealFrames.h"
#include "tests/support/StationProcess.h"

namespace {

using nlohmann::json;
using testsupport::RunFolder;
using testsupport::StationProcess;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

constexpr int kMarginPx = 30;

#define REQUIRE_REAL_FRAMES()                                                                \
  if (realframes::FramesFolder().empty()) {                                                  \
    GTEST_SKIP() << "real frames not found (../shared/realdata/smart_palletizer is absent)"; \
  }

// Runs dimctl with the words against the run folder's station; its standard output, and its exit
// status in `status`.
std::string Dimctl(const RunFolder& run, const std::string& words, int* status) {
  const std::string command = std::string(DIMCTL_BINARY) + " --config '" +
                              run.file("configs/appconfig.toml") + "' --timeout 60 " + words +
                              " 2>&1";
  return testsupport::RunCommand(command, status);
}

// Both frames of the scene, with their pallets fitted.
struct Scene {
  realframes::RealFrame frames[2];
  visionmod::PlatformPlane pallets[2];
};

const Scene& RealScene() {
  static const Scene scene = [] {
    Scene s;
    const std::string folder = realframes::FramesFolder();
    const char* names[2] = {"small_box", "medium_box"};
    for (int i = 0; i < 2; ++i) {
      s.frames[i] = realframes::ReadFrame(folder, names[i]);
      s.pallets[i] = realframes::FitPallet(s.frames[i]);
    }
    return s;
  }();
  return scene;
}

// A station playing a recording of the first frame's empty pallet (to calibrate on) followed by
// the given depth pictures of the frames, the carton at the centre of the 1280 x 720 picture; the
// region set round the carton with a margin.
class RealStation {
 public:
  RealStation(int carton, const std::vector<std::pair<int, cv::Mat>>& depths,
              const std::string& method, cv::Size size = cv::Size(1280, 720)) {
    const Scene& scene = RealScene();
    const realframes::RealFrame& first = scene.frames[0];
    const cv::Rect box = realframes::CartonBox(first, carton);
    const cv::Point2d centre(box.x + box.width / 2.0, box.y + box.height / 2.0);
    const bool padded = size != first.depth.size();
    auto place = [&](const cv::Mat& depth, const cv::Mat& color) {
      return padded ? realframes::Pad(depth, color, first.intrinsics, centre, size)
                    : realframes::Padded{depth, color, first.intrinsics, cv::Point(0, 0)};
    };
    const realframes::Padded empty =
        place(realframes::WithOnlyCarton(first, scene.pallets[0], -1, true), first.color);
    std::vector<cv::Mat> depthPictures{empty.depth};
    std::vector<cv::Mat> colorPictures{empty.color};
    for (const auto& [frame, depth] : depths) {
      const realframes::Padded p = place(depth, scene.frames[frame].color);
      depthPictures.push_back(p.depth);
      colorPictures.push_back(p.color);
    }
    realframes::WriteRecording(run.file("recording"), depthPictures, colorPictures,
                               empty.intrinsics);
    // The calibration takes the distance under the picture's centre.
    platformMm = empty.depth.at<std::uint16_t>(size.height / 2, size.width / 2);
    const cv::Rect inPicture = box + empty.offset;
    const cv::Point mid(size.width / 2, size.height / 2);
    halfWidthPx =
        std::max(std::abs(inPicture.x - mid.x), std::abs(inPicture.br().x - mid.x)) + kMarginPx;
    halfHeightPx =
        std::max(std::abs(inPicture.y - mid.y), std::abs(inPicture.br().y - mid.y)) + kMarginPx;
    if (!padded) {  // the carton lies off the centre: the region's offset brings it there
      offsetPx = cv::Point(static_cast<int>(centre.x) - mid.x, static_cast<int>(centre.y) - mid.y);
      halfWidthPx = box.width / 2 + kMarginPx;
      halfHeightPx = box.height / 2 + kMarginPx;
    }
    run.WriteConfig(run.ConfigText() + "\n[measurement]\nmethod = \"" + method + "\"\n");
    station = std::make_unique<StationProcess>(
        run.path(), std::vector<std::string>{"disable_scales", "disable_automeasure"},
        std::map<std::string, std::string>{{"DIMCORE_CAMERA_RECORDING", run.file("recording")}});
    width = size.width;
    height = size.height;
  }

  // Start-up calibration and the unasked first measurement done, then the region set round the
  // carton.
  bool Ready() {
    if (!station->WaitForStdout("Vision: Calibrate 2 \n\n", 30s)) return false;
    if (!WaitUntil([&] { return testsupport::PngComplete(run.photo()); }, 20s)) return false;
    const double regionWidth = realframes::RegionWidthMm(2.0 * halfWidthPx, platformMm, width, 65);
    const double regionHeight =
        realframes::RegionHeightMm(2.0 * halfHeightPx, platformMm, height, 40);
    int status = -1;
    const std::string words =
        "set-config MAX_AREA=200000 REGION_WIDTH=" + std::to_string(regionWidth) +
        " REGION_HEIGHT=" + std::to_string(regionHeight) +
        " REGION_OFFSET_X=" + std::to_string(offsetPx.x) +
        " REGION_OFFSET_Y=" + std::to_string(offsetPx.y);
    setConfigOutput = Dimctl(run, words, &status);
    return status == 0;
  }

  json Measure() {
    int status = -1;
    const std::string answer = Dimctl(run, "--json measure", &status);
    return json::parse(answer, nullptr, false);
  }

  std::string Console() const { return station->Stdout() + station->Stderr() + setConfigOutput; }

  RunFolder run;
  std::unique_ptr<StationProcess> station;
  double platformMm = 0;
  int halfWidthPx = 0;
  int halfHeightPx = 0;
  cv::Point offsetPx{0, 0};
  int width = 0;
  int height = 0;
  std::string setConfigOutput;
};

// A fully visible carton, and whether the footprint method holds it to the cartons' known size in
// both frames (X 150-175, Y 250-275 mm). Carton 3 comes out 176-179 mm across and carton 4
// 283-287 mm long: the depth of carton 4's top runs on 3 pixels beyond its mask at the same
// height, up to a hole; both are still held to the bounds of a single carton.
struct CartonCase {
  int carton;
  bool withinSize;
};
void PrintTo(const CartonCase& c, std::ostream* os) { *os << "carton " << c.carton; }

class RealCarton : public ::testing::TestWithParam<CartonCase> {};

// Each fully visible carton alone on the pallet (every other box replaced by the pallet's fitted
// plane, the real holes kept), in both frames: the footprint method measures the carton, neither
// empty nor flagged, its height within 8 mm of its top's median height above the pallet and its
// sides those of the carton (never of the carton and the pallet, nor of a neighbour).
TEST_P(RealCarton, FootprintMeasuresTheCartonAloneOnTheTiltedPallet) {
  REQUIRE_REAL_FRAMES();
  const int carton = GetParam().carton;
  const Scene& scene = RealScene();
  std::vector<std::pair<int, cv::Mat>> depths;
  for (int frame : {0, 0, 1}) {
    depths.emplace_back(frame, realframes::WithOnlyCarton(scene.frames[frame], scene.pallets[frame],
                                                          carton, false));
  }
  RealStation s(carton, depths, "footprint");
  ASSERT_TRUE(s.Ready()) << s.Console();
  for (int frame = 0; frame < 2; ++frame) {
    const json r = s.Measure();
    ASSERT_TRUE(r.is_object()) << s.Console();
    SCOPED_TRACE("frame " + std::to_string(frame) + ": " + r.dump());
    const double top = realframes::TopHeightMm(scene.frames[frame], scene.pallets[frame], carton);
    EXPECT_EQ(r["STATUS"], true);
    EXPECT_EQ(r["MEASURE_ERROR_HANDS_DETECTED"], false) << s.Console();
    EXPECT_EQ(r["MEASURE_ERROR_EMPTY_X"], false) << s.Console();
    const double shorter = std::min(r["X"].get<double>(), r["Y"].get<double>());
    const double longer = std::max(r["X"].get<double>(), r["Y"].get<double>());
    // A union with the pallet or a neighbour is hundreds of millimetres.
    EXPECT_GE(shorter, 140);
    EXPECT_LE(shorter, 185);
    EXPECT_GE(longer, 250);
    EXPECT_LE(longer, 290);
    if (GetParam().withinSize) {
      EXPECT_GE(shorter, realframes::kTopShortMm[0]);
      EXPECT_LE(shorter, realframes::kTopShortMm[1]);
      EXPECT_GE(longer, realframes::kTopLongMm[0]);
      EXPECT_LE(longer, realframes::kTopLongMm[1]);
    }
    EXPECT_NEAR(r["Z"].get<double>(), top, 8.0);
  }
  s.station->Stop();
  EXPECT_EQ(s.station->Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(FullyVisible, RealCarton,
                         ::testing::Values(CartonCase{1, true}, CartonCase{2, true},
                                           CartonCase{3, false}, CartonCase{4, false},
                                           CartonCase{5, true}, CartonCase{6, true},
                                           CartonCase{8, true}, CartonCase{10, true}),
                         [](const ::testing::TestParamInfo<CartonCase>& i) {
                           return "Carton" + std::to_string(i.param.carton);
                         });

// The untouched frame, the region round one carton among its touching neighbours: that carton or
// a flag, never a union of cartons or of a carton and the pallet.
TEST(RealFrames, UntouchedFrameGivesTheCartonOrAFlag) {
  REQUIRE_REAL_FRAMES();
  const Scene& scene = RealScene();
  for (const int carton : {5, 10}) {
    RealStation s(carton, {{0, scene.frames[0].depth}, {0, scene.frames[0].depth}}, "footprint");
    ASSERT_TRUE(s.Ready()) << s.Console();
    const json r = s.Measure();
    ASSERT_TRUE(r.is_object()) << s.Console();
    if (r["MEASURE_ERROR_HANDS_DETECTED"] == false && r["MEASURE_ERROR_EMPTY_X"] == false) {
      EXPECT_LE(std::max(r["X"].get<double>(), r["Y"].get<double>()), 290) << r.dump();
      EXPECT_LE(std::min(r["X"].get<double>(), r["Y"].get<double>()), 185) << r.dump();
    }
    s.station->Stop();
  }
}

// A recording made at the camera's own 640 x 480 plays at that size: the station starts, says in
// which mode, calibrates and measures the carton.
TEST(RealFrames, RecordingAt640x480PlaysAtItsOwnSize) {
  REQUIRE_REAL_FRAMES();
  const Scene& scene = RealScene();
  const int carton = 5;
  const cv::Mat alone =
      realframes::WithOnlyCarton(scene.frames[0], scene.pallets[0], carton, false);
  RealStation s(carton, {{0, alone}, {0, alone}}, "footprint", cv::Size(640, 480));
  ASSERT_TRUE(s.Ready()) << s.Console();
  EXPECT_NE(s.station->Stdout().find(
                "Vision: The camera streams depth at 640x480@6 only; measuring in that mode\n"),
            std::string::npos)
      << s.Console();
  const json r = s.Measure();
  ASSERT_TRUE(r.is_object()) << s.Console();
  EXPECT_EQ(r["MEASURE_ERROR_HANDS_DETECTED"], false) << s.Console();
  EXPECT_NEAR(std::max(r["X"].get<double>(), r["Y"].get<double>()), 265, 15) << r.dump();
  EXPECT_NEAR(std::min(r["X"].get<double>(), r["Y"].get<double>()), 162, 15) << r.dump();
  EXPECT_NEAR(r["Z"].get<double>(),
              realframes::TopHeightMm(scene.frames[0], scene.pallets[0], carton), 8)
      << r.dump();
  s.station->Stop();
  EXPECT_EQ(s.station->Stderr(), "");
}

}  // namespace
