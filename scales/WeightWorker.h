#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "scales/WeightningData.h"

// Owns the scale's serial port and a polling thread that asks the scale for its weight about ten
// times a second ('J', then a five-byte answer), keeps the decoded frame with the time it arrived
// and zeroes the scale at its first stable frame after each request to do so.
class WeightWorker {
 public:
  // The scale's line.
  static constexpr int kBaudrate = 4800;
  static constexpr const char* kMode = "8N1";
  static constexpr unsigned char kWeightRequest = 0x4A;  // 'J'
  // The worker's own pauses: after a zeroing attempt, after it, and before the answer's first read.
  static constexpr std::chrono::milliseconds kPause{50};
  // One poll: the answer is first read kPause after the request; an incomplete one is read on
  // every kReadStep until it is whole or kPollPeriod has passed since the request, which is also
  // when the next request goes out.
  static constexpr std::chrono::milliseconds kPollPeriod{100};
  static constexpr std::chrono::milliseconds kReadStep{5};

  WeightWorker() = default;
  // Stops and joins the polling thread, then closes the port.
  ~WeightWorker();
  WeightWorker(const WeightWorker&) = delete;
  WeightWorker& operator=(const WeightWorker&) = delete;

  // Opens the port (4800 baud, 8N1, no flow control) on device, or on the port table's entry when
  // device is empty, and starts polling; a zeroing is pending from the start. False, after printing
  // "Can not open comport", when the port cannot be opened.
  bool init(int comPortNumber, const std::string& device = {});
  // A consistent copy of the decoded state: one frame, the time it arrived and one zero offset.
  WeightningData getWeightningData() const;
  void setCalibrate(bool calibrate);
  // Whether a zeroing is pending.
  bool getCalibrate() const;

 private:
  void work();
  void setZero();
  // The bytes of one answer, read until they make a frame or the deadline passes: their count, or
  // a negative number after a read error with nothing read.
  int readAnswer(unsigned char* answer, std::chrono::steady_clock::time_point deadline);

  int comPortNumber_ = -1;
  std::atomic<bool> needToCalibrate_{false};
  std::unique_ptr<std::thread> worker_;
  std::atomic<bool> finished_{false};
  WeightningData weightningData_;
  // Serialises the polling thread's decoding and zeroing with the owner's copies.
  mutable std::mutex dataMutex_;
  bool portOpen_ = false;
};

// Hands one answer of the scale to data: the bytes one request brought (count may be anything a
// read gives back). Only a whole frame counts (the first five bytes of a longer answer; the worker
// drops the rest before its next request). An answer of one to four bytes is dropped and counted in
// data.ShortFrames: its missing bytes would decode as zero and give a plausible wrong weight. A
// frame with any of the unused bits of byte 0 set is noise: dropped and counted in
// data.InvalidFrames. A clean frame is decoded only when the answer before it was a clean frame
// that agrees with it (FramesAgree); anything else only waits for the next answer. Returns whether
// a frame was decoded.
bool TakeAnswer(WeightningData& data, const unsigned char* answer, int count);

// Two consecutive frames tell the same: both unstable (the weight then reads 0 whatever they
// carry), or byte for byte the same.
bool FramesAgree(const WeightningData::Frame& earlier, const WeightningData::Frame& later);
