// Box measurement: the largest outline within the area window inside the measuring region, its
// minimum-area rectangle, the corners placed in space at the depth of the rectangle's centre, and
// the height from the calibrated platform distance.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "vision/Console.h"
#include "vision/DebugWindows.h"
#include "vision/Footprint.h"
#include "vision/HandDetection.h"
#include "vision/ObjectCount.h"
#include "vision/RegionGeometry.h"
#include "vision/Snapshots.h"
#include "vision/Vision.h"

namespace visionmod {
namespace {

using Clock = std::chrono::steady_clock;

// The windows searched round a centre pixel without depth (half sides, pixels), and how many depths
// the median needs.
constexpr int kCentreWindowRadii[] = {1, 2, 4, 8, 16};
constexpr int kCentreWindowMinValues = 5;
// The share of the depth by which the centre pixel may differ from the median around it: far more
// than the camera's noise (a few millimetres at a metre), far less than a wrong value's error.
constexpr float kCentreAgreement = 0.02f;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An 8-bit 3-channel matrix over a frame's own pixels (no copy), or an empty matrix when the frame
// has no such pixels.
cv::Mat WrapPixels(const dimcam::VideoFrame& frame) {
  if (!frame || frame.get_writable_data() == nullptr || frame.get_bytes_per_pixel() != 3 ||
      frame.get_width() <= 0 || frame.get_height() <= 0) {
    return cv::Mat();
  }
  return cv::Mat(frame.get_height(), frame.get_width(), CV_8UC3, frame.get_writable_data(),
                 static_cast<size_t>(frame.get_stride_in_bytes()));
}

bool IsRgb(const dimcam::Frame& frame) {
  return frame.get_profile().format() == dimcam::Format::RGB8;
}

// Red in the channel order of the picture it is drawn on.
cv::Scalar Red(bool rgb) { return rgb ? cv::Scalar(255, 0, 0, 0) : cv::Scalar(0, 0, 255, 0); }

// PNG files and windows take blue first; frames in RGB order are turned round for them.
cv::Mat InFileOrder(const cv::Mat& picture, bool rgb) {
  if (!rgb) return picture;
  cv::Mat bgr;
  cv::cvtColor(picture, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

// The depth under the rectangle's centre, metres: the centre pixel's own when it agrees with the
// depths around it; otherwise (a hole in the top face, or one of the wrong values a stereo camera
// reads beside holes, often at half the distance) the median of the depths in a square around it,
// grown until a few pixels have depth, so that one pixel neither loses the box nor makes its
// height. 0 when nothing near has depth.
float DepthNearCentre(const dimcam::DepthFrame& depth, cv::Point2f center) {
  const int width = depth.get_width();
  const int height = depth.get_height();
  if (!(center.x > -1 && center.x < width && center.y > -1 && center.y < height)) return 0;
  const int col = std::clamp(static_cast<int>(center.x), 0, width - 1);
  const int row = std::clamp(static_cast<int>(center.y), 0, height - 1);
  const float own = depth.get_distance(col, row);
  std::vector<float> found;
  for (const int radius : kCentreWindowRadii) {
    found.clear();
    for (int r = std::max(0, row - radius); r <= std::min(height - 1, row + radius); ++r) {
      for (int c = std::max(0, col - radius); c <= std::min(width - 1, col + radius); ++c) {
        const float d = depth.get_distance(c, r);
        if (d > 0) found.push_back(d);
      }
    }
    if (static_cast<int>(found.size()) >= kCentreWindowMinValues) break;
  }
  if (found.empty()) return own;
  const auto middle = found.begin() + static_cast<std::ptrdiff_t>(found.size() / 2);
  std::nth_element(found.begin(), middle, found.end());
  const float around = *middle;
  if (own > 0 && std::abs(own - around) <= kCentreAgreement * around) return own;
  return around;
}

// The contour method: the rectangle's corners placed in space at the depth read at its centre
// (every corner at that one depth), the height from the platform distance. `center` is the
// rectangle's centre. Without depth near the centre nothing of the box is known: all zeros.
MeasureResult ContourDimensions(const cv::Point2f (&points)[4], cv::Point2f center,
                                const dimcam::DepthFrame& depth,
                                const dimcam::Intrinsics& intrinsics, float platformMm) {
  // A centre beyond the picture (possible for a rectangle around an outline cut at the image edge)
  // has no depth.
  const float d = DepthNearCentre(depth, center);
  cv::Point2f correctPoints[4];
  for (int i = 0; i < 4; ++i) {
    const float pixel[2] = {points[i].x, points[i].y};
    float point[3];
    dimcam::DeprojectPixelToPoint(point, intrinsics, pixel, d);
    correctPoints[i] = cv::Point2f(point[0], point[1]);
  }
  auto sideMm = [&](int from, int to) {
    const float dx = correctPoints[to].x - correctPoints[from].x;
    const float dy = correctPoints[to].y - correctPoints[from].y;
    const double squared = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
    return static_cast<float>(std::sqrt(squared) * 1000.0);
  };
  MeasureResult result;
  if (!(d > 0)) return result;
  result.x = sideMm(1, 2);
  result.y = sideMm(2, 3);
  const float centerPixel[2] = {center.x, center.y};
  float centerPoint[3];
  dimcam::DeprojectPixelToPoint(centerPoint, intrinsics, centerPixel, d);
  result.z = static_cast<float>(platformMm - centerPoint[2] * 1000.0f);
  return result;
}

// A result that must not go out as a measurement: a side or height that is not a positive finite
// number (a box cannot stand below the platform). Zeros then, with the reason.
bool Plausible(const MeasureResult& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z) && r.x > 0 && r.y > 0 &&
         r.z > 0;
}

// Where the outline lies, for the rest check: its centre and the size of a pixel at its top.
void PlaceOutline(const cv::Point2f (&corners)[4], cv::Point2f centre, MeasureResult& result) {
  const double sidesPx = cv::norm(corners[2] - corners[1]) + cv::norm(corners[3] - corners[2]);
  result.centreXPx = centre.x;
  result.centreYPx = centre.y;
  result.mmPerPx = sidesPx > 0 ? static_cast<float>((result.x + result.y) / sidesPx) : 0.0f;
}

// One line for a measurement that gives nothing, so that an empty answer is never silent.
void SayNothingMeasured(const std::string& why) {
  std::cout << kVision + "Nothing measured: " + why + ".\n";
}

}  // namespace

MeasureResult Vision::Measure(dimcam::DepthFrame depth, dimcam::VideoFrame color, bool debug,
                              bool printImage) {
  // A picture the image library cannot take (an unusual size or format) is one empty answer, not
  // the end of the station.
  try {
    return MeasureUnguarded(std::move(depth), std::move(color), debug, printImage);
  } catch (const cv::Exception& e) {
    SayNothingMeasured(std::string("the picture could not be processed (") + e.what() + ")");
    return MeasureResult();
  }
}

MeasureResult Vision::MeasureUnguarded(dimcam::DepthFrame depth, dimcam::VideoFrame color,
                                       bool debug, bool printImage) {
  // One parameter set for the whole call, whatever a client sets meanwhile.
  const ConfigurationStruct parameters = configuration_.GetAll();
  const Region region = RegionOf(parameters);
  const bool footprint = params_.MeasureMethod == MeasuringMethod::Footprint;
  auto mask = [&](cv::Mat picture) { return IgnoreNotRegionArea(picture, region).image; };
  MeasureTimings local;
  MeasureTimings& t = timings_ != nullptr ? *timings_ : local;
  Clock::time_point start = Clock::now();
  MeasureResult result;

  // Frozen: the documented name of the depth stream's intrinsics.
  const dimcam::Intrinsics inrist =
      depth.get_profile().as<dimcam::VideoStreamProfile>().get_intrinsics();

  // With a fitted plane the footprint method's objects are what stands above it by more than the
  // camera's noise, wherever the plane lies: a tilted platform is never an object, and flat
  // parcels below the calibration's 30 mm margin are.
  if (footprint && platform_.fitted) {
    // Only the region's pixels are looked at afterwards.
    const cv::Rect within =
        IgnoreNotRegionArea(cv::Mat::zeros(depth.get_height(), depth.get_width(), CV_8UC1), region)
            .kept;
    depth = KeepAbovePlane(depth, inrist, platform_, ObjectMarginMm(platform_), within);
  }
  dimcam::VideoFrame colored = colorFilter_.colorize(depth);
  t.colorizeMs = MsSince(start);
  cv::Mat image = WrapPixels(colored);
  if (image.empty()) {
    // Frozen: the message as operators know it; it is the coloured depth picture that is missing.
    std::cout << kVision + "Image file not found\n";
    result.noDepthPicture = true;
    return result;
  }
  const bool depthRgb = IsRgb(colored);

  start = Clock::now();
  // Every mask of this call has the image's size and the one parameter set: one region.
  const MaskedRegion masked = IgnoreNotRegionArea(image, region);
  cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
  t.maskMs = MsSince(start);

  start = Clock::now();
  std::vector<std::vector<cv::Point>> contours;
  cv::Mat contourOutput = image.clone();
  cv::findContours(contourOutput, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE,
                   cv::Point(0, 0));

  // The colour picture carries the outline. A colour frame that does not match the depth picture
  // (missing, another size or pixel format) cannot be drawn on: a black picture stands in for it,
  // and the measurement, which rests on depth alone, goes on.
  cv::Mat boxImage = WrapPixels(color);
  bool colorRgb = IsRgb(color);
  if (boxImage.size() != image.size()) {
    std::cout << kVision +
                     "Colour frame does not match the depth frame; colour picture left black\n";
    boxImage = cv::Mat::zeros(image.size(), CV_8UC3);
    colorRgb = false;
  }
  cv::Mat boxImageDepth = WrapPixels(colored);

  cv::Mat resultImage = boxImage.clone();
  outputImage_ = mask(resultImage);

  cv::Mat contourImage = cv::Mat::zeros(image.size(), CV_8UC3);
  const cv::Scalar colors[3] = {cv::Scalar(255, 0, 0, 0), cv::Scalar(0, 255, 0, 0),
                                cv::Scalar(0, 0, 255, 0)};

  int maxAreaContourId = -1;
  bool foundArea = false;
  double maxArea = 0;
  for (size_t i = 0; i < contours.size(); ++i) {
    const double area = cv::contourArea(contours[i], false);
    if (parameters.MIN_AREA < area && area < parameters.MAX_AREA &&
        (!foundArea || area > maxArea)) {
      maxArea = area;
      maxAreaContourId = static_cast<int>(i);
      foundArea = true;
    }
  }
  t.contoursMs = MsSince(start);

  if (foundArea) {
    start = Clock::now();
    const std::vector<cv::Point>& chosen = contours[maxAreaContourId];
    const cv::RotatedRect rect = cv::minAreaRect(chosen);
    cv::Point2f points[4];
    rect.points(points);

    const RegionBounds b =
        HandCheckBounds(colored.get_width(), colored.get_height(), masked.regionWidthInPx,
                        masked.regionHeightInPx, region.offsetX, region.offsetY);
    std::cout << HandsCheckingLine(masked.regionWidthInPx, masked.regionHeightInPx, region.offsetX,
                                   region.offsetY);

    // With the footprint method the box is its top face: the object's outline may also take in
    // whatever touches the box at another height (a neighbour, a rise of the platform), which is
    // neither measured nor a reason to flag the box. The hand check looks at the top face's
    // outline and rectangle when there is one.
    FootprintResult f;
    std::vector<cv::Point> checked = chosen;
    cv::Point2f checkedCorners[4] = {points[0], points[1], points[2], points[3]};
    if (footprint) {
      // The fitted plane when the last calibration found one; without it (Measure called without
      // a calibration) the platform square to the axis at MAX_DEPTH.
      f = MeasureFootprint(depth, inrist, image, chosen,
                           platform_.fitted ? platform_ : PerpendicularPlane(parameters.MAX_DEPTH));
      if (f.found && !f.topFace.empty()) {
        std::vector<std::vector<cv::Point>> outlines;
        cv::findContours(f.topFace, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE,
                         f.topFaceOrigin);
        if (!outlines.empty()) {
          checked =
              *std::max_element(outlines.begin(), outlines.end(),
                                [](const auto& a, const auto& b) { return a.size() < b.size(); });
          std::copy(f.outline, f.outline + 4, checkedCorners);
        }
      }
    }
    bool hands = CheckHands(checkedCorners, b.xMin, b.yMin, b.xMax, b.yMax);
    // Where the region takes in the picture's border, or the columns a stereo camera has no depth
    // in, the object may go on unseen beyond them: cut as by the region's own edge.
    if (!hands && ReachesPictureEdge(checked, depth, depthlessBand_)) {
      std::cout << kVision + "Object cut by the edge of the picture\n";
      hands = true;
    }
    // An outline cut square by the mask keeps its corners on the last kept pixels, half a pixel
    // inside the bounds, so the corner test misses a box (or arm) that goes on beyond the region
    // straight across an edge; its outline lies along that edge.
    if (!hands && TouchesRegionEdge(checked, masked.kept)) {
      std::cout << kVision + "Object cut by the edge of the measuring region\n";
      hands = true;
    }
    if (hands) std::cout << kVision + "HANDS DETECTED\n";

    // What is drawn: the outline's rectangle, or with the footprint method the fitted rectangle
    // seen at the top face.
    cv::Point2f drawn[4] = {points[0], points[1], points[2], points[3]};
    cv::Point2f center = GetMiddlePoint(points[0], points[2]);
    if (footprint) {
      if (steepPlatformDeg_ > 0) {
        char why[160];
        std::snprintf(why, sizeof why,
                      "the platform is tilted by %.1f degrees to the camera, too steep to measure "
                      "from (level the mount and calibrate again)",
                      steepPlatformDeg_);
        SayNothingMeasured(why);
      } else if (!f.found) {
        SayNothingMeasured("no top face among the outline's pixels");
      } else if (f.uncertain) {
        std::cout << kVision +
                         "The box's sides cannot be told to a few millimetres; nothing "
                         "measured.\n";
      } else {
        result.x = f.x;
        result.y = f.y;
        result.z = f.z;
        std::copy(f.outline, f.outline + 4, drawn);
        center = f.center;
      }
    } else {
      result = ContourDimensions(points, center, depth, inrist, parameters.MAX_DEPTH);
      if (result.x == 0 && result.y == 0 && result.z == 0) {
        SayNothingMeasured("no depth near the outline's centre");
      }
    }
    if ((result.x != 0 || result.y != 0 || result.z != 0) && !Plausible(result)) {
      char why[160];
      std::snprintf(why, sizeof why,
                    "the sizes found are not a box's (X=%.1f Y=%.1f Z=%.1f mm; a height at or "
                    "below the platform, or a side not a number)",
                    static_cast<double>(result.x), static_cast<double>(result.y),
                    static_cast<double>(result.z));
      SayNothingMeasured(why);
      result = MeasureResult();
    }
    result.handsDetected = hands;
    if (result.x > 0) PlaceOutline(drawn, center, result);
    if (trade_.enabled) OneParcelOnly(image, masked.kept, parameters.MIN_AREA, result);
    t.contoursMs += MsSince(start);

    start = Clock::now();
    const cv::Scalar outline = Red(colorRgb);
    const cv::Scalar outlineDepth = Red(depthRgb);
    for (int j = 0; j < 4; ++j) {
      cv::line(boxImage, drawn[j], drawn[(j + 1) % 4], outline, 3, cv::LINE_AA, 0);
      cv::line(boxImageDepth, drawn[j], drawn[(j + 1) % 4], outlineDepth, 3, cv::LINE_AA, 0);
    }
    // In trade mode the labels show the sides as they are reported: in whole intervals.
    const int labelIntervalMm = trade_.enabled ? trade_.dMm : 0;
    if (parameters.DRAW_SIZE) {
      DrawSizeLabels(boxImage, result.x, result.y, result.z, center, outline, labelIntervalMm);
      DrawSizeLabels(boxImageDepth, result.x, result.y, result.z, center, outlineDepth,
                     labelIntervalMm);
    }
    cv::drawContours(contourImage, contours, maxAreaContourId, colors[maxAreaContourId % 3], 1,
                     cv::LINE_8, cv::noArray(), INT_MAX, cv::Point(0, 0));
    t.drawMs = MsSince(start);
  } else {
    SayNothingMeasured("no outline of an object in the measuring region");
  }

  start = Clock::now();
  if (printImage) {
    boxImage = InFileOrder(mask(boxImage).clone(), colorRgb);
    boxImageDepth = InFileOrder(mask(boxImageDepth).clone(), depthRgb);
    WriteSnapshots(snapshotDir_, params_.PhotoPath, boxImage, boxImageDepth);
    outputImageWithSize_ = boxImage;
  }
  t.snapshotsMs = MsSince(start);

  if (debug) {
    ShowDebugWindows(image, contourImage, printImage ? boxImage : InFileOrder(boxImage, colorRgb));
  }
  return result;
}

void Vision::OneParcelOnly(const cv::Mat& objects, const cv::Rect& kept, double minArea,
                           MeasureResult& result) const {
  const ObjectCount count = CountObjects(objects, kept, minArea);
  // Something reaching in from outside beside the box: the hand check of the box's own outline
  // cannot see it.
  if (count.cutByEdge > 0 && !result.handsDetected) {
    std::cout << kVision + "An object reaches into the measuring region from outside\n";
    std::cout << kVision + "HANDS DETECTED\n";
    result.handsDetected = true;
  }
  if (count.whole > 1) {
    SayNothingMeasured("more than one object on the platform");
    const bool hands = result.handsDetected;
    result = MeasureResult();
    result.handsDetected = hands;
  }
}

}  // namespace visionmod
