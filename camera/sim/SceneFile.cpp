#include "camera/sim/SceneFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace dimcam {

namespace {

using nlohmann::json;

// Frozen: these texts reach standard error when a scene file cannot be used, and the station's
// tests and scene authors go by them.
[[noreturn]] void Invalid(const std::string& where, const std::string& what) {
  throw std::invalid_argument(where + ": " + what);
}

float Number(const json& v, const std::string& where) {
  if (!v.is_number()) Invalid(where, "expected a number");
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::abs(d) > 1e7) Invalid(where, "number out of range");
  return static_cast<float>(d);
}

std::uint64_t Count(const json& v, const std::string& where) {
  if (!v.is_number_integer() ||
      (v.is_number_integer() && !v.is_number_unsigned() && v.get<long long>() < 0)) {
    Invalid(where, "expected a whole number of 0 or more");
  }
  return v.get<std::uint64_t>();
}

void NumberArray(const json& v, const std::string& where, float* out, std::size_t n) {
  if (!v.is_array() || v.size() != n) {
    Invalid(where, "expected an array of " + std::to_string(n) + " numbers");
  }
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = Number(v[i], where + "[" + std::to_string(i) + "]");
  }
}

// Members are checked by name so that a misspelt member is an error, not a silent default.
// Members whose name starts with "_" are comments.
void CheckMembers(const json& object, const std::string& where,
                  std::initializer_list<const char*> allowed) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    if (!key.empty() && key[0] == '_') continue;
    bool known = false;
    for (const char* name : allowed) known = known || key == name;
    if (!known) Invalid(where, "unknown member \"" + key + "\"");
  }
}

SceneBox ParseBox(const json& v, const std::string& where) {
  if (!v.is_object()) Invalid(where, "expected an object");
  // Frozen: the member names of stored scene files.
  CheckMembers(v, where, {"size_mm", "center_mm", "yaw_deg", "elevation_mm"});
  SceneBox box;
  if (!v.contains("size_mm")) Invalid(where, "member \"size_mm\" is required");
  NumberArray(v["size_mm"], where + ".size_mm", box.size_mm, 3);
  for (float s : box.size_mm) {
    if (!(s > 0)) Invalid(where + ".size_mm", "every size must be greater than 0");
  }
  if (v.contains("center_mm")) NumberArray(v["center_mm"], where + ".center_mm", box.center_mm, 2);
  if (v.contains("yaw_deg")) box.yaw_deg = Number(v["yaw_deg"], where + ".yaw_deg");
  if (v.contains("elevation_mm")) {
    box.elevation_mm = Number(v["elevation_mm"], where + ".elevation_mm");
    if (box.elevation_mm < 0) Invalid(where + ".elevation_mm", "must be 0 or more");
  }
  return box;
}

}  // namespace

Scene ParseScene(const std::string& text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    throw std::invalid_argument(std::string("not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) Invalid("scene", "expected a JSON object");
  // Frozen: the member names of stored scene files.
  CheckMembers(doc, "scene",
               {"platform_distance_mm", "fov_deg", "boxes", "depth_noise_mm", "hole_fraction",
                "seed", "streams", "stall_after_frames"});
  Scene scene;
  if (doc.contains("platform_distance_mm")) {
    scene.platform_distance_mm = Number(doc["platform_distance_mm"], "platform_distance_mm");
    if (!(scene.platform_distance_mm > 0 && scene.platform_distance_mm <= 65535)) {
      Invalid("platform_distance_mm", "must be greater than 0 and at most 65535");
    }
  }
  if (doc.contains("fov_deg")) {
    NumberArray(doc["fov_deg"], "fov_deg", scene.fov_deg, 2);
    for (float f : scene.fov_deg) {
      if (!(f >= 1 && f <= 170)) Invalid("fov_deg", "angles must lie between 1 and 170 degrees");
    }
  }
  if (doc.contains("boxes")) {
    const json& boxes = doc["boxes"];
    if (!boxes.is_array()) Invalid("boxes", "expected an array");
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const std::string where = "boxes[" + std::to_string(i) + "]";
      SceneBox box = ParseBox(boxes[i], where);
      if (box.elevation_mm + box.size_mm[2] >= scene.platform_distance_mm) {
        Invalid(where, "the box reaches the camera (elevation + height >= platform distance)");
      }
      scene.boxes.push_back(box);
    }
  }
  if (doc.contains("depth_noise_mm")) {
    scene.depth_noise_mm = Number(doc["depth_noise_mm"], "depth_noise_mm");
    if (scene.depth_noise_mm < 0) Invalid("depth_noise_mm", "must be 0 or more");
  }
  if (doc.contains("hole_fraction")) {
    scene.hole_fraction = Number(doc["hole_fraction"], "hole_fraction");
    if (!(scene.hole_fraction >= 0 && scene.hole_fraction <= 1)) {
      Invalid("hole_fraction", "must lie between 0 and 1");
    }
  }
  if (doc.contains("seed")) scene.seed = Count(doc["seed"], "seed");
  if (doc.contains("streams")) {
    const json& streams = doc["streams"];
    if (!streams.is_array()) Invalid("streams", "expected an array of stream names");
    scene.streams.clear();
    for (const json& s : streams) {
      if (!s.is_string()) Invalid("streams", "expected \"depth\", \"color\" or \"infrared\"");
      const std::string name = s.get<std::string>();
      StreamType type;
      if (name == "depth") {
        type = StreamType::Depth;
      } else if (name == "color") {
        type = StreamType::Color;
      } else if (name == "infrared") {
        type = StreamType::Infrared;
      } else {
        Invalid("streams", "unknown stream \"" + name + "\" (use depth, color, infrared)");
      }
      if (std::find(scene.streams.begin(), scene.streams.end(), type) != scene.streams.end()) {
        Invalid("streams", "\"" + name + "\" is listed twice");
      }
      scene.streams.push_back(type);
    }
  }
  if (doc.contains("stall_after_frames") && !doc["stall_after_frames"].is_null()) {
    scene.stall_after_frames = Count(doc["stall_after_frames"], "stall_after_frames");
  }
  return scene;
}

// Frozen: "cannot open the file" ends the line a station without its scene file prints.
Scene LoadSceneFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("cannot open the file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::invalid_argument("cannot read the file");
  return ParseScene(text.str());
}

}  // namespace dimcam
