// The audit trail and the software's identity through the real station: each counted change, the
// counter across restarts, the page, /metrics and dimctl.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/Sha256.h"
#include "tests/e2e/PageStation.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TempDir.h"
#include "trade/EventTrail.h"

namespace {

using nlohmann::json;
using pagetest::PageStation;
using testsupport::FileExists;
using testsupport::ReadFile;
using namespace std::chrono_literals;

const std::string kTradeTable = "[trade]\nenabled = true\n";

// Runs dimctl in the station's folder; its standard output, and its exit status in `status`.
std::string Dimctl(const std::string& folder, const std::string& words, int* status) {
  const std::string command =
      "cd '" + folder + "' && " + std::string(DIMCTL_BINARY) + " " + words + " 2>/dev/null";
  return testsupport::RunCommand(command, status);
}

trade::TrailReading Trail(const PageStation& s) {
  return trade::ReadTrailText(ReadFile(s.run.file(trade::kTrailPath)));
}

// Waits until the trail holds at least count whole events.
bool TrailHolds(const PageStation& s, size_t count) {
  return testsupport::WaitUntil([&] { return Trail(s).events.size() >= count; }, 20s);
}

// The events after the first `skip`, by what they changed.
std::multiset<std::string> WhatSince(const trade::TrailReading& r, size_t skip) {
  std::multiset<std::string> what;
  for (size_t i = skip; i < r.events.size(); ++i) what.insert(r.events[i].what);
  return what;
}

// SET_CONFIGURATION of the current parameters with the given ones changed; the response.
json SetParameters(PageStation& s, const json& changes) {
  json request = json::parse(testsupport::Ask(s.run, R"({"COMMAND":"GET_CONFIGURATION"})"));
  request.erase("STATUS");
  for (auto it = request.begin(); it != request.end();) {
    it = it.key().rfind("SERVER_", 0) == 0 || it.key().rfind("MEASURE_", 0) == 0 ? request.erase(it)
                                                                                 : std::next(it);
  }
  request.update(changes);
  request["COMMAND"] = "SET_CONFIGURATION";
  return json::parse(testsupport::Ask(s.run, request.dump()), nullptr, false);
}

// The same station folder and devices, started again with the configuration as it is now.
void Restart(PageStation& s) {
  s.station.reset();
  s.station = std::make_unique<testsupport::StationProcess>(
      s.run.path(), std::vector<std::string>{"disable_automeasure"},
      std::map<std::string, std::string>{{"DIMCORE_SCALES_DEVICE", s.scale.path()},
                                         {"DIMCORE_CAMERA_SCENE", s.run.file("scene.json")}});
}

std::string Identity() {
  return "dimcore " DIMCORE_VERSION " sha256:" + core::Sha256OfFile(DIMCORE_BINARY);
}

TEST(AuditTrail, TradeModeOffCountsNothingButShowsTheIdentity) {
  PageStation s;
  ASSERT_TRUE(s.Ready()) << s.station->Stdout();
  EXPECT_NE(s.station->Stdout().find("CORE: Software: " + Identity() + "\n"), std::string::npos)
      << s.station->Stdout();
  EXPECT_EQ(SetParameters(s, {{"MIN_AREA", 150}, {"MAX_AREA", 200000}})["STATUS"], true);

  auto client = s.Client();
  const auto metrics = client->Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("dimcore_software_info{version=\"" DIMCORE_VERSION "\",sha256=\"" +
                               core::Sha256OfFile(DIMCORE_BINARY) + "\"} 1\n"),
            std::string::npos)
      << metrics->body;
  EXPECT_EQ(metrics->body.find("dimcore_event_counter"), std::string::npos);
  const auto status = client->Get("/api/status");
  ASSERT_TRUE(status);
  const json doc = json::parse(status->body);
  EXPECT_EQ(doc["software"]["version"], DIMCORE_VERSION);
  EXPECT_EQ(doc["software"]["sha256"], core::Sha256OfFile(DIMCORE_BINARY));
  EXPECT_TRUE(doc["event_counter"].is_null());

  EXPECT_FALSE(FileExists(s.run.file("audit"))) << "nothing of the trail without trade mode";
  int code = -1;
  Dimctl(s.run.path(), "events", &code);
  EXPECT_EQ(code, 1);
  const std::string version = Dimctl(s.run.path(), "version", &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(version.find("station: " + Identity()), std::string::npos) << version;
}

TEST(AuditTrail, CountsEachChangeAndNeverGoesDown) {
  pagetest::PageSetup setup;
  setup.httpTable += kTradeTable;
  PageStation s(setup);
  ASSERT_TRUE(s.Ready()) << s.station->Stdout();

  // The first start: the software and the configuration file as changes from nothing, the
  // start-up calibration with its distance, the scale's first zero.
  ASSERT_TRUE(TrailHolds(s, 4)) << s.station->Stdout();
  trade::TrailReading r = Trail(s);
  EXPECT_TRUE(r.Intact()) << r.brokenReason;
  EXPECT_EQ(WhatSince(r, 0), (std::multiset<std::string>{"SOFTWARE", "CONFIGURATION_FILE",
                                                         "CALIBRATE", "SCALE_ZERO"}));
  const std::string configDigest = core::Sha256OfFile(s.run.file("configs/appconfig.toml"));
  for (const trade::TrailEvent& e : r.events) {
    EXPECT_EQ(e.software, Identity());
    const std::map<std::string, std::string> expected = {{"SOFTWARE", Identity()},
                                                         {"CONFIGURATION_FILE", configDigest},
                                                         {"CALIBRATE", "platform 1000.0 mm"},
                                                         {"SCALE_ZERO", "0.000 kg"}};
    EXPECT_EQ(e.newValue, expected.at(e.what)) << e.what;
    EXPECT_EQ(e.oldValue, "") << e.what;
  }

  // Each parameter changed: one event with both values, in the parameters' order (the default
  // MAX_AREA lies beyond what a client may set, so a client's first SET changes it too).
  const json before = json::parse(testsupport::Ask(s.run, R"({"COMMAND":"GET_CONFIGURATION"})"));
  EXPECT_EQ(SetParameters(s, {{"MIN_AREA", 150}, {"MAX_AREA", 200000}})["STATUS"], true);
  r = Trail(s);
  ASSERT_EQ(r.events.size(), 6u);
  EXPECT_EQ(r.events[4].what, "SET_CONFIGURATION MIN_AREA");
  EXPECT_EQ(r.events[4].oldValue, before["MIN_AREA"].dump());
  EXPECT_EQ(r.events[4].newValue, "150.0");
  EXPECT_EQ(r.events[4].counter, 5u);
  EXPECT_EQ(r.events[5].what, "SET_CONFIGURATION MAX_AREA");
  EXPECT_EQ(r.events[5].oldValue, before["MAX_AREA"].dump());
  EXPECT_EQ(r.events[5].newValue, "200000.0");
  // The same values again, or values refused: nothing changed, nothing counted.
  EXPECT_EQ(SetParameters(s, {{"MIN_AREA", 150}})["STATUS"], true);
  EXPECT_EQ(SetParameters(s, {{"MIN_AREA", 5}})["STATUS"], false);
  EXPECT_EQ(Trail(s).events.size(), 6u);
  // One parameter: one event.
  EXPECT_EQ(SetParameters(s, {{"MIN_AREA", 160}})["STATUS"], true);
  r = Trail(s);
  ASSERT_EQ(r.events.size(), 7u);
  EXPECT_EQ(r.events[6].what, "SET_CONFIGURATION MIN_AREA");
  EXPECT_EQ(r.events[6].oldValue, "150.0");
  EXPECT_EQ(r.events[6].newValue, "160.0");

  // CALIBRATE on a platform moved away and a loaded scale: the distance and the zero, old and new.
  testsupport::WriteFileAtomically(
      s.run.file("scene.json"),
      R"({"platform_distance_mm": 1100, "boxes": [{"size_mm": [240, 160, 120],
          "center_mm": [120, 60], "yaw_deg": 15}]})");
  EXPECT_EQ(json::parse(s.Ask("CALIBRATE"), nullptr, false)["STATUS"], true);
  ASSERT_TRUE(TrailHolds(s, 9)) << s.station->Stdout();
  r = Trail(s);
  EXPECT_EQ(WhatSince(r, 7), (std::multiset<std::string>{"CALIBRATE", "SCALE_ZERO"}));
  for (size_t i = 7; i < r.events.size(); ++i) {
    const trade::TrailEvent& e = r.events[i];
    if (e.what == "CALIBRATE") {
      EXPECT_EQ(e.oldValue, "platform 1000.0 mm");
      EXPECT_EQ(e.newValue, "platform 1100.0 mm");
    } else {
      EXPECT_EQ(e.oldValue, "0.000 kg");
      EXPECT_EQ(e.newValue, "1.250 kg");
    }
  }

  // The page, its API and its metrics show the counter; dimctl prints the trail and the identity.
  auto client = s.Client();
  const auto status = client->Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(json::parse(status->body)["event_counter"], 9);
  const auto metrics = client->Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("\ndimcore_event_counter 9\n"), std::string::npos) << metrics->body;
  int code = -1;
  const std::string readable = Dimctl(s.run.path(), "events", &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(readable.find("SET_CONFIGURATION MIN_AREA: 150.0 -> 160.0"), std::string::npos)
      << readable;
  const std::string lines = Dimctl(s.run.path(), "--json events --from 8", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testsupport::CountOccurrences(lines, "\n"), 2u) << lines;
  EXPECT_EQ(json::parse(lines.substr(0, lines.find('\n')))["counter"], 8);
  EXPECT_EQ(lines, r.events[7].text + "\n" + r.events[8].text + "\n") << "as the trail holds them";

  // Restarted with the same file and software: only the start-up calibration and zero, numbered
  // on from the trail.
  Restart(s);
  ASSERT_TRUE(TrailHolds(s, 11)) << s.station->Stdout();
  r = Trail(s);
  EXPECT_EQ(WhatSince(r, 9), (std::multiset<std::string>{"CALIBRATE", "SCALE_ZERO"}));
  EXPECT_NE(s.station->Stdout().find("CORE: Event counter: 9\n"), std::string::npos)
      << s.station->Stdout();

  // A changed configuration file at the next start: one change, from the digest recorded before.
  s.station.reset();
  s.run.WriteConfig(ReadFile(s.run.file("configs/appconfig.toml")) + "# edited\n");
  Restart(s);
  ASSERT_TRUE(TrailHolds(s, 14)) << s.station->Stdout();
  r = Trail(s);
  EXPECT_EQ(WhatSince(r, 11),
            (std::multiset<std::string>{"CONFIGURATION_FILE", "CALIBRATE", "SCALE_ZERO"}));
  EXPECT_EQ(r.events[11].what, "CONFIGURATION_FILE");
  EXPECT_EQ(r.events[11].oldValue, configDigest);
  EXPECT_EQ(r.events[11].newValue, core::Sha256OfFile(s.run.file("configs/appconfig.toml")));

  // Over every start the counter went up by one at each change, and the chain holds.
  EXPECT_TRUE(r.Intact()) << r.brokenReason;
  EXPECT_TRUE(r.tornLines.empty());
  for (size_t i = 0; i < r.events.size(); ++i) EXPECT_EQ(r.events[i].counter, i + 1);

  // A line edited by hand, and a last line cut off by a crash after its counter: both said at the
  // next start; the torn line stays, and its counter is not given out again.
  s.station.reset();
  std::string text = ReadFile(s.run.file(trade::kTrailPath));
  text.replace(text.find("\"new\":\"160.0\""), 13, "\"new\":\"170.0\"");
  const std::string torn = "{\"counter\":15,\"time\":\"2026-";
  testsupport::WriteFile(s.run.file(trade::kTrailPath), text + torn);
  Restart(s);
  ASSERT_TRUE(s.station->WaitForStdout(
      "TRADE: The audit trail audit/events.log ends in a torn line (line 15): kept as it is; the "
      "counter continues after 15\n",
      20s))
      << s.station->Stdout();
  ASSERT_TRUE(s.station->WaitForStdout(
      "TRADE: The audit trail audit/events.log is broken at line 7 (counter 7)", 20s))
      << s.station->Stdout();
  ASSERT_TRUE(TrailHolds(s, 16)) << s.station->Stdout();
  r = Trail(s);
  EXPECT_EQ(r.tornLines, std::vector<size_t>{15});
  EXPECT_EQ(r.events[14].counter, 16u);
  EXPECT_EQ(r.events[15].counter, 17u);
  EXPECT_EQ(ReadFile(s.run.file(trade::kTrailPath)).substr(0, text.size() + torn.size()),
            text + torn);
  Dimctl(s.run.path(), "events", &code);
  EXPECT_EQ(code, 1) << "dimctl events names the broken chain";
}

}  // namespace
