/*
 * Turns the real camera frames into test inputs. ReadFrame loads one frame's depth, colour and box
 * masks. FitPallet fits the pallet plane over pixels near the boxes but on none of them.
 * PlaneDepth and WithOnlyCarton use that plane to paint boxes out of the depth. TopHeightMm, Pad
 * and CartonBox measure a carton or shift a frame into a larger picture, and WriteRecording stores
 * the resulting pairs as a session folder.
 */
#include "tests/realframes/RealFrames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "camera/Frame.h"
#include "camera/recording/SessionFolder.h"

namespace realframes {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The pallet lies about 1.9 m from the camera, the floor 2.0 to 2.2 m: pixels of no box within
// these distances, beside the boxes, are the pallet's.
constexpr double kPalletNearMm = 1820;
constexpr double kPalletFarMm = 1970;
// How far beside the boxes the pallet is looked for, pixels.
constexpr int kPalletReachPx = 20;
// How far beyond a box's mask its mixed edge pixels reach.
constexpr int kMaskGrowPx = 2;

bool IsFolder(const std::string& path) {
  struct stat info {};
  // A failed stat, such as a missing path, yields false rather than an error.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

cv::Mat Read(const std::string& file, int flags) {
  cv::Mat picture = cv::imread(file, flags);
  // imread returns an empty matrix on failure instead of throwing, so this check is the only
  // failure signal.
  if (picture.empty()) throw std::runtime_error(file + ": cannot be read");
  return picture;
}

cv::Mat MaskOf(const std::string& file) {
  const cv::Mat raw = Read(file, cv::IMREAD_UNCHANGED);
  cv::Mat mask;
  // Any nonzero pixel of the mask file, whatever its value or bit depth, becomes 255 and all
  // others 0.
  cv::compare(raw, 0, mask, cv::CMP_GT);
  return mask;
}

// Every box's mask grown by its edge pixels, except `keep`'s own pixels.
cv::Mat OtherBoxes(const RealFrame& frame, int keep) {
  // With keep = -1 no index matches, so every carton is included.
  cv::Mat all = cv::Mat::zeros(frame.depth.size(), CV_8UC1);
  for (size_t i = 0; i < frame.cartons.size(); ++i) {
    if (static_cast<int>(i) != keep) all |= frame.cartons[i];
  }
  for (const cv::Mat& m : frame.others) all |= m;
  // A 5 x 5 rectangle grows each mask by kMaskGrowPx = 2 pixels on every side.
  cv::dilate(all, all,
             cv::getStructuringElement(cv::MORPH_RECT,
                                       cv::Size(2 * kMaskGrowPx + 1, 2 * kMaskGrowPx + 1)));
  // Clearing the kept carton after dilating stops its neighbours' grown edges from overwriting its
  // own pixels.
  if (keep >= 0) all.setTo(0, frame.cartons[static_cast<size_t>(keep)]);
  return all;
}

}  // namespace

std::string FramesFolder() {
  const char* given = std::getenv("DIMCORE_REALDATA_DIR");
  // An empty variable counts as unset and falls back to the path beside the source tree.
  const std::string folder =
      given != nullptr && *given != 0
          ? std::string(given)
          : std::string(DIMCORE_SOURCE_DIR) + "/../shared/realdata/smart_palletizer";
  // Only the presence of the small_box subfolder is checked, so other missing files surface later
  // as exceptions from ReadFrame.
  return IsFolder(folder + "/small_box") ? folder : "";
}

RealFrame ReadFrame(const std::string& folder, const std::string& name) {
  RealFrame frame;
  const std::string base = folder + "/" + name;
  frame.depth = Read(base + "/raw_depth.png", cv::IMREAD_UNCHANGED);
  if (frame.depth.type() != CV_16UC1) throw std::runtime_error(base + "/raw_depth.png: not 16-bit");
  cv::cvtColor(Read(base + "/color_image.png", cv::IMREAD_COLOR), frame.color, cv::COLOR_BGR2RGB);
  // The masks are the same regions in both frames; they are kept with the small boxes'.
  for (int i = 0; i <= 10; ++i) {
    // Exactly 11 carton masks (0 to 10) are required, and any missing file throws.
    frame.cartons.push_back(
        MaskOf(folder + "/small_box/masks/small_box_mask_" + std::to_string(i) + ".png"));
  }
  for (int i = 0; i <= 1; ++i) {
    frame.others.push_back(
        MaskOf(folder + "/medium_box/masks/medium_box_mask_" + std::to_string(i) + ".png"));
  }
  // The frames' intrinsics (fx 607.592, fy 606.738, ppx 315.667, ppy 249.538, no distortion).
  frame.intrinsics.width = frame.depth.cols;
  // The size comes from the depth image, so the intrinsics match whatever resolution was read.
  frame.intrinsics.height = frame.depth.rows;
  frame.intrinsics.fx = 607.59228515625f;
  frame.intrinsics.fy = 606.738037109375f;
  frame.intrinsics.ppx = 315.66650390625f;
  frame.intrinsics.ppy = 249.53839111328125f;
  return frame;
}

visionmod::PlatformPlane FitPallet(const RealFrame& frame) {
  const cv::Mat boxes = OtherBoxes(frame, -1);
  // The pallet shows between and beside the boxes: near them, at the pallet's distance.
  const cv::Rect near =
      (cv::boundingRect(boxes) + cv::Size(2 * kPalletReachPx, 2 * kPalletReachPx) -
       cv::Point(kPalletReachPx, kPalletReachPx)) &
      cv::Rect(0, 0, frame.depth.cols, frame.depth.rows);
  // Pixels outside the window or rejected by the tests below stay 0, so the fit sees only pallet
  // candidates.
  std::vector<std::uint16_t> values(frame.depth.total(), 0);
  for (int r = near.y; r < near.br().y; ++r) {
    for (int c = near.x; c < near.br().x; ++c) {
      const std::uint16_t v = frame.depth.at<std::uint16_t>(r, c);
      // Both bounds are strict, so a depth of exactly 1820 or 1970 mm is excluded.
      if (boxes.at<std::uint8_t>(r, c) == 0 && v > kPalletNearMm && v < kPalletFarMm) {
        values[static_cast<size_t>(r) * frame.depth.cols + c] = v;
      }
    }
  }
  const dimcam::DepthFrame depth = dimcam::MakeDepthFrame(frame.intrinsics, std::move(values));
  // The same window restricts the fit, so pallet pixels far from the boxes never count.
  return visionmod::FitPlatformPlane(depth, frame.intrinsics, near);
}

cv::Mat PlaneDepth(const RealFrame& frame, const visionmod::PlatformPlane& plane) {
  cv::Mat out(frame.depth.size(), CV_16UC1);
  for (int r = 0; r < out.rows; ++r) {
    for (int c = 0; c < out.cols; ++c) {
      const double d = visionmod::PlaneDepthAtPixel(plane, frame.intrinsics, static_cast<float>(c),
                                                    static_cast<float>(r));
      out.at<std::uint16_t>(r, c) =
          static_cast<std::uint16_t>(std::clamp(std::lround(d), 0L, 65535L));
    }
  }
  return out;
}

cv::Mat WithOnlyCarton(const RealFrame& frame, const visionmod::PlatformPlane& plane, int keep,
                       bool fillHoles) {
  const cv::Mat replaced = OtherBoxes(frame, keep);
  const cv::Mat planeDepth = PlaneDepth(frame, plane);
  cv::Mat out = frame.depth.clone();
  for (int r = 0; r < out.rows; ++r) {
    for (int c = 0; c < out.cols; ++c) {
      // Only pixels of other boxes, including their 2-pixel fringe, are touched; all other depths
      // keep their measured values.
      if (replaced.at<std::uint8_t>(r, c) == 0) continue;
      std::uint16_t& v = out.at<std::uint16_t>(r, c);
      // A zero depth is a hole and stays zero unless fillHoles asks for the plane there too.
      if (v != 0 || fillHoles) v = planeDepth.at<std::uint16_t>(r, c);
    }
  }
  return out;
}

double TopHeightMm(const RealFrame& frame, const visionmod::PlatformPlane& plane, int carton) {
  std::vector<double> heights;
  const cv::Mat& mask = frame.cartons[static_cast<size_t>(carton)];
  for (int r = 0; r < mask.rows; ++r) {
    for (int c = 0; c < mask.cols; ++c) {
      const std::uint16_t v = frame.depth.at<std::uint16_t>(r, c);
      // Holes inside the mask are skipped, and a carton with no valid pixel returns 0.
      if (mask.at<std::uint8_t>(r, c) == 0 || v == 0) continue;
      const float pixel[2] = {static_cast<float>(c), static_cast<float>(r)};
      float p[3];
      dimcam::DeprojectPixelToPoint(p, frame.intrinsics, pixel, v);
      const double q[3] = {p[0], p[1], p[2]};
      heights.push_back(plane.HeightMm(q));
    }
  }
  if (heights.empty()) return 0;
  // The top: the heights within 20 mm of the highest tenth's median, then their median.
  std::sort(heights.begin(), heights.end());
  // This is the 90th percentile of the sorted heights: with 200 heights it is heights[180].
  const double high = heights[heights.size() * 9 / 10];
  std::vector<double> top;
  for (const double h : heights) {
    // `top` always holds at least `high` itself, so the median below is never taken from an empty
    // vector.
    if (std::fabs(h - high) <= 20) top.push_back(h);
  }
  std::nth_element(top.begin(), top.begin() + static_cast<long>(top.size() / 2), top.end());
  return top[top.size() / 2];
}

Padded Pad(const cv::Mat& depth, const cv::Mat& color, const dimcam::Intrinsics& intrinsics,
           cv::Point2d centre, cv::Size size) {
  Padded padded;
  // For a 1280 x 720 picture and centre (320, 240) the offset is (320, 120), placing the 640 x 480
  // frame exactly in the middle.
  padded.offset = cv::Point(static_cast<int>(std::lround(size.width / 2.0 - centre.x)),
                            static_cast<int>(std::lround(size.height / 2.0 - centre.y)));
  padded.depth = cv::Mat::zeros(size, CV_16UC1);
  padded.color = cv::Mat::zeros(size, CV_8UC3);
  const cv::Rect target = cv::Rect(padded.offset, depth.size()) & cv::Rect(cv::Point(0, 0), size);
  // `source` is the part of the frame that lands inside the picture, so a centre near an edge
  // crops the frame instead of copying out of bounds.
  const cv::Rect source(target.tl() - padded.offset, target.size());
  depth(source).copyTo(padded.depth(target));
  color(source).copyTo(padded.color(target));
  padded.intrinsics = intrinsics;
  padded.intrinsics.width = size.width;
  padded.intrinsics.height = size.height;
  // Shifting the principal point by the offset keeps every moved pixel deprojecting to the same
  // 3-D point.
  padded.intrinsics.ppx += static_cast<float>(padded.offset.x);
  padded.intrinsics.ppy += static_cast<float>(padded.offset.y);
  return padded;
}

cv::Rect CartonBox(const RealFrame& frame, int carton) {
  return cv::boundingRect(frame.cartons[static_cast<size_t>(carton)]);
}

void WriteRecording(const std::string& folder, const std::vector<cv::Mat>& depths,
                    const std::vector<cv::Mat>& colors, const dimcam::Intrinsics& intrinsics) {
  dimcam::SessionWriter::Options options;
  options.device.name = "Recorded active-stereo camera";
  options.device.serial = "REAL-0001";
  options.pngCompression = 1;
  dimcam::SessionWriter writer(folder, options);
  for (size_t i = 0; i < depths.size(); ++i) {
    const cv::Mat& d = depths[i];
    const cv::Mat& c = colors[i];
    std::vector<std::uint16_t> values(d.begin<std::uint16_t>(), d.end<std::uint16_t>());
    // Each colour must be a continuous CV_8UC3 image, and `colors` must have at least as many
    // entries as `depths`.
    std::vector<std::uint8_t> pixels(c.data, c.data + c.total() * 3);
    const dimcam::StreamProfile depthProfile(dimcam::StreamType::Depth, 0, dimcam::Format::Z16, 6,
                                             intrinsics);
    const dimcam::StreamProfile colorProfile(dimcam::StreamType::Color, 0, dimcam::Format::RGB8, 6,
                                             intrinsics);
    dimcam::FrameInfo info;
    // Frame numbers start at 1.
    info.number = i + 1;
    std::vector<dimcam::Frame> frames{
        dimcam::MakeDepthFrame(depthProfile, std::move(values), 0.001f, info),
        dimcam::MakeVideoFrame(colorProfile, std::move(pixels), info)};
    writer.Add(dimcam::FrameSet(std::move(frames)));
  }
  writer.Finish();
}

double RegionWidthMm(double pixels, double distanceMm, int pictureWidth, double fowDeg) {
  // Under the pinhole model the view spans 2·d·tan(fov/2) at distance d: 100 pixels at 1000 mm
  // over a 1280-pixel width with 65° gives 100·2·1000·0.637/1280 ≈ 99.5 mm.
  return pixels * 2 * distanceMm * std::tan(fowDeg / 2 * kPi / 180) / pictureWidth;
}

double RegionHeightMm(double pixels, double distanceMm, int pictureHeight, double fowDeg) {
  // This is the same relation as the width, using the picture height and the vertical field of
  // view.
  return pixels * 2 * distanceMm * std::tan(fowDeg / 2 * kPi / 180) / pictureHeight;
}

}  // namespace realframes
