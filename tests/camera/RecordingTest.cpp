// Recorded sessions: the folder written and read back, every way a folder can be broken, the
// playback camera (looping or stopping) and the alignment of streams recorded apart.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/Camera.h"
#include "tests/camera/Capture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using dimcam::Format;
using dimcam::StreamType;

// Every recording here is 64 by 36 pixels unless a case passes its own intrinsics. The "64x36" in
// the BrokenFolder messages comes from these two values.
constexpr int kW = 64;
constexpr int kH = 36;

// Pinhole intrinsics for kW by kH at 65 by 40 degrees, with ppx set to 31.25. That value is exact
// in binary but not a whole number, so the EXPECT_EQ comparisons after session.json is written and
// read back show that the text keeps the float bit for bit.
dimcam::Intrinsics SmallIntrinsics() {
  dimcam::Intrinsics in = dimcam::PinholeIntrinsics(kW, kH, 65, 40);
  in.ppx = 31.25f;  // not a round number: must come back exactly
  return in;
}

// Every eleventh pixel (i = 0, 11, 22, ...) is 0, so missing depth must survive the round trip.
// The others are 900 + 10 pair + i % 7, for example pair 2 at i = 3 gives 923. Because i % 7 stays
// within 0 to 6, pair p spans 900+10p to 906+10p and no two pairs share a value.
std::uint16_t DepthValue(int pair, int i) {
  return i % 11 == 0 ? 0 : static_cast<std::uint16_t>(900 + 10 * pair + i % 7);
}

// A pair of small frames whose values tell the pair apart; colour bytes in R, G, B order.
dimcam::FrameSet Pair(int pair, float units = 0.001f, Format colorFormat = Format::RGB8,
                      int fps = 30, const dimcam::Intrinsics& in = SmallIntrinsics()) {
  // Buffer sizes follow the intrinsics passed in, so a case with another picture size gets
  // matching buffers.
  const int n = in.width * in.height;
  std::vector<std::uint16_t> depth(n);
  for (int i = 0; i < n; ++i) depth[i] = DepthValue(pair, i);
  std::vector<std::uint8_t> color(n * 3);
  for (int i = 0; i < n; ++i) {
    // Red is 200 + pair and tells the pairs apart (200 to 202 for three pairs, far from wrapping).
    // Green is i % 251 and varies over the picture. Blue is always 10.
    const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(200 + pair),
                                 static_cast<std::uint8_t>(i % 251), 10};
    // For BGR8 the bytes are stored reversed (c = 0 takes rgb[2], the blue), so a reader that
    // returns R, G, B has to swap them back.
    for (int c = 0; c < 3; ++c) color[i * 3 + c] = rgb[colorFormat == Format::BGR8 ? 2 - c : c];
  }
  // Both frames use the same intrinsics, and no aligner is given to the FrameSet here, unlike in
  // the ReprojectingAligner test.
  return dimcam::FrameSet(
      {dimcam::MakeDepthFrame(dimcam::StreamProfile(StreamType::Depth, 0, Format::Z16, fps, in),
                              depth, units),
       dimcam::MakeVideoFrame(dimcam::StreamProfile(StreamType::Color, 0, colorFormat, fps, in),
                              color)});
}

// Writer options with a fixed device description (name, serial, product line, firmware) that
// DeviceAsRecorded and the round trip compare field by field. depthToColor defaults to an empty
// Extrinsics.
dimcam::SessionWriter::Options Device(const dimcam::Extrinsics& e = {}) {
  dimcam::SessionWriter::Options o;
  o.device = {"Depth Camera D435", "0123456789", "D400", "5.16.0.1"};
  o.depthToColor = e;
  return o;
}

// Writes `pairs` small pairs and finishes.
void WriteSmall(const std::string& folder, int pairs, int fps = 30, float units = 0.001f) {
  // Pairs are numbered from 0, so their values follow DepthValue(p, i). The writer refuses Finish
  // when nothing was added, so callers pass at least one pair.
  dimcam::SessionWriter w(folder, Device());
  for (int p = 0; p < pairs; ++p) w.Add(Pair(p, units, Format::RGB8, fps));
  w.Finish();
}

// ---- Round trip ----

struct RoundTripCase {
  const char* name;
  float units;
  Format colorFormat;
  dimcam::DistortionModel model;
  // Written as the session's depthToColor and compared element by element, exactly, after reading
  // back.
  dimcam::Extrinsics extrinsics;
};
// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// A rotation of roughly one degree about z (0.0175 is close to sin 1°) with small tilts, and a
// translation of -14.9 mm along x in metres. None of these floats is round in binary, so an exact
// comparison after the round trip shows that no digits were lost.
dimcam::Extrinsics Offset() {
  dimcam::Extrinsics e;
  const float r[9] = {0.9998f, 0.0175f, -0.001f, -0.0175f, 0.9998f, 0.002f, 0.001f, -0.002f, 1};
  for (int i = 0; i < 9; ++i) e.rotation[i] = r[i];
  e.translation[0] = -0.0149f;
  e.translation[1] = 0.0001f;
  e.translation[2] = 0.00031f;
  return e;
}

class SessionRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SessionRoundTrip, ReadsBackWhatWasWritten) {
  const RoundTripCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string folder = dir.file("rec");
  dimcam::Intrinsics in = SmallIntrinsics();
  // The same intrinsics, lens included, go to both streams, so info.depth and info.color must each
  // equal `in`.
  in.model = c.model;
  if (c.model != dimcam::DistortionModel::None) {
    // One set of coefficients serves both lens models. Only the model name differs between the two
    // cases that use a lens.
    const float coeffs[5] = {-0.0553f, 0.0654f, -0.0003f, 0.0007f, -0.0207f};
    for (int i = 0; i < 5; ++i) in.coeffs[i] = coeffs[i];
  }
  {
    // The writer lives in its own block, so it is destroyed before the folder is opened for
    // reading.
    dimcam::SessionWriter w(folder, Device(c.extrinsics));
    // The pairs are recorded at 6 fps rather than the helper's default 30, so reading back fps 6
    // shows the rate is taken from the frames added.
    for (int p = 0; p < 3; ++p) w.Add(Pair(p, c.units, c.colorFormat, 6, in));
    // frames() counts the pairs accepted so far: three here, before Finish.
    EXPECT_EQ(w.frames(), 3u);
    w.Finish();
  }
  EXPECT_FALSE(testsupport::FileExists(folder + "/session.json.tmp"));

  const dimcam::SessionFolder s = dimcam::SessionFolder::Open(folder);
  const dimcam::SessionInfo& info = s.info();
  EXPECT_EQ(info.device.name, "Depth Camera D435");
  EXPECT_EQ(info.device.serial, "0123456789");
  EXPECT_EQ(info.device.productLine, "D400");
  EXPECT_EQ(info.device.firmware, "5.16.0.1");
  // Compared with EXPECT_EQ, not a tolerance: units such as 0.00025 and 0.0001 must come back
  // identical.
  EXPECT_EQ(info.depthUnits, c.units);
  EXPECT_EQ(info.fps, 6);
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(info.depth, in);
  EXPECT_EQ(info.color, in);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(info.depthToColor.rotation[i], c.extrinsics.rotation[i]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(info.depthToColor.translation[i], c.extrinsics.translation[i]);
  }
  EXPECT_EQ(info.recordedAt.size(), 20u) << info.recordedAt;  // 2026-01-02T03:04:05Z
  EXPECT_EQ(info.recordedAt.back(), 'Z');
  for (int p = 0; p < 3; ++p) {
    // Indices are zero-based, so pair 0 is the file 000001.png (see DocumentAsDescribed).
    const std::vector<std::uint16_t> depth = s.ReadDepth(p);
    ASSERT_EQ(depth.size(), static_cast<std::size_t>(kW * kH));
    for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(depth[i], DepthValue(p, i)) << p << " " << i;
    // Colour comes back as R, G, B whatever order it was recorded in.
    const std::vector<std::uint8_t> color = s.ReadColor(p);
    ASSERT_EQ(color.size(), static_cast<std::size_t>(kW * kH * 3));
    for (int i = 0; i < kW * kH; ++i) {
      // In the BGR8 case this check shows the reader swapped the stored bytes back to R, G, B.
      ASSERT_EQ(color[i * 3], 200 + p);
      ASSERT_EQ(color[i * 3 + 1], i % 251);
      ASSERT_EQ(color[i * 3 + 2], 10);
    }
  }
  // session.json reads back to the same description.
  const dimcam::SessionInfo again =
      dimcam::ParseSession(testsupport::ReadFile(folder + "/session.json"));
  // The two SessionInfo values are compared through their serialised text, so parsing and then
  // serialising must reproduce the same document.
  EXPECT_EQ(dimcam::SessionJson(again), dimcam::SessionJson(info));
}

// The cases vary units (0.001, 0.00025, 0.0001), colour byte order, and lens model (None,
// BrownConrady, InverseBrownConrady). The extrinsics are either empty or Offset().
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRoundTrip,
    ::testing::Values(
        RoundTripCase{"MillimetresRgb", 0.001f, Format::RGB8, dimcam::DistortionModel::None, {}},
        RoundTripCase{"FinerUnitsBgrWithLensAndOffset", 0.00025f, Format::BGR8,
                      dimcam::DistortionModel::BrownConrady, Offset()},
        RoundTripCase{"InverseModel", 0.0001f, Format::RGB8,
                      dimcam::DistortionModel::InverseBrownConrady, Offset()}),
    cameratest::CaseName());

// The needles include the space after each colon, so a change to the writer's JSON spacing breaks
// this test. FewerPicturesThanCounted also relies on that spacing.
TEST(SessionFormat, DocumentAsDescribed) {
  testsupport::TempDir dir;
  WriteSmall(dir.file("rec"), 1);
  const std::string text = testsupport::ReadFile(dir.file("rec/session.json"));
  // "format" appears three times: once for the document ("dimcore-recording") and once for each
  // stream (Z16 and RGB8).
  for (const char* needle :
       {"\"format\": \"dimcore-recording\"", "\"version\": 1", "\"depth_units\": 0.001",
        "\"fps\": 30", "\"frames\": 1", "\"format\": \"Z16\"", "\"format\": \"RGB8\"",
        "\"model\": \"None\"", "\"product_line\": \"D400\"", "\"depth_to_color\"",
        "\"rotation\": [", "\"translation\": [", "\"recorded_at\": \""}) {
    EXPECT_NE(text.find(needle), std::string::npos) << needle << "\n" << text;
  }
  // Pictures are numbered from 000001 with six digits, one folder per stream.
  EXPECT_TRUE(testsupport::FileExists(dir.file("rec/depth/000001.png")));
  EXPECT_TRUE(testsupport::FileExists(dir.file("rec/color/000001.png")));
}

// ---- The writer's refusals ----

TEST(SessionWriter, RefusesWhatWouldMakeABrokenRecording) {
  // The writer is made before any frame exists; the first Finish then throws, and that must not
  // leave a session.json behind.
  testsupport::TempDir dir;
  const std::string folder = dir.file("rec");
  dimcam::SessionWriter w(folder, Device());
  // Nothing recorded: no session.json.
  EXPECT_THROW(w.Finish(), dimcam::Error);
  EXPECT_FALSE(testsupport::FileExists(folder + "/session.json"));
  const dimcam::FrameSet pair = Pair(0);
  // A set with depth but no colour is refused with InvalidValueError, the same error type used for
  // mismatched pairs below.
  EXPECT_THROW(w.Add(dimcam::FrameSet({pair.get_depth_frame()})), dimcam::InvalidValueError);
  // The first accepted pair fixes the units, rate and intrinsics that every later pair must match.
  w.Add(pair);
  struct {
    const char* name;
    dimcam::FrameSet frames;
  } const unlike[] = {{"other units", Pair(1, 0.0001f)},
                      {"other rate", Pair(1, 0.001f, Format::RGB8, 15)},
                      {"other intrinsics", Pair(1, 0.001f, Format::RGB8, 30,
                                                dimcam::PinholeIntrinsics(kW, kH, 70, 40))}};
  // Each case differs from the first pair in exactly one of units, rate or intrinsics (70 degrees
  // instead of 65 across).
  for (const auto& u : unlike) EXPECT_THROW(w.Add(u.frames), dimcam::InvalidValueError) << u.name;
  // Refused pairs add nothing: the count stays at the single good pair.
  EXPECT_EQ(w.frames(), 1u);
  w.Finish();
  // After the refusals the writer still finishes a valid one-pair recording.
  EXPECT_NO_THROW(dimcam::SessionFolder::Open(folder));
  // A second recording into the same folder would mix two sessions.
  EXPECT_THROW((dimcam::SessionWriter{folder, Device()}), dimcam::Error);
}

// A writer destroyed without Finish leaves pictures but no session.json, so Open reports the file
// as missing, with the hint given in the message.
TEST(SessionWriter, UnfinishedRecordingIsRecognisable) {
  testsupport::TempDir dir;
  const std::string folder = dir.file("rec");
  {
    dimcam::SessionWriter w(folder, Device());
    w.Add(Pair(0));
  }
  try {
    dimcam::SessionFolder::Open(folder);
    ADD_FAILURE() << "opened an unfinished recording";
  } catch (const dimcam::Error& e) {
    // The whole message is compared here, not just a prefix.
    EXPECT_EQ(std::string(e.what()),
              folder + "/session.json: missing (not a recording, or one that was never finished)");
  }
}

// ---- session.json that cannot be used ----

struct DocumentCase {
  const char* name;
  std::string edit;  // "path=value": one member of a good document replaced (see Edited)
  const char* text;  // when not null, the whole document instead
  // Compared as a prefix of the message, because some messages go on with detail, such as the
  // parser's text after "not valid JSON: ".
  std::string reason;
};
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

// A valid document built from a SessionInfo with SessionJson, without writing a folder. Fields
// left unset keep their defaults, and the edits below depend on depth_units and
// extrinsics.depth_to_color being present in the output.
std::string GoodDocument() {
  dimcam::SessionInfo info;
  info.device = {"Cam", "1", "D400", "5"};
  info.fps = 6;
  info.frames = 2;
  info.depth = SmallIntrinsics();
  info.color = SmallIntrinsics();
  info.recordedAt = "2026-12-12T17:00:00Z";
  return dimcam::SessionJson(info);
}

// The document with one member (path "a.b.c=value", value in JSON) replaced; null removes it.
std::string Edited(const std::string& document, const std::string& edit) {
  nlohmann::json doc = nlohmann::json::parse(document);
  const std::string path = edit.substr(0, edit.find('='));
  const nlohmann::json value = nlohmann::json::parse(edit.substr(edit.find('=') + 1));
  nlohmann::json* at = &doc;
  std::string rest = path;
  // Each pass moves one level down, keeping in `rest` the text after the first dot. When no dot is
  // left, `rest` is the member to replace.
  for (auto dot = rest.find('.'); dot != std::string::npos; dot = rest.find('.')) {
    at = &(*at)[rest.substr(0, dot)];
    rest = rest.substr(dot + 1);
  }
  // Erasing the key produces the "member ... is missing" cases, such as "device=null" or
  // "recorded_at=null".
  if (value.is_null()) {
    at->erase(rest);
  } else {
    (*at)[rest] = value;
  }
  // dump() with no indent yields compact JSON, so the parser must not depend on the writer's
  // spacing.
  return doc.dump();
}

class SessionDocument : public ::testing::TestWithParam<DocumentCase> {};

// ParseSession reports std::invalid_argument with a message that starts with the member's path.
// Opening a folder puts the file name in front of that, as BrokenFolder shows.
TEST_P(SessionDocument, IsRefusedWithTheReason) {
  const DocumentCase& c = GetParam();
  // Cases with whole-document text ignore `edit`; all others edit the good document.
  const std::string text = c.text != nullptr ? std::string(c.text) : Edited(GoodDocument(), c.edit);
  try {
    dimcam::ParseSession(text);
    ADD_FAILURE() << "accepted:\n" << text;
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, c.reason.size()), c.reason) << e.what();
  }
}

// HugeNumber (1e300) is outside float range and gets its own message, separate from the 0 to 1
// check. ColourNotRgb shows that a document may only say RGB8, since BGR8 frames are stored as R,
// G, B.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionDocument,
    ::testing::Values(
        DocumentCase{"NotJson", "", "{\"format\": ", "not valid JSON: "},
        DocumentCase{"NotAnObject", "", "[1, 2]", "session: expected a JSON object"},
        DocumentCase{"OtherFormat", "format=\"bag\"", nullptr,
                     "format: expected \"dimcore-recording\""},
        DocumentCase{"OtherVersion", "version=2", nullptr, "version: expected 1"},
        DocumentCase{"NoDevice", "device=null", nullptr, "session: member \"device\" is missing"},
        DocumentCase{"SerialNotText", "device.serial=12", nullptr,
                     "device.serial: expected a string"},
        DocumentCase{"NoUnits", "depth_units=0", nullptr,
                     "depth_units: must be greater than 0 and at most 1"},
        DocumentCase{"HugeNumber", "depth_units=1e300", nullptr,
                     "depth_units: number out of range"},
        DocumentCase{"FractionalRate", "fps=6.5", nullptr,
                     "fps: expected a whole number from 1 to 1000"},
        DocumentCase{"NoFrames", "frames=0", nullptr,
                     "frames: expected a whole number from 1 to 999999"},
        DocumentCase{"NegativeFrames", "frames=-3", nullptr,
                     "frames: expected a whole number from 1 to 999999"},
        DocumentCase{"HugeImage", "streams.depth.width=100000", nullptr,
                     "streams.depth.width: expected a whole number from 1 to 8192"},
        DocumentCase{"DepthNotZ16", "streams.depth.format=\"Y16\"", nullptr,
                     "streams.depth.format: expected \"Z16\""},
        DocumentCase{"ColourNotRgb", "streams.color.format=\"BGR8\"", nullptr,
                     "streams.color.format: expected \"RGB8\""},
        DocumentCase{"NoColour", "streams.color=null", nullptr,
                     "streams: member \"color\" is missing"},
        DocumentCase{"ZeroFocalLength", "streams.depth.intrinsics.fx=0", nullptr,
                     "streams.depth.intrinsics: fx and fy must be greater than 0"},
        DocumentCase{"UnknownModel", "streams.color.intrinsics.model=\"Fisheye\"", nullptr,
                     "streams.color.intrinsics.model: unknown distortion model \"Fisheye\""},
        DocumentCase{"FourCoefficients", "streams.color.intrinsics.coeffs=[0,0,0,0]", nullptr,
                     "streams.color.intrinsics.coeffs: expected an array of 5 numbers"},
        DocumentCase{"CoefficientNotANumber", "streams.color.intrinsics.coeffs=[0,0,\"x\",0,0]",
                     nullptr, "streams.color.intrinsics.coeffs[2]: expected a number"},
        DocumentCase{"ShortRotation", "extrinsics.depth_to_color.rotation=[1,0,0,0,1,0,0,0]",
                     nullptr, "extrinsics.depth_to_color.rotation: expected an array of 9 numbers"},
        DocumentCase{"NoTime", "recorded_at=null", nullptr,
                     "session: member \"recorded_at\" is missing"}),
    cameratest::CaseName());

// ---- Folders that cannot be played ----

struct FolderCase {
  const char* name;
  // Breaks a good recording of two pairs in `folder`; `dir` is free for scratch files.
  void (*breakIt)(const std::string& folder, const testsupport::TempDir& dir);
  // The message after "<folder>/" (its start): the file named and what is wrong with it.
  std::string reason;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class BrokenFolder : public ::testing::TestWithParam<FolderCase> {};

// Each case breaks a valid two-pair recording, so depth and color each hold 000001.png and
// 000002.png.
TEST_P(BrokenFolder, IsRefusedNamingTheFile) {
  testsupport::TempDir dir;
  const std::string folder = dir.file("rec");
  WriteSmall(folder, 2);
  GetParam().breakIt(folder, dir);
  try {
    dimcam::SessionFolder::Open(folder);
    ADD_FAILURE() << "opened";
  } catch (const dimcam::Error& e) {
    // The expected message starts with the folder path and a slash, then the file and the reason;
    // only that start is compared.
    const std::string expected = folder + "/" + GetParam().reason;
    EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
  }
  // As a backend: the same refusal.
  EXPECT_THROW(dimcam::MakeRecordingBackend(folder, dimcam::AtEnd::Loop), dimcam::Error);
}

// remove_all deletes a single file or a whole folder such as color.
void Remove(const std::string& path) { fs::remove_all(path); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenFolder,
    ::testing::Values(
        FolderCase{
            "NoSessionFile",
            [](const std::string& f, const testsupport::TempDir&) { Remove(f + "/session.json"); },
            "session.json: missing (not a recording, or one that was never finished)"},
        FolderCase{"SessionFileNotJson",
                   [](const std::string& f, const testsupport::TempDir&) {
                     // The session file is cut off in the middle of a string, so it is not valid
                     // JSON.
                     testsupport::WriteFile(f + "/session.json", "{\"format\": \"dimcore-rec");
                   },
                   "session.json: not valid JSON: "},
        FolderCase{"SessionFileTooLarge",
                   [](const std::string& f, const testsupport::TempDir&) {
                     // 2 << 20 spaces is 2 MiB. Spaces alone are not a document either, but the
                     // expected message is about size, so the size is judged before the content.
                     testsupport::WriteFile(f + "/session.json", std::string(2 << 20, ' '));
                   },
                   "session.json: too large for a session description"},
        FolderCase{"MissingDepthPicture",
                   [](const std::string& f, const testsupport::TempDir&) {
                     // Only the second picture is removed, so a check that stopped at the first
                     // pair would miss it.
                     Remove(f + "/depth/000002.png");
                   },
                   "depth/000002.png: missing"},
        FolderCase{"MissingColourFolder",
                   [](const std::string& f, const testsupport::TempDir&) { Remove(f + "/color"); },
                   "color/000001.png: missing"},
        FolderCase{"ColourPictureAsDepth",
                   [](const std::string& f, const testsupport::TempDir&) {
                     // The colour picture has the same 64 by 36 size, so the message differs only
                     // in bit depth and colour type.
                     fs::copy_file(f + "/color/000001.png", f + "/depth/000001.png",
                                   fs::copy_options::overwrite_existing);
                   },
                   "depth/000001.png: 64x36 8-bit RGB, expected 64x36 16-bit gray"},
        FolderCase{"ColourPictureOfAnotherSize",
                   [](const std::string& f, const testsupport::TempDir& d) {
                     // A scratch recording at 32 by 18. Finish is not needed, because only its
                     // first colour picture is copied.
                     dimcam::SessionWriter w(d.file("other"), Device());
                     w.Add(Pair(0, 0.001f, Format::RGB8, 30,
                                dimcam::PinholeIntrinsics(32, 18, 65, 40)));
                     fs::copy_file(d.file("other/color/000001.png"), f + "/color/000002.png",
                                   fs::copy_options::overwrite_existing);
                   },
                   "color/000002.png: 32x18 8-bit RGB, expected 64x36 8-bit RGB"},
        FolderCase{"TextAsPicture",
                   [](const std::string& f, const testsupport::TempDir&) {
                     // Text with no PNG signature at all, refused before any size or format check.
                     testsupport::WriteFile(f + "/color/000001.png", "not a picture");
                   },
                   "color/000001.png: not a PNG file"},
        FolderCase{"MorePicturesThanCounted",
                   [](const std::string& f, const testsupport::TempDir&) {
                     // An extra picture beyond the count is found by counting the PNG files in the
                     // depth folder: 3 against 2.
                     fs::copy_file(f + "/depth/000001.png", f + "/depth/000003.png");
                   },
                   "depth: 3 PNG files, but session.json counts 2 frames"},
        FolderCase{"FewerPicturesThanCounted",
                   [](const std::string& f, const testsupport::TempDir&) {
                     // The count is edited in the text itself. "\"frames\": 2" is 11 characters,
                     // so substr(at + 11) resumes right after the 2, and the first missing picture
                     // becomes 000003.png.
                     const std::string text = testsupport::ReadFile(f + "/session.json");
                     const auto at = text.find("\"frames\": 2");
                     testsupport::WriteFile(
                         f + "/session.json",
                         text.substr(0, at) + "\"frames\": 3" + text.substr(at + 11));
                   },
                   "depth/000003.png: missing"}),
    cameratest::CaseName());

// A path that does not exist is reported as "not a folder", with the whole message compared.
TEST(BrokenFolder, FolderThatIsNotThere) {
  testsupport::TempDir dir;
  try {
    dimcam::SessionFolder::Open(dir.file("nothing"));
    ADD_FAILURE() << "opened";
  } catch (const dimcam::Error& e) {
    EXPECT_EQ(std::string(e.what()), dir.file("nothing") + ": not a folder");
  }
}

// A picture cut off after the recording was opened (opening refuses one that already is, see
// RecordingInputTest.cpp) fails when played, naming the file.
TEST(BrokenFolder, PictureTruncatedAfterOpeningFailsWhenDecoded) {
  testsupport::TempDir dir;
  const std::string folder = dir.file("rec");
  WriteSmall(folder, 1);
  const std::string png = folder + "/depth/000001.png";
  // Opening checks every picture while it is still whole. The truncation comes afterwards, so only
  // decoding on demand can notice it.
  const dimcam::SessionFolder s = dimcam::SessionFolder::Open(folder);
  // 40 bytes keep the 8-byte signature, the 25-byte header chunk and 7 bytes after it, but no
  // picture data.
  fs::resize_file(png, 40);
  try {
    s.ReadDepth(0);
    ADD_FAILURE() << "decoded";
  } catch (const dimcam::Error& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, png.size() + 20), png + ": cannot be decoded");
  }
}

// ---- Playback ----

TEST(RecordingBackend, DeviceAsRecorded) {
  testsupport::TempDir dir;
  const std::string folder = dir.file("rec");
  // Recorded at 15 fps, so the profile's rate must come from the recording rather than a default
  // of 30.
  WriteSmall(folder, 2, 15);
  const auto devices =
      dimcam::Context(dimcam::MakeRecordingBackend(folder, dimcam::AtEnd::Loop)).query_devices();
  ASSERT_EQ(devices.size(), 1u);
  const dimcam::Device& d = devices[0];
  EXPECT_EQ(d.get_info(dimcam::CameraInfo::Name), "Depth Camera D435");
  EXPECT_EQ(d.get_info(dimcam::CameraInfo::SerialNumber), "0123456789");
  EXPECT_EQ(d.get_info(dimcam::CameraInfo::ProductLine), "D400");
  EXPECT_EQ(d.get_info(dimcam::CameraInfo::FirmwareVersion), "5.16.0.1");
  // The playback device reports the recording folder's path as its physical port and has no USB
  // descriptor.
  EXPECT_EQ(d.get_info(dimcam::CameraInfo::PhysicalPort), folder);
  EXPECT_FALSE(d.supports(dimcam::CameraInfo::UsbTypeDescriptor));
  // What a recording of this device would say about it.
  const dimcam::SessionDevice described = dimcam::DescribeDevice(d);
  EXPECT_EQ(described.name, "Depth Camera D435");
  EXPECT_EQ(described.serial, "0123456789");
  EXPECT_EQ(described.productLine, "D400");
  EXPECT_EQ(described.firmware, "5.16.0.1");
  const auto sensors = d.query_sensors();
  // Two sensors, depth first and colour second, each offering exactly the one recorded profile.
  ASSERT_EQ(sensors.size(), 2u);
  const auto depth = sensors[0].get_stream_profiles();
  ASSERT_EQ(depth.size(), 1u);
  EXPECT_EQ(depth[0].stream_type(), StreamType::Depth);
  EXPECT_EQ(depth[0].fps(), 15);
  EXPECT_EQ(depth[0].as<dimcam::VideoStreamProfile>().get_intrinsics(), SmallIntrinsics());
  EXPECT_FLOAT_EQ(sensors[0].get_option(dimcam::Option::DepthUnits), 0.001f);
  // Depth units are fixed by the recording, so trying to set them throws.
  EXPECT_THROW(sensors[0].set_option(dimcam::Option::DepthUnits, 0.0001f), dimcam::Error);
  const auto color = sensors[1].get_stream_profiles();
  ASSERT_EQ(color.size(), 1u);
  EXPECT_EQ(color[0].format(), Format::RGB8);

  // Only what was recorded can start.
  dimcam::Pipeline pipe{dimcam::Context(dimcam::MakeRecordingBackend(folder, dimcam::AtEnd::Loop))};
  dimcam::Config other;
  // This config asks for 30 fps against the recorded 15, so start refuses it.
  other.enable_stream(StreamType::Depth, kW, kH, Format::Z16, 30);
  EXPECT_THROW(pipe.start(other), dimcam::Error);
}

struct EndCase {
  const char* name;
  dimcam::AtEnd atEnd;
  float units;  // recorded and played
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class PlaybackEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(PlaybackEnd, PairsInOrderThenLoopOrStop) {
  testsupport::TempDir dir;
  const std::string folder = dir.file("rec");
  // The cases record different units, so the units seen during playback must come from the
  // recording.
  WriteSmall(folder, 3, 30, GetParam().units);
  dimcam::Pipeline pipe{dimcam::Context(dimcam::MakeRecordingBackend(folder, GetParam().atEnd))};
  dimcam::Config cfg;
  cfg.enable_stream(StreamType::Depth, kW, kH, Format::Z16, 30);
  cfg.enable_stream(StreamType::Color, -1);
  pipe.start(cfg);
  for (int n = 0; n < 3; ++n) {
    const dimcam::FrameSet frames = pipe.wait_for_frames(5000);
    // Frame numbers start at 1 and keep counting across a loop: the fourth set is number 4, not 1.
    EXPECT_EQ(frames.get_frame_number(), static_cast<unsigned long long>(n + 1));
    const dimcam::DepthFrame depth = frames.get_depth_frame();
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth.get_units(), GetParam().units);
    // Index 1 is used because pixel 0 is 0 in every pair (0 % 11 == 0). Index 1 holds 901 + 10n.
    EXPECT_EQ(depth.values()[1], DepthValue(n, 1));
    const dimcam::VideoFrame color = frames.get_color_frame();
    ASSERT_TRUE(color);
    // The first colour byte is red, 200 + n, which names the pair.
    EXPECT_EQ(static_cast<const std::uint8_t*>(color.get_data())[0], 200 + n);
  }
  if (GetParam().atEnd == dimcam::AtEnd::Loop) {
    const dimcam::FrameSet again = pipe.wait_for_frames(5000);
    EXPECT_EQ(again.get_frame_number(), 4u);
    // After the loop, the values are those of pair 0 again.
    EXPECT_EQ(again.get_depth_frame().values()[1], DepthValue(0, 1));
  } else {
    // Nothing more: the whole timeout passes, then the camera's error.
    const auto before = std::chrono::steady_clock::now();
    try {
      // With Stop, the wait must run the full 200 ms and then report the camera's usual timeout
      // message.
      pipe.wait_for_frames(200);
      ADD_FAILURE() << "a frame after the end";
    } catch (const dimcam::Error& e) {
      EXPECT_EQ(std::string(e.what()), "Frame didn't arrive within 200");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    dimcam::FrameSet none;
    // Polling after the end also finds nothing, and does not throw.
    EXPECT_FALSE(pipe.poll_for_frames(&none));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackEnd,
                         ::testing::Values(EndCase{"Loop", dimcam::AtEnd::Loop, 0.001f},
                                           EndCase{"Stop", dimcam::AtEnd::Stop, 0.0001f}),
                         cameratest::CaseName());

// ---- Alignment of streams recorded apart ----

dimcam::Extrinsics Turned(float degrees, float tx, float ty, float tz) {
  // Degrees are converted to radians with a float pi. The translation below is in metres.
  const float a = degrees * 3.14159265f / 180;
  dimcam::Extrinsics e;
  // About z, column-major: the first column is where x goes.
  const float r[9] = {std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) e.rotation[i] = r[i];
  e.translation[0] = tx;
  e.translation[1] = ty;
  e.translation[2] = tz;
  return e;
}

struct AlignCase {
  const char* name;
  dimcam::Intrinsics color;
  dimcam::Extrinsics depthToColor;
};
void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.name; }

// A copy of the intrinsics with the BrownConrady model and small coefficients, used to check
// alignment through a lens.
dimcam::Intrinsics WithLens(dimcam::Intrinsics in) {
  in.model = dimcam::DistortionModel::BrownConrady;
  const float coeffs[5] = {-0.05f, 0.06f, 0.001f, -0.0007f, -0.02f};
  for (int i = 0; i < 5; ++i) in.coeffs[i] = coeffs[i];
  return in;
}

class ReprojectingAligner : public ::testing::TestWithParam<AlignCase> {};

// Each colour pixel carries its own coordinates; after alignment a depth pixel must hold the
// colour pixel that sees the same point, found here the other way round: from the colour pixel,
// deprojected in the colour camera and carried back into the depth camera.
TEST_P(ReprojectingAligner, DepthPixelsTakeTheColourThatSeesTheirPoint) {
  const AlignCase& c = GetParam();
  const dimcam::Intrinsics din = dimcam::PinholeIntrinsics(160, 120, 65, 50);
  const dimcam::Intrinsics& cin = c.color;
  // Colour pixels store their own u and v as single bytes, so neither dimension may exceed 256.
  ASSERT_LE(cin.width, 256);
  ASSERT_LE(cin.height, 256);
  std::vector<std::uint16_t> depth(din.width * din.height);
  for (int v = 0; v < din.height; ++v) {
    for (int u = 0; u < din.width; ++u) {
      // Every thirteenth column, starting at 5, has no depth, so the test can check that missing
      // depth stays black. The rest is 800 + u + v mm.
      depth[v * din.width + u] = u % 13 == 5 ? 0 : static_cast<std::uint16_t>(800 + u + v);
    }
  }
  std::vector<std::uint8_t> color(cin.width * cin.height * 3);
  for (int v = 0; v < cin.height; ++v) {
    for (int u = 0; u < cin.width; ++u) {
      color[(v * cin.width + u) * 3] = static_cast<std::uint8_t>(u);
      color[(v * cin.width + u) * 3 + 1] = static_cast<std::uint8_t>(v);
      // Blue is always 255, so a black pixel in the output (p[2] == 0) can only mean that nothing
      // landed there.
      color[(v * cin.width + u) * 3 + 2] = 255;  // never black
    }
  }
  // The aligner is built from the extrinsics and attached to the frame set, and Align uses it.
  const dimcam::FrameSet frames(
      {dimcam::MakeDepthFrame(din, depth, 0.001f), dimcam::MakeColorFrame(cin, color)},
      dimcam::ReprojectingAligner(c.depthToColor));
  const dimcam::FrameSet aligned = dimcam::Align(StreamType::Depth).process(frames);
  const dimcam::DepthFrame alignedDepth = aligned.get_depth_frame();
  // Aligning onto depth leaves the depth frame as it was.
  EXPECT_EQ(alignedDepth, frames.get_depth_frame());
  const dimcam::VideoFrame out = aligned.get_color_frame();
  ASSERT_EQ(out.get_width(), din.width);
  ASSERT_EQ(out.get_height(), din.height);
  // The aligned colour picture takes the depth stream's size and intrinsics.
  EXPECT_EQ(out.get_profile().as<dimcam::VideoStreamProfile>().get_intrinsics(), din);
  const auto* px = static_cast<const std::uint8_t*>(out.get_data());
  // depth_to_color inverted: p_depth = R^T (p_color - t).
  const dimcam::Extrinsics& e = c.depthToColor;
  int checked = 0;
  for (int v = 0; v < din.height; ++v) {
    for (int u = 0; u < din.width; ++u) {
      const std::uint8_t* p = px + (v * din.width + u) * 3;
      if (depth[v * din.width + u] == 0) {
        ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0)
            << "no depth must stay black " << u << "," << v;
        continue;
      }
      // Depth points that project outside the colour picture stay black and are skipped.
      if (p[2] == 0) continue;  // outside the colour picture
      ++checked;
      // Where this depth pixel's point lies in the colour camera, at its depth there.
      const float z = depth[v * din.width + u] * 0.001f;
      const float dp[2] = {static_cast<float>(u), static_cast<float>(v)};
      float point[3];
      dimcam::DeprojectPixelToPoint(point, din, dp, z);
      float zc = 0;
      // rotation is column-major, so rotation[k*3+2] is row 2, column k. The sum is the z row of R
      // p, and adding t_z gives the point's depth in the colour camera.
      for (int k = 0; k < 3; ++k) zc += e.rotation[k * 3 + 2] * point[k];
      zc += e.translation[2];
      // Back from the colour pixel found: deproject it at that depth, carry it into depth.
      const float cp[2] = {static_cast<float>(p[0]), static_cast<float>(p[1])};
      float pc[3];
      dimcam::DeprojectPixelToPoint(pc, cin, cp, zc);
      float back[3];
      for (int k = 0; k < 3; ++k) {
        back[k] = 0;
        // rotation[k*3+j] is row j, column k, so this sum multiplies by R transposed, giving R^T
        // (pc - t).
        for (int j = 0; j < 3; ++j) back[k] += e.rotation[k * 3 + j] * (pc[j] - e.translation[j]);
      }
      float again[2];
      dimcam::ProjectPointToPixel(again, din, back);
      // The colour coordinates are whole pixels read back from bytes, and rounding to the nearest
      // colour pixel can move the point by up to about a pixel, hence 1.2.
      ASSERT_NEAR(again[0], u, 1.2) << u << "," << v;
      ASSERT_NEAR(again[1], v, 1.2) << u << "," << v;
    }
  }
  // At least a third of the 19200 depth pixels (6400) must be checked, so a mostly black output
  // cannot pass.
  EXPECT_GT(checked, din.width * din.height / 3);

  // Aligned frames share a viewpoint: aligning again changes nothing.
  const dimcam::FrameSet twice = dimcam::Align(StreamType::Depth).process(aligned);
  // The aligned set has no offset between its streams, so a second alignment returns the same
  // colour frame.
  EXPECT_EQ(twice.get_color_frame(), out);
}

// One case moves a pinhole colour camera 15 mm along x. The other also turns it 4 degrees about z
// and gives it a lens and another picture size.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReprojectingAligner,
    ::testing::Values(AlignCase{"ShiftedPinhole", dimcam::PinholeIntrinsics(200, 150, 70, 55),
                                Turned(0, -0.015f, 0.002f, 0.0f)},
                      AlignCase{"TurnedWithLens",
                                WithLens(dimcam::PinholeIntrinsics(240, 180, 75, 60)),
                                Turned(4, -0.015f, -0.01f, 0.003f)}),
    cameratest::CaseName());

// The simulated scene recorded with the colour camera 5 cm beside the depth camera: the box's
// colour must land on the box's depth once aligned, and not without the recorded offset.
TEST(RecordingAlignment, BoxColourLandsOnTheBoxDepth) {
  testsupport::TempDir dir;
  dimcam::Scene scene;
  // A box 200 mm high on the platform at 1000 mm has its top at 800 mm (the asserts below check
  // both). It is centred 100 mm toward -x, so with a width of 200 it spans x from -200 to 0 mm.
  scene.boxes.push_back(dimcam::SceneBox{{200, 150, 200}, {-100, 0}, 0, 0});
  // The colour camera sits 50 mm toward +x: it sees the box 50 mm further toward -x, and through
  // other intrinsics.
  dimcam::Scene seenByColour = scene;
  seenByColour.boxes[0].center_mm[0] -= 50;
  const dimcam::Intrinsics din = dimcam::PinholeIntrinsics(320, 180, 65, 40);
  // The colour camera has its own size and field of view, so alignment must also rescale between
  // the two pictures.
  const dimcam::Intrinsics cin = dimcam::PinholeIntrinsics(424, 240, 69, 42);
  std::vector<std::uint16_t> depth(din.width * din.height);
  // Each render fills only one buffer: depth from the depth camera's view, colour from the shifted
  // scene.
  dimcam::SceneRenderer(din).Render(scene, 1, depth.data(), nullptr);
  std::vector<std::uint8_t> color(cin.width * cin.height * 3);
  dimcam::SceneRenderer(cin).Render(seenByColour, 1, nullptr, color.data());
  // A translation of -0.05 m along x: a depth-camera point at x lies at x - 50 mm in the colour
  // camera, matching the box moved by -50 mm.
  dimcam::SessionWriter::Options o = Device(Turned(0, -0.05f, 0, 0));
  const std::string folder = dir.file("rec");
  {
    dimcam::SessionWriter w(folder, o);
    w.Add(dimcam::FrameSet(
        {dimcam::MakeDepthFrame(dimcam::StreamProfile(StreamType::Depth, 0, Format::Z16, 30, din),
                                depth),
         dimcam::MakeVideoFrame(dimcam::StreamProfile(StreamType::Color, 0, Format::RGB8, 30, cin),
                                color)}));
    w.Finish();
  }
  // The colours of box top and platform, as the simulator paints them.
  std::vector<std::uint8_t> reference(din.width * din.height * 3);
  // Colour rendered from the depth camera's own view gives, for each depth pixel, the colour that
  // alignment should bring there.
  dimcam::SceneRenderer(din).Render(scene, 1, nullptr, reference.data());
  float top[2];
  // Near the box's edge toward +x, where the colour camera's own ray at this angle misses the box.
  const float topPoint[3] = {-0.02f, 0, 0.8f};
  dimcam::ProjectPointToPixel(top, din, topPoint);
  const int topIndex =
      static_cast<int>(std::lround(top[1])) * din.width + static_cast<int>(std::lround(top[0]));
  ASSERT_EQ(depth[topIndex], 800);
  // This pixel is mid-height, 20 columns from the right edge, away from the box on the left, so it
  // sees the platform at 1000 mm.
  const int platformIndex = (din.height / 2) * din.width + din.width - 20;
  ASSERT_EQ(depth[platformIndex], 1000);
  // Packs the three bytes into one int so that colours compare with a single EXPECT_EQ.
  auto rgb = [](const std::uint8_t* p) { return (p[0] << 16) | (p[1] << 8) | p[2]; };
  const int boxColour = rgb(&reference[topIndex * 3]);
  const int platformColour = rgb(&reference[platformIndex * 3]);
  ASSERT_NE(boxColour, platformColour);

  dimcam::Pipeline pipe{dimcam::Context(dimcam::MakeRecordingBackend(folder, dimcam::AtEnd::Loop))};
  pipe.start();
  const dimcam::FrameSet frames = pipe.wait_for_frames(5000);
  // The recording carries a non-zero offset, so playback attaches an aligner. A registered
  // recording has none; see the next test.
  ASSERT_TRUE(frames.aligner());
  const dimcam::FrameSet aligned = dimcam::Align(StreamType::Depth).process(frames);
  const dimcam::VideoFrame alignedColor = aligned.get_color_frame();
  const auto* px = static_cast<const std::uint8_t*>(alignedColor.get_data());
  EXPECT_EQ(rgb(px + topIndex * 3), boxColour);
  EXPECT_EQ(rgb(px + platformIndex * 3), platformColour);
  // Without the offset the same pixel of the colour picture shows something else: the box's colour
  // lands there only because of the recorded extrinsics.
  dimcam::FrameSet naive({frames.get_depth_frame(), frames.get_color_frame()});
  // Held while its pixels are read: the frame set owns them.
  const dimcam::FrameSet naiveAligned = dimcam::Align(StreamType::Depth).process(naive);
  // The naive set has no aligner, so it aligns as if the two cameras shared a viewpoint.
  const dimcam::VideoFrame naiveColor = naiveAligned.get_color_frame();
  const auto* np = static_cast<const std::uint8_t*>(naiveColor.get_data());
  EXPECT_NE(rgb(np + topIndex * 3), boxColour);

  // The other way: depth onto the colour picture puts the box's top where colour shows it.
  const dimcam::FrameSet onColour = dimcam::Align(StreamType::Color).process(frames);
  const dimcam::DepthFrame depthOnColour = onColour.get_depth_frame();
  ASSERT_TRUE(depthOnColour);
  EXPECT_EQ(depthOnColour.get_profile().as<dimcam::VideoStreamProfile>().get_intrinsics(), cin);
  EXPECT_EQ(onColour.get_color_frame(), frames.get_color_frame());
  struct {
    float point[3];  // in the colour camera, metres
    float metres;
  } const seen[] = {{{-0.07f, 0, 0.8f}, 0.8f}, {{0.3f, 0.05f, 1.0f}, 1.0f}};
  // Both points are given in the colour camera's frame. At x = -70 mm and 0.8 m the first lies on
  // the box top, which spans -250 to -50 mm in that frame. The second lies on the platform at 1 m.
  for (const auto& s : seen) {
    float pixel[2];
    dimcam::ProjectPointToPixel(pixel, cin, s.point);
    // get_distance returns metres, so 0.002 allows 2 mm.
    EXPECT_NEAR(depthOnColour.get_distance(static_cast<int>(std::lround(pixel[0])),
                                           static_cast<int>(std::lround(pixel[1]))),
                s.metres, 0.002f)
        << s.point[0];
  }
}

// A recording whose streams share a viewpoint carries no alignment of its own: colour passes.
TEST(RecordingAlignment, RegisteredRecordingPassesThrough) {
  testsupport::TempDir dir;
  // WriteSmall uses Device() with empty extrinsics, so the two streams share a viewpoint.
  WriteSmall(dir.file("rec"), 1);
  dimcam::Pipeline pipe{
      dimcam::Context(dimcam::MakeRecordingBackend(dir.file("rec"), dimcam::AtEnd::Loop))};
  pipe.start();
  const dimcam::FrameSet frames = pipe.wait_for_frames(5000);
  // With no offset recorded, the frames carry no aligner, and Align returns the colour frame
  // unchanged.
  EXPECT_FALSE(frames.aligner());
  EXPECT_EQ(dimcam::Align(StreamType::Depth).process(frames).get_color_frame(),
            frames.get_color_frame());
}

}  // namespace
