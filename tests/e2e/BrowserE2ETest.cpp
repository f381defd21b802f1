// The station's page in a real browser: Debian's chromium, headless, against the real station on
// the simulated camera and scale. The page loads without console errors, shows the live pictures,
// and after a measurement shows the X, Y, Z and W of the response. A screenshot is kept in the
// build folder (page-screenshot.png).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/PageStation.h"

extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const char* kChromium = "/usr/bin/chromium";

// One run of the headless browser: its standard output and error in files, ended when it overruns.
struct BrowserRun {
  bool finished = false;
  std::string out;
  std::string err;
};

BrowserRun RunBrowser(const testsupport::TempDir& dir, const std::vector<std::string>& extra,
                      const std::string& url) {
  std::vector<std::string> words = {
      kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--user-data-dir=" + dir.file("profile"), "--enable-logging=stderr", "--v=0",
      // Runs the page's timers and fetches for this long (the fetches themselves pause it), then
      // dumps or shoots.
      "--virtual-time-budget=" + std::to_string(testsupport::Scaled(4000ms).count())};
  words.insert(words.end(), extra.begin(), extra.end());
  words.push_back(url);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const std::string outPath = dir.file("browser.out");
  const std::string errPath = dir.file("browser.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that the browser's helper processes end with it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, kChromium, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  BrowserRun run;
  if (failed != 0) return run;
  int status = 0;
  run.finished =
      testsupport::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s, 20ms);
  if (!run.finished) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    kill(-pid, SIGKILL);  // helpers that outlived it
  }
  run.out = testsupport::ReadFile(outPath);
  run.err = testsupport::ReadFile(errPath);
  return run;
}

// The element with this id: its attributes and its text.
struct Element {
  bool found = false;
  std::string attributes;
  std::string text;
};

Element Find(const std::string& dom, const std::string& id) {
  Element element;
  std::smatch match;
  const std::regex pattern("<([a-z]+) ([^>]*id=\"" + id + "\"[^>]*)>([^<]*)");
  if (std::regex_search(dom, match, pattern)) {
    element.found = true;
    element.attributes = match[2];
    element.text = match[3];
  }
  return element;
}

std::string Attribute(const Element& element, const std::string& name) {
  std::smatch match;
  if (std::regex_search(element.attributes, match, std::regex(name + "=\"([^\"]*)\""))) {
    return match[1];
  }
  return "";
}

// The console messages the browser logged (none is expected from the page).
std::vector<std::string> ConsoleLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(":CONSOLE") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

TEST(PageInBrowser, ShowsThePicturesAndTheMeasurement) {
  ASSERT_EQ(access(kChromium, X_OK), 0)
      << kChromium << " is missing: the browser test needs Debian's package chromium "
      << "(scripts/setup.sh installs it)";
  pagetest::PageStation page;
  ASSERT_NE(page.Port(), 0) << page.station->Stdout();
  ASSERT_TRUE(page.Ready()) << page.station->Stdout();
  const std::string line = page.Ask("MEASURE");
  ASSERT_FALSE(line.empty()) << page.station->Stdout();
  const json response = json::parse(line);
  ASSERT_EQ(response["STATUS"], true);
  ASSERT_GT(response["X"].get<double>(), 0);
  ASSERT_EQ(response["W"].get<double>(), 1250);

  // The camera loop publishes pictures once someone looks; the browser is that someone, but on a
  // slow run (sanitizers) the first set may take longer than the page's first polls.
  auto client = page.Client();
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        auto res = client->Get("/api/status");
        return res && json::parse(res->body)["pictures"]["frame"].get<int>() >= 1;
      },
      20s));

  const std::string url = "http://127.0.0.1:" + std::to_string(page.Port()) + "/";
  testsupport::TempDir browserDir;
  const BrowserRun dump = RunBrowser(browserDir, {"--dump-dom"}, url);
  ASSERT_TRUE(dump.finished) << "the browser did not end within its time\n" << dump.err;
  const std::string& dom = dump.out;
  ASSERT_NE(dom.find("</html>"), std::string::npos) << dump.err;

  EXPECT_EQ(ConsoleLines(dump.err), std::vector<std::string>{});
  const Element errors = Find(dom, "errors");
  ASSERT_TRUE(errors.found);
  EXPECT_EQ(Attribute(errors, "data-count"), "0") << errors.text;

  // The live pictures and the measurement's picture arrived and decoded.
  for (const char* picture : {"color", "depth", "result-picture"}) {
    const Element img = Find(dom, picture);
    ASSERT_TRUE(img.found) << picture;
    EXPECT_GE(std::atoi(Attribute(img, "data-frames").c_str()), 1) << picture << "\n" << dom;
    EXPECT_EQ(Attribute(img, "src").rfind("blob:", 0), 0u) << picture;
  }
  EXPECT_NE(Attribute(Find(dom, "color-region"), "style").find("display: block"),
            std::string::npos);

  // The same X, Y, Z and W as the response, to the last digit, and shown rounded.
  for (const auto& [key, digits] :
       std::vector<std::pair<std::string, int>>{{"X", 1}, {"Y", 1}, {"Z", 1}, {"W", 0}}) {
    std::string id = key;
    id[0] = static_cast<char>(std::tolower(id[0]));
    const Element cell = Find(dom, id);
    ASSERT_TRUE(cell.found) << key;
    EXPECT_EQ(json::parse(Attribute(cell, "data-value")).get<double>(), response[key].get<double>())
        << key;
    EXPECT_EQ(cell.text, Fixed(response[key].get<double>(), digits)) << key;
  }
  EXPECT_EQ(Attribute(Find(dom, "result-status"), "data-number"), "1");
  // Every flag of the response, each shown raised or clear as the response has it.
  for (const auto& [name, value] : response.items()) {
    if (name.find("_ERROR_") == std::string::npos) continue;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        dom, match, std::regex("<li [^>]*class=\"([a-z]+)\"[^>]*data-flag=\"" + name + "\"")))
        << name;
    EXPECT_EQ(match[1], value.get<bool>() ? "raised" : "clear") << name;
  }
  EXPECT_EQ(Find(dom, "weight").text, "1250");
  // Control is off: no buttons.
  EXPECT_NE(Find(dom, "control").attributes.find("hidden"), std::string::npos);
  EXPECT_EQ(Find(dom, "scale-state").text, "stable");

  // The screenshot, for whoever looks at the run afterwards.
  const std::string screenshot = std::string(DIMCORE_BUILD_DIR) + "/page-screenshot.png";
  std::remove(screenshot.c_str());
  const BrowserRun shot = RunBrowser(
      browserDir, {"--hide-scrollbars", "--window-size=1280,1400", "--screenshot=" + screenshot},
      url);
  EXPECT_TRUE(shot.finished) << shot.err;
  EXPECT_TRUE(testsupport::PngComplete(screenshot)) << shot.err;
}

}  // namespace
