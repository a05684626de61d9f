/*
 * Checks the SHA-256 and SHA-384 one-shot digests against fixed vectors. It also checks that the
 * incremental Sha256 agrees with them at every split point, starts over after finish(), and keeps
 * its state across a move. to_hex must write each byte as two lowercase hex digits.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick::base {
namespace {

struct Vector {
  std::string_view input;
  std::string_view sha256;
  std::string_view sha384;
};

// FIPS 180-4 examples.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
};

TEST(HashTest, KnownVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.input);
    EXPECT_EQ(to_hex(sha256(v.input)), v.sha256);
    EXPECT_EQ(to_hex(sha384(v.input)), v.sha384);
  }
}

TEST(HashTest, IncrementalMatchesOneShotAtEverySplit) {
  const std::string_view input = kVectors[2].input;
  Sha256 hasher;
  for (std::size_t split = 0; split <= input.size(); ++split) {
    // At split 0 and at the full size, one of the two updates is empty and must change nothing.
    hasher.update(input.substr(0, split));
    hasher.update(input.substr(split));
    // finish() resets the hasher, which is what lets the same object be reused on every pass of
    // the loop.
    ASSERT_EQ(to_hex(hasher.finish()), kVectors[2].sha256) << split;
  }
  // finish() starts over.
  EXPECT_EQ(to_hex(hasher.finish()), kVectors[0].sha256);
}

TEST(HashTest, IncrementalMillionAs) {
  Sha256 hasher;
  const std::string block(1000, 'a');
  // 1000 updates of 1000 bytes hash one million bytes, crossing block boundaries many times. The
  // move happens with data still buffered.
  for (int i = 0; i < 1000; ++i) hasher.update(block);
  Sha256 moved = std::move(hasher);
  EXPECT_EQ(to_hex(moved.finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(HashTest, HexOfBytes) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // 0x00 and 0x0f keep their leading zero, and letters come out lowercase.
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  EXPECT_EQ(to_hex({}), "");
}

}  // namespace
}  // namespace tarnwick::base
