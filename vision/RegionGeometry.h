#pragma once

// The measuring region in image pixels (pinhole model of the depth camera), the mask that blanks
// everything outside it, and the small geometric helpers of the measurement. Pure functions.

#include <opencv2/core.hpp>
#include <vector>

#include "camera/Frame.h"
#include "core/Configuration.h"

namespace visionmod {

// Millimetres one pixel covers across (down) an image of widthPx (heightPx) pixels at `distance`
// mm, for the full field-of-view `angle` in degrees. 0 for a distance or angle of 0.
// Frozen: the documented names of these steps ("Pxmm": millimetres per pixel).
double GetPxmmWidth(double widthPx, double distance, double angle);
double GetPxmmHeight(double heightPx, double distance, double angle);

// The measuring region as one measurement sees it.
struct Region {
  double widthMm = 0;  // size on the platform plane
  double heightMm = 0;
  double distanceMm = 0;  // camera to platform
  double fowWidth = 0;    // full field-of-view angles of the image, degrees
  double fowHeight = 0;
  int offsetX = 0;  // shift of the region's centre from the image centre, pixels (right, down)
  int offsetY = 0;
};

// The region of a parameter set: REGION_WIDTH x REGION_HEIGHT at MAX_DEPTH, FOW_WIDTH and
// FOW_HEIGHT, shifted by REGION_OFFSET_X and REGION_OFFSET_Y.
Region RegionOf(const ConfigurationStruct& parameters);

// An image masked to the region, and where the region lay in it.
struct MaskedRegion {
  cv::Mat image;               // the same pixels as the picture given, masked
  double regionWidthInPx = 0;  // region size in pixels, capped to the image size
  double regionHeightInPx = 0;
  cv::Rect kept;  // the pixels left as they were (empty when none)
};

// Blanks every pixel of `image` (8-bit, 3 channels) outside the region, in the caller's pixels. The
// region is the closed rectangle around the image centre (integer half of the columns and rows)
// plus the offset, of the region's size in pixels; it is not clamped to the image. The pixel at row
// 0, column 0 is always black afterwards.
// Frozen: the documented name of this step.
MaskedRegion IgnoreNotRegionArea(cv::Mat image, const Region& region);

// The columns at the picture's left and right sides without depth even on the bare platform: a
// stereo camera does not see in both imagers the strip of its picture on the side away from the
// second imager (on the left for the D400 family), f B / z pixels wide, so a nearer surface has a
// wider strip. Found at calibration, at the platform distance `atDistanceMm`.
struct DepthlessBand {
  int leftColumns = 0;
  int rightColumns = 0;
  double atDistanceMm = 0;
};

// The band of a calibration frame (the filter open to the whole scene): the outermost columns in
// which fewer than a tenth of the pixels have depth, at most a quarter of the picture per side.
DepthlessBand FindDepthlessBand(const dimcam::DepthFrame& depth, double platformMm);

// True when the outline has a point on the picture's border, or within two pixels of the band
// without depth as wide as it is at that point's own depth: the object goes on where the camera
// does not see it, and was cut there.
bool ReachesPictureEdge(const std::vector<cv::Point>& outline, const dimcam::DepthFrame& depth,
                        const DepthlessBand& band);

// The midpoint of a and b, in single precision.
cv::Point2f GetMiddlePoint(cv::Point2f a, cv::Point2f b);

// The step of the measuring procedure that turns the camera's depth into distances along the
// optical axis. Kept as a step, with no effect: this camera reports its depth that way already, so
// the frame passes unchanged.
// Frozen: the documented name of this step.
dimcam::DepthFrame PolarToCartesian(dimcam::DepthFrame depth);

}  // namespace visionmod
