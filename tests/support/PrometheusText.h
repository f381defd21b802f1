#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A strict reader of the Prometheus text exposition format (version 0.0.4), as a scraper reads
// /metrics: every line must be a comment, a HELP or TYPE line, or a sample; names, labels, escapes
// and values must be well formed; a family's TYPE comes before its samples, once, and its samples
// stand together; no sample repeats a name and label set; counters are not negative; histograms
// have cumulative buckets ending in le="+Inf" equal to _count, and a _sum.
struct PrometheusSample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

struct PrometheusText {
  std::map<std::string, std::string> types;  // family -> counter, gauge, histogram, ...
  std::vector<PrometheusSample> samples;

  // The value of the sample with exactly these labels; NaN when there is none.
  double Value(const std::string& name,
               const std::map<std::string, std::string>& labels = {}) const;
};

// Parses text; false with the first fault (and its line number) in error.
bool ParsePrometheusText(const std::string& text, PrometheusText* out, std::string* error);

}  // namespace testsupport
