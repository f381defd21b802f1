#include "scales/WeightWorker.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>

#include "scales/rs232.h"

bool FramesAgree(const WeightningData::Frame& earlier, const WeightningData::Frame& later) {
  const bool bothUnstable = (earlier[0] & 0x80) == 0 && (later[0] & 0x80) == 0;
  return bothUnstable || earlier == later;
}

bool TakeAnswer(WeightningData& data, const unsigned char* answer, int count) {
  // Whatever this answer is, the one before it is no longer the previous answer.
  const std::optional<WeightningData::Frame> previous = data.PendingFrame;
  data.PendingFrame.reset();
  if (count < WeightningData::kFrameSize) {
    if (count > 0) ++data.ShortFrames;
    return false;
  }
  if ((answer[0] & WeightningData::kUnusedBits) != 0) {
    ++data.InvalidFrames;
    return false;
  }
  WeightningData::Frame frame;
  std::copy(answer, answer + WeightningData::kFrameSize, frame.begin());
  data.PendingFrame = frame;
  if (!previous || !FramesAgree(*previous, frame)) return false;
  data.parse(frame.data());
  ++data.GoodFrames;
  return true;
}

WeightWorker::~WeightWorker() {
  finished_ = true;
  if (worker_) {
    worker_->join();
    worker_.reset();
  }
  // Only after the join: the polling thread must never use a closed descriptor.
  if (portOpen_) {
    RS232_CloseComport(comPortNumber_);
    portOpen_ = false;
  }
}

bool WeightWorker::init(int comPortNumber, const std::string& device) {
  comPortNumber_ = comPortNumber;
  const int failed = device.empty()
                         ? RS232_OpenComport(comPortNumber, kBaudrate, kMode, 0)
                         : RS232_OpenComportOn(comPortNumber, device.c_str(), kBaudrate, kMode, 0);
  if (failed != 0) {
    // Frozen: operators and their log filters know this line.
    std::cout << "Can not open comport\n";
    return false;
  }
  portOpen_ = true;
  finished_ = false;
  needToCalibrate_ = true;
  try {
    worker_ = std::make_unique<std::thread>(&WeightWorker::work, this);
  } catch (const std::exception& e) {
    // No thread to poll with (resources exhausted): give the port back and report it like a port
    // that cannot be used.
    RS232_CloseComport(comPortNumber_);
    portOpen_ = false;
    std::cout << std::string("Can not open comport (") + e.what() + ")\n";
    return false;
  }
  return true;
}

WeightningData WeightWorker::getWeightningData() const {
  std::lock_guard<std::mutex> lock(dataMutex_);
  return weightningData_;
}

void WeightWorker::setCalibrate(bool calibrate) {
  // Under the record's lock, so that a request made while a zeroing is being done is not cleared
  // together with the one that zeroing served.
  std::lock_guard<std::mutex> lock(dataMutex_);
  needToCalibrate_ = calibrate;
}

bool WeightWorker::getCalibrate() const { return needToCalibrate_; }

void WeightWorker::work() {
  using Clock = std::chrono::steady_clock;
  while (!finished_) {
    if (needToCalibrate_) {
      setZero();
      std::this_thread::sleep_for(kPause);
    }
    // Bytes still waiting belong to no request of ours (noise, a late or over-long answer): read
    // together with the next answer they would shift every frame from then on.
    RS232_flushRX(comPortNumber_);
    RS232_SendByte(comPortNumber_, kWeightRequest);
    const Clock::time_point asked = Clock::now();
    const Clock::time_point nextRequest = asked + kPollPeriod;
    std::this_thread::sleep_for(kPause);
    unsigned char answer[WeightningData::kFrameSize] = {0, 0, 0, 0, 0};
    const int count = readAnswer(answer, nextRequest);
    const Clock::time_point arrived = Clock::now();
    // A byte waiting right behind the fifth: two answers ran together (a late one and ours) and
    // their bytes cannot be told apart, so none of them is taken. The rest is flushed before the
    // next request.
    unsigned char extra = 0;
    const bool runTogether =
        count >= WeightningData::kFrameSize && RS232_PollComport(comPortNumber_, &extra, 1) > 0;
    {
      std::lock_guard<std::mutex> lock(dataMutex_);
      if (runTogether) {
        ++weightningData_.RunTogetherFrames;
        weightningData_.PendingFrame.reset();
      } else if (TakeAnswer(weightningData_, answer, count)) {
        weightningData_.LastFrameTime = arrived;
      }
    }
    std::this_thread::sleep_until(nextRequest);
  }
}

int WeightWorker::readAnswer(unsigned char* answer,
                             std::chrono::steady_clock::time_point deadline) {
  int got = 0;
  for (;;) {
    const int n = RS232_PollComport(comPortNumber_, answer + got, WeightningData::kFrameSize - got);
    // A read error ends the answer: what came before it is all there is.
    if (n < 0) return got > 0 ? got : n;
    got += n;
    if (got >= WeightningData::kFrameSize || std::chrono::steady_clock::now() >= deadline) {
      return got;
    }
    std::this_thread::sleep_for(kReadStep);
  }
}

void WeightWorker::setZero() {
  {
    std::lock_guard<std::mutex> lock(dataMutex_);
    if (weightningData_.setZero()) needToCalibrate_ = false;
  }
  std::this_thread::sleep_for(kPause);
}
