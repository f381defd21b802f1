#pragma once

// Scene documents (JSON, described in camera/sim/README.md) -> Scene values, with the checks that
// make a misspelt or impossible scene an error rather than a silent default.

#include <string>

#include "camera/sim/Scene.h"

namespace dimcam {

// Reads a scene document. Throws std::invalid_argument naming what is wrong ("where: what").
Scene ParseScene(const std::string& json);
// Reads a scene file; throws std::invalid_argument when it is missing or invalid.
Scene LoadSceneFile(const std::string& path);

}  // namespace dimcam
