#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace core {

// One pair of live pictures as the camera saw them, encoded for a browser.
struct PictureSet {
  std::string colorJpeg;  // the colour picture
  std::string depthJpeg;  // the colourised depth picture, filtered as a measurement filters it
  int width = 0;          // of both pictures, pixels
  int height = 0;
  // The measuring region in the pictures' pixels, for the page to draw (empty when it lies outside
  // them).
  int regionX = 0;
  int regionY = 0;
  int regionWidth = 0;
  int regionHeight = 0;
  std::uint64_t frame = 0;  // counts the sets of this process from 1
  std::chrono::system_clock::time_point when;
};

// The colour snapshot of the last measurement, with the found outline as the measurement drew it.
struct ResultPicture {
  std::string jpeg;
  std::uint64_t number = 0;  // counts the measurements of this process from 1
  std::chrono::system_clock::time_point when;
};

// The pictures the station's page shows. The vision module encodes and publishes pictures only
// while someone looked at them recently (Wanted), so a station whose page nobody opens pays
// nothing. Readers get a shared copy and never hold the lock while they send it: a slow browser
// cannot stall the camera loop.
class LivePictures {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a look keeps the pictures coming.
  static constexpr std::chrono::seconds kInterest{10};

  // A reader says it is looking (the page's thread, at every request for pictures or status).
  void Look() { lastLook_ = Clock::now().time_since_epoch().count(); }
  bool Wanted() const;

  void Publish(PictureSet pictures);
  void PublishResult(std::string jpeg);
  std::shared_ptr<const PictureSet> Latest() const;
  std::shared_ptr<const ResultPicture> LatestResult() const;

 private:
  std::atomic<Clock::rep> lastLook_{0};
  mutable std::mutex mutex_;  // held only to swap or copy the pointers
  std::shared_ptr<const PictureSet> latest_;
  std::shared_ptr<const ResultPicture> result_;
  std::uint64_t frames_ = 0;
  std::uint64_t results_ = 0;
};

}  // namespace core
