// What the station's page costs measuring: the MEASURE round trip through the exchange files and
// the time of one Measure call, with the page off, on but not looked at, and on with clients
// polling it as fast as they can (status, both live pictures and the metrics, back to back); and
// the station's CPU use over each run.
//
//   page_bench [--requests N] [--pollers K]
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
  double measureMs = -1;  // mean over the run's Measure calls (-1: not visible without the page)
  double cpuPercent = 0;  // of one core, over the run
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

Figures Run(Mode mode, int requests, int pollers) {
  pagetest::PageSetup setup;
  if (mode == Mode::Off) setup.httpTable = "";
  pagetest::PageStation page(setup);
  Figures figures;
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
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  figures.cpuPercent = 100 * (CpuSeconds(page.station->pid()) - cpuBefore) / wall;
  if (port != 0) {
    const auto after = MeasureHistogram(port);
    if (after.first > before.first) {
      figures.measureMs = 1000 * (after.second - before.second) / (after.first - before.first);
    }
  }
  stop = true;
  for (auto& client : clients) client.join();
  figures.pageRequests = served;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 40;
  int pollers = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--requests") == 0) requests = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--pollers") == 0) pollers = std::atoi(argv[i + 1]);
  }
  std::printf("%d MEASURE round trips per run through the files (simulated camera and scale)\n",
              requests);
  std::printf("%-28s %10s %10s %10s %12s %9s %14s\n", "page", "median ms", "p90 ms", "max ms",
              "Measure ms", "CPU %", "page requests");
  double baseMedian = 0;
  double idleMeasure = 0;
  for (const Mode mode : {Mode::Off, Mode::Idle, Mode::Polled}) {
    const Figures f = Run(mode, requests, pollers);
    const char* name = mode == Mode::Off    ? "off"
                       : mode == Mode::Idle ? "on, nobody looking"
                                            : "on, polled at full speed";
    const double median = Quantile(f.roundTripMs, 0.5);
    char measure[32] = "-";
    if (f.measureMs >= 0) std::snprintf(measure, sizeof measure, "%.2f", f.measureMs);
    std::printf("%-28s %10.1f %10.1f %10.1f %12s %9.1f %14ld\n", name, median,
                Quantile(f.roundTripMs, 0.9), Quantile(f.roundTripMs, 1.0), measure, f.cpuPercent,
                f.pageRequests);
    if (mode == Mode::Off) baseMedian = median;
    if (mode == Mode::Idle) idleMeasure = f.measureMs;
    if (mode == Mode::Polled) {
      std::printf(
          "\npolled against off: round trip %+.1f %%; Measure against nobody looking: "
          "%+.1f %%\n",
          100 * (median - baseMedian) / baseMedian,
          idleMeasure > 0 ? 100 * (f.measureMs - idleMeasure) / idleMeasure : 0.0);
    }
  }
  return 0;
}
