/*
 * Turns a Config of stream requests into a running stream on one device of a Context. start()
 * walks the listed devices, skips those without the configured serial, and asks Resolve for one
 * profile per request. The first device whose requests all resolve is started, and its
 * StreamHandler and PipelineProfile are kept in the shared State. The frame calls reach that
 * handler through State::Stream, which throws until start() has run, and stop() clears it again.
 * The State mutex guards the stream and the active profile, so start, stop and get_active_profile
 * exclude each other.
 */
#include "camera/Pipeline.h"

#include <algorithm>
#include <mutex>
#include <sstream>
#include <utility>

namespace dimcam {

// ---- Config ----

void Config::enable_stream(StreamType type, int index, int width, int height, Format format,
                           int fps) {
  // Removing first keeps one request per stream. Enabling Depth twice leaves only the second
  // request, and an open index also removes every other request of that type.
  disable_stream(type, index);
  requests_.push_back(StreamRequest{type, index, width, height, format, fps});
}
void Config::enable_stream(StreamType type, int width, int height, Format format, int fps) {
  // Index -1 leaves the index open; Matches treats any index <= 0 the same way.
  enable_stream(type, -1, width, height, format, fps);
}
void Config::enable_stream(StreamType type, int index) {
  // Zero size and fps with Format::Any leave the whole profile open, so Resolve prefers the
  // device's default profile for this stream.
  enable_stream(type, index, 0, 0, Format::Any, 0);
}
void Config::enable_stream(StreamType type, Format format, int fps) {
  enable_stream(type, -1, 0, 0, format, fps);
}
void Config::disable_stream(StreamType type, int index) {
  requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                 [&](const StreamRequest& r) {
                                   // An open index on either side counts as a match.
                                   // disable_stream(Infrared) drops every infrared request, and
                                   // disable_stream(Infrared, 2) drops index-2 requests as well as
                                   // any open-index infrared request.
                                   return r.type == type &&
                                          (index <= 0 || r.index <= 0 || r.index == index);
                                 }),
                  requests_.end());
}
void Config::disable_all_streams() { requests_.clear(); }
void Config::enable_device(const std::string& serial) { serial_ = serial; }

StreamProfile PipelineProfile::get_stream(StreamType type, int index) const {
  for (const StreamProfile& p : streams_) {
    // Only a negative index is open here; unlike Matches, index 0 must equal the profile's index
    // exactly.
    if (p.stream_type() == type && (index < 0 || p.stream_index() == index)) return p;
  }
  throw Error(std::string("the pipeline streams no ") + ToString(type), "get_stream",
              std::string("stream:") + ToString(type) + ", index:" + std::to_string(index));
}

// ---- Pipeline ----

namespace {

bool Matches(const Config::StreamRequest& r, const StreamProfile& p) {
  // A field at its open value (Any, or a number <= 0) accepts any profile value; otherwise the
  // profile must be equal in it.
  return (r.type == StreamType::Any || p.stream_type() == r.type) &&
         (r.index <= 0 || p.stream_index() == r.index) && (r.width <= 0 || p.width() == r.width) &&
         (r.height <= 0 || p.height() == r.height) &&
         (r.format == Format::Any || p.format() == r.format) && (r.fps <= 0 || p.fps() == r.fps);
}

std::string Describe(const Config::StreamRequest& r) {
  std::ostringstream s;
  s << ToString(r.type);
  if (r.index > 0) s << " " << r.index;
  // For example, width 640 with height 0 and fps 0 prints "640xany" and then "any fps".
  s << " " << (r.width > 0 ? std::to_string(r.width) : "any") << "x"
    << (r.height > 0 ? std::to_string(r.height) : "any") << " " << ToString(r.format) << " "
    << (r.fps > 0 ? std::to_string(r.fps) + "fps" : "any fps");
  return s.str();
}

std::string Describe(const Config& config) {
  std::string text;
  if (!config.device_serial().empty()) text = "serial:" + config.device_serial();
  for (const auto& r : config.requests()) text += (text.empty() ? "" : ", ") + Describe(r);
  // Used as the argument text of start()'s errors; a config with no serial and no requests reads
  // "defaults".
  return text.empty() ? "defaults" : text;
}

// The profiles one device would start for this configuration; false when it cannot satisfy it.
bool Resolve(const Device& device, const Config& config, std::vector<StreamProfile>* chosen) {
  std::vector<StreamProfile> all;
  std::vector<StreamProfile> defaults;
  for (const Sensor& s : device.query_sensors()) {
    bool sensorHasDefault = false;
    const std::vector<StreamProfile> profiles = s.get_stream_profiles();
    for (const StreamProfile& p : profiles) {
      all.push_back(p);
      if (p.is_default()) {
        defaults.push_back(p);
        sensorHasDefault = true;
      }
    }
    // A sensor with no profile marked default still contributes its first profile, so a start
    // without requests streams from every sensor that has profiles.
    if (!sensorHasDefault && !profiles.empty()) defaults.push_back(profiles.front());
  }
  chosen->clear();
  if (config.requests().empty()) {
    *chosen = defaults;
    // A device with no profiles at all fails here, and start() moves on to the next device.
    return !chosen->empty();
  }
  for (const Config::StreamRequest& r : config.requests()) {
    const StreamProfile* pick = nullptr;
    for (const StreamProfile& p : all) {
      if (!Matches(r, p)) continue;
      // The first match wins unless a later match is a default and the current pick is not, so a
      // default is preferred and ties keep listing order.
      if (pick == nullptr || (p.is_default() && !pick->is_default())) pick = &p;
    }
    // One unmatched request rejects the whole device; the partial list in chosen is discarded by
    // start().
    if (pick == nullptr) return false;
    chosen->push_back(*pick);
  }
  return true;
}

}  // namespace

// Reached through a shared_ptr, so copies of a Pipeline share one stream and one active profile.
struct Pipeline::State {
  explicit State(Context c) : context(std::move(c)) {}
  Context context;
  std::mutex mutex;
  std::shared_ptr<StreamHandler> stream;
  PipelineProfile active;

  // Returns a copy of the handle and releases the lock, so waits run unlocked and a concurrent
  // stop() cannot destroy the handler in the middle of a wait.
  std::shared_ptr<StreamHandler> Stream(const char* function) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!stream) {
      throw WrongCallSequenceError(std::string(function) + " cannot be called before start()",
                                   function, "");
    }
    return stream;
  }
};

Pipeline::Pipeline(Context context) : state_(std::make_shared<State>(std::move(context))) {}

PipelineProfile Pipeline::start() { return start(Config()); }

PipelineProfile Pipeline::start(const Config& config) {
  // The lock covers the whole device search and the Start call, so two start() calls cannot both
  // begin streaming.
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->stream) {
    throw WrongCallSequenceError("start() cannot be called before stop()", "start",
                                 Describe(config));
  }
  const std::vector<Device> devices = state_->context.query_devices();
  if (devices.empty()) throw Error("No device connected", "start", Describe(config));
  // With no serial configured, every device is a candidate. Otherwise this records whether any
  // listed device had the serial, which picks between the two final errors.
  bool serialSeen = config.device_serial().empty();
  for (const Device& device : devices) {
    if (!config.device_serial().empty()) {
      // A device that reports no serial number never matches a configured serial.
      if (!device.supports(CameraInfo::SerialNumber) ||
          device.get_info(CameraInfo::SerialNumber) != config.device_serial()) {
        continue;
      }
      serialSeen = true;
    }
    std::vector<StreamProfile> chosen;
    // A device that cannot satisfy the requests is skipped, not reported.
    if (!Resolve(device, config, &chosen)) continue;
    state_->stream = device.handler()->Start(chosen);
    // Options go to the device that streams, which need not be the object that was listed.
    const std::shared_ptr<DeviceHandler> streaming = state_->stream->StreamingDevice();
    // Falls back to the listed device when the handler names no streaming device.
    state_->active = PipelineProfile(streaming ? Device(streaming) : device, chosen);
    return state_->active;
  }
  if (!serialSeen) {
    throw Error("No device connected with serial number " + config.device_serial(), "start",
                Describe(config));
  }
  throw Error("Couldn't resolve requests", "start", Describe(config));
}

void Pipeline::stop() {
  // Declared outside the locked block so that the handler is destroyed after the mutex is
  // released, when stop() returns, or later if a wait still holds a copy.
  std::shared_ptr<StreamHandler> stream;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->stream)
      throw WrongCallSequenceError("stop() cannot be called before start()", "stop", "");
    stream = std::move(state_->stream);
    // Clearing the profile also drops its Device handle.
    state_->active = PipelineProfile();
  }
}

FrameSet Pipeline::wait_for_frames(unsigned int timeout_ms) const {
  return state_->Stream("wait_for_frames")->WaitForFrames(timeout_ms);
}

bool Pipeline::poll_for_frames(FrameSet* out) const {
  return state_->Stream("poll_for_frames")->PollForFrames(out);
}

bool Pipeline::try_wait_for_frames(FrameSet* out, unsigned int timeout_ms) const {
  // A WrongCallSequenceError from Stream is thrown before the try, so this still throws before
  // start() instead of returning false.
  const std::shared_ptr<StreamHandler> stream = state_->Stream("try_wait_for_frames");
  try {
    *out = stream->WaitForFrames(timeout_ms);
    return true;
  } catch (const Error&) {
    return false;
  }
}

PipelineProfile Pipeline::get_active_profile() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->stream) {
    throw WrongCallSequenceError("get_active_profile() cannot be called before start()",
                                 "get_active_profile", "");
  }
  // Returns a copy taken under the lock.
  return state_->active;
}

}  // namespace dimcam
