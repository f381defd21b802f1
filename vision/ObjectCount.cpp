// The separate objects in the measuring region (trade mode's one parcel at a time).
#include "vision/ObjectCount.h"

#include <opencv2/imgproc.hpp>
#include <vector>

#include "vision/HandDetection.h"

namespace visionmod {

ObjectCount CountObjects(const cv::Mat& objects, const cv::Rect& keptRegion, double minArea) {
  ObjectCount count;
  if (objects.empty() || objects.type() != CV_8UC1) return count;
  std::vector<std::vector<cv::Point>> outlines;
  // Every pixel of a straight edge is kept: the edge test looks at the outline's points.
  cv::findContours(objects.clone(), outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  for (const std::vector<cv::Point>& outline : outlines) {
    if (!(cv::contourArea(outline) > minArea)) continue;
    if (TouchesRegionEdge(outline, keptRegion)) {
      ++count.cutByEdge;
    } else {
      ++count.whole;
    }
  }
  return count;
}

}  // namespace visionmod
