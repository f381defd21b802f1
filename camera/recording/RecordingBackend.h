#pragma once

// A recorded session played back as a camera: one device with the recorded information, streams
// and intrinsics, delivering the recorded frame pairs in order at the recorded rate.

#include <memory>
#include <string>

#include "camera/Backend.h"
#include "camera/Extrinsics.h"
#include "camera/Frame.h"

namespace dimcam {

class SessionFolder;

// What a started playback does after the last frame pair.
enum class AtEnd {
  Loop,  // starts again at the first pair (frame numbers keep counting)
  Stop,  // delivers nothing more: waiting for frames times out, as with a stalled camera
};

// The recording folder as a backend with one device. Throws Error (naming the file and the fault)
// when the folder is not a usable recording (SessionFolder::Open).
std::shared_ptr<Backend> MakeRecordingBackend(const std::string& folder, AtEnd atEnd);
std::shared_ptr<Backend> MakeRecordingBackend(const SessionFolder& session, AtEnd atEnd);

// Alignment of streams that do not share a viewpoint, for frame sets of one depth and one colour
// frame. Towards depth: each depth pixel is deprojected at its depth, carried into the colour
// camera by depthToColor and projected with the colour intrinsics; it takes the colour found there
// (black without depth or outside the colour picture). Towards colour: each depth pixel's footprint
// is carried into the colour picture and keeps the nearest depth.
Aligner ReprojectingAligner(const Extrinsics& depthToColor);

}  // namespace dimcam
