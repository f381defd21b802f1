/*
 * Turns a CameraChoice into a backend. A named recording is tried first, then a scene, then
 * librealsense2. Any of these that cannot be used leaves a backend with no devices and one line on
 * standard error.
 */
#include "camera/BackendChoice.h"

#include <iostream>

#include "camera/DescribedBackend.h"
#include "camera/RealSense.h"
#include "camera/recording/RecordingBackend.h"
#include "camera/recording/SessionFolder.h"
#include "camera/sim/SimulatedBackend.h"

namespace dimcam {

namespace {

// The size check comes first so the subtraction cannot wrap: "x" against ".bag" is false.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::shared_ptr<Backend> ChooseRecording(const std::string& path, bool loop) {
  std::string reason;
  try {
    // A null result from the .bag maker means no library build, so the reason is set by hand. Any
    // path without ".bag" is taken as a session folder.
    if (EndsWith(path, ".bag")) {
      if (std::shared_ptr<Backend> bag = MakeRealSenseRecordingBackend(path, loop)) return bag;
      reason = "a .bag recording needs a build with librealsense2";
    } else {
      return MakeRecordingBackend(path, loop ? AtEnd::Loop : AtEnd::Stop);
    }
  } catch (const Error& e) {
    // An Error from either maker becomes the reason on the standard error line.
    reason = e.what();
  }
  std::cerr << "Recorded camera: cannot play \"" + path + "\": " + reason + "\n" << std::flush;
  return MakeEmptyBackend();
}

}  // namespace

std::shared_ptr<Backend> ChooseBackend(const CameraChoice& choice) {
  if (!choice.recording.empty()) return ChooseRecording(choice.recording, choice.loop);
  if (!choice.scene.empty()) return MakeSimulatedBackend(choice.scene);
  try {
    if (std::shared_ptr<Backend> rs = MakeRealSenseBackend()) return rs;
  } catch (const Error& e) {
    // A camera library that cannot start is a station without cameras, not a crash.
    std::cerr << std::string("Camera library: ") + e.what() + "\n" << std::flush;
  }
  return MakeEmptyBackend();
}

}  // namespace dimcam
