/*
 * Writes and reads recording folders: a session.json describing the device, both streams, their
 * intrinsics and the depth-to-colour extrinsics, beside depth and color subfolders of numbered PNG
 * pairs. SessionWriter fixes the stream settings from the first pair, writes each later pair as
 * two PNG files, and writes session.json only at Finish, through a temporary file and a rename.
 * SessionFolder::Open parses session.json within fixed limits, checks every PNG's structure and
 * checksums, and compares the file counts with the recorded frame count, so that ReadDepth and
 * ReadColor can decode each pair later. Parsing faults travel as std::invalid_argument carrying a
 * dotted member path, and Open turns them into Error naming the session file.
 */
#include "camera/recording/SessionFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <stdexcept>

#include "camera/Device.h"
#include "camera/IntrinsicsCheck.h"

namespace dimcam {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Limits that keep a hostile session.json from asking for absurd work or memory.
constexpr int kMaxSide = 8192;
constexpr int kMaxFps = 1000;
constexpr std::size_t kMaxFrames = 999999;  // six-digit file names
// session.json is read whole, and one larger than 1 MiB (1 << 20 bytes) is refused before any
// parsing.
constexpr std::uintmax_t kMaxSessionBytes = 1 << 20;

// Frozen: the layout, the format name, the version and the member names of session.json are those
// of recordings kept in the field; a change of layout is a new version, read beside the old.
const char* const kFormatName = "dimcore-recording";
// ParseSession accepts only this version, and SessionJson always writes it.
constexpr int kVersion = 1;

// Each parsing fault names where it happened as a dotted member path such as streams.depth.width.
[[noreturn]] void Invalid(const std::string& where, const std::string& what) {
  throw std::invalid_argument(where + ": " + what);
}

// An empty where stands for the document root and is reported as session.
const json& Member(const json& object, const std::string& where, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) {
    Invalid(where.empty() ? std::string("session") : where,
            std::string("member \"") + name + "\" is missing");
  }
  return *it;
}

// Path("", "fps") gives fps, and Path("streams.depth", "width") gives streams.depth.width.
std::string Path(const std::string& where, const char* name) {
  return where.empty() ? std::string(name) : where + "." + name;
}

const json& Object(const json& object, const std::string& where, const char* name) {
  const json& v = Member(object, where, name);
  if (!v.is_object()) Invalid(Path(where, name), "expected an object");
  return v;
}

std::string Text(const json& object, const std::string& where, const char* name) {
  const json& v = Member(object, where, name);
  if (!v.is_string()) Invalid(Path(where, name), "expected a string");
  return v.get<std::string>();
}

// Integers and floats are both accepted, but anything beyond 1e7 in magnitude is refused before it
// is narrowed to float.
float Number(const json& v, const std::string& where) {
  if (!v.is_number()) Invalid(where, "expected a number");
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::abs(d) > 1e7) Invalid(where, "number out of range");
  return static_cast<float>(d);
}

float Number(const json& object, const std::string& where, const char* name) {
  return Number(Member(object, where, name), Path(where, name));
}

// The bounds are inclusive. A float such as 6.0 is refused because the JSON value is not stored as
// an integer.
long long Whole(const json& object, const std::string& where, const char* name, long long lo,
                long long hi) {
  const json& v = Member(object, where, name);
  const std::string at = Path(where, name);
  const std::string range =
      "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
  if (!v.is_number_integer()) Invalid(at, range);
  // Checked as unsigned first: a value beyond the range of long long must not wrap into it.
  if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(hi)) {
    Invalid(at, range);
  }
  const long long n = v.get<long long>();
  if (n < lo || n > hi) Invalid(at, range);
  return n;
}

// The array must hold exactly n elements, so out needs room for n floats.
void Numbers(const json& object, const std::string& where, const char* name, float* out,
             std::size_t n) {
  const json& v = Member(object, where, name);
  const std::string at = Path(where, name);
  if (!v.is_array() || v.size() != n) {
    Invalid(at, "expected an array of " + std::to_string(n) + " numbers");
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = Number(v[i], at + "[" + std::to_string(i) + "]");
}

// The text is compared with the ToString name of every model. Because Invalid never returns, the
// function cannot fall off its end.
DistortionModel Model(const json& object, const std::string& where) {
  const std::string name = Text(object, where, "model");
  // Only the models of the camera family; names as ToString gives them.
  for (int m = 0; m < static_cast<int>(DistortionModel::Count); ++m) {
    if (name == ToString(static_cast<DistortionModel>(m))) return static_cast<DistortionModel>(m);
  }
  Invalid(Path(where, "model"), "unknown distortion model \"" + name + "\"");
}

// Reads one stream entry: a size from 1 to kMaxSide on each side, the one fixed format, and
// intrinsics with positive focal lengths that IntrinsicsFault finds no fault in.
Intrinsics Stream(const json& streams, const char* name, const char* format) {
  const json& s = Object(streams, "streams", name);
  const std::string where = std::string("streams.") + name;
  Intrinsics in;
  in.width = static_cast<int>(Whole(s, where, "width", 1, kMaxSide));
  in.height = static_cast<int>(Whole(s, where, "height", 1, kMaxSide));
  if (Text(s, where, "format") != format) {
    Invalid(where + ".format", std::string("expected \"") + format + "\"");
  }
  const json& i = Object(s, where, "intrinsics");
  const std::string at = where + ".intrinsics";
  in.ppx = Number(i, at, "ppx");
  in.ppy = Number(i, at, "ppy");
  in.fx = Number(i, at, "fx");
  in.fy = Number(i, at, "fy");
  if (!(in.fx > 0) || !(in.fy > 0)) Invalid(at, "fx and fy must be greater than 0");
  in.model = Model(i, at);
  Numbers(i, at, "coeffs", in.coeffs, 5);
  // Measured through absurd intrinsics a box comes out astronomically large, or not at all.
  const std::string fault = IntrinsicsFault(in);
  if (!fault.empty()) Invalid(at, fault + " (no camera's intrinsics)");
  return in;
}

// The shortest decimal that reads back as the same float, as a double: 0.001f is written 0.001,
// not 0.0010000000474974513.
double Widen(float value) {
  char text[32];
  // Tries 6 to 9 significant digits. For 0.001f, %.6g already gives 0.001, which reads back as the
  // same float, so the loop stops there. Nine digits always reproduce a float, so the last pass
  // ends the loop.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return std::strtod(text, nullptr);
}

// Each element goes through Widen, so arrays are printed with the same short decimals as single
// members.
json Floats(const float* values, std::size_t n) {
  json a = json::array();
  for (std::size_t i = 0; i < n; ++i) a.push_back(Widen(values[i]));
  return a;
}

// Mirrors member for member what Stream reads back, so a change to one must be matched in the
// other.
json StreamJson(const Intrinsics& in, const char* format) {
  return {{"width", in.width},
          {"height", in.height},
          {"format", format},
          {"intrinsics",
           {{"ppx", Widen(in.ppx)},
            {"ppy", Widen(in.ppy)},
            {"fx", Widen(in.fx)},
            {"fy", Widen(in.fy)},
            {"model", ToString(in.model)},
            {"coeffs", Floats(in.coeffs, 5)}}}};
}

// Load and write faults become Error with the recording category, carrying the offending path as
// path:<path>.
[[noreturn]] void Fail(const std::string& message, const std::string& path) {
  throw Error(message, "recording", "path:" + path);
}

std::string Join(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).string();
}

// The bytes of a regular file. Anything else (a FIFO, a device, a folder) is refused without being
// waited on: opening a FIFO for reading would block until a writer came. A file larger than
// maxBytes is "too large for" what it should hold.
std::string ReadRegularFile(const std::string& file, std::uintmax_t maxBytes,
                            const char* shouldHold) {
  // With O_NONBLOCK, opening a FIFO returns at once instead of waiting for a writer, and the fstat
  // check below then refuses it. O_CLOEXEC keeps the descriptor out of any child processes.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    Fail(file + (error == ENOENT ? ": missing"
                                 : ": cannot be read (" + std::string(std::strerror(error)) + ")"),
         file);
  }
  // fstat is applied to the open descriptor rather than to the path, so the file that is checked
  // is the file that is read.
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular || static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    ::close(fd);
    Fail(file + (regular ? std::string(": too large for ") + shouldHold : ": not a regular file"),
         file);
  }
  // The buffer is sized from fstat. If the file shrinks meanwhile, the read stops early and the
  // resize below trims the string to what was actually read.
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
    // An interrupted read is retried. An error or the end of the file ends the loop with the bytes
    // read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

// Turns IHDR colour-type codes into words for error messages: Describe(16, 0) gives "16-bit gray".
std::string Describe(int bitDepth, int colorType) {
  const char* kind = colorType == 0   ? "gray"
                     : colorType == 2 ? "RGB"
                     : colorType == 3 ? "palette"
                     : colorType == 4 ? "gray+alpha"
                     : colorType == 6 ? "RGBA"
                                      : "unknown colour type";
  return std::to_string(bitDepth) + "-bit " + kind;
}

// PNG stores chunk lengths and picture sizes with the most significant byte first.
std::uint32_t BigEndian32(const unsigned char* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

// Whether the compressed picture data inflates to exactly rows lines of rowBytes bytes, each after
// a known filter byte (0 to 4): what a decoder needs to give the whole picture.
bool InflatesToPicture(const std::string& data, std::size_t rows, std::size_t rowBytes) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  // Each line is one filter byte followed by rowBytes of pixels. For a 1280-wide 8-bit RGB
  // picture, a line is 3841 bytes.
  const std::size_t line = rowBytes + 1;
  const std::size_t expected = rows * line;
  // The data is inflated in 64 KiB pieces and the output is discarded, so a huge stream is never
  // held whole. The loop also stops once the output has passed the expected size.
  std::vector<unsigned char> out(std::size_t{1} << 16);
  std::size_t total = 0;
  int status = Z_OK;
  bool filtersKnown = true;
  while (status == Z_OK && filtersKnown && total <= expected) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = out.size() - z.avail_out;
    // The filter bytes that fell into this piece of output.
    for (std::size_t at = (total + line - 1) / line * line; at < total + produced; at += line) {
      if (out[at - total] > 4) filtersKnown = false;
    }
    total += produced;
    if (status == Z_BUF_ERROR && produced == 0) break;  // input ended before the stream did
  }
  inflateEnd(&z);
  // The output must match exactly: less means a partial picture, more means stray data. Stopping
  // early for excess leaves status short of Z_STREAM_END.
  return status == Z_STREAM_END && filtersKnown && total == expected;
}

// Throws Error naming the file when it is missing or not a regular file, not a PNG, not width x
// height of that kind, or not whole: every chunk must be complete with its checksum right, and the
// picture data must inflate to the whole picture. What passes here decodes when played.
void CheckPng(const std::string& file, int width, int height, int bitDepth, int colorType) {
  // Recordings hold only 16-bit gray depth and 8-bit RGB colour, where colour type 2 means three
  // channels.
  const std::size_t channels = colorType == 2 ? 3 : 1;
  // For example, a 1280-wide 16-bit gray picture has 1280 * 1 * 2 = 2560 bytes per row.
  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * (bitDepth / 8);
  // This is the inflated size including filter bytes: 720 rows * 2561 = 1843920 for that picture.
  // The read limit adds an eighth of it plus 1 MiB.
  const std::size_t raw = static_cast<std::size_t>(height) * (rowBytes + 1);
  // Stored without compression the data grows a little; anything beyond that is not our picture.
  const std::string png =
      ReadRegularFile(file, raw + raw / 8 + (std::size_t{1} << 20), "a picture of that size");
  const auto* b = reinterpret_cast<const unsigned char*>(png.data());
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 33 bytes is the 8-byte signature plus a complete IHDR chunk: length, type, 13 data bytes and a
  // CRC. IHDR must come first and be exactly 13 bytes long.
  if (png.size() < 33 || std::memcmp(b, kSignature, 8) != 0 ||
      std::memcmp(b + 12, "IHDR", 4) != 0 || BigEndian32(b + 8) != 13) {
    Fail(file + ": not a PNG file", file);
  }
  // Within IHDR, the width sits at byte 16, the height at 20, the bit depth at 24 and the colour
  // type at 25.
  const std::uint32_t w = BigEndian32(b + 16);
  const std::uint32_t h = BigEndian32(b + 20);
  if (w != static_cast<std::uint32_t>(width) || h != static_cast<std::uint32_t>(height) ||
      b[24] != bitDepth || b[25] != colorType) {
    Fail(file + ": " + std::to_string(w) + "x" + std::to_string(h) + " " + Describe(b[24], b[25]) +
             ", expected " + std::to_string(width) + "x" + std::to_string(height) + " " +
             Describe(bitDepth, colorType),
         file);
  }
  // Bytes 26 to 28 hold the compression, filter and interlace methods, and only 0 is accepted for
  // each.
  if (b[26] != 0 || b[27] != 0 || b[28] != 0) {
    Fail(file + ": compressed, filtered or interlaced in a way recordings never are", file);
  }
  std::string data;  // the picture data of all IDAT chunks, in order
  std::size_t at = 8;
  bool ended = false;
  // Walks the chunks from just after the signature up to IEND. Each chunk is a 4-byte length, a
  // 4-byte type, its data and a 4-byte CRC, which gives 12 bytes of overhead.
  while (!ended) {
    if (png.size() - at < 12) Fail(file + ": truncated (the picture ends early)", file);
    const std::uint32_t length = BigEndian32(b + at);
    // The bound is written as a subtraction, so that a length near 2^32 cannot overflow the sum.
    if (length > png.size() - at - 12) Fail(file + ": truncated (the picture ends early)", file);
    const unsigned char* type = b + at + 4;
    // The CRC covers the type and the data but not the length field.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), type, 4 + length);
    if (crc != BigEndian32(type + 4 + length)) {
      Fail(file + ": damaged (a chunk's checksum is wrong)", file);
    }
    // IDAT data are joined in order, because a single zlib stream may be split across several
    // chunks.
    if (std::memcmp(type, "IDAT", 4) == 0) data.append(png, at + 8, length);
    ended = std::memcmp(type, "IEND", 4) == 0;
    at += 12 + static_cast<std::size_t>(length);
  }
  if (!InflatesToPicture(data, static_cast<std::size_t>(height), rowBytes)) {
    Fail(file + ": damaged (the picture data does not make the whole picture)", file);
  }
}

// Every regular file named *.png in the folder.
std::size_t CountPngs(const std::string& folder) {
  std::error_code ec;
  std::size_t n = 0;
  // Errors go through error codes, so a fault ends the loop and is reported once, naming the
  // folder.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // A FIFO or a folder whose name ends in .png is not counted.
    if (p.extension() == ".png" && it->is_regular_file(ec)) ++n;
  }
  if (ec) Fail(folder + ": cannot be listed (" + ec.message() + ")", folder);
  return n;
}

// imwrite can both return false and throw cv::Exception, and each case becomes Error naming the
// file.
void WritePng(const std::string& file, const cv::Mat& picture, int compression) {
  bool written = false;
  try {
    written = cv::imwrite(file, picture, {cv::IMWRITE_PNG_COMPRESSION, compression});
  } catch (const cv::Exception& e) {
    Fail(file + ": cannot be written (" + e.what() + ")", file);
  }
  if (!written) Fail(file + ": cannot be written", file);
}

cv::Mat ReadPng(const std::string& file, int type, int width, int height) {
  cv::Mat picture;
  // Read here rather than by the decoder: a file that became a FIFO since the recording was opened
  // must not block the camera.
  const std::string bytes = ReadRegularFile(file, std::uintmax_t{1} << 31, "a picture");
  try {
    // The Mat wraps the bytes already read, without a copy, as the encoded input for imdecode.
    const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1,
                          const_cast<char*>(bytes.data()));
    // IMREAD_UNCHANGED keeps 16-bit depth as CV_16UC1 instead of reducing it to 8 bits.
    picture = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception& e) {
    Fail(file + ": cannot be decoded (" + e.what() + ")", file);
  }
  if (picture.empty()) Fail(file + ": cannot be decoded", file);
  // A picture of another type or size is refused rather than converted.
  if (picture.type() != type || picture.cols != width || picture.rows != height) {
    Fail(file + ": not a picture of the recorded size and kind", file);
  }
  return picture;
}

// Gives the current time in UTC to the second, stored as recorded_at. gmtime_r keeps the result
// independent of the local time zone.
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

SessionInfo ParseSession(const std::string& text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    // JSON syntax errors are turned into invalid_argument as well, so Open has to catch only one
    // exception type.
    throw std::invalid_argument(std::string("not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) Invalid("session", "expected a JSON object");
  if (Text(doc, "", "format") != kFormatName) {
    Invalid("format", std::string("expected \"") + kFormatName + "\"");
  }
  const json& version = Member(doc, "", "version");
  // A float such as 1.0 is refused as a version because it is not stored as an integer.
  if (!version.is_number_integer() || version.get<long long>() != kVersion) {
    Invalid("version", "expected 1 (a recording of another version of the format)");
  }
  SessionInfo info;
  const json& device = Object(doc, "", "device");
  info.device.name = Text(device, "device", "name");
  info.device.serial = Text(device, "device", "serial");
  info.device.productLine = Text(device, "device", "product_line");
  info.device.firmware = Text(device, "device", "firmware");
  info.depthUnits = Number(doc, "", "depth_units");
  // The test is written in negated form, so NaN would fail it too. 0.001 (millimetres) passes,
  // while 0 and 2 fail.
  if (!(info.depthUnits > 0 && info.depthUnits <= 1)) {
    Invalid("depth_units", "must be greater than 0 and at most 1 (metres per unit)");
  }
  info.fps = static_cast<int>(Whole(doc, "", "fps", 1, kMaxFps));
  // At least one frame is required: Finish never writes a session for an empty recording.
  info.frames = static_cast<std::size_t>(Whole(doc, "", "frames", 1, kMaxFrames));
  const json& streams = Object(doc, "", "streams");
  info.depth = Stream(streams, "depth", "Z16");
  info.color = Stream(streams, "color", "RGB8");
  const json& extrinsics = Object(doc, "", "extrinsics");
  const json& toColor = Object(extrinsics, "extrinsics", "depth_to_color");
  Numbers(toColor, "extrinsics.depth_to_color", "rotation", info.depthToColor.rotation, 9);
  Numbers(toColor, "extrinsics.depth_to_color", "translation", info.depthToColor.translation, 3);
  // recorded_at must only be a string. It is not parsed as a time.
  info.recordedAt = Text(doc, "", "recorded_at");
  return info;
}

// Writes the members that ParseSession reads, under the same names. Values outside ParseSession's
// limits are written as they are, and the folder would then fail to open.
std::string SessionJson(const SessionInfo& info) {
  const json doc = {
      {"format", kFormatName},
      {"version", kVersion},
      {"device",
       {{"name", info.device.name},
        {"serial", info.device.serial},
        {"product_line", info.device.productLine},
        {"firmware", info.device.firmware}}},
      {"depth_units", Widen(info.depthUnits)},
      {"fps", info.fps},
      {"frames", info.frames},
      {"streams",
       {{"depth", StreamJson(info.depth, "Z16")}, {"color", StreamJson(info.color, "RGB8")}}},
      {"extrinsics",
       {{"depth_to_color",
         {{"rotation", Floats(info.depthToColor.rotation, 9)},
          {"translation", Floats(info.depthToColor.translation, 3)}}}}},
      {"recorded_at", info.recordedAt}};
  // Written with a two-space indent and a trailing newline.
  return doc.dump(2) + "\n";
}

// Any field the device does not support is left as an empty string.
SessionDevice DescribeDevice(const Device& device) {
  auto info = [&device](CameraInfo what) {
    return device.supports(what) ? device.get_info(what) : std::string();
  };
  return {info(CameraInfo::Name), info(CameraInfo::SerialNumber), info(CameraInfo::ProductLine),
          info(CameraInfo::FirmwareVersion)};
}

// Names are one-based and zero-padded: index 0 gives 000001.png, and index 998 gives 000999.png.
std::string SessionFrameName(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "%06zu.png", i + 1);
  return name;
}

// ---- SessionWriter ----

SessionWriter::SessionWriter(std::string folder, Options options)
    : folder_(std::move(folder)), options_(std::move(options)) {
  // The PNG compression level is checked before any folder is touched, so a bad level creates
  // nothing.
  if (options_.pngCompression < 0 || options_.pngCompression > 9) {
    throw InvalidValueError("PNG compression must lie between 0 and 9", "SessionWriter",
                            "compression:" + std::to_string(options_.pngCompression));
  }
  std::error_code ec;
  // Both subfolders must be new or empty, so frames from an earlier recording cannot mix with the
  // new ones.
  for (const char* sub : {"depth", "color"}) {
    const std::string dir = Join(folder_, sub);
    fs::create_directories(dir, ec);
    if (ec) Fail(dir + ": cannot be created (" + ec.message() + ")", dir);
    // An error from is_empty also refuses the folder.
    if (!fs::is_empty(dir, ec) || ec) {
      Fail(dir + ": already holds files; record into a new folder", dir);
    }
  }
  const std::string session = Join(folder_, kSessionFileName);
  // An existing session.json refuses the folder even when the subfolders are empty.
  if (fs::exists(session, ec)) Fail(session + ": a recording is already there", session);
  info_.device = options_.device;
  info_.depthToColor = options_.depthToColor;
  // The time is taken when the writer is constructed, not at Finish.
  info_.recordedAt = UtcNow();
}

void SessionWriter::Add(const FrameSet& frames) {
  if (finished_)
    throw WrongCallSequenceError("the recording is finished", "SessionWriter::Add", "");
  const DepthFrame depth = frames.get_depth_frame();
  const VideoFrame color = frames.get_color_frame();
  // Without a colour frame colorFormat stays Any, which the check below refuses.
  const Format colorFormat = color ? color.get_profile().format() : Format::Any;
  if (!depth || !color || (colorFormat != Format::RGB8 && colorFormat != Format::BGR8)) {
    throw InvalidValueError("a frame pair needs a Z16 depth and an RGB8 or BGR8 colour frame",
                            "SessionWriter::Add", "");
  }
  const Intrinsics depthIn = depth.get_profile().as<VideoStreamProfile>().get_intrinsics();
  const Intrinsics colorIn = color.get_profile().as<VideoStreamProfile>().get_intrinsics();
  const int fps = depth.get_profile().fps();
  // The first pair fixes the intrinsics, depth units and rate for the whole recording, and every
  // later pair must match them exactly.
  if (info_.frames == 0) {
    if (fps <= 0) {
      throw InvalidValueError("the depth stream has no frame rate", "SessionWriter::Add", "");
    }
    info_.depth = depthIn;
    info_.color = colorIn;
    info_.depthUnits = depth.get_units();
    info_.fps = fps;
  } else if (depthIn != info_.depth || colorIn != info_.color ||
             depth.get_units() != info_.depthUnits || fps != info_.fps) {
    throw InvalidValueError(
        "a frame pair differs from the first in size, intrinsics, units or rate",
        "SessionWriter::Add", "");
  }
  // This is checked before writing, so names never go past 999999.png.
  if (info_.frames >= kMaxFrames) {
    throw InvalidValueError("a recording holds at most 999999 frame pairs", "SessionWriter::Add",
                            "");
  }

  const std::string name = SessionFrameName(info_.frames);
  // Wraps the depth data with its row stride, without copying, as 16-bit single-channel pixels.
  const cv::Mat depthPicture(depth.get_height(), depth.get_width(), CV_16UC1,
                             const_cast<void*>(depth.get_data()),
                             static_cast<std::size_t>(depth.get_stride_in_bytes()));
  // OpenCV treats three-channel pictures as BGR when writing, so RGB8 is swapped here and BGR8 is
  // copied as it is. Either way the file holds RGB, as CheckPng expects.
  cv::Mat bgr(color.get_height(), color.get_width(), CV_8UC3);
  const auto* src = static_cast<const std::uint8_t*>(color.get_data());
  const bool rgb = colorFormat == Format::RGB8;
  for (int y = 0; y < color.get_height(); ++y) {
    const std::uint8_t* s = src + static_cast<std::size_t>(y) * color.get_stride_in_bytes();
    std::uint8_t* d = bgr.ptr<std::uint8_t>(y);
    for (int x = 0; x < color.get_width(); ++x, s += 3, d += 3) {
      d[0] = rgb ? s[2] : s[0];
      d[1] = s[1];
      d[2] = rgb ? s[0] : s[2];
    }
  }
  WritePng(Join(Join(folder_, "depth"), name), depthPicture, options_.pngCompression);
  WritePng(Join(Join(folder_, "color"), name), bgr, options_.pngCompression);
  // The count rises only after both files are written, so after a throw it still equals the number
  // of complete pairs.
  ++info_.frames;
}

void SessionWriter::Finish() {
  // After a successful Finish, further calls do nothing, and Add throws.
  if (finished_) return;
  const std::string session = Join(folder_, kSessionFileName);
  // An empty recording gets no session.json, so it can never be opened.
  if (info_.frames == 0) Fail(session + ": not written, the recording has no frames", session);
  // session.json is written to a temporary file and then renamed, so the name appears only with
  // complete contents.
  const std::string temp = session + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << SessionJson(info_);
    out.close();
    // close flushes the stream, and the state checked afterwards also catches faults from that
    // final write.
    if (!out) Fail(temp + ": cannot be written", temp);
  }
  if (std::rename(temp.c_str(), session.c_str()) != 0) {
    Fail(session + ": cannot be written (" + std::strerror(errno) + ")", session);
  }
  finished_ = true;
}

// ---- SessionFolder ----

SessionFolder SessionFolder::Open(const std::string& folder) {
  std::error_code ec;
  // The checks run in order: folder, session.json present, size-limited read, parse, every PNG,
  // and finally the file counts.
  if (!fs::is_directory(folder, ec)) Fail(folder + ": not a folder", folder);
  const std::string session = Join(folder, kSessionFileName);
  if (!fs::exists(session, ec)) {
    Fail(session + ": missing (not a recording, or one that was never finished)", session);
  }
  const std::string text = ReadRegularFile(session, kMaxSessionBytes, "a session description");
  SessionInfo info;
  try {
    info = ParseSession(text);
  } catch (const std::invalid_argument& e) {
    Fail(session + ": " + e.what(), session);
  }

  // The SessionFolder is built before the checks, so DepthFile and ColorFile give the paths to
  // check.
  const SessionFolder opened(folder, info);
  // Every pair is checked up front, so a recording of n frames reads 2n files here.
  for (std::size_t i = 0; i < info.frames; ++i) {
    CheckPng(opened.DepthFile(i), info.depth.width, info.depth.height, 16, 0);
    CheckPng(opened.ColorFile(i), info.color.width, info.color.height, 8, 2);
  }
  // The counts catch extra PNG files, such as those left from a longer recording.
  for (const char* sub : {"depth", "color"}) {
    const std::string dir = Join(folder, sub);
    const std::size_t n = CountPngs(dir);
    if (n != info.frames) {
      Fail(dir + ": " + std::to_string(n) + " PNG files, but " + kSessionFileName + " counts " +
               std::to_string(info.frames) + " frames",
           dir);
    }
  }
  return opened;
}

std::string SessionFolder::DepthFile(std::size_t i) const {
  return Join(Join(folder_, "depth"), SessionFrameName(i));
}

std::string SessionFolder::ColorFile(std::size_t i) const {
  return Join(Join(folder_, "color"), SessionFrameName(i));
}

// The copy goes row by row because the Mat's rows may be padded. The result holds width * height
// values, row by row.
std::vector<std::uint16_t> SessionFolder::ReadDepth(std::size_t i) const {
  const std::string file = DepthFile(i);
  const cv::Mat picture = ReadPng(file, CV_16UC1, info_.depth.width, info_.depth.height);
  std::vector<std::uint16_t> values(static_cast<std::size_t>(picture.cols) * picture.rows);
  for (int y = 0; y < picture.rows; ++y) {
    std::memcpy(values.data() + static_cast<std::size_t>(y) * picture.cols,
                picture.ptr<std::uint16_t>(y), static_cast<std::size_t>(picture.cols) * 2);
  }
  return values;
}

// Swaps OpenCV's BGR back to RGB, so the bytes come out in the order an RGB8 frame given to the
// writer had.
std::vector<std::uint8_t> SessionFolder::ReadColor(std::size_t i) const {
  const std::string file = ColorFile(i);
  const cv::Mat picture = ReadPng(file, CV_8UC3, info_.color.width, info_.color.height);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(picture.cols) * picture.rows * 3);
  std::uint8_t* d = rgb.data();
  for (int y = 0; y < picture.rows; ++y) {
    const std::uint8_t* s = picture.ptr<std::uint8_t>(y);
    for (int x = 0; x < picture.cols; ++x, s += 3, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  return rgb;
}

}  // namespace dimcam
