#include "vision/Snapshots.h"

#include <algorithm>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "core/TradeRounding.h"
#include "vision/PictureFile.h"

namespace visionmod {

std::string SnapshotDir(const std::string& folder) {
  if (folder.empty()) return "/tmp/";
  if (folder.back() == '/') return folder;
  return folder + '/';
}

void WriteSnapshots(const std::string& dir, const std::string& photoPath, const cv::Mat& colour,
                    const cv::Mat& depth) {
  WritePicture(dir + kColorSnapshot, colour);
  WritePicture(dir + kDepthSnapshot, depth);
  WritePicture(photoPath, colour);
}

void DrawSizeLabel(cv::Mat& picture, const std::string& text, cv::Point2f at,
                   const cv::Scalar& colour) {
  cv::putText(picture, text, cv::Point(cvRound(at.x), cvRound(at.y)), cv::FONT_HERSHEY_SIMPLEX,
              0.35, colour, 1, cv::LINE_AA);
}

void DrawSizeLabels(cv::Mat& picture, float x, float y, float z, cv::Point2f center,
                    const cv::Scalar& colour, int intervalMm) {
  // Named as the response names them: X the shorter horizontal side, Y the longer. The labels
  // stand in a column, not at the sides they name, so only their values change places.
  const float sizes[3] = {std::min(x, y), std::max(x, y), z};
  // Frozen: the label texts clients read off the pictures.
  const char* formats[3] = {"X=%d", "Y=%d", "Z=%d"};
  for (int k = 0; k < 3; ++k) {
    char text[32];
    const double shown = intervalMm > 0 ? core::RoundToInterval(sizes[k], intervalMm)
                                        : static_cast<double>(sizes[k]);
    std::snprintf(text, sizeof text, formats[k], static_cast<int>(shown));
    DrawSizeLabel(picture, text, center - cv::Point2f(50, static_cast<float>(50 - 10 * k)), colour);
  }
}

}  // namespace visionmod
