#pragma once

// A hand or arm reaching in from outside is cut by the region mask, so its rectangle touches the
// region's edge; a box lying wholly inside keeps every corner strictly within the bounds.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace visionmod {

// Bounds of the measuring region used by the hand check, in float pixels: the image centre
// (half the width and height) minus or plus half the region size, plus the offset. No margin.
struct RegionBounds {
  float xMin;
  float yMin;
  float xMax;
  float yMax;
};
RegionBounds HandCheckBounds(int imageWidth, int imageHeight, double regionWidthInPx,
                             double regionHeightInPx, int offsetX, int offsetY);

// The line printed before every hand check, with its line end.
std::string HandsCheckingLine(double regionWidthInPx, double regionHeightInPx, int offsetX,
                              int offsetY);

// True when a corner of the rectangle (`Points`, four corners) is on or beyond a bound; the first
// such corner is reported on standard output in one line, the others are not looked at. A
// coordinate that is not a number counts as inside.
bool CheckHands(const cv::Point2f* Points, float xMin, float yMin, float xMax, float yMax);

// True when the outline has a point on the outermost row or column of the kept region: the object
// goes on beyond the region (or the image) and was cut there.
bool TouchesRegionEdge(const std::vector<cv::Point>& contour, const cv::Rect& keptRegion);

}  // namespace visionmod
