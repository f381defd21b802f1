// dimctl events and dimctl version: read from the station's working folder, no exchange needed.
#include "tools/dimctl/Trail.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/dimctl/Readable.h"
#include "trade/EventTrail.h"
#include "trade/SoftwareIdentity.h"

namespace dimctl {
namespace {

// Returns false only when the file cannot be opened; otherwise text receives the whole content,
// read as bytes.
bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

}  // namespace

// trade::ReadTrailText splits the trail into events. Events with counter at or above from are
// printed, then torn lines and the chain verdict go to err. out is flushed first so the verdict
// follows the listing on a shared terminal. A missing trail or a broken chain returns 1; torn
// lines alone do not change the exit code.
int PrintEvents(const std::string& workdir, std::uint64_t from, bool json, std::ostream& out,
                std::ostream& err) {
  const std::string path = workdir + "/" + trade::kTrailPath;
  std::string text;
  if (!ReadWhole(path, &text)) {
    err << "dimctl: no audit trail at " << path << " (the station keeps one in trade mode only)\n";
    return kExitRefused;
  }
  const trade::TrailReading reading = trade::ReadTrailText(text);
  for (const trade::TrailEvent& event : reading.events) {
    // With from 0 every event is printed.
    if (event.counter < from) continue;
    if (json) {
      // The line exactly as the trail holds it, so its hash can be checked again.
      out << event.text << "\n";
    } else {
      out << trade::ReadableEvent(event) << "\n";
    }
  }
  out << std::flush;
  for (const std::size_t line : reading.tornLines) {
    err << "dimctl: line " << line << " of " << path << " is torn (cut off by a crash?)\n";
  }
  // Events before the break have already been printed; only the exit code and this message mark
  // the break.
  if (!reading.Intact()) {
    err << "dimctl: the audit trail is broken at line " << reading.brokenLine << " (counter "
        << reading.brokenCounter << "): " << reading.brokenReason << "\n";
    return kExitRefused;
  }
  err << "dimctl: " << reading.events.size() << " changes, chain intact, counter "
      << reading.lastCounter << "\n";
  return kExitOk;
}

// The station identity counts only as an object with string version and sha256 members; anything
// else becomes null, so dimctl's own identity is always printed. An unknown station identity is
// reported on err and gives exit 1.
int PrintVersion(const std::string& workdir, bool json, std::ostream& out, std::ostream& err) {
  trade::SoftwareIdentity own = trade::IdentifySoftware();
  const std::string path = workdir + "/software.json";
  std::string text;
  nlohmann::json station = nullptr;
  if (ReadWhole(path, &text)) {
    station = nlohmann::json::parse(text, nullptr, false);
    if (!station.is_object() || !station.contains("version") || !station["version"].is_string() ||
        !station.contains("sha256") || !station["sha256"].is_string()) {
      station = nullptr;
    }
  }
  if (json) {
    nlohmann::json doc = {{"dimctl", {{"version", own.version}, {"sha256", own.sha256}}}};
    // Only the two identity members are copied out of software.json; in JSON mode an unknown
    // station shows as null.
    doc["station"] = station.is_object() ? nlohmann::json{{"version", station["version"]},
                                                          {"sha256", station["sha256"]}}
                                         : nlohmann::json(nullptr);
    out << doc.dump() << "\n";
  } else {
    out << "dimctl " << own.version << " sha256:" << own.sha256 << "\n";
    if (station.is_object()) {
      out << "station: dimcore " << station["version"].get<std::string>()
          << " sha256:" << station["sha256"].get<std::string>() << " (at its last start in "
          << workdir << ")\n";
    }
  }
  if (!station.is_object()) {
    err << "dimctl: the station's identity is unknown: no readable " << path << "\n";
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace dimctl
