// The client's library: where it finds the exchange files, how it reads the user's words, and how
// an exchange ends, against small fake stations on a thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/support/StationProcess.h"
#include "tests/support/TempDir.h"
#include "tools/dimctl/Exchange.h"
#include "tools/dimctl/Readable.h"
#include "tools/dimctl/StationConfig.h"

namespace {

using namespace dimctl;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitUntil;
using testsupport::WriteFile;
using testsupport::WriteFileAtomically;

// The configuration sits in station/configs, so relative paths start at station. An absolute path
// is kept as given. "../shared/./auto.json" resolves from station to the test folder's
// shared/auto.json, with the "." and ".." folded out so that a plain string comparison holds.
TEST(StationConfig, RelativePathsResolveAgainstTheStationFolder) {
  TempDir dir;
  mkdir(dir.file("station").c_str(), 0755);
  mkdir(dir.file("station/configs").c_str(), 0755);
  WriteFile(dir.file("station/configs/appconfig.toml"),
            "[jsonfiler]\n"
            "RequestJsonFilePath = \"exchange/request.json\"\n"
            "ResponseJsonFilePath = \"/var/lib/x/response.json\"\n"
            "AutomesureJsonFilePath = \"../shared/./auto.json\"\n");
  // The second argument names the packaged working folder. "no-package" is never created, so only
  // the rule for an ordinary station folder can apply here.
  const StationPaths paths =
      LoadStationPaths(dir.file("station/configs/appconfig.toml"), dir.file("no-package"));
  EXPECT_EQ(paths.request, dir.file("station/exchange/request.json"));
  EXPECT_EQ(paths.response, "/var/lib/x/response.json");
  EXPECT_EQ(paths.automeasure, dir.file("shared/auto.json"));
  EXPECT_EQ(paths.workdir, dir.file("station"));
}

// Each failure is a std::runtime_error whose text says what to change: a configuration that does
// not exist points at the --config option, and a missing key is named.
TEST(StationConfig, ProblemsAreNamed) {
  TempDir dir;
  try {
    LoadStationPaths(dir.file("configs/appconfig.toml"), dir.file("no-package"));
    // ADD_FAILURE records the missing exception but lets the test go on to the second check.
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("--config"), std::string::npos) << e.what();
  }
  // Both the response key and the automeasure key are missing here; the message is expected to
  // name the response key.
  WriteFile(dir.file("a.toml"), "[jsonfiler]\nRequestJsonFilePath = \"r\"\n");
  try {
    LoadStationPaths(dir.file("a.toml"), dir.file("no-package"));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("ResponseJsonFilePath"), std::string::npos) << e.what();
  }
}

// Where relative exchange paths start, by where the configuration is. The packaged station works
// in /var/lib/dimcore, whose configs links to /etc/dimcore: a file in that folder belongs to it,
// however it is named. Elsewhere the station's folder is the one that holds configs/, even when
// configs/ is itself a link (scripts/run.sh).
struct LocationCase {
  // Used both as the test's name suffix and by PrintTo below.
  const char* name;
  const char* config;    // in the test's folder
  const char* packaged;  // the packaged working folder, in the test's folder
  const char* workdir;   // where relative paths start
};
// gtest uses this to print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class ConfigLocations : public ::testing::TestWithParam<LocationCase> {};

TEST_P(ConfigLocations, ResolveAgainstTheStationsFolder) {
  namespace fs = std::filesystem;
  TempDir dir;
  const std::string text =
      "[jsonfiler]\n"
      "RequestJsonFilePath = \"exchange/request.json\"\n"
      "ResponseJsonFilePath = \"exchange/response.json\"\n"
      "AutomesureJsonFilePath = \"exchange/automeasure.json\"\n";
  // The layout: etc/dimcore holds real configuration files, and lib/configs is an absolute link to
  // it, standing for the packaged station. station/configs is a real folder, and run/configs is a
  // relative link to it.
  fs::create_directories(dir.file("etc/dimcore"));
  fs::create_directories(dir.file("lib"));
  fs::create_directories(dir.file("station/configs"));
  fs::create_directories(dir.file("run"));
  fs::create_symlink(dir.file("etc/dimcore"), dir.file("lib/configs"));
  // The relative target is resolved from run/, so run/configs leads to station/configs.
  fs::create_symlink("../station/configs", dir.file("run/configs"));
  WriteFile(dir.file("etc/dimcore/appconfig.toml"), text);
  // A second file in the packaged configs folder checks that any file there belongs to the
  // packaged station, not only appconfig.toml.
  WriteFile(dir.file("etc/dimcore/other.toml"), text);
  WriteFile(dir.file("station/configs/appconfig.toml"), text);

  const LocationCase& c = GetParam();
  // The test's own folder is prefixed to both paths. For NoPackagedStation, "none" is never
  // created, so no packaged folder exists.
  const StationPaths paths = LoadStationPaths(dir.file(c.config), dir.file(c.packaged));
  const std::string workdir = dir.file(c.workdir);
  EXPECT_EQ(paths.workdir, workdir);
  EXPECT_EQ(paths.request, workdir + "/exchange/request.json");
  EXPECT_EQ(paths.response, workdir + "/exchange/response.json");
  EXPECT_EQ(paths.automeasure, workdir + "/exchange/automeasure.json");
}

// Two cases show the rules. ConfigsFolderIsALink: run/configs leads to station/configs, yet the
// expected workdir is run, so the link is not followed to find the station. NoPackagedStation:
// etc/dimcore/appconfig.toml with no packaged folder falls back to the parent of the
// configuration's folder, giving etc, although that folder is not named configs.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLocations,
    ::testing::Values(
        LocationCase{"StationFolder", "station/configs/appconfig.toml", "lib", "station"},
        LocationCase{"ConfigsFolderIsALink", "run/configs/appconfig.toml", "lib", "run"},
        LocationCase{"DotsInThePath", "station/./configs/../configs/appconfig.toml", "lib",
                     "station"},
        LocationCase{"PackagedThroughTheLink", "lib/configs/appconfig.toml", "lib", "lib"},
        LocationCase{"PackagedLinkTarget", "etc/dimcore/appconfig.toml", "lib", "lib"},
        LocationCase{"PackagedLinkTargetOtherFile", "etc/dimcore/other.toml", "lib", "lib"},
        LocationCase{"PackagedLinkTargetRoundabout", "etc/dimcore/../dimcore/appconfig.toml", "lib",
                     "lib"},
        LocationCase{"NoPackagedStation", "etc/dimcore/appconfig.toml", "none", "etc"}),
    [](const ::testing::TestParamInfo<LocationCase>& i) { return i.param.name; });

// Texts the TOML reader must never be given (it reads past its buffer on some malformed UTF-8 and
// recurses once per nesting level) are refused with the reason, before it sees them.
struct TextCase {
  const char* name;
  // A std::string rather than const char*, so that the NulByte case keeps its embedded zero byte
  // and the text after it.
  std::string text;
  const char* reason;  // nullptr: read
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ConfigTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(ConfigTexts, GuardedBeforeTheReader) {
  TempDir dir;
  const TextCase& c = GetParam();
  const std::string path = dir.file("appconfig.toml");
  // A valid jsonfiler table follows every case's text. An accepted case therefore loads fully, and
  // a refusal can come only from the text in front of it.
  WriteFile(path, c.text +
                      "\n[jsonfiler]\n"
                      "RequestJsonFilePath = \"r\"\n"
                      "ResponseJsonFilePath = \"s\"\n"
                      "AutomesureJsonFilePath = \"a\"\n");
  if (c.reason == nullptr) {
    // For an accepted text, loading without an exception is the whole check.
    EXPECT_NO_THROW(LoadStationPaths(path, dir.file("no-package")));
    return;
  }
  try {
    LoadStationPaths(path, dir.file("no-package"));
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& e) {
    // The message is compared whole: "cannot read ", the path, ": ", then one of the two reasons
    // below.
    EXPECT_EQ(std::string(e.what()), "cannot read " + path + ": " + c.reason);
  }
}

// These exact reason texts are part of the message the user sees.
const char kNotText[] = "not a TOML text (invalid UTF-8 or a control character)";
const char kTooDeep[] = "arrays or tables nested deeper than 64";

// The six "not text" cases are named after the UTF-8 faults they carry, plus an embedded NUL.
// Nesting 10000 levels deep, as arrays or as inline tables, is refused for depth. Exactly 64
// balanced brackets are read, so a depth of 64 is still within the limit. Valid multi-byte
// characters in a comment must pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigTexts,
    ::testing::Values(TextCase{"TruncatedSequence", "x = \"\xf0\x9f\"", kNotText},
                      TextCase{"TruncatedAtTheEnd", "# \xe2\x82", kNotText},
                      TextCase{"LoneContinuationByte", "x = \"\x80\"", kNotText},
                      TextCase{"Overlong", "x = \"\xc0\xaf\"", kNotText},
                      TextCase{"Surrogate", "x = \"\xed\xa0\x80\"", kNotText},
                      TextCase{"NulByte", std::string("x = \"\0\"", 7), kNotText},
                      TextCase{"DeepArrays", "x = " + std::string(10000, '['), kTooDeep},
                      TextCase{"DeepInlineTables",
                               "x = " +
                                   [] {
                                     std::string t;
                                     // Builds "{a={a=..." 10000 levels deep, also left unclosed.
                                     for (int i = 0; i < 10000; ++i) t += "{a=";
                                     return t;
                                   }(),
                               kTooDeep},
                      TextCase{"NestedAtTheLimit",
                               "x = " + std::string(64, '[') + std::string(64, ']'), nullptr},
                      TextCase{"Unicode", "# Maße, 寸法 😀", nullptr}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return i.param.name; });

struct WordCase {
  const char* name;
  // The word as typed on the command line.
  const char* word;
  const char* key;    // nullptr: refused
  const char* value;  // the JSON value sent
};
void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class Assignments : public ::testing::TestWithParam<WordCase> {};

// KEY=VALUE words are checked for the parameter's type before anything is sent: a value of the
// wrong type would make the station drop the request without an answer.
TEST_P(Assignments, CheckedByType) {
  const WordCase& c = GetParam();
  if (c.key == nullptr) {
    // Every refusal is expected as std::invalid_argument, before any request exists.
    EXPECT_THROW(ParseAssignment(c.word), std::invalid_argument);
    return;
  }
  const Assignment a = ParseAssignment(c.word);
  EXPECT_EQ(a.key, c.key);
  // The expected value is parsed from JSON text, so "1000.0" stands for the number that "1e3" must
  // become.
  EXPECT_EQ(a.value, json::parse(c.value));
}

// The key's case does not matter: "min_depth" becomes MIN_DEPTH. "VISUAL_PRESET=2.9" is refused
// rather than rounded. DRAW_SIZE accepts "off" and "1" but not "maybe". "inf" is refused as not
// finite, and "big" as not a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, Assignments,
    ::testing::Values(WordCase{"Float", "MIN_DEPTH=0.5", "MIN_DEPTH", "0.5"},
                      WordCase{"AnyCase", "min_depth=1e3", "MIN_DEPTH", "1000.0"},
                      WordCase{"Int", "REGION_OFFSET_X=-15", "REGION_OFFSET_X", "-15"},
                      WordCase{"IntWithFraction", "VISUAL_PRESET=2.9", nullptr, ""},
                      WordCase{"BoolWord", "DRAW_SIZE=off", "DRAW_SIZE", "false"},
                      WordCase{"BoolDigit", "DRAW_SIZE=1", "DRAW_SIZE", "true"},
                      WordCase{"BoolOther", "DRAW_SIZE=maybe", nullptr, ""},
                      WordCase{"UnknownKey", "DEPTH=3", nullptr, ""},
                      WordCase{"NoValue", "MIN_DEPTH=", nullptr, ""},
                      WordCase{"NoKey", "=3", nullptr, ""},
                      WordCase{"NoEquals", "MIN_DEPTH", nullptr, ""},
                      WordCase{"NotFinite", "MIN_DEPTH=inf", nullptr, ""},
                      WordCase{"Text", "MAX_AREA=big", nullptr, ""}),
    [](const ::testing::TestParamInfo<WordCase>& i) { return i.param.name; });

TEST(SetConfiguration, AssignmentsOverTheCurrentParameters) {
  // The current parameters have 15 entries.
  const json current = json::parse(
      "{\"DIGITAL_GAIN\":2,\"DRAW_SIZE\":true,\"FOW_HEIGHT\":40.0,\"FOW_WIDTH\":65.0,"
      "\"MAX_AREA\":200000000.0,\"MAX_DEPTH\":16.0,\"MEASURE_ERROR_EMPTY_W\":false,"
      "\"MIN_AREA\":100.0,\"MIN_DEPTH\":0.28999999165534973,\"REGION_HEIGHT\":550.0,"
      "\"REGION_OFFSET_X\":0,\"REGION_OFFSET_Y\":40,\"REGION_WIDTH\":680.0,"
      "\"SERVER_ERROR_NO_LIDAR\":false,\"VISUAL_PRESET\":3}");
  // With false as the third argument, the assignments are laid over the current parameters. The
  // result keeps 13 of them plus COMMAND, 14 in all. SERVER_ERROR_NO_LIDAR is one of the two
  // entries left out.
  const json request = BuildSetConfiguration(current, {ParseAssignment("MIN_DEPTH=0.5")}, false);
  EXPECT_EQ(request.size(), 14u) << request.dump();
  EXPECT_EQ(request["COMMAND"], "SET_CONFIGURATION");
  EXPECT_EQ(request["MIN_DEPTH"], 0.5);
  // A parameter that was not assigned keeps its current value and integer form.
  EXPECT_EQ(request["VISUAL_PRESET"], 3);
  EXPECT_FALSE(request.contains("SERVER_ERROR_NO_LIDAR"));
  // The start-up MAX_AREA lies outside the accepted range: a refusal names it.
  EXPECT_EQ(RefusalHints(request),
            std::vector<std::string>{"MAX_AREA = 200000000 is outside 10 to 200000"});
  // A user's own document goes as it is.
  const json own = BuildSetConfiguration(json{{"DRAW_SIZE", 1}, {"X", 2}}, {}, true);
  // With true, the given document is sent unchanged, with only COMMAND added; unknown keys such as
  // X pass through.
  EXPECT_EQ(own, json::parse("{\"COMMAND\":\"SET_CONFIGURATION\",\"DRAW_SIZE\":1,\"X\":2}"));
  // Only the number of hints for this document is pinned, not their text.
  EXPECT_EQ(RefusalHints(own).size(), 12u);
}

// Each long input is a float value widened to double. The expected text is the short decimal of
// that float, e.g. 0.28999999165534973 gives "0.29". Whole numbers lose ".0", and 1e+20 keeps its
// exponent.
TEST(Readable, NumbersAsShortAsTheyCanBe) {
  EXPECT_EQ(FormatNumber(0.28999999165534973), "0.29");
  EXPECT_EQ(FormatNumber(0.10000000149011612), "0.1");
  EXPECT_EQ(FormatNumber(123000.0), "123000");
  EXPECT_EQ(FormatNumber(250.5), "250.5");
  EXPECT_EQ(FormatNumber(-3.0), "-3");
  EXPECT_EQ(FormatNumber(1.0000000200408773e+20), "1e+20");
}

TEST(Readable, MeasurementWithUnitsAndNamedErrors) {
  // W is zero, and Z is null: it must still print, as "not a number", with its unit.
  const std::string text = Describe(
      Command::Measure,
      "{\"MEASURE_ERROR_EMPTY_W\":true,\"MEASURE_ERROR_EMPTY_X\":false,"
      "\"MEASURE_ERROR_EMPTY_Y\":false,\"MEASURE_ERROR_EMPTY_Z\":false,"
      "\"MEASURE_ERROR_HANDS_DETECTED\":true,\"SERVER_ERROR_NO_LIDAR\":true,"
      "\"SERVER_ERROR_NO_SCALES\":false,\"STATUS\":false,\"W\":0.0,\"X\":250.5,\"Y\":400.0,"
      "\"Z\":null}\n");
  // Sides are given in mm and W in g. STATUS false reads "Not measured". Each error flag that is
  // true gets its own "error: NAME:" line.
  for (const char* part :
       {"X  250.5 mm", "Y  400 mm", "Z  not a number mm", "W  0 g", "Not measured",
        "error: MEASURE_ERROR_EMPTY_W:", "error: MEASURE_ERROR_HANDS_DETECTED:",
        "error: SERVER_ERROR_NO_LIDAR:"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  // Flags that are false are not mentioned at all.
  EXPECT_EQ(text.find("MEASURE_ERROR_EMPTY_X"), std::string::npos) << text;
}

struct ExitCase {
  const char* name;
  Outcome outcome;
  const char* line;
  int code;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitCodes : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodes, FollowTheOutcome) {
  Result result;
  result.outcome = GetParam().outcome;
  result.line = GetParam().line;
  EXPECT_EQ(ExitCodeFor(result), GetParam().code);
}

// Exit codes by case: 0 for an answer with STATUS true or no STATUS, and for a stop that was
// taken. 1 for STATUS false. 2 for an unreadable answer, a request that vanished, or a timeout. 3
// for busy, no turn, or failure. 130 for an interruption.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitCodes,
    ::testing::Values(ExitCase{"StatusTrue", Outcome::Answered, "{\"STATUS\":true}\n", 0},
                      ExitCase{"StatusFalse", Outcome::Answered, "{\"STATUS\":false}\n", 1},
                      ExitCase{"NoStatus", Outcome::Answered, "{\"VISUAL_PRESET\":3}\n", 0},
                      ExitCase{"Unreadable", Outcome::Answered, "{\"STATUS\":tr", 2},
                      ExitCase{"StopTaken", Outcome::Taken, "", 0},
                      ExitCase{"Vanished", Outcome::Vanished, "", 2},
                      ExitCase{"TimedOut", Outcome::TimedOut, "", 2},
                      ExitCase{"Busy", Outcome::Busy, "", 3},
                      ExitCase{"NoTurn", Outcome::NoTurn, "", 3},
                      ExitCase{"Failed", Outcome::Failed, "", 3},
                      ExitCase{"Interrupted", Outcome::Interrupted, "", 130}),
    [](const ::testing::TestParamInfo<ExitCase>& i) { return i.param.name; });

// Exchanges against fake stations: each does one thing with the request and nothing else.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All exchange files live in the test's own temporary folder, which also serves as the
    // station's folder.
    paths.request = dir.file("request.json");
    paths.response = dir.file("response.json");
    paths.automeasure = dir.file("automeasure.json");
    paths.workdir = dir.path();
    // Five seconds is well beyond what the fake station threads need. Tests that want a timeout
    // shorten it themselves.
    options.timeout = 5s;
    options.grace = 200ms;
  }
  void TearDown() override {
    // The thread captures this, so it must end before the fixture's members go. A std::thread
    // destroyed while still joinable would call std::terminate.
    if (station.joinable()) station.join();
  }
  // Runs act(request text) on a thread once the request has appeared.
  void FakeStation(std::function<void(const std::string&)> act) {
    // The thread waits up to five seconds for the request to appear. If it never does, the thread
    // ends without acting.
    station = std::thread([this, act] {
      if (WaitUntil([this] { return FileExists(paths.request); }, 5s)) {
        act(ReadFile(paths.request));
      }
    });
  }

  TempDir dir;
  StationPaths paths;
  Options options;
  std::thread station;
};

TEST_F(ExchangeTest, AnsweredResponseIsReadAndDeleted) {
  // A stale response lies in place before sending. The client must return the fresh answer, not
  // "stale", and delete the response once read.
  WriteFile(paths.response, "stale\n");
  FakeStation([this](const std::string& request) {
    // The request goes before the answer is published, as a station that has taken it would do.
    std::remove(paths.request.c_str());
    WriteFileAtomically(paths.response, "answer to " + request);
  });
  const Result result = Send(paths, "{\"COMMAND\":\"PING\"}\n", options);
  EXPECT_EQ(result.outcome, Outcome::Answered);
  EXPECT_EQ(result.line, "answer to {\"COMMAND\":\"PING\"}\n");
  EXPECT_FALSE(FileExists(paths.response));
}

TEST_F(ExchangeTest, RequestDeletedWithoutAnswerIsReported) {
  // The request disappears but no response ever comes: reported as Vanished, not as a timeout.
  FakeStation([this](const std::string&) { std::remove(paths.request.c_str()); });
  EXPECT_EQ(Send(paths, "{\"COMMAND\":\"PING\"}\n", options).outcome, Outcome::Vanished);
}

TEST_F(ExchangeTest, NoStationTimesOutAndWithdrawsTheRequest) {
  // No fake station runs. After 300 ms the client withdraws its own request, which nobody opened.
  WriteFile(paths.response, "stale\n");
  options.timeout = 300ms;
  const Result result = Send(paths, "{\"COMMAND\":\"PING\"}\n", options);
  EXPECT_EQ(result.outcome, Outcome::TimedOut);
  EXPECT_TRUE(result.withdrawn);
  EXPECT_FALSE(FileExists(paths.request));
  EXPECT_FALSE(FileExists(paths.response)) << "a stale response is removed before sending";
}

// A station that has taken the request but not answered in time is still executing it: the
// request stays, so no other request is sent until the station is done with it.
TEST_F(ExchangeTest, TimeoutLeavesARequestTheStationIsExecuting) {
  options.timeout = 500ms;
  FakeStation([this](const std::string&) {
    // The station opens the request and closes it without reading or deleting it.
    const int fd = open(paths.request.c_str(), O_RDONLY);
    close(fd);
  });
  const Result result = Send(paths, "{\"COMMAND\":\"MEASURE\"}\n", options);
  EXPECT_EQ(result.outcome, Outcome::TimedOut);
  EXPECT_FALSE(result.withdrawn);
  EXPECT_TRUE(FileExists(paths.request));
  // The left-over request makes the next Send report Busy instead of replacing it.
  EXPECT_EQ(Send(paths, "{\"COMMAND\":\"PING\"}\n", options).outcome, Outcome::Busy);
}

TEST_F(ExchangeTest, WaitingRequestIsNeverReplaced) {
  // A request already waiting from someone else.
  WriteFile(paths.request, "another client's\n");
  EXPECT_EQ(Send(paths, "{\"COMMAND\":\"PING\"}\n", options).outcome, Outcome::Busy);
  EXPECT_EQ(ReadFile(paths.request), "another client's\n");
  // The clients' lock file stays (removing it could split clients between two files).
  size_t files = 0;
  // Apart from the lock, only the untouched request may remain, so the count must be 1.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path() == TurnLockPath(paths)) continue;
    EXPECT_EQ(entry.path().filename(), "request.json") << "no temporary file is left behind";
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(ExchangeTest, InterruptionWithdrawsTheRequest) {
  // The flag is already set when Send starts.
  std::atomic<bool> interrupted{true};
  options.interrupted = &interrupted;
  EXPECT_EQ(Send(paths, "{\"COMMAND\":\"PING\"}\n", options).outcome, Outcome::Interrupted);
  EXPECT_FALSE(FileExists(paths.request));
}

// The station reads a stop request and leaves it in place; the client then removes it, so that the
// next start does not stop at once.
TEST_F(ExchangeTest, StopIsTakenOnceTheStationHasReadIt) {
  FakeStation([this](const std::string&) {
    // Unlike the open-only station above, this one reads at least one byte, and that read is what
    // makes the stop Taken.
    const int fd = open(paths.request.c_str(), O_RDONLY);
    char buffer[64];
    EXPECT_GT(read(fd, buffer, sizeof buffer), 0);
    close(fd);
  });
  const Result result = SendStop(paths, options);
  EXPECT_EQ(result.outcome, Outcome::Taken);
  EXPECT_FALSE(FileExists(paths.request));
}

TEST_F(ExchangeTest, StopNobodyReadsTimesOut) {
  // Nobody reads the stop. It times out, and the client still removes it.
  options.timeout = 300ms;
  EXPECT_EQ(SendStop(paths, options).outcome, Outcome::TimedOut);
  EXPECT_FALSE(FileExists(paths.request));
}

// The lock by which dimctl clients take turns, held as another dimctl would hold it.
class OtherClient {
 public:
  explicit OtherClient(const std::string& lock) {
    // O_CREAT makes the lock file exist; O_NOFOLLOW refuses a link. Closing the descriptor ends
    // the flock, so releasing the turn needs only Done or the destructor.
    fd_ = open(lock.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0664);
    // LOCK_NB makes this fail at once instead of waiting, if a client already holds the turn.
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~OtherClient() { Done(); }
  // Done can be called more than once. It lets a test hand over the turn before the object goes
  // out of scope.
  void Done() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Whether a client holds the lock now.
bool Locked(const std::string& lock) {
  // Without O_CREAT, a missing lock file counts as not locked.
  const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // flock conflicts between separate opens even within one process, so this works while the client
  // in the same process holds the lock. When the probe succeeds, close drops it again.
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return locked;
}

// How many descriptors this process has open on the file.
int OpenCount(const std::string& path) {
  int count = 0;
  // Each entry in /proc/self/fd links to an open file, and equivalent compares the file it reaches
  // with path. The error code absorbs entries that cannot be resolved.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (std::filesystem::equivalent(fd.path(), path, ignored)) ++count;
  }
  return count;
}

// The turn is held from before the request is placed until the answer has been taken.
TEST_F(ExchangeTest, TurnHeldUntilTheAnswerIsTaken) {
  // The lock path is the request path with ".lock" appended.
  const std::string lock = paths.request + ".lock";
  std::atomic<bool> heldWhileWaiting{false};
  FakeStation([&](const std::string& request) {
    // Probed from the station's thread while the client is waiting for the answer.
    heldWhileWaiting = Locked(lock);
    std::remove(paths.request.c_str());
    WriteFileAtomically(paths.response, "answer to " + request);
  });
  EXPECT_EQ(Send(paths, "{\"COMMAND\":\"PING\"}\n", options).outcome, Outcome::Answered);
  EXPECT_TRUE(heldWhileWaiting);
  EXPECT_FALSE(Locked(lock));
  // The member is reassigned below; assigning to a thread that is still joinable would call
  // std::terminate.
  station.join();

  FakeStation([&](const std::string&) {
    heldWhileWaiting = Locked(lock);
    const int fd = open(paths.request.c_str(), O_RDONLY);
    char buffer[64];
    EXPECT_GT(read(fd, buffer, sizeof buffer), 0);
    close(fd);
  });
  EXPECT_EQ(SendStop(paths, options).outcome, Outcome::Taken);
  station.join();  // it uses this test's variables
  EXPECT_TRUE(heldWhileWaiting);
  EXPECT_FALSE(Locked(lock));
}

// While another client has its turn nothing is sent: the client waits, within its timeout.
TEST_F(ExchangeTest, WaitsForItsTurnWithinTheTimeout) {
  // The other client holds the turn for the whole test.
  OtherClient other(paths.request + ".lock");
  options.timeout = 300ms;
  Result result = Send(paths, "{\"COMMAND\":\"PING\"}\n", options);
  EXPECT_EQ(result.outcome, Outcome::NoTurn);
  // With no turn, the request file is never written, so sent stays false.
  EXPECT_FALSE(result.sent);
  EXPECT_EQ(SendStop(paths, options).outcome, Outcome::NoTurn);
  EXPECT_FALSE(FileExists(paths.request));

  std::atomic<bool> interrupted{true};
  options.interrupted = &interrupted;
  // An interruption while waiting for the turn also leaves sent false, and the explanation says
  // so.
  result = Send(paths, "{\"COMMAND\":\"PING\"}\n", options);
  EXPECT_EQ(result.outcome, Outcome::Interrupted);
  EXPECT_FALSE(result.sent);
  EXPECT_NE(ExplainNoAnswer(result, paths, options).find("nothing was sent"), std::string::npos);
  EXPECT_FALSE(FileExists(paths.request));
}

TEST_F(ExchangeTest, SendsOnceTheOtherClientIsDone) {
  const std::string lock = paths.request + ".lock";
  OtherClient other(lock);
  FakeStation([this](const std::string& request) {
    std::remove(paths.request.c_str());
    WriteFileAtomically(paths.response, "answer to " + request);
  });
  // Send runs on its own thread, so the test can watch it wait and then release the turn.
  auto result = std::async(std::launch::async,
                           [this] { return Send(paths, "{\"COMMAND\":\"PING\"}\n", options); });
  // The client waits with the lock open, and has sent nothing.
  ASSERT_TRUE(WaitUntil([&] { return OpenCount(lock) == 2; }, 5s));
  EXPECT_FALSE(FileExists(paths.request));
  other.Done();
  // get waits until Send has finished.
  const Result answered = result.get();
  EXPECT_EQ(answered.outcome, Outcome::Answered);
  EXPECT_EQ(answered.line, "answer to {\"COMMAND\":\"PING\"}\n");
}

// The lock is opened only as a plain file of its own: never through a link, never a device or a
// pipe (which would block the open), and never written.
TEST_F(ExchangeTest, LockThatIsNoPlainFileIsRefused) {
  namespace fs = std::filesystem;
  const std::string lock = paths.request + ".lock";
  const std::string target = dir.file("target");
  // The cases: a link to nothing, a link to an existing file, a named pipe, and a folder at the
  // lock path.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"LinkToNothing", [&] { fs::create_symlink(target, lock); }},
      {"LinkToAFile",
       [&] {
         WriteFile(target, "keep\n");
         fs::create_symlink(target, lock);
       }},
      {"Pipe", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0664), 0); }},
      {"Folder", [&] { fs::create_directory(lock); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    make();
    const Result result = Send(paths, "{\"COMMAND\":\"PING\"}\n", options);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_NE(result.detail.find(lock), std::string::npos) << result.detail;
    EXPECT_FALSE(FileExists(paths.request));
    // If the target exists it must still hold "keep\n". For the link to nothing it must not have
    // been created: then both sides are empty.
    EXPECT_EQ(FileExists(target) ? ReadFile(target) : "", FileExists(target) ? "keep\n" : "");
    // fs::remove deletes the link itself, not its target, or the empty folder, so each case starts
    // with nothing at the lock path.
    fs::remove(lock);
    fs::remove(target);
  }
}

TEST_F(ExchangeTest, AutomeasureResultIsTakenSoTheNextCanCome) {
  // The result is published at once, with no wait for a request. TearDown joins the thread.
  station = std::thread([this] { WriteFileAtomically(paths.automeasure, "{\"STATUS\":true}\n"); });
  // NextAutomeasure returns the published text and deletes the file, so the station can publish
  // the next result.
  const Result result = NextAutomeasure(paths, options);
  EXPECT_EQ(result.outcome, Outcome::Answered);
  EXPECT_EQ(result.line, "{\"STATUS\":true}\n");
  EXPECT_FALSE(FileExists(paths.automeasure));

  options.timeout = 200ms;
  // Nothing is published a second time, so the wait ends at the 200 ms timeout.
  EXPECT_EQ(NextAutomeasure(paths, options).outcome, Outcome::TimedOut);
}

}  // namespace
