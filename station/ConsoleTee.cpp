/*
 * Swaps a stream's buffer for one that hands each write to the original buffer and then to the
 * console tail under one mutex, and puts the original buffer back on destruction.
 */
#include "station/ConsoleTee.h"

namespace station {

ConsoleTee::ConsoleTee(std::ostream& stream, core::ConsoleTail& tail)
    : stream_(stream), original_(stream.rdbuf()), buffer_(original_, tail) {
  stream_.rdbuf(&buffer_);
}

ConsoleTee::~ConsoleTee() { stream_.rdbuf(original_); }

ConsoleTee::Buffer::int_type ConsoleTee::Buffer::overflow(int_type c) {
  // An eof passed to overflow is no character: it reports success and writes nothing.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize ConsoleTee::Buffer::xsputn(const char* text, std::streamsize count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::streamsize written = original_->sputn(text, count);
  tail_.Write(text, static_cast<std::size_t>(count));
  return written;
}

int ConsoleTee::Buffer::sync() {
  std::lock_guard<std::mutex> lock(mutex_);
  return original_->pubsync();
}

}  // namespace station
