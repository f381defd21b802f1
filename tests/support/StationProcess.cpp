/*
 * Starts and watches the station binary for tests, with small helpers around it. StationProcess
 * forks and execs the program with a merged environment. A reader thread then drains both pipes
 * into out_ and err_ under mutex_, notifying changed_ so that WaitForText can block until text
 * appears. Reap collects the exit status once, and Running, ExitStatus, WaitForExit and Stop all
 * go through it. RunFolder lays out the files the station reads, Ask drives the request/response
 * file exchange, and every deadline is stretched by Scaled.
 */
#include "tests/support/StationProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

std::chrono::milliseconds Scaled(std::chrono::milliseconds timeout) {
  // Read once, on the first call. An unset value, unparsable text (atof gives 0) or anything below
  // 1 gives 1; "2.5" turns 10s into 25s.
  static const double factor = [] {
    const char* text = std::getenv("DIMCORE_TEST_TIME_SCALE");
    const double value = text != nullptr ? std::atof(text) : 1.0;
    return value >= 1.0 ? value : 1.0;
  }();
  return std::chrono::milliseconds(static_cast<long long>(timeout.count() * factor));
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
  while (true) {
    if (condition()) return true;
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(step);
  }
}

size_t CountOccurrences(const std::string& haystack, const std::string& needle) {
  // An empty needle would match at every position without advancing, so it counts as 0.
  if (needle.empty()) return 0;
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

int CrashRounds() {
  const char* text = std::getenv("DIMCORE_TEST_CRASH_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  // Unset, zero, negative or non-numeric text all give 50.
  return rounds > 0 ? rounds : 50;
}

std::string RunCommand(const std::string& command, int* status) {
  *status = -1;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int raw = ::pclose(pipe);
  // status stays -1 when popen fails, pclose fails, or a signal ended the command.
  if (raw != -1 && WIFEXITED(raw)) *status = WEXITSTATUS(raw);
  return output;
}

std::vector<std::string> ProgramCommand(const std::string& program) {
  std::vector<std::string> words;
  if (const char* emulator = std::getenv("DIMCORE_TEST_EMULATOR")) {
    std::istringstream in(emulator);
    // The emulator's words are split on whitespace and come before the program.
    for (std::string word; in >> word;) words.push_back(word);
  }
  words.push_back(program);
  return words;
}

RunFolder::RunFolder() {
  mkdir(file("configs").c_str(), 0755);
  mkdir(file("exchange").c_str(), 0755);
  WriteFile(mockPng(), "\x89PNG mock picture\nsecond line\n");
  // The default config is written at construction, so a station can start at once; tests replace
  // it through WriteConfig.
  WriteConfig(ConfigText());
}

std::string RunFolder::ConfigText(const std::string& extraLines) const {
  return "[jsonfiler]\n"
         "RequestJsonFilePath = \"" +
         request() +
         "\"\n"
         "ResponseJsonFilePath = \"" +
         response() +
         "\"\n"
         "RequestTempJsonFilePath = \"" +
         file("exchange/request.json.tmp") +
         "\"\n"
         "ResponseTempJsonFilePath = \"" +
         responseTemp() +
         "\"\n"
         "AutomesureTempJsonFilePath = \"" +
         automeasureTemp() +
         "\"\n"
         "AutomesureJsonFilePath = \"" +
         automeasure() +
         "\"\n"
         "MockPngFile = \"" +
         mockPng() +
         "\"\n"
         "MockPngFile2 = \"" +
         mockPng2() +
         "\"\n"
         "PhotoPath = \"" +
         photo() + "\"\n" + extraLines;
}

void RunFolder::WriteConfig(const std::string& text) const {
  WriteFile(file("configs/appconfig.toml"), text);
}

std::string Ask(const RunFolder& run, const std::string& request,
                std::chrono::milliseconds timeout) {
  // Removing the old response first ensures that the file awaited below answers this request.
  std::remove(run.response().c_str());
  WriteFileAtomically(run.request(), request);
  if (!WaitUntil([&] { return FileExists(run.response()); }, timeout)) return "";
  const std::string response = ReadFile(run.response());
  // Deleted after reading, so the next Ask starts from an empty exchange.
  std::remove(run.response().c_str());
  return response;
}

StationProcess::StationProcess(const std::string& workdir, std::vector<std::string> words,
                               std::map<std::string, std::string> env, const std::string& binary) {
  // Defaults only fill gaps: a value the caller gave for either name is kept.
  if (env.find("DIMCORE_POWEROFF_COMMAND") == env.end()) {
    env["DIMCORE_POWEROFF_COMMAND"] = "echo poweroff >> '" + workdir + "/poweroff.log'";
  }
  if (env.find("DIMCORE_SNAPSHOT_DIR") == env.end()) env["DIMCORE_SNAPSHOT_DIR"] = workdir;

  std::vector<std::string> envStrings;
  // The parent's environment is inherited except names that env overrides, which are then appended
  // from env. An entry without '=' is compared as a whole name.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (env.find(name) == env.end()) envStrings.push_back(entry);
  }
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);

  std::vector<std::string> argStrings = ProgramCommand(binary);
  argStrings.insert(argStrings.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // These pointers into argStrings and envStrings stay valid because neither vector changes again
  // before execve in the child.
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  // O_CLOEXEC keeps the pipe ends out of the executed program, except the ones dup2 puts on 1 and
  // 2, which lose the flag. Other children therefore hold no write end that would delay end of
  // file.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Child: only async-signal-safe calls from here on.
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // A failed chdir exits with 126 and a failed execve with 127, which ExitStatus then reports.
    // execve does not search PATH, so argv[0] must be a path.
    if (chdir(workdir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes its write ends, so the reader sees end of file once the child's copies
  // close.
  close(outPipe[1]);
  close(errPipe[1]);
  reader_ = std::thread(&StationProcess::ReadOutput, this, outPipe[0], errPipe[0]);
}

StationProcess::~StationProcess() {
  // Stop comes first: the reader thread ends only when the child's output pipes close.
  Stop();
  if (reader_.joinable()) reader_.join();
}

void StationProcess::ReadOutput(int outFd, int errFd) {
  // A timeout of -1 makes poll block until there is data or a hangup.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      // End of file or a read error retires that descriptor; poll skips an fd of -1, and the loop
      // ends when both are gone.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::lock_guard<std::mutex> guard(mutex_);
      (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
      // Each appended chunk wakes WaitForText to recount.
      changed_.notify_all();
    }
  }
}

std::string StationProcess::Stdout() {
  std::lock_guard<std::mutex> guard(mutex_);
  return out_;
}

std::string StationProcess::Stderr() {
  std::lock_guard<std::mutex> guard(mutex_);
  return err_;
}

bool StationProcess::WaitForText(const std::string& needle, size_t count, bool fromStdout,
                                 std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked before the first wait, so text already captured returns at once. Each
  // wake recounts the whole buffer.
  return changed_.wait_for(lock, Scaled(timeout), [&] {
    return CountOccurrences(fromStdout ? out_ : err_, needle) >= count;
  });
}

bool StationProcess::WaitForStdout(const std::string& needle, std::chrono::milliseconds timeout) {
  return WaitForText(needle, 1, true, timeout);
}

bool StationProcess::WaitForStderr(const std::string& needle, std::chrono::milliseconds timeout) {
  return WaitForText(needle, 1, false, timeout);
}

bool StationProcess::WaitForStdoutCount(const std::string& needle, size_t count,
                                        std::chrono::milliseconds timeout) {
  return WaitForText(needle, count, true, timeout);
}

bool StationProcess::Reap(bool block) {
  // waitpid runs at most once successfully. After that the pid may belong to another process,
  // which is why Signal and Stop check reaped_.
  if (reaped_) return true;
  if (pid_ <= 0) return true;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    // A process killed by SIGKILL (9) gets 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  return false;
}

bool StationProcess::Running() { return !Reap(false); }

bool StationProcess::WaitForExit(std::chrono::milliseconds timeout) {
  // Reaping is polled every 5 ms rather than blocking, so the timeout holds.
  const bool ended = WaitUntil([this] { return Reap(false); }, timeout, 5ms);
  if (ended && reader_.joinable()) reader_.join();  // all output is in once the process is gone
  return ended;
}

int StationProcess::ExitStatus() {
  Reap(false);
  return reaped_ ? status_ : -1;
}

void StationProcess::Signal(int signo) {
  if (!reaped_ && pid_ > 0) kill(pid_, signo);
}

void StationProcess::Stop(std::chrono::milliseconds grace) {
  // Nothing to do when the process never started or has already been reaped.
  if (pid_ <= 0 || Reap(false)) return;
  kill(pid_, SIGTERM);
  // The grace period is stretched by Scaled inside WaitForExit; past it, SIGKILL cannot be
  // ignored, so the blocking reap returns.
  if (!WaitForExit(grace)) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
}

}  // namespace testsupport
