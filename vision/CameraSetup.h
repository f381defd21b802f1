#pragma once

// Finding the camera: a device that offers both depth and colour.

#include <memory>
#include <string>
#include <vector>

#include "camera/Backend.h"
#include "camera/BackendChoice.h"
#include "camera/Types.h"

namespace visionmod {

// The backend the factory makes (none made: a backend without devices); without a factory, the
// real camera library's when it is built in.
std::shared_ptr<dimcam::Backend> CameraBackend(const dimcam::BackendFactory& camera);

// True when one device of the camera backend offers every requested stream type; out_serial then
// holds its serial number (empty when it reports none). Otherwise prints on standard error which of
// depth and colour no device offers.
// Frozen: the documented name of this step.
bool device_with_streams(std::vector<dimcam::StreamType> stream_requests, std::string& out_serial,
                         const dimcam::BackendFactory& camera = {});

}  // namespace visionmod
