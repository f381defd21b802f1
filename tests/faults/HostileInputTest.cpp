// Inputs that once crashed or hung the real station, or passed garbage off as a result: recordings
// with intrinsics no camera has, a FIFO among a recording's files or a truncated picture, and a
// scale line that carries noise or a weight no scale can hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/StationProcess.h"
#include "tests/support/TempDir.h"
#include "tools/scale-sim/ScaleSim.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::FileExists;
using testsupport::RunFolder;
using testsupport::StationProcess;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

const std::string kFixture = std::string(DIMCORE_SOURCE_DIR) + "/tests/fixtures/recording-box";

// ---- Recordings ----------------------------------------------------------------------------

struct RecordingCase {
  const char* name;
  // Breaks a copy of the fixture recording (three pairs) in folder.
  std::function<void(const std::string& folder)> breakIt;
  // What the station says on standard error after "Recorded camera: cannot play "<folder>": ".
  std::string why;
};
void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

void EditIntrinsics(const std::string& folder, const char* stream, const char* member,
                    double value) {
  const std::string session = folder + "/session.json";
  json doc = json::parse(testsupport::ReadFile(session));
  doc["streams"][stream]["intrinsics"][member] = value;
  testsupport::WriteFile(session, doc.dump(2));
}

class HostileRecording : public ::testing::TestWithParam<RecordingCase> {};

// The station says why it cannot play the recording and stops on its own, at once: it neither
// hangs, nor crashes on a request, nor answers one with garbage.
TEST_P(HostileRecording, IsRefusedAtTheStart) {
  const RecordingCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string folder = dir.file("recording");
  fs::copy(kFixture, folder, fs::copy_options::recursive);
  fs::remove(folder + "/README.md");
  c.breakIt(folder);

  RunFolder run;
  // A request waiting from the start: it must not be answered with what the recording would give.
  testsupport::WriteFileAtomically(run.request(), R"({"COMMAND":"MEASURE"})");
  StationProcess station(run.path(), {"disable_scales", "disable_automeasure"},
                         {{"DIMCORE_CAMERA_RECORDING", folder}});
  ASSERT_TRUE(station.WaitForExit(30s)) << station.Stdout() << station.Stderr();
  EXPECT_EQ(station.ExitStatus(), 0) << station.Stderr();
  const std::string said =
      "Recorded camera: cannot play \"" + folder + "\": " + folder + "/" + c.why;
  EXPECT_EQ(station.Stderr().substr(0, said.size()), said) << station.Stderr();
  EXPECT_NE(station.Stderr().find("ERROR[VISION MODULE] : Can't init.\n"), std::string::npos)
      << station.Stderr();
  EXPECT_EQ(station.Stdout().find("Vision: Calibrate 1"), std::string::npos) << station.Stdout();
  if (FileExists(run.response())) {
    const json r = json::parse(testsupport::ReadFile(run.response()), nullptr, false);
    EXPECT_NE(r["STATUS"], true) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileRecording,
    ::testing::Values(
        RecordingCase{"TinyFocalLength",
                      [](const std::string& f) { EditIntrinsics(f, "depth", "fx", 1e-30); },
                      "session.json: streams.depth.intrinsics: fx = 1e-30 gives a field of view "
                      "of 180 degrees across 1280 pixels wide; expected 1 to 170 (no camera's "
                      "intrinsics)\n"},
        RecordingCase{"HugeFocalLength",
                      [](const std::string& f) {
                        EditIntrinsics(f, "depth", "fx", 1e7);
                        EditIntrinsics(f, "depth", "fy", 1e7);
                      },
                      "session.json: streams.depth.intrinsics: fx = 1e+07 gives a field of view "
                      "of 0.00733 degrees"},
        RecordingCase{"ColourCentreOffThePicture",
                      [](const std::string& f) { EditIntrinsics(f, "color", "ppx", -3000); },
                      "session.json: streams.color.intrinsics: ppx = -3000 lies off the picture"},
        RecordingCase{"PictureIsAFifo",
                      [](const std::string& f) {
                        const std::string png = f + "/depth/000002.png";
                        fs::remove(png);
                        ASSERT_EQ(mkfifo(png.c_str(), 0600), 0);
                      },
                      "depth/000002.png: not a regular file\n"},
        RecordingCase{"TruncatedPicture",
                      [](const std::string& f) {
                        const std::string png = f + "/depth/000002.png";
                        const std::string bytes = testsupport::ReadFile(png);
                        testsupport::WriteFile(png, bytes.substr(0, bytes.size() / 2));
                      },
                      "depth/000002.png: truncated (the picture ends early)\n"}),
    [](const ::testing::TestParamInfo<RecordingCase>& i) { return i.param.name; });

// ---- The scale line ------------------------------------------------------------------------

// A station without a camera on the simulated scale, with a capacity of 150 kg.
class ScaleLine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(scale.Open(&error)) << error;
    scale.Start();
    run.WriteConfig(run.ConfigText() + "\n[scales]\ncapacity_kg = 150\n");
    station = std::make_unique<StationProcess>(
        run.path(), std::vector<std::string>{"disable_lidar", "disable_automeasure"},
        std::map<std::string, std::string>{{"DIMCORE_SCALES_DEVICE", scale.DevicePath()}});
    ASSERT_TRUE(station->WaitForStdout("Calibrating scales with new coeff: 0 on weight 0\n", 10s))
        << Console();
    Do("weight 1.25");
    Settle();
    ASSERT_EQ(Measure()["W"], 1250.0) << Console();
  }
  void TearDown() override {
    station.reset();
    scale.Stop();
  }
  void Do(const std::string& command) {
    const std::string answer = scale.Execute(command);
    ASSERT_EQ(answer.rfind("ok", 0), 0u) << command << " -> " << answer;
  }
  // Until the station has certainly taken what the scale answers now (two agreeing frames).
  void Settle() { ASSERT_TRUE(scale.WaitForRequests(scale.Requests() + 4, 10s)); }
  json Measure() {
    std::remove(run.response().c_str());
    testsupport::WriteFileAtomically(run.request(), R"({"COMMAND":"MEASURE"})");
    if (!WaitUntil([&] { return FileExists(run.response()); }, 10s)) return json();
    const json r = json::parse(testsupport::ReadFile(run.response()), nullptr, false);
    std::remove(run.response().c_str());
    return r;
  }
  std::string Console() { return station->Stdout() + "\n--- stderr ---\n" + station->Stderr(); }

  scalesim::ScaleSimulator scale;
  RunFolder run;
  std::unique_ptr<StationProcess> station;
};

// Random answers of 1 to 12 bytes: a response carries the last weight or none, never a weight
// made of noise (W = 6069563904 g with STATUS true, once).
TEST_F(ScaleLine, NoiseIsNeverAWeight) {
  Do("garbage 12");
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(scale.WaitForRequests(scale.Requests() + 10, 10s));
    const json r = Measure();
    ASSERT_TRUE(r.is_object()) << Console();
    const double w = r["W"].get<double>();
    EXPECT_TRUE(w == 1250.0 || w == 0.0) << r;
    if (w == 0.0) {
      EXPECT_EQ(r["MEASURE_ERROR_EMPTY_W"], true) << r;
    }
  }
  Do("normal");
  Do("weight 0.5");
  Settle();
  EXPECT_EQ(Measure()["W"], 500.0) << Console();
}

// A weight the scale cannot hold, sent steadily as a scale would: an error, not a weight.
TEST_F(ScaleLine, WeightBeyondTheCapacityIsAnError) {
  Do("code 2");
  Do("weight 6069563");
  Settle();
  const json r = Measure();
  EXPECT_EQ(r["W"], 0.0) << r;
  EXPECT_EQ(r["MEASURE_ERROR_EMPTY_W"], true) << r;
  EXPECT_EQ(r["SERVER_ERROR_NO_SCALES"], true) << r;
  EXPECT_TRUE(station->WaitForStdout(
      "SCALES2: The scale reads 6.06956e+06 kg with a zero of 0 kg, beyond its capacity of 150 "
      "kg: not a weight.\n"))
      << Console();
  // Back within the capacity: a weight again, and no error left over.
  Do("code 0");
  Do("weight 2");
  Settle();
  const json again = Measure();
  EXPECT_EQ(again["W"], 2000.0) << again;
  EXPECT_EQ(again["SERVER_ERROR_NO_SCALES"], false) << again;
}

}  // namespace
