// Both measuring methods on the real depth frames of an active-stereo camera (cartons on a tilted
// pallet, about 1.6 m below the camera), as the station measures them: calibrated on the pallet
// with every box replaced by its fitted plane, then each fully visible carton alone on it (the
// other cartons replaced by the plane, the real holes kept), padded into 1280 x 720 with the
// carton at the centre and the region set round it with a margin. Two frames of the scene, eight
// cartons: sixteen measurements per method. Then the untouched frame round each carton. Prints
// every measurement, how many came out within the cartons' known size (X 150-175, Y 250-275 mm,
// Z within 8 mm of the top's median height above the pallet plane) and the median time of
// Measure per method.
//
//   vision_realframes_bench   (DIMCORE_REALDATA_DIR: the frames' folder when not beside the
//                              source tree)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/vision/BenchScenes.h"
#include "tests/realframes/RealFrames.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMarginPx = 30;

struct Outcome {
  int measured = 0;  // neither empty nor flagged
  int withinGoal = 0;
  int empty = 0;
  int flagged = 0;
  std::vector<double> ms;
};

dimcam::DepthFrame DepthOf(const cv::Mat& depth, const dimcam::Intrinsics& intrinsics) {
  return dimcam::MakeDepthFrame(intrinsics, std::vector<std::uint16_t>(depth.begin<std::uint16_t>(),
                                                                       depth.end<std::uint16_t>()));
}

dimcam::VideoFrame ColorOf(const cv::Mat& color, const dimcam::Intrinsics& intrinsics) {
  return dimcam::MakeColorFrame(
      intrinsics, std::vector<std::uint8_t>(color.data, color.data + color.total() * 3));
}

// Calibrates on `empty`, sets the region round `box` (pixels of the padded picture) and measures
// `scene` with the method.
visionmod::MeasureResult MeasureOne(MeasuringMethod method, const realframes::Padded& empty,
                                    const realframes::Padded& scene, cv::Rect box, double* ms) {
  visionbench::BenchStation station(1000);
  station.params.MeasureMethod = method;
  station.vision.Calibrate(DepthOf(empty.depth, empty.intrinsics));
  ConfigurationStruct c = station.configuration.GetAll();
  c.MAX_AREA = 200000;  // the default lies outside what a setter accepts
  c.REGION_OFFSET_X = 0;
  c.REGION_OFFSET_Y = 0;
  // The region is centred on the picture's centre, where the carton is.
  const double halfW = std::max(std::abs(box.x - 640), std::abs(box.br().x - 640)) + kMarginPx;
  const double halfH = std::max(std::abs(box.y - 360), std::abs(box.br().y - 360)) + kMarginPx;
  c.REGION_WIDTH = static_cast<float>(realframes::RegionWidthMm(2 * halfW, c.MAX_DEPTH, 1280));
  c.REGION_HEIGHT = static_cast<float>(realframes::RegionHeightMm(2 * halfH, c.MAX_DEPTH, 720));
  if (!station.configuration.SetAll(c)) std::fprintf(stderr, "region refused\n");
  const dimcam::DepthFrame depth =
      station.vision.FilterForMeasuring(DepthOf(scene.depth, scene.intrinsics));
  const auto start = Clock::now();
  const visionmod::MeasureResult r =
      station.vision.Measure(depth, ColorOf(scene.color, scene.intrinsics), false, false);
  *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return r;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const std::string folder = realframes::FramesFolder();
  if (folder.empty()) {
    std::printf("real frames not found (set DIMCORE_REALDATA_DIR)\n");
    return 0;
  }
  const MeasuringMethod methods[2] = {MeasuringMethod::Contour, MeasuringMethod::Footprint};
  const char* names[2] = {"contour", "footprint"};
  Outcome outcome[2];
  Outcome untouched[2];
  for (const char* frameName : {"small_box", "medium_box"}) {
    const realframes::RealFrame frame = realframes::ReadFrame(folder, frameName);
    const visionmod::PlatformPlane pallet = realframes::FitPallet(frame);
    std::printf("%s: pallet tilt %.2f deg, residual %.1f mm, %d pixels\n", frameName,
                pallet.TiltDeg(), pallet.residualMm, pallet.inliers);
    const cv::Mat emptyDepth = realframes::WithOnlyCarton(frame, pallet, -1, true);
    for (const int carton : realframes::kVisibleCartons) {
      const cv::Rect box = realframes::CartonBox(frame, carton);
      const cv::Point2d centre(box.x + box.width / 2.0, box.y + box.height / 2.0);
      const realframes::Padded empty =
          realframes::Pad(emptyDepth, frame.color, frame.intrinsics, centre);
      const double top = realframes::TopHeightMm(frame, pallet, carton);
      const cv::Rect padded = box + empty.offset;
      for (const bool alone : {true, false}) {
        const cv::Mat depth =
            alone ? realframes::WithOnlyCarton(frame, pallet, carton, false) : frame.depth;
        const realframes::Padded scene =
            realframes::Pad(depth, frame.color, frame.intrinsics, centre);
        for (int m = 0; m < 2; ++m) {
          double ms = 0;
          const visionmod::MeasureResult r = MeasureOne(methods[m], empty, scene, padded, &ms);
          Outcome& o = alone ? outcome[m] : untouched[m];
          o.ms.push_back(ms);
          const double shorter = std::min(r.x, r.y);
          const double longer = std::max(r.x, r.y);
          const bool empty = r.x == 0 || r.y == 0 || r.z == 0;
          const bool within = !empty && !r.handsDetected && shorter >= 150 && shorter <= 175 &&
                              longer >= 250 && longer <= 275 && std::fabs(r.z - top) <= 8;
          o.empty += empty;
          o.flagged += !empty && r.handsDetected;
          o.measured += !empty && !r.handsDetected;
          o.withinGoal += within;
          std::printf("  %-10s carton %2d %-9s %-9s X %6.1f Y %6.1f Z %6.1f (top %5.1f)%s%s\n",
                      frameName, carton, alone ? "alone" : "untouched", names[m], shorter, longer,
                      r.z, top, r.handsDetected ? " FLAGGED" : "",
                      within ? " ok" : (empty || r.handsDetected ? "" : " OFF"));
        }
      }
    }
  }
  for (int m = 0; m < 2; ++m) {
    std::printf(
        "%-9s alone: %2d of 16 measured unflagged, %2d within the goal, %2d empty, %2d flagged; "
        "untouched: %2d within, %2d flagged, %2d empty, %2d other; Measure median %.1f ms\n",
        names[m], outcome[m].measured, outcome[m].withinGoal, outcome[m].empty, outcome[m].flagged,
        untouched[m].withinGoal, untouched[m].flagged, untouched[m].empty,
        untouched[m].measured - untouched[m].withinGoal, Median(outcome[m].ms));
  }
  return 0;
}
