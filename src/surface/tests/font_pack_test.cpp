/*
 * Checks that unpack_font gives back a packed font byte for byte and answers malformed packs with
 * InvalidData and a message for the stage that refused them. A pack is a little-endian 32-bit size
 * followed by one zlib stream. font_bytes makes the content, pack wraps it with a size field of
 * the test's choosing, and the refusal cases damage one part or the other.
 */
#include "surface/font_pack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "molvane/little_endian.h"

namespace molvane::surface {
namespace {

std::vector<std::uint8_t> font_bytes() {
  std::vector<std::uint8_t> font(70000);
  for (std::size_t i = 0; i < font.size(); ++i) font[i] = static_cast<std::uint8_t>((i * 7919) >> 5);
  return font;
}

// The form pack_fonts.py writes, with the size field given separately.
std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& font, std::uint32_t size_field) {
  uLongf length = compressBound(static_cast<uLong>(font.size()));
  std::vector<std::uint8_t> packed(4 + length);
  store_le32(packed.data(), size_field);
  EXPECT_EQ(compress2(packed.data() + 4, &length, font.data(), static_cast<uLong>(font.size()), 9), Z_OK);
  // compress2 has replaced the upper bound in length with the real stream size; untrimmed, the
  // spare bytes would trail the stream, which the tests expect to be refused.
  packed.resize(4 + length);
  return packed;
}

TEST(FontPack, UnpacksTheWholeFont) {
  const auto font = font_bytes();
  const auto unpacked = unpack_font(pack(font, static_cast<std::uint32_t>(font.size())));
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  EXPECT_EQ(*unpacked, font);
}

TEST(FontPack, RefusesEveryPackThatIsNotExactlyOneFont) {
  const auto font = font_bytes();
  const auto size = static_cast<std::uint32_t>(font.size());
  const auto good = pack(font, size);
  // Each change works on its own copy of the good pack, so the cases don't affect one another.
  auto with = [&](auto change) {
    auto packed = good;
    change(packed);
    return packed;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> packed;
    const char* message;
  };
  // The two size cases carry an intact stream, so the size field alone must cause their refusal.
  // The last case's header reads as 0x00011170 = 70000, the right size with nothing behind it.
  const Case cases[] = {
      {"nothing", {}, "font pack header"},
      {"a short header", {1, 0, 0}, "font pack header"},
      {"size 0", pack(font, 0), "font pack size"},
      {"a size past the limit", pack(font, kMaxFontSize + 1), "font pack size"},
      {"a size one short of the font", pack(font, size - 1), "font stream"},
      {"a size one past the font", pack(font, size + 1), "font stream"},
      {"a stream cut short", with([](auto& p) { p.pop_back(); }), "font stream"},
      {"a byte after the stream", with([](auto& p) { p.push_back(0); }), "font stream"},
      {"a changed byte in the stream", with([](auto& p) { p[p.size() / 2] ^= 0x40; }), "font stream"},
      {"no stream", {0x70, 0x11, 0x01, 0x00}, "font stream"},
  };
  for (const Case& c : cases) {
    const auto unpacked = unpack_font(c.packed);
    ASSERT_FALSE(unpacked) << c.what;
    EXPECT_EQ(unpacked.error().kind, ErrorKind::InvalidData) << c.what;
    EXPECT_EQ(unpacked.error().message, c.message) << c.what;
  }
}

}  // namespace
}  // namespace molvane::surface
