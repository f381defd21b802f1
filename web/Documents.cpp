/*
 * Builds the station page's documents from the shared records: StatusDocument assembles one JSON
 * object from the parameters, scale, last result, pictures, console, audit counter and the trade
 * log, and MetricsText writes the counters and gauges in the Prometheus text format. The status
 * builder calls LastDocument, ParametersDocument and AlibiDocument for its sub-objects.
 * MetricsWriter gathers the metrics text in one string stream, with Family's HELP and TYPE lines
 * written before that family's samples. The configuration record is read by both builders; every
 * other record pointer may be null, and its part is then left out or written as JSON null.
 */
#include "web/Documents.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace web {
namespace {

// A float as the exchange documents write it: widened to double.
double Wide(float value) { return static_cast<double>(value); }

// A number in the text format: the shortest form that reads back as the same double (so a
// bucket's bound reads "0.3", not "0.29999999999999999").
std::string Number(double value) {
  // Tries 6 significant digits first and adds one until strtod reads the text back as exactly the
  // same double; if none up to 17 matches, the 17-digit text is returned. For example, 0.3 matches
  // at 6 digits as "0.3", while 0.1 + 0.2 needs all 17 and gives "0.30000000000000004".
  char text[40];
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

class MetricsWriter {
 public:
  // The text format wants the HELP and TYPE lines once per family, ahead of its samples, so each
  // family is opened here before any Sample with its name.
  void Family(const char* name, const char* type, const char* help) {
    out_ << "# HELP " << name << ' ' << help << '\n' << "# TYPE " << name << ' ' << type << '\n';
  }
  // `labels` arrives already joined with commas (see Label); the braces are written only when it
  // is not empty, as `name value` otherwise.
  void Sample(const std::string& name, const std::string& labels, double value) {
    out_ << name;
    if (!labels.empty()) out_ << '{' << labels << '}';
    out_ << ' ' << Number(value) << '\n';
  }
  // Takes one Cumulative reading and indexes it once per bound, then takes its last entry as the
  // total. The vector must therefore be non-empty and hold at least as many entries as there are
  // bounds.
  void Histogram(const char* name, const char* help, const core::Histogram& histogram) {
    Family(name, "histogram", help);
    const std::vector<std::uint64_t> cumulative = histogram.Cumulative();
    const std::vector<double>& bounds = histogram.bounds();
    // With bounds {0.1, 0.3} and cumulative {2, 5, 7}, this writes le="0.1" 2 and le="0.3" 5, then
    // le="+Inf" 7 and _count 7.
    for (size_t i = 0; i < bounds.size(); ++i) {
      Sample(std::string(name) + "_bucket", "le=\"" + Number(bounds[i]) + "\"",
             static_cast<double>(cumulative[i]));
    }
    // The count last and from the same reading as the buckets, so +Inf never falls below them.
    const double total = static_cast<double>(cumulative.back());
    Sample(std::string(name) + "_bucket", "le=\"+Inf\"", total);
    Sample(std::string(name) + "_sum", "", histogram.sum());
    Sample(std::string(name) + "_count", "", total);
  }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// Gives name="value" with the value inserted as it stands; for example, Label("source", "x") gives
// source="x". Callers join several labels with commas.
std::string Label(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + value + "\"";
}

}  // namespace

// Formats a time point as UTC with milliseconds. For a time 2 s and 345 ms into a minute, the
// seconds field reads "02" and the fraction ".345".
std::string IsoTime(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const std::time_t seconds =
      static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  const long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
  // gmtime_r fills `utc`, which counts years from 1900 and months from 0; that is why 1900 and 1
  // are added when printing.
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

// "document" keeps the result's raw text. "result" parses the same text with exceptions turned
// off, so text that is not JSON gives a discarded value instead of throwing out of the status
// request.
nlohmann::json LastDocument(const core::PublishedResult& result) {
  nlohmann::json doc;
  doc["number"] = result.number;
  doc["source"] = result.source;
  doc["method"] = result.method;
  doc["when"] = IsoTime(result.when);
  doc["document"] = result.document;
  doc["result"] = nlohmann::json::parse(result.document, nullptr, false);
  // Trade mode only: the result log's number and the dimensional weight.
  if (result.tradeSequence != 0) doc["trade_sequence"] = result.tradeSequence;
  if (result.dimWeightG) doc["dim_weight_g"] = *result.dimWeightG;
  return doc;
}

// Float fields go through Wide, so JSON shows the double nearest the stored float. For example, a
// MAX_AREA stored as 0.1f is written as 0.10000000149011612.
nlohmann::json ParametersDocument(const ConfigurationStruct& p) {
  return nlohmann::json{{"VISUAL_PRESET", p.VISUAL_PRESET},
                        {"DIGITAL_GAIN", p.DIGITAL_GAIN},
                        {"MIN_DEPTH", Wide(p.MIN_DEPTH)},
                        {"MAX_DEPTH", Wide(p.MAX_DEPTH)},
                        {"MIN_AREA", Wide(p.MIN_AREA)},
                        {"MAX_AREA", Wide(p.MAX_AREA)},
                        {"FOW_WIDTH", Wide(p.FOW_WIDTH)},
                        {"FOW_HEIGHT", Wide(p.FOW_HEIGHT)},
                        {"REGION_WIDTH", Wide(p.REGION_WIDTH)},
                        {"REGION_HEIGHT", Wide(p.REGION_HEIGHT)},
                        {"REGION_OFFSET_X", p.REGION_OFFSET_X},
                        {"REGION_OFFSET_Y", p.REGION_OFFSET_Y},
                        {"DRAW_SIZE", p.DRAW_SIZE}};
}

// Returns null when there is no view, or when the state from the one Read is empty. Each record
// line is parsed on its own, with exceptions turned off, so one bad line cannot stop the rest.
nlohmann::json AlibiDocument(const core::TradeLogView* view) {
  if (view == nullptr) return nullptr;
  const core::TradeLogView::Copy copy = view->Read();
  // Empty until the station has opened the log: trade mode is off.
  if (copy.state.empty()) return nullptr;
  nlohmann::json doc = {{"state", copy.state},
                        {"summary", copy.summary},
                        {"verified_from", copy.verifiedFrom},
                        {"last_sequence", copy.lastSequence},
                        {"records", nlohmann::json::array()}};
  for (const std::string& line : copy.records) {
    doc["records"].push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return doc;
}

// `configuration` and `params` are dereferenced without a check and must be set. `control` is
// copied into the document as it is given.
nlohmann::json StatusDocument(const Records& records, bool control) {
  nlohmann::json doc;
  const ConfigurationStruct parameters = records.configuration->GetAll();
  doc["method"] =
      records.params->MeasureMethod == MeasuringMethod::Footprint ? "footprint" : "contour";
  doc["automeasure"] = records.params->Automeasure.load();
  doc["control"] = control;
  // tilt_deg stays null unless metrics are present and the tilt is at least 0. Calibration stores
  // -1 there when no plane was fitted or the plane was refused.
  doc["calibration"] = {{"platform_distance_mm", Wide(parameters.MAX_DEPTH)},
                        {"tilt_deg", nullptr}};
  if (records.metrics != nullptr && records.metrics->platformTiltDeg.load() >= 0) {
    doc["calibration"]["tilt_deg"] = records.metrics->platformTiltDeg.load();
  }
  doc["parameters"] = ParametersDocument(parameters);
  if (records.scale != nullptr) {
    doc["scale"] = {{"state", core::ScaleStatus::Name(records.scale->state())},
                    {"weight_g", Wide(records.scale->grams())}};
  } else {
    doc["scale"] = nullptr;
  }
  std::optional<core::PublishedResult> last;
  if (records.results != nullptr) last = records.results->Last();
  doc["last"] = last ? LastDocument(*last) : nlohmann::json(nullptr);
  // "frame" and "result" start at 0 so the page always finds them. Width, height and region appear
  // only when a picture set exists.
  nlohmann::json pictures = {{"frame", 0}, {"result", 0}};
  if (records.pictures != nullptr) {
    if (const auto set = records.pictures->Latest()) {
      pictures["frame"] = set->frame;
      pictures["width"] = set->width;
      pictures["height"] = set->height;
      pictures["region"] = {{"x", set->regionX},
                            {"y", set->regionY},
                            {"width", set->regionWidth},
                            {"height", set->regionHeight}};
    }
    if (const auto result = records.pictures->LatestResult()) pictures["result"] = result->number;
  }
  doc["pictures"] = pictures;
  // "total" is the console's own count, while "lines" holds only what Lines returns, so the two
  // can differ.
  nlohmann::json console = {{"total", 0}, {"lines", nlohmann::json::array()}};
  if (records.console != nullptr) {
    console["total"] = records.console->total();
    // Console text may hold any bytes: the server writes the document with invalid UTF-8 replaced.
    for (const std::string& line : records.console->Lines()) console["lines"].push_back(line);
  }
  doc["console"] = console;
  doc["software"] = {{"version", records.softwareVersion}, {"sha256", records.softwareSha256}};
  // Null without an audit trail, so the page can tell "not counted" apart from a counter of 0.
  doc["event_counter"] =
      records.audit != nullptr ? nlohmann::json(records.audit->Counter()) : nlohmann::json(nullptr);
  doc["alibi"] = AlibiDocument(records.tradeLog);
  return doc;
}

// The software info and the platform distance are written on every call. The audit, metrics, scale
// and result families appear only when their record is present, so a scraper sees them missing
// rather than at zero.
std::string MetricsText(const Records& records) {
  MetricsWriter w;
  w.Family("dimcore_software_info", "gauge", "The running software: its version and SHA-256.");
  w.Sample(
      "dimcore_software_info",
      Label("version", records.softwareVersion) + "," + Label("sha256", records.softwareSha256), 1);
  if (records.audit != nullptr) {
    w.Family("dimcore_event_counter", "gauge",
             "Changes to what shapes a result, counted by the audit trail (trade mode).");
    w.Sample("dimcore_event_counter", "", static_cast<double>(records.audit->Counter()));
  }
  if (const core::Metrics* m = records.metrics) {
    using core::Metrics;
    w.Family("dimcore_requests_total", "counter",
             "Requests answered, by command and by the response's STATUS (ok or failed).");
    // Every command is paired with every outcome, including pairs still at zero, so each series
    // exists from the first scrape on.
    for (size_t c = 0; c < Metrics::kCommandCount; ++c) {
      for (size_t o = 0; o < Metrics::kOutcomeCount; ++o) {
        w.Sample("dimcore_requests_total",
                 Label("command", Metrics::CommandName(c)) + "," +
                     Label("outcome", Metrics::OutcomeName(o)),
                 static_cast<double>(m->requests[c][o].load()));
      }
    }
    w.Family("dimcore_unusable_requests_total", "counter",
             "Requests deleted without an answer (not JSON, wrong types, too large, a link).");
    w.Sample("dimcore_unusable_requests_total", "",
             static_cast<double>(m->unusableRequests.load()));
    w.Family("dimcore_measurements_total", "counter",
             "Measurements handed to a client: answered MEASURE, published automeasure results.");
    for (size_t s = 0; s < Metrics::kSourceCount; ++s) {
      w.Sample("dimcore_measurements_total", Label("source", Metrics::SourceName(s)),
               static_cast<double>(m->measurements[s].load()));
    }
    w.Family("dimcore_measurement_flags_total", "counter",
             "Error flags raised in the measurements handed to a client.");
    for (size_t f = 0; f < Metrics::kFlagCount; ++f) {
      w.Sample("dimcore_measurement_flags_total", Label("flag", Metrics::FlagName(f)),
               static_cast<double>(m->flags[f].load()));
    }
    w.Family("dimcore_waits_gave_up_total", "counter",
             "Waits of the command server for a module that ran out.");
    for (size_t k = 0; k < Metrics::kWaitCount; ++k) {
      w.Sample("dimcore_waits_gave_up_total", Label("wait", Metrics::WaitName(k)),
               static_cast<double>(m->waitsGaveUp[k].load()));
    }
    w.Family("dimcore_automeasure_published_total", "counter",
             "Automeasure results written to the automeasure file.");
    // Reads the same counter as the automeasure source of dimcore_measurements_total, exposed once
    // more under its own name.
    w.Sample("dimcore_automeasure_published_total", "",
             static_cast<double>(m->measurements[Metrics::kFromAutomeasure].load()));
    w.Family("dimcore_automeasure_taken_total", "counter",
             "Automeasure results a client took (deleted) before the next cycle.");
    w.Sample("dimcore_automeasure_taken_total", "",
             static_cast<double>(m->automeasureTaken.load()));
    w.Family("dimcore_scale_frames_total", "counter",
             "Answers of the scale: whole frames (good), short ones, two run together (garbled), "
             "frames with unused bits set (invalid).");
    w.Sample("dimcore_scale_frames_total", Label("kind", "good"),
             static_cast<double>(m->scaleFramesGood.load()));
    w.Sample("dimcore_scale_frames_total", Label("kind", "short"),
             static_cast<double>(m->scaleFramesShort.load()));
    w.Sample("dimcore_scale_frames_total", Label("kind", "garbled"),
             static_cast<double>(m->scaleFramesGarbled.load()));
    w.Sample("dimcore_scale_frames_total", Label("kind", "invalid"),
             static_cast<double>(m->scaleFramesInvalid.load()));
    w.Family("dimcore_camera_frame_timeouts_total", "counter",
             "Camera frames that did not arrive in time.");
    w.Sample("dimcore_camera_frame_timeouts_total", "",
             static_cast<double>(m->cameraFrameTimeouts.load()));
    // A negative tilt (the -1 of a calibration without a usable plane) leaves the whole family out
    // instead of reporting -1 degrees.
    if (m->platformTiltDeg.load() >= 0) {
      w.Family("dimcore_platform_tilt_degrees", "gauge",
               "The platform plane's tilt to the camera, fitted at the last calibration.");
      w.Sample("dimcore_platform_tilt_degrees", "", m->platformTiltDeg.load());
    }
    // Both histograms are written through MetricsWriter::Histogram, so each gets its buckets,
    // +Inf, _sum and _count from a single reading.
    w.Histogram("dimcore_measure_round_trip_seconds",
                "A MEASURE from the request seen to its response in place.", m->measureRoundTrip);
    w.Histogram("dimcore_measure_seconds", "One Measure call on a frame pair.", m->measureTime);
  }
  w.Family("dimcore_platform_distance_mm", "gauge",
           "Camera to platform, from the last calibration (MAX_DEPTH).");
  w.Sample("dimcore_platform_distance_mm", "", Wide(records.configuration->GetAll().MAX_DEPTH));
  if (records.scale != nullptr) {
    w.Family("dimcore_scale_weight_grams", "gauge",
             "The scale's weight now (0 while unsettled, silent or missing).");
    w.Sample("dimcore_scale_weight_grams", "", Wide(records.scale->grams()));
  }
  if (records.results != nullptr) {
    if (const auto last = records.results->Last()) {
      // The last result's document is parsed again with exceptions off. The weight gauge is
      // written only when that gives an object whose W is a number; otherwise the family is
      // skipped.
      const auto doc = nlohmann::json::parse(last->document, nullptr, false);
      if (doc.is_object() && doc.contains("W") && doc["W"].is_number()) {
        w.Family("dimcore_last_weight_grams", "gauge", "W of the last result handed to a client.");
        w.Sample("dimcore_last_weight_grams", "", doc["W"].get<double>());
      }
    }
  }
  return w.str();
}

}  // namespace web
