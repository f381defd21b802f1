// What the station's page costs measuring: the MEASURE round trip through the exchange files and
// the time of one Measure call, with the page off, on but not looked at, and on with clients
// polling it as fast as they can (status, both live pictures and the metrics, back to back); and
// the station's CPU use over each run.
//
//   page_bench [--requests N] [--rounds R] [--pollers K]
//
// The three runs take turns R times (N requests each), so that the machine's drift falls on all
// three alike.
//
// Runs the real station on the simulated camera and a pseudo-terminal scale in temporary folders.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/PageStation.h"
#include "tests/support/PrometheusText.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum class Mode { Off, Idle, Polled };

struct Figures {
  std::vector<double> roundTripMs;
  double measureSeconds = 0;  // over the runs' Measure calls (none seen without the page)
  double measureCalls = 0;
  double cpuSeconds = 0;
  double wallSeconds = 0;
  long pageRequests = 0;
};

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index =
      std::min(values.size() - 1, static_cast<size_t>(q * (values.size() - 1) + 0.5));
  return values[index];
}

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Measure's histogram: count and sum.
std::pair<double, double> MeasureHistogram(int port) {
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/metrics");
  testsupport::PrometheusText parsed;
  std::string error;
  if (!res || !testsupport::ParsePrometheusText(res->body, &parsed, &error)) return {0, 0};
  return {parsed.Value("dimcore_measure_seconds_count"),
          parsed.Value("dimcore_measure_seconds_sum")};
}

void Run(Mode mode, int requests, int pollers, Figures& figures) {
  pagetest::PageSetup setup;
  if (mode == Mode::Off) setup.httpTable = "";
  pagetest::PageStation page(setup);
  if (!page.Ready()) {
    std::fprintf(stderr, "the station did not start:\n%s\n", page.station->Stdout().c_str());
    std::exit(1);
  }
  const int port = mode == Mode::Off ? 0 : page.Port();
  std::atomic<bool> stop{false};
  std::atomic<long> served{0};
  std::vector<std::thread> clients;
  if (mode == Mode::Polled) {
    for (int i = 0; i < pollers; ++i) {
      clients.emplace_back([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        while (!stop) {
          for (const char* path :
               {"/api/status", "/api/pictures/color.jpg", "/api/pictures/depth.jpg", "/metrics"}) {
            if (client.Get(path)) ++served;
          }
        }
      });
    }
    // The pictures flowing before the first measurement.
    testsupport::WaitUntil([&] { return served > 100; }, 10s);
  }
  const auto before = port != 0 ? MeasureHistogram(port) : std::pair<double, double>{0, 0};
  const double cpuBefore = CpuSeconds(page.station->pid());
  const auto started = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto asked = Clock::now();
    if (page.Ask("MEASURE").empty()) {
      std::fprintf(stderr, "no answer\n");
      std::exit(1);
    }
    figures.roundTripMs.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
  }
  figures.wallSeconds += std::chrono::duration<double>(Clock::now() - started).count();
  figures.cpuSeconds += CpuSeconds(page.station->pid()) - cpuBefore;
  if (port != 0) {
    const auto after = MeasureHistogram(port);
    figures.measureCalls += after.first - before.first;
    figures.measureSeconds += after.second - before.second;
  }
  stop = true;
  for (auto& client : clients) client.join();
  figures.pageRequests += served;
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (const double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 20;
  int rounds = 3;
  int pollers = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--requests") == 0) requests = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--pollers") == 0) pollers = std::atoi(argv[i + 1]);
  }
  const Mode modes[] = {Mode::Off, Mode::Idle, Mode::Polled};
  Figures figures[3];
  for (int round = 0; round < rounds; ++round) {
    for (int m = 0; m < 3; ++m) Run(modes[m], requests, pollers, figures[m]);
  }
  std::printf(
      "%d MEASURE round trips through the files per kind, in %d rounds (simulated camera "
      "and scale; %d polling clients)\n",
      requests * rounds, rounds, pollers);
  std::printf("%-26s %9s %9s %9s %9s %11s %7s %9s\n", "page", "mean ms", "median", "p90", "max",
              "Measure ms", "CPU %", "requests");
  double measureMs[3] = {0, 0, 0};
  for (int m = 0; m < 3; ++m) {
    const Figures& f = figures[m];
    const char* name = m == 0 ? "off" : m == 1 ? "on, nobody looking" : "on, polled at full speed";
    char measure[32] = "-";
    if (f.measureCalls > 0) {
      measureMs[m] = 1000 * f.measureSeconds / f.measureCalls;
      std::snprintf(measure, sizeof measure, "%.2f", measureMs[m]);
    }
    std::printf("%-26s %9.1f %9.1f %9.1f %9.1f %11s %7.1f %9ld\n", name, Mean(f.roundTripMs),
                Quantile(f.roundTripMs, 0.5), Quantile(f.roundTripMs, 0.9),
                Quantile(f.roundTripMs, 1.0), measure, 100 * f.cpuSeconds / f.wallSeconds,
                f.pageRequests);
  }
  const double off = Mean(figures[0].roundTripMs);
  std::printf(
      "\npolled against off: mean round trip %+.1f %%; Measure polled against nobody "
      "looking: %+.1f %%\n",
      100 * (Mean(figures[2].roundTripMs) - off) / off,
      measureMs[1] > 0 ? 100 * (measureMs[2] - measureMs[1]) / measureMs[1] : 0.0);
  return 0;
}
