/*
 * Passes the newest live and result pictures from the camera loop to page readers: publishers swap
 * in a freshly built shared set under the mutex, readers copy the pointer, and Look and Wanted
 * share an atomic tick count.
 */
#include "core/LivePictures.h"

#include <utility>

namespace core {

bool LivePictures::Wanted() const {
  const Clock::rep look = lastLook_.load();
  // Zero means nobody has looked yet; a look older than kInterest (10 seconds) also stops the
  // pictures.
  if (look == 0) return false;
  return Clock::now() - Clock::time_point(Clock::duration(look)) < kInterest;
}

void LivePictures::Publish(PictureSet pictures) {
  pictures.when = std::chrono::system_clock::now();
  auto shared = std::make_shared<PictureSet>(std::move(pictures));
  std::lock_guard<std::mutex> lock(mutex_);
  shared->frame = ++frames_;
  latest_ = std::move(shared);
}

void LivePictures::PublishResult(std::string jpeg) {
  auto shared = std::make_shared<ResultPicture>();
  shared->jpeg = std::move(jpeg);
  shared->when = std::chrono::system_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  shared->number = ++results_;
  result_ = std::move(shared);
}

std::shared_ptr<const PictureSet> LivePictures::Latest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

std::shared_ptr<const ResultPicture> LivePictures::LatestResult() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

}  // namespace core
