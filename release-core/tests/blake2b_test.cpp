// BLAKE2b-512, the minisign pre-hash: the reference vectors, the same digest however the
// bytes are split across updates (a block is held back until more bytes follow), and the same
// digest as coreutils' b2sum on a file of several read blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "molvane/crypto.h"
#include "support/test_support.h"

namespace molvane {
namespace {

std::string hex(const Blake2b512Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

TEST(Blake2b512, MatchesTheReferenceVectors) {
  struct Case {
    std::string_view input;
    std::string_view digest;
  };
  // RFC 7693 appendix A ("abc") and the empty message of the BLAKE2 reference code.
  constexpr Case kCases[] = {
      {"", "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
           "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
      {"abc", "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
  };
  for (const auto& c : kCases) EXPECT_EQ(hex(blake2b512_of(as_bytes(c.input))), c.digest) << '"' << c.input << '"';
}

// A whole number of blocks (the last one is compressed as the last only by finish) and not.
constexpr std::size_t kSizes[] = {131072, 200003};

TEST(Blake2b512, GivesTheSameDigestHoweverTheBytesAreSplit) {
  for (std::size_t size : kSizes) {
    const std::string bytes = pattern(size);
    const std::string whole = hex(blake2b512_of(as_bytes(bytes)));
    // Around the 128-byte block, and the verifier's 65,536-byte blocks.
    for (std::size_t piece : {1u, 127u, 128u, 129u, 65536u, 65537u}) {
      Blake2b512 hash;
      for (std::size_t at = 0; at < bytes.size(); at += piece)
        hash.update(as_bytes(std::string_view(bytes).substr(at, std::min(piece, bytes.size() - at))));
      EXPECT_EQ(hex(hash.finish()), whole) << size << " bytes in pieces of " << piece;
    }
  }
}

TEST(Blake2b512, AgreesWithB2sum) {
  if (!test::linux_program_exists("/usr/bin/b2sum")) GTEST_SKIP() << "no /usr/bin/b2sum (coreutils)";
  test::TempDir dir;
  for (std::size_t size : kSizes) {
    const std::string bytes = pattern(size);
    test::write_file(dir.path("data"), bytes);
    ASSERT_EQ(test::run_linux_program({"/bin/sh", "-c", "/usr/bin/b2sum \"$0\" >\"$1\"", dir.unix_path("data"),
                                       dir.unix_path("b2sum.txt")}),
              0);
    EXPECT_EQ(test::read_file(dir.path("b2sum.txt")).substr(0, 128), hex(blake2b512_of(as_bytes(bytes)))) << size;
  }
}

}  // namespace
}  // namespace molvane
