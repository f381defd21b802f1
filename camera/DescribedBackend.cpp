/*
 * Serves devices given as DeviceDescription values. ListedBackend wraps each description in a
 * ListedDevice, which makes one ListedSensor per SensorDescription and, on Start, a ListedStream.
 * Option values live in one OptionTable per sensor; names, info and profiles are read straight
 * from the description. DescribeCamera builds such a description for a camera of the D400 family.
 */
#include "camera/DescribedBackend.h"

#include <algorithm>
#include <utility>

#include "camera/OptionTable.h"

namespace dimcam {

namespace {

class ListedSensor : public SensorHandler {
 public:
  explicit ListedSensor(const SensorDescription& d)
      : name_(d.name), profiles_(d.profiles), options_(d.name, d.options) {}
  std::string Name() const override { return name_; }
  std::vector<StreamProfile> Profiles() const override { return profiles_; }
  bool SupportsOption(Option option) const override { return options_.Supports(option); }
  OptionRange GetOptionRange(Option option) const override { return options_.Range(option); }
  float GetOption(Option option) const override { return options_.Get(option); }
  void SetOption(Option option, float value) override { options_.Set(option, value); }

 private:
  const std::string name_;
  const std::vector<StreamProfile> profiles_;
  OptionTable options_;
};

class ListedStream : public StreamHandler {
 public:
  ListedStream(std::vector<StreamProfile> profiles, const DeviceDescription& desc)
      : profiles_(std::move(profiles)), frames_(desc.frames) {}
  // The timeout is ignored: a frame set is ready on every call, so polling always succeeds.
  FrameSet WaitForFrames(unsigned int) override { return Next(); }
  bool PollForFrames(FrameSet* out) override {
    *out = Next();
    return true;
  }

 private:
  FrameSet Next() {
    // The counter is raised before use, so the first frame set is number 1. A description's frames
    // callback, when set, replaces the blank frames.
    const unsigned long long number = ++count_;
    if (frames_) return frames_(profiles_, number);
    std::vector<Frame> frames;
    for (const StreamProfile& p : profiles_) {
      // Non-video profiles and formats with no known pixel size get no blank frame, so the set may
      // be empty.
      if (p.is_video() && BytesPerPixel(p.format()) > 0) {
        frames.push_back(MakeBlankFrame(p, FrameInfo{number, 0.0}));
      }
    }
    return FrameSet(std::move(frames));
  }
  std::vector<StreamProfile> profiles_;
  std::function<FrameSet(const std::vector<StreamProfile>&, unsigned long long)> frames_;
  unsigned long long count_ = 0;
};

class ListedDevice : public DeviceHandler {
 public:
  explicit ListedDevice(DeviceDescription d) : desc_(std::move(d)) {
    // Sensors are built once, so every Sensors() call hands out the same handlers and option
    // values set through one Sensor persist.
    for (const auto& s : desc_.sensors) sensors_.push_back(std::make_shared<ListedSensor>(s));
  }
  bool SupportsInfo(CameraInfo info) const override { return desc_.info.count(info) > 0; }
  std::string GetInfo(CameraInfo info) const override {
    auto it = desc_.info.find(info);
    if (it == desc_.info.end()) {
      throw Error(std::string("device does not report ") + ToString(info), "get_info",
                  std::string("info:") + ToString(info));
    }
    return it->second;
  }
  std::vector<std::shared_ptr<SensorHandler>> Sensors() override {
    return {sensors_.begin(), sensors_.end()};
  }
  std::unique_ptr<StreamHandler> Start(const std::vector<StreamProfile>& profiles) override {
    // A start error wins before any profile is checked.
    if (!desc_.startError.empty()) throw Error(desc_.startError, "start", "");
    // Each requested profile must equal one offered by some sensor; profiles of different sensors
    // may be mixed, and an empty request passes.
    for (const StreamProfile& p : profiles) {
      bool offered = false;
      for (const auto& s : desc_.sensors) {
        offered = offered || std::find(s.profiles.begin(), s.profiles.end(), p) != s.profiles.end();
      }
      if (!offered) {
        throw InvalidValueError("the device does not offer " + p.stream_name() + " " +
                                    std::to_string(p.width()) + "x" + std::to_string(p.height()),
                                "start", "");
      }
    }
    // The stream takes its own copy of the frames callback.
    return std::make_unique<ListedStream>(profiles, desc_);
  }

 private:
  DeviceDescription desc_;
  std::vector<std::shared_ptr<ListedSensor>> sensors_;
};

class ListedBackend : public Backend {
 public:
  explicit ListedBackend(std::vector<DeviceDescription> devices) {
    // Devices are built once, so QueryDevices returns the same handlers each time.
    for (auto& d : devices) devices_.push_back(std::make_shared<ListedDevice>(std::move(d)));
  }
  std::vector<std::shared_ptr<DeviceHandler>> QueryDevices() override {
    return {devices_.begin(), devices_.end()};
  }

 private:
  std::vector<std::shared_ptr<ListedDevice>> devices_;
};

}  // namespace

DeviceDescription DescribeCamera(const std::string& serial, const std::vector<StreamType>& streams,
                                 float fovXDeg, float fovYDeg) {
  auto has = [&](StreamType t) {
    return std::find(streams.begin(), streams.end(), t) != streams.end();
  };
  const int sizes[][2] = {{1280, 720}, {848, 480}, {640, 480}};
  const int rates[] = {30, 15, 6};
  DeviceDescription d;
  d.info[CameraInfo::Name] = "Depth Camera D400";
  d.info[CameraInfo::FirmwareVersion] = "5.13.0";
  d.info[CameraInfo::ProductLine] = "D400";
  // Without a serial, SupportsInfo(SerialNumber) is false and GetInfo throws.
  if (!serial.empty()) d.info[CameraInfo::SerialNumber] = serial;
  // One counter across both sensors keeps unique ids distinct. With Depth and Color, depth takes 1
  // to 9 (3 sizes by 3 rates) and colour 10 to 27 (two formats each).
  int uid = 1;
  if (has(StreamType::Depth) || has(StreamType::Infrared)) {
    SensorDescription s;
    s.name = "Stereo Module";
    for (const auto& size : sizes) {
      const Intrinsics in = PinholeIntrinsics(size[0], size[1], fovXDeg, fovYDeg);
      for (int fps : rates) {
        // Only 1280x720 at 30 fps is marked as the default. For colour, only the RGB8 profile
        // carries the mark.
        const bool first = size[0] == 1280 && fps == 30;
        if (has(StreamType::Depth)) {
          s.profiles.emplace_back(StreamType::Depth, 0, Format::Z16, fps, in, first, uid++);
        }
        if (has(StreamType::Infrared)) {
          // Infrared uses stream index 1, depth index 0, both on the one stereo sensor.
          s.profiles.emplace_back(StreamType::Infrared, 1, Format::Y8, fps, in, first, uid++);
        }
      }
    }
    s.options[Option::VisualPreset] = {0, 5, 1, 0};
    s.options[Option::EmitterEnabled] = {0, 1, 1, 1};
    s.options[Option::LaserPower] = {0, 360, 30, 150};
    d.sensors.push_back(std::move(s));
  }
  if (has(StreamType::Color)) {
    SensorDescription s;
    s.name = "RGB Camera";
    for (const auto& size : sizes) {
      const Intrinsics in = PinholeIntrinsics(size[0], size[1], fovXDeg, fovYDeg);
      for (int fps : rates) {
        const bool first = size[0] == 1280 && fps == 30;
        s.profiles.emplace_back(StreamType::Color, 0, Format::RGB8, fps, in, first, uid++);
        s.profiles.emplace_back(StreamType::Color, 0, Format::BGR8, fps, in, false, uid++);
      }
    }
    s.options[Option::Exposure] = {1, 10000, 1, 156};
    s.options[Option::EnableAutoExposure] = {0, 1, 1, 1};
    d.sensors.push_back(std::move(s));
  }
  return d;
}

std::shared_ptr<Backend> MakeListedBackend(std::vector<DeviceDescription> devices) {
  return std::make_shared<ListedBackend>(std::move(devices));
}

// An empty list of descriptions, so QueryDevices returns nothing.
std::shared_ptr<Backend> MakeEmptyBackend() { return MakeListedBackend({}); }

}  // namespace dimcam
