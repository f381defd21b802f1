/*
 * Turns a scene document into a Scene, rejecting misspelt, mistyped or out-of-range members with
 * std::invalid_argument. ParseScene starts from Scene's defaults and applies the preset first, so
 * later members override it; stereo and pose members edit the preset's values rather than
 * replacing them. The platform distance and box_tops are read before the boxes, because each box
 * is checked against the distance and its top is checked once it is in the scene, where box_tops
 * can shape it. LoadSceneFile reads a file whole and hands it to ParseScene, and IsRealistic picks
 * the rendering path from a parsed scene.
 */
#include "camera/sim/SceneFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "camera/sim/BoxTop.h"

namespace dimcam {

namespace {

using nlohmann::json;

// Dropouts of a stereo camera's matching on plain cardboard and the platform.
constexpr float kPresetHoleFraction = 0.05f;
// Wrong values on the rims of patches of missing depth: as many a frame as recorded frames show
// (about 0.05 % of the pixels) beside this camera's holes and shadows.
constexpr float kPresetRimOutliers = 0.015f;
// Cartons as they come: tops domed up by a few millimetres, tilted by the box beneath.
constexpr float kPresetTopBulgeMm = 3;
constexpr float kPresetTopTiltDeg = 1.5f;
// Limits of a box's top shape: beyond them it is no longer a carton's top.
constexpr float kMaxBulgeMm = 100;
constexpr float kMaxTopTiltDeg = 15;

// Frozen: these texts reach standard error when a scene file cannot be used, and the station's
// tests and scene authors go by them.
[[noreturn]] void Invalid(const std::string& where, const std::string& what) {
  // Every validation failure leaves through here, so each message reads "where: what".
  throw std::invalid_argument(where + ": " + what);
}

float Number(const json& v, const std::string& where) {
  if (!v.is_number()) Invalid(where, "expected a number");
  const double d = v.get<double>();
  // NaN, infinities and magnitudes above 1e7 are rejected before the narrowing to float, so the
  // cast cannot overflow.
  if (!std::isfinite(d) || std::abs(d) > 1e7) Invalid(where, "number out of range");
  return static_cast<float>(d);
}

float Fraction(const json& v, const std::string& where) {
  const float f = Number(v, where);
  // Both ends are included: 0 and 1 are accepted.
  if (!(f >= 0 && f <= 1)) Invalid(where, "must lie between 0 and 1");
  return f;
}

std::uint64_t Count(const json& v, const std::string& where) {
  // Accepts unsigned integers and non-negative signed ones. A float such as 3.0 is not an integer
  // to the JSON library and is rejected, like any negative number.
  if (!v.is_number_integer() ||
      (v.is_number_integer() && !v.is_number_unsigned() && v.get<long long>() < 0)) {
    Invalid(where, "expected a whole number of 0 or more");
  }
  return v.get<std::uint64_t>();
}

void NumberArray(const json& v, const std::string& where, float* out, std::size_t n) {
  // The length must match exactly; a failing element names its index, such as "fov_deg[1]".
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
    // The empty key is not skipped and fails as unknown.
    if (!key.empty() && key[0] == '_') continue;
    bool known = false;
    for (const char* name : allowed) known = known || key == name;
    if (!known) Invalid(where, "unknown member \"" + key + "\"");
  }
}

// A dome (or, negative, a sag) of a box's top, millimetres.
float Bulge(const json& v, const std::string& where) {
  const float b = Number(v, where);
  // The message spells out kMaxBulgeMm, and Tilt's message spells out kMaxTopTiltDeg, so the texts
  // and the constants go together.
  if (!(std::abs(b) <= kMaxBulgeMm)) Invalid(where, "must lie between -100 and 100");
  return b;
}

float Tilt(const json& v, const std::string& where) {
  const float t = Number(v, where);
  // Only a size of tilt, never negative; its direction comes from top_tilt_toward_deg.
  if (!(t >= 0 && t <= kMaxTopTiltDeg)) Invalid(where, "must lie between 0 and 15 degrees");
  return t;
}

void ParseBoxTops(const json& v, SceneBoxTops& tops) {
  if (!v.is_object()) Invalid("box_tops", "expected an object");
  CheckMembers(v, "box_tops", {"bulge_mm", "tilt_deg"});
  // Only the members given change the tops, so values set by a preset survive otherwise.
  if (v.contains("bulge_mm")) tops.bulge_mm = Bulge(v["bulge_mm"], "box_tops.bulge_mm");
  if (v.contains("tilt_deg")) tops.tilt_deg = Tilt(v["tilt_deg"], "box_tops.tilt_deg");
}

SceneBox ParseBox(const json& v, const std::string& where) {
  if (!v.is_object()) Invalid(where, "expected an object");
  // Frozen: the member names of stored scene files.
  CheckMembers(v, where,
               {"size_mm", "center_mm", "yaw_deg", "elevation_mm", "hole_fraction", "top_bulge_mm",
                "top_tilt_deg", "top_tilt_toward_deg"});
  SceneBox box;
  // size_mm is the one required box member; the others keep SceneBox's defaults.
  if (!v.contains("size_mm")) Invalid(where, "member \"size_mm\" is required");
  NumberArray(v["size_mm"], where + ".size_mm", box.size_mm, 3);
  for (float s : box.size_mm) {
    // Zero and negative sizes fail.
    if (!(s > 0)) Invalid(where + ".size_mm", "every size must be greater than 0");
  }
  if (v.contains("center_mm")) NumberArray(v["center_mm"], where + ".center_mm", box.center_mm, 2);
  if (v.contains("yaw_deg")) box.yaw_deg = Number(v["yaw_deg"], where + ".yaw_deg");
  if (v.contains("elevation_mm")) {
    box.elevation_mm = Number(v["elevation_mm"], where + ".elevation_mm");
    if (box.elevation_mm < 0) Invalid(where + ".elevation_mm", "must be 0 or more");
  }
  if (v.contains("hole_fraction"))
    box.hole_fraction = Fraction(v["hole_fraction"], where + ".hole_fraction");
  if (v.contains("top_bulge_mm")) {
    box.top_bulge_mm = Bulge(v["top_bulge_mm"], where + ".top_bulge_mm");
    // This limit needs size_mm, which is already read: a 400 x 300 box allows at most 75 mm of
    // bulge or sag, inside the general 100 mm limit.
    if (!(std::abs(*box.top_bulge_mm) <= std::min(box.size_mm[0], box.size_mm[1]) / 4)) {
      Invalid(where + ".top_bulge_mm", "must be at most a quarter of the box's shorter side");
    }
  }
  if (v.contains("top_tilt_deg"))
    box.top_tilt_deg = Tilt(v["top_tilt_deg"], where + ".top_tilt_deg");
  if (v.contains("top_tilt_toward_deg")) {
    box.top_tilt_toward_deg = Number(v["top_tilt_toward_deg"], where + ".top_tilt_toward_deg");
  }
  return box;
}

// The top's highest and lowest point above the box's bottom stay between the bottom and the camera.
void CheckTop(const Scene& scene, std::size_t index, const std::string& where) {
  // Looks the box up by its place in scene.boxes, so it can run only after the box is pushed; a
  // flat top needs no check.
  const SceneBox& box = scene.boxes[index];
  const TopShape top = TopShapeOf(scene, index);
  if (top.Flat()) return;
  const TopLift lift = TopLiftOf(box, top);
  // Fails when the top's lowest point, height plus lift.lowest, is at or below the bottom: a 300
  // mm tall box fails once lift.lowest reaches -300.
  if (box.size_mm[2] + lift.lowest <= 0) {
    Invalid(where, "the top's tilt or sag takes it down to the box's bottom");
  }
  // The same test as the flat box check in ParseScene, with the top's highest point in place of
  // its flat height.
  if (box.elevation_mm + box.size_mm[2] + lift.highest >= scene.platform_distance_mm) {
    Invalid(where, "the top's bulge or tilt reaches the camera");
  }
}

bool Flag(const json& v, const std::string& where) {
  if (!v.is_boolean()) Invalid(where, "expected true or false");
  return v.get<bool>();
}

// Members given in the document change the stereo camera that the preset (or the defaults) made.
void ParseStereo(const json& v, SceneStereo& stereo) {
  if (!v.is_object()) Invalid("stereo", "expected an object");
  CheckMembers(v, "stereo",
               {"baseline_mm", "subpixel", "temporal_share", "shadow", "flying_pixels",
                "rim_outliers", "rim_outlier_ratio", "rim_outlier_spread"});
  // The baseline must be greater than 0 and at most 1000 mm, and subpixel at most 10 pixels.
  if (v.contains("baseline_mm")) {
    stereo.baseline_mm = Number(v["baseline_mm"], "stereo.baseline_mm");
    if (!(stereo.baseline_mm > 0 && stereo.baseline_mm <= 1000)) {
      Invalid("stereo.baseline_mm", "must be greater than 0 and at most 1000");
    }
  }
  if (v.contains("subpixel")) {
    stereo.subpixel = Number(v["subpixel"], "stereo.subpixel");
    if (!(stereo.subpixel >= 0 && stereo.subpixel <= 10)) {
      Invalid("stereo.subpixel", "must lie between 0 and 10");
    }
  }
  if (v.contains("temporal_share")) {
    stereo.temporal_share = Fraction(v["temporal_share"], "stereo.temporal_share");
  }
  if (v.contains("shadow")) stereo.shadow = Flag(v["shadow"], "stereo.shadow");
  if (v.contains("flying_pixels")) {
    stereo.flying_pixels = Flag(v["flying_pixels"], "stereo.flying_pixels");
  }
  if (v.contains("rim_outliers")) {
    stereo.rim_outliers = Fraction(v["rim_outliers"], "stereo.rim_outliers");
  }
  if (v.contains("rim_outlier_ratio")) {
    stereo.rim_outlier_ratio = Number(v["rim_outlier_ratio"], "stereo.rim_outlier_ratio");
    // The wrong depth may lie between a tenth of the true one and ten times it.
    if (!(stereo.rim_outlier_ratio >= 0.1f && stereo.rim_outlier_ratio <= 10)) {
      Invalid("stereo.rim_outlier_ratio", "must lie between 0.1 and 10");
    }
  }
  if (v.contains("rim_outlier_spread")) {
    stereo.rim_outlier_spread = Number(v["rim_outlier_spread"], "stereo.rim_outlier_spread");
    if (!(stereo.rim_outlier_spread >= 0 && stereo.rim_outlier_spread <= 0.5f)) {
      Invalid("stereo.rim_outlier_spread", "must lie between 0 and 0.5");
    }
  }
}

void ParsePose(const json& v, ScenePose& pose) {
  if (!v.is_object()) Invalid("pose", "expected an object");
  CheckMembers(v, "pose", {"tilt_deg", "axis_offset_mm"});
  if (v.contains("tilt_deg")) {
    NumberArray(v["tilt_deg"], "pose.tilt_deg", pose.tilt_deg, 2);
    for (float t : pose.tilt_deg) {
      if (!(std::abs(t) <= 30))
        Invalid("pose.tilt_deg", "tilts must lie between -30 and 30 degrees");
    }
  }
  if (v.contains("axis_offset_mm")) {
    NumberArray(v["axis_offset_mm"], "pose.axis_offset_mm", pose.axis_offset_mm, 2);
  }
}

std::array<float, 5> ParseColorDistortion(const json& v) {
  if (!v.is_object()) Invalid("color_distortion", "expected an object");
  CheckMembers(v, "color_distortion", {"model", "coeffs"});
  if (!v.contains("model") || !v["model"].is_string() ||
      v["model"].get<std::string>() != "brown_conrady") {
    Invalid("color_distortion.model", "expected \"brown_conrady\"");
  }
  std::array<float, 5> coeffs{};
  if (!v.contains("coeffs")) Invalid("color_distortion", "member \"coeffs\" is required");
  NumberArray(v["coeffs"], "color_distortion.coeffs", coeffs.data(), 5);
  for (float k : coeffs) {
    if (!(std::abs(k) <= 1))
      Invalid("color_distortion.coeffs", "coefficients must lie between -1 and 1");
  }
  return coeffs;
}

// "d400": an active stereo camera of that family on a real mount. Members given beside the preset
// change its values.
void ApplyPreset(const json& v, Scene& scene) {
  // Only "d400" exists; any other value, or a value that is not a string, fails.
  if (!v.is_string() || v.get<std::string>() != "d400") {
    Invalid("preset", "unknown preset (use \"d400\")");
  }
  // The preset replaces stereo, pose and colour distortion whole and sets the hole and top
  // defaults; each member read after it in ParseScene overrides what it set.
  scene.stereo = SceneStereo{};
  scene.stereo->rim_outliers = kPresetRimOutliers;
  scene.box_tops.bulge_mm = kPresetTopBulgeMm;
  scene.box_tops.tilt_deg = kPresetTopTiltDeg;
  ScenePose pose;
  // A slight tilt and offset of the mount; because pose is now set, IsRealistic holds for every
  // preset scene.
  pose.tilt_deg[0] = 0.6f;
  pose.tilt_deg[1] = -0.4f;
  pose.axis_offset_mm[0] = 12;
  pose.axis_offset_mm[1] = -8;
  scene.pose = pose;
  scene.color_distortion = std::array<float, 5>{-0.055f, 0.066f, -0.0007f, 0.0006f, -0.021f};
  scene.hole_fraction = kPresetHoleFraction;
}

}  // namespace

Scene ParseScene(const std::string& text) {
  json doc;
  try {
    // JSON syntax errors reach callers as std::invalid_argument too, prefixed "not valid JSON: ".
    doc = json::parse(text);
  } catch (const json::exception& e) {
    throw std::invalid_argument(std::string("not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) Invalid("scene", "expected a JSON object");
  // Frozen: the member names of stored scene files.
  CheckMembers(doc, "scene",
               {"platform_distance_mm", "fov_deg", "boxes", "depth_noise_mm", "hole_fraction",
                "seed", "streams", "stall_after_frames", "stereo", "pose", "color_distortion",
                "preset", "box_tops"});
  Scene scene;
  // Preset first: the members read below overwrite what it set.
  if (doc.contains("preset")) ApplyPreset(doc["preset"], scene);
  if (doc.contains("platform_distance_mm")) {
    scene.platform_distance_mm = Number(doc["platform_distance_mm"], "platform_distance_mm");
    // 65535 is the largest value a 16-bit depth sample holds.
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
  // Read before the boxes, because CheckTop reaches box_tops through TopShapeOf.
  if (doc.contains("box_tops")) ParseBoxTops(doc["box_tops"], scene.box_tops);
  if (doc.contains("boxes")) {
    const json& boxes = doc["boxes"];
    if (!boxes.is_array()) Invalid("boxes", "expected an array");
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const std::string where = "boxes[" + std::to_string(i) + "]";
      SceneBox box = ParseBox(boxes[i], where);
      // Example: over a 2000 mm platform, a 400 mm box at elevation 1600 fails, since 1600 + 400
      // >= 2000.
      if (box.elevation_mm + box.size_mm[2] >= scene.platform_distance_mm) {
        Invalid(where, "the box reaches the camera (elevation + height >= platform distance)");
      }
      scene.boxes.push_back(box);
      // Runs after the push, because CheckTop finds the box by its index in the scene.
      CheckTop(scene, i, where);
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
  if (doc.contains("stereo")) {
    // Starts from the preset's stereo when there is one, otherwise from the defaults, so a stereo
    // member on its own turns stereo on.
    SceneStereo stereo = scene.stereo.value_or(SceneStereo{});
    ParseStereo(doc["stereo"], stereo);
    scene.stereo = stereo;
  }
  if (doc.contains("pose")) {
    // As with stereo: pose members edit the preset's mount, or the level default, and a pose
    // member on its own sets a pose.
    ScenePose pose = scene.pose.value_or(ScenePose{});
    ParsePose(doc["pose"], pose);
    scene.pose = pose;
  }
  if (doc.contains("color_distortion")) {
    // Replaced whole: the model and all five coefficients are required.
    scene.color_distortion = ParseColorDistortion(doc["color_distortion"]);
  }
  if (doc.contains("seed")) scene.seed = Count(doc["seed"], "seed");
  if (doc.contains("streams")) {
    const json& streams = doc["streams"];
    if (!streams.is_array()) Invalid("streams", "expected an array of stream names");
    // A given list replaces the default depth and colour streams; an empty array is accepted and
    // leaves no streams.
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
      // A stream listed twice fails instead of being merged.
      if (std::find(scene.streams.begin(), scene.streams.end(), type) != scene.streams.end()) {
        Invalid("streams", "\"" + name + "\" is listed twice");
      }
      scene.streams.push_back(type);
    }
  }
  // An explicit null is the same as leaving stall_after_frames out.
  if (doc.contains("stall_after_frames") && !doc["stall_after_frames"].is_null()) {
    scene.stall_after_frames = Count(doc["stall_after_frames"], "stall_after_frames");
  }
  return scene;
}

// Frozen: "cannot open the file" ends the line a station without its scene file prints.
Scene LoadSceneFile(const std::string& path) {
  // Binary mode passes the file's bytes to the parser unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("cannot open the file");
  std::ostringstream text;
  text << in.rdbuf();
  // bad() after the copy catches read errors; an empty file gets through here and fails in
  // ParseScene as not valid JSON.
  if (in.bad()) throw std::invalid_argument("cannot read the file");
  return ParseScene(text.str());
}

}  // namespace dimcam

namespace dimcam {

// Stereo, pose or colour distortion alone is enough. Otherwise a box with holes of its own, or a
// top that is not flat, decides; that top can come from box_tops alone. A scene with no boxes and
// none of the three options gives false.
bool IsRealistic(const Scene& scene) {
  if (scene.stereo || scene.pose || scene.color_distortion) return true;
  for (std::size_t i = 0; i < scene.boxes.size(); ++i) {
    if (scene.boxes[i].hole_fraction > 0 || !TopShapeOf(scene, i).Flat()) return true;
  }
  return false;
}

}  // namespace dimcam
