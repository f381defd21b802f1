/*
 * Plays a recorded session folder as a camera backend. RecordingBackend lists one RecordedDevice,
 * whose two sensors each offer just the recorded depth or colour profile. Start accepts only those
 * profiles and returns a RecordedStream, which hands out depth+colour frame sets at the
 * recording's frame rate through FramePacer, looping through the pairs or ending after the last
 * one according to AtEnd. A Recording, shared by the device and every stream started from it,
 * decodes pairs from the SessionFolder and caches them when the whole recording fits in
 * kCacheBytes. When the recorded depth-to-colour extrinsics are not the identity, each frame set
 * carries a ReprojectingAligner that moves colour onto the depth viewpoint or depth onto the
 * colour viewpoint.
 */
#include "camera/recording/RecordingBackend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "camera/FramePacer.h"
#include "camera/OptionTable.h"
#include "camera/recording/SessionFolder.h"

namespace dimcam {

namespace {

// Decoded pairs are kept while they fit in this much memory; longer recordings are decoded again
// each time round.
constexpr std::size_t kCacheBytes = std::size_t{256} << 20;

struct DecodedPair {
  std::vector<std::uint16_t> depth;
  std::vector<std::uint8_t> color;
};

// The opened folder and the pairs decoded so far, shared by the device and its streams.
class Recording {
 public:
  explicit Recording(const SessionFolder& session) : session_(session) {
    const SessionInfo& info = session_.info();
    // One pair's decoded size is two bytes per depth pixel and three per colour pixel. For 848x480
    // depth and 1280x720 colour that is 814,080 + 2,764,800 = 3,578,880 bytes, so 75 pairs fit in
    // kCacheBytes (268,435,456 bytes) and 76 do not.
    const std::size_t pairBytes =
        static_cast<std::size_t>(info.depth.width) * info.depth.height * 2 +
        static_cast<std::size_t>(info.color.width) * info.color.height * 3;
    // Caching is all or nothing. A recording that does not fit leaves cache_ empty, and Pair then
    // decodes on every call.
    if (pairBytes * info.frames <= kCacheBytes) cache_.resize(info.frames);
  }

  const SessionFolder& session() const { return session_; }
  const SessionInfo& info() const { return session_.info(); }

  // Pair i; throws Error naming the file that cannot be decoded.
  std::shared_ptr<const DecodedPair> Pair(std::size_t i) {
    {
      // Only the lookup and the store hold the lock. Decoding runs outside it, so a slow decode
      // does not hold up cache hits. Two callers missing the same index may both decode it, and
      // the later store wins.
      std::lock_guard<std::mutex> lock(mutex_);
      if (i < cache_.size() && cache_[i]) return cache_[i];
    }
    auto pair =
        std::make_shared<DecodedPair>(DecodedPair{session_.ReadDepth(i), session_.ReadColor(i)});
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < cache_.size()) cache_[i] = pair;
    return pair;
  }

 private:
  SessionFolder session_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<const DecodedPair>> cache_;  // empty: no caching
};

// A sensor with exactly one stream profile. Its options are kept by an OptionTable built from the
// sensor name, the option ranges and the set `fixed`.
class RecordedSensor : public SensorHandler {
 public:
  RecordedSensor(std::string name, StreamProfile profile, std::map<Option, OptionRange> options,
                 std::set<Option> fixed)
      : name_(std::move(name)),
        profile_(std::move(profile)),
        options_(name_, std::move(options), std::move(fixed)) {}
  std::string Name() const override { return name_; }
  std::vector<StreamProfile> Profiles() const override { return {profile_}; }
  bool SupportsOption(Option option) const override { return options_.Supports(option); }
  OptionRange GetOptionRange(Option option) const override { return options_.Range(option); }
  float GetOption(Option option) const override { return options_.Get(option); }
  void SetOption(Option option, float value) override { options_.Set(option, value); }

 private:
  const std::string name_;
  const StreamProfile profile_;
  OptionTable options_;
};

class RecordedStream : public StreamHandler {
 public:
  RecordedStream(std::shared_ptr<Recording> recording, std::vector<StreamProfile> profiles,
                 AtEnd atEnd)
      : recording_(std::move(recording)),
        profiles_(std::move(profiles)),
        atEnd_(atEnd),
        pacer_(recording_->info().fps) {
    // Only a recording whose depth-to-colour extrinsics are not the identity gets an aligner;
    // otherwise aligner_ stays default-constructed.
    if (!IsIdentity(recording_->info().depthToColor)) {
      aligner_ = ReprojectingAligner(recording_->info().depthToColor);
    }
  }

  FrameSet WaitForFrames(unsigned int timeout_ms) override {
    // mutex_ is held for the whole wait. Calls from several threads therefore take pairs one at a
    // time, and each delivery is counted before the next call reads the count.
    std::unique_lock<std::mutex> lock(mutex_);
    FrameSet frames;
    // Decoded before the wait, so the pair is on time.
    const auto due = pacer_.Wait(
        timeout_ms, [this] { return Ended(); }, [&] { frames = Frames(); });
    pacer_.Delivered(due);
    return frames;
  }

  bool PollForFrames(FrameSet* out) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Unlike WaitForFrames, the pair is decoded only after Poll says one is due, so decoding a
    // pair that is not cached happens inside this call.
    const auto due = pacer_.Poll([this] { return Ended(); });
    if (!due) return false;
    *out = Frames();
    pacer_.Delivered(*due);
    return true;
  }

 private:
  bool Ended() const {
    // Only AtEnd::Stop ends the stream, once every pair has been delivered (with 300 frames, after
    // the 300th). Any other mode keeps looping.
    return atEnd_ == AtEnd::Stop && pacer_.delivered() >= recording_->info().frames;
  }

  // The next pair in order, as frames of the started streams.
  FrameSet Frames() {
    const SessionInfo& info = recording_->info();
    // This loops over the recording: with 300 frames, the delivery made when delivered() is 305
    // plays pair 5 and is numbered 306.
    const std::size_t index = static_cast<std::size_t>(pacer_.delivered() % info.frames);
    const std::shared_ptr<const DecodedPair> pair = recording_->Pair(index);
    // Time stamps are the wall clock at delivery, in milliseconds since the epoch, not the
    // recording's own times.
    const double ms = std::chrono::duration<double, std::milli>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    const FrameInfo frameInfo{pacer_.delivered() + 1, ms};
    std::vector<Frame> frames;
    // Depth frames go first, then colour, whatever the order of the requested profiles. A profile
    // requested twice yields two frames in each set.
    for (const StreamProfile& p : profiles_) {
      if (p.stream_type() == StreamType::Depth) {
        frames.push_back(MakeDepthFrame(p, pair->depth, info.depthUnits, frameInfo));
      }
    }
    for (const StreamProfile& p : profiles_) {
      if (p.stream_type() == StreamType::Color) {
        frames.push_back(MakeVideoFrame(p, pair->color, frameInfo));
      }
    }
    return FrameSet(std::move(frames), aligner_);
  }

  std::shared_ptr<Recording> recording_;
  std::vector<StreamProfile> profiles_;
  AtEnd atEnd_;
  Aligner aligner_;
  // pacer_ must stay declared after recording_, because members initialise in declaration order
  // and pacer_'s initializer reads recording_->info().fps.
  FramePacer pacer_;
  std::mutex mutex_;
};

class RecordedDevice : public DeviceHandler {
 public:
  RecordedDevice(std::shared_ptr<Recording> recording, AtEnd atEnd)
      : recording_(std::move(recording)), atEnd_(atEnd) {
    // VisualPreset accepts 0 to 5 in steps of 1. DepthUnits is pinned to the recorded value (min =
    // max = default, step 0) and is listed in the fixed set. The two profiles carry unique ids 1
    // and 2.
    const SessionInfo& info = recording_->info();
    // The station sets its visual preset on the first sensor; a recording keeps the value and
    // plays the same pictures whatever it is.
    sensors_.push_back(std::make_shared<RecordedSensor>(
        "Stereo Module",
        StreamProfile(StreamType::Depth, 0, Format::Z16, info.fps, info.depth, true, 1),
        std::map<Option, OptionRange>{
            {Option::VisualPreset, {0, 5, 1, 0}},
            {Option::DepthUnits, {info.depthUnits, info.depthUnits, 0, info.depthUnits}}},
        std::set<Option>{Option::DepthUnits}));
    sensors_.push_back(std::make_shared<RecordedSensor>(
        "RGB Camera",
        StreamProfile(StreamType::Color, 0, Format::RGB8, info.fps, info.color, true, 2),
        std::map<Option, OptionRange>{}, std::set<Option>{}));
  }

  // An empty field of the recorded device counts as not reported, so GetInfo throws Error for it
  // just as for kinds Info does not map.
  bool SupportsInfo(CameraInfo info) const override { return !Info(info).empty(); }
  std::string GetInfo(CameraInfo info) const override {
    std::string value = Info(info);
    if (value.empty()) {
      throw Error(std::string("device does not report ") + ToString(info), "get_info",
                  std::string("info:") + ToString(info));
    }
    return value;
  }
  std::vector<std::shared_ptr<SensorHandler>> Sensors() override {
    return {sensors_.begin(), sensors_.end()};
  }
  // Each requested profile must equal the single profile of one of the sensors. An empty request
  // passes and starts a stream whose frame sets hold no frames.
  std::unique_ptr<StreamHandler> Start(const std::vector<StreamProfile>& profiles) override {
    for (const StreamProfile& p : profiles) {
      bool offered = false;
      for (const auto& s : sensors_) offered = offered || s->Profiles().front() == p;
      if (!offered) {
        throw InvalidValueError("the recording does not hold " + p.stream_name() + " " +
                                    std::to_string(p.width()) + "x" + std::to_string(p.height()) +
                                    " " + ToString(p.format()) + " " + std::to_string(p.fps()) +
                                    "fps",
                                "start", "");
      }
    }
    return std::make_unique<RecordedStream>(recording_, profiles, atEnd_);
  }

 private:
  // PhysicalPort reports the session folder path. Every kind not listed here yields an empty
  // string and so counts as unsupported.
  std::string Info(CameraInfo info) const {
    const SessionDevice& d = recording_->info().device;
    switch (info) {
      case CameraInfo::Name:
        return d.name;
      case CameraInfo::SerialNumber:
        return d.serial;
      case CameraInfo::FirmwareVersion:
        return d.firmware;
      case CameraInfo::ProductLine:
        return d.productLine;
      case CameraInfo::PhysicalPort:
        return recording_->session().folder();
      default:
        return "";
    }
  }

  std::shared_ptr<Recording> recording_;
  AtEnd atEnd_;
  std::vector<std::shared_ptr<RecordedSensor>> sensors_;
};

class RecordingBackend : public Backend {
 public:
  // The device is made once, so every QueryDevices call returns the same object, and option values
  // set on its sensors persist between queries.
  RecordingBackend(const SessionFolder& session, AtEnd atEnd)
      : device_(std::make_shared<RecordedDevice>(std::make_shared<Recording>(session), atEnd)) {}
  std::vector<std::shared_ptr<DeviceHandler>> QueryDevices() override { return {device_}; }

 private:
  std::shared_ptr<RecordedDevice> device_;
};

// ---- Alignment across viewpoints ----

// The depth camera's ray (x/z, y/z) through each pixel, computed once per intrinsics: undoing a
// lens model is the costly part of deprojection.
class RayTable {
 public:
  // Rays are deprojections at depth 1, so the point at depth z is (rx*z, ry*z, z). The table is
  // rebuilt only when the intrinsics differ from the last call's; for 848x480 it holds 814,080
  // floats.
  const std::vector<float>& For(const Intrinsics& in) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rays_.empty() || in != intrinsics_) {
      intrinsics_ = in;
      rays_.assign(static_cast<std::size_t>(in.width) * in.height * 2, 0.0f);
      for (int v = 0; v < in.height; ++v) {
        for (int u = 0; u < in.width; ++u) {
          const float pixel[2] = {static_cast<float>(u), static_cast<float>(v)};
          float point[3];
          DeprojectPixelToPoint(point, in, pixel, 1.0f);
          float* r = &rays_[(static_cast<std::size_t>(v) * in.width + u) * 2];
          r[0] = point[0];
          r[1] = point[1];
        }
      }
    }
    return rays_;
  }

 private:
  std::mutex mutex_;
  Intrinsics intrinsics_;
  std::vector<float> rays_;
};

Intrinsics IntrinsicsOf(const Frame& f) {
  return VideoStreamProfile(f.get_profile()).get_intrinsics();
}

StreamProfile WithIntrinsics(const StreamProfile& p, const Intrinsics& in) {
  return StreamProfile(p.stream_type(), p.stream_index(), p.format(), p.fps(), in, false,
                       p.unique_id());
}

// Builds a colour picture at the depth camera's size and intrinsics. Each depth pixel with a
// reading is lifted to 3D along its ray, moved into the colour camera by e, projected, and rounded
// to the nearest colour pixel, whose bytes are copied. Pixels with zero depth, or landing behind
// or outside the colour picture, are left as MakeBlankFrame made them.
Frame ColorOntoDepth(const DepthFrame& depth, const VideoFrame& color, const Extrinsics& e,
                     RayTable& table) {
  const Intrinsics din = IntrinsicsOf(depth);
  const Intrinsics cin = IntrinsicsOf(color);
  const std::vector<float>& rays = table.For(din);
  Frame out = MakeBlankFrame(WithIntrinsics(color.get_profile(), din),
                             FrameInfo{color.get_frame_number(), color.get_timestamp()});
  const int bpp = color.get_bytes_per_pixel();
  const auto* src = static_cast<const std::uint8_t*>(color.get_data());
  // The output is indexed as rows of din.width * bpp bytes, while the colour source is indexed by
  // its own stride.
  auto* dst = static_cast<std::uint8_t*>(out.get_writable_data());
  const float units = depth.get_units();
  for (int v = 0; v < din.height; ++v) {
    const auto* row = reinterpret_cast<const std::uint16_t*>(
        static_cast<const std::uint8_t*>(depth.get_data()) +
        static_cast<std::size_t>(v) * depth.get_stride_in_bytes());
    for (int u = 0; u < din.width; ++u) {
      if (row[u] == 0) continue;
      const float z = row[u] * units;
      const float* r = &rays[(static_cast<std::size_t>(v) * din.width + u) * 2];
      const float point[3] = {r[0] * z, r[1] * z, z};
      float seen[3];
      TransformPointToPoint(seen, e, point);
      float pixel[2];
      ProjectPointToPixel(pixel, cin, seen);
      // The 1e6 bound keeps lround within long and also rejects NaN, since every comparison with
      // NaN is false.
      if (!(seen[2] > 0) || !(std::abs(pixel[0]) < 1e6f) || !(std::abs(pixel[1]) < 1e6f)) continue;
      const long cu = std::lround(pixel[0]);
      const long cv = std::lround(pixel[1]);
      if (cu < 0 || cv < 0 || cu >= cin.width || cv >= cin.height) continue;
      std::memcpy(dst + (static_cast<std::size_t>(v) * din.width + u) * bpp,
                  src + static_cast<std::size_t>(cv) * color.get_stride_in_bytes() + cu * bpp,
                  static_cast<std::size_t>(bpp));
    }
  }
  return out;
}

constexpr long kMaxFootprint = 64;  // colour pixels across one depth pixel

// Builds a depth picture at the colour camera's size and intrinsics, in the depth frame's units.
// Each depth pixel covers a box of colour pixels. Each covered cell keeps the smallest non-zero
// value written to it, so the nearer surface wins where footprints overlap.
Frame DepthOntoColor(const DepthFrame& depth, const VideoFrame& color, const Extrinsics& e) {
  const Intrinsics din = IntrinsicsOf(depth);
  const Intrinsics cin = IntrinsicsOf(color);
  const float units = depth.get_units();
  Frame out = MakeBlankFrame(WithIntrinsics(depth.get_profile(), cin),
                             FrameInfo{depth.get_frame_number(), depth.get_timestamp()}, units);
  auto* dst = static_cast<std::uint16_t*>(out.get_writable_data());
  for (int v = 0; v < din.height; ++v) {
    const auto* row = reinterpret_cast<const std::uint16_t*>(
        static_cast<const std::uint8_t*>(depth.get_data()) +
        static_cast<std::size_t>(v) * depth.get_stride_in_bytes());
    for (int u = 0; u < din.width; ++u) {
      if (row[u] == 0) continue;
      const float z = row[u] * units;
      // The pixel's footprint: its two opposite corners carried into the colour picture.
      long box[2][2];
      float nearZ = 0;
      bool usable = true;
      for (int c = 0; c < 2; ++c) {
        // The corners of pixel u lie at u-0.5 and u+0.5, because integer coordinates are pixel
        // centres.
        const float corner[2] = {u + (c == 0 ? -0.5f : 0.5f), v + (c == 0 ? -0.5f : 0.5f)};
        float point[3];
        DeprojectPixelToPoint(point, din, corner, z);
        float seen[3];
        TransformPointToPoint(seen, e, point);
        float pixel[2];
        ProjectPointToPixel(pixel, cin, seen);
        // Behind the colour camera, or so far off its picture that rounding means nothing.
        if (!(seen[2] > 0) || !(std::abs(pixel[0]) < 1e6f) || !(std::abs(pixel[1]) < 1e6f)) {
          usable = false;
          break;
        }
        box[c][0] = std::lround(pixel[0]);
        box[c][1] = std::lround(pixel[1]);
        // The box is filled with the nearer of the two corners' depths as seen from the colour
        // camera, not with the depth camera's z.
        nearZ = c == 0 ? seen[2] : std::min(nearZ, seen[2]);
      }
      // A footprint this large is a point right in front of the colour camera: nothing a platform
      // scene holds, and filling it would cost the whole picture per pixel.
      if (!usable || std::abs(box[1][0] - box[0][0]) > kMaxFootprint ||
          std::abs(box[1][1] - box[0][1]) > kMaxFootprint) {
        continue;
      }
      // This converts back to depth units: with units 0.001, nearZ 1.2345 m gives 1235. Values
      // below 1 would read as no depth, and values above 65535 do not fit 16 bits, so those pixels
      // are dropped.
      const double value = std::round(nearZ / units);
      if (value < 1 || value > 65535) continue;
      const auto d = static_cast<std::uint16_t>(value);
      // The box is clipped to the picture; corners at x -3 and 2 fill columns 0 to 2. A box lying
      // wholly outside gives x0 > x1 or y0 > y1, and the loops do nothing.
      const long x0 = std::max(0L, std::min(box[0][0], box[1][0]));
      const long x1 = std::min<long>(cin.width - 1, std::max(box[0][0], box[1][0]));
      const long y0 = std::max(0L, std::min(box[0][1], box[1][1]));
      const long y1 = std::min<long>(cin.height - 1, std::max(box[0][1], box[1][1]));
      for (long y = y0; y <= y1; ++y) {
        for (long x = x0; x <= x1; ++x) {
          std::uint16_t& cell = dst[static_cast<std::size_t>(y) * cin.width + x];
          if (cell == 0 || d < cell) cell = d;
        }
      }
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<Backend> MakeRecordingBackend(const std::string& folder, AtEnd atEnd) {
  // Errors raised while opening the folder pass through to the caller.
  return MakeRecordingBackend(SessionFolder::Open(folder), atEnd);
}

std::shared_ptr<Backend> MakeRecordingBackend(const SessionFolder& session, AtEnd atEnd) {
  return std::make_shared<RecordingBackend>(session, atEnd);
}

Aligner ReprojectingAligner(const Extrinsics& depthToColor) {
  // The ray table is shared by every copy of the returned aligner, so rays computed for one frame
  // set serve the next.
  auto table = std::make_shared<RayTable>();
  return [depthToColor, table](const FrameSet& frames, StreamType to) {
    const DepthFrame depth = frames.get_depth_frame();
    const VideoFrame color = frames.get_color_frame();
    // Without both a depth and a colour frame, or for a target other than Depth or Color, the set
    // is returned unchanged.
    if (!depth || !color || (to != StreamType::Depth && to != StreamType::Color)) return frames;
    std::vector<Frame> out;
    // Both directions project depth points into the colour camera with the same depthToColor, so
    // no inverse extrinsics are needed. Only the frame that changes viewpoint is replaced; every
    // other frame passes through in its place.
    for (const Frame& f : frames) {
      if (f == color && to == StreamType::Depth) {
        out.push_back(ColorOntoDepth(depth, color, depthToColor, *table));
      } else if (f == depth && to == StreamType::Color) {
        out.push_back(DepthOntoColor(depth, color, depthToColor));
      } else {
        out.push_back(f);
      }
    }
    // Aligned frames share a viewpoint: aligning them again passes them through.
    return FrameSet(std::move(out));
  };
}

}  // namespace dimcam
