#pragma once

#include <mutex>
#include <ostream>
#include <streambuf>

#include "core/ConsoleTail.h"

namespace station {

// Copies everything written to a stream into the console tail as well, for as long as it lives
// (the stream gets its own buffer back at the end). The lines still reach the console first.
class ConsoleTee {
 public:
  ConsoleTee(std::ostream& stream, core::ConsoleTail& tail);
  ~ConsoleTee();
  ConsoleTee(const ConsoleTee&) = delete;
  ConsoleTee& operator=(const ConsoleTee&) = delete;

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(std::streambuf* original, core::ConsoleTail& tail) : original_(original), tail_(tail) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    std::streambuf* original_;
    core::ConsoleTail& tail_;
    // Several threads print; each piece goes to the console and the tail in one piece.
    std::mutex mutex_;
  };

  std::ostream& stream_;
  std::streambuf* original_;
  Buffer buffer_;
};

}  // namespace station
