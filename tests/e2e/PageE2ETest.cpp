// The station's page through a real HTTP client against the real binary: its documents agree with
// what the station did, it refuses what it must, and measuring goes on whatever a client does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "camera/recording/SceneRecording.h"
#include "camera/sim/SceneFile.h"
#include "tests/e2e/PageStation.h"
#include "tests/support/PrometheusText.h"
#include "tests/web/RawConnection.h"

namespace {

using nlohmann::json;
using pagetest::PageStation;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

// Parses without exceptions, so malformed text becomes nlohmann's discarded value instead of
// throwing: is_object() is then false and every comparison against it fails, and a bad body shows
// up as a failed expectation rather than aborting the test.
json Parse(const std::string& text) { return json::parse(text, nullptr, false); }

using RawClient = webtest::RawConnection;

// Each test gets a station of its own. A fatal failure in SetUp skips the test body, so no test
// runs against a page that never bound a port or never became ready.
class PageApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port of zero fails here, and the station's standard output is printed to show why it did
    // not listen.
    ASSERT_NE(page.Port(), 0) << page.station->Stdout();
    ASSERT_TRUE(page.Ready()) << page.station->Stdout();
    client = page.Client();
  }
  // The client is declared after the station, so it is destroyed first and never outlives the page
  // it talks to.
  PageStation page;
  std::unique_ptr<httplib::Client> client;
};

// One request and what must come back: the exact status, and a prefix of the Content-Type.
struct PathCase {
  const char* name;
  const char* method;
  std::string path;
  int status;
  const char* type;  // start of the Content-Type
};
// Lets GoogleTest print a case by its name in failure messages instead of dumping the struct's
// bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// The refusals cover files outside the page, paths that climb out of the pictures directory (plain
// and percent-encoded), control routes while control is off, and methods the routes do not take.
const PathCase kPaths[] = {
    {"Page", "GET", "/", 200, "text/html"},
    {"Script", "GET", "/page.js", 200, "text/javascript"},
    {"Style", "GET", "/page.css", 200, "text/css"},
    {"Status", "GET", "/api/status", 200, "application/json"},
    {"Parameters", "GET", "/api/parameters", 200, "application/json"},
    {"Metrics", "GET", "/metrics", 200, "text/plain"},
    {"Console", "GET", "/api/console", 200, "application/json"},
    {"UnknownApi", "GET", "/api/nothing", 404, "application/json"},
    {"FileOfTheSystem", "GET", "/etc/passwd", 404, "application/json"},
    {"ConfigurationFile", "GET", "/configs/appconfig.toml", 404, "application/json"},
    {"ClimbingOut", "GET", "/api/pictures/../../configs/appconfig.toml", 404, "application/json"},
    {"EncodedClimb", "GET", "/api/pictures/..%2F..%2Fconfigs%2Fappconfig.toml", 404,
     "application/json"},
    {"OtherPicture", "GET", "/api/pictures/photo.png", 404, "application/json"},
    {"ControlOff", "POST", "/api/measure", 403, "application/json"},
    {"CalibrateOff", "POST", "/api/calibrate", 403, "application/json"},
    {"MeasureByGet", "GET", "/api/measure", 404, "application/json"},
    {"PutStatus", "PUT", "/api/status", 404, "application/json"},
    {"DeleteStatus", "DELETE", "/api/status", 404, "application/json"},
};

// One station for all the cases: none of them changes it.
class PagePaths : public ::testing::TestWithParam<PathCase> {
 protected:
  // Starts the one shared station. SetUp checks again before each case, so a station that died
  // during an earlier case fails every later case with its output.
  static void SetUpTestSuite() {
    page = new PageStation();
    ASSERT_NE(page->Port(), 0) << page->station->Stdout();
    ASSERT_TRUE(page->Ready()) << page->station->Stdout();
  }
  // Deleting the station ends it. The pointer is reset so a later suite never sees a stale
  // station.
  static void TearDownTestSuite() {
    delete page;
    page = nullptr;
  }
  // Each case gets a fresh client to the shared station and first checks that the station is still
  // running.
  void SetUp() override {
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->station->Running()) << page->station->Stdout();
    client = page->Client();
  }
  static PageStation* page;
  std::unique_ptr<httplib::Client> client;
};
PageStation* PagePaths::page = nullptr;

TEST_P(PagePaths, AnswerOrRefusal) {
  const PathCase& c = GetParam();
  const std::string method = c.method;
  // Any method other than GET, POST or PUT falls through to DELETE. POST sends an empty text body
  // and PUT sends an empty JSON object, so a refusal cannot be blamed on a missing body.
  httplib::Result res = method == "GET"    ? client->Get(c.path.c_str())
                        : method == "POST" ? client->Post(c.path.c_str(), "", "text/plain")
                        : method == "PUT"  ? client->Put(c.path.c_str(), "{}", "application/json")
                                           : client->Delete(c.path.c_str());
  // A false Result means no HTTP answer came at all (connection or read error), not an error
  // status.
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, c.status) << res->body;
  // rfind at position 0 is a prefix test: "text/plain; version=0.0.4; charset=utf-8" passes for
  // the row's "text/plain".
  EXPECT_EQ(res->get_header_value("Content-Type").rfind(c.type, 0), 0u)
      << res->get_header_value("Content-Type");
  // Refusals carry no-store as well, not only the documents.
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  // Nothing the station has on disk comes out of any of them.
  EXPECT_EQ(res->body.find("jsonfiler"), std::string::npos);
  EXPECT_EQ(res->body.find("root:"), std::string::npos);
}

// Test names come from each row's name, e.g. Cases/PagePaths.AnswerOrRefusal/EncodedClimb. They
// must stay letters, digits and underscores for GoogleTest to accept them.
INSTANTIATE_TEST_SUITE_P(Cases, PagePaths, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks that /api/last, /api/parameters and /api/status show exactly what the file exchange
// answered.
TEST_F(PageApi, DocumentsAgreeWithTheExchange) {
  // Before any result was handed to a client there is none to show.
  auto last = client->Get("/api/last");
  ASSERT_TRUE(last);
  // A 404 here, where a 200 is expected later, shows that the measurement at start-up is not shown
  // as a result.
  EXPECT_EQ(last->status, 404);

  json parameters = Parse(page.Ask("GET_CONFIGURATION"));
  ASSERT_TRUE(parameters.is_object());
  // The response also carries the error flags; the parameters are the other thirteen members.
  for (const char* flag :
       {"MEASURE_ERROR_HANDS_DETECTED", "MEASURE_ERROR_EMPTY_X", "MEASURE_ERROR_EMPTY_Y",
        "MEASURE_ERROR_EMPTY_Z", "MEASURE_ERROR_EMPTY_W", "SERVER_ERROR_NO_LIDAR",
        "SERVER_ERROR_NO_SCALES"}) {
    // erase returns how many members it removed, so 1 proves that each flag is present. The
    // response then has 7 + 13 = 20 members in all.
    ASSERT_EQ(parameters.erase(flag), 1u) << flag;
  }
  ASSERT_EQ(parameters.size(), 13u);
  auto res = client->Get("/api/parameters");
  ASSERT_TRUE(res);
  // The page's parameters must equal the exchange's exactly, with no flags and no extra members.
  EXPECT_EQ(Parse(res->body), parameters);

  const std::string response = page.Ask("MEASURE");
  ASSERT_FALSE(response.empty()) << page.station->Stdout();
  last = client->Get("/api/last");
  ASSERT_TRUE(last);
  ASSERT_EQ(last->status, 200);
  const json doc = Parse(last->body);
  // The exchange's answer is the document followed by one newline. The page keeps the text without
  // that newline and also parses it into "result".
  EXPECT_EQ(doc["document"].get<std::string>() + "\n", response);
  EXPECT_EQ(doc["result"], Parse(response));
  EXPECT_EQ(doc["source"], "MEASURE");
  EXPECT_EQ(doc["method"], "contour");
  // After one MEASURE the result is number 1, so the start-up measurement took no number.
  EXPECT_EQ(doc["number"], 1);

  res = client->Get("/api/status");
  ASSERT_TRUE(res);
  const json status = Parse(res->body);
  EXPECT_EQ(status["last"], doc);
  EXPECT_EQ(status["parameters"], parameters);
  EXPECT_EQ(status["control"], false);
  EXPECT_EQ(status["automeasure"], false);
  // The calibrated platform distance is the same value as the MAX_DEPTH parameter, and close to
  // the scene's 1000 mm.
  EXPECT_DOUBLE_EQ(status["calibration"]["platform_distance_mm"].get<double>(),
                   parameters["MAX_DEPTH"].get<double>());
  EXPECT_NEAR(status["calibration"]["platform_distance_mm"].get<double>(), 1000, 2);
  EXPECT_NEAR(status["calibration"]["tilt_deg"].get<double>(), 0, 0.2);  // a level camera
  // The console's last lines hold the measurement just made.
  const std::string lines = status["console"]["lines"].dump();
  EXPECT_NE(lines.find("Command is MEASURE."), std::string::npos) << lines;
}

// A camera mounted 2 degrees off level: the tilt fitted at calibration is on the page and in the
// metrics.
TEST(PageCalibration, ShowsTheFittedTilt) {
  // The scene tilts the camera by 2 degrees about one axis and 0 about the other.
  pagetest::PageSetup setup;
  setup.scene = R"({"platform_distance_mm": 1000, "pose": {"tilt_deg": [2, 0]}})";
  pagetest::PageStation page(setup);
  // Waits for the calibration line on standard output, so the status is read only after the tilt
  // has been fitted.
  ASSERT_TRUE(page.station->WaitForStdout("Vision: Calibrate 2 \n\n", 30s))
      << page.station->Stdout();
  auto client = page.Client();
  auto res = client->Get("/api/status");
  ASSERT_TRUE(res);
  const json status = Parse(res->body);
  // The fitted tilt may differ from the mounted 2 degrees by 0.3 at most, both on the page and in
  // the gauge.
  EXPECT_NEAR(status["calibration"]["tilt_deg"].get<double>(), 2, 0.3) << res->body;
  res = client->Get("/metrics");
  ASSERT_TRUE(res);
  testsupport::PrometheusText m;
  std::string error;
  ASSERT_TRUE(testsupport::ParsePrometheusText(res->body, &m, &error)) << error;
  EXPECT_NEAR(m.Value("dimcore_platform_tilt_degrees"), 2, 0.3);
}

TEST_F(PageApi, ScaleShowsTheLiveWeight) {
  // Showing the weight is no weighing: the console prints a reading only for a MEASURE.
  const size_t readings =
      testsupport::CountOccurrences(page.station->Stdout(), "Scales real weight");
  ASSERT_TRUE(page.scale.Settle());
  ASSERT_TRUE(page.scale.Settle());
  EXPECT_EQ(testsupport::CountOccurrences(page.station->Stdout(), "Scales real weight"), readings);
  // The page follows the scale asynchronously, so each state is polled for up to 10 s rather than
  // read once.
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto res = client->Get("/api/status");
        if (!res) return false;
        const json s = Parse(res->body);
        // 1250 g is the weight the simulated scale reports once stable. The same figure is checked
        // in the metrics test.
        return s["scale"]["state"] == "stable" && s["scale"]["weight_g"] == 1250;
      },
      10s));
  // The scale is driven through stable, unstable and silent, and the page must show each state in
  // turn.
  page.scale.Do({"unstable"});
  EXPECT_TRUE(WaitUntil(
      [&] {
        auto res = client->Get("/api/status");
        return res && Parse(res->body)["scale"]["state"] == "unstable";
      },
      10s));
  page.scale.Do({"silent"});
  EXPECT_TRUE(WaitUntil(
      [&] {
        auto res = client->Get("/api/status");
        return res && Parse(res->body)["scale"]["state"] == "silent";
      },
      10s));
}

struct OversizedCase {
  const char* name;
  std::string request;
  int status;  // the status line's code
};
void PrintTo(const OversizedCase& c, std::ostream* os) { *os << c.name; }

// A body of exactly 1 MiB is already over the page's limit (413). A 10000-byte request line gets
// 414, and a 10000-byte header line gets 400.
const OversizedCase kOversized[] = {
    {"BodyOverTheLimit",
     "POST /api/measure HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n" +
         std::string(1048576, 'a'),
     413},
    {"RequestLineTooLong",
     "GET /" + std::string(10000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 414},
    {"HeaderTooLong",
     "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(10000, 'a') +
         "\r\n\r\n",
     400},
};

// Gives each oversized case a fresh station of its own through PageApi, plus the case as a
// parameter.
class PageOversized : public PageApi, public ::testing::WithParamInterface<OversizedCase> {};

TEST_P(PageOversized, RefusedAndTheStationMeasuresOn) {
  RawClient raw(page.Port());
  ASSERT_TRUE(raw.connected());
  raw.Send(GetParam().request);  // the server may close before taking it all
  std::string received;
  // True only if the page closed the connection within 10 s after its answer. Everything received
  // until then is kept for the status check.
  EXPECT_TRUE(raw.ReadUntilClosed(10s, &received));
  // The answer must begin with the status line, with the case's code right after "HTTP/1.1 ".
  EXPECT_EQ(received.rfind("HTTP/1.1 " + std::to_string(GetParam().status), 0), 0u) << received;
  // The exchange still answers after the refusal, and the station is still running.
  EXPECT_FALSE(page.Ask("MEASURE").empty());
  EXPECT_TRUE(page.station->Running());
}

INSTANTIATE_TEST_SUITE_P(Cases, PageOversized, ::testing::ValuesIn(kOversized),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageApi, SlowClientsAreCutOffWhileOthersAreServed) {
  // Clients that send part of a request and then nothing: each is closed once it has said
  // nothing for the page's time limit, and meanwhile others and the exchange are served.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<RawClient>(page.Port()));
    ASSERT_TRUE(slow.back()->connected());
    // The header line is left open, so none of these requests ever completes.
    ASSERT_TRUE(slow.back()->Send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
  }
  // Served while the three slow connections are still open.
  auto res = client->Get("/api/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const json measured = Parse(page.Ask("MEASURE"));
  EXPECT_EQ(measured["STATUS"], true);
  for (auto& connection : slow) {
    std::string received;
    // Each slow connection must be closed by the page within 20 s. Whatever it sent before closing
    // must not be a successful answer.
    EXPECT_TRUE(connection->ReadUntilClosed(20s, &received));
    EXPECT_EQ(received.find("200 OK"), std::string::npos) << received;
  }
}

TEST_F(PageApi, ClientsThatDoNotReadHoldNothingUp) {
  // Clients that ask for pictures and never read the answers: each holds one of the page's
  // threads until its time runs out, but no record the modules need.
  std::vector<std::unique_ptr<RawClient>> stuck;
  for (int i = 0; i < 3; ++i) {
    stuck.push_back(std::make_unique<RawClient>(page.Port(), 256));
    ASSERT_TRUE(stuck.back()->connected());
    std::string requests;
    // Twenty pipelined requests per connection, sixty in all, are sent without ever reading an
    // answer.
    for (int k = 0; k < 20; ++k) {
      requests += "GET /api/pictures/color.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    stuck.back()->Send(requests);
  }
  // New pictures keep coming with each measurement, and the exchange is answered.
  int first = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto res = client->Get("/api/status");
        // A failed request counts as frame 0, so the poll simply tries again.
        first = res ? Parse(res->body)["pictures"]["frame"].get<int>() : 0;
        return first >= 1;
      },
      20s));
  EXPECT_EQ(Parse(page.Ask("MEASURE"))["STATUS"], true);
  // After one more MEASURE the frame counter must move past the first value seen, even though the
  // stuck connections are still open.
  EXPECT_TRUE(WaitUntil(
      [&] {
        auto res = client->Get("/api/status");
        return res && Parse(res->body)["pictures"]["frame"].get<int>() >= first + 1;
      },
      20s));
}

// A configuration whose page cannot start must not start the station without it.
TEST(PageStart, PortInUseStopsTheStartWithNothingRunning) {
  // The first station holds a port. The second is told to listen on the same one.
  PageStation first;
  ASSERT_NE(first.Port(), 0) << first.station->Stdout();
  PageStation::Setup setup;
  setup.httpTable = "[http]\nlisten = \"127.0.0.1:" + std::to_string(first.Port()) + "\"\n";
  PageStation second(setup);
  ASSERT_TRUE(second.station->WaitForExit(20s)) << second.station->Stdout();
  // The second station exits with status 1 and prints why. No line from the vision part appears,
  // so it stopped before the camera was started.
  EXPECT_EQ(second.station->ExitStatus(), 1);
  EXPECT_NE(second.station->Stdout().find(
                "WEB: Cannot listen on 127.0.0.1:" + std::to_string(first.Port()) +
                ": Address already in use; the station does not start\n"),
            std::string::npos)
      << second.station->Stdout();
  EXPECT_EQ(second.station->Stdout().find("Vision:"), std::string::npos);
}

TEST(PageStart, UnusableTableStopsTheStart) {
  PageStation::Setup setup;
  // A listen value without a port is rejected at start with exit status 1.
  setup.httpTable = "[http]\nlisten = \"127.0.0.1\"\n";
  PageStation station(setup);
  ASSERT_TRUE(station.station->WaitForExit(20s)) << station.station->Stdout();
  EXPECT_EQ(station.station->ExitStatus(), 1);
  EXPECT_NE(station.station->Stdout().find("CORE: http.listen must be \"HOST:PORT\" with a port "
                                           "from 0 to 65535; the station does not start\n"),
            std::string::npos)
      << station.station->Stdout();
}

// With an empty http table the station still becomes ready, and it prints no line from the web
// part.
TEST(PageStart, WithoutTheTableNothingListens) {
  PageStation::Setup setup;
  setup.httpTable = "";
  PageStation station(setup);
  ASSERT_TRUE(station.Ready()) << station.station->Stdout();
  EXPECT_EQ(station.station->Stdout().find("WEB:"), std::string::npos);
}

}  // namespace

namespace {

// Checks the JPEG start-of-image marker (FF D8) at the front and the end-of-image marker (FF D9)
// at the back. More than 4 bytes are required, so the two pairs never overlap.
bool IsJpeg(const std::string& bytes) {
  return bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0xff &&
         static_cast<unsigned char>(bytes[1]) == 0xd8 &&
         static_cast<unsigned char>(bytes[bytes.size() - 2]) == 0xff &&
         static_cast<unsigned char>(bytes[bytes.size() - 1]) == 0xd9;
}

TEST_F(PageApi, PicturesOnlyWhileSomeoneLooks) {
  // Nobody has looked yet: nothing was encoded.
  auto res = client->Get("/api/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(Parse(res->body)["pictures"]["frame"], 0);
  res = client->Get("/api/pictures/color.jpg");
  ASSERT_TRUE(res);
  // Asking for a picture before any has been encoded gets 503, not an empty image.
  EXPECT_EQ(res->status, 503);

  // Looking brings the pictures of the frames the station last took (here those of the first
  // measurement after start-up), and each measurement brings a new set.
  json status;
  // Polls the status until the frame counter reaches the given value. The last status is kept for
  // the failure message and for the checks below.
  auto frameAtLeast = [&](int frame) {
    return WaitUntil(
        [&] {
          res = client->Get("/api/status");
          status = res ? Parse(res->body) : json();
          return status.is_object() && status["pictures"]["frame"].get<int>() >= frame;
        },
        20s);
  };
  ASSERT_TRUE(frameAtLeast(1)) << status.dump();
  // Each MEASURE must raise the counter: frames 2 and 3 follow the two measurements.
  for (int frame = 2; frame <= 3; ++frame) {
    ASSERT_FALSE(page.Ask("MEASURE").empty());
    ASSERT_TRUE(frameAtLeast(frame)) << status.dump();
  }
  const json& pictures = status["pictures"];
  EXPECT_GT(pictures["width"].get<int>(), 0);
  EXPECT_GT(pictures["height"].get<int>(), 0);
  // The region lies within the pictures.
  const json& region = pictures["region"];
  EXPECT_GT(region["width"].get<int>(), 0);
  EXPECT_GT(region["height"].get<int>(), 0);
  EXPECT_GE(region["x"].get<int>(), 0);
  EXPECT_GE(region["y"].get<int>(), 0);
  // The region's right and bottom edges may reach the picture's edges but not pass them.
  EXPECT_LE(region["x"].get<int>() + region["width"].get<int>(), pictures["width"].get<int>());
  EXPECT_LE(region["y"].get<int>() + region["height"].get<int>(), pictures["height"].get<int>());
  for (const char* path : {"/api/pictures/color.jpg", "/api/pictures/depth.jpg"}) {
    res = client->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_TRUE(IsJpeg(res->body)) << path;
  }

  // A measurement brings its picture (the first one after start-up was not asked by a client, but
  // its picture is there too).
  const int results = status["pictures"]["result"].get<int>();
  EXPECT_GE(results, 3);
  ASSERT_FALSE(page.Ask("MEASURE").empty());
  ASSERT_TRUE(WaitUntil(
      [&] {
        res = client->Get("/api/status");
        // Exactly one more result picture is expected, so a single MEASURE cannot produce two.
        return res && Parse(res->body)["pictures"]["result"] == results + 1;
      },
      10s));
  res = client->Get("/api/pictures/result.jpg");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(IsJpeg(res->body));
}

// Watching the page takes no frames from the camera: a recording that does not loop keeps the
// frame set the next measurement needs, however long someone looks.
TEST(PageLiveView, WatchingTakesNoFramesFromARecording) {
  testsupport::TempDir dir;
  // Three frame sets: the start-up calibration takes one, the first measurement one.
  dimcam::SceneRecordingOptions recording;
  // Three frame sets, played once: start-up calibration, the first measurement, and the MEASURE
  // below each need one, leaving none spare.
  recording.pairs = 3;
  dimcam::RecordScene(dimcam::ParseScene(pagetest::BoxScene()), dir.file("recording"), recording);
  pagetest::PageSetup setup;
  setup.camera = {{"DIMCORE_CAMERA_RECORDING", dir.file("recording")},
                  {"DIMCORE_CAMERA_RECORDING_LOOP", "0"}};
  PageStation page(setup);
  ASSERT_NE(page.Port(), 0) << page.station->Stdout();
  ASSERT_TRUE(page.Ready()) << page.station->Stdout() << page.station->Stderr();
  auto client = page.Client();
  // Watched until the pictures are on the page, and a while longer.
  int looks = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto res = client->Get("/api/status");
        // ++looks runs only once the pictures are there, because && stops early otherwise. The
        // page is therefore polled ten more times after the first picture.
        return res && Parse(res->body)["pictures"]["frame"].get<int>() >= 1 && ++looks >= 10;
      },
      20s));
  const json measured = Parse(page.Ask("MEASURE"));
  EXPECT_EQ(measured["STATUS"], true) << page.station->Stdout() << page.station->Stderr();
  // The MEASURE still found its frame set; none was used up by the live view.
  EXPECT_EQ(page.station->Stderr().find("Frame didn't arrive"), std::string::npos)
      << page.station->Stderr();
}

}  // namespace

namespace {

// On no answer this records a non-fatal failure and returns an empty parse, so the caller's later
// checks still run and report.
testsupport::PrometheusText Scrape(httplib::Client& client) {
  testsupport::PrometheusText parsed;
  auto res = client.Get("/metrics");
  if (!res) {
    ADD_FAILURE() << "no answer from /metrics";
    return parsed;
  }
  // The exact media type of the Prometheus text format 0.0.4.
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  std::string error;
  EXPECT_TRUE(testsupport::ParsePrometheusText(res->body, &parsed, &error)) << error << "\n"
                                                                            << res->body;
  return parsed;
}

TEST_F(PageApi, MetricsAgreeWithWhatTheStationDid) {
  const json first = Parse(page.Ask("MEASURE"));
  const json second = Parse(page.Ask("MEASURE"));
  ASSERT_EQ(first["STATUS"], true) << page.station->Stdout();
  ASSERT_FALSE(page.Ask("PING").empty());
  ASSERT_FALSE(page.Ask("NO_SUCH_COMMAND").empty());
  ASSERT_FALSE(page.Ask("GET_CONFIGURATION").empty());
  // Not JSON: deleted without an answer.
  testsupport::WriteFileAtomically(page.run.request(), "{not json");
  ASSERT_TRUE(WaitUntil([&] { return !testsupport::FileExists(page.run.request()); }, 10s));

  const testsupport::PrometheusText m = Scrape(*client);
  // Reads the requests counter for one command and outcome pair of labels.
  auto requests = [&](const char* command, const char* outcome) {
    return m.Value("dimcore_requests_total", {{"command", command}, {"outcome", outcome}});
  };
  EXPECT_EQ(requests("MEASURE", "ok"), 2);
  EXPECT_EQ(requests("MEASURE", "failed"), 0);
  EXPECT_EQ(requests("PING", "ok"), 1);
  // A command the station does not know is counted under the label "unknown", not under its own
  // name.
  EXPECT_EQ(requests("unknown", "failed"), 1);
  EXPECT_EQ(requests("GET_CONFIGURATION", "ok"), 1);
  EXPECT_EQ(requests("CALIBRATE", "ok"), 0);
  // The one unusable request is the "{not json" file.
  EXPECT_EQ(m.Value("dimcore_unusable_requests_total"), 1);
  EXPECT_EQ(m.Value("dimcore_measurements_total", {{"source", "measure"}}), 2);
  EXPECT_EQ(m.Value("dimcore_measurements_total", {{"source", "automeasure"}}), 0);
  // The scale holds 1.25 kg and the box lies within the region: no flag was raised.
  for (const char* flag : {"MEASURE_ERROR_EMPTY_W", "MEASURE_ERROR_EMPTY_X",
                           "SERVER_ERROR_NO_LIDAR", "SERVER_ERROR_NO_SCALES"}) {
    EXPECT_EQ(m.Value("dimcore_measurement_flags_total", {{"flag", flag}}), 0) << flag;
  }
  // Round trips are timed only for MEASURE requests from clients: two, each taking some time.
  EXPECT_EQ(m.Value("dimcore_measure_round_trip_seconds_count"), 2);
  EXPECT_GT(m.Value("dimcore_measure_round_trip_seconds_sum"), 0);
  // Each MEASURE took one Measure, and so did the first measurement after start-up.
  EXPECT_EQ(m.Value("dimcore_measure_seconds_count"), 3);
  EXPECT_GT(m.Value("dimcore_scale_frames_total", {{"kind", "good"}}), 0);
  EXPECT_EQ(m.Value("dimcore_scale_frames_total", {{"kind", "short"}}), 0);
  EXPECT_EQ(m.Value("dimcore_camera_frame_timeouts_total"), 0);
  EXPECT_EQ(m.Value("dimcore_waits_gave_up_total", {{"wait", "vision"}}), 0);
  EXPECT_NEAR(m.Value("dimcore_platform_distance_mm"), 1000, 2);
  // The last weight gauge equals the W of the second MEASURE's document.
  EXPECT_EQ(m.Value("dimcore_last_weight_grams"), second["W"].get<double>());
  EXPECT_EQ(m.Value("dimcore_last_weight_grams"), 1250);
  EXPECT_EQ(m.Value("dimcore_scale_weight_grams"), 1250);
}

TEST(PageAutomeasure, PublishedAndTakenResultsCounted) {
  pagetest::PageSetup setup;
  setup.words = {};  // automeasure on
  PageStation page(setup);
  ASSERT_NE(page.Port(), 0) << page.station->Stdout();
  auto client = page.Client();
  // A client that takes two results.
  for (int taken = 0; taken < 2; ++taken) {
    // Taking a result means deleting the published file. The loop waits for each file before
    // removing it; std::remove returns 0 on success.
    ASSERT_TRUE(WaitUntil([&] { return testsupport::FileExists(page.run.automeasure()); }, 30s))
        << page.station->Stdout();
    ASSERT_EQ(std::remove(page.run.automeasure().c_str()), 0);
  }
  // The second one's taking is seen at the next cycle.
  ASSERT_TRUE(WaitUntil(
      [&] { return Scrape(*client).Value("dimcore_automeasure_taken_total") >= 2; }, 10s));
  const testsupport::PrometheusText m = Scrape(*client);
  const double published = m.Value("dimcore_automeasure_published_total");
  EXPECT_GE(published, 2);
  // At most one published result may still be untaken. Every publication also counts as an
  // automeasure measurement.
  EXPECT_LE(published - m.Value("dimcore_automeasure_taken_total"), 1);
  EXPECT_EQ(m.Value("dimcore_measurements_total", {{"source", "automeasure"}}), published);
  auto last = client->Get("/api/last");
  ASSERT_TRUE(last);
  // The page's last result came from the automeasure cycle, not from a request.
  EXPECT_EQ(Parse(last->body)["source"], "AUTOMEASURE");
}

}  // namespace

namespace {

class PageControlOn : public ::testing::Test {
 protected:
  static pagetest::PageSetup ControlOn() {
    pagetest::PageSetup setup;
    // Port 0 lets the system choose a free port. The control switch opens the POST routes.
    setup.httpTable = "[http]\nlisten = \"127.0.0.1:0\"\ncontrol = true\n";
    return setup;
  }
  void SetUp() override {
    ASSERT_NE(page.Port(), 0) << page.station->Stdout();
    ASSERT_TRUE(page.Ready()) << page.station->Stdout();
    client = page.Client();
  }
  // The control header is sent by default; passing false leaves it out, to test the refusal.
  httplib::Result Post(const char* path, bool withHeader = true) {
    httplib::Headers headers;
    if (withHeader) headers.emplace("X-Dimcore-Control", "1");
    return client->Post(path, headers, "", "text/plain");
  }
  // The station starts from ControlOn() before SetUp runs, so every test in this fixture sees
  // control enabled.
  PageStation page{ControlOn()};
  std::unique_ptr<httplib::Client> client;
};

TEST_F(PageControlOn, AnswersTheDocumentOfARequestFile) {
  const std::string byFile = page.Ask("MEASURE");
  ASSERT_FALSE(byFile.empty());
  auto res = Post("/api/measure");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  // The simulated camera sees the same scene without noise: the same document, byte for byte.
  EXPECT_EQ(res->body, byFile);
  EXPECT_TRUE(page.station->WaitForStdout("ServerJson: Request from the page: MEASURE.\n"));
  auto last = client->Get("/api/last");
  ASSERT_TRUE(last);
  EXPECT_EQ(Parse(last->body)["document"].get<std::string>() + "\n", res->body);
  // The file's MEASURE was result 1 and the page's is result 2, so both sources share one
  // numbering.
  EXPECT_EQ(Parse(last->body)["number"], 2);

  const std::string calibratedByFile = page.Ask("CALIBRATE");
  res = Post("/api/calibrate");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  // A page calibration answers the same document as a calibration by file.
  EXPECT_EQ(res->body, calibratedByFile);
  EXPECT_EQ(Parse(res->body)["STATUS"], true);

  auto status = client->Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(Parse(status->body)["control"], true);
}

TEST_F(PageControlOn, WithoutTheHeaderRefused) {
  auto res = Post("/api/measure", false);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  // A refusal without the header never reaches the exchange, so no request from the page is
  // logged.
  EXPECT_EQ(page.station->Stdout().find("Request from the page"), std::string::npos);
}

TEST_F(PageControlOn, PageAndFileClientsAtOnceEachGetTheirAnswer) {
  std::vector<std::thread> posts;
  // Each thread writes only its own element. A status stays 0 unless the answer parsed with STATUS
  // true.
  std::vector<int> statuses(3, 0);
  for (size_t i = 0; i < statuses.size(); ++i) {
    posts.emplace_back([&, i] {
      // Each thread has a client of its own. The three posts overlap each other and the MEASURE by
      // file.
      auto own = page.Client();
      httplib::Headers headers{{"X-Dimcore-Control", "1"}};
      auto res = own->Post("/api/measure", headers, "", "text/plain");
      if (res && Parse(res->body)["STATUS"] == true) statuses[i] = res->status;
    });
  }
  const json byFile = Parse(page.Ask("MEASURE"));
  for (auto& post : posts) post.join();
  EXPECT_EQ(byFile["STATUS"], true);
  for (int status : statuses) EXPECT_EQ(status, 200);
  // Four MEASURE commands in all: three from the page and one from the file.
  EXPECT_TRUE(page.station->WaitForStdoutCount("Command is MEASURE.", 4)) << page.station->Stdout();
}

}  // namespace
