#pragma once

// The pictures of a measurement that clients see: the two snapshots in the snapshot folder, the
// photo at PhotoPath, and the size labels drawn on them.

#include <opencv2/core.hpp>
#include <string>

namespace visionmod {

// Frozen: the snapshot file names clients read.
inline const std::string kColorSnapshot = "ColorImage.png";
inline const std::string kDepthSnapshot = "DepthImage.png";

// The snapshot folder as file names are appended to it: `folder` with a trailing slash added when
// missing; "/tmp/" when empty.
std::string SnapshotDir(const std::string& folder);

// Writes the colour picture to `dir` + "ColorImage.png", the depth picture to `dir` +
// "DepthImage.png", then the colour picture again to `photoPath`, each through WritePicture.
void WriteSnapshots(const std::string& dir, const std::string& photoPath, const cv::Mat& colour,
                    const cv::Mat& depth);

// Draws one size label ("X=160"), its text's baseline starting at `at`.
void DrawSizeLabel(cv::Mat& picture, const std::string& text, cv::Point2f at,
                   const cv::Scalar& colour);

// Draws the three size labels in a column above left of `center`, at center - (50, 50), (50, 40)
// and (50, 30): "X=" the shorter horizontal side, "Y=" the longer, "Z=" the height, each truncated
// to whole millimetres, or with intervalMm above 0 (trade mode) rounded to whole intervals as they
// are reported.
void DrawSizeLabels(cv::Mat& picture, float x, float y, float z, cv::Point2f center,
                    const cv::Scalar& colour, int intervalMm = 0);

}  // namespace visionmod
