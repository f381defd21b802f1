// Publishing to an MQTT broker: the results per second the publisher sustains (live, and draining
// a backlog after an outage), and the station's MEASURE round trip with publishing off, on, and on
// with the broker away, side by side.
//
//   mqtt_bench [--results N] [--requests K]
//
// Starts its own mosquitto broker on a free loopback port and its own stations in temporary
// folders (power-off replaced by a harmless command).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fleet/Publisher.h"
#include "tests/fleet/MqttBroker.h"
#include "tests/support/StationProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// The queue's mark: how many results have left it (all acknowledged here).
std::uint64_t Done(const std::string& folder) {
  return std::strtoull(testsupport::ReadFile(folder + "/done").c_str(), nullptr, 10);
}

size_t LogRecords(const std::string& folder) {
  const std::string log = testsupport::ReadFile(folder + "/results.log");
  return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
}

core::PublishedResult Result(int number) {
  core::PublishedResult result;
  result.source = "MEASURE";
  result.document =
      "{\"MEASURE_ERROR_EMPTY_W\":false,\"MEASURE_ERROR_EMPTY_X\":false,\"MEASURE_ERROR_EMPTY_Y\":"
      "false,\"MEASURE_ERROR_EMPTY_Z\":false,\"MEASURE_ERROR_HANDS_DETECTED\":false,\"SERVER_"
      "ERROR_NO_LIDAR\":false,\"SERVER_ERROR_NO_SCALES\":false,\"STATUS\":true,\"W\":" +
      std::to_string(number) + ".0,\"X\":123000.0,\"Y\":456000.0,\"Z\":789000.0}";
  result.method = "contour";
  result.when = std::chrono::system_clock::now();
  return result;
}

fleet::Publisher::Options Options(int port, const std::string& folder, size_t limit,
                                  std::ostream& console) {
  fleet::Publisher::Options options;
  options.settings.enabled = true;
  options.settings.host = "127.0.0.1";
  options.settings.port = port;
  options.settings.stationId = "bench";
  options.settings.queueLimit = limit;
  options.inboxLimit = limit;
  options.queueFolder = folder;
  options.firstRetry = 20ms;
  options.longestRetry = 20ms;
  options.console = &console;
  return options;
}

// Offers n results at once and times them until the broker has acknowledged the last (the
// connection is made meanwhile).
double LiveRate(int port, int n) {
  testsupport::TempDir dir;
  std::ostringstream console;
  fleet::Publisher publisher(Options(port, dir.file("q"), static_cast<size_t>(n), console));
  std::thread thread([&] { publisher.Run(); });
  testsupport::WaitUntil([&] { return console.str().find("connected") != std::string::npos; }, 10s,
                         1ms);
  const Clock::time_point start = Clock::now();
  for (int i = 1; i <= n; ++i) publisher.Offer(Result(i));
  const bool all = testsupport::WaitUntil(
      [&] { return Done(dir.file("q")) >= static_cast<std::uint64_t>(n); }, 300s, 1ms);
  const double seconds = Seconds(start);
  publisher.Stop();
  thread.join();
  return all ? n / seconds : -1;
}

// A backlog of n results queued while the broker was away, timed from the broker's return until
// the last is acknowledged.
double DrainRate(fleettest::MqttBroker& broker, int n) {
  testsupport::TempDir dir;
  std::ostringstream console;
  broker.Stop();
  fleet::Publisher publisher(
      Options(broker.port(), dir.file("q"), static_cast<size_t>(n), console));
  std::thread thread([&] { publisher.Run(); });
  for (int i = 1; i <= n; ++i) publisher.Offer(Result(i));
  testsupport::WaitUntil([&] { return LogRecords(dir.file("q")) >= static_cast<size_t>(n); }, 60s,
                         1ms);
  if (!broker.Start().empty()) return -1;
  const Clock::time_point start = Clock::now();
  const bool all = testsupport::WaitUntil(
      [&] { return Done(dir.file("q")) >= static_cast<std::uint64_t>(n); }, 300s, 1ms);
  const double seconds = Seconds(start);
  publisher.Stop();
  thread.join();
  return all ? n / seconds : -1;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const double rank = fraction * static_cast<double>(values.size() - 1);
  const size_t low = static_cast<size_t>(rank);
  const size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (rank - static_cast<double>(low));
}

// k MEASUREs through the files of a station without devices, in ms from the request's
// appearance to the response's, with random gaps so that requests meet the poll at every phase.
std::vector<double> RoundTrips(const std::string& mqttTable, int k) {
  testsupport::RunFolder run;
  run.WriteConfig(run.ConfigText(mqttTable));
  testsupport::StationProcess station(run.path(),
                                      {"disable_lidar", "disable_scales", "disable_automeasure"});
  std::mt19937 random(7);
  std::uniform_int_distribution<int> gap(0, 300);
  std::vector<double> ms;
  for (int i = 0; i < k; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
    std::remove(run.response().c_str());
    testsupport::WriteFile(run.request() + ".bench", "{\"COMMAND\":\"MEASURE\"}");
    const Clock::time_point start = Clock::now();
    std::rename((run.request() + ".bench").c_str(), run.request().c_str());
    if (testsupport::WaitUntil([&] { return testsupport::FileExists(run.response()); }, 30s, 1ms)) {
      ms.push_back(Seconds(start) * 1000.0);
    }
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int results = 5000;
  int requests = 40;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--results") == 0) results = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--requests") == 0) requests = std::atoi(argv[i + 1]);
  }
  fleettest::MqttBroker broker;
  const std::string started = broker.Start();
  if (!started.empty()) {
    std::fprintf(stderr, "%s\n", started.c_str());
    return 1;
  }
  std::printf("publisher, %d results of %zu bytes, QoS 1, queue synced to disk\n", results,
              fleet::Publisher::ResultPayload(Result(1), "bench", 1).size());
  std::printf("  live (offered at once):     %8.0f results/s\n", LiveRate(broker.port(), results));
  std::printf("  backlog after an outage:    %8.0f results/s\n", DrainRate(broker, results));
  std::fflush(stdout);

  std::printf("\nMEASURE round trip, station without devices, %d requests (ms)\n", requests);
  std::printf("  %-28s %8s %8s %8s\n", "", "median", "p95", "max");
  const int away = fleettest::FreePort();
  const struct {
    const char* name;
    std::string table;
  } cases[] = {
      {"publishing off", ""},
      {"publishing on", "\n[mqtt]\nbroker = \"" + broker.Address() + "\"\n"},
      {"on, broker away", "\n[mqtt]\nbroker = \"127.0.0.1:" + std::to_string(away) + "\"\n"},
  };
  for (const auto& c : cases) {
    const std::vector<double> ms = RoundTrips(c.table, requests);
    std::printf("  %-28s %8.1f %8.1f %8.1f%s\n", c.name, Percentile(ms, 0.5), Percentile(ms, 0.95),
                Percentile(ms, 1.0),
                static_cast<int>(ms.size()) == requests ? "" : "  (some unanswered)");
    std::fflush(stdout);
  }
  return 0;
}
