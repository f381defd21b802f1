// Recordings that must not crash or hang a station: absurd intrinsics in session.json, a FIFO (or
// another file that is not a regular one) where a picture or session.json should be, and pictures
// that are truncated or damaged. Each is refused when the recording is opened, naming the file and
// what is wrong, so that nothing of it is ever played.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "camera/Camera.h"
#include "tests/camera/Capture.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using dimcam::Format;
using dimcam::StreamType;
using namespace std::chrono_literals;

constexpr int kW = 64;
constexpr int kH = 36;

dimcam::FrameSet Pair(int pair, int height = kH) {
  const dimcam::Intrinsics in = dimcam::PinholeIntrinsics(kW, height, 65, 40);
  std::vector<std::uint16_t> depth(kW * height);
  std::vector<std::uint8_t> color(kW * height * 3);
  for (int i = 0; i < kW * height; ++i) {
    depth[i] = static_cast<std::uint16_t>(900 + 37 * pair + (i * 7919) % 613);
    color[i * 3] = static_cast<std::uint8_t>(i * 31 + pair);
    color[i * 3 + 1] = static_cast<std::uint8_t>(i % 251);
    color[i * 3 + 2] = static_cast<std::uint8_t>(i / 7);
  }
  return dimcam::FrameSet(
      {dimcam::MakeDepthFrame(dimcam::StreamProfile(StreamType::Depth, 0, Format::Z16, 30, in),
                              depth, 0.001f),
       dimcam::MakeVideoFrame(dimcam::StreamProfile(StreamType::Color, 0, Format::RGB8, 30, in),
                              color)});
}

// A good recording of two pairs.
void WriteRecording(const std::string& folder, int height = kH) {
  dimcam::SessionWriter w(folder, {});
  w.Add(Pair(0, height));
  w.Add(Pair(1, height));
  w.Finish();
}

// What opening the folder says: "" when it opens.
std::string OpenRefusal(const std::string& folder) {
  try {
    dimcam::SessionFolder::Open(folder);
    return "";
  } catch (const dimcam::Error& e) {
    return e.what();
  }
}

// ---- Intrinsics no camera has ----

struct IntrinsicsEdit {
  const char* name;
  const char* stream;  // "depth" or "color"
  const char* member;
  nlohmann::json value;
  const char* reason;  // what follows "session.json: streams.<stream>.intrinsics: "
};
void PrintTo(const IntrinsicsEdit& c, std::ostream* os) { *os << c.name; }

class AbsurdIntrinsics : public ::testing::TestWithParam<IntrinsicsEdit> {};

// The playing camera would hand them to the measuring, which throws or answers 1.48e35 mm.
TEST_P(AbsurdIntrinsics, AreRefusedWhenOpened) {
  const IntrinsicsEdit& c = GetParam();
  testsupport::TempDir dir;
  const std::string folder = dir.file("rec");
  WriteRecording(folder);
  const std::string session = folder + "/session.json";
  nlohmann::json doc = nlohmann::json::parse(testsupport::ReadFile(session));
  doc["streams"][c.stream]["intrinsics"][c.member] = c.value;
  testsupport::WriteFile(session, doc.dump(2));

  const std::string expected = session + ": streams." + c.stream + ".intrinsics: " + c.reason;
  const std::string refusal = OpenRefusal(folder);
  EXPECT_EQ(refusal.substr(0, expected.size()), expected) << refusal;
  EXPECT_THROW(dimcam::MakeRecordingBackend(folder, dimcam::AtEnd::Loop), dimcam::Error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbsurdIntrinsics,
    ::testing::Values(
        IntrinsicsEdit{"TinyFocalLength", "depth", "fx", 1e-30,
                       "fx = 1e-30 gives a field of view of 180 degrees across 64 pixels wide"},
        IntrinsicsEdit{"HugeFocalLength", "depth", "fy", 1e7,
                       "fy = 1e+07 gives a field of view of 0.000206 degrees across 36 pixels "
                       "high"},
        IntrinsicsEdit{"ColourFocalLength", "color", "fx", 1e-30,
                       "fx = 1e-30 gives a field of view of 180 degrees"},
        IntrinsicsEdit{"CentreOffThePicture", "depth", "ppx", 5000,
                       "ppx = 5000 lies off the picture (0 to 64)"},
        IntrinsicsEdit{"NegativeCentre", "color", "ppy", -1,
                       "ppy = -1 lies off the picture (0 to 36)"},
        IntrinsicsEdit{"HugeLensCoefficient",
                       "depth",
                       "coeffs",
                       {0, 0, 0, 0, 1e6},
                       "coefficient 4 = 1e+06 of the None lens model lies outside -10 to 10"}),
    cameratest::CaseName());

// ---- Files that are not regular files ----

struct NotAFileCase {
  const char* name;
  const char* file;  // in the recording folder
  bool fifo;         // else a folder
};
void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }

class NotARegularFile : public ::testing::TestWithParam<NotAFileCase> {};

// Opening a FIFO for reading blocks until a writer comes: the station's start hung, deaf to
// SIGTERM. The file type is checked without waiting on the file.
TEST_P(NotARegularFile, IsRefusedAtOnce) {
  const NotAFileCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string folder = dir.file("rec");
  WriteRecording(folder);
  const std::string path = folder + "/" + c.file;
  fs::remove(path);
  if (c.fifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  } else {
    fs::create_directory(path);
  }
  auto opening = std::async(std::launch::async, [&] { return OpenRefusal(folder); });
  if (opening.wait_for(testsupport::Scaled(10s)) != std::future_status::ready) {
    // Let the blocked open go before failing: a writer that comes and goes ends its wait.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    opening.wait();
    FAIL() << "opening the recording waited on " << c.file;
  }
  EXPECT_EQ(opening.get(), path + ": not a regular file");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotARegularFile,
    ::testing::Values(NotAFileCase{"DepthPictureIsAFifo", "depth/000001.png", true},
                      NotAFileCase{"ColourPictureIsAFifo", "color/000002.png", true},
                      NotAFileCase{"SessionFileIsAFifo", "session.json", true},
                      NotAFileCase{"PictureIsAFolder", "depth/000002.png", false}),
    cameratest::CaseName());

// A picture that becomes a FIFO while the recording plays is a camera error, not a hang.
TEST(NotARegularFile, BecomingAFifoWhilePlayingIsAnError) {
  testsupport::TempDir dir;
  const std::string folder = dir.file("rec");
  WriteRecording(folder);
  dimcam::Pipeline pipe(dimcam::Context(dimcam::MakeRecordingBackend(folder, dimcam::AtEnd::Loop)));
  pipe.start();
  ASSERT_TRUE(pipe.wait_for_frames(5000).get_depth_frame());
  const std::string path = folder + "/depth/000002.png";
  fs::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto waiting = std::async(std::launch::async, [&] {
    try {
      pipe.wait_for_frames(5000);
      return std::string("delivered");
    } catch (const dimcam::Error& e) {
      return std::string(e.what());
    }
  });
  if (waiting.wait_for(testsupport::Scaled(20s)) != std::future_status::ready) {
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    waiting.wait();
    FAIL() << "the camera waited on the FIFO";
  }
  EXPECT_EQ(waiting.get(), path + ": not a regular file");
}

// ---- Pictures that are not whole ----

std::uint32_t Crc32(const unsigned char* bytes, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::uint32_t Be32(const std::string& s, std::size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data()) + at;
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         b[3];
}

void PutBe32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Where the first chunk of this type begins (its length field).
std::size_t FindChunk(const std::string& png, const char* type) {
  std::size_t at = 8;
  while (at + 8 <= png.size() && png.compare(at + 4, 4, type) != 0) at += 12 + Be32(png, at);
  return at;
}

// Sets a chunk's checksum right after its content was changed.
void Reseal(std::string& png, std::size_t chunk) {
  const std::uint32_t length = Be32(png, chunk);
  PutBe32(png, chunk + 8 + length,
          Crc32(reinterpret_cast<const unsigned char*>(png.data()) + chunk + 4, 4 + length));
}

struct DamageCase {
  const char* name;
  const char* file;
  // The picture's bytes damaged; scratch is a folder free for other recordings.
  std::string (*damage)(std::string png, const std::string& scratch);
  const char* reason;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedPicture : public ::testing::TestWithParam<DamageCase> {};

// Played, such a picture ended the station with the request unanswered; now the recording is
// refused before anything plays, naming the picture.
TEST_P(DamagedPicture, IsRefusedWhenOpened) {
  const DamageCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string folder = dir.file("rec");
  WriteRecording(folder);
  const std::string path = folder + "/" + c.file;
  testsupport::WriteFile(path, c.damage(testsupport::ReadFile(path), dir.file("scratch")));
  EXPECT_EQ(OpenRefusal(folder), path + ": " + c.reason);
  EXPECT_THROW(dimcam::MakeRecordingBackend(folder, dimcam::AtEnd::Loop), dimcam::Error);
}

const char kTruncated[] = "truncated (the picture ends early)";
const char kChecksum[] = "damaged (a chunk's checksum is wrong)";
const char kData[] = "damaged (the picture data does not make the whole picture)";

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPicture,
    ::testing::Values(
        DamageCase{
            "CutInHalf", "depth/000002.png",
            [](std::string png, const std::string&) { return png.substr(0, png.size() / 2); },
            kTruncated},
        DamageCase{"OnlyTheHeader", "color/000001.png",
                   [](std::string png, const std::string&) { return png.substr(0, 33); },
                   kTruncated},
        DamageCase{
            "EndChunkMissing", "color/000002.png",
            [](std::string png, const std::string&) { return png.substr(0, png.size() - 12); },
            kTruncated},
        DamageCase{"ByteFlippedInTheData", "depth/000001.png",
                   [](std::string png, const std::string&) {
                     const std::size_t data = FindChunk(png, "IDAT") + 8;
                     png[data + 20] = static_cast<char>(png[data + 20] ^ 0x40);
                     return png;
                   },
                   kChecksum},
        // Checksums right, content not: made on purpose, not by a broken copy.
        DamageCase{"DataThatIsNoPicture", "depth/000002.png",
                   [](std::string png, const std::string&) {
                     const std::size_t chunk = FindChunk(png, "IDAT");
                     for (std::size_t i = 2; i < Be32(png, chunk); ++i) png[chunk + 8 + i] = 'x';
                     Reseal(png, chunk);
                     return png;
                   },
                   kData},
        DamageCase{"PictureOneRowShort", "color/000002.png",
                   [](std::string, const std::string& scratch) {
                     // A picture one row lower whose header claims the recorded height.
                     WriteRecording(scratch, kH - 1);
                     std::string png = testsupport::ReadFile(scratch + "/color/000002.png");
                     PutBe32(png, 20, kH);
                     Reseal(png, 8);
                     return png;
                   },
                   kData},
        DamageCase{"NoPictureData", "depth/000001.png",
                   [](std::string png, const std::string&) {
                     const std::size_t chunk = FindChunk(png, "IDAT");
                     return png.substr(0, chunk) + png.substr(chunk + 12 + Be32(png, chunk));
                   },
                   kData}),
    cameratest::CaseName());

}  // namespace
