// dimctl: drives a dimcore station through its exchange files. The work is in the library; this
// file only reads the words of the command line.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/dimctl/Alibi.h"
#include "tools/dimctl/Exchange.h"
#include "tools/dimctl/Readable.h"
#include "tools/dimctl/StationConfig.h"
#include "tools/dimctl/Trail.h"

namespace {

using namespace dimctl;

// Set by the signal handler and read by the exchange through options.interrupted; being atomic, a
// store made in the handler is seen by the waiting code.
std::atomic<bool> interrupted{false};

// Only stores the flag, so the exchange ends the wait itself and the result is reported as
// Interrupted, exit 130.
void OnInterrupt(int) { interrupted.store(true); }

const char kUsage[] =
    "usage: dimctl [options] COMMAND [ARGUMENTS]\n"
    "\n"
    "Drives the dimcore station whose configs/appconfig.toml is in the current folder, else the\n"
    "installed station (/var/lib/dimcore/configs/appconfig.toml).\n"
    "\n"
    "commands:\n"
    "  ping                      is the station answering?\n"
    "  measure                   dimensions (mm) and weight (g) of the box on the platform\n"
    "  calibrate                 calibrate the camera on the empty platform and zero the scale\n"
    "  get-config                the thirteen measurement parameters\n"
    "  set-config KEY=VALUE...   change parameters (the others keep their current values)\n"
    "  set-config --file F.json  send the parameters of a JSON document (KEY=VALUE on top)\n"
    "  stop                      stop the station (it powers the device off)\n"
    "  watch                     print each automeasure result as it appears\n"
    "  send JSON                 send a request document as it is\n"
    "  events [--from N]         the audit trail: changes to what shapes a result (trade mode)\n"
    "  version                   dimctl's version and the station's (both with their SHA-256)\n"
    "  alibi show [N]            trade mode's result log: the last N records (default 10)\n"
    "  alibi show --from SEQ     every record from sequence number SEQ on\n"
    "  alibi verify              walk the log's chain; name the first record that does not\n"
    "                            match (exit 1), report a torn tail (exit 0), 3: unreadable\n"
    "\n"
    "options:\n"
    "  --config PATH      the station's appconfig.toml\n"
    "  --timeout SECONDS  how long to wait for the turn and the answer (default 210; watch: no\n"
    "                     limit)\n"
    "  --json             print the response as the raw JSON line (stop: {\"STOPPED\":true})\n"
    "  --count N          watch: end after N results\n"
    "  --from N           events: from the change with counter N on; alibi show: from\n"
    "                     sequence number N on\n"
    "\n"
    "exit status: 0 done (STATUS true), 1 STATUS false, 2 no response (timeout, or the\n"
    "station could not use the request), 3 nothing sent, 64 wrong usage, 130 interrupted\n";

// timeoutSeconds -1 and count 0 mean the option was not given. from is kept as text because events
// and alibi show each check it themselves.
struct Words {
  std::string configPath;  // empty: found by FindStationConfig
  double timeoutSeconds = -1;
  bool json = false;
  long count = 0;
  std::string from;  // events --from, alibi show --from
  std::string file;
  std::string command;
  std::vector<std::string> arguments;
};

// Returns kExitUsage so callers can return its result directly.
int Usage(const std::string& problem) {
  std::cerr << "dimctl: " << problem << "\n\n" << kUsage;
  return kExitUsage;
}

// Options may stand anywhere and the last repeat wins. The first other word is the command, and
// the rest are arguments. value consumes the next word by advancing i. -h sets the command to help
// even after another command; single-dash words such as "-5" pass through as command or arguments.
bool ParseWords(int argc, char** argv, Words* words, std::string* problem) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        *problem = std::string(name) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    if (word == "--config") {
      const char* v = value("--config");
      if (v == nullptr) return false;
      words->configPath = v;
    } else if (word == "--timeout") {
      const char* v = value("--timeout");
      if (v == nullptr) return false;
      char* end = nullptr;
      words->timeoutSeconds = std::strtod(v, &end);
      // An empty or fully non-numeric value reads as 0 and fails the test; !(x > 0) also rejects
      // NaN, and the limit is 1e6 seconds.
      if (*end != '\0' || !(words->timeoutSeconds > 0) || words->timeoutSeconds > 1e6) {
        *problem = "--timeout takes a number of seconds above 0";
        return false;
      }
    } else if (word == "--count") {
      const char* v = value("--count");
      if (v == nullptr) return false;
      char* end = nullptr;
      words->count = std::strtol(v, &end, 10);
      // An empty value reads as 0 and is rejected like any count below 1.
      if (*end != '\0' || words->count <= 0) {
        *problem = "--count takes a whole number above 0";
        return false;
      }
    } else if (word == "--from") {
      const char* v = value("--from");
      if (v == nullptr) return false;
      words->from = v;
    } else if (word == "--file") {
      const char* v = value("--file");
      if (v == nullptr) return false;
      words->file = v;
    } else if (word == "--json") {
      words->json = true;
    } else if (word == "-h" || word == "--help") {
      words->command = "help";
    } else if (word.size() > 1 && word[0] == '-' && word[1] == '-') {
      *problem = "unknown option " + word;
      return false;
    } else if (words->command.empty()) {
      words->command = word;
    } else {
      words->arguments.push_back(word);
    }
  }
  return true;
}

// Prints an exchange's outcome and returns the exit code.
int Report(const Result& result, Command command, const StationPaths& paths, const Options& options,
           bool json) {
  // JSON mode prints the response line as received; every branch takes its exit code from
  // ExitCodeFor.
  if (result.outcome == Outcome::Answered) {
    std::cout << (json ? result.line : Describe(command, result.line)) << std::flush;
  } else if (result.outcome == Outcome::Taken) {
    std::cout << (json ? "{\"STOPPED\":true}\n"
                       : "The station took the stop request and is shutting down (it powers the "
                         "device off unless DIMCORE_POWEROFF_COMMAND says otherwise).\n")
              << std::flush;
  } else {
    std::cerr << "dimctl: " << ExplainNoAnswer(result, paths, options);
  }
  return ExitCodeFor(result);
}

// Every word is parsed before anything is sent, so one bad word sends nothing. Without --file, the
// current configuration is fetched first so that unassigned parameters keep their values; with
// --file, the document is the base, KEY=VALUE words go on top, and the file alone is enough.
int SetConfig(const Words& words, const StationPaths& paths, const Options& options) {
  std::vector<Assignment> assignments;
  for (const std::string& word : words.arguments) {
    try {
      assignments.push_back(ParseAssignment(word));
    } catch (const std::invalid_argument& e) {
      return Usage(e.what());
    }
  }
  nlohmann::json base;
  const bool fromFile = !words.file.empty();
  if (fromFile) {
    std::ifstream in(words.file, std::ios::binary);
    if (!in.is_open()) return Usage("cannot open " + words.file);
    base = nlohmann::json::parse(in, nullptr, false);
    if (base.is_discarded() || !base.is_object()) {
      return Usage(words.file + " does not hold a JSON object");
    }
  } else {
    if (assignments.empty()) return Usage("set-config needs KEY=VALUE words or --file");
    const Result current = Send(paths, RequestFor(Command::GetConfig), options);
    // A failed GET_CONFIGURATION is reported as such, and no SET_CONFIGURATION is sent.
    if (current.outcome != Outcome::Answered) {
      return Report(current, Command::GetConfig, paths, options, words.json);
    }
    base = nlohmann::json::parse(current.line, nullptr, false);
  }
  const nlohmann::json request = BuildSetConfiguration(base, assignments, fromFile);
  const Result result = Send(paths, request.dump() + "\n", options);
  const int code = Report(result, Command::SetConfig, paths, options, words.json);
  // Hints are printed only in readable mode and describe the request as it was sent.
  if (code == kExitRefused && !words.json) {
    for (const std::string& hint : RefusalHints(request)) std::cout << "  " << hint << "\n";
  }
  return code;
}

// options is a copy, so the zero timeout set here stays local; without --timeout it is 0 ms, which
// the usage text gives as no limit.
int Watch(const Words& words, const StationPaths& paths, Options options) {
  if (words.timeoutSeconds < 0) options.timeout = std::chrono::milliseconds(0);
  // A result already waiting is an old one: every result printed is taken after the start.
  DiscardAutomeasure(paths);
  // A count of 0 loops until an interruption or a timeout.
  for (long seen = 0; words.count == 0 || seen < words.count; ++seen) {
    const Result result = NextAutomeasure(paths, options);
    // Everything that came is printed already.
    if (result.outcome == Outcome::Interrupted) return kExitInterrupted;
    if (result.outcome == Outcome::TimedOut) {
      std::cerr << "dimctl: no automeasure result within " << FormatNumber(words.timeoutSeconds)
                << " s (is the station running, and without disable_automeasure?)\n";
      return kExitNoAnswer;
    }
    if (words.json) {
      std::cout << result.line << std::flush;
    } else {
      // A blank line separates successive readable results.
      std::cout << (seen > 0 ? "\n" : "") << Describe(Command::Watch, result.line) << std::flush;
    }
  }
  return kExitOk;
}

// A whole number of at most 19 digits, or nothing.
std::optional<std::uint64_t> WholeNumber(const std::string& text) {
  // At most 19 digits keeps the value below 10^19, under the 64-bit limit, so stoull cannot
  // overflow. Digits only, because stoull would also accept signs and leading spaces.
  if (text.empty() || text.size() > 19 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(text);
}

// The log lives in the station's alibi folder. verify takes no further word and no --from. show
// takes N above 0, or --from SEQ, but not both; with neither, the range keeps ShowRange's
// defaults.
int Alibi(const Words& words, const StationPaths& paths) {
  const std::string folder = paths.workdir + "/alibi";
  const std::vector<std::string>& a = words.arguments;
  if (a.empty()) return Usage("alibi needs show or verify");
  if (a[0] == "verify") {
    if (a.size() > 1) return Usage("unexpected word " + a[1]);
    if (!words.from.empty()) return Usage("--from belongs to alibi show");
    return VerifyAlibiLog(folder, words.json, std::cout, std::cerr);
  }
  if (a[0] != "show") return Usage("alibi needs show or verify, not " + a[0]);
  if (a.size() > 2) return Usage("unexpected word " + a[2]);
  ShowRange range;
  if (a.size() == 2) {
    if (!words.from.empty()) return Usage("alibi show takes N or --from SEQ, not both");
    const auto last = WholeNumber(a[1]);
    if (!last || *last == 0) return Usage("alibi show takes a number of records above 0");
    range.last = *last;
  }
  if (!words.from.empty()) {
    range.from = WholeNumber(words.from);
    if (!range.from) return Usage("--from takes a sequence number");
  }
  return ShowAlibi(folder, range, words.json, std::cout, std::cerr);
}

}  // namespace

// Order: words, help, signal handlers, option checks, then the station configuration; a
// configuration error exits 3 because nothing was sent.
int main(int argc, char** argv) {
  Words words;
  std::string problem;
  if (!ParseWords(argc, argv, &words, &problem)) return Usage(problem);
  if (words.command == "help") {
    std::cout << kUsage;
    return kExitOk;
  }
  if (words.command.empty()) return Usage("no command given");

  // SIGINT and SIGTERM only set the flag, so a wait ends with exit 130 through the exchange rather
  // than through the default termination.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  Options options;
  options.interrupted = &interrupted;
  // Seconds become milliseconds rounded to the nearest: 2.5 gives 2500 and 0.0015 gives 2. Without
  // --timeout, options keep their own default.
  if (words.timeoutSeconds > 0) {
    options.timeout =
        std::chrono::milliseconds(static_cast<long long>(words.timeoutSeconds * 1000.0 + 0.5));
  }

  // Only these three commands accept extra words.
  const bool takesArguments =
      words.command == "set-config" || words.command == "send" || words.command == "alibi";
  if (!takesArguments && !words.arguments.empty()) {
    return Usage("unexpected word " + words.arguments.front());
  }
  if (!words.file.empty() && words.command != "set-config") {
    return Usage("--file belongs to set-config");
  }
  if (words.count != 0 && words.command != "watch") return Usage("--count belongs to watch");
  if (!words.from.empty() && words.command != "alibi" && words.command != "events") {
    return Usage("--from belongs to events and alibi show");
  }

  // The installed station's working folder; another one only for tests.
  const char* packaged = std::getenv("DIMCORE_WORKDIR");
  const std::string packagedWorkdir =
      packaged != nullptr && *packaged != '\0' ? packaged : kPackagedWorkdir;
  StationPaths paths;
  try {
    const std::string config =
        words.configPath.empty() ? FindStationConfig(packagedWorkdir) : words.configPath;
    paths = LoadStationPaths(config, packagedWorkdir);
  } catch (const std::exception& e) {
    std::cerr << "dimctl: " << e.what() << "\n";
    return kExitNotSent;
  }

  const std::string& c = words.command;
  // The four commands that take no argument share one request path.
  if (c == "ping" || c == "measure" || c == "calibrate" || c == "get-config") {
    const Command command = c == "ping"        ? Command::Ping
                            : c == "measure"   ? Command::Measure
                            : c == "calibrate" ? Command::Calibrate
                                               : Command::GetConfig;
    return Report(Send(paths, RequestFor(command), options), command, paths, options, words.json);
  }
  if (c == "set-config") return SetConfig(words, paths, options);
  if (c == "alibi") return Alibi(words, paths);
  // stop goes through SendStop, whose Taken outcome Report prints as the station shutting down.
  if (c == "stop") {
    return Report(SendStop(paths, options), Command::Stop, paths, options, words.json);
  }
  if (c == "watch") return Watch(words, paths, options);
  if (c == "events") {
    std::uint64_t from = 0;
    if (!words.from.empty()) {
      const auto counter = WholeNumber(words.from);
      if (!counter) return Usage("--from takes a whole number");
      from = *counter;
    }
    return PrintEvents(paths.workdir, from, words.json, std::cout, std::cerr);
  }
  if (c == "version") return PrintVersion(paths.workdir, words.json, std::cout, std::cerr);
  // The argument is re-dumped so it is sent as a single line. An object whose COMMAND is
  // APPLICATION_STOP is routed through SendStop, like stop; every other document, object or not,
  // is sent as it is.
  if (c == "send") {
    if (words.arguments.size() != 1) return Usage("send takes one JSON document");
    const nlohmann::json doc = nlohmann::json::parse(words.arguments[0], nullptr, false);
    if (doc.is_discarded()) return Usage("send: not a JSON document: " + words.arguments[0]);
    if (doc.is_object() && doc.value("COMMAND", nlohmann::json()) == "APPLICATION_STOP") {
      return Report(SendStop(paths, options), Command::Stop, paths, options, words.json);
    }
    return Report(Send(paths, doc.dump() + "\n", options), Command::Send, paths, options,
                  words.json);
  }
  // Unknown commands are caught only after the configuration has loaded, so a missing
  // configuration is reported first.
  return Usage("unknown command " + c);
}
