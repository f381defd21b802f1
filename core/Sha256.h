#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace core {

// SHA-256 (FIPS 180-4), for the chained result record, the audit trail and the software's own
// identity. Feed bytes in any pieces; Finish gives the digest once.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  void Update(const void* data, std::size_t size);
  void Update(const std::string& text) { Update(text.data(), text.size()); }
  Digest Finish();

  // The digest of text as 64 lower-case hexadecimal digits.
  static std::string HexOf(const std::string& text);
  static std::string Hex(const Digest& digest);

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes fed so far
};

// The SHA-256 of a whole file as hexadecimal, or "" when it cannot be read.
std::string Sha256OfFile(const std::string& path);

}  // namespace core
