// The librealsense2 backend: a thin adapter from the library's public C++ API (release 2.50 and
// later) to the camera layer. Frames are wrapped, not copied: each of our frames holds the
// library's frame alive.
#include <cstddef>
#include <cstdint>
#include <librealsense2/rs.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera/Frame.h"
#include "camera/IntrinsicsCheck.h"
#include "camera/RealSense.h"
#include "camera/RealSenseContext.h"

namespace dimcam {

namespace {

// Turns the library's errors into ours, keeping the failed function, its arguments and the text.
template <class F>
auto Call(F&& f) -> decltype(f()) {
  // The catch order matters: each specific librealsense2 error type is caught before rs2::error,
  // its base, so it maps to its own counterpart. Exceptions of any other type pass through
  // unchanged, and the return type follows f, so void lambdas work too.
  try {
    return f();
  } catch (const rs2::invalid_value_error& e) {
    throw InvalidValueError(e.what(), e.get_failed_function(), e.get_failed_args());
  } catch (const rs2::wrong_api_call_sequence_error& e) {
    throw WrongCallSequenceError(e.what(), e.get_failed_function(), e.get_failed_args());
  } catch (const rs2::camera_disconnected_error& e) {
    throw CameraDisconnectedError(e.what(), e.get_failed_function(), e.get_failed_args());
  } catch (const rs2::error& e) {
    throw Error(e.what(), e.get_failed_function(), e.get_failed_args());
  }
}

// Stream types other than these three map to RS2_STREAM_ANY.
rs2_stream ToRs(StreamType t) {
  switch (t) {
    case StreamType::Depth:
      return RS2_STREAM_DEPTH;
    case StreamType::Color:
      return RS2_STREAM_COLOR;
    case StreamType::Infrared:
      return RS2_STREAM_INFRARED;
    default:
      return RS2_STREAM_ANY;
  }
}

StreamType FromRs(rs2_stream s) {
  switch (s) {
    case RS2_STREAM_DEPTH:
      return StreamType::Depth;
    case RS2_STREAM_COLOR:
      return StreamType::Color;
    case RS2_STREAM_INFRARED:
      return StreamType::Infrared;
    default:
      // Profiles() and ConvertWith drop anything mapped to Any, so such streams never reach the
      // layer.
      return StreamType::Any;  // streams the layer does not handle
  }
}

// One table serves both directions, so a format listed here converts both ways; an unlisted format
// becomes Any in either direction.
const std::pair<Format, rs2_format> kFormats[] = {
    {Format::Z16, RS2_FORMAT_Z16},     {Format::RGB8, RS2_FORMAT_RGB8},
    {Format::BGR8, RS2_FORMAT_BGR8},   {Format::RGBA8, RS2_FORMAT_RGBA8},
    {Format::BGRA8, RS2_FORMAT_BGRA8}, {Format::Y8, RS2_FORMAT_Y8},
    {Format::Y16, RS2_FORMAT_Y16},     {Format::YUYV, RS2_FORMAT_YUYV}};

rs2_format ToRs(Format f) {
  for (const auto& [ours, theirs] : kFormats) {
    if (ours == f) return theirs;
  }
  return RS2_FORMAT_ANY;
}

Format FromRs(rs2_format f) {
  for (const auto& [ours, theirs] : kFormats) {
    if (theirs == f) return ours;
  }
  return Format::Any;
}

// An option missing from this table throws in ToRs, and SupportsOption reports it as unsupported.
const std::pair<Option, rs2_option> kOptions[] = {
    {Option::VisualPreset, RS2_OPTION_VISUAL_PRESET},
    {Option::MinDistance, RS2_OPTION_MIN_DISTANCE},
    {Option::MaxDistance, RS2_OPTION_MAX_DISTANCE},
    {Option::DepthUnits, RS2_OPTION_DEPTH_UNITS},
    {Option::EmitterEnabled, RS2_OPTION_EMITTER_ENABLED},
    {Option::LaserPower, RS2_OPTION_LASER_POWER},
    {Option::Exposure, RS2_OPTION_EXPOSURE},
    {Option::Gain, RS2_OPTION_GAIN},
    {Option::EnableAutoExposure, RS2_OPTION_ENABLE_AUTO_EXPOSURE},
    {Option::ColorScheme, RS2_OPTION_COLOR_SCHEME},
    {Option::HistogramEqualizationEnabled, RS2_OPTION_HISTOGRAM_EQUALIZATION_ENABLED},
    {Option::FramesQueueSize, RS2_OPTION_FRAMES_QUEUE_SIZE}};

rs2_option ToRs(Option o) {
  for (const auto& [ours, theirs] : kOptions) {
    if (ours == o) return theirs;
  }
  // The Error names "set_option" even when the call came from get_option or get_option_range.
  throw Error(std::string("option ") + ToString(o) + " has no librealsense2 counterpart",
              "set_option", std::string("option:") + ToString(o));
}

const std::pair<CameraInfo, rs2_camera_info> kInfos[] = {
    {CameraInfo::Name, RS2_CAMERA_INFO_NAME},
    {CameraInfo::SerialNumber, RS2_CAMERA_INFO_SERIAL_NUMBER},
    {CameraInfo::FirmwareVersion, RS2_CAMERA_INFO_FIRMWARE_VERSION},
    {CameraInfo::PhysicalPort, RS2_CAMERA_INFO_PHYSICAL_PORT},
    {CameraInfo::ProductId, RS2_CAMERA_INFO_PRODUCT_ID},
    {CameraInfo::ProductLine, RS2_CAMERA_INFO_PRODUCT_LINE},
    {CameraInfo::UsbTypeDescriptor, RS2_CAMERA_INFO_USB_TYPE_DESCRIPTOR}};

// Returns false instead of throwing, so SupportsInfo can answer false for an info kind with no
// counterpart.
bool ToRs(CameraInfo i, rs2_camera_info* out) {
  for (const auto& [ours, theirs] : kInfos) {
    if (ours == i) {
      *out = theirs;
      return true;
    }
  }
  return false;
}

DistortionModel FromRs(rs2_distortion d) {
  switch (d) {
    case RS2_DISTORTION_MODIFIED_BROWN_CONRADY:
      return DistortionModel::ModifiedBrownConrady;
    case RS2_DISTORTION_INVERSE_BROWN_CONRADY:
      return DistortionModel::InverseBrownConrady;
    case RS2_DISTORTION_FTHETA:
      return DistortionModel::FThetaFisheye;
    case RS2_DISTORTION_BROWN_CONRADY:
      return DistortionModel::BrownConrady;
    case RS2_DISTORTION_KANNALA_BRANDT4:
      return DistortionModel::KannalaBrandt4;
    default:
      // Any model not listed, including none, becomes DistortionModel::None.
      return DistortionModel::None;
  }
}

StreamProfile FromRs(const rs2::stream_profile& p) {
  Intrinsics in;
  // Non-video profiles keep default Intrinsics; video profiles always get their size, even when
  // the calibration query throws.
  if (p.is<rs2::video_stream_profile>()) {
    const auto vp = p.as<rs2::video_stream_profile>();
    in.width = vp.width();
    in.height = vp.height();
    try {
      const rs2_intrinsics ri = vp.get_intrinsics();
      in.ppx = ri.ppx;
      in.ppy = ri.ppy;
      in.fx = ri.fx;
      in.fy = ri.fy;
      in.model = FromRs(ri.model);
      for (int i = 0; i < 5; ++i) in.coeffs[i] = ri.coeffs[i];
    } catch (const rs2::error&) {
      // Some modes carry no calibration; size alone still describes them.
    }
  }
  // The library's unique id is carried over with the profile.
  return StreamProfile(FromRs(p.stream_type()), p.stream_index(), FromRs(p.format()), p.fps(), in,
                       p.is_default(), p.unique_id());
}

// A .bag file's streams carry the calibration they were recorded with. Absurd intrinsics (a damaged
// or edited file) are refused when the file is opened, naming the stream and what is wrong: boxes
// measured through them would come out astronomically large, tilted or not at all.
void CheckRecordedIntrinsics(const rs2::device& device, const std::string& path) {
  for (const rs2::sensor& sensor : device.query_sensors()) {
    for (const rs2::stream_profile& p : sensor.get_stream_profiles()) {
      const StreamProfile ours = FromRs(p);
      // Only depth and colour streams are checked; other streams, infrared among them, may carry
      // any intrinsics.
      if (ours.stream_type() != StreamType::Depth && ours.stream_type() != StreamType::Color) {
        continue;
      }
      const Intrinsics in = VideoStreamProfile(ours).get_intrinsics();
      if (in.fx == 0 && in.fy == 0) continue;  // a mode recorded without calibration
      // An empty fault text means the intrinsics passed IntrinsicsFault.
      const std::string fault = IntrinsicsFault(in);
      if (!fault.empty()) {
        throw Error(path + ": the recorded " + ToString(ours.stream_type()) +
                        " stream's intrinsics are no camera's: " + fault,
                    "load_device", "path:" + path);
      }
    }
  }
}

// Options a recording holds are read-only in the library: the frames were made with them. A
// recording played as a camera takes such settings and reads them back, and they change nothing,
// as for the recording folders. The library reports a recorded option's range as its recorded
// value alone, so a range check would refuse every other value. Kept per device, by sensor and
// option.
using PlaybackSettings = std::map<std::pair<std::string, Option>, float>;

// Wraps one rs2::sensor, and every library call goes through Call, so library errors arrive as the
// layer's own.
class RsSensor : public SensorHandler {
 public:
  RsSensor(rs2::sensor s, std::shared_ptr<PlaybackSettings> playback)
      : s_(std::move(s)), playback_(std::move(playback)) {}
  std::string Name() const override {
    return Call([&] {
      // The name is this sensor's part of the PlaybackSettings key.
      return std::string(s_.supports(RS2_CAMERA_INFO_NAME) ? s_.get_info(RS2_CAMERA_INFO_NAME)
                                                           : "");
    });
  }
  std::vector<StreamProfile> Profiles() const override {
    return Call([&] {
      std::vector<StreamProfile> out;
      for (const rs2::stream_profile& p : s_.get_stream_profiles()) {
        // Profiles of streams the layer does not handle are left out, so Resolve can never pick
        // them.
        if (FromRs(p.stream_type()) != StreamType::Any) out.push_back(FromRs(p));
      }
      return out;
    });
  }
  bool SupportsOption(Option o) const override {
    for (const auto& entry : kOptions) {
      // An option with no counterpart is reported unsupported without asking the library.
      if (entry.first == o) return Call([&] { return s_.supports(entry.second); });
    }
    return false;
  }
  OptionRange GetOptionRange(Option o) const override {
    return Call([&] {
      // ToRs throws for an option with no counterpart before the library is asked.
      const rs2::option_range r = s_.get_option_range(ToRs(o));
      return OptionRange{r.min, r.max, r.step, r.def};
    });
  }
  float GetOption(Option o) const override {
    if (playback_) {
      // A value stored for a recording wins over the library's recorded value, so what a caller
      // set is read back.
      const auto it = playback_->find({Name(), o});
      if (it != playback_->end()) return it->second;
    }
    return Call([&] { return s_.get_option(ToRs(o)); });
  }
  void SetOption(Option o, float value) override {
    // The value is stored instead of sent only for a recording and only for a read-only option,
    // with no range check. A camera's read-only option still goes to the library.
    if (playback_ && Call([&] { return s_.is_option_read_only(ToRs(o)); })) {
      (*playback_)[{Name(), o}] = value;
      return;
    }
    Call([&] { s_.set_option(ToRs(o), value); });
  }

 private:
  rs2::sensor s_;
  std::shared_ptr<PlaybackSettings> playback_;  // null for a camera
};

// Frames of the library as ours; alignment is the library's own.
class RsStream : public StreamHandler {
 public:
  // Keeps the started profile so StreamingDevice can build a handler over the pipeline's own
  // device.
  RsStream(rs2::context ctx, rs2::pipeline pipe, rs2::pipeline_profile profile)
      : ctx_(std::move(ctx)), pipe_(std::move(pipe)), profile_(std::move(profile)) {}
  ~RsStream() override {
    // A destructor must not throw, so library errors while stopping are swallowed.
    try {
      pipe_.stop();
    } catch (const rs2::error&) {
      // Already stopped, or the camera is gone: nothing left to release.
    }
  }
  FrameSet WaitForFrames(unsigned int timeout_ms) override {
    return Call([&] { return Convert(pipe_.wait_for_frames(timeout_ms)); });
  }
  bool PollForFrames(FrameSet* out) override {
    return Call([&] {
      rs2::frameset fs;
      // When no frame set is ready, *out is left untouched.
      if (!pipe_.poll_for_frames(&fs)) return false;
      *out = Convert(fs);
      return true;
    });
  }
  // The started pipeline's own device: the library made it when the pipeline started, apart from
  // the object our caller found when it listed the cameras.
  std::shared_ptr<DeviceHandler> StreamingDevice() const override;

 private:
  // Keeps one rs2::align per target stream type, made on first use. It is shared by this stream's
  // frame sets and by the aligned sets they yield, so aligning again reuses the same block. The
  // mutex guards the map because aligners may run from any thread that holds a frame set.
  struct Aligners {
    std::mutex mutex;
    std::map<StreamType, std::shared_ptr<rs2::align>> byTarget;
    std::shared_ptr<rs2::align> For(StreamType to) {
      std::lock_guard<std::mutex> lock(mutex);
      auto& a = byTarget[to];
      if (!a) a = std::make_shared<rs2::align>(ToRs(to));
      return a;
    }
  };

  FrameSet Convert(const rs2::frameset& fs) { return ConvertWith(fs, aligners_); }

  static FrameSet ConvertWith(const rs2::frameset& fs, const std::shared_ptr<Aligners>& aligners) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < fs.size(); ++i) {
      const rs2::frame f = fs[i];
      // Only video frames whose type and format the layer knows are kept; any other frame of the
      // set is dropped.
      if (!f.is<rs2::video_frame>()) continue;
      const auto vf = f.as<rs2::video_frame>();
      const StreamProfile profile = FromRs(vf.get_profile());
      if (profile.stream_type() == StreamType::Any || profile.format() == Format::Any) continue;
      // Only depth frames carry depth units; every other frame gets 0.
      const float units = f.is<rs2::depth_frame>() ? f.as<rs2::depth_frame>().get_units() : 0.0f;
      // The shared owner keeps the library's frame alive as long as any copy of the wrapped Frame,
      // whose pixels point straight into the library's buffer.
      auto owner = std::make_shared<rs2::frame>(f);
      frames.push_back(WrapFrame(profile, const_cast<void*>(vf.get_data()),
                                 vf.get_stride_in_bytes(), owner,
                                 FrameInfo{f.get_frame_number(), f.get_timestamp()}, units));
    }
    // The aligner holds the library frameset and the aligners by value, so the set can still be
    // aligned after Convert returns. It ignores its FrameSet argument and always works from the
    // library's frames.
    rs2::frameset keep = fs;
    Aligner aligner = [keep, aligners](const FrameSet&, StreamType to) {
      return Call([&] {
        const rs2::frameset aligned = aligners->For(to)->process(keep);
        // The aligned set is converted the same way and gets an aligner of its own.
        return ConvertWith(aligned, aligners);
      });
    };
    return FrameSet(std::move(frames), std::move(aligner));
  }

  rs2::context ctx_;
  rs2::pipeline pipe_;
  rs2::pipeline_profile profile_;
  // Shared so the aligners stay alive in frame sets that outlive this RsStream.
  std::shared_ptr<Aligners> aligners_ = std::make_shared<Aligners>();
};

class RsDevice : public DeviceHandler {
 public:
  RsDevice(rs2::context ctx, rs2::device d, RealSenseOptions options = {})
      : ctx_(std::move(ctx)), d_(std::move(d)), options_(std::move(options)) {
    // A recording's device gets one PlaybackSettings map, and every sensor handed out by Sensors()
    // shares it.
    if (d_.is<rs2::playback>()) playback_ = std::make_shared<PlaybackSettings>();
  }
  bool SupportsInfo(CameraInfo i) const override {
    rs2_camera_info info;
    // An info kind with no counterpart reports false without asking the library.
    return ToRs(i, &info) && Call([&] { return d_.supports(info); });
  }
  std::string GetInfo(CameraInfo i) const override {
    rs2_camera_info info;
    if (!ToRs(i, &info)) {
      throw Error(std::string("device does not report ") + ToString(i), "get_info", "");
    }
    return Call([&] { return std::string(d_.get_info(info)); });
  }
  std::vector<std::shared_ptr<SensorHandler>> Sensors() override {
    return Call([&] {
      std::vector<std::shared_ptr<SensorHandler>> out;
      for (const rs2::sensor& s : d_.query_sensors()) {
        out.push_back(std::make_shared<RsSensor>(s, playback_));
      }
      return out;
    });
  }
  std::unique_ptr<StreamHandler> Start(const std::vector<StreamProfile>& profiles) override {
    return Call([&] {
      rs2::config cfg;
      // For a recording, the pipeline opens the file itself rather than using d_.
      if (!options_.playback.empty()) {
        // The pipeline plays the file on a device of its own.
        cfg.enable_device_from_file(options_.playback, options_.loop);
      } else if (d_.supports(RS2_CAMERA_INFO_SERIAL_NUMBER)) {
        // A camera is bound by its serial number; one that reports none leaves the device choice
        // to the library.
        cfg.enable_device(d_.get_info(RS2_CAMERA_INFO_SERIAL_NUMBER));
      }
      // Recording applies to cameras and played files alike.
      if (!options_.recordTo.empty()) cfg.enable_record_to_file(options_.recordTo);
      for (const StreamProfile& p : profiles) {
        // Each chosen profile is requested field by field; Any types and formats go to the library
        // as its ANY values.
        cfg.enable_stream(ToRs(p.stream_type()), p.stream_index(), p.width(), p.height(),
                          ToRs(p.format()), p.fps());
      }
      rs2::pipeline pipe(ctx_);
      rs2::pipeline_profile started = pipe.start(cfg);
      return std::unique_ptr<StreamHandler>(std::make_unique<RsStream>(ctx_, pipe, started));
    });
  }

 private:
  rs2::context ctx_;
  rs2::device d_;
  RealSenseOptions options_;
  std::shared_ptr<PlaybackSettings> playback_;
};

std::shared_ptr<DeviceHandler> RsStream::StreamingDevice() const {
  // Built with default options, so it carries no playback or record path. For a playback device,
  // the constructor gives it an empty PlaybackSettings of its own, separate from the listed
  // device's.
  return Call([&] { return std::make_shared<RsDevice>(ctx_, profile_.get_device()); });
}

class RsBackend : public Backend {
 public:
  RsBackend(rs2::context ctx, RealSenseOptions options)
      : ctx_(std::move(ctx)), options_(std::move(options)) {
    // A recording is listed as the one device it holds; the file is read here, once.
    if (!options_.playback.empty()) {
      // The file is read once. CheckRecordedIntrinsics throws for bad calibration, so no backend
      // is built over such a file.
      recorded_ = ctx_.load_device(options_.playback);
      CheckRecordedIntrinsics(*recorded_, options_.playback);
    }
  }
  std::vector<std::shared_ptr<DeviceHandler>> QueryDevices() override {
    return Call([&] {
      std::vector<std::shared_ptr<DeviceHandler>> out;
      // With a recording, only its device is listed and the context's cameras are ignored.
      if (recorded_) {
        out.push_back(std::make_shared<RsDevice>(ctx_, *recorded_, options_));
        return out;
      }
      const rs2::device_list list = ctx_.query_devices();
      for (std::uint32_t i = 0; i < list.size(); ++i) {
        // Every camera gets the same options, including recordTo.
        out.push_back(std::make_shared<RsDevice>(ctx_, list[i], options_));
      }
      return out;
    });
  }

 private:
  rs2::context ctx_;
  RealSenseOptions options_;
  std::optional<rs2::device> recorded_;
};

}  // namespace

bool RealSenseBuiltIn() { return true; }

std::shared_ptr<Backend> MakeRealSenseBackend() {
  // Library errors thrown while creating the context arrive as the layer's own errors.
  return Call([] { return MakeRealSenseBackend(rs2::context()); });
}

std::shared_ptr<Backend> MakeRealSenseBackend(rs2::context context, RealSenseOptions options) {
  return Call([&] {
    return std::shared_ptr<Backend>(
        std::make_shared<RsBackend>(std::move(context), std::move(options)));
  });
}

std::shared_ptr<Backend> MakeRealSenseRecordingBackend(const std::string& path, bool loop) {
  RealSenseOptions options;
  options.playback = path;
  options.loop = loop;
  // loop is passed to the file playback that Start sets up.
  return MakeRealSenseBackend(rs2::context(), options);
}

}  // namespace dimcam
