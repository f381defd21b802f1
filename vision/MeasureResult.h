#pragma once

namespace visionmod {

// What one measurement found. All zeros: nothing measured, which the station reports as three
// empty values.
struct MeasureResult {
  float x = 0;                 // side from the rectangle's second corner to its third, mm (0: none)
  float y = 0;                 // side from the third corner to the fourth, mm
  float z = 0;                 // height above the platform, mm
  bool handsDetected = false;  // the object reaches the edge of the measuring region
  bool noDepthPicture = false;  // the coloured depth picture had no pixels: nothing was looked at
  // Where the measured outline lies in the picture (its centre, pixels) and the millimetres one
  // pixel covers at its top: trade mode's rest check sees a box slide by them. 0: none measured.
  float centreXPx = 0;
  float centreYPx = 0;
  float mmPerPx = 0;
};

// Where the time of one Measure call goes, in milliseconds (filled only when asked for).
struct MeasureTimings {
  double colorizeMs = 0;
  double maskMs = 0;       // region masks, gray conversion
  double contoursMs = 0;   // contour search, choice, rectangle, hand check, corners in space
  double drawMs = 0;       // outline, labels, contour picture
  double snapshotsMs = 0;  // masking the pictures and writing the three files
};

}  // namespace visionmod
