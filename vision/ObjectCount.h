#pragma once

// How many separate objects stand in the measuring region: trade mode measures one parcel at a
// time, and tells an object reaching in from outside (a hand, an arm) from a second parcel.

#include <opencv2/core.hpp>

namespace visionmod {

struct ObjectCount {
  int whole = 0;      // objects lying wholly inside the region
  int cutByEdge = 0;  // objects cut by the region's edge: reaching in from outside
};

// Counts the separate objects of a picture whose non-zero pixels are objects (the masked depth
// picture Measure looks at): each outer outline of more than minArea square pixels is one, nested
// outlines belong to it; outlines of minArea or less are noise. An outline with a pixel on the
// outermost row or column of keptRegion counts as cut by the edge.
ObjectCount CountObjects(const cv::Mat& objects, const cv::Rect& keptRegion, double minArea);

}  // namespace visionmod
