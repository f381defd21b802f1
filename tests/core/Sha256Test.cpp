/*
 * Checks core::Sha256 against fixed digests in three ways: the one-shot HexOf, incremental Update
 * calls in pieces of several sizes followed by Finish and Hex, and Sha256OfFile on a temporary
 * file. The piece test reuses HexOf's result as its reference, so it only passes once the first
 * test's digests hold.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/Sha256.h"

namespace {

// A message and its expected digest written as lowercase hex.
struct Vector {
  std::string text;
  const char* digest;
};

// The standard's own examples, the empty message, and lengths around the padding's edges
// (55, 56 and 64 bytes need one more block or not).
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
    {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
    {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownDigests) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(core::Sha256::HexOf(v.text), v.digest) << v.text.size() << " bytes";
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  for (const Vector& v : kVectors) {
    const std::string whole = core::Sha256::HexOf(v.text);
    // Piece sizes fall before, on and just past the 64-byte block edge, so data buffered between
    // Update calls gets exercised; substr shortens the last piece, e.g. 55 bytes in pieces of 3
    // gives eighteen pieces of 3 and one of 1.
    for (const std::size_t piece : {1u, 3u, 63u, 64u, 65u}) {
      core::Sha256 hash;
      // For the empty message this loop never runs, so Finish is reached with no Update at all.
      for (std::size_t at = 0; at < v.text.size(); at += piece) {
        hash.Update(v.text.substr(at, piece));
      }
      ASSERT_EQ(core::Sha256::Hex(hash.Finish()), whole) << v.text.size() << " in " << piece;
    }
  }
}

TEST(Sha256, FileDigestOrNothing) {
  // mkstemp overwrites the trailing XXXXXX in place, which is why path's own buffer is passed in.
  std::string path = ::testing::TempDir() + "sha256-XXXXXX";
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  ::close(fd);
  EXPECT_EQ(core::Sha256OfFile(path),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ::unlink(path.c_str());
  // Once the file is unlinked the same path must give an empty string, so a missing file yields ""
  // rather than a digest.
  EXPECT_EQ(core::Sha256OfFile(path), "");
}

}  // namespace
