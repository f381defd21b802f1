/*
 * Builds a librealsense2 software device whose depth and colour sensors offer a fixed set of
 * profiles, and feeds it from a background thread that renders the scene file into frames. The
 * constructor calls Build, which loads the scene and registers sensors, profiles, options and info
 * before adding the device to the context, then starts Run on its own thread. Run reloads the
 * scene file on each pass, pushes one frame for each active profile of each sensor, and paces
 * itself by the slowest rate in use. The destructor sets stopping under the mutex, wakes the
 * thread and joins it.
 */
#include "tests/realsense/RealSenseBridge.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <librealsense2/hpp/rs_internal.hpp>
#include <librealsense2/rs.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "camera/RealSenseContext.h"
#include "camera/sim/FrameGenerator.h"
#include "camera/sim/SceneFile.h"

namespace rsbridge {

namespace {

// Every sensor offers each size at each rate: six depth profiles, and six or twelve colour
// profiles. 1280x720 at 30 fps is the one marked as default.
const int kSizes[][2] = {{1280, 720}, {640, 480}};
const int kRates[] = {30, 15, 6};

// Sets no distortion model, and the coefficients stay zero from the value-initialisation.
rs2_intrinsics ToRs(const dimcam::Intrinsics& in) {
  rs2_intrinsics out{};
  out.width = in.width;
  out.height = in.height;
  out.ppx = in.ppx;
  out.ppy = in.ppy;
  out.fx = in.fx;
  out.fy = in.fy;
  out.model = RS2_DISTORTION_NONE;
  return out;
}

// The library calls this once it is done with a pushed frame's pixels, so every buffer in Push
// must come from new[] of uint8_t.
void FreeBytes(void* pixels) { delete[] static_cast<std::uint8_t*>(pixels); }

// RGB to YUYV (BT.601, full range), two pixels per four bytes.
void ToYuyv(const std::uint8_t* rgb, int pixels, std::uint8_t* out) {
  // The cast truncates luma. Each pixel keeps its own Y, while the pair shares U and V taken from
  // its average colour: red (255,0,0) beside blue (0,0,255) averages to (127.5,0,127.5), which
  // gives U = 128 - 21.51 + 63.75 = 170 and V = 128 + 63.75 - 10.37 = 181.
  auto luma = [](const std::uint8_t* p) {
    return static_cast<std::uint8_t>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
  };
  // Steps two pixels at a time, and four output bytes per pair: the pair at i=2 writes bytes 4 to
  // 7.
  for (int i = 0; i + 1 < pixels; i += 2) {
    const std::uint8_t* a = rgb + 3 * i;
    const std::uint8_t* b = a + 3;
    const double r = (a[0] + b[0]) / 2.0, g = (a[1] + b[1]) / 2.0, bl = (a[2] + b[2]) / 2.0;
    out[2 * i] = luma(a);
    out[2 * i + 1] = static_cast<std::uint8_t>(128 - 0.168736 * r - 0.331264 * g + 0.5 * bl);
    out[2 * i + 2] = luma(b);
    out[2 * i + 3] = static_cast<std::uint8_t>(128 + 0.5 * r - 0.418688 * g - 0.081312 * bl);
  }
}

}  // namespace

// The pusher thread uses the sensors, the scene and the renderers. The public accessors read only
// ctx, depthSensor and pushed.
struct Bridge::Impl {
  explicit Impl(BridgeOptions o) : options(std::move(o)) {}

  BridgeOptions options;
  // Factory and Context hand out copies of this context.
  rs2::context ctx;
  // Made before the device is added: the context itself keeps only a weak reference to the entry
  // that add_to creates, and a pipeline holds it.
  std::optional<rs2::pipeline> holder;
  rs2::software_device device;
  // Optional because only the device's add_sensor can make them, which happens in Build.
  std::optional<rs2::software_sensor> depthSensor;
  std::optional<rs2::software_sensor> colorSensor;
  // Read once in Build. It fixes the field of view of every profile and every renderer, and it is
  // used whenever scene holds nothing.
  dimcam::Scene firstScene;

  // Guards stopping. Run holds it for its whole loop except while it waits.
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  // Atomic because Pushed reads it from other threads while Run increments it.
  std::atomic<unsigned long long> pushed{0};
  std::thread pusher;

  // Empty until the first Reload, so that the first load is not counted as a change.
  std::string seen;
  int changedPushes = -1;  // frames pushed since the scene file changed; -1: said, or no change
  std::optional<dimcam::Scene> scene;
  // One renderer per width and height, made on first use.
  std::map<std::pair<int, int>, dimcam::SceneRenderer> renderers;

  // Combines inode, size and modification time to the nanosecond, so that both a rewrite in place
  // and a replacement by rename count as a change. A file that cannot be stat'ed gives "missing".
  std::string Signature() const {
    struct stat st;
    if (::stat(options.scenePath.c_str(), &st) != 0) return "missing";
    std::ostringstream s;
    s << st.st_ino << ':' << st.st_size << ':' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
    return s.str();
  }

  // Loads only when the signature differs from the one last handled. A successful load after an
  // earlier one starts the changedPushes count, and a failed load keeps the previous scene.
  void Reload() {
    const std::string signature = Signature();
    if (signature == seen) return;
    try {
      scene = dimcam::LoadSceneFile(options.scenePath);
      if (!seen.empty()) changedPushes = 0;
      seen = signature;
    } catch (const std::invalid_argument& e) {
      if (Signature() != signature) return;  // caught while being written: look again next time
      // Recording the failing signature means a broken file is reported once, not on every pass,
      // until the file changes again.
      seen = signature;
      std::cerr << std::string("Bridge: cannot use the scene file: ") + e.what() + "\n";
    }
  }

  // The returned reference stays valid, because later emplacements into a std::map do not move
  // existing entries.
  const dimcam::SceneRenderer& Renderer(int width, int height) {
    auto it = renderers.find({width, height});
    if (it == renderers.end()) {
      it = renderers
               .emplace(std::make_pair(width, height),
                        dimcam::SceneRenderer(dimcam::PinholeIntrinsics(
                            width, height, firstScene.fov_deg[0], firstScene.fov_deg[1])))
               .first;
    }
    return it->second;
  }

  // If LoadSceneFile throws here, the exception leaves the constructor before the pusher thread
  // starts.
  void Build() {
    firstScene = dimcam::LoadSceneFile(options.scenePath);
    holder.emplace(ctx);
    depthSensor.emplace(device.add_sensor("Stereo Module"));
    colorSensor.emplace(device.add_sensor("RGB Camera"));
    std::vector<rs2::stream_profile> depthProfiles;
    std::vector<rs2::stream_profile> colorProfiles;
    // Ids keep counting across both sensors: depth takes 1 to 6, and colour takes 7 onward.
    int uid = 1;
    for (const auto& size : kSizes) {
      const rs2_intrinsics in = ToRs(dimcam::PinholeIntrinsics(
          size[0], size[1], firstScene.fov_deg[0], firstScene.fov_deg[1]));
      for (int fps : kRates) {
        const bool first = size[0] == 1280 && fps == 30;
        depthProfiles.push_back(depthSensor->add_video_stream(
            {RS2_STREAM_DEPTH, 0, uid++, size[0], size[1], fps, 2, RS2_FORMAT_Z16, in}, first));
      }
    }
    // With yuyvFirst, the YUYV profiles are added before the RGB8 ones and carry the default.
    // Otherwise RGB8 is the only colour format.
    const std::vector<rs2_format> colorFormats =
        options.yuyvFirst ? std::vector<rs2_format>{RS2_FORMAT_YUYV, RS2_FORMAT_RGB8}
                          : std::vector<rs2_format>{RS2_FORMAT_RGB8};
    for (rs2_format format : colorFormats) {
      for (const auto& size : kSizes) {
        const rs2_intrinsics in = ToRs(dimcam::PinholeIntrinsics(
            size[0], size[1], firstScene.fov_deg[0], firstScene.fov_deg[1]));
        for (int fps : kRates) {
          // The default goes to 1280x720 at 30 fps of the first listed format, so exactly one
          // colour profile is the default either way.
          const bool first = format == colorFormats.front() && size[0] == 1280 && fps == 30;
          const int bpp = format == RS2_FORMAT_YUYV ? 2 : 3;
          colorProfiles.push_back(colorSensor->add_video_stream(
              {RS2_STREAM_COLOR, 0, uid++, size[0], size[1], fps, bpp, format, in}, first));
        }
      }
    }
    // Colour is registered to depth: one viewpoint.
    const rs2_extrinsics identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
    // Registers every depth profile with every colour profile (6 by 6 or 6 by 12 pairs), so
    // alignment finds a transform whichever pair the pipeline picks.
    for (rs2::stream_profile& d : depthProfiles) {
      for (const rs2::stream_profile& c : colorProfiles) d.register_extrinsics_to(c, identity);
    }
    // Matches the depth_units set on each pushed Z16 frame, so a pixel value of 800 means 0.8 m.
    depthSensor->add_read_only_option(RS2_OPTION_DEPTH_UNITS, 0.001f);
    // Range 0 to 5 in steps of 1, default 0, and writable, so the station can set a preset and
    // VisualPreset can read it back.
    depthSensor->add_option(RS2_OPTION_VISUAL_PRESET, rs2::option_range{0, 5, 1, 0}, true);
    device.register_info(RS2_CAMERA_INFO_NAME, "Software D400 (bridge)");
    device.register_info(RS2_CAMERA_INFO_SERIAL_NUMBER, options.serial);
    device.register_info(RS2_CAMERA_INFO_PRODUCT_LINE, "D400");
    device.register_info(RS2_CAMERA_INFO_FIRMWARE_VERSION, "5.16.0.1");
    // Added last, once sensors, profiles, extrinsics and info are complete.
    device.add_to(ctx);
  }

  // Pushes one frame of each active profile of a sensor; false when it streams nothing.
  bool Push(rs2::software_sensor& sensor, const dimcam::Scene& now, unsigned long long number,
            double timestampMs, int* fps) {
    // Only the profiles the pipeline opened are rendered, each at its own size through the
    // renderer cache.
    const std::vector<rs2::stream_profile> active = sensor.get_active_streams();
    if (active.empty()) return false;
    for (const rs2::stream_profile& p : active) {
      const auto vp = p.as<rs2::video_stream_profile>();
      const int w = vp.width(), h = vp.height();
      const dimcam::SceneRenderer& renderer = Renderer(w, h);
      rs2_software_video_frame frame{};
      frame.timestamp = timestampMs;
      frame.domain = RS2_TIMESTAMP_DOMAIN_SYSTEM_TIME;
      frame.frame_number = static_cast<int>(number);
      frame.profile = p.get();
      frame.deleter = FreeBytes;
      if (p.format() == RS2_FORMAT_Z16) {
        // Rendered straight into the buffer that the library later frees through FreeBytes.
        auto* pixels = new std::uint8_t[static_cast<std::size_t>(w) * h * 2];
        renderer.Render(now, number, reinterpret_cast<std::uint16_t*>(pixels), nullptr);
        frame.pixels = pixels;
        frame.stride = w * 2;
        frame.bpp = 2;
        frame.depth_units = 0.001f;
      } else {
        // Colour is always rendered as RGB first, then converted to YUYV or copied for RGB8, so
        // the temporary vector itself never reaches the library.
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
        renderer.Render(now, number, nullptr, rgb.data());
        if (p.format() == RS2_FORMAT_YUYV) {
          auto* pixels = new std::uint8_t[static_cast<std::size_t>(w) * h * 2];
          ToYuyv(rgb.data(), w * h, pixels);
          frame.pixels = pixels;
          frame.stride = w * 2;
          frame.bpp = 2;
        } else {
          auto* pixels = new std::uint8_t[rgb.size()];
          std::memcpy(pixels, rgb.data(), rgb.size());
          frame.pixels = pixels;
          frame.stride = w * 3;
          frame.bpp = 3;
        }
      }
      *fps = *fps == 0 ? p.fps() : std::min(*fps, p.fps());
      sensor.on_video_frame(frame);
    }
    return true;
  }

  // Runs on the pusher thread until the destructor sets stopping.
  void Run() {
    auto next = std::chrono::steady_clock::now();
    unsigned long long number = 0;
    // The lock is released only inside wait_until, so the destructor can set stopping only while
    // Run is waiting.
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
      int fps = 0;
      Reload();
      // Falls back to firstScene while no load has succeeded.
      const dimcam::Scene now = scene ? *scene : firstScene;
      // Once pushed reaches stall_after_frames (3, for example), no more frames go out after the
      // third pair, but the loop keeps reloading. A scene without the field never stalls.
      const bool stalled = now.stall_after_frames && pushed >= *now.stall_after_frames;
      if (!stalled) {
        // Wall-clock milliseconds in the system-time domain, shared by the depth and colour frames
        // of one pass.
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        // Both frames of a pass carry number + 1, so the first pair is numbered 1.
        bool any = Push(*depthSensor, now, number + 1, ms, &fps);
        // The colour Push is written first, so that it still runs when depth has already pushed.
        any = Push(*colorSensor, now, number + 1, ms, &fps) || any;
        // number and pushed advance only when some sensor streams, so idle passes do not use up
        // stall_after_frames.
        if (any) {
          ++number;
          ++pushed;
          // Frames wait in the library's queue: once two show a changed scene, a frame taken now
          // shows it. Said for tests that must not measure the scene before.
          if (changedPushes >= 0 && ++changedPushes == 2) {
            std::cout << "Bridge: the changed scene is on the camera\n" << std::flush;
            changedPushes = -1;
          }
        }
      }
      // At the slowest started rate; while nothing streams, look again soon.
      next += std::chrono::microseconds(1000000 / (fps > 0 ? fps : 50));
      const auto now_ = std::chrono::steady_clock::now();
      // After an overrun, the schedule restarts from now instead of pushing a burst to catch up.
      if (next < now_) next = now_;
      // Returns early once stopping is set.
      wake.wait_until(lock, next, [this] { return stopping; });
    }
  }
};

// Build finishes before the thread starts, so Run always finds the sensors made.
Bridge::Bridge(BridgeOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->Build();
  // The thread keeps a raw pointer to Impl, which is safe only because the destructor joins the
  // thread before impl_ is freed.
  impl_->pusher = std::thread([impl = impl_.get()] { impl->Run(); });
}

// stopping is set under the mutex, so Run cannot miss it between its check and its wait.
Bridge::~Bridge() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->pusher.join();
}

dimcam::BackendFactory Bridge::Factory() const {
  // Captures a copy of the context, so every backend made later opens this same software device.
  return [ctx = impl_->ctx] { return dimcam::MakeRealSenseBackend(ctx); };
}

rs2::context Bridge::Context() const { return impl_->ctx; }

float Bridge::VisualPreset() const {
  // Reads the option from the depth sensor, where Build registered it.
  return impl_->depthSensor->get_option(RS2_OPTION_VISUAL_PRESET);
}

unsigned long long Bridge::Pushed() const { return impl_->pushed; }

}  // namespace rsbridge
