/*
 * Shared helpers and expected replies for the end-to-end tests that drive a running station
 * through its request and response files. The reply strings are built from one shared error-flag
 * fragment; because they sit in one translation unit after it, that fragment is initialised first.
 * The sending helpers clear stale files before writing a request, then poll the console or the
 * file system with timeouts rather than block.
 */
#include "tests/e2e/StationExchange.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

namespace e2e {

using testsupport::FileExists;

const std::vector<std::string> kQuietStation = {"disable_lidar", "disable_scales",
                                                "disable_automeasure"};
const std::vector<std::string> kNoDevices = {"disable_lidar", "disable_scales"};

namespace {
// The seven error flags, all false, shared by the reply texts below.
const std::string kNoErrors =
    "\"MEASURE_ERROR_EMPTY_W\":false,\"MEASURE_ERROR_EMPTY_X\":false,"
    "\"MEASURE_ERROR_EMPTY_Y\":false,\"MEASURE_ERROR_EMPTY_Z\":false,"
    "\"MEASURE_ERROR_HANDS_DETECTED\":false,\"SERVER_ERROR_NO_LIDAR\":false,"
    "\"SERVER_ERROR_NO_SCALES\":false";
}

// Spelled out in full, yet the same text as "{" + kNoErrors + ",\"STATUS\":true}\n".
const std::string kPingResponse =
    "{\"MEASURE_ERROR_EMPTY_W\":false,\"MEASURE_ERROR_EMPTY_X\":false,\"MEASURE_ERROR_EMPTY_Y\":"
    "false,\"MEASURE_ERROR_EMPTY_Z\":false,\"MEASURE_ERROR_HANDS_DETECTED\":false,\"SERVER_ERROR_"
    "NO_LIDAR\":false,\"SERVER_ERROR_NO_SCALES\":false,\"STATUS\":true}\n";
const std::string kStatusFalseResponse = "{" + kNoErrors + ",\"STATUS\":false}\n";
const std::string kMeasureResponse =
    "{" + kNoErrors +
    ",\"STATUS\":true,\"W\":1234567.0,\"X\":123000.0,\"Y\":456000.0,\"Z\":789000.0}\n";
const std::string kDefaultConfiguration =
    "{\"DIGITAL_GAIN\":2,\"DRAW_SIZE\":true,\"FOW_HEIGHT\":40.0,\"FOW_WIDTH\":65.0,"
    "\"MAX_AREA\":200000000.0,\"MAX_DEPTH\":16.0,\"MEASURE_ERROR_EMPTY_W\":false,"
    "\"MEASURE_ERROR_EMPTY_X\":false,\"MEASURE_ERROR_EMPTY_Y\":false,"
    "\"MEASURE_ERROR_EMPTY_Z\":false,\"MEASURE_ERROR_HANDS_DETECTED\":false,\"MIN_AREA\":100.0,"
    "\"MIN_DEPTH\":0.28999999165534973,\"REGION_HEIGHT\":550.0,\"REGION_OFFSET_X\":0,"
    "\"REGION_OFFSET_Y\":40,\"REGION_WIDTH\":680.0,\"SERVER_ERROR_NO_LIDAR\":false,"
    "\"SERVER_ERROR_NO_SCALES\":false,\"VISUAL_PRESET\":3}\n";

bool SendUnanswerable(const testsupport::RunFolder& run, testsupport::StationProcess& station,
                      const std::string& request) {
  // Counted beforehand so that only an error line caused by this request satisfies the wait.
  const size_t errorsBefore = testsupport::CountOccurrences(station.Stdout(), "Error occurred: ");
  // A response left from an earlier request would otherwise be mistaken for a new one.
  std::remove(run.response().c_str());
  testsupport::WriteFileAtomically(run.request(), request);
  // Succeeds only when both the new error line appears and the station has consumed the request
  // file.
  return station.WaitForStdoutCount("Error occurred: ", errorsBefore + 1, 10s) &&
         testsupport::WaitUntil([&] { return !FileExists(run.request()); }, 10s);
}

std::string MissingInOrder(const std::string& text, const std::vector<std::string>& parts) {
  // Other threads may print between any two lines, so each line is looked for on its own.
  std::vector<std::string> lines;
  for (const std::string& part : parts) {
    // Splits each part into lines that keep their '\n'; "a\nb" gives "a\n" and "b", and an empty
    // part gives no lines.
    for (size_t begin = 0; begin < part.size();) {
      const size_t end = part.find('\n', begin);
      const size_t next = end == std::string::npos ? part.size() : end + 1;
      lines.push_back(part.substr(begin, next - begin));
      begin = next;
    }
  }
  size_t at = 0;
  for (const std::string& part : lines) {
    const size_t found = text.find(part, at);
    if (found == std::string::npos) return part;
    // Each search starts after the previous match, which enforces the order.
    at = found + part.size();
  }
  return "";
}

std::string WaitForInOrder(testsupport::StationProcess& station,
                           const std::vector<std::string>& parts,
                           std::chrono::milliseconds timeout) {
  std::string missing;
  // The timeout result is ignored; missing holds the outcome of the final check.
  testsupport::WaitUntil(
      [&] {
        missing = MissingInOrder(station.Stdout(), parts);
        return missing.empty();
      },
      timeout);
  return missing;
}

std::string WithRequestPath(std::string text, const testsupport::RunFolder& run) {
  const std::string placeholder = "{RX}";
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), run.request());
  }
  return text;
}

bool KillAroundTheAnswer(const testsupport::RunFolder& run, testsupport::StationProcess& station,
                         std::chrono::milliseconds wait) {
  std::remove(run.response().c_str());
  testsupport::WriteFileAtomically(run.request(), "{\"COMMAND\":\"MEASURE\"}");
  // Polls every millisecond; whether the answer came or the wait ran out, the kill follows.
  testsupport::WaitUntil([&] { return testsupport::FileExists(run.response()); }, wait, 1ms);
  station.Signal(SIGKILL);
  EXPECT_TRUE(station.WaitForExit());
  // Checked only after the process has exited, so no late write can change the result.
  const bool answered = testsupport::FileExists(run.response());
  std::remove(run.response().c_str());
  std::remove(run.request().c_str());
  return answered;
}

}  // namespace e2e
