#pragma once

// Cases made at run time from the real depth frames of an active-stereo camera (eleven cartons
// stacked on a tilted pallet, about 1.6 m below the camera). The frames are read from their
// folder and never copied: every recording is written into a temporary folder.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "camera/Types.h"
#include "vision/PlatformPlane.h"

namespace realframes {

// The folder of the frames: DIMCORE_REALDATA_DIR when set, else the shared data beside the
// source tree; "" when it is not there (a fresh clone).
std::string FramesFolder();

// One real frame: depth in mm (640 x 480, 0 = none), its colour, the cartons' masks (true inside
// a carton's visible region) and the camera's intrinsics.
struct RealFrame {
  cv::Mat depth;                 // CV_16UC1
  cv::Mat color;                 // CV_8UC3, R G B
  std::vector<cv::Mat> cartons;  // CV_8UC1, index as the masks' files (small_box_mask_N)
  std::vector<cv::Mat> others;   // the other boxes' masks (medium_box_mask_N)
  dimcam::Intrinsics intrinsics;
};

// Reads "small_box" or "medium_box" (the two frames of the one scene); throws std::runtime_error
// naming the file that cannot be read.
RealFrame ReadFrame(const std::string& folder, const std::string& name);

// The cartons whose tops are fully visible, and their tops' true size and height above the pallet.
inline const std::vector<int> kVisibleCartons = {1, 2, 3, 4, 5, 6, 8, 10};
inline constexpr double kTopShortMm[2] = {150, 175};
inline constexpr double kTopLongMm[2] = {250, 275};

// The pallet's plane, fitted over the pixels of no box.
visionmod::PlatformPlane FitPallet(const RealFrame& frame);

// The depth (mm, along the axis) of the plane at every pixel of the frame, rounded.
cv::Mat PlaneDepth(const RealFrame& frame, const visionmod::PlatformPlane& plane);

// The frame with every box replaced by the pallet's plane except carton `keep` (-1: none), holes
// kept (all filled when `fillHoles`, for an empty pallet to calibrate on).
cv::Mat WithOnlyCarton(const RealFrame& frame, const visionmod::PlatformPlane& plane, int keep,
                       bool fillHoles);

// The median height (mm) of the carton's top above the plane: its mask's pixels nearest the
// camera (the top face's cluster).
double TopHeightMm(const RealFrame& frame, const visionmod::PlatformPlane& plane, int carton);

// A frame padded into a larger picture, the point `centre` (pixels of the frame) at the picture's
// centre: the depth, the colour and the intrinsics moved with it.
struct Padded {
  cv::Mat depth;
  cv::Mat color;
  dimcam::Intrinsics intrinsics;
  cv::Point offset;  // where the frame's pixel (0, 0) lies in the picture
};
Padded Pad(const cv::Mat& depth, const cv::Mat& color, const dimcam::Intrinsics& intrinsics,
           cv::Point2d centre, cv::Size size = cv::Size(1280, 720));

// The carton's mask's bounding box and centre (pixels of the frame).
cv::Rect CartonBox(const RealFrame& frame, int carton);

// Writes a recording folder of depth and colour pairs (the colour registered to depth), at 6 fps.
void WriteRecording(const std::string& folder, const std::vector<cv::Mat>& depths,
                    const std::vector<cv::Mat>& colors, const dimcam::Intrinsics& intrinsics);

// The region's size in mm that the station's parameters need (at the calibrated distance, with
// the default fields of view) for a region of this many pixels in a picture of this size.
double RegionWidthMm(double pixels, double distanceMm, int pictureWidth, double fowDeg = 65);
double RegionHeightMm(double pixels, double distanceMm, int pictureHeight, double fowDeg = 40);

}  // namespace realframes
