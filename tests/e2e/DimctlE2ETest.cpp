// dimctl, the real client binary, against the real station without devices (and, for CALIBRATE,
// which a station without a scale never confirms, against a command server in this process).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "core/CoreParams.h"
#include "core/Measurement.h"
#include "server/ServerJson2.h"
#include "tests/e2e/StationExchange.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FileExists;
using testsupport::RunFolder;
using testsupport::StationProcess;
using testsupport::TempDir;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

// Result of one finished client; code keeps -1 when the client has not exited within the wait, and
// out and err then stay empty.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Waits up to 60 s for the process to end, so a hung client fails its test on the exit code
// instead of blocking the suite; only after the exit are status and both outputs read.
Outcome Finished(StationProcess& client) {
  Outcome outcome;
  if (!client.WaitForExit(60s)) return outcome;
  outcome.code = client.ExitStatus();
  outcome.out = client.Stdout();
  outcome.err = client.Stderr();
  return outcome;
}

// Runs the dimctl binary (DIMCTL_BINARY) in the given folder with the given words and extra
// environment, and blocks until it ends.
Outcome Dimctl(const std::string& folder, const std::vector<std::string>& words,
               const std::map<std::string, std::string>& env = {}) {
  StationProcess client(folder, words, env, DIMCTL_BINARY);
  return Finished(client);
}

// Whether the process has a descriptor open on this file (or, with an empty path, an inotify
// instance, which dimctl makes only once it waits).
// The process may end meanwhile: every step tolerates that.
bool HasOpen(pid_t pid, const std::string& path) {
  // The error_code form of the iterator is used because the process may exit mid-scan: its fd
  // folder then vanishes, the error ends the loop, and the answer is false rather than an
  // exception.
  std::error_code error;
  for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && fd != end; fd.increment(error)) {
    // A descriptor closed between listing and reading sets this error, which counts as no match.
    std::error_code ignored;
    if (path.empty()) {
      // An inotify descriptor's link reads "anon_inode:inotify"; any other descriptor does not
      // match the empty path.
      if (fs::read_symlink(fd->path(), ignored).string() == "anon_inode:inotify") return true;
    } else if (fs::equivalent(fd->path(), path, ignored)) {
      return true;
    }
  }
  return false;
}

// Whether the process is stopped (state T in /proc/PID/stat, after the command's parentheses).
bool Stopped(pid_t pid) {
  // The command name inside the parentheses may itself hold spaces or ')', so the last ')' is
  // searched: in "812 (dimctl) T 1 ..." the text from it starts with ") T ", which means stopped.
  const std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  // A text without any ')' counts as not stopped.
  return close != std::string::npos && stat.compare(close, 4, ") T ") == 0;
}

// One row of the table-driven client tests: the words given to dimctl, the exit code expected, and
// the output pieces that must appear in order.
struct ClientCase {
  const char* name;
  std::vector<std::string> words;
  int code;
  std::vector<std::string> out;  // parts of standard output, in order
  std::vector<std::string> err;  // parts of standard error, in order
  std::string fileName = "";     // a file placed in the station's folder first
  std::string fileContent = "";
};
// gtest prints a parameter through this, so failures show the case name instead of the struct's
// bytes.
void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class Client : public ::testing::TestWithParam<ClientCase> {};

// Each case runs against its own quiet station. Afterwards neither exchange file may remain: the
// station consumed or deleted the request, and the client removed the response it read.
TEST_P(Client, AgainstTheStation) {
  const ClientCase& c = GetParam();
  RunFolder run;
  // Written before the station starts so that a relative --file path such as bad.json resolves
  // inside the run folder.
  if (!c.fileName.empty()) testsupport::WriteFile(run.file(c.fileName), c.fileContent);
  StationProcess station(run.path(), e2e::kQuietStation);
  const Outcome result = Dimctl(run.path(), c.words);
  EXPECT_EQ(result.code, c.code) << result.out << result.err;
  EXPECT_EQ(e2e::MissingInOrder(result.out, c.out), "") << result.out;
  EXPECT_EQ(e2e::MissingInOrder(result.err, c.err), "") << result.err;
  EXPECT_FALSE(FileExists(run.request()));
  EXPECT_FALSE(FileExists(run.response())) << "the client deletes the response it read";
}

// A complete set-config whose DRAW_SIZE is the number 1, while get-config shows it as true; the
// station deletes this request without answering, and the client exits with 2.
const std::string kFullSetWithNumericDrawSize =
    "{\"VISUAL_PRESET\":3,\"DIGITAL_GAIN\":2,\"MIN_DEPTH\":0.29,\"MAX_DEPTH\":16,\"MIN_AREA\":100,"
    "\"MAX_AREA\":200000,\"FOW_WIDTH\":65,\"FOW_HEIGHT\":40,\"REGION_WIDTH\":680,"
    "\"REGION_HEIGHT\":550,\"REGION_OFFSET_X\":0,\"REGION_OFFSET_Y\":40,\"DRAW_SIZE\":1}";

// The exit codes in this table: 0 answered and done, 1 answered with a refusal or STATUS false, 2
// no answer, 64 refused by dimctl before sending. SetConfigRefused shows that the whole set is
// checked. MIN_DEPTH=0.5 alone is refused because the current MAX_AREA, 200000000 as get-config
// prints it, lies outside 10 to 200000. SetConfigApplied passes MAX_AREA=200000 along with it and
// is applied, with the key written in lower case. The last lambda names each instance after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Cases, Client,
    ::testing::Values(
        ClientCase{"Ping", {"ping"}, 0, {"The station is answering.\n"}, {}},
        ClientCase{"PingAsJson", {"ping", "--json"}, 0, {e2e::kPingResponse}, {}},
        ClientCase{"Measure",
                   {"measure"},
                   0,
                   {"X  123000 mm", "Y  456000 mm", "Z  789000 mm", "W  1234567 g", "Measured.\n"},
                   {}},
        ClientCase{"GetConfig",
                   {"get-config"},
                   0,
                   {"VISUAL_PRESET    3 ", "MIN_DEPTH        0.29 ", "MAX_AREA         200000000 ",
                    "DRAW_SIZE        true "},
                   {}},
        ClientCase{"SetConfigApplied",
                   {"set-config", "MAX_AREA=200000", "min_depth=0.5"},
                   0,
                   {"Configuration applied.\n"},
                   {}},
        ClientCase{"SetConfigRefused",
                   {"set-config", "MIN_DEPTH=0.5"},
                   1,
                   {"Configuration refused; nothing was changed.\n",
                    "MAX_AREA = 200000000 is outside 10 to 200000\n"},
                   {}},
        ClientCase{"UnknownCommand", {"send", "{\"COMMAND\":\"NOPE\"}"}, 1, {"STATUS false\n"}, {}},
        ClientCase{"RejectedRequest",
                   {"set-config", "--file", "bad.json"},
                   2,
                   {},
                   {"dimctl: The station deleted the request without answering"},
                   "bad.json",
                   kFullSetWithNumericDrawSize},
        ClientCase{"WrongValueTypeNeverSent",
                   {"set-config", "VISUAL_PRESET=2.5"},
                   64,
                   {},
                   {"VISUAL_PRESET takes a whole number"}},
        ClientCase{"UnknownWord", {"frobnicate"}, 64, {}, {"unknown command frobnicate"}}),
    [](const ::testing::TestParamInfo<ClientCase>& i) { return i.param.name; });

// With no station the request is never taken: after 0.5 s the client removes its own request file
// and exits with 2.
TEST(ClientWithoutStation, TimesOutAndWithdrawsTheRequest) {
  RunFolder run;
  const Outcome result = Dimctl(run.path(), {"--timeout", "0.5", "measure"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("No response within 0.5 s; the request was withdrawn."),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(FileExists(run.request()));
}

// An empty folder, with DIMCORE_WORKDIR naming a folder that does not exist, gives no
// configuration anywhere: exit 3, and nothing is written.
TEST(ClientWithoutStation, MissingConfigurationSendsNothing) {
  testsupport::TempDir empty;
  const Outcome result = Dimctl(empty.path(), {"ping"}, {{"DIMCORE_WORKDIR", empty.file("lib")}});
  EXPECT_EQ(result.code, 3);
  EXPECT_NE(result.err.find("no station configuration at configs/appconfig.toml"),
            std::string::npos)
      << result.err;
}

// A configuration the TOML reader must never see: refused in one line, nothing sent, no crash.
TEST(ClientWithoutStation, UnreadableConfigurationIsRefused) {
  // Two texts, each with the message dimctl must give for it; the second nests 10000 brackets, far
  // past the depth of 64 that its message names.
  const std::pair<std::string, std::string> cases[] = {
      {"[jsonfiler]\nRequestJsonFilePath = \"\xf0\x9f\"\n", "not a TOML text"},
      {"x = " + std::string(10000, '[') + "\n", "arrays or tables nested deeper than 64"},
  };
  // Each case gets a fresh run folder. SCOPED_TRACE tags any failure with the case's message.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(message);
    RunFolder run;
    run.WriteConfig(text);
    const Outcome result = Dimctl(run.path(), {"ping"});
    EXPECT_EQ(result.code, 3) << result.err;
    EXPECT_NE(result.err.find("dimctl: cannot read configs/appconfig.toml: " + message),
              std::string::npos)
        << result.err;
    // No request file shows that nothing was sent.
    EXPECT_FALSE(FileExists(run.request()));
  }
}

// The packaged layout: the station works in /var/lib/dimcore, whose configs links to /etc/dimcore
// and exchange to /run/dimcore (here all inside a temporary folder, named by DIMCORE_WORKDIR).
class PackagedLayout {
 public:
  // Builds the packaged tree: workdir/configs links to etc and workdir/exchange to runDir. The
  // configuration uses only workdir-relative paths, so every exchange file reaches runDir through
  // the link and the mock picture is read from etc.
  PackagedLayout() {
    fs::create_directories(etc());
    fs::create_directories(runDir());
    fs::create_directories(workdir());
    fs::create_symlink(etc(), workdir() + "/configs");
    fs::create_symlink(runDir(), workdir() + "/exchange");
    fs::copy_file(mock_.mockPng(), etc() + "/mock.png");
    testsupport::WriteFile(etc() + "/appconfig.toml",
                           "[jsonfiler]\n"
                           "RequestJsonFilePath = \"exchange/request.json\"\n"
                           "ResponseJsonFilePath = \"exchange/response.json\"\n"
                           "RequestTempJsonFilePath = \"exchange/request.json.tmp\"\n"
                           "ResponseTempJsonFilePath = \"exchange/response.json.tmp\"\n"
                           "AutomesureTempJsonFilePath = \"exchange/automeasure.json.tmp\"\n"
                           "AutomesureJsonFilePath = \"exchange/automeasure.json\"\n"
                           "MockPngFile = \"configs/mock.png\"\n"
                           "MockPngFile2 = \"exchange/mock-copy.png\"\n"
                           "PhotoPath = \"exchange/photo.png\"\n");
  }
  std::string etc() const { return root_.file("etc/dimcore"); }
  std::string runDir() const { return root_.file("run/dimcore"); }
  std::string workdir() const { return root_.file("var/lib/dimcore"); }
  // The temporary root, a folder outside the work folder, from which the client is started.
  std::string elsewhere() const { return root_.path(); }

 private:
  // Every path of the layout lies under this folder.
  TempDir root_;
  RunFolder mock_;  // only for its mock picture
};

// A packaged-layout case: the options placed before --json ping.
struct PackagedCase {
  const char* name;
  std::vector<std::string> words;  // "{ETC}" and "{WORKDIR}" are replaced
};
void PrintTo(const PackagedCase& c, std::ostream* os) { *os << c.name; }

class ClientPackaged : public ::testing::TestWithParam<PackagedCase> {};

// Replaces a leading placeholder in each word; rfind(x, 0) == 0 tests "starts with". substr(5)
// drops "{ETC}" and substr(9) drops "{WORKDIR}", so "{ETC}/appconfig.toml" becomes etc() +
// "/appconfig.toml". The client runs from elsewhere(), and only DIMCORE_WORKDIR or the --config
// path lead it to the station.
TEST_P(ClientPackaged, FindsTheStationFromAnyFolder) {
  PackagedLayout layout;
  StationProcess station(layout.workdir(), e2e::kQuietStation);
  std::vector<std::string> words;
  for (std::string word : GetParam().words) {
    if (word.rfind("{ETC}", 0) == 0) word = layout.etc() + word.substr(5);
    if (word.rfind("{WORKDIR}", 0) == 0) word = layout.workdir() + word.substr(9);
    words.push_back(word);
  }
  words.insert(words.end(), {"--json", "ping"});
  const Outcome result = Dimctl(layout.elsewhere(), words, {{"DIMCORE_WORKDIR", layout.workdir()}});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, e2e::kPingResponse);
  // The response lives in runDir through the exchange link; the client removed it after reading.
  EXPECT_FALSE(FileExists(layout.runDir() + "/response.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientPackaged,
    ::testing::Values(PackagedCase{"NoOptions", {}},
                      PackagedCase{"ConfigInEtc", {"--config", "{ETC}/appconfig.toml"}},
                      PackagedCase{"ConfigThroughTheLink",
                                   {"--config", "{WORKDIR}/configs/appconfig.toml"}}),
    [](const ::testing::TestParamInfo<PackagedCase>& i) { return i.param.name; });

// The station deletes a request before it publishes the answer. A second client whose request
// lands in that gap would take the first one's answer; dimctl clients therefore take turns. The
// test plays the station and holds the first client stopped while the answer is out, so that
// only the second could take it.
TEST(ClientsTakeTurns, EachGetsItsOwnAnswer) {
  RunFolder run;
  // A second client found holding a descriptor on this file is taken to be waiting for its turn.
  const std::string lock = run.request() + ".lock";
  // Takes the waiting request and answers it with a document that names it.
  auto take = [&run] {
    // Reads and deletes the request, then answers with its first line wrapped in TO:
    // {"COMMAND":"PING","N":1} becomes {"TO":{"COMMAND":"PING","N":1}}, so each answer shows which
    // request it belongs to.
    std::string request = testsupport::ReadFile(run.request());
    std::remove(run.request().c_str());
    return "{\"TO\":" + request.substr(0, request.find('\n')) + "}\n";
  };
  // Written atomically so a client never reads half an answer.
  auto publish = [&run](const std::string& answer) {
    testsupport::WriteFileAtomically(run.response(), answer);
  };
  // A 30 s timeout keeps the first client, stopped for a while, from giving up its request.
  const std::vector<std::string> common = {"--timeout", "30", "--json", "send"};
  auto words = [&common](const char* request) {
    std::vector<std::string> w = common;
    w.push_back(request);
    return w;
  };

  StationProcess first(run.path(), words("{\"COMMAND\":\"PING\",\"N\":1}"), {}, DIMCTL_BINARY);
  ASSERT_TRUE(WaitUntil([&] { return FileExists(run.request()); }, 10s));
  // SIGSTOP freezes the first client right after its request appears; the state is checked, since
  // the signal takes effect asynchronously.
  first.Signal(SIGSTOP);
  ASSERT_TRUE(WaitUntil([&] { return Stopped(first.pid()); }, 10s));
  // On any early return from a failed ASSERT, this guard resumes the first client so it is not
  // left stopped.
  struct Resume {
    StationProcess& process;
    ~Resume() { process.Signal(SIGCONT); }
  } resume{first};
  // The station's gap: the request is gone and the answer is not yet out.
  const std::string firstAnswer = take();

  // The gap: the second client either sends at once or waits for its turn.
  StationProcess second(run.path(), words("{\"COMMAND\":\"PING\",\"N\":2}"), {}, DIMCTL_BINARY);
  auto waitingForTurn = [&] { return HasOpen(second.pid(), lock); };
  // Two outcomes count: the second client either wrote its request at once or is holding the lock,
  // waiting.
  ASSERT_TRUE(WaitUntil([&] { return FileExists(run.request()) || waitingForTurn(); }, 10s));
  // The answer goes out while its owner is stopped, so only the second client could take it.
  publish(firstAnswer);
  // Either the second client consumed the answer, which the final checks catch, or it waits; only
  // then is the first client resumed.
  ASSERT_TRUE(WaitUntil([&] { return !FileExists(run.response()) || waitingForTurn(); }, 10s));
  first.Signal(SIGCONT);

  // The second request, now or already there.
  ASSERT_TRUE(WaitUntil([&] { return FileExists(run.request()); }, 10s));
  // The second request is answered in the same way; the first may have read its answer before
  // this.
  publish(take());

  const Outcome one = Finished(first);
  const Outcome two = Finished(second);
  // Each output must name its own N, which proves that neither client took the other's answer.
  EXPECT_EQ(one.out, "{\"TO\":{\"COMMAND\":\"PING\",\"N\":1}}\n") << one.err;
  EXPECT_EQ(two.out, "{\"TO\":{\"COMMAND\":\"PING\",\"N\":2}}\n") << two.err;
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(two.code, 0);
}

TEST(ClientOptions, ConfigurationGivenFromAnotherFolder) {
  RunFolder run;
  StationProcess station(run.path(), e2e::kQuietStation);
  testsupport::TempDir elsewhere;
  const Outcome result =
      Dimctl(elsewhere.path(), {"--config", run.file("configs/appconfig.toml"), "--json", "ping"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, e2e::kPingResponse);
}

struct StopCase {
  const char* name;
  std::vector<std::string> words;
  // An empty out means only the readable stop line is looked for; otherwise the whole output must
  // match.
  std::string out;  // "": the readable line
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ClientStop : public ::testing::TestWithParam<StopCase> {};

// The station exits after the stop and writes its power-off log. The request file must be gone, or
// a restarted station would read the stop again.
TEST_P(ClientStop, StationEndsAndTheRequestIsCleared) {
  RunFolder run;
  StationProcess station(run.path(), e2e::kNoDevices);
  const Outcome result = Dimctl(run.path(), GetParam().words);
  EXPECT_EQ(result.code, 0) << result.err;
  if (GetParam().out.empty()) {
    EXPECT_NE(result.out.find("The station took the stop request"), std::string::npos);
  } else {
    EXPECT_EQ(result.out, GetParam().out);
  }
  ASSERT_TRUE(station.WaitForExit(20s));
  EXPECT_EQ(testsupport::ReadFile(run.poweroffLog()), "poweroff\n");
  EXPECT_FALSE(FileExists(run.request())) << "a restart must not stop at once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientStop,
    ::testing::Values(StopCase{"Readable", {"stop"}, ""},
                      StopCase{"Json", {"stop", "--json"}, "{\"STOPPED\":true}\n"},
                      StopCase{"SentAsJson",
                               {"--json", "send", "{\"COMMAND\":\"APPLICATION_STOP\"}"},
                               "{\"STOPPED\":true}\n"}),
    [](const ::testing::TestParamInfo<StopCase>& i) { return i.param.name; });

// A station without devices measures by itself; watch --count 2 prints two results and exits 0.
// The readable run is checked by counting the X line.
TEST(ClientWatch, PrintsEachResult) {
  RunFolder run;
  StationProcess station(run.path(), e2e::kNoDevices);
  Outcome result = Dimctl(run.path(), {"watch", "--count", "2", "--json"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, e2e::kMeasureResponse + e2e::kMeasureResponse);

  result = Dimctl(run.path(), {"watch", "--count", "2"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(testsupport::CountOccurrences(result.out, "X  123000 mm"), 2u) << result.out;
}

// Ctrl-C ends a watch with 130, after the results it printed: once results have come, and while
// it waits for the first (no station at all).
class ClientWatchInterrupted : public ::testing::TestWithParam<bool> {};

// Two states for SIGINT: after a first result, and with no station, once the inotify descriptor
// shows the client is waiting, so the signal does not land during start-up. Either way the client
// exits 130, and output starts with the results it printed.
TEST_P(ClientWatchInterrupted, EndsWith130) {
  const bool withStation = GetParam();
  RunFolder run;
  std::optional<StationProcess> station;
  if (withStation) station.emplace(run.path(), e2e::kNoDevices);
  StationProcess client(run.path(), {"watch", "--json"}, {}, DIMCTL_BINARY);
  if (withStation) {
    ASSERT_TRUE(client.WaitForStdout(e2e::kMeasureResponse, 20s)) << client.Stderr();
  } else {
    ASSERT_TRUE(WaitUntil([&] { return HasOpen(client.pid(), ""); }, 10s)) << client.Stderr();
  }
  client.Signal(SIGINT);
  const Outcome result = Finished(client);
  EXPECT_EQ(result.code, 130) << result.err;
  if (withStation) {
    // rfind(x, 0) == 0 checks that the output begins with a full result.
    EXPECT_EQ(result.out.rfind(e2e::kMeasureResponse, 0), 0u) << result.out;
  } else {
    EXPECT_EQ(result.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientWatchInterrupted, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "AfterResults" : "BeforeAnyResult";
                         });

// A quiet station produces no automeasure result, so watch times out after 0.5 s with exit 2.
TEST(ClientWatch, NothingComesWithoutAutomeasure) {
  RunFolder run;
  StationProcess station(run.path(), e2e::kQuietStation);
  const Outcome result = Dimctl(run.path(), {"watch", "--timeout", "0.5"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("no automeasure result within 0.5 s"), std::string::npos) << result.err;
}

// CALIBRATE against a command server in this process whose modules answer or stay silent, with
// the attempt limit reduced so a silent module is given up on at once.
class ClientCalibrate : public ::testing::TestWithParam<bool> {};

// ServerJson runs on a thread in this process, with its own exchange paths and its console
// captured. With attemptCount 3, each wait of the server calls waitPause. That pause sleeps 1 ms
// and, when the modules answer, sets both calibration flags. A silent run therefore fails after
// three pauses.
TEST_P(ClientCalibrate, ExitFollowsStatus) {
  const bool modulesAnswer = GetParam();
  RunFolder run;
  CoreParams paramsRecord;
  Measurement measurement;
  Configuration configuration;
  // These pointers let the waitPause lambda copy a pointer to the measurement and write to it.
  CoreParams* params = &paramsRecord;
  Measurement* m = &measurement;
  params->Automeasure = false;
  params->RequestJsonFilePath = run.request();
  params->ResponseJsonFilePath = run.response();
  params->ResponseTempJsonFilePath = run.responseTemp();
  params->AutomesureJsonFilePath = run.automeasure();
  params->AutomesureTempJsonFilePath = run.automeasureTemp();
  std::ostringstream console;
  servermod::ServerJson::Options options;
  options.console = &console;
  options.attemptCount = 3;
  options.waitPause = [m, modulesAnswer] {
    std::this_thread::sleep_for(1ms);
    if (modulesAnswer) {
      m->is_calibrated = true;
      m->is_scales_calibrated = true;
    }
  };
  servermod::ServerJson server(*params, *m, configuration, std::move(options));
  std::thread thread(&servermod::ServerJson::Start, &server);
  const Outcome result = Dimctl(run.path(), {"calibrate"});
  // Set only after dimctl has ended, so the server's loop stops and the thread can be joined.
  params->APPLICATION_STOP_REQUEST = true;
  thread.join();

  // dimctl exits 0 on a confirmed calibration and 1 when it failed.
  EXPECT_EQ(result.code, modulesAnswer ? 0 : 1) << result.out << result.err;
  EXPECT_NE(result.out.find(modulesAnswer ? "Calibrated.\n" : "Calibration failed"),
            std::string::npos)
      << result.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientCalibrate, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "ModulesAnswer" : "ModulesSilent";
                         });

}  // namespace
