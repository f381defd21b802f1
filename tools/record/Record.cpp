/*
 * Records a fixed number of depth and colour frame pairs from one camera into a session folder
 * and, unless turned off, into a .bag file. ParseArguments turns the command line into
 * RecordOptions, filling in the default folder and bag name. Record picks the first camera that
 * has both depth and colour (and the given serial), starts a pipeline with the station's depth
 * mode, reads the library's depth-to-colour extrinsics and feeds each frame set to a
 * SessionWriter. The pipeline must stop before the writer finishes, and every failure ends as exit
 * status 1 with a message on err.
 */
#include "tools/record/Record.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <vector>

#include "camera/Camera.h"
#include "camera/RealSenseContext.h"
#include "camera/recording/SessionFolder.h"

namespace dimrecord {

namespace {

// What the station streams (vision/CameraSetup.cpp): a recording of anything else would not
// play back through it.
constexpr int kDepthWidth = 1280;
constexpr int kDepthHeight = 720;
constexpr int kDepthFps = 6;

// Printed on out for --help and after every argument error on err.
const char* kUsage =
    "usage: dimcore-record --count N [--out FOLDER] [--no-bag | --bag FILE] [--serial SERIAL]\n"
    "  Records N frame pairs (depth 1280x720 Z16 and RGB8 colour at 6 fps, as the station\n"
    "  streams them) from the connected camera into FOLDER (session.json, depth/ and color/\n"
    "  PNGs; default dimcore-recording-<UTC time>) and into the librealsense2 recording\n"
    "  FOLDER.bag. Play either back with DIMCORE_CAMERA_RECORDING=<path>.\n";

// Uses the current UTC time as YYYYMMDD-HHMMSS, so two runs started within the same second get the
// same folder name.
std::string DefaultFolder() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::ostringstream s;
  s << "dimcore-recording-" << std::put_time(&utc, "%Y%m%d-%H%M%S");
  return s.str();
}

// True as soon as any profile of any sensor has the stream type; format, size and rate are not
// checked here.
bool HasStream(const dimcam::Device& device, dimcam::StreamType type) {
  for (const dimcam::Sensor& sensor : device.query_sensors()) {
    for (const dimcam::StreamProfile& p : sensor.get_stream_profiles()) {
      if (p.stream_type() == type) return true;
    }
  }
  return false;
}

// The library's own depth-to-colour extrinsics of the started profiles (found by their ids).
dimcam::Extrinsics DepthToColor(rs2::context& ctx, const std::string& serial, int depthId,
                                int colorId) {
  std::optional<rs2::stream_profile> depth;
  std::optional<rs2::stream_profile> color;
  for (rs2::device device : ctx.query_devices()) {
    // When a serial is asked for, a device that cannot report a serial number is skipped as well
    // as one with another number.
    if (!serial.empty() && (!device.supports(RS2_CAMERA_INFO_SERIAL_NUMBER) ||
                            serial != device.get_info(RS2_CAMERA_INFO_SERIAL_NUMBER))) {
      continue;
    }
    for (const rs2::sensor& sensor : device.query_sensors()) {
      for (const rs2::stream_profile& p : sensor.get_stream_profiles()) {
        if (p.unique_id() == depthId) depth = p;
        if (p.unique_id() == colorId) color = p;
      }
    }
    // Stops at the first device on which both ids were found; ids from an earlier device stay set
    // if only one matched there.
    if (depth && color) break;
  }
  dimcam::Extrinsics out;
  // If either profile is missing, the default-constructed Extrinsics is returned and recording
  // goes on.
  if (!depth || !color) return out;
  const rs2_extrinsics e = depth->get_extrinsics_to(*color);
  // librealsense gives a 3x3 rotation as 9 floats and a 3-element translation; both are copied
  // unchanged.
  std::copy(e.rotation, e.rotation + 9, out.rotation);
  std::copy(e.translation, e.translation + 3, out.translation);
  return out;
}

}  // namespace

std::optional<RecordOptions> ParseArguments(int argc, char** argv, std::ostream& out,
                                            std::ostream& err, int* status) {
  RecordOptions options;
  bool bag = true;
  std::string bagFile;
  *status = 2;
  // Each flag that takes a value reads the next word and skips it. A repeated flag keeps its last
  // value, and --no-bag wins over --bag in either order.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // A value flag given as the last word fails this test and ends up in the "unknown or
    // incomplete argument" branch.
    const bool hasValue = i + 1 < argc;
    // Help returns at once with status 0, even if invalid arguments come after it.
    if (word == "--help" || word == "-h") {
      out << kUsage;
      *status = 0;
      return std::nullopt;
    } else if (word == "--count" && hasValue) {
      const std::string value = argv[++i];
      std::size_t used = 0;
      try {
        // std::stoi stops at the first non-digit, so "12x" sets used to 2 instead of 3 and is
        // rejected. Overflow or a non-number throws, and used is set to 0 so the check below
        // rejects it.
        options.count = std::stoi(value, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != value.size() || options.count < 1 || options.count > 100000) {
        err << "dimcore-record: --count takes a whole number from 1 to 100000, not \"" + value +
                   "\"\n"
            << kUsage;
        return std::nullopt;
      }
    } else if (word == "--out" && hasValue) {
      options.folder = argv[++i];
    } else if (word == "--bag" && hasValue) {
      bagFile = argv[++i];
    } else if (word == "--no-bag") {
      bag = false;
    } else if (word == "--serial" && hasValue) {
      options.serial = argv[++i];
    } else {
      err << "dimcore-record: unknown or incomplete argument \"" + word + "\"\n" << kUsage;
      return std::nullopt;
    }
  }
  // A count of 0 can only mean --count was never given, because an explicit 0 was already rejected
  // above.
  if (options.count == 0) {
    err << "dimcore-record: --count is required\n" << kUsage;
    return std::nullopt;
  }
  // Trailing slashes are dropped so the default bag becomes "out.bag" rather than "out/.bag". A
  // lone "/" is kept.
  if (options.folder.empty()) options.folder = DefaultFolder();
  while (options.folder.size() > 1 && options.folder.back() == '/') options.folder.pop_back();
  if (bag) options.bag = bagFile.empty() ? options.folder + ".bag" : bagFile;
  *status = 0;
  return options;
}

// ctx is taken by value so that both the backend and DepthToColor query the same library context.
int Record(const RecordOptions& options, rs2::context ctx, std::ostream& out, std::ostream& err) {
  try {
    dimcam::RealSenseOptions backendOptions;
    // An empty bag path means no .bag is written.
    backendOptions.recordTo = options.bag;
    const dimcam::Context context(dimcam::MakeRealSenseBackend(ctx, backendOptions));
    std::optional<dimcam::Device> camera;
    // The first device that matches the serial filter and has both a depth and a colour stream is
    // used.
    for (const dimcam::Device& d : context.query_devices()) {
      const std::string serial = d.supports(dimcam::CameraInfo::SerialNumber)
                                     ? d.get_info(dimcam::CameraInfo::SerialNumber)
                                     : "";
      if (!options.serial.empty() && serial != options.serial) continue;
      if (HasStream(d, dimcam::StreamType::Depth) && HasStream(d, dimcam::StreamType::Color)) {
        camera = d;
        break;
      }
    }
    if (!camera) {
      err << (options.serial.empty()
                  ? std::string("dimcore-record: no camera with depth and colour is connected\n")
                  : "dimcore-record: no camera with serial number " + options.serial +
                        " and with depth and colour is connected\n");
      return 1;
    }
    // Read again from the chosen device so an empty --serial still pins the pipeline to the camera
    // that was checked.
    const std::string serial = camera->supports(dimcam::CameraInfo::SerialNumber)
                                   ? camera->get_info(dimcam::CameraInfo::SerialNumber)
                                   : "";

    dimcam::Pipeline pipe(context);
    dimcam::Config cfg;
    if (!serial.empty()) cfg.enable_device(serial);
    // Depth is fixed to the station's mode. For colour only the format is given, so its size and
    // rate come from the library, and the summary line reports them.
    cfg.enable_stream(dimcam::StreamType::Depth, kDepthWidth, kDepthHeight, dimcam::Format::Z16,
                      kDepthFps);
    cfg.enable_stream(dimcam::StreamType::Color, dimcam::Format::RGB8);
    dimcam::SessionWriter::Options writerOptions;
    std::string described;
    {
      const dimcam::PipelineProfile started = pipe.start(cfg);
      const dimcam::StreamProfile depth = started.get_stream(dimcam::StreamType::Depth);
      const dimcam::StreamProfile color = started.get_stream(dimcam::StreamType::Color);
      writerOptions.device = dimcam::DescribeDevice(*camera);
      // The extrinsics are looked up in the raw librealsense context by the stream profiles'
      // unique ids.
      writerOptions.depthToColor = DepthToColor(ctx, serial, depth.unique_id(), color.unique_id());
      std::ostringstream s;
      s << writerOptions.device.name << " (serial " << (serial.empty() ? "none" : serial)
        << "): depth " << depth.width() << "x" << depth.height() << " at " << depth.fps()
        << " fps, colour " << color.width() << "x" << color.height() << " at " << color.fps()
        << " fps";
      described = s.str();
    }
    out << "dimcore-record: " + described + "\n" << std::flush;

    std::optional<dimcam::SessionWriter> writer;
    if (!options.folder.empty()) writer.emplace(options.folder, writerOptions);
    float centre = 0;
    float units = 0;
    for (int i = 1; i <= options.count; ++i) {
      // Waits up to 15000 ms for each frame set.
      const dimcam::FrameSet frames = pipe.wait_for_frames(15000);
      const dimcam::DepthFrame depth = frames.get_depth_frame();
      // Centre distance and depth units are only updated when the set holds a depth frame. The
      // summary reports the values from the last depth frame seen, or 0 if there was none.
      if (depth) {
        centre = depth.get_distance(depth.get_width() / 2, depth.get_height() / 2);
        units = depth.get_units();
      }
      if (writer) writer->Add(frames);
      out << "dimcore-record: frame pair " << i << " of " << options.count << "\n" << std::flush;
    }
    // The library closes the .bag when its pipeline stops.
    pipe.stop();
    if (writer) writer->Finish();

    std::ostringstream summary;
    // Depth units are metres per step, so a unit of 0.001 is printed as 1.000 mm.
    summary << std::fixed << std::setprecision(3) << "dimcore-record: " << options.count
            << " frame pairs recorded; depth units " << units * 1000 << " mm; distance at the "
            << "centre of the last depth frame " << centre << " m\n";
    if (writer) summary << "dimcore-record: folder " << options.folder << "\n";
    if (!options.bag.empty()) summary << "dimcore-record: bag " << options.bag << "\n";
    out << summary.str() << std::flush;
    return 0;
  } catch (const dimcam::Error& e) {
    err << "dimcore-record: camera error calling " + e.get_failed_function() + "(" +
               e.get_failed_args() + "): " + e.what() + "\n";
  } catch (const rs2::error& e) {
    err << "dimcore-record: camera error calling " + e.get_failed_function() + "(" +
               e.get_failed_args() + "): " + e.what() + "\n";
  } catch (const std::exception& e) {
    err << std::string("dimcore-record: ") + e.what() + "\n";
  }
  return 1;
}

}  // namespace dimrecord
