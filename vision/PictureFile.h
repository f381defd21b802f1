#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace visionmod {

// Writes a picture so that a client reading the path never sees it half written: encoded in
// memory (the format chosen by the path's extension, as cv::imwrite does, with its exception for
// an unknown one), written to a new hidden file of its own in the same folder (an unguessable
// name, created exclusively: a file or link planted there is never written through, as the folder
// may be /tmp) and renamed over the path (which replaces a link at the path rather than follow
// it). The picture gets mode 0644 less the umask. Returns false, leaving whatever was at the path
// and no temporary file, when it cannot be written; a temporary file that cannot be created is
// also reported in one line on standard error.
bool WritePicture(const std::string& path, const cv::Mat& picture);

}  // namespace visionmod
