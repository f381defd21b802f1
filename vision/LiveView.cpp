// The pictures for the station's page: while someone looks, the frame pair the vision loop last
// took for a calibration or a measurement, colourised and encoded, at most a few times a second.
// They never take a frame from the camera: with a recording every frame taken is one less for the
// measurements, and which frame a measurement gets must not depend on who watches.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "vision/RegionGeometry.h"
#include "vision/Vision.h"

namespace visionmod {
namespace {

// At most this often; the page shows about four pictures a second.
constexpr std::chrono::milliseconds kLiveInterval{250};
// Pictures wider than this are scaled down first: enough for a phone, and cheap to encode.
constexpr int kLiveWidth = 640;
constexpr int kJpegQuality = 75;

// A frame's pixels in the order JPEG encoding takes them (a copy); empty when it has none.
cv::Mat InBgrOrder(const dimcam::VideoFrame& frame) {
  if (!frame || frame.get_data() == nullptr || frame.get_bytes_per_pixel() != 3 ||
      frame.get_width() <= 0 || frame.get_height() <= 0) {
    return cv::Mat();
  }
  const cv::Mat pixels(frame.get_height(), frame.get_width(), CV_8UC3,
                       const_cast<void*>(frame.get_data()),
                       static_cast<size_t>(frame.get_stride_in_bytes()));
  cv::Mat bgr;
  if (frame.get_profile().format() == dimcam::Format::RGB8) {
    cv::cvtColor(pixels, bgr, cv::COLOR_RGB2BGR);
  } else {
    bgr = pixels.clone();
  }
  return bgr;
}

std::string Jpeg(const cv::Mat& picture, double scale) {
  if (picture.empty()) return std::string();
  cv::Mat small = picture;
  if (scale < 1) cv::resize(picture, small, cv::Size(), scale, scale, cv::INTER_AREA);
  std::vector<unsigned char> bytes;
  if (!cv::imencode(".jpg", small, bytes, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality})) return "";
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

void Vision::KeepForLiveView(const dimcam::DepthFrame& filteredDepth,
                             const dimcam::VideoFrame& color) {
  if (pictures_ == nullptr) return;
  liveDepth_ = filteredDepth;
  liveColor_ = color;
  ++liveKept_;
}

void Vision::PublishLiveView() {
  if (pictures_ == nullptr || liveKept_ == livePublished_ || !pictures_->Wanted()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastLiveView_ < kLiveInterval) return;
  lastLiveView_ = now;
  livePublished_ = liveKept_;
  // Filtered as the measurement (or calibration) filtered it: the platform and what is too near
  // drop out, so the page shows what the station took for a box.
  const cv::Mat color = InBgrOrder(liveColor_);
  const cv::Mat colored = liveDepth_ ? InBgrOrder(colorFilter_.colorize(liveDepth_)) : cv::Mat();
  const cv::Mat& any = color.empty() ? colored : color;
  if (any.empty()) return;

  core::PictureSet set;
  const double scale = any.cols > kLiveWidth ? static_cast<double>(kLiveWidth) / any.cols : 1.0;
  set.colorJpeg = Jpeg(color, scale);
  set.depthJpeg = Jpeg(colored, scale);
  set.width = static_cast<int>(any.cols * scale + 0.5);
  set.height = static_cast<int>(any.rows * scale + 0.5);
  // The region as a measurement would keep it now, in the published pictures' pixels.
  const MaskedRegion region =
      IgnoreNotRegionArea(cv::Mat::zeros(any.size(), CV_8UC3), RegionOf(configuration_.GetAll()));
  set.regionX = static_cast<int>(region.kept.x * scale);
  set.regionY = static_cast<int>(region.kept.y * scale);
  set.regionWidth = static_cast<int>(region.kept.width * scale);
  set.regionHeight = static_cast<int>(region.kept.height * scale);
  pictures_->Publish(std::move(set));
}

void Vision::PublishResultPicture() {
  // Whenever the page is on, looked at or not: who opens it later still sees the last result.
  if (pictures_ == nullptr) return;
  // The colour snapshot as the measurement wrote it: the found outline and the sizes drawn in.
  const cv::Mat& snapshot = outputImageWithSize_;
  if (snapshot.empty() || snapshot.type() != CV_8UC3) return;
  const double scale =
      snapshot.cols > kLiveWidth ? static_cast<double>(kLiveWidth) / snapshot.cols : 1.0;
  pictures_->PublishResult(Jpeg(snapshot, scale));
}

}  // namespace visionmod
