/*
 * Serves a scene file as a single simulated camera device. SimBackend creates one SceneSource and
 * shares it with its SimDevice and with every SimStream that device starts, so all of them follow
 * later edits of the file. QueryDevices reads the scene and reports no device until one is usable.
 * Otherwise it updates the device's sensors to the scene's stream list and field of view. Start
 * accepts only profiles those sensors currently list, and the returned stream paces frames at the
 * slowest started rate and renders them with FrameGenerator from the newest scene.
 */
#include "camera/sim/SimulatedBackend.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "camera/FramePacer.h"
#include "camera/OptionTable.h"
#include "camera/sim/FrameGenerator.h"
#include "camera/sim/SceneFile.h"

namespace dimcam {

namespace {

// The scene file, read again whenever it changes on disk.
class SceneSource {
 public:
  explicit SceneSource(std::string path) : path_(std::move(path)) {}

  // The last good scene; empty when the file has never been usable.
  std::optional<Scene> Current() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unchanged signature returns the cached scene without parsing the file again.
    const std::string signature = Signature();
    if (signature == seen_) return scene_;
    try {
      Scene scene = LoadSceneFile(path_);
      scene_ = std::move(scene);
      seen_ = signature;
    } catch (const std::invalid_argument& e) {
      // A file caught in the middle of being written changes again: look at it next time.
      if (Signature() != signature) return scene_;
      // Recording the failing signature means the error line below is printed once per change, not
      // on every call.
      seen_ = signature;
      // Frozen: both lines are checked by the station's tests and quoted in its documentation.
      std::string line = "Simulated camera: ";
      if (scene_) {
        line += "the scene file \"" + path_ + "\" changed but cannot be used (" + e.what() +
                "); keeping the last good scene\n";
      } else {
        line += "cannot use the scene file \"" + path_ + "\": " + e.what() + "\n";
      }
      std::cerr << line << std::flush;
    }
    // After a successful load this is the new scene; after a rejected one it is the previous good
    // scene, or empty.
    return scene_;
  }

 private:
  std::string Signature() const {
    struct stat st;
    // A file that cannot be stat'ed gets the fixed signature "missing", so once that is recorded
    // it is not loaded again until the file reappears.
    if (::stat(path_.c_str(), &st) != 0) return "missing";
    std::ostringstream s;
    // Device, inode, size, and modification and status-change times down to nanoseconds: replacing
    // the file by rename changes the inode, and two writes within one second still differ.
    s << st.st_dev << ':' << st.st_ino << ':' << st.st_size << ':' << st.st_mtim.tv_sec << '.'
      << st.st_mtim.tv_nsec << ':' << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec;
    return s.str();
  }

  std::string path_;
  std::mutex mutex_;
  std::string seen_;
  std::optional<Scene> scene_;
};

// Five sizes times three rates: each stream format is offered in 15 profiles.
const int kSizes[][2] = {{1280, 720}, {848, 480}, {640, 480}, {640, 360}, {424, 240}};
const int kRates[] = {30, 15, 6};

class SimSensor : public SensorHandler {
 public:
  SimSensor(std::string name, std::map<Option, OptionRange> options,
            std::vector<std::pair<StreamType, std::vector<Format>>> streams)
      : name_(std::move(name)),
        // The simulator renders in millimetres only.
        options_(name_, std::move(options), {Option::DepthUnits}),
        streams_(std::move(streams)) {}
  std::string Name() const override { return name_; }
  std::vector<StreamProfile> Profiles() const override { return ProfilesFor(fovX_, fovY_); }
  // Profiles are listed by size, then rate, then stream, then format, with consecutive uids from
  // uidBase_. The colour sensor has two formats, so it gives 30 profiles, uids 101 to 130 when it
  // is second in the scene's list.
  std::vector<StreamProfile> ProfilesFor(float fovX, float fovY) const {
    std::vector<StreamProfile> out;
    int uid = uidBase_;
    for (const auto& size : kSizes) {
      const Intrinsics in = PinholeIntrinsics(size[0], size[1], fovX, fovY);
      for (int fps : kRates) {
        for (const auto& [type, formats] : streams_) {
          for (std::size_t f = 0; f < formats.size(); ++f) {
            // Only the first format at 1280x720 and 30 fps is the default. For colour that is
            // RGB8, not BGR8.
            const bool isDefault = size[0] == 1280 && fps == 30 && f == 0;
            // Infrared profiles get index 1 and all others index 0.
            out.emplace_back(type, type == StreamType::Infrared ? 1 : 0, formats[f], fps, in,
                             isDefault, uid++);
          }
        }
      }
    }
    return out;
  }
  // Set by SimDevice::Update before the sensor is listed. The new field of view changes the
  // intrinsics of every profile returned afterwards.
  void SetView(float fovX, float fovY, int uidBase) {
    fovX_ = fovX;
    fovY_ = fovY;
    uidBase_ = uidBase;
  }
  bool SupportsOption(Option option) const override { return options_.Supports(option); }
  OptionRange GetOptionRange(Option option) const override { return options_.Range(option); }
  float GetOption(Option option) const override { return options_.Get(option); }
  void SetOption(Option option, float value) override { options_.Set(option, value); }
  bool Offers(StreamType t) const {
    for (const auto& s : streams_) {
      if (s.first == t) return true;
    }
    return false;
  }

 private:
  std::string name_;
  OptionTable options_;
  std::vector<std::pair<StreamType, std::vector<Format>>> streams_;
  float fovX_ = 65;
  float fovY_ = 40;
  int uidBase_ = 1;
};

// The slowest rate among the started profiles.
int SlowestRate(const std::vector<StreamProfile>& profiles) {
  int fps = 0;
  for (const StreamProfile& p : profiles) {
    if (p.fps() > 0) fps = fps == 0 ? p.fps() : std::min(fps, p.fps());
  }
  return fps;
}

class SimStream : public StreamHandler {
 public:
  SimStream(std::shared_ptr<SceneSource> source, std::vector<StreamProfile> profiles)
      : source_(std::move(source)),
        profiles_(std::move(profiles)),
        pacer_(SlowestRate(profiles_)) {}

  FrameSet WaitForFrames(unsigned int timeout_ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // A stall seen after the wait is a camera unplugged while we waited.
    return Deliver(pacer_.Wait(timeout_ms, [this] { return Stalled(); }));
  }

  bool PollForFrames(FrameSet* out) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false without waiting when no frame is due yet.
    const auto due = pacer_.Poll([this] { return Stalled(); });
    if (!due) return false;
    *out = Deliver(*due);
    return true;
  }

 private:
  // Reading the scene on every check also keeps scene_ current for Deliver. With
  // stall_after_frames = 5, the stall begins once the pacer reports 5 frames delivered.
  bool Stalled() {
    scene_ = source_->Current();
    return scene_ && scene_->stall_after_frames &&
           pacer_.delivered() >= *scene_->stall_after_frames;
  }

  FrameSet Deliver(FramePacer::Clock::time_point due) {
    // Recorded before generating, so Generate receives the pacer's count read after this delivery.
    pacer_.Delivered(due);
    // A default Scene is rendered while no usable scene has been read yet.
    const Scene scene = scene_ ? *scene_ : Scene();
    // Frame timestamps are wall-clock milliseconds since the epoch, not the pacer's due time.
    const double ms = std::chrono::duration<double, std::milli>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    return FrameSet(generator_.Generate(scene, profiles_, pacer_.delivered(), ms));
  }

  std::shared_ptr<SceneSource> source_;
  std::vector<StreamProfile> profiles_;
  FramePacer pacer_;
  std::mutex mutex_;
  std::optional<Scene> scene_;
  FrameGenerator generator_;
};

class SimDevice : public DeviceHandler {
 public:
  explicit SimDevice(std::shared_ptr<SceneSource> source, std::string path)
      : source_(std::move(source)), path_(std::move(path)) {
    depth_ = std::make_shared<SimSensor>(
        "Stereo Module",
        std::map<Option, OptionRange>{{Option::VisualPreset, {0, 5, 1, 0}},
                                      {Option::DepthUnits, {0.001f, 0.001f, 0, 0.001f}},
                                      {Option::EmitterEnabled, {0, 1, 1, 1}},
                                      {Option::LaserPower, {0, 360, 30, 150}}},
        std::vector<std::pair<StreamType, std::vector<Format>>>{
            {StreamType::Depth, {Format::Z16}}});
    color_ = std::make_shared<SimSensor>(
        "RGB Camera",
        std::map<Option, OptionRange>{{Option::Exposure, {1, 10000, 1, 156}},
                                      {Option::EnableAutoExposure, {0, 1, 1, 1}}},
        std::vector<std::pair<StreamType, std::vector<Format>>>{
            {StreamType::Color, {Format::RGB8, Format::BGR8}}});
    infrared_ = std::make_shared<SimSensor>("Infrared Camera", std::map<Option, OptionRange>{},
                                            std::vector<std::pair<StreamType, std::vector<Format>>>{
                                                {StreamType::Infrared, {Format::Y8}}});
  }

  // Follows the scene: its field of view and the sensors its "streams" list.
  void Update(const Scene& scene) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The list is rebuilt in the order of the scene's streams. The three sensor objects are
    // reused, so option values set on them survive rereads of the file. Any stream that is neither
    // depth nor colour maps to the infrared sensor.
    sensors_.clear();
    int uidBase = 1;
    for (StreamType t : scene.streams) {
      std::shared_ptr<SimSensor> s = t == StreamType::Depth   ? depth_
                                     : t == StreamType::Color ? color_
                                                              : infrared_;
      s->SetView(scene.fov_deg[0], scene.fov_deg[1], uidBase);
      // Uid bases 1, 101, 201 keep the sensors' uid ranges apart, since each sensor lists at most
      // 30 profiles.
      uidBase += 100;
      sensors_.push_back(s);
    }
  }

  bool SupportsInfo(CameraInfo info) const override {
    return info == CameraInfo::Name || info == CameraInfo::SerialNumber ||
           info == CameraInfo::FirmwareVersion || info == CameraInfo::PhysicalPort ||
           info == CameraInfo::ProductLine;
  }
  std::string GetInfo(CameraInfo info) const override {
    switch (info) {
      case CameraInfo::Name:
        return "Simulated Depth Camera";
      case CameraInfo::SerialNumber:
        return kSimulatedSerial;
      case CameraInfo::FirmwareVersion:
        return "0.0.0";
      case CameraInfo::PhysicalPort:
        return path_;
      case CameraInfo::ProductLine:
        return "SIM";
      default:
        // Any other info is an error naming the info requested.
        throw Error(std::string("device does not report ") + ToString(info), "get_info",
                    std::string("info:") + ToString(info));
    }
  }
  std::vector<std::shared_ptr<SensorHandler>> Sensors() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock, so callers hold a snapshot that a concurrent Update cannot change.
    return {sensors_.begin(), sensors_.end()};
  }
  std::unique_ptr<StreamHandler> Start(const std::vector<StreamProfile>& profiles) override {
    // Each requested profile must equal one that some current sensor lists. The first one that
    // does not stops the start with an error naming its stream, size, format and rate.
    std::vector<std::shared_ptr<SensorHandler>> sensors = Sensors();
    for (const StreamProfile& p : profiles) {
      bool offered = false;
      for (const auto& s : sensors) {
        const auto all = s->Profiles();
        offered = offered || std::find(all.begin(), all.end(), p) != all.end();
      }
      if (!offered) {
        throw InvalidValueError("the simulated camera does not offer " + p.stream_name() + " " +
                                    std::to_string(p.width()) + "x" + std::to_string(p.height()) +
                                    " " + ToString(p.format()) + " " + std::to_string(p.fps()) +
                                    "fps",
                                "start", "");
      }
    }
    // The stream shares the scene source, so edits to the file after the start reach its frames.
    return std::make_unique<SimStream>(source_, profiles);
  }

 private:
  std::shared_ptr<SceneSource> source_;
  std::string path_;
  std::mutex mutex_;
  std::shared_ptr<SimSensor> depth_, color_, infrared_;
  std::vector<std::shared_ptr<SimSensor>> sensors_;
};

class SimBackend : public Backend {
 public:
  explicit SimBackend(const std::string& path)
      : source_(std::make_shared<SceneSource>(path)),
        device_(std::make_shared<SimDevice>(source_, path)) {}
  std::vector<std::shared_ptr<DeviceHandler>> QueryDevices() override {
    // The same device object is returned on every query once the scene is usable; it is updated
    // first so its sensors match the current file.
    const std::optional<Scene> scene = source_->Current();
    if (!scene) return {};
    device_->Update(*scene);
    return {device_};
  }

 private:
  std::shared_ptr<SceneSource> source_;
  std::shared_ptr<SimDevice> device_;
};

}  // namespace

std::shared_ptr<Backend> MakeSimulatedBackend(const std::string& scenePath) {
  return std::make_shared<SimBackend>(scenePath);
}

}  // namespace dimcam
